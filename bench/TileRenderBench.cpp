// One 16 × 3 "tilecombine" of a spreadsheet full of cells at 100 % zoom, rendered and encoded
// as keyframes: on the tile thread pool (the processors the process may use, the calling thread
// working too), beside the same jobs on the calling thread alone, beside the engine's paint of
// the same area alone. Each render times its own phases (canvas, paint, blend and queueing,
// encoding, reply); the summary gives each phase's mean and the encoding's speed-up on the pool
// beside its goal, 70 % of one thread per processor or tile, whichever are fewer, and how busy
// the machine was meanwhile (the goal holds on an idle one: other programs take threads away).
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

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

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
    RenderTiles::RenderTimes sum;
    for (auto _ : state)
    {
        state.PauseTiming();
        TileCombined tiles = request(); // no old wire ids: every tile a keyframe
        state.ResumeTiming();
        RenderTiles::RenderTimes times;
        RenderTiles::doRender(
            e.document, deltaGen, tiles, pool,
            [](unsigned char*, int, int, std::size_t, std::size_t, int, int, TVKitTileMode) {},
            [&bytes](const char*, std::size_t size) { bytes = size; },
            [](std::string_view message)
            { std::fprintf(stderr, "%.*s\n", int(message.size()), message.data()); },
            0, &times);
        sum.canvasNs += times.canvasNs;
        sum.paintNs += times.paintNs;
        sum.blendNs += times.blendNs;
        sum.encodeNs += times.encodeNs;
        sum.sendNs += times.sendNs;
        sum.threads = times.threads;
    }
    const double n = double(state.iterations());
    state.counters["reply_bytes"] = double(bytes);
    state.counters["threads"] = double(pool.getWorkerCount() + 1);
    state.counters["canvas_ns"] = double(sum.canvasNs) / n;
    state.counters["paint_ns"] = double(sum.paintNs) / n;
    state.counters["blend_ns"] = double(sum.blendNs) / n;
    state.counters["encode_ns"] = double(sum.encodeNs) / n;
    state.counters["send_ns"] = double(sum.sendNs) / n;
}

/// The machine's processor time so far, from /proc/stat: idle (with waiting for I/O) and all,
/// in clock ticks, and this process's own, in seconds.
struct MachineTime
{
    double idleTicks = 0;
    double allTicks = 0;
    double ownSeconds = 0;

    static MachineTime now()
    {
        MachineTime t;
        std::ifstream stat("/proc/stat");
        std::string cpu;
        stat >> cpu;
        for (int field = 0; field < 10; ++field)
        {
            double ticks = 0;
            stat >> ticks;
            t.allTicks += ticks;
            if (field == 3 || field == 4) // idle, iowait
                t.idleTicks += ticks;
        }
        timespec own{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
        t.ownSeconds = double(own.tv_sec) + double(own.tv_nsec) / 1e9;
        return t;
    }
};

/// The shares of the machine's processor time during the pool's runs: idle, this benchmark's,
/// everything else's.
struct MachineShares
{
    double idle = 0;
    double own = 0;
    double others = 0;
};

MachineShares& poolRunShares()
{
    static MachineShares shares;
    return shares;
}

void BM_RenderAllCores(benchmark::State& state)
{
    const MachineTime before = MachineTime::now();
    render(state, RenderTiles::getTileThreadPool());
    const MachineTime after = MachineTime::now();
    const double all = after.allTicks - before.allTicks;
    if (all > 0)
    {
        MachineShares& shares = poolRunShares();
        shares.idle = (after.idleTicks - before.idleTicks) / all;
        shares.own = (after.ownSeconds - before.ownSeconds) * double(sysconf(_SC_CLK_TCK)) / all;
        shares.others = std::max(0.0, 1 - shares.idle - shares.own);
    }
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
    const unsigned cpus = ThreadPool::cpusAllowed();
    const int poolSize = RenderTiles::getTileThreadPool().getPoolSize();
    BenchSupport::printTitle("one 16x3 tilecombine, real time (" + std::to_string(cpus) +
                             " processors allowed, pool of " + std::to_string(poolSize) +
                             " threads)");
    reporter.printRatio("render on one thread / paint alone", single, paint,
                        BenchSupport::Time::Real);
    reporter.printRatio("render on the pool / paint alone", pool, paint, BenchSupport::Time::Real);
    reporter.printRatio("speed-up: one thread / pool", single, pool, BenchSupport::Time::Real);

    std::printf("\n  %-24s %14s %14s\n", "phase, inside the render", "one thread", "pool");
    for (const char* phase : {"canvas", "paint", "blend", "encode", "send"})
    {
        const std::string counter = std::string(phase) + "_ns";
        std::printf("  %-24s %14s %14s\n", phase,
                    BenchSupport::formatNs(reporter.counter(single, counter)).c_str(),
                    BenchSupport::formatNs(reporter.counter(pool, counter)).c_str());
    }

    const MachineShares& shares = poolRunShares();
    std::printf("\n  the machine during the pool's runs: %.0f %% idle, %.0f %% this benchmark, "
                "%.0f %% other programs\n",
                100 * shares.idle, 100 * shares.own, 100 * shares.others);

    BenchSupport::printTitle("goal");
    const double encodeSingle = reporter.counter(single, "encode_ns");
    const double encodePool = reporter.counter(pool, "encode_ns");
    const unsigned tiles = Across * Down;
    const double bound = 0.7 * std::min<unsigned>(std::min<unsigned>(cpus, poolSize), tiles);
    BenchSupport::reportGoal("tile encoding on the pool: one thread / pool (" +
                                 std::to_string(std::min<unsigned>(cpus, tiles)) + " threads)",
                             encodePool > 0 ? encodeSingle / encodePool : 0,
                             BenchSupport::Goal::AtLeast, bound);
    return 0;
}
