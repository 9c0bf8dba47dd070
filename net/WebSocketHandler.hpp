// The message protocol of every connection that carries protocol messages.
//
// `WebSocketHandler` takes whole messages out of its stream socket's input buffer and hands each
// one to its message handler (a session), and sends each outgoing message as one packet. The
// transport keeps message boundaries, so no WebSocket framing is ever written or parsed: no
// header, opcode, mask, ping or close frame; text and binary messages travel alike. The
// WebSocket vocabulary (status codes, opcodes, the upgrade) stays for the layers above.
//
// Threads: used on its socket's poll thread only (`getThreadOwner`, which follows the socket's
// owner; 0 while the socket moves). Operations check it (logged, never fatal) unless
// `threadCheckBypass` is set. The socket is held weakly: every operation locks it for its
// duration and treats an expired socket as none.
#pragma once

#include "net/Socket.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class WebSocketHandler : public ProtocolHandlerInterface
{
public:
    /// Close status codes (RFC 6455 numbering); only logged in this system.
    enum class StatusCodes : std::uint16_t
    {
        NORMAL_CLOSE = 1000,
        ENDPOINT_GOING_AWAY = 1001,
        PROTOCOL_ERROR = 1002,
        PAYLOAD_TOO_BIG_1004 = 1004,
        RESERVED = 1005,
        RESERVED_ABNORMAL = 1006,
        MALFORMED_PAYLOAD = 1007,
        POLICY_VIOLATION = 1008,
        PAYLOAD_TOO_BIG = 1009,
        EXTENSION_REQUIRED = 1010,
        UNEXPECTED_CONDITION = 1011,
        RESERVED_TLS_FAILURE = 1015
    };

    /// The message kinds of `sendFrame` (they do not reach the wire).
    enum class WSOpCode : unsigned char
    {
        Continuation = 0x0,
        Text = 0x1,
        Binary = 0x2,
        Close = 0x8,
        Ping = 0x9,
        Pong = 0xa
    };

    /// The final-fragment flag, combined with an opcode.
    static constexpr unsigned char WSFrameFin = 0x80;

    /// For subclasses: no socket yet, `_fd` -1, owner the calling thread.
    WebSocketHandler(bool isClient, bool isMasking);

    /// A server end on an accepted connection; `request` (the request that opened it) is not
    /// read. Throws std::runtime_error "Invalid socket while upgrading to WebSocket." without a
    /// socket. Marks the socket as a WebSocket; no handshake reply is sent.
    template <typename RequestT>
    WebSocketHandler(const std::shared_ptr<StreamSocket>& socket, const RequestT& /*request*/)
        : WebSocketHandler(false, false)
    {
        attachSocket(socket);
    }

    ~WebSocketHandler() override;

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;
    void enableProcessInput(bool enable) override;
    bool processInputEnabled() const override;
    void handleIncomingMessage(SocketDisposition& disposition) override;
    int getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS) override;
    bool checkTimeout(TimePoint now) override;
    void performWrites(std::size_t capacity) override;
    void onDisconnect() override;
    int sendTextMessage(std::string_view msg, bool flush = false) const override;
    int sendBinaryMessage(std::string_view data, bool flush = false) const override;
    void shutdown(bool goingAway = false, std::string_view reason = {}) override;
    void getIOStats(std::uint64_t& sent, std::uint64_t& recv) override;
    void dumpState(std::ostream& os, const std::string& indent) const override;

    /// Receives one whole message: passes it to the message handler, when there is one.
    virtual void handleMessage(const std::vector<char>& data);

    /// Refuses every incoming message over `bytes` (0, the default: no limit) before it is
    /// copied out of the socket's input: it is dropped with a warning and the message handler
    /// hears of it (`MessageHandlerInterface::handleTooLargeMessage`). Owner thread.
    void setMaxIncomingMessageSize(std::uint64_t bytes) { _maxIncomingMessageSize = bytes; }

    /// An empty hook; nothing fills it.
    virtual void onMessageHook() {}

    /// Closes with `statusCode` (not silent): the socket shuts down once its output is written
    /// and stops reading; with `hard` it shuts down at once.
    void shutdownWithStatus(StatusCodes statusCode, std::string_view reason, bool hard = false);

    /// The close itself, on `socket` (which may be null).
    void shutdownImpl(const std::shared_ptr<StreamSocket>& socket, StatusCodes statusCode,
                      std::string_view reason, bool hard, bool silent);

    /// Appends `len` bytes to the socket's output as one message and writes it at once (`flags`
    /// and `flush` do not change that). Returns the bytes buffered after the append (before the
    /// write), 0 when the socket is not open, -1 without data or socket. Checks the socket's
    /// owner thread.
    int sendFrame(const std::shared_ptr<StreamSocket>& socket, const char* data, std::size_t len,
                  unsigned char flags, bool flush = true) const;

    /// Marks `socket` as a WebSocket connection ("Upgrading to WebSocket").
    void upgradeToWebSocket(const std::shared_ptr<StreamSocket>& socket);

    /// The socket, or null once it is gone.
    std::shared_ptr<StreamSocket> getSocket() const { return _socket.lock(); }

    bool isShuttingDown() const { return _shuttingDown.load(); }
    /// 0 until this side starts a close, then 3.
    std::uint8_t getCloseOrigin() const { return _closeOrigin; }

protected:
    /// Takes one input record into `_payload` and delivers it; false when the buffer is empty.
    bool handleTCPStream(const std::shared_ptr<StreamSocket>& socket);

    /// Writes nothing: logs and marks the close as started.
    void sendCloseFrame(const std::shared_ptr<StreamSocket>& socket, StatusCodes statusCode,
                        std::string_view reason);

    std::weak_ptr<StreamSocket> _socket;
    std::vector<char> _payload;
    bool _isClient;
    bool _isMasking;
    std::atomic<bool> _shuttingDown{false};
    std::uint8_t _closeOrigin = 0;
    std::uint64_t _maxIncomingMessageSize = 0;

private:
    void attachSocket(const std::shared_ptr<StreamSocket>& socket);
};
