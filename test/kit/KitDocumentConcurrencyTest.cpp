// The kit document under engine callbacks from other threads: a storm of callbacks from the
// engine's worker while the kit thread drains them, server messages arriving meanwhile, and
// callbacks that wait for the kit thread while their document goes away.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace kittest;

TEST(KitDocumentConcurrencyTest, CallbacksFromOtherThreadsReachEveryViewInOrder)
{
    const std::shared_ptr<TVKit> engineKit = engine().makeKit();
    TempDocument file;
    KitHarness kit(engineKit);
    kit.loadSession("1", file.url());
    kit.loadSession("2", file.url());
    kit.takeFrames();
    TVKitDocument* const doc = kit.document()->getOVKitDocument().get();

    constexpr int Count = 500;
    std::atomic<bool> start{false};
    // One producer through the engine's worker, one calling the entry points itself, as engine
    // threads of their own do.
    std::thread worker(
        [&]
        {
            while (!start)
                std::this_thread::yield();
            for (int i = 0; i < Count; ++i)
                engine().fireCallback(engineKit.get(), TVKIT_TEST_ON_WORKER, KIT_CALLBACK_COMMENT,
                                      ("g" + std::to_string(i)).c_str());
        });
    std::thread direct(
        [&]
        {
            while (!start)
                std::this_thread::yield();
            for (int i = 0; i < Count; ++i)
                engine().fireViewCallback(doc, 1, TVKIT_TEST_ON_CALLER,
                                          KIT_CALLBACK_REDLINE_TABLE_ENTRY_MODIFIED,
                                          ("v" + std::to_string(i)).c_str());
        });

    start = true;
    // Server traffic goes on meanwhile.
    for (int i = 0; i < 50; ++i)
    {
        kit.send("child-1 dummymsg");
        kit.poll()->kitPoll(0);
    }
    worker.join();
    direct.join();
    ASSERT_TRUE(engine().waitForWorker(engineKit.get()));

    auto countOf = [&](const std::string& prefix) { return kit.framesStartingWith(prefix).size(); };
    ASSERT_TRUE(kit.waitForFrame("client-2 redlinetablemodified: v" + std::to_string(Count - 1)));
    ASSERT_TRUE(kit.waitForFrame("client-2 comment: g" + std::to_string(Count - 1)));
    ASSERT_TRUE(kit.waitForFrame("client-1 comment: g" + std::to_string(Count - 1)));
    kit.pump();

    for (const std::string session : {"client-1 comment: g", "client-2 comment: g"})
    {
        const std::vector<std::string> frames = kit.framesStartingWith(session);
        ASSERT_EQ(static_cast<std::size_t>(Count), frames.size()) << session;
        for (int i = 0; i < Count; ++i)
            EXPECT_EQ(session + std::to_string(i), frames[i]);
    }
    const std::vector<std::string> view =
        kit.framesStartingWith("client-2 redlinetablemodified: v");
    ASSERT_EQ(static_cast<std::size_t>(Count), view.size());
    for (int i = 0; i < Count; ++i)
        EXPECT_EQ("client-2 redlinetablemodified: v" + std::to_string(i), view[i]);
    EXPECT_EQ(0u, countOf("client-1 redlinetablemodified:"));
}

TEST(KitDocumentConcurrencyTest, ACallbackWaitingForTheKitThreadIsDroppedWhenItsDocumentIsGone)
{
    const std::shared_ptr<TVKit> engineKit = engine().makeKit();
    KitHarness kit(engineKit);

    auto gone = std::make_shared<Document>(engineKit, "jailid", "key", "7", "file:///tmp/gone.odt",
                                           nullptr, 0);
    gone->createSession("1");
    void* const data = gone.get();

    // An engine thread of its own calls in: the callback waits for the kit thread.
    std::thread engineThread(
        [data]
        {
            Document::GlobalCallback(KIT_CALLBACK_TEXT_SELECTION, "late", data);
            Document::ViewCallback(KIT_CALLBACK_TEXT_SELECTION, "late", data);
        });
    engineThread.join();

    gone.reset();
    Log::CaptureForTest capture("warning");
    kit.pump();

    EXPECT_TRUE(
        capture.contains("Document::GlobalCallback KIT_CALLBACK_TEXT_SELECTION for a document "
                         "that is gone; dropped"));
    EXPECT_TRUE(
        capture.contains("Document::ViewCallback KIT_CALLBACK_TEXT_SELECTION for a view that "
                         "is gone; dropped"));
}
