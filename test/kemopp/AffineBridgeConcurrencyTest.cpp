// The affine purpose environment (affine_kemo_kemo.so, loaded by the runtime for "kemo:affine"):
// every call into it runs on its inner thread; calls out run on the thread waiting in its call
// into the environment, or on an outer thread when none waits; the environment's last release
// may come from the inner thread.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/kemopp/Enterable.hpp"
#include "platform/kemo/kvs/thread.h"

#include "test/WaitFor.hpp"
#include "test/kemopp/EnvironmentTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using kemopptest::environment;
using kemopptest::inside;
using kemopptest::isValid;
using kemopptest::runFunction;
using kvt::UString;

void callOut(kemo_Enterable* enterable, ...)
{
    va_list arguments;
    va_start(arguments, enterable);
    kemo_Enterable_callOut_v(enterable, runFunction, &arguments);
    va_end(arguments);
}

struct AffineFixture : testing::Test
{
    int context = 0; // an environment of the test's own
    _kemo_Environment* affine = environment(u"kemo:affine", &context);
    _kemo_Environment* plain = environment(u"kemo");

    void SetUp() override { ASSERT_NE(nullptr, affine) << "affine_kemo_kemo.so did not load"; }
    void TearDown() override
    {
        if (affine)
            affine->release(affine);
        plain->release(plain);
    }
};

using AffineBridgeConcurrencyTest = AffineFixture;

TEST_F(AffineBridgeConcurrencyTest, CallsRunOnTheNamedInnerThreadAndNestAsDeepAsTheyLike)
{
    const kvs_ThreadIdentifier caller = kvs_getThreadIdentifier(nullptr);
    kvs_ThreadIdentifier inner = 0;
    std::string innerName;
    std::vector<kvs_ThreadIdentifier> levels;
    std::function<void(int)> nest = [&](int depth)
    {
        levels.push_back(kvs_getThreadIdentifier(nullptr));
        if (depth == 10)
            return;
        // Inside, calls go out; outside, they go in again.
        inside(depth % 2 == 0 ? affine : plain, [&, depth] { nest(depth + 1); });
    };
    inside(affine,
           [&]
           {
               inner = kvs_getThreadIdentifier(nullptr);
               innerName = kemotest::threadNameForTest();
           });
    EXPECT_EQ("KEMO AffineBridge InnerThread", innerName);
    EXPECT_NE(caller, inner);
    nest(0);
    ASSERT_EQ(11u, levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(i % 2 == 0 ? caller : inner, levels[i]) << "level " << i;
}

TEST_F(AffineBridgeConcurrencyTest, TwoCallersAreServedOneAfterTheOtherOnTheInnerThread)
{
    std::atomic<kvs_ThreadIdentifier> inner{0};
    std::atomic<int> elsewhere{0};
    EXPECT_EQ(0, kemopptest::overlapsOfTwoCallers(
                     affine, 200,
                     [&](kvs_ThreadIdentifier)
                     {
                         kvs_ThreadIdentifier expected = 0;
                         const kvs_ThreadIdentifier me = kvs_getThreadIdentifier(nullptr);
                         if (!inner.compare_exchange_strong(expected, me) && expected != me)
                             ++elsewhere;
                     }));
    EXPECT_EQ(0, elsewhere.load());
}

TEST_F(AffineBridgeConcurrencyTest, CallsOutWithNoCallerWaitingEachGetAnOuterThread)
{
    auto* enterable = static_cast<kemo_Enterable*>(affine->pReserved);
    EXPECT_EQ("not entered", isValid(enterable));
    kemo_Enterable_enter(enterable); // this thread is the one inside now
    EXPECT_EQ("OK", isValid(enterable));
    std::string otherView;
    std::thread([&] { otherView = isValid(enterable); }).join();
    EXPECT_EQ("wrong thread", otherView);

    const kvs_ThreadIdentifier me = kvs_getThreadIdentifier(nullptr);
    int served = 0;
    std::string name;
    std::function<void()> work = [&]
    {
        ++served;
        if (kvs_getThreadIdentifier(nullptr) == me)
            served = -1000000;
        name = kemotest::threadNameForTest();
    };
    // Back to back: each call out must find the previous outer thread gone.
    for (int i = 0; i < 1000; ++i)
        callOut(enterable, &work);
    EXPECT_EQ(1000, served);
    EXPECT_EQ("KEMO AffineBridge OuterThread", name);
    kemo_Enterable_leave(enterable);
    EXPECT_EQ("not entered", isValid(enterable));
}

TEST_F(AffineBridgeConcurrencyTest, TheLastReleaseMayComeFromTheInnerThread)
{
    const int live = kemotest::liveThreadsForTest();
    inside(affine, [] {}); // the inner thread runs
    EXPECT_EQ(live + 1, kemotest::liveThreadsForTest());
    _kemo_Environment* dying = affine;
    affine = nullptr;
    inside(dying, [dying] { dying->release(dying); });
    // A reaper joins the inner thread and frees the bridge; then every thread has ended.
    EXPECT_TRUE(testsupport::waitFor([&] { return kemotest::liveThreadsForTest() == live; }));
}

} // namespace
