// Tile rendering: one tile request of a document painted through the engine and encoded.
//
// `RenderTiles::doRender` paints the smallest rectangle that holds every tile of a request in
// ONE engine call into one canvas, lets the caller blend its watermark into each tile's square,
// encodes the tiles in parallel on the process-wide tile thread pool (a keyframe or delta of the
// document's delta generator, or a PNG image for tiles asked for by id, such as previews) and
// hands the reply to the caller: one binary "tilecombine:" message for a combined request, one
// "tile:" message per tile otherwise. `Document::renderTiles` (DocumentTiles.cpp) picks the session
// that renders the request's canonical view and supplies the three functions.
//
// The canvas is computed in 64-bit arithmetic and each of its sides is capped at
// `MaxCanvasSide` pixels, its area at `MaxCanvasPixels` (a canvas of 256 MiB), the request at
// `MaxTileCount` tiles: a larger request is answered with
// "error: cmd=<tile or tilecombine> kind=toolarge" instead of being painted, since one huge
// allocation could end the whole process, with every open document.
//
// Threads: the kit thread (the engine's main-loop thread) paints, blends, takes the wire ids and
// sends; the encoding jobs run on the pool's workers and on the kit thread itself, and share the
// canvas read-only and the reply under a mutex local to the call. Only one doRender uses the
// pool at a time, since every document renders on the kit thread. The tiles of one request must
// lie at distinct positions (the tile queue merges duplicates), so that no two jobs encode the
// same delta-cache location.
#pragma once

#include "common/TileDesc.hpp"
#include "common/TileMode.hpp"
#include "platform/engine/TVKit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class DeltaGenerator;
class ThreadPool;

namespace RenderTiles
{

/// Largest canvas side, in pixels, that a request may need.
constexpr std::int64_t MaxCanvasSide = 10000;
/// Largest canvas area, in pixels: two sides under their cap can still ask for 400 MB.
constexpr std::int64_t MaxCanvasPixels = 64 * 1024 * 1024;
/// Largest number of tiles in one request.
constexpr std::size_t MaxTileCount = 10000;

/// Blends the watermark into the tileWidth × tileHeight square at (offsetX, offsetY) of the
/// canvas; called once per tile on the kit thread, before its encoding job is queued.
using BlendFunction = std::function<void(unsigned char* canvas, int offsetX, int offsetY,
                                         std::size_t canvasWidth, std::size_t canvasHeight,
                                         int tileWidth, int tileHeight, TVKitTileMode mode)>;
/// Sends one complete reply message (binary).
using OutputFunction = std::function<void(const char* data, std::size_t size)>;
/// Sends an error message text to the requesting client.
using ErrorFunction = std::function<void(std::string_view message)>;

/// Where the time of one render went, each phase timed where it ran (for measurements).
struct RenderTimes
{
    std::int64_t canvasNs = 0; ///< allocating and zero-filling the canvas
    std::int64_t paintNs = 0;  ///< the engine's paint
    std::int64_t blendNs = 0;  ///< the watermark blends and the queueing of the encoding jobs
    std::int64_t encodeNs = 0; ///< the encoding jobs, from the pool's start to its end
    /// The encoding jobs' own times added up (each from its start to its end, wherever it ran):
    /// beside the same on one thread, how much slower each tile is on the pool.
    std::int64_t encodeJobsNs = 0;
    std::int64_t sendNs = 0; ///< building and handing out the reply
    int threads = 0;         ///< the threads the pool may encode on (its size)
};

/// The process-wide tile thread pool, shared by every document and by the slide-layer
/// compression: made on first use (thread-safe), sized from the processor count, never
/// destroyed before process exit. Any thread.
ThreadPool& getTileThreadPool();

/// Frees what renders keep for the next one (canvases, the delta generator's and the PNG
/// encoder's compressors and buffers), except what renders running now use: called when the
/// process's last document is gone, so that closing every document gives the memory back. The
/// next render makes them again. Any thread. Returns how many items (a canvas, a compressor with
/// its buffers) were freed.
std::size_t releaseScratch();

/// Paints, encodes and sends one request (see the file comment). Each encoded tile gets a new
/// wire id (`currentTileWireId(true)`), in request order. Returns true when at least one tile was
/// queued for encoding; false after `error` was called for an empty or negative area
/// ("kind=invalidarea"), a canvas or request above the caps ("kind=toolarge") or a request
/// without tiles ("kind=empty"). A tile whose encoding fails is left out of the reply (a PNG
/// failure also sends "error: cmd=tile kind=pngencode"); the other tiles are sent. `times`,
/// when given, receives where the time went. Kit thread.
bool doRender(const std::shared_ptr<TVKitDocument>& document, DeltaGenerator& deltaGen,
              TileCombined& tileCombined, ThreadPool& pool, const BlendFunction& blend,
              const OutputFunction& output, const ErrorFunction& error,
              CanonicalViewId canonicalViewId, RenderTimes* times = nullptr);

} // namespace RenderTiles

/// The process-wide tile wire-id counter: 1 added first when `advance`. The first advance
/// returns 1. Any thread.
unsigned currentTileWireId(bool advance);
