// The login dialog of account windows: how a page's HTTP basic-authentication request, queued by
// the hidden owner window, is answered (`showLoginDialog` and `showLoginCover`,
// AccountServices.hpp).
//
// A login for the account's own site gets the system's credential prompt, whose answer is
// filled into the browser's request; a login from another address goes to the browser's own
// prompt only when the user agrees, and the user's answer holds for the window (No) or for that
// host in every window for the rest of the run (Yes, `ShellValues::letThroughLoginHosts`). A
// refused or failed login on a window whose page never appeared closes the window. Every
// failure ends with the request cancelled, so the browser never waits.
//
// Secrets: the password and the prompt's packed answer are zeroed before their memory goes;
// log lines name results and error codes only, never an address, a name or a password.
//
// Threads: the UI thread. The prompt and the message box are modal and pump the queue, so the
// tab is looked up again after each.
#pragma once

#include "platform/ui/DialogTypes.hpp"

#include <memory>
#include <string>

class DocumentWindows;
struct DocumentTab;
struct LoginRequest;

/// A login of `request` from another address than `tab`'s site: refused without a box when its
/// address has no host or the user refused one in this window before; let through to the
/// browser's own prompt when the user let its host through before; else the user is asked
/// (Yes lets the host through from now on, No refuses this and every later one of the window).
/// The box pumps the queue: when the window closed meanwhile, the login is cancelled.
void askBeforeOtherLogin(DocumentWindows& windows, DocumentTab& tab, const LoginRequest& request);

/// Refuses the login of `request` (cancelled). When `tab`'s page has not appeared yet the tab
/// refuses its later logins too and its window closes: at once when a page opened it, else
/// after telling why (`text`, then a line feed and the site, in the "Account not opened" box).
void refuseLogin(DocumentWindows& windows, DocumentTab& tab, const LoginRequest& request,
                 const std::u16string& text);

/// Lets a credential prompt's packed answer go, zeroed over its whole allocation first. Null:
/// nothing.
void releaseLoginAnswer(std::unique_ptr<ui::CredentialAnswer> answer);
