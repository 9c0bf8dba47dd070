// Kits across threads: brokers in the server's table get kits while others release theirs and
// the prisoner poll's wake-up hook removes the released brokers; and a task queued for a broker
// that is destroyed before the task runs does nothing.

#include "wsd/ZIRAWSD.hpp"

#include "common/Uri.hpp"
#include "kit/KitSocketPoll.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/Process.hpp"

#include "test/WaitFor.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testsupport::waitFor;
using wsdtest::makeBroker;
using wsdtest::RecordingBroker;
using wsdtest::runOnPoll;
using wsdtest::socketCount;
using wsdtest::spareKitCount;

class KitSpawnThreadsTest : public wsdtest::WsdServerFixture
{
protected:
    void TearDown() override
    {
        WsdServerFixture::TearDown();
        EXPECT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }));
    }

    /// A started broker in the server's table; the table holds the only strong reference.
    std::weak_ptr<RecordingBroker> addBroker(int index)
    {
        const std::string docKey = "doc" + std::to_string(index);
        const auto broker = makeBroker<RecordingBroker>(docKey, static_cast<unsigned>(index));
        EXPECT_TRUE(broker->startThread());
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace(docKey, broker);
        return broker;
    }

    /// Has the broker's thread get a kit, take it over and open a view on it, without waiting.
    static void queueTakeKit(const std::weak_ptr<RecordingBroker>& weak)
    {
        const std::shared_ptr<RecordingBroker> broker = weak.lock();
        ASSERT_TRUE(broker);
        ASSERT_TRUE(broker->addCallback(
            [weak]
            {
                const std::shared_ptr<RecordingBroker> self = weak.lock();
                const std::shared_ptr<ChildProcess> child =
                    getNewChild_Blocks(self->getPoll(), "", self->getAppDocId());
                if (!child)
                    return;
                self->setChildProcess(child);
                child->sendFrame("session 001 " + Uri::encode("file:///tmp/" + self->getDocKey()) +
                                 " 1");
                child->sendFrame("child-001 status");
            }));
    }

    /// The kit answered this broker's own view.
    static bool kitAnswered(const std::weak_ptr<RecordingBroker>& weak)
    {
        const std::shared_ptr<RecordingBroker> broker = weak.lock();
        return broker && broker->waitForMessage("client-001 error: cmd=status kind=nodocloaded");
    }

    /// Closes the broker's kit ("exit"), waits until the kit's connection is gone, and stops
    /// the broker.
    static void release(const std::weak_ptr<RecordingBroker>& weak)
    {
        const std::shared_ptr<RecordingBroker> broker = weak.lock();
        ASSERT_TRUE(broker);
        ASSERT_TRUE(runOnPoll(*broker->getPoll(), [&] { broker->getChildProcess()->close(); }));
        EXPECT_TRUE(waitFor([&] { return socketCount(*broker->getPoll()) == 0; }));
        broker->stop("released");
    }

    /// Wakes the prisoner poll, whose hook cleans the table, until `count` brokers are left.
    static bool tableShrinksTo(std::size_t count)
    {
        return waitFor(
            [count]
            {
                ZIRAWSD::wakePrisonerPoll();
                MutexLock lock(DocBrokersLock);
                return DocBrokers.size() == count;
            });
    }
};

TEST_F(KitSpawnThreadsTest, BrokersGetKitsWhileOthersReleaseTheirsAndTheTableIsCleaned)
{
    constexpr int Half = 3;
    std::vector<std::weak_ptr<RecordingBroker>> first;
    std::vector<std::weak_ptr<RecordingBroker>> second;
    for (int i = 0; i < Half; ++i)
        first.push_back(addBroker(i + 1));
    for (int i = 0; i < Half; ++i)
        second.push_back(addBroker(Half + i + 1));

    for (const auto& broker : first)
        queueTakeKit(broker);
    for (const auto& broker : first)
        ASSERT_TRUE(kitAnswered(broker));

    // The second half waits for kits while the first half lets go of theirs.
    for (const auto& broker : second)
        queueTakeKit(broker);
    std::thread releaser(
        [&]
        {
            for (const auto& broker : first)
                release(broker);
        });
    for (const auto& broker : second)
        EXPECT_TRUE(kitAnswered(broker));
    releaser.join();
    EXPECT_TRUE(tableShrinksTo(Half));
    for (const auto& broker : first)
        EXPECT_TRUE(broker.expired());
    for (const auto& broker : second)
    {
        const std::shared_ptr<RecordingBroker> live = broker.lock();
        ASSERT_TRUE(live);
        EXPECT_EQ(100, live->getPid());
    }

    for (const auto& broker : second)
        release(broker);
    EXPECT_TRUE(tableShrinksTo(0));
    EXPECT_EQ(0u, spareKitCount());
}

TEST(BrokerCallbackTest, TaskQueuedForABrokerDestroyedBeforeItRunsDoesNothing)
{
    std::shared_ptr<DocumentBroker> broker = makeBroker("gone", 9);
    ASSERT_TRUE(broker->startThread());
    const std::weak_ptr<DocumentBroker> weak = broker;

    std::latch release(1);
    std::atomic<bool> blocking{false};
    std::atomic<bool> ran{false};
    // Queued from one task, both run in the next pass: the first holds the thread there.
    ASSERT_TRUE(runOnPoll(*broker->getPoll(),
                          [&]
                          {
                              broker->getPoll()->addCallback(
                                  [&]
                                  {
                                      blocking = true;
                                      release.wait();
                                  });
                              broker->addCallback([&] { ran = true; });
                          }));
    ASSERT_TRUE(waitFor([&] { return blocking.load(); }));

    // The last reference goes on another thread, whose destructor waits for the poll's thread.
    std::thread destroyer([owned = std::move(broker)]() mutable { owned.reset(); });
    EXPECT_TRUE(waitFor([&] { return weak.expired(); })) << "the queued task kept the broker";
    release.count_down();
    destroyer.join();
    EXPECT_FALSE(ran.load());
}

} // namespace
