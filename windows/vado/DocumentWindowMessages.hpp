// The messages by which worker threads and the shell's other parts hand work to a document
// window (class "VADO"), and the data they carry. A message that names a tab carries its tab id;
// its data is the message's owned `Payload`, freed with the message whether or not it finds its
// window or tab.
//
// Threads: any thread may post them; the window's procedure takes them on the UI thread.
#pragma once

#include "platform/ui/DialogTypes.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

/// Runs a script in the tab whose id is lParam: payload a UTF-8 `std::string`.
inline constexpr std::uint32_t WM_RUN_SCRIPT = ui::WM_APP + 1;
/// Posts a JSON text (payload, UTF-8 `std::string`) to the page of the tab whose id is lParam.
inline constexpr std::uint32_t WM_POST_JSON = ui::WM_APP + 3;
/// Closes the tab whose id is wParam.
inline constexpr std::uint32_t WM_CLOSE_TAB = ui::WM_APP + 5;
/// Activates the tab that lies wParam (signed) places from the active one in strip order.
inline constexpr std::uint32_t WM_CYCLE_TAB = ui::WM_APP + 6;
/// Shows the context menu of the tab wParam at lParam (a packed client point).
inline constexpr std::uint32_t WM_TAB_MENU = ui::WM_APP + 7;
/// Moves the tab wParam into a new window at lParam (a packed screen point).
inline constexpr std::uint32_t WM_TAB_DRAGGED_OUT = ui::WM_APP + 8;
/// Moves the tab wParam into this window at position lParam of its strip (-1: the end).
inline constexpr std::uint32_t WM_TAB_DROPPED_IN = ui::WM_APP + 9;
/// Shows why an account was not opened (payload a `std::u16string`), then closes the window.
inline constexpr std::uint32_t WM_ACCOUNT_NOT_OPENED = ui::WM_APP + 11;
/// Shows a warning box (payload a `WarningBox`) unless one is open for the window already.
inline constexpr std::uint32_t WM_WARNING_BOX = ui::WM_APP + 15;

/// The payload of WM_WARNING_BOX.
struct WarningBox
{
    std::u16string title;
    std::u16string text;
};

/// The timer that hides the drop overlay once the mouse buttons are released.
inline constexpr std::uintptr_t DropOverlayTimer = 1;

/// The timer of a close that waits for the save of the tab whose id is its id less this base;
/// the tab closes when the save has not ended by then (`SaveWaitForClose`).
inline constexpr std::uintptr_t SaveWaitTimerBase = 0x10000;
/// How long a close waits for a running save: longer than the page's own wait for the server's
/// answer, so that the page normally reports the failure first.
inline constexpr std::chrono::milliseconds SaveWaitForClose{90000};

/// The hot key that opens the developer tools of the active tab (Ctrl+Shift+I).
inline constexpr int DevToolsHotKey = 218;

// -- the hidden owner window's messages (HiddenOwnerWindow.hpp) --

/// What the hidden owner window is asked to do; a record below is the payload of its message.
enum HiddenOwnerMessage : std::uint32_t
{
    WM_OPEN_NEXT_QUEUED_FILE = ui::WM_APP + 2,
    WM_OPEN_FILE_REQUEST = ui::WM_APP + 4,
    WM_RETRY_AFTER_UNLOADING = ui::WM_APP + 10,
    WM_OPEN_NEW_WINDOW = ui::WM_APP + 12,
    WM_QUEUE_LOGIN = ui::WM_APP + 13,
    WM_ACCOUNT_NAVIGATION = ui::WM_APP + 14,
    WM_ASK_TO_SAVE_LOCALLY = ui::WM_APP + 16,
    WM_COMMAND_VALUES = ui::WM_APP + 17,
};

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
