// The AI assistant's HTTP transport; see AITransport.hpp.

#include "windows/vado/AITransport.hpp"

#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "windows/vado/WinHttpClient.hpp"

#include <memory>
#include <thread>
#include <utility>

namespace
{

/// POSTs in flight, for `waitForAIHttpIdle`.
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
        // The count reaches zero only when the last of several overlapping POSTs ends; waiters are
        // woken then and not for each end.
        if (--_count == 0)
            _idle.notifyAll();
    }

    bool waitForIdle(std::chrono::milliseconds timeout) EXCLUDES(_mutex)
    {
        // One deadline is fixed before the loop, so repeated wake-ups share the same `timeout` and
        // do not each start a new one.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        UniqueMutexLock lock(_mutex);
        // The count is read again when the wait gives up, so a last POST that ends right at the
        // deadline still counts as idle.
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

void runAIHttpJob(AIHttpJob* job)
{
    std::unique_ptr<AIHttpJob> owned(job);
    ProcUtil::setThreadName("aihttp");
    HttpResult result = winHttpRequest(u"POST", owned->url, owned->authorization, owned->body,
                                       owned->timeoutSecs, HttpLimits());
    const int status =
        result.outcome == http::Outcome::TooLarge ? AIHttpReplyTooLarge : result.status;
    owned->onDone(status, std::move(result.body));
    // The job goes, with whatever its completion captured, before the count drops. A waiter that
    // sees idle then knows that no completion or job of a counted POST is still alive.
    owned.reset();
    inFlight().end();
}

AIHttpTransport makeAIHttpTransport()
{
    return [](const std::string& url, const std::string& authorization, std::string body,
              int timeoutSecs, AIHttpCompletion onDone)
    {
        auto job = std::make_unique<AIHttpJob>();
        job->url = url;
        job->authorization = authorization;
        job->body = std::move(body);
        job->timeoutSecs = timeoutSecs;
        job->onDone = std::move(onDone);
        // Counted on the caller's thread, before the new thread exists; otherwise a waiter could
        // see zero between this call and the thread's first step.
        inFlight().begin();
        try
        {
            // `job` keeps ownership until the thread has started, so a failed start frees it here.
            // Once started, the thread may already have destroyed the job; `release` only forgets
            // the pointer and does not touch the object.
            std::thread(runAIHttpJob, job.get()).detach();
            static_cast<void>(job.release());
        }
        catch (...)
        {
            inFlight().end();
            throw;
        }
    };
}

void registerAIHttpTransport()
{
    setAIHttpTransport(makeAIHttpTransport());
}

bool unregisterAIHttpTransport(std::chrono::milliseconds timeout)
{
    setAIHttpTransport(nullptr);
    return waitForAIHttpIdle(timeout);
}

bool waitForAIHttpIdle(std::chrono::milliseconds timeout)
{
    return inFlight().waitForIdle(timeout);
}
