// The shell's start and end with the real server on its thread: what start-up sets up and
// opens, the window classes it cannot do without, second instances in processes of their own,
// and the program's end through the exit seam.

#include "windows/vado/Startup.hpp"

#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/SigUtil.hpp"
#include "common/Util.hpp"
#include "kit/Kit.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "platform/ui/InstanceRendezvous.hpp"
#include "test/ChildCheck.hpp"
#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "windows/vado/AITransport.hpp"
#include "windows/vado/ShellValues.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

// -1 stands for "no exit asked for", so tests can tell a missing call from code 0. It is atomic
// because the server's thread may ask for the end while the test reads it.
std::atomic<int> RecordedExit{-1};

/// The program ends with the first code it asks for.
void recordExit(int code)
{
    // The exchange succeeds only while the value is still -1: after a 0, a later 1 is ignored. A
    // test that starts several shells must therefore put -1 back between them.
    int none = -1;
    RecordedExit.compare_exchange_strong(none, code);
}

/// The environment variables start-up reads, put back as they were.
class Environment
{
public:
    // An unset variable is kept as nullopt, apart from one set to an empty text, so that the
    // destructor can remove the first and restore the second.
    Environment()
    {
        for (const char* name :
             {"VADO_TEST_DATA_DIR", "VADO_TEST_DOCUMENTS_DIR", "VADO_TEST_REMOTE_DEBUGGING_PORT",
              "VADO_LOGLEVEL", "LANG", "XDG_RUNTIME_DIR"})
        {
            const char* value = std::getenv(name);
            _saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~Environment()
    {
        for (const auto& [name, value] : _saved)
        {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would put the variables back a second time, possibly over values set since.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> _saved;
};

// Runs the real shell and server inside the test process, with the exit function replaced so that
// the program's end is only recorded. start() gives each shell a new platform, and endShell()
// clears the process-wide state in between. The data folder stays for the whole test, so a later
// start finds what an earlier one left.
class StartupTest : public testing::Test
{
protected:
    StartupTest()
    {
        ShellValues::resetForTest();
        RecoveredDocuments::Registry::clearForTest();
        DesktopPaths::setInstallationFolderForTest(TV_INSTALL_DIR);
        ::setenv("VADO_TEST_DATA_DIR", dataDir().c_str(), 1);
        // The mailbox goes under the data folder, whatever session runs the tests.
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("LANG");
        ::unsetenv("VADO_LOGLEVEL");
        // Without this seam, the end of the server would end the test process itself.
        Util::setExitFunctionForTest(recordExit);
        RecordedExit = -1;
    }

    ~StartupTest() override
    {
        // The shell goes first, while its exit function and folders are still in place: its server
        // may use them until it has stopped.
        endShell();
        unregisterAIHttpTransport(0ms);
        Util::setExitFunctionForTest(nullptr);
        DesktopPaths::setAppDataDir(std::string());
        DesktopPaths::setInstallationFolderForTest(std::string());
        RecoveredDocuments::Registry::clearForTest();
        ShellValues::resetForTest();
    }

    std::string dataDir() const { return _folder.path("data"); }

    /// A fresh desktop and shell (the one before ended), started with `arguments`; `prepare`
    /// sets the desktop up first.
    std::optional<int> start(const std::vector<std::string>& arguments,
                             ServerThread::Run server = {},
                             const std::function<void(ui::HeadlessPlatform&)>& prepare = {})
    {
        // The old shell must be gone before a new one exists, as the server's state and
        // ShellValues are shared by the process.
        endShell();
        _platform = std::make_unique<ui::HeadlessPlatform>();
        // Runs before the shell is made, so that a class already taken, a user's name or the
        // answer to a dialog is there when start-up needs it.
        if (prepare)
            prepare(*_platform);
        _shell = std::make_unique<DesktopShell>(*_platform, std::move(server));
        // nullopt means start-up went through and the message loop is to run; a value is the code
        // of a program that ended during its start.
        return _shell->start(arguments);
    }

    /// Waits until the server takes client connections.
    static bool serverListens()
    {
        // start() can return before the server is ready. The descriptor is -1 while nothing
        // listens, so a value of 0 or more shows that clients can connect.
        return testsupport::waitFor([] { return ZIRAWSD::ClientListenFd >= 0; });
    }

    /// Closes every document window and runs the loop until the shell ends; its code.
    std::optional<int> closeAllWindows()
    {
        // Posted, not sent: the windows close later, inside the loop, so the map does not change
        // while it is walked here.
        for (const auto& [window, state] : _shell->windows().windows())
            _platform->post(window, ui::WM_CLOSE);
        return _shell->runMessageLoop();
    }

    /// The shell gone, its server stopped, and the server's process-wide flags back at the
    /// start, so that another shell can run.
    void endShell()
    {
        // The shell was built on the platform by reference, so it goes first. The flags are reset
        // after it, when its server thread no longer reads them.
        _shell.reset();
        _platform.reset();
        SigUtil::resetTerminationFlags();
        threadCheckBypass = false;
        ShellValues::resetForTest();
    }

    // Null unless there is exactly one tab. The pointer goes into the shell's map, so it must not
    // be kept beyond that tab.
    const DocumentTab* onlyTab() const
    {
        const std::map<int, DocumentTab>& tabs = _shell->windows().tabs();
        return tabs.size() == 1 ? &tabs.begin()->second : nullptr;
    }

    // In the order of the tab ids, which is what the expected lists rely on. A Start page counts
    // too, with an empty URI.
    std::vector<std::string> tabUris() const
    {
        std::vector<std::string> uris;
        for (const auto& [id, tab] : _shell->windows().tabs())
            uris.push_back(tab.uri);
        return uris;
    }

    // Declared first, so it saves the variables before the constructor's body changes them and
    // puts them back after the other members are gone.
    Environment _environment;
    testsupport::TempFolder _folder{"tvstartup"};
    std::unique_ptr<ui::HeadlessPlatform> _platform;
    std::unique_ptr<DesktopShell> _shell;
};

TEST_F(StartupTest, WithoutDocumentsTheStartPageOpensInANewWindow)
{
    // The switch makes the program ignore the file after it, so both command lines must lead to
    // the same single Start page.
    const std::vector<std::vector<std::string>> commandLines = {
        {}, {"--disable-background-networking", "/tmp/ignored.odt"}};
    for (const std::vector<std::string>& arguments : commandLines)
    {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ASSERT_EQ(std::nullopt, start(arguments));
        ASSERT_TRUE(_shell->server().running());
        EXPECT_TRUE(ShellValues::get().filesToOpen.empty());
        ASSERT_EQ(1u, _shell->windows().windows().size());
        const DocumentTab* tab = onlyTab();
        ASSERT_NE(nullptr, tab);
        EXPECT_EQ(TabMode::StartPage, tab->mode);
        // A Start page has no document behind it, hence no socket and document id 0; a document's
        // tab has both, as the next test checks.
        EXPECT_EQ(-1, tab->fakeSocket);
        EXPECT_EQ(0u, tab->appDocId);
        EXPECT_EQ(_shell->windows().windows().begin()->first, tab->window.load());
        // A notice bar gets the procedure of its own class: it paints its own background.
        ui::WindowCreation bar;
        bar.className = u"VADOAccountNotice";
        bar.style = ui::WS_CHILD;
        bar.parent = tab->window.load();
        const ui::WindowHandle notice = _platform->createWindow(bar);
        // An answer of 1 to WM_ERASEBKGND says that the background has been dealt with. It shows
        // that the class registered at start-up has its own procedure.
        EXPECT_EQ(std::optional<ui::LResult>(1), _platform->send(notice, ui::WM_ERASEBKGND));
        ASSERT_TRUE(serverListens());
        EXPECT_EQ(0, closeAllWindows());
        // Reads the code and puts -1 back in one step; otherwise the second round would see the
        // first round's 0.
        EXPECT_EQ(0, RecordedExit.exchange(-1));
    }
}

TEST_F(StartupTest, CommandLineFilesOpenOneAfterAnotherAsEachLoads)
{
    ASSERT_EQ(std::nullopt, start({"/tmp/one.odt", "/tmp/t w o.ods"}));
    EXPECT_TRUE(_shell->windows().windows().empty()) << "no Start page";
    // start() only fills the queue; no file opens before the message loop runs.
    EXPECT_EQ(2u, ShellValues::get().filesToOpen.size());

    _shell->runMessageLoop([this] { return _shell->windows().tabs().size() == 1; });
    EXPECT_EQ(std::vector<std::string>{"file:///tmp/one.odt"}, tabUris());
    ASSERT_NE(nullptr, onlyTab());
    EXPECT_EQ("one.odt", onlyTab()->name);
    EXPECT_EQ(TabMode::Document, onlyTab()->mode);
    EXPECT_GE(onlyTab()->fakeSocket, 0);
    EXPECT_NE(0u, onlyTab()->appDocId);
    EXPECT_EQ(1u, ShellValues::get().filesToOpen.size()) << "the next waits for the first to load";

    // The engine has loaded the first document: from its own thread it asks for the next.
    std::thread engine([] { postOpenNextQueuedFile(); });
    // The thread has ended before the loop runs again, so the request must have been left for the
    // UI thread, which opens the file.
    engine.join();
    _shell->runMessageLoop([this] { return _shell->windows().tabs().size() == 2; });
    EXPECT_EQ((std::vector<std::string>{"file:///tmp/one.odt", "file:///tmp/t%20w%20o.ods"}),
              tabUris());
    EXPECT_TRUE(ShellValues::get().filesToOpen.empty());
    EXPECT_EQ(1u, _shell->windows().windows().size());
    ASSERT_TRUE(serverListens());
    EXPECT_EQ(0, closeAllWindows());
}

/// A recovery list entry of the engine's profile: a document's original and emergency copy.
std::string recoveryEntry(const std::string& name, const std::string& original,
                          const std::string& copy)
{
    return "  <node kuv:name=\"" + name + "\" kuv:op=\"replace\">\n" +
           "   <prop kuv:name=\"OriginalURL\" kuv:op=\"fuse\"><value>file://" + original +
           "</value></prop>\n   <prop kuv:name=\"TempURL\" kuv:op=\"fuse\"><value>file://" + copy +
           "</value></prop>\n   <prop kuv:name=\"Title\" kuv:op=\"fuse\"><value>" +
           "</value></prop>\n   <prop kuv:name=\"DocumentState\" kuv:op=\"fuse\"><value>1" +
           "</value></prop>\n  </node>\n";
}

TEST_F(StartupTest, TheRecoveredDocumentsChosenInTheDialogOpenBeforeTheCommandLineFiles)
{
    // Two documents were being recovered when the program last ended.
    for (const char* name : {"a.odt", "b.odt"})
    {
        // Each document gets an original and an emergency copy with different contents, at the two
        // paths its entry in the recovery list names.
        _folder.write(std::string("docs/") + name, "original");
        _folder.write(std::string("data/user/backup/") + name, "recovered");
    }
    // The dialog lists the newest copy first. Both files were written moments apart, so b's copy
    // is set an hour before a's to make the order certain.
    std::filesystem::last_write_time(
        _folder.path("data/user/backup/b.odt"),
        std::filesystem::last_write_time(_folder.path("data/user/backup/a.odt")) -
            std::chrono::hours(1));
    _folder.write(
        "data/user/registrymodifications.xcu",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kuv:items xmlns:kuv=\"http://kemo.org/2004/kuv\">\n"
        " <item kuv:path=\"/org.quenby.Office.Recovery/RecoveryList\">\n" +
            recoveryEntry("a", _folder.path("docs/a.odt"), _folder.path("data/user/backup/a.odt")) +
            recoveryEntry("b", _folder.path("docs/b.odt"), _folder.path("data/user/backup/b.odt")) +
            " </item>\n</kuv:items>\n");
    _folder.write("data/.recovery-reopening", "");

    // The dialog comes up inside start(), so its answer has to be waiting beforehand. OK is
    // pressed with an empty list beside it, and both documents are then opened, as the queue below
    // shows.
    ASSERT_EQ(std::nullopt, start({"/tmp/cmd.odt"}, {},
                                  [](ui::HeadlessPlatform& platform) {
                                      platform.testUser().checkLists().answer(
                                          std::vector<ui::CheckListPress>{{ui::IDOK, {}}});
                                  }));
    const std::vector<ui::CheckListDialog> dialogs = _platform->testUser().checkLists().calls();
    ASSERT_EQ(1u, dialogs.size());
    EXPECT_EQ(ShellValues::get().hiddenOwnerWindow, dialogs[0].owner);
    ASSERT_EQ(2u, dialogs[0].items.size());
    EXPECT_EQ(u"a.odt", dialogs[0].items[0].columns.at(0)) << "the newest copy first";

    // The first chosen document opens at once; the others wait their turn.
    _shell->runMessageLoop([this] { return _shell->windows().tabs().size() == 1; });
    const std::string firstUri = "file://" + _folder.path("docs/a.odt");
    EXPECT_EQ(std::vector<std::string>{firstUri}, tabUris());
    // The tab that opened has left the queue. What remains shows the order: the second recovered
    // document, then the file from the command line.
    std::vector<std::string> waiting;
    for (const ShellValues::QueuedFile& file : ShellValues::get().filesToOpen)
        waiting.push_back(file.argument);
    EXPECT_EQ(
        (std::vector<std::string>{"file://" + _folder.path("docs/b.odt"), "file:///tmp/cmd.odt"}),
        waiting);
    ASSERT_TRUE(serverListens());
    EXPECT_EQ(0, closeAllWindows());
}

TEST_F(StartupTest, TheProcessIsSetUpFromItsEnvironmentAndDataFolder)
{
    // Neither folder exists yet, and the blank in the path checks that it reaches the values and
    // the instance name unchanged.
    const std::string data = _folder.path("test data/nested");
    ::setenv("VADO_TEST_DATA_DIR", data.c_str(), 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("VADO_TEST_DOCUMENTS_DIR", "any text", 1);
    ::setenv("VADO_TEST_REMOTE_DEBUGGING_PORT", "9222", 1);
    ASSERT_EQ(std::nullopt, start({}));

    const ShellValues& values = ShellValues::get();
    EXPECT_EQ(data, values.dataDir);
    EXPECT_TRUE(std::filesystem::is_directory(data)) << "made with its parents";
    EXPECT_EQ(std::filesystem::perms::owner_all,
              std::filesystem::status(data + "/CrashDumps").permissions())
        << "crash handling writes into the data folder";
    // DesktopPaths gives the folder with a slash at its end, while ShellValues keeps the text from
    // the environment without one.
    EXPECT_EQ(data + '/', DesktopPaths::getAppDataDir().toString()) << "the server's folder too";
    EXPECT_EQ(u"Tarvel Limited.Tarveldesk", values.appUserModelId);
    EXPECT_EQ(u"Tarvel Limited.Tarveldesk " + Util::utf8ToUtf16(data), values.instanceName);
    EXPECT_EQ("de_DE.UTF-8", values.uiLanguage);
    EXPECT_EQ(u"any text", values.testDocumentsDir);
    EXPECT_EQ(u"9222", values.remoteDebuggingPort);
    EXPECT_EQ(std::string(TV_INSTALL_DIR) + '/', values.exeDir);
    EXPECT_EQ("file://" + std::string(TV_INSTALL_DIR) + '/', values.programFolderUri);
    // The window is found by its class and the instance name, so it must have been created with
    // that name as its text.
    EXPECT_EQ(_platform->findWindow(u"VADOHiddenOwnerWindow", values.instanceName),
              values.hiddenOwnerWindow);
    EXPECT_STREQ("main", ProcUtil::getThreadName());
    EXPECT_TRUE(serverListens());
}

TEST_F(StartupTest, TheDataFolderAndItsFilesAreTheUsersAlone)
{
    namespace fs = std::filesystem;
    // symlink_status looks at the entry itself instead of what a link points to; the mask keeps
    // just the permission bits.
    const auto mode = [](const std::string& path)
    { return fs::symlink_status(path).permissions() & fs::perms::mask; };
    // Made fresh: 0700, and the recent files 0600 once written.
    ASSERT_EQ(std::nullopt, start({}));
    EXPECT_EQ(fs::perms(0700), mode(dataDir()));
    // Adding an entry writes the list to disk, which makes the file whose mode is checked next.
    ShellValues::get().recentFiles.add("file:///tmp/a.odt", "");
    EXPECT_EQ(fs::perms(0600), mode(dataDir() + "/recentFiles.txt"));
    ASSERT_TRUE(serverListens());
    EXPECT_EQ(0, closeAllWindows());

    // Left wider by an earlier version: mended at the next start, and said so.
    fs::permissions(dataDir(), fs::perms(0755), fs::perm_options::replace);
    fs::permissions(dataDir() + "/recentFiles.txt", fs::perms(0644), fs::perm_options::replace);
    std::ofstream(dataDir() + "/settings.json") << "{}";
    // 0664 here and 0644 above are two different ways of being too open; both must end as 0600.
    fs::permissions(dataDir() + "/settings.json", fs::perms(0664), fs::perm_options::replace);
    const std::string outside = _folder.path("outside.txt");
    std::ofstream(outside) << "not ours to change";
    fs::permissions(outside, fs::perms(0644), fs::perm_options::replace);
    // The link lies in the data folder but points outside it. Changing the mode through it would
    // reach a file that is not the program's, so outside.txt must keep 0644.
    fs::create_symlink(outside, dataDir() + "/link.txt");
    {
        Log::CaptureForTest log(Log::Level::Warning);
        // Start-up sets the log up afresh; the lines still reach the capture.
        const Log::DebuggerProbe probe = Log::setDebuggerProbeForTest([] { return true; });
        ASSERT_EQ(std::nullopt, start({}));
        // The probe is shared by the process, so the earlier one is put back before the log is
        // checked.
        Log::setDebuggerProbeForTest(probe);
        // One line for the folder and two for its files, recentFiles.txt and settings.json; the
        // link adds none.
        EXPECT_EQ(1u, log.count("] was open to other users: made 0700"));
        EXPECT_EQ(2u, log.count("] of the data folder was open to other users: made private"));
    }
    EXPECT_EQ(fs::perms(0700), mode(dataDir()));
    EXPECT_EQ(fs::perms(0600), mode(dataDir() + "/recentFiles.txt"));
    EXPECT_EQ(fs::perms(0600), mode(dataDir() + "/settings.json"));
    EXPECT_EQ(fs::perms(0644), mode(outside)) << "a link is not followed";
    ASSERT_TRUE(serverListens());
    EXPECT_EQ(0, closeAllWindows());
}

TEST_F(StartupTest, WhatKilledSavesOfTheRecentDocumentsLeftGoesAtTheStart)
{
    namespace fs = std::filesystem;
    const std::string docs = _folder.path("docs");
    fs::create_directories(docs);
    fs::create_directories(dataDir());
    // The list names docs/report.odt, and that entry is what leads the clean-up to this folder and
    // to names built from report.odt.
    std::ofstream(dataDir() + "/recentFiles.txt") << "file://" << docs << "/report.odt\n0\n";
    // Three shapes of temporary name: a dot, the document's name and six letters or digits; a
    // prefix with twelve letters before the name; and the name followed directly by twelve
    // letters.
    const std::vector<std::string> ours = {".report.odt.Ab12cd", ".tvwrite~abcdefghijkl-report.odt",
                                           "report.odtABCDEFGHIJKL"};
    // Near misses which must stay: the document itself, five characters instead of six, a further
    // ending, another document's name in two of the shapes, a dash among the six characters, and
    // eleven letters instead of twelve.
    const std::vector<std::string> others = {
        "report.odt",           ".report.odt.Ab12c",  ".report.odt.Ab12cd.bak",
        ".other.odt.Ab12cd",    ".report.odt.Ab-2cd", ".tvwrite~abcdefghijkl-other.odt",
        "report.odtABCDEFGHIJK"};
    for (const std::vector<std::string>* names : {&ours, &others})
        for (const std::string& name : *names)
            std::ofstream(docs + '/' + name) << "bytes";
    // These two names fit the first shape, but one is a folder and the other a link, and the
    // clean-up must leave both alone.
    fs::create_directory(docs + "/.report.odt.Dir123");
    fs::create_symlink(docs + "/report.odt", docs + "/.report.odt.Lnk123");

    ASSERT_EQ(std::nullopt, start({}));
    for (const std::string& name : ours)
        EXPECT_FALSE(fs::exists(docs + '/' + name)) << name;
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(docs + '/' + name)) << name;
    EXPECT_TRUE(fs::is_directory(docs + "/.report.odt.Dir123"));
    EXPECT_TRUE(fs::is_symlink(docs + "/.report.odt.Lnk123"));
    ASSERT_TRUE(serverListens());
    EXPECT_EQ(0, closeAllWindows());
}

TEST_F(StartupTest, AnUnusablePortIsIgnoredAndTheUserIsNamedAsTheDesktopKnowsThem)
{
    struct UserCase
    {
        const char* port;
        std::u16string displayName;
        std::u16string accountName;
        std::optional<std::string> expected;
    };
    // The three ports are an empty text, digits with a letter among them and a negative number;
    // each must leave the setting empty. The names go down a ladder: the display name, else the
    // account name, else none at all.
    const UserCase cases[] = {
        {"", u"Ada Lovelace", u"ada", "Ada Lovelace"},
        {"92a2", u"", u"ada", "ada"},
        {"-1", u"", u"", std::nullopt},
    };
    for (const UserCase& c : cases)
    {
        SCOPED_TRACE(c.port);
        ::setenv("VADO_TEST_REMOTE_DEBUGGING_PORT", c.port, 1);
        ASSERT_EQ(std::nullopt, start({}, {},
                                      [&c](ui::HeadlessPlatform& platform) {
                                          platform.desktop().setUser(c.displayName, c.accountName);
                                      }));
        EXPECT_TRUE(ShellValues::get().remoteDebuggingPort.empty());
        EXPECT_EQ(c.expected, ShellValues::get().userDisplayName);
        EXPECT_EQ("warning", Log::getLevelName()) << "VADO_LOGLEVEL unset";
        ASSERT_TRUE(serverListens());
        EXPECT_EQ(0, closeAllWindows());
    }
}

TEST_F(StartupTest, AWindowClassThatCannotBeRegisteredEndsTheProgramWithItsBox)
{
    struct ClassCase
    {
        std::u16string taken;
        std::u16string caption;
        std::u16string text;
        /// Whether the server had started (and so the end goes through the exit seam).
        bool serverStarted;
    };
    // The hidden owner's class comes before the server, so its failure only returns 1. The other
    // classes are registered with the server already running, which must then be stopped, and the
    // end goes through the exit function as well.
    const ClassCase cases[] = {
        {u"VADOHiddenOwnerWindow", u"Tarveldesk", u"Call to RegisterClassExW failed", false},
        {u"VADO", u"Tarveldesk", u"Call to RegisterClassExW failed", true},
        {u"VADODropOverlayWindow", u"ERROR",
         u"RegisterClassExW() for the drop overlay window failed", true},
        {u"VADOTabHoverCard", u"ERROR", u"RegisterClassExW() for the tab hover card failed", true},
        {u"VADOAccountNotice", u"ERROR",
         u"RegisterClassExW() for the notice of an account window failed", true},
        {u"VADOSignInWindow", u"ERROR", u"RegisterClassExW() for the sign-in window failed", true},
        {u"VADOSettingsWindow", u"ERROR", u"RegisterClassExW() for the Options window failed",
         true},
    };
    for (const ClassCase& c : cases)
    {
        SCOPED_TRACE(Util::utf16ToUtf8(c.taken));
        RecordedExit = -1;
        EXPECT_EQ(1, start({"/tmp/a.odt"}, {},
                           [&c](ui::HeadlessPlatform& platform)
                           {
                               // Taking the class name first makes the shell's own registration of
                               // that one class fail, while the others still work.
                               platform.registerClass(ui::WindowClass{c.taken, [](ui::Message&)
                                                                      { return ui::LResult{0}; }});
                           }));
        // -1 means that the exit function was not called, although start() returned 1 in this case
        // too.
        EXPECT_EQ(c.serverStarted ? 1 : -1, RecordedExit.load());
        EXPECT_FALSE(_shell->server().running()) << "stopped and joined";
        EXPECT_EQ(-1, ZIRAWSD::ClientListenFd.load());
        const std::vector<ui::MessageBoxCall> boxes = _platform->testUser().messageBoxes().calls();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(c.caption, boxes[0].caption);
        EXPECT_EQ(c.text, boxes[0].text);
        EXPECT_EQ(ui::MessageBoxButtons::Ok, boxes[0].style.buttons);
        // When the hidden owner's class fails there is no such window yet, so the box has no
        // owner.
        EXPECT_EQ(c.taken == u"VADOHiddenOwnerWindow" ? 0 : ShellValues::get().hiddenOwnerWindow,
                  boxes[0].owner);
        EXPECT_TRUE(_shell->windows().windows().empty());
    }
}

TEST_F(StartupTest, ClosingTheLastWindowStopsTheServerWhichEndsTheProgramWithZero)
{
    ::setenv("VADO_LOGLEVEL", "trace", 1);
    ASSERT_EQ(std::nullopt, start({}));
    // Start-up set the level; the capture takes the lines from here on.
    Log::CaptureForTest log(Log::Level::Trace);
    ASSERT_TRUE(serverListens());
    EXPECT_NE(nullptr, ServerThread::instance());
    const ui::WindowHandle first = _shell->windows().windows().begin()->first;

    // A window whose creation failed is not waited for.
    _shell->setRefuseDocumentWindowsForTest(true);
    _platform->post(ShellValues::get().hiddenOwnerWindow, WM_OPEN_NEW_WINDOW);
    // The loop runs until this thread's queue is empty, so the request for a window has been
    // handled and refused before refusing is switched off again.
    _shell->runMessageLoop([this]
                           { return _platform->queuedForTest(std::this_thread::get_id()) == 0; });
    _shell->setRefuseDocumentWindowsForTest(false);
    // The refused window left no entry, and the server runs on because the first window is still
    // open. If the failed one were waited for, closing the first would not end the loop below.
    EXPECT_EQ(1u, _shell->windows().windows().size());
    EXPECT_TRUE(_shell->server().running());

    _platform->post(first, ui::WM_CLOSE);
    EXPECT_EQ(0, _shell->runMessageLoop());
    EXPECT_EQ(0, RecordedExit.load()) << "the server's own end";
    EXPECT_FALSE(_shell->server().running());
    EXPECT_EQ(nullptr, ServerThread::instance());
    EXPECT_EQ(-1, ZIRAWSD::ClientListenFd.load());
    EXPECT_TRUE(_shell->windows().windows().empty());
    // The log tells this end apart from a server that stops by itself: it completed because it was
    // asked to.
    EXPECT_TRUE(log.contains("ZIRAWSD completed"));
    EXPECT_FALSE(log.contains("ending the program"));
}

TEST_F(StartupTest, AServerThatEndsOnItsOwnEndsTheProgramWithOne)
{
    // These stand in for the real server: one fails with an exception, the other just returns.
    // Both leave a running shell without a server, and both must end the program in the same way.
    const std::vector<ServerThread::Run> failures = {
        [] { throw std::runtime_error("Failed to listen for client connections"); },
        [] {},
    };
    for (const ServerThread::Run& failure : failures)
    {
        RecordedExit = -1;
        ASSERT_EQ(std::nullopt, start({}, failure));
        // Start-up set the level; the capture takes the lines from here on.
        Log::CaptureForTest log(Log::Level::Error);
        EXPECT_EQ(1, _shell->runMessageLoop());
        EXPECT_EQ(1, RecordedExit.load());
        EXPECT_FALSE(_shell->server().running());
        // Nothing closed the window; the program does not wait for the user to do so.
        EXPECT_EQ(1u, _shell->windows().windows().size()) << "the process ends with it";
        EXPECT_TRUE(log.contains("The server ended on its own: ending the program"));
    }
}

TEST(ServerThreadTest, StoppingJoinsWithTheOrdinaryJoinErrors)
{
    // The first argument is called when the server ends unasked, the second is what its thread
    // runs. Without start() there is no thread, and stopping gives the error that joining such a
    // std::thread gives.
    ServerThread idle({}, [] {});
    try
    {
        idle.stopAndWait();
        ADD_FAILURE() << "a thread that never ran was joined";
    }
    catch (const std::system_error& error)
    {
        EXPECT_TRUE(error.code() == std::errc::invalid_argument) << error.code().message();
    }

    // From the server's own thread: the deadlock error, and the thread is joined later.
    std::optional<std::error_code> fromItself;
    std::atomic<bool> ended{false};
    // The function below needs the server it is passed to, which does not exist yet. The pointer
    // is filled in before start(), so the thread finds it set.
    ServerThread* self = nullptr;
    ServerThread server([&] { ended = true; },
                        [&]
                        {
                            try
                            {
                                self->stopAndWait();
                            }
                            catch (const std::system_error& error)
                            {
                                fromItself = error.code();
                            }
                        });
    self = &server;
    server.start();
    // Joins the thread whose own attempt failed. Only after this may fromItself be read, since the
    // thread writes it without a lock.
    server.stopAndWait();
    EXPECT_FALSE(server.running());
    ASSERT_TRUE(fromItself.has_value());
    EXPECT_TRUE(*fromItself == std::errc::resource_deadlock_would_occur) << fromItself->message();
    EXPECT_FALSE(ended) << "it was asked to stop";
    // Stopping the server touches flags of the whole process, and this test has no fixture to
    // reset them for the next one.
    SigUtil::resetTerminationFlags();
}

// ---- second instances in processes of their own --------------------------------------------

/// A second instance of the program in a process of its own, which starts once told to (so
/// that this process is the first instance by then) and must hand its command line over.
class SecondInstance
{
public:
    // Forks at once but holds the child at a pipe, because a fork should come before this process
    // has further threads. If the pipe or the fork fails, forked() is false.
    explicit SecondInstance(const std::vector<std::string>& arguments)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        _pid = ::fork();
        if (_pid == 0)
        {
            ::close(fds[1]);
            char go = 0;
            // Blocks until go() writes its byte. If the parent closes the pipe instead, read
            // returns 0 and the check ends the child.
            CHILD_CHECK(::read(fds[0], &go, 1) == 1);
            ui::HeadlessPlatform platform;
            CHILD_CHECK(runDesktopShell(platform, arguments) == 0);
            std::_Exit(0);
        }
        ::close(fds[0]);
        // A child forked later inherits this end too, so the pipe reads as ended only when that
        // child is gone as well. Local objects are destroyed in reverse order, which sees to that.
        _go = fds[1];
    }
    ~SecondInstance()
    {
        // A child never let go reads the end of its pipe and fails; one let go gives up on its
        // own within the hand-over's time-out.
        if (_go >= 0)
            ::close(_go);
        // A joinable waiter is the one that reaps the child. If go() was not called there is none,
        // and the child is reaped here.
        if (_waiter.joinable())
            _waiter.join();
        else if (_pid > 0)
            ::waitpid(_pid, nullptr, 0);
    }
    SecondInstance(const SecondInstance&) = delete;
    SecondInstance& operator=(const SecondInstance&) = delete;

    bool forked() const { return _pid > 0 && _go >= 0; }

    /// Lets it start; it ends in the background, and `platform` is woken then.
    void go(ui::Platform& platform)
    {
        // One byte is what the child's read waits for; only then does it build its platform and
        // start its shell.
        ASSERT_EQ(1, ::write(_go, "g", 1));
        _waiter = std::thread(
            [this, &platform]
            {
                ::waitpid(_pid, &_status, 0);
                // Set after waitpid has filled in the status, so whoever sees ended() as true can
                // rely on it.
                _ended = true;
                platform.wake();
            });
    }

    // Does not block, so a message loop can use it as its condition.
    bool ended() const { return _ended.load(); }
    /// Its exit code once ended (joins the waiter).
    int exitCode()
    {
        if (_waiter.joinable())
            _waiter.join();
        return WIFEXITED(_status) ? WEXITSTATUS(_status) : 128 + WTERMSIG(_status);
    }

private:
    pid_t _pid = -1;
    int _go = -1;
    int _status = -1;
    std::atomic<bool> _ended{false};
    std::thread _waiter;
};

TEST_F(StartupTest, SecondInstancesHandTheirFilesToTheFirstWhichOpensThemOneAtATime)
{
    // Forked before this process has a thread of its own.
    SecondInstance three({"/tmp/one.odt", "/tmp/two.ods", "/tmp/three.odp"});
    SecondInstance empty({});
    ASSERT_TRUE(three.forked() && empty.forked());

    ASSERT_EQ(std::nullopt, start({}));
    const std::size_t startTabs = _shell->windows().tabs().size();
    ASSERT_EQ(1u, startTabs);

    // Handed over while the first instance is still starting: refused, then tried again.
    std::atomic<int> refused{0};
    {
        // Counts the refusals while the scope lasts; without it the test could not know that the
        // child had already tried and been turned away.
        SyncPoint::Scope scope(handOverRefusedSyncPointForTest(), [&] { ++refused; });
        three.go(*_platform);
        // Answers messages sent from other processes without running the shell's message loop. The
        // hand-over therefore arrives while the loop counts as not running, and is refused at
        // least once.
        EXPECT_TRUE(_platform->waitPumpingSends([&] { return refused.load() > 0; }, 20s));
    }
    // Leaves out the tab of the Start page that start({}) opened.
    auto documents = [this] { return tabUris().size() - 1; };
    // Waits for both, because the child can end before the first of its files has opened, or after
    // it.
    _shell->runMessageLoop([&] { return three.ended() && documents() == 1; });
    EXPECT_EQ(0, three.exitCode());
    EXPECT_EQ(1, documents());
    // Three files came over and one is open; the other two wait for the loads to be reported.
    EXPECT_EQ(2u, ShellValues::get().filesToOpen.size());

    // Each load asks for the next, from the engine's thread.
    for (std::size_t loaded = 1; loaded < 3; ++loaded)
    {
        std::thread engine([] { postOpenNextQueuedFile(); });
        engine.join();
        // After the first load there must be two documents, after the second three, so the files
        // open strictly one by one.
        _shell->runMessageLoop([&] { return documents() == loaded + 1; });
    }
    EXPECT_EQ((std::vector<std::string>{"", "file:///tmp/one.odt", "file:///tmp/two.ods",
                                        "file:///tmp/three.odp"}),
              tabUris());
    EXPECT_EQ(1u, _shell->windows().windows().size());

    // Nothing handed over: a new window with the Start page.
    empty.go(*_platform);
    _shell->runMessageLoop([&]
                           { return empty.ended() && _shell->windows().windows().size() == 2; });
    EXPECT_EQ(0, empty.exitCode());
    ASSERT_EQ(2u, _shell->windows().windows().size());
    // The map is ordered by window handle, and the last entry is taken as the window just added.
    const WindowState& added = _shell->windows().windows().rbegin()->second;
    ASSERT_EQ(1u, added.tabs.size());
    EXPECT_EQ(TabMode::StartPage, _shell->windows().findTab(added.tabs.front())->mode);

    ASSERT_TRUE(serverListens());
    // A clean end leaves neither the mailbox's socket nor the lock behind.
    const std::string instances =
        ui::InstanceRendezvous::folderFor("Tarveldesk", ShellValues::get().dataDir);
    auto entries = [&instances]
    {
        std::set<std::string> names;
        // With an error code, a folder that is already gone gives an empty set instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(instances, ec))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> running = entries();
    // Makes the check after the end meaningful: the socket was in this folder while the first
    // instance ran.
    EXPECT_EQ(1u, std::count_if(running.begin(), running.end(),
                                [](const std::string& name) { return name.ends_with(".socket"); }));
    EXPECT_EQ(0, closeAllWindows());
    for (const std::string& name : entries())
        EXPECT_FALSE(name.ends_with(".socket") || name.ends_with(".lock")) << name;
}

} // namespace
