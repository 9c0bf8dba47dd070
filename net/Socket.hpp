// Sockets and stream sockets over the emulated transport (net/FakeSocket.h).
//
// A `Socket` is what a `SocketPoll` (net/SocketPoll.hpp) waits on: one emulated descriptor,
// its address type, the thread that owns it, and its counters. A `StreamSocket` is one
// connection: it reads whole packets into its input buffer (`Buffer`, net/Buffer.hpp), lets its
// protocol handler (`ProtocolHandlerInterface`, net/ProtocolHandler.hpp) consume them, collects
// the handler's output and writes it, and shuts itself down and tells its handler when the
// connection ends.
//
// Message boundaries: the transport keeps them (one write is one packet, one read one packet).
// The input buffer stores each packet as a record (8-byte little-endian length, then the bytes);
// the output buffer remembers where each queued message ends and writes exactly one packet per
// message, so two messages never share a packet. A zero-length packet at the front of the input
// reads as the end of the stream, so nothing here ever sends an empty message.
//
// Threads: a socket, its handler and its buffers belong to the thread of the poll that holds
// it (`getThreadOwner`; 0 while the socket moves between polls). Owner-only operations check it
// with `ProcUtil::ThreadOwner::check` (logged, never fatal) unless `threadCheckBypass` is set.
// Safe from any thread: the getters of the owner, descriptor and flags, `asyncShutdown`,
// `setInputProcessingEnabled` / `isInputProcessingEnabled`.
#pragma once

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "net/Buffer.hpp"
#include "net/ProtocolHandler.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

class Socket;
class SocketPoll;
class StreamSocket;
class ProtocolHandlerInterface;
class MessageHandlerInterface;

namespace net
{

/// The process-wide socket defaults. Fields are plain so that tests can lower the limits; the
/// program never changes them.
struct DefaultValues
{
    /// Listed in the server's start-up log; no socket is removed for inactivity.
    std::chrono::microseconds inactivityTimeout{3600000000};
    /// Listed in the server's start-up log.
    std::size_t maxExtConnections = 200000;
    /// Listed in the server's start-up log.
    std::chrono::microseconds pongTimeout{60000000};
    /// A stream socket whose larger buffer stays above this ...
    std::size_t maxBufferedBytes = 104857600;
    /// ... for this long is closed.
    std::chrono::milliseconds maxBufferedDuration{120000};
};

extern DefaultValues Defaults;

} // namespace net

/// Writes a hex dump of `data`: `legend`, then one line per started block of `width` bytes:
/// `prefix`, "0x" + the offset in at least four lower-case hex digits, two blanks and
/// `Util::hexDumpLine`. With `skipDup`, a line equal to the previous one writes no text, and the
/// first differing line after such a run is written as "... dup <n - 1>...". Flushes `os`.
void dumpHex(std::ostream& os, const char* legend, const char* prefix, const char* data,
             std::size_t size, bool skipDup = true, unsigned width = 32);
inline void dumpHex(std::ostream& os, const char* legend, const char* prefix,
                    const std::vector<char>& data, bool skipDup = true, unsigned width = 32)
{
    dumpHex(os, legend, prefix, data.data(), data.size(), skipDup, width);
}

/// What one round of a socket's event handling leaves for its poll.
/// Made and carried out by the poll on its own thread.
class SocketDisposition final
{
public:
    enum class Type : std::uint8_t
    {
        CONTINUE = 0,
        CLOSED = 1,
        TRANSFER = 2
    };

    /// Runs on the target poll's thread once the socket has been queued there.
    using MoveFunction = std::function<void(const std::shared_ptr<Socket>&)>;

    explicit SocketDisposition(std::shared_ptr<Socket> socket) : _socket(std::move(socket)) {}

    /// The round ends the connection: the poll drops the socket.
    void setClosed() { _type = Type::CLOSED; }

    /// Moves the socket to `target` (made by the poll only, for a socket transfer).
    void setTransfer(SocketPoll& target, MoveFunction move)
    {
        _socketMove = std::move(move);
        _toPoll = &target;
        _type = Type::TRANSFER;
    }

    const std::shared_ptr<Socket>& getSocket() const { return _socket; }
    Type getType() const { return _type; }
    bool isContinue() const { return _type == Type::CONTINUE; }
    bool isClosed() const { return _type == Type::CLOSED; }
    bool isTransfer() const { return _type == Type::TRANSFER; }

    /// Carries the disposition out on the socket's owner thread: for a transfer, clears the
    /// socket's owner and queues its arrival on the target poll (starting that poll's thread
    /// when it was never started). True when nothing had to move or the arrival was queued.
    /// (Defined with the socket poll.)
    bool execute();

private:
    MoveFunction _socketMove;
    std::shared_ptr<Socket> _socket;
    SocketPoll* _toPoll = nullptr;
    Type _type = Type::CONTINUE;
};

std::ostream& operator<<(std::ostream& os, SocketDisposition::Type type);

/// One emulated descriptor waited on by a poll. Abstract.
class Socket
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// The address type. Stream sockets of this system are Unix, listeners All.
    enum class Type : std::uint8_t
    {
        IPv4 = 0,
        IPv6 = 1,
        All = 2,
        Unix = 3
    };

    /// Takes `fd` (already made). A negative descriptor makes a closed socket.
    Socket(int fd, Type type, TimePoint creationTime);

    /// Makes its own descriptor with `fakeSocketSocket` (listening sockets).
    Socket(Type type, TimePoint creationTime);

    virtual ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    /// "Socket[#<fd>, <type> @ <address>:<port>]".
    virtual void writeDescription(std::ostream& os) const;

    /// The events wanted for this pass; may lower the pass's maximum wait (microseconds).
    virtual int getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS) = 0;

    /// Handles this pass's returned events (0 included) and leaves the verdict in `disposition`.
    virtual void handlePoll(SocketDisposition& disposition, TimePoint now, int events) = 0;

    virtual bool hasBufferedData() const { return false; }
    virtual std::size_t getBufferCapacity() const { return 0; }

    /// Writes this socket's line of the poll's socket table.
    virtual void dumpState(std::ostream& /*os*/) {}

    /// Stops reading input for good; the poll stops asking for it.
    virtual void ignoreInput();

    /// Makes `owner` the owning thread (the poll does this when it takes the socket in).
    virtual void
    setThreadOwner(ProcUtil::ThreadId owner,
                   Log::SourceLocationGetter callerLocation = std::source_location::current());

    /// Clears the owner while the socket moves between polls.
    virtual void
    resetThreadOwner(Log::SourceLocationGetter callerLocation = std::source_location::current());

    /// "#<fd>: ", the start of every log line about this socket.
    void writeLogPrefix(std::ostream& os) const;

    /// `writeDescription` as text.
    std::string description() const;

    /// Shuts the descriptor down at once (once): the peer sees the end of the stream.
    void syncShutdown();

    /// Closes the descriptor; it is then stored negated (-1 for descriptor 0). Idempotent.
    void closeFD();

    /// The descriptor, its state and the owner, as last set: safe from any thread.
    int getFD() const { return _fd.load(std::memory_order_relaxed); }
    Type type() const { return _type; }
    bool isOpen() const { return getFD() >= 0 && !isClosed(); }
    bool isClosed() const { return _closed.load(std::memory_order_relaxed); }
    bool isIgnoringInput() const { return _ignoreInput.load(std::memory_order_relaxed); }
    ProcUtil::ThreadId getThreadOwner() const { return _owner.get(); }
    TimePoint getCreationTime() const { return _creationTime; }
    TimePoint getLastSeenTime() const { return _lastSeenTime; }
    std::uint64_t bytesSent() const { return _bytesSent; }
    std::uint64_t bytesRcvd() const { return _bytesReceived; }
    const std::string& clientAddress() const { return _clientAddress; }
    int clientPort() const { return _clientPort; }

protected:
    /// The owner check of owner-only operations (skipped while `threadCheckBypass` is set).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const;

    std::string _clientAddress;
    TimePoint _creationTime;
    TimePoint _lastSeenTime;
    std::uint64_t _bytesSent = 0;
    std::uint64_t _bytesReceived = 0;
    ProcUtil::ThreadOwner _owner{0};
    int _clientPort = 0;
    /// Written on the owner thread only; atomic so that other threads may read them.
    std::atomic<int> _fd;
    Type _type;
    std::atomic<bool> _closed;
    std::atomic<bool> _ignoreInput{false};

private:
    void init();
    /// The `Socket` form of the description, also for derived sockets.
    std::string baseDescription() const;
};

std::ostream& operator<<(std::ostream& os, Socket::Type type);

/// A connection: reads whole packets, hands them to its protocol handler, writes the
/// handler's output one packet per message. Always owned through shared references.
class StreamSocket : public Socket, public std::enable_shared_from_this<StreamSocket>
{
public:
    /// Accepted but without effect in this system.
    enum class HostType : std::uint8_t
    {
        Other = 0,
        LocalHost = 1
    };

    /// Accepted but without effect in this system.
    enum class ReadType : std::uint8_t
    {
        NormalRead = 0,
        UseRecvmsgExpectFD = 1
    };

    /// The input state: before the WebSocket state one read call takes one packet, after it
    /// every queued packet.
    enum class WSState : std::uint8_t
    {
        HTTP = 0,
        WS = 1
    };

    StreamSocket(std::string host, int fd, Type type, bool isClient, HostType hostType,
                 ReadType readType = ReadType::NormalRead,
                 TimePoint creationTime = std::chrono::steady_clock::now());
    ~StreamSocket() override;

    /// Makes the socket and installs `handler` (whose `onConnect` runs at once).
    /// Throws std::runtime_error "StreamSocket <fd> expects a valid SocketHandler instance."
    /// when `handler` is null.
    static std::shared_ptr<StreamSocket>
    createStreamSocket(std::string host, int fd, Type type, bool isClient, HostType hostType,
                       std::shared_ptr<ProtocolHandlerInterface> handler,
                       ReadType readType = ReadType::NormalRead,
                       TimePoint creationTime = std::chrono::steady_clock::now());

    /// Installs the protocol handler: it gets the socket's owner and its `onConnect`. The
    /// socket must be owned by a shared reference (else std::bad_weak_ptr).
    void setHandler(std::shared_ptr<ProtocolHandlerInterface> handler);
    void resetHandler();
    const std::shared_ptr<ProtocolHandlerInterface>& getHandler() const { return _socketHandler; }

    /// Queues `length` bytes as one message; with `flush`, writes at once. Owner thread. Null
    /// data or a length of 0 or less is refused (ERR, false, nothing queued): an empty packet
    /// reads as the end of the stream at the peer.
    bool send(const char* data, int length, bool flush = true);
    bool send(std::string_view data, bool flush = true)
    {
        return send(data.data(), static_cast<int>(data.size()), flush);
    }

    /// Queues `len` bytes as one outgoing packet without writing (no owner check; the caller
    /// checked). Null data or a length of 0 is refused like `send` does.
    bool queueOutgoing(const char* data, std::size_t len);

    /// Sends `len` bytes as one outgoing packet now: straight from `data` when nothing is queued
    /// before them, else behind the queued ones (`queueOutgoing`, then `writeOutgoingData`).
    /// What the socket does not take stays queued. Returns the last write's result, as
    /// `writeOutgoingData` does; 0 for null data or a length of 0, refused like `send` does.
    /// Owner thread; no owner check (the caller checked).
    int writeOrQueue(const char* data, std::size_t len);

    /// Requests a shutdown once the pending output is written. Any thread.
    void asyncShutdown();
    bool isShutdownSignalled() const { return _shutdownSignalled.load(); }

    /// Shuts the descriptor down at now (`Socket::syncShutdown`).
    virtual void shutdown();

    /// Tells the handler of the disconnect and shuts down, once.
    void ensureDisconnected();

    /// Always false: no stream socket of this system is removed for inactivity.
    bool checkRemoval(TimePoint now);

    int getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS) override;
    void handlePoll(SocketDisposition& disposition, TimePoint now, int events) override;

    /// Reads whole packets into the input buffer (one in the HTTP state, all queued in the WS
    /// state). Returns the bytes read, 0 at end of stream, or a negative result with errno.
    virtual int readIncomingData();

    /// Writes every queued message, one packet each. Returns the last write's result (0 when
    /// nothing was written); errno holds the last error.
    virtual int writeOutgoingData();

    virtual int readData(char* buf, int len);
    virtual int writeData(const char* buf, int len);

    /// Drops `len` consumed bytes from the front of the input (clamped, with an ERR line).
    void eraseFirstInputBytes(std::size_t len);

    /// Takes the first input record out of the buffer and returns its bytes; nullopt, with
    /// nothing taken, when the buffer holds no whole record. What follows it stays. Owner thread.
    std::optional<std::string> takeFirstInputRecord();

    Buffer& getInBuffer() { return _inBuffer; }
    const Buffer& getInBuffer() const { return _inBuffer; }

    /// The bytes of every whole packet in the input buffer, in order, without their record
    /// headers: what a peer that speaks a plain byte stream sent.
    std::string getInputPayloads() const;
    const Buffer& getOutBuffer() const { return _outBuffer; }
    /// The number of queued outgoing messages.
    std::size_t getOutgoingPacketCount() const { return _outPackets.size(); }

    bool hasBufferedData() const override { return !_outBuffer.empty() || !_inBuffer.empty(); }
    std::size_t getBufferCapacity() const override
    {
        return _inBuffer.capacity() + _outBuffer.capacity();
    }

    void writeDescription(std::ostream& os) const override;
    void dumpState(std::ostream& os) override;
    void ignoreInput() override;
    void setThreadOwner(ProcUtil::ThreadId owner, Log::SourceLocationGetter callerLocation =
                                                      std::source_location::current()) override;
    void resetThreadOwner(
        Log::SourceLocationGetter callerLocation = std::source_location::current()) override;

    WSState getWSState() const { return _wsState; }
    bool isWebSocket() const { return _wsState == WSState::WS; }
    void setWebSocket() { _wsState = WSState::WS; }

    bool isInputProcessingEnabled() const { return _inputProcessingEnabled.load(); }
    void setInputProcessingEnabled(bool enabled) { _inputProcessingEnabled.store(enabled); }

    const std::string& hostname() const { return _hostname; }

    /// The slow-reader warning threshold of the output buffer (200 MiB).
    static constexpr std::size_t OutBufferWarnBytes = 209715200;

private:
    std::string _hostname;
    TimePoint _bufferOverLimitSince{};
    Buffer _inBuffer;
    Buffer _outBuffer;
    /// The length of each queued outgoing message, in order; they add up to the output size.
    std::deque<std::size_t> _outPackets;
    std::shared_ptr<ProtocolHandlerInterface> _socketHandler;
    WSState _wsState = WSState::HTTP;
    std::atomic<bool> _shutdownSignalled{false};
    std::atomic<bool> _inputProcessingEnabled{true};
    bool _disconnectNotified = false;
    bool _outBufferWarned = false;
};

std::ostream& operator<<(std::ostream& os, StreamSocket::WSState state);
