// A key press until the tile it changed is painted, end to end in the desktop program: the
// shell runs on the GTK display with its real server, kit and stand-in engine, and its editor
// page in a WebKitGTK view. Each round presses a key of the display in the page's window and
// times it until the page has drawn the first tile the key changed (the page acknowledges a
// tile once it is drawn). The road: GTK and the browser engine, the page's key messages through
// the shell's bridge into the server, the kit's invalidation back into the page as a delivery
// script, the page's tile request, the kit's PNG delivered and decoded, drawn on the canvas.
//
// Beside it, the same road in the server alone: a tab's emulated connection on the same server
// (the page being this thread) sends the same key messages, reads the invalidation, asks for
// the same tiles as the page does and times until the first has come. (The server is the
// shell's own: one process holds one server, so a second one could not run beside the shell.)
// The goal is the page's road at most twice the server's.
//
// Without a display it cannot run: scripts/bench starts it under xvfb-run.

#include "bench/BenchSupport.hpp"
#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "platform/ui/GtkPlatform.hpp"
#include "platform/ui/GtkPlatform.hpp"
#include "test/TempFolder.hpp"
#include "test/wsd/WsdTestTools.hpp"
#include "windows/vado/drive/ShellDriver.hpp"

#include <benchmark/benchmark.h>
#include <gdk/gdk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int TileTwips = 3840;

/// The value of `name=` in the first line of `message`, empty when it has none.
std::string tokenOf(const std::string& message, const std::string& name)
{
    const std::string line = message.substr(0, message.find('\n'));
    const std::size_t at = line.find(' ' + name + '=');
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

int numberOf(const std::string& message, const std::string& name)
{
    const std::string text = tokenOf(message, name);
    return text.empty() ? 0 : std::stoi(text);
}

/// The server's half: one tab on the server, speaking as the editor page speaks.
class ServerTab
{
public:
    /// Loads `url` and takes its first tile; false when the document did not come.
    bool open(const std::string& url)
    {
        _tab.handshake(url, 4242);
        const std::optional<std::string> status = _tab.waitForMessage("status:");
        if (!status)
            return false;
        const std::size_t width = status->find("\"width\"");
        if (width != std::string::npos)
            _widthTwips = std::stoi(status->substr(status->find(':', width) + 1));
        _tab.clearReceived();
        _tab.send("clientvisiblearea x=0 y=0 width=11520 height=7680");
        return requestTiles(0, 0, 1, 1) && firstTile() && rest();
    }

    /// One key until the first tile it changed came; the time it took, none on failure. The
    /// other tiles it changed are read afterwards, untimed.
    std::optional<Clock::duration> keyToFirstTile()
    {
        const Clock::time_point start = Clock::now();
        if (!_tab.send("key type=input char=97 key=0") || !_tab.send("key type=up char=97 key=0"))
            return std::nullopt;
        for (;;)
        {
            const std::optional<std::string> packet = _tab.readPacket();
            if (!packet)
                return std::nullopt;
            if (!packet->starts_with("invalidatetiles:"))
                continue;
            if (!requestInvalidated(*packet))
                return std::nullopt;
            if (_wanted.empty())
                continue;
            break;
        }
        if (!firstTile())
            return std::nullopt;
        const Clock::duration took = Clock::now() - start;
        if (!rest())
            return std::nullopt;
        return took;
    }

private:
    /// Asks, as the page does, for every tile of the document's width the invalidation meets.
    bool requestInvalidated(const std::string& invalidation)
    {
        if (invalidation.find("EMPTY") != std::string::npos)
            return requestTiles(0, 0, _widthTwips, TileTwips);
        return requestTiles(numberOf(invalidation, "x"), numberOf(invalidation, "y"),
                            numberOf(invalidation, "width"), numberOf(invalidation, "height"));
    }

    bool requestTiles(int x, int y, int width, int height)
    {
        const int right = std::min(x + width, _widthTwips);
        for (int ty = y / TileTwips * TileTwips; ty < y + height && ty < 7680; ty += TileTwips)
            for (int tx = x / TileTwips * TileTwips; tx < right; tx += TileTwips)
            {
                const int id = _nextId++;
                _wanted.insert(id);
                if (!_tab.send("tile nviewid=0 part=0 width=256 height=256 tileposx=" +
                               std::to_string(tx) + " tileposy=" + std::to_string(ty) +
                               " tilewidth=3840 tileheight=3840 id=" + std::to_string(id)))
                    return false;
            }
        return true;
    }

    /// Reads until one of the tiles asked for came (a PNG), acknowledging it.
    bool firstTile()
    {
        for (;;)
        {
            const std::optional<std::string> packet = _tab.readPacket();
            if (!packet)
                return false;
            if (!packet->starts_with("tile:"))
                continue;
            const std::string id = tokenOf(*packet, "id");
            if (id.empty() || _wanted.erase(std::stoi(id)) == 0)
                continue;
            const std::size_t header = packet->find('\n');
            if (header == std::string::npos || header + 1 >= packet->size() ||
                static_cast<unsigned char>((*packet)[header + 1]) != 0x89)
                return false;
            _tab.send("tileprocessed wids=" + tokenOf(*packet, "wid"));
            return true;
        }
    }

    bool rest()
    {
        while (!_wanted.empty())
            if (!firstTile())
                return false;
        return true;
    }

    wsdtest::ClientConnection _tab;
    int _widthTwips = 3 * TileTwips;
    int _nextId = 1;
    std::set<int> _wanted;
};

/// Counts the page's tile acknowledgements as they reach the shell.
class Acknowledgements
{
public:
    void heard()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_count;
        }
        _changed.notify_all();
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }

    bool waitBeyond(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _count > count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _count = 0;
};

int runAll(ShellDriver& driver, const std::string& pageFile, const std::string& serverFile,
           int argc, char** argv)
{
    const std::optional<ShellDriver::Page> page =
        driver.waitForDocumentPage("file://" + pageFile, 60s);
    if (!page || !driver.waitUntil(*page,
                                   "window.ziraPage && ziraPage.loaded && ziraPage.painted > 0 && "
                                   "ziraPage.pendingTiles() === 0",
                                   60s))
    {
        std::fprintf(stderr, "The document's page was not shown\n");
        return 1;
    }
    auto acknowledgements = std::make_shared<Acknowledgements>();
    driver.onUi(
        [&]
        {
            driver.platform().webView()->onWebMessageReceived(
                page->view,
                [acknowledgements](const ui::WebMessage& message)
                {
                    if (message.text && message.text->starts_with(u"MSG tileprocessed "))
                        acknowledgements->heard();
                });
        });

    ServerTab server;
    if (!server.open("file://" + serverFile))
    {
        std::fprintf(stderr, "The server's document was not shown\n");
        return 1;
    }

    benchmark::RegisterBenchmark(
        "BM_PageKeyToTile",
        [&](benchmark::State& state)
        {
            for (auto _ : state)
            {
                if (!driver.waitUntil(*page, "ziraPage.pendingTiles() === 0", 30s))
                {
                    state.SkipWithError("the page stayed busy");
                    break;
                }
                const int before = acknowledgements->count();
                const Clock::time_point start = Clock::now();
                if (!driver.pressKey(*page, GDK_KEY_a) ||
                    !acknowledgements->waitBeyond(before, 30s))
                {
                    state.SkipWithError("the tile was not painted");
                    break;
                }
                state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            }
        })
        ->UseManualTime();
    benchmark::RegisterBenchmark(
        "BM_ServerKeyToTile",
        [&](benchmark::State& state)
        {
            for (auto _ : state)
            {
                const std::optional<Clock::duration> took = server.keyToFirstTile();
                if (!took)
                {
                    state.SkipWithError("the tile did not come");
                    break;
                }
                state.SetIterationTime(std::chrono::duration<double>(*took).count());
            }
        })
        ->UseManualTime();

    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    const std::string ours = "BM_PageKeyToTile/manual_time";
    const std::string alone = "BM_ServerKeyToTile/manual_time";
    BenchSupport::printTitle("a key press until its first changed tile is painted in the page / "
                             "the same road in the server alone, real time");
    reporter.printRatio("key to tile", ours, alone, BenchSupport::Time::Real);
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal("key to painted tile in the page / in the server alone",
                             reporter.ratio(ours, alone, BenchSupport::Time::Real),
                             BenchSupport::Goal::AtMost, 2.0);
    std::fflush(stdout);
    driver.closeWindow(*page);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Log::setLevel("error");
    const testsupport::TempFolder folder("shellkeytotilebench");
    const std::string pageFile = folder.path("page.txt");
    const std::string serverFile = folder.path("server.txt");
    std::ofstream(pageFile) << "Hello\n";
    std::ofstream(serverFile) << "Hello\n";
    // The shell's pages and the engine as the tests find them: in the tree's installation folder.
    DesktopPaths::setInstallationFolderForTest(TV_INSTALL_DIR);
    ::setenv("VADO_TEST_DATA_DIR", folder.path("data").c_str(), 1);
    ::setenv("VADO_LOGLEVEL", "error", 1);

    int status = 0;
    std::string error;
    const int code = ShellDriver::runDriven(
        {pageFile},
        [&](ShellDriver& driver)
        {
            status = runAll(driver, pageFile, serverFile, argc, argv);
            return status == 0;
        },
        error);
    if (code == -1)
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (status == 0 && code != 0)
        status = code;
    return status;
}
