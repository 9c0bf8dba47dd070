// The kit's poll: the socket poll of one document kit, driven by the engine thread.
//
// A `KitSocketPoll` is a `SocketPoll` without a thread of its own. Every kit poll of the
// process is polled from the one engine thread: the engine's main loop calls the kit's poll
// callback (`kitMainLoopPollCallback`), which runs `kitPoll` on every live kit poll. The kit
// thread that made a poll (in `ovkit_main`) only waits on the poll's `TerminationData` until the
// kit is told to end.
//
// Engine callbacks that arrive on other threads are moved to the engine thread with
// `KitSocketPoll::pushToMainThread`: they wait in one process-wide queue that the engine thread
// drains at the start of every kit poll pass, so a callback never depends on the poll that was
// current when it was pushed (that kit may end first). When no kit poll is alive, a pushed
// callback is dropped with a log line: there is no document left for it.
//
// Process-wide state (one object, in KitSocketPoll.cpp): the registry of every kit poll (weak
// references, its own mutex and a condition variable notified when one is added), the wake list
// (plain pointers to the live polls, a second mutex), the queue of pushed callbacks (a third
// mutex), the engine loop's own wake-up (for a kit made while it sleeps on the kits it knew), the
// engine thread's id and the jail check's state.
//
// Threads: a poll's passes (`kitPoll`) run on its owner, the engine thread once it has polled
// the poll. Safe from any thread: `create`, the destructor, `pushToMainThread`,
// `wakeupAllKitPolls`, `consistencyCheckJail`, the termination data, and
// the registry operations of the engine callbacks (which lock in the order wake list, then
// callback queue; the registry mutex is never held with another).
#pragma once

#include "common/Mutex.hpp"
#include "kit/KitCallbackTypes.hpp"
#include "net/SocketPoll.hpp"
#include "platform/engine/TVKit.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

class Document;

class KitSocketPoll final : public SocketPoll, public std::enable_shared_from_this<KitSocketPoll>
{
    struct Passkey
    {
        explicit Passkey() = default;
    };

public:
    /// What the kit thread waits on: the kit is told to end once ("exit", or the connection
    /// is lost). Any thread.
    class TerminationData
    {
    public:
        /// Marks the kit as ended and wakes every waiter. Idempotent.
        void setTerminate() EXCLUDES(_mutex);
        /// Blocks until the kit is told to end.
        void waitForTerminate() EXCLUDES(_mutex);
        bool isTerminated() const EXCLUDES(_mutex);

    private:
        mutable Mutex _mutex;
        ConditionVariable _cv;
        bool _terminate GUARDED_BY(_mutex) = false;
    };

    /// Makes a kit poll named "kit", driven by the thread that polls it (owned by the calling
    /// thread until the engine thread polls it), makes it the current kit poll and registers
    /// it, which wakes the engine loop: it sleeps either because no kit existed or on the
    /// descriptors of the kit polls it knew.
    static std::shared_ptr<KitSocketPoll> create();

    explicit KitSocketPoll(Passkey);
    ~KitSocketPoll() override;

    /// Ends a running timed `kitPoll` after its current pass.
    void wakeupHook() override;

    /// One pass of kit work (engine thread): see the implementation for the pass rules. Returns
    /// the number of poll passes that reported activity, or -1 while the process terminates.
    /// A negative `timeoutMicroS` polls without waiting, at most 16 times, and counts at most 15.
    int kitPoll(int timeoutMicroS);

    /// Before the engine loop sleeps (engine thread, once it has polled this poll): appends what
    /// this poll's next pass waits on (its sockets and its wake-up) to `fds`, and lowers
    /// `timeoutMicroS` to the longest wait its sockets allow, or to 0 while its document has
    /// work that a pass would do.
    void addToSleep(std::vector<pollfd>& fds, std::int64_t& timeoutMicroS);

    /// Queues an engine callback for the engine thread and wakes it. False (nothing queued)
    /// when the caller is the engine thread, which then handles the callback itself at once.
    /// True otherwise: the callback runs later on the engine thread as
    /// `callback(type, payload copy or null, data)`, or is dropped with a WRN line: when no kit
    /// poll is alive, or when `data` was registered (CallbackLiveness) as it was pushed and is
    /// no longer registered under that generation when it would run. Any thread.
    [[nodiscard]] static bool pushToMainThread(TVKitCallback callback, TVKitCallbackType type,
                                               const char* payload, void* data);

    /// The kit document; empty until the connection handler makes it.
    const std::shared_ptr<Document>& getDocument() const { return _document; }
    void setDocument(std::shared_ptr<Document> document) { _document = std::move(document); }

    const std::shared_ptr<TerminationData>& getTerminationData() const { return _terminationData; }

    /// The most recently made kit poll that is still alive; null when none is.
    static std::shared_ptr<KitSocketPoll> getCurrent();

    /// The number of live kit polls. Any thread.
    static std::size_t getLiveCountForTest();

    /// Every live kit poll, in order of creation. Any thread; what a poll owns is its owner's to
    /// read (a callback pushed to the engine thread).
    static std::vector<std::shared_ptr<KitSocketPoll>> getLivePollsForTest();

private:
    /// Runs the callbacks pushed from other threads (engine thread).
    static void runPushedCallbacks();
    /// One pass of the socket poll, after the pushed callbacks.
    int pollPass(std::int64_t timeoutMicroS);
    bool documentHasPendingWork() const;

    /// The end of the current timed `kitPoll` (engine thread).
    std::chrono::steady_clock::time_point _pollEnd{};
    std::shared_ptr<Document> _document;
    std::shared_ptr<TerminationData> _terminationData;
};

/// Writes a wake-up into every live kit poll. Any thread.
void wakeupAllKitPolls();

/// The data pointers the kit hands the engine with its callbacks (documents and view
/// descriptors), tracked by generation: a callback pushed to the kit thread carries the
/// generation its data had when it was pushed, and is dropped when the data went meanwhile,
/// also when a new object was made at the same address. Any thread.
namespace CallbackLiveness
{
/// Registers `data` under a new generation (never 0) and returns it.
std::uint64_t add(const void* data);
/// Forgets `data`: callbacks pushed for it are dropped from now on.
void remove(const void* data);
/// The generation under which `data` lives now; 0 when it is not registered.
std::uint64_t generationOf(const void* data);
} // namespace CallbackLiveness

/// The diagnostic check of the kit's jail: logs its failures (ERR) on the first failing call of
/// the process and does nothing afterwards. With the jail paths of this system (both empty) the
/// first call fails.
void consistencyCheckJail();

// ---- the engine's callbacks (installed by startMainLoop, Kit.hpp) -------------------------

/// True when `data` is not null: the engine is always told that input is waiting.
bool kitAnyInputCallback(void* data);

/// The engine loop's poll (engine thread): polls every live kit poll without waiting, then,
/// when none had anything, sleeps until a socket or wake-up of a kit poll has something, for
/// at most `timeoutMicroS` microseconds (64 s when negative), less when a kit socket is due
/// sooner, not at all while a kit's document has work waiting. With no kit alive it sleeps
/// until a kit poll is made instead. Returns 0.
int kitMainLoopPollCallback(void* data, int timeoutMicroS);

/// Wakes every kit poll when `data` is not null. Any thread.
void kitMainLoopWakeCallback(void* data);

// ---- implementation details ----------------------------------------------------------------

namespace KitPollInternal
{
/// The data handed to the engine with the loop's callbacks: a process-wide token, never null
/// (no kit poll, so that no kit is kept alive by the engine).
void* callbackData();

/// Whether a poll callback sleeps because no kit exists (a sync point for tests).
bool isWaitingForKitForTest();

/// Records the engine thread (the pushes from it are handled at once). 0 forgets it.
void setEngineThread(ProcUtil::ThreadId id);
ProcUtil::ThreadId getEngineThread();

/// The jail paths that the check looks at (both empty in this system).
void setJailPathsForTest(const std::string& installDir, const std::string& userDir);
/// Lets the jail check run again.
void resetJailCheckForTest();
} // namespace KitPollInternal
