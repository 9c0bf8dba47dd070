// The GTK back end's windows: a GtkWindow with a GtkOverlay for a top-level window, a GtkOverlay
// in its parent's for a child, the drawing area that shows what each painted, their geometry,
// visibility, focus and frame, and the keys the platform registered.
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"

#include <algorithm>
#include <utility>

namespace ui
{

namespace
{

/// The window's handle as GObject data on its widgets.
constexpr const char* HandleKey = "tv-window";

// A widget that setHandle never marked gives 0, since g_object_get_data answers null for a key it
// does not have; callers take 0 as "no window of ours".
WindowHandle handleOf(GtkWidget* widget)
{
    return static_cast<WindowHandle>(
        reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(widget), HandleKey)));
}

// The handle itself is stored as the pointer value, so there is nothing to allocate or free.
// makeWidgets marks the overlay and, for a top-level, the GtkWindow; the canvas is found through
// its overlay.
void setHandle(GtkWidget* widget, WindowHandle window)
{
    g_object_set_data(G_OBJECT(widget), HandleKey,
                      reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(window)));
}

/// Whether a top-level window is one the window manager leaves alone: a card or overlay that
/// never takes the focus.
bool isPopupWindow(std::uint32_t style, std::uint32_t exStyle)
{
    // WS_POPUP alone is not enough: a popup without either extended style stays a managed window
    // that can be activated and moved by the user.
    return (style & WS_POPUP) != 0 && (exStyle & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) != 0;
}

// Keeps only Control, Shift and Alt. Caps Lock, Num Lock and the mouse buttons, also part of GDK's
// state, are dropped so that they cannot stop a hot key from matching.
std::uint32_t modifiersOf(guint state)
{
    std::uint32_t modifiers = MOD_NONE;
    if ((state & GDK_CONTROL_MASK) != 0)
        modifiers |= MOD_CONTROL;
    if ((state & GDK_SHIFT_MASK) != 0)
        modifiers |= MOD_SHIFT;
    if ((state & GDK_MOD1_MASK) != 0)
        modifiers |= MOD_ALT;
    return modifiers;
}

// Letters map to their lower-case keyvals because toplevelKey lowers what it receives; an
// upper-case one here would never match. Of the modifier keys only the left-hand one is named.
guint keyvalOf(VirtualKey key)
{
    switch (key)
    {
    case VirtualKey::Escape:
        return GDK_KEY_Escape;
    case VirtualKey::Tab:
        return GDK_KEY_Tab;
    case VirtualKey::Insert:
        return GDK_KEY_Insert;
    case VirtualKey::I:
        return GDK_KEY_i;
    case VirtualKey::V:
        return GDK_KEY_v;
    case VirtualKey::Control:
        return GDK_KEY_Control_L;
    case VirtualKey::Shift:
        return GDK_KEY_Shift_L;
    case VirtualKey::Menu:
        return GDK_KEY_Alt_L;
    case VirtualKey::LeftButton:
    case VirtualKey::RightButton:
        break;
    }
    // The mouse buttons have no keyval, so they end here.
    return 0;
}

} // namespace

// The pointer is borrowed from `_widgets` and is valid only until doWindowGone erases the record.
// A window that was refused widgets, or is already gone, gives null, so callers check it.
GtkPlatform::Widgets* GtkPlatform::widgetsOf(WindowHandle window) const
{
    const auto it = _widgets.find(window);
    return it == _widgets.end() ? nullptr : it->second.get();
}

GtkWidget* GtkPlatform::overlayOf(WindowHandle window) const
{
    const Widgets* widgets = widgetsOf(window);
    return widgets != nullptr ? widgets->overlay : nullptr;
}

// Climbs to the root window first, so a child's handle gives the GtkWindow it lies in, as dialogs
// and the like need.
GtkWindow* GtkPlatform::toplevelOf(WindowHandle window) const
{
    const Widgets* widgets = widgetsOf(rootWindow(window));
    return widgets != nullptr && widgets->toplevel != nullptr ? GTK_WINDOW(widgets->toplevel)
                                                              : nullptr;
}

// Signals arrive on inner widgets such as the canvas, which carry no handle, so the search climbs
// to the nearest marked ancestor.
WindowHandle GtkPlatform::windowOfWidget(GtkWidget* widget) const
{
    for (GtkWidget* at = widget; at != nullptr; at = gtk_widget_get_parent(at))
    {
        const WindowHandle window = handleOf(at);
        // A mark alone does not count: doWindowGone erases the record before it destroys the
        // widgets, and a widget in that state must not lead back to its dead window.
        if (window != 0 && _widgets.contains(window))
            return window;
    }
    return 0;
}

void GtkPlatform::doCreateWindow(WindowHandle window, const WindowCreation& creation)
{
    if (!isUiThread())
    {
        // Its procedure could never run: GTK's widgets and events are the UI thread's.
        LOG_ERR("createWindow: window " << window << " is made off the UI thread; it gets no "
                                        << "widgets and no messages");
        return;
    }
    // The record must be in `_widgets` before applyGeometry, which looks it up by handle and
    // returns without doing anything when it is absent. That call is also what first maps a
    // visible top-level.
    makeWidgets(window, creation);
    applyGeometry(window);
}

void GtkPlatform::makeWidgets(WindowHandle window, const WindowCreation& creation)
{
    auto widgets = std::make_unique<Widgets>();
    widgets->overlay = gtk_overlay_new();
    setHandle(widgets->overlay, window);
    if (creation.className == u"BUTTON")
    {
        // The system's push button: a click is WM_COMMAND with its id to the parent.
        widgets->canvas = gtk_button_new_with_label(Util::utf16ToUtf8(creation.text).c_str());
        g_signal_connect(widgets->canvas, "clicked",
                         G_CALLBACK(+[](GtkButton* button, gpointer data)
                                    {
                                        auto& self = *static_cast<GtkPlatform*>(data);
                                        const WindowHandle pressed =
                                            self.windowOfWidget(GTK_WIDGET(button));
                                        // The click is posted rather than delivered inside the
                                        // signal, so the parent's procedure does not run, and
                                        // perhaps destroy the button, while GTK is still emitting
                                        // "clicked". The mask keeps the id in the low word; the
                                        // high word stays 0, which is Win32's BN_CLICKED.
                                        self.post(self.parent(pressed), WM_COMMAND,
                                                  self.controlId(pressed) & 0xFFFFU);
                                    }),
                         this);
    }
    else
    {
        widgets->canvas = gtk_drawing_area_new();
        g_signal_connect(widgets->canvas, "draw", G_CALLBACK(&GtkPlatform::drawCanvas), this);
    }
    // The canvas is the overlay's main child, so it lies beneath whatever gtk_overlay_add_overlay
    // puts there later: child windows and web views cover the painting.
    gtk_container_add(GTK_CONTAINER(widgets->overlay), widgets->canvas);
    gtk_widget_show(widgets->canvas);
    // Both conditions are needed for a child: a parent without WS_CHILD still makes a top-level
    // window.
    if (creation.parent != 0 && (creation.style & WS_CHILD) != 0)
    {
        Widgets* parent = widgetsOf(creation.parent);
        if (parent != nullptr)
        {
            // Start alignment lets applyGeometry use the margins as left and top coordinates. With
            // GTK's default of filling, the child would stretch over the whole parent and its size
            // request would be only a minimum.
            gtk_widget_set_halign(widgets->overlay, GTK_ALIGN_START);
            gtk_widget_set_valign(widgets->overlay, GTK_ALIGN_START);
            gtk_overlay_add_overlay(GTK_OVERLAY(parent->overlay), widgets->overlay);
        }
    }
    else
    {
        const bool popup = isPopupWindow(creation.style, creation.exStyle);
        widgets->toplevel = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
        // The signal handlers below receive the GtkWindow and read its handle directly, so it
        // needs the mark as well as the overlay.
        setHandle(widgets->toplevel, window);
        GtkWindow* toplevel = GTK_WINDOW(widgets->toplevel);
        gtk_window_set_title(toplevel, Util::utf16ToUtf8(creation.text).c_str());
        // A window without a caption draws its own frame (the shell's title bar).
        gtk_window_set_decorated(toplevel, (creation.style & WS_CAPTION) != 0);
        gtk_window_set_keep_above(toplevel, (creation.exStyle & WS_EX_TOPMOST) != 0);
        gtk_window_set_skip_taskbar_hint(toplevel, (creation.exStyle & WS_EX_TOOLWINDOW) != 0);
        gtk_window_set_accept_focus(toplevel, (creation.exStyle & WS_EX_NOACTIVATE) == 0);
        // The owner may be given as a child window; only its root has a GtkWindow that this one
        // can be transient for. The window manager then keeps this window above it.
        if (creation.owner != 0)
        {
            if (Widgets* owner = widgetsOf(rootWindow(creation.owner));
                owner != nullptr && owner->toplevel != nullptr)
                gtk_window_set_transient_for(toplevel, GTK_WINDOW(owner->toplevel));
        }
        gtk_container_add(GTK_CONTAINER(widgets->toplevel), widgets->overlay);
        // Only the content is shown here. The GtkWindow stays unmapped until applyGeometry finds
        // the model visible, by which time it has its position and size.
        gtk_widget_show(widgets->overlay);
        g_signal_connect(widgets->toplevel, "configure-event",
                         G_CALLBACK(&GtkPlatform::toplevelConfigured), this);
        g_signal_connect(widgets->toplevel, "delete-event",
                         G_CALLBACK(&GtkPlatform::toplevelDeleted), this);
        g_signal_connect(widgets->toplevel, "focus-in-event",
                         G_CALLBACK(&GtkPlatform::toplevelFocused), this);
        // Gaining and losing the focus share one handler, which tells them apart by the event's
        // `in` field.
        g_signal_connect(widgets->toplevel, "focus-out-event",
                         G_CALLBACK(&GtkPlatform::toplevelFocused), this);
        g_signal_connect(widgets->toplevel, "key-press-event",
                         G_CALLBACK(&GtkPlatform::toplevelKey), this);
    }
    // Recorded before enableDrop and placeInWorkArea, which are given nothing but the handle.
    _widgets[window] = std::move(widgets);
    enableDrop(window);
    const bool child = creation.parent != 0 && (creation.style & WS_CHILD) != 0;
    // One default coordinate is enough to have the window centred on both axes; a coordinate given
    // beside it is not kept.
    if (!child && (creation.rect.left == UseDefault || creation.rect.top == UseDefault))
        placeInWorkArea(window);
}

void GtkPlatform::placeInWorkArea(WindowHandle window)
{
    // "Where the system likes" is within the primary monitor's work area, as the other
    // desktop's own placement keeps it: centred, so that the window manager's title bar above
    // it still fits, and cut to the area where it is larger.
    const std::optional<WindowModel::State> state = windowModel().state(window);
    // Without a monitor to place it on, the window keeps the rectangle it has in the model.
    const std::vector<MonitorInfo> monitors = doMonitors();
    if (!state || monitors.empty())
        return;
    const Rect& work = monitors.front().workArea;
    // For a work area from (0, 40) to (1920, 1080) and a window of 1000 by 1200, the size becomes
    // 1000 by 1040 and the corner (460, 40): centred across, and cut to the area's height.
    const int width = std::min(state->rect.width(), work.width());
    const int height = std::min(state->rect.height(), work.height());
    const int left = work.left + (work.width() - width) / 2;
    const int top = work.top + (work.height() - height) / 2;
    // The move goes to the model; doCreateWindow's applyGeometry, which runs next, carries the new
    // rectangle to the GtkWindow.
    windowModel().move(window, Rect{left, top, left + width, top + height}, 0);
}

void GtkPlatform::doWindowGone(WindowHandle window)
{
    if (!isUiThread())
        return;
    // Done before the lookup, so the timers of a window without widgets end too.
    killTimersOf(window);
    const auto it = _widgets.find(window);
    if (it == _widgets.end())
        return;
    // The record leaves the map before anything is destroyed. Destroying widgets can emit signals,
    // and a handler run by them then finds no widgets for this window instead of half-destroyed
    // ones.
    std::unique_ptr<Widgets> widgets = std::move(it->second);
    _widgets.erase(it);
    if (widgets->painted != nullptr)
        cairo_surface_destroy(widgets->painted);
    // A child's overlay went with its parent's when the parent's top-level was destroyed first.
    if (widgets->toplevel != nullptr)
        gtk_widget_destroy(widgets->toplevel);
    else if (GTK_IS_WIDGET(widgets->overlay))
        gtk_widget_destroy(widgets->overlay);
}

void GtkPlatform::destroyAllWidgets()
{
    // Children first: their overlays lie in their parents'.
    std::vector<WindowHandle> windows;
    // The handles are copied first because doWindowGone erases from `_widgets`, which would
    // invalidate an iterator walking it. The walk back through them reaches children first where a
    // child's handle sorts after its parent's.
    for (const auto& [window, widgets] : _widgets)
        windows.push_back(window);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        doWindowGone(*it);
}

void GtkPlatform::doSetWindowText(WindowHandle window, const std::u16string& text)
{
    Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr)
        return;
    const std::string utf8 = Util::utf16ToUtf8(text);
    if (widgets->toplevel != nullptr)
        gtk_window_set_title(GTK_WINDOW(widgets->toplevel), utf8.c_str());
    // Checked apart from the title, since a button is normally a child with no GtkWindow. A
    // drawing area shows no text of its own, so for other children the call changes no widget.
    if (GTK_IS_BUTTON(widgets->canvas))
        gtk_button_set_label(GTK_BUTTON(widgets->canvas), utf8.c_str());
}

// `style` itself decides only the decoration. Visibility is read from the model by applyGeometry,
// so the model must hold the new style by the time this runs.
void GtkPlatform::doSetStyle(WindowHandle window, std::uint32_t style)
{
    if (Widgets* widgets = widgetsOf(window); widgets != nullptr && widgets->toplevel != nullptr)
        gtk_window_set_decorated(GTK_WINDOW(widgets->toplevel), (style & WS_CAPTION) != 0);
    // WS_VISIBLE is the window's visibility.
    applyGeometry(window);
}

void GtkPlatform::doSetExStyle(WindowHandle window, std::uint32_t exStyle)
{
    // Only these two follow a later change. Whether the GtkWindow is a popup is fixed when GTK
    // makes it, so that choice from makeWidgets stands for the window's life.
    if (Widgets* widgets = widgetsOf(window); widgets != nullptr && widgets->toplevel != nullptr)
    {
        GtkWindow* toplevel = GTK_WINDOW(widgets->toplevel);
        gtk_window_set_keep_above(toplevel, (exStyle & WS_EX_TOPMOST) != 0);
        gtk_window_set_accept_focus(toplevel, (exStyle & WS_EX_NOACTIVATE) == 0);
    }
}

// The rectangle and flags are ignored on purpose: the model is the one source of geometry, and
// applyGeometry reads it from there.
void GtkPlatform::doSetWindowPos(WindowHandle window, const Rect&, std::uint32_t)
{
    applyGeometry(window);
}

// Brings the widgets in line with the model's rectangle and visibility. It may be called again at
// any time: a size equal to the last one asked for is not noted twice, and a window already shown
// or hidden is left so.
void GtkPlatform::applyGeometry(WindowHandle window)
{
    Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr)
        return;
    const std::optional<WindowModel::State> model = windowModel().state(window);
    if (!model)
        return;
    const WindowModel::State& state = *model;
    // The model counts display pixels and GTK its own scaled units: at a scale of 2, a window 801
    // by 600 is asked for as 400 by 300. The minimum of 1 is there because gtk_window_resize
    // refuses a size of zero.
    const int width = std::max(1, state.rect.width() / _scale);
    const int height = std::max(1, state.rect.height() / _scale);
    if (widgets->toplevel == nullptr)
    {
        // A child's rectangle is relative to its parent, so its corner becomes the distance from
        // the parent overlay's start and top edges.
        gtk_widget_set_margin_start(widgets->overlay, state.rect.left / _scale);
        gtk_widget_set_margin_top(widgets->overlay, state.rect.top / _scale);
        gtk_widget_set_size_request(widgets->overlay, width, height);
        gtk_widget_set_visible(widgets->overlay, state.visible ? TRUE : FALSE);
        return;
    }
    GtkWindow* toplevel = GTK_WINDOW(widgets->toplevel);
    // While maximized or minimized, the window's size is the window manager's; a move or resize
    // now would work against that state.
    if (!state.zoomed && !state.iconic)
    {
        gtk_window_move(toplevel, state.rect.left / _scale, state.rect.top / _scale);
        gtk_window_resize(toplevel, width, height);
        // Its configure events come later, each for a size asked for here (or the window
        // manager's own).
        if (widgets->askedSizes.empty() ||
            widgets->askedSizes.back() != std::make_pair(width, height))
            widgets->askedSizes.emplace_back(width, height);
        // Several resizes can be answered by a single configure event, so some sizes asked for are
        // never reported back. Dropping the oldest beyond eight keeps the list from growing.
        if (widgets->askedSizes.size() > 8)
            widgets->askedSizes.pop_front();
    }
    // Without a compositor opacity does nothing: a window meant to be all but transparent
    // (the drop overlay) would hide what lies under it, so it stays unmapped.
    const bool seeThrough =
        (state.exStyle & WS_EX_LAYERED) != 0 && widgets->alpha < 16 &&
        gdk_screen_is_composited(gtk_widget_get_screen(widgets->toplevel)) == FALSE;
    // Here `seeThrough` covers alpha 0 to 15, at most about 6 % opacity. Testing the current
    // visibility keeps a plain move or resize from posting a paint each time.
    if (state.visible && !seeThrough && !gtk_widget_get_visible(widgets->toplevel))
    {
        gtk_widget_show(widgets->toplevel);
        // The system would paint the window once it shows.
        post(window, WM_PAINT);
    }
    else if ((!state.visible || seeThrough) && gtk_widget_get_visible(widgets->toplevel))
    {
        gtk_widget_hide(widgets->toplevel);
    }
}

void GtkPlatform::doShowWindow(WindowHandle window, ShowCommand command, bool activated)
{
    // Shows or hides the window by the model first; the switch below then adds only the maximized,
    // minimized or normal state, and commands without such a state need no more.
    applyGeometry(window);
    Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr || widgets->toplevel == nullptr)
        return;
    GtkWindow* toplevel = GTK_WINDOW(widgets->toplevel);
    switch (command)
    {
    case ShowCommand::ShowMaximized:
        gtk_window_maximize(toplevel);
        break;
    case ShowCommand::ShowMinimized:
        gtk_window_iconify(toplevel);
        break;
    case ShowCommand::ShowNormal:
    case ShowCommand::Restore:
        gtk_window_unmaximize(toplevel);
        gtk_window_deiconify(toplevel);
        // Repeated after the unmaximize so that the model's rectangle is the last one requested,
        // rather than the size GTK kept from before the window was maximized.
        applyGeometry(window);
        break;
    default:
        break;
    }
    // Presenting raises the window and asks for the focus, so it is kept for commands that
    // activate; the others leave the focus where it is.
    if (activated)
        gtk_window_present(toplevel);
}

std::optional<Point> GtkPlatform::doCursorPos() const
{
    GdkDisplay* display = gdk_display_get_default();
    // Each step may give null, as with no display open or a seat without a pointer; the position
    // is then unknown rather than (0, 0).
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return std::nullopt;
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK answers in its scaled units, so at a scale of 2 the result moves in steps of two pixels.
    return Point{x * _scale, y * _scale};
}

void GtkPlatform::doSetForegroundWindow(WindowHandle window)
{
    // A child has no GtkWindow, so its handle raises nothing here; callers pass the top-level's.
    if (Widgets* widgets = widgetsOf(window); widgets != nullptr && widgets->toplevel != nullptr)
        gtk_window_present(GTK_WINDOW(widgets->toplevel));
}

void GtkPlatform::doSetFocusWindow(WindowHandle window)
{
    if (Widgets* widgets = widgetsOf(window); widgets != nullptr)
    {
        // A drawing area cannot take the focus by default, and grabbing it for a widget that
        // cannot have it does nothing, so this must come first.
        gtk_widget_set_can_focus(widgets->canvas, TRUE);
        gtk_widget_grab_focus(widgets->canvas);
    }
}

// -- what GTK tells of the windows --

gboolean GtkPlatform::toplevelConfigured(GtkWidget* widget, GdkEventConfigure* event,
                                         gpointer platform)
{
    auto& self = *static_cast<GtkPlatform*>(platform);
    const int scale = self._scale;
    self.userConfigured(handleOf(widget),
                        Rect{event->x * scale, event->y * scale, (event->x + event->width) * scale,
                             (event->y + event->height) * scale});
    // FALSE lets GtkWindow's own handler run as well, which it needs to lay out its content at the
    // new size.
    return FALSE;
}

// Takes a configure event into the model and tells the window's procedure. Events that merely echo
// applyGeometry are sorted out first, since taking an old one would put an outdated size back into
// the model.
void GtkPlatform::userConfigured(WindowHandle window, const Rect& rect)
{
    if (Widgets* widgets = widgetsOf(window))
    {
        // A size asked for before the last one is on its way out, not the user's.
        auto& asked = widgets->askedSizes;
        const auto it = std::find(asked.begin(), asked.end(),
                                  std::make_pair(rect.width() / _scale, rect.height() / _scale));
        if (it != asked.end())
        {
            // With 400x300, 500x300 and 600x300 asked for, an event for 500x300 drops the first
            // two and returns, as a newer size is still to come. The event for 600x300 then
            // empties the list and goes on, to find the model already at that size.
            const bool last = std::next(it) == asked.end();
            asked.erase(asked.begin(), std::next(it));
            if (!last)
                return;
        }
    }
    // Set only when the model really changes. The messages follow after the update, so a procedure
    // that asks for its rectangle while handling them gets the new one.
    std::optional<Rect> before;
    windowModel().update(window,
                         [&](WindowModel::State& state)
                         {
                             // Only a size the window manager gave counts: a popup reports
                             // where it was asked to be, and a managed window's move is where
                             // its frame went.
                             if (state.rect == rect ||
                                 (state.rect.width() == rect.width() &&
                                  state.rect.height() == rect.height() && !state.zoomed))
                                 return;
                             // Reached by a new size, whose position is taken along with it, or by
                             // a new position of a maximized window. A move alone of any other
                             // window leaves the model as it was.
                             before = state.rect;
                             state.rect = rect;
                         });
    if (!before)
        return;
    if (before->left != rect.left || before->top != rect.top)
    {
        // The message carries no coordinates; a handler asks for the window's rectangle instead.
        Message move{window, WM_MOVE};
        deliver(move);
    }
    if (before->width() != rect.width() || before->height() != rect.height())
    {
        // Width in the low word and height in the high one, as Win32 packs them: 800 by 600 gives
        // 0x02580320.
        const auto packed = (static_cast<std::uint32_t>(rect.height()) << 16) |
                            (static_cast<std::uint32_t>(rect.width()) & 0xFFFF);
        Message size{window, WM_SIZE, 0, static_cast<std::intptr_t>(packed)};
        deliver(size);
        // Posted after WM_SIZE was delivered, so the procedure has laid itself out before it
        // paints. The next paint also replaces the surface, which still has the old size.
        post(window, WM_PAINT);
    }
}

gboolean GtkPlatform::toplevelDeleted(GtkWidget* widget, GdkEvent*, gpointer platform)
{
    // The close box asks the procedure, whose default destroys the window.
    auto& self = *static_cast<GtkPlatform*>(platform);
    self.post(handleOf(widget), WM_CLOSE);
    // TRUE stops GTK's default, which would destroy the GtkWindow at once while `_widgets` still
    // points to it.
    return TRUE;
}

gboolean GtkPlatform::toplevelFocused(GtkWidget* widget, GdkEventFocus* event, gpointer platform)
{
    static_cast<GtkPlatform*>(platform)->userActivated(handleOf(widget), event->in != 0);
    return FALSE;
}

void GtkPlatform::userActivated(WindowHandle window, bool active)
{
    // Goes on only when the model reports the activation as taken, so the procedure is not told
    // otherwise.
    if (!windowModel().activated(window, active))
        return;
    Message activate{window, WM_ACTIVATE, active ? 1U : 0U};
    deliver(activate);
}

gboolean GtkPlatform::toplevelKey(GtkWidget*, GdkEventKey* event, gpointer platform)
{
    auto& self = *static_cast<GtkPlatform*>(platform);
    // The keyval is lowered because Shift or Caps Lock turns "v" into "V": Ctrl+Shift+V arrives as
    // "V" and is matched as "v" with both modifiers. TRUE ends the event here, before GTK passes
    // it to the focused widget, such as a web page.
    return self.hotKeyPressed(modifiersOf(event->state), gdk_keyval_to_lower(event->keyval))
               ? TRUE
               : FALSE;
}

bool GtkPlatform::hotKeyPressed(std::uint32_t modifiers, unsigned keyval)
{
    // The desktop gives a program no key of its own across every window on all displays: the
    // key is the program's, taken before its windows see it.
    const std::optional<std::pair<WindowHandle, int>> hit = windowModel().hotKey(
        modifiers, [keyval](VirtualKey key) { return keyvalOf(key) == keyval; });
    // The message goes to the window that registered the key, whichever window had the focus. If
    // it cannot be posted the result is false and the key goes on to the widgets.
    return hit && post(hit->first, WM_HOTKEY, static_cast<std::uintptr_t>(hit->second));
}

bool GtkPlatform::doIsKeyDown(VirtualKey key) const
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return false;
    GdkModifierType state = GdkModifierType(0);
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    // One query of the pointer gives the held mouse buttons and the keyboard modifiers together,
    // which is why only those keys can be answered below.
    gdk_device_get_state(pointer, root, nullptr, &state);
    switch (key)
    {
    case VirtualKey::LeftButton:
        return (state & GDK_BUTTON1_MASK) != 0;
    case VirtualKey::RightButton:
        // GDK counts the middle button as 2, so the right one is 3.
        return (state & GDK_BUTTON3_MASK) != 0;
    case VirtualKey::Control:
        return (state & GDK_CONTROL_MASK) != 0;
    case VirtualKey::Shift:
        return (state & GDK_SHIFT_MASK) != 0;
    case VirtualKey::Menu:
        return (state & GDK_MOD1_MASK) != 0;
    default:
        // Other keys are not held as state by the display's pointer.
        return false;
    }
}

// -- painting and the frame --

cairo_surface_t* GtkPlatform::paintSurface(WindowHandle window)
{
    Widgets* widgets = widgetsOf(window);
    const std::optional<Rect> client = windowModel().clientRect(window);
    if (widgets == nullptr || !client)
        return nullptr;
    // The surface is in the model's pixels, not GTK's units, so painting keeps the display's full
    // resolution. It is at least 1 by 1 even for an empty client area.
    const int width = std::max(1, client->width());
    const int height = std::max(1, client->height());
    // A change of size discards what was painted; the new surface starts fully transparent and has
    // to be painted again. The record owns the surface, so callers must not destroy it.
    if (widgets->painted != nullptr && (cairo_image_surface_get_width(widgets->painted) != width ||
                                        cairo_image_surface_get_height(widgets->painted) != height))
    {
        cairo_surface_destroy(widgets->painted);
        widgets->painted = nullptr;
    }
    if (widgets->painted == nullptr)
        widgets->painted = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    return widgets->painted;
}

gboolean GtkPlatform::drawCanvas(GtkWidget* widget, cairo_t* cairo, gpointer platform)
{
    auto& self = *static_cast<GtkPlatform*>(platform);
    const Widgets* widgets = self.widgetsOf(self.windowOfWidget(widget));
    // Nothing is painted until the procedure first fills or draws, and the canvas then stays as
    // GTK's theme shows it.
    if (widgets == nullptr || widgets->painted == nullptr)
        return FALSE;
    cairo_save(cairo);
    // GTK draws in scaled units and the surface holds display pixels: at a scale of 2 an 800-pixel
    // surface covers 400 units, one surface pixel to each display pixel.
    cairo_scale(cairo, 1.0 / self._scale, 1.0 / self._scale);
    cairo_set_source_surface(cairo, widgets->painted, 0, 0);
    cairo_paint(cairo);
    cairo_restore(cairo);
    return FALSE;
}

void GtkPlatform::doFillRect(WindowHandle window, const Rect& rect, std::uint32_t color)
{
    cairo_surface_t* surface = paintSurface(window);
    if (surface == nullptr)
        return;
    cairo_t* cairo = cairo_create(surface);
    // The color is a Win32 COLORREF, with red in the lowest byte: 0x00336699 gives red 0.6, green
    // 0.4 and blue 0.2.
    cairo_set_source_rgb(cairo, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                         ((color >> 16) & 0xFF) / 255.0);
    cairo_rectangle(cairo, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill(cairo);
    cairo_destroy(cairo);
    // The fill changed only the surface; the screen follows when GTK next calls drawCanvas. The
    // record is known to exist, as paintSurface gave a surface.
    gtk_widget_queue_draw(widgetsOf(window)->canvas);
}

void GtkPlatform::doPaintBitmap(WindowHandle window, const Bitmap& bitmap, Point at)
{
    cairo_surface_t* surface = paintSurface(window);
    // Refuses a bitmap with fewer than four bytes for each pixel, which cairo would read past the
    // end of: 100 by 50 needs 20000. The cast comes first so that the product is not computed in
    // int.
    if (surface == nullptr || bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() < static_cast<std::size_t>(bitmap.width) * bitmap.height * 4)
        return;
    // A copy: cairo's surfaces over our bytes are read-only to us only by convention.
    Bitmap copy = bitmap;
    // The surface refers to the copy's bytes without owning them, so `copy` must outlive it; it is
    // destroyed below before the copy goes. Rows are packed, which suits cairo because four-byte
    // pixels need no padding.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        copy.pixels.data(), CAIRO_FORMAT_ARGB32, copy.width, copy.height, copy.width * 4);
    cairo_t* cairo = cairo_create(surface);
    // The source operator replaces pixels, alpha included, instead of blending: transparent parts
    // of the bitmap clear what was there. The rectangle limits this to the bitmap's area.
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cairo, source, at.x, at.y);
    cairo_rectangle(cairo, at.x, at.y, copy.width, copy.height);
    cairo_fill(cairo);
    cairo_destroy(cairo);
    cairo_surface_destroy(source);
    gtk_widget_queue_draw(widgetsOf(window)->canvas);
}

std::optional<Bitmap> GtkPlatform::paintedForTest(WindowHandle window) const
{
    const Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr)
        return std::nullopt;
    const std::optional<Rect> client = windowModel().clientRect(window);
    Bitmap bitmap;
    bitmap.width = client ? client->width() : 0;
    bitmap.height = client ? client->height() : 0;
    // Starts out all zero, so a window not yet painted gives a transparent bitmap of its client
    // size, and parts the surface does not cover stay transparent.
    bitmap.pixels.assign(static_cast<std::size_t>(bitmap.width) * bitmap.height * 4, 0);
    if (widgets->painted == nullptr)
        return bitmap;
    // Cairo may hold back drawing; the flush is needed before the pixels are read directly.
    cairo_surface_flush(widgets->painted);
    const int stride = cairo_image_surface_get_stride(widgets->painted);
    const unsigned char* data = cairo_image_surface_get_data(widgets->painted);
    // After a resize the surface keeps its old size until the next paint, so only the part common
    // to both is copied.
    const int width = std::min(bitmap.width, cairo_image_surface_get_width(widgets->painted));
    const int height = std::min(bitmap.height, cairo_image_surface_get_height(widgets->painted));
    // Copied row by row, since the surface's stride is cairo's choice while the bitmap's rows are
    // found through `at`.
    for (int y = 0; y < height; ++y)
        std::copy_n(data + static_cast<std::ptrdiff_t>(y) * stride, width * 4, bitmap.at(0, y));
    return bitmap;
}

void GtkPlatform::doSetLayeredAlpha(WindowHandle window, std::uint8_t alpha)
{
    Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr || widgets->toplevel == nullptr)
        return;
    // Stored before applyGeometry, whose see-through test reads it. Without a compositor, going
    // from 0 to 200 thus maps a visible window that was held back, and going back to 0 unmaps it.
    widgets->alpha = alpha;
    gtk_widget_set_opacity(widgets->toplevel, alpha / 255.0);
    applyGeometry(window);
}

bool GtkPlatform::doSetDwmAttribute(WindowHandle window, DwmAttribute attribute,
                                    std::uint32_t value)
{
    switch (attribute)
    {
    case DwmAttribute::UseImmersiveDarkMode:
        // GTK's dark theme preference is the application's, so every window follows the last
        // window's choice.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     value != 0 ? TRUE : FALSE, nullptr);
        return true;
    // These belong to the frame that the window manager or theme draws, so they are answered with
    // false: not applied.
    case DwmAttribute::WindowCornerPreference:
    case DwmAttribute::BorderColor:
    case DwmAttribute::CaptionColor:
        break;
    }
    LOG_DBG("setDwmAttribute: window " << window << " keeps the theme's frame");
    return false;
}

void GtkPlatform::doExtendFrameIntoClientArea(WindowHandle, const Margins&)
{
    // The window manager draws the frame outside the window's rectangle: nothing of it lies
    // in the client area to be extended.
}

std::optional<Rect> GtkPlatform::doCaptionButtonBounds(WindowHandle) const
{
    // The window manager draws a captioned window's buttons, outside its rectangle.
    return std::nullopt;
}

std::optional<LResult> GtkPlatform::doFrameHitTest(WindowHandle, Point) const
{
    // No point inside the window's rectangle belongs to a system frame here, so there is no hit to
    // report.
    return std::nullopt;
}

} // namespace ui
