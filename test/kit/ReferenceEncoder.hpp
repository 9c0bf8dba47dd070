// A reference encoder of the kit's tile keyframes and deltas, the plain model the delta
// generator's fast path is checked against in tests and in the fuzzer.
//
// It works the slow, obvious way: every row of both tiles is turned into its run-length form
// (count, mask of pixels that repeat their left neighbour, stored pixels), rows are compared
// whole in that form, a changed row is looked for among all the previous tile's rows in circular
// order from the offset of the last match, and a row found nowhere is diffed pixel by pixel into
// 'd' runs. It yields the uncompressed bytes: what the generator's zstd frame must decompress to.
//
// Tiles are width × height pixels of 4 bytes, rows `stride` pixels apart, in the painting's byte
// order (tile mode 0 RGBA or 1 BGRA; the output is R, G, B, A either way). Pure functions, any
// thread.
#pragma once

#include "common/TileMode.hpp"

#include <cstddef>
#include <vector>

namespace ReferenceTileEncoder
{

/// The decompressed content of a keyframe of the tile: its rows, top to bottom, each packed as
/// count (2 bytes, little-endian), mask (32 bytes) and the stored pixels.
std::vector<unsigned char> keyframeRows(const unsigned char* pixels, int width, int height,
                                        std::size_t stride, TVKitTileMode mode);

/// The decompressed commands of the delta from `prev` to `cur` (tiles of one size): empty when
/// the tiles are identical (the bare 'D'), else 'c' and 'd' commands ending in 't'.
std::vector<unsigned char> deltaCommands(const unsigned char* prev, std::size_t prevStride,
                                         const unsigned char* cur, std::size_t curStride, int width,
                                         int height, TVKitTileMode mode);

} // namespace ReferenceTileEncoder
