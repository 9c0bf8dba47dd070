// The one HTTP client; see Http.hpp.

#include "platform/http/Http.hpp"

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

/// Headers that carry credentials: they go only to the origin they were given for.
bool isCredential(const std::string& name)
{
    return equalsNoCase(name, "Authorization") || equalsNoCase(name, "Cookie");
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
    return a.getScheme() == b.getScheme() && a.getHost() == b.getHost() &&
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
    for (int redirects = 0;; ++redirects)
    {
        const std::string& scheme = uri.getScheme();
        if ((scheme != "http" && scheme != "https") || uri.getHost().empty() ||
            uri.getHost().size() > MaxHostLength || uri.getPathAndQuery().size() > MaxPathLength)
            throw Ended{Outcome::BadAddress, EINVAL};

        const bool sendCredentials = sameOrigin(uri, origin);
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
            if (value.empty() || (isCredential(name) && !sendCredentials))
                continue;
            // A key never crosses the network in the clear.
            if (equalsNoCase(name, "Authorization") && scheme == "http" &&
                !isLoopbackHost(uri.getHost()))
                throw Ended{Outcome::Refused, EACCES};
            message.set(name, value);
        }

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
        const Poco::Timespan phase = timing.next();
        session->setTimeout(timing.connect(), phase, phase);
        session->sendRequest(message).write(body.data(), static_cast<std::streamsize>(body.size()));

        Poco::Net::HTTPResponse response;
        session->socket().setReceiveTimeout(timing.next());
        std::istream& in = session->receiveResponse(response);
        const int status = static_cast<int>(response.getStatus());
        const std::string location = response.get("Location", std::string());
        const bool keepsMethod = status == 307 || status == 308;
        if (request.followRedirects && isRedirect(status) && !location.empty() &&
            (keepsMethod || method == Poco::Net::HTTPRequest::HTTP_GET))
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
            if (!keepsMethod)
                body.clear();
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

bool isLoopbackHost(const std::string& host)
{
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "localhost")
        return true;
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(name, address) && address.isLoopback();
}

std::string userProxySetting()
{
    {
        std::lock_guard<std::mutex> lock(proxyMutex());
        if (proxyOverride())
            return *proxyOverride();
    }
    std::string setting;
    for (const auto& [scheme, variable] :
         {std::pair<const char*, const char*>{"http", "http_proxy"}, {"https", "https_proxy"}})
    {
        const char* const value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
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
