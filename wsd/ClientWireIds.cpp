// See ClientWireIds.hpp.

#include "wsd/ClientWireIds.hpp"

#include <algorithm>
#include <utility>

// Finds and updates wire ids in two steps: first the group that shares everything but the position
// with the descriptor, then a binary search by position in that group's records. The writing
// methods go through recordFor, which creates the group and the record when they are missing,
// while find and forget create nothing. Even const lookups update the remembered group index.
bool ClientWireIds::Group::holds(const TileDesc& desc) const
{
    return view == desc.getCanonicalViewId() && mode == desc.getMode() &&
           width == desc.getWidth() && height == desc.getHeight() &&
           tileWidth == desc.getTileWidth() && tileHeight == desc.getTileHeight() &&
           part == desc.getPart();
}

std::size_t ClientWireIds::findGroup(const TileDesc& desc) const
{
    // The bound check covers the first use, when the index is 0 and there is no group yet.
    if (_lastGroup < _groups.size() && _groups[_lastGroup].holds(desc))
        return _lastGroup;
    for (std::size_t i = 0; i < _groups.size(); ++i)
    {
        if (_groups[i].holds(desc))
        {
            _lastGroup = i;
            return i;
        }
    }
    return _groups.size();
}

ClientWireIds::Group& ClientWireIds::groupOf(const TileDesc& desc)
{
    const std::size_t index = findGroup(desc);
    if (index < _groups.size())
        return _groups[index];
    _groups.push_back(Group{desc.getCanonicalViewId(),
                            desc.getMode(),
                            desc.getWidth(),
                            desc.getHeight(),
                            desc.getTileWidth(),
                            desc.getTileHeight(),
                            desc.getPart(),
                            {}});
    _lastGroup = _groups.size() - 1;
    return _groups.back();
}

std::pair<TileWireId&, bool> ClientWireIds::recordFor(const TileDesc& desc, TileWireId wid)
{
    std::vector<Record>& records = groupOf(desc).records;
    // The search yields either the tile's record or the place where a new one keeps the order, so
    // a position never gets two records.
    auto it = std::lower_bound(records.begin(), records.end(), desc, Record::before);
    const bool added = it == records.end() || !it->at(desc);
    if (added)
        it = records.insert(it, Record{desc.getTilePosY(), desc.getTilePosX(), wid});
    // The reference points into the vector and the next insertion may invalidate it, so callers
    // use it at once.
    return {it->wid, added};
}

TileWireId ClientWireIds::exchange(const TileDesc& desc)
{
    auto [wid, added] = recordFor(desc, desc.getWireId());
    // A record just added already holds the new id, so 0 is returned instead. With 7 recorded and
    // 9 in the descriptor, 7 is returned and 9 stored.
    return added ? 0 : std::exchange(wid, desc.getWireId());
}

void ClientWireIds::set(const TileDesc& desc, TileWireId wid)
{
    // recordFor uses the id only for a new record; an existing one needs this assignment.
    recordFor(desc, wid).first = wid;
}

void ClientWireIds::forget(const TileDesc& desc)
{
    if (find(desc))
        set(desc, 0);
}

std::optional<TileWireId> ClientWireIds::find(const TileDesc& desc) const
{
    const std::size_t index = findGroup(desc);
    if (index == _groups.size())
        return std::nullopt;
    const std::vector<Record>& records = _groups[index].records;
    const auto it = std::lower_bound(records.begin(), records.end(), desc, Record::before);
    if (it == records.end() || !it->at(desc))
        return std::nullopt;
    return it->wid;
}

std::size_t ClientWireIds::size() const
{
    std::size_t total = 0;
    for (const Group& group : _groups)
        total += group.records.size();
    return total;
}
