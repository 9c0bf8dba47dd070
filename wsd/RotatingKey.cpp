// See RotatingKey.hpp.

#include "wsd/RotatingKey.hpp"

#include "common/Util.hpp"

#include <utility>

RotatingKey::RotatingKey(std::size_t length) : _length(length)
{
    // The first call leaves the previous key empty; the second moves the first key there, so both
    // are set once the constructor returns.
    rotate();
    rotate();
}

void RotatingKey::rotate()
{
    // Generated before locking, so readers wait only for the moves.
    std::string next = Util::getRandomHexString(_length);
    MutexLock lock(_mutex);
    _previous = std::move(_current);
    _current = std::move(next);
    _lastRotation = std::chrono::steady_clock::now();
}

std::string RotatingKey::current() const
{
    MutexLock lock(_mutex);
    return _current;
}

std::string RotatingKey::previous() const
{
    MutexLock lock(_mutex);
    return _previous;
}
