// A key press until the user sees it, in the desktop program beside the native editor's text
// view and a text area in a web view set up as ours: each runs on a display of its own, a key
// is pressed through the display's test extension, and the clock runs from just before the
// press until an image of the line of text (XGetImage, polled) changes as text does. Pixels
// that change by themselves (a blinking caret) are masked: those seen changing while the line
// was watched before the first key and among a few images just before each press; a change a
// caret's width narrow (a caret moved or blinking) is not the text's.
//
// Each program types a letter at the start of the sample's first line and takes it back with
// Backspace, both timed, so that the line stays where it was; the programs take turns key by
// key (interleaved, so each meets the machine's same minutes). --keys=N sets the keys per
// program (200 by default, about a minute for the three).
//
// Beside them, two figures that bound what a page drawing the server's tiles can reach: the
// same text drawn into a canvas in the same web view (the canvas baseline, a key drawing again
// the tile where the text ends) and the same key through the server alone (a tab of a server
// in this process, with a real kit and the stand-in engine, speaking as the editor page does),
// a key of each taken in the same turns. The page's road holds both one after the other, so
// their sum (every canvas key with every server key) is its floor.
//
// Without Xvfb or the test extension it says so and is skipped.

#include "bench/BenchSupport.hpp"
#include "bench/ServerAloneTab.hpp"
#include "test/TempFolder.hpp"

// Last: the X11 headers it holds define macros (None, Status) that the server's headers use as
// names.
#include "bench/ScreenSupport.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace ScreenSupport;

/// One program's run: its band, its key times (ms), why it stopped when it did.
struct Typist
{
    ProgramKind kind;
    std::unique_ptr<Program> program;
    TextBand band;
    std::vector<double> times;
    std::string failure;
};

/// One timed key: the band still, the self-changing pixels of the last moments masked, the
/// press, the change. False with the typist's failure set when the change did not come.
bool typeOne(Typist& typist, KeySym key)
{
    Program& program = *typist.program;
    if (!program.waitForQuiet(typist.band.rect, typist.band.mask, 60ms, 5s))
    {
        typist.failure = "the text did not settle within 5 s";
        return false;
    }
    PixelMask mask = typist.band.mask;
    std::optional<Image> before = program.grab(typist.band.rect);
    for (int i = 0; i < 3 && before; ++i)
    {
        std::this_thread::sleep_for(1ms);
        std::optional<Image> next = program.grab(typist.band.rect);
        if (next)
            maskChanges(mask, *before, *next);
        before = std::move(next);
    }
    if (!before)
    {
        typist.failure = "the window went";
        return false;
    }
    const Clock::time_point pressed = Clock::now();
    if (!program.screen().press(key))
    {
        typist.failure = "the display has no key for it";
        return false;
    }
    const std::optional<Clock::time_point> seen =
        program.waitForTextChange(typist.band.rect, *before, mask, 5s);
    if (!seen)
    {
        typist.failure = "a key made no visible change within 5 s";
        return false;
    }
    typist.times.push_back(msOf(*seen - pressed));
    return true;
}

void printRow(const Typist& typist)
{
    if (typist.times.empty())
        std::printf("  %-24s %s\n", typist.kind.name.c_str(), typist.failure.c_str());
    else
        std::printf("  %-24s %9.2f ms %9.2f ms %9.2f ms %6zu keys%s%s\n", typist.kind.name.c_str(),
                    quantile(typist.times, 0.5), quantile(typist.times, 0.95),
                    quantile(typist.times, 1.0), typist.times.size(),
                    typist.failure.empty() ? "" : ", then ", typist.failure.c_str());
}

/// The `fraction` quantile of every sum of one of `first` and one of `second`: the time of a
/// road made of the two, one after the other, when neither waits for the other's luck.
double quantileOfSums(const std::vector<double>& first, const std::vector<double>& second,
                      double fraction)
{
    std::vector<double> sums;
    sums.reserve(first.size() * second.size());
    for (const double a : first)
        for (const double b : second)
            sums.push_back(a + b);
    return quantile(std::move(sums), fraction);
}

/// A ratio of two figures, 0 (not measured) when either is missing.
double ratioOf(double ours, double baseline)
{
    return ours > 0 && baseline > 0 ? ours / baseline : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!displayAvailable("ShellKeyToScreenBench"))
        return 0;
    const int keys = intArgument(argc, argv, "keys", 200);

    std::vector<Typist> typists;
    // The canvas baseline last, after the three that programKinds names.
    std::vector<ProgramKind> kinds = programKinds(TV_INSTALL_DIR);
    kinds.push_back(canvasBaselineKind());
    for (const ProgramKind& kind : kinds)
    {
        Typist typist{kind, std::make_unique<Program>(), {}, {}, {}};
        std::string error;
        std::optional<TextBand> band;
        if (typist.program->start(kind, 1, error))
            band = learnTextBand(*typist.program, error);
        if (band)
            typist.band = std::move(*band);
        else
        {
            typist.failure = error;
            std::fprintf(stderr, "%s: %s\n%s", kind.name.c_str(), error.c_str(),
                         typist.program->logTail().c_str());
            typist.program->stop();
        }
        typists.push_back(std::move(typist));
    }

    // The server alone, in this process, on a copy of the same sample.
    testsupport::TempFolder folder("tvscreenserver");
    const std::string sample = folder.path() + "/sample.odt";
    std::ofstream(sample) << sampleText();
    wsdtest::ServerRunner runner;
    // Its tab connects as it is made: once the server listens.
    std::optional<BenchSupport::ServerTab> server;
    std::vector<double> serverTimes;
    bool serverGoing = false;
    if (const std::optional<std::string> error = runner.start())
        std::fprintf(stderr, "the server alone: %s\n", error->c_str());
    else if (!server.emplace().open("file://" + sample))
        std::fprintf(stderr, "the server alone: the document did not come\n");
    else
        serverGoing = true;

    for (int i = 0; i < keys; ++i)
    {
        for (Typist& typist : typists)
            if (typist.failure.empty() && !typeOne(typist, i % 2 == 0 ? XK_m : XK_BackSpace))
                std::fprintf(stderr, "%s: %s\n%s", typist.kind.name.c_str(), typist.failure.c_str(),
                             typist.program->logTail().c_str());
        if (!serverGoing)
            continue;
        if (const std::optional<BenchSupport::ServerTab::Round> round = server->keyToFirstTile())
            serverTimes.push_back(msOf(round->took));
        else
        {
            std::fprintf(stderr, "the server alone: a key's tile did not come\n");
            serverGoing = false;
        }
    }
    for (Typist& typist : typists)
        typist.program->stop();
    runner.stop();

    BenchSupport::printTitle("a key press until the line of text changes on the screen "
                             "(median, 95th percentile, slowest)");
    for (const Typist& typist : typists)
        printRow(typist);
    if (!serverTimes.empty())
        std::printf("  %-24s %9.2f ms %9.2f ms %9.2f ms %6zu keys (key to its first tile)\n",
                    "the server alone", quantile(serverTimes, 0.5), quantile(serverTimes, 0.95),
                    quantile(serverTimes, 1.0), serverTimes.size());
    const std::vector<double>& canvasTimes = typists.back().times;
    const double floorMedian = quantileOfSums(canvasTimes, serverTimes, 0.5);
    const double floorP95 = quantileOfSums(canvasTimes, serverTimes, 0.95);
    if (floorMedian > 0)
        std::printf("  %-24s %9.2f ms %9.2f ms %12s (the canvas and the server alone, summed)\n",
                    "floor of the page's road", floorMedian, floorP95, "");
    const auto median = [&](std::size_t i) { return quantile(typists[i].times, 0.5); };
    const auto p95 = [&](std::size_t i) { return quantile(typists[i].times, 0.95); };
    BenchSupport::printTitle("ratios");
    std::printf("  %-40s %9.2fx\n", "textarea / native, median", ratioOf(median(2), median(1)));
    std::printf("  %-40s %9.2fx\n", "textarea / native, 95th percentile", ratioOf(p95(2), p95(1)));
    std::printf("  %-40s %9.2fx\n", "canvas / textarea, 95th percentile", ratioOf(p95(3), p95(2)));
    std::printf("  %-40s %9.2fx\n", "floor / native, median", ratioOf(floorMedian, median(1)));
    std::printf("  %-40s %9.2fx\n", "floor / native, 95th percentile", ratioOf(floorP95, p95(1)));
    std::printf("  %-40s %9.2fx\n", "floor / textarea, 95th percentile", ratioOf(floorP95, p95(2)));
    std::printf("  %-40s %9.2fx\n", "Tarveldesk / floor, median", ratioOf(median(0), floorMedian));
    std::printf("  %-40s %9.2fx\n", "Tarveldesk / floor, 95th percentile",
                ratioOf(p95(0), floorP95));
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal("key to screen, median, Tarveldesk / native text view",
                             ratioOf(median(0), median(1)), BenchSupport::Goal::AtMost, 2.0);
    BenchSupport::reportGoal("key to screen, p95, Tarveldesk / native text view",
                             ratioOf(p95(0), p95(1)), BenchSupport::Goal::AtMost, 3.0);
    BenchSupport::reportGoal("key to screen, p95, Tarveldesk / WebKitGTK textarea",
                             ratioOf(p95(0), p95(2)), BenchSupport::Goal::AtMost, 1.0);
    return 0;
}
