// The hidden owner window: a never-shown top-level window of the class "VADOHiddenOwnerWindow",
// titled with the instance name. A second instance finds it by class and title to hand over its
// documents; it owns the shell's clipboard data and its application-wide dialogs; and it is the
// mailbox through which worker threads and other parts of the shell ask the UI thread for work
// that belongs to no document window: opening the queued documents one at a time, the engine's
// open-file dialog, reloading a tab whose document the server was still unloading, login
// dialogs, account navigation, saving the edits of a vanished editor frame and keeping the
// command values of account tabs.
//
// Messages name a tab by its id; a handler looks the tab up again and does nothing when it is
// gone. A record posted here is the message's `Payload`: the procedure owns it from then on, and
// the platform frees it when the post fails or the window has gone.
//
// Threads: the UI thread, as every window of the shell; other threads only post to it.
#pragma once

#include "platform/ui/Platform.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/ShellClipboard.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DocumentWindows;

/// The hidden owner window's class.
inline constexpr char16_t HiddenOwnerWindowClass[] = u"VADOHiddenOwnerWindow";

/// How many reloads a tab gets while the server is still unloading its document; the next
/// "docunloading" closes the tab.
inline constexpr int MaxReloadsAfterUnloading = 10;

/// The delay before reload number `n` (from 1): n * n * 500 ms.
[[nodiscard]] constexpr std::chrono::milliseconds reloadDelay(int n)
{
    return std::chrono::milliseconds(static_cast<long long>(n) * n * 500);
}

class HiddenOwnerWindow
{
public:
    /// Hands a tab a page message as if its page had sent it.
    using PageMessage = std::function<void(int tabId, const std::u16string& message)>;
    /// Answers one login request, modal; by default `showLoginDialog`.
    using LoginDialog = std::function<void(const LoginRequest&)>;
    /// The shell's clipboard data (ShellClipboard.hpp).
    using Clipboard = OwnerWindowClipboard;

    explicit HiddenOwnerWindow(DocumentWindows& windows);
    HiddenOwnerWindow(const HiddenOwnerWindow&) = delete;
    HiddenOwnerWindow& operator=(const HiddenOwnerWindow&) = delete;

    /// Registers the class, makes the window titled `instanceName` (100 x 100 at the system's
    /// place), hides it and enters it as `ShellValues::hiddenOwnerWindow`. 0 (logged ERR) when
    /// the class or the window cannot be made. Once per process.
    ui::WindowHandle create(const std::u16string& instanceName);
    ui::WindowHandle handle() const { return _window; }

    /// The window's procedure.
    ui::LResult procedure(ui::Message& message);

    // -- seams: what other parts of the shell do for this window --

    /// Where a tab's page messages go (the bridge); until set, they are logged and dropped.
    void setPageMessage(PageMessage pageMessage) { _pageMessage = std::move(pageMessage); }
    /// The shell's clipboard data; by default nothing is rendered on demand and the
    /// process-wide render hook renders everything.
    void setClipboard(Clipboard clipboard) { _clipboard = std::move(clipboard); }

    /// Replaces the login dialog (null: back to `showLoginDialog`).
    void setLoginDialog(LoginDialog dialog) { _loginDialog = std::move(dialog); }

    /// The login requests not yet answered, the one whose dialog is open first.
    std::size_t pendingLogins() const { return _pendingLogins.size(); }

private:
    DocumentWindows& _windows;
    ui::Platform& _platform;
    ui::WindowHandle _window = 0;
    PageMessage _pageMessage;
    Clipboard _clipboard;
    LoginDialog _loginDialog;
    /// Owned requests: their addresses stay put while the dialog's nested loop queues more.
    std::deque<std::unique_ptr<LoginRequest>> _pendingLogins;

    void openNextQueuedFile();
    void openFileRequest(const OpenFileRequest& request);
    void reloadAfterUnloading(int tabId);
    void retryLoadAfterUnloading(int tabId);
    void openNewWindow();
    void queueLogin(LoginRequest request);
    void navigateAccount(const AccountNavigation& navigation);
    void askToSaveLocally(int tabId, bool uploadPending);
    void cacheCommandValues(const CommandValuesReply& reply);
};
