// The messages by which worker threads and the shell's other parts hand work to a document
// window (class "VADO"), and the data they carry. A message that names a tab carries its tab id;
// its data is the message's owned `Payload`, freed with the message whether or not it finds its
// window or tab.
//
// Threads: any thread may post them; the window's procedure takes them on the UI thread.
#pragma once

#include "platform/ui/Types.hpp"

#include <chrono>
#include <cstdint>
#include <string>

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
