// The document window procedure on the headless platform: hit tests, sizing, creation, activation
// and destruction, the messages that hand work to a tab, the warning boxes, the tab context menu,
// and closing tabs and windows at once.

#include "windows/vado/DocumentWindowProc.hpp"

#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "net/FakeSocket.h"
#include "test/CaseNames.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/TabClosing.hpp"
#include "windows/vado/WindowHelpers.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using vadotest::ShellWindowsTest;

// Drives the document window procedure through a headless platform: the tests build windows with
// tabs, send or post messages, and check window state, views, boxes and descriptors. The fixture
// hands the base a callback that forwards messages to _proc, which works on the same _windows that
// the tests read. Sent messages act before the call returns, while posted ones wait for
// pumpPending. Closing a window destroys its state, so handles, ids and descriptors are copied out
// first. _serverStops counts the stop callback, expected once the last window has gone. The later
// tests check a new tab's defaults and which addresses reach the system browser.
class DocumentWindowProcTest : public ShellWindowsTest
{
protected:
    // The base is constructed before _proc, so the lambda may only capture this here. A message
    // dispatched while the base constructor is still running would reach a _proc that does not
    // exist yet.
    DocumentWindowProcTest()
        : ShellWindowsTest([this](ui::Message& message) { return _proc(message); })
    {
        setServerStop([this] { ++_serverStops; });
    }

    // The stop callback captures this and writes to _serverStops. Derived members are gone before
    // the base destructor runs, so the callback is emptied here; otherwise a window destroyed
    // during base teardown could touch a dead counter.
    ~DocumentWindowProcTest() override { setServerStop({}); }

    // Tells whether a descriptor number is no longer open, without reading from it. The answer
    // holds only until the number is reused: a descriptor opened in between could take the same
    // number and look like the old one, still open.
    static bool isClosed(int fd)
    {
        // With a timeout of 0 the poll returns at once. For a descriptor that is not open it
        // counts the entry, giving 1, and sets POLLNVAL alone; an open and idle one gives 0.
        pollfd entry{fd, POLLIN, 0};
        return fakeSocketPoll(&entry, 1, 0) == 1 && entry.revents == POLLNVAL;
    }

    // Bound to the base's _windows, which is constructed earlier and destroyed later than this
    // member.
    DocumentWindowProc _proc{_windows};
    int _serverStops = 0;
};

TEST_F(DocumentWindowProcTest, HitTestsAndSizingGoThroughTheTitleBarsGeometry)
{
    // The window is placed at 100,100 with a size of 1000 x 800, so the screen points below turn
    // into offsets by subtracting 100.
    WindowState& state = windowWith({"a.odt"});
    const ui::WindowHandle window = state.hwnd;
    _platform.setWindowPos(window, ui::Rect{100, 100, 1100, 900}, ui::SWP_NOZORDER);
    const auto hit = [&](ui::Point point)
    { return _platform.send(window, ui::WM_NCHITTEST, 0, ui::packPoint(point)); };
    // 5 in from the left edge and 3 down from the top: close enough to both edges to count as the
    // corner.
    EXPECT_EQ(ui::HTTOPLEFT, hit({105, 103}));
    // 20 below the top edge, which is past the resize border but still within the title bar, so
    // the point drags the window.
    EXPECT_EQ(ui::HTCAPTION, hit({600, 120}));
    EXPECT_EQ(ui::HTCLIENT, hit({600, 500}));
    // Mirrored, the client x runs from the right: the corner under the point stays the same.
    _platform.setExStyle(window, _platform.exStyle(window) | ui::WS_EX_LAYOUTRTL);
    // In mirrored client coordinates this point lies about 995 from the origin, which now sits at
    // the right. A handler that skipped the mirroring would report the right corner here.
    EXPECT_EQ(ui::HTTOPLEFT, hit({105, 103}));
    EXPECT_EQ(ui::HTTOPRIGHT, hit({1095, 103}));

    // Dragging the left edge of a 1920 x 1080 work area's window below 480 keeps its right edge.
    _platform.desktop().setMonitors(
        {ui::MonitorInfo{0, ui::Rect{0, 0, 1920, 1080}, ui::Rect{0, 0, 1920, 1080}, true, 96}});
    // Shared, because the handler changes the rectangle in place and the test reads the result
    // through the same object.
    const auto rect = std::make_shared<ui::Rect>(ui::Rect{700, 100, 1000, 300});
    EXPECT_EQ(1, _platform.send(window, ui::WM_SIZING, ui::WMSZ_LEFT, 0, ui::Payload::of(rect)));
    // The dragged rectangle is 300 x 200. The right edge stays at 1000, so the left becomes 1000 -
    // 480 = 520. Dragging a side edge names no vertical edge to keep, so the height grows around
    // the centre at 200: 200 - 180 = 20 and 200 + 180 = 380.
    EXPECT_EQ((ui::Rect{520, 20, 1000, 380}), *rect) << "480 wide, 360 high around the centre";
    *rect = ui::Rect{700, 100, 1000, 300};
    // 0 is none of the WMSZ_ edge values. The message still counts as handled, with result 1, but
    // the too small rectangle is left alone.
    EXPECT_EQ(1, _platform.send(window, ui::WM_SIZING, 0, 0, ui::Payload::of(rect)));
    EXPECT_EQ((ui::Rect{700, 100, 1000, 300}), *rect) << "not an edge: unchanged";
}

TEST_F(DocumentWindowProcTest, AWindowCreatedOverATaskBarMovesOffItAndAcceptsFiles)
{
    // A task bar of 48 on the left.
    _platform.desktop().setMonitors(
        {ui::MonitorInfo{0, ui::Rect{0, 0, 1920, 1080}, ui::Rect{48, 0, 1920, 1080}, true, 96}});
    // Created straight through the platform and not through _windows, so that what the procedure
    // does on creation shows by itself, without the registration that createDocumentWindow adds.
    ui::WindowCreation creation;
    creation.className = DocumentWindowClass;
    creation.style = ui::WS_OVERLAPPEDWINDOW;
    creation.rect = ui::Rect{10, 20, 810, 620};
    const ui::WindowHandle window = _platform.createWindow(creation);
    ASSERT_NE(0U, window);
    // The window is shifted by the work area's offset and not clamped to its edge: 10 + 48 = 58.
    // The size stays 800 x 600 and the top stays at 20, as the work area starts at 0 vertically.
    EXPECT_EQ((ui::Rect{58, 20, 858, 620}), _platform.windowRect(window));
    EXPECT_TRUE(_platform.dragDrop().acceptsFiles(window));
    EXPECT_EQ(nullptr, _windows.findWindow(window)) << "the creator registers it";
}

TEST_F(DocumentWindowProcTest, TheWindowsOwnMessagesPaintPlaceAndTimeIt)
{
    WindowState& state = windowWith({"a.odt"});
    const ui::WindowHandle window = state.hwnd;
    _platform.setWindowPos(window, ui::Rect{100, 100, 1100, 900}, ui::SWP_NOZORDER);

    // The title bar is painted black, so that the frame drawn into the client area shows.
    _platform.desktop().clearFilledRects(window);
    _platform.send(window, ui::WM_PAINT);
    // The width is the window's full 1000 because the client area reaches to its side edges; 44 is
    // the height of the title bar at this scale.
    EXPECT_EQ((std::vector<ui::FilledRect>{{ui::Rect{0, 0, 1000, 44}, 0x000000}}),
              _platform.desktop().filledRects(window));

    // The client area keeps the window's top; without a custom title bar the default decides.
    const auto proposed = std::make_shared<ui::Rect>(ui::Rect{100, 100, 1100, 900});
    // The 1 says that the payload holds a proposed window rectangle, which the handler turns into
    // the client area in place. An unchanged top means that no system caption is cut off above the
    // client area.
    _platform.send(window, ui::WM_NCCALCSIZE, 1, 0, ui::Payload::of(proposed));
    EXPECT_EQ(100, proposed->top);

    // The window takes the suggested rectangle as it is, position and size. Working out a size of
    // its own would put it out of step with the new scale.
    const ui::Rect suggested{200, 150, 1700, 1350};
    _platform.send(window, ui::WM_DPICHANGED, 0, 0, ui::Payload::of(suggested));
    EXPECT_EQ(suggested, _platform.windowRect(window));

    EXPECT_EQ(static_cast<ui::LResult>(_platform.systemColor(ui::SystemColor::Window)),
              _platform.send(window, ui::WM_CTLCOLORSTATIC));

    // The discard timer fires once and is free to be armed again.
    ASSERT_NE(0U, state.discardDue);
    // Timers recorded while the window was set up would spoil the exact comparison below.
    _timers.clear();
    // The clock moves by six seconds in two steps with a pump after each. A timer that kept
    // repeating would leave a second entry in _timers, and the comparison with a single
    // DiscardTimer would fail.
    _platform.advanceClockForTest(std::chrono::milliseconds(1000));
    _platform.pumpPending();
    _platform.advanceClockForTest(std::chrono::milliseconds(5000));
    _platform.pumpPending();
    EXPECT_EQ((std::vector<std::uintptr_t>{DiscardTimer}), _timers);
    // 0 means that no discard is pending, which is the state from which the timer can be armed
    // again.
    EXPECT_EQ(0U, state.discardDue);
}

TEST_F(DocumentWindowProcTest, AnActiveWindowOpensTheDevToolsOfItsTabAndBecomesTheLastActive)
{
    WindowState& first = windowWith({"a.odt"});
    WindowState& second = windowWith({"b.odt"});
    const ui::WindowHandle window = first.hwnd;
    DocumentTab* tab = _windows.findTab(first.activeTab);
    ASSERT_NE(nullptr, tab);
    // The developer tools belong to a view, so the tab needs one before the hot key can have a
    // visible effect.
    tab->webView = makeView(window);
    ASSERT_EQ(second.hwnd, _windows.lastActiveWindow());

    // The window exists but has not been activated, so the hot key is not registered yet and the
    // press finds no taker.
    EXPECT_FALSE(_platform.pressHotKeyForTest(ui::MOD_CONTROL | ui::MOD_SHIFT, ui::VirtualKey::I));
    _platform.send(window, ui::WM_ACTIVATE, 1);
    EXPECT_EQ(window, _windows.lastActiveWindow());
    EXPECT_TRUE(_platform.pressHotKeyForTest(ui::MOD_CONTROL | ui::MOD_SHIFT, ui::VirtualKey::I));
    // The press succeeds at once, but its effect travels through the message queue, so the count
    // is read after a pump.
    _platform.pumpPending();
    EXPECT_EQ(1, _platform.headlessWebView().devToolsOpenedForTest(tab->webView));

    // Deactivation gives the hot key back. Keeping it would take the key combination from other
    // programs while the window is in the background.
    _platform.send(window, ui::WM_ACTIVATE, WA_INACTIVE);
    EXPECT_FALSE(_platform.pressHotKeyForTest(ui::MOD_CONTROL | ui::MOD_SHIFT, ui::VirtualKey::I));

    // A secondary view's window never becomes the last active one.
    second.holdsSecondaryView = true;
    _platform.send(second.hwnd, ui::WM_ACTIVATE, 1);
    // The first window also stays the last active one through its own deactivation; only the
    // activation of another eligible window replaces it.
    EXPECT_EQ(window, _windows.lastActiveWindow());
}

TEST_F(DocumentWindowProcTest, DestroyingWindowsMovesTheLastActiveAndTheLastStopsTheServer)
{
    WindowState& first = windowWith({"a.odt"});
    // The handle is copied because the state behind the reference goes with the window, while the
    // handle is still compared afterwards.
    const ui::WindowHandle firstWindow = first.hwnd;
    const ui::WindowHandle secondWindow = windowWith({"b.odt"}).hwnd;
    _windows.findWindow(secondWindow)->stripView = makeView(secondWindow);
    // The view's id is kept apart from the window state, as the state is gone when the view is
    // checked.
    const ui::ViewId strip = _windows.findWindow(secondWindow)->stripView;

    // A window whose creation fails is not registered, so it keeps nothing waiting.
    _vetoCreate = true;
    // The failed creation must return null and leave the count at 2. A leftover entry would keep
    // the list from becoming empty, and the server stop at the end depends on that.
    EXPECT_EQ(nullptr, _windows.createDocumentWindow());
    _vetoCreate = false;
    EXPECT_EQ(2U, _windows.windows().size());

    ASSERT_EQ(secondWindow, _windows.lastActiveWindow());
    EXPECT_TRUE(_platform.destroyWindow(secondWindow));
    EXPECT_EQ(nullptr, _windows.findWindow(secondWindow));
    EXPECT_FALSE(_platform.headlessWebView().isView(strip)) << "the strip's view is closed";
    // Destroying the last active window hands that role to the remaining one, so later work does
    // not aim at a dead handle.
    EXPECT_EQ(firstWindow, _windows.lastActiveWindow());
    EXPECT_EQ(0, _serverStops);

    EXPECT_TRUE(_platform.destroyWindow(firstWindow));
    EXPECT_EQ(1, _serverStops);
    EXPECT_TRUE(_windows.windows().empty());
}

TEST_F(DocumentWindowProcTest, ScriptsAndJsonGoToTheTabsFrameOrViewAndNowhereForAGoneTab)
{
    WindowState& state = windowWith({"a.odt", "b.odt"});
    DocumentTab* viewTab = _windows.findTab(state.tabs[0]);
    DocumentTab* frameTab = _windows.findTab(state.tabs[1]);
    viewTab->webView = makeView(state.hwnd);
    frameTab->webView = makeView(state.hwnd);
    ui::HeadlessWebView& web = _platform.headlessWebView();
    // With an editor frame set, the tab's scripts and JSON are meant for the frame and not for the
    // page around it. The other tab has no frame, so its view receives them directly.
    frameTab->editorFrame = web.createFrameForTest(frameTab->webView);

    // The tab id travels in the second message parameter and the text as a UTF-8 payload. The
    // procedure looks the tab up by id when the message arrives, so a tab closed in the meantime
    // is simply not found.
    const auto post = [&](std::uint32_t id, int tab, const std::string& text)
    { return _platform.post(state.hwnd, id, 0, tab, ui::Payload::of(text)); };
    ASSERT_TRUE(post(WM_RUN_SCRIPT, viewTab->id, "run(\"\xC3\xA4\");"));
    ASSERT_TRUE(post(WM_RUN_SCRIPT, frameTab->id, "inFrame();"));
    ASSERT_TRUE(post(WM_POST_JSON, viewTab->id, "{\"a\":1}"));
    ASSERT_TRUE(post(WM_POST_JSON, frameTab->id, "{\"b\":2}"));
    // No tab has the id 999. Posting still succeeds, because the window exists; the text is
    // dropped when the message is handled.
    ASSERT_TRUE(post(WM_RUN_SCRIPT, 999, "lost();"));
    ASSERT_TRUE(post(WM_POST_JSON, 999, "{}"));
    _platform.pumpPending();

    // The two bytes C3 A4 are UTF-8 for U+00E4, so one character arrives. Widening byte by byte
    // would give two.
    EXPECT_EQ((std::vector<std::u16string>{u"run(\"\u00E4\");"}),
              web.scriptsForTest(viewTab->webView));
    EXPECT_EQ((std::vector<std::u16string>{u"inFrame();"}),
              web.scriptsForTest(frameTab->webView, frameTab->editorFrame));
    // The page around the frame must stay untouched, or the script would run in the wrong
    // document.
    EXPECT_TRUE(web.scriptsForTest(frameTab->webView).empty());
    EXPECT_EQ((std::vector<std::u16string>{u"{\"a\":1}"}),
              web.postedMessagesForTest(viewTab->webView));
    EXPECT_EQ((std::vector<std::u16string>{u"{\"b\":2}"}),
              web.postedMessagesForTest(frameTab->webView, frameTab->editorFrame));
}

TEST_F(DocumentWindowProcTest, AWarningBoxNeverStacksOnAWindow)
{
    const ui::WindowHandle window = windowWith({"a.odt"}).hwnd;
    // Both reports are queued before anything is pumped, so the second is handled while the box of
    // the first is still open. It is logged and not kept for later.
    postWarningBox(_platform, window, u"Title", u"First");
    postWarningBox(_platform, window, u"Title", u"Second");
    Log::CaptureForTest log;
    _platform.pumpPending();
    const std::vector<ui::MessageBoxCall> boxes = _platform.testUser().messageBoxes().calls();
    ASSERT_EQ(1U, boxes.size());
    EXPECT_EQ(u"First", boxes[0].text);
    EXPECT_EQ(u"Title", boxes[0].caption);
    EXPECT_EQ(ui::MessageBoxIcon::Warning, boxes[0].style.icon);
    EXPECT_TRUE(log.contains("The reason was not shown: another box is open"));
    // The mark for an open box must be cleared when the box closes, or later reports for this
    // window would be logged and never shown.
    EXPECT_FALSE(_proc.boxOpen(window));

    // Once it is closed, the next report shows.
    postWarningBox(_platform, window, u"Title", u"Third");
    _platform.pumpPending();
    // The list of calls accumulates: the first box and this third report make 2.
    EXPECT_EQ(2U, _platform.testUser().messageBoxes().calls().size());
}

TEST_F(DocumentWindowProcTest, AnAccountNotOpenedShowsWhyAndClosesTheWindow)
{
    // The window has no tabs, so nothing but the message itself can lead to its close.
    const ui::WindowHandle window = windowWith({}).hwnd;
    ASSERT_TRUE(_platform.post(window, WM_ACCOUNT_NOT_OPENED, 0, 0,
                               ui::Payload::of(std::u16string(u"The sign-in was cancelled."))));
    _platform.pumpPending();
    // A second round gives a turn to messages that were posted while the first was being handled.
    _platform.pumpPending();
    const std::vector<ui::MessageBoxCall> boxes = _platform.testUser().messageBoxes().calls();
    ASSERT_EQ(1U, boxes.size());
    EXPECT_EQ(u"The sign-in was cancelled.", boxes[0].text);
    EXPECT_EQ(u"Account not opened", boxes[0].caption);
    EXPECT_FALSE(_platform.isWindow(window));
}

TEST_F(DocumentWindowProcTest, ClosingTheOnlyDocumentLeavesAStartPageWhoseCloseEndsTheWindow)
{
    WindowState& state = windowWith({"a.odt"});
    const ui::WindowHandle window = state.hwnd;
    const int document = state.tabs[0];
    // Copied while the tab exists; it is the key under which the document's data is looked up
    // after the close.
    const auto appDocId = static_cast<std::uint32_t>(_windows.findTab(document)->appDocId);
    ASSERT_TRUE(DocumentData::hasEntryForTest(appDocId));

    _platform.post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(document));
    _platform.pumpPending();
    EXPECT_EQ(nullptr, _windows.findTab(document));
    EXPECT_FALSE(DocumentData::hasEntryForTest(appDocId)) << "no broker took its data";
    ASSERT_EQ(1U, state.tabs.size());
    const DocumentTab* start = _windows.findTab(state.tabs[0]);
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(TabMode::StartPage, start->mode);
    // Ids keep counting up, so a message still queued for the closed tab cannot hit the new Start
    // page.
    EXPECT_EQ(document + 1, start->id) << "a closed tab's id is not given again";
    EXPECT_EQ(start->id, state.activeTab);
    EXPECT_EQ(0, _serverStops);

    // Unlike a document, a Start page that is the only tab is not replaced by another one, as that
    // would make the window impossible to close this way. The state reference is not used after
    // this pump.
    _platform.post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(start->id));
    _platform.pumpPending();
    EXPECT_FALSE(_platform.isWindow(window));
    EXPECT_TRUE(_windows.tabs().empty());
    EXPECT_EQ(1, _serverStops);
}

TEST_F(DocumentWindowProcTest, ClosingAWindowGoesTabByTabAndAnotherTabsCloseEndsTheChain)
{
    WindowState& state = windowWith({"a.odt", "b.odt", "c.odt"});
    const ui::WindowHandle window = state.hwnd;
    // A copy, because state.tabs shrinks as tabs close while the expectations still need the
    // original order.
    const std::vector<int> ids = state.tabs;

    // A close of a tab other than the first while the window closes ends that close.
    state.closing = true;
    // The number is read before the close, as the tab that holds it is erased.
    const int unconnected = _windows.findTab(ids[1])->fakeSocket;
    _platform.post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(ids[1]));
    _platform.pumpPending();
    EXPECT_TRUE(isClosed(unconnected)) << "a socket without a reader is closed with its tab";
    EXPECT_FALSE(state.closing);
    EXPECT_EQ((std::vector<int>{ids[0], ids[2]}), state.tabs);
    // An empty queue shows that no further tab close was posted, so the two remaining tabs stay.
    EXPECT_EQ(0U, _platform.queuedForTest(std::this_thread::get_id())) << "nothing goes on";

    // The window's close: tab by tab, each stopping its reader, and no Start page at the end.
    std::vector<int> descriptors;
    // The two remaining tabs get a reader, and three descriptors of each are noted: the socket and
    // both ends of the stop pipe. That makes six to check once the tabs are gone.
    for (const int id : state.tabs)
    {
        DocumentTab& tab = *_windows.findTab(id);
        shelltest::giveStandInReader(tab);
        descriptors.insert(descriptors.end(), {tab.fakeSocket, tab.stopPipe[0], tab.stopPipe[1]});
    }
    _platform.post(window, ui::WM_CLOSE);
    // Closing a tab posts the next step, so several rounds may be needed. The limit of four lets a
    // close that stalls fail the check below instead of looping forever.
    for (int round = 0; round < 4 && _platform.isWindow(window); ++round)
        _platform.pumpPending();
    EXPECT_FALSE(_platform.isWindow(window));
    for (const int fd : descriptors)
        EXPECT_TRUE(isClosed(fd)) << fd;
    EXPECT_TRUE(_windows.tabs().empty());
    EXPECT_EQ(1, _serverStops);
}

TEST_F(DocumentWindowProcTest, SecondaryViewsCloseFirstAndLeaveTheirPrimary)
{
    WindowState& state = windowWith({"a.odt"});
    DocumentTab& primary = *_windows.findTab(state.tabs[0]);
    const int primaryId = primary.id;
    // The view in a window of its own, which goes with its only tab.
    WindowState* viewWindow = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, viewWindow);
    viewWindow->holdsSecondaryView = true;
    const ui::WindowHandle viewHandle = viewWindow->hwnd;
    DocumentTab& view = _windows.addTab(*viewWindow, "a.odt", primary.uri, TabMode::Document);
    const int viewId = view.id;
    // The link is set in both directions: the view names its primary here, and the primary lists
    // the view below. Both tabs share one appDocId, as they show the same document.
    view.primaryTab = primaryId;
    view.appDocId = primary.appDocId;
    view.webView = makeView(viewHandle);
    const ui::ViewId viewOfView = view.webView;
    // 999 stands for a view that no longer exists. Closing the primary must pass over it and still
    // close the real one.
    primary.secondaryViews = {viewId, 999};

    // Called directly and not posted, so the results are checked without a pump.
    requestCloseTab(_windows, state.hwnd, primaryId);
    EXPECT_EQ(nullptr, _windows.findTab(primaryId));
    EXPECT_EQ(nullptr, _windows.findTab(viewId));
    EXPECT_FALSE(_platform.headlessWebView().isView(viewOfView));
    EXPECT_FALSE(_platform.isWindow(viewHandle));
    ASSERT_EQ(1U, state.tabs.size()) << "the window stays open with a Start page";
    EXPECT_EQ(TabMode::StartPage, _windows.findTab(state.tabs[0])->mode);

    // A secondary view's close takes it out of its primary's list.
    WindowState& other = windowWith({"c.odt", "d.odt"});
    DocumentTab& secondPrimary = *_windows.findTab(other.tabs[0]);
    DocumentTab& secondView = *_windows.findTab(other.tabs[1]);
    secondView.primaryTab = secondPrimary.id;
    secondPrimary.secondaryViews = {secondView.id};
    // Only the view closes here. A stale id left in the primary's list would be followed again
    // when the primary itself closes.
    requestCloseTab(_windows, other.hwnd, secondView.id);
    EXPECT_TRUE(secondPrimary.secondaryViews.empty());
}

TEST_F(DocumentWindowProcTest, ClosingThePresentingTabLeavesFullScreenAndTheTempFileGoes)
{
    WindowState& state = windowWith({"a.odp", "b.odt"});
    const ui::WindowHandle window = state.hwnd;
    // The rectangle from before full screen is what leaving it must bring back.
    const std::optional<ui::Rect> before = _platform.windowRect(window);
    _windows.enterFullScreen(window, _platform.monitorFromWindow(window, {}), true);
    state.presenting = true;
    ASSERT_FALSE(state.stripShown);

    requestCloseTab(_windows, window, state.tabs[0]);
    EXPECT_FALSE(state.presenting);
    EXPECT_FALSE(state.fullScreen);
    EXPECT_TRUE(state.stripShown);
    EXPECT_EQ(before, _platform.windowRect(window));
    // The mask is compared as a whole, so a single missing style bit, such as the caption or the
    // sizing border, fails the check.
    EXPECT_EQ(ui::WS_OVERLAPPEDWINDOW, _platform.style(window) & ui::WS_OVERLAPPEDWINDOW);

    // An account tab's temporary copy is removed with it.
    DocumentTab& account = _windows.addTab(state, "", "", TabMode::Account);
    account.tempFile = _data.path("copy.odt");
    std::ofstream(account.tempFile) << "x";
    requestCloseTab(_windows, window, account.id);
    EXPECT_FALSE(std::filesystem::exists(_data.path("copy.odt")));
}

TEST_F(DocumentWindowProcTest, TheTabMenuClosesOthersInStripOrderAndGraysTheMoveWhereNoneIsPossible)
{
    WindowState& state = windowWith({"a.odt", "b.odt", "c.odt"});
    const ui::WindowHandle window = state.hwnd;
    const std::vector<int> ids = state.tabs;
    // The menu answers "Close Others": the two other tabs are posted to close.
    _platform.testUser().menus().answer(std::uintptr_t{2});
    _platform.post(window, WM_TAB_MENU, static_cast<std::uintptr_t>(ids[1]),
                   ui::packPoint(ui::Point{10, 10}));
    _platform.pumpPending();
    const std::vector<ui::MenuCall> menus = _platform.testUser().menus().calls();
    ASSERT_EQ(1U, menus.size());
    ASSERT_EQ(3U, menus[0].menu.items.size());
    EXPECT_EQ(u"Close Others", menus[0].menu.items[1].text);
    EXPECT_FALSE(menus[0].menu.items[2].grayed);
    // The menu's choice only posts the closes, so a further round carries them out.
    _platform.pumpPending();
    EXPECT_EQ((std::vector<int>{ids[1]}), state.tabs) << "the other two closed, in strip order";

    // One tab left: no move to a new window; nor for a Start page tab.
    _platform.post(window, WM_TAB_MENU, static_cast<std::uintptr_t>(ids[1]), 0);
    _platform.pumpPending();
    // Adding the Start page brings the strip back to two tabs, so the gray item in the next menu
    // comes from the tab's kind and not from its being alone.
    _windows.showStartTab(window);
    _platform.post(window, WM_TAB_MENU, static_cast<std::uintptr_t>(state.tabs[1]), 0);
    _platform.pumpPending();
    const std::vector<ui::MenuCall> later = _platform.testUser().menus().calls();
    // The count includes the first menu, so the two later ones are at indexes 1 and 2.
    ASSERT_EQ(3U, later.size());
    EXPECT_TRUE(later[1].menu.items[2].grayed);
    EXPECT_TRUE(later[2].menu.items[2].grayed);
    EXPECT_EQ(2U, state.tabs.size()) << "a dismissed menu closes nothing";
}

TEST_F(DocumentWindowProcTest, TheTabSwitchWrapsAroundTheStrip)
{
    WindowState& state = windowWith({"a.odt", "b.odt", "c.odt"});
    const std::vector<int> ids = state.tabs;
    ASSERT_EQ(ids[2], state.activeTab);
    // The parameter is a signed step along the strip. From index 2, a step of 1 gives 3, which
    // wraps to 0.
    _platform.send(state.hwnd, WM_CYCLE_TAB, 1);
    EXPECT_EQ(ids[0], state.activeTab);
    // A negative step is passed through the unsigned parameter and must be read back as signed.
    // From index 0, -2 wraps to 1 in a strip of three.
    _platform.send(state.hwnd, WM_CYCLE_TAB, static_cast<std::uintptr_t>(-2));
    EXPECT_EQ(ids[1], state.activeTab);
}

TEST(DocumentTabTest, ANewTabHasNoDocumentConnectionViewOrState)
{
    const DocumentTab tab;
    EXPECT_EQ(0, tab.id);
    EXPECT_EQ(0, tab.appDocId);
    EXPECT_EQ(0U, tab.window.load());
    // -1 and not 0, since 0 is a valid descriptor: cleaning up an unconnected tab must not close
    // one that belongs to something else.
    EXPECT_EQ(-1, tab.fakeSocket);
    EXPECT_EQ((std::array<int, 2>{-1, -1}), tab.stopPipe);
    // Destroying a std::thread that is still joinable ends the program, so a tab without a reader
    // must hold an empty one.
    EXPECT_FALSE(tab.app2jsThread.joinable());
    EXPECT_TRUE(tab.name.empty() && tab.uri.empty());
    EXPECT_EQ(TabMode::Document, tab.mode);
    EXPECT_EQ("other", tab.kind);
    EXPECT_EQ(ui::ViewId::None, tab.webView);
    EXPECT_EQ(ui::FrameId::None, tab.editorFrame);
    EXPECT_EQ(0U, tab.settingsWindow);
    EXPECT_EQ(0U, tab.loginCover);
    EXPECT_FALSE(tab.modified || tab.viewReady || tab.closeRequested || tab.isPopup);
    EXPECT_TRUE(tab.secondaryViews.empty() && tab.commandValues.empty());
    EXPECT_EQ(2, tab.secondaryViewCounter) << "the tab itself is view 1";
}

// One row of the address table; name becomes part of the test's name, and opened picks which of
// the two outcomes is checked.
struct BrowserCase
{
    const char* name;
    const char16_t* address;
    bool opened;
    /// The scheme named in the box when refused ("" when none is expected).
    const char16_t* boxText;
};

// Builds on the window fixture, so each row gets a fresh platform and the recorded opens and boxes
// start empty.
class OpenInSystemBrowserTest : public DocumentWindowProcTest,
                                public testing::WithParamInterface<BrowserCase>
{
};

TEST_P(OpenInSystemBrowserTest, OpensWebAddressesAndNamesTheSchemeOfOthers)
{
    const BrowserCase& test = GetParam();
    const ui::WindowHandle window = windowWith({}).hwnd;
    // The last argument asks for a box when the address is refused; with false the refusal is only
    // logged.
    openInSystemBrowser(_platform, window, test.address, true);
    _platform.pumpPending();
    const std::vector<ui::ShellOpenCall> opens = _platform.desktop().shellOpens();
    const std::vector<ui::MessageBoxCall> boxes = _platform.testUser().messageBoxes().calls();
    if (test.opened)
    {
        ASSERT_EQ(1U, opens.size());
        // The target keeps its original spelling: the scheme is compared without regard to case,
        // but HTTPS is not rewritten to lower case.
        EXPECT_EQ(test.address, opens[0].target);
        EXPECT_EQ(window, opens[0].owner);
        EXPECT_TRUE(boxes.empty());
        return;
    }
    EXPECT_TRUE(opens.empty());
    ASSERT_EQ(1U, boxes.size());
    EXPECT_EQ(u"Address not opened", boxes[0].caption);
    // The box names the scheme and adds the colon itself, so a file address is reported as
    // "file:".
    EXPECT_EQ(std::u16string(u"Only web addresses open in the browser. This one starts with \"") +
                  test.boxText + u":\".",
              boxes[0].text);
}

// The upper-case rows cover the comparison of schemes, and the bare mailto shows that nothing
// needs to follow the colon. Without a colon there is no scheme to cut off, so the whole text is
// named, here as "example.org:".
INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenInSystemBrowserTest,
    testing::Values(BrowserCase{"Https", u"HTTPS://example.org/", true, u""},
                    BrowserCase{"UpperCaseMailto", u"MAILTO:a@example.org", true, u""},
                    BrowserCase{"BareMailto", u"mailto:", true, u""},
                    BrowserCase{"File", u"file:///etc/passwd", false, u"file"},
                    BrowserCase{"NoColon", u"example.org", false, u"example.org"}),
    testsupport::ByName());

TEST_F(DocumentWindowProcTest, ARefusedAddressIsOnlyLoggedWhenTheUserIsNotTold)
{
    const ui::WindowHandle window = windowWith({}).hwnd;
    // The capture has to exist before the call, as the refusal may be logged right away.
    Log::CaptureForTest log;
    openInSystemBrowser(_platform, window, u"javascript:alert(1)", false);
    _platform.pumpPending();
    EXPECT_TRUE(_platform.desktop().shellOpens().empty());
    EXPECT_TRUE(_platform.testUser().messageBoxes().calls().empty());
    EXPECT_TRUE(
        log.contains("A link from an account window was not opened: it is not a web address"));
}

} // namespace
