// The tile queues: sorted insertion with duplicates merged, the choice of view and priority
// tile, the combination of a row and the rows above and below, and reassignment of view ids.

#include "kit/KitQueue.hpp"

#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "test/InvariantFailures.hpp"
#include "test/CaseNames.hpp"
#include "test/kit/FakePrioritizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

// `tileAt` multiplies by this and `cellsOf` divides by the tile's own size, so cell (5, 1) goes
// out as tileposx=19200 tileposy=3840 and comes back as (5, 1).
constexpr int TileSize = 3840; // document units per tile side

/// A "tile" request at grid column `col` and row `row`.
std::string tileAt(int col, int row, const std::string& extra = std::string(), int view = 1000)
{
    // `extra` goes last, so a case can add words such as "ver=2" or "id=3" without touching the
    // fixed geometry. With no `extra`, no trailing blank is added.
    return "tile nviewid=" + std::to_string(view) +
           " part=0 width=256 height=256 tileposx=" + std::to_string(col * TileSize) +
           " tileposy=" + std::to_string(row * TileSize) +
           " tilewidth=" + std::to_string(TileSize) + " tileheight=" + std::to_string(TileSize) +
           (extra.empty() ? "" : " " + extra);
}

using Cell = std::pair<int, int>; // (column, row)

// Division by the tile's own size turns positions back into grid cells. The set drops order, and
// two tiles at one position with different ids fall into one cell, so tests that care about order,
// ids or counts look at the tiles themselves.
std::set<Cell> cellsOf(const TileCombined& combined)
{
    std::set<Cell> cells;
    for (const TileDesc& tile : combined.getTiles())
        cells.emplace(tile.getTilePosX() / tile.getTileWidth(),
                      tile.getTilePosY() / tile.getTileHeight());
    return cells;
}

// Both ends are included: `rowCells(1, 3, 18)` is 16 cells.
std::set<Cell> rowCells(int row, int firstCol, int lastCol)
{
    std::set<Cell> cells;
    for (int col = firstCol; col <= lastCol; ++col)
        cells.emplace(col, row);
    return cells;
}

// Comparing the text checks order and the serialized fields in one step, and a failure prints
// readable requests.
std::vector<std::string> serialized(const std::vector<TileDesc>& tiles)
{
    std::vector<std::string> texts;
    for (const TileDesc& tile : tiles)
        texts.push_back(tile.serialize());
    return texts;
}

/// The prioritizer of these tests: view 1000 is the active one.
kittest::FakePrioritizer viewOf1000()
{
    kittest::FakePrioritizer prio;
    prio.views = {{1000, 0.0f}};
    return prio;
}

// Members are constructed in declaration order, so `_prio` must stay above `_queue`, which is
// built from it. Tests change `_prio` after that and expect the next put or pop to follow, so both
// must go on meaning the same object.
class TileQueueTest : public ::testing::Test
{
protected:
    kittest::FakePrioritizer _prio = viewOf1000();
    KitQueue _queue{_prio};
    // The priority functions in these tests return 1 to 5, so -100 can't be mistaken for a result:
    // an expected value here proves that the pop wrote it.
    TilePrioritizer::Priority _priority = -100;

    // Uses the overload that chooses the view's queue itself. The other overload works on a list
    // passed in, and some tests call it directly.
    TileCombined pop() { return _queue.popTileQueue(_priority); }
};

// ---------------------------------------------------------------------------------------------
// Insertion

struct InsertCase
{
    // The requests in `before` are put one by one, then `request`. The case passes when the queue
    // then equals `after`, both in content and in order.
    const char* name;
    std::vector<std::string> before;
    std::string request;
    std::vector<std::string> after; ///< The queue of view 1000, serialized in order.
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// `InsertCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const InsertCase& c, std::ostream* os)
{
    *os << c.name;
}

class TileInsertTest : public ::testing::TestWithParam<InsertCase>
{
};

TEST_P(TileInsertTest, QueueAfterPut)
{
    const InsertCase& c = GetParam();
    Log::CaptureForTest capture("trace"); // the trace lines are built too
    kittest::FakePrioritizer prio = viewOf1000();
    KitQueue queue(prio);
    for (const std::string& request : c.before)
        queue.put(request);
    queue.put(c.request);
    EXPECT_EQ(c.after, serialized(queue.getTileQueue(1000)));
}

// These are the expected texts of tiles (0, 0), (1, 0) and (0, 1), named by column and row. The
// leading blank belongs to them, because `serialize()` without arguments puts a blank before the
// first word. A request without ver= comes out with " ver=-1", while absent wire ids, image size,
// id and mode are left out.
const std::string T00 = " nviewid=1000 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                        "tilewidth=3840 tileheight=3840";
const std::string T10 = " nviewid=1000 part=0 width=256 height=256 tileposx=3840 tileposy=0 "
                        "tilewidth=3840 tileheight=3840";
const std::string T01 = " nviewid=1000 part=0 width=256 height=256 tileposx=0 tileposy=3840 "
                        "tilewidth=3840 tileheight=3840";

// An equal tile is replaced as a whole, not field by field: imgsize=10 is gone after the newer
// request, which has none. Rows come first in the order, so T10 at (y 0, x 3840) stands before T01
// at (y 3840, x 0). A tile without an id sorts before the one with id=3. In the tilecombine case
// ver=9 belongs to position (0, 0) and replaces the queued ver=1, while 7 and 8 are new tiles.
INSTANTIATE_TEST_SUITE_P(
    KitQueue, TileInsertTest,
    ::testing::Values(InsertCase{"SameTileTwiceKeepsTheNewerVersion",
                                 {tileAt(0, 0, "ver=1")},
                                 tileAt(0, 0, "ver=2"),
                                 {T00 + " ver=2"}},
                      InsertCase{"SameTileTakesTheNewerWireIdsAndImageSize",
                                 {tileAt(0, 0, "ver=1 oldwid=3 wid=4 imgsize=10")},
                                 tileAt(0, 0, "ver=2 oldwid=4 wid=5"),
                                 {T00 + " oldwid=4 wid=5 ver=2"}},
                      InsertCase{"RowsAreOrderedByTileposyThenTileposx",
                                 {tileAt(0, 1), tileAt(1, 0)},
                                 tileAt(0, 0),
                                 {T00 + " ver=-1", T10 + " ver=-1", T01 + " ver=-1"}},
                      InsertCase{"TileWithAnIdIsAnotherTile",
                                 {tileAt(0, 0)},
                                 tileAt(0, 0, "id=3"),
                                 {T00 + " ver=-1", T00 + " ver=-1 id=3"}},
                      InsertCase{
                          "TilecombineInsertsEveryTileInOrder",
                          {tileAt(0, 0, "ver=1")},
                          "tilecombine nviewid=1000 part=0 width=256 height=256 tileposx=0,3840,0 "
                          "tileposy=3840,0,0 tilewidth=3840 tileheight=3840 ver=7,8,9",
                          {T00 + " ver=9", T10 + " ver=8", T01 + " ver=7"}},
                      InsertCase{"OtherModeSortsAfter",
                                 {tileAt(1, 0, "mode=1")},
                                 tileAt(0, 0),
                                 {T00 + " ver=-1", T10 + " ver=-1 mode=1"}}),
    testsupport::ByName());

TEST_F(TileQueueTest, RequestsAreQueuedUnderTheResolvedCanonicalViewId)
{
    // From here on view 1002 resolves to 1000, so the next two requests must land in the queue of
    // 1000. View 1001 has no redirect and gets its own queue.
    _prio.redirects[1002] = 1000;
    _queue.put(tileAt(0, 0, "ver=1", 1002));
    _queue.put("tilecombine nviewid=1002 part=0 width=256 height=256 tileposx=0,3840 tileposy=0,0 "
               "tilewidth=3840 tileheight=3840 ver=2,3");
    _queue.put(tileAt(5, 5, "", 1001));

    ASSERT_EQ(2u, _queue.getTileQueues().size());
    EXPECT_EQ(1000, _queue.getTileQueues()[0]._viewId);
    // T00 and T10 contain nviewid=1000, so this also checks that the view id inside each tile was
    // rewritten, not just the id of the queue. The ver=2 tile of the tilecombine has replaced
    // ver=1 at (0, 0).
    EXPECT_EQ((std::vector<std::string>{T00 + " ver=2", T10 + " ver=3"}),
              serialized(_queue.getTileQueues()[0]._tiles));
    EXPECT_EQ(1001, _queue.getTileQueues()[1]._viewId);
    // Two tiles for view 1000 and one for 1001: the size counts tiles across the queues, not
    // requests.
    EXPECT_EQ(3u, _queue.getTileQueueSize());
}

// ---------------------------------------------------------------------------------------------
// Combination

/// Tiles at columns 0..20 of rows 0, 1 and 2; the one at (urgentCol, 1) is the most urgent.
class GridTest : public TileQueueTest
{
protected:
    // Queues 3 rows of 21 columns, 63 tiles. The priority function is set only after the puts and
    // still decides the pop. It captures `urgentCol` by value because it is called after `fill`
    // has returned.
    void fill(int urgentCol)
    {
        for (int row = 0; row <= 2; ++row)
            for (int col = 0; col <= 20; ++col)
                _queue.put(tileAt(col, row));
        _prio.priorityOf = [urgentCol](const TileDesc& tile)
        {
            return TilePrioritizer::Priority(
                tile.getTilePosX() == urgentCol * TileSize && tile.getTilePosY() == TileSize ? 5
                                                                                             : 2);
        };
    }
};

// The priority tile is (10, 1). Its row takes 16 tiles, growing outwards to columns 3 to 18:
// columns 2 and 18 are both 8 away, and the last place goes to the right. The rows above and below
// span 17 columns from the same left edge, 3 to 19. That gives 16 + 17 + 17 = 50 tiles and leaves
// 13.
TEST_F(GridTest, RowGrowsOnTheNearerSideAndRowsAboveAndBelowSpan17Columns)
{
    fill(10);
    Log::CaptureForTest capture("trace");
    const TileCombined combined = pop();
    EXPECT_TRUE(capture.contains("Combined 50 tiles, leaving 13 in queue."));
    EXPECT_EQ(5, _priority);
    EXPECT_TRUE(combined.isCombined());

    std::set<Cell> expected = rowCells(1, 3, 18);
    expected.merge(rowCells(0, 3, 19));
    expected.merge(rowCells(2, 3, 19));
    EXPECT_EQ(expected, cellsOf(combined));
    EXPECT_EQ(63u - expected.size(), _queue.getTileQueueSize());
    // The remembered position is that of the priority tile's row, 3840, not of the lowest row in
    // the combination, 7680. Later pops with equal priorities start from it.
    EXPECT_EQ(TileSize, _queue.getLastTileY());
}

// With the priority tile in column 0 the row can only grow to the right, so the window keeps its
// full width and shifts: 16 columns in the middle row, 17 in the other two.
TEST_F(GridTest, WindowDoesNotStartLeftOfColumnZero)
{
    fill(0);
    const TileCombined combined = pop();
    std::set<Cell> expected = rowCells(1, 0, 15);
    expected.merge(rowCells(0, 0, 16));
    expected.merge(rowCells(2, 0, 16));
    EXPECT_EQ(expected, cellsOf(combined));
}

TEST_F(GridTest, ResultTilesAreInTileOrderAndTheQueueStaysSorted)
{
    fill(10);
    const TileCombined combined = pop();
    const std::vector<TileDesc>& tiles = combined.getTiles();
    for (std::size_t i = 1; i < tiles.size(); ++i)
    {
        const auto key = [](const TileDesc& t)
        { return std::make_pair(t.getTilePosY(), t.getTilePosX()); };
        // The strict comparison rules out duplicates as well as wrong order.
        EXPECT_LT(key(tiles[i - 1]), key(tiles[i]));
    }

    // Draining the rest renders every remaining tile exactly once.
    std::set<Cell> seen = cellsOf(combined);
    _prio.priorityOf = [](const TileDesc&) { return TilePrioritizer::Priority(2); };
    while (!_queue.isTileQueueEmpty())
    {
        // `cellsOf` returns its set by value, so the set lives through the loop although the
        // popped combination is already gone. A failed insert means that the same cell was
        // rendered twice.
        for (const Cell& cell : cellsOf(pop()))
            EXPECT_TRUE(seen.insert(cell).second) << cell.first << "," << cell.second;
    }
    // Together with the insert check above this shows that no tile is lost: 3 rows of 21 columns
    // are all seen.
    EXPECT_EQ(63u, seen.size());
}

// Only five tiles are queued, so the limit of 16 tiles in a row plays no part and distance alone
// decides. Column 0 is 10 away from the priority tile and joins, column 30 is 20 away and waits
// for the second pop.
TEST_F(TileQueueTest, SparseRowCombinesByColumnDistance)
{
    // Columns 0, 9, 10, 12 and 30: from 10 the row takes 9 (nearer) and 12, then 0; 30 is too far.
    for (int col : {0, 9, 10, 12, 30})
        _queue.put(tileAt(col, 0));
    _prio.priorityOf = [](const TileDesc& t)
    { return TilePrioritizer::Priority(t.getTilePosX() == 10 * TileSize ? 4 : 1); };
    EXPECT_EQ((std::set<Cell>{{0, 0}, {9, 0}, {10, 0}, {12, 0}}), cellsOf(pop()));
    EXPECT_EQ(4, _priority);
    EXPECT_EQ((std::set<Cell>{{30, 0}}), cellsOf(pop()));
}

// Zero is a real id, only negative ids mean "none", which is why the preview uses id=0. The test
// first makes the preview the priority tile, then an ordinary tile beside another preview, so both
// directions are covered.
TEST_F(TileQueueTest, TileWithAnIdIsAlwaysTakenAlone)
{
    _queue.put(tileAt(0, 0));
    _queue.put(tileAt(1, 0, "id=0 imgsize=77"));
    _queue.put(tileAt(1, 0));
    _queue.put(tileAt(2, 0));
    _queue.put(tileAt(1, 1));

    _prio.priorityOf = [](const TileDesc& t)
    { return TilePrioritizer::Priority(t.getId() >= 0 ? 5 : 2); };
    TileCombined preview = pop();
    EXPECT_FALSE(preview.isCombined());
    // ASSERT, not EXPECT: the next lines index the first tile.
    ASSERT_EQ(1u, preview.getTiles().size());
    EXPECT_EQ(0, preview.getTiles()[0].getId());
    EXPECT_EQ(77, preview.getTiles()[0].getImgSize()) << "a single tile keeps its own values";
    EXPECT_TRUE(preview.hasImgSize());

    // Nor does it join another tile's combination.
    _queue.put(tileAt(1, 0, "id=1"));
    _prio.priorityOf = [](const TileDesc& t)
    { return TilePrioritizer::Priority(t.getId() < 0 && t.getTilePosX() == TileSize ? 5 : 2); };
    // Two ordinary tiles in column 1 share the top priority, (1, 0) and (1, 1). Whichever leads,
    // the result is the same four cells, because the rows above and below are added.
    const TileCombined combined = pop();
    EXPECT_EQ((std::set<Cell>{{0, 0}, {1, 0}, {2, 0}, {1, 1}}), cellsOf(combined));
    for (const TileDesc& tile : combined.getTiles())
        EXPECT_LT(tile.getId(), 0);
    // The tile with id=1 is what remains.
    EXPECT_EQ(1u, _queue.getTileQueueSize());
}

struct MismatchCase
{
    const char* name;
    // Appended after the base words, so it overrides exactly one of them.
    std::string extra; ///< Makes the neighbour's request differ from the priority tile's.
};

class TileMismatchTest : public TileQueueTest, public ::testing::WithParamInterface<MismatchCase>
{
};

// Puts the priority tile at (1, 1) between six tiles that differ from it in one property. A list
// is built by hand and passed to the pop, because `put` would sort the View case into a separate
// queue and the comparison between views would never take place.
TEST_P(TileMismatchTest, NeighbourOfAnotherKindIsNeverCombined)
{
    const std::string base = "part=0 width=256 height=256 tilewidth=3840 tileheight=3840";
    // The neighbours repeat the base words, then override one (a later word wins).
    std::vector<TileDesc> tiles;
    tiles.push_back(
        TileDesc::parseString("tile nviewid=1000 " + base + " tileposx=3840 tileposy=3840"));
    for (int col : {0, 2})
        for (int row : {0, 1, 2})
            tiles.push_back(TileDesc::parseString(
                "tile nviewid=1000 " + base + " tileposx=" + std::to_string(col * TileSize) +
                " tileposy=" + std::to_string(row * TileSize) + " " + GetParam().extra));
    // `put` keeps its queues sorted, a hand-made list has to be sorted here. The key compares
    // view, id, mode, part and sizes before the position, with row before column, so tiles that
    // may combine stand next to each other.
    std::sort(
        tiles.begin(), tiles.end(),
        [](const TileDesc& a, const TileDesc& b)
        {
            return std::make_tuple(a.getCanonicalViewId(), a.getId(), a.getMode(), a.getPart(),
                                   a.getHeight(), a.getWidth(), a.getTileHeight(), a.getTileWidth(),
                                   a.getTilePosY(), a.getTilePosX()) <
                   std::make_tuple(b.getCanonicalViewId(), b.getId(), b.getMode(), b.getPart(),
                                   b.getHeight(), b.getWidth(), b.getTileHeight(), b.getTileWidth(),
                                   b.getTilePosY(), b.getTilePosX());
        });
    // Looks at the position only. No neighbour is in column 1, so exactly one tile gets 5.
    _prio.priorityOf = [](const TileDesc& t)
    {
        return TilePrioritizer::Priority(
            t.getTilePosX() == TileSize && t.getTilePosY() == TileSize ? 5 : 2);
    };

    const TileCombined combined = _queue.popTileQueue(tiles, _priority);
    EXPECT_EQ((std::set<Cell>{{1, 1}}), cellsOf(combined));
    // Seven tiles went in and only the priority tile was removed.
    EXPECT_EQ(6u, tiles.size());
}

INSTANTIATE_TEST_SUITE_P(KitQueue, TileMismatchTest,
                         ::testing::Values(MismatchCase{"Part", "part=1"},
                                           MismatchCase{"Mode", "mode=1"},
                                           MismatchCase{"PixelWidth", "width=512"},
                                           MismatchCase{"PixelHeight", "height=512"},
                                           MismatchCase{"TileWidth", "tilewidth=1920"},
                                           MismatchCase{"TileHeight", "tileheight=1920"},
                                           MismatchCase{"View", "nviewid=1001"},
                                           MismatchCase{"Id", "id=4"}),
                         testsupport::ByName());

// Signed overflow is undefined behaviour, so the window arithmetic must cope with positions at the
// edge of the int range. The 3 x 2 small tiles and one large tile make 7.
TEST_F(TileQueueTest, ExtremePositionsCombineWithoutOverflow)
{
    // Tile width 1 at the right end of the int range: the column window ends past INT_MAX.
    constexpr int Max = std::numeric_limits<int>::max();
    for (int x : {Max - 2, Max - 1, Max})
        for (int y : {Max - 1, Max})
            _queue.put(
                "tile nviewid=1000 part=0 width=256 height=256 tileposx=" + std::to_string(x) +
                " tileposy=" + std::to_string(y) + " tilewidth=1 tileheight=1");
    // The large tile ends at 2147480000 + 3840 = 2147483840, past INT_MAX of 2147483647. Its size
    // differs from the small ones, so it is taken in a pop of its own.
    _queue.put("tile nviewid=1000 part=0 width=256 height=256 tileposx=0 tileposy=2147480000 "
               "tilewidth=3840 tileheight=3840");

    Log::CaptureForTest capture("trace"); // the grid numbers of the log lines too
    std::size_t taken = 0;
    // The number of pops is left open; what counts is that each tile comes out and the loop ends.
    while (!_queue.isTileQueueEmpty())
        taken += pop().getTiles().size();
    EXPECT_EQ(7u, taken);
}

// ---------------------------------------------------------------------------------------------
// Choice of view and priority tile

TEST_F(TileQueueTest, MostRecentlyActiveViewWithTilesIsServedFirst)
{
    // The views are listed from the most recent on. View 1003 has no tiles and is skipped, so 1001
    // is served with priority 3 before 1000 with priority 5. View 1002 is not listed at all and
    // comes last, through the fallback that logs an error.
    _prio.views = {{1003, 1.0f}, {1001, 5.0f}, {1000, 90.0f}};
    _queue.put(tileAt(0, 0, "", 1000));
    _queue.put(tileAt(0, 0, "", 1001));
    _queue.put(tileAt(0, 0, "", 1002));
    // Higher priority in an older view does not win over the more recent view.
    _prio.priorityOf = [](const TileDesc& t)
    { return TilePrioritizer::Priority(t.getCanonicalViewId() == 1000 ? 5 : 3); };

    EXPECT_EQ(1001, pop().getCanonicalViewId());
    EXPECT_EQ(3, _priority);
    EXPECT_EQ(1000, pop().getCanonicalViewId());
    EXPECT_EQ(5, _priority);

    Log::CaptureForTest capture("error");
    EXPECT_EQ(1002, pop().getCanonicalViewId());
    EXPECT_TRUE(capture.contains("No existing session for any tiles in queue."));
    EXPECT_TRUE(_queue.isTileQueueEmpty());
    EXPECT_EQ(3u, _queue.getTileQueues().size()) << "emptied tile queues stay";
}

TEST_F(TileQueueTest, WithoutViewsTheFirstQueueWithTilesIsServed)
{
    _prio.views.clear();
    _queue.put(tileAt(0, 0, "", 1004));
    _queue.put(tileAt(0, 0, "", 1005));
    // Takes the only tile of 1004 directly from its queue, which stays in the list as an empty
    // one. The fallback must pass over it and reach 1005.
    _queue.popTileQueue(_queue.getTileQueue(1004), _priority);

    Log::CaptureForTest capture("error");
    EXPECT_EQ(1005, pop().getCanonicalViewId());
    EXPECT_EQ(1u, capture.count("No existing session for any tiles in queue."));
}

// With equal priorities the pops walk down the document and start over at the top. After rows 0
// and 5, the tile put again at row 0 has to wait for row 10, so a view that keeps invalidating its
// top rows does not starve the lower ones.
TEST_F(TileQueueTest, EqualPriorityPrefersTheFirstTileBelowTheLastOne)
{
    // Rows 0, 5 and 10: never neighbours, so each is taken alone.
    for (int row : {10, 0, 5})
        _queue.put(tileAt(0, row));
    EXPECT_EQ((std::set<Cell>{{0, 0}}), cellsOf(pop()));
    EXPECT_EQ((std::set<Cell>{{0, 5}}), cellsOf(pop()));
    _queue.put(tileAt(0, 0));
    EXPECT_EQ((std::set<Cell>{{0, 10}}), cellsOf(pop()));
    // Nothing below row 10 is left: back to the first tile of that priority.
    _queue.put(tileAt(0, 5));
    EXPECT_EQ((std::set<Cell>{{0, 0}}), cellsOf(pop()));
    EXPECT_EQ(0, _queue.getLastTileY());
}

// The walk downwards only breaks ties. Row 0 has priority 4 against 2, so it wins again right
// after it was served.
TEST_F(TileQueueTest, HigherPriorityBeatsThePreferenceForLowerRows)
{
    for (int row : {0, 5, 10})
        _queue.put(tileAt(0, row));
    _prio.priorityOf = [](const TileDesc& t)
    { return TilePrioritizer::Priority(t.getTilePosY() == 0 ? 4 : 2); };
    EXPECT_EQ((std::set<Cell>{{0, 0}}), cellsOf(pop()));
    _queue.put(tileAt(0, 0));
    EXPECT_EQ((std::set<Cell>{{0, 0}}), cellsOf(pop())) << "row 0 again, although row 5 lies below";
    EXPECT_EQ(4, _priority);
}

// Covers three ways of having no tiles: no queue yet, a queue that has been emptied, and an empty
// list passed in. Each reports one invariant failure, and `expected` has to exist before the first
// of them.
TEST_F(TileQueueTest, PopWithoutTilesThrowsInsteadOfReadingAnEmptyList)
{
    testsupport::ExpectInvariantFailures expected;
    EXPECT_THROW(pop(), std::logic_error);
    _queue.put(tileAt(0, 0));
    pop();
    EXPECT_THROW(pop(), std::logic_error);
    std::vector<TileDesc> none;
    EXPECT_THROW(_queue.popTileQueue(none, _priority), std::logic_error);
    EXPECT_EQ(3u, expected.count());
}

// ---------------------------------------------------------------------------------------------
// Reassignment

TEST_F(TileQueueTest, ReassignFromAnUnknownIdDoesNothing)
{
    _queue.put(tileAt(0, 0));
    _queue.reassignTileQueue(1007, 1000);
    ASSERT_EQ(1u, _queue.getTileQueues().size());
    EXPECT_EQ(1u, _queue.getTileQueueSize());
}

// Tile (0, 0) is in both queues and the moved one wins, ver=2 over ver=1. The other two are merged
// into the sorted order, so the tile from 1002 at (0, 1) ends up last. The expected texts say
// nviewid=1000, so the moved tiles carry the new id.
TEST_F(TileQueueTest, ReassignMergesDuplicatesWithTheReassignedValues)
{
    _queue.put(tileAt(0, 0, "ver=1", 1000));
    _queue.put(tileAt(1, 0, "ver=1", 1000));
    _queue.put(tileAt(0, 0, "ver=2", 1002));
    _queue.put(tileAt(0, 1, "ver=2", 1002));

    _queue.reassignTileQueue(1002, 1000);
    ASSERT_EQ(1u, _queue.getTileQueues().size());
    EXPECT_EQ((std::vector<std::string>{T00 + " ver=2", T10 + " ver=1", T01 + " ver=2"}),
              serialized(_queue.getTileQueue(1000)));
}

// The old queue is removed and the new one appended, so 1003 moves up to index 0 and 1009 follows
// it. The tiles' own view id has to change with the queue's.
TEST_F(TileQueueTest, ReassignIntoANewIdCreatesItsQueueAtTheBack)
{
    _queue.put(tileAt(0, 0, "", 1002));
    _queue.put(tileAt(0, 0, "", 1003));
    _queue.reassignTileQueue(1002, 1009);
    ASSERT_EQ(2u, _queue.getTileQueues().size());
    EXPECT_EQ(1003, _queue.getTileQueues()[0]._viewId);
    EXPECT_EQ(1009, _queue.getTileQueues()[1]._viewId);
    EXPECT_EQ(1009, _queue.getTileQueues()[1]._tiles.at(0).getCanonicalViewId());

    // An empty queue is dropped without creating the target.
    _queue.getTileQueue(1010);
    _queue.reassignTileQueue(1010, 1011);
    EXPECT_EQ(2u, _queue.getTileQueues().size());
}

} // namespace
