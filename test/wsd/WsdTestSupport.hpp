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
#include "common/TimeUtil.hpp"
#include "net/Socket.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace wsdtest
{

/// A broker for the document "file:///tmp/<docKey>.odt", not started.
inline std::shared_ptr<DocumentBroker> makeBroker(const std::string& docKey, unsigned appDocId = 1)
{
    const std::string uri = "file:///tmp/" + docKey + ".odt";
    return std::make_shared<DocumentBroker>(DocumentBroker::ChildType::Interactive, uri,
                                            Poco::URI(uri), docKey, "", appDocId);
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
