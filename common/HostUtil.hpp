// Classification of host names and addresses as they appear in a URI: the loopback host, the
// hosts of the local network, address blocks. Names are never resolved.
//
// Pure functions of their arguments; any thread. The library links Poco's network types alone,
// so that the HTTP client and the server share one check.
#pragma once

#include <Poco/Net/IPAddress.h>

#include <string>

namespace HostUtil
{

/// `host` in ASCII lower case, without the brackets of a bracketed IPv6 address.
[[nodiscard]] std::string comparable(const std::string& host);

/// `host` without the brackets of a bracketed IPv6 address (case kept).
[[nodiscard]] std::string withoutBrackets(const std::string& host);

/// Whether `address` lies in the block "<base>/<bits>"; false for a base that does not parse,
/// is of the other family, or is shorter than `bits`.
[[nodiscard]] bool inBlock(const Poco::Net::IPAddress& address, const std::string& base,
                           unsigned bits);

/// The IPv4 address inside an IPv4-mapped IPv6 one, else the address itself.
[[nodiscard]] Poco::Net::IPAddress unmapped(const Poco::Net::IPAddress& address);

/// True for a loopback host: "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
[[nodiscard]] bool isLoopbackHost(const std::string& host);

/// True for a host that may get a credential over plain http: a loopback host, an address of a
/// private network (10/8, 172.16/12, 192.168/16; IPv6 unique-local fc00::/7), a link-local
/// one (169.254/16, fe80::/10), or a ".local" name.
[[nodiscard]] bool isLocalNetworkHost(const std::string& host);

} // namespace HostUtil
