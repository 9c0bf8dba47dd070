// The kit poll on the test's own threads: pass counting, wake-ups, the hand-over of engine
// callbacks to the poll's thread, the registry behind the engine's poll callback, and the kit's
// small process-wide services.

#include "kit/KitSocketPoll.hpp"

#include "common/Log.hpp"
#include "common/SigUtil.hpp"
#include "kit/TileRender.hpp"
#include "net/FakeSocket.h"

#include "test/WaitFor.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testsupport::waitFor;

/// A kit poll driven by the calling thread, as the engine thread drives it.
std::shared_ptr<KitSocketPoll> makeDrivenPoll()
{
    // Ownership follows the thread that calls kitPoll, so a test that wants another thread to
    // drive the poll must not use this helper. The returned pointer keeps the kit alive, and
    // resetting it ends the kit.
    std::shared_ptr<KitSocketPoll> poll = KitSocketPoll::create();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and only
    // compiles in a function returning void.
    EXPECT_TRUE(poll->useCallerThread());
    poll->kitPoll(0); // the calling thread becomes the owner
    return poll;
}

/// A socket that is ready in every pass: writable, with its peer kept open.
class AlwaysReadySocket : public Socket
{
public:
    // The counter is held by reference, so it must outlive the socket and with it the poll that
    // the socket is inserted into.
    AlwaysReadySocket(int fd, std::atomic<int>& passes)
        : Socket(fd, Type::Unix, std::chrono::steady_clock::now()), _passes(passes)
    {
    }
    // Asks for POLLOUT alone and leaves the timeout argument as it was, so readiness comes from
    // the pipe being writable and not from a deadline.
    int getPollEvents(TimePoint, std::int64_t&) override { return POLLOUT; }
    void handlePoll(SocketDisposition&, TimePoint, int events) override
    {
        // Only a pass that reports the socket writable is counted, so the counter equals the
        // number of passes with activity.
        if (events & POLLOUT)
            ++_passes;
    }

private:
    std::atomic<int>& _passes;
};

/// The engine callbacks that arrived, with the thread they arrived on.
struct Received
{
    // The payload is copied into a string, so a record stays readable after the callback has
    // returned. An empty optional stands for a null pointer, which keeps null apart from an empty
    // string.
    struct Call
    {
        int type;
        std::optional<std::string> payload;
        void* data;
        std::thread::id thread;
    };
    // Guards calls, since the callback may arrive on a thread other than the one that inspects the
    // result.
    std::mutex mutex;
    std::vector<Call> calls;

    // Returns a copy, so a test can walk through the calls without holding the lock.
    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Global because a plain function pointer cannot capture the fixture, and the data argument is
// itself under test and cannot carry the receiver. It is only set between SetUp and TearDown.
Received* received = nullptr;

// Dereferences received without a check, so it may only run while a KitPollTest fixture is set up.
void recordCallback(int type, const char* payload, void* data)
{
    std::lock_guard<std::mutex> lock(received->mutex);
    received->calls.push_back(
        {type, payload != nullptr ? std::optional<std::string>(payload) : std::nullopt, data,
         std::this_thread::get_id()});
}

class KitPollTest : public testing::Test
{
protected:
    // The kit registry is process-wide. A poll left over from an earlier test would change what
    // getCurrent returns and would keep the engine loop from waiting for a kit.
    void SetUp() override
    {
        received = &_received;
        ASSERT_EQ(KitSocketPoll::getLiveCountForTest(), 0u) << "a previous test left a kit poll";
    }
    void TearDown() override { received = nullptr; }

    /// Pushes from a thread of its own (as the engine's worker does); the push's answer.
    static bool pushFromAnotherThread(int type, const char* payload, void* data)
    {
        // launch::async forces a separate thread. A deferred call would run inside get() on the
        // test's thread, where the push is refused if that thread owns the poll. Waiting in get()
        // also means that successive pushes are queued in the order of the calls.
        return std::async(std::launch::async,
                          [=]
                          {
                              return KitSocketPoll::pushToMainThread(
                                  recordCallback, static_cast<TVKitCallbackType>(type), payload,
                                  data);
                          })
            .get();
    }

    // gtest builds a new fixture for each test, so every test starts with an empty record.
    Received _received;
};

TEST_F(KitPollTest, NonBlockingPollWithConstantActivityMakesSixteenPassesAndCountsFifteen)
{
    // The poll is declared before the counter, so at the end of the scope the counter would be
    // destroyed first. That is why the test resets the poll by hand while the counter still
    // exists.
    std::shared_ptr<KitSocketPoll> poll = makeDrivenPoll();
    int fds[2];
    ASSERT_EQ(fakeSocketPipe2(fds), 0);
    std::atomic<int> passes{0};
    ASSERT_TRUE(poll->insertNewSocket(std::make_shared<AlwaysReadySocket>(fds[0], passes)));
    // The new socket need not take part in the very next pass, so the poll is driven until the
    // socket has been handled once.
    ASSERT_TRUE(waitFor(
        [&]
        {
            poll->kitPoll(0);
            return passes.load() > 0;
        }));

    // Drops the warm-up passes, so that the next call is counted alone.
    passes = 0;
    // The two numbers differ by one: the socket is handled sixteen times in this single call,
    // while the call returns 15.
    EXPECT_EQ(poll->kitPoll(-1), 15);
    EXPECT_EQ(passes.load(), 16);

    poll.reset();
    // Only the peer end is closed here, because fds[0] was handed to the socket.
    fakeSocketClose(fds[1]);
}

TEST_F(KitPollTest, NonBlockingPollWithoutActivityCountsNothing)
{
    std::shared_ptr<KitSocketPoll> poll = makeDrivenPoll();
    // With no socket ready and no wake-up pending, -1 returns at once like 0 does, and neither
    // reports any activity.
    EXPECT_EQ(poll->kitPoll(-1), 0);
    EXPECT_EQ(poll->kitPoll(0), 0);
}

TEST_F(KitPollTest, TimedPollThatIsWokenEndsAfterThatPass)
{
    // makeDrivenPoll would make the test's thread the owner by its first pass. Here the first
    // kitPoll runs on the async thread, which is then the one that drives the poll.
    std::shared_ptr<KitSocketPoll> poll = KitSocketPoll::create();
    ASSERT_TRUE(poll->useCallerThread());
    // Taken before the thread starts, so that a higher count later shows the poll has really gone
    // to sleep. A wakeup sent earlier would not test the interruption of a wait.
    const int waitersBefore = fakeSocketWaitingThreadsForTest();
    std::future<int> result =
        std::async(std::launch::async, [&] { return poll->kitPoll(60 * 1000 * 1000); });
    ASSERT_TRUE(waitFor([&] { return fakeSocketWaitingThreadsForTest() > waitersBefore; }));
    poll->wakeup();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // One pass was counted, and the call returned without waiting out the rest of its timeout.
    EXPECT_EQ(result.get(), 1);
}

TEST_F(KitPollTest, TerminationStopsEveryPassAtOnce)
{
    std::shared_ptr<KitSocketPoll> poll = makeDrivenPoll();
    Log::CaptureForTest capture(Log::Level::Trace);
    // Set only after makeDrivenPoll, whose own first pass would otherwise already be stopped. The
    // flag is process-wide, so the checks before the reset are non-fatal and cannot skip it.
    SigUtil::setTerminationFlag();
    EXPECT_EQ(poll->kitPoll(0), -1);
    EXPECT_EQ(poll->kitPoll(-1), -1);
    SigUtil::resetTerminationFlags();
    EXPECT_TRUE(capture.contains("Termination of unipoll mainloop flagged"));
}

TEST_F(KitPollTest, PushOnThePollThreadIsRefusedSoTheCallerHandlesItAtOnce)
{
    std::shared_ptr<KitSocketPoll> poll = makeDrivenPoll();
    int data = 0;
    // False tells the caller that nothing was queued and that it has to handle the callback
    // itself.
    EXPECT_FALSE(
        KitSocketPoll::pushToMainThread(recordCallback, KIT_CALLBACK_STATE_CHANGED, "x", &data));
    // This pass would deliver the callback if the refused push had queued it after all.
    poll->kitPoll(0);
    EXPECT_TRUE(_received.snapshot().empty());
}

TEST_F(KitPollTest, PushFromAnotherThreadRunsOnThePollThreadInOrderWithItsPayload)
{
    std::shared_ptr<KitSocketPoll> poll = makeDrivenPoll();
    Log::CaptureForTest capture(Log::Level::Trace);
    // Only the address matters: it has to come back unchanged with the callback.
    int data = 0;
    EXPECT_TRUE(pushFromAnotherThread(KIT_CALLBACK_STATE_CHANGED, ".kemo:Bold=true", &data));
    // A null payload, followed by an empty one, checks that the hand-over between threads keeps
    // the two apart.
    EXPECT_TRUE(pushFromAnotherThread(KIT_CALLBACK_ERROR, nullptr, nullptr));
    EXPECT_TRUE(pushFromAnotherThread(KIT_CALLBACK_CELL_CURSOR, "", &data));
    EXPECT_TRUE(_received.snapshot().empty()) << "nothing runs before the poll's pass";

    EXPECT_GE(poll->kitPoll(0), 1) << "the push woke the poll";
    const std::vector<Received::Call> calls = _received.snapshot();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].type, KIT_CALLBACK_STATE_CHANGED);
    EXPECT_EQ(calls[0].payload, ".kemo:Bold=true");
    EXPECT_EQ(calls[0].data, &data);
    EXPECT_EQ(calls[1].type, KIT_CALLBACK_ERROR);
    EXPECT_EQ(calls[1].payload, std::nullopt);
    EXPECT_EQ(calls[1].data, nullptr);
    EXPECT_EQ(calls[2].payload, "");
    for (const Received::Call& call : calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    // Each of the three pushes logs one line when it is queued and another when it is run.
    EXPECT_EQ(capture.count("Unusual push callback to main thread"), 3u);
    EXPECT_EQ(capture.count("Unusual process callback in main thread"), 3u);
}

TEST_F(KitPollTest, PushStillReachesTheEngineThreadAfterTheNewestKitEnded)
{
    std::shared_ptr<KitSocketPoll> first = makeDrivenPoll();
    std::shared_ptr<KitSocketPoll> second = makeDrivenPoll();
    // The newest kit is the current one, and when it ends the role falls back to the kit before
    // it.
    EXPECT_EQ(KitSocketPoll::getCurrent(), second);
    second.reset();
    EXPECT_EQ(KitSocketPoll::getCurrent(), first);

    // Pushed after the newest kit has gone, so the callback has to be run by a pass of the older
    // kit.
    EXPECT_TRUE(pushFromAnotherThread(KIT_CALLBACK_INVALIDATE_TILES, "EMPTY", nullptr));
    first->kitPoll(0);
    const std::vector<Received::Call> calls = _received.snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

TEST_F(KitPollTest, PushWithoutAnyKitIsDroppedWithALine)
{
    Log::CaptureForTest capture(Log::Level::Warning);
    EXPECT_EQ(KitSocketPoll::getCurrent(), nullptr);
    // True although the callback is dropped: false would tell the caller to run it on its own
    // thread.
    EXPECT_TRUE(pushFromAnotherThread(KIT_CALLBACK_STATE_CHANGED, "x", nullptr));
    EXPECT_TRUE(
        capture.contains("No kit is alive: dropping engine callback [8] from another thread"));

    // A kit created later must not receive what was dropped before it existed.
    std::shared_ptr<KitSocketPoll> poll = makeDrivenPoll();
    poll->kitPoll(0);
    EXPECT_TRUE(_received.snapshot().empty());
}

TEST_F(KitPollTest, PollCallbackSleepsWithoutKitsDropsWhatWaitedAndWakesForANewKit)
{
    Log::CaptureForTest capture(Log::Level::Warning);
    std::shared_ptr<KitSocketPoll> ending = makeDrivenPoll();
    // The callback is accepted while its kit lives but is still waiting when the kit ends, unlike
    // a push that finds no kit and is dropped on the spot.
    EXPECT_TRUE(pushFromAnotherThread(KIT_CALLBACK_TEXT_SELECTION, "stale", nullptr));
    ending.reset(); // its document is gone before the engine thread got to the callback

    std::future<int> engineLoopPass =
        std::async(std::launch::async,
                   [] { return kitMainLoopPollCallback(KitPollInternal::callbackData(), -1); });
    ASSERT_TRUE(waitFor([] { return KitPollInternal::isWaitingForKitForTest(); }));
    // A wait of zero only asks for the state, and a future that is not ready shows the loop is
    // still asleep. The drop line is checked at this point because the loop discards stale
    // callbacks before it sleeps.
    EXPECT_NE(engineLoopPass.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(capture.contains(
        "No kit is alive: dropping engine callback [2] pushed from another thread"));

    std::shared_ptr<KitSocketPoll> arriving = KitSocketPoll::create();
    ASSERT_EQ(engineLoopPass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(engineLoopPass.get(), 0);
    EXPECT_FALSE(KitPollInternal::isWaitingForKitForTest());
    // The stale callback was discarded and did not pass to the new kit.
    EXPECT_TRUE(_received.snapshot().empty());
}

TEST_F(KitPollTest, ShutdownOrTerminationWakesTheEngineLoopThatWaitsForAKit)
{
    // Either request has to end the wait by itself, so the flags are cleared between the two
    // rounds.
    for (const auto stop : {&SigUtil::requestShutdown, &SigUtil::setTerminationFlag})
    {
        std::future<int> engineLoopPass =
            std::async(std::launch::async,
                       [] { return kitMainLoopPollCallback(KitPollInternal::callbackData(), -1); });
        ASSERT_TRUE(waitFor([] { return KitPollInternal::isWaitingForKitForTest(); }));
        stop();
        // The result is kept in a variable rather than asserted here, so the flags are reset and a
        // stuck loop is released first. The future of std::async blocks in its destructor until
        // the thread ends, so an early return would hang the test.
        const bool woke =
            engineLoopPass.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        SigUtil::resetTerminationFlags();
        if (!woke)
            KitSocketPoll::create(); // releases it, so that the test ends
        ASSERT_TRUE(woke) << "the engine loop slept through the stop";
        EXPECT_EQ(engineLoopPass.get(), 0);
        EXPECT_FALSE(KitPollInternal::isWaitingForKitForTest());
    }
}

TEST_F(KitPollTest, PollCallbackSleepsThroughOtherSocketsDataUntilItsKitsHaveSomething)
{
    // A packet that waits for another reader (a server thread, a page) is no work of the
    // engine's: its loop sleeps on the kits' own descriptors.
    int other[2];
    ASSERT_EQ(fakeSocketPipe2(other), 0);
    ASSERT_EQ(fakeSocketWrite(other[1], "x", 1), 1);
    std::shared_ptr<KitSocketPoll> kit = KitSocketPoll::create();
    // Starts an engine pass and returns once it is asleep on descriptors, which shows as one more
    // waiting thread. Its checks are non-fatal because the lambda returns a value.
    const auto sleepingPass = [&]
    {
        const int waitersBefore = fakeSocketWaitingThreadsForTest();
        std::future<int> pass =
            std::async(std::launch::async,
                       [] { return kitMainLoopPollCallback(KitPollInternal::callbackData(), -1); });
        EXPECT_TRUE(waitFor([&] { return fakeSocketWaitingThreadsForTest() > waitersBefore; }));
        EXPECT_NE(pass.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        return pass;
    };

    // Woken through its kit's poll, and by a kit made while it sleeps.
    std::future<int> pass = sleepingPass();
    kit->wakeup();
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A wake-up left pending would end the next sleeping pass before the new kit is created.
    kitMainLoopPollCallback(KitPollInternal::callbackData(), 0); // takes the wake-up in

    pass = sleepingPass();
    std::shared_ptr<KitSocketPoll> arriving = KitSocketPoll::create();
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    // The byte is still unread, so none of the engine's passes consumed another reader's data.
    EXPECT_EQ(fakeSocketAvailableDataLength(other[0]), 1);
    fakeSocketClose(other[0]);
    fakeSocketClose(other[1]);
}

TEST_F(KitPollTest, PollCallbackPollsEveryLiveKit)
{
    // Each is the engine's to drive from the moment it is registered.
    std::shared_ptr<KitSocketPoll> a = KitSocketPoll::create();
    std::shared_ptr<KitSocketPoll> b = KitSocketPoll::create();
    std::thread engine([] { kitMainLoopPollCallback(KitPollInternal::callbackData(), 0); });
    // The owners are compared only after the callback has finished on the other thread.
    engine.join();
    // Both polls now belong to the thread that ran the callback, not to this one.
    EXPECT_NE(a->getThreadOwner(), ProcUtil::getThreadId());
    EXPECT_NE(b->getThreadOwner(), ProcUtil::getThreadId());
    EXPECT_EQ(a->getThreadOwner(), b->getThreadOwner());
}

TEST_F(KitPollTest, WakeCallbackWakesEveryKitOnlyWithData)
{
    std::shared_ptr<KitSocketPoll> a = makeDrivenPoll();
    std::shared_ptr<KitSocketPoll> b = makeDrivenPoll();
    // Without data the callback wakes no kit, so both polls report no activity. With data each
    // poll reports exactly one pass.
    kitMainLoopWakeCallback(nullptr);
    EXPECT_EQ(a->kitPoll(0), 0);
    EXPECT_EQ(b->kitPoll(0), 0);
    kitMainLoopWakeCallback(KitPollInternal::callbackData());
    EXPECT_EQ(a->kitPoll(0), 1);
    EXPECT_EQ(b->kitPoll(0), 1);

    // The answer follows the data pointer here: null gives false, and the callback data gives true
    // although no input was queued.
    EXPECT_FALSE(kitAnyInputCallback(nullptr));
    EXPECT_TRUE(kitAnyInputCallback(KitPollInternal::callbackData()));
}

TEST_F(KitPollTest, EachKitPollHasItsOwnTerminationData)
{
    std::shared_ptr<KitSocketPoll> poll = KitSocketPoll::create();
    EXPECT_EQ(poll->name(), "kit");
    EXPECT_FALSE(poll->getDocument());
    std::shared_ptr<KitSocketPoll::TerminationData> data = poll->getTerminationData();
    ASSERT_TRUE(data);
    // The first data object is still held while the second poll is created, so its address cannot
    // be reused and the comparison is meaningful.
    EXPECT_NE(data, KitSocketPoll::create()->getTerminationData());

    // The waiter may reach its wait before or after setTerminate, and the join has to return in
    // both orders.
    std::thread waiter([data] { data->waitForTerminate(); });
    data->setTerminate();
    waiter.join();
    EXPECT_TRUE(data->isTerminated());
}

TEST(KitServices, TileWireIdAdvancesOnlyWhenAsked)
{
    // The id is process-wide and may already have advanced, so the test compares with a start
    // value. Passing true advances the id and returns the new value.
    const unsigned start = currentTileWireId(false);
    EXPECT_EQ(currentTileWireId(false), start);
    EXPECT_EQ(currentTileWireId(true), start + 1);
    EXPECT_EQ(currentTileWireId(false), start + 1);
}

TEST(KitServices, JailCheckReportsItsFailureOncePerProcess)
{
    KitPollInternal::setJailPathsForTest("", "");
    // The check reports once per process, so its memory is cleared to make this test independent
    // of earlier ones.
    KitPollInternal::resetJailCheckForTest();
    Log::CaptureForTest capture(Log::Level::Trace);
    consistencyCheckJail();
    // The comparison covers the whole list of messages, so a second report from this call would
    // fail the test.
    consistencyCheckJail();
    const std::vector<std::string> messages = capture.messages();
    const std::vector<std::string> expected = {
        "Fatal system error: Kit jail is missing its TVKit directory at ''",
        "Fatal system error: Kit jail is missing its user directory at ''",
        "A fatal system error indicates that, outside the control of ZIRA major structural "
        "changes have occurred in our filesystem. These are potentially indicative of an "
        "operator damaging the system, and will inevitably cause document data-loss and/or "
        "malfunction."};
    EXPECT_EQ(messages, expected);
}

TEST(KitServices, JailCheckPassesForACompleteJail)
{
    namespace fs = std::filesystem;
    const testsupport::TempFolder folder("kit-jail");
    const std::string& jail = folder.path();
    fs::create_directory(jail + "/user");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the check looks for it.
    std::ofstream(jail + "/kemorc") << "[Bootstrap]\n";

    KitPollInternal::setJailPathsForTest(jail, jail + "/user");
    KitPollInternal::resetJailCheckForTest();
    Log::CaptureForTest capture(Log::Level::Trace);
    consistencyCheckJail();
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Passed system consistency check"});

    // Later checks in this process must not look into the temporary folder of this test.
    KitPollInternal::setJailPathsForTest("", "");
    KitPollInternal::resetJailCheckForTest();
}

} // namespace
