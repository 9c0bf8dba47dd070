// The end of a purpose environment against look-ups of it: threads that each look the
// environment up and release it again, so that one thread's last release meets another's
// look-up, always find a working environment with its Base, and the counts come out even.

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

INSTANTIATE_TEST_SUITE_P(Environments, PurposeEnvironmentEndTest,
                         testing::Values(u"kemo:unsafe", u"kemo:affine"),
                         [](const auto& param) { return param.index == 0 ? "Unsafe" : "Affine"; });

} // namespace
