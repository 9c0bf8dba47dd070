// The tiles of one document broker: its tile cache, the version counter of tile requests and
// the count of tiles asked of the kit.
//
// Tiles are served from the tile cache where it holds them valid; the rest are rendered by the
// kit, and the views that asked subscribe to those renderings, which the cache answers when the
// kit's "tile:" or "tilecombine:" response arrives. Nothing is served before the document has a
// tile cache.
//
// Life: a member of its `DocumentBroker`, made by the broker's constructor from the broker's
// context (BrokerContext.hpp), through which it reaches the kit, the clock and the thread check.
//
// Threads: the broker's poll thread, like the broker; `getTileVersion` from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ClientSession;
class BrokerContext;
class Message;
class StringVector;
class TileCache;
class TileCombined;
class TileDesc;

class BrokerTiles
{
public:
    using Clock = std::chrono::steady_clock;

    /// No tile cache until the document's load makes one. The broker of `broker` owns this
    /// object.
    explicit BrokerTiles(const BrokerContext& broker);
    ~BrokerTiles();

    BrokerTiles(const BrokerTiles&) = delete;
    BrokerTiles& operator=(const BrokerTiles&) = delete;

    /// The page's "tile" command of `session`: a valid cached tile is sent at once, else the
    /// kit renders it (also when a rendering of it is in progress). `fromClient` makes the
    /// tile go to the page as a keyframe. Throws BadArgumentException for a bad descriptor.
    void handleTileRequest(const StringVector& tokens, bool fromClient,
                           const std::shared_ptr<ClientSession>& session);

    /// The tiles of `tileCombined` for `session` (from the page with `fromClient`, else from an
    /// invalidation): each gets the request's new version; the ones the cache lacks, holds
    /// invalid or holds with too long a delta chain go to the kit in one "tilecombine"; then
    /// the request joins the session's requested tiles, which are drained.
    void handleTileCombinedRequest(TileCombined& tileCombined, bool fromClient,
                                   const std::shared_ptr<ClientSession>& session);

    /// Adds `tile` (ver set to `version`, oldwid 0 with `forceKeyframe`) to `tilesToRender` and
    /// subscribes `session` to its rendering, unless a rendering of at least its ver, started
    /// less than the cache's stall threshold before `now`, is joined instead. True when it
    /// joined one, or when the list was empty or its last tile is combinable with `tile`.
    bool requestTileRendering(TileDesc& tile, bool forceKeyframe, int version,
                              Clock::time_point now, std::vector<TileDesc>& tilesToRender,
                              const std::shared_ptr<ClientSession>& session);

    /// Sends `tileCombined` to the kit as a "tilecombine" render request.
    void sendTileCombine(const TileCombined& tileCombined);

    /// Drains `session`'s requested tiles, visible ones first: cached valid tiles go to the
    /// page as far as its tiles on the fly allow, the others to the kit in as few
    /// "tilecombine" requests as their sizes allow. The queue is empty afterwards.
    void sendRequestedTiles(const std::shared_ptr<ClientSession>& session);

    /// The kit's "tile:", "tilecombine:" and "tilegone:" responses: stored in the tile cache,
    /// which sends them to the subscribed views. Malformed ones are logged and dropped.
    void handleTileResponse(const std::shared_ptr<Message>& message);
    void handleTileCombinedResponse(const std::shared_ptr<Message>& message);
    void handleTileGoneResponse(const std::shared_ptr<Message>& message);

    /// The kit's invalidation `message` for `viewId` applied to the tile cache.
    void invalidateTiles(const std::string& message, int viewId);
    /// Empties the tile cache; slide layers are only passed through, never kept.
    void clearCaches();

    /// The document's tile cache; null before the document is loaded.
    TileCache* getTileCache() const { return _tileCache.get(); }
    /// Gives the document `cache`, owned by the calling thread (the broker's, or a test's for a
    /// broker not started).
    void setTileCache(std::unique_ptr<TileCache> cache);

    /// The version counter of tile requests and the number of tiles asked of the kit.
    std::uint64_t getTileVersion() const { return _tileVersion.load(); }
    std::uint32_t getRenderedTileCount() const { return _renderedTileCount; }

private:
    const BrokerContext& _broker;
    std::unique_ptr<TileCache> _tileCache;
    /// Only grows; a tile takes its low 32 bits as its ver.
    std::atomic<std::uint64_t> _tileVersion{0};
    std::uint32_t _renderedTileCount = 0;
};
