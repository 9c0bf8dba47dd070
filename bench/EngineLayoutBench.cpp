// The stand-in engine's layout of one long paragraph of words, at 1 MiB and at 4 MiB, fresh
// each time (no earlier layout to take pieces from): the longer one takes about four times as
// long when the layout's time grows linearly with the text. Beside them, laying the 4 MiB
// paragraph out again after one character was typed in its middle, with the layout before it
// at hand: only the piece that changed is shaped again. And a document of many short
// paragraphs (160 KB in 100-byte paragraphs, as typed text is) laid out after one key in one
// paragraph beside the same text laid out fresh: the paragraphs the key did not change are
// placed from the layout before, which costs a small part of shaping them (when they were
// looked up by text and their lines read from Pango again, a key cost 0.03 of a fresh layout).
// The same key through the layouts each thread keeps, as the painter asks, adds what keeping
// the part costs. Last, a tile of text on the last page of that document beside one on the
// only page of a short one: a tile draws the lines it meets, whatever the length of the text.
// And what the two layouts kept of that document (before and after a key, a tile of each
// painted) hold, as the C library's heap counts it, per character of the text, beside the same
// for a text of 1 MB: what grows with the text is the same per character, the glyphs kept of the
// pieces painted last are not.

#include "bench/BenchSupport.hpp"
#include "platform/engine/Paint.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr std::size_t MiB = 1024 * 1024;

tvengine::Part paragraphOf(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 32);
    while (text.size() < bytes)
        text += "lorem ipsum dolor ";
    text.resize(bytes);
    tvengine::Part part;
    part.paragraphs = {text};
    return part;
}

constexpr std::size_t DocumentBytes = 160 * 1000;
constexpr std::size_t ParagraphBytes = 100;

/// About 1,600 paragraphs of about 100 bytes of words, each a little different.
tvengine::Part documentOf(std::size_t bytes)
{
    static const char* const Words[] = {"lorem", "ipsum",   "dolor", "sit",  "amet",
                                        "quis",  "nostrud", "ut",    "enim", "minim"};
    tvengine::Part part;
    std::size_t total = 0;
    for (std::size_t p = 0; total < bytes; ++p)
    {
        std::string text = std::to_string(p);
        for (std::size_t w = p; text.size() < ParagraphBytes; ++w)
            text += std::string(" ") + Words[(w * 7 + p) % 10];
        total += text.size();
        part.paragraphs.push_back(std::move(text));
    }
    return part;
}

void BM_LayOutDocument(benchmark::State& state)
{
    const tvengine::Part part = documentOf(DocumentBytes);
    for (auto _ : state)
    {
        const tvengine::Paint::TextLayout layout(part);
        benchmark::DoNotOptimize(layout.pageCount());
    }
    state.counters["paragraphs"] = double(part.paragraphs.size());
}

void BM_LayOutDocumentAfterOneKey(benchmark::State& state)
{
    const tvengine::Part part = documentOf(DocumentBytes);
    tvengine::Part typed = part;
    const std::size_t middle = part.paragraphs.size() / 2;
    std::string& text = typed.paragraphs.edit(middle);
    text.insert(text.size() / 2, 1, 'x');
    const tvengine::Paint::TextLayout before(part);
    for (auto _ : state)
    {
        const tvengine::Paint::TextLayout layout(typed, &before);
        benchmark::DoNotOptimize(layout.pageCount());
    }
}

/// The same through `layoutOf`, as the painter asks for the layout after each key: one letter
/// of the middle paragraph changed each time, so that the layout kept is the one before.
void BM_LayoutOfAfterEachKey(benchmark::State& state)
{
    const tvengine::Paint::KeptLayoutsShare share;
    tvengine::Part part = documentOf(DocumentBytes);
    const std::size_t middle = part.paragraphs.size() / 2;
    benchmark::DoNotOptimize(tvengine::Paint::layoutOf(part)->pageCount());
    std::size_t key = 0;
    for (auto _ : state)
    {
        std::string& text = part.paragraphs.edit(middle);
        text[text.size() / 2] = char('a' + key++ % 26);
        benchmark::DoNotOptimize(tvengine::Paint::layoutOf(part)->pageCount());
    }
    tvengine::Paint::dropKeptLayouts();
}

/// A 256-pixel tile of a text's last page, below its top margin, its layout kept.
void paintLastPageTile(benchmark::State& state, const tvengine::Part& part)
{
    namespace Paint = tvengine::Paint;
    tvengine::Content content;
    content.type = tvengine::DocumentType::Text;
    content.parts = {part};
    const int top = int(Paint::textPageTop(Paint::textPageCount(part) - 1)) + Paint::TextPageMargin;
    std::vector<unsigned char> canvas(256 * 256 * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(Paint::paintArea(content, 0, {}, canvas.data(), canvas.size(), 256,
                                                  256, 0, top, 3840, 3840, TVKIT_TILEMODE_BGRA));
    // The next run makes its text again: a layout kept from this one would match it only by
    // comparing every paragraph.
    Paint::dropKeptLayouts();
}

void BM_PaintTileOfLongText(benchmark::State& state)
{
    paintLastPageTile(state, documentOf(DocumentBytes));
}

void BM_PaintTileOfOnePage(benchmark::State& state)
{
    paintLastPageTile(state, documentOf(2000));
}

/// The two layouts kept of a text of `state.range(0)` bytes, before and after a key, each with a
/// tile painted as the painter keeps them: what they hold on the heap, per character of the text.
void BM_KeptLayoutsOfDocument(benchmark::State& state)
{
    namespace Paint = tvengine::Paint;
    const Paint::KeptLayoutsShare share;
    tvengine::Content content;
    content.type = tvengine::DocumentType::Text;
    content.parts = {documentOf(static_cast<std::size_t>(state.range(0)))};
    std::size_t characters = 0;
    for (const std::string& paragraph : content.parts[0].paragraphs)
        characters += paragraph.size();
    std::vector<unsigned char> canvas(256 * 256 * 4);
    const auto paintTile = [&](const tvengine::Content& shown)
    {
        const int top = int(Paint::textPageTop(Paint::textPageCount(shown.parts[0]) - 1));
        benchmark::DoNotOptimize(Paint::paintArea(shown, 0, {}, canvas.data(), canvas.size(), 256,
                                                  256, 0, top, 3840, 3840, TVKIT_TILEMODE_BGRA));
    };
    // The fonts and the libraries' own caches first: they stay whatever the text.
    tvengine::Content warm = content;
    warm.parts = {documentOf(2000)};
    paintTile(warm);
    Paint::dropKeptLayouts();
    double held = 0;
    Paint::LayoutMemory memory;
    std::size_t key = 0;
    for (auto _ : state)
    {
        tvengine::Content typed = content;
        std::string& text = typed.parts[0].paragraphs.edit(typed.parts[0].paragraphs.size() / 2);
        text[text.size() / 2] = char('a' + key++ % 26);
        const std::size_t before = BenchSupport::heapInUse();
        paintTile(content);
        paintTile(typed);
        held = double(BenchSupport::heapInUse()) - double(before);
        memory = Paint::layoutMemoryForTest();
        Paint::dropKeptLayouts();
    }
    state.counters["heap B/char"] = held / double(characters);
    // The layouts' own count: what grows with the text, and the glyphs kept of a few pieces.
    state.counters["places B/char"] = double(memory.places) / double(characters);
    state.counters["glyphs KB"] = double(memory.glyphs) / 1000;
}

void BM_LayOutParagraph(benchmark::State& state)
{
    const tvengine::Part part = paragraphOf(static_cast<std::size_t>(state.range(0)) * MiB);
    for (auto _ : state)
    {
        const tvengine::Paint::TextLayout layout(part);
        benchmark::DoNotOptimize(layout.pageCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) *
                            static_cast<std::int64_t>(MiB));
}

void BM_LayOutParagraphAfterOneKey(benchmark::State& state)
{
    const tvengine::Part part = paragraphOf(static_cast<std::size_t>(state.range(0)) * MiB);
    tvengine::Part typed = part;
    const std::string& text = part.paragraphs[0];
    typed.paragraphs.set(0, text.substr(0, text.size() / 2) + 'x' + text.substr(text.size() / 2));
    const tvengine::Paint::TextLayout before(part);
    for (auto _ : state)
    {
        const tvengine::Paint::TextLayout layout(typed, &before);
        benchmark::DoNotOptimize(layout.pageCount());
    }
}

BENCHMARK(BM_LayOutParagraph)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutParagraphAfterOneKey)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutDocumentAfterOneKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutOfAfterEachKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintTileOfLongText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintTileOfOnePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptLayoutsOfDocument)
    ->Arg(DocumentBytes)
    ->Arg(1000 * 1000)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("4 MiB / 1 MiB, and one key typed / laid out fresh, CPU time");
    reporter.printRatio("4 MiB / 1 MiB", "BM_LayOutParagraph/4", "BM_LayOutParagraph/1",
                        BenchSupport::Time::Cpu);
    reporter.printRatio("4 MiB, a key / fresh", "BM_LayOutParagraphAfterOneKey/4",
                        "BM_LayOutParagraph/4", BenchSupport::Time::Cpu);
    reporter.printRatio("160 KB in short paragraphs, a key / fresh", "BM_LayOutDocumentAfterOneKey",
                        "BM_LayOutDocument", BenchSupport::Time::Cpu);
    reporter.printRatio("the same through the kept layouts", "BM_LayoutOfAfterEachKey",
                        "BM_LayOutDocument", BenchSupport::Time::Cpu);
    reporter.printRatio("a tile, 160 KB / one page", "BM_PaintTileOfLongText",
                        "BM_PaintTileOfOnePage", BenchSupport::Time::Cpu);
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal(
        "layout of 4 MiB / of 1 MiB (linear: 4)",
        reporter.ratio("BM_LayOutParagraph/4", "BM_LayOutParagraph/1", BenchSupport::Time::Cpu),
        BenchSupport::Goal::AtMost, 5.0);
    BenchSupport::reportGoal("layout after a key / fresh layout, 4 MiB",
                             reporter.ratio("BM_LayOutParagraphAfterOneKey/4",
                                            "BM_LayOutParagraph/4", BenchSupport::Time::Cpu),
                             BenchSupport::Goal::AtMost, 0.25);
    BenchSupport::reportGoal("layout after a key / fresh layout, 160 KB in short paragraphs",
                             reporter.ratio("BM_LayOutDocumentAfterOneKey", "BM_LayOutDocument",
                                            BenchSupport::Time::Cpu),
                             BenchSupport::Goal::AtMost, 0.01);
    BenchSupport::reportGoal(
        "a tile of the last page, 160 KB / one page",
        reporter.ratio("BM_PaintTileOfLongText", "BM_PaintTileOfOnePage", BenchSupport::Time::Cpu),
        BenchSupport::Goal::AtMost, 1.2);
    return 0;
}
