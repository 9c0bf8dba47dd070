// Tiles for the benchmarks: a 256 × 256 page of text as the engine paints it, and the kit's
// keyframe of a painting (kit/Delta.hpp), type byte first as the kit sends it. Header-only.
#pragma once

#include "kit/Delta.hpp"

#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

namespace BenchSupport
{

constexpr int TileSide = 256;
constexpr std::size_t TileBytes = std::size_t(TileSide) * TileSide * 4;
constexpr int TileTwips = 3840;

using Pixels = std::vector<unsigned char>;

/// A page of text: white, with rows of dark strokes of varying length.
inline Pixels textTile()
{
    std::mt19937 rng(5);
    Pixels p(TileBytes, 0xff);
    for (int line = 10; line + 10 < TileSide; line += 16)
        for (int x = 4; x < TileSide - 4; x += 1 + static_cast<int>(rng() % 3))
            for (int y = line; y < line + 9; ++y)
                if (rng() % 2)
                {
                    unsigned char* px = &p[4 * (std::size_t(y) * TileSide + x)];
                    px[0] = px[1] = px[2] = static_cast<unsigned char>(rng() % 2 ? 0x20 : 0x80);
                }
    return p;
}

/// The kit's keyframe of `pixels` (TileSide square) with wid 1; aborts when the encoder fails,
/// as no figure would mean anything then.
inline std::vector<char> keyframeOf(Pixels pixels)
{
    DeltaGenerator gen;
    std::vector<char> out;
    const TileLocation loc(0, 0, TileTwips, "0", 0, 0);
    if (gen.compressOrDelta(pixels.data(), 0, 0, TileSide, TileSide, TileSide, TileSide, loc, out,
                            1, true, TVKIT_TILEMODE_RGBA) == 0)
        std::abort();
    return out;
}

} // namespace BenchSupport
