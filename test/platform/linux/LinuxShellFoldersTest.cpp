// The shell's folders on Linux: the running program's folder, the user data folder from the
// environment and the name shown for an account.

#include "platform/linux/LinuxShellFolders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace
{

/// Sets (or, with nothing, unsets) an environment variable for its life.
class EnvironmentForTest
{
public:
    EnvironmentForTest(const char* name, const std::optional<std::string>& value) : _name(name)
    {
        // The old value is copied, since a later setenv may invalidate what getenv returned. If
        // the variable was not set, _before stays empty and the destructor unsets it again.
        if (const char* before = std::getenv(name))
            _before = before;
        set(value);
    }
    ~EnvironmentForTest() { set(_before); }
    EnvironmentForTest(const EnvironmentForTest&) = delete;
    EnvironmentForTest& operator=(const EnvironmentForTest&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        // An empty string sets the variable to nothing, which is not the same as unsetting it; the
        // test has a row for each.
        if (value)
            ::setenv(_name, value->c_str(), 1);
        else
            ::unsetenv(_name);
    }

    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* const _name;
    std::optional<std::string> _before;
};

struct DataFolderCase
{
    const char* name;
    std::optional<std::string> dataHome;
    std::string expected;
};

} // namespace

TEST(LinuxShellFoldersTest, TheUserDataFolderIsAnAbsoluteXdgDataHomeOrTheHomesShare)
{
    // A fixed HOME makes the fallback folder predictable for the whole test.
    const EnvironmentForTest home("HOME", std::string("/home/someone"));
    const DataFolderCase cases[] = {
        {"absolute", std::string("/data/home"), "/data/home"},
        {"relative", std::string("data/home"), "/home/someone/.local/share"},
        {"empty", std::string(), "/home/someone/.local/share"},
        {"unset", std::nullopt, "/home/someone/.local/share"},
    };
    for (const DataFolderCase& c : cases)
    {
        // Made anew in each round, so the earlier value is back before the next row sets its own.
        const EnvironmentForTest dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(c.expected, LinuxShellFolders().userDataFolder()) << c.name;
    }
}

TEST(LinuxShellFoldersTest, TheProgramFolderHoldsTheRunningProgram)
{
    const std::string folder = LinuxShellFolders().programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ('/', folder.back());
    // The link /proc/self/exe names the running binary. parent_path gives no trailing slash, so
    // one is added.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + '/', folder);
}

TEST(LinuxShellFoldersTest, TheShownNameIsTheCommentsFirstFieldElseTheAccountName)
{
    struct NameCase
    {
        const char* gecos;
        const char* account;
        std::string expected;
    };
    // The name is what stands before the first comma: "Grace Hopper,Room 42" gives "Grace Hopper".
    // If that part is empty, or the comment is null, the account name is used; with both null the
    // result is empty.
    const NameCase cases[] = {
        {"Grace Hopper,Room 42,555-0100,,", "grace", "Grace Hopper"},
        {"Grace Hopper", "grace", "Grace Hopper"},
        {",Room 42", "grace", "grace"},
        {"", "grace", "grace"},
        {nullptr, "grace", "grace"},
        {nullptr, nullptr, ""},
    };
    for (const NameCase& c : cases)
    {
        EXPECT_EQ(c.expected, LinuxShellFolders::displayNameOf(c.gecos, c.account))
            << (c.gecos != nullptr ? c.gecos : "(null)");
    }
}
