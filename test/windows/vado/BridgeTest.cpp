// The page-to-shell bridge: how a page's messages are told apart, what reaches the server, and
// how calls are answered.

#include "windows/vado/Bridge.hpp"
#include "windows/vado/PageDelivery.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "test/windows/vado/BridgeFixture.hpp"
#include "windows/vado/ServerConnection.hpp"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using vadotest::BridgeTest;

/// The first row of `table` that takes `text`, searched row by row.
template <typename Command>
const Command* scanTable(std::span<const Command> table, std::u16string_view text)
{
    for (const Command& command : table)
    {
        if (BridgeCommands::matches(command.word, command.match, text))
            return &command;
    }
    return nullptr;
}

// The lookup finds for any text the row that a search of the table in its order finds: each
// word, with an argument, cut short, and texts that begin like none.
TEST(BridgeLookupTest, TheFirstMatchingRowInTableOrderWins)
{
    std::vector<std::u16string> texts = {u"", u"\u00e9t\u00e9", u"key type=input char=97 key=0",
                                         u"k", u"\U0001F600 x"};
    for (const auto table : {0, 1})
    {
        const auto words = [table]
        {
            std::vector<std::u16string_view> list;
            if (table == 0)
                for (const BridgeCommands::MessageCommand& command :
                     BridgeCommands::messageCommands())
                    list.push_back(command.word);
            else
                for (const BridgeCommands::CallCommand& command : BridgeCommands::callCommands())
                    list.push_back(command.word);
            return list;
        }();
        for (const std::u16string_view word : words)
        {
            texts.emplace_back(word);
            texts.push_back(std::u16string(word) + u"x y");
            texts.emplace_back(word.substr(0, word.size() - 1));
        }
    }
    for (const std::u16string& text : texts)
    {
        EXPECT_EQ(scanTable(BridgeCommands::messageCommands(), text),
                  BridgeCommands::findMessageCommand(text))
            << Util::utf16ToUtf8(text);
        EXPECT_EQ(scanTable(BridgeCommands::callCommands(), text),
                  BridgeCommands::findCallCommand(text))
            << Util::utf16ToUtf8(text);
    }
}

TEST(BridgeReplyTest, ReplyTextIsCompactWithIdFirst)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    object->set("pending", false);
    object->set("canSend", true);
    const std::vector<std::pair<Poco::Dynamic::Var, std::string>> cases = {
        {std::string(), R"({"id":7,"reply":""})"},
        {120, R"({"id":12,"reply":120})"},
        // A text that holds JSON stays a JSON string.
        {std::string("{}"), R"({"id":12,"reply":"{}"})"},
        {std::string("a \"b\"\n"), R"({"id":12,"reply":"a \"b\"\n"})"},
        {object, R"({"id":12,"reply":{"canSend":true,"pending":false}})"},
    };
    int id = 7;
    for (const auto& [reply, expected] : cases)
    {
        EXPECT_EQ(expected, callReplyText(id, reply));
        id = 12;
    }
}

// What each kind of page text leads to, at the debug level: the log lines of the bridge (its
// trace line aside) and the replies posted to the page.
TEST_F(BridgeTest, EachKindOfTextHasItsOutcome)
{
    Desktop::setUIZoomPercent(125);
    struct Case
    {
        std::u16string message;
        std::vector<std::string> lines;
        std::vector<std::u16string> replies;
    };
    const std::vector<Case> cases = {
        // Three characters or fewer, or an unknown prefix: dropped without a line.
        {u"MSG", {}, {}},
        {u"CALL", {}, {}},
        {u"ERR", {}, {}},
        {u"MSGHULLO", {}, {}},
        {u"PING 1", {}, {}},
        // An empty text to forward would read as the end of the stream on the server.
        {u"MSG ", {"DBG An empty page message was not forwarded to the server"}, {}},
        {u"CALL 12 GETUIZOOM", {}, {uR"({"id":12,"reply":125})"}},
        {u"CALL 5 NOSUCH thing",
         {"ERR Unhandled CALL message: NOSUCH thing"},
         {uR"({"id":5,"reply":""})"}},
        // Without digits the id is 0; without a blank the call text is the whole rest.
        {u"CALL GETUIZOOM", {}, {uR"({"id":0,"reply":125})"}},
        {u"CALL ", {"ERR Unhandled CALL message: "}, {uR"({"id":0,"reply":""})"}},
        {u"ERR boom \u00e9", {"ERR From JS: ERR boom \xc3\xa9"}, {}},
        {u"DBG step 2", {"DBG From JS: DBG step 2"}, {}},
    };
    for (const Case& test : cases)
    {
        DocumentTab& tab = documentTab();
        Log::CaptureForTest log("debug");
        send(tab, test.message);
        std::vector<std::string> lines;
        for (const char* tag : {"ERR", "WRN", "DBG"})
        {
            for (const std::string& line : log.messagesAt(tag))
                lines.push_back(tag + (" " + line));
        }
        EXPECT_EQ(test.lines, lines) << Util::utf16ToUtf8(test.message);
        EXPECT_EQ(test.replies, replies(tab)) << Util::utf16ToUtf8(test.message);
    }
}

TEST_F(BridgeTest, AnErrorLineOfThePageIsOnlyLoggedAtItsLevel)
{
    DocumentTab& tab = documentTab();
    Log::CaptureForTest log("warning");
    send(tab, u"DBG not shown");
    send(tab, u"ERR shown");
    EXPECT_EQ(std::vector<std::string>{"From JS: ERR shown"}, log.messages());
}

TEST_F(BridgeTest, AReplyFromAnotherThreadReachesTheEditorFrameFirst)
{
    DocumentTab& tab = documentTab();
    const ui::WindowHandle window = tab.window.load();
    const int tabId = tab.id;
    std::thread worker([this, window, tabId]
                       { postCallReply(_platform, window, tabId, 3, std::string("later")); });
    worker.join();
    _platform.pumpPending();
    EXPECT_EQ(std::vector<std::u16string>{uR"({"id":3,"reply":"later"})"}, replies(tab));

    tab.editorFrame = _platform.headlessWebView().createFrameForTest(tab.webView);
    send(tab, u"CALL 4 removecloudaccount x");
    EXPECT_EQ(std::vector<std::u16string>{uR"({"id":4,"reply":""})"},
              _platform.headlessWebView().postedMessagesForTest(tab.webView, tab.editorFrame));
    EXPECT_EQ(1U, replies(tab).size());

    // A reply for a tab that has gone is dropped.
    postCallReply(_platform, window, tabId + 100, 5, std::string());
    _platform.pumpPending();
    EXPECT_EQ(1U, replies(tab).size());
}

// A page's protocol text reaches the server as that text alone; a shell command never does.
TEST_F(BridgeTest, ProtocolTextsReachTheServerUnchanged)
{
    DocumentTab& tab = documentTab("b.odt");
    listen();
    accepting([&] { send(tab, u"MSG HULLO"); });
    EXPECT_EQ(tab.uri + " " + std::to_string(tab.appDocId), readServer());

    send(tab, u"MSG tileprocessed tile=0:0:0:3840:3840:0");
    EXPECT_EQ("tileprocessed tile=0:0:0:3840:3840:0", readServer());
    send(tab, u"MSG kemo .kemo:SaveAs {\"URL\":{\"type\":\"string\",\"value\":\"x\"}}");
    EXPECT_EQ(R"(kemo .kemo:SaveAs {"URL":{"type":"string","value":"x"}})", readServer());
    send(tab, u"MSG key type=input char=233 key=0 \u00e9");
    EXPECT_EQ("key type=input char=233 key=0 \xc3\xa9", readServer());

    send(tab, u"MSG kemo .kemo:SaveAs");
    send(tab, u"MSG PRINT");
    send(tab, u"MSG ");
    send(tab, u"CALL 1 NOSUCH");
    EXPECT_TRUE(serverIdle());
}

// Settings keys and document bytes never reach the trace.
TEST_F(BridgeTest, TheTraceShowsOnlyTheWordAndLengthOfSecretTexts)
{
    DocumentTab& tab = documentTab();
    Log::CaptureForTest log("trace");
    const std::string settings = "UPLOADSETTINGS {\"apiKey\":\"sk-secret-1\"}";
    const std::string write = "CALL 9 writeRemoteDocFile sk-secret-2";
    send(tab, Util::utf8ToUtf16("MSG " + settings));
    send(tab, Util::utf8ToUtf16(write));
    send(tab, u"MSG SETUIZOOM 110");
    for (const std::string& line : log.lines())
        EXPECT_EQ(std::string::npos, line.find("sk-secret")) << line;
    EXPECT_TRUE(log.contains("MSG UPLOADSETTINGS (" + std::to_string(settings.size()) + " bytes)"));
    EXPECT_TRUE(
        log.contains("CALL 9 writeRemoteDocFile (" + std::to_string(write.size()) + " bytes)"));
    EXPECT_TRUE(log.contains("MSG SETUIZOOM 110"));
}

} // namespace
