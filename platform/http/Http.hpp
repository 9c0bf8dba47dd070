// The one HTTP client: a synchronous request and its reply over Poco's client sessions, on the
// calling thread.
//
// - `timeoutSecs` bounds connect (unless `connectTimeoutSecs` does), send and each receive; the
//   whole exchange stops at twice that, or at the request's deadline if that comes first. The host
//   name is resolved without a time-out (Poco has none).
// - Redirects, when followed: at most `maxRedirects` hops (3 unless the request says). 307 and
//   308 keep the method and the body; a 303 (for any method but HEAD) and a 301 or 302 after a
//   POST go on as a GET without the body; other 301s and 302s keep the method and the body.
//   https never continues over http.
// - Credentials (the headers that always are, and those the request names) go only to the
//   request's own origin: a hop to another scheme, host or port goes without them, and so does
//   every hop after it, back at the origin too. A credential crosses plain http only to a host
//   of the local network (`HostUtil::isLocalNetworkHost`), through no proxy or through one on the
//   local network: otherwise the request is refused before anything is sent.
// - Proxies: the user's (`userProxySettings`), chosen per hop by `proxyFor`; https goes through
//   a CONNECT tunnel, so TLS still runs to the server itself. A proxy setting that cannot be
//   used fails the request (Failed, EINVAL) rather than going around the proxy.
// - TLS verifies the peer's chain against the system's CAs (or the given ones) and its host
//   name; an invalid certificate is refused, never asked about. Only a request that turns
//   `verifyPeer` off (a setting its user chose) skips both checks.
// - Nothing here logs: the reply says what happened, and the caller logs what it needs.
//
// Threads: every function from any thread; requests share no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace http
{

/// The largest body a reply keeps when the request names no cap of its own.
inline constexpr std::size_t MaxReplyBytes = 32 * 1024 * 1024;
/// The longest host name and path with query that a request accepts.
inline constexpr std::size_t MaxHostLength = 255;
inline constexpr std::size_t MaxPathLength = 8191;

using Clock = std::chrono::steady_clock;

struct Request
{
    std::string method = "GET";
    std::string url;
    /// Sent as given, after the content type; an empty value is not sent.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Names of further headers that carry credentials (case ignored): see `isCredential`.
    std::vector<std::string> credentials;
    std::string body;
    /// Seconds for each phase; 0 or less means 300.
    int timeoutSecs = 0;
    /// Seconds for connecting; 0 or less means `timeoutSecs`.
    int connectTimeoutSecs = 0;
    /// The whole exchange ends by then; the largest time point means none.
    Clock::time_point deadline = Clock::time_point::max();
    bool followRedirects = true;
    /// The most redirects followed before the request fails as BadRedirect.
    int maxRedirects = 3;
    /// The largest body kept; 0 means `MaxReplyBytes`.
    std::size_t maxBytes = 0;
    /// Past `maxBytes`: false drops the reply, true keeps its first `maxBytes` bytes.
    bool keepFirstBytes = false;
    std::string contentType = "application/json";
    /// Sent when not empty.
    std::string userAgent;
    /// A PEM file (or folder) of CAs trusted besides, or instead of, the system's.
    std::string caLocation;
    bool loadDefaultCAs = true;
    /// False: TLS accepts any certificate for any host name.
    bool verifyPeer = true;
};

enum class Outcome
{
    Replied,        ///< `status` is the server's (a 3xx too, when not followed)
    BadAddress,     ///< not http or https, unparsable or too long: nothing was sent
    Refused,        ///< a credential over plain http to a host outside the local network
    Failed,         ///< no response: resolve, connect, TLS, send or receive failed
    BadRedirect,    ///< one hop past `maxRedirects`, or one from https to another scheme
    TimedOut,       ///< a phase ran past `timeoutSecs`, or the exchange past twice that
    Unreadable,     ///< the status line or the headers did not parse
    TooLarge,       ///< the body was over `maxBytes` and dropped
    DeadlinePassed, ///< the body was still arriving at the deadline and dropped
};

struct Reply
{
    /// The HTTP status; -1 for no response (BadAddress, Refused, Failed, BadRedirect), 0 for
    /// timed out, unreadable or dropped.
    int status = -1;
    /// Bytes as received; empty when dropped. A kept reply over the cap holds its first bytes.
    std::string body;
    /// The Location of a 3xx reply that was not followed.
    std::string location;
    Outcome outcome = Outcome::Failed;
    /// A host errno value for what failed (EINVAL, ETIMEDOUT, ECONNREFUSED, ...); 0 when replied.
    int error = 0;
    /// What failed, as the network library said it; may hold the request's address.
    std::string errorText;
    /// The body bytes seen before a drop (at least this many were on their way).
    std::size_t bytesSeen = 0;
    /// The address that answered, after the redirects followed.
    std::string finalUrl;
    /// The hosts, other than loopback ones, that got a credential over plain http.
    std::vector<std::string> clearTextHosts;
};

/// The user's proxy settings, as the environment gives them: "http_proxy", "https_proxy" and
/// "no_proxy", each also in upper case (the lower-case form wins when both are set).
struct ProxySettings
{
    std::string http;
    std::string https;
    std::string noProxy;
};

/// A proxy to connect through. An empty host: the setting does not parse, or names a proxy
/// scheme other than http.
struct Proxy
{
    std::string host;
    unsigned short port = 0;
    std::string username;
    std::string password;
};

/// Runs `request` to its end on the calling thread; never throws for a network or HTTP fault.
[[nodiscard]] Reply request(const Request& request);

/// True when `name` is a credential header: Authorization, Proxy-Authorization, Cookie,
/// X-Api-Key, Api-Key, X-Auth-Token, access_token or one of `marked` (case ignored).
[[nodiscard]] bool isCredential(const std::string& name, const std::vector<std::string>& marked);

/// The user's proxy settings, read from the environment afresh.
[[nodiscard]] ProxySettings userProxySettings();

/// The proxy for `scheme` ("http" or "https") and `host`:`port`, or none for a direct
/// connection. Loopback hosts always go direct; so do the hosts that `noProxy` lists
/// (separated by commas or blanks): "*" for all, a name for itself and its subdomains (a
/// leading "." or "*." allowed), an address, or an address block such as "10.0.0.0/8"; an
/// entry with ":port" only for that port. A proxy value without a scheme is taken as http.
[[nodiscard]] std::optional<Proxy> proxyFor(const ProxySettings& settings,
                                            const std::string& scheme, const std::string& host,
                                            unsigned short port);

/// The user's proxies: "http=<$http_proxy>;https=<$https_proxy>", each part only when its
/// variable is set and not empty; empty when neither is.
[[nodiscard]] std::string userProxySetting();
/// Replaces what `userProxySetting` reads; nullopt goes back to the environment.
void setUserProxySettingForTest(std::optional<std::string> setting);

} // namespace http
