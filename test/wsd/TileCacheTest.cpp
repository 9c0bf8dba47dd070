// The tile cache: delta chains decoded as the page decodes them, eviction and limits,
// invalidation, renderings in progress with their subscribers, text streams and the owner check.

#include "wsd/TileCache.hpp"

#include "common/Log.hpp"
#include "common/Png.hpp"
#include "kit/Delta.hpp"
#include "test/InvariantFailures.hpp"
#include "test/kit/ReferenceDecoder.hpp"
#include "test/CaseNames.hpp"
#include "test/wsd/TileTestSupport.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int Side = wsdtest::TileSide;
constexpr int Twips = wsdtest::TileTwips;

using wsdtest::painting;
using wsdtest::Pixels;
using Clock = std::chrono::steady_clock;
using Kit = wsdtest::TileKit;

Pixels expected(const Pixels& p)
{
    return wsdtest::expectedPixels(p);
}

TileDesc tileAt(int x, int y, const std::string& part = "0", int mode = 0, CanonicalViewId view = 0,
                int ver = 1, int id = -1)
{
    return TileDesc(view, part, mode, Side, Side, x, y, Twips, Twips, ver, 0, id);
}

TileDesc withWid(TileDesc desc, TileWireId wid)
{
    desc.setWireId(wid);
    return desc;
}

std::vector<char> blob(char type, std::size_t storedBytes)
{
    std::vector<char> bytes(storedBytes + 1, 'x');
    bytes[0] = type;
    return bytes;
}

using wsdtest::applyChanges;

/// A view that records what it was sent, into a log shared by all views of a test.
class RecordingSubscriber : public TileSubscriber
{
public:
    RecordingSubscriber(std::string id, std::vector<std::string>& log)
        : _id(std::move(id)), _log(log)
    {
    }

    bool sendTileNow(const TileDesc& desc, const Tile& tile) override
    {
        _log.push_back(_id + " tile ver=" + std::to_string(desc.getVersion()) +
                       " wid=" + std::to_string(tile->getLastWireId()));
        return true;
    }
    bool sendTextFrame(const char* buffer, int length) override
    {
        _log.push_back(_id + ' ' + std::string(buffer, length));
        return true;
    }
    const std::string& getId() const override { return _id; }
    const std::string& getUserId() const override { return _userId; }
    const std::string& getName() const override { return _name; }

private:
    std::string _id;
    std::string _userId = "user-" + _id;
    std::string _name = "ToClient-" + _id;
    std::vector<std::string>& _log;
};

class TileCacheTest : public ::testing::Test
{
protected:
    Tile store(const TileDesc& desc, TileWireId wid, const std::vector<char>& bytes)
    {
        return _cache.saveDataToCache(withWid(desc, wid), bytes.data(), bytes.size());
    }

    TileCache _cache{"file:///doc.odt?access_token=secret", std::chrono::system_clock::now(),
                     false};
};

// Delta chains

TEST_F(TileCacheTest, ChangesSinceEachWireIdDecodeToTheNewestTile)
{
    Kit kit;
    const Pixels p1 = painting(1);
    const Pixels p2 = painting(2);
    const Pixels p3 = painting(11);
    struct Blob
    {
        TileWireId wid;
        std::vector<char> bytes;
    };
    const std::vector<Blob> blobs{{10, kit.encode(p1, 10)},
                                  {20, kit.encode(p2, 20)},
                                  {30, kit.encode(p3, 30)},
                                  {40, kit.encode(p3, 40)},
                                  {50, kit.encode(p3, 50)}};
    ASSERT_EQ('Z', blobs[0].bytes[0]);
    ASSERT_EQ('D', blobs[1].bytes[0]);
    ASSERT_GT(blobs[2].bytes.size(), 1u);
    ASSERT_EQ(std::vector<char>{'D'}, blobs[3].bytes); // unchanged
    ASSERT_EQ(std::vector<char>{'D'}, blobs[4].bytes);

    const TileDesc desc = tileAt(0, 0);
    Tile tile;
    for (const Blob& b : blobs)
        tile = store(desc, b.wid, b.bytes);
    ASSERT_TRUE(tile);
    // The second empty delta only moves the wire id of the first one.
    EXPECT_EQ((std::vector<TileWireId>{10, 20, 30, 50}), tile->getWireIds());
    EXPECT_EQ(10u, tile->getFirstWireId());
    EXPECT_EQ(50u, tile->getLastWireId());
    // The cache accounts the memory the tile holds, which the appended deltas grew.
    EXPECT_EQ(tile->capacity() + TileCache::EntryOverhead, _cache.getCacheSize());

    struct Case
    {
        TileWireId since;
        bool changes;
    };
    for (const Case& c : {Case{0, true}, Case{10, true}, Case{15, true}, Case{20, true},
                          Case{30, true}, Case{40, true}, Case{50, false}, Case{99, false}})
    {
        SCOPED_TRACE("since " + std::to_string(c.since));
        // The page holds what the kit sent up to `since`.
        ReferenceTileDecoder page;
        for (const Blob& b : blobs)
        {
            if (b.wid > c.since)
                break;
            ASSERT_TRUE(page.apply(b.bytes, Side, Side)) << page.lastError();
        }

        std::vector<char> changes{'?'};
        ASSERT_EQ(c.changes, tile->appendChangesSince(changes, c.since));
        changes.erase(changes.begin());
        if (!c.changes)
        {
            EXPECT_TRUE(changes.empty());
            continue;
        }
        ASSERT_TRUE(applyChanges(page, changes, c.since == 0)) << page.lastError();
        EXPECT_EQ(expected(p3), page.pixels());
    }

    // A since between two wire ids reads from the later one.
    std::vector<char> from10;
    std::vector<char> from15;
    ASSERT_TRUE(tile->appendChangesSince(from10, 10));
    ASSERT_TRUE(tile->appendChangesSince(from15, 15));
    EXPECT_EQ(from10, from15);
}

TEST_F(TileCacheTest, KeyframeAndPngRestartTheChain)
{
    Kit kit;
    const TileDesc desc = tileAt(0, 0);
    store(desc, 1, kit.encode(painting(1), 1));
    store(desc, 2, kit.encode(painting(2), 2));
    Tile tile = store(desc, 3, kit.encode(painting(3), 3));
    ASSERT_EQ(3u, tile->getWireIds().size());
    const std::uint64_t chainSize = _cache.getCacheSize();
    EXPECT_EQ(tile->capacity() + TileCache::EntryOverhead, chainSize);

    // A fresh keyframe empties the tile first, and lets go of the storage the chain grew to; the
    // accounted size follows.
    tile = store(desc, 4, kit.encode(painting(4), 4, true));
    EXPECT_EQ(std::vector<TileWireId>{4}, tile->getWireIds());
    EXPECT_EQ(tile->size() + sizeof(TileWireId) + sizeof(std::uint64_t), tile->capacity());
    EXPECT_EQ(tile->capacity() + TileCache::EntryOverhead, _cache.getCacheSize());
    EXPECT_LT(_cache.getCacheSize(), chainSize);

    // A PNG is stored whole and replaces everything.
    const Pixels p5 = painting(5);
    std::vector<char> png;
    ASSERT_TRUE(Png::encodeSubBufferToPNG(p5.data(), 0, 0, Side, Side, Side, Side, png,
                                          TVKIT_TILEMODE_RGBA));
    ASSERT_EQ(0x89, static_cast<unsigned char>(png[0]));
    tile = store(desc, 5, png);
    EXPECT_EQ(std::vector<TileWireId>{5}, tile->getWireIds());
    EXPECT_TRUE(tile->isPng());
    std::vector<char> changes;
    ASSERT_TRUE(tile->appendChangesSince(changes, 0));
    EXPECT_EQ(png, changes);
    ReferenceTileDecoder page;
    ASSERT_TRUE(page.apply(changes, Side, Side)) << page.lastError();
    EXPECT_EQ(expected(p5), page.pixels());
    EXPECT_EQ(tile, _cache.lookupTile(desc));
    EXPECT_TRUE(_cache.checkIndexForTest());
}

TEST_F(TileCacheTest, DeltaWithoutItsKeyframeIsDropped)
{
    Kit kit;
    const TileDesc desc = tileAt(0, 0);
    kit.encode(painting(1), 1);
    const std::vector<char> delta = kit.encode(painting(2), 2);
    ASSERT_EQ('D', delta[0]);

    Log::CaptureForTest capture;
    EXPECT_FALSE(store(desc, 2, delta));
    EXPECT_FALSE(store(desc, 3, {})); // an empty blob is a delta too
    EXPECT_TRUE(capture.contains("discarding delta for"));
    EXPECT_EQ(0u, _cache.getTileCount());
    EXPECT_EQ(0u, _cache.getCacheSize());
    EXPECT_FALSE(_cache.lookupTile(desc));

    // After a clear the base is gone as well.
    store(desc, 4, kit.encode(painting(3), 4, true));
    _cache.clear();
    EXPECT_FALSE(store(desc, 5, kit.encode(painting(4), 5)));
    EXPECT_EQ(0u, _cache.getTileCount());
    EXPECT_TRUE(_cache.checkIndexForTest());
}

TEST_F(TileCacheTest, KeyIgnoresVersionIdSizeAndWireIds)
{
    const TileDesc desc = tileAt(Twips, 0);
    const Tile tile = store(desc, 7, blob('Z', 10));

    TileDesc other(0, "0", 0, Side, Side, Twips, 0, Twips, Twips, 9, 1234, 5);
    other.setOldWireId(3);
    other.setWireId(99);
    EXPECT_EQ(tile, _cache.lookupTile(other));

    EXPECT_FALSE(_cache.lookupTile(tileAt(Twips, 0, "0", 0, 1))); // view
    EXPECT_FALSE(_cache.lookupTile(tileAt(Twips, 0, "0", 1)));    // mode
    EXPECT_FALSE(_cache.lookupTile(tileAt(Twips, 0, "1")));       // part
    EXPECT_FALSE(_cache.lookupTile(tileAt(Twips, Twips)));        // place
    EXPECT_FALSE(_cache.lookupTile(
        TileDesc(0, "0", 0, Side, Side, Twips, 0, 2 * Twips, Twips, 1, 0, -1))); // zoom
}

// Eviction and limits

struct TileSpec
{
    TileWireId wid;
    std::size_t keyframeBytes; ///< Stored bytes of the keyframe.
    std::size_t deltaBytes;    ///< Stored bytes of one delta after it; 0 for none.
};

struct LimitCase
{
    const char* name;
    std::vector<TileSpec> tiles;       ///< Tile i lies at (i × Twips, 0).
    std::uint64_t limit;               ///< Set with setMaxCacheSize after storing.
    std::vector<std::size_t> rendered; ///< Tile indices.
    std::vector<TileWireId> survivors; ///< Sorted.
    std::vector<bool> tooLarge;        ///< Per survivor.
};

// 884 stored bytes, 12 for the record of the one entry (wire id and start) and 104 accounted:
// 1000 bytes per tile.
const std::vector<TileSpec> EightTiles{{1, 884, 0}, {2, 884, 0}, {3, 884, 0}, {4, 884, 0},
                                       {5, 884, 0}, {6, 884, 0}, {7, 884, 0}, {8, 884, 0}};

class TileCacheLimitTest : public TileCacheTest, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(TileCacheLimitTest, EvictsOldestWireIdsFirst)
{
    const LimitCase& c = GetParam();
    std::vector<std::string> log;
    const auto waiting = std::make_shared<RecordingSubscriber>("w", log);
    for (std::size_t i = 0; i < c.tiles.size(); ++i)
    {
        const TileDesc desc = tileAt(static_cast<int>(i) * Twips, 0);
        store(desc, c.tiles[i].wid, blob('Z', c.tiles[i].keyframeBytes));
        if (c.tiles[i].deltaBytes)
            store(desc, c.tiles[i].wid + 1, blob('D', c.tiles[i].deltaBytes));
    }
    for (const std::size_t i : c.rendered)
        _cache.subscribeToTileRendering(tileAt(static_cast<int>(i) * Twips, 0), waiting,
                                        Clock::now());

    _cache.setMaxCacheSize(c.limit);

    std::vector<TileWireId> survivors;
    std::vector<bool> tooLarge;
    std::uint64_t accounted = 0;
    for (std::size_t i = 0; i < c.tiles.size(); ++i)
        if (const Tile tile = _cache.lookupTile(tileAt(static_cast<int>(i) * Twips, 0)))
        {
            survivors.push_back(c.tiles[i].wid);
            tooLarge.push_back(tile->tooLarge());
            accounted += tile->capacity() + TileCache::EntryOverhead;
        }
    EXPECT_EQ(c.survivors, survivors);
    if (!c.tooLarge.empty())
    {
        EXPECT_EQ(c.tooLarge, tooLarge);
    }
    EXPECT_EQ(accounted, _cache.getCacheSize());
    EXPECT_TRUE(_cache.checkIndexForTest());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TileCacheLimitTest,
    ::testing::Values(
        // At the limit a quarter of it goes, counted from the oldest: 1000, 2000, then 3000 > 2000.
        LimitCase{"OldestQuarterGoesAtTheLimit", EightTiles, 8000, {}, {4, 5, 6, 7, 8}, {}},
        LimitCase{"BelowTheLimitNothingGoes", EightTiles, 8001, {}, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        LimitCase{"ShrinkingTheLimitEvicts", EightTiles, 4000, {}, {3, 4, 5, 6, 7, 8}, {}},
        LimitCase{
            "LimitZeroTakesTheOldestWireIdOnly", EightTiles, 0, {}, {2, 3, 4, 5, 6, 7, 8}, {}},
        LimitCase{"EqualWireIdsGoTogether",
                  {{1, 884, 0}, {1, 884, 0}, {2, 884, 0}, {3, 884, 0}},
                  0,
                  {},
                  {2, 3},
                  {}},
        LimitCase{"ATileBeingRenderedStays", EightTiles, 8000, {0}, {1, 4, 5, 6, 7, 8}, {}},
        LimitCase{"ASingleTileNeverGoes", {{1, 2 << 20, 0}}, 1 << 20, {}, {1}, {}},
        LimitCase{"WireIdWrapAroundDropsAll",
                  {{1, 10, 0}, {0x1000002, 10, 0}, {0x1000001, 10, 0}},
                  0,
                  {2},
                  {0x1000001},
                  {}},
        LimitCase{"WireIdsJustWithinRangeDoNotWrap",
                  {{1, 10, 0}, {0x1000001, 10, 0}},
                  0,
                  {},
                  {0x1000001},
                  {}},
        LimitCase{
            "DeltasOf131072BytesAreNotTooLarge", {{1, 10, 131072}}, 1 << 30, {}, {1}, {false}},
        LimitCase{"DeltasOf131073BytesAreTooLarge", {{1, 10, 131073}}, 1 << 30, {}, {1}, {true}},
        LimitCase{"AKeyframeAloneIsNeverTooLarge", {{1, 200000, 0}}, 1 << 30, {}, {1}, {false}}),
    testsupport::ByName());

TEST_F(TileCacheTest, StoringTrimsBeforeItStores)
{
    _cache.setMaxCacheSize(2000);
    store(tileAt(0, 0), 1, blob('Z', 884));
    store(tileAt(Twips, 0), 2, blob('Z', 884)); // reaches the limit; kept until the next store
    EXPECT_EQ(2u, _cache.getTileCount());
    store(tileAt(2 * Twips, 0), 3, blob('Z', 884));
    EXPECT_FALSE(_cache.lookupTile(tileAt(0, 0)));
    EXPECT_EQ(2u, _cache.getTileCount());
    EXPECT_TRUE(_cache.checkIndexForTest());
}

// Invalidation

struct InvalidationCase
{
    const char* name;
    std::string message;
    std::set<std::string> invalid; ///< Names of the fixture's tiles.
};

class TileCacheInvalidationTest : public TileCacheTest,
                                  public ::testing::WithParamInterface<InvalidationCase>
{
protected:
    // Far lies where its right edge passes INT32_MAX.
    static constexpr int FarX = INT_MAX - 1000;

    void SetUp() override
    {
        const std::vector<std::pair<std::string, TileDesc>> tiles{
            {"origin", tileAt(0, 0)},
            {"right", tileAt(Twips, 0)},
            {"below", tileAt(0, Twips)},
            {"diagonal", tileAt(Twips, Twips)},
            {"beyond", tileAt(2 * Twips, 0)},
            {"far", tileAt(FarX, 0)},
            {"view1", tileAt(0, 0, "0", 0, 1)},
            {"part1", tileAt(0, 0, "1")},
            {"part2mode1", tileAt(Twips, 0, "2", 1)},
            {"mode1", tileAt(0, 0, "0", 1)},
        };
        for (const auto& [name, desc] : tiles)
            _tiles.emplace_back(name, store(desc, 1, blob('Z', 4)));
    }

    std::set<std::string> invalidTiles() const
    {
        std::set<std::string> names;
        for (const auto& [name, tile] : _tiles)
            if (!tile->isValid())
                names.insert(name);
        return names;
    }

    std::vector<std::pair<std::string, Tile>> _tiles;
};

TEST_P(TileCacheInvalidationTest, MarksTheTilesItMeets)
{
    Log::CaptureForTest capture(Log::Level::Error);
    EXPECT_TRUE(_cache.invalidateTilesFromMessage(GetParam().message, 7));
    EXPECT_EQ(GetParam().invalid, invalidTiles());
    EXPECT_EQ(10u, _cache.getTileCount()); // invalid tiles stay
    EXPECT_TRUE(_cache.checkIndexForTest());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TileCacheInvalidationTest,
    ::testing::Values(
        InvalidationCase{"Overlapping",
                         "invalidatetiles: part=0 mode=0 x=100 y=100 width=200 height=200 wid=5",
                         {"origin", "view1"}},
        // The edges are closed: tiles sharing an edge or a corner are hit.
        InvalidationCase{"SharedEdges",
                         "invalidatetiles: part=0 mode=0 x=0 y=0 width=3840 height=3840 wid=5",
                         {"origin", "right", "below", "diagonal", "view1"}},
        InvalidationCase{"InsideOneTile",
                         "invalidatetiles: part=0 mode=0 x=4000 y=100 width=10 height=10 wid=5",
                         {"right"}},
        InvalidationCase{
            "OtherPart", "invalidatetiles: part=1 x=0 y=0 width=10 height=10 wid=1", {"part1"}},
        InvalidationCase{"OtherMode",
                         "invalidatetiles: part=0 mode=1 x=0 y=0 width=10 height=10 wid=1",
                         {"mode1"}},
        InvalidationCase{
            "EmptyMarksMode0OfEveryPartAndView",
            "invalidatetiles: EMPTY",
            {"origin", "right", "below", "diagonal", "beyond", "far", "view1", "part1"}},
        InvalidationCase{
            "EmptyWithWireIdIsEveryPart",
            "invalidatetiles: EMPTY, wid=3",
            {"origin", "right", "below", "diagonal", "beyond", "far", "view1", "part1"}},
        InvalidationCase{"EmptyOfOnePart", "invalidatetiles: EMPTY, 1, wid=3", {"part1"}},
        InvalidationCase{
            "EmptyOfOnePartAndMode", "invalidatetiles: EMPTY, 2, 1 wid=7", {"part2mode1"}},
        InvalidationCase{"EmptyOfAPartWithoutTiles", "invalidatetiles: EMPTY, 9, 0 wid=7", {}},
        // x + width and the far tile's right edge both pass 32 bits.
        InvalidationCase{"RectanglePast32Bits",
                         "invalidatetiles: part=0 mode=0 x=2147480000 y=0 width=2147480000 "
                         "height=10 wid=1",
                         {"far"}},
        // A malformed message is every part with the empty rectangle at the origin.
        InvalidationCase{"MalformedHitsTheOriginOfEveryPart",
                         "invalidatetiles: part=0 mode=0 x=-1 y=0 width=10 height=10 wid=1",
                         {"origin", "view1", "part1"}}),
    testsupport::ByName());

TEST_F(TileCacheTest, InvalidationResultTellsWhetherAnyTileWasCached)
{
    EXPECT_FALSE(_cache.invalidateTilesFromMessage("invalidatetiles: EMPTY", 0));
    const Tile tile = store(tileAt(0, 0), 1, blob('Z', 4));
    EXPECT_TRUE(_cache.invalidateTilesFromMessage("invalidatetiles: EMPTY, 5, wid=1", 0));
    EXPECT_TRUE(tile->isValid());

    // Invalid until the next blob arrives, and still the base of a delta.
    EXPECT_TRUE(_cache.invalidateTiles("0", 0, 0, 0, 1, 1, 0));
    EXPECT_FALSE(tile->isValid());
    EXPECT_EQ(tile, store(tileAt(0, 0), 2, blob('D', 3)));
    EXPECT_TRUE(tile->isValid());
}

struct ParseCase
{
    const char* name;
    std::string message;
    bool valid;
    std::string part;
    int mode;
    TileWireId wid;
    Util::Rectangle rect;
};

constexpr Util::Rectangle Whole{0, 0, INT_MAX, INT_MAX};

class TileCacheParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(TileCacheParseTest, ReadsTheInvalidationForms)
{
    const ParseCase& c = GetParam();
    Log::CaptureForTest capture(Log::Level::Error);
    std::string part = "unset";
    int mode = -7;
    TileWireId wid = 77;
    const Util::Rectangle rect = TileCache::parseInvalidateMsg(c.message, part, mode, wid);
    EXPECT_EQ(c.part, part);
    EXPECT_EQ(c.mode, mode);
    EXPECT_EQ(c.wid, wid);
    EXPECT_EQ(c.rect, rect);
    EXPECT_EQ(!c.valid,
              capture.contains("Unexpected invalidatetiles request [" + c.message + "]."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TileCacheParseTest,
    ::testing::Values(
        ParseCase{"Empty", "invalidatetiles: EMPTY", true, "-1", 0, 0, Whole},
        ParseCase{"EmptyWithWireId", "invalidatetiles: EMPTY, wid=12", true, "-1", 0, 12, Whole},
        ParseCase{"EmptyWithPart", "invalidatetiles: EMPTY, 2, wid=12", true, "2", 0, 12, Whole},
        ParseCase{"KitWholePartForm", "invalidatetiles: EMPTY, 2, 1 wid=7", true, "2", 1, 7, Whole},
        ParseCase{"ModeWithTrailingComma", "invalidatetiles: EMPTY, 2,, 3, wid=7", true, "2", 3, 7,
                  Whole},
        ParseCase{"BadWireIdIsStillAccepted", "invalidatetiles: EMPTY, 2, widx", true, "2", 0, 0,
                  Whole},
        ParseCase{"CommasOnlyGiveAnEmptyPart", "invalidatetiles: EMPTY, ,, wid=1", true, "", 0, 1,
                  Whole},
        ParseCase{"KitRectangleForm",
                  "invalidatetiles: part=3 mode=2 x=10 y=20 width=30 height=40 wid=9", true, "3", 2,
                  9, Util::Rectangle{10, 20, 40, 60}},
        ParseCase{"RectangleWithoutMode",
                  "invalidatetiles: part=3 x=10 y=20 width=30 height=40 wid=9", true, "3", 0, 9,
                  Util::Rectangle{10, 20, 40, 60}},
        ParseCase{"RectanglePast32BitsStopsAtTheEdge",
                  "invalidatetiles: part=0 x=2147480000 y=5 width=2147480000 height=10 wid=1", true,
                  "0", 0, 1, Util::Rectangle{2147480000, 5, INT_MAX, 15}},
        ParseCase{"NegativeX", "invalidatetiles: part=0 mode=0 x=-1 y=0 width=1 height=1 wid=1",
                  false, "-1", 0, 0, Util::Rectangle{}},
        ParseCase{"RectangleWithoutWireId",
                  "invalidatetiles: part=0 mode=4 x=1 y=0 width=1 height=1", false, "-1", 0, 0,
                  Util::Rectangle{}},
        ParseCase{"MissingWireIdOfARectangle",
                  "invalidatetiles: part=0 mode=4 x=1 y=0 width=1 height=1 w=3", false, "-1", 4, 0,
                  Util::Rectangle{}},
        ParseCase{"EmptyValue", "invalidatetiles: part=0 mode=0 x= y=0 width=1 height=1 wid=1",
                  false, "-1", 0, 0, Util::Rectangle{}},
        ParseCase{"EmptyWithoutCommaBeforeAWireId", "invalidatetiles: EMPTY wid=3", false, "-1", 0,
                  0, Util::Rectangle{}},
        ParseCase{"ModeWithoutDigits", "invalidatetiles: EMPTY, 2, x wid=7", false, "-1", 0, 0,
                  Util::Rectangle{}},
        ParseCase{"ModeOverflow", "invalidatetiles: EMPTY, 2, 99999999999 wid=7", false, "-1", 0, 0,
                  Util::Rectangle{}},
        ParseCase{"OnlyTheCommand", "invalidatetiles:", false, "-1", 0, 0, Util::Rectangle{}},
        ParseCase{"OtherPayload", "invalidatetiles: 0, 0, 100, 100 wid=4", false, "-1", 0, 0,
                  Util::Rectangle{}}),
    testsupport::ByName());

// Tiles being rendered

class TileCacheRenderingTest : public TileCacheTest
{
protected:
    std::shared_ptr<TileSubscriber> subscriber(const std::string& id)
    {
        return std::make_shared<RecordingSubscriber>(id, _sent);
    }

    void deliver(TileDesc desc, int ver, TileWireId wid, const std::vector<char>& bytes)
    {
        desc.setVersion(ver);
        desc.setWireId(wid);
        _cache.saveTileAndNotify(desc, bytes.data(), bytes.size());
    }

    std::vector<std::string> _sent;
    const Clock::time_point _start = Clock::now();
};

TEST_F(TileCacheRenderingTest, SubscribingTwiceMovesTheAwaitedVersion)
{
    const auto a = subscriber("a");
    const auto b = subscriber("b");
    const TileDesc tile = tileAt(0, 0, "0", 0, 0, 5);

    EXPECT_TRUE(_cache.subscribeToTileRendering(tile, a, _start));
    EXPECT_EQ(5, _cache.getTileBeingRenderedVersion(tile));
    EXPECT_FALSE(_cache.subscribeToTileRendering(tileAt(0, 0, "0", 0, 0, 3), a, _start));
    EXPECT_EQ(3, _cache.getTileBeingRenderedVersion(tile)); // even when lower
    EXPECT_TRUE(_cache.subscribeToTileRendering(tileAt(0, 0, "0", 0, 0, 9), b, _start));
    EXPECT_EQ(3, _cache.getTileBeingRenderedVersion(tile));
    EXPECT_EQ(0, _cache.getTileBeingRenderedVersion(tileAt(Twips, 0)));

    // In progress for less than 5001 ms, then stalled; the record itself stays.
    using std::chrono::milliseconds;
    EXPECT_TRUE(_cache.hasTileBeingRendered(tile, _start + milliseconds(5000)));
    EXPECT_FALSE(_cache.hasTileBeingRendered(tile, _start + milliseconds(5001)));
    EXPECT_TRUE(_cache.hasTileBeingRendered(tile));
    EXPECT_FALSE(_cache.hasTileBeingRendered(tileAt(Twips, 0)));
    EXPECT_EQ(1u, _cache.countTilesBeingRenderedFor(a, _start + milliseconds(5000)));
    EXPECT_EQ(0u, _cache.countTilesBeingRenderedFor(a, _start + milliseconds(5001)));
    EXPECT_EQ(0u, _cache.countTilesBeingRenderedFor(subscriber("c"), _start));

    // A stalled record keeps its start and still collects subscribers.
    EXPECT_TRUE(
        _cache.subscribeToTileRendering(tile, subscriber("d"), _start + milliseconds(9000)));
    EXPECT_FALSE(_cache.hasTileBeingRendered(tile, _start + milliseconds(9000)));
}

TEST_F(TileCacheRenderingTest, RacingVersionsKeepTheRecordUntilTheAwaitedOneArrives)
{
    Kit kit;
    const auto a = subscriber("a");
    const auto b = subscriber("b");
    const TileDesc tile = tileAt(0, 0, "0", 0, 0, 4);
    _cache.subscribeToTileRendering(tile, a, _start);
    _cache.subscribeToTileRendering(tile, b, _start);

    Log::CaptureForTest capture;
    deliver(tile, 3, 1, kit.encode(painting(1), 1));
    EXPECT_EQ((std::vector<std::string>{"a tile ver=3 wid=1", "b tile ver=3 wid=1"}), _sent);
    EXPECT_TRUE(capture.contains("Racing renderings for tile"));
    EXPECT_TRUE(_cache.hasTileBeingRendered(tile));

    _sent.clear();
    deliver(tile, 4, 2, kit.encode(painting(2), 2));
    EXPECT_EQ((std::vector<std::string>{"a tile ver=4 wid=2", "b tile ver=4 wid=2"}), _sent);
    EXPECT_FALSE(_cache.hasTileBeingRendered(tile));

    // Without a record the tile is still stored.
    _sent.clear();
    capture.clear();
    deliver(tile, 5, 3, kit.encode(painting(3), 3));
    EXPECT_TRUE(_sent.empty());
    EXPECT_TRUE(capture.contains("No subscribers for: 0_0_0_64x64.0,0.3840x3840.png"));
    EXPECT_EQ(3u, _cache.lookupTile(tile)->getLastWireId());
}

TEST_F(TileCacheRenderingTest, SubscribersGoneOrWithoutATileGetNothing)
{
    Kit kit;
    auto a = subscriber("a");
    const auto b = subscriber("b");
    const TileDesc tile = tileAt(0, 0);
    _cache.subscribeToTileRendering(tile, a, _start);
    _cache.subscribeToTileRendering(tile, b, _start);
    a.reset();

    deliver(tile, 1, 1, kit.encode(painting(1), 1));
    EXPECT_EQ(std::vector<std::string>{"b tile ver=1 wid=1"}, _sent);
    EXPECT_FALSE(_cache.hasTileBeingRendered(tile));

    // Renderings survive a clear; a delta then has no base and reaches nobody, but the record
    // is still forgotten.
    _cache.subscribeToTileRendering(tile, b, _start);
    _cache.clear();
    EXPECT_TRUE(_cache.hasTileBeingRendered(tile));
    _sent.clear();
    deliver(tile, 1, 2, kit.encode(painting(2), 2));
    EXPECT_TRUE(_sent.empty());
    EXPECT_FALSE(_cache.hasTileBeingRendered(tile));

    // A keyframe after a clear is stored and sent.
    _cache.subscribeToTileRendering(tile, b, _start);
    _cache.clear();
    deliver(tile, 1, 3, kit.encode(painting(3), 3, true));
    EXPECT_EQ(std::vector<std::string>{"b tile ver=1 wid=3"}, _sent);
}

TEST_F(TileCacheRenderingTest, TileGoneReachesOnlyTilesWithAnId)
{
    const auto a = subscriber("a");
    auto gone = subscriber("gone");
    const TileDesc withId = tileAt(0, 0, "0", 0, 0, 2, 0);
    const TileDesc withoutId = tileAt(Twips, 0, "0", 0, 0, 2, -1);
    for (const TileDesc& t : {withId, withoutId})
    {
        _cache.subscribeToTileRendering(t, a, _start);
        _cache.subscribeToTileRendering(t, gone, _start);
    }
    gone.reset();

    _cache.forgetGoneTile(withId);
    ASSERT_EQ(std::vector<std::string>{"a " + withId.serialize("tilegone:")}, _sent);
    EXPECT_EQ(0u, _sent[0].find("a tilegone: nviewid=0 part=0 "));
    EXPECT_FALSE(_cache.hasTileBeingRendered(withId));

    _sent.clear();
    _cache.forgetGoneTile(withoutId);
    EXPECT_TRUE(_sent.empty());
    EXPECT_FALSE(_cache.hasTileBeingRendered(withoutId));

    // An older gone notice keeps the record.
    _cache.subscribeToTileRendering(withId, a, _start);
    _cache.forgetGoneTile(tileAt(0, 0, "0", 0, 0, 1, 0));
    EXPECT_TRUE(_cache.hasTileBeingRendered(withId));
}

// Text streams, the dump and the owner

TEST_F(TileCacheTest, TextStreamsDropOneFinalLineFeed)
{
    using Type = TileCache::StreamType;
    const auto bytes = [](const std::string& s) { return std::vector<char>(s.begin(), s.end()); };
    _cache.saveTextStream(Type::CommandValues, "a lang=en", bytes("{\"x\":1}\n"));
    _cache.saveTextStream(Type::CommandValues, "b lang=en", bytes("two\n\n"));

    std::string text = "untouched";
    EXPECT_FALSE(_cache.getTextStream(Type::CommandValues, "c lang=en", text));
    EXPECT_FALSE(_cache.getTextStream(Type::Default, "a lang=en", text));
    EXPECT_EQ("untouched", text);
    ASSERT_TRUE(_cache.getTextStream(Type::CommandValues, "a lang=en", text));
    EXPECT_EQ("{\"x\":1}", text);
    ASSERT_TRUE(_cache.getTextStream(Type::CommandValues, "b lang=en", text));
    EXPECT_EQ("two\n", text);

    _cache.saveTextStream(Type::CommandValues, "a lang=en", bytes("new"));
    ASSERT_TRUE(_cache.getTextStream(Type::CommandValues, "a lang=en", text));
    EXPECT_EQ("new", text);
    EXPECT_EQ(0u, _cache.getCacheSize()); // streams are not accounted

    _cache.clear();
    EXPECT_FALSE(_cache.getTextStream(Type::CommandValues, "a lang=en", text));
}

TEST_F(TileCacheTest, DumpShowsTilesStreamsAndRenderings)
{
    store(tileAt(0, 0), 7, blob('Z', 10));
    store(tileAt(0, 0), 8, blob('D', 5));
    _cache.storeStream(TileCache::StreamType::CommandValues, "s", "abc", 3);
    std::vector<std::string> log;
    auto alive = std::make_shared<RecordingSubscriber>("7", log);
    auto gone = std::make_shared<RecordingSubscriber>("8", log);
    _cache.subscribeToTileRendering(tileAt(Twips, 0), alive, Clock::now());
    _cache.subscribeToTileRendering(tileAt(Twips, 0), gone, Clock::now());
    gone.reset();

    std::ostringstream os;
    _cache.dumpState(os);
    const std::string dump = os.str();
    // Accounted: the 15 stored bytes take 20 (the storage doubled for the delta), the records of
    // the two entries 24 (a wire id and a start each), and 104.
    EXPECT_EQ(0u, dump.find("\n  TileCache:\n    num: 1, size: 148 (max: 1048576) bytes\n"))
        << dump;
    EXPECT_NE(std::string::npos, dump.find("       7\t    15 bytes\t' nviewid=0 part=0 width=64 "
                                           "height=64 tileposx=0 tileposy=0 tilewidth=3840 "
                                           "tileheight=3840 wid=7 ver=1 deltas: 0: 7 -> 0 1: "
                                           "8 -> 10 \n"))
        << dump;
    EXPECT_NE(std::string::npos, dump.find("    stream cache: 1, num: 1, size: 3 ("));
    EXPECT_NE(std::string::npos, dump.find("    s\t     3 ("));
    EXPECT_NE(std::string::npos, dump.find("    tiles being rendered 1\n"));
    EXPECT_NE(std::string::npos, dump.find("ms2 subscribers\n      7 user-7 ToClient-7\n")) << dump;
}

TEST_F(TileCacheTest, CallsFromAnotherThreadAreReported)
{
    Log::CaptureForTest capture(Log::Level::Error);
    _cache.setThreadOwner(ProcUtil::getThreadId());
    _cache.lookupTile(tileAt(0, 0));
    _cache.invalidateTilesFromMessage("invalidatetiles: EMPTY", 0);
    EXPECT_FALSE(capture.contains("Incorrect thread affinity"));

    testsupport::ExpectInvariantFailures expected;
    std::thread other(
        [this]
        {
            _cache.lookupTile(tileAt(0, 0));
            _cache.invalidateTilesFromMessage("invalidatetiles: EMPTY", 0);
        });
    other.join();
    EXPECT_EQ(2u, expected.count());
    EXPECT_EQ(2u, capture.count("Incorrect thread affinity. Expected: " +
                                std::to_string(ProcUtil::getThreadId()) + " but called from"));
}

} // namespace
