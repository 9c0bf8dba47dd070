// The server's handles of its document kits.
//
// A `WSProcess` is the server's end of one kit connection: a name for the log, a process id,
// the connection's socket (held weakly: the poll that serves it owns it) and a WebSocket handler
// of its own through which the server writes to the kit. A `ChildProcess` is a kit that can host
// one document: the kit connection dispatcher makes it from the kit's first packet, the list of
// spare kits holds it until a document broker takes it, and from then on that broker owns it.
//
// Kits run inside the server's process, so the process id is not an operating-system process:
// every kit is given 100, and a kit is alive while its handle is open (id above 1). Closing
// sets the id to -1 for good.
//
// Threads: made on the prisoner poll thread. The id is atomic and may be read from any thread
// (`getPid`, `isAlive`). `moveSocketToPoll` runs on the destination poll's thread. The sending
// operations (`sendFrame`, `requestTermination`, `close`) run on the thread of the poll that
// owns the socket, which is the broker's once the kit has been handed over. The broker
// reference is set once, on the broker's thread, before any message of the kit reaches it.
#pragma once

#include "net/Socket.hpp"
#include "net/WebSocketHandler.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class DocumentBroker;

class WSProcess
{
public:
    /// Keeps `socket` weakly and `ws`, the handler the server writes to the kit through; logs
    /// "<name> ctor [<pid>].".
    WSProcess(std::string name, int pid, const std::shared_ptr<StreamSocket>& socket,
              std::shared_ptr<WebSocketHandler> ws);

    /// Closes the handle without telling the kit (the id becomes -1) and logs the end.
    virtual ~WSProcess();

    WSProcess(const WSProcess&) = delete;
    WSProcess& operator=(const WSProcess&) = delete;

    /// True while the handle is open: the id is above 1. Any thread.
    virtual bool isAlive() const { return _pid.load() > 1; }

    /// 100 for an open kit, -1 once closed. Any thread.
    int getPid() const { return _pid.load(); }

    /// Marks the handle closed (the id -1) without sending anything. Any thread.
    void markClosed() { _pid.store(-1); }

    const std::string& getName() const { return _name; }

    /// The kit connection's socket, or null once its poll has dropped it.
    std::shared_ptr<StreamSocket> getSocket() const { return _socket.lock(); }

    /// On `toPoll`'s thread: moves the socket from `fromPoll` to `toPoll` and returns once
    /// `fromPoll` has handed it over. False when the socket is gone, either poll is missing or
    /// the move could not be made (the socket then stays where it was, if it still exists).
    bool moveSocketToPoll(const std::shared_ptr<SocketPoll>& fromPoll,
                          const std::shared_ptr<SocketPoll>& toPoll) const;

    /// Sends `data` to the kit as one text (or binary) message and writes it at once. False
    /// without a sending handler or when the connection did not take the message (gone, closed,
    /// or `data` empty); an exception of the send is logged and passed on. Socket's thread.
    bool sendFrame(std::string_view data, bool binary = false, bool flush = true);

    /// Asks an open kit to end: sends it "exit". Nothing once the handle is closed. Socket's
    /// thread.
    void requestTermination();

    /// Ends the connection once: "exit" to the kit, then a normal close of the connection; the
    /// id becomes -1 in every case, also when a step throws (logged). Later calls do nothing.
    /// Socket's thread.
    void close();

protected:
    const std::string _name;

private:
    std::shared_ptr<WebSocketHandler> _ws;
    std::weak_ptr<StreamSocket> _socket;
    std::atomic<int> _pid;
};

class ChildProcess final : public WSProcess
{
public:
    /// A kit on its accepted `socket`: makes the sending handler for it, which marks the
    /// connection as a WebSocket (from then on the socket reads every waiting packet at once);
    /// throws std::runtime_error "Invalid socket while upgrading to WebSocket." without a
    /// socket. The remote-protocol descriptors would come with the connection; an emulated
    /// connection carries none, so both are -1.
    ChildProcess(int pid, std::string jailId, std::string configId,
                 const std::shared_ptr<StreamSocket>& socket);

    ~ChildProcess() override;

    const std::string& getJailId() const { return _jailId; }
    const std::string& getConfigId() const { return _configId; }

    /// Where the bytes of the kit's remote-protocol channel go while the broker lives.
    using KrpSink = std::function<void(const char* data, std::size_t length)>;

    /// Records the broker that took the kit over (weakly) and where the channel's bytes go
    /// (`krpSink`, called only while the broker lives). When both remote-protocol descriptors
    /// are valid, also opens the channel's sockets in `brokerPoll`; an emulated connection never
    /// has them. Broker's thread, once, before the kit's messages are to reach the broker.
    void bindBroker(const std::weak_ptr<DocumentBroker>& broker, KrpSink krpSink,
                    SocketPoll& brokerPoll);

    /// The broker that owns the kit, or null while the kit is spare or once the broker is gone.
    std::shared_ptr<DocumentBroker> getDocumentBroker() const { return _docBroker.lock(); }

    /// The descriptors of the remote-protocol channel, -1 when absent.
    int getKrpFromKitFd() const { return _krpFromKitFd; }
    int getKrpToKitFd() const { return _krpToKitFd; }

    /// A view's "krp <bytes>" message: the bytes after its four-byte prefix, written raw to
    /// the kit's remote-protocol channel. False without the channel (always here) and, with an
    /// error line, for a message of 3 bytes or less. Broker's thread.
    bool sendKrpMessage(std::string_view message);

    /// Hands bytes of the channel to the broker's sink. Broker's thread, while it lives.
    void forwardKrpToBroker(const std::string& bytes) const
    {
        if (_krpSink)
            _krpSink(bytes.data(), bytes.size());
    }

private:
    std::string _jailId;
    std::string _configId;
    std::weak_ptr<DocumentBroker> _docBroker;
    KrpSink _krpSink;
    const int _krpFromKitFd = -1;
    const int _krpToKitFd = -1;
    std::weak_ptr<StreamSocket> _krpFromKitSocket;
    std::weak_ptr<StreamSocket> _krpToKitSocket;
};

/// The handler of one socket of a kit's remote-protocol channel: whatever arrives goes to the
/// kit's broker (`BrokerKitMessages::forwardKrpToSession`) at once, and the input is emptied.
/// Nothing is ever written through it. The broker's poll owns the socket and so this handler;
/// the kit is read only on the poll's thread, while its broker holds it.
class KrpHandler final : public SimpleSocketHandler
{
public:
    explicit KrpHandler(ChildProcess* process) : _process(process) {}
    ~KrpHandler() override;

    /// Keeps the socket (weakly) and its descriptor.
    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;
    /// Relays the socket's unread bytes while the kit is open and has a broker; drops them
    /// otherwise. The input buffer is emptied either way.
    void handleIncomingMessage(SocketDisposition& disposition) override;
    /// Shuts the socket down.
    void onDisconnect() override;

private:
    ChildProcess* const _process;
    std::weak_ptr<StreamSocket> _socket;
};
