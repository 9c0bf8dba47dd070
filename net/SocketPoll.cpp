// Socket polls: construction, the passes, the own thread, wake-ups and queued work; see
// SocketPoll.hpp. Transfers and the kit connection are in SocketTransfer.cpp, the state dump in
// SocketPollDump.cpp, the stall watchdog in SocketPollWatchdog.cpp.

#include "net/SocketPoll.hpp"
#include "net/SocketPollWatchdog.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/TraceEvent.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "net/NetUtil.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sstream>
#include <stdexcept>

namespace
{

/// The wait of one pass: microseconds rounded up to whole milliseconds, never negative (a
/// negative maximum wait never means waiting without limit).
int toPollTimeoutMs(std::int64_t timeoutMaxMicroS)
{
    if (timeoutMaxMicroS > static_cast<std::int64_t>(INT_MAX) * 1000)
        return INT_MAX;
    const std::int64_t ms = (timeoutMaxMicroS + 999) / 1000;
    return ms < 1 ? 0 : static_cast<int>(ms);
}

/// Writes the one-byte wake-up; true when it was written (or one is pending anyway).
bool writeWakeup(int fd)
{
    ssize_t rc;
    do
        rc = fakeSocketWrite(fd, "w", 1);
    while (rc < 0 && errno == EINTR);

    if (rc >= 0)
        return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return true;
    LOG_ERR("wakeup socket #" << fd << " is closed at wakeup?" << Log::sysErrorSuffix(errno));
    return false;
}

/// The write ends of every live poll's wake-up pipe, held as their polls so that only running
/// polls get a byte. Lives until the process ends.
struct WakeupRegistry
{
    Mutex mutex;
    std::vector<SocketPoll*> polls GUARDED_BY(mutex);
};

WakeupRegistry& wakeupRegistry()
{
    static WakeupRegistry* const instance = new WakeupRegistry();
    return *instance;
}

void installWakeupHook()
{
    static std::once_flag once;
    static const SigUtil::WakeupHook hook{[](void*) { SocketPoll::wakeupAllPolls(); }, nullptr};
    std::call_once(once, [] { SigUtil::setWakeupAllPollsHook(&hook); });
}

// Shutdown must reach every loop even before the first poll exists.
const struct WakeupHookInstaller
{
    WakeupHookInstaller() { installWakeupHook(); }
} wakeupHookInstaller;

/// Where an own thread ends before it counts as finished (test seam).
SyncPoint threadEndSyncPoint("SocketPoll thread before it counts as finished");

} // namespace

SyncPoint& SocketPoll::threadEndSyncPointForTest()
{
    return threadEndSyncPoint;
}

// ---- Construction and destruction -----------------------------------------------------------

SocketPoll::SocketPoll(std::string threadName) : _name(std::move(threadName))
{
    ProfileZone profileZone("SocketPoll::SocketPoll");

    installWakeupHook();

    if (Watchdog::switchedOn())
        _watchdog = Watchdog::get();

    createWakeups();

    LOG_DBG("New " <<
            [this]
            {
                std::ostringstream os;
                writeDescription(os);
                return os.str();
            }());

    if (_watchdog)
        _watchdog->add(&_watchdogStamp, &_owner);
}

SocketPoll::~SocketPoll()
{
    LOG_DBG('~' <<
            [this]
            {
                std::ostringstream os;
                writeDescription(os);
                return os.str();
            }());

    if (_watchdog)
        _watchdog->remove(&_watchdogStamp);

    const bool onOwnThread = _thread.joinable() && _thread.get_id() == std::this_thread::get_id();

    // Whoever drops the last reference to a caller-thread poll is its last user: nobody drives
    // it any more, so the destroying thread takes it and its sockets over.
    if (_runsOnCallerThread)
        checkAndReThread();

    joinThread();

    if (onOwnThread)
    {
        // The thread is running this destructor (its loop let go of the last reference between
        // passes): it cannot be joined, and destroying a joinable thread handle would end the
        // process. Let it go; the loop ends without touching the poll again.
        LOG_DBG("SocketPoll [" << _name << "] destroyed on its own thread; detaching it");
        _thread.detach();
    }

    // Nothing but this thread touches the poll now.
    bool haveSockets = !_pollSockets.empty();
    {
        MutexLock lock(_mutex);
        haveSockets = haveSockets || !_newSockets.empty();
    }
    if (haveSockets)
        removeSockets();
    releaseDeferred();
    dropQueuedWork();

    {
        WakeupRegistry& registry = wakeupRegistry();
        MutexLock lock(registry.mutex);
        auto it = std::find(registry.polls.begin(), registry.polls.end(), this);
        if (it != registry.polls.end())
            registry.polls.erase(it);
    }

    closeWakeupsAndDrain();
    {
        MutexLock lock(_wakeupMutex);
        if (_wakeup[0] >= 0)
            fakeSocketClose(_wakeup[0]);
        if (_wakeup[1] >= 0)
            fakeSocketClose(_wakeup[1]);
        _wakeup[0] = -1;
        _wakeup[1] = -1;
    }
}

void SocketPoll::createWakeups()
{
    if (fakeSocketPipe2(_wakeup) < 0)
        throw std::runtime_error("Failed to allocate pipe for SocketPoll [" + _name + "] waking.");

    LOG_DBG("Created wakeup FDs for SocketPoll [" << _name << "], rfd: " << _wakeup[0]
                                                  << ", wfd: " << _wakeup[1]);

    WakeupRegistry& registry = wakeupRegistry();
    MutexLock lock(registry.mutex);
    registry.polls.push_back(this);
}

void SocketPoll::writeDescription(std::ostream& os) const
{
    os << "SocketPoll[this " << static_cast<const void*>(this) << ", thread[name " << _name
       << ", id[owner " << getThreadOwner() << ", caller " << ProcUtil::getThreadId() << "]]]";
}

// ---- One pass -------------------------------------------------------------------------------

void SocketPoll::setPollSocketEntry(std::size_t index, std::shared_ptr<Socket> socket)
{
    MutexLock lock(_pollSocketsMutex);
    _pollSockets[index] = std::move(socket);
}

void SocketPoll::setupPollFds(std::chrono::steady_clock::time_point now,
                              std::int64_t& timeoutMaxMicroS)
{
    // Entries emptied between passes (a transfer in a pass that polled no socket) go first.
    if (std::find(_pollSockets.begin(), _pollSockets.end(), nullptr) != _pollSockets.end())
    {
        MutexLock lock(_pollSocketsMutex);
        _pollSockets.erase(std::remove(_pollSockets.begin(), _pollSockets.end(), nullptr),
                           _pollSockets.end());
    }

    const std::size_t size = _pollSockets.size();
    _pollFds.resize(size + 1);

    for (std::size_t i = 0; i < size; ++i)
    {
        const std::shared_ptr<Socket>& socket = _pollSockets[i];
        int events = 0;
        try
        {
            events = socket->getPollEvents(now, timeoutMaxMicroS);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR('#' << socket->getFD() << ": Error while getting poll events in " << _name
                        << ": " << exc.what());
        }
        if (socket->isIgnoringInput())
            events &= ~net::PollInMask;

        _pollFds[i].fd = socket->getFD();
        _pollFds[i].events = static_cast<short>(events);
        _pollFds[i].revents = 0;
        LOG_TRC('#' << socket->getFD() << ": setupPollFds getPollEvents: 0x" << std::hex << events
                    << std::dec);
    }

    _pollFds[size].fd = _wakeup[0];
    _pollFds[size].events = POLLIN;
    _pollFds[size].revents = 0;
}

void SocketPoll::checkAndReThread()
{
    // Also while the owner checks are suspended: the driver is the owner all the same, and a
    // poll first driven then (a kit's, late in a shutdown) is checked once they come back.
    const ProcUtil::ThreadId current = ProcUtil::getThreadId();
    if (current == getThreadOwner())
        return;

    LOG_DBG("Unusual - SocketPoll used from a new thread");
    _owner.set(current);
    for (const std::shared_ptr<Socket>& socket : _pollSockets)
        if (socket)
            socket->setThreadOwner(current);
}

int SocketPoll::poll(std::int64_t timeoutMaxMicroS)
{
    if (_runsOnCallerThread)
        checkAndReThread();
    else
        assertOwner();

    // What finished in the last pass goes now, before anything else runs.
    releaseDeferred();

    setupPollFds(std::chrono::steady_clock::now(), timeoutMaxMicroS);
    const std::size_t size = _pollSockets.size();
    _watchdogStamp = 0;

    const int timeoutMs = toPollTimeoutMs(timeoutMaxMicroS);
    int rc;
    while (true)
    {
        LOG_TRC("poll start, timeoutMicroS: " << timeoutMaxMicroS << " size " << size);
        rc = fakeSocketPoll(_pollFds.data(), static_cast<int>(size + 1), timeoutMs);
        if (rc >= 0)
            break;
        if (errno != EINTR)
        {
            rc = -1;
            break;
        }
    }

    LOG_TRC("Poll completed with " << rc << " live polls max (" << timeoutMaxMicroS << "us)"
                                   << (rc == 0 ? "(timedout)" : ""));
    _watchdogStamp = Watchdog::nowMs();

    if (_pollFds[size].revents != 0)
        handleWakeup();

    if (_pollSockets.size() != size)
        LOG_TRC("PollSocket container size has changed from " << size << " to "
                                                              << _pollSockets.size());

    if (size == 0)
        return rc;

    const auto now = std::chrono::steady_clock::now();

    // Rotate the starting point, so that no socket is always served first.
    _passStartIndex = (_passStartIndex + 1 > size - 1) ? 0 : _passStartIndex + 1;

    std::size_t defunct = 0;
    for (std::size_t k = 0; k < size; ++k)
    {
        const std::size_t i = (static_cast<std::size_t>(_passStartIndex) + size - k) % size;

        if (i >= _pollSockets.size())
        {
            LOG_DBG("Unexpected socket poll resize");
            continue;
        }

        std::shared_ptr<Socket> socket = _pollSockets[i];
        if (!socket)
        {
            ++defunct;
            continue;
        }

        if (socket->getFD() != _pollFds[i].fd)
        {
            LOG_DBG("Unexpected socket in the wrong position. Expected #"
                    << _pollFds[i].fd << " at index " << i << " but found " << socket->getFD()
                    << " instead. Skipping");
            continue;
        }

        SocketDisposition disposition(socket);
        const int revents = _pollFds[i].revents;
        LOG_TRC('#' << socket->getFD() << ": Handling poll events of " << _name << " at index " << i
                    << " (of " << size << "): 0x" << std::hex << revents << std::dec);
        try
        {
            socket->handlePoll(disposition, now, revents);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR('#' << socket->getFD() << ": Error while handling poll at " << i << " in "
                        << _name << ": " << exc.what());
            disposition.setClosed();
            rc = -1;
        }
        catch (...)
        {
            LOG_ERR('#' << socket->getFD() << ": Error while handling poll at " << i << " in "
                        << _name << ": unknown exception");
            disposition.setClosed();
            rc = -1;
        }

        const bool dropped = socket->getFD() < 0 || socket->isClosed() || !disposition.isContinue();
        if (dropped)
        {
            LOG_TRC('#' << socket->getFD() << ": Removing socket (at " << i << " of "
                        << _pollSockets.size() << ") from " << _name);
            ++defunct;
            if (i < _pollSockets.size() && _pollSockets[i] == socket)
                setPollSocketEntry(i, nullptr);
        }

        disposition.execute();
        // A socket this poll let go of belongs to no thread any more: whoever still holds it
        // (its session) may finish it.
        if (dropped)
            socket->resetThreadOwner();
    }

    if (defunct > 0)
    {
        LOG_TRC("Scanning to removing " << defunct << " defunct sockets from "
                                        << _pollSockets.size() << " sockets");
        MutexLock lock(_pollSocketsMutex);
        _pollSockets.erase(std::remove(_pollSockets.begin(), _pollSockets.end(), nullptr),
                           _pollSockets.end());
    }

    return rc;
}

void SocketPoll::handleWakeup()
{
    const int revents = _pollFds.back().revents;
    LOG_TRC("Handling events of wakeup pipe (" << _wakeup[0] << "): 0x" << std::hex << revents
                                               << std::dec);

    // One wake-up is one packet; a second one (if any) keeps the pipe readable for the next pass.
    char buf[128];
    const ssize_t n = fakeSocketRead(_wakeup[0], buf, sizeof(buf));
    LOG_TRC("Wakeup pipe (" << _wakeup[0] << ") read " << n << " bytes");
    // Cleared before the queues are taken: a producer that finds it set has already queued
    // its work, which this pass takes.
    if (n > 0)
        _wakeupPending.store(false);

    std::vector<std::shared_ptr<Socket>> newSockets;
    std::vector<CallbackFn> callbacks;
    std::vector<SocketTransfer> transfers;
    {
        MutexLock lock(_mutex);
        newSockets.swap(_newSockets);
        callbacks.swap(_newCallbacks);
        transfers.swap(_newTransfers);
    }

    if (!newSockets.empty())
    {
        LOG_TRC("Inserting " << newSockets.size() << " new sockets after the existing "
                             << _pollSockets.size());
        const ProcUtil::ThreadId current = ProcUtil::getThreadId();
        for (const std::shared_ptr<Socket>& socket : newSockets)
            socket->setThreadOwner(current);
        MutexLock lock(_pollSocketsMutex);
        _pollSockets.insert(_pollSockets.end(), std::make_move_iterator(newSockets.begin()),
                            std::make_move_iterator(newSockets.end()));
    }

    if (!callbacks.empty())
    {
        LOG_TRC("Invoking " << callbacks.size() << " callbacks");
        for (CallbackFn& queued : callbacks)
        {
            {
                // Destroyed before the next one runs.
                CallbackFn callback = std::move(queued);
                try
                {
                    callback();
                }
                catch (const std::exception& exc)
                {
                    LOG_ERR("Exception while invoking poll [" << _name
                                                              << "] callback: " << exc.what());
                }
                catch (...)
                {
                    LOG_ERR("Exception while invoking poll [" << _name
                                                              << "] callback: unknown exception");
                }
            }
        }
    }

    if (!transfers.empty())
    {
        LOG_TRC("Invoking " << transfers.size() << " transfers");
        for (SocketTransfer& pending : transfers)
        {
            {
                SocketTransfer item = std::move(pending);
                try
                {
                    transfer(item);
                }
                catch (const std::exception& exc)
                {
                    LOG_ERR("Exception while invoking poll [" << _name
                                                              << "] transfer: " << exc.what());
                }
                catch (...)
                {
                    LOG_ERR("Exception while invoking poll [" << _name
                                                              << "] transfer: unknown exception");
                }
            }
        }
    }

    try
    {
        wakeupHook();
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Exception while invoking poll [" << _name << "] wakeup hook: " << exc.what());
    }
    catch (...)
    {
        LOG_ERR("Exception while invoking poll [" << _name << "] wakeup hook: unknown exception");
    }
}

// ---- Own thread and caller-thread mode ------------------------------------------------------

bool SocketPoll::startThread()
{
    if (_threadStarted.fetch_add(1) != 0)
    {
        if (isAlive())
            LOG_DBG("SocketPoll [" << _name << "] thread is already running.");
        else
            LOG_ASSERT_PRECONDITION(!"Expired thread");
        return false;
    }

    {
        // Open the wake-ups before the poll counts as running: work queued from then on must
        // be able to wake it.
        MutexLock lock(_wakeupMutex);
        _wakeupsClosed = false;
        _wakeupPending = false;
    }
    _threadFinished = false;
    _stop = false;
    // No owner until the thread names itself: the starting thread is not the poll's thread.
    _owner.reset();

    LOG_TRC("Creating thread for SocketPoll " << _name);
    try
    {
        _thread = std::thread([this] { pollingThreadEntry(); });
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to start SocketPoll thread [" << _name << "]: " << exc.what());
        _threadStarted = 0;
        return false;
    }
    return true;
}

void SocketPoll::pollingThreadEntry()
{
    // A poll owned through shared references may lose its last one to work its own passes run.
    // The loop then holds it for each pass, so that it goes between passes, on this thread;
    // once it is gone, nothing here touches it again.
    const std::weak_ptr<SocketPoll> weakSelf = weak_from_this();
    const bool shared = !weakSelf.expired();
    const auto gone = [&] { return shared && weakSelf.expired(); };

    try
    {
        ProcUtil::setThreadName(_name);
        _owner.set(ProcUtil::getThreadId());
        LOG_INF("Starting polling thread [" << _name << "] with thread affinity set to "
                                            << getThreadOwner());
        pollingThread();
    }
    catch (const std::exception& exc)
    {
        if (gone())
            return;
        LOG_ERR("Exception in polling thread [" << _name << "]: " << exc.what());
    }
    catch (...)
    {
        if (gone())
            return;
        LOG_ERR("Exception in polling thread [" << _name << "]: unknown exception");
    }

    // Gone, or going on another thread, which joins this one and then cleans up itself.
    const std::shared_ptr<SocketPoll> self = shared ? weakSelf.lock() : nullptr;
    if (shared && !self)
        return;

    removeSockets();
    threadEndSyncPoint.reach();
    {
        // From here on nothing more is queued (the producers check under this mutex).
        MutexLock lock(_mutex);
        _threadFinished = true;
    }
    dropQueuedWork();
    closeWakeupsAndDrain();

    LOG_INF("Finished polling thread [" << _name << "].");
    threadFinishedHook();
    // `self` may be the last reference: the poll is then destroyed here, on its own thread.
}

void SocketPoll::pollingThread()
{
    const std::weak_ptr<SocketPoll> weakSelf = weak_from_this();
    const bool shared = !weakSelf.expired();
    for (;;)
    {
        // Held for the pass (see pollingThreadEntry); dropped at the end of each iteration.
        const std::shared_ptr<SocketPoll> self = shared ? weakSelf.lock() : nullptr;
        if ((shared && !self) || !continuePolling())
            return;
        threadPass();
    }
}

void SocketPoll::threadPass()
{
    poll(DefaultPollTimeoutMicroS);
}

bool SocketPoll::useCallerThread()
{
    if (_threadStarted.load() != 0)
        return false;

    {
        MutexLock lock(_wakeupMutex);
        _wakeupsClosed = false;
    }
    _runsOnCallerThread = true;
    return true;
}

void SocketPoll::stop()
{
    LOG_DBG("Stopping " <<
            [this]
            {
                std::ostringstream os;
                writeDescription(os);
                return os.str();
            }());

    _stop = true;

    std::vector<CallbackFn> discarded;
    {
        MutexLock lock(_mutex);
        discarded.swap(_newCallbacks);
    }
    // Destroyed here, outside the lock: one that carries a completion completes with failure.
    if (!discarded.empty())
        LOG_WRN("_newCallbacks is non-empty when stopping, clearing it.");
    discarded.clear();

    wakeup();
}

void SocketPoll::joinThread()
{
    if (isAlive())
        stop();

    if (_threadStarted.load() != 0 && _thread.joinable())
    {
        if (_thread.get_id() == std::this_thread::get_id())
            LOG_ERR("DEADLOCK PREVENTED: joining own thread!");
        else
        {
            _thread.join();
            _thread = std::thread();
            _threadStarted = 0;
        }
    }

    if (_runsOnCallerThread)
    {
        removeSockets();
        dropQueuedWork();
        // Nobody may drive this poll again: no wake-up byte may linger for a waiter to trip on.
        closeWakeupsAndDrain();
    }
}

void SocketPoll::removeSockets()
{
    std::vector<std::shared_ptr<Socket>> newSockets;
    {
        MutexLock lock(_mutex);
        newSockets.swap(_newSockets);
    }

    LOG_DBG("Removing all " << _pollSockets.size() + newSockets.size()
                            << " sockets from SocketPoll thread " << _name);

    assertOwner();

    while (!_pollSockets.empty())
    {
        std::shared_ptr<Socket> socket;
        {
            MutexLock lock(_pollSocketsMutex);
            socket = std::move(_pollSockets.back());
            _pollSockets.pop_back();
        }
        if (!socket)
            continue;

        LOG_DBG("Removing socket #" << socket->getFD() << " from " << _name);
        ProcUtil::checkOwner(socket->getThreadOwner());
        socket->resetThreadOwner();
        socket.reset();
    }

    while (!newSockets.empty())
    {
        LOG_DBG("Removing socket #" << newSockets.back()->getFD() << " from newSockets of "
                                    << _name);
        newSockets.pop_back();
    }

    // What was kept for a pass that no longer comes goes with the sockets.
    releaseDeferred();
}

void SocketPoll::dropQueuedWork()
{
    std::vector<std::shared_ptr<Socket>> sockets;
    std::vector<CallbackFn> callbacks;
    std::vector<SocketTransfer> transfers;
    {
        MutexLock lock(_mutex);
        sockets.swap(_newSockets);
        callbacks.swap(_newCallbacks);
        transfers.swap(_newTransfers);
    }

    // A transfer is never dropped in silence: whoever waits for it learns that it failed.
    for (SocketTransfer& transfer : transfers)
    {
        if (!transfer._completion)
            continue;
        try
        {
            transfer._completion(false);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Exception while invoking poll [" << _name << "] transfer: " << exc.what());
        }
        catch (...)
        {
            LOG_ERR("Exception while invoking poll [" << _name << "] transfer: unknown exception");
        }
    }
}

// ---- Wake-ups -------------------------------------------------------------------------------

void SocketPoll::wakeup()
{
    if (!isAlive() && !SigUtil::getShutdownRequestFlag())
        LOG_DBG("WARNING: Waking up dead poll thread ["
                << _name << "], started: " << (_threadStarted.load() != 0 ? "true" : "false")
                << ", finished: " << (_threadFinished.load() ? "true" : "false"));

    signalWakeup();
}

void SocketPoll::signalWakeup()
{
    {
        MutexLock lock(_takerWakeMutex);
        if (_takerWake)
            _takerWake();
    }
    // A byte is in the pipe already: the loop has not taken the queues yet.
    if (_wakeupPending.load())
        return;
    MutexLock lock(_wakeupMutex);
    // A poll that is not running would never read the byte, and an unread byte keeps every
    // process-wide waiter (fakeSocketWaitAny) awake.
    if (_wakeupsClosed || !isAlive() || _wakeup[1] < 0 || _wakeupPending.exchange(true))
        return;
    if (!writeWakeup(_wakeup[1]))
        _wakeupPending.store(false);
}

void SocketPoll::closeWakeupsAndDrain()
{
    MutexLock lock(_wakeupMutex);
    _wakeupsClosed = true;
    _wakeupPending = false;
    if (_wakeup[0] < 0)
        return;

    ssize_t available;
    while ((available = fakeSocketAvailableDataLength(_wakeup[0])) > 0)
    {
        std::vector<char> buf(static_cast<std::size_t>(available));
        if (fakeSocketRead(_wakeup[0], buf.data(), buf.size()) <= 0)
            break;
    }
}

void SocketPoll::wakeup(int fd)
{
    writeWakeup(fd);
}

void SocketPoll::wakeupAllPolls()
{
    WakeupRegistry& registry = wakeupRegistry();
    MutexLock lock(registry.mutex);
    for (SocketPoll* poll : registry.polls)
        poll->signalWakeup();
}

// ---- Queuing work ---------------------------------------------------------------------------

bool SocketPoll::addCallback(CallbackFn fn)
{
    bool wasEmpty;
    {
        MutexLock lock(_mutex);
        if (!isAlive() || _stop)
            return false;
        wasEmpty = _newSockets.empty() && _newCallbacks.empty() && _newTransfers.empty();
        _newCallbacks.push_back(std::move(fn));
    }
    if (wasEmpty)
        wakeup();
    return true;
}

bool SocketPoll::insertNewSocket(std::shared_ptr<Socket> socket)
{
    if (!socket)
        return false;

    LOG_TRC("Inserting socket #" << socket->getFD() << ", address [" << socket->clientAddress()
                                 << "], into " << _name);
    socket->resetThreadOwner();

    bool wasEmpty;
    {
        MutexLock lock(_mutex);
        if (!isAlive())
            return false;
        wasEmpty = _newSockets.empty() && _newCallbacks.empty() && _newTransfers.empty();
        _newSockets.push_back(std::move(socket));
    }
    if (wasEmpty)
        wakeup();
    return true;
}

std::size_t SocketPoll::getSocketCount() const
{
    assertOwner();
    return _pollSockets.size();
}

bool SocketPoll::hasPendingOutput()
{
    assertOwner();
    const auto now = std::chrono::steady_clock::now();
    return std::any_of(_pollSockets.begin(), _pollSockets.end(),
                       [now](const std::shared_ptr<Socket>& socket)
                       {
                           std::int64_t timeoutMaxMicroS = DefaultPollTimeoutMicroS;
                           return socket &&
                                  (socket->getPollEvents(now, timeoutMaxMicroS) & POLLOUT);
                       });
}

void SocketPoll::appendPollFds(std::vector<pollfd>& fds, std::int64_t& timeoutMaxMicroS)
{
    assertOwner();
    setupPollFds(std::chrono::steady_clock::now(), timeoutMaxMicroS);
    fds.insert(fds.end(), _pollFds.begin(), _pollFds.end());
}

void SocketPoll::deferRelease(std::shared_ptr<void> object)
{
    if (!object)
        return;
    assertOwner();
    const bool first = _deferredRelease.empty();
    _deferredRelease.push_back(std::move(object));
    // The next pass lets it go: make it come now.
    if (first)
        signalWakeup();
}

void SocketPoll::releaseDeferred()
{
    // Released in a pass's own list: a destructor may defer more for the pass after.
    std::vector<std::shared_ptr<void>> released;
    released.swap(_deferredRelease);
    if (!released.empty())
        LOG_TRC("Releasing " << released.size() << " deferred objects in " << _name);
    released.clear();
}

bool TerminatingPoll::continuePolling()
{
    if (_stop)
        return false;
    return !SigUtil::getTerminationFlag();
}
