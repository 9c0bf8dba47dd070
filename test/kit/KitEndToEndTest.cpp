// The kit end to end on the stand-in engine: the engine loaded from the installation folder by
// path with the kit's own loader, a kit connected to a fake server peer over the emulated
// sockets, a text document loaded, tiles asked for and decoded as the page decodes them, a
// region of the document changed, and the tiles asked for again; a view's watermark on its
// tiles; the requests the document answers without painting (a gone part, an unknown view).

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "kit/Kit.hpp"
#include "test/kit/ReferenceDecoder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

constexpr int Twips = 3840;
constexpr int Pixels = 256;
constexpr int Across = 3;
constexpr int Down = 2;

/// A text document of a few pages.
std::string letterText()
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "Paragraph " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog, and the page shows it in a "
                "real font.\n";
    return text;
}

/// The block painted directly by the engine, in one call of the same area.
struct DirectPaint
{
    std::vector<unsigned char> canvas;
    int mode = 0;

    explicit DirectPaint(TVKitDocument* document)
        : canvas(std::size_t(Across) * Pixels * Down * Pixels * 4)
    {
        ovkit::paintPartTile(document, canvas.data(), canvas.size(), "0", 0, Across * Pixels,
                             Down * Pixels, 0, 0, Across * Twips, Down * Twips, false);
        mode = ovkit::getTileMode(document);
    }

    std::vector<unsigned char> tile(int column, int row) const
    {
        return ReferenceTileDecoder::expectedPixels(canvas.data(), std::size_t(column) * Pixels,
                                                    std::size_t(row) * Pixels, Pixels, Pixels,
                                                    Across * Pixels, mode);
    }
};

} // namespace

class KitEndToEndTest : public ::testing::Test
{
protected:
    /// Drives the kit until every tile of the block arrived once more; the tiles as they
    /// arrived.
    std::map<std::pair<int, int>, ReferencePage::Tile> receiveBlock(KitHarness& kit)
    {
        return receiveTiles(kit, _page, std::size_t(Across * Down));
    }

    void expectPageShows(const DirectPaint& direct)
    {
        for (int row = 0; row < Down; ++row)
            for (int column = 0; column < Across; ++column)
            {
                const ReferenceTileDecoder* decoder =
                    _page.find({_viewId, "0", 0, column * Twips, row * Twips, Twips, Twips});
                ASSERT_NE(decoder, nullptr);
                EXPECT_EQ(decoder->pixels(), direct.tile(column, row))
                    << "tile " << column << ',' << row;
            }
    }

    TempDocument _file{"letter.tvt", letterText()};
    ReferencePage _page;
    CanonicalViewId _viewId = 0;
};

TEST_F(KitEndToEndTest, AChangedRegionComesBackAsADeltaOfOnlyTheTileItChanged)
{
    TVKit* engine = tvk_init_2(TV_INSTALL_DIR, nullptr);
    ASSERT_NE(engine, nullptr);
    const auto changeRegion = installedEngine().changeRegion;
    ASSERT_NE(changeRegion, nullptr);

    KitHarness kit(ovkit::wrapKit(engine));
    kit.loadSession("1", Uri::encode(_file.url()));
    const std::shared_ptr<TVKitDocument> document = kit.document()->getOVKitDocument();
    // The view's canonical id, as the client learns it.
    _viewId = kit.document()->findSession("1")->getCanonicalViewId();

    // The first view of the block: keyframes of what the engine paints.
    kit.takeFrames();
    kit.send(blockTileCombine(_viewId, Across, Down));
    std::map<std::pair<int, int>, ReferencePage::Tile> first = receiveBlock(kit);
    ASSERT_EQ(first.size(), std::size_t(Across * Down));
    std::map<std::pair<int, int>, TileWireId> wids;
    for (const auto& [position, tile] : first)
    {
        EXPECT_EQ(tile.format, ReferenceTileDecoder::Format::Keyframe);
        wids[position] = tile.wid;
    }
    const DirectPaint before(document.get());
    expectPageShows(before);

    // A region inside the middle tile of the top row changes; the engine says so.
    ASSERT_EQ(changeRegion(document.get(), 0, Twips + 600, 600, 2000, 1500, 0xC04020, "edited",
                           TVKIT_TEST_ON_WORKER),
              1);
    ASSERT_TRUE(kit.waitForFrame(
        [](const std::string& frame)
        {
            return frame.rfind("client-1 invalidatetiles: part=0 mode=0 x=4440 y=600 width=2000 "
                               "height=1500 wid=",
                               0) == 0;
        }));

    // Asked again with the wire ids it holds, the client gets deltas: only the changed tile's
    // carries anything.
    kit.takeFrames();
    kit.send(blockTileCombine(_viewId, Across, Down, wids));
    const std::map<std::pair<int, int>, ReferencePage::Tile> second = receiveBlock(kit);
    ASSERT_EQ(second.size(), std::size_t(Across * Down));
    for (const auto& [position, tile] : second)
    {
        EXPECT_EQ(tile.format, ReferenceTileDecoder::Format::Delta);
        EXPECT_GT(tile.wid, wids[position]);
        const ReferenceTileDecoder* decoder =
            _page.find({_viewId, "0", 0, position.first, position.second, Twips, Twips});
        ASSERT_NE(decoder, nullptr);
        const bool changed = position == std::make_pair(Twips, 0);
        EXPECT_EQ(decoder->lastDeltaWasEmpty(), !changed)
            << "tile " << position.first << ',' << position.second;
    }

    const DirectPaint after(document.get());
    expectPageShows(after);
    for (int row = 0; row < Down; ++row)
        for (int column = 0; column < Across; ++column)
            EXPECT_EQ(before.tile(column, row) == after.tile(column, row), column != 1 || row != 0)
                << "tile " << column << ',' << row;
}

TEST_F(KitEndToEndTest, AWatermarkCoversTheMiddleEightyPercentOfTheTile)
{
    TVKit* engine = tvk_init_2(TV_INSTALL_DIR, nullptr);
    ASSERT_NE(engine, nullptr);
    KitHarness kit(ovkit::wrapKit(engine));
    kit.loadSession("1", Uri::encode(_file.url()), "watermarkText=Confidential");
    const std::shared_ptr<ChildSession> session = kit.document()->findSession("1");
    ASSERT_TRUE(session->getWatermark());
    _viewId = session->getCanonicalViewId();

    kit.takeFrames();
    kit.send("tile nviewid=" + std::to_string(_viewId) +
             " part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 tileheight=3840");
    ASSERT_TRUE(kit.waitForFrame([](const std::string& f) { return f.rfind("tile:", 0) == 0; }));
    const std::vector<std::string> replies = kit.framesStartingWith("tile:");
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(_page.feedMessage(replies.front().data(), replies.front().size()))
        << _page.lastError();
    const ReferenceTileDecoder* decoder = _page.find({_viewId, "0", 0, 0, 0, Twips, Twips});
    ASSERT_NE(decoder, nullptr);

    // The engine's own pixels of the tile, then where the page differs from them.
    const std::shared_ptr<TVKitDocument> document = kit.document()->getOVKitDocument();
    std::vector<unsigned char> canvas(std::size_t(Pixels) * Pixels * 4);
    ovkit::paintPartTile(document.get(), canvas.data(), canvas.size(), "0", 0, Pixels, Pixels, 0, 0,
                         Twips, Twips, false);
    const std::vector<unsigned char> painted = ReferenceTileDecoder::expectedPixels(
        canvas.data(), 0, 0, Pixels, Pixels, Pixels, ovkit::getTileMode(document.get()));
    const int pixmap = static_cast<int>(Pixels * 0.8); // 204, at offset 26
    const int offset = (Pixels - pixmap) / 2;
    std::size_t inside = 0;
    std::size_t outside = 0;
    for (int y = 0; y < Pixels; ++y)
        for (int x = 0; x < Pixels; ++x)
        {
            const std::size_t at = (std::size_t(y) * Pixels + x) * 4;
            const bool differs = !std::equal(painted.begin() + at, painted.begin() + at + 4,
                                             decoder->pixels().begin() + at);
            const bool middle =
                x >= offset && x < offset + pixmap && y >= offset && y < offset + pixmap;
            (middle ? inside : outside) += differs ? 1 : 0;
        }
    EXPECT_GT(inside, 1000u) << "the watermark shows";
    EXPECT_EQ(outside, 0u) << "and only in the middle of the tile";
}

TEST_F(KitEndToEndTest, AGonePartAnswersTilegoneAndAnUnknownViewNosessionWithoutPainting)
{
    TVKit* engine = tvk_init_2(TV_INSTALL_DIR, nullptr);
    ASSERT_NE(engine, nullptr);
    StandInEngine control;
    KitHarness kit(ovkit::wrapKit(engine));
    kit.loadSession("1", Uri::encode(_file.url()));
    _viewId = kit.document()->findSession("1")->getCanonicalViewId();
    control.clearCallLog(engine);
    kit.takeFrames();

    // A text document has one part: part 3 is gone.
    kit.send("tilecombine nviewid=" + std::to_string(_viewId) +
             " part=3 width=256 height=256 tileposx=0,3840 tileposy=0,0 tilewidth=3840 "
             "tileheight=3840");
    ASSERT_TRUE(kit.waitForFrame([&](const std::string&)
                                 { return kit.framesStartingWith("tilegone:").size() == 2; }));
    const std::vector<std::string> gone = kit.framesStartingWith("tilegone:");
    EXPECT_EQ(gone[0], "tilegone: nviewid=" + std::to_string(_viewId) +
                           " part=3 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
                           "tileheight=3840 ver=-1");
    EXPECT_NE(gone[1].find(" tileposx=3840 "), std::string::npos) << gone[1];

    // No session renders canonical view 4242.
    kit.send("tile nviewid=4242 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
             "tileheight=3840");
    ASSERT_TRUE(kit.waitForFrame("error: cmd=tile kind=nosession"));

    EXPECT_EQ(control.countCalls(engine, "document.paintPartTile"), 0u);
    EXPECT_TRUE(kit.framesStartingWith("tile:").empty());
    EXPECT_TRUE(kit.framesStartingWith("tilecombine:").empty());
}
