// The names the program sets while it runs: reserved before any thread starts, then only
// overwritten, so that the environment's array never moves under a reading thread. Test
// programs reserve them when loaded, as the program does where it starts.

#include "common/ProcessEnvironment.hpp"

#include "test/EnvironmentArray.hpp"
#include "test/InvariantFailures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

using testsupport::environmentArray;

TEST(ProcessEnvironment, AMissingNameStartsEmptyAndTheUsersValueStays)
{
    const std::span<const char* const> names = ProcessEnvironment::reservedNames();
    ASSERT_GE(names.size(), 2u);
    for (const char* name : names)
        EXPECT_NE(nullptr, std::getenv(name)) << name << " is reserved when the program loads";

    // As the user's environment would have them: one name absent, one given a value.
    ASSERT_EQ(0, ::unsetenv(names[0]));
    ASSERT_EQ(0, ::setenv(names[1], "the user's", 1));
    ProcessEnvironment::reserve();
    EXPECT_STREQ("", std::getenv(names[0]));
    EXPECT_STREQ("the user's", std::getenv(names[1]));

    // From here on nothing moves the array: neither setting every name nor reserving again.
    const testsupport::EnvironmentArray before = environmentArray();
    for (const char* name : names)
    {
        ProcessEnvironment::set(name, std::string("set ") + name);
        EXPECT_EQ(before, environmentArray()) << name;
        EXPECT_EQ(std::string("set ") + name, std::getenv(name));
    }
    ProcessEnvironment::reserve();
    EXPECT_EQ(before, environmentArray());
    EXPECT_EQ(std::string("set ") + names[1], std::getenv(names[1]));
}

/// Where the test program, started anew by the test below, writes what its start saw.
constexpr const char* ReportVariable = "TV_TEST_RESTART_REPORT";

// Run only by the test below, in the program it started anew: the text libraries' variable and
// the first argument it was given.
TEST(ProcessEnvironment, DISABLED_ReportsTheRestartedProgramsStart)
{
    const char* report = std::getenv(ReportVariable);
    ASSERT_NE(nullptr, report);
    const char* slice = std::getenv("G_SLICE");
    // The arguments, NUL after each: the program's path, then the first argument.
    std::ifstream cmdline("/proc/self/cmdline");
    std::string path, first;
    std::getline(cmdline, path, '\0');
    std::getline(cmdline, first, '\0');
    std::ofstream(report) << "restarted " << (slice ? slice : "(none)") << ' ' << first;
}

TEST(ProcessEnvironment, TheProgramStartsAnewWithTheTextLibrariesOnTheCAllocatorUnlessTheUserChose)
{
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string report = ::testing::TempDir() + "restart-report";
    struct Row
    {
        const char* userValue;
        std::string expected;
    };
    const std::string filter = "--gtest_filter=ProcessEnvironment.DISABLED_*";
    const Row rows[] = {
        {nullptr, "restarted always-malloc " + filter},
        // The user's choice stays, and the program goes on where it is.
        {"debug-blocks", "went on debug-blocks"},
    };
    for (const Row& row : rows)
    {
        std::remove(report.c_str());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (row.userValue)
                ::setenv("G_SLICE", row.userValue, 1);
            else
                ::unsetenv("G_SLICE");
            ::setenv(ReportVariable, report.c_str(), 1);
            std::string first = filter;
            std::string also = "--gtest_also_run_disabled_tests";
            char* argv[] = {self, first.data(), also.data(), nullptr};
            ProcessEnvironment::restartWithTextLibrariesOnTheCAllocator(argv);
            const char* slice = std::getenv("G_SLICE");
            std::ofstream(report) << "went on " << (slice ? slice : "(none)");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(report);
        EXPECT_EQ(row.expected, std::string(std::istreambuf_iterator<char>(in), {}))
            << (row.userValue ? row.userValue : "(none)");
    }
    std::remove(report.c_str());
}

TEST(ProcessEnvironment, SettingANameNotReservedIsABrokenInvariantButSetsIt)
{
    const char* const removed = ProcessEnvironment::reservedNames().back();
    ASSERT_EQ(0, ::unsetenv(removed));
    {
        testsupport::ExpectInvariantFailures failures;
        ProcessEnvironment::set("TV_NEVER_RESERVED", "1");
        ProcessEnvironment::set(removed, "2");
        EXPECT_EQ(2u, failures.count());
    }
    EXPECT_STREQ("1", std::getenv("TV_NEVER_RESERVED"));
    EXPECT_STREQ("2", std::getenv(removed));
    ::unsetenv("TV_NEVER_RESERVED");
}

} // namespace
