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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool
{
public:
    using Work = std::function<void()>;

    /// Sizes the pool from `hardwareConcurrency` (the system's count unless a test injects one):
    /// that many threads, or 2 when it is below 3; the caller of `run` is the last of them, so
    /// pool size - 1 workers are started. Throws std::system_error when a thread can't start.
    explicit ThreadPool(unsigned hardwareConcurrency = std::thread::hardware_concurrency());
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// The pool size for a reported core count: the count, or 2 when it is below 3.
    static int poolSizeFor(unsigned hardwareConcurrency);

    /// Clears the stop flag and starts workers until there are pool size - 1 of them.
    void start();

    /// Stops and joins every worker. Items still queued stay queued (a later `run` on the
    /// calling thread or a `start` takes them; destruction drops them unrun).
    void stop();

    /// Appends an item to the queue; wakes nobody.
    void pushWork(Work item);

    /// Runs the queued items to completion, on the calling thread and, for a batch of two or
    /// more with two or more workers, on the workers too. Returns when the queue is empty and no
    /// item is running any more. An item that throws is logged at ERR and counts as finished.
    void run();

    int getPoolSize() const { return _poolSize; }
    std::size_t getWorkerCount() const;
    std::size_t getQueueSizeForTest() const;

private:
    /// A worker's loop; `seenWakeups` is the wake-up count when the worker was started.
    void work(std::uint64_t seenWakeups);
    /// Takes the front item and runs it with the lock released; `lock` holds the mutex on entry
    /// and on return.
    void runOne(std::unique_lock<std::mutex>& lock);

    mutable std::mutex _mutex;
    std::condition_variable _workCondition;
    std::condition_variable _completionCondition;
    std::deque<Work> _queue;
    std::vector<std::thread> _threads;
    std::uint64_t _busy = 0; ///< Items taken from the queue and not finished yet.
    const int _poolSize;
    /// Counts the runs that woke the workers, so that a worker not yet waiting when a run
    /// wakes them still joins that run (a bare notify would be lost).
    std::uint64_t _wakeups = 0;
    bool _stop = false;
    std::atomic<bool> _running{false};
};
