// One 16 × 3 "tilecombine" of a spreadsheet full of cells at 100 % zoom, rendered and encoded
// as keyframes: on the tile thread pool (the processors the process may use, the calling thread
// working too), beside the same jobs on the calling thread alone, beside the engine's paint of
// the same area alone. Each render times its own phases (canvas, paint, blend and queueing,
// encoding, reply); the summary gives each phase's mean and the encoding's speed-up on the pool
// beside its goal, 70 % of one thread per processor or tile, whichever are fewer, and how busy
// the machine was meanwhile (the goal holds on an idle one: other programs take threads away).
//
// Beside them, the floor that the machine sets: the same tiles' zstd alone (the part of a
// keyframe that takes most of its time), their packed rows made once from the same painting,
// each thread compressing with a context of its own, 48 jobs on the same pool and on the
// calling thread alone. A job on the pool takes longer than the same job alone when the
// processors share what runs them (the virtual machine's host, the memory, the clock that falls
// as more cores run); the summary prints each job's time on the pool against alone for both,
// when the pool's last thread took its first job, and what 48 equal jobs on the pool's threads
// give at most.
//
// The stand-in engine is loaded from the installation folder by path (the build's "bin" beside
// this program's folder): build the `mergedov` target too.

#include "bench/BenchSupport.hpp"
#include "common/ThreadPool.hpp"
#include "common/TileDesc.hpp"
#include "kit/Delta.hpp"
#include "kit/DeltaRows.hpp"
#include "kit/Kit.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/TileRender.hpp"
#include "test/kit/KitTestTools.hpp"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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
        sum.encodeJobsNs += times.encodeJobsNs;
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
    state.counters["job_ns"] = double(sum.encodeJobsNs) / n / (Across * Down);
    state.counters["send_ns"] = double(sum.sendNs) / n;
}

/// The packed rows of every tile of the painting, as its keyframes compress them.
const std::vector<std::vector<unsigned char>>& packedTiles()
{
    static const std::vector<std::vector<unsigned char>> tiles = []
    {
        const std::size_t width = std::size_t(Across) * Pixels;
        std::vector<unsigned char> canvas(width * Down * Pixels * 4);
        ovkit::paintPartTile(engine().document.get(), canvas.data(), canvas.size(), "0", 0,
                             Across * Pixels, Down * Pixels, 0, 0, Across * Twips, Down * Twips,
                             false);
        std::vector<std::vector<unsigned char>> packed(Across * Down);
        for (int i = 0; i < Across * Down; ++i)
        {
            const std::size_t left = std::size_t(i % Across) * Pixels;
            const std::size_t top = std::size_t(i / Across) * Pixels;
            packed[i].resize(Pixels * (34 + 4 * Pixels));
            std::size_t length = 0;
            for (int y = 0; y < Pixels; ++y)
                length += DeltaRows::packForNetwork(&canvas[4 * ((top + y) * width + left)], Pixels,
                                                    &packed[i][length], TVKIT_TILEMODE_RGBA);
            packed[i].resize(length);
        }
        return packed;
    }();
    return tiles;
}

/// A compression context and a destination of the calling thread's own.
struct ThreadZstd
{
    std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context{ZSTD_createCCtx(),
                                                                    ZSTD_freeCCtx};
    std::vector<char> out = std::vector<char>(ZSTD_compressBound(Pixels * (34 + 4 * Pixels)));

    ThreadZstd() { ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, -3); }
};

/// The floor's run: each tile's packed rows compressed in a job of the pool, as the keyframes
/// are (without their packing, the cache and the reply). Counters: each job's own time, and
/// how long after the run started the last of the threads that took part took its first job.
void zstdAlone(benchmark::State& state, ThreadPool& pool)
{
    using Clock = std::chrono::steady_clock;
    const std::vector<std::vector<unsigned char>>& tiles = packedTiles();
    double jobsNs = 0;
    double lastJoinedNs = 0;
    double joined = 0;
    for (auto _ : state)
    {
        // The workers sleep between runs, as they do through a render's paint.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
        std::atomic<std::int64_t> ownNs{0};
        std::vector<std::int64_t> startNs(tiles.size());
        std::vector<std::thread::id> ranOn(tiles.size());
        const Clock::time_point runStart = Clock::now();
        for (std::size_t i = 0; i < tiles.size(); ++i)
            pool.pushWork(
                [&, i]
                {
                    thread_local ThreadZstd zstd;
                    const Clock::time_point start = Clock::now();
                    benchmark::DoNotOptimize(ZSTD_compress2(zstd.context.get(), zstd.out.data(),
                                                            zstd.out.size(), tiles[i].data(),
                                                            tiles[i].size()));
                    const Clock::time_point end = Clock::now();
                    ownNs.fetch_add((end - start).count(), std::memory_order_relaxed);
                    startNs[i] = (start - runStart).count();
                    ranOn[i] = std::this_thread::get_id();
                });
        pool.run();
        jobsNs += double(ownNs.load());
        // Each thread's first job, the latest of them.
        std::vector<std::pair<std::thread::id, std::int64_t>> first;
        for (std::size_t i = 0; i < tiles.size(); ++i)
        {
            auto it = std::find_if(first.begin(), first.end(),
                                   [&](const auto& f) { return f.first == ranOn[i]; });
            if (it == first.end())
                first.emplace_back(ranOn[i], startNs[i]);
            else
                it->second = std::min(it->second, startNs[i]);
        }
        std::int64_t last = 0;
        for (const auto& f : first)
            last = std::max(last, f.second);
        lastJoinedNs += double(last);
        joined += double(first.size());
    }
    const double n = double(state.iterations());
    state.counters["job_ns"] = jobsNs / n / double(tiles.size());
    state.counters["joined_ns"] = lastJoinedNs / n;
    state.counters["joined"] = joined / n;
}

ThreadPool& singleThread()
{
    // A pool without workers: `run` does every job on the calling thread.
    static ThreadPool single(1);
    single.stop();
    return single;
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
    render(state, singleThread());
}

void BM_ZstdAloneOneThread(benchmark::State& state)
{
    zstdAlone(state, singleThread());
}

void BM_ZstdAloneAllCores(benchmark::State& state)
{
    zstdAlone(state, RenderTiles::getTileThreadPool());
}

} // namespace

BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdAloneOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdAloneAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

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

    const std::string zstdSingle = "BM_ZstdAloneOneThread/real_time";
    const std::string zstdPool = "BM_ZstdAloneAllCores/real_time";
    const unsigned tiles = Across * Down;
    const unsigned threads = std::min<unsigned>(std::min<unsigned>(cpus, poolSize), tiles);
    // Each job's own time on the pool against alone, of the encoding and of its zstd alone.
    const auto jobRatio = [&](const std::string& onPool, const std::string& alone)
    {
        const double poolNs = reporter.counter(onPool, "job_ns");
        const double aloneNs = reporter.counter(alone, "job_ns");
        char text[96] = "n/a";
        if (poolNs > 0 && aloneNs > 0)
            std::snprintf(text, sizeof text, "%.2fx (%s vs %s)", poolNs / aloneNs,
                          BenchSupport::formatNs(poolNs).c_str(),
                          BenchSupport::formatNs(aloneNs).c_str());
        return std::string(text);
    };
    std::printf("\n  each job's own time, pool / one thread: tile encoding %s, its zstd alone %s\n",
                jobRatio(pool, single).c_str(), jobRatio(zstdPool, zstdSingle).c_str());
    if (reporter.has(zstdPool))
        std::printf("  the pool's runs of zstd alone: %.1f threads took part, the last took its "
                    "first job %s after the run started\n",
                    reporter.counter(zstdPool, "joined"),
                    BenchSupport::formatNs(reporter.counter(zstdPool, "joined_ns")).c_str());
    // Equal jobs on the threads in rounds: the last round may leave threads idle.
    const unsigned rounds = (tiles + threads - 1) / threads;
    std::printf("  %u equal jobs on %u threads, in %u rounds: at most %.2fx\n", tiles, threads,
                rounds, double(tiles) / rounds);

    const MachineShares& shares = poolRunShares();
    std::printf("\n  the machine during the pool's runs: %.0f %% idle, %.0f %% this benchmark, "
                "%.0f %% other programs\n",
                100 * shares.idle, 100 * shares.own, 100 * shares.others);

    BenchSupport::printTitle("goal");
    const double encodeSingle = reporter.counter(single, "encode_ns");
    const double encodePool = reporter.counter(pool, "encode_ns");
    const double bound = 0.7 * threads;
    BenchSupport::reportGoal("tile encoding on the pool: one thread / pool (" +
                                 std::to_string(std::min<unsigned>(cpus, tiles)) + " threads)",
                             encodePool > 0 ? encodeSingle / encodePool : 0,
                             BenchSupport::Goal::AtLeast, bound);
    // The floor beside it: what the pool gives the same tiles' compression alone on this
    // machine, at this moment.
    const double floor = reporter.ratio(zstdSingle, zstdPool, BenchSupport::Time::Real);
    if (floor > 0)
        std::printf("  %-56s %8.2fx  (%s vs %s)\n", "  floor: their zstd alone, one thread / pool",
                    floor, BenchSupport::formatNs(reporter.realNs(zstdSingle)).c_str(),
                    BenchSupport::formatNs(reporter.realNs(zstdPool)).c_str());
    return 0;
}
