// A client session's tiles; see ClientTiles.hpp.

#include "wsd/ClientTiles.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Util.hpp"
#include "wsd/ClientSessionContext.hpp"
#include "wsd/ClientViewState.hpp"
#include "wsd/SessionBroker.hpp"
#include "wsd/TileCache.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace
{

/// Unacknowledged tiles older than this are taken as lost.
constexpr std::chrono::milliseconds::rep TileOnFlyTimeoutMs = 10000;
/// Once one timed out, those this close to it go along.
constexpr std::chrono::milliseconds::rep TileOnFlyGraceMs = 9001;

/// Edges in 64 bits: positions and sizes from the kit and the page may add up past 32 bits.
struct Area
{
    std::int64_t left;
    std::int64_t top;
    std::int64_t right;
    std::int64_t bottom;

    /// Touching edges count.
    bool intersects(const Area& other) const
    {
        return std::min(right, other.right) >= std::max(left, other.left) &&
               std::min(bottom, other.bottom) >= std::max(top, other.top);
    }
};

Area tileArea(const TileDesc& desc)
{
    return Area{desc.getTilePosX(), desc.getTilePosY(),
                std::int64_t(desc.getTilePosX()) + desc.getTileWidth(),
                std::int64_t(desc.getTilePosY()) + desc.getTileHeight()};
}

/// Integer division rounded up, for the non-negative edges of panes.
std::int64_t divideRoundingUp(std::int64_t value, std::int64_t divisor)
{
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

} // namespace

ClientTiles::ClientTiles(ClientSessionContext& session) : _session(session) {}

void ClientTiles::onFramesQueued(const std::vector<TileWireId>& dropped,
                                 std::optional<TileWireId> queued,
                                 std::chrono::steady_clock::time_point now)
{
    for (const TileWireId wid : dropped)
    {
        const auto it =
            std::find_if(_tilesOnFly.begin(), _tilesOnFly.end(),
                         [wid](const TileInFlight& entry) { return entry.first == wid; });
        if (it != _tilesOnFly.end())
            _tilesOnFly.erase(it);
    }

    if (queued)
        _tilesOnFly.emplace_back(*queued, now);
}

// ---- Tile delivery ---------------------------------------------------------------------------

namespace
{

/// The visible area with its near edges clamped at 0; empty when it encloses nothing.
struct VisibleArea
{
    explicit VisibleArea(const Rectangle& area)
        : x(std::max<std::int64_t>(area.left, 0)), y(std::max<std::int64_t>(area.top, 0)),
          right(area.right), bottom(area.bottom)
    {
    }

    bool empty() const { return x >= right || y >= bottom; }

    std::int64_t x;
    std::int64_t y;
    std::int64_t right;
    std::int64_t bottom;
};

} // namespace

std::size_t ClientTiles::getTilesOnFlyUpperLimit() const
{
    const ClientViewState& view = _session.getViewState();
    if (view.tileWidthTwips == 0 || view.tileHeightTwips == 0)
        return 200;

    const VisibleArea area(view.visibleArea);
    const std::int64_t columns =
        area.right / view.tileWidthTwips - area.x / view.tileWidthTwips + 1;
    const std::int64_t rows =
        area.bottom / view.tileHeightTwips - area.y / view.tileHeightTwips + 1;
    // Sizes the page reports: more tiles than a screen shows (or an overflowing count) are
    // no view's.
    constexpr auto Max = static_cast<std::int64_t>(MaxTilesPerMessage);
    const std::int64_t tiles = columns <= 0 || rows <= 0     ? 0
                               : columns > Max || rows > Max ? Max
                                                             : std::min(columns * rows, Max);
    const float limit = std::max(static_cast<float>(tiles) * 1.1f, 10.0f);
    return static_cast<std::size_t>(limit);
}

bool ClientTiles::shouldSendTileNow(const TileDesc& desc) const
{
    const ClientViewState& view = _session.getViewState();
    if (VisibleArea(view.visibleArea).empty())
        return true;
    if (_tilesOnFly.size() < getTilesOnFlyUpperLimit())
        return true;
    if (desc.getId() >= 0)
        return true;
    if (view.visibleAreaPart == view.part && view.visibleAreaMode == view.selectedMode)
        return getTileVisibility(desc) >= 3;
    return desc.getPart() == view.part && desc.getMode() == view.selectedMode;
}

std::uint8_t ClientTiles::getTileVisibility(const TileDesc& desc) const
{
    const ClientViewState& view = _session.getViewState();
    const VisibleArea area(view.visibleArea);
    if (area.empty())
        return 2;

    const bool inPart = _session.isTextDocument() ||
                        (desc.getPart() == view.part && desc.getMode() == view.selectedMode);
    if (!inPart || desc.getId() >= 0)
        return desc.getId() < 0 ? 1 : 0;

    const Area tile = tileArea(desc);
    const Area main{area.x + view.splitX, area.y + view.splitY, area.right, area.bottom};
    std::uint8_t result = 2;
    if (tile.intersects(main))
        result = 4;
    else
    {
        const std::int64_t margin = 2 * std::max(area.right - area.x, area.bottom - area.y);
        const Area near{main.left - margin, main.top - margin, main.right + margin,
                        main.bottom + margin};
        if (tile.intersects(near))
            result = 3;
    }

    if (view.splitX != 0 && view.splitY != 0 &&
        tile.intersects(Area{0, 0, view.splitX, view.splitY}))
        result = 4;
    if (view.splitY != 0 && tile.intersects(Area{main.left, 0, area.right, view.splitY}))
        result = 4;
    if (view.splitX != 0 && tile.intersects(Area{0, main.top, view.splitX, area.bottom}))
        result = 4;
    return result;
}

void ClientTiles::removeOutdatedTilesOnFly(std::chrono::steady_clock::time_point now)
{
    std::size_t dropped = 0;
    while (!_tilesOnFly.empty())
    {
        const TileInFlight& oldest = _tilesOnFly.front();
        const auto age =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - oldest.second).count();
        if (age <= TileOnFlyTimeoutMs && (dropped == 0 || age < TileOnFlyGraceMs))
            break;
        LOG_TRC(_session.getName()
                << ": Tracker tileID " << oldest.first << " was dropped because of time out ("
                << age << "ms). Tileprocessed message did not arrive in time.");
        _tilesOnFly.erase(_tilesOnFly.begin());
        ++dropped;
    }
    if (dropped > 0)
        LOG_WRN(_session.getName()
                << ": client not consuming tiles; stalled for 10 seconds: removed "
                   "tracking for "
                << dropped << " on the fly tiles");
}

void ClientTiles::onTileProcessed(TileWireId wid)
{
    const auto it = std::find_if(_tilesOnFly.begin(), _tilesOnFly.end(),
                                 [wid](const TileInFlight& entry) { return entry.first == wid; });
    if (it != _tilesOnFly.end())
        _tilesOnFly.erase(it);
    else
        LOG_INF("Tileprocessed message with an unknown wire-id '" << wid << "' from session "
                                                                  << _session.getId());
}

void ClientTiles::handleTileProcessedItem(std::string_view item)
{
    // Wire ids are unsigned 32-bit: a long session passes 2^31.
    std::size_t pos = 0;
    const Util::ParseResult<std::uint32_t> wid = Util::parseUInt32(item, pos);
    if (!wid.ok())
    {
        LOG_WRN(_session.getName() << ": Invalid syntax for tileprocessed wireid '"
                                   << Anonymizer::escapeForLog(item) << '\'');
        return;
    }
    onTileProcessed(wid.value);
}

void ClientTiles::forEachCommaItem(const char* text, std::size_t length)
{
    std::string_view list(text, length);
    list = list.substr(0, list.find('\n'));
    while (!list.empty())
    {
        const std::size_t comma = list.find(',');
        const std::string_view piece = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (!piece.empty())
            handleTileProcessedItem(piece);
    }
}

TileWireId ClientTiles::exchangeLastSentWireId(const TileDesc& desc)
{
    return _clientWireIds.exchange(desc);
}

bool ClientTiles::sendTileNow(const TileDesc& desc, const Tile& tile)
{
    if (!shouldSendTileNow(desc))
    {
        LOG_TRC(_session.getName() << ": Keeping tile in the cache for now: " << desc.serialize());
        return false;
    }
    if (!tile)
    {
        LOG_ERR(_session.getName() << ": No cached data to send for tile " << desc.serialize());
        return false;
    }

    const TileWireId lastSent = exchangeLastSentWireId(desc);
    const bool png = tile->size() >= 2 && tile->isPng();
    // The page lacks the keyframe when it holds nothing or what it holds predates the keyframe.
    const bool keyframe = lastSent == 0 || isWireIdAfter(tile->getFirstWireId(), lastSent) || png;

    if (_session.isClosing())
        return false;
    const std::string header = desc.serialize(keyframe ? "tile:" : "delta:", "\n");
    std::vector<char> frame;
    frame.reserve(header.size() + tile->size());
    frame.assign(header.begin(), header.end());
    const bool content = tile->appendChangesSince(frame, png ? 0 : lastSent);
    LOG_TRC(_session.getName() << ": Sending tile message: " << header.substr(0, header.size() - 1)
                               << " lastSendId " << lastSent << " content " << std::boolalpha
                               << content);

    // The frame is never empty (it has its header) and moves into the message uncopied.
    _session.sendToPage(std::make_shared<Message>(std::move(frame), Message::Dir::Out));

    if (const std::shared_ptr<SessionBroker> docBroker = _session.getBroker())
    {
        docBroker->recordFirstTileSent();
        if (!_firstTileSent)
        {
            _firstTileSent = true;
            _session.forwardToKit("firsttilesent");
        }
    }
    return true;
}

void ClientTiles::handleTileInvalidation(const std::string& message)
{
    const std::shared_ptr<SessionBroker> docBroker = _session.getBroker();
    if (!docBroker)
        return;
    docBroker->invalidateTiles(message, _session.getCanonicalViewId());

    if (_session.isVectorRendering())
    {
        LOG_TRC("Session [" << _session.getId()
                            << "] draws from vector primitives - skip invalidation");
        return;
    }

    std::vector<TileDesc> tiles = getInvalidatedTiles(message, docBroker->getTileCache());
    if (tiles.empty())
        return;

    TileCombined combined = TileCombined::fromTiles(tiles);
    combined.setCanonicalViewId(_session.getCanonicalViewId());
    docBroker->handleTileCombinedRequest(combined, false, _session.getSession());
}

std::vector<TileDesc> ClientTiles::getInvalidatedTiles(const std::string& message,
                                                       TileCache* cache) const
{
    const ClientViewState& view = _session.getViewState();
    const Rectangle& raw = view.visibleArea;
    // Sizes the page reported; a non-positive one names no tile grid.
    if (raw.left >= raw.right || raw.top >= raw.bottom || view.tileWidthPixel <= 0 ||
        view.tileHeightPixel <= 0 || view.tileWidthTwips <= 0 || view.tileHeightTwips <= 0 ||
        (view.part.empty() && !_session.isTextDocument()) || _session.isClosing())
        return {};

    std::string part;
    int mode = 0;
    TileWireId unusedWid = 0;
    const Util::Rectangle rect = TileCache::parseInvalidateMsg(message, part, mode, unusedWid);
    const Area invalid{rect.left, rect.top, rect.right, rect.bottom};

    const VisibleArea area(raw);
    std::vector<Area> panes;
    const auto addPane = [&](const Area& pane)
    {
        if (pane.intersects(invalid))
            panes.push_back(pane);
    };
    if (view.splitX != 0 && view.splitY != 0)
        addPane(Area{0, 0, view.splitX, view.splitY});
    if (view.splitY != 0)
        addPane(Area{area.x + view.splitX, 0, area.right, view.splitY});
    if (view.splitX != 0)
        addPane(Area{0, area.y + view.splitY, view.splitX, area.bottom});
    addPane(Area{area.x + view.splitX, area.y + view.splitY, area.right, area.bottom});
    if (panes.empty())
        return {};

    if (part == "-1")
        part = view.part;
    if (!_session.isTextDocument() && (part != view.part || mode != view.selectedMode))
        return {};

    const std::int64_t tileWidth = view.tileWidthTwips;
    const std::int64_t tileHeight = view.tileHeightTwips;
    std::vector<TileDesc> tiles;
    try
    {
        for (const Area& pane : panes)
        {
            // Only the rows and columns that can meet the invalidated area: the same tiles as a
            // walk over the whole pane, without walking a pane of any size the page reports.
            const std::int64_t firstRow =
                std::max({std::int64_t(0), pane.top / tileHeight,
                          divideRoundingUp(std::max<std::int64_t>(invalid.top - tileHeight, 0),
                                           tileHeight)});
            const std::int64_t lastRow =
                std::min(divideRoundingUp(pane.bottom, tileHeight), invalid.bottom / tileHeight);
            const std::int64_t firstColumn = std::max(
                {std::int64_t(0), pane.left / tileWidth,
                 divideRoundingUp(std::max<std::int64_t>(invalid.left - tileWidth, 0), tileWidth)});
            const std::int64_t lastColumn =
                std::min(divideRoundingUp(pane.right, tileWidth), invalid.right / tileWidth);
            for (std::int64_t r = firstRow; r <= lastRow; ++r)
            {
                for (std::int64_t c = firstColumn; c <= lastColumn; ++c)
                {
                    const std::int64_t x = c * tileWidth;
                    const std::int64_t y = r * tileHeight;
                    if (x > std::numeric_limits<int>::max() || y > std::numeric_limits<int>::max())
                        continue;
                    if (!Area{x, y, x + tileWidth, y + tileHeight}.intersects(invalid))
                        continue;

                    TileDesc tile(_session.getCanonicalViewId(), part, mode, view.tileWidthPixel,
                                  view.tileHeightPixel, static_cast<int>(x), static_cast<int>(y),
                                  view.tileWidthTwips, view.tileHeightTwips, -1, 0, -1);
                    if (std::find(tiles.begin(), tiles.end(), tile) != tiles.end())
                    {
                        LOG_TRC("Duplicate tile skipped from invalidation " << tile.debugName());
                        continue;
                    }
                    if (tiles.size() >= MaxTilesPerMessage)
                    {
                        LOG_WRN(_session.getName()
                                << ": the invalidation touches more than " << MaxTilesPerMessage
                                << " tiles of the view; only those are asked for");
                        return tiles;
                    }
                    // Without a cached tile the kit must render a keyframe.
                    tile.setOldWireId(!cache || cache->lookupTile(tile) ? 1 : 0);
                    tiles.push_back(std::move(tile));
                }
            }
        }
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(_session.getName() << ": Cannot request the invalidated tiles of part [" << part
                                   << "]: " << ex.what());
        return {};
    }
    return tiles;
}
