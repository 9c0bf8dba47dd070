// Document windows and tabs: opening documents, the welcome and Start pages, the window that
// takes a tab, duplicates, the strip's tab list, window titles, activation and the discard timer,
// and the queue of files to open.

#include "windows/vado/DocumentWindows.hpp"

#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/StringVector.hpp"
#include "test/CaseNames.hpp"
#include "test/InvariantFailures.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/AccountServices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using vadotest::ShellWindowsTest;

// Drives a DocumentWindows object over the fixture's headless platform and checks both the state
// it keeps and what the platform, web views and message queue received. Opening a document takes
// the longest path: a window is found or made, a tab is added with its connection, then activated,
// and its view is requested. Other tests enter halfway through createDocumentWindow and addTab,
// setting flags by hand before activateTab or updateStrip. Tab ids count up from 1 in the order of
// adding. Recent files and the queue of files to open live in the shared ShellValues, not in
// DocumentWindows.
class DocumentWindowsTest : public ShellWindowsTest
{
};

TEST_F(DocumentWindowsTest, TheFirstDocumentOpensInANewTabbedWindowWithItsConnection)
{
    const std::string uri = fileUri("Report.odt");
    _windows.openDocumentTab("Report.odt", uri, TabMode::Document);

    ASSERT_EQ(1U, _windows.windows().size());
    const WindowState& state = _windows.windows().begin()->second;
    EXPECT_TRUE(state.hasTabStrip);
    EXPECT_TRUE(state.stripShown);
    EXPECT_EQ(state.hwnd, _windows.lastActiveWindow());
    EXPECT_EQ((std::vector<int>{1}), state.tabs);
    EXPECT_EQ(1, state.activeTab);
    // 0.9 of the 1920 x 1040 work area, at the system's place; shown.
    EXPECT_EQ((ui::Rect{100, 100, 100 + 1728, 100 + 936}), _platform.windowRect(state.hwnd));
    EXPECT_TRUE(_platform.isVisible(state.hwnd));
    EXPECT_EQ(u"Report.odt - Tarveldesk", _platform.windowText(state.hwnd));

    const DocumentTab* tab = _windows.findTab(1);
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(state.hwnd, tab->window.load());
    EXPECT_EQ("writer", tab->kind);
    EXPECT_GE(tab->fakeSocket, 0);
    // The clock stands at 1000 seconds, so the base is 1000 % 100 + 42 = 42. Later documents add
    // one each to that base.
    EXPECT_EQ(1000 % 100 + 42, tab->appDocId) << "the clock's seconds modulo 100, plus 42";
    EXPECT_TRUE(DocumentData::hasEntryForTest(static_cast<std::uint32_t>(tab->appDocId)));
    EXPECT_EQ(1U, tab->lastActivated);
    EXPECT_EQ(5000U, tab->openedAt);
    // The view is asked for by tab id and not made here, so a single entry also shows that opening
    // asks once.
    EXPECT_EQ((std::vector<int>{1}), _viewsRequested);
    ASSERT_EQ(1U, ShellValues::get().recentFiles.entries().size());
    EXPECT_EQ(uri, ShellValues::get().recentFiles.entries()[0].uri);
    EXPECT_EQ(nullptr, _windows.findTab(2));
}

// A Start page uses up a tab id but no document id: tabs 1, 2 and 3 are the page and two
// documents, yet the documents get 42 and 43. A socket of -1 and a document id of 0 mean that a
// tab has no connection.
TEST_F(DocumentWindowsTest, AStartPageTabTakesNoConnectionAndTheNextDocumentTheFirstId)
{
    _windows.openDocumentTab("", "", TabMode::StartPage);
    const DocumentTab* start = _windows.findTab(1);
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(-1, start->fakeSocket);
    EXPECT_EQ(0, start->appDocId);
    EXPECT_EQ("starter", start->kind);
    EXPECT_EQ(u"Tarveldesk", _platform.windowText(start->window.load()));

    _windows.openDocumentTab("b.ods", fileUri("b.ods"), TabMode::Document);
    _windows.openDocumentTab("c.odp", fileUri("c.odp"), TabMode::Document);
    ASSERT_EQ(1U, _windows.windows().size()) << "both join the last active window";
    EXPECT_EQ(42, _windows.findTab(2)->appDocId);
    EXPECT_EQ(43, _windows.findTab(3)->appDocId);
    EXPECT_EQ("calc", _windows.findTab(2)->kind);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), _windows.windows().begin()->second.tabs);
    EXPECT_EQ(3, _windows.windows().begin()->second.activeTab);
    // Two entries for three tabs, because the Start page has no file to remember.
    EXPECT_EQ(2U, ShellValues::get().recentFiles.entries().size());
}

TEST_F(DocumentWindowsTest, AnOpenDocumentIsShownAgainByItsResolvedPath)
{
    // The folder has to exist, as the third spelling below goes through it with "sub/.." and is
    // resolved against the file system.
    std::filesystem::create_directory(_data.path("sub"));
    const std::string uri = fileUri("a.odt");
    std::filesystem::create_symlink(_data.path("a.odt"), _data.path("link.odt"));
    _windows.openDocumentTab("a.odt", uri, TabMode::Document);
    _windows.openDocumentTab("b.odt", fileUri("b.odt"), TabMode::Document);
    // The handle is kept from here on, so that each round can show that the same window came back
    // and no second one was made.
    const ui::WindowHandle window = _windows.findTab(1)->window.load();
    _platform.showWindow(window, ui::ShowCommand::ShowMinimized);
    // Messages left over from opening the two documents are dropped here, so each round below sees
    // just its own.
    takeOwnerMessages();

    // The three spellings are the URI itself, a symbolic link and a path with "..". They differ as
    // text and lead to one file, so a comparison of the strings alone would open two more tabs.
    for (const std::string& again :
         {uri, "file://" + _data.path("link.odt"), "file://" + _data.path("sub/../a.odt")})
    {
        // Puts tab 2 in front first. Without this, tab 1 would still be active from the round
        // before and the check of activeTab would prove nothing.
        _windows.activateTab(window, 2);
        _windows.openDocumentTab("a.odt", again, TabMode::Document);
        EXPECT_EQ(2U, _windows.tabs().size()) << again;
        EXPECT_EQ(1, _windows.findWindow(window)->activeTab) << again;
        EXPECT_FALSE(_platform.isIconic(window)) << again;
        EXPECT_EQ(window, _platform.foregroundWindow());
        // Showing a document again posts the message for the next queued file at once. Opening a
        // new tab posts none, as the last check of this test shows.
        EXPECT_EQ((std::vector<std::uint32_t>{WM_OPEN_NEXT_QUEUED_FILE}), takeOwnerMessages())
            << again;
    }

    // A secondary view of the document is not matched: a primary tab answers for it.
    _windows.findTab(1)->primaryTab = 2;
    _windows.openDocumentTab("a.odt", uri, TabMode::Document);
    // The count goes from 2 to 3: the only tab with this path now has a non-zero primaryTab, so
    // the search passes over it and a new tab is made.
    EXPECT_EQ(3U, _windows.tabs().size());
    EXPECT_TRUE(takeOwnerMessages().empty());
}

// With no window given, the last active window takes a new tab unless it is in full screen. Then a
// second window is made and becomes the last active one. An explicit window skips that test.
TEST_F(DocumentWindowsTest, AFullScreenLastWindowGetsNoNewTab)
{
    _windows.openDocumentTab("a.odt", fileUri("a.odt"), TabMode::Document);
    const ui::WindowHandle first = _windows.lastActiveWindow();
    _windows.enterFullScreen(first, _platform.monitorFromWindow(first, {}), true);
    _windows.openDocumentTab("b.odt", fileUri("b.odt"), TabMode::Document);
    ASSERT_EQ(2U, _windows.windows().size());
    EXPECT_NE(first, _windows.findTab(2)->window.load());
    EXPECT_EQ(_windows.findTab(2)->window.load(), _windows.lastActiveWindow());

    // A window given is taken, full screen or not.
    _windows.openDocumentTab("c.odt", fileUri("c.odt"), TabMode::Document, first);
    EXPECT_EQ(first, _windows.findTab(3)->window.load());
}

TEST_F(DocumentWindowsTest, AWindowThatCannotBeCreatedIsNotRegistered)
{
    Log::CaptureForTest capture;
    // Makes window creation fail. The document and the welcome page create their windows
    // separately and log different texts, so both are tried.
    _vetoCreate = true;
    _windows.openDocumentTab("a.odt", fileUri("a.odt"), TabMode::Document);
    _windows.openDocumentTab("", fileUri("w.odp"), TabMode::Welcome);
    EXPECT_TRUE(_windows.windows().empty());
    EXPECT_TRUE(_windows.tabs().empty());
    // Zero stands for no window. A failed creation must leave no handle behind here, or the next
    // document would be sent to a window that does not exist.
    EXPECT_EQ(0U, _windows.lastActiveWindow());
    EXPECT_TRUE(_viewsRequested.empty());
    const std::vector<std::string> errors = capture.messagesAt("ERR");
    EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(),
                                      "CreateWindowExW() for a document window failed"));
    EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(),
                                      "CreateWindowExW() for the welcome window failed"));
}

// One screen and the welcome window expected on it, in physical pixels. The expected widths fit
// two fifths of the work area's width, held between 800 and 1280 at 96 dpi, with both limits
// growing with the dpi.
struct WelcomeCase
{
    const char* name;
    int workWidth;
    int dpi;
    int width;
    int height;
};

// ShellWindowsTest is not parameterized itself, so WithParamInterface is mixed in to give
// GetParam() beside the fixture's members.
class WelcomeWindowTest : public ShellWindowsTest, public testing::WithParamInterface<WelcomeCase>
{
};

TEST_P(WelcomeWindowTest, IsSixteenByNineCentredInThePrimaryWorkArea)
{
    const WelcomeCase& welcome = GetParam();
    // The work area is 40 pixels shorter than the monitor, which tells the two apart when
    // centring. A height of 450 gives a top of (1960 - 450) / 2 = 755, where the full monitor
    // would give 775.
    _platform.desktop().setMonitors(
        {ui::MonitorInfo{0, ui::Rect{0, 0, welcome.workWidth, 2000},
                         ui::Rect{0, 0, welcome.workWidth, 1960}, true, welcome.dpi}});
    _windows.openDocumentTab("", "file:///opt/welcome.odp", TabMode::Welcome);
    const DocumentTab* tab = _windows.findTab(1);
    ASSERT_NE(nullptr, tab);
    const ui::WindowHandle window = tab->window.load();
    const int left = (welcome.workWidth - welcome.width) / 2;
    const int top = (1960 - welcome.height) / 2;
    EXPECT_EQ((ui::Rect{left, top, left + welcome.width, top + welcome.height}),
              _platform.windowRect(window));
    EXPECT_EQ(ui::WS_POPUP, _platform.style(window) & ui::WS_POPUP);
    EXPECT_FALSE(_windows.findWindow(window)->hasTabStrip);
    EXPECT_FALSE(_windows.findWindow(window)->stripShown);
    // The welcome window has no tab strip and is not recorded as last active, so a document opened
    // later does not land in it as a tab.
    EXPECT_EQ(0U, _windows.lastActiveWindow()) << "no document window";
    EXPECT_EQ("welcome", tab->kind);
    EXPECT_GE(tab->fakeSocket, 0) << "the welcome page is a document of the server";
    EXPECT_EQ(42, tab->appDocId);
    // The welcome page is served like a document but stays out of the recent files.
    EXPECT_TRUE(ShellValues::get().recentFiles.entries().empty());
}

// Two fifths of 1920 is 768, raised to 800; of 3840 it is 1536, cut to 1280. 2500 gives 1000,
// whose height of 562.5 is cut to 562. At 144 dpi the lower limit is 800 * 1.5 = 1200, which
// replaces 2880 * 2 / 5 = 1152.
INSTANTIATE_TEST_SUITE_P(Sizes, WelcomeWindowTest,
                         testing::Values(WelcomeCase{"RaisedTo800", 1920, 96, 800, 450},
                                         WelcomeCase{"CutTo1280", 3840, 96, 1280, 720},
                                         WelcomeCase{"Between", 2500, 96, 1000, 562},
                                         WelcomeCase{"At144", 2880, 144, 1200, 675}),
                         testsupport::ByName());

// The point ends up at the middle of the window's width and 19 pixels below its top, as long as
// the window then fits the work area. Otherwise the window is moved and keeps its size.
TEST_F(DocumentWindowsTest, AWindowAtAPointLiesWithinThatMonitorsWorkArea)
{
    WindowState* state = _windows.createDocumentWindow(ui::Point{1900, 10});
    ASSERT_NE(nullptr, state);
    // 1728 x 936, held 8 + 11 pixels below its top: pushed in from the right and the top.
    EXPECT_EQ((ui::Rect{192, 0, 1920, 936}), _platform.windowRect(state->hwnd));
    // Left is 900 - 1728 / 2 = 36, which fits. Top would be 500 - 19 = 481 and the bottom 1417, so
    // the window moves up to 1040 - 936 = 104.
    state = _windows.createDocumentWindow(ui::Point{900, 500});
    EXPECT_EQ((ui::Rect{36, 104, 36 + 1728, 1040}), _platform.windowRect(state->hwnd))
        << "beyond the bottom: ends at the work area's";
}

// The language is read when a window is created, so after the change from "he-IL" to "de" the next
// window comes without the mirrored layout.
TEST_F(DocumentWindowsTest, ARightToLeftLanguageMirrorsDocumentWindows)
{
    ShellValues::get().uiLanguage = "he-IL";
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    EXPECT_NE(0U, _platform.exStyle(state->hwnd) & ui::WS_EX_LAYOUTRTL);
    ShellValues::get().uiLanguage = "de";
    state = _windows.createDocumentWindow();
    EXPECT_EQ(0U, _platform.exStyle(state->hwnd) & ui::WS_EX_LAYOUTRTL);
}

// The tabs get ids 1 to 4, and 99 is added to the window's list without a tab behind it. The
// result holds 1, 2 and 4: the hidden tab and the unknown id are skipped, and neither shifts the
// ids of the others.
TEST_F(DocumentWindowsTest, TheStripsTabListLeavesOutHiddenTabsAndPathsOfPages)
{
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    _windows.addTab(*state, "", "", TabMode::StartPage);
    DocumentTab& document =
        _windows.addTab(*state, "a \"b\".odt", "file:///tmp/x/a%20%22b%22.odt", TabMode::Document);
    document.modified = true;
    document.thumbnail = "png";
    _windows.addTab(*state, "hidden.odt", "file:///tmp/hidden.odt", TabMode::Document)
        .hiddenInStrip = true;
    _windows.addTab(*state, "remote.odt", "file://otherhost/r.odt", TabMode::Document);
    state->tabs.push_back(99); // gone meanwhile
    state->activeTab = 2;
    // The Start page has no "path" key at all, while a file on another host has an empty one. A
    // local path is percent-decoded first and then escaped for JSON, so %22 ends up as \". The
    // thumbnail is reported as a flag, without its data.
    EXPECT_EQ("[{\"id\":1,\"title\":\"Start\",\"docType\":\"starter\",\"modified\":false,"
              "\"active\":false,\"hasThumbnail\":false},"
              "{\"id\":2,\"title\":\"a \\\"b\\\".odt\",\"path\":\"/tmp/x/a \\\"b\\\".odt\","
              "\"docType\":\"writer\",\"modified\":true,\"active\":true,\"hasThumbnail\":true},"
              "{\"id\":4,\"title\":\"remote.odt\",\"path\":\"\",\"docType\":\"writer\","
              "\"modified\":false,\"active\":false,\"hasThumbnail\":false}]",
              _windows.stripTabList(*state));
}

TEST_F(DocumentWindowsTest, TheStripShowsForATabbedWindowWithTabsOutOfFullScreen)
{
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    _windows.updateStrip(state->hwnd);
    EXPECT_FALSE(state->stripShown) << "no tabs";
    _windows.addTab(*state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
    _windows.updateStrip(state->hwnd);
    EXPECT_TRUE(state->stripShown);
    // The frame reaches 44 pixels into the client area, the height at which page views begin below
    // the strip.
    EXPECT_EQ(44, _platform.desktop().extendedFrame(state->hwnd)->top);
    _windows.enterFullScreen(state->hwnd, _platform.monitorFromWindow(state->hwnd, {}), true);
    EXPECT_FALSE(state->stripShown);
    // An update during full screen must not bring the strip back, although the window still has
    // its tab.
    _windows.updateStrip(state->hwnd);
    EXPECT_FALSE(state->stripShown);
    // Full screen is switched off by hand together with hasTabStrip, so the missing strip is the
    // one reason left for the last check.
    state->hasTabStrip = false;
    state->fullScreen = false;
    _windows.updateStrip(state->hwnd);
    EXPECT_FALSE(state->stripShown);
}

// A tab's fields and the title they give. A non-zero primaryTab marks a further view of a
// document, and viewNumber appears in the title in that case. Names are UTF-8 and titles UTF-16.
struct TitleCase
{
    const char* name;
    std::string tabName;
    TabMode mode;
    int primaryTab;
    int viewNumber;
    std::u16string title;
};

class WindowTitleTest : public testing::TestWithParam<TitleCase>
{
};

// No web view is passed here, so an account tab has no page title to use and falls back to the
// product's name, even with a tab name set.
TEST_P(WindowTitleTest, NamesTheTabAndTheProduct)
{
    const TitleCase& title = GetParam();
    DocumentTab tab;
    tab.name = title.tabName;
    tab.mode = title.mode;
    tab.primaryTab = title.primaryTab;
    tab.viewNumber = title.viewNumber;
    EXPECT_EQ(title.title, updateWindowTitle(tab));
}

INSTANTIATE_TEST_SUITE_P(
    Tabs, WindowTitleTest,
    testing::Values(TitleCase{"Document", "Report", TabMode::Document, 0, 0,
                              u"Report - Tarveldesk"},
                    TitleCase{"SecondaryView", "Report", TabMode::Document, 1, 2,
                              u"Report (view 2) - Tarveldesk"},
                    TitleCase{"Unnamed", "", TabMode::Document, 0, 0, u"Tarveldesk"},
                    TitleCase{"AccountPage", "Site", TabMode::Account, 0, 0, u"Tarveldesk"},
                    TitleCase{"NonAscii", "Bericht \xC3\xBC", TabMode::Document, 0, 0,
                              u"Bericht \u00FC - Tarveldesk"}),
    testsupport::ByName());

// Times are in milliseconds from a clock at 5000. The first activation sets the deadline to 6000;
// the second, at 5500, would set 6500 but must not push the first one back. Otherwise, frequent
// switching between tabs would keep putting off the discard.
TEST_F(DocumentWindowsTest, ActivationCountsAndKeepsTheEarlierDiscardDeadline)
{
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    const ui::WindowHandle window = state->hwnd;
    _windows.addTab(*state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
    DocumentTab& b = _windows.addTab(*state, "b.odt", "file:///tmp/b.odt", TabMode::Document);
    // Set by hand so that its reset by activation can be seen below. A shown tab gets a new
    // attempt at saving before it is discarded.
    b.discardSaveTried = true;
    _windows.activateTab(window, 1);
    EXPECT_EQ(6000U, state->discardDue);
    _platform.advanceClockForTest(std::chrono::milliseconds(500));
    _windows.activateTab(window, 2);
    EXPECT_EQ(2, state->activeTab);
    // lastActivated holds the value of one running counter and not a time, so comparing two tabs
    // tells which was shown later.
    EXPECT_EQ(2U, b.lastActivated);
    EXPECT_FALSE(b.discardSaveTried);
    EXPECT_EQ(u"b.odt - Tarveldesk", _platform.windowText(window));
    EXPECT_EQ(6000U, state->discardDue) << "the earlier deadline stays";
    _windows.activateTab(window, 2);
    EXPECT_EQ(3U, b.lastActivated) << "the shown tab again still counts";
    _windows.activateTab(window, 7);
    EXPECT_EQ(3U, _windows.activationCount()) << "an unknown tab is nothing";

    // The clock now stands at 5000 + 500 + 500 = 6000, exactly the deadline, and pumping delivers
    // the timer once.
    _platform.advanceClockForTest(std::chrono::milliseconds(500));
    _platform.pumpPending();
    EXPECT_EQ((std::vector<std::uintptr_t>{DiscardTimer}), _timers);

    // A discarded view is restored a quarter of a second after its tab is shown.
    _timers.clear();
    _windows.findTab(1)->viewDiscarded = true;
    _windows.activateTab(window, 1);
    _platform.advanceClockForTest(std::chrono::milliseconds(250));
    _platform.pumpPending();
    // Searches for the timer and does not compare the whole list, since the activation may have
    // set other timers too.
    EXPECT_NE(std::find(_timers.begin(), _timers.end(), RestoreViewTimer), _timers.end());
}

// Tab a is ready and tab b is not, which separates the two halves of a switch: the old view is
// hidden in any case, but the new one is shown and focused once it is ready. The reference to a is
// used after b was added, so adding a tab must not move the others in memory.
TEST_F(DocumentWindowsTest, ActivationShowsOnlyTheReadyViewAndAsksTheOneLeftForItsPreview)
{
    ui::HeadlessWebView& web = _platform.headlessWebView();
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    const ui::WindowHandle window = state->hwnd;
    DocumentTab& a = _windows.addTab(*state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
    DocumentTab& b = _windows.addTab(*state, "b.odt", "file:///tmp/b.odt", TabMode::Document);
    a.webView = makeView(window);
    b.webView = makeView(window);
    a.viewReady = true;
    _platform.setForegroundWindow(window);

    _windows.activateTab(window, 1);
    EXPECT_TRUE(web.isVisible(a.webView));
    EXPECT_FALSE(web.isVisible(b.webView));
    EXPECT_EQ((std::vector<ui::FocusReason>{ui::FocusReason::Programmatic}),
              web.focusMovesForTest(a.webView));
    EXPECT_EQ((ui::Rect{0, 44, 1728, 936}), web.bounds(a.webView)) << "laid out with the strip";
    // The hidden view is laid out as well, so it already has its size when it is shown.
    EXPECT_EQ(web.bounds(a.webView), web.bounds(b.webView));

    _windows.activateTab(window, 1);
    EXPECT_TRUE(web.scriptsForTest(a.webView).empty()) << "the shown tab again asks nothing";
    _windows.activateTab(window, 2);
    EXPECT_FALSE(web.isVisible(a.webView));
    EXPECT_FALSE(web.isVisible(b.webView)) << "not ready yet";
    // Both moves come from the two activations of tab 1. Switching to b adds none, neither to a
    // nor to b, which is not ready.
    EXPECT_EQ(2U, web.focusMovesForTest(a.webView).size()) << "focused at each activation";
    EXPECT_TRUE(web.focusMovesForTest(b.webView).empty());
    // The script tests each object before the call, because a page may not have built its map yet.
    // It is sent to the view being left, while that page can still draw its preview.
    EXPECT_EQ((std::vector<std::u16string>{u"if (window.app && window.app.map && "
                                           u"window.app.map.requestTabThumbnail)  "
                                           u"window.app.map.requestTabThumbnail();"}),
              web.scriptsForTest(a.webView));
    _windows.activateTab(window, 1);
    EXPECT_TRUE(web.scriptsForTest(b.webView).empty()) << "a view not ready is not asked";
}

// The list travels as a string inside the signal's "args", so it is JSON within JSON and its
// quotes are escaped a second time. One message is expected: adding the tab posts nothing, the
// activation does.
TEST_F(DocumentWindowsTest, TheStripPageGetsTheTabListAsASignal)
{
    ui::HeadlessWebView& web = _platform.headlessWebView();
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    state->stripView = makeView(state->hwnd);
    state->stripReady = true;
    _windows.addTab(*state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
    _windows.activateTab(state->hwnd, 1);
    EXPECT_TRUE(web.isVisible(state->stripView));
    // The strip's view begins 8 pixels below the window's top and ends at 44, where the page views
    // begin.
    EXPECT_EQ((ui::Rect{0, 8, 1728, 44}), web.bounds(state->stripView));
    EXPECT_EQ((std::vector<std::u16string>{
                  u"{\"signal\":\"tabsChanged\",\"args\":[\"[{\\\"id\\\":1,\\\"title\\\":"
                  u"\\\"a.odt\\\",\\\"path\\\":\\\"/tmp/a.odt\\\",\\\"docType\\\":"
                  u"\\\"writer\\\",\\\"modified\\\":false,\\\"active\\\":true,"
                  u"\\\"hasThumbnail\\\":false}]\"]}"}),
              web.postedMessagesForTest(state->stripView));

    _windows.enterFullScreen(state->hwnd, _platform.monitorFromWindow(state->hwnd, {}), true);
    EXPECT_FALSE(web.isVisible(state->stripView));
}

// The title is looked for in steps: without a view or with an empty page title the product's name
// is used, and a page title is taken as it is, with no product name added.
TEST_F(DocumentWindowsTest, AnAccountPageIsTitledByItsPage)
{
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    DocumentTab& tab = _windows.addTab(*state, "", "", TabMode::Account);
    EXPECT_EQ(u"Tarveldesk", updateWindowTitle(tab, _platform.webView().get())) << "no view";
    tab.webView = makeView(state->hwnd);
    EXPECT_EQ(u"Tarveldesk", updateWindowTitle(tab, _platform.webView().get())) << "no title";
    _platform.headlessWebView().setTitleForTest(tab.webView, u"Files - Example");
    EXPECT_EQ(u"Files - Example", updateWindowTitle(tab, _platform.webView().get()));
}

TEST_F(DocumentWindowsTest, AnAccountWindowHasOneReadyAccountTabAndAsksForItsView)
{
    std::vector<std::pair<int, DocumentWindows::AccountReady>> requests;
    // The request is stored and not answered, which holds the process at the point where window
    // and tab exist but the view does not.
    _windows.setAccountViewRequest([&requests](int tabId, DocumentWindows::AccountReady ready)
                                   { requests.emplace_back(tabId, std::move(ready)); });
    std::vector<DocumentTab*> created;
    _windows.makeAccountWindow("https://cloud.example:443", true,
                               [&created](DocumentTab* tab) { created.push_back(tab); });

    ASSERT_EQ(1U, _windows.windows().size());
    const WindowState& state = _windows.windows().begin()->second;
    EXPECT_FALSE(state.hasTabStrip) << "the system's title bar";
    EXPECT_FALSE(state.stripShown);
    EXPECT_EQ(0U, _windows.lastActiveWindow()) << "no document window";
    // Comparing the masked style with the whole mask requires all of its bits. A test for non-zero
    // would pass with just one of them.
    EXPECT_EQ(ui::WS_OVERLAPPEDWINDOW, _platform.style(state.hwnd) & ui::WS_OVERLAPPEDWINDOW);
    EXPECT_EQ((ui::Rect{100, 100, 100 + 1728, 100 + 936}), _platform.windowRect(state.hwnd));
    EXPECT_TRUE(_platform.isVisible(state.hwnd));
    EXPECT_EQ(u"Tarveldesk", _platform.windowText(state.hwnd));
    EXPECT_EQ((std::vector<int>{1}), state.tabs);
    EXPECT_EQ(1, state.activeTab);

    DocumentTab* tab = _windows.findTab(1);
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(TabMode::Account, tab->mode);
    EXPECT_EQ(state.hwnd, tab->window.load());
    // The tab counts as ready from the start, before its view has been made.
    EXPECT_TRUE(tab->viewReady);
    EXPECT_EQ("https://cloud.example:443", tab->webAddress);
    EXPECT_TRUE(tab->newAccountWindow);
    EXPECT_EQ("", tab->name);
    EXPECT_EQ("", tab->uri);
    EXPECT_EQ(-1, tab->fakeSocket) << "connected only once a remote document opens";
    EXPECT_EQ(1U, tab->lastActivated);
    EXPECT_TRUE(_viewsRequested.empty()) << "no document view";

    ASSERT_EQ(1U, requests.size());
    EXPECT_EQ(1, requests[0].first);
    EXPECT_TRUE(created.empty()) << "told only once the view exists";
    // Plays the part of the account code that finished the view: the stored callback hands the tab
    // on to the caller of makeAccountWindow.
    requests[0].second(tab);
    EXPECT_EQ((std::vector<DocumentTab*>{tab}), created);
}

TEST_F(DocumentWindowsTest, AnAccountWindowThatCannotBeCreatedTellsItsCallerAtOnce)
{
    bool asked = false;
    _windows.setAccountViewRequest([&asked](int, DocumentWindows::AccountReady) { asked = true; });
    std::vector<DocumentTab*> created;
    Log::CaptureForTest capture;
    _vetoCreate = true;
    _windows.makeAccountWindow("https://cloud.example:443", false,
                               [&created](DocumentTab* tab) { created.push_back(tab); });
    // Exactly one call with null is expected, made before makeAccountWindow returns. The view is
    // not requested, as there is no tab to make it for.
    EXPECT_EQ((std::vector<DocumentTab*>{nullptr}), created);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(_windows.windows().empty());
    EXPECT_TRUE(_windows.tabs().empty());
    EXPECT_TRUE(capture.contains("CreateWindowExW() for an account window failed"));
}

TEST_F(DocumentWindowsTest, AnAccountViewThatIsNotBuiltYetLeavesTheWindowWithoutView)
{
    // The view-creation step of the account code as it stands: no view, the caller told.
    _windows.setAccountViewRequest([this](int tabId, DocumentWindows::AccountReady ready)
                                   { createAccountView(_windows, tabId, std::move(ready)); });
    std::vector<DocumentTab*> created;
    _windows.makeAccountWindow("http://site.example:80", false,
                               [&created](DocumentTab* tab) { created.push_back(tab); });
    // A null tab does not mean that there is no window: here the window and its tab remain, unlike
    // after a failed window creation.
    EXPECT_EQ((std::vector<DocumentTab*>{nullptr}), created);
    ASSERT_EQ(1U, _windows.windows().size());
    EXPECT_NE(nullptr, _windows.findTab(1));
}

// Each new window becomes the last active one, so the third holds that place at first. A window
// with a secondary view is passed over both when it is activated and when a successor is sought,
// which leaves 0 once the first and third are gone.
TEST_F(DocumentWindowsTest, TheLastActiveWindowMovesToAnotherTabbedWindowWhenItGoes)
{
    WindowState* first = _windows.createDocumentWindow();
    WindowState* secondary = _windows.createDocumentWindow();
    secondary->holdsSecondaryView = true;
    // The handles are copied before any window is destroyed, since the state pointers cannot be
    // relied on after windowDestroyed.
    const ui::WindowHandle firstWindow = first->hwnd;
    const ui::WindowHandle secondaryWindow = secondary->hwnd;
    WindowState* third = _windows.createDocumentWindow();
    const ui::WindowHandle thirdWindow = third->hwnd;
    _windows.windowActivated(secondaryWindow);
    EXPECT_EQ(thirdWindow, _windows.lastActiveWindow()) << "a secondary view's window never is";
    _windows.windowActivated(firstWindow);
    EXPECT_EQ(firstWindow, _windows.lastActiveWindow());
    _windows.windowDestroyed(firstWindow);
    EXPECT_EQ(thirdWindow, _windows.lastActiveWindow());
    _windows.windowDestroyed(thirdWindow);
    EXPECT_EQ(0U, _windows.lastActiveWindow());
    EXPECT_NE(nullptr, _windows.findWindow(secondaryWindow));
}

TEST_F(DocumentWindowsTest, EnteringFullScreenTwiceKeepsTheFirstPlacement)
{
    WindowState* state = _windows.createDocumentWindow();
    const ui::Rect placed = *_platform.windowRect(state->hwnd);
    const ui::MonitorHandle monitor = _platform.monitorFromWindow(state->hwnd, {});
    _windows.enterFullScreen(state->hwnd, monitor, true);
    EXPECT_TRUE(state->fullScreen);
    EXPECT_EQ(placed, state->savedRect);
    EXPECT_EQ(ui::WS_OVERLAPPEDWINDOW, state->savedStyle & ui::WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(0U, _platform.style(state->hwnd) & ui::WS_CAPTION);
    // Full screen covers the whole monitor, 1080 pixels high, and not just the work area of 1040.
    EXPECT_EQ((ui::Rect{0, 0, 1920, 1080}), _platform.windowRect(state->hwnd));
    _windows.enterFullScreen(state->hwnd, monitor, true);
    EXPECT_EQ(placed, state->savedRect) << "already in full screen: nothing changes";
    // Clearing the flag by hand lets the next call through while the window still fills the
    // monitor. Saving the placement now would store 1920 x 1080, and the user's own placement
    // would be lost.
    state->fullScreen = false;
    _windows.enterFullScreen(state->hwnd, monitor, false);
    EXPECT_EQ(placed, state->savedRect) << "without remembering, the kept placement stays";
}

// A message is posted only when the queue was empty before. Each chain then has one starter, and
// files added meanwhile wait behind the others.
TEST_F(DocumentWindowsTest, QueuedFilesAreOpenedOneChainAtATime)
{
    _windows.queueFilesToOpen(StringVector::tokenize(""));
    EXPECT_EQ((std::vector<std::uint32_t>{WM_OPEN_NEW_WINDOW}), takeOwnerMessages());
    EXPECT_TRUE(ShellValues::get().filesToOpen.empty());

    // The tokenizer splits at blanks, so a blank inside a name must come as %20. It is decoded for
    // the display name, while the address to open stays as given.
    _windows.queueFilesToOpen(StringVector::tokenize("file:///tmp/a%20b.odt /tmp/c.ods"));
    EXPECT_EQ((std::vector<std::uint32_t>{WM_OPEN_NEXT_QUEUED_FILE}), takeOwnerMessages());
    _windows.queueFilesToOpen(StringVector::tokenize("/tmp/d.odp"));
    EXPECT_TRUE(takeOwnerMessages().empty()) << "the running chain takes it";
    EXPECT_EQ((std::deque<ShellValues::QueuedFile>{{"a b.odt", "file:///tmp/a%20b.odt"},
                                                   {"c.ods", "/tmp/c.ods"},
                                                   {"d.odp", "/tmp/d.odp"}}),
              ShellValues::get().filesToOpen);
    _windows.popQueuedFile();
    _windows.popQueuedFile();
    _windows.popQueuedFile();
    // The fourth call meets an empty queue, as three files were added, and must do nothing.
    _windows.popQueuedFile();
    EXPECT_TRUE(ShellValues::get().filesToOpen.empty());
}

TEST_F(DocumentWindowsTest, ItsDoorsReportACallFromAnotherThanTheUiThread)
{
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    const ui::WindowHandle window = state->hwnd;
    // No tab was added, so id 1 is unknown to these calls. The thread check must report all the
    // same, and so cannot wait until a tab is found.
    const std::vector<std::pair<const char*, std::function<void()>>> doors = {
        {"findTab", [&] { (void)_windows.findTab(1); }},
        {"activateTab", [&] { _windows.activateTab(window, 1); }},
        {"updateStrip", [&] { _windows.updateStrip(window); }},
        {"requestView", [&] { _windows.requestView(1); }},
    };
    for (const auto& [name, door] : doors)
    {
        testsupport::ExpectInvariantFailures expected;
        // Joined at once, so the call from the other thread is over before the UI thread goes on
        // and the two never touch the state together.
        std::thread(door).join();
        const std::vector<std::string> failures = expected.failures();
        ASSERT_FALSE(failures.empty()) << name;
        EXPECT_NE(std::string::npos, failures.front().find("Incorrect thread affinity")) << name;
        // The UI thread passes the same door.
        door();
        // The failures were copied before the call on the UI thread, so an equal count means that
        // this call added none.
        EXPECT_EQ(failures.size(), expected.count()) << name;
    }
}

TEST_F(DocumentWindowsTest, TheLayersAboveAreReachedOnlyThroughTheHooks)
{
    std::vector<ui::WindowHandle> strips;
    std::vector<std::pair<int, std::u16string>> pageMessages;
    _windows.setStripRequest([&](ui::WindowHandle window) { strips.push_back(window); });
    // The message arrives as a view of text owned elsewhere, so it is copied into a string to be
    // compared after the call.
    _windows.setPageMessageHandler([&](DocumentTab& tab, std::u16string_view message)
                                   { pageMessages.emplace_back(tab.id, message); });
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    EXPECT_EQ((std::vector<ui::WindowHandle>{state->hwnd}), strips);
    DocumentTab& tab = _windows.addTab(*state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
    _windows.handlePageMessage(tab, u"MSG HULLO");
    EXPECT_EQ((std::vector<std::pair<int, std::u16string>>{{tab.id, u"MSG HULLO"}}), pageMessages);

    // Without hooks nothing above is called: no strip, and an account window's caller is told
    // at once that no view came.
    DocumentWindows bare(_platform);
    ASSERT_NE(nullptr, bare.createDocumentWindow());
    // Still one entry, from the first object: hooks belong to one DocumentWindows and are not
    // shared, even over the same platform.
    EXPECT_EQ(1u, strips.size());
    bool told = false;
    bare.makeAccountWindow("https://example.invalid/", false,
                           [&](DocumentTab* ready)
                           {
                               told = true;
                               EXPECT_EQ(nullptr, ready);
                           });
    EXPECT_TRUE(told);
}

// The whole text must be decimal digits that fit the number; anything else gives 5. Zero is a
// valid limit and must not be mistaken for a missing value.
TEST(LiveViewLimitTest, IsAWholeNonNegativeNumberElseFive)
{
    EXPECT_EQ(5, parseLiveViewLimit(nullptr));
    EXPECT_EQ(5, parseLiveViewLimit(""));
    EXPECT_EQ(0, parseLiveViewLimit("0"));
    EXPECT_EQ(3, parseLiveViewLimit("3"));
    // A leading zero does not switch to octal, where the same text would give 10.
    EXPECT_EQ(12, parseLiveViewLimit("012"));
    // Signs, blanks, trailing letters and exponents are refused as a whole, so "3x" gives 5 and
    // not 3. The last value has digits only but is too large for a 32-bit integer.
    for (const char* refused : {"3x", "-1", "+3", " 3", "3 ", "1e3", "99999999999"})
        EXPECT_EQ(5, parseLiveViewLimit(refused)) << refused;
}

} // namespace
