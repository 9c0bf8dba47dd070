// The procedures of the account's own windows: the sign-in window (class "VADOSignInWindow")
// and the Options window (class "VADOSettingsWindow"). Each holds one browser view, kept filling
// its client area and given the focus, and closed with the window; the window's record (its user
// data, `SignInWindow` or `SettingsWindowState` of AccountServices.hpp) goes at WM_NCDESTROY.
//
// Threads: the UI thread, which owns the windows.
#pragma once

#include "platform/ui/Types.hpp"
#include "platform/ui/WebView.hpp"

class DocumentWindows;

/// The sign-in window's procedure. Closing it before the sign-in completed cancels the sign-in
/// (`cancelSignIn`). Every message then gets the default answer too.
ui::LResult signInProcedure(DocumentWindows& windows, ui::Message& message);

/// The sign-in window `window` closed before its sign-in completed (`completed` unset): the
/// account tab `tabId` forgets it and, when nothing else shows there yet, the account is not
/// opened: a window that a page opened closes, any other tells why (WM_ACCOUNT_NOT_OPENED) and
/// then closes. Nothing when the tab has gone.
void cancelSignIn(DocumentWindows& windows, ui::WindowHandle window, int tabId, bool completed);

/// The Options window's procedure: a close hands the foreground back to the owner window first;
/// WM_POST_JSON (payload a UTF-8 JSON text) goes to the Options page.
ui::LResult settingsProcedure(DocumentWindows& windows, ui::Message& message);

/// Shows the view just made for one of these windows: at the user-interface zoom, filling the
/// window's client area, with the focus when the window has it.
void showWindowView(DocumentWindows& windows, ui::WindowHandle window, ui::ViewId view);
