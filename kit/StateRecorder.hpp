// What a kit session keeps of the engine's callbacks while its user is inactive, so that
// "useractive" can replay what the view missed: only what a replay needs of each callback type
// (the last state per name, the last event per type and per view, the redline and comment
// callbacks in their order, and whether anything was invalidated).
//
// Threads: the kit thread only, like the session that owns it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class StateRecorder
{
public:
    /// The most callbacks `_sequence` holds: when it is full the session sends them at
    /// once (ChildSession::ovKitCallback), so that a long absence costs bounded memory.
    static constexpr std::size_t MaxSequence = 4096;

    StateRecorder() = default;
    ~StateRecorder();

    /// Keeps what a replay needs of one callback (see the types below); others are dropped.
    void recordCallback(int type, const std::string& payload);

    void clear();
    bool empty() const
    {
        return !_invalidate && _states.empty() && _viewEvents.empty() && _events.empty() &&
               _sequence.empty();
    }

    /// An invalidation arrived: the replay invalidates everything.
    bool _invalidate = false;
    /// The last state-change payload per state name (the text before its first "=").
    std::unordered_map<std::string, std::string> _states;
    /// The last payload per view id and type, for the view-cursor types and the text-edit
    /// locks returned or taken over.
    std::unordered_map<int, std::unordered_map<int, std::string>> _viewEvents;
    /// The last payload per type.
    std::unordered_map<int, std::string> _events;
    /// (type, payload) in arrival order, for the redline and comment types.
    std::vector<std::pair<int, std::string>> _sequence;
};
