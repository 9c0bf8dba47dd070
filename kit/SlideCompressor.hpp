// Parallel compression of the layers of one rendered slide.
//
// The slide renderer queues one job per layer with `pushWork`, then `compress` runs them all on
// the process-wide thread pool, the calling thread taking part, and hands the finished results
// back in the order in which the jobs were queued. What a layer is and how it is compressed
// belongs to the jobs; each job writes only its own result.
//
// Threads: made, filled and run on the kit thread; the jobs run on the pool's workers and on the
// kit thread. Every job has finished before the first callback runs. One compressor serves one
// slide rendering.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class ThreadPool;

class SlideCompressor
{
public:
    /// One result slot, shared by the compressor's list and its job.
    struct SlideItem
    {
        std::vector<char> output;
    };

    explicit SlideCompressor(ThreadPool& pool) : _pool(pool) {}

    SlideCompressor(const SlideCompressor&) = delete;
    SlideCompressor& operator=(const SlideCompressor&) = delete;

    /// Queues a job that fills a new, empty result slot. A job that throws leaves its slot
    /// empty (the pool logs the exception). Kit thread.
    void pushWork(std::function<void(std::vector<char>&)> work);

    /// Runs the queued jobs to completion, then calls `callback` with each non-empty result in
    /// queuing order (a job that produced nothing is skipped). Kit thread.
    void compress(std::function<void(std::vector<char>&)> callback);

    std::size_t size() const { return _items.size(); }

private:
    ThreadPool& _pool;
    std::vector<std::shared_ptr<SlideItem>> _items;
};
