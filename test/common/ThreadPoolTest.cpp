/*
 * Checks how ThreadPool sizes itself, which threads execute a batch, and what becomes of items
 * that throw or are never run. pushWork only queues; run() executes the queue, with the calling
 * thread taking part, which is why a pool has one worker fewer than its size. ThreadRecorder notes
 * the threads that items ran on. Plain variables written by items are read only after run() has
 * returned.
 */
#include "common/ThreadPool.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

// Records which threads ran items, and lets items wait until enough threads have joined in.
class ThreadRecorder
{
public:
    void record()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A set, so a thread that runs many items still counts once.
        _threads.insert(std::this_thread::get_id());
        _changed.notify_all();
    }

    // True once `count` different threads have recorded themselves.
    bool waitForThreads(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The wait releases the mutex, so other threads can record meanwhile. The timeout turns a
        // pool with too few threads into a failed expectation instead of a hang.
        return _changed.wait_for(lock, timeout, [&] { return _threads.size() >= count; });
    }

    std::set<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }

private:
    // Mutable because threads() is const but must lock while it copies the set.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::set<std::thread::id> _threads;
};

} // namespace

struct PoolSizeCase
{
    unsigned cores;
    int poolSize;
};

class ThreadPoolSizeTest : public ::testing::TestWithParam<PoolSizeCase>
{
};

// A process confined to some processors (a container, taskset) sizes its pool by them.
TEST(ThreadPoolCpus, PoolIsSizedByTheProcessorsTheThreadMayUse)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(ThreadPool::cpusAllowed(), static_cast<unsigned>(CPU_COUNT(&all)));

    // Processor numbers may have gaps, so up to three usable ones are collected from the mask
    // instead of assuming 0, 1 and 2.
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 3; ++cpu)
        if (CPU_ISSET(cpu, &all))
            allowed.push_back(cpu);
    for (std::size_t count = 1; count <= allowed.size(); ++count)
    {
        // Zero can never equal `count`, so the expectations also fail if the affinity could not be
        // set.
        unsigned seen = 0;
        int poolSize = 0;
        // Affinity belongs to a thread, so a short-lived one is confined and the test's own thread
        // keeps all its processors.
        std::thread confined(
            [&]
            {
                cpu_set_t some;
                CPU_ZERO(&some);
                for (std::size_t i = 0; i < count; ++i)
                    CPU_SET(allowed[i], &some);
                if (pthread_setaffinity_np(pthread_self(), sizeof some, &some) != 0)
                    return;
                seen = ThreadPool::cpusAllowed();
                poolSize = ThreadPool().getPoolSize();
            });
        // Joining first makes the two results safe to read here.
        confined.join();
        EXPECT_EQ(seen, count);
        EXPECT_EQ(poolSize, ThreadPool::poolSizeFor(static_cast<unsigned>(count)));
    }
}

TEST_P(ThreadPoolSizeTest, WorkersAreOneFewerThanThePoolSize)
{
    const PoolSizeCase& c = GetParam();
    EXPECT_EQ(ThreadPool::poolSizeFor(c.cores), c.poolSize);
    ThreadPool pool(c.cores);
    EXPECT_EQ(pool.getPoolSize(), c.poolSize);
    EXPECT_EQ(pool.getWorkerCount(), static_cast<std::size_t>(c.poolSize - 1));
}

// The size never drops below 2 in these rows: 0 and 1 cores give 2, hence one worker.
INSTANTIATE_TEST_SUITE_P(ReportedCores, ThreadPoolSizeTest,
                         ::testing::Values(PoolSizeCase{0, 2}, PoolSizeCase{1, 2},
                                           PoolSizeCase{2, 2}, PoolSizeCase{3, 3},
                                           PoolSizeCase{8, 8}, PoolSizeCase{64, 64}),
                         testsupport::byText([](const PoolSizeCase& c)
                                             { return std::to_string(c.cores) + "_cores"; }));

TEST(ThreadPoolTest, ConstructorLogsThePoolSize)
{
    // The capture must exist before the pool, as the line is logged during construction.
    Log::CaptureForTest capture(Log::Level::Trace);
    ThreadPool pool(8);
    EXPECT_TRUE(capture.contains("PNG compression thread pool size 8"));
}

TEST(ThreadPoolTest, SingleWorkerPoolRunsEverythingOnTheCaller)
{
    // All three counts give a pool of size 2, whose only worker must stay out of the run; `done`
    // therefore needs no lock.
    for (unsigned cores : {0u, 1u, 2u})
    {
        ThreadPool pool(cores);
        ThreadRecorder recorder;
        int done = 0;
        for (int i = 0; i < 10; ++i)
            pool.pushWork(
                [&]
                {
                    recorder.record();
                    ++done;
                });
        pool.run();
        EXPECT_EQ(done, 10);
        EXPECT_EQ(recorder.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

TEST(ThreadPoolTest, OneItemRunStaysOnTheCaller)
{
    ThreadPool pool(8);
    std::thread::id ranOn;
    pool.pushWork([&] { ranOn = std::this_thread::get_id(); });
    pool.run();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ThreadPoolTest, LargeBatchSpreadsOverEveryThreadAndFinishesAll)
{
    ThreadPool pool(8);
    ThreadRecorder recorder;
    // Elements of type char can be written by different threads at once; std::vector<bool> would
    // pack them into shared bytes.
    std::vector<char> finished(100, 0);
    for (int i = 0; i < 100; ++i)
        pool.pushWork(
            [&, i]
            {
                // Recording comes before the wait, otherwise the waiting threads would never count
                // towards the eight. A waiting item keeps its thread busy, so the other threads
                // have to take the rest.
                recorder.record();
                // Hold the first items until all eight threads have taken one.
                if (i < 8)
                    recorder.waitForThreads(8);
                finished[i] = 1;
            });
    pool.run();
    EXPECT_EQ(recorder.threads().size(), 8u);
    EXPECT_EQ(finished, std::vector<char>(100, 1));
    EXPECT_EQ(pool.getQueueSizeForTest(), 0u);
}

TEST(ThreadPoolTest, ThrowingItemsAreLoggedAndTheRunCompletes)
{
    Log::CaptureForTest capture(Log::Level::Error);
    ThreadPool pool(4);
    int done = 0;
    // Counting items may run on several threads at once here, so `done` is guarded.
    std::mutex mutex;
    pool.pushWork([] { throw std::runtime_error("broken tile"); });
    for (int i = 0; i < 5; ++i)
        pool.pushWork(
            [&]
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++done;
            });
    pool.pushWork(ThreadPool::Work()); // an empty item throws when called
    // Not a std::exception, so there is no text to log and the line says "unknown exception".
    pool.pushWork([] { throw 42; });
    pool.run();
    EXPECT_EQ(done, 5);
    // Each line says what was thrown.
    EXPECT_EQ(capture.count("Exception in thread pool execution: "), 3u);
    EXPECT_EQ(capture.count("Exception in thread pool execution: broken tile"), 1u);
    EXPECT_EQ(capture.count("Exception in thread pool execution: bad_function_call"), 1u);
    EXPECT_EQ(capture.count("Exception in thread pool execution: unknown exception"), 1u);
}

TEST(ThreadPoolTest, PushedWorkWaitsForARun)
{
    ThreadPool pool(8);
    bool ran = false;
    pool.pushWork([&] { ran = true; });
    EXPECT_EQ(pool.getQueueSizeForTest(), 1u);
    EXPECT_FALSE(ran);
    pool.run();
    EXPECT_TRUE(ran);
    EXPECT_EQ(pool.getQueueSizeForTest(), 0u);
}

TEST(ThreadPoolTest, StoppedPoolStillRunsOnTheCallerAndRestarts)
{
    ThreadPool pool(4);
    pool.stop();
    EXPECT_EQ(pool.getWorkerCount(), 0u);
    // With no workers left, the items run one after another on the caller and can share a plain
    // counter.
    int done = 0;
    for (int i = 0; i < 3; ++i)
        pool.pushWork([&] { ++done; });
    pool.run();
    EXPECT_EQ(done, 3);
    pool.start();
    EXPECT_EQ(pool.getWorkerCount(), 3u);
}

TEST(ThreadPoolTest, ItemsLeftQueuedAreDroppedUnrunAtDestruction)
{
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        ThreadPool pool(4);
        pool.pushWork([&ran, token] { ran = true; });
    }
    EXPECT_FALSE(ran);
    // The queued lambda holds a second reference; a count of 1 shows that the pool destroyed the
    // item rather than leaking it.
    EXPECT_EQ(token.use_count(), 1);
}
