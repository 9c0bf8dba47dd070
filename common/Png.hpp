// PNG encoding of rendered tiles, and decoding of small pictures for the shell.
//
// Encoding cuts one rectangle out of a 32-bit premultiplied-alpha render
// buffer and appends it to a byte vector as an RGBA PNG image with straight alpha, its image data
// compressed by libdeflate at its fastest level. All rows of an image share one filter: none for a
// rectangle that is mostly runs of one colour (a page), the filter above for the rest (a picture).
//
// Decoding reads a whole PNG through libpng's simplified reader into premultiplied BGRA, the
// form the shell composes pictures in; an area-averaging scaler resizes such a picture.
//
// Threads: every call borrows an encoder state of its own (the compressor and its rows, kept for
// later calls until `releaseScratch`), so calls run in parallel (the kit encodes the
// tiles of one request on the thread pool); the statistics for the trace line are atomic.
#pragma once

#include "common/TileMode.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Png
{

/// Encodes the width x height rectangle at (startX, startY) of `pixels`, a buffer of
/// bufferWidth x bufferHeight pixels of 4 bytes with no row padding, and appends the PNG image
/// to `output` (its earlier contents are kept). Mode 0 (RGBA) and 1 (BGRA) pixels are turned
/// from premultiplied into straight RGBA; any other mode writes the bytes unchanged. The buffer
/// is only read.
///
/// Result: true when the image was written. False, with `output` untouched, when the rectangle
/// is empty or does not lie inside the buffer or `pixels` is null; false when the encoder fails
/// midway (`output` may then hold the part written so far).
[[nodiscard]] bool encodeSubBufferToPNG(const unsigned char* pixels, std::size_t startX,
                                        std::size_t startY, int width, int height, int bufferWidth,
                                        int bufferHeight, std::vector<char>& output,
                                        TVKitTileMode mode);

/// A decoded picture: top-down rows of 4-byte pixels (blue, green, red, alpha, colours
/// premultiplied by alpha), no row padding.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

/// The largest picture `decodePNGToPremultipliedBGRA` makes, in pixels (64 MiB of pixels).
inline constexpr std::uint64_t MaxDecodedPixels = 1U << 24;

/// Decodes a whole PNG image of any colour type and depth to premultiplied BGRA. Nullopt for
/// bytes that are no PNG image, a broken one, or one of more than `MaxDecodedPixels`.
[[nodiscard]] std::optional<Picture> decodePNGToPremultipliedBGRA(std::string_view bytes);

/// `source` scaled to width x height (each at least 1) by area averaging: each target pixel is
/// the mean of the source area it covers, parts of pixels weighed by the part covered. Enlarging
/// repeats pixels, blending where a target pixel straddles two. An empty source gives a picture
/// of transparent pixels.
[[nodiscard]] Picture scaleAreaAverage(const Picture& source, int width, int height);

/// Frees the encoder states kept for later encodings, except those of encodings running now; the
/// next encoding makes one again. Called when the process's last document is gone. Any thread.
/// Returns how many were freed.
std::size_t releaseScratch();

} // namespace Png
