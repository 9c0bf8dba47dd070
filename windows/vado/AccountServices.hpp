// What the hidden owner window needs of the account windows: the login request that an account
// page's HTTP authentication becomes, and the dialog that answers it.
//
// Least forms until the account windows are built: each call logs that it is not available yet
// and returns its documented default, never failing the caller.
//
// Threads: the UI thread.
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
