// Tile deltas and slide layers encoded in parallel on the thread pool, as tile rendering and
// the slide renderer do (run under TSan as well).

#include "kit/Delta.hpp"
#include "kit/SlideCompressor.hpp"

#include "common/ThreadPool.hpp"
#include "test/kit/ReferenceDecoder.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int TileSize = 64;
constexpr int Across = 6;
constexpr int Down = 5;
constexpr int CanvasWidth = TileSize * Across;
constexpr int CanvasHeight = TileSize * Down;

/// A canvas of document-like content that changes between renders by edits and scrolls.
class Canvas
{
public:
    explicit Canvas(unsigned seed)
        : _rng(seed), _pixels(std::size_t(CanvasWidth) * CanvasHeight * 4)
    {
        for (int y = 0; y < CanvasHeight; ++y)
            paintRow(y);
    }

    unsigned char* data() { return _pixels.data(); }

    void change()
    {
        switch (_rng() % 3)
        {
        case 0: // scroll everything up by one row
            std::memmove(_pixels.data(), _pixels.data() + CanvasWidth * 4,
                         std::size_t(CanvasWidth) * 4 * (CanvasHeight - 1));
            paintRow(CanvasHeight - 1);
            break;
        case 1: // a few small edits
            for (int i = 0; i < 20; ++i)
            {
                const int x = _rng() % CanvasWidth;
                const int y = _rng() % CanvasHeight;
                std::memset(&_pixels[4 * (std::size_t(y) * CanvasWidth + x)], int(_rng() % 256), 4);
            }
            break;
        default: // unchanged
            break;
        }
    }

private:
    void paintRow(int y)
    {
        int x = 0;
        while (x < CanvasWidth)
        {
            const unsigned char v = _rng() % 2 ? 0xff : static_cast<unsigned char>(_rng() % 256);
            const int run = 1 + _rng() % 30;
            for (int i = 0; i < run && x < CanvasWidth; ++i, ++x)
                std::memset(&_pixels[4 * (std::size_t(y) * CanvasWidth + x)], v, 4);
        }
    }

    std::mt19937 _rng;
    std::vector<unsigned char> _pixels;
};

} // namespace

TEST(TileEncodingConcurrency, ParallelDeltasOfManyLocationsDecodeToThePaintedTiles)
{
    ThreadPool pool(8);
    DeltaGenerator gen;
    gen.setSessionCount(1); // 96 entries: four views' 120 locations do not all fit

    std::map<std::pair<int, int>, ReferenceTileDecoder> decoders; // (view, tile index)
    Canvas canvases[4] = {Canvas(1), Canvas(2), Canvas(3), Canvas(4)};
    TileWireId wid = 1;

    for (int render = 0; render < 32; ++render)
    {
        const int view = render % 4 ? 999 + render % 4 : 0;
        Canvas& canvas = canvases[render % 4];
        canvas.change();

        std::mutex outputMutex;
        std::vector<std::vector<char>> outputs(Across * Down);
        for (int i = 0; i < Across * Down; ++i)
        {
            const int column = i % Across;
            const int row = i / Across;
            const TileWireId tileWid = wid++;
            const bool forceKeyframe = render < 4;
            pool.pushWork(
                [&, i, column, row, tileWid, forceKeyframe]
                {
                    const TileLocation loc(column * 3840, row * 3840, 3840, "0", view, 0);
                    std::vector<char> bytes;
                    const std::size_t size =
                        gen.compressOrDelta(canvas.data(), column * TileSize, row * TileSize,
                                            TileSize, TileSize, CanvasWidth, CanvasHeight, loc,
                                            bytes, tileWid, forceKeyframe, TVKIT_TILEMODE_BGRA);
                    EXPECT_EQ(size, bytes.size());
                    std::lock_guard<std::mutex> lock(outputMutex);
                    outputs[i] = std::move(bytes);
                });
        }
        pool.run();
        gen.trim();
        EXPECT_LE(gen.getEntryCount(), 96u);

        for (int i = 0; i < Across * Down; ++i)
        {
            SCOPED_TRACE("render " + std::to_string(render) + " tile " + std::to_string(i));
            ReferenceTileDecoder& decoder = decoders[{view, i}];
            ASSERT_TRUE(decoder.apply(outputs[i], TileSize, TileSize)) << decoder.lastError();
            const auto expected = ReferenceTileDecoder::expectedPixels(
                canvas.data(), (i % Across) * TileSize, (i / Across) * TileSize, TileSize, TileSize,
                CanvasWidth, 1);
            ASSERT_EQ(decoder.pixels(), expected);
        }
    }
}

TEST(TileEncodingConcurrency, ManySlideLayersCompressInParallelAndArriveInOrder)
{
    ThreadPool pool(8);
    SlideCompressor compressor(pool);
    constexpr int Layers = 64;
    std::vector<std::vector<unsigned char>> inputs(Layers);
    for (int i = 0; i < Layers; ++i)
    {
        inputs[i].assign(20000 + i * 100, static_cast<unsigned char>(i));
        compressor.pushWork(
            [&, i](std::vector<char>& out)
            {
                out.resize(ZSTD_compressBound(inputs[i].size()));
                const std::size_t n =
                    ZSTD_compress(out.data(), out.size(), inputs[i].data(), inputs[i].size(), -3);
                out.resize(ZSTD_isError(n) ? 0 : n);
            });
    }

    int next = 0;
    compressor.compress(
        [&](std::vector<char>& out)
        {
            std::vector<unsigned char> raw;
            std::string error;
            ASSERT_TRUE(ReferenceTileDecoder::decompressFrame(
                reinterpret_cast<const unsigned char*>(out.data()), out.size(), raw, error))
                << error;
            EXPECT_EQ(raw, inputs[next]) << next;
            ++next;
        });
    EXPECT_EQ(next, Layers);
}
