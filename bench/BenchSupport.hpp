// What every benchmark program shares: a console reporter that keeps each benchmark's mean
// times for the summary printed after the table, the ratio lines of that summary, and the
// common main sequence. Header-only: each benchmark program includes it once.
//
// Typical use:
//
//     int main(int argc, char** argv)
//     {
//         BenchSupport::RatioReporter reporter;
//         if (!BenchSupport::runBenchmarks(argc, argv, reporter))
//             return 1;
//         BenchSupport::printTitle("ours / baseline, real time");
//         reporter.printRatio("64 B", "BM_Ours/64", "BM_Base/64", BenchSupport::Time::Real);
//         return 0;
//     }
//
// Single-threaded: the library calls the reporter from the thread that runs the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace BenchSupport
{

/// Which time of a run a figure is taken from: wall-clock (manual time for benchmarks that
/// use it), or the CPU time of the benchmark's thread.
enum class Time
{
    Real,
    Cpu
};

/// A duration for people: "950 ns", "18.3 us", "1.62 ms", "2.40 s".
inline std::string formatNs(double ns)
{
    static const char* const units[] = {"ns", "us", "ms", "s"};
    int unit = 0;
    while (unit < 3 && ns >= 1000)
    {
        ns /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text,
                  ns >= 100  ? "%.0f %s"
                  : ns >= 10 ? "%.1f %s"
                             : "%.2f %s",
                  ns, units[unit]);
    return text;
}

/// The usual console table, plus, for each benchmark name as the table shows it
/// ("BM_Foo/64/real_time"), the mean real and CPU time per iteration over its repetitions,
/// in nanoseconds whatever unit the table uses, and the mean of each of its counters.
/// Failed runs are left out. With --benchmark_report_aggregates_only the library's own mean
/// row stands in for the repetitions it hides.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only on a terminal, so that a piped table holds no escape codes.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration)
                _sums[run.benchmark_name()].add(run);
            else if (run.aggregate_name == "mean" && run.aggregate_unit == benchmark::kTime)
            {
                // Only when the repetitions themselves were not reported.
                const auto [it, hidden] = _sums.try_emplace(run.run_name.str());
                if (hidden)
                    it->second.add(run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Whether `name` ran without error.
    bool has(const std::string& name) const { return _sums.count(name) != 0; }

    /// The names that ran without error, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& entry : _sums)
            result.push_back(entry.first);
        return result;
    }

    /// Mean nanoseconds per iteration of `name`; 0 when it did not run.
    double ns(const std::string& name, Time time) const
    {
        const auto it = _sums.find(name);
        if (it == _sums.end())
            return 0;
        return (time == Time::Real ? it->second.realNs : it->second.cpuNs) / it->second.count;
    }
    double realNs(const std::string& name) const { return ns(name, Time::Real); }
    double cpuNs(const std::string& name) const { return ns(name, Time::Cpu); }

    /// Mean of counter `counter` of `name` as the table shows it; 0 when absent.
    double counter(const std::string& name, const std::string& counter) const
    {
        const auto it = _sums.find(name);
        if (it == _sums.end())
            return 0;
        const auto c = it->second.counters.find(counter);
        return c == it->second.counters.end() ? 0 : c->second / it->second.count;
    }

    /// numerator / baseline in the given time; 0 when either did not run or the baseline
    /// took no time.
    double ratio(const std::string& numerator, const std::string& baseline, Time time) const
    {
        const double base = ns(baseline, time);
        return has(numerator) && base > 0 ? ns(numerator, time) / base : 0;
    }

    /// Prints one summary line: the label, numerator / baseline in the given time, and both
    /// times. Prints nothing and returns false when either did not run (filtered out, failed)
    /// or the baseline took no time.
    bool printRatio(const std::string& label, const std::string& numerator,
                    const std::string& baseline, Time time) const
    {
        const double r = ratio(numerator, baseline, time);
        if (r <= 0)
            return false;
        std::printf("  %-40s %9.2fx  (%s vs %s)\n", label.c_str(), r,
                    formatNs(ns(numerator, time)).c_str(), formatNs(ns(baseline, time)).c_str());
        return true;
    }

private:
    struct Sums
    {
        double realNs = 0;
        double cpuNs = 0;
        int count = 0;
        std::map<std::string, double> counters;

        void add(const Run& run)
        {
            const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            realNs += run.GetAdjustedRealTime() * toNs;
            cpuNs += run.GetAdjustedCPUTime() * toNs;
            for (const auto& [name, value] : run.counters)
                counters[name] += value.value;
            ++count;
        }
    };

    std::map<std::string, Sums> _sums;
};

/// The page's "tilecombine" of the block of `across` x `down` tiles of 256 pixels (3840 twips)
/// at the top left of part 0, in canonical view `viewId`; with `oldWids`, each tile's old wire
/// id 0 (a page that holds none of them).
inline std::string tileBlockRequest(int across, int down, std::int32_t viewId = 0,
                                    bool oldWids = false)
{
    std::string xs;
    std::string ys;
    std::string old;
    for (int row = 0; row < down; ++row)
        for (int column = 0; column < across; ++column)
        {
            if (!xs.empty())
            {
                xs += ',';
                ys += ',';
                old += ',';
            }
            xs += std::to_string(column * 3840);
            ys += std::to_string(row * 3840);
            old += '0';
        }
    std::string request = "tilecombine nviewid=" + std::to_string(viewId) +
                          " part=0 width=256 height=256 tileposx=" + xs + " tileposy=" + ys +
                          " tilewidth=3840 tileheight=3840";
    if (oldWids)
        request += " oldwid=" + old;
    return request;
}

/// Starts a summary after the table: a blank line, then "title:".
inline void printTitle(const std::string& title)
{
    std::printf("\n%s:\n", title.c_str());
}

/// Which side of its bound a goal's ratio must stay on.
enum class Goal
{
    AtMost,
    AtLeast
};

/// Prints one goal line of a summary: the label, the measured ratio, the goal and whether it
/// was met. When the environment variable TV_BENCH_GOALS names a file, the line is also
/// appended to it as "label<TAB>ratio<TAB>goal<TAB>met" for the table at the end of the main
/// job (scripts/run). A ratio of 0 or below means the run did not produce one: printed as
/// "n/a", never met. Returns whether the goal was met.
inline bool reportGoal(const std::string& label, double ratio, Goal goal, double bound)
{
    const bool measured = ratio > 0;
    const bool met = measured && (goal == Goal::AtMost ? ratio <= bound : ratio >= bound);
    char goalText[32];
    std::snprintf(goalText, sizeof goalText, "%s %.2fx", goal == Goal::AtMost ? "<=" : ">=", bound);
    char ratioText[32];
    if (measured)
        std::snprintf(ratioText, sizeof ratioText, "%.2fx", ratio);
    else
        std::snprintf(ratioText, sizeof ratioText, "n/a");
    std::printf("  %-56s %9s  goal %-9s %s\n", label.c_str(), ratioText, goalText,
                met ? "met" : "NOT MET");
    if (const char* file = std::getenv("TV_BENCH_GOALS"); file && *file)
    {
        if (std::FILE* out = std::fopen(file, "a"))
        {
            std::fprintf(out, "%s\t%s\t%s\t%s\n", label.c_str(), ratioText, goalText,
                         met ? "met" : "NOT MET");
            std::fclose(out);
        }
    }
    std::fflush(stdout);
    return met;
}

/// The bytes the C library's heap has handed out and not had back, mapped blocks included.
inline std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

/// The baseline of moving `size` bytes: one memcpy of `source` into a buffer of its own per
/// iteration, with the size as the "bytes" counter. The copy lands half a page away from the
/// source's page offset: large buffers come page-aligned alike, and a copy between addresses
/// that are a multiple of 4 KiB apart runs many times slower on some processors, which would
/// flatter whatever is compared with it.
inline void memcpyBaseline(benchmark::State& state, const void* source, std::size_t size)
{
    constexpr std::uintptr_t Page = 4096;
    std::vector<char> buffer(size + Page);
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    char* const destination = buffer.data() + ((from + Page / 2 - base) & (Page - 1));
    for (auto _ : state)
    {
        std::memcpy(destination, source, size);
        benchmark::DoNotOptimize(destination);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(size);
}

/// The moment a handed-over job starts, as the other thread stamps it (steady-clock ticks).
inline std::int64_t stampNow()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

/// Times each iteration's hand-over, from the call to `handOver` until the other thread
/// stamps `startedAt` (with stampNow), as the iteration's manual time.
template <typename HandOver>
void timeHandOvers(benchmark::State& state, std::atomic<std::int64_t>& startedAt, HandOver handOver)
{
    using Clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        startedAt.store(0);
        const auto queued = Clock::now();
        handOver();
        std::int64_t t;
        while ((t = startedAt.load()) == 0)
            std::this_thread::yield();
        state.SetIterationTime(
            std::chrono::duration<double>(Clock::time_point(Clock::duration(t)) - queued).count());
    }
}

/// The baseline of handing work to another thread: a condition variable's notification until
/// the waiting thread runs, timed as `timeHandOvers` times it (register with UseManualTime).
inline void conditionVariableHandOvers(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    bool quit = false;
    std::atomic<std::int64_t> startedAt{0};
    std::thread worker(
        [&]
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (true)
            {
                cv.wait(lock, [&] { return pending || quit; });
                if (quit)
                    return;
                pending = false;
                startedAt.store(stampNow());
            }
        });

    timeHandOvers(state, startedAt,
                  [&]
                  {
                      {
                          std::lock_guard<std::mutex> lock(mutex);
                          pending = true;
                      }
                      cv.notify_one();
                  });
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    cv.notify_one();
    worker.join();
}

/// The common main sequence: reads the library's flags, rejects unknown arguments, runs every
/// selected benchmark (registered before this call) through `reporter`, and shuts the library
/// down. Returns false when the arguments were wrong (the library has said why).
inline bool runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

} // namespace BenchSupport
