// The record of the wire id a page holds per tile: exchange, forget and set, which descriptors
// name the same tile, and many tiles of several groups against a map keyed by the tile cache's
// key.

#include "wsd/ClientWireIds.hpp"

#include "test/CaseNames.hpp"
#include "wsd/TileCache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

const std::string LongPart = "123456789012345678901234567890"; // beyond the short-string buffer
const std::string GuidPart = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

// Builds a descriptor from just the values a test varies. The last three constructor arguments
// stay fixed here; unkeyedFieldsChanged() is where they differ.
TileDesc tile(int x, int y, const std::string& part = "0", CanonicalViewId view = 0, int mode = 0,
              int width = 256, int height = 256, int tileWidth = 3840, int tileHeight = 3840)
{
    return TileDesc(view, part, mode, width, height, x, y, tileWidth, tileHeight, 1, 0, -1);
}

// Takes the descriptor by value, so the caller's tile keeps its own wid and can be reused for the
// next call.
TileDesc withWid(TileDesc desc, TileWireId wid)
{
    desc.setWireId(wid);
    return desc;
}

enum class Op
{
    Exchange, ///< expected: the result
    Forget,
    Set
};

struct Step
{
    Op op;
    int x;
    TileWireId wid;                     ///< The descriptor's wid (Exchange) or the value (Set).
    TileWireId exchanged;               ///< Exchange's expected result.
    std::optional<TileWireId> recorded; ///< find() of the tile afterwards.
};

// One record lives through the whole list, so a step depends on those before it: column 0 goes 5,
// 9, 0, 11 while columns 1 and 2 hold their own values. Reordering rows changes the expected
// values.
TEST(ClientWireIds, ExchangeForgetAndSetFollowTheRecord)
{
    const std::vector<Step> steps{
        {Op::Forget, 0, 0, 0, std::nullopt}, // forgetting an unknown tile adds nothing
        {Op::Exchange, 0, 5, 0, 5},          // a new tile: 0
        {Op::Exchange, 0, 9, 5, 9},          // the previous wid
        {Op::Exchange, 1, 2, 0, 2},          // another position is another tile
        {Op::Forget, 0, 0, 0, 0},            // a known tile restarts at 0
        {Op::Exchange, 0, 11, 0, 11},
        {Op::Set, 2, 10, 0, 10}, // set adds
        {Op::Set, 2, 12, 0, 12}, // and replaces
        {Op::Exchange, 2, 13, 12, 13},
    };
    ClientWireIds wids;
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = steps[i];
        const TileDesc desc = tile(step.x * 3840, 0);
        switch (step.op)
        {
        case Op::Exchange:
            EXPECT_EQ(step.exchanged, wids.exchange(withWid(desc, step.wid)));
            break;
        case Op::Forget:
            wids.forget(desc);
            break;
        case Op::Set:
            wids.set(desc, step.wid);
            break;
        }
        // Checked after each operation, so a missing entry (nullopt) is told apart from one
        // recorded as 0, which is what forgetting a known tile leaves.
        EXPECT_EQ(step.recorded, wids.find(desc));
    }
    EXPECT_EQ(3u, wids.size());
}

struct KeyCase
{
    const char* name;
    TileDesc other; ///< Compared with `tile(3840, 7680)`.
    bool sameTile;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientWireIdsKeyTest : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(ClientWireIdsKeyTest, TilesAreTheSameExactlyWhenTheCacheKeyIs)
{
    const KeyCase& c = GetParam();
    const TileDesc base = tile(3840, 7680);
    // Checks the row itself against the cache's equality first. If the two disagreed, the
    // expectations below would rest on a wrong flag, so the test stops here.
    ASSERT_EQ(c.sameTile, TileCache::KeyEqual()(base, c.other));

    ClientWireIds wids;
    EXPECT_EQ(0u, wids.exchange(withWid(base, 4)));
    // The same tile hands back the 4 just recorded for `base`; a distinct one is new and gives 0.
    // After that `base` holds 8 or still 4.
    EXPECT_EQ(c.sameTile ? 4u : 0u, wids.exchange(withWid(c.other, 8)));
    EXPECT_EQ(c.sameTile ? 8u : 4u, wids.find(base));
    EXPECT_EQ(c.sameTile ? 1u : 2u, wids.size());

    // Forgetting one tile leaves a distinct one as it was.
    wids.forget(c.other);
    EXPECT_EQ(c.sameTile ? 0u : 4u, wids.find(base));
}

// Agrees with tile(3840, 7680) in the first nine constructor arguments and differs in the last
// three and in the old wire id, so the key has to treat both as one tile.
TileDesc unkeyedFieldsChanged()
{
    TileDesc desc(0, "0", 0, 256, 256, 3840, 7680, 3840, 3840, 9, 1234, 5);
    desc.setOldWireId(3);
    return desc;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ClientWireIdsKeyTest,
    ::testing::Values(KeyCase{"Same", tile(3840, 7680), true},
                      KeyCase{"VersionIdImageSizeAndOldWid", unkeyedFieldsChanged(), true},
                      KeyCase{"View", tile(3840, 7680, "0", 1), false},
                      KeyCase{"Part", tile(3840, 7680, "1"), false},
                      KeyCase{"LongPart", tile(3840, 7680, LongPart), false},
                      KeyCase{"GuidPart", tile(3840, 7680, GuidPart), false},
                      KeyCase{"Mode", tile(3840, 7680, "0", 0, 1), false},
                      KeyCase{"Width", tile(3840, 7680, "0", 0, 0, 512), false},
                      KeyCase{"Height", tile(3840, 7680, "0", 0, 0, 256, 512), false},
                      KeyCase{"X", tile(0, 7680), false}, KeyCase{"Y", tile(3840, 0), false},
                      KeyCase{"SwappedPosition", tile(7680, 3840), false},
                      KeyCase{"TileWidth", tile(3840, 7680, "0", 0, 0, 256, 256, 7680), false},
                      KeyCase{"TileHeight", tile(3840, 7680, "0", 0, 0, 256, 256, 3840, 7680),
                              false}),
    testsupport::ByName());

// Applies the same random operations to the record and to a reference map, then compares them. The
// list holds 4 parts x 2 views x 2 tile widths x 12 positions = 192 tiles, so 5000 operations hit
// each tile about 26 times on average.
TEST(ClientWireIds, ManyTilesOfSeveralGroupsMatchAMapByTheCacheKey)
{
    // Interleaved tiles of parts of every length, views and zooms, so that consecutive
    // operations often change group.
    const std::vector<std::string> parts{"0", "7", LongPart, GuidPart};
    std::vector<TileDesc> tiles;
    for (const std::string& part : parts)
        for (CanonicalViewId view = 0; view < 2; ++view)
            for (const int tileWidth : {3840, 1920})
                for (int i = 0; i < 12; ++i)
                    tiles.push_back(tile((i % 4) * tileWidth, (i / 4) * tileWidth, part, view, 0,
                                         256, 256, tileWidth, tileWidth));

    // The model borrows the cache's hash and equality, so the cache decides what counts as one
    // tile, not this test.
    std::unordered_map<TileDesc, TileWireId, TileCache::KeyHash, TileCache::KeyEqual> model;
    ClientWireIds wids;
    std::mt19937 random(53);
    // Wids start at 1, which keeps 0 free to mean a new or forgotten tile.
    for (TileWireId wid = 1; wid <= 5000; ++wid)
    {
        const TileDesc& desc = tiles[random() % tiles.size()];
        switch (random() % 4)
        {
        case 0:
        {
            // Forgetting zeroes a known entry but must not create one, hence find() and not
            // operator[], which would insert.
            const auto it = model.find(desc);
            if (it != model.end())
                it->second = 0;
            wids.forget(desc);
            break;
        }
        case 1:
            model[desc] = wid;
            wids.set(desc, wid);
            break;
        default:
        {
            // For a new key try_emplace has already stored wid, and the previous value is 0.
            // Otherwise the entry still holds the old value, which std::exchange returns while
            // storing the new one.
            const auto [it, inserted] = model.try_emplace(desc, wid);
            const TileWireId previous = inserted ? 0 : std::exchange(it->second, wid);
            ASSERT_EQ(previous, wids.exchange(withWid(desc, wid))) << desc.debugName();
        }
        }
    }
    ASSERT_EQ(model.size(), wids.size());
    // Goes over the tile list and not the model, so tiles that were never recorded are checked to
    // be absent.
    for (const TileDesc& desc : tiles)
    {
        const auto it = model.find(desc);
        EXPECT_EQ(it == model.end() ? std::nullopt : std::optional<TileWireId>(it->second),
                  wids.find(desc))
            << desc.debugName();
    }
}

} // namespace
