// The message protocol over stream sockets; see WebSocketHandler.hpp.

#include "net/WebSocketHandler.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "net/NetUtil.hpp"

#include <algorithm>
#include <iomanip>

namespace
{

// Moves messages between a stream socket's buffers and a message handler. Input arrives as
// records, an 8-byte little-endian length and then the payload; handleIncomingMessage() drains
// them through handleTCPStream(), which copies a payload out, erases its record and delivers it.
// For output, getPollEvents() asks for POLLOUT while the message handler has messages queued,
// performWrites() lets it write them, and both send methods end in sendFrame(). Closing goes
// through shutdownImpl(), which shares the `_shuttingDown` flag with sendFrame().
constexpr std::size_t RecordHeaderSize = 8;

// Reads exactly 8 bytes, so the caller checks the size first. The bytes 05 01 followed by six
// zeros give 5 + 1 * 256 = 261. The cast through unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the higher bits.
std::uint64_t readLittleEndian64(const char* in)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

} // namespace

// Masking is kept for a client only: (false, true) leaves `_isMasking` false.
WebSocketHandler::WebSocketHandler(bool isClient, bool isMasking)
    : _isClient(isClient), _isMasking(isClient && isMasking)
{
}

WebSocketHandler::~WebSocketHandler() = default;

// Throws before it touches a member. Unlike onConnect(), it also marks the socket as a WebSocket
// straight away.
void WebSocketHandler::attachSocket(const std::shared_ptr<StreamSocket>& socket)
{
    if (!socket)
        throw std::runtime_error("Invalid socket while upgrading to WebSocket.");

    _socket = socket;
    _fd = socket->getFD();
    upgradeToWebSocket(socket);
}

void WebSocketHandler::upgradeToWebSocket(const std::shared_ptr<StreamSocket>& socket)
{
    LOG_TRC_S("Upgrading to WebSocket");
    if (socket)
        socket->setWebSocket();
}

void WebSocketHandler::onConnect(const std::shared_ptr<StreamSocket>& socket)
{
    assertCorrectThread();
    if (!socket)
        return;

    _socket = socket;
    _fd = socket->getFD();
    LOG_TRC_S("Connected to WS Handler " << static_cast<const void*>(this));
}

void WebSocketHandler::enableProcessInput(bool enable)
{
    if (std::shared_ptr<StreamSocket> socket = _socket.lock())
        socket->setInputProcessingEnabled(enable);
}

bool WebSocketHandler::processInputEnabled() const
{
    assertCorrectThread();
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    // Without a socket the answer is true, the same as for a socket that has input switched on.
    return socket ? socket->isInputProcessingEnabled() : true;
}

void WebSocketHandler::handleIncomingMessage(SocketDisposition& /*disposition*/)
{
    assertCorrectThread();

    // The locked pointer keeps the socket alive for the whole loop, even if a message handler
    // drops its own reference meanwhile.
    std::shared_ptr<StreamSocket> socket = _socket.lock();
    if (!socket)
    {
        LOG_ERR_S("No socket associated with WebSocketHandler " << static_cast<const void*>(this));
        return;
    }

    // A socket that came through onConnect() may not be marked yet; its first input does it.
    if (!socket->isWebSocket())
        socket->setWebSocket();

    // Every queued message, in order, until the message handler switches input off.
    while (socket->isInputProcessingEnabled() && handleTCPStream(socket))
    {
    }
}

// True means one record was consumed, delivered or refused, and the next may follow; false ends
// the caller's loop. Both paths for a malformed record empty the whole buffer, because without a
// believable length there is no telling where the next record starts.
bool WebSocketHandler::handleTCPStream(const std::shared_ptr<StreamSocket>& socket)
{
    Buffer& in = socket->getInBuffer();
    if (in.empty())
        return false;

    if (in.size() < RecordHeaderSize)
    {
        // The socket only ever stores whole records; a torn one is dropped rather than misread.
        LOG_ERR_S("Dropping a truncated input record of " << in.size() << " bytes");
        socket->eraseFirstInputBytes(in.size());
        return false;
    }

    const std::uint64_t length = readLittleEndian64(in.getBlock());
    // Subtracting from the size cannot underflow after the check above, whereas adding the header
    // to `length` could wrap for a huge value. With 20 bytes buffered, a length of 12 fits and 13
    // does not.
    if (length > in.size() - RecordHeaderSize)
    {
        LOG_ERR_S("Dropping an input record of " << length << " bytes with only "
                                                 << (in.size() - RecordHeaderSize) << " buffered");
        socket->eraseFirstInputBytes(in.size());
        return false;
    }

    const char* begin = in.getBlock() + RecordHeaderSize;
    if (_maxIncomingMessageSize != 0 && length > _maxIncomingMessageSize)
    {
        constexpr std::size_t HeadBytes = 64;
        const std::string_view head(begin, std::min<std::size_t>(length, HeadBytes));
        // Copied into a string because `begin` and `head` point into the buffer that is erased
        // below. For "load url=x" the word is "load"; with no space or newline in the first 64
        // bytes, it is all of them.
        const std::string word(head.substr(0, head.find_first_of(" \n")));
        LOG_WRN_S("Refusing an incoming message of " << length << " bytes, over the limit of "
                                                     << _maxIncomingMessageSize << ": ["
                                                     << Anonymizer::escapeForLog(word) << ']');
        socket->eraseFirstInputBytes(static_cast<std::size_t>(length) + RecordHeaderSize);
        if (std::shared_ptr<MessageHandlerInterface> msgHandler = _msgHandler)
            msgHandler->handleTooLargeMessage(word, length);
        // The refused record was skipped exactly, header included, so the ones behind it are still
        // readable.
        return true;
    }
    _payload.insert(_payload.end(), begin, begin + length);
    // Erased only after the copy, as `begin` points into this buffer, and before delivery, so a
    // message whose handler throws is not delivered again.
    socket->eraseFirstInputBytes(static_cast<std::size_t>(length) + RecordHeaderSize);

    try
    {
        handleMessage(_payload);
    }
    catch (...)
    {
        // The exception stops here: the payload is still emptied below and the loop goes on to the
        // next record.
        LOG_ERR_S("Error during handleMessage: " << Exceptions::current());
    }

    // A large message's storage goes with it: a connection that once carried one keeps none.
    constexpr std::size_t MaxKeptPayloadCapacity = 65536;
    // clear() keeps the capacity; swapping with an empty vector gives the storage back.
    if (_payload.capacity() > MaxKeptPayloadCapacity)
        std::vector<char>().swap(_payload);
    else
        _payload.clear();
    return true;
}

void WebSocketHandler::handleMessage(const std::vector<char>& data)
{
    // Held for the call: the message handler may dispose itself while it handles the message.
    if (std::shared_ptr<MessageHandlerInterface> msgHandler = _msgHandler)
        msgHandler->handleMessage(data);
}

// The timeout drops to 0 only while input processing is on. With it off, handleIncomingMessage()
// would leave the buffer as it is, and a zero timeout would make the poll spin.
int WebSocketHandler::getPollEvents(TimePoint /*now*/, std::int64_t& timeoutMaxMicroS)
{
    assertCorrectThread();
    // Messages that arrived buffered with a moved socket are served in the next pass rather
    // than at the socket's next event.
    if (const std::shared_ptr<StreamSocket> socket = _socket.lock();
        socket && !socket->getInBuffer().empty() && socket->isInputProcessingEnabled())
        timeoutMaxMicroS = 0;
    int events = POLLIN;
    if (_msgHandler && _msgHandler->hasQueuedMessages())
        events |= POLLOUT;
    return events;
}

bool WebSocketHandler::checkTimeout(TimePoint /*now*/)
{
    assertCorrectThread();
    return false;
}

void WebSocketHandler::performWrites(std::size_t capacity)
{
    assertCorrectThread();
    // The local copy keeps the message handler alive through the call, even if `_msgHandler` is
    // reset during it.
    if (std::shared_ptr<MessageHandlerInterface> msgHandler = _msgHandler)
        msgHandler->writeQueuedMessages(capacity);
}

void WebSocketHandler::onDisconnect()
{
    assertCorrectThread();
    if (std::shared_ptr<MessageHandlerInterface> msgHandler = _msgHandler)
        msgHandler->onDisconnect();
}

int WebSocketHandler::sendTextMessage(std::string_view msg, bool flush) const
{
    assertCorrectThread();
    return sendFrame(_socket.lock(), msg.data(), msg.size(),
                     static_cast<unsigned char>(WSOpCode::Text) | WSFrameFin, flush);
}

int WebSocketHandler::sendBinaryMessage(std::string_view data, bool flush) const
{
    assertCorrectThread();
    return sendFrame(_socket.lock(), data.data(), data.size(),
                     static_cast<unsigned char>(WSOpCode::Binary) | WSFrameFin, flush);
}

int WebSocketHandler::sendFrame(const std::shared_ptr<StreamSocket>& socket, const char* data,
                                std::size_t len, unsigned char /*flags*/, bool /*flush*/) const
{
    // An empty packet would read as the end of the stream at the peer.
    if (len == 0 || data == nullptr || !socket)
    {
        LOG_DBG_S("Socket or data missing. Cannot send WS frame");
        return -1;
    }

    if (socket->getFD() < 0 || socket->isClosed())
    {
        LOG_DBG_S("Socket is not open. Cannot send WS frame");
        return 0;
    }

    // The socket's owner, not the handler's: the handler may be in transit.
    ProcUtil::checkOwner(socket->getThreadOwner());

    // Taken before the write, since writeOrQueue() may change the buffer. With 100 bytes waiting
    // and a message of 20 the result is 120, however much the socket then accepts.
    const std::size_t buffered = socket->getOutBuffer().size();
    LOG_TRC_S("WebSocketHandler: Writing " << len << " bytes to #" << socket->getFD()
                                           << " in addition to " << buffered << " bytes buffered");

    // What counts as accepted: this message and everything queued before it.
    const std::size_t result = buffered + len;

    // Always at once: one message leaves as one packet.
    socket->writeOrQueue(data, len);

    // During a close, leftover output gets one more write attempt here; what still remains is only
    // logged.
    if (_shuttingDown.load() && !socket->getOutBuffer().empty())
    {
        socket->writeOutgoingData();
        if (!socket->getOutBuffer().empty())
            LOG_WRN_S("Shutting down but " << socket->getOutBuffer().size()
                                           << " bytes couldn't be flushed and still remain in the "
                                              "output buffer");
    }

    // Clamped because the return type is int: a larger sum would not fit and could come out
    // negative, like the error value.
    return result > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(result);
}

void WebSocketHandler::shutdown(bool goingAway, std::string_view reason)
{
    assertCorrectThread();
    shutdownImpl(_socket.lock(),
                 goingAway ? StatusCodes::ENDPOINT_GOING_AWAY : StatusCodes::NORMAL_CLOSE, reason,
                 false, false);
}

void WebSocketHandler::shutdownWithStatus(StatusCodes statusCode, std::string_view reason,
                                          bool hard)
{
    shutdownImpl(_socket.lock(), statusCode, reason, hard, false);
}

// `silent`, or a close already in progress, skips the close origin and sendCloseFrame(), but the
// socket is shut down all the same. A null socket skips all of that and only resets the handler's
// own state.
void WebSocketHandler::shutdownImpl(const std::shared_ptr<StreamSocket>& socket,
                                    StatusCodes statusCode, std::string_view reason, bool hard,
                                    bool silent)
{
    if (socket)
    {
        const bool quiet = silent || _shuttingDown.load();
        // Set once and not reset here; a close that is silent from the start leaves it at 0.
        if (!quiet && _closeOrigin == 0)
            _closeOrigin = 3;

        LOG_TRC_S("Shutdown: Closing Connection " << (quiet ? "(silent)" : "(coop)"));
        // Comes before the shutdown calls because sendCloseFrame() returns early on a closed
        // socket, without raising `_shuttingDown`.
        if (!quiet)
            sendCloseFrame(socket, statusCode, reason);

        socket->asyncShutdown();
        socket->ignoreInput();
        if (hard)
            socket->shutdown();
    }

    _payload.clear();
    // sendCloseFrame() raises this flag and it is lowered here, so isShuttingDown() is false again
    // once the call returns.
    _shuttingDown = false;
}

void WebSocketHandler::sendCloseFrame(const std::shared_ptr<StreamSocket>& socket,
                                      StatusCodes statusCode, std::string_view reason)
{
    if (!socket)
    {
        LOG_ERR_S("No socket associated with WebSocketHandler " << static_cast<const void*>(this)
                                                                << " to send Close Frame to");
        return;
    }

    if (socket->isClosed() || socket->getFD() < 0)
    {
        LOG_DBG_S("Socket is not open. Cannot send Close Frame");
        return;
    }

    // exchange() returns the previous value, so only the call that raises the flag logs. The code
    // and reason go no further than this log line.
    if (!_shuttingDown.exchange(true))
        LOG_TRC_S("Shutdown websocket, code: " << static_cast<unsigned>(statusCode)
                                               << ", message: " << reason);
}

void WebSocketHandler::getIOStats(std::uint64_t& sent, std::uint64_t& recv)
{
    if (std::shared_ptr<StreamSocket> socket = _socket.lock())
    {
        sent = socket->bytesSent();
        recv = socket->bytesRcvd();
    }
    else
    {
        // The out parameters are written in both cases, so a caller never reads them uninitialised
        // when the socket is gone.
        sent = 0;
        recv = 0;
    }
}

void WebSocketHandler::dumpState(std::ostream& os, const std::string& indent) const
{
    // The cast matters: a std::uint8_t would be streamed as a character, not a number. The
    // milliseconds column is a constant 0.
    os << (_shuttingDown.load() ? "shutd " : "alive ") << "closeOrigin "
       << static_cast<unsigned>(_closeOrigin) << ' ' << std::setw(5) << 0 << "ms ";
    if (!_payload.empty())
        dumpHex(os, "\t\tws queued payload:\n", "\t\t", _payload);
    os << '\n';

    if (_msgHandler)
    {
        os << indent << "msgHandler:\n";
        _msgHandler->dumpState(os);
    }
}
