// The listening socket; see ServerSocket.hpp.

#include "net/ServerSocket.hpp"

#include "common/Log.hpp"
#include "net/FakeSocket.h"
#include "net/NetUtil.hpp"
#include "net/SocketPoll.hpp"

#include <cerrno>

// Turns readiness of a listening descriptor into connected sockets for another poll. A readable
// event makes `handlePoll` call `accept`, which takes one pending connection and lets the factory
// wrap it; the result is then queued into the client poll. The disposition is left alone whatever
// the outcome.
ServerSocket::ServerSocket(Socket::Type type, TimePoint creationTime, SocketPoll& clientPoller,
                           std::shared_ptr<SocketFactory> socketFactory)
    : Socket(type, creationTime), _sockFactory(std::move(socketFactory)),
      _clientPoller(clientPoller)
{
}

ServerSocket::~ServerSocket()
{
    _sockFactory.reset();
}

bool ServerSocket::bind(Type /*type*/, int /*port*/)
{
    return true;
}

bool ServerSocket::listen(int /*backlog*/)
{
    if (fakeSocketListen(getFD()) < 0)
    {
        // Read errno before logging, which may change it.
        const int err = errno;
        LOG_ERR_S("Failed to listen" << Log::sysErrorSuffix(err));
        return false;
    }
    LOG_TRC_S("Listening");
    return true;
}

std::shared_ptr<Socket> ServerSocket::accept()
{
    const int fd = fakeSocketAccept4(getFD());
    if (fd < 0)
        return nullptr;

    LOG_TRC_S("Accepted socket #" << fd << ", creating socket object.");
    try
    {
        return _sockFactory ? _sockFactory->create(fd, Socket::Type::Unix) : nullptr;
    }
    catch (const std::exception& exc)
    {
        // The exception stops here, so a failed creation does not unwind into the poll loop.
        LOG_ERR_S("Failed to create client socket #" << fd << ". Error: " << exc.what());
    }
    return nullptr;
}

int ServerSocket::getPollEvents(TimePoint /*now*/, std::int64_t& /*timeoutMaxMicroS*/)
{
    return POLLIN;
}

void ServerSocket::handlePoll(SocketDisposition& /*disposition*/, TimePoint /*now*/, int events)
{
    // `accept` blocks when nothing is pending, so a pass without a readable bit must end here.
    if ((events & net::PollInMask) == 0)
        return;

    std::shared_ptr<Socket> socket = accept();
    if (!socket)
        return;

    LOG_TRC_S("Accepted client #" << socket->getFD() << ", " << socket->description());
    _clientPoller.insertNewSocket(socket);
}

void ServerSocket::dumpState(std::ostream& os)
{
    os << '\t' << getFD() << "\t<accept>\n";
}
