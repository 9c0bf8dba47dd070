// The account tab's view and its navigation policy; see AccountWindows.hpp.

#include "windows/vado/AccountWindows.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/AccountPolicy.hpp"
#include "windows/vado/AccountRequests.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/EditorFrame.hpp"
#include "windows/vado/SecondaryViews.hpp"
#include "windows/vado/ServerEditor.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/SignInWindow.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WebViewEnvironment.hpp"
#include "windows/vado/WinHttpClient.hpp"
#include "windows/vado/WindowHelpers.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <memory>
#include <utility>

namespace
{

/// `onReady` with null: the tab got no view.
void notReady(const AccountTabReady& onReady)
{
    // An empty callback is allowed: calling an empty std::function would throw
    // std::bad_function_call.
    if (onReady)
        onReady(nullptr);
}

// Carries out the policy's answer for one navigation of the tab's view. The policy sees only text
// and flags; the changes to the tab, the posted messages and the opened windows all happen here.
void keepOnIntegratorSite(DocumentWindows& windows, int tabId, ui::NavigationStart& start)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
        return;
    // Set before the policy decides, so a navigation cancelled below sets it too.
    // finishAccountNavigation clears it, except while a login is still pending.
    tab->navigating = true;
    const std::string address = Util::utf16ToUtf8(start.uri);
    const AccountPolicy::NavigationAction action = AccountPolicy::keepOnIntegratorSite(
        {address, start.isUserInitiated, start.isRedirected, tab->webAddress, tab->providerOrigin,
         tab->pageLoaded, tab->newAccountWindow, tab->openedBlank});

    ui::Platform& platform = windows.platform();
    const ui::WindowHandle window = tab->window.load();
    using Action = AccountPolicy::NavigationAction;
    // Cancelling comes before the switch, so each action that sends the address elsewhere, or
    // nowhere, leaves the view on the page it has. The two exceptions leave `cancel` as it came.
    if (action != Action::Proceed && action != Action::FollowRedirect)
        start.cancel = true;
    switch (action)
    {
    case Action::Proceed:
        break;
    case Action::FollowRedirect:
        LOG_INF("The account address redirects within its site");
        // From here on the redirect's origin is the account's site: later navigations, new windows
        // and logins are compared with it, and notices name it.
        tab->webAddress = originOfUrl(address);
        break;
    case Action::OpenSignInWindow:
        LOG_INF("A sign-in on another site opens in a sign-in window");
        // By the time of a redirect the first request has already gone out, so the view's load is
        // stopped as well as this step being cancelled.
        if (start.isRedirected)
            if (const std::shared_ptr<ui::WebView> web = platform.webView())
                web->stop(tab->webView);
        openSignInWindow(windows, *tab, start.uri);
        break;
    case Action::CloseAndOpenInBrowser:
        LOG_INF("A new window's first address is on another site, so the browser opens it");
        // The close is posted, not carried out here, so the window and its view outlast this
        // handler and the browser call below still has a window to name.
        platform.post(window, ui::WM_CLOSE);
        openInSystemBrowser(platform, window, start.uri, false);
        break;
    case Action::OpenInBrowser:
        LOG_INF("Opening a link from an account window in the system browser");
        // The last argument is the one openNewWindow fills from `decision.tellUser`: true here,
        // where the window stays open, and false above, where it is closing.
        openInSystemBrowser(platform, window, start.uri, true);
        break;
    case Action::Cancel:
        LOG_WRN("The account window was kept from leaving the integrator's site");
        break;
    case Action::RefuseAccount:
    {
        LOG_WRN("The account window refused: the account address redirects to another site");
        // `webAddress` still holds the address the account was opened with, as this case does not
        // follow the redirect: %1 is the old site and %2 the origin it pointed to. The payload
        // owns the text, so it outlasts this handler.
        std::u16string text = fillPlaceholders(
            translate("QObject", "%1 redirected to %2, so the account was not opened."),
            {Util::utf8ToUtf16(tab->webAddress), Util::utf8ToUtf16(originOfUrl(address))});
        platform.post(window, WM_ACCOUNT_NOT_OPENED, 0, 0, ui::Payload::of(std::move(text)));
        break;
    }
    }
}

// Sorts the end of a navigation in a fixed order: still waiting for a login, failed after an
// answered login and loaded again, or settled. Only a settled navigation may take down the login
// cover and mark the page as loaded.
void finishAccountNavigation(DocumentWindows& windows, int tabId,
                             const ui::NavigationResult& result)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed before its page loaded");
        return;
    }
    if (!result.isSuccess)
        LOG_DBG("The account window's page did not load, WebErrorStatus " << result.webErrorStatus);
    // The user has not answered yet, so this is no real end. Returning here keeps `navigating` set
    // and leaves `loginAnswered` for the completion that follows the answer. With a count of 0
    // nobody is being asked, and the failure is handled below like any other.
    if (result.webErrorStatus == ui::WebErrorAuthenticationRequired && tab->pendingLoginCount > 0)
    {
        LOG_DBG("The account window waits for the user to log in");
        return;
    }
    tab->navigating = false;
    // Read and cleared in one step, which limits the reload below to one for each answered login:
    // if the reloaded page fails too with no new answer, the flag is false and the navigation
    // settles as failed.
    const bool loginAnswered = std::exchange(tab->loginAnswered, false);
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    // The answered credentials were refused before any page came: once more, with the
    // browser's own prompt behind it.
    if (!result.isSuccess && result.webErrorStatus != ui::WebErrorCancelled && loginAnswered &&
        result.httpStatusCode == 0)
    {
        LOG_WRN("The account window's page failed after a login with WebErrorStatus "
                << result.webErrorStatus << ", loading it again");
        // Once the reload has started, the login cover stays up and the reload's own completion
        // comes back through this function. If it cannot start, the failed navigation is settled
        // below, so the cover does not stay for a load that will not come.
        if (web && web->reload(tab->webView))
            return;
        LOG_WRN("The account window's page was not loaded again");
    }
    // While the window is closing after a refused login the cover stays, so the bare view does not
    // show up behind it.
    if (!tab->closingAfterRefusedLogin)
        hideLoginCover(windows, *tab);
    const std::u16string source =
        web ? web->source(tab->webView).value_or(std::u16string()) : std::u16string();
    // A successful load of an empty or about: address does not count as the account's page. The
    // flag is not reset here when a later load fails; the navigation policy and handOverDownload
    // both read it.
    if (result.isSuccess && !Uri::isEmptyOrAbout(Util::utf16ToUtf8(source)))
        tab->pageLoaded = true;
}

void refuseClipboardRead(ui::PermissionRequest& request)
{
    // Other kinds of permission keep the state they came with, so the browser's usual handling
    // applies to them.
    if (request.kind != ui::PermissionKind::ClipboardRead)
        return;
    LOG_WRN("account window: refused: a page asked to read the clipboard");
    request.state = ui::PermissionState::Deny;
}

/// The new account window made for a page's request: it gets the page, or the page is told no.
void newAccountWindowReady(DocumentWindows& windows, DocumentTab* tab,
                           const std::shared_ptr<ui::NewWindowRequest>& request,
                           const std::shared_ptr<ui::Deferral>& deferral, bool blank,
                           const std::string& providerOrigin)
{
    // The deferral is completed on every path of this function, failures included: until then the
    // page that asked is kept waiting. As `handled` is already set, completing it without a window
    // means that the page gets none.
    if (!tab)
    {
        LOG_WRN("The new account window did not open");
        deferral->complete();
        return;
    }
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    // A result other than 0 is a failure. The account window exists by now but would stay without
    // a page, so it is closed.
    if (!web || web->setNewWindow(*request, tab->webView) != 0)
    {
        LOG_WRN("The new account window was not given to the page that opened it");
        windows.platform().post(tab->window.load(), ui::WM_CLOSE);
        deferral->complete();
        return;
    }
    // These fields and the request filter must be in place before the deferral completes, because
    // completing it lets the new page start loading, and keepOnIntegratorSite reads both fields at
    // its first navigation.
    tab->openedBlank = blank;
    tab->providerOrigin = providerOrigin;
    filterAccountRequests(windows, *tab);
    deferral->complete();
}

void openNewWindow(DocumentWindows& windows, int tabId,
                   const std::shared_ptr<ui::NewWindowRequest>& request)
{
    // The browser never opens a window of its own for an account page.
    request->handled = true;
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed before its new window opened");
        return;
    }
    // A missing frame source stays apart from an empty one: the policy gets no value at all, and
    // the editor check further down then yields false.
    std::optional<std::string> frameSource;
    if (request->originalSourceFrameSource)
        frameSource = Util::utf16ToUtf8(*request->originalSourceFrameSource);
    const AccountPolicy::NewWindowDecision decision = AccountPolicy::openNewWindow(
        {Util::utf16ToUtf8(request->uri), request->isUserInitiated, frameSource, tab->webAddress});

    ui::Platform& platform = windows.platform();
    const ui::WindowHandle window = tab->window.load();
    using Action = AccountPolicy::NewWindowAction;
    switch (decision.action)
    {
    case Action::OpenInBrowser:
        LOG_INF("Opening a new window of an account window in the system browser");
        openInSystemBrowser(platform, window, request->uri, decision.tellUser);
        break;
    case Action::OpenAccountWindow:
    {
        LOG_INF("Opening a new account window, as a browser opens a tab");
        // The new window is made after this handler may have returned, so the deferral is taken
        // now to keep the request open. The callback shares ownership of the request and the
        // deferral.
        const std::shared_ptr<ui::Deferral> deferral = request->getDeferral();
        // The callback copies `blank` and the provider's origin and does not keep `tab`, since the
        // opening window may have closed by the time the new one is ready.
        windows.makeAccountWindow(
            tab->webAddress, true,
            [&windows, request, deferral, blank = decision.blank,
             provider = tab->providerOrigin](DocumentTab* newTab)
            { newAccountWindowReady(windows, newTab, request, deferral, blank, provider); });
        break;
    }
    case Action::OpenInBrowserNoClick:
        LOG_INF("Opening a new window that no click asked for in the system browser");
        openInSystemBrowser(platform, window, request->uri, false);
        break;
    case Action::RefuseBlankNoClick:
        LOG_WRN("An empty window was refused: no click asked for it");
        break;
    case Action::OpenInBrowserFromOtherFrame:
        LOG_INF("A frame from another site asked for a new window, so the browser opens it");
        openInSystemBrowser(platform, window, request->uri, decision.tellUser);
        break;
    case Action::RefuseBlankFromOtherFrame:
    {
        LOG_WRN("An empty window was refused: the frame that asked is not on the account's site");
        // Without `tellUser` the refusal leaves only the log line. The page gets no window either
        // way, as `handled` was set at the top.
        if (!decision.tellUser)
            break;
        // A frame counts as the editor when its origin is among those noted for this tab; this
        // only chooses the wording. Both texts have one placeholder, filled with the account's
        // site.
        const bool fromEditor =
            frameSource && tab->editorOrigins.contains(originOfUrl(*frameSource));
        const std::u16string text =
            fromEditor
                ? translate("QObject", "The editor asked to open a window, which a "
                                       "document from %1 cannot open yet.")
                : translate("QObject",
                            "Content from another site, shown on %1, asked to open a window.");
        postWarningBox(platform, window, translate("QObject", "Window not opened"),
                       fillPlaceholders(text, {Util::utf8ToUtf16(tab->webAddress)}));
        break;
    }
    }
}

// Hands a login to the queue of the hidden owner window, and the answer comes later through the
// request's deferral. Where nothing can be queued the login is cancelled, so the page is not left
// waiting.
void askForLogin(DocumentWindows& windows, int tabId,
                 const std::shared_ptr<ui::BasicAuthenticationRequest>& args)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed before its login was posted");
        args->cancel = true;
        return;
    }
    const std::string url = Util::utf16ToUtf8(args->uri);
    const bool onSite = originOfUrl(url) == tab->webAddress;
    // The proxy is looked at only for a login that is not the site's own. Returning with neither a
    // cancel nor a deferral leaves the event untouched, which brings up WebView2's prompt.
    if (!onSite && isUserProxy(args->uri.c_str()))
    {
        LOG_INF("A login of the user's proxy goes to WebView2's prompt");
        return;
    }
    LoginRequest request{tabId, url, !onSite, args, args->getDeferral()};
    // A second hold on the deferral, because `request` is moved into the payload below and can no
    // longer be read if the post fails.
    const std::shared_ptr<ui::Deferral> deferral = request.deferral;
    if (!windows.platform().post(ShellValues::get().hiddenOwnerWindow, WM_QUEUE_LOGIN, 0, 0,
                                 ui::Payload::of(std::move(request))))
    {
        LOG_ERR("The login of an account window was not posted");
        // Cancel is set before completing: the browser reads the outcome when the deferral
        // completes.
        args->cancel = true;
        deferral->complete();
        return;
    }
    // Counted only once the login is really queued; a count without a queued login would make
    // finishAccountNavigation wait for an answer that nobody gives. The posted message is handled
    // after this handler returns, so the count is up by then.
    ++tab->pendingLoginCount;
}

void handOverDownload(DocumentWindows& windows, int tabId, const ui::DownloadStart& start)
{
    const DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed before its download started");
        return;
    }
    // Only a window that exists for this download closes with it; every other download keeps
    // the browser's own handling.
    if (!tab->newAccountWindow || tab->pageLoaded || tab->openedBlank)
        return;
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (start.download == ui::DownloadId::None || !web)
    {
        LOG_ERR("A new window's download has no operation");
        return;
    }
    web->onDownloadStateChanged(start.download,
                                [&windows, tabId](ui::DownloadState state)
                                {
                                    // Any state but InProgress is an end: a finished and an
                                    // interrupted download both close the window, which was opened
                                    // for nothing else.
                                    if (state == ui::DownloadState::InProgress)
                                        return;
                                    if (state == ui::DownloadState::Interrupted)
                                        LOG_WRN("A new window's download was interrupted");
                                    // Looked up again, as the user may have closed the window
                                    // during the download.
                                    if (const DocumentTab* owner = windows.findTab(tabId))
                                        windows.platform().post(owner->window.load(), ui::WM_CLOSE);
                                });
    LOG_INF("A new window's first load is a download, so WebView2 saves it");
}

/// Installs the account view's handlers, in the order the page's events rely on.
void watchAccountView(DocumentWindows& windows, ui::WebView& web, int tabId, ui::ViewId view)
{
    web.onNavigationStarting(view, [&windows, tabId](ui::NavigationStart& start)
                             { keepOnIntegratorSite(windows, tabId, start); });
    web.onNavigationCompleted(view, [&windows, tabId](const ui::NavigationResult& result)
                              { finishAccountNavigation(windows, tabId, result); });
    web.onDocumentTitleChanged(
        view,
        [&windows, tabId]
        {
            if (const DocumentTab* tab = windows.findTab(tabId))
                windows.platform().setWindowText(
                    tab->window.load(),
                    updateWindowTitle(*tab, windows.platform().webView().get()));
        });
    web.onNewWindowRequested(view,
                             [&windows, tabId](const std::shared_ptr<ui::NewWindowRequest>& request)
                             { openNewWindow(windows, tabId, request); });
    web.onWindowCloseRequested(view, [&windows, tabId] { accountCloseRequested(windows, tabId); });
    web.onAcceleratorKeyPressed(view, [&windows, tabId](ui::AcceleratorKey& key)
                                { accountAcceleratorKey(windows, tabId, key); });
    // Passed directly, without a tab id: the answer is the same for every account tab.
    web.onPermissionRequested(view, refuseClipboardRead);
    web.onBasicAuthenticationRequested(
        view, [&windows, tabId](const std::shared_ptr<ui::BasicAuthenticationRequest>& args)
        { askForLogin(windows, tabId, args); });
    web.onDownloadStarting(view, [&windows, tabId](ui::DownloadStart& start)
                           { handOverDownload(windows, tabId, start); });
    web.onFrameCreated(view, [&windows, tabId](ui::FrameId frame)
                       { watchAccountFrame(windows, tabId, frame); });
}

// Finishes the tab once its view exists, or once making it has failed. Each early return reports
// null through `onReady`; otherwise the script's callback reports the tab.
void accountViewCompleted(DocumentWindows& windows, int tabId, const AccountTabReady& onReady,
                          int error, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    DocumentTab* tab = windows.findTab(tabId);
    // The window can close while the view is being made. A view that arrives afterwards has no tab
    // to own it, so it is closed here.
    if (!web || !tab || !platform.isWindow(tab->window.load()))
    {
        LOG_DBG("The account window closed before WebView2 made its web view");
        if (web && view != ui::ViewId::None)
            web->closeView(view);
        notReady(onReady);
        return;
    }
    if (view == ui::ViewId::None)
    {
        LOG_WRN("The account window closes, as WebView2 made no web view: "
                << Util::symbolicErrno(error));
        closeAccountWindowWithNotice(
            windows, *tab,
            translate("QObject",
                      "The web view for %1 could not be started, so the account was not opened."));
        notReady(onReady);
        return;
    }
    // A tab may already have a view, which the new one replaces. The second test keeps a view
    // reported twice from being closed and then used.
    if (tab->webView != ui::ViewId::None && tab->webView != view)
        web->closeView(tab->webView);
    tab->webView = view;
    // Zoom and bounds are set before the view is shown, so it does not first appear at the wrong
    // size.
    applyUIZoom(windows, view);
    if (const WindowState* state = windows.findWindow(tab->window.load()))
        web->setBounds(view, contentRect(platform, *state));
    web->setVisible(view, true);

    // Checked before any handler is installed: watchAccountView needs the login and download
    // events, and filterAccountRequests needs filters by source kind. Lacking either one, the
    // account is not opened.
    if (!web->offers(view, ui::ViewFeature::SourceKindFilters) ||
        !web->offers(view, ui::ViewFeature::LoginAndDownloadEvents))
    {
        LOG_ERR("The account window closes: its WebView2 runtime is too old to filter requests "
                "by their source");
        closeAccountWindowWithNotice(
            windows, *tab,
            translate(
                "QObject",
                "The WebView2 runtime is too old to open %1, so the account was not opened."));
        notReady(onReady);
        return;
    }
    watchAccountView(windows, *web, tabId, view);
    // The script is added before the tab is reported ready, because it runs only in documents
    // created after it is in. An error in adding it is logged, yet the tab is still reported, so
    // the account opens without the script.
    const bool added = web->addScriptToExecuteOnDocumentCreated(
        view, EditorFrameScripts::emptyZiraPageScript,
        [&windows, tabId, onReady](int scriptError, const std::u16string&)
        {
            if (scriptError != 0)
                LOG_ERR("The script that empties zirawsd's page is not in");
            // Looked up again, since adding the script takes time. If the tab has gone, `onReady`
            // gets null here, as on the failure paths.
            DocumentTab* ready = windows.findTab(tabId);
            if (!ready)
                LOG_DBG("The account window closed before it loaded");
            if (onReady)
                onReady(ready);
        });
    if (!added)
        notReady(onReady);
}

void accountEnvironmentArrived(DocumentWindows& windows, int tabId, AccountTabReady onReady,
                               ui::EnvironmentId environment)
{
    const DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The account window closed before its web view was made");
        notReady(onReady);
        return;
    }
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    // Kept apart from the completion: a creation that fails at once never runs it.
    auto shared = std::make_shared<AccountTabReady>(std::move(onReady));
    // A missing web view is given an error code too, so that it takes the same path as a creation
    // that fails at once.
    const int error =
        web ? web->createView(environment, tab->window.load(),
                              [&windows, tabId, shared](int viewError, ui::ViewId view)
                              { accountViewCompleted(windows, tabId, *shared, viewError, view); })
            : ENOENT;
    // The shared completion reports the failure. With a web view it shows the notice and closes
    // the window; without one (ENOENT) its first test already ends it, so `onReady` gets null and
    // no notice is shown.
    if (error != 0)
        accountViewCompleted(windows, tabId, *shared, error, ui::ViewId::None);
}

} // namespace

// Starts a chain of asynchronous steps: the environment, the view, then the script, after which
// `onReady` runs. The function may return before any of them is done, so the caller must not use
// the tab's view until then.
void createAccountView(DocumentWindows& windows, int tabId, AccountTabReady onReady)
{
    WebViewEnvironment* environment = documentViewEnvironment();
    if (!environment)
    {
        LOG_ERR("No browser environment: account tab " << tabId << " gets no view");
        notReady(onReady);
        return;
    }
    // The callback is moved along rather than copied, which is why the lambda is mutable; it can
    // be passed on only once.
    environment->withWebView2Environment(
        [&windows, tabId, onReady = std::move(onReady)](ui::EnvironmentId made) mutable
        { accountEnvironmentArrived(windows, tabId, std::move(onReady), made); });
}

// Must run after the tab has its view, and before the page loads if its first requests are to be
// caught.
void filterAccountRequests(DocumentWindows& windows, DocumentTab& tab)
{
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!web || !web->isView(tab.webView))
    {
        LOG_ERR("The requests of account tab " << tab.id << " are not filtered: it has no view");
        return;
    }
    // In the patterns a star stands for any run of characters: an address ending in
    // zira.html?lang=de matches the first, but only when loaded as a document, while the second
    // takes any kind of resource below its folder.
    const ui::ViewId view = tab.webView;
    // Every source kind: the editor page's workers fetch the shell's files too.
    if (web->addResourceFilter(
            view, {u"*/zira.html*", ui::ResourceContext::Document, ui::RequestSourceAll}) != 0 ||
        web->addResourceFilter(
            view, {u"*/ziralocal/bundled/*", ui::ResourceContext::All, ui::RequestSourceAll}) != 0)
    {
        // If either filter fails the handler is not installed, so the shell answers none of these
        // requests, not even those the first filter would match.
        LOG_ERR("AddWebResourceRequestedFilterWithRequestSourceKinds() failed");
        return;
    }
    // The handler captures the environment and tab ids by value rather than `tab`, which may be
    // gone when a request arrives.
    const ui::EnvironmentId environment = web->environmentOf(view);
    const int tabId = tab.id;
    web->onWebResourceRequested(view,
                                [&windows, environment, tabId](ui::WebResourceRequest& request)
                                { handleAccountRequest(windows, environment, tabId, request); });
}

void closeAccountWindowWithNotice(DocumentWindows& windows, DocumentTab& tab,
                                  const std::u16string& text)
{
    ui::Platform& platform = windows.platform();
    const ui::WindowHandle window = tab.window.load();
    // A window that a page opened closes without a box: the page's user never asked for it.
    if (tab.newAccountWindow)
    {
        platform.post(window, ui::WM_CLOSE);
        return;
    }
    std::u16string notice = fillPlaceholders(text, {Util::utf8ToUtf16(tab.webAddress)});
    // The payload owns the filled text, so it does not depend on the tab. A post that fails means
    // that there is no window left to close.
    if (!platform.post(window, WM_ACCOUNT_NOT_OPENED, 0, 0, ui::Payload::of(std::move(notice))))
        LOG_WRN("The account window was not told why it closes: it has gone");
}

void hideLoginCover(DocumentWindows& windows, DocumentTab& tab)
{
    if (tab.loginCover == 0)
        return;
    ui::Platform& platform = windows.platform();
    // The field is set to 0 before the window is destroyed, so a call that arrives during the
    // destruction finds no cover and returns. The font is released after the window that draws
    // with it.
    platform.destroyWindow(std::exchange(tab.loginCover, 0));
    tab.loginCoverFont.reset();
    tab.loginCoverDpi = 0;
    // A cover can exist before the tab has a view; there is then nothing to show again.
    if (const std::shared_ptr<ui::WebView> web = platform.webView();
        web && tab.webView != ui::ViewId::None)
        web->setVisible(tab.webView, true);
}

void watchAccountFrame(DocumentWindows& windows, int tabId, ui::FrameId frame)
{
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!web || !web->frameHasEvents(frame))
    {
        LOG_ERR("A frame of an account window has no navigation events");
        return;
    }
    // The frame's latest address, shared by its handlers; the first navigation is told apart.
    auto frameNavigationUrl = std::make_shared<std::string>();
    // Held by shared pointers, because the handlers run long after this function has returned and
    // must all see the same values.
    auto firstNavigation = std::make_shared<bool>(true);
    web->onFrameNavigationStarting(
        frame,
        [&windows, tabId, frame, frameNavigationUrl](ui::NavigationStart& start)
        {
            *frameNavigationUrl = Util::utf16ToUtf8(start.uri);
            forgetEditorFrame(windows, tabId, frame);
        });
    web->onFrameNavigationCompleted(
        frame,
        [&windows, tabId, frame, frameNavigationUrl, firstNavigation](const ui::NavigationResult&)
        {
            // The flag is passed before it may be cleared. If the first load ends on an address
            // that stays on the first navigation, the flag remains true and the second load is
            // passed true as well; if that one ends on another address, the third gets false.
            putVadoPageIn(windows, tabId, frame, frameNavigationUrl, *firstNavigation);
            if (!EditorFrame::staysOnFirstNavigation(*frameNavigationUrl))
                *firstNavigation = false;
        });
    // The frame is forgotten both here and at the start of each navigation, so what was noted for
    // an earlier page of the frame does not carry over to the next.
    web->onFrameDestroyed(frame,
                          [&windows, tabId, frame] { forgetEditorFrame(windows, tabId, frame); });
    web->onFrameWebMessageReceived(frame, [&windows, tabId, frame](const ui::WebMessage& message)
                                   { handleEditorFrameMessage(windows, tabId, frame, message); });
}

std::string lookupSiteOf(const std::string& webAddress)
{
    try
    {
        // For example, an https address with port 443 comes back without the port, while one with
        // port 9443 keeps it.
        return Poco::URI(webAddress).toString();
    }
    catch (const Poco::Exception&)
    {
        // A parse failure does not leave this function as an exception; callers must take the
        // empty text to mean that there is no site to ask.
        return std::string();
    }
}
