// Host classification; see HostUtil.hpp.

#include "common/HostUtil.hpp"

#include <algorithm>
#include <cctype>

namespace HostUtil
{

std::string withoutBrackets(const std::string& host)
{
    // The length test runs first because front() and back() need a non-empty string. "[::1]" gives
    // "::1", "[]" gives an empty string, and a name with one bracket stays as it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::string comparable(const std::string& host)
{
    std::string name = withoutBrackets(host);
    // tolower is undefined for negative values, so each character passes through unsigned char.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool inBlock(const Poco::Net::IPAddress& address, const std::string& base, unsigned bits)
{
    Poco::Net::IPAddress start;
    // length() counts bytes, so the limit is 32 bits for IPv4 and 128 for IPv6.
    if (!Poco::Net::IPAddress::tryParse(base, start) || start.family() != address.family() ||
        bits > start.length() * 8)
        return false;
    const Poco::Net::IPAddress mask(bits, address.family());
    return (address & mask) == (start & mask);
}

Poco::Net::IPAddress unmapped(const Poco::Net::IPAddress& address)
{
    if (address.family() != Poco::Net::AddressFamily::IPv6 || !address.isIPv4Mapped())
        return address;
    // A mapped address keeps its IPv4 part in the last 4 of its 16 bytes.
    const auto* const bytes = static_cast<const unsigned char*>(address.addr());
    return Poco::Net::IPAddress(bytes + 12, 4);
}

bool isLoopbackHost(const std::string& host)
{
    const std::string name = comparable(host);
    if (name == "localhost")
        return true;
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(name, address) && unmapped(address).isLoopback();
}

bool isLocalNetworkHost(const std::string& host)
{
    if (isLoopbackHost(host))
        return true;
    std::string name = comparable(host);
    // A closing root dot is dropped, so "printer.local." matches like "printer.local".
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    Poco::Net::IPAddress address;
    // A length above 6 demands a label before the suffix: ".local" alone is refused.
    if (!Poco::Net::IPAddress::tryParse(name, address))
        return name.size() > 6 && name.compare(name.size() - 6, 6, ".local") == 0;
    address = unmapped(address);
    if (address.family() == Poco::Net::AddressFamily::IPv4)
        return inBlock(address, "10.0.0.0", 8) || inBlock(address, "172.16.0.0", 12) ||
               inBlock(address, "192.168.0.0", 16) || inBlock(address, "169.254.0.0", 16);
    return inBlock(address, "fc00::", 7) || inBlock(address, "fe80::", 10);
}

} // namespace HostUtil
