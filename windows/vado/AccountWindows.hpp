// The view of an account tab and the policy that keeps it on its integrator's site: the view
// is made once the browser environment exists, its handlers installed (navigations, new
// windows, logins, downloads, permissions, frames), and the ready callback that the window was
// opened with runs once, with the tab or with null. Navigations that leave the site go to the
// sign-in window, the system browser or nowhere (AccountPolicy.hpp decides); a new window of the
// site becomes another account window; a login goes to the hidden owner window's queue; a
// window opened for a download closes when the download ends.
//
// Every handler holds the tab id and looks the tab up again; one whose tab has gone logs at DBG
// and does nothing. Log lines name results and codes, never a form value, token or password.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/WebView.hpp"

#include <string>

class DocumentWindows;
struct DocumentTab;

/// Closes the account window of `tab` because the account could not be opened: a window that
/// a page opened closes silently (WM_CLOSE); any other shows `text` (translated, "%1" the tab's
/// `webAddress`) in the "Account not opened" box (WM_ACCOUNT_NOT_OPENED) and then closes.
void closeAccountWindowWithNotice(DocumentWindows& windows, DocumentTab& tab,
                                  const std::u16string& text);

/// Removes the tab's login cover, when it has one: the cover goes with its font and the view
/// shows again.
void hideLoginCover(DocumentWindows& windows, DocumentTab& tab);

/// The FrameCreated handler of the account tab `tabId`: a frame with events gets its
/// NavigationStarting (the address kept for the frame, then `forgetEditorFrame`),
/// NavigationCompleted (`putVadoPageIn`), Destroyed (`forgetEditorFrame`) and
/// WebMessageReceived (`handleEditorFrameMessage`) handlers, in that order; a frame without
/// events is left alone (logged ERR).
void watchAccountFrame(DocumentWindows& windows, int tabId, ui::FrameId frame);

/// The site whose sign-in provider the lookup asks, for an account tab at `webAddress` (an
/// origin): the origin as a URI writes it, a scheme's own port left out, so that the WebFinger
/// query names the site as the site names itself. Empty when it does not parse.
[[nodiscard]] std::string lookupSiteOf(const std::string& webAddress);
