// The clock seam of timed parts (the kit's documents, the document brokers, the version store,
// the trace events): a real clock that a test may replace with a function of its own.
//
// Threads: set and read from any thread. While no test clock is set a read is the real clock
// and one atomic load; while one is set, the test's function runs under the seam's lock.
#pragma once

#include "common/Mutex.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ratio>
#include <utility>

/// The system clock as 100-nanosecond ticks since 1970-01-01 UTC: the time of log lines, trace
/// events and stored versions.
struct TickClock
{
    using duration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

    static std::int64_t now() noexcept
    {
        return std::chrono::duration_cast<duration>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    /// The system clock's time point of `ticks` (truncated to the system clock's precision).
    static std::chrono::system_clock::time_point toTimePoint(std::int64_t ticks) noexcept
    {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(duration(ticks)));
    }
};

/// The clock `Real` (`Real::now()` gives its time), or the test's while one is set.
template <typename Real> class ClockForTest
{
public:
    using TimePoint = decltype(Real::now());
    /// A test's clock; an empty one stands for the real clock.
    using Function = std::function<TimePoint()>;

    ClockForTest() = default;
    ClockForTest(const ClockForTest&) = delete;
    ClockForTest& operator=(const ClockForTest&) = delete;

    /// Sets the test's clock (empty: the real one again) and returns the previous one.
    Function set(Function clock)
    {
        MutexLock lock(_mutex);
        _isSet.store(static_cast<bool>(clock), std::memory_order_release);
        std::swap(_clock, clock);
        return clock;
    }

    /// The test's time while a test clock is set, else the real clock's.
    TimePoint now() const
    {
        if (!_isSet.load(std::memory_order_acquire))
            return Real::now();
        MutexLock lock(_mutex);
        return _clock ? _clock() : Real::now();
    }

private:
    mutable Mutex _mutex;
    Function _clock GUARDED_BY(_mutex);
    std::atomic<bool> _isSet{false};
};
