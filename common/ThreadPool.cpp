#include "common/ThreadPool.hpp"

#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"

#include <sched.h>

#include <chrono>
#include <utility>

int ThreadPool::poolSizeFor(unsigned hardwareConcurrency)
{
    return hardwareConcurrency < 3 ? 2 : static_cast<int>(hardwareConcurrency);
}

unsigned ThreadPool::cpusAllowed()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
    {
        const int count = CPU_COUNT(&cpus);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::thread::hardware_concurrency();
}

ThreadPool::ThreadPool(unsigned hardwareConcurrency) : _poolSize(poolSizeFor(hardwareConcurrency))
{
    LOG_TRC("PNG compression thread pool size " << _poolSize);
    start();
}

ThreadPool::~ThreadPool()
{
    stop();
}

void ThreadPool::start()
{
    MutexLock lock(_mutex);
    _stop = false;
    while (_threads.size() < static_cast<std::size_t>(_poolSize - 1))
        _threads.emplace_back(&ThreadPool::work, this, _wakeups);
}

void ThreadPool::stop()
{
    std::vector<std::thread> threads;
    {
        MutexLock lock(_mutex);
        _stop = true;
        threads.swap(_threads);
    }
    _workCondition.notifyAll();
    for (std::thread& thread : threads)
        thread.join();
}

void ThreadPool::pushWork(Work item)
{
    MutexLock lock(_mutex);
    _queue.push_back(std::move(item));
    _queued.fetch_add(1, std::memory_order_relaxed);
}

std::size_t ThreadPool::getWorkerCount() const
{
    MutexLock lock(_mutex);
    return _threads.size();
}

std::size_t ThreadPool::getQueueSizeForTest() const
{
    MutexLock lock(_mutex);
    return _queue.size();
}

void ThreadPool::work(std::uint64_t seenWakeups)
{
    ProcUtil::setThreadName("ThreadPool::work");

    UniqueMutexLock lock(_mutex);
    while (!_stop)
    {
        while (!_stop && _wakeups == seenWakeups)
            _workCondition.wait(lock);
        seenWakeups = _wakeups;
        while (!_stop && !_queue.empty() && _running)
            runOne();
    }
}

void ThreadPool::runOne()
{
    Work item = std::move(_queue.front());
    _queue.pop_front();
    _queued.fetch_sub(1, std::memory_order_relaxed);
    ++_busy;

    // The caller's lock stays the owner of the mutex; it is only let go around the item.
    _mutex.unlock();
    try
    {
        item();
    }
    catch (...)
    {
        LOG_ERR("Exception in thread pool execution: " << Exceptions::current());
    }
    // Whatever the item captured goes before the pool counts it as finished.
    item = nullptr;
    _mutex.lock();

    // Tell a waiting run whenever the last busy item ends; it checks the queue itself.
    if (--_busy == 0)
        _completionCondition.notifyAll();
}

void ThreadPool::awaitLastItems() const
{
    // The last items of a batch end within about an item's time, while a thread that sleeps on
    // the completion condition takes tens of microseconds more to wake (a halted virtual
    // processor), which the whole run waits for. So the run watches them for a while first: the
    // span of a tile's encoding, after which it sleeps as before.
    static const bool worthIt = std::thread::hardware_concurrency() > 1;
    if (!worthIt)
        return;
    constexpr auto watch = std::chrono::microseconds(250);
    const auto deadline = std::chrono::steady_clock::now() + watch;
    for (unsigned i = 1;; ++i)
    {
        if (_busy.load(std::memory_order_acquire) == 0 ||
            _queued.load(std::memory_order_relaxed) != 0)
            return;
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
            return;
        spinPause();
    }
}

void ThreadPool::run()
{
    UniqueMutexLock lock(_mutex);
    _running = true;

    const bool shared = _threads.size() >= 2 && _queue.size() >= 2;
    if (shared)
    {
        ++_wakeups;
        // Notified without the lock: a worker woken while it is held would only wake to wait
        // for it, and the workers' wake-up calls would delay this thread's first item.
        lock.unlock();
        _workCondition.notifyAll();
        lock.lock();
    }

    // Return only when nothing is queued and nothing runs, whoever took the items: a woken
    // worker may hold an item of this batch even when this run woke nobody.
    for (;;)
    {
        while (!_queue.empty())
            runOne();
        if (_busy == 0)
            break;
        lock.unlock();
        awaitLastItems();
        lock.lock();
        while (_busy != 0 && _queue.empty())
            _completionCondition.wait(lock);
    }

    _running = false;
}
