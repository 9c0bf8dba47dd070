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

class CountingFactory : public SocketFactory
{
public:
    std::shared_ptr<Socket> create(int fd, Socket::Type type) override
    {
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
        ASSERT_TRUE(listenPoll.useCallerThread());
        ASSERT_TRUE(clientPoll.useCallerThread());
        listener = std::make_shared<ServerSocket>(
            Socket::Type::All, std::chrono::steady_clock::now(), clientPoll, factory);
        ASSERT_TRUE(listener->bind(ServerSocket::Type::Local, 9980));
        ASSERT_TRUE(listener->listen());
        ASSERT_TRUE(listenPoll.insertNewSocket(listener));
        listenPoll.poll(0); // takes the listener in
    }

    void TearDown() override { joinConnectors(); }

    void joinConnectors()
    {
        for (std::thread& t : connectors)
            t.join();
        connectors.clear();
    }

    /// Connects a new socket on a thread of its own (connect blocks until accepted).
    int connectInBackground()
    {
        const int fd = fakeSocketSocket();
        connectors.emplace_back([this, fd]
                                { EXPECT_EQ(0, fakeSocketConnect(fd, listener->getFD())); });
        return fd;
    }

    Log::CaptureForTest capture{Log::Level::Trace};
    std::shared_ptr<CountingFactory> factory = std::make_shared<CountingFactory>();
    SocketPoll clientPoll{"client_poll"};
    SocketPoll listenPoll{"accept_poll"};
    std::shared_ptr<ServerSocket> listener;
    std::vector<std::thread> connectors;
};

} // namespace

TEST_F(ServerSocketTest, EachRoundAcceptsOneConnectionForTheClientPoll)
{
    const int first = connectInBackground();
    const int second = connectInBackground();
    ASSERT_TRUE(waitFor([] { return fakeSocketWaitingThreadsForTest() >= 2; }));

    // One pending connection per listener: each round takes at most one.
    for (int round = 0; round < 1000 && factory->accepted.size() < 2; ++round)
    {
        const std::size_t before = factory->accepted.size();
        listenPoll.poll(100000);
        EXPECT_LE(factory->accepted.size(), before + 1);
    }
    ASSERT_EQ(2u, factory->accepted.size());
    std::vector<int> expected = {first + 1, second + 1};
    std::vector<int> got = factory->accepted;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got);

    EXPECT_EQ(1u, listenPoll.getSocketCount()); // only the listener
    clientPoll.poll(0);
    EXPECT_EQ(2u, clientPoll.getSocketCount());
    EXPECT_TRUE(
        capture.contains("Accepted client #" + std::to_string(first + 1) + ", StreamSocket[#"));
    joinConnectors();
    fakeSocketClose(first);
    fakeSocketClose(second);
}

TEST_F(ServerSocketTest, FactoryFailureLeavesTheConnectionWithoutASocket)
{
    factory->throwNext = true;
    const int fd = connectInBackground();
    for (int round = 0; round < 1000 && factory->accepted.empty(); ++round)
        listenPoll.poll(100000);
    ASSERT_EQ(1u, factory->accepted.size());
    EXPECT_TRUE(capture.contains("Failed to create client socket #" + std::to_string(fd + 1) +
                                 ". Error: no handler for you"));

    factory->throwNext = false;
    factory->returnNull = true;
    const int other = connectInBackground();
    for (int round = 0; round < 1000 && factory->accepted.size() < 2; ++round)
        listenPoll.poll(100000);
    ASSERT_EQ(2u, factory->accepted.size());

    clientPoll.poll(0);
    EXPECT_EQ(0u, clientPoll.getSocketCount());
    joinConnectors();
    fakeSocketClose(fd);
    fakeSocketClose(fd + 1);
    fakeSocketClose(other);
    fakeSocketClose(other + 1);
}

TEST_F(ServerSocketTest, ListeningTwiceFails)
{
    EXPECT_FALSE(listener->listen());
    EXPECT_TRUE(
        capture.contains("#" + std::to_string(listener->getFD()) + ": Failed to listen (EIO: "));
}

TEST_F(ServerSocketTest, DumpLineAndPollEvents)
{
    std::ostringstream os;
    listener->dumpState(os);
    EXPECT_EQ("\t" + std::to_string(listener->getFD()) + "\t<accept>\n", os.str());

    std::int64_t timeout = 777;
    EXPECT_EQ(POLLIN, listener->getPollEvents(std::chrono::steady_clock::now(), timeout));
    EXPECT_EQ(777, timeout);
    EXPECT_EQ("Socket[#" + std::to_string(listener->getFD()) + ", All @ :0]",
              listener->description());
}
