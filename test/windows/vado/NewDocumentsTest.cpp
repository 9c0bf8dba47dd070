// New documents from templates, and the path rule of the shell's web files.

#include "windows/vado/NewDocuments.hpp"

#include "common/DesktopPaths.hpp"
#include "common/Util.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/TempFolder.hpp"
#include "windows/vado/ShellValues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Checks how names and template paths turn into files on disk, using real files in a temporary
// folder. Path segments are tested first on their own: one bad segment makes both the Windows and
// the local form come back empty. The NewDocumentsTest cases then create documents through make,
// which returns the path or an empty string. Both parts set the process-wide installation folder
// and must clear it again.
TEST(BundledFilePathTest, RefusesEverySegmentThatCouldLeadOutOfTheFolder)
{
    testsupport::TempFolder folder{"tvbundled"};
    DesktopPaths::setInstallationFolderForTest(folder.path("program/"));
    struct Case
    {
        std::vector<std::string> segments;
        bool accepted;
    };
    // The last case gives its length explicitly; without it the string would end at the null
    // character and become the acceptable name "a".
    const std::vector<Case> cases{
        {{"zira.html"}, true},
        {{"images", "a b.svg"}, true},
        {{}, false},
        {{".."}, false},
        {{"images", ".."}, false},
        {{".x"}, false},
        {{"a\\b"}, false},
        {{"C:x"}, false},
        {{"images", ""}, false},
        {{"a/../../x"}, false}, // a decoded "%2F"
        {{std::string("a\0b", 3)}, false},
    };
    for (const Case& c : cases)
    {
        const std::string windows = bundledFilePath(c.segments);
        const std::string local = bundledFileLocalPath(c.segments);
        EXPECT_EQ(c.accepted, !windows.empty()) << testing::PrintToString(c.segments);
        EXPECT_EQ(c.accepted, !local.empty()) << testing::PrintToString(c.segments);
    }
    const std::string root = folder.path("program/");
    std::string windowsRoot = root;
    std::replace(windowsRoot.begin(), windowsRoot.end(), '/', '\\');
    // Both forms go up from the program folder and into zira; they differ only in their
    // separators. The blank in the file name is kept as it is.
    EXPECT_EQ(windowsRoot + "..\\zira\\images\\a b.svg", bundledFilePath({"images", "a b.svg"}));
    EXPECT_EQ(root + "../zira/images/a b.svg", bundledFileLocalPath({"images", "a b.svg"}));

    DesktopPaths::setInstallationFolderForTest("");
}

class NewDocumentsTest : public testing::Test
{
protected:
    NewDocumentsTest()
    {
        // Resetting comes first, since it would otherwise wipe the testDocumentsDir set at the end
        // of this constructor.
        ShellValues::resetForTest();
        DesktopPaths::setInstallationFolderForTest(_folder.path("program/"));
        _folder.write("templates/Spreadsheet.ods", "spreadsheet template");
        _folder.write("templates/TextDocument.odt", "text template");
        // Web templates are found through program/../zira, while the built-in ones lie in the
        // templates folder next to program.
        _folder.write("zira/templates/Letter A.ott", "letter template");
        _folder.write("zira/templates/plain", "no extension");
        fs::create_directories(_folder.path("docs"));
        // The program folder must really exist, or a path such as program/../zira could not be
        // resolved by the file system on POSIX.
        fs::create_directories(_folder.path("program"));
        ShellValues::get().testDocumentsDir = Util::utf8ToUtf16(_folder.path("docs"));
    }
    ~NewDocumentsTest() override
    {
        DesktopPaths::setInstallationFolderForTest("");
        ShellValues::resetForTest();
    }

    /// The new file's path, and `name` as the call left it.
    std::string make(int kind, const std::string& templateName, std::string& name)
    {
        // Starts with a non-empty value, so an empty result proves that a failed call cleared the
        // path.
        std::string path = "stale";
        newDocumentFromTemplate(_platform, path, kind, templateName, name);
        return path;
    }

    std::vector<std::string> docs() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(_folder.path("docs")))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted.
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempFolder _folder{"tvnewdocs"};
    ui::HeadlessPlatform _platform;
};

// The plain name is free and is taken first. On the second call it exists, and so does (1), the
// user's file, so the result is (2); the third call gives (3).
TEST_F(NewDocumentsTest, ANewSpreadsheetIsNumberedAfterTheFilesThatExistAndOverwritesNone)
{
    _folder.write("docs/Spreadsheet (1).ods", "the user's own");
    std::string name = "ignored";
    EXPECT_EQ(_folder.path("docs/Spreadsheet.ods"), make(1, "", name));
    // Without a template path the passed name is not used but replaced by the template's base
    // name.
    EXPECT_EQ("Spreadsheet", name);
    EXPECT_EQ(_folder.path("docs/Spreadsheet (2).ods"), make(1, "", name));
    EXPECT_EQ(_folder.path("docs/Spreadsheet (3).ods"), make(1, "", name));
    EXPECT_EQ("spreadsheet template", _folder.read("docs/Spreadsheet (2).ods"));
    EXPECT_EQ("the user's own", _folder.read("docs/Spreadsheet (1).ods"));

    // Any kind without a template of its own is a text document.
    name = "x";
    EXPECT_EQ(_folder.path("docs/TextDocument.odt"), make(7, "", name));
    EXPECT_EQ("TextDocument", name);
}

TEST_F(NewDocumentsTest, AWebFileTemplateGivesItsExtensionAndTheDecodedName)
{
    std::string name = "My%20Letter";
    // Name and template path are both percent-decoded: "My%20Letter" becomes "My Letter" and takes
    // the extension .ott from "Letter A.ott".
    EXPECT_EQ(_folder.path("docs/My Letter.ott"), make(0, "templates/Letter%20A.ott", name));
    EXPECT_EQ("My%20Letter", name) << "the caller's name stays";
    EXPECT_EQ(_folder.path("docs/My Letter (1).ott"), make(0, "templates/Letter%20A.ott", name));
    EXPECT_EQ("letter template", _folder.read("docs/My Letter (1).ott"));

    // Without the test folder, the user's Documents; without either, nothing.
    ShellValues::get().testDocumentsDir.clear();
    fs::create_directories(_folder.path("home/Documents"));
    _platform.desktop().setKnownFolder(ui::KnownFolder::Documents,
                                       Util::utf8ToUtf16(_folder.path("home/Documents")));
    // The assignment inside the call sets name and passes it on as the reference that make needs.
    EXPECT_EQ(_folder.path("home/Documents/Memo.ott"),
              make(0, "templates/Letter%20A.ott", name = "Memo"));
    _platform.desktop().setKnownFolder(ui::KnownFolder::Documents, std::nullopt);
    EXPECT_EQ("", make(0, "templates/Letter%20A.ott", name = "Memo"));
}

TEST_F(NewDocumentsTest, HostileNamesAndTemplatesCreateNothing)
{
    // The template is valid throughout, so only the name can cause the refusal. Encoded forms such
    // as "%2E%2E%2Fevil", which decodes to "../evil", show that the check must apply to the
    // decoded name. Broken escapes, an empty name and an encoded null character are refused too.
    const std::vector<std::string> badNames{
        "../evil", "%2E%2E%2Fevil", "a/b", "a%2Fb", "a\\b", "C:evil", "C%3A%5Cevil",
        ".hidden", "%2Ehidden",     "",    "%",     "%zz",  "..",     "a%00b"};
    for (const std::string& bad : badNames)
    {
        std::string name = bad;
        EXPECT_EQ("", make(0, "templates/Letter%20A.ott", name)) << bad;
    }
    // Several of these lead to the real templates/Spreadsheet.ods outside the web folder, so they
    // would succeed if the path rule let them through. "templates/plain" exists but has no
    // extension, and "templates/missing.ott" is well formed but has no file.
    const std::vector<std::string> badTemplates{"../templates/Spreadsheet.ods",
                                                "..%2Ftemplates%2FSpreadsheet.ods",
                                                "templates/..%2F..%2Ftemplates%2FSpreadsheet.ods",
                                                "templates%5C..%5Cx.ods",
                                                "C%3A%2Fx.ods",
                                                ".hidden.ods",
                                                "templates//Letter%20A.ott",
                                                "templates/plain",
                                                "templates/missing.ott",
                                                "%zz.ott"};
    for (const std::string& bad : badTemplates)
    {
        std::string name = "doc";
        EXPECT_EQ("", make(0, bad, name)) << bad;
    }
    EXPECT_TRUE(docs().empty()) << testing::PrintToString(docs());
    // A name of "../evil" taken literally from docs would land here, one level up, where the
    // listing of docs would not show it.
    EXPECT_FALSE(fs::exists(_folder.path("evil.odt")));
    EXPECT_FALSE(fs::exists(_folder.path("evil.ott")));
}

TEST_F(NewDocumentsTest, AFolderThatCannotBeProbedRaises)
{
    // A link that points to itself makes the existence check fail with an error, which is
    // different from "not found". Treating that error as a free name would be wrong, so the
    // exception has to reach the caller.
    fs::create_symlink(_folder.path("loop"), _folder.path("loop"));
    ShellValues::get().testDocumentsDir = Util::utf8ToUtf16(_folder.path("loop"));
    std::string name = "doc";
    EXPECT_THROW(make(1, "", name), fs::filesystem_error);
}

} // namespace
