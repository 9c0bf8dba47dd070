// The desktop user name: the effective user's full name (else account name), read once, and its
// test seam.
// A program of its own, so that its first call is the process's first read.

#include "common/DesktopPaths.hpp"

#include "common/Log.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace
{

TEST(DesktopUserNameTest, FullNameOrAccountNameReadOnce)
{
    Log::CaptureForTest capture(Log::Level::Debug);
    const std::optional<std::string> name = DesktopPaths::desktopUserName();
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(nullptr, entry);
    const std::string gecos = entry->pw_gecos != nullptr ? entry->pw_gecos : "";
    const std::string fullName = gecos.substr(0, gecos.find(','));
    EXPECT_EQ(fullName.empty() ? std::string(entry->pw_name) : fullName, *name);

    EXPECT_EQ(name, DesktopPaths::desktopUserName());
    EXPECT_EQ(name, DesktopPaths::desktopUserName());
    EXPECT_EQ(1u, capture.count("Desktop user name ["));
}

TEST(DesktopUserNameTest, TestSeamSetsClearsAndRestores)
{
    const std::optional<std::string> account = DesktopPaths::desktopUserName();

    DesktopPaths::setDesktopUserNameForTest(std::string("Grace Hopper \xC3\xA9"));
    EXPECT_EQ("Grace Hopper \xC3\xA9", DesktopPaths::desktopUserName());

    DesktopPaths::setDesktopUserNameForTest(std::string());
    EXPECT_FALSE(DesktopPaths::desktopUserName().has_value());

    DesktopPaths::setDesktopUserNameForTest(std::nullopt);
    EXPECT_EQ(account, DesktopPaths::desktopUserName());
}

} // namespace
