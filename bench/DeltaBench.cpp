// Tile deltas and keyframes of 256 × 256 tiles, beside memcpy of the same 256 KiB and one-shot
// zstd at level -3 of the raw tile; keyframes beside one-shot zstd of the same packed rows and
// beside their floor, that zstd and the packing of the rows alone; the 1%-changed delta also
// beside zstd of its own commands and the pass over its rows, whose sum is about its floor.
// Prints ns per tile, output bytes and the ratios in a summary after the runs, then each goal
// beside its ratio.

#include "bench/BenchSupport.hpp"
#include "kit/Delta.hpp"
#include "kit/DeltaRows.hpp"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr int W = 256;
constexpr int H = 256;
constexpr std::size_t TileBytes = std::size_t(W) * H * 4;

using Pixels = std::vector<unsigned char>;

void setPixel(Pixels& p, int x, int y, std::uint32_t rgba)
{
    unsigned char* d = &p[4 * (std::size_t(y) * W + x)];
    d[0] = rgba >> 24;
    d[1] = rgba >> 16;
    d[2] = rgba >> 8;
    d[3] = rgba;
}

/// A text-like tile: white page, lines of dark glyph strokes with anti-aliased grey edges.
Pixels documentTile(unsigned seed)
{
    std::mt19937 rng(seed);
    Pixels p(TileBytes);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            setPixel(p, x, y, 0xffffffff);
    for (int line = 8; line + 12 < H; line += 18)
    {
        int x = 6;
        while (x < W - 6)
        {
            const int glyph = 3 + rng() % 6;
            for (int gy = 0; gy < 12; ++gy)
                for (int gx = 0; gx < glyph && x + gx < W; ++gx)
                    if (rng() % 3 == 0)
                    {
                        const std::uint32_t v = rng() % 2 ? 0x20 : 0x90;
                        setPixel(p, x + gx, line + gy, (v << 24) | (v << 16) | (v << 8) | 0xff);
                    }
            x += glyph + 1 + (rng() % 5 == 0 ? 4 : 0);
        }
    }
    return p;
}

Pixels scrolledByOneRow(const Pixels& a)
{
    Pixels b(TileBytes);
    std::memcpy(&b[W * 4], a.data(), TileBytes - W * 4);
    Pixels fresh = documentTile(99);
    std::memcpy(b.data(), &fresh[W * 4 * 10], W * 4);
    return b;
}

Pixels changedPercent(const Pixels& a, int percent)
{
    Pixels b = a;
    std::mt19937 rng(7);
    const int count = W * H * percent / 100;
    for (int i = 0; i < count; ++i)
    {
        const int x = rng() % W;
        const int y = rng() % H;
        setPixel(b, x, y, 0x406080ff ^ (rng() & 0x0f0f0f00));
    }
    return b;
}

Pixels allChanged(const Pixels& a)
{
    Pixels b = a;
    for (std::size_t i = 0; i < TileBytes; i += 4)
        b[i] ^= 0x01; // every pixel's red changes; alpha stays valid
    return b;
}

const Pixels& tileA()
{
    static const Pixels a = documentTile(1);
    return a;
}

const TileLocation loc(0, 0, 3840, "0", 0, 0);

/// Deltas of tiles alternating between a and b, each against the previous one.
void deltaAlternating(benchmark::State& state, const Pixels& a, const Pixels& b)
{
    DeltaGenerator gen;
    std::vector<char> out;
    out.reserve(2 * TileBytes);
    TileWireId wid = 1;
    Pixels first = a;
    Pixels second = b;
    (void)gen.compressOrDelta(first.data(), 0, 0, W, H, W, H, loc, out, wid++, true,
                              TVKIT_TILEMODE_RGBA);

    std::size_t total = 0;
    bool flip = false;
    for (auto _ : state)
    {
        out.clear();
        Pixels& tile = flip ? first : second;
        flip = !flip;
        total += gen.compressOrDelta(tile.data(), 0, 0, W, H, W, H, loc, out, wid++, false,
                                     TVKIT_TILEMODE_RGBA);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(total) / double(state.iterations());
}

void BM_DeltaIdentical(benchmark::State& state)
{
    deltaAlternating(state, tileA(), tileA());
}
void BM_DeltaScroll1Row(benchmark::State& state)
{
    static const Pixels b = scrolledByOneRow(tileA());
    deltaAlternating(state, tileA(), b);
}
void BM_Delta1PercentChanged(benchmark::State& state)
{
    static const Pixels b = changedPercent(tileA(), 1);
    deltaAlternating(state, tileA(), b);
}
void BM_DeltaAllChanged(benchmark::State& state)
{
    static const Pixels b = allChanged(tileA());
    deltaAlternating(state, tileA(), b);
}

void BM_Memcpy256KiB(benchmark::State& state)
{
    BenchSupport::memcpyBaseline(state, tileA().data(), TileBytes);
}

/// One-shot zstd at level -3 of the same bytes in every iteration.
void zstdOneShot(benchmark::State& state, const void* source, std::size_t length)
{
    std::vector<char> dst(ZSTD_compressBound(length));
    std::size_t size = 0;
    for (auto _ : state)
    {
        size = ZSTD_compress(dst.data(), dst.size(), source, length, -3);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["bytes"] = double(size);
}

void BM_ZstdRawTile(benchmark::State& state)
{
    zstdOneShot(state, tileA().data(), TileBytes);
}

/// zstd at level -3 of the commands of the 1%-changed tile's deltas, both ways as in
/// BM_Delta1PercentChanged (what those deltas compress), in one kept context as the generator
/// compresses them: the part of their time that no comparison of rows can remove.
void BM_ZstdDelta1PercentCommands(benchmark::State& state)
{
    static const Pixels b = changedPercent(tileA(), 1);
    DeltaGenerator gen;
    Pixels tiles[2] = {tileA(), b};
    std::vector<char> out;
    (void)gen.compressOrDelta(tiles[0].data(), 0, 0, W, H, W, H, loc, out, 1, true,
                              TVKIT_TILEMODE_RGBA);
    std::vector<char> commands[2];
    for (int i = 0; i < 2; ++i)
    {
        out.clear();
        (void)gen.compressOrDelta(tiles[1 - i].data(), 0, 0, W, H, W, H, loc, out, 2 + i, false,
                                  TVKIT_TILEMODE_RGBA);
        commands[i].resize(ZSTD_getFrameContentSize(out.data() + 1, out.size() - 1));
        commands[i].resize(ZSTD_decompress(commands[i].data(), commands[i].size(), out.data() + 1,
                                           out.size() - 1));
    }
    // One context for every frame, as the generator keeps one.
    const std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(),
                                                                          ZSTD_freeCCtx);
    std::vector<char> dst(ZSTD_compressBound(std::max(commands[0].size(), commands[1].size())));
    std::size_t total = 0;
    bool flip = false;
    for (auto _ : state)
    {
        const std::vector<char>& source = commands[flip ? 1 : 0];
        flip = !flip;
        total += ZSTD_compressCCtx(context.get(), dst.data(), dst.size(), source.data(),
                                   source.size(), -3);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["bytes"] = double(total) / double(state.iterations());
}

/// The pass over the rows that the 1%-changed tile's deltas make, both ways as in
/// BM_Delta1PercentChanged: each row of the new tile packed and diffed against the previous
/// tile's packed rows in one pass (what the cache compares with). With the zstd of the commands
/// above it is the part of those deltas that no bookkeeping can remove.
void BM_PackAndDiff1PercentRows(benchmark::State& state)
{
    static const Pixels b = changedPercent(tileA(), 1);
    const Pixels* tiles[2] = {&tileA(), &b};
    std::vector<unsigned char> packed[2];
    for (int i = 0; i < 2; ++i)
    {
        packed[i].resize(H * (34 + 4 * W) + DeltaRows::ReadAhead);
        std::size_t length = 0;
        for (int y = 0; y < H; ++y)
            length += DeltaRows::packForNetwork(&(*tiles[i])[4 * std::size_t(y) * W], W,
                                                &packed[i][length], TVKIT_TILEMODE_RGBA);
    }
    std::vector<unsigned char> out(H * (34 + 4 * W));
    DeltaRows::Bits bits;
    bool flip = false;
    for (auto _ : state)
    {
        // New tile `flip`, against the packed rows of the other.
        const Pixels& tile = *tiles[flip ? 1 : 0];
        const unsigned char* previous = packed[flip ? 0 : 1].data();
        flip = !flip;
        std::size_t length = 0;
        for (int y = 0; y < H; ++y)
        {
            unsigned char* const now = &out[length];
            benchmark::DoNotOptimize(
                DeltaRows::packAndDiff(previous, &tile[4 * std::size_t(y) * W], W, now, bits));
            length += DeltaGenerator::DeltaData::rowSize(now);
            previous += DeltaGenerator::DeltaData::rowSize(previous);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_KeyframeEncode(benchmark::State& state)
{
    DeltaGenerator gen;
    Pixels a = tileA();
    std::vector<char> out;
    out.reserve(2 * TileBytes);
    TileWireId wid = 1;
    std::size_t size = 0;
    for (auto _ : state)
    {
        out.clear();
        size = gen.compressOrDelta(a.data(), 0, 0, W, H, W, H, loc, out, wid++, true,
                                   TVKIT_TILEMODE_RGBA);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(size);
}

/// The tile's rows in the keyframe layout, as a keyframe packs them; returns their length.
std::size_t packRows(const Pixels& tile, std::vector<unsigned char>& packed)
{
    std::size_t length = 0;
    for (int y = 0; y < H; ++y)
        length += DeltaRows::packForNetwork(&tile[4 * std::size_t(y) * W], W, &packed[length],
                                            TVKIT_TILEMODE_RGBA);
    return length;
}

void BM_ZstdPackedRows(benchmark::State& state)
{
    std::vector<unsigned char> packed(H * (34 + 4 * W));
    const std::size_t length = packRows(tileA(), packed);
    zstdOneShot(state, packed.data(), length);
}

/// The packing alone of the rows that BM_ZstdPackedRows compresses: with it, the floor of a
/// keyframe, which is packing and one zstd frame.
void BM_PackRows(benchmark::State& state)
{
    std::vector<unsigned char> packed(H * (34 + 4 * W));
    std::size_t length = 0;
    for (auto _ : state)
    {
        length = packRows(tileA(), packed);
        benchmark::DoNotOptimize(packed.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(length);
}

} // namespace

BENCHMARK(BM_Memcpy256KiB)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ZstdRawTile)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DeltaIdentical)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DeltaScroll1Row)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Delta1PercentChanged)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DeltaAllChanged)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ZstdDelta1PercentCommands)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PackAndDiff1PercentRows)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ZstdPackedRows)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PackRows)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_KeyframeEncode)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;

    std::printf("\nSummary: 256x256 tiles (%zu bytes raw), real time\n", TileBytes);
    std::printf("%-26s %12s %10s %10s %14s %14s\n", "case", "ns/tile", "bytes", "raw/bytes",
                "time/memcpy", "time/zstd(-3)");
    const auto line = [&](const char* label, const char* name, const char* base)
    {
        if (!reporter.has(name))
            return;
        const double bytes = reporter.counter(name, "bytes");
        std::printf("%-26s %12.0f %10.0f %10.1f %14.2f %14.2f\n", label, reporter.realNs(name),
                    bytes, bytes > 0 ? double(TileBytes) / bytes : 0.0,
                    reporter.ratio(name, "BM_Memcpy256KiB", BenchSupport::Time::Real),
                    reporter.ratio(name, base, BenchSupport::Time::Real));
    };
    line("memcpy 256 KiB", "BM_Memcpy256KiB", "BM_ZstdRawTile");
    line("zstd(-3) raw tile", "BM_ZstdRawTile", "BM_ZstdRawTile");
    line("delta identical", "BM_DeltaIdentical", "BM_ZstdRawTile");
    line("delta 1-row scroll", "BM_DeltaScroll1Row", "BM_ZstdRawTile");
    line("delta 1% changed", "BM_Delta1PercentChanged", "BM_ZstdRawTile");
    line("delta all changed", "BM_DeltaAllChanged", "BM_ZstdRawTile");
    line("zstd(-3) 1% commands", "BM_ZstdDelta1PercentCommands", "BM_ZstdRawTile");
    line("pack+diff 1% rows", "BM_PackAndDiff1PercentRows", "BM_ZstdRawTile");
    if (reporter.has("BM_ZstdDelta1PercentCommands") &&
        reporter.has("BM_PackAndDiff1PercentRows") && reporter.has("BM_ZstdRawTile"))
    {
        // About what every 1%-changed delta costs at least (its pass packs and diffs the few
        // unchanged rows too): its rows' pass and its commands' zstd.
        const double floor = reporter.realNs("BM_ZstdDelta1PercentCommands") +
                             reporter.realNs("BM_PackAndDiff1PercentRows");
        std::printf("%-26s %12.0f %10s %10s %14s %14.2f\n", "1% pass + commands zstd", floor, "",
                    "", "", floor / reporter.realNs("BM_ZstdRawTile"));
    }
    std::printf("Keyframes (last column: against one-shot zstd(-3) of the same packed rows)\n");
    line("zstd(-3) packed rows", "BM_ZstdPackedRows", "BM_ZstdPackedRows");
    line("packing of the rows", "BM_PackRows", "BM_ZstdPackedRows");
    line("keyframe encode", "BM_KeyframeEncode", "BM_ZstdPackedRows");
    // A keyframe packs its rows and compresses them: those two alone are its floor.
    const double keyframeFloor =
        reporter.has("BM_PackRows") && reporter.has("BM_ZstdPackedRows")
            ? reporter.realNs("BM_PackRows") + reporter.realNs("BM_ZstdPackedRows")
            : 0;
    if (keyframeFloor > 0)
        std::printf("%-26s %12.0f %10s %10s %14s %14.2f\n", "packing + zstd(-3) alone",
                    keyframeFloor, "", "", "",
                    keyframeFloor / reporter.realNs("BM_ZstdPackedRows"));

    BenchSupport::printTitle("goals, real time");
    using BenchSupport::Goal;
    const auto ratio = [&](const char* name, const char* base)
    { return reporter.ratio(name, base, BenchSupport::Time::Real); };
    BenchSupport::reportGoal("delta of an identical tile / memcpy of the tile",
                             ratio("BM_DeltaIdentical", "BM_Memcpy256KiB"), Goal::AtMost, 2.0);
    BenchSupport::reportGoal("delta of a 1%-changed tile / zstd(-3) of the tile",
                             ratio("BM_Delta1PercentChanged", "BM_ZstdRawTile"), Goal::AtMost, 0.1);
    BenchSupport::reportGoal("keyframe / zstd(-3) of the same packed rows",
                             ratio("BM_KeyframeEncode", "BM_ZstdPackedRows"), Goal::AtMost, 1.1);
    if (keyframeFloor > 0)
    {
        // Beside it, the floor that the packing sets, and how far above it the keyframe is.
        std::printf("  %-56s %8.2fx\n", "  floor: packing + zstd(-3) alone / zstd(-3) alone",
                    keyframeFloor / reporter.realNs("BM_ZstdPackedRows"));
        if (reporter.has("BM_KeyframeEncode"))
            std::printf("  %-56s %8.2fx\n", "  keyframe / its floor",
                        reporter.realNs("BM_KeyframeEncode") / keyframeFloor);
    }
    return 0;
}
