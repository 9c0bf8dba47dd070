// When a document trims the engine's memory: its caches at most every 30 s, once every user has
// been idle for 10 s, and everything at once when no session is active.
//
// Threads: the kit thread only, like the Document that owns it.
#pragma once

#include "platform/engine/TVKit.h"

#include <chrono>
#include <cstdint>

class MemoryTrim
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// The 30 s count from `start`, the document's making.
    explicit MemoryTrim(TimePoint start) : _lastMemTrimTime(start) {}
    MemoryTrim(const MemoryTrim&) = delete;
    MemoryTrim& operator=(const MemoryTrim&) = delete;

    /// Whether the caches may be trimmed at `now`: 30 s after the last trim.
    bool cachesDue(TimePoint now) const { return now - _lastMemTrimTime >= Period; }
    /// Whether users idle for `minIdleMs` at least (the least idle of them) let the caches go.
    static bool idleEnough(std::int64_t minIdleMs) { return minIdleMs >= 9999; }
    /// Trims the engine's caches and counts the 30 s from `now`.
    void trimCaches(TVKit* kit, TimePoint now);
    /// Trims all the engine can give back.
    static void trimAll(TVKit* kit);

    TimePoint lastForTest() const { return _lastMemTrimTime; }
    void setLastForTest(TimePoint time) { _lastMemTrimTime = time; }

private:
    static constexpr auto Period = std::chrono::seconds(30);

    TimePoint _lastMemTrimTime;
};
