// The end of a purpose environment against look-ups of it: threads that each look the
// environment up and release it again, so that one thread's last release meets another's
// look-up, always find a working environment with its Base. And the Base's count over a record
// of the test's own, changed by many threads at once: it ends the Base once, at the last
// release, and passes every reference on to the record.

#include "kemopp/source/helper/purpenv/Purpenv.hpp"

#include "test/kemopp/EnvironmentTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

using kemopptest::environment;

constexpr int Threads = 4;

class PurposeEnvironmentEndTest : public testing::TestWithParam<const char16_t*>
{
};

TEST_P(PurposeEnvironmentEndTest, ALookUpMeetingTheLastReleaseFindsAWorkingEnvironment)
{
    // Each round brings the count to 0 when the threads' references do not overlap, and the
    // affine environment starts a thread of its own each time: fewer rounds for it.
    const int rounds = std::u16string_view(GetParam()) == u"kemo:affine" ? 3000 : 20000;
    int context = 0; // an environment of the test's own, which no other test holds
    std::atomic<int> missing{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < rounds; ++i)
                {
                    _kemo_Environment* env = environment(GetParam(), &context);
                    if (!env || !env->pReserved)
                    {
                        ++missing;
                        continue;
                    }
                    if (i % 64 == 0)
                        kemopptest::inside(env, [&] { ++ran; });
                    env->release(env);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, missing.load());
    EXPECT_EQ(Threads * ((rounds + 63) / 64), ran.load());
}

/// A record as the runtime would make it, counting its entries' calls.
struct CountingRecord
{
    _kemo_ExtEnvironment ext{};
    std::atomic<int> acquires{0}, releases{0}, hardens{0};

    static CountingRecord* of(_kemo_Environment* env)
    {
        return reinterpret_cast<CountingRecord*>(env->pExtEnv);
    }

    CountingRecord()
    {
        _kemo_Environment& env = ext.aBase;
        env.pExtEnv = &ext;
        env.acquire = [](_kemo_Environment* e) { ++of(e)->acquires; };
        env.release = [](_kemo_Environment* e) { ++of(e)->releases; };
        env.harden = [](_kemo_Environment** hard, _kemo_Environment* e)
        {
            ++of(e)->hardens;
            *hard = e;
        };
    }
};

/// Counts its own destruction.
class EndingEnterable : public kemopp::Enterable
{
public:
    explicit EndingEnterable(std::atomic<int>& ended) : _ended(ended) {}
    ~EndingEnterable() override { ++_ended; }
    void enter() override {}
    void leave() override {}
    void callInto(kemo_EnvCallee* callee, va_list* arguments) override { callee(arguments); }
    void callOut(kemo_EnvCallee* callee, va_list* arguments) override { callee(arguments); }
    bool isValid(kvt_uString**) override { return true; }

private:
    std::atomic<int>& _ended;
};

TEST(PurposeEnvironmentCountTest, ManyThreadsCountingEndTheBaseOnceAtTheLastRelease)
{
    constexpr int Rounds = 20'000;
    CountingRecord record;
    std::atomic<int> ended{0};
    kemopp::helper::purpenv::Environment_initWithEnterable(&record.ext.aBase,
                                                           new EndingEnterable(ended));
    _kemo_Environment* env = &record.ext.aBase;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < Rounds; ++i)
                {
                    env->acquire(env);
                    _kemo_Environment* hard = nullptr;
                    env->harden(&hard, env);
                    hard->release(hard);
                    env->release(env);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, ended.load());
    EXPECT_NE(nullptr, env->pReserved);
    env->release(env); // the first reference: the last
    EXPECT_EQ(1, ended.load());
    EXPECT_EQ(nullptr, env->pReserved);
    EXPECT_EQ(Threads * Rounds, record.acquires.load());
    EXPECT_EQ(Threads * Rounds, record.hardens.load());
    EXPECT_EQ(2 * Threads * Rounds + 1, record.releases.load());
}

INSTANTIATE_TEST_SUITE_P(Environments, PurposeEnvironmentEndTest,
                         testing::Values(u"kemo:unsafe", u"kemo:affine"),
                         [](const auto& param) { return param.index == 0 ? "Unsafe" : "Affine"; });

} // namespace
