// The tile cache: tiles with their deltas, eviction, text streams, renderings in progress and
// invalidation.
#include "wsd/TileCache.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>

namespace
{

// The first byte of the PNG signature. It belongs to the image, so `appendBlob` stores it with the
// rest, whereas for other blobs the first byte is only a marker and is dropped.
constexpr unsigned char PngKeyframe = 0x89;
constexpr char ZstdKeyframe = 'Z';

// The parts of an invalidation before parsing and of one that names every part.
const std::string FirstPart = "0";
// Compared as text with the part given to `invalidateTiles`; a match makes it visit the buckets of
// every part that have the wanted mode.
const std::string AllParts = "-1";

/// Whether a blob starts a tile afresh (the first byte only; an empty blob is a delta).
bool isKeyframe(const char* data, std::size_t size)
{
    return size > 0 &&
           (data[0] == ZstdKeyframe || static_cast<unsigned char>(data[0]) == PngKeyframe);
}

/// `start + extent` in 64 bits, stopped at INT32_MAX, the end of the whole area.
int endWithin32Bits(int start, int extent)
{
    // An int sum could overflow, which is undefined for signed numbers. With start 2147483000 and
    // extent 1000 the 64-bit sum is 2147484000, which is cut to 2147483647.
    const std::int64_t end = static_cast<std::int64_t>(start) + extent;
    return static_cast<int>(std::min<std::int64_t>(end, std::numeric_limits<int>::max()));
}

/// The descriptor's text as log lines and the dump show it (it begins with " nviewid=").
std::string keyText(const TileDesc& desc)
{
    return desc.serialize();
}

std::chrono::milliseconds::rep millisecondsSince(std::chrono::steady_clock::time_point start,
                                                 std::chrono::steady_clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

// A rendering exactly `StallThreshold` old already counts as stalled. Stalled renderings keep
// their record; they are left out of `countTilesBeingRenderedFor` and of `hasTileBeingRendered`
// when it is given a time.
bool isStalled(std::chrono::steady_clock::time_point start,
               std::chrono::steady_clock::time_point now)
{
    return now - start >= TileCache::StallThreshold;
}

} // namespace

// TileData

std::int64_t TileData::appendBlob(TileWireId wid, const char* data, std::size_t size)
{
    // Taken before the storage changes, so that the result is the difference the caller has to add
    // to its own total. It is negative when a keyframe replaces a chain that held more storage.
    const std::uint64_t before = capacity();

    // An empty blob is not a keyframe, and `data` is not read when `size` is 0.
    if (isKeyframe(data, size))
    {
        LOG_TRC("received key-frame - clearing tile");
        // The storage a chain of deltas grew to goes with them: the keyframe gets its own size.
        std::vector<TileWireId>().swap(_wireIds);
        std::vector<std::uint64_t>().swap(_offsets);
        std::vector<char>().swap(_data);
    }
    else
        LOG_TRC("received delta of size " << size << " - appending to existing "
                                          << _wireIds.size());

    // The new entry's bytes will begin here. `_offsets` runs parallel to `_wireIds`: entry i
    // covers the bytes from its offset up to the next entry's offset, or to the end of `_data` for
    // the last one.
    const std::size_t start = _data.size();
    // A one-byte delta is just its marker, and a last offset equal to `start` means that the last
    // entry added no bytes either. With a 100-byte keyframe 5 and an empty delta 6 at offset 100,
    // an empty delta 7 turns the 6 into 7. The size test keeps entry 0 out of this when the
    // keyframe itself has no bytes.
    if (size == 1 && _wireIds.size() > 1 && _offsets.back() == start)
    {
        // A run of unchanged-tile deltas keeps one entry; the keyframe is never replaced so.
        LOG_TRC("received empty delta - bumping wid from " << _wireIds.back() << " to " << wid);
        _wireIds.back() = wid;
    }
    else
    {
        // Both vectors grow together, also for a blob without payload, which gets an entry whose
        // offset equals that of whatever comes next.
        _wireIds.push_back(wid);
        _offsets.push_back(start);
        if (size > 0 && static_cast<unsigned char>(data[0]) == PngKeyframe)
            _data.insert(_data.end(), data, data + size);
        else if (size > 1)
            _data.insert(_data.end(), data + 1, data + size);
    }

    // Deltas set this as well as keyframes, even empty ones: an answer that nothing changed also
    // makes the tile current again.
    _valid = true;
    // Both sides are made signed before the subtraction, since an unsigned difference would wrap
    // when the tile shrank.
    return static_cast<std::int64_t>(capacity()) - static_cast<std::int64_t>(before);
}

// Appends to `output` without clearing it, so a caller can put a header there first. Returns
// false, with `output` untouched, when there is no entry newer than `since`.
bool TileData::appendChangesSince(std::vector<char>& output, TileWireId since) const
{
    // A `since` of 0 asks for everything, beginning with the keyframe at entry 0. With ids 5, 8
    // and 9, a `since` of 5 or 7 gives index 1, 9 gives index 3 and so nothing to send, and an id
    // before 5 gives index 0, the whole tile again.
    std::size_t i = 0;
    if (since != 0)
    {
        if (_wireIds.empty())
            return false;
        // The chain is in arrival order, which is the kit's order also across a wrap of the ids.
        i = std::partition_point(_wireIds.begin(), _wireIds.end(),
                                 [since](TileWireId wid) { return !isWireIdAfter(wid, since); }) -
            _wireIds.begin();
    }
    if (i >= _wireIds.size())
        return false;

    if (i + 1 != _wireIds.size())
        LOG_TRC("appending from " << i << " to " << (_wireIds.size() - 1)
                                  << " from wid: " << _wireIds[i] << " to wid: " << since
                                  << " from offset: " << _offsets[i] << " to " << _data.size());

    // The payloads lie one after the other in `_data`, so a single range from the first wanted
    // entry to the end carries all later deltas in order.
    output.insert(output.end(), _data.begin() + static_cast<std::ptrdiff_t>(_offsets[i]),
                  _data.end());
    // True means that a newer entry exists, not that bytes were added: for an unchanged-tile delta
    // the range is empty.
    return true;
}

// Only the deltas count. `_offsets[1]` is where the first delta begins and thus the keyframe's
// size: with a keyframe of 5000 bytes and 5300 in `_data`, 300 is compared with the limit. A lone
// keyframe is never too large, whatever its size.
bool TileData::tooLarge() const
{
    return _offsets.size() > 1 && _data.size() - _offsets[1] > MaxDeltaBytes;
}

void TileData::dumpDeltas(std::ostream& os) const
{
    if (_wireIds.size() == 1)
    {
        os << "keyframe";
        return;
    }
    os << "deltas: ";
    for (std::size_t i = 0; i < _wireIds.size(); ++i)
        os << i << ": " << _wireIds[i] << " -> " << _offsets[i] << ' ';
    if (tooLarge())
        os << "too-large ";
}

std::string TileData::dumpSummary() const
{
    std::ostringstream os;
    // The first entry is the keyframe, hence one less for the deltas; the test for an empty chain
    // keeps the unsigned count from wrapping below zero.
    os << "keyframe id " << getFirstWireId() << " size: " << size()
       << " deltas: " << (_wireIds.empty() ? 0 : _wireIds.size() - 1);
    return os.str();
}

// Keys

std::size_t TileCache::KeyHash::operator()(const TileDesc& desc) const
{
    // FNV-1a over the bytes of the part's name; the numeric fields are mixed in after it.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : desc.getPart())
    {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    // These fields and the part must be the ones `KeyEqual` compares. A field hashed here but not
    // compared there would give equal keys different hashes, and lookups would miss. The values
    // are sign-extended before the unsigned cast, so negative ones hash the same way each time.
    for (const int value :
         {desc.getMode(), desc.getWidth(), desc.getHeight(), desc.getTilePosX(), desc.getTilePosY(),
          desc.getTileWidth(), desc.getTileHeight(), static_cast<int>(desc.getCanonicalViewId())})
        h = h * 33 + static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    return static_cast<std::size_t>(h);
}

// Version, wire id and request id are left out on purpose of identity: a later request or answer
// for the same area, scale, part, mode and view must find the existing tile or rendering although
// those values have moved on.
bool TileCache::KeyEqual::operator()(const TileDesc& a, const TileDesc& b) const
{
    return a.getTilePosX() == b.getTilePosX() && a.getTilePosY() == b.getTilePosY() &&
           a.getPart() == b.getPart() && a.getMode() == b.getMode() &&
           a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight() &&
           a.getTileWidth() == b.getTileWidth() && a.getTileHeight() == b.getTileHeight() &&
           a.getCanonicalViewId() == b.getCanonicalViewId();
}

// A readable form of the same fields that make up the key, used here for log lines. View 0, part
// 0, mode 0, 256x256 pixels at 3840,0 with an extent of 3840x3840 gives
// "0_0_0_256x256.3840,0.3840x3840.png".
std::string TileCache::tileFileName(const TileDesc& desc)
{
    std::ostringstream os;
    os << desc.getCanonicalViewId() << '_' << desc.getPart() << '_' << desc.getMode() << '_'
       << desc.getWidth() << 'x' << desc.getHeight() << '.' << desc.getTilePosX() << ','
       << desc.getTilePosY() << '.' << desc.getTileWidth() << 'x' << desc.getTileHeight() << ".png";
    return os.str();
}

// Construction

TileCache::TileCache(std::string docUri, std::chrono::system_clock::time_point modifiedTime,
                     bool dontCache)
    : _docUri(std::move(docUri))
{
    LOG_INF(
        "TileCache ctor for uri ["
        << Anonymizer::anonymizeUrl(_docUri) << "], modifiedTime="
        << std::chrono::duration_cast<std::chrono::seconds>(modifiedTime.time_since_epoch()).count()
        << "], dontCache=" << dontCache);
}

TileCache::~TileCache()
{
    LOG_INF("~TileCache dtor for uri [" << Anonymizer::anonymizeUrl(_docUri) << "].");
}

// Tiles

Tile TileCache::lookupTile(const TileDesc& desc)
{
    return findTile(desc);
}

// Returns a null `Tile` on a miss. A hit may be an invalidated tile, since validity is not looked
// at here. The caller shares the cached object: it survives eviction, and blobs appended later
// show up in it.
Tile TileCache::findTile(const TileDesc& desc)
{
    _owner.check();
    const auto it = _cache.find(desc);
    if (it == _cache.end())
        return Tile();
    LOG_TRC("Found cache tile: " << keyText(desc) << " of size " << it->second.tile->dumpSummary());
    return it->second.tile;
}

Tile TileCache::saveDataToCache(const TileDesc& desc, const char* data, std::uint64_t size)
{
    _owner.check();
    return storeBlob(desc, data, size);
}

// Common path for storing a blob: the tile it went to is returned, or null when the blob was a
// delta without a base. The caller must have checked the owner.
Tile TileCache::storeBlob(const TileDesc& desc, const char* data, std::uint64_t size)
{
    // Trimming comes before the store, so the blob just received cannot evict its own tile. The
    // total may therefore pass the limit until the next store or `ensureCacheSize`. It also has to
    // precede the lookup below, because it can erase entries and would leave the iterator
    // dangling.
    trimToLimit();

    const auto it = _cache.find(desc);
    if (it != _cache.end())
    {
        LOG_TRC("append blob to " << keyText(desc) << " of size " << size);
        const Tile& tile = it->second.tile;
        // The change can be negative. Cast to unsigned and added, it wraps modulo 2^64 and so
        // subtracts: 10000 with a change of -3000 ends at 7000.
        _cacheSize += static_cast<std::uint64_t>(tile->appendBlob(desc.getWireId(), data, size));
        return tile;
    }

    // Only a keyframe may start an entry. This is what lets `appendChangesSince` treat entry 0 as
    // a full tile and `tooLarge` treat everything after it as deltas.
    if (!isKeyframe(data, size))
    {
        // After an eviction, a clear or a cancelled rendering the base of the delta is gone.
        LOG_TRC("rare race between canceltiles and delta rendering - discarding delta for "
                << keyText(desc));
        return Tile();
    }

    LOG_TRC("new tile for " << keyText(desc) << " of size " << size);
    auto tile = std::make_shared<TileData>();
    tile->appendBlob(desc.getWireId(), data, size);
    const auto [entryIt, inserted] = _cache.try_emplace(desc);
    entryIt->second.tile = tile;
    // The index gets the key and entry that live in the map, not `desc`, because it keeps a
    // pointer to the entry. The entry must keep its address for as long as it is cached.
    indexEntry(entryIt->first, entryIt->second);
    // What is added for an entry must equal what `trimToLimit` takes off when it evicts it, the
    // capacity at that time plus `EntryOverhead`; growth in between is added by the append branch
    // above.
    _cacheSize += tile->capacity() + EntryOverhead;
    return tile;
}

// Links both ways: the bucket's slot points to the entry, and the entry remembers its bucket and
// position, so `eraseEntry` needs no search. Call it once for each new entry.
void TileCache::indexEntry(const TileDesc& key, CacheEntry& entry)
{
    // Creates the bucket for this part and mode if it is the first tile there, and otherwise
    // returns the existing one.
    auto bucket = _partIndex.try_emplace({key.getPart(), key.getMode()}).first;
    entry.bucket = bucket;
    // Read before the push, the size is the index that the new slot is about to take.
    entry.slot = bucket->second.size();
    bucket->second.push_back(IndexSlot{key.getTilePosX(), key.getTilePosY(), key.getTileWidth(),
                                       key.getTileHeight(), &entry});
}

// Removes an entry from index and map and returns the iterator after it. `_cacheSize` is not
// touched, so the caller subtracts the entry's share first, while its tile can still be read.
TileCache::CacheMap::iterator TileCache::eraseEntry(CacheMap::iterator it)
{
    CacheEntry& entry = it->second;
    Bucket& bucket = entry.bucket->second;
    // The last slot fills the gap, which avoids shifting the others. Erasing A from A, B, C moves
    // C to index 0, and the next line changes C's remembered slot from 2 to 0; without that, C's
    // own removal would hit the wrong slot. If the entry is itself the last, it is copied onto
    // itself and then popped.
    bucket[entry.slot] = bucket.back();
    bucket[entry.slot].entry->slot = entry.slot;
    bucket.pop_back();
    if (bucket.empty())
        _partIndex.erase(entry.bucket);
    // Must come last: `entry` and the bucket iterator stored in it live in the node that is erased
    // here.
    return _cache.erase(it);
}

void TileCache::clear()
{
    _owner.check();
    // The index holds pointers into `_cache`, so both have to be emptied together. Renderings in
    // progress stay: their subscribers still get a keyframe when it arrives, while a delta finds
    // no base and is dropped by `storeBlob`.
    _cache.clear();
    _partIndex.clear();
    for (auto& streams : _streamCache)
        streams.clear();
    _cacheSize = 0;
    LOG_INF("Completely cleared tile cache for: " << Anonymizer::anonymizeUrl(_docUri));
}

void TileCache::setMaxCacheSize(std::uint64_t cacheSize)
{
    _owner.check();
    _maxCacheSize = cacheSize;
    trimToLimit();
}

void TileCache::ensureCacheSize()
{
    _owner.check();
    trimToLimit();
}

// Evicts the entries with the lowest wire ids until about a quarter of the limit is freed. One
// pass does not promise to end below the limit when the excess is larger or when tiles are kept
// for their rendering.
void TileCache::trimToLimit()
{
    // Reaching the limit exactly is enough to trim. A single entry is never evicted, however large
    // it is.
    if (_cacheSize < _maxCacheSize || _cache.size() < 2)
        return;

    LOG_TRC("Cleaning tile cache of size " << _cacheSize << " vs. " << _maxCacheSize << " with "
                                           << _cache.size() << " entries");

    // The wire id is the one in the key, set when the entry was created; appended deltas leave the
    // key as it is. The sizes are the same sums that `_cacheSize` was charged.
    std::vector<std::pair<TileWireId, std::uint64_t>> bySize;
    bySize.reserve(_cache.size());
    for (const auto& [key, entry] : _cache)
        bySize.emplace_back(key.getWireId(), entry.tile->capacity() + EntryOverhead);
    std::sort(bySize.begin(), bySize.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    const TileWireId oldest = bySize.front().first;
    const TileWireId newest = bySize.back().first;
    // If the ids are too far apart to be ordered, the limit stays at the highest id, and every
    // entry without a rendering goes.
    TileWireId limit = newest;
    // The cast keeps the difference in the id's own type. Past this test the ids are taken to be
    // comparable by plain `<` and `>`, as the sort above and the eviction loop below do.
    if (static_cast<TileWireId>(newest - oldest) > 0x1000000)
        LOG_TRC("Rare wid wrap-around detected, clear tile cache");
    else
    {
        std::uint64_t freed = 0;
        for (const auto& [wid, size] : bySize)
        {
            freed += size;
            // With a limit of 1000 and entries of 100 each, the sums are 100, 200 and 300; 300 is
            // the first above 250, so the third entry's id becomes the limit and the three oldest
            // go. Further entries with that same id go too.
            if (freed > _maxCacheSize / 4)
            {
                limit = wid;
                break;
            }
        }
    }

    LOG_TRC("cleaning up to wid " << limit << " between " << oldest << " and " << newest);

    for (auto it = _cache.begin(); it != _cache.end();)
    {
        if (it->first.getWireId() > limit)
        {
            ++it;
            continue;
        }
        // A tile with a rendering in progress is kept because the answer may be a delta. With its
        // base evicted, `storeBlob` would have to discard that delta and the subscribers would get
        // nothing.
        const auto rendering = _tilesBeingRendered.find(it->first);
        if (rendering != _tilesBeingRendered.end())
        {
            LOG_TRC("skip cleaning tile we are waiting on: "
                    << keyText(it->first) << " which has " << rendering->second->_subscribers.size()
                    << " waiting");
            ++it;
            continue;
        }
        LOG_TRC("cleaned out tile: " << keyText(it->first));
        // Done before the erase, which frees the entry these numbers come from.
        _cacheSize -= it->second.tile->capacity() + EntryOverhead;
        it = eraseEntry(it);
    }

    LOG_TRC("Cache is now of size " << _cacheSize << " and " << _cache.size()
                                    << " entries after cleaning");
}

// Text streams

void TileCache::saveTextStream(StreamType type, const std::string& name,
                               const std::vector<char>& data)
{
    _owner.check();
    LOG_INF(
        "Saving '" << ZIRAProtocol::abbreviateMessage(std::string_view(data.data(), data.size()))
                   << "' to " << name << " of size " << data.size() << " bytes");
    // A new blob replaces the map's pointer rather than changing the old vector, so a caller still
    // holding the earlier `Blob` goes on reading the old content. Streams are not counted in
    // `_cacheSize`, and `trimToLimit` does not evict them.
    _streamCache[static_cast<std::size_t>(type)][name] =
        std::make_shared<std::vector<char>>(data.begin(), data.end());
}

// Takes a raw range and, unlike `saveTextStream`, writes none of the content to the log. The bytes
// are copied, so `data` need not outlive the call.
void TileCache::storeStream(StreamType type, const std::string& name, const char* data,
                            std::size_t size)
{
    _owner.check();
    _streamCache[static_cast<std::size_t>(type)][name] =
        std::make_shared<std::vector<char>>(data, data + size);
}

// Null means that nothing is stored under the name. A stream stored empty gives a non-null blob of
// size 0, so test the pointer and not the size.
Blob TileCache::lookupCachedStream(StreamType type, const std::string& name)
{
    _owner.check();
    const auto& streams = _streamCache[static_cast<std::size_t>(type)];
    const auto it = streams.find(name);
    if (it == streams.end())
        return Blob();
    LOG_TRC("Found stream cache tile: " << name << " of size " << it->second->size() << " bytes");
    return it->second;
}

// On a miss it returns false and leaves `text` as it was.
bool TileCache::getTextStream(StreamType type, const std::string& name, std::string& text)
{
    const Blob blob = lookupCachedStream(type, name); // checks the owner
    if (!blob)
    {
        LOG_INF("Cache miss, could not find text stream: " << name);
        return false;
    }

    text.assign(blob->data(), blob->size());
    // Removes at most one newline, and only from the caller's copy: "abc\n\n" becomes "abc\n", and
    // the cached blob keeps both.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    LOG_INF("Read '" << ZIRAProtocol::abbreviateMessage(text) << "' from " << name);
    return true;
}

// Tiles being rendered

TileCache::TileBeingRendered::TileBeingRendered(const TileDesc& tile,
                                                const std::shared_ptr<TileSubscriber>& subscriber,
                                                std::chrono::steady_clock::time_point startTime)
    : _subscribers{subscriber}, _startTime(startTime), _tile(tile)
{
}

void TileCache::TileBeingRendered::dumpState(std::ostream& os) const
{
    os << "    " << keyText(_tile) << ' ' << std::setw(4)
       << millisecondsSince(_startTime, std::chrono::steady_clock::now()) << "ms"
       << _subscribers.size() << " subscribers\n";
    // Subscribers are held weakly, so the count printed above can include some that are already
    // gone; those are skipped here.
    for (const auto& handle : _subscribers)
        if (const auto subscriber = handle.lock())
            os << "      " << subscriber->getId() << ' ' << subscriber->getUserId() << ' '
               << subscriber->getName() << '\n';
}

// Returns true when `subscriber` was added and false when it was already waiting for this tile.
// The first subscriber creates the record, and its `now` is the start time that stalling is
// measured from; later subscribers do not renew it.
bool TileCache::subscribeToTileRendering(const TileDesc& tile,
                                         const std::shared_ptr<TileSubscriber>& subscriber,
                                         std::chrono::steady_clock::time_point now)
{
    _owner.check();
    const auto it = _tilesBeingRendered.find(tile);
    if (it == _tilesBeingRendered.end())
    {
        LOG_DBG("Subscribing " << subscriber->getName() << " to tile " << tile.debugName()
                               << " ver=" << tile.getVersion() << " which has no subscribers "
                               << keyText(tile));
        _tilesBeingRendered.emplace(tile,
                                    std::make_shared<TileBeingRendered>(tile, subscriber, now));
        return true;
    }

    TileBeingRendered& rendering = *it->second;
    if (isStalled(rendering._startTime, now))
        LOG_DBG("Painting stalled; need to re-issue on tile " << tile.debugName());

    for (const auto& handle : rendering._subscribers)
    {
        // The handle of a subscriber that is gone locks to null and so matches no live one.
        if (handle.lock() == subscriber)
        {
            LOG_TRC("Redundant request to subscribe on tile " << tile.debugName());
            // The repeated request moves the awaited version, so that an answer to the earlier
            // request no longer ends the rendering in `forgetRendering`.
            rendering._tile.setVersion(tile.getVersion());
            return false;
        }
    }

    LOG_DBG("Subscribing " << subscriber->getName() << " to tile " << tile.debugName()
                           << " which has " << rendering._subscribers.size()
                           << " subscribers already.");
    rendering._subscribers.push_back(subscriber);
    return true;
}

// Without `now`, any record counts; with it, a stalled rendering is reported as absent, so a
// caller can tell that asking again is worthwhile.
bool TileCache::hasTileBeingRendered(const TileDesc& tile,
                                     std::optional<std::chrono::steady_clock::time_point> now) const
{
    const auto it = _tilesBeingRendered.find(tile);
    if (it == _tilesBeingRendered.end())
        return false;
    return !now || !isStalled(it->second->_startTime, *now);
}

// Gives 0 when the tile is not being rendered; use `hasTileBeingRendered` where that has to be
// told apart from a version of 0.
int TileCache::getTileBeingRenderedVersion(const TileDesc& tile)
{
    _owner.check();
    const auto it = _tilesBeingRendered.find(tile);
    return it == _tilesBeingRendered.end() ? 0 : it->second->getVersion();
}

std::shared_ptr<TileCache::TileBeingRendered> TileCache::findTileBeingRendered(const TileDesc& tile)
{
    _owner.check();
    return findRendering(tile);
}

std::shared_ptr<TileCache::TileBeingRendered> TileCache::findRendering(const TileDesc& tile) const
{
    const auto it = _tilesBeingRendered.find(tile);
    return it == _tilesBeingRendered.end() ? nullptr : it->second;
}

void TileCache::forgetTileBeingRendered(const TileDesc& answered,
                                        const std::shared_ptr<TileBeingRendered>& rendering)
{
    _owner.check();
    forgetRendering(answered, rendering);
}

// Ends the rendering if the answer is recent enough. `rendering` must not be null; the callers in
// this file that look it up themselves return early when there is none.
void TileCache::forgetRendering(const TileDesc& answered,
                                std::shared_ptr<TileBeingRendered> rendering)
{
    // If version 5 is awaited, an answer with version 4 leaves the record and its subscribers in
    // place for the answer still to come; 5 or higher removes it.
    if (answered.getVersion() >= rendering->getVersion())
    {
        LOG_TRC("Removing all subscribers for " << keyText(rendering->_tile));
        // `rendering` is a copy: the record outlives its erasure here.
        _tilesBeingRendered.erase(rendering->_tile);
    }
    else
        LOG_TRC("Racing renderings for tile " << keyText(rendering->_tile) << " waiting for ver "
                                              << rendering->getVersion() << " but have "
                                              << answered.getVersion());
}

// Counts the renderings that `subscriber` waits for, without the stalled ones, so that tiles whose
// answer never comes do not weigh on it for good. It must not be null, as expired handles also
// lock to null and would be counted.
std::size_t TileCache::countTilesBeingRenderedFor(const std::shared_ptr<TileSubscriber>& subscriber,
                                                  std::chrono::steady_clock::time_point now) const
{
    std::size_t count = 0;
    for (const auto& [key, rendering] : _tilesBeingRendered)
    {
        if (isStalled(rendering->_startTime, now))
            continue;
        for (const auto& handle : rendering->_subscribers)
            if (handle.lock() == subscriber)
                ++count;
    }
    return count;
}

// Handles a rendered tile from start to end: store the blob, send the tile to whoever waits for
// it, then drop the rendering if its version is satisfied.
void TileCache::saveTileAndNotify(const TileDesc& desc, const char* data, std::uint64_t size)
{
    _owner.check();
    // Only looked up here and removed at the end: while the record is in the map, the trim inside
    // `storeBlob` spares this tile, and so the base of an arriving delta.
    const std::shared_ptr<TileBeingRendered> rendering = findRendering(desc);

    const Tile tile = storeBlob(desc, data, size);
    LOG_TRC("Saved cache tile: " << tileFileName(desc) << " of size " << size << " bytes");

    if (!rendering)
    {
        LOG_DBG("No subscribers for: " << tileFileName(desc));
        return;
    }

    if (rendering->_subscribers.empty())
        LOG_DBG("No subscribers for: " << tileFileName(desc));
    else if (tile)
    {
        // An answer older than the awaited version is sent as well; only the removal below depends
        // on the version. When the delta was discarded, `tile` is null and nothing is sent.
        for (const auto& handle : rendering->_subscribers)
            if (const auto subscriber = handle.lock())
                subscriber->sendTileNow(desc, tile);
    }

    LOG_DBG("STATISTICS: tile " << desc.getVersion() << " internal roundtrip "
                                << millisecondsSince(rendering->_startTime,
                                                     std::chrono::steady_clock::now())
                                << "ms");
    forgetRendering(desc, rendering);
}

// For a tile that will not be rendered. Tells the subscribers and ends the rendering under the
// same version rule as a real answer; a cached tile, if there is one, stays untouched.
void TileCache::forgetGoneTile(const TileDesc& desc)
{
    _owner.check();
    const std::shared_ptr<TileBeingRendered> rendering = findRendering(desc);
    if (!rendering)
    {
        LOG_DBG("No subscribers for gone tile: " << tileFileName(desc));
        return;
    }

    // Only tiles asked for with an id are announced.
    if (desc.getId() >= 0)
    {
        // Built once for all subscribers. The frame is passed by pointer and length from this
        // local string, which lives until the loop has ended.
        const std::string message = desc.serialize("tilegone:");
        for (const auto& handle : rendering->_subscribers)
            if (const auto subscriber = handle.lock())
                subscriber->sendTextFrame(message.data(), static_cast<int>(message.size()));
    }

    forgetRendering(desc, rendering);
}

// Invalidation

Util::Rectangle TileCache::parseInvalidateMsg(const std::string& message, std::string& part,
                                              int& mode, TileWireId& wid)
{
    // Defaults for what a form leaves out: mode 0, part "0" and wire id 0. They are set first so
    // that the outputs are defined on every path.
    mode = 0;
    part = FirstPart;
    wid = 0;

    const StringVector tokens = StringVector::tokenize(message);
    const std::size_t count = tokens.size();

    const Util::Rectangle whole{0, 0, std::numeric_limits<int>::max(),
                                std::numeric_limits<int>::max()};

    // The part token of the "EMPTY," forms, without its trailing commas.
    const auto emptyFormPart = [&](std::size_t index)
    {
        std::string_view token = tokens.view(index);
        while (!token.empty() && token.back() == ',')
            token.remove_suffix(1);
        return std::string(token);
    };
    // A missing or malformed wire id is not an error in the "EMPTY," forms.
    const auto optionalWireId = [&](std::size_t index)
    {
        unsigned value = 0;
        if (tokens.getNamedInteger(index, "wid", value))
            wid = value;
    };
    // "<name>=<number>" with at least one character after "=" and a number parseInt32 reads.
    const auto namedInteger = [&](std::size_t index, std::string_view name, int& value)
    { return ZIRAProtocol::getTokenInteger(tokens.view(index), name, value); };

    bool ok = false;
    Util::Rectangle result;
    // The number of tokens, the command included, selects the form. Two to five tokens are the
    // "EMPTY" forms, which cover the whole area; seven or eight name a rectangle. Leaving a case
    // before `ok` is set is how each one reports a malformed message.
    switch (count)
    {
    case 2:
        if (tokens.tokenEquals(1, "EMPTY"))
        {
            part = AllParts;
            result = whole;
            ok = true;
        }
        break;
    case 3:
    case 4:
    case 5:
        if (!tokens.tokenEquals(1, "EMPTY,"))
            break;
        // Three tokens are the command, "EMPTY," and the wire id, with no part, so all parts are
        // meant. With four, the part sits before the wire id, and with five, part and mode do.
        if (count == 3)
            part = AllParts;
        else
            part = emptyFormPart(2);
        if (count == 5)
        {
            std::size_t pos = 0;
            // Starts at the token's first character. `pos` is not compared with the token's length
            // afterwards, so only the parser's own result decides.
            const Util::ParseResult<std::int32_t> parsed = Util::parseInt32(tokens.view(3), pos);
            if (!parsed.ok())
                break;
            mode = parsed.value;
        }
        // The wire id is the last token in each of these forms: index 2, 3 or 4.
        optionalWireId(count - 1);
        result = whole;
        ok = true;
        break;
    case 7:
    case 8:
    {
        // Moves along with the tokens read, so one sequence serves both lengths: the wire id is
        // found at index 6 without a mode and at 7 with one.
        std::size_t index = 1;
        if (!ZIRAProtocol::getTokenString(tokens.view(index++), "part", part))
            break;
        if (count == 8)
        {
            int value = 0;
            if (!namedInteger(index++, "mode", value))
                break;
            mode = value;
        }
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        // `||` evaluates from left to right and stops at the first failure, so `index` advances in
        // token order. A negative position or size rejects the whole message.
        if (!namedInteger(index++, "x", x) || x < 0 || !namedInteger(index++, "y", y) || y < 0 ||
            !namedInteger(index++, "width", width) || width < 0 ||
            !namedInteger(index++, "height", height) || height < 0)
            break;
        unsigned value = 0;
        // Here, unlike in the "EMPTY," forms, the wire id is required.
        if (!tokens.getNamedInteger(index, "wid", value))
            break;
        wid = value;
        // The rectangle stores its right and bottom edges, not the size. They are capped, so a
        // message reaching past the 32-bit range becomes an area that ends at its limit.
        result = Util::Rectangle{x, y, endWithin32Bits(x, width), endWithin32Bits(y, height)};
        ok = true;
        break;
    }
    default:
        break;
    }

    if (!ok)
    {
        LOG_ERR("Unexpected invalidatetiles request [" << message << "].");
        part = AllParts;
        return Util::Rectangle{0, 0, 0, 0};
    }
    return result;
}

// Calls `invalidate()` on each tile that the area touches. Entries stay in cache and index, so
// `_cacheSize` does not change and later deltas still have their base.
void TileCache::invalidateBucket(const Bucket& bucket, std::int64_t left, std::int64_t top,
                                 std::int64_t right, std::int64_t bottom)
{
    for (const IndexSlot& slot : bucket)
    {
        // Widened before adding, as position plus extent can exceed 32 bits. For a tile from 0 to
        // 3840 and an area starting at 3840, the larger left edge and the smaller right edge are
        // both 3840, which counts as a hit.
        const std::int64_t tileLeft = slot.tilePosX;
        const std::int64_t tileTop = slot.tilePosY;
        const std::int64_t tileRight = tileLeft + slot.tileWidth;
        const std::int64_t tileBottom = tileTop + slot.tileHeight;
        // Closed intervals: tiles sharing only an edge or a corner are hit too.
        if (std::max(tileLeft, left) <= std::min(tileRight, right) &&
            std::max(tileTop, top) <= std::min(tileBottom, bottom))
            slot.entry->tile->invalidate();
    }
}

// False means only that the cache was empty; true does not say that a tile was hit. `mode` has to
// match even when all parts are named.
bool TileCache::invalidateTiles(const std::string& part, int mode, int x, int y, int width,
                                int height, CanonicalViewId viewId)
{
    LOG_TRC("Removing invalidated tiles: part: "
            << part << ", mode: " << mode << ", x: " << x << ", y: " << y << ", width: " << width
            << ", height: " << height << ", viewid: " << viewId);
    _owner.check();

    if (_cache.empty())
    {
        LOG_TRC("Removing invalidated tiles: cache was empty");
        return false;
    }

    // The view is not compared: tiles of every view show the same document.
    const std::int64_t left = x;
    const std::int64_t top = y;
    // `left` is already 64 bits wide, so the sum cannot overflow whatever the arguments are.
    const std::int64_t right = left + width;
    const std::int64_t bottom = top + height;
    if (part == AllParts)
    {
        for (const auto& [key, bucket] : _partIndex)
            if (key.second == mode)
                invalidateBucket(bucket, left, top, right, bottom);
    }
    else
    {
        // Only the bucket of this part and mode is scanned. A pair without cached tiles has no
        // bucket, and then there is nothing to do.
        const auto it = _partIndex.find({part, mode});
        if (it != _partIndex.end())
            invalidateBucket(it->second, left, top, right, bottom);
    }
    return true;
}

bool TileCache::invalidateTilesFromMessage(const std::string& message, CanonicalViewId viewId)
{
    std::string part;
    int mode = 0;
    TileWireId wid = 0;
    const Util::Rectangle rect = parseInvalidateMsg(message, part, mode, wid);
    // The edges are turned back into sizes. With x 2147483000 and width 1000, the capped right
    // edge gives a width of 647, and `invalidateTiles` arrives at the same edge again.
    return invalidateTiles(part, mode, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, viewId);
}

// State

void TileCache::dumpState(std::ostream& os) const
{
    std::uint64_t totalSize = 0;
    std::uint64_t totalCapacity = 0;

    os << "\n  TileCache:";
    // This size includes `EntryOverhead` for each tile and leaves out the streams. The total
    // capacity printed further down does the reverse, so the two figures are not meant to agree.
    os << "\n    num: " << _cache.size() << ", size: " << _cacheSize << " (max: " << _maxCacheSize
       << ") bytes\n";
    for (const auto& [key, entry] : _cache)
    {
        const TileData& tile = *entry.tile;
        os << "    " << std::setw(4) << key.getWireId() << '\t' << std::setw(6) << tile.size()
           << " bytes\t'" << keyText(key) << ' ';
        tile.dumpDeltas(os);
        os << '\n';
        totalSize += tile.size();
        totalCapacity += tile.capacity();
    }

    for (std::size_t type = 0; type < _streamCache.size(); ++type)
    {
        std::uint64_t size = 0;
        std::uint64_t capacity = 0;
        for (const auto& [name, blob] : _streamCache[type])
        {
            size += blob->size();
            capacity += blob->capacity();
        }
        os << "    stream cache: " << type << ", num: " << _streamCache[type].size()
           << ", size: " << size << " (" << capacity << ") bytes\n";
        for (const auto& [name, blob] : _streamCache[type])
            os << "    " << name << '\t' << std::setw(6) << blob->size() << " (" << std::setw(6)
               << blob->capacity() << ") bytes\n";
        totalSize += size;
        totalCapacity += capacity;
    }

    os << "    total size: " << totalSize << ", total capacity: " << totalCapacity << " bytes\n";

    os << "    tiles being rendered " << _tilesBeingRendered.size() << '\n';
    for (const auto& [key, rendering] : _tilesBeingRendered)
        rendering->dumpState(os);
}

// Verifies what `indexEntry`, `eraseEntry` and `storeBlob` maintain: the links between entries and
// slots in both directions, and the accounted size. Returns false at the first mismatch.
bool TileCache::checkIndexForTest() const
{
    std::size_t indexed = 0;
    for (auto bucket = _partIndex.begin(); bucket != _partIndex.end(); ++bucket)
    {
        // `eraseEntry` drops a bucket with its last slot, so an empty one means that a removal
        // went wrong.
        if (bucket->second.empty())
            return false;
        for (std::size_t slot = 0; slot < bucket->second.size(); ++slot)
        {
            const IndexSlot& entry = bucket->second[slot];
            if (entry.entry->bucket != bucket || entry.entry->slot != slot)
                return false;
            ++indexed;
        }
    }
    // Together with the check of each entry below, equal counts show that no entry is missing from
    // the index and no slot is left over.
    if (indexed != _cache.size())
        return false;

    std::uint64_t accounted = 0;
    for (const auto& [key, entry] : _cache)
    {
        // `storeBlob` creates an entry only together with its keyframe, so a tile without a wire
        // id must not occur.
        if (!entry.tile || entry.tile->getWireIds().empty())
            return false;
        const auto& [part, mode] = entry.bucket->first;
        const IndexSlot& slot = entry.bucket->second[entry.slot];
        if (part != key.getPart() || mode != key.getMode() || slot.entry != &entry ||
            slot.tilePosX != key.getTilePosX() || slot.tilePosY != key.getTilePosY() ||
            slot.tileWidth != key.getTileWidth() || slot.tileHeight != key.getTileHeight())
            return false;
        accounted += entry.tile->capacity() + EntryOverhead;
    }
    // Recomputed from the current capacities, this catches a store, append or eviction that failed
    // to book its change.
    return accounted == _cacheSize;
}
