// Helpers shared by the network-core tests (header only): waiting, emulated pipes, and
// recording protocol and message handlers.

#pragma once

#include "common/Session.hpp"
#include "net/FakeSocket.h"
#include "net/Socket.hpp"
#include "net/WebSocketHandler.hpp"

#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nettest
{

using namespace std::chrono_literals;

using testsupport::waitFor;

/// A connected emulated pair: what is written on one end is read on the other.
struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(0, fakeSocketPipe2(fds)); }
    int a() const { return fds[0]; }
    int b() const { return fds[1]; }
};

/// Reads one whole packet from `fd`; "<errno N>" when the read fails.
inline std::string readPacket(int fd)
{
    const ssize_t available = fakeSocketAvailableDataLength(fd);
    if (available < 0)
        return "<errno " + std::to_string(errno) + ">";
    std::string data(static_cast<std::size_t>(available), '\0');
    const ssize_t n = fakeSocketRead(fd, data.data(), data.size());
    if (n < 0)
        return "<errno " + std::to_string(errno) + ">";
    data.resize(static_cast<std::size_t>(n));
    return data;
}

inline ssize_t writePacket(int fd, const std::string& data)
{
    return fakeSocketWrite(fd, data.data(), data.size());
}

/// True when nothing is queued for `fd` (a read would fail with EAGAIN).
inline bool nothingQueued(int fd)
{
    errno = 0;
    return fakeSocketAvailableDataLength(fd) < 0 && errno == EAGAIN;
}

/// One input record as the stream socket stores it: 8-byte little-endian length, then bytes.
inline std::string record(const std::string& payload)
{
    std::string out(8, '\0');
    std::uint64_t n = payload.size();
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + payload;
}

/// A protocol handler for driving a stream socket by hand.
class RecordingHandler : public ProtocolHandlerInterface
{
public:
    enum class Consume
    {
        Nothing,   ///< leaves the input as it is
        OneRecord, ///< takes one record per call
        All        ///< takes everything
    };

    explicit RecordingHandler(Consume mode = Consume::All) : consume(mode) {}

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override
    {
        weakSocket = socket;
        _fd = socket->getFD();
        ++connects;
    }

    void handleIncomingMessage(SocketDisposition& /*disposition*/) override
    {
        ++incomingCalls;
        if (throwOnIncoming)
            throw std::runtime_error("handler failed");
        std::shared_ptr<StreamSocket> socket = weakSocket.lock();
        if (!socket)
            return;
        Buffer& in = socket->getInBuffer();
        if (consume == Consume::Nothing || in.empty())
            return;
        std::size_t take = in.size();
        if (consume == Consume::OneRecord)
        {
            std::uint64_t n = 0;
            for (int i = 0; i < 8; ++i)
                n |= static_cast<std::uint64_t>(static_cast<unsigned char>(in.getBlock()[i]))
                     << (8 * i);
            take = 8 + static_cast<std::size_t>(n);
            messages.emplace_back(in.getBlock() + 8, static_cast<std::size_t>(n));
        }
        else
            consumed.append(in.getBlock(), in.size());
        socket->eraseFirstInputBytes(take);
    }

    int getPollEvents(TimePoint /*now*/, std::int64_t& /*timeout*/) override { return POLLIN; }
    void performWrites(std::size_t /*capacity*/) override
    {
        ++performWritesCalls;
        if (std::shared_ptr<StreamSocket> socket = weakSocket.lock();
            socket && !pendingWrite.empty())
        {
            socket->send(pendingWrite, false);
            pendingWrite.clear();
        }
    }
    void onDisconnect() override { ++disconnects; }
    /// Records what a message handler (a session) sends; an empty message is refused, as it
    /// would read as the end of the stream at a real peer.
    int sendTextMessage(std::string_view msg, bool) const override { return record(msg); }
    int sendBinaryMessage(std::string_view data, bool) const override { return record(data); }
    void shutdown(bool goingAway, std::string_view reason) override
    {
        std::lock_guard<std::mutex> lock(_sentMutex);
        _shutdowns.push_back(std::string(goingAway ? "going away: " : "normal: ") +
                             std::string(reason));
    }
    void getIOStats(std::uint64_t& sent, std::uint64_t& recv) override { sent = recv = 0; }

    /// The messages sent so far, in order. Any thread.
    std::vector<std::string> sent() const
    {
        std::lock_guard<std::mutex> lock(_sentMutex);
        return _sent;
    }
    /// Whether `text` was sent. Any thread.
    bool hasSent(const std::string& text) const
    {
        const std::vector<std::string> all = sent();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    /// The shutdowns, each as "going away: <reason>" or "normal: <reason>". Any thread.
    std::vector<std::string> shutdowns() const
    {
        std::lock_guard<std::mutex> lock(_sentMutex);
        return _shutdowns;
    }
    /// Empty messages that were refused.
    int emptySends() const { return _emptySends.load(); }

    Consume consume;
    bool throwOnIncoming = false;
    std::string pendingWrite;
    std::weak_ptr<StreamSocket> weakSocket;
    int connects = 0;
    int incomingCalls = 0;
    int performWritesCalls = 0;
    int disconnects = 0;
    std::string consumed;
    std::vector<std::string> messages;

private:
    int record(std::string_view data) const
    {
        if (data.empty())
        {
            ++_emptySends;
            return -1;
        }
        std::lock_guard<std::mutex> lock(_sentMutex);
        _sent.emplace_back(data);
        return static_cast<int>(data.size());
    }

    mutable std::mutex _sentMutex;
    mutable std::vector<std::string> _sent;
    std::vector<std::string> _shutdowns;
    mutable std::atomic<int> _emptySends{0};
};

/// A session that records every message it receives (thread-safe reads for the test thread).
class RecordingSession : public Session
{
public:
    RecordingSession(const std::shared_ptr<ProtocolHandlerInterface>& protocol,
                     const std::string& id = "1", bool readonly = false)
        : Session(protocol, "ToClient-" + id, id, readonly)
    {
    }

    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(_recordMutex);
        return _messages;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(_recordMutex);
        return _messages.size();
    }
    int disconnects() const
    {
        std::lock_guard<std::mutex> lock(_recordMutex);
        return _disconnects;
    }

    void onDisconnect() override
    {
        std::lock_guard<std::mutex> lock(_recordMutex);
        ++_disconnects;
    }

    /// Runs on each message, before it is recorded (may throw).
    std::function<void(const std::string&)> onInput;

protected:
    void _handleInput(const char* buffer, int length) override
    {
        std::string text(buffer, static_cast<std::size_t>(length));
        if (onInput)
            onInput(text);
        std::lock_guard<std::mutex> lock(_recordMutex);
        _messages.push_back(std::move(text));
    }

private:
    mutable std::mutex _recordMutex;
    std::vector<std::string> _messages;
    int _disconnects = 0;
};

/// A stream socket on `fd` with a WebSocket handler and a recording session installed
/// (on the calling thread, which owns them until a poll takes the socket).
struct Endpoint
{
    std::shared_ptr<WebSocketHandler> handler;
    std::shared_ptr<StreamSocket> socket;
    std::shared_ptr<RecordingSession> session;

    explicit Endpoint(int fd, const std::string& id = "1")
    {
        handler = std::make_shared<WebSocketHandler>(false, false);
        socket = StreamSocket::createStreamSocket(std::string(), fd, Socket::Type::Unix, false,
                                                  StreamSocket::HostType::LocalHost, handler);
        session = std::make_shared<RecordingSession>(handler, id);
        handler->setMessageHandler(session);
    }

    /// Breaks the session <-> handler cycle.
    ~Endpoint()
    {
        if (session)
            session->dispose();
    }

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
};

} // namespace nettest
