// The broker's tiles: requests answered from the cache or sent to a kit played by the test,
// renderings joined or asked again on the broker's clock, the drain of the requested tiles, and
// the kit's responses stored and delivered to every waiting view, whose page decodes them.

#include "wsd/DocumentBroker.hpp"

#include "common/Exceptions.hpp"
#include "common/Message.hpp"
#include "common/StringVector.hpp"
#include "common/TileDesc.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/TileCache.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/TileCombineSupport.hpp"
#include "test/wsd/TileTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::waitFor;
using wsdtest::combinedResponse;
using wsdtest::TileSide;
using wsdtest::TileTwips;
using wsdtest::View;

TileDesc tileAt(int x, int y, int tileTwips = TileTwips)
{
    return TileDesc(0, "0", 0, TileSide, TileSide, x, y, tileTwips, tileTwips, 0, 0, -1);
}

TileDesc withWid(TileDesc desc, TileWireId wid)
{
    desc.setWireId(wid);
    return desc;
}

/// A keyframe blob of the kit (type byte first) for a painting of `seed`.
std::vector<char> keyframe(unsigned seed, TileWireId wid)
{
    wsdtest::TileKit kit;
    return kit.encode(wsdtest::painting(seed), wid, true);
}

std::vector<TileDesc> grid3x2()
{
    return wsdtest::tileBlock(tileAt(0, 0), 3, 2);
}

class BrokerTilesTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        auto made = wsdtest::makeDocumentBroker(_file.url(), 11);
        made->setClockForTest([this] { return Clock::time_point() + 1000h + _elapsed.load(); });
        ASSERT_TRUE(_run.start(made));
        _kit = _run.kit.get();
        _broker = _run.broker;
        onBroker(
            [&]
            {
                _broker->setTileCacheForTest(std::make_unique<TileCache>(
                    "doc", std::chrono::system_clock::time_point(), false));
            });
    }

    void TearDown() override
    {
        _broker.reset();
        _run.stop();
        WsdServerFixture::TearDown();
    }

    void onBroker(const std::function<void()>& fn)
    {
        ASSERT_TRUE(wsdtest::runOnPoll(*_broker->getPoll(), fn));
    }

    /// A live view without a visible area (every tile may go to it).
    View liveView(const std::string& id)
    {
        View view = wsdtest::openView(*_broker, id);
        EXPECT_EQ("", view.error);
        if (view.session)
            onBroker([&] { view.session->setState(ClientSession::SessionState::LIVE); });
        return view;
    }

    /// What the kit received while `fn` ran on the broker's thread, up to a marker sent after
    /// it.
    std::vector<std::string> kitFramesOf(const std::function<void()>& fn)
    {
        const std::size_t from = _kit->received().size();
        onBroker(fn);
        onBroker([&] { _broker->getKitMessages().setKitLogLevel("marker"); });
        EXPECT_TRUE(_kit->waitFor("setloglevel marker"));
        const std::vector<std::string>& all = _kit->received();
        std::vector<std::string> frames;
        for (std::size_t i = from; i < all.size() && all[i] != "setloglevel marker"; ++i)
            if (all[i].rfind("tile", 0) == 0)
                frames.push_back(all[i]);
        return frames;
    }

    void respond(const std::string& text)
    {
        onBroker(
            [&]
            {
                const auto message = std::make_shared<Message>(text, Message::Dir::In);
                EXPECT_TRUE(_broker->handleInput(message));
            });
    }

    /// Feeds the page of `view` every tile frame not fed yet; the number fed.
    std::size_t decode(const View& view, wsdtest::FramePage& page, std::size_t& seen)
    {
        const std::vector<std::string> sent = view.sent();
        std::size_t fed = 0;
        for (; seen < sent.size(); ++seen)
        {
            if (sent[seen].rfind("tile:", 0) != 0 && sent[seen].rfind("delta:", 0) != 0)
                continue;
            EXPECT_TRUE(page.feed(sent[seen])) << page.lastError();
            ++fed;
        }
        return fed;
    }

    TileCache& cache() { return *_broker->getTileCache(); }

    std::atomic<Clock::duration> _elapsed{Clock::duration::zero()};
    kittest::TempDocument _file;
    wsdtest::BrokerOnFakeKit _run;
    wsdtest::FakeKit* _kit = nullptr;
    std::shared_ptr<DocumentBroker> _broker;
};

TEST_F(BrokerTilesTest, MissesGoToTheKitOnceAndEveryViewGetsTheRenderingHitsComeFromTheCache)
{
    const View one = liveView("1");
    const View two = liveView("2");

    TileCombined first = TileCombined::fromTiles(grid3x2());
    const std::vector<std::string> request = kitFramesOf(
        [&] { _broker->getTiles().handleTileCombinedRequest(first, true, one.session); });
    ASSERT_EQ(1u, request.size());
    EXPECT_EQ(TileCombined::fromTiles(first.getTiles()).serialize("tilecombine"), request[0]);
    for (const TileDesc& tile : first.getTiles())
        EXPECT_EQ(1, tile.getVersion());

    TileCombined second = TileCombined::fromTiles(grid3x2());
    // The drain asks again: the second view's version is above the one the rendering awaits.
    EXPECT_EQ(2u,
              kitFramesOf(
                  [&] { _broker->getTiles().handleTileCombinedRequest(second, true, two.session); })
                  .size());

    // One rendering answers both views.
    std::vector<std::vector<char>> blobs;
    for (unsigned i = 0; i < 6; ++i)
        blobs.push_back(keyframe(i, 100 + i));
    respond(combinedResponse(second.getTiles(), blobs));
    wsdtest::FramePage pageOne, pageTwo;
    std::size_t seenOne = 0, seenTwo = 0;
    EXPECT_EQ(6u, decode(one, pageOne, seenOne));
    EXPECT_EQ(6u, decode(two, pageTwo, seenTwo));
    for (unsigned i = 0; i < 6; ++i)
    {
        const ReferenceTileDecoder* tile = pageTwo.find(second.getTiles()[i]);
        ASSERT_NE(nullptr, tile);
        EXPECT_EQ(wsdtest::expectedPixels(wsdtest::painting(i)), tile->pixels()) << i;
    }

    // Hits: neither a "tile" nor a "tilecombine" reaches the kit.
    TileCombined again = TileCombined::fromTiles(grid3x2());
    const View three = liveView("3");
    EXPECT_TRUE(kitFramesOf(
                    [&]
                    {
                        _broker->getTiles().handleTileCombinedRequest(again, true, three.session);
                        _broker->getTiles().handleTileRequest(
                            StringVector::tokenize(tileAt(0, 0).serialize("tile")), true,
                            three.session);
                        EXPECT_TRUE(three.session->getRequestedTiles().empty());
                    })
                    .empty());
    wsdtest::FramePage pageThree;
    std::size_t seenThree = 0;
    // The single tile's frame replaced the queued one of the same tile.
    EXPECT_EQ(6u, decode(three, pageThree, seenThree));
    EXPECT_EQ(18u, _broker->getTiles().getRenderedTileCount());
}

TEST_F(BrokerTilesTest, EdgeCasesOfRequestsAndResponses)
{
    const View view = liveView("1");
    const std::vector<char> key = keyframe(1, 10);

    // A valid entry, oldwid 0 from the page: no rendering, the page's record restarts, so the
    // keyframe goes out.
    onBroker(
        [&]
        {
            cache().saveDataToCache(withWid(tileAt(0, 0), 10), key.data(), key.size());
            view.session->getClientWireIds().set(tileAt(0, 0), 10);
        });
    TileCombined valid = TileCombined::fromTiles({tileAt(0, 0)});
    EXPECT_TRUE(
        kitFramesOf([&]
                    { _broker->getTiles().handleTileCombinedRequest(valid, true, view.session); })
            .empty());
    wsdtest::FramePage page;
    std::size_t seen = 0;
    EXPECT_EQ(1u, decode(view, page, seen));
    EXPECT_TRUE(valid.hasOldWireId());

    // The same entry invalid: rendered with oldwid 1, the request carries the old wire ids.
    onBroker([&] { cache().lookupTile(tileAt(0, 0))->invalidate(); });
    TileCombined invalid = TileCombined::fromTiles({tileAt(0, 0)});
    std::vector<std::string> frames = kitFramesOf(
        [&] { _broker->getTiles().handleTileCombinedRequest(invalid, true, view.session); });
    ASSERT_EQ(1u, frames.size());
    EXPECT_NE(std::string::npos, frames[0].find(" oldwid=1")) << frames[0];

    // A delta tail of 131072 bytes is short, one byte more asks for a keyframe (oldwid 0).
    for (const std::size_t deltaBytes : {std::size_t(131072), std::size_t(131073)})
    {
        const TileDesc at = tileAt(TileTwips * 4, 0);
        onBroker(
            [&]
            {
                cache().saveDataToCache(withWid(at, 10), key.data(), key.size());
                // The stored delta loses its type byte.
                const std::vector<char> delta(deltaBytes + 1, 'D');
                cache().saveDataToCache(withWid(at, 11), delta.data(), delta.size());
                cache().lookupTile(at)->invalidate();
            });
        TileCombined tail = TileCombined::fromTiles({at});
        frames = kitFramesOf(
            [&] { _broker->getTiles().handleTileCombinedRequest(tail, true, view.session); });
        ASSERT_EQ(1u, frames.size()) << deltaBytes;
        // A keyframe is asked for with oldwid 0, which the request then does not list.
        EXPECT_EQ(deltaBytes == 131072, frames[0].find(" oldwid=1") != std::string::npos)
            << frames[0];
        respond(combinedResponse({at}, {keyframe(3, 50)}));
    }

    // A rendering joined in the drain until 5000 ms, asked again at 5001 ms; a single tile
    // always goes.
    for (const auto& [elapsed, requests] : {std::pair{5000ms, 1u}, std::pair{5001ms, 2u}})
    {
        const TileDesc at = tileAt(0, TileTwips * (elapsed == 5000ms ? 8 : 9));
        _elapsed = Clock::duration::zero();
        TileCombined start = TileCombined::fromTiles({at});
        EXPECT_EQ(1u,
                  kitFramesOf(
                      [&]
                      { _broker->getTiles().handleTileCombinedRequest(start, true, view.session); })
                      .size());
        _elapsed = elapsed;
        TileCombined later = TileCombined::fromTiles({at});
        EXPECT_EQ(requests,
                  kitFramesOf(
                      [&]
                      { _broker->getTiles().handleTileCombinedRequest(later, true, view.session); })
                      .size())
            << elapsed.count();
        EXPECT_EQ(1u, kitFramesOf(
                          [&]
                          {
                              _broker->getTiles().handleTileRequest(
                                  StringVector::tokenize(at.serialize("tile")), true, view.session);
                          })
                          .size());
    }

    // Two tile widths in one drain: two requests, in the order of their first tiles.
    onBroker(
        [&]
        {
            auto& requested = view.session->getRequestedTiles();
            requested.push_back(tileAt(0, TileTwips * 20, 1920));
            requested.push_back(tileAt(0, TileTwips * 20));
            requested.push_back(tileAt(TileTwips, TileTwips * 20, 1920));
        });
    frames = kitFramesOf([&] { _broker->getTiles().sendRequestedTiles(view.session); });
    ASSERT_EQ(2u, frames.size());
    EXPECT_NE(std::string::npos, frames[0].find("tileposx=0,3840 ")) << frames[0];
    EXPECT_NE(std::string::npos, frames[0].find("tilewidth=1920 ")) << frames[0];
    EXPECT_NE(std::string::npos, frames[1].find("tilewidth=3840 ")) << frames[1];
    onBroker([&] { EXPECT_TRUE(view.session->getRequestedTiles().empty()); });

    // A "tile:" response that ends at its line feed stores nothing; a "tilecombine:" one of that
    // shape stores an empty delta (the tile unchanged).
    const TileDesc empty = tileAt(0, TileTwips * 30);
    respond(withWid(empty, 60).serialize("tile:") + "\n");
    onBroker([&] { EXPECT_EQ(nullptr, cache().lookupTile(empty)); });
    onBroker([&] { cache().saveDataToCache(withWid(empty, 60), key.data(), key.size()); });
    respond(combinedResponse({empty}, {{}}));
    onBroker([&] { EXPECT_EQ(100u, cache().lookupTile(empty)->getLastWireId()); });
}

TEST_F(BrokerTilesTest, MalformedResponsesStayInsideTheMessage)
{
    const View view = liveView("1"); // The cache's size limit grows with the views.
    const std::vector<TileDesc> tiles = {tileAt(0, 0), tileAt(TileTwips, 0),
                                         tileAt(2 * TileTwips, 0)};
    const std::vector<std::vector<char>> blobs = {keyframe(1, 100), keyframe(2, 101),
                                                  keyframe(3, 102)};
    const int first = static_cast<int>(blobs[0].size());
    const int second = static_cast<int>(blobs[1].size());

    struct Row
    {
        const char* name;
        std::string text;
        std::size_t stored;
    };
    const Row rows[] = {
        {"ImgsizesOverTheLength", combinedResponse(tiles, blobs, {first, second, 1 << 30}), 2},
        {"AbsurdFirstImgsize", combinedResponse(tiles, blobs, {INT32_MAX, second, 1}), 0},
        {"NegativeImgsize", combinedResponse(tiles, blobs, {first, -5, 1}), 0},
        {"NoHeaderLine", combinedResponse(tiles, blobs).substr(0, 40), 0},
        {"TileWithoutHeaderLine", withWid(tiles[0], 5).serialize("tile:"), 0},
        {"BadTileDescriptor", "tile: nviewid=0 part=x width=0\nabc", 0},
        {"BadGoneTile", "tilegone: part=", 0},
    };
    for (const Row& row : rows)
    {
        onBroker([&] { cache().clear(); });
        respond(row.text);
        onBroker([&] { EXPECT_EQ(row.stored, cache().getTileCount()) << row.name; });
    }
}

TEST(TileDataTest, ChangesSinceTheNewestIdAreNoneSinceZeroEverything)
{
    TileData tile;
    const std::vector<char> key = {'Z', 'k', 'e', 'y'};
    const std::vector<char> delta = {'D', 'd'};
    tile.appendBlob(5, key.data(), key.size());
    tile.appendBlob(6, delta.data(), delta.size());

    struct Row
    {
        TileWireId since;
        bool result;
        std::string bytes;
    };
    for (const Row& row : {Row{6, false, "old"}, Row{7, false, "old"}, Row{0, true, "oldkeyd"},
                           Row{4, true, "oldkeyd"}, Row{5, true, "oldd"}})
    {
        std::vector<char> out = {'o', 'l', 'd'};
        EXPECT_EQ(row.result, tile.appendChangesSince(out, row.since)) << row.since;
        EXPECT_EQ(row.bytes, std::string(out.begin(), out.end())) << row.since;
    }
    std::vector<char> out;
    EXPECT_FALSE(TileData().appendChangesSince(out, 0));

    // A chain that crosses the 32-bit wrap of the wire ids is read in its own order.
    TileData wrapped;
    wrapped.appendBlob(4294967294u, key.data(), key.size());
    wrapped.appendBlob(4294967295u, delta.data(), delta.size());
    const std::vector<char> last = {'D', 'e'};
    wrapped.appendBlob(1, last.data(), last.size());
    for (const Row& row :
         {Row{4294967294u, true, "oldde"}, Row{4294967295u, true, "olde"},
          Row{4294967290u, true, "oldkeyde"}, Row{1, false, "old"}, Row{2, false, "old"}})
    {
        std::vector<char> bytes = {'o', 'l', 'd'};
        EXPECT_EQ(row.result, wrapped.appendChangesSince(bytes, row.since)) << row.since;
        EXPECT_EQ(row.bytes, std::string(bytes.begin(), bytes.end())) << row.since;
    }
}

TEST(BrokerTilesWithoutCacheTest, RequestsBeforeTheLoadAreDropped)
{
    const auto broker = wsdtest::makeDocumentBroker("file:///tmp/no-cache.odt");
    auto handler = std::make_shared<nettest::RecordingHandler>();
    const auto session =
        std::make_shared<ClientSession>(handler, "1", broker, broker->getPublicUri(), false,
                                        RequestDetails("file:///tmp/no-cache.odt"));
    TileCombined combined = TileCombined::fromTiles(grid3x2());
    broker->getTiles().handleTileCombinedRequest(combined, true, session);
    broker->getTiles().handleTileRequest(StringVector::tokenize(tileAt(0, 0).serialize("tile")),
                                         true, session);
    EXPECT_TRUE(session->getRequestedTiles().empty());
    EXPECT_EQ(0u, broker->getTiles().getRenderedTileCount());
    EXPECT_THROW(
        broker->getTiles().handleTileRequest(StringVector::tokenize("tile part=x"), true, session),
        BadArgumentException);
}

} // namespace
