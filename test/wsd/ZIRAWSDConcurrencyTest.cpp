// The broker table across threads: the shutdown joins a broker that takes the table's lock
// while it finishes, and the prisoner poll's cleanup never waits for that lock.

#include "wsd/ZIRAWSD.hpp"

#include "net/Socket.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/WaitFor.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
