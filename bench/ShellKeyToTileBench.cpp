// A key press until the tile it changed is painted, end to end in the desktop program: the
// shell runs on the GTK display with its real server, kit and stand-in engine, and its editor
// page in a WebKitGTK view. Each round presses a key of the display in the page's window and
// times it, on the UI thread, from when GTK hands the key to the window until the page's
// acknowledgement of the first tile the key changed reaches the shell (the page acknowledges a
// tile once it is drawn). The road: GTK and the browser engine, the page's key messages through
// the shell's bridge into the server, the kit's invalidation back into the page as a delivery
// script, the page's tile request, the kit's PNG delivered and decoded, drawn on the canvas.
// After the figures, where that time goes: each step's mean on the shell's clock, the page's
// own steps read from its marks (`ziraPage.marks`) and moved onto that clock by script round
// trips.
//
// Beside it, the same road in the server alone: a tab's emulated connection on the same server
// (the page being this thread) sends the same key messages, reads the invalidation, asks for
// the same tiles as the page does and times until the first has come. (The server is the
// shell's own: one process holds one server, so a second one could not run beside the shell.)
// The two roads take turns key by key (--keys=N each, 1000 by default), so that both meet the
// machine's same minutes. The goal is the page's road at most twice the server's, by their
// means. Its floor is printed beside it: the server alone and three message round trips into
// the page and back (BM_PageMessageRoundTrip), as many as the road makes.
//
// Without a display it cannot run: scripts/bench starts it under xvfb-run.

#include "bench/BenchSupport.hpp"
#include "bench/ServerAloneTab.hpp"
#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"
#include "platform/ui/WebView.hpp"
#include "test/TempFolder.hpp"
#include "test/wsd/WsdTestTools.hpp"
#include "tools/drive/ShellDriver.hpp"

#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using BenchSupport::ServerTab;

/// Where a round of the page's road is, on the shell's clock: stamped on the UI thread as the
/// key reaches the page's window and as the page's messages reach the shell (its first key
/// message, its first tile request, its first tile acknowledgement after the key).
class PageRoad
{
public:
    struct Round
    {
        Clock::time_point pressed;
        Clock::time_point keyHeard;
        Clock::time_point tileAsked;
        Clock::time_point acknowledged;
    };

    void pressed()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _round = Round{Clock::now(), {}, {}, {}};
    }

    void heard(const std::u16string& text)
    {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (text.starts_with(u"MSG tileprocessed "))
            {
                ++_acknowledgements;
                if (_round.acknowledged == Clock::time_point())
                    _round.acknowledged = now;
            }
            else if (text.starts_with(u"MSG key type=input ") &&
                     _round.keyHeard == Clock::time_point())
                _round.keyHeard = now;
            else if (text.starts_with(u"MSG tile ") && _round.tileAsked == Clock::time_point())
                _round.tileAsked = now;
            else if (text == u"DBG ping")
            {
                ++_pings;
                _pinged = now;
            }
            else
                return;
        }
        _changed.notify_all();
    }

    int acknowledgements()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _acknowledgements;
    }

    bool waitBeyond(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _acknowledgements > count; });
    }

    Round round()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _round;
    }

    /// Waits for the ping after the `count`th: when it was heard, none when it did not come.
    std::optional<Clock::time_point> waitForPing(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_changed.wait_for(lock, timeout, [&] { return _pings > count; }))
            return std::nullopt;
        return _pinged;
    }

    int pings()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pings;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _acknowledgements = 0;
    Round _round;
    int _pings = 0;
    Clock::time_point _pinged;
};

/// One script run in the page from the UI thread: when it was handed to the view and when its
/// answer came, on the shell's clock, with its JSON answer.
struct ScriptTrip
{
    Clock::time_point sent;
    Clock::time_point answered;
    std::string json;
};

std::optional<ScriptTrip> runTimed(ShellDriver& driver, const ShellDriver::Page& page,
                                   const std::u16string& script)
{
    auto trip = std::make_shared<ScriptTrip>();
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = done->get_future();
    if (!driver.onUi(
            [&]
            {
                trip->sent = Clock::now();
                if (!driver.platform().webView()->executeScript(
                        page.view, script,
                        [trip, done](int error, const std::u16string& json)
                        {
                            trip->answered = Clock::now();
                            trip->json = Util::utf16ToUtf8(json);
                            done->set_value(error == 0);
                        }))
                    done->set_value(false);
            }) ||
        answered.wait_for(5s) != std::future_status::ready || !answered.get())
        return std::nullopt;
    return *trip;
}

double msOf(Clock::time_point at)
{
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

/// The page's clock (`performance.now()`, ms) less the shell's steady clock (ms), from script
/// round trips: the page read its clock in the middle of each. The page's clock ticks in whole
/// milliseconds, so this is the mean over the quicker half of many trips; the page's marks are
/// cut to the same ticks, so the means of steps moved by it keep no bias. None when the page
/// does not answer.
std::optional<double> pageClockOffset(ShellDriver& driver, const ShellDriver::Page& page)
{
    std::vector<std::pair<double, double>> samples; // (trip, page less middle)
    for (int i = 0; i < 200; ++i)
    {
        const std::optional<ScriptTrip> trip = runTimed(driver, page, u"performance.now()");
        if (!trip)
            return std::nullopt;
        const double took = msOf(trip->answered) - msOf(trip->sent);
        samples.emplace_back(took, std::stod(trip->json) - (msOf(trip->sent) + took / 2));
    }
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (std::size_t i = 0; i < samples.size() / 2; ++i)
        sum += samples[i].second;
    return sum / static_cast<double>(samples.size() / 2);
}

/// The steps of the page's road, each as the time from the step before it, in ms; a round's
/// steps that did not all come are left out.
class Stages
{
public:
    static constexpr std::array<const char*, 8> Names = {
        "key to the page's keydown (GTK, the web process)",
        "keydown to the key message in the shell",
        "key message to the invalidation in the page",
        "invalidation to the tile request in the shell",
        "tile request to the tile in the page",
        "the tile decoded",
        "the tile drawn",
        "drawn to its acknowledgement in the shell",
    };

    /// One round: the shell's stamps, and the page's marks (JSON [[step, ms]…]) moved onto the
    /// shell's clock by `offset`.
    void add(const PageRoad::Round& round, const std::string& marksJson, double offset)
    {
        const auto ms = msOf;
        auto firstMark = [&](const std::string& step) -> std::optional<double>
        {
            const std::size_t at = marksJson.find("[\"" + step + "\",");
            if (at == std::string::npos)
                return std::nullopt;
            return std::stod(marksJson.substr(at + step.size() + 4)) - offset;
        };
        const std::optional<double> keydown = firstMark("keydown");
        const std::optional<double> invalidation = firstMark("invalidation");
        const std::optional<double> tile = firstMark("tile");
        const std::optional<double> decoded = firstMark("decoded");
        const std::optional<double> drawn = firstMark("drawn");
        if (!keydown || !invalidation || !tile || !decoded || !drawn ||
            round.acknowledged == Clock::time_point() || round.tileAsked == Clock::time_point() ||
            round.keyHeard == Clock::time_point())
            return;
        const std::array<double, 9> at = {
            ms(round.pressed),     *keydown, ms(round.keyHeard), *invalidation,
            ms(round.tileAsked),   *tile,    *decoded,           *drawn,
            ms(round.acknowledged)};
        for (std::size_t i = 0; i < Names.size(); ++i)
            _steps[i].push_back(at[i + 1] - at[i]);
    }

    void addServer(const ServerTab::Round& round)
    {
        _server[0].push_back(std::chrono::duration<double, std::milli>(round.untilAsked).count());
        _server[1].push_back(
            std::chrono::duration<double, std::milli>(round.took - round.untilAsked).count());
    }

    /// The mean of each step over the rounds (the page's clock ticks in whole milliseconds:
    /// a median of its steps would be cut to them), and the server's own two steps beside the
    /// two that hold them.
    void print()
    {
        if (_steps[0].empty())
        {
            std::printf("  (no round gave every step)\n");
            return;
        }
        double sum = 0;
        for (std::size_t i = 0; i < Names.size(); ++i)
        {
            const double mean = meanOf(_steps[i]);
            sum += mean;
            std::printf("  %-50s %6.2f ms", Names[i], mean);
            if (i == 2 && !_server[0].empty())
                std::printf("  (server alone, key to tile request: %.2f ms)", meanOf(_server[0]));
            if (i == 4 && !_server[1].empty())
                std::printf("  (server alone, tile request to tile: %.2f ms)", meanOf(_server[1]));
            std::printf("\n");
        }
        std::printf("  %-50s %6.2f ms  over %zu rounds\n", "all", sum, _steps[0].size());
    }

private:
    static double meanOf(const std::vector<double>& values)
    {
        double sum = 0;
        for (const double value : values)
            sum += value;
        return sum / static_cast<double>(values.size());
    }

    std::array<std::vector<double>, Names.size()> _steps;
    std::array<std::vector<double>, 2> _server;
};

/// Key times of one road, in ms.
class KeyTimes
{
public:
    void add(Clock::duration took)
    {
        _ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    }

    std::size_t size() const { return _ms.size(); }

    double mean() const
    {
        double sum = 0;
        for (const double ms : _ms)
            sum += ms;
        return _ms.empty() ? 0 : sum / static_cast<double>(_ms.size());
    }

    /// The `fraction` quantile by nearest rank; 0 when there is none.
    double quantile(double fraction) const
    {
        if (_ms.empty())
            return 0;
        std::vector<double> sorted = _ms;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()));
        return sorted[std::min(sorted.size() - 1, rank)];
    }

private:
    std::vector<double> _ms;
};

/// The keys per road (--keys=N, 1000 by default), the flag taken out of the arguments the
/// benchmark library reads.
int takeKeysArgument(int& argc, char** argv)
{
    int keys = 1000;
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.starts_with("--keys=") && std::atoi(arg.c_str() + 7) > 0)
            keys = std::atoi(arg.c_str() + 7);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return keys;
}

/// One key through the page until its first changed tile was painted; false (said why) when
/// it was not. The round's marks go to `stages` once the page has settled, untimed.
bool pageRound(ShellDriver& driver, const ShellDriver::Page& page, PageRoad& road, Stages& stages,
               double offset, KeyTimes& times)
{
    if (!driver.waitUntil(page, "ziraPage.pendingTiles() === 0", 30s))
    {
        std::fprintf(stderr, "The page stayed busy\n");
        return false;
    }
    // Marks of the last round's later tiles are not this round's.
    const bool cleared = driver.evaluate(page, "ziraPage.marks.length = 0") == "0";
    const int before = road.acknowledgements();
    if (!driver.pressKey(page, GDK_KEY_a) || !road.waitBeyond(before, 30s))
    {
        std::fprintf(stderr, "The tile was not painted\n");
        return false;
    }
    const PageRoad::Round round = road.round();
    times.add(round.acknowledged - round.pressed);
    if (cleared && driver.waitUntil(page, "ziraPage.pendingTiles() === 0", 30s))
        if (const std::optional<std::string> now =
                driver.evaluate(page, "ziraPage.marks.splice(0)"))
            stages.add(round, *now, offset);
    return true;
}

/// The same key in the server alone; false (said why) when its tile did not come.
bool serverRound(ServerTab& server, Stages& stages, KeyTimes& times)
{
    const std::optional<ServerTab::Round> round = server.keyToFirstTile();
    if (!round)
    {
        std::fprintf(stderr, "The server's tile did not come\n");
        return false;
    }
    times.add(round->took);
    stages.addServer(*round);
    return true;
}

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
    auto road = std::make_shared<PageRoad>();
    bool hooked = false;
    driver.onUi(
        [&]
        {
            driver.platform().webView()->onWebMessageReceived(page->view,
                                                              [road](const ui::WebMessage& message)
                                                              {
                                                                  if (message.text)
                                                                      road->heard(*message.text);
                                                              });
            // The key's start: as GTK hands it to the page's window, before the page's view.
            if (GtkWindow* window = driver.platform().toplevelOf(page->window))
                hooked = g_signal_connect(window, "key-press-event",
                                          G_CALLBACK(+[](GtkWidget*, GdkEventKey*, PageRoad* r)
                                                     {
                                                         r->pressed();
                                                         return FALSE;
                                                     }),
                                          road.get()) != 0;
        });
    const std::optional<double> offset = pageClockOffset(driver, *page);
    if (!hooked || !offset || !driver.evaluate(*page, "ziraPage.marks = []"))
    {
        std::fprintf(stderr, "The page's road could not be timed\n");
        return 1;
    }

    ServerTab server;
    if (!server.open("file://" + serverFile))
    {
        std::fprintf(stderr, "The server's document was not shown\n");
        return 1;
    }

    // The two roads take turns key by key, the order swapped each time, so that both meet the
    // machine's same minutes and neither always follows the other: run one after the other,
    // a busy minute of the machine's fell on one of them and the ratio flipped around its
    // bound from run to run.
    Stages stages;
    KeyTimes pageTimes;
    KeyTimes aloneTimes;
    const int keys = takeKeysArgument(argc, argv);
    for (int i = 0; i < keys; ++i)
    {
        const bool pageFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool ok = (turn == 0) == pageFirst
                                ? pageRound(driver, *page, *road, stages, *offset, pageTimes)
                                : serverRound(server, stages, aloneTimes);
            if (!ok)
                return 1;
        }
    }

    // The floor of the page's road: a message into the page and one back from it, through
    // WebKitGTK's processes and the shell's bridge, with no server and no tile. The road
    // crosses that way three times (the key and its message, the invalidation and the tile
    // request, the tile and its acknowledgement).
    benchmark::RegisterBenchmark(
        "BM_PageMessageRoundTrip",
        [&](benchmark::State& state)
        {
            for (auto _ : state)
            {
                const int before = road->pings();
                std::optional<Clock::time_point> sent;
                driver.onUi(
                    [&]
                    {
                        sent = Clock::now();
                        driver.platform().webView()->executeScript(
                            page->view, u"window.chrome.webview.postMessage('DBG ping')", {});
                    });
                const std::optional<Clock::time_point> heard = road->waitForPing(before, 30s);
                if (!sent || !heard)
                {
                    state.SkipWithError("the page did not answer");
                    break;
                }
                state.SetIterationTime(std::chrono::duration<double>(*heard - *sent).count());
            }
        })
        ->UseManualTime();

    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("a key press until its first changed tile is painted in the page, "
                             "beside the same road in the server alone, the keys interleaved "
                             "(mean, median, 95th percentile)");
    for (const auto& [name, times] :
         {std::pair<const char*, const KeyTimes&>{"the page's road", pageTimes},
          std::pair<const char*, const KeyTimes&>{"the server alone", aloneTimes}})
        std::printf("  %-40s %8.2f ms %8.2f ms %8.2f ms  %zu keys\n", name, times.mean(),
                    times.quantile(0.5), times.quantile(0.95), times.size());
    const double meanRatio = aloneTimes.mean() > 0 ? pageTimes.mean() / aloneTimes.mean() : 0;
    std::printf("  %-40s %9.2fx  (median %.2fx)\n", "page / server alone, mean", meanRatio,
                aloneTimes.quantile(0.5) > 0 ? pageTimes.quantile(0.5) / aloneTimes.quantile(0.5)
                                             : 0.0);
    const double trip =
        reporter.ns("BM_PageMessageRoundTrip/manual_time", BenchSupport::Time::Real);
    const double aloneNs = aloneTimes.mean() * 1e6;
    if (trip > 0 && aloneNs > 0)
        std::printf("  %-40s %9.2fx  (the server alone and three message round trips, %s each)\n",
                    "its floor through the page", (aloneNs + 3 * trip) / aloneNs,
                    BenchSupport::formatNs(trip).c_str());
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal("key to painted tile in the page / in the server alone", meanRatio,
                             BenchSupport::Goal::AtMost, 2.0);
    BenchSupport::printTitle("where the page's road goes, each step's mean, on the shell's clock");
    stages.print();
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
