// The pool's speed-up for a render request's tiles: 16 and 64 PNG tile encodes of one buffer
// on all cores (the pool, caller included) against the same encodes in a serial loop.
#include "bench/BenchSupport.hpp"
#include "common/Png.hpp"
#include "common/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int Tile = 256;
constexpr int Columns = 8;
constexpr int Rows = 8; // 64 tiles in the buffer

// A document-like render buffer: white, with scattered dark strokes.
const std::vector<std::uint8_t>& renderBuffer()
{
    // Built once, on the first call. The language lets one thread build it while others calling at
    // that moment wait; afterwards the pool's threads only read it.
    static const std::vector<std::uint8_t> buf = []
    {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(Tile) * Columns * Tile * Rows * 4,
                                    255);
        // The fixed seed gives the same pixels on every run. About one pixel in nine becomes a
        // grey from 0 to 127; its fourth byte stays 255.
        std::mt19937 rng(3);
        for (std::size_t i = 0; i < b.size(); i += 4)
            if (rng() % 9 == 0)
                b[i] = b[i + 1] = b[i + 2] = static_cast<std::uint8_t>(rng() % 128);
        return b;
    }();
    return buf;
}

void encodeTile(int index, std::vector<char>& out)
{
    out.clear();
    // Tiles are numbered row by row: index 10 is column 2 of row 1, so x is 512 and y is 256. From
    // index 64 on, the rows start again at the top.
    const int x = (index % Columns) * Tile;
    const int y = ((index / Columns) % Rows) * Tile;
    benchmark::DoNotOptimize(Png::encodeSubBufferToPNG(renderBuffer().data(), x, y, Tile, Tile,
                                                       Tile * Columns, Tile * Rows, out,
                                                       TVKIT_TILEMODE_BGRA));
}

void BM_SerialLoop(benchmark::State& state)
{
    const int tiles = static_cast<int>(state.range(0));
    std::vector<std::vector<char>> outputs(tiles);
    for (auto _ : state)
        for (int t = 0; t < tiles; ++t)
            encodeTile(t, outputs[t]);
    state.SetItemsProcessed(state.iterations() * tiles);
}

void BM_ThreadPool(benchmark::State& state)
{
    // Static, so the pool is made once, before the timed loop, and serves both tile counts.
    static ThreadPool pool;
    const int tiles = static_cast<int>(state.range(0));
    std::vector<std::vector<char>> outputs(tiles);
    for (auto _ : state)
    {
        // t is copied because it changes with the loop. Each task writes to an output of its own,
        // so the tasks need no lock among themselves.
        for (int t = 0; t < tiles; ++t)
            pool.pushWork([t, &outputs] { encodeTile(t, outputs[t]); });
        pool.run();
    }
    state.SetItemsProcessed(state.iterations() * tiles);
    state.counters["poolSize"] = pool.getPoolSize();
}

BENCHMARK(BM_SerialLoop)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
// CPU time would count the calling thread alone and miss the workers' share.
BENCHMARK(BM_ThreadPool)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("thread pool speed-up: serial loop / thread pool, real time (" +
                             std::to_string(std::thread::hardware_concurrency()) +
                             " cores reported)");
    // Above 1 the pool is faster: 40 ms in the loop against 10 ms in the pool gives 4.
    for (const std::string tiles : {"16", "64"})
        reporter.printRatio(tiles + " tiles", "BM_SerialLoop/" + tiles + "/real_time",
                            "BM_ThreadPool/" + tiles + "/real_time", BenchSupport::Time::Real);
    return 0;
}
