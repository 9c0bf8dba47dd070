// Scratch that a hot path reuses from one call to the next (buffers, compression contexts),
// lent from a stock instead of kept by each thread: a thread-local scratch lives as long as its
// thread, which for the tile pool's workers is the whole process, while a stock's idle items
// can be given back once nothing needs them (when the last document closes).
//
// Usage: `ScratchStock<T>::Lease lease = stock.take();` then use `*lease` until the lease goes
// out of scope, which puts the item back. The stock holds at most as many items as were lent at
// once. A thread gets back the item it used last while that one is idle, so that each of a
// pool's workers keeps working in memory that its own processor's caches still hold (an item
// last written on another processor is fetched from there line by line).
//
// Threads: every method may be called from any thread; a lease belongs to the thread that took
// it. Items are made and used without the stock's lock.
#pragma once

#include "common/Mutex.hpp"

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <thread>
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

    /// The item this thread gave back last when it is idle (the one most likely still in this
    /// processor's caches), else the item given back last, else a new one value-initialised.
    /// Throws what `new T()` throws.
    Lease take() EXCLUDES(_mutex)
    {
        std::unique_ptr<T> item;
        {
            MutexLock lock(_mutex);
            if (!_idle.empty())
            {
                const std::thread::id self = std::this_thread::get_id();
                auto it = _idle.end() - 1;
                for (auto mine = _idle.rbegin(); mine != _idle.rend(); ++mine)
                    if (mine->user == self)
                    {
                        it = std::next(mine).base();
                        break;
                    }
                item = std::move(it->item);
                _idle.erase(it);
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
        std::vector<Idle> freed;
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
            _idle.push_back(Idle{std::move(item), std::this_thread::get_id()});
        }
        catch (const std::bad_alloc&)
        {
            // No room to keep it: the item is freed instead.
        }
    }

    mutable Mutex _mutex;
    /// An idle item and the thread that used it last.
    struct Idle
    {
        std::unique_ptr<T> item;
        std::thread::id user;
    };
    std::vector<Idle> _idle GUARDED_BY(_mutex);
};
