// Thumbnails through a kit session: "getthumbnail" sends a PNG of the area around a point, and
// "saveas" writes a PNG per requested size beside the saved file, fitted to the first page or
// slide (a sheet at 15 twips a pixel), none for a password-protected or watermarked document.
// Every image is decoded and compared with the stand-in engine's own painting of its area.

#include "KitSessionTestSupport.hpp"
#include "ReferenceDecoder.hpp"

#include "test/TempFolder.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

/// The engine's painting of a twip area into width × height pixels, as R, G, B, A: of the
/// view's current part when `part` is empty.
std::vector<unsigned char> painting(TVKitDocument* doc, const std::string& part, bool partFlag,
                                    int width, int height, int left, int top, int areaWidth,
                                    int areaHeight)
{
    std::vector<unsigned char> canvas(static_cast<std::size_t>(width) * height * 4);
    if (part.empty())
        ovkit::paintTile(doc, canvas.data(), canvas.size(), width, height, left, top, areaWidth,
                         areaHeight);
    else
        ovkit::paintPartTile(doc, canvas.data(), canvas.size(), part, 0, width, height, left, top,
                             areaWidth, areaHeight, partFlag);
    return ReferenceTileDecoder::expectedPixels(canvas.data(), 0, 0, width, height, width,
                                                ovkit::getTileMode(doc));
}

/// The pixels of a PNG of width × height, as R, G, B, A; empty when it does not decode so.
std::vector<unsigned char> decoded(const std::string& png, int width, int height)
{
    std::vector<unsigned char> pixels;
    std::string error;
    if (!ReferenceTileDecoder::decodePng(reinterpret_cast<const unsigned char*>(png.data()),
                                         png.size(), width, height, pixels, error))
        ADD_FAILURE() << "not a " << width << 'x' << height << " PNG: " << error;
    return pixels;
}

/// The number of different pixels: a thumbnail of a document shows more than one colour.
std::size_t colours(const std::vector<unsigned char>& pixels)
{
    std::set<std::array<unsigned char, 4>> seen;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        seen.insert({pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]});
    return seen.size();
}

class ThumbnailTest : public KitSessionFixture
{
protected:
    /// Runs `line` in session 1 as the dispatcher would: its result, with the frames it sent
    /// and the engine's paint calls.
    bool run(const std::string& line)
    {
        engine().clearCallLog(_kit.get());
        kit().takeFrames();
        const bool result = session("1")->handleCommand(line.data(), static_cast<int>(line.size()));
        _paints.clear();
        for (const std::string& call : engine().callLog(_kit.get()))
            if (call.rfind("document.paint", 0) == 0)
                _paints.push_back(call);
        _frames = kit().takeFrames();
        return result;
    }

    std::vector<std::string> _paints;
    std::vector<std::string> _frames;
};

struct PreviewRow
{
    const char* name;
    const char* command;
    /// The paint call; null for none.
    const char* painted;
    int left;
    int top;
};

class PreviewTest : public ThumbnailTest, public ::testing::WithParamInterface<PreviewRow>
{
};

constexpr const char* Header = "client-1 sendthumbnail:\n";

} // namespace

TEST_P(PreviewTest, SendsTheAreaAroundThePoint)
{
    const PreviewRow& row = GetParam();
    const TempDocument document("letter.odt", "Dear reader,\nthis is the letter.\nYours\n");
    kit().loadSession("1", document.url());

    EXPECT_TRUE(run(row.command));
    EXPECT_EQ(std::vector<std::string>{row.painted}, _paints);
    ASSERT_EQ(1u, _frames.size());
    ASSERT_EQ(0u, _frames[0].rfind(Header, 0)) << _frames[0].substr(0, 40);
    const std::vector<unsigned char> pixels =
        decoded(_frames[0].substr(std::string_view(Header).size()), 1200, 630);
    EXPECT_EQ(painting(engineDocument(), "", false, 1200, 630, row.left, row.top, 9000, 4725),
              pixels);
    if (row.left == 775)
    {
        EXPECT_GT(colours(pixels), 2u) << "the page and its text";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, PreviewTest,
    ::testing::Values(
        PreviewRow{"AroundThePoint", "getthumbnail x=1000 y=1000",
                   "document.paintTile(3024000, 1200, 630, 775, 775, 9000, 4725)", 775, 775},
        PreviewRow{"NoPointIsTheOrigin", "getthumbnail a=1 b=2 c=3",
                   "document.paintTile(3024000, 1200, 630, -225, -225, 9000, 4725)", -225, -225},
        // The corner of the area stays an int.
        PreviewRow{"AtTheEdgesOfInt", "getthumbnail x=-2147483648 y=2147483647",
                   "document.paintTile(3024000, 1200, 630, -2147483648, 2147483422, 9000, 4725)",
                   -2147483647 - 1, 2147483422}),
    testsupport::ByName());

TEST_F(ThumbnailTest, APreviewNeedsAPointAndALoadedView)
{
    kit().openSession("1", docKey());
    EXPECT_FALSE(run("getthumbnail x=1 y=2"));
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=getthumbnail kind=docnotloaded"},
              _frames);

    kit().send("child-1 load url=" + _file.url());
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 loaded:", 0) == 0; }));
    EXPECT_FALSE(run("getthumbnail x=1"));
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=getthumbnail kind=syntax"}, _frames);
    EXPECT_TRUE(_paints.empty());
}

namespace
{

struct SavedRow
{
    const char* name;
    const char* file;
    const char* content;
    const char* sizes;
    /// What each size paints: the part (empty: the view's), its flag, the twip area of the
    /// first size and the canvas of each size.
    const char* part;
    bool partFlag;
    int areaWidth;
    int areaHeight;
    std::vector<std::array<int, 4>> canvases; ///< requested w, h, canvas w, h
};

class SavedThumbnailTest : public ThumbnailTest, public ::testing::WithParamInterface<SavedRow>
{
protected:
    /// Saves session 1's document as `name` in the folder; the reply.
    std::string saveAs(const std::string& name)
    {
        kit().takeFrames();
        kit().send("child-1 saveas url=file://" + _folder.path(name));
        if (!kit().waitForFrame(
                [](const std::string& f) {
                    return f.rfind("client-1 saveas:", 0) == 0 ||
                           f.rfind("client-1 error:", 0) == 0;
                }))
            return "<no reply>";
        return kit().framesStartingWith("client-1 ").back().substr(9);
    }

    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(_folder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    testsupport::TempFolder _folder{"thumbnails"};
};

} // namespace

TEST_P(SavedThumbnailTest, WritesEachSizeBesideTheSavedFile)
{
    const SavedRow& row = GetParam();
    const TempDocument document(row.file, row.content);
    kit().loadSession("1", document.url(), std::string("thumbnailSizes=") + row.sizes);

    const std::string copy = std::string("copy.") + (std::strrchr(row.file, '.') + 1);
    ASSERT_EQ(0u, saveAs(copy).rfind("saveas: url=", 0));

    std::set<std::string> expected{copy};
    for (const auto& [width, height, canvasWidth, canvasHeight] : row.canvases)
    {
        const std::string name =
            copy + "-thumbnail-" + std::to_string(width) + 'x' + std::to_string(height) + ".png";
        expected.insert(name);
        const int areaWidth = row.part[0] == '\0' || row.partFlag ? row.areaWidth : width * 15;
        const int areaHeight = row.part[0] == '\0' || row.partFlag ? row.areaHeight : height * 15;
        const std::vector<unsigned char> pixels =
            decoded(_folder.read(name), canvasWidth, canvasHeight);
        EXPECT_EQ(painting(engineDocument(), row.part, row.partFlag, canvasWidth, canvasHeight, 0,
                           0, areaWidth, areaHeight),
                  pixels)
            << name;
        EXPECT_GT(colours(pixels), 2u) << name;
    }
    EXPECT_EQ(expected, files()) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Documents, SavedThumbnailTest,
                         ::testing::Values(
                             // The first page (11906 x 16838 twips) fitted into each size.
                             SavedRow{"Text",
                                      "letter.odt",
                                      "Dear reader,\nYours\n",
                                      "200x200,64x32",
                                      "",
                                      false,
                                      11906,
                                      16838,
                                      {{200, 200, 141, 200}, {64, 32, 22, 32}}},
                             SavedRow{"Sheet",
                                      "book.ods",
                                      "a\tb\n1\t2\n",
                                      "256x128",
                                      "0",
                                      false,
                                      0,
                                      0,
                                      {{256, 128, 256, 128}}},
                             // The first slide (14400 x 8100 twips).
                             SavedRow{"Slide",
                                      "deck.odp",
                                      "@slide One\nHello\n",
                                      "100x100",
                                      "{5D1DE000-7E57-4000-8000-000000000000}",
                                      true,
                                      14400,
                                      8100,
                                      {{100, 100, 100, 56}}}),
                         testsupport::ByName());

TEST_F(SavedThumbnailTest, NoneForAPasswordOrAWatermarkAndTheOldOnesGo)
{
    struct Case
    {
        const char* content;
        const char* tokens;
    };
    for (const Case& c :
         {Case{"@password pw\nText\n", "password=pw"}, Case{"Text\n", "watermarkText=Draft"}})
    {
        SCOPED_TRACE(c.tokens);
        _harness = std::make_unique<KitHarness>(_kit);
        const TempDocument document("locked.odt", c.content);
        kit().loadSession("1", document.url(), std::string(c.tokens) + " thumbnailSizes=64x64");
        _folder.write("copy.odt-thumbnail-64x64.png", "an older thumbnail");

        ASSERT_EQ(0u, saveAs("copy.odt").rfind("saveas: url=", 0));
        EXPECT_EQ(std::set<std::string>{"copy.odt"}, files());
        std::filesystem::remove(_folder.path("copy.odt"));
    }
}

TEST_F(SavedThumbnailTest, NoneWhileTheViewShowsTheNotesPagesAndTheOldOnesGo)
{
    const TempDocument deck("deck.odp", "@slide One\nHello\n");
    kit().loadSession("1", deck.url(), "thumbnailSizes=64x64");
    const auto statusWithMode = [&](const char* mode)
    {
        return kit().waitForFrame(
            [mode](const std::string& f)
            {
                return f.rfind("client-1 statusupdate: ", 0) == 0 &&
                       f.find(std::string("\"mode\": ") + mode) != std::string::npos;
            });
    };
    kit().send("child-1 kemo .kemo:NotesMode");
    ASSERT_TRUE(statusWithMode("2"));
    _folder.write("copy.odp-thumbnail-64x64.png", "an older thumbnail");

    Log::CaptureForTest log(Log::Level::Debug);
    ASSERT_EQ(0u, saveAs("copy.odp").rfind("saveas: url=", 0));
    EXPECT_EQ(std::set<std::string>{"copy.odp"}, files());
    EXPECT_TRUE(log.contains("No thumbnails of ["));
    EXPECT_TRUE(log.contains("]: the view shows the notes or handout pages, edit mode 2"));

    // Back on its slides, the view's saves have thumbnails again.
    kit().takeFrames();
    kit().send("child-1 kemo .kemo:NotesMode");
    ASSERT_TRUE(statusWithMode("0"));
    ASSERT_EQ(0u, saveAs("copy.odp").rfind("saveas: url=", 0));
    EXPECT_EQ((std::set<std::string>{"copy.odp", "copy.odp-thumbnail-64x64.png"}), files());
}
