// See ClientWireIds.hpp.

#include "wsd/ClientWireIds.hpp"

#include <algorithm>
#include <utility>

bool ClientWireIds::Group::holds(const TileDesc& desc) const
{
    return view == desc.getCanonicalViewId() && mode == desc.getMode() &&
           width == desc.getWidth() && height == desc.getHeight() &&
           tileWidth == desc.getTileWidth() && tileHeight == desc.getTileHeight() &&
           part == desc.getPart();
}

std::vector<ClientWireIds::Record>::iterator ClientWireIds::Group::place(const TileDesc& desc)
{
    return std::lower_bound(records.begin(), records.end(), desc, Record::before);
}

std::vector<ClientWireIds::Record>::const_iterator
ClientWireIds::Group::place(const TileDesc& desc) const
{
    return std::lower_bound(records.begin(), records.end(), desc, Record::before);
}

std::size_t ClientWireIds::findGroup(const TileDesc& desc) const
{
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

TileWireId ClientWireIds::exchange(const TileDesc& desc)
{
    Group& group = groupOf(desc);
    const auto it = group.place(desc);
    if (it == group.records.end() || !it->at(desc))
    {
        group.records.insert(it, Record{desc.getTilePosY(), desc.getTilePosX(), desc.getWireId()});
        return 0;
    }
    return std::exchange(it->wid, desc.getWireId());
}

void ClientWireIds::set(const TileDesc& desc, TileWireId wid)
{
    Group& group = groupOf(desc);
    const auto it = group.place(desc);
    if (it == group.records.end() || !it->at(desc))
        group.records.insert(it, Record{desc.getTilePosY(), desc.getTilePosX(), wid});
    else
        it->wid = wid;
}

void ClientWireIds::forget(const TileDesc& desc)
{
    const std::size_t index = findGroup(desc);
    if (index == _groups.size())
        return;
    Group& group = _groups[index];
    const auto it = group.place(desc);
    if (it != group.records.end() && it->at(desc))
        it->wid = 0;
}

std::optional<TileWireId> ClientWireIds::find(const TileDesc& desc) const
{
    const std::size_t index = findGroup(desc);
    if (index == _groups.size())
        return std::nullopt;
    const Group& group = _groups[index];
    const auto it = group.place(desc);
    if (it == group.records.end() || !it->at(desc))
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
