// A document's canonical view ids (see kit/CanonicalViewIds.hpp).

#include "kit/CanonicalViewIds.hpp"

#include "common/Log.hpp"

CanonicalViewId CanonicalViewIds::get(const std::string& viewProperties)
{
    if (viewProperties.empty())
        return 0;
    const auto found = _ids.find(viewProperties);
    if (found != _ids.end())
        return found->second;
    // Entries are never removed, so the size gives an unused number: the third distinct text gets
    // 1002.
    const CanonicalViewId id = 1000 + static_cast<CanonicalViewId>(_ids.size());
    _ids.emplace(viewProperties, id);
    return id;
}

void CanonicalViewIds::redirect(CanonicalViewId oldId, CanonicalViewId newId)
{
    // Keeps chains one step long, since resolve() looks up only once. With 1000 leading to 1001,
    // redirect(1001, 1002) first turns that entry into 1000 to 1002, then adds 1001 to 1002.
    for (auto& redirect : _redirects)
        if (redirect.second == oldId)
            redirect.second = newId;
    _redirects[oldId] = newId;
}

CanonicalViewId CanonicalViewIds::resolve(CanonicalViewId viewId,
                                          const std::function<bool(CanonicalViewId)>& isUsed) const
{
    if (isUsed(viewId))
        return viewId;
    const auto redirect = _redirects.find(viewId);
    if (redirect != _redirects.end() && isUsed(redirect->second))
    {
        LOG_TRC("Canonical view id " << viewId << " was left behind, using " << redirect->second);
        return redirect->second;
    }
    return viewId;
}
