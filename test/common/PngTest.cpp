// Encoded tiles are decoded again with libpng's read side and compared pixel by pixel with an
// independent computation of the straight-alpha colors.
#include "common/Png.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// A decoded image with straight alpha: 4 bytes per pixel in the order red, green, blue, alpha,
// rows packed without padding.
struct Image
{
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes one PNG held in `bytes` into 8-bit RGBA; also checks that the file itself is 8-bit
// RGBA without interlace, as the page expects.
std::optional<Image> decode(const char* bytes, std::size_t size)
{
    // libpng wants the structure zeroed and its version set before the first call.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size))
        return std::nullopt;
    // Must be read before the next line overwrites the format with the one wanted. libpng converts
    // to whatever is asked for, so a file in another format would otherwise pass unnoticed.
    const bool rgba8 = image.format == PNG_FORMAT_RGBA;
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = image.width;
    out.height = image.height;
    // The size macro works from image.format, so the format has to be set first.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // The read comes first in the condition, so it is run even if the file's format is already
    // known to be wrong.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) || !rgba8)
    {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::optional<Image> decode(const std::vector<char>& bytes)
{
    return decode(bytes.data(), bytes.size());
}

// The straight value of one premultiplied color byte.
std::uint8_t straight(std::uint8_t x, std::uint8_t alpha)
{
    // A transparent pixel has no straight colour, and the division below would be by zero.
    if (alpha == 0)
        return 0;
    if (alpha == 255)
        return x;
    // Adding half of alpha rounds to the nearest value: 64 at alpha 128 gives (16320 + 64) / 128 =
    // 128. The colour must not exceed alpha, or the result passes 255 and wraps in the cast: 200
    // at alpha 100 would give 510.
    return static_cast<std::uint8_t>((x * 255u + alpha / 2u) / alpha);
}

// The RGBA a decoder must see for a buffer pixel in mode 0 or 1.
std::array<std::uint8_t, 4> expectedPixel(const std::uint8_t* p, TVKitTileMode mode)
{
    const std::uint8_t a = p[3];
    // Byte 0 is blue in a BGRA buffer and red in an RGBA one. Green and alpha keep their places.
    const std::uint8_t r = mode == TVKIT_TILEMODE_BGRA ? p[2] : p[0];
    const std::uint8_t b = mode == TVKIT_TILEMODE_BGRA ? p[0] : p[2];
    if (a == 0)
        return {0, 0, 0, 0};
    return {straight(r, a), straight(p[1], a), straight(b, a), a};
}

// A buffer whose pixels all differ by position, with valid premultiplied colors for `alpha`.
std::vector<std::uint8_t> makeBuffer(int width, int height, std::uint8_t alpha)
{
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            std::uint8_t* p = &buf[(static_cast<std::size_t>(y) * width + x) * 4];
            // The remainder by alpha + 1 keeps each colour at or below alpha. At alpha 0 the range
            // is 1 and every colour becomes 0.
            const unsigned range = alpha + 1u;
            // Each channel has its own factors, so swapped channels or a shifted tile show up. At
            // alpha 128, pixel (5, 7) holds 56, 101, 84.
            p[0] = static_cast<std::uint8_t>((x * 7 + y * 3) % range);
            p[1] = static_cast<std::uint8_t>((x * 13 + y * 5 + 1) % range);
            p[2] = static_cast<std::uint8_t>((x + y * 11 + 2) % range);
            p[3] = alpha;
        }
    return buf;
}

// Compares the image with the rectangle of its size that starts at (startX, startY) in the buffer.
// The rectangle must lie inside the buffer, as indexes are not checked here. The first difference
// ends this function, but not the test that called it.
void expectTileMatches(const Image& image, const std::vector<std::uint8_t>& buf, int bufferWidth,
                       unsigned startX, unsigned startY, TVKitTileMode mode)
{
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x)
        {
            // Rows are bufferWidth pixels apart in the source but only image.width apart in the
            // decoded tile, so the two offsets differ.
            const std::uint8_t* src =
                &buf[((startY + y) * static_cast<std::size_t>(bufferWidth) + startX + x) * 4];
            const std::uint8_t* got =
                &image.rgba[(y * static_cast<std::size_t>(image.width) + x) * 4];
            const auto want = expectedPixel(src, mode);
            ASSERT_EQ(std::vector<std::uint8_t>(got, got + 4),
                      std::vector<std::uint8_t>(want.begin(), want.end()))
                << "pixel (" << x << ", " << y << ")";
        }
}

} // namespace

// Both pixel orders, at the three kinds of alpha: transparent, half, opaque.
class PngModeAlphaTest : public ::testing::TestWithParam<std::tuple<TVKitTileMode, int>>
{
};

// The tile lies away from every edge of the buffer, so a mistake in either offset or in the row
// stride moves the pixels. Its first pixel is number 7 * 40 + 5 = 285, at byte 1140.
TEST_P(PngModeAlphaTest, DecodedPixelsAreStraightRgba)
{
    const auto [mode, alpha] = GetParam();
    const int bufferWidth = 40;
    const int bufferHeight = 30;
    const std::vector<std::uint8_t> buf =
        makeBuffer(bufferWidth, bufferHeight, static_cast<std::uint8_t>(alpha));
    // A copy on purpose: the encoder must leave its input as it was.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::vector<std::uint8_t> original = buf;

    std::vector<char> out;
    ASSERT_TRUE(
        Png::encodeSubBufferToPNG(buf.data(), 5, 7, 16, 12, bufferWidth, bufferHeight, out, mode));
    EXPECT_EQ(buf, original) << "the render buffer must not change";

    const auto image = decode(out);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16u);
    EXPECT_EQ(image->height, 12u);
    expectTileMatches(*image, buf, bufferWidth, 5, 7, mode);
}

// Every mode is combined with every alpha, six cases in all, with names such as "Bgra_alpha128".
INSTANTIATE_TEST_SUITE_P(ModesAndAlphas, PngModeAlphaTest,
                         ::testing::Combine(::testing::Values(TVKIT_TILEMODE_RGBA,
                                                              TVKIT_TILEMODE_BGRA),
                                            ::testing::Values(0, 128, 255)),
                         testsupport::byText(
                             [](const auto& c)
                             {
                                 return (std::get<0>(c) == TVKIT_TILEMODE_RGBA ? "Rgba" : "Bgra") +
                                        std::string("_alpha") + std::to_string(std::get<1>(c));
                             }));

// A page (runs of one colour) and a picture (a gradient) are filtered apart; both decode to
// their pixels.
TEST(PngTest, PagesAndPicturesDecodeToTheirPixels)
{
    const int size = 64;
    // An opaque white page. Gray dots are set on every twelfth row, at every third column, so long
    // runs of equal pixels remain between them.
    std::vector<std::uint8_t> page(size * size * 4, 255);
    for (int y = 8; y < size; y += 12)
        for (int x = 4; x < size - 4; x += 3)
        {
            std::uint8_t* p = &page[(y * size + x) * 4];
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 2);
        }
    std::vector<std::uint8_t> picture(size * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            std::uint8_t* p = &picture[(y * size + x) * 4];
            // Alpha runs from 128 to 191 across the picture, so no pixel is opaque and each colour
            // has to be converted.
            p[3] = static_cast<std::uint8_t>(128 + x);
            // Premultiplied colours may not exceed alpha, hence the cap here and in the next two
            // lines. At this size the formulas stay below it, 3 * 63 = 189 against 191, but a
            // larger size would need it.
            p[0] = static_cast<std::uint8_t>(std::min<int>(p[3], x + y));
            p[1] = static_cast<std::uint8_t>(std::min<int>(p[3], 2 * y));
            p[2] = static_cast<std::uint8_t>(std::min<int>(p[3], 3 * x));
        }
    for (const auto* buf : {&page, &picture})
        for (const TVKitTileMode mode : {TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA})
        {
            std::vector<char> out;
            ASSERT_TRUE(
                Png::encodeSubBufferToPNG(buf->data(), 0, 0, size, size, size, size, out, mode));
            const auto image = decode(out);
            ASSERT_TRUE(image);
            expectTileMatches(*image, *buf, size, 0, 0, mode);
        }
}

// At an odd width and offset, groups of four pixels that are all opaque sit beside groups with
// a translucent or transparent pixel and a last pixel of its own, in a page and in a picture.
TEST(PngTest, OpaqueAndTranslucentPixelsMixedAtAnOddWidth)
{
    const int bufferWidth = 19;
    const int height = 6;
    // The tile starts at buffer column 3 and is 13 wide: three groups of four and one pixel left
    // over. Image column 4 falls into the second group and column 12 is the single last pixel, so
    // the first and third groups are fully opaque.
    for (const bool picture : {false, true})
    {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(bufferWidth) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < bufferWidth; ++x)
            {
                std::uint8_t* p = &buf[(static_cast<std::size_t>(y) * bufferWidth + x) * 4];
                // Image columns 4 and 12 (buffer 7 and 15) are not opaque.
                p[3] = x == 7 ? 90 : x == 15 ? (y % 2 ? 0 : 200) : 255;
                // Keeps colours valid where alpha is low. In rows where the last pixel has alpha 0
                // the range is 1, so its colours become 0.
                const unsigned range = p[3] + 1u;
                // The page has the same 10, 20, 30 everywhere except where alpha is 0; the picture
                // changes with each step in x and y.
                p[0] = static_cast<std::uint8_t>((picture ? x * 7 + y : 10) % range);
                p[1] = static_cast<std::uint8_t>((picture ? x * 3 + y * 5 : 20) % range);
                p[2] = static_cast<std::uint8_t>((picture ? x + y * 11 : 30) % range);
            }
        for (const TVKitTileMode mode : {TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA})
        {
            std::vector<char> out;
            ASSERT_TRUE(Png::encodeSubBufferToPNG(buf.data(), 3, 0, 13, height, bufferWidth, height,
                                                  out, mode));
            const auto image = decode(out);
            ASSERT_TRUE(image);
            ASSERT_EQ(image->width, 13u);
            // Names the variant in a failure, as the pixel message alone gives only a position.
            SCOPED_TRACE(std::string(picture ? "picture" : "page") + ", mode " +
                         std::to_string(mode));
            expectTileMatches(*image, buf, bufferWidth, 3, 0, mode);
        }
    }
}

TEST(PngTest, HalfAlphaAndTransparentPixelValues)
{
    // Pixel 0: alpha 128 with premultiplied 64; pixel 1: alpha 0 with stray colour bytes.
    const std::uint8_t buf[] = {64, 32, 128, 128, 200, 100, 50, 0};
    for (TVKitTileMode mode : {TVKIT_TILEMODE_RGBA, TVKIT_TILEMODE_BGRA})
    {
        std::vector<char> out;
        ASSERT_TRUE(Png::encodeSubBufferToPNG(buf, 0, 0, 2, 1, 2, 1, out, mode));
        const auto image = decode(out);
        ASSERT_TRUE(image);
        // At alpha 128, 64 becomes 128, 32 becomes 64 and 128 becomes 255. BGRA swaps the first
        // and third. The stray 200, 100, 50 under alpha 0 must come out as zeros.
        const std::vector<std::uint8_t> want =
            mode == TVKIT_TILEMODE_RGBA ? std::vector<std::uint8_t>{128, 64, 255, 128, 0, 0, 0, 0}
                                        : std::vector<std::uint8_t>{255, 64, 128, 128, 0, 0, 0, 0};
        EXPECT_EQ(image->rgba, want) << "mode " << mode;
    }
}

TEST(PngTest, RightHalfOfWideBufferInBgraTakesItsOwnPixels)
{
    const std::vector<std::uint8_t> buf = makeBuffer(512, 256, 255);
    std::vector<char> out;
    ASSERT_TRUE(Png::encodeSubBufferToPNG(buf.data(), 256, 0, 256, 256, 512, 256, out,
                                          TVKIT_TILEMODE_BGRA));
    const auto image = decode(out);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 256u);
    // Row 0, column 256: the first pixel of the right half, at byte 1024.
    const std::uint8_t* first = &buf[256 * 4];
    // The buffer is opaque, so colours pass unscaled and can be compared directly; only red and
    // blue change places.
    EXPECT_EQ(image->rgba[0], first[2]);
    EXPECT_EQ(image->rgba[2], first[0]);
    expectTileMatches(*image, buf, 512, 256, 0, TVKIT_TILEMODE_BGRA);
}

TEST(PngTest, OtherModeWritesBytesUnchanged)
{
    // Alpha 128 matters here: at 255 straight and premultiplied colours are equal, and an unwanted
    // conversion would not show.
    const std::vector<std::uint8_t> buf = makeBuffer(8, 8, 128);
    std::vector<char> out;
    ASSERT_TRUE(Png::encodeSubBufferToPNG(buf.data(), 0, 0, 8, 8, 8, 8, out,
                                          static_cast<TVKitTileMode>(7)));
    const auto image = decode(out);
    ASSERT_TRUE(image);
    // The tile is the whole buffer, so the decoded pixels can be compared with it in one go,
    // without expectedPixel, which would convert the colours.
    EXPECT_EQ(image->rgba, buf);
}

TEST(PngTest, SecondCallAppendsASecondCompleteImage)
{
    const std::vector<std::uint8_t> buf = makeBuffer(32, 32, 255);
    std::vector<char> out;
    ASSERT_TRUE(
        Png::encodeSubBufferToPNG(buf.data(), 0, 0, 32, 32, 32, 32, out, TVKIT_TILEMODE_RGBA));
    // The length of the first image, and so the offset at which the second must begin.
    const std::size_t first = out.size();
    ASSERT_TRUE(
        Png::encodeSubBufferToPNG(buf.data(), 0, 0, 32, 32, 32, 32, out, TVKIT_TILEMODE_RGBA));
    // The encoder appends to the vector and does not clear it. Equal input gives equal bytes, so
    // the length doubles exactly.
    ASSERT_EQ(out.size(), 2 * first);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + first, out.begin() + first));
    // Decoded from its own start and length, which shows that the second image does not depend on
    // the bytes before it.
    const auto second = decode(out.data() + first, first);
    ASSERT_TRUE(second);
    expectTileMatches(*second, buf, 32, 0, 0, TVKIT_TILEMODE_RGBA);
}

// Rectangles that do not lie inside a 16 x 8 buffer: refused before any byte is written.
struct Refusal
{
    const char* name;
    std::size_t startX;
    std::size_t startY;
    // Signed, unlike the start, so a case can ask for a negative size.
    int width;
    int height;
};

class PngRefusalTest : public ::testing::TestWithParam<Refusal>
{
};

// The output holds four bytes beforehand, and they must be all it holds afterwards: a refusal
// neither clears nor appends.
TEST_P(PngRefusalTest, RefusedAndOutputUntouched)
{
    const Refusal& r = GetParam();
    const std::vector<std::uint8_t> buf = makeBuffer(16, 8, 255);
    std::vector<char> out = {'k', 'e', 'e', 'p'};
    EXPECT_FALSE(Png::encodeSubBufferToPNG(buf.data(), r.startX, r.startY, r.width, r.height, 16, 8,
                                           out, TVKIT_TILEMODE_RGBA));
    EXPECT_EQ(out, (std::vector<char>{'k', 'e', 'e', 'p'}));
}

// The edge cases overshoot by one: 1 + 16 = 17 columns of 16, and 5 + 4 = 9 rows of 8. The far
// start is 2 to the power of 40, which would turn into 0 if cut to 32 bits and then look like a
// valid rectangle.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, PngRefusalTest,
    ::testing::Values(Refusal{"WiderThanBuffer", 0, 0, 17, 8},
                      Refusal{"TallerThanBuffer", 0, 0, 16, 9},
                      Refusal{"RightEdgePastBuffer", 1, 0, 16, 8},
                      Refusal{"BottomEdgePastBuffer", 0, 5, 4, 4},
                      Refusal{"StartFarOutside", std::size_t(1) << 40, 0, 1, 1},
                      Refusal{"ZeroWidth", 0, 0, 0, 4}, Refusal{"NegativeHeight", 0, 0, 4, -1}),
    testsupport::ByName());

TEST(PngTest, NullBufferIsRefused)
{
    std::vector<char> out;
    // The 1 x 1 rectangle fits its buffer size, so the null pointer is the sole reason for the
    // refusal.
    EXPECT_FALSE(Png::encodeSubBufferToPNG(nullptr, 0, 0, 1, 1, 1, 1, out, TVKIT_TILEMODE_RGBA));
    EXPECT_TRUE(out.empty());
}

TEST(PngTest, EncoderErrorGivesFalse)
{
    // Wider than decoders read by default: refused, as false.
    const std::vector<std::uint8_t> row(2000000 * 4, 255);
    Log::CaptureForTest capture(Log::Level::Error);
    std::vector<char> out;
    EXPECT_FALSE(Png::encodeSubBufferToPNG(row.data(), 0, 0, 2000000, 1, 2000000, 1, out,
                                           TVKIT_TILEMODE_RGBA));
    EXPECT_TRUE(capture.contains("PNG encoding failed: "));
}

TEST(PngTest, TraceLineReportsEachCallWithRunningAverages)
{
    Log::CaptureForTest capture(Log::Level::Trace);
    const std::vector<std::uint8_t> buf = makeBuffer(8, 8, 255);
    std::vector<char> out;
    ASSERT_TRUE(Png::encodeSubBufferToPNG(buf.data(), 0, 0, 8, 8, 8, 8, out, TVKIT_TILEMODE_RGBA));
    // Nine columns do not fit into eight, so this call fails, yet it must write a trace line as
    // well.
    EXPECT_FALSE(Png::encodeSubBufferToPNG(buf.data(), 0, 0, 9, 8, 8, 8, out, TVKIT_TILEMODE_RGBA));

    std::vector<std::string> lines;
    // Keeps the lines that begin with this text; rfind from position 0 can match only at the
    // start.
    for (const std::string& m : capture.messages())
        if (m.rfind("PNG compression took ", 0) == 0)
            lines.push_back(m);
    ASSERT_EQ(lines.size(), 2u);
    // 256 is the raw size, 8 * 8 * 4 bytes. For the refused call it is the size asked for, 9 * 8 *
    // 4 = 288, while the output size stays that of the first image because nothing was appended.
    const std::string sizes =
        "ms (" + std::to_string(out.size()) + " bytes from 256). Average after ";
    EXPECT_NE(lines[0].find(sizes), std::string::npos) << lines[0];
    EXPECT_NE(
        lines[1].find("ms (" + std::to_string(out.size()) + " bytes from 288). Average after "),
        std::string::npos)
        << lines[1];
    // Only the wording is checked here; the times and averages in the line are not compared.
    for (const std::string& line : lines)
        EXPECT_NE(line.find("% compression."), std::string::npos) << line;
}
