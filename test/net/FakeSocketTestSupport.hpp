// Helpers shared by the emulated-socket tests (header only).

#pragma once

#include "net/FakeSocket.h"

#include "test/ChildCheck.hpp"
#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace nettest
{

using testsupport::waitFor;

// Waits until at least n threads are parked inside a blocking emulated-socket call.
inline bool waitForWaiters(int n)
{
    return waitFor([n] { return fakeSocketWaitingThreadsForTest() >= n; });
}

// A connected socket pair made through listen, connect and accept.
struct Connection
{
    int listener = -1;
    int client = -1;
    int server = -1;
};

inline Connection connectThroughListener()
{
    Connection c;
    c.listener = fakeSocketSocket();
    EXPECT_EQ(0, fakeSocketListen(c.listener));
    c.client = fakeSocketSocket();
    int rc = -2;
    std::thread connector([&] { rc = fakeSocketConnect(c.client, c.listener); });
    c.server = fakeSocketAccept4(c.listener);
    connector.join();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(c.client + 1, c.server);
    return c;
}

inline std::string readPacket(int fd, std::size_t capacity = 65536)
{
    std::string data(capacity, '\0');
    const ssize_t n = fakeSocketRead(fd, data.data(), data.size());
    if (n < 0)
        return "<errno " + std::to_string(errno) + ">";
    data.resize(static_cast<std::size_t>(n));
    return data;
}

inline ssize_t writeText(int fd, const std::string& text)
{
    return fakeSocketWrite(fd, text.data(), text.size());
}

} // namespace nettest
