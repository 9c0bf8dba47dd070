// The server application: start-up, its polls and listeners, the ordered stop, the broker
// table's cleanup and its lookup.

#include "wsd/ZIRAWSD.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "common/SigUtil.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/RequestVettingStation.hpp"
#include "wsd/Storage.hpp"

#include "test/EnvironmentArray.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using wsdtest::makeBroker;

/// The position of the first message that contains `needle`, or the end.
std::size_t positionOf(const std::vector<std::string>& messages, const std::string& needle)
{
    // A miss gives messages.size(), so a caller tells it from a hit by comparing with the size; a
    // text first found in the third message gives 2.
    return static_cast<std::size_t>(
        std::find_if(messages.begin(), messages.end(),
                     [&](const std::string& message)
                     { return message.find(needle) != std::string::npos; }) -
        messages.begin());
}

/// A server whose log is captured, and the environment's array noted, from before its start.
class ServerLifeTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        // Created before the base SetUp starts the server, so the lines about listening are
        // already captured when the first round looks for them.
        _log = std::make_unique<Log::CaptureForTest>(Log::Level::Information);
        _environment = testsupport::environmentArray();
        WsdServerFixture::SetUp();
    }

    std::unique_ptr<Log::CaptureForTest> _log;
    testsupport::EnvironmentArray _environment;
};

// Round 0 ends by starting a server again in the same process, so static state left by the first
// stop would show in round 1. Round 1 ends with the server stopped.
TEST_F(ServerLifeTest, StartsPollsAndListenersThenStopsInOrderTwice)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // These copies keep both poll objects alive across stopServer. The null checks after the
        // stop are therefore about the server's own pointers being reset, not about the objects
        // being gone.
        const std::shared_ptr<TerminatingPoll> webSrvPoll = ZIRAWSD::getWebSrvPoll();
        const std::shared_ptr<PrisonPoll> prisonerPoll = ZIRAWSD::PrisonerSocketPoll.load();
        // Fatal, because the lines below dereference all three.
        ASSERT_TRUE(webSrvPoll && prisonerPoll && ZIRAWSD::ListenServer);
        const std::shared_ptr<SocketPoll>& acceptPoll = ZIRAWSD::ListenServer->getAcceptPoll();
        EXPECT_EQ("websrv_poll", webSrvPoll->name());
        EXPECT_EQ("prisoner_poll", prisonerPoll->name());
        EXPECT_EQ("accept_poll", acceptPoll->name());
        // The descriptor is published just before the accept and web-server threads start.
        EXPECT_TRUE(testsupport::waitFor([&] { return webSrvPoll->isAlive(); }));
        EXPECT_TRUE(testsupport::waitFor([&] { return acceptPoll->isAlive(); }));
        // No wait here, unlike the two above: this poll has to be running by the time start-up
        // returns.
        EXPECT_TRUE(prisonerPoll->isAlive());

        const int clientFd = ZIRAWSD::ClientListenFd;
        const int prisonerFd = ZIRAWSD::PrisonerListenFd;
        EXPECT_NE(clientFd, prisonerFd);
        EXPECT_TRUE(
            _log->contains("Listening to client connections on #" + std::to_string(clientFd)));
        EXPECT_TRUE(
            _log->contains("Listening to prisoner connections on #" + std::to_string(prisonerFd)));

        // The child root: the program folder, "jails", the process id and 8 hex digits.
        const std::string programDir = Poco::Path(Util::getExecutablePath()).parent().toString();
        // The folder's text already ends with a slash, so "jails/" follows without a separator.
        const std::string prefix =
            programDir + "jails/" + std::to_string(Util::getProcessId()) + '-';
        const std::string& childRoot = ZIRAWSD::ChildRoot;
        // Nine is the 8 digits and the closing slash: after a prefix of 30 characters the whole is
        // 39 long, with digits at 30 to 37 and the slash at 38. Fatal, because substr below throws
        // when it starts beyond the end.
        ASSERT_EQ(prefix.size() + 9, childRoot.size()) << childRoot;
        EXPECT_EQ(prefix, childRoot.substr(0, prefix.size()));
        // npos means that none of the eight characters falls outside the set; lower-case hex
        // digits would fail.
        EXPECT_EQ(std::string::npos,
                  childRoot.substr(prefix.size(), 8).find_first_not_of("0123456789ABCDEF"))
            << childRoot;
        EXPECT_EQ('/', childRoot.back());
        EXPECT_EQ(100, ZIRAWSD::MaxDocuments);
        EXPECT_EQ(100, ZIRAWSD::MaxConnections);
        // The engine's variables only overwrite names reserved before any thread started, so
        // the array other threads read stays where it was; arabic numerals leave their
        // variable as reserved, empty, which reads as unset.
        EXPECT_EQ(_environment, testsupport::environmentArray());
        EXPECT_STREQ("1", std::getenv("DISABLE_REDLINE"));
        // An absent variable makes getenv return null, which does not equal "" here, so this also
        // proves that the name was reserved.
        EXPECT_STREQ("", std::getenv("ZIRA_CTL_NUMERALS"));
        EXPECT_STREQ("true", std::getenv("KVB_CONFIG_STATICIZE"));
        EXPECT_STREQ("", std::getenv("KIT_HELP_URL"));
        // Local-file storage is on before any client can connect.
        EXPECT_EQ(StorageBase::StorageType::FileSystem,
                  StorageBase::validate(Poco::URI("file:///docs/a.odt"), false));

        // Drops the start-up messages, so the order below is read from this round's stop alone.
        _log->clear();
        stopServer();

        // Back in the start-up state, so that another server can start.
        EXPECT_EQ(-1, ZIRAWSD::ClientListenFd);
        EXPECT_EQ(-1, ZIRAWSD::PrisonerListenFd);
        EXPECT_FALSE(ZIRAWSD::getWebSrvPoll());
        EXPECT_FALSE(ZIRAWSD::PrisonerSocketPoll.load());
        EXPECT_FALSE(ZIRAWSD::ListenServer);

        // No new connection once the accept poll has stopped; no kit traffic after the brokers.
        const std::vector<std::string> messages = _log->messages();
        const std::vector<std::string> order = {
            "Stopping server socket listening. ShutdownRequestFlag: true, TerminationFlag: false",
            "Finished polling thread [accept_poll]",
            "Finished polling thread [websrv_poll]",
            "Exiting. Cleaning up lingering documents.",
            "Finished polling thread [prisoner_poll]",
            "Requesting child processes to terminate.",
            "Process [zirawsd] finished with exit status: 0"};
        for (std::size_t i = 0; i < order.size(); ++i)
        {
            // The first match counts. Positions 4, 9, 15 pass; 4, 15, 9 fail at the third entry,
            // which the failure message names. An entry that is missing gets the size as its
            // position, so it fails the first check, and its successor fails the comparison.
            const std::size_t at = positionOf(messages, order[i]);
            EXPECT_LT(at, messages.size()) << order[i];
            if (i > 0)
            {
                EXPECT_LT(positionOf(messages, order[i - 1]), at) << order[i];
            }
        }
        // With no document open, the stop has nothing to wait for.
        EXPECT_FALSE(_log->contains("Waiting for "));

        if (round == 0)
        {
            // A fatal failure inside startServer returns only from that function; without this
            // wrapper the second round would go on with no server.
            ASSERT_NO_FATAL_FAILURE(startServer());
        }
    }
}

class ServerConfigTest : public wsdtest::WsdServerFixture
{
};

// The cases cover an absolute path, which the relative mark leaves alone, a relative one with and
// without the mark, and an empty value with and without a default.
TEST_F(ServerConfigTest, PathSettingsResolveAgainstTheProgramFolder)
{
    Poco::Util::AbstractConfiguration& config = server().config();
    config.setString("t.absolute", "/opt/data");
    config.setString("t.absolute[@relative]", "true");
    config.setString("t.relative", "jails");
    config.setString("t.relative[@relative]", "true");
    config.setString("t.plain", "jails");
    config.setString("t.fromdefault", "");
    // The default stands in for the empty value first and is then resolved like a written one,
    // giving the program folder followed by "spare".
    config.setString("t.fromdefault[@default]", "spare");
    config.setString("t.fromdefault[@relative]", "true");
    config.setString("t.empty", "");

    const std::string programDir = Poco::Path(Util::getExecutablePath()).parent().toString();
    const struct
    {
        const char* key;
        std::string expected;
    } cases[] = {{"t.absolute", "/opt/data"},
                 {"t.relative", programDir + "jails"},
                 {"t.plain", "jails"},
                 {"t.fromdefault", programDir + "spare"},
                 {"t.empty", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, server().getPathFromConfig(c.key)) << c.key;

    // A key that is absent throws, whereas t.empty above, present but empty, gives an empty path.
    EXPECT_THROW(server().getPathFromConfig("t.absent"), Poco::NotFoundException);
}

class BrokerTableTest : public wsdtest::WsdServerFixture
{
};

TEST_F(BrokerTableTest, CleanupRemovesBrokersThatAreNoLongerAlive)
{
    enum class Kind
    {
        Stopped,
        Fresh,
        Loaded,
        Running
    };
    struct Case
    {
        const char* name;
        Kind kind;
        // Added to the broker's creation time and handed to the cleanup as the current time, so no
        // case has to wait.
        std::chrono::seconds age;
        bool removed;
        // The reason expected after the cleanup. "neverloaded" is set by the cleanup itself,
        // "closed" by the test beforehand.
        const char* closeReason;
    };
    // The ages 99 and 101 lie on either side of the limit for a document that never loads. The
    // last two cases are past it and stay, one for being loaded, the other for its running thread.
    const Case cases[] = {
        {"StoppedIsRemoved", Kind::Stopped, 0s, true, "closed"},
        {"NeverLoadedFor99sStays", Kind::Fresh, 99s, false, ""},
        {"NeverLoadedFor101sIsStoppedAndRemoved", Kind::Fresh, 101s, true, "neverloaded"},
        {"LoadedFor101sStays", Kind::Loaded, 101s, false, ""},
        {"RunningFor101sStays", Kind::Running, 101s, false, ""},
    };

    Log::CaptureForTest log(Log::Level::Information);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::shared_ptr<DocumentBroker> broker = makeBroker("doc");
        if (c.kind == Kind::Stopped)
            broker->stop("closed");
        else if (c.kind == Kind::Loaded)
            broker->getDocState().setLoaded();
        else if (c.kind == Kind::Running)
        {
            // Not marked as loaded, so the thread is the only thing that keeps this broker in the
            // table.
            ASSERT_TRUE(broker->startThread());
        }

        log.clear();
        {
            // Held throughout, so that the prisoner poll's cleanup stays out of the way.
            MutexLock lock(DocBrokersLock);
            DocBrokers.emplace("doc", broker);
            ZIRAWSD::cleanupDocBrokers(broker->getCreateTime() + c.age);
            EXPECT_EQ(c.removed ? 0u : 1u, DocBrokers.size());
            // Also removes a broker that was kept. All cases use the key "doc", and emplace would
            // leave an old entry in place and ignore the next case's broker.
            DocBrokers.clear();
        }
        EXPECT_EQ(c.closeReason, broker->getCloseReason());
        // The table's reference, the cleanup's own and this test's.
        EXPECT_EQ(c.removed ? 1u : 0u,
                  log.count("Removing DocumentBroker for docKey [doc], 3 references"));
        // Reached by every case, including those whose thread was never started.
        broker->joinThread();
    }
}

TEST_F(BrokerTableTest, CleanupLogsEachRemovalThenTheTableLeft)
{
    Log::CaptureForTest log(Log::Level::Trace);
    MutexLock lock(DocBrokersLock);
    // The table holds the only reference to each broker, so the removal lines below say 2, the
    // table's and the cleanup's, where the test above counts 3.
    for (const char* key : {"a", "b", "c"})
        DocBrokers.emplace(key, makeBroker(key));
    DocBrokers["a"]->stop("closed");
    DocBrokers["b"]->stop("closed");

    // "c" is neither stopped nor old enough to be given up, so it alone is left.
    ZIRAWSD::cleanupDocBrokers();

    std::vector<std::string> lines;
    for (const std::string& message : log.messages())
        if (message.rfind("Removing DocumentBroker", 0) == 0 || message.rfind("Have ", 0) == 0)
            lines.push_back(message);
    // Compared as a whole, so a line too many, one missing or a changed order fails. The listing
    // of the table is one message with a line break inside.
    const std::vector<std::string> expected = {
        "Removing DocumentBroker for docKey [a], 2 references",
        "Removing DocumentBroker for docKey [b], 2 references",
        "Have 1 DocBrokers after cleanup\nDocumentBroker #1 [c]"};
    EXPECT_EQ(expected, lines);

    // A cleanup that removes nothing says nothing.
    log.clear();
    ZIRAWSD::cleanupDocBrokers();
    EXPECT_EQ(0u, log.count("Have "));
    EXPECT_EQ(0u, log.count("Removing DocumentBroker"));
    DocBrokers.clear();
}

// Runs without the server fixture, so the table is filled and emptied by this test alone.
TEST(BrokerLookupTest, NewDocumentsAreRefusedOnceShutdownIsRequestedAndWarnedOfBeyondTheLimit)
{
    const auto lookup = [](const std::string& key)
    {
        const std::string uri = "file:///tmp/" + key + ".odt";
        return findOrCreateDocBroker(DocumentBroker::ChildType::Interactive, uri, key, "", "1",
                                     Poco::URI(uri), 1);
    };
    // The limit is static and shared with the other tests, one of which expects 100, so it is put
    // back below.
    const int maxDocuments = ZIRAWSD::MaxDocuments;
    ZIRAWSD::MaxDocuments = 1;
    Log::CaptureForTest log(Log::Level::Warning);

    // The first broker brings the table to 1, which equals the limit and gives no warning; the
    // second makes it 2 and does.
    const auto [first, firstError] = lookup("a");
    ASSERT_TRUE(first);
    EXPECT_EQ("", firstError);
    EXPECT_FALSE(log.contains("Maximum number of open documents"));
    // One more is still opened, with the warning.
    const auto [second, secondError] = lookup("b");
    EXPECT_TRUE(second);
    EXPECT_TRUE(log.contains("Maximum number of open documents of 1 reached while loading new "
                             "session [1] for docKey [b]"));
    EXPECT_EQ(first, lookup("a").first) << "a known document has its broker";

    SigUtil::requestShutdown();
    const auto [refused, why] = lookup("c");
    // Reset right after the one refused lookup, because the flag belongs to the whole process and
    // would reach later tests.
    SigUtil::resetTerminationFlags();
    EXPECT_FALSE(refused);
    EXPECT_EQ("error: cmd=load kind=recycling", why);

    ZIRAWSD::MaxDocuments = maxDocuments;
    MutexLock lock(DocBrokersLock);
    // Two entries, "a" and "b": the repeated lookup of "a" added none, and neither did the refused
    // "c".
    EXPECT_EQ(2u, DocBrokers.size());
    DocBrokers.clear();
}

} // namespace
