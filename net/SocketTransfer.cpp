// Socket transfers between polls and the kit's connection; see SocketPoll.hpp.

#include "net/SocketPoll.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "net/FakeSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

bool SocketPoll::queueTransfer(const std::weak_ptr<Socket>& socket,
                               const std::weak_ptr<SocketPoll>& toPoll, MoveFunction socketMove,
                               CompletionFunction completion)
{
    return queueTransfer(
        SocketTransfer{socket, toPoll, std::move(socketMove), std::move(completion), nullptr});
}

bool SocketPoll::queueTransfer(SocketTransfer transfer)
{
    bool wasEmpty;
    {
        MutexLock lock(_mutex);
        if (!isAlive())
            return false;
        wasEmpty = _newSockets.empty() && _newCallbacks.empty() && _newTransfers.empty();
        _newTransfers.push_back(std::move(transfer));
    }
    if (wasEmpty)
        wakeup();
    return true;
}

namespace
{

/// A transfer's completion, called exactly once: with success by the socket's arrival on its
/// target, with failure by whoever destroys the transfer (or its arrival) unrun.
class TransferCompletion
{
public:
    explicit TransferCompletion(SocketPoll::CompletionFunction completion)
        : _completion(std::move(completion))
    {
    }
    ~TransferCompletion() { finish(false); }
    TransferCompletion(const TransferCompletion&) = delete;
    TransferCompletion& operator=(const TransferCompletion&) = delete;

    void finish(bool success) noexcept
    {
        SocketPoll::CompletionFunction completion = std::move(_completion);
        _completion = nullptr;
        if (!completion)
            return;
        try
        {
            completion(success);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Exception in a socket transfer's completion: " << exc.what());
        }
        catch (...)
        {
            LOG_ERR("Exception in a socket transfer's completion: unknown exception");
        }
    }

private:
    SocketPoll::CompletionFunction _completion;
};

/// Where a transfer is between its source letting go and its arrival being queued, and where
/// `takeSocket` hands a socket over (test seams).
SyncPoint transferArrivalSyncPoint("SocketPoll::transfer before the arrival is queued");
SyncPoint takeSocketHandOverSyncPoint("SocketPoll::takeSocket before the hand-over");

} // namespace

SyncPoint& SocketPoll::transferArrivalSyncPointForTest()
{
    return transferArrivalSyncPoint;
}

SyncPoint& SocketPoll::takeSocketHandOverSyncPointForTest()
{
    return takeSocketHandOverSyncPoint;
}

bool SocketDisposition::execute()
{
    if (_type != Type::CONTINUE)
        LOG_TRC("Executing SocketDisposition of #" << (_socket ? _socket->getFD() : -1) << ": "
                                                   << _type);

    if (!_socket)
        return true;

    ProcUtil::checkOwner(_socket->getThreadOwner());

    if (!_socketMove)
        return true;

    _socket->resetThreadOwner();

    SocketPoll* const target = _toPoll;
    const int fd = _socket->getFD();
    if (!target)
        return false;

    if (!target->isAlive() && target->getThreadStartCount() <= 0)
    {
        LOG_DBG("Starting target poll thread [" << target->name() << "] while moving socket #"
                                                << fd);
        target->startThread();
    }

    transferArrivalSyncPoint.reach();

    // The arrival owns the socket and the move function until it runs on the target, or is
    // destroyed unrun when the target refuses it or stops first.
    const bool queued = target->addCallback(
        [target, socket = std::move(_socket), move = std::move(_socketMove)]()
        {
            if (!target->insertNewSocket(socket))
            {
                LOG_WRN("Poll [" << target->name() << "] is not running: socket #"
                                 << socket->getFD() << " dropped on arrival");
                return;
            }
            move(socket);
        });
    if (!queued)
        LOG_WRN("Failed to transfer socket #" << fd << " to poll [" << target->name()
                                              << "] as the poll isn't alive");

    _toPoll = nullptr;
    return queued;
}

void SocketPoll::transfer(SocketTransfer& pending)
{
    // Completes with failure on every way out but the arrival (or the hand-over).
    auto completion = std::make_shared<TransferCompletion>(std::move(pending._completion));

    std::shared_ptr<Socket> socket = pending._socket.lock();
    if (!socket)
    {
        LOG_WRN("Socket for transfer no longer exists");
        return;
    }

    std::shared_ptr<SocketPoll> toPoll = pending._toPoll.lock();
    if (!toPoll)
    {
        LOG_WRN("Destination Poll for socket transfer no longer exists");
        return;
    }

    auto it = std::find(_pollSockets.begin(), _pollSockets.end(), socket);
    if (it == _pollSockets.end())
    {
        LOG_WRN("Trying to move socket out of the wrong poll");
        return;
    }
    setPollSocketEntry(static_cast<std::size_t>(it - _pollSockets.begin()), nullptr);

    if (pending._handOver)
    {
        // takeSocket's waiter inserts it on its own thread.
        ProcUtil::checkOwner(socket->getThreadOwner());
        socket->resetThreadOwner();
        pending._handOver(std::move(socket));
        completion->finish(true);
        return;
    }

    SocketDisposition disposition(socket);
    if (!pending._socketMove)
    {
        // Dropped as asked: nothing moves, nothing is inserted anywhere.
        disposition.setTransfer(*toPoll, nullptr);
        disposition.execute();
        socket->resetThreadOwner();
        completion->finish(true);
        return;
    }

    disposition.setTransfer(
        *toPoll,
        [move = std::move(pending._socketMove), completion](const std::shared_ptr<Socket>& arrived)
        {
            move(arrived);
            completion->finish(true);
        });
    completion.reset();

    if (!disposition.execute())
        LOG_WRN("Failed to transfer socket #" << socket->getFD() << " to poll [" << toPoll->name()
                                              << "]; it has been removed from [" << _name
                                              << "] and dropped");
}

bool SocketPoll::takeSocket(const std::shared_ptr<SocketPoll>& fromPoll,
                            const std::shared_ptr<SocketPoll>& toPoll,
                            const std::shared_ptr<Socket>& socket)
{
    if (!fromPoll || !toPoll || !socket)
        return false;

    toPoll->assertOwner();

    // Shared with the source's side, which may run after this waiter has given up.
    struct State
    {
        Mutex mutex;
        ConditionVariable cv;
        bool done GUARDED_BY(mutex) = false;
        bool abandoned GUARDED_BY(mutex) = false;
        std::shared_ptr<Socket> socket GUARDED_BY(mutex);
    };
    auto state = std::make_shared<State>();
    const int fd = socket->getFD();

    // On the source's thread, once it has let go of the socket.
    auto handOver = [state, fd](std::shared_ptr<Socket> released)
    {
        takeSocketHandOverSyncPoint.reach();
        MutexLock lock(state->mutex);
        state->done = true;
        if (state->abandoned)
        {
            LOG_WRN("Socket #" << fd << " left its poll after the taker gave up; dropped");
            return;
        }
        LOG_TRC("Socket #" << fd << " moved across polls");
        state->socket = std::move(released);
        state->cv.notifyAll();
    };
    // When the source drops the transfer instead.
    auto completion = [state, fd](bool success)
    {
        if (success)
            return; // handed over
        LOG_WRN("Socket #" << fd << " was not moved across polls");
        MutexLock lock(state->mutex);
        state->done = true;
        state->cv.notifyAll();
    };

    if (!fromPoll->queueTransfer(
            SocketTransfer{socket, toPoll, nullptr, std::move(completion), std::move(handOver)}))
    {
        LOG_WRN("Failed to transfer Socket #"
                << fd << " from poll [" << fromPoll->name() << "] to poll [" << toPoll->name()
                << "] as the source poll isn't alive; socket not moved");
        return false;
    }

    LOG_TRC("Waiting to transfer Socket #" << fd << " from: " << fromPoll->name()
                                           << " to new poll: " << toPoll->name());

    // Whatever ends this poll's loop also wakes it (SocketPoll::signalWakeup), and so this wait.
    {
        MutexLock lock(toPoll->_takerWakeMutex);
        toPoll->_takerWake = [state]
        {
            MutexLock stateLock(state->mutex);
            state->cv.notifyAll();
        };
    }
    std::shared_ptr<Socket> arrived;
    {
        UniqueMutexLock lock(state->mutex);
        while (!state->done && toPoll->continuePolling())
            state->cv.wait(lock);
        if (!state->done)
            state->abandoned = true;
        arrived = std::move(state->socket);
    }
    {
        MutexLock lock(toPoll->_takerWakeMutex);
        toPoll->_takerWake = nullptr;
    }

    LOG_TRC("Transfer of Socket #" << fd << " from: " << fromPoll->name()
                                   << " to new poll: " << toPoll->name() << " complete");

    if (!arrived)
        return false;
    // Arrived only once it is queued here, on this poll's own thread, and only on a poll that
    // goes on: a stopping one would just drop it.
    if (!toPoll->continuePolling())
    {
        LOG_WRN("Poll [" << toPoll->name() << "] stopped while taking socket #" << fd
                         << "; dropped");
        return false;
    }
    return toPoll->insertNewSocket(std::move(arrived));
}

bool SocketPoll::insertNewFakeSocket(int peerSocket,
                                     const std::shared_ptr<ProtocolHandlerInterface>& handler)
{
    LOG_INF("Connecting to " << peerSocket);

    const int fd = fakeSocketSocket();
    const int rc = fd >= 0 ? fakeSocketConnect(fd, peerSocket) : -1;
    if (fd < 0 || rc < 0)
    {
        const int savedErrno = errno;
        LOG_ERR("Failed to connect to the 'wsd' socket");
        if (fd >= 0)
            fakeSocketClose(fd);
        errno = savedErrno;
        return false;
    }

    std::shared_ptr<StreamSocket> socket;
    try
    {
        socket = StreamSocket::createStreamSocket(
            std::string(), fd, Socket::Type::Unix, true, StreamSocket::HostType::LocalHost, handler,
            StreamSocket::ReadType::NormalRead, std::chrono::steady_clock::now());
    }
    catch (...)
    {
        // The caller gets the exception; the connection it could not use is not left open.
        fakeSocketClose(fd);
        throw;
    }

    LOG_TRC("Sending 'hello' instead of HTTP GET for now");
    socket->send("hello", 5, true);

    insertNewSocket(socket);
    return true;
}
