// Drives the delta generator through a sequence of edits of one tile and checks every payload
// against the reference encoder: a keyframe must decompress to the reference's packed rows, a
// delta to the reference's commands from the tile encoded before. The generator's fast paths
// (rows compared as painted, moved rows found by hash, changed pixels from bit maps, vector
// forms) must give exactly the plain model's bytes.
//
// Input: two bytes of tile size and mode, then records of four bytes: an operation and its
// arguments. Pixels come from a small palette, so that equal rows and runs are common.

#include "kit/Delta.hpp"

#include "test/fuzz/FuzzSupport.hpp"
#include "test/kit/ReferenceEncoder.hpp"

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{

[[noreturn]] void fail()
{
    std::abort();
}

constexpr std::uint32_t Palette[] = {0x00000000, 0xffffffff, 0xff000000, 0x80402080,
                                     0xff123456, 0x01010101, 0xffabcdef, 0x7f7f7f7f};

std::vector<unsigned char> decompress(const std::vector<char>& out)
{
    std::vector<unsigned char> content;
    if (out.size() <= 1)
        return content;
    const unsigned long long size = ZSTD_getFrameContentSize(out.data() + 1, out.size() - 1);
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (1u << 22))
        fail();
    content.resize(size);
    const std::size_t n =
        ZSTD_decompress(content.data(), content.size(), out.data() + 1, out.size() - 1);
    if (ZSTD_isError(n) || n != size)
        fail();
    return content;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int width = 2 * (1 + data[0] % 128);
    const int height = 1 + data[1] % 256;
    const auto mode = data[1] & 0x80 ? TVKIT_TILEMODE_BGRA : TVKIT_TILEMODE_RGBA;
    const std::size_t stride = 4 * static_cast<std::size_t>(width);

    std::vector<unsigned char> tile(stride * height, 0xff);
    std::vector<unsigned char> previous;
    DeltaGenerator gen;
    const TileLocation location(0, 0, 3840, "0", 0, 0);
    TileWireId wid = 1;

    const auto pixel = [&](int x, int y) { return &tile[stride * y + 4 * x]; };
    for (std::size_t pos = 2; pos + 4 <= size; pos += 4)
    {
        const std::uint8_t op = data[pos];
        const int x = data[pos + 1] % width;
        const int y = data[pos + 2] % height;
        const std::uint8_t arg = data[pos + 3];
        switch (op % 6)
        {
        case 0: // a run of one colour in a row
            for (int i = x; i < std::min(width, x + 1 + arg % 16); ++i)
                std::memcpy(pixel(i, y), &Palette[op / 8 % 8], 4);
            break;
        case 1: // one row copied over another
            std::memmove(pixel(0, arg % height), pixel(0, y), stride);
            break;
        case 2: // the tile scrolled by a few rows, either way
        {
            const int by = 1 + arg % 4;
            if (by < height)
            {
                if (op & 0x80)
                    std::memmove(pixel(0, by), pixel(0, 0), stride * (height - by));
                else
                    std::memmove(pixel(0, 0), pixel(0, by), stride * (height - by));
            }
            break;
        }
        case 3: // noise over part of a row
            for (int i = x; i < std::min(width, x + 1 + arg % 64); ++i)
                pixel(i, y)[i % 4] ^= static_cast<unsigned char>(arg | 1);
            break;
        default: // encode, a keyframe when asked or when the generator has no version
        {
            const bool force = previous.empty() || (op & 0x40) != 0;
            std::vector<char> out;
            if (gen.compressOrDelta(tile.data(), 0, 0, width, height, width, height, location, out,
                                    wid++, force, mode) != out.size() ||
                out.empty())
                fail();
            const std::vector<unsigned char> expected =
                force ? ReferenceTileEncoder::keyframeRows(tile.data(), width, height, width, mode)
                      : ReferenceTileEncoder::deltaCommands(previous.data(), width, tile.data(),
                                                            width, width, height, mode);
            if (out[0] != (force ? 'Z' : 'D') || decompress(out) != expected)
                fail();
            previous = tile;
            break;
        }
        }
    }
    return 0;
}
