// The server's handles of its document kits; see Process.hpp.

#include "wsd/Process.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "net/SocketPoll.hpp"

#include <exception>
#include <utility>

// Holds the server's end of a kit connection and writes to the kit through it.
// `requestTermination` and `close` build on `sendFrame` and go by the atomic `_pid`, positive
// while the handle is open and -1 afterwards. `bindBroker` ties a kit to its broker and, given
// both descriptors, puts two raw sockets in the broker's poll: `sendKrpMessage` writes to one, and
// `KrpHandler` passes arriving bytes to the broker's sink. Sockets are held weakly, so they are
// locked before use and may turn out to be gone.
WSProcess::WSProcess(std::string name, int pid, const std::shared_ptr<StreamSocket>& socket,
                     std::shared_ptr<WebSocketHandler> ws)
    : _name(std::move(name)), _ws(std::move(ws)), _socket(socket), _pid(pid)
{
    LOG_INF(_name << " ctor [" << pid << "].");
}

WSProcess::~WSProcess()
{
    LOG_DBG('~' << _name << " dtor [" << _pid.load() << "].");
    // After `close` the id is already -1 and this is skipped; the members then release what they
    // hold by themselves.
    if (_pid.load() > 0)
    {
        _pid.store(-1);
        _ws.reset();
        _socket.reset();
    }
}

bool WSProcess::moveSocketToPoll(const std::shared_ptr<SocketPoll>& fromPoll,
                                 const std::shared_ptr<SocketPoll>& toPoll) const
{
    // Held for the whole move, so the socket cannot be destroyed between leaving one poll and
    // joining the other.
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
        return false;
    return SocketPoll::takeSocket(fromPoll, toPoll, socket);
}

bool WSProcess::sendFrame(std::string_view data, bool binary, bool flush)
{
    if (!_ws)
    {
        LOG_WRN("No socket to " << _name << " to send ["
                                << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(data))
                                << ']');
        return false;
    }

    try
    {
        // A load carries the document password and the author's private information.
        LOG_TRC("Send to " << _name << " message: ["
                           << Anonymizer::redactSecrets(ZIRAProtocol::abbreviateMessage(data))
                           << ']');
        const auto opcode =
            binary ? WebSocketHandler::WSOpCode::Binary : WebSocketHandler::WSOpCode::Text;
        // An empty message would read as the end of the stream at the kit: the handler drops
        // it, and a closed or gone connection takes nothing either.
        return _ws->sendFrame(_ws->getSocket(), data.data(), data.size(),
                              static_cast<unsigned char>(opcode) | WebSocketHandler::WSFrameFin,
                              flush) > 0;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Failed to send " << _name << " [" << _pid.load() << "] data ["
                                  << ZIRAProtocol::abbreviateMessage(data)
                                  << "] due to: " << ex.what());
        // Passed on to the caller; `close` catches it and still marks the handle closed.
        throw;
    }
}

void WSProcess::requestTermination()
{
    if (!isAlive())
        return;
    LOG_DBG("Stopping " << _name << " [" << _pid.load() << "] by sending 'exit' command");
    sendFrame("exit");
}

void WSProcess::close()
{
    if (_pid.load() < 0)
        return;

    try
    {
        LOG_DBG("Closing " << _name << " [" << _pid.load() << "].");
        // Sent before the shutdown, as no message can follow the close frame, and while the id is
        // still positive: `requestTermination` does nothing once it is -1.
        requestTermination();
        if (_ws)
            _ws->shutdownImpl(_ws->getSocket(), WebSocketHandler::StatusCodes::NORMAL_CLOSE, "",
                              false, false);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Error while closing child process: " << ex.what());
    }
    // Stands outside the try block, so the id changes even after a failed step and the next call
    // returns at the top.
    _pid.store(-1);
}

ChildProcess::ChildProcess(int pid, std::string jailId, std::string configId,
                           const std::shared_ptr<StreamSocket>& socket)
    : WSProcess("ChildProcess", pid, socket,
                std::make_shared<WebSocketHandler>(socket, /*request=*/nullptr)),
      _jailId(std::move(jailId)), _configId(std::move(configId))
{
}

ChildProcess::~ChildProcess() = default;

void ChildProcess::bindBroker(const std::weak_ptr<DocumentBroker>& broker, KrpSink krpSink,
                              SocketPoll& brokerPoll)
{
    // Recorded before the sockets join the poll, because `KrpHandler` drops whatever arrives while
    // no broker is set.
    _docBroker = broker;
    _krpSink = std::move(krpSink);
    // The channel needs both directions: with either descriptor missing, no socket is opened and
    // `sendKrpMessage` returns false.
    if (_krpFromKitFd == -1 || _krpToKitFd == -1)
        return;

    const auto open = [&](int fd)
    {
        std::shared_ptr<StreamSocket> socket = StreamSocket::createStreamSocket(
            std::string(), fd, Socket::Type::Unix, false, StreamSocket::HostType::LocalHost,
            std::make_shared<KrpHandler>(this), StreamSocket::ReadType::NormalRead,
            std::chrono::steady_clock::now());
        brokerPoll.insertNewSocket(socket);
        return std::weak_ptr<StreamSocket>(socket);
    };
    _krpFromKitSocket = open(_krpFromKitFd);
    _krpToKitSocket = open(_krpToKitFd);
}

bool ChildProcess::sendKrpMessage(std::string_view message)
{
    const std::shared_ptr<StreamSocket> socket = _krpToKitSocket.lock();
    if (!socket)
        return false;
    // The prefix takes four bytes: "krp abc" writes "abc", "krp " writes nothing yet returns true,
    // and "krp" is refused.
    if (message.size() <= 3)
    {
        LOG_ERR("KRP Message too short");
        return false;
    }
    // A bare prefix has no bytes to write; an empty write would read as the end of the stream.
    if (message.size() > 4)
        socket->send(message.substr(4), true);
    return true;
}

KrpHandler::~KrpHandler()
{
    _socket.reset();
}

void KrpHandler::onConnect(const std::shared_ptr<StreamSocket>& socket)
{
    _socket = socket;
    // Copied because the socket may have gone by the time `onDisconnect` logs the number.
    _fd = socket->getFD();
}

void KrpHandler::handleIncomingMessage(SocketDisposition& /*disposition*/)
{
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
    {
        LOG_ERR("Invalid socket while handling incoming client request");
        return;
    }

    Buffer& in = socket->getInBuffer();
    if (in.empty())
    {
        LOG_DBG("No data to process from the socket");
        return;
    }

    // A closed kit has the id -1 and is passed over. `broker` is not used by name, but holding it
    // keeps the broker alive while the sink runs.
    if (_process && _process->getPid() > 0)
        if (const std::shared_ptr<DocumentBroker> broker = _process->getDocumentBroker())
        {
            const std::string bytes = socket->getInputPayloads();
            if (!bytes.empty())
                _process->forwardKrpToBroker(bytes);
        }

    // Bytes that arrive while the kit has no broker are dropped.
    in.clear();
}

void KrpHandler::onDisconnect()
{
    LOG_TRC('#' << _fd << ": KrpHandler disconnected");
    if (const std::shared_ptr<StreamSocket> socket = _socket.lock())
    {
        socket->asyncShutdown();
        socket->syncShutdown();
    }
}
