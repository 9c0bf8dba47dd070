// Client connections from the app handshake to a session of the document: the handshake's
// fields, the road of a tab through request vetting to its broker and the real kit, brokers
// shared per document, the refusals with their texts and close statuses, the page's messages
// queued behind the handshake, and access tokens kept out of the log.

#include "wsd/ClientRequestDispatcher.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "net/FakeSocket.h"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::waitFor;
using wsdtest::FakeClient;
using wsdtest::runOnPoll;

constexpr char FindMessage[] = "progress: { \"id\":\"find\" }";
constexpr char ConnectMessage[] = "progress: { \"id\":\"connect\" }";
constexpr char ReadyMessage[] = "progress: { \"id\":\"ready\" }";
constexpr char LoadAccepted[] = "commandresult: { \"command\": \"load\", \"success\": true, "
                                "\"result\": \"\", \"errorMsg\": \"\"}";

// ---- The app handshake's fields ---------------------------------------------------------------

struct HandshakeCase
{
    std::string message;
    std::string url;
    bool hasAppDocId;
    std::optional<std::uint32_t> appDocId;
    std::string originalUrl;
};

TEST(AppHandshakeTest, FieldsAndAppDocIdAsTheShellWritesThem)
{
    const std::vector<HandshakeCase> cases = {
        {"file:///a.odt 3 file:///a.odt", "file:///a.odt", true, 3, "file:///a.odt"},
        {"file:///a.odt 3", "file:///a.odt", true, 3, ""},
        {"file:///a.odt", "file:///a.odt", false, std::nullopt, ""},
        {"u x7 o", "u", true, std::nullopt, "o"},
        {"u  o", "u", true, std::nullopt, "o"},
        {"u ", "u", true, std::nullopt, ""},
        {"u 5 a b c", "u", true, 5, "a b c"},
        {" u 1", "", true, std::nullopt, "1"},
        {"u 12abc", "u", true, 12, ""},
        {"u +7 o", "u", true, 7, "o"},
        {"u \t9", "u", true, 9, ""},
        {"u -5", "u", true, std::nullopt, ""},
        {"u 4294967295", "u", true, 4294967295u, ""},
        // Beyond 32 bits is no id, not its low bits.
        {"u 4294967296", "u", true, std::nullopt, ""},
        {"u 99999999999999999999999", "u", true, std::nullopt, ""},
    };
    for (const HandshakeCase& c : cases)
    {
        SCOPED_TRACE("[" + c.message + "]");
        const AppHandshake handshake = AppHandshake::parse(c.message);
        EXPECT_EQ(c.url, handshake.url);
        EXPECT_EQ(c.hasAppDocId, handshake.hasAppDocId);
        EXPECT_EQ(c.appDocId, handshake.appDocId);
        EXPECT_EQ(c.originalUrl, handshake.originalUrl);
    }
}

// ---- Tabs on the running server ---------------------------------------------------------------

class ClientConnectionTest : public wsdtest::WsdServerFixture
{
protected:
    void TearDown() override
    {
        {
            MutexLock lock(DocBrokersLock);
            if (_planted)
                DocBrokers.erase(_planted->getDocKey());
        }
        _planted.reset();
        WsdServerFixture::TearDown();
        DocumentBroker::FactoryHook = nullptr;
        ZIRAWSD::setNewChildTimeoutForTest(0ms);
    }

    static std::size_t brokerCount()
    {
        MutexLock lock(DocBrokersLock);
        return DocBrokers.size();
    }

    static std::shared_ptr<DocumentBroker> brokerOf(const std::string& url)
    {
        MutexLock lock(DocBrokersLock);
        const auto it =
            DocBrokers.find(RequestDetails::getDocKey(RequestDetails::sanitizeURI(url)));
        return it != DocBrokers.end() ? it->second : nullptr;
    }

    static std::size_t sessionCount(const std::shared_ptr<DocumentBroker>& broker)
    {
        std::size_t count = 0;
        EXPECT_TRUE(runOnPoll(*broker->getPoll(),
                              [&] { count = broker->getSessions().getSessionCount(); }));
        return count;
    }

    /// Until the web-server poll has run two more rounds: a transfer queued before is done.
    static void settleWebServerPoll()
    {
        const std::shared_ptr<TerminatingPoll> poll = ZIRAWSD::getWebSrvPoll();
        ASSERT_TRUE(poll);
        ASSERT_TRUE(runOnPoll(*poll, [] {}));
        ASSERT_TRUE(runOnPoll(*poll, [] {}));
    }

    /// A broker of `url` in the table that is being closed.
    void plantClosingBroker(const std::string& url)
    {
        _planted = wsdtest::makeDocumentBroker(url, 9);
        _planted->getDocState().setCloseRequested();
        MutexLock lock(DocBrokersLock);
        DocBrokers[_planted->getDocKey()] = _planted;
    }

    std::shared_ptr<DocumentBroker> _planted;
};

/// The position of `message` among `messages`; -1 when it is missing.
long indexOf(const std::vector<std::string>& messages, const std::string& message)
{
    const auto it = std::find(messages.begin(), messages.end(), message);
    return it == messages.end() ? -1 : static_cast<long>(it - messages.begin());
}

TEST_F(ClientConnectionTest, TabOpensARealDocumentThroughItsBroker)
{
    Log::CaptureForTest log(Log::Level::Trace);
    const int connections = ZIRAWSD::NumConnections;
    kittest::TempDocument file;
    FakeClient tab;
    ASSERT_TRUE(tab.connected());
    // The handshake, "ziraclient 0.1" and the load go out back to back.
    tab.handshake(file.url(), 1);

    ASSERT_TRUE(tab.waitForMessage("commandresult:"));
    const std::vector<std::string>& messages = tab.received();
    const long find = indexOf(messages, FindMessage);
    const long connect = indexOf(messages, ConnectMessage);
    const long ready = indexOf(messages, ReadyMessage);
    const long accepted = indexOf(messages, LoadAccepted);
    EXPECT_EQ(0, find);
    EXPECT_LT(find, connect);
    EXPECT_LT(connect, ready);
    EXPECT_LT(ready, accepted);

    EXPECT_EQ(1u, brokerCount());
    const std::shared_ptr<DocumentBroker> broker = brokerOf(file.url());
    ASSERT_TRUE(broker);
    EXPECT_EQ(1u, broker->getAppDocId());
    EXPECT_EQ(1u, sessionCount(broker));
    EXPECT_EQ(connections + 1, ZIRAWSD::NumConnections);

    // The page's messages behind the handshake reached the session, in order.
    const std::string incoming = ": handling incoming [";
    ASSERT_TRUE(waitFor([&] { return log.contains(incoming + "load url="); }));
    std::vector<std::string> received;
    for (const std::string& line : log.messages())
        if (line.find("ToClient-") == 0 && line.find(incoming) != std::string::npos)
            received.push_back(line.substr(line.find(incoming) + incoming.size()));
    EXPECT_EQ((std::vector<std::string>{"ziraclient 0.1]", "load url=" + file.url() + ']'}),
              received);
}

TEST_F(ClientConnectionTest, TabsOfOneDocumentShareItsBroker)
{
    kittest::TempDocument first("first.odt");
    kittest::TempDocument second("second.odt");
    FakeClient one;
    FakeClient two;
    FakeClient other;
    one.handshake(first.url(), 1);
    two.handshake(first.url(), 2);
    other.handshake(second.url(), 3);
    for (FakeClient* tab : {&one, &two, &other})
        ASSERT_TRUE(tab->waitForMessage("commandresult:"));

    EXPECT_EQ(2u, brokerCount());
    const std::shared_ptr<DocumentBroker> shared = brokerOf(first.url());
    const std::shared_ptr<DocumentBroker> own = brokerOf(second.url());
    ASSERT_TRUE(shared && own);
    EXPECT_NE(shared, own);
    EXPECT_EQ(2u, sessionCount(shared));
    EXPECT_EQ(1u, sessionCount(own));
}

struct Refusal
{
    const char* what;
    std::string handshake;
    std::string error;
    int status;
    std::function<void()> setUp;
};

TEST_F(ClientConnectionTest, RefusedTabsHearWhyAndAreClosed)
{
    kittest::TempDocument missing;
    const std::string missingUrl = "file://" + missing.path() + ".gone";
    const std::string closingUrl = "file:///tmp/client-closing.odt";
    const std::string internal = "error: cmd=internal kind=load";
    const std::vector<Refusal> refusals = {
        {"a URI without a path", "?a 1", internal, 1001, {}},
        {"a URL that does not parse", "file:///tmp/%zz.odt 1", internal, 1001, {}},
        {"a storage that does not exist", "https://example.com/doc.odt 1", internal, 1001, {}},
        {"a host that is not this machine", "file://otherhost/tmp/doc.odt 1", internal, 1001, {}},
        {"a file that is missing",
         missingUrl + " 1",
         "error: cmd=storage kind=loadfailed",
         1008,
         {}},
        {"a broker that is unloading", closingUrl + " 1", "error: cmd=load kind=docunloading", 1011,
         [&] { plantClosingBroker(closingUrl); }},
    };

    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.what);
        if (refusal.setUp)
            refusal.setUp();
        Log::CaptureForTest log(Log::Level::Trace);
        FakeClient tab;
        tab.send(refusal.handshake);
        ASSERT_TRUE(tab.waitForClose());
        ASSERT_FALSE(tab.received().empty());
        EXPECT_EQ(refusal.error, tab.received().back());
        EXPECT_EQ(-1, indexOf(tab.received(), LoadAccepted));
        EXPECT_TRUE(waitFor(
            [&]
            {
                return log.contains("Shutdown websocket, code: " + std::to_string(refusal.status) +
                                    ", message: " + refusal.error);
            }));
    }
}

TEST_F(ClientConnectionTest, BrokerWithoutAKitTellsItsTabsItIsUnloading)
{
    // This broker waits for a kit that never comes, until its clock says 25 s have passed.
    auto late = std::make_shared<std::atomic<bool>>(false);
    DocumentBroker::FactoryHook = [late](DocumentBroker::ChildType type, const std::string& uri,
                                         const Poco::URI& uriPublic, const std::string& docKey,
                                         const std::string& /*configId*/, unsigned appDocId)
    {
        auto broker =
            std::make_shared<DocumentBroker>(type, uri, uriPublic, docKey, "no-such-kit", appDocId);
        broker->setClockForTest([late] { return Clock::now() + (late->load() ? 1h : 0s); });
        return broker;
    };
    ZIRAWSD::setNewChildTimeoutForTest(200ms);
    // The clock jumps only once the wait has taken its start time: a jump before would move
    // the start too, and the wait would last its whole 25 s.
    std::atomic<bool> waitStarted{false};
    SyncPoint::Scope started(DocumentBroker::kitWaitStartedSyncPointForTest(),
                             [&waitStarted] { waitStarted = true; });

    Log::CaptureForTest log(Log::Level::Trace);
    kittest::TempDocument file;
    FakeClient tab;
    tab.handshake(file.url(), 4);
    ASSERT_TRUE(tab.waitForMessage(ConnectMessage));
    // The tab waits on the broker's poll before the broker gives up.
    ASSERT_NO_FATAL_FAILURE(settleWebServerPoll());
    ASSERT_TRUE(waitFor([&waitStarted] { return waitStarted.load(); }));
    *late = true;

    ASSERT_TRUE(tab.waitForClose());
    EXPECT_EQ("error: cmd=load kind=docunloading", tab.received().back());
    EXPECT_EQ(-1, indexOf(tab.received(), ReadyMessage));
    EXPECT_TRUE(log.contains("Failed to get new child."));
    EXPECT_TRUE(log.contains("Shutdown websocket, code: 1001, message: "
                             "error: cmd=load kind=docunloading"));
}

TEST_F(ClientConnectionTest, MessagesQueuedBehindTheHandshakeWaitForTheSession)
{
    Log::CaptureForTest log(Log::Level::Trace);
    kittest::TempDocument file;
    int fds[2] = {-1, -1};
    ASSERT_EQ(0, fakeSocketPipe2(fds));
    FakeClient tab(fds[0]);

    // The handshake and the page's first message are both in the input when the dispatcher
    // first looks.
    const auto socket = std::static_pointer_cast<StreamSocket>(
        PlainSocketFactory().create(fds[1], Socket::Type::Unix));
    ASSERT_TRUE(socket);
    socket->getInBuffer().append(nettest::record(file.url() + " 7 " + file.url()));
    socket->getInBuffer().append(nettest::record("ziraclient 0.1"));
    ASSERT_TRUE(ZIRAWSD::getWebSrvPoll()->insertNewSocket(socket));
    ASSERT_NO_FATAL_FAILURE(settleWebServerPoll());

    ASSERT_TRUE(tab.waitForMessage("commandresult:"));
    ASSERT_TRUE(waitFor([&] { return log.contains(": handling incoming [ziraclient 0.1]"); }));
    EXPECT_EQ(1u, log.count(": handling incoming [ziraclient 0.1]"));
    EXPECT_EQ(1u, log.count("App handshake for appDocId"));
    EXPECT_EQ(1u, brokerCount());
    const std::shared_ptr<DocumentBroker> broker = brokerOf(file.url());
    ASSERT_TRUE(broker);
    EXPECT_EQ(7u, broker->getAppDocId());
}

TEST_F(ClientConnectionTest, AccessTokensStayOutOfTheLog)
{
    const std::string token = "T0kenThatMustNotBeLogged";
    Log::CaptureForTest log(Log::Level::Trace);
    kittest::TempDocument file;
    const std::vector<std::string> urls = {
        // The document in the address, the token beside it: the document opens.
        "/zira/" + Uri::encode(file.url()) + "/ws?access_token=" + token,
        // A token for a document that no storage here serves: it is in the vetting key.
        "/zira/ws?WOPISrc=" + Uri::encode("https://example.com/doc.odt") + "&access_token=" + token,
        // A token on a local file's address, where it becomes part of the file's name.
        file.url() + "?access_token=" + token,
    };
    // The tabs stay, and so does the broker of the document that opened.
    std::list<FakeClient> tabs;
    for (const std::string& url : urls)
    {
        FakeClient& tab = tabs.emplace_back();
        tab.send(url + " 2 " + url);
        ASSERT_TRUE(waitFor(
            [&]
            {
                const std::vector<std::string>& messages = tab.received();
                return !messages.empty() && (messages.back().rfind("commandresult:", 0) == 0 ||
                                             messages.back().rfind("error:", 0) == 0);
            },
            30s))
            << url;
    }
    EXPECT_TRUE(brokerOf(file.url()));

    for (const std::string& line : log.lines())
        EXPECT_EQ(std::string::npos, line.find(token)) << line;
}

} // namespace
