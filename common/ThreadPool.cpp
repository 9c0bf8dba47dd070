#include "common/ThreadPool.hpp"

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"

#include <utility>

int ThreadPool::poolSizeFor(unsigned hardwareConcurrency)
{
    return hardwareConcurrency < 3 ? 2 : static_cast<int>(hardwareConcurrency);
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
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = false;
    while (_threads.size() < static_cast<std::size_t>(_poolSize - 1))
        _threads.emplace_back(&ThreadPool::work, this, _wakeups);
}

void ThreadPool::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        threads.swap(_threads);
    }
    _workCondition.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void ThreadPool::pushWork(Work item)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.push_back(std::move(item));
}

std::size_t ThreadPool::getWorkerCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _threads.size();
}

std::size_t ThreadPool::getQueueSizeForTest() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
}

void ThreadPool::work(std::uint64_t seenWakeups)
{
    ProcUtil::setThreadName("ThreadPool::work");

    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stop)
    {
        _workCondition.wait(lock, [&] { return _stop || _wakeups != seenWakeups; });
        seenWakeups = _wakeups;
        while (!_stop && !_queue.empty() && _running)
            runOne(lock);
    }
}

void ThreadPool::runOne(std::unique_lock<std::mutex>& lock)
{
    Work item = std::move(_queue.front());
    _queue.pop_front();
    ++_busy;

    lock.unlock();
    try
    {
        item();
    }
    catch (...)
    {
        LOG_ERR("Exception in thread pool execution.");
    }
    // Whatever the item captured goes before the pool counts it as finished.
    item = nullptr;
    lock.lock();

    // Tell a waiting run whenever the last busy item ends; it checks the queue itself.
    if (--_busy == 0)
        _completionCondition.notify_all();
}

void ThreadPool::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _running = true;

    const bool shared = _threads.size() >= 2 && _queue.size() >= 2;
    if (shared)
    {
        ++_wakeups;
        _workCondition.notify_all();
    }

    // Return only when nothing is queued and nothing runs, whoever took the items: a woken
    // worker may hold an item of this batch even when this run woke nobody.
    for (;;)
    {
        while (!_queue.empty())
            runOne(lock);
        if (_busy == 0)
            break;
        _completionCondition.wait(lock, [this] { return _busy == 0 || !_queue.empty(); });
    }

    _running = false;
}
