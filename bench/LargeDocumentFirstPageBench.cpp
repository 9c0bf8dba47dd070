// How long a user waits for the first page of a long document, beside a short one: a tab played
// by the benchmark opens a text document of 1,000 lines, then one of 100,000 lines, through the
// server's client connection, its broker and a real kit on the stand-in engine, and times from
// the load to the last tile of the first screen. The two kinds are interleaved, each open a new
// document (so a new broker and kit), and the medians are set side by side: the first page of
// a long document should take no longer than a short one's.

#include "bench/BenchSupport.hpp"
#include "common/Log.hpp"

#include "test/TempFolder.hpp"
#include "test/wsd/WsdTestTools.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/// The first screen the page asks for: 3 × 2 tiles of 256 pixels.
constexpr int ScreenColumns = 3;
constexpr int ScreenRows = 2;

/// Writes a text document of `lines` lines of ordinary prose; its path.
std::string writeDocument(const std::string& dir, const std::string& name, int lines)
{
    const std::string path = dir + '/' + name + ".odt";
    std::ofstream out(path);
    for (int i = 0; i < lines; ++i)
        out << "Line " << i << " of a long document, with enough words to fill most of a line.\n";
    return path;
}

/// When the document's status came and when the first screen's last tile did, in ms from the
/// load.
struct FirstPage
{
    double loadedMs = 0;
    double paintedMs = 0;
};

/// Opens `path` in a new tab and times from the load to its status and to the first screen's
/// last tile; nothing when the document did not load or its tiles did not come.
std::optional<FirstPage> firstPage(const std::string& path, unsigned appDocId)
{
    wsdtest::ClientConnection page;
    if (!page.connected())
        return std::nullopt;
    const Clock::time_point start = Clock::now();
    page.handshake("file://" + path, appDocId);
    if (!page.waitForMessage("status:", std::chrono::seconds(120)))
        return std::nullopt;
    const double loadedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    page.send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
              "tiletwipheight=3840");
    page.send("clientvisiblearea x=0 y=0 width=11520 height=7680");
    page.send(BenchSupport::tileBlockRequest(ScreenColumns, ScreenRows));
    int tiles = 0;
    while (tiles < ScreenColumns * ScreenRows)
    {
        const std::optional<std::string> packet = page.readPacket();
        if (!packet)
            return std::nullopt;
        if (packet->starts_with("tile:") || packet->starts_with("delta:"))
            ++tiles;
    }
    const double paintedMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    page.close();
    return FirstPage{loadedMs, paintedMs};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    Log::setLevel("error");
    int rounds = 9;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).starts_with("--rounds="))
            rounds = std::max(1, std::stoi(std::string(argv[i]).substr(9)));

    const std::string dir = testsupport::makeTempFolder("largedocumentbench");
    wsdtest::ServerRunner runner;
    if (const std::optional<std::string> error = runner.start())
    {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }

    int status = 0;
    // Per length: the times to the status and to the painted first screen.
    std::vector<double> shortLoaded;
    std::vector<double> shortPainted;
    std::vector<double> longLoaded;
    std::vector<double> longPainted;
    unsigned appDocId = 1;
    // One open of each first, not counted: the kit's first load pays for loading the engine.
    for (int round = -1; round < rounds && status == 0; ++round)
    {
        for (const int lines : {1000, 100000})
        {
            const std::string path = writeDocument(dir, "doc" + std::to_string(appDocId), lines);
            const std::optional<FirstPage> times = firstPage(path, appDocId++);
            if (!times)
            {
                std::fprintf(stderr, "The first page of %d lines did not come\n", lines);
                status = 1;
                break;
            }
            if (round < 0)
                continue;
            (lines == 1000 ? shortLoaded : longLoaded).push_back(times->loadedMs);
            (lines == 1000 ? shortPainted : longPainted).push_back(times->paintedMs);
        }
    }

    if (status == 0)
    {
        // The status comes once the engine has loaded the document and laid it out for its
        // size; the rest is the first screen's tiles.
        BenchSupport::printTitle("from the load, median of " + std::to_string(rounds));
        std::printf("  %-16s %12s %14s\n", "", "to status", "to first page");
        std::printf("  %-16s %9.2f ms %11.2f ms\n", "1,000 lines", median(shortLoaded),
                    median(shortPainted));
        std::printf("  %-16s %9.2f ms %11.2f ms\n", "100,000 lines", median(longLoaded),
                    median(longPainted));
        BenchSupport::reportGoal("first page, 100,000 lines / 1,000 lines",
                                 median(longPainted) / median(shortPainted),
                                 BenchSupport::Goal::AtMost, 1.0);
    }

    if (!runner.stop())
        status = 1;
    std::filesystem::remove_all(dir);
    return status;
}
