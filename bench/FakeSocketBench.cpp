// Ping-pong between two threads over emulated sockets, beside the same over a
// kernel socketpair(AF_UNIX, SOCK_SEQPACKET) with poll(), for a small and a large
// packet, alone and with 16 idle threads blocked in a poll on other pairs (a write
// must wake only its reader, so they should cost nothing), and beside the floor of
// handing work to another thread with a mutex and a condition variable. A summary
// of emulated/kernel ratios follows the table, then the goals.

#include "bench/BenchSupport.hpp"
#include "net/FakeSocket.h"

#include <benchmark/benchmark.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int IdleThreads = 16;

struct Emulated
{
    static constexpr const char* name = "Emulated";
    static bool makePair(int fds[2]) { return fakeSocketPipe2(fds) == 0; }
    static ssize_t write(int fd, const void* data, size_t n)
    {
        return fakeSocketWrite(fd, data, n);
    }
    static ssize_t read(int fd, void* data, size_t n) { return fakeSocketRead(fd, data, n); }
    static int poll(pollfd* entries, int n) { return fakeSocketPoll(entries, n, -1); }
    static void close(int fd) { fakeSocketClose(fd); }
};

struct Kernel
{
    static constexpr const char* name = "Kernel";
    static bool makePair(int fds[2])
    {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
            return false;
        // Room for a 64 KiB packet in flight each way.
        const int size = 1 << 20;
        for (int i = 0; i < 2; ++i)
            setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return true;
    }
    static ssize_t write(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
    static ssize_t read(int fd, void* data, size_t n) { return ::read(fd, data, n); }
    static int poll(pollfd* entries, int n) { return ::poll(entries, n, -1); }
    static void close(int fd) { ::close(fd); }
};

// Waits for readability, then reads one packet; <= 0 at end or on error.
template <typename T> ssize_t pollAndRead(int fd, std::vector<char>& buffer)
{
    pollfd entry{fd, POLLIN, 0};
    if (T::poll(&entry, 1) != 1)
        return -1;
    return T::read(fd, buffer.data(), buffer.size());
}

// Threads blocked in a poll on pairs of their own for the benchmark's duration.
template <typename T> class IdlePollers
{
public:
    explicit IdlePollers(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            int fds[2];
            if (!T::makePair(fds))
                break;
            _writers.push_back(fds[0]);
            _threads.emplace_back(
                [reader = fds[1]]
                {
                    pollfd entry{reader, POLLIN, 0};
                    T::poll(&entry, 1); // returns when the other end closes
                    T::close(reader);
                });
        }
    }
    ~IdlePollers()
    {
        for (int fd : _writers)
            T::close(fd);
        for (std::thread& t : _threads)
            t.join();
    }
    IdlePollers(const IdlePollers&) = delete;
    IdlePollers& operator=(const IdlePollers&) = delete;

private:
    std::vector<int> _writers;
    std::vector<std::thread> _threads;
};

template <typename T> void BM_PingPong(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    IdlePollers<T> idle(static_cast<int>(state.range(1)));

    int fds[2];
    if (!T::makePair(fds))
    {
        state.SkipWithError("cannot make a pair");
        return;
    }
    std::thread echo(
        [fd = fds[1], size]
        {
            std::vector<char> buffer(size);
            for (;;)
            {
                const ssize_t n = pollAndRead<T>(fd, buffer);
                if (n <= 0 || T::write(fd, buffer.data(), static_cast<size_t>(n)) != n)
                    break;
            }
            T::close(fd);
        });

    if (state.range(1) > 0 && std::string(T::name) == "Emulated")
    {
        // Start timing only once the idle threads are parked.
        while (fakeSocketWaitingThreadsForTest() < state.range(1) + 1) // and the echo thread
            std::this_thread::yield();
    }

    std::vector<char> out(size, 'x');
    std::vector<char> in(size);
    for (auto _ : state)
    {
        if (T::write(fds[0], out.data(), size) != static_cast<ssize_t>(size) ||
            pollAndRead<T>(fds[0], in) != static_cast<ssize_t>(size))
        {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    T::close(fds[0]); // ends the echo thread
    echo.join();

    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * 2);
}

void BM_ConditionVariableHandOver(benchmark::State& state)
{
    BenchSupport::conditionVariableHandOvers(state);
}

void registerAll()
{
    benchmark::RegisterBenchmark("ConditionVariableHandOver", BM_ConditionVariableHandOver)
        ->UseManualTime();
    for (const int64_t idle : {int64_t{0}, int64_t{IdleThreads}})
        for (const int64_t bytes : {int64_t{64}, int64_t{65536}})
        {
            benchmark::RegisterBenchmark("PingPong/Emulated", BM_PingPong<Emulated>)
                ->Args({bytes, idle})
                ->ArgNames({"bytes", "idle"})
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark("PingPong/Kernel", BM_PingPong<Kernel>)
                ->Args({bytes, idle})
                ->ArgNames({"bytes", "idle"})
                ->UseRealTime()
                ->MinTime(0.3);
        }
}

/// Each emulated run's real time per round trip over the kernel one of the same arguments.
void printRatios(const BenchSupport::RatioReporter& reporter)
{
    BenchSupport::printTitle("emulated / kernel real time per round trip");
    for (const std::string& name : reporter.names())
    {
        const std::string::size_type at = name.find("/Emulated/");
        if (at == std::string::npos)
            continue;
        std::string kernelName = name;
        kernelName.replace(at, 10, "/Kernel/");
        std::string label = name.substr(at + 10);
        label = label.substr(0, label.find("/min_time"));
        reporter.printRatio(label, name, kernelName, BenchSupport::Time::Real);
    }
    reporter.printRatio("64 B round trip / condition-variable hand-over",
                        "PingPong/Emulated/bytes:64/idle:0/min_time:0.300/real_time",
                        "ConditionVariableHandOver/manual_time", BenchSupport::Time::Real);

    BenchSupport::printTitle("goals, real time");
    const auto ratio = [&reporter](const char* arguments)
    {
        const std::string suffix = std::string(arguments) + "/min_time:0.300/real_time";
        return reporter.ratio("PingPong/Emulated/" + suffix, "PingPong/Kernel/" + suffix,
                              BenchSupport::Time::Real);
    };
    BenchSupport::reportGoal("emulated 64 B round trip, 16 idle pollers / kernel pair",
                             ratio("bytes:64/idle:16"), BenchSupport::Goal::AtMost, 1.5);
    BenchSupport::reportGoal("emulated 64 B round trip, no idle pollers / kernel pair",
                             ratio("bytes:64/idle:0"), BenchSupport::Goal::AtMost, 1.0);
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    printRatios(reporter);
    return 0;
}
