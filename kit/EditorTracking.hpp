// Which view of a document is its editor: the one that edited most lately, once it made two
// edits, with a change made only when asked twice in a row, so that one stray edit does not move
// it. A view quiet for 5 s has its count asked afresh.
//
// Threads: the kit thread only, like the Document that owns it.
#pragma once

#include "common/ClockForTest.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class EditorTracking
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    EditorTracking() = default;
    EditorTracking(const EditorTracking&) = delete;
    EditorTracking& operator=(const EditorTracking&) = delete;

    /// A view joins at `now`, with no edits.
    void addView(int viewId, TimePoint now);
    /// The editing view, if it is `viewId`, goes: there is none.
    void removeView(int viewId);
    /// `viewId` made `recentEditCount` edits lately. `viewIds` are the document's views, and
    /// `recentEditCount(i)` asks the count of `viewIds[i]` afresh. The new editor when it changes.
    std::optional<int> update(int viewId, int recentEditCount, const std::vector<int>& viewIds,
                              const std::function<int(std::size_t)>& recentEditCountOf);

    /// -1 while there is none.
    int editorId() const { return _editorId; }
    void setEditorIdForTest(int editorId) { _editorId = editorId; }
    /// An empty function restores the steady clock.
    void setClockForTest(ClockForTest<std::chrono::steady_clock>::Function clock)
    {
        _clock.set(std::move(clock));
    }

private:
    TimePoint now() const { return _clock.now(); }

    int _editorId = -1;
    bool _editorChangeWarning = false;
    std::map<int, TimePoint> _lastUpdatedAt;
    std::map<int, int> _speedCount;
    ClockForTest<std::chrono::steady_clock> _clock;
};
