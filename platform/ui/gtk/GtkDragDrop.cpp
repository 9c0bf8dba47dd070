// The GTK back end's drag and drop: files dragged from other programs ("text/uri-list") onto a
// window. A window with a drop target gets its calls (the drag's data holds CF_HDROP, filled
// at the drop, when GTK fetches it); a window that accepts files, with no drop target, gets
// WM_DROPFILES posted at the drop. Every window's top widget is a drag destination, so a drop
// on a part that takes none of its own (the title bar, an overlay) reaches it. A web view's
// widget takes drops of its own (the engine would load a dropped file in place of the page):
// files dragged from elsewhere onto it go to its window as above (`takeFileDrops`), and the
// engine keeps only the drags its own pages begin.
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"

namespace ui
{

namespace
{

constexpr const char* UriList = "text/uri-list";

bool offersFiles(GdkDragContext* context)
{
    const GdkAtom uriList = gdk_atom_intern_static_string(UriList);
    for (GList* at = gdk_drag_context_list_targets(context); at != nullptr; at = at->next)
    {
        if (GDK_POINTER_TO_ATOM(at->data) == uriList)
            return true;
    }
    return false;
}

std::vector<std::u16string> pathsOf(GtkSelectionData* data)
{
    std::vector<std::u16string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** at = uris; at != nullptr && *at != nullptr; ++at)
    {
        gchar* path = g_filename_from_uri(*at, nullptr, nullptr);
        if (path != nullptr)
            paths.push_back(Util::utf8ToUtf16(path));
        g_free(path);
    }
    g_strfreev(uris);
    return paths;
}

/// Whether a drag over a web view is the shell's: files, from anything but a web view of
/// this program (a page's own drag, a tab of the strip, stays with the engine).
bool isShellDrag(GdkDragContext* context)
{
    GtkWidget* source = gtk_drag_get_source_widget(context);
    const GType page = g_type_from_name("WebKitWebViewBase");
    const bool fromPage =
        source != nullptr && page != 0 && g_type_is_a(G_OBJECT_TYPE(source), page);
    return offersFiles(context) && !fromPage;
}

} // namespace

struct GtkPlatform::DropEvents
{
    /// (x, y) of `widget` in the client area of the window that lies under it.
    static std::pair<int, int> inWindow(GtkPlatform& self, GtkWidget* widget, int x, int y)
    {
        const Widgets* widgets = self.widgetsOf(self.windowOfWidget(widget));
        GtkWidget* client = widgets == nullptr             ? nullptr
                            : widgets->toplevel != nullptr ? widgets->toplevel
                                                           : widgets->overlay;
        int atX = x;
        int atY = y;
        if (client != nullptr && client != widget &&
            !gtk_widget_translate_coordinates(widget, client, x, y, &atX, &atY))
            return {x, y};
        return {atX, atY};
    }

    static gboolean motion(GtkWidget* widget, GdkDragContext* context, gint widgetX, gint widgetY,
                           guint time, gpointer platform)
    {
        auto& self = *static_cast<GtkPlatform*>(platform);
        const WindowHandle window = self.windowOfWidget(widget);
        const auto [x, y] = inWindow(self, widget, widgetX, widgetY);
        Widgets* widgets = self.widgetsOf(window);
        if (widgets == nullptr || !offersFiles(context))
        {
            gdk_drag_status(context, GdkDragAction(0), time);
            return TRUE;
        }
        DropEffect effect = widgets->acceptFiles ? DropEffect::Copy : DropEffect::None;
        if (const std::shared_ptr<DropTarget> target = widgets->dropTarget)
        {
            const Point point = self.screenPointOf(window, x, y);
            if (!widgets->dragInside)
            {
                DragData data;
                data.formats.emplace_back(CF_HDROP, Bytes());
                effect = target->dragEnter(data, point);
            }
            else
            {
                effect = target->dragOver(point);
            }
        }
        widgets->dragInside = true;
        gdk_drag_status(context, effect == DropEffect::Copy ? GDK_ACTION_COPY : GdkDragAction(0),
                        time);
        return TRUE;
    }

    static void leave(GtkWidget* widget, GdkDragContext*, guint, gpointer platform)
    {
        auto& self = *static_cast<GtkPlatform*>(platform);
        Widgets* widgets = self.widgetsOf(self.windowOfWidget(widget));
        if (widgets == nullptr || !widgets->dragInside)
            return;
        // GTK leaves before it drops too: the drop target hears of a leave only without one.
        widgets->dragInside = false;
        if (widgets->dropTarget && !widgets->dropping)
            widgets->dropTarget->dragLeave();
    }

    static gboolean drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                         gpointer platform)
    {
        auto& self = *static_cast<GtkPlatform*>(platform);
        Widgets* widgets = self.widgetsOf(self.windowOfWidget(widget));
        if (widgets == nullptr || !offersFiles(context))
            return FALSE;
        widgets->dropping = true;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(UriList), time);
        return TRUE;
    }

    static void received(GtkWidget* widget, GdkDragContext* context, gint widgetX, gint widgetY,
                         GtkSelectionData* data, guint, guint time, gpointer platform)
    {
        auto& self = *static_cast<GtkPlatform*>(platform);
        const WindowHandle window = self.windowOfWidget(widget);
        const auto [x, y] = inWindow(self, widget, widgetX, widgetY);
        Widgets* widgets = self.widgetsOf(window);
        if (widgets == nullptr)
        {
            gtk_drag_finish(context, FALSE, FALSE, time);
            return;
        }
        widgets->dropping = false;
        widgets->dragInside = false;
        std::vector<std::u16string> paths = pathsOf(data);
        bool done = false;
        if (const std::shared_ptr<DropTarget> target = widgets->dropTarget)
        {
            DragData dragged;
            dragged.formats.emplace_back(CF_HDROP, encodeFileList(paths));
            done = target->drop(dragged, self.screenPointOf(window, x, y)) == DropEffect::Copy;
        }
        else if (widgets->acceptFiles && !paths.empty())
        {
            DroppedFiles files{std::move(paths), Point{x * self._scale, y * self._scale}};
            done = self.post(window, WM_DROPFILES, 0, 0, Payload::of(std::move(files)));
        }
        gtk_drag_finish(context, done ? TRUE : FALSE, FALSE, time);
    }

    // A web view's: the shell's drags go to the window's handlers above, before the engine's
    // own (which then never runs for them).
    static gboolean viewMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer platform)
    {
        return isShellDrag(context) ? motion(widget, context, x, y, time, platform) : FALSE;
    }
    static void viewLeave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer platform)
    {
        if (!isShellDrag(context))
            return;
        leave(widget, context, time, platform);
        g_signal_stop_emission_by_name(widget, "drag-leave");
    }
    static gboolean viewDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                             gpointer platform)
    {
        if (!isShellDrag(context))
            return FALSE;
        if (!drop(widget, context, x, y, time, platform))
            gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    static void viewReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                             GtkSelectionData* data, guint info, guint time, gpointer platform)
    {
        if (!isShellDrag(context))
            return;
        received(widget, context, x, y, data, info, time, platform);
        g_signal_stop_emission_by_name(widget, "drag-data-received");
    }
};

void GtkPlatform::takeFileDrops(GtkWidget* view)
{
    g_signal_connect(view, "drag-motion", G_CALLBACK(&DropEvents::viewMotion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&DropEvents::viewLeave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&DropEvents::viewDrop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&DropEvents::viewReceived), this);
}

Point GtkPlatform::screenPointOf(WindowHandle window, int x, int y) const
{
    const Point origin = clientOrigin(window).value_or(Point{});
    return Point{origin.x + x * _scale, origin.y + y * _scale};
}

void GtkPlatform::enableDrop(WindowHandle window)
{
    Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr)
        return;
    GtkWidget* widget = widgets->toplevel != nullptr ? widgets->toplevel : widgets->overlay;
    static const GtkTargetEntry Targets[] = {{const_cast<gchar*>(UriList), 0, 0}};
    gtk_drag_dest_set(widget, GtkDestDefaults(0), Targets, 1, GDK_ACTION_COPY);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(&DropEvents::motion), this);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(&DropEvents::leave), this);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(&DropEvents::drop), this);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(&DropEvents::received), this);
}

void GtkPlatform::doRegisterDropTarget(WindowHandle window, std::shared_ptr<DropTarget> target)
{
    if (Widgets* widgets = widgetsOf(window))
        widgets->dropTarget = std::move(target);
}

bool GtkPlatform::doRevokeDropTarget(WindowHandle window)
{
    Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr || !widgets->dropTarget)
        return false;
    widgets->dropTarget.reset();
    return true;
}

void GtkPlatform::doDragAcceptFiles(WindowHandle window, bool accept)
{
    if (Widgets* widgets = widgetsOf(window))
        widgets->acceptFiles = accept;
}

} // namespace ui
