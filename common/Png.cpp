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
#include <chrono>
#include <cstdint>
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

// The per-row transforms run inside libpng on its own copy of the row.
void unpremultiplyRgba(png_structp, png_row_infop rowInfo, png_bytep data) noexcept
{
    const auto& table = unpremultiplyTable().value;
    for (png_uint_32 i = 0; i < rowInfo->width; ++i, data += 4)
    {
        const std::uint8_t alpha = data[3];
        if (alpha == 255)
            continue;
        if (alpha == 0)
        {
            data[0] = data[1] = data[2] = 0;
            continue;
        }
        const auto& row = table[alpha];
        data[0] = row[data[0]];
        data[1] = row[data[1]];
        data[2] = row[data[2]];
    }
}

void unpremultiplyBgra(png_structp, png_row_infop rowInfo, png_bytep data) noexcept
{
    const auto& table = unpremultiplyTable().value;
    for (png_uint_32 i = 0; i < rowInfo->width; ++i, data += 4)
    {
        const std::uint8_t alpha = data[3];
        const std::uint8_t blue = data[0];
        const std::uint8_t red = data[2];
        if (alpha == 255)
        {
            data[0] = red;
            data[2] = blue;
            continue;
        }
        if (alpha == 0)
        {
            data[0] = data[1] = data[2] = 0;
            continue;
        }
        const auto& row = table[alpha];
        data[0] = row[red];
        data[1] = row[data[1]];
        data[2] = row[blue];
    }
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
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_write_fn(png, target, writeData, flushData);
    png_set_write_status_fn(png, nullptr);
    png_write_info(png, info);

    if (mode == TVKIT_TILEMODE_RGBA)
        png_set_write_user_transform_fn(png, unpremultiplyRgba);
    else if (mode == TVKIT_TILEMODE_BGRA)
        png_set_write_user_transform_fn(png, unpremultiplyBgra);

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
