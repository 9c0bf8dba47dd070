// The listening socket: accepting one connection per round, handing it to the client poll,
// listen failures, factory failures and the dump line.

#include "net/ServerSocket.hpp"

#include "NetTestSupport.hpp"
#include "common/Log.hpp"
#include "net/FakeSocket.h"
#include "net/SocketPoll.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

using namespace nettest;

namespace
{

// Runs the listening socket against real emulated connections, with the test itself turning the
// polls by hand. Background threads block in connect, a round of _listenPoll accepts, and the
// listener asks the factory for a socket, which then waits for _clientPoll to take it in. The
// factory notes each descriptor it is given and can be told to throw or return null, so the tests
// follow accepts through its list. Connecting threads have to be joined before a test ends.
class CountingFactory : public SocketFactory
{
public:
    std::shared_ptr<Socket> create(int fd, Socket::Type type) override
    {
        // Recorded before the failure branches, so a refused connection counts too and the loops
        // waiting on accepted.size() still end.
        accepted.push_back(fd);
        EXPECT_EQ(Socket::Type::Unix, type);
        if (throwNext)
            throw std::runtime_error("no handler for you");
        if (returnNull)
            return nullptr;
        auto handler = std::make_shared<RecordingHandler>();
        return StreamSocket::createStreamSocket(std::string(), fd, type, false,
                                                StreamSocket::HostType::LocalHost, handler);
    }

    std::vector<int> accepted;
    bool throwNext = false;
    bool returnNull = false;
};

class ServerSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No poll thread is started here: the test thread owns both polls and runs every round
        // itself, which is why the factory's list needs no lock.
        ASSERT_TRUE(_listenPoll.useCallerThread());
        ASSERT_TRUE(_clientPoll.useCallerThread());
        _listener = std::make_shared<ServerSocket>(
            Socket::Type::All, std::chrono::steady_clock::now(), _clientPoll, _factory);
        ASSERT_TRUE(_listener->bind(ServerSocket::Type::Local, 9980));
        ASSERT_TRUE(_listener->listen());
        ASSERT_TRUE(_listenPoll.insertNewSocket(_listener));
        _listenPoll.poll(0); // takes the listener in
    }

    // Also covers a test that left early through a failed ASSERT: destroying a std::thread that is
    // still joinable would terminate the process.
    void TearDown() override { joinConnectors(); }

    void joinConnectors()
    {
        for (std::thread& t : _connectors)
            t.join();
        // Makes a second call harmless: tests join by themselves before closing descriptors and
        // TearDown joins again, but join() on an already joined thread throws.
        _connectors.clear();
    }

    /// Connects a new socket on a thread of its own (connect blocks until accepted).
    int connectInBackground()
    {
        const int fd = fakeSocketSocket();
        // fd is captured by value, because the thread is still blocked in connect after this
        // function has returned.
        _connectors.emplace_back([this, fd]
                                 { EXPECT_EQ(0, fakeSocketConnect(fd, _listener->getFD())); });
        return fd;
    }

    // Members are destroyed in reverse order, so the fixture drops its listener reference before
    // either poll, and _clientPoll, which the listener's constructor was given, outlives
    // _listenPoll.
    Log::CaptureForTest _capture{Log::Level::Trace};
    std::shared_ptr<CountingFactory> _factory = std::make_shared<CountingFactory>();
    SocketPoll _clientPoll{"client_poll"};
    SocketPoll _listenPoll{"accept_poll"};
    std::shared_ptr<ServerSocket> _listener;
    std::vector<std::thread> _connectors;
};

} // namespace

TEST_F(ServerSocketTest, EachRoundAcceptsOneConnectionForTheClientPoll)
{
    const int first = connectInBackground();
    const int second = connectInBackground();
    ASSERT_TRUE(waitFor([] { return fakeSocketWaitingThreadsForTest() >= 2; }));

    // One pending connection per listener: each round takes at most one.
    for (int round = 0; round < 1000 && _factory->accepted.size() < 2; ++round)
    {
        // Taking the size before each round is what shows that two waiting connections are not
        // accepted together.
        const std::size_t before = _factory->accepted.size();
        _listenPoll.poll(100000);
        EXPECT_LE(_factory->accepted.size(), before + 1);
    }
    ASSERT_EQ(2u, _factory->accepted.size());
    // The accepted end is numbered one above the connecting end, so a client 10 is accepted as 11.
    // The result is sorted because the two threads may be accepted in either order.
    std::vector<int> expected = {first + 1, second + 1};
    std::vector<int> got = _factory->accepted;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got);

    EXPECT_EQ(1u, _listenPoll.getSocketCount()); // only the listener
    // Accepted sockets are only queued for the client poll; this round takes them in, so counting
    // before it would be too early.
    _clientPoll.poll(0);
    EXPECT_EQ(2u, _clientPoll.getSocketCount());
    EXPECT_TRUE(
        _capture.contains("Accepted client #" + std::to_string(first + 1) + ", StreamSocket[#"));
    joinConnectors();
    fakeSocketClose(first);
    fakeSocketClose(second);
}

TEST_F(ServerSocketTest, FactoryFailureLeavesTheConnectionWithoutASocket)
{
    _factory->throwNext = true;
    const int fd = connectInBackground();
    // The round limit turns a connection that never arrives into a failed assertion instead of an
    // endless loop.
    for (int round = 0; round < 1000 && _factory->accepted.empty(); ++round)
        _listenPoll.poll(100000);
    ASSERT_EQ(1u, _factory->accepted.size());
    EXPECT_TRUE(_capture.contains("Failed to create client socket #" + std::to_string(fd + 1) +
                                  ". Error: no handler for you"));

    // create() checks throwNext first, so it must be cleared or the null branch would not be
    // reached.
    _factory->throwNext = false;
    _factory->returnNull = true;
    const int other = connectInBackground();
    for (int round = 0; round < 1000 && _factory->accepted.size() < 2; ++round)
        _listenPoll.poll(100000);
    ASSERT_EQ(2u, _factory->accepted.size());

    _clientPoll.poll(0);
    EXPECT_EQ(0u, _clientPoll.getSocketCount());
    joinConnectors();
    fakeSocketClose(fd);
    // No socket object was made for the accepted ends, so the test closes them as well as the
    // connecting ones.
    fakeSocketClose(fd + 1);
    fakeSocketClose(other);
    fakeSocketClose(other + 1);
}

TEST_F(ServerSocketTest, ListeningTwiceFails)
{
    // SetUp has already made the successful first call.
    EXPECT_FALSE(_listener->listen());
    EXPECT_TRUE(
        _capture.contains("#" + std::to_string(_listener->getFD()) + ": Failed to listen (EIO: "));
}

TEST_F(ServerSocketTest, DumpLineAndPollEvents)
{
    std::ostringstream os;
    _listener->dumpState(os);
    EXPECT_EQ("\t" + std::to_string(_listener->getFD()) + "\t<accept>\n", os.str());

    // An arbitrary start value: finding it unchanged shows that the listener does not alter the
    // poll timeout.
    std::int64_t timeout = 777;
    EXPECT_EQ(POLLIN, _listener->getPollEvents(std::chrono::steady_clock::now(), timeout));
    EXPECT_EQ(777, timeout);
    EXPECT_EQ("Socket[#" + std::to_string(_listener->getFD()) + ", All @ :0]",
              _listener->description());
}
