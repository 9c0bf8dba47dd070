// One 16 × 3 "tilecombine" of a spreadsheet full of cells at 100 % zoom, rendered and encoded
// as keyframes: on the tile thread pool (all cores, the calling thread working too), beside the
// same jobs on the calling thread alone, beside the engine's paint of the same area alone. The
// summary line gives the encoding's cost over the paint and the pool's speed-up.
//
// The stand-in engine is loaded from the installation folder by path (the build's "bin" beside
// this program's folder): build the `mergedov` target too.

#include "bench/BenchSupport.hpp"
#include "common/ThreadPool.hpp"
#include "common/TileDesc.hpp"
#include "kit/Delta.hpp"
#include "kit/Kit.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/TileRender.hpp"
#include "test/kit/KitTestTools.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int Across = 16;
constexpr int Down = 3;
constexpr int Twips = 3840;
constexpr int Pixels = 256;

/// 60 × 60 cells of figures.
std::string figures()
{
    std::ostringstream out;
    for (int row = 0; row < 60; ++row)
    {
        for (int column = 0; column < 60; ++column)
            out << (column ? "\t" : "") << (row * 7 + column * 13) % 1000 << '.'
                << (row + column) % 100;
        out << '\n';
    }
    return out.str();
}

/// The engine with one spreadsheet loaded, for the whole run.
struct Engine
{
    kittest::TempDocument file{"figures.tvs", figures()};
    std::shared_ptr<TVKit> kit = kittest::engine().makeKit();
    std::shared_ptr<TVKitDocument> document;

    Engine()
    {
        document = ovkit::documentLoad(kit.get(), file.url(), "");
        if (!document)
            throw std::runtime_error("The engine did not load " + file.path() + ": " +
                                     ovkit::getError(kit.get()));
    }
    ~Engine() { document.reset(); }
};

Engine& engine()
{
    static Engine instance;
    return instance;
}

TileCombined request()
{
    return TileCombined::parseString(kittest::blockTileCombine(0, Across, Down));
}

void BM_PaintOnly(benchmark::State& state)
{
    Engine& e = engine();
    std::vector<unsigned char> canvas(std::size_t(Across) * Pixels * Down * Pixels * 4);
    for (auto _ : state)
    {
        ovkit::paintPartTile(e.document.get(), canvas.data(), canvas.size(), "0", 0,
                             Across * Pixels, Down * Pixels, 0, 0, Across * Twips, Down * Twips,
                             false);
        benchmark::DoNotOptimize(canvas.data());
    }
}

void render(benchmark::State& state, ThreadPool& pool)
{
    Engine& e = engine();
    DeltaGenerator deltaGen;
    deltaGen.setSessionCount(1);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        TileCombined tiles = request(); // no old wire ids: every tile a keyframe
        state.ResumeTiming();
        RenderTiles::doRender(
            e.document, deltaGen, tiles, pool,
            [](unsigned char*, int, int, std::size_t, std::size_t, int, int, TVKitTileMode) {},
            [&bytes](const char*, std::size_t size) { bytes = size; },
            [](std::string_view message)
            { std::fprintf(stderr, "%.*s\n", int(message.size()), message.data()); },
            0);
    }
    state.counters["reply_bytes"] = double(bytes);
    state.counters["threads"] = double(pool.getWorkerCount() + 1);
}

void BM_RenderAllCores(benchmark::State& state)
{
    render(state, RenderTiles::getTileThreadPool());
}

void BM_RenderOneThread(benchmark::State& state)
{
    // A pool without workers: `run` does every job on the calling thread.
    static ThreadPool single(1);
    single.stop();
    render(state, single);
}

} // namespace

BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;

    const std::string paint = "BM_PaintOnly/real_time";
    const std::string single = "BM_RenderOneThread/real_time";
    const std::string pool = "BM_RenderAllCores/real_time";
    BenchSupport::printTitle("one 16x3 tilecombine, real time (pool of " +
                             std::to_string(RenderTiles::getTileThreadPool().getPoolSize()) +
                             " threads)");
    reporter.printRatio("render on one thread / paint alone", single, paint,
                        BenchSupport::Time::Real);
    reporter.printRatio("render on the pool / paint alone", pool, paint, BenchSupport::Time::Real);
    reporter.printRatio("speed-up: one thread / pool", single, pool, BenchSupport::Time::Real);
    if (reporter.has(paint) && reporter.has(single) && reporter.has(pool))
    {
        // The encoding's own share: the render less the paint it contains.
        const double p = reporter.realNs(paint);
        const double encodeSingle = reporter.realNs(single) - p;
        const double encodePool = reporter.realNs(pool) - p;
        std::printf("  %-40s %9.2fx  (%s vs %s)\n", "encoding over paint, one thread",
                    encodeSingle / p, BenchSupport::formatNs(encodeSingle).c_str(),
                    BenchSupport::formatNs(p).c_str());
        std::printf("  %-40s %9.2fx  (%s vs %s)\n", "encoding over paint, pool", encodePool / p,
                    BenchSupport::formatNs(encodePool).c_str(), BenchSupport::formatNs(p).c_str());
        if (encodePool > 0)
            std::printf("  %-40s %9.2fx\n", "speed-up of the encoding alone",
                        encodeSingle / encodePool);
    }
    return 0;
}
