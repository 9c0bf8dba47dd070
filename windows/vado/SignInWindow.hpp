// The sign-in window of an account tab: a top-level window owned by the account window, with a
// view of its own for the identity provider's pages, narrow by design. It shows only https pages
// and those of the account's own origin, refuses permissions, downloads and most logins, and
// sends a new window that a click asked for to the system browser. The sign-in is done when the
// view comes back, successfully, to the integrator's site: the window closes and the account
// window loads where the sign-in ended (unless a document is open there). Closing the window
// before that cancels the sign-in (its procedure, AccountWindowProcedures.hpp).
//
// An account tab has at most one sign-in window (`signInWindow`). Handlers hold the tab id and
// the window's handle, never the tab.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/Types.hpp"
#include "platform/ui/WebView.hpp"

#include <string>

class DocumentWindows;
struct DocumentTab;

/// Opens the sign-in window of `tab` at `address` (the cancelled navigation's), or raises the
/// open one (the new address is then dropped). A window that cannot be made leaves the tab as it
/// was (logged ERR).
void openSignInWindow(DocumentWindows& windows, DocumentTab& tab, const std::u16string& address);

/// Installs the sign-in view's guards and handlers for the sign-in window `window` of the account
/// tab `tabId`; false (logged ERR) when the view cannot refuse logins or downloads, and the
/// window must not show it.
[[nodiscard]] bool setUpSignInView(DocumentWindows& windows, ui::WindowHandle window, int tabId,
                                   ui::ViewId view);
