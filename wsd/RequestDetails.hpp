// The parsed address with which a client connection asks for a document, and the document key
// that names a document in the broker table.
//
// Addresses come in three forms: a document URI as it stands (the desktop shell's handshake
// gives "file:///..."), "/zira/<percent-encoded document URI>/..." or "/wasm/<...>", and the
// web-socket form "/zira/ws?WOPISrc=<document URI>&...". A "zira/0x<hex>" segment carries its
// bytes hexadecimal-encoded instead. Field `DocumentUri` is the document URI in every form, and
// `RequestDetails::sanitizeURI` turns it into the Poco URI whose path `getDocKey` encodes.
//
// Every decoding happens once: the hexadecimal segment, the percent-decoding of the document
// URI in the address, and that of `sanitizeURI`. A decoded control character (NUL included) is
// refused with a BadRequestException.
//
// Log lines show addresses through Anonymizer::anonymizeUrl, so access tokens never appear.
//
// Threads: a plain value type, built on one thread and then only copied; the static operations
// share nothing and may run on any thread.
#pragma once

#include "common/StringVector.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace Poco
{
class URI;
}

class RequestDetails
{
public:
    /// The numbered fields.
    enum class Field : std::uint8_t
    {
        DocumentUri = 1, ///< The document's URI.
        WopiSrc = 2      ///< The "WOPISrc" parameter of the address; "" without one.
    };

    /// Parses `uri`. Throws Poco::SyntaxException (Poco::URISyntaxException) for an address
    /// whose query Poco's URI parser refuses or with a malformed percent escape in the document
    /// URI segment, and BadRequestException for a "zira/0x" segment of odd length, with a
    /// character that is not a hexadecimal digit, or decoding to a control character, and for a
    /// document URI segment that decodes to a control character.
    explicit RequestDetails(std::string uri);

    /// A copy of the field's text; "" for a field never set.
    std::string getField(Field field) const;

    /// The address as given, after the hexadecimal segment was decoded.
    const std::string& getURI() const { return _uriString; }

    /// The query parameters of the whole address (decoded, '+' read as a blank; the first of a
    /// repeated name wins; parameters with an empty name dropped), in byte order of the names.
    const std::map<std::string, std::string>& getParams() const { return _params; }

    /// The value of the address's query parameter `name`; "" without one.
    std::string getParam(const std::string& name) const;

    /// The query parameters of the document URI (in the web-socket form, those of the address
    /// without "WOPISrc", "compat" and "ReconnectToken").
    const std::map<std::string, std::string>& getDocumentURIParams() const { return _docUriParams; }

    /// The non-empty pieces between '/' of the address before its first '?'.
    const StringVector& getPathSegments() const { return _pathSegs; }

    /// The path begins with the segments "zira" and "ws".
    bool isWebSocket() const { return _isWebSocket; }

    /// Always "" here: no connection comes through a proxy.
    const std::string& getProxyPrefix() const { return _proxyPrefix; }

    /// Always "" here: connections are in-process.
    const std::string& getHost() const { return _host; }

    /// The document key of field `DocumentUri`: getDocKey(sanitizeURI(field)). Throws what
    /// sanitizeURI throws.
    std::string getDocKey() const;

    /// "" without a "WOPISrc" parameter; otherwise the document key of sanitizeURI of field
    /// `WopiSrc`, "_" and the document URI's "access_token" value ("" without one). The text
    /// holds the raw token: never log it, log getVettingKeyForLog(). Throws what sanitizeURI
    /// throws.
    std::string getVettingKey() const;

    /// getVettingKey() for log lines: the token replaced by "#" and the first 8 hexadecimal
    /// digits of its hash (nothing for an empty token), and any token inside the document key
    /// hidden.
    std::string getVettingKeyForLog() const;

    /// A document address as a Poco URI. The text is percent-decoded once; then a text that
    /// begins with '/', or with "file://" and is longer than 6 bytes, is a local path
    /// (sanitizeLocalPath). Any other text is parsed as a URI without decoding it again. Throws
    /// std::runtime_error "Invalid URI." for a URI with an empty path, BadRequestException for
    /// a decoded control character, and lets Poco's syntax exceptions through (a malformed
    /// percent escape, an address Poco cannot parse).
    static Poco::URI sanitizeURI(const std::string& uri);

    /// A local path or "file://" address as a Poco URI: '%', '?' and '#' are taken literally
    /// (they belong to the file's name), and "." and ".." segments are resolved for a scheme-less
    /// or "file" URI. Throws std::runtime_error "Invalid URI." for an empty path.
    static Poco::URI sanitizeLocalPath(const std::string& path);

    /// The document key of a URI: its (decoded) path with every byte but ASCII letters, digits
    /// and "-_.~" percent-encoded in upper-case hexadecimal; "/C:/docs/My Report.odt" gives
    /// "%2FC%3A%2Fdocs%2FMy%20Report.odt".
    static std::string getDocKey(const Poco::URI& uri);

private:
    /// getVettingKey, with the token hashed when `forLog`.
    std::string vettingKey(bool forLog) const;

    StringVector _pathSegs;
    std::map<std::string, std::string> _params;
    std::map<Field, std::string> _fields;
    std::map<std::string, std::string> _docUriParams;
    std::string _uriString;
    std::string _proxyPrefix;
    std::string _host;
    bool _isWebSocket = false;
};
