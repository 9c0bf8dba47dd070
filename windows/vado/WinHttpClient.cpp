// The shell's HTTP client; see WinHttpClient.hpp.

#include "windows/vado/WinHttpClient.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"

#include <Poco/Exception.h>

#include <algorithm>
#include <set>
#include <utility>

namespace
{

/// Requests and redirect hops in `winHttpGetWithinSite`: the first and at most 3 redirects.
constexpr int MaxSiteRequests = 4;

// The CA file that `winHttpRequest` puts into its requests. It is locked because requests run on
// worker threads while `setTrustedCAsForTest` may be called from another.
class TrustedCAs
{
public:
    // Returns a copy, so the caller's string stays valid when `set` replaces the location after
    // the lock is released.
    std::string get() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _location;
    }

    void set(std::string location) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        _location = std::move(location);
    }

private:
    mutable Mutex _mutex;
    std::string _location GUARDED_BY(_mutex);
};

/// The local-network hosts already warned about: a key in the clear is told once per host.
class ClearTextHosts
{
public:
    /// True the first time `host` comes.
    bool firstTime(const std::string& host) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        // `second` is true only for a new key: "NAS" gives true, a later "nas" false. Looking up
        // and inserting happen under one lock, so two workers that reach the same host together
        // produce one warning.
        return _hosts.insert(Util::toLower(host)).second;
    }

private:
    Mutex _mutex;
    std::set<std::string> _hosts GUARDED_BY(_mutex);
};

ClearTextHosts& clearTextHosts()
{
    // Never destroyed, like the CAs below.
    static ClearTextHosts* const instance = new ClearTextHosts();
    return *instance;
}

TrustedCAs& trustedCAs()
{
    // Never destroyed: a detached worker may still run a request while the process exits.
    static TrustedCAs* const instance = new TrustedCAs();
    return *instance;
}

// The result of a redirect walk given up by `winHttpGetWithinSite`. It has the same status and
// outcome for a passed deadline, a bad or foreign redirect and too many hops; only the log lines
// tell these apart.
HttpResult stopped()
{
    HttpResult result;
    result.status = 0;
    result.outcome = http::Outcome::TimedOut;
    return result;
}

} // namespace

HttpResult winHttpRequest(std::u16string_view verb, const std::string& url,
                          const std::string& authorization, const std::string& body,
                          int timeoutSecs, const HttpLimits& limits)
{
    http::Request request;
    request.method = Util::utf16ToUtf8(verb);
    request.url = url;
    if (!authorization.empty())
        request.headers.emplace_back("Authorization", authorization);
    request.body = body;
    request.timeoutSecs = timeoutSecs;
    request.deadline = limits.deadline;
    request.followRedirects = limits.followRedirects;
    request.maxBytes = limits.maxBytes;
    request.userAgent = "VADO";
    request.caLocation = trustedCAs().get();
    http::Reply reply = http::request(request);

    for (const std::string& host : reply.clearTextHosts)
        if (clearTextHosts().firstTime(host))
            LOG_WRN("A key goes over plain http to " << host << ", a host of the local network");

    HttpResult result;
    result.status = reply.status;
    result.outcome = reply.outcome;
    result.body = std::move(reply.body);
    // Handed on only when redirects are not followed. `winHttpGetWithinSite` relies on it: an
    // empty location ends its walk.
    if (!limits.followRedirects && reply.status >= 300 && reply.status <= 399)
        result.location = std::move(reply.location);

    // The cases differ in their log line alone; the result is already filled in. Addresses and
    // error texts pass through the anonymizer before they are written.
    switch (reply.outcome)
    {
    case http::Outcome::Replied:
        LOG_TRC("HTTP " << request.method << ' ' << Anonymizer::anonymizeUrl(url) << ": "
                        << reply.status << ", " << result.body.size() << " bytes");
        break;
    case http::Outcome::TooLarge:
        LOG_WRN("A response was dropped: it is at least "
                << reply.bytesSeen << " bytes, over the limit of "
                << (limits.maxBytes != 0 ? limits.maxBytes : http::MaxReplyBytes) << " bytes");
        break;
    case http::Outcome::DeadlinePassed:
        LOG_WRN("A response was dropped: it was still arriving at its deadline");
        break;
    case http::Outcome::TimedOut:
        LOG_WRN("HTTP " << request.method << ' ' << Anonymizer::anonymizeUrl(url) << " timed out");
        break;
    default:
        LOG_WRN("HTTP " << request.method << ' ' << Anonymizer::anonymizeUrl(url)
                        << " failed: " << Anonymizer::redactSecrets(reply.errorText) << " (errno "
                        << reply.error << ')');
        break;
    }
    return result;
}

HttpResult winHttpGetWithinSite(const std::string& site, std::string url, int timeoutSecs,
                                const HttpLimits& limits)
{
    using Clock = std::chrono::steady_clock;
    // One pass per request. A redirect in the fourth reply is still checked, but then the loop
    // ends and the walk is given up.
    for (int requests = 0; requests < MaxSiteRequests; ++requests)
    {
        const Clock::time_point now = Clock::now();
        if (now >= limits.deadline)
        {
            LOG_WRN("A request stopped: it ran past its deadline");
            return stopped();
        }
        // The time left in whole seconds, never more than the caller's time-out.
        int timeout = std::max(1, timeoutSecs);
        if (limits.deadline != Clock::time_point::max())
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(limits.deadline - now).count();
            // With a time-out of 30 and 12.7 seconds left, `left` is 12 and so is the time-out;
            // with 0.4 seconds left, `left` is 0 and is raised to 1, as the time-out must be above
            // 0. The `max` above keeps the clamp's bounds in order.
            timeout = static_cast<int>(std::clamp<long long>(left, 1, timeout));
        }
        HttpResult result =
            winHttpRequest(u"GET", url, std::string(), std::string(), timeout, limits);
        // Failures (-1 and 0) leave here too, as does a 3xx reply without a Location, such as 304.
        if (result.status < 300 || result.status > 399 || result.location.empty())
            return result;
        try
        {
            // Resolves a relative Location against the current address: "../z" received for the
            // path "/x/y" gives "/z".
            url = Poco::URI(Poco::URI(url), result.location).toString();
        }
        catch (const Poco::Exception&)
        {
            LOG_WRN("A request stopped: its redirect is not a valid URI");
            return stopped();
        }
        // Checked before the next pass sends anything, and against `site` rather than the previous
        // hop, so a chain of redirects cannot drift away step by step.
        if (!Uri::isSameOrigin(site, url))
        {
            LOG_WRN("A request stopped: it redirects to another site");
            return stopped();
        }
    }
    LOG_WRN("A request stopped: it redirects too many times");
    return stopped();
}

Poco::URI uriOfAddress(const std::string& address)
{
    // Looks for "://" and not for a colon alone: in "proxy:8080" the parser would take "proxy" for
    // the scheme.
    if (address.size() >= 3 && address.find("://") != std::string::npos)
        return Poco::URI(address);
    return Poco::URI("http://" + address);
}

std::string hostOfAddress(const std::string& address)
{
    try
    {
        return Util::toLower(uriOfAddress(address).getHost());
    }
    catch (const Poco::SyntaxException&)
    {
        return std::string();
    }
}

bool isUserProxy(const char16_t* address)
{
    if (address == nullptr)
        return false;
    // Lower-cased as a whole, so the hosts cut from it below compare with the lower-cased target
    // host.
    const std::string setting = Util::toLower(http::userProxySetting());
    if (setting.empty())
        return false;
    Poco::URI target;
    try
    {
        target = uriOfAddress(Util::utf16ToUtf8(address));
    }
    catch (const Poco::SyntaxException&)
    {
        return false;
    }
    const std::string host = Util::toLower(target.getHost());
    // Without a port in the address this is the scheme's default, so "proxy" and "proxy:80" match
    // each other.
    const unsigned short port = target.getPort();

    std::size_t start = 0;
    while (start < setting.size())
    {
        // Cuts the list at semicolons, blanks and tabs. "http=a:8080; https=b:8081" gives
        // "http=a:8080", an empty piece that is skipped, and "https=b:8081".
        const std::size_t end = setting.find_first_of("; \t", start);
        std::string piece =
            setting.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? setting.size() : end + 1;
        if (piece.empty())
            continue;
        // Drops the protocol in front of an entry, leaving "a:8080" of "http=a:8080"; the protocol
        // plays no part in the match.
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos)
            piece.erase(0, equals + 1);
        try
        {
            const Poco::URI proxy = uriOfAddress(piece);
            if (proxy.getHost() == host && proxy.getPort() == port)
                return true;
        }
        catch (const Poco::SyntaxException&)
        {
            // One bad entry does not end the search; the entries after it are still compared.
            LOG_DBG("A proxy in the user's settings does not parse");
        }
    }
    return false;
}

void setTrustedCAsForTest(std::string caLocation)
{
    trustedCAs().set(std::move(caLocation));
}
