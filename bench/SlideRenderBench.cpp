// One slide of a presentation rendered for the slide show at 1920 × 1080: the engine paints its
// layers one after the other, then each bitmap layer is checked, made straight RGBA and
// zstd-compressed through SlideCompressor. On all cores (the pool, the caller included) beside
// the same jobs run serially on the calling thread (a pool without workers), in the same run.
// The rendering itself is serial in both; the speed-up is that of the whole request.
//
// The stand-in engine is loaded from the installation folder by path (the build's "bin" beside
// this program's folder): build the `mergedov` target too.

#include "bench/BenchSupport.hpp"
#include "common/ThreadPool.hpp"
#include "common/Uri.hpp"
#include "kit/SlideCompressor.hpp"
#include "test/kit/KitTestTools.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

namespace
{

/// A title and a dozen lines of text.
std::string deck()
{
    std::string text = "@slide Quarterly figures\n";
    for (int i = 0; i < 12; ++i)
        text += "Point " + std::to_string(i) + ": the figures rose again this quarter\n";
    return text;
}

void renderSlide(benchmark::State& state, ThreadPool& pool)
{
    const kittest::TempDocument file("deck.tvp", deck());
    const std::shared_ptr<TVKit> kit = kittest::engine().makeKit();
    kittest::KitConnection connection(kit);
    connection.loadSession("1", Uri::encode(file.url()));
    const std::shared_ptr<ChildSession> session = connection.document()->findSession("1");
    TVKitDocument* doc = connection.document()->getOVKitDocument().get();

    std::size_t bytes = 0;
    for (auto _ : state)
    {
        const ovkit::SlideRendering rendering =
            ovkit::beginSlideRendering(doc, "bench", 0, 1920, 1080, true, true);
        if (!rendering.ok)
        {
            state.SkipWithError("the slide was not rendered");
            break;
        }
        SlideCompressor compressor(pool);
        for (bool done = false; !done;)
            session->slideRenderer().renderNextSlideLayer(
                compressor, rendering.width, rendering.height, 1.0, done,
                "hash=bench part=0 width=1920 height=1080", true);
        bytes = 0;
        compressor.compress([&](std::vector<char>& layer) { bytes += layer.size(); });
        ovkit::endSlideRendering(doc);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["poolSize"] = pool.getWorkerCount() + 1.0;
}

void BM_SlideSerial(benchmark::State& state)
{
    static ThreadPool pool;
    pool.stop();
    renderSlide(state, pool);
}

void BM_SlidePool(benchmark::State& state)
{
    static ThreadPool pool;
    renderSlide(state, pool);
}

} // namespace

BENCHMARK(BM_SlideSerial)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlidePool)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("slide layers speed-up: serial / pool, real time (" +
                             std::to_string(ThreadPool::cpusAllowed()) + " processors allowed)");
    reporter.printRatio("one slide, 1920 x 1080", "BM_SlideSerial/real_time",
                        "BM_SlidePool/real_time", BenchSupport::Time::Real);
    return 0;
}
