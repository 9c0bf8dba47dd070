// Encodes tiles cut from pixmaps of random sizes, at random offsets (out of range ones included)
// and in both tile modes, several times at one location, and decodes every payload with the
// reference decoder as the page would: the decoded pixels must be exactly the tile's, and a
// rectangle that does not fit its pixmap must be refused with the output left as it was.
//
// Input: the pixmap's width and height, the tile's width and height (one byte each), the mode,
// two offset bytes (a large value stands for an offset near the top of size_t), then records of
// three bytes that repaint a pixel from a palette between encodings.

#include "kit/Delta.hpp"

#include "test/fuzz/FuzzSupport.hpp"
#include "test/kit/ReferenceDecoder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

[[noreturn]] void fail()
{
    std::abort();
}

/// Valid premultiplied pixels (no colour above its alpha), as the engine paints them.
constexpr std::uint8_t Palette[][4] = {{0, 0, 0, 0},      {255, 255, 255, 255}, {0, 0, 0, 255},
                                       {64, 32, 16, 128}, {18, 52, 86, 255},    {1, 1, 1, 1},
                                       {120, 0, 120, 127}};
constexpr std::size_t PaletteSize = sizeof(Palette) / sizeof(Palette[0]);

std::size_t offset(std::uint8_t byte, int room)
{
    if (byte >= 250)
        return SIZE_MAX - (255 - byte); // wraps when the tile's size is added to it
    return static_cast<std::size_t>(byte % (std::max(room, 0) + 2)); // in range or just past it
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    const int bufferWidth = 1 + data[0] % 300;
    const int bufferHeight = 1 + data[1] % 300;
    const int width = 1 + data[2] % 300;
    const int height = 1 + data[3] % 300;
    const int mode = data[4] & 1 ? TVKIT_TILEMODE_BGRA : TVKIT_TILEMODE_RGBA;
    const std::size_t startX = offset(data[5], bufferWidth - width);
    const std::size_t startY = offset(data[6], bufferHeight - height);
    const bool fits = width <= bufferWidth && height <= bufferHeight &&
                      startX <= static_cast<std::size_t>(bufferWidth - width) &&
                      startY <= static_cast<std::size_t>(bufferHeight - height);

    std::vector<unsigned char> pixmap(4 * static_cast<std::size_t>(bufferWidth) * bufferHeight);
    for (std::size_t i = 0; i < pixmap.size() / 4; ++i)
        for (int c = 0; c < 4; ++c)
            pixmap[4 * i + c] = Palette[(i / 7) % PaletteSize][c];

    DeltaGenerator generator;
    const TileLocation location(0, 0, 3840, "0", 0, 0);
    ReferenceTileDecoder page;
    TileWireId wid = 1;
    std::size_t pos = 7;
    for (int round = 0; round < 4; ++round)
    {
        std::vector<char> output = {'h'}; // a header before the payload stays as it is
        const std::size_t written = generator.compressOrDelta(
            pixmap.data(), startX, startY, width, height, bufferWidth, bufferHeight, location,
            output, wid++, round == 3, static_cast<TVKitTileMode>(mode));
        if (!fits)
        {
            if (written != 0 || output.size() != 1 || output[0] != 'h')
                fail();
            return 0;
        }
        if (written == 0 || written != output.size() || output[0] != 'h')
            fail();
        if (!page.apply(output.data() + 1, output.size() - 1, width, height))
            fail();
        if (page.pixels() != ReferenceTileDecoder::expectedPixels(pixmap.data(), startX, startY,
                                                                  width, height, bufferWidth, mode))
            fail();

        // Repaint a few pixels for the next round, inside the tile or not.
        for (int n = 0; n < 8 && pos + 3 <= size; ++n, pos += 3)
        {
            const std::size_t x = data[pos] % bufferWidth;
            const std::size_t y = data[pos + 1] % bufferHeight;
            const std::uint8_t* colour = Palette[data[pos + 2] % PaletteSize];
            for (int c = 0; c < 4; ++c)
                pixmap[4 * (y * bufferWidth + x) + c] = colour[c];
        }
    }
    return 0;
}
