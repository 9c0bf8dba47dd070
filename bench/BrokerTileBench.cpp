// A 3 × 2 "tilecombine" of the page answered wholly from a warm tile cache: the document broker
// looks each tile up and hands it to the view's session (`ClientSession::sendTileNow`), whose
// queue is then written through its WebSocket handler into an emulated socket pair, the page's
// end drained in every iteration. Beside it, in the same run:
//  - the same frames' bytes copied with one memcpy;
//  - the same frames written raw to an emulated socket pair and drained.
// The tiles are the kit's keyframes of a 256 × 256 page of text, stored by the broker from the
// kit's "tilecombine:" response. The page asks afresh (no old wire id), so every tile leaves as
// a keyframe. The summary gives the ratios, then the goal: serving from the cache costs at most
// a few times the raw socket write.
//
// Apart, the session's record of the wire id sent per tile (`ClientWireIds`) filled with the
// tiles of a long document, 10,000 positions of one part and zoom, beside a hash map keyed by
// the whole tile descriptor (the tile cache's key) as its baseline: heap bytes per 10,000
// records (mallinfo2, counter "heap") and the time to record them all.

#include "bench/BenchSupport.hpp"
#include "bench/TileSamples.hpp"
#include "common/Message.hpp"
#include "common/TileDesc.hpp"
#include "net/FakeSocket.h"
#include "net/Socket.hpp"
#include "net/WebSocketHandler.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/ClientWireIds.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/RequestDetails.hpp"
#include "wsd/TileCache.hpp"

#include "test/wsd/TileCombineSupport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Poco/URI.h>

namespace
{

const std::string DocumentUri = "file:///tmp/broker-tile-bench.odt";
constexpr int Columns = 3;
constexpr int Rows = 2;

/// Reads `count` packets from `fd` into `buffer`; their total size, or -1 when one is missing.
ssize_t drain(int fd, std::vector<char>& buffer, std::size_t count)
{
    ssize_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const ssize_t n = fakeSocketRead(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return -1;
        total += n;
    }
    return total;
}

/// A broker that is made but not started (everything runs on the benchmark's thread) with a
/// warm cache, and one view whose socket is one end of an emulated pair; the page holds the
/// other end.
class Served
{
public:
    Served()
        : _broker(std::make_shared<DocumentBroker>(
              DocumentBroker::ChildType::Interactive, DocumentUri, Poco::URI(DocumentUri),
              RequestDetails::getDocKey(RequestDetails::sanitizeURI(DocumentUri)), "", 1))
    {
        _broker->setTileCacheForTest(std::make_unique<TileCache>(
            DocumentUri, std::chrono::system_clock::time_point(), false));

        int fds[2];
        if (fakeSocketPipe2(fds) != 0)
            return;
        _page = fds[1];
        _handler = std::make_shared<WebSocketHandler>(false, false);
        _socket = StreamSocket::createStreamSocket(std::string(), fds[0], Socket::Type::Unix, false,
                                                   StreamSocket::HostType::LocalHost, _handler);
        _session = std::make_shared<ClientSession>(_handler, "1", _broker, _broker->getPublicUri(),
                                                   false, RequestDetails(DocumentUri));
        _handler->setMessageHandler(_session);

        const TileDesc first(_session->getCanonicalViewId(), "0", 0, BenchSupport::TileSide,
                             BenchSupport::TileSide, 0, 0, BenchSupport::TileTwips,
                             BenchSupport::TileTwips, 0, 0, -1);
        const std::vector<TileDesc> tiles = wsdtest::tileBlock(first, Columns, Rows);
        const std::vector<char> keyframe = BenchSupport::keyframeOf(BenchSupport::textTile());
        const std::vector<std::vector<char>> blobs(tiles.size(), keyframe);
        _broker->handleInput(
            std::make_shared<Message>(wsdtest::combinedResponse(tiles, blobs), Message::Dir::In));
        _request = TileCombined::fromTiles(tiles);

        // One round, which also gives the frames the baselines move.
        serve();
        for (std::size_t i = 0; i < tiles.size(); ++i)
        {
            const ssize_t n = fakeSocketRead(_page, _buffer.data(), _buffer.size());
            if (n <= 0)
                break;
            _frames.emplace_back(_buffer.data(), static_cast<std::size_t>(n));
        }
    }

    ~Served()
    {
        if (_session)
            _session->dispose(); // breaks the session <-> handler cycle
        if (_page >= 0)
            fakeSocketClose(_page);
    }

    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    /// Every tile of the block reached the page as a keyframe, all from the cache.
    bool ready() const
    {
        if (_frames.size() != std::size_t(Columns) * Rows ||
            _broker->getTileCache()->getTileCount() != _frames.size())
            return false;
        for (const std::string& frame : _frames)
            if (frame.rfind("tile:", 0) != 0)
                return false;
        return true;
    }

    /// The page's request answered and written out: the frames wait at the page's end.
    void serve()
    {
        TileCombined request = *_request; // the broker stamps versions into it
        _broker->getTiles().handleTileCombinedRequest(request, true, _session);
        // The page acknowledges every tile before it asks again.
        _session->getTiles().getTilesOnFly().clear();
        _session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
    }

    int serverFd() const { return _socket ? _socket->getFD() : -1; }
    int pageFd() const { return _page; }
    const std::vector<std::string>& frames() const { return _frames; }
    std::size_t frameBytes() const
    {
        std::size_t total = 0;
        for (const std::string& frame : _frames)
            total += frame.size();
        return total;
    }
    std::vector<char>& buffer() { return _buffer; }

private:
    std::shared_ptr<DocumentBroker> _broker;
    std::shared_ptr<WebSocketHandler> _handler;
    std::shared_ptr<StreamSocket> _socket;
    std::shared_ptr<ClientSession> _session;
    int _page = -1;
    std::optional<TileCombined> _request;
    std::vector<std::string> _frames;
    std::vector<char> _buffer = std::vector<char>(std::size_t(1) << 20);
};

Served* served = nullptr;

void BM_ServeFromCache(benchmark::State& state)
{
    Served& s = *served;
    const std::size_t count = s.frames().size();
    for (auto _ : state)
    {
        s.serve();
        // Each block's headers carry a new version, so only the frames are counted.
        if (drain(s.pageFd(), s.buffer(), count) < 0)
        {
            state.SkipWithError("the page did not get the block");
            break;
        }
    }
    state.counters["bytes"] = double(s.frameBytes());
}

void BM_Memcpy(benchmark::State& state)
{
    std::string joined;
    for (const std::string& frame : served->frames())
        joined += frame;
    BenchSupport::memcpyBaseline(state, joined.data(), joined.size());
}

void BM_RawSocketWrite(benchmark::State& state)
{
    Served& s = *served;
    const std::vector<std::string>& frames = s.frames();
    for (auto _ : state)
    {
        for (const std::string& frame : frames)
            if (fakeSocketWrite(s.serverFd(), frame.data(), frame.size()) !=
                static_cast<ssize_t>(frame.size()))
            {
                state.SkipWithError("write failed");
                return;
            }
        if (drain(s.pageFd(), s.buffer(), frames.size()) != static_cast<ssize_t>(s.frameBytes()))
        {
            state.SkipWithError("the page did not get the block");
            break;
        }
    }
    state.counters["bytes"] = double(s.frameBytes());
}

/// The tiles of a document 4 tiles wide and `count` / 4 tall, each with its own wid.
std::vector<TileDesc> documentTiles(std::size_t count)
{
    constexpr int Twips = 3840;
    std::vector<TileDesc> tiles;
    tiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        TileDesc desc(0, "0", 0, 256, 256, int(i % 4) * Twips, int(i / 4) * Twips, Twips, Twips, 1,
                      0, -1);
        desc.setWireId(TileWireId(i + 1));
        tiles.push_back(desc);
    }
    return tiles;
}

/// Records the wids of `documentTiles` of the argument in a new `Record` per iteration; "heap"
/// is the heap that the filled record holds.
template <typename Record, typename Exchange>
void recordWireIds(benchmark::State& state, Exchange exchange)
{
    const std::vector<TileDesc> tiles = documentTiles(std::size_t(state.range(0)));
    double heap = 0;
    for (auto _ : state)
    {
        const std::size_t before = BenchSupport::heapInUse();
        {
            Record record;
            for (const TileDesc& desc : tiles)
                benchmark::DoNotOptimize(exchange(record, desc));
            heap = double(BenchSupport::heapInUse() - before);
        }
    }
    state.counters["heap"] = heap;
    state.counters["heap_per_entry"] = heap / double(tiles.size());
}

void BM_ClientWireIds(benchmark::State& state)
{
    recordWireIds<ClientWireIds>(state, [](ClientWireIds& record, const TileDesc& desc)
                                 { return record.exchange(desc); });
}

using TileDescWireIdMap =
    std::unordered_map<TileDesc, TileWireId, TileCache::KeyHash, TileCache::KeyEqual>;

void BM_TileDescWireIdMap(benchmark::State& state)
{
    recordWireIds<TileDescWireIdMap>(
        state,
        [](TileDescWireIdMap& record, const TileDesc& desc) -> TileWireId
        {
            const auto [it, inserted] = record.try_emplace(desc, desc.getWireId());
            return inserted ? 0 : std::exchange(it->second, desc.getWireId());
        });
}

BENCHMARK(BM_ServeFromCache)->UseRealTime();
BENCHMARK(BM_Memcpy)->UseRealTime();
BENCHMARK(BM_RawSocketWrite)->UseRealTime();
BENCHMARK(BM_ClientWireIds)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileDescWireIdMap)->Arg(10000)->Unit(benchmark::kMicrosecond);

void printRatios(const BenchSupport::RatioReporter& reporter)
{
    const std::string serve = "BM_ServeFromCache/real_time";
    const std::string copy = "BM_Memcpy/real_time";
    const std::string raw = "BM_RawSocketWrite/real_time";
    const BenchSupport::Time real = BenchSupport::Time::Real;

    BenchSupport::printTitle("3x2 tilecombine of " + std::to_string(served->frameBytes()) +
                             " bytes, real time per block");
    reporter.printRatio("served from the cache / memcpy", serve, copy, real);
    reporter.printRatio("served from the cache / raw socket write", serve, raw, real);
    reporter.printRatio("raw socket write / memcpy", raw, copy, real);

    const std::string wids = "BM_ClientWireIds/10000";
    const std::string map = "BM_TileDescWireIdMap/10000";
    BenchSupport::printTitle("wire ids sent per tile, 10,000 tiles of one part");
    reporter.printRatio("record / map by tile descriptor, time", wids, map, real);
    if (reporter.has(wids) && reporter.has(map))
        std::printf("  %-40s %9.2fx  (%.0f vs %.0f bytes)\n",
                    "record / map by tile descriptor, heap",
                    reporter.counter(wids, "heap") / reporter.counter(map, "heap"),
                    reporter.counter(wids, "heap"), reporter.counter(map, "heap"));

    BenchSupport::printTitle("goals, real time (serving from the cache costs at most a few times "
                             "the raw socket write)");
    BenchSupport::reportGoal("3x2 tilecombine from the cache / raw socket write",
                             reporter.ratio(serve, raw, real), BenchSupport::Goal::AtMost, 4.0);
}

} // namespace

int main(int argc, char** argv)
{
    auto setup = std::make_unique<Served>();
    if (!setup->ready())
    {
        std::fprintf(stderr, "BrokerTileBench: the warm cache did not answer the block\n");
        return 1;
    }
    served = setup.get();
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    printRatios(reporter);
    return 0;
}
