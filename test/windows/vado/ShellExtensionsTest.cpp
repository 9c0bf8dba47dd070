// The shell-extension registration: the script's exact form, and what the importer's outcomes
// leave behind on the window system's program launcher.

#include "windows/vado/ShellExtensions.hpp"
#include "windows/vado/ShellValues.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// The script's text without its mark, checked to be UTF-16 LE with the mark first.
std::u16string decodedScript()
{
    const std::string bytes = odfShellExtensionScript();
    EXPECT_EQ(0u, bytes.size() % 2);
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    EXPECT_EQ(u'\uFEFF', text.empty() ? u'\0' : text.front());
    return text.substr(1);
}

std::vector<std::u16string> lines(const std::u16string& text)
{
    std::vector<std::u16string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos;
         start = end + 2)
        result.push_back(text.substr(start, end - start));
    EXPECT_EQ(text.size(), start) << "the text ends with a line end";
    return result;
}

TEST(ShellExtensionsTest, TheScriptIsUtf16WithMarkCrLfAnd54KeysFromOdtToFodp)
{
    const std::u16string text = decodedScript();
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == u'\n')
        {
            ASSERT_TRUE(i > 0 && text[i - 1] == u'\r') << "lone line feed at " << i;
        }
    }

    const std::u16string head =
        u"Windows Registry Editor Version 5.00\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Classes\\.odt\\PersistentHandler]\r\n"
        u"@=\"{3EE9BB34-748E-4FBA-B6A5-94C200A11455}\"\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Classes\\.ott\\PersistentHandler]\r\n";
    EXPECT_EQ(head, text.substr(0, head.size()));

    const std::u16string handler =
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Classes\\.fodp\\PersistentHandler]\r\n"
        u"@=\"{3EE9BB34-748E-4FBA-B6A5-94C200A11455}\"\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{3EE9BB34-748E-4FBA-B6A5-94C200A11455}]\r\n"
        u"@=\"Tarvelsuite ODF IFilter Persistent Handler\"\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{3EE9BB34-748E-4FBA-B6A5-94C200A11455}"
        u"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}]\r\n"
        u"@=\"{DEB88601-6245-4803-81A5-13082BB738FF}\"\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Classes\\SystemFileAssociations\\.odt]\r\n";
    EXPECT_NE(std::u16string::npos, text.find(handler));

    const std::u16string tail =
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Classes\\SystemFileAssociations\\.fodp]\r\n"
        u"\"FullDetails\"=\"prop:System.PropGroup.Description;System.Title;System.Author;"
        u"System.Subject;System.Keywords;System.Comment;System.PropGroup.FileSystem;"
        u"System.ItemNameDisplay;System.ItemTypeText;System.ItemFolderPathDisplay;System.Size;"
        u"System.DateCreated;System.DateModified;System.FileAttributes\"\r\n"
        u"\"PreviewDetails\"=\"prop:System.Title;*System.Author;*System.Subject;"
        u"*System.Comment\"\r\n"
        u"\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));

    // Each key is a block of its lines and one empty line; the extensions in their order.
    const std::vector<std::u16string> all = lines(text);
    const std::vector<std::u16string> extensions = {
        u".odt", u".ott", u".odm", u".oth", u".ods",  u".ots",  u".odg",  u".otg", u".odp",
        u".otp", u".odf", u".odb", u".sxw", u".stw",  u".sxg",  u".sxc",  u".stc", u".sxi",
        u".sti", u".sxd", u".std", u".sxm", u".fodt", u".fods", u".fodg", u".fodp"};
    std::vector<std::u16string> keys;
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        if (!all[i].empty() && all[i].front() == u'[')
        {
            keys.push_back(all[i]);
            const std::size_t values = keys.size() > 28 ? 2 : 1;
            ASSERT_LT(i + values + 1, all.size());
            EXPECT_TRUE(all[i + values + 1].empty()) << Util::utf16ToUtf8(all[i]);
        }
    }
    ASSERT_EQ(54u, keys.size());
    for (std::size_t i = 0; i < extensions.size(); ++i)
    {
        EXPECT_EQ(u"[HKEY_CURRENT_USER\\Software\\Classes\\" + extensions[i] +
                      u"\\PersistentHandler]",
                  keys[i]);
        EXPECT_EQ(u"[HKEY_CURRENT_USER\\Software\\Classes\\SystemFileAssociations\\" +
                      extensions[i] + u"]",
                  keys[28 + i]);
    }
}

class ShellExtensionsRunTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ShellValues::resetForTest();
        ShellValues::get().dataDir = _folder.path("test-data");
        _folder.write("local/.keep", "");
        _platform.desktop().setKnownFolder(ui::KnownFolder::LocalAppData,
                                           Util::utf8ToUtf16(_folder.path("local")));
        _platform.desktop().setKnownFolder(ui::KnownFolder::System, u"/system");
    }
    void TearDown() override { ShellValues::resetForTest(); }

    std::string scriptPath() const { return _folder.path("test-data/register-shellext.reg"); }

    testsupport::TempFolder _folder{"tvshellext"};
    ui::HeadlessPlatform _platform;
};

TEST_F(ShellExtensionsRunTest, TheImporterRunsHiddenOnTheUsersFolderWhoseScriptThenGoes)
{
    Log::CaptureForTest capture;
    registerOdfShellExtensions(_platform);

    const std::vector<ui::LaunchRequest> launches = _platform.desktop().launches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ(u"\"/system/reg.exe\" import \"" + Util::utf8ToUtf16(scriptPath()) + u"\"",
              launches[0].commandLine);
    EXPECT_TRUE(launches[0].application.empty());
    EXPECT_TRUE(launches[0].hidden);
    EXPECT_TRUE(launches[0].captureOutput);
    EXPECT_EQ(std::chrono::milliseconds(5000), launches[0].wait);
    EXPECT_TRUE(launches[0].endIfStillRunning);
    EXPECT_FALSE(_folder.exists("test-data/register-shellext.reg"));
    EXPECT_FALSE(_folder.exists("local/Tarveldesk")) << "only the program's data folder";
    EXPECT_TRUE(capture.raw().empty());
}

TEST_F(ShellExtensionsRunTest, AFailedOrStillRunningImporterWritesOneDebuggerLine)
{
    struct OutcomeCase
    {
        const char* name;
        ui::LaunchResult result;
        std::vector<std::string> expected;
    };
    const OutcomeCase cases[] = {
        {"still running, ended",
         {true, {}, std::nullopt, "ERROR: partial \t\r\n", false},
         {"registerOdfShellExtensions: reg.exe failed: ERROR: partial\n"}},
        {"failed without output",
         {true, {}, 1, " \r\n\t", false},
         {"registerOdfShellExtensions: reg.exe failed: (no diagnostic on stderr)\n"}},
        {"failed with output",
         {true, {}, 5, "bad key\r\n", false},
         {"registerOdfShellExtensions: reg.exe failed: bad key\n"}},
        {"succeeded", {true, {}, 0, "done\r\n", false}, {}},
    };
    for (const OutcomeCase& c : cases)
    {
        Log::CaptureForTest capture;
        _platform.desktop().scriptLaunch(c.result);
        registerOdfShellExtensions(_platform);
        EXPECT_EQ(c.expected, capture.raw()) << c.name;
        EXPECT_FALSE(_folder.exists("test-data/register-shellext.reg")) << c.name;
    }
}

TEST_F(ShellExtensionsRunTest, EachEarlyStopLeavesWhatWasDoneAndReportsNothing)
{
    // The launcher's own DBG line for a program that did not start is not the registration's.
    Log::CaptureForTest capture("warning");

    // No importer on this host: the script stays, nothing runs.
    _platform.desktop().setKnownFolder(ui::KnownFolder::System, std::nullopt);
    registerOdfShellExtensions(_platform);
    EXPECT_TRUE(_platform.desktop().launches().empty());
    EXPECT_EQ(odfShellExtensionScript(), _folder.read("test-data/register-shellext.reg"));

    // The importer does not start: the script stays.
    _platform.desktop().setKnownFolder(ui::KnownFolder::System, u"/system");
    ::unlink(scriptPath().c_str());
    _platform.desktop().scriptLaunch({false, "ENOENT", std::nullopt, {}, false});
    registerOdfShellExtensions(_platform);
    EXPECT_EQ(1u, _platform.desktop().launches().size());
    EXPECT_TRUE(_folder.exists("test-data/register-shellext.reg"));

    // The file cannot be made: nothing runs.
    _folder.write("blocked", "a file where the folder would be");
    ShellValues::get().dataDir = _folder.path("blocked/data");
    registerOdfShellExtensions(_platform);
    EXPECT_EQ(1u, _platform.desktop().launches().size());

    // No data folder at all.
    ShellValues::get().dataDir.clear();
    registerOdfShellExtensions(_platform);
    EXPECT_EQ(1u, _platform.desktop().launches().size());
    EXPECT_TRUE(capture.raw().empty());
}

// -- the desktop entry that stands in for the registry on this host --

TEST(DocumentTypesDesktopEntryTest, NamesTheProgramQuotedAndEveryExtensionsMimeType)
{
    const std::string entry = documentTypesDesktopEntry("/opt/My Office/$bin/tarvel\\desk%");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Tarveldesk\n")) << entry;
    // Quoted for the Exec key, whose value is a string again: "\$" is written "\\$".
    EXPECT_NE(std::string::npos,
              entry.find("\nExec=\"/opt/My Office/\\\\$bin/tarvel\\\\\\\\desk%%\" %F\n"))
        << entry;
    const std::size_t types = entry.find("\nMimeType=");
    ASSERT_NE(std::string::npos, types);
    const std::string list = entry.substr(types + 10);
    EXPECT_TRUE(list.starts_with("application/vnd.oasis.opendocument.text;"));
    EXPECT_TRUE(list.ends_with(";application/vnd.oasis.opendocument.presentation-flat-xml;\n"));
    EXPECT_EQ(26, std::ranges::count(list, ';'));
    EXPECT_EQ("", documentTypesDesktopEntry("/opt/two\nlines"));
}

TEST_F(ShellExtensionsRunTest, TheEntryGoesIntoTheUsersApplicationsWhoseCacheIsRefreshed)
{
    // A stand-in for the host's cache updater, found on PATH, that notes its arguments.
    _folder.write(
        "bin/update-desktop-database",
        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\n");
    ASSERT_EQ(0, ::chmod(_folder.path("bin/update-desktop-database").c_str(), 0755));
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", (_folder.path("bin") + ':' + saved).c_str(), 1);
    registerDocumentTypes(_platform);
    ::setenv("PATH", saved.c_str(), 1);

    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(documentTypesDesktopEntry(program),
              _folder.read(std::string("local/applications/") + DesktopEntryName));
    EXPECT_EQ(_folder.path("local/applications") + '\n', _folder.read("bin/args"));

    // Without the updater, or without a folder to write in, start-up goes on; the latter says so.
    ::unlink(_folder.path("bin/args").c_str());
    Log::CaptureForTest capture("warning");
    registerDocumentTypes(_platform);
    EXPECT_FALSE(_folder.exists("bin/args"));
    EXPECT_TRUE(capture.raw().empty());
    _platform.desktop().setKnownFolder(
        ui::KnownFolder::LocalAppData,
        Util::utf8ToUtf16(_folder.path("local/applications/" + std::string(DesktopEntryName))));
    registerDocumentTypes(_platform);
    EXPECT_TRUE(capture.contains("The document types are not registered with the desktop"));
}

} // namespace
