// Sockets and stream sockets; see Socket.hpp.

#include "net/Socket.hpp"

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "net/NetUtil.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace net
{
// Moves packets between emulated descriptors and a protocol handler, and decides when a connection
// ends. Input is buffered as records, an 8-byte length followed by one packet; output is one run
// of bytes with a parallel queue of packet lengths, so packet boundaries survive buffering in both
// directions. `handlePoll` drives each pass: check limits, read, let the handler consume, write,
// then close if needed. Closing funnels through `ensureDisconnected`, which notifies the handler
// once. Buffers and handler belong to the owner thread, which the reading, writing and polling
// calls check.
DefaultValues Defaults;
} // namespace net

namespace
{

/// The length header of an input record.
constexpr std::size_t RecordHeaderSize = 8;

// Stores the lowest byte first whatever the host's byte order. For example 261 (0x0105) becomes
// the bytes 05 01 followed by six zeros.
void writeLittleEndian64(char* out, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t readLittleEndian64(const char* in)
{
    std::uint64_t value = 0;
    // The step through unsigned char matters where char is signed: a byte of 0xFF would otherwise
    // widen to all ones and overwrite the higher bytes.
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

/// True, with an error line for socket `fd`, for a packet that must not be sent: the peer would
/// read an empty one as the end of the stream.
bool refusedAsEmpty(int fd, const char* data, std::size_t len)
{
    if (data != nullptr && len != 0)
        return false;
    LOG_ERR('#' << fd
                << ": Refusing to send an empty packet: the peer would read it as the end of the "
                   "stream");
    return true;
}

} // namespace

// ---- dumpHex --------------------------------------------------------------------------------

void dumpHex(std::ostream& os, const char* legend, const char* prefix, const char* data,
             std::size_t size, bool skipDup, unsigned width)
{
    // A zero width would never advance the loop below.
    if (width == 0)
        width = 32;

    os << legend;

    std::string lastLine;
    std::size_t duplicates = 0;
    for (std::size_t j = 0; j < size; j += width)
    {
        std::string line = Util::hexDumpLine(data, size, j, width);
        const bool duplicate = skipDup && line == lastLine;
        if (!duplicate && duplicates > 0)
        {
            // The run of repeated lines ends: it is noted on a line of its own, so that the
            // line that ends it is shown too.
            os << prefix << "... dup " << (duplicates - 1) << "...\n";
            duplicates = 0;
        }

        // A repeated line still prints its offset, but no bytes. With a width of 32 the third line
        // starts "0x0040". The base and fill character are set back so that later numbers come out
        // decimal and unpadded.
        os << prefix << "0x" << std::hex << std::setw(4) << std::setfill('0') << j << std::dec
           << std::setfill(' ') << "  ";
        if (duplicate)
            ++duplicates;
        else
        {
            os << line;
            lastLine = std::move(line);
        }
        os << '\n';
    }
    os.flush();
}

// ---- SocketDisposition ----------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, SocketDisposition::Type type)
{
    switch (type)
    {
    case SocketDisposition::Type::CONTINUE:
        return os << "Type::CONTINUE";
    case SocketDisposition::Type::CLOSED:
        return os << "Type::CLOSED";
    case SocketDisposition::Type::TRANSFER:
        return os << "Type::TRANSFER";
    }
    // Reached for a value outside the enumerators, for instance one made by a cast.
    return os << "Type::Unknown";
}

// ---- Socket ---------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, Socket::Type type)
{
    switch (type)
    {
    case Socket::Type::IPv4:
        return os << "IPv4";
    case Socket::Type::IPv6:
        return os << "IPv6";
    case Socket::Type::All:
        return os << "All";
    case Socket::Type::Unix:
        return os << "Unix";
    }
    return os << "Unknown";
}

// The delegating constructor below ends here too. A negative descriptor gives an object that is
// closed from the start instead of an exception, and the constructing thread becomes the owner.
Socket::Socket(int fd, Type type, TimePoint creationTime)
    : _creationTime(creationTime), _lastSeenTime(creationTime), _fd(fd), _type(type),
      _closed(fd < 0)
{
    init();
}

Socket::Socket(Type type, TimePoint creationTime) : Socket(fakeSocketSocket(), type, creationTime)
{
}

Socket::~Socket()
{
    LOG_TRC_S("Socket dtor");
    closeFD();
}

void Socket::init()
{
    _ignoreInput = false;
    _owner.set(ProcUtil::getThreadId());
    LOG_DBG("Created socket #" << _fd << ". Thread affinity set to " << getThreadOwner());
}

void Socket::writeDescription(std::ostream& os) const
{
    os << "Socket[#" << _fd << ", " << _type << " @ " << _clientAddress << ':' << _clientPort
       << ']';
}

void Socket::writeLogPrefix(std::ostream& os) const
{
    os << '#' << _fd << ": ";
}

std::string Socket::description() const
{
    std::ostringstream os;
    writeDescription(os);
    return os.str();
}

// The qualified call bypasses the virtual one, so the text has the plain form even for a derived
// socket.
std::string Socket::baseDescription() const
{
    std::ostringstream os;
    Socket::writeDescription(os);
    return os.str();
}

void Socket::assertCorrectThread(const Log::SourceLocationGetter& callerLocation) const
{
    _owner.check(callerLocation);
}

void Socket::ignoreInput()
{
    LOG_TRC_S("Ignore further input on socket");
    _ignoreInput = true;
}

void Socket::setThreadOwner(ProcUtil::ThreadId owner, Log::SourceLocationGetter callerLocation)
{
    // `set` returns the previous owner, so a call that changes nothing logs nothing.
    const ProcUtil::ThreadId old = _owner.set(owner);
    if (old != owner)
        LOG_TRC_S_LOC(callerLocation, "Thread affinity of Socket #" << _fd << " set to " << owner
                                                                    << " (was " << old << ')');
}

void Socket::resetThreadOwner(Log::SourceLocationGetter callerLocation)
{
    const ProcUtil::ThreadId old = _owner.reset();
    if (old != 0)
        LOG_TRC_S_LOC(callerLocation, "Resetting thread affinity of Socket #"
                                          << _fd << " while in transit (was " << old << ')');
}

void Socket::syncShutdown()
{
    LOG_TRC_S("Socket shutdown RDWR. " << description());
    // The flag makes repeated calls harmless: the descriptor is shut down at most once here, and
    // not at all if a poll pass has already marked the socket closed.
    if (!_closed)
    {
        _closed = true;
        fakeSocketShutdown(_fd);
    }
}

// Releases the descriptor once. The stored number is negated afterwards, so 7 becomes -7 and later
// log lines can still be matched to the connection; 0 has no negative and becomes -1. A second
// call sees a negative number and returns.
void Socket::closeFD()
{
    if (_fd < 0)
        return;

    fakeSocketClose(_fd);
    // Logged before the negation below, so the line shows the real number.
    LOG_DBG_S("Closed socket " << baseDescription());
    _fd = (_fd == 0 ? -1 : -_fd);
}

// ---- StreamSocket ---------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, StreamSocket::WSState state)
{
    return os << (state == StreamSocket::WSState::WS ? "WS" : "HTTP");
}

StreamSocket::StreamSocket(std::string host, int fd, Type type, bool /*isClient*/,
                           HostType /*hostType*/, ReadType /*readType*/, TimePoint creationTime)
    : Socket(fd, type, creationTime), _hostname(std::move(host))
{
    LOG_TRC_S("StreamSocket ctor");
}

// Tells the handler about the end if no one has yet, then drops it, and shuts down before the base
// destructor closes the descriptor. The notification checks the thread, so a socket that is still
// connected must be destroyed on its owner thread.
StreamSocket::~StreamSocket()
{
    LOG_TRC_S("StreamSocket dtor called with pending write: " << _outBuffer.size()
                                                              << ", read: " << _inBuffer.size());
    if (!_disconnectNotified)
        ensureDisconnected();

    _socketHandler.reset();

    if (!_shutdownSignalled.exchange(true))
        syncShutdown();
}

std::shared_ptr<StreamSocket> StreamSocket::createStreamSocket(
    std::string host, int fd, Type type, bool isClient, HostType hostType,
    std::shared_ptr<ProtocolHandlerInterface> handler, ReadType readType, TimePoint creationTime)
{
    if (!handler)
        throw std::runtime_error("StreamSocket " + std::to_string(fd) +
                                 " expects a valid SocketHandler instance.");

    auto socket = std::make_shared<StreamSocket>(std::move(host), fd, type, isClient, hostType,
                                                 readType, creationTime);
    // This cannot move into the constructor: `setHandler` needs `shared_from_this`, which works
    // once a shared pointer owns the object.
    socket->setHandler(std::move(handler));
    return socket;
}

// Replaces the handler and connects the new one to this socket. The old handler is released
// without an `onDisconnect`. A null handler leaves the socket without one.
void StreamSocket::setHandler(std::shared_ptr<ProtocolHandlerInterface> handler)
{
    LOG_TRC_S("setHandler");
    resetHandler();
    // Take the shared reference first: on a socket not owned by one this throws before
    // anything changed.
    std::shared_ptr<StreamSocket> self = shared_from_this();
    _socketHandler = std::move(handler);
    if (_socketHandler)
    {
        // The owner must be set before `onConnect`, so that owner-checked calls made from there
        // pass.
        _socketHandler->setThreadOwner(getThreadOwner());
        _socketHandler->onConnect(self);
    }
}

void StreamSocket::resetHandler()
{
    LOG_TRC_S("resetHandler");
    _socketHandler.reset();
}

// Queues one packet and tries to write it at once if `flush` is set. True means queued, not sent:
// the result of the flush is not passed on. A zero or negative length is treated as empty and
// refused.
bool StreamSocket::send(const char* data, int length, bool flush)
{
    assertCorrectThread();
    if (!queueOutgoing(data, length > 0 ? static_cast<std::size_t>(length) : 0))
        return false;
    if (flush)
        writeOutgoingData();
    return true;
}

bool StreamSocket::queueOutgoing(const char* data, std::size_t len)
{
    if (refusedAsEmpty(getFD(), data, len))
        return false;
    _outBuffer.append(data, len);
    // Each append to the buffer gets its own length, so the lengths add up to the buffered bytes;
    // `writeOutgoingData` relies on this to cut the packets apart again.
    _outPackets.push_back(len);
    return true;
}

int StreamSocket::writeOrQueue(const char* data, std::size_t len)
{
    if (refusedAsEmpty(getFD(), data, len))
        return 0;

    // The common case, an idle socket, costs no copy into the buffer.
    std::size_t taken = 0;
    // Writing directly is allowed only while nothing is queued, or this message would overtake
    // earlier ones. A length above INT_MAX does not fit `writeData` and takes the queue, which
    // sends it in pieces.
    if (_outBuffer.empty() && len <= static_cast<std::size_t>(INT_MAX))
    {
        const int result = writeData(data, static_cast<int>(len));
        if (result > 0)
        {
            taken = static_cast<std::size_t>(result);
            _bytesSent += taken;
            if (taken == len)
                return result;
        }
    }

    // A short or failed write: the rest waits its turn, and writing it again reports the error.
    queueOutgoing(data + taken, len - taken);
    // If 4 of 10 bytes were taken above, the other 6 now form a packet of their own. After a
    // failed write `taken` is 0 and the whole message is queued.
    return writeOutgoingData();
}

// Only raises the flag. `getPollEvents` then asks for POLLOUT, and `handlePoll` shuts the socket
// down once the output buffer has drained.
void StreamSocket::asyncShutdown()
{
    _shutdownSignalled.exchange(true);
    LOG_TRC_S("Async shutdown requested");
}

void StreamSocket::shutdown()
{
    syncShutdown();
}

void StreamSocket::ensureDisconnected()
{
    assertCorrectThread();
    if (_disconnectNotified)
        return;

    // Set before the callback, so that a nested call from `onDisconnect` returns at once. The
    // local reference keeps the handler alive even if the callback resets it on this socket.
    _disconnectNotified = true;
    if (std::shared_ptr<ProtocolHandlerInterface> handler = _socketHandler)
        handler->onDisconnect();

    // Skipped when the descriptor was already shut down or the socket marked closed. Code that
    // wants the shutdown must therefore call this before it sets `_closed`.
    if (!_closed)
    {
        asyncShutdown();
        shutdown();
    }
}

bool StreamSocket::checkRemoval(TimePoint /*now*/)
{
    // Only sockets of the network address types are removed for inactivity, and every
    // stream socket of this system is a Unix one.
    return false;
}

int StreamSocket::getPollEvents(TimePoint now, std::int64_t& timeoutMaxMicroS)
{
    assertCorrectThread();
    int events = _socketHandler ? _socketHandler->getPollEvents(now, timeoutMaxMicroS) : POLLIN;
    // A pending shutdown needs POLLOUT even with an empty buffer, since otherwise an idle
    // connection might not wake the poll to finish closing.
    if (!_outBuffer.empty() || _shutdownSignalled.load())
        events |= POLLOUT;
    return events;
}

int StreamSocket::readData(char* buf, int len)
{
    assertCorrectThread();
    if (_ignoreInput)
        return -1;
    return static_cast<int>(fakeSocketRead(_fd, buf, static_cast<std::size_t>(len)));
}

int StreamSocket::writeData(const char* buf, int len)
{
    assertCorrectThread();
    return static_cast<int>(fakeSocketWrite(_fd, buf, static_cast<std::size_t>(len)));
}

// Copies the payloads of the complete records and consumes nothing. Records with payloads of 3 and
// 2 bytes take 11 + 10 = 21 bytes in the buffer and give 5 bytes here.
std::string StreamSocket::getInputPayloads() const
{
    std::string payloads;
    std::size_t offset = 0;
    const std::string_view in = _inBuffer.view();
    while (in.size() - offset >= RecordHeaderSize)
    {
        const std::uint64_t length = readLittleEndian64(in.data() + offset);
        // Compared by subtraction, because adding the header size to a huge length could wrap
        // around. The loop condition guarantees that the right side is not negative.
        if (length > in.size() - offset - RecordHeaderSize)
            break;
        payloads.append(in.substr(offset + RecordHeaderSize, static_cast<std::size_t>(length)));
        offset += RecordHeaderSize + static_cast<std::size_t>(length);
    }
    return payloads;
}

// Appends waiting packets to the input buffer as records and returns the payload bytes read,
// headers not counted. With nothing read, the result is 0 or negative from the layer below, and
// `handlePoll` takes 0 as the end of the stream.
int StreamSocket::readIncomingData()
{
    assertCorrectThread();

    if (_ignoreInput)
    {
        LOG_WRN_S("Ignoring attempted read from " << _fd);
        return 0;
    }

    LOG_TRC_S("readIncomingData #" << _fd);

    ssize_t available = fakeSocketAvailableDataLength(_fd);
    if (available <= 0)
        return static_cast<int>(available);

    int total = 0;
    while (true)
    {
        const int n = available > INT_MAX ? INT_MAX : static_cast<int>(available);

        // Read the packet straight behind its record header in the input buffer.
        const std::size_t before = _inBuffer.size();
        // Header and payload space are reserved together, so a 5-byte packet grows the buffer by
        // 13 bytes. The header is filled in after the read has succeeded.
        char* record = _inBuffer.appendSpace(RecordHeaderSize + static_cast<std::size_t>(n));
        const int r = readData(record + RecordHeaderSize, n);
        if (r != n)
        {
            // Removes the reserved space, as a record without a valid header would spoil the
            // parsing of what follows. Packets read earlier in this call stay, and their total
            // hides the failure until the next read.
            _inBuffer.truncate(before);
            return total > 0 ? total : r;
        }

        writeLittleEndian64(record, static_cast<std::uint64_t>(r));
        _bytesReceived += static_cast<std::uint64_t>(n);
        total += r;

        // Before the WebSocket state one call reads one packet.
        if (_wsState != WSState::WS)
            return total;

        // In the WebSocket state the loop goes on until no packet is waiting. If the last query
        // fails after something was read, the total is returned and a later pass meets the
        // condition again.
        available = fakeSocketAvailableDataLength(_fd);
        if (available <= 0)
            return total > 0 ? total : static_cast<int>(available);
    }
}

// Writes queued packets in order until the buffer is drained or a write fails. The result is that
// of the last write, not a total, and 0 if nothing was queued; errno belongs to the same loop.
// With packets of 5 and 3 bytes, writes of 5 and then 2 leave a front length of 1, and the next
// write sends that last byte.
int StreamSocket::writeOutgoingData()
{
    assertCorrectThread();

    int savedErrno = 0;
    int result = 0;
    // Written bytes are dropped from the buffer once, at the end, so that many queued
    // messages never move the rest of a large buffer once per message.
    std::size_t written = 0;
    const std::size_t buffered = _outBuffer.size();
    while (written < buffered)
    {
        // One message, one packet: never merge two queued messages.
        const std::size_t packet = _outPackets.empty() ? buffered - written : _outPackets.front();
        // A packet above INT_MAX goes out in several writes, with the front length holding what is
        // left of it.
        const int len = packet > INT_MAX ? INT_MAX : static_cast<int>(packet);

        result = writeData(_outBuffer.getBlock() + written, len);
        if (result > 0)
            LOG_TRC_S("Wrote " << result << " bytes of " << (buffered - written)
                               << " buffered data");
        else if (result < 0)
        {
            // Saved before the log calls, which may change errno.
            savedErrno = errno;
            if (savedErrno != EAGAIN && savedErrno != EWOULDBLOCK)
                LOG_ERR_S("Socket write returned " << result << Log::sysErrorSuffix(savedErrno));
        }

        if (result == 0 || (result < 0 && (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK)))
            LOG_TRC_S("Write failed, have " << (buffered - written) << " buffered bytes"
                                            << Log::sysErrorSuffix(savedErrno));

        // An interrupted write took nothing, so the same bytes are tried again at the same
        // position.
        if (result < 0 && savedErrno == EINTR)
            continue;
        if (result <= 0)
            break;

        _bytesSent += static_cast<std::uint64_t>(result);
        written += static_cast<std::size_t>(result);
        if (!_outPackets.empty())
        {
            // Keeps the front length equal to the unsent part of its packet, so that the next
            // write starts and ends on the right bytes.
            if (static_cast<std::size_t>(result) >= _outPackets.front())
                _outPackets.pop_front();
            else
                _outPackets.front() -= static_cast<std::size_t>(result);
        }
    }

    if (written > 0)
        _outBuffer.eraseFirst(written);
    if (_outBuffer.empty())
        _outPackets.clear();

    // Logging and erasing may have changed errno, and `handlePoll` reads it right after this call.
    // It is 0 when no write failed.
    errno = savedErrno;
    return result;
}

// The length counts raw buffer bytes, record headers included. Removing part of a record would
// make the following bytes be read as a length, so callers should drop whole records.
void StreamSocket::eraseFirstInputBytes(std::size_t len)
{
    const std::size_t size = _inBuffer.size();
    if (len > size)
    {
        LOG_ERR_S("Attempted to remove: " << len << " which is > size: " << size << " clamped to "
                                          << size);
        len = size;
    }
    if (len != 0)
        _inBuffer.eraseFirst(len);
}

// Removes the oldest record and returns its payload without the header. Without a complete record
// the buffer stays as it is. A record of length 0 gives an empty string, which differs from no
// result.
std::optional<std::string> StreamSocket::takeFirstInputRecord()
{
    assertCorrectThread();
    const std::string_view in = _inBuffer.view();
    if (in.size() < RecordHeaderSize)
        return std::nullopt;
    const std::uint64_t length = readLittleEndian64(in.data());
    if (length > in.size() - RecordHeaderSize)
        return std::nullopt;
    // The copy must come before the erase, because `in` is a view into the buffer.
    std::string record(in.substr(RecordHeaderSize, static_cast<std::size_t>(length)));
    _inBuffer.eraseFirst(RecordHeaderSize + static_cast<std::size_t>(length));
    return record;
}

void StreamSocket::ignoreInput()
{
    Socket::ignoreInput();
    // Emptying the buffer also ends the input loop of `handlePoll` if the handler calls this while
    // it is consuming.
    _inBuffer.clear();
}

void StreamSocket::setThreadOwner(ProcUtil::ThreadId owner,
                                  Log::SourceLocationGetter callerLocation)
{
    // The handler follows in the same call; if its owner differed from the socket's, its own
    // thread checks would fail.
    Socket::setThreadOwner(owner, callerLocation);
    if (_socketHandler)
        _socketHandler->setThreadOwner(owner, callerLocation);
}

void StreamSocket::resetThreadOwner(Log::SourceLocationGetter callerLocation)
{
    Socket::resetThreadOwner(callerLocation);
    if (_socketHandler)
        _socketHandler->resetThreadOwner(callerLocation);
}

void StreamSocket::writeDescription(std::ostream& os) const
{
    os << "StreamSocket[#" << _fd << ", " << _wsState << ", " << _type << " @ ";
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    if (_type == Type::IPv6)
        os << '[' << _clientAddress << "]:" << _clientPort;
    else
        os << _clientAddress << ':' << _clientPort;
    os << ']';
}

// Over the function-size limit on purpose: the outcomes of one poll pass (read, handle, write,
// close) in the order they must happen.
//
// Granted at 160 lines.
// NOLINTNEXTLINE(readability-function-size)
void StreamSocket::handlePoll(SocketDisposition& disposition, TimePoint now, int events)
{
    assertCorrectThread();

    // A timeout only marks the socket closed. `onDisconnect` is not fired here; it comes with a
    // later `ensureDisconnected`, at the latest from the destructor.
    if (_socketHandler && _socketHandler->checkTimeout(now))
    {
        _closed = true;
        disposition.setClosed();
        return;
    }

    if (!isOpen() || checkRemoval(now))
    {
        disposition.setClosed();
        return;
    }

    // Slow reader: warn once per excursion over 200 MiB.
    if (_outBuffer.size() > OutBufferWarnBytes)
    {
        if (!_outBufferWarned)
        {
            LOG_WRN_S("Outgoing buffer for socket #"
                      << _fd << " has grown to " << _outBuffer.size()
                      << " bytes; the peer appears to be reading slowly.");
            _outBufferWarned = true;
        }
    }
    else
        _outBufferWarned = false;

    // Buffer limit: too much held for too long ends the connection.
    const std::size_t maxBuffered = std::max(_inBuffer.size(), _outBuffer.size());
    // A default time point means "not over the limit". The first pass over it records the time,
    // and a pass at least `maxBufferedDuration` later closes the connection. A single pass at or
    // below the limit starts the clock afresh, so short bursts are tolerated.
    if (maxBuffered <= net::Defaults.maxBufferedBytes)
        _bufferOverLimitSince = TimePoint{};
    else if (_bufferOverLimitSince == TimePoint{})
        _bufferOverLimitSince = now;
    else if (now - _bufferOverLimitSince >= net::Defaults.maxBufferedDuration)
    {
        LOG_WRN_S("Socket #" << _fd << " has kept over " << net::Defaults.maxBufferedBytes
                             << " bytes buffered (in: " << _inBuffer.size()
                             << ", out: " << _outBuffer.size() << ") for more than "
                             << (net::Defaults.maxBufferedDuration.count() / 1000)
                             << " seconds; closing the connection to reclaim the memory.");
        // Must come before `_closed` is set, since it shuts the descriptor down only while the
        // socket still counts as open.
        ensureDisconnected();
        _closed = true;
        disposition.setClosed();
        return;
    }

    bool closing = false;
    if (events == 0)
    {
        // Without events there is work only if earlier input is still buffered, for example
        // because processing was switched off then. Otherwise the pass ends without touching
        // output or the last-seen time.
        if (_inBuffer.empty())
            return;
        _lastSeenTime = now;
    }
    else
    {
        _lastSeenTime = now;
        const bool hangup = (events & net::PollHangupMask) != 0;
        // Assumes the end on a hangup; the read below may overrule this while input is still
        // arriving.
        closing = hangup;

        if (events & net::PollInMask)
        {
            const int r = readIncomingData();
            // Taken at once, as the log line below may change errno.
            const int lastErrno = errno;
            LOG_TRC_S("Incoming data buffer " << _inBuffer.size() << " bytes, read result: " << r
                                              << ", events: 0x" << std::hex << events << std::dec
                                              << " (" << (hangup ? "closed" : "not closed") << ')');
            // A peer may send and then close, giving POLLIN and POLLHUP together. If 20 bytes are
            // read, the socket stays for now; a later pass reads 0 and closes it, so no packet
            // sent before the close is lost.
            if (r > 0 && hangup)
            {
                LOG_DBG_S("Closed but will drain incoming data per POLLIN");
                closing = false;
            }
            else if (r < 0 && hangup && (lastErrno == EAGAIN || lastErrno == EINTR))
            {
                LOG_DBG_S("Ignoring POLLHUP to drain incoming data as we had POLLIN but got "
                          << Util::symbolicErrno(lastErrno) << " on read");
                closing = false;
            }
            else if (r == 0 || (r < 0 && (lastErrno == EPIPE || lastErrno == ECONNRESET)))
            {
                LOG_DBG_S("Closed after reading. Read result: " << r << " errno: "
                                                                << Util::symbolicErrno(lastErrno));
                closing = true;
            }
        }
    }

    // Hand the input to the handler while it keeps consuming.
    std::size_t lastSize = 0;
    // A pass that leaves the size unchanged means the handler needs more input, and the loop stops
    // instead of spinning. The enabled flag is read anew each round because the handler may switch
    // processing off.
    while (!_inBuffer.empty() && _inBuffer.size() != lastSize && _inputProcessingEnabled.load())
    {
        lastSize = _inBuffer.size();
        // Fetched each round, since a handler may install its successor during the call; the local
        // reference keeps the old one alive until it returns.
        std::shared_ptr<ProtocolHandlerInterface> handler = _socketHandler;
        if (!handler)
            break;
        try
        {
            handler->handleIncomingMessage(disposition);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR_S("Error during handleIncomingMessage: " << exc.what());
            // Marks the socket for removal, but the output part below still runs.
            disposition.setClosed();
        }
        catch (...)
        {
            LOG_ERR_S("Error during handleIncomingMessage: unknown exception");
            disposition.setClosed();
        }
    }

    // Output: let the handler write, then flush, while the output keeps changing.
    bool disconnected = false;
    // Repeats because flushing makes room for more output. If the handler queues 100 bytes and all
    // are written, the size goes from 100 to 0 and it is asked again; once it adds nothing, the
    // size stays 0 and the loop ends.
    while (true)
    {
        if ((events & POLLOUT) && _socketHandler)
        {
            std::shared_ptr<ProtocolHandlerInterface> handler = _socketHandler;
            handler->performWrites(static_cast<std::size_t>(INT32_MAX));
        }

        // Tested after the handler has had its turn and only with an empty buffer, so queued
        // output leaves before the shutdown.
        if (_shutdownSignalled.load() && _outBuffer.empty())
        {
            LOG_TRC_S("Shutdown Signaled. Close Connection.");
            shutdown();
            disconnected = true;
            break;
        }

        // Measured after `performWrites`, so the comparison below sees just what the flush
        // removed.
        const std::size_t before = _outBuffer.size();
        if ((events & POLLOUT) && !_outBuffer.empty())
        {
            const int r = writeOutgoingData();
            const int lastErrno = errno;
            // These two errors mean the peer is gone. With others, such as EAGAIN, the unsent
            // bytes stay buffered for a later POLLOUT.
            if (r < 0 && (lastErrno == ECONNRESET || lastErrno == EPIPE))
            {
                LOG_DBG_S("Disconnected while writing (" << Util::symbolicErrno(lastErrno) << "): "
                                                         << std::strerror(lastErrno) << ')');
                disconnected = true;
                break;
            }
        }

        if (_outBuffer.size() == before)
            break;
    }

    if (!disconnected && !closing)
    {
        // The handler may have shut the socket down during this pass, so the poll must be told
        // even though no hangup was seen.
        if (!isOpen())
            disposition.setClosed();
        return;
    }

    LOG_TRC_S("Closed. Firing onDisconnect.");
    // Does nothing if the handler was already notified, and skips the shutdown if the loop above
    // has done it.
    ensureDisconnected();
    _closed = true;
    disposition.setClosed();
}

void StreamSocket::dumpState(std::ostream& os)
{
    // `getPollEvents` needs a wait it may lower; this one, 64 seconds, is discarded. That call
    // also checks the owner, so the dump has to run on the owner thread.
    std::int64_t timeoutMaxMicroS = 64000000;
    const int events = getPollEvents(std::chrono::steady_clock::now(), timeoutMaxMicroS);
    os << '\t' << std::setw(6) << _fd << "\t0x" << std::hex << events << std::dec
       << (_ignoreInput ? "\t\tignore\t" : "\t\tprocess\t") << std::setw(7) << _inBuffer.size()
       << '\t' << std::setw(7) << _inBuffer.capacity() << '\t' << std::setw(6) << _outBuffer.size()
       << '\t' << std::setw(7) << _outBuffer.capacity() << '\t' << " r: " << std::setw(6)
       << _bytesReceived << "\t w: " << std::setw(6) << _bytesSent << '\t' << _clientAddress
       << '\t';

    if (_socketHandler)
        _socketHandler->dumpState(os, "\n\t");

    if (!_inBuffer.empty())
        dumpHex(os, "\t\tinBuffer:\n", "\t\t", _inBuffer.getBlock(), _inBuffer.size());

    // An empty buffer is still reported while its offset is not zero.
    if (_outBuffer.getOffset() != 0 || !_outBuffer.empty())
    {
        os << "\t\t"
           << "Buffer size: " << _outBuffer.size() << " offset: " << _outBuffer.getOffset() << '\n';
        if (!_outBuffer.vector().empty())
            dumpHex(os, "\t\toutBuffer:\n", "\t\t", _outBuffer.vector());
    }
}
