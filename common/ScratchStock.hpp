// Scratch that a hot path reuses from one call to the next (buffers, compression contexts),
// lent from a stock instead of kept by each thread: a thread-local scratch lives as long as its
// thread, which for the tile pool's workers is the whole process, while a stock's idle items
// can be given back once nothing needs them (when the last document closes).
//
// Usage: `ScratchStock<T>::Lease lease = stock.take();` then use `*lease` until the lease goes
// out of scope, which puts the item back. The stock holds at most as many items as were lent at
// once.
//
// Threads: every method may be called from any thread; a lease belongs to the thread that took
// it. Items are made and used without the stock's lock.
#pragma once

#include "common/Mutex.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T> class ScratchStock
{
public:
    /// One item lent from the stock; it goes back when the lease is destroyed.
    class Lease
    {
    public:
        Lease(ScratchStock& stock, std::unique_ptr<T> item) : _stock(stock), _item(std::move(item))
        {
        }
        ~Lease() { _stock.giveBack(std::move(_item)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        T& operator*() const { return *_item; }
        T* operator->() const { return _item.get(); }

    private:
        ScratchStock& _stock;
        std::unique_ptr<T> _item;
    };

    ScratchStock() = default;
    ScratchStock(const ScratchStock&) = delete;
    ScratchStock& operator=(const ScratchStock&) = delete;

    /// The item given back last (the one most likely still in a cache), or a new one
    /// value-initialised. Throws what `new T()` throws.
    Lease take() EXCLUDES(_mutex)
    {
        std::unique_ptr<T> item;
        {
            MutexLock lock(_mutex);
            if (!_idle.empty())
            {
                item = std::move(_idle.back());
                _idle.pop_back();
            }
        }
        if (!item)
            item = std::make_unique<T>();
        return Lease(*this, std::move(item));
    }

    /// Frees every item not lent at the moment; one lent now comes back and stays until the
    /// next release. Returns how many were freed.
    std::size_t release() EXCLUDES(_mutex)
    {
        std::vector<std::unique_ptr<T>> freed;
        {
            MutexLock lock(_mutex);
            freed.swap(_idle);
        }
        // Destroyed here, without the lock.
        return freed.size();
    }

    std::size_t idleCountForTest() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _idle.size();
    }

private:
    void giveBack(std::unique_ptr<T> item) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        try
        {
            _idle.push_back(std::move(item));
        }
        catch (const std::bad_alloc&)
        {
            // No room to keep it: the item is freed instead.
        }
    }

    mutable Mutex _mutex;
    std::vector<std::unique_ptr<T>> _idle GUARDED_BY(_mutex);
};
