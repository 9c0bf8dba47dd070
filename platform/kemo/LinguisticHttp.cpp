// The engine's HTTP functions for linguistic components (engine/LinguisticHttp.hpp), over the
// one HTTP client.

#include "platform/kemo/engine/LinguisticHttp.hpp"

#include "platform/http/Http.hpp"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

using kvt::UString;

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace linguistic::http
{

namespace
{

// Carries linguistic requests to the shared HTTP client and turns its replies into a Response,
// with helpers for percent-encoding and JSON. get and post differ only in the method they pass to
// exchange. Failed exchanges are reported in the Response through ok and error. parseJson checks
// the nesting first, which bounds the recursion of the parser behind it.
constexpr int MaxJsonDepth = 256;

Response exchange(const Request& request, const char* method)
{
    ::http::Request sent;
    sent.method = method;
    sent.url = request.url.toUtf8().view();
    sent.body = request.body;
    sent.contentType = request.contentType;
    for (const std::string& line : request.headers)
    {
        // Splits at the first colon only, so "Range: a:b" keeps "a:b" as its value. Lines without
        // a colon are dropped.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ')
            ++value;
        sent.headers.emplace_back(line.substr(0, colon), line.substr(value));
    }
    sent.credentials = request.credentialHeaders;
    sent.verifyPeer = request.verifyPeer;
    sent.timeoutSecs = request.limits.first;
    // A redirect limit of zero or less turns following off altogether.
    sent.followRedirects = request.limits.second > 0;
    sent.maxRedirects = request.limits.second;

    ::http::Reply reply = ::http::request(sent);
    Response response;
    response.status = reply.status > 0 ? reply.status : 0;
    response.ok =
        reply.outcome == ::http::Outcome::Replied && reply.status >= 200 && reply.status < 300;
    // The body is kept for error statuses too: a 404 comes back with ok false, its body, and the
    // error "HTTP status 404".
    response.body = std::move(reply.body);
    if (reply.outcome != ::http::Outcome::Replied)
        response.error = reply.errorText.empty() ? "no reply" : std::move(reply.errorText);
    else if (!response.ok)
        response.error = "HTTP status " + std::to_string(reply.status);
    return response;
}

/// Whether arrays and objects nest at most `MaxJsonDepth` deep (strings skipped).
bool shallowEnough(std::string_view body)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        const char c = body[i];
        if (inString)
        {
            // Skips the escaped character, so that \" does not end the string and let brackets
            // inside it be counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // The 256th open level still passes and the 257th is refused. Whether brackets match
            // is left to the parser.
            if (++depth > MaxJsonDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

} // namespace

Response get(const Request& request)
{
    return exchange(request, "GET");
}

Response post(const Request& request)
{
    return exchange(request, "POST");
}

// Encodes the UTF-8 bytes, so "ä" becomes "%C3%A4". "/" and "&" are encoded as well, which suits a
// single component and not a whole URL.
std::string percentEncode(const UString& text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const auto utf8 = text.toUtf8();
    std::string out;
    out.reserve(utf8.view().size() * 3);
    for (const char c : utf8.view())
    {
        // A plain char may be signed, and a negative one would give a negative index into Hex.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~')
            out += c;
        else
        {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 0xF];
        }
    }
    return out;
}

std::optional<boost::property_tree::ptree> parseJson(std::string_view body)
{
    if (!shallowEnough(body))
        return std::nullopt;
    try
    {
        std::istringstream in{std::string(body)};
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        return tree;
    }
    catch (const boost::property_tree::ptree_error&)
    {
        // Only property tree errors, such as bad syntax, become an empty result; other exceptions
        // reach the caller.
        return std::nullopt;
    }
}

} // namespace linguistic::http

// NOLINTEND(readability-identifier-naming)
