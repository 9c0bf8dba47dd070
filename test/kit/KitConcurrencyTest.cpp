// Kits on the real engine thread: kit threads connecting to a fake kit listener, one engine
// thread (running the stand-in engine's main loop) serving every kit poll, the engine sleeping
// while no kit exists, engine callbacks from the engine's worker thread moved to the engine
// thread, and the process's end when the engine cannot be loaded or its loop returns.
//
// The engine thread is started once per process and serves every test of this file in turn;
// the test that ends its loop comes last.

#include "kit/Kit.hpp"

#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/Util.hpp"
#include "kit/TVKitWrapper.hpp"
#include "net/FakeSocket.h"
#include "platform/engine/TVKitTestControl.h"

#include "test/WaitFor.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int WaitMs = 20000;

using testsupport::waitFor;

/// The process's end as the kit asks for it, recorded instead of done.
std::atomic<int> exitCalls{0};
std::atomic<int> lastExitCode{-1};
void recordExit(int code)
{
    lastExitCode = code;
    ++exitCalls;
}

/// Log lines of the whole process: kept until the process ends, since the engine thread may
/// log until then.
Log::CaptureForTest* processLog = nullptr;

/// The application data folder of this process.
std::string appDataDir;

/// The desktop shell's hooks, as the engine thread installs them.
std::atomic<int> clipboardRegistrations{0};
std::atomic<int> filePickerRegistrations{0};
void testPickSaveLocation(const char*, char* buffer, std::size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
}
void testShowFileInFolder(const char*) {}
void testRegisterClipboard(TVKit* kit)
{
    static const TVKitClipboardCallbacks table{};
    ovkit::setClipboardCallbacks(kit, &table);
    ++clipboardRegistrations;
}
int testRegisterFilePicker(TVKit* kit)
{
    static const TVKitFilePickerCallbacks table{};
    ++filePickerRegistrations;
    return ovkit::setFilePickerCallback(kit, &table);
}

/// Points the kit at the installation folder of the build and a data folder of its own, gives
/// it the shell's hooks, and catches the kit's process exits. Once per process.
void setUpProcess()
{
    static const bool done = []
    {
        DesktopPaths::setInstallationFolderForTest(TV_INSTALL_DIR);
        // Removed at exit with everything the kits wrote there.
        static const testsupport::TempFolder folder("kit-appdata");
        appDataDir = folder.path();
        DesktopPaths::setAppDataDirForTest(appDataDir);
        KitShellHooks hooks;
        hooks.pickSaveLocation = testPickSaveLocation;
        hooks.showFileInFolder = testShowFileInFolder;
        hooks.registerClipboardCallbacks = testRegisterClipboard;
        hooks.registerFilePickerCallback = testRegisterFilePicker;
        setKitShellHooks(hooks);
        Util::setExitFunctionForTest(recordExit);
        processLog = new Log::CaptureForTest(Log::Level::Information);
        return true;
    }();
    (void)done;
}

/// The server side: the listening fake socket that kits connect to.
class FakeKitListener
{
public:
    FakeKitListener() : _fd(fakeSocketSocket())
    {
        EXPECT_GE(_fd, 0);
        EXPECT_EQ(fakeSocketListen(_fd), 0);
    }
    ~FakeKitListener() { fakeSocketClose(_fd); }

    int fd() const { return _fd; }

    /// Accepts the next kit's connection: its descriptor, or -1.
    int accept() const
    {
        pollfd pfd{_fd, POLLIN, 0};
        if (fakeSocketPoll(&pfd, 1, WaitMs) != 1)
            return -1;
        return fakeSocketAccept4(_fd);
    }

    static std::string read(int fd)
    {
        pollfd pfd{fd, POLLIN, 0};
        if (fakeSocketPoll(&pfd, 1, WaitMs) != 1)
            return "<timeout>";
        const ssize_t length = fakeSocketAvailableDataLength(fd);
        if (length < 0)
            return "<error>";
        std::string packet(static_cast<std::size_t>(length), '\0');
        if (fakeSocketRead(fd, packet.data(), packet.size()) != length)
            return "<error>";
        return packet;
    }

    /// False for an empty message: the kit would read an empty packet as the end of stream.
    static bool send(int fd, const std::string& text)
    {
        return !text.empty() &&
               fakeSocketWrite(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    int _fd;
};

/// One kit: its thread runs ovkit_main against the listener.
class KitThread
{
public:
    KitThread(int listenFd, std::size_t docId)
        : _thread(
              [this, listenFd, docId]
              {
                  ProcUtil::setThreadName("ovkit_main_00" + std::to_string(docId));
                  ovkit_main(listenFd, "default", docId);
                  _returned = true;
              })
    {
    }
    ~KitThread()
    {
        if (_thread.joinable())
            _thread.join();
    }

    bool waitUntilReturned()
    {
        return waitFor([this] { return _returned.load(); });
    }
    void join()
    {
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _returned{false};
    std::thread _thread;
};

/// A kit that is connected: its thread and the server's end of its connection.
struct ConnectedKit
{
    std::unique_ptr<KitThread> thread;
    int serverFd = -1;
    std::string greeting;
};

ConnectedKit connectKit(const FakeKitListener& listener, std::size_t docId)
{
    ConnectedKit kit;
    kit.thread = std::make_unique<KitThread>(listener.fd(), docId);
    kit.serverFd = listener.accept();
    if (kit.serverFd >= 0)
        kit.greeting = FakeKitListener::read(kit.serverFd);
    return kit;
}

/// Ends a kit as the server does: "exit", then the connection is closed.
void endKit(ConnectedKit& kit)
{
    EXPECT_TRUE(FakeKitListener::send(kit.serverFd, "exit"));
    EXPECT_TRUE(kit.thread->waitUntilReturned()) << "ovkit_main did not return after exit";
    kit.thread->join();
    fakeSocketClose(kit.serverFd);
    kit.serverFd = -1;
}

/// Engine callbacks as the kit document takes them: moved to the engine thread first.
struct Arrivals
{
    struct Call
    {
        int type;
        std::optional<std::string> payload;
        std::string threadName;
    };
    std::mutex mutex;
    std::vector<Call> calls;

    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

void engineCallback(int type, const char* payload, void* data)
{
    if (KitSocketPoll::pushToMainThread(engineCallback, static_cast<TVKitCallbackType>(type),
                                        payload, data))
        return;
    auto* arrivals = static_cast<Arrivals*>(data);
    std::lock_guard<std::mutex> lock(arrivals->mutex);
    arrivals->calls.push_back(
        {type, payload != nullptr ? std::optional<std::string>(payload) : std::nullopt,
         ProcUtil::getThreadName()});
}

/// Starts the engine thread in this process (through a first kit) unless it runs already, and
/// leaves no kit behind.
void ensureEngine(const FakeKitListener& listener)
{
    if (getSharedKit())
        return;
    ConnectedKit kit = connectKit(listener, 9);
    ASSERT_EQ(kit.greeting, "hello");
    endKit(kit);
    ASSERT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }));
}

class KitEngineThread : public testing::Test
{
protected:
    void SetUp() override
    {
        setUpProcess();
        ASSERT_EQ(KitSocketPoll::getLiveCountForTest(), 0u);
    }

    void TearDown() override
    {
        // Every kit of the test has ended and its poll has gone.
        EXPECT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }));
    }

    FakeKitListener _listener;
};

/// The number of "exit" commands handled on the engine thread so far.
std::size_t exitsHandledOnEngineThread()
{
    std::size_t count = 0;
    for (const std::string& line : processLog->lines())
        if (line.find("Setting our KitSocketPoll's termination flag due to 'exit' command.") !=
                std::string::npos &&
            line.find("[ ovkit_runloop ]") != std::string::npos)
            ++count;
    return count;
}

TEST_F(KitEngineThread, TwoKitsStartedAtOnceSayHelloAndOneEngineThreadServesBoth)
{
    const std::size_t exitsBefore = exitsHandledOnEngineThread();

    // Both kits start together: one of them starts the engine thread, both wait for its handle.
    KitThread first(_listener.fd(), 1);
    KitThread second(_listener.fd(), 2);
    const int fdA = _listener.accept();
    const int fdB = _listener.accept();
    ASSERT_GE(fdA, 0);
    ASSERT_GE(fdB, 0);
    EXPECT_EQ(FakeKitListener::read(fdA), "hello");
    EXPECT_EQ(FakeKitListener::read(fdB), "hello");

    // Both kits got the one engine kit handle of the process.
    const std::shared_ptr<TVKit> kit = getSharedKit();
    ASSERT_TRUE(kit);
    EXPECT_EQ(getPublishedKit(), kit.get());
    EXPECT_NE(KitPollInternal::getEngineThread(), 0u);
    EXPECT_EQ(getOVKitVersion().rfind("{\"ProductName\":", 0), 0u);
    // The kits may say hello before the engine thread has started its loop.
    EXPECT_TRUE(waitFor([&] { return getMainLoopKit() == kit.get(); }));
    EXPECT_TRUE(waitFor([] { return processLog->contains("Kit unipoll loop run"); }));
    EXPECT_EQ(processLog->count("Kit unipoll loop run"), 1u) << "one engine loop";
    EXPECT_EQ(KitSocketPoll::getLiveCountForTest(), 2u);

    // "exit" ends both kit mains; both were handled on the engine thread.
    EXPECT_TRUE(FakeKitListener::send(fdA, "exit"));
    EXPECT_TRUE(FakeKitListener::send(fdB, "exit"));
    EXPECT_TRUE(first.waitUntilReturned());
    EXPECT_TRUE(second.waitUntilReturned());
    first.join();
    second.join();
    EXPECT_EQ(exitsHandledOnEngineThread() - exitsBefore, 2u);

    // The polls serve their sockets until the connections close; then both go, the first
    // kit's too: nothing keeps it for the engine.
    EXPECT_EQ(KitSocketPoll::getLiveCountForTest(), 2u);
    fakeSocketClose(fdA);
    fakeSocketClose(fdB);
    EXPECT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }));
}

TEST_F(KitEngineThread, EngineThreadLoadsTheEngineAndInstallsItsCallbacksInOrder)
{
    ASSERT_NO_FATAL_FAILURE(ensureEngine(_listener));
    const testsupport::EngineControls& engine = kittest::installedEngine();
    ASSERT_NE(engine.callLog, nullptr);
    char* text = engine.callLog(getSharedKit().get());
    std::vector<std::string> log;
    std::istringstream in(text != nullptr ? text : "");
    std::free(text);
    for (std::string line; std::getline(in, line);)
        log.push_back(line);

    // The installation folder ends in '/'; the profile is the data folder's file URL.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "tvkit_hook_2(\"" + std::string(TV_INSTALL_DIR) + "/\", \"file://" +
                          appDataDir + "/\")");

    const std::vector<std::string> startOrder = {
        "kit.registerAnyInputCallback(fn, data)", "kit.setSaveLocationPicker(fn)",
        "kit.setShowInFolderHandler(fn, null)",   "kit.setClipboardCallbacks(table)",
        "kit.setFilePickerCallback(table)",       "kit.runLoop(fn, fn, data)"};
    auto at = log.begin();
    for (const std::string& entry : startOrder)
    {
        at = std::find(at, log.end(), entry);
        EXPECT_NE(at, log.end()) << entry << " missing or out of order";
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "kit.getVersionText()"), 1);
    EXPECT_EQ(clipboardRegistrations.load(), 1);
    EXPECT_EQ(filePickerRegistrations.load(), 1);
    EXPECT_STREQ(std::getenv("KVB_KIT_OPTIONS"),
                 "unipoll:notebookbar:sc_no_grid_bg:sc_print_twips_msgs:emergency_save");
}

TEST_F(KitEngineThread, ConfigurationFlushReachesThePublishedEngine)
{
    ASSERT_NO_FATAL_FAILURE(ensureEngine(_listener));
    const testsupport::EngineControls& engine = kittest::installedEngine();
    ASSERT_NE(engine.callLog, nullptr);

    flushEngineConfig();

    char* text = engine.callLog(getSharedKit().get());
    const std::string log = text != nullptr ? text : "";
    std::free(text);
    EXPECT_NE(log.find("kit.setOption(\"flushconfig\", \"\")\n"), std::string::npos);
}

TEST_F(KitEngineThread, EngineSleepsWithoutKitsAndWakesWhenOneIsMade)
{
    ASSERT_NO_FATAL_FAILURE(ensureEngine(_listener));
    const testsupport::EngineControls& engine = kittest::installedEngine();
    ASSERT_NE(engine.fireCallback, nullptr);
    TVKit* kit = getSharedKit().get();

    Arrivals arrivals;
    ovkit::registerCallback(kit, engineCallback, &arrivals);
    ASSERT_TRUE(waitFor([] { return KitPollInternal::isWaitingForKitForTest(); }));

    // Work the engine posts to its loop waits: its wake-up reaches no kit, and the loop sleeps
    // in the kit's poll callback until a kit exists.
    ASSERT_EQ(engine.fireCallback(kit, TVKIT_TEST_ON_MAIN_LOOP, TVKIT_CALLBACK_STATE_CHANGED, "a"),
              1);
    ASSERT_EQ(engine.waitForWorker(kit, WaitMs), 1);
    EXPECT_TRUE(KitPollInternal::isWaitingForKitForTest());
    EXPECT_EQ(arrivals.size(), 0u);

    std::shared_ptr<KitSocketPoll> poll = KitSocketPoll::create();
    poll->useCallerThread();
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 1; }));
    EXPECT_EQ(arrivals.snapshot()[0].threadName, "ovkit_runloop");
    EXPECT_EQ(arrivals.snapshot()[0].payload, "a");

    poll.reset();
    ovkit::registerCallback(kit, nullptr, nullptr);
}

TEST_F(KitEngineThread, WorkerCallbacksReachTheEngineThreadAlsoAfterAnotherKitEnded)
{
    ConnectedKit first = connectKit(_listener, 1);
    ConnectedKit second = connectKit(_listener, 2);
    ASSERT_EQ(first.greeting, "hello");
    ASSERT_EQ(second.greeting, "hello");
    const testsupport::EngineControls& engine = kittest::installedEngine();
    ASSERT_NE(engine.fireCallback, nullptr);
    TVKit* kit = getSharedKit().get();
    Arrivals arrivals;
    ovkit::registerCallback(kit, engineCallback, &arrivals);

    // The newest kit ends: its poll was the current one.
    endKit(second);
    ASSERT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 1; }));

    ASSERT_EQ(
        engine.fireCallback(kit, TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_INVALIDATE_TILES, "EMPTY"),
        1);
    ASSERT_EQ(engine.fireCallback(kit, TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_ERROR, nullptr), 1);
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 2; }));
    // From the engine's own loop the callback is handled at once, on the engine thread.
    ASSERT_EQ(engine.fireCallback(kit, TVKIT_TEST_ON_MAIN_LOOP, TVKIT_CALLBACK_CELL_CURSOR, "c"),
              1);
    ASSERT_TRUE(waitFor([&] { return arrivals.size() == 3; }));
    const std::vector<Arrivals::Call> calls = arrivals.snapshot();
    EXPECT_EQ(calls[0].type, TVKIT_CALLBACK_INVALIDATE_TILES);
    EXPECT_EQ(calls[0].payload, "EMPTY");
    EXPECT_EQ(calls[1].type, TVKIT_CALLBACK_ERROR);
    EXPECT_EQ(calls[1].payload, std::nullopt);
    EXPECT_EQ(calls[2].type, TVKIT_CALLBACK_CELL_CURSOR);
    for (const Arrivals::Call& call : calls)
        EXPECT_EQ(call.threadName, "ovkit_runloop");

    // With no kit left, a callback from the worker is dropped, not run on the worker.
    endKit(first);
    ASSERT_TRUE(waitFor([] { return KitSocketPoll::getLiveCountForTest() == 0; }));
    ASSERT_EQ(engine.fireCallback(kit, TVKIT_TEST_ON_WORKER, TVKIT_CALLBACK_STATE_CHANGED, "x"), 1);
    ASSERT_EQ(engine.waitForWorker(kit, WaitMs), 1);
    EXPECT_EQ(arrivals.size(), 3u);
    EXPECT_TRUE(
        processLog->contains("No kit is alive: dropping engine callback [8] from another thread"));

    ovkit::registerCallback(kit, nullptr, nullptr);
}

TEST_F(KitEngineThread, KitThatCannotConnectReturnsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(ensureEngine(_listener));
    const int notListening = fakeSocketSocket();
    KitThread kit(notListening, 5);
    EXPECT_TRUE(kit.waitUntilReturned());
    kit.join();
    EXPECT_TRUE(processLog->contains("Fatal error connecting to socket #" +
                                     std::to_string(notListening) + " (ECONNREFUSED: "));
    fakeSocketClose(notListening);
}

TEST(KitWithoutEngineDeathTest, MissingEngineEndsTheProcessInOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DesktopPaths::setInstallationFolderForTest(testsupport::makeTempFolder("kit-noengine"));
            ovkit_main(-1, "default", 1);
            std::_Exit(3); // not reached: the kit ends the process
        },
        testing::ExitedWithCode(EXIT_FAILURE), "Forced Exit with code: 1");
}

// Last: this ends the engine loop of the process.
TEST_F(KitEngineThread, EngineLoopThatReturnsEndsTheProcess)
{
    ASSERT_NO_FATAL_FAILURE(ensureEngine(_listener));
    const testsupport::EngineControls& engine = kittest::installedEngine();
    ASSERT_NE(engine.stopLoop, nullptr);
    const int exitsBefore = exitCalls.load();

    // The stop wakes the loop through the kit's wake callback, which needs a kit to wake.
    std::shared_ptr<KitSocketPoll> poll = KitSocketPoll::create();
    poll->useCallerThread();
    engine.stopLoop(getSharedKit().get());
    ASSERT_TRUE(waitFor([&] { return exitCalls.load() > exitsBefore; }));
    EXPECT_EQ(lastExitCode.load(), EXIT_SUCCESS);
    EXPECT_TRUE(processLog->contains("Kit unipoll loop run terminated."));
    poll.reset();
}

} // namespace
