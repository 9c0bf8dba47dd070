/*
 * Message: one protocol message as the server passes it along - the frame's
 * bytes without their routing prefix, the tokens of its first line, its type
 * and an id for the logs.
 *
 * Immutable once shared (before, `replaceData` may rewrite it) except for the
 * cached first line and the tile hash, which are written without a lock: they
 * must not be computed or set by two threads at the same time. Shared as std::shared_ptr<Message>.
 */

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringVector.hpp"

class Message
{
public:
    enum class Type : std::uint8_t
    {
        Text = 0,
        JSON = 1,
        Binary = 2
    };

    /// Only chooses the id's letter: "i" or "o".
    enum class Dir
    {
        In = 0,
        Out = 1
    };

    /// Splits the forward token off `data`, skips the blanks behind it,
    /// tokenizes the first line of the rest and detects the type. A null
    /// `data` or a `size` of 0 or less give an empty Text message.
    Message(const char* data, std::ptrdiff_t size, Dir dir);
    Message(std::string_view data, Dir dir)
        : Message(data.data(), static_cast<std::ptrdiff_t>(data.size()), dir)
    {
    }

    /// As above, taking over `data` without copying it (the forward token and the blanks
    /// behind it, if any, are erased from its front).
    Message(std::vector<char>&& data, Dir dir);

    /// The routing prefix split off the frame ("child-<id>", "client-<id>"), or empty.
    const std::string& forwardToken() const { return _forwardToken; }
    const std::vector<char>& data() const { return _data; }
    std::size_t size() const { return _data.size(); }
    const StringVector& tokens() const { return _tokens; }
    const std::string& id() const { return _id; }
    Type type() const { return _type; }
    bool isBinary() const { return _type == Type::Binary; }

    /// The data up to its first line feed (all of it when there is none),
    /// computed on first request. Not thread-safe (see above).
    const std::string& firstLine();

    /// The data up to its first line feed, read from the bytes without the cache, so that it
    /// is safe beside another thread's use of the message.
    std::string_view firstLineView() const
    {
        const std::string_view data(_data.data(), _data.size());
        return data.substr(0, data.find('\n'));
    }

    /// True when there is a first token and it is exactly `text`.
    bool firstTokenMatches(std::string_view text) const
    {
        return !_tokens.empty() && _tokens.view(0) == text;
    }

    /// True when the data contains `text` anywhere ("" always is).
    bool dataContains(std::string_view text) const;

    /// Replaces the data (before the message is shared): the tokens follow it, the first line
    /// stays the one computed before and the type stays.
    void replaceData(std::string_view data);

    /// The id, a blank and the abbreviated data with secrets hidden and control bytes escaped;
    /// for log lines.
    std::string abbreviated() const;

    /// For a reply "<word> {...}" or "<word> [...]" (token 1 starting with
    /// "{" or "["): the data from the blank behind the first word to its end.
    /// Otherwise empty.
    std::string jsonPayload() const;

    /// Hash of a queued tile reply's descriptor, set by the send queue; 0 initially.
    std::uint32_t tileHash() const { return _tileHash; }
    void setTileHash(std::uint32_t hash) { _tileHash = hash; }

    /// The type rule: Binary for one of the binary first words, else JSON
    /// when the data ends in "}" or "]", else Text.
    Type detectType() const;

    /// "i" or "o" followed by the next value of the process-wide counter
    /// (the first message of the process gets 1).
    static std::string makeId(Dir dir);

    /// The forward-token rule: the first word (before the first blank) when
    /// it contains "-", else empty.
    static std::string forwardToken(const char* data, std::ptrdiff_t size);

private:
    /// Tokenizes the first line of the data and detects the type.
    void readData();

    std::string _forwardToken;
    std::vector<char> _data;
    StringVector _tokens;
    std::string _id;
    std::string _firstLine;
    Type _type;
    std::uint32_t _tileHash;
};
