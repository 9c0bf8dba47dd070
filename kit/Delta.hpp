// Tile keyframes and deltas: the delta generator of one kit document.
//
// The generator remembers the last pixels it encoded for every tile location of its document and
// encodes each newly painted tile either as a delta ('D') against that version or, when there is
// none, the sizes differ or the client holds no earlier version, as a keyframe ('Z'). Both are one
// zstd frame at level -3. A tile outside the delta limits (odd width, or wider or taller than 256
// pixels) is sent as a PNG image instead; the browser page and the server's tile cache accept a
// PNG wherever a keyframe may stand.
//
// Wire formats (the first byte of a tile's encoded bytes):
//   'Z' + zstd frame of the tile's rows, top to bottom, each packed as
//       count (2 bytes, little-endian), mask (32 bytes, bit x = pixel x repeats pixel x - 1,
//       pixel -1 being 0x00000000), then the count stored pixels as R, G, B, A.
//   'D' alone: the tile is unchanged.
//   'D' + zstd frame of commands against the previous version of the location:
//       'c' count src dst       rows dst.. of the new tile are rows src.. of the previous one;
//       'd' row x n + n pixels  pixels x..x+n-1 of that row (R, G, B, A);
//       't'                     end of the commands.
//   In tile mode 1 (BGRA) every pixel goes out as R, G, B, A; the cache keeps the engine's order.
//
// Threads: `compressOrDelta` runs in parallel on the tile thread pool, one job per tile of a
// render; the cache and the entry limit are guarded by the generator's mutex. One render never
// encodes two tiles of the same location, so an entry's pixels are replaced outside the mutex by
// the one job that owns that location during the render. Everything else (`rebalance`,
// `setSessionCount`, `dropAll`) runs on the kit thread while no render is in progress.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Mutex.hpp"
#include "common/TileDesc.hpp" // TileWireId, CanonicalViewId

#include "platform/engine/TVKit.h" // TVKitTileMode

/// The cache key of a tile: its place, zoom (width in twips), part, view and mode.
struct TileLocation
{
    int left = 0;
    int top = 0;
    int size = 0;
    std::string part;
    CanonicalViewId canonicalViewId = 0;
    int mode = 0;

    TileLocation() = default;
    TileLocation(int left_, int top_, int size_, std::string part_, CanonicalViewId viewId,
                 int mode_)
        : left(left_), top(top_), size(size_), part(std::move(part_)), canonicalViewId(viewId),
          mode(mode_)
    {
    }

    bool operator==(const TileLocation& other) const = default;

    /// (left << 20) ^ top ^ (size << 7) ^ (view << 24) ^ (mode << 28) ^ (FNV-1a(part) << 15),
    /// each int sign-extended to 64 bits first.
    std::size_t hash() const;
};

struct TileLocationHash
{
    std::size_t operator()(const TileLocation& loc) const { return loc.hash(); }
};

class DeltaGenerator
{
public:
    /// Largest tile side a delta or keyframe can describe (row and column numbers are one byte).
    static constexpr int MaxDeltaSide = 256;
    /// Cache entries allowed per session.
    static constexpr std::size_t EntriesPerSession = 96;

    /// One row of up to 256 pixels in run-length form: a pixel equal to its left neighbour is only
    /// a mask bit, the others are stored in order.
    class DeltaBitmapRow
    {
    public:
        DeltaBitmapRow() = default;
        /// Builds the row from `width` (0 .. 256) pixels of 4 bytes each.
        DeltaBitmapRow(const unsigned char* pixels, int width);

        DeltaBitmapRow(DeltaBitmapRow&&) noexcept = default;
        DeltaBitmapRow& operator=(DeltaBitmapRow&&) noexcept = default;

        /// Equal counts, masks and stored pixels; the count and the first mask word usually
        /// settle it.
        bool operator==(const DeltaBitmapRow& other) const
        {
            return _count == other._count && _mask == other._mask &&
                   (_count == 0 ||
                    std::memcmp(_pixels.get(), other._pixels.get(), _count * 4) == 0);
        }

        /// Writes the keyframe row layout (count, mask, stored pixels in wire order) into `out`,
        /// which has room for 34 + 4 × count bytes; returns that size.
        std::size_t packForNetwork(unsigned char* out, TVKitTileMode mode) const;

        /// Appends the 'd' commands that turn this row (the previous version) into `other`.
        void diffRowTo(const DeltaBitmapRow& other, int width, int curY,
                       std::vector<std::uint8_t>& output, TVKitTileMode mode) const;

        /// Decodes the row into `width` pixels (the mask rule of the keyframe format); pixels
        /// beyond the row's own width are 0.
        void expand(std::uint32_t* out, int width) const;

        std::size_t getCount() const { return _count; }
        std::size_t packedSize() const { return 34 + 4 * _count; }

    private:
        std::size_t _count = 0;
        std::uint16_t _width = 0;
        std::array<std::uint64_t, 4> _mask{};
        std::unique_ptr<std::uint32_t[]> _pixels;
    };

    /// One tile's remembered pixels.
    class DeltaData
    {
    public:
        /// Converts the tile whose top-left pixel is (startX, startY) of a bufferWidth-wide pixmap.
        DeltaData(TileWireId wid, const unsigned char* pixmap, std::size_t startX,
                  std::size_t startY, int width, int height, const TileLocation& loc,
                  int bufferWidth, int bufferHeight);

        /// Takes over other's wire id, size and rows (the location stays).
        void replaceAndFree(DeltaData&& other);

        const TileLocation& getLoc() const { return _loc; }
        TileWireId getWid() const { return _wid; }
        int getWidth() const { return _width; }
        int getHeight() const { return _height; }
        const std::vector<DeltaBitmapRow>& getRows() const { return _rows; }

    private:
        TileLocation _loc;
        TileWireId _wid;
        int _width;
        int _height;
        std::vector<DeltaBitmapRow> _rows;
    };

    DeltaGenerator() = default;
    DeltaGenerator(const DeltaGenerator&) = delete;
    DeltaGenerator& operator=(const DeltaGenerator&) = delete;

    /// True when the generator can make a delta or keyframe of a tile of this pixel size: width
    /// even, both sides 1 .. 256.
    static bool withinDeltaLimits(int width, int height);

    /// Encodes the width × height tile at (startX, startY) of a bufferWidth × bufferHeight pixmap
    /// (4 bytes a pixel, in `mode` order) and appends a delta, a keyframe or, for a tile outside
    /// the delta limits, a PNG image to `output`. Returns output's size, or 0 when encoding failed;
    /// `output` is then as it was, and the location has no cache entry (so that its next tile is a
    /// keyframe, as the client never received these pixels). Any thread (see the file comment).
    [[nodiscard]] std::size_t compressOrDelta(unsigned char* pixmap, std::size_t startX,
                                              std::size_t startY, int width, int height,
                                              int bufferWidth, int bufferHeight,
                                              const TileLocation& loc, std::vector<char>& output,
                                              TileWireId wid, bool forceKeyframe,
                                              TVKitTileMode mode);

    /// Updates the cache with the tile and appends a delta when one could be made (true). False
    /// means a keyframe is needed (or, with rleData empty, that the tile is outside the limits).
    /// rleData receives the entry now cached for the location.
    bool createDelta(unsigned char* pixmap, std::size_t startX, std::size_t startY, int width,
                     int height, int bufferWidth, int bufferHeight, const TileLocation& loc,
                     std::vector<char>& output, TileWireId wid, bool forceKeyframe,
                     TVKitTileMode mode, std::shared_ptr<DeltaData>& rleData);

    /// Appends 'D' (and the compressed commands when the tiles differ) that turn prev into cur.
    /// False when no delta can be made (sizes differ, compression failed).
    static bool makeDelta(const DeltaData& prev, const DeltaData& cur, std::vector<char>& output,
                          TVKitTileMode mode);

    /// Trims the cache to its limit: when it holds more entries than the limit, the oldest wire
    /// ids go until three quarters of the limit remain. Kit thread, no render in progress.
    void trim() EXCLUDES(_mutex);

    /// Sets the limit for this many sessions (96 × max(1, sessions)) and trims to it. Kit
    /// thread, no render in progress.
    void setSessionCount(std::size_t sessions) EXCLUDES(_mutex);

    /// Sets the entry limit (without trimming).
    void setMaxEntries(std::size_t maxEntries) EXCLUDES(_mutex);
    std::size_t getMaxEntries() const EXCLUDES(_mutex);

    /// Forgets every cached tile (the memory trim).
    void dropAll() EXCLUDES(_mutex);

    /// The number of cached locations.
    std::size_t getEntryCount() EXCLUDES(_mutex);

    /// The wire ids of the cached entries, in no order.
    std::vector<TileWireId> getCachedWidsForTest() EXCLUDES(_mutex);

    /// Makes zstd itself fail the compression of later deltas (too small a destination) and/or
    /// keyframes (a wrong pledged size), so that the failure paths run for real. Any thread.
    void setCompressionFailureForTest(bool delta, bool keyframe)
    {
        _failDeltaForTest = delta;
        _failKeyframeForTest = keyframe;
    }

private:
    /// makeDelta with a destination capacity for the compressed commands (0: the bound).
    static bool makeDeltaInto(const DeltaData& prev, const DeltaData& cur,
                              std::vector<char>& output, TVKitTileMode mode, std::size_t capacity);

    /// Appends 'Z' and the compressed rows of `data`; false (output untouched) on a failure.
    bool makeKeyframe(const DeltaData& data, std::vector<char>& output, TVKitTileMode mode);

    /// Removes the location's entry (its pixels never reached the client).
    void forget(const TileLocation& loc) EXCLUDES(_mutex);

    /// With dropAll everything goes; otherwise what `trim` says.
    void rebalance(bool dropAll) REQUIRES(_mutex);

    mutable Mutex _mutex;
    std::unordered_map<TileLocation, std::shared_ptr<DeltaData>, TileLocationHash>
        _cache GUARDED_BY(_mutex);
    std::size_t _maxEntries GUARDED_BY(_mutex) = 0;
    std::atomic<bool> _failDeltaForTest{false};
    std::atomic<bool> _failKeyframeForTest{false};
};
