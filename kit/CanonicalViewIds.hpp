// A document's canonical view ids: one id for each distinct view-properties text, so that views
// that render alike share their tiles, and the redirects from the ids that views left behind to
// the ids they moved to, so that a tile asked for under an old id still finds its views.
//
// Threads: the kit thread only, like the Document that owns it.
#pragma once

#include "common/TileDesc.hpp"

#include <functional>
#include <map>
#include <string>

class CanonicalViewIds
{
public:
    CanonicalViewIds() = default;
    CanonicalViewIds(const CanonicalViewIds&) = delete;
    CanonicalViewIds& operator=(const CanonicalViewIds&) = delete;

    /// The id of `viewProperties`: 0 for an empty text, else one from 1000 up, the same for the
    /// same text.
    CanonicalViewId get(const std::string& viewProperties);
    /// A view moved from `oldId`, which no view uses any more, to `newId`: what led to `oldId`
    /// leads to `newId`.
    void redirect(CanonicalViewId oldId, CanonicalViewId newId);
    /// A view uses `id` now: it leads nowhere else.
    void inUse(CanonicalViewId id) { _redirects.erase(id); }
    /// `viewId` when a view uses it (`isUsed`), else the id it leads to when a view uses that,
    /// else `viewId`.
    CanonicalViewId resolve(CanonicalViewId viewId,
                            const std::function<bool(CanonicalViewId)>& isUsed) const;

    const std::map<CanonicalViewId, CanonicalViewId>& redirects() const { return _redirects; }

private:
    std::map<std::string, CanonicalViewId> _ids;
    std::map<CanonicalViewId, CanonicalViewId> _redirects;
};
