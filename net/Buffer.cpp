// The byte buffer of a stream socket; see Buffer.hpp.

#include "net/Buffer.hpp"

#include <algorithm>
#include <cstring>

namespace
{

/// Storage above this is given back when a buffer empties.
constexpr std::size_t MaxKeptCapacity = 32768;

} // namespace

void Buffer::append(const char* data, std::size_t len)
{
    if (len == 0)
        return;
    _buffer.insert(_buffer.end(), data, data + len);
}

char* Buffer::appendSpace(std::size_t len)
{
    const std::size_t old = _buffer.size();
    _buffer.resize(old + len);
    return _buffer.data() + old;
}

void Buffer::truncate(std::size_t newSize)
{
    if (newSize < size())
        _buffer.resize(_offset + newSize);
}

void Buffer::eraseFirst(std::size_t n)
{
    if (n > size())
        n = size();

    // Large buffers: advance the offset instead of moving what is left.
    if (_buffer.size() >= 16385 && size() >= 513 && n < size() && _offset <= 0xFFFFF)
    {
        _offset += n;
        return;
    }

    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(_offset + n));
    _offset = 0;
    if (_buffer.empty())
        releaseLargeStorage();
}

void Buffer::clear()
{
    _buffer.clear();
    _offset = 0;
    releaseLargeStorage();
}

void Buffer::releaseLargeStorage()
{
    if (_buffer.capacity() > MaxKeptCapacity)
        std::vector<char>().swap(_buffer);
}
