// The server's side of every kit connection.
//
// Kits connect to the kit listening socket on the prisoner poll. Each accepted connection gets
// its own `PrisonerRequestDispatcher` (made by `PrisonerSocketFactory`). The kit's first packet
// (its "hello"; the content is not read) makes the kit's `ChildProcess`, which joins the spare
// kits (`addNewChild`). From then on the connection carries whole messages: once a document
// broker owns the kit, each one goes to that broker's `DocumentBroker::handleInput`; while the
// kit is spare they are logged and dropped. The end of the connection is reported to the broker
// (`DocumentBroker::disconnectedFromKit`), or the spare kit leaves the list.
//
// Any in-process peer that connects and speaks first becomes a kit: the emulated descriptors
// cannot be reached from outside the process.
//
// Threads: the dispatcher belongs to the thread of the poll that holds its socket: the prisoner
// poll's until `getNewChild_Blocks` moves the socket to the broker's poll, the broker's after.
#pragma once

#include "net/ServerSocket.hpp"
#include "net/Socket.hpp"
#include "net/WebSocketHandler.hpp"

#include <cstdint>
#include <memory>
#include <vector>

class ChildProcess;

/// Makes the socket and dispatcher of an accepted kit connection. Prisoner poll thread.
class PrisonerSocketFactory final : public SocketFactory
{
public:
    std::shared_ptr<Socket> create(int physicalFd, Socket::Type type) override;
};

class PrisonerRequestDispatcher final : public WebSocketHandler
{
public:
    /// The process id every kit is given.
    static constexpr int KitPid = 100;

    PrisonerRequestDispatcher();

    /// Reports the end of the connection first when it was not reported and the kit is open.
    ~PrisonerRequestDispatcher() override;

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;

    /// Before the kit exists: the first packet makes it (the packet is dropped). After: every
    /// whole message is handed to `handleMessage`.
    void handleIncomingMessage(SocketDisposition& disposition) override;

    /// Input only: nothing is ever queued on this handler (the kit's `ChildProcess` writes).
    int getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS) override;
    void performWrites(std::size_t capacity) override;

    /// Tells the owning broker whether the kit went away as expected, or drops a spare kit from
    /// the list. Reported once per connection.
    void onDisconnect() override;

    /// One whole message of the kit: to the broker that owns the kit, else logged and dropped.
    void handleMessage(const std::vector<char>& data) override;

private:
    std::weak_ptr<ChildProcess> _childProcess;
    int _pid = 0;
    int _socketFD = -1;
    bool _associatedWithBroker = false;
    bool _disconnectReported = false;
};
