// The folders and the user name from the host shell's folders, and the kit jails' private
// documents folders: made private where missing, refused where a level is planted by someone
// else (a link, a file, a folder of another user) or the jail id is no plain name.

#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace
{

// Shell folders of a test's own.
class TestShellFolders final : public DesktopPaths::ShellFolders
{
public:
    explicit TestShellFolders(std::string root) : _root(std::move(root)) {}
    std::string programFolder() const override { return _root + "/program/"; }
    // No slash at the end, unlike programFolder(): getAppDataDir() is expected to add both the
    // application's folder and the closing slash.
    std::string userDataFolder() const override { return _root + "/share"; }
    std::optional<std::string> userName() const override { return "Ada"; }

private:
    const std::string _root;
};

class JailDocsDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _root = testsupport::makeTempFolder("jaildocs-test");
        // Not made yet: the first call makes it.
        _appData = _root + "/data/Tarveldesk";
        // This setting outlives the fixture object, which is why TearDown() clears it before the
        // folder it names is removed.
        DesktopPaths::setAppDataDirForTest(_appData);
    }

    void TearDown() override
    {
        DesktopPaths::setAppDataDirForTest("");
        fs::remove_all(_root);
    }

    // lstat describes a link itself and not its target, so a link in place of a folder cannot pass
    // with the target's mode. The mask keeps the set-id and sticky bits, so a match with 0700
    // rules those out too.
    static unsigned modeOf(const std::string& path)
    {
        struct stat st;
        EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
        return st.st_mode & 07777;
    }

    std::string _root;
    std::string _appData;
};

} // namespace

TEST_F(JailDocsDirTest, EveryMissingLevelIsMadePrivate)
{
    EXPECT_EQ(_appData + "/jails/j1/docs/", DesktopPaths::getJailDocsDir("j1"));
    // The application's own folder is missing at first as well, so it is checked along with the
    // three levels below it.
    for (const std::string& level :
         {_appData, _appData + "/jails", _appData + "/jails/j1", _appData + "/jails/j1/docs"})
        EXPECT_EQ(0700u, modeOf(level)) << level;

    // Again, and beside it: the folders that are there are taken as they are.
    EXPECT_EQ(_appData + "/jails/j1/docs/", DesktopPaths::getJailDocsDir("j1"));
    EXPECT_EQ(_appData + "/jails/j2/docs/", DesktopPaths::getJailDocsDir("j2"));
}

TEST_F(JailDocsDirTest, APlantedLevelOrABadIdIsRefused)
{
    // This first call makes the jails folder, which has to exist before anything can be planted in
    // it.
    ASSERT_EQ(_appData + "/jails/j1/docs/", DesktopPaths::getJailDocsDir("j1"));
    const std::string outside = _root + "/outside";
    fs::create_directory(outside);
    // Three kinds of plant: a link as the jail itself, a plain file as the jail, and a real jail
    // whose docs level is a link. The last shows that each level is checked, not just the first.
    fs::create_directory_symlink(outside, _appData + "/jails/linked");
    std::ofstream(_appData + "/jails/file") << "x";
    fs::create_directory(_appData + "/jails/j3");
    fs::create_symlink(outside, _appData + "/jails/j3/docs");

    Log::CaptureForTest capture("error");
    for (const char* id : {"linked", "file", "j3", "", ".", "..", "a/b"})
        EXPECT_EQ("", DesktopPaths::getJailDocsDir(id)) << id;
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing is made through a link";
    // One line for each refusal: three planted levels and four bad ids.
    EXPECT_EQ(7u, capture.count("Refusing the "));

    // Giving a folder to another user takes root's rights, so this case is left out for other
    // users. It follows the count above, which therefore stays at 7 either way.
    if (::geteuid() == 0)
    {
        const std::string foreign = _appData + "/jails/foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(0, ::chown(foreign.c_str(), 12345, 12345));
        EXPECT_EQ("", DesktopPaths::getJailDocsDir("foreign"));
    }
}

TEST_F(JailDocsDirTest, PrivateFoldersOfAJailOrOfEveryJailGoAndNothingElse)
{
    const std::string one = DesktopPaths::getJailDocsDir("kit-001");
    const std::string two = DesktopPaths::getJailDocsDir("kit-002");
    for (const std::string& docs : {one, two})
    {
        // Both folders hold a file, so removal has to go into the private folder, while insertfile
        // and its content must survive.
        fs::create_directory(docs + "zira-0123456789abcdef");
        std::ofstream(docs + "zira-0123456789abcdef/picked.png") << "x";
        fs::create_directory(docs + "insertfile");
        std::ofstream(docs + "insertfile/staged.png") << "x";
    }
    // A jail without a documents folder gets none.
    fs::create_directory(_appData + "/jails/kit-003");

    // One id clears one jail; the same folder in kit-002 waits for the call that clears them all.
    DesktopPaths::removeJailPrivateFolders("kit-001");
    EXPECT_FALSE(fs::exists(one + "zira-0123456789abcdef"));
    EXPECT_TRUE(fs::exists(two + "zira-0123456789abcdef"));
    DesktopPaths::removeAllJailPrivateFolders();
    EXPECT_FALSE(fs::exists(two + "zira-0123456789abcdef"));
    for (const std::string& docs : {one, two})
        EXPECT_TRUE(fs::exists(docs + "insertfile/staged.png")) << docs;
    EXPECT_FALSE(fs::exists(_appData + "/jails/kit-003/docs"));
}

TEST_F(JailDocsDirTest, AnEndedKitsEmptyJailGoesAndOnlyOurOwnNamesAreTouched)
{
    const std::string jails = _appData + "/jails/";
    // The ids differ in what may happen to them: kit-0ab is an empty jail that may go, while
    // kit-kept has the prefix but not the rest of the pattern, and mine has neither.
    for (const char* id : {"kit-001", "kit-002", "kit-0ab", "kit-kept", "mine"})
        ASSERT_NE("", DesktopPaths::getJailDocsDir(id)) << id;
    std::ofstream(jails + "kit-002/docs/left.odt") << "x";
    // A jail with no docs folder inside, which the sweep must be able to remove too.
    fs::create_directory(jails + "kit-00c");

    // The kit of kit-001 ends.
    DesktopPaths::removeJailPrivateFolders("kit-001");
    // The jail held only an empty docs folder, so the whole jail goes. kit-0ab is just as empty
    // but was not named, so it stays until the sweep.
    EXPECT_FALSE(fs::exists(jails + "kit-001"));
    EXPECT_TRUE(fs::exists(jails + "kit-0ab/docs"));

    // At start, what a crash left.
    DesktopPaths::removeAllJailPrivateFolders();
    EXPECT_FALSE(fs::exists(jails + "kit-0ab"));
    EXPECT_FALSE(fs::exists(jails + "kit-00c"));
    // One file left in docs is enough to keep a jail, even though its name matches.
    EXPECT_TRUE(fs::exists(jails + "kit-002/docs/left.odt"));
    EXPECT_TRUE(fs::exists(jails + "kit-kept/docs"));
    EXPECT_TRUE(fs::exists(jails + "mine/docs"));
}

TEST_F(JailDocsDirTest, FoldersAndNameComeFromTheShellFoldersAndWithoutThemThereAreNone)
{
    // The fixture's folder has to be cleared first, or it would hide the one from the shell
    // folders.
    DesktopPaths::setAppDataDirForTest("");
    const TestShellFolders shell(_root);
    // The shell folders are handed over by address and live on this stack, so they are unset
    // further down and the previous ones are put back at the end.
    const DesktopPaths::ShellFolders* const previous = DesktopPaths::setShellFolders(&shell);
    EXPECT_EQ(_root + "/program/", DesktopPaths::installationFolder());
    EXPECT_EQ(_root + "/share/Tarveldesk/", DesktopPaths::getAppDataDir().toString());
    EXPECT_EQ("Ada", DesktopPaths::desktopUserName());
    EXPECT_EQ(_root + "/share/Tarveldesk/jails/kit-001/docs/",
              DesktopPaths::getJailDocsDir("kit-001"));

    // Start-up's own folder wins over the shell folders' until it is cleared.
    DesktopPaths::setAppDataDir(_root + "/chosen");
    // A folder set this way is used as given: only the slash is added, not the application's name.
    EXPECT_EQ(_root + "/chosen/", DesktopPaths::getAppDataDir().toString());
    EXPECT_EQ(_root + "/chosen/jails/kit-001/docs/", DesktopPaths::getJailDocsDir("kit-001"));
    DesktopPaths::setAppDataDir("");
    EXPECT_EQ(_root + "/share/Tarveldesk/", DesktopPaths::getAppDataDir().toString());

    DesktopPaths::setShellFolders(nullptr);
    // Without an application folder, a path such as "/jails" could lose its base and turn
    // relative, so the working folder is checked as well.
    const std::string cwd = fs::current_path();
    {
        Log::CaptureForTest capture("error");
        EXPECT_EQ("", DesktopPaths::installationFolder());
        EXPECT_EQ("", DesktopPaths::getAppDataDir().toString());
        EXPECT_EQ(std::nullopt, DesktopPaths::desktopUserName());
        EXPECT_EQ("", DesktopPaths::getJailDocsDir("kit-001"));
        DesktopPaths::removeAllJailPrivateFolders();
        // Both the request for a jail's folder and the sweep run without a base, yet together they
        // give just one such line.
        EXPECT_EQ(1u, capture.count("Cannot make the folder []"));
    }
    EXPECT_FALSE(fs::exists(cwd + "/jails")) << "nothing is made in the working folder";
    DesktopPaths::setShellFolders(previous);
}
