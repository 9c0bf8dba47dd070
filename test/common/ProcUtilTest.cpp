// Thread identity (ids, names, owner checks) and the shutdown state.

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "test/InvariantFailures.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace
{

// Runs `body` on a fresh thread, so that names and cached ids start empty.
template <typename Body> void onNewThread(Body body)
{
    // Joining before the return lets a body capture the test's locals by reference, and what it
    // wrote can be read right after the call without a lock.
    std::thread thread(body);
    thread.join();
}

std::string osThreadName()
{
    // Zeroed, so that a failing pthread_getname_np() still yields an empty string.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

} // namespace

// ---- Ids ------------------------------------------------------------------------------------

TEST(ProcUtilThreadIdTest, IsTheKernelThreadIdAndDiffersPerThread)
{
    const ProcUtil::ThreadId mine = ProcUtil::getThreadId();
    EXPECT_EQ(static_cast<ProcUtil::ThreadId>(::gettid()), mine);
    EXPECT_EQ(mine, ProcUtil::getThreadId());

    // Zero is not a thread id, so it shows whether the lambda stored one.
    ProcUtil::ThreadId other = 0;
    onNewThread([&] { other = ProcUtil::getThreadId(); });
    EXPECT_NE(0u, other);
    EXPECT_NE(mine, other);
}

// ---- Names ----------------------------------------------------------------------------------

TEST(ProcUtilThreadNameTest, UnnamedThreadHasAnEmptyName)
{
    onNewThread(
        [&]
        {
            EXPECT_STREQ("", ProcUtil::getThreadName());
            EXPECT_STREQ("", ProcUtil::getThreadName());
            EXPECT_EQ("", ProcUtil::getThreadDescription());
        });
}

// How many leading bytes of a name survive in the stored name and in the system's: 32 bytes leave
// 31 and 15, while 15 bytes stay whole in both.
struct NameLengthCase
{
    std::size_t length;
    std::size_t stored;
    std::size_t os;
};

std::ostream& operator<<(std::ostream& os, const NameLengthCase& c)
{
    return os << c.length << " bytes";
}

class ProcUtilNameLengthTest : public testing::TestWithParam<NameLengthCase>
{
};

TEST_P(ProcUtilNameLengthTest, StoredNameOsNameAndDescription)
{
    const NameLengthCase c = GetParam();
    std::string name;
    // The letters run through the alphabet, so bytes taken from a wrong offset would show: a name
    // of 40 bytes ends with n.
    for (std::size_t i = 0; i < c.length; ++i)
        name += static_cast<char>('a' + i % 26);

    onNewThread(
        [&]
        {
            ProcUtil::setThreadName(name);
            EXPECT_EQ(name.substr(0, c.stored), ProcUtil::getThreadName());
            EXPECT_EQ(name, ProcUtil::getThreadDescription());
            EXPECT_EQ(name.substr(0, c.os), osThreadName());
            // The log prefix shows the stored name.
            const std::string prefix(Log::prefix("INF", Log::nowTicks()));
            EXPECT_NE(std::string::npos, prefix.find(" [ " + name.substr(0, c.stored) + " ] "))
                << prefix;
        });
}

// The lengths sit on both sides of the two cuts: 15 and 16 for the system's name, since Linux
// counts the NUL in its 16 bytes, and 31 and 32 for the stored one.
INSTANTIATE_TEST_SUITE_P(Lengths, ProcUtilNameLengthTest,
                         testing::Values(NameLengthCase{1, 1, 1}, NameLengthCase{15, 15, 15},
                                         NameLengthCase{16, 16, 15}, NameLengthCase{31, 31, 15},
                                         NameLengthCase{32, 31, 15}, NameLengthCase{40, 31, 15}),
                         testsupport::byText([](const NameLengthCase& c)
                                             { return std::to_string(c.length); }));

TEST(ProcUtilThreadNameTest, CutsNeverSplitAUtf8Character)
{
    // 30 ASCII bytes, then "é" (2 bytes) would end at byte 32: the cut drops the whole "é".
    const std::string name = std::string(30, 'x') + "\xc3\xa9" + "yz";
    onNewThread(
        [&]
        {
            ProcUtil::setThreadName(name);
            // Of the 34 bytes, a plain cut at 31 would keep half of the two-byte character. The
            // system's cut at 15 falls among the ASCII bytes.
            EXPECT_EQ(std::string(30, 'x'), ProcUtil::getThreadName());
            EXPECT_EQ(std::string(15, 'x'), osThreadName());
            EXPECT_EQ(name, ProcUtil::getThreadDescription());
        });
}

// Thread descriptions that record what they are given and answer a description of the host's.
class HostDescriptions final : public ProcUtil::ThreadDescriptions
{
public:
    void set(const std::string& name) const override { given = name; }
    std::string get() const override { return "described by the host"; }
    mutable std::string given; // One thread at a time.
};

TEST(ProcUtilThreadNameTest, TheDescriptionIsTheHostsAndWithoutOneTheNameStaysForTheLog)
{
    const HostDescriptions host;
    // The registration reaches other threads and points to a local object, so the former one is
    // kept and put back at the end.
    const ProcUtil::ThreadDescriptions* const previous = ProcUtil::setThreadDescriptions(&host);
    onNewThread(
        [&]
        {
            // An unnamed thread takes its name from its description.
            EXPECT_STREQ("described by the host", ProcUtil::getThreadName());
            ProcUtil::setThreadName("named here");
            EXPECT_EQ("named here", host.given);
        });

    ProcUtil::setThreadDescriptions(nullptr);
    onNewThread(
        [&]
        {
            // On Linux a new thread inherits the system name of its creator, so the name is read
            // first and compared later instead of being expected empty.
            const std::string systemName = osThreadName();
            ProcUtil::setThreadName("unannounced");
            EXPECT_STREQ("unannounced", ProcUtil::getThreadName());
            EXPECT_EQ("", ProcUtil::getThreadDescription());
            EXPECT_EQ(systemName, osThreadName()) << "the system hears nothing";
        });
    ProcUtil::setThreadDescriptions(previous);
}

TEST(ProcUtilThreadNameTest, NamingLogsFormerName)
{
    Log::CaptureForTest capture("information");
    ProcUtil::ThreadId id = 0;
    onNewThread(
        [&]
        {
            ProcUtil::setThreadName("first");
            ProcUtil::setThreadName("second");
            id = ProcUtil::getThreadId();
        });

    const std::string pid = std::to_string(::getpid());
    const std::string tid = std::to_string(id);
    // Comparing the whole list checks the wording, the order and that no further message was
    // logged.
    EXPECT_EQ((std::vector<std::string>{"Thread " + tid + " of process " + pid +
                                            " formerly unnamed is now called [first]",
                                        "Thread " + tid + " of process " + pid +
                                            " formerly known as [first] is now called [second]"}),
              capture.messages());
    // Each line already carries the new name in its prefix.
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("[ first ] INF  "));
    EXPECT_NE(std::string::npos, lines[1].find("[ second ] INF  "));
}

TEST(ProcUtilThreadNameTest, NewNameShowsFromTheNextEntryOn)
{
    // At this level the information messages about the naming itself stay out, which leaves the
    // two warnings.
    Log::CaptureForTest capture("warning");
    onNewThread(
        [&]
        {
            ProcUtil::setThreadName("before");
            LOG_WRN("one");
            ProcUtil::setThreadName("after");
            LOG_WRN("two");
        });
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("[ before ] WRN  one|"));
    EXPECT_NE(std::string::npos, lines[1].find("[ after ] WRN  two|"));
}

// ---- Owner check ----------------------------------------------------------------------------

TEST(ProcUtilAssertCorrectThreadTest, NoOwnerOrOwnThreadLogsNothing)
{
    Log::CaptureForTest capture;
    // An owner id of 0 stands for no owner, so the check passes as it does for the caller's own
    // id.
    ProcUtil::assertCorrectThread(0);
    ProcUtil::assertCorrectThread(ProcUtil::getThreadId());
    EXPECT_TRUE(capture.raw().empty());
}

TEST(ProcUtilAssertCorrectThreadTest, OtherThreadLogsOncePerCallWithCaller)
{
    Log::CaptureForTest capture;
    testsupport::ExpectInvariantFailures expected;
    ProcUtil::ThreadId other = 0;
    // This thread has ended when its id is used. That is enough, since the check compares numbers
    // and the test's thread holds a different one.
    onNewThread([&] { other = ProcUtil::getThreadId(); });

    // The log must name the line of the first check, so that call has to stay directly below: even
    // a comment between the two would shift the number and fail the test.
    const unsigned callerLine = __LINE__ + 1;
    ProcUtil::assertCorrectThread(other);
    ProcUtil::assertCorrectThread(other);

    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    const std::string message = "Incorrect thread affinity. Expected: " + std::to_string(other) +
                                " but called from " + std::to_string(ProcUtil::getThreadId());
    EXPECT_EQ(message, capture.messages()[0]);
    EXPECT_NE(std::string::npos, lines[0].find(" ERR  "));
    EXPECT_NE(std::string::npos, lines[0].find(message + "|(from " + __FILE__ + ':' +
                                               std::to_string(callerLine) + ")|ProcUtil.cpp:"))
        << lines[0];
    EXPECT_EQ(2u, expected.count());
}

TEST(ProcUtilAssertCorrectThreadTest, SilentWhenErrorsAreOff)
{
    Log::CaptureForTest capture("fatal");
    testsupport::ExpectInvariantFailures expected;
    // One above the caller's own id is neither 0 nor the caller's, so it counts as another thread
    // whether or not one has it. The failure is counted although nothing is logged.
    ProcUtil::assertCorrectThread(ProcUtil::getThreadId() + 1);
    EXPECT_TRUE(capture.raw().empty());
    EXPECT_EQ(1u, expected.count());
}

// ---- Shutdown state -------------------------------------------------------------------------

class SigUtilTest : public testing::Test
{
protected:
    // The flags and the hook outlast a single test, so each test starts from the running state and
    // with its own counter.
    void SetUp() override
    {
        SigUtil::resetTerminationFlags();
        _previousHook = SigUtil::setWakeupAllPollsHook(&_hook);
    }

    // The former hook goes back because _hook is a member and must not stay registered once the
    // fixture is destroyed.
    void TearDown() override
    {
        SigUtil::setWakeupAllPollsHook(_previousHook);
        SigUtil::resetTerminationFlags();
    }

    std::atomic<int> _wakeups{0};
    // The lambda captures nothing and reaches the fixture through `context`, the `this` given
    // beside it.
    const SigUtil::WakeupHook _hook{
        [](void* context) { ++static_cast<SigUtilTest*>(context)->_wakeups; }, this};

private:
    const SigUtil::WakeupHook* _previousHook = nullptr;
};

TEST_F(SigUtilTest, StartsRunning)
{
    EXPECT_FALSE(SigUtil::getShutdownRequestFlag());
    EXPECT_FALSE(SigUtil::getTerminationFlag());
    // The reset returns the state it found: 0 for running, 1 for a requested shutdown, 2 for
    // termination.
    EXPECT_EQ(0, SigUtil::resetTerminationFlags());
    EXPECT_EQ(0, _wakeups);
}

TEST_F(SigUtilTest, RequestTerminateReset)
{
    SigUtil::requestShutdown();
    SigUtil::requestShutdown();
    EXPECT_TRUE(SigUtil::getShutdownRequestFlag());
    EXPECT_FALSE(SigUtil::getTerminationFlag());
    EXPECT_EQ(1, _wakeups) << "only the first request wakes the polls";

    SigUtil::setTerminationFlag();
    EXPECT_TRUE(SigUtil::getShutdownRequestFlag());
    EXPECT_TRUE(SigUtil::getTerminationFlag());
    EXPECT_EQ(2, _wakeups);

    // Termination outranks a request: the late request neither wakes the polls nor takes the state
    // from 2 back to 1.
    SigUtil::requestShutdown();
    EXPECT_TRUE(SigUtil::getTerminationFlag()) << "a request never lowers termination";
    EXPECT_EQ(2, _wakeups);

    EXPECT_EQ(2, SigUtil::resetTerminationFlags());
    EXPECT_FALSE(SigUtil::getShutdownRequestFlag());
    EXPECT_FALSE(SigUtil::getTerminationFlag());
    EXPECT_EQ(0, SigUtil::resetTerminationFlags());
}

TEST_F(SigUtilTest, TerminationAlwaysWakes)
{
    SigUtil::setTerminationFlag();
    // Unlike a repeated request, a repeated termination wakes the polls again. Termination without
    // an earlier request also reads as a requested shutdown.
    SigUtil::setTerminationFlag();
    EXPECT_EQ(2, _wakeups);
    EXPECT_TRUE(SigUtil::getShutdownRequestFlag());
    EXPECT_EQ(2, SigUtil::resetTerminationFlags());
}

TEST_F(SigUtilTest, ResetReturnsRequestedState)
{
    SigUtil::requestShutdown();
    EXPECT_EQ(1, SigUtil::resetTerminationFlags());
    SigUtil::requestShutdown();
    EXPECT_EQ(2, _wakeups) << "after a reset the next request wakes again";
}

TEST_F(SigUtilTest, WithoutHookChangesStillApply)
{
    // The setter returns the hook it replaces, here the fixture's. With none registered the flags
    // still change; TearDown() then puts the earlier hook back.
    EXPECT_EQ(&_hook, SigUtil::setWakeupAllPollsHook(nullptr));
    SigUtil::requestShutdown();
    SigUtil::setTerminationFlag();
    EXPECT_TRUE(SigUtil::getTerminationFlag());
    EXPECT_EQ(0, _wakeups);
}
