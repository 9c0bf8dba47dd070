// Tile rendering: the request painted in one engine call, its tiles encoded on the thread pool.
// The kit document's entry to it, which picks the session that renders the request, is in
// kit/DocumentTiles.cpp.

#include "kit/TileRender.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Png.hpp"
#include "common/ScratchStock.hpp"
#include "common/ThreadPool.hpp"
#include "kit/Delta.hpp"
#include "kit/TVKitWrapper.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

namespace
{

/// A tile's area in twips, with 64-bit ends so that no position and size can overflow.
struct TileArea
{
    std::int64_t x;
    std::int64_t y;
    std::int64_t right;
    std::int64_t bottom;
};

/// What the encoding jobs of one call produce, under one mutex.
/// What the encoding jobs of one call produce. Each job keeps its tile's bytes in its own slot
/// and only says under the mutex that it has finished: nothing is copied under the lock, and
/// the reply is put together once, on the kit thread, in the order the jobs finished.
struct EncodedTiles
{
    explicit EncodedTiles(std::size_t tiles) : bytes(tiles) { finished.reserve(tiles); }

    /// Slot i is written by job i alone, before it finishes.
    std::vector<std::vector<char>> bytes;
    Mutex mutex;
    /// The jobs that produced a tile, in the order they finished.
    std::vector<std::size_t> finished GUARDED_BY(mutex);
    /// PNG failures, reported after the jobs: the error goes out on the kit thread.
    std::size_t pngFailures GUARDED_BY(mutex) = 0;
};

/// "(left, top, width, height)" of a render area, for log lines.
std::string areaText(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height)
{
    std::ostringstream text;
    text << '(' << left << ", " << top << ", " << width << ", " << height << ')';
    return text.str();
}

std::string joinList(const std::vector<TileDesc>& tiles, std::int64_t (*value)(const TileDesc&))
{
    std::string text;
    for (const TileDesc& tile : tiles)
    {
        if (!text.empty())
            text += ',';
        text += std::to_string(value(tile));
    }
    return text;
}

/// The "tilecombine:" descriptor of the encoded tiles, in the order they were encoded.
TileCombined combinedReply(const std::vector<TileDesc>& tiles)
{
    const TileDesc& first = tiles.front();
    return TileCombined(
        first.getCanonicalViewId(), first.getPart(), first.getMode(), first.getWidth(),
        first.getHeight(),
        joinList(tiles, [](const TileDesc& t) -> std::int64_t { return t.getTilePosX(); }),
        joinList(tiles, [](const TileDesc& t) -> std::int64_t { return t.getTilePosY(); }),
        first.getTileWidth(), first.getTileHeight(),
        joinList(tiles, [](const TileDesc& t) -> std::int64_t { return t.getVersion(); }),
        joinList(tiles, [](const TileDesc& t) -> std::int64_t { return t.getImgSize(); }),
        joinList(tiles, [](const TileDesc& t) -> std::int64_t { return t.getOldWireId(); }),
        joinList(tiles, [](const TileDesc& t) -> std::int64_t { return t.getWireId(); }));
}

/// The canvases of the renders running now, each lent to one render and kept for the next (see
/// RenderTiles::releaseScratch).
ScratchStock<std::vector<unsigned char>>& canvasStock()
{
    // Never destroyed: a kit's thread may still render, or let its last document go, while the
    // process exits.
    static ScratchStock<std::vector<unsigned char>>* const instance =
        new ScratchStock<std::vector<unsigned char>>();
    return *instance;
}

/// The zero-filled canvas of one render. Canvases up to RetainedBytes keep their memory for the
/// next render: a fresh buffer of a few megabytes costs a page fault per 4 kB on every request,
/// more than painting it.
class CanvasBuffer
{
public:
    static constexpr std::size_t RetainedBytes = 64 * 1024 * 1024;

    explicit CanvasBuffer(std::size_t size) : _pixels(canvasStock().take())
    {
        if (size > RetainedBytes)
            std::vector<unsigned char>().swap(*_pixels);
        _pixels->assign(size, 0);
    }
    ~CanvasBuffer()
    {
        if (_pixels->capacity() > RetainedBytes)
            std::vector<unsigned char>().swap(*_pixels);
    }
    CanvasBuffer(const CanvasBuffer&) = delete;
    CanvasBuffer& operator=(const CanvasBuffer&) = delete;

    unsigned char* data() { return _pixels->data(); }

private:
    const ScratchStock<std::vector<unsigned char>>::Lease _pixels;
};

std::int64_t microsecondsSince(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
}

} // namespace

namespace RenderTiles
{

ThreadPool& getTileThreadPool()
{
    static ThreadPool pool;
    return pool;
}

std::size_t releaseScratch()
{
    const std::size_t canvases = canvasStock().release();
    const std::size_t encoders = DeltaGenerator::releaseScratch();
    const std::size_t images = Png::releaseScratch();
    LOG_DBG("Released the scratch of later renders: " << canvases << " canvases, " << encoders
                                                      << " tile encoders, " << images
                                                      << " image encoders");
    return canvases + encoders + images;
}

// Over the function-size limit on purpose: one combined tile painted, cut, encoded and sent in one
// pass over its tiles.
//
// Granted at 265 lines.
// NOLINTNEXTLINE(readability-function-size)
bool doRender(const std::shared_ptr<TVKitDocument>& document, DeltaGenerator& deltaGen,
              TileCombined& tileCombined, ThreadPool& pool, const BlendFunction& blend,
              const OutputFunction& output, const ErrorFunction& error,
              CanonicalViewId canonicalViewId, RenderTimes* times)
{
    // Each phase's end is the next one's start.
    RenderTimes measured;
    auto phaseStart = std::chrono::steady_clock::now();
    const auto endPhase = [&phaseStart](std::int64_t& phaseNs)
    {
        const auto now = std::chrono::steady_clock::now();
        phaseNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - phaseStart).count();
        phaseStart = now;
    };

    const std::vector<TileDesc>& tiles = tileCombined.getTiles();
    const char* const command = tileCombined.isCombined() ? "tilecombine" : "tile";

    // The render area: the union of every tile.
    std::vector<TileArea> areas;
    areas.reserve(tiles.size());
    std::int64_t left = INT_MAX;
    std::int64_t top = INT_MAX;
    std::int64_t right = INT_MIN;
    std::int64_t bottom = INT_MIN;
    for (const TileDesc& tile : tiles)
    {
        const TileArea area{tile.getTilePosX(), tile.getTilePosY(),
                            std::int64_t(tile.getTilePosX()) + tile.getTileWidth(),
                            std::int64_t(tile.getTilePosY()) + tile.getTileHeight()};
        areas.push_back(area);
        left = std::min(left, area.x);
        top = std::min(top, area.y);
        right = std::max(right, area.right);
        bottom = std::max(bottom, area.bottom);
    }
    const std::int64_t renderWidth = right - left;
    const std::int64_t renderHeight = bottom - top;

    if (renderWidth <= 0 || renderHeight <= 0)
    {
        LOG_ERR("Invalid render area " << areaText(left, top, renderWidth, renderHeight));
        error("error: cmd=tile kind=invalidarea");
        return false;
    }

    const int tileWidth = tileCombined.getTileWidth();
    const int tileHeight = tileCombined.getTileHeight();
    const int pixelWidth = tileCombined.getWidth();
    const int pixelHeight = tileCombined.getHeight();
    const std::int64_t tilesAcross = renderWidth / tileWidth;
    const std::int64_t tilesDown = renderHeight / tileHeight;
    const std::int64_t canvasWidth = tilesAcross * pixelWidth;
    const std::int64_t canvasHeight = tilesDown * pixelHeight;

    if (canvasWidth > MaxCanvasSide || canvasHeight > MaxCanvasSide ||
        canvasWidth * canvasHeight > MaxCanvasPixels || tiles.size() > MaxTileCount)
    {
        LOG_ERR("Refusing a tile combine of size "
                << canvasWidth << 'x' << canvasHeight << " (" << tilesAcross << 'x' << tilesDown
                << " tiles to serve " << tiles.size() << " tiles): more than " << MaxCanvasSide
                << " pixels a side, " << MaxCanvasPixels << " pixels or " << MaxTileCount
                << " tiles");
        error(std::string("error: cmd=") + command + " kind=toolarge");
        return false;
    }
    // The engine takes the area as ints.
    if (renderWidth > INT_MAX || renderHeight > INT_MAX)
    {
        LOG_ERR("Invalid render area " << areaText(left, top, renderWidth, renderHeight));
        error("error: cmd=tile kind=invalidarea");
        return false;
    }
    const std::size_t canvasPixels = static_cast<std::size_t>(canvasWidth * canvasHeight);
    const std::size_t canvasSize = canvasPixels * 4;
    phaseStart = std::chrono::steady_clock::now();
    CanvasBuffer canvas(canvasSize);
    unsigned char* const pixmap = canvas.data();
    endPhase(measured.canvasNs);

    const auto start = std::chrono::steady_clock::now();
    LOG_TRC("Calling paintPartTile(" << static_cast<const void*>(pixmap) << ')');

    const bool singleTile = tiles.size() == 1 && tiles.front().getId() >= 0;
    ovkit::paintPartTile(document.get(), pixmap, canvasSize, tileCombined.getPart(),
                         tileCombined.getMode(), static_cast<int>(canvasWidth),
                         static_cast<int>(canvasHeight), static_cast<int>(left),
                         static_cast<int>(top), static_cast<int>(renderWidth),
                         static_cast<int>(renderHeight), singleTile);
    endPhase(measured.paintNs);

    const std::int64_t paintMicros = std::max<std::int64_t>(1, microsecondsSince(start));
    LOG_DBG("paintPartTile      " << areas.size() << " tiles at "
                                  << areaText(left, top, renderWidth, renderHeight) << "  took "
                                  << paintMicros << "us (" << canvasPixels / paintMicros
                                  << " MP/s).");

    const auto tileMode = static_cast<TVKitTileMode>(ovkit::getTileMode(document.get()));

    EncodedTiles encoded(tiles.size());
    std::vector<TileWireId> wireIds(tiles.size());

    const std::string& part = tileCombined.getPart();
    const int mode = tileCombined.getMode();
    const std::size_t bufferWidth = static_cast<std::size_t>(canvasWidth);
    const std::size_t bufferHeight = static_cast<std::size_t>(canvasHeight);

    // The jobs' own times, when asked for: a clock read at each end of a job.
    std::atomic<std::int64_t> jobsNs{0};
    struct JobClock
    {
        std::atomic<std::int64_t>* sum;
        std::chrono::steady_clock::time_point start =
            sum ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        ~JobClock()
        {
            if (sum)
                sum->fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count(),
                               std::memory_order_relaxed);
        }
    };
    std::atomic<std::int64_t>* const jobClock = times ? &jobsNs : nullptr;

    std::size_t queued = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        const TileArea& area = areas[i];
        // Within the canvas: a tile's column is at most (width - tileWidth) / tileWidth.
        const std::int64_t column = (area.x - left) / tileWidth;
        const std::int64_t row = (area.y - top) / tileHeight;
        const int offsetX = static_cast<int>(column * pixelWidth);
        const int offsetY = static_cast<int>(row * pixelHeight);

        blend(pixmap, offsetX, offsetY, bufferWidth, bufferHeight, pixelWidth, pixelHeight,
              tileMode);

        const TileDesc& tile = tiles[i];
        const bool forceKeyframe = tile.getOldWireId() == 0;
        const TileWireId wid = currentTileWireId(true);
        wireIds[i] = wid;
        LOG_TRC("Queued encoding of tile #" << i << " at (" << column << ',' << row << ") with "
                                            << (forceKeyframe ? "force keyframe" : "allow delta")
                                            << ", wireId: " << wid);

        pool.pushWork(
            [&, i, offsetX, offsetY, forceKeyframe, wid]
            {
                const JobClock clock{jobClock};
                const TileDesc& job = tiles[i];
                // No reservation: the encoders append the whole tile at once.
                std::vector<char> bytes;

                if (job.getId() < 0)
                {
                    LOG_TRC("Compress new tile #" << i);
                    const TileLocation location(job.getTilePosX(), job.getTilePosY(),
                                                static_cast<int>(areas[i].right - areas[i].x), part,
                                                canonicalViewId, mode);
                    if (deltaGen.compressOrDelta(pixmap, offsetX, offsetY, pixelWidth, pixelHeight,
                                                 static_cast<int>(bufferWidth),
                                                 static_cast<int>(bufferHeight), location, bytes,
                                                 wid, forceKeyframe, tileMode) == 0)
                    {
                        // The generator has logged why; the client keeps its old tile.
                        LOG_ERR("Failed to encode tile #" << i << ", left out of the reply");
                        return;
                    }
                }
                else
                {
                    LOG_TRC("Encode a new png for tile #" << i);
                    if (!Png::encodeSubBufferToPNG(pixmap, offsetX, offsetY, pixelWidth,
                                                   pixelHeight, static_cast<int>(bufferWidth),
                                                   static_cast<int>(bufferHeight), bytes, tileMode))
                    {
                        LOG_ERR("Failed to encode tile into PNG.");
                        MutexLock lock(encoded.mutex);
                        ++encoded.pngFailures;
                        return;
                    }
                }

                LOG_TRC("Tile " << i << " is " << bytes.size() << " bytes.");

                encoded.bytes[i] = std::move(bytes);
                MutexLock lock(encoded.mutex);
                encoded.finished.push_back(i);
            });
        ++queued;
    }

    endPhase(measured.blendNs);
    pool.run();
    endPhase(measured.encodeNs);
    measured.encodeJobsNs = jobsNs.load(std::memory_order_relaxed);
    measured.threads = pool.getPoolSize();

    const std::int64_t totalMicros = std::max<std::int64_t>(1, microsecondsSince(start));
    LOG_DBG("paintPartTile+comp " << areas.size() << " tiles at "
                                  << areaText(left, top, renderWidth, renderHeight) << "  took "
                                  << totalMicros << "us (" << canvasPixels / totalMicros
                                  << " MP/s).");

    // Every job has ended: what they produced is this thread's now.
    std::vector<std::size_t> finished;
    std::size_t pngFailures = 0;
    {
        MutexLock lock(encoded.mutex);
        finished.swap(encoded.finished);
        pngFailures = encoded.pngFailures;
    }
    std::vector<TileDesc> encodedTiles;
    encodedTiles.reserve(finished.size());
    std::size_t encodedSize = 0;
    for (const std::size_t i : finished)
    {
        TileDesc& added = encodedTiles.emplace_back(tiles[i]);
        added.setWireId(wireIds[i]);
        added.setImgSize(static_cast<int>(encoded.bytes[i].size()));
        encodedSize += encoded.bytes[i].size();
    }

    for (std::size_t i = 0; i < pngFailures; ++i)
        error("error: cmd=tile kind=pngencode");

    if (queued == 0)
    {
        LOG_ERR("No tiles produced for render area "
                << areaText(left, top, renderWidth, renderHeight));
        error("error: cmd=tile kind=empty");
        return false;
    }

    if (encodedTiles.empty())
        LOG_ERR("No tile of render area " << areaText(left, top, renderWidth, renderHeight)
                                          << " could be encoded, nothing to send");
    else if (tileCombined.isCombined())
    {
        const std::string header = combinedReply(encodedTiles).serialize("tilecombine:", "\n");
        LOG_TRC("Sending back painted tiles for " << header << " of size " << encodedSize
                                                  << " bytes) for: " << header);
        std::vector<char> message;
        message.reserve(header.size() + encodedSize);
        message.insert(message.end(), header.begin(), header.end());
        for (const std::size_t i : finished)
            message.insert(message.end(), encoded.bytes[i].begin(), encoded.bytes[i].end());
        output(message.data(), message.size());
    }
    else
    {
        for (std::size_t k = 0; k < finished.size(); ++k)
        {
            const std::string header = encodedTiles[k].serialize("tile:", "\n");
            const std::vector<char>& bytes = encoded.bytes[finished[k]];
            std::vector<char> message;
            message.reserve(header.size() + bytes.size());
            message.insert(message.end(), header.begin(), header.end());
            message.insert(message.end(), bytes.begin(), bytes.end());
            output(message.data(), message.size());
        }
    }

    deltaGen.trim();
    endPhase(measured.sendNs);
    if (times)
        *times = measured;
    return true;
}

} // namespace RenderTiles

unsigned currentTileWireId(bool advance)
{
    // Process-wide: the wire ids of every document's tiles come from one sequence.
    static std::atomic<unsigned> tileWireId{0};
    if (advance)
        return tileWireId.fetch_add(1) + 1;
    return tileWireId.load();
}
