// The editor frame's message filter (`EditorFrame::isAllowedFromEditorPage`, on the UTF-8 text)
// on what an editor page sends most: a 100-byte key event and a 2 KiB engine command, each
// beside a memcpy of the message; and a 1 MiB paste beside one memchr over it, the least any
// filter must do (it looks for a NUL byte). Each goal is printed beside its ratio.

#include "bench/BenchSupport.hpp"
#include "windows/vado/EditorFrame.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

std::string withSize(std::string text, std::size_t size)
{
    text.resize(size, ' ');
    return text;
}

const std::string& keyEvent()
{
    static const std::string text =
        withSize("MSG key type=input char=97 key=0 viewid=1 textinputid=7 lang=en-US", 100);
    return text;
}

// An engine command with its JSON arguments, as the page writes them.
const std::string& engineCommand()
{
    static const std::string text = []
    {
        std::string json = R"(MSG kemo .kemo:InsertText {"Text":{"type":"string","value":")";
        while (json.size() < 2048 - 3)
            json += "lorem ipsum dolor sit amet ";
        json.resize(2048 - 3);
        return json + "\"}}";
    }();
    return text;
}

const std::string& paste()
{
    static const std::string text = []
    {
        std::string data = "MSG paste mimetype=text/plain;charset=utf-8\n";
        while (data.size() < (1u << 20))
            data += "The quick brown fox jumps over the lazy dog. ";
        data.resize(1u << 20);
        return data;
    }();
    return text;
}

void filter(benchmark::State& state, const std::string& message)
{
    for (auto _ : state)
    {
        const auto decision = EditorFrame::isAllowedFromEditorPage(message);
        if (!decision.allowed)
            state.SkipWithError("the message was refused");
        benchmark::DoNotOptimize(decision);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_MemcpyKeyEvent(benchmark::State& state)
{
    BenchSupport::memcpyBaseline(state, keyEvent().data(), keyEvent().size());
}
void BM_FilterKeyEvent(benchmark::State& state)
{
    filter(state, keyEvent());
}
void BM_MemcpyEngineCommand(benchmark::State& state)
{
    BenchSupport::memcpyBaseline(state, engineCommand().data(), engineCommand().size());
}
void BM_FilterEngineCommand(benchmark::State& state)
{
    filter(state, engineCommand());
}
void BM_MemchrPaste(benchmark::State& state)
{
    const std::string& text = paste();
    for (auto _ : state)
    {
        const void* found = std::memchr(text.data(), '\0', text.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_FilterPaste(benchmark::State& state)
{
    filter(state, paste());
}

} // namespace

BENCHMARK(BM_MemcpyKeyEvent);
BENCHMARK(BM_FilterKeyEvent);
BENCHMARK(BM_MemcpyEngineCommand);
BENCHMARK(BM_FilterEngineCommand);
BENCHMARK(BM_MemchrPaste)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterPaste)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;

    BenchSupport::printTitle("goals, CPU time");
    using BenchSupport::Goal;
    const auto ratio = [&](const char* name, const char* base)
    { return reporter.ratio(name, base, BenchSupport::Time::Cpu); };
    BenchSupport::reportGoal("100-byte key event / memcpy of it",
                             ratio("BM_FilterKeyEvent", "BM_MemcpyKeyEvent"), Goal::AtMost, 20.0);
    BenchSupport::reportGoal("2 KiB engine command / memcpy of it",
                             ratio("BM_FilterEngineCommand", "BM_MemcpyEngineCommand"),
                             Goal::AtMost, 20.0);
    BenchSupport::reportGoal("1 MiB paste / memchr over it",
                             ratio("BM_FilterPaste", "BM_MemchrPaste"), Goal::AtMost, 2.0);
    return 0;
}
