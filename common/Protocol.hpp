/*
 * ZIRAProtocol: readers for the blank-separated "<name>=<value>" tokens of
 * protocol messages, the protocol version parser, the standard error message
 * and the shortening of messages for log lines.
 *
 * Free functions without shared state: safe from any thread. No reader looks
 * beyond the token it is given; every reader leaves its out-value untouched
 * when it returns false.
 */

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "common/StringVector.hpp"
#include "common/Util.hpp"

namespace ZIRAProtocol
{

/// The text before the first blank of `message`; all of it when it has none.
[[nodiscard]] inline std::string_view getFirstToken(std::string_view message)
{
    return message.substr(0, message.find(' '));
}

/// The text before the first line feed of `message`; all of it when it has none.
[[nodiscard]] inline std::string_view getFirstLine(std::string_view message)
{
    return message.substr(0, message.find('\n'));
}

/// True, with `value` set, when `token` is "<name>=<value>" with at least one
/// value byte that Util::parseInt32 reads (trailing text after the digits is
/// accepted).
[[nodiscard]] bool getTokenInteger(std::string_view token, std::string_view name, int& value);

/// The same for a literal name; behaves exactly as the form with a view.
template <std::size_t N>
[[nodiscard]] inline bool getTokenInteger(std::string_view token, const char (&name)[N], int& value)
{
    return getTokenInteger(token, std::string_view(name, N - 1), value);
}

/// "<name>=<value>" with an unsigned 64-bit value read as strtoull does in
/// base 10 (blanks and a sign accepted, "-" negates modulo 2^64, overflow
/// gives the largest value); true when at least one digit was read.
[[nodiscard]] bool getTokenUInt64(std::string_view token, std::string_view name,
                                  std::uint64_t& value);

/// As getTokenUInt64 for an unsigned 32-bit value (as strtoul would on a
/// 32-bit long).
[[nodiscard]] bool getTokenUInt32(std::string_view token, std::string_view name,
                                  std::uint32_t& value);

/// True, with the value (possibly empty) copied, when `token` is "<name>=...".
[[nodiscard]] bool getTokenString(std::string_view token, std::string_view name,
                                  std::string& value);

/// The first token of `tokens` that the single-token form accepts.
[[nodiscard]] bool getTokenString(const StringVector& tokens, std::string_view name,
                                  std::string& value);

/// One word of a keyword table and the number it stands for.
struct Keyword
{
    std::string_view text;
    int value;
};

/// True, with `value` set to the keyword's number, when `token` is "<name>=<keyword>" with a
/// keyword of `table` (exact, case-sensitive); a value in single quotes is taken without them
/// (a lone quote is the empty text). `value` stays as it was otherwise.
[[nodiscard]] bool getTokenKeyword(std::string_view token, std::string_view name,
                                   std::span<const Keyword> table, int& value);

/// The value behind the first "<name>=" of `message` that stands at its start
/// or right behind a blank; it runs to the next blank, line feed or the end.
[[nodiscard]] bool getTokenStringFromMessage(std::string_view message, std::string_view name,
                                             std::string& value);

/// "error: cmd=<command> kind=<kind>", plus " errordetail=" and the
/// percent-encoded detail (blanks and line breaks encoded) when it is not empty.
std::string buildErrorMessage(std::string_view command, std::string_view kind,
                              std::string_view detail = std::string_view());

/// Parses "<major>[.<minor>[-<patch>]]" into (major, minor, patch); -1 for a
/// missing number. A major or minor without digits throws
/// std::invalid_argument("stoi"), an overflow std::out_of_range("stoi").
std::tuple<int, int, std::string> parseVersion(std::string_view version);

/// The first `prefixLength` bytes of `data`, extended over the UTF-8
/// continuation bytes (at most three) that follow them within `totalLength`,
/// so that a character is never split.
std::string copyUtf8Prefix(const char* data, std::size_t totalLength, std::size_t prefixLength);

/// The message's first line, cut at 500 bytes (on a UTF-8 character
/// boundary), with "..." when anything but a final line feed was cut.
std::string abbreviateMessage(const char* data, int length);
inline std::string abbreviateMessage(std::string_view message)
{
    // A message longer than INT_MAX is still only ever shown by its first 500 bytes.
    const std::size_t max = static_cast<std::size_t>(INT32_MAX);
    return abbreviateMessage(message.data(),
                             static_cast<int>(message.size() < max ? message.size() : max));
}

/// The protocol version, "0.1".
std::string getProtocolVersion();

} // namespace ZIRAProtocol
