// The stand-in document engine on its own: loaded by path as the kit loads it, driven through
// its C tables and its test-control exports, with its main loop and worker thread running.

#include "platform/engine/TVKit.h"
#include "platform/engine/TVKitTestControl.h"
#include "test/TempFolder.hpp"
#include "test/EngineControls.hpp"
#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Upper bound in milliseconds for the timed waits of this file. The waits end as soon as their
// condition holds, so a passing run does not spend it. LoopDriver::poll uses the same bound for a
// poll without limit, so a lost wake-up ends in a failed check and not in a hang.
constexpr int WaitMs = 20000;

using testsupport::EngineControls;

std::string take(char* text)
{
    return EngineControls::take(text, "<null>");
}

/// What callbacks reached a recorder, and on which thread.
struct Recorder
{
    // The payload is held as an optional string so that a null payload stays apart from an empty
    // one: the worker callback below is fired with nullptr and must come back as nullopt.
    struct Call
    {
        int type;
        std::optional<std::string> payload;
        std::thread::id thread;
    };

    // Guards `calls`, which callbacks fill from the test thread, the engine's worker and the main
    // loop. The condition variable is notified after each push.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Call> calls;

    // Static, so that its address fits the engine's C callback type; `data` must be the Recorder
    // given at registration. The thread id is taken here because the callback runs on the thread
    // that delivers it, and that is what the test compares.
    static void callback(int type, const char* payload, void* data)
    {
        auto* self = static_cast<Recorder*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back(
            {type, payload != nullptr ? std::optional<std::string>(payload) : std::nullopt,
             std::this_thread::get_id()});
        self->cv.notify_all();
    }

    // Waits for a total since construction, not for new calls: waitForCalls(2) followed by
    // waitForCalls(3) waits for one more. Calls that came before the wait count too, as the
    // predicate is checked first. False means the time ran out.
    bool waitForCalls(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(WaitMs),
                           [&] { return calls.size() >= count; });
    }

    // Hands out a copy made under the lock, since a later callback may push and reallocate the
    // vector while the test is still indexing into it.
    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

/// A main loop on its own thread, with the kit's side of the loop recorded.
struct LoopDriver
{
    std::atomic<int> polls{0};
    // Wake-ups not yet consumed by a poll. wake() raises the count under the mutex although it is
    // atomic: otherwise a wake-up could fall between poll's check of the predicate and its going
    // to sleep, and be lost.
    std::atomic<int> wakes{0};
    // Starts at a value other than the -1 the idle test expects, so that a loop which has not
    // polled yet cannot pass for one that polled without limit.
    std::atomic<int> lastTimeout{12345};
    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id loopThread;
    std::thread thread;

    static int poll(void* data, int timeoutMicroS)
    {
        auto* self = static_cast<LoopDriver*>(data);
        self->lastTimeout = timeoutMicroS;
        ++self->polls;
        // Sleep until woken, as the kit does, so that a wake-up is what moves the loop on.
        std::unique_lock<std::mutex> lock(self->mutex);
        // A negative timeout means no limit and sleeps up to WaitMs. Zero or a positive one does
        // not sleep here: with 5000 microseconds the wait is 0 ms and just looks at `wakes`.
        self->cv.wait_for(lock, std::chrono::milliseconds(timeoutMicroS < 0 ? WaitMs : 0),
                          [self] { return self->wakes.load() > 0; });
        // Resets the count while the mutex is still held, so wake-ups collapse: after three calls
        // of wake() one poll returns and the next one sleeps again.
        self->wakes = 0;
        return 0;
    }

    static void wake(void* data)
    {
        auto* self = static_cast<LoopDriver*>(data);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            ++self->wakes;
        }
        self->cv.notify_all();
    }

    // The thread stores its id before it enters runLoop, so id() is already right when a callback
    // arrives from the loop. A test must call stopLoop and then join `thread` before the driver is
    // destroyed, because destroying a joinable std::thread ends the process.
    void start(TVKit* kit)
    {
        thread = std::thread(
            [this, kit]
            {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    loopThread = std::this_thread::get_id();
                }
                kit->pClass->runLoop(kit, poll, wake, this);
            });
    }

    std::thread::id id()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return loopThread;
    }
};

// Gives each test its own kit. `_engine` is a member built before SetUp and destroyed after
// TearDown, so the controls are there for the kit's whole life. A test that destroys the kit
// itself has to set `_kit` to null, or TearDown destroys it a second time.
class EngineThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _kit = _engine.hook2("/opt/engine/", "file:///tmp/profile");
        ASSERT_NE(_kit, nullptr);
    }

    void TearDown() override
    {
        if (_kit != nullptr)
            _kit->pClass->destroy(_kit);
    }

    const EngineControls _engine{std::string(TV_INSTALL_DIR) + "/mergedov.so"};
    TVKit* _kit = nullptr;
};

TEST_F(EngineThreadsTest, OperationTableHoldsTheKitOperationsAtTheirNumbersAndReservedSlotsEmpty)
{
    // Reads the table as a plain array of function pointers, so that slot n is the n-th pointer of
    // the struct. This needs a table made of function pointers alone.
    const auto* slots = reinterpret_cast<void (*const*)(void)>(_kit->pClass);
    // Slots 0 to 38 are 39 in number; 25 are listed here and the other 14, such as 1, 8 and 9,
    // must be null.
    const std::vector<int> operations = {0,  2,  3,  4,  5,  6,  7,  10, 11, 12, 14, 15, 21,
                                         22, 24, 27, 28, 30, 31, 32, 33, 35, 36, 37, 38};
    for (int slot = 0; slot <= 38; ++slot)
    {
        // Compared both ways: a listed slot that is null fails, and so does a reserved one that is
        // filled. Someone who adds an operation must add its number above.
        const bool isOperation =
            std::find(operations.begin(), operations.end(), slot) != operations.end();
        EXPECT_EQ(slots[slot] != nullptr, isOperation) << "slot " << slot;
    }
}

TEST_F(EngineThreadsTest, CallLogRecordsTheHookAndEveryKitCallWithItsArguments)
{
    const TVKitClass& k = *_kit->pClass;
    std::free(k.getError(_kit));
    k.registerCallback(_kit, Recorder::callback, this);
    k.setOptionalFeatures(_kit, 19);
    k.setDocumentPassword(_kit, "file:///a.odt", "secret");
    k.setOption(_kit, "flushconfig", "");
    k.trimMemory(_kit, 4096);
    k.cancelScriptCall(_kit, "call-1");
    EXPECT_FALSE(k.hasLegacyScriptUse(_kit));
    EXPECT_EQ(k.translateDocument(_kit, "file:///a", "file:///b", "de-DE"), 0);

    // In the order of the calls, with the hook itself first. Pointers appear as the words fn and
    // data, and the password appears as the word password: "secret" must not reach the log.
    const std::vector<std::string> expected = {
        R"(tvkit_hook_2("/opt/engine/", "file:///tmp/profile"))",
        "kit.getError()",
        "kit.registerCallback(fn, data)",
        "kit.setOptionalFeatures(19)",
        R"(kit.setDocumentPassword("file:///a.odt", password))",
        R"(kit.setOption("flushconfig", ""))",
        "kit.trimMemory(4096)",
        R"(kit.cancelScriptCall("call-1"))",
        "kit.hasLegacyScriptUse()",
        R"(kit.translateDocument("file:///a", "file:///b", "de-DE"))"};
    EXPECT_EQ(_engine.calls(_kit), expected);
    EXPECT_EQ(take(_engine.getOption(_kit, "flushconfig")), "");

    _engine.clearCallLog(_kit);
    EXPECT_TRUE(_engine.calls(_kit).empty());
}

TEST_F(EngineThreadsTest, CallLogPastItsLimitKeepsTheFirstAndTheNewestEntriesInOrder)
{
    // Far more calls than the log keeps, some of them as long as an entry gets, so that the oldest
    // go across every way the entries are stored; then again after a clear.
    constexpr int Limit = 16384;
    const TVKitClass& k = *_kit->pClass;
    const std::string longUrl = "file:///" + std::string(4000, 'a');
    for (int round = 0; round < 2; ++round)
    {
        // 3 * 16384 + 7 = 49159 calls per round, so the log has to drop entries in both rounds.
        // Calls 1, 51, 101 and so on carry the long URL; call 0 is a plain trimMemory(0), which
        // the second round expects as its first entry.
        const int calls = 3 * Limit + 7;
        for (int i = 0; i < calls; ++i)
            if (i % 50 == 1)
                k.cancelScriptCall(_kit, longUrl.c_str());
            else
                k.trimMemory(_kit, i);
        const std::vector<std::string> log = _engine.calls(_kit);
        ASSERT_EQ(log.size(), std::size_t(Limit)) << "round " << round;
        EXPECT_EQ(log.front(), round == 0 ? R"(tvkit_hook_2("/opt/engine/", "file:///tmp/profile"))"
                                          : "kit.trimMemory(0)");
        for (int n = 1; n < Limit; ++n)
        {
            // Entry 0 is the first one ever logged, so the other 16383 places belong to the newest
            // calls. Entry 1 is call 49159 - 16384 + 1 = 32776, and entry 16383 is call 49158, the
            // last.
            const int i = calls - Limit + n;
            const std::string expected = i % 50 == 1 ? "kit.cancelScriptCall(\"" + longUrl + "\")"
                                                     : "kit.trimMemory(" + std::to_string(i) + ")";
            ASSERT_EQ(log[n], expected) << "round " << round << ", entry " << n;
        }
        _engine.clearCallLog(_kit);
        EXPECT_TRUE(_engine.calls(_kit).empty());
    }
}

TEST_F(EngineThreadsTest, CallbacksComeFromTheCallerTheWorkerOrTheMainLoopAsAsked)
{
    Recorder recorder;
    _kit->pClass->registerCallback(_kit, Recorder::callback, &recorder);

    LoopDriver loop;
    loop.start(_kit);
    // The loop must be running before a callback is sent to it, and its thread id must be stored
    // before the comparisons at the end.
    ASSERT_EQ(_engine.waitForLoop(_kit, WaitMs), 1);

    EXPECT_EQ(_engine.fireCallback(_kit, TVKIT_TEST_ON_CALLER, TVKIT_CALLBACK_STATE_CHANGED,
                                   ".kemo:Bold=true"),
              1);
    EXPECT_EQ(_engine.fireCallback(_kit, TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_ERROR, nullptr), 1);
    // Waits for the worker's callback before the main-loop one is fired. Without this the two
    // threads could record in either order, and the fixed indexes 0, 1 and 2 below would not hold.
    ASSERT_TRUE(recorder.waitForCalls(2));
    EXPECT_EQ(_engine.fireCallback(_kit, TVKIT_TEST_ON_MAIN_LOOP, TVKIT_CALLBACK_CELL_CURSOR,
                                   "1, 2, 3, 4"),
              1);
    ASSERT_TRUE(recorder.waitForCalls(3));

    const std::vector<Recorder::Call> calls = recorder.snapshot();
    EXPECT_EQ(calls[0].type, TVKIT_CALLBACK_STATE_CHANGED);
    EXPECT_EQ(calls[0].payload, ".kemo:Bold=true");
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

    EXPECT_EQ(calls[1].type, TVKIT_CALLBACK_ERROR);
    EXPECT_EQ(calls[1].payload, std::nullopt);
    EXPECT_NE(calls[1].thread, std::this_thread::get_id());
    EXPECT_NE(calls[1].thread, loop.id());

    EXPECT_EQ(calls[2].type, TVKIT_CALLBACK_CELL_CURSOR);
    EXPECT_EQ(calls[2].payload, "1, 2, 3, 4");
    EXPECT_EQ(calls[2].thread, loop.id()) << "a main-loop callback runs on the loop's thread";

    _engine.stopLoop(_kit);
    loop.thread.join();
}

TEST_F(EngineThreadsTest, MainLoopPollsWithoutLimitWhenIdleAndReturnsWhenStopped)
{
    LoopDriver loop;
    loop.start(_kit);
    ASSERT_EQ(_engine.waitForLoop(_kit, WaitMs), 1);
    // The count grows when a poll callback returns: a wake-up makes the first one return.
    LoopDriver::wake(&loop);
    EXPECT_EQ(_engine.waitForPollCalls(_kit, 1, WaitMs), 1);
    EXPECT_EQ(loop.lastTimeout.load(), -1);

    // The any-input question is asked on the main loop; without a callback there is no answer.
    EXPECT_EQ(_engine.queryAnyInput(_kit, WaitMs), -1);
    // The lambda captures nothing, so it converts to a C function pointer. Its answer comes from
    // `data`, here the fixture and thus not null, so the query changes from -1 (no callback) to 1
    // (yes).
    _kit->pClass->registerAnyInputCallback(
        _kit, [](void* data) { return data != nullptr; }, this);
    EXPECT_EQ(_engine.queryAnyInput(_kit, WaitMs), 1);

    _engine.stopLoop(_kit);
    loop.thread.join();
    const std::vector<std::string> log = _engine.calls(_kit);
    EXPECT_NE(std::find(log.begin(), log.end(), "kit.runLoop(fn, fn, data)"), log.end());

    // A second loop may run once the first has returned.
    LoopDriver again;
    again.start(_kit);
    ASSERT_EQ(_engine.waitForLoop(_kit, WaitMs), 1);
    _engine.stopLoop(_kit);
    again.thread.join();
}

TEST_F(EngineThreadsTest, DocumentKeepsViewsAndReportsFinishedCommandsFromTheMainLoop)
{
    const testsupport::TempFolder folder("engine-doc");
    folder.write("sheet.ods", "");
    const std::string odsPath = folder.path("sheet.ods");

    const TVKitClass& k = *_kit->pClass;
    EXPECT_EQ(k.documentLoad(_kit, "file:///nonexistent/file.odt", ""), nullptr);
    EXPECT_EQ(take(k.getError(_kit)), "File not found: /nonexistent/file.odt");
    EXPECT_EQ(k.documentLoad(_kit, "https://example.com/a.odt", ""), nullptr);

    TVKitDocument* doc = k.documentLoad(_kit, ("file://" + odsPath).c_str(), "{}");
    ASSERT_NE(doc, nullptr);
    const TVKitDocumentClass& d = *doc->pClass;
    EXPECT_EQ(d.getDocumentType(doc), 1);
    EXPECT_EQ(d.getView(doc), 0);
    const int second = d.createView(doc, "");
    EXPECT_EQ(second, 1);
    EXPECT_EQ(d.getView(doc), 1);
    EXPECT_EQ(d.getViewsCount(doc), 2);
    // Two views need room for two ids: a buffer of 1 is refused, a buffer of 2 is filled in the
    // order the views were made.
    int ids[2] = {-1, -1};
    EXPECT_FALSE(d.getViewIds(doc, ids, 1));
    ASSERT_TRUE(d.getViewIds(doc, ids, 2));
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    d.setViewLanguage(doc, 1, "fr-FR");
    d.setViewReadOnly(doc, 1, true);
    EXPECT_EQ(take(_engine.getViewSetting(doc, 1, "language")), "fr-FR");
    EXPECT_EQ(take(_engine.getViewSetting(doc, 1, "readonly")), "true");
    EXPECT_EQ(d.getPartIndex(doc, "0", 0), 0);
    EXPECT_LT(d.getPartIndex(doc, "7", 0), 0);

    // 4 by 4 pixels of 4 bytes, 64 bytes in all, cleared to zero. canvas[3] is the last byte of
    // the first pixel, its opacity, so 0xFF can only come from the painting.
    std::vector<unsigned char> canvas(4 * 4 * 4, 0);
    d.paintPartTile(doc, canvas.data(), canvas.size(), "0", 0, 4, 4, 0, 0, 3840, 3840, true);
    // A sheet: its opaque grid lines over a transparent background, at the corner a grid line.
    EXPECT_EQ(canvas[3], 0xFF);

    Recorder recorder;
    d.registerCallback(doc, Recorder::callback, &recorder); // view 1, the current one
    LoopDriver loop;
    loop.start(_kit);
    // The last argument asks for a result callback. The command is posted from the test thread,
    // yet the result has to arrive on the loop's thread, which is why the loop is started first.
    d.postKemoCommand(doc, ".kemo:Save", "{}", true);
    ASSERT_TRUE(recorder.waitForCalls(1));
    EXPECT_EQ(recorder.snapshot()[0].type, TVKIT_CALLBACK_KEMO_COMMAND_RESULT);
    EXPECT_EQ(recorder.snapshot()[0].payload,
              R"({"commandName":".kemo:Save","success":true,"result":{"type":"string","value":""},)"
              R"("wasModified":false})");
    EXPECT_EQ(recorder.snapshot()[0].thread, loop.id());

    EXPECT_EQ(_engine.fireViewCallback(doc, 1, TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_TEXT_SELECTION,
                                       "sel"),
              1);
    ASSERT_TRUE(recorder.waitForCalls(2));
    EXPECT_EQ(_engine.fireViewCallback(doc, 0, TVKIT_TEST_ON_CALLER, 2, "x"), 0)
        << "view 0 has no callback";

    d.destroyView(doc, 1);
    EXPECT_EQ(d.getViewsCount(doc), 1);
    EXPECT_EQ(d.getView(doc), 0);

    _engine.stopLoop(_kit);
    loop.thread.join();
    d.destroy(doc);
    const std::vector<std::string> log = _engine.calls(_kit);
    EXPECT_EQ(log.back(), "document.destroy()");
}

} // namespace

// A worker job holds the document while it calls back; when the kit lets go of the document and
// the engine meanwhile, the engine ends on its own worker thread, which must not join itself.
TEST_F(EngineThreadsTest, EngineWhoseLastHoldIsAWorkerJobEndsOnTheWorker)
{
    const testsupport::TempFolder folder("engine-last-hold");
    folder.write("text.tvt", "text\n");
    const std::string path = folder.path("text.tvt");

    TVKitDocument* doc = _kit->pClass->documentLoad(_kit, ("file://" + path).c_str(), "{}");
    ASSERT_NE(doc, nullptr);

    // Shared by the test and the worker, with all three flags guarded by `mutex`: the worker sets
    // `entered` and waits for `released`, then sets `returned`. It lives on the test's stack, so
    // the test must outlast the callback.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool released = false;
        bool returned = false;
    } gate;
    auto callback = [](int, const char*, void* data)
    {
        auto* g = static_cast<Gate*>(data);
        std::unique_lock<std::mutex> lock(g->mutex);
        g->entered = true;
        g->cv.notify_all();
        // The wait gives up the mutex while it sleeps. That lets the test take it to see `entered`
        // and later to set `released`.
        g->cv.wait(lock, [g] { return g->released; });
        g->returned = true;
        g->cv.notify_all();
    };
    doc->pClass->registerCallback(doc, callback, &gate);
    ASSERT_EQ(_engine.fireViewCallback(doc, 0, TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_ERROR, "x"), 1);

    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(
        gate.cv.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] { return gate.entered; }));
    // The two destroys below run while the callback is still blocked, so the worker's job is what
    // holds the document and the engine after them. The mutex is let go first, so that it is not
    // held across calls into the engine.
    lock.unlock();
    doc->pClass->destroy(doc);
    _kit->pClass->destroy(_kit);
    _kit = nullptr;

    lock.lock();
    gate.released = true;
    gate.cv.notify_all();
    ASSERT_TRUE(
        gate.cv.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] { return gate.returned; }));
    lock.unlock();
    // The job ends, and the engine with it, just after the callback returns: its worker, the
    // last one of the process, finishes on its own.
    EXPECT_TRUE(testsupport::waitFor([&] { return _engine.runningWorkers() == 0; }));
}
