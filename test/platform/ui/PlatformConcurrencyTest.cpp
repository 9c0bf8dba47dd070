// Threads posting to a window while its thread destroys it: every payload is freed exactly once,
// and nothing reaches the procedure after WM_NCDESTROY.
#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ui;

namespace
{

// Messages from WM_APP upwards are free for the application, so this one cannot be mistaken for a
// system message.
constexpr std::uint32_t Work = WM_APP + 1;

TEST(PlatformConcurrencyTest, PostsRacingADestroyAreFreedOnceAndNeverDeliveredAfterNcDestroy)
{
    HeadlessPlatform platform;
    uitest::Recorder recorder(platform);
    // Payloads may be freed on a producer's thread or on this one, hence the atomic. The plain
    // counters below are touched only by this thread, where the window's handlers run.
    std::atomic<int> freed{0};
    int delivered = 0;
    int afterNcDestroy = 0;
    bool ncDestroyed = false;
    const WindowHandle window = recorder.create();
    recorder.on(Work,
                [&](Message& message)
                {
                    EXPECT_NE(nullptr, message.payload.get<std::unique_ptr<uitest::Tracked>>());
                    ++delivered;
                    // The race shows up here as a count instead of a crash: a delivery after
                    // WM_NCDESTROY adds one, and the test expects zero.
                    afterNcDestroy += ncDestroyed ? 1 : 0;
                    return 0;
                });
    recorder.on(WM_NCDESTROY,
                [&](Message&)
                {
                    ncDestroyed = true;
                    return 0;
                });

    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < perProducer; ++i)
                {
                    // The payload is handed over whether or not the post succeeds. A refused one
                    // must be freed too, which is why the total below is 4 * 2000 = 8000 and not
                    // just the accepted posts.
                    if (platform.post(window, Work, 0, i, uitest::trackedPayload(freed, i)))
                        ++accepted;
                    else
                        ++refused;
                }
            });
    }
    // Take some of the posts, then destroy the window while the producers are still posting.
    platform.runLoop(
        [&] {
            // The second half ends the loop if posts are refused and 100 deliveries are never
            // reached; without it the test could hang instead of failing.
            return delivered >= 100 || accepted.load() + refused.load() == producers * perProducer;
        });
    // The producers are joined only after this call, so that posts can arrive before, during and
    // after the destruction.
    ASSERT_TRUE(platform.destroyWindow(window));
    for (std::thread& thread : threads)
        thread.join();
    // With the producers finished, this last pump would deliver anything wrongly left in the
    // queue, and the handler would count it.
    platform.pumpPending();

    EXPECT_EQ(0, afterNcDestroy);
    EXPECT_EQ(producers * perProducer, accepted.load() + refused.load());
    EXPECT_EQ(producers * perProducer, freed.load()) << "each payload freed exactly once";
    // Accepted posts that were still queued when the window went are freed undelivered, so the two
    // numbers need not be equal.
    EXPECT_LE(delivered, accepted.load());
    EXPECT_EQ(0U, platform.queuedForTest(std::this_thread::get_id()));
}

TEST(PlatformConcurrencyTest, SendsFromManyThreadsAreAnsweredOnceEach)
{
    HeadlessPlatform platform;
    uitest::Recorder recorder(platform);
    const WindowHandle window = recorder.create();
    int handled = 0;
    recorder.on(Work,
                [&](Message& message)
                {
                    ++handled;
                    // The reply depends on the request, so a sender that receives the answer to a
                    // different value does not count it.
                    return static_cast<LResult>(message.lParam + 1);
                });
    constexpr int senders = 4;
    constexpr int perSender = 200;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < perSender; ++i)
                {
                    if (platform.send(window, Work, 0, i) == i + 1)
                        ++answered;
                }
            });
    }
    // Each sender blocks until this thread answers, so the loop must run before the join. It ends
    // after 4 * 200 = 800 requests.
    platform.runLoop([&] { return handled == senders * perSender; });
    // The last request being handled does not mean that its sender has counted the reply yet; the
    // join makes the total final.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(senders * perSender, answered.load());
}

} // namespace
