// A document tab's two directions through the shell, each beside its natural floor:
// - a server message on the tab's emulated socket, read by the tab's reader thread, made into
//   its delivery script (`send2JS`), posted to the UI thread and run by the window procedure in
//   a headless view, for 64 B, 64 KiB and 512 KiB; beside `Util::base64Encode` of the same
//   bytes and a write-and-read loop on an emulated socket pair;
// - a page's key message through the bridge (`processMessage`) to the server's socket, beside
//   writing and reading the same message on the socket alone.
// A summary of ratios follows the table, then the goals.

#include "bench/BenchSupport.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ServerConnection.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <poll.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

/// A message of `size` bytes that the page takes as binary, as the big ones are (tiles).
std::string tileMessage(std::size_t size)
{
    std::string message = "tile: nviewid=0 part=0 width=256 height=256\n";
    for (std::size_t i = 0; message.size() < size; ++i)
        message.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
    message.resize(size);
    return message;
}

/// One document window with one connected tab and its view, the test's thread playing the
/// server on the accepted side.
class ConnectedTab
{
public:
    ConnectedTab()
    {
        _platform.registerClass(_proc.windowClass());
        _state = _windows.createDocumentWindow();
        if (_state == nullptr)
            return;
        _tab = &_windows.addTab(*_state, "bench.odt", "file:///tmp/bench.odt", TabMode::Document);
        _tab->window = _state->hwnd;
        _tab->appDocId = 4242;
        _tab->fakeSocket = fakeSocketSocket();
        if (!newView())
            return;

        _listen = fakeSocketSocket();
        fakeSocketListen(_listen);
        _previousListen = ZIRAWSD::ClientListenFd.exchange(_listen);
        std::thread acceptor(
            [this]
            {
                pollfd entry{_listen, POLLIN, 0};
                if (fakeSocketPoll(&entry, 1, -1) == 1)
                    _server = fakeSocketAccept4(_listen);
            });
        do_hullo_handling_things(_windows, *_tab);
        acceptor.join();
        std::vector<char> handshake(256);
        pollfd entry{_server, POLLIN, 0};
        if (_server >= 0 && fakeSocketPoll(&entry, 1, 5000) == 1)
            fakeSocketRead(_server, handshake.data(), handshake.size());
    }

    ~ConnectedTab()
    {
        if (_tab != nullptr)
            _tab->disconnectFromServer();
        if (_server >= 0)
            fakeSocketClose(_server);
        ZIRAWSD::ClientListenFd = _previousListen;
        fakeSocketClose(_listen);
    }

    ConnectedTab(const ConnectedTab&) = delete;
    ConnectedTab& operator=(const ConnectedTab&) = delete;

    bool ready() const
    {
        return _tab != nullptr && _tab->webView != ui::ViewId::None &&
               _tab->app2jsThread.joinable() && _server >= 0;
    }
    int serverSide() const { return _server; }
    DocumentWindows& windows() { return _windows; }
    DocumentTab& tab() { return *_tab; }

    /// The scripts run in the view so far, each awaiting its (unused) answer.
    std::size_t scriptsRun()
    {
        return _platform.headlessWebView().pendingScriptsForTest(_tab->webView);
    }

    /// Runs the UI thread until the view has run `count` scripts.
    void runUntil(std::size_t count)
    {
        _platform.runLoop([&] { return scriptsRun() >= count; });
    }

    /// Replaces the view, so that the scripts it keeps do not pile up. False when none was
    /// made.
    bool newView()
    {
        ui::HeadlessWebView& web = _platform.headlessWebView();
        if (_tab->webView != ui::ViewId::None)
            web.closeView(_tab->webView);
        if (_environment == ui::EnvironmentId::None)
        {
            if (web.createEnvironment({}, [this](int, ui::EnvironmentId made)
                                      { _environment = made; }) != 0)
                return false;
            _platform.pumpPending();
        }
        _tab->webView = ui::ViewId::None;
        if (web.createView(_environment, _state->hwnd,
                           [this](int, ui::ViewId made) { _tab->webView = made; }) != 0)
            return false;
        _platform.pumpPending();
        return _tab->webView != ui::ViewId::None;
    }

private:
    ui::HeadlessPlatform _platform;
    DocumentWindows _windows{_platform};
    DocumentWindowProc _proc{_windows};
    WindowState* _state = nullptr;
    DocumentTab* _tab = nullptr;
    ui::EnvironmentId _environment = ui::EnvironmentId::None;
    int _listen = -1;
    int _previousListen = -1;
    int _server = -1;
};

/// The scripts a view keeps before it is replaced.
constexpr std::size_t ScriptsPerView = 32;

void BM_ServerMessageToPage(benchmark::State& state)
{
    const std::string message = tileMessage(static_cast<std::size_t>(state.range(0)));
    ConnectedTab shell;
    if (!shell.ready())
    {
        state.SkipWithError("the tab did not connect");
        return;
    }
    std::size_t run = 0;
    for (auto _ : state)
    {
        if (run == ScriptsPerView)
        {
            state.PauseTiming();
            if (!shell.newView())
            {
                state.SkipWithError("no new view");
                break;
            }
            run = 0;
            state.ResumeTiming();
        }
        fakeSocketWrite(shell.serverSide(), message.data(), message.size());
        shell.runUntil(++run);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_Base64Encode(benchmark::State& state)
{
    const std::string message = tileMessage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Util::base64Encode(message));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

/// Writes on one end of an emulated pair and reads it back on the other, as the reader reads.
void BM_FakeSocketReadLoop(benchmark::State& state)
{
    const std::string message = tileMessage(static_cast<std::size_t>(state.range(0)));
    int pair[2] = {-1, -1};
    if (fakeSocketPipe2(pair) != 0)
    {
        state.SkipWithError("no pair");
        return;
    }
    std::string buffer;
    for (auto _ : state)
    {
        fakeSocketWrite(pair[0], message.data(), message.size());
        pollfd entry{pair[1], POLLIN, 0};
        fakeSocketPoll(&entry, 1, -1);
        buffer.assign(static_cast<std::size_t>(fakeSocketAvailableDataLength(pair[1])), '\0');
        benchmark::DoNotOptimize(fakeSocketRead(pair[1], buffer.data(), buffer.size()));
    }
    fakeSocketClose(pair[0]);
    fakeSocketClose(pair[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

constexpr char16_t KeyMessage[] = u"MSG key type=input char=97 key=0";
constexpr char KeyText[] = "key type=input char=97 key=0";

void BM_KeyThroughBridge(benchmark::State& state)
{
    ConnectedTab shell;
    if (!shell.ready())
    {
        state.SkipWithError("the tab did not connect");
        return;
    }
    char buffer[64];
    std::int64_t forwarded = 0;
    for (auto _ : state)
    {
        processMessage(shell.windows(), shell.tab(), KeyMessage);
        forwarded += fakeSocketRead(shell.serverSide(), buffer, sizeof buffer) > 0 ? 1 : 0;
    }
    if (forwarded != state.iterations())
        state.SkipWithError("the bridge did not forward every key message");
}

void BM_KeyWriteAlone(benchmark::State& state)
{
    ConnectedTab shell;
    if (!shell.ready())
    {
        state.SkipWithError("the tab did not connect");
        return;
    }
    char buffer[64];
    for (auto _ : state)
    {
        fakeSocketWrite(shell.tab().fakeSocket, KeyText, sizeof KeyText - 1);
        benchmark::DoNotOptimize(fakeSocketRead(shell.serverSide(), buffer, sizeof buffer));
    }
}

const std::vector<std::int64_t> Sizes = {64, 64 << 10, 512 << 10};

void registerAll()
{
    for (const std::int64_t size : Sizes)
    {
        benchmark::RegisterBenchmark("ServerMessageToPage", BM_ServerMessageToPage)
            ->Arg(size)
            ->UseRealTime();
        benchmark::RegisterBenchmark("Base64Encode", BM_Base64Encode)->Arg(size)->UseRealTime();
        benchmark::RegisterBenchmark("FakeSocketReadLoop", BM_FakeSocketReadLoop)
            ->Arg(size)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("KeyThroughBridge", BM_KeyThroughBridge)->UseRealTime();
    benchmark::RegisterBenchmark("KeyWriteAlone", BM_KeyWriteAlone)->UseRealTime();
}

void printRatios(const BenchSupport::RatioReporter& reporter)
{
    const auto name = [](const char* benchmark, std::int64_t size)
    { return std::string(benchmark) + '/' + std::to_string(size) + "/real_time"; };
    BenchSupport::printTitle("delivery / base64 pass, and / socket read loop, real time");
    for (const std::int64_t size : Sizes)
    {
        const std::string bytes = std::to_string(size) + " B";
        reporter.printRatio(bytes + " / base64", name("ServerMessageToPage", size),
                            name("Base64Encode", size), BenchSupport::Time::Real);
        reporter.printRatio(bytes + " / socket read loop", name("ServerMessageToPage", size),
                            name("FakeSocketReadLoop", size), BenchSupport::Time::Real);
    }

    BenchSupport::printTitle("goals, real time");
    BenchSupport::reportGoal("512 KiB server message into the page / its base64 pass",
                             reporter.ratio(name("ServerMessageToPage", 512 << 10),
                                            name("Base64Encode", 512 << 10),
                                            BenchSupport::Time::Real),
                             BenchSupport::Goal::AtMost, 3.0);
    BenchSupport::reportGoal("key message through the bridge / its socket write",
                             reporter.ratio("KeyThroughBridge/real_time", "KeyWriteAlone/real_time",
                                            BenchSupport::Time::Real),
                             BenchSupport::Goal::AtMost, 2.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The headless view keeps every script it runs, megabytes of them here, and frees them in
    // bulk with the view; the allocator would hand those pages back and fault them in again on
    // every later message, a cost of the test back end and not of the delivery. Keep them.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    registerAll();
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;
    printRatios(reporter);
    return 0;
}
