// Kits across threads: brokers in the server's table get kits while others release theirs and
// the prisoner poll's wake-up hook removes the released brokers.

#include "wsd/ZIRAWSD.hpp"

#include "common/Uri.hpp"
#include "kit/KitSocketPoll.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/Process.hpp"

#include "test/WaitFor.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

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
using wsdtest::spareKitCount;

class KitSpawnThreadsTest : public wsdtest::WsdServerFixture
{
protected:
    void TearDown() override
    {
        WsdServerFixture::TearDown();
        EXPECT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }));
    }

    /// A broker in the server's table, not started; the table holds the only strong reference.
    std::weak_ptr<RecordingBroker> addBroker(int index)
    {
        const std::string docKey = "doc" + std::to_string(index);
        const auto broker = makeBroker<RecordingBroker>(docKey, static_cast<unsigned>(index));
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace(docKey, broker);
        return broker;
    }

    /// Starts the broker, whose thread gets a kit, and has it open a view on the kit once it
    /// polls; does not wait.
    static void start(const std::weak_ptr<RecordingBroker>& weak)
    {
        const std::shared_ptr<RecordingBroker> broker = weak.lock();
        ASSERT_TRUE(broker);
        ASSERT_TRUE(broker->startThread());
        RecordingBroker* const self = broker.get();
        // Queued tasks run once the broker polls, which it does only with its kit.
        ASSERT_TRUE(broker->addCallback(
            [self]
            {
                const std::shared_ptr<ChildProcess> child = self->getChildProcess();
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

    /// Closes the broker's kit ("exit") and stops the broker; returns once its thread ended.
    static void release(const std::weak_ptr<RecordingBroker>& weak)
    {
        const std::shared_ptr<RecordingBroker> broker = weak.lock();
        ASSERT_TRUE(broker);
        runOnPoll(*broker->getPoll(), [&] { broker->getChildProcess()->close(); });
        broker->stop("released");
        EXPECT_TRUE(waitFor([&] { return !broker->getPoll()->isAlive(); }));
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
        start(broker);
    for (const auto& broker : first)
        ASSERT_TRUE(kitAnswered(broker));

    // The second half waits for kits while the first half lets go of theirs.
    for (const auto& broker : second)
        start(broker);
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

} // namespace
