// A scratch stock lends each item to one user at a time, keeps no more items than were lent at
// once, and a release frees only the items nobody holds.
#include "common/ScratchStock.hpp"
#include "common/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace
{

struct Scratch
{
    std::vector<int> buffer;
    /// Set while one user holds the item: a second one at once is a fault.
    std::atomic<bool> inUse{false};
};

} // namespace

TEST(ScratchStockConcurrencyTest, AnItemGivenBackIsLentAgainAndAReleaseFreesOnlyTheIdleOnes)
{
    ScratchStock<Scratch> stock;
    Scratch* first = nullptr;
    {
        const ScratchStock<Scratch>::Lease lease = stock.take();
        lease->buffer.assign(1000, 7);
        first = &*lease;
    }
    EXPECT_EQ(1u, stock.idleCountForTest());
    {
        // What the last user left is there for the next: the buffer keeps its memory.
        const ScratchStock<Scratch>::Lease again = stock.take();
        EXPECT_EQ(first, &*again);
        EXPECT_EQ(1000u, again->buffer.size());
        const ScratchStock<Scratch>::Lease second = stock.take();
        EXPECT_NE(first, &*second);
        EXPECT_TRUE(second->buffer.empty());
        EXPECT_EQ(0u, stock.idleCountForTest());
        EXPECT_EQ(0u, stock.release()) << "both are lent";
    }
    EXPECT_EQ(2u, stock.idleCountForTest());

    const ScratchStock<Scratch>::Lease held = stock.take();
    EXPECT_EQ(1u, stock.release());
    EXPECT_EQ(0u, stock.idleCountForTest());
    // A held item stays usable through a release and comes back after it.
    held->buffer.push_back(1);
}

TEST(ScratchStockConcurrencyTest, AThreadGetsBackTheItemItGaveBackBeforeOneGivenBackLater)
{
    ScratchStock<Scratch> stock;
    Scratch* mineAt = nullptr;
    Scratch* otherAt = nullptr;
    std::promise<void> otherTook;
    std::promise<void> mineBack;
    std::thread other;
    {
        const ScratchStock<Scratch>::Lease mine = stock.take();
        mineAt = &*mine;
        other = std::thread(
            [&]
            {
                const ScratchStock<Scratch>::Lease lease = stock.take();
                otherAt = &*lease;
                otherTook.set_value();
                // Given back after this thread's, so the last one given back.
                mineBack.get_future().wait();
            });
        otherTook.get_future().wait();
    }
    mineBack.set_value();
    other.join();
    ASSERT_NE(mineAt, otherAt);

    const ScratchStock<Scratch>::Lease again = stock.take();
    EXPECT_EQ(mineAt, &*again);
    // With its own item lent, a thread takes another's rather than make one.
    const ScratchStock<Scratch>::Lease second = stock.take();
    EXPECT_EQ(otherAt, &*second);
}

TEST(ScratchStockConcurrencyTest, ThePoolsItemsNeverShareAnItemAndKeepAtMostOnePerThread)
{
    ThreadPool pool(4);
    ScratchStock<Scratch> stock;
    std::atomic<int> shared{0};
    // Releases beside the runs, as when a document closes while another renders.
    std::atomic<bool> stop{false};
    std::thread releasing(
        [&stock, &stop]
        {
            while (!stop)
            {
                stock.release();
                std::this_thread::yield();
            }
        });
    for (int run = 0; run < 50; ++run)
    {
        for (int i = 0; i < 40; ++i)
            pool.pushWork(
                [&stock, &shared, i]
                {
                    const ScratchStock<Scratch>::Lease lease = stock.take();
                    if (lease->inUse.exchange(true))
                        ++shared;
                    // Plain writes: two users at once race under the thread sanitizer.
                    lease->buffer.assign(64, i);
                    lease->inUse = false;
                });
        pool.run();
    }
    stop = true;
    releasing.join();
    for (int i = 0; i < 40; ++i)
        pool.pushWork([&stock] { const ScratchStock<Scratch>::Lease lease = stock.take(); });
    pool.run();
    EXPECT_EQ(0, shared.load());
    EXPECT_LE(stock.idleCountForTest(), static_cast<std::size_t>(pool.getPoolSize()));
    EXPECT_GE(stock.idleCountForTest(), 1u);
}
