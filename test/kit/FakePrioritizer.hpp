// The tile prioritizer that kit queue tests and fuzzers give the queue (header only): priorities
// by a rule, views in a given activity order, canonical ids redirected by a map. By default every
// tile has priority 2, view 0 is the one active view and nothing is redirected.
#pragma once

#include "kit/TilePrioritizer.hpp"

#include <functional>
#include <map>
#include <vector>

namespace kittest
{

class FakePrioritizer : public TilePrioritizer
{
public:
    std::function<Priority(const TileDesc&)> priorityOf = [](const TileDesc&)
    { return Priority(2); };
    std::vector<ViewIdInactivity> views{{0, 0.0f}};
    std::map<CanonicalViewId, CanonicalViewId> redirects;

    Priority getTilePriority(const TileDesc& tile) override { return priorityOf(tile); }
    std::vector<ViewIdInactivity> getViewIdsByActivity() override { return views; }
    CanonicalViewId resolveCanonicalViewId(CanonicalViewId viewId) override
    {
        const auto it = redirects.find(viewId);
        return it == redirects.end() ? viewId : it->second;
    }
};

} // namespace kittest
