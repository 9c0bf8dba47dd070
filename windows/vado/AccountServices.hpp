// What the shell needs of the account windows and the desktop services: the Options window, an
// account tab's view, its request filters, its login cover and its sign-in provider, the
// editor frame of an account page, the login request that an account page's HTTP
// authentication becomes and the dialog that answers it, and the AI model list of the Options
// page (the crash reports are CrashReport.hpp's).
//
// Built: the sign-in provider lookup's worker, the AI model list, the login dialog with its
// cover (LoginDialog.hpp), the Options window (SettingsWindow.hpp), an account tab's view with
// its request filters (AccountWindows.cpp, with the sign-in window) and the editor frame (its
// handlers are defined in EditorFrameWiring.cpp). The rest are least forms
// until the account windows and the services are built: each call logs that it is not available
// yet and returns its documented default, never failing the caller. What a page or the shell
// waits for is still answered: a page's call gets its reply, a callable waiting for a view is
// called, and an account tab still loads its first page.
//
// Threads: the UI thread, unless a function says otherwise.
#pragma once

#include "platform/ui/WebView.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class DocumentWindows;
struct DocumentTab;
/// The first page of an account tab (DocumentWindowMessages.hpp).
struct AccountNavigation;

/// The user data of a sign-in window (class "VADOSignInWindow"), made with the window by the
/// account code; its procedure closes the view and lets the record go with the window.
struct SignInWindow
{
    /// The account tab the sign-in is for.
    int tabId = 0;
    /// The sign-in page's view.
    ui::ViewId view = ui::ViewId::None;
    /// The sign-in completed: closing the window then cancels nothing.
    bool completed = false;
};

/// The user data of an Options window (class "VADOSettingsWindow"), made with the window by
/// `openSettingsWindow`; its procedure closes the view and lets the record go with the window.
struct SettingsWindowState
{
    /// The tab whose Options window it is (its `settingsWindow`).
    int ownerTabId = 0;
    /// The Options page's view.
    ui::ViewId view = ui::ViewId::None;
    /// Serves the Options page through the operations of the page bridge that take a tab.
    std::unique_ptr<DocumentTab> tab;
};

/// Called once with an account tab whose view is ready, or with null when it got none (its
/// window failed or closed first).
using AccountTabReady = std::function<void(DocumentTab* tab)>;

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

/// Shows the modal login dialog for `request` and leaves its answer in `request.args`: cancelled,
/// the credentials filled in, or neither (the browser's own prompt, for a login from another
/// address that the user let through). A login of the account's site gets the credential
/// prompt, covering a view whose page has not appeared yet; a refused or failed one closes a
/// window whose page never appeared (LoginDialog.hpp). The queue completes the deferral after.
void showLoginDialog(DocumentWindows& windows, const LoginRequest& request);

/// Opens the Options window of `tab` (a window of the class "VADOSettingsWindow" showing the
/// settings page, kept in the tab's `settingsWindow`), or raises the open one; the page scrolls
/// to the section `scrollTarget` names (empty: none). Its view is made once the browser
/// environment exists; a window whose view or bridge does not come closes (SettingsWindow.hpp).
void openSettingsWindow(DocumentWindows& windows, DocumentTab& tab,
                        const std::u16string& scrollTarget);

/// Makes the browser view of the account tab `tabId` once the browser environment exists, then
/// calls `onReady` with the tab, or with null when the tab got no view or closed first: once,
/// on every path, later through the UI queue (at once only when start-up gave the shell no
/// browser environment). The view gets the account window's handlers
/// (AccountWindows.hpp) and loads nothing: `onReady` decides what it shows. A view that cannot
/// be made, or whose runtime is too old for the account window, closes the window with the
/// reason (silently for a window a page opened).
void createAccountView(DocumentWindows& windows, int tabId, AccountTabReady onReady);

/// Registers on the view of the account tab `tab` the request filters "*/zira.html*" (documents)
/// and "*/ziralocal/bundled/*" (every context), both for every request source (workers too),
/// and the handler that answers them for the tab (`handleAccountRequest`). A tab without a view,
/// or a filter the view refuses, is logged ERR and the requests go out unchanged.
void filterAccountRequests(DocumentWindows& windows, DocumentTab& tab);

/// Gives the editor frame `frame` of the account tab `tabId` the shell's own editor page for the
/// form kept for `formUrl`, adds the origin of the tab's `editorFormUrl` to its `editorOrigins`
/// and makes `frame` its `editorFrame`; a server in `refusingServers` gets the form posted to
/// its own editor instead (`postServerEditorForm`). Nothing when the tab has gone or another
/// form was kept meanwhile. Closes the tab's Options window and hides its notice bar.
void fillEditorFrame(DocumentWindows& windows, int tabId, ui::FrameId frame,
                     const std::string& formUrl);

/// Posts the form (`editorUrl`, `formBody`, UTF-8) into `frame` again, for the server's own
/// editor, marked with the address fragment "vado-server" so that the account's request filter
/// lets it through. Runs only where the frame's page is on the editor's origin: a frame found
/// elsewhere gets the warning box "Document not opened".
void postServerEditorForm(DocumentWindows& windows, int tabId, ui::FrameId frame,
                          const std::string& editorUrl, const std::string& formBody);

/// After a navigation of the frame `frame` of the account tab `tabId` to `*frameNavigationUrl`
/// completed (failed or not): when it went to the tab's kept form, as the frame's first page
/// (`firstNavigation`) or posted by the integrator, asks the frame for its location.origin; an
/// answer on the form's origin, while the frame is still there, goes on to `fillEditorFrame`,
/// another one shows the warning box "Document not opened". The caller then keeps
/// `firstNavigation` (`EditorFrame::staysOnFirstNavigation`).
void putVadoPageIn(DocumentWindows& windows, int tabId, ui::FrameId frame,
                   std::shared_ptr<std::string> frameNavigationUrl, bool firstNavigation);

/// The frame `frame` of the account tab `tabId` starts a navigation or goes: when it is the
/// tab's `editorFrame`, the tab forgets it and its window's title is set again.
void forgetEditorFrame(DocumentWindows& windows, int tabId, ui::FrameId frame);

/// A web message of the frame `frame` of the account tab `tabId`: reaches the page bridge only
/// from the tab's editor frame on one of its server origins, and only when the editor frame's
/// lists allow it (`EditorFrame::isAllowedFromEditorPage`), and then records that origin as the
/// tab's `editorFrameOrigin`. A refused call gets the empty reply; anything else refused is
/// dropped with one log line.
void handleEditorFrameMessage(DocumentWindows& windows, int tabId, ui::FrameId frame,
                              const ui::WebMessage& message);

/// The completion that opening an account window hands to the window for the account page
/// `address`: with the new tab, sets up its request filters (`filterAccountRequests`) and starts
/// a detached thread looking up the sign-in provider of the tab's `webAddress`
/// (`askForSignInProvider`), which then has the tab load `address`; with null, does nothing.
/// A thread that cannot be started raises std::system_error.
[[nodiscard]] AccountTabReady openAccountWindowCompletion(DocumentWindows& windows,
                                                          std::u16string address);

/// Covers the view of the account tab `tab` with its login cover, `text` over a progress bar
/// (hidden until credentials are on their way), kept in the tab's `loginCover` and placed by
/// the window's layout; the view is hidden meanwhile. A cover that cannot be made is logged and
/// the view stays.
void showLoginCover(DocumentWindows& windows, DocumentTab& tab, const std::u16string& text);

/// The body of the worker thread "signinprovider": looks up the sign-in provider of `site` (an
/// origin, UTF-8) and then posts `firstPage`, its `providerOrigin` the provider's origin
/// (`originOf`) or empty, as WM_APP+14 to the hidden owner window, which loads the tab's first
/// page; a failed post (the program is closing) is logged and the record dropped. It asks the
/// site's WebFinger address, then its OpenID configuration (`Uri::signInProviderLookups`), each
/// with `winHttpGetWithinSite` (redirects only within the site, at most 64 KiB) and stops at
/// the first https provider named; every failure only moves on, and both share one deadline of
/// 20 s from the start. Names its thread; blocks, so never on the UI thread.
void askForSignInProvider(ui::Platform& platform, AccountNavigation firstPage,
                          const std::string& site);

/// Replaces how long a sign-in provider lookup may take in all (20 s); returns the value it
/// replaces. For tests; any thread.
std::chrono::milliseconds signInLookupDeadlineForTest(std::chrono::milliseconds deadline);

/// A page's call that a worker answers: the tab's window, the tab and the call's id.
struct CallAddress
{
    ui::WindowHandle window = 0;
    int tabId = 0;
    int callId = 0;
};

/// The body of the worker thread "aimodels", started for a page's "FETCHAIMODELS": asks the
/// models endpoint ("/v1/models" after the base, one trailing "/" of the base dropped) of the
/// provider that `payload` (a JSON object of "provider", "apiKey" and "baseUrl"; a missing or
/// non-text member counts as empty) names, with "Bearer " + the key, and answers the call once
/// with a text: the provider's reply body whatever its status, or one of the JSON errors
/// {"error":"Invalid payload"}, {"error":"Missing provider or apiKey"},
/// {"error":"Missing baseUrl for custom provider"}, {"error":"Unknown provider"} (nothing is
/// asked for these) and {"error":"Failed to reach the AI provider"}. The provider "custom" takes
/// the payload's "baseUrl"; the others (case-sensitive) take `aiProviderOrigins`' base and
/// ignore it. The key is never logged. Names its thread; blocks, so never on the UI thread.
void fetchAIModels(ui::Platform& platform, const std::string& payload, const CallAddress& call);

/// The base address of each AI provider that the model list knows, by key: "openai", "groq",
/// "together" and "mistral", each the provider's public https API origin ("groq" with the path
/// "/openai"). Any thread.
[[nodiscard]] std::map<std::string, std::string> aiProviderOrigins();

/// Replaces the table of `aiProviderOrigins`; nullopt brings back the providers' own. For tests;
/// any thread.
void setAIProviderOriginsForTest(std::optional<std::map<std::string, std::string>> origins);
