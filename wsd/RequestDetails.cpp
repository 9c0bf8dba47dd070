// Request details: parsing a client's document address, and document keys.

#include "wsd/RequestDetails.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "common/SpookyHash.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"

#include <Poco/URI.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

/// The characters that a document key encodes besides those Poco always encodes.
constexpr const char* KeyReserved = ",/?:@&=+$#";

/// `uri` with the hexadecimal text after its first "zira/0x", up to the next '/', replaced by
/// the bytes it encodes. A malformed text is refused rather than dropped, which would quietly
/// name another document.
std::string decodeHexSegment(std::string uri)
{
    static constexpr std::string_view Marker = "zira/0x";
    const std::size_t marker = uri.find(Marker);
    if (marker == std::string::npos)
        return uri;

    const std::size_t begin = marker + Marker.size();
    const std::size_t end = std::min(uri.find('/', begin), uri.size());
    if ((end - begin) % 2 != 0)
        throw BadRequestException("Invalid hexadecimal segment in URI: odd length.");

    std::string bytes;
    bytes.reserve((end - begin) / 2);
    for (std::size_t i = begin; i < end; i += 2)
    {
        // Unsigned, so no sign is accepted; both characters must be digits.
        unsigned char byte = 0;
        const char* pair = uri.data() + i;
        if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2)
            throw BadRequestException("Invalid hexadecimal segment in URI: not a hex digit.");
        bytes += static_cast<char>(byte);
    }
    if (Util::hasControlByte(bytes))
        throw BadRequestException("Invalid hexadecimal segment in URI: control character.");

    // Keep "zira/", drop "0x" and the digits.
    return uri.substr(0, marker + Marker.size() - 2) + bytes + uri.substr(end);
}

/// The query parameters of `uri`; see RequestDetails::getParams.
std::map<std::string, std::string> getParams(const std::string& uri)
{
    std::map<std::string, std::string> result;
    for (const auto& [name, value] : Poco::URI(uri).getQueryParameters())
    {
        if (name == "WOPISrc" && uri.find(value) != std::string::npos)
        {
            LOG_WRN("WOPISrc validation error: unencoded WOPISrc ["
                    << Anonymizer::hideAccessTokens(value)
                    << "] in URL: " << Anonymizer::hideAccessTokens(uri));
        }
        else if (name.empty())
            continue;
        else
        {
            const bool secret =
                name == "access_token" || name == "access_header" || name == "token";
            LOG_TRC("Found param [" << name << "] = ["
                                    << (secret ? std::string(Anonymizer::HiddenValue)
                                               : Anonymizer::hideAccessTokens(value))
                                    << ']');
        }
        result.emplace(name, value);
    }
    return result;
}

/// The non-empty pieces between '/' of `uri` before its first '?'.
StringVector splitPath(const std::string& uri)
{
    const std::size_t end = std::min(uri.find('?'), uri.size());
    std::vector<StringToken> tokens;
    for (std::size_t begin = 0; begin < end;)
    {
        const std::size_t slash = std::min(uri.find('/', begin), end);
        if (slash > begin)
            tokens.emplace_back(begin, slash - begin);
        begin = slash + 1;
    }
    return StringVector(uri, std::move(tokens));
}

/// What follows the address's leading segment: after the second '/' when the address starts
/// with one, else after the first; "" when there is no such '/'.
std::string remainderOf(const std::string& uri)
{
    const std::size_t first = uri.find('/');
    if (first == std::string::npos)
        return std::string();
    const std::size_t delimiter = first == 0 ? uri.find('/', 1) : first;
    return delimiter == std::string::npos ? std::string() : uri.substr(delimiter + 1);
}

/// Refuses a decoded text holding a control character, which no file name or address needs
/// and which would end the name early on its way to the system.
void refuseControlBytes(const std::string& decoded)
{
    if (Util::hasControlByte(decoded))
        throw BadRequestException("Invalid URI: control character.");
}

} // namespace

RequestDetails::RequestDetails(std::string uri) : _uriString(decodeHexSegment(std::move(uri)))
{
    _params = ::getParams(_uriString);
    _pathSegs = splitPath(_uriString);
    _isWebSocket =
        _pathSegs.size() >= 2 && _pathSegs.tokenEquals(0, "zira") && _pathSegs.tokenEquals(1, "ws");

    std::string documentUri;
    if (_pathSegs.tokenEquals(0, "zira") || _pathSegs.tokenEquals(0, "wasm"))
    {
        const std::string remainder = remainderOf(_uriString);
        documentUri = Uri::decode(remainder.substr(0, remainder.find_first_of("/?")));
        refuseControlBytes(documentUri);
    }
    else
        documentUri = _uriString;

    _docUriParams = ::getParams(documentUri);

    const auto wopiSrc = _params.find("WOPISrc");
    _fields[Field::WopiSrc] = wopiSrc != _params.end() ? wopiSrc->second : std::string();

    if (_isWebSocket)
    {
        _docUriParams = _params;
        for (const char* dropped : {"WOPISrc", "compat", "ReconnectToken"})
            _docUriParams.erase(dropped);

        documentUri = _fields[Field::WopiSrc];
        char separator = '?';
        for (const auto& [name, value] : _docUriParams)
        {
            documentUri += separator;
            documentUri += name + '=' + Uri::encode(value, KeyReserved);
            separator = '&';
        }
    }
    _fields[Field::DocumentUri] = std::move(documentUri);
}

std::string RequestDetails::getField(Field field) const
{
    const auto it = _fields.find(field);
    return it != _fields.end() ? it->second : std::string();
}

std::string RequestDetails::getParam(const std::string& name) const
{
    const auto it = _params.find(name);
    return it != _params.end() ? it->second : std::string();
}

std::string RequestDetails::getDocKey() const
{
    return getDocKey(sanitizeURI(getField(Field::DocumentUri)));
}

std::string RequestDetails::getVettingKey() const
{
    return vettingKey(false);
}

std::string RequestDetails::getVettingKeyForLog() const
{
    return vettingKey(true);
}

std::string RequestDetails::vettingKey(bool forLog) const
{
    const std::string wopiSrc = getField(Field::WopiSrc);
    if (wopiSrc.empty())
        return std::string();

    // The parameter's value was decoded with the query; sanitizeURI decodes the URI it holds.
    const std::string docKey = getDocKey(sanitizeURI(wopiSrc));
    const auto token = _docUriParams.find("access_token");
    const std::string empty;
    const std::string& value = token != _docUriParams.end() ? token->second : empty;
    if (!forLog)
        return docKey + '_' + value;

    // The document key may hold a token of its own, from a query inside WOPISrc.
    std::string key = Anonymizer::hideAccessTokens(docKey) + '_';
    if (value.empty())
        return key;
    std::uint64_t hash1 = 0;
    std::uint64_t hash2 = 0;
    SpookyHash::Hash128(value.data(), value.size(), &hash1, &hash2);
    return key + '#' + Util::encodeId(hash1 >> 32, 8);
}

Poco::URI RequestDetails::sanitizeURI(const std::string& uri)
{
    const std::string decoded = Uri::decode(uri);
    refuseControlBytes(decoded);
    if (Util::startsWith(decoded, "/") ||
        (decoded.size() > 6 && Util::startsWith(decoded, "file://")))
        return sanitizeLocalPath(decoded);

    // Poco decodes what it parses: escape the '%' that the decoding left, so that nothing is
    // decoded twice.
    Poco::URI result(Util::replaceAll(decoded, "%", "%25"));
    if (result.getPath().empty())
        throw BadRequestException("Invalid URI.");
    if (!result.getRawQuery().empty())
        result.setQueryParameters(result.getQueryParameters());

    LOG_DBG("Sanitized URI [" << Anonymizer::anonymizeUrl(uri) << "] to ["
                              << Anonymizer::anonymizeUrl(result.toString()) << ']');
    return result;
}

Poco::URI RequestDetails::sanitizeLocalPath(const std::string& path)
{
    refuseControlBytes(path);
    Poco::URI result(Uri::encodeSpecialChars(path));
    if (result.getScheme().empty() || result.getScheme() == "file")
        result.normalize();
    if (result.getPath().empty())
        throw BadRequestException("Invalid URI.");

    LOG_DBG("Sanitized local path [" << Anonymizer::anonymizeUrl(path) << "] to ["
                                     << Anonymizer::anonymizeUrl(result.toString()) << ']');
    return result;
}

std::string RequestDetails::getDocKey(const Poco::URI& uri)
{
    std::string key = Uri::encode(uri.getPath(), KeyReserved);
    LOG_INF("DocKey from URI [" << Anonymizer::anonymizeUrl(uri.toString()) << "] => ["
                                << Anonymizer::hideAccessTokens(key) << ']');
    return key;
}
