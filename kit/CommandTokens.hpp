// Reading a kit command's tokens by position, for the session's handlers.
//
// A `CommandTokens` reads the tokens of one command, each at the position and under the name
// the command's form gives it, with the protocol's token readers (common/Protocol.hpp). The
// first token that does not read makes the whole command fail: the readers after it return
// defaults and `ok()` stays false, so a handler reads everything and then checks once.
//
// Threads: a plain value over the caller's tokens; used on the kit thread.
#pragma once

#include "common/Protocol.hpp"
#include "common/StringVector.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

class CommandTokens
{
public:
    explicit CommandTokens(const StringVector& tokens) : _tokens(tokens) {}

    /// Whether every token read so far read, and every requirement held.
    bool ok() const { return _ok; }

    /// Adds a requirement of the command's form.
    void require(bool condition) { _ok = _ok && condition; }

    /// Exactly `count` tokens, or with `sequence` also one more that begins with "sequence="
    /// (its number is the dispatcher's, not the handler's).
    void requireCount(std::size_t count, bool sequence = false)
    {
        require(_tokens.size() == count || (sequence && _tokens.size() == count + 1 &&
                                            _tokens.tokenStartsWith(count, "sequence=")));
    }

    /// "<name>=<int>": a signed 32-bit number with trailing text allowed.
    int integer(std::size_t index, std::string_view name)
    {
        int value = 0;
        require(ZIRAProtocol::getTokenInteger(_tokens.view(index), name, value));
        return value;
    }

    /// The same, 0 or more.
    int count(std::size_t index, std::string_view name)
    {
        const int value = integer(index, name);
        require(value >= 0);
        return value;
    }

    /// "<name>=<text>", the empty text included.
    std::string text(std::size_t index, std::string_view name)
    {
        std::string value;
        require(ZIRAProtocol::getTokenString(_tokens.view(index), name, value));
        return value;
    }

    /// "<name>=true" or "<name>=false" exactly.
    bool flag(std::size_t index, std::string_view name)
    {
        const std::string value = text(index, name);
        require(value == "true" || value == "false");
        return value == "true";
    }

    /// "<name>=<keyword>" of `table` (its number).
    int keyword(std::size_t index, std::string_view name,
                std::span<const ZIRAProtocol::Keyword> table)
    {
        int value = 0;
        require(ZIRAProtocol::getTokenKeyword(_tokens.view(index), name, table, value));
        return value;
    }

    /// "<name>=<unsigned>" read as strtoul reads a 32-bit value.
    std::uint32_t unsigned32(std::size_t index, std::string_view name)
    {
        std::uint32_t value = 0;
        require(ZIRAProtocol::getTokenUInt32(_tokens.view(index), name, value));
        return value;
    }

    /// "<name>=<unsigned>" read as strtoull reads it.
    std::uint64_t unsigned64(std::size_t index, std::string_view name)
    {
        std::uint64_t value = 0;
        require(ZIRAProtocol::getTokenUInt64(_tokens.view(index), name, value));
        return value;
    }

    /// An object id: the text of an "id=" token as strtoull reads it in base 10, 0 when it does
    /// not begin with a number.
    std::uint64_t objectId(std::size_t index)
    {
        return std::strtoull(text(index, "id").c_str(), nullptr, 10);
    }

    /// The text of a "<name>=" token as strtod reads it, 0 when it is no number.
    double real(std::size_t index, std::string_view name)
    {
        return std::strtod(text(index, name).c_str(), nullptr);
    }

private:
    const StringVector& _tokens;
    bool _ok = true;
};
