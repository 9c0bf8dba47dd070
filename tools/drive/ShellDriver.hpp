// Drives a running desktop shell from outside its UI thread, as a user at the keyboard would,
// for the program's unattended run (TarveldeskDrive) and for the end-to-end tests: it finds a
// document's page, asks the page what it shows (scripts run in the page, their results as JSON),
// types into the window and clicks and drags in it with key and pointer events synthesised on the
// GTK display (they reach the page the way the keyboard's and the mouse's do: through GTK and the
// browser engine), takes a picture of the window, and closes it.
//
// Nothing of this is on the program's own path: `Tarveldesk` never makes a driver.
//
// Threads: every member is called on one driving thread, never the UI thread; each step runs on
// the UI thread through the platform's dispatch and is waited for.
#pragma once

#include "platform/ui/Types.hpp"
#include "platform/ui/WebView.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class DesktopShell;
struct _GtkWidget;
using GtkWidget = _GtkWidget;

namespace ui
{
class GtkPlatform;
}

class ShellDriver
{
public:
    /// A document's page: its tab, its view and the window that holds it.
    struct Page
    {
        int tab = 0;
        ui::ViewId view = ui::ViewId::None;
        ui::WindowHandle window = 0;
    };

    ShellDriver(ui::GtkPlatform& platform, DesktopShell& shell);

    /// Runs the desktop shell on the GTK display with `arguments` (its command line after the
    /// program's name) until it ends, and `drive` on a thread of its own meanwhile; a drive that
    /// gives false ends the server, and so the shell. A message box the shell shows meanwhile
    /// (from its start on) is closed, as nobody at the display could answer it, and its caption
    /// and text are said on stderr: a fatal error's box so ends the run. The shell's exit code;
    /// -1, with `error`
    /// saying why, when there is no display to run on. In the normal course the shell's end
    /// ends the process itself, and this returns only where an exit function of a test lets it.
    static int runDriven(const std::vector<std::string>& arguments,
                         const std::function<bool(ShellDriver&)>& drive, std::string& error);

    /// Runs `step` on the UI thread and waits for it; false when it did not run within
    /// `timeout` (the loop ended or hangs).
    bool onUi(const std::function<void()>& step,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

    /// The page of the open document whose address is `uri`, once its view exists; none when
    /// it did not come within `timeout`.
    std::optional<Page> waitForDocumentPage(const std::string& uri,
                                            std::chrono::milliseconds timeout);

    /// Runs `script` in the page and gives its result as JSON text (UTF-8); none when the
    /// script failed or did not answer within 30 s.
    std::optional<std::string> evaluate(const Page& page, const std::string& script);

    /// Evaluates `condition` (a script expression) in the page until it gives true; false when
    /// it did not within `timeout`.
    bool waitUntil(const Page& page, const std::string& condition,
                   std::chrono::milliseconds timeout);

    /// Presses and releases one key (a GDK key value with GDK modifier bits) in the page's
    /// window; false when the window is gone.
    bool pressKey(const Page& page, unsigned keyval, unsigned modifiers = 0);
    /// Types `text` (UTF-8), one key press per character; a line feed is the Return key.
    bool typeText(const Page& page, const std::string& text);

    /// Clicks mouse button `button` (1 the first, 3 the one for menus) `count` times (a double
    /// or triple click) at (`x`, `y`) of the page's view, in its pixels, with GDK modifier bits
    /// held; false when the view is gone.
    bool click(const Page& page, double x, double y, int count = 1, unsigned modifiers = 0,
               unsigned button = 1);
    /// Presses the first button at (`x0`, `y0`) of the page's view, moves it to (`x1`, `y1`)
    /// in a few steps and lets it go there; false when the view is gone.
    bool drag(const Page& page, double x0, double y0, double x1, double y1);

    /// Saves a PNG picture of the page's window at `path`; false when the window shows nothing
    /// yet or the file cannot be written.
    bool screenshot(const Page& page, const std::string& path);

    /// Asks the page's window to close, as its close button does.
    bool closeWindow(const Page& page);

    ui::GtkPlatform& platform() { return _platform; }
    DesktopShell& shell() { return _shell; }

private:
    /// Runs `step` on the UI thread with the page's view widget; false when the view is gone.
    bool onViewWidget(const Page& page, const std::function<void(GtkWidget*)>& step);

    ui::GtkPlatform& _platform;
    DesktopShell& _shell;
};
