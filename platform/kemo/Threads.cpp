// Mutexes, conditions and threads of the runtime (kvs/thread.h), over the standard library.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/kvs/thread.h"
#include "platform/kemo/kvs/time.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace
{

// Starts at 1 because 0 means "none yet" in currentIdentifier and "no owner" in kvs_Mutex. Threads
// made here and threads that merely call in draw from the same counter, so their identifiers do
// not collide.
std::atomic<kvs_ThreadIdentifier> nextIdentifier{1};
std::atomic<int> liveThreads{0};
thread_local kvs_ThreadIdentifier currentIdentifier = 0;
thread_local std::string currentName;

/// How long a wait on a condition spins before it sleeps.
constexpr std::chrono::microseconds SpinBeforeSleeping(20);

void spinPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Gives a thread that was not started by kvs_createSuspendedThread its identifier on first use. A
// thread started there has it set before its worker runs.
kvs_ThreadIdentifier currentThreadIdentifier() noexcept
{
    if (currentIdentifier == 0)
        currentIdentifier = nextIdentifier.fetch_add(1, std::memory_order_relaxed);
    return currentIdentifier;
}

} // namespace

// A recursive mutex built from a plain one. The owner takes the inner mutex once and then only
// counts: two acquires give depth 2, the first release leaves 1 and keeps the lock, the second
// reaches 0 and unlocks.
struct kvs_Mutex
{
    std::mutex mutex;
    std::atomic<kvs_ThreadIdentifier> owner{0};
    std::uint32_t depth = 0; // written by the owner only
};

// Stays set until it is reset, so one set lets every waiter through, including those that come
// later.
struct kvs_Condition
{
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> set{false}; // written under the mutex, read also before taking it
};

struct kvs_Thread
{
    // What the thread and the handle share: the handle may go first.
    struct Start
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool resumed = false;
        bool cancelled = false;
    };
    std::shared_ptr<Start> start;
    std::thread thread;
    kvs_ThreadIdentifier identifier = 0;
};

extern "C"
{

    KVBOV_API kvs_Mutex* kvs_createMutex() noexcept
    {
        return new (std::nothrow) kvs_Mutex;
    }

    KVBOV_API int kvs_acquireMutex(kvs_Mutex* mutex) noexcept
    {
        if (!mutex)
            return 0;
        const kvs_ThreadIdentifier self = currentThreadIdentifier();
        // Relaxed order is enough: only this thread ever stores its own identifier, so it reads
        // that value only while it holds the mutex. Whatever else it reads leads to the lock.
        if (mutex->owner.load(std::memory_order_relaxed) != self)
        {
            mutex->mutex.lock();
            mutex->owner.store(self, std::memory_order_relaxed);
        }
        ++mutex->depth;
        return 1;
    }

    KVBOV_API int kvs_releaseMutex(kvs_Mutex* mutex) noexcept
    {
        // Refuses a release by a thread that is not the owner. A free mutex has owner 0, which no
        // thread has as its identifier.
        if (!mutex || mutex->owner.load(std::memory_order_relaxed) != currentThreadIdentifier())
            return 0;
        if (--mutex->depth == 0)
        {
            // The owner is cleared before the unlock. Afterwards another thread could already have
            // entered its identifier, and the store would wipe it out.
            mutex->owner.store(0, std::memory_order_relaxed);
            mutex->mutex.unlock();
        }
        return 1;
    }

    KVBOV_API void kvs_destroyMutex(kvs_Mutex* mutex) noexcept
    {
        delete mutex;
    }

    KVBOV_API kvs_Condition* kvs_createCondition() noexcept
    {
        return new (std::nothrow) kvs_Condition;
    }

    KVBOV_API void kvs_setCondition(kvs_Condition* condition) noexcept
    {
        if (!condition)
            return;
        {
            // Without the lock, the flag could change between a waiter's test and its sleep, and
            // the notification would be lost.
            std::lock_guard<std::mutex> lock(condition->mutex);
            condition->set = true;
        }
        condition->changed.notify_all();
    }

    KVBOV_API void kvs_resetCondition(kvs_Condition* condition) noexcept
    {
        if (!condition)
            return;
        std::lock_guard<std::mutex> lock(condition->mutex);
        condition->set = false;
    }

    // Waits without limit for a null timeout, otherwise for the given milliseconds, counted from
    // the end of the spin. Even a timeout of 0 spins first and then tests the flag once more.
    KVBOV_API kvt_Result kvs_waitCondition(kvs_Condition* condition,
                                           const uint32_t* timeoutMs) noexcept
    {
        if (!condition)
            return EINVAL;
        // Threads that hand control back and forth answer within microseconds: a short spin
        // spares both the sleep and the waking, which cost far more on an idle processor.
        const auto spinEnd = std::chrono::steady_clock::now() + SpinBeforeSleeping;
        for (int i = 0; !condition->set.load(std::memory_order_acquire); ++i)
        {
            // Reads the clock only on every 64th round, first at i = 63, so that most rounds cost
            // just a load and a pause.
            if (i % 64 == 63 && std::chrono::steady_clock::now() > spinEnd)
                break;
            spinPause();
        }
        // Taken even if the spin saw the flag set. The predicate then tests it again under the
        // mutex, so a reset in between sends the thread back to waiting.
        std::unique_lock<std::mutex> lock(condition->mutex);
        if (!timeoutMs)
        {
            condition->changed.wait(lock, [condition] { return condition->set.load(); });
            return 0;
        }
        return condition->changed.wait_for(lock, std::chrono::milliseconds(*timeoutMs),
                                           [condition] { return condition->set.load(); })
                   ? 0
                   : ETIMEDOUT;
    }

    KVBOV_API void kvs_destroyCondition(kvs_Condition* condition) noexcept
    {
        delete condition;
    }

    // The system thread starts at once but waits on Start until kvs_resumeThread or
    // kvs_destroyThread sets a flag. The identifier is drawn beforehand, so the handle can report
    // it before the thread has run.
    KVBOV_API kvs_Thread* kvs_createSuspendedThread(kvs_Worker* worker, void* data) noexcept
    {
        if (!worker)
            return nullptr;
        try
        {
            auto handle = std::make_unique<kvs_Thread>();
            handle->start = std::make_shared<kvs_Thread::Start>();
            handle->identifier = nextIdentifier.fetch_add(1, std::memory_order_relaxed);
            liveThreads.fetch_add(1);
            // The lambda holds its own share of Start and a copy of the identifier. It never
            // touches the handle, which may be deleted while the thread runs.
            handle->thread = std::thread(
                [start = handle->start, identifier = handle->identifier, worker, data]
                {
                    currentIdentifier = identifier;
                    bool run = false;
                    {
                        std::unique_lock<std::mutex> lock(start->mutex);
                        start->changed.wait(lock,
                                            [&] { return start->resumed || start->cancelled; });
                        // A resume wins over a cancel: a thread resumed and then destroyed before
                        // it woke still runs its worker. If it was only cancelled, the worker is
                        // never called with data.
                        run = start->resumed;
                    }
                    if (run)
                        worker(data);
                    liveThreads.fetch_sub(1);
                });
            return handle.release();
        }
        catch (...)
        {
            liveThreads.fetch_sub(1);
            return nullptr;
        }
    }

    KVBOV_API void kvs_resumeThread(kvs_Thread* thread) noexcept
    {
        if (!thread)
            return;
        {
            std::lock_guard<std::mutex> lock(thread->start->mutex);
            thread->start->resumed = true;
        }
        thread->start->changed.notify_all();
    }

    // Does nothing for a thread already joined or for the calling thread itself, which would wait
    // for its own end. Joining a thread that was never resumed blocks until another thread resumes
    // it. The handle still has to be destroyed afterwards.
    KVBOV_API void kvs_joinWithThread(kvs_Thread* thread) noexcept
    {
        if (thread && thread->thread.joinable() &&
            thread->thread.get_id() != std::this_thread::get_id())
            thread->thread.join();
    }

    KVBOV_API void kvs_destroyThread(kvs_Thread* thread) noexcept
    {
        if (!thread)
            return;
        {
            std::lock_guard<std::mutex> lock(thread->start->mutex);
            // Lets a thread that was never resumed end instead of waiting forever.
            thread->start->cancelled = true;
        }
        thread->start->changed.notify_all();
        // Destroying a joinable std::thread ends the process, so a thread not yet joined is
        // detached. It goes on running without its handle.
        if (thread->thread.joinable())
            thread->thread.detach();
        delete thread;
    }

    KVBOV_API kvs_ThreadIdentifier kvs_getThreadIdentifier(kvs_Thread* thread) noexcept
    {
        return thread ? thread->identifier : currentThreadIdentifier();
    }

    KVBOV_API void kvs_setThreadName(const char* name) noexcept
    {
        if (!name)
            return;
        try
        {
            // The full name is kept for this thread, while the system gets at most 15 bytes, the
            // Linux limit without the terminating zero.
            currentName = name;
            ::pthread_setname_np(::pthread_self(), currentName.substr(0, 15).c_str());
        }
        catch (...)
        {
            // A name is a diagnostic; without memory the thread keeps its old one.
        }
    }

} // extern "C"

namespace
{
/// The time tests stopped the clock at; negative while it runs.
std::atomic<std::int64_t> stoppedAt{-1};
} // namespace

extern "C" int64_t kvs_getMonotonicNanoseconds(void) noexcept
{
    if (const std::int64_t stopped = stoppedAt.load(); stopped >= 0)
        return stopped;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace kemotest
{

// An empty value lets the clock run again. Negative times become 0, since a negative stoppedAt
// means a running clock. Waits on conditions use steady_clock directly and still time out while
// this clock is stopped.
void setMonotonicTimeForTest(std::optional<std::int64_t> nanoseconds)
{
    stoppedAt = nanoseconds ? std::max<std::int64_t>(*nanoseconds, 0) : -1;
}

// Counts suspended threads too. A thread leaves the count after its worker returns, so a joined
// thread is no longer in it.
int liveThreadsForTest()
{
    return liveThreads.load();
}

// The name belongs to the calling thread and is empty until that thread sets one.
std::string threadNameForTest()
{
    return currentName;
}

} // namespace kemotest
