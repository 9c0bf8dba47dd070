// The pacing of one kind of a broker's requests (saves to the kit, uploads to storage); the
// save and upload managers of SaveManager.hpp and StorageManager.hpp build on it. Each belongs to
// its broker's poll thread.
#pragma once

#include <chrono>
#include <cstdint>

/// The pacing of one kind of request (saves, uploads): when the last one was made and
/// answered, how long it took, how many failed in a row. A request is in flight while its
/// last response is older than its last request. Poll thread.
class RequestTiming
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RequestTiming(std::chrono::milliseconds minTimeBetweenRequests,
                           Clock::time_point now = Clock::now());

    std::chrono::milliseconds getMinTimeBetweenRequests() const { return _minTimeBetween; }
    Clock::time_point getLastRequestTime() const { return _lastRequestTime; }
    void setLastRequestTime(Clock::time_point time) { _lastRequestTime = time; }
    Clock::time_point getLastResponseTime() const { return _lastResponseTime; }
    void setLastResponseTime(Clock::time_point time) { _lastResponseTime = time; }
    std::chrono::milliseconds getLastRequestDuration() const { return _lastRequestDuration; }
    void setLastRequestDuration(std::chrono::milliseconds duration)
    {
        _lastRequestDuration = duration;
    }
    std::uint64_t getFailureCount() const { return _failureCount; }
    void incrementFailureCount() { ++_failureCount; }
    void resetFailureCount() { _failureCount = 0; }

    /// A request was made and not answered yet.
    bool isActive() const { return _lastResponseTime < _lastRequestTime; }

    /// Whole milliseconds from the last request to `now`.
    std::chrono::milliseconds timeSinceLastRequest(Clock::time_point now) const;

    /// How long the next request must still wait: the larger of the minimum interval and
    /// the last request's duration (a tenth of it with `hurry`), less the time since the
    /// later of the last request and response; 0 when that has passed.
    std::chrono::milliseconds timeUntilNextRequest(Clock::time_point now, bool hurry) const;

private:
    const std::chrono::milliseconds _minTimeBetween;
    Clock::time_point _lastRequestTime;
    Clock::time_point _lastResponseTime;
    std::chrono::milliseconds _lastRequestDuration{0};
    std::uint64_t _failureCount = 0;
};
