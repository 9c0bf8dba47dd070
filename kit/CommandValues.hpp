// A kit session's "commandvalues": the engine's current values behind a command, as JSON; and
// the vector rendering that some of them switch on, with the parts whose drawing primitives
// this view gets and the deltas of those primitives.
//
// A few names are refused (they would let a client probe passwords or ask for data that has a
// command of its own), the document-repair list is enriched with the user names of the views,
// and the vector-rendering data goes out as a zstd-compressed binary frame.
//
// Threads: the kit thread, inside the command dispatcher or the document's callbacks, like the
// session that owns it.
#pragma once

#include "common/StringVector.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

class Session;
class SessionContext;

class CommandValues
{
public:
    /// The command values of `session`'s view; the session owns them and outlives them.
    explicit CommandValues(SessionContext& session);

    CommandValues(const CommandValues&) = delete;
    CommandValues& operator=(const CommandValues&) = delete;

    /// "commandvalues command=<name>": "commandvalues: <JSON>". ".kemo:VectorPrimitives" (with
    /// "?partid=<id>&..." for the parts) turns vector rendering on and answers
    /// "zstdvectorprimitives:<input sequence suffix>\n" and the zstd frame,
    /// ".kemo:VectorRenderingFont" "zstdvectorrenderingfont:\n" and its frame (either as
    /// "commandvalues:" text when compression fails); ".kemo:DrawFromTiles" turns vector
    /// rendering off. False after "error: cmd=commandvalues kind=syntax".
    bool getCommandValues(const StringVector& tokens);

    /// Whether the view asked for its drawing as vector primitives, and for which parts.
    bool isVectorRendering() const { return _isVectorRendering; }
    const std::set<std::string>& getVectorParts() const { return _vectorParts; }
    void setVectorRenderingForTest(std::set<std::string> parts)
    {
        _isVectorRendering = true;
        _vectorParts = std::move(parts);
    }

    /// Sends one vector-primitives delta: "zstdvectorprimitivesdelta:<input sequence suffix>\n"
    /// and `frame` (the delta's zstd frame with no prefix) as a binary frame, or, when `frame`
    /// is empty (compression failed), "commandvalues:<suffix> <json>" as text. False, with a
    /// WRN line, when the send fails.
    bool sendVectorDelta(const std::vector<char>& frame, const std::string& json);

private:
    Session& client();

    SessionContext& _session;
    bool _isVectorRendering = false;
    /// The parts whose primitives the view asked for.
    std::set<std::string> _vectorParts;
};
