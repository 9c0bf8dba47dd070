// `run` must not return while any item of its batch is still running: the caller reads the
// items' results (encoded tiles) right after it.
#include "common/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// Alternates 1-item and 50-item batches. Each item writes its flag (a plain, unsynchronised
// byte) as its very last step; the flags are read right after `run`, so a run returning early
// shows as a missing flag and, under the thread sanitizer, as a data race.
void stress(ThreadPool& pool, int runs)
{
    std::vector<char> flags(50);
    for (int r = 0; r < runs; ++r)
    {
        const std::size_t batch = (r % 2) ? 50 : 1;
        std::fill(flags.begin(), flags.end(), 0);
        for (std::size_t i = 0; i < batch; ++i)
            pool.pushWork(
                [&flags, i]
                {
                    volatile unsigned sink = 0;
                    for (unsigned k = 0; k < 200; ++k)
                        sink = sink + k;
                    flags[i] = 1;
                });
        pool.run();
        for (std::size_t i = 0; i < batch; ++i)
            ASSERT_EQ(flags[i], 1) << "run " << r << " returned before item " << i << " finished";
    }
}

} // namespace

TEST(ThreadPoolConcurrencyTest, RunReturnsOnlyWhenEveryItemHasFinished)
{
    ThreadPool pool(8);
    stress(pool, 10000);
}

TEST(ThreadPoolConcurrencyTest, RunReturnsOnlyWhenEveryItemHasFinishedOnAllCores)
{
    ThreadPool pool;
    stress(pool, 10000);
}

TEST(ThreadPoolConcurrencyTest, TwoCallersSharingThePoolBothSeeTheirItemsFinished)
{
    ThreadPool pool(8);
    std::vector<std::thread> callers;
    for (int c = 0; c < 2; ++c)
        callers.emplace_back([&pool] { stress(pool, 2000); });
    for (std::thread& caller : callers)
        caller.join();
}
