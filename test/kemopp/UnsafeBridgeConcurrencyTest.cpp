// The unsafe and the logging purpose environments ("kemo:unsafe", "kemo:log"): one thread at a
// time inside, each call on its caller's thread, re-entry through a call out, the is-valid
// answers; and the logging environment's probe, which sees each call twice and changes nothing.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/kemopp/Enterable.hpp"
#include "platform/kemo/kvs/thread.h"

#include "test/platform/kemo/BinaryTestObject.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using kvt::UString;

_kemo_Environment* environment(const char16_t* name)
{
    _kemo_Environment* env = nullptr;
    kemo_getEnvironment(&env, UString(name).get(), nullptr);
    return env;
}

void runFunction(va_list* arguments)
{
    (*va_arg(*arguments, std::function<void()>*))();
}

void inside(_kemo_Environment* env, std::function<void()> work)
{
    kemo_Environment_invoke(env, runFunction, &work);
}

std::string isValid(_kemo_Environment* env)
{
    kvt_uString* reason = nullptr;
    kemo_Enterable_isValid(static_cast<kemo_Enterable*>(env->pReserved), &reason);
    return UString::adopt(reason).toUtf8().cStr();
}

struct SerialEnvironmentTest : testing::TestWithParam<const char16_t*>
{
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
    std::atomic<int> busy{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> foreign{0};
    auto caller = [&]
    {
        const kvs_ThreadIdentifier me = kvs_getThreadIdentifier(nullptr);
        for (int i = 0; i < 500; ++i)
            inside(env,
                   [&]
                   {
                       if (busy.fetch_add(1) != 0)
                           ++overlaps;
                       if (kvs_getThreadIdentifier(nullptr) != me)
                           ++foreign;
                       std::this_thread::yield();
                       busy.fetch_sub(1);
                   });
    };
    std::thread first(caller);
    std::thread second(caller);
    first.join();
    second.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0, foreign.load());
}

TEST_P(SerialEnvironmentTest, AThreadInsideGetsInAgainThroughACallOutAndIsValidThere)
{
    EXPECT_EQ("not entered", isValid(env));
    std::vector<std::string> seen;
    std::string fromOther;
    inside(env,
           [&]
           {
               seen.push_back(isValid(env));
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

    std::int32_t in = 1;
    double inOut = 2;
    kvt_uString* out = nullptr;
    std::int32_t count = 0;
    void* arguments[] = {&in, &inOut, &out, &count};
    double result = 0;
    kemo_Any thrown;
    kemo_Any* exception = &thrown;
    seen.clear();
    binary->pDispatcher(binary, kemotest::memberAt(u"com.pelzeph.test.XTestObject", 3), &result,
                        arguments, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(3, result); // as the object computes it
    EXPECT_EQ(4, inOut);
    EXPECT_EQ(u"out", kemotest::viewOf(out));
    EXPECT_EQ(1, count);
    kvt_uString_release(out);
    ASSERT_EQ(2u, seen.size());
    EXPECT_TRUE(seen[0].pre);
    EXPECT_FALSE(seen[1].pre);
    EXPECT_EQ("com.pelzeph.test.XTestObject::combine", seen[0].member);
    EXPECT_EQ(arguments, seen[0].arguments);

    in = -1;
    exception = &thrown;
    seen.clear();
    binary->pDispatcher(binary, kemotest::memberAt(u"com.pelzeph.test.XTestObject", 3), &result,
                        arguments, &exception);
    ASSERT_EQ(&thrown, exception);
    EXPECT_EQ(u"tzn.kemo.RuntimeException", kemotest::viewOf(thrown.pType->pTypeName));
    kemo_any_destruct(&thrown, nullptr);
    ASSERT_EQ(2u, seen.size());
    EXPECT_TRUE(seen[1].exception);

    seen.clear();
    binary->release(binary); // the proxy's own release is traced too
    EXPECT_EQ(2u, seen.size());
    kemotest::setCallTracerForTest({});
    mapping->release(mapping);
    plain->release(plain);
    log->release(log);
    EXPECT_EQ(1, object.count.load());
}

} // namespace
