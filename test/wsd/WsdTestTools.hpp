// What server tests and benchmarks both need (header only, no test framework): the real server
// run in this process, and the emulated connections that play a document tab or a kit.
//
// `ServerRunner` runs one `ZIRAWSD` on a thread named "app", as the desktop shell does, and
// stops it through a shutdown request. The process's end that the server asks for is recorded
// instead of done, so that another server can start after it. Process-wide, once: the
// installation folder is the build's (`TV_INSTALL_DIR`, where the stand-in engine is), the
// application data folder a private temporary one. The engine thread, once a kit started it,
// serves the whole program: keep one engine per program.
//
// A failure of a connection (a refused write, a connect nobody accepts) is reported through
// `failureHook`, which the test support points at the test framework; by default it goes to
// standard error.

#pragma once

#include "common/DesktopPaths.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/Util.hpp"
#include "kit/KitSocketPoll.hpp"
#include "net/FakeSocket.h"
#include "net/Socket.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <stdlib.h>

namespace wsdtest
{

/// Where connection failures go.
inline std::function<void(const std::string&)>& failureHook()
{
    static std::function<void(const std::string&)> hook = [](const std::string& what)
    { std::fprintf(stderr, "%s\n", what.c_str()); };
    return hook;
}

inline void reportFailure(const std::string& what)
{
    failureHook()(what);
}

/// One end of an emulated connection: it sends whole packets and collects every packet the
/// other end sends, and notes the end of the stream. One thread only.
class EmulatedPeer
{
public:
    ~EmulatedPeer() { close(); }

    EmulatedPeer(const EmulatedPeer&) = delete;
    EmulatedPeer& operator=(const EmulatedPeer&) = delete;

    int fd() const { return _fd; }

    /// One message as one packet; an empty one is refused (it would end the stream). False
    /// (reported) when it was not written whole.
    bool send(const std::string& text)
    {
        if (text.empty())
        {
            reportFailure("an empty packet would end the stream");
            return false;
        }
        if (fakeSocketWrite(_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        {
            reportFailure("the packet was not written: " + text.substr(0, 80));
            return false;
        }
        return true;
    }

    /// Every message received so far, in order.
    const std::vector<std::string>& received()
    {
        collect();
        return _received;
    }

    /// Waits until a message equal to `text` has arrived.
    bool waitFor(const std::string& text)
    {
        return testsupport::waitFor(
            [&]
            {
                collect();
                return std::find(_received.begin(), _received.end(), text) != _received.end();
            });
    }

    /// The first message that begins with `prefix`, once it has arrived; none when it did not
    /// come in time.
    std::optional<std::string>
    waitForMessage(const std::string& prefix,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::optional<std::string> found;
        testsupport::waitFor(
            [&]
            {
                collect();
                for (const std::string& message : _received)
                    if (message.rfind(prefix, 0) == 0)
                    {
                        found = message;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }

    /// True once the other end has ended the connection (after everything it sent was read).
    bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return testsupport::waitFor(
            [&]
            {
                collect();
                return _closed;
            },
            timeout);
    }

    /// Blocks until a packet arrives and returns it; none once the stream ended or failed.
    std::optional<std::string> readPacket()
    {
        while (_fd >= 0 && !_closed)
        {
            pollfd entry{_fd, POLLIN, 0};
            if (fakeSocketPoll(&entry, 1, -1) < 0)
                return std::nullopt;
            std::optional<std::string> packet = readReady();
            if (packet)
                return packet;
        }
        return std::nullopt;
    }

    /// Forgets what was received (the packets read by `readPacket` are never kept).
    void clearReceived() { _received.clear(); }

    /// Ends this side of the connection.
    void close()
    {
        if (_fd >= 0)
            fakeSocketClose(_fd);
        _fd = -1;
    }

protected:
    explicit EmulatedPeer(int fd) : _fd(fd) {}

    /// The packet waiting to be read, if any; notes the end of the stream.
    std::optional<std::string> readReady()
    {
        const ssize_t length = fakeSocketAvailableDataLength(_fd);
        if (length < 0)
            return std::nullopt;
        std::string packet(static_cast<std::size_t>(length), '\0');
        const ssize_t read = fakeSocketRead(_fd, packet.data(), packet.size());
        if (read <= 0)
        {
            _closed = read == 0;
            return std::nullopt;
        }
        return packet;
    }

    void collect()
    {
        while (_fd >= 0 && !_closed)
        {
            pollfd entry{_fd, POLLIN, 0};
            if (fakeSocketPoll(&entry, 1, 0) <= 0 || (entry.revents & (POLLIN | POLLHUP)) == 0)
                return;
            std::optional<std::string> packet = readReady();
            if (!packet)
                return;
            _received.push_back(std::move(*packet));
        }
    }

    int _fd;
    bool _closed = false;
    std::vector<std::string> _received;
};

/// A document tab: it connects to the server's client listener as the desktop shell does and
/// writes the app handshake and the page's messages.
class ClientConnection : public EmulatedPeer
{
public:
    /// Connects (the server's accept poll takes the connection).
    ClientConnection() : EmulatedPeer(fakeSocketSocket())
    {
        auto result = std::make_shared<std::atomic<int>>(-2);
        std::thread connector([fd = _fd, result]
                              { *result = fakeSocketConnect(fd, ZIRAWSD::ClientListenFd); });
        if (!testsupport::waitFor([&] { return *result != -2; }))
            fakeSocketClose(_fd); // Ends the connect that nobody accepted.
        connector.join();
        _connected = *result == 0;
        if (!_connected)
            reportFailure("the tab cannot connect to the server");
    }

    /// A tab on `fd`, one end of a connection that the caller made itself.
    explicit ClientConnection(int fd) : EmulatedPeer(fd), _connected(true) {}

    bool connected() const { return _connected; }

    /// The app handshake "<url> <appDocId> <url>" as one packet, then the page's first two
    /// messages: "ziraclient 0.1" and the load.
    void handshake(const std::string& url, unsigned appDocId)
    {
        send(url + ' ' + std::to_string(appDocId) + ' ' + url);
        send("ziraclient 0.1");
        load(url);
    }

    void load(const std::string& url) { send("load url=" + url); }

private:
    bool _connected = false;
};

/// The server of the process, run as the desktop shell runs it.
class ServerRunner
{
public:
    ~ServerRunner() { stop(); }

    /// The exit code the server last asked for; -1 before.
    static int recordedExitCode() { return exitCode().load(); }

    /// Runs a server on "app" and waits until it takes client connections; the reason when it
    /// did not start.
    std::optional<std::string> start()
    {
        setUpProcess();
        exitCode() = -1;
        _finished = false;
        _server = nullptr;
        _app = std::thread(
            [this]
            {
                ProcUtil::setThreadName("app");
                try
                {
                    ZIRAWSD server;
                    _server = &server;
                    _runResult = server.run(std::vector<std::string>{"mobile"});
                    _server = nullptr;
                }
                catch (const std::exception& ex)
                {
                    _server = nullptr;
                    _startError = ex.what();
                }
                _finished = true;
            });
        if (!testsupport::waitFor([this] { return ZIRAWSD::ClientListenFd >= 0 || _finished; }) ||
            _finished)
            return "the server did not start: " + _startError;
        return std::nullopt;
    }

    /// Requests shutdown and waits for the server's end; whether it asked to exit with 0 and
    /// its run gave 0. A shutdown that hangs ends the program, with the reason.
    bool stop()
    {
        if (!_app.joinable())
            return true;
        SigUtil::requestShutdown();
        if (!testsupport::waitFor([this] { return _finished.load(); }, std::chrono::seconds(60)))
        {
            std::fputs("The server did not stop within 60 s of the shutdown request\n", stderr);
            std::abort();
        }
        _app.join();
        // The kits' teardown ends on the engine's thread, which drops the last kit poll after
        // the server has returned: the checks come back only once it has.
        if (!testsupport::waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }))
            failureHook()("a kit poll outlived the server");
        threadCheckBypass = false;
        SigUtil::resetTerminationFlags();
        return recordedExitCode() == 0 && _runResult == 0;
    }

    /// The running server (valid between start and stop).
    ZIRAWSD& server() { return *_server.load(); }

private:
    static std::atomic<int>& exitCode()
    {
        static std::atomic<int> code{-1};
        return code;
    }

    static void recordExit(int code) { exitCode() = code; }

    static void setUpProcess()
    {
        static const bool done = []
        {
            DesktopPaths::setInstallationFolderForTest(TV_INSTALL_DIR);
            // Removed at exit with the jails and settings the servers left there.
            static const testsupport::TempFolder appData("wsd-appdata");
            DesktopPaths::setAppDataDirForTest(appData.path());
            Util::setExitFunctionForTest(recordExit);
            return true;
        }();
        (void)done;
    }

    std::thread _app;
    std::atomic<ZIRAWSD*> _server{nullptr};
    std::atomic<bool> _finished{false};
    int _runResult = -1;
    std::string _startError;
};

} // namespace wsdtest
