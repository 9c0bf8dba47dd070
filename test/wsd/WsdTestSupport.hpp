// Server test support (header only): a fixture that runs the real server in the test process.
//
// `WsdServerFixture` runs one `ZIRAWSD` per test on a thread named "app", as the desktop shell
// does, and stops it at tear-down through a shutdown request. The process's end that the server
// asks for is recorded instead of done, so the next test can start a fresh server.
//
// Process-wide, once: the installation folder is the build's (where the stand-in engine is),
// the application data folder is a private temporary one, and the recording exit function is
// installed for good. The engine thread, once a kit started it, serves the whole program, and
// its end would end the process: keep one engine per test program.

#pragma once

#include "common/DesktopPaths.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/Message.hpp"
#include "common/TimeUtil.hpp"
#include "net/Socket.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/Process.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace wsdtest
{

/// A broker (`Broker`, a `DocumentBroker`) for the document "file:///tmp/<docKey>.odt", not
/// started.
template <typename Broker = DocumentBroker>
inline std::shared_ptr<Broker> makeBroker(const std::string& docKey, unsigned appDocId = 1)
{
    const std::string uri = "file:///tmp/" + docKey + ".odt";
    return std::make_shared<Broker>(DocumentBroker::ChildType::Interactive, uri, Poco::URI(uri),
                                    docKey, "", appDocId);
}

/// A broker that keeps every message of its kit, as "<forward token> <message>" (or the message
/// alone when it has no forward token), as the desktop broker takes them over.
class RecordingBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;

    void handleInput(const std::shared_ptr<Message>& message) override
    {
        std::string text = message->forwardToken();
        if (!text.empty())
            text += ' ';
        text.append(message->data().begin(), message->data().end());
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.push_back(std::move(text));
    }

    /// True once a message equal to `text` has arrived. Any thread.
    bool waitForMessage(const std::string& text)
    {
        return testsupport::waitFor(
            [&]
            {
                std::lock_guard<std::mutex> lock(_mutex);
                return std::find(_messages.begin(), _messages.end(), text) != _messages.end();
            });
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _messages;
};

/// Runs `fn` on `poll`'s thread and returns once it has run; false when the poll refused it or
/// it did not finish in time. `fn` may block that thread for as long as `timeout`.
inline bool runOnPoll(SocketPoll& poll, std::function<void()> fn,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!poll.addCallback(
            [fn = std::move(fn), done]
            {
                fn();
                *done = true;
            }))
        return false;
    return testsupport::waitFor([&done] { return done->load(); }, timeout);
}

/// The number of sockets of `poll` (counted on its thread), or -1 when it could not be counted.
inline long socketCount(SocketPoll& poll)
{
    long count = -1;
    if (!runOnPoll(poll, [&] { count = static_cast<long>(poll.getSocketCount()); }))
        return -1;
    return count;
}

/// A new kit for `poll`, asked for on its thread as a broker asks for one; null when none
/// came.
inline std::shared_ptr<ChildProcess> newKit(const std::shared_ptr<SocketPoll>& poll,
                                            unsigned appDocId, const std::string& configId = "")
{
    std::shared_ptr<ChildProcess> child;
    runOnPoll(*poll, [&] { child = getNewChild_Blocks(poll, configId, appDocId); });
    return child;
}

/// A new kit, taken over by `broker` (whose thread runs).
inline std::shared_ptr<ChildProcess> takeKit(DocumentBroker& broker)
{
    std::shared_ptr<ChildProcess> child;
    const std::shared_ptr<SocketPoll> poll = broker.getPoll();
    runOnPoll(*poll,
              [&]
              {
                  child = getNewChild_Blocks(poll, "", broker.getAppDocId());
                  if (child)
                      broker.setChildProcess(child);
              });
    return child;
}

/// The number of spare kits.
inline std::size_t spareKitCount()
{
    MutexLock lock(NewChildrenLock);
    return NewChildren.size();
}

class WsdServerFixture : public testing::Test
{
public:
    /// The exit code the server last asked for; -1 before.
    static int recordedExitCode() { return exitCode().load(); }

protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer()); }
    void TearDown() override { stopServer(); }

    /// Runs a server on "app" and waits until it takes client connections.
    void startServer()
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
        ASSERT_TRUE(
            testsupport::waitFor([this] { return ZIRAWSD::ClientListenFd >= 0 || _finished; }));
        ASSERT_FALSE(_finished) << "the server did not start: " << _startError;
    }

    /// Requests shutdown and waits for the server's end; it must ask to exit with 0.
    void stopServer()
    {
        if (!_app.joinable())
            return;
        SigUtil::requestShutdown();
        if (!testsupport::waitFor([this] { return _finished.load(); }, std::chrono::seconds(60)))
        {
            // A shutdown that hangs would hang the test program: end it with a clear reason.
            std::fputs("The server did not stop within 60 s of the shutdown request\n", stderr);
            std::abort();
        }
        _app.join();
        EXPECT_EQ(0, recordedExitCode());
        EXPECT_EQ(0, _runResult);
        threadCheckBypass = false;
        SigUtil::resetTerminationFlags();
    }

    /// The running server (valid between startServer and stopServer).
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
            char name[] = "/tmp/wsd-appdataXXXXXX";
            const char* dir = ::mkdtemp(name);
            DesktopPaths::setAppDataDirForTest(dir != nullptr ? dir : "/tmp");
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
