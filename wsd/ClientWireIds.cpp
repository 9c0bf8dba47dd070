// See ClientWireIds.hpp.

#include "wsd/ClientWireIds.hpp"

#include <utility>

bool ClientWireIds::Group::holds(const TileDesc& desc) const
{
    return view == desc.getCanonicalViewId() && mode == desc.getMode() &&
           width == desc.getWidth() && height == desc.getHeight() &&
           tileWidth == desc.getTileWidth() && tileHeight == desc.getTileHeight() &&
           part == desc.getPart();
}

std::uint64_t ClientWireIds::packPosition(const TileDesc& desc)
{
    // Each coordinate's 32 bits as they are, so distinct positions never share a key.
    return std::uint64_t{static_cast<std::uint32_t>(desc.getTilePosX())} << 32 |
           static_cast<std::uint32_t>(desc.getTilePosY());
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
    const auto [it, inserted] =
        groupOf(desc).wids.try_emplace(packPosition(desc), desc.getWireId());
    if (inserted)
        return 0;
    return std::exchange(it->second, desc.getWireId());
}

void ClientWireIds::set(const TileDesc& desc, TileWireId wid)
{
    groupOf(desc).wids[packPosition(desc)] = wid;
}

void ClientWireIds::forget(const TileDesc& desc)
{
    const std::size_t index = findGroup(desc);
    if (index == _groups.size())
        return;
    const auto it = _groups[index].wids.find(packPosition(desc));
    if (it != _groups[index].wids.end())
        it->second = 0;
}

std::optional<TileWireId> ClientWireIds::find(const TileDesc& desc) const
{
    const std::size_t index = findGroup(desc);
    if (index == _groups.size())
        return std::nullopt;
    const auto it = _groups[index].wids.find(packPosition(desc));
    if (it == _groups[index].wids.end())
        return std::nullopt;
    return it->second;
}

std::size_t ClientWireIds::size() const
{
    std::size_t total = 0;
    for (const Group& group : _groups)
        total += group.wids.size();
    return total;
}
