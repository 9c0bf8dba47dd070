// The sign-in window; see SignInWindow.hpp.

#include "windows/vado/SignInWindow.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/AccountPolicy.hpp"
#include "windows/vado/AccountRequests.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/AccountWindowProcedures.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WebViewEnvironment.hpp"
#include "windows/vado/WindowHelpers.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <memory>
#include <optional>

namespace
{

// Runs an account tab's sign-in in a window with its own web view and takes the result back to the
// account window. Opening is asynchronous: the window is made and noted in the tab first, then the
// environment and the view arrive through callbacks that end in one completion step. That step
// installs the handlers before it loads the first address. From then on the handlers drive
// everything: each navigation is checked, each address change renames the window, and each
// finished page is tested for the end of the sign-in. Callbacks carry the tab id and window handle
// and look both up again, since either may be gone by then.
constexpr char16_t SignInWindowClass[] = u"VADOSignInWindow";

// Runs for each navigation that starts in the view. The account's address is read from the tab
// every time; when the tab is gone the policy gets no address, so there is no account origin to
// compare with. Setting `cancel` stops the load, and the page shown before stays.
void keepSignInOnHttps(DocumentWindows& windows, int tabId, ui::NavigationStart& start)
{
    std::optional<std::string> webAddress;
    if (const DocumentTab* tab = windows.findTab(tabId))
        webAddress = tab->webAddress;
    if (AccountPolicy::keepSignInOnHttps(Util::utf16ToUtf8(start.uri), webAddress))
        return;
    LOG_WRN("The sign-in window refused a page: it is neither https nor on the account's origin");
    start.cancel = true;
}

// Puts the host of the page now shown into the window's title, so the user can see who asks for
// the password.
void showSignInHost(DocumentWindows& windows, ui::WindowHandle window, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    std::string host;
    try
    {
        // No web view or no source gives an empty address here, which leaves the host empty just
        // as a failed parse does; the title is then set with nothing in place of %1.
        host = Poco::URI(Util::utf16ToUtf8(web ? web->source(view).value_or(u"") : u"")).getHost();
    }
    catch (const Poco::Exception&)
    {
        LOG_DBG("The sign-in window's title has no host: the address does not parse");
    }
    platform.setWindowText(
        window, fillPlaceholders(translate("QObject", "Sign in - %1"), {Util::utf8ToUtf16(host)}));
}

// Runs after each page load, successful or not, and acts at most once per window: the pages of the
// identity provider fail the policy test and change nothing, and the first page that passes it
// ends the sign-in.
void finishSignIn(DocumentWindows& windows, ui::WindowHandle window, int tabId, ui::ViewId view,
                  const ui::NavigationResult& result)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<SignInWindow> record = platform.userDataAs<SignInWindow>(window);
    // WM_CLOSE is only posted below, so the view can finish another page before the window goes;
    // `completed` keeps that page from navigating the account window a second time.
    if (!record || record->completed)
    {
        LOG_DBG("The sign-in window loaded a page after the sign-in was done");
        return;
    }
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The sign-in window loaded a page after its account window closed");
        return;
    }
    const std::shared_ptr<ui::WebView> web = platform.webView();
    const std::u16string source = web ? web->source(view).value_or(u"") : u"";
    const std::string address = Util::utf16ToUtf8(source);
    if (!AccountPolicy::isSignInDone(result.isSuccess, address, tab->webAddress))
        return;

    // The marks are set before the close is posted, so the sign-in already counts as done when
    // WM_CLOSE is handled. Clearing `signInWindow` also lets `openSignInWindow` make a new window
    // instead of raising this one on its way out.
    record->completed = true;
    tab->signInDone = true;
    tab->signInWindow = 0;
    platform.post(window, ui::WM_CLOSE);
    // With a document open, navigating the account view would replace the page that holds it. This
    // return therefore comes before both the new `webAddress` and the navigation; the sign-in
    // itself stays marked as done.
    if (tab->editorFrame != ui::FrameId::None)
    {
        LOG_INF("The sign-in is done, and the page with the open document stays");
        return;
    }
    // The account's address becomes the origin of the page where the sign-in ended, set before the
    // navigation so that code looking at the tab during the load finds the new one. The view
    // itself loads the full address, not just the origin.
    tab->webAddress = originOfUrl(address);
    LOG_INF("The sign-in is done, so the account window loads its page");
    if (web)
        web->navigate(tab->webView, source);
}

// Marks the request as handled on both paths, so the browser opens no window of its own; only a
// request that came from a user's action goes on to the system browser.
void refuseNewWindow(ui::Platform& platform, ui::WindowHandle window,
                     const std::shared_ptr<ui::NewWindowRequest>& request)
{
    request->handled = true;
    if (!request->isUserInitiated)
    {
        LOG_WRN("The sign-in window refused a new window opened without a click");
        return;
    }
    LOG_INF("Opening a new window of the sign-in window in the system browser");
    openInSystemBrowser(platform, window, request->uri, false);
}

// Only the refusal touches the request. In the other two cases it is left as it came, and the
// browser shows its own prompt. The set of hosts is only read here.
void guardSignInLogin(ui::BasicAuthenticationRequest& request)
{
    switch (AccountPolicy::signInLogin(Util::utf16ToUtf8(request.uri),
                                       ShellValues::get().letThroughLoginHosts))
    {
    case AccountPolicy::SignInLoginAction::ProxyPrompt:
        LOG_INF("A login of the user's proxy goes to WebView2's prompt");
        break;
    case AccountPolicy::SignInLoginAction::LetThroughPrompt:
        LOG_INF("A login the user let through before goes to WebView2's prompt");
        break;
    case AccountPolicy::SignInLoginAction::Refuse:
        LOG_WRN("The sign-in window refused a login");
        request.cancel = true;
        break;
    }
}

// The single end of view creation, for success and failure alike: `openSignInWindow` also calls it
// directly, with no view, when creation cannot start.
void signInViewCompleted(DocumentWindows& windows, ui::WindowHandle window, int tabId,
                         const std::u16string& address, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    const DocumentTab* tab = windows.findTab(tabId);
    const std::shared_ptr<SignInWindow> record = platform.userDataAs<SignInWindow>(window);
    // Creation takes time, and meanwhile the user may have closed this window or even opened
    // another for the same tab, hence the comparison of handles. A view that arrives too late has
    // no record to hold it, so it is closed here.
    if (!web || !tab || tab->signInWindow != window || !record)
    {
        LOG_DBG("The sign-in window closed before its web view was made");
        if (web && view != ui::ViewId::None)
            web->closeView(view);
        return;
    }
    if (view == ui::ViewId::None)
    {
        LOG_ERR("The sign-in window got no web view, so it closes");
        platform.post(window, ui::WM_CLOSE);
        return;
    }
    // The record holds one view; a different one from before is closed first, as its id is lost
    // with the assignment below.
    if (record->view != ui::ViewId::None && record->view != view)
        web->closeView(record->view);
    record->view = view;
    showWindowView(windows, window, view);
    // The handlers must be in place before the first navigation, or the first page would load
    // unchecked. When they cannot all be installed, nothing is loaded and the window closes.
    if (setUpSignInView(windows, window, tabId, view))
        web->navigate(view, address);
    else
        platform.post(window, ui::WM_CLOSE);
}

} // namespace

void openSignInWindow(DocumentWindows& windows, DocumentTab& tab, const std::u16string& address)
{
    ui::Platform& platform = windows.platform();
    if (tab.signInWindow != 0)
    {
        LOG_INF("A sign-in window is open, raising it");
        platform.setForegroundWindow(tab.signInWindow);
        return;
    }
    const ui::WindowHandle accountWindow = tab.window.load();
    ui::WindowCreation creation;
    creation.className = SignInWindowClass;
    creation.style = ui::WS_OVERLAPPEDWINDOW;
    creation.owner = accountWindow;
    auto record = std::make_shared<SignInWindow>();
    record->tabId = tab.id;
    // The window carries the record as its user data; the handlers get it back with `userDataAs`,
    // and find null once it is gone.
    creation.userData = record;
    const ui::WindowHandle window = platform.createWindow(creation);
    if (window == 0)
    {
        LOG_ERR("The sign-in window was not created");
        return;
    }
    // Must be set before the view is asked for: `signInViewCompleted` drops a view whose window is
    // not the tab's current one.
    tab.signInWindow = window;
    windows.applyTitleBarTheme(window);
    // Where the account window is, normal size: set twice, as the first move may take the
    // window to a monitor of another DPI, which changes the size the second one sets.
    if (const std::optional<ui::Rect> placement = platform.windowRect(accountWindow))
        for (int i = 0; i < 2; ++i)
            platform.setWindowPos(window, *placement, ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
    platform.showWindow(window, ui::ShowCommand::ShowNormal);

    LOG_INF("Opening a sign-in window");
    WebViewEnvironment* environment = documentViewEnvironment();
    if (!environment)
    {
        LOG_ERR("No browser environment: the sign-in window gets no view");
        platform.post(window, ui::WM_CLOSE);
        return;
    }
    // The callbacks may run after this function returns, when `tab` may no longer exist, so they
    // capture its id and a copy of the address.
    const int tabId = tab.id;
    environment->withWebView2Environment(
        [&windows, window, tabId, address](ui::EnvironmentId made)
        {
            const std::shared_ptr<ui::WebView> web = windows.platform().webView();
            // A nonzero result means that creation did not start, so the completion is called here
            // with no view, which closes the window.
            if (!web || web->createView(made, window,
                                        [&windows, window, tabId, address](int, ui::ViewId view) {
                                            signInViewCompleted(windows, window, tabId, address,
                                                                view);
                                        }) != 0)
                signInViewCompleted(windows, window, tabId, address, ui::ViewId::None);
        });
}

bool setUpSignInView(DocumentWindows& windows, ui::WindowHandle window, int tabId, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    if (!web)
        return false;
    web->onNavigationStarting(view, [&windows, tabId](ui::NavigationStart& start)
                              { keepSignInOnHttps(windows, tabId, start); });
    web->onSourceChanged(view, [&windows, window, view] { showSignInHost(windows, window, view); });
    web->onNavigationCompleted(view,
                               [&windows, window, tabId, view](const ui::NavigationResult& result)
                               { finishSignIn(windows, window, tabId, view, result); });
    web->onNewWindowRequested(
        view, [&platform, window](const std::shared_ptr<ui::NewWindowRequest>& request)
        { refuseNewWindow(platform, window, request); });
    web->onPermissionRequested(view,
                               [](ui::PermissionRequest& request)
                               {
                                   LOG_WRN("The sign-in window refused a permission");
                                   request.state = ui::PermissionState::Deny;
                               });
    // Checked before the two subscriptions that depend on it. A false result leaves the handlers
    // above installed, and the caller must not navigate the view.
    if (!web->offers(view, ui::ViewFeature::LoginAndDownloadEvents))
    {
        LOG_ERR("The sign-in window's web view cannot refuse logins or downloads");
        return false;
    }
    web->onBasicAuthenticationRequested(
        view, [](const std::shared_ptr<ui::BasicAuthenticationRequest>& request)
        { guardSignInLogin(*request); });
    web->onDownloadStarting(view,
                            [](ui::DownloadStart& start)
                            {
                                LOG_WRN("The sign-in window refused a download");
                                start.cancel = true;
                            });
    return true;
}
