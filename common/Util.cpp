/*
 * Parses, splits, checks and formats text, and searches bytes and streams for markers. The
 * functions keep no state between calls. The two integer parsers share one prelude, move the
 * caller's position forward and report a status beside the value; `parseInt` wraps the signed one.
 * `split` and `splitLast` differ in which delimiter they look for and leave the cutting to
 * `splitAt`, and `splitUrl` builds on `splitLast`. The digit tests and `toLower` compare ASCII
 * ranges rather than ask the locale, so the bytes of multi-byte UTF-8 characters pass through
 * `toLower` unchanged.
 */
#include "common/Util.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <regex>
#include <stdexcept>

#include "common/Exceptions.hpp"
#include "common/StringVector.hpp"

namespace Util
{

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// Skips the digits from `pos` on and returns the position behind them.
std::size_t skipDigits(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isDigit(text[pos]))
        ++pos;
    return pos;
}

/// Steps shared by both parsers up to the first digit: skips blanks and tabs
/// unless a digit comes first, then takes one optional sign. Returns false
/// (with `status` set) when no digit can follow.
bool parsePrelude(std::string_view text, std::size_t& pos, char& sign, ParseStatus& status)
{
    // `pos` moves only on success, and then to the first digit: "  -5" sets it to 3 with sign '-'.
    // Nothing but blanks is Empty; a lone sign, or a blank between sign and digit as in "- 5", is
    // NoDigits.
    sign = 0;
    if (pos >= text.size())
    {
        status = ParseStatus::Empty;
        return false;
    }
    if (isDigit(text[pos]))
        return true;

    std::size_t i = pos;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i >= text.size())
    {
        status = ParseStatus::Empty;
        return false;
    }
    if (text[i] == '+' || text[i] == '-')
        sign = text[i++];
    if (i >= text.size() || !isDigit(text[i]))
    {
        status = ParseStatus::NoDigits;
        return false;
    }
    pos = i;
    return true;
}

} // namespace

// Reads one number from `pos` and leaves `pos` behind its last digit: "12ab" gives 12, position 2
// and Partial. Without a number `pos` stays put. An out-of-range number yields the nearest limit.
ParseResult<std::int32_t> parseInt32(std::string_view text, std::size_t& pos)
{
    ParseResult<std::int32_t> result;
    char sign = 0;
    if (!parsePrelude(text, pos, sign, result.status))
        return result;

    const bool negative = sign == '-';
    // Accumulate as a non-negative magnitude; the last allowed digit is 7
    // (8 for a negative number).
    std::uint32_t value = 0;
    std::size_t i = pos;
    for (; i < text.size() && isDigit(text[i]); ++i)
    {
        const std::uint32_t digit = static_cast<std::uint32_t>(text[i] - '0');
        // 214748364 is the largest int32 without its last digit, so from here on the current digit
        // decides. "2147483648" is out of range, while "-2147483648" is accepted. Leading zeros
        // leave `value` at 0 and so do not count towards the limit.
        if (value >= 214748364)
        {
            const std::uint32_t lastDigit = negative ? 8 : 7;
            // Catches an eleventh digit: without this test "21474836470" would be taken as
            // 2147483647 followed by other text.
            const bool more = i + 1 < text.size() && isDigit(text[i + 1]);
            if (value == 214748364 && digit <= lastDigit && !more)
            {
                value = value * 10 + digit;
                ++i;
                break;
            }
            // Consumes the rest of the oversized number, so a caller that reads on does not take
            // its tail for a new number.
            pos = skipDigits(text, i);
            result.value = negative ? std::numeric_limits<std::int32_t>::min()
                                    : std::numeric_limits<std::int32_t>::max();
            result.status = ParseStatus::OutOfRange;
            return result;
        }
        value = value * 10 + digit;
    }

    pos = i;
    // -2147483648 has no positive counterpart: negate in 64 bits.
    const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(value) : value;
    result.value = static_cast<std::int32_t>(signedValue);
    result.status = pos == text.size() ? ParseStatus::Complete : ParseStatus::Partial;
    return result;
}

// Works like `parseInt32`, but a minus sign makes the number out of range whatever follows, so
// even "-0" yields the maximum and OutOfRange.
ParseResult<std::uint32_t> parseUInt32(std::string_view text, std::size_t& pos)
{
    ParseResult<std::uint32_t> result;
    std::size_t start = pos;
    char sign = 0;
    if (!parsePrelude(text, start, sign, result.status))
    {
        // A "-" followed by anything but a digit is still a negative number
        // and so out of range; a lone sign is no number at all.
        if (result.status == ParseStatus::NoDigits)
        {
            std::size_t i = pos;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            // Needs at least one character behind the "-": "-x" is OutOfRange, "-" stays NoDigits.
            // That character is not a digit, or the prelude would have succeeded, so `pos` ends
            // right behind the sign.
            if (i + 1 < text.size() && text[i] == '-')
            {
                pos = skipDigits(text, i + 1);
                result.value = std::numeric_limits<std::uint32_t>::max();
                result.status = ParseStatus::OutOfRange;
            }
        }
        return result;
    }
    pos = start;

    if (sign == '-')
    {
        pos = skipDigits(text, pos);
        result.value = std::numeric_limits<std::uint32_t>::max();
        result.status = ParseStatus::OutOfRange;
        return result;
    }

    std::uint32_t value = 0;
    std::size_t i = pos;
    for (; i < text.size() && isDigit(text[i]); ++i)
    {
        const std::uint32_t digit = static_cast<std::uint32_t>(text[i] - '0');
        // 429496729 is the largest uint32 without its last digit, so only 0 to 5 may still follow,
        // and only as the final digit. "4294967296" gives the maximum, OutOfRange and position 10.
        if (value >= 429496729)
        {
            const bool more = i + 1 < text.size() && isDigit(text[i + 1]);
            if (value == 429496729 && digit <= 5 && !more)
            {
                value = value * 10 + digit;
                ++i;
                break;
            }
            pos = skipDigits(text, i);
            result.value = std::numeric_limits<std::uint32_t>::max();
            result.status = ParseStatus::OutOfRange;
            return result;
        }
        value = value * 10 + digit;
    }

    pos = i;
    result.value = value;
    result.status = pos == text.size() ? ParseStatus::Complete : ParseStatus::Partial;
    return result;
}

bool parseInt(std::string_view text, int& value)
{
    std::size_t pos = 0;
    const ParseResult<std::int32_t> result = parseInt32(text, pos);
    // Written on failure too: "2147483648" leaves the int32 maximum in `value`. A caller that
    // wants to keep its old value must parse into another variable.
    value = result.value;
    return result.ok();
}

// The text holds x, y, width and height, while the result holds two corners: "10,20,30,40" gives
// {10, 20, 40, 60}. A wrong number of fields returns a default Rectangle; a bad number or corner
// throws.
Rectangle parseRectangle(const std::string& text)
{
    const StringVector tokens = StringVector::tokenize(text, ',');
    if (tokens.size() != 4)
        return Rectangle();

    const auto number = [&tokens](std::size_t i)
    {
        try
        {
            // Both exceptions of std::stoi, for no number and for one out of range, derive from
            // std::logic_error and are translated below. It stops at the first non-digit, so
            // "12px" reads as 12.
            return std::stoi(tokens[i]);
        }
        catch (const std::logic_error&)
        {
            throw BadArgumentException("parseRectangle: not an int: [" + tokens[i] + ']');
        }
    };
    const int x = number(0);
    const int y = number(1);
    const int w = number(2);
    const int h = number(3);

    // The corners must be representable too: report an overflowing sum the
    // same way as an overflowing number.
    const std::int64_t right = static_cast<std::int64_t>(x) + w;
    const std::int64_t bottom = static_cast<std::int64_t>(y) + h;
    constexpr std::int64_t min = std::numeric_limits<int>::min();
    constexpr std::int64_t max = std::numeric_limits<int>::max();
    if (right < min || right > max || bottom < min || bottom > max)
        throw BadArgumentException("parseRectangle: a corner is out of int range");

    return Rectangle{x, y, static_cast<int>(right), static_cast<int>(bottom)};
}

// Runs of delimiters count as one and yield no empty pieces: ",a,,b," split at ',' gives "a" and
// "b". Empty text gives an empty vector.
std::vector<std::string> splitStringToVector(std::string_view text, char delimiter)
{
    std::vector<std::string> result;
    std::size_t pos = 0;
    for (;;)
    {
        const std::size_t start = text.find_first_not_of(delimiter, pos);
        if (start == std::string_view::npos)
            break;
        std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos)
            end = text.size();
        result.emplace_back(text.substr(start, end - start));
        // Leaves `pos` on the delimiter, which the next search skips; at the end of the text that
        // search finds nothing and the loop ends.
        pos = end;
    }
    return result;
}

std::vector<int> tokenizeInts(const char* data, std::size_t length, char delimiter)
{
    // Null data reads as empty text, whatever `length` says.
    std::string_view text(data != nullptr ? data : "", data != nullptr ? length : 0);
    // Only the first line counts; without a line feed `find` returns npos and the whole text is
    // kept.
    text = text.substr(0, text.find('\n'));
    std::vector<int> result;
    // Each piece is a std::string because atoi needs a terminating null. A piece that is no number
    // becomes 0: "3 x 7" split at ' ' gives 3, 0, 7.
    for (const std::string& piece : splitStringToVector(text, delimiter))
        result.push_back(std::atoi(piece.c_str()));
    return result;
}

namespace
{

// `cut` must not exceed `size`; `cut == size` means no delimiter was found, so everything goes
// into the first part. "a.b" cut at 1 gives "a" and ".b", or "a" and "b" with `removeDelimiter`.
std::pair<std::string, std::string> splitAt(const char* data, std::size_t size, std::size_t cut,
                                            bool removeDelimiter)
{
    std::string first(data, cut);
    const std::size_t start = removeDelimiter ? cut + 1 : cut;
    // With no delimiter found and `removeDelimiter` set, `start` is `size + 1`; the comparison
    // keeps `size - start` from wrapping.
    std::string second = start < size ? std::string(data + start, size - start) : std::string();
    return std::make_pair(std::move(first), std::move(second));
}

} // namespace

std::pair<std::string, std::string> splitLast(const char* data, std::size_t size, char delimiter,
                                              bool removeDelimiter)
{
    if (data == nullptr || size == 0)
        return std::make_pair(std::string(), std::string());

    std::size_t cut = size;
    // Testing before decrementing lets the unsigned index run from `size - 1` down to 0 without
    // wrapping.
    for (std::size_t i = size; i-- > 0;)
    {
        if (data[i] == delimiter)
        {
            cut = i;
            break;
        }
    }
    return splitAt(data, size, cut, removeDelimiter);
}

// Cuts at the first delimiter where `splitLast` takes the last: with removal, "a=b=c" gives "a"
// and "b=c" here, "a=b" and "c" there.
std::pair<std::string, std::string> split(std::string_view text, char delimiter,
                                          bool removeDelimiter)
{
    if (text.empty())
        return std::make_pair(std::string(), std::string());
    std::size_t cut = text.find(delimiter);
    if (cut == std::string_view::npos)
        cut = text.size();
    return splitAt(text.data(), text.size(), cut, removeDelimiter);
}

// Without `ch` in the text, `find` returns npos and the whole text is the prefix.
std::string prefixUntil(std::string_view text, char ch)
{
    return std::string(text.substr(0, text.find(ch)));
}

// Strips spaces only; tabs and line feeds at the ends stay.
std::string trimBlanks(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

void replaceAllInPlace(std::string& text, const std::string& pattern,
                       const std::string& replacement)
{
    // An empty pattern would match at every position, and the size test keeps the unsigned
    // subtraction in the loop condition from wrapping.
    if (pattern.empty() || pattern.size() > text.size())
        return;

    std::size_t pos = 0;
    while (text.size() - pattern.size() >= pos)
    {
        pos = text.find(pattern, pos);
        if (pos == std::string::npos)
            break;
        text.replace(pos, pattern.size(), replacement);
        // Continues behind the inserted text, so a replacement that contains the pattern cannot
        // loop: "a" to "aa" turns "aa" into "aaaa".
        pos += replacement.size();
        // A shorter replacement can shrink the text below the pattern's length: deleting "abc"
        // from "abc" leaves 0 - 3, which would wrap in the loop condition.
        if (text.size() < pattern.size())
            break;
    }
}

std::string replaceAll(std::string text, const std::string& pattern, const std::string& replacement)
{
    replaceAllInPlace(text, pattern, replacement);
    return text;
}

std::string toLower(std::string text)
{
    for (char& c : text)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Expects the extension without its dot: "PDF" is true, ".pdf" false.
bool isViewOnlyExtension(const std::string& extension)
{
    return toLower(extension) == "pdf";
}

bool hasControlByte(std::string_view text)
{
    for (const char c : text)
    {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes,
        // so UTF-8 text would be reported.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127)
            return true;
    }
    return false;
}

// Counts byte edits, not characters: UTF-8 "é" against "e" costs 2, one substitution and one
// deletion.
int levenshteinDistance(const std::string& a, const std::string& b)
{
    // Two rows of the edit-distance table suffice for its last cell.
    std::vector<int> previous(b.size() + 1);
    std::vector<int> current(b.size() + 1);
    // Row 0: building the first j bytes of `b` from nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<int>(j);

    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            // Equal bytes carry the diagonal cell over at no cost; otherwise the cheapest of
            // substitution, deletion and insertion is extended by one. "cat" against "cut" gives
            // 1.
            if (a[i - 1] == b[j - 1])
                current[j] = previous[j - 1];
            else
                current[j] = 1 + std::min({previous[j - 1], previous[j], current[j - 1]});
        }
        std::swap(previous, current);
    }
    // The swap has moved the last finished row into `previous`. With an empty `a` this is still
    // row 0, so the result is the length of `b`.
    return previous[b.size()];
}

std::string joinInts(const std::vector<int>& values)
{
    std::string result;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            result.push_back(',');
        result.append(std::to_string(values[i]));
    }
    return result;
}

// Formats `count` columns from `offset`, first in hex, then as text. Columns past `size` are
// filled with blanks so the text part of a short last line stays aligned: 'A' and a line feed with
// `count` 4 give "41 0A ", six blanks, " | ", "A." and two blanks.
std::string hexDumpLine(const char* data, std::size_t size, std::size_t offset, std::size_t count)
{
    static const char Hex[] = "0123456789ABCDEF";

    std::string line;
    // Three characters of hex and one of text per column, a gap between groups of eight and the
    // three of the separator.
    line.reserve(count / 8 + 4 * count + 4);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i > 0 && i % 8 == 0)
            line.push_back(' ');
        if (offset + i < size)
        {
            const unsigned char byte = static_cast<unsigned char>(data[offset + i]);
            line.push_back(Hex[byte >> 4]);
            line.push_back(Hex[byte & 0xF]);
            line.push_back(' ');
        }
        else
            line.append("   ");
    }
    line.append(" | ");
    for (std::size_t i = 0; i < count; ++i)
    {
        if (offset + i < size)
        {
            const char c = data[offset + i];
            line.push_back(c >= 0x20 && c <= 0x7E ? c : '.');
        }
        else
            line.push_back(' ');
    }
    return line;
}

// `pattern` ends at its first null byte. An offset at or past the end gives -1, even for an empty
// pattern.
std::int64_t findInVector(const std::vector<char>& v, const char* pattern, std::size_t offset)
{
    const std::size_t length = std::strlen(pattern);
    for (std::size_t i = offset; i < v.size(); ++i)
    {
        // `i` is below the size, so the subtraction cannot wrap; once the rest is shorter than the
        // pattern, no later position can match.
        if (v.size() - i < length)
            break;
        if (std::memcmp(v.data() + i, pattern, length) == 0)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

// Copies what precedes the marker to `out`, or just skips it when `out` is null. On true, `in`
// stands at the marker's first byte, which needs a seekable stream; on false, all bytes read have
// been copied. `markerLength` must be at least 1.
bool copyUntilMarker(std::istream& in, std::ostream* out, const char* marker,
                     std::size_t markerLength)
{
    // Read in 64 KiB blocks; only the last m - 1 bytes of a block are carried
    // over to find a marker that straddles two reads.
    constexpr std::size_t BlockSize = 65536;

    // Room for the largest carry, `markerLength - 1` bytes, plus one full block read in behind it.
    std::vector<char> buffer(markerLength + BlockSize - 1);
    std::size_t carried = 0;
    const auto flushCarried = [&]()
    {
        if (out && carried > 0)
            out->write(buffer.data(), static_cast<std::streamsize>(carried));
    };

    for (;;)
    {
        // A short last read sets the fail bit although it delivered bytes. Those were searched in
        // the previous round, so what is left is the carried tail, which holds no whole marker and
        // is written out.
        if (in.fail())
        {
            flushCarried();
            return false;
        }

        in.read(buffer.data() + carried, static_cast<std::streamsize>(BlockSize));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
        {
            flushCarried();
            return false;
        }

        const std::size_t total = carried + got;
        if (total >= markerLength)
        {
            const std::string_view haystack(buffer.data(), total);
            const std::size_t found = haystack.find(std::string_view(marker, markerLength));
            if (found != std::string_view::npos)
            {
                if (out && found > 0)
                    out->write(buffer.data(), static_cast<std::streamsize>(found));
                // The clear must come first: after a short last read the stream is in a failed
                // state and the seek would not move it. The stream stands at the end of the
                // buffered bytes, so with `total` 100 and `found` 40 it goes back 60.
                in.clear();
                in.seekg(-static_cast<std::streamoff>(total - found), std::ios::cur);
                return true;
            }
        }

        // The last `markerLength - 1` bytes may begin a marker that the next read completes;
        // everything before them cannot and is written now. For "abcd" and a block ending in "ab",
        // three bytes stay until "cd" arrives.
        const std::size_t keep = std::min(total, markerLength - 1);
        if (out && total > keep)
            out->write(buffer.data(), static_cast<std::streamsize>(total - keep));
        // Source and destination can overlap when little was read, hence memmove and not memcpy.
        std::memmove(buffer.data(), buffer.data() + total - keep, keep);
        carried = keep;
    }
}

bool matchRegex(const std::set<std::string>& set, const std::string& text)
{
    // The plain lookup spares compiling patterns and lets an entry with special characters match
    // itself: "a+b" as an expression would not match the text "a+b". Unlike the patterns below, it
    // respects case.
    if (set.find(text) != set.end())
        return true;

    for (const std::string& pattern : set)
    {
        // The try sits inside the loop so that one broken pattern does not keep the later ones
        // from being tried.
        try
        {
            const std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
            // The pattern has to cover the whole text: "doc" does not match "docx".
            if (std::regex_match(text, re))
                return true;
        }
        catch (const std::exception&)
        {
            // A pattern that does not compile, or a failing match, is ignored.
        }
    }
    return false;
}

bool isBracedGuid(std::string_view text)
{
    // 38 is two braces, 32 hexadecimal digits and four hyphens. The brace is index 0, so groups of
    // 8, 4, 4, 4 and 12 put the hyphens at 9, 14, 19 and 24.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (std::size_t i = 1; i <= 36; ++i)
    {
        if (i == 9 || i == 14 || i == 19 || i == 24)
        {
            if (text[i] != '-')
                return false;
        }
        else if (!isHexDigit(text[i]))
            return false;
    }
    return true;
}

// Returns the digits right behind the first '=': "size=12px" gives "12". No '=' and no digit
// behind it both give "".
std::string getValueDigits(std::string_view text)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::string();
    std::size_t end = equals + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return std::string(text.substr(equals + 1, end - equals - 1));
}

bool isDigitsOrGuid(std::string_view text)
{
    if (text.empty())
        return false;
    // The first character picks the form: a brace demands a complete GUID, anything else demands
    // digits throughout. Signs are refused and length is not limited, so the digits may not fit an
    // integer.
    if (text[0] == '{')
        return isBracedGuid(text);
    return std::all_of(text.begin(), text.end(), isDigit);
}

// Counts the UTF-16 length straight from the UTF-8 bytes, which are taken to be well formed. Empty
// text and exactly 128 units pass.
bool fitsNameLimits(std::string_view text)
{
    constexpr std::size_t MaxUtf16Units = 128;

    std::size_t units = 0;
    for (const char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            return false;
        // Continuation bytes, 0x80 to 0xBF, add nothing, so each character counts once at its
        // first byte: "aé" is 2 units, and a following emoji that starts with 0xF0 makes it 4.
        if (byte < 0x80 || byte > 0xBF)
            ++units;
        if (byte >= 0xF0)
            ++units; // a character beyond the BMP is a surrogate pair
    }
    return units <= MaxUtf16Units;
}

std::tuple<std::string, std::string, std::string, std::string> splitUrl(const std::string& url)
{
    // The query comes off first, so a slash or dot inside it is not taken for part of the path or
    // extension.
    const std::size_t questionMark = url.find('?');
    const std::string beforeQuery = url.substr(0, questionMark);
    std::string query =
        questionMark == std::string::npos ? std::string() : url.substr(questionMark);

    std::string base;
    std::string file;
    const std::size_t slash = beforeQuery.rfind('/');
    if (slash == std::string::npos)
        base = beforeQuery;
    else
    {
        base = beforeQuery.substr(0, slash + 1);
        file = beforeQuery.substr(slash + 1);
    }

    // Reached without a slash, or with one at the very end: the whole text then takes the file's
    // place and the base must be emptied, or it would appear twice. "b.odt" gives "", "b", ".odt".
    if (file.empty())
    {
        file = beforeQuery;
        base.clear();
    }

    auto [name, extension] = splitLast(file, '.', false);
    return std::make_tuple(std::move(base), std::move(name), std::move(extension),
                           std::move(query));
}

bool splitUrlParts(const std::string& url, std::string& scheme, std::string& host,
                   std::string& port, std::string& path)
{
    // Clearing first keeps values of an earlier call out of the results. A false return can still
    // leave `scheme` and `path` filled.
    scheme.clear();
    host.clear();
    port.clear();
    path.clear();

    std::string rest = url;
    if (url.size() > 2)
    {
        const std::size_t schemeEnd = url.find("://");
        if (schemeEnd != std::string::npos)
        {
            scheme = url.substr(0, schemeEnd + 3);
            rest = url.substr(schemeEnd + 3);
        }
    }

    // The path must come off before the checks below, or an '@' or ':' in it would count as part
    // of the host.
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos)
    {
        path = rest.substr(slash);
        rest.resize(slash);
    }

    if (rest.empty() || rest.find('@') != std::string::npos)
        return false;

    if (rest[0] == '[')
    {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        // The host is returned without brackets: "[::1]:9980" gives "::1" and "9980".
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    }
    else
    {
        const std::size_t colons =
            static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ':'));
        // Exactly one colon separates host and port; several mean an IPv6 address without
        // brackets, so "::1" is kept whole with no port. The port is passed on as text, unchecked.
        if (colons == 1)
        {
            const std::size_t colon = rest.find(':');
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        else
            host = rest;
    }

    // A text such as ":80" has a port but no host and is refused.
    return !host.empty();
}

} // namespace Util
