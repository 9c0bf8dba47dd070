// A key typed into the stand-in engine's text document and the tile it repaints, as the kit asks
// for them (the engine library through its C tables, as the kit loads it): the same key in
// documents of 4 KB, 160 KB (a long typing session's document) and 1 MiB, each of paragraphs of
// about a hundred bytes. An edit changes one paragraph whatever the document's size, so the key
// should cost about the same in all three; a key whose cost grows with the document slows every
// key of a long session. Each round types a character, as a new text that no layout kept yet
// has, then moves the caret to the next paragraph (back up from the last one), so that the
// typing spreads over the document and its size hardly changes. Beside each row, what the
// engine's text layouts keep after the rounds (its test control's count): the places of their
// lines per character of the document, which grow with it, and the glyphs kept of the pieces
// painted last, which should not.
//
// The stand-in engine is loaded from the installation folder: build the `mergedov` target too.

#include "bench/BenchSupport.hpp"
#include "platform/engine/TVKit.h"
#include "test/EngineControls.hpp"
#include "test/TempFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int KeyUp = 1025;
constexpr int KeyDown = 1024;
/// The text's margin on the page, in twips.
constexpr int TextMargin = 1134;
constexpr int TilePixels = 256;
constexpr int TileTwips = 3840;

const testsupport::EngineControls& library()
{
    static const testsupport::EngineControls controls(std::string(TV_INSTALL_DIR) + "/mergedov.so");
    return controls;
}

void ignoreCallback(int, const char*, void*) {}

/// A text document of about `bytes` bytes: paragraphs of words, each about a hundred bytes.
std::string documentText(std::size_t bytes)
{
    static const char* const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur"};
    std::string text;
    std::string paragraph;
    for (std::size_t n = 0; text.size() < bytes; ++n)
    {
        paragraph += words[n % 6];
        paragraph += ' ';
        if (paragraph.size() >= 100)
        {
            text += paragraph;
            text += '\n';
            paragraph.clear();
        }
    }
    return text;
}

void BM_KeyAndTile(benchmark::State& state)
{
    const testsupport::TempFolder folder("engine-edit-bench");
    const std::string path = folder.path() + "/typed.tvt";
    const std::string text = documentText(static_cast<std::size_t>(state.range(0)));
    const auto paragraphs = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    std::ofstream(path, std::ios::binary) << text;

    TVKit* kit = library().hook2(TV_INSTALL_DIR, nullptr);
    if (kit == nullptr)
    {
        state.SkipWithError("the engine did not start");
        return;
    }
    TVKitDocument* doc = kit->pClass->documentLoad(kit, ("file://" + path).c_str(), "");
    if (doc == nullptr)
    {
        state.SkipWithError("the document did not load");
        kit->pClass->destroy(kit);
        return;
    }
    const TVKitDocumentClass& d = *doc->pClass;
    d.initializeForRendering(doc, "");
    d.registerCallback(doc, &ignoreCallback, nullptr);
    std::vector<unsigned char> canvas(std::size_t(TilePixels) * TilePixels * 4);

    const auto key = [&](int charCode, int keyCode)
    {
        d.postKeyEvent(doc, 0, charCode, keyCode);
        d.postKeyEvent(doc, 1, charCode, keyCode);
    };
    auto typeAndMove = [&, paragraph = 0, down = true]() mutable
    {
        key('x', 0);
        d.paintTile(doc, canvas.data(), canvas.size(), TilePixels, TilePixels, 0, 0, TileTwips,
                    TileTwips);
        if (paragraph + 1 == paragraphs)
            down = false;
        else if (paragraph == 0)
            down = true;
        key(0, down ? KeyDown : KeyUp);
        paragraph += down ? 1 : -1;
    };
    // A click on the first line puts the caret at the start (a loaded document has it at the
    // end); the first key lays the whole document out, and the rounds time the keys after it.
    d.postMouseEvent(doc, 0, TextMargin + 100, TextMargin + 100, 1, 1, 0);
    d.postMouseEvent(doc, 1, TextMargin + 100, TextMargin + 100, 1, 0, 0);
    typeAndMove();
    for (auto _ : state)
        typeAndMove();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel("a character with its tile, a caret move");
    double places = 0;
    double glyphs = 0;
    std::istringstream(testsupport::EngineControls::take(library().getLayoutMemory())) >> places >>
        glyphs;
    state.counters["places B/char"] = places / double(text.size());
    state.counters["glyphs KB"] = glyphs / 1000;

    d.destroy(doc);
    kit->pClass->destroy(kit);
}

BENCHMARK(BM_KeyAndTile)
    ->Arg(4 * 1024)
    ->Arg(160 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("a key in a larger document / in a 4 KB one, CPU time");
    reporter.printRatio("160 KB / 4 KB", "BM_KeyAndTile/163840", "BM_KeyAndTile/4096",
                        BenchSupport::Time::Cpu);
    reporter.printRatio("1 MiB / 4 KB", "BM_KeyAndTile/1048576", "BM_KeyAndTile/4096",
                        BenchSupport::Time::Cpu);
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal(
        "engine key and tile, 160 KB document / 4 KB document",
        reporter.ratio("BM_KeyAndTile/163840", "BM_KeyAndTile/4096", BenchSupport::Time::Cpu),
        BenchSupport::Goal::AtMost, 2.0);
    return 0;
}
