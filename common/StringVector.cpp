/*
 * Splits text into tokens stored as offsets into one owned string, and reads them back as copies,
 * joins, spans or parsed numbers. The tokenize functions scan the text first and then hand it over
 * together with its token list. Later reads go through view() or the offsets themselves, so the
 * string and the list must stay in step.
 */
#include "common/StringVector.hpp"

#include <algorithm>
#include <utility>

#include "common/Util.hpp"

namespace
{

/// Most messages have a handful of tokens; one reservation covers them.
constexpr std::size_t TokensReserved = 16;

/// Appends the tokens of the first line of `data` (up to `size` bytes) split at `delimiter`.
void tokenizeFirstLine(const char* data, std::size_t size, char delimiter,
                       std::vector<StringToken>& tokens)
{
    tokens.reserve(TokensReserved);
    std::size_t start = 0;
    bool inToken = false;
    std::size_t i = 0;
    for (; i < size; ++i)
    {
        const char c = data[i];
        // Tested before the delimiter, so the line feed ends the scan whatever the delimiter is.
        // With a blank as delimiter, "a  b\nc" gives (0,1) and (3,1).
        if (c == '\n')
            break;
        if (c == delimiter)
        {
            if (inToken)
            {
                tokens.emplace_back(start, i - start);
                inToken = false;
            }
        }
        else if (!inToken)
        {
            start = i;
            inToken = true;
        }
    }
    // A token that runs up to the line feed or the end of the data meets no delimiter, so it is
    // closed here.
    if (inToken)
        tokens.emplace_back(start, i - start);
}

} // namespace

StringVector::StringVector(std::string string, std::vector<StringToken> tokens)
    : _string(std::move(string)), _tokens(std::move(tokens))
{
}

StringVector StringVector::tokenize(std::string string, char delimiter)
{
    std::vector<StringToken> tokens;
    if (!string.empty() && string[0] != '\0')
        tokenizeFirstLine(string.data(), string.size(), delimiter, tokens);
    // Tokens hold offsets, not pointers, so they stay right even if the move relocates the
    // characters.
    return StringVector(std::move(string), std::move(tokens));
}

StringVector StringVector::tokenizeBuffer(const char* data, std::size_t size, char delimiter)
{
    if (data == nullptr || size == 0 || data[0] == '\0')
        return StringVector();
    std::vector<StringToken> tokens;
    tokenizeFirstLine(data, size, delimiter, tokens);
    return StringVector(std::string(data, size), std::move(tokens));
}

StringVector StringVector::tokenizeAnyOf(std::string string, std::string_view delimiters)
{
    // Trailing blanks are left out of the scan but stay in the stored text.
    std::size_t end = string.size();
    while (end > 0 && string[end - 1] == ' ')
        --end;
    if (end == 0 || delimiters.empty())
        return StringVector();

    std::vector<StringToken> tokens;
    tokens.reserve(TokensReserved);
    std::size_t pos = 0;
    // For "a , b;" split at ",;" the first pass stops at 2 and trims back to (0,1), the second
    // skips to 4 and gives (4,1), and pos then reaches the end.
    while (pos < end)
    {
        while (pos < end && string[pos] == ' ')
            ++pos;
        std::size_t stop = pos;
        while (stop < end && delimiters.find(string[stop]) == std::string_view::npos)
            ++stop;
        std::size_t tokenEnd = stop;
        while (tokenEnd > pos && string[tokenEnd - 1] == ' ')
            --tokenEnd;
        if (tokenEnd > pos)
            tokens.emplace_back(pos, tokenEnd - pos);
        pos = stop + 1;
    }
    return StringVector(std::move(string), std::move(tokens));
}

std::string StringVector::operator[](std::size_t index) const
{
    return std::string(view(index));
}

void StringVector::push_back(std::string_view token)
{
    // The old text size is the new token's offset, so this has to come before the append.
    _tokens.emplace_back(_string.size(), token.size());
    _string.append(token);
}

bool StringVector::equals(std::size_t i, const StringVector& other, std::size_t j) const
{
    // view() is empty for a bad index, so without this test two missing tokens would compare
    // equal.
    if (i >= _tokens.size() || j >= other._tokens.size())
        return false;
    return view(i) == other.view(j);
}

std::string StringVector::cat(char separator, std::size_t first, std::size_t last) const
{
    // Also catches an empty vector, for which size() - 1 below would wrap around.
    if (first >= _tokens.size() || last < first)
        return std::string();
    last = std::min(last, _tokens.size() - 1);

    std::size_t length = 0;
    // Counts one separator too many, which affects just the reservation.
    for (std::size_t i = first; i <= last; ++i)
        length += _tokens[i]._length + 1;

    std::string result;
    result.reserve(length);
    for (std::size_t i = first; i <= last; ++i)
    {
        if (i != first)
            result.push_back(separator);
        result.append(view(i));
    }
    return result;
}

std::string StringVector::getSpan(std::size_t first, std::size_t last) const
{
    if (first >= _tokens.size() || last < first)
        return std::string();
    // Cuts the original text: for "a  b c", tokens 0 to 1 give "a  b", where cat() with a blank
    // gives "a b".
    const std::size_t start = _tokens[first]._index;
    const std::size_t end =
        last < _tokens.size() ? _tokens[last]._index + _tokens[last]._length : _string.size();
    return _string.substr(start, end - start);
}

bool StringVector::getNamedInteger(std::size_t index, std::string_view name, unsigned& value) const
{
    const std::string_view token = view(index);
    // The + 2 demands "=" and at least one character of value, and keeps token[name.size()] within
    // the token.
    if (index >= _tokens.size() || token.size() < name.size() + 2 ||
        token.compare(0, name.size(), name) != 0 || token[name.size()] != '=')
        return false;

    std::size_t pos = 0;
    const Util::ParseResult<std::uint32_t> result =
        Util::parseUInt32(token.substr(name.size() + 1), pos);
    if (!result.ok())
        return false;
    value = result.value;
    return true;
}

bool StringVector::getNameIntegerPair(std::size_t index, std::string& name, int& value) const
{
    const std::string_view token = view(index);
    if (token.empty())
        return false;
    const std::size_t equals = token.find('=');
    if (equals == std::string_view::npos)
        return false;
    // Stored before the value is parsed, so name may have changed even when false is returned.
    name.assign(token.substr(0, equals));

    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> result = Util::parseInt32(token.substr(equals + 1), pos);
    if (!result.ok())
        return false;
    value = result.value;
    return true;
}
