// A client session's tiles: the tiles its page asked for that wait to be sent, the tiles sent
// and not yet acknowledged (on the fly), and the wire id the page holds per tile.
//
// Tile frames are sent as keyframes or deltas against what the page last got (`sendTileNow`),
// at most about a screenful unacknowledged (`shouldSendTileNow`); the page's acknowledgements
// ("tileprocessed") and the broker's clock take tiles off the fly. The kit's invalidations are
// turned into requests for the tiles of the view's panes (`handleTileInvalidation`).
//
// Threads: the broker's poll thread only, like the session that owns it.
#pragma once

#include "common/TileDesc.hpp"
#include "wsd/ClientWireIds.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ClientSessionContext;
class TileCache;
class TileData;

class ClientTiles
{
public:
    /// A tile sent to the page and not yet acknowledged: its wire id and when it went.
    using TileInFlight = std::pair<TileWireId, std::chrono::steady_clock::time_point>;

    /// The most tiles one request of the page may ask for, one acknowledgement of it hold and
    /// one invalidation ask for: what a screen can show. An 8K screen in tiles of 256 pixels,
    /// with a row and a column of tiles beyond each edge, is 32 x 19 = 608 tiles; more can only
    /// come of the page's fault (tiny tiles, a huge visible area), and each tile costs memory
    /// and rendering.
    static constexpr std::size_t MaxTilesPerMessage = 1024;

    /// The tiles of `session`'s view; the session owns them and outlives them.
    explicit ClientTiles(ClientSessionContext& session);

    ClientTiles(const ClientTiles&) = delete;
    ClientTiles& operator=(const ClientTiles&) = delete;

    /// The tiles the page asked for that wait to be sent, the tiles sent and not acknowledged
    /// (in queuing order, stamped with the broker's clock), and the wire id last sent per tile.
    std::deque<TileDesc>& getRequestedTiles() { return _requestedTiles; }
    const std::deque<TileDesc>& getRequestedTiles() const { return _requestedTiles; }
    std::vector<TileInFlight>& getTilesOnFly() { return _tilesOnFly; }
    const std::vector<TileInFlight>& getTilesOnFly() const { return _tilesOnFly; }
    ClientWireIds& getClientWireIds() { return _clientWireIds; }

    /// The outgoing queue took a tile frame of wire id `queued` (none for another message) at
    /// `now` and dropped the frames of `dropped`: these leave the fly, that one goes on it.
    void onFramesQueued(const std::vector<TileWireId>& dropped, std::optional<TileWireId> queued,
                        std::chrono::steady_clock::time_point now);

    /// Queues `tile` for `desc` as a "tile:" keyframe or a "delta:" frame against the wire id
    /// the page last got of it, when `shouldSendTileNow` allows; false when kept back or not
    /// queued. The first tile tells the kit "firsttilesent".
    bool sendTileNow(const TileDesc& desc, const std::shared_ptr<TileData>& tile);

    /// Whether a tile may go now: always for a view without a visible area, while fewer tiles
    /// than `getTilesOnFlyUpperLimit` are unacknowledged, and for tiles with an id; past the
    /// limit only the tiles of the visible panes (or of the selected part, when the visible
    /// area is of another one).
    bool shouldSendTileNow(const TileDesc& desc) const;

    /// The tiles that fit the visible area (at most `MaxTilesPerMessage`), plus 10 %, at least
    /// 10; 200 without tile sizes.
    std::size_t getTilesOnFlyUpperLimit() const;

    /// How a tile stands to the view: 0 a special request (an id), 1 another part or mode, 2
    /// far from every pane (or no visible area), 3 near the main pane, 4 in a pane.
    std::uint8_t getTileVisibility(const TileDesc& desc) const;

    /// Drops the unacknowledged tiles older than 10 s at `now` (the broker's clock), with the
    /// ones within a second of that beside them.
    void removeOutdatedTilesOnFly(std::chrono::steady_clock::time_point now);

    /// The page acknowledged `wid`: its first entry on the fly goes (INF line when none).
    void onTileProcessed(TileWireId wid);
    /// One item of "tileprocessed wids=<list>": an unsigned 32-bit wire id, acknowledged; an
    /// invalid item is skipped with a warning.
    void handleTileProcessedItem(std::string_view item);
    /// Hands every item of the comma-separated list of `length` bytes at `text`, up to a line
    /// feed, to `handleTileProcessedItem`; empty items are skipped.
    void forEachCommaItem(const char* text, std::size_t length);

    /// The wire id last sent of `desc`'s tile (0 when none), replaced by `desc`'s wid.
    TileWireId exchangeLastSentWireId(const TileDesc& desc);

    /// The kit's "invalidatetiles:" `message`: the broker's cache drops the tiles, and the
    /// view asks for the tiles of its panes that the area touches.
    void handleTileInvalidation(const std::string& message);
    /// The tiles of the view's panes (top-left, top band, left band, main) that the
    /// invalidation `message` touches, each once, old wire id 1 when `cache` is null or holds
    /// the tile (0 makes the kit render a keyframe), at most `MaxTilesPerMessage` of them (the
    /// first rows first); none when the view shows no tile grid, is closing, or shows another
    /// part.
    std::vector<TileDesc> getInvalidatedTiles(const std::string& message, TileCache* cache) const;

private:
    ClientSessionContext& _session;
    std::deque<TileDesc> _requestedTiles;
    std::vector<TileInFlight> _tilesOnFly;
    ClientWireIds _clientWireIds;
    bool _firstTileSent = false;
};
