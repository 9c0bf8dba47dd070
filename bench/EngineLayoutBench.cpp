// The stand-in engine's layout of one long paragraph of words, at 1 MiB and at 4 MiB, fresh
// each time (no earlier layout to take pieces from): the longer one takes about four times as
// long when the layout's time grows linearly with the text. Beside them, laying the 4 MiB
// paragraph out again after one character was typed in its middle, with the layout before it
// at hand: only the piece that changed is shaped again.

#include "bench/BenchSupport.hpp"
#include "platform/engine/Paint.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

constexpr std::size_t MiB = 1024 * 1024;

tvengine::Part paragraphOf(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 32);
    while (text.size() < bytes)
        text += "lorem ipsum dolor ";
    text.resize(bytes);
    tvengine::Part part;
    part.paragraphs = {text};
    return part;
}

void BM_LayOutParagraph(benchmark::State& state)
{
    const tvengine::Part part = paragraphOf(static_cast<std::size_t>(state.range(0)) * MiB);
    for (auto _ : state)
    {
        const tvengine::Paint::TextLayout layout(part);
        benchmark::DoNotOptimize(layout.pageCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) *
                            static_cast<std::int64_t>(MiB));
}

void BM_LayOutParagraphAfterOneKey(benchmark::State& state)
{
    const tvengine::Part part = paragraphOf(static_cast<std::size_t>(state.range(0)) * MiB);
    tvengine::Part typed = part;
    const std::string& text = part.paragraphs[0];
    typed.paragraphs.set(0, text.substr(0, text.size() / 2) + 'x' + text.substr(text.size() / 2));
    const tvengine::Paint::TextLayout before(part);
    for (auto _ : state)
    {
        const tvengine::Paint::TextLayout layout(typed, &before);
        benchmark::DoNotOptimize(layout.pageCount());
    }
}

BENCHMARK(BM_LayOutParagraph)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutParagraphAfterOneKey)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("4 MiB / 1 MiB, and one key typed / laid out fresh, CPU time");
    reporter.printRatio("4 MiB / 1 MiB", "BM_LayOutParagraph/4", "BM_LayOutParagraph/1",
                        BenchSupport::Time::Cpu);
    reporter.printRatio("4 MiB, a key / fresh", "BM_LayOutParagraphAfterOneKey/4",
                        "BM_LayOutParagraph/4", BenchSupport::Time::Cpu);
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal(
        "layout of 4 MiB / of 1 MiB (linear: 4)",
        reporter.ratio("BM_LayOutParagraph/4", "BM_LayOutParagraph/1", BenchSupport::Time::Cpu),
        BenchSupport::Goal::AtMost, 5.0);
    BenchSupport::reportGoal("layout after a key / fresh layout, 4 MiB",
                             reporter.ratio("BM_LayOutParagraphAfterOneKey/4",
                                            "BM_LayOutParagraph/4", BenchSupport::Time::Cpu),
                             BenchSupport::Goal::AtMost, 0.25);
    return 0;
}
