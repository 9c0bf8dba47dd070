// Splitting URLs and authorities; see KitUrl.hpp.

#include "kit/KitUrl.hpp"

#include <algorithm>

bool splitUrlParts(const std::string& url, std::string& scheme, std::string& host,
                   std::string& port, std::string& path)
{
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

    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos)
    {
        path = rest.substr(slash);
        rest.resize(slash);
    }

    // The path is already cut off, so an '@' there is accepted while user info before the host is
    // refused.
    if (rest.empty() || rest.find('@') != std::string::npos)
        return false;

    if (rest[0] == '[')
    {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    }
    else
    {
        const std::size_t colons =
            static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ':'));
        // Two or more colons mean an unbracketed IPv6 address: "::1" becomes the host whole, with
        // no port.
        if (colons == 1)
        {
            const std::size_t colon = rest.find(':');
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        else
            host = rest;
    }

    // ":80" fails here, with port already set.
    return !host.empty();
}
