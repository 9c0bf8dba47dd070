// The component runtime's threads: recursive mutexes, conditions with event semantics, threads
// that start suspended, their identifiers and names, and every entry's answer to null handles.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/kvs/Thread.hpp"

#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace
{

// Drives the C calls for mutexes, conditions and threads, and the kvs::Thread class, from a test
// thread and a helper thread. Mutex calls answer 1 or 0, waits answer 0 or an errno value. Results
// of a helper thread are read after a join or through an atomic, and two tests compare the number
// of live threads before and after.
TEST(KemoThreadTest, MutexIsRecursiveAndOwned)
{
    kvs_Mutex* mutex = kvs_createMutex();
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ(1, kvs_acquireMutex(mutex));
    EXPECT_EQ(1, kvs_acquireMutex(mutex));

    std::atomic<bool> taken{false};
    std::thread other(
        [&]
        {
            EXPECT_EQ(0, kvs_releaseMutex(mutex)); // not the owner
            kvs_acquireMutex(mutex);
            taken = true;
            kvs_releaseMutex(mutex);
        });
    // The mutex was acquired twice, so the first release leaves one hold and the other thread
    // stays blocked in its acquire. Only the second release lets it in.
    EXPECT_EQ(1, kvs_releaseMutex(mutex));
    EXPECT_FALSE(taken.load()); // still held once
    EXPECT_EQ(1, kvs_releaseMutex(mutex));
    other.join();
    EXPECT_TRUE(taken.load());
    // Nobody holds the mutex now, so even the thread that used to own it is refused.
    EXPECT_EQ(0, kvs_releaseMutex(mutex));
    kvs_destroyMutex(mutex);
}

TEST(KemoThreadTest, ConditionStaysSetUntilReset)
{
    kvs_Condition* condition = kvs_createCondition();
    // A time-out of zero makes the wait a mere query, while a null pointer waits without limit.
    const uint32_t none = 0;
    EXPECT_EQ(ETIMEDOUT, kvs_waitCondition(condition, &none));
    kvs_setCondition(condition);
    EXPECT_EQ(0, kvs_waitCondition(condition, nullptr));
    EXPECT_EQ(0, kvs_waitCondition(condition, &none)); // a wait does not reset it
    kvs_resetCondition(condition);
    EXPECT_EQ(ETIMEDOUT, kvs_waitCondition(condition, &none));

    std::thread setter([&] { kvs_setCondition(condition); });
    // It does not matter whether the set comes before or during this wait, because the condition
    // stays set.
    EXPECT_EQ(0, kvs_waitCondition(condition, nullptr));
    setter.join();
    kvs_destroyCondition(condition);
}

// seenName and terminated are plain members: the test may read them only after join.
class NamedThread : public kvs::Thread
{
public:
    std::atomic<kvs_ThreadIdentifier> seenId{0};
    std::string seenName;
    bool terminated = false;

protected:
    void run() override
    {
        // At 25 characters this is longer than the 15 that Linux keeps for a thread's name, yet
        // the whole name is expected back.
        kvs_setThreadName("a thread with a long name");
        seenName = kemotest::threadNameForTest();
        seenId = kvs_getThreadIdentifier(nullptr);
    }
    void onTerminated() override { terminated = true; }
};

TEST(KemoThreadTest, ThreadRunsOnceResumedAndKeepsItsIdentifierAndName)
{
    const int live = kemotest::liveThreadsForTest();
    NamedThread thread;
    EXPECT_EQ(0u, thread.getIdentifier());
    ASSERT_TRUE(thread.create());
    // A thread object that was already created refuses a second create.
    EXPECT_FALSE(thread.create());
    thread.join();
    EXPECT_TRUE(thread.terminated);
    EXPECT_EQ("a thread with a long name", thread.seenName);
    EXPECT_NE(0u, thread.getIdentifier());
    EXPECT_EQ(thread.getIdentifier(), thread.seenId.load());
    EXPECT_NE(thread.getIdentifier(), kvs_getThreadIdentifier(nullptr));
    EXPECT_EQ(live, kemotest::liveThreadsForTest());
}

TEST(KemoThreadTest, ThreadNeverResumedEndsWithoutRunning)
{
    const int live = kemotest::liveThreadsForTest();
    std::atomic<bool> ran{false};
    kvs_Thread* thread = kvs_createSuspendedThread(
        [](void* data) { static_cast<std::atomic<bool>*>(data)->store(true); }, &ran);
    ASSERT_NE(nullptr, thread);
    kvs_destroyThread(thread);
    // The thread ends in its own time after the destroy, so the count is polled.
    EXPECT_TRUE(testsupport::waitFor([&] { return kemotest::liveThreadsForTest() == live; }));
    EXPECT_FALSE(ran.load());
}

TEST(KemoThreadTest, NullHandlesAreRefused)
{
    EXPECT_EQ(0, kvs_acquireMutex(nullptr));
    EXPECT_EQ(0, kvs_releaseMutex(nullptr));
    kvs_destroyMutex(nullptr);
    EXPECT_EQ(EINVAL, kvs_waitCondition(nullptr, nullptr));
    kvs_setCondition(nullptr);
    kvs_resetCondition(nullptr);
    kvs_destroyCondition(nullptr);
    EXPECT_EQ(nullptr, kvs_createSuspendedThread(nullptr, nullptr));
    kvs_resumeThread(nullptr);
    kvs_joinWithThread(nullptr);
    kvs_destroyThread(nullptr);
    kvs_setThreadName(nullptr);
}

} // namespace
