// Tile rendering under load: several views of one document ask for tile combinations while the
// engine's worker thread changes the document and calls back with invalidations and state
// changes. The encoding runs on the tile thread pool beside the kit thread; every reply must
// decode, and what the deltas built up must equal fresh keyframes of the same tiles.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "kit/Kit.hpp"
#include "test/kit/ReferenceDecoder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kittest;

namespace
{

constexpr int Twips = 3840;
// Each view asks for a block of 4 x 2 = 8 tiles, so one exchange waits for 24 tiles over the three
// views.
constexpr int Across = 4;
constexpr int Down = 2;
// A minimum: the rounds go on for as long as the engine side is still busy.
constexpr int Rounds = 8;
constexpr int Callbacks = 400;

/// A spreadsheet full of cells.
std::string sheetText()
{
    // Cells are separated by tabs and rows end in a newline; the cell in row 5, column 3 reads
    // "r5c3". That makes 60 x 20 = 1200 filled cells.
    std::string text;
    for (int row = 0; row < 60; ++row)
    {
        for (int column = 0; column < 20; ++column)
            text += (column ? "\tr" : "r") + std::to_string(row) + 'c' + std::to_string(column);
        text += '\n';
    }
    return text;
}

/// One view as its page sees it.
struct View
{
    // Tile requests and replies carry `canonicalId`, while the engine's callbacks are fired for
    // `engineViewId`. `wids` holds the last wire id received per position, which the next request
    // is built from, and `pending` counts the tiles still awaited.
    std::string sessionId;
    CanonicalViewId canonicalId = 0;
    int engineViewId = 0;
    ReferencePage page;
    std::map<std::pair<int, int>, TileWireId> wids;
    std::size_t pending = 0;
};

} // namespace

TEST(TileRenderConcurrency, ViewsRenderWhileTheEngineChangesTheDocumentAndCallsBack)
{
    TVKit* engine = tvk_init_2(TV_INSTALL_DIR, nullptr);
    ASSERT_NE(engine, nullptr);
    const auto changeRegion = installedEngine().changeRegion;
    ASSERT_NE(changeRegion, nullptr);
    StandInEngine control;

    TempDocument file("figures.tvs", sheetText());
    KitHarness kit(ovkit::wrapKit(engine));
    std::vector<View> views(3);
    // The watermark text is what differs between the views. Views with different texts must get
    // different canonical ids, or one would receive tiles showing the other's watermark.
    const char* watermarks[] = {"", "watermarkText=Confidential", "watermarkText=Draft"};
    for (std::size_t i = 0; i < views.size(); ++i)
    {
        views[i].sessionId = std::to_string(i + 1);
        kit.loadSession(views[i].sessionId, Uri::encode(file.url()), watermarks[i]);
    }
    const std::shared_ptr<Document> document = kit.document();
    ASSERT_TRUE(document);
    // Keeps the engine's document alive for the thread below, which uses the raw pointer.
    const std::shared_ptr<TVKitDocument> engineDocument = document->getOVKitDocument();
    for (View& view : views)
    {
        const std::shared_ptr<ChildSession> session = document->findSession(view.sessionId);
        ASSERT_TRUE(session);
        view.canonicalId = session->getCanonicalViewId();
        view.engineViewId = session->getViewId();
    }
    EXPECT_NE(views[1].canonicalId, views[2].canonicalId);

    // The engine's own thread: changes and callbacks for every view, while the views render.
    std::atomic<bool> done{false};
    // The lambda uses the locals by reference, so the thread must be joined before the test
    // returns. Of the 400 rounds every fourth changes the document, and the state change and
    // invalidation callbacks go to the three views in turn.
    std::thread engineSide(
        [&]
        {
            for (int i = 0; i < Callbacks; ++i)
            {
                const View& view = views[std::size_t(i) % views.size()];
                // The colour factor runs through 1 to 7, and successive changes differ: i = 0, 4,
                // 8 give 1, 5, 2. A repeated change of the same area therefore still alters
                // pixels.
                if (i % 4 == 0)
                    changeRegion(engineDocument.get(), 0, (i % Across) * Twips + 300,
                                 (i % Down) * Twips + 300, 1500, 900, 0x102030u * (i % 7 + 1),
                                 "change", TVKIT_TEST_ON_WORKER);
                control.fireViewCallback(engineDocument.get(), view.engineViewId,
                                         TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_STATE_CHANGED,
                                         ".kemo:Bold=true");
                control.fireViewCallback(engineDocument.get(), view.engineViewId,
                                         TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_INVALIDATE_TILES,
                                         "0, 0, 7680, 3840, 0, 0");
                // Waiting for the worker every eighth round keeps the posted work from piling up
                // without limit.
                if (i % 8 == 0)
                    control.waitForWorker(kit.kit().get());
            }
            done = true;
        });

    // Sends one request per view before reading any reply, so the views' renderings overlap. With
    // `fresh` the page and its wire ids are forgotten first, which makes the replies keyframes.
    // The ASSERTs in here leave only this lambda, so after a failure the test still reaches the
    // join; destroying a running `std::thread` would end the process.
    const auto exchange = [&](bool fresh)
    {
        for (View& view : views)
        {
            if (fresh)
            {
                view.page = ReferencePage();
                view.wids.clear();
            }
            kit.send(blockTileCombine(view.canonicalId, Across, Down, view.wids));
            view.pending = Across * Down;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto waiting = [&]
        {
            for (const View& view : views)
                if (view.pending > 0)
                    return true;
            return false;
        };
        while (waiting() && std::chrono::steady_clock::now() < deadline)
        {
            kit.pump(1);
            for (const std::string& frame : kit.takeFrames())
            {
                if (frame.rfind("tilecombine:", 0) != 0 && frame.rfind("tile:", 0) != 0)
                    continue;
                const TileDesc first = TileDesc::parseString(frame.substr(frame.find(':') + 1));
                for (View& view : views)
                {
                    if (view.canonicalId != first.getCanonicalViewId())
                        continue;
                    ASSERT_TRUE(view.page.feedMessage(frame.data(), frame.size()))
                        << view.page.lastError();
                    for (const ReferencePage::Tile& tile : view.page.lastTiles())
                    {
                        view.wids[{tile.key.x, tile.key.y}] = tile.wid;
                        // `pending` is unsigned. A tile that arrives when nothing is awaited must
                        // not take it below zero, or it would wrap to a huge number and the wait
                        // would run into the deadline.
                        view.pending -= std::min<std::size_t>(view.pending, 1);
                    }
                }
            }
        }
        ASSERT_FALSE(waiting()) << "replies missing";
    };

    // Both conditions matter: at least 8 rounds run, and rendering never stops while the engine
    // side is still making changes.
    for (int round = 0; round < Rounds || !done.load(); ++round)
        exchange(false);
    engineSide.join();
    // The joined thread only posted work to the worker. That work must be finished and its
    // callbacks pumped before the comparison, or the document could still change between the last
    // deltas and the keyframes.
    ASSERT_TRUE(control.waitForWorker(kit.kit().get()));
    kit.pump(10);

    // What the deltas built up equals fresh keyframes of the document as it is now.
    exchange(false);
    // Copies, because the fresh exchange resets each view's page.
    std::vector<ReferencePage> built;
    for (View& view : views)
        built.push_back(view.page);
    exchange(true);
    for (std::size_t i = 0; i < views.size(); ++i)
        for (int row = 0; row < Down; ++row)
            for (int column = 0; column < Across; ++column)
            {
                const ReferencePage::Key key{views[i].canonicalId, "0",   0,    column * Twips,
                                             row * Twips,          Twips, Twips};
                ASSERT_NE(built[i].find(key), nullptr);
                ASSERT_NE(views[i].page.find(key), nullptr);
                EXPECT_EQ(built[i].find(key)->pixels(), views[i].page.find(key)->pixels())
                    << "view " << views[i].sessionId << " tile " << column << ',' << row;
            }
}
