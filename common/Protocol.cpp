/*
 * Reads values out of "name=value" text, builds error replies, splits version strings and shortens
 * messages for the log. The single-token readers first let `hasNamePrefix` check the name, the
 * equals sign and a minimum length, then work on the rest of the token. Signed numbers go to
 * `Util::parseInt32`, unsigned ones to the local `parseUnsignedLikeStrtoul`. Searching a token
 * list reuses the single-token reader, while searching a raw message finds the value's bounds
 * itself. The functions keep no state between calls, so their order is free.
 */
#include "common/Protocol.hpp"

#include <limits>

#include <Poco/URI.h>

namespace
{

/// True when `token` starts with `name` followed by "=" and is at least
/// `minLength` bytes long.
bool hasNamePrefix(std::string_view token, std::string_view name, std::size_t minLength)
{
    // The length test runs first and keeps the index of the equals sign in range, which holds as
    // long as callers pass at least the name's length plus 1. Passing plus 2 also demands a value
    // byte: for the name "part", the token "part=" has 5 bytes and fails against 6.
    return token.size() >= minLength && token.compare(0, name.size(), name) == 0 &&
           token[name.size()] == '=';
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Base-10 conversion as strtoul/strtoull do it, bounded to `text` (no NUL
/// needed): white space and one sign accepted, "-" negates modulo 2^bits,
/// overflow gives the largest value. False when no digit was read.
template <typename T> bool parseUnsignedLikeStrtoul(std::string_view text, T& value)
{
    std::size_t pos = 0;
    while (pos < text.size() && isCSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
    {
        negative = text[pos] == '-';
        ++pos;
    }

    constexpr T max = std::numeric_limits<T>::max();
    T result = 0;
    bool overflow = false;
    const std::size_t firstDigit = pos;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        const T digit = static_cast<T>(text[pos] - '0');
        // Tests before multiplying, so `result` never wraps. For 32 bits, 429496729 followed by 5
        // still fits as 4294967295; followed by 6 the bound drops to 429496728 and the overflow is
        // noted. The loop goes on, but the flag stays set.
        if (result > (max - digit) / 10)
            overflow = true;
        else
            result = static_cast<T>(result * 10 + digit);
    }
    if (pos == firstDigit)
        return false;

    // Overflow wins over the sign, so a huge negative number also gives the largest value. Without
    // overflow, "-1" wraps to the largest value by unsigned subtraction.
    if (overflow)
        value = max;
    else
        value = negative ? static_cast<T>(T(0) - result) : result;
    return true;
}

} // namespace

namespace ZIRAProtocol
{

bool getTokenInteger(std::string_view token, std::string_view name, int& value)
{
    if (!hasNamePrefix(token, name, name.size() + 2))
        return false;

    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> result =
        Util::parseInt32(token.substr(name.size() + 1), pos);
    // Only the parse result decides; `pos` is not looked at, so text after the digits does not
    // cause a refusal.
    if (!result.ok())
        return false;
    value = result.value;
    return true;
}

bool getTokenUInt64(std::string_view token, std::string_view name, std::uint64_t& value)
{
    if (!hasNamePrefix(token, name, name.size() + 2))
        return false;
    return parseUnsignedLikeStrtoul<std::uint64_t>(token.substr(name.size() + 1), value);
}

bool getTokenUInt32(std::string_view token, std::string_view name, std::uint32_t& value)
{
    if (!hasNamePrefix(token, name, name.size() + 2))
        return false;
    return parseUnsignedLikeStrtoul<std::uint32_t>(token.substr(name.size() + 1), value);
}

bool getTokenString(std::string_view token, std::string_view name, std::string& value)
{
    if (!hasNamePrefix(token, name, name.size() + 1))
        return false;
    value.assign(token.substr(name.size() + 1));
    return true;
}

bool getTokenKeyword(std::string_view token, std::string_view name, std::span<const Keyword> table,
                     int& value)
{
    if (!hasNamePrefix(token, name, name.size() + 1))
        return false;
    std::string_view keyword = token.substr(name.size() + 1);
    // The empty test must come first, since `front` and `back` need a character. A lone quote is
    // both first and last, so the size test keeps the subtraction of 2 from wrapping.
    if (!keyword.empty() && keyword.front() == '\'' && keyword.back() == '\'')
        keyword = keyword.size() >= 2 ? keyword.substr(1, keyword.size() - 2) : std::string_view();
    for (const Keyword& entry : table)
    {
        if (entry.text == keyword)
        {
            value = entry.value;
            return true;
        }
    }
    return false;
}

bool getTokenString(const StringVector& tokens, std::string_view name, std::string& value)
{
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        // A refused token leaves `value` alone, so it can be passed straight through; with
        // duplicate names the first one wins.
        if (getTokenString(tokens.view(i), name, value))
            return true;
    }
    return false;
}

bool getTokenStringFromMessage(std::string_view message, std::string_view name, std::string& value)
{
    if (message.size() <= name.size() + 1)
        return false;

    std::size_t pos = 0;
    while ((pos = message.find(name, pos)) != std::string_view::npos)
    {
        const std::size_t end = pos + name.size();
        // Rejects a hit inside a longer name. Looking for "id" in "docid=4 id=7", the hit at 3
        // follows a "c" and is skipped, the search resumes at 5, and the hit at 8 yields "7".
        if ((pos == 0 || message[pos - 1] == ' ') && end < message.size() && message[end] == '=')
        {
            const std::size_t start = end + 1;
            const std::size_t stop = message.find_first_of(" \n", start);
            value.assign(message.substr(
                start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
            return true;
        }
        // Resume behind the rejected occurrence (at least one byte on, for an empty name).
        pos = end > pos ? end : pos + 1;
    }
    return false;
}

std::string buildErrorMessage(std::string_view command, std::string_view kind,
                              std::string_view detail)
{
    std::string message = "error: cmd=";
    message.append(command);
    message.append(" kind=");
    message.append(kind);
    if (!detail.empty())
    {
        std::string encoded;
        // Encoding blanks and line breaks keeps the detail a single token: "no space" becomes
        // "no%20space".
        Poco::URI::encode(std::string(detail), " \t\r\n", encoded);
        message.append(" errordetail=");
        message.append(encoded);
    }
    return message;
}

std::tuple<int, int, std::string> parseVersion(std::string_view version)
{
    int major = -1;
    int minor = -1;
    std::string patch;

    const StringVector firstTokens = StringVector::tokenize(std::string(version), '.');
    if (firstTokens.empty())
        return std::make_tuple(major, minor, patch);

    major = std::stoi(firstTokens[0]);
    if (firstTokens.size() > 1)
    {
        // Only the first two dot-separated pieces are read. "24.4-rc1" gives 24, then "4-rc1"
        // splits into minor 4 and patch "rc1"; "24.4.7" gives 24, 4 and an empty patch.
        const StringVector minorTokens = StringVector::tokenize(firstTokens[1], '-');
        if (!minorTokens.empty())
            minor = std::stoi(minorTokens[0]);
        if (minorTokens.size() > 1)
            patch = minorTokens[1];
    }
    return std::make_tuple(major, minor, patch);
}

std::string copyUtf8Prefix(const char* data, std::size_t totalLength, std::size_t prefixLength)
{
    if (data == nullptr)
        return std::string();
    // A UTF-8 character has at most three continuation bytes: extending
    // further would only copy binary data that happens to look like them.
    constexpr std::size_t MaxContinuationBytes = 3;

    std::size_t end = prefixLength < totalLength ? prefixLength : totalLength;
    const std::size_t limit = end + MaxContinuationBytes;
    // Grows the prefix forward, so the result can be up to three bytes longer than asked. A cut at
    // 500 inside a three-byte character that starts at 499 takes bytes 500 and 501 too and returns
    // 502 bytes.
    while (end < totalLength && end < limit &&
           (static_cast<unsigned char>(data[end]) & 0xC0) == 0x80)
        ++end;
    return std::string(data, end);
}

std::string abbreviateMessage(const char* data, int length)
{
    // Bound what a log line shows of a message, whatever its size.
    constexpr int MaxLogged = 500;

    if (data == nullptr || length <= 0)
        return std::string();

    int n = length < MaxLogged ? length : MaxLogged;
    for (int i = 0; i < n; ++i)
    {
        if (data[i] == '\n')
        {
            n = i;
            break;
        }
    }

    if (n == length)
        return std::string(data, n);
    // Losing just the closing line feed does not count as a cut: "ab\n" gives "ab", while "ab\ncd"
    // goes on to the return below and gives "ab...".
    if (n == length - 1 && data[length - 1] == '\n')
        return std::string(data, n);

    return copyUtf8Prefix(data, static_cast<std::size_t>(length), static_cast<std::size_t>(n)) +
           "...";
}

std::string getProtocolVersion()
{
    return "0.1";
}

} // namespace ZIRAProtocol
