// Where the instances of the application meet; see InstanceRendezvous.hpp.

#include "platform/ui/InstanceRendezvous.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ui
{

namespace
{

using Clock = std::chrono::steady_clock;

/// The header of a hand-over: its kind and the length of its text.
struct Header
{
    std::uint64_t kind = 0;
    std::uint64_t size = 0;
};

/// Makes `folder` (and what it lies in) when missing; true when it is then a folder of the
/// user's, not a link, with the mode 0700 (set so when it had another).
bool ensurePrivateFolder(const std::string& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        LOG_ERR("Cannot make the instance folder [" << folder << "]" << Log::sysErrorSuffix(errno));
        return false;
    }
    struct stat st
    {
    };
    if (::lstat(folder.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
    {
        LOG_ERR("Refusing the instance folder ["
                << folder << "]: it is a link, not a folder, or not the user's");
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    {
        LOG_ERR("Cannot make the instance folder [" << folder << "] private"
                                                    << Log::sysErrorSuffix(errno));
        return false;
    }
    return true;
}

/// Waits until `fd` is ready for `events` or `deadline` passes; false on the time-out or an
/// error.
bool waitReady(int fd, short events, Clock::time_point deadline)
{
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

/// Moves exactly `size` bytes by `deadline`, `transfer(done)` moving some of what is left once
/// `fd` is ready for `events`; false on an error, the peer's end or the time-out.
template <typename Transfer>
bool transferExactly(int fd, short events, std::size_t size, Clock::time_point deadline,
                     Transfer transfer)
{
    std::size_t done = 0;
    while (done < size)
    {
        if (!waitReady(fd, events, deadline))
            return false;
        const ssize_t n = transfer(done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, char* data, std::size_t size, Clock::time_point deadline)
{
    return transferExactly(fd, POLLIN, size, deadline,
                           [&](std::size_t done)
                           { return ::recv(fd, data + done, size - done, 0); });
}

bool writeExactly(int fd, const char* data, std::size_t size, Clock::time_point deadline)
{
    // No SIGPIPE for a peer that went: the send fails instead.
    return transferExactly(fd, POLLOUT, size, deadline,
                           [&](std::size_t done)
                           { return ::send(fd, data + done, size - done, MSG_NOSIGNAL); });
}

/// The socket address of `path`; false when the path does not fit.
bool socketAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

/// Whether `fd` and the entry `name` of the folder `folderFd` are one file.
bool sameFile(int fd, int folderFd, const std::string& name)
{
    struct stat open
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &open) == 0 &&
           ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::string InstanceRendezvous::folderFor(const std::string& name, const std::string& dataFolder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + '/' + name;
    std::string folder = dataFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/instances";
}

InstanceRendezvous::InstanceRendezvous(const std::u16string& instanceName,
                                       const std::string& folder)
{
    Poco::SHA1Engine engine;
    engine.update(Util::utf16ToUtf8(instanceName));
    const std::string hash = Poco::DigestEngine::digestToHex(engine.digest());
    _lockName = hash + ".lock";
    _socketName = hash + ".socket";
    _lockPath = folder + '/' + _lockName;
    _socketPath = folder + '/' + _socketName;
    if (!ensurePrivateFolder(folder))
        return;
    _folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (_folderFd < 0)
    {
        LOG_ERR("Cannot open the instance folder [" << folder << "]" << Log::sysErrorSuffix(errno));
        return;
    }
    // A long folder does not fit a socket address: bind and connect through this process's
    // handle of the folder instead, which is short whatever the folder.
    sockaddr_un address;
    _socketAddress = socketAddress(_socketPath, address)
                         ? _socketPath
                         : "/proc/self/fd/" + std::to_string(_folderFd) + '/' + _socketName;
    if (!socketAddress(_socketAddress, address))
    {
        LOG_ERR("The instance folder [" << folder << "] gives no socket address");
        closeFd(_folderFd);
        return;
    }
    openLock();
}

void InstanceRendezvous::openLock()
{
    closeFd(_lockFd);
    _lockFd =
        ::openat(_folderFd, _lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_lockFd < 0)
        LOG_ERR("Cannot open the instance lock [" << _lockPath << "]"
                                                  << Log::sysErrorSuffix(errno));
}

InstanceRendezvous::~InstanceRendezvous()
{
    leave();
}

void InstanceRendezvous::leave()
{
    if (_listener.joinable())
    {
        const char stop = 's';
        while (::write(_wakeWrite, &stop, 1) < 0 && errno == EINTR)
        {
        }
        // The listener may be sending to a window of this very thread: answer that first.
        _platform->waitPumpingSends([this] { return _listenerDone.load(); },
                                    SendTimeout + std::chrono::milliseconds(1000));
        _listener.join();
    }
    // A holder that ends cleanly leaves nothing behind. The lock file goes while it is still
    // held, so whoever takes it next finds it gone and opens the one that is there.
    if (_listenFd >= 0)
        ::unlinkat(_folderFd, _socketName.c_str(), 0);
    if (_locked)
        ::unlinkat(_folderFd, _lockName.c_str(), 0);
    _locked = false;
    closeFd(_listenFd);
    closeFd(_wakeRead);
    closeFd(_wakeWrite);
    closeFd(_lockFd); // releases the lock
    closeFd(_folderFd);
}

InstanceRendezvous::Lock InstanceRendezvous::acquire(std::chrono::milliseconds timeout)
{
    if (_locked)
        return Lock::Acquired;
    if (!usable())
        return Lock::Failed;
    // flock has no time-out: try again in short steps until it passes. Only start-up waits here,
    // a tenth of a second at a time.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;)
    {
        if (::flock(_lockFd, LOCK_EX | LOCK_NB) == 0)
        {
            if (sameFile(_lockFd, _folderFd, _lockName))
            {
                _locked = true;
                return Lock::Acquired;
            }
            // Its holder ended cleanly and removed it: the lock is the file there now.
            openLock();
            if (!usable())
                return Lock::Failed;
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            LOG_ERR("Cannot take the instance lock [" << _lockPath << "]"
                                                      << Log::sysErrorSuffix(errno));
            return Lock::Failed;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Lock::Busy;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
}

bool InstanceRendezvous::listen(Platform& platform, WindowHandle window)
{
    if (!_locked || _listener.joinable())
    {
        LOG_ERR("listen: " << (_locked ? "already listening" : "the instance lock is not held"));
        return false;
    }
    sockaddr_un address;
    if (!socketAddress(_socketAddress, address))
    {
        LOG_ERR("listen: no socket address for the instance mailbox [" << _socketPath << "]");
        return false;
    }
    // Holding the lock, nobody else listens here: what is there is a dead holder's.
    ::unlinkat(_folderFd, _socketName.c_str(), 0);
    _listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::array<int, 2> wake{-1, -1};
    if (_listenFd < 0 ||
        ::bind(_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::fchmodat(_folderFd, _socketName.c_str(), 0600, 0) != 0 || ::listen(_listenFd, 16) != 0 ||
        ::pipe2(wake.data(), O_CLOEXEC) != 0)
    {
        LOG_ERR("Cannot open the instance mailbox [" << _socketPath << "]"
                                                     << Log::sysErrorSuffix(errno));
        closeFd(_listenFd);
        closeFd(wake[0]);
        closeFd(wake[1]);
        return false;
    }
    _wakeRead = wake[0];
    _wakeWrite = wake[1];
    _platform = &platform;
    _window = window;
    _listenerDone = false;
    _listener = std::thread([this] { listenLoop(); });
    return true;
}

void InstanceRendezvous::listenLoop()
{
    for (;;)
    {
        std::array<pollfd, 2> entries{pollfd{_listenFd, POLLIN, 0}, pollfd{_wakeRead, POLLIN, 0}};
        const int ready = ::poll(entries.data(), entries.size(), -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || entries[1].revents != 0)
            break;
        const int connection = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
        ::close(connection);
    }
    _listenerDone = true;
    _platform->wake();
}

void InstanceRendezvous::serve(int connection)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid())
    {
        LOG_WRN("Refusing a hand-over from another user (uid " << peer.uid << ")");
        return;
    }
    const Clock::time_point deadline = Clock::now() + SendTimeout;
    Header header;
    if (!readExactly(connection, reinterpret_cast<char*>(&header), sizeof(header), deadline))
    {
        LOG_WRN("A hand-over ended before its header");
        return;
    }
    if (header.size > MaxHandOverBytes)
    {
        LOG_WRN("Refusing a hand-over of " << header.size << " bytes, over the limit of "
                                           << MaxHandOverBytes);
        return;
    }
    CopyData data{static_cast<std::uintptr_t>(header.kind),
                  std::string(static_cast<std::size_t>(header.size), '\0')};
    if (!readExactly(connection, data.data.data(), data.data.size(), deadline))
    {
        LOG_WRN("A hand-over ended before its " << header.size << " bytes");
        return;
    }
    const std::optional<LResult> answer = _platform->sendTimeout(
        _window, WM_COPYDATA, 0, 0, Payload::of(std::move(data)), SendTimeout);
    if (!answer)
    {
        LOG_WRN("The window did not take a hand-over");
        return;
    }
    const std::int64_t reply = *answer;
    writeExactly(connection, reinterpret_cast<const char*>(&reply), sizeof(reply),
                 Clock::now() + SendTimeout);
}

InstanceRendezvous::HandOverResult
InstanceRendezvous::handOver(std::uintptr_t kind, const std::string& text,
                             std::chrono::milliseconds timeout) const
{
    sockaddr_un address;
    if (!usable() || !socketAddress(_socketAddress, address))
        return {HandOver::Failed, 0};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {HandOver::Failed, 0};
    const Clock::time_point deadline = Clock::now() + timeout;
    HandOverResult result;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED)
            result.outcome = HandOver::NoListener;
        else if (error == EACCES || error == EPERM)
            result.outcome = HandOver::AccessDenied;
        else if (error == EAGAIN)
            LOG_WRN("The instance mailbox is full");
        else
            LOG_WRN("Cannot reach the instance mailbox" << Log::sysErrorSuffix(error));
        closeFd(fd);
        return result;
    }
    const Header header{kind, text.size()};
    std::int64_t answer = 0;
    if (writeExactly(fd, reinterpret_cast<const char*>(&header), sizeof(header), deadline) &&
        writeExactly(fd, text.data(), text.size(), deadline) &&
        readExactly(fd, reinterpret_cast<char*>(&answer), sizeof(answer), deadline))
    {
        result = {HandOver::Answered, static_cast<LResult>(answer)};
    }
    closeFd(fd);
    return result;
}

} // namespace ui
