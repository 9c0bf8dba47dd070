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
            // The group one pixel to the right: (before's last, group's first three) and
            // (group's pixels three to six), one 128-bit lane each.
            const __m256i left =
                _mm256_alignr_epi8(group, _mm256_permute2x128_si256(before, group, 0x21), 12);
            const unsigned same = static_cast<unsigned>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(group, left))));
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool usesWideForms()
{
    static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512bw") && usesVectorForms();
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

} // namespace DeltaRows
