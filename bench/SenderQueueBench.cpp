// A client session's outgoing queue filled to a depth of 10, 100 and 1000 messages and drained,
// beside a plain std::deque of the same shared messages doing the same pushes and pops. The mix
// is about 60 % tile frames (half of them replacing a queued frame of the same tile) and 40 %
// text: cursor invalidations of four views (which replace each other per view), part changes
// and state changes (which replace nothing).
// The summary gives the queue / deque time ratio at each depth and the cost of one message at
// depth 1000 over its cost at depth 10, beside the goal (the same cost at any depth).

#include "bench/BenchSupport.hpp"
#include "common/Message.hpp"
#include "common/TileDesc.hpp"
#include "wsd/SenderQueue.hpp"

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{

using MessagePtr = std::shared_ptr<Message>;

constexpr int TileTwips = 3840;
constexpr std::size_t PayloadBytes = 2048;

MessagePtr tileFrame(int column, int row, TileWireId wid)
{
    TileDesc desc(0, "0", 0, 256, 256, column * TileTwips, row * TileTwips, TileTwips, TileTwips, 1,
                  0, -1);
    desc.setWireId(wid);
    std::string frame = desc.serialize("tile:", "\n");
    frame.append(PayloadBytes, 'z');
    return std::make_shared<Message>(frame, Message::Dir::Out);
}

/// `depth` messages: tiles over depth / 3 places (so every place comes about twice), cursor
/// invalidations of four views, part and state changes.
std::vector<MessagePtr> mix(int depth)
{
    std::vector<MessagePtr> messages;
    const int places = std::max(1, depth * 6 / 10 / 2);
    int tiles = 0;
    for (int i = 0; i < depth; ++i)
    {
        if (i % 5 < 3)
        {
            const int place = tiles++ % places;
            messages.push_back(tileFrame(place % 16, place / 16, static_cast<TileWireId>(i + 1)));
        }
        else if (i % 10 == 3)
            messages.push_back(std::make_shared<Message>(
                "invalidateviewcursor: {\"viewId\":\"" + std::to_string(i % 4) +
                    "\",\"rectangle\":\"" + std::to_string(i) + ", 100, 10, 300\",\"part\":\"0\"}",
                Message::Dir::Out));
        else if (i % 20 == 4)
            messages.push_back(std::make_shared<Message>("setpart: part=" + std::to_string(i % 3),
                                                         Message::Dir::Out));
        else
            messages.push_back(std::make_shared<Message>("statechanged: .kemo:Bold=" +
                                                             std::string(i % 2 ? "true" : "false"),
                                                         Message::Dir::Out));
    }
    return messages;
}

void BM_SenderQueue(benchmark::State& state)
{
    const std::vector<MessagePtr> messages = mix(static_cast<int>(state.range(0)));
    SenderQueue<MessagePtr> queue;
    std::vector<TileWireId> dropped;
    for (auto _ : state)
    {
        for (const MessagePtr& message : messages)
            queue.enqueue(message, &dropped);
        MessagePtr item;
        while (queue.dequeue(item))
            benchmark::DoNotOptimize(item);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}

void BM_Deque(benchmark::State& state)
{
    const std::vector<MessagePtr> messages = mix(static_cast<int>(state.range(0)));
    std::deque<MessagePtr> queue;
    for (auto _ : state)
    {
        for (const MessagePtr& message : messages)
            queue.push_back(message);
        while (!queue.empty())
        {
            MessagePtr item = std::move(queue.front());
            queue.pop_front();
            benchmark::DoNotOptimize(item);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}

BENCHMARK(BM_SenderQueue)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Deque)->Arg(10)->Arg(100)->Arg(1000);

void printRatios(BenchSupport::RatioReporter& reporter)
{
    BenchSupport::printTitle("sender queue / deque, real time per fill and drain");
    for (const char* depth : {"10", "100", "1000"})
        reporter.printRatio(std::string("depth ") + depth, std::string("BM_SenderQueue/") + depth,
                            std::string("BM_Deque/") + depth, BenchSupport::Time::Real);

    BenchSupport::printTitle("cost of one message at depth 1000 / at depth 10 (goal: 1)");
    const double at10 = reporter.realNs("BM_SenderQueue/10") / 10;
    const double at1000 = reporter.realNs("BM_SenderQueue/1000") / 1000;
    if (at10 > 0)
        std::printf("%-28s %8.2f\n", "sender queue", at1000 / at10);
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
