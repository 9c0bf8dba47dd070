// Tile encoding: our encoder beside raw libpng with its default adaptive row filters at zlib's
// level 1 and no transform, zlib compress2 of the same bytes, and the floor under ours: libdeflate
// at level 1 alone, compressing exactly the filtered rows our encoder hands it (read back out of
// our image). On a text-like and a noisy 256 x 256 tile. Prints each encoder's time and bytes
// relative to the baselines, the share of ours that is compression, the most any encoder around
// that compressor could gain on libpng, that compressor's time on runs of one byte against runs
// of a pattern, then the goals for the text tile: at least three times as fast as libpng's
// default filters, at most 1.5 times its bytes.
#include "bench/BenchSupport.hpp"
#include "common/Png.hpp"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int Size = 256;

// Black glyph-like strokes on white, anti-aliased edges, fully opaque: a typical document tile.
std::vector<std::uint8_t> textTile()
{
    std::vector<std::uint8_t> buf(Size * Size * 4, 255);
    std::mt19937 rng(7);
    for (int line = 0; line < 12; ++line)
    {
        const int y0 = 10 + line * 20;
        for (int x = 8; x < Size - 8;)
        {
            const int glyph = 4 + static_cast<int>(rng() % 6);
            for (int gx = x; gx < x + glyph && gx < Size; ++gx)
                for (int y = y0; y < y0 + 10; ++y)
                    if ((rng() % 3) == 0)
                    {
                        std::uint8_t* p = &buf[(y * Size + gx) * 4];
                        const std::uint8_t ink = (rng() % 2) ? 0 : 128;
                        p[0] = p[1] = p[2] = ink;
                    }
            x += glyph + 2 + static_cast<int>(rng() % 4);
        }
    }
    return buf;
}

// Random colours and alphas, validly premultiplied: the worst case for the compressor.
std::vector<std::uint8_t> noisyTile()
{
    std::vector<std::uint8_t> buf(Size * Size * 4);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < buf.size(); i += 4)
    {
        const std::uint8_t a = static_cast<std::uint8_t>(rng());
        for (int c = 0; c < 3; ++c)
            buf[i + c] = static_cast<std::uint8_t>(a ? rng() % (a + 1u) : 0);
        buf[i + 3] = a;
    }
    return buf;
}

const std::vector<std::uint8_t>& tile(int kind)
{
    static const std::vector<std::uint8_t> text = textTile();
    static const std::vector<std::uint8_t> noisy = noisyTile();
    return kind == 0 ? text : noisy;
}

const char* kindName(int kind)
{
    return kind == 0 ? "text" : "noisy";
}

void appendData(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<char>*>(png_get_io_ptr(png));
    out->insert(out->end(), reinterpret_cast<char*>(data), reinterpret_cast<char*>(data) + length);
}

// Plain libpng, same settings, rows written as they are.
bool rawLibpng(const std::uint8_t* pixels, std::vector<char>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, Size, Size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_write_fn(png, &out, appendData, nullptr);
    png_write_info(png, info);
    for (int r = 0; r < Size; ++r)
        png_write_row(png, pixels + r * Size * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void BM_OurEncoder(benchmark::State& state)
{
    const auto& buf = tile(static_cast<int>(state.range(0)));
    std::vector<char> out;
    for (auto _ : state)
    {
        out.clear();
        benchmark::DoNotOptimize(Png::encodeSubBufferToPNG(buf.data(), 0, 0, Size, Size, Size, Size,
                                                           out, TVKIT_TILEMODE_BGRA));
    }
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Size * Size * 4);
    state.counters["outBytes"] = static_cast<double>(out.size());
}

void BM_RawLibpng(benchmark::State& state)
{
    const auto& buf = tile(static_cast<int>(state.range(0)));
    std::vector<char> out;
    for (auto _ : state)
    {
        out.clear();
        benchmark::DoNotOptimize(rawLibpng(buf.data(), out));
    }
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Size * Size * 4);
    state.counters["outBytes"] = static_cast<double>(out.size());
}

void BM_ZlibCompress2(benchmark::State& state)
{
    const auto& buf = tile(static_cast<int>(state.range(0)));
    std::vector<Bytef> out(compressBound(static_cast<uLong>(buf.size())));
    uLongf outLength = 0;
    for (auto _ : state)
    {
        outLength = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(
            compress2(out.data(), &outLength, buf.data(), static_cast<uLong>(buf.size()), 1));
    }
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Size * Size * 4);
    state.counters["outBytes"] = static_cast<double>(outLength);
}

std::uint32_t bigEndian(const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The bytes our encoder compresses for the tile: the image data of its PNG, inflated again.
std::vector<std::uint8_t> ourFilteredRows(const std::vector<std::uint8_t>& pixels)
{
    std::vector<char> png;
    if (!Png::encodeSubBufferToPNG(pixels.data(), 0, 0, Size, Size, Size, Size, png,
                                   TVKIT_TILEMODE_BGRA))
        return {};
    std::vector<char> stream;
    for (std::size_t at = 8; at + 12 <= png.size();)
    {
        const std::uint32_t length = bigEndian(&png[at]);
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), &png[at + 8], &png[at + 8] + length);
        at += 12 + std::size_t(length);
    }
    std::vector<std::uint8_t> rows(std::size_t(Size) * (1 + 4 * Size));
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater ||
        libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), rows.data(),
                                   rows.size(), nullptr) != LIBDEFLATE_SUCCESS)
        return {};
    return rows;
}

void BM_LibdeflateAlone(benchmark::State& state)
{
    const std::vector<std::uint8_t> rows = ourFilteredRows(tile(static_cast<int>(state.range(0))));
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(1), libdeflate_free_compressor);
    if (rows.empty() || !compressor)
    {
        state.SkipWithError("no filtered rows or no compressor");
        return;
    }
    std::vector<char> out(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
    std::size_t outLength = 0;
    for (auto _ : state)
    {
        outLength = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), out.data(),
                                             out.size());
        benchmark::DoNotOptimize(outLength);
    }
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Size * Size * 4);
    state.counters["outBytes"] = static_cast<double>(outLength);
}

// Why the floor is where it is: libdeflate's fastest level takes the more time per byte the
// fewer different bytes follow each other (it records every position of a match), and a page
// is mostly runs of one byte value. The text tile's size of one byte value, then of a
// four-byte pattern, which a page of a colour other than white would be.
void BM_LibdeflateOnRuns(benchmark::State& state)
{
    std::vector<std::uint8_t> input(std::size_t(Size) * (1 + 4 * Size), 0);
    if (state.range(0) == 1)
        for (std::size_t i = 3; i < input.size(); i += 4)
            input[i] = 255;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(1), libdeflate_free_compressor);
    if (!compressor)
    {
        state.SkipWithError("no compressor");
        return;
    }
    std::vector<char> out(libdeflate_zlib_compress_bound(compressor.get(), input.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(libdeflate_zlib_compress(compressor.get(), input.data(),
                                                          input.size(), out.data(), out.size()));
    state.SetLabel(state.range(0) == 0 ? "one byte" : "four-byte pattern");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_OurEncoder)->Arg(0)->Arg(1);
BENCHMARK(BM_RawLibpng)->Arg(0)->Arg(1);
BENCHMARK(BM_ZlibCompress2)->Arg(0)->Arg(1);
BENCHMARK(BM_LibdeflateAlone)->Arg(0)->Arg(1);
BENCHMARK(BM_LibdeflateOnRuns)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle("our encoder / baselines, real time and bytes per tile");
    const auto bytes = [&](const std::string& name) { return reporter.counter(name, "outBytes"); };
    for (int kind = 0; kind < 2; ++kind)
    {
        const std::string arg = "/" + std::to_string(kind);
        const std::string tile = kindName(kind) + std::string(" tile: ");
        for (const char* base : {"BM_RawLibpng", "BM_ZlibCompress2"})
        {
            const std::string label =
                tile + "our encoder / " +
                (base == std::string("BM_RawLibpng") ? "raw libpng" : "zlib compress2");
            if (reporter.printRatio(label, "BM_OurEncoder" + arg, base + arg,
                                    BenchSupport::Time::Real) &&
                bytes(base + arg) > 0)
                std::printf("  %-40s %9.2fx  (%.0f vs %.0f bytes)\n", "  bytes",
                            bytes("BM_OurEncoder" + arg) / bytes(base + arg),
                            bytes("BM_OurEncoder" + arg), bytes(base + arg));
        }
        // The floor: what of ours is compression, and how much faster than libpng an encoder
        // that only compressed could be.
        reporter.printRatio(tile + "ours / libdeflate alone", "BM_OurEncoder" + arg,
                            "BM_LibdeflateAlone" + arg, BenchSupport::Time::Real);
        reporter.printRatio(tile + "libpng / libdeflate alone", "BM_RawLibpng" + arg,
                            "BM_LibdeflateAlone" + arg, BenchSupport::Time::Real);
    }

    BenchSupport::printTitle("libdeflate level 1 on runs, real time");
    reporter.printRatio("one byte / four-byte pattern", "BM_LibdeflateOnRuns/0",
                        "BM_LibdeflateOnRuns/1", BenchSupport::Time::Real);

    BenchSupport::printTitle("goals, text tile, real time");
    const double speedUp =
        reporter.has("BM_OurEncoder/0")
            ? reporter.ratio("BM_RawLibpng/0", "BM_OurEncoder/0", BenchSupport::Time::Real)
            : 0;
    const double byteRatio =
        bytes("BM_RawLibpng/0") > 0 ? bytes("BM_OurEncoder/0") / bytes("BM_RawLibpng/0") : 0;
    BenchSupport::reportGoal("PNG tile: libpng default filters time / ours", speedUp,
                             BenchSupport::Goal::AtLeast, 3.0);
    BenchSupport::reportGoal("PNG tile: our bytes / libpng default filters bytes", byteRatio,
                             BenchSupport::Goal::AtMost, 1.5);
    return 0;
}
