// The thread "app", on which the in-process document server runs from start-up until the
// process ends, and the shell's half of shutting the server down.
//
// The thread makes a `ZIRAWSD`, publishes it as the process's server (`instance`), runs it
// with the one argument "mobile", then destroys it, clears the publication and logs TRC
// "ZIRAWSD completed". In the normal course the run never returns: the server's shutdown ends
// the whole process itself (`Util::exitProcess(0)`). It returns when a test's exit function
// returned instead, and when the server failed (its main gave up or threw): a run that ends
// without `stopAndWait` having asked for it calls the `Ended` function, on the server's thread.
//
// While `stopAndWait` waits, the UI thread keeps answering the messages other threads send to
// its windows: the engine thread, which the server's shutdown waits for, may be inside a send to
// the hidden owner window (the clipboard's WM_DESTROYCLIPBOARD), and would never return from it.
//
// Threads: `start` and `stopAndWait` on the UI thread; `Ended` on "app"; `instance` anywhere.
#pragma once

#include "common/Mutex.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class ZIRAWSD;

namespace ui
{
class Platform;
}

class ServerThread
{
public:
    /// Runs one server on the calling thread until it ends. The default runs a `ZIRAWSD`.
    using Run = std::function<void()>;
    /// The server ended on its own (no stop was asked for); on the server's thread.
    using Ended = std::function<void()>;

    /// A stop made while the server is still starting is lost (its main clears the shutdown
    /// flag as it begins): it is made again this often until the thread has ended.
    static constexpr std::chrono::milliseconds StopRepeat{100};

    /// `platform` is the one whose sends `stopAndWait` answers while it waits; without one (a
    /// test of the thread alone) it waits plainly.
    explicit ServerThread(Ended ended, Run run = {}, ui::Platform* platform = nullptr);
    /// Stops and joins a thread still running; only tests get here, the process ends first.
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    /// Starts the thread; throws std::system_error when it cannot be made.
    void start();

    /// Asks the server to shut down (SigUtil::requestShutdown) and joins its thread, which is
    /// then not started again; meanwhile the calling thread answers the sends to its windows. The
    /// ordinary join errors (std::system_error): invalid_argument for a thread that is not running,
    /// resource_deadlock_would_occur on the server's thread.
    void stopAndWait();

    bool running() const { return _thread.joinable(); }

    /// The server the thread runs, or null. Any thread.
    static ZIRAWSD* instance();

private:
    void body();
    bool finished() EXCLUDES(_mutex);

    Ended _ended;
    Run _run;
    ui::Platform* const _platform;
    std::thread _thread;
    /// The thread's id as it runs, for the check that it does not join itself: `_thread` is
    /// still being written by `start` when the thread may already call `stopAndWait`.
    std::atomic<std::thread::id> _runningThread{};
    Mutex _mutex;
    ConditionVariable _finishedChanged;
    bool _stopRequested GUARDED_BY(_mutex) = false;
    bool _finished GUARDED_BY(_mutex) = false;
};
