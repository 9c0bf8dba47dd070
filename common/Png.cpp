// PNG encoding through libpng's write side; see Png.hpp.
//
// libpng reports errors by longjmp back to the setjmp of `writeImage`. Nothing between that
// setjmp and libpng's callbacks owns a C++ object with a destructor, and no C++ exception is
// allowed to leave a callback: a failure there is turned into png_error instead.
#include "common/Png.hpp"

#include "common/Log.hpp"
#include "common/TraceEvent.hpp"

#include <png.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iomanip>

namespace
{

// unpremultiplied[a][x] = (x * 255 + a / 2) / a in 8 bits, for every alpha a in 1 .. 254.
// Rows 0 and 255 are handled before the lookup.
struct UnpremultiplyTable
{
    std::array<std::array<std::uint8_t, 256>, 256> value{};

    UnpremultiplyTable()
    {
        for (unsigned a = 1; a < 255; ++a)
            for (unsigned x = 0; x < 256; ++x)
                value[a][x] = static_cast<std::uint8_t>((x * 255 + a / 2) / a);
    }
};

const UnpremultiplyTable& unpremultiplyTable()
{
    static const UnpremultiplyTable table;
    return table;
}

/// Un-premultiplies one pixel in place; `swap` also exchanges its first and third byte.
inline void unpremultiplyPixel(png_bytep p, bool swap) noexcept
{
    const std::uint8_t alpha = p[3];
    const std::uint8_t first = swap ? p[2] : p[0];
    const std::uint8_t third = swap ? p[0] : p[2];
    if (alpha == 255)
    {
        p[0] = first;
        p[2] = third;
        return;
    }
    if (alpha == 0)
    {
        p[0] = p[1] = p[2] = 0;
        return;
    }
    const auto& row = unpremultiplyTable().value[alpha];
    p[0] = row[first];
    p[1] = row[p[1]];
    p[2] = row[third];
}

/// The per-row transform, run inside libpng on its own copy of the row. Two opaque pixels at a
/// time, the usual case of a page, only have their bytes swapped (BGRA) or nothing done.
template <bool Swap>
void unpremultiplyRow(png_structp, png_row_infop rowInfo, png_bytep data) noexcept
{
    constexpr std::uint64_t Alphas = 0xff000000ff000000ULL;
    const png_uint_32 width = rowInfo->width;
    png_uint_32 i = 0;
    for (; i + 2 <= width; i += 2, data += 8)
    {
        std::uint64_t pair;
        std::memcpy(&pair, data, 8);
        if (std::endian::native == std::endian::little && (pair & Alphas) == Alphas)
        {
            if constexpr (Swap)
            {
                pair = (pair & 0xff00ff00ff00ff00ULL) | ((pair >> 16) & 0x000000ff000000ffULL) |
                       ((pair & 0x000000ff000000ffULL) << 16);
                std::memcpy(data, &pair, 8);
            }
            continue;
        }
        unpremultiplyPixel(data, Swap);
        unpremultiplyPixel(data + 4, Swap);
    }
    if (i < width)
        unpremultiplyPixel(data, Swap);
}

struct WriteTarget
{
    std::vector<char>* output;
};

void writeData(png_structp png, png_bytep data, png_size_t length) noexcept
{
    auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
    bool failed = false;
    try
    {
        target->output->insert(target->output->end(), reinterpret_cast<const char*>(data),
                               reinterpret_cast<const char*>(data) + length);
    }
    catch (...)
    {
        failed = true;
    }
    // Raised outside the handler: png_error leaves by longjmp.
    if (failed)
        png_error(png, "cannot grow the output buffer");
}

void flushData(png_structp) noexcept {}

void logLibpngMessage(bool error, png_const_charp message) noexcept
{
    try
    {
        if (error)
            LOG_ERR("PNG encoding failed: " << (message ? message : ""));
        else
            LOG_DBG("PNG encoding warning: " << (message ? message : ""));
    }
    catch (...)
    {
    }
}

// Replaces libpng's default handler, which writes to standard error.
[[noreturn]] void onError(png_structp png, png_const_charp message)
{
    logLibpngMessage(true, message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp message)
{
    logLibpngMessage(false, message);
}

/// Whether most pixels of the rectangle repeat their left neighbour, judged from 16 rows spread
/// over it: a page or a drawing rather than a picture.
bool mostlyRuns(const unsigned char* pixels, std::size_t startX, std::size_t startY,
                png_uint_32 width, png_uint_32 height, std::size_t bufferWidth)
{
    constexpr png_uint_32 Samples = 16;
    std::size_t repeats = 0;
    std::size_t compared = 0;
    for (png_uint_32 s = 0; s < Samples && s < height; ++s)
    {
        const std::size_t y = startY + (2 * s + 1) * std::size_t(height) / (2 * Samples);
        const unsigned char* row = pixels + (y * bufferWidth + startX) * 4;
        for (png_uint_32 x = 1; x < width; ++x)
            repeats += std::memcmp(row + 4 * x, row + 4 * (x - 1), 4) == 0;
        compared += width - 1;
    }
    return 2 * repeats > compared;
}

// Steps that run under libpng's error handling. Only plain data lives in this frame, so a
// longjmp back to its setjmp skips no destructor.
bool writeImage(const unsigned char* pixels, std::size_t startX, std::size_t startY,
                png_uint_32 width, png_uint_32 height, std::size_t bufferWidth, WriteTarget* target,
                TVKitTileMode mode)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }

    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }

    png_set_compression_level(png, 1);
    // One row filter for the whole image instead of libpng's choice among all five per row,
    // which takes longer than compressing the row. Every decoder reads whatever filter a row
    // names. Measured on 256 x 256 tiles against libpng's choice: pages and drawings (mostly
    // runs of one colour) compress as well unfiltered, in about 40 % of the time; gradients,
    // pictures and noise keep their size only with the filter above (UP), in about 60 %.
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   mostlyRuns(pixels, startX, startY, width, height, bufferWidth) ? PNG_FILTER_NONE
                                                                                  : PNG_FILTER_UP);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_write_fn(png, target, writeData, flushData);
    png_set_write_status_fn(png, nullptr);
    png_write_info(png, info);

    if (mode == TVKIT_TILEMODE_RGBA)
        png_set_write_user_transform_fn(png, unpremultiplyRow<false>);
    else if (mode == TVKIT_TILEMODE_BGRA)
        png_set_write_user_transform_fn(png, unpremultiplyRow<true>);

    for (png_uint_32 r = 0; r < height; ++r)
        png_write_row(png, pixels + ((startY + r) * bufferWidth + startX) * 4);

    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Process-wide, fed only while trace lines are enabled.
struct Statistics
{
    std::atomic<std::uint64_t> encodings{0};
    std::atomic<std::uint64_t> totalMs{0};
    std::atomic<std::uint64_t> inputBytes{0};
    std::atomic<std::uint64_t> outputBytes{0};
};

Statistics statistics;

} // namespace

namespace Png
{

bool encodeSubBufferToPNG(const unsigned char* pixels, std::size_t startX, std::size_t startY,
                          int width, int height, int bufferWidth, int bufferHeight,
                          std::vector<char>& output, TVKitTileMode mode)
{
    ProfileZone zone("encodeSubBufferToPNG");
    const auto start = std::chrono::steady_clock::now();

    // The whole rectangle, offsets included, must lie inside the buffer.
    const bool inside = pixels && width > 0 && height > 0 && bufferWidth >= width &&
                        bufferHeight >= height &&
                        startX <= static_cast<std::size_t>(bufferWidth - width) &&
                        startY <= static_cast<std::size_t>(bufferHeight - height);

    bool result = false;
    if (inside)
    {
        WriteTarget target{&output};
        result = writeImage(pixels, startX, startY, static_cast<png_uint_32>(width),
                            static_cast<png_uint_32>(height), static_cast<std::size_t>(bufferWidth),
                            &target, mode);
    }

    if (Log::isEnabled(Log::Level::Trace))
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        const std::uint64_t ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
        const std::uint64_t inputSize =
            (width > 0 && height > 0) ? static_cast<std::uint64_t>(width) * height * 4 : 0;
        const std::uint64_t encodings = statistics.encodings.fetch_add(1) + 1;
        const std::uint64_t totalMs = statistics.totalMs.fetch_add(ms) + ms;
        const std::uint64_t inputTotal = statistics.inputBytes.fetch_add(inputSize) + inputSize;
        const std::uint64_t outputTotal =
            statistics.outputBytes.fetch_add(output.size()) + output.size();
        const double compression =
            inputTotal ? static_cast<double>(outputTotal) * 100 / static_cast<double>(inputTotal)
                       : 0.0;
        LOG_TRC("PNG compression took "
                << ms << "ms (" << output.size() << " bytes from " << inputSize
                << "). Average after " << encodings
                << " calls: " << static_cast<double>(totalMs) / static_cast<double>(encodings)
                << "ms, " << static_cast<double>(outputTotal) / static_cast<double>(encodings)
                << " bytes, " << std::setprecision(2) << compression << "% compression.");
    }

    return result;
}

} // namespace Png
