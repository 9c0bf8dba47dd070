// The AI assistant's HTTP transport on Linux; see AIHttp.hpp.

#include "platform/aihttp/AIHttp.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/URI.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace aihttp
{

namespace
{

/// POSTs in flight, for `waitForIdle`.
class InFlight
{
public:
    void begin() EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        ++_count;
    }

    void end() EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        if (--_count == 0)
            _idle.notifyAll();
    }

    bool waitForIdle(std::chrono::milliseconds timeout) EXCLUDES(_mutex)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        UniqueMutexLock lock(_mutex);
        while (_count != 0)
            if (!_idle.waitUntil(lock, deadline))
                return _count == 0;
        return true;
    }

private:
    Mutex _mutex;
    ConditionVariable _idle;
    int _count GUARDED_BY(_mutex) = 0;
};

InFlight& inFlight()
{
    // Never destroyed: a detached POST thread may still end while the process exits.
    static InFlight* const instance = new InFlight();
    return *instance;
}

constexpr int MaxRedirects = 3;

/// The TLS context of a transport: the system's CAs and/or `caLocation`, the peer's chain and
/// host name verified. Invalid certificates are refused: the handler is installed once for the
/// process, before any TLS exchange.
Poco::Net::Context::Ptr makeContext(const Options& options)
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
    params.caLocation = options.caLocation;
    params.loadDefaultCAs = options.loadDefaultCAs;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.verificationDepth = 9;
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->enableExtendedCertificateVerification(true);
    return context;
}

bool sameOrigin(const Poco::URI& a, const Poco::URI& b)
{
    return a.getScheme() == b.getScheme() && a.getHost() == b.getHost() &&
           a.getPort() == b.getPort();
}

using Clock = std::chrono::steady_clock;

Poco::Timespan remainingOrThrow(Clock::time_point deadline, std::chrono::seconds phase)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        throw Poco::TimeoutException("the exchange ran out of time");
    return Poco::Timespan(
        std::min<std::int64_t>(left.count(), std::chrono::microseconds(phase).count()));
}

std::pair<int, std::string> exchange(const Options& options, const Poco::Net::Context::Ptr& context,
                                     const std::string& url, const std::string& authorization,
                                     const std::string& body, int timeoutSecs)
{
    const std::chrono::seconds phase(timeoutSecs > 0 ? timeoutSecs : 300);
    const Clock::time_point deadline = Clock::now() + 2 * phase;
    Poco::URI uri(url);
    const Poco::URI origin = uri;
    for (int redirects = 0;; ++redirects)
    {
        const std::string& scheme = uri.getScheme();
        if ((scheme != "http" && scheme != "https") || uri.getHost().empty())
            return {-1, std::string()};
        const bool sendAuthorization = !authorization.empty() && sameOrigin(uri, origin);
        if (sendAuthorization && scheme == "http" && !isLoopbackHost(uri.getHost()))
        {
            LOG_WRN("AIHttp: refusing to send credentials over plain http to "
                    << Anonymizer::anonymizeUrl(uri.toString()));
            return {-1, std::string()};
        }

        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (scheme == "https")
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(),
                                                                      context);
        else
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
        const Poco::Timespan first = remainingOrThrow(deadline, phase);
        session->setTimeout(first, first, first);

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("application/json");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        if (sendAuthorization)
            request.set("Authorization", authorization);
        session->sendRequest(request).write(body.data(), static_cast<std::streamsize>(body.size()));

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        const int status = static_cast<int>(response.getStatus());
        if ((status == 307 || status == 308) && response.has("Location"))
        {
            if (redirects >= MaxRedirects)
                return {-1, std::string()};
            Poco::URI next(uri, response.get("Location"));
            if (uri.getScheme() == "https" && next.getScheme() != "https")
            {
                LOG_WRN("AIHttp: refusing a redirect from https to "
                        << Anonymizer::anonymizeUrl(next.toString()));
                return {-1, std::string()};
            }
            uri = std::move(next);
            continue;
        }

        if (response.hasContentLength() &&
            response.getContentLength64() > static_cast<Poco::Int64>(options.maxReplyBytes))
            return {AIHttpReplyTooLarge, std::string()};
        std::string reply;
        char buffer[16384];
        for (;;)
        {
            session->socket().setReceiveTimeout(remainingOrThrow(deadline, phase));
            in.read(buffer, sizeof(buffer));
            const std::streamsize got = in.gcount();
            if (got > 0)
            {
                if (reply.size() + static_cast<std::size_t>(got) > options.maxReplyBytes)
                    return {AIHttpReplyTooLarge, std::string()};
                reply.append(buffer, static_cast<std::size_t>(got));
            }
            if (!in)
                break;
        }
        if (in.bad())
            return {-1, std::string()};
        return {status, std::move(reply)};
    }
}

} // namespace

std::pair<int, std::string> post(const Options& options, const std::string& url,
                                 const std::string& authorization, const std::string& body,
                                 int timeoutSecs)
{
    try
    {
        return exchange(options, makeContext(options), url, authorization, body, timeoutSecs);
    }
    catch (const Poco::TimeoutException&)
    {
        LOG_WRN("AIHttp: POST to " << Anonymizer::anonymizeUrl(url) << " timed out");
        return {0, std::string()};
    }
    catch (const Poco::Exception& ex)
    {
        LOG_WRN("AIHttp: POST to " << Anonymizer::anonymizeUrl(url)
                                   << " failed: " << Anonymizer::redactSecrets(ex.displayText()));
    }
    catch (const std::exception& ex)
    {
        LOG_WRN("AIHttp: POST to " << Anonymizer::anonymizeUrl(url) << " failed: " << ex.what());
    }
    return {-1, std::string()};
}

AIHttpTransport makeTransport(const Options& options)
{
    return [options](const std::string& url, const std::string& authorization, std::string body,
                     int timeoutSecs, AIHttpCompletion onDone)
    {
        inFlight().begin();
        try
        {
            std::thread(
                [options, url, authorization, body = std::move(body), timeoutSecs,
                 onDone = std::move(onDone)]() mutable
                {
                    ProcUtil::setThreadName("aihttp");
                    auto [status, reply] = post(options, url, authorization, body, timeoutSecs);
                    onDone(status, std::move(reply));
                    onDone = nullptr;
                    inFlight().end();
                })
                .detach();
        }
        catch (...)
        {
            inFlight().end();
            throw;
        }
    };
}

bool waitForIdle(std::chrono::milliseconds timeout)
{
    return inFlight().waitForIdle(timeout);
}

} // namespace aihttp

void registerAIHttpTransport()
{
    setAIHttpTransport(aihttp::makeTransport());
}

bool unregisterAIHttpTransport(std::chrono::milliseconds timeout)
{
    setAIHttpTransport(nullptr);
    return aihttp::waitForIdle(timeout);
}
