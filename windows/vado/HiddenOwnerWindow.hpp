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

/// What the hidden owner window is asked to do, besides the queue's WM_APP+2 and the new
/// window's WM_APP+12 (DocumentWindows.hpp).
inline constexpr std::uint32_t WM_OPEN_FILE_REQUEST = ui::WM_APP + 4;
inline constexpr std::uint32_t WM_RETRY_AFTER_UNLOADING = ui::WM_APP + 10;
inline constexpr std::uint32_t WM_QUEUE_LOGIN = ui::WM_APP + 13;
inline constexpr std::uint32_t WM_ACCOUNT_NAVIGATION = ui::WM_APP + 14;
inline constexpr std::uint32_t WM_ASK_TO_SAVE_LOCALLY = ui::WM_APP + 16;
inline constexpr std::uint32_t WM_COMMAND_VALUES = ui::WM_APP + 17;

/// The engine asks for a file to open (WM_APP+4, from the engine's thread).
struct OpenFileRequest
{
    /// Called with the context and the chosen file's "file" URI (UTF-8), or null when nothing
    /// was chosen.
    using Completion = void (*)(void* context, const char* fileUri);

    std::u16string title;
    std::vector<ui::FileFilter> filters;
    Completion completion = nullptr;
    void* context = nullptr;
};

/// The sign-in provider of an account tab is known (WM_APP+14): the tab shows `address`.
struct AccountNavigation
{
    int tabId = 0;
    std::u16string address;
    /// The provider's origin, UTF-8.
    std::string providerOrigin;
};

/// A "commandvalues:" reply of the server for an account tab (WM_APP+17).
struct CommandValuesReply
{
    int tabId = 0;
    /// The whole server message, UTF-8.
    std::string message;
};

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
    /// The shell's clipboard data: renders one delayed format (nullopt: nothing to give),
    /// renders every one, and forgets that the clipboard is the shell's.
    struct Clipboard
    {
        std::function<std::optional<ui::Bytes>(ui::ClipboardFormat)> render;
        std::function<void()> renderAll;
        std::function<void()> released;
    };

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
