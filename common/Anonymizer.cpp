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

/// Names of secrets, compared without regard to case.
constexpr std::array<std::string_view, 8> SecretNames{
    "password", "passwordtomodify",  "access_token",      "access_header",
    "token",    "authorprivateinfo", "serverprivateinfo", "signatureconfig"};

/// A document password that its end marker follows ("Password=<text>PASSWORDEND" in save
/// options) may hold blanks and commas: its value runs to the marker.
struct MarkedName
{
    std::string_view name;
    std::string_view endMarker;
};
constexpr std::array<MarkedName, 2> MarkedNames{
    {{"password", "PASSWORDEND"}, {"passwordtomodify", "PASSWORDTOMODIFYEND"}}};

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool isPercentEncodedByteAt(std::string_view text, std::size_t pos)
{
    return pos + 3 <= text.size() && text[pos] == '%' &&
           std::isxdigit(static_cast<unsigned char>(text[pos + 1])) &&
           std::isxdigit(static_cast<unsigned char>(text[pos + 2]));
}

/// Whether an identifier starts at `pos`: an identifier character not preceded by one, or
/// preceded by a percent-encoded byte ("%3F", "%26", "%3D", ...), which separates like the
/// character it stands for. The hex digits of a percent-encoding start none.
bool startsIdentifier(std::string_view text, std::size_t pos)
{
    if (!isIdentifierChar(text[pos]))
        return false;
    if (pos >= 1 && isPercentEncodedByteAt(text, pos - 1))
        return false;
    if (pos >= 2 && isPercentEncodedByteAt(text, pos - 2))
        return false;
    if (pos == 0 || !isIdentifierChar(text[pos - 1]))
        return true;
    return pos >= 3 && isPercentEncodedByteAt(text, pos - 3);
}

std::size_t identifierEnd(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isIdentifierChar(text[pos]))
        ++pos;
    return pos;
}

bool endsWith(std::string_view text, std::string_view suffix, bool ignoreCase)
{
    return text.size() >= suffix.size() &&
           (ignoreCase ? equalsAtIgnoreCase(text, text.size() - suffix.size(), suffix)
                       : text.substr(text.size() - suffix.size()) == suffix);
}

/// Whether an identifier names a secret: one of `SecretNames`, or a key ("aiProviderAPIKey",
/// "signatureKey", "api_key").
bool isSecretName(std::string_view name)
{
    if (endsWith(name, "Key", false) || endsWith(name, "_key", true))
        return true;
    return std::any_of(SecretNames.begin(), SecretNames.end(),
                       [&](std::string_view secret) {
                           return name.size() == secret.size() &&
                                  equalsAtIgnoreCase(name, 0, secret);
                       });
}

/// The end of a secret's value that starts at `start`. One rule for every form: the value is
/// everything up to the first byte, outside the strings and brackets the value itself opens,
/// that ends a token (a blank or a line break) or that closes what holds the name (`closers`,
/// and "%26" when `encodedQuery`). A string opened in the value runs to its closing quote
/// (escapes honoured), a bracket to its partner; one left open runs to the end of the text.
/// The hidden marker holds none of these bytes, so a hidden value ends where it ended before.
std::size_t valueEnd(std::string_view text, std::size_t start, std::string_view closers,
                     bool encodedQuery)
{
    const std::size_t n = text.size();
    int depth = 0;
    for (std::size_t i = start; i < n; ++i)
    {
        const char c = text[i];
        if (depth == 0)
        {
            if (isBlank(c) || closers.find(c) != std::string_view::npos ||
                (encodedQuery && equalsAt(text, i, "%26")))
                return i;
        }
        if (c == '"')
        {
            std::size_t close = i + 1;
            while (close < n && text[close] != '"')
                close += text[close] == '\\' ? 2 : 1;
            if (close >= n)
                return n;
            i = close;
        }
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    }
    return n;
}

/// Hides the value [begin, end); a value that is one quoted string keeps its quotes, so that
/// JSON stays JSON. Returns the position to scan on from.
std::size_t hideValue(std::string& text, std::size_t begin, std::size_t end)
{
    if (end - begin >= 2 && text[begin] == '"')
    {
        std::size_t close = begin + 1;
        while (close < end && text[close] != '"')
            close += text[close] == '\\' ? 2 : 1;
        if (close == end - 1)
            return hide(text, begin + 1, end - 1) + 1;
    }
    return hide(text, begin, end);
}

/// Tries the forms of the secret named by the identifier [b, e); hides its value and returns
/// the position to scan on from, or e when no form applies.
std::size_t redactAt(std::string& text, std::size_t b, std::size_t e)
{
    const char before = b > 0 ? text[b - 1] : '\0';
    const std::string_view name = std::string_view(text).substr(b, e - b);

    // JSON member: "name" followed by optional blanks and ":"; its value ends with the member.
    if (before == '"' && e < text.size() && text[e] == '"')
    {
        std::size_t i = e + 1;
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i >= text.size() || text[i] != ':')
            return e;
        ++i;
        while (i < text.size() && isBlank(text[i]))
            ++i;
        return hideValue(text, i, valueEnd(text, i, ",}]", false));
    }

    // Token "name=value", or with a type as the engine's command arguments write it
    // ("name:string=value").
    std::size_t valueStart = std::string::npos;
    if (equalsAt(text, e, "="))
        valueStart = e + 1;
    else if (equalsAt(text, e, ":"))
    {
        const std::size_t typeEnd = identifierEnd(text, e + 1);
        if (typeEnd > e + 1 && equalsAt(text, typeEnd, "="))
            valueStart = typeEnd + 1;
    }
    if (valueStart != std::string::npos)
    {
        for (const MarkedName& marked : MarkedNames)
        {
            if (name.size() != marked.name.size() || !equalsAtIgnoreCase(name, 0, marked.name))
                continue;
            const std::size_t lineEnd = std::min(text.find('\n', valueStart), text.size());
            const std::size_t marker = text.find(marked.endMarker, valueStart);
            if (marker != std::string::npos && marker < lineEnd)
                return hide(text, valueStart, marker);
        }
        // A query parameter ends at "&" or "#", a token at the start of a quoted string at
        // the closing quote.
        const bool inQuery = before == '?' || before == '&' ||
                             (b >= 3 && (equalsAtIgnoreCase(text, b - 3, "%3F") ||
                                         equalsAtIgnoreCase(text, b - 3, "%26")));
        const std::string_view closers = inQuery         ? std::string_view("&#")
                                         : before == '"' ? std::string_view("\"")
                                                         : std::string_view();
        return hideValue(text, valueStart, valueEnd(text, valueStart, closers, false));
    }

    // Percent-encoded query parameter "name%3Dvalue": up to "&", "/", "#" or "%26".
    if (equalsAtIgnoreCase(text, e, "%3D"))
    {
        const std::size_t start = e + 3;
        return hide(text, start, valueEnd(text, start, "&/#", true));
    }

    return e;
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
    // holding a query, has its tokens before the first "?". User information
    // ("user:password@") is a credential too, in every authority of the text: an address
    // carried in a parameter has its own. A hidden token may take a "://" with it and so join
    // text to another authority: both are hidden again until nothing changes, so that the
    // result is stable. Each round that changes anything hides bytes that were shown, or fills
    // an empty user information, so the rounds end.
    std::string text = url;
    for (;;)
    {
        std::string next = text;
        for (std::size_t scheme = next.find("://"); scheme != std::string::npos;
             scheme = next.find("://", scheme))
        {
            std::size_t start = scheme + 3;
            const std::size_t end = std::min(next.find_first_of("/?#", start), next.size());
            const std::size_t at = end > start ? next.rfind('@', end - 1) : std::string::npos;
            if (at != std::string::npos && at >= start)
            {
                next.replace(start, at - start, HiddenValue);
                start += HiddenValue.size();
            }
            scheme = start;
        }
        next = hideAccessTokens(next);
        if (next == text)
            return text;
        text = std::move(next);
    }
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
    // Every identifier that names a secret, wherever it stands, hides the value that follows
    // it in any of the forms; the scan goes on after what it hid.
    std::size_t pos = 0;
    while (pos < text.size())
    {
        if (!startsIdentifier(text, pos))
        {
            ++pos;
            continue;
        }
        const std::size_t end = identifierEnd(text, pos);
        pos = isSecretName(std::string_view(text).substr(pos, end - pos)) ? redactAt(text, pos, end)
                                                                          : end;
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
