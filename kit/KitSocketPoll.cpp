// The kit poll, its process-wide registry and wake list, and the engine loop's callbacks.

#include "kit/KitSocketPoll.hpp"

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/SigUtil.hpp"
#include "common/TraceEvent.hpp"
#include "kit/Document.hpp"
#include "kit/KitQueue.hpp"
#include "kit/TileRender.hpp"
#include "net/FakeSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>

namespace
{

/// The most passes of one `kitPoll`.
constexpr int MaxPollPasses = 16;

/// The engine loop's sleep when the engine gives no time-out: 64 s.
constexpr int DefaultEngineWaitMicroS = 64000000;

/// An engine callback pushed from a foreign thread, waiting for the engine thread.
struct PushedCallback
{
    TVKitCallback callback;
    TVKitCallbackType type;
    std::shared_ptr<const std::string> payload; ///< null for a null payload
    void* data;
    /// `data`'s generation when pushed (CallbackLiveness); 0 for data the kit does not track.
    std::uint64_t generation;
};

/// The kit's process-wide state. Made once and never destroyed: the engine thread may still
/// run while the process exits, and must not meet a destroyed mutex.
struct KitPollState
{
    /// Every kit poll, weakly; expired entries are cleared by the engine loop.
    Mutex registryMutex;
    ConditionVariable registryCv;
    std::vector<std::weak_ptr<KitSocketPoll>> registry GUARDED_BY(registryMutex);

    /// The live kit polls, in order of creation: the last one is the current kit poll.
    Mutex wakeListMutex;
    std::vector<KitSocketPoll*> wakeList GUARDED_BY(wakeListMutex);

    /// Callbacks pushed from foreign threads, in push order.
    Mutex pushedMutex ACQUIRED_AFTER(wakeListMutex);
    std::deque<PushedCallback> pushed GUARDED_BY(pushedMutex);
    std::atomic<bool> hasPushed{false};

    /// Counts the kit polls made: the engine loop's sleep on the kits it knew ends for a new one.
    std::atomic<std::uint64_t> registryGeneration{0};
    /// The engine loop's own wake-up pipe (made by its first sleep on kits), the write end -1
    /// before; whether the loop sleeps on its kits now; whether a wake-up byte is pending.
    std::atomic<int> engineWakeRead{-1};
    std::atomic<int> engineWakeWrite{-1};
    std::atomic<bool> engineSleeps{false};
    std::atomic<bool> engineWakePending{false};

    std::atomic<ProcUtil::ThreadId> engineThread{0};
    std::atomic<int> waitingForKit{0};
    /// When the allocator's free pages were last given back while documents are open.
    std::atomic<std::chrono::steady_clock::rep> lastAllocatorTrim{0};

    /// The live callback data, by address, with the generation each was registered under.
    Mutex livenessMutex;
    std::unordered_map<const void*, std::uint64_t> liveData GUARDED_BY(livenessMutex);
    std::uint64_t nextGeneration GUARDED_BY(livenessMutex) = 1;

    /// The waiters' wake-up this kit's chains to (another waiter's, when there is one), set once.
    std::atomic<const SigUtil::WakeupHook*> chainedWakeup{nullptr};

    Mutex jailMutex;
    bool jailCheckFailed GUARDED_BY(jailMutex) = false;
    std::string jailInstallDir GUARDED_BY(jailMutex);
    std::string jailUserDir GUARDED_BY(jailMutex);
};

KitPollState& state()
{
    static KitPollState* const instance = new KitPollState();
    return *instance;
}

/// A shutdown or termination must also reach the engine loop while it waits for a kit on the
/// registry's condition variable (and whoever else waited on one before the kit came).
void wakeTheEngineWaitingForAKit(void* /*context*/)
{
    KitPollState& s = state();
    SigUtil::callHook(s.chainedWakeup.load());
    {
        // Taken and let go: a waiter is either before its check of the flags, or waiting.
        MutexLock lock(s.registryMutex);
    }
    s.registryCv.notifyAll();
}

/// Installs the kit's wake-up of the waiters once, keeping the one it replaces.
void installShutdownWakeup()
{
    static std::once_flag once;
    static const SigUtil::WakeupHook hook{&wakeTheEngineWaitingForAKit, nullptr};
    std::call_once(once, [] { state().chainedWakeup.store(SigUtil::setWakeupWaitersHook(&hook)); });
}

/// Ends the engine loop's sleep on the descriptors of the kits it knew (a kit poll was made).
void wakeTheEngineSleepingOnItsKits()
{
    KitPollState& s = state();
    if (!s.engineSleeps.load())
        return; // It looks at the registry's generation before it sleeps.
    const int fd = s.engineWakeWrite.load();
    if (fd >= 0 && !s.engineWakePending.exchange(true))
        SocketPoll::wakeup(fd);
}

/// The read end of the engine loop's own wake-up pipe, made on the first call; -1 when it
/// cannot be made.
int engineWakeReadFd()
{
    KitPollState& s = state();
    static std::once_flag once;
    std::call_once(once,
                   [&s]
                   {
                       int fds[2] = {-1, -1};
                       if (fakeSocketPipe2(fds) < 0)
                       {
                           LOG_ERR("Cannot make the engine loop's wake-up pipe");
                           return;
                       }
                       s.engineWakeWrite.store(fds[1]);
                       s.engineWakeRead.store(fds[0]);
                   });
    return s.engineWakeRead.load();
}

/// Drops the pushed callbacks: no kit is left that they could be for.
void dropPushedCallbacks()
{
    KitPollState& s = state();
    std::deque<PushedCallback> dropped;
    {
        MutexLock lock(s.pushedMutex);
        dropped.swap(s.pushed);
        s.hasPushed.store(false);
    }
    for (const PushedCallback& cb : dropped)
        LOG_WRN("No kit is alive: dropping engine callback [" << static_cast<int>(cb.type)
                                                              << "] pushed from another thread");
}

/// The allocator's threshold for giving back the free memory at the top of a heap, fixed once for
/// the process. By default glibc raises it to twice the largest block it had mapped and freed (a
/// render's canvas: megabytes), so each thread's arena keeps that much free memory resident, and
/// `malloc_trim` never shrinks a thread's arena from its top: closing every document left
/// megabytes per arena. Fixed at its default, what a closed document freed goes back to the system.
void keepTheAllocatorLean()
{
    static const bool once = [] { return ::mallopt(M_TRIM_THRESHOLD, 128 * 1024) == 1; }();
    (void)once;
}

/// While people type, tiles and their cached rows are replaced all the time by others of other
/// sizes: the freed blocks leave whole pages free inside the arenas, which the allocator keeps
/// resident. Giving them back now and then keeps the process's memory to what it holds (a trim
/// of a few hundred megabytes of heap takes a few milliseconds).
void trimTheAllocatorWhenDue(std::atomic<std::chrono::steady_clock::rep>& last)
{
    constexpr auto Period = std::chrono::seconds(10);
    const std::chrono::steady_clock::rep now =
        std::chrono::steady_clock::now().time_since_epoch().count();
    std::chrono::steady_clock::rep previous = last.load(std::memory_order_relaxed);
    if (now - previous < std::chrono::steady_clock::duration(Period).count() ||
        !last.compare_exchange_strong(previous, now, std::memory_order_relaxed))
        return;
    ::malloc_trim(0);
}

} // namespace

// ---- termination data ----------------------------------------------------------------------

void KitSocketPoll::TerminationData::setTerminate()
{
    {
        MutexLock lock(_mutex);
        _terminate = true;
    }
    _cv.notifyAll();
}

void KitSocketPoll::TerminationData::waitForTerminate()
{
    UniqueMutexLock lock(_mutex);
    while (!_terminate)
        _cv.wait(lock);
}

bool KitSocketPoll::TerminationData::isTerminated() const
{
    MutexLock lock(_mutex);
    return _terminate;
}

// ---- construction and destruction ----------------------------------------------------------

KitSocketPoll::KitSocketPoll(Passkey)
    : SocketPoll("kit"), _terminationData(std::make_shared<TerminationData>())
{
}

std::shared_ptr<KitSocketPoll> KitSocketPoll::create()
{
    installShutdownWakeup();
    keepTheAllocatorLean();
    auto poll = std::make_shared<KitSocketPoll>(Passkey());
    // Driven by whichever thread polls it before anyone can see it: the engine thread may poll
    // it the moment it is registered.
    poll->useCallerThread();
    KitPollState& s = state();
    {
        MutexLock lock(s.registryMutex);
        s.registry.push_back(poll);
        ++s.registryGeneration;
    }
    {
        MutexLock lock(s.wakeListMutex);
        s.wakeList.push_back(poll.get()); // now the current kit poll
    }
    s.registryCv.notifyAll();
    wakeTheEngineSleepingOnItsKits();
    return poll;
}

KitSocketPoll::~KitSocketPoll()
{
    KitPollState& s = state();
    bool last = false;
    {
        MutexLock lock(s.wakeListMutex);
        s.wakeList.erase(std::remove(s.wakeList.begin(), s.wakeList.end(), this), s.wakeList.end());
        last = s.wakeList.empty();
    }
    // Expired registry entries stay until the engine loop clears them.
    _terminationData.reset();
    _document.reset();
    // What renders keep for the next one serves no document any more.
    if (last)
        RenderTiles::releaseScratch();
    // The document's caches and history went with it. The allocator keeps the pages they took
    // in its arenas unless asked: without this a closed document's memory stays resident.
    ::malloc_trim(0);
}

std::shared_ptr<KitSocketPoll> KitSocketPoll::getCurrent()
{
    KitPollState& s = state();
    MutexLock lock(s.registryMutex);
    for (auto it = s.registry.rbegin(); it != s.registry.rend(); ++it)
        if (std::shared_ptr<KitSocketPoll> poll = it->lock())
            return poll;
    return nullptr;
}

std::size_t KitSocketPoll::getLiveCountForTest()
{
    KitPollState& s = state();
    MutexLock lock(s.wakeListMutex);
    return s.wakeList.size();
}

std::vector<std::shared_ptr<KitSocketPoll>> KitSocketPoll::getLivePollsForTest()
{
    KitPollState& s = state();
    std::vector<std::shared_ptr<KitSocketPoll>> polls;
    MutexLock lock(s.registryMutex);
    for (const std::weak_ptr<KitSocketPoll>& entry : s.registry)
        if (std::shared_ptr<KitSocketPoll> poll = entry.lock())
            polls.push_back(std::move(poll));
    return polls;
}

// ---- the passes ----------------------------------------------------------------------------

void KitSocketPoll::wakeupHook()
{
    _pollEnd = std::chrono::steady_clock::now();
}

void KitSocketPoll::runPushedCallbacks()
{
    KitPollState& s = state();
    if (!s.hasPushed.load())
        return;
    std::deque<PushedCallback> batch;
    {
        MutexLock lock(s.pushedMutex);
        batch.swap(s.pushed);
        s.hasPushed.store(false);
    }
    for (PushedCallback& cb : batch)
    {
        if (cb.generation != 0 && CallbackLiveness::generationOf(cb.data) != cb.generation)
        {
            LOG_WRN("Engine callback [" << static_cast<int>(cb.type)
                                        << "] pushed for a document or view that is gone; dropped");
            continue;
        }
        LOG_TRC("Unusual process callback in main thread");
        try
        {
            cb.callback(cb.type, cb.payload ? cb.payload->c_str() : nullptr, cb.data);
        }
        catch (const std::exception& ex)
        {
            LOG_ERR("Exception in engine callback [" << static_cast<int>(cb.type)
                                                     << "]: " << ex.what());
        }
        catch (...)
        {
            LOG_ERR("Unknown exception in engine callback [" << static_cast<int>(cb.type) << ']');
        }
        cb.payload.reset();
    }
}

int KitSocketPoll::pollPass(std::int64_t timeoutMicroS)
{
    runPushedCallbacks();
    return poll(timeoutMicroS);
}

bool KitSocketPoll::documentHasPendingWork() const
{
    const std::shared_ptr<Document>& doc = _document;
    if (!doc)
        return false;
    KitQueue& queue = doc->getQueue();
    if (queue.callbackSize() > 0)
        return true;
    if (!doc->processInputEnabled())
        return false;
    if (!queue.isEmpty())
        return true;
    // The tiles wait while no session can take them (Document::drainTiles): a pass would not
    // render them.
    return doc->getDuringLoad() <= 0 && !doc->getSessions().empty() && !queue.isTileQueueEmpty();
}

void KitSocketPoll::addToSleep(std::vector<pollfd>& fds, std::int64_t& timeoutMicroS)
{
    if (documentHasPendingWork())
        timeoutMicroS = 0;
    appendPollFds(fds, timeoutMicroS);
}

int KitSocketPoll::kitPoll(int timeoutMicroS)
{
    ProfileZone profileZone("KitSocketPoll::kitPoll");

    if (SigUtil::getTerminationFlag())
    {
        LOG_TRC("Termination of unipoll mainloop flagged");
        return -1;
    }

    int count = 0;
    if (timeoutMicroS < 0)
    {
        // Without waiting, while there is activity; the last allowed pass is not counted.
        for (int pass = 1; pass <= MaxPollPasses; ++pass)
        {
            if (pollPass(0) <= 0)
                break;
            if (pass < MaxPollPasses)
                ++count;
        }
    }
    else
    {
        _pollEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutMicroS);
        std::int64_t timeout = timeoutMicroS;
        do
        {
            if (documentHasPendingWork())
                timeout = 0;
            if (pollPass(timeout) <= 0)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (std::shared_ptr<Document> doc = _document)
                doc->drainQueue();
            timeout = std::chrono::duration_cast<std::chrono::microseconds>(_pollEnd - now).count();
            ++count;
        } while (timeout > 0 && !SigUtil::getTerminationFlag() && count < MaxPollPasses);
    }

    if (std::shared_ptr<Document> doc = _document)
    {
        doc->drainQueue();
        doc->trimAfterInactivity();
    }
    trimTheAllocatorWhenDue(state().lastAllocatorTrim);
    return count;
}

bool KitSocketPoll::pushToMainThread(TVKitCallback callback, TVKitCallbackType type,
                                     const char* payload, void* data)
{
    KitPollState& s = state();
    const ProcUtil::ThreadId self = ProcUtil::getThreadId();
    if (self == s.engineThread.load())
        return false;

    MutexLock wakeLock(s.wakeListMutex);
    if (s.wakeList.empty())
    {
        LOG_WRN("No kit is alive: dropping engine callback [" << static_cast<int>(type)
                                                              << "] from another thread");
        return true;
    }
    KitSocketPoll* current = s.wakeList.back();
    if (self == current->getThreadOwner())
        return false;

    LOG_TRC("Unusual push callback to main thread");
    bool wasEmpty = false;
    {
        MutexLock lock(s.pushedMutex);
        wasEmpty = s.pushed.empty();
        s.pushed.push_back(PushedCallback{
            callback, type,
            payload != nullptr ? std::make_shared<const std::string>(payload) : nullptr, data,
            CallbackLiveness::generationOf(data)});
        s.hasPushed.store(true);
    }
    // The wake-list lock keeps `current` alive; one wake-up per batch is enough.
    if (wasEmpty)
        current->wakeup();
    return true;
}

// ---- process-wide services -----------------------------------------------------------------

namespace CallbackLiveness
{

std::uint64_t add(const void* data)
{
    KitPollState& s = state();
    MutexLock lock(s.livenessMutex);
    const std::uint64_t generation = s.nextGeneration++;
    s.liveData[data] = generation;
    return generation;
}

void remove(const void* data)
{
    KitPollState& s = state();
    MutexLock lock(s.livenessMutex);
    s.liveData.erase(data);
}

std::uint64_t generationOf(const void* data)
{
    KitPollState& s = state();
    MutexLock lock(s.livenessMutex);
    const auto it = s.liveData.find(data);
    return it != s.liveData.end() ? it->second : 0;
}

} // namespace CallbackLiveness

void wakeupAllKitPolls()
{
    KitPollState& s = state();
    MutexLock lock(s.wakeListMutex);
    for (KitSocketPoll* poll : s.wakeList)
        poll->wakeup();
}

void consistencyCheckJail()
{
    KitPollState& s = state();
    MutexLock lock(s.jailMutex);
    if (s.jailCheckFailed)
        return;

    struct stat st;
    bool failed = false;
    if (FileUtil::stat("/tmp", st) != 0 || !S_ISDIR(st.st_mode))
    {
        LOG_ERR("Fatal system error: Kit jail is missing its /tmp directory");
        failed = true;
    }
    if (FileUtil::stat(s.jailInstallDir + "/kemorc", st) != 0 || !S_ISREG(st.st_mode))
    {
        LOG_ERR("Fatal system error: Kit jail is missing its TVKit directory at '"
                << s.jailInstallDir << "'");
        failed = true;
    }
    if (FileUtil::stat(s.jailUserDir, st) != 0 || !S_ISDIR(st.st_mode))
    {
        LOG_ERR("Fatal system error: Kit jail is missing its user directory at '" << s.jailUserDir
                                                                                  << "'");
        failed = true;
    }
    if (!failed)
    {
        LOG_TRC("Passed system consistency check");
        return;
    }
    LOG_ERR("A fatal system error indicates that, outside the control of ZIRA major structural "
            "changes have occurred in our filesystem. These are potentially indicative of an "
            "operator damaging the system, and will inevitably cause document data-loss and/or "
            "malfunction.");
    s.jailCheckFailed = true;
}

// ---- the engine loop's callbacks -----------------------------------------------------------

bool kitAnyInputCallback(void* data)
{
    return data != nullptr;
}

int kitMainLoopPollCallback(void* /*data*/, int timeoutMicroS)
{
    KitPollState& s = state();
    const int wait = timeoutMicroS < 0 ? DefaultEngineWaitMicroS : timeoutMicroS;

    std::vector<std::shared_ptr<KitSocketPoll>> live;
    std::uint64_t generation = 0;
    {
        UniqueMutexLock lock(s.registryMutex);
        for (const std::weak_ptr<KitSocketPoll>& entry : s.registry)
            if (std::shared_ptr<KitSocketPoll> poll = entry.lock())
                live.push_back(std::move(poll));

        generation = s.registryGeneration.load();
        if (live.empty())
        {
            // No kit: sleep until one is made, or the process stops. What was pushed meanwhile
            // has no document left.
            s.registry.clear();
            lock.unlock();
            installShutdownWakeup();
            dropPushedCallbacks();
            lock.lock();
            // Read before counting as waiting: a stop that comes once the count shows this
            // wait ends it; only a stop that came before makes it the timed sleep.
            const bool stopping = SigUtil::getShutdownRequestFlag();
            ++s.waitingForKit;
            if (stopping)
            {
                // A stopping process makes no kit: sleep the engine's time at most, so that
                // the loop neither spins nor misses a kit that comes after all.
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(wait);
                while (s.registry.empty() && s.registryCv.waitUntil(lock, deadline))
                {
                }
            }
            else
            {
                while (s.registry.empty() && !SigUtil::getShutdownRequestFlag())
                    s.registryCv.wait(lock);
            }
            --s.waitingForKit;
            return 0;
        }
    }

    bool active = false;
    for (const std::shared_ptr<KitSocketPoll>& poll : live)
        if (poll->kitPoll(0) > 0)
            active = true;
    if (active)
        return 0;

    // The sleep watches the kits' own sockets and wake-ups, not every socket of the process: a
    // packet that waits for a server thread or a page to read it is no work of the engine's,
    // and would keep it passing without a pause until it is read. A kit that ends meanwhile
    // closes its descriptors, which ends the sleep; one made meanwhile writes the loop's own
    // wake-up.
    std::int64_t timeout = wait;
    std::vector<pollfd> fds{pollfd{engineWakeReadFd(), POLLIN, 0}};
    for (const std::shared_ptr<KitSocketPoll>& poll : live)
        poll->addToSleep(fds, timeout);
    // Let go before sleeping: a kit that ends meanwhile must not wait for the engine to wake.
    // The last reference of a kit whose connection closed may go here, on the engine thread.
    live.clear();
    if (timeout <= 0)
        return 0;
    if (fds.front().fd < 0)
    {
        fakeSocketWaitAny(static_cast<int>(timeout)); // without a wake-up of its own
        return 0;
    }

    // Either the maker of a kit sees the flag and writes the wake-up, or this sees its kit.
    s.engineSleeps.store(true);
    if (s.registryGeneration.load() == generation)
    {
        const std::int64_t timeoutMs = std::min<std::int64_t>((timeout + 999) / 1000, INT_MAX);
        fakeSocketPoll(fds.data(), static_cast<int>(fds.size()), static_cast<int>(timeoutMs));
    }
    s.engineSleeps.store(false);
    if ((fds.front().revents & POLLIN) != 0)
    {
        // Cleared first: a wake-up written after this read is read by the next sleep.
        s.engineWakePending.store(false);
        char buffer[16];
        while (fakeSocketAvailableDataLength(fds.front().fd) > 0)
            fakeSocketRead(fds.front().fd, buffer, sizeof(buffer));
    }
    return 0;
}

void kitMainLoopWakeCallback(void* data)
{
    if (data != nullptr)
        wakeupAllKitPolls();
}

// ---- implementation details ----------------------------------------------------------------

namespace KitPollInternal
{

void* callbackData()
{
    return &state();
}

bool isWaitingForKitForTest()
{
    return state().waitingForKit.load() > 0;
}

void setEngineThread(ProcUtil::ThreadId id)
{
    state().engineThread.store(id);
}

ProcUtil::ThreadId getEngineThread()
{
    return state().engineThread.load();
}

void setJailPathsForTest(const std::string& installDir, const std::string& userDir)
{
    KitPollState& s = state();
    MutexLock lock(s.jailMutex);
    s.jailInstallDir = installDir;
    s.jailUserDir = userDir;
}

void resetJailCheckForTest()
{
    KitPollState& s = state();
    MutexLock lock(s.jailMutex);
    s.jailCheckFailed = false;
}

} // namespace KitPollInternal
