// Socket polls: named event loops that own sockets and serve them from one thread.
//
// A `SocketPoll` waits on its sockets' emulated descriptors together with a private wake-up
// pipe, lets each socket handle its events, and runs work that other threads queue on it
// (new sockets, callbacks, socket transfers). It either owns a thread (`startThread`, looping in
// `pollingThread`) or is driven by an existing thread that calls `poll` itself
// (`useCallerThread`). `TerminatingPoll` also stops when the process-wide termination flag is set.
//
// Threads: `_owner` (the poll's own thread, or the driving thread) alone runs the passes and
// touches the polled sockets; its owner-only methods check it. Safe from any thread:
// `startThread`, `stop`, `wakeup`, `wakeupAllPolls`, `addCallback`, `insertNewSocket`,
// `queueTransfer`, `isAlive`, `dumpState`, and `joinThread` / the destructor from any thread
// but the poll's own. Queued work runs on the poll thread with no lock held, in queue order.
//
// Lifetime: nothing is destroyed under its own handler. A poll owned through shared references
// is held by its own loop for each pass, so work that drops its last other reference destroys
// it only between passes, on its thread (which then detaches itself); objects finished in
// their own callbacks hand their last reference to the poll's deferred-release list
// (`deferRelease`), emptied at the top of the next pass.
//
// Stop: queued work never vanishes in silence. A callback is either run or destroyed; one that
// carries a completion (a socket's arrival from a transfer) completes with failure when it is
// destroyed unrun, so that nobody waits forever for it.
//
// Wake-ups: a producer writes the one-byte wake-up only when the queues go from empty to
// non-empty, and at most one wake-up byte is ever pending per poll. No byte is written into a
// poll that is not running, and a poll that stops drains its pipe, so a stale byte never keeps
// a process-wide waiter (`fakeSocketWaitAny`) awake.
#pragma once

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/SyncPoint.hpp"
#include "net/Socket.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

/// One queued move of a socket out of a poll. Holds only weak references.
struct SocketTransfer
{
    using MoveFunction = SocketDisposition::MoveFunction;
    /// Called exactly once. With true on the target poll's thread once the socket has arrived
    /// there (queued on it, right after the move function), or on the source's thread when an
    /// empty move function had it dropped as asked; with false, on whichever thread drops the
    /// transfer, when it was dropped (the source or the target stopped first, a poll or the
    /// socket is gone, the target refused it).
    using CompletionFunction = std::function<void(bool success)>;
    /// takeSocket's: receives the socket on the source's thread once it has let go of it, in
    /// place of an arrival queued on the target.
    using HandOverFunction = std::function<void(std::shared_ptr<Socket>)>;

    std::weak_ptr<Socket> _socket;
    std::weak_ptr<SocketPoll> _toPoll;
    MoveFunction _socketMove;
    CompletionFunction _completion;
    HandOverFunction _handOver;
};

class SocketPoll : public std::enable_shared_from_this<SocketPoll>
{
public:
    using CallbackFn = std::function<void()>;
    using MoveFunction = SocketTransfer::MoveFunction;
    using CompletionFunction = SocketTransfer::CompletionFunction;

    /// The maximum wait of the own thread's loop: 64 s.
    static constexpr std::int64_t DefaultPollTimeoutMicroS = 64000000;

    /// Creates the wake-up pipe (throws std::runtime_error when it cannot) and registers the
    /// poll for process-wide wake-ups. The calling thread becomes the owner.
    explicit SocketPoll(std::string threadName);

    /// Stops and joins the thread (detaches it when called on the poll's own thread), removes
    /// the sockets, fails queued transfers and closes the wake-up pipe. A subclass whose
    /// overrides use its own members joins the thread in its own destructor, before they go.
    virtual ~SocketPoll();

    SocketPoll(const SocketPoll&) = delete;
    SocketPoll& operator=(const SocketPoll&) = delete;

    /// Whether the own thread's loop goes on (the base: not stopped).
    virtual bool continuePolling() { return !_stop; }

    /// Runs on the poll thread in every pass whose wake-up was signalled, after queued work.
    virtual void wakeupHook() {}

    /// Runs on the own thread once it has finished: the poll counts as not alive any more and
    /// takes no more work. Nothing here may throw.
    virtual void threadFinishedHook() {}

    /// Writes the poll's state and its socket table. Any thread: the dump is made on the poll
    /// thread when that thread is running and answers within a second; otherwise from a
    /// guarded copy of the socket list.
    virtual void dumpState(std::ostream& os);

    /// The own thread's body: `threadPass` while `continuePolling`.
    virtual void pollingThread();
    /// One pass of the own thread's loop: `poll` with the 64 s maximum wait.
    virtual void threadPass();

    /// Starts the own thread. False when a thread is running, or finished without a join, or
    /// cannot be created.
    bool startThread();

    /// For a poll driven by existing threads: true (and the mode is set) when no thread was
    /// started. The mode is never left.
    bool useCallerThread();

    /// One pass (owner thread): waits at most `timeoutMaxMicroS` (rounded up to whole
    /// milliseconds; never without limit), handles the wake-up and its queued work, then every
    /// socket. Returns the number of descriptors with events, 0 on time-out, -1 on failure.
    int poll(std::int64_t timeoutMaxMicroS);

    /// Requests the loop's end and wakes it; destroys the queued callbacks unrun (a socket's
    /// arrival among them fails its transfer). Idempotent. Any thread.
    void stop() EXCLUDES(_mutex);

    /// Stops and waits for the own thread (not from that thread). For a caller-thread poll,
    /// stops it and removes its sockets.
    void joinThread();

    /// Wakes the poll's wait. Any thread. Logs a warning for a poll that is not running, and
    /// then writes nothing.
    void wakeup();

    /// Writes the one-byte wake-up "w" into `fd` (retrying on EINTR).
    static void wakeup(int fd);

    /// Wakes every running poll of the process (installed as SigUtil's wake-up hook).
    static void wakeupAllPolls();

    /// Runs `fn` on the poll thread (at once when called there) and returns once it has run:
    /// true. False, at once, when the poll refused it or a stop destroyed it unrun, and when it
    /// did not start within `timeout`; it never starts after that. Once started, `fn` may use
    /// the caller's objects: the call waits for its end. Any thread.
    bool runAndWait(const CallbackFn& fn, std::chrono::milliseconds timeout);

    /// Queues `fn` to run on the poll thread in its next pass. False (and `fn` is destroyed
    /// unrun) when the poll is not running or was stopped; a stop also destroys what is queued,
    /// unrun. A callable must not outlive what it points to: it holds a weak reference (or a
    /// liveness token) to anything that the poll does not own. Any thread.
    bool addCallback(CallbackFn fn) EXCLUDES(_mutex);

    /// Queues `socket` to be polled from the pass after next; its owner is cleared now and set
    /// to the poll thread when it is taken in. False when null or the poll is not running.
    bool insertNewSocket(std::shared_ptr<Socket> socket) EXCLUDES(_mutex);

    /// Queues a move of `socket` from this poll to `toPoll`, carried out in this poll's next
    /// pass. False (nothing runs) when this poll is not running. A queued transfer always ends
    /// in `completion` (when set): true once the socket has arrived on `toPoll`, false when it
    /// had to be dropped (see SocketTransfer).
    bool queueTransfer(const std::weak_ptr<Socket>& socket, const std::weak_ptr<SocketPoll>& toPoll,
                       MoveFunction socketMove, CompletionFunction completion) EXCLUDES(_mutex);

    /// On `toPoll`'s thread: moves `socket` out of `fromPoll`, waits until `fromPoll` has let go
    /// of it (or dropped the move, or `toPoll` stops polling) and queues it on `toPoll`. True
    /// only when it is queued there; it is then polled from the pass after next.
    static bool takeSocket(const std::shared_ptr<SocketPoll>& fromPoll,
                           const std::shared_ptr<SocketPoll>& toPoll,
                           const std::shared_ptr<Socket>& socket);

    /// The kit's connection: connects a new emulated socket to the listener `peerSocket`
    /// (blocking until accepted), installs `handler`, sends "hello" as its first packet and
    /// queues the socket on this poll. False when the socket cannot be made or connected.
    /// A null handler throws (from `StreamSocket::createStreamSocket`).
    bool insertNewFakeSocket(int peerSocket,
                             const std::shared_ptr<ProtocolHandlerInterface>& handler);

    /// The number of polled sockets (owner thread).
    std::size_t getSocketCount() const;

    /// Whether a polled socket still has output to write: it asks for POLLOUT (owner thread).
    bool hasPendingOutput();

    /// For a thread that drives several caller-thread polls and sleeps on all of them at once
    /// (owner thread): appends the entries the next pass would wait on, the wake-up pipe last,
    /// and lowers `timeoutMaxMicroS` to the longest wait that the sockets allow.
    void appendPollFds(std::vector<pollfd>& fds, std::int64_t& timeoutMaxMicroS);

    /// Keeps `object` until the top of this poll's next pass, where it is let go (owner
    /// thread). An object that finds in its own callback that it is finished hands its last
    /// reference here, so that it is never destroyed under its own handler. The poll is woken
    /// so that the next pass comes at once; what the poll still keeps when it stops goes with
    /// its sockets.
    void deferRelease(std::shared_ptr<void> object);

    /// Suspends / resumes the stall watchdog for a long operation on the poll thread.
    void pauseWatchdog();
    void resumeWatchdog();
    /// The watchdog does not watch this poll now: paused, waiting in the system poll, or never
    /// passed. Any thread.
    bool isWatchdogPausedForTest() const { return _watchdogStamp.load() == 0; }

    /// Running: a started thread that has not finished, or caller-thread mode.
    bool isAlive() const
    {
        return (_threadStarted.load() != 0 && !_threadFinished.load()) ||
               _runsOnCallerThread.load();
    }
    bool isStopped() const { return _stop.load(); }
    const std::string& name() const { return _name; }
    ProcUtil::ThreadId getThreadOwner() const { return _owner.get(); }
    std::int64_t getThreadStartCount() const { return _threadStarted.load(); }
    /// The wake-up pipe's read and write ends (-1 once closed).
    int getWakeupReadFD() const { return _wakeup[0]; }
    int getWakeupWriteFD() const { return _wakeup[1]; }

protected:
    /// "SocketPoll[this 0x..., thread[name <name>, id[owner <id>, caller <id>]]]".
    void writeDescription(std::ostream& os) const;

    /// Moves one socket out (on the source poll's thread, from a pass).
    void transfer(SocketTransfer& transfer);

    /// Queues one transfer (see the public form).
    bool queueTransfer(SocketTransfer transfer) EXCLUDES(_mutex);

public:
    /// Test seams: between a transfer's source letting go and its arrival being queued on the
    /// target (source thread), and before takeSocket's source hands the socket over.
    static SyncPoint& transferArrivalSyncPointForTest();
    static SyncPoint& takeSocketHandOverSyncPointForTest();
    /// Test seam: an own thread whose body has returned, just before it counts as finished
    /// (that thread; every poll's).
    static SyncPoint& threadEndSyncPointForTest();

protected:
    /// Drops every polled and queued socket (the poll's references only).
    void removeSockets();

    std::atomic<bool> _stop{false};

private:
    struct Watchdog;

    void createWakeups();
    void pollingThreadEntry();
    void setupPollFds(std::chrono::steady_clock::time_point now, std::int64_t& timeoutMaxMicroS);
    /// Caller-thread mode: the calling thread becomes the owner of the poll and its sockets.
    void checkAndReThread();
    void handleWakeup();
    /// Destroys what `deferRelease` kept (owner thread).
    void releaseDeferred();

    /// Writes the wake-up byte unless one is pending, the poll is not running or its wake-ups
    /// are closed. Serialised with the pipe drain.
    void signalWakeup() EXCLUDES(_wakeupMutex, _takerWakeMutex);
    /// Marks the wake-ups closed (no byte is written from now on) and reads every pending byte.
    void closeWakeupsAndDrain() EXCLUDES(_wakeupMutex);
    /// Takes every queued socket, callback and transfer out; transfers complete with false.
    void dropQueuedWork() EXCLUDES(_mutex);
    void dumpStateImpl(std::ostream& os);
    bool onOwnerThread() const { return _owner.isCurrent(); }
    /// The owner check of owner-only operations, for a running poll.
    void assertOwner(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const
    {
        if (isAlive())
            _owner.check(callerLocation);
    }
    void setPollSocketEntry(std::size_t index, std::shared_ptr<Socket> socket);

    /// Guards the three queues.
    mutable Mutex _mutex;
    std::string _name;
    /// Touched by the poll thread only; changes also hold `_pollSocketsMutex` so that a dump
    /// from another thread can copy the list.
    std::vector<std::shared_ptr<Socket>> _pollSockets;
    mutable Mutex _pollSocketsMutex;
    std::vector<std::shared_ptr<Socket>> _newSockets GUARDED_BY(_mutex);
    std::vector<CallbackFn> _newCallbacks GUARDED_BY(_mutex);
    std::vector<SocketTransfer> _newTransfers GUARDED_BY(_mutex);
    std::vector<pollfd> _pollFds;
    int _wakeup[2] = {-1, -1};
    std::uint64_t _passStartIndex = 0;
    std::thread _thread;
    ProcUtil::ThreadOwner _owner;
    std::atomic<std::int64_t> _threadStarted{0};
    std::atomic<std::uint64_t> _watchdogStamp{0};
    std::atomic<bool> _threadFinished{false};
    std::atomic<bool> _runsOnCallerThread{false};

    /// Guards the wake-up state below and serialises the wake-up write with the drain.
    Mutex _wakeupMutex;
    /// A wake-up byte is in the pipe and not read yet. Set by the waker under the mutex, cleared
    /// by the loop without it: the loop never waits for a waker that is still writing.
    std::atomic<bool> _wakeupPending{false};
    bool _wakeupsClosed GUARDED_BY(_wakeupMutex) = false;

    /// What the poll's own thread, blocked in `takeSocket`, is woken by: every wake-up of this
    /// poll (a stop, the process's wake-up of every poll) also wakes it, so that it reads again
    /// whether the poll goes on.
    Mutex _takerWakeMutex;
    std::function<void()> _takerWake GUARDED_BY(_takerWakeMutex);

    /// What `deferRelease` keeps until the next pass; the owner thread's alone.
    std::vector<std::shared_ptr<void>> _deferredRelease;
    /// The stall watchdog, when ZIRA_WATCHDOG is set.
    std::shared_ptr<Watchdog> _watchdog;
};

/// The server's and the document brokers' poll: also ends when termination is flagged.
class TerminatingPoll : public SocketPoll
{
public:
    explicit TerminatingPoll(std::string threadName) : SocketPoll(std::move(threadName)) {}

    bool continuePolling() override;
};
