// The tile cache of one document: every tile the kit rendered, kept as a keyframe followed by
// the deltas that changed it since, so that a view asking for a known tile is served without a
// new rendering and a view that holds an older version gets only the deltas it lacks. Beside the
// tiles it keeps a few text streams (command-values answers), the renderings in progress with
// the views waiting for them, and an index of its tiles by part and mode for invalidation.
//
// Blobs are the kit's encoded tiles (kit/Delta.hpp); the cache reads only their first byte:
//   'Z'   keyframe (stored without its type byte),
//   0x89  keyframe as a PNG image (stored whole, so that it opens with the PNG signature),
//   anything else, or an empty blob: a delta against the tile's previous content (stored
//   without its type byte).
// The cache never decodes a blob.
//
// The key of a tile is its view, part, mode, pixel size, position and size in twips; version,
// id, image size and wire ids do not take part (`TileCache::KeyHash`, `TileCache::KeyEqual`).
//
// Threads: a cache belongs to its document broker's poll thread, named with `setThreadOwner`.
// It takes no lock. Every operation reports a call from another thread (an owner of 0 checks
// nothing), except `hasTileBeingRendered`, `countTilesBeingRenderedFor` and `dumpState`, which
// still must not run concurrently with the owner. `Tile` and `Blob` handles are shared: a sender
// may keep a tile alive after its eviction, but must read it on the owner thread, where it is
// written.
#pragma once

#include "common/ProcUtil.hpp"
#include "common/TileDesc.hpp"
#include "common/Util.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/// Whether wire id `a` comes after `b`. The kit's wire ids count up and wrap at 2^32, so one
/// tile's chain may cross the wrap: they compare in serial-number arithmetic, never as plain
/// integers. Ids 2^31 or more apart compare as "not after".
constexpr bool isWireIdAfter(TileWireId a, TileWireId b)
{
    return static_cast<std::int32_t>(a - b) > 0;
}

/// One cached tile: a keyframe and its deltas, stored back to back.
class TileData
{
public:
    /// Bytes after the keyframe beyond which a tile is better sent as a fresh keyframe.
    static constexpr std::uint64_t MaxDeltaBytes = 131072;

    /// Stores one blob of `size` bytes with wire id `wid` (see the file comment for the first
    /// byte): a keyframe empties the tile first; an empty delta (one byte) right after another
    /// empty delta only moves that entry's wire id to `wid`. The tile is valid afterwards.
    /// Returns the growth of the bytes held (`capacity`), negative when a keyframe replaced more:
    /// a keyframe lets go of the storage that the deltas before it grew to, records included.
    std::int64_t appendBlob(TileWireId wid, const char* data, std::size_t size);

    /// Appends the stored bytes of every entry newer than `since` (`isWireIdAfter`) to `output`
    /// (since 0: from the keyframe). False, with `output` unchanged, when there is no such entry.
    [[nodiscard]] bool appendChangesSince(std::vector<char>& output, TileWireId since) const;

    /// The stored bytes.
    std::uint64_t size() const { return _data.size(); }
    /// The bytes the tile takes in memory beyond its object: the stored bytes' storage and that
    /// of each entry's wire id and start (what the cache accounts for the tile). A long chain of
    /// small deltas holds a few percent more in the records of its entries than in their bytes.
    std::uint64_t capacity() const
    {
        return _data.capacity() + _wireIds.capacity() * sizeof(TileWireId) +
               _offsets.capacity() * sizeof(std::uint64_t);
    }

    bool isValid() const { return _valid; }
    void invalidate() { _valid = false; }

    /// More than one entry, and the deltas after the keyframe hold more than MaxDeltaBytes.
    bool tooLarge() const;

    /// Whether the keyframe is a PNG image (its stored bytes open with 0x89).
    bool isPng() const { return !_data.empty() && static_cast<unsigned char>(_data[0]) == 0x89; }

    /// The keyframe's and the newest entry's wire ids; 0 for an empty tile.
    TileWireId getFirstWireId() const { return _wireIds.empty() ? 0 : _wireIds.front(); }
    TileWireId getLastWireId() const { return _wireIds.empty() ? 0 : _wireIds.back(); }

    /// The wire id of each entry: the keyframe first, then its deltas in arrival order.
    const std::vector<TileWireId>& getWireIds() const { return _wireIds; }

    /// "keyframe", or "deltas: " and "<index>: <wid> -> <offset> " per entry, then "too-large "
    /// when tooLarge().
    void dumpDeltas(std::ostream& os) const;

    /// "keyframe id <wid> size: <bytes> deltas: <count>".
    std::string dumpSummary() const;

private:
    std::vector<TileWireId> _wireIds;
    std::vector<std::uint64_t> _offsets; ///< Start of each entry in _data; never decreases.
    std::vector<char> _data;
    bool _valid = true;
};

using Tile = std::shared_ptr<TileData>;

/// A cached text stream.
using Blob = std::shared_ptr<std::vector<char>>;

/// A view waiting for tiles: what the cache needs of a client session. Held weakly, so that a
/// rendering never keeps a view alive; a view gone before delivery is skipped.
class TileSubscriber
{
public:
    virtual ~TileSubscriber() = default;

    /// Sends (or queues) `tile`, the kit's answer `desc`, to the view; false when the view's
    /// tile flow does not send it now (the cache keeps it).
    virtual bool sendTileNow(const TileDesc& desc, const Tile& tile) = 0;

    /// Sends a text message ("tilegone: ...") to the view.
    virtual bool sendTextFrame(const char* buffer, int length) = 0;

    /// For log lines and the state dump.
    virtual const std::string& getId() const = 0;
    virtual const std::string& getUserId() const = 0;
    virtual const std::string& getName() const = 0;
};

class TileCache
{
public:
    /// Key rules of both tile maps: view, part, mode, pixel size, position and size in twips.
    struct KeyHash
    {
        std::size_t operator()(const TileDesc& desc) const;
    };
    struct KeyEqual
    {
        bool operator()(const TileDesc& a, const TileDesc& b) const;
    };

    /// Entries of the text-stream maps.
    enum class StreamType : std::uint8_t
    {
        Default = 0,
        CommandValues = 1
    };
    static constexpr std::size_t StreamTypeCount = 2;

    /// Per cached tile, the bytes accounted beside the bytes its storage holds.
    static constexpr std::uint64_t EntryOverhead = 104;
    /// The byte limit of a new cache.
    static constexpr std::uint64_t DefaultMaxCacheSize = 1048576;
    /// A rendering is stalled once this much time has passed since its first request.
    static constexpr std::chrono::milliseconds StallThreshold{5001};

    /// One rendering in progress: the views waiting for it, when it was first asked for and the
    /// awaited version (the ver of `_tile`).
    class TileBeingRendered
    {
    public:
        TileBeingRendered(const TileDesc& tile, const std::shared_ptr<TileSubscriber>& subscriber,
                          std::chrono::steady_clock::time_point startTime);

        const TileDesc& getTile() const { return _tile; }
        int getVersion() const { return _tile.getVersion(); }
        std::chrono::steady_clock::time_point getStartTime() const { return _startTime; }
        /// Subscribers in subscription order; handles of views that went away stay.
        const std::vector<std::weak_ptr<TileSubscriber>>& getSubscribers() const
        {
            return _subscribers;
        }

        /// "    <tile> <ms>ms<count> subscribers\n", then one line per live subscriber.
        void dumpState(std::ostream& os) const;

    private:
        friend class TileCache;

        std::vector<std::weak_ptr<TileSubscriber>> _subscribers;
        std::chrono::steady_clock::time_point _startTime;
        TileDesc _tile;
    };

    /// An empty cache with the default limit. The modified time and `dontCache` are only logged:
    /// the broker always asks for caching.
    TileCache(std::string docUri, std::chrono::system_clock::time_point modifiedTime,
              bool dontCache);
    ~TileCache();
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    /// The thread whose calls are not reported; 0 checks nothing.
    void setThreadOwner(ProcUtil::ThreadId owner) { _owner.set(owner); }

    /// The cached tile of `desc`'s key, or empty.
    Tile lookupTile(const TileDesc& desc);
    Tile findTile(const TileDesc& desc);

    /// Trims the cache to its limit, then stores the blob under `desc`'s key with `desc`'s wid.
    /// A delta for a tile that is not cached is dropped: the result is then empty.
    Tile saveDataToCache(const TileDesc& desc, const char* data, std::uint64_t size);

    /// Drops every tile and text stream; renderings in progress stay.
    void clear();

    /// Sets the byte limit and trims to it.
    void setMaxCacheSize(std::uint64_t cacheSize);

    /// Once the accounted bytes reach the limit and two tiles or more are cached, drops the
    /// oldest tiles (by the wid that created them) that hold a little more than a quarter of the
    /// limit, keeping tiles that are being rendered. Far apart wids (a wrap-around) drop all.
    void ensureCacheSize();

    /// The accounted bytes (the bytes each tile's storage holds, which appended deltas grow
    /// beyond its stored bytes, plus EntryOverhead per tile), the limit, and the
    /// number of cached tiles.
    std::uint64_t getCacheSize() const { return _cacheSize; }
    std::uint64_t getMaxCacheSize() const { return _maxCacheSize; }
    std::size_t getTileCount() const { return _cache.size(); }

    /// Logs the abbreviated text and stores a copy of `data` under `name`.
    void saveTextStream(StreamType type, const std::string& name, const std::vector<char>& data);
    void storeStream(StreamType type, const std::string& name, const char* data, std::size_t size);
    Blob lookupCachedStream(StreamType type, const std::string& name);

    /// The stream as text without one final line feed; false (text untouched) when absent.
    [[nodiscard]] bool getTextStream(StreamType type, const std::string& name, std::string& text);

    /// Adds `subscriber` to the rendering of `tile`, making the record (with `now` as its start)
    /// when there is none. False when it was subscribed already: the awaited version then becomes
    /// `tile`'s ver.
    bool subscribeToTileRendering(const TileDesc& tile,
                                  const std::shared_ptr<TileSubscriber>& subscriber,
                                  std::chrono::steady_clock::time_point now);

    /// Whether a rendering of `tile` is recorded and, with `now`, not yet stalled.
    bool hasTileBeingRendered(
        const TileDesc& tile,
        std::optional<std::chrono::steady_clock::time_point> now = std::nullopt) const;

    /// The awaited version of `tile`'s rendering; 0 without one.
    int getTileBeingRenderedVersion(const TileDesc& tile);

    std::shared_ptr<TileBeingRendered> findTileBeingRendered(const TileDesc& tile);

    /// Ends `rendering` when `answered` has at least the awaited version.
    void forgetTileBeingRendered(const TileDesc& answered,
                                 const std::shared_ptr<TileBeingRendered>& rendering);

    /// The renderings in progress (not stalled at `now`) that `subscriber` waits for.
    std::size_t countTilesBeingRenderedFor(const std::shared_ptr<TileSubscriber>& subscriber,
                                           std::chrono::steady_clock::time_point now) const;

    /// Stores the kit's answer and sends the tile to each live subscriber of its rendering, in
    /// subscription order (none when the blob was a dropped delta), then forgets the rendering
    /// when the answer is recent enough.
    void saveTileAndNotify(const TileDesc& desc, const char* data, std::uint64_t size);

    /// The kit will not render `desc`: its live subscribers get "tilegone:" when the tile has
    /// an id (id 0 or more), and the rendering is forgotten when the answer is recent enough.
    void forgetGoneTile(const TileDesc& desc);

    /// Reads an "invalidatetiles:" message: the rectangle, with the part ("-1": every part), the
    /// mode and the kit's wire id. A malformed message logs ERR and gives part "-1" and the
    /// empty rectangle at the origin. Right and bottom stop at INT32_MAX.
    static Util::Rectangle parseInvalidateMsg(const std::string& message, std::string& part,
                                              int& mode, TileWireId& wid);

    /// Marks invalid the cached tiles of `part` ("-1": every part) and `mode`, of every view,
    /// whose area meets the rectangle (a shared edge or corner counts). False when the cache
    /// held no tile at all.
    bool invalidateTiles(const std::string& part, int mode, int x, int y, int width, int height,
                         CanonicalViewId viewId);

    /// parseInvalidateMsg, then invalidateTiles.
    bool invalidateTilesFromMessage(const std::string& message, CanonicalViewId viewId);

    /// The cache's state for the broker's dump.
    void dumpState(std::ostream& os) const;

    /// "<view>_<part>_<mode>_<w>x<h>.<x>,<y>.<tw>x<th>.png", for log lines.
    static std::string tileFileName(const TileDesc& desc);

    /// Checks that the part-and-mode index lists exactly the cached tiles, each under its own
    /// part and mode; for tests and the fuzzer.
    [[nodiscard]] bool checkIndexForTest() const;

private:
    struct CacheEntry;

    /// One cached tile in the index: its area (so that a scan for invalidation reads one
    /// contiguous array) and its cache entry.
    struct IndexSlot
    {
        int tilePosX;
        int tilePosY;
        int tileWidth;
        int tileHeight;
        CacheEntry* entry;
    };
    /// The cached tiles of one part and mode, in no order.
    using Bucket = std::vector<IndexSlot>;
    using PartIndex = std::map<std::pair<std::string, int>, Bucket>;

    struct CacheEntry
    {
        Tile tile;
        PartIndex::iterator bucket;
        std::size_t slot = 0; ///< Position in the bucket.
    };
    /// Map nodes stay where they are on rehashing, so the index may point into them.
    using CacheMap = std::unordered_map<TileDesc, CacheEntry, KeyHash, KeyEqual>;

    /// saveDataToCache, ensureCacheSize, findTileBeingRendered and forgetTileBeingRendered
    /// without the owner check, for the operations that made it already.
    Tile storeBlob(const TileDesc& desc, const char* data, std::uint64_t size);
    void trimToLimit();
    std::shared_ptr<TileBeingRendered> findRendering(const TileDesc& tile) const;
    void forgetRendering(const TileDesc& answered, std::shared_ptr<TileBeingRendered> rendering);

    /// Adds a new entry to the bucket of its part and mode.
    void indexEntry(const TileDesc& key, CacheEntry& entry);

    /// Erases the entry from both the cache and its bucket.
    CacheMap::iterator eraseEntry(CacheMap::iterator it);

    /// Marks the tiles of one bucket that meet the rectangle (64-bit edges).
    static void invalidateBucket(const Bucket& bucket, std::int64_t left, std::int64_t top,
                                 std::int64_t right, std::int64_t bottom);

    std::array<std::map<std::string, Blob>, StreamTypeCount> _streamCache;
    CacheMap _cache;
    PartIndex _partIndex;
    std::unordered_map<TileDesc, std::shared_ptr<TileBeingRendered>, KeyHash, KeyEqual>
        _tilesBeingRendered;
    std::string _docUri;
    ProcUtil::ThreadOwner _owner{0};
    std::uint64_t _cacheSize = 0;
    std::uint64_t _maxCacheSize = DefaultMaxCacheSize;
};
