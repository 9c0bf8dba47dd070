// Authorization: the credential of a document address, its expiry and its refresh.
#include "common/Authorization.hpp"

#include "common/Anonymizer.hpp"
#include "common/ConfigUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "common/Uri.hpp"

#include <Poco/URI.h>

#include <cstdint>
#include <limits>

namespace
{

/// The "access_token_ttl" value: an unsigned decimal after optional blanks, tabs and one "+",
/// up to the first non-digit; 0 for anything else or on overflow. Held as a signed count, so
/// 2^63 and above become negative (and then give no expiry).
Authorization::duration parseTtl(const std::string& text)
{
    // Only a leading run of digits counts: " +15x" gives 15 ms, while "-5", "+" and an empty text
    // give zero, which callers treat as "no ttl supplied".
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    if (pos < text.size() && text[pos] == '+')
        ++pos;

    std::uint64_t value = 0;
    bool digits = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tested before multiplying, since an unsigned overflow would wrap silently. With value
        // 1844674407370955161, a next digit of 5 still fits and gives 2^64-1, but 6 is rejected.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return Authorization::duration::zero();
        value = value * 10 + digit;
        digits = true;
    }
    if (!digits)
        return Authorization::duration::zero();
    return Authorization::duration(static_cast<std::int64_t>(value));
}

/// A header value becomes a header line of storage requests: line breaks or NUL in it would
/// inject further headers.
bool isSafeHeaderValue(const std::string& value)
{
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
    // string would stop before it.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The fallback of 0 means no default lifetime: adjustExpiryEpoch then leaves such a token without
// an expiry.
std::chrono::minutes defaultTokenLifetime()
{
    // Read once per process: later configuration changes are not seen.
    static const int minutes =
        ConfigUtil::getConfigValue<int>("storage.wopi.access_token.default_lifetime_mins", 0);
    return std::chrono::minutes(minutes);
}

} // namespace

std::ostream& operator<<(std::ostream& os, std::chrono::milliseconds ms)
{
    return os << ms.count() << "ms";
}

const char* Authorization::name(Type type)
{
    switch (type)
    {
    case Type::None:
        return "Type::None";
    case Type::Token:
        return "Type::Token";
    case Type::Header:
        return "Type::Header";
    case Type::TokenRefresh:
        return "Type::TokenRefresh";
    case Type::Expired:
        return "Type::Expired";
    }
    return "Type::Unknown";
}

// Both types start equal. Later `_type` follows the refresh state while `_credentialType`
// remembers what kind of credential `_data` holds.
Authorization::Authorization(Type type, std::string data, bool noHeader)
    : _data(std::move(data)), _type(type), _credentialType(type), _noHeader(noHeader)
{
}

// Builds the credential from the query in one pass and evaluates the ttl only afterwards, so the
// ttl may stand before or after the token. A token wins over a header in either order; of several
// tokens the last counts, of several headers the first acceptable one.
Authorization Authorization::create(const Poco::URI& uri)
{
    const Poco::URI::QueryParameters parameters = uri.getQueryParameters();
    if (parameters.empty())
        return Authorization();

    std::string data;
    Type type = Type::None;
    bool noHeader = false;
    duration ttl = duration::zero();

    for (const auto& [name, value] : parameters)
    {
        if (name == "access_token")
        {
            data = Uri::decode(value);
            type = Type::Token;
        }
        else if (name == "access_header")
        {
            if (type != Type::None)
                continue;
            std::string header = Uri::decode(value);
            if (!isSafeHeaderValue(header))
            {
                LOG_WRN("Refusing access_header with a line break or NUL in uri ["
                        << Anonymizer::anonymizeUrl(uri.toString()) << ']');
                // `type` is still None here, so a later access_header can be accepted.
                continue;
            }
            data = std::move(header);
            type = Type::Header;
        }
        else if (name == "no_auth_header")
        {
            const std::string flag = Uri::decode(value);
            if (flag == "true" || flag == "1")
                noHeader = true;
        }
        else if (name == "access_token_ttl")
            ttl = parseTtl(value);
    }

    // Covers an empty credential too: "access_token=" after a valid access_header clears the data,
    // and the result is a default Authorization.
    if (data.empty())
        return Authorization();

    Authorization result(type, std::move(data), noHeader);
    if (type == Type::Token)
    {
        const duration epoch = adjustExpiryEpoch(ttl);
        // A ttl that became negative passes through adjustExpiryEpoch unchanged and is dropped
        // here.
        if (epoch > duration::zero())
            result.setExpiryEpoch(epoch);
    }
    else if (type == Type::Header && ttl > duration::zero())
    {
        LOG_WRN("Ignoring invalid access_token_ttl with ["
                << name(type) << "] authorization type in uri ["
                << Anonymizer::anonymizeUrl(uri.toString()) << ']');
    }
    return result;
}

// The ttl is a point in time, in milliseconds since the epoch, not a remaining lifetime; isExpired
// compares it with the clock directly.
Authorization::duration Authorization::adjustExpiryEpoch(duration ttl,
                                                         std::chrono::system_clock::time_point now)
{
    // Returning here first means the configured default is looked up only when a token came
    // without a ttl.
    if (ttl != duration::zero())
        return ttl;
    return adjustExpiryEpoch(ttl, defaultTokenLifetime(), now);
}

// Takes the default lifetime as an argument, so the result doesn't depend on configuration. For
// ttl 0, a lifetime of 60 minutes and now at 1000000 ms, the expiry is 4600000 ms.
Authorization::duration Authorization::adjustExpiryEpoch(duration ttl,
                                                         std::chrono::minutes defaultLifetime,
                                                         std::chrono::system_clock::time_point now)
{
    if (ttl != duration::zero())
        return ttl;
    if (defaultLifetime <= std::chrono::minutes::zero())
        return duration::zero();

    // In milliseconds: a lifetime of many minutes would overflow the clock's own unit.
    const duration expiry =
        std::chrono::duration_cast<duration>(now.time_since_epoch()) + defaultLifetime;
    LOG_TRC("No access_token_ttl provided, using default lifetime of "
            << defaultLifetime.count() << "m, expiry at " << expiry.count() << "ms");
    return expiry;
}

void Authorization::setExpiryEpoch(duration epochMs)
{
    // Zero, which means no expiry, is accepted for every type; a real expiry needs a token that
    // isn't being refreshed.
    LOG_ASSERT_PRECONDITION(epochMs == duration::zero() || _type == Type::Token);
    _expiryEpoch = epochMs;
}

// From here until resetAccessToken, isExpired reports true whatever the expiry says. The old token
// and its expiry stay stored. The steady clock keeps the timeout unaffected by changes to the
// system time.
void Authorization::startTokenRefresh(std::chrono::seconds timeout,
                                      std::chrono::steady_clock::time_point now)
{
    // Checks the credential type because `_type` may already be TokenRefresh; calling again
    // restarts the timeout.
    LOG_ASSERT_PRECONDITION(_credentialType == Type::Token);
    _type = Type::TokenRefresh;
    _tokenRefreshStartTime = now;
    _tokenRefreshTimeout = timeout;
}

// Ends a refresh by setting `_type` back to Token; the old start time and timeout then no longer
// matter. The expiry is stored as given, without the default lifetime, so zero means the new token
// doesn't expire by time.
void Authorization::resetAccessToken(std::string accessToken, duration expiryEpoch)
{
    _type = Type::Token;
    _credentialType = Type::Token;
    _data = std::move(accessToken);
    _expiryEpoch = expiryEpoch;
}

bool Authorization::isExpired(std::chrono::system_clock::time_point now) const
{
    if (_type == Type::TokenRefresh || _type == Type::Expired)
        return true;
    // The bound is inclusive: with an expiry of 5000 ms, the token is valid at 4999 ms and expired
    // at 5000 ms.
    return _expiryEpoch > duration::zero() &&
           std::chrono::duration_cast<duration>(now.time_since_epoch()) >= _expiryEpoch;
}

// Only reports the timeout and leaves the state as it is; a zero timeout has elapsed as soon as
// the refresh starts.
bool Authorization::isTokenRefreshTimedOut(std::chrono::steady_clock::time_point now) const
{
    return _type == Type::TokenRefresh && now - _tokenRefreshStartTime >= _tokenRefreshTimeout;
}

void Authorization::dumpState(std::ostream& os, const std::string& indent) const
{
    using std::chrono::system_clock;

    // The system clock cannot hold every millisecond count: keep the shown expiry in its range.
    constexpr std::int64_t MaxMs =
        std::chrono::duration_cast<duration>(system_clock::duration::max()).count();
    // Without this limit, converting a huge ttl to the clock's finer unit could overflow. Only the
    // formatted time uses the limited value; the raw count is printed as stored.
    const std::int64_t epochMs = std::max(-MaxMs, std::min(MaxMs, _expiryEpoch.count()));
    const system_clock::time_point expiry(
        std::chrono::duration_cast<system_clock::duration>(duration(epochMs)));
    const system_clock::time_point now = system_clock::now();

    // The credential itself is never written, only its type and timing.
    os << indent << "Authorization: "
       << "<redacted>";
    os << indent << "\ttype: " << name(_type);
    os << indent << "\tcredentialType: " << name(_credentialType);
    os << indent << "\texpiryEpoch (TTL): " << _expiryEpoch << ' '
       << Util::formatTimeForLog(now, expiry);
    os << indent
       << "\ttokenRefreshStartTime: " << Util::formatTimeForLog(now, _tokenRefreshStartTime);
    os << indent << "\ttokenRefreshTimeout: " << _tokenRefreshTimeout.count() << 's';
    os << indent << "\theader: " << (_noHeader ? "No" : "Yes");
}
