// A random key that is replaced on demand and remembers the one before: the client session's
// clipboard keys, so that a URL tagged with the key just replaced still finds its view.
//
// Threads: any thread; the keys are under the key's own mutex.
#pragma once

#include "common/Mutex.hpp"

#include <chrono>
#include <cstddef>
#include <string>

class RotatingKey
{
public:
    /// Rotated twice: both keys are random upper-case hex digits of `length`.
    explicit RotatingKey(std::size_t length);

    /// previous := current; current := a new random key.
    void rotate() EXCLUDES(_mutex);

    std::string current() const EXCLUDES(_mutex);
    std::string previous() const EXCLUDES(_mutex);

private:
    mutable Mutex _mutex;
    std::string _current GUARDED_BY(_mutex);
    std::string _previous GUARDED_BY(_mutex);
    const std::size_t _length;
    std::chrono::steady_clock::time_point _lastRotation GUARDED_BY(_mutex);
};
