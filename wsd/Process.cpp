// The server's handles of its document kits; see Process.hpp.

#include "wsd/Process.hpp"

#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "net/SocketPoll.hpp"

#include <exception>
#include <utility>

WSProcess::WSProcess(std::string name, int pid, const std::shared_ptr<StreamSocket>& socket,
                     std::shared_ptr<WebSocketHandler> ws)
    : _name(std::move(name)), _ws(std::move(ws)), _socket(socket), _pid(pid)
{
    LOG_INF(_name << " ctor [" << pid << "].");
}

WSProcess::~WSProcess()
{
    LOG_DBG('~' << _name << " dtor [" << _pid.load() << "].");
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
    const std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
        return false;
    return SocketPoll::takeSocket(fromPoll, toPoll, socket);
}

bool WSProcess::sendFrame(std::string_view data, bool binary, bool flush)
{
    if (!_ws)
    {
        LOG_WRN("No socket to " << _name << " to send [" << ZIRAProtocol::abbreviateMessage(data)
                                << ']');
        return false;
    }

    try
    {
        LOG_TRC("Send to " << _name << " message: [" << ZIRAProtocol::abbreviateMessage(data)
                           << ']');
        const auto opcode =
            binary ? WebSocketHandler::WSOpCode::Binary : WebSocketHandler::WSOpCode::Text;
        _ws->sendFrame(_ws->getSocket(), data.data(), data.size(),
                       static_cast<unsigned char>(opcode) | WebSocketHandler::WSFrameFin, flush);
        return true;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Failed to send " << _name << " [" << _pid.load() << "] data ["
                                  << ZIRAProtocol::abbreviateMessage(data)
                                  << "] due to: " << ex.what());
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
        requestTermination();
        if (_ws)
            _ws->shutdownImpl(_ws->getSocket(), WebSocketHandler::StatusCodes::NORMAL_CLOSE, "",
                              false, false);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Error while closing child process: " << ex.what());
    }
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

void ChildProcess::bindBroker(const std::shared_ptr<DocumentBroker>& broker)
{
    _docBroker = broker;
}
