/*
 * Checks how FileUtil maps paths inside a jail to host paths, and how it chooses and creates
 * temporary directories. The mapping cases use a fixed root that the tests don't create, while
 * finding and building run on a real tree that JailTest sets up for each test, with a directory
 * beside the jail as the goal of escapes. A refused path comes back as an empty string, and the
 * captured log shows whether the refusal was reported. Expected paths often hold "//" because the
 * root, a "/" and the jail path with its own leading slash are joined. Tests that depend on TMPDIR
 * set it through ScopedEnv, so the previous value returns at the end of the scope.
 */
#include "common/JailUtil.hpp"

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "test/TempFolder.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace
{

namespace fs = std::filesystem;

/// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv
{
public:
    // A null value unsets the variable. The name is kept as a pointer, so it must outlive the
    // object; the tests pass literals.
    ScopedEnv(const char* name, const char* value) : _name(name)
    {
        // Copied before the change below, since setenv may invalidate the string that getenv
        // returned.
        if (const char* old = std::getenv(name))
            _old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (_old)
            ::setenv(_name, _old->c_str(), 1);
        else
            ::unsetenv(_name);
    }

private:
    const char* _name;
    // Empty when the variable was not set before, so that the destructor unsets it again instead
    // of leaving it set to "".
    std::optional<std::string> _old;
};

/// A scratch directory with a jail and a directory beside it, removed afterwards.
class JailTest : public testing::Test
{
protected:
    // The process id and the test name make the directory distinct, so test processes running side
    // by side don't delete each other's trees.
    JailTest()
        : _base(fs::temp_directory_path() /
                ("jailtest-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name())),
          _jail((_base / "jails" / "abc").string()), _outside((_base / "outside").string())
    {
        // Clears what an interrupted run with the same process id and test name may have left.
        fs::remove_all(_base);
        fs::create_directories(_jail + "/tmp/user/docs");
        fs::create_directories(_outside);
        std::ofstream(_jail + "/tmp/user/docs/a.odt") << "doc";
        std::ofstream(_outside + "/secret.odt") << "secret";
    }
    // remove_all deletes symbolic links themselves without following them, so tests may leave
    // links in the tree.
    ~JailTest() override { fs::remove_all(_base); }

    // Must stay the first member: _jail and _outside are initialized from it, and members are
    // initialized in the order of declaration.
    const fs::path _base;
    const std::string _jail;
    const std::string _outside;
};

// --- localPathToJail -------------------------------------------------------------------------

struct MapCase
{
    const char* name;
    const char* jailPath;
    // What follows "/jails/abc/" in the result. An absolute path keeps its leading slash, so
    // "/a/b/../c" gives "/jails/abc//a/c", while the relative "a/b/.." gives "/jails/abc/a/".
    const char* normalized;
};

class LocalPathToJailTest : public testing::TestWithParam<MapCase>
{
};

TEST_P(LocalPathToJailTest, Normalizes)
{
    const auto [root, mapped] = FileUtil::localPathToJail("/jails/abc", GetParam().jailPath);
    EXPECT_EQ("/jails/abc", root);
    EXPECT_EQ(std::string("/jails/abc/") + GetParam().normalized, mapped);
}

// A closing "." or ".." leaves a path ending in "/", as for a directory. "..\\b" is one ordinary
// name here, since the backslash doesn't separate and so nothing goes up.
INSTANTIATE_TEST_SUITE_P(
    Paths, LocalPathToJailTest,
    testing::Values(MapCase{"Document", "/tmp/user/docs/a.odt", "/tmp/user/docs/a.odt"},
                    MapCase{"DotsAndDoubleSlashes", "/tmp/./user//docs/", "/tmp/user/docs/"},
                    MapCase{"RelativeUp", "a/b/..", "a/"}, MapCase{"TrailingDot", "/a/.", "/a/"},
                    MapCase{"UpInside", "/a/b/../c", "/a/c"}, MapCase{"Root", "/", "/"},
                    MapCase{"Empty", "", ""}, MapCase{"BackslashIsAName", "/a/..\\b", "/a/..\\b"}),
    testsupport::ByName());

TEST(LocalPathToJailTest, RootWithClosingSlash)
{
    // The root's own closing slash isn't doubled: the result is the same as for the root
    // "/jails/abc".
    EXPECT_EQ("/jails/abc//tmp/a", FileUtil::localPathToJail("/jails/abc/", "/tmp/a").second);
}

TEST(LocalPathToJailTest, AboveTheRootGivesAnEmptyPair)
{
    Log::CaptureForTest capture;
    // The first ".." returns to the root and the second would leave it, so the path is refused
    // even though it goes down again to "b". The text after "?" must not reach the log.
    const auto [root, mapped] =
        FileUtil::localPathToJail("/jails/abc", "/a/../../b?access_token=x");
    EXPECT_EQ("", root);
    EXPECT_EQ("", mapped);
    EXPECT_EQ(1u, capture.count("] goes above the jail root"));
    EXPECT_EQ(0u, capture.count("access_token=x"));
    EXPECT_EQ("", FileUtil::localPathToJail("/jails/abc", "..").second);
}

// --- findFileInJail / buildLocalPathToJail ---------------------------------------------------

TEST_F(JailTest, APathHoldingAControlCharacterIsRefusedByAll)
{
    // Each names "a.odt" (which exists) cut at its control character, or a folder to make.
    for (const char control : {'\0', '\n', '\x01', '\x1f', '\x7f'})
    {
        // Traced as a number because these characters don't print readably.
        SCOPED_TRACE(static_cast<int>(control));
        // Appending a single char keeps even '\0' inside the std::string. A system call taking a C
        // string would stop there and see the existing "a.odt".
        const std::string cut = std::string("/tmp/user/docs/a.odt") + control + ".svg";
        Log::CaptureForTest capture;
        EXPECT_EQ("", FileUtil::localPathToJail(_jail, cut).second);
        EXPECT_EQ("", FileUtil::findFileInJail(_jail, cut));
        EXPECT_EQ("", FileUtil::buildLocalPathToJail(_jail, std::string("/tmp/user/docs/new") +
                                                                control + "dir/"));
        // One line from each of the three functions.
        EXPECT_EQ(3u, capture.count("holds a control character: refused"));
    }
    // Using the path cut at '\0' would have created this directory.
    EXPECT_FALSE(fs::exists(_jail + "/tmp/user/docs/new"));
    EXPECT_EQ(_jail + "//tmp/user/docs/a.odt",
              FileUtil::findFileInJail(_jail, "/tmp/user/docs/a.odt"));
}

TEST_F(JailTest, FindsAnExistingFileInside)
{
    Log::CaptureForTest capture;
    EXPECT_EQ(_jail + "//tmp/user/docs/a.odt",
              FileUtil::findFileInJail(_jail, "/tmp/user/docs/a.odt"));
    // "x" doesn't exist, yet the file is found: "x/.." is removed from the text before the file
    // system is asked.
    EXPECT_EQ(_jail + "//tmp/user/docs/a.odt",
              FileUtil::findFileInJail(_jail, "/tmp/user/x/../docs/./a.odt"));
    EXPECT_EQ("", FileUtil::findFileInJail(_jail, "/tmp/user/docs/missing.odt"));
    EXPECT_TRUE(capture.lines().empty()) << "a missing file is not worth a line";
}

TEST_F(JailTest, LinkPointingOutIsRefusedByBoth)
{
    // Two ways out: a link to a directory in the middle of a path, and a link to a file at its
    // end.
    fs::create_directory_symlink(_outside, _jail + "/tmp/user/docs/escape");
    fs::create_symlink(_outside + "/secret.odt", _jail + "/tmp/user/docs/secret.odt");

    Log::CaptureForTest capture;
    EXPECT_EQ("", FileUtil::findFileInJail(_jail, "/tmp/user/docs/secret.odt"));
    EXPECT_EQ("", FileUtil::findFileInJail(_jail, "/tmp/user/docs/escape/secret.odt"));
    EXPECT_EQ("", FileUtil::buildLocalPathToJail(_jail, "/tmp/user/docs/escape/newdir"));
    EXPECT_EQ(3u, capture.count("is outside the jail"));
    // The refusal has to come before anything is created through the link.
    EXPECT_FALSE(fs::exists(_outside + "/newdir"));
}

TEST_F(JailTest, LinkStayingInsideIsFine)
{
    fs::create_directory_symlink(_jail + "/tmp/user/docs", _jail + "/docs");
    // The link's target lies inside the jail, so it is accepted. The result keeps the path through
    // the link, while the new directory appears at the real place.
    EXPECT_EQ(_jail + "//docs/a.odt", FileUtil::findFileInJail(_jail, "/docs/a.odt"));
    EXPECT_EQ(_jail + "//docs/sub/", FileUtil::buildLocalPathToJail(_jail, "/docs/sub/"));
    EXPECT_TRUE(fs::is_directory(_jail + "/tmp/user/docs/sub"));
}

TEST_F(JailTest, JailRootBehindALink)
{
    const std::string linkedRoot = (_base / "linked").string();
    // The file resolves to a place under the real jail, not under "linked", so it counts as inside
    // only if the root is resolved as well. The returned path still starts with the root as given.
    fs::create_directory_symlink(_jail, linkedRoot);
    EXPECT_EQ(linkedRoot + "//tmp/user/docs/a.odt",
              FileUtil::findFileInJail(linkedRoot, "/tmp/user/docs/a.odt"));
}

TEST_F(JailTest, BuildCreatesDirectoriesAndLeavesFilesAlone)
{
    // Without a closing slash the last name still becomes a directory when nothing of that name
    // exists. An existing file, as below, is returned and left a file.
    const std::string dir = FileUtil::buildLocalPathToJail(_jail, "/tmp/user/docs/insertfile");
    EXPECT_EQ(_jail + "//tmp/user/docs/insertfile", dir);
    EXPECT_TRUE(fs::is_directory(_jail + "/tmp/user/docs/insertfile"));

    EXPECT_EQ(_jail + "//tmp/user/docs/a.odt",
              FileUtil::buildLocalPathToJail(_jail, "/tmp/user/docs/a.odt"));
    EXPECT_TRUE(fs::is_regular_file(_jail + "/tmp/user/docs/a.odt"));

    // A new jail: the root is created too.
    const std::string fresh = (_base / "jails" / "new").string();
    EXPECT_EQ(fresh + "//tmp/user/docs/", FileUtil::buildLocalPathToJail(fresh, "/tmp/user/docs/"));
    EXPECT_TRUE(fs::is_directory(fresh + "/tmp/user/docs"));

    EXPECT_EQ("", FileUtil::buildLocalPathToJail(_jail, "/../x"));
}

TEST_F(JailTest, MissingJailRootResolvesToNothing)
{
    Log::CaptureForTest capture;
    // A missing root is treated like a missing file: an empty result and no log line.
    EXPECT_EQ("", FileUtil::findFileInJail(_jail + "/nope", "/x"));
    EXPECT_TRUE(capture.lines().empty());
}

// --- Temporary directories -------------------------------------------------------------------

TEST(SysTempDirectoryTest, FromTmpDirOnlyWhenItIsAnAbsoluteDirectory)
{
    const testsupport::TempFolder folder("systmp");
    folder.write("file", "x");
    const std::string& dir = folder.path();
    const struct
    {
        // Null stands for an unset TMPDIR.
        const char* tmpDir;
        std::string expected;
    } cases[] = {
        {nullptr, "/tmp"},        {"", "/tmp"},   {"/", "/"},
        {"relative/dir", "/tmp"}, {"./", "/tmp"}, {"/no/such/folder/here", "/tmp"},
    };
    for (const auto& c : cases)
    {
        ScopedEnv env("TMPDIR", c.tmpDir);
        EXPECT_EQ(c.expected, FileUtil::getSysTempDirectoryPath())
            << (c.tmpDir ? c.tmpDir : "unset");
    }
    // A folder that exists is taken, without its closing "/"; a file is not a folder.
    for (const auto& [tmpDir, expected] : {std::pair{dir, dir}, std::pair{dir + "/", dir},
                                           std::pair{folder.path("file"), std::string("/tmp")}})
    {
        ScopedEnv env("TMPDIR", tmpDir.c_str());
        EXPECT_EQ(expected, FileUtil::getSysTempDirectoryPath()) << tmpDir;
    }
}

TEST_F(JailTest, TmpDirsArePrivateAndNotReused)
{
    // Neither of the two parent directories exists yet, so createTmpDir has to make them too.
    const std::string root = (_base / "tmproot" / "deeper").string();
    const std::string dir = FileUtil::createTmpDir("work", root);
    EXPECT_EQ(root + "/work", dir);

    struct stat sb
    {
    };
    ASSERT_EQ(0, ::stat(dir.c_str(), &sb));
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0700.
    EXPECT_EQ(0700u, sb.st_mode & 07777);

    Log::CaptureForTest capture;
    // An existing directory isn't handed out again: the call logs the failure and returns the root
    // itself, so a caller can't count on the result ending in the given name.
    EXPECT_EQ(root, FileUtil::createTmpDir("work", root));
    EXPECT_EQ(1u, capture.count("Failed to create temp directory [" + root + "/work] (EEXIST: "));
}

TEST_F(JailTest, RandomTmpDirUnderTheSystemTempDirectory)
{
    const std::string tmp = (_base / "systmp").string();
    // Must exist before the calls below, or the choice would fall back to "/tmp". Lying under
    // _base, it is removed with the fixture.
    fs::create_directories(tmp);
    ScopedEnv env("TMPDIR", tmp.c_str());

    const std::string a = FileUtil::createRandomTmpDir();
    const std::string b = FileUtil::createRandomTmpDir();
    EXPECT_NE(a, b);
    const std::string prefix = tmp + "/zira-";
    ASSERT_EQ(0u, a.find(prefix));
    // The random part is 16 characters long.
    EXPECT_EQ(prefix.size() + 16, a.size());
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_EQ(fs::perms::owner_all, fs::status(a).permissions());
}

} // namespace
