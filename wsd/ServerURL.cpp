// The server URL helper; see ServerURL.hpp.

#include "wsd/ServerURL.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

ServerURL::ServerURL(std::string hostName, const std::string& proxyPrefix)
    : _authority(std::move(hostName))
{
    // The prefix may replace the authority, so the port check has to come second to cover
    // whichever one is in use.
    applyProxyPrefix(proxyPrefix);
    sanitizeAuthority();
}

void ServerURL::applyProxyPrefix(const std::string& proxyPrefix)
{
    if (proxyPrefix.empty())
        return;

    const std::size_t schemeEnd = proxyPrefix.find("://");
    if (proxyPrefix.size() < 3 || schemeEnd == std::string::npos)
    {
        LOG_ERR("No http[s]:// in unusual proxy prefix '" << proxyPrefix << '\'');
        return;
    }

    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t pathStart = authorityStart < proxyPrefix.size()
                                      ? proxyPrefix.find('/', authorityStart)
                                      : std::string::npos;
    if (pathStart == std::string::npos)
    {
        LOG_ERR("Unusual proxy prefix '" << proxyPrefix << '\'');
        return;
    }

    _ssl = proxyPrefix.compare(0, authorityStart, "http://") != 0;
    _authority = proxyPrefix.substr(authorityStart, pathStart - authorityStart);
    _pathPrefix = proxyPrefix.substr(pathStart);
}

void ServerURL::sanitizeAuthority()
{
    const std::string old = _authority;
    if (stripInvalidPort())
        LOG_WRN("Stripped invalid port from authority [" << old << "], using [" << _authority
                                                         << ']');
}

bool ServerURL::stripInvalidPort()
{
    std::string scheme, host, port, path;
    // An authority that cannot be split, or that has no port, is left as it is.
    if (!Util::splitUrlParts(_authority, scheme, host, port, path) || port.empty())
        return false;

    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> parsed = Util::parseInt32(port, pos);
    if (parsed.ok() && parsed.value >= 1 && parsed.value <= 65535)
        return false;

    // The port ends the authority before its path (if any): remove ":" and the port there.
    const std::size_t portEnd = _authority.size() - path.size();
    // For "host:70000" with no path, the port ends at 10 and the colon is at 10 - 5 - 1 = 4;
    // erasing 6 characters leaves "host".
    const std::size_t colon = portEnd - port.size() - 1;
    _authority.erase(colon, port.size() + 1);
    return true;
}
