// The state dump of a socket poll; see SocketPoll.hpp.

#include "net/SocketPoll.hpp"

#include "common/Mutex.hpp"

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

bool SocketPoll::runAndWait(const CallbackFn& fn, std::chrono::milliseconds timeout)
{
    if (onOwnerThread() && isAlive())
    {
        fn();
        return true;
    }

    struct Run
    {
        Mutex mutex;
        ConditionVariable cv;
        bool started GUARDED_BY(mutex) = false;
        bool done GUARDED_BY(mutex) = false;
        /// The callback is gone: run, or destroyed unrun by a stop.
        bool over GUARDED_BY(mutex) = false;
        /// The waiter left before `fn` started: it must not start any more.
        bool abandoned GUARDED_BY(mutex) = false;
    };
    auto run = std::make_shared<Run>();
    // Goes with the last copy of the callback, whether it ran or not: a stopped poll answers
    // at once.
    std::shared_ptr<void> over(nullptr,
                               [run](void*)
                               {
                                   MutexLock lock(run->mutex);
                                   run->over = true;
                                   run->cv.notifyAll();
                               });
    const bool queued = addCallback(
        [&fn, run, over = std::move(over)]
        {
            {
                MutexLock lock(run->mutex);
                if (run->abandoned)
                    return;
                run->started = true;
            }
            fn();
            MutexLock lock(run->mutex);
            run->done = true;
            run->cv.notifyAll();
        });
    if (!queued)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueMutexLock lock(run->mutex);
    while (!run->over && !run->started && run->cv.waitUntil(lock, deadline))
    {
    }
    if (!run->started)
    {
        run->abandoned = true;
        return false;
    }
    // Started: `fn` may use the caller's objects, so the wait is for its end (or its throw).
    while (!run->done && !run->over)
        run->cv.wait(lock);
    return run->done;
}

void SocketPoll::dumpState(std::ostream& os)
{
    // The poll thread changes its sockets without a lock: make the dump there when it runs.
    if (isAlive() && !_stop && !onOwnerThread())
    {
        std::ostringstream text;
        if (runAndWait([this, &text] { dumpStateImpl(text); }, std::chrono::seconds(1)))
        {
            os << text.str();
            return;
        }
    }

    dumpStateImpl(os);
}

void SocketPoll::dumpStateImpl(std::ostream& os)
{
    std::vector<std::shared_ptr<Socket>> sockets;
    {
        MutexLock lock(_pollSocketsMutex);
        sockets.reserve(_pollSockets.size());
        for (const std::shared_ptr<Socket>& socket : _pollSockets)
            if (socket)
                sockets.push_back(socket);
    }
    std::size_t callbacks;
    {
        MutexLock lock(_mutex);
        callbacks = _newCallbacks.size();
    }

    os << "\n  SocketPoll [" << _name << "] with " << sockets.size() << " socket(s) and "
       << callbacks << " callback(s) - wakeup rfd: " << _wakeup[0] << " wfd: " << _wakeup[1]
       << '\n';

    if (!sockets.empty())
    {
        os << "\t\tfd\tevents\tstatus\trbuffered\trcapacity\twbuffered\twcapacity\trtotal\twtotal\t"
              "clientaddress\n";
        std::size_t totalCapacity = 0;
        for (const std::shared_ptr<Socket>& socket : sockets)
        {
            socket->dumpState(os);
            totalCapacity += socket->getBufferCapacity();
        }
        os << "\n  Total socket buffer capacity: " << (totalCapacity / 1024) << " KB\n";
    }

    os << "\n  Done SocketPoll [" << _name << "]\n";
}
