// The tab strip page on the headless platform: its address, the set-up of its view, its calls
// (arguments, senders, the drop rule of a dragged tab), moving tabs within and between windows,
// and the tab-switch key.

#include "windows/vado/TabStrip.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/HoverCard.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

using vadotest::ShellWindowsTest;

// The slash at the end matters, since the strip address is built by appending "../zira/..."
// directly to this text.
constexpr char ProgramFolder[] = "file:///opt/tarveldesk/program/";

// Messages reach the windows through the lambda given to the base class, which hands each one to
// _proc. A test acts in one of two ways: it calls the window functions directly, or it posts JSON
// as the strip page would through call(). It then reads the outcome from the WindowState, the
// headless view or the captured log.
class TabStripTest : public ShellWindowsTest
{
protected:
    // The lambda only stores `this`, because _proc is constructed after the base class is
    // complete. No message may therefore be dispatched while the base constructor runs. _proc in
    // turn needs the base's _windows, which exists by then.
    TabStripTest() : ShellWindowsTest([this](ui::Message& message) { return _proc(message); })
    {
        // This has to be set before a strip is made, because initTabStripView navigates to an
        // address that starts with this value.
        ShellValues::get().programFolderUri = ProgramFolder;
        setServerStop([] {});
    }

    // Puts back an empty hook, so that the lambda set by the constructor does not outlast the
    // fixture.
    ~TabStripTest() override { setServerStop({}); }

    ui::HeadlessWebView& web() { return _platform.headlessWebView(); }

    /// A tabbed window holding documents of those names (the last one shown), with its strip.
    WindowState& windowWith(const std::vector<std::string>& names)
    {
        // The qualified name is needed: a plain windowWith would find this method again and
        // recurse without end.
        WindowState& state = ShellWindowsTest::windowWith(names);
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns a reference.
        EXPECT_EQ(0, initTabStripView(_windows, state.hwnd, makeView(state.hwnd)));
        return state;
    }

    /// The strip page of the window posts `json`.
    void call(const WindowState& state, const std::string& json)
    {
        // The source is the strip's address in its resolved form, without "program/..", and with a
        // query that differs from the one navigated to. Calls through this helper thus also rely
        // on the sender check ignoring the query.
        web().postJsonForTest(state.stripView, ui::FrameId::None,
                              u"file:///opt/tarveldesk/zira/qtapp-tabstrip.html?darkTheme=false",
                              Util::utf8ToUtf16(json));
        // Queued window messages run here, so the caller can check the state directly after call()
        // returns.
        _platform.pumpPending();
    }

    std::vector<std::u16string> posted(const WindowState& state)
    {
        // The list grows over the life of the view and is not emptied by reading, so a test that
        // wants only the new messages has to note the size first.
        return web().postedMessagesForTest(state.stripView);
    }

    DocumentWindowProc _proc{_windows};
};

// Covers the query of the strip's address: the percent-encoding of translated texts, the theme
// name, and the direction that is present only for a right-to-left language.
TEST_F(TabStripTest, TheAddressCarriesTheThemeTheDirectionAndTheEncodedTexts)
{
    // The key is the pair of context and source text. The translation is full of characters with a
    // meaning in a query: left unencoded, its "&" would end the parameter and its "#" would start
    // a fragment.
    ShellValues::get().translations[{"TabManager", "Close tab"}] = u"Fermer & quitter = +#?";
    EXPECT_EQ("&closeTabText=Fermer%20%26%20quitter%20%3D%20%2B%23%3F",
              stripTextParameter("closeTabText", "Close tab"));

    // The user's dark-mode setting decides whatever the registry says.
    _platform.desktop().setRegistryValue(
        ui::RegistryRoot::CurrentUser,
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", u"AppsUseLightTheme",
        ui::RegistryValue(std::uint32_t(1)));
    // The registry value 1 stands for light apps, so "dark" can only come from the user's own
    // setting.
    Desktop::setDarkMode(true);
    EXPECT_EQ("dark", currentThemeName(_platform));
    ShellValues::get().uiLanguage = "ar";
    // Texts without a translation appear in their English source form, and the parentheses of
    // "(untitled)" are encoded as %28 and %29 too.
    EXPECT_EQ(u"file:///opt/tarveldesk/program/../zira/qtapp-tabstrip.html?darkTheme=true"
              u"&titleBar=true&dir=rtl&closeTabText=Fermer%20%26%20quitter%20%3D%20%2B%23%3F"
              u"&newText=New&startOpenText=The%20Start%20page%20is%20already%20open"
              u"&untitledText=%28untitled%29",
              tabStripAddress(_platform));
    Desktop::setDarkMode(false);
    ShellValues::get().uiLanguage = "en-US";
    EXPECT_EQ("light", currentThemeName(_platform));
    // Searching for titleBar directly followed by closeTabText proves that no dir parameter is
    // written for a left-to-right language.
    EXPECT_NE(std::u16string::npos,
              tabStripAddress(_platform).find(u"?darkTheme=false&titleBar=true&closeTabText="));
}

TEST_F(TabStripTest, TheViewIsSetUpHiddenAndShownAtItsFirstLoad)
{
    // The window is made by hand here because the fixture's windowWith would already have set up a
    // strip, and this test needs to see the state before the first load.
    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    _windows.openDocumentTab("a.odt", fileUri("a.odt"), TabMode::Document, state->hwnd);
    const ui::ViewId view = makeView(state->hwnd);
    // The result is 0 on success and an errno value otherwise, as the two failing calls at the end
    // show.
    ASSERT_EQ(0, initTabStripView(_windows, state->hwnd, view));

    EXPECT_EQ(view, state->stripView);
    EXPECT_EQ(std::optional<bool>(false),
              web().setting(view, ui::ViewSetting::DefaultContextMenusEnabled));
    EXPECT_EQ(std::optional<bool>(true),
              web().setting(view, ui::ViewSetting::NonClientRegionSupportEnabled));
    EXPECT_EQ(std::optional<bool>(false), web().setting(view, ui::ViewSetting::PinchZoomEnabled));
    EXPECT_FALSE(web().isVisible(view));
    EXPECT_EQ(stripRect(_platform, *state), web().bounds(view));
    // Comparing the whole list proves that the set-up navigates exactly once.
    EXPECT_EQ(std::vector<std::u16string>{tabStripAddress(_platform)},
              web().navigationsForTest(view));

    // The first load event marks the strip ready and shows it. The second one below must not show
    // it again, or a strip hidden on purpose would reappear with a reload.
    web().domContentLoadedForTest(view);
    EXPECT_TRUE(state->stripReady);
    EXPECT_TRUE(web().isVisible(view));
    // Later loads leave the visibility to the strip's state.
    web().setVisible(view, false);
    web().domContentLoadedForTest(view);
    EXPECT_FALSE(web().isVisible(view));

    // Without a view there is nothing to set up, which gives EINVAL. An unknown window gives
    // ENOENT, and then the function also closes the view it was handed, so the caller must not go
    // on using it.
    EXPECT_EQ(EINVAL, initTabStripView(_windows, state->hwnd, ui::ViewId::None));
    const ui::ViewId orphan = makeView(state->hwnd);
    EXPECT_EQ(ENOENT, initTabStripView(_windows, 999999, orphan));
    EXPECT_FALSE(web().isView(orphan)) << "a strip for a gone window is closed";
}

// The reload counts are cumulative: 1 after the exited render process, 2 after the unresponsive
// one, and still 2 after the browser and GPU process failures.
TEST_F(TabStripTest, TheStripReloadsAfterARenderProcessFailureOnly)
{
    const WindowState& state = windowWith({"a.odt"});
    const ui::ViewId view = state.stripView;
    web().processFailedForTest(view, ui::ProcessFailedKind::RenderProcessExited);
    EXPECT_EQ(1, web().reloadsForTest(view));
    web().processFailedForTest(view, ui::ProcessFailedKind::RenderProcessUnresponsive);
    EXPECT_EQ(2, web().reloadsForTest(view));
    web().processFailedForTest(view, ui::ProcessFailedKind::BrowserProcessExited);
    web().processFailedForTest(view, ui::ProcessFailedKind::GpuProcessExited);
    EXPECT_EQ(2, web().reloadsForTest(view));
}

// Each bad message must give exactly one error and leave both the order and the shown tab alone.
// Two good calls at the end show that the same path works and stays silent.
TEST_F(TabStripTest, CallsWithTooFewOrBadArgumentsAreUnhandledAndChangeNothing)
{
    WindowState& state = windowWith({"a.odt", "b.odt", "c.odt"});
    // A copy, because state.tabs is the live list that a wrongly accepted call would change.
    const std::vector<int> order = state.tabs;
    struct Row
    {
        const char* json;
        // Only a piece of the expected log line, matched by contains(). Most rows give just the
        // prefix before the quoted message.
        const char* logged;
    };
    // An object that names no known call, or whose arguments are too few or of the wrong type, is
    // "Unhandled". JSON that is not an object at the top, such as an array or a bare text, is
    // "Unparseable", even when the array wraps a valid call.
    const Row rows[] = {
        {R"({"call":"tabActivated"})", "Unhandled message from the tab strip: '"},
        {R"({"call":"tabReordered","args":[0]})", "Unhandled message from the tab strip: '"},
        {R"({"call":"tabDragEnded","args":[1]})", "Unhandled message from the tab strip: '"},
        {R"({"call":"tabContextMenuRequested","args":[1,2]})",
         "Unhandled message from the tab strip: '"},
        {R"({"call":"tabHoverStarted","args":[1,2,3,"","","",false]})",
         "Unhandled message from the tab strip: '"},
        {R"({"call":"tabReordered","args":["x","y"]})", "Unhandled message from the tab strip: '"},
        {R"({"call":"tabActivated","args":[{"id":1}]})", "Unhandled message from the tab strip: '"},
        {R"({"call":"noSuchCall"})",
         "Unhandled message from the tab strip: '{\"call\":\"noSuchCall\"}'"},
        {R"({"args":[1]})", "Unhandled message from the tab strip: '"},
        {R"(["tabActivated"])", "Unparseable message from the tab strip: '"},
        {R"([{"call":"tabActivated","args":[1]}])", "Unparseable message from the tab strip: '"},
        {R"("text")", "Unparseable message from the tab strip: '"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.json);
        // A new capture for each row, so that the count of one below is that row's own error and
        // not a sum.
        Log::CaptureForTest log("error");
        call(state, row.json);
        EXPECT_EQ(1U, log.messagesAt("ERR").size());
        EXPECT_TRUE(log.contains(row.logged));
        EXPECT_EQ(order, state.tabs);
        // windowWith leaves the last document shown, so the last id is the one that has to stay
        // active.
        EXPECT_EQ(order.back(), state.activeTab);
    }
    Log::CaptureForTest log("error");
    // This call needs no arguments, so their absence alone is no error.
    call(state, R"({"call":"targetDragOver"})");
    call(state, R"({"call":"tabActivated","args":[)" + std::to_string(order[0]) + "]}");
    EXPECT_TRUE(log.messagesAt("ERR").empty());
    EXPECT_EQ(order[0], state.activeTab);
}

// A message counts only if it comes from the top page of the view and that page's address is the
// strip's. The JSON is valid throughout, so the sender alone decides the outcome.
TEST_F(TabStripTest, AMessageOfAnotherSenderIsDropped)
{
    WindowState& state = windowWith({"a.odt", "b.odt"});
    const int first = state.tabs[0];
    const std::u16string json =
        u"{\"call\":\"tabActivated\",\"args\":[" + Util::utf8ToUtf16(std::to_string(first)) + u"]}";
    // Three near misses: another page in the same folder, the right file name on a web host, and
    // the right address with something appended. The last would pass a comparison that looked only
    // at the start of the address.
    for (const std::u16string source : {u"file:///opt/tarveldesk/program/../zira/zira.html",
                                        u"https://example.com/qtapp-tabstrip.html",
                                        u"file:///opt/tarveldesk/zira/qtapp-tabstrip.html.evil"})
    {
        Log::CaptureForTest log("warning");
        // No pump is needed, as the accepted message at the end of this test takes effect during
        // the post itself. The checks that nothing changed are therefore not made too early.
        web().postJsonForTest(state.stripView, ui::FrameId::None, source, json);
        EXPECT_TRUE(log.contains("Dropped a message to the tab strip of window"));
        EXPECT_NE(first, state.activeTab);
    }
    // The address is right this time, but the message comes from a frame inside the page, and that
    // is enough to drop it.
    const ui::FrameId frame = web().createFrameForTest(state.stripView);
    web().postJsonForTest(state.stripView, frame,
                          u"file:///opt/tarveldesk/zira/qtapp-tabstrip.html", json);
    EXPECT_NE(first, state.activeTab) << "a frame of the strip page is no strip page";
    // A fragment after the file name does not matter, just as the query in call() does not.
    web().postJsonForTest(state.stripView, ui::FrameId::None,
                          u"file:///opt/tarveldesk/zira/qtapp-tabstrip.html#x", json);
    EXPECT_EQ(first, state.activeTab);
}

TEST_F(TabStripTest, RequestSyncAnswersTheThemeAndThenTheTabs)
{
    WindowState& state = windowWith({"a.odt"});
    // Setting up the strip may already have posted messages, so the answer is looked for behind
    // this count.
    const std::size_t before = posted(state).size();
    call(state, R"({"call":"requestSync"})");
    const std::vector<std::u16string> messages = posted(state);
    // ASSERT, because the two lines below index into the list.
    ASSERT_EQ(before + 2, messages.size());
    EXPECT_EQ(u"{\"signal\":\"themeChanged\",\"args\":[\"light\"]}", messages[before]);
    // The quote before the bracket shows that the tabs travel as one text holding JSON, not as a
    // nested array, so the page has to parse that argument a second time.
    EXPECT_EQ(0U, messages[before + 1].find(u"{\"signal\":\"tabsChanged\",\"args\":[\"[{"));
}

// `to` is the index the tab has after the move. From 0 to 2 turns 1, 2, 3 into 2, 3, 1. With three
// tabs the valid indexes are 0 to 2, so -1 and 3 on either side change nothing and are not clamped
// to the nearest end.
TEST_F(TabStripTest, ReorderingMovesOnlyWithinTheStrip)
{
    struct Row
    {
        int from;
        int to;
        std::vector<int> order;
    };
    // Positions into the strip of tabs 1, 2, 3.
    const Row rows[] = {
        {0, 2, {2, 3, 1}},  {2, 0, {3, 1, 2}}, {1, 1, {1, 2, 3}}, {-1, 0, {1, 2, 3}},
        {0, -1, {1, 2, 3}}, {0, 3, {1, 2, 3}}, {3, 0, {1, 2, 3}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to));
        // The row's index, taken from its address in the array, makes the document names unique.
        // The windows of earlier rows stay open, and opening a document that is already open leads
        // to its existing tab instead of a new one.
        const std::string n = std::to_string(&row - rows);
        WindowState& state = windowWith({"a" + n + ".odt", "b" + n + ".odt", "c" + n + ".odt"});
        const std::vector<int> ids = state.tabs;
        ASSERT_EQ(3U, ids.size());
        call(state, "{\"call\":\"tabReordered\",\"args\":[" + std::to_string(row.from) + ',' +
                        std::to_string(row.to) + "]}");
        std::vector<int> expected;
        // The table counts positions from 1 while the vector counts from 0. For {2, 3, 1} this
        // gives ids[1], ids[2], ids[0].
        for (const int position : row.order)
            expected.push_back(ids[static_cast<std::size_t>(position - 1)]);
        EXPECT_EQ(expected, state.tabs);
    }
}

TEST_F(TabStripTest, CyclingWrapsBothWays)
{
    WindowState& state = windowWith({"a.odt", "b.odt", "c.odt"});
    const std::vector<int> ids = state.tabs;
    struct Row
    {
        int from;
        int step;
        int to;
    };
    // The target is from + step, taken modulo the three tabs and never negative. For {1, -4, 0}: 1
    // - 4 = -3, which wraps to 0. For {0, -1, 2}: -1 wraps to 2, where the plain % of C++ would
    // leave -1.
    const Row rows[] = {{0, 1, 1}, {2, 1, 0}, {0, -1, 2}, {1, -4, 0}, {2, 7, 0}, {0, -3, 0}};
    for (const Row& row : rows)
    {
        // Each row starts from its own tab, so no row depends on where the one before it ended.
        _windows.activateTab(state.hwnd, ids[static_cast<std::size_t>(row.from)]);
        _windows.cycleTab(state.hwnd, row.step);
        EXPECT_EQ(ids[static_cast<std::size_t>(row.to)], state.activeTab)
            << row.from << " by " << row.step;
    }
    // A shown tab outside the strip gives no place to step from.
    state.activeTab = 9999;
    _windows.cycleTab(state.hwnd, 1);
    EXPECT_EQ(9999, state.activeTab);
}

TEST_F(TabStripTest, CtrlTabCyclesOnlyWithTwoTabs)
{
    WindowState& one = windowWith({"a.odt"});
    // Held keys are read from the desktop and not from the key event, so Control stays down for
    // all the calls until it is released near the end.
    _platform.desktop().setKeyDown(ui::VirtualKey::Control, true);
    ui::AcceleratorKey key;
    EXPECT_FALSE(web().acceleratorKeyForTest(one.stripView, key).handled)
        << "with one tab the key stays the page's";

    WindowState& two = windowWith({"b.odt", "c.odt"});
    const std::vector<int> ids = two.tabs;
    // The last tab is the shown one, so one step forward wraps from index 1 to index 0.
    EXPECT_TRUE(web().acceleratorKeyForTest(two.stripView, key).handled);
    _platform.pumpPending();
    EXPECT_EQ(ids[0], two.activeTab);
    // Shift reverses the direction. With two tabs both directions lead to the other tab, so the
    // direction itself is covered by the rows of CyclingWrapsBothWays.
    _platform.desktop().setKeyDown(ui::VirtualKey::Shift, true);
    EXPECT_TRUE(web().acceleratorKeyForTest(two.stripView, key).handled);
    _platform.pumpPending();
    EXPECT_EQ(ids[1], two.activeTab);

    // In full screen the key is swallowed and nothing moves.
    two.fullScreen = true;
    EXPECT_TRUE(web().acceleratorKeyForTest(two.stripView, key).handled);
    _platform.pumpPending();
    EXPECT_EQ(ids[1], two.activeTab);
    _platform.desktop().setKeyDown(ui::VirtualKey::Control, false);
    // Full screen is left first, so that the released Control key is the only reason for the key
    // to go back to the page.
    two.fullScreen = false;
    EXPECT_FALSE(web().acceleratorKeyForTest(two.stripView, key).handled);
}

// Adds the drop at the end of a drag. The message carries the tab and whether the page took it,
// but no place, so the place comes from the desktop's cursor and the window found beneath it.
class TabDropTest : public TabStripTest
{
protected:
    /// The strip reports the end of a drag of the source's first tab, not taken by the page,
    /// with the cursor at `point`.
    void drop(WindowState& source, ui::Point point)
    {
        // The cursor has to be in place before the call, because the handler reads it while call()
        // runs.
        _platform.desktop().setCursorPos(point);
        call(source,
             "{\"call\":\"tabDragEnded\",\"args\":[" + std::to_string(source.tabs[0]) + ",false]}");
    }

    /// A point of the window's content area, and of its strip, on the screen.
    ui::Point contentPoint(const WindowState& state)
    {
        // The content rectangle is relative to the window and has to be converted, whereas
        // stripOnScreen already gives screen coordinates. Dereferencing the result needs a window
        // that still exists.
        const ui::Rect content = contentRect(_platform, state);
        return *_platform.clientToScreen(state.hwnd,
                                         ui::Point{content.left + 10, content.top + 10});
    }
    ui::Point stripPoint(const WindowState& state)
    {
        const ui::Rect strip = stripOnScreen(_platform, state);
        return ui::Point{strip.left + 5, strip.top + 5};
    }
};

TEST_F(TabDropTest, OnTheDesktopTheTabGoesToANewWindowAtTheCursor)
{
    WindowState& source = windowWith({"a.odt", "b.odt"});
    const int moved = source.tabs[0];
    const ui::Rect monitor = _platform.monitors()[0].workArea;
    // Below every window: the task bar's strip of the screen.
    drop(source, ui::Point{monitor.left + 10, monitor.bottom + 5});

    // The tab is looked up by its id, since it is no longer in the source's list after the move.
    const DocumentTab* tab = _windows.findTab(moved);
    ASSERT_NE(nullptr, tab);
    ASSERT_NE(source.hwnd, tab->window.load());
    const WindowState* made = _windows.findWindow(tab->window.load());
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(std::vector<int>{moved}, made->tabs);
    EXPECT_EQ(moved, made->activeTab);
    // The new window also comes to the front, so the user goes on working in the torn-out tab.
    EXPECT_EQ(made->hwnd, _platform.foregroundWindow());
    EXPECT_EQ(1U, source.tabs.size());
}

TEST_F(TabDropTest, OnAnotherWindowsContentTheTabIsAppendedThere)
{
    WindowState& source = windowWith({"a.odt", "b.odt"});
    WindowState& target = windowWith({"c.odt"});
    const int moved = source.tabs[0];
    const std::vector<int> before = target.tabs;
    // The windows may overlap. With the target in front, it is the one found at the cursor.
    _platform.setForegroundWindow(target.hwnd);
    drop(source, contentPoint(target));

    // The moved tab has to come last and the tabs already there have to keep their order.
    std::vector<int> expected = before;
    expected.push_back(moved);
    EXPECT_EQ(expected, target.tabs);
    EXPECT_EQ(moved, target.activeTab);
    EXPECT_EQ(target.hwnd, _windows.findTab(moved)->window.load());
    EXPECT_EQ(1U, source.tabs.size());
}

// The refused drops run one after another, and the lists and the window count are compared once
// after them. A change made by any of them would show there.
TEST_F(TabDropTest, OnItsStripTheSameWindowOrWithEscapeNothingMoves)
{
    WindowState& source = windowWith({"a.odt", "b.odt"});
    WindowState& target = windowWith({"c.odt"});
    const std::size_t windows = _windows.windows().size();
    const std::vector<int> sourceTabs = source.tabs;

    // Another window's strip: its page reports the drop with the place.
    _platform.setForegroundWindow(target.hwnd);
    drop(source, stripPoint(target));
    // The same window.
    _platform.setForegroundWindow(source.hwnd);
    drop(source, contentPoint(source));
    // Escape held, over the desktop.
    _platform.desktop().setKeyDown(ui::VirtualKey::Escape, true);
    drop(source, ui::Point{5, 1075});
    _platform.desktop().setKeyDown(ui::VirtualKey::Escape, false);
    // Taken by the page itself.
    _platform.desktop().setCursorPos(ui::Point{5, 1075});
    call(source,
         "{\"call\":\"tabDragEnded\",\"args\":[" + std::to_string(source.tabs[0]) + ",true]}");

    EXPECT_EQ(sourceTabs, source.tabs);
    EXPECT_EQ(1U, target.tabs.size());
    EXPECT_EQ(windows, _windows.windows().size());

    // The adopting strip posts the place.
    call(target, "{\"call\":\"tabAdoptFromOtherWindow\",\"args\":[" +
                     std::to_string(sourceTabs[1]) + ",0]}");
    // Index 0 puts the adopted tab before the one the target already had.
    EXPECT_EQ(sourceTabs[1], target.tabs.front());
}

// Calls the two move functions directly, without a drag, so the refusals are shown to hold for
// every caller and not just for the drop handler.
TEST_F(TabStripTest, StartPagesFullScreenTargetsAndLastTabsAreRefused)
{
    WindowState& source = windowWith({"a.odt"});
    // The source now holds the document at index 0 and the Start page as its shown tab. With two
    // tabs, the last-tab rule cannot be what refuses the moves.
    _windows.showStartTab(source.hwnd);
    const int start = source.activeTab;
    const int document = source.tabs[0];
    WindowState& target = windowWith({"b.odt"});
    const std::size_t windows = _windows.windows().size();

    moveTabToWindow(_windows, start, target.hwnd, -1);
    moveTabToNewWindow(_windows, source.hwnd, start);
    EXPECT_EQ(2U, source.tabs.size()) << "a Start page stays";
    target.fullScreen = true;
    moveTabToWindow(_windows, document, target.hwnd, -1);
    EXPECT_EQ(2U, source.tabs.size()) << "a full-screen window takes no tab";
    target.fullScreen = false;
    // Three more refusals: a move into the window the tab is already in, a tear-out naming a
    // window that does not hold the tab, and a tear-out of the target's only tab.
    moveTabToWindow(_windows, document, source.hwnd, -1);
    moveTabToNewWindow(_windows, target.hwnd, document);
    moveTabToNewWindow(_windows, target.hwnd, target.tabs[0]);
    EXPECT_EQ(1U, target.tabs.size()) << "a window's last tab is not torn out";
    EXPECT_EQ(windows, _windows.windows().size());

    // The menu grays the move for both.
    _platform.testUser().menus().answer(std::uintptr_t{3});
    // One menu for the Start page and one for an only tab, opened in this order when the queue is
    // pumped.
    _platform.post(source.hwnd, WM_TAB_MENU, static_cast<std::uintptr_t>(start), 0);
    _platform.post(target.hwnd, WM_TAB_MENU, static_cast<std::uintptr_t>(target.tabs[0]), 0);
    _platform.pumpPending();
    const std::vector<ui::MenuCall> menus = _platform.testUser().menus().calls();
    ASSERT_EQ(2U, menus.size());
    EXPECT_TRUE(menus[0].menu.items[2].grayed);
    EXPECT_TRUE(menus[1].menu.items[2].grayed);
    // The prepared answer 3 is the one that moves a tab out in the context menu test, yet here it
    // creates no window.
    EXPECT_EQ(windows, _windows.windows().size());
}

TEST_F(TabStripTest, AWindowLeftWithoutTabsIsDestroyedAndTheTabKeepsItsView)
{
    WindowState& source = windowWith({"a.odt"});
    // The handle is copied because the move destroys the source window. After it, `source` must
    // not be touched, while the DocumentTab pointer stays good.
    const ui::WindowHandle sourceWindow = source.hwnd;
    const int moved = source.tabs[0];
    DocumentTab* tab = _windows.findTab(moved);
    // The tab gets a bare view that has never navigated, so any navigation counted at the end
    // could only come from the move.
    tab->webView = makeView(sourceWindow);
    tab->viewReady = true;
    const ui::ViewId view = tab->webView;
    WindowState& target = windowWith({"b.odt", "c.odt"});

    // Index 1 puts the tab between the two the target holds: b, moved, c.
    moveTabToWindow(_windows, moved, target.hwnd, 1);
    EXPECT_EQ(moved, target.tabs[1]);
    EXPECT_EQ(moved, target.activeTab);
    EXPECT_EQ(nullptr, _windows.findWindow(sourceWindow));
    EXPECT_FALSE(_platform.isWindow(sourceWindow));
    EXPECT_EQ(view, tab->webView);
    // The same view is given a new parent and the new window's content area, which is how the page
    // keeps its state.
    EXPECT_EQ(target.hwnd, web().parentWindow(view));
    EXPECT_EQ(contentRect(_platform, target), web().bounds(view));
    EXPECT_TRUE(web().isVisible(view));
    EXPECT_TRUE(web().reloadsForTest(view) == 0 && web().navigationsForTest(view).empty())
        << "moving reloads nothing";
}

TEST_F(TabStripTest, TheContextMenuComesAtTheStripPointAndMovesTheTabOut)
{
    WindowState& state = windowWith({"a.odt", "b.odt"});
    const int first = state.tabs[0];
    // The answer has to be ready before the call, because the menu opens and is answered while
    // call() pumps.
    _platform.testUser().menus().answer(std::uintptr_t{3});
    call(state, "{\"call\":\"tabContextMenuRequested\",\"args\":[" + std::to_string(first) +
                    ",10.4,20.6]}");
    const std::vector<ui::MenuCall> menus = _platform.testUser().menus().calls();
    ASSERT_EQ(1U, menus.size());
    const ui::Rect strip = stripOnScreen(_platform, state);
    // The page sends fractions relative to the strip, and they are rounded to the nearest pixel:
    // 10.4 gives 10 and 20.6 gives 21.
    EXPECT_EQ((ui::Point{strip.left + 10, strip.top + 21}), menus[0].point);
    EXPECT_EQ(1U, state.tabs.size());
    EXPECT_NE(state.hwnd, _windows.findTab(first)->window.load());
}

// Opening a document that already has a tab normally shows that tab. Here this would disturb the
// full-screen tab in front, so the existing tab moves to a window of its own and full screen goes
// on.
TEST_F(TabStripTest, ADocumentBehindAFullScreenTabComesOutIntoAWindowOfItsOwn)
{
    WindowState& state = windowWith({"a.odt", "b.odt"});
    const int behind = state.tabs[0];
    state.fullScreen = true;
    _windows.openDocumentTab("a.odt", fileUri("a.odt"), TabMode::Document);

    const DocumentTab* tab = _windows.findTab(behind);
    ASSERT_NE(nullptr, tab);
    EXPECT_NE(state.hwnd, tab->window.load());
    EXPECT_EQ(std::vector<int>{behind}, _windows.findWindow(tab->window.load())->tabs);
    EXPECT_EQ(1U, state.tabs.size());
    EXPECT_TRUE(state.fullScreen);
    EXPECT_EQ(2U, _windows.tabs().size()) << "no second tab for the document";
}

// An id that belongs to another window is ignored just like one that belongs to no tab, so a strip
// cannot change what is shown elsewhere.
TEST_F(TabStripTest, AStripActivatesOnlyItsOwnTabs)
{
    WindowState& first = windowWith({"a.odt", "b.odt"});
    WindowState& second = windowWith({"c.odt"});
    const int shown = first.activeTab;
    call(first, "{\"call\":\"tabActivated\",\"args\":[" + std::to_string(second.tabs[0]) + "]}");
    call(first, R"({"call":"tabActivated","args":[99999]})");
    EXPECT_EQ(shown, first.activeTab);
    call(first, "{\"call\":\"tabActivated\",\"args\":[\"" + std::to_string(first.tabs[0]) + "\"]}");
    EXPECT_EQ(first.tabs[0], first.activeTab) << "a number in a text converts";
}

} // namespace
