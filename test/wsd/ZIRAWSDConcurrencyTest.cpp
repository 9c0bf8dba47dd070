// The broker table across threads: the shutdown joins a broker that takes the table's lock
// while it finishes and goes on the moment its last broker ends, and the prisoner poll's
// cleanup never waits for that lock.

#include "wsd/ZIRAWSD.hpp"

#include "common/Log.hpp"
#include "common/SigUtil.hpp"
#include "net/Socket.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/WaitFor.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace
{

using testsupport::waitFor;
using wsdtest::makeBroker;

/// Returns once `poll` has gone through a whole pass, its wake-up hook included, that began
/// after this call; false when it does not.
bool passThroughWakeupHook(SocketPoll& poll)
{
    // The hook runs after the pass's callbacks: the pass after one whose callback ran has
    // finished that hook.
    for (int pass = 0; pass < 2; ++pass)
    {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        if (!poll.addCallback([ran] { *ran = true; }) || !waitFor([&ran] { return ran->load(); }))
            return false;
    }
    return true;
}

class BrokerTableThreadsTest : public wsdtest::WsdServerFixture
{
protected:
    void TearDown() override
    {
        WsdServerFixture::TearDown();
        ZIRAWSD::setDocumentStopPassesForTest(-1);
    }
};

TEST_F(BrokerTableThreadsTest, ShutdownJoinsABrokerThatTakesTheTableLockWhileFinishing)
{
    // Straight to the joins: the broker would not finish on its own.
    ZIRAWSD::setDocumentStopPassesForTest(0);

    std::shared_ptr<DocumentBroker> broker = makeBroker("doc", 42);
    {
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace("doc", broker);
    }
    ASSERT_TRUE(broker->startThread());

    std::atomic<bool> running{false};
    std::atomic<bool> found{false};
    ASSERT_TRUE(broker->getPoll()->addCallback(
        [&running, &found]
        {
            running = true;
            // The shutdown switches the thread checks off just before it joins the brokers.
            waitFor([] { return threadCheckBypass.load(); });
            found = findDocBrokerByAppDocId(42) != nullptr;
        }));
    ASSERT_TRUE(waitFor([&running] { return running.load(); }));
    broker.reset();

    stopServer(); // aborts the program when the shutdown hangs

    EXPECT_TRUE(found);
    MutexLock lock(DocBrokersLock);
    EXPECT_TRUE(DocBrokers.empty());
}

TEST_F(BrokerTableThreadsTest, ShutdownGoesOnTheMomentItsLastBrokerEnds)
{
    // One pass that would wait ten minutes for the brokers.
    ZIRAWSD::setDocumentStopPassesForTest(1, std::chrono::minutes(10));
    Log::CaptureForTest log(Log::Level::Debug);

    std::shared_ptr<DocumentBroker> broker = makeBroker("doc", 43);
    {
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace("doc", broker);
    }
    ASSERT_TRUE(broker->startThread());
    // Held on its thread until the shutdown waits for it.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    ASSERT_TRUE(broker->getPoll()->addCallback(
        [&held, &release]
        {
            held = true;
            waitFor([&release] { return release.load(); }, std::chrono::minutes(1));
        }));
    ASSERT_TRUE(waitFor([&held] { return held.load(); }));
    broker.reset();

    SigUtil::requestShutdown();
    EXPECT_TRUE(waitFor([&log] { return log.contains("Waiting for 1 documents to stop."); }));
    release = true;
    // The shutdown switches the thread checks off once it has stopped waiting.
    EXPECT_TRUE(waitFor([] { return threadCheckBypass.load(); }));

    stopServer();
    MutexLock lock(DocBrokersLock);
    EXPECT_TRUE(DocBrokers.empty());
}

TEST_F(BrokerTableThreadsTest, PrisonerCleanupSkipsWhileTheTableIsLockedAndDoesNotWait)
{
    const std::shared_ptr<PrisonPoll> prisonerPoll = ZIRAWSD::PrisonerSocketPoll.load();
    ASSERT_TRUE(prisonerPoll);
    std::shared_ptr<DocumentBroker> broker = makeBroker("gone", 7);
    broker->stop("closed");

    {
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace("gone", broker);
        ASSERT_TRUE(passThroughWakeupHook(*prisonerPoll)) << "the hook waited for the lock";
        EXPECT_EQ(1u, DocBrokers.count("gone"));
    }

    // Free again: the next wake-up removes the broker.
    ASSERT_TRUE(passThroughWakeupHook(*prisonerPoll));
    MutexLock lock(DocBrokersLock);
    EXPECT_TRUE(DocBrokers.empty());
}

} // namespace
