// Authorization: the access credential that travels with a document address.
//
// An access token or a ready-made header text taken from the address's query, how it is to be
// used, and how long it is valid. A plain value: copyable, no shared state, no locking; each
// instance belongs to one client session, document broker or request and is used on its owner's
// thread. Time-dependent operations take "now" as an argument (defaulted to the clock) so that
// boundaries can be tested exactly.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace Poco
{
class URI;
}

class Authorization
{
public:
    enum class Type : std::uint8_t
    {
        None = 0,         ///< No credential.
        Token = 1,        ///< An access token.
        Header = 2,       ///< A ready-made header text.
        TokenRefresh = 3, ///< The token is being refreshed.
        Expired = 4       ///< The credential has been expired.
    };

    /// Milliseconds; expiry values count from the Unix epoch, 0 meaning no expiry.
    using duration = std::chrono::milliseconds;

    /// "Type::None", "Type::Token", …
    static const char* name(Type type);

    Authorization() = default;

    /// The credential of a document address: "access_token" (the last wins, and wins over a
    /// header), "access_header" (the first wins; one holding CR, LF or NUL is refused),
    /// "no_auth_header" ("true" or "1"), "access_token_ttl" (the expiry in milliseconds since the
    /// epoch). An empty credential gives a default (None) Authorization. Lets
    /// Poco::URISyntaxException through for a value with a malformed percent escape.
    static Authorization create(const Poco::URI& uri);

    /// The expiry to use for a token given its "access_token_ttl" value: `ttl` itself when not 0;
    /// otherwise now plus the configured default lifetime
    /// ("storage.wopi.access_token.default_lifetime_mins", read once per process), or 0 when
    /// that lifetime is 0 or less.
    static duration
    adjustExpiryEpoch(duration ttl,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    /// adjustExpiryEpoch with an explicit default lifetime (no configuration read).
    static duration adjustExpiryEpoch(duration ttl, std::chrono::minutes defaultLifetime,
                                      std::chrono::system_clock::time_point now);

    /// Stores the expiry. Precondition (logged, not enforced): the epoch is 0 or the type Token.
    void setExpiryEpoch(duration epochMs);

    /// Starts a token refresh: type TokenRefresh, start time `now`, the given timeout.
    /// Precondition (logged, not enforced): the credential type is Token.
    void
    startTokenRefresh(std::chrono::seconds timeout,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    /// A new token from the client: type and credential type Token, new data and expiry.
    void resetAccessToken(std::string accessToken, duration expiryEpoch);

    /// Marks the credential expired.
    void expireToken() { _type = Type::Expired; }

    /// A copy for one last try with an expired credential: the type it had before it expired
    /// and no expiry.
    Authorization lastResortCopy() const
    {
        Authorization copy = *this;
        copy._type = _credentialType;
        copy._expiryEpoch = duration::zero();
        return copy;
    }

    /// True during a refresh, once expired, or when the expiry epoch is set and `now` reached it.
    bool
    isExpired(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

    /// True when a refresh is running and `now` is at least its timeout after its start.
    bool isTokenRefreshTimedOut(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

    /// The state, one line per field, each starting with `indent`; the credential itself is
    /// written as "<redacted>".
    void dumpState(std::ostream& os, const std::string& indent = "\n  ") const;

    Type getType() const { return _type; }
    Type getCredentialType() const { return _credentialType; }
    const std::string& getData() const { return _data; }
    duration getExpiryEpoch() const { return _expiryEpoch; }
    bool noHeader() const { return _noHeader; }
    std::chrono::seconds getTokenRefreshTimeout() const { return _tokenRefreshTimeout; }
    std::chrono::steady_clock::time_point getTokenRefreshStartTime() const
    {
        return _tokenRefreshStartTime;
    }

private:
    Authorization(Type type, std::string data, bool noHeader);

    std::string _data;
    Type _type = Type::None;
    Type _credentialType = Type::None;
    duration _expiryEpoch = duration::zero();
    std::chrono::steady_clock::time_point _tokenRefreshStartTime{};
    std::chrono::seconds _tokenRefreshTimeout = std::chrono::seconds::zero();
    bool _noHeader = false;
};

/// The count followed by "ms".
std::ostream& operator<<(std::ostream& os, std::chrono::milliseconds ms);
