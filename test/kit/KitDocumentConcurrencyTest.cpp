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

    for (const bool addressReused : {false, true})
    {
        SCOPED_TRACE(addressReused ? "a new object at the old address" : "the address is free");
        auto gone = std::make_shared<Document>(engineKit, "jailid", "key", "7",
                                               "file:///tmp/gone.odt", nullptr, 0);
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
        // What a new object made at the same address would do; the stale callbacks must not
        // take it for theirs (they would read freed memory).
        if (addressReused)
            CallbackLiveness::add(data);
        Log::CaptureForTest capture("warning");
        kit.pump();
        CallbackLiveness::remove(data);

        EXPECT_EQ(2u, capture.count("Engine callback [2] pushed for a document or view that is "
                                    "gone; dropped"));
    }

    // Gone before the engine called: nothing is pushed at all.
    auto gone = std::make_shared<Document>(engineKit, "jailid", "key", "8", "file:///tmp/gone.odt",
                                           nullptr, 0);
    void* const data = gone.get();
    gone.reset();
    Log::CaptureForTest capture("warning");
    std::thread([data] { Document::GlobalCallback(KIT_CALLBACK_TEXT_SELECTION, "late", data); })
        .join();
    EXPECT_TRUE(
        capture.contains("Document::GlobalCallback KIT_CALLBACK_TEXT_SELECTION for a document "
                         "that is gone; dropped"));
}

TEST(KitDocumentConcurrencyTest, WorkerCallbacksForADocumentThatWentFirstAreDropped)
{
    const std::shared_ptr<TVKit> engineKit = engine().makeKit();
    TempDocument file;

    for (const bool addressReused : {false, true})
    {
        SCOPED_TRACE(addressReused ? "new data at the old addresses" : "the addresses are free");
        KitHarness kit(engineKit);
        kit.loadSession("1", file.url());
        // The handler lets go of the document; the poll keeps it.
        kit.send("exit");
        kit.pump();
        kit.takeFrames();
        std::shared_ptr<Document> document = kit.document();
        ASSERT_TRUE(document);
        const int viewId = document->findSession("1")->getViewId();
        const void* const documentData = document.get();
        const void* const viewData = document->callbackDataForTest(viewId);
        ASSERT_NE(nullptr, viewData);

        // The engine's worker calls both callbacks: they wait for the kit thread.
        engine().fireViewCallback(document->getOVKitDocument().get(), viewId, TVKIT_TEST_ON_WORKER,
                                  KIT_CALLBACK_TEXT_SELECTION, "late");
        engine().fireCallback(engineKit.get(), TVKIT_TEST_ON_WORKER, KIT_CALLBACK_STATE_CHANGED,
                              ".kemo:Bold=true");
        ASSERT_TRUE(engine().waitForWorker(engineKit.get()));

        // The document (and with it every view's data) goes before the kit thread drains.
        kit.poll()->setDocument(nullptr);
        const std::weak_ptr<Document> weak = document;
        document.reset();
        ASSERT_TRUE(weak.expired());
        if (addressReused)
        {
            CallbackLiveness::add(documentData);
            CallbackLiveness::add(viewData);
        }

        Log::CaptureForTest capture("warning");
        kit.pump();
        CallbackLiveness::remove(documentData);
        CallbackLiveness::remove(viewData);
        EXPECT_EQ(1u, capture.count("Engine callback [2] pushed for a document or view that is "
                                    "gone; dropped"));
        EXPECT_EQ(1u, capture.count("Engine callback [8] pushed for a document or view that is "
                                    "gone; dropped"));
        EXPECT_TRUE(kit.framesStartingWith("client-1 textselection:").empty());
        EXPECT_TRUE(kit.framesStartingWith("client-1 statechanged:").empty());
    }
}
