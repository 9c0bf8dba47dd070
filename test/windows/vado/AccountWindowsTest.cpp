// Account windows with their headless views: the view made once the environment exists and the
// ready callback run once on every path, the "runtime too old" and failure paths, the navigation
// policy acted on, the sign-in window from its opening to the account page it loads, a page's
// new windows, its logins handed to the hidden owner window's queue, and the window that a
// download opened.

#include "windows/vado/AccountWindows.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/AccountWindowsFixture.hpp"
#include "windows/vado/ServerEditor.hpp"
#include "windows/vado/SignInWindow.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

using vadotest::AccountWindowsTest;

// An account is named by its origin with the port written out, and the tests compare `webAddress`
// and the box texts with this form literally. `SitePage` is a page of the same origin as a view
// reports it, without the default port.
constexpr char Site[] = "https://files.example.org:443";
constexpr char16_t SitePage[] = u"https://files.example.org/apps/files";

/// The addresses handed to the system browser so far.
std::vector<std::u16string> browserOpens(ui::HeadlessPlatform& platform)
{
    // The platform's record is read from its start, in call order, so comparing the whole list
    // also fails on an open that a test did not expect.
    std::vector<std::u16string> opened;
    for (const ui::ShellOpenCall& call : platform.desktop().shellOpens())
        opened.push_back(call.target);
    return opened;
}

TEST_F(AccountWindowsTest, TheViewIsMadeOnceTheEnvironmentExistsAndLoadsNothingYet)
{
    // `openAccount` pumps the queue until it is empty, so the environment, the view and the ready
    // callback have had their turn when it returns.
    DocumentTab* tab = openAccount(Site);
    ASSERT_NE(nullptr, tab);
    // The list is compared whole: a second call would make it {id, id}, and a call with null would
    // make it {0}.
    EXPECT_EQ(std::vector<int>{tab->id}, _ready) << "ready once, with the tab";
    ASSERT_TRUE(web().isView(tab->webView));
    EXPECT_TRUE(web().isVisible(tab->webView));
    EXPECT_EQ(tab->window.load(), web().parentWindow(tab->webView));
    EXPECT_EQ(std::vector<std::u16string>{EditorFrameScripts::emptyZiraPageScript},
              web().documentScriptsForTest(tab->webView));
    EXPECT_TRUE(web().navigationsForTest(tab->webView).empty())
        << "what the tab loads is the ready callback's to decide";
    // The fixture's ready callback only notes the tab's id, so no filters are in yet. This test
    // puts them in itself further down, which shows that making the view does not do it.
    EXPECT_TRUE(web().resourceFilters(tab->webView).empty());

    // The window is titled after the page.
    web().setTitleForTest(tab->webView, u"Files - My Cloud");
    EXPECT_NE(std::u16string::npos, _platform.windowText(tab->window.load()).find(u"My Cloud"));

    // The filters catch the editor page of documents and the shell's files of every source,
    // workers included.
    filterAccountRequests(_windows, *tab);
    ASSERT_EQ(2U, web().resourceFilters(tab->webView).size());
    // The editor page comes from another host than the account's, and with a query, so the filter
    // has to match on the page's path and not on the site.
    ui::WebResourceRequest form;
    form.uri = u"https://office.example.org/browser/abc/zira.html?WOPISrc=x";
    form.method = u"POST";
    EXPECT_TRUE(web().resourceRequestForTest(tab->webView, form));
    // A service worker's request does not come from the document. It is caught only if the filters
    // were added for other request sources too, which is why a view without `SourceKindFilters` is
    // turned down in the failure rows below.
    ui::WebResourceRequest script;
    script.uri = u"https://office.example.org/ziralocal/bundled/app.js";
    script.context = ui::ResourceContext::Script;
    script.sourceKind = ui::RequestSourceServiceWorker;
    EXPECT_TRUE(web().resourceRequestForTest(tab->webView, script));
    // An ordinary image of the site matches neither filter, so the page's own traffic does not
    // pass through the shell.
    ui::WebResourceRequest image;
    image.uri = u"https://files.example.org/logo.png";
    image.context = ui::ResourceContext::Image;
    EXPECT_FALSE(web().resourceRequestForTest(tab->webView, image));
}

// One way in which an account window fails to get a usable view, and what the user is told about
// it.
struct FailedViewRow
{
    const char* name;
    /// Makes the view's creation fail.
    std::function<void(ui::HeadlessWebView&)> breakIt;
    /// The "Account not opened" box's text; empty: no box.
    std::u16string box;
    // The window was asked for by a page. The same failure then closes it without a box.
    bool newAccountWindow = false;
};

class AccountViewFailureTest : public AccountWindowsTest,
                               public ::testing::WithParamInterface<FailedViewRow>
{
};

// `breakIt` has to run before `openAccount`, because the headless view's outcome and features are
// consulted while the view is being made. `openAccount` gives null here because the callback's
// null is kept as 0, and no tab has that id.
TEST_P(AccountViewFailureTest, ClosesTheWindowAndReadiesNothingOnce)
{
    GetParam().breakIt(web());
    Log::CaptureForTest capture;
    EXPECT_EQ(nullptr, openAccount(Site, GetParam().newAccountWindow));
    // {0} means one call with null. An empty list would mean that the callback never ran and its
    // caller was left waiting.
    EXPECT_EQ(std::vector<int>{0}, _ready);
    pumpAll();
    EXPECT_TRUE(_windows.tabs().empty()) << "the window closed";
    EXPECT_EQ(GetParam().box.empty() ? std::vector<std::u16string>()
                                     : std::vector<std::u16string>{GetParam().box},
              boxTexts());
    // Two paths can report the failure: the view that did not come, and the closing of the window
    // that follows from it. The list must still hold a single 0 after both have run.
    EXPECT_EQ(std::vector<int>{0}, _ready) << "closing the window readies nothing again";
}

constexpr char16_t NoViewBox[] =
    u"The web view for https://files.example.org:443 could not be started, so the account was "
    u"not opened.";
constexpr char16_t TooOldBox[] =
    u"The WebView2 runtime is too old to open https://files.example.org:443, so the account was "
    u"not opened.";

// The first two rows differ in when the failure shows: later, through a completion that brings no
// view, or at once from the call itself. Both end in the same text. The next two each take away
// one feature the account window needs. The last repeats the `SourceKindFilters` case for a page's
// window, where the box is left out.
INSTANTIATE_TEST_SUITE_P(
    Rows, AccountViewFailureTest,
    ::testing::Values(
        FailedViewRow{"NoView",
                      [](ui::HeadlessWebView& web)
                      { web.setViewOutcomeForTest(ui::HeadlessWebView::Outcome::LaterWithNone); },
                      NoViewBox},
        FailedViewRow{"ViewFailsAtOnce",
                      [](ui::HeadlessWebView& web)
                      { web.setViewOutcomeForTest(ui::HeadlessWebView::Outcome::FailAtOnce); },
                      NoViewBox},
        FailedViewRow{"NoSourceKindFilters",
                      [](ui::HeadlessWebView& web)
                      { web.setOfferedForTest(ui::ViewFeature::SourceKindFilters, false); },
                      TooOldBox},
        FailedViewRow{"NoLoginOrDownloadEvents",
                      [](ui::HeadlessWebView& web)
                      { web.setOfferedForTest(ui::ViewFeature::LoginAndDownloadEvents, false); },
                      TooOldBox},
        FailedViewRow{"PageWindowClosesSilently",
                      [](ui::HeadlessWebView& web)
                      { web.setOfferedForTest(ui::ViewFeature::SourceKindFilters, false); },
                      u"", true}),
    testsupport::ByName{});

TEST_F(AccountWindowsTest, ReadyRunsOnceAlsoWhenTheWindowGoesOrTheDocumentScriptFails)
{
    // The window closes while its view is being made.
    _windows.makeAccountWindow(Site, false,
                               [this](DocumentTab* tab) { _ready.push_back(tab ? tab->id : 0); });
    // The tab and its window exist as soon as `makeAccountWindow` returns, while the view comes
    // only with the queue. Not pumping here keeps the test inside that gap.
    ASSERT_EQ(1U, _windows.tabs().size());
    // The view's completion is still outstanding when the window goes. The `pumpAll` that follows
    // lets it arrive for a tab that is no longer there, and the callback must get one null from
    // the two events together.
    _platform.destroyWindow(_windows.tabs().begin()->second.window.load());
    pumpAll();
    EXPECT_EQ(std::vector<int>{0}, _ready);
    EXPECT_TRUE(boxTexts().empty());

    // A document script that is not in does not stop the window.
    _ready.clear();
    // Here the script's completion reports a failure while the view itself is fine. That is only
    // logged, and the callback still gets the tab. The capture below has to exist before
    // `openAccount`, or the message would be missed.
    web().setDocumentScriptOutcomeForTest(ui::HeadlessWebView::Outcome::LaterWithNone);
    Log::CaptureForTest capture;
    DocumentTab* tab = openAccount(Site);
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(std::vector<int>{tab->id}, _ready);
    EXPECT_TRUE(capture.contains("The script that empties zirawsd's page is not in"));
}

// -- the navigation policy, acted on --

struct PolicyRow
{
    const char* name;
    // The origin the window is opened for, in the form with a port.
    std::string webAddress;
    // Empty when no provider is known. Otherwise a link to this origin opens the sign-in window
    // instead of the browser.
    std::string providerOrigin;
    // Decides what a redirect off the site means: before the first page has loaded it ends the
    // account with a box, afterwards it is just cancelled and the window stays.
    bool pageLoaded;
    bool newAccountWindow;
    ui::NavigationStart start;
    bool cancelled;
    /// The tab's `webAddress` afterwards.
    std::string webAddressAfter;
    std::vector<std::u16string> browserOpens = {};
    bool signInWindow = false;
    // How often the handler stopped the account's view. In these rows a sign-in redirect during
    // loading stops it once, while a click on a provider link on a loaded page does not.
    int stops = 0;
    std::u16string box = {};
    /// The window closed without a box.
    bool closed = false;
};

class AccountPolicyActionTest : public AccountWindowsTest,
                                public ::testing::WithParamInterface<PolicyRow>
{
};

// The row's state is written straight into the tab, so a row can start from a loaded page without
// a navigation. What the handler does at once is checked before pumping, and what may go through
// the queue after it.
TEST_P(AccountPolicyActionTest, ActsOnTheDecision)
{
    const PolicyRow& row = GetParam();
    DocumentTab* tab = openAccount(row.webAddress, row.newAccountWindow);
    ASSERT_NE(nullptr, tab);
    // The id and the view are copied because some rows close the window during `pumpAll`, after
    // which `tab` must not be read. The last check therefore asks for the tab by its id.
    const int tabId = tab->id;
    const ui::ViewId view = tab->webView;
    tab->providerOrigin = row.providerOrigin;
    tab->pageLoaded = row.pageLoaded;

    const ui::NavigationStart after = web().navigationStartingForTest(view, row.start);
    EXPECT_EQ(row.cancelled, after.cancel);
    // The flag is set for a cancelled navigation too, so it tells that a navigation was started,
    // not that it was let through.
    EXPECT_TRUE(tab->navigating);
    EXPECT_EQ(row.webAddressAfter, tab->webAddress);
    EXPECT_EQ(row.stops, web().stopsForTest(view));
    EXPECT_EQ(row.signInWindow, tab->signInWindow != 0);
    pumpAll();
    EXPECT_EQ(row.browserOpens, browserOpens(_platform));
    EXPECT_EQ(row.box.empty() ? std::vector<std::u16string>()
                              : std::vector<std::u16string>{row.box},
              boxTexts());
    // A box in these rows goes together with the window closing, so either a box text or `closed`
    // means the tab must be gone. For the refused account address `closed` stays false and the box
    // alone says so.
    EXPECT_EQ(row.closed || !row.box.empty(), _windows.findTab(tabId) == nullptr);
}

ui::NavigationStart start(std::u16string uri, bool userInitiated, bool redirected)
{
    return {std::move(uri), userInitiated, redirected, false};
}

constexpr char16_t SignInAddress[] =
    u"https://idp.example.com/auth?redirect_uri=https%3A%2F%2Ffiles.example.org%2Fcb";

INSTANTIATE_TEST_SUITE_P(
    Rows, AccountPolicyActionTest,
    ::testing::Values(
        PolicyRow{"SamePage", Site, "", true, false, start(SitePage, true, false), false, Site},
        PolicyRow{"BlobOfTheSite", Site, "", true, false,
                  start(u"blob:https://files.example.org/1234", false, false), false, Site},
        PolicyRow{"HttpRedirectsToHttps", "http://files.example.org:80", "", false, false,
                  start(SitePage, false, true), false, Site},
        PolicyRow{"RedirectToWww", Site, "", false, false,
                  start(u"https://www.files.example.org/", false, true), false,
                  "https://www.files.example.org:443"},
        PolicyRow{"SignInRedirectOpensTheSignInWindowAndStops",
                  Site,
                  "",
                  false,
                  false,
                  start(SignInAddress, false, true),
                  true,
                  Site,
                  {},
                  true,
                  1},
        PolicyRow{"ProviderLinkOpensTheSignInWindow",
                  Site,
                  "https://login.example.net:443",
                  true,
                  false,
                  start(u"https://login.example.net/", true, false),
                  true,
                  Site,
                  {},
                  true},
        PolicyRow{"ClickGoesToTheBrowser",
                  Site,
                  "",
                  true,
                  false,
                  start(u"https://other.example.com/page", true, false),
                  true,
                  Site,
                  {u"https://other.example.com/page"}},
        PolicyRow{"ScriptNavigationIsCancelled", Site, "", true, false,
                  start(u"https://other.example.com/page", false, false), true, Site},
        PolicyRow{"RedirectOffSiteAfterLoadIsCancelled", Site, "", true, false,
                  start(u"https://other.example.com/page", false, true), true, Site},
        PolicyRow{"AccountAddressRedirectingOffSiteIsRefused",
                  Site,
                  "",
                  false,
                  false,
                  start(u"https://other.example.com/page", false, true),
                  true,
                  Site,
                  {},
                  false,
                  0,
                  u"https://files.example.org:443 redirected to https://other.example.com:443, "
                  u"so the account was not opened."},
        PolicyRow{"PageWindowsFirstAddressOffSiteGoesToTheBrowser",
                  Site,
                  "",
                  false,
                  true,
                  start(u"https://other.example.com/page", false, false),
                  true,
                  Site,
                  {u"https://other.example.com/page"},
                  false,
                  0,
                  u"",
                  true}),
    testsupport::ByName{});

TEST_F(AccountWindowsTest, CompletedNavigationsLoadThePageWaitForLoginsAndRetryOnce)
{
    DocumentTab* tab = openAccount(Site);
    ASSERT_NE(nullptr, tab);
    const ui::ViewId view = tab->webView;
    // A plain child window stands in for the login cover, so that the test can tell whether the
    // handler removed it without going through a login.
    _platform.registerClass(ui::WindowClass{u"TestCover", [this](ui::Message& message)
                                            { return _platform.defaultProcedure(message); }});
    ui::WindowCreation cover;
    cover.className = u"TestCover";
    cover.style = ui::WS_CHILD;
    cover.parent = tab->window.load();
    tab->loginCover = _platform.createWindow(cover);
    ASSERT_NE(0U, tab->loginCover);
    // The view starts hidden, as behind a cover, so that the visibility check further down proves
    // that the handler showed it again.
    web().setVisible(view, false);

    // A failure for missing credentials while a login is pending changes nothing.
    tab->navigating = true;
    tab->pendingLoginCount = 1;
    // The failure carries no HTTP status. With a login still pending it is just the load waiting
    // for the user, so `navigating` has to stay set. The count is put back to 0 below so that the
    // next failures are taken as final.
    web().navigationCompletedForTest(view, {false, ui::WebErrorAuthenticationRequired, 0});
    EXPECT_TRUE(tab->navigating);
    tab->pendingLoginCount = 0;

    // After an answered login, a failure without an HTTP status loads the page again, once per
    // answered login, and the cover stays over the page that is coming.
    tab->loginAnswered = true;
    // The answered login is used up by this one reload: `loginAnswered` goes back to false, so a
    // second failure of the same kind would not load the page again and again.
    web().navigationCompletedForTest(view, {false, 9, 0});
    EXPECT_EQ(1, web().reloadsForTest(view));
    EXPECT_FALSE(tab->navigating);
    EXPECT_FALSE(tab->loginAnswered);
    EXPECT_NE(0U, tab->loginCover);
    // `loginAnswered` is false by now, so the reload count stays at 1. What this step adds is that
    // the cover stays although nothing more is coming, since the window is about to close.
    tab->closingAfterRefusedLogin = true;
    web().navigationCompletedForTest(view, {false, 9, 0});
    EXPECT_EQ(1, web().reloadsForTest(view));
    EXPECT_NE(0U, tab->loginCover) << "a window closing after a refused login keeps its cover";
    tab->closingAfterRefusedLogin = false;
    // The flag is set anew before each of the two failures, so that neither depends on whether the
    // one before used it up. The first is a cancel and the second has status 401, and the reload
    // count stays at 1 through both.
    tab->loginAnswered = true;
    web().navigationCompletedForTest(view, {false, ui::WebErrorCancelled, 0});
    tab->loginAnswered = true;
    web().navigationCompletedForTest(view, {false, 9, 401});
    EXPECT_EQ(1, web().reloadsForTest(view)) << "a cancel, or an answer of the server, is final";
    EXPECT_FALSE(tab->pageLoaded);
    // With no reload coming, the cover has to go and the view has to be shown, or the user would
    // be left with a covered window and no page.
    EXPECT_EQ(0U, tab->loginCover);
    EXPECT_TRUE(web().isVisible(view));

    // An about: page is no page.
    ASSERT_TRUE(web().navigate(view, u"about:blank"));
    // The navigation succeeds, yet `pageLoaded` stays false. If a blank page counted, a later
    // redirect off the site would be cancelled silently instead of refusing the account.
    web().navigationCompletedForTest(view, {});
    EXPECT_FALSE(tab->pageLoaded);
    ASSERT_TRUE(web().navigate(view, SitePage));
    web().navigationCompletedForTest(view, {});
    EXPECT_TRUE(tab->pageLoaded);
}

// `Default` leaves the decision to the browser, while `Deny` settles it without asking the user.
// The camera stands for the permissions left alone.
TEST_F(AccountWindowsTest, OnlyTheClipboardReadIsRefused)
{
    DocumentTab* tab = openAccount(Site);
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(
        ui::PermissionState::Deny,
        web()
            .permissionRequestedForTest(tab->webView, {SitePage, ui::PermissionKind::ClipboardRead})
            .state);
    EXPECT_EQ(ui::PermissionState::Default,
              web()
                  .permissionRequestedForTest(tab->webView, {SitePage, ui::PermissionKind::Camera})
                  .state);
}

// -- the sign-in window --

class SignInWindowTest : public AccountWindowsTest
{
protected:
    /// The account tab after its page asked to sign in at `address` (a sign-in redirect).
    DocumentTab& signingIn(const std::u16string& address = SignInAddress)
    {
        DocumentTab* tab = openAccount(Site);
        EXPECT_NE(nullptr, tab);
        // The tab has loaded no page yet, so this redirect is part of opening the account. The
        // window comes from the event, and pumping lets its view be made.
        web().navigationStartingForTest(tab->webView, start(address, false, true));
        pumpAll();
        return *tab;
    }

    ui::ViewId signInView(const DocumentTab& tab)
    {
        // The record hangs on the window as its user data. Without a window there is no record,
        // and the caller gets `None` rather than a view that has gone.
        const std::shared_ptr<SignInWindow> record =
            _platform.userDataAs<SignInWindow>(tab.signInWindow);
        return record ? record->view : ui::ViewId::None;
    }
};

TEST_F(SignInWindowTest, ShowsTheProviderAndEndsBackOnTheSite)
{
    DocumentTab& tab = signingIn();
    const ui::WindowHandle window = tab.signInWindow;
    ASSERT_NE(0U, window);
    EXPECT_EQ(tab.window.load(), _platform.owner(window));
    EXPECT_EQ(_platform.windowRect(tab.window.load()), _platform.windowRect(window))
        << "where the account window is";
    EXPECT_TRUE(_platform.isVisible(window));
    const ui::ViewId view = signInView(tab);
    ASSERT_NE(ui::ViewId::None, view);
    EXPECT_EQ(std::vector<std::u16string>{SignInAddress}, web().navigationsForTest(view));
    // The title follows the view's source and shows the host alone, without the path.
    web().setSourceForTest(view, u"https://idp.example.com/login");
    EXPECT_EQ(u"Sign in - idp.example.com", _platform.windowText(window));

    // A second request raises the open window and does not navigate it.
    web().navigationStartingForTest(
        tab.webView, start(u"https://idp.example.com/again?SAMLRequest=1", false, true));
    // The address has a `SAMLRequest` and would open a sign-in window by itself. With one already
    // open, the handle stays the same and the view keeps its single navigation, so a sign-in in
    // progress is not lost.
    EXPECT_EQ(window, tab.signInWindow);
    EXPECT_EQ(1U, web().navigationsForTest(view).size());

    // Only https pages and the account's own origin.
    EXPECT_TRUE(web()
                    .navigationStartingForTest(view, start(u"http://idp.example.com/", false, true))
                    .cancel);
    // The scheme is compared without regard to case: HTTPS in capitals passes like https.
    EXPECT_FALSE(
        web()
            .navigationStartingForTest(view, start(u"HTTPS://idp.example.com/2fa", true, false))
            .cancel);

    // A failed navigation back to the site does not end it; a successful one does.
    web().setSourceForTest(view, u"https://files.example.org/cb?code=1");
    // The end of the sign-in is judged when a navigation completes, from the view's source at that
    // time. The source is already on the site here, so it is the failure alone that keeps the
    // window open.
    web().navigationCompletedForTest(view, {false, 6, 0});
    EXPECT_EQ(window, tab.signInWindow);
    web().navigationCompletedForTest(view, {});
    EXPECT_TRUE(tab.signInDone);
    // The tab gives up the handle within the event, while the window is checked only after
    // pumping. A new sign-in request would thus not find the old window.
    EXPECT_EQ(0U, tab.signInWindow);
    // The account's view gets the full address where the sign-in ended, query included, because
    // the site may need the code in it.
    EXPECT_EQ(std::vector<std::u16string>{u"https://files.example.org/cb?code=1"},
              web().navigationsForTest(tab.webView));
    pumpAll();
    EXPECT_FALSE(_platform.isWindow(window));
    EXPECT_NE(nullptr, _windows.findTab(tab.id)) << "the account window stays";
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(SignInWindowTest, TheAccountsHttpOriginIsAllowedAndItsHttpsUpgradeEndsTheSignIn)
{
    DocumentTab* tab = openAccount("http://files.example.org:80");
    ASSERT_NE(nullptr, tab);
    // A redirect off the site from a loaded page is normally cancelled. The `SAMLRequest`
    // parameter makes this one a sign-in, which opens the window after loading as well.
    tab->pageLoaded = true;
    web().navigationStartingForTest(
        tab->webView, start(u"https://idp.example.com/sso?SAMLRequest=1", false, true));
    pumpAll();
    const ui::ViewId view = signInView(*tab);
    ASSERT_NE(ui::ViewId::None, view);
    // Plain http passes here because it is the account's own origin, http on port 80. The next
    // check shows that another http host is still refused.
    EXPECT_FALSE(
        web()
            .navigationStartingForTest(view, start(u"http://files.example.org/cb", false, true))
            .cancel);
    EXPECT_TRUE(
        web()
            .navigationStartingForTest(view, start(u"http://other.example.org/", false, true))
            .cancel);
    // The sign-in ends on https while the account was opened on http. The host is the same, so
    // this counts as being back on the site, and `webAddress` changes from port 80 to port 443.
    web().setSourceForTest(view, u"https://files.example.org/home");
    web().navigationCompletedForTest(view, {});
    EXPECT_TRUE(tab->signInDone);
    EXPECT_EQ(Site, tab->webAddress) << "the account follows the upgrade";
}

TEST_F(SignInWindowTest, WithAnOpenDocumentTheAccountPageStays)
{
    DocumentTab& tab = signingIn();
    const ui::ViewId view = signInView(tab);
    // A live editor frame stands for an open document. Loading the address where the sign-in
    // ended, as happens without a frame, would replace the page and the document with it.
    tab.editorFrame = web().createFrameForTest(tab.webView);
    web().setSourceForTest(view, u"https://files.example.org/cb");
    web().navigationCompletedForTest(view, {});
    EXPECT_TRUE(tab.signInDone);
    EXPECT_TRUE(web().navigationsForTest(tab.webView).empty());
}

TEST_F(SignInWindowTest, RefusesPermissionsDownloadsUnclickedWindowsAndMostLogins)
{
    DocumentTab& tab = signingIn();
    const ui::ViewId view = signInView(tab);
    ASSERT_NE(ui::ViewId::None, view);
    EXPECT_EQ(ui::PermissionState::Deny,
              web()
                  .permissionRequestedForTest(
                      view, {u"https://idp.example.com/", ui::PermissionKind::Camera})
                  .state);
    // An account window lets a download run; the sign-in window cancels it.
    EXPECT_TRUE(web().downloadStartingForTest(view, {u"https://idp.example.com/a.exe"}).cancel);

    ui::NewWindowRequest unclicked;
    unclicked.uri = u"https://idp.example.com/help";
    // Both requests are marked as handled, so the view opens no window of its own. Only the
    // clicked one reaches the system browser, hence one entry in the list below.
    EXPECT_TRUE(web().newWindowRequestedForTest(view, unclicked)->handled);
    ui::NewWindowRequest clicked = unclicked;
    clicked.isUserInitiated = true;
    EXPECT_TRUE(web().newWindowRequestedForTest(view, clicked)->handled);
    EXPECT_EQ(std::vector<std::u16string>{u"https://idp.example.com/help"},
              browserOpens(_platform));

    ui::BasicAuthenticationRequest login;
    login.uri = u"https://idp.example.com/basic";
    EXPECT_TRUE(web().basicAuthenticationRequestedForTest(view, login)->cancel);
    // The entry is the bare host, without scheme or port. Not cancelling leaves the login to the
    // browser's own prompt.
    ShellValues::get().letThroughLoginHosts.insert("idp.example.com");
    EXPECT_FALSE(web().basicAuthenticationRequestedForTest(view, login)->cancel)
        << "a host let through in an account window gets the browser's prompt";
    EXPECT_TRUE(_logins.empty()) << "the sign-in window never asks the login dialog";
}

TEST_F(SignInWindowTest, ClosingItBeforeTheSignInCancelsTheAccount)
{
    DocumentTab& tab = signingIn();
    const int tabId = tab.id;
    // The close is posted as a message, so it goes through the window's own procedure. As
    // `signInDone` is still false, that procedure takes it as a cancel and the account window goes
    // too, which is why the id was saved before.
    _platform.post(tab.signInWindow, ui::WM_CLOSE);
    pumpAll();
    EXPECT_EQ(std::vector<std::u16string>{u"The sign-in to https://files.example.org:443 was "
                                          u"cancelled, so the account was not opened."},
              boxTexts());
    EXPECT_EQ(nullptr, _windows.findTab(tabId));
}

TEST_F(SignInWindowTest, AViewThatCannotRefuseLoginsClosesTheWindowAsACancel)
{
    DocumentTab* tab = openAccount(Site, true);
    ASSERT_NE(nullptr, tab);
    const int tabId = tab->id;
    // The feature is taken away only after the account window has its view. Taken away earlier,
    // the account window itself would be refused and no sign-in would start.
    web().setOfferedForTest(ui::ViewFeature::LoginAndDownloadEvents, false);
    Log::CaptureForTest capture;
    web().navigationStartingForTest(tab->webView, start(SignInAddress, false, true));
    pumpAll();
    EXPECT_TRUE(
        capture.contains("The sign-in window's web view cannot refuse logins or downloads"));
    EXPECT_EQ(nullptr, _windows.findTab(tabId)) << "a page's window closes with its sign-in";
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(SignInWindowTest, AnAccountWindowThatClosedFirstLeavesTheSignInAlone)
{
    DocumentTab& tab = signingIn();
    const ui::ViewId view = signInView(tab);
    // This removes the tab's record while the sign-in window and its view live on. `tab` refers to
    // nothing from here on, so the view was fetched before.
    _windows.eraseTab(tab.id);
    Log::CaptureForTest capture;
    web().setSourceForTest(view, u"https://files.example.org/cb");
    web().navigationCompletedForTest(view, {});
    EXPECT_TRUE(
        capture.contains("The sign-in window loaded a page after its account window closed"));
}

// -- new windows, logins and downloads --

/// A page's request for a new window, from a frame at `frame` (nullopt: not told).
ui::NewWindowRequest newWindow(std::u16string uri, bool click,
                               std::optional<std::u16string> frame = std::u16string(SitePage))
{
    ui::NewWindowRequest request;
    request.uri = std::move(uri);
    request.isUserInitiated = click;
    // No value means that the browser did not tell which frame asked, which is not the same as a
    // frame with an empty address. The default is a page of the account's site, so a test names a
    // frame only when it matters.
    request.originalSourceFrameSource = std::move(frame);
    return request;
}

TEST_F(AccountWindowsTest, AClickForAPageOfTheSiteOpensASecondAccountWindow)
{
    DocumentTab* opener = openAccount(Site);
    ASSERT_NE(nullptr, opener);
    opener->providerOrigin = "https://login.example.net:443";
    // The request is shared, so the test can still read `newWindow` from it after the answer was
    // given.
    const std::shared_ptr<ui::NewWindowRequest> request = web().newWindowRequestedForTest(
        opener->webView, newWindow(u"https://files.example.org/doc/1", true));
    EXPECT_TRUE(request->handled);
    // The second window's view is made later, through the queue, so the page's request is held
    // open until there is a view to hand over.
    EXPECT_TRUE(request->deferred());
    pumpAll();
    ASSERT_EQ(2U, _windows.tabs().size());
    DocumentTab* second = newestTab();
    ASSERT_NE(opener, second);
    EXPECT_NE(opener->window.load(), second->window.load());
    EXPECT_TRUE(second->newAccountWindow);
    EXPECT_FALSE(second->openedBlank);
    EXPECT_EQ(Site, second->webAddress);
    // The new window takes the provider over from its opener, so links to the provider open a
    // sign-in window there too.
    EXPECT_EQ("https://login.example.net:443", second->providerOrigin);
    EXPECT_EQ(second->webView, request->newWindow);
    EXPECT_EQ(2U, web().resourceFilters(second->webView).size());
    expectNoDeferralLeftOpen();

    // A page's request to close a window closes only the window a page opened.
    web().windowCloseRequestedForTest(opener->webView);
    // Both requests are raised before pumping, and the ids are saved, because the second tab is
    // gone afterwards.
    web().windowCloseRequestedForTest(second->webView);
    const int openerId = opener->id;
    const int secondId = second->id;
    pumpAll();
    EXPECT_NE(nullptr, _windows.findTab(openerId));
    EXPECT_EQ(nullptr, _windows.findTab(secondId));
}

TEST_F(AccountWindowsTest, ABlankWindowAfterAClickStartsBlankAndPassesItsFirstPage)
{
    DocumentTab* opener = openAccount(Site);
    ASSERT_NE(nullptr, opener);
    // An empty address is treated as a blank window. `openedBlank` records this on the new tab,
    // and its first navigation, to about:blank, has to pass.
    web().newWindowRequestedForTest(opener->webView, newWindow(u"", true));
    pumpAll();
    ASSERT_EQ(2U, _windows.tabs().size());
    DocumentTab* blank = newestTab();
    ASSERT_NE(opener, blank);
    EXPECT_TRUE(blank->openedBlank);
    EXPECT_FALSE(web()
                     .navigationStartingForTest(blank->webView, start(u"about:blank", false, false))
                     .cancel);
    expectNoDeferralLeftOpen();
}

TEST_F(AccountWindowsTest, ANewWindowThatCannotTakeThePageClosesAndThePageIsAnswered)
{
    DocumentTab* opener = openAccount(Site);
    ASSERT_NE(nullptr, opener);
    // The new window gets its view, but handing that view to the page's request fails. The request
    // must still be completed, with no window, or the page would wait for an answer.
    web().setNewWindowErrorForTest(EIO);
    const std::shared_ptr<ui::NewWindowRequest> request = web().newWindowRequestedForTest(
        opener->webView, newWindow(u"https://files.example.org/doc/1", true));
    pumpAll();
    EXPECT_EQ(ui::ViewId::None, request->newWindow);
    EXPECT_EQ(1U, _windows.tabs().size()) << "the new window closed";
    expectNoDeferralLeftOpen();

    // A new window that gets no view answers the page too.
    web().setNewWindowErrorForTest(0);
    // Now the failure comes a step earlier, with no view at all. The error set above is cleared
    // first, so that this path is the one tested.
    web().setViewOutcomeForTest(ui::HeadlessWebView::Outcome::LaterWithNone);
    web().newWindowRequestedForTest(opener->webView,
                                    newWindow(u"https://files.example.org/doc/2", true));
    pumpAll();
    EXPECT_EQ(1U, _windows.tabs().size());
    EXPECT_TRUE(boxTexts().empty()) << "a window a page opened closes without a box";
    expectNoDeferralLeftOpen();
}

struct NewWindowRow
{
    const char* name;
    ui::NewWindowRequest request;
    std::vector<std::u16string> browserOpens;
    /// The "Window not opened" box's text; empty for none.
    std::u16string box = {};
    /// The opener's editor shows a document of the frame's origin.
    bool editorOrigin = false;
};

class NewWindowActionTest : public AccountWindowsTest,
                            public ::testing::WithParamInterface<NewWindowRow>
{
};

TEST_P(NewWindowActionTest, OpensNoAccountWindow)
{
    DocumentTab* opener = openAccount(Site);
    ASSERT_NE(nullptr, opener);
    // A frame of this origin counts as the editor, and one of another origin as foreign content.
    // The two get different box texts.
    if (GetParam().editorOrigin)
        opener->editorOrigins.insert("https://office.example.org:443");
    EXPECT_TRUE(web().newWindowRequestedForTest(opener->webView, GetParam().request)->handled);
    pumpAll();
    EXPECT_EQ(1U, _windows.tabs().size()) << "no second account window";
    EXPECT_EQ(GetParam().browserOpens, browserOpens(_platform));
    EXPECT_EQ(GetParam().box.empty() ? std::vector<std::u16string>()
                                     : std::vector<std::u16string>{GetParam().box},
              boxTexts());
    expectNoDeferralLeftOpen();
}

// An address on the site opens an account window only with both a click and a frame of the site;
// lacking either, it goes to the browser. A blank window has no address to give the browser, so it
// is refused instead, and a box explains that only if the user clicked.
INSTANTIATE_TEST_SUITE_P(
    Rows, NewWindowActionTest,
    ::testing::Values(
        NewWindowRow{"OtherSiteGoesToTheBrowser",
                     newWindow(u"https://other.example.com/", false),
                     {u"https://other.example.com/"}},
        NewWindowRow{"SiteWithoutClickGoesToTheBrowser",
                     newWindow(u"https://files.example.org/doc/1", false),
                     {u"https://files.example.org/doc/1"}},
        NewWindowRow{"BlankWithoutClickIsRefused", newWindow(u"about:blank", false), {}},
        NewWindowRow{"SiteWithoutFrameInformationGoesToTheBrowser",
                     newWindow(u"https://files.example.org/doc/1", true, std::nullopt),
                     {u"https://files.example.org/doc/1"}},
        NewWindowRow{"BlankWithoutFrameInformationIsRefused",
                     newWindow(u"", true, std::nullopt),
                     {},
                     u"Content from another site, shown on https://files.example.org:443, asked "
                     u"to open a window."},
        NewWindowRow{"BlankFromTheEditorIsRefused",
                     newWindow(u"", true, u"https://office.example.org/browser/zira.html"),
                     {},
                     u"The editor asked to open a window, which a document from "
                     u"https://files.example.org:443 cannot open yet.",
                     true},
        NewWindowRow{"BlankFromAnotherFrameWithoutClickShowsNoBox",
                     newWindow(u"", false, u"https://ads.example.com/"),
                     {}}),
    testsupport::ByName{});

TEST_F(AccountWindowsTest, LoginsGoToTheQueueExceptTheUsersProxy)
{
    DocumentTab* tab = openAccount(Site);
    ASSERT_NE(nullptr, tab);
    ui::BasicAuthenticationRequest login;
    login.uri = u"https://files.example.org/dav";
    const std::shared_ptr<ui::BasicAuthenticationRequest> asked =
        web().basicAuthenticationRequestedForTest(tab->webView, login);
    EXPECT_TRUE(asked->deferred());
    // The count covers the time from the page's request until the dialog has returned. While it is
    // above 0, a load that fails for missing credentials is taken as waiting.
    EXPECT_EQ(1, tab->pendingLoginCount);
    pumpAll();
    ASSERT_EQ(1U, _logins.size());
    EXPECT_EQ(tab->id, _logins[0].tabId);
    EXPECT_EQ("https://files.example.org/dav", _logins[0].url);
    EXPECT_FALSE(_logins[0].otherSite);
    // The dialog gets the same request object that the page waits on, so what it writes there is
    // the answer. The test's dialog writes nothing, and `cancel` therefore stays false.
    EXPECT_EQ(asked, _logins[0].args);
    EXPECT_EQ(0, tab->pendingLoginCount);
    EXPECT_FALSE(asked->cancel);
    expectNoDeferralLeftOpen();

    // storage.example.com is not the account's host, so the request is marked `otherSite`, and the
    // dialog can tell the user that another site is asking.
    login.uri = u"https://storage.example.com/dav";
    web().basicAuthenticationRequestedForTest(tab->webView, login);
    pumpAll();
    ASSERT_EQ(2U, _logins.size());
    EXPECT_TRUE(_logins[1].otherSite);

    // Without the hidden owner window the login is cancelled and answered at once.
    _platform.destroyWindow(ShellValues::get().hiddenOwnerWindow);
    const std::shared_ptr<ui::BasicAuthenticationRequest> lost =
        web().basicAuthenticationRequestedForTest(tab->webView, login);
    EXPECT_TRUE(lost->cancel);
    EXPECT_TRUE(lost->answered());
    EXPECT_EQ(0, tab->pendingLoginCount);
    expectNoDeferralLeftOpen();
}

struct DownloadRow
{
    const char* name;
    bool newAccountWindow;
    bool openedBlank;
    // False when the browser gives no download object to follow. The end of the download is then
    // never learned, so the window stays and `end` is not used.
    bool withOperation;
    ui::DownloadState end;
    bool closes;
};

class DownloadWindowTest : public AccountWindowsTest,
                           public ::testing::WithParamInterface<DownloadRow>
{
};

TEST_P(DownloadWindowTest, ClosesOnlyAWindowMadeForTheDownload)
{
    const DownloadRow& row = GetParam();
    DocumentTab* tab = openAccount(Site, row.newAccountWindow);
    ASSERT_NE(nullptr, tab);
    // Set by hand, since `openAccount` has no page behind it that could have asked for a blank
    // window.
    tab->openedBlank = row.openedBlank;
    const int tabId = tab->id;
    const ui::DownloadStart started = web().downloadStartingForTest(
        tab->webView, {u"https://files.example.org/a.odt"}, row.withOperation);
    EXPECT_FALSE(started.cancel) << "the browser saves it";
    if (started.download != ui::DownloadId::None)
    {
        // A progress report must not be taken for the end: closing the window now could break off
        // the download.
        web().setDownloadStateForTest(started.download, ui::DownloadState::InProgress);
        pumpAll();
        EXPECT_NE(nullptr, _windows.findTab(tabId)) << "not while it runs";
        web().setDownloadStateForTest(started.download, row.end);
    }
    pumpAll();
    EXPECT_EQ(row.closes, _windows.findTab(tabId) == nullptr);
}

// The window closes when a page opened it, it did not start blank and the download can be followed
// to its end, whether completed or interrupted. The last three rows each break one of these
// conditions. A window that started blank may hold content of its own, so it stays.
INSTANTIATE_TEST_SUITE_P(Rows, DownloadWindowTest,
                         ::testing::Values(DownloadRow{"CompletedInAPageWindow", true, false, true,
                                                       ui::DownloadState::Completed, true},
                                           DownloadRow{"InterruptedInAPageWindow", true, false,
                                                       true, ui::DownloadState::Interrupted, true},
                                           DownloadRow{"WithoutOperation", true, false, false,
                                                       ui::DownloadState::Completed, false},
                                           DownloadRow{"InABlankPageWindow", true, true, true,
                                                       ui::DownloadState::Completed, false},
                                           DownloadRow{"InTheAccountWindow", false, false, true,
                                                       ui::DownloadState::Completed, false}),
                         testsupport::ByName{});

TEST(AccountLookupSiteTest, TheSiteNamesItselfWithoutItsSchemesOwnPort)
{
    // Port 443 is dropped for https and port 80 for http, while 8443 and 8080 are kept. An IPv6
    // host keeps its brackets. An address that cannot be parsed gives an empty string instead of
    // an exception.
    const std::pair<std::string, std::string> rows[] = {
        {"https://files.example.org:443", "https://files.example.org"},
        {"http://files.example.org:80", "http://files.example.org"},
        {"https://files.example.org:8443", "https://files.example.org:8443"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://bad host:x", ""}};
    for (const auto& [webAddress, site] : rows)
        EXPECT_EQ(site, lookupSiteOf(webAddress)) << webAddress;
}

TEST_F(AccountWindowsTest, AFrameWithoutEventsIsLeftAlone)
{
    DocumentTab* tab = openAccount(Site);
    ASSERT_NE(nullptr, tab);
    Log::CaptureForTest capture;
    // The frame is made without navigation events, so there is nothing to subscribe to. The log
    // message is the visible sign that the frame was noticed and passed over.
    web().createFrameForTest(tab->webView, {false, std::nullopt});
    EXPECT_TRUE(capture.contains("A frame of an account window has no navigation events"));
}

} // namespace
