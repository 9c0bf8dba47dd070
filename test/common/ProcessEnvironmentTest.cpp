// The names the program sets while it runs: reserved before any thread starts, then only
// overwritten, so that the environment's array never moves under a reading thread. Test
// programs reserve them when loaded, as the program does where it starts.

#include "common/ProcessEnvironment.hpp"

#include "test/EnvironmentArray.hpp"
#include "test/InvariantFailures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
