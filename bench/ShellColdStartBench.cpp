// Cold start as the user meets it: from the program's spawn until its window shows the
// sample's text painted, in the desktop program beside the native editor's text view and a
// text area in a web view set up as ours, each on a display of its own that was started
// before the clock. Where the text lies and how it looks painted is learnt first in an untimed
// start of each (ScreenSupport::learnTextBand: a letter typed and taken back); a timed start's
// text is painted once an image of that band (XGetImage, polled) matches it but for a caret's
// pixels. Every start has fresh data, settings and caches folders; the programs take turns
// start by start. --starts=N sets the timed starts per program (5 by default).
//
// Without Xvfb or the test extension it says so and is skipped.

#include "bench/BenchSupport.hpp"
#include "bench/ScreenSupport.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using namespace ScreenSupport;

struct Starter
{
    ProgramKind kind;
    TextBand band;
    std::vector<double> times;
    std::string failure;
};

/// Whether `image` shows the band's text: differing from it in no more pixels than a caret
/// as tall as the band and three wide has, its self-changing pixels aside.
bool showsText(const TextBand& band, const Image& image)
{
    return differingPixels(band.text, image, band.mask) <= std::size_t(band.rect.height) * 3;
}

/// One timed start, until the text is painted; false with the failure set when it was not
/// within a minute.
bool startOne(Starter& starter)
{
    Program program;
    std::string error;
    if (!program.start(starter.kind, 1, error))
    {
        starter.failure = error;
        return false;
    }
    const Clock::time_point deadline = program.started() + 60s;
    while (Clock::now() < deadline && program.running())
    {
        // The window is looked for afresh each time: a program may show another one first.
        if (const Window window = program.window(); program.waitForWindow(1ms) != 0)
        {
            // There is no window manager to give a new window the focus.
            if (program.window() != window)
                program.focus();
            if (const std::optional<Image> now = program.grab(starter.band.rect))
                if (showsText(starter.band, *now))
                {
                    starter.times.push_back(msOf(Clock::now() - program.started()));
                    return true;
                }
        }
        std::this_thread::sleep_for(500us);
    }
    starter.failure = "the text was not painted within 60 s";
    std::fprintf(stderr, "%s: %s\n%s", starter.kind.name.c_str(), starter.failure.c_str(),
                 program.logTail().c_str());
    return false;
}

double ratioOf(double ours, double baseline)
{
    return ours > 0 && baseline > 0 ? ours / baseline : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!displayAvailable("ShellColdStartBench"))
        return 0;
    const int starts = intArgument(argc, argv, "starts", 5);

    std::vector<Starter> starters;
    for (const ProgramKind& kind : programKinds(TV_INSTALL_DIR))
    {
        Starter starter{kind, {}, {}, {}};
        Program program;
        std::string error;
        std::optional<TextBand> band;
        if (program.start(kind, 1, error))
            band = learnTextBand(program, error);
        if (band)
            starter.band = std::move(*band);
        else
        {
            starter.failure = error;
            std::fprintf(stderr, "%s: %s\n%s", kind.name.c_str(), error.c_str(),
                         program.logTail().c_str());
        }
        starters.push_back(std::move(starter));
    }
    for (int i = 0; i < starts; ++i)
        for (Starter& starter : starters)
            if (starter.failure.empty())
                startOne(starter);

    BenchSupport::printTitle("spawn until the text is painted (median, fastest, slowest)");
    for (const Starter& starter : starters)
    {
        if (starter.times.empty())
            std::printf("  %-24s %s\n", starter.kind.name.c_str(), starter.failure.c_str());
        else
            std::printf("  %-24s %9.1f ms %9.1f ms %9.1f ms %4zu starts\n",
                        starter.kind.name.c_str(), quantile(starter.times, 0.5),
                        quantile(starter.times, 0.0), quantile(starter.times, 1.0),
                        starter.times.size());
    }
    const auto median = [&](std::size_t i) { return quantile(starters[i].times, 0.5); };
    BenchSupport::printTitle("ratios");
    std::printf("  %-40s %9.2fx\n", "textarea / native, median", ratioOf(median(2), median(1)));
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal("cold start to painted text, Tarveldesk / native text view",
                             ratioOf(median(0), median(1)), BenchSupport::Goal::AtMost, 1.5);
    BenchSupport::reportGoal("cold start to painted text, Tarveldesk / WebKitGTK textarea",
                             ratioOf(median(0), median(2)), BenchSupport::Goal::AtMost, 1.0);
    return 0;
}
