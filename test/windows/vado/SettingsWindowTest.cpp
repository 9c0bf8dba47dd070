// The Options window: its place and its page's allow-list, and the window itself on the
// headless desktop (its size at a DPI and in a small work area, its page's address and zoom, the
// guards of its view, its page's messages, and what closing after a save tells the editor
// frame).
#include "windows/vado/SettingsWindow.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/WaitFor.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/AccountWindowProcedures.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/WebViewEnvironment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

TEST(SettingsWindowPlacementTest, ScalesTheClientAreaAndCentresOnTheParent)
{
    const ui::Rect parent{100, 50, 2100, 1450};
    const ui::Rect frame{12, 46, 12, 12};
    const ui::Rect rect = SettingsWindow::placement(parent, 144, frame, std::nullopt);
    // 1200 × 765 client pixels at 144 DPI, then the frame.
    EXPECT_EQ(rect.width(), 1200 + 24);
    EXPECT_EQ(rect.height(), 765 + 58);
    EXPECT_EQ(rect.left, 100 + (2000 - 1224) / 2);
    EXPECT_EQ(rect.top, 50 + (1400 - 823) / 2);
    // The centring rounds toward zero, also for a parent smaller than the window.
    EXPECT_EQ(SettingsWindow::placement({0, 0, 801, 511}, 96, {}, std::nullopt),
              (ui::Rect{0, 0, 800, 510}));
    EXPECT_EQ(SettingsWindow::placement({0, 0, 797, 507}, 96, {}, std::nullopt).left, -1);
}

TEST(SettingsWindowPlacementTest, ASmallWorkAreaCutsAndHoldsTheWindow)
{
    const ui::Rect frame{12, 46, 12, 12};
    const ui::Rect work{0, 0, 1000, 700};
    EXPECT_EQ(SettingsWindow::placement({0, 0, 1000, 700}, 144, frame, work),
              (ui::Rect{0, 0, 1000, 700}));
    // A parent off the work area's right and bottom: pulled back inside.
    const ui::Rect rect = SettingsWindow::placement({1500, 900, 2500, 1600}, 96, frame, work);
    EXPECT_EQ(rect, (ui::Rect{1000 - 824, 700 - 568, 1000, 700}));
    // Off its left and top.
    EXPECT_EQ(SettingsWindow::placement({-3000, -3000, -2000, -2000}, 96, frame, work).left, 0);
    EXPECT_EQ(SettingsWindow::placement({-3000, -3000, -2000, -2000}, 96, frame, work).top, 0);
}

struct Row
{
    const char* name;
    std::string message;
    bool allowed;
    std::optional<int> emptyReplyTo;
};

class SettingsPageMessageTest : public ::testing::TestWithParam<Row>
{
};

TEST_P(SettingsPageMessageTest, Decides)
{
    const Row& row = GetParam();
    Log::CaptureForTest capture{Log::Level::Warning};
    const auto decision = SettingsWindow::isAllowedFromSettingsPage(Util::utf8ToUtf16(row.message));
    EXPECT_EQ(decision.allowed, row.allowed);
    EXPECT_EQ(decision.emptyReplyTo, row.emptyReplyTo);
    EXPECT_EQ(capture.count("The Options window refused a message: "), row.allowed ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsPageMessageTest,
    ::testing::Values(
        Row{"Err", "ERR boom", true, {}}, Row{"Dbg", "DBG x", true, {}},
        Row{"ErrWithoutBlank", "ERR", false, {}},
        Row{"SettingsClosed", "MSG SETTINGSCLOSED", true, {}},
        Row{"SettingsClosedSaved", "MSG SETTINGSCLOSED saved aiconfigured", true, {}},
        Row{"SetUIZoom", "MSG SETUIZOOM 150", true, {}},
        Row{"SetUIZoomWithoutValue", "MSG SETUIZOOM", false, {}},
        Row{"SetUIZoomTwoBlanksAfterMsg", "MSG  SETUIZOOM 150", false, {}},
        Row{"UploadSettings", "MSG UPLOADSETTINGS {}", true, {}},
        Row{"OtherMsg", "MSG PRINT", false, {}}, Row{"MsgAlone", "MSG", false, {}},
        Row{"GetUIZoom", "CALL 3 GETUIZOOM", true, {}},
        Row{"FetchAIModels", "CALL 4 FETCHAIMODELS {\"provider\":\"openai\"}", true, {}},
        Row{"FetchSettingsFile", "CALL 5 FETCHSETTINGSFILE a.xcu", true, {}},
        Row{"FetchSettingsConfig", "CALL 6 FETCHSETTINGSCONFIG", true, {}},
        Row{"GetUIZoomX", "CALL 7 GETUIZOOMX", false, 7},
        Row{"OtherCallNonNumericId", "CALL x saveCompleted", false, 0},
        Row{"CallTwoBlanks", "CALL 8  GETUIZOOM", false, {}},
        Row{"CallWithoutName", "CALL 9", false, {}}),
    testsupport::ByName{});

/// An account tab with an editor frame in a document window on a 144-DPI monitor, the Options
/// window's class with its procedure, and the browser environment of the views.
class OptionsWindowTest : public vadotest::ShellWindowsTest
{
protected:
    OptionsWindowTest() : ShellWindowsTest([this](ui::Message& message) { return _proc(message); })
    {
        ShellValues::get().programFolderUri = "file:///opt/tarveldesk/program/";
        _platform.registerClass(ui::WindowClass{u"VADOSettingsWindow", [this](ui::Message& message)
                                                { return settingsProcedure(_windows, message); }});
        setDocumentViewEnvironment(&_environment);
        ui::HeadlessDesktop& desktop = _platform.desktop();
        desktop.setMonitors(
            {ui::MonitorInfo{0, {0, 0, 3000, 2000}, {0, 0, 3000, 1950}, true, 144}});
        // At 144 DPI: a sizing border of 9 on each side, and a caption of 33 above.
        desktop.setMetric(ui::SystemMetric::CxFrame, 4);
        desktop.setMetric(ui::SystemMetric::CyFrame, 4);
        desktop.setMetric(ui::SystemMetric::CxPaddedBorder, 2);
        desktop.setMetric(ui::SystemMetric::CyCaption, 22);
        WindowState* window = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, window);
        _tab = &_windows.addTab(*window, "", "", TabMode::Account);
        _tab->webView = makeView(window->hwnd);
        _tab->editorFrame = web().createFrameForTest(_tab->webView);
    }

    ~OptionsWindowTest() override { setDocumentViewEnvironment(nullptr); }

    ui::HeadlessWebView& web() { return _platform.headlessWebView(); }

    void runQueues()
    {
        while (_platform.pumpPending() != 0)
        {
        }
    }

    /// Opens the tab's Options window and runs the queues: its view made and its page loading.
    ui::ViewId open(const std::u16string& scrollTarget = u"")
    {
        openSettingsWindow(_windows, *_tab, scrollTarget);
        runQueues();
        const std::shared_ptr<SettingsWindowState> state =
            _platform.userDataAs<SettingsWindowState>(_tab->settingsWindow);
        EXPECT_NE(nullptr, state);
        return state ? state->view : ui::ViewId::None;
    }

    /// A string message of the Options page (from the page's own address by default).
    void fromPage(ui::ViewId view, const std::string& text,
                  const std::u16string& source = u"file:///opt/tarveldesk/zira/"
                                                 u"adminIntegratorSettings.html?lang=en-US")
    {
        web().postStringForTest(view, ui::FrameId::None, source, Util::utf8ToUtf16(text));
        runQueues();
    }

    /// The messages delivered into the owner tab's editor frame.
    std::vector<std::string> editorFrameDeliveries()
    {
        std::vector<std::string> texts;
        for (const std::u16string& script : web().scriptsForTest(_tab->webView, _tab->editorFrame))
            if (const std::optional<shelltest::Delivery> delivery =
                    shelltest::parseDelivery(script))
                texts.push_back(delivery->bytes);
        return texts;
    }

    DocumentWindowProc _proc{_windows};
    WebViewEnvironment _environment{_platform};
    DocumentTab* _tab = nullptr;
};

TEST_F(OptionsWindowTest, OpensCentredOnItsTabAt1200By765ClientPixelsAt144DpiAndRaisesWhenOpen)
{
    Log::CaptureForTest capture;
    const ui::ViewId view = open();
    const ui::WindowHandle window = _tab->settingsWindow;
    ASSERT_NE(0U, window);
    EXPECT_EQ(u"VADOSettingsWindow", _platform.className(window));
    EXPECT_EQ(u"Options", _platform.windowText(window));
    EXPECT_EQ(_tab->window.load(), _platform.owner(window));
    EXPECT_EQ(SettingsWindow::Style, _platform.style(window) & SettingsWindow::Style);
    EXPECT_TRUE(_platform.isVisible(window));
    EXPECT_TRUE(capture.contains("Opening the Options window"));
    const ui::Rect parent = *_platform.windowRect(_tab->window.load());
    const ui::Rect rect = *_platform.windowRect(window);
    EXPECT_EQ(1200 + 2 * 9, rect.width());
    EXPECT_EQ(765 + 33 + 2 * 9, rect.height());
    EXPECT_EQ(parent.left + (parent.width() - rect.width()) / 2, rect.left);
    EXPECT_EQ(parent.top + (parent.height() - rect.height()) / 2, rect.top);
    EXPECT_EQ(_platform.clientRect(window), web().bounds(view));
    EXPECT_TRUE(web().isVisible(view));

    // A second OPENSETTINGS raises the window it has; another tab gets a window of its own.
    _platform.setForegroundWindow(_tab->window.load());
    openSettingsWindow(_windows, *_tab, u"");
    EXPECT_EQ(window, _platform.foregroundWindow());
    EXPECT_TRUE(capture.contains("The Options window is open, raising it"));
    DocumentTab& other =
        _windows.addTab(*_windows.findWindow(_tab->window.load()), "", "", TabMode::Account);
    openSettingsWindow(_windows, other, u"");
    EXPECT_NE(0U, other.settingsWindow);
    EXPECT_NE(window, other.settingsWindow);
}

TEST_F(OptionsWindowTest, ASmallWorkAreaCutsTheWindowAndHoldsItInside)
{
    _platform.desktop().setMonitors(
        {ui::MonitorInfo{0, {0, 0, 1100, 800}, {50, 20, 1050, 720}, true, 144}});
    _platform.setWindowPos(_tab->window.load(), ui::Rect{600, 300, 1600, 1000}, ui::SWP_NOZORDER);
    open();
    EXPECT_EQ((ui::Rect{50, 20, 1050, 720}), _platform.windowRect(_tab->settingsWindow));
}

TEST_F(OptionsWindowTest, LoadsTheSettingsPageWithItsQueryInOrderAtTheStoredZoom)
{
    Desktop::setUIZoomPercent(150);
    ShellValues::get().uiLanguage = "de-DE";
    _tab->commandValues = {{"sentence_checking", "{\"a\":1}"}, {"remote_checkers", "[1]"}};
    // As the editor frame's page asks for it.
    processMessage(_windows, *_tab, u"MSG OPENSETTINGS proofreading");
    runQueues();
    const std::shared_ptr<SettingsWindowState> state =
        _platform.userDataAs<SettingsWindowState>(_tab->settingsWindow);
    ASSERT_NE(nullptr, state);
    const ui::ViewId view = state->view;
    EXPECT_EQ((std::vector<std::u16string>{
                  u"file:///opt/tarveldesk/zira/adminIntegratorSettings.html?ui_theme=light&"
                  u"lang=de-DE&show_left_nav=true&editor_frame=true&scroll_target=proofreading&"
                  u"remote_checkers=%5B1%5D&sentence_checking=%7B%22a%22%3A1%7D"}),
              web().navigationsForTest(view));
    EXPECT_EQ(1.5, web().zoomFactor(view));
    EXPECT_EQ(false, web().setting(view, ui::ViewSetting::StatusBarEnabled));
    EXPECT_EQ(1U, web().documentScriptsForTest(view).size()) << "the page's bridge";

    // Dark by the app's setting; no scroll target and no command values: no such parameters.
    _platform.post(_tab->settingsWindow, ui::WM_CLOSE);
    runQueues();
    ASSERT_EQ(0U, _tab->settingsWindow);
    Desktop::setDarkMode(true);
    _tab->commandValues.clear();
    EXPECT_EQ((std::vector<std::u16string>{
                  u"file:///opt/tarveldesk/zira/adminIntegratorSettings.html?ui_theme=dark&"
                  u"lang=de-DE&show_left_nav=true&editor_frame=true"}),
              web().navigationsForTest(open()));
}

TEST_F(OptionsWindowTest, ItsViewStaysOnTheSettingsPageAndRefusesWindowsAndPermissions)
{
    const ui::ViewId view = open();
    struct Case
    {
        const char* uri;
        bool userInitiated;
        bool cancelled;
        bool toBrowser;
    };
    for (const Case& row : {Case{"https://example.com/help", true, true, true},
                            Case{"https://example.com/help", false, true, false},
                            Case{"file:///opt/tarveldesk/zira/other.html", true, true, false},
                            Case{"FILE:///OPT/Tarveldesk/zira/adminIntegratorSettings.html?x=1#top",
                                 false, false, false}})
    {
        SCOPED_TRACE(row.uri);
        const std::size_t opened = _platform.desktop().shellOpens().size();
        ui::NavigationStart start;
        start.uri = Util::utf8ToUtf16(row.uri);
        start.isUserInitiated = row.userInitiated;
        EXPECT_EQ(row.cancelled, web().navigationStartingForTest(view, start).cancel);
        EXPECT_EQ(opened + (row.toBrowser ? 1 : 0), _platform.desktop().shellOpens().size());
    }

    Log::CaptureForTest capture;
    ui::NewWindowRequest request;
    request.uri = u"mailto:help@example.com";
    request.isUserInitiated = true;
    EXPECT_TRUE(web().newWindowRequestedForTest(view, request)->handled);
    EXPECT_EQ(u"mailto:help@example.com", _platform.desktop().shellOpens().back().target);
    request.isUserInitiated = false;
    EXPECT_TRUE(web().newWindowRequestedForTest(view, request)->handled);
    EXPECT_TRUE(capture.contains("The Options window refused a new window opened without a click"));
    ui::PermissionRequest permission;
    permission.kind = ui::PermissionKind::Camera;
    EXPECT_EQ(ui::PermissionState::Deny, web().permissionRequestedForTest(view, permission).state);
}

TEST_F(OptionsWindowTest, ClosingAfterASaveTellsTheEditorFrameWhatTheAIStateIs)
{
    struct Case
    {
        const char* message;
        bool editorFrame;
        /// What the editor frame is told last; nullopt: nothing.
        std::optional<std::string> told;
    };
    for (const Case& row :
         {Case{"MSG SETTINGSCLOSED", true, std::nullopt},
          Case{"MSG SETTINGSCLOSED saved aiconfigured", true, "settingssaved: aiconfigured"},
          Case{"MSG SETTINGSCLOSED saved aikeymissing", true, "settingssaved: aikeymissing"},
          Case{"MSG SETTINGSCLOSED saved aisomething", true, "settingssaved: "},
          Case{"MSG SETTINGSCLOSED saved", true, "settingssaved: "},
          Case{"MSG SETTINGSCLOSED saved aiconfigured", false, std::nullopt}})
    {
        SCOPED_TRACE(row.message);
        if (!row.editorFrame)
            _tab->editorFrame = ui::FrameId::None;
        const ui::ViewId view = open();
        const ui::WindowHandle window = _tab->settingsWindow;
        const std::size_t before = web().scriptsForTest(_tab->webView, _tab->editorFrame).size();
        fromPage(view, row.message);
        EXPECT_FALSE(_platform.isWindow(window)) << "closed in every case";
        EXPECT_EQ(0U, _tab->settingsWindow);
        EXPECT_FALSE(web().isView(view));
        const std::vector<std::string> told = editorFrameDeliveries();
        if (row.told)
        {
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(*row.told, told.back());
        }
        else
        {
            EXPECT_EQ(before, web().scriptsForTest(_tab->webView, _tab->editorFrame).size());
        }
        EXPECT_TRUE(web().scriptsForTest(_tab->webView).empty()) << "never the account page";
    }
}

TEST_F(OptionsWindowTest, ItsPagesCallsAreAnsweredToItAndOnlyItsOwnMessagesReachTheBridge)
{
    Desktop::setUIZoomPercent(150);
    const ui::ViewId view = open();
    // The model list is fetched on a worker thread, whose answer comes back to the page.
    fromPage(view, R"(CALL 4 FETCHAIMODELS {"provider":"nope","apiKey":"k"})");
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            runQueues();
            return !web().postedMessagesForTest(view).empty();
        }));
    fromPage(view, "CALL 5 GETUIZOOM");
    fromPage(view, "CALL 7 GETUIZOOMX");
    EXPECT_EQ(
        (std::vector<std::u16string>{uR"({"id":4,"reply":"{\"error\":\"Unknown provider\"}"})",
                                     uR"({"id":5,"reply":150})", uR"({"id":7,"reply":""})"}),
        web().postedMessagesForTest(view));

    // The page's zoom applies to its own view too.
    fromPage(view, "MSG SETUIZOOM 200");
    EXPECT_EQ(2.0, web().zoomFactor(view));
    // Refused: a message that is not on the list, and one from another address.
    Log::CaptureForTest capture;
    fromPage(view, "MSG SETUIZOOM");
    fromPage(view, "MSG SETUIZOOM 300", u"https://example.com/adminIntegratorSettings.html");
    EXPECT_TRUE(capture.contains("The Options window refused a message: MSG SETUIZOOM"));
    EXPECT_TRUE(
        capture.contains("The Options window refused a message: it is not from the settings page"));
    EXPECT_EQ(200, Desktop::getUIZoomPercent());
    EXPECT_TRUE(web().postedMessagesForTest(_tab->webView).empty());
    EXPECT_TRUE(web().postedMessagesForTest(_tab->webView, _tab->editorFrame).empty());
}

TEST_F(OptionsWindowTest, AWindowWhoseViewOrBridgeDoesNotComeCloses)
{
    Log::CaptureForTest capture;
    web().setViewOutcomeForTest(ui::HeadlessWebView::Outcome::LaterWithNone);
    openSettingsWindow(_windows, *_tab, u"");
    runQueues();
    EXPECT_TRUE(capture.contains("The Options window got no web view, so it closes"));
    EXPECT_EQ(0U, _tab->settingsWindow);

    // Closed by the user while its view was being made: the view is closed as it comes.
    web().setViewOutcomeForTest(ui::HeadlessWebView::Outcome::Later);
    openSettingsWindow(_windows, *_tab, u"");
    const std::size_t views = web().viewCreationsForTest();
    _platform.destroyWindow(_tab->settingsWindow);
    runQueues();
    EXPECT_EQ(views, web().viewCreationsForTest()) << "asked for before the close";
    EXPECT_TRUE(capture.contains("The Options window closed before its web view was made"));
    EXPECT_EQ(0U, _tab->settingsWindow);

    web().setDocumentScriptOutcomeForTest(ui::HeadlessWebView::Outcome::LaterWithNone);
    openSettingsWindow(_windows, *_tab, u"");
    const ui::WindowHandle window = _tab->settingsWindow;
    runQueues();
    EXPECT_TRUE(capture.contains("The Options window has no bridge, so it closes"));
    EXPECT_FALSE(_platform.isWindow(window));
    EXPECT_EQ(0U, _tab->settingsWindow);
}

} // namespace
