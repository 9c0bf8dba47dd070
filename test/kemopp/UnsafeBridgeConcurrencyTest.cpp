// The unsafe and the logging purpose environments ("kemo:unsafe", "kemo:log"): one thread at a
// time inside, each call on its caller's thread, re-entry through a call out, the is-valid
// answers; and the logging environment's probe, which sees each call twice and changes nothing.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/kemopp/Enterable.hpp"
#include "platform/kemo/kvs/thread.h"

#include "test/kemopp/EnvironmentTestSupport.hpp"
#include "test/platform/kemo/BinaryTestObject.hpp"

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
using kvt::UString;

// Meant for an environment with an Enterable in pReserved; the cast does not check that.
std::string isValid(_kemo_Environment* env)
{
    return kemopptest::isValid(static_cast<kemo_Enterable*>(env->pReserved));
}

struct SerialEnvironmentTest : testing::TestWithParam<const char16_t*>
{
    // Both are looked up while the fixture is built, before SetUp checks that the purpose library
    // loaded.
    _kemo_Environment* env = environment(GetParam());
    _kemo_Environment* plain = environment(u"kemo");

    void SetUp() override { ASSERT_NE(nullptr, env) << "the purpose library did not load"; }
    void TearDown() override
    {
        if (env)
            env->release(env);
        plain->release(plain);
    }
};

TEST_P(SerialEnvironmentTest, CallersRunOneAtATimeEachOnItsOwnThread)
{
    std::atomic<int> foreign{0};
    // Makes 500 calls from each of two threads, 1000 in all. The identifier is taken outside the
    // environment, so comparing it inside shows whether the call stayed on its caller's thread.
    EXPECT_EQ(0,
              kemopptest::overlapsOfTwoCallers(env, 500,
                                               [&](kvs_ThreadIdentifier caller)
                                               {
                                                   if (kvs_getThreadIdentifier(nullptr) != caller)
                                                       ++foreign;
                                               }));
    EXPECT_EQ(0, foreign.load());
}

// The four answers follow the nesting: inside, outside through the plain environment, inside once
// more from there, and inside after both calls have returned. A lock that was not given up on the
// way out would block the inner call.
TEST_P(SerialEnvironmentTest, AThreadInsideGetsInAgainThroughACallOutAndIsValidThere)
{
    EXPECT_EQ("not entered", isValid(env));
    std::vector<std::string> seen;
    std::string fromOther;
    inside(env,
           [&]
           {
               seen.push_back(isValid(env));
               // Asks from another thread while this one is still inside, hence "wrong thread" and
               // not "not entered". The join makes `fromOther` ready to read.
               std::thread([&] { fromOther = isValid(env); }).join();
               inside(plain,
                      [&]
                      {
                          seen.push_back(isValid(env)); // outside now
                          inside(env, [&] { seen.push_back(isValid(env)); });
                      });
               seen.push_back(isValid(env)); // inside again, thread recorded again
           });
    EXPECT_EQ((std::vector<std::string>{"OK", "not entered", "OK", "OK"}), seen);
    EXPECT_EQ("wrong thread", fromOther);
    EXPECT_EQ("not entered", isValid(env));
}

INSTANTIATE_TEST_SUITE_P(Environments, SerialEnvironmentTest,
                         testing::Values(u"kemo:unsafe", u"kemo:log"),
                         [](const auto& param) { return param.index == 0 ? "Unsafe" : "Log"; });

TEST(LogBridgeTest, TheProbeSeesEachCallTwiceAndChangesNothing)
{
    struct Seen
    {
        bool pre;
        std::string member;
        void** arguments;
        bool exception;
    };
    std::vector<Seen> seen;
    kemotest::setCallTracerForTest(
        [&](const kemo_CallTrace& trace)
        {
            // The argument array is kept from the trace before the call only; the exception can
            // show only in the one after it.
            seen.push_back({static_cast<bool>(trace.pre), trace.memberName,
                            trace.pre ? trace.arguments : nullptr, trace.exceptionType != nullptr});
        });
    _kemo_Environment* log = environment(u"kemo:log");
    _kemo_Environment* plain = environment(u"kemo");
    ASSERT_NE(nullptr, log);
    _kemo_Mapping* mapping = nullptr;
    kemo_getMapping(&mapping, log, plain, nullptr);
    ASSERT_NE(nullptr, mapping);
    kemotest::BinaryTestObject object;
    void* proxy = nullptr;
    mapping->mapInterface(mapping, &proxy, object.get(),
                          kemotest::interfaceNamed(u"com.pelzeph.test.XTestObject"));
    auto* binary = static_cast<kemo_Interface*>(proxy);

    kemotest::CombineCall call;
    // Drops what mapping the object may have traced, so that exactly two entries belong to the
    // call.
    seen.clear();
    EXPECT_TRUE(call.run(binary));
    EXPECT_EQ(3.5, call.result); // as the object computes it
    EXPECT_EQ(3, call.inOut);
    EXPECT_EQ(u"out", kemotest::viewOf(call.out));
    EXPECT_EQ(1, call.count);
    ASSERT_EQ(2u, seen.size());
    EXPECT_TRUE(seen[0].pre);
    EXPECT_FALSE(seen[1].pre);
    EXPECT_EQ("com.pelzeph.test.XTestObject::combine", seen[0].member);
    EXPECT_EQ(call.arguments, seen[0].arguments);

    // The same call again, now with a value the object rejects: the trace must still come in a
    // pair, with the exception in its second half.
    call.in = -1;
    seen.clear();
    ASSERT_FALSE(call.run(binary));
    EXPECT_EQ(u"tzn.kemo.RuntimeException", call.thrownType());
    ASSERT_EQ(2u, seen.size());
    EXPECT_TRUE(seen[1].exception);

    seen.clear();
    binary->release(binary); // the proxy's own release is traced too
    EXPECT_EQ(2u, seen.size());
    // The tracer refers to the local `seen`, so it is taken out before the remaining releases and
    // before the vector goes away.
    kemotest::setCallTracerForTest({});
    mapping->release(mapping);
    plain->release(plain);
    log->release(log);
    EXPECT_EQ(1, object.count.load());
}

} // namespace
