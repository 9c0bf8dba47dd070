// The tile queues of the kit queue: sorted tile lists per canonical view id, the choice of the
// next tile to render and the combination of its neighbours into one request.
#include "kit/KitQueue.hpp"

#include "common/Log.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <tuple>

namespace
{

/// A tile's place in tile order: view, id, mode, part, pixel size, tile size, then row and
/// column position. Within one view and size class the tiles of a row are neighbours, ordered
/// by tileposx, and rows follow each other by tileposy. The part compares bytewise as unsigned,
/// a proper prefix first (std::string_view's ordering).
using TileKey = std::tuple<int, int, int, std::string_view, int, int, int, int, int, int>;

constexpr std::size_t KeyPosY = 8;
constexpr std::size_t KeyPosX = 9;

TileKey tileKey(const TileDesc& tile)
{
    return TileKey(tile.getCanonicalViewId(), tile.getId(), tile.getMode(),
                   std::string_view(tile.getPart()), tile.getHeight(), tile.getWidth(),
                   tile.getTileHeight(), tile.getTileWidth(), tile.getTilePosY(),
                   tile.getTilePosX());
}

std::vector<TileDesc>::iterator lowerBound(std::vector<TileDesc>& tiles, const TileKey& key)
{
    return std::lower_bound(tiles.begin(), tiles.end(), key,
                            [](const TileDesc& tile, const TileKey& k)
                            { return tileKey(tile) < k; });
}

int gridColumn(const TileDesc& tile)
{
    return tile.getTilePosX() / tile.getTileWidth();
}
int gridRow(const TileDesc& tile)
{
    return tile.getTilePosY() / tile.getTileHeight();
}

/// Inserts `tile` at its place in the sorted list; a queued request for the same tile is
/// overwritten, so that the newer version, image size and wire ids win.
void sortedInsert(std::vector<TileDesc>& tiles, const TileDesc& tile)
{
    const auto it = lowerBound(tiles, tileKey(tile));
    if (it != tiles.end() && *it == tile)
    {
        LOG_TRC("Remove duplicate tile request: " << it->serialize() << " -> " << tile.serialize());
        *it = tile;
        return;
    }
    tiles.insert(it, tile);
}

/// Whether `candidate` can be rendered together with the priority tile: it lies in row `rowY`,
/// neither asks for a tile by id, and both share part, mode, pixel size, tile size and view.
bool allowCombineIfRow(const TileDesc& priority, std::int64_t rowY, const TileDesc& candidate,
                       const char* label)
{
    const bool allowed = candidate.getTilePosY() == rowY && priority.getId() < 0 &&
                         candidate.getId() < 0 && priority.getPart() == candidate.getPart() &&
                         priority.getMode() == candidate.getMode() &&
                         priority.getWidth() == candidate.getWidth() &&
                         priority.getHeight() == candidate.getHeight() &&
                         priority.getTileWidth() == candidate.getTileWidth() &&
                         priority.getTileHeight() == candidate.getTileHeight() &&
                         priority.getCanonicalViewId() == candidate.getCanonicalViewId();
    LOG_TRC("Combining candidate: " << candidate.serialize() << " x-grid=" << gridColumn(candidate)
                                    << " y-grid-" << gridRow(candidate)
                                    << (allowed ? " accepted" : " rejected") << ' ' << label);
    return allowed;
}

/// Moves the tiles of the row directly above (direction -1) or below (+1) the priority tile
/// whose grid columns lie in leftCol..rightCol from `tiles` into `result`.
void combineRow(std::vector<TileDesc>& tiles, std::vector<TileDesc>& result,
                const TileDesc& priority, std::int64_t leftCol, std::int64_t rightCol,
                int direction)
{
    constexpr std::int64_t IntMin = std::numeric_limits<int>::min();
    constexpr std::int64_t IntMax = std::numeric_limits<int>::max();

    // A row beyond the int range holds no tile.
    const std::int64_t rowY =
        std::int64_t(priority.getTilePosY()) + std::int64_t(direction) * priority.getTileHeight();
    if (rowY < IntMin || rowY > IntMax)
        return;
    const std::int64_t startX = std::min(leftCol * priority.getTileWidth(), IntMax);

    TileKey key = tileKey(priority);
    std::get<KeyPosY>(key) = static_cast<int>(rowY);
    std::get<KeyPosX>(key) = static_cast<int>(startX);

    const char* label = direction < 0 ? "row above" : "row below";
    const auto start = lowerBound(tiles, key);
    auto kept = start; // tiles passed over are compacted towards the start
    auto it = start;
    for (; it != tiles.end() && allowCombineIfRow(priority, rowY, *it, label); ++it)
    {
        const int column = gridColumn(*it);
        if (column < leftCol || column > rightCol)
        {
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
            continue;
        }
        sortedInsert(result, *it);
    }
    tiles.erase(kept, it);
}

} // namespace

void KitQueue::pushTileQueue(const Payload& value)
{
    _owner.check();
    TileDesc tile = TileDesc::parseString(std::string_view(value.data(), value.size()));
    tile.setCanonicalViewId(_prio.resolveCanonicalViewId(tile.getCanonicalViewId()));
    sortedInsert(getTileQueue(tile.getCanonicalViewId()), tile);
}

void KitQueue::pushTileCombineRequest(const Payload& value)
{
    _owner.check();
    TileCombined request = TileCombined::parseString(std::string_view(value.data(), value.size()));
    const CanonicalViewId viewId = _prio.resolveCanonicalViewId(request.getCanonicalViewId());

    std::vector<TileDesc>& tiles = getTileQueue(viewId);
    tiles.reserve(tiles.size() + request.getTiles().size());
    for (TileDesc& tile : request.getTiles())
    {
        tile.setCanonicalViewId(viewId);
        sortedInsert(tiles, tile);
    }
}

std::vector<TileDesc>& KitQueue::getTileQueue(CanonicalViewId viewId)
{
    _owner.check();
    for (TileQueue& queue : _tileQueues)
    {
        if (queue._viewId == viewId)
            return queue._tiles;
    }
    // A deque keeps references to its elements valid when it grows at the back.
    return _tileQueues.emplace_back(viewId)._tiles;
}

bool KitQueue::isTileQueueEmpty() const
{
    _owner.check();
    return std::all_of(_tileQueues.begin(), _tileQueues.end(),
                       [](const TileQueue& queue) { return queue._tiles.empty(); });
}

std::size_t KitQueue::getTileQueueSize() const
{
    _owner.check();
    std::size_t count = 0;
    for (const TileQueue& queue : _tileQueues)
        count += queue._tiles.size();
    return count;
}

TileCombined KitQueue::popTileQueue(TilePrioritizer::Priority& priority)
{
    _owner.check();
    LOG_ASSERT_PRECONDITION(!isTileQueueEmpty());
    if (isTileQueueEmpty())
        throw std::logic_error("popTileQueue: no tile is queued.");

    std::vector<TileDesc>* chosen = nullptr;
    for (const TilePrioritizer::ViewIdInactivity& view : _prio.getViewIdsByActivity())
    {
        for (TileQueue& queue : _tileQueues)
        {
            if (queue._viewId == view.first && !queue._tiles.empty())
            {
                chosen = &queue._tiles;
                break;
            }
        }
        if (chosen)
            break;
    }

    if (!chosen)
    {
        LOG_ERR("No existing session for any tiles in queue.");
        for (TileQueue& queue : _tileQueues)
        {
            if (!queue._tiles.empty())
            {
                chosen = &queue._tiles;
                break;
            }
        }
    }

    return popTileQueue(*chosen, priority);
}

TileCombined KitQueue::popTileQueue(std::vector<TileDesc>& tiles,
                                    TilePrioritizer::Priority& priority)
{
    _owner.check();
    LOG_TRC("KitQueue depth: " << tiles.size());
    LOG_ASSERT_PRECONDITION(!tiles.empty());
    if (tiles.empty())
        throw std::logic_error("popTileQueue: the tile list is empty.");

    // The most urgent tile, the first on a tie; among the equally urgent, prefer the first
    // below the last priority tile so that rendering moves down the view.
    std::vector<TilePrioritizer::Priority> priorities(tiles.size());
    std::size_t best = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        priorities[i] = _prio.getTilePriority(tiles[i]);
        if (priorities[i] > priorities[best])
            best = i;
    }
    const TilePrioritizer::Priority bestPriority = priorities[best];
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        if (priorities[i] == bestPriority && tiles[i].getTilePosY() > _lastTileY)
        {
            best = i;
            break;
        }
    }

    const TileDesc top = tiles[best];
    _lastTileY = top.getTilePosY();
    priority = bestPriority;
    LOG_TRC("Priority tile: " << top.serialize() << " x-grid=" << gridColumn(top)
                              << " y-grid=" << gridRow(top));

    std::vector<TileDesc> result;
    result.push_back(top);

    if (top.getId() >= 0)
    {
        // A tile asked for by id (a preview) is rendered alone.
        tiles.erase(tiles.begin() + static_cast<std::ptrdiff_t>(best));
    }
    else
    {
        // Grow along the row, nearer side first (right on a tie), to at most 16 columns.
        const int tileWidth = top.getTileWidth();
        const std::int64_t column0 = top.getTilePosX() / tileWidth;
        std::int64_t leftCol = column0;
        std::int64_t rightCol = column0;
        std::ptrdiff_t left = static_cast<std::ptrdiff_t>(best) - 1;
        std::ptrdiff_t right = static_cast<std::ptrdiff_t>(best) + 1;
        const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(tiles.size());
        constexpr std::int64_t Far = std::numeric_limits<int>::max();
        while (true)
        {
            const bool canLeft = left >= 0 && allowCombineIfRow(top, top.getTilePosY(), tiles[left],
                                                                "same row, left");
            const bool canRight =
                right < count &&
                allowCombineIfRow(top, top.getTilePosY(), tiles[right], "same row, right");
            if (!canLeft && !canRight)
                break;

            const std::int64_t leftColumn = canLeft ? tiles[left].getTilePosX() / tileWidth : 0;
            const std::int64_t rightColumn = canRight ? tiles[right].getTilePosX() / tileWidth : 0;
            const std::int64_t distanceLeft = canLeft ? column0 - leftColumn : Far;
            const std::int64_t distanceRight = canRight ? rightColumn - column0 : Far;
            if (distanceLeft < distanceRight)
            {
                if (rightCol - leftColumn > 15)
                    break;
                sortedInsert(result, tiles[left]);
                leftCol = leftColumn;
                --left;
            }
            else
            {
                if (rightColumn - leftCol > 15)
                    break;
                sortedInsert(result, tiles[right]);
                rightCol = rightColumn;
                ++right;
            }
        }
        tiles.erase(tiles.begin() + (left + 1), tiles.begin() + right);

        // A window of 17 columns around the row's span, not starting left of column 0, for
        // the rows above and below.
        const std::int64_t span = rightCol - leftCol;
        const std::int64_t widen = (16 - span) / 2;
        const std::int64_t shift = std::min(widen, leftCol);
        leftCol -= shift;
        rightCol = leftCol + 16;

        combineRow(tiles, result, top, leftCol, rightCol, -1);
        combineRow(tiles, result, top, leftCol, rightCol, +1);
    }

    LOG_TRC("Combined " << result.size() << " tiles, leaving " << tiles.size() << " in queue.");

    TileCombined combined =
        result.size() == 1 ? TileCombined(result.front()) : TileCombined::fromTiles(result);
    LOG_TRC("KitQueue res: " << combined.serialize());
    return combined;
}

void KitQueue::reassignTileQueue(CanonicalViewId from, CanonicalViewId to)
{
    _owner.check();
    const auto it = std::find_if(_tileQueues.begin(), _tileQueues.end(),
                                 [from](const TileQueue& queue) { return queue._viewId == from; });
    if (it == _tileQueues.end())
        return;

    std::vector<TileDesc> moved = std::move(it->_tiles);
    _tileQueues.erase(it);
    if (moved.empty())
        return;

    LOG_TRC("Reassigning " << moved.size() << " queued tiles from canonical view id " << from
                           << " to " << to);
    std::vector<TileDesc>& tiles = getTileQueue(to);
    tiles.reserve(tiles.size() + moved.size());
    for (TileDesc& tile : moved)
    {
        tile.setCanonicalViewId(to);
        sortedInsert(tiles, tile);
    }
}
