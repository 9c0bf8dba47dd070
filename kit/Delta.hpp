// Tile keyframes and deltas: the delta generator of one kit document.
//
// The generator remembers the last pixels it encoded for every tile location of its document and
// encodes each newly painted tile either as a delta ('D') against that version or, when there is
// none, the sizes differ or the client holds no earlier version, as a keyframe ('Z'). Both are one
// zstd frame at level -3. A tile outside the delta limits (odd width, or wider or taller than 256
// pixels) is sent as a PNG image instead; the browser page and the server's tile cache accept a
// PNG wherever a keyframe may stand.
//
// Cost: the cache keeps each location's rows in run-length form (what the tile's distinct pixels
// need), and a new tile's rows are compared with that form pixel by pixel without packing them,
// so an unchanged row costs one read of its pixels, and an unchanged tile no compression; only
// the rows that differ (and the row after each) are packed, in the same pass that diffs them
// against the cached form (still without unpacking it), and only changed rows hashed, searched
// for among the previous rows (a table of their hashes, each row hashed once) and taken into the
// cache. In a run of moved rows, each next row is packed and looked for first, and diffed only
// when it is not found. Each encoding
// borrows one zstd context and its scratch buffers from a process-wide stock, which keeps them
// for the next tile until `releaseScratch` frees them.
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
// `setSessionCount`, `dropAll`) runs on the kit thread while no render is in progress. The zstd
// contexts and scratch buffers are per thread.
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
#include "common/TileMode.hpp"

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

    DeltaGenerator() = default;
    DeltaGenerator(const DeltaGenerator&) = delete;
    DeltaGenerator& operator=(const DeltaGenerator&) = delete;

    /// True when the generator can make a delta or keyframe of a tile of this pixel size: width
    /// even, both sides 1 .. 256.
    static bool withinDeltaLimits(int width, int height);

    /// Frees the zstd contexts and buffers kept for later encodings (about 1 MB each, one per
    /// encoding that ran at once), except those of encodings running now; the next encoding
    /// makes them again. Called when the process's last document is gone. Any thread. Returns
    /// how many sets were freed.
    static std::size_t releaseScratch();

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

    /// The bytes the cached entries' rows hold. Kit thread, no render in progress.
    std::size_t getCachedRowBytesForTest() EXCLUDES(_mutex);

    /// Makes zstd itself fail the compression of later deltas and/or keyframes (too small a
    /// destination), so that the failure paths run for real. Any thread.
    void setCompressionFailureForTest(bool delta, bool keyframe)
    {
        _failDeltaForTest = delta;
        _failKeyframeForTest = keyframe;
    }

    // ---- implementation details ----------------------------------------------------------

    /// One location's remembered tile: its rows in run-length form, the keyframe row layout in
    /// the painting's byte order (count, 2 bytes little-endian; the 32-byte mask of the pixels
    /// that repeat their left neighbour; the count other pixels), back to back in one allocation
    /// of their size and the bytes that a comparison may read past the last, so that an entry
    /// holds what the tile's distinct pixels need and a new tile is compared with all its rows
    /// in one pass. Beside each row, its hash, computed once, for finding moved rows.
    class DeltaData
    {
    public:
        explicit DeltaData(const TileLocation& loc) : _loc(loc) {}

        /// A new size and wire id; the rows are unknown (equal to no row) until set.
        void reset(TileWireId wid, int width, int height);

        const TileLocation& getLoc() const { return _loc; }
        TileWireId getWid() const { return _wid; }
        void setWid(TileWireId wid) { _wid = wid; }
        int getWidth() const { return _width; }
        int getHeight() const { return _height; }

        /// The size of a row in run-length form.
        static std::size_t rowSize(const unsigned char* packed)
        {
            return 34 + 4 * (std::size_t(packed[0]) | std::size_t(packed[1]) << 8);
        }

        /// Row y in run-length form, the rows after it following it; null while the rows are
        /// unknown.
        const unsigned char* row(int y) const { return _rows ? _rows.get() + _rowAt[y] : nullptr; }
        /// Whether row y is the row `packed` (in run-length form).
        bool rowEquals(int y, const unsigned char* packed) const;
        /// Takes the tile's rows, `length` bytes of them back to back in run-length form; the
        /// hashes of the rows that change are computed when next needed.
        void setRows(const unsigned char* packed, std::size_t length);
        /// Takes `count` new rows, back to back in run-length form at `packed`, as rows
        /// `changed[0]` < `changed[1]` < ..., with their hashes `hashes[changed[i]]`; the other
        /// rows stay. While the rows are unknown, every row is to be changed.
        void replaceRows(const std::uint8_t* changed, int count, const unsigned char* packed,
                         const std::uint64_t* hashes);

        /// The hash of row y (of its run-length form), computed now when it is not known yet.
        std::uint64_t rowHash(int y);

        /// The bytes allocated for its rows.
        std::size_t rowBytesForTest() const;

    private:
        TileLocation _loc;
        TileWireId _wid = 0;
        int _width = 0;
        int _height = 0;
        /// The rows, `_rowBytes` of them, then `DeltaRows::ReadAhead` bytes.
        std::unique_ptr<unsigned char[]> _rows;
        std::size_t _rowBytes = 0;
        /// Where row y starts in `_rows`; row y + 1 starts where row y ends.
        std::array<std::uint32_t, MaxDeltaSide + 1> _rowAt{};
        std::array<std::uint64_t, MaxDeltaSide> _hashes{};
        std::array<bool, MaxDeltaSide> _hashed{};
    };

private:
    /// Updates the cache with the tile and appends a delta when one could be made (true). False
    /// means a keyframe is needed (or, with `entry` empty, that the tile is outside the limits).
    /// `entry` receives the entry now cached for the location, whose wid and size are the tile's
    /// and whose rows the keyframe brings up to date as it packs them.
    bool createDelta(const unsigned char* pixmap, std::size_t startX, std::size_t startY, int width,
                     int height, int bufferWidth, const TileLocation& loc,
                     std::vector<char>& output, TileWireId wid, bool forceKeyframe,
                     TVKitTileMode mode, std::shared_ptr<DeltaData>& entry) EXCLUDES(_mutex);

    /// Appends 'D' (and the compressed commands when the tiles differ) that turn prev's pixels
    /// into the tile's, and takes the tile's changed rows and `wid` into prev whatever happens.
    /// False when the commands could not be compressed.
    bool makeDelta(DeltaData& prev, const unsigned char* pixmap, std::size_t startX,
                   std::size_t startY, int bufferWidth, TileWireId wid, std::vector<char>& output,
                   TVKitTileMode mode);

    /// Appends 'Z' and the compressed rows of the tile at (startX, startY) of the pixmap, and
    /// takes its changed rows into `data` (each row is packed once, while it is at hand); false
    /// (output untouched) on a failure.
    bool makeKeyframe(DeltaData& data, const unsigned char* pixmap, std::size_t startX,
                      std::size_t startY, int bufferWidth, std::vector<char>& output,
                      TVKitTileMode mode);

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
