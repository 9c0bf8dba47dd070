#include "common/Anonymizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace
{

bool equalsAt(std::string_view text, std::size_t pos, std::string_view what)
{
    return pos <= text.size() && text.substr(pos, what.size()) == what;
}

bool equalsAtIgnoreCase(std::string_view text, std::size_t pos, std::string_view what)
{
    if (pos > text.size() || text.size() - pos < what.size())
        return false;
    for (std::size_t i = 0; i < what.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) !=
            std::tolower(static_cast<unsigned char>(what[i])))
            return false;
    }
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Replaces [begin, end) of `text` by the hidden marker unless it is empty; returns the position
/// right after what now stands there.
std::size_t hide(std::string& text, std::size_t begin, std::size_t end)
{
    if (end <= begin)
        return begin;
    text.replace(begin, end - begin, Anonymizer::HiddenValue);
    return begin + Anonymizer::HiddenValue.size();
}

// --- redactSecrets ---------------------------------------------------------------------------

/// The messages whose whole payload is private: the page's view settings and their echo.
constexpr std::array<std::string_view, 2> ViewSettingWords{"viewsetting:", "updateviewsettings"};

constexpr std::array<std::string_view, 7> SecretNames{
    "password",          "access_token",      "access_header",  "token",
    "authorprivateinfo", "serverprivateinfo", "signatureconfig"};

/// The end of a JSON value starting at `pos` (after any blanks): a string with its escapes, a
/// balanced object or array (strings inside honoured), or a scalar up to ",", "}", "]" or a
/// blank. An unterminated value runs to the end of the text.
std::size_t jsonValueEnd(std::string_view text, std::size_t pos)
{
    const std::size_t n = text.size();
    if (pos >= n)
        return n;

    if (text[pos] == '"')
    {
        for (std::size_t i = pos + 1; i < n; ++i)
        {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }
        return n;
    }

    if (text[pos] == '{' || text[pos] == '[')
    {
        int depth = 0;
        bool inString = false;
        for (std::size_t i = pos; i < n; ++i)
        {
            const char c = text[i];
            if (inString)
            {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
                inString = true;
            else if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
        }
        return n;
    }

    std::size_t i = pos;
    while (i < n && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isBlank(text[i]))
        ++i;
    return i;
}

/// Tries the secret name that occurs at `b` (length `len`) in each of the forms; hides its
/// value and returns the position to scan on from, or b + len when no form applies.
std::size_t redactAt(std::string& text, std::size_t b, std::size_t len)
{
    const std::size_t e = b + len;
    const char before = b > 0 ? text[b - 1] : '\0';

    // JSON member: "name" followed by optional blanks and ":".
    if (before == '"' && e < text.size() && text[e] == '"')
    {
        std::size_t i = e + 1;
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] == ':')
        {
            ++i;
            while (i < text.size() && isBlank(text[i]))
                ++i;
            const std::size_t end = jsonValueEnd(text, i);
            // Keep the quotes of a string value so the text stays JSON.
            if (end - i >= 2 && text[i] == '"' && text[end - 1] == '"')
                return hide(text, i + 1, end - 1) + 1;
            return hide(text, i, end);
        }
        return e;
    }

    // Protocol token or plain query parameter: "name=" after the start, a blank, "?" or "&";
    // also a token at the start of a quoted string ("password=..." in JSON text).
    if (equalsAt(text, e, "="))
    {
        const bool inQuery = before == '?' || before == '&';
        const bool quoted = before == '"';
        if (b == 0 || isBlank(before) || inQuery || quoted)
        {
            std::size_t end = e + 1;
            while (end < text.size() && !isBlank(text[end]) &&
                   !(inQuery && (text[end] == '&' || text[end] == '#')) &&
                   !(quoted && text[end] == '"'))
                ++end;
            return hide(text, e + 1, end);
        }
        return e;
    }

    // Percent-encoded query parameter: "%3Fname%3D" or "%26name%3D".
    if (equalsAtIgnoreCase(text, e, "%3D") && b >= 3 &&
        (equalsAtIgnoreCase(text, b - 3, "%3F") || equalsAtIgnoreCase(text, b - 3, "%26")))
    {
        const std::size_t start = e + 3;
        std::size_t end = start;
        while (end < text.size() && !isBlank(text[end]) && text[end] != '&' && text[end] != '/' &&
               text[end] != '#' && !equalsAt(text, end, "%26"))
            ++end;
        return hide(text, start, end);
    }

    return e;
}

constexpr std::string_view KeySuffix = "Key";

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

/// Whether an identifier starts at `pos`: an identifier character not preceded by one, or
/// preceded by a percent-encoded "?" or "&". The hex digits of a percent-encoding start none.
bool startsIdentifier(std::string_view text, std::size_t pos)
{
    if (!isIdentifierChar(text[pos]))
        return false;
    if (pos > 0 && text[pos - 1] == '%' && std::isxdigit(static_cast<unsigned char>(text[pos])))
        return false;
    if (pos == 0 || !isIdentifierChar(text[pos - 1]))
        return true;
    return pos >= 3 &&
           (equalsAtIgnoreCase(text, pos - 3, "%3F") || equalsAtIgnoreCase(text, pos - 3, "%26"));
}

std::size_t identifierEnd(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isIdentifierChar(text[pos]))
        ++pos;
    return pos;
}

} // namespace

namespace Anonymizer
{

std::string hideAccessTokens(const std::string& text)
{
    if (text.find("access_") == std::string::npos && text.find("token") == std::string::npos)
        return text;

    std::string result = text;
    for (const std::string_view name :
         {std::string_view("access_token"), std::string_view("access_header"),
          std::string_view("token")})
    {
        std::size_t b = 0;
        while ((b = result.find(name, b)) != std::string::npos)
        {
            const std::size_t e = b + name.size();
            if (e >= result.size())
                break;

            const bool encodedSeparator =
                b >= 3 && (equalsAt(result, b - 3, "%3F") || equalsAt(result, b - 3, "%3f") ||
                           equalsAt(result, b - 3, "%26"));
            std::size_t next = e;
            // A URI whose path holds a query prints its "?" encoded but not its "=".
            if (result[e] == '=' &&
                (b == 0 || result[b - 1] == '?' || result[b - 1] == '&' || encodedSeparator))
            {
                const std::size_t end = result.find_first_of("& ", e + 1);
                next = hide(result, e + 1, end == std::string::npos ? result.size() : end);
            }
            else if (encodedSeparator && (equalsAt(result, e, "%3D") || equalsAt(result, e, "%3d")))
            {
                const std::size_t start = e + 3;
                std::size_t end = result.find_first_of("&/ ", start);
                if (end == std::string::npos)
                    end = result.size();
                const std::size_t encodedAmp = result.find("%26", start);
                if (encodedAmp != std::string::npos && encodedAmp < end)
                    end = encodedAmp;
                next = hide(result, start, end);
            }
            b = next;
        }
    }
    return result;
}

std::string anonymizeUrl(const std::string& url)
{
    // File names are not anonymized, so only the tokens go; they are hidden in the whole text,
    // not only in the query: a document address carried in a path segment, or a local path
    // holding a query, has its tokens before the first "?".
    std::string text = url;
    // User information ("user:password@") in the authority is a credential too.
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos)
    {
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
        const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end)
            text.replace(start, at - start, HiddenValue);
    }
    return hideAccessTokens(text);
}

std::string redactSecrets(std::string_view input)
{
    std::string text(input);
    // The view settings carry the user's keys and private data in members of any name: the
    // whole payload of such a message goes, up to its line's end.
    for (const std::string_view word : ViewSettingWords)
    {
        for (std::size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + 1))
        {
            const std::size_t end = at + word.size();
            if ((at > 0 && !isBlank(text[at - 1])) || end >= text.size() || text[end] != ' ')
                continue;
            std::size_t lineEnd = text.find('\n', end + 1);
            if (lineEnd == std::string::npos)
                lineEnd = text.size();
            hide(text, end + 1, lineEnd);
        }
    }
    // Scan once, trying every name at each position; "token" inside "access_token" is never
    // reached on its own, since the longer name is tried first and skipped over.
    std::size_t pos = 0;
    while (pos < text.size())
    {
        std::size_t next = pos + 1;
        // An identifier ending in "Key" ("signatureKey", "aiProviderAPIKey") names a secret
        // whatever comes before; it is tried whole so that "passwordKey" counts too.
        if (startsIdentifier(text, pos))
        {
            const std::size_t end = identifierEnd(text, pos);
            if (end - pos >= KeySuffix.size() &&
                std::string_view(text).substr(end - KeySuffix.size(), KeySuffix.size()) ==
                    KeySuffix)
            {
                pos = redactAt(text, pos, end - pos);
                continue;
            }
        }
        // Every other name starts with one of these letters.
        const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
        if (first != 'p' && first != 'a' && first != 't' && first != 's')
        {
            pos = next;
            continue;
        }
        for (const std::string_view name : SecretNames)
        {
            if (equalsAtIgnoreCase(text, pos, name))
            {
                // A name must not be the tail of a longer identifier ("xtoken=").
                // "%3F" and "%26" end in a digit or letter but are separators.
                const char before = pos > 0 ? text[pos - 1] : '\0';
                const bool encodedSeparator =
                    pos >= 3 && (equalsAtIgnoreCase(text, pos - 3, "%3F") ||
                                 equalsAtIgnoreCase(text, pos - 3, "%26"));
                if ((std::isalnum(static_cast<unsigned char>(before)) || before == '_') &&
                    !encodedSeparator)
                {
                    next = pos + name.size();
                    break;
                }
                next = redactAt(text, pos, name.size());
                break;
            }
        }
        pos = next;
    }
    return text;
}

std::string escapeForLog(std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (byte < 0x20 || byte == 0x7F)
        {
            escaped += "\\x";
            escaped += Hex[byte >> 4];
            escaped += Hex[byte & 0xF];
        }
        else
            escaped += c;
    }
    return escaped;
}

} // namespace Anonymizer

namespace Util
{

std::string encodeId(std::uint64_t value, int width, char fill)
{
    static constexpr char Digits[] = "0123456789abcdef";
    char buffer[16];
    std::size_t count = 0;
    do
    {
        buffer[sizeof(buffer) - 1 - count++] = Digits[value & 0xF];
        value >>= 4;
    } while (value != 0);

    const std::size_t target = width <= 0 ? 0 : static_cast<std::size_t>(width < 32 ? width : 32);
    std::string result;
    if (target > count)
        result.assign(target - count, fill);
    result.append(buffer + sizeof(buffer) - count, count);
    return result;
}

} // namespace Util
