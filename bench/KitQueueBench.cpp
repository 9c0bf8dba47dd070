// The kit queue's intake at a steady depth of 10, 100, 1000 and 10,000 queued items, beside a
// plain std::deque doing the same pushes and pops:
//  - Messages: each round puts one text input (with a fresh input id, so that no queued message
//    merges with it) and pops the oldest message;
//  - Invalidations: each round puts a burst of 16 invalidation callbacks of separate areas
//    (none merges) and takes 16 out;
//  - Tiles: 1000 queued tiles of 4 views (sessions) drained with popTileQueue into combined
//    requests, beside draining the same tiles from a deque into as many requests of the same
//    tiles.
// The summary gives kit queue / deque time ratios, then each merging kind's cost of a put at
// depth 1000 and 10,000 over its cost at depth 10, beside the goal (the same cost at any depth).

#include "bench/BenchSupport.hpp"
#include "kit/KitQueue.hpp"
#include "test/kit/FakePrioritizer.hpp"

#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

namespace
{

constexpr int Burst = 16;
constexpr int Views = 4;
constexpr int TilesPerView = 250; // 1000 tiles in all
constexpr int TileSize = 3840;

/// A visible area around rows 2..4, the rest elsewhere in the part; four views by activity.
struct BenchPrioritizer : kittest::FakePrioritizer
{
    BenchPrioritizer()
    {
        priorityOf = [](const TileDesc& tile)
        {
            const int row = tile.getTilePosY() / tile.getTileHeight();
            return Priority(row >= 2 && row <= 4 ? 4 : 2);
        };
        views = {{1001, 3.0f}, {1003, 20.0f}, {1000, 150.0f}, {1002, 900.0f}};
    }
};

std::string textInput(std::int64_t id)
{
    return "child-1 textinput id=" + std::to_string(id) + " text=a";
}

/// Queued messages of other sessions, which the merge scan passes over.
std::string filler(std::int64_t i)
{
    return "child-" + std::to_string(2 + i % 3) + " mouse type=move x=" + std::to_string(i) +
           " y=100 count=1 buttons=0 modifier=0";
}

/// An invalidation of its own 200 x 200 area, far from every other one.
std::string invalidation(std::int64_t i)
{
    return std::to_string((i % 500) * 1000) + ", " + std::to_string((i / 500 % 1000) * 1000) +
           ", 200, 200, 0, 0";
}

/// Steady-depth rounds of one message in, one out, through `put` and `take`: the queue is
/// filled to the depth with text inputs of older ids and other sessions' mouse moves, then
/// each round puts a text input of a fresh id and takes the oldest message.
template <typename Put, typename Take>
void messageRounds(benchmark::State& state, Put put, Take take)
{
    const int depth = static_cast<int>(state.range(0));
    for (int i = 0; i < depth; ++i)
        put(i % 2 ? filler(i) : textInput(-i - 1));

    std::vector<std::string> inputs;
    for (int i = 0; i < 1024; ++i)
        inputs.push_back(textInput(i));
    std::size_t n = 0;
    for (auto _ : state)
    {
        put(inputs[n++ % inputs.size()]);
        take();
    }
    state.SetItemsProcessed(state.iterations());
}

void KitQueueMessages(benchmark::State& state)
{
    BenchPrioritizer prio;
    KitQueue queue(prio);
    messageRounds(
        state, [&](const std::string& message) { queue.put(message); },
        [&] { benchmark::DoNotOptimize(queue.pop()); });
}

void DequeMessages(benchmark::State& state)
{
    std::deque<KitQueue::Payload> queue;
    messageRounds(
        state,
        [&](const std::string& message)
        { queue.push_back(KitQueue::Payload(message.begin(), message.end())); },
        [&]
        {
            KitQueue::Payload front = std::move(queue.front());
            queue.pop_front();
            benchmark::DoNotOptimize(front);
        });
}

/// Steady-depth rounds of a burst of invalidations in, as many out, through `put` and `take`:
/// the queue is filled to the depth with invalidations of areas apart from each other, then
/// each round puts Burst more of fresh areas and takes Burst.
template <typename Put, typename Take>
void invalidationRounds(benchmark::State& state, Put put, Take take)
{
    const int depth = static_cast<int>(state.range(0));
    std::int64_t next = 0;
    for (int i = 0; i < depth; ++i)
        put(invalidation(next++));

    std::vector<std::string> payloads;
    for (int i = 0; i < 4096; ++i)
        payloads.push_back(invalidation(next++));
    std::size_t n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < Burst; ++i)
            put(payloads[n++ % payloads.size()]);
        for (int i = 0; i < Burst; ++i)
            take();
    }
    state.SetItemsProcessed(state.iterations() * Burst);
}

void KitQueueInvalidations(benchmark::State& state)
{
    BenchPrioritizer prio;
    KitQueue queue(prio);
    KitQueue::Callback callback;
    invalidationRounds(
        state,
        [&](const std::string& payload)
        { queue.putCallback(-1, KIT_CALLBACK_INVALIDATE_TILES, payload); },
        [&] { benchmark::DoNotOptimize(queue.getCallback(callback)); });
}

void DequeInvalidations(benchmark::State& state)
{
    std::deque<KitQueue::Callback> queue;
    KitQueue::Callback callback;
    invalidationRounds(
        state,
        [&](const std::string& payload)
        { queue.emplace_back(-1, KIT_CALLBACK_INVALIDATE_TILES, payload); },
        [&]
        {
            callback = std::move(queue.front());
            queue.pop_front();
            benchmark::DoNotOptimize(callback);
        });
}

/// 250 tiles for each of 4 views: 25 columns by 10 rows.
std::vector<std::string> tileRequests()
{
    std::vector<std::string> requests;
    for (int view = 0; view < Views; ++view)
        for (int i = 0; i < TilesPerView; ++i)
            requests.push_back(
                "tile nviewid=" + std::to_string(1000 + view) +
                " part=0 width=256 height=256 tileposx=" + std::to_string(i % 25 * TileSize) +
                " tileposy=" + std::to_string(i / 25 * TileSize) +
                " tilewidth=3840 tileheight=3840 ver=" + std::to_string(i));
    return requests;
}

/// The kit queue's drain of the requests: the tiles of each combined request, in order.
std::vector<std::vector<TileDesc>> drainedRequests(const std::vector<std::string>& requests)
{
    BenchPrioritizer prio;
    KitQueue queue(prio);
    for (const std::string& request : requests)
        queue.put(request);
    std::vector<std::vector<TileDesc>> drained;
    TilePrioritizer::Priority priority = 0;
    while (!queue.isTileQueueEmpty())
        drained.push_back(queue.popTileQueue(priority).getTiles());
    return drained;
}

void KitQueuePopTiles(benchmark::State& state)
{
    const std::vector<std::string> requests = tileRequests();
    BenchPrioritizer prio;
    std::int64_t requestsRendered = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        KitQueue queue(prio);
        for (const std::string& request : requests)
            queue.put(request);
        state.ResumeTiming();

        TilePrioritizer::Priority priority = 0;
        while (!queue.isTileQueueEmpty())
        {
            benchmark::DoNotOptimize(queue.popTileQueue(priority));
            ++requestsRendered;
        }
    }
    state.SetItemsProcessed(state.iterations() * Views * TilesPerView);
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(requestsRendered) / state.iterations());
}

/// The same tiles taken from a deque in the kit queue's order, into requests of the same tiles:
/// the cost of the requests themselves, without choosing and combining.
void DequePopTiles(benchmark::State& state)
{
    const std::vector<std::vector<TileDesc>> drained = drainedRequests(tileRequests());
    std::vector<TileDesc> tiles;
    for (const std::vector<TileDesc>& request : drained)
        tiles.insert(tiles.end(), request.begin(), request.end());
    for (auto _ : state)
    {
        state.PauseTiming();
        std::deque<TileDesc> queue(tiles.begin(), tiles.end());
        state.ResumeTiming();

        for (const std::vector<TileDesc>& request : drained)
        {
            std::vector<TileDesc> taken(queue.begin(), queue.begin() + request.size());
            queue.erase(queue.begin(), queue.begin() + request.size());
            benchmark::DoNotOptimize(taken.size() == 1 ? TileCombined(taken.front())
                                                       : TileCombined::fromTiles(taken));
        }
    }
    state.SetItemsProcessed(state.iterations() * Views * TilesPerView);
    state.counters["requests"] = benchmark::Counter(static_cast<double>(drained.size()));
}

BENCHMARK(KitQueueMessages)->ArgName("depth")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(DequeMessages)->ArgName("depth")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(KitQueueInvalidations)->ArgName("depth")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(DequeInvalidations)->ArgName("depth")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(KitQueuePopTiles);
BENCHMARK(DequePopTiles);

/// Each kit queue run's CPU time over the deque run of the same name after the prefix.
void printRatios(const BenchSupport::RatioReporter& reporter)
{
    BenchSupport::printTitle("kit queue / std::deque CPU time");
    for (const std::string& name : reporter.names())
        if (name.starts_with("KitQueue"))
            reporter.printRatio(name.substr(8), name, "Deque" + name.substr(8),
                                BenchSupport::Time::Cpu);

    BenchSupport::printTitle("goals: a put at depth 1000 and 10,000 / at depth 10, CPU time");
    for (const auto& [kind, name] : {std::pair{"text input", "KitQueueMessages"},
                                     std::pair{"invalidation", "KitQueueInvalidations"}})
        for (const char* depth : {"1000", "10000"})
            BenchSupport::reportGoal(
                std::string("kit queue ") + kind + " put, depth " + depth + " / depth 10",
                reporter.ratio(std::string(name) + "/depth:" + depth,
                               std::string(name) + "/depth:10", BenchSupport::Time::Cpu),
                BenchSupport::Goal::AtMost, 2.0);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    printRatios(reporter);
    return 0;
}
