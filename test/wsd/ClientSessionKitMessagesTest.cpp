// The kit's messages for a view on their way to its page: the routing table through the broker,
// the state they leave in the session and the broker, conversion replies in an ordinary view,
// media kept to the document's folder, the copied HTML, the SVG and presentation-info rewrites,
// the view settings with their secrets, the AI provider's rating, and the remembered view given
// back to the next view.

#include "wsd/ClientSession.hpp"
#include "wsd/ClientSessionKitRoutes.hpp"

#include "common/DesktopPaths.hpp"
#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/ViewsOnFakeKit.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using SessionState = ClientSession::SessionState;
using wsdtest::openView;
using wsdtest::runOnPoll;
using wsdtest::View;

// A part in GUID form: the routing table test below shows a setpart with it accepted, while the
// plain letters abc are dropped as long as the document is not a text document.
const std::string Guid = "{12345678-1234-1234-1234-123456789abc}";

// ---- A session of a broker that is not started: everything on the test thread --------------

class KitMessagesTest : public testing::Test
{
protected:
    // The broker has a default initialiser and is declared before the handler and the session, so
    // it already exists when the session is built from it here. Moving its declaration below the
    // session would pass an unset pointer.
    KitMessagesTest()
        : _handler(std::make_shared<nettest::RecordingHandler>()),
          _session(std::make_shared<ClientSession>(_handler, "1", _broker, _broker->getPublicUri(),
                                                   false, RequestDetails(DocumentUri)))
    {
        DocumentData::allocate(AppDocId);
    }
    // The body runs before the members are destroyed, so the session and the broker are still
    // alive when the document data goes. Entries are kept by id, and each test allocates the same
    // id again.
    ~KitMessagesTest() override { DocumentData::deallocate(AppDocId); }

    // Gives back just what was written since the last call: _seen carries the position from one
    // call to the next, which lets the row loops compare a whole reply without earlier messages in
    // it.
    std::vector<std::string> drain() { return wsdtest::writeOut(*_session, *_handler, _seen); }

    /// The copy payload `data` as the session forwards it.
    std::string copied(const std::string& data)
    {
        // The payload is changed in place inside the message, so the result is read back from the
        // message's bytes and not from a return value.
        const auto message = std::make_shared<Message>(data, Message::Dir::Out);
        _session->postProcessCopyPayload(message);
        return std::string(message->data().begin(), message->data().end());
    }

    static constexpr unsigned AppDocId = 37;
    static inline const std::string DocumentUri = "file:///tmp/kit-messages.odp";
    // Declared ahead of the session because members are initialised in the order of their
    // declaration, whatever the constructor's list says.
    std::shared_ptr<DocumentBroker> _broker = wsdtest::makeDocumentBroker(DocumentUri, AppDocId);
    std::shared_ptr<nettest::RecordingHandler> _handler;
    std::shared_ptr<ClientSession> _session;
    std::size_t _seen = 0;
};

// Goes through the same entry point the broker uses, on the test thread. False means the message
// was not passed on; the order matters, as the broker is given up halfway and cannot be used
// afterwards.
TEST_F(KitMessagesTest, SessionWithoutBrokerDropsEverythingAndEmptyMessagesNeverReachThePage)
{
    // Neither a bare view prefix nor a prefix followed by a space holds a message, so both are
    // refused while the broker is still there.
    EXPECT_FALSE(_session->handleKitToClientMessage(
        std::make_shared<Message>("client-1", Message::Dir::Out)));
    EXPECT_FALSE(_session->handleKitToClientMessage(
        std::make_shared<Message>("client-1 ", Message::Dir::Out)));

    // The capture has to be in place before the message that is expected to log.
    Log::CaptureForTest log(Log::Level::Error);
    // Drops the fixture's reference. The log line expected next shows that the session then finds
    // no broker, so the session itself does not keep it alive.
    _broker.reset();
    EXPECT_FALSE(_session->handleKitToClientMessage(
        std::make_shared<Message>("client-1 statechanged: .kemo:Bold=true", Message::Dir::Out)));
    // The text is quoted without its client-1 prefix, which shows that the prefix is taken off
    // before the broker is looked for.
    EXPECT_TRUE(log.contains("No DocBroker to handle kit-to-client message: statechanged: "
                             ".kemo:Bold=true"));
    // Covers all three messages above, since nothing was drained in between.
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(0, _handler->emptySends());
}

// The copied HTML gets a div holding the session's clipboard address just inside its body. The div
// has to open after the end of the body tag and close before the body does, in plain HTML as well
// as in HTML held in a JSON string.
TEST_F(KitMessagesTest, CopyPayloadIsStampedWithTheClipboardOrigin)
{
    // Taken from the session and not written out, because the address belongs to this session's
    // own keys.
    const std::string origin = _session->getKeys().getClipboardURI(true);
    const std::string plain = "<div id=\"meta-origin\" data-ziraorigin=\"" + origin + "\">\n";
    // The same div as it must look inside a JSON string: quotes carry a backslash and the line
    // break becomes the two characters backslash and n. A raw quote or line break here would end
    // the string early or make the JSON invalid.
    const std::string escaped = "<div id=\\\"meta-origin\\\" data-ziraorigin=\\\"" +
                                JsonUtil::escapeJSONString(origin) + "\\\">\\n";
    struct Row
    {
        const char* name;
        std::string in;
        std::string out;
    };
    // The first two rows show the div placed after the whole body tag, attributes included.
    // Without a closing body tag the div is opened and left open. A body tag that never ends,
    // plain text, JSON with no HTML entry and a bare word come back unchanged.
    const Row rows[] = {
        {"Html", "textselectioncontent: <html><body>hi</body></html>",
         "textselectioncontent: <html><body>" + plain + "hi</div></body></html>"},
        {"BodyWithAttribute", "textselectioncontent: <body class=x>hi</body>",
         "textselectioncontent: <body class=x>" + plain + "hi</div></body>"},
        {"NoBodyEnd", "textselectioncontent: <body>hi",
         "textselectioncontent: <body>" + plain + "hi"},
        {"BodyWithoutClose", "textselectioncontent: <body", "textselectioncontent: <body"},
        {"PlainText", "textselectioncontent: hello", "textselectioncontent: hello"},
        {"Json",
         "textselectioncontent:\n{\"text/plain\": \"hi\", \"text/html\": \"<body>hi</body>\"}",
         "textselectioncontent:\n{\"text/plain\": \"hi\", \"text/html\": \"<body>" + escaped +
             "hi</div></body>\"}"},
        {"JsonWithoutHtml", "textselectioncontent:\n{\"text/plain\": \"hello\"}",
         "textselectioncontent:\n{\"text/plain\": \"hello\"}"},
        {"OnlyTheWord", "textselectioncontent:\n", "textselectioncontent:\n"},
    };
    Log::CaptureForTest log(Log::Level::Debug);
    for (const Row& row : rows)
        EXPECT_EQ(row.out, copied(row.in)) << row.name;
    // Four of the eight rows come back unchanged but a single one logs this line, so an unchanged
    // payload is not by itself reported.
    EXPECT_EQ(1u, log.count("Missing <body> in textselectioncontent/clipboardcontent payload"));

    // The first line stays the kit's; the JSON shape stays valid JSON.
    const auto message = std::make_shared<Message>(rows[0].in, Message::Dir::Out);
    _session->postProcessCopyPayload(message);
    EXPECT_EQ(rows[0].in, message->firstLine());
    // Cuts off the word, its colon and the line break, 20 + 1 + 1 = 22 characters, leaving the
    // JSON alone to be parsed.
    const std::string json = copied(rows[5].in).substr(22);
    EXPECT_TRUE(JsonUtil::parseObject(json));

    // "text/plain" first: left alone.
    std::istringstream in("text/plain<body>x</body>");
    std::ostringstream out;
    // The overload on streams reports by its result whether it stamped the payload, and here it
    // says no even though a body tag follows.
    EXPECT_FALSE(_session->postProcessCopyPayload(in, out));
}

TEST_F(KitMessagesTest, SelectionRectanglesAndSmallTextFunctions)
{
    struct Row
    {
        const char* text;
        bool ok;
        Rectangle rect;
    };
    // Four distinct values that no successful row gives. A failed parse must leave the caller's
    // rectangle as it was, and finding these values again proves it.
    const Rectangle unchanged{1, 2, 3, 4};
    // The text gives x, y, width and height, the rectangle holds two corners: 10, 20, 30, 40
    // becomes 10, 20, 10+30=40, 20+40=60. Tabs, a unit such as px and a fifth number are
    // tolerated; three numbers, a letter or a number beyond 32 bits are refused. In the last row x
    // plus width would be 4294967294 and is held at 2147483647.
    const Row rows[] = {
        {" 10, 20, 30, 40", true, {10, 20, 40, 60}},
        {"10, 20, 30, 40, 50", true, {10, 20, 40, 60}},
        {"-5,\t7,5px,3", true, {-5, 7, 0, 10}},
        {"10, 20, 30", false, unchanged},
        {"10, x, 30, 40", false, unchanged},
        {"10, 20, 99999999999, 40", false, unchanged},
        {"", false, unchanged},
        // The sums need 64 bits; they are kept in range.
        {"2147483647, 0, 2147483647, 1", true, {2147483647, 0, 2147483647, 1}},
    };
    for (const Row& row : rows)
    {
        // Reset for each row, so a success cannot leave its rectangle behind for a failing row to
        // be compared with.
        Rectangle rect = unchanged;
        EXPECT_EQ(row.ok, parseSelectionRectangle(row.text, rect)) << row.text;
        EXPECT_EQ(row.rect, rect) << row.text;
    }

    // The helper puts a space before each token, so tokens can be chained. A space in a value
    // becomes %20, as it would otherwise end the token, but the characters of a URL such as &, =
    // and / stay as they are.
    std::ostringstream os;
    appendEncodedToken(os, "author", "A B");
    appendEncodedToken(os, "url", "a&b=c/d");
    EXPECT_EQ(" author=A%20B url=a&b=c/d", os.str());

    // The type comes from the extension of the last path segment: capitals do not matter and a
    // query is ignored. What is not recognised counts as mp4, and so does the last URL, where the
    // dot belongs to a folder and the file has no extension.
    EXPECT_EQ("video/ogg", mediaMimeTypeFromUrl("file:///tmp/a.OGG"));
    EXPECT_EQ("video/webm", mediaMimeTypeFromUrl("file:///tmp/x.y/a.webm?v=1"));
    EXPECT_EQ("video/mp4", mediaMimeTypeFromUrl("file:///tmp/a.mov"));
    EXPECT_EQ("video/mp4", mediaMimeTypeFromUrl("file:///tmp/dir.ogg/a"));

    // The lookup distinguishes capitals, so XLSX is unknown and falls back to writer, as an empty
    // extension does. The conversion test below relies on this for its file a.XLSX.
    EXPECT_EQ("calc", extensionToAppKind("xlsx"));
    EXPECT_EQ("writer", extensionToAppKind("XLSX"));
    EXPECT_EQ("impress", extensionToAppKind("key"));
    EXPECT_EQ("draw", extensionToAppKind("wmf"));
    EXPECT_EQ("writer", extensionToAppKind(""));
}

// The rating is worked out from the model's name and from the host of the provider's URL, and it
// is returned next to the model through output parameters.
TEST_F(KitMessagesTest, AIProviderRating)
{
    struct Row
    {
        const char* model;
        const char* url;
        bool configured;
        const char* rating;
    };
    // Model names are matched with their capitals: gpt-4o gives C but GPT-4o gives A, and
    // gpt-oss-20b is not caught by the gpt rule. Hosts are matched whole: the same model gives B
    // on a listed host and A when api. stands before it. A URL that cannot be parsed is no error,
    // and the model's name alone then decides. Without a model nothing is configured and the
    // rating is U.
    const Row rows[] = {
        {"", "https://api.openai.com/v1", false, "U"},
        {"gpt-4o", "https://self.example/v1", true, "C"},
        {"gpt-oss-20b", "https://self.example/v1", true, "A"},
        {"gpt-oss-20b", "https://API.OPENROUTER.AI/v1", true, "A"},
        {"gpt-oss-20b", "https://OPENROUTER.AI/v1", true, "B"},
        {"GPT-4o", "https://self.example/v1", true, "A"},
        {"o3-mini", "https://self.example/v1", true, "C"},
        {"claude-3", "https://self.example/v1", true, "C"},
        {"gemini-2", "https://self.example/v1", true, "C"},
        {"x", "https://API.DEEPSEEK.COM/v1", true, "B"},
        {"llama", "no scheme", true, "A"},
        {"llama", "http://[bad", true, "A"},
    };
    for (const Row& row : rows)
    {
        // The key is the same in every row, so the results differ by model and URL alone.
        Poco::JSON::Object::Ptr user = new Poco::JSON::Object();
        user->set("aiProviderAPIKey", "k");
        user->set("aiProviderModel", row.model);
        user->set("aiProviderURL", row.url);
        std::string model;
        std::string rating;
        EXPECT_EQ(row.configured,
                  _session->getSettings().resolveAIProviderSettings(user, model, rating))
            << row.model << ' ' << row.url;
        EXPECT_EQ(row.rating, rating) << row.model << ' ' << row.url;
        // The model is handed out just when a provider is configured; otherwise the output stays
        // empty.
        EXPECT_EQ(row.configured ? row.model : "", model);
    }
}

// Feeds a series of settings messages to one session and checks three places where a key could
// show up: the reply to the page, the dump of the send queue and the log at its most detailed
// level.
TEST_F(KitMessagesTest, ViewSettingsRoundTripKeepSecretsOutOfRepliesLogsAndDumps)
{
    struct Row
    {
        // Used for the trace in a failure report. It must not contain the word the test searches
        // for.
        const char* name;
        std::string in;
        /// The reply; empty when none is sent.
        std::string reply;
        // The key the session holds after the row, which may come from an earlier row.
        std::string zotero;
        std::string aiKey;
    };
    // What a reply says as long as no AI provider is set up. Replies are compared as whole
    // strings, so the order of the keys counts.
    const std::string none = "\"aiConfigured\":false,\"aiEthicalRating\":\"U\"";
    // The rows share one session and their order matters. A stored flag set to true without a key
    // means keep what you have: StoredZoteroPutBack relies on the key of the row before it, and
    // ProviderKeyStored on the one from ProviderGiven. A message with neither key nor true flag
    // clears the key, as NotStoredFlagGoes does. Broken changes nothing, so the AI key of the row
    // before is still there.
    const Row rows[] = {
        {"Empty", "{}", "{" + none + "}", "", ""},
        {"PlainZoteroKept", "{\"zoteroAPIKey\":\"z-secret\"}",
         "{" + none + ",\"zoteroAPIKey\":\"\",\"zoteroAPIKeyStored\":true}", "z-secret", ""},
        {"StoredZoteroPutBack", "{\"zoteroAPIKeyStored\":true}",
         "{" + none + ",\"zoteroAPIKey\":\"\",\"zoteroAPIKeyStored\":true}", "z-secret", ""},
        {"NotStoredFlagGoes", "{\"zoteroAPIKeyStored\":false,\"other\":1}",
         "{" + none + ",\"other\":1}", "", ""},
        {"ProviderGiven",
         "{\"aiProviderAPIKey\":\"ai-secret\",\"aiProviderModel\":\"claude-3\","
         "\"aiProviderURL\":\"https://self.example/v1\"}",
         "{\"aiConfigured\":true,\"aiEthicalRating\":\"C\",\"aiModelName\":\"claude-3\"}", "",
         "ai-secret"},
        {"ProviderKeyStored",
         "{\"aiProviderAPIKeyStored\":true,\"aiProviderModel\":\"llama\","
         "\"aiProviderURL\":\"https://API.MISTRAL.AI/v1\"}",
         "{\"aiConfigured\":true,\"aiEthicalRating\":\"B\",\"aiModelName\":\"llama\"}", "",
         "ai-secret"},
        {"Broken", "{\"zoteroAPIKey\":", "", "", "ai-secret"},
    };

    // Trace is used so that the most detailed log lines are searched as well.
    Log::CaptureForTest log(Log::Level::Trace);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The page's message as the server receives it: its own log lines must hide it.
        const auto incoming =
            std::make_shared<Message>("updateviewsettings " + row.in, Message::Dir::In);
        // The result is true for broken JSON too: it says the message was dealt with, not that the
        // settings were taken.
        EXPECT_TRUE(
            _session->getSettings().handleUpdateViewSettings("updateviewsettings " + row.in));
        // The dump is taken before the queue is drained, while the reply is still waiting in it.
        // After the drain there would be no reply left for the dump to reveal.
        std::ostringstream dump;
        _session->getSenderQueue().dumpState(dump);
        // Both keys used in the rows contain the word secret, so one search finds either of them.
        EXPECT_EQ(std::string::npos, dump.str().find("secret"));
        const std::vector<std::string> sent = drain();
        if (row.reply.empty())
        {
            EXPECT_TRUE(sent.empty());
        }
        else
        {
            // A key appears in the reply as an empty value with a flag saying that it is stored,
            // or, for the AI provider, not at all: the page gets the model and the rating, but
            // neither key nor URL.
            EXPECT_EQ(std::vector<std::string>{"viewsetting: " + row.reply}, sent);
        }
        EXPECT_EQ(row.zotero, _session->getZoteroAPIKey());
        EXPECT_EQ(row.aiKey, _session->getAIProviderAPIKey());
    }
    EXPECT_TRUE(log.contains("Failed to parse updateviewsettings JSON"));
    // Checked after the loop, so it covers the lines of all rows, including the one that reports
    // the broken JSON.
    for (const std::string& line : log.lines())
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
}

TEST_F(KitMessagesTest, SignatureDataGoesIntoThePrivateInfoAndARemoteDocumentKeepsItsProvider)
{
    // One value is enough to have the private info written. It then holds all three signature
    // entries, the ones not given as empty strings.
    EXPECT_TRUE(_session->getSettings().handleUpdateViewSettings(
        "updateviewsettings {\"signatureCa\":\"ca\"}"));
    EXPECT_EQ("{\"SignatureCa\":\"ca\",\"SignatureCert\":\"\",\"SignatureKey\":\"\"}",
              _session->getUserPrivateInfo());

    // A document from elsewhere: the page's provider is not taken, nor its stored signature key.
    DocumentData::get(AppDocId)->isRemote = true;
    EXPECT_TRUE(_session->getSettings().handleUpdateViewSettings(
        "updateviewsettings {\"aiProviderAPIKey\":\"k\",\"aiProviderModel\":\"m\","
        "\"aiProviderURL\":\"https://u.example\",\"signatureKeyStored\":true,"
        "\"signatureKey\":\"sig\"}"));
    // The same three provider fields were enough to configure an AI provider in the test above, so
    // it is the remote flag that keeps them out here.
    EXPECT_EQ("", _session->getAIProviderAPIKey());
    // The session holds the signature key it was sent, while the reply below blanks it and says
    // that it is stored.
    EXPECT_EQ("sig", _session->getSignatureKey());
    const std::vector<std::string> sent = drain();
    // Two updates were made and nothing was drained between them, so there are two replies; the
    // second belongs to the remote document. The check is fatal because sent[1] is read next.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("viewsetting: {\"aiConfigured\":false,\"aiEthicalRating\":\"U\","
              "\"signatureKey\":\"\",\"signatureKeyStored\":true}",
              sent[1]);
}

TEST_F(KitMessagesTest, AnUnreadableViewSettingsFileReadsAsNone)
{
    // The file a document from elsewhere takes its provider from is a link to itself.
    const testsupport::TempFolder data;
    const std::string folder = data.path("settings/userconfig/viewsetting");
    std::filesystem::create_directories(folder);
    // The target is relative and so is resolved in the link's own folder, where it names the link
    // again. Opening it fails although the entry exists, which is a different case from having no
    // file.
    std::filesystem::create_symlink("viewsetting.json", folder + "/viewsetting.json");
    // Declared after the temporary folder and therefore destroyed before it, so the setting never
    // outlives the folder it names.
    const wsdtest::AppDataDirForTest appData(data.path());
    // Without this flag the file would not be the source of the provider and the bad link would go
    // unnoticed.
    DocumentData::get(AppDocId)->isRemote = true;

    Log::CaptureForTest log(Log::Level::Warning);
    // A file that cannot be read costs a warning, not the update: the page still gets its reply,
    // with no provider and with its other setting.
    EXPECT_TRUE(
        _session->getSettings().handleUpdateViewSettings("updateviewsettings {\"other\":1}"));
    EXPECT_EQ(std::vector<std::string>{"viewsetting: {\"aiConfigured\":false,"
                                       "\"aiEthicalRating\":\"U\",\"other\":1}"},
              drain());
    EXPECT_TRUE(log.contains("The view settings cannot be read: "));
}

// Plays a kit's answer to a conversion request and reads the HTTP response from the other end of a
// pipe. The response, the broker's state and the reason for closing are checked together, since
// the answer has to be complete before the connection ends.
TEST(ConversionTest, FailuresAndRepliesAnswerTheRequestAndOnlyAConversionClosesTheDocument)
{
    // The trailing slash is needed because the paths below are made by joining strings.
    const std::string install = testsupport::makeTempFolder("conversion-test") + '/';
    std::filesystem::create_directories(install + "browser/dist/images");
    // The streams are temporaries, so each file is written and closed by the end of its statement.
    // The writer icon is left empty on purpose and impress gets none, which gives the rows an icon
    // with content, an empty one and none at all.
    std::ofstream(install + "browser/dist/images/password-protected-calc.png") << "CALC";
    std::ofstream(install + "browser/dist/images/password-protected-writer.png");
    // This setting is shared by the whole process, so it has to be put back at the end of the
    // test.
    DesktopPaths::setInstallationFolderForTest(install);

    struct Row
    {
        const char* name;
        const char* document;
        std::string message;
        bool result;
        /// The answer's start, a header it must hold (or must not, when it starts with "!") and
        /// its end.
        std::string status;
        std::string header;
        std::string body;
    };
    // A password request for a.xlsx finds the calc icon and is answered with 200 and its bytes.
    // a.XLSX counts as writer, whose icon is empty, and a.odp as impress, which has none; both get
    // 401 without a body. Any other failure gives 500. The carriage return in the saveas error
    // must not start a header of its own. In the last row the space after the colon stays part of
    // the body.
    const Row rows[] = {
        {"CalcIcon", "a.xlsx", "error: cmd=load kind=passwordrequired:to-view", false,
         "HTTP/1.1 200 OK", "X-ERROR-KIND: passwordrequired:to-view", "\r\n\r\nCALC"},
        {"CapitalsAreNotInTheTable", "a.XLSX", "error: cmd=load kind=passwordrequired:to-modify",
         false, "HTTP/1.1 401 Unauthorized", "X-ERROR-KIND: passwordrequired:to-modify",
         "Content-Length: 0\r\nConnection: close\r\n\r\n"},
        {"MissingIcon", "a.odp", "error: cmd=load kind=passwordrequired:to-view", false,
         "HTTP/1.1 401 Unauthorized", "X-ERROR-KIND: passwordrequired:to-view", "\r\n\r\n"},
        {"WrongPassword", "a.xlsx", "error: cmd=load kind=wrongpassword", false,
         "HTTP/1.1 500 Internal Server Error", "X-ERROR-KIND: wrongpassword", "\r\n\r\n"},
        {"SaveAsFailed", "a.odt", "error: cmd=saveas kind=bad\rInjected: 1", false,
         "HTTP/1.1 500 Internal Server Error", "!Injected", "\r\n\r\n"},
        {"LinkTargets", "a.odt", "extractedlinktargets: {\"a\":1}", true, "HTTP/1.1 200 OK",
         "Content-Type: application/json", "\r\n\r\n {\"a\":1}"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The folder's name has a dot too, so the extension has to be taken from the file's name
        // and not from the first dot in the path.
        const std::string uri = std::string("file:///tmp/dir.x/") + row.document;
        // Every row ends its document, so each needs a new broker and a new session.
        const auto broker = wsdtest::makeDocumentBroker(uri);
        const auto session = std::make_shared<ClientSession>(
            std::make_shared<nettest::RecordingHandler>(), "1", broker, broker->getPublicUri(),
            false, RequestDetails(uri));
        // One end becomes the client's connection, the other is where the test reads what that
        // client would get.
        nettest::Pipe pipe;
        const auto socket = StreamSocket::createStreamSocket(
            std::string(), pipe.a(), Socket::Type::Unix, false, StreamSocket::HostType::LocalHost,
            std::make_shared<nettest::RecordingHandler>());
        // From here on the session answers over this socket with HTTP instead of sending messages
        // to a page.
        session->getConversions().setConversion(socket);

        EXPECT_EQ(row.result, session->handleKitToClientMessage(std::make_shared<Message>(
                                  "client-1 " + row.message, Message::Dir::Out)));
        const std::string answer = nettest::readPacket(pipe.b());
        EXPECT_TRUE(answer.starts_with(row.status + "\r\n")) << answer;
        if (row.header.starts_with('!'))
        {
            // The exclamation mark belongs to the table and is cut off before the search.
            EXPECT_EQ(std::string::npos, answer.find(row.header.substr(1))) << answer;
        }
        else
        {
            // The line breaks on both sides make this match a complete header line, not a piece of
            // a longer one.
            EXPECT_NE(std::string::npos, answer.find("\r\n" + row.header + "\r\n")) << answer;
        }
        EXPECT_TRUE(answer.ends_with(row.body)) << answer;
        EXPECT_NE(std::string::npos, answer.find("Connection: close\r\n"));
        // Every answer ends its connection, error or not, as the header checked above announces.
        EXPECT_TRUE(socket->isShutdownSignalled());
        // A failure stops the broker; a reply closes the document.
        EXPECT_TRUE(broker->isStopped());
        EXPECT_EQ(row.result ? "extractedlinktargets" : "Aborting saveas handler.",
                  broker->getCloseReason());
        // Ends the session here, while its broker and the pipe still exist.
        session->dispose();
    }
    // The loop uses no fatal checks, so a failing row still gets here and the setting does not
    // leak into later tests. It is put back before the folder it names is deleted.
    DesktopPaths::setInstallationFolderForTest("");
    std::filesystem::remove_all(install);
}

// ---- The route table -------------------------------------------------------------------------

TEST(KitRouteTable, HoldsEveryWordOncePerStageWithItsConversion)
{
    using kitroute::Conversion;
    using kitroute::Stage;
    // Every word the session acts on, stage by stage, in the order of the protocol's list.
    const std::vector<std::string> session{"error:",
                                           "downloadas:",
                                           "editwithpassword:",
                                           "kemocommandresult:",
                                           "haspasswordtomodify:",
                                           "curpart:",
                                           "setpart:",
                                           "saveas:",
                                           "exportas:",
                                           "statechanged:",
                                           "textselectioncontent:",
                                           "presentationinfo:",
                                           "slidesections:",
                                           "slidecontenthashes:",
                                           "slidelinks:",
                                           "clipboardcontent:",
                                           "disconnected:",
                                           "graphicselection:",
                                           "graphicviewselection:",
                                           "formfieldbutton:",
                                           "canonicalidchange:"};
    // statechanged: is in both lists, so a word alone does not identify a row; it takes the stage
    // as well.
    const std::vector<std::string> openDocument{"tile:",
                                                "jsdialog:",
                                                "loaded:",
                                                "status:",
                                                "statusupdate:",
                                                "commandvalues:",
                                                "invalidatetiles:",
                                                "statechanged:",
                                                "textselectionstart:",
                                                "textselectionend:",
                                                "celladdress:",
                                                "invalidatecursor:",
                                                "extractedlinktargets:",
                                                "extracteddocumentstructure:",
                                                "transformeddocumentstructure:",
                                                "sendthumbnail:"};

    // Collected in the order of the table, so the comparison after the loop checks the order of
    // the words as well as the words.
    std::map<Stage, std::vector<std::string>> table;
    std::map<std::string, Stage> toPage;
    for (const kitroute::Route& route : kitroute::routes())
    {
        const std::string word(route.word);
        // Compares addresses, not values. If a word stood twice in one stage, the lookup could
        // return just one of the two rows and the check would fail for the other.
        EXPECT_EQ(&route, kitroute::findRoute(word, route.stage)) << word;
        EXPECT_TRUE(word.ends_with(':')) << word;
        // The session's rows come first.
        EXPECT_FALSE(route.stage == Stage::Session && !table[Stage::OpenDocument].empty()) << word;
        // Added after the order check above, which looks at the rows seen so far: once a row for
        // the open document has been seen, a session row fails the test.
        table[route.stage].push_back(word);
        // Holds in both directions: a row marked for a handler without one would have nothing to
        // call, and a handler on any other row would never be meant to run.
        EXPECT_EQ(route.conversion == Conversion::Handler, route.handler != nullptr) << word;
        if (route.conversion == Conversion::ToPage)
            toPage[word] = route.stage;
    }
    EXPECT_EQ(session, table[Stage::Session]);
    EXPECT_EQ(openDocument, table[Stage::OpenDocument]);
    // The complete set of words with this conversion. Giving it to a further word, or taking it
    // from one of these, has to be done here too.
    EXPECT_EQ((std::map<std::string, Stage>{{"slidecontenthashes:", Stage::Session},
                                            {"slidelinks:", Stage::Session},
                                            {"slidesections:", Stage::Session},
                                            {"tile:", Stage::OpenDocument}}),
              toPage);
    // Words of one stage only are not found in the other; unknown words nowhere.
    EXPECT_EQ(nullptr, kitroute::findRoute("status:", Stage::Session));
    EXPECT_EQ(nullptr, kitroute::findRoute("error:", Stage::OpenDocument));
    // The colon is part of the word, so a word without it is unknown.
    EXPECT_EQ(nullptr, kitroute::findRoute("status", Stage::OpenDocument));
    EXPECT_EQ(nullptr, kitroute::findRoute("", Stage::Session));
}

// ---- A broker of a real file with a kit played by the test ----------------------------------

class KitRoutingTest : public wsdtest::BrokerOnFakeKitTest
{
protected:
    // The file's name decides the kind of document, so a derived fixture can run the same set-up
    // on another kind.
    explicit KitRoutingTest(const std::string& fileName = "routing.odp")
        : BrokerOnFakeKitTest(5, fileName)
    {
    }

    /// Each test has a data folder of its own, away from the system's temporary folder, so that
    /// nothing assumes where the kit's documents folder is and nothing stays for the next run.
    void SetUp() override
    {
        // A fatal failure in the base only leaves the base's own function. The wrapper makes this
        // one return too, before it goes on with a half-made broker.
        ASSERT_NO_FATAL_FAILURE(BrokerOnFakeKitTest::SetUp());
        _appData.emplace(_data.path());
    }
    void TearDown() override
    {
        // The reverse of SetUp: the base is taken down while the data folder is still in force,
        // and the setting goes last.
        BrokerOnFakeKitTest::TearDown();
        _appData.reset();
    }

    // Opens a view and puts it straight into the live state, without a load by the kit. If opening
    // fails the failure is recorded and the view comes back without a session, which is why tests
    // check the session before using it.
    View liveView(const std::string& id)
    {
        View view = openView(*_run.broker, id);
        EXPECT_EQ("", view.error);
        if (view.session)
            onBroker([&] { view.session->setState(SessionState::LIVE); });
        return view;
    }

    /// The kit's message `text` routed by the broker to its view; the view's result.
    bool fromKit(const std::string& text)
    {
        // Filled in on the broker's thread and read here afterwards, which relies on onBroker
        // returning after the function has run.
        bool result = false;
        onBroker(
            [&]
            {
                const auto message = std::make_shared<Message>(text, Message::Dir::Out);
                result = _run.broker->getKitMessages().forwardToClient(message);
            });
        return result;
    }

    /// What the kit got of view `id` from the `count`-th frame on.
    std::vector<std::string> kitFrames(std::size_t count, const std::string& id)
    {
        // The prefix is child-, the id and a space, 7 characters plus the id: for view 2 the first
        // 8 are cut off. The space in the comparison keeps view 1 from matching the frames of view
        // 10.
        std::vector<std::string> frames;
        const std::vector<std::string> all = _run.kit->received();
        for (std::size_t i = count; i < all.size(); ++i)
            if (all[i].starts_with("child-" + id + ' '))
                frames.push_back(all[i].substr(7 + id.size()));
        return frames;
    }

    // Declared before _appData so that the folder outlives the setting that points to it.
    const testsupport::TempFolder _data{"kit-routing", std::filesystem::current_path().string()};
    std::optional<wsdtest::AppDataDirForTest> _appData;

    /// A file in the kit's documents folder, and its "file://" URL.
    std::string docsFile(const std::string& name)
    {
        // The name is appended directly, so the folder has to come with its trailing slash.
        const std::string docs = DesktopPaths::getJailDocsDir(_run.broker->getJailId());
        EXPECT_FALSE(docs.empty());
        std::ofstream(docs + name) << "media";
        return "file://" + docs + name;
    }
};

// Sends one message after another through the broker to a single live view and compares the result
// and what the page got. The state left by the whole series is checked at the end.
TEST_F(KitRoutingTest, KitMessagesReachThePageAsTheSessionDecides)
{
    const View view = liveView("1");
    ASSERT_TRUE(view.session);
    // The file has to exist, since media is registered only when it is a file in the document's
    // folder.
    const std::string video = docsFile("v.webm");
    const std::string media = "{\"id\":\"m1\",\"url\":\"" + video + "\"}";

    struct Row
    {
        const char* name;
        std::string message;
        bool result;
        /// What the page gets; "=" for the message itself.
        std::vector<std::string> page;
        // Compared with the broker's state only where a row sets it.
        std::optional<bool> modified = std::nullopt;
    };
    const std::vector<std::string> same{"="};
    // The order matters, as the rows share one view. The second form field is dropped because it
    // equals the one just before it. part=abc is refused at first but passes once the status row
    // has made this a text document. A result of true does not mean that the page gets something:
    // curpart, clipboardcontent and an unparsable status are handled without a word to it.
    const Row rows[] = {
        {"Empty", "client-1 ", false, {}},
        {"PasswordToView", "client-1 error: cmd=load kind=passwordrequired:to-view", false, same},
        {"WrongPassword", "client-1 error: cmd=load kind=wrongpassword", false, same},
        {"OtherLoadError", "client-1 error: cmd=load kind=faulty", true, same},
        {"ErrorWithoutKind", "client-1 error: cmd=save", true, same},
        {"ToolErrorInAView", "client-1 error: cmd=extractlinktargets kind=failed", true, same},
        {"DownloadForExport", "client-1 downloadas: downloadid=d port=1 id=export", true, same},
        {"DownloadOther", "client-1 downloadas: downloadid=d port=1 id=mine", false, {}},
        {"SaveResult",
         "client-1 kemocommandresult: {\"commandName\":\".kemo:Save\",\"success\":true}",
         true,
         {"kemocommandresult: {\"commandName\":\".kemo:Save\",\"isAutosave\":false,"
          "\"success\":true}"}},
        {"OtherResult", "client-1 kemocommandresult: {\"commandName\":\".kemo:Bold\"}", true, same},
        {"ResultNoJson", "client-1 kemocommandresult: done", true, same},
        {"CurPart", "client-1 curpart: part=3", true, {}},
        {"CurPartWithoutPart", "client-1 curpart: 3", false, {}},
        {"SetPartNumber", "client-1 setpart: part=2", true, same},
        {"SetPartGuid", "client-1 setpart: part=" + Guid, true, same},
        {"SetPartLetters", "client-1 setpart: part=abc", false, {}},
        {"SaveAsThreeTokens", "client-1 saveas: url=a filename=b", true, same},
        {"Modified", "client-1 statechanged: .kemo:ModifiedStatus=true", true, same, true},
        {"Unmodified", "client-1 statechanged: .kemo:ModifiedStatus=false", true, same, false},
        {"SecurityLabelOnce",
         "client-1 statechanged: {\"commandName\":\".kemo:SecurityLabel\",\"state\":{\"action\":"
         "\"removed\"}}",
         true,
         {"statechanged: {\"commandName\":\".kemo:SecurityLabel\",\"state\":{\"action\":"
          "\"removed\"}}"}},
        {"CopyWithoutHtml", "client-1 textselectioncontent: hello", true, same},
        {"SlideSections", "client-1 slidesections: {}", true, same},
        {"ClipboardContent", "client-1 clipboardcontent: x", true, {}},
        {"FormField", "client-1 formfieldbutton: {\"a\":1}", true, same},
        {"SameFormFieldDropped", "client-1 formfieldbutton: {\"a\":1}", true, {}},
        {"CanonicalId", "client-1 canonicalidchange: viewid=0 canonicalid=1005", true, same},
        {"SelectionWithoutMedia", "client-1 graphicselection: 1, 2, 3, 4", true, same},
        {"MediaWithoutId", "client-1 graphicselection: {\"url\":\"" + video + "\"}", true, same},
        {"Media", "client-1 graphicselection: " + media, true, {}},
        {"Status", "client-1 status: {\"type\":\"text\",\"viewid\":0,\"selectedpart\":1}", true,
         same},
        {"StatusNoJson", "client-1 status: broken", true, {}},
        {"SetPartInText", "client-1 setpart: part=abc", true, same},
        {"LoadedWhenLive", "client-1 loaded: isfirst=true", true, same},
        {"SelectionStart", "client-1 textselectionstart: 10, 20, 30, 40", true, same},
        {"CellAddress", "client-1 celladdress:  B2 ", true, same},
        {"LateToolReply", "client-1 extractedlinktargets: {\"a\":[]}", true, {}},
    };

    Log::CaptureForTest log(Log::Level::Information);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The messages sent so far are counted first, so what the row adds can be told apart from
        // the rest.
        const std::size_t seen = view.sent().size();
        EXPECT_EQ(row.result, fromKit(row.message));
        const std::vector<std::string> all = view.sent();
        const std::vector<std::string> got(all.begin() + static_cast<std::ptrdiff_t>(seen),
                                           all.end());
        if (row.page == same)
        {
            // The page gets the message without its client-1 prefix, which is 9 characters with
            // the space.
            EXPECT_EQ(std::vector<std::string>{row.message.substr(9)}, got);
        }
        else if (std::string(row.name) != "Media")
        {
            EXPECT_EQ(row.page, got);
        }
        else
        {
            ASSERT_EQ(1u, got.size());
            const Poco::JSON::Object::Ptr object =
                JsonUtil::parseObject(got[0].substr(got[0].find('{')));
            ASSERT_TRUE(object);
            EXPECT_EQ("video/webm", object->getValue<std::string>("mimeType"));
            EXPECT_TRUE(object->getValue<std::string>("url").starts_with("zira://"));
            EXPECT_NE(std::string::npos, object->getValue<std::string>("srt").find("mediavtt"));
            EXPECT_NE("", _run.broker->getMedia().getEmbeddedMediaPath("m1", "url"));
        }
        if (row.modified)
        {
            EXPECT_EQ(*row.modified, _run.broker->isModified());
        }
    }

    onBroker(
        [&]
        {
            // The part comes from the selectedpart of the status row, not from curpart 3 or
            // setpart 2 before it, and the later setpart in the text document does not change it.
            EXPECT_EQ("1", view.session->viewState().part);
            EXPECT_EQ(1005, view.session->getCanonicalViewId());
            EXPECT_TRUE(view.session->isTextDocument());
            // Stored as corners, 10+30=40 and 20+40=60, while the page got the kit's own text.
            EXPECT_EQ((Rectangle{10, 20, 40, 60}), view.session->viewState().selectionStart);
            // The spaces around the address are trimmed for the session but were passed on to the
            // page.
            EXPECT_EQ("B2", view.session->viewState().cellAddress);
        });
    EXPECT_TRUE(log.contains("Document load failed: faulty"));
    EXPECT_TRUE(log.contains("extractlinktargets error failure: failed"));
    EXPECT_TRUE(log.contains("Error in extractedlinktargets: not in isConvertTo mode"));
    // A second loaded: on a live view is logged and still passed on, as its row expects.
    EXPECT_TRUE(log.contains("Document loaded while we are not loading."));
    // The late tool reply closed nothing.
    EXPECT_FALSE(_run.broker->isStopped());
    EXPECT_EQ("", _run.broker->getCloseReason());

    // The end of the disconnection handshake removes the view; nothing reaches its page.
    const std::size_t seen = view.sent().size();
    EXPECT_TRUE(fromKit("client-1 disconnected:"));
    EXPECT_EQ(seen, view.sent().size());
    // The removal is not finished when the message returns, so the test waits for the count to
    // reach zero.
    EXPECT_TRUE(
        testsupport::waitFor([&] { return _run.broker->getSessions().getSessionCount() == 0; }));
}

// The same fixture on a text sheet. The extension is in capitals, and the warnings to the other
// view below show that it is still recognised.
class CsvRoutingTest : public KitRoutingTest
{
protected:
    CsvRoutingTest() : KitRoutingTest("sheet.CSV") {}
};

TEST_F(CsvRoutingTest, SaveAsAndExportAreStoredAndTheOtherViewsOfATextSheetAreWarned)
{
    const View saver = liveView("1");
    const View other = liveView("2");
    std::string user;
    onBroker([&] { user = saver.session->getUserName(); });
    const std::string folder = std::filesystem::path(_file.path()).parent_path().string();
    // These two files play what the kit has written. The third name used below, lost.ods, is not
    // created.
    std::ofstream(folder + "/copy.ods") << "copy";
    std::ofstream(folder + "/out.pdf") << "pdf";
    const auto fresh = [](const View& view, std::size_t from)
    {
        const std::vector<std::string> all = view.sent();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };
    // Takes out messages that may come along with the one under test, so the rest can be compared
    // as a whole.
    const auto without = [](std::vector<std::string> messages, const std::string& word)
    {
        std::erase_if(messages, [&](const std::string& m) { return m.starts_with(word); });
        return messages;
    };

    std::size_t mine = saver.sent().size();
    std::size_t theirs = other.sent().size();
    // The kit gives no name here, so the name is taken from the end of the URL.
    EXPECT_TRUE(fromKit("client-1 saveas: url=file://" + folder + "/copy.ods filename="));
    const std::string saved =
        "saveas: url=file://" + folder + "/copy.ods filename=copy.ods xfilename=copy.ods";
    EXPECT_EQ(std::vector<std::string>{saved}, without(fresh(saver, mine), "lastmodtime:"));
    // The other view gets the same line with warn: in front and the name of the user who saved
    // behind it.
    EXPECT_EQ(std::vector<std::string>{"warn: " + saved + " username=" + user},
              without(fresh(other, theirs), "lastmodtime:"));

    // An export is named by the name the kit gives it.
    mine = saver.sent().size();
    theirs = other.sent().size();
    // The given name is decoded from %2Fx%20y.pdf to /x y.pdf and sent twice: filename is encoded
    // again, with the slash left as it is, and xfilename is last and carries the plain text, space
    // included.
    EXPECT_TRUE(
        fromKit("client-1 exportas: url=file://" + folder + "/out.pdf filename=%2Fx%20y.pdf"));
    const std::string exported =
        "exportas: url=file://" + folder + "/out.pdf filename=/x%20y.pdf xfilename=/x y.pdf";
    EXPECT_EQ(std::vector<std::string>{exported}, without(fresh(saver, mine), "lastmodtime:"));
    EXPECT_EQ(std::vector<std::string>{"warn: " + exported + " username=" + user},
              without(fresh(other, theirs), "lastmodtime:"));

    // A file the kit did not write is reported to its view; the others hear of no copy.
    mine = saver.sent().size();
    theirs = other.sent().size();
    EXPECT_TRUE(fromKit("client-1 saveas: url=file://" + folder + "/lost.ods filename="));
    const std::vector<std::string> failed = without(fresh(saver, mine), "commandresult:");
    EXPECT_EQ(std::vector<std::string>{"error: cmd=storage kind=savefailed "
                                       "errordetail=Internal%20error"},
              failed);
    EXPECT_TRUE(without(fresh(other, theirs), "commandresult:").empty());
}

// Media in a presentation or an SVG becomes a URL of the server only if its file really lies in
// the document's folder. The test tries a file inside, a path climbing out, a link leading out and
// a web address.
TEST_F(KitRoutingTest, PresentationInfoAndSvgMediaMustBeFilesOfTheDocument)
{
    const View view = liveView("1");
    ASSERT_TRUE(view.session);
    const std::string inside = docsFile("img1.png");
    const std::string docs = DesktopPaths::getJailDocsDir(_run.broker->getJailId());
    // The name is inside the folder but the link's target is not, so comparing paths as text would
    // let it through. The link has to be resolved first.
    std::filesystem::create_symlink("/etc/passwd", docs + "out.png");

    // v1 is the file inside, v2 climbs out with two parent steps, v3 is the link. The gif uses the
    // same file as v1 under an id and a checksum of its own, and the sound is an address on the
    // web.
    const std::string info =
        "presentationinfo: {\"slides\":[{\"videos\":[{\"id\":\"v1\",\"url\":\"" + inside +
        "\"},{\"id\":\"v2\",\"url\":\"file://" + docs +
        "../../x.mp4\"},{\"id\":\"v3\",\"url\":"
        "\"file://" +
        docs + "out.png\"}],\"gifs\":[{\"id\":\"g1\",\"url\":\"" + inside +
        "\",\"checksum\":\"abc\"}],\"interactions\":[{\"clickAction\":{\"action\":\"sound\","
        "\"id\":\"s1\",\"sound\":\"https://web.example/a.wav\"}}]}]}";
    const std::size_t seen = view.sent().size();
    EXPECT_TRUE(fromKit("client-1 " + info));
    const std::vector<std::string> sent = view.sent();
    ASSERT_EQ(seen + 1, sent.size());
    // Skips the word, its colon and the space: 16 + 2 = 18 characters.
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(sent.back().substr(18));
    ASSERT_TRUE(object);
    const Poco::JSON::Object::Ptr slide = object->getArray("slides")->getObject(0);
    const Poco::JSON::Array::Ptr videos = slide->getArray("videos");
    EXPECT_TRUE(videos->getObject(0)->getValue<std::string>("url").starts_with("zira://"));
    // The file is a png, which is not among the known media types, so the default is used.
    EXPECT_EQ("video/mp4", videos->getObject(0)->getValue<std::string>("mimeType"));
    // Out of the folder, or a link out of it: refused.
    EXPECT_EQ("file://" + docs + "../../x.mp4", videos->getObject(1)->getValue<std::string>("url"));
    EXPECT_EQ("file://" + docs + "out.png", videos->getObject(2)->getValue<std::string>("url"));
    // The checksum ends up in the URL, so a changed picture gets a different address.
    EXPECT_TRUE(
        slide->getArray("gifs")->getObject(0)->getValue<std::string>("url").ends_with("&Ver=abc"));
    EXPECT_EQ("https://web.example/a.wav", slide->getArray("interactions")
                                               ->getObject(0)
                                               ->getObject("clickAction")
                                               ->getValue<std::string>("sound"));
    EXPECT_NE("", _run.broker->getMedia().getEmbeddedMediaPath("g1", "url"));
    // A refused entry keeps its URL and is not registered either, so the broker has no path to
    // serve for it.
    EXPECT_EQ("", _run.broker->getMedia().getEmbeddedMediaPath("v2", "url"));
    EXPECT_EQ("", _run.broker->getMedia().getEmbeddedMediaPath("v3", "url"));

    // Without media, or with a slide entry that is no object: as the kit sent it.
    for (const std::string& text :
         {std::string("presentationinfo: {\"slides\":[{\"videos\":[{\"id\":\"\"}]}]}"),
          std::string("presentationinfo: {\"slides\":[{\"videos\":[5]}]}"),
          std::string("presentationinfo: none")})
    {
        EXPECT_TRUE(fromKit("client-1 " + text));
        EXPECT_EQ(text, view.sent().back());
    }

    // SVG sources: the one inside is registered and points at its media URL; the others stay.
    const std::string name = inside.substr(std::string("file://").size() + docs.size());
    const std::string svg =
        "<svg><image src=\"" + inside + "\"/><image src=\"file://" + docs + "out.png\"/></svg>";
    std::string rewritten;
    onBroker([&] { rewritten = view.session->processSVGContent(svg); });
    // An SVG image carries no id, so the file's name up to the dot is used: img1.png is registered
    // as img1.
    const std::string id = name.substr(0, name.find('.'));
    EXPECT_NE(std::string::npos, rewritten.find("<svg><image src=\"zira://"));
    // The ampersand is written as an entity because the URL stands in an XML attribute.
    EXPECT_NE(std::string::npos, rewritten.find("&amp;MediaKey="));
    EXPECT_NE(std::string::npos, rewritten.find("<image src=\"file://" + docs + "out.png\"/>"));
    EXPECT_NE("", _run.broker->getMedia().getEmbeddedMediaPath(id, "url"));
    // The quote of the source never closes. The text then has to come back as it is, with nothing
    // cut off.
    const std::string open = "<svg><image src=\"file://" + docs + "a.png";
    onBroker([&] { EXPECT_EQ(open, view.session->processSVGContent(open)); });

    // An export the kit registers for download is found in the same folder, and its images
    // become media of the view that asked for it.
    std::ofstream(docs + "export.svg")
        << "<svg><image src=\"" << docsFile("img2.jpeg") << "\"/></svg>";
    bool registered = false;
    onBroker(
        [&]
        {
            // This message is for the broker itself, so it has no view prefix; the view is named
            // by clientid.
            registered = _run.broker->handleInput(std::make_shared<Message>(
                "registerdownload: downloadid=d1 url=export.svg clientid=1", Message::Dir::Out));
        });
    EXPECT_TRUE(registered);
    std::string exported;
    // Reads the file from the disk again, since the rewriting happens in the file itself before it
    // can be downloaded.
    ASSERT_LE(0, FileUtil::readFile(docs + "export.svg", exported));
    EXPECT_TRUE(exported.starts_with("<svg><image src=\"zira://")) << exported;
    EXPECT_NE("", _run.broker->getMedia().getEmbeddedMediaPath("img2", "url"));
}

// Each step has one view leave something behind and a second one arrive. The first status of the
// second view brings back the remembered state, part of it to the page and part to the kit; its
// second status must not do so again.
TEST_F(KitRoutingTest, TheFirstStatusOfANewViewGivesBackTheRememberedView)
{
    struct Step
    {
        const char* name;
        std::function<void(ClientSession::ViewState&)> leave;
        std::vector<std::string> page;
        std::vector<std::string> kit;
    };
    // What is remembered adds up over the steps: EditMode sets no selection and still gets the one
    // from the step before. The clicks are at half height, (1000+1277)/2=1138 and (200+501)/2=350,
    // rounded down, and the end uses the right edge, 950. A cell takes the place of the selection.
    // The last area is given by corners, so its height is 10500-1500=9000.
    const Step steps[] = {
        {"NothingRemembered", [](ClientSession::ViewState&) {}, {}, {}},
        {"Cursor",
         [](ClientSession::ViewState& v) {
             v.cursor = {300, 1000, 300, 1277};
         },
         {},
         {"selecttext type=start x=300 y=1138", "selecttext type=end x=300 y=1138"}},
        {"Selection",
         [](ClientSession::ViewState& v)
         {
             v.cursor = {300, 1000, 300, 1277};
             v.selectionStart = {100, 200, 100, 500};
             v.selectionEnd = {900, 200, 950, 501};
         },
         {},
         {"selecttext type=start x=100 y=350", "selecttext type=end x=950 y=350"}},
        {"EditMode",
         [](ClientSession::ViewState& v) { v.editMode = true; },
         {"viewposition: editmode=1"},
         {"selecttext type=start x=100 y=350", "selecttext type=end x=950 y=350"}},
        {"Cell",
         [](ClientSession::ViewState& v)
         {
             v.cellAddress = "B2";
             v.visibleArea = {0, 1500, 20000, 10500};
         },
         {"viewposition: editmode=1 x=0 y=1500 width=20000 height=9000"},
         {"kemo .kemo:GoToCell {\"ToPoint\":{\"type\":\"string\",\"value\":\"B2\"}}"}},
    };

    int next = 1;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // A view leaves what it shows; the next one arrives.
        const std::string gone = std::to_string(next++);
        const View left = liveView(gone);
        ASSERT_TRUE(left.session);
        onBroker(
            [&]
            {
                // The state is written and remembered in one go on the broker's thread, so the
                // broker cannot see half of it.
                step.leave(left.session->viewState());
                _run.broker->getSessions().rememberViewPosition(left.session);
            });

        const std::string id = std::to_string(next++);
        const View view = liveView(id);
        ASSERT_TRUE(view.session);
        // Counted before the status is sent, so frames from the opening of the view are not taken
        // for the restored selection.
        const std::size_t frames = _run.kit->received().size();
        const std::string status = "status: {\"type\":\"spreadsheet\",\"viewid\":1}";
        const std::size_t seen = view.sent().size();
        EXPECT_TRUE(fromKit("client-" + id + ' ' + status));
        EXPECT_TRUE(fromKit("client-" + id + ' ' + status));
        // The restored position stands between the two statuses: it has to follow the first one,
        // and after the second there is nothing more.
        std::vector<std::string> page{status};
        page.insert(page.end(), step.page.begin(), step.page.end());
        page.push_back(status);
        const std::vector<std::string> all = view.sent();
        EXPECT_EQ(page, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen),
                                                 all.end()));
        EXPECT_TRUE(
            testsupport::waitFor([&] { return kitFrames(frames, id).size() >= step.kit.size(); }));
        // The wait above ends as soon as enough frames are there. The exact comparison then also
        // catches extra ones and a wrong order.
        EXPECT_EQ(step.kit, kitFrames(frames, id));
    }
}

} // namespace

// ---- The real kit on the stand-in engine ----------------------------------------------------

namespace
{

using RealKitMessagesTest = wsdtest::WsdServerFixture;

// Follows one edit from the page's message through a running kit and back. The modified flag has
// to go up after typing and down again after saving, so the order of the steps is the test.
TEST_F(RealKitMessagesTest, AnEditAndASaveReachTheBrokerThroughTheView)
{
    kittest::TempDocument file;
    const auto broker = wsdtest::makeDocumentBroker(file.url(), 9);
    ASSERT_TRUE(broker->startThread());
    ASSERT_TRUE(wsdtest::waitForKit(*broker));
    const View view = openView(*broker, "1");
    ASSERT_EQ("", view.error);
    // Messages go to the kit on the broker's own thread, like the ones from a page. A fatal
    // failure in here leaves just the lambda, not the test.
    const auto toKit = [&](const std::string& text)
    {
        ASSERT_TRUE(runOnPoll(*broker->getPoll(), [&]
                              { broker->getKitMessages().forwardToChild(view.session, text); }));
    };
    // Looks through everything the page has received so far, so it does not matter whether the
    // message came before or after the wait began.
    const auto pageGot = [&](const std::string& start)
    {
        for (const std::string& message : view.sent())
            if (message.starts_with(start))
                return true;
        return false;
    };
    // Read on the broker's thread, where the flag is changed.
    const auto modified = [&]
    {
        bool value = false;
        EXPECT_TRUE(runOnPoll(*broker->getPoll(), [&] { value = broker->isModified(); }));
        return value;
    };

    toKit("load url=" + file.url());
    // Allowed far more time than the other steps, as the kit has to open the document first.
    ASSERT_TRUE(testsupport::waitFor([&] { return pageGot("loaded:"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(
        testsupport::waitFor([&] { return view.session->getState() == SessionState::LIVE; }));
    // Loading must not count as an edit, and the next wait would prove nothing if the flag were
    // already up.
    EXPECT_FALSE(modified());

    toKit("textinput id=0 text=abc");
    EXPECT_TRUE(testsupport::waitFor(modified));

    toKit("save background= {\"DontTerminateEdit\" : { \"type\":\"boolean\", \"value\":false }}");
    // The start is matched up to isAutosave, the field the server adds to a save result, so the
    // rest of the result may differ.
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            return pageGot(
                "kemocommandresult: {\"commandName\":\".kemo:Save\",\"isAutosave\":false");
        }));
    // Waited for separately, because the save result and the change of the flag are two messages
    // from the kit.
    EXPECT_TRUE(testsupport::waitFor([&] { return !modified(); }));

    // The view has to be removed while the broker's thread still runs, since the removal happens
    // on it. After the join nothing would carry it out.
    ASSERT_TRUE(
        runOnPoll(*broker->getPoll(), [&] { broker->getSessions().removeSession(view.session); }));
    broker->joinThread();
}

} // namespace
