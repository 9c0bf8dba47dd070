// Tile delivery of a client session: the on-the-fly limit, visibility against split panes, the
// time-out on the broker's clock, acknowledgements, keyframes or deltas from cached tiles (as
// the page decodes them), invalidations turned into tile requests, "firsttilesent" to the kit,
// and permissions and file mode.

#include "wsd/ClientSession.hpp"

#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Png.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/TileCache.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/TileTestSupport.hpp"
#include "test/wsd/ViewsOnFakeKit.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wsdtest::TileSide;
using wsdtest::TileTwips;

const std::string DocumentUri = "file:///tmp/client-tiles.ods";

// The position is in twips, and tiles of the grid start at multiples of TileTwips, though some
// tests pass other positions to probe an edge. An `id` of -1 is an ordinary tile; the tests pass 5
// for one with an id, which visibility and the limit treat differently.
TileDesc tileAt(int x, int y, const std::string& part = "0", int mode = 0, int id = -1)
{
    return TileDesc(0, part, mode, TileSide, TileSide, x, y, TileTwips, TileTwips, 1, 0, id);
}

// Works on its own copy, so the descriptor a test reuses keeps its wire id.
TileDesc withWid(TileDesc desc, TileWireId wid)
{
    desc.setWireId(wid);
    return desc;
}

/// A session of a broker that is made but not started: everything runs on the test thread.
class ClientSessionTilesTest : public testing::Test
{
protected:
    // Members are initialised in the order of their declaration: `_broker` and `_handler` come
    // before `_session`, which uses both. Moving `_session` above them would read them before they
    // are made.
    ClientSessionTilesTest()
        : _handler(std::make_shared<nettest::RecordingHandler>()),
          _session(std::make_shared<ClientSession>(_handler, "1", _broker, _broker->getPublicUri(),
                                                   false, RequestDetails(DocumentUri)))
    {
        // The broker asks for `_now` on each reading, so a test moves time by changing the field
        // and never has to sleep.
        _broker->setClockForTest([this] { return _now; });
    }

    // A reference to the live state: a write to it changes what the session works out next, with
    // no message from the page.
    ClientSession::ViewState& view() { return _session->viewState(); }

    /// A view of part 0 with tiles of TileSide pixels and TileTwips twips.
    void showArea(Rectangle area, int splitX = 0, int splitY = 0)
    {
        // Sets the selected part and the part of the visible area alike, as they are once the page
        // has caught up; a test of the moment between sets one of them afterwards. A split of 0
        // means no frozen pane in that direction.
        ClientSession::ViewState& state = view();
        state.part = "0";
        state.visibleAreaPart = "0";
        state.visibleArea = area;
        state.splitX = splitX;
        state.splitY = splitY;
        state.tileWidthPixel = state.tileHeightPixel = TileSide;
        state.tileWidthTwips = state.tileHeightTwips = TileTwips;
    }

    // `_seen` carries over between calls, so each call gives what was sent since the last one.
    std::vector<std::string> drain() { return wsdtest::writeOut(*_session, *_handler, _seen); }
    std::vector<TileWireId> onFly() const { return wsdtest::tilesOnFly(*_session); }

    /// Sends the cached `tile` as the broker would (the descriptor carries the newest wire id
    /// `wid`), feeds the one frame the page got to `page` and gives it.
    std::string sendCached(wsdtest::FramePage& page, const TileDesc& desc, const Tile& tile,
                           TileWireId wid)
    {
        // The copy gets the newest wire id, while `tile` may hold older blobs as well. The session
        // picks from them what this page still lacks, and feeding the result to `page` checks that
        // it can be decoded.
        TileDesc sent = desc;
        sent.setWireId(wid);
        EXPECT_TRUE(_session->sendTileNow(sent, tile));
        const std::vector<std::string> frames = drain();
        EXPECT_EQ(1u, frames.size());
        for (const std::string& frame : frames)
            EXPECT_TRUE(page.feed(frame)) << page.lastError();
        return frames.empty() ? std::string() : frames.front();
    }

    // Starts 1000 hours after the clock's epoch, so a default-made time point would count as very
    // old and not as now.
    Clock::time_point _now = Clock::time_point() + 1000h;
    std::shared_ptr<DocumentBroker> _broker = wsdtest::makeDocumentBroker(DocumentUri);
    std::shared_ptr<nettest::RecordingHandler> _handler;
    std::shared_ptr<ClientSession> _session;
    std::size_t _seen = 0;
};

TEST_F(ClientSessionTilesTest, OnFlyLimitCoversTheVisibleAreaWithTenPercentMore)
{
    struct Row
    {
        int twips;
        Rectangle area;
        std::size_t limit;
    };
    // With no tile size the limit is a fixed 200. Otherwise it is columns x rows plus 10 %,
    // rounded down: 12 x 1.1 = 13.2 gives 13. Negative edges count as 0, so the fourth row has the
    // same limit as the second. The tile count is capped at 1024, and 1024 x 1.1 = 1126.4 gives
    // 1126.
    const Row rows[] = {
        {0, {0, 0, 350, 250}, 200},
        {100, {0, 0, 350, 250}, 13}, // 4 columns x 3 rows x 1.1
        {100, {0, 0, 50, 50}, 10},   // 1.1 raised to 10
        {100, {-500, -20, 350, 250}, 13},
        // 2^31 columns and rows, or a row of 2000 tiles: more than a screen shows, so what one
        // does.
        {1, {0, 0, INT_MAX, INT_MAX}, 1126},
        {100, {0, 0, 200000, 50}, 1126},
        {100, {0, 0, 3199, 3199}, 1126}, // 32 x 32, plus 10 %
    };
    for (const Row& row : rows)
    {
        view().visibleArea = row.area;
        view().tileWidthTwips = view().tileHeightTwips = row.twips;
        EXPECT_EQ(row.limit, _session->getTiles().getTilesOnFlyUpperLimit()) << row.twips;
    }
}

TEST_F(ClientSessionTilesTest, VisibilityAgainstEveryPane)
{
    struct Row
    {
        const char* name;
        TileDesc tile;
        bool split;
        std::uint8_t visibility;
    };
    // The area lies far from the origin, so the frozen panes there are not near the main pane:
    // main [102000, 101000]-[110000, 106000], margin 2 x 10000.
    const Rectangle area{100000, 100000, 110000, 106000};
    // 4 is inside or touching a pane, 3 within the margin of the main pane, 2 farther away, 1
    // another part or mode, 0 a tile with an id. Edges are inclusive: the right edge 110000 plus
    // the margin 20000 makes 130000 still near and 130001 not. Without a split the whole area is
    // the main pane. The id is looked at before the part, as the last row shows.
    const Row rows[] = {
        {"InMain", tileAt(103680, 103680), false, 4},
        {"TouchingMainsLeftEdge", tileAt(102000 - TileTwips, 103680), true, 4},
        {"TouchingMainsBottomEdge", tileAt(103680, 106000), false, 4},
        {"NearMain", tileAt(110001, 103680), false, 3},
        {"AtTheMarginsEdge", tileAt(130000, 103680), false, 3},
        {"PastTheMargin", tileAt(130001, 103680), false, 2},
        {"FarAway", tileAt(0, 0), false, 2},
        {"TopLeftPane", tileAt(0, 0), true, 4},
        {"TopBand", tileAt(103680, 0), true, 4},
        {"LeftBand", tileAt(0, 103680), true, 4},
        {"BelowTheTopBand", tileAt(103680, 40000), true, 2},
        {"BesideTheLeftBand", tileAt(40000, 103680), true, 2},
        {"OtherPart", tileAt(103680, 103680, "1"), true, 1},
        {"OtherMode", tileAt(103680, 103680, "0", 1), true, 1},
        {"WithAnId", tileAt(103680, 103680, "0", 0, 5), true, 0},
        {"OtherPartWithAnId", tileAt(0, 0, "1", 0, 5), true, 0},
    };
    for (const Row& row : rows)
    {
        // The area goes to each row unchanged while the split comes and goes: FarAway and
        // TopLeftPane are the same tile at 0, 0, rated 2 without frozen panes and 4 with them.
        showArea(area, row.split ? 2000 : 0, row.split ? 1000 : 0);
        EXPECT_EQ(row.visibility, _session->getTiles().getTileVisibility(row.tile)) << row.name;
    }

    // In a text document the part does not matter: part 3 is rated 4 although part 0 is selected.
    // The split area of the last row is still set here.
    _session->setTextDocument(true);
    EXPECT_EQ(4, _session->getTiles().getTileVisibility(tileAt(103680, 103680, "3")));
    // An area without width shows no tile, even though x = 5000 lies within the tile from 3840 to
    // 7680. Such a tile may still be sent, or a page that has not yet given its area would wait
    // for it.
    showArea(Rectangle{5000, 0, 5000, 100});
    EXPECT_EQ(2, _session->getTiles().getTileVisibility(tileAt(3840, 0)));
    EXPECT_TRUE(_session->getTiles().shouldSendTileNow(tileAt(3840, 0))) << "no visible area";
}

TEST_F(ClientSessionTilesTest, PastTheLimitOnlyVisibleTilesAndTilesWithAnIdGo)
{
    // The right and bottom edges count as well: 7680 / 3840 + 1 = 3 columns and 3840 / 3840 + 1 =
    // 2 rows. 6 x 1.1 = 6.6 is then raised to 10.
    showArea(Rectangle{0, 0, 7680, 3840}); // 3 x 2 tiles: the limit is 10
    ASSERT_EQ(10u, _session->getTiles().getTilesOnFlyUpperLimit());
    // Nine unacknowledged tiles are one below the limit, so even a tile far outside the area goes.
    // The tenth reaches the limit, and from then on visibility decides.
    for (TileWireId wid = 1; wid <= 9; ++wid)
        _session->getTiles().getTilesOnFly().emplace_back(wid, _now);
    EXPECT_TRUE(_session->getTiles().shouldSendTileNow(tileAt(100 * TileTwips, 0)));
    _session->getTiles().getTilesOnFly().emplace_back(10, _now);

    EXPECT_TRUE(_session->getTiles().shouldSendTileNow(tileAt(3840, 0)));
    EXPECT_FALSE(_session->getTiles().shouldSendTileNow(tileAt(100 * TileTwips, 0)));
    EXPECT_FALSE(_session->getTiles().shouldSendTileNow(tileAt(0, 0, "1")));
    // Neither its distance nor its other part holds this tile back: one with an id is rated 0,
    // which passes the limit.
    EXPECT_TRUE(_session->getTiles().shouldSendTileNow(tileAt(100 * TileTwips, 0, "1", 0, 5)));
    EXPECT_EQ(0, _session->getTiles().getTileVisibility(tileAt(100 * TileTwips, 0, "1", 0, 5)));

    // The visible area is still of another part: any tile of the selected part goes.
    view().visibleAreaPart = "1";
    EXPECT_TRUE(_session->getTiles().shouldSendTileNow(tileAt(100 * TileTwips, 0)));
    EXPECT_FALSE(_session->getTiles().shouldSendTileNow(tileAt(0, 0, "1")));

    view().visibleAreaPart = "0";
    Log::CaptureForTest log(Log::Level::Trace);
    // An empty tile is enough, as the limit decides first: sendTileNow answers false, queues
    // nothing and leaves the tile to the cache.
    const Tile tile = std::make_shared<TileData>();
    EXPECT_FALSE(_session->sendTileNow(tileAt(100 * TileTwips, 0), tile));
    EXPECT_TRUE(log.contains("Keeping tile in the cache for now: "));
    EXPECT_FALSE(_session->hasQueuedMessages());
}

TEST_F(ClientSessionTilesTest, UnacknowledgedTilesTimeOutOnTheBrokersClock)
{
    // Queueing a "tile:" frame is enough to track its wire id as on the fly, stamped with the
    // broker's clock; the test adds nothing to the list itself.
    const auto queueTile = [&](int x, TileWireId wid)
    { _session->sendBinaryFrame(withWid(tileAt(x, 0), wid).serialize("tile:", "\n")); };
    const Clock::time_point start = _now;
    queueTile(0, 1);
    _now += 1s;
    queueTile(TileTwips, 2);
    _now += 1s;
    queueTile(2 * TileTwips, 3);
    ASSERT_EQ((std::vector<TileWireId>{1, 2, 3}), onFly());

    _session->getTiles().removeOutdatedTilesOnFly(start + 9500ms);
    EXPECT_EQ((std::vector<TileWireId>{1, 2, 3}), onFly());
    // Exactly 10 s is still in time; the oldest tile has to be over it before anything is removed.
    _session->getTiles().removeOutdatedTilesOnFly(start + 10000ms);
    EXPECT_EQ((std::vector<TileWireId>{1, 2, 3}), onFly()) << "not over 10 s yet";

    Log::CaptureForTest log(Log::Level::Warning);
    // 10.5 s and 9.5 s old: both go; the third, 8.5 s old, stays.
    _session->getTiles().removeOutdatedTilesOnFly(start + 10500ms);
    // Once the oldest tile is overdue, younger ones close behind go with it: the second is dropped
    // at 9.5 s, an age at which the first one stayed when it was the oldest.
    EXPECT_EQ((std::vector<TileWireId>{3}), onFly());
    EXPECT_EQ(1u, log.count("client not consuming tiles; stalled for 10 seconds: removed "
                            "tracking for 2 on the fly tiles"));
}

TEST_F(ClientSessionTilesTest, TileProcessedAcknowledgesUnsignedWireIds)
{
    // 2147483648 and 4294967295 do not fit a signed 32-bit integer. Parsed as signed they would be
    // rejected or turn negative, and their tiles would stay on the fly until the time-out. 7 gets
    // no acknowledgement and must remain.
    for (const TileWireId wid : {12u, 13u, 2147483648u, 4294967295u, 7u})
        _session->getTiles().getTilesOnFly().emplace_back(wid, _now);

    Log::CaptureForTest log(Log::Level::Information);
    // Each item is handled on its own, so "x" between two good ids does not stop the next one.
    // 99999999999 does not fit 32 bits and must be rejected, not cut down to some other tile's id.
    for (const char* item : {"12", "x", "13", "2147483648", "4294967295", "-1", "99999999999"})
        _session->getTiles().handleTileProcessedItem(item);
    EXPECT_EQ(std::vector<TileWireId>{7}, onFly());
    EXPECT_TRUE(log.contains("Invalid syntax for tileprocessed wireid 'x'"));
    EXPECT_TRUE(log.contains("Invalid syntax for tileprocessed wireid '-1'"));
    EXPECT_TRUE(log.contains("Invalid syntax for tileprocessed wireid '99999999999'"));
    EXPECT_FALSE(log.contains("unknown wire-id")) << "invalid items are not acknowledged";

    // The trailing space is accepted and the item read as 8. That is a valid number but not a tile
    // on the fly, which is a different log line from the syntax one.
    _session->getTiles().handleTileProcessedItem("8 ");
    EXPECT_TRUE(log.contains("Tileprocessed message with an unknown wire-id '8' from session 1"));
}

TEST_F(ClientSessionTilesTest, CachedTilesGoAsKeyframesOrAsTheDeltasThePageLacks)
{
    wsdtest::TileKit kit;
    wsdtest::FramePage page;
    const TileDesc desc = tileAt(0, 0);
    const Tile tile = std::make_shared<TileData>();
    const auto store = [&](TileWireId wid, bool keyframe)
    {
        const std::vector<char> blob = kit.encode(wsdtest::painting(wid), wid, keyframe);
        // A keyframe blob starts with Z and a delta with D. The ASSERT leaves just this lambda: a
        // wrong blob is not appended, and the test goes on to its own checks.
        ASSERT_EQ(keyframe ? 'Z' : 'D', blob[0]);
        tile->appendBlob(wid, blob.data(), blob.size());
    };
    const auto send = [&](TileWireId wid) { return sendCached(page, desc, tile, wid); };
    // A tile the page does not have gives an empty picture, so the comparison fails instead of
    // reading through a null pointer.
    const auto pixels = [&]
    { return page.find(desc) ? page.find(desc)->pixels() : wsdtest::Pixels(); };

    store(10, true);
    const std::string first = send(10);
    // rfind(text, 0) looks at position 0 alone, so a result of 0 means that the frame starts with
    // that text.
    EXPECT_EQ(0u, first.rfind(withWid(desc, 10).serialize("tile:", "\n"), 0));
    EXPECT_EQ(wsdtest::expectedPixels(wsdtest::painting(10)), pixels());

    // Two deltas later the page gets both, and only them.
    store(11, false);
    store(12, false);
    const std::string second = send(12);
    const std::string header = withWid(desc, 12).serialize("delta:", "\n");
    EXPECT_EQ(0u, second.rfind(header, 0));
    std::vector<char> newer;
    // What the tile holds after wire id 10, the last one the page got. The frame must be as long
    // as the header plus these bytes, which rules out a repeated keyframe or a missing delta.
    ASSERT_TRUE(tile->appendChangesSince(newer, 10));
    EXPECT_EQ(header.size() + newer.size(), second.size());
    EXPECT_EQ(wsdtest::expectedPixels(wsdtest::painting(12)), pixels());

    // Nothing newer: the header line alone.
    EXPECT_EQ(header, send(12));
    EXPECT_EQ(wsdtest::expectedPixels(wsdtest::painting(12)), pixels());

    // A new keyframe: the page's last tile is no longer covered.
    store(20, true);
    EXPECT_EQ(0u, send(20).rfind("tile:", 0));
    EXPECT_EQ(wsdtest::expectedPixels(wsdtest::painting(20)), pixels());

    // A PNG goes whole every time.
    const Tile png = std::make_shared<TileData>();
    std::vector<char> image;
    const wsdtest::Pixels painted = wsdtest::painting(30);
    ASSERT_TRUE(Png::encodeSubBufferToPNG(painted.data(), 0, 0, TileSide, TileSide, TileSide,
                                          TileSide, image, TVKIT_TILEMODE_RGBA));
    png->appendBlob(30, image.data(), image.size());
    const TileDesc other = tileAt(TileTwips, 0);
    // The second round has the same wire id as the first. A compressed tile would then be a bare
    // header, as above, but a PNG cannot be sent as a change and so goes again in full.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(_session->sendTileNow(withWid(other, 30), png));
        const std::vector<std::string> frames = drain();
        ASSERT_EQ(1u, frames.size());
        const std::string pngHeader = withWid(other, 30).serialize("tile:", "\n");
        EXPECT_EQ(pngHeader + std::string(image.begin(), image.end()), frames.front());
        EXPECT_TRUE(page.feed(frames.front())) << page.lastError();
    }
    EXPECT_EQ(wsdtest::expectedPixels(painted), page.find(other)->pixels());
}

TEST_F(ClientSessionTilesTest, AChainAcrossTheWireIdWrapKeepsThePageCurrent)
{
    wsdtest::TileKit kit;
    wsdtest::FramePage page;
    const TileDesc desc = tileAt(0, 0);
    const Tile tile = std::make_shared<TileData>();
    const auto store = [&](TileWireId wid, bool keyframe)
    {
        // The modulo turns huge wire ids into small picture numbers. `shows` applies the same
        // mapping, so both sides speak of the same picture.
        const std::vector<char> blob = kit.encode(wsdtest::painting(wid % 97), wid, keyframe);
        tile->appendBlob(wid, blob.data(), blob.size());
    };
    const auto send = [&](TileWireId wid) { return sendCached(page, desc, tile, wid); };
    const auto shows = [&](TileWireId wid)
    {
        return page.find(desc) &&
               page.find(desc)->pixels() == wsdtest::expectedPixels(wsdtest::painting(wid % 97));
    };

    // The keyframe just before the 32-bit wrap, its deltas on both sides of it.
    store(4294967294u, true);
    EXPECT_EQ(0u, send(4294967294u).rfind("tile:", 0));
    // The chain goes from 4294967295 straight to 1. An id of 0 is left out; in the invalidation
    // test an old wire id of 0 stands for a tile that needs a keyframe.
    store(4294967295u, false);
    store(1, false);
    // As plain numbers 1 is smaller than 4294967294. An ordinary comparison would take the deltas
    // for older than the page's tile and leave them out, so the order has to hold across the wrap.
    EXPECT_EQ(0u, send(1).rfind("delta:", 0));
    EXPECT_TRUE(shows(1));
    store(2, false);
    store(3, false);
    EXPECT_EQ(0u, send(3).rfind("delta:", 0));
    EXPECT_TRUE(shows(3));

    // Nothing newer than what the page holds: the header alone.
    EXPECT_EQ(withWid(desc, 3).serialize("delta:", "\n"), send(3));
}

TEST_F(ClientSessionTilesTest, InvalidationsAskForTheTilesOfEveryPaneOnce)
{
    struct Row
    {
        const char* name;
        std::string message;
        bool textDocument;
        std::vector<std::pair<int, int>> tiles;
    };
    // Part -1 stands for every part, so the selected part is affected whatever it is.
    const std::string anyPart = "invalidatetiles: part=-1 mode=0 x=0 y=0 width=5000 "
                                "height=5000 wid=9";
    // The invalid area from 0 to 5000 reaches into the second tile, which spans 3840 to 7680, but
    // not the third, which starts at 7680: two columns by two rows.
    const std::vector<std::pair<int, int>> corner = {{0, 0}, {3840, 0}, {0, 3840}, {3840, 3840}};
    // The last row meets the view in the single point 11520, 7680, where four tiles touch. As
    // touching counts, the tiles ending there and the ones starting there are all asked for.
    const Row rows[] = {
        // The four panes overlap in the corner's tiles: each is asked for once.
        {"FrozenPanesEachTileOnce", anyPart, false, corner},
        {"SelectedPart", "invalidatetiles: part=0 mode=0 x=0 y=0 width=5000 height=5000 wid=9",
         false, corner},
        {"OtherPart",
         "invalidatetiles: part=1 mode=0 x=0 y=0 width=5000 height=5000 wid=9",
         false,
         {}},
        {"OtherPartOfATextDocument",
         "invalidatetiles: part=1 mode=0 x=0 y=0 width=5000 height=5000 wid=9", true, corner},
        {"OtherMode",
         "invalidatetiles: part=0 mode=1 x=0 y=0 width=5000 height=5000 wid=9",
         false,
         {}},
        {"OutsideEveryPane",
         "invalidatetiles: part=0 mode=0 x=20000 y=20000 width=10 height=10 wid=9",
         false,
         {}},
        {"TouchingTheMainPaneCorner",
         "invalidatetiles: part=0 mode=0 x=11520 y=7680 width=10 height=10 wid=9",
         false,
         {{11520, 7680}, {7680, 7680}, {11520, 3840}, {7680, 3840}}},
    };
    for (const Row& row : rows)
    {
        showArea(Rectangle{0, 0, 11520, 7680}, 2000, 2000);
        // Set anew for each row, or the text document row would make the later ones ignore the
        // part.
        _session->setTextDocument(row.textDocument);
        std::vector<std::pair<int, int>> got;
        // Without a cache to ask, each tile gets old wire id 1, so a delta will do. Wire id 0 and
        // version -1 show that the request is not yet tied to a rendering.
        for (const TileDesc& tile : _session->getTiles().getInvalidatedTiles(row.message, nullptr))
        {
            got.emplace_back(tile.getTilePosX(), tile.getTilePosY());
            EXPECT_EQ(1u, tile.getOldWireId());
            EXPECT_EQ(0u, tile.getWireId());
            EXPECT_EQ(-1, tile.getVersion());
        }
        // Row by row: the order of the tiles within the panes.
        std::sort(got.begin(), got.end());
        std::vector<std::pair<int, int>> want = row.tiles;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got) << row.name;
    }

    // Order: the top-left pane's tiles first, each row left to right.
    const std::vector<TileDesc> ordered =
        _session->getTiles().getInvalidatedTiles(anyPart, nullptr);
    ASSERT_EQ(4u, ordered.size());
    for (std::size_t i = 0; i < corner.size(); ++i)
        EXPECT_EQ(corner[i], std::make_pair(ordered[i].getTilePosX(), ordered[i].getTilePosY()));

    // A tile the cache does not hold needs a keyframe.
    TileCache cache(DocumentUri, std::chrono::system_clock::now(), false);
    const std::vector<char> blob = wsdtest::TileKit().encode(wsdtest::painting(1), 1, true);
    // Puts just the tile at 0, 0 into the cache. It is first in the order checked above, so
    // withCache[0] keeps old wire id 1 while the next tile gets 0.
    cache.saveDataToCache(withWid(tileAt(0, 0), 1), blob.data(), blob.size());
    const std::vector<TileDesc> withCache =
        _session->getTiles().getInvalidatedTiles(anyPart, &cache);
    ASSERT_EQ(4u, withCache.size());
    EXPECT_EQ(1u, withCache[0].getOldWireId());
    EXPECT_EQ(0u, withCache[1].getOldWireId());

    // No tile grid, or a closing view: nothing.
    view().tileWidthTwips = 0;
    EXPECT_TRUE(_session->getTiles().getInvalidatedTiles(anyPart, nullptr).empty());
    // Brings the tile grid back, so that the empty result below comes from the closing view and
    // not from the missing grid.
    showArea(Rectangle{0, 0, 11520, 7680}, 2000, 2000);
    _session->setCloseFrame();
    EXPECT_TRUE(_session->getTiles().getInvalidatedTiles(anyPart, nullptr).empty());
}

TEST_F(ClientSessionTilesTest, PermissionsComeBeforeTheFileMode)
{
    // The permission is sent each time it is set, even when it has not changed: two calls give two
    // messages.
    _session->setReadOnly(true);
    _session->setReadOnly(true);
    EXPECT_TRUE(_session->isReadOnly());
    EXPECT_EQ((std::vector<std::string>{"perm: readonly", "perm: readonly"}), drain());

    struct Row
    {
        const char* name;
        bool readOnly;
        bool editComment;
        bool manageRedlines;
        bool readOnlyFile;
        std::vector<std::string> page;
    };
    // "readOnlyFile" appears in the JSON only when it is true, as in the second row. The other
    // flags are always written out, false included.
    const Row rows[] = {
        {"Pdf",
         true,
         true,
         false,
         false,
         {"perm: readonly", "filemode:{\"readOnly\": true, \"editComment\": true, "
                            "\"manageRedlines\": false, \"viewModeExtensions\": \"\"}"}},
        {"ReadOnlyFile",
         true,
         false,
         false,
         true,
         {"perm: readonly",
          "filemode:{\"readOnly\": true, \"readOnlyFile\": true, \"editComment\": false, "
          "\"manageRedlines\": false, \"viewModeExtensions\": \"\"}"}},
        {"PdfManagingRedlines",
         true,
         true,
         true,
         false,
         {"perm: readonly", "filemode:{\"readOnly\": true, \"editComment\": true, "
                            "\"manageRedlines\": true, \"viewModeExtensions\": \"\"}"}},
    };
    for (const Row& row : rows)
    {
        // The permission goes first and the file mode after it; the expected lists are compared in
        // order, so swapping the two calls would fail each row.
        _session->setReadOnly(row.readOnly);
        _session->sendFileMode(row.readOnly, row.editComment, row.manageRedlines, row.readOnlyFile);
        EXPECT_EQ(row.page, drain()) << row.name;
    }
    // A file that can be written: no file mode.
    _session->setReadOnly(false);
    EXPECT_FALSE(_session->isReadOnly());
    EXPECT_EQ(std::vector<std::string>{"perm: edit"}, drain());
}

TEST_F(ClientSessionTilesTest, DownloadIdsArePurposesOnly)
{
    // The id must match one of the three names exactly: another case, a trailing space or a path
    // is refused, and the log line shows the id as it came.
    Log::CaptureForTest log(Log::Level::Warning);
    for (const char* id : {"slideshow", "export", "print"})
        EXPECT_TRUE(_session->filterDownloadAs(id)) << id;
    for (const char* id : {"Export", "slideshow ", "../x"})
    {
        EXPECT_FALSE(_session->filterDownloadAs(id)) << id;
        EXPECT_TRUE(log.contains(std::string("Unknown downloadas id [") + id + ']')) << id;
    }
    // An empty id is refused too, but is reported as a missing value and not as an unknown one.
    EXPECT_FALSE(_session->filterDownloadAs(""));
    EXPECT_TRUE(log.contains("No value of id in downloadas message"));
}

// ---- With a started broker and a kit played by the test ---------------------------------------

class ClientSessionTilesOnKitTest : public wsdtest::BrokerOnFakeKitTest
{
protected:
    ClientSessionTilesOnKitTest() : BrokerOnFakeKitTest(7) {}
};

TEST_F(ClientSessionTilesOnKitTest, FirstTileSentGoesToTheKitOncePerView)
{
    const wsdtest::View one = wsdtest::openView(*_run.broker, "1");
    const wsdtest::View two = wsdtest::openView(*_run.broker, "2");
    ASSERT_TRUE(one.session && two.session);
    const Tile tile = std::make_shared<TileData>();
    const std::vector<char> blob = wsdtest::TileKit().encode(wsdtest::painting(1), 1, true);
    tile->appendBlob(1, blob.data(), blob.size());
    // Sent in a task of the broker, whose thread owns the sessions once it is started; the tests
    // above could call the session directly because their broker was not.
    onBroker(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                one.session->sendTileNow(withWid(tileAt(0, 0), 1), tile);
            two.session->sendTileNow(withWid(tileAt(0, 0), 1), tile);
        });
    // The second view sends after all three tiles of the first one. Once its message is here, any
    // repeat for the first view should have come too, so the count below does not end too early.
    ASSERT_TRUE(_run.kit->waitFor("child-2 firsttilesent"));
    std::size_t first = 0;
    for (const std::string& frame : _run.kit->received())
        first += frame == "child-1 firsttilesent";
    EXPECT_EQ(1u, first);
    // The same tile three times: the page gets the newest frame.
    std::size_t frames = 0;
    for (const std::string& message : one.sent())
        frames += message.rfind("tile:", 0) == 0;
    EXPECT_EQ(1u, frames);
}

} // namespace
