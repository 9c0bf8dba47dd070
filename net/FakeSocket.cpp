// Emulated sockets: a process-wide table of in-memory packet-queue pairs behind
// one lock. See FakeSocket.h for the contract.
//
// Every call holds the table lock from its descriptor check to its return (its
// log lines included); the blocking calls release it only inside a condition
// variable's wait and re-check their own condition after every wake-up. They take it
// spinning first (`SpinFirst`): its holders keep it about a microsecond (packets are
// copied outside it), and a reader draining a burst its writer is still sending would
// otherwise make both sleep at nearly every packet.
//
// Each blocked call (poll, connect, accept, wait-any) waits on a condition variable
// of its own, registered with the pairs whose changes can end its wait: its polled
// descriptors' pairs, the connector's and the listener's pair. A change to a pair
// (a write, a shutdown, a close, a connector claiming or giving back a listener's
// slot, an accept) wakes only the calls registered with that pair, and the
// wait-any calls, which wait for any change; so a packet wakes its reader, not
// every blocked thread of the process.

#include "common/Mutex.hpp"
#include "net/FakeSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <atomic>

#include <unistd.h>

namespace
{

// The read bits: any of them asks for readability, which is reported as POLLIN.
constexpr short ReadMask = POLLIN | POLLRDNORM | POLLRDBAND;

using Packet = std::vector<char>;

// One blocked call. Its condition variable waits on the table lock; the call
// registers it with the pairs whose changes concern it while the lock is held.
struct Waiter
{
    ConditionVariable cv;
    // Wake-ups collected under the table lock and delivered after it was released
    // (see Wakeups): the object lives until the last of them has been delivered.
    std::atomic<int> inFlight{0};
    // Set by a waker under the table lock; read by the waiter while it spins without it.
    std::atomic<bool> signalled{false};
    // The waiter sleeps on cv (guarded by the table lock): only then is it notified.
    bool parked = false;

    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter()
    {
        // A waker that collected this waiter is between its unlock and its notify.
        while (inFlight.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }
};

// The calling thread's waiter: a thread blocks in one call at a time. It lives as long as the
// thread, so that a woken call returns at once instead of waiting for its waker to finish the
// notification; a late notification only wakes the thread's next wait, which re-checks.
Waiter& threadWaiter()
{
    thread_local Waiter waiter;
    return waiter;
}

// One in-process connection. A side is not open (-1), open, or open and shut
// down; closing makes it not open for good. Pairs never move once made, so a
// waiting call may keep a pointer to its pair while the table grows.
struct FakeSocketPair
{
    int fd[2];
    bool listening = false;
    int connectingFd = -1; // the one connector waiting for this listener's accept
    bool shutdown[2] = {false, false};
    bool readable[2] = {false, false};       // a read will not fail with EAGAIN
    bool hangupReported[2] = {false, false}; // wait-any already woke for the lost peer
    // Packets written by the other side, for this side. A list holds nothing while it is empty:
    // the pairs are never freed, so a closed one keeps only its few fields.
    std::list<Packet> buffer[2];
    bool closed[2] = {false, false}; // closed for good (as opposed to never opened)
    bool connecting = false;         // side 0 is inside fakeSocketConnect
    std::vector<Waiter*> waiters;    // the blocked calls a change of this pair concerns

    explicit FakeSocketPair(int fd0) : fd{fd0, -1} {}
};

// All process-wide state of the emulated sockets. It is never destroyed: threads
// may still be blocked in a wait while the process exits, and must never find a
// destroyed mutex; the pairs go with the process.
struct FakeSocketState
{
    Mutex mutex;
    // The pairs' own fields are guarded by `mutex` as well.
    std::vector<std::unique_ptr<FakeSocketPair>> pairs GUARDED_BY(mutex);
    // The blocked wait-any calls: every change concerns them.
    std::vector<Waiter*> anyWaiters GUARDED_BY(mutex);
    int waitingThreads GUARDED_BY(mutex) = 0;

    std::once_flag loggingDecided;
    std::atomic<bool> loggingOn{false};
    std::atomic<FakeSocketLogCallback> callback{nullptr};
};

FakeSocketState& state()
{
    static FakeSocketState* const instance = new FakeSocketState();
    return *instance;
}

// Logging.

bool loggingOn()
{
    return state().loggingOn.load(std::memory_order_relaxed);
}

void decideLogging()
{
    FakeSocketState& s = state();
    std::call_once(s.loggingDecided,
                   [&s]
                   {
                       const char* value = std::getenv("FAKESOCKET_LOG");
                       s.loggingOn.store(value != nullptr && value[0] != '\0',
                                         std::memory_order_relaxed);
                   });
}

struct Fd
{
    int fd;
};

struct Bytes
{
    long long n;
};

struct Events
{
    short events;
};

// Composes one line in the calling thread's buffer and emits it on destruction.
class LogLine
{
public:
    LogLine() { buffer().clear(); }
    ~LogLine()
    {
        emit(buffer());
        buffer().clear();
    }
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& operator<<(std::string_view text)
    {
        buffer().append(text);
        return *this;
    }
    LogLine& operator<<(long long n)
    {
        buffer().append(std::to_string(n));
        return *this;
    }
    LogLine& operator<<(int n) { return *this << static_cast<long long>(n); }
    LogLine& operator<<(Fd fd) { return *this << "#" << fd.fd; }
    LogLine& operator<<(Bytes bytes)
    {
        return *this << bytes.n << (bytes.n == 1 ? " byte" : " bytes");
    }
    LogLine& operator<<(Events e)
    {
        if (e.events == 0)
            return *this << "-";
        static constexpr struct
        {
            short bits;
            std::string_view name;
        } names[] = {{POLLERR, "ERR"},   {POLLHUP, "HUP"}, {ReadMask, "IN"},
                     {POLLNVAL, "NVAL"}, {POLLOUT, "OUT"}, {POLLPRI, "PRI"}};
        bool first = true;
        for (const auto& entry : names)
        {
            if (e.events & entry.bits)
            {
                if (!first)
                    *this << "+";
                *this << entry.name;
                first = false;
            }
        }
        return *this;
    }

private:
    static std::string& buffer()
    {
        thread_local std::string text;
        return text;
    }

    static void emit(const std::string& text) noexcept
    {
        try
        {
            static const bool toStderr = std::getenv("FAKESOCKET_LOG_ALWAYS_STDERR") != nullptr;
            if (toStderr)
            {
                const std::string line = std::to_string(gettid()) + ':' + text + '\n';
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            }
            else if (FakeSocketLogCallback callback = state().callback.load())
                callback(text);
        }
        catch (...)
        {
            // A line that cannot be written is dropped; the socket call goes on.
        }
    }
};

// Nothing is composed while logging is off.
#define FAKESOCKET_LOG_LINE(X)                                                                     \
    do                                                                                             \
    {                                                                                              \
        if (loggingOn())                                                                           \
        {                                                                                          \
            LogLine line_;                                                                         \
            line_ << X;                                                                            \
        }                                                                                          \
    } while (false)

// Returns -1 with errno set, for the failure paths.
int fail(int error)
{
    errno = error;
    return -1;
}

// Logs "FakeSocket <errno name>: X" and evaluates to fail(<errno>), for the failure paths that
// are logged; the name comes from the errno itself, so the two cannot disagree.
#define FAKESOCKET_FAIL(ERR, X)                                                                    \
    (                                                                                              \
        [&]                                                                                        \
        {                                                                                          \
            FAKESOCKET_LOG_LINE("FakeSocket " #ERR ": " << X);                                     \
            return fail(ERR);                                                                      \
        }())

// The table and the checks; every helper below runs with the table lock held.

/// What a pair whose two sides were opened and closed again reads as once it is freed: both
/// sides closed for good and readable (each close made the other side readable), nothing
/// queued. Every operation refuses a closed side before it would change anything, so this one
/// object stands for all of them.
FakeSocketPair& closedPair()
{
    static FakeSocketPair* const instance = []
    {
        auto* pair = new FakeSocketPair(-1);
        pair->closed[0] = pair->closed[1] = true;
        pair->readable[0] = pair->readable[1] = true;
        return pair;
    }();
    return *instance;
}

FakeSocketPair* findPair(const FakeSocketState& s, int fd) REQUIRES(s.mutex)
{
    if (fd < 0 || static_cast<std::size_t>(fd / 2) >= s.pairs.size())
        return nullptr;
    FakeSocketPair* pair = s.pairs[fd / 2].get();
    return pair != nullptr ? pair : &closedPair();
}

// The range check plus "own side open".
FakeSocketPair* findOpen(const FakeSocketState& s, int fd) REQUIRES(s.mutex)
{
    FakeSocketPair* pair = findPair(s, fd);
    return pair != nullptr && pair->fd[fd % 2] != -1 ? pair : nullptr;
}

void dumpStateLocked(const FakeSocketState& s) REQUIRES(s.mutex)
{
    if (!loggingOn())
        return;
    FAKESOCKET_LOG_LINE("FakeSocket open sockets:");
    for (const auto& pair : s.pairs)
    {
        if (!pair || (pair->fd[0] == -1 && pair->fd[1] == -1))
            continue;
        LogLine line;
        if (pair->fd[0] == -1)
            line << "  " << Fd{pair->fd[1]};
        else
        {
            line << "  " << Fd{pair->fd[0]};
            if (pair->fd[1] != -1)
                line << " <=> " << Fd{pair->fd[1]};
            else if (pair->listening)
                line << " listening";
        }
    }
}

// Makes a new pair and returns its side-0 descriptor.
int newPairLocked(FakeSocketState& s, bool connected) REQUIRES(s.mutex)
{
    const std::size_t index = s.pairs.size();
    if (index >= static_cast<std::size_t>(INT_MAX / 2))
        throw std::bad_alloc();
    s.pairs.push_back(std::make_unique<FakeSocketPair>(static_cast<int>(index * 2)));
    FakeSocketPair& pair = *s.pairs.back();
    if (connected)
        pair.fd[1] = pair.fd[0] + 1;
    return pair.fd[0];
}

// Wakes the blocked calls that a change of `pair` concerns, and every wait-any, at once:
// for the calls that wait themselves (connect, accept), which cannot release the lock first.
void wakeLocked(FakeSocketState& s, FakeSocketPair& pair) REQUIRES(s.mutex)
{
    const auto wake = [](Waiter* waiter)
    {
        waiter->signalled.store(true, std::memory_order_release);
        if (waiter->parked)
            waiter->cv.notifyOne();
    };
    for (Waiter* waiter : pair.waiters)
        wake(waiter);
    for (Waiter* waiter : s.anyWaiters)
        wake(waiter);
}

// The wake-ups of a change that does not wait (a write, a shutdown, a close): collected
// under the table lock and delivered once it is released, so that a woken call does not at
// once block again on the lock its waker still holds. Declared before the lock, so that it
// is destroyed after the lock is released.
class Wakeups
{
public:
    Wakeups() = default;
    ~Wakeups()
    {
        for (std::size_t i = 0; i < _count; ++i)
        {
            Waiter* const waiter = i < Inline ? _inline[i] : _more[i - Inline];
            waiter->cv.notifyOne();
            waiter->inFlight.fetch_sub(1, std::memory_order_release);
        }
    }
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;

    // The blocked calls that a change of `pair` concerns, and every wait-any.
    void collect(FakeSocketState& s, FakeSocketPair& pair) REQUIRES(s.mutex)
    {
        for (Waiter* waiter : pair.waiters)
            add(waiter);
        for (Waiter* waiter : s.anyWaiters)
            add(waiter);
    }

private:
    // A waiter that still spins sees the signal; only a parked one needs the notification.
    void add(Waiter* waiter)
    {
        waiter->signalled.store(true, std::memory_order_release);
        if (!waiter->parked)
            return;
        if (_count >= Inline)
        {
            try
            {
                _more.push_back(waiter);
            }
            catch (...)
            {
                // Not recorded: woken now, under the lock, which is always safe.
                waiter->cv.notifyOne();
                return;
            }
        }
        else
            _inline[_count] = waiter;
        waiter->inFlight.fetch_add(1, std::memory_order_relaxed);
        ++_count;
    }

    // A packet usually concerns one reader.
    static constexpr std::size_t Inline = 4;
    Waiter* _inline[Inline] = {};
    std::vector<Waiter*> _more;
    std::size_t _count = 0;
};

// A blocked call's registration with pairs (or as a wait-any), for the life of the object,
// which lives inside the table lock: the lock is taken before it is made and released after
// it is gone.
class Registration
{
public:
    Registration(FakeSocketState& s, Waiter& waiter) REQUIRES(s.mutex) : _state(s), _waiter(waiter)
    {
        // What signalled the thread's last wait is no concern of this one, which checks its
        // own condition before it first waits.
        _waiter.signalled.store(false, std::memory_order_relaxed);
    }
    // Runs with the lock still held (see above), which the analysis cannot see in a
    // destructor.
    ~Registration() NO_THREAD_SAFETY_ANALYSIS
    {
        for (FakeSocketPair* pair : _pairs)
            remove(pair->waiters);
        if (_any)
            remove(_state.anyWaiters);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // Registers with `pair` (once, however often it is named). `s` is the state the
    // registration was made in: the analysis sees through it that the lock is held.
    void add([[maybe_unused]] FakeSocketState& s, FakeSocketPair* pair) REQUIRES(s.mutex)
    {
        if (std::find(_pairs.begin(), _pairs.end(), pair) != _pairs.end())
            return;
        _pairs.push_back(pair);
        pair->waiters.push_back(&_waiter);
    }

    // Registers for every change (wait-any).
    void addAny(FakeSocketState& s) REQUIRES(s.mutex)
    {
        s.anyWaiters.push_back(&_waiter);
        _any = true;
    }

    // One wait, counted for the test hook, until a change concerns it; `lock` holds the table
    // lock. The thread first spins a little without the lock, then sleeps: a change that
    // follows closely (a reply, the next message of a burst) then costs neither thread a
    // system call.
    void wait(FakeSocketState& s, UniqueMutexLock& lock) REQUIRES(s.mutex)
    {
        ++s.waitingThreads;
        if (!spin(lock, std::chrono::steady_clock::time_point::max()))
        {
            _waiter.parked = true;
            if (!_waiter.signalled.load(std::memory_order_acquire))
                _waiter.cv.wait(lock);
            _waiter.parked = false;
            _waiter.signalled.store(false, std::memory_order_relaxed);
        }
        --s.waitingThreads;
    }

    // The same with a deadline: false once it has passed.
    bool waitUntil(FakeSocketState& s, UniqueMutexLock& lock,
                   std::chrono::steady_clock::time_point deadline) REQUIRES(s.mutex)
    {
        ++s.waitingThreads;
        bool inTime = true;
        if (!spin(lock, deadline))
        {
            _waiter.parked = true;
            if (!_waiter.signalled.load(std::memory_order_acquire))
                inTime = _waiter.cv.waitUntil(lock, deadline);
            _waiter.parked = false;
            _waiter.signalled.store(false, std::memory_order_relaxed);
        }
        --s.waitingThreads;
        return inTime;
    }

private:
    // Spins without the lock for a few microseconds (never past `deadline`) or until a waker
    // signals; true when one did. Returns with the lock held again: it lets go of the caller's
    // lock and retakes it as a condition variable's wait does, which the analysis cannot follow
    // through the reference.
    bool spin(UniqueMutexLock& lock,
              std::chrono::steady_clock::time_point deadline) NO_THREAD_SAFETY_ANALYSIS
    {
        // On one processor the spin would only delay the thread that makes the change.
        static const bool worthIt = std::thread::hardware_concurrency() > 1;
        if (!worthIt)
            return false;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = std::min(deadline, Clock::now() + SpinTime);
        lock.unlock();
        bool signalled = false;
        while (!signalled)
        {
            for (int i = 0; i < 64 && !signalled; ++i)
            {
                spinPause();
                signalled = _waiter.signalled.load(std::memory_order_acquire);
            }
            if (Clock::now() >= end)
                break;
        }
        lock.lock();
        if (!_waiter.signalled.load(std::memory_order_acquire))
            return false;
        _waiter.signalled.store(false, std::memory_order_relaxed);
        return true;
    }

    // About what waking a sleeping thread costs.
    static constexpr std::chrono::microseconds SpinTime{4};

    void remove(std::vector<Waiter*>& waiters)
    {
        const auto it = std::find(waiters.begin(), waiters.end(), &_waiter);
        if (it != waiters.end())
        {
            *it = waiters.back();
            waiters.pop_back();
        }
    }

    FakeSocketState& _state;
    Waiter& _waiter;
    std::vector<FakeSocketPair*> _pairs;
    bool _any = false;
};

// Sets every entry's revents and returns how many are non-zero.
int pollCheckLocked(const FakeSocketState& s, pollfd* fds, int nfds) REQUIRES(s.mutex)
{
    int result = 0;
    for (int i = 0; i < nfds; ++i)
    {
        pollfd& entry = fds[i];
        const int fd = entry.fd;
        const FakeSocketPair* pair = findOpen(s, fd);
        if (pair == nullptr)
        {
            entry.revents = POLLNVAL;
            ++result;
            continue;
        }
        const int side = fd % 2;
        const int other = 1 - side;
        short revents = 0;
        if ((entry.events & ReadMask) &&
            (pair->readable[side] || (side == 0 && pair->listening && pair->connectingFd != -1)))
            revents |= POLLIN;
        if ((entry.events & POLLOUT) && pair->fd[other] != -1 && !pair->shutdown[other])
            revents |= POLLOUT;
        if (pair->shutdown[other])
            revents |= POLLHUP;
        entry.revents = revents;
        if (revents != 0)
            ++result;
    }
    return result;
}

bool waitAnyCheckLocked(FakeSocketState& s) REQUIRES(s.mutex)
{
    for (const auto& p : s.pairs)
    {
        if (!p)
            continue;
        FakeSocketPair& pair = *p;
        if (pair.fd[0] != -1 &&
            ((pair.listening && pair.connectingFd != -1) || !pair.buffer[0].empty()))
            return true;
        if (pair.fd[0] != -1 && (pair.fd[1] == -1 || pair.shutdown[1]) && pair.readable[0] &&
            !pair.hangupReported[0])
        {
            pair.hangupReported[0] = true;
            return true;
        }
        if (pair.fd[1] != -1 && !pair.buffer[1].empty())
            return true;
        if (pair.fd[1] != -1 && (pair.fd[0] == -1 || pair.shutdown[0]) && pair.readable[1] &&
            !pair.hangupReported[1])
        {
            pair.hangupReported[1] = true;
            return true;
        }
    }
    return false;
}

void appendPollEntries(LogLine& line, const pollfd* fds, int nfds, bool returned)
{
    for (int i = 0; i < nfds; ++i)
    {
        if (i > 0)
            line << ",";
        line << Fd{fds[i].fd} << ":" << Events{returned ? fds[i].revents : fds[i].events};
    }
}

// The one exception filter of each export: nothing crosses the C boundary.
template <typename Result, typename Body> Result guarded(Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        errno = ENOMEM;
    }
    catch (...)
    {
        errno = EIO;
    }
    return static_cast<Result>(-1);
}

template <typename Body> void guardedVoid(Body&& body) noexcept
{
    try
    {
        body();
    }
    catch (...)
    {
        // Nothing to report to a void C call; the state stays consistent because
        // every change is made after the last call that can throw.
    }
}

} // namespace

extern "C"
{

    void fakeSocketSetLoggingCallback(FakeSocketLogCallback callback) noexcept
    {
        state().callback.store(callback);
    }

    int fakeSocketSocket(void) noexcept
    {
        return guarded<int>(
            []
            {
                decideLogging();
                FakeSocketState& s = state();
                int fd;
                {
                    MutexLock lock(s.mutex, SpinFirst);
                    fd = newPairLocked(s, false);
                }
                FAKESOCKET_LOG_LINE("FakeSocket Create " << Fd{fd});
                return fd;
            });
    }

    int fakeSocketPipe2(int pipefd[2]) noexcept
    {
        return guarded<int>(
            [pipefd]
            {
                if (pipefd == nullptr)
                    return fail(EFAULT);
                decideLogging();
                FakeSocketState& s = state();
                int fd;
                {
                    MutexLock lock(s.mutex, SpinFirst);
                    fd = newPairLocked(s, true);
                }
                pipefd[0] = fd;
                pipefd[1] = fd + 1;
                FAKESOCKET_LOG_LINE("FakeSocket Pipe created (" << Fd{fd} << "," << Fd{fd + 1}
                                                                << ")");
                return 0;
            });
    }

    int fakeSocketListen(int fd) noexcept
    {
        return guarded<int>(
            [fd]
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex, SpinFirst);
                FakeSocketPair* pair = findOpen(s, fd);
                if (pair == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Listening on " << Fd{fd});
                if (fd % 2 != 0 || pair->fd[1] != -1 || pair->connecting)
                    return FAKESOCKET_FAIL(EISCONN, "Listening on " << Fd{fd});
                if (pair->listening)
                    return FAKESOCKET_FAIL(EIO, "Listening on " << Fd{fd});
                pair->listening = true;
                pair->connectingFd = -1;
                FAKESOCKET_LOG_LINE("FakeSocket Listen " << Fd{fd});
                return 0;
            });
    }

    int fakeSocketConnect(int fd, int listenFd) noexcept
    {
        return guarded<int>(
            [fd, listenFd]
            {
                FakeSocketState& s = state();
                Waiter& waiter = threadWaiter();
                UniqueMutexLock lock(s.mutex, SpinFirst);
                FakeSocketPair* pair = findPair(s, fd);
                FakeSocketPair* listener = findPair(s, listenFd);
                const auto failWith = [fd, listenFd](int error, std::string_view name)
                {
                    FAKESOCKET_LOG_LINE("FakeSocket " << name << ": Connect " << Fd{fd} << " to "
                                                      << Fd{listenFd});
                    return fail(error);
                };
                if (pair == nullptr || listener == nullptr || pair == listener)
                    return failWith(EBADF, "EBADF");
                // The connector's own side must be open: a closed one would be handed
                // out by the accept as someone else's descriptor.
                if (pair->fd[fd % 2] == -1)
                    return failWith(EBADF, "EBADF");
                if (fd % 2 != 0 || listenFd % 2 != 0 || pair->fd[1] != -1 || pair->listening)
                    return failWith(EISCONN, "EISCONN");
                if (pair->connecting)
                    return failWith(EALREADY, "EALREADY");
                if (!listener->listening)
                    return failWith(ECONNREFUSED, "ECONNREFUSED");

                pair->connecting = true;
                bool claimed = false;
                int error = 0;
                // The accept opens this pair's side 1; the listener's slot frees up or the
                // listener closes; another thread may close this socket.
                Registration waiting(s, waiter);
                try
                {
                    waiting.add(s, pair);
                    waiting.add(s, listener);
                    // Re-checked after every wake-up.
                    for (;;)
                    {
                        if (pair->fd[1] != -1)
                            break; // accepted
                        if (pair->fd[0] == -1)
                        {
                            error = EBADF;
                            break;
                        }
                        if (!listener->listening)
                        {
                            error = ECONNREFUSED;
                            break;
                        }
                        if (!claimed && listener->connectingFd == -1)
                        {
                            listener->connectingFd = fd;
                            claimed = true;
                            wakeLocked(s, *listener);
                            continue;
                        }
                        waiting.wait(s, lock);
                    }
                }
                catch (...)
                {
                    if (claimed && pair->fd[1] == -1 && listener->connectingFd == fd)
                        listener->connectingFd = -1;
                    pair->connecting = false;
                    wakeLocked(s, *listener);
                    throw;
                }
                pair->connecting = false;
                if (error != 0)
                {
                    // Give the pending slot back to the next connector.
                    if (claimed && listener->connectingFd == fd)
                    {
                        listener->connectingFd = -1;
                        wakeLocked(s, *listener);
                    }
                    return failWith(error, error == EBADF ? "EBADF" : "ECONNREFUSED");
                }
                FAKESOCKET_LOG_LINE("FakeSocket Connect " << Fd{fd} << " to " << Fd{listenFd}
                                                          << ": " << Fd{pair->fd[1]});
                return 0;
            });
    }

    int fakeSocketAccept4(int fd) noexcept
    {
        return guarded<int>(
            [fd]
            {
                FakeSocketState& s = state();
                Waiter& waiter = threadWaiter();
                UniqueMutexLock lock(s.mutex, SpinFirst);
                FakeSocketPair* listener = findPair(s, fd);
                if (listener == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Accept " << Fd{fd});
                if (fd % 2 != 0)
                    return FAKESOCKET_FAIL(EISCONN, "Accept " << Fd{fd});
                // A connector claims the listener's slot, or the listener closes.
                Registration waiting(s, waiter);
                waiting.add(s, listener);
                for (;;)
                {
                    // Not listening, or closed while this accept waited.
                    if (!listener->listening)
                        return FAKESOCKET_FAIL(EIO, "Accept " << Fd{fd});
                    if (listener->connectingFd != -1)
                    {
                        // Looked up after the wait: the table may have grown.
                        FakeSocketPair* connector = findPair(s, listener->connectingFd);
                        listener->connectingFd = -1;
                        if (connector != nullptr && connector->fd[0] != -1 &&
                            connector->fd[1] == -1)
                        {
                            connector->fd[1] = connector->fd[0] + 1;
                            // The connector returns; the next one may claim the slot.
                            wakeLocked(s, *connector);
                            wakeLocked(s, *listener);
                            const int accepted = connector->fd[1];
                            FAKESOCKET_LOG_LINE("FakeSocket Accept " << Fd{fd} << ": "
                                                                     << Fd{accepted});
                            dumpStateLocked(s);
                            return accepted;
                        }
                        // The connector was closed before it was taken: it fails on
                        // its own; free the slot for the next one.
                        wakeLocked(s, *listener);
                        continue;
                    }
                    waiting.wait(s, lock);
                }
            });
    }

    int fakeSocketPeer(int fd) noexcept
    {
        return guarded<int>(
            [fd]
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex, SpinFirst);
                const FakeSocketPair* pair = findPair(s, fd);
                if (pair == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Peer of " << Fd{fd});
                const int peer = pair->fd[1 - fd % 2];
                FAKESOCKET_LOG_LINE("FakeSocket Peer of " << Fd{fd} << ": " << Fd{peer});
                return peer;
            });
    }

    int fakeSocketPoll(struct pollfd* fds, int nfds, int timeout) noexcept
    {
        return guarded<int>(
            [fds, nfds, timeout]
            {
                if (nfds < 0)
                    return fail(EINVAL);
                if (fds == nullptr && nfds > 0)
                    return fail(EFAULT);
                FakeSocketState& s = state();
                Waiter& waiter = threadWaiter();
                UniqueMutexLock lock(s.mutex, SpinFirst);
                if (loggingOn())
                {
                    LogLine line;
                    line << "FakeSocket Poll ";
                    appendPollEntries(line, fds, nfds, false);
                    line << ", timeout:" << timeout;
                }

                int result = pollCheckLocked(s, fds, nfds);
                // Nothing ready: every entry names an open side of a pair, and only a change
                // of those pairs can end the wait.
                Registration waiting(s, waiter);
                if (result == 0 && timeout != 0)
                {
                    for (int i = 0; i < nfds; ++i)
                        waiting.add(s, findPair(s, fds[i].fd));
                }
                if (result == 0 && timeout < 0)
                {
                    while ((result = pollCheckLocked(s, fds, nfds)) == 0)
                        waiting.wait(s, lock);
                }
                else if (result == 0 && timeout > 0)
                {
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
                    bool inTime = true;
                    while ((result = pollCheckLocked(s, fds, nfds)) == 0 && inTime)
                        inTime = waiting.waitUntil(s, lock, deadline);
                    if (result == 0)
                    {
                        FAKESOCKET_LOG_LINE("FakeSocket Poll timeout: 0");
                        return 0;
                    }
                }
                if (loggingOn())
                {
                    LogLine line;
                    line << "FakeSocket Poll result: ";
                    appendPollEntries(line, fds, nfds, true);
                    line << ": " << result;
                }
                return result;
            });
    }

    void fakeSocketWaitAny(int timeout) noexcept
    {
        guardedVoid(
            [timeout]
            {
                if (timeout == 0)
                    return;
                FakeSocketState& s = state();
                Waiter& waiter = threadWaiter();
                UniqueMutexLock lock(s.mutex, SpinFirst);
                Registration waiting(s, waiter);
                waiting.addAny(s);
                if (timeout < 0)
                {
                    while (!waitAnyCheckLocked(s))
                        waiting.wait(s, lock);
                }
                else
                {
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
                    bool inTime = true;
                    while (!waitAnyCheckLocked(s) && inTime)
                        inTime = waiting.waitUntil(s, lock, deadline);
                }
            });
    }

    ssize_t fakeSocketAvailableDataLength(int fd) noexcept
    {
        return guarded<ssize_t>(
            [fd]() -> ssize_t
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex, SpinFirst);
                const FakeSocketPair* pair = findPair(s, fd);
                if (pair == nullptr)
                    return fail(EBADF);
                const int side = fd % 2;
                if (!pair->readable[side])
                    return FAKESOCKET_FAIL(EAGAIN, "Available data on " << Fd{fd});
                const ssize_t length =
                    pair->buffer[side].empty()
                        ? 0
                        : static_cast<ssize_t>(pair->buffer[side].front().size());
                FAKESOCKET_LOG_LINE("FakeSocket Available data on "
                                    << Fd{fd} << ": " << static_cast<long long>(length));
                return length;
            });
    }

    ssize_t fakeSocketRead(int fd, void* buf, size_t nbytes) noexcept
    {
        return guarded<ssize_t>(
            [fd, buf, nbytes]() -> ssize_t
            {
                FakeSocketState& s = state();
                // The packet leaves the queue under the lock and is copied out after it.
                Packet taken;
                ssize_t result = 0;
                {
                    MutexLock lock(s.mutex, SpinFirst);
                    const long long capacity = static_cast<long long>(nbytes);
                    FakeSocketPair* pair = findOpen(s, fd);
                    if (pair == nullptr)
                        return FAKESOCKET_FAIL(EBADF,
                                               "Read from " << Fd{fd} << ", " << Bytes{capacity});
                    if (buf == nullptr && nbytes > 0)
                        return fail(EFAULT);
                    const int side = fd % 2;
                    const int other = 1 - side;
                    if (pair->shutdown[side])
                    {
                        FAKESOCKET_LOG_LINE("FakeSocket Read from " << Fd{fd}
                                                                    << " (shut down) got 0 bytes");
                        return 0;
                    }
                    if (!pair->readable[side])
                        return FAKESOCKET_FAIL(EAGAIN,
                                               "Read from " << Fd{fd} << ", " << Bytes{capacity});
                    std::list<Packet>& queue = pair->buffer[side];
                    if (!queue.empty())
                    {
                        if (nbytes < queue.front().size())
                            return FAKESOCKET_FAIL(EAGAIN, "Read from " << Fd{fd} << ", "
                                                                        << Bytes{capacity});
                        taken = std::move(queue.front());
                        result = static_cast<ssize_t>(taken.size());
                        queue.pop_front();
                    }
                    // At end of stream the socket stays readable: every further read is 0.
                    if (pair->fd[other] != -1 && !pair->shutdown[other] && queue.empty())
                        pair->readable[side] = false;
                    FAKESOCKET_LOG_LINE("FakeSocket Read from "
                                        << Fd{fd} << " got "
                                        << Bytes{static_cast<long long>(result)});
                }
                if (!taken.empty())
                    std::memcpy(buf, taken.data(), taken.size());
                return result;
            });
    }

    ssize_t fakeSocketWrite(int fd, const void* buf, size_t nbytes) noexcept
    {
        return guarded<ssize_t>(
            [fd, buf, nbytes]() -> ssize_t
            {
                FakeSocketState& s = state();
                // The packet is made before the lock is taken, so that the lock is not held
                // over the copy. Should that fail, it is made again after the checks below,
                // which come first for the result, as they always did.
                const char* bytes = static_cast<const char*>(buf);
                Packet packet;
                bool made = false;
                if (buf != nullptr && nbytes <= static_cast<size_t>(SSIZE_MAX))
                {
                    try
                    {
                        packet.assign(bytes, bytes + nbytes);
                        made = true;
                    }
                    catch (const std::bad_alloc&)
                    {
                    }
                }
                Wakeups wakeups;
                MutexLock lock(s.mutex, SpinFirst);
                const long long length = static_cast<long long>(nbytes);
                FakeSocketPair* pair = findOpen(s, fd);
                if (pair == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Write to " << Fd{fd} << ", " << Bytes{length});
                const int side = fd % 2;
                const int other = 1 - side;
                if (pair->shutdown[side])
                    return FAKESOCKET_FAIL(EPIPE, "Write to " << Fd{fd} << " (shut down), "
                                                              << Bytes{length});
                // Nobody will ever read what is written to a closed peer.
                if (pair->closed[other])
                    return FAKESOCKET_FAIL(EPIPE, "Write to " << Fd{fd} << " (peer closed), "
                                                              << Bytes{length});
                if (nbytes > static_cast<size_t>(SSIZE_MAX))
                    return fail(EINVAL);
                if (buf == nullptr && nbytes > 0)
                    return fail(EFAULT);
                if (!made)
                    packet.assign(bytes, bytes + nbytes);
                pair->buffer[other].push_back(std::move(packet));
                pair->readable[other] = true;
                wakeups.collect(s, *pair);
                FAKESOCKET_LOG_LINE("FakeSocket Write to " << Fd{fd} << ": " << Bytes{length});
                return static_cast<ssize_t>(nbytes);
            });
    }

    int fakeSocketShutdown(int fd) noexcept
    {
        return guarded<int>(
            [fd]
            {
                FakeSocketState& s = state();
                Wakeups wakeups;
                MutexLock lock(s.mutex, SpinFirst);
                FakeSocketPair* pair = findOpen(s, fd);
                if (pair == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Shutdown " << Fd{fd});
                const int side = fd % 2;
                const int other = 1 - side;
                if (pair->fd[other] == -1)
                    return FAKESOCKET_FAIL(ENOTCONN, "Shutdown " << Fd{fd});
                pair->shutdown[side] = true;
                pair->readable[other] = true;
                wakeups.collect(s, *pair);
                FAKESOCKET_LOG_LINE("FakeSocket Shutdown " << Fd{fd});
                return 0;
            });
    }

    int fakeSocketClose(int fd) noexcept
    {
        return guarded<int>(
            [fd]
            {
                FakeSocketState& s = state();
                Wakeups wakeups;
                MutexLock lock(s.mutex, SpinFirst);
                FakeSocketPair* pair = findOpen(s, fd);
                if (pair == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Close " << Fd{fd});
                const int side = fd % 2;
                pair->fd[side] = -1;
                pair->closed[side] = true;
                pair->buffer[side].clear();
                pair->readable[1 - side] = true;
                if (side == 0)
                {
                    // A closed listener refuses its pending and queued connectors (they
                    // re-check when woken) and fails its waiting accepts.
                    pair->listening = false;
                    pair->connectingFd = -1;
                }
                wakeups.collect(s, *pair);
                FAKESOCKET_LOG_LINE("FakeSocket Close " << Fd{fd});
                dumpStateLocked(s);
                // Both sides done and no blocked call holding it: only its slot stays, so that
                // descriptors are never reused, and a program that opens and closes
                // connections for ever keeps a pointer per connection, not a pair.
                if (pair->closed[0] && pair->closed[1] && pair->waiters.empty())
                    s.pairs[static_cast<std::size_t>(fd / 2)].reset();
                return 0;
            });
    }

    void fakeSocketDumpState(void) noexcept
    {
        guardedVoid(
            []
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex, SpinFirst);
                dumpStateLocked(s);
            });
    }

    int fakeSocketWaitingThreadsForTest(void) noexcept
    {
        try
        {
            FakeSocketState& s = state();
            MutexLock lock(s.mutex, SpinFirst);
            return s.waitingThreads;
        }
        catch (...)
        {
            return 0;
        }
    }

    long fakeSocketPairsHeldForTest(void) noexcept
    {
        try
        {
            FakeSocketState& s = state();
            MutexLock lock(s.mutex, SpinFirst);
            return static_cast<long>(std::count_if(
                s.pairs.begin(), s.pairs.end(), [](const auto& pair) { return pair != nullptr; }));
        }
        catch (...)
        {
            return -1;
        }
    }

} // extern "C"
