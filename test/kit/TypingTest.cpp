// Typing into a text of two pages through the kit, as the page does it: a click places the
// caret in the middle paragraph, a key puts a character there. The engine repaints only that
// paragraph and the kit tells the client exactly its rectangle; the tiles asked for again show
// the character inside it and nothing outside it changed; the other view learns where the caret
// went. A long run of keys leaves every history and cache of the document within its limit.

#include "KitSessionTestSupport.hpp"

#include "common/ThreadPool.hpp"
#include "common/Uri.hpp"
#include "kit/Delta.hpp"
#include "kit/TileRender.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

constexpr int Twips = 3840;
constexpr int Pixels = 256;
constexpr int TwipsPerPixel = Twips / Pixels;

struct Box
{
    long long x = 0;
    long long y = 0;
    long long width = 0;
    long long height = 0;
};

Box parseBox(const std::string& text)
{
    Box box;
    char comma = 0;
    std::istringstream in(text);
    in >> box.x >> comma >> box.y >> comma >> box.width >> comma >> box.height;
    return box;
}

/// Sixty one-line paragraphs: two pages.
std::string twoPages()
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Line " + std::to_string(i) + " of the letter\n";
    return text;
}

} // namespace

TEST(TypingTest, AKeyInTheMiddleParagraphRepaintsExactlyThatParagraph)
{
    const TempDocument file("letter.tvt", twoPages());
    const std::shared_ptr<TVKit> kit = engine().makeKit();
    KitHarness harness(kit);
    harness.loadSession("1", Uri::encode(file.url()));
    harness.loadSession("2", Uri::encode(file.url()));
    TVKitDocument* doc = harness.document()->getOVKitDocument().get();
    ASSERT_EQ(2u, StringVector::tokenize(ovkit::getPartRectangles(doc), ';').size()) << "two pages";

    const std::vector<std::string> boxes = engine().paragraphRectangles(doc, 0);
    ASSERT_EQ(60u, boxes.size());
    const Box middle = parseBox(boxes[30]);
    const int firstRow = static_cast<int>(std::max<long long>(0, middle.y / Twips - 1));
    const int lastRow = static_cast<int>((middle.y + middle.height) / Twips + 1);
    const std::size_t tiles = std::size_t(lastRow - firstRow + 1) * 4;

    // The page holds the tiles around the paragraph.
    const CanonicalViewId viewId = harness.document()->findSession("1")->getCanonicalViewId();
    ReferencePage page;
    harness.takeFrames();
    // Four tiles across: the page's width.
    const int rows = lastRow - firstRow + 1;
    harness.send(blockTileCombine(viewId, 4, rows, {}, firstRow));
    std::map<std::pair<int, int>, TileWireId> wids;
    std::map<std::pair<int, int>, std::vector<unsigned char>> before;
    for (const auto& [position, tile] : receiveTiles(harness, page, tiles))
    {
        wids[position] = tile.wid;
        before[position] = page.find(tile.key)->pixels();
    }

    // A click at the paragraph's start, then a capital X.
    const std::string at = " x=" + std::to_string(middle.x) + " y=" + std::to_string(middle.y + 20);
    harness.send("child-1 mouse type=buttondown" + at + " count=1");
    harness.send("child-1 mouse type=buttonup" + at + " count=1");
    harness.send("child-1 key type=input char=88 key=0");
    const std::string repaint =
        "client-1 invalidatetiles: part=0 mode=0 x=" + std::to_string(middle.x) +
        " y=" + std::to_string(middle.y) + " width=" + std::to_string(middle.width) +
        " height=" + std::to_string(middle.height) + " wid=";
    ASSERT_TRUE(
        harness.waitForFrame([&](const std::string& f) { return f.rfind(repaint, 0) == 0; }))
        << ::testing::PrintToString(harness.framesStartingWith("client-1 invalidatetiles:"));
    EXPECT_EQ(1u, harness.framesStartingWith("client-1 invalidatetiles:").size())
        << "nothing else is repainted";
    ASSERT_TRUE(harness.waitForFrame(
        [](const std::string& f)
        { return f.rfind("client-2 invalidateviewcursor: {\"viewId\":\"0\"", 0) == 0; }));
    EXPECT_FALSE(harness.framesStartingWith("client-1 invalidatecursor: ").empty());
    ovkit::setView(doc, 0);
    EXPECT_EQ("XLine 30 of the letter", ovkit::getA11yFocusedParagraph(doc));

    // Asked again, the tiles show the character inside the rectangle and nothing else changed.
    harness.takeFrames();
    harness.send(blockTileCombine(viewId, 4, rows, wids, firstRow));
    std::size_t changedInside = 0;
    for (const auto& [position, tile] : receiveTiles(harness, page, tiles))
    {
        const std::vector<unsigned char>& now = page.find(tile.key)->pixels();
        const std::vector<unsigned char>& was = before[position];
        ASSERT_EQ(was.size(), now.size());
        for (int py = 0; py < Pixels; ++py)
            for (int px = 0; px < Pixels; ++px)
            {
                const long long x = position.first + px * TwipsPerPixel;
                const long long y = position.second + py * TwipsPerPixel;
                const bool inside = x + TwipsPerPixel > middle.x && x < middle.x + middle.width &&
                                    y + TwipsPerPixel > middle.y && y < middle.y + middle.height;
                const std::size_t i = (std::size_t(py) * Pixels + px) * 4;
                const bool changed =
                    !std::equal(was.begin() + i, was.begin() + i + 4, now.begin() + i);
                if (inside)
                    changedInside += changed ? 1 : 0;
                else
                    ASSERT_FALSE(changed) << "pixel " << x << ',' << y << " outside the paragraph";
            }
    }
    EXPECT_GT(changedInside, 20u) << "the character shows";
}

TEST(TypingTest, ALongRunOfTypingKeepsEachCacheAndHistoryWithinItsLimitAndClosingFreesThem)
{
    const TempDocument file("letter.tvt", twoPages());
    const std::shared_ptr<TVKit> kit = engine().makeKit();
    auto harness = std::make_unique<KitHarness>(kit);
    harness->loadSession("1", Uri::encode(file.url()));
    std::weak_ptr<Document> document = harness->document();
    std::shared_ptr<TVKitDocument> engineDocument = harness->document()->getOVKitDocument();
    const CanonicalViewId viewId = harness->document()->findSession("1")->getCanonicalViewId();

    // More keys than the engine keeps undo steps for, each taken by itself (keys that wait in
    // the queue together are one edit).
    constexpr std::size_t UndoLimit = 1000;
    for (std::size_t n = 0; n < UndoLimit + 50; ++n)
    {
        harness->takeFrames();
        harness->send("child-1 textinput id=0 text=k");
        ASSERT_TRUE(
            harness->waitForFrame([](const std::string& frame)
                                  { return frame.starts_with("client-1 invalidatetiles:"); }))
            << "key " << n;
    }
    std::istringstream history(engine().getUndoHistory(engineDocument.get()));
    std::size_t undoSteps = 0;
    history >> undoSteps;
    EXPECT_EQ(UndoLimit, undoSteps);
    // The engine's record of the kit's calls, a question on every pass of the kit's loop among
    // them, keeps its bound too; so do the text layouts kept for the next paint (what an edit
    // changes from and to).
    EXPECT_LE(engine().callLog(kit.get()).size(), 16384u);
    EXPECT_GE(engine().keptLayoutCount(), 1);
    EXPECT_LE(engine().keptLayoutCount(), 2);

    // Tiles at more places than the delta cache keeps for one session: 4 across, 30 down.
    harness->takeFrames();
    harness->send(blockTileCombine(viewId, 4, 30));
    ASSERT_TRUE(harness->waitForFrame([](const std::string& frame)
                                      { return frame.starts_with("tilecombine:"); }));
    DeltaGenerator& deltas = harness->document()->getDeltaGenerator();
    EXPECT_EQ(96u, deltas.getMaxEntries());
    EXPECT_LE(deltas.getEntryCount(), deltas.getMaxEntries());
    EXPECT_GT(deltas.getEntryCount(), 0u);
    // What the renders keep for the next one: a canvas and the tile encoders that ran at once,
    // none of them per tile.
    const std::size_t kept = RenderTiles::releaseScratch();
    EXPECT_GE(kept, 2u);
    EXPECT_LE(kept, 1 + static_cast<std::size_t>(RenderTiles::getTileThreadPool().getPoolSize()));
    harness->takeFrames();
    harness->send(blockTileCombine(viewId, 4, 30, {}, 1));
    ASSERT_TRUE(harness->waitForFrame([](const std::string& frame)
                                      { return frame.starts_with("tilecombine:"); }));

    // Closing lets the document and its caches go, and with the last document what the renders
    // and the engine's text layouts kept.
    engineDocument.reset();
    EXPECT_TRUE(harness->close());
    harness.reset();
    EXPECT_TRUE(document.expired());
    EXPECT_EQ(0u, RenderTiles::releaseScratch());
    EXPECT_EQ(0, engine().keptLayoutCount());
    EXPECT_EQ("0 0", engine().getLayoutMemory()) << "the shapes and glyphs they held went too";
}
