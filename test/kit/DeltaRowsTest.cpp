// The delta generator's row primitives: the vector forms against the portable ones, and both
// against the reference encoder, on a table of rows and on random pairs of rows.

#include "kit/DeltaRows.hpp"

#include "test/kit/ReferenceEncoder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using Row = std::vector<unsigned char>;

/// Room for the packed layout of a row of `width`, as the callers give it.
Row packRoom(int width)
{
    // 34 bytes of header, a two-byte count and a 32-byte mask with one bit for each of up to 256
    // pixels, then 4 bytes a pixel if none repeats. A width of 256 needs 34 + 1024 = 1058 bytes.
    // The 0xcc fill makes a byte the packer forgot to write show up in comparisons.
    return Row(34 + 4 * static_cast<std::size_t>(width), 0xcc);
}

/// The packed layout, cut to the size the packer returned.
Row packed(std::size_t (*pack)(const unsigned char*, int, unsigned char*, TVKitTileMode),
           const Row& row, int width, TVKitTileMode mode)
{
    Row out = packRoom(width);
    out.resize(pack(row.data(), width, out.data(), mode));
    return out;
}

// Stores the value in the host's byte order. The copy avoids reading the byte buffer through a
// pointer of another type.
void setPixel(Row& row, int x, std::uint32_t value)
{
    std::memcpy(&row[4 * static_cast<std::size_t>(x)], &value, 4);
}

// One kind of row. The maker is a plain function pointer, so the lambdas in the table cannot
// capture; their randomness comes in through the generator argument.
struct RowCase
{
    const char* name;
    Row (*make)(int width, std::mt19937& rng);
};

// The kinds cover the ends of the run-length form. A transparent row stores no pixel, since the
// pixel before the first counts as 0; a white row stores just its first; an alternating row stores
// all of them.
const RowCase RowCases[] = {
    {"Transparent", [](int width, std::mt19937&) { return Row(4 * std::size_t(width), 0); }},
    {"White", [](int width, std::mt19937&) { return Row(4 * std::size_t(width), 0xff); }},
    {"Alternating",
     [](int width, std::mt19937&)
     {
         Row row(4 * std::size_t(width));
         // No pixel equals its left neighbour, and pixel 0 is 0x00ffffff, which differs from the 0
         // assumed before it, so the mask stays empty.
         for (int x = 0; x < width; ++x)
             setPixel(row, x, x % 2 ? 0xff000000u : 0x00ffffffu);
         return row;
     }},
    {"Runs",
     [](int width, std::mt19937& rng)
     {
         Row row(4 * std::size_t(width));
         std::uint32_t value = 0;
         for (int x = 0; x < width; ++x)
         {
             // A new value about every seventh pixel, and about one in three of them 0. The row
             // starts with 0 until the first change, so it often opens with a repeat of the pixel
             // before the row.
             if (rng() % 7 == 0)
                 value = rng() % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());
             setPixel(row, x, value);
         }
         return row;
     }},
    {"Noise",
     [](int width, std::mt19937& rng)
     {
         Row row(4 * std::size_t(width));
         for (auto& byte : row)
             byte = static_cast<unsigned char>(rng());
         return row;
     }},
};

// Nothing, a single pixel, and the neighbours of 8, 16 and 64, where block loops hand over to
// their tails and the bits move on to the next 64-bit word. 256 is the most the mask can describe.
const int Widths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100, 128, 200, 255, 256};

/// A copy of `row` with a few pixels changed, sometimes in runs, sometimes none.
Row edited(const Row& row, int width, std::mt19937& rng)
{
    Row copy = row;
    // Zero to five edits; a width of 0 has to skip the draw, since the position below is taken
    // modulo the width.
    const int edits = width == 0 ? 0 : static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; ++i)
    {
        const int x = rng() % width;
        const int n = 1 + rng() % 12;
        // Runs of 1 to 12 pixels, cut at the row's end.
        for (int j = x; j < std::min(width, x + n); ++j)
            setPixel(copy, j, static_cast<std::uint32_t>(rng()));
    }
    return copy;
}

// The plain model of the difference mask: pixel x is bit x % 64 of word x / 64, so pixel 70 is bit
// 6 of word 1. Bits past the width stay 0.
DeltaRows::Bits naiveBits(const Row& a, const Row& b, int width, int& count)
{
    DeltaRows::Bits bits{};
    count = 0;
    for (int x = 0; x < width; ++x)
        if (std::memcmp(&a[4 * std::size_t(x)], &b[4 * std::size_t(x)], 4) != 0)
        {
            bits[x / 64] |= std::uint64_t(1) << (x % 64);
            ++count;
        }
    return bits;
}

/// Every primitive on one pair of rows: both forms agree with each other and with the models.
void checkPair(const Row& a, const Row& b, int width)
{
    for (const TVKitTileMode mode : {TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA})
    {
        // The reference works on whole tiles, so the row is passed as a tile of height 1.
        const Row expected = ReferenceTileEncoder::keyframeRows(a.data(), width, 1, width, mode);
        EXPECT_EQ(packed(DeltaRows::Portable::packForNetwork, a, width, mode), expected);
        // The vector and wide forms may only be called where the processor has their instructions;
        // elsewhere the call itself would end the process.
        if (DeltaRows::usesVectorForms())
        {
            EXPECT_EQ(packed(DeltaRows::Vector::packForNetwork, a, width, mode), expected);
        }
        if (DeltaRows::usesWideForms())
        {
            EXPECT_EQ(packed(DeltaRows::Wide::packForNetwork, a, width, mode), expected);
        }
        // The dispatching function is checked on every machine, whichever form it picks there.
        EXPECT_EQ(packed(DeltaRows::packForNetwork, a, width, mode), expected);
    }

    // A row packed in the painting's order unpacks to its pixels again.
    const Row rgba = packed(DeltaRows::Portable::packForNetwork, a, width, TVKIT_TILEMODE_RGBA);
    for (auto unpack : {DeltaRows::Portable::unpackRow, DeltaRows::Wide::unpackRow})
    {
        if (unpack == DeltaRows::Wide::unpackRow && !DeltaRows::usesWideForms())
            continue;
        // The fill differs from the packer's, so a pixel left unwritten is noticed.
        Row pixels(4 * std::size_t(width), 0xee);
        unpack(rgba.data(), width, pixels.data());
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), a.begin()));
    }

    int count = 0;
    const DeltaRows::Bits expectedBits = naiveBits(a, b, width, count);

    // The packed row against a row of pixels, from an allocation of its size and the read-ahead
    // (as the cache holds it), so that a read past them shows under the sanitizer.
    const auto exact = std::make_unique<unsigned char[]>(rgba.size() + DeltaRows::ReadAhead);
    // Just the row itself is copied; the read-ahead keeps the zeros make_unique gave it. A form
    // may read those bytes, but its result must not depend on them.
    std::memcpy(exact.get(), rgba.data(), rgba.size());
    for (auto diff : {DeltaRows::Portable::diffPacked, DeltaRows::Vector::diffPacked,
                      DeltaRows::Wide::diffPacked, DeltaRows::diffPacked})
    {
        if ((diff == DeltaRows::Vector::diffPacked && !DeltaRows::usesVectorForms()) ||
            (diff == DeltaRows::Wide::diffPacked && !DeltaRows::usesWideForms()))
            continue;
        DeltaRows::Bits bits;
        // All bits start set, so a form has to clear the ones it does not report, including those
        // past the width and in words the row does not reach.
        bits.fill(~std::uint64_t(0));
        EXPECT_EQ(diff(exact.get(), b.data(), width, bits), count);
        EXPECT_EQ(bits, expectedBits);
        // The same mask is reused while it still holds the differences to b; against its own
        // pixels the row must give 0 and wipe them.
        EXPECT_EQ(diff(exact.get(), a.data(), width, bits), 0);
        EXPECT_EQ(bits, DeltaRows::Bits{});
    }
    // Both at once: the differences as above, and the other row packed.
    const Row packedB = packed(DeltaRows::Portable::packForNetwork, b, width, TVKIT_TILEMODE_RGBA);
    for (auto both : {DeltaRows::Portable::packAndDiff, DeltaRows::Vector::packAndDiff,
                      DeltaRows::Wide::packAndDiff, DeltaRows::packAndDiff})
    {
        if ((both == DeltaRows::Vector::packAndDiff && !DeltaRows::usesVectorForms()) ||
            (both == DeltaRows::Wide::packAndDiff && !DeltaRows::usesWideForms()))
            continue;
        DeltaRows::Bits bits;
        bits.fill(~std::uint64_t(0));
        Row out = packRoom(width);
        EXPECT_EQ(both(exact.get(), b.data(), width, out.data(), bits), count);
        EXPECT_EQ(bits, expectedBits);
        // packAndDiff returns the number of differences, not a size, so the packed length is
        // worked out from the little-endian count in the first two bytes. With out[0] = 0 and
        // out[1] = 1, 256 pixels are stored and the row takes 1058 bytes.
        out.resize(34 + 4 * (std::size_t(out[0]) | std::size_t(out[1]) << 8));
        EXPECT_EQ(out, packedB);
    }

    for (auto diff : {DeltaRows::Portable::diffBits, DeltaRows::Vector::diffBits})
    {
        if (diff == DeltaRows::Vector::diffBits && !DeltaRows::usesVectorForms())
            continue; // the processor lacks what the vector form needs
        DeltaRows::Bits bits;
        bits.fill(~std::uint64_t(0));
        // This form compares two rows of plain pixels, and must give the same mask as the
        // comparison with a packed row.
        EXPECT_EQ(diff(a.data(), b.data(), width, bits), count);
        EXPECT_EQ(bits, expectedBits);
    }

    // The portable hash is the measure for the others: the forms have to agree bit for bit.
    const std::uint64_t hashA = DeltaRows::Portable::hashRow(a.data(), width);
    const std::uint64_t hashB = DeltaRows::Portable::hashRow(b.data(), width);
    if (DeltaRows::usesVectorForms())
    {
        EXPECT_EQ(DeltaRows::Vector::hashRow(a.data(), width), hashA);
        EXPECT_EQ(DeltaRows::Vector::hashRow(b.data(), width), hashB);
    }
    EXPECT_EQ(DeltaRows::hashRow(b.data(), width), hashB);
    // One changed pixel always shows in the hash.
    if (count == 1)
    {
        // Asserted for a single changed pixel alone; with more changes nothing is claimed about
        // the hashes.
        EXPECT_NE(hashA, hashB);
    }
}

} // namespace

class DeltaRowsTable : public ::testing::TestWithParam<std::tuple<RowCase, int>>
{
};

TEST_P(DeltaRowsTable, FormsAgreeWithEachOtherAndTheReference)
{
    const auto [rowCase, width] = GetParam();
    // The seed depends on the case itself, the width and the first letter of the kind, so a case
    // run alone sees the same rows as in the full run.
    std::mt19937 rng(width * 31 + rowCase.name[0]);
    const Row a = rowCase.make(width, rng);
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE("edit " + std::to_string(i));
        checkPair(a, edited(a, width, rng), width);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DeltaRowsTable,
                         ::testing::Combine(::testing::ValuesIn(RowCases),
                                            ::testing::ValuesIn(Widths)),
                         [](const auto& testCase)
                         {
                             // Gives names such as "Runs_64", built from letters, digits and an
                             // underscore as GoogleTest requires.
                             return std::string(std::get<0>(testCase.param).name) + "_" +
                                    std::to_string(std::get<1>(testCase.param));
                         });

TEST(DeltaRows, RandomRowPairsAgree)
{
    std::mt19937 rng(2024);
    for (int i = 0; i < 3000; ++i)
    {
        // Widths from 0 to 256, both included.
        const int width = rng() % 257;
        const RowCase& rowCase = RowCases[rng() % std::size(RowCases)];
        const Row a = rowCase.make(width, rng);
        // One pair in four is drawn independently, the others differ by a few edits, so both dense
        // and sparse masks occur.
        const Row b = rng() % 4 == 0 ? rowCase.make(width, rng) : edited(a, width, rng);
        SCOPED_TRACE(std::string(rowCase.name) + " width " + std::to_string(width));
        checkPair(a, b, width);
        // Stops at the first bad pair; the trace above names its kind and width.
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(DeltaRows, EqualRowsCountUpToTheFirstRowThatDiffers)
{
    using EqualRows = int (*)(const unsigned char*, const unsigned char*, std::size_t, int, int);
    // Each form returns how many rows from the top match the cached ones, so its result is also
    // the index of the first row that differs.
    std::vector<EqualRows> forms{DeltaRows::Portable::equalRows, DeltaRows::equalRows};
    if (DeltaRows::usesVectorForms())
        forms.push_back(DeltaRows::Vector::equalRows);
    if (DeltaRows::usesWideForms())
        forms.push_back(DeltaRows::Wide::equalRows);

    std::mt19937 rng(53);
    constexpr int Rows = 6;
    for (const int width : Widths)
    {
        // One row of each kind (a transparent one starts with a repeat of pixel -1) and a
        // white one, in rows a few bytes longer than the pixels, packed back to back in one
        // allocation with the read-ahead after the last.
        const std::size_t stride = 4 * std::size_t(width) + 12;
        Row tile(stride * Rows, 0x5a);
        Row rows;
        for (int y = 0; y < Rows; ++y)
        {
            const Row row = RowCases[y % std::size(RowCases)].make(width, rng);
            std::copy(row.begin(), row.end(), tile.begin() + std::ptrdiff_t(stride * y));
            const Row form =
                packed(DeltaRows::Portable::packForNetwork, row, width, TVKIT_TILEMODE_RGBA);
            // Packed rows have different lengths and follow each other without gaps: at width 256
            // a transparent row takes 34 bytes and a white one 38. The start of a row is known
            // only from the count of the one before.
            rows.insert(rows.end(), form.begin(), form.end());
        }
        const auto cached = std::make_unique<unsigned char[]>(rows.size() + DeltaRows::ReadAhead);
        std::memcpy(cached.get(), rows.data(), rows.size());

        for (int differing = 0; differing <= Rows; ++differing)
        {
            Row now = tile;
            // The last round changes nothing, and a width of 0 has no pixel to change; in both
            // cases all rows must count as equal.
            if (differing < Rows && width > 0)
                for (const int x : {0, width / 2, width - 1})
                {
                    SCOPED_TRACE("width " + std::to_string(width) + ", row " +
                                 std::to_string(differing) + ", pixel " + std::to_string(x));
                    now = tile;
                    // Flips one bit of one byte, the smallest difference there is, at the first,
                    // middle and last pixel in turn.
                    now[stride * differing + 4 * std::size_t(x)] ^= 1;
                    for (const EqualRows form : forms)
                        EXPECT_EQ(form(cached.get(), now.data(), stride, width, Rows), differing);
                }
            else
                for (const EqualRows form : forms)
                    EXPECT_EQ(form(cached.get(), now.data(), stride, width, Rows), Rows);
        }
    }
}

TEST(DeltaRows, TheVectorFormsAreUsedWhereTheProcessorHasThem)
{
#if defined(__x86_64__)
    EXPECT_EQ(DeltaRows::usesVectorForms(), __builtin_cpu_supports("avx2") != 0);
    // The wide forms need all five features together; a processor with AVX-512F alone must report
    // false.
    EXPECT_EQ(DeltaRows::usesWideForms(),
              __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512vpopcntdq"));
#else
    // On other architectures both answers must be false, since the tests above rely on them to
    // skip the vector calls.
    EXPECT_FALSE(DeltaRows::usesVectorForms());
    EXPECT_FALSE(DeltaRows::usesWideForms());
#endif
}
