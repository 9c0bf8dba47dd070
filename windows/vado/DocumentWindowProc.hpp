// The procedure of the window class "VADO": the tabbed document windows, the welcome window and
// the account windows. Besides the window's own messages it takes the work that other threads
// and the shell's other parts hand to a tab or a window (DocumentWindowMessages.hpp).
//
// One object for the shell's run, beside the `DocumentWindows` whose records it reads; start-up
// registers its class. A message for a window without a record (one that is being created, or
// whose creation failed) gets the default answer, and a message for a tab that has gone does
// nothing; either way its payload goes with the message.
//
// Threads: the UI thread, where the windows live.
#pragma once

#include "platform/ui/Platform.hpp"

#include <functional>
#include <set>

class DocumentWindows;

/// The dark background of static controls (0x00BBGGRR) and their text colour in dark mode.
inline constexpr std::uint32_t DarkStaticBackground = 0x121212;
inline constexpr std::uint32_t DarkStaticText = 0xE8E8E8;

/// WM_ACTIVATE's wParam (low word) for a window that loses the activation.
inline constexpr std::uintptr_t WA_INACTIVE = 0;

class DocumentWindowProc
{
public:
    explicit DocumentWindowProc(DocumentWindows& windows);
    DocumentWindowProc(const DocumentWindowProc&) = delete;
    DocumentWindowProc& operator=(const DocumentWindowProc&) = delete;

    /// The class "VADO" with this procedure; the object outlives its windows.
    ui::WindowClass windowClass();

    ui::LResult operator()(ui::Message& message);

    /// Whether a warning box is open for `window` (WM_APP+15).
    bool boxOpen(ui::WindowHandle window) const { return _boxesOpen.contains(window); }

private:
    DocumentWindows& _windows;
    ui::Platform& _platform;
    /// The windows with an open warning box: a second report meanwhile is only logged.
    std::set<ui::WindowHandle> _boxesOpen;

    ui::LResult onCreate(ui::Message& message);
    void onDestroy(ui::WindowHandle window);
    void onNcDestroy(ui::WindowHandle window);
    void onActivate(ui::WindowHandle window, std::uintptr_t wParam);
    void onClose(ui::Message& message);
    ui::LResult onNcCalcSize(ui::Message& message);
    ui::LResult onTimer(ui::Message& message);
    void runScript(const ui::Message& message);
    void postJson(const ui::Message& message);
    void showTabMenu(ui::WindowHandle window, int tabId, ui::Point point);
    void showAccountNotOpened(ui::Message& message);
    void showWarningBox(ui::Message& message);
};

/// Asks the server to stop and waits for its thread. Called by the document window procedure
/// when the last document window goes. Start-up sets what it does (`setServerStop`); until then
/// it only logs.
void stopServerAndWait();
/// Replaces what `stopServerAndWait` does; an empty function restores the logged default.
void setServerStop(std::function<void()> stop);
