// The wire id that a client session's page holds per tile: the id of the last frame sent for
// each tile position, 0 once the broker makes the tile restart from its keyframe. It keeps one
// record per tile position ever sent, so it grows with the document; a record therefore holds
// only the position and the id, under a group of what the tiles of one view, part, zoom and tile
// size share (almost always a single group). A group's records lie in one array sorted by
// position, top to bottom: 12 bytes a record and no block of its own (a hash map's node would be
// one of 40 bytes, and thousands of them scattered among the tiles' large blocks keep pages of
// the heap resident). A new position costs a move of the records after it; typing reaches new
// positions at the end of the document.
//
// Two descriptors name the same tile exactly when `TileCache::KeyEqual` says so: view id, part,
// mode, pixel size, position and size in twips; version, id, image size and wire ids play no
// part.
//
// Threads: owned by its session, used on the session's poll thread only; it takes no lock.
#pragma once

#include "common/TileDesc.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ClientWireIds
{
public:
    /// The wire id recorded for `desc`'s tile (0 when the tile has no record), replaced by
    /// `desc`'s wid.
    TileWireId exchange(const TileDesc& desc);

    /// Sets the record of `desc`'s tile to `wid`, adding it when missing.
    void set(const TileDesc& desc, TileWireId wid);

    /// Sets the record of `desc`'s tile to 0 when the tile has one; adds nothing.
    void forget(const TileDesc& desc);

    /// The wire id recorded for `desc`'s tile, none when the tile has no record.
    std::optional<TileWireId> find(const TileDesc& desc) const;

    /// The number of tiles with a record.
    std::size_t size() const;

    // ---- implementation details ----
private:
    struct Record
    {
        int y;
        int x;
        TileWireId wid;

        /// Top to bottom, then left to right.
        static bool before(const Record& record, const TileDesc& desc)
        {
            return record.y != desc.getTilePosY() ? record.y < desc.getTilePosY()
                                                  : record.x < desc.getTilePosX();
        }
        bool at(const TileDesc& desc) const
        {
            return y == desc.getTilePosY() && x == desc.getTilePosX();
        }
    };

    /// Everything of a tile's key but its position.
    struct Group
    {
        CanonicalViewId view;
        int mode;
        int width;
        int height;
        int tileWidth;
        int tileHeight;
        std::string part;
        /// Sorted by position (`Record::before`), one per position.
        std::vector<Record> records;

        bool holds(const TileDesc& desc) const;
    };

    /// The index of the group of `desc`'s tile, the number of groups when there is none.
    std::size_t findGroup(const TileDesc& desc) const;
    /// The group of `desc`'s tile, added when missing.
    Group& groupOf(const TileDesc& desc);
    /// The wire id recorded for `desc`'s tile, the record added with `wid` when missing; and
    /// whether it was added.
    std::pair<TileWireId&, bool> recordFor(const TileDesc& desc, TileWireId wid);

    std::vector<Group> _groups;
    /// The group last found: consecutive tiles nearly always share it.
    mutable std::size_t _lastGroup = 0;
};
