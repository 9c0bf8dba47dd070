// Message round trips between two poll threads through StreamSocket + WebSocketHandler, beside
// the raw emulated-socket ping-pong; and addCallback -> callback start latency, beside a
// condition-variable hand-over. A summary line gives each overhead ratio.

#include "common/Session.hpp"
#include "net/FakeSocket.h"
#include "net/SocketPoll.hpp"
#include "net/WebSocketHandler.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/// Nanoseconds per operation of each benchmark, for the summary.
std::mutex resultsMutex;
std::map<std::string, double> results;

void record(const std::string& name, double nsPerOp)
{
    std::lock_guard<std::mutex> lock(resultsMutex);
    results[name] = nsPerOp;
}

// ---- Raw emulated sockets -------------------------------------------------------------------

/// Waits for one packet on fd and reads it whole into buf.
ssize_t readOne(int fd, std::vector<char>& buf)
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

void BM_RawPingPong(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    int fds[2];
    fakeSocketPipe2(fds);
    std::thread echo([fd = fds[1]] {
        std::vector<char> buf;
        while (readOne(fd, buf) > 0)
            fakeSocketWrite(fd, buf.data(), buf.size());
    });

    const std::string message(size, 'm');
    std::vector<char> buf;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        fakeSocketWrite(fds[0], message.data(), message.size());
        readOne(fds[0], buf);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    record("raw/" + std::to_string(size), ns / static_cast<double>(state.iterations()));

    fakeSocketShutdown(fds[0]); // the echo reads the end of the stream
    echo.join();
    fakeSocketClose(fds[0]);
    fakeSocketClose(fds[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}

// ---- Two poll threads -----------------------------------------------------------------------

/// Echoes every message back, or counts the replies and sends the next ping.
class BenchSession : public Session
{
public:
    BenchSession(const std::shared_ptr<ProtocolHandlerInterface>& protocol, bool echo)
        : Session(protocol, echo ? "ToClient-echo" : "ToClient-ping", "1", false)
        , _echo(echo)
    {
    }

    void start(std::int64_t count, std::string message)
    {
        _remaining = count;
        _message = std::move(message);
        sendBinaryFrame(_message);
    }

    bool finished() const { return _done.load(std::memory_order_acquire); }

protected:
    void _handleInput(const char* buffer, int length) override
    {
        if (_echo)
        {
            sendBinaryFrame(buffer, length);
            return;
        }
        if (--_remaining > 0)
            sendBinaryFrame(_message);
        else
            _done.store(true, std::memory_order_release);
    }

private:
    bool _echo;
    std::int64_t _remaining = 0;
    std::string _message;
    std::atomic<bool> _done{ false };
};

struct PollEnd
{
    std::shared_ptr<WebSocketHandler> handler;
    std::shared_ptr<StreamSocket> socket;
    std::shared_ptr<BenchSession> session;

    PollEnd(int fd, bool echo)
    {
        handler = std::make_shared<WebSocketHandler>(false, false);
        socket = StreamSocket::createStreamSocket(std::string(), fd, Socket::Type::Unix, false,
                                                  StreamSocket::HostType::LocalHost, handler);
        session = std::make_shared<BenchSession>(handler, echo);
        handler->setMessageHandler(session);
    }
    ~PollEnd() { session->dispose(); }
};

void BM_PollRoundTrip(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    SocketPoll pingPoll("bench_ping");
    SocketPoll echoPoll("bench_echo");
    pingPoll.startThread();
    echoPoll.startThread();

    int fds[2];
    fakeSocketPipe2(fds);
    PollEnd ping(fds[0], false);
    PollEnd echo(fds[1], true);
    pingPoll.insertNewSocket(ping.socket);
    echoPoll.insertNewSocket(echo.socket);

    // The whole run is one chain of round trips on the poll threads.
    std::int64_t iterations = 0;
    Clock::duration elapsed{};
    for (auto _ : state)
    {
        if (iterations == 0)
        {
            iterations = static_cast<std::int64_t>(state.max_iterations);
            auto session = ping.session;
            const std::string message(size, 'm');
            const auto start = Clock::now();
            pingPoll.addCallback([session, iterations, message] { session->start(iterations, message); });
            while (!ping.session->finished())
                std::this_thread::yield();
            elapsed = Clock::now() - start;
        }
    }
    record("poll/" + std::to_string(size),
           std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(iterations));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));

    pingPoll.joinThread();
    echoPoll.joinThread();
}

// ---- addCallback latency ---------------------------------------------------------------------

void BM_AddCallbackLatency(benchmark::State& state)
{
    SocketPoll poll("bench_latency");
    poll.startThread();
    std::atomic<std::int64_t> startedAt{ 0 };
    double total = 0;
    for (auto _ : state)
    {
        startedAt.store(0);
        const auto queued = Clock::now();
        poll.addCallback([&startedAt] { startedAt.store(Clock::now().time_since_epoch().count()); });
        std::int64_t t;
        while ((t = startedAt.load()) == 0)
            std::this_thread::yield();
        const double ns = std::chrono::duration<double, std::nano>(
                              Clock::time_point(Clock::duration(t)) - queued)
                              .count();
        total += ns;
        state.SetIterationTime(ns / 1e9);
    }
    record("addCallback", total / static_cast<double>(state.iterations()));
    poll.joinThread();
}

void BM_ConditionVariableLatency(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    bool quit = false;
    std::atomic<std::int64_t> startedAt{ 0 };
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            cv.wait(lock, [&] { return pending || quit; });
            if (quit)
                return;
            pending = false;
            startedAt.store(Clock::now().time_since_epoch().count());
        }
    });

    double total = 0;
    for (auto _ : state)
    {
        startedAt.store(0);
        const auto queued = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = true;
        }
        cv.notify_one();
        std::int64_t t;
        while ((t = startedAt.load()) == 0)
            std::this_thread::yield();
        const double ns = std::chrono::duration<double, std::nano>(
                              Clock::time_point(Clock::duration(t)) - queued)
                              .count();
        total += ns;
        state.SetIterationTime(ns / 1e9);
    }
    record("condvar", total / static_cast<double>(state.iterations()));
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    cv.notify_one();
    worker.join();
}

} // namespace

BENCHMARK(BM_RawPingPong)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PollRoundTrip)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ConditionVariableLatency)->UseManualTime();
BENCHMARK(BM_AddCallbackLatency)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::lock_guard<std::mutex> lock(resultsMutex);
    const auto ratio = [](const std::string& a, const std::string& b) {
        const auto ia = results.find(a), ib = results.find(b);
        return (ia != results.end() && ib != results.end() && ib->second > 0) ? ia->second / ib->second : 0.0;
    };
    std::printf("Round trip overhead (StreamSocket+WebSocketHandler+polls / raw emulated ping-pong): "
                "64 B %.2fx (%.0f ns vs %.0f ns), 64 KiB %.2fx (%.0f ns vs %.0f ns)\n",
                ratio("poll/64", "raw/64"), results["poll/64"], results["raw/64"],
                ratio("poll/65536", "raw/65536"), results["poll/65536"], results["raw/65536"]);
    std::printf("addCallback -> callback start: %.0f ns, %.2fx a condition-variable hand-over (%.0f ns)\n",
                results["addCallback"], ratio("addCallback", "condvar"), results["condvar"]);
    return 0;
}
