// The desktop shell's start and end: the program's entry, which sets up the process, settles
// the single instance, starts the server on its thread "app", registers the window classes,
// opens the Start page or the first file to open and runs the UI thread's message loop.
//
// `DesktopShell` holds what one run of the shell is made of (the registries of its windows and
// tabs, the procedures of its windows, the single instance, the browser environment and the
// server's thread) and runs the start-up steps over them in their fixed order (`start`), then
// the message loop (`runMessageLoop`). In the normal course the loop never ends: when the last
// document window goes the server is stopped, and its shutdown ends the process itself. The
// program ends early only with `Util::exitProcess`: for a window class that cannot be
// registered once the server runs, and when the server ends on its own (its start failed), as
// no window may stay open without a server. When a test's exit function returns instead, the
// server is stopped, the shell counts as ended with that code and the loop returns: one
// program can run the shell many times.
//
// Threads: the UI thread (the one that made the platform), except where a member says so.
#pragma once

#include "common/ClipboardHook.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"
#include "windows/vado/ServerThread.hpp"
#include "windows/vado/SingleInstance.hpp"
#include "windows/vado/WebViewEnvironment.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui
{
class Platform;
}

/// The application's identity without a packaged one: "Tarvel Limited." and the product name.
inline constexpr char16_t DefaultAppUserModelId[] = u"Tarvel Limited.Tarveldesk";

/// The program's entry: `start`, then the message loop, on `platform` with the command-line
/// arguments after the program's name. The exit code: 0 for a second instance, 1 when a window
/// class cannot be registered; otherwise the code the program ends with.
int runDesktopShell(ui::Platform& platform, const std::vector<std::string>& arguments);

/// Installs in the window registry its hooks into the layers above it: a tab's view
/// (`createDocumentView`), an account tab's view (`createAccountView`), a tabbed window's strip
/// (`createTabStrip`), a tab torn out of it (`moveTabToNewWindow`) and the pages' messages (the
/// bridge's `processMessage`). The shell does so when it is made; a test that builds a registry of
/// its own calls it too. UI thread.
void installWindowHooks(DocumentWindows& windows);

class DesktopShell
{
public:
    /// `server` replaces the server's run (ServerThread::Run); tests only.
    explicit DesktopShell(ui::Platform& platform, ServerThread::Run server = {});
    /// Stops a server still running and takes the shell's hooks out again; only tests get
    /// here, the process ends before.
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    /// Every start-up step before the message loop. The exit code when the program ends before
    /// its loop (0: a second instance handed over or gave up; 1: a window class could not be
    /// registered), else nullopt. Once.
    std::optional<int> start(const std::vector<std::string>& arguments);

    /// The message loop: marks it running and dispatches the UI thread's messages until the
    /// shell has ended, or until `until` (tests) holds. The exit code once ended, else nullopt.
    std::optional<int> runMessageLoop(const std::function<bool()>& until = {});

    /// The code the shell ended with; nullopt while it runs.
    std::optional<int> exitCode() const { return _exitCode; }

    DocumentWindows& windows() { return _windows; }
    HiddenOwnerWindow& hiddenOwner() { return _hiddenOwner; }
    ServerThread& server() { return _server; }

    /// Test seam: while set, document windows refuse to be created (WM_CREATE answers -1).
    void setRefuseDocumentWindowsForTest(bool refuse) { _refuseDocumentWindows = refuse; }

private:
    ui::Platform& _platform;
    /// Lets what the server thread posts find out, on the UI thread, that the shell is gone.
    std::shared_ptr<DesktopShell*> _self;
    DocumentWindows _windows;
    DocumentWindowProc _windowProc;
    HiddenOwnerWindow _hiddenOwner;
    SingleInstance _instance;
    WebViewEnvironment _environment;
    ServerThread _server;
    std::optional<int> _exitCode;
    bool _refuseDocumentWindows = false;
    /// The process's clipboard rendering before the shell installed its own; nullopt until it
    /// has.
    std::optional<ClipboardHook::RenderFunction> _previousClipboardRender;

    void setUpProcess();
    /// The XDG data home's folder, or the test's; made 0700 when missing.
    void setUpDataFolder();
    /// A first instance's data folder wider than 0700 is made so, and so are its files wider
    /// than 0600 (each a WRN line).
    void makeDataFolderPrivate();
    void readTestVariables();
    void setUpLanguageAndLog();
    void queueCommandLineFiles(const std::vector<std::string>& arguments);
    void queueRecoveredDocuments();
    void installHooks();
    /// Registers the window classes in order; false (the program ended) when one failed.
    bool registerWindowClasses();
    /// Ends the program with `code`; when a test's exit function returns, stops the server and
    /// marks the shell ended with that code.
    void endProgram(int code);
    /// The server ended without being asked to (UI thread).
    void serverEndedOnItsOwn();
};
