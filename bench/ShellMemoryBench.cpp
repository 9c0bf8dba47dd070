// Memory as the system counts it for the user: the PSS of the program and every process under
// it (the web processes, their sandbox's helpers), in the desktop program beside the native
// editor's text view and a text area in a web view set up as ours, each on a display of its
// own. Each runs once on one copy of the sample text and once on five (the desktop program
// opens the five files; each baseline shows them in five windows, the text area's in a view
// and so a web process each), and is read once its window has been still and its memory
// steady (within 1% for 3 s, the same processes); the extra document is the fifth's less the
// first's, over four. Beside each, the part not mapped from files: the files' part of a PSS
// moves with how many other processes of the machine map the same libraries. The programs take
// turns; --rounds=N repeats the whole (3 by default) and takes each figure's median. Beside
// them, the web baseline drawing into a canvas with its views in one web process, as the views
// of one of the shell's windows are: the least an extra page of that kind costs.
//
// Without Xvfb or the test extension it says so and is skipped.

#include "bench/BenchSupport.hpp"
#include "bench/ScreenSupport.hpp"

#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace
{

using namespace ScreenSupport;

struct Counter
{
    ProgramKind kind;
    std::vector<double> one;
    std::vector<double> extra;
    std::vector<double> unfiledOne;
    std::vector<double> unfiledExtra;
    int processesOne = 0;
    int processesFive = 0;
    int unreadable = 0;
    std::string failure;
};

/// The program's steady memory on `documents` copies; none with `error` when it did not start
/// or settle within a minute.
std::optional<TreeMemory> steadyMemory(const ProgramKind& kind, int documents, std::string& error)
{
    Program program;
    if (!program.start(kind, documents, error) || !waitForReady(program, error))
    {
        error += "\n" + program.logTail();
        return std::nullopt;
    }
    std::deque<TreeMemory> recent; // the last 3 s, every 250 ms
    const Clock::time_point deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && program.running())
    {
        recent.push_back(treeMemory(program.pid()));
        if (recent.size() > 12)
            recent.pop_front();
        if (recent.size() == 12)
        {
            double low = recent.front().mib;
            double high = low;
            bool same = true;
            for (const TreeMemory& memory : recent)
            {
                low = std::min(low, memory.mib);
                high = std::max(high, memory.mib);
                same = same && memory.processes == recent.front().processes;
            }
            if (same && high - low <= 0.01 * high)
                return recent.back();
        }
        std::this_thread::sleep_for(250ms);
    }
    error = "its memory did not settle within a minute";
    return std::nullopt;
}

double ratioOf(double ours, double baseline)
{
    return ours > 0 && baseline > 0 ? ours / baseline : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!displayAvailable("ShellMemoryBench"))
        return 0;
    const int rounds = intArgument(argc, argv, "rounds", 3);

    // Fourth, the canvas baseline with its views in one web process: what a page that draws
    // into a view-sized canvas costs, a view beside another in one process.
    std::vector<ProgramKind> kinds = programKinds(TV_INSTALL_DIR);
    kinds.push_back(canvasBaselineKind());
    std::vector<Counter> counters;
    for (const ProgramKind& kind : kinds)
        counters.push_back(Counter{kind, {}, {}, {}, {}, 0, 0, 0, {}});
    for (int round = 0; round < rounds; ++round)
        for (Counter& counter : counters)
        {
            if (!counter.failure.empty())
                continue;
            std::string error;
            const std::optional<TreeMemory> one = steadyMemory(counter.kind, 1, error);
            const std::optional<TreeMemory> five =
                one ? steadyMemory(counter.kind, 5, error) : std::nullopt;
            if (!five)
            {
                counter.failure = error;
                std::fprintf(stderr, "%s: %s\n", counter.kind.name.c_str(), error.c_str());
                continue;
            }
            counter.one.push_back(one->mib);
            counter.extra.push_back((five->mib - one->mib) / 4);
            counter.unfiledOne.push_back(one->unfiledMib);
            counter.unfiledExtra.push_back((five->unfiledMib - one->unfiledMib) / 4);
            counter.processesOne = one->processes;
            counter.processesFive = five->processes;
            counter.unreadable = std::max(counter.unreadable, one->unreadable + five->unreadable);
        }

    BenchSupport::printTitle("PSS of the program and its processes: one document, each extra "
                             "one from 1 to 5");
    for (const Counter& counter : counters)
    {
        if (counter.one.empty())
            std::printf("  %-24s %s\n", counter.kind.name.c_str(), counter.failure.c_str());
        else
            std::printf("  %-24s %8.1f MiB %8.1f MiB  (not from files %.1f, %.1f MiB; %d "
                        "processes, %d with five)%s\n",
                        counter.kind.name.c_str(), quantile(counter.one, 0.5),
                        quantile(counter.extra, 0.5), quantile(counter.unfiledOne, 0.5),
                        quantile(counter.unfiledExtra, 0.5), counter.processesOne,
                        counter.processesFive,
                        counter.unreadable > 0 ? ", some processes unreadable" : "");
    }
    const auto one = [&](std::size_t i) { return quantile(counters[i].one, 0.5); };
    const auto extra = [&](std::size_t i) { return quantile(counters[i].extra, 0.5); };
    BenchSupport::printTitle("ratios");
    std::printf("  %-40s %9.2fx\n", "textarea / native, one document", ratioOf(one(2), one(1)));
    std::printf("  %-40s %9.2fx\n", "textarea / native, each extra", ratioOf(extra(2), extra(1)));
    std::printf("  %-40s %9.2fx\n", "canvas, one process / native, each extra",
                ratioOf(extra(3), extra(1)));
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal("memory, one document, Tarveldesk / native text view",
                             ratioOf(one(0), one(1)), BenchSupport::Goal::AtMost, 2.0);
    BenchSupport::reportGoal("memory, each extra document, Tarveldesk / native text view",
                             ratioOf(extra(0), extra(1)), BenchSupport::Goal::AtMost, 2.0);
    return 0;
}
