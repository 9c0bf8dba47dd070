// The shell's HTTP client: one synchronous request on the calling worker thread (the sign-in
// provider lookup, the AI model list, the AI assistant's transport), the walk of a site's
// redirects that never leaves the site, and the test whether an address is the user's proxy.
// The exchange is platform/http's; these calls add the shell's limits and log lines. Keys and
// Authorization values are never logged; logged addresses are anonymized. A key sent over plain
// http to a host of the local network is warned about once per host.
//
// Threads: `winHttpRequest` and `winHttpGetWithinSite` block and so run on workers, never on the
// UI thread; `isUserProxy`, `hostOfAddress` and `uriOfAddress` make no request and run anywhere.
#pragma once

#include "platform/http/Http.hpp"

#include <Poco/URI.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

struct HttpLimits
{
    /// false: a 3xx reply is the result, with its Location.
    bool followRedirects = true;
    /// The largest body kept; 0 means the client's own cap (`http::MaxReplyBytes`).
    std::size_t maxBytes = 0;
    /// The whole exchange ends by then; the largest time point means none.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct HttpResult
{
    /// The HTTP status; -1 when no response came, 0 when timed out, unreadable or dropped.
    int status = -1;
    /// Bytes as received; empty when dropped.
    std::string body;
    /// The Location of a 3xx reply, when `followRedirects` was false.
    std::string location;
    /// What ended the exchange: tells a drop over the cap from the other zeros.
    http::Outcome outcome = http::Outcome::Failed;
};

/// One request (`verb` "GET" or "POST") with a JSON content type, `authorization` as the
/// Authorization header when not empty, each phase bounded by `timeoutSecs` (above 0) and the
/// whole by `limits`. Never throws for a network or HTTP fault.
[[nodiscard]] HttpResult winHttpRequest(std::u16string_view verb, const std::string& url,
                                        const std::string& authorization, const std::string& body,
                                        int timeoutSecs, const HttpLimits& limits);

/// A GET of `url` whose redirects (at most 3) are followed here, only within the origin of
/// `site` (an http site accepts its https form). `limits.followRedirects` must be false.
[[nodiscard]] HttpResult winHttpGetWithinSite(const std::string& site, std::string url,
                                              int timeoutSecs, const HttpLimits& limits);

/// True when `address` (null allowed) names a host and port of the user's proxy settings
/// (`http::userProxySetting`), each side completed with "http://" when it has no scheme.
[[nodiscard]] bool isUserProxy(const char16_t* address);

/// The lower-cased host of `address`; empty when it does not parse.
[[nodiscard]] std::string hostOfAddress(const std::string& address);

/// `address` parsed, with "http://" in front when it names no scheme; throws
/// Poco::SyntaxException when it does not parse.
[[nodiscard]] Poco::URI uriOfAddress(const std::string& address);

/// A PEM file of CAs trusted besides the system's, for tests that serve HTTPS; "" for none.
void setTrustedCAsForTest(std::string caLocation);
