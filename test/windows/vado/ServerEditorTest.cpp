// The server's own editor in an account tab's editor frame: which reasons are taken, what a
// refusal records and tells, the notice bar and its "Don't show again", the Options window that
// goes and the form posted again; and the editor frame's scripts.

#include "windows/vado/ServerEditor.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/BridgeFixture.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using vadotest::BridgeTest;

namespace
{

class ServerEditorTest : public BridgeTest
{
protected:
    ServerEditorTest()
    {
        // As the shell's start-up registers it.
        _platform.registerClass(ui::WindowClass{u"VADOAccountNotice", [this](ui::Message& message) {
                                                    return accountNoticeProcedure(_windows,
                                                                                  message);
                                                }});
        setServerEditorFormPosterForTest([this](DocumentWindows&, int tabId, ui::FrameId frame,
                                                const std::string& url, const std::string& body)
                                         { _posted.emplace_back(tabId, frame, url, body); });
    }
    ~ServerEditorTest() override { setServerEditorFormPosterForTest({}); }

    /// An account tab whose editor frame got the integrator's form.
    DocumentTab& accountTab()
    {
        DocumentTab& tab = documentTab();
        tab.mode = TabMode::Account;
        tab.editorFrame = static_cast<ui::FrameId>(9);
        tab.frameFormUrl = "https://cloud.example/browser/0b1c/zira.html?WOPISrc=https%3A%2F%2Fx";
        tab.frameFormBody = "access_token=abc&access_token_ttl=0";
        return tab;
    }

    bool noticeShown(const DocumentTab& tab) const
    {
        return tab.noticeBar != 0 && _platform.isVisible(tab.noticeBar);
    }

    /// A click on the bar's button `id` (1 "Close", 2 "Don't show again"), as the button tells
    /// its parent.
    std::optional<ui::LResult> press(const DocumentTab& tab, std::uint32_t id)
    {
        const std::vector<ui::WindowHandle> buttons = _platform.children(tab.noticeBar);
        const auto button =
            std::find_if(buttons.begin(), buttons.end(),
                         [&](ui::WindowHandle b) { return _platform.controlId(b) == id; });
        const ui::WindowHandle from = button == buttons.end() ? 0 : *button;
        return _platform.send(tab.noticeBar, ui::WM_COMMAND, id, static_cast<std::intptr_t>(from));
    }
    void closeNotice(const DocumentTab& tab) { press(tab, 1); }

    using Post = std::tuple<int, ui::FrameId, std::string, std::string>;
    std::vector<Post> _posted;
};

constexpr char Origin[] = "https://cloud.example:443";

TEST_F(ServerEditorTest, OnlyTheKnownReasonsInTheirOwnCaseAreTaken)
{
    DocumentTab& tab = accountTab();
    for (const char* reason : {"Disabled", "SWITCH", "disabled ", "", "refused"})
    {
        Log::CaptureForTest log("warning");
        useServerEditor(_windows, tab, reason);
        EXPECT_TRUE(log.contains("The server's own editor was refused: an unknown reason"))
            << reason;
    }
    tab.editorFrame = ui::FrameId::None;
    Log::CaptureForTest log("warning");
    useServerEditor(_windows, tab, "disabled");
    EXPECT_TRUE(log.contains("The server's own editor was not shown: there is no editor frame"));
    EXPECT_TRUE(_posted.empty());
    EXPECT_TRUE(tab.refusingServers.empty());
    EXPECT_EQ(0U, tab.noticeBar);
}

TEST_F(ServerEditorTest, ARefusalIsRecordedOnceAndToldUntilHidden)
{
    DocumentTab& tab = accountTab();
    useServerEditor(_windows, tab, "disabled");
    ASSERT_TRUE(noticeShown(tab));
    EXPECT_EQ(u"cloud.example does not allow editing in Tarveldesk, so the document is open in "
              u"the server's own editor. To edit documents from cloud.example in Tarveldesk, ask "
              u"the server's administrator to allow that (client_document_loading.enable in "
              u"zirawsd.xml).",
              _platform.windowText(tab.noticeBar));
    const ui::WindowHandle bar = tab.noticeBar;
    const std::vector<ui::WindowHandle> buttons = _platform.children(bar);
    ASSERT_EQ(2U, buttons.size());
    EXPECT_EQ(1U, _platform.controlId(buttons[0]));
    EXPECT_EQ(u"Close", _platform.windowText(buttons[0]));
    EXPECT_EQ(2U, _platform.controlId(buttons[1]));
    EXPECT_EQ(u"Don't show again", _platform.windowText(buttons[1]));
    EXPECT_EQ(tab.window.load(), _platform.parent(bar));

    closeNotice(tab);
    useServerEditor(_windows, tab, "disabled");
    EXPECT_TRUE(noticeShown(tab)) << "shown again";
    EXPECT_EQ(bar, tab.noticeBar) << "the one bar is kept";
    EXPECT_EQ((std::map<std::string, std::string>{{Origin, "disabled"}}), tab.refusingServers);

    // "Don't show again", then the bar closes: the next refusal of that kind tells nothing.
    press(tab, 2);
    EXPECT_FALSE(noticeShown(tab));
    EXPECT_TRUE(Desktop::isServerEditorNoticeHidden("disabled", Origin));
    useServerEditor(_windows, tab, "disabled");
    EXPECT_FALSE(noticeShown(tab));
    // Another reason of the same server still tells, and replaces the one recorded.
    useServerEditor(_windows, tab, "unsupported");
    EXPECT_TRUE(noticeShown(tab));
    EXPECT_EQ(u"cloud.example runs a version of Tarvelweb that does not support editing in "
              u"Tarveldesk, so the document is open in the server's own editor.",
              _platform.windowText(tab.noticeBar));
    EXPECT_EQ((std::map<std::string, std::string>{{Origin, "unsupported"}}), tab.refusingServers);
    useServerEditor(_windows, tab, "outdated");
    EXPECT_EQ(u"This version of Tarveldesk is too old to edit documents from cloud.example, so the "
              u"document is open in the server's own editor. To edit documents from "
              u"cloud.example in Tarveldesk, update your copy of Tarveldesk.",
              _platform.windowText(tab.noticeBar));
    EXPECT_EQ(5U, _posted.size());
}

TEST_F(ServerEditorTest, TheNoticeBarsButtonsHideItAndOnlyTheActionButtonActs)
{
    DocumentTab& tab = accountTab();
    // The login cover shows where the window's layout last put the views.
    ui::WindowCreation cover;
    cover.className = u"BUTTON";
    cover.style = ui::WS_CHILD;
    cover.parent = tab.window.load();
    tab.loginCover = _platform.createWindow(cover);
    _windows.layout(tab.window.load());
    const std::optional<ui::Rect> content = _platform.windowRect(tab.loginCover);
    ASSERT_TRUE(content && content->height() > 1);
    int acted = 0;
    for (const auto& [button, actions] : {std::pair{1U, 0}, std::pair{2U, 1}})
    {
        showNotice(_windows, tab, u"Told", [&acted] { ++acted; });
        ASSERT_TRUE(noticeShown(tab));
        _platform.setWindowPos(tab.loginCover, ui::Rect{0, 0, 1, 1}, ui::SWP_NOACTIVATE);
        EXPECT_EQ(std::optional<ui::LResult>(0), press(tab, button));
        EXPECT_FALSE(noticeShown(tab)) << button;
        EXPECT_EQ(actions, acted) << button;
        EXPECT_EQ(content, _platform.windowRect(tab.loginCover)) << "laid out again " << button;
    }

    // Another command changes nothing; the bar paints over its background itself.
    showNotice(_windows, tab, u"Told", [&acted] { ++acted; });
    EXPECT_EQ(std::optional<ui::LResult>(0), press(tab, 3));
    EXPECT_TRUE(noticeShown(tab));
    EXPECT_EQ(1, acted);
    EXPECT_EQ(std::optional<ui::LResult>(1), _platform.send(tab.noticeBar, ui::WM_ERASEBKGND));

    // Its font goes with it.
    EXPECT_TRUE(_platform.setUserData(tab.noticeBar, std::make_shared<ui::Font>()));
    const std::weak_ptr<void> font = _platform.userData(tab.noticeBar);
    const ui::WindowHandle bar = tab.noticeBar;
    EXPECT_EQ(std::optional<ui::LResult>(0), _platform.send(bar, ui::WM_DESTROY));
    EXPECT_TRUE(font.expired());
}

struct NoticeCase
{
    const char* name;
    int dpi;
    int words;     // of "word ", wrapped within the space left of the buttons
    int barHeight; // the text or a button, with a margin around
    ui::Rect action;
    ui::Rect dismiss;
};

class NoticeLayoutTest : public ServerEditorTest, public testing::WithParamInterface<NoticeCase>
{
};

TEST_P(NoticeLayoutTest, TheBarGrowsWithItsWrappedTextAndPushesTheViewDown)
{
    const NoticeCase& notice = GetParam();
    _platform.desktop().setMonitors({ui::MonitorInfo{
        0, ui::Rect{0, 0, 3000, 2000}, ui::Rect{0, 0, 3000, 1960}, true, notice.dpi}});
    DocumentTab& tab = accountTab();
    const ui::WindowHandle window = tab.window.load();
    _platform.setWindowPos(window, ui::Rect{100, 100, 1100, 900}, ui::SWP_NOZORDER);
    std::u16string text;
    for (int word = 0; word < notice.words; ++word)
        text += word == 0 ? u"word" : u" word";
    showNotice(_windows, tab, text, [] {});
    const ui::Rect content = contentRect(_platform, *_windows.findWindow(window));

    EXPECT_EQ((ui::Rect{0, content.top, 1000, content.top + notice.barHeight}),
              _platform.windowRect(tab.noticeBar));
    const std::vector<ui::WindowHandle> buttons = _platform.children(tab.noticeBar);
    ASSERT_EQ(2U, buttons.size());
    EXPECT_EQ(notice.dismiss, _platform.windowRect(buttons[0])) << "Close";
    EXPECT_EQ(notice.action, _platform.windowRect(buttons[1])) << "Don't show again";
    EXPECT_EQ(notice.action.width(), noticeButtonWidth(_platform, tab.noticeBar));
    EXPECT_EQ(_platform.messageFont(notice.dpi), *_platform.userDataAs<ui::Font>(tab.noticeBar));
    ui::Rect below = content;
    below.top += notice.barHeight;
    EXPECT_EQ(below, _platform.webView()->bounds(tab.webView));

    // It paints its text as the layout measured it.
    _platform.desktop().clearDrawnTexts();
    _platform.send(tab.noticeBar, ui::WM_PAINT);
    const std::vector<ui::DrawnText> drawn = _platform.desktop().drawnTexts();
    ASSERT_EQ(1U, drawn.size());
    EXPECT_EQ(text, drawn[0].text);
    EXPECT_EQ(notice.barHeight - 2 * notice.dismiss.top,
              std::max(notice.dismiss.height(), drawn[0].rect.height()));
    EXPECT_EQ(ui::DT_WORDBREAK | ui::DT_NOPREFIX, drawn[0].format);

    // Hidden, it gives the view its place back.
    closeNotice(tab);
    EXPECT_EQ(content, _platform.webView()->bounds(tab.webView));
}

// At 96 DPI a unit of text is 6 x 12 and the action button's text 16 units; 784 pixels take 26
// words a line. At 144 DPI 9 x 18, and 676 pixels take 15 words.
INSTANTIATE_TEST_SUITE_P(
    Dpi, NoticeLayoutTest,
    testing::Values(
        NoticeCase{"OneLineAt96", 96, 1, 24 + 16, {800, 8, 920, 32}, {928, 8, 992, 32}},
        NoticeCase{"ThreeLinesAt96", 96, 60, 36 + 16, {800, 8, 920, 32}, {928, 8, 992, 32}},
        NoticeCase{"OneLineAt144", 144, 1, 36 + 24, {700, 12, 880, 48}, {892, 12, 988, 48}},
        NoticeCase{"FourLinesAt144", 144, 60, 72 + 24, {700, 12, 880, 48}, {892, 12, 988, 48}}),
    testsupport::ByName());

TEST_F(ServerEditorTest, ANoticeBarHoldsOneFontAndNoneWhenTheSystemGivesNone)
{
    DocumentTab& tab = accountTab();
    showNotice(_windows, tab, u"Told", [] {});
    const std::weak_ptr<void> first = _platform.userData(tab.noticeBar);
    ASSERT_FALSE(first.expired());
    _windows.layout(tab.window.load());
    const std::weak_ptr<void> second = _platform.userData(tab.noticeBar);
    EXPECT_TRUE(first.expired()) << "the font before goes";
    EXPECT_FALSE(second.expired());

    // Without the system's font: none of its own, and the default one measures and paints.
    _platform.desktop().setMessageFont(std::nullopt);
    _windows.layout(tab.window.load());
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(nullptr, _platform.userData(tab.noticeBar));
    EXPECT_EQ(_platform.measureText(u"Don't show again", defaultGuiFont(), 96).width + 24,
              noticeButtonWidth(_platform, tab.noticeBar));
    _platform.desktop().clearDrawnTexts();
    _platform.send(tab.noticeBar, ui::WM_PAINT);
    ASSERT_EQ(1U, _platform.desktop().drawnTexts().size());
    EXPECT_EQ(defaultGuiFont(), _platform.desktop().drawnTexts()[0].font);
}

TEST_F(ServerEditorTest, TheActionButtonActsForEveryTabOfItsBar)
{
    DocumentTab& first = accountTab();
    int acted = 0;
    showNotice(_windows, first, u"Told", [&acted] { acted += 1; });
    // A second tab of the window that shares its bar, and one with a bar of its own.
    WindowState* state = _windows.findWindow(first.window.load());
    ASSERT_NE(nullptr, state);
    DocumentTab& second = _windows.addTab(*state, "", "", TabMode::Account);
    second.noticeBar = first.noticeBar;
    second.noticeAction = [&acted] { acted += 10; };
    DocumentTab& other = accountTab();
    showNotice(_windows, other, u"Other", [&acted] { acted += 100; });

    press(first, 2);
    EXPECT_EQ(11, acted);
    EXPECT_TRUE(noticeShown(other));
}

TEST_F(ServerEditorTest, ASwitchTellsAndRecordsNothing)
{
    DocumentTab& tab = accountTab();
    useServerEditor(_windows, tab, "switch");
    EXPECT_EQ(0U, tab.noticeBar);
    EXPECT_TRUE(tab.refusingServers.empty());
    ASSERT_EQ(1U, _posted.size());
}

TEST_F(ServerEditorTest, TheOptionsWindowClosesAndTheKeptFormIsPostedAgain)
{
    std::vector<std::uint32_t> received;
    ASSERT_TRUE(_platform.registerClass(ui::WindowClass{u"OptionsForTest", [&](ui::Message& message)
                                                        {
                                                            received.push_back(message.id);
                                                            return _platform.defaultProcedure(
                                                                message);
                                                        }}));
    DocumentTab& tab = accountTab();
    ui::WindowCreation options;
    options.className = u"OptionsForTest";
    tab.settingsWindow = _platform.createWindow(options);
    ASSERT_NE(0U, tab.settingsWindow);

    // Through the bridge, as the page calls it without waiting.
    send(tab, u"CALL 0 serverEditor switch");
    EXPECT_NE(std::find(received.begin(), received.end(), ui::WM_CLOSE), received.end());
    ASSERT_EQ(1U, _posted.size());
    EXPECT_EQ(Post(tab.id, tab.editorFrame, tab.frameFormUrl, tab.frameFormBody), _posted[0]);
}

TEST_F(ServerEditorTest, ANoticeBarThatCannotBeMadeStillLetsTheFormGo)
{
    DocumentTab& tab = accountTab();
    // A tab whose window went: the bar has no parent to be made in.
    tab.window = static_cast<ui::WindowHandle>(999999);
    Log::CaptureForTest log("error");
    useServerEditor(_windows, tab, "disabled");
    EXPECT_TRUE(log.contains("CreateWindowExW() for the notice of an account window failed"));
    EXPECT_EQ(0U, tab.noticeBar);
    EXPECT_EQ(1U, _posted.size());
}

TEST(EditorFrameScriptsTest, TheScriptsTexts)
{
    EXPECT_EQ(u"\nif (window !== window.top && location.pathname.endsWith('/zira.html')\n"
              u"    && location.hash !== '#vado-server') {\n    document.open();\n"
              u"    document.close();\n}\n",
              EditorFrameScripts::emptyZiraPageScript);
    const std::u16string& probe = EditorFrameScripts::clientDocumentLoadingRefusalScript;
    EXPECT_TRUE(probe.starts_with(u"(editorUrl) =>"));
    for (const char16_t* part :
         {u"'/browser/'", u"'/hosting/capabilities'", u"10000", u"controller.signal",
          u"'/hosting/capabilities returned ' + response.status",
          u"hasClientDocumentLoadingSupport", u"support === true", u"support === false",
          u"'disabled' : 'unsupported'", u"catch (error) {\n        return null;"})
        EXPECT_NE(std::u16string::npos, probe.find(part)) << Util::utf16ToUtf8(part);
    const std::u16string& form = EditorFrameScripts::serverEditorFormScript;
    EXPECT_TRUE(form.starts_with(u"(editorUrl, editorOrigin, formBody) =>"));
    for (const char16_t* part :
         {u"location.origin !== editorOrigin", u"url.hash = 'vado-server'",
          u"new URLSearchParams(formBody)",
          u"decodeURIComponent(window._vadoRemoteInfo?.accessToken",
          u"fields.set('access_token', pageToken)", u"docParams?.access_token_ttl",
          u"form.method = 'POST'", u"input.type = 'hidden'", u"form.submit();\n    return true;"})
        EXPECT_NE(std::u16string::npos, form.find(part)) << Util::utf16ToUtf8(part);
}

} // namespace
