// Tile rendering: one request painted in one engine call and encoded on the thread pool, the
// "tile:" and "tilecombine:" replies decoded as the page decodes them, and the refusals.
//
// `RenderTiles::doRender` runs against a small fake engine document whose painting is a pure
// function of the twip position (so every tile's expected pixels are known) and which counts its
// paint calls; the reference decoder plays the page.

#include "kit/TileRender.hpp"

#include "common/Log.hpp"
#include "common/ThreadPool.hpp"
#include "common/TileDesc.hpp"
#include "kit/Delta.hpp"
#include "test/kit/ReferenceDecoder.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

/// Appends `value` to a comma-separated list.
void appendItem(std::string& list, long long value)
{
    // The comma goes in front of each item but the first, so the list never ends in one: 0, 3840
    // becomes "0,3840".
    if (!list.empty())
        list += ',';
    list += std::to_string(value);
}

/// A changed region of the fake document (twips): its pixels take another colour.
struct Change
{
    int x;
    int y;
    int width;
    int height;
    // Pixels outside any change use seed 0, so a change needs another seed to become visible.
    unsigned seed;
};

/// An engine document that paints a pattern of its twip coordinates.
struct FakeDocument : TVKitDocument
{
    int tileMode = TVKIT_TILEMODE_BGRA;
    std::vector<Change> changes;

    // One entry for each call of `paintPartTile`, which lets a test check how often the engine
    // painted as well as with what canvas and area.
    struct PaintCall
    {
        std::size_t canvasSize;
        std::string part;
        int canvasWidth;
        int canvasHeight;
        int x;
        int y;
        int width;
        int height;
        bool singleTile;
    };
    std::vector<PaintCall> paintCalls;

    /// The premultiplied pixel of twip (x, y), in R, G, B, A.
    void pixelAt(std::int64_t x, std::int64_t y, unsigned char* rgba) const
    {
        // There is no break: where changes overlap, the one added last decides the colour.
        unsigned seed = 0;
        for (const Change& change : changes)
            if (x >= change.x && x < change.x + change.width && y >= change.y &&
                y < change.y + change.height)
                seed = change.seed;
        // A tile of 3840 twips in 256 pixels has 15 twips per pixel, so dividing by 15 gives one
        // value per pixel, whatever canvas the tile is painted in.
        const auto h =
            static_cast<unsigned>((x / 15) * 2654435761u ^ (y / 15) * 40503u ^ seed * 97u);
        // Mostly opaque, some pixels half transparent, as page edges are.
        const unsigned alpha = ((x / 15 + y / 15) % 7 == 0) ? 0x80 : 0xFF;
        // Colours are premultiplied: a hash byte of 200 under alpha 0x80 is stored as 200 * 128 /
        // 255 = 100. No colour byte may exceed the alpha.
        rgba[0] = static_cast<unsigned char>((h & 0xFF) * alpha / 255);
        rgba[1] = static_cast<unsigned char>(((h >> 8) & 0xFF) * alpha / 255);
        rgba[2] = static_cast<unsigned char>(((h >> 16) & 0xFF) * alpha / 255);
        rgba[3] = static_cast<unsigned char>(alpha);
    }

    // Spreads the area over the canvas, multiplying before dividing to keep the precision. For a
    // row of four, pixel 256 of 1024 lies at 256 * 15360 / 1024 = 3840, exactly where the second
    // tile begins. The arithmetic is 64-bit so that large areas don't overflow.
    void paint(unsigned char* canvas, int canvasWidth, int canvasHeight, int areaX, int areaY,
               int areaWidth, int areaHeight) const
    {
        for (int py = 0; py < canvasHeight; ++py)
            for (int px = 0; px < canvasWidth; ++px)
            {
                unsigned char rgba[4];
                pixelAt(areaX + std::int64_t(px) * areaWidth / canvasWidth,
                        areaY + std::int64_t(py) * areaHeight / canvasHeight, rgba);
                unsigned char* out = canvas + (std::size_t(py) * canvasWidth + px) * 4;
                const bool bgra = tileMode == TVKIT_TILEMODE_BGRA;
                // Only red and blue change places between the two modes; green and alpha keep
                // theirs.
                out[0] = bgra ? rgba[2] : rgba[0];
                out[1] = rgba[1];
                out[2] = bgra ? rgba[0] : rgba[2];
                out[3] = rgba[3];
            }
    }

    /// What the page should show for the tile at twip (x, y) of the request's size.
    std::vector<unsigned char> expectedTile(int x, int y, int width, int height, int tileWidth,
                                            int tileHeight) const
    {
        // Paints the tile alone, starting at its own corner. That matches the same tile cut from a
        // larger canvas because a pixel depends on its twip position only. `expectedPixels` then
        // brings it into the form that the decoder's pixels have.
        std::vector<unsigned char> canvas(std::size_t(width) * height * 4);
        paint(canvas.data(), width, height, x, y, tileWidth, tileHeight);
        return ReferenceTileDecoder::expectedPixels(canvas.data(), 0, 0, width, height, width,
                                                    tileMode);
    }

    // Valid because the documents in these tests are all of type `FakeDocument`; the cast itself
    // checks nothing.
    static FakeDocument& of(TVKitDocument* doc) { return *static_cast<FakeDocument*>(doc); }

    static void paintPartTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize,
                              const char* part, int, int canvasWidth, int canvasHeight, int x,
                              int y, int width, int height, bool singleTile)
    {
        FakeDocument& self = of(doc);
        // The call is recorded before the painting, and `part` is copied into a string, so the
        // record does not depend on the caller's buffer.
        self.paintCalls.push_back(
            {canvasSize, part, canvasWidth, canvasHeight, x, y, width, height, singleTile});
        self.paint(canvas, canvasWidth, canvasHeight, x, y, width, height);
    }
    static int getTileMode(TVKitDocument* doc) { return of(doc).tileMode; }

    static const TVKitDocumentClass* table()
    {
        static const TVKitDocumentClass table = []
        {
            // Value initialisation leaves the other entries null, so the code under test can only
            // use the functions set here. One that needs a further engine call needs an entry for
            // it.
            TVKitDocumentClass t{};
            // Does nothing because a `FakeDocument` is owned by the fixture's shared pointer, not
            // by the engine.
            t.destroy = [](TVKitDocument*) {};
            t.paintPartTile = &FakeDocument::paintPartTile;
            t.getTileMode = &FakeDocument::getTileMode;
            return t;
        }();
        return &table;
    }

    // Calls on the document go through `pClass`, so it must be set before the document is handed
    // out.
    FakeDocument() { pClass = table(); }
};

constexpr int Twips = 3840;
constexpr int Pixels = 256;

/// "tilecombine" of `count` tiles in one row at twip y 0, the client holding `oldwid`.
TileCombined row(int count, const std::string& oldwids = std::string(), int firstColumn = 0)
{
    // `row(3)` yields tileposx=0,3840,7680 and tileposy=0,0,0. `oldwids` is a comma-separated list
    // with one id per tile; left empty, the word is omitted and the client holds nothing.
    std::string xs;
    std::string ys;
    for (int i = 0; i < count; ++i)
    {
        appendItem(xs, (firstColumn + i) * Twips);
        appendItem(ys, 0);
    }
    return TileCombined::parseString(
        "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=" + xs + " tileposy=" + ys +
        " tilewidth=3840 tileheight=3840" + (oldwids.empty() ? "" : " oldwid=" + oldwids));
}

TileCombined single(int x, int y, const std::string& extra = std::string())
{
    return TileCombined(TileDesc::parseString(
        "tile nviewid=0 part=0 width=256 height=256 tileposx=" + std::to_string(x) +
        " tileposy=" + std::to_string(y) + " tilewidth=3840 tileheight=3840 " + extra));
}

class TileRenderTest : public ::testing::Test
{
protected:
    // As the document sets it for its one session: the cache would otherwise be cut to nothing
    // after every render.
    TileRenderTest() { _deltaGen.setSessionCount(1); }

    // The arguments of one blend callback and the thread it ran on.
    struct Blend
    {
        int offsetX;
        int offsetY;
        std::size_t canvasWidth;
        std::size_t canvasHeight;
        int tileWidth;
        int tileHeight;
        TVKitTileMode mode;
        std::thread::id thread;
    };

    bool render(TileCombined& request, CanonicalViewId viewId = 0)
    {
        // Runs the real renderer and collects what it hands out. Message data and error text are
        // copied, since they are only borrowed during the callback. The error callback takes a
        // lock and may come from any thread; the other two append without one and rely on being
        // called one at a time.
        return RenderTiles::doRender(
            _document, _deltaGen, request, RenderTiles::getTileThreadPool(),
            [this](unsigned char*, int x, int y, std::size_t cw, std::size_t ch, int tw, int th,
                   TVKitTileMode mode) {
                _blends.push_back({x, y, cw, ch, tw, th, mode, std::this_thread::get_id()});
            },
            [this](const char* data, std::size_t size)
            { _messages.emplace_back(data, data + size); },
            [this](std::string_view text)
            {
                std::lock_guard<std::mutex> lock(_errorMutex);
                _errors.emplace_back(text);
            },
            viewId);
    }

    FakeDocument& fake() { return *_fake; }

    /// The header line of a reply.
    static std::string header(const std::vector<char>& message)
    {
        // The header ends at the first newline and the encoded tiles follow it. A message without
        // a newline counts as header from end to end.
        const auto end = std::find(message.begin(), message.end(), '\n');
        return std::string(message.begin(), end);
    }

    /// Feeds every reply to the page; all must decode.
    void feedAll()
    {
        // The page applies deltas to what it already shows, so a test clears `_messages` before
        // rendering again, or old replies would be fed twice. The ASSERT leaves this helper only,
        // not the test.
        for (const std::vector<char>& message : _messages)
            ASSERT_TRUE(_page.feedMessage(message)) << _page.lastError();
    }

    /// The page shows the fake's pixels at the tile (x, y).
    void expectShown(int x, int y)
    {
        const ReferencePage::Key key{0, "0", 0, x, y, Twips, Twips};
        const ReferenceTileDecoder* decoder = _page.find(key);
        ASSERT_NE(decoder, nullptr) << "no tile at " << x << ',' << y;
        EXPECT_EQ(decoder->pixels(), fake().expectedTile(x, y, Pixels, Pixels, Twips, Twips))
            << "tile at " << x << ',' << y;
    }

    std::shared_ptr<FakeDocument> _fake = std::make_shared<FakeDocument>();
    // Shares ownership with `_fake` but points at its base part, so the document lives as long as
    // either pointer and the tests can still reach the fake's own members.
    std::shared_ptr<TVKitDocument> _document{_fake, static_cast<TVKitDocument*>(_fake.get())};
    DeltaGenerator _deltaGen;
    ReferencePage _page;
    std::vector<Blend> _blends;
    std::vector<std::vector<char>> _messages;
    std::mutex _errorMutex;
    std::vector<std::string> _errors;
};

} // namespace

// Four tiles side by side must cost one paint of 1024 x 256 pixels covering 15360 x 3840 twips,
// and one reply. Without old wire ids they all come as keyframes.
TEST_F(TileRenderTest, RowOfFourIsOnePaintAndOneTilecombineWhoseSizesAddUp)
{
    TileCombined request = row(4);
    ASSERT_TRUE(render(request));

    ASSERT_EQ(fake().paintCalls.size(), 1u);
    const FakeDocument::PaintCall& call = fake().paintCalls.front();
    EXPECT_EQ(call.canvasWidth, 1024);
    EXPECT_EQ(call.canvasHeight, 256);
    EXPECT_EQ(call.canvasSize, 1024u * 256 * 4);
    EXPECT_EQ(call.x, 0);
    EXPECT_EQ(call.y, 0);
    EXPECT_EQ(call.width, 4 * Twips);
    EXPECT_EQ(call.height, Twips);
    EXPECT_FALSE(call.singleTile);

    ASSERT_EQ(_messages.size(), 1u);
    const std::string head = header(_messages.front());
    ASSERT_EQ(head.rfind("tilecombine: nviewid=0 part=0 width=256 height=256 tileposx=", 0), 0u)
        << head;
    const TileCombined reply = TileCombined::parseString(head.substr(std::strlen("tilecombine:")));
    ASSERT_EQ(reply.getTiles().size(), 4u);
    std::size_t total = 0;
    std::set<TileWireId> wids;
    for (const TileDesc& tile : reply.getTiles())
    {
        EXPECT_GT(tile.getImgSize(), 0);
        total += static_cast<std::size_t>(tile.getImgSize());
        wids.insert(tile.getWireId());
    }
    // A reply is the header, one newline and the encoded tiles back to back, so the image sizes
    // add up to the length minus header and newline. The page relies on this to cut the tiles
    // apart.
    EXPECT_EQ(total, _messages.front().size() - head.size() - 1);
    ASSERT_EQ(wids.size(), 4u);
    // Four distinct ids that span 3 are consecutive.
    EXPECT_EQ(*wids.rbegin() - *wids.begin(), 3u) << "one new wire id per tile";

    feedAll();
    for (const ReferencePage::Tile& tile : _page.lastTiles())
        EXPECT_EQ(tile.format, ReferenceTileDecoder::Format::Keyframe);
    for (int i = 0; i < 4; ++i)
        expectShown(i * Twips, 0);
    EXPECT_TRUE(_errors.empty());
}

// Three tiles of a 2 x 2 square: the canvas is 512 x 512 and the fourth quarter, which nobody
// asked for, is not blended. Offsets are in canvas pixels, so twip 3840 becomes 256.
TEST_F(TileRenderTest, EachTileIsBlendedOnTheCallingThreadAtItsSquare)
{
    fake().tileMode = TVKIT_TILEMODE_RGBA;
    TileCombined request = TileCombined::parseString(
        "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840,0 tileposy=0,0,3840 "
        "tilewidth=3840 tileheight=3840");
    ASSERT_TRUE(render(request));

    ASSERT_EQ(_blends.size(), 3u);
    const int expected[3][2] = {{0, 0}, {256, 0}, {0, 256}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(_blends[i].offsetX, expected[i][0]);
        EXPECT_EQ(_blends[i].offsetY, expected[i][1]);
        EXPECT_EQ(_blends[i].canvasWidth, 512u);
        EXPECT_EQ(_blends[i].canvasHeight, 512u);
        EXPECT_EQ(_blends[i].tileWidth, 256);
        EXPECT_EQ(_blends[i].tileHeight, 256);
        EXPECT_EQ(_blends[i].mode, TVKIT_TILEMODE_RGBA);
        // The callback gets no synchronisation of its own, so it must not move to the pool's
        // threads.
        EXPECT_EQ(_blends[i].thread, std::this_thread::get_id());
    }
}

// Follows one tile through the three kinds of answer. Each request passes on the wire id of the
// reply before it, since a delta is only possible against the version that the client holds.
TEST_F(TileRenderTest, OneTileAnswersWithATileMessageThenAnEmptyDeltaThenADeltaOfTheChange)
{
    TileCombined first = single(Twips, 0);
    ASSERT_TRUE(render(first));
    ASSERT_EQ(_messages.size(), 1u);
    const std::string head = header(_messages.front());
    EXPECT_EQ(head.rfind("tile: nviewid=0 part=0 width=256 height=256 tileposx=3840 tileposy=0 "
                         "tilewidth=3840 tileheight=3840 wid=",
                         0),
              0u)
        << head;
    const TileDesc tile = TileDesc::parseString(head.substr(std::strlen("tile:")));
    EXPECT_EQ(static_cast<std::size_t>(tile.getImgSize()),
              _messages.front().size() - head.size() - 1);
    feedAll();
    EXPECT_EQ(_page.lastTiles().front().format, ReferenceTileDecoder::Format::Keyframe);
    expectShown(Twips, 0);

    // Unchanged, the client holding the last version: the single byte 'D'.
    _messages.clear();
    TileCombined again = single(Twips, 0, "oldwid=" + std::to_string(tile.getWireId()));
    ASSERT_TRUE(render(again));
    ASSERT_EQ(_messages.size(), 1u);
    const std::vector<char>& unchanged = _messages.front();
    EXPECT_EQ(unchanged.back(), 'D');
    // The header, its newline and the byte 'D'.
    EXPECT_EQ(unchanged.size(), header(unchanged).size() + 2);
    feedAll();

    // A region of the tile changes: a real delta, decoded to the new pixels.
    fake().changes.push_back({Twips + 600, 300, 900, 450, 7});
    _messages.clear();
    // Even the empty delta carried a wire id, and that newest one is what the client now holds.
    const TileWireId lastWid = _page.lastTiles().front().wid;
    TileCombined changed = single(Twips, 0, "oldwid=" + std::to_string(lastWid));
    ASSERT_TRUE(render(changed));
    feedAll();
    EXPECT_EQ(_page.lastTiles().front().format, ReferenceTileDecoder::Format::Delta);
    EXPECT_FALSE(_page.find({0, "0", 0, Twips, 0, Twips, Twips})->lastDeltaWasEmpty());
    expectShown(Twips, 0);
}

// The old wire id would ask for a delta, but the id takes precedence: the tile is painted by
// itself, sent as PNG and kept out of the delta cache.
TEST_F(TileRenderTest, ATileAskedForByIdIsPaintedAloneAndSentAsPngEvenWithAnOldWireId)
{
    TileCombined preview = single(0, 0, "id=3 oldwid=12");
    ASSERT_TRUE(render(preview));

    ASSERT_EQ(fake().paintCalls.size(), 1u);
    EXPECT_TRUE(fake().paintCalls.front().singleTile);
    ASSERT_EQ(_messages.size(), 1u);
    EXPECT_NE(header(_messages.front()).find(" id=3 "), std::string::npos);
    feedAll();
    EXPECT_EQ(_page.lastTiles().front().format, ReferenceTileDecoder::Format::Png);
    expectShown(0, 0);
    EXPECT_EQ(_deltaGen.getEntryCount(), 0u) << "a PNG does not enter the delta cache";

    // The same tile by id -1 goes through the delta generator, painted as a normal tile.
    TileCombined normal = single(0, 0, "id=-1");
    ASSERT_TRUE(render(normal));
    EXPECT_FALSE(fake().paintCalls.back().singleTile);
    EXPECT_EQ(_deltaGen.getEntryCount(), 1u);
}

// The tiles touch opposite corners of a 3 x 2 block, so the canvas is 768 x 512. The four squares
// between them are painted with it but must not appear in the reply.
TEST_F(TileRenderTest, TilesApartShareOnePaintOfTheirUnionAndOnlyTheyAreSent)
{
    TileCombined request = TileCombined::parseString(
        "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,7680 tileposy=0,3840 "
        "tilewidth=3840 tileheight=3840");
    ASSERT_TRUE(render(request));

    ASSERT_EQ(fake().paintCalls.size(), 1u);
    EXPECT_EQ(fake().paintCalls.front().canvasWidth, 768);
    EXPECT_EQ(fake().paintCalls.front().canvasHeight, 512);
    ASSERT_EQ(_messages.size(), 1u);
    feedAll();
    EXPECT_EQ(_page.lastTiles().size(), 2u);
    EXPECT_EQ(_page.locationCount(), 2u);
    expectShown(0, 0);
    expectShown(7680, 3840);
}

TEST_F(TileRenderTest, AClientWithoutAnOldWireIdGetsAKeyframeWhileTheCacheIsStillUpdated)
{
    TileCombined first = row(2);
    ASSERT_TRUE(render(first));
    feedAll();
    std::vector<TileWireId> firstWids;
    for (const ReferencePage::Tile& tile : _page.lastTiles())
        firstWids.push_back(tile.wid);

    // The first tile's client holds nothing, the second's holds its version.
    fake().changes.push_back({0, 0, 2 * Twips, Twips, 3});
    _messages.clear();
    const auto& tiles = _page.lastTiles();
    // The order of the page's tiles is not assumed. The id must be read before the next `feedAll`,
    // which replaces the list that `tiles` refers to.
    const TileWireId secondWid = tiles[0].key.x == Twips ? tiles[0].wid : tiles[1].wid;
    // An old wire id of 0 says that the client holds nothing for that tile.
    TileCombined next = row(2, "0," + std::to_string(secondWid));
    ASSERT_TRUE(render(next));
    feedAll();
    for (const ReferencePage::Tile& tile : _page.lastTiles())
        EXPECT_EQ(tile.format, tile.key.x == 0 ? ReferenceTileDecoder::Format::Keyframe
                                               : ReferenceTileDecoder::Format::Delta);
    expectShown(0, 0);
    expectShown(Twips, 0);

    std::vector<TileWireId> cached = _deltaGen.getCachedWidsForTest();
    std::sort(cached.begin(), cached.end());
    std::vector<TileWireId> sent;
    for (const ReferencePage::Tile& tile : _page.lastTiles())
        sent.push_back(tile.wid);
    std::sort(sent.begin(), sent.end());
    // Had the keyframe bypassed the cache, the first tile's entry would still have its former id,
    // and the next delta would start from pixels the client no longer shows.
    EXPECT_EQ(cached, sent) << "both locations hold their newest version";
}

TEST_F(TileRenderTest, BothTileModesDecodeToThePaintedPixels)
{
    for (const int mode : {TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA})
    {
        SCOPED_TRACE(mode);
        fake().tileMode = mode;
        // Each mode gets its own generator and page, so both begin with keyframes and no delta is
        // made against pixels in the other byte order. The fixture sets the session count on its
        // own generator only, so it is repeated here.
        DeltaGenerator fresh;
        fresh.setSessionCount(1);
        ReferencePage page;
        _messages.clear();
        TileCombined request = row(3);
        ASSERT_TRUE(RenderTiles::doRender(
            _document, fresh, request, RenderTiles::getTileThreadPool(),
            [](unsigned char*, int, int, std::size_t, std::size_t, int, int, TVKitTileMode) {},
            [this](const char* data, std::size_t size)
            { _messages.emplace_back(data, data + size); },
            [](std::string_view) {}, 0));
        ASSERT_EQ(_messages.size(), 1u);
        ASSERT_TRUE(page.feedMessage(_messages.front())) << page.lastError();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(page.find({0, "0", 0, i * Twips, 0, Twips, Twips})->pixels(),
                      fake().expectedTile(i * Twips, 0, Pixels, Pixels, Twips, Twips));
    }
}

TEST_F(TileRenderTest, AFailedKeyframeLeavesOnlyThatTileOutOfTheReply)
{
    TileCombined first = row(2);
    ASSERT_TRUE(render(first));
    feedAll();
    const auto& tiles = _page.lastTiles();
    const TileWireId secondWid = tiles[0].key.x == Twips ? tiles[0].wid : tiles[1].wid;

    // The first tile needs a keyframe, which fails; the second is a delta.
    _deltaGen.setCompressionFailureForTest(false, true);
    fake().changes.push_back({0, 0, 2 * Twips, Twips, 5});
    _messages.clear();
    TileCombined next = row(2, "0," + std::to_string(secondWid));
    {
        Log::CaptureForTest capture("error");
        ASSERT_TRUE(render(next));
        EXPECT_TRUE(capture.contains("Failed to encode tile #0, left out of the reply"));
    }

    ASSERT_EQ(_messages.size(), 1u);
    feedAll();
    ASSERT_EQ(_page.lastTiles().size(), 1u);
    // The header must leave out the failed tile too, or the page would match the remaining data to
    // the wrong position.
    EXPECT_EQ(_page.lastTiles().front().key.x, Twips);
    expectShown(Twips, 0);
    EXPECT_TRUE(_errors.empty());

    // Nothing encodable at all: nothing is sent, and the render still counts as done.
    _messages.clear();
    // Without an old wire id the only tile needs a keyframe, which still fails. The caller gets
    // true, no message and no error reply; the failure shows in the log alone.
    TileCombined keyframeOnly = row(1);
    ASSERT_TRUE(render(keyframeOnly));
    EXPECT_TRUE(_messages.empty());
}

// Eight tiles against a limit of 4: trimming goes below the limit, to 4 * 3 / 4 = 3, so that not
// every following render has to trim again.
TEST_F(TileRenderTest, TheCacheIsTrimmedAfterEachRender)
{
    _deltaGen.setMaxEntries(4);
    TileCombined request = row(8);
    ASSERT_TRUE(render(request));
    EXPECT_EQ(_deltaGen.getEntryCount(), 3u) << "three quarters of the limit remain";
}

namespace
{

struct Refusal
{
    const char* name;
    std::string request;
    // Selects the parser: a "tilecombine" request or a single "tile".
    bool combined;
    const char* error;
};

class TileRenderRefusalTest : public TileRenderTest, public ::testing::WithParamInterface<Refusal>
{
};

std::string combineText(const std::string& xs, const std::string& ys, int width, int tileWidth)
{
    return "tilecombine nviewid=0 part=0 width=" + std::to_string(width) +
           " height=" + std::to_string(width) + " tileposx=" + xs + " tileposy=" + ys +
           " tilewidth=" + std::to_string(tileWidth) + " tileheight=" + std::to_string(tileWidth);
}

std::string manyTiles(int count)
{
    // Lays the tiles out 100 to a row, each 1 pixel and 100 twips wide. 10001 tiles fill 100 rows
    // and start another, a canvas of only 100 x 101 pixels, so it is the number of tiles that gets
    // refused and not the size.
    std::string xs;
    std::string ys;
    for (int i = 0; i < count; ++i)
    {
        appendItem(xs, (i % 100) * 100);
        appendItem(ys, (i / 100) * 100);
    }
    return combineText(xs, ys, 1, 100);
}

} // namespace

// A refusal has to come before any work: no paint, no message, and exactly one error for the
// client.
TEST_P(TileRenderRefusalTest, IsAnsweredWithAnErrorAndNothingIsPainted)
{
    const Refusal& refusal = GetParam();
    TileCombined request = refusal.combined ? TileCombined::parseString(refusal.request)
                                            : TileCombined(TileDesc::parseString(refusal.request));
    Log::CaptureForTest capture("error");
    EXPECT_FALSE(render(request));
    EXPECT_TRUE(fake().paintCalls.empty());
    EXPECT_TRUE(_messages.empty());
    ASSERT_EQ(_errors.size(), 1u);
    EXPECT_EQ(_errors.front(), refusal.error);
}

// Two tiles are enough for a wide canvas, because it spans their union: the second at 149760 is
// the 40th column. In EndsPastIntMax the right edge is 2147483000 + 3840, beyond INT_MAX.
// AreaBeyondInt has tiles of one pixel per 1000000000 twips, so its canvas is tiny and passes the
// size limits; the area of 3147483000 twips is what fails, with an error of its own kind.
INSTANTIATE_TEST_SUITE_P(
    Requests, TileRenderRefusalTest,
    ::testing::Values(
        // 40 tiles of 256 pixels across: 10240 pixels wide.
        Refusal{"TooWide", combineText("0,149760", "0,0", 256, 3840), true,
                "error: cmd=tilecombine kind=toolarge"},
        Refusal{"TooHigh", combineText("0,0", "0,149760", 256, 3840), true,
                "error: cmd=tilecombine kind=toolarge"},
        // Twip ends past INT_MAX: 64-bit arithmetic keeps the canvas size honest.
        Refusal{"EndsPastIntMax", combineText("0,2147483000", "0,0", 256, 3840), true,
                "error: cmd=tilecombine kind=toolarge"},
        Refusal{"OneHugeTile",
                "tile nviewid=0 part=0 width=20000 height=256 tileposx=0 tileposy=0 "
                "tilewidth=3840 tileheight=3840",
                false, "error: cmd=tile kind=toolarge"},
        // Both sides under their cap, but 81 M pixels (324 MB) in all.
        Refusal{"AreaTooLarge",
                "tile nviewid=0 part=0 width=9000 height=9000 tileposx=0 tileposy=0 "
                "tilewidth=3840 tileheight=3840",
                false, "error: cmd=tile kind=toolarge"},
        Refusal{"TooManyTiles", manyTiles(10001), true, "error: cmd=tilecombine kind=toolarge"},
        // An area wider than an int can say.
        Refusal{"AreaBeyondInt", combineText("0,2147483000", "0,0", 1, 1000000000), true,
                "error: cmd=tile kind=invalidarea"}),
    testsupport::ByName());

// The counterpart of TooWide: 145920 / 3840 = 38 is the 39th column, and one column more would be
// refused. The far tile is checked as well, to show that offsets hold at the right end of the
// canvas.
TEST_F(TileRenderTest, TheLargestAllowedCanvasIsPainted)
{
    // 39 tiles of 256 pixels: 9984 pixels, under the cap.
    TileCombined request = TileCombined::parseString(combineText("0,145920", "0,0", 256, 3840));
    ASSERT_TRUE(render(request));
    ASSERT_EQ(fake().paintCalls.size(), 1u);
    EXPECT_EQ(fake().paintCalls.front().canvasWidth, 39 * 256);
    feedAll();
    expectShown(145920, 0);
}

TEST(TileThreadPool, IsOneProcessWidePoolWithAllCores)
{
    ThreadPool& pool = RenderTiles::getTileThreadPool();
    // Compares addresses: a second call must return the same pool and not start another set of
    // threads.
    EXPECT_EQ(&pool, &RenderTiles::getTileThreadPool());
    EXPECT_EQ(pool.getPoolSize(), ThreadPool::poolSizeFor(ThreadPool::cpusAllowed()));
}
