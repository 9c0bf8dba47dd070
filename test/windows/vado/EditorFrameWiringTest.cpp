// The editor frame of an account tab at work, on the headless web view: a kept form, the frame's
// origin answer, the fill script or the server's own editor, forgetting the frame, and which of
// the frame's messages reach the page bridge.

#include "windows/vado/EditorFrameWiring.hpp"

#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/ShellOnServerFixture.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/AccountWindows.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/EditorFrame.hpp"
#include "windows/vado/ServerEditor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using shelltest::FakeEditorPage;

const std::string FormUrl = "https://office.example.org/browser/1/zira.html?WOPISrc=a";
const std::u16string FormPage = u"https://office.example.org/browser/1/zira.html?WOPISrc=a";
const std::string FormOrigin = "https://office.example.org:443";
const std::u16string OriginAnswer = u"\"https://office.example.org\"";
const std::string FormBody = "access_token=a%27b%2Bc&access_token_ttl=99&ui_defaults=x";

/// A new frame of the tab's page, watched as the account view watches its frames.
ui::FrameId watchedFrame(ui::HeadlessWebView& web, DocumentWindows& windows, const DocumentTab& tab,
                         std::optional<ui::FrameFeatures> features = std::nullopt)
{
    const ui::FrameId frame = features ? web.createFrameForTest(tab.webView, *features)
                                       : web.createFrameForTest(tab.webView);
    watchAccountFrame(windows, tab.id, frame);
    return frame;
}

/// The frame's navigation to `url` starts and completes.
void navigateFrame(ui::HeadlessWebView& web, ui::FrameId frame, const std::u16string& url)
{
    web.frameNavigationStartingForTest(frame, ui::NavigationStart{url});
    web.frameNavigationCompletedForTest(frame, ui::NavigationResult{});
}

/// An account tab with a view in a document window that records the warning boxes and the
/// call replies it is asked to show.
class EditorFrameWiringTest : public vadotest::ShellWindowsTest
{
protected:
    EditorFrameWiringTest()
        : ShellWindowsTest(
              [this](ui::Message& message) -> ui::LResult
              {
                  if (message.id == WM_WARNING_BOX)
                      if (const WarningBox* box = message.payload.get<WarningBox>())
                          _boxes.push_back(box->title + u"|" + box->text);
                  if (message.id == WM_POST_JSON)
                      if (const std::string* json = message.payload.get<std::string>())
                          _replies.push_back(*json);
                  return _platform.defaultProcedure(message);
              })
    {
        WindowState* window = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, window);
        _tab = &_windows.addTab(*window, "", "", TabMode::Account);
        _tab->window = window->hwnd;
        _tab->webAddress = "https://site.example";
        _tab->webView = makeView(window->hwnd);
    }

    ui::HeadlessWebView& web() { return _platform.headlessWebView(); }

    /// A new frame of the tab's page, watched as the account view watches its frames.
    ui::FrameId addFrame(std::optional<ui::FrameFeatures> features = std::nullopt)
    {
        return watchedFrame(web(), _windows, *_tab, features);
    }

    void navigate(ui::FrameId frame, const std::u16string& url)
    {
        navigateFrame(web(), frame, url);
    }

    /// The integrator's page posts the form into a frame (the account view keeps it).
    void keepForm(const std::string& url = FormUrl, bool hasPoster = true)
    {
        _tab->editorForm = FormBody;
        _tab->editorFormUrl = url;
        _tab->editorFormHasPoster = hasPoster;
    }

    /// A frame that went to the kept form and answered `answer` to its origin query.
    ui::FrameId frameAnswering(const std::u16string& answer)
    {
        keepForm();
        ui::FrameId frame = addFrame();
        navigate(frame, FormPage);
        EXPECT_EQ(std::vector<std::u16string>{u"location.origin"},
                  web().pendingScriptTextsForTest(_tab->webView, frame));
        EXPECT_TRUE(web().completeScriptForTest(_tab->webView, frame, answer));
        _platform.pumpPending();
        return frame;
    }

    std::vector<std::u16string> scripts(ui::FrameId frame)
    {
        return web().scriptsForTest(_tab->webView, frame);
    }

    DocumentTab* _tab = nullptr;
    std::vector<std::u16string> _boxes;
    std::vector<std::string> _replies;
};

TEST_F(EditorFrameWiringTest, AFormOnItsOriginFillsTheFrameWithTheShellsPage)
{
    Log::CaptureForTest capture;
    ui::WindowCreation bar;
    bar.className = u"STATIC";
    bar.parent = _tab->window.load();
    _tab->noticeBar = _platform.createWindow(bar);
    _platform.showWindow(_tab->noticeBar, ui::ShowCommand::Show);
    _tab->commandValues["proofreading"] = "1";

    ui::FrameId frame = frameAnswering(OriginAnswer);

    const std::u16string config =
        uR"({"accessToken":"a%27b%2Bc","accessTokenTtl":"99","base":"/ziralocal/bundled/",)"
        uR"("formOrigin":"https://office.example.org",)"
        uR"("formUrl":"https://office.example.org/browser/1/zira.html?WOPISrc=a"})";
    EXPECT_EQ(
        (std::vector<std::u16string>{
            u"location.origin", u"(" + EditorFrameScripts::fillScript + u")(" + config + u", " +
                                    EditorFrameScripts::clientDocumentLoadingRefusalScript + u")"}),
        scripts(frame));
    EXPECT_EQ(frame, _tab->editorFrame);
    // The origin with its port, as the messages' origins are compared.
    EXPECT_EQ(std::set<std::string>{FormOrigin}, _tab->editorOrigins);
    EXPECT_EQ(FormBody, _tab->frameFormBody);
    EXPECT_EQ(FormUrl, _tab->frameFormUrl);
    EXPECT_EQ(FormBody, _tab->editorForm) << "the kept form stays";
    EXPECT_TRUE(_tab->commandValues.empty());
    EXPECT_FALSE(_platform.isVisible(_tab->noticeBar));
    EXPECT_TRUE(_boxes.empty());
    // The token is in the script only, never in a log line.
    for (const std::string& line : capture.lines())
        EXPECT_EQ(std::string::npos, line.find("a%27b")) << line;
    EXPECT_TRUE(capture.contains("Putting VADO's editor page into the editor frame"));
}

struct AnswerRow
{
    const char* name;
    /// The answer to "location.origin", or the error it failed with.
    std::u16string answer;
    int error = 0;
    /// What happens between the query and its answer.
    enum class Meanwhile
    {
        Nothing,
        FrameNavigates,
        SecondForm,
        TabCloses,
    } meanwhile = Meanwhile::Nothing;
    bool filled = false;
    bool box = false;
    const char* logged = "";
};

class EditorFrameAnswerTest : public EditorFrameWiringTest,
                              public testing::WithParamInterface<AnswerRow>
{
};

TEST_P(EditorFrameAnswerTest, TheOriginAnswerDecides)
{
    const AnswerRow& row = GetParam();
    keepForm();
    ui::FrameId frame = addFrame();
    navigate(frame, FormPage);
    const int tabId = _tab->id;
    switch (row.meanwhile)
    {
    case AnswerRow::Meanwhile::Nothing:
        break;
    case AnswerRow::Meanwhile::FrameNavigates:
        web().frameNavigationStartingForTest(frame, ui::NavigationStart{u"https://x.example/"});
        break;
    case AnswerRow::Meanwhile::SecondForm:
        keepForm(FormUrl + "&second=1");
        break;
    case AnswerRow::Meanwhile::TabCloses:
        _windows.eraseTab(tabId);
        _tab = nullptr;
        break;
    }
    Log::CaptureForTest capture;
    if (row.error != 0)
        EXPECT_TRUE(web().failScriptForTest(web().viewOf(frame), frame, row.error));
    else
        EXPECT_TRUE(web().completeScriptForTest(web().viewOf(frame), frame, row.answer));
    _platform.pumpPending();

    EXPECT_TRUE(capture.contains(row.logged)) << row.logged;
    if (_tab)
    {
        EXPECT_EQ(row.filled, _tab->editorFrame == frame);
        EXPECT_EQ(row.filled, _tab->editorOrigins.contains(FormOrigin));
    }
    EXPECT_EQ(row.filled ? 2U : 1U, web().scriptsForTest(web().viewOf(frame), frame).size());
    if (row.box)
        EXPECT_EQ(std::vector<std::u16string>{u"Document not opened|The editor frame loaded a page "
                                              u"from another site. The document from "
                                              u"https://site.example was not opened."},
                  _boxes);
    else
        EXPECT_TRUE(_boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EditorFrameWiringTest, EditorFrameAnswerTest,
    testing::Values(
        AnswerRow{"OnTheFormsOrigin", OriginAnswer, 0, AnswerRow::Meanwhile::Nothing, true, false,
                  "Putting VADO's editor page"},
        AnswerRow{"AnotherSite", u"\"https://evil.example\"", 0, AnswerRow::Meanwhile::Nothing,
                  false, true, "the frame's page is not on the form's origin"},
        // location.origin never names the default port.
        AnswerRow{"TheDefaultPortWritten", u"\"https://office.example.org:443\"", 0,
                  AnswerRow::Meanwhile::Nothing, false, true, "not on the form's origin"},
        AnswerRow{"CaseCounts", u"\"https://Office.example.org\"", 0, AnswerRow::Meanwhile::Nothing,
                  false, true, "not on the form's origin"},
        AnswerRow{"Null", u"null", 0, AnswerRow::Meanwhile::Nothing, false, false,
                  "the frame's origin could not be read"},
        AnswerRow{"ScriptFailed", u"", 5, AnswerRow::Meanwhile::Nothing, false, false,
                  "the frame's origin could not be read"},
        AnswerRow{"StaleAnswer", OriginAnswer, 0, AnswerRow::Meanwhile::FrameNavigates, false,
                  false, "the frame navigated elsewhere meanwhile"},
        AnswerRow{"SecondFormDropsTheFirst", OriginAnswer, 0, AnswerRow::Meanwhile::SecondForm,
                  false, false, "another form came in meanwhile"},
        AnswerRow{"TabClosed", OriginAnswer, 0, AnswerRow::Meanwhile::TabCloses, false, false,
                  "The account window closed before its editor frame was filled"}),
    testsupport::ByName{});

TEST_F(EditorFrameWiringTest, AFormIsUsedOnTheFramesFirstPageOrFromTheIntegrator)
{
    Log::CaptureForTest capture;
    // about:blank first leaves the frame on its first navigation: a form without a known
    // poster is still used.
    keepForm(FormUrl, false);
    ui::FrameId fresh = addFrame();
    navigate(fresh, u"about:blank");
    EXPECT_TRUE(scripts(fresh).empty());
    navigate(fresh, FormPage);
    EXPECT_EQ(std::vector<std::u16string>{u"location.origin"}, scripts(fresh));

    // A frame that showed another page: only a form whose poster named the integrator.
    ui::FrameId used = addFrame();
    navigate(used, u"https://site.example/list");
    navigate(used, FormPage);
    EXPECT_TRUE(scripts(used).empty());
    EXPECT_EQ(1U, capture.count("The form was not used: another site's page posted it"));
    keepForm(FormUrl, true);
    navigate(used, FormPage);
    EXPECT_EQ(std::vector<std::u16string>{u"location.origin"}, scripts(used));

    // Any other address, or no form, asks nothing.
    ui::FrameId other = addFrame();
    navigate(other, FormPage + u"#x");
    _tab->editorForm.clear();
    navigate(other, FormPage);
    EXPECT_TRUE(scripts(other).empty());
}

TEST_F(EditorFrameWiringTest, ARefusingServerGetsTheFormAtItsOwnEditor)
{
    _tab->refusingServers[FormOrigin] = "disabled";
    ui::FrameId frame = frameAnswering(OriginAnswer);

    const std::u16string arguments =
        uR"("https:\/\/office.example.org\/browser\/1\/zira.html?WOPISrc=a",)"
        uR"("https:\/\/office.example.org",)"
        uR"("access_token=a%27b%2Bc&access_token_ttl=99&ui_defaults=x")";
    EXPECT_EQ((std::vector<std::u16string>{u"location.origin",
                                           u"(" + EditorFrameScripts::serverEditorFormScript +
                                               u")(" + arguments + u")"}),
              scripts(frame));
    EXPECT_EQ(ui::FrameId::None, _tab->editorFrame) << "no fill script, no editor frame";
    EXPECT_EQ(std::set<std::string>{FormOrigin}, _tab->editorOrigins);

    // The post script's answers: only "false" is told to the user.
    struct Case
    {
        std::u16string result;
        int error;
        bool box;
    };
    for (const Case& c : {Case{u"true", 0, false}, Case{u"null", 0, false}, Case{u"", 5, false},
                          Case{u"false", 0, true}})
    {
        _boxes.clear();
        postServerEditorForm(_windows, _tab->id, frame, FormUrl, FormBody);
        if (c.error != 0)
            web().failScriptForTest(_tab->webView, frame, c.error);
        else
            web().completeScriptForTest(_tab->webView, frame, c.result);
        _platform.pumpPending();
        EXPECT_EQ(c.box ? 1U : 0U, _boxes.size()) << Util::utf16ToUtf8(c.result);
    }
    EXPECT_EQ(u"Document not opened|The editor frame went to another site before the server's "
              u"editor could start. The document from https://site.example was not opened.",
              _boxes.at(0));
}

TEST_F(EditorFrameWiringTest, AFormBeyondTheReadersLimitsGivesNoToken)
{
    std::string body = "access_token=t&access_token_ttl=9";
    for (int i = 0; i < 100; ++i)
        body += "&f" + std::to_string(i) + "=v";
    _tab->editorForm = body;
    _tab->editorFormUrl = FormUrl;
    Log::CaptureForTest capture{Log::Level::Warning};
    const std::string config = EditorFrame::fillConfiguration(*_tab);
    EXPECT_NE(std::string::npos, config.find(R"("accessToken":"","accessTokenTtl":"")")) << config;
    EXPECT_EQ(2U, capture.count("editor frame: cannot read the integrator's form: "));
}

TEST_F(EditorFrameWiringTest, TheTabForgetsItsEditorFrameWhenItNavigatesOrGoes)
{
    ui::FrameId frame = frameAnswering(OriginAnswer);
    ASSERT_EQ(frame, _tab->editorFrame);
    web().setTitleForTest(_tab->webView, u"Files of site.example");

    // Another frame's navigation or end leaves the editor frame alone.
    ui::FrameId other = addFrame();
    navigate(other, u"https://site.example/");
    web().destroyFrameForTest(other);
    EXPECT_EQ(frame, _tab->editorFrame);

    web().frameNavigationStartingForTest(frame, ui::NavigationStart{u"https://x.example/"});
    EXPECT_EQ(ui::FrameId::None, _tab->editorFrame);
    // The integrator's page names the window again.
    EXPECT_EQ(u"Files of site.example", _platform.windowText(_tab->window.load()));

    // Filled again, then destroyed.
    _tab->editorFrame = frame;
    web().destroyFrameForTest(frame);
    EXPECT_EQ(ui::FrameId::None, _tab->editorFrame);
}

TEST_F(EditorFrameWiringTest, OnlyTheEditorFramesTextFromATrustedOriginIsLetThrough)
{
    ui::FrameId frame = frameAnswering(OriginAnswer);
    ui::FrameId other = addFrame();
    struct Case
    {
        const char* name;
        ui::FrameId from;
        std::u16string source;
        bool asJson;
        const char* logged;
    };
    const Case cases[] = {
        {"another frame", other, FormPage, false,
         "it came from a frame without VADO's editor page"},
        {"another origin", frame, u"https://office.example.org:9980/zira.html", false,
         "its page is not on a ZIRA server"},
        {"an address that does not parse", frame, u"not an address", false,
         "its page is not on a ZIRA server"},
        {"JSON", frame, FormPage, true, "it is not text"},
    };
    for (const Case& c : cases)
    {
        Log::CaptureForTest capture;
        if (c.asJson)
            web().postJsonForTest(_tab->webView, c.from, c.source, u"{\"a\":1}");
        else
            web().postStringForTest(_tab->webView, c.from, c.source, u"CALL 4 getAllPrefs");
        _platform.pumpPending();
        EXPECT_EQ(1U, capture.count(c.logged)) << c.name;
        EXPECT_TRUE(_replies.empty()) << c.name;
        EXPECT_EQ("", _tab->editorFrameOrigin) << c.name;
    }

    // A call of the editor frame outside the allowed ones gets the empty reply at once.
    web().postStringForTest(_tab->webView, frame, FormPage, u"CALL x7 runMacro now");
    _platform.pumpPending();
    EXPECT_EQ(std::vector<std::string>{R"({"id":0,"reply":""})"}, _replies);
    EXPECT_EQ("", _tab->editorFrameOrigin);

    // An allowed one is the bridge's, which answers it; the page's origin is recorded.
    _replies.clear();
    web().postStringForTest(_tab->webView, frame, FormPage, u"CALL 8 getAllPrefs");
    _platform.pumpPending();
    ASSERT_EQ(1U, _replies.size());
    EXPECT_TRUE(_replies[0].starts_with(R"({"id":8,"reply":)")) << _replies[0];
    EXPECT_EQ(FormOrigin, _tab->editorFrameOrigin);

    // A tab that has gone drops its frames' messages.
    const int tabId = _tab->id;
    _windows.eraseTab(tabId);
    Log::CaptureForTest capture;
    handleEditorFrameMessage(_windows, tabId, frame,
                             ui::WebMessage{FormPage, u"MSG HULLO", u"\"MSG HULLO\"", frame});
    EXPECT_TRUE(capture.contains("arrived after its account window closed"));
}

TEST_F(EditorFrameWiringTest, TheBrowsersFrameIdTellsTheEditorFrame)
{
    // The browser may report the editor frame through another record: it is heard there too.
    const ui::FrameId frame = frameAnswering(OriginAnswer);
    const ui::FrameId twin = addFrame(ui::FrameFeatures{true, web().browserFrameId(frame)});
    web().postStringForTest(_tab->webView, twin, FormPage, u"CALL 8 getAllPrefs");
    _platform.pumpPending();
    EXPECT_EQ(1U, _replies.size());

    // A frame whose id the browser does not tell, or tells as 0, is never heard; when the tab
    // holds it, its navigation still makes the tab forget it.
    for (const std::optional<std::uint32_t> id : {std::optional<std::uint32_t>(), {0U}})
    {
        _replies.clear();
        _tab->editorFrame = addFrame(ui::FrameFeatures{true, id});
        Log::CaptureForTest capture;
        web().postStringForTest(_tab->webView, _tab->editorFrame, FormPage, u"CALL 9 getAllPrefs");
        _platform.pumpPending();
        EXPECT_TRUE(capture.contains("it came from a frame without VADO's editor page"));
        EXPECT_TRUE(_replies.empty());
        web().frameNavigationStartingForTest(_tab->editorFrame,
                                             ui::NavigationStart{u"https://x.example/"});
        EXPECT_EQ(ui::FrameId::None, _tab->editorFrame);
    }
}

/// The same on the real server of the process, the editor frame's page played by the test.
class EditorFrameOnServerTest : public vadotest::ShellOnServerTest
{
protected:
    EditorFrameOnServerTest()
    {
        if (const char* previous = std::getenv("TMPDIR"))
            _previousTmpDir = previous;
        std::filesystem::create_directories(_data.path("tmp"));
        ::setenv("TMPDIR", _data.path("tmp").c_str(), 1);
    }

    ~EditorFrameOnServerTest() override
    {
        if (_previousTmpDir)
            ::setenv("TMPDIR", _previousTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::optional<std::string> _previousTmpDir;
};

TEST_F(EditorFrameOnServerTest, TheEditorFramesMessagesReachTheServerAndNoOtherFramesDo)
{
    ui::HeadlessWebView& web = _platform.headlessWebView();
    DocumentTab& tab = _windows.addTab(*_state, "", "", TabMode::Account);
    tab.window = _state->hwnd;
    tab.webAddress = "https://site.example";
    tab.webView = makeView(_state->hwnd);
    tab.editorForm = FormBody;
    tab.editorFormUrl = FormUrl;
    const ui::FrameId frame = watchedFrame(web, _windows, tab);
    const ui::FrameId other = watchedFrame(web, _windows, tab);
    navigateFrame(web, frame, FormPage);
    ASSERT_TRUE(web.completeScriptForTest(tab.webView, frame, OriginAnswer));
    ASSERT_EQ(frame, tab.editorFrame);

    // Another frame of the page, on the same server, is not heard: no reply, no document.
    FakeEditorPage intruder(web, tab.webView, other, FormPage);
    {
        Log::CaptureForTest capture;
        intruder.postCall(R"(writeRemoteDocFile ["evil.odt","AAAA"])");
        intruder.load();
        _platform.pumpPending();
        EXPECT_EQ(2U, capture.count("it came from a frame without VADO's editor page"));
    }
    EXPECT_TRUE(web.postedMessagesForTest(tab.webView, other).empty());
    EXPECT_EQ("", tab.uri);
    EXPECT_EQ(-1, tab.fakeSocket);

    // The editor frame's page writes its document, connects and loads it.
    FakeEditorPage page(web, tab.webView, frame, FormPage);
    page.postCall(R"(writeRemoteDocFile ["memo.odt",")" + Util::base64Encode("Hello\n") + "\"]");
    _platform.pumpPending();
    ASSERT_NE("", tab.uri);
    const std::vector<std::u16string> replies = web.postedMessagesForTest(tab.webView, frame);
    ASSERT_EQ(1U, replies.size());
    EXPECT_TRUE(replies[0].starts_with(u"{\"id\":1,\"reply\":\"/"))
        << Util::utf16ToUtf8(replies[0]);
    const std::shared_ptr<DocumentData> data =
        DocumentData::tryGet(static_cast<std::uint32_t>(tab.appDocId));
    ASSERT_TRUE(data);
    EXPECT_EQ(FormOrigin, data->remoteOrigin) << "the page's server, from its message";

    std::vector<shelltest::Delivery> got;
    page.load();
    page.postMessage("ziraclient 0.1");
    page.postMessage("load url=" + tab.uri);
    ASSERT_TRUE(waitForText(page, got, "status:"));
    for (const shelltest::Delivery& delivery : got)
        EXPECT_FALSE(delivery.bytes.starts_with("error:")) << delivery.bytes;
    EXPECT_TRUE(findDocBrokerByAppDocId(static_cast<unsigned>(tab.appDocId)));
}

} // namespace
