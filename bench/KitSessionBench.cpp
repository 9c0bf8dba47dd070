// One key typed into a text, from the kit's dispatcher until the "invalidatetiles:" frame that
// repaints the paragraph leaves the kit: the message is read by the kit poll, the session posts
// the key to the engine, the engine edits and calls back from its worker thread, the callback is
// handed to the kit thread, queued and turned into the frame. Beside it, a condition-variable
// hand-off between two threads, the least such a trip across threads costs. The same key again
// with 1000 tile requests queued: of a view no session renders (the queue's own cost), and of
// the typing view itself (a row of tiles is painted before the kit takes the engine's callback).
//
// The stand-in engine is loaded from the installation folder by path (the build's "bin" beside
// this program's folder): build the `mergedov` target too.

#include "bench/BenchSupport.hpp"
#include "common/Uri.hpp"
#include "test/kit/KitTestTools.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace
{

using Clock = std::chrono::steady_clock;

/// Sixty one-line paragraphs: two pages.
std::string letter()
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Line " + std::to_string(i) + " of the letter\n";
    return text;
}

/// Whose tiles wait in the queue while the key is typed.
enum class Queued
{
    Nothing,
    TilesOfNoSession,
    TilesOfTheView
};

void keyToInvalidation(benchmark::State& state, Queued queued)
{
    const kittest::TempDocument file("letter.tvt", letter());
    const std::shared_ptr<TVKit> kit = kittest::engine().makeKit();
    kittest::KitConnection connection(kit);
    connection.loadSession("1", Uri::encode(file.url()));
    const std::shared_ptr<Document> doc = connection.document();
    const CanonicalViewId viewId = doc->findSession("1")->getCanonicalViewId();
    const std::string tiles = BenchSupport::tileBlockRequest(
        25, 40, queued == Queued::TilesOfTheView ? viewId : viewId + 4242);

    // Typing and rubbing out again keeps the text, and so the work of each key, the same.
    const std::string keys[] = {"child-1 key type=input char=97 key=0",
                                "child-1 key type=input char=0 key=1283"};
    const auto isRepaint = [](const std::string& frame)
    { return frame.rfind("client-1 invalidatetiles:", 0) == 0; };
    std::size_t n = 0;
    for (auto _ : state)
    {
        if (queued != Queued::Nothing && doc->getQueue().getTileQueueSize() < 1000)
            doc->getQueue().put(tiles);
        connection.takeFrames();
        const auto sent = Clock::now();
        connection.send(keys[n++ % 2]);
        if (!connection.waitForFrame(isRepaint))
        {
            state.SkipWithError("no invalidatetiles: frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    }
    if (queued != Queued::Nothing)
        doc->getQueue().clearTileQueue();
    state.counters["queued_tiles"] = double(queued == Queued::Nothing ? 0 : 1000);
}

void BM_ConditionVariableHandOff(benchmark::State& state)
{
    BenchSupport::conditionVariableHandOvers(state);
}

void BM_KeyToInvalidation(benchmark::State& state)
{
    keyToInvalidation(state, Queued::Nothing);
}

void BM_KeyToInvalidationBesideOthersTiles(benchmark::State& state)
{
    keyToInvalidation(state, Queued::TilesOfNoSession);
}

void BM_KeyToInvalidationBehindItsTiles(benchmark::State& state)
{
    keyToInvalidation(state, Queued::TilesOfTheView);
}

} // namespace

BENCHMARK(BM_ConditionVariableHandOff)->UseManualTime();
BENCHMARK(BM_KeyToInvalidation)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyToInvalidationBesideOthersTiles)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyToInvalidationBehindItsTiles)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    const std::string handOff = "BM_ConditionVariableHandOff/manual_time";
    const std::string key = "BM_KeyToInvalidation/manual_time";
    BenchSupport::printTitle("a key to its invalidatetiles: frame, real time");
    reporter.printRatio("key / condition-variable hand-off", key, handOff,
                        BenchSupport::Time::Real);
    reporter.printRatio("beside 1000 tiles of no session / key",
                        "BM_KeyToInvalidationBesideOthersTiles/manual_time", key,
                        BenchSupport::Time::Real);
    reporter.printRatio("behind 1000 tiles of its view / key",
                        "BM_KeyToInvalidationBehindItsTiles/manual_time", key,
                        BenchSupport::Time::Real);
    return 0;
}
