// The server's side of every kit connection; see PrisonerRequestDispatcher.hpp.

#include "wsd/PrisonerRequestDispatcher.hpp"

#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Mutex.hpp"
#include "common/SigUtil.hpp"
#include "net/NetUtil.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/Process.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <poll.h>

// Turns each accepted kit connection into a spare kit, relays the kit's messages to the document
// broker that takes it, and reports the connection's end. The first packet makes the ChildProcess
// and lists it; later packets go through the base class's WebSocket parsing, which ends in
// `handleMessage`. The spare list or a broker owns the kit and the dispatcher has a weak
// reference, so its methods lock that reference and test the id, which is positive while the kit
// is open and -1 once closed.
std::shared_ptr<Socket> PrisonerSocketFactory::create(int physicalFd, Socket::Type type)
{
    return StreamSocket::createStreamSocket(
        std::string(), physicalFd, type, false, StreamSocket::HostType::LocalHost,
        std::make_shared<PrisonerRequestDispatcher>(), StreamSocket::ReadType::UseRecvmsgExpectFD,
        std::chrono::steady_clock::now());
}

PrisonerRequestDispatcher::PrisonerRequestDispatcher() : WebSocketHandler(false, true)
{
    LOG_TRC_S("PrisonerRequestDispatcher");
}

// Reports the end here only if the kit's handle still exists, its id is above 0 and `onDisconnect`
// has not run. The two catch blocks keep an exception from leaving the destructor, which would
// terminate the process.
PrisonerRequestDispatcher::~PrisonerRequestDispatcher()
{
    LOG_TRC_S("~PrisonerRequestDispatcher");
    try
    {
        const std::shared_ptr<ChildProcess> child = _childProcess.lock();
        if (child && child->getPid() > 0 && !_disconnectReported)
            onDisconnect();
    }
    catch (const std::exception& ex)
    {
        LOG_ERR_S("Error while reporting the end of a kit connection: " << ex.what());
    }
    catch (...)
    {
        LOG_ERR_S("Error while reporting the end of a kit connection: unknown exception");
    }
}

void PrisonerRequestDispatcher::onConnect(const std::shared_ptr<StreamSocket>& socket)
{
    WebSocketHandler::onConnect(socket);
    LOG_TRC_S("Prisoner connected");
}

void PrisonerRequestDispatcher::handleIncomingMessage(SocketDisposition& disposition)
{
    if (_childProcess.lock())
    {
        WebSocketHandler::handleIncomingMessage(disposition);
        return;
    }

    const std::shared_ptr<StreamSocket> socket = getSocket();
    if (!socket)
    {
        LOG_ERR_S("Invalid socket while reading incoming message");
        return;
    }

    if (socket->getInBuffer().empty())
    {
        LOG_DBG_S("No data to process from the socket");
        return;
    }

    // The kit's first packet. Before the upgrade the socket reads one packet per pass, so the
    // buffer holds this packet alone.
    try
    {
        const std::string jailId = "jail";
        const std::string configId;
        // Emptied before the ChildProcess is made, since making it turns the connection into a
        // WebSocket: a leftover hello would then be read as the start of a frame.
        socket->getInBuffer().clear();

        LOG_TRC_S("Calling make_shared<ChildProcess>, for NewChildren?");
        auto child = std::make_shared<ChildProcess>(KitPid, jailId, configId, socket);

        // A copy of the id, so that log lines can still name it after the handle has gone or its
        // own id has become -1.
        _pid = KitPid;
        _socketFD = socket->getFD();
        _childProcess = child;

        // Comes last because the list makes the kit available to other threads: the fields above
        // must be set before a broker can take it. The local `child` keeps the kit alive until the
        // list holds it.
        addNewChild(child);
    }
    catch (const std::exception&)
    {
        // The kit then exists without being a spare one; its messages are dropped.
    }
}

int PrisonerRequestDispatcher::getPollEvents(TimePoint /*now*/, std::int64_t& /*timeoutMaxMicroS*/)
{
    return POLLIN;
}

void PrisonerRequestDispatcher::performWrites(std::size_t /*capacity*/) {}

void PrisonerRequestDispatcher::onDisconnect()
{
    // The socket reports its end, and its destruction may report it again through this
    // dispatcher's destructor: the broker hears of it once.
    if (_disconnectReported)
        return;
    // Set before any work, so that a report that throws is not repeated by the destructor.
    _disconnectReported = true;

    LOG_DBG_S("Prisoner connection disconnected");

    const std::shared_ptr<ChildProcess> child = _childProcess.lock();
    // 0 stands for a kit already destroyed and -1 for a closed one; both fail the `> 0` tests
    // below, so neither the broker nor the spare list is touched.
    const int childPid = child ? child->getPid() : 0;
    if (childPid > 0)
    {
        if (const std::shared_ptr<DocumentBroker> docBroker = child->getDocumentBroker())
        {
            const DocumentBroker::DocumentState& state = docBroker->getDocState();
            // One reason is enough to make the end expected: with only a close requested, the
            // broker is told false and the line is logged at debug level.
            const bool unexpected = !state.isMarkedToDestroy() && !docBroker->isStopped() &&
                                    !state.isCloseRequested() && !state.isUnloadRequested() &&
                                    !SigUtil::getShutdownRequestFlag();
            if (unexpected)
                LOG_WRN_S("DocBroker [" << docBroker->getDocKeyForLog()
                                        << "] got disconnected from its Kit (" << childPid
                                        << ") unexpectedly. Closing");
            else
                LOG_DBG_S("DocBroker [" << docBroker->getDocKeyForLog()
                                        << "] disconnected from its Kit (" << childPid
                                        << ") as expected");
            docBroker->disconnectedFromKit(unexpected);
            return;
        }
    }

    if (_associatedWithBroker)
        return; // Its broker has gone already.

    if (SigUtil::getShutdownRequestFlag())
        return;

    if (childPid > 0)
    {
        LOG_WRN_S("Spare Kit (" << _pid << ") disconnected unexpectedly");
        MutexLock lock(NewChildrenLock);
        // Matched by pointer, not by id: with three spare kits, all of id 100, a search by id
        // would remove the first, whichever had left.
        const auto it = std::find(NewChildren.begin(), NewChildren.end(), child);
        if (it != NewChildren.end())
            NewChildren.erase(it);
        else
            LOG_WRN_S("Unknown Kit process closed with pid " << childPid);
        return;
    }

    LOG_DBG_S("Spare Kit (" << _pid << ") disconnected after it was closed");
}

void PrisonerRequestDispatcher::handleMessage(const std::vector<char>& data)
{
    const auto message = std::make_shared<Message>(
        data.data(), static_cast<std::ptrdiff_t>(data.size()), Message::Dir::Out);

    if (!getSocket())
        LOG_WRN_S("Message handler called but without valid socket. Expected #" << _socketFD);
    else
        LOG_TRC_S("Prisoner message [" << message->abbreviated() << ']');

    const std::shared_ptr<ChildProcess> child = _childProcess.lock();
    if (child && child->getPid() > 0)
    {
        if (const std::shared_ptr<DocumentBroker> docBroker = child->getDocumentBroker())
        {
            // Remembered for `onDisconnect`: once the broker has gone, the kit would otherwise
            // pass for a spare one and be searched for in the list.
            _associatedWithBroker = true;
            docBroker->handleInput(message);
            return;
        }

        LOG_WRN_S("Child " << child->getPid() << " has no DocBroker to handle message: ["
                           << message->abbreviated() << ']');
        return;
    }

    LOG_ERR_S("Cannot handle message with unassociated Kit (PID " << _pid << "): ["
                                                                  << message->abbreviated());
}
