// Decoding PNG images to premultiplied BGRA, and the area-averaging scaler.
#include "common/Png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string encodeBgra(const std::vector<std::uint8_t>& premultiplied, int width, int height)
{
    std::vector<char> png;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(Png::encodeSubBufferToPNG(premultiplied.data(), 0, 0, width, height, width, height,
                                          png, TVKIT_TILEMODE_BGRA));
    return std::string(png.begin(), png.end());
}

std::string encodeGray(const std::vector<std::uint8_t>& gray, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed; the second call writes into a
    // string of that size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, gray.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, gray.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so the string is cut to match.
    bytes.resize(size);
    return bytes;
}

// The pixels are expected as width * height * 4 bytes, row after row without padding.
Png::Picture picture(int width, int height, std::vector<std::uint8_t> pixels)
{
    return Png::Picture{width, height, std::move(pixels)};
}

TEST(PngDecodeTest, AnEncodedTileComesBackPremultiplied)
{
    // Opaque blue, half-transparent green (premultiplied), fully transparent, opaque white.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0,   64,  0,   128,
                                              0,   0, 0, 0,   255, 255, 255, 255};
    const std::optional<Png::Picture> decoded =
        Png::decodePNGToPremultipliedBGRA(encodeBgra(pixels, 2, 2));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(2, decoded->width);
    EXPECT_EQ(2, decoded->height);
    ASSERT_EQ(pixels.size(), decoded->pixels.size());
    // Undoing and redoing the premultiplication rounds twice, hence the tolerance of 1. Green 64
    // at alpha 128 is stored as 128 and comes back as 128 * 128 / 255, about 64.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(pixels[i], decoded->pixels[i], 1) << "byte " << i;
}

// Each gray value is repeated in blue, green and red, and alpha is set to 255.
TEST(PngDecodeTest, AGrayImageBecomesOpaqueBgra)
{
    const std::optional<Png::Picture> decoded =
        Png::decodePNGToPremultipliedBGRA(encodeGray({0, 128, 255}, 3, 1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}),
              decoded->pixels);
}

TEST(PngDecodeTest, BrokenAndHugeImagesAreRefused)
{
    const std::string good = encodeGray({1, 2, 3, 4}, 2, 2);
    EXPECT_FALSE(Png::decodePNGToPremultipliedBGRA(""));
    EXPECT_FALSE(Png::decodePNGToPremultipliedBGRA("PNG but not one"));
    EXPECT_FALSE(Png::decodePNGToPremultipliedBGRA(good.substr(0, good.size() / 2)));
    std::string corrupt = good;
    // The closing IEND chunk takes the last 12 bytes and the CRC of the image data the 4 before
    // it. This byte therefore lies in the image data, which no longer fits its CRC.
    corrupt[corrupt.size() - 20] ^= 0x55;
    EXPECT_FALSE(Png::decodePNGToPremultipliedBGRA(corrupt));

    // The header of an image of 100000 x 100000 pixels, its CRC made right.
    std::string huge = good;
    // 100000 as a big-endian 32-bit number, the form in which the header holds width (offset 16)
    // and height (offset 20).
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::memcpy(huge.data() + 16, side, 4);
    std::memcpy(huge.data() + 20, side, 4);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 bytes from offset 12. It
    // is stored behind them at offset 29, high byte first.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    EXPECT_FALSE(Png::decodePNGToPremultipliedBGRA(huge));
}

TEST(PngDecodeTest, TheScalerAveragesTheAreaEachPixelCovers)
{
    // 2 x 2 to 1 x 1: the mean of the four.
    const Png::Picture mean = Png::scaleAreaAverage(
        picture(2, 2, {0, 0, 0, 255, 100, 0, 0, 255, 0, 120, 0, 255, 100, 120, 255, 255}), 1, 1);
    // Blue is 200 / 4, green 240 / 4 and red 255 / 4 = 63.75, which is rounded to 64 and not cut
    // off.
    EXPECT_EQ((std::vector<std::uint8_t>{50, 60, 64, 255}), mean.pixels);

    // 4 to 3 across: each target pixel covers one source pixel and a third of the next.
    const Png::Picture reduced = Png::scaleAreaAverage(
        picture(4, 1, {0, 0, 0, 0, 120, 0, 0, 0, 240, 0, 0, 0, 60, 0, 0, 0}), 3, 1);
    // Three pixels of 4 bytes, so the blue bytes checked below are at 0, 4 and 8.
    ASSERT_EQ(12U, reduced.pixels.size());
    EXPECT_EQ(30, reduced.pixels[0]);  // 0.75 x 0 + 0.25 x 120
    EXPECT_EQ(180, reduced.pixels[4]); // 0.5 x 120 + 0.5 x 240
    EXPECT_EQ(105, reduced.pixels[8]); // 0.25 x 240 + 0.75 x 60

    // Enlarged 1 x 2 to 2 x 3: columns repeat, the middle row straddles both.
    const Png::Picture enlarged =
        Png::scaleAreaAverage(picture(1, 2, {0, 0, 0, 255, 90, 30, 60, 255}), 2, 3);
    // The middle target row covers half of each source row, so 90, 30, 60 against black give 45,
    // 15, 30.
    ASSERT_EQ(24U, enlarged.pixels.size());
    EXPECT_EQ((std::vector<std::uint8_t>{0,  0,  0,  255, 0,  0,  0,  255, 45, 15, 30, 255,
                                         45, 15, 30, 255, 90, 30, 60, 255, 90, 30, 60, 255}),
              enlarged.pixels);

    // Nothing to scale: transparent pixels of the size asked, at least one.
    EXPECT_EQ(std::vector<std::uint8_t>(4 * 6, 0),
              Png::scaleAreaAverage(Png::Picture{}, 3, 2).pixels);
    // Sides of zero or less are raised to 1, so the result still has a pixel.
    EXPECT_EQ(1, Png::scaleAreaAverage(Png::Picture{}, 0, -5).width);
}

} // namespace
