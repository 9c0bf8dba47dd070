// The slide-layer compressor: results in queuing order, empty results skipped.

#include "kit/SlideCompressor.hpp"

#include "common/Log.hpp"
#include "common/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

} // namespace

TEST(SlideCompressor, DeliversInQueuingOrderWhenTheLastJobFinishesFirst)
{
    ThreadPool pool(4); // three workers and the caller: the three jobs run at once
    SlideCompressor compressor(pool);

    std::mutex mutex;
    std::condition_variable changed;
    bool lastDone = false;
    std::vector<int> finished;

    const auto waitForLast = [&]
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return lastDone; });
    };
    const auto finish = [&](int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(index);
    };

    bool waited[2] = {false, false};
    for (int i = 0; i < 2; ++i)
        compressor.pushWork(
            [&, i](std::vector<char>& out)
            {
                waited[i] = waitForLast();
                out = bytes("layer" + std::to_string(i));
                finish(i);
            });
    compressor.pushWork(
        [&](std::vector<char>& out)
        {
            out = bytes("layer2");
            {
                std::lock_guard<std::mutex> lock(mutex);
                lastDone = true;
                finished.push_back(2);
            }
            changed.notify_all();
        });

    std::vector<std::string> delivered;
    const std::thread::id caller = std::this_thread::get_id();
    compressor.compress(
        [&](std::vector<char>& out)
        {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            delivered.emplace_back(out.begin(), out.end());
        });

    EXPECT_TRUE(waited[0]);
    EXPECT_TRUE(waited[1]);
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished.front(), 2);
    EXPECT_EQ(delivered, (std::vector<std::string>{"layer0", "layer1", "layer2"}));
}

TEST(SlideCompressor, JobsThatProduceNothingOrFailAreSkipped)
{
    ThreadPool pool(1); // the caller alone: deterministic
    SlideCompressor compressor(pool);
    compressor.pushWork([](std::vector<char>& out) { out = bytes("a"); });
    compressor.pushWork([](std::vector<char>&) {});
    compressor.pushWork(
        [](std::vector<char>& out)
        {
            out = bytes("partial");
            throw std::runtime_error("layer failed");
        });
    compressor.pushWork([](std::vector<char>& out) { out = bytes("d"); });

    Log::CaptureForTest capture(Log::Level::Error);
    std::vector<std::string> delivered;
    compressor.compress([&](std::vector<char>& out)
                        { delivered.emplace_back(out.begin(), out.end()); });

    // A job that throws is logged by the pool, and its half-written layer is not sent.
    EXPECT_TRUE(capture.contains("Exception in thread pool execution: layer failed"));
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "d"}));
}

TEST(SlideCompressor, NothingQueuedRunsNothing)
{
    ThreadPool pool(1);
    SlideCompressor compressor(pool);
    Log::CaptureForTest capture(Log::Level::Trace);
    int calls = 0;
    compressor.compress([&](std::vector<char>&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(capture.count("Compressing 0 layers with 2 threads"), 1u);
}
