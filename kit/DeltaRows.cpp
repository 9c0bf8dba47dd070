// Row primitives of the delta generator, portable and vector forms; see DeltaRows.hpp.

#include "kit/DeltaRows.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TV_DELTA_ROWS_AVX2 1
#else
#define TV_DELTA_ROWS_AVX2 0
#endif

namespace
{

inline std::uint32_t loadPixel(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void storePixel(unsigned char* out, std::uint32_t pixel)
{
    std::memcpy(out, &pixel, 4);
}

/// A pixel, kept in the painting's byte order, as it goes on the wire: R, G, B, A.
inline std::uint32_t wirePixel(std::uint32_t pixel, TVKitTileMode mode)
{
    if (mode != TVKIT_TILEMODE_BGRA)
        return pixel;
    unsigned char bytes[4];
    std::memcpy(bytes, &pixel, 4);
    std::swap(bytes[0], bytes[2]);
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

/// Writes mask word `word` of a packed row: byte j of the mask holds bits 8j .. 8j + 7.
inline void storeMaskWord(unsigned char* out, int word, std::uint64_t mask)
{
    unsigned char* const at = out + 2 + 8 * word;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(at, &mask, 8);
    else
    {
        for (int j = 0; j < 8; ++j)
            at[j] = static_cast<unsigned char>(mask >> (8 * j));
    }
}

/// The count of a packed row: how many pixels it stores.
inline std::size_t storedCount(const unsigned char* packed)
{
    return std::size_t(packed[0]) | std::size_t(packed[1]) << 8;
}

/// The size of a packed row.
inline std::size_t rowBytes(const unsigned char* packed)
{
    return 34 + 4 * storedCount(packed);
}

/// Packs pixels x .. width - 1 one at a time, after `count` stored pixels, with `last` the pixel
/// before x and `mask` the bits of x's mask word so far; writes the count and returns the row's
/// size. The whole of the portable form, the tail of the vector form. Mask words are written
/// whole from registers (the caller zeroed the mask first), as a load of a word just written
/// in pieces would wait for the pieces.
std::size_t packTail(const unsigned char* pixels, int x, int width, unsigned char* out,
                     TVKitTileMode mode, std::uint32_t last, std::size_t count, std::uint64_t mask)
{
    // Branch-free: every pixel is written to the next free slot, which only advances for a
    // pixel unlike its left neighbour. Text tiles make the branch unpredictable.
    unsigned char* const stored = out + 34;
    while (x < width)
    {
        const int word = x >> 6;
        const int end = std::min(width, 64 * word + 64);
        for (; x < end; ++x)
        {
            const std::uint32_t p = loadPixel(pixels + 4 * x);
            const bool same = p == last;
            mask |= std::uint64_t(same) << (x & 63);
            storePixel(stored + 4 * count, wirePixel(p, mode));
            count += !same;
            last = p;
        }
        storeMaskWord(out, word, mask);
        mask = 0;
    }
    out[0] = static_cast<unsigned char>(count & 0xff);
    out[1] = static_cast<unsigned char>((count >> 8) & 0xff);
    return 34 + 4 * count;
}

/// Or-s into `bits` where pixels x .. width - 1 of `pixels` differ from those of the packed row
/// (in the painting's order), whose pixel x - 1 is `last` and whose first `count` stored pixels
/// lie before x. The whole of the portable form, the tail of the vector forms.
void diffPackedTail(const unsigned char* packed, const unsigned char* pixels, int x, int width,
                    std::uint32_t last, std::size_t count, DeltaRows::Bits& bits)
{
    const std::size_t total = storedCount(packed);
    const unsigned char* const stored = packed + 34;
    for (; x < width; ++x)
    {
        if (!(packed[2 + (x >> 3)] >> (x & 7) & 1) && count < total)
            last = loadPixel(stored + 4 * count++);
        bits[x >> 6] |= std::uint64_t(loadPixel(pixels + 4 * x) != last) << (x & 63);
    }
}

/// The pixel before stored pixel `count` of a packed row: the last stored before it, or pixel
/// -1, 0, when there is none.
inline std::uint32_t pixelBefore(const unsigned char* stored, std::size_t count)
{
    return count ? loadPixel(stored + 4 * (count - 1)) : 0;
}

int countBits(const DeltaRows::Bits& bits)
{
    return std::popcount(bits[0]) + std::popcount(bits[1]) + std::popcount(bits[2]) +
           std::popcount(bits[3]);
}

/// The keys of the row hash: pixel x contributes (pixel ^ low[x]) × high[x], high[x] odd, so
/// that a change of one pixel always changes the hash.
struct HashKeys
{
    alignas(32) std::uint32_t low[DeltaRows::MaxWidth];
    alignas(32) std::uint32_t high[DeltaRows::MaxWidth];

    HashKeys()
    {
        // splitmix64, from a fixed seed: the same keys in every process.
        std::uint64_t state = 0x9e3779b97f4a7c15ULL;
        const auto next = [&state]
        {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            return z ^ (z >> 31);
        };
        for (int x = 0; x < DeltaRows::MaxWidth; ++x)
        {
            const std::uint64_t z = next();
            low[x] = static_cast<std::uint32_t>(z);
            high[x] = static_cast<std::uint32_t>(z >> 32) | 1;
        }
    }
};

const HashKeys hashKeys;

inline std::uint64_t hashTerm(int x, std::uint32_t pixel)
{
    return std::uint64_t(pixel ^ hashKeys.low[x]) * hashKeys.high[x];
}

#if TV_DELTA_ROWS_AVX2

/// For each 8-bit mask of pixels that repeat their left neighbour: the lanes of the other pixels
/// of a group of eight, in order.
struct GatherTable
{
    alignas(32) std::int32_t lanes[256][8];

    GatherTable()
    {
        for (unsigned same = 0; same < 256; ++same)
        {
            unsigned slot = 0;
            for (unsigned lane = 0; lane < 8; ++lane)
                if (!(same >> lane & 1))
                    lanes[same][slot++] = static_cast<std::int32_t>(lane);
            while (slot < 8)
                lanes[same][slot++] = 0;
        }
    }
};

const GatherTable gatherTable;

/// For each 8-bit mask of the stored pixels of a group of eight: for each lane, the place among
/// the group's stored pixels of the last one at or before it; -1 where there is none (the lane
/// repeats the pixel before the group).
struct RankTable
{
    alignas(32) std::int32_t lanes[256][8];

    RankTable()
    {
        for (unsigned keep = 0; keep < 256; ++keep)
        {
            std::int32_t rank = -1;
            for (unsigned lane = 0; lane < 8; ++lane)
            {
                rank += static_cast<std::int32_t>(keep >> lane & 1);
                lanes[keep][lane] = rank;
            }
        }
    }
};

const RankTable rankTable;

/// The same for a group whose stored pixel before it lies just before its own: each lane's
/// place among the stored pixels from that one on (one more than its rank), or, for eight
/// stored pixels, among the group's own.
struct AfterStoredTable
{
    alignas(32) std::int32_t lanes[256][8];

    AfterStoredTable()
    {
        for (unsigned keep = 0; keep < 256; ++keep)
            for (unsigned lane = 0; lane < 8; ++lane)
                lanes[keep][lane] = keep == 0xffu ? static_cast<std::int32_t>(lane)
                                                  : rankTable.lanes[keep][lane] + 1;
    }
};

const AfterStoredTable afterStoredTable;

#endif

} // namespace

namespace DeltaRows
{

// ---- Portable forms ------------------------------------------------------------------------

std::size_t Portable::packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                                     TVKitTileMode mode)
{
    std::memset(out + 2, 0, 32);
    return packTail(pixels, 0, std::clamp(width, 0, MaxWidth), out, mode, 0, 0, 0);
}

std::uint64_t Portable::hashRow(const unsigned char* pixels, int width)
{
    width = std::clamp(width, 0, MaxWidth);
    std::uint64_t hash = 0;
    for (int x = 0; x < width; ++x)
        hash += hashTerm(x, loadPixel(pixels + 4 * x));
    return hash;
}

int Portable::diffBits(const unsigned char* a, const unsigned char* b, int width, Bits& bits)
{
    width = std::clamp(width, 0, MaxWidth);
    bits = {};
    int count = 0;
    for (int x = 0; x < width; ++x)
    {
        const bool differs = loadPixel(a + 4 * x) != loadPixel(b + 4 * x);
        bits[x >> 6] |= std::uint64_t(differs) << (x & 63);
        count += differs;
    }
    return count;
}

int Portable::diffPacked(const unsigned char* packed, const unsigned char* pixels, int width,
                         Bits& bits)
{
    bits = {};
    diffPackedTail(packed, pixels, 0, std::clamp(width, 0, MaxWidth), 0, 0, bits);
    return countBits(bits);
}

int Portable::packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                          unsigned char* out, Bits& bits)
{
    Portable::packForNetwork(pixels, width, out, TVKIT_TILEMODE_RGBA);
    return Portable::diffPacked(packed, pixels, width, bits);
}

int Portable::equalRows(const unsigned char* packed, const unsigned char* pixels,
                        std::size_t stride, int width, int rows)
{
    Bits bits;
    for (int y = 0; y < rows; ++y, pixels += stride, packed += rowBytes(packed))
        if (Portable::diffPacked(packed, pixels, width, bits) != 0)
            return y;
    return rows;
}

void Portable::unpackRow(const unsigned char* packed, int width, unsigned char* pixels)
{
    width = std::clamp(width, 0, MaxWidth);
    const unsigned char* stored = packed + 34;
    std::uint32_t last = 0;
    for (int x = 0; x < width; ++x)
    {
        if (!(packed[2 + (x >> 3)] >> (x & 7) & 1))
        {
            last = loadPixel(stored);
            stored += 4;
        }
        storePixel(pixels + 4 * x, last);
    }
}

// ---- Vector forms --------------------------------------------------------------------------

#if TV_DELTA_ROWS_AVX2

/// Which pixels of a group of eight repeat their left neighbour (bit i for pixel i), `before`
/// the group to its left.
__attribute__((target("avx2"))) inline unsigned repeatsOf(__m256i group, __m256i before)
{
    // The group one pixel to the right: (before's last, group's first three) and (group's
    // pixels three to six), one 128-bit lane each.
    const __m256i left =
        _mm256_alignr_epi8(group, _mm256_permute2x128_si256(before, group, 0x21), 12);
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(group, left))));
}

/// The keyframe row layout eight pixels at a time: one compare of the group with its left
/// neighbours, one permutation that gathers the stored pixels, one store.
__attribute__((target("avx2,popcnt"))) std::size_t
Vector::packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                       TVKitTileMode mode)
{
    width = std::clamp(width, 0, MaxWidth);
    const bool swap = mode == TVKIT_TILEMODE_BGRA;
    const __m256i toWire = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                            1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);

    unsigned char* const stored = out + 34;
    std::memset(out + 2, 0, 32);
    std::size_t count = 0;
    std::uint64_t mask = 0; // the bits of x's mask word
    // The group before (0 before the row): its last pixel is the left neighbour of the first.
    __m256i before = _mm256_setzero_si256();
    int x = 0;
    for (int word = 0; word < 4 && x + 8 <= width; ++word)
    {
        // The word stays in a register: or-ing into memory chains every group through a store
        // and a load.
        const int end = std::min(width, 64 * word + 64);
        for (; x + 8 <= end; x += 8)
        {
            const __m256i group =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * x));
            const unsigned same = repeatsOf(group, before);
            mask |= std::uint64_t(same) << (x & 63);
            before = group;
            if (same == 0xff)
                continue; // eight repeats, the blank stretch of a page: only mask bits

            const __m256i wire = swap ? _mm256_shuffle_epi8(group, toWire) : group;
            const __m256i lanes =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(gatherTable.lanes[same]));
            // 32 bytes written, 4 × kept of them kept: the next group's store overwrites the
            // rest, which the caller's room for 34 + 4 × width bytes holds.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(stored + 4 * count),
                                _mm256_permutevar8x32_epi32(wire, lanes));
            count += 8 - static_cast<unsigned>(__builtin_popcount(same));
        }
        if (x < end)
            break; // the word's last pixels are the tail's
        storeMaskWord(out, word, mask);
        mask = 0;
    }
    const auto last = static_cast<std::uint32_t>(_mm256_extract_epi32(before, 7));
    return packTail(pixels, x, width, out, mode, last, count, mask);
}

/// The sum eight pixels at a time: the even and the odd pixels of a group each make four
/// products, added up in two accumulators.
__attribute__((target("avx2"))) std::uint64_t Vector::hashRow(const unsigned char* pixels,
                                                              int width)
{
    width = std::clamp(width, 0, MaxWidth);
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8)
    {
        const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * x));
        const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(hashKeys.low + x));
        const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(hashKeys.high + x));
        const __m256i keyed = _mm256_xor_si256(group, low);
        even = _mm256_add_epi64(even, _mm256_mul_epu32(keyed, high));
        odd = _mm256_add_epi64(
            odd, _mm256_mul_epu32(_mm256_srli_epi64(keyed, 32), _mm256_srli_epi64(high, 32)));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(even, odd));
    std::uint64_t hash = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; x < width; ++x)
        hash += hashTerm(x, loadPixel(pixels + 4 * x));
    return hash;
}

/// Pixels x .. x + 7 of a row.
__attribute__((target("avx2"))) inline __m256i loadGroup(const unsigned char* row, int x)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
}

/// Eight bits, set where pixels x .. x + 7 of rows a and b are equal.
__attribute__((target("avx2"))) inline unsigned sameGroup(const unsigned char* a,
                                                          const unsigned char* b, int x)
{
    const __m256i old = loadGroup(a, x);
    const __m256i now = loadGroup(b, x);
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(old, now))));
}

/// A word of 64 pixels at a time: one test whether all of them are equal (the usual answer),
/// the per-pixel bits only where some differ.
__attribute__((target("avx2,popcnt"))) int
Vector::diffBits(const unsigned char* a, const unsigned char* b, int width, Bits& bits)
{
    width = std::clamp(width, 0, MaxWidth);
    bits = {};
    int x = 0;
    const __m256i ones = _mm256_set1_epi32(-1);
    for (; x + 64 <= width; x += 64)
    {
        __m256i equal[8];
        __m256i all = ones;
        for (int g = 0; g < 8; ++g)
        {
            equal[g] = _mm256_cmpeq_epi32(loadGroup(a, x + 8 * g), loadGroup(b, x + 8 * g));
            all = _mm256_and_si256(all, equal[g]);
        }
        if (_mm256_testc_si256(all, ones))
            continue;
        std::uint64_t same = 0;
        for (int g = 0; g < 8; ++g)
            same |= std::uint64_t(
                        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal[g]))))
                    << (8 * g);
        bits[x >> 6] = ~same;
    }
    for (; x + 8 <= width; x += 8)
        bits[x >> 6] |= std::uint64_t(~sameGroup(a, b, x) & 0xffu) << (x & 63);
    for (; x < width; ++x)
        bits[x >> 6] |= std::uint64_t(loadPixel(a + 4 * x) != loadPixel(b + 4 * x)) << (x & 63);
    return __builtin_popcountll(bits[0]) + __builtin_popcountll(bits[1]) +
           __builtin_popcountll(bits[2]) + __builtin_popcountll(bits[3]);
}

/// The stored pixels of pixels x .. x + 7 of a packed row: a bit for each.
inline unsigned keptGroup(const unsigned char* packed, int x)
{
    return ~unsigned(packed[2 + x / 8]) & 0xffu;
}

/// Pixels x .. x + 7 of a packed row, whose first `count` stored pixels lie before x, as
/// painted: one permutation of its stored pixels, each lane taking the last stored at or before
/// it (the pixel before the group where there is none). Reads up to 32 bytes past the row.
__attribute__((target("avx2"))) inline __m256i packedGroup(const unsigned char* packed, int x,
                                                           std::size_t count)
{
    const unsigned char* const stored = packed + 34;
    const __m256i ranks =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(rankTable.lanes[keptGroup(packed, x)]));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stored + 4 * count));
    const __m256i carry = _mm256_set1_epi32(static_cast<int>(pixelBefore(stored, count)));
    // A rank of -1 has its sign bit set: those lanes take the carry.
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(next, ranks)),
                         _mm256_castsi256_ps(carry), _mm256_castsi256_ps(ranks)));
}

/// `packedGroup` of a row whose first pixel is stored (FirstStored), where the stored pixel
/// before the group is always the one just before the group's own: one permutation of the
/// stored pixels from that one on makes the group, and eight stored pixels are a plain load,
/// with neither the pixel before nor a blend. Also reads the 4 bytes before the stored pixels
/// (which the first group, all of whose lanes are its own, does not use).
template <bool FirstStored>
__attribute__((target("avx2"))) inline __m256i groupOf(const unsigned char* packed, int x,
                                                       std::size_t count)
{
    if constexpr (!FirstStored)
        return packedGroup(packed, x, count);
    const unsigned keep = keptGroup(packed, x);
    // -1 for the first group: the bytes before the stored pixels.
    const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(count) + (keep == 0xffu) - 1;
    const __m256i lanes =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(afterStoredTable.lanes[keep]));
    return _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 34 + 4 * from)), lanes);
}

/// Whether the row of pixels differs from the packed row, as `equalRows` tells it of one row.
template <bool FirstStored>
__attribute__((target("avx2,popcnt"))) inline bool
rowDiffers(const unsigned char* packed, const unsigned char* pixels, int width)
{
    std::size_t count = 0;
    __m256i differ = _mm256_setzero_si256();
    int x = 0;
    if constexpr (FirstStored)
    {
        // Whole words: 64 repeats (the blank stretch of a page) are eight compares with the
        // pixel before them, which is stored, as the first pixel is.
        for (; x + 64 <= width; x += 64)
        {
            std::uint64_t repeats;
            std::memcpy(&repeats, packed + 2 + x / 8, 8);
            if (repeats == ~std::uint64_t(0))
            {
                const __m256i carry =
                    _mm256_set1_epi32(static_cast<int>(pixelBefore(packed + 34, count)));
                for (int g = 0; g < 8; ++g)
                    differ = _mm256_or_si256(differ,
                                             _mm256_xor_si256(carry, loadGroup(pixels, x + 8 * g)));
                continue;
            }
            for (int g = 0; g < 8; ++g)
            {
                differ = _mm256_or_si256(differ,
                                         _mm256_xor_si256(groupOf<true>(packed, x + 8 * g, count),
                                                          loadGroup(pixels, x + 8 * g)));
                count += static_cast<unsigned>(__builtin_popcount(keptGroup(packed, x + 8 * g)));
            }
        }
    }
    for (; x + 8 <= width; x += 8)
    {
        differ = _mm256_or_si256(
            differ, _mm256_xor_si256(groupOf<FirstStored>(packed, x, count), loadGroup(pixels, x)));
        count += static_cast<unsigned>(__builtin_popcount(keptGroup(packed, x)));
    }
    if (!_mm256_testz_si256(differ, differ))
        return true;
    Bits tail{};
    diffPackedTail(packed, pixels, x, width, pixelBefore(packed + 34, count), count, tail);
    return countBits(tail) != 0;
}

/// Eight pixels at a time: the old group made from its stored pixels, compared with the new.
__attribute__((target("avx2,popcnt"))) int
Vector::diffPacked(const unsigned char* packed, const unsigned char* pixels, int width, Bits& bits)
{
    width = std::clamp(width, 0, MaxWidth);
    bits = {};
    std::size_t count = 0;
    int x = 0;
    for (int word = 0; word < 4 && x + 8 <= width; ++word)
    {
        const int end = std::min(width, 64 * word + 64);
        std::uint64_t differ = 0;
        for (; x + 8 <= end; x += 8)
        {
            const unsigned same = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                _mm256_cmpeq_epi32(packedGroup(packed, x, count), loadGroup(pixels, x)))));
            differ |= std::uint64_t(~same & 0xffu) << (x & 63);
            count += static_cast<unsigned>(__builtin_popcount(keptGroup(packed, x)));
        }
        bits[word] = differ;
        if (x < end)
            break; // the word's last pixels are the tail's
    }
    diffPackedTail(packed, pixels, x, width, pixelBefore(packed + 34, count), count, bits);
    return countBits(bits);
}

/// The loops of `packForNetwork` and `diffPacked` as one: each group of the new row is loaded
/// once, and the two chains of stored pixels (the new row's and the packed row's) interleave.
template <bool FirstStored>
__attribute__((target("avx2,popcnt"))) inline int
packAndDiffRow(const unsigned char* packed, const unsigned char* pixels, int width,
               unsigned char* out, Bits& bits)
{
    width = std::clamp(width, 0, MaxWidth);
    bits = {};
    unsigned char* const stored = out + 34;
    std::memset(out + 2, 0, 32);
    std::size_t count = 0; // stored pixels of the new row so far
    std::size_t old = 0;   // and of the packed row
    std::uint64_t mask = 0;
    __m256i before = _mm256_setzero_si256();
    int x = 0;
    for (int word = 0; word < 4 && x + 8 <= width; ++word)
    {
        const int end = std::min(width, 64 * word + 64);
        std::uint64_t differ = 0;
        for (; x + 8 <= end; x += 8)
        {
            const __m256i group = loadGroup(pixels, x);
            const unsigned equal = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                _mm256_cmpeq_epi32(groupOf<FirstStored>(packed, x, old), group))));
            differ |= std::uint64_t(~equal & 0xffu) << (x & 63);
            old += static_cast<unsigned>(__builtin_popcount(keptGroup(packed, x)));

            const unsigned same = repeatsOf(group, before);
            mask |= std::uint64_t(same) << (x & 63);
            before = group;
            if (same == 0xff)
                continue;
            const __m256i lanes =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(gatherTable.lanes[same]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(stored + 4 * count),
                                _mm256_permutevar8x32_epi32(group, lanes));
            count += 8 - static_cast<unsigned>(__builtin_popcount(same));
        }
        bits[word] = differ;
        if (x < end)
            break; // the word's last pixels are the tails'
        storeMaskWord(out, word, mask);
        mask = 0;
    }
    diffPackedTail(packed, pixels, x, width, pixelBefore(packed + 34, old), old, bits);
    const auto last = static_cast<std::uint32_t>(_mm256_extract_epi32(before, 7));
    packTail(pixels, x, width, out, TVKIT_TILEMODE_RGBA, last, count, mask);
    return countBits(bits);
}

__attribute__((target("avx2,popcnt"))) int Vector::packAndDiff(const unsigned char* packed,
                                                               const unsigned char* pixels,
                                                               int width, unsigned char* out,
                                                               Bits& bits)
{
    width = std::clamp(width, 0, MaxWidth);
    return (packed[2] & 1) == 0 ? packAndDiffRow<true>(packed, pixels, width, out, bits)
                                : packAndDiffRow<false>(packed, pixels, width, out, bits);
}

/// Each row as `diffPacked`, its differences or-ed together and tested once.
__attribute__((target("avx2,popcnt"), aligned(64))) int
Vector::equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
                  int width, int rows)
{
    width = std::clamp(width, 0, MaxWidth);
    for (int y = 0; y < rows; ++y, pixels += stride, packed += rowBytes(packed))
        if ((packed[2] & 1) == 0 ? rowDiffers<true>(packed, pixels, width)
                                 : rowDiffers<false>(packed, pixels, width))
            return y;
    return rows;
}

bool usesVectorForms()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return avx2;
}

// GCC 12's AVX-512 headers pass an undefined vector as the unused source of their masked forms.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

/// Sixteen pixels at a time: one compare with their left neighbours, one compression of the
/// others into place, one store; no table and no chain but the count.
__attribute__((target("avx512f,avx512vl,avx512bw,popcnt"))) std::size_t
Wide::packForNetwork(const unsigned char* pixels, int width, unsigned char* out, TVKitTileMode mode)
{
    width = std::clamp(width, 0, MaxWidth);
    const bool swap = mode == TVKIT_TILEMODE_BGRA;
    const __m512i toWire =
        _mm512_broadcast_i32x4(_mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));

    unsigned char* const stored = out + 34;
    std::uint64_t words[4] = {};
    std::size_t count = 0;
    __m512i before = _mm512_setzero_si512(); // its last pixel is the left neighbour of the next
    int x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m512i group = _mm512_loadu_si512(pixels + 4 * x);
        const __mmask16 same =
            _mm512_cmpeq_epi32_mask(group, _mm512_alignr_epi32(group, before, 15));
        words[x >> 6] |= std::uint64_t(same) << (x & 63);
        before = group;
        const __mmask16 keep = static_cast<__mmask16>(~same);
        const __m512i wire = swap ? _mm512_shuffle_epi8(group, toWire) : group;
        // 64 bytes written, 4 × kept of them kept; the caller's room holds the rest.
        _mm512_storeu_si512(stored + 4 * count, _mm512_maskz_compress_epi32(keep, wire));
        count += static_cast<unsigned>(__builtin_popcount(keep));
    }
    for (int word = 0; word < 4; ++word)
        storeMaskWord(out, word, words[word]);
    const auto last = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_alignr_epi32(before, before, 15))));
    return packTail(pixels, x, width, out, mode, last, count, x < width ? words[x >> 6] : 0);
}

/// Sixteen pixels at a time: the stored ones expanded into their places, then each repeat
/// filled from its left in five steps (the pixel before the group is the stored one before it).
__attribute__((target("avx512f,avx512vl,popcnt"))) void
Wide::unpackRow(const unsigned char* packed, int width, unsigned char* pixels)
{
    width = std::clamp(width, 0, MaxWidth);
    const unsigned char* const stored = packed + 34;
    std::size_t count = 0;
    int x = 0;
    for (; x + 16 <= width; x += 16)
    {
        std::uint16_t same;
        std::memcpy(&same, packed + 2 + x / 8, 2);
        if constexpr (std::endian::native != std::endian::little)
            same = static_cast<std::uint16_t>(packed[2 + x / 8] | packed[3 + x / 8] << 8);
        const auto keep = static_cast<__mmask16>(~same);
        __m512i group = _mm512_maskz_expandloadu_epi32(keep, stored + 4 * count);
        const __m512i carry =
            _mm512_set1_epi32(count ? static_cast<int>(loadPixel(stored + 4 * (count - 1))) : 0);
        unsigned have = keep;
        for (int shift = 1; shift < 16; shift *= 2)
        {
            // Lane i takes lane i - shift (the carry below lane 0) unless it is already known.
            __m512i shifted;
            switch (shift)
            {
            case 1:
                shifted = _mm512_alignr_epi32(group, carry, 15);
                break;
            case 2:
                shifted = _mm512_alignr_epi32(group, carry, 14);
                break;
            case 4:
                shifted = _mm512_alignr_epi32(group, carry, 12);
                break;
            default:
                shifted = _mm512_alignr_epi32(group, carry, 8);
                break;
            }
            group = _mm512_mask_mov_epi32(group, static_cast<__mmask16>(~have), shifted);
            have |= (have << shift) | ((1u << shift) - 1);
        }
        // Sixteen repeats: the last lane is 16 lanes after the carry.
        group = _mm512_mask_mov_epi32(group, static_cast<__mmask16>(~have), carry);
        _mm512_storeu_si512(pixels + 4 * x, group);
        count += static_cast<unsigned>(__builtin_popcount(keep));
    }
    std::uint32_t last = count ? loadPixel(stored + 4 * (count - 1)) : 0;
    for (; x < width; ++x)
    {
        if (!(packed[2 + (x >> 3)] >> (x & 7) & 1))
            last = loadPixel(stored + 4 * count++);
        storePixel(pixels + 4 * x, last);
    }
}

/// The repeat bits of pixels x .. x + 15 of a packed row.
inline unsigned repeatsOfGroup(const unsigned char* packed, int x)
{
    return static_cast<unsigned>(packed[2 + x / 8]) | static_cast<unsigned>(packed[3 + x / 8]) << 8;
}

/// Pixels x .. x + 15 of a packed row, whose first `count` stored pixels lie before x, as
/// painted: the vector form's permutation, each lane's rank among the group's stored pixels
/// counted in place of the table. Reads up to 64 bytes past the row.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512vpopcntdq,popcnt"),
               always_inline)) inline __m512i
packedGroup16(const unsigned char* packed, int x, std::size_t count)
{
    const unsigned char* const stored = packed + 34;
    // Lane i: the bits of lanes 0 .. i.
    const __m512i upTo = _mm512_setr_epi32(0x1, 0x3, 0x7, 0xf, 0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff,
                                           0x7ff, 0xfff, 0x1fff, 0x3fff, 0x7fff, 0xffff);
    const unsigned keep = ~repeatsOfGroup(packed, x) & 0xffffu;
    // Each lane's place among the stored pixels, -1 before the first.
    const __m512i ranks =
        _mm512_sub_epi32(_mm512_popcnt_epi32(_mm512_and_si512(_mm512_set1_epi32(int(keep)), upTo)),
                         _mm512_set1_epi32(1));
    const __m512i carry = _mm512_set1_epi32(static_cast<int>(pixelBefore(stored, count)));
    const auto before = static_cast<__mmask16>((keep & (0u - keep)) - 1);
    return _mm512_mask_mov_epi32(
        _mm512_permutexvar_epi32(ranks, _mm512_loadu_si512(stored + 4 * count)), before, carry);
}

/// The same of a row whose first pixel is stored, so that the stored pixel before the group is
/// always at hand, just before the group's stored pixels: one permutation of the stored pixels
/// from that one on, by the lanes' ranks counted with it; sixteen stored pixels (whose last rank
/// would be one too many) are a plain load. `keep` is the group's stored pixels.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512vpopcntdq,popcnt"),
               always_inline)) inline __m512i
packedGroupAfterStored(const unsigned char* packed, int x, std::size_t count, unsigned keep)
{
    const unsigned char* const stored = packed + 34;
    if (keep == 0xffffu)
        return _mm512_loadu_si512(stored + 4 * count);
    // Lane i: the bits of lanes 0 .. i, in the upper half of the 32 bits that end with the
    // group's mask bits.
    const __m512i upTo = _mm512_setr_epi32(
        0x1 << 16, 0x3 << 16, 0x7 << 16, 0xf << 16, 0x1f << 16, 0x3f << 16, 0x7f << 16, 0xff << 16,
        0x1ff << 16, 0x3ff << 16, 0x7ff << 16, 0xfff << 16, 0x1fff << 16, 0x3fff << 16,
        0x7fff << 16, static_cast<int>(0xffffu << 16));
    std::uint32_t around;
    std::memcpy(&around, packed + x / 8, 4);
    const __m512i ranks =
        _mm512_popcnt_epi32(_mm512_andnot_si512(_mm512_set1_epi32(static_cast<int>(around)), upTo));
    return _mm512_permutexvar_epi32(ranks, _mm512_loadu_si512(stored + 4 * count - 4));
}

/// Sixteen pixels at a time, as the vector form.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512vpopcntdq,popcnt"))) int
Wide::diffPacked(const unsigned char* packed, const unsigned char* pixels, int width, Bits& bits)
{
    width = std::clamp(width, 0, MaxWidth);
    bits = {};
    std::size_t count = 0;
    int x = 0;
    const bool firstStored = (packed[2] & 1) == 0;
    int word = 0;
    if (firstStored)
    {
        // Whole words four groups at a time, their bits put together in the mask registers.
        const unsigned char* const stored = packed + 34;
        for (; word < width / 64; ++word, x += 64)
        {
            std::uint64_t repeats;
            std::memcpy(&repeats, packed + 2 + 8 * word, 8);
            __mmask16 differ[4];
            if (repeats == ~std::uint64_t(0))
            {
                const __m512i carry =
                    _mm512_set1_epi32(static_cast<int>(pixelBefore(stored, count)));
                for (int g = 0; g < 4; ++g)
                    differ[g] = _mm512_cmpneq_epi32_mask(
                        carry, _mm512_loadu_si512(pixels + 4 * x + 64 * g));
            }
            else
            {
#pragma GCC unroll 4
                for (int g = 0; g < 4; ++g)
                {
                    const auto keep = static_cast<unsigned>(~(repeats >> (16 * g)) & 0xffffu);
                    differ[g] = _mm512_cmpneq_epi32_mask(
                        packedGroupAfterStored(packed, x + 16 * g, count, keep),
                        _mm512_loadu_si512(pixels + 4 * x + 64 * g));
                    count += static_cast<unsigned>(__builtin_popcount(keep));
                }
            }
            bits[word] = _cvtmask64_u64(_mm512_kunpackd(_mm512_kunpackw(differ[3], differ[2]),
                                                        _mm512_kunpackw(differ[1], differ[0])));
        }
    }
    for (; word < 4 && x + 16 <= width; ++word)
    {
        const int end = std::min(width, 64 * word + 64);
        std::uint64_t differ = 0;
        for (; x + 16 <= end; x += 16)
        {
            const unsigned keep = ~repeatsOfGroup(packed, x) & 0xffffu;
            const __m512i old = firstStored ? packedGroupAfterStored(packed, x, count, keep)
                                            : packedGroup16(packed, x, count);
            differ |=
                std::uint64_t(_mm512_cmpneq_epi32_mask(old, _mm512_loadu_si512(pixels + 4 * x)))
                << (x & 63);
            count += static_cast<unsigned>(__builtin_popcount(keep));
        }
        bits[word] = differ;
        if (x < end)
            break; // the word's last pixels are the tail's
    }
    diffPackedTail(packed, pixels, x, width, pixelBefore(packed + 34, count), count, bits);
    return countBits(bits);
}

/// The wide forms' two passes: each is a few instructions a group already.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512vpopcntdq,popcnt"))) int
Wide::packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                  unsigned char* out, Bits& bits)
{
    Wide::packForNetwork(pixels, width, out, TVKIT_TILEMODE_RGBA);
    return Wide::diffPacked(packed, pixels, width, bits);
}

/// 64 pixels at a time, on rows whose first pixel is stored: 64 repeats are one compare with
/// the pixel before them, other words four groups as `packedGroupAfterStored`, and every
/// difference is or-ed together and tested once a row. Other rows, and the rest of a row
/// narrower than 64 pixels, go as `diffPacked`.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512vpopcntdq,popcnt"))) int
Wide::equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
                int width, int rows)
{
    width = std::clamp(width, 0, MaxWidth);
    const int words = width / 64;
    for (int y = 0; y < rows; ++y, pixels += stride, packed += rowBytes(packed))
    {
        if (packed[2] & 1 || words == 0)
        {
            Bits bits;
            if (Wide::diffPacked(packed, pixels, width, bits) != 0)
                return y;
            continue;
        }
        const unsigned char* const stored = packed + 34;
        std::size_t count = 0;
        __m512i differ = _mm512_setzero_si512();
        for (int word = 0; word < words; ++word)
        {
            const unsigned char* const at = pixels + 256 * word;
            std::uint64_t repeats;
            std::memcpy(&repeats, packed + 2 + 8 * word, 8);
            if (repeats == ~std::uint64_t(0))
            {
                const __m512i carry =
                    _mm512_set1_epi32(static_cast<int>(pixelBefore(stored, count)));
                const __m512i half =
                    _mm512_ternarylogic_epi32(_mm512_xor_si512(carry, _mm512_loadu_si512(at)),
                                              carry, _mm512_loadu_si512(at + 64), 0xf6);
                const __m512i other =
                    _mm512_ternarylogic_epi32(_mm512_xor_si512(carry, _mm512_loadu_si512(at + 128)),
                                              carry, _mm512_loadu_si512(at + 192), 0xf6);
                differ = _mm512_ternarylogic_epi32(differ, half, other, 0xfe);
                continue;
            }
            __m512i part[4];
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g)
            {
                const int x = 64 * word + 16 * g;
                const auto keep = static_cast<unsigned>(~(repeats >> (16 * g)) & 0xffffu);
                part[g] = _mm512_xor_si512(packedGroupAfterStored(packed, x, count, keep),
                                           _mm512_loadu_si512(at + 64 * g));
                count += static_cast<unsigned>(__builtin_popcount(keep));
            }
            differ = _mm512_ternarylogic_epi32(differ, _mm512_or_si512(part[0], part[1]),
                                               _mm512_or_si512(part[2], part[3]), 0xfe);
        }
        if (_mm512_test_epi32_mask(differ, differ))
            return y;
        int x = 64 * words;
        std::uint64_t rest = 0;
        for (; x + 16 <= width; x += 16)
        {
            rest |= _mm512_cmpneq_epi32_mask(packedGroup16(packed, x, count),
                                             _mm512_loadu_si512(pixels + 4 * x));
            count += 16 - static_cast<unsigned>(__builtin_popcount(repeatsOfGroup(packed, x)));
        }
        Bits tail{};
        diffPackedTail(packed, pixels, x, width, pixelBefore(stored, count), count, tail);
        if (rest != 0 || countBits(tail) != 0)
            return y;
    }
    return rows;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool usesWideForms()
{
    static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vpopcntdq") && usesVectorForms();
    return avx512;
}

#else

std::size_t Vector::packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                                   TVKitTileMode mode)
{
    return Portable::packForNetwork(pixels, width, out, mode);
}

std::uint64_t Vector::hashRow(const unsigned char* pixels, int width)
{
    return Portable::hashRow(pixels, width);
}

int Vector::diffBits(const unsigned char* a, const unsigned char* b, int width, Bits& bits)
{
    return Portable::diffBits(a, b, width, bits);
}

int Vector::diffPacked(const unsigned char* packed, const unsigned char* pixels, int width,
                       Bits& bits)
{
    return Portable::diffPacked(packed, pixels, width, bits);
}

int Vector::equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
                      int width, int rows)
{
    return Portable::equalRows(packed, pixels, stride, width, rows);
}

int Vector::packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                        unsigned char* out, Bits& bits)
{
    return Portable::packAndDiff(packed, pixels, width, out, bits);
}

int Wide::packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                      unsigned char* out, Bits& bits)
{
    return Portable::packAndDiff(packed, pixels, width, out, bits);
}

bool usesVectorForms()
{
    return false;
}

std::size_t Wide::packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                                 TVKitTileMode mode)
{
    return Portable::packForNetwork(pixels, width, out, mode);
}

void Wide::unpackRow(const unsigned char* packed, int width, unsigned char* pixels)
{
    Portable::unpackRow(packed, width, pixels);
}

int Wide::diffPacked(const unsigned char* packed, const unsigned char* pixels, int width,
                     Bits& bits)
{
    return Portable::diffPacked(packed, pixels, width, bits);
}

int Wide::equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
                    int width, int rows)
{
    return Portable::equalRows(packed, pixels, stride, width, rows);
}

bool usesWideForms()
{
    return false;
}

#endif

// ---- The forms in use ----------------------------------------------------------------------

std::size_t packForNetwork(const unsigned char* pixels, int width, unsigned char* out,
                           TVKitTileMode mode)
{
    if (usesWideForms())
        return Wide::packForNetwork(pixels, width, out, mode);
    return usesVectorForms() ? Vector::packForNetwork(pixels, width, out, mode)
                             : Portable::packForNetwork(pixels, width, out, mode);
}

void unpackRow(const unsigned char* packed, int width, unsigned char* pixels)
{
    return usesWideForms() ? Wide::unpackRow(packed, width, pixels)
                           : Portable::unpackRow(packed, width, pixels);
}

std::uint64_t hashRow(const unsigned char* pixels, int width)
{
    return usesVectorForms() ? Vector::hashRow(pixels, width) : Portable::hashRow(pixels, width);
}

int diffBits(const unsigned char* a, const unsigned char* b, int width, Bits& bits)
{
    return usesVectorForms() ? Vector::diffBits(a, b, width, bits)
                             : Portable::diffBits(a, b, width, bits);
}

int diffPacked(const unsigned char* packed, const unsigned char* pixels, int width, Bits& bits)
{
    if (usesWideForms())
        return Wide::diffPacked(packed, pixels, width, bits);
    return usesVectorForms() ? Vector::diffPacked(packed, pixels, width, bits)
                             : Portable::diffPacked(packed, pixels, width, bits);
}

int packAndDiff(const unsigned char* packed, const unsigned char* pixels, int width,
                unsigned char* out, Bits& bits)
{
    if (usesWideForms())
        return Wide::packAndDiff(packed, pixels, width, out, bits);
    return usesVectorForms() ? Vector::packAndDiff(packed, pixels, width, out, bits)
                             : Portable::packAndDiff(packed, pixels, width, out, bits);
}

int equalRows(const unsigned char* packed, const unsigned char* pixels, std::size_t stride,
              int width, int rows)
{
    if (usesWideForms())
        return Wide::equalRows(packed, pixels, stride, width, rows);
    return usesVectorForms() ? Vector::equalRows(packed, pixels, stride, width, rows)
                             : Portable::equalRows(packed, pixels, stride, width, rows);
}

} // namespace DeltaRows
