// Kits for brokers: the server starts a kit thread, the real kit on the stand-in engine connects
// to the server's kit listener and becomes a spare kit, and the waiting broker's poll takes it
// over; the kit then talks to that broker. Also the waits that end without a kit, and spare kits
// that disconnect or are closed.
//
// The engine thread, once started, serves the whole program; the fixture's exit function stays
// installed, and every kit has ended when a test's server has stopped.

#include "wsd/ZIRAWSD.hpp"

#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/SigUtil.hpp"
#include "common/Uri.hpp"
#include "kit/KitSocketPoll.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/Process.hpp"

#include "test/WaitFor.hpp"
#include "test/net/FakeSocketTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{

using namespace std::chrono_literals;
using testsupport::waitFor;
using wsdtest::makeBroker;
using wsdtest::newKit;
using wsdtest::RecordingBroker;
using wsdtest::runOnPoll;
using wsdtest::socketCount;
using wsdtest::spareKitCount;
using wsdtest::waitForKit;

/// True when a thread of this process has the system name `name`.
bool threadExists(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

/// The kit's end of its connection goes away, as when the kit fails.
void endKitSide(const ChildProcess& child)
{
    const std::shared_ptr<StreamSocket> socket = child.getSocket();
    ASSERT_TRUE(socket);
    const int kitFd = fakeSocketPeer(socket->getFD());
    ASSERT_GE(kitFd, 0);
    ASSERT_EQ(0, fakeSocketShutdown(kitFd));
}

std::shared_ptr<SocketPoll> prisonerPoll()
{
    return ZIRAWSD::PrisonerSocketPoll.load();
}

/// A poll that stands for a broker's, with its thread running.
std::shared_ptr<TerminatingPoll> startedPoll(const std::string& name)
{
    auto poll = std::make_shared<TerminatingPoll>(name);
    EXPECT_TRUE(poll->startThread());
    return poll;
}

/// A kit that stays spare: it was started for a configuration it does not have, and the wait
/// for it was given up. Null when it did not connect.
std::shared_ptr<ChildProcess> leaveSpareKit(const std::shared_ptr<SocketPoll>& poll,
                                            unsigned appDocId)
{
    ZIRAWSD::setNewChildTimeoutForTest(std::chrono::milliseconds(200));
    EXPECT_FALSE(newKit(poll, appDocId, "other"));
    ZIRAWSD::setNewChildTimeoutForTest(std::chrono::milliseconds(0));
    if (!waitFor([] { return spareKitCount() == 1; }))
        return nullptr;
    MutexLock lock(NewChildrenLock);
    return NewChildren.front();
}

class KitSpawnTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        _log = std::make_unique<Log::CaptureForTest>(Log::Level::Information);
        WsdServerFixture::SetUp();
    }

    void TearDown() override
    {
        WsdServerFixture::TearDown();
        ZIRAWSD::setNewChildTimeoutForTest(0ms);
        // The server's end ends every kit that is still connected.
        EXPECT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }));
        EXPECT_EQ(0u, spareKitCount());
    }

    std::unique_ptr<Log::CaptureForTest> _log;
};

TEST_F(KitSpawnTest, BrokersPollGetsALiveKitThatTalksToTheBroker)
{
    const auto broker = makeBroker<RecordingBroker>("spawn", 0x1a);
    ASSERT_TRUE(broker->startThread());

    const std::shared_ptr<ChildProcess> child = waitForKit(*broker);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->isAlive());
    EXPECT_EQ(100, child->getPid());
    EXPECT_EQ(100, broker->getPid());
    EXPECT_EQ("jail", child->getJailId());
    EXPECT_EQ("", child->getConfigId());
    EXPECT_EQ(-1, child->getKrpFromKitFd());
    EXPECT_EQ(-1, child->getKrpToKitFd());
    EXPECT_EQ(broker, child->getDocumentBroker());
    EXPECT_TRUE(threadExists("ovkit_main_01a"));
    EXPECT_EQ(0u, spareKitCount());

    // The kit's connection now belongs to the broker's poll; the kit listener stays behind.
    EXPECT_TRUE(waitFor([&] { return socketCount(*broker->getPoll()) == 1; }));
    EXPECT_EQ(1, socketCount(*prisonerPoll()));

    // A view's message before a document is loaded: the kit answers through the broker.
    ASSERT_TRUE(runOnPoll(*broker->getPoll(),
                          [&]
                          {
                              EXPECT_TRUE(child->sendFrame(
                                  "session 001 " + Uri::encode("file:///tmp/spawn.odt") + " 1"));
                              EXPECT_TRUE(child->sendFrame("child-001 status"));
                          }));
    EXPECT_TRUE(broker->waitForMessage("client-001 error: cmd=status kind=nodocloaded"));

    // The kit goes away while the broker does not expect it: the broker hears of it once.
    endKitSide(*child);
    EXPECT_TRUE(waitFor([&] { return !broker->getPoll()->isAlive(); }));
    EXPECT_EQ(DocumentBroker::DocumentState::KitDisconnected::Unexpected,
              broker->getDocState().kitDisconnected());
    EXPECT_TRUE(broker->getDocState().isCloseRequested());
    EXPECT_EQ("docdisconnected", broker->getCloseReason());
    EXPECT_EQ(1u, _log->count("DocBroker [spawn] got disconnected from its Kit (100) "
                              "unexpectedly. Closing"));
}

class KitThreadNameTest : public KitSpawnTest,
                          public testing::WithParamInterface<std::pair<unsigned, const char*>>
{
};

TEST_P(KitThreadNameTest, KitThreadIsNamedAfterTheDocumentInHex)
{
    const auto [appDocId, name] = GetParam();
    const auto poll = startedPoll("kit_owner");
    const std::shared_ptr<ChildProcess> child = newKit(poll, appDocId);
    ASSERT_TRUE(child);
    EXPECT_TRUE(threadExists(name));

    // Closed once: the kit is told to end, and the handle is never alive again.
    ASSERT_TRUE(runOnPoll(*poll,
                          [&]
                          {
                              child->close();
                              child->close();
                          }));
    EXPECT_FALSE(child->isAlive());
    EXPECT_EQ(-1, child->getPid());
    EXPECT_TRUE(waitFor([&] { return !threadExists(name); }));
}

INSTANTIATE_TEST_SUITE_P(Ids, KitThreadNameTest,
                         testing::Values(std::pair<unsigned, const char*>{0, "ovkit_main_000"},
                                         std::pair<unsigned, const char*>{255, "ovkit_main_0ff"},
                                         std::pair<unsigned, const char*>{4096, "ovkit_main_1000"}),
                         testsupport::byText([](const auto& c) { return c.second; }));

TEST_F(KitSpawnTest, ShutdownDuringTheWaitEndsItAtOnce)
{
    // Declared before the poll, whose end waits for the callback that writes them.
    std::shared_ptr<ChildProcess> child;
    std::atomic<bool> returned{false};
    auto elapsed = std::chrono::steady_clock::duration::max();
    const auto poll = startedPoll("kit_owner");
    ASSERT_TRUE(poll->addCallback(
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            // No kit has this configuration, so the kit that connects does not end the wait.
            child = getNewChild_Blocks(poll, "other", 3);
            elapsed = std::chrono::steady_clock::now() - start;
            returned = true;
        }));

    ASSERT_TRUE(waitFor([] { return spareKitCount() == 1; }));
    EXPECT_FALSE(returned.load());
    SigUtil::requestShutdown();
    ASSERT_TRUE(waitFor([&] { return returned.load(); }));
    EXPECT_FALSE(child);
    EXPECT_LT(elapsed, ZIRAWSD::NewChildTimeout / 5);
}

TEST_F(KitSpawnTest, SpareKitThatDisconnectsLeavesTheList)
{
    const auto poll = startedPoll("kit_owner");
    const std::shared_ptr<ChildProcess> spare = leaveSpareKit(poll, 4);
    ASSERT_TRUE(spare);

    endKitSide(*spare);
    EXPECT_TRUE(waitFor([] { return spareKitCount() == 0; }));
    EXPECT_TRUE(
        waitFor([&] { return _log->contains("Spare Kit (100) disconnected unexpectedly"); }));
}

TEST_F(KitSpawnTest, DeadSpareKitIsSkippedForTheNextOne)
{
    const auto poll = startedPoll("kit_owner");
    const std::shared_ptr<ChildProcess> dead = leaveSpareKit(poll, 5);
    ASSERT_TRUE(dead);
    dead->markClosed();

    const std::shared_ptr<ChildProcess> child = newKit(poll, 6);
    ASSERT_TRUE(child);
    EXPECT_NE(dead, child);
    EXPECT_TRUE(child->isAlive());
    EXPECT_EQ(0u, spareKitCount());
    EXPECT_EQ(1u, _log->count("getNewChild: popped dead child, need to find another."));
    ASSERT_TRUE(runOnPoll(*poll, [&] { child->close(); }));
}

TEST_F(KitSpawnTest, SpareKitWhoseConnectionIsGoneIsSkippedForTheNextOne)
{
    const auto poll = startedPoll("kit_owner");
    // A spare kit whose socket went away before anyone took it.
    std::shared_ptr<ChildProcess> gone;
    {
        nettest::Pipe pipe;
        gone = std::make_shared<ChildProcess>(
            100, "jail", "",
            StreamSocket::createStreamSocket(std::string(), pipe.a(), Socket::Type::Unix, false,
                                             StreamSocket::HostType::LocalHost,
                                             std::make_shared<nettest::RecordingHandler>()));
    }
    ASSERT_FALSE(gone->getSocket());
    ASSERT_TRUE(gone->isAlive());
    {
        MutexLock lock(NewChildrenLock);
        NewChildren.push_back(gone);
    }

    const std::shared_ptr<ChildProcess> child = newKit(poll, 7);
    ASSERT_TRUE(child);
    EXPECT_NE(gone, child);
    EXPECT_TRUE(child->isAlive());
    EXPECT_EQ(0u, spareKitCount());
    EXPECT_EQ(1u, _log->count(
                      "getNewChild: popped child whose connection is gone, need to find another."));
    ASSERT_TRUE(runOnPoll(*poll, [&] { child->close(); }));
}

/// The server runs in the death-test child only: there the engine cannot be loaded.
class KitSpawnDeathTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {}
};

TEST_F(KitSpawnDeathTest, KitThatFailsBeforeConnectingEndsTheWaitAtItsDeadline)
{
    EXPECT_EXIT(
        {
            startServer();
            CHILD_CHECK(ZIRAWSD::ClientListenFd >= 0);
            DesktopPaths::setInstallationFolderForTest(testsupport::makeTempFolder("wsd-noengine"));
            ZIRAWSD::setNewChildTimeoutForTest(300ms);

            const auto poll = startedPoll("kit_owner");
            const auto start = std::chrono::steady_clock::now();
            CHILD_CHECK(!newKit(poll, 7));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            CHILD_CHECK(elapsed >= 300ms && elapsed < 10s);
            // The kit itself asked to end the process; the exit function let it return.
            CHILD_CHECK(recordedExitCode() == EXIT_FAILURE);
            CHILD_CHECK(spareKitCount() == 0);
            // The waiting thread is free again.
            CHILD_CHECK(runOnPoll(*poll, [] {}));
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
