// The raw emulated-socket round trip, the baseline of the benchmarks that measure what a layer
// above the emulated sockets adds (header only): one packet of `state.range(0)` bytes written to
// one end of a pair and echoed back whole by a thread at the other end.
#pragma once

#include "net/FakeSocket.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

namespace BenchSupport
{

/// Waits for one packet on `fd` and reads it whole into `buf`; its length, 0 at the end of the
/// stream, below 0 on failure.
inline ssize_t readOnePacket(int fd, std::vector<char>& buf)
{
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    while (fakeSocketPoll(&p, 1, -1) <= 0)
    {
    }
    const ssize_t len = fakeSocketAvailableDataLength(fd);
    if (len <= 0)
        return len;
    buf.resize(static_cast<std::size_t>(len));
    return fakeSocketRead(fd, buf.data(), buf.size());
}

inline void BM_RawPingPong(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    int fds[2];
    fakeSocketPipe2(fds);
    std::thread echo(
        [fd = fds[1]]
        {
            std::vector<char> buf;
            while (readOnePacket(fd, buf) > 0)
                fakeSocketWrite(fd, buf.data(), buf.size());
        });

    const std::string message(size, 'm');
    std::vector<char> buf;
    for (auto _ : state)
    {
        fakeSocketWrite(fds[0], message.data(), message.size());
        readOnePacket(fds[0], buf);
    }

    fakeSocketShutdown(fds[0]); // the echo reads the end of the stream
    echo.join();
    fakeSocketClose(fds[0]);
    fakeSocketClose(fds[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}

} // namespace BenchSupport
