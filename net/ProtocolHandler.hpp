// The interfaces between a stream socket and what gives its bytes meaning: the protocol handler
// that the socket drives (`ProtocolHandlerInterface`, implemented by the WebSocket handler) and
// the receiver of whole messages behind it (`MessageHandlerInterface`, the session base).
//
// Threads: a handler is used on its socket's owner thread; its owner follows the socket's
// (0 while the socket moves between polls), and its owner-only operations check it.
#pragma once

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

class MessageHandlerInterface;
class SocketDisposition;
class StreamSocket;

/// The protocol handler of one stream socket: gives the socket's bytes their meaning.
/// Always owned through shared references; the socket holds it. Used on the socket's owner
/// thread; its owner follows the socket's (0 while the socket moves).
class ProtocolHandlerInterface : public std::enable_shared_from_this<ProtocolHandlerInterface>
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    ProtocolHandlerInterface();
    virtual ~ProtocolHandlerInterface();

    ProtocolHandlerInterface(const ProtocolHandlerInterface&) = delete;
    ProtocolHandlerInterface& operator=(const ProtocolHandlerInterface&) = delete;

    /// The socket has been made and this handler installed on it.
    virtual void onConnect(const std::shared_ptr<StreamSocket>& socket) = 0;

    /// Switches the processing of input on or off (the default does nothing).
    virtual void enableProcessInput(bool /*enable*/) {}
    virtual bool processInputEnabled() const { return true; }

    /// Consumes what it can of the socket's input buffer.
    virtual void handleIncomingMessage(SocketDisposition& disposition) = 0;

    /// The events wanted; may lower the maximum wait (microseconds).
    virtual int getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS) = 0;

    /// True closes the socket (no handler of this system answers true).
    virtual bool checkTimeout(TimePoint /*now*/) { return false; }

    /// The socket is writable: write up to `capacity` bytes of queued output.
    virtual void performWrites(std::size_t capacity) = 0;

    /// An empty hook; nothing fills it.
    virtual void onIdle() {}

    /// The connection has ended.
    virtual void onDisconnect() = 0;

    /// Forgets the message handler (checks the thread first).
    virtual void dispose();

    /// Sends one message; the result is the bytes now queued, or 0 / -1 on failure.
    virtual int sendTextMessage(std::string_view msg, bool flush = false) const = 0;
    virtual int sendBinaryMessage(std::string_view data, bool flush = false) const = 0;

    /// Closes the connection cooperatively (status 1001 when going away, else 1000).
    virtual void shutdown(bool goingAway = false, std::string_view reason = {}) = 0;

    /// The socket's byte counters (0 and 0 without a socket).
    virtual void getIOStats(std::uint64_t& sent, std::uint64_t& recv) = 0;

    /// Writes the indent (the default); handlers add their own state.
    virtual void dumpState(std::ostream& os, const std::string& indent) const { os << indent; }

    /// Installs the receiver of whole messages (checks the thread first).
    void setMessageHandler(const std::shared_ptr<MessageHandlerInterface>& msgHandler);
    const std::shared_ptr<MessageHandlerInterface>& getMessageHandler() const
    {
        return _msgHandler;
    }

    void setThreadOwner(ProcUtil::ThreadId owner,
                        Log::SourceLocationGetter callerLocation = std::source_location::current());
    void
    resetThreadOwner(Log::SourceLocationGetter callerLocation = std::source_location::current());
    ProcUtil::ThreadId getThreadOwner() const { return _owner.get(); }

    /// The socket's descriptor, -1 until connected; every log line starts with "#<fd>: ".
    int getFD() const { return _fd; }

protected:
    /// The owner check (skipped while `threadCheckBypass` is set).
    void assertCorrectThread(
        const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const;

    std::shared_ptr<MessageHandlerInterface> _msgHandler;
    int _fd = -1;
    ProcUtil::ThreadOwner _owner;
};

/// A handler that only reads: it asks for input and writes and sends nothing (the first handler
/// of a connection, or one whose bytes go elsewhere at once). Its byte counters read 0.
class SimpleSocketHandler : public ProtocolHandlerInterface
{
public:
    /// Readable input only.
    int getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS) override;
    void performWrites(std::size_t /*capacity*/) override {}
    int sendTextMessage(std::string_view /*msg*/, bool /*flush*/) const override { return 0; }
    int sendBinaryMessage(std::string_view /*data*/, bool /*flush*/) const override { return 0; }
    void shutdown(bool /*goingAway*/, std::string_view /*reason*/) override {}
    void getIOStats(std::uint64_t& sent, std::uint64_t& recv) override { sent = recv = 0; }
};

/// The receiver of a connection's whole messages (the session base derives from it). Holds the
/// protocol handler it sends through; the two keep each other alive until one is disposed.
class MessageHandlerInterface : public std::enable_shared_from_this<MessageHandlerInterface>
{
public:
    explicit MessageHandlerInterface(std::shared_ptr<ProtocolHandlerInterface> protocol)
        : _protocol(std::move(protocol))
    {
    }
    virtual ~MessageHandlerInterface() = default;

    MessageHandlerInterface(const MessageHandlerInterface&) = delete;
    MessageHandlerInterface& operator=(const MessageHandlerInterface&) = delete;

    /// Breaks the mutual references: the handler forgets this, this forgets the handler.
    virtual void dispose();

    virtual bool hasQueuedMessages() const = 0;
    virtual void writeQueuedMessages(std::size_t capacity) = 0;
    virtual void handleMessage(const std::vector<char>& data) = 0;
    /// A message of `size` bytes, whose first word is `firstWord` (at most 64 bytes of it), was
    /// refused unread: it is over the connection's limit. Nothing by default.
    virtual void handleTooLargeMessage(std::string_view /*firstWord*/, std::uint64_t /*size*/) {}
    virtual void onDisconnect() {}
    virtual void dumpState(std::ostream& os) = 0;

    const std::shared_ptr<ProtocolHandlerInterface>& getProtocol() const { return _protocol; }

protected:
    std::shared_ptr<ProtocolHandlerInterface> _protocol;
};
