// The delta generator: round trips through the reference decoder, wire-format goldens, the size
// limits, failures and the cache.

#include "kit/Delta.hpp"

#include "common/Log.hpp"
#include "test/kit/ReferenceDecoder.hpp"
#include "test/CaseNames.hpp"
#include "test/kit/ReferenceEncoder.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Pixels = std::vector<unsigned char>;

/// A tile of width × height pixels, 4 bytes each, in the painting's order.
struct Tile
{
    // Rows follow each other without padding, so the stride of a bare tile is its width.
    int width;
    int height;
    Pixels bytes;

    // All bytes start at 0, which is transparent black. The cast makes the multiplication run in
    // size_t rather than int.
    Tile(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4, 0) {}

    unsigned char* at(int x, int y)
    {
        // For a tile 4 pixels wide, the pixel at x = 2, y = 1 starts at byte 4 * (1 * 4 + 2) = 24.
        return &bytes[4 * (static_cast<std::size_t>(y) * width + x)];
    }
    // The value reads 0xRRGGBBAA and is stored byte by byte, so 0x0a141eff becomes 0a 14 1e ff on
    // any host.
    void set(int x, int y, std::uint32_t rgba)
    {
        unsigned char* p = at(x, y);
        p[0] = rgba >> 24;
        p[1] = rgba >> 16;
        p[2] = rgba >> 8;
        p[3] = rgba;
    }
};

/// Random premultiplied pixels: opaque, transparent and translucent, colours never above alpha.
class TileMaker
{
public:
    // A fixed seed makes the sequence of tiles repeat from run to run.
    explicit TileMaker(unsigned seed) : _rng(seed) {}

    std::uint32_t pixel()
    {
        // Of eight kinds four are opaque, one is transparent, and three draw an alpha from 0 to
        // 255. Each colour is taken modulo alpha + 1, so it cannot exceed alpha, and an alpha of 0
        // forces colours of 0.
        const unsigned kind = _rng() % 8;
        const unsigned a = kind < 4 ? 255 : kind == 4 ? 0 : _rng() % 256;
        const auto c = [&] { return a ? _rng() % (a + 1) : 0; };
        return (c() << 24) | (c() << 16) | (c() << 8) | a;
    }

    /// Noise: hardly two neighbours alike.
    Tile noise(int w, int h)
    {
        Tile t(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                t.set(x, y, pixel());
        return t;
    }

    /// Document-like: runs of a few colours, and some identical rows.
    Tile document(int w, int h)
    {
        // White, black, a dark grey, a translucent red, transparent, and one random colour per
        // tile. The fixed ones are premultiplied too: the red of 0x80000080 equals its alpha.
        const std::uint32_t palette[] = {0xffffffff, 0x000000ff, 0x202020ff,
                                         0x80000080, 0x00000000, pixel()};
        Tile t(w, h);
        for (int y = 0; y < h; ++y)
        {
            // About a third of the rows repeat the one above, which gives the encoder equal rows
            // to deal with. The top row has none above it and is always drawn.
            if (y > 0 && _rng() % 3 == 0)
            {
                std::memcpy(t.at(0, y), t.at(0, y - 1), 4 * w);
                continue;
            }
            int x = 0;
            while (x < w)
            {
                const std::uint32_t colour = palette[_rng() % 6];
                // Runs of 1 to 40 pixels; the last one is cut at the tile's right edge.
                const int run = 1 + _rng() % 40;
                for (int i = 0; i < run && x < w; ++i, ++x)
                    t.set(x, y, colour);
            }
        }
        return t;
    }

    // One to five rectangles of at most 6 x 3 pixels, cut at the tile's edges. A colour may happen
    // to equal what is already there, so the tile can also stay as it was.
    void smallEdits(Tile& t)
    {
        const int edits = 1 + _rng() % 5;
        for (int i = 0; i < edits; ++i)
        {
            const int x0 = _rng() % t.width;
            const int y0 = _rng() % t.height;
            const int w = 1 + _rng() % 6;
            const int h = 1 + _rng() % 3;
            const std::uint32_t colour = pixel();
            for (int y = y0; y < std::min(t.height, y0 + h); ++y)
                for (int x = x0; x < std::min(t.width, x0 + w); ++x)
                    t.set(x, y, colour);
        }
    }

    // Moves the rows down by one, dropping the last, and draws a new top row. Source and target
    // overlap, hence memmove.
    void scrollDown(Tile& t)
    {
        const std::size_t stride = 4 * static_cast<std::size_t>(t.width);
        std::memmove(t.at(0, 1), t.at(0, 0), stride * (t.height - 1));
        for (int x = 0; x < t.width; ++x)
            t.set(x, 0, pixel());
    }

    // The mirror image: the top row is dropped and the new one appears at the bottom.
    void scrollUp(Tile& t)
    {
        const std::size_t stride = 4 * static_cast<std::size_t>(t.width);
        std::memmove(t.at(0, 0), t.at(0, 1), stride * (t.height - 1));
        for (int x = 0; x < t.width; ++x)
            t.set(x, t.height - 1, pixel());
    }

    // Draws again until the colour differs from the old one, because pixel() can return the same
    // value twice, transparent above all. Afterwards no pixel equals its predecessor.
    void allChanged(Tile& t)
    {
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
            {
                unsigned char* p = t.at(x, y);
                std::uint32_t next;
                do
                    next = pixel();
                while (next == ((std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]));
                t.set(x, y, next);
            }
    }

    /// Rows moved about: a few swapped, a few copied over others, some scrolled by a few rows.
    void moveRows(Tile& t)
    {
        const std::size_t stride = 4 * static_cast<std::size_t>(t.width);
        std::vector<unsigned char> row(stride);
        for (int i = 0, n = 1 + _rng() % 6; i < n; ++i)
        {
            // Row a is saved first. On one coin side a takes over b, and the saved row then
            // completes the swap; on the other b is overwritten and a exists twice.
            const int a = _rng() % t.height;
            const int b = _rng() % t.height;
            std::memcpy(row.data(), t.at(0, a), stride);
            if (_rng() % 2)
                std::memcpy(t.at(0, a), t.at(0, b), stride);
            std::memcpy(t.at(0, b), row.data(), stride);
        }
        // Scrolls by 0 to 3 rows without drawing new ones, so the uncovered rows keep their old
        // content. Moved down by 2, rows 0 and 1 appear again as rows 2 and 3, which leaves the
        // encoder several sources for one row.
        const int by = _rng() % 4;
        if (by > 0 && by < t.height)
        {
            if (_rng() % 2)
                std::memmove(t.at(0, by), t.at(0, 0), stride * (t.height - by));
            else
                std::memmove(t.at(0, 0), t.at(0, by), stride * (t.height - by));
        }
        if (_rng() % 2)
            smallEdits(t);
    }

    // Lets a test take its own decisions from the same seeded sequence as the pixels.
    unsigned next() { return _rng(); }

private:
    std::mt19937 _rng;
};

/// Puts a tile into the right half of a buffer twice its width (the left half noise), so that
/// every encode reads at an offset with the buffer's stride.
struct Painting
{
    Pixels buffer;
    int bufferWidth;

    explicit Painting(const Tile& tile)
        : buffer(static_cast<std::size_t>(tile.width) * 2 * tile.height * 4),
          bufferWidth(tile.width * 2)
    {
        // A fixed byte pattern fills the whole buffer first. An encode that ignored its offset or
        // stride would pick up these bytes and fail the comparison.
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<unsigned char>(i * 37 + 11);
        // Row y of the tile lands at pixel y * bufferWidth + tile.width; the row after it is twice
        // the tile's width further on.
        for (int y = 0; y < tile.height; ++y)
            std::memcpy(&buffer[4 * (static_cast<std::size_t>(y) * bufferWidth + tile.width)],
                        &tile.bytes[4 * static_cast<std::size_t>(y) * tile.width], 4 * tile.width);
    }
};

// Tests that don't care about locations share this one, so successive encodes with one generator
// meet the same cache entry.
const TileLocation defaultLoc(0, 0, 3840, "0", 0, 0);

// Encodes the tile from within a larger painting and returns the bytes. The painting is gone once
// this returns, so a later delta cannot lean on the old buffer; the generator has to hold the
// previous rows itself.
std::vector<char> encode(DeltaGenerator& gen, const Tile& tile, TileWireId wid, bool forceKeyframe,
                         TVKitTileMode mode, const TileLocation& loc = defaultLoc)
{
    Painting painting(tile);
    std::vector<char> out;
    const std::size_t size =
        gen.compressOrDelta(painting.buffer.data(), tile.width, 0, tile.width, tile.height,
                            painting.bufferWidth, tile.height, loc, out, wid, forceKeyframe, mode);
    // The return value counts the bytes written; it equals the size because the output started
    // empty.
    EXPECT_EQ(size, out.size());
    return out;
}

// The pixels a client should show: the tile as the reference decoder's own conversion for the mode
// gives it.
Pixels expected(const Tile& tile, TVKitTileMode mode)
{
    return ReferenceTileDecoder::expectedPixels(tile.bytes.data(), 0, 0, tile.width, tile.height,
                                                tile.width, mode);
}

char first(const std::vector<char>& out)
{
    // An empty output gives a character that matches neither 'Z' nor 'D', so the comparison fails
    // without reading past the end.
    return out.empty() ? '\0' : out[0];
}

bool isPng(const std::vector<char>& out)
{
    // Compares the eight-byte PNG signature and wants at least one byte behind it.
    return out.size() > 8 && std::memcmp(out.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

/// The delta's commands without their pixel bytes, e.g. "d0,0,254 d0,254,2 c255,0,1 t"; "D" for
/// the bare unchanged delta; "?<reason>" when it is not a delta.
std::string describeDelta(const std::vector<char>& out)
{
    if (out.empty() || out[0] != 'D')
        return "?not a delta";
    if (out.size() == 1)
        return "D";
    std::vector<unsigned char> cmd;
    std::string error;
    // The first byte, 'D', stands outside the compressed frame, so decompression starts one byte
    // later.
    if (!ReferenceTileDecoder::decompressFrame(
            reinterpret_cast<const unsigned char*>(out.data()) + 1, out.size() - 1, cmd, error))
        return "?" + error;
    std::ostringstream os;
    // Walks the commands: 'c' is followed by the number of rows, the source row and the target
    // row; 'd' by the row, the first column and the number of pixels.
    for (std::size_t i = 0; i < cmd.size();)
    {
        if (i)
            os << ' ';
        const unsigned char c = cmd[i];
        if (c == 't')
        {
            os << 't';
            ++i;
        }
        else if ((c == 'c' || c == 'd') && i + 3 < cmd.size())
        {
            os << c << int(cmd[i + 1]) << ',' << int(cmd[i + 2]) << ',' << int(cmd[i + 3]);
            // A copy takes 4 bytes. A diff takes 4 more for each pixel, so "d5,10,3" advances by
            // 16.
            i += 4 + (c == 'd' ? 4 * cmd[i + 3] : 0);
        }
        else
            return "?bad command";
    }
    return os.str();
}

const char* modeName(TVKitTileMode mode)
{
    return mode == TVKIT_TILEMODE_BGRA ? "BGRA" : "RGBA";
}

} // namespace

// ---- Round trips: encoder, then reference decoder, equals the painted tile ---------------

enum class Scenario
{
    RandomTiles,
    SmallEdits,
    ScrollDown,
    ScrollUp,
    AllChanged,
    // Works like SmallEdits, with keyframes forced at steps 0, 3, 6 and 9 in between the deltas.
    EditsWithForcedKeyframes
};

const char* scenarioName(Scenario s)
{
    switch (s)
    {
    case Scenario::RandomTiles:
        return "RandomTiles";
    case Scenario::SmallEdits:
        return "SmallEdits";
    case Scenario::ScrollDown:
        return "ScrollDown";
    case Scenario::ScrollUp:
        return "ScrollUp";
    case Scenario::AllChanged:
        return "AllChanged";
    case Scenario::EditsWithForcedKeyframes:
        return "EditsWithForcedKeyframes";
    }
    return "?";
}

struct Size
{
    int width;
    int height;
};

class DeltaRoundTrip : public ::testing::TestWithParam<std::tuple<Scenario, TVKitTileMode, Size>>
{
};

TEST_P(DeltaRoundTrip, DecodedSequenceEqualsPaintedTiles)
{
    const auto [scenario, mode, size] = GetParam();
    // Scenario and mode go into the seed, so the combinations don't all run over the same tiles.
    TileMaker maker(1234 + static_cast<unsigned>(scenario) * 7 + mode);
    DeltaGenerator gen;
    ReferenceTileDecoder decoder;
    // Decides which format is expected below: of the sizes used, 255 x 40 lies outside the limits.
    const bool inLimits = DeltaGenerator::withinDeltaLimits(size.width, size.height);

    Tile tile = scenario == Scenario::RandomTiles ? maker.noise(size.width, size.height)
                                                  : maker.document(size.width, size.height);
    for (int step = 0; step < 12; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        // The first step is forced because the decoder holds no tile yet for a delta to build on.
        const bool force =
            step == 0 || (scenario == Scenario::EditsWithForcedKeyframes && step % 3 == 0);
        // The wire ids rise with each step, as for successive versions of one location.
        const std::vector<char> out = encode(gen, tile, 100 + step, force, mode);
        ASSERT_FALSE(out.empty());
        // The decoder keeps its image from step to step, so an error here would spoil each later
        // one; hence assertions instead of expectations.
        ASSERT_TRUE(decoder.apply(out, size.width, size.height)) << decoder.lastError();
        ASSERT_EQ(decoder.pixels(), expected(tile, mode));

        // Without a forced keyframe a delta is expected even if the whole tile changed, as in
        // RandomTiles. Outside the limits it is PNG whether forced or not.
        const auto format = decoder.lastFormat();
        if (!inLimits)
            EXPECT_EQ(format, ReferenceTileDecoder::Format::Png);
        else if (force)
            EXPECT_EQ(format, ReferenceTileDecoder::Format::Keyframe);
        else
            EXPECT_EQ(format, ReferenceTileDecoder::Format::Delta);

        // Prepares the tile for the next step; the checks above have to see it before this change.
        switch (scenario)
        {
        case Scenario::RandomTiles:
            tile = maker.noise(size.width, size.height);
            break;
        case Scenario::SmallEdits:
        case Scenario::EditsWithForcedKeyframes:
            maker.smallEdits(tile);
            break;
        case Scenario::ScrollDown:
            maker.scrollDown(tile);
            break;
        case Scenario::ScrollUp:
            maker.scrollUp(tile);
            break;
        case Scenario::AllChanged:
            maker.allChanged(tile);
            break;
        }
    }
}

// Six scenarios in two modes and four sizes. 256 x 256 is the largest tile that takes deltas, 2 x
// 1 the smallest, and 255 x 40 sends the whole sequence as PNG.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DeltaRoundTrip,
    ::testing::Combine(::testing::Values(Scenario::RandomTiles, Scenario::SmallEdits,
                                         Scenario::ScrollDown, Scenario::ScrollUp,
                                         Scenario::AllChanged, Scenario::EditsWithForcedKeyframes),
                       ::testing::Values(TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA),
                       ::testing::Values(Size{256, 256}, Size{64, 30}, Size{2, 1}, Size{255, 40})),
    [](const auto& testCase)
    {
        const Size size = std::get<2>(testCase.param);
        return std::string(scenarioName(std::get<0>(testCase.param))) + "_" +
               modeName(std::get<1>(testCase.param)) + "_" + std::to_string(size.width) + "x" +
               std::to_string(size.height);
    });

// ---- Same bytes as the reference encoder ---------------------------------------------------

namespace
{

/// One way a tile changes between two encodings of its location.
struct Change
{
    const char* name;
    void (*apply)(TileMaker&, Tile&);
};

// Besides edits and scrolls the list holds an unchanged tile, which must give the bare 'D', and
// two that replace the tile entirely.
const Change Changes[] = {
    {"Unchanged", [](TileMaker&, Tile&) {}},
    {"SmallEdits", [](TileMaker& m, Tile& t) { m.smallEdits(t); }},
    {"ScrollDown", [](TileMaker& m, Tile& t) { m.scrollDown(t); }},
    {"ScrollUp", [](TileMaker& m, Tile& t) { m.scrollUp(t); }},
    {"MovedRows", [](TileMaker& m, Tile& t) { m.moveRows(t); }},
    {"AllChanged", [](TileMaker& m, Tile& t) { m.allChanged(t); }},
    {"NewNoise", [](TileMaker& m, Tile& t) { t = m.noise(t.width, t.height); }},
    {"NewDocument", [](TileMaker& m, Tile& t) { t = m.document(t.width, t.height); }},
};

/// The uncompressed content of a delta or keyframe; empty for the bare 'D'.
std::vector<unsigned char> contentOf(const std::vector<char>& out)
{
    std::vector<unsigned char> content;
    std::string error;
    // A bare 'D' is one byte long with no frame behind it, so there is nothing to decompress.
    if (out.size() > 1)
    {
        EXPECT_TRUE(ReferenceTileDecoder::decompressFrame(
            reinterpret_cast<const unsigned char*>(out.data()) + 1, out.size() - 1, content, error))
            << error;
    }
    return content;
}

} // namespace

class DeltaMatchesReference : public ::testing::TestWithParam<std::tuple<TVKitTileMode, Size>>
{
};

TEST_P(DeltaMatchesReference, EveryPayloadDecompressesToTheReferenceBytes)
{
    const auto [mode, size] = GetParam();
    TileMaker maker(77 + size.width * 3 + size.height + mode);
    DeltaGenerator gen;
    Tile tile = maker.document(size.width, size.height);
    // Mirrors the version the generator has cached; the reference needs it to compute the same
    // delta.
    Tile previous = tile;
    TileWireId wid = 1;
    // Every change after every other, some steps with a forced keyframe.
    for (int round = 0; round < 3; ++round)
        for (const Change& change : Changes)
        {
            SCOPED_TRACE(std::string(change.name) + " round " + std::to_string(round));
            change.apply(maker, tile);
            // The first encode needs a keyframe, and about one in seven of the others is forced to
            // be one. That puts deltas after keyframes at irregular places.
            const bool force = wid == 1 || maker.next() % 7 == 0;
            const std::vector<char> out = encode(gen, tile, wid++, force, mode);
            // The reference content below is chosen by the same flag, so a wrong type would make
            // the comparison meaningless.
            ASSERT_EQ(first(out), force ? 'Z' : 'D');
            const std::vector<unsigned char> expectedContent =
                force ? ReferenceTileEncoder::keyframeRows(tile.bytes.data(), tile.width,
                                                           tile.height, tile.width, mode)
                      : ReferenceTileEncoder::deltaCommands(previous.bytes.data(), tile.width,
                                                            tile.bytes.data(), tile.width,
                                                            tile.width, tile.height, mode);
            // The content is compared after decompression: what the format fixes are the commands
            // and rows, not how zstd packs them.
            EXPECT_EQ(contentOf(out), expectedContent);
            // Needed after keyframes too, since the next delta starts from whatever was sent last.
            previous = tile;
        }
}

// The narrow and the flat sizes bring in tiles with many short rows and with few long ones; 100 x
// 77 is a multiple of neither 8 nor 64 in either direction.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DeltaMatchesReference,
    ::testing::Combine(::testing::Values(TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA),
                       ::testing::Values(Size{256, 256}, Size{64, 30}, Size{2, 1}, Size{2, 256},
                                         Size{256, 3}, Size{100, 77})),
    [](const auto& testCase)
    {
        const Size size = std::get<1>(testCase.param);
        return std::string(modeName(std::get<0>(testCase.param))) + "_" +
               std::to_string(size.width) + "x" + std::to_string(size.height);
    });

// ---- Wire format goldens -----------------------------------------------------------------

TEST(DeltaWireFormat, KeyframeRowsArePackedCountMaskAndWirePixels)
{
    // Row 0: transparent black (repeats pixel -1), P, P, Q. Row 1: Q Q Q Q.
    Tile tile(4, 2);
    // Here P is 0x0a141eff and Q is 0x01020304. Row 0 ends with Q and row 1 begins with it, which
    // shows that a row does not continue the one above: its first pixel is compared with 0 again.
    tile.set(1, 0, 0x0a141eff);
    tile.set(2, 0, 0x0a141eff);
    tile.set(3, 0, 0x01020304);
    for (int x = 0; x < 4; ++x)
        tile.set(x, 1, 0x01020304);

    for (const TVKitTileMode mode : {TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA})
    {
        SCOPED_TRACE(modeName(mode));
        // A new generator for each mode, so its cache is empty and the encode gives a keyframe
        // although none is forced.
        DeltaGenerator gen;
        const std::vector<char> out = encode(gen, tile, 1, false, mode);
        ASSERT_GT(out.size(), 1u);
        EXPECT_EQ(first(out), 'Z');

        std::vector<unsigned char> raw;
        std::string error;
        ASSERT_TRUE(ReferenceTileDecoder::decompressFrame(
            reinterpret_cast<const unsigned char*>(out.data()) + 1, out.size() - 1, raw, error))
            << error;

        const bool bgra = mode == TVKIT_TILEMODE_BGRA;
        // In BGRA the painted bytes 0a 14 1e ff mean blue, green, red, alpha. The wire carries
        // RGBA, so the first and third bytes change places.
        const std::vector<unsigned char> p =
            bgra ? std::vector<unsigned char>{0x1e, 0x14, 0x0a, 0xff}
                 : std::vector<unsigned char>{0x0a, 0x14, 0x1e, 0xff};
        const std::vector<unsigned char> q =
            bgra ? std::vector<unsigned char>{3, 2, 1, 4} : std::vector<unsigned char>{1, 2, 3, 4};
        std::vector<unsigned char> golden;
        const auto row = [&](unsigned count, unsigned char mask0,
                             std::initializer_list<std::vector<unsigned char>> px)
        {
            // Builds one packed row: the count as two little-endian bytes, the 32-byte mask, then
            // the stored pixels. Four pixels need the first mask byte alone, so the other 31 are
            // 0.
            golden.push_back(count);
            golden.push_back(0);
            golden.push_back(mask0);
            golden.insert(golden.end(), 31, 0);
            for (const auto& v : px)
                golden.insert(golden.end(), v.begin(), v.end());
        };
        // Set mask bits are repeats. In row 0 pixel 0 repeats the assumed 0 and pixel 2 repeats P,
        // giving bits 0 and 2, or 0x05, with P and Q stored. In row 1 pixels 1 to 3 repeat Q,
        // giving 0x0e with one pixel stored. Together that is 42 + 38 = 80 bytes.
        row(2, 0x05, {p, q});
        row(1, 0x0e, {q});
        EXPECT_EQ(raw, golden);
    }
}

TEST(DeltaWireFormat, FirstEncodingIsKeyframeAndSamePixelsAgainIsBareD)
{
    TileMaker maker(7);
    const Tile tile = maker.document(256, 256);
    DeltaGenerator gen;
    // No keyframe is asked for, but an empty cache leaves the generator no earlier version to
    // compare with.
    EXPECT_EQ(first(encode(gen, tile, 1, false, TVKIT_TILEMODE_RGBA)), 'Z');
    EXPECT_EQ(encode(gen, tile, 2, false, TVKIT_TILEMODE_RGBA), std::vector<char>{'D'});
    // The client holds no earlier version: a keyframe even though the cache has one.
    EXPECT_EQ(first(encode(gen, tile, 3, true, TVKIT_TILEMODE_RGBA)), 'Z');
}

namespace
{

/// Every row distinct and every pixel of a row distinct: R = y, G = x, B = x + y.
Tile distinctRows(int w, int h)
{
    // Distinct rows keep the goldens unambiguous: a copy command can have one source only, and no
    // row shrinks through repeated pixels.
    Tile t(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t.set(x, y,
                  (std::uint32_t(y) << 24) | (std::uint32_t(x) << 16) |
                      (std::uint32_t((x + y) & 0xff) << 8) | 0xff);
    return t;
}

/// A row that equals no row of distinctRows and differs from its row `like` at every pixel.
void setFreshRow(Tile& t, int y, int like)
{
    // Red and green match row `like`, and blue is shifted by 77, which is never 0 modulo 256, so
    // each pixel differs from that row. The other rows already differ in red.
    for (int x = 0; x < t.width; ++x)
        t.set(x, y,
              (std::uint32_t(like) << 24) | (std::uint32_t(x) << 16) |
                  (std::uint32_t((x + like + 77) & 0xff) << 8) | 0xff);
}

struct GoldenDelta
{
    const char* name;
    std::function<void(Tile&)> edit;
    // Written in the notation of describeDelta.
    const char* commands;
};

} // namespace

class DeltaCommands : public ::testing::TestWithParam<GoldenDelta>
{
};

TEST_P(DeltaCommands, MatchGolden)
{
    const GoldenDelta& golden = GetParam();
    const Tile prev = distinctRows(256, 256);
    // Each golden edits a copy, so the previous tile stays as the generator first saw it.
    Tile cur = prev;
    golden.edit(cur);

    DeltaGenerator gen;
    ReferenceTileDecoder decoder;
    // The first encode fills both the generator's cache and the decoder's image, so the second can
    // be a delta.
    ASSERT_TRUE(decoder.apply(encode(gen, prev, 1, false, TVKIT_TILEMODE_RGBA), 256, 256));
    const std::vector<char> out = encode(gen, cur, 2, false, TVKIT_TILEMODE_RGBA);
    // The commands are pinned as text, and decoding below shows that they also produce the tile;
    // either check alone would miss an error the other finds.
    EXPECT_EQ(describeDelta(out), golden.commands);
    ASSERT_TRUE(decoder.apply(out, 256, 256)) << decoder.lastError();
    EXPECT_EQ(decoder.pixels(), expected(cur, TVKIT_TILEMODE_RGBA));
}

// A diff run holds at most 254 pixels, so a whole row of 256 needs two, 0 to 253 and 254 to 255. A
// run for a single changed pixel is 3 long unless the row ends first: a change at pixel 254 gives
// a run of 2.
INSTANTIATE_TEST_SUITE_P(
    Goldens, DeltaCommands,
    ::testing::Values(GoldenDelta{"Unchanged", [](Tile&) {}, "D"},
                      GoldenDelta{"ScrollDownByOneRow",
                                  [](Tile& tile)
                                  {
                                      // Rows 0 to 254 become rows 1 to 255, one copy of 255 rows
                                      // from 0 to 1. The commands are ordered by target row, so
                                      // the two diffs for the new row 0 come first.
                                      std::memmove(tile.at(0, 1), tile.at(0, 0), 4 * 256 * 255);
                                      setFreshRow(tile, 0, 0);
                                  },
                                  "d0,0,254 d0,254,2 c255,0,1 t"},
                      // A copy run never takes in the previous tile's last row.
                      GoldenDelta{"ScrollUpByOneRow",
                                  [](Tile& tile)
                                  {
                                      // Rows 1 to 255 become rows 0 to 254. The run stops after
                                      // 254 rows, and the previous tile's row 255 follows as a
                                      // copy of its own.
                                      std::memmove(tile.at(0, 0), tile.at(0, 1), 4 * 256 * 255);
                                      setFreshRow(tile, 255, 255);
                                  },
                                  "c254,1,0 c1,255,254 d255,0,254 d255,254,2 t"},
                      GoldenDelta{"TwoPixelsCloseMakeOneRun",
                                  [](Tile& tile)
                                  {
                                      // Pixels 10 and 12 fall into one run of three; the unchanged
                                      // pixel 11 between them is sent along.
                                      tile.set(10, 5, 0x12345678);
                                      tile.set(12, 5, 0x12345678);
                                  },
                                  "d5,10,3 t"},
                      GoldenDelta{"TwoPixelsApartMakeTwoRuns",
                                  [](Tile& tile)
                                  {
                                      // With the second change ten pixels further on, each one
                                      // gets its own run of three, 10 to 12 and 20 to 22.
                                      tile.set(10, 5, 0x12345678);
                                      tile.set(20, 5, 0x12345678);
                                  },
                                  "d5,10,3 d5,20,3 t"},
                      GoldenDelta{"RunStopsAtTheRowEnd",
                                  [](Tile& tile) { tile.set(254, 9, 0x12345678); }, "d9,254,2 t"},
                      GoldenDelta{"WholeRowIs254And2", [](Tile& tile) { setFreshRow(tile, 7, 7); },
                                  "d7,0,254 d7,254,2 t"},
                      GoldenDelta{"SwappedRowsAreCopies",
                                  [](Tile& tile)
                                  {
                                      // The copies read the previous tile, not the one being
                                      // built: "c1,3,4" needs the old row 3 although "c1,4,3" has
                                      // already replaced it. A decoder that copied in place would
                                      // end up with row 4 twice.
                                      std::vector<unsigned char> row(tile.at(0, 3), tile.at(0, 4));
                                      std::memcpy(tile.at(0, 3), tile.at(0, 4), 4 * 256);
                                      std::memcpy(tile.at(0, 4), row.data(), 4 * 256);
                                  },
                                  "c1,4,3 c1,3,4 t"}),
    testsupport::ByName());

TEST(DeltaWireFormat, BgraDeltaPixelsGoOutAsRgba)
{
    Tile prev(4, 1);
    Tile cur(4, 1);
    cur.set(1, 0, 0x10203040); // B=0x10 G=0x20 R=0x30 A=0x40 in BGRA order

    DeltaGenerator gen;
    // Encoded for the cache entry alone, an all-zero tile for the delta to start from.
    encode(gen, prev, 1, false, TVKIT_TILEMODE_BGRA);
    const std::vector<char> out = encode(gen, cur, 2, false, TVKIT_TILEMODE_BGRA);
    ASSERT_EQ(describeDelta(out), "d0,1,3 t");

    std::vector<unsigned char> cmd;
    std::string error;
    ASSERT_TRUE(ReferenceTileDecoder::decompressFrame(
        reinterpret_cast<const unsigned char*>(out.data()) + 1, out.size() - 1, cmd, error));
    // One run at row 0, column 1, of 3 pixels: the changed one as red 0x30, green 0x20, blue 0x10,
    // alpha 0x40, then two unchanged transparent ones, then the end mark. That makes 4 + 12 + 1 =
    // 17 bytes.
    const std::vector<unsigned char> golden = {'d', 0, 1, 3, 0x30, 0x20, 0x10, 0x40, 0,
                                               0,   0, 0, 0, 0,    0,    0,    't'};
    EXPECT_EQ(cmd, golden);
}

TEST(TileLocationHash, FollowsTheWireFormula)
{
    // The 64-bit FNV-1a offset basis, the value the hash holds before it has taken in a byte.
    const std::uint64_t basis = 0xcbf29ce484222325ULL;
    // The fields are shifted by different amounts and combined with exclusive or: the first by 20,
    // the second not at all, the third by 7, and the hash of the part by 15.
    EXPECT_EQ(TileLocation(1, 2, 3, "", 0, 0).hash(),
              std::size_t((1ULL << 20) ^ 2ULL ^ (3ULL << 7) ^ (basis << 15)));
    // FNV-1a of "a", and sign extension of negative fields.
    const std::uint64_t fnvA = 0xaf63dc4c8601ec8cULL;
    // The fifth field is shifted by 24 and the sixth by 28. The first is widened with its sign
    // before the shift, so -1 fills all the upper bits.
    EXPECT_EQ(
        TileLocation(-1, 0, 0, "a", 1000, 1).hash(),
        std::size_t((std::uint64_t(-1) << 20) ^ (1000ULL << 24) ^ (1ULL << 28) ^ (fnvA << 15)));
    // Two locations that differ in the fifth field alone must not compare equal.
    EXPECT_NE(TileLocation(0, 0, 3840, "0", 0, 0), TileLocation(0, 0, 3840, "0", 1000, 0));
}

// ---- Size limits -------------------------------------------------------------------------

struct LimitCase
{
    int width;
    int height;
    // Whether a tile of this size is expected as PNG instead of a keyframe or delta.
    bool png;
};

class DeltaSizeLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(DeltaSizeLimits, TilesOutsideTheLimitsArePngAndNotCached)
{
    const LimitCase c = GetParam();
    EXPECT_EQ(DeltaGenerator::withinDeltaLimits(c.width, c.height), !c.png);

    TileMaker maker(99);
    const Tile tile = maker.document(c.width, c.height);
    for (const TVKitTileMode mode : {TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA})
    {
        SCOPED_TRACE(modeName(mode));
        DeltaGenerator gen;
        ReferenceTileDecoder decoder;
        // The same tile twice, the first time forced. Within the limits that gives 'Z' and then
        // 'D'; outside it gives PNG both times, as there is no cached version to build on.
        for (int i = 0; i < 2; ++i)
        {
            const std::vector<char> out = encode(gen, tile, 1 + i, i == 0, mode);
            EXPECT_EQ(isPng(out), c.png);
            if (!c.png)
            {
                EXPECT_EQ(first(out), i == 0 ? 'Z' : 'D');
            }
            ASSERT_TRUE(decoder.apply(out, c.width, c.height)) << decoder.lastError();
            EXPECT_EQ(decoder.pixels(), expected(tile, mode));
        }
        // A PNG leaves no entry behind, while the two encodes within the limits share one.
        EXPECT_EQ(gen.getEntryCount(), c.png ? 0u : 1u);
    }
}

// 255 and 1 are odd widths; 258 is even but too wide, and 257 is one row too high. An odd height
// is no obstacle, as 2 x 1 shows, and 256 x 256 still fits.
INSTANTIATE_TEST_SUITE_P(Sizes, DeltaSizeLimits,
                         ::testing::Values(LimitCase{255, 16, true}, LimitCase{1, 1, true},
                                           LimitCase{258, 16, true}, LimitCase{16, 257, true},
                                           LimitCase{512, 512, true}, LimitCase{256, 256, false},
                                           LimitCase{2, 1, false}, LimitCase{2, 256, false}),
                         [](const auto& testCase) {
                             return std::to_string(testCase.param.width) + "x" +
                                    std::to_string(testCase.param.height);
                         });

TEST(DeltaSizeLimitsEdge, PngForALocationDropsItsCachedVersion)
{
    // The client's latest version of the location is then the PNG: a later delta against the
    // older cached pixels would corrupt it.
    TileMaker maker(5);
    const Tile a = maker.document(256, 16);
    const Tile odd = maker.document(255, 16);
    DeltaGenerator gen;
    ReferenceTileDecoder decoder;
    ASSERT_EQ(first(encode(gen, a, 1, true, TVKIT_TILEMODE_RGBA)), 'Z');
    // One column narrower puts the tile outside the limits at a location that already has a cached
    // version.
    ASSERT_TRUE(isPng(encode(gen, odd, 2, false, TVKIT_TILEMODE_RGBA)));
    EXPECT_EQ(gen.getEntryCount(), 0u);
    // The same pixels as the first encode and no forced keyframe: had the entry survived, this
    // would be a bare 'D'.
    EXPECT_EQ(first(encode(gen, a, 3, false, TVKIT_TILEMODE_RGBA)), 'Z');
}

TEST(DeltaSizeLimitsEdge, TileOutsideItsBufferIsRefused)
{
    Pixels buffer(16 * 16 * 4, 0);
    // One byte is already in the output, so it shows if a refused call clears or extends it.
    std::vector<char> out = {'x'};
    DeltaGenerator gen;
    Log::CaptureForTest capture(Log::Level::Error);
    // Starts at column 8 with 16 columns to read, but the buffer is 16 wide. The next call does
    // the same with rows, starting at row 1.
    EXPECT_EQ(gen.compressOrDelta(buffer.data(), 8, 0, 16, 16, 16, 16, defaultLoc, out, 1, false,
                                  TVKIT_TILEMODE_RGBA),
              0u);
    EXPECT_EQ(gen.compressOrDelta(buffer.data(), 0, 1, 16, 16, 16, 16, defaultLoc, out, 1, false,
                                  TVKIT_TILEMODE_RGBA),
              0u);
    // Offsets that wrap around when the tile's size is added to them.
    const std::size_t nearTop = SIZE_MAX - 7;
    EXPECT_EQ(gen.compressOrDelta(buffer.data(), nearTop, 0, 16, 16, 16, 16, defaultLoc, out, 1,
                                  false, TVKIT_TILEMODE_RGBA),
              0u);
    EXPECT_EQ(gen.compressOrDelta(buffer.data(), 0, nearTop, 16, 16, 16, 16, defaultLoc, out, 1,
                                  false, TVKIT_TILEMODE_RGBA),
              0u);
    EXPECT_EQ(out, std::vector<char>{'x'});
    EXPECT_EQ(gen.getEntryCount(), 0u);
    // One error for each of the four refused calls.
    EXPECT_EQ(capture.count("does not fit its buffer"), 4u);
}

// ---- Failures ----------------------------------------------------------------------------

TEST(DeltaFailures, FailedKeyframeLeavesNothingCachedAndNothingInTheOutput)
{
    TileMaker maker(11);
    const Tile a = maker.document(64, 64);
    Tile b = a;
    maker.smallEdits(b);

    DeltaGenerator gen;
    ReferenceTileDecoder decoder;
    ASSERT_TRUE(decoder.apply(encode(gen, a, 1, true, TVKIT_TILEMODE_RGBA), 64, 64));

    {
        Log::CaptureForTest capture(Log::Level::Error);
        // The first flag makes the compression of deltas fail, the second that of keyframes.
        gen.setCompressionFailureForTest(false, true);
        // The output already holds a header, as when a caller writes one before the tile. encode()
        // starts with an empty output, so the generator is called directly here.
        std::vector<char> out = {'h', 'd', 'r'};
        Painting painting(b);
        EXPECT_EQ(gen.compressOrDelta(painting.buffer.data(), 64, 0, 64, 64, painting.bufferWidth,
                                      64, defaultLoc, out, 2, true, TVKIT_TILEMODE_RGBA),
                  0u);
        EXPECT_EQ(out, (std::vector<char>{'h', 'd', 'r'}));
        EXPECT_EQ(capture.count("failed to compress image: "), 1u);
        // The entry for a is gone as well, although that tile was sent without trouble.
        EXPECT_EQ(gen.getEntryCount(), 0u);
        // Without this the keyframe expected below would fail too.
        gen.setCompressionFailureForTest(false, false);
    }

    // The client still shows a: the next tile must be a keyframe, never a delta against b.
    const std::vector<char> out = encode(gen, b, 3, false, TVKIT_TILEMODE_RGBA);
    ASSERT_EQ(first(out), 'Z');
    ASSERT_TRUE(decoder.apply(out, 64, 64));
    EXPECT_EQ(decoder.pixels(), expected(b, TVKIT_TILEMODE_RGBA));
}

TEST(DeltaFailures, FailedDeltaFallsBackToKeyframe)
{
    TileMaker maker(12);
    const Tile a = maker.document(64, 64);
    Tile b = a;
    maker.smallEdits(b);

    DeltaGenerator gen;
    ReferenceTileDecoder decoder;
    ASSERT_TRUE(decoder.apply(encode(gen, a, 1, true, TVKIT_TILEMODE_RGBA), 64, 64));

    Log::CaptureForTest capture(Log::Level::Error);
    // Only deltas fail, so the same call can still deliver the tile as a keyframe.
    gen.setCompressionFailureForTest(true, false);
    const std::vector<char> out = encode(gen, b, 2, false, TVKIT_TILEMODE_RGBA);
    EXPECT_EQ(capture.count("Failed to compress delta of size "), 1u);
    ASSERT_EQ(first(out), 'Z');
    ASSERT_TRUE(decoder.apply(out, 64, 64));
    EXPECT_EQ(decoder.pixels(), expected(b, TVKIT_TILEMODE_RGBA));
    // The fallback leaves the location cached, unlike a failed keyframe.
    EXPECT_EQ(gen.getEntryCount(), 1u);
}

TEST(DeltaFailures, ResizedTileAtTheSameLocationIsAKeyframe)
{
    TileMaker maker(13);
    const Tile big = maker.document(256, 256);
    const Tile small = maker.document(128, 128);
    DeltaGenerator gen;
    encode(gen, big, 1, true, TVKIT_TILEMODE_RGBA);

    Log::CaptureForTest capture(Log::Level::Error);
    // No keyframe is forced; the generator has to notice by itself that the cached rows have
    // another size, and it logs both sizes.
    EXPECT_EQ(first(encode(gen, small, 2, false, TVKIT_TILEMODE_RGBA)), 'Z');
    EXPECT_TRUE(capture.contains("mis-sized delta: 256x256 vs 128x128"));
    // The cache took the new size.
    EXPECT_EQ(encode(gen, small, 3, false, TVKIT_TILEMODE_RGBA), std::vector<char>{'D'});
}

// ---- The cache across sessions -----------------------------------------------------------

TEST(DeltaCache, LocationsOfOtherViewsPartsModesAndZoomsAreSeparate)
{
    TileMaker maker(21);
    const Tile tile = maker.document(32, 32);
    DeltaGenerator gen;
    // Each location after the first differs from it in exactly one field, so a field left out of
    // the comparison would make two of them share an entry.
    const std::vector<TileLocation> locations = {
        TileLocation(0, 0, 3840, "0", 0, 0),    TileLocation(0, 0, 3840, "0", 1000, 0),
        TileLocation(0, 0, 3840, "1", 0, 0),    TileLocation(0, 0, 3840, "0", 0, 1),
        TileLocation(0, 0, 1920, "0", 0, 0),    TileLocation(3840, 0, 3840, "0", 0, 0),
        TileLocation(0, 3840, 3840, "0", 0, 0),
    };
    // The pixels and the wire id are the same throughout; the location alone decides that each
    // encode finds nothing cached.
    for (const TileLocation& loc : locations)
        EXPECT_EQ(first(encode(gen, tile, 1, false, TVKIT_TILEMODE_RGBA, loc)), 'Z');
    EXPECT_EQ(gen.getEntryCount(), locations.size());
    for (const TileLocation& loc : locations)
        EXPECT_EQ(encode(gen, tile, 2, false, TVKIT_TILEMODE_RGBA, loc), std::vector<char>{'D'});
}

TEST(DeltaCache, LimitFollowsTheSessionCountAndKeepsTheNewestWireIds)
{
    TileMaker maker(22);
    const Tile tile = maker.document(8, 8);
    DeltaGenerator gen;
    // 0 until a session count is set, and no limit applies yet: the 100 entries made below all
    // stay.
    EXPECT_EQ(gen.getMaxEntries(), 0u);

    // 100 locations, wire ids 1 .. 100 in a shuffled order of encoding.
    std::vector<TileWireId> wids(100);
    for (int i = 0; i < 100; ++i)
        wids[i] = i + 1;
    // The order of encoding differs from that of the wire ids, so dropping the entries encoded
    // first would not pass for dropping the lowest ids.
    std::shuffle(wids.begin(), wids.end(), std::mt19937(3));
    for (int i = 0; i < 100; ++i)
        encode(gen, tile, wids[i], true, TVKIT_TILEMODE_RGBA,
               TileLocation(i * 3840, 0, 3840, "0", 0, 0));
    ASSERT_EQ(gen.getEntryCount(), 100u);

    gen.setSessionCount(2); // 192: nothing to trim
    // 96 entries for each session.
    EXPECT_EQ(gen.getMaxEntries(), 192u);
    EXPECT_EQ(gen.getEntryCount(), 100u);

    gen.setSessionCount(0); // at least one session's worth: 96, trimmed to 72
    // A count of 0 is treated as 1. The 100 entries exceed 96, and trimming goes down to three
    // quarters of the limit, 72, so it drops the 28 lowest wire ids and keeps 29 to 100.
    EXPECT_EQ(gen.getMaxEntries(), 96u);
    std::vector<TileWireId> kept = gen.getCachedWidsForTest();
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 72u);
    EXPECT_EQ(kept.front(), 29u);
    EXPECT_EQ(kept.back(), 100u);

    // An evicted location starts again with a keyframe; a kept one still gets deltas.
    const auto widAt = [&](TileWireId wid)
    { return int(std::find(wids.begin(), wids.end(), wid) - wids.begin()); };
    // Wire id 1 was dropped, so its location is encoded afresh and adds the 73rd entry. Wire id 50
    // was kept; its entry is updated in place and adds none.
    EXPECT_EQ(first(encode(gen, tile, 200, false, TVKIT_TILEMODE_RGBA,
                           TileLocation(widAt(1) * 3840, 0, 3840, "0", 0, 0))),
              'Z');
    EXPECT_EQ(encode(gen, tile, 201, false, TVKIT_TILEMODE_RGBA,
                     TileLocation(widAt(50) * 3840, 0, 3840, "0", 0, 0)),
              std::vector<char>{'D'});

    // Trimming starts above the limit, not above the 72 entries that it leaves.
    gen.trim(); // 73 entries, limit 96: nothing happens
    EXPECT_EQ(gen.getEntryCount(), 73u);
    gen.dropAll();
    EXPECT_EQ(gen.getEntryCount(), 0u);
}

TEST(DeltaCache, EntriesHoldTheRunLengthFormOfTheirRows)
{
    const std::size_t raw = 256 * 256 * 4;
    DeltaGenerator gen;

    // A plain tile: one stored pixel a row (the first: pixel -1 is 0), 38 bytes of run-length
    // form.
    Tile plain(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            plain.set(x, y, 0xffffffff);
    // 34 bytes of header and one stored pixel of 4 bytes make 38 a row, 9728 for the tile; the raw
    // pixels take 262144.
    EXPECT_EQ(first(encode(gen, plain, 1, false, TVKIT_TILEMODE_RGBA)), 'Z');
    const std::size_t plainBytes = gen.getCachedRowBytesForTest();
    EXPECT_GE(plainBytes, 256u * 38);
    EXPECT_LE(plainBytes, raw / 16);

    // A word typed into ten rows (three stored pixels each); the same pixels again change
    // nothing.
    for (int y = 100; y < 110; ++y)
        for (int x = 30; x < 40; ++x)
            plain.set(x, y, 0x000000ff);
    // The mode changes between two encodes of one location. The delta still works because the
    // cached rows are in the painting's order, not that of the wire.
    EXPECT_EQ(first(encode(gen, plain, 2, false, TVKIT_TILEMODE_BGRA)), 'D');
    const std::size_t typedBytes = gen.getCachedRowBytesForTest();
    // The ten rows now store white, black and white again, 46 bytes instead of 38. The checks are
    // bounds, so the cache may hold somewhat more than the bare form.
    EXPECT_GE(typedBytes, plainBytes);
    EXPECT_LE(typedBytes, raw / 16);
    EXPECT_EQ(encode(gen, plain, 3, false, TVKIT_TILEMODE_RGBA), std::vector<char>{'D'});
    EXPECT_EQ(gen.getCachedRowBytesForTest(), typedBytes);

    // Noise stores nearly every pixel; a keyframe of the typed tile again gives its bytes back.
    TileMaker maker(23);
    const Tile noise = maker.noise(256, 256);
    EXPECT_EQ(first(encode(gen, noise, 4, false, TVKIT_TILEMODE_RGBA)), 'D');
    EXPECT_GT(gen.getCachedRowBytesForTest(), raw / 2);
    // A row takes at most 34 bytes of header and 1024 of pixels; another 64 a row are allowed on
    // top.
    EXPECT_LE(gen.getCachedRowBytesForTest(), 256 * (34 + raw / 256 + 64));
    EXPECT_EQ(first(encode(gen, plain, 5, true, TVKIT_TILEMODE_RGBA)), 'Z');
    // The cached size follows the current content down again and does not stay at its peak.
    EXPECT_EQ(gen.getCachedRowBytesForTest(), typedBytes);
    gen.dropAll();
    EXPECT_EQ(gen.getCachedRowBytesForTest(), 0u);
}

// ---- The reference decoder refuses what the encoder never writes ---------------------------

namespace
{

std::vector<char> deltaFrame(const std::vector<unsigned char>& commands)
{
    // Room for the type byte and for the worst case of the compressor; the vector is cut to the
    // real length afterwards.
    std::vector<char> out(1 + ZSTD_compressBound(commands.size()));
    out[0] = 'D';
    const std::size_t n =
        ZSTD_compress(out.data() + 1, out.size() - 1, commands.data(), commands.size(), 1);
    out.resize(1 + n);
    return out;
}

struct BadPayload
{
    const char* name;
    std::vector<char> payload;
    // A part of the decoder's message, looked up within the text it reports.
    const char* error;
};

} // namespace

class ReferenceDecoderRefuses : public ::testing::TestWithParam<BadPayload>
{
};

TEST_P(ReferenceDecoderRefuses, AndKeepsItsPixels)
{
    const BadPayload& bad = GetParam();
    TileMaker maker(31);
    const Tile tile = maker.document(4, 4);
    DeltaGenerator gen;
    ReferenceTileDecoder decoder;
    // A valid image first, so there is something a refused payload could damage.
    ASSERT_TRUE(decoder.apply(encode(gen, tile, 1, true, TVKIT_TILEMODE_RGBA), 4, 4));

    EXPECT_FALSE(decoder.apply(bad.payload, 4, 4));
    EXPECT_NE(decoder.lastError().find(bad.error), std::string::npos) << decoder.lastError();
    // A payload must not be applied in part: in "RowsOutOfOrder" the first command is valid and
    // would already have changed row 2.
    EXPECT_EQ(decoder.pixels(), expected(tile, TVKIT_TILEMODE_RGBA));
}

// The ranges are those of a 4 x 4 tile. Copying 2 rows from row 3 would need a row 4, and 2 pixels
// from column 3 a column 4. "NoEnd" holds a complete diff of one pixel and lacks just the end
// mark.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ReferenceDecoderRefuses,
    ::testing::Values(
        BadPayload{"Empty", {}, "empty payload"},
        BadPayload{"UnknownType", {'X'}, "unknown payload type"},
        BadPayload{"GarbageFrame", {'Z', 1, 2, 3}, "zstd"},
        BadPayload{"NoEnd", deltaFrame({'d', 0, 0, 1, 1, 2, 3, 4}), "without 't'"},
        BadPayload{"BytesAfterEnd", deltaFrame({'t', 't'}), "after 't'"},
        BadPayload{"CopyOutOfRange", deltaFrame({'c', 2, 3, 0, 't'}), "'c' command out of range"},
        BadPayload{"DiffOutOfRange", deltaFrame({'d', 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 't'}),
                   "'d' command out of range"},
        BadPayload{"RowsOutOfOrder",
                   deltaFrame({'d', 2, 0, 1, 1, 1, 1, 1, 'd', 1, 0, 1, 1, 1, 1, 1, 't'}),
                   "out of order"}),
    testsupport::ByName());

TEST(ReferenceDecoder, DeltaBeforeAnyKeyframeIsRefused)
{
    ReferenceTileDecoder decoder;
    // The bare 'D' is a valid payload that means "unchanged", which has no meaning while there is
    // no image.
    EXPECT_FALSE(decoder.apply(std::vector<char>{'D'}, 4, 4));
    EXPECT_EQ(decoder.lastError(), "delta without a previous tile");
    EXPECT_FALSE(decoder.hasImage());
}

TEST(ReferencePage, SplitsTileAndTilecombineMessagesByLocation)
{
    TileMaker maker(41);
    const Tile a = maker.document(256, 256);
    const Tile b = maker.noise(256, 256);
    Tile a2 = a;
    maker.smallEdits(a2);

    DeltaGenerator gen;
    const TileLocation locA(0, 0, 3840, "0", 0, 0);
    const TileLocation locB(3840, 0, 3840, "0", 0, 0);
    // Wire ids 5 and 6 appear again in the header below, in the same order as the tiles.
    const std::vector<char> za = encode(gen, a, 5, true, TVKIT_TILEMODE_BGRA, locA);
    const std::vector<char> zb = encode(gen, b, 6, true, TVKIT_TILEMODE_BGRA, locB);

    // One header describes both tiles through comma-separated lists. The page can cut the joined
    // payloads apart only by the sizes in imgsize, so these and the order of the inserts must
    // match.
    std::string header =
        "tilecombine: nviewid=0 part=0 width=256 height=256 tileposx=0,3840 tileposy=0,0 imgsize=" +
        std::to_string(za.size()) + "," + std::to_string(zb.size()) +
        " tilewidth=3840 tileheight=3840 ver=1,1 wid=5,6\n";
    std::vector<char> message(header.begin(), header.end());
    message.insert(message.end(), za.begin(), za.end());
    message.insert(message.end(), zb.begin(), zb.end());

    ReferencePage page;
    ASSERT_TRUE(page.feedMessage(message)) << page.lastError();
    ASSERT_EQ(page.lastTiles().size(), 2u);
    EXPECT_EQ(page.lastTiles()[1].wid, 6u);
    EXPECT_EQ(page.locationCount(), 2u);

    // A delta against wire id 5, the version of location A that the page got with the first
    // message; the header names it as oldwid.
    const std::vector<char> da = encode(gen, a2, 7, false, TVKIT_TILEMODE_BGRA, locA);
    header = "tile: nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
             "tileheight=3840 "
             "oldwid=5 wid=7 ver=2 imgsize=" +
             std::to_string(da.size()) + "\n";
    message.assign(header.begin(), header.end());
    message.insert(message.end(), da.begin(), da.end());
    ASSERT_TRUE(page.feedMessage(message)) << page.lastError();
    EXPECT_EQ(page.lastTiles()[0].format, ReferenceTileDecoder::Format::Delta);

    // The fields not set here keep their defaults, which have to match the view, mode and position
    // 0 of the messages.
    ReferencePage::Key key;
    key.part = "0";
    key.tileWidth = 3840;
    key.tileHeight = 3840;
    ASSERT_NE(page.find(key), nullptr);
    EXPECT_EQ(page.find(key)->pixels(), expected(a2, TVKIT_TILEMODE_BGRA));
    key.x = 3840;
    ASSERT_NE(page.find(key), nullptr);
    // Location B still shows its first tile: the delta for A has not touched it.
    EXPECT_EQ(page.find(key)->pixels(), expected(b, TVKIT_TILEMODE_BGRA));

    // A header whose sizes disagree with the payload is refused.
    message.push_back('!');
    EXPECT_FALSE(page.feedMessage(message));
    EXPECT_NE(page.lastError().find("differs from the payload size"), std::string::npos);
}
