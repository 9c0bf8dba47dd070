// Emulated sockets: a process-wide table of in-memory packet-queue pairs behind
// one lock and one condition variable. See FakeSocket.h for the contract.
//
// Every call holds the table lock from its descriptor check to its return (its
// log lines included); the blocking calls release it only inside the condition
// variable's wait and re-check their own condition after every wake-up. Every
// change that can end a wait notifies all waiters.

#include "common/Mutex.hpp"
#include "net/FakeSocket.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <atomic>

#include <unistd.h>

namespace
{

// The read bits: any of them asks for readability, which is reported as POLLIN.
constexpr short ReadMask = POLLIN | POLLRDNORM | POLLRDBAND;

using Packet = std::vector<char>;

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
    std::deque<Packet> buffer[2];            // packets written by the other side, for this side
    bool closed[2] = {false, false};         // closed for good (as opposed to never opened)
    bool connecting = false;                 // side 0 is inside fakeSocketConnect

    explicit FakeSocketPair(int fd0) : fd{fd0, -1} {}
};

// All process-wide state of the emulated sockets. It is never destroyed: threads
// may still be blocked in a wait while the process exits, and must never find a
// destroyed mutex; the pairs go with the process.
struct FakeSocketState
{
    Mutex mutex;
    ConditionVariable cv;
    // The pairs' own fields are guarded by `mutex` as well.
    std::vector<std::unique_ptr<FakeSocketPair>> pairs GUARDED_BY(mutex);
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

FakeSocketPair* findPair(const FakeSocketState& s, int fd) REQUIRES(s.mutex)
{
    if (fd < 0 || static_cast<std::size_t>(fd / 2) >= s.pairs.size())
        return nullptr;
    return s.pairs[fd / 2].get();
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
        if (pair->fd[0] == -1 && pair->fd[1] == -1)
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

// One wait on the table's condition variable, counted for the test hook; `lock` holds the
// table lock.
void waitLocked(FakeSocketState& s, UniqueMutexLock& lock) REQUIRES(s.mutex)
{
    ++s.waitingThreads;
    s.cv.wait(lock);
    --s.waitingThreads;
}

// The same with a deadline: false once it has passed.
bool waitUntilLocked(FakeSocketState& s, UniqueMutexLock& lock,
                     std::chrono::steady_clock::time_point deadline) REQUIRES(s.mutex)
{
    ++s.waitingThreads;
    const bool notified = s.cv.waitUntil(lock, deadline);
    --s.waitingThreads;
    return notified;
}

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
                    MutexLock lock(s.mutex);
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
                    MutexLock lock(s.mutex);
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
                MutexLock lock(s.mutex);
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
                UniqueMutexLock lock(s.mutex);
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
                try
                {
                    // Re-checked after every wake-up: the listener may close, and
                    // another thread may close this socket.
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
                            s.cv.notifyAll();
                            continue;
                        }
                        waitLocked(s, lock);
                    }
                }
                catch (...)
                {
                    if (claimed && pair->fd[1] == -1 && listener->connectingFd == fd)
                        listener->connectingFd = -1;
                    pair->connecting = false;
                    s.cv.notifyAll();
                    throw;
                }
                pair->connecting = false;
                if (error != 0)
                {
                    // Give the pending slot back to the next connector.
                    if (claimed && listener->connectingFd == fd)
                    {
                        listener->connectingFd = -1;
                        s.cv.notifyAll();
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
                UniqueMutexLock lock(s.mutex);
                FakeSocketPair* listener = findPair(s, fd);
                if (listener == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Accept " << Fd{fd});
                if (fd % 2 != 0)
                    return FAKESOCKET_FAIL(EISCONN, "Accept " << Fd{fd});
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
                            s.cv.notifyAll();
                            const int accepted = connector->fd[1];
                            FAKESOCKET_LOG_LINE("FakeSocket Accept " << Fd{fd} << ": "
                                                                     << Fd{accepted});
                            dumpStateLocked(s);
                            return accepted;
                        }
                        // The connector was closed before it was taken: it fails on
                        // its own; free the slot for the next one.
                        s.cv.notifyAll();
                        continue;
                    }
                    waitLocked(s, lock);
                }
            });
    }

    int fakeSocketPeer(int fd) noexcept
    {
        return guarded<int>(
            [fd]
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex);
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
                UniqueMutexLock lock(s.mutex);
                if (loggingOn())
                {
                    LogLine line;
                    line << "FakeSocket Poll ";
                    appendPollEntries(line, fds, nfds, false);
                    line << ", timeout:" << timeout;
                }

                int result = pollCheckLocked(s, fds, nfds);
                if (result == 0 && timeout < 0)
                {
                    while ((result = pollCheckLocked(s, fds, nfds)) == 0)
                        waitLocked(s, lock);
                }
                else if (result == 0 && timeout > 0)
                {
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
                    bool inTime = true;
                    while ((result = pollCheckLocked(s, fds, nfds)) == 0 && inTime)
                        inTime = waitUntilLocked(s, lock, deadline);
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
                UniqueMutexLock lock(s.mutex);
                if (timeout < 0)
                {
                    while (!waitAnyCheckLocked(s))
                        waitLocked(s, lock);
                }
                else
                {
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
                    bool inTime = true;
                    while (!waitAnyCheckLocked(s) && inTime)
                        inTime = waitUntilLocked(s, lock, deadline);
                }
            });
    }

    ssize_t fakeSocketAvailableDataLength(int fd) noexcept
    {
        return guarded<ssize_t>(
            [fd]() -> ssize_t
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex);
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
                MutexLock lock(s.mutex);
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
                std::deque<Packet>& queue = pair->buffer[side];
                ssize_t result = 0;
                if (!queue.empty())
                {
                    const Packet& packet = queue.front();
                    if (nbytes < packet.size())
                        return FAKESOCKET_FAIL(EAGAIN,
                                               "Read from " << Fd{fd} << ", " << Bytes{capacity});
                    if (!packet.empty())
                        std::memcpy(buf, packet.data(), packet.size());
                    result = static_cast<ssize_t>(packet.size());
                    queue.pop_front();
                }
                // At end of stream the socket stays readable: every further read is 0.
                if (pair->fd[other] != -1 && !pair->shutdown[other] && queue.empty())
                    pair->readable[side] = false;
                FAKESOCKET_LOG_LINE("FakeSocket Read from "
                                    << Fd{fd} << " got " << Bytes{static_cast<long long>(result)});
                return result;
            });
    }

    ssize_t fakeSocketWrite(int fd, const void* buf, size_t nbytes) noexcept
    {
        return guarded<ssize_t>(
            [fd, buf, nbytes]() -> ssize_t
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex);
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
                const char* bytes = static_cast<const char*>(buf);
                pair->buffer[other].emplace_back(bytes, bytes + nbytes);
                pair->readable[other] = true;
                s.cv.notifyAll();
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
                MutexLock lock(s.mutex);
                FakeSocketPair* pair = findOpen(s, fd);
                if (pair == nullptr)
                    return FAKESOCKET_FAIL(EBADF, "Shutdown " << Fd{fd});
                const int side = fd % 2;
                const int other = 1 - side;
                if (pair->fd[other] == -1)
                    return FAKESOCKET_FAIL(ENOTCONN, "Shutdown " << Fd{fd});
                pair->shutdown[side] = true;
                pair->readable[other] = true;
                s.cv.notifyAll();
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
                MutexLock lock(s.mutex);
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
                s.cv.notifyAll();
                FAKESOCKET_LOG_LINE("FakeSocket Close " << Fd{fd});
                dumpStateLocked(s);
                return 0;
            });
    }

    void fakeSocketDumpState(void) noexcept
    {
        guardedVoid(
            []
            {
                FakeSocketState& s = state();
                MutexLock lock(s.mutex);
                dumpStateLocked(s);
            });
    }

    int fakeSocketWaitingThreadsForTest(void) noexcept
    {
        try
        {
            FakeSocketState& s = state();
            MutexLock lock(s.mutex);
            return s.waitingThreads;
        }
        catch (...)
        {
            return 0;
        }
    }

} // extern "C"
