// Socket polls: passes, wake-ups, queued work, rotation, time-outs, lifecycle and dumps.

#include "net/SocketPoll.hpp"

#include "NetTestSupport.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "net/FakeSocket.h"
#include "test/InvariantFailures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <sstream>
#include <thread>

using namespace nettest;

namespace
{

// The emulated sockets decide at their first pair whether they log; the time-out test reads
// the wait that a pass hands them from their poll line.
const bool fakeSocketLogging = []
{
    ::setenv("FAKESOCKET_LOG", "1", 1);
    ::unsetenv("FAKESOCKET_LOG_ALWAYS_STDERR");
    // The initializer runs during static initialization, before main starts the tests, so the
    // variables are in place before a test makes its first socket pair.
    return true;
}();

// Guards fakeLogLines between the logging callback and the time-out test. It is not recursive, so
// it must not be held while a pass runs with the callback set.
std::mutex fakeLogMutex;
std::vector<std::string> fakeLogLines;

// Installed by the time-out test for one pass. It takes the lock itself, as the line may come from
// whichever thread uses an emulated socket.
void recordFakeSocketLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(fakeLogMutex);
    fakeLogLines.push_back(line);
}

/// A socket that records when it is handled, and can lower the wait, close or throw.
class TestSocket : public Socket
{
public:
    // The order vector is borrowed and may be null. Sockets sharing one vector record the sequence
    // in which a pass handles them.
    TestSocket(int fd, int id, std::vector<int>* order = nullptr)
        : Socket(fd, Socket::Type::Unix, std::chrono::steady_clock::now()), _id(id), _order(order)
    {
    }

    int getPollEvents(TimePoint, std::int64_t& timeoutMaxMicroS) override
    {
        // Can shorten the caller's wait but not lengthen it. The default of -1 leaves it alone,
        // while 0 is a real value: 5000000 with lowerWaitTo 1500 becomes 1500, and with 0 it
        // becomes 0.
        if (lowerWaitTo >= 0 && lowerWaitTo < timeoutMaxMicroS)
            timeoutMaxMicroS = lowerWaitTo;
        // The flag is read on each call, so a test can toggle it between two questions without
        // running a pass.
        return wantsOutput ? POLLIN | POLLOUT : POLLIN;
    }

    void handlePoll(SocketDisposition& disposition, TimePoint, int) override
    {
        // Counting and recording come before the close and the throw, so a socket that fails in
        // this pass still shows up in handled and in the order.
        ++handled;
        if (_order)
            _order->push_back(_id);
        // Neither flag is reset here. A socket that stayed in the poll would close or throw again
        // in its next pass.
        if (closeNext)
            disposition.setClosed();
        if (throwNext)
            throw std::runtime_error("socket failed");
    }

    std::int64_t lowerWaitTo = -1;
    bool wantsOutput = false;
    bool closeNext = false;
    bool throwNext = false;
    int handled = 0;

private:
    int _id;
    // Not owned: the vector has to outlive the last pass that handles this socket.
    std::vector<int>* _order;
};

/// Counts its wake-up hook runs.
class HookPoll : public SocketPoll
{
public:
    using SocketPoll::SocketPoll;
    void wakeupHook() override { ++hooks; }
    // Atomic because the hook runs on whichever thread drives the poll, which need not be the one
    // that reads the count.
    std::atomic<int> hooks{0};
};

/// A caller-thread poll driven by the test thread.
class CallerPollTest : public ::testing::Test
{
protected:
    // A failed assertion here makes GoogleTest skip the test body, so no test goes on with a poll
    // that has no driver.
    void SetUp() override { ASSERT_TRUE(_poll.useCallerThread()); }

    // The socket is only queued on return. It takes one pass before it is polled and another
    // before it is handled, so the tests run a first poll(0) to take it in.
    std::shared_ptr<TestSocket> addSocket(int id, std::vector<int>* order = nullptr)
    {
        // A deque keeps its existing elements in place when it grows, so the pipes of earlier
        // sockets are not moved or closed when another is added.
        auto socket = std::make_shared<TestSocket>(_pipes.emplace_back().a(), id, order);
        EXPECT_TRUE(_poll.insertNewSocket(socket));
        return socket;
    }

    // Members are destroyed in reverse order: the poll goes first, then the pipes under its
    // sockets, and the capture last, so it still receives what the others log on their way out.
    Log::CaptureForTest _capture{Log::Level::Trace};
    std::deque<Pipe> _pipes;
    HookPoll _poll{"caller_poll"};
};

// Returns the dump as one string, which lets tests compare its start or the whole text.
std::string describe(SocketPoll& poll)
{
    std::ostringstream os;
    poll.dumpState(os);
    return os.str();
}

} // namespace

// ---- Passes and queued work -----------------------------------------------------------------

TEST_F(CallerPollTest, TenCallbacksFromOtherThreadsWriteOneWakeupAndRunInOneOrderedPass)
{
    // Held across both the note in queued and the addCallback below. Otherwise two threads could
    // note themselves in one order and enter the poll's queue in the other.
    std::mutex orderMutex;
    std::vector<int> queued;
    std::vector<int> ran;
    std::vector<std::thread> producers;
    for (int i = 0; i < 10; ++i)
        producers.emplace_back(
            [&, i]
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                queued.push_back(i);
                // The callback writes to ran without a lock: it runs inside poll() on the test
                // thread, after the producers have been joined.
                EXPECT_TRUE(_poll.addCallback([&ran, i] { ran.push_back(i); }));
            });
    for (std::thread& t : producers)
        t.join();

    // Ten callbacks leave a single byte, since a wake-up that is still pending is not written a
    // second time.
    EXPECT_EQ(1, fakeSocketAvailableDataLength(_poll.getWakeupReadFD()));
    EXPECT_GT(_poll.poll(0), 0);
    EXPECT_EQ(queued, ran); // all ten in the one pass, in the order they were queued
    EXPECT_TRUE(nothingQueued(_poll.getWakeupReadFD())); // there was only the one byte

    EXPECT_EQ(0, _poll.poll(0)); // and nothing is left to wake the next pass
    EXPECT_EQ(queued, ran);
}

// Covers the isolation between callbacks: the exception is caught around each one, not around the
// whole batch, so the second still runs in the same pass.
TEST_F(CallerPollTest, ThrowingCallbackIsLoggedAndTheRestStillRun)
{
    int after = 0;
    _poll.addCallback([] { throw std::runtime_error("cb failed"); });
    _poll.addCallback([&after] { ++after; });
    _poll.poll(0);
    EXPECT_TRUE(
        _capture.contains("Exception while invoking poll [caller_poll] callback: cb failed"));
    EXPECT_EQ(1, after);
    // The hook runs once for the woken pass, not once for each of the two callbacks.
    EXPECT_EQ(1, _poll.hooks.load());
}

TEST_F(CallerPollTest, InsertedSocketJoinsInTheWakePassAndIsHandledFromTheNext)
{
    auto socket = addSocket(1);
    // Owner 0 means that no thread has the socket yet. The pass that takes it in sets the owner to
    // the thread driving the poll, as checked below.
    EXPECT_EQ(0u, socket->getThreadOwner()); // cleared while queued
    _poll.poll(0);
    EXPECT_EQ(1u, _poll.getSocketCount());
    // New sockets are taken in after the pass has chosen what to poll, so this first pass counts
    // the socket but does not handle it.
    EXPECT_EQ(0, socket->handled);
    EXPECT_EQ(ProcUtil::getThreadId(), socket->getThreadOwner());
    _poll.poll(0);
    EXPECT_EQ(1, socket->handled);
    _poll.poll(0);
    EXPECT_EQ(2, socket->handled); // every pass, events or not
}

// hasPendingOutput asks the polled sockets for their events at the time of the call. That is why
// clearing wantsOutput changes the answer at once, with no pass in between.
TEST_F(CallerPollTest, PendingOutputIsAPolledSocketThatAsksToWrite)
{
    auto quiet = addSocket(0);
    auto writer = addSocket(1);
    writer->wantsOutput = true;
    EXPECT_FALSE(_poll.hasPendingOutput()) << "a queued socket is not polled yet";
    _poll.poll(0);
    EXPECT_TRUE(_poll.hasPendingOutput());
    writer->wantsOutput = false;
    EXPECT_FALSE(_poll.hasPendingOutput());
}

TEST_F(CallerPollTest, PassesRotateTheirStartingSocket)
{
    std::vector<int> order;
    addSocket(0, &order);
    addSocket(1, &order);
    addSocket(2, &order);
    _poll.poll(0); // takes them in
    for (int pass = 0; pass < 3; ++pass)
        _poll.poll(0);
    // Each pass walks downwards from its starting index and wraps round, and the start moves up by
    // one per pass: 1,0,2, then 2,1,0, then 0,2,1. Over three passes each socket is handled first
    // once.
    EXPECT_EQ((std::vector<int>{1, 0, 2, 2, 1, 0, 0, 2, 1}), order);
}

// Removal waits until the loop over the sockets is done, so the indexes stay valid during the pass
// and a socket that fails does not keep the others from being handled.
TEST_F(CallerPollTest, ClosedAndFailingSocketsLeaveAtTheEndOfThePass)
{
    std::vector<int> order;
    auto s0 = addSocket(0, &order);
    auto s1 = addSocket(1, &order);
    auto s2 = addSocket(2, &order);
    auto s3 = addSocket(3, &order);
    _poll.poll(0);

    s1->closeNext = true;
    s3->throwNext = true;
    // A socket that throws turns the result of the whole pass into -1, although the pass itself
    // runs to its end.
    EXPECT_EQ(-1, _poll.poll(0));
    EXPECT_EQ(2u, _poll.getSocketCount());
    EXPECT_TRUE(_capture.contains("#" + std::to_string(s3->getFD()) +
                                  ": Error while handling poll at 3 in "
                                  "caller_poll: socket failed"));
    // Both the closed and the throwing socket count as defunct. The total of 4 shows that nothing
    // was removed before the scan.
    EXPECT_TRUE(_capture.contains("Scanning to removing 2 defunct sockets from 4 sockets"));

    // Drops what the failing pass recorded, so that only the two passes below are compared.
    order.clear();
    _poll.poll(0);
    _poll.poll(0);
    // With two sockets left, the first pass starts at index 0 and wraps to index 1, giving 0,2;
    // the next starts at index 1 and gives 2,0.
    EXPECT_EQ((std::vector<int>{0, 2, 2, 0}), order); // the rest keep their order
    EXPECT_EQ(1, s1->handled);
}

// The wait is given in microseconds, so 1000 is one millisecond. With no socket and no wake-up the
// pass returns 0, the number of live descriptors.
TEST_F(CallerPollTest, IdlePassWaitsItsTimeOutAndReportsIt)
{
    EXPECT_EQ(0, _poll.poll(1000));
    EXPECT_TRUE(_capture.contains("Poll completed with 0 live polls max (1000us)(timedout)"));
}

struct TimeoutCase
{
    // Microseconds, as handed to SocketPoll::poll. Negative values are among the cases.
    std::int64_t wait;
    // Goes into TestSocket::lowerWaitTo: -1 keeps the wait as given, and 0 or more lowers it when
    // it is smaller.
    std::int64_t lowerTo;
    // The milliseconds that must reach the emulated poll call.
    int expectedMs;
};

// Printed by value, so the test names don't depend on the struct's padding bytes.
void PrintTo(const TimeoutCase& c, std::ostream* os)
{
    *os << "wait " << c.wait << "us, lower to " << c.lowerTo << "us -> " << c.expectedMs << "ms";
}

class PollTimeoutTest : public ::testing::TestWithParam<TimeoutCase>
{
};

// Reads the converted time-out from the log line of the emulated poll instead of measuring time,
// so the result does not depend on how fast the machine is.
TEST_P(PollTimeoutTest, MaximumWaitBecomesWholeMillisecondsNeverUnlimited)
{
    SocketPoll poll("timeout_poll");
    ASSERT_TRUE(poll.useCallerThread());
    Pipe pipe;
    auto socket = std::make_shared<TestSocket>(pipe.a(), 0);
    socket->lowerWaitTo = GetParam().lowerTo;
    poll.insertNewSocket(socket);
    // This pass must come before the log is cleared: the socket is asked for its wait only from
    // the next pass on, and the line of this pass would otherwise be searched too.
    poll.poll(0); // takes the socket in

    {
        // The inner scope releases the lock before the pass. The callback locks the same mutex on
        // this thread, so holding it longer would deadlock.
        std::lock_guard<std::mutex> lock(fakeLogMutex);
        fakeLogLines.clear();
    }
    fakeSocketSetLoggingCallback(&recordFakeSocketLine);
    poll.poll(GetParam().wait);
    // The callback is removed before the lines are read, so later socket activity is not recorded.
    fakeSocketSetLoggingCallback(nullptr);

    std::lock_guard<std::mutex> lock(fakeLogMutex);
    // Matched against the end of the line, so an expected 1 does not accept a time-out of 15. The
    // size check in the loop keeps the subtraction from wrapping below zero.
    const std::string wanted = ", timeout:" + std::to_string(GetParam().expectedMs);
    bool found = false;
    for (const std::string& line : fakeLogLines)
        if (line.find("FakeSocket Poll #") == 0 && line.size() >= wanted.size() &&
            line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0)
            found = true;
    EXPECT_TRUE(found) << "no poll line ending in " << wanted;
}

// Fractions round up: 1 and 999 give 1 ms, 1001 and 1500 give 2. Rounding down would turn a short
// wait into 0 and make the loop spin. Negative waits become 0, because poll() takes a negative
// time-out as unlimited. In the last two cases the socket lowers five seconds to 0 and to 1500 us.
INSTANTIATE_TEST_SUITE_P(Cases, PollTimeoutTest,
                         ::testing::Values(TimeoutCase{0, -1, 0}, TimeoutCase{1, -1, 1},
                                           TimeoutCase{999, -1, 1}, TimeoutCase{1000, -1, 1},
                                           TimeoutCase{1001, -1, 2}, TimeoutCase{1500, -1, 2},
                                           TimeoutCase{-5, -1, 0}, TimeoutCase{-2000, -1, 0},
                                           TimeoutCase{5000000, 0, 0},
                                           TimeoutCase{5000000, 1500, 2}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& testCase)
                         { return "Case" + std::to_string(testCase.index); });

// ---- Lifecycle ------------------------------------------------------------------------------

TEST(SocketPollLifecycleTest, NeverStartedPollRefusesWorkAndGetsNoWakeupByte)
{
    Log::CaptureForTest capture(Log::Level::Trace);
    SocketPoll poll("idle_poll");
    // Drops what the constructor logged, so the empty capture below proves that the refused
    // callback was turned down silently.
    capture.clear();
    EXPECT_FALSE(poll.addCallback([] { ADD_FAILURE() << "ran"; }));
    EXPECT_TRUE(capture.lines().empty());
    Pipe pipe;
    EXPECT_FALSE(poll.insertNewSocket(std::make_shared<TestSocket>(pipe.a(), 0)));

    // Waking a poll that has no driver only logs a warning. A byte written here would stay in the
    // pipe with nobody to read it.
    poll.wakeup();
    EXPECT_TRUE(capture.contains(
        "WARNING: Waking up dead poll thread [idle_poll], started: false, finished: false"));
    SocketPoll::wakeupAllPolls();
    EXPECT_TRUE(nothingQueued(poll.getWakeupReadFD()));
}

// A poll has either a thread of its own or a caller that drives it. While the thread runs, a
// second start and the caller mode are both refused; after a join the same object can start again.
TEST(SocketPollLifecycleTest, StartJoinRestartAndTheModesExcludeEachOther)
{
    Log::CaptureForTest capture(Log::Level::Trace);
    SocketPoll poll("life_poll");
    EXPECT_TRUE(poll.startThread());
    EXPECT_TRUE(poll.isAlive());
    EXPECT_FALSE(poll.startThread());
    EXPECT_TRUE(capture.contains("SocketPoll [life_poll] thread is already running."));
    EXPECT_FALSE(poll.useCallerThread());

    poll.joinThread();
    EXPECT_FALSE(poll.isAlive());
    // Joining brings the count back to 0, which is what allows the restart below.
    EXPECT_EQ(0, poll.getThreadStartCount());
    EXPECT_TRUE(nothingQueued(poll.getWakeupReadFD()));

    EXPECT_TRUE(poll.startThread());
    // Atomic, as the callback sets it on the poll's thread while this thread waits for it.
    std::atomic<bool> ran{false};
    EXPECT_TRUE(poll.addCallback([&ran] { ran = true; }));
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
    poll.joinThread();
    EXPECT_TRUE(capture.contains("Finished polling thread [life_poll]."));
}

namespace
{
/// A loop that ends at once.
class OnePassPoll : public SocketPoll
{
public:
    using SocketPoll::SocketPoll;
    // Keeps the _stop test next to done. With done false, joinThread can still end the loop.
    bool continuePolling() override { return !_stop && !done; }
    // True at first, so the thread finishes without being stopped. The test sets it to false
    // between a join and a start, for a second run that keeps polling.
    std::atomic<bool> done{true};
};
} // namespace

// Separates three states: a finished thread is no longer alive, yet it blocks a new start until it
// has been joined. Starting too early counts as a broken precondition, not as a plain refusal.
TEST(SocketPollLifecycleTest, FinishedButUnjoinedPollCannotStartAgain)
{
    Log::CaptureForTest capture(Log::Level::Trace);
    OnePassPoll poll("expired_poll");
    ASSERT_TRUE(poll.startThread());
    ASSERT_TRUE(waitFor([&] { return !poll.isAlive(); }));
    // In scope from here on, so the failed precondition is counted instead of ending the test. The
    // count below expects exactly one.
    testsupport::ExpectInvariantFailures expected;
    EXPECT_FALSE(poll.startThread());
    EXPECT_TRUE(capture.contains(
        "ERROR: Assertion failure: Precondition failed. Condition: !\"Expired thread\""));
    EXPECT_EQ(1u, expected.count());
    // A finished poll refuses callbacks and gets no wake-up byte, just like one that was never
    // started.
    EXPECT_FALSE(poll.addCallback([] {}));
    poll.wakeup();
    EXPECT_TRUE(nothingQueued(poll.getWakeupReadFD()));

    poll.joinThread();
    // Must be set before the restart, or the new thread would end at once as the first did.
    poll.done = false;
    EXPECT_TRUE(poll.startThread());
    poll.joinThread();
}

// Callbacks and sockets queued before a stop fare differently: the callbacks are dropped inside
// stop() itself, while the sockets stay queued for the next pass or the join.
TEST_F(CallerPollTest, StopDiscardsQueuedCallbacksButKeepsQueuedSockets)
{
    bool ran = false;
    EXPECT_TRUE(_poll.addCallback([&ran] { ran = true; }));
    auto socket = addSocket(1);
    _poll.stop();
    EXPECT_TRUE(_capture.contains("_newCallbacks is non-empty when stopping, clearing it."));
    EXPECT_FALSE(_poll.addCallback([] {}));

    // The driver may still run a pass after stop(). It takes in the queued socket, but the cleared
    // callback does not run.
    _poll.poll(0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(1u, _poll.getSocketCount());

    // For a caller-thread poll, joining does the clean-up on the calling thread: it removes the
    // sockets and empties the wake-up pipe.
    _poll.joinThread();
    EXPECT_TRUE(_capture.contains("Removing socket #" + std::to_string(socket->getFD()) +
                                  " from caller_poll"));
    EXPECT_EQ(0u, _poll.getSocketCount());
    EXPECT_TRUE(nothingQueued(_poll.getWakeupReadFD()));
}

TEST_F(CallerPollTest, ItsDriverOwnsItAlsoWhileTheOwnerChecksAreSuspended)
{
    // As a kit's poll that the engine's thread first drives late in a server's shutdown, and
    // ends once a test has switched the checks back on.
    auto socket = addSocket(1);
    // Written by the other thread and read after its join, which makes the plain variable enough.
    ProcUtil::ThreadId driver = 0;
    std::thread(
        [&]
        {
            driver = ProcUtil::getThreadId();
            // The pass runs with the checks suspended but must still record its thread as the
            // owner. If the recording were skipped along with the checks, the join below, with
            // checks back on, would find the wrong owner.
            threadCheckBypass = true;
            _poll.poll(0);
            threadCheckBypass = false;
            _poll.joinThread();
        })
        .join();
    EXPECT_EQ(driver, _poll.getThreadOwner());
    EXPECT_TRUE(_capture.contains("Removing socket #" + std::to_string(socket->getFD()) +
                                  " from caller_poll"));
}

namespace
{
/// Keeps itself alive until, in its own callback, it finds it is done: it then hands its last
/// reference to the poll, and still touches its members on the way out.
struct SelfReleasing
{
    SocketPoll* poll = nullptr;
    // A cycle on purpose: the object holds itself, so it lives until this reference is moved out.
    std::shared_ptr<SelfReleasing> self;
    int calls = 0;

    void onFinished()
    {
        ++calls;
        // Moving self leaves the member empty and makes the poll the last holder. The object then
        // lives until the poll lets go in its next pass.
        poll->deferRelease(std::move(self));
        ++calls; // freed memory, were the release not deferred
    }
};

/// A socket whose handling calls into an object it does not own, once; in later passes it
/// notes whether that object is gone yet.
class CallingSocket : public Socket
{
public:
    // The weak reference is taken from target->self, so self has to be set before this socket is
    // made.
    CallingSocket(int fd, SelfReleasing* target)
        : Socket(fd, Socket::Type::Unix, std::chrono::steady_clock::now()), _target(target),
          _watched(target->self)
    {
    }
    int getPollEvents(TimePoint, std::int64_t&) override { return POLLIN; }
    void handlePoll(SocketDisposition&, TimePoint, int) override
    {
        // The pointer is cleared before the call, so later passes do not use it, by which time the
        // object may be gone. They ask the weak reference instead.
        if (SelfReleasing* target = std::exchange(_target, nullptr))
            target->onFinished();
        else
            goneWhenHandledAgain = _watched.expired();
    }
    // Empty until a later pass handles the socket. This tells "not handled again" apart from
    // "handled, and the object was still there", which is false.
    std::optional<bool> goneWhenHandledAgain;

private:
    SelfReleasing* _target;
    // Weak, so that watching the object does not keep it alive.
    std::weak_ptr<SelfReleasing> _watched;
};
} // namespace

TEST_F(CallerPollTest, AnObjectThatFinishesInItsOwnCallbackGoesAtTheTopOfTheNextPass)
{
    auto object = std::make_shared<SelfReleasing>();
    object->poll = &_poll;
    object->self = object;
    const std::weak_ptr<SelfReleasing> weak = object;
    auto socket = std::make_shared<CallingSocket>(_pipes.emplace_back().a(), object.get());
    object.reset(); // its own reference is the last one
    ASSERT_TRUE(_poll.insertNewSocket(socket));

    _poll.poll(0); // takes the socket in
    _poll.poll(0); // handles it: the object finishes in its own callback
    ASSERT_FALSE(weak.expired()) << "never under its own handler";
    // Both increments ran, the second one after the object had given its last reference away.
    EXPECT_EQ(2, weak.lock()->calls);
    // Deferring a release also wakes the poll. Without the byte, the object could stay until
    // something else ended the next wait.
    EXPECT_EQ(1, fakeSocketAvailableDataLength(_poll.getWakeupReadFD())) << "the next pass comes";

    _poll.poll(0);
    EXPECT_TRUE(weak.expired());
    // The socket's own handler saw the object gone, so the release comes before the sockets are
    // handled and not just somewhere in that pass.
    EXPECT_EQ(std::optional<bool>(true), socket->goneWhenHandledAgain)
        << "gone before anything of the next pass ran";
}

// Four sources of wake-ups share the one pending byte: a direct wakeup(), wakeupAllPolls(), the
// termination flag and, by the same rule, queued work. The pass that reads the byte arms the next
// write.
TEST_F(CallerPollTest, WakeupsCoalesceIntoOnePendingByte)
{
    for (int i = 0; i < 5; ++i)
        _poll.wakeup();
    SocketPoll::wakeupAllPolls();
    SigUtil::setTerminationFlag();
    // The flag is process-wide, so it is taken back before the pass and before other tests run.
    SigUtil::resetTerminationFlags();
    EXPECT_EQ(1, fakeSocketAvailableDataLength(_poll.getWakeupReadFD()));

    _poll.poll(0);
    EXPECT_TRUE(nothingQueued(_poll.getWakeupReadFD()));
    _poll.wakeup(); // a new wake-up after the pass is written again
    EXPECT_EQ(1, fakeSocketAvailableDataLength(_poll.getWakeupReadFD()));

    // A caller-thread poll that is joined is driven by nobody: its byte goes, none comes.
    _poll.joinThread();
    EXPECT_TRUE(nothingQueued(_poll.getWakeupReadFD()));
    SocketPoll::wakeupAllPolls();
    EXPECT_TRUE(nothingQueued(_poll.getWakeupReadFD()));
}

TEST(SocketPollLifecycleTest, StoppedPollDrainsItsPipeAndGetsNoMoreBytes)
{
    SocketPoll poll("drain_poll");
    ASSERT_TRUE(poll.startThread());
    // Both flags are shared with the poll's thread. One tells the test that the callback is
    // running, the other lets the callback return.
    std::atomic<bool> release{false};
    std::atomic<bool> inside{false};
    ASSERT_TRUE(poll.addCallback(
        [&]
        {
            inside = true;
            while (!release)
                std::this_thread::yield();
        }));
    // From here on the thread is held inside the callback and cannot read its pipe, so the
    // wake-ups below stay unread for certain.
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    // Wake-ups and a stop while the thread is busy: bytes pile up unread...
    poll.wakeup();
    SocketPoll::wakeupAllPolls();
    poll.stop();
    // Set after stop(), so the loop finds the stop as soon as the callback returns, and before
    // joinThread(), which would otherwise wait for a callback that does not end.
    release = true;
    poll.joinThread();
    // ...and are gone once the loop has ended; later wake-ups write nothing.
    EXPECT_TRUE(nothingQueued(poll.getWakeupReadFD()));
    poll.wakeup();
    SocketPoll::wakeupAllPolls();
    EXPECT_TRUE(nothingQueued(poll.getWakeupReadFD()));
}

namespace
{
// Incremented on a poll's thread and read from the test thread. The test compares it with an
// earlier value, so repeated runs do not disturb it.
std::atomic<int> destroyedOnOwnThread{0};

class SelfDestroyingPoll : public SocketPoll
{
public:
    using SocketPoll::SocketPoll;
    ~SelfDestroyingPoll() override
    {
        // This destructor runs before that of SocketPoll, so the owner can still be read.
        // Destruction on another thread is not counted.
        if (getThreadOwner() == ProcUtil::getThreadId())
            ++destroyedOnOwnThread;
    }
};
} // namespace

TEST(SocketPollLifecycleTest, PollDestroyedOnItsOwnThreadDetaches)
{
    Log::CaptureForTest capture(Log::Level::Debug);
    const int before = destroyedOnOwnThread.load();
    auto poll = std::make_shared<SelfDestroyingPoll>("self_poll");
    ASSERT_TRUE(poll->startThread());
    Pipe pipe;
    auto socket = std::make_shared<TestSocket>(pipe.a(), 0);
    ASSERT_TRUE(poll->insertNewSocket(socket));

    // The last reference lives in a callback that the poll runs and then destroys.
    SocketPoll* raw = poll.get();
    // The test gives up its reference by moving it into the callback, so the call goes through
    // raw. After this line raw must not be used: the poll's thread may already have destroyed the
    // poll.
    ASSERT_TRUE(raw->addCallback([last = std::move(poll)] {}));
    // The counter moves in the derived destructor and the message comes from the base, which runs
    // later. Hence a second wait for the log line.
    ASSERT_TRUE(waitFor([before] { return destroyedOnOwnThread.load() == before + 1; }));
    ASSERT_TRUE(
        waitFor([&] { return capture.contains("destroyed on its own thread; detaching it"); }));
    EXPECT_TRUE(capture.contains("DEADLOCK PREVENTED: joining own thread!"));
    // The poll let go of its socket as it went.
    ASSERT_TRUE(waitFor([&] { return socket.use_count() == 1; }));
}

TEST(SocketPollLifecycleTest, ShutdownAndTerminationEndTheLoopsAtOnce)
{
    class ShutdownAwarePoll : public SocketPoll
    {
    public:
        using SocketPoll::SocketPoll;
        // Looks at the request flag between passes, so a sleeping thread notices it only once
        // something wakes it.
        bool continuePolling() override { return !_stop && !SigUtil::getShutdownRequestFlag(); }
    };

    ShutdownAwarePoll server("shutdown_poll");
    TerminatingPoll broker("terminating_poll");
    ASSERT_TRUE(server.startThread());
    ASSERT_TRUE(broker.startThread());
    // Both sleep in their 64 s wait; only the wake-up of the shutdown request ends it early.
    ASSERT_TRUE(waitFor([] { return fakeSocketWaitingThreadsForTest() >= 2; }));

    // Wakes both polls, but only the server's loop condition looks at this request. The broker
    // checks its own condition and goes back to waiting.
    SigUtil::requestShutdown();
    // The limit of 10 s lies well below the 64 s wait, so a loop that merely slept to the end of
    // its time would fail here.
    EXPECT_TRUE(waitFor([&] { return !server.isAlive(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(broker.isAlive());

    SigUtil::setTerminationFlag();
    EXPECT_TRUE(waitFor([&] { return !broker.isAlive(); }, std::chrono::seconds(10)));
    // Resets process-wide state before the joins, so that tests run later do not start with a flag
    // set.
    SigUtil::resetTerminationFlags();
    server.joinThread();
    broker.joinThread();
}

// ---- State dump -----------------------------------------------------------------------------

TEST(SocketPollDumpTest, DumpIsMadeOnTheRunningPollThreadAndInPlaceOtherwise)
{
    auto poll = std::make_shared<SocketPoll>("dump_poll");
    Pipe pipe;
    auto handler = std::make_shared<RecordingHandler>();
    auto socket =
        StreamSocket::createStreamSocket(std::string(), pipe.a(), Socket::Type::Unix, false,
                                         StreamSocket::HostType::LocalHost, handler);
    ASSERT_TRUE(poll->startThread());
    ASSERT_TRUE(poll->insertNewSocket(socket));
    // The owner is 0 while the socket is queued and is set when the poll's thread takes it in.
    // Without this wait the dump might still report 0 sockets.
    ASSERT_TRUE(waitFor([&] { return socket->getThreadOwner() != 0; }));

    const std::string header =
        "\n  SocketPoll [dump_poll] with 1 socket(s) and 0 callback(s) - wakeup rfd: " +
        std::to_string(poll->getWakeupReadFD()) +
        " wfd: " + std::to_string(poll->getWakeupWriteFD()) + "\n";
    const std::string running = describe(*poll);
    // A result of 0 from find means that the text starts with the header, directly followed by the
    // column titles.
    EXPECT_EQ(0u, running.find(header + "\t\tfd\tevents\tstatus\trbuffered"));
    EXPECT_NE(std::string::npos, running.find("\n  Total socket buffer capacity: 0 KB\n"));
    EXPECT_NE(std::string::npos, running.find("\n  Done SocketPoll [dump_poll]\n"));

    // Joining removes the socket, so the second dump has no table and can be compared as a whole.
    poll->joinThread();
    const std::string stopped = describe(*poll);
    EXPECT_EQ("\n  SocketPoll [dump_poll] with 0 socket(s) and 0 callback(s) - wakeup rfd: " +
                  std::to_string(poll->getWakeupReadFD()) + " wfd: " +
                  std::to_string(poll->getWakeupWriteFD()) + "\n\n  Done SocketPoll [dump_poll]\n",
              stopped);
}
