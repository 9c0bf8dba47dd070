// The state dump of a socket poll; see SocketPoll.hpp.

#include "net/SocketPoll.hpp"

#include "common/Mutex.hpp"

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

void SocketPoll::dumpState(std::ostream& os)
{
    // The poll thread changes its sockets without a lock: make the dump there when it runs.
    if (isAlive() && !_stop && !onOwnerThread())
    {
        struct Dump
        {
            Mutex mutex;
            ConditionVariable cv;
            bool done GUARDED_BY(mutex) = false;
            /// The callback is gone: run, or discarded by a stop.
            bool over GUARDED_BY(mutex) = false;
            std::string text GUARDED_BY(mutex);
        };
        auto dump = std::make_shared<Dump>();
        // Goes with the last copy of the callback, whether it ran or not.
        std::shared_ptr<void> over(nullptr,
                                   [dump](void*)
                                   {
                                       MutexLock lock(dump->mutex);
                                       dump->over = true;
                                       dump->cv.notifyAll();
                                   });
        const bool queued = addCallback(
            [this, dump, over = std::move(over)]
            {
                std::ostringstream text;
                dumpStateImpl(text);
                MutexLock lock(dump->mutex);
                dump->text = text.str();
                dump->done = true;
            });
        if (queued)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            UniqueMutexLock lock(dump->mutex);
            while (!dump->over && dump->cv.waitUntil(lock, deadline))
            {
            }
            if (dump->done)
            {
                os << dump->text;
                return;
            }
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
