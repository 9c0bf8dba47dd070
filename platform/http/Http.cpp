// The one HTTP client; see Http.hpp.

#include "platform/http/Http.hpp"

#include "common/HostUtil.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <streambuf>

namespace http
{

namespace
{

/// A request's end with its outcome, thrown inside the exchange and turned into its reply.
struct Ended
{
    Outcome outcome;
    int error;
};

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](unsigned char x, unsigned char y)
                                              { return std::tolower(x) == std::tolower(y); });
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// The first of the two variables that is set and not empty; empty when neither is.
std::string environment(const char* lower, const char* upper)
{
    for (const char* const name : {lower, upper})
    {
        const char* const value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return std::string();
}

/// Whether `host`:`port` is what a no_proxy entry names.
bool bypasses(const std::string& entry, const std::string& host, unsigned short port)
{
    std::string name = lowered(entry);
    // A port after the name (or after a bracketed address) limits the entry to that port.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos && name.find(':') == colon)
    {
        if (name.substr(colon + 1) != std::to_string(port))
            return false;
        name.resize(colon);
    }
    else if (name.size() > 1 && name.front() == '[' && name.find("]:") != std::string::npos)
    {
        const std::size_t close = name.find("]:");
        if (name.substr(close + 2) != std::to_string(port))
            return false;
        name.resize(close + 1);
    }
    name = HostUtil::withoutBrackets(name);
    if (name == "*")
        return true;
    Poco::Net::IPAddress address;
    const std::size_t slash = name.find('/');
    if (slash != std::string::npos)
    {
        const std::string bits = name.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 ||
            !std::all_of(bits.begin(), bits.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        return Poco::Net::IPAddress::tryParse(host, address) &&
               HostUtil::inBlock(HostUtil::unmapped(address), name.substr(0, slash),
                                 static_cast<unsigned>(std::stoul(bits)));
    }
    if (name.rfind("*.", 0) == 0)
        name.erase(0, 1);
    if (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    if (name.empty())
        return false;
    return host == name || (host.size() > name.size() &&
                            host.compare(host.size() - name.size(), name.size(), name) == 0 &&
                            host[host.size() - name.size() - 1] == '.');
}

/// A proxy setting parsed: "[http://][user[:password]@]host[:port][/]".
Proxy parseProxy(const std::string& setting)
{
    Proxy proxy;
    try
    {
        const Poco::URI uri(setting.find("://") == std::string::npos ? "http://" + setting
                                                                     : setting);
        if (lowered(uri.getScheme()) != "http" || uri.getHost().empty())
            return proxy;
        proxy.host = uri.getHost();
        proxy.port = uri.getPort() != 0 ? uri.getPort() : 80;
        const std::string& user = uri.getUserInfo();
        const std::size_t colon = user.find(':');
        std::string username = user.substr(0, colon);
        std::string password = colon == std::string::npos ? std::string() : user.substr(colon + 1);
        Poco::URI::decode(username, proxy.username);
        Poco::URI::decode(password, proxy.password);
    }
    catch (const Poco::SyntaxException&)
    {
        proxy = Proxy();
    }
    return proxy;
}

/// The TLS context of one request: the system's CAs and/or `caLocation`, the peer's chain and
/// host name verified unless the request turns `verifyPeer` off. Invalid certificates are
/// refused: the handler is installed once for the process, before any TLS exchange.
Poco::Net::Context::Ptr makeContext(const Request& request)
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       Poco::Net::initializeSSL();
                       Poco::Net::SSLManager::instance().initializeClient(
                           nullptr, new Poco::Net::RejectCertificateHandler(false), nullptr);
                   });
    Poco::Net::Context::Params params;
    params.caLocation = request.caLocation;
    params.loadDefaultCAs = request.loadDefaultCAs;
    params.verificationMode =
        request.verifyPeer ? Poco::Net::Context::VERIFY_STRICT : Poco::Net::Context::VERIFY_NONE;
    params.verificationDepth = 9;
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->enableExtendedCertificateVerification(request.verifyPeer);
    return context;
}

bool sameOrigin(const Poco::URI& a, const Poco::URI& b)
{
    return equalsNoCase(a.getScheme(), b.getScheme()) && equalsNoCase(a.getHost(), b.getHost()) &&
           a.getPort() == b.getPort();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// Bounds one phase: the phase's time-out or what is left of the exchange, whichever is less.
class Timing
{
public:
    explicit Timing(const Request& request)
        : _phase(request.timeoutSecs > 0 ? request.timeoutSecs : 300),
          _connect(request.connectTimeoutSecs > 0 ? std::chrono::seconds(request.connectTimeoutSecs)
                                                  : _phase),
          _deadline(request.deadline)
    {
        const Clock::time_point now = Clock::now();
        // Twice the phase, unless the caller's deadline comes first.
        _end = (_deadline - now > 2 * _phase) ? now + 2 * _phase : _deadline;
    }

    Poco::Timespan next() const { return within(_phase); }
    Poco::Timespan connect() const { return within(_connect); }

    bool deadlinePassed() const
    {
        return _deadline != Clock::time_point::max() && Clock::now() >= _deadline;
    }

private:
    Poco::Timespan within(std::chrono::seconds phase) const
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(_end - Clock::now());
        if (left.count() <= 0)
            throw Poco::TimeoutException("the exchange ran out of time");
        return Poco::Timespan(
            std::min<std::int64_t>(left.count(), std::chrono::microseconds(phase).count()));
    }

    std::chrono::seconds _phase;
    std::chrono::seconds _connect;
    Clock::time_point _deadline;
    Clock::time_point _end;
};

/// Reads the body as it arrives, each chunk exactly what the stream has, within the cap and the
/// time left.
void readBody(Poco::Net::HTTPClientSession& session, std::istream& in, const Request& request,
              const Timing& timing, Reply& reply)
{
    const std::size_t cap = request.maxBytes != 0 ? request.maxBytes : MaxReplyBytes;
    std::streambuf* const buffer = in.rdbuf();
    char chunk[16384];
    for (;;)
    {
        session.socket().setReceiveTimeout(timing.next());
        if (buffer->sgetc() == std::char_traits<char>::eof())
            return;
        const std::streamsize available =
            std::clamp<std::streamsize>(buffer->in_avail(), 1, sizeof(chunk));
        const std::streamsize got = buffer->sgetn(chunk, available);
        if (got <= 0)
            return;
        reply.body.append(chunk, static_cast<std::size_t>(got));
        if (reply.body.size() > cap)
        {
            if (request.keepFirstBytes)
            {
                reply.body.resize(cap);
                return;
            }
            reply.bytesSeen = reply.body.size();
            throw Ended{Outcome::TooLarge, EMSGSIZE};
        }
        if (timing.deadlinePassed())
            throw Ended{Outcome::DeadlinePassed, ETIME};
    }
}

void exchange(const Request& request, Reply& reply)
{
    const Timing timing(request);
    Poco::URI uri;
    try
    {
        uri = Poco::URI(request.url);
    }
    catch (const Poco::SyntaxException&)
    {
        throw Ended{Outcome::BadAddress, EINVAL};
    }
    const Poco::URI origin = uri;
    std::string method = request.method;
    std::string body = request.body;
    Poco::Net::Context::Ptr context;
    const ProxySettings proxies = userProxySettings();
    // Once a hop has left the origin, no later hop carries the credentials, back there too:
    // the other site would choose where they go.
    bool leftOrigin = false;
    for (int redirects = 0;; ++redirects)
    {
        const std::string& scheme = uri.getScheme();
        if ((scheme != "http" && scheme != "https") || uri.getHost().empty() ||
            uri.getHost().size() > MaxHostLength || uri.getPathAndQuery().size() > MaxPathLength)
            throw Ended{Outcome::BadAddress, EINVAL};

        leftOrigin = leftOrigin || !sameOrigin(uri, origin);
        const std::optional<Proxy> proxy =
            proxyFor(proxies, scheme, HostUtil::withoutBrackets(uri.getHost()), uri.getPort());
        if (proxy && proxy->host.empty())
            throw Ended{Outcome::Failed, EINVAL};
        // Over plain http a credential is seen by every network on the way, the proxy's too.
        const bool clearTextAllowed =
            scheme == "https" || (HostUtil::isLocalNetworkHost(uri.getHost()) &&
                                  (!proxy || HostUtil::isLocalNetworkHost(proxy->host)));
        bool clearTextCredential = false;
        Poco::Net::HTTPRequest message(method,
                                       uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        message.setContentType(request.contentType);
        if (!body.empty() || method != Poco::Net::HTTPRequest::HTTP_GET)
            message.setContentLength(static_cast<std::streamsize>(body.size()));
        if (!request.userAgent.empty())
            message.set("User-Agent", request.userAgent);
        for (const auto& [name, value] : request.headers)
        {
            const bool credential = isCredential(name, request.credentials);
            if (value.empty() || (credential && leftOrigin))
                continue;
            if (credential && !clearTextAllowed)
                throw Ended{Outcome::Refused, EACCES};
            clearTextCredential = clearTextCredential || (credential && scheme == "http");
            message.set(name, value);
        }
        if (clearTextCredential && !HostUtil::isLoopbackHost(uri.getHost()) &&
            std::find(reply.clearTextHosts.begin(), reply.clearTextHosts.end(), uri.getHost()) ==
                reply.clearTextHosts.end())
            reply.clearTextHosts.push_back(uri.getHost());

        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (scheme == "https")
        {
            if (!context)
                context = makeContext(request);
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(),
                                                                      context);
        }
        else
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
        if (proxy)
        {
            Poco::Net::HTTPClientSession::ProxyConfig config;
            config.host = proxy->host;
            config.port = proxy->port;
            config.username = proxy->username;
            config.password = proxy->password;
            // Without a user the proxy gets no (empty) credentials of ours.
            if (proxy->username.empty())
                config.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
            session->setProxyConfig(config);
        }
        const Poco::Timespan phase = timing.next();
        session->setTimeout(timing.connect(), phase, phase);
        session->sendRequest(message).write(body.data(), static_cast<std::streamsize>(body.size()));

        Poco::Net::HTTPResponse response;
        session->socket().setReceiveTimeout(timing.next());
        std::istream& in = session->receiveResponse(response);
        const int status = static_cast<int>(response.getStatus());
        const std::string location = response.get("Location", std::string());
        if (request.followRedirects && isRedirect(status) && !location.empty())
        {
            if (redirects >= request.maxRedirects)
                throw Ended{Outcome::BadRedirect, ELOOP};
            Poco::URI next;
            try
            {
                next = Poco::URI(uri, location);
            }
            catch (const Poco::SyntaxException&)
            {
                throw Ended{Outcome::BadRedirect, EINVAL};
            }
            if (uri.getScheme() == "https" && next.getScheme() != "https")
                throw Ended{Outcome::BadRedirect, EACCES};
            // As browsers do: a 303 asks for a GET, and a POST's 301 or 302 becomes one.
            const bool toGet =
                (status == 303 && method != Poco::Net::HTTPRequest::HTTP_HEAD) ||
                ((status == 301 || status == 302) && method == Poco::Net::HTTPRequest::HTTP_POST);
            if (toGet)
            {
                method = Poco::Net::HTTPRequest::HTTP_GET;
                body.clear();
            }
            uri = std::move(next);
            continue;
        }

        reply.status = status;
        reply.finalUrl = uri.toString();
        if (status >= 300 && status <= 399)
            reply.location = location;
        const std::size_t cap = request.maxBytes != 0 ? request.maxBytes : MaxReplyBytes;
        if (!request.keepFirstBytes && response.hasContentLength() &&
            response.getContentLength64() > static_cast<Poco::Int64>(cap))
        {
            reply.bytesSeen = static_cast<std::size_t>(response.getContentLength64());
            throw Ended{Outcome::TooLarge, EMSGSIZE};
        }
        readBody(*session, in, request, timing, reply);
        reply.outcome = Outcome::Replied;
        return;
    }
}

int errorOf(const Poco::Exception& ex)
{
    return ex.code() > 0 ? ex.code() : EIO;
}

std::mutex& proxyMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& proxyOverride()
{
    static std::optional<std::string> setting;
    return setting;
}

} // namespace

Reply request(const Request& request)
{
    Reply reply;
    const auto fail = [&reply](Outcome outcome, int error, std::string text = std::string())
    {
        const std::size_t seen = reply.bytesSeen;
        reply = Reply();
        reply.outcome = outcome;
        reply.error = error;
        reply.errorText = std::move(text);
        reply.bytesSeen = seen;
        const bool noResponse = outcome == Outcome::BadAddress || outcome == Outcome::Refused ||
                                outcome == Outcome::Failed || outcome == Outcome::BadRedirect;
        reply.status = noResponse ? -1 : 0;
    };
    try
    {
        exchange(request, reply);
    }
    catch (const Ended& ended)
    {
        fail(ended.outcome, ended.error);
    }
    catch (const Poco::TimeoutException& ex)
    {
        // Past the deadline while the body arrived is a drop; before that, a time-out.
        const bool inBody = reply.status > 0;
        const bool pastDeadline =
            request.deadline != Clock::time_point::max() && Clock::now() >= request.deadline;
        fail(inBody && pastDeadline ? Outcome::DeadlinePassed : Outcome::TimedOut, ETIMEDOUT,
             ex.displayText());
    }
    catch (const Poco::Net::MessageException& ex)
    {
        fail(Outcome::Unreadable, EPROTO, ex.displayText());
    }
    catch (const Poco::Exception& ex)
    {
        fail(Outcome::Failed, errorOf(ex), ex.displayText());
    }
    catch (const std::exception& ex)
    {
        fail(Outcome::Failed, EIO, ex.what());
    }
    return reply;
}

bool isCredential(const std::string& name, const std::vector<std::string>& marked)
{
    static constexpr const char* Always[] = {
        "Authorization", "Proxy-Authorization", "Cookie",      "X-Api-Key",
        "Api-Key",       "X-Auth-Token",        "access_token"};
    return std::any_of(std::begin(Always), std::end(Always),
                       [&name](const char* always) { return equalsNoCase(name, always); }) ||
           std::any_of(marked.begin(), marked.end(),
                       [&name](const std::string& mark) { return equalsNoCase(name, mark); });
}

ProxySettings userProxySettings()
{
    ProxySettings settings;
    settings.http = environment("http_proxy", "HTTP_PROXY");
    settings.https = environment("https_proxy", "HTTPS_PROXY");
    settings.noProxy = environment("no_proxy", "NO_PROXY");
    return settings;
}

std::optional<Proxy> proxyFor(const ProxySettings& settings, const std::string& scheme,
                              const std::string& host, unsigned short port)
{
    const std::string& setting = lowered(scheme) == "https" ? settings.https : settings.http;
    if (setting.empty() || HostUtil::isLoopbackHost(host))
        return std::nullopt;
    const std::string name = HostUtil::comparable(host);
    std::size_t start = 0;
    while (start < settings.noProxy.size())
    {
        const std::size_t end = settings.noProxy.find_first_of(", \t", start);
        const std::string entry = settings.noProxy.substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? settings.noProxy.size() : end + 1;
        if (!entry.empty() && bypasses(entry, name, port))
            return std::nullopt;
    }
    return parseProxy(setting);
}

std::string userProxySetting()
{
    {
        std::lock_guard<std::mutex> lock(proxyMutex());
        if (proxyOverride())
            return *proxyOverride();
    }
    const ProxySettings settings = userProxySettings();
    std::string setting;
    for (const auto& [scheme, value] :
         {std::pair<const char*, const std::string&>{"http", settings.http},
          {"https", settings.https}})
    {
        if (value.empty())
            continue;
        if (!setting.empty())
            setting += ';';
        setting += std::string(scheme) + '=' + value;
    }
    return setting;
}

void setUserProxySettingForTest(std::optional<std::string> setting)
{
    std::lock_guard<std::mutex> lock(proxyMutex());
    proxyOverride() = std::move(setting);
}

} // namespace http
