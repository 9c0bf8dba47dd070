/*
 * Checks the text forms of TileDesc and TileCombined in both directions. Tiles are built from a
 * table of values, serialised, compared with a reference text that the streamed functions assemble
 * from the getters, and parsed back. Other tests fix the parsing rules with literal texts,
 * covering defaults, ignored tokens and exact error messages. A TileDesc describes one tile, while
 * a TileCombined holds shared fields once and comma-separated lists for what differs per tile. The
 * tests also cover equality, bounds, and the differences between the ways to build a TileCombined.
 */
#include "common/TileDesc.hpp"

#include "common/Exceptions.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Parses with the chosen class and returns the text of the BadArgumentException, or "no exception"
// when parsing succeeds. Any other exception type passes through and fails the calling test.
std::string parseError(const std::string& message, bool combined)
{
    try
    {
        if (combined)
            (void)TileCombined::parseString(message);
        else
            (void)TileDesc::parseString(message);
    }
    catch (const BadArgumentException& exception)
    {
        return exception.what();
    }
    return "no exception";
}

// --- TileDesc --------------------------------------------------------------------------------

TEST(TileDescTest, RequestRoundTripKeepsTokenOrder)
{
    const std::string request = "tile nviewid=0 part=0 width=256 height=256 tileposx=0 "
                                "tileposy=3840 tilewidth=3840 tileheight=3840";
    const TileDesc tile = TileDesc::parseString(request);
    EXPECT_EQ(-1, tile.getVersion());
    EXPECT_EQ(-1, tile.getId());
    EXPECT_EQ(0u, tile.getOldWireId());
    EXPECT_EQ(0u, tile.getWireId());
    // The version is written even when the request had none, so the output is the request plus "
    // ver=-1". The id and the wire ids are left out at their defaults.
    EXPECT_EQ(request + " ver=-1", tile.serialize("tile", ""));
    EXPECT_EQ("(0,0,0,0,3840)", tile.debugName());
}

TEST(TileDescTest, EveryOptionalTokenRoundTrips)
{
    // The tokens stand in the order in which serialize writes them; another order would parse too
    // but not compare equal below.
    const std::string text =
        "tile: nviewid=1000 part={0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D} "
        "width=256 height=128 tileposx=7680 tileposy=3840 tilewidth=3840 "
        "tileheight=1920 oldwid=7 wid=4000000000 ver=12 id=3 imgsize=999 mode=2";
    // Parsing ends at the line feed, so image bytes may follow the descriptor directly.
    const TileDesc tile = TileDesc::parseString(text + "\nbinary image bytes");
    // Above INT_MAX, so a wire id has to be handled as unsigned throughout.
    EXPECT_EQ(4000000000u, tile.getWireId());
    EXPECT_EQ(text + "\n", tile.serialize("tile:", "\n"));
    // Without a prefix the text begins with a blank; the "x" takes the place of the first word,
    // which TileDesc does not insist on.
    EXPECT_EQ(tile.serialize(), TileDesc::parseString("x" + tile.serialize()).serialize());
}

TEST(TileDescTest, ParseRules)
{
    // No part token: "0". A later token overrides an earlier one; unknown or malformed ignored.
    const TileDesc tile = TileDesc::parseString(
        "tile width=1 width=256 height=256 tilewidth=10 tileheight=10 bogus=3 ver=abc "
        "tileposx=5x wid=-3 oldwid=7 ver=-5");
    EXPECT_EQ("0", tile.getPart());
    EXPECT_EQ(256, tile.getWidth());
    // A number is read up to the first byte that does not fit, so "5x" gives 5.
    EXPECT_EQ(5, tile.getTilePosX());
    // "ver=abc" is skipped without an error, and the later "ver=-5" counts.
    EXPECT_EQ(-5, tile.getVersion());
    // A negative wire id is malformed and leaves the default 0, while a negative version is a
    // valid value.
    EXPECT_EQ(0u, tile.getWireId());
    EXPECT_EQ(7u, tile.getOldWireId());
    // The two tokens are adjacent because a wire id of 0 is not written between them.
    EXPECT_NE(std::string::npos, tile.serialize().find(" oldwid=7 ver=-5"));
    EXPECT_EQ(std::string::npos, tile.serialize().find(" wid="));
}

// The text forms as an output stream writes them: what the serialisers must give byte for byte.
std::string streamed(const TileDesc& t, const std::string& prefix, const std::string& suffix)
{
    // Uses nothing but the getters, so a mistake in serialize cannot also slip into the expected
    // text.
    std::ostringstream os;
    os << prefix << " nviewid=" << t.getCanonicalViewId() << " part=" << t.getPart()
       << " width=" << t.getWidth() << " height=" << t.getHeight()
       << " tileposx=" << t.getTilePosX() << " tileposy=" << t.getTilePosY()
       << " tilewidth=" << t.getTileWidth() << " tileheight=" << t.getTileHeight();
    if (t.getOldWireId() != 0)
        os << " oldwid=" << t.getOldWireId();
    if (t.getWireId() != 0)
        os << " wid=" << t.getWireId();
    os << " ver=" << t.getVersion();
    // An id of 0 is a real id and is written; only negative ones are left out. Wire ids, image
    // size and mode treat 0 as absent instead.
    if (t.getId() >= 0)
        os << " id=" << t.getId();
    if (t.getImgSize() > 0)
        os << " imgsize=" << t.getImgSize();
    if (t.getMode() != 0)
        os << " mode=" << t.getMode();
    os << suffix;
    return os.str();
}

// Joins one field of every tile with commas, in tile order; `get` picks the field. Two tiles at x
// 0 and 3840 give "0,3840".
template <typename Get> std::string streamedList(const TileCombined& c, Get get)
{
    std::ostringstream os;
    for (std::size_t i = 0; i < c.getTiles().size(); ++i)
        os << (i == 0 ? "" : ",") << get(c.getTiles()[i]);
    return os.str();
}

// The token order differs from the single form: imgsize comes before tilewidth, and ver before the
// wire ids.
std::string streamed(const TileCombined& c, const std::string& prefix)
{
    std::ostringstream os;
    os << prefix << " nviewid=" << c.getCanonicalViewId() << " part=" << c.getPart()
       << " width=" << c.getWidth() << " height=" << c.getHeight()
       << " tileposx=" << streamedList(c, [](const TileDesc& t) { return t.getTilePosX(); })
       << " tileposy=" << streamedList(c, [](const TileDesc& t) { return t.getTilePosY(); });
    // The flag decides over the whole list. Once it is set, tiles without an image size appear as
    // 0, as in "imgsize=100,0", so that every list has one entry per tile.
    if (c.hasImgSize())
        os << " imgsize=" << streamedList(c, [](const TileDesc& t) { return t.getImgSize(); });
    os << " tilewidth=" << c.getTileWidth() << " tileheight=" << c.getTileHeight()
       << " ver=" << streamedList(c, [](const TileDesc& t) { return t.getVersion(); });
    if (c.hasOldWireId())
        os << " oldwid=" << streamedList(c, [](const TileDesc& t) { return t.getOldWireId(); });
    if (c.hasWireId())
        os << " wid=" << streamedList(c, [](const TileDesc& t) { return t.getWireId(); });
    if (c.getMode() != 0)
        os << " mode=" << c.getMode();
    return os.str();
}

// One row of the table below. The rows are filled by position, so the order of the fields here
// must not change without changing every row.
struct TileValues
{
    CanonicalViewId view;
    const char* part;
    int mode, width, height, x, y, tileWidth, tileHeight, ver, imgSize, id;
    TileWireId oldWireId, wireId;
};

// Zeros, the extremes of every field, negative versions and ids, GUID parts.
const std::vector<TileValues> SerializedTiles = {
    {0, "0", 0, 1, 1, 0, 0, 1, 1, 0, 0, -1, 0, 0},
    {0, "0", 0, 256, 256, 0, 3840, 3840, 3840, -1, 0, -1, 0, 0},
    {1000, "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}", 2, 256, 128, 7680, 3840, 3840, 1920, 12, 999,
     3, 7, 4000000000u},
    {INT_MAX, "2147483647", INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX,
     INT_MAX, INT_MAX, UINT32_MAX, UINT32_MAX},
    {5, "12", 1, 512, 512, 1, 2, 3, 4, INT_MIN, 0, 0, 1, 0},
    {5, "12", 0, 512, 512, 1, 2, 3, 4, -1000000, 1, -7, 0, 1},
    {5, "0012", 0, 512, 512, 999999999, 1000000000, 3, 4, -2147483647, 2147483646, INT_MIN,
     2147483648u, 1},
};

TileDesc makeTile(const TileValues& v)
{
    TileDesc tile(v.view, v.part, v.mode, v.width, v.height, v.x, v.y, v.tileWidth, v.tileHeight,
                  v.ver, v.imgSize, v.id);
    // The constructor takes no wire ids, so they are set afterwards.
    tile.setOldWireId(v.oldWireId);
    tile.setWireId(v.wireId);
    return tile;
}

TEST(TileDescTest, SerializedAsAStreamWritesIt)
{
    for (const TileValues& values : SerializedTiles)
    {
        const TileDesc tile = makeTile(values);
        const std::string expected = streamed(tile, "tile:", "\n");
        // Names the failing row in the output, as all rows share the same expectations.
        SCOPED_TRACE(expected);
        EXPECT_EQ(expected, tile.serialize("tile:", "\n"));
        EXPECT_EQ(streamed(tile, "", ""), tile.serialize());

        // And read back, every value as it was (an id below 0 is not written: it reads as -1).
        const TileDesc read = TileDesc::parseString(tile.serialize("tile:", "\nbytes"));
        // Streaming the parsed tile again compares every written field at once; the lines after it
        // check the values that could be lost by being left out.
        EXPECT_EQ(expected, streamed(read, "tile:", "\n"));
        EXPECT_EQ(values.id < 0 ? -1 : values.id, read.getId());
        EXPECT_EQ(values.ver, read.getVersion());
        EXPECT_EQ(values.wireId, read.getWireId());
        EXPECT_EQ(values.oldWireId, read.getOldWireId());
    }

    // A combined descriptor of tiles that share the first one's view, part, mode and sizes.
    std::vector<TileDesc> tiles;
    for (const TileValues& values : SerializedTiles)
    {
        // Starts from the row of INT_MAX values and replaces just the fields that may differ per
        // tile. The widest numbers thus meet zeros and negative versions in the same lists.
        TileValues shared = SerializedTiles[3];
        shared.x = values.x;
        shared.y = values.y;
        shared.ver = values.ver;
        shared.oldWireId = values.oldWireId;
        shared.wireId = values.wireId;
        tiles.push_back(makeTile(shared));
    }
    const TileCombined combined = TileCombined::fromTiles(tiles);
    EXPECT_EQ(streamed(combined, "tilecombine"), combined.serialize("tilecombine"));
    // A literal text with extremes in the lists, such as a version of -2147483648 beside -1.
    // Comparing the output with it as well checks the streamed reference against fixed text.
    const std::string reply = "tilecombine: nviewid=3 part=1 width=256 height=256 "
                              "tileposx=0,2147483647 tileposy=7,0 imgsize=2147483647,0 "
                              "tilewidth=1 tileheight=2 ver=-2147483648,-1 oldwid=0,4294967295 "
                              "wid=4294967295,0 mode=7";
    const TileCombined parsed = TileCombined::parseString(reply);
    EXPECT_EQ(streamed(parsed, "tilecombine:") + "\n", parsed.serialize("tilecombine:", "\n"));
    EXPECT_EQ(reply, parsed.serialize("tilecombine:"));
}

class TileDescInvalidTest : public testing::TestWithParam<const char*>
{
};

TEST_P(TileDescInvalidTest, Throws)
{
    // The parameter is appended to a valid descriptor. Since a later token overrides an earlier
    // one, "width=0" replaces the 256 and is the one thing wrong.
    EXPECT_EQ("Invalid tile descriptor.",
              parseError(std::string("tile width=256 height=256 tilewidth=3840 tileheight=3840 ") +
                             GetParam(),
                         false));
}

// A part is checked as a whole, so "12a" is refused although a position of "5x" reads as 5.
// Negative sizes, positions, views and modes parse as numbers and then fail the range check,
// unlike a negative wire id, which is ignored.
INSTANTIATE_TEST_SUITE_P(Fields, TileDescInvalidTest,
                         testing::Values("part=", "part=x", "part=12a", "part={0A1B2C3D}",
                                         "width=0", "height=-1", "tilewidth=0", "tileheight=0",
                                         "tileposx=-1", "tileposy=-1", "nviewid=-1", "mode=-1",
                                         "imgsize=-1"),
                         testsupport::byText([](const char* c) { return c; }));

TEST(TileDescTest, EqualityIgnoresVersionImageSizeAndWireIds)
{
    // The two tiles differ in version (1 and 9), image size (10 and 99) and both wire ids, and
    // still compare equal.
    TileDesc a(1, "2", 0, 256, 256, 0, 0, 3840, 3840, 1, 10, -1);
    TileDesc b(1, "2", 0, 256, 256, 0, 0, 3840, 3840, 9, 99, -1);
    b.setWireId(5);
    b.setOldWireId(4);
    EXPECT_TRUE(a == b);
    // Each of these three changes a single field of `a` that does count: the mode, the id, then
    // the view.
    EXPECT_FALSE(a == TileDesc(1, "2", 1, 256, 256, 0, 0, 3840, 3840, 1, 10, -1));
    EXPECT_FALSE(a == TileDesc(1, "2", 0, 256, 256, 0, 0, 3840, 3840, 1, 10, 0));
    EXPECT_FALSE(a == TileDesc(2, "2", 0, 256, 256, 0, 0, 3840, 3840, 1, 10, -1));
}

// --- TileCombined ----------------------------------------------------------------------------

TEST(TileCombinedTest, RowOfThreeTiles)
{
    const TileCombined combined = TileCombined::parseString(
        "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840,7680 tileposy=0,0,0 "
        "tilewidth=3840 tileheight=3840");
    ASSERT_EQ(3u, combined.getTiles().size());
    // The bounds enclose all tiles: the last one starts at 7680 and is 3840 wide, so the right
    // edge is 11520.
    EXPECT_EQ((Util::Rectangle{0, 0, 11520, 3840}), combined.getBounds());
    EXPECT_TRUE(combined.isCombined());
    EXPECT_FALSE(combined.hasImgSize() || combined.hasWireId() || combined.hasOldWireId());
    // Without a ver list every tile gets -1, and serialising writes that out as "ver=-1,-1,-1".
    EXPECT_EQ(-1, combined.getTiles()[2].getVersion());
    EXPECT_EQ(7680, combined.getTiles()[2].getTilePosX());

    const std::string text = combined.serialize("tilecombine:", "\n");
    EXPECT_EQ("tilecombine: nviewid=0 part=0 width=256 height=256 tileposx=0,3840,7680 "
              "tileposy=0,0,0 tilewidth=3840 tileheight=3840 ver=-1,-1,-1\n",
              text);
}

TEST(TileCombinedTest, ReplyRoundTripWithEveryList)
{
    const std::string text = "tilecombine: nviewid=1000 part=3 width=256 height=256 "
                             "tileposx=0,3840 tileposy=7680,7680 imgsize=100,0 tilewidth=3840 "
                             "tileheight=3840 ver=5,6 oldwid=0,9 wid=3000000000,12 mode=1";
    const TileCombined combined = TileCombined::parseString(text);
    // Each optional list sets its own bit while parsing, and serialize writes only the lists whose
    // bit is set. Zero entries such as "imgsize=100,0" do not clear a bit.
    EXPECT_EQ(TileCombined::HasWireId | TileCombined::HasOldWireId | TileCombined::Combined |
                  TileCombined::HasImgSize,
              combined.getFlags());
    EXPECT_EQ(text, combined.serialize("tilecombine:"));
    EXPECT_EQ(3000000000u, combined.getTiles()[0].getWireId());
    // The combined form writes no ids, so parsed tiles have the default.
    EXPECT_EQ(-1, combined.getTiles()[1].getId());
}

TEST(TileCombinedTest, AcceptedEdgeCases)
{
    // An empty version list: every version -1.
    const TileCombined noVersions = TileCombined::parseString(
        "tilecombine part=0 width=256 height=256 tileposx=0,1 tileposy=0,1 tilewidth=10 "
        "tileheight=10 ver=");
    // An empty list is treated like a missing one and not as a wrong number of entries.
    EXPECT_EQ(-1, noVersions.getTiles()[1].getVersion());

    // No positions at all: no tiles, the bounds keep their starting values.
    const TileCombined empty = TileCombined::parseString(
        "tilecombine part=0 width=256 height=256 tilewidth=10 tileheight=10");
    EXPECT_TRUE(empty.getTiles().empty());
    // The starting values are inside out, with the left edge beyond the right, so that the first
    // tile would replace all four. Bounds mean nothing as long as there are no tiles.
    EXPECT_EQ((Util::Rectangle{INT_MAX, INT_MAX, INT_MIN, INT_MIN}), empty.getBounds());

    // A tile at the far edge: the bounds saturate instead of overflowing.
    const TileCombined edge = TileCombined::parseString(
        "tilecombine part=0 width=256 height=256 tileposx=2147483647 tileposy=2147483000 "
        "tilewidth=3840 tileheight=3840");
    // The sum 2147483647 + 3840 does not fit an int. For the bottom edge just 647 are left above
    // 2147483000, so it is capped too.
    EXPECT_EQ(INT_MAX, edge.getBounds().right);
    EXPECT_EQ(INT_MAX, edge.getBounds().bottom);
}

struct ErrorCase
{
    const char* name;
    const char* tokens;
    const char* error;
};

class TileCombinedErrorTest : public testing::TestWithParam<ErrorCase>
{
};

// The tokens follow valid shared sizes. Rows about lists bring their own positions, as a text
// without any is accepted.
TEST_P(TileCombinedErrorTest, Throws)
{
    EXPECT_EQ(GetParam().error,
              parseError(std::string("tilecombine width=256 height=256 tilewidth=3840 "
                                     "tileheight=3840 ") +
                             GetParam().tokens,
                         true));
}

// Malformed list entries throw here, whereas a single descriptor ignores them. Values that parse
// but are out of range for one tile give the message of the single form. The "Elements" text lists
// part, mode, width, height, tile width and tile height.
INSTANTIATE_TEST_SUITE_P(
    Texts, TileCombinedErrorTest,
    testing::Values(
        ErrorCase{"UnequalPositions", "tileposx=0,1 tileposy=0",
                  "Invalid tilecombine descriptor. Unequal number of tiles in parameters."},
        ErrorCase{"UnequalVersions", "tileposx=0,1 tileposy=0,1 ver=1",
                  "Invalid tilecombine descriptor. Unequal number of tiles in parameters."},
        ErrorCase{"UnequalWireIds", "tileposx=0 tileposy=0 wid=1,2",
                  "Invalid tilecombine descriptor. Unequal number of tiles in parameters."},
        ErrorCase{"BadX", "tileposx=a tileposy=0", "Invalid 'tileposx' in tilecombine descriptor."},
        ErrorCase{"BadY", "tileposx=0 tileposy=word",
                  "Invalid 'tileposy' in tilecombine descriptor."},
        ErrorCase{"BadImgSize", "tileposx=0 tileposy=0 imgsize=x",
                  "Invalid 'imgsize' in tilecombine descriptor."},
        ErrorCase{"BadVersion", "tileposx=0 tileposy=0 ver=99999999999",
                  "Invalid 'ver' in tilecombine descriptor."},
        ErrorCase{"BadOldWireId", "tileposx=0 tileposy=0 oldwid=q",
                  "Invalid tilecombine descriptor. oldWireIdToken: q"},
        ErrorCase{"BadWireId", "tileposx=0 tileposy=0 wid=-3",
                  "Invalid tilecombine descriptor. wireIdToken: -3"},
        ErrorCase{"NegativePosition", "tileposx=-1 tileposy=0", "Invalid tile descriptor."},
        ErrorCase{"NegativeView", "nviewid=-2 tileposx=0 tileposy=0", "Invalid tile descriptor."},
        ErrorCase{"NegativeImgSize", "tileposx=0 tileposy=0 imgsize=-4",
                  "Invalid tile descriptor."},
        ErrorCase{"BadPart", "part=x tileposx=0 tileposy=0",
                  "Invalid tilecombine descriptor. Elements: x 0 256 256 3840 3840"},
        ErrorCase{"BadMode", "mode=-1",
                  "Invalid tilecombine descriptor. Elements: 0 -1 256 256 3840 3840"}),
    testsupport::ByName());

TEST(TileCombinedTest, SharedSizesAreChecked)
{
    EXPECT_EQ("Invalid tilecombine descriptor. Elements: 0 0 0 256 3840 3840",
              parseError("tilecombine width=0 height=256 tilewidth=3840 tileheight=3840", true));
    // The missing tileheight counts as 0 and is refused like a written 0. The shared sizes are
    // checked even though there are no tiles.
    EXPECT_EQ("Invalid tilecombine descriptor. Elements: 0 0 256 256 3840 0",
              parseError("tilecombine width=256 height=256 tilewidth=3840", true));
}

TEST(TileCombinedTest, FromTilesAndSingleTile)
{
    TileDesc first(7, "1", 0, 256, 256, 0, 0, 3840, 3840, 3, 50, 2);
    first.setWireId(11);
    TileDesc second(7, "1", 0, 256, 256, 3840, 0, 3840, 3840, 4, 0, -1);
    second.setOldWireId(6);

    const TileCombined combined = TileCombined::fromTiles({first, second});
    EXPECT_TRUE(combined.isCombined());
    // One tile with a wire id is enough to set the flag; the other is then written as 0, giving
    // "wid=11,0".
    EXPECT_TRUE(combined.hasWireId());
    EXPECT_TRUE(combined.hasOldWireId());
    // fromTiles drops image sizes and ids: the first tile came with 50 and 2 but holds 0 and -1 in
    // the result.
    EXPECT_FALSE(combined.hasImgSize());
    EXPECT_EQ(0, combined.getTiles()[0].getImgSize());
    EXPECT_EQ(-1, combined.getTiles()[0].getId());
    EXPECT_EQ(" nviewid=7 part=1 width=256 height=256 tileposx=0,3840 tileposy=0,0 "
              "tilewidth=3840 tileheight=3840 ver=3,4 oldwid=0,6 wid=11,0",
              combined.serialize());

    // One tile: fromTiles keeps the combined bit, the single-tile constructor clears it.
    EXPECT_TRUE(TileCombined::fromTiles({first}).isCombined());
    // This constructor keeps the tile as it is, with its image size and its id.
    const TileCombined single(first);
    EXPECT_FALSE(single.isCombined());
    EXPECT_TRUE(single.hasWireId());
    EXPECT_TRUE(single.hasImgSize());
    EXPECT_EQ(2, single.getTiles()[0].getId());
    EXPECT_EQ((Util::Rectangle{0, 0, 3840, 3840}), single.getBounds());

    // With no first tile there is nothing to take the shared fields from, so this throws, although
    // a text without positions parses.
    EXPECT_THROW((void)TileCombined::fromTiles({}), BadArgumentException);
}

TEST(TileCombinedTest, SetCanonicalViewIdReachesEveryTile)
{
    TileCombined combined = TileCombined::parseString(
        "tilecombine part=0 width=256 height=256 tileposx=0,1 tileposy=0,1 tilewidth=10 "
        "tileheight=10");
    // The view is held both by the combined descriptor and by each tile, so the setter has to
    // change all of them to keep them in step.
    combined.setCanonicalViewId(1001);
    EXPECT_EQ(1001, combined.getCanonicalViewId());
    EXPECT_EQ(1001, combined.getTiles()[1].getCanonicalViewId());
}

} // namespace
