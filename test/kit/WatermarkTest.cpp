// The watermark: its pixmap (engine rendering, rotation, halo, dimming, cache) and its blend.

#include "kit/Watermark.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"
#include "test/InvariantFailures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

/// The engine's side: renders a black horizontal bar four pixels high through the middle of the
/// image (the shape of one line of text), at the size asked or a configured other size.
class FakeDocument : public WatermarkDocument
{
public:
    // The blend cases use 0 for a text document and 1 for a spreadsheet.
    int documentType = 0;
    int renderCalls = 0;
    int typeCalls = 0;
    std::string lastFont;
    std::string lastText;
    // Starts at a value no test expects, so a check for orientation 0 passes only after a render
    // has really stored it.
    int lastOrientation = -1;
    bool renderNothing = false;
    // Added to the requested size. The engine then reports another size than it was asked for,
    // with a buffer that fits the reported one.
    int extraWidth = 0;
    int extraHeight = 0;
    // Drops the last pixel while width and height still promise the full size, so the byte count
    // is the sole sign of the failure.
    bool shortBuffer = false;

    // Width and height go in as the requested size and come back as the rendered one. The call is
    // counted and its arguments are stored before the early return, so failed renders count too.
    std::vector<unsigned char> renderFont(const std::string& font, const std::string& text,
                                          int& width, int& height, int orientation) override
    {
        ++renderCalls;
        lastFont = font;
        lastText = text;
        lastOrientation = orientation;
        if (renderNothing)
            return {};
        width += extraWidth;
        height += extraHeight;
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 0);
        // Sets alpha alone. The colour bytes stay 0, which makes the bar opaque black on a fully
        // transparent ground. At height 100 it covers rows 48 to 51.
        for (int y = height / 2 - 2; y < height / 2 + 2; ++y)
            for (int x = 0; x < width; ++x)
                pixels[4 * (static_cast<std::size_t>(y) * width + x) + 3] = 255;
        if (shortBuffer)
            pixels.resize(pixels.size() - 4);
        return pixels;
    }

    int getDocumentType() override
    {
        // Counted so that a test can show the type is asked for once and not again for each
        // render.
        ++typeCalls;
        return documentType;
    }
};

using Pixel = std::array<unsigned char, 4>;

// Reads one pixel from rows stored top to bottom without padding, four bytes a pixel with alpha
// last. The caller must keep x and y inside the image, as nothing is checked here.
Pixel at(const std::vector<unsigned char>& pixmap, int width, int x, int y)
{
    // Widened before the multiplication so that the offset is computed in size_t and not in int.
    const std::size_t i = 4 * (static_cast<std::size_t>(y) * width + x);
    return {pixmap[i], pixmap[i + 1], pixmap[i + 2], pixmap[i + 3]};
}

} // namespace

TEST(WatermarkPixmap, RendersTheTextWithNewlinesInCarlitoOnce)
{
    auto doc = std::make_shared<FakeDocument>();
    // The text holds a backslash and the letter n, two characters, which the watermark must turn
    // into one real line break before the engine sees it.
    Watermark watermark(doc, "A\\nB", 0.2);
    EXPECT_EQ(watermark.getText(), "A\nB");

    const std::vector<unsigned char>* first = watermark.getPixmap(204, 204);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), 204u * 204 * 4);
    EXPECT_EQ(doc->lastFont, "Carlito");
    EXPECT_EQ(doc->lastText, "A\nB");
    EXPECT_EQ(doc->lastOrientation, 0);

    // Cached per size, and earlier pixmaps stay where they are while others are added.
    EXPECT_EQ(watermark.getPixmap(204, 204), first);
    // Fifty more sizes, 10 × 11 up to 59 × 60, make the cache grow. Callers hold plain pointers
    // into it, so storage that moved its entries would leave `first` dangling.
    for (int size = 10; size < 60; ++size)
        ASSERT_NE(watermark.getPixmap(size, size + 1), nullptr);
    EXPECT_EQ(watermark.getPixmap(204, 204), first);
    // One render for 204 × 204 and one for each of the 50 sizes in the loop. The repeated requests
    // for 204 × 204 add none.
    EXPECT_EQ(doc->renderCalls, 51);
    EXPECT_EQ(doc->typeCalls, 1);
}

TEST(WatermarkPixmap, RendersOnlyOnItsOwnThreadWhileOthersReadTheCache)
{
    auto doc = std::make_shared<FakeDocument>();
    Watermark watermark(doc, "W", 1.0);
    // Rendered on the test's own thread first, so that the other thread finds this size in the
    // cache.
    const std::vector<unsigned char>* cached = watermark.getPixmap(40, 40);
    ASSERT_NE(cached, nullptr);

    // Has to exist before the thread starts, so that the failure raised there is counted here.
    testsupport::ExpectInvariantFailures expected;
    std::thread other(
        [&]
        {
            EXPECT_EQ(watermark.getPixmap(40, 40), cached);
            EXPECT_EQ(0u, expected.count()) << "a cached size is anyone's";
            // A size not yet cached needs a render, and that is what may not happen on this
            // thread.
            watermark.getPixmap(41, 41);
        });
    // Joined before the count is read, so the other thread's work is complete by then.
    other.join();
    EXPECT_EQ(1u, expected.count()) << "a render from another thread is reported";
}

TEST(WatermarkPixmap, TextTurnsFromLowerLeftToUpperRightWithAGreyHalo)
{
    auto doc = std::make_shared<FakeDocument>();
    Watermark watermark(doc, "text", 1.0);
    // The reference points into the watermark's cache and stays valid as long as `watermark`
    // lives.
    const std::vector<unsigned char>& pixmap = *watermark.getPixmap(100, 100);

    // The bar through the middle lies along the rising diagonal after the turn.
    for (const int x : {25, 30, 50, 70, 75})
        EXPECT_EQ(at(pixmap, 100, x, 100 - x), (Pixel{0, 0, 0, 255})) << x;
    // Far from it on the falling diagonal there is nothing.
    for (const int x : {5, 10, 90})
        EXPECT_EQ(at(pixmap, 100, x, x), (Pixel{0, 0, 0, 0})) << x;

    // Beside the text, the halo: premultiplied grey, translucent.
    int halo = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const Pixel p = at(pixmap, 100, x, y);
            // Alpha 0 is empty ground and 255 is the text itself. What lies between is taken as
            // halo.
            if (p[3] == 0 || p[3] == 255)
                continue;
            ++halo;
            EXPECT_EQ(p[0], p[3]);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        }
    // Without this count the loop above would also pass on a pixmap that has no halo at all.
    EXPECT_GT(halo, 100);
}

TEST(WatermarkPixmap, OpacityDimsEveryByte)
{
    auto doc = std::make_shared<FakeDocument>();
    // Both watermarks draw from the same document at the same size, so their opacity is the one
    // difference between the two pixmaps.
    Watermark opaque(doc, "text", 1.0);
    Watermark half(doc, "text", 0.5);
    const std::vector<unsigned char>& full = *opaque.getPixmap(64, 48);
    const std::vector<unsigned char>& dimmed = *half.getPixmap(64, 48);
    ASSERT_EQ(full.size(), dimmed.size());
    bool sawOpaqueByte = false;
    for (std::size_t i = 0; i < full.size(); ++i)
    {
        // The product is cut off, not rounded: 255 × 0.5 = 127.5 gives 127. Colour and alpha
        // shrink alike, which keeps the pixels premultiplied.
        ASSERT_EQ(dimmed[i], static_cast<unsigned char>(static_cast<int>(full[i] * 0.5))) << i;
        sawOpaqueByte |= full[i] == 255;
    }
    // Makes sure the comparison covered fully opaque bytes and not just zeros.
    EXPECT_TRUE(sawOpaqueByte);
}

struct PixmapFailure
{
    const char* name;
    // A plain function pointer, so the lambdas in the table below cannot capture anything.
    void (*setUp)(FakeDocument&);
    int width;
    int height;
    // False for sizes that must be turned down before the engine is asked.
    bool engineCalled;
    const char* logged;
};

class WatermarkPixmapFailures : public ::testing::TestWithParam<PixmapFailure>
{
};

TEST_P(WatermarkPixmapFailures, GiveNoPixmapAndRetryLater)
{
    const PixmapFailure& c = GetParam();
    auto doc = std::make_shared<FakeDocument>();
    c.setUp(*doc);
    Watermark watermark(doc, "text", 0.2);

    Log::CaptureForTest capture(Log::Level::Error);
    EXPECT_EQ(watermark.getPixmap(c.width, c.height), nullptr);
    // The second request shows that a failure is not cached: the engine is called again, and the
    // error is logged again.
    EXPECT_EQ(watermark.getPixmap(c.width, c.height), nullptr);
    EXPECT_EQ(doc->renderCalls, c.engineCalled ? 2 : 0);
    // A case with no text to look for skips the log check.
    if (*c.logged)
    {
        EXPECT_EQ(capture.count(c.logged), 2u);
    }
}

// The logged sizes are those the engine reports: 40 + 3 gives 43x40, and 40 - 1 gives 40x39.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatermarkPixmapFailures,
    ::testing::Values(
        PixmapFailure{"EngineRendersNothing", [](FakeDocument& d) { d.renderNothing = true; }, 40,
                      40, true, "Watermark: rendering failed."},
        PixmapFailure{"EngineRendersWider", [](FakeDocument& d) { d.extraWidth = 3; }, 40, 40, true,
                      "Watermark: rendering gave 43x40"},
        PixmapFailure{"EngineRendersLower", [](FakeDocument& d) { d.extraHeight = -1; }, 40, 40,
                      true, "Watermark: rendering gave 40x39"},
        PixmapFailure{"EngineRendersTooFewBytes", [](FakeDocument& d) { d.shortBuffer = true; }, 40,
                      40, true, "refused"},
        PixmapFailure{"ZeroWidth", [](FakeDocument&) {}, 0, 40, false, ""},
        PixmapFailure{"NegativeHeight", [](FakeDocument&) {}, 40, -2, false, ""}),
    testsupport::ByName());

TEST(WatermarkPixmap, WithoutDocumentThereIsNoWatermark)
{
    // Starts before the watermark is built, because the message is expected from the constructor,
    // ahead of any request for a pixmap.
    Log::CaptureForTest capture(Log::Level::Error);
    Watermark watermark(nullptr, "text", 0.2);
    EXPECT_TRUE(capture.contains(
        "Watermark rendering requested without a valid document. Watermarking will be disabled."));
    EXPECT_EQ(watermark.getPixmap(10, 10), nullptr);
}

// ---- Blend -------------------------------------------------------------------------------

struct BlendCase
{
    const char* name;
    Pixel dest;
    int documentType;
    // When set, the pixmap is drawn over translucent pixels of a text document too, which
    // otherwise keep their value.
    bool fontBlending;
    // Set for slide layers. A fully transparent pixel then takes the watermark at an eighth of its
    // alpha, 128 / 8 = 16, with the colour bytes still 100.
    bool onTransparent;
    Pixel result;
};

class WatermarkBlend : public ::testing::TestWithParam<BlendCase>
{
};

TEST_P(WatermarkBlend, ComposesThePixmapPixel)
{
    const BlendCase& c = GetParam();
    auto doc = std::make_shared<FakeDocument>();
    doc->documentType = c.documentType;
    Watermark watermark(doc, "text", 0.2);

    // One premultiplied pixel, handed in directly, so the opacity of 0.2 given to the constructor
    // plays no part in the results.
    const std::vector<unsigned char> pixmap = {100, 100, 100, 128};
    std::vector<unsigned char> buffer(c.dest.begin(), c.dest.end());
    watermark.blend(pixmap, 1, 1, 0, 0, buffer.data(), 1, 1, c.fontBlending, c.onTransparent);
    EXPECT_EQ(at(buffer, 1, 0, 0), c.result);
}

// Where the pixmap is drawn in full, each byte becomes source + dest × (255 - 128) / 255, cut off.
// For 200 that is 100 + 99 = 199, for 64 it is 100 + 31 = 131, and for alpha 128 it is 128 + 63 =
// 191.
INSTANTIATE_TEST_SUITE_P(
    Rules, WatermarkBlend,
    ::testing::Values(
        BlendCase{"OpaqueTextTile", {200, 200, 200, 255}, 0, false, false, {199, 199, 199, 255}},
        BlendCase{"TransparentTextTileKeepsItsValue", {0, 0, 0, 0}, 0, false, false, {0, 0, 0, 0}},
        BlendCase{"TranslucentTextTileKeepsItsValue",
                  {64, 64, 64, 128},
                  0,
                  false,
                  false,
                  {64, 64, 64, 128}},
        BlendCase{
            "TransparentSpreadsheetTile", {0, 0, 0, 0}, 1, false, false, {100, 100, 100, 128}},
        BlendCase{
            "TranslucentSpreadsheetTile", {64, 64, 64, 128}, 1, false, false, {131, 131, 131, 191}},
        BlendCase{
            "TransparentSlideLayerGetsAnEighth", {0, 0, 0, 0}, 0, false, true, {100, 100, 100, 16}},
        BlendCase{"TranslucentSlideLayerKeepsItsValue",
                  {64, 64, 64, 128},
                  0,
                  false,
                  true,
                  {64, 64, 64, 128}},
        BlendCase{"OpaqueSlideLayer", {200, 200, 200, 255}, 0, false, true, {199, 199, 199, 255}},
        BlendCase{
            "TransparentSpreadsheetSlideLayer", {0, 0, 0, 0}, 1, false, true, {100, 100, 100, 16}},
        BlendCase{"FontBlendingDrawsEverywhere",
                  {64, 64, 64, 128},
                  0,
                  true,
                  false,
                  {131, 131, 131, 191}}),
    testsupport::ByName());

TEST(WatermarkBlendArea, IsClippedToTheBufferAndRefusesBadArguments)
{
    auto doc = std::make_shared<FakeDocument>();
    Watermark watermark(doc, "text", 0.2);
    const std::vector<unsigned char> pixmap(4 * 4 * 4, 255); // opaque white
    const std::vector<unsigned char> black(4 * 4 * 4, 0);
    // The document is a text one, where pixels that are not opaque keep their value. On a
    // transparent buffer nothing would be drawn and the checks for an untouched buffer would prove
    // nothing.
    std::vector<unsigned char> opaqueBlack(black);
    for (std::size_t i = 3; i < opaqueBlack.size(); i += 4)
        opaqueBlack[i] = 255;

    std::vector<unsigned char> buffer = opaqueBlack;
    // At offset 2, 2 just the upper left 2 × 2 pixels of the pixmap fit, and they land in the
    // lower right quarter of the buffer.
    watermark.blend(pixmap, 4, 4, 2, 2, buffer.data(), 4, 4, false, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(at(buffer, 4, x, y)[0], (x >= 2 && y >= 2) ? 255 : 0) << x << ',' << y;

    const auto untouched =
        [&](int w, int h, int ox, int oy, const std::vector<unsigned char>& px, unsigned char* dst)
    {
        // Both vectors hold 64 bytes, so the assignment copies in place and the `dst` pointer
        // taken by the caller stays valid.
        buffer = opaqueBlack;
        watermark.blend(px, w, h, ox, oy, dst, 4, 4, false, false);
        return buffer == opaqueBlack;
    };
    // Offset 4 is the first column past a buffer four pixels wide, so no part overlaps.
    EXPECT_TRUE(untouched(4, 4, 4, 0, pixmap, buffer.data()));
    EXPECT_TRUE(untouched(4, 4, 0, 4, pixmap, buffer.data()));
    EXPECT_TRUE(untouched(4, 4, -1, 0, pixmap, buffer.data()));
    EXPECT_TRUE(untouched(4, 4, 0, -3, pixmap, buffer.data()));
    EXPECT_TRUE(untouched(0, 4, 0, 0, pixmap, buffer.data()));
    // A width of 5 would need 5 × 4 × 4 = 80 bytes where the pixmap has 64.
    EXPECT_TRUE(untouched(5, 4, 0, 0, pixmap, buffer.data())); // the pixmap holds only 4 × 4
    // There is no buffer to compare here. The test passes if the call returns.
    watermark.blend(pixmap, 4, 4, 0, 0, nullptr, 4, 4, false, false);
}
