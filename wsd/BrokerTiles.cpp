// The broker's tiles: requests of the views answered from the tile cache or rendered by the kit,
// the drain of each view's requested tiles, and the kit's tile responses stored in the cache,
// which sends them to the views that wait for them; see BrokerTiles.hpp.

#include "wsd/BrokerTiles.hpp"

#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/ProcUtil.hpp"
#include "common/StringVector.hpp"
#include "common/TileDesc.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/BrokerContext.hpp"
#include "wsd/Process.hpp"
#include "wsd/TileCache.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <vector>

namespace
{

/// Tiles that may travel in one "tilecombine": all but their positions agree.
bool isCombinable(const TileDesc& a, const TileDesc& b)
{
    // Plain equality on each field, hence transitive: comparing a tile with one member of a group
    // settles it for the whole group. Versions and wire ids may differ.
    return a.getPart() == b.getPart() && a.getMode() == b.getMode() &&
           a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight() &&
           a.getTileWidth() == b.getTileWidth() && a.getTileHeight() == b.getTileHeight() &&
           a.getCanonicalViewId() == b.getCanonicalViewId();
}

/// The ver of a tile: the low 32 bits of the broker's counter.
int tileVersionOf(std::uint64_t counter)
{
    // The counter is wider than the ver, so the ver wraps: a counter of 4294967298 gives 2, and
    // one just above 2147483647 gives a negative ver.
    return static_cast<int>(static_cast<std::uint32_t>(counter));
}

/// "(part,mode,x,y)" for log lines.
std::string tilePlace(const TileDesc& tile)
{
    return '(' + tile.getPart() + ',' + std::to_string(tile.getMode()) + ',' +
           std::to_string(tile.getTilePosX()) + ',' + std::to_string(tile.getTilePosY()) + ')';
}

/// The page's record of `tile` restarts, so the tile next goes to it from its keyframe.
void forgetSentWireId(ClientSession& session, const TileDesc& tile)
{
    session.getClientWireIds().forget(tile);
}

} // namespace

// There is no tile cache until `setTileCache`; until then requests and responses are dropped.
BrokerTiles::BrokerTiles(const BrokerContext& broker) : _broker(broker) {}

BrokerTiles::~BrokerTiles() = default;

void BrokerTiles::invalidateTiles(const std::string& message, int viewId)
{
    _broker.assertCorrectThread();
    if (_tileCache)
        _tileCache->invalidateTilesFromMessage(message, viewId);
}

void BrokerTiles::clearCaches()
{
    if (_tileCache)
        _tileCache->clear();
}

// Answers one tile from the cache when its copy is valid, otherwise subscribes the view and asks
// the kit. Unlike the combined request, it does not go through the session's queue of requested
// tiles.
void BrokerTiles::handleTileRequest(const StringVector& tokens, bool fromClient,
                                    const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();

    TileDesc tile = TileDesc::parse(tokens);
    // The view id is taken from the session, whatever the request's tokens say, and must be set
    // before the cache lookup below.
    tile.setCanonicalViewId(session->getCanonicalViewId());
    tile.setVersion(tileVersionOf(++_tileVersion));
    LOG_TRC("Tile request for " << tile.serialize());

    if (!_tileCache)
    {
        LOG_WRN("Tile request without a loaded document?");
        return;
    }

    if (fromClient)
    {
        LOG_TRC("forcing a keyframe for tilecombined tile");
        forgetSentWireId(*session, tile);
    }

    const Tile cached = _tileCache->lookupTile(tile);
    // Null means the tile was never cached or is gone; a tile that is present but invalid is
    // outdated and can still serve as the base of a delta.
    if (cached && cached->isValid())
    {
        // A wire id of 0 carries no number of its own, so the tile goes out under the last one in
        // the cache.
        if (tile.getWireId() == 0)
            tile.setWireId(cached->getLastWireId());
        session->sendTileNow(tile, cached);
        return;
    }

    // An oldwid of 0 asks for a keyframe, needed when there is nothing to append a delta to or
    // when the stored chain has grown too long.
    if (!cached || cached->tooLarge())
        tile.setOldWireId(0);

    // Subscribe before asking the kit: the response is sent to the views registered with the cache
    // at that time.
    _tileCache->subscribeToTileRendering(tile, session, _broker.now());

    // The request carries the oldwid decided above: a delta against what the client holds
    // would be dropped by a cache that has no keyframe to append it to.
    LOG_DBG("Sending render request for tile " << tilePlace(tile) << '.');
    if (const std::shared_ptr<ChildProcess> child = _broker.getChildProcess())
        child->sendFrame(tile.serialize("tile "));
    ++_renderedTileCount;
}

// Works in two steps. Missing, oversized and outdated tiles are requested from the kit first; then
// all tiles are merged into the session's queue and drained, which sends the valid ones. The drain
// meets the tiles just requested again, finds them being rendered at the same version and only
// subscribes.
void BrokerTiles::handleTileCombinedRequest(TileCombined& tileCombined, bool fromClient,
                                            const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();
    LOG_TRC("TileCombined request for " << tileCombined.serialize() << " from "
                                        << (fromClient ? "client" : "wsd"));

    if (!_tileCache)
    {
        LOG_WRN("Combined tile request without a loaded document?");
        return;
    }

    const Clock::time_point current = _broker.now();
    // One version for the whole request, so its tiles compare equal in age when the drain looks at
    // renderings in progress.
    const std::uint64_t counter = ++_tileVersion;
    const int version = tileVersionOf(counter);
    std::vector<TileDesc> tilesToRender;
    bool forced = false;

    for (TileDesc& tile : tileCombined.getTiles())
    {
        tile.setVersion(version);

        // With oldwid 0 the page says that it holds nothing of this tile. The oldwid becomes 1 and
        // stays so if the tile is cached, even outdated, so the kit may still extend the cached
        // chain; if it is not cached or too large, it goes back to 0 below and a keyframe is
        // rendered.
        if (fromClient && tile.getOldWireId() == 0)
        {
            LOG_TRC("forcing a keyframe for tilecombined tile " << tilePlace(tile) << '.');
            forgetSentWireId(*session, tile);
            // 1, not 0: the tile may still be served from the cache below.
            tile.setOldWireId(1);
            forced = true;
        }

        const Tile cached = _tileCache->lookupTile(tile);
        // An oversized tile is rendered afresh even when it is valid, which replaces its long
        // chain; the drain may meanwhile serve the old copy.
        if (!cached || cached->tooLarge())
        {
            tile.setOldWireId(0);
            requestTileRendering(tile, true, version, current, tilesToRender, session);
        }
        else if (!cached->isValid())
            requestTileRendering(tile, false, version, current, tilesToRender, session);
        // A valid tile with a short delta chain is served from the queue below.
    }

    if (forced)
        tileCombined.setHasOldWireId();

    if (!tilesToRender.empty())
        sendTileCombine(TileCombined::fromTiles(tilesToRender));

    std::deque<TileDesc>& requested = session->getRequestedTiles();
    if (requested.empty())
        requested.assign(tileCombined.getTiles().begin(), tileCombined.getTiles().end());
    else
    {
        // Left-over tiles take the session's current view id before they are matched and drained.
        // Under an older id they would not be combinable with the new ones and would need a
        // separate message.
        for (TileDesc& queued : requested)
            queued.setCanonicalViewId(session->getCanonicalViewId());
        for (const TileDesc& tile : tileCombined.getTiles())
        {
            // A tile asked for twice is queued once: it keeps its place and takes the newer
            // version and wire ids. A queue of A, B merged with a request for B, C becomes A, B,
            // C.
            const auto it = std::find_if(requested.begin(), requested.end(),
                                         [&tile](const TileDesc& queued)
                                         { return TileCache::KeyEqual()(queued, tile); });
            if (it == requested.end())
                requested.push_back(tile);
            else
            {
                it->setVersion(tile.getVersion());
                it->setOldWireId(tile.getOldWireId());
                it->setWireId(tile.getWireId());
            }
        }
    }

    sendRequestedTiles(session);
}

// Subscribes `session` to the tile and, unless a recent enough rendering is under way, adds the
// tile to `tilesToRender`. Sending that list is left to the caller. Returns whether the tile can
// share a message with the one added before it.
bool BrokerTiles::requestTileRendering(TileDesc& tile, bool forceKeyframe, int version,
                                       Clock::time_point now, std::vector<TileDesc>& tilesToRender,
                                       const std::shared_ptr<ClientSession>& session)
{
    // Compares the version the tile came with, before `version` replaces it: a rendering at 7
    // serves a tile of version 5, while a tile of version 9 is requested anew. Setting the new
    // version first would make the drain, which raises the counter, repeat requests already under
    // way. Nothing is added to the list here, so true leaves the caller's grouping unaffected.
    if (_tileCache->hasTileBeingRendered(tile, now) &&
        _tileCache->getTileBeingRenderedVersion(tile) >= tile.getVersion())
    {
        _tileCache->subscribeToTileRendering(tile, session, now);
        return true;
    }

    tile.setVersion(version);
    if (forceKeyframe)
    {
        LOG_TRC("Forcing keyframe for tile was oldwid " << tile.getOldWireId());
        tile.setOldWireId(0);
    }

    // Checking the last tile is enough: if each tile agrees with the one before it, all of them
    // agree.
    const bool combinable = tilesToRender.empty() || isCombinable(tilesToRender.back(), tile);
    // The list gets a copy, so version and oldwid must be final by this line.
    tilesToRender.push_back(tile);
    ++_renderedTileCount;
    _tileCache->subscribeToTileRendering(tile, session, now);
    return combinable;
}

void BrokerTiles::sendTileCombine(const TileCombined& tileCombined)
{
    const std::string request = tileCombined.serialize("tilecombine");
    LOG_TRC("Some of the tiles were not prerendered. Sending residual tilecombine: " << request);
    if (const std::shared_ptr<ChildProcess> child = _broker.getChildProcess())
        child->sendFrame(request);
}

// Empties the session's queue: valid tiles are sent at once, the rest are subscribed to and
// requested from the kit in as few messages as their fields allow.
void BrokerTiles::sendRequestedTiles(const std::shared_ptr<ClientSession>& session)
{
    _broker.assertCorrectThread();

    const Clock::time_point current = _broker.now();
    // Done before the early return, so the record of tiles on the fly is tidied even when nothing
    // is queued, and before any tile is sent against the limit.
    session->removeOutdatedTilesOnFly(current);

    if (session->getRequestedTiles().empty() || !_tileCache)
        return;
    std::deque<TileDesc> queue;
    // The whole queue is taken out first, so sending tiles cannot disturb the loop over them.
    queue.swap(session->getRequestedTiles());

    std::vector<TileDesc> tilesToRender;
    bool allCombinable = true;
    bool versionBumped = false;

    const auto process = [&](TileDesc& tile)
    {
        const Tile cached = _tileCache->lookupTile(tile);
        if (cached && cached->isValid())
        {
            if (tile.getWireId() == 0)
                tile.setWireId(cached->getLastWireId());
            // A tile kept back for the limit of tiles on the fly leaves the queue for good: the
            // page asks again after its next acknowledgement or invalidation.
            session->sendTileNow(tile, cached);
            return;
        }
        // The counter rises at most once per drain, and not at all when the cache answers
        // everything, so all new renderings of one drain share a version.
        if (!versionBumped)
        {
            ++_tileVersion;
            versionBumped = true;
        }
        // `&=` and not a short-circuiting form: the call has to run for every tile, also after one
        // proved not combinable, or the later tiles would never be requested. A keyframe is forced
        // only when nothing is cached.
        allCombinable &= requestTileRendering(tile, !cached, tileVersionOf(_tileVersion.load()),
                                              current, tilesToRender, session);
    };

    // Tiles the page shows now go first; the others in their order after them.
    std::vector<TileDesc> later;
    for (TileDesc& tile : queue)
    {
        // Keeps the order within both groups: queued tiles a, b, c with visibility 4, 1, 5 are
        // handled as a, c, b. The list for the kit is filled in the same order.
        if (session->getTileVisibility(tile) >= 4)
            process(tile);
        else
            later.push_back(std::move(tile));
    }
    for (TileDesc& tile : later)
        process(tile);

    if (tilesToRender.empty())
        return;
    if (allCombinable)
    {
        sendTileCombine(TileCombined::fromTiles(tilesToRender));
        return;
    }

    // Mixed tiles are split into one message per combination of shared fields, in order of first
    // appearance. Tiles of parts 0, 1, 0 give two messages, the first with both tiles of part 0.
    // Each group has at least one tile, so `front` is valid.
    std::vector<std::vector<TileDesc>> groups;
    for (const TileDesc& tile : tilesToRender)
    {
        const auto it = std::find_if(groups.begin(), groups.end(),
                                     [&tile](const std::vector<TileDesc>& group)
                                     { return isCombinable(group.front(), tile); });
        if (it == groups.end())
            groups.push_back({tile});
        else
            it->push_back(tile);
    }
    for (const std::vector<TileDesc>& group : groups)
        sendTileCombine(TileCombined::fromTiles(group));
}

void BrokerTiles::handleTileResponse(const std::shared_ptr<Message>& message)
{
    _broker.assertCorrectThread();
    const std::string firstLine = message->firstLine();
    LOG_DBG("Handling tile: " << firstLine);
    if (!_tileCache)
    {
        LOG_DBG("Dropping tile response without a tile cache: " << firstLine);
        return;
    }

    try
    {
        // With a header of 40 bytes, a message of 41 ends at the line feed and is dropped; one of
        // 42 passes a single byte on, starting at offset 41.
        const std::vector<char>& data = message->data();
        // At least one image byte follows the line feed.
        if (firstLine.size() + 1 < data.size())
        {
            const TileDesc tile = TileDesc::parseString(firstLine);
            const std::size_t offset = firstLine.size() + 1;
            _tileCache->saveTileAndNotify(tile, data.data() + offset, data.size() - offset);
        }
        else
            LOG_WRN("Dropping empty tile response: " << firstLine);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Failed to process tile response [" << firstLine << "]: " << ex.what());
    }
}

// The images lie back to back after the header line, in the order of its tiles, and only the sizes
// in the header tell where one ends and the next begins.
void BrokerTiles::handleTileCombinedResponse(const std::shared_ptr<Message>& message)
{
    _broker.assertCorrectThread();
    const std::string firstLine = message->firstLine();
    LOG_DBG("Handling tile combined: " << firstLine);
    if (!_tileCache)
    {
        LOG_DBG("Dropping tilecombine response without a tile cache: " << firstLine);
        return;
    }

    try
    {
        const std::vector<char>& data = message->data();
        // A line feed follows the header, even with no image after it.
        if (firstLine.size() < data.size())
        {
            const TileCombined tileCombined = TileCombined::parseString(firstLine);
            const std::vector<TileDesc>& tiles = tileCombined.getTiles();
            // The check above guarantees that the offset is at most the message size, and each
            // step adds no more than what is left, so the unsigned subtraction below cannot wrap.
            std::size_t offset = firstLine.size() + 1;
            for (std::size_t i = 0; i < tiles.size(); ++i)
            {
                // The kit's sizes are not trusted: no slice reaches past the message.
                const int imgSize = tiles[i].getImgSize();
                // With 100 bytes left and sizes of 60 and 50, the first image is saved and the
                // second does not fit the remaining 40. The loop then stops instead of skipping
                // one tile, because each later position depends on the sizes before it.
                if (imgSize < 0 || static_cast<std::size_t>(imgSize) > data.size() - offset)
                {
                    LOG_ERR("Dropping " << (tiles.size() - i)
                                        << " tiles of a tilecombine response whose images do "
                                           "not fit its "
                                        << data.size() << " bytes: " << firstLine);
                    break;
                }
                // A size of 0 is passed on as well, unlike in the single tile response, where an
                // empty image is dropped.
                _tileCache->saveTileAndNotify(tiles[i], data.data() + offset,
                                              static_cast<std::size_t>(imgSize));
                offset += static_cast<std::size_t>(imgSize);
            }
        }
        else
            LOG_INF("Dropping empty tilecombine response: " << firstLine);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Failed to process tile response [" << firstLine << "]: " << ex.what());
    }
}

void BrokerTiles::handleTileGoneResponse(const std::shared_ptr<Message>& message)
{
    _broker.assertCorrectThread();
    const std::string firstLine = message->firstLine();
    LOG_DBG("Handling gone tile: " << firstLine);
    if (!_tileCache)
        return;

    // A header that cannot be parsed costs only this message: the exception is logged and does not
    // reach the poll loop.
    try
    {
        _tileCache->forgetGoneTile(TileDesc::parseString(firstLine));
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Failed to process gone tile [" << firstLine << "]: " << ex.what() << '.');
    }
}

// Replaces the cache, destroying the former one; null leaves the broker without a cache.
void BrokerTiles::setTileCache(std::unique_ptr<TileCache> cache)
{
    _tileCache = std::move(cache);
    // The cache is bound to the calling thread, so this has to be called on the thread that will
    // use the cache afterwards.
    if (_tileCache)
        _tileCache->setThreadOwner(ProcUtil::getThreadId());
}
