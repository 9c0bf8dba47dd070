// The shell's page scripts, their very texts, run in the real browser engine (WebKitGTK): the
// delivery of server messages, the close, quiet-save and thumbnail requests, the message page,
// the editor frame's guard, its probe of the server's capabilities and its form re-post.
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/platform/ui/GtkWebViewTestSupport.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "windows/vado/PageScripts.hpp"
#include "windows/vado/ServerEditor.hpp"
#include "windows/vado/ShellOperations.hpp"

#include <string>
#include <vector>

namespace
{

using gtkwebtest::ScriptResult;

class GtkPageScriptsTest : public gtkwebtest::WebViewTest
{
protected:
    /// A fresh page each time, with `window.calls` for what the page was asked to do.
    void freshPage(const std::string& setup)
    {
        ASSERT_TRUE(load("<script>window.calls = [];" + setup + "</script>",
                         "zira://app/page" + std::to_string(++_freshPages) + ".html"));
    }

    std::string calls() { return run("window.calls.join(',')").json; }

private:
    int _freshPages = 0;
};

std::string hexOf(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        hex += Digits[byte >> 4];
        hex += Digits[byte & 15];
    }
    return hex;
}

TEST_F(GtkPageScriptsTest, DeliveredServerMessagesDecodeEqual)
{
    // The page's own decoders: bytes as a binary string for atob, UTF-8 text for b64d.
    ASSERT_TRUE(load(
        "<script>"
        "window.b64d = (text) => new TextDecoder().decode("
        "    Uint8Array.from(window.atob(text), (c) => c.charCodeAt(0)));"
        "window.TheFakeWebSocket = { onmessage(event) {"
        "    window.chrome.webview.postMessage(typeof event.data === 'string' ? event.data : '?');"
        "} };"
        "</script>"));
    const std::vector<std::string> sent = {
        std::string("tile: part=0 x=1\n\x89PNG\r\n\x1a\n", 24) + std::string(1, '\0') +
            "'\"\\\xff\xfe\x80 end",
        std::string("delta: nul \0 and \xc3\xa9", 20),
        std::string("status: type=text 'single' \"double\" \\ back\nline two\r\n") +
            std::string(1, '\0') + " \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 </script> \xe2\x80\xa8",
        "error: cmd=load kind=faileddocloading",
    };
    for (const std::string& message : sent)
    {
        const std::optional<std::string> script = deliveryScript(message);
        ASSERT_TRUE(script);
        EXPECT_EQ(run(*script).error, 0);
    }
    ASSERT_TRUE(waitForMessages(sent.size()));
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        const std::u16string& got = _messages[_view][i].text.value();
        if (isBinaryServerMessage(sent[i]))
        {
            // Each byte one character.
            std::string bytes;
            for (const char16_t c : got)
            {
                ASSERT_LT(c, 256) << i;
                bytes += static_cast<char>(c);
            }
            EXPECT_EQ(hexOf(bytes), hexOf(sent[i])) << i;
        }
        else
            EXPECT_EQ(got, Util::utf8ToUtf16(sent[i])) << i;
    }
}

TEST_F(GtkPageScriptsTest, TheCloseScriptAsksThePageAndAnswersWhetherItCould)
{
    const std::string post = "window.postMobileMessage = (m) => window.calls.push(m);";
    struct Case
    {
        std::string setup;
        std::string result;
        std::string calls;
    };
    const std::vector<Case> cases = {
        {post + "window.app = { map: { _saveAndClose() { window.calls.push('saveAndClose'); } } };",
         "true", "\"saveAndClose\""},
        {post, "true", "\"CLOSE_WINDOW\""},
        {post + "window.app = { map: { _saveAndClose: 'not a function' } };", "true",
         "\"CLOSE_WINDOW\""},
        {post + "window.app = { map: { _saveAndClose() { throw new Error('busy'); } } };", "true",
         "\"CLOSE_WINDOW\""},
        {"window.postMobileMessage = () => { throw new Error('gone'); };", "false", "\"\""},
        {"", "false", "\"\""},
    };
    for (const Case& c : cases)
    {
        freshPage(c.setup);
        const ScriptResult result = run(PageScripts::CloseScript);
        EXPECT_EQ(result.error, 0) << c.setup;
        EXPECT_EQ(result.json, c.result) << c.setup;
        EXPECT_EQ(calls(), c.calls) << c.setup;
    }
}

TEST_F(GtkPageScriptsTest, TheQuietSaveAndTheThumbnailRequestReachThePage)
{
    const std::string post = "window.postMobileMessage = (m) => window.calls.push(m);";
    struct Case
    {
        const char16_t* script;
        std::string setup;
        std::string calls;
    };
    const std::vector<Case> cases = {
        {PageScripts::QuietSaveScript,
         post + "window.app = { map: { _saveQuietlyForNativeHost() { window.calls.push('quiet'); "
                "} } };",
         "\"quiet\""},
        {PageScripts::QuietSaveScript, post, "\"SAVECOMPLETED\""},
        {PageScripts::ThumbnailRequestScript,
         "window.app = { map: { requestTabThumbnail() { window.calls.push('thumbnail'); } } };",
         "\"thumbnail\""},
        {PageScripts::ThumbnailRequestScript, "window.app = { map: {} };", "\"\""},
        {PageScripts::ThumbnailRequestScript, "", "\"\""},
    };
    for (const Case& c : cases)
    {
        freshPage(c.setup);
        EXPECT_EQ(run(std::u16string(c.script)).error, 0) << c.setup;
        EXPECT_EQ(calls(), c.calls) << c.setup;
    }
}

TEST_F(GtkPageScriptsTest, TheStripsHoverFollowsTheTabUnderThePointerAndEndsWhenItLeaves)
{
    std::string page;
    ASSERT_GE(FileUtil::readFile(TV_INSTALL_DIR "/../zira/qtapp-tabstrip.html", page), 0);
    _pages["zira://app/strip.html?darkTheme=false"] = page;
    ASSERT_TRUE(load(page, "zira://app/strip.html?darkTheme=false"));
    // The strip's calls about the hover: the tab for a start, 0 for an end.
    const auto hovers = [this]
    {
        std::vector<int> seen;
        for (const ui::WebMessage& message : _messages[_view])
        {
            Poco::JSON::Object::Ptr object;
            if (!JsonUtil::parseJSON(Util::utf16ToUtf8(message.json), object))
                continue;
            const std::string name = object->optValue<std::string>("call", "");
            if (name == "tabHoverStarted")
                seen.push_back(object->getArray("args")->getElement<int>(0));
            else if (name == "tabHoverEnded")
                seen.push_back(0);
        }
        return seen;
    };
    const auto showTabs = [this](const std::string& order)
    {
        std::string list;
        for (const char id : order)
            list += std::string(list.empty() ? "" : ",") + "{\"id\":" + id + ",\"title\":\"Tab" +
                    "\",\"active\":" + (id == '1' ? "true" : "false") + '}';
        web().postWebMessageAsJson(
            _view, Util::utf8ToUtf16(std::string("{\"signal\":\"tabsChanged\",\"args\":[\"") +
                                     JsonUtil::escapeJSONString("[" + list + "]") + "\"]}"));
        return waitFor(
            [&] {
                return run("document.querySelectorAll('.tab').length").json ==
                       std::to_string(order.size());
            });
    };
    ASSERT_TRUE(showTabs("123"));
    // The pointer comes to rest on the second tab.
    run("(() => { const node = document.querySelector('.tab[data-id=\"2\"]');"
        "  const box = node.getBoundingClientRect();"
        "  const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };"
        "  document.dispatchEvent(new MouseEvent('mousemove', at));"
        "  node.dispatchEvent(new MouseEvent('mouseenter', at)); })()");
    ASSERT_TRUE(waitFor([&] { return hovers() == std::vector<int>{2}; }));
    // A drag reorders the tabs under the resting pointer: the card is for the tab now there.
    ASSERT_TRUE(showTabs("132"));
    EXPECT_TRUE(waitFor([&] { return hovers() == std::vector<int>{2, 3}; }));
    // No tab is left there: the card goes.
    ASSERT_TRUE(showTabs("1"));
    EXPECT_TRUE(waitFor([&] { return hovers() == std::vector<int>{2, 3, 0}; }));
    // Back on a tab, then off the page.
    ASSERT_TRUE(showTabs("123"));
    run("document.querySelector('.tab[data-id=\"2\"]').dispatchEvent(new MouseEvent('mouseenter'));"
        "document.body.dispatchEvent(new MouseEvent('mouseout', { bubbles: true,"
        " relatedTarget: null }))");
    EXPECT_TRUE(waitFor(
        [&] {
            return hovers() == std::vector<int>{2, 3, 0, 2, 0};
        }))
        << hovers().size();
}

TEST_F(GtkPageScriptsTest, TheMessagePageShowsMarkupAsText)
{
    ASSERT_TRUE(load("<title>old</title><script>window.kept = 1;</script><p>old page</p>"));
    const std::string title = "<b>Bold</b> & <script>window.ran = 1</script>";
    const std::string paragraph = "<img src=x onerror=\"window.ran = 2\"> \"quoted\" \xe2\x80\xa8";
    EXPECT_EQ(run(messagePageScript(title, {paragraph, "second"})).error, 0);
    EXPECT_EQ(run("document.querySelector('h1').textContent").json,
              "\"<b>Bold</b> & <script>window.ran = 1</script>\"");
    EXPECT_EQ(run("[document.querySelectorAll('h1 *, p *, img, script').length,"
                  " document.querySelectorAll('p').length, document.adoptedStyleSheets.length,"
                  " typeof window.ran, document.body.innerText.includes('old page')]")
                  .json,
              "[0,2,1,\"undefined\",false]");
    EXPECT_EQ(run("document.querySelector('p').textContent").json,
              "\"<img src=x onerror=\\\"window.ran = 2\\\"> \\\"quoted\\\" \xe2\x80\xa8\"");
}

TEST_F(GtkPageScriptsTest, TheFrameGuardEmptiesOnlyAnEditorFrameNotMarkedForTheServer)
{
    bool added = false;
    ASSERT_TRUE(web().addScriptToExecuteOnDocumentCreated(
        _view, EditorFrameScripts::emptyZiraPageScript,
        [&](int, const std::u16string&) { added = true; }));
    ASSERT_TRUE(waitFor([&] { return added; }));
    const std::string editor = "<p id=mark>the server's editor</p>";
    _pages["zira://app/editor/zira.html"] = editor;
    _pages["zira://app/server/zira.html"] = editor;
    _pages["zira://app/other.html"] = editor;
    ASSERT_TRUE(load("<p id=mark>top</p>"
                     "<iframe id=editor src='zira://app/editor/zira.html'></iframe>"
                     "<iframe id=server src='zira://app/server/zira.html#vado-server'></iframe>"
                     "<iframe id=other src='zira://app/other.html'></iframe>",
                     "zira://app/top/zira.html"));
    const std::string frames =
        "['editor', 'server', 'other'].map((id) => {"
        "  const frame = document.getElementById(id).contentDocument;"
        "  return frame.readyState + ':' + (frame.getElementById('mark') ? 'kept' : 'empty');"
        "}).join(',')";
    EXPECT_TRUE(waitFor(
        [&] { return run(frames).json == "\"complete:empty,complete:kept,complete:kept\""; }))
        << run(frames).json;
    EXPECT_EQ(run("document.getElementById('mark').textContent").json, "\"top\"");
    EXPECT_EQ(run("document.getElementById('editor').contentDocument.body.innerHTML").json, "\"\"");
}

class GtkEditorFrameServerTest : public GtkPageScriptsTest
{
protected:
    void SetUp() override
    {
        GtkPageScriptsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        _server.script(PagePath, httptest::FakeHttpServer::reply(
                                     200,
                                     "<script>window._vadoRemoteInfo = { accessToken: 'new%20tok'"
                                     " };window.app = { map: { options: { docParams: "
                                     "{ access_token_ttl: 1234 } } } };</script><p>editor</p>",
                                     {{"Content-Type", "text/html"}}));
        ASSERT_TRUE(open(_server.url(PagePath)));
        ASSERT_TRUE(_completed[_view].back().isSuccess);
    }

    static constexpr char PagePath[] = "/browser/abc/zira.html";
    httptest::FakeHttpServer _server;
};

TEST_F(GtkEditorFrameServerTest, TheProbeReadsTheServersCapabilities)
{
    using Reply = httptest::FakeHttpServer::Reply;
    const auto capabilities = [](int status, std::string body)
    {
        return httptest::FakeHttpServer::reply(status, std::move(body),
                                               {{"Cache-Control", "no-store"}});
    };
    struct Case
    {
        Reply reply;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {capabilities(200, R"({"hasClientDocumentLoadingSupport": true})"), "null"},
        {capabilities(200, R"({"hasClientDocumentLoadingSupport": false})"), "\"disabled\""},
        {capabilities(200, R"({"hasClientDocumentLoadingSupport": "yes"})"), "\"unsupported\""},
        {capabilities(200, R"({"other": 1})"), "\"unsupported\""},
        {capabilities(200, "not json"), "null"},
        {capabilities(404, "{}"), "null"},
        // No answer: the probe's time limit, shortened by the page's own timer, gives up.
        {httptest::FakeHttpServer::hanging(), "null"},
    };
    // The page's timers run at most 200 ms, so the 10 s limit of the probe is a short wait.
    run("window.setTimeout = ((timer) => (f, ms) => timer(f, Math.min(ms, "
        "200)))(window.setTimeout)");
    const std::string probe =
        Util::utf16ToUtf8(EditorFrameScripts::clientDocumentLoadingRefusalScript);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        _server.replace("/hosting/capabilities", cases[i].reply);
        EXPECT_EQ(
            run("(" + probe + ")(" + "'" + _server.url(PagePath) +
                "')"
                ".then((answer) => window.chrome.webview.postMessage(JSON.stringify(answer)))")
                .error,
            0);
        ASSERT_TRUE(waitForMessages(i + 1)) << i;
        EXPECT_EQ(_messages[_view][i].text, Util::utf8ToUtf16(cases[i].answer)) << i;
    }
    _server.release();
}

TEST_F(GtkEditorFrameServerTest, TheRePostRenewsTheTokenAndAForeignOriginGetsNothing)
{
    const std::string form = Util::utf16ToUtf8(EditorFrameScripts::serverEditorFormScript);
    const std::string editorUrl = _server.url(PagePath) + "?WOPISrc=x";
    const std::string call = "(" + form + ")('" + editorUrl + "', '%s', " +
                             "'access_token=old&access_token_ttl=1&other=a+b%26c')";
    const auto with = [&](const std::string& origin)
    { return std::string(call).replace(call.find("%s"), 2, origin); };

    EXPECT_EQ(run(with("http://127.0.0.1:1")).json, "false");
    const std::size_t before = _completed[_view].size();
    EXPECT_EQ(run(with(_server.url(""))).json, "true");
    ASSERT_TRUE(waitFor([&] { return _completed[_view].size() > before; }));
    EXPECT_EQ(web().source(_view), Util::utf8ToUtf16(editorUrl + "#vado-server"));

    std::vector<httptest::FakeHttpServer::Request> posts;
    for (const auto& request : _server.requests())
        if (request.method == "POST")
            posts.push_back(request);
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_EQ(posts[0].path, std::string(PagePath) + "?WOPISrc=x");
    EXPECT_EQ(posts[0].body, "access_token=new+tok&access_token_ttl=1234&other=a+b%26c");
}

} // namespace
