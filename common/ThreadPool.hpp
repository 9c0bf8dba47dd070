// A process-wide pool that runs the items of one batch (the tiles of a render request, the
// layers of a slide) in parallel on all cores, the calling thread taking part.
//
// Usage: queue every item with `pushWork`, then call `run`, which returns only when every item
// has finished. Workers are started once and sleep between runs; they only take items while a
// `run` is in progress, so items queued without a `run` stay queued.
//
// Threads: every public method may be called from any thread. Work items run without the pool's
// lock, in parallel on the workers and the caller of `run`. Two runs at the same time share the
// one queue; each still returns only when the queue is empty and no item is running.
#pragma once

#include "common/Mutex.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

class ThreadPool
{
public:
    using Work = std::function<void()>;

    /// Sizes the pool from `hardwareConcurrency` (the processors this process may run on unless
    /// a test injects a count): that many threads, or 2 when it is below 3; the caller of `run`
    /// is the last of them, so pool size - 1 workers are started. Throws std::system_error when
    /// a thread can't start.
    explicit ThreadPool(unsigned hardwareConcurrency = cpusAllowed());
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// The pool size for a reported core count: the count, or 2 when it is below 3.
    static int poolSizeFor(unsigned hardwareConcurrency);

    /// The number of processors the calling thread may run on (its affinity mask, which a
    /// container or `taskset` narrows); the system's count when the mask cannot be read.
    static unsigned cpusAllowed();

    /// Clears the stop flag and starts workers until there are pool size - 1 of them.
    void start() EXCLUDES(_mutex);

    /// Stops and joins every worker. Items still queued stay queued (a later `run` on the
    /// calling thread or a `start` takes them; destruction drops them unrun).
    void stop() EXCLUDES(_mutex);

    /// Appends an item to the queue; wakes nobody.
    void pushWork(Work item) EXCLUDES(_mutex);

    /// Runs the queued items to completion, on the calling thread and, for a batch of two or
    /// more with two or more workers, on the workers too. Returns when the queue is empty and no
    /// item is running any more. An item that throws is logged at ERR and counts as finished.
    void run() EXCLUDES(_mutex);

    int getPoolSize() const { return _poolSize; }
    std::size_t getWorkerCount() const EXCLUDES(_mutex);
    std::size_t getQueueSizeForTest() const EXCLUDES(_mutex);

private:
    /// A worker's loop; `seenWakeups` is the wake-up count when the worker was started.
    void work(std::uint64_t seenWakeups) EXCLUDES(_mutex);
    /// Takes the front item and runs it with the mutex released; the mutex is held on entry
    /// and on return.
    void runOne() REQUIRES(_mutex);

    mutable Mutex _mutex;
    ConditionVariable _workCondition;
    ConditionVariable _completionCondition;
    std::deque<Work> _queue GUARDED_BY(_mutex);
    std::vector<std::thread> _threads GUARDED_BY(_mutex);
    /// Waits without the mutex, for a bounded time, until no item runs or one is queued.
    void awaitLastItems() const EXCLUDES(_mutex);

    /// Items taken from the queue and not finished yet. Changed under the mutex; read without
    /// it by a run watching the last items of its batch.
    std::atomic<std::uint64_t> _busy{0};
    /// The queue's length, kept beside it for the same watch.
    std::atomic<std::size_t> _queued{0};
    const int _poolSize;
    /// Counts the runs that woke the workers, so that a worker not yet waiting when a run
    /// wakes them still joins that run (a bare notify would be lost).
    std::uint64_t _wakeups GUARDED_BY(_mutex) = 0;
    bool _stop GUARDED_BY(_mutex) = false;
    std::atomic<bool> _running{false};
};
