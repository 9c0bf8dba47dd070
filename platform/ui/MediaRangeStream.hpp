// A byte range of another stream, served as a stream of its own: what a media element gets for
// one "Range" request. The inner stream (a media file) is shared, not copied; every read seeks it
// to the range's byte first, so the range reads the same whatever the inner stream's position.
//
// Threads: like every `ContentStream`, read by the back end on any one thread at a time; it keeps
// no lock and calls nothing but the inner stream.
#pragma once

#include "platform/ui/WebView.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ui
{

class MediaRangeStream final : public ContentStream
{
public:
    /// The bytes [`offset`, `offset` + `length`) of `inner`, which must not be null. The range is
    /// not checked against the inner stream's size: a read beyond its end gives fewer bytes.
    MediaRangeStream(std::shared_ptr<ContentStream> inner, std::uint64_t offset,
                     std::uint64_t length);
    /// Logs (DBG) the range and how much of it was read.
    ~MediaRangeStream() override;
    MediaRangeStream(const MediaRangeStream&) = delete;
    MediaRangeStream& operator=(const MediaRangeStream&) = delete;

    /// Reads up to `size` bytes at the position, never past the range's end: the count (0 at the
    /// end, or for a `size` of 0), or nullopt when seeking or reading the inner stream failed (the
    /// position then unchanged). A count below `size` is the range's end or a short inner read.
    std::optional<std::size_t> read(char* buffer, std::size_t size) override;
    /// Moves the position within [0, length]; nullopt (unchanged) for a result below 0 or beyond
    /// the length.
    std::optional<std::uint64_t> seek(std::int64_t offset, Origin origin) override;
    /// The range's length.
    std::optional<std::uint64_t> size() override { return _length; }

    std::uint64_t position() const { return _position; }
    /// The bytes read so far, seeks back included.
    std::uint64_t served() const { return _served; }

private:
    std::shared_ptr<ContentStream> _inner;
    std::uint64_t _offset;
    std::uint64_t _length;
    std::uint64_t _position = 0;
    std::uint64_t _served = 0;
};

} // namespace ui
