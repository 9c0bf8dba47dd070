// Row primitives of the delta generator: the steps of a tile encoding that touch every pixel.
//
// - `packForNetwork`: one row in the keyframe row layout (count, mask of the pixels that repeat
//   their left neighbour, the other pixels in wire order); `unpackRow` its pixels again;
// - `hashRow`: a 64-bit hash of a row, for finding a moved row among the previous tile's rows
//   (rows of equal hash are still compared byte for byte), a sum of one term per pixel;
// - `diffBits`: which pixels of two rows differ, one bit per pixel;
// - `diffPacked`: the same of a row in the keyframe row layout and a row of pixels, without
//   unpacking the one or packing the other; `equalRows` how many rows of a tile, from the first
//   on, equal their packed forms (how a new tile is checked against the cached one);
//   `packAndDiff` a row's `diffPacked` and its packing in one pass (how a changed row is taken).
//
// Each has a portable form and, on x86-64 processors with AVX2, a vector form (`packForNetwork`,
// `unpackRow`, `diffPacked`, `equalRows` and `packAndDiff` also a wide form, with AVX-512;
// `unpackRow` has no AVX2 form); the functions in the `DeltaRows` namespace itself pick the widest
// form once per process that the processor has. The forms give the same bytes, bits and hashes.
//
// Rows are `width` pixels of 4 bytes (0 .. MaxWidth), in the painting's byte order. Pure
// functions, any thread.
#pragma once

#include "common/TileMode.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace DeltaRows
{

constexpr int MaxWidth = 256;

/// One bit per pixel, bit x in word x / 64: set where the rows differ; bits at and beyond the
/// width are 0.
using Bits = std::array<std::uint64_t, MaxWidth / 64>;

/// Writes the row in the keyframe row layout into `out`, which has room for 34 + 4 × width
/// bytes (every byte of it may be written); returns the size of the layout, 34 + 4 × count.
std::size_t packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                           TVKitTileMode mode);

/// Writes the `width` pixels of a row in the keyframe row layout (in the painting's order).
void unpackRow(const unsigned char* packed, int width, unsigned char* pixels);

/// The row's hash; equal rows hash alike, rows one pixel apart never do.
std::uint64_t hashRow(const unsigned char* pixels, int width);

/// Sets `bits` to the pixels where rows `a` and `b` differ; returns how many they are.
int diffBits(const unsigned char* a, const unsigned char* b, int width, Bits& bits);

/// Bytes past the end of a packed row that `diffPacked` and `equalRows` may read (and make
/// nothing of): the caller's allocation holds them.
constexpr std::size_t ReadAhead = 64;

/// Sets `bits` to the pixels where the row `packed` (as `packForNetwork` writes it in the
/// painting's order, of `width` pixels) and the row `pixels` differ; returns how many they are.
int diffPacked(const unsigned char* packed, const unsigned char* pixels, int width, Bits& bits);

/// `diffPacked(packed, pixels, width, bits)` and `packForNetwork(pixels, width, out)` in the
/// painting's order, in one pass over the row where that is faster; returns what `diffPacked`
/// returns. `out` is as for `packForNetwork` and does not overlap `packed`.
int packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                unsigned char* out, Bits& bits);

/// How many of `rows` rows of `width` pixels, the first at `pixels` and each `stride` bytes
/// after the one before, are equal to the packed rows (as for `diffPacked`) that lie back to
/// back from `packed` on, counted from the first up to the first that differs.
int equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
              int width, int rows);

/// Whether the functions above use the vector forms.
bool usesVectorForms();

/// Whether `packForNetwork`, `unpackRow`, `diffPacked` and `equalRows` use their wide forms
/// (x86-64 processors with AVX-512, its population count among them).
bool usesWideForms();

// ---- implementation details --------------------------------------------------------------

namespace Portable
{
std::size_t packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                           TVKitTileMode mode);
void unpackRow(const unsigned char* packed, int width, unsigned char* pixels);
std::uint64_t hashRow(const unsigned char* pixels, int width);
int diffBits(const unsigned char* a, const unsigned char* b, int width, Bits& bits);
int packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                unsigned char* out, Bits& bits);
int diffPacked(const unsigned char* packed, const unsigned char* pixels, int width, Bits& bits);
int equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
              int width, int rows);
} // namespace Portable

/// Only where `usesVectorForms()`: they need the processor's AVX2.
namespace Vector
{
std::size_t packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                           TVKitTileMode mode);
std::uint64_t hashRow(const unsigned char* pixels, int width);
int diffBits(const unsigned char* a, const unsigned char* b, int width, Bits& bits);
int packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                unsigned char* out, Bits& bits);
int diffPacked(const unsigned char* packed, const unsigned char* pixels, int width, Bits& bits);
int equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
              int width, int rows);
} // namespace Vector

/// Only where `usesWideForms()`: they need the processor's AVX-512.
namespace Wide
{
std::size_t packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                           TVKitTileMode mode);
void unpackRow(const unsigned char* packed, int width, unsigned char* pixels);
int packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                unsigned char* out, Bits& bits);
int diffPacked(const unsigned char* packed, const unsigned char* pixels, int width, Bits& bits);
int equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
              int width, int rows);
} // namespace Wide

} // namespace DeltaRows
