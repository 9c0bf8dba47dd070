/*
 * Answers a web view's requests for media embedded in an open document.
 * `webResourceRequestedHandler` matches the address's path against `MediaKinds`, takes the
 * document and the tag from the query, asks `DesktopServer` for the media's path and streams that
 * file, whole or as one byte range. A result of 0 means that `request.response` has been set, be
 * it with status 200, 206, 404 or 416; an errno value means that it was left alone. The parsers
 * and text helpers keep no state between requests.
 */
#include "windows/vado/WebResources.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/MediaRangeStream.hpp"
#include "wsd/DesktopServer.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{

/// What a served path stands for.
struct MediaKind
{
    std::string_view path;
    const char* field;
    const char16_t* contentType;
};

constexpr MediaKind MediaKinds[] = {
    {"/media", "url", u"application/octet-stream"},
    {"/zira/media", "url", u"application/octet-stream"},
    {"/mediavtt", "str", u"text/vtt"},
    {"/zira/mediavtt", "str", u"text/vtt"},
};

// The match is exact, letter case included: neither "/media/" nor "/Media" is found. The result
// points into the static table, so the caller does not own it.
const MediaKind* mediaKindOf(std::string_view path)
{
    for (const MediaKind& kind : MediaKinds)
        if (kind.path == path)
            return &kind;
    return nullptr;
}

/// An unsigned decimal number of digits only, nullopt for anything else or beyond 2^64 - 1.
std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic wraps silently. At 1844674407370955161
        // a further digit 5 passes and gives 2^64 - 1; a 6 lowers the bound to 1844674407370955160
        // and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

/// The query's parameters in their order, decoded, "+" read as a blank. Throws
/// Poco::URISyntaxException for a malformed escape.
std::vector<std::pair<std::string, std::string>> queryParameters(const std::string& rawQuery)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    const auto decoded = [](std::string text)
    {
        // Done before decoding, so that an escaped plus, "%2B", stays a plus.
        std::replace(text.begin(), text.end(), '+', ' ');
        std::string result;
        Poco::URI::decode(text, result);
        return result;
    };
    // The raw query is split first and its pieces decoded after, so an escaped "&" or "=" stays
    // inside its value. "a&&b=1" gives "a" with an empty value and "b" with "1"; the empty item
    // between them is dropped.
    std::size_t start = 0;
    while (start <= rawQuery.size())
    {
        std::size_t end = rawQuery.find('&', start);
        if (end == std::string::npos)
            end = rawQuery.size();
        const std::string item = rawQuery.substr(start, end - start);
        if (!item.empty())
        {
            const std::size_t equals = item.find('=');
            parameters.emplace_back(decoded(item.substr(0, equals)),
                                    equals == std::string::npos ? std::string()
                                                                : decoded(item.substr(equals + 1)));
        }
        start = end + 1;
    }
    return parameters;
}

std::u16string number(std::uint64_t value)
{
    return Util::utf8ToUtf16(std::to_string(value));
}

} // namespace

// The result is half open, `end` being one past the last byte, and holds at least one byte, which
// the handler's `end - 1` needs. For 1000 bytes, "bytes=0-99" gives 0 to 100, "bytes=900-" gives
// 900 to 1000 and "bytes=-200" gives 800 to 1000. A list of ranges is refused.
std::optional<MediaByteRange> parseByteRange(std::string_view value, std::uint64_t size)
{
    constexpr std::string_view Prefix = "bytes=";
    if (!value.starts_with(Prefix) || value.find(',') != std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = value.substr(Prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest == "-")
        return std::nullopt;
    const std::string_view firstText = rest.substr(0, dash);
    const std::string_view lastText = rest.substr(dash + 1);
    if (firstText.empty())
    {
        const std::optional<std::uint64_t> suffix = parseUnsigned(lastText);
        if (!suffix || *suffix == 0 || size == 0)
            return std::nullopt;
        // A suffix longer than the file means the whole file; the test also keeps the subtraction
        // from wrapping below zero.
        return MediaByteRange{*suffix > size ? 0 : size - *suffix, size};
    }
    const std::optional<std::uint64_t> first = parseUnsigned(firstText);
    if (!first || *first >= size)
        return std::nullopt;
    if (lastText.empty())
        return MediaByteRange{*first, size};
    const std::optional<std::uint64_t> last = parseUnsigned(lastText);
    if (!last || *last < *first)
        return std::nullopt;
    // The last byte is at most 2^64 - 2 here (it is below the size), so its end cannot wrap.
    return MediaByteRange{*first, *last >= size ? size : *last + 1};
}

std::string normalizedMediaWopiSrc(const std::string& wopiSrc)
{
    if (wopiSrc.size() >= 11 && std::isalpha(static_cast<unsigned char>(wopiSrc[7])) &&
        wopiSrc[8] == ':')
        return "file:///" + wopiSrc.substr(7, 1) + ':' + wopiSrc.substr(9);
    return wopiSrc;
}

std::string mediaFilePath(const std::string& path)
{
    // "/C:/a.mp4" becomes "C:/a.mp4"; a path without a colon at index 2 stays as it is.
    if (path.size() >= 5 && path[0] == '/' && path[2] == ':' && path[3] == '/')
        return path.substr(1);
    return path;
}

// `extraHeaderLines` is appended as it stands, so each line in it must end in CRLF. The result is
// 0 for an error status too, because the request has then been answered.
int respondWithoutBody(ui::WebView& web, ui::EnvironmentId environment,
                       ui::WebResourceRequest& request, int status, const std::u16string& reason,
                       const std::u16string& extraHeaderLines)
{
    std::shared_ptr<ui::WebResourceResponse> response = web.createResponse(
        environment, nullptr, status, reason,
        u"Access-Control-Allow-Origin: *\r\nContent-Length: 0\r\n" + extraHeaderLines);
    if (!response)
    {
        LOG_ERR("CreateWebResourceResponse() failed");
        return ENOENT;
    }
    request.response = std::move(response);
    return 0;
}

int webResourceRequestedHandler(ui::WebView& web, ui::EnvironmentId environment,
                                [[maybe_unused]] ui::ViewId view, ui::WebResourceRequest& request)
{
    const std::string address = Util::utf16ToUtf8(request.uri);
    Poco::URI uri;
    try
    {
        uri = Poco::URI(address);
    }
    catch (const Poco::Exception& exception)
    {
        LOG_WRN("Unhandled path [" << address << "]: " << exception.displayText());
        return EINVAL;
    }
    const MediaKind* const kind = mediaKindOf(uri.getPath());
    if (!kind)
    {
        LOG_WRN("Unhandled path [" << uri.getPath() << ']');
        return EINVAL;
    }
    std::string wopiSrc;
    std::string tag;
    try
    {
        for (const auto& [name, value] : queryParameters(uri.getRawQuery()))
        {
            if (name == "WOPISrc")
                wopiSrc = value;
            else if (name == "Tag")
                tag = value;
        }
    }
    catch (const Poco::Exception&)
    {
        // A malformed escape: as good as no parameters.
        wopiSrc.clear();
        tag.clear();
    }
    if (tag.empty() || wopiSrc.empty())
    {
        LOG_ERR("Missing WOPISrc or Tag in [" << address << ']');
        return EINVAL;
    }
    wopiSrc = normalizedMediaWopiSrc(wopiSrc);

    const std::optional<std::string> media =
        DesktopServer::embeddedMediaPath(wopiSrc, tag, kind->field);
    // Two kinds of miss are kept apart: nullopt ends with an errno value and no response, while an
    // empty path, tested next, is answered with a 404.
    if (!media)
    {
        LOG_ERR("No DocBroker for WOPISrc [" << wopiSrc << ']');
        return ENOENT;
    }
    const std::string& mediaPath = *media;
    if (mediaPath.empty())
    {
        LOG_DBG("No media path for tag [" << tag << "] field [" << kind->field << ']');
        return respondWithoutBody(web, environment, request, 404, u"Not Found", u"");
    }
    const std::string path = mediaFilePath(mediaPath);
    int error = 0;
    std::shared_ptr<ui::FileStream> file = ui::FileStream::open(path, error);
    if (!file)
    {
        LOG_ERR("Cannot open [" << path << "]: " << error);
        return respondWithoutBody(web, environment, request, 404, u"Not Found", u"");
    }
    // Read before `file` is moved into the content below; the range check and the headers both
    // need it.
    const std::optional<std::uint64_t> size = file->size();
    if (!size)
    {
        LOG_ERR("Cannot stat [" << path << "]: " << errno);
        return respondWithoutBody(web, environment, request, 404, u"Not Found", u"");
    }

    std::u16string headers = u"Content-Type: ";
    headers += kind->contentType;
    headers += u"\r\nAccess-Control-Allow-Origin: *\r\nAccept-Ranges: bytes\r\n"
               u"Cache-Control: no-store\r\n";
    std::shared_ptr<ui::ContentStream> content;
    int status = 200;
    std::u16string reason = u"OK";
    const std::optional<std::u16string> rangeHeader = request.headers.get(u"Range");
    if (!rangeHeader)
    {
        headers += u"Content-Length: " + number(*size) + u"\r\n";
        content = std::move(file);
    }
    else
    {
        const std::string rangeText = Util::utf16ToUtf8(*rangeHeader);
        const std::optional<MediaByteRange> range = parseByteRange(rangeText, *size);
        if (!range)
        {
            LOG_WRN("Unsatisfiable range [" << rangeText << "] for [" << path << "] of " << *size
                                            << " bytes");
            return respondWithoutBody(web, environment, request, 416, u"Range Not Satisfiable",
                                      u"Content-Range: bytes */" + number(*size) + u"\r\n");
        }
        // Caps a single answer at `MaxMediaRangeBytes`: a 206 may hold less than was asked for,
        // and its headers tell the client which bytes it got. The length is compared first, so the
        // addition runs only when its sum stays below `range->end` and cannot wrap.
        const std::uint64_t end = range->end - range->first > MaxMediaRangeBytes
                                      ? range->first + MaxMediaRangeBytes
                                      : range->end;
        LOG_DBG("Media request for bytes " << range->first << '-' << end - 1 << " of " << *size
                                           << " [" << path << ']');
        // The last byte in this header is inclusive, hence `end - 1`: the range 0 to 100 of 1000
        // bytes is written "bytes 0-99/1000", with a content length of 100.
        headers += u"Content-Range: bytes " + number(range->first) + u"-" + number(end - 1) + u"/" +
                   number(*size) + u"\r\n";
        headers += u"Content-Length: " + number(end - range->first) + u"\r\n";
        status = 206;
        reason = u"Partial Content";
        content = std::make_shared<ui::MediaRangeStream>(std::move(file), range->first,
                                                         end - range->first);
    }
    std::shared_ptr<ui::WebResourceResponse> response =
        web.createResponse(environment, std::move(content), status, reason, headers);
    if (!response)
    {
        LOG_ERR("CreateWebResourceResponse() failed");
        return ENOENT;
    }
    request.response = std::move(response);
    return 0;
}
