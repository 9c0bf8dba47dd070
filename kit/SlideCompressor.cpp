// Slide layers compressed in parallel, delivered in queuing order.

#include "kit/SlideCompressor.hpp"

#include "common/Log.hpp"
#include "common/ThreadPool.hpp"

void SlideCompressor::pushWork(std::function<void(std::vector<char>&)> work)
{
    auto item = std::make_shared<SlideItem>();
    _items.push_back(item);
    _pool.pushWork(
        [item = std::move(item), work = std::move(work)]()
        {
            try
            {
                work(item->output);
            }
            catch (...)
            {
                // A layer whose job failed half-way is not sent; the pool logs the failure.
                item->output.clear();
                throw;
            }
        });
}

void SlideCompressor::compress(std::function<void(std::vector<char>&)> callback)
{
    LOG_TRC("Compressing " << _items.size() << " layers with " << _pool.getPoolSize()
                           << " threads");

    if (!_items.empty())
        _pool.run();

    for (const auto& item : _items)
    {
        if (!item->output.empty())
            callback(item->output);
    }
}
