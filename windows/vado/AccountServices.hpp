// What the shell needs of the account windows and the desktop services: the login request that
// an account page's HTTP authentication becomes and the dialog that answers it, and the crash
// reports offered at the next start.
//
// Least forms until the account windows and the services are built: each call logs that it is
// not available yet and returns its documented default, never failing the caller.
//
// Threads: the UI thread, unless a function says otherwise.
#pragma once

#include "platform/ui/WebView.hpp"

#include <memory>
#include <string>

class DocumentWindows;

/// A pending HTTP basic-authentication request of an account tab. The queue of the hidden owner
/// window owns it from WM_APP+13 on, completes its deferral once the dialog has answered and then
/// destroys it, releasing the arguments and the deferral.
struct LoginRequest
{
    /// The account tab that asked.
    int tabId = 0;
    /// The address that asked for the login, UTF-8.
    std::string url;
    /// The address's origin is not the site the tab shows.
    bool otherSite = false;
    /// The browser's request: the dialog cancels it or fills in its credentials.
    std::shared_ptr<ui::BasicAuthenticationRequest> args;
    /// Holds the browser's answer until it is completed.
    std::shared_ptr<ui::Deferral> deferral;
};

/// Shows the modal login dialog for `request` and leaves its answer in `request.args`. Not built
/// yet: logs and leaves the request untouched, so the browser falls back to its own prompt.
void showLoginDialog(DocumentWindows& windows, const LoginRequest& request);

/// Crash dumps: written when the program crashes, offered to the page at the next start, then
/// sent, saved or dismissed. Not built yet: no crash handling is installed, so no dump is ever
/// pending, and the operations on a dump leave the file system untouched.
namespace CrashReport
{
/// The crash dump on offer.
struct Pending
{
    /// The dump's full path; empty: nothing is pending.
    std::u16string path;
    /// The local time of the dump's last write, "YYYY-MM-DD hh:mm", UTF-8.
    std::string time;
    /// Sending crash reports is allowed.
    bool canSend = false;
};

/// Installs crash handling that writes one dump into `dumpsFolder` at the first crash of any
/// thread. Called once at start-up, before the server starts; failures are not reported. Not
/// built yet: logs, installs nothing and creates no folder.
void install(const std::u16string& dumpsFolder);

/// The newest dump not yet handled, once per process. Not built yet: logs and returns nothing
/// pending (an empty `path`).
[[nodiscard]] Pending takePending();

/// Moves a sent or dismissed dump out of the way. Any thread. Not built yet: logs and moves
/// nothing.
void markHandled(const std::u16string& dumpPath);

/// Asks that no dump be offered again. Not built yet: logs and leaves no marker.
void setDontAsk();

/// The default file name of a saved copy of `dumpPath`, dated by the dump's last write. Not
/// built yet: logs and gives the name of a dump whose date cannot be read, with every date field
/// zero ("Tarvelsuite-<version>-crash-0000-00-00.dmp").
[[nodiscard]] std::u16string savedCopyName(const std::u16string& dumpPath);
} // namespace CrashReport
