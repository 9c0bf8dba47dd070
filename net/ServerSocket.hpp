// The listening socket: accepts emulated connections and hands each one, made into a socket
// object by a `SocketFactory`, to its client poll.
//
// Threads: belongs to the thread of the poll that holds it; accepting, the factory call and the
// hand-over all run there. The hand-over goes through the client poll's insertion queue, which
// is safe from any thread. The client poll must outlive the listening socket.
#pragma once

#include "net/Socket.hpp"

#include <cstdint>
#include <memory>
#include <ostream>

/// Makes the socket object of an accepted connection (held through shared references only).
class SocketFactory
{
public:
    virtual ~SocketFactory() = default;

    /// Called on the listening socket's poll thread with the accepted descriptor and the type
    /// Unix. Returns the connection's socket, or null; may throw a std::exception.
    virtual std::shared_ptr<Socket> create(int physicalFd, Socket::Type type) = 0;
};

class ServerSocket : public Socket
{
public:
    /// The listening type given to `bind`; without effect on emulated descriptors.
    enum class Type : std::uint8_t
    {
        Local = 0,
        Public = 1
    };

    /// Takes a new descriptor (`fakeSocketSocket`); the calling thread becomes the owner.
    ServerSocket(Socket::Type type, TimePoint creationTime, SocketPoll& clientPoller,
                 std::shared_ptr<SocketFactory> socketFactory);
    ~ServerSocket() override;

    /// Always true: emulated descriptors have no addresses.
    virtual bool bind(Type type, int port);

    /// Starts listening (the backlog is not used: a listener holds one pending connection).
    /// False, with an ERR line, when the descriptor cannot listen.
    bool listen(int backlog = 64);

    /// Accepts one pending connection (blocks until one is pending: call after POLLIN) and has
    /// the factory make its socket. Null when the accept fails or the factory throws or
    /// returns nothing.
    virtual std::shared_ptr<Socket> accept();

    int getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS) override;

    /// On POLLIN: accepts and queues the new socket into the client poll.
    void handlePoll(SocketDisposition& disposition, TimePoint now, int events) override;

    /// "\t<fd>\t<accept>\n".
    void dumpState(std::ostream& os) override;

private:
    std::shared_ptr<SocketFactory> _sockFactory;
    SocketPoll& _clientPoller;
};
