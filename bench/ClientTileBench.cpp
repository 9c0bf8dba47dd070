// One "tilecombine" of 4x4 tiles answered from the tile cache, end to end: the page's request
// goes through the server's client connection into a real ClientSession on the real broker poll,
// the broker answers from its cache, and the reply is read whole from the page's socket. The
// tiles are asked for once first, so that the kit has rendered them and the cache holds them;
// each timed round then asks as a fresh view does (oldwid=0) and acknowledges what came. Beside
// it, the raw emulated-socket round trip of as many bytes, and the ratio of the two.

#include "bench/BenchSupport.hpp"
#include "bench/RawPingPong.hpp"
#include "common/Log.hpp"

#include "test/TempFolder.hpp"
#include "test/wsd/WsdTestTools.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <stdlib.h>

namespace
{

constexpr int Across = 4;
constexpr int Down = 4;
constexpr int TileCount = Across * Down;

/// Reads until the block's tiles came; their bytes, 0 when the stream ended first. `wids`
/// gets the acknowledgement's list.
std::size_t readBlock(wsdtest::ClientConnection& tab, std::string& wids)
{
    std::size_t bytes = 0;
    wids.clear();
    for (int tiles = 0; tiles < TileCount;)
    {
        const std::optional<std::string> packet = tab.readPacket();
        if (!packet)
            return 0;
        if (!packet->starts_with("tile:"))
            continue;
        ++tiles;
        bytes += packet->size();
        const std::size_t at = packet->find(" wid=");
        if (at != std::string::npos)
        {
            wids += wids.empty() ? "" : ",";
            wids += packet->substr(at + 5, packet->find_first_of(" \n", at + 5) - at - 5);
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    Log::setLevel("error");
    const std::string dir = testsupport::makeTempFolder("clienttilebench");
    const std::string path = dir + "/bench.odt";
    std::ofstream(path) << "Hello\n";
    const std::string url = "file://" + path;

    wsdtest::ServerRunner runner;
    if (const std::optional<std::string> error = runner.start())
    {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }

    int status = 0;
    {
        wsdtest::ClientConnection tab;
        tab.handshake(url, 1);
        const std::string request =
            BenchSupport::tileBlockRequest(Across, Down, 0, /*oldWids=*/true);
        std::string wids;
        std::size_t replyBytes = 0;
        if (tab.waitForMessage("status:"))
        {
            tab.clearReceived();
            tab.send(request);
            replyBytes = readBlock(tab, wids);
            tab.send("tileprocessed wids=" + wids);
        }
        if (replyBytes == 0)
        {
            std::fprintf(stderr, "The document's tiles did not come\n");
            status = 1;
        }
        else
        {
            benchmark::RegisterBenchmark("BM_ClientTileCombine/4x4",
                                         [&](benchmark::State& state)
                                         {
                                             std::string acknowledged;
                                             for (auto _ : state)
                                             {
                                                 tab.send(request);
                                                 if (readBlock(tab, acknowledged) == 0)
                                                 {
                                                     state.SkipWithError("the tiles did not come");
                                                     break;
                                                 }
                                                 tab.send("tileprocessed wids=" + acknowledged);
                                             }
                                             state.SetBytesProcessed(static_cast<std::int64_t>(
                                                 state.iterations() * replyBytes));
                                         })
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_RawPingPong", BenchSupport::BM_RawPingPong)
                ->Arg(static_cast<std::int64_t>(replyBytes))
                ->UseRealTime();

            BenchSupport::RatioReporter reporter;
            if (!BenchSupport::runBenchmarks(argc, argv, reporter))
                status = 1;
            else
            {
                const std::string raw =
                    "BM_RawPingPong/" + std::to_string(replyBytes) + "/real_time";
                const std::string ours = "BM_ClientTileCombine/4x4/real_time";
                BenchSupport::printTitle("tilecombine 4x4 from the tile cache through a session "
                                         "and the broker poll / raw emulated round trip of as "
                                         "many bytes, real time");
                reporter.printRatio(std::to_string(replyBytes) + " B", ours, raw,
                                    BenchSupport::Time::Real);
                BenchSupport::printTitle("goal");
                BenchSupport::reportGoal("session and broker / raw emulated round trip",
                                         reporter.ratio(ours, raw, BenchSupport::Time::Real),
                                         BenchSupport::Goal::AtMost, 5.0);
            }
        }
    }

    if (!runner.stop())
        status = 1;
    std::filesystem::remove_all(dir);
    return status;
}
