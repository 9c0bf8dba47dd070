// PNG encoding; see Png.hpp.
//
// The image data is one zlib stream made by libdeflate, which at its fastest level takes about
// half the time of zlib's level 1 for output of much the same size; compression is most of an
// encoding's time. The container around it is ours: the signature, IHDR, one IDAT and IEND, each
// chunk with its CRC, which every PNG decoder reads.
#include "common/Png.hpp"

#include "common/Log.hpp"
#include "common/ScratchStock.hpp"
#include "common/TraceEvent.hpp"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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

/// Writes the straight-alpha form of one premultiplied pixel; `swap` also exchanges its first and
/// third byte.
inline void straightPixel(const std::uint8_t* from, std::uint8_t* to, bool swap) noexcept
{
    const std::uint8_t alpha = from[3];
    const std::uint8_t first = swap ? from[2] : from[0];
    const std::uint8_t third = swap ? from[0] : from[2];
    if (alpha == 255)
    {
        to[0] = first;
        to[1] = from[1];
        to[2] = third;
        to[3] = 255;
        return;
    }
    if (alpha == 0)
    {
        std::memset(to, 0, 4);
        return;
    }
    const auto& row = unpremultiplyTable().value[alpha];
    to[0] = row[first];
    to[1] = row[from[1]];
    to[2] = row[third];
    to[3] = alpha;
}

/// Writes the straight-alpha form of a row of `width` premultiplied pixels. Four opaque pixels at
/// a time, the usual case of a page, only have their bytes swapped (BGRA) or copied.
template <bool Swap>
void straightRow(const std::uint8_t* from, std::uint8_t* to, std::uint32_t width) noexcept
{
    std::uint32_t i = 0;
#if defined(__x86_64__)
    const __m128i alphas = _mm_set1_epi32(static_cast<int>(0xff000000U));
    const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xff00ff00U));
    const __m128i low = _mm_set1_epi32(0xff);
    for (; i + 4 <= width; i += 4, from += 16, to += 16)
    {
        __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(four, alphas), alphas)) != 0xffff)
        {
            for (int p = 0; p < 16; p += 4)
                straightPixel(from + p, to + p, Swap);
            continue;
        }
        if constexpr (Swap)
            four = _mm_or_si128(_mm_and_si128(four, greenAlpha),
                                _mm_or_si128(_mm_and_si128(_mm_srli_epi32(four, 16), low),
                                             _mm_slli_epi32(_mm_and_si128(four, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), four);
    }
#endif
    for (; i < width; ++i, from += 4, to += 4)
        straightPixel(from, to, Swap);
}

/// The row of `width` pixels at `from` as the image holds it: straight RGBA for modes 0 and 1,
/// the bytes unchanged for any other.
void imageRow(const std::uint8_t* from, std::uint8_t* to, std::uint32_t width, TVKitTileMode mode)
{
    if (mode == TVKIT_TILEMODE_RGBA)
        straightRow<false>(from, to, width);
    else if (mode == TVKIT_TILEMODE_BGRA)
        straightRow<true>(from, to, width);
    else
        std::memcpy(to, from, 4 * std::size_t(width));
}

/// Whether most pixels of the rectangle repeat their left neighbour, judged from 16 rows spread
/// over it: a page or a drawing rather than a picture.
bool mostlyRuns(const unsigned char* pixels, std::size_t startX, std::size_t startY,
                std::uint32_t width, std::uint32_t height, std::size_t bufferWidth)
{
    constexpr std::uint32_t Samples = 16;
    std::size_t repeats = 0;
    std::size_t compared = 0;
    for (std::uint32_t s = 0; s < Samples && s < height; ++s)
    {
        const std::size_t y = startY + (2 * s + 1) * std::size_t(height) / (2 * Samples);
        const unsigned char* row = pixels + (y * bufferWidth + startX) * 4;
        for (std::uint32_t x = 1; x < width; ++x)
            repeats += std::memcmp(row + 4 * x, row + 4 * (x - 1), 4) == 0;
        compared += width - 1;
    }
    return 2 * repeats > compared;
}

constexpr std::uint8_t FilterNone = 0;
constexpr std::uint8_t FilterUp = 2;

/// What one encoding at a time uses, kept for the next: the compressor, the filtered rows and the
/// two image rows the filter above subtracts.
struct EncoderState
{
    struct FreeCompressor
    {
        void operator()(libdeflate_compressor* toFree) const { libdeflate_free_compressor(toFree); }
    };

    /// zlib's level 1 is what the encoder used before; libdeflate's level 1 is its fastest.
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor{
        libdeflate_alloc_compressor(1)};
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> above;
    std::vector<std::uint8_t> current;

    /// Lets go of the rows of an image larger than a few tiles (a slide layer, a preview), whose
    /// compression costs far more than their allocation; a tile's rows stay for the next.
    void trimRows()
    {
        constexpr std::size_t RetainedRowBytes = 1024 * 1024;
        if (rows.capacity() > RetainedRowBytes)
            std::vector<std::uint8_t>().swap(rows);
    }
};

/// The encoder states of the encodings running now, lent to each for one image (see
/// Png::releaseScratch).
ScratchStock<EncoderState>& encoderStock()
{
    // Never destroyed: a kit's thread may still render, or let its last document go, while the
    // process exits.
    static ScratchStock<EncoderState>* const instance = new ScratchStock<EncoderState>();
    return *instance;
}

void appendBigEndian(std::vector<char>& output, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    output.insert(output.end(), bytes, bytes + 4);
}

/// Ends the chunk that startChunk began at `headerAt`, whose data are the rest of `output`:
/// fills in its length and appends its CRC.
void finishChunk(std::vector<char>& output, std::size_t headerAt)
{
    const std::size_t dataLength = output.size() - headerAt - 8;
    const auto length = static_cast<std::uint32_t>(dataLength);
    for (int i = 0; i < 4; ++i)
        output[headerAt + i] = static_cast<char>(length >> (24 - 8 * i));
    // The CRC covers the type and the data.
    const std::uint32_t crc = libdeflate_crc32(0, output.data() + headerAt + 4, dataLength + 4);
    appendBigEndian(output, crc);
}

/// Starts a chunk of `type` at the end of `output`; its length is filled in by finishChunk.
std::size_t startChunk(std::vector<char>& output, const char (&type)[5])
{
    const std::size_t at = output.size();
    appendBigEndian(output, 0);
    output.insert(output.end(), type, type + 4);
    return at;
}

bool writeImage(EncoderState& state, const unsigned char* pixels, std::size_t startX,
                std::size_t startY, std::uint32_t width, std::uint32_t height,
                std::size_t bufferWidth, std::vector<char>& output, TVKitTileMode mode)
{
    // The largest side decoders read without being told otherwise (libpng's default limit).
    constexpr std::uint32_t MaxSide = 1000000;
    if (width > MaxSide || height > MaxSide)
    {
        LOG_ERR("PNG encoding failed: " << width << " x " << height
                                        << " is larger than decoders read");
        return false;
    }
    if (!state.compressor)
    {
        LOG_ERR("PNG encoding failed: no compressor");
        return false;
    }

    // The rows as the image data holds them: each its filter byte, then its pixels, made in one
    // pass over the buffer. The filter above subtracts the image row above, kept unfiltered.
    const std::size_t stride = 1 + 4 * std::size_t(width);
    state.rows.resize(stride * height);
    const std::uint8_t filter =
        mostlyRuns(pixels, startX, startY, width, height, bufferWidth) ? FilterNone : FilterUp;
    if (filter == FilterUp)
    {
        state.above.assign(4 * std::size_t(width), 0);
        state.current.resize(4 * std::size_t(width));
    }
    for (std::uint32_t r = 0; r < height; ++r)
    {
        std::uint8_t* row = state.rows.data() + r * stride;
        const unsigned char* from = pixels + ((startY + r) * bufferWidth + startX) * 4;
        row[0] = filter;
        if (filter == FilterNone)
        {
            imageRow(from, row + 1, width, mode);
            continue;
        }
        imageRow(from, state.current.data(), width, mode);
        const std::uint8_t* const current = state.current.data();
        const std::uint8_t* const above = state.above.data();
        for (std::size_t i = 0; i < 4 * std::size_t(width); ++i)
            row[1 + i] = static_cast<std::uint8_t>(current[i] - above[i]);
        state.above.swap(state.current);
    }

    static constexpr unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    output.insert(output.end(), Signature, Signature + sizeof Signature);

    std::size_t chunk = startChunk(output, "IHDR");
    appendBigEndian(output, width);
    appendBigEndian(output, height);
    // 8 bits per sample, RGBA, deflate, adaptive filtering, no interlace.
    const char header[5] = {8, 6, 0, 0, 0};
    output.insert(output.end(), header, header + sizeof header);
    finishChunk(output, chunk);

    // Compressed straight into the output: for a picture, whose image data hardly shrinks,
    // clearing the bound's bytes first costs less than copying them from a buffer of our own.
    chunk = startChunk(output, "IDAT");
    const std::size_t bound =
        libdeflate_zlib_compress_bound(state.compressor.get(), state.rows.size());
    const std::size_t dataAt = output.size();
    output.resize(dataAt + bound);
    const std::size_t compressed =
        libdeflate_zlib_compress(state.compressor.get(), state.rows.data(), state.rows.size(),
                                 output.data() + dataAt, bound);
    if (compressed == 0)
    {
        LOG_ERR("PNG encoding failed: the image data did not compress");
        return false;
    }
    output.resize(dataAt + compressed);
    finishChunk(output, chunk);

    finishChunk(output, startChunk(output, "IEND"));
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
        try
        {
            const ScratchStock<EncoderState>::Lease state = encoderStock().take();
            result = writeImage(*state, pixels, startX, startY, static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height),
                                static_cast<std::size_t>(bufferWidth), output, mode);
            state->trimRows();
        }
        catch (const std::bad_alloc&)
        {
            LOG_ERR("PNG encoding failed: out of memory");
        }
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

std::optional<Picture> decodePNGToPremultipliedBGRA(std::string_view bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    {
        png_image_free(&image);
        return std::nullopt;
    }
    if (image.width == 0 || image.height == 0 ||
        static_cast<std::uint64_t>(image.width) * image.height > MaxDecodedPixels)
    {
        LOG_DBG("A PNG image of " << image.width << " x " << image.height << " is not decoded");
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_BGRA;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    // Finishing the read frees libpng's state, whether it succeeds or not.
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr))
    {
        LOG_DBG("A PNG image did not decode: " << image.message);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4)
    {
        std::uint8_t* p = picture.pixels.data() + i;
        const unsigned alpha = p[3];
        if (alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>((p[c] * alpha + 127) / 255);
    }
    return picture;
}

namespace
{

/// One source pixel's share of one target pixel along an axis.
struct Share
{
    int source;
    double weight;
};

/// For each of `target` pixels, the source pixels of `source` that it covers with their
/// weights, which add up to 1.
std::vector<std::vector<Share>> areaShares(int source, int target)
{
    std::vector<std::vector<Share>> shares(static_cast<std::size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i)
    {
        const double begin = i * step;
        const double end = (i + 1) * step;
        const int last = std::min(source - 1, static_cast<int>(std::ceil(end)) - 1);
        for (int s = static_cast<int>(begin); s <= last; ++s)
        {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (covered > 0)
                shares[static_cast<std::size_t>(i)].push_back(Share{s, covered / step});
        }
    }
    return shares;
}

} // namespace

Picture scaleAreaAverage(const Picture& source, int width, int height)
{
    Picture scaled;
    scaled.width = std::max(width, 1);
    scaled.height = std::max(height, 1);
    scaled.pixels.assign(static_cast<std::size_t>(scaled.width) * scaled.height * 4, 0);
    if (source.width <= 0 || source.height <= 0 ||
        source.pixels.size() < static_cast<std::size_t>(source.width) * source.height * 4)
        return scaled;

    // Rows first, into one row of sums per source row; then columns.
    const std::vector<std::vector<Share>> across = areaShares(source.width, scaled.width);
    const std::vector<std::vector<Share>> down = areaShares(source.height, scaled.height);
    std::vector<double> rows(static_cast<std::size_t>(source.height) * scaled.width * 4, 0.0);
    for (int y = 0; y < source.height; ++y)
    {
        const std::uint8_t* in =
            source.pixels.data() + static_cast<std::size_t>(y) * source.width * 4;
        double* out = rows.data() + static_cast<std::size_t>(y) * scaled.width * 4;
        for (int x = 0; x < scaled.width; ++x)
        {
            for (const Share& share : across[static_cast<std::size_t>(x)])
            {
                for (int c = 0; c < 4; ++c)
                    out[x * 4 + c] += in[share.source * 4 + c] * share.weight;
            }
        }
    }
    for (int y = 0; y < scaled.height; ++y)
    {
        std::uint8_t* out = scaled.pixels.data() + static_cast<std::size_t>(y) * scaled.width * 4;
        for (int x = 0; x < scaled.width * 4; ++x)
        {
            double sum = 0;
            for (const Share& share : down[static_cast<std::size_t>(y)])
                sum += rows[static_cast<std::size_t>(share.source) * scaled.width * 4 +
                            static_cast<std::size_t>(x)] *
                       share.weight;
            out[x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
    return scaled;
}

std::size_t releaseScratch()
{
    return encoderStock().release();
}

} // namespace Png
