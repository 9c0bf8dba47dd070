// The stall watchdog of the socket polls; see SocketPollWatchdog.hpp.

#include "net/SocketPollWatchdog.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

// Keeps a background thread that looks for polls gone too long without a fresh stamp.
// resumeWatchdog() stores the current time in a poll's stamp and pauseWatchdog() stores 0; run()
// compares the registered stamps with the clock about every 50 ms, under the mutex that add() and
// remove() also take. The thread is the last member, so the mutex, list and flag it uses exist
// before it starts.
SocketPoll::Watchdog::Watchdog() : _thread([this] { run(); }) {}

SocketPoll::Watchdog::~Watchdog()
{
    {
        MutexLock lock(_mutex);
        _stop = true;
    }
    _cv.notifyAll();
    // Joined without the mutex held: run() has to take it again to leave its wait and see `_stop`.
    _thread.join();
}

void SocketPoll::Watchdog::add(const std::atomic<std::uint64_t>* stamp,
                               const ProcUtil::ThreadOwner* owner)
{
    MutexLock lock(_mutex);
    _entries.push_back({stamp, owner});
}

// The scan holds the same mutex, so once this returns it no longer reads through the removed
// entry's pointers. An unknown stamp is ignored.
void SocketPoll::Watchdog::remove(const std::atomic<std::uint64_t>* stamp)
{
    MutexLock lock(_mutex);
    auto it = std::find_if(_entries.begin(), _entries.end(),
                           [stamp](const Entry& e) { return e.stamp == stamp; });
    if (it != _entries.end())
        _entries.erase(it);
}

std::shared_ptr<SocketPoll::Watchdog> SocketPoll::Watchdog::get()
{
    static Mutex instanceMutex;
    static std::shared_ptr<Watchdog> instance GUARDED_BY(instanceMutex);
    MutexLock lock(instanceMutex);
    if (!instance)
        instance = std::make_shared<Watchdog>();
    return instance;
}

bool SocketPoll::Watchdog::switchedOn()
{
    static const bool on = std::getenv("ZIRA_WATCHDOG") != nullptr;
    return on;
}

std::uint64_t SocketPoll::Watchdog::nowMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void SocketPoll::Watchdog::stallHook(ProcUtil::ThreadId /*owner*/) {}

void SocketPoll::Watchdog::run()
{
    UniqueMutexLock lock(_mutex);
    while (!_stop)
    {
        const std::uint64_t now = nowMs();
        for (const Entry& e : _entries)
        {
            const std::uint64_t stamp = e.stamp->load();
            // A stamp of 0 is a paused poll. A stamp of 1000 passes at 1075 and is reported at
            // 1076.
            if (stamp != 0 && now > stamp + 75)
            {
                stallHook(e.owner->get());
                break;
            }
        }
        _cv.waitFor(lock, std::chrono::milliseconds(50));
    }
}

// ---- The poll's side ------------------------------------------------------------------------

void SocketPoll::pauseWatchdog()
{
    _watchdogStamp = 0;
}

void SocketPoll::resumeWatchdog()
{
    _watchdogStamp = Watchdog::nowMs();
}
