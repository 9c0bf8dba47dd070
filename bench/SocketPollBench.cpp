// Message round trips between two poll threads through StreamSocket + WebSocketHandler, beside
// the raw emulated-socket ping-pong; and addCallback -> callback start latency, beside a
// condition-variable hand-over. A summary line gives each overhead ratio.

#include "bench/BenchSupport.hpp"
#include "bench/RawPingPong.hpp"
#include "common/Session.hpp"
#include "net/FakeSocket.h"
#include "net/SocketPoll.hpp"
#include "net/WebSocketHandler.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
// The baseline, shared with the benchmarks of the layers above the sockets.
using BenchSupport::BM_RawPingPong;

// ---- Two poll threads -----------------------------------------------------------------------

/// Echoes every message back, or counts the replies and sends the next ping.
class BenchSession : public Session
{
public:
    BenchSession(const std::shared_ptr<ProtocolHandlerInterface>& protocol, bool echo)
        : Session(protocol, echo ? "ToClient-echo" : "ToClient-ping", "1", false), _echo(echo)
    {
    }

    // Runs on the ping poll's thread, by way of addCallback, so _remaining and _message stay with
    // the thread that takes the replies and need no lock. Only the first ping is sent here;
    // _handleInput sends the rest.
    void start(std::int64_t count, std::string message)
    {
        _remaining = count;
        _message = std::move(message);
        sendBinaryFrame(_message);
    }

    // Asked from the benchmark's thread while the poll thread works; the acquire pairs with the
    // release in _handleInput.
    bool finished() const { return _done.load(std::memory_order_acquire); }

protected:
    void _handleInput(const char* buffer, int length) override
    {
        if (_echo)
        {
            // The echo side never counts, so its finished() stays false.
            sendBinaryFrame(buffer, length);
            return;
        }
        // The next ping leaves only when a reply is in, so one message is under way at a time.
        // With a count of 3, start sends the first ping, the replies that take _remaining to 2 and
        // 1 send two more, and the third takes it to 0 and sets _done.
        if (--_remaining > 0)
            sendBinaryFrame(_message);
        else
            _done.store(true, std::memory_order_release);
    }

private:
    bool _echo;
    std::int64_t _remaining = 0;
    std::string _message;
    std::atomic<bool> _done{false};
};

// One end of the connection. The constructor joins the session to the handler before the socket is
// given to a poll, so no message can arrive without a receiver.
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
    // The ends live until the benchmark function returns, which is after both polls are joined, so
    // no poll thread still uses the session here.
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

    // The whole run is one chain of round trips on the poll threads, timed as the first
    // iteration; the others are empty.
    bool started = false;
    for (auto _ : state)
    {
        // With 1000 iterations the first pass starts 1000 round trips and waits for them, and the
        // other 999 do nothing. The library divides the total time by 1000, which gives the time
        // of one round trip.
        if (!started)
        {
            started = true;
            const auto iterations = static_cast<std::int64_t>(state.max_iterations);
            auto session = ping.session;
            const std::string message(size, 'm');
            // The callback holds its own copies of the session pointer and the message, since it
            // runs on another thread.
            pingPoll.addCallback([session, iterations, message]
                                 { session->start(iterations, message); });
            while (!ping.session->finished())
                std::this_thread::yield();
        }
    }
    // A message of 64 bytes counts as 128, there and back.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));

    pingPoll.joinThread();
    echoPoll.joinThread();
}

// ---- addCallback latency ---------------------------------------------------------------------

void BM_AddCallbackLatency(benchmark::State& state)
{
    SocketPoll poll("bench_latency");
    poll.startThread();
    std::atomic<std::int64_t> startedAt{0};
    BenchSupport::timeHandOvers(
        state, startedAt,
        [&] { poll.addCallback([&startedAt] { startedAt.store(BenchSupport::stampNow()); }); });
    // startedAt is declared after poll and so destroyed before it; joining here ends the thread
    // whose callbacks write to it while it still exists.
    poll.joinThread();
}

void BM_ConditionVariableLatency(benchmark::State& state)
{
    BenchSupport::conditionVariableHandOvers(state);
}

} // namespace

BENCHMARK(BM_RawPingPong)->Arg(64)->Arg(65536)->UseRealTime();
// Real time, because the poll threads do the work while the calling thread waits. This also adds
// /real_time to the names, as UseManualTime adds /manual_time, and main looks results up by those
// full names.
BENCHMARK(BM_PollRoundTrip)->Arg(64)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ConditionVariableLatency)->UseManualTime();
BENCHMARK(BM_AddCallbackLatency)->UseManualTime();

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    BenchSupport::printTitle(
        "StreamSocket+WebSocketHandler+polls / raw emulated ping-pong, real time per round trip");
    // These sizes must match the Arg values registered above, as they form part of the names.
    for (const std::string size : {"64", "65536"})
        reporter.printRatio(size == "64" ? "64 B" : "64 KiB",
                            "BM_PollRoundTrip/" + size + "/real_time",
                            "BM_RawPingPong/" + size + "/real_time", BenchSupport::Time::Real);
    BenchSupport::printTitle(
        "addCallback -> callback start / condition-variable hand-over, real time");
    reporter.printRatio("latency", "BM_AddCallbackLatency/manual_time",
                        "BM_ConditionVariableLatency/manual_time", BenchSupport::Time::Real);
    BenchSupport::printTitle("goal");
    BenchSupport::reportGoal("addCallback -> callback start / condition-variable hand-over",
                             reporter.ratio("BM_AddCallbackLatency/manual_time",
                                            "BM_ConditionVariableLatency/manual_time",
                                            BenchSupport::Time::Real),
                             BenchSupport::Goal::AtMost, 3.0);
    return 0;
}
