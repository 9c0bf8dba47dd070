// The server's thread; see ServerThread.hpp.

#include "windows/vado/ServerThread.hpp"

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "platform/ui/Platform.hpp"
#include "wsd/DesktopServer.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace
{

/// Makes, publishes and runs one server; destroys it and clears the publication when the run
/// returns or throws.
void runServer()
{
    DesktopServer::runServer(std::vector<std::string>{"mobile"});
}

} // namespace

// An empty `run` is replaced by the real server's, so `_run` can be called without a check.
// Nothing runs before `start`.
ServerThread::ServerThread(Ended ended, Run run, ui::Platform* platform)
    : _ended(std::move(ended)), _run(run ? std::move(run) : Run(runServer)), _platform(platform)
{
}

bool ServerThread::finished()
{
    MutexLock lock(_mutex);
    return _finished;
}

ServerThread::~ServerThread()
{
    // A thread that was never started, or was joined already, is not joinable and needs no stop.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
        stopAndWait();
}

ZIRAWSD* ServerThread::instance()
{
    return DesktopServer::publishedServer();
}

void ServerThread::start()
{
    _thread = std::thread([this] { body(); });
}

void ServerThread::body()
{
    // Stored before the run, so that a stopAndWait called from inside it recognises its own
    // thread.
    _runningThread.store(std::this_thread::get_id());
    ProcUtil::setThreadName("app");
    try
    {
        _run();
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("The server failed: " << exception.what());
    }
    LOG_TRC("ZIRAWSD completed");
    bool stopRequested = false;
    {
        // One lock covers both flags: a stop asked for before this point silences `_ended`, a
        // later one does not.
        MutexLock lock(_mutex);
        _finished = true;
        stopRequested = _stopRequested;
    }
    _finishedChanged.notifyAll();
    // For the waiter in waitPumpingSends, which does not wait on the condition variable.
    if (_platform != nullptr)
        _platform->wake();
    if (!stopRequested && _ended)
        _ended();
}

void ServerThread::stopAndWait()
{
    {
        MutexLock lock(_mutex);
        // Set before the shutdown is requested; otherwise the run could end in between and be
        // reported as ending on its own.
        _stopRequested = true;
    }
    SigUtil::requestShutdown();
    // The join's own error, raised before the system is asked to join a thread with itself.
    if (_runningThread.load() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "The server's thread cannot join itself");
    // Without a thread, the join below says so.
    if (_thread.joinable())
    {
        for (;;)
        {
            if (_platform != nullptr)
            {
                // Each round lasts at most StopRepeat: a server that needs 250 ms is asked at
                // about 0, 100 and 200 ms.
                if (_platform->waitPumpingSends([this] { return finished(); }, StopRepeat))
                    break;
            }
            else
            {
                UniqueMutexLock lock(_mutex);
                // Tested before waiting, because a notification sent earlier would be missed, and
                // again afterwards, because the wait also ends by time.
                if (!_finished)
                    _finishedChanged.waitFor(lock, StopRepeat);
                if (_finished)
                    break;
            }
            SigUtil::requestShutdown();
        }
    }
    _thread.join();
    _thread = std::thread();
    // The system may give the id of a joined thread to a new one, which would then be taken for
    // the server's.
    _runningThread.store(std::thread::id());
}
