// Which view of a document is its editor (see kit/EditorTracking.hpp).

#include "kit/EditorTracking.hpp"

namespace
{

/// Edits of the last 15 s that make a view the editor.
constexpr int BusyEditCount = 2;

/// A view's edit count is refreshed when it has been quiet this long.
constexpr auto EditorIdleRefresh = std::chrono::seconds(5);

} // namespace

void EditorTracking::addView(int viewId, TimePoint now)
{
    _lastUpdatedAt[viewId] = now;
    _speedCount[viewId] = 0;
}

void EditorTracking::removeView(int viewId)
{
    if (viewId == _editorId)
        _editorId = -1;
}

std::optional<int> EditorTracking::update(int viewId, int recentEditCount,
                                          const std::vector<int>& viewIds,
                                          const std::function<int(std::size_t)>& recentEditCountOf)
{
    const TimePoint now = this->now();
    _lastUpdatedAt[viewId] = now;
    _speedCount[viewId] = recentEditCount;

    int best = -1;
    int bestView = -1;
    for (std::size_t i = 0; i < viewIds.size(); ++i)
    {
        const int w = viewIds[i];
        int& speed = _speedCount[w];
        TimePoint& updated = _lastUpdatedAt[w];
        // A view that stopped editing loses its count.
        if (now - updated >= EditorIdleRefresh && speed != 0)
        {
            speed = recentEditCountOf(i);
            updated = now;
        }
        if (speed > best)
        {
            best = speed;
            bestView = w;
        }
    }

    const bool busy = viewIds.empty() || best >= BusyEditCount;
    if (_editorId == bestView || !busy)
    {
        _editorChangeWarning = false;
        return std::nullopt;
    }
    // Only the second call in a row that asks for a change makes it.
    if (_editorId != -1 && !_editorChangeWarning)
    {
        _editorChangeWarning = true;
        return std::nullopt;
    }
    _editorChangeWarning = false;
    _editorId = bestView;
    return _editorId;
}
