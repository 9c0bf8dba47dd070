/*
 * Maps a position relative to the range onto absolute offsets of the shared inner stream. Seeking
 * is arithmetic on that position alone; the inner stream moves only when a read places it and
 * takes at most what the range has left. Both keep the position within [0, length], which the
 * unsigned subtractions rely on.
 */
#include "platform/ui/MediaRangeStream.hpp"

#include "common/Log.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace ui
{

MediaRangeStream::MediaRangeStream(std::shared_ptr<ContentStream> inner, std::uint64_t offset,
                                   std::uint64_t length)
    : _inner(std::move(inner)), _offset(offset), _length(length)
{
}

MediaRangeStream::~MediaRangeStream()
{
    LOG_DBG("Media range " << _offset << '-' << _offset + _length - 1 << ": read " << _served
                           << " of " << _length << " bytes");
}

std::optional<std::size_t> MediaRangeStream::read(char* buffer, std::size_t size)
{
    if (size == 0 || _position == _length)
        return 0;
    const std::uint64_t start = _offset + _position;
    // The inner seek takes a signed offset, so a larger start would turn negative in the cast.
    if (start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        _inner->seek(static_cast<std::int64_t>(start), Origin::Begin) != start)
        return std::nullopt;
    // With length 100 and position 90, a request for 64 bytes is cut to 10.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, _length - _position));
    const std::optional<std::size_t> count = _inner->read(buffer, wanted);
    if (!count)
        return std::nullopt;
    _position += *count;
    _served += *count;
    return count;
}

std::optional<std::uint64_t> MediaRangeStream::seek(std::int64_t offset, Origin origin)
{
    std::uint64_t base = 0;
    if (origin == Origin::Current)
        base = _position;
    else if (origin == Origin::End)
        base = _length;
    else if (origin != Origin::Begin)
        return std::nullopt;
    // Negating as unsigned gives the lowest int64 its magnitude, 2^63, where `-offset` would
    // overflow.
    const auto magnitude = offset < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(offset)
                                      : static_cast<std::uint64_t>(offset);
    std::uint64_t target = 0;
    if (offset < 0)
    {
        if (magnitude > base)
            return std::nullopt;
        target = base - magnitude;
    }
    else
    {
        // Subtracting avoids a wrap in `base + magnitude`.
        if (magnitude > _length - base)
            return std::nullopt;
        target = base + magnitude;
    }
    _position = target;
    return _position;
}

} // namespace ui
