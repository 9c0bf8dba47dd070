// The purpose environments, each beside its natural baseline:
//  - calls into the affine environment (each runs on its inner thread and hands control back),
//    beside a condition variable's hand-over from one thread to another; the goal compares calls
//    per second with hand-overs per second.
//  - a call through a purpose proxy of the unsafe environment to a method without interface
//    arguments (the test object's combine: in, in-out and out values, a text made each call),
//    beside the same call on the object's own dispatcher. The logging environment's proxy, which
//    adds its probe, is shown too.
// The goals are printed after the table.

#include "bench/BenchSupport.hpp"
#include "platform/kemo/kemo/environment.h"
#include "test/platform/kemo/BinaryTestObject.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{

using kvt::UString;

constexpr const char16_t* TestObject = u"com.pelzeph.test.XTestObject";

_kemo_Environment* environment(const char16_t* name)
{
    _kemo_Environment* env = nullptr;
    kemo_getEnvironment(&env, UString(name).get(), nullptr);
    return env;
}

void BM_AffineCall(benchmark::State& state)
{
    _kemo_Environment* affine = environment(u"kemo:affine");
    if (!affine)
    {
        state.SkipWithError("affine_kemo_kemo.so did not load");
        return;
    }
    int calls = 0;
    for (auto _ : state)
        kemo_Environment_invoke(
            affine, [](va_list* arguments) { ++*va_arg(*arguments, int*); }, &calls);
    benchmark::DoNotOptimize(calls);
    affine->release(affine);
}

void BM_ConditionVariableHandOver(benchmark::State& state)
{
    BenchSupport::conditionVariableHandOvers(state);
}

/// One call of combine through `interface`'s dispatcher.
void combineThrough(benchmark::State& state, kemo_Interface* interface)
{
    const typelib_TypeDescription* member = kemotest::memberAt(TestObject, 3);
    std::int32_t in = 2;
    double inOut = 1;
    kvt_uString* out = nullptr;
    std::int32_t count = 0;
    void* arguments[] = {&in, &inOut, &out, &count};
    for (auto _ : state)
    {
        double result = 0;
        kemo_Any thrown;
        kemo_Any* exception = &thrown;
        inOut = 1;
        interface->pDispatcher(interface, member, &result, arguments, &exception);
        kvt_uString_release(out);
        out = nullptr;
        benchmark::DoNotOptimize(result);
    }
}

void BM_DirectDispatcherCall(benchmark::State& state)
{
    kemotest::BinaryTestObject object;
    combineThrough(state, object.get());
}

/// A call through the proxy of a mapping from the purpose environment `name` to "kemo".
void proxyCall(benchmark::State& state, const char16_t* name)
{
    _kemo_Environment* purpose = environment(name);
    _kemo_Environment* plain = environment(u"kemo");
    _kemo_Mapping* mapping = nullptr;
    kemo_getMapping(&mapping, purpose, plain, nullptr);
    if (!mapping)
    {
        state.SkipWithError("the purpose environment did not load");
        return;
    }
    {
        kemotest::BinaryTestObject object;
        void* proxy = nullptr;
        mapping->mapInterface(mapping, &proxy, object.get(), kemotest::interfaceNamed(TestObject));
        combineThrough(state, static_cast<kemo_Interface*>(proxy));
        static_cast<kemo_Interface*>(proxy)->release(static_cast<kemo_Interface*>(proxy));
    }
    mapping->release(mapping);
    plain->release(plain);
    purpose->release(purpose);
}

void BM_UnsafeProxyCall(benchmark::State& state)
{
    proxyCall(state, u"kemo:unsafe");
}

void BM_LogProxyCall(benchmark::State& state)
{
    proxyCall(state, u"kemo:log");
}

} // namespace

BENCHMARK(BM_AffineCall)->UseRealTime();
BENCHMARK(BM_ConditionVariableHandOver)->UseManualTime();
BENCHMARK(BM_DirectDispatcherCall);
BENCHMARK(BM_UnsafeProxyCall);
BENCHMARK(BM_LogProxyCall);

int main(int argc, char** argv)
{
    BenchSupport::RatioReporter reporter;
    if (!BenchSupport::runBenchmarks(argc, argv, reporter))
        return 1;

    const auto perSecond = [&](const char* label, const char* name)
    {
        if (reporter.has(name))
            std::printf("  %-40s %12.0f /s\n", label, 1e9 / reporter.realNs(name));
    };
    BenchSupport::printTitle("per second, real time");
    perSecond("calls into the affine environment", "BM_AffineCall/real_time");
    perSecond("condition-variable hand-overs", "BM_ConditionVariableHandOver/manual_time");
    BenchSupport::printTitle("ours / baseline, CPU time");
    reporter.printRatio("logging proxy / direct call (no goal)", "BM_LogProxyCall",
                        "BM_DirectDispatcherCall", BenchSupport::Time::Cpu);

    BenchSupport::printTitle("goals");
    using BenchSupport::Goal;
    // Calls per second over hand-overs per second: the hand-over's time over the call's.
    BenchSupport::reportGoal("affine calls / condition-variable hand-overs, per second",
                             reporter.ratio("BM_ConditionVariableHandOver/manual_time",
                                            "BM_AffineCall/real_time", BenchSupport::Time::Real),
                             Goal::AtLeast, 0.5);
    BenchSupport::reportGoal(
        "purpose proxy call / direct dispatcher call, CPU time",
        reporter.ratio("BM_UnsafeProxyCall", "BM_DirectDispatcherCall", BenchSupport::Time::Cpu),
        Goal::AtMost, 3.0);
    return 0;
}
