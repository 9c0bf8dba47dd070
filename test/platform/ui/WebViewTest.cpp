// The browser control over its headless back end: making environments and views, the page's
// events, scripts, resource filters and responses, and frames.
#include "test/platform/ui/UiTestSupport.hpp"

#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ui;
using uitest::Recorder;

namespace
{

/// The media host of the tests' filters.
constexpr char16_t MediaFilter[] = u"https://media.vado.invalid/*";

// Every test starts with one window, one environment and one view already made through the
// headless back end. The fixture only expects success while building them, so a test that leans on
// valid ids repeats the check itself or fails in its own expectations.
class WebViewTest : public ::testing::Test
{
protected:
    // The completion runs from pumpPending, not inside createEnvironment, so the queue has to be
    // pumped before the local can be returned. If no completion comes, the result stays None.
    // EXPECT is used because gtest's ASSERT macros return without a value and so don't compile in
    // a function that returns one.
    EnvironmentId makeEnvironment()
    {
        EnvironmentId made = EnvironmentId::None;
        EXPECT_EQ(0, _web.createEnvironment({}, [&](int, EnvironmentId e) { made = e; }));
        _platform.pumpPending();
        return made;
    }

    // Works like makeEnvironment, with the fixture's window as parent. Tests call it again when
    // they need a second view, for instance one made after an offered feature was switched off.
    ViewId makeView(EnvironmentId environment)
    {
        ViewId made = ViewId::None;
        EXPECT_EQ(0, _web.createView(environment, _window, [&](int, ViewId v) { made = v; }));
        _platform.pumpPending();
        return made;
    }

    // The order of these members matters, because C++ initialises them as declared. The
    // environment needs the platform and _web, and the view needs the window and the environment
    // as well. Moving _view up would use members that don't exist yet.
    HeadlessPlatform _platform;
    HeadlessWebView& _web = _platform.headlessWebView();
    Recorder _recorder{_platform};
    const WindowHandle _window = _recorder.create();
    const EnvironmentId _environment = makeEnvironment();
    const ViewId _view = makeView(_environment);
};

TEST_F(WebViewTest, PlatformReachesItsWebView)
{
    // Compares addresses: the general interface and the headless accessor must hand out the same
    // object, or outcomes set through _web would not affect code that goes through the platform.
    EXPECT_EQ(&_web, _platform.webView().get());
    ASSERT_NE(EnvironmentId::None, _environment);
    ASSERT_NE(ViewId::None, _view);
    EXPECT_EQ(_environment, _web.environmentOf(_view));
    EXPECT_EQ(_window, _web.parentWindow(_view));
}

// A creation can fail in two ways, and callers must handle both: by the returned error, in which
// case the completion doesn't run, or by a completion that carries an error and the None id.
TEST_F(WebViewTest, CreationsCompleteThroughTheUiQueueOrFailAtOnce)
{
    EnvironmentOptions options;
    options.userDataFolder = u"/data/UDF";
    options.customSchemeRegistrations.push_back({u"zira", true, true, {u"*"}});
    std::vector<std::pair<int, EnvironmentId>> completions;
    const auto record = [&](int error, EnvironmentId e) { completions.emplace_back(error, e); };

    // The call returns 0 for "accepted", not for "made". The environment's id is known once the
    // queue has been pumped.
    ASSERT_EQ(0, _web.createEnvironment(options, record));
    EXPECT_TRUE(completions.empty()) << "completes later, not inside the call";
    _platform.pumpPending();
    ASSERT_EQ(1U, completions.size());
    EXPECT_EQ(0, completions[0].first);
    EXPECT_EQ(options, _web.environmentOptions(completions[0].second));

    // FailAtOnce gives ENOENT as the return value and adds nothing to the list. LaterWithNone
    // returns 0 and adds EIO with None when pumped. Three calls therefore leave two completions.
    _web.setEnvironmentOutcomeForTest(HeadlessWebView::Outcome::FailAtOnce, ENOENT);
    EXPECT_EQ(ENOENT, _web.createEnvironment(options, record));
    _web.setEnvironmentOutcomeForTest(HeadlessWebView::Outcome::LaterWithNone, EIO);
    EXPECT_EQ(0, _web.createEnvironment(options, record));
    _platform.pumpPending();
    ASSERT_EQ(2U, completions.size()) << "a failure at once never completes";
    EXPECT_EQ(std::make_pair(EIO, EnvironmentId::None), completions[1]);

    // A default-made scheme registration is refused before the back end is asked. The four
    // creations counted are the fixture's own, the good one, the one that failed at once and the
    // one that completed with None.
    options.customSchemeRegistrations.push_back({});
    EXPECT_EQ(EINVAL, _web.createEnvironment(options, record));
    EXPECT_EQ(4U, _web.environmentCreationsForTest().size()) << "the refused one never got there";

    // Starts at -1 so that a completion that didn't run can be told from one that brought a view,
    // which would store 0.
    int viewError = -1;
    // The window is checked as an argument and gives EINVAL, while an unknown environment gives
    // ENOENT. Both come back from the call itself, so these completions can be empty.
    EXPECT_EQ(EINVAL, _web.createView(_environment, 999, [](int, ViewId) {}));
    EXPECT_EQ(ENOENT, _web.createView(EnvironmentId{12345}, _window, [](int, ViewId) {}));
    _web.setViewOutcomeForTest(HeadlessWebView::Outcome::LaterWithNone, EIO);
    EXPECT_EQ(0, _web.createView(_environment, _window,
                                 [&](int error, ViewId view)
                                 { viewError = view == ViewId::None ? error : 0; }));
    _platform.pumpPending();
    EXPECT_EQ(EIO, viewError);
}

TEST_F(WebViewTest, CallsOffTheUiThreadAreRefused)
{
    // Both results start as the opposite of what is expected, so the test also fails if the
    // thread's body doesn't assign them.
    int error = 0;
    bool navigated = true;
    // The temporary thread is joined in the same statement, so its writes are finished and visible
    // before the expectations below read them.
    std::thread(
        [&]
        {
            error = _web.createEnvironment({}, [](int, EnvironmentId) {});
            navigated = _web.navigate(_view, u"about:blank");
        })
        .join();
    // Calls that return an error number say EPERM, and those that return a bool just say false.
    // The empty navigation list shows that the refused call left no trace on the view.
    EXPECT_EQ(EPERM, error);
    EXPECT_FALSE(navigated);
    EXPECT_TRUE(_web.navigationsForTest(_view).empty());
}

// Each setter is checked twice: by its own result, and by reading the state back after a refused
// call has had the chance to spoil it.
TEST_F(WebViewTest, HostingAndPageStateReadBack)
{
    EXPECT_FALSE(_web.isVisible(_view)) << "a new view is hidden";
    EXPECT_EQ(1.0, _web.zoomFactor(_view));
    EXPECT_TRUE(_web.setBounds(_view, {0, 44, 800, 600}));
    EXPECT_TRUE(_web.setVisible(_view, true));
    EXPECT_TRUE(_web.setZoomFactor(_view, 1.25));
    // A zoom factor of zero is refused and must leave the 1.25 set just before, which is read back
    // below. The same goes for the unknown window 999 and the parent set before it.
    EXPECT_FALSE(_web.setZoomFactor(_view, 0.0));
    const WindowHandle other = _recorder.create();
    EXPECT_TRUE(_web.setParentWindow(_view, other));
    EXPECT_FALSE(_web.setParentWindow(_view, 999));
    EXPECT_EQ((Rect{0, 44, 800, 600}), _web.bounds(_view));
    EXPECT_TRUE(_web.isVisible(_view));
    EXPECT_EQ(1.25, _web.zoomFactor(_view));
    EXPECT_EQ(other, _web.parentWindow(_view));

    // Withdrawing a setting affects a view that already exists. View features behave differently:
    // a view keeps those it had when it was made.
    _web.setOfferedForTest(ViewSetting::PinchZoomEnabled, false);
    EXPECT_TRUE(_web.setSetting(_view, ViewSetting::ScriptEnabled, true));
    EXPECT_FALSE(_web.setSetting(_view, ViewSetting::PinchZoomEnabled, false));
    EXPECT_EQ(true, _web.setting(_view, ViewSetting::ScriptEnabled));
    // A setting that isn't offered reads as nullopt rather than false, so a caller can tell
    // "switched off" from "not there".
    EXPECT_EQ(std::nullopt, _web.setting(_view, ViewSetting::PinchZoomEnabled));

    // An open view that has gone nowhere has an empty source. A closed view has none at all, and
    // the last line of this test expects nullopt for it.
    EXPECT_EQ(u"", _web.source(_view));
    EXPECT_TRUE(_web.navigate(_view, u"file:///opt/zira/zira.html?lang=de"));
    EXPECT_TRUE(_web.reload(_view));
    EXPECT_TRUE(_web.moveFocus(_view, FocusReason::Programmatic));
    EXPECT_EQ(u"file:///opt/zira/zira.html?lang=de", _web.source(_view));
    // The navigation before the reload isn't counted as one.
    EXPECT_EQ(1, _web.reloadsForTest(_view));
    EXPECT_EQ(std::vector<FocusReason>{FocusReason::Programmatic}, _web.focusMovesForTest(_view));
    _web.setTitleForTest(_view, u"Letter");
    EXPECT_EQ(u"Letter", _web.documentTitle(_view));

    // Closing ends the id for good: a second close, a navigation and a read of the source are all
    // refused rather than treated as errors to throw.
    EXPECT_TRUE(_web.closeView(_view));
    EXPECT_FALSE(_web.isView(_view));
    EXPECT_FALSE(_web.closeView(_view));
    EXPECT_FALSE(_web.navigate(_view, u"about:blank"));
    EXPECT_EQ(std::nullopt, _web.source(_view));
}

// Handlers append a line to one shared list, so the comparison at the end checks the order across
// different events as well as what each handler was given.
TEST_F(WebViewTest, PageEventsReachTheirHandlersInOrder)
{
    std::vector<std::string> seen;
    const FrameId frame = _web.createFrameForTest(_view);
    _web.onWebMessageReceived(_view,
                              [&](const WebMessage& m)
                              {
                                  seen.push_back("message " + Util::utf16ToUtf8(m.source) + " " +
                                                 (m.text ? Util::utf16ToUtf8(*m.text) : "-") + " " +
                                                 Util::utf16ToUtf8(m.json));
                              });
    // A second handler for the same event is added to the first, not put in its place, and runs
    // after it. That is why "second" follows each of the view's own messages.
    _web.onWebMessageReceived(_view, [&](const WebMessage&) { seen.emplace_back("second"); });
    // A frame's message goes to the frame's handler and not to the view's: the expected list has
    // no "message" or "second" line for it. The text can be dereferenced here because the test
    // posts a string to this frame.
    _web.onFrameWebMessageReceived(frame,
                                   [&](const WebMessage& m)
                                   {
                                       EXPECT_EQ(frame, m.frame);
                                       seen.push_back("frame " + Util::utf16ToUtf8(*m.text));
                                   });
    _web.onDOMContentLoaded(_view, [&] { seen.emplace_back("loaded"); });
    // The handler answers by writing into the struct, which the test call hands back. The third
    // value in the test's braces is isRedirected, so the first navigation below is cancelled and
    // the second goes on.
    _web.onNavigationStarting(_view, [&](NavigationStart& s) { s.cancel = s.isRedirected; });
    _web.onNavigationCompleted(_view,
                               [&](const NavigationResult& r)
                               {
                                   seen.push_back("completed " + std::to_string(r.isSuccess) + " " +
                                                  std::to_string(r.webErrorStatus));
                               });
    // The kind is written as its number, so the expected "failed 2" also ties
    // RenderProcessUnresponsive to the value 2.
    _web.onProcessFailed(_view, [&](ProcessFailedKind kind)
                         { seen.push_back("failed " + std::to_string(static_cast<int>(kind))); });
    // This event carries no value. The handler asks the view, so the new state must be stored
    // before the handlers are called.
    _web.onContainsFullScreenElementChanged(
        _view,
        [&] {
            seen.push_back("full screen " + std::to_string(_web.containsFullScreenElement(_view)));
        });
    _web.onWindowCloseRequested(_view, [&] { seen.emplace_back("close"); });
    _web.onAcceleratorKeyPressed(_view, [&](AcceleratorKey& key)
                                 { key.handled = key.virtualKey == VirtualKey::Tab; });

    // The string is also delivered as a JSON string, with its quotes escaped: MSG "hi" becomes
    // "MSG \"hi\"", outer quotes included.
    _web.postStringForTest(_view, FrameId::None, u"file:///opt/zira/zira.html", u"MSG \"hi\"");
    _web.postJsonForTest(_view, FrameId::None, u"file:///p", u"{\"a\":1}");
    _web.postStringForTest(_view, frame, u"https://server/zira.html", u"CALL 1 getAllPrefs");
    _web.domContentLoadedForTest(_view);
    EXPECT_TRUE(_web.navigationStartingForTest(_view, {u"https://a/", false, true}).cancel);
    EXPECT_FALSE(_web.navigationStartingForTest(_view, {u"https://a/", true, false}).cancel);
    _web.navigationCompletedForTest(_view, {false, 17, 0});
    _web.processFailedForTest(_view, ProcessFailedKind::RenderProcessUnresponsive);
    _web.setFullScreenForTest(_view, true);
    // Setting the state it already has raises no event. Three calls give two lines, "full screen
    // 1" and "full screen 0".
    _web.setFullScreenForTest(_view, true);
    _web.setFullScreenForTest(_view, false);
    _web.windowCloseRequestedForTest(_view);
    // The key's answer is read from the returned struct, since this handler writes nothing to the
    // list: Tab is taken, V is left to the page.
    EXPECT_TRUE(
        _web.acceleratorKeyForTest(_view, {KeyEventKind::KeyDown, VirtualKey::Tab}).handled);
    EXPECT_FALSE(_web.acceleratorKeyForTest(_view, {KeyEventKind::KeyDown, VirtualKey::V}).handled);

    const std::vector<std::string> expected{
        "message file:///opt/zira/zira.html MSG \"hi\" \"MSG \\\"hi\\\"\"",
        "second",
        "message file:///p - {\"a\":1}",
        "second",
        "frame CALL 1 getAllPrefs",
        "loaded",
        "completed 0 17",
        "failed 2",
        "full screen 1",
        "full screen 0",
        "close"};
    EXPECT_EQ(expected, seen);
}

// A handler may return before it knows which view will show the new window. Taking a deferral
// keeps the request open, and the answer stands when the deferral is completed.
TEST_F(WebViewTest, NewWindowRequestIsAnsweredWhenItsDeferralCompletes)
{
    const ViewId popup = makeView(_environment);
    // Held outside the handler so that the deferral outlives it and can be completed later, as
    // asynchronous code would do.
    std::shared_ptr<Deferral> deferral;
    _web.onNewWindowRequested(_view,
                              [&](const std::shared_ptr<NewWindowRequest>& request)
                              {
                                  EXPECT_TRUE(request->isUserInitiated);
                                  request->handled = true;
                                  deferral = request->getDeferral();
                              });
    NewWindowRequest asked;
    asked.uri = u"file:///opt/zira/presenter.html";
    asked.isUserInitiated = true;
    const std::shared_ptr<NewWindowRequest> request =
        _web.newWindowRequestedForTest(_view, std::move(asked));

    EXPECT_TRUE(request->handled);
    EXPECT_TRUE(request->deferred());
    // Setting handled doesn't answer the request while a deferral is out. The new view can still
    // be filled in at this point.
    EXPECT_FALSE(request->answered());
    request->newWindow = popup;
    ASSERT_TRUE(deferral);
    deferral->complete();
    // Completing twice must be harmless, because more than one path in a caller may try to finish
    // the same request.
    deferral->complete();
    EXPECT_TRUE(request->answered());
    EXPECT_EQ(popup, request->newWindow);
}

TEST_F(WebViewTest, PermissionsLoginsAndDownloadsAreAnsweredByTheHandlers)
{
    // A handler that leaves the state alone gives Default, so the camera request shows that the
    // answer for one kind doesn't spill over to another.
    _web.onPermissionRequested(_view,
                               [](PermissionRequest& request)
                               {
                                   if (request.kind == PermissionKind::ClipboardRead)
                                       request.state = PermissionState::Deny;
                               });
    EXPECT_EQ(PermissionState::Deny,
              _web.permissionRequestedForTest(_view, {u"https://a/", PermissionKind::ClipboardRead})
                  .state);
    EXPECT_EQ(
        PermissionState::Default,
        _web.permissionRequestedForTest(_view, {u"https://a/", PermissionKind::Camera}).state);

    std::shared_ptr<BasicAuthenticationRequest> kept;
    _web.onBasicAuthenticationRequested(_view,
                                        [&](const std::shared_ptr<BasicAuthenticationRequest>& r)
                                        {
                                            kept = r;
                                            // Asking for the deferral is enough to keep the
                                            // request open. The returned object is dropped here,
                                            // and the request still isn't answered afterwards.
                                            r->getDeferral();
                                        });
    BasicAuthenticationRequest login;
    login.uri = u"https://site/private";
    const std::shared_ptr<BasicAuthenticationRequest> asked =
        _web.basicAuthenticationRequestedForTest(_view, std::move(login));
    // The handler and the raiser share one request object, so the user name and password written
    // through one pointer are seen through the other.
    ASSERT_EQ(asked, kept);
    EXPECT_FALSE(asked->answered());
    asked->userName = u"ada";
    asked->password = u"secret";
    // A deferral fetched by a second getDeferral call can complete the request, even though the
    // first one was let go. The credentials are set before this, since completing is what gives
    // the answer.
    asked->getDeferral()->complete();
    EXPECT_TRUE(asked->answered());
    EXPECT_FALSE(asked->cancel);

    std::vector<DownloadState> states;
    _web.onDownloadStarting(_view,
                            [&](DownloadStart& start)
                            {
                                start.handled = true;
                                // The download's id is already valid inside the start handler, so
                                // state changes can be followed from the very first one.
                                _web.onDownloadStateChanged(start.download, [&](DownloadState s)
                                                            { states.push_back(s); });
                            });
    const DownloadStart started = _web.downloadStartingForTest(_view, {u"https://site/a.odt"});
    ASSERT_NE(DownloadId::None, started.download);
    EXPECT_TRUE(started.handled);
    _web.setDownloadStateForTest(started.download, DownloadState::InProgress);
    _web.setDownloadStateForTest(started.download, DownloadState::Completed);
    // Completed is a final state: the download is dropped after its handlers have heard it. This
    // later change therefore reaches nobody, and a new handler for the same id is refused below.
    _web.setDownloadStateForTest(started.download, DownloadState::Interrupted);
    EXPECT_EQ((std::vector<DownloadState>{DownloadState::InProgress, DownloadState::Completed}),
              states)
        << "a download that ended is forgotten";
    EXPECT_FALSE(_web.onDownloadStateChanged(started.download, [](DownloadState) {}));
}

TEST_F(WebViewTest, DeferralsAreCountedUntilCompletedAndNewWindowsNeedAFreshView)
{
    // The handlers do nothing but keep their deferrals, so the test decides when each one
    // completes. The window request is raised first, which makes index 0 the window's and index 1
    // the login's.
    std::vector<std::shared_ptr<Deferral>> deferrals;
    _web.onNewWindowRequested(_view, [&](const std::shared_ptr<NewWindowRequest>& request)
                              { deferrals.push_back(request->getDeferral()); });
    _web.onBasicAuthenticationRequested(_view,
                                        [&](const std::shared_ptr<BasicAuthenticationRequest>& r)
                                        { deferrals.push_back(r->getDeferral()); });
    const std::shared_ptr<NewWindowRequest> window =
        _web.newWindowRequestedForTest(_view, NewWindowRequest());
    (void)_web.basicAuthenticationRequestedForTest(_view, BasicAuthenticationRequest());
    ASSERT_EQ(2U, deferrals.size());
    EXPECT_EQ(2U, _web.openDeferralsForTest());
    // The double completion lowers the count once, from 2 to 1. Counting it twice would hide the
    // window request that is still waiting.
    deferrals[1]->complete();
    deferrals[1]->complete();
    EXPECT_EQ(1U, _web.openDeferralsForTest());

    // The new window's view must be one that has shown nothing yet.
    const ViewId used = makeView(_environment);
    // The navigation is what makes this view unfit. It is refused with EINVAL as a view in the
    // wrong state, while the unknown id 999 gives ENOENT.
    ASSERT_TRUE(_web.navigate(used, u"https://site.example/"));
    EXPECT_EQ(EINVAL, _web.setNewWindow(*window, used));
    EXPECT_EQ(ENOENT, _web.setNewWindow(*window, ViewId{999}));
    const ViewId fresh = makeView(_environment);
    // When the back end refuses, newWindow must stay None, so the request can be tried again with
    // the same fresh view once the error is cleared.
    _web.setNewWindowErrorForTest(EIO);
    EXPECT_EQ(EIO, _web.setNewWindow(*window, fresh));
    EXPECT_EQ(ViewId::None, window->newWindow);
    _web.setNewWindowErrorForTest(0);
    EXPECT_EQ(0, _web.setNewWindow(*window, fresh));
    EXPECT_EQ(fresh, window->newWindow);
    // Nothing in this test sets handled itself. A successful setNewWindow leaves it true.
    EXPECT_TRUE(window->handled);
    deferrals[0]->complete();
    EXPECT_EQ(0U, _web.openDeferralsForTest());

    // A deferral let go uncompleted stays open: the page never got its answer.
    (void)_web.newWindowRequestedForTest(_view, NewWindowRequest());
    // Clearing the list lets go of the test's hold on the third deferral without completing it.
    // The two completed ones don't count, so exactly one stays open.
    deferrals.clear();
    EXPECT_EQ(1U, _web.openDeferralsForTest());
}

// Asking for an address changes what source returns at once but raises no event. The event belongs
// to the page's own report, and it comes for each report, even when the address is the same as
// before.
TEST_F(WebViewTest, SourceChangesReachTheirHandlersWhenThePageTellsThem)
{
    int changes = 0;
    _web.onSourceChanged(_view, [&] { ++changes; });
    ASSERT_TRUE(_web.navigate(_view, u"https://idp.example/login"));
    EXPECT_EQ(0, changes) << "a navigation asked for is not yet the page's";
    EXPECT_EQ(u"https://idp.example/login", _web.source(_view));
    _web.setSourceForTest(_view, u"https://idp.example/next");
    _web.setSourceForTest(_view, u"https://idp.example/next");
    EXPECT_EQ(2, changes);
    EXPECT_EQ(u"https://idp.example/next", _web.source(_view));
}

TEST_F(WebViewTest, FeaturesAnOlderRuntimeLacks)
{
    EXPECT_TRUE(_web.offers(_view, ViewFeature::LoginAndDownloadEvents));
    // Offered features are fixed for a view when it is made. The old view must be created between
    // switching these off and switching them on again. It then lacks them for good, while the
    // fixture's view keeps them.
    _web.setOfferedForTest(ViewFeature::LoginAndDownloadEvents, false);
    _web.setOfferedForTest(ViewFeature::SourceKindFilters, false);
    EXPECT_TRUE(_web.offers(_view, ViewFeature::SourceKindFilters)) << "only later views lack it";
    const ViewId old = makeView(_environment);
    _web.setOfferedForTest(ViewFeature::LoginAndDownloadEvents, true);
    _web.setOfferedForTest(ViewFeature::SourceKindFilters, true);
    EXPECT_FALSE(_web.offers(old, ViewFeature::LoginAndDownloadEvents));
    EXPECT_FALSE(_web.offers(old, ViewFeature::SourceKindFilters));
    EXPECT_FALSE(_web.offers(ViewId{999}, ViewFeature::SourceKindFilters));
    EXPECT_FALSE(_web.onBasicAuthenticationRequested(
        old, [](const std::shared_ptr<BasicAuthenticationRequest>&) {}));
    EXPECT_FALSE(_web.onDownloadStarting(old, [](DownloadStart&) {}));
    // Without source kind filters, a filter for all kinds can't be honoured and gives ENOTSUP. The
    // same pattern for documents alone is accepted, so callers can fall back to it.
    EXPECT_EQ(ENOTSUP, _web.addResourceFilter(
                           old, {u"*/zira.html*", ResourceContext::Document, RequestSourceAll}));
    EXPECT_EQ(0, _web.addResourceFilter(
                     old, {u"*/zira.html*", ResourceContext::Document, RequestSourceDocument}));
    EXPECT_TRUE(_web.onDownloadStarting(_view, [](DownloadStart&) {}));
    // With false as the last argument the start carries no download id, even though a handler is
    // registered and the view has the feature.
    EXPECT_EQ(DownloadId::None,
              _web.downloadStartingForTest(_view, {u"https://site/a.odt"}, false).download);

    // Frames: a fresh non-zero id by default; 0, none, or no events as the test asks.
    const FrameId usual = _web.createFrameForTest(_view);
    const FrameId zero = _web.createFrameForTest(_view, {true, 0U});
    const FrameId silent = _web.createFrameForTest(_view, {false, std::nullopt});
    ASSERT_TRUE(_web.browserFrameId(usual).has_value());
    EXPECT_NE(0U, *_web.browserFrameId(usual));
    // Zero is an id the browser reported, nullopt means that it reported none. Code that tests the
    // value alone would mix the two up.
    EXPECT_EQ(0U, _web.browserFrameId(zero));
    EXPECT_EQ(std::nullopt, _web.browserFrameId(silent));
    EXPECT_TRUE(_web.frameHasEvents(zero));
    EXPECT_FALSE(_web.frameHasEvents(silent));
    // A frame without events refuses navigation handlers, message handlers, scripts and posts, so
    // the caller learns at registration that nothing will come.
    EXPECT_FALSE(_web.onFrameNavigationStarting(silent, [](NavigationStart&) {}));
    EXPECT_FALSE(_web.onFrameNavigationCompleted(silent, [](const NavigationResult&) {}));
    EXPECT_FALSE(_web.onFrameWebMessageReceived(silent, [](const WebMessage&) {}));
    EXPECT_FALSE(_web.executeScript(silent, u"1", nullptr));
    EXPECT_FALSE(_web.postWebMessageAsJson(silent, u"{}"));
    bool destroyed = false;
    // The destroyed event is the exception: it works even for a frame without the others, so code
    // that keeps data per frame can still drop it.
    EXPECT_TRUE(_web.onFrameDestroyed(silent, [&] { destroyed = true; }));
    _web.destroyFrameForTest(silent);
    EXPECT_TRUE(destroyed);
}

TEST_F(WebViewTest, DocumentScriptsCompleteThroughTheUiQueue)
{
    std::vector<std::pair<int, std::u16string>> results;
    const auto record = [&](int error, const std::u16string& id)
    { results.emplace_back(error, id); };
    ASSERT_TRUE(_web.addScriptToExecuteOnDocumentCreated(_view, u"window.a = 1;", record));
    // Here FailAtOnce doesn't change the return value, unlike with createEnvironment: the call is
    // still true, and the error arrives through the completion with an empty id.
    _web.setDocumentScriptOutcomeForTest(HeadlessWebView::Outcome::FailAtOnce, EIO);
    ASSERT_TRUE(_web.addScriptToExecuteOnDocumentCreated(_view, u"window.b = 1;", record));
    EXPECT_TRUE(results.empty());
    _platform.pumpPending();
    const std::vector<std::pair<int, std::u16string>> expected{{0, u"1"}, {EIO, u""}};
    EXPECT_EQ(expected, results);
    // The failed script is in this list too, since the list records what was asked for and not
    // what succeeded.
    EXPECT_EQ((std::vector<std::u16string>{u"window.a = 1;", u"window.b = 1;"}),
              _web.documentScriptsForTest(_view));

    EXPECT_TRUE(_web.stop(_view));
    EXPECT_EQ(1, _web.stopsForTest(_view));
    EXPECT_TRUE(_web.closeView(_view));
    EXPECT_FALSE(_web.addScriptToExecuteOnDocumentCreated(_view, u"1", record));
}

TEST(FileStreamTest, ReadsSeeksAndRefusesWhatIsNoFile)
{
    const testsupport::TempFolder folder("webview-file");
    folder.write("media.vtt", "WEBVTT\n\n00:00.000");
    // Starts at -1 to show that a successful open writes 0 instead of leaving the value as it was.
    int error = -1;
    const std::shared_ptr<FileStream> stream = FileStream::open(folder.path("media.vtt"), error);
    ASSERT_TRUE(stream);
    EXPECT_EQ(0, error);
    // Six letters and two line ends come before the time stamp, which has nine characters: 8 + 9 =
    // 17. Seeking to 8 therefore leaves just "00:00.000" to read.
    EXPECT_EQ(17U, stream->size());
    EXPECT_EQ(8U, stream->seek(8, ContentStream::Origin::Begin));
    EXPECT_EQ("00:00.000", stream->readToEnd());
    // The position becomes 17 + 12 = 29. Reading there returns 0 bytes and isn't an error.
    EXPECT_EQ(29U, stream->seek(12, ContentStream::Origin::End)) << "past the end, as a file";
    char buffer[4];
    EXPECT_EQ(0U, stream->read(buffer, sizeof buffer));
    // From 29, a step of -30 would land at -1 and is refused without moving. The next step of -29
    // reaches 0, which proves that the position was still 29.
    EXPECT_EQ(std::nullopt, stream->seek(-30, ContentStream::Origin::Current));
    EXPECT_EQ(0U, stream->seek(-29, ContentStream::Origin::Current));

    EXPECT_EQ(nullptr, FileStream::open(folder.path("missing.vtt"), error));
    EXPECT_EQ(ENOENT, error);
    // The folder itself exists but can't be read as a file, so the error is EISDIR and not ENOENT.
    EXPECT_EQ(nullptr, FileStream::open(folder.path(), error));
    EXPECT_EQ(EISDIR, error);
}

// The view and its handler list go away while the event is being delivered. The delivery has to
// notice this before calling the next handler, and a second event finds nobody to call.
TEST_F(WebViewTest, HandlerThatClosesItsViewEndsTheEvent)
{
    int later = 0;
    _web.onDOMContentLoaded(_view, [&] { _web.closeView(_view); });
    _web.onDOMContentLoaded(_view, [&] { ++later; });
    _web.domContentLoadedForTest(_view);
    _web.domContentLoadedForTest(_view);
    EXPECT_EQ(0, later);
    EXPECT_FALSE(_web.onDOMContentLoaded(_view, [] {}));
}

// An exception from one handler is caught during delivery: it doesn't reach the code that raised
// the event, and the handler after it still runs.
TEST_F(WebViewTest, ThrowingHandlerDoesNotStopTheNext)
{
    int later = 0;
    _web.onWindowCloseRequested(_view, [] { throw std::runtime_error("page handler"); });
    _web.onWindowCloseRequested(_view, [&] { ++later; });
    _web.windowCloseRequestedForTest(_view);
    EXPECT_EQ(1, later);
}

// The headless view runs no script. It keeps each one with its completion until the test supplies
// a result, a failure or a close.
TEST_F(WebViewTest, ScriptsAreCompletedByTheTest)
{
    std::vector<std::pair<int, std::u16string>> results;
    const auto record = [&](int error, const std::u16string& json)
    { results.emplace_back(error, json); };
    ASSERT_TRUE(_web.executeScript(_view, u"location.origin", record));
    ASSERT_TRUE(_web.executeScript(_view, u"window.x = 1", nullptr));
    ASSERT_TRUE(_web.executeScript(_view, u"(() => true)()", record));
    // The script with a null completion is recorded with the others but isn't waiting for
    // anything, so three scripts leave two pending.
    EXPECT_EQ(2U, _web.pendingScriptsForTest(_view)) << "one has no completion";
    EXPECT_EQ((std::vector<std::u16string>{u"location.origin", u"window.x = 1", u"(() => true)()"}),
              _web.scriptsForTest(_view));

    // Results go to the oldest pending script first. The first call answers location.origin, the
    // failure then goes to the third script, and the last call returns false because none is left.
    EXPECT_TRUE(_web.completeScriptForTest(_view, FrameId::None, u"\"https://server:443\""));
    EXPECT_TRUE(_web.failScriptForTest(_view, FrameId::None, EINVAL));
    EXPECT_FALSE(_web.completeScriptForTest(_view, FrameId::None, u"null"));
    const std::vector<std::pair<int, std::u16string>> expected{{0, u"\"https://server:443\""},
                                                               {EINVAL, u""}};
    EXPECT_EQ(expected, results);

    results.clear();
    ASSERT_TRUE(_web.executeScript(_view, u"1", record));
    // Closing the view cancels what is pending, but the ECANCELED completion is queued. A caller
    // can close a view without its own completion running in the middle of the call.
    ASSERT_TRUE(_web.closeView(_view));
    EXPECT_TRUE(results.empty()) << "no completion runs inside the close";
    _platform.pumpPending();
    EXPECT_EQ((std::vector<std::pair<int, std::u16string>>{{ECANCELED, u""}}), results);

    EXPECT_FALSE(_web.executeScript(_view, u"1", record));
    EXPECT_FALSE(_web.postWebMessageAsJson(_view, u"{}"));
}

TEST_F(WebViewTest, FramesHaveTheirOwnScriptsAndMessages)
{
    std::vector<FrameId> created;
    _web.onFrameCreated(_view, [&](FrameId frame) { created.push_back(frame); });
    const FrameId frame = _web.createFrameForTest(_view);
    const FrameId other = _web.createFrameForTest(_view);
    EXPECT_EQ((std::vector<FrameId>{frame, other}), created);
    EXPECT_NE(frame, other);
    EXPECT_EQ(_view, _web.viewOf(frame));

    // Three outcomes can be told apart: 0 if the completion didn't run, 1 for the right JSON and
    // -1 for any other.
    int result = 0;
    ASSERT_TRUE(_web.executeScript(frame, u"location.origin",
                                   [&](int, const std::u16string& json)
                                   { result = json == u"\"https://s:443\"" ? 1 : -1; }));
    ASSERT_TRUE(_web.postWebMessageAsJson(frame, u"{\"id\":1,\"reply\":\"\"}"));
    ASSERT_TRUE(_web.postWebMessageAsJson(_view, u"{\"id\":2}"));
    EXPECT_EQ(std::vector<std::u16string>{u"location.origin"}, _web.scriptsForTest(_view, frame));
    // Scripts and posted messages are kept by frame. The main page's list, read without a frame,
    // must not pick up what was sent to a child frame, and neither must the sibling's.
    EXPECT_TRUE(_web.scriptsForTest(_view).empty());
    EXPECT_TRUE(_web.scriptsForTest(_view, other).empty());
    EXPECT_EQ(std::vector<std::u16string>{u"{\"id\":1,\"reply\":\"\"}"},
              _web.postedMessagesForTest(_view, frame));
    EXPECT_EQ(std::vector<std::u16string>{u"{\"id\":2}"}, _web.postedMessagesForTest(_view));
    // This completion runs inside the call, so the result is there without pumping the queue.
    EXPECT_TRUE(_web.completeScriptForTest(_view, frame, u"\"https://s:443\""));
    EXPECT_EQ(1, result);

    std::vector<std::string> seen;
    _web.onFrameNavigationStarting(frame, [&](NavigationStart& s)
                                   { seen.push_back("starting " + Util::utf16ToUtf8(s.uri)); });
    _web.onFrameNavigationCompleted(frame, [&](const NavigationResult&)
                                    { seen.emplace_back("completed"); });
    _web.onFrameDestroyed(frame, [&] { seen.emplace_back("destroyed"); });
    _web.frameNavigationStartingForTest(frame, {u"https://s/zira.html"});
    _web.frameNavigationCompletedForTest(frame, {});
    // The handlers hear of the destruction first. Afterwards the id is no longer a frame, and
    // scripts for it are refused.
    _web.destroyFrameForTest(frame);
    EXPECT_EQ((std::vector<std::string>{"starting https://s/zira.html", "completed", "destroyed"}),
              seen);
    EXPECT_FALSE(_web.isFrame(frame));
    EXPECT_FALSE(_web.executeScript(frame, u"1", nullptr));

    ASSERT_TRUE(_web.closeView(_view));
    EXPECT_FALSE(_web.isFrame(other)) << "a view's frames go with it";
}

// -- resource filters: the shell's four, as a document view and an account view add them --

struct FilterCase
{
    const char* name;
    std::u16string uri;
    ResourceContext context;
    RequestSourceKind sourceKind;
    // Compared both with the result of raising the request and with the number of times the
    // handler ran, so the two can't disagree unnoticed.
    bool reachesHandler;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class WebViewFilterTest : public WebViewTest, public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(WebViewFilterTest, RequestReachesTheHandlerOnlyThroughAFilter)
{
    // A filter given as a pattern alone applies to any context and source kind used in the cases
    // below. The editor page's filter is the one that narrows the context, to Document.
    ASSERT_EQ(0, _web.addResourceFilter(_view, {u"zira://*"}));
    ASSERT_EQ(0, _web.addResourceFilter(_view, {MediaFilter}));
    ASSERT_EQ(0, _web.addResourceFilter(_view, {u"*/zira.html*", ResourceContext::Document}));
    ASSERT_EQ(0, _web.addResourceFilter(_view, {u"*/ziralocal/bundled/*"}));
    int handled = 0;
    _web.onWebResourceRequested(_view, [&](WebResourceRequest&) { ++handled; });

    WebResourceRequest request;
    request.uri = GetParam().uri;
    request.context = GetParam().context;
    request.sourceKind = GetParam().sourceKind;
    EXPECT_EQ(GetParam().reachesHandler, _web.resourceRequestForTest(_view, request));
    EXPECT_EQ(GetParam().reachesHandler ? 1 : 0, handled);
}

constexpr ResourceContext Document = ResourceContext::Document;
constexpr ResourceContext Media = ResourceContext::Media;
constexpr ResourceContext Script = ResourceContext::Script;

INSTANTIATE_TEST_SUITE_P(
    ShellFilters, WebViewFilterTest,
    ::testing::Values(
        FilterCase{"ZiraMedia", u"zira://media?WOPISrc=x&Tag=1", Media, RequestSourceDocument,
                   true},
        FilterCase{"ZiraFromServiceWorker", u"zira://x", Media, RequestSourceServiceWorker, true},
        FilterCase{"ZiraSchemeIsCaseExact", u"ZIRA://media", Media, RequestSourceDocument, false},
        FilterCase{"MediaHost", u"https://media.vado.invalid/media?Tag=1", Media,
                   RequestSourceDocument, true},
        FilterCase{"MediaHostNeedsItsSlash", u"https://media.vado.invalid.example/x", Media,
                   RequestSourceDocument, false},
        FilterCase{"MediaOverHttp", u"http://media.vado.invalid/media", Media,
                   RequestSourceDocument, false},
        FilterCase{"EditorPageInDocumentContext", u"https://server/browser/x/zira.html?a=1",
                   Document, RequestSourceDocument, true},
        FilterCase{"EditorPageWithNothingAfter", u"https://server/zira.html", Document,
                   RequestSourceDocument, true},
        FilterCase{"EditorPageAsScriptIsNotFiltered", u"https://server/zira.html", Script,
                   RequestSourceDocument, false},
        FilterCase{"EditorPageNeedsTheSlash", u"https://server/myzira.html", Document,
                   RequestSourceDocument, false},
        FilterCase{"BundledFileAnyContext", u"https://server/ziralocal/bundled/zira.js", Script,
                   RequestSourceSharedWorker, true},
        FilterCase{"BundledFolderAlone", u"https://server/ziralocal/bundled/", Document,
                   RequestSourceDocument, true},
        FilterCase{"BundledNeedsItsFolder", u"https://server/ziralocal/bundledx/a.js", Script,
                   RequestSourceDocument, false},
        FilterCase{"OtherAddress", u"https://server/index.html", Document, RequestSourceDocument,
                   false}),
    testsupport::ByName());

// A star matches any run of characters, the empty one included, and the pattern must cover the
// whole text. In "abxbbc" the second star of "a*b*c" takes "xbb". With a "d" added, nothing in the
// pattern can match the end, so it fails.
TEST(ResourceFilterTest, WildcardsAndSourceKinds)
{
    EXPECT_TRUE(ResourceFilter::patternMatches(u"*", u""));
    EXPECT_TRUE(ResourceFilter::patternMatches(u"a*b*c", u"abxbbc"));
    EXPECT_TRUE(ResourceFilter::patternMatches(u"**a", u"a"));
    EXPECT_FALSE(ResourceFilter::patternMatches(u"a*b*c", u"abxbbcd"));
    EXPECT_FALSE(ResourceFilter::patternMatches(u"abc", u"ab"));
    EXPECT_FALSE(ResourceFilter::patternMatches(u"", u"a"));

    const ResourceFilter documentsOnly{u"*", ResourceContext::All, RequestSourceDocument};
    EXPECT_TRUE(documentsOnly.matches(u"x", ResourceContext::Image, RequestSourceDocument));
    // The pattern and the context both fit here. The source kind alone rules the request out, so
    // all three conditions must hold.
    EXPECT_FALSE(documentsOnly.matches(u"x", ResourceContext::Image, RequestSourceServiceWorker));
}

TEST_F(WebViewTest, FilterNeedsAPatternAViewAndTheBackEnd)
{
    EXPECT_EQ(EINVAL, _web.addResourceFilter(_view, {u""}));
    EXPECT_EQ(ENOENT, _web.addResourceFilter(ViewId{4242}, {u"*"}));
    // When the back end fails, the filter must not be listed either. The empty list below also
    // covers the refused empty pattern.
    _web.setResourceFilterErrorForTest(EIO);
    EXPECT_EQ(EIO, _web.addResourceFilter(_view, {u"zira://*"}));
    EXPECT_TRUE(_web.resourceFilters(_view).empty());
}

// Takes one request through a filter, a handler that reads the body and a response, then checks
// that both the request and the response can still be read in full.
TEST_F(WebViewTest, ResponseStatusReasonHeadersAndBodyReadBack)
{
    ASSERT_EQ(0, _web.addResourceFilter(_view, {u"*/ziralocal/bundled/*"}));
    std::string postedBody;
    _web.onWebResourceRequested(
        _view,
        [&](WebResourceRequest& request)
        {
            EXPECT_EQ(u"POST", request.method);
            EXPECT_TRUE(request.headers.contains(u"origin"));
            // Header names are looked up without regard to case: the field is stored as "Origin"
            // and found as "origin" and "ORIGIN". A missing one is nullopt, not an empty string.
            EXPECT_EQ(u"https://site", request.headers.get(u"ORIGIN"));
            EXPECT_EQ(std::nullopt, request.headers.get(u"Range"));
            // Read the body, then put it back for the network, as the form keeper does.
            postedBody = request.content->readToEnd().value_or("?");
            EXPECT_EQ(0U, request.content->seek(0, ContentStream::Origin::Begin));
            // The header text is split at each CRLF into name and value, without the space after
            // the colon. The CRLF at its end adds no empty field, so three lines give exactly
            // three fields, in the order written.
            request.response = _web.createResponse(
                _environment, std::make_shared<MemoryStream>("0123456789"), 206, u"Partial Content",
                u"Content-Type: text/vtt\r\nContent-Range: bytes 0-9/10\r\n"
                u"Content-Length: 10\r\n");
        });

    WebResourceRequest request;
    request.uri = u"https://server/ziralocal/bundled/a.js";
    request.method = u"POST";
    request.headers = {{u"Origin", u"https://site"}};
    request.content = std::make_shared<MemoryStream>("token=abc&x=1");
    // The handler writes its response into this same object, which is why it can be read from the
    // local request afterwards.
    ASSERT_TRUE(_web.resourceRequestForTest(_view, request));

    EXPECT_EQ("token=abc&x=1", postedBody);
    EXPECT_EQ("token=abc&x=1", request.content->readToEnd()) << "the body is whole again";
    ASSERT_TRUE(request.response);
    EXPECT_EQ(206, request.response->statusCode());
    EXPECT_EQ(u"Partial Content", request.response->reasonPhrase());
    const std::vector<std::pair<std::u16string, std::u16string>> headers{
        {u"Content-Type", u"text/vtt"},
        {u"Content-Range", u"bytes 0-9/10"},
        {u"Content-Length", u"10"}};
    EXPECT_EQ(headers, request.response->headers().fields());
    ASSERT_TRUE(request.response->content());
    EXPECT_EQ(10U, request.response->content()->size());
    EXPECT_EQ("0123456789", request.response->content()->readToEnd());

    // A response belongs to an environment, so an unknown one gives a null pointer and no response
    // object.
    EXPECT_EQ(nullptr, _web.createResponse(EnvironmentId{4242}, nullptr, 404, u"Not Found", u""));
}

// Unlike a FileStream, a MemoryStream refuses to move past its end, and callers can't rely on the
// same seek working for both kinds.
TEST(MemoryStreamTest, SeeksWithinItsBytesOnly)
{
    MemoryStream stream("abcdef");
    char buffer[4];
    // Two before the end of six bytes is 4, so the buffer of four gets just "ef". The next read
    // returns 0 because the position is then 6.
    EXPECT_EQ(4U, stream.seek(-2, ContentStream::Origin::End));
    EXPECT_EQ(2U, stream.read(buffer, sizeof buffer));
    EXPECT_EQ(0U, stream.read(buffer, sizeof buffer));
    // One step on from 6 would be 7 and is refused, as is -1 from the start. Neither moves the
    // position: five back from 6 gives 1, and "bcdef" is left.
    EXPECT_EQ(std::nullopt, stream.seek(1, ContentStream::Origin::Current));
    EXPECT_EQ(std::nullopt, stream.seek(-1, ContentStream::Origin::Begin));
    EXPECT_EQ(1U, stream.seek(-5, ContentStream::Origin::Current));
    EXPECT_EQ("bcdef", stream.readToEnd());
}

} // namespace
