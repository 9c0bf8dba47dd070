// How a client reached the server: the authority (host and optional port), whether the scheme
// was a secure one, and the path prefix under which the server's endpoints lie.
//
// Threads: a value type; use one object from one thread at a time. Nothing throws: an unusable
// proxy prefix is logged (ERR) and ignored, an invalid port is removed with a WRN line.
#pragma once

#include <string>

class ServerURL
{
public:
    ServerURL() = default;

    /// As a client session makes it: the authority is `hostName`, the path prefix the service
    /// root (empty in this system), not secure; then `applyProxyPrefix(proxyPrefix)` and
    /// `sanitizeAuthority` run, in that order.
    ServerURL(std::string hostName, const std::string& proxyPrefix);

    /// Takes scheme, authority and path from a proxy prefix "<scheme>://<authority>/<path>".
    /// An empty prefix changes nothing.
    void applyProxyPrefix(const std::string& proxyPrefix);

    /// Removes an invalid port from the authority, with a WRN line.
    void sanitizeAuthority();

    /// True when the authority had an invalid port (not 1 to 65535) and lost it.
    bool stripInvalidPort();

    /// The URL of one of the server's endpoints for the page: "zira:", the path prefix and
    /// `path`.
    std::string getSubURLForEndpoint(const std::string& path) const
    {
        return "zira:" + _pathPrefix + path;
    }
    std::string urlForEndpoint(const std::string& path) const { return getSubURLForEndpoint(path); }

    const std::string& getAuthority() const { return _authority; }
    const std::string& getPathPrefix() const { return _pathPrefix; }
    /// The scheme was anything but "http://".
    bool isSecure() const { return _ssl; }

private:
    std::string _authority;
    std::string _pathPrefix;
    bool _ssl = false;
};
