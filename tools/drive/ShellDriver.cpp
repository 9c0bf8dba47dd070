/*
 * Runs the desktop shell on the GTK display while a second thread works it as a user would.
 * runDriven keeps the message loop on the calling thread and starts the drive beside it. Looking
 * up the page, running scripts, sending keys and pointer events, drawing the picture and closing
 * the window all pass through onUi, which hands a step to the UI thread and waits for it with a
 * time limit. The Page from waitForDocumentPage tells the other calls which view and window to
 * use. These calls block, so they belong on the driving thread.
 */
#include "tools/drive/ShellDriver.hpp"

#include "common/FileUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"
#include "platform/ui/gtk/GtkWebView.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/Startup.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace
{

/// Sends one synthesised key event to the toplevel window; GTK hands it to the focused widget
/// (the page's view), as it does a key event of the display.
void sendKeyEvent(GtkWindow* window, GdkEventType type, unsigned keyval, unsigned modifiers)
{
    // Null until the window is realized; the event is then dropped.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface)
        return;
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    GdkDisplay* display = gdk_window_get_display(surface);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // A key value may sit on several keys of the layout; the first is taken. A character that the
    // layout lacks leaves the key code at 0, as gdk_event_new zeroes the fields, and the event
    // then carries the key value alone.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0)
    {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    // Still null when the lookup found nothing, which g_free accepts.
    g_free(keys);
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    // The handlers run before this returns, so the event can be freed straight after.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

/// The time of a synthesised event, in milliseconds of the monotonic clock as GDK's are: the
/// browser engine counts a double click by the time between two presses.
guint32 eventTime()
{
    // Microseconds become milliseconds, 5,000,000 giving 5000. The cast keeps the low 32 bits, so
    // the value wraps after about 49.7 days.
    return static_cast<guint32>(g_get_monotonic_time() / 1000);
}

/// Sends one synthesised event of mouse button `button`, or a motion with the first held, to
/// the widget's window at (`x`, `y`) of the widget, as the display's pointer would.
void sendPointerEvent(GtkWidget* widget, GdkEventType type, double x, double y, unsigned modifiers,
                      unsigned button = 1)
{
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface)
        return;
    // The widget may lie inside a window of its parent's.
    int inX = 0;
    int inY = 0;
    // Without a window of its own, the widget reports its parent's, and the allocation is its
    // place in there. For a view at (0, 40), the point (10, 5) becomes (10, 45); a widget with its
    // own window keeps the offsets at 0.
    if (!gtk_widget_get_has_window(widget))
    {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(widget, &allocation);
        inX = allocation.x;
        inY = allocation.y;
    }
    int rootX = 0;
    int rootY = 0;
    // Root coordinates add the window's place on the screen: with an origin of (100, 200), the
    // window point (10, 45) becomes (110, 245).
    gdk_window_get_origin(surface, &rootX, &rootY);
    GdkEvent* event = gdk_event_new(type);
    GdkDisplay* display = gdk_window_get_display(surface);
    // Motion and button events are different members of the GdkEvent union, so each branch fills
    // in its own.
    if (type == GDK_MOTION_NOTIFY)
    {
        event->motion.window = GDK_WINDOW(g_object_ref(surface));
        event->motion.time = eventTime();
        event->motion.x = x + inX;
        event->motion.y = y + inY;
        event->motion.x_root = rootX + x + inX;
        event->motion.y_root = rootY + y + inY;
        // The held button in the state is what makes the move part of a drag.
        event->motion.state = modifiers | GDK_BUTTON1_MASK;
    }
    else
    {
        event->button.window = GDK_WINDOW(g_object_ref(surface));
        event->button.time = eventTime();
        event->button.x = x + inX;
        event->button.y = y + inY;
        event->button.x_root = rootX + x + inX;
        event->button.y_root = rootY + y + inY;
        event->button.button = button;
        // The state describes the buttons as they were just before the event: a press leaves its
        // own button out, a release includes it. For button 3 the first button's mask moves up by
        // two bits and gives GDK_BUTTON3_MASK. Buttons count from 1.
        event->button.state =
            type == GDK_BUTTON_RELEASE ? modifiers | (GDK_BUTTON1_MASK << (button - 1)) : modifiers;
    }
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

/// Closes a message box shown while the program is driven, as the close button of its frame
/// would, once its own loop runs, and says so on the terminal with its caption and text.
/// Nobody is at the display to answer it, and a box the program waits on (its fatal error's)
/// would keep the run from ever ending; closed, a fatal error ends the program with its code.
gboolean closeShownBox(gpointer data)
{
    GtkWidget* box = GTK_WIDGET(data);
    // The box may have been hidden between its "show" and this call.
    if (gtk_widget_get_visible(box))
    {
        gchar* text = nullptr;
        // g_object_get hands out a copy of the text, which is freed below; the caption belongs to
        // the window and is not.
        g_object_get(box, "text", &text, nullptr);
        const gchar* caption = gtk_window_get_title(GTK_WINDOW(box));
        std::fprintf(stderr, "TarveldeskDrive: closed a box nobody can answer here: [%s] %s\n",
                     caption != nullptr ? caption : "", text != nullptr ? text : "");
        std::fflush(stderr);
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
    }
    // Runs once per box. Removing the source also drops the reference that boxShown took for it.
    return G_SOURCE_REMOVE;
}

/// Every widget's "show": a message box that shows is closed from its own loop.
gboolean boxShown(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
    // The first value of an emission is the object that emitted the signal.
    GObject* shown = static_cast<GObject*>(g_value_get_object(&values[0]));
    // Answered from an idle call because gtk_dialog_run shows the box before it listens for a
    // response; one sent during "show" would be lost. The reference keeps the box valid until that
    // call.
    if (GTK_IS_MESSAGE_DIALOG(shown))
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &closeShownBox, g_object_ref(shown),
                        &g_object_unref);
    // TRUE keeps the hook in place for the next box; FALSE would remove it after the first widget
    // shown.
    return TRUE;
}

} // namespace

// Both are kept by reference and must outlive the driver.
ShellDriver::ShellDriver(ui::GtkPlatform& platform, DesktopShell& shell)
    : _platform(platform), _shell(shell)
{
}

// Gives -1 with `error` filled when the platform does not open, the shell's own code when its
// start already ends the program, and otherwise the code of the message loop.
int ShellDriver::runDriven(const std::vector<std::string>& arguments,
                           const std::function<bool(ShellDriver&)>& drive, std::string& error)
{
    std::unique_ptr<ui::GtkPlatform> platform = ui::GtkPlatform::open(error);
    if (!platform)
        return -1;
    // From the start on: a box can come before the drive does (a failure as the shell starts).
    const guint show = g_signal_lookup("show", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(show, 0, &boxShown, nullptr, nullptr);
    // Takes the hook off on every way out. Declared before the shell, it is destroyed after it, so
    // a box shown while the shell is torn down is still closed.
    struct Unhook
    {
        guint show;
        gulong hook;
        ~Unhook() { g_signal_remove_emission_hook(show, hook); }
    } unhook{show, hook};
    DesktopShell shell(*platform);
    // A value means that the shell is done already, so no driving thread is started.
    if (const std::optional<int> ended = shell.start(arguments))
        return *ended;
    ShellDriver driver(*platform, shell);
    std::thread driving(
        [&]
        {
            // A drive that fails may leave its window open, so the loop is asked to end; after a
            // successful one that is left to the closing of the window.
            if (!drive(driver))
                SigUtil::requestShutdown();
        });
    const std::optional<int> code = shell.runMessageLoop();
    // Must come before the return: the thread uses the driver and `drive` by reference, and
    // destroying a std::thread that is still joinable ends the program.
    driving.join();
    return code.value_or(0);
}

bool ShellDriver::onUi(const std::function<void()>& step, std::chrono::milliseconds timeout)
{
    // Shared with the queued call, which is not withdrawn on a timeout and may set the promise
    // after this function has returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    if (!_platform.dispatch(
            [step, done]
            {
                step();
                done->set_value();
            }))
        return false;
    return ran.wait_for(timeout) == std::future_status::ready;
}

std::optional<ShellDriver::Page> ShellDriver::waitForDocumentPage(const std::string& uri,
                                                                  std::chrono::milliseconds timeout)
{
    // Both sides go through localPathOf, so the comparison is between local paths and not between
    // spellings of a URI.
    const std::string path = FileUtil::localPathOf(uri);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::optional<Page> found;
        // A step that could not run ends the search at once; only a page not found yet is tried
        // again.
        if (!onUi(
                [&]
                {
                    // The tabs are read on the UI thread. There is no early exit, so of several
                    // matching tabs the last one visited is returned.
                    for (const auto& [id, tab] : _shell.windows().tabs())
                        if (tab.primaryTab == 0 && tab.webView != ui::ViewId::None &&
                            tab.viewReady && FileUtil::localPathOf(tab.uri) == path)
                            found = Page{id, tab.webView, tab.window.load()};
                }))
            return std::nullopt;
        if (found)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::optional<std::string> ShellDriver::evaluate(const Page& page, const std::string& script)
{
    // Two waits follow: onUi covers the start of the script, this promise its answer, which may
    // arrive after that step has ended.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> result = answer->get_future();
    const bool started = onUi(
        [&]
        {
            const std::shared_ptr<ui::WebView> web = _platform.webView();
            const bool running =
                web && web->executeScript(
                           page.view, Util::utf8ToUtf16(script),
                           [answer](int error, const std::u16string& json) {
                               // The answer is JSON text, so a boolean arrives as the word true,
                               // which waitUntil compares with.
                               answer->set_value(error == 0 ? std::optional(Util::utf16ToUtf8(json))
                                                            : std::nullopt);
                           });
            // With no view, or a script that did not start, the promise is filled here, so the
            // caller gets nullopt at once instead of after 30 seconds.
            if (!running)
                answer->set_value(std::nullopt);
        });
    if (!started || result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

bool ShellDriver::waitUntil(const Page& page, const std::string& condition,
                            std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        // The double negation makes any value a boolean: a count of 3 gives true, 0 or undefined
        // false. A script that fails gives nullopt, which is unequal to "true", so a page still
        // loading is simply asked again until the deadline.
        if (evaluate(page, "!!(" + condition + ")") == "true")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ShellDriver::pressKey(const Page& page, unsigned keyval, unsigned modifiers)
{
    // onUi only tells that the step ran; this tells that it found a window. It is read after onUi
    // has returned true.
    bool sent = false;
    return onUi(
               [&]
               {
                   GtkWindow* window = _platform.toplevelOf(page.window);
                   if (!window)
                       return;
                   // Press and release go out in one step, so no other step of the driver comes
                   // between them.
                   sendKeyEvent(window, GDK_KEY_PRESS, keyval, modifiers);
                   sendKeyEvent(window, GDK_KEY_RELEASE, keyval, modifiers);
                   sent = true;
               }) &&
           sent;
}

bool ShellDriver::typeText(const Page& page, const std::string& text)
{
    // Checked before the loop, which finds each next character from its lead byte and would go
    // astray on malformed text. A NUL byte inside the text is refused too; an empty text types
    // nothing and succeeds.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    const char* const end = text.data() + text.size();
    // Moves by characters, not bytes: "é\n" is three bytes and gives two key presses.
    for (const char* at = text.data(); at < end; at = g_utf8_next_char(at))
    {
        const gunichar c = g_utf8_get_char(at);
        const unsigned keyval = c == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(c);
        // Stops at the first key that cannot be sent; what was typed before stays in the page.
        if (!pressKey(page, keyval))
            return false;
    }
    return true;
}

bool ShellDriver::onViewWidget(const Page& page, const std::function<void(GtkWidget*)>& step)
{
    bool ran = false;
    return onUi(
               [&]
               {
                   WebKitWebView* view = _platform.gtkWebView().webKitViewOf(page.view);
                   if (!view)
                       return;
                   // A WebKitWebView derives from GtkWidget and its structure begins with its
                   // parent's, so the same pointer serves as the widget.
                   step(reinterpret_cast<GtkWidget*>(view));
                   ran = true;
               }) &&
           ran;
}

bool ShellDriver::click(const Page& page, double x, double y, int count, unsigned modifiers,
                        unsigned button)
{
    return onViewWidget(page,
                        [&](GtkWidget* widget)
                        {
                            // All the clicks are sent in one step, so with a count of 2 the
                            // presses are close enough in time for a double click. A count of 0
                            // sends nothing and still succeeds.
                            for (int i = 0; i < count; ++i)
                            {
                                sendPointerEvent(widget, GDK_BUTTON_PRESS, x, y, modifiers, button);
                                sendPointerEvent(widget, GDK_BUTTON_RELEASE, x, y, modifiers,
                                                 button);
                            }
                        });
}

bool ShellDriver::drag(const Page& page, double x0, double y0, double x1, double y1)
{
    constexpr int Steps = 8;
    // Each event is a UI step of its own, which lets the page's loop run between them.
    const auto step = [&](GdkEventType type, double x, double y) {
        return onViewWidget(page,
                            [&](GtkWidget* widget) { sendPointerEvent(widget, type, x, y, 0); });
    };
    if (!step(GDK_BUTTON_PRESS, x0, y0))
        return false;
    for (int i = 1; i <= Steps; ++i)
    {
        // A move a frame apart, as a hand's are: the page takes one move a frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // From x = 0 to 80 the moves go to 10, 20 and so on up to 80; the eighth lands exactly on
        // the end point.
        if (!step(GDK_MOTION_NOTIFY, x0 + (x1 - x0) * i / Steps, y0 + (y1 - y0) * i / Steps))
            return false;
    }
    // Gives the page time to take the last move before the button goes up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return step(GDK_BUTTON_RELEASE, x1, y1);
}

bool ShellDriver::screenshot(const Page& page, const std::string& path)
{
    bool saved = false;
    return onUi(
               [&]
               {
                   // Drawn as GTK draws the window, whatever covers it on the display.
                   GtkWindow* window = _platform.toplevelOf(page.window);
                   GtkWidget* widget = window ? GTK_WIDGET(window) : nullptr;
                   if (!widget || !gtk_widget_get_realized(widget))
                       return;
                   const int width = gtk_widget_get_allocated_width(widget);
                   const int height = gtk_widget_get_allocated_height(widget);
                   // GTK gives a widget that is not laid out yet a size of 1 by 1; that counts as
                   // no picture.
                   if (width <= 1 || height <= 1)
                       return;
                   cairo_surface_t* surface =
                       cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
                   cairo_t* context = cairo_create(surface);
                   gtk_widget_draw(widget, context);
                   // The context is only needed for drawing; the surface keeps the pixels for the
                   // file.
                   cairo_destroy(context);
                   saved =
                       cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
                   cairo_surface_destroy(surface);
               }) &&
           saved;
}

// True means that the close message was posted, not that the window is gone: it closes later, in
// the message loop.
bool ShellDriver::closeWindow(const Page& page)
{
    bool posted = false;
    return onUi([&] { posted = _platform.post(page.window, ui::WM_CLOSE); }) && posted;
}
