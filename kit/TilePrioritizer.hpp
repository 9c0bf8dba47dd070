// The kit document's side of tile scheduling: how urgent a queued tile is, which views acted
// most recently, and which canonical view id now stands for an id that may have been retired.
// The kit queue asks these questions when it picks the next tile request to render; the
// document, which knows its sessions, answers them.
//
// Threads: called on the kit thread only, like the queue that calls it.
#pragma once

#include "common/TileDesc.hpp"

#include <cstdint>
#include <utility>
#include <vector>

class TilePrioritizer
{
public:
    /// Larger is more urgent; -1 when no session wants the tile.
    using Priority = std::int8_t;

    /// (canonical view id, milliseconds since that view's last activity).
    using ViewIdInactivity = std::pair<CanonicalViewId, float>;

    virtual ~TilePrioritizer() = default;

    /// The priority of `tile` for the sessions of its canonical view id (its nviewid).
    virtual Priority getTilePriority(const TileDesc& tile) = 0;

    /// Every canonical view id that has a session, most recently active first.
    virtual std::vector<ViewIdInactivity> getViewIdsByActivity() = 0;

    /// The canonical view id in force for `viewId`: itself while a session uses it, else the id
    /// it was redirected to when that one is in use.
    virtual CanonicalViewId resolveCanonicalViewId(CanonicalViewId viewId) = 0;
};
