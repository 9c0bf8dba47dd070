// Shell, kit and brokers use the registry from their own threads: records handed out must stay
// valid while another thread deallocates or replaces their id.
#include "common/DocumentData.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

TEST(DocumentDataConcurrencyTest, AllocateGetDeallocateFromManyThreads)
{
    constexpr std::uint32_t FirstId = 5000;
    constexpr std::uint32_t IdCount = 8;
    constexpr int Rounds = 3000;
    std::atomic<long> seen{0};
    std::atomic<int> writersLeft{2};
    std::latch start(5);

    std::vector<std::thread> threads;
    // Writers: allocate, fill in, publish the handle, deallocate.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(
            [&, t]
            {
                start.arrive_and_wait();
                for (int i = 0; i < Rounds; ++i)
                {
                    const std::uint32_t id =
                        FirstId + static_cast<std::uint32_t>((i + t) % IdCount);
                    const auto data = DocumentData::allocate(id);
                    data->ovKitDocument =
                        reinterpret_cast<TVKitDocument*>(static_cast<std::uintptr_t>(id));
                    if (i % 3 == 0)
                        DocumentData::deallocate(id);
                }
                --writersLeft;
            });
    // Readers: whatever they get must stay readable while they hold it. They read for as long as
    // the writers write, whatever the scheduler does.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(
            [&, t]
            {
                start.arrive_and_wait();
                for (int i = 0; i < Rounds || writersLeft.load() > 0; ++i)
                {
                    const std::uint32_t id =
                        FirstId + static_cast<std::uint32_t>((i * 7 + t) % IdCount);
                    std::shared_ptr<DocumentData> data =
                        (i % 2) ? DocumentData::tryGet(id) : DocumentData::get(id);
                    if (data)
                    {
                        TVKitDocument* handle = data->ovKitDocument.load();
                        if (handle)
                        {
                            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle), id);
                        }
                        EXPECT_FALSE(data->isRemote);
                        seen.fetch_add(1, std::memory_order_relaxed);
                    }
                    TVKitDocument* handle = DocumentData::getOVKitDocument(id);
                    if (handle)
                    {
                        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle), id);
                    }
                    if (i % 5 == 0)
                        DocumentData::deallocate(id);
                }
            });
    for (std::thread& thread : threads)
        thread.join();

    for (std::uint32_t id = FirstId; id < FirstId + IdCount; ++id)
    {
        DocumentData::deallocate(id);
        EXPECT_FALSE(DocumentData::hasEntryForTest(id));
    }
    EXPECT_GT(seen.load(), 0);
}
