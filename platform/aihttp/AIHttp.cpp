// The AI assistant's HTTP transport on Linux; see AIHttp.hpp.

#include "platform/aihttp/AIHttp.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "platform/http/Http.hpp"

#include <chrono>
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
        // Waiters are woken on the step to zero alone: with two POSTs in flight, the first end
        // leaves 1 and wakes nobody.
        if (--_count == 0)
            _idle.notifyAll();
    }

    // The deadline is fixed once, so spurious wake-ups do not lengthen the wait. When it passes,
    // the count is read again under the lock: a POST that ended at that very moment still gives
    // true.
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

} // namespace

std::pair<int, std::string> post(const Options& options, const std::string& url,
                                 const std::string& authorization, const std::string& body,
                                 int timeoutSecs)
{
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", authorization}};
    request.body = body;
    request.timeoutSecs = timeoutSecs;
    request.maxBytes = options.maxReplyBytes;
    request.caLocation = options.caLocation;
    request.loadDefaultCAs = options.loadDefaultCAs;
    http::Reply reply = http::request(request);
    switch (reply.outcome)
    {
    case http::Outcome::Replied:
        break;
    case http::Outcome::TooLarge:
        // The status is set here instead of being taken from `reply.status`, and no part of the
        // body is handed on.
        return {AIHttpReplyTooLarge, std::string()};
    case http::Outcome::TimedOut:
        LOG_WRN("AIHttp: POST to " << Anonymizer::anonymizeUrl(url) << " timed out");
        break;
    default:
        LOG_WRN("AIHttp: POST to " << Anonymizer::anonymizeUrl(url)
                                   << " failed: " << Anonymizer::redactSecrets(reply.errorText));
        break;
    }
    return {reply.status, std::move(reply.body)};
}

AIHttpTransport makeTransport(const Options& options)
{
    // The options are captured by value, so the transport may outlive the object it was made from.
    return [options](const std::string& url, const std::string& authorization, std::string body,
                     int timeoutSecs, AIHttpCompletion onDone)
    {
        // Counted before the thread exists: a `waitForIdle` that follows this call cannot miss a
        // POST whose thread has not run yet.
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
                    // The completion and whatever it captured are destroyed before the count
                    // drops, so nothing of them is left once `waitForIdle` returns true.
                    onDone = nullptr;
                    inFlight().end();
                })
                .detach();
        }
        catch (...)
        {
            // No thread started, so nobody else would take the count back and a later
            // `waitForIdle` would run into its time-out.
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
    // The hook is emptied first; in the other order a POST could start after the wait had found
    // none.
    setAIHttpTransport(nullptr);
    return aihttp::waitForIdle(timeout);
}
