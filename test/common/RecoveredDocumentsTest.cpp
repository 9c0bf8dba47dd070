/*
 * Follows recovered documents from the list a profile holds, through the choice offered to the
 * user, to the end of their emergency copies. Tests write a recovery list and copies into a
 * temporary profile; takeOver turns them into documents and registers each one. offerToUser then
 * decides which of them reopen, with a marker file in the data folder carrying the memory of an
 * earlier attempt. RecoveredState picks up the registry entry of one document and steers its load,
 * save, save-as and discard messages through a broker. The registry and the version store outlive
 * a single test, so fixtures reset them around each one.
 */
#include "common/RecoveredDocuments.hpp"

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "common/VersionStore.hpp"

#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace RecoveredDocuments
{
// Lives in the namespace of Document because googletest finds it by argument-dependent lookup;
// from the unnamed namespace it would not be found.
void PrintTo(const Document& d, std::ostream* os)
{
    *os << "{url " << d.url << ", copy " << d.copyPath << ", title " << d.title << '}';
}
} // namespace RecoveredDocuments

namespace
{

namespace fs = std::filesystem;
using RecoveredDocuments::Document;
using Documents = std::vector<Document>;

/// One recovery entry of a hand-written list: the property elements with their values.
std::string entry(const std::string& name, const std::string& original, const std::string& temp,
                  const std::string& title, const std::string& state, const char* op = "replace")
{
    // Values are inserted without XML escaping. That is deliberate use for the refused lists,
    // whose title "&secret;" must reach the parser as an entity reference.
    return "  <node kuv:name=\"" + name + "\" kuv:op=\"" + op + "\">\n" +
           "   <prop kuv:name=\"OriginalURL\" kuv:op=\"fuse\"><value>" + original +
           "</value></prop>\n" + "   <prop kuv:name=\"TempURL\" kuv:op=\"fuse\"><value>" + temp +
           "</value></prop>\n" + "   <prop kuv:name=\"Title\" kuv:op=\"fuse\"><value>" + title +
           "</value></prop>\n" + "   <prop kuv:name=\"DocumentState\" kuv:op=\"fuse\"><value>" +
           state + "</value></prop>\n" + "  </node>\n";
}

/// A recovery list with the entries in one list holder, beside an unrelated item.
std::string recoveryList(const std::string& entries, const std::string& doctype = "")
{
    // The doctype goes between the XML declaration and the root element, the only place where XML
    // allows it. The unrelated item shows that other settings in the same file are passed over.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype +
           "<kuv:items xmlns:kuv=\"http://kemo.org/2004/kuv\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
           " <item kuv:path=\"/org.quenby.Office.Common/Misc\"><prop kuv:name=\"X\" "
           "kuv:op=\"fuse\"><value>1</value></prop></item>\n"
           " <item kuv:path=\"/org.quenby.Office.Recovery/RecoveryList\">\n" +
           entries + " </item>\n</kuv:items>\n";
}

/// A profile with its backup folder, a data folder and a documents folder of their own, and an
/// empty registry.
class RecoveredDocumentsTest : public testing::Test
{
public:
    RecoveredDocumentsTest()
    {
        // The registry is shared by the whole process, so entries of an earlier test would falsify
        // the size checks. It is cleared again on destruction for the tests that follow.
        RecoveredDocuments::Registry::clearForTest();
        // The data folder must exist because the marker is written into it.
        fs::create_directories(path("data"));
    }
    ~RecoveredDocumentsTest() override { RecoveredDocuments::Registry::clearForTest(); }

    std::string path(const std::string& relative) const { return _temp.path(relative); }
    static std::string url(const std::string& path) { return "file://" + path; }

    /// An emergency copy in the backup folder, last written `age` seconds before the others.
    std::string copy(const std::string& name, int age = 0) const
    {
        _temp.write("profile/backup/" + name, "recovered " + name);
        // A fixed base time instead of the clock makes the order of copies repeatable: age 10
        // gives 1699999990, which is older than age 5 with 1699999995.
        setTime(path("profile/backup/" + name), 1700000000 - age);
        return path("profile/backup/" + name);
    }
    std::string original(const std::string& name) const
    {
        // The file keeps its current modification time, which is later than that of the copies; a
        // test that compares the two must call setTime.
        _temp.write("docs/" + name, "original " + name);
        return path("docs/" + name);
    }
    static void setTime(const std::string& file, time_t seconds)
    {
        // Sets access and modification time alike, with zero nanoseconds, so comparisons see whole
        // seconds. The assertion needs a void function and on failure leaves only this helper, not
        // the calling test.
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
    }

    void writeList(const std::string& text) const
    {
        _temp.write("profile/registrymodifications.xcu", text);
    }
    Documents takeOver(const std::string& excludedFolder = "",
                       const std::string& excludedPrefix = "") const
    {
        // The profile supplies both the list and the backup folder. The two exclusions name places
        // whose files do not count as originals; they are empty by default, so nothing is
        // excluded.
        return RecoveredDocuments::takeOver(path("profile"), excludedFolder, excludedPrefix,
                                            path("data"));
    }

    std::string marker() const { return path("data/.recovery-reopening"); }

    // Public like the helpers above, since the lambdas in the case tables are not members and
    // reach into the fixture directly.
    testsupport::TempFolder _temp;
};

// --- Paths and names -------------------------------------------------------------------------

struct NameCase
{
    const char* name;
    std::string input;
    std::string expected;
};

class NormalizePathTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(NormalizePathTest, Lexically)
{
    EXPECT_EQ(GetParam().expected, RecoveredDocuments::normalizePath(GetParam().input));
}

// The work is done on the text alone, so none of these paths needs to exist: "/a/x/../b.odt" loses
// x without a look at the disk. A leading ".." has nothing to cancel and stays, and case is
// preserved because the result serves as a case-sensitive key.
INSTANTIATE_TEST_SUITE_P(Paths, NormalizePathTest,
                         testing::Values(NameCase{"Plain", "/a/b.odt", "/a/b.odt"},
                                         NameCase{"Dot", "/a/./b.odt", "/a/b.odt"},
                                         NameCase{"Repeated", "/a//b.odt", "/a/b.odt"},
                                         NameCase{"Parent", "/a/x/../b.odt", "/a/b.odt"},
                                         NameCase{"LeadingParent", "../a", "../a"},
                                         NameCase{"Drive", "C:/Docs/./a.odt", "C:/Docs/a.odt"},
                                         NameCase{"CaseKept", "/A/b.ODT", "/A/b.ODT"},
                                         NameCase{"Empty", "", ""}),
                         testsupport::ByName());

struct UnsavedCase
{
    const char* name;
    std::string title;
    std::string copyPath;
    std::string expected;
};

class UnsavedNameTest : public testing::TestWithParam<UnsavedCase>
{
};

TEST_P(UnsavedNameTest, TitleWithTheCopysExtension)
{
    const UnsavedCase& c = GetParam();
    // The url is left empty, which marks a document that was never saved; for such a document
    // displayName must agree with unsavedName.
    const Document document{"", c.copyPath, c.title};
    EXPECT_EQ(c.expected, RecoveredDocuments::unsavedName(document));
    EXPECT_EQ(c.expected, RecoveredDocuments::displayName(document));
}

// The copy's extension is appended unless the title already ends with it, compared
// case-sensitively, so "Report.ODT" becomes "Report.ODT.odt". Without a title the copy's own file
// name is used. A name such as ".x" has no extension, and a title shorter than the extension, "t"
// against ".odt", must not upset the comparison.
INSTANTIATE_TEST_SUITE_P(
    Names, UnsavedNameTest,
    testing::Values(UnsavedCase{"AddsExtension", "Report", "/b/x_1.odt", "Report.odt"},
                    UnsavedCase{"HasExtension", "Report.odt", "/b/x_1.odt", "Report.odt"},
                    UnsavedCase{"CaseSensitive", "Report.ODT", "/b/x_1.odt", "Report.ODT.odt"},
                    UnsavedCase{"NoTitle", "", "/b/x_1.odt", "x_1.odt"},
                    UnsavedCase{"LeadingDotCopy", "Report", "/b/.x", "Report"},
                    UnsavedCase{"ShortTitle", "t", "/b/x.odt", "t.odt"}),
    testsupport::ByName());

TEST(RecoveredNames, LocalPathAndDisplayNameOfADocumentWithUrl)
{
    // With a url, the path and the name both come from the decoded url and the title is ignored.
    // Without one, localPath falls back to the copy, which is then the file to open.
    const Document document{"file:///home/u/My%20Docs/a.odt", "/p/backup/a_1.odt", "Title"};
    EXPECT_EQ("/home/u/My Docs/a.odt", RecoveredDocuments::localPath(document));
    EXPECT_EQ("a.odt", RecoveredDocuments::displayName(document));
    EXPECT_EQ("/p/backup/a_1.odt", RecoveredDocuments::localPath({"", "/p/backup/a_1.odt", ""}));
}

TEST(RecoveredNames, RegistryKeysAreNormalizedAndCaseSensitive)
{
    RecoveredDocuments::Registry::clearForTest();
    // The url decodes to "/C:/Docs/a.odt", yet lookups succeed with and without the slash before
    // the drive, and with a "./" inside. Only a difference in case makes a lookup fail.
    const Document document{"file:///C:/Docs/a.odt", "/p/backup/a.odt", ""};
    RecoveredDocuments::Registry::add(document);
    EXPECT_EQ(document, RecoveredDocuments::Registry::find("/C:/Docs/./a.odt"));
    EXPECT_EQ(document, RecoveredDocuments::Registry::find("C:/Docs/a.odt"));
    EXPECT_FALSE(RecoveredDocuments::Registry::find("c:/docs/a.odt"));

    const Document replaced{"file:///C:/Docs/a.odt", "/p/backup/a_2.odt", "new"};
    // The second document has the same url and so the same key: it replaces the first, and the
    // size stays 1.
    RecoveredDocuments::Registry::add(replaced);
    EXPECT_EQ(1u, RecoveredDocuments::Registry::size());
    EXPECT_EQ(replaced, RecoveredDocuments::Registry::find("C:/Docs/a.odt"));
    RecoveredDocuments::Registry::remove(replaced);
    EXPECT_EQ(0u, RecoveredDocuments::Registry::size());
}

// --- Taking over -----------------------------------------------------------------------------

TEST_F(RecoveredDocumentsTest, WithoutAListNothingIsRecovered)
{
    // A marker left by an earlier start has to go when there is nothing to recover, or the next
    // recovery would ask the user needlessly.
    _temp.write("data/.recovery-reopening", "");
    EXPECT_TRUE(takeOver().empty());
    // With no documents neither callback is needed, so null is accepted. The result is an engaged
    // optional holding an empty list, which differs from the disengaged one that means the user
    // cancelled.
    const auto offered = RecoveredDocuments::offerToUser({}, nullptr, nullptr);
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->empty());
    EXPECT_FALSE(_temp.exists("data/.recovery-reopening"));
}

using T = RecoveredDocumentsTest;

// Lists and expected documents are functions because the table is built before any fixture exists,
// while the paths in them depend on the fixture's temporary folder.
struct ListCase
{
    const char* name;
    /// Builds the list's entries; may create files.
    std::function<std::string(T&)> entries;
    /// The documents expected.
    std::function<Documents(T&)> expected;
    std::vector<std::string> gone;     ///< files (relative) that takeOver deleted
    std::vector<std::string> kept;     ///< files (relative) that must still exist
    std::vector<std::string> logLines; ///< the starts of the lines logged at WRN or above
};

// Prints the name alone, as googletest would otherwise show the raw bytes of the std::function
// members.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

class TakeOverTest : public RecoveredDocumentsTest, public testing::WithParamInterface<ListCase>
{
};

TEST_P(TakeOverTest, ReadsOrdersAndRegisters)
{
    const ListCase& c = GetParam();
    // Building the entries also creates the copies and originals, so it has to happen before
    // takeOver looks for them.
    writeList(recoveryList(c.entries(*this)));
    Log::CaptureForTest capture(Log::Level::Warning);
    // The prefix is a path, not a folder: it matches every file below a folder whose name starts
    // with "remote-", such as remote-1.
    const Documents documents = takeOver("", path("remote-"));
    EXPECT_EQ(c.expected(*this), documents);
    for (const Document& document : documents)
        EXPECT_EQ(document,
                  RecoveredDocuments::Registry::find(RecoveredDocuments::localPath(document)));
    // Together with the lookups above this proves that the registry holds exactly the returned
    // documents and nothing that was skipped.
    EXPECT_EQ(documents.size(), RecoveredDocuments::Registry::size());
    for (const std::string& file : c.gone)
        EXPECT_FALSE(_temp.exists(file)) << file;
    for (const std::string& file : c.kept)
        EXPECT_TRUE(_temp.exists(file)) << file;
    const std::vector<std::string> lines = capture.messages();
    // Stops the test on a mismatch, which keeps the loop below from indexing past the end of
    // either list.
    ASSERT_EQ(c.logLines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with(Util::replaceAll(c.logLines[i], "<root>", path(""))))
            << lines[i];
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TakeOverTest,
    testing::Values(
        ListCase{"UsableEntry",
                 [](T& fixture)
                 {
                     return entry("e1", T::url(fixture.original("a.odt")),
                                  T::url(fixture.copy("a_1.odt")), "A", "1");
                 },
                 [](T& fixture)
                 {
                     return Documents{{T::url(fixture.path("docs/a.odt")),
                                       fixture.path("profile/backup/a_1.odt"), "A"}};
                 },
                 {},
                 {"profile/backup/a_1.odt"},
                 {}},
        ListCase{"StatesAndOps",
                 [](T& fixture)
                 {
                     // An entry is taken with state 1 or 3 and passed over with 0, 2, an empty
                     // state or the op "remove". The number is read leniently, so "  1x" counts as
                     // 1. Copies of entries passed over stay on disk.
                     return entry("removed", "", T::url(fixture.copy("r.odt")), "", "1", "remove") +
                            entry("zero", "", T::url(fixture.copy("z.odt")), "", "0") +
                            entry("two", "", T::url(fixture.copy("fixture.odt")), "", "2") +
                            entry("empty", "", T::url(fixture.copy("e.odt")), "", "") +
                            entry("three", "", T::url(fixture.copy("3.odt", 1)), "", "3") +
                            entry("blanks", "", T::url(fixture.copy("b.odt", 2)), "", "  1x");
                 },
                 [](T& fixture)
                 {
                     // Newest copy first: 3.odt has age 1 and b.odt age 2.
                     return Documents{{"", fixture.path("profile/backup/3.odt"), ""},
                                      {"", fixture.path("profile/backup/b.odt"), ""}};
                 },
                 {},
                 {"profile/backup/z.odt", "profile/backup/r.odt"},
                 {}},
        ListCase{"CopyOutsideTheBackupFolder",
                 [](T& fixture)
                 {
                     // A subfolder of the backup folder is refused just like a foreign folder: a
                     // copy has to lie directly in the backup folder. Both files must survive,
                     // since takeOver has no business deleting what lies elsewhere, and each
                     // refusal logs one warning.
                     fixture._temp.write("profile/backup/sub/s.odt", "s");
                     return entry("sub", "", T::url(fixture.path("profile/backup/sub/s.odt")), "",
                                  "1") +
                            entry("docs", "", T::url(fixture.original("d.odt")), "", "1");
                 },
                 [](T&) { return Documents{}; },
                 {},
                 {"profile/backup/sub/s.odt", "docs/d.odt"},
                 {"The recovered document [<root>profile/backup/sub/s.odt] is not in [",
                  "The recovered document [<root>docs/d.odt] is not in ["}},
        ListCase{"NewestCopyOfAnOriginalWins",
                 [](T& fixture)
                 {
                     const std::string original = T::url(fixture.original("a.odt"));
                     // Two copies claim the same original, and the younger one, age 5, beats age
                     // 10, whose file is deleted. The unsaved entries share an empty original but
                     // are separate documents, so neither displaces the other.
                     return entry("old", original, T::url(fixture.copy("old.odt", 10)), "", "1") +
                            entry("new", original, T::url(fixture.copy("new.odt", 5)), "", "1") +
                            entry("unsaved1", "", T::url(fixture.copy("u1.odt", 20)), "", "1") +
                            entry("unsaved2", "", T::url(fixture.copy("u2.odt", 1)), "", "1");
                 },
                 [](T& fixture)
                 {
                     // The ages 1, 5 and 20 give this order, which differs from the order in the
                     // list.
                     return Documents{{"", fixture.path("profile/backup/u2.odt"), ""},
                                      {T::url(fixture.path("docs/a.odt")),
                                       fixture.path("profile/backup/new.odt"), ""},
                                      {"", fixture.path("profile/backup/u1.odt"), ""}};
                 },
                 {"profile/backup/old.odt"},
                 {},
                 {}},
        ListCase{"MissingOriginalLosesItsUrl",
                 [](T& fixture)
                 {
                     // The original no longer exists, so the document is handled as never saved:
                     // its url is emptied while copy and title are kept.
                     return entry("e", T::url(fixture.path("docs/gone.odt")),
                                  T::url(fixture.copy("g.odt")), "Gone", "1");
                 },
                 [](T& fixture) {
                     return Documents{{"", fixture.path("profile/backup/g.odt"), "Gone"}};
                 },
                 {},
                 {},
                 {}},
        ListCase{"OriginalInTheBackupFolderIsDeleted",
                 [](T& fixture) {
                     // A file in the backup folder cannot serve as an original. The document loses
                     // its url and that file is removed, while the copy itself remains.
                     return entry("e", T::url(fixture.copy("inside.odt")),
                                  T::url(fixture.copy("c.odt")), "", "1");
                 },
                 [](T& fixture) {
                     return Documents{{"", fixture.path("profile/backup/c.odt"), ""}};
                 },
                 {"profile/backup/inside.odt"},
                 {},
                 {}},
        ListCase{"OriginalBelowTheExcludedPrefix",
                 [](T& fixture)
                 {
                     // An excluded original costs the document its url too, but unlike one in the
                     // backup folder the file is left in place.
                     fixture._temp.write("remote-1/r.odt", "r");
                     return entry("e", T::url(fixture.path("remote-1/r.odt")),
                                  T::url(fixture.copy("c.odt")), "", "1");
                 },
                 [](T& fixture) {
                     return Documents{{"", fixture.path("profile/backup/c.odt"), ""}};
                 },
                 {},
                 {"remote-1/r.odt"},
                 {}},
        ListCase{"TombstoneRetriesTheDeletion",
                 [](T& fixture)
                 {
                     // The ".removed" file beside a copy says that it was already released but
                     // could not be deleted. The copy is therefore not offered again; the deletion
                     // is retried, and the tombstone goes with it.
                     fixture.copy("c.odt");
                     fixture._temp.write("profile/backup/c.odt.removed", "");
                     return entry("e", "", T::url(fixture.path("profile/backup/c.odt")), "", "1");
                 },
                 [](T&) { return Documents{}; },
                 {"profile/backup/c.odt", "profile/backup/c.odt.removed"},
                 {},
                 {}},
        ListCase{"MalformedUrlSkipsOnlyItsEntry",
                 [](T& fixture)
                 {
                     // "%zz" is not a valid escape. The entry is dropped with a warning and its
                     // copy stays, while the good entry after it is still read.
                     return entry("bad", "file:///docs/%zz", T::url(fixture.copy("b.odt")), "",
                                  "1") +
                            entry("good", "", T::url(fixture.copy("g.odt")), "", "1");
                 },
                 [](T& fixture) {
                     return Documents{{"", fixture.path("profile/backup/g.odt"), ""}};
                 },
                 {},
                 {"profile/backup/b.odt"},
                 {"Cannot read the recovery entry [bad]: "}},
        ListCase{"OtherHostsNameNoFile",
                 [](T& fixture)
                 {
                     // "//host/x" would be the local "/host/x" here.
                     const std::string docs = fixture.original("a.odt");
                     const std::size_t slash = docs.find('/', 1);
                     const std::string remote =
                         "file://" + docs.substr(1, slash - 1) + docs.substr(slash);
                     const std::string copy = fixture.copy("c.odt");
                     const std::size_t copySlash = copy.find('/', 1);
                     // The first entry has a foreign original and only loses its url; the second
                     // has a foreign copy and is dropped altogether. Neither is logged.
                     return entry("e", remote, T::url(copy), "", "1") +
                            entry("f", "",
                                  "file://" + copy.substr(1, copySlash - 1) +
                                      copy.substr(copySlash),
                                  "", "1");
                 },
                 [](T& fixture) {
                     return Documents{{"", fixture.path("profile/backup/c.odt"), ""}};
                 },
                 {},
                 {},
                 {}}),
    testsupport::ByName());

struct BadListCase
{
    const char* name;
    std::function<void(T&)> write;
    std::string error; ///< the start of the error text after the list's name
};

void PrintTo(const BadListCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadListTest : public RecoveredDocumentsTest, public testing::WithParamInterface<BadListCase>
{
};

TEST_P(BadListTest, IsRefusedWhole)
{
    const BadListCase& c = GetParam();
    // Gives an external entity something real to pull in, so the search of the log at the end
    // would notice its text.
    _temp.write("secret.txt", "top secret");
    c.write(*this);
    Log::CaptureForTest capture;
    EXPECT_TRUE(takeOver().empty());
    // The lists contain an entry that would be usable by itself; none of it may be registered when
    // the list as a whole is refused.
    EXPECT_EQ(0u, RecoveredDocuments::Registry::size());
    const std::vector<std::string> errors = capture.messagesAt("ERR");
    ASSERT_EQ(1u, errors.size());
    const std::string start = "Cannot read the recovered documents of [" +
                              path("profile/registrymodifications.xcu") + "]: " + c.error;
    EXPECT_TRUE(errors[0].starts_with(start)) << errors[0];
    // Searches the lines of every captured level, not just the error, since the content might also
    // turn up in a lesser message.
    for (const std::string& line : capture.lines())
        EXPECT_EQ(std::string::npos, line.find("top secret")) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadListTest,
    testing::Values(
        BadListCase{"ExternalEntity",
                    [](T& fixture)
                    {
                        fixture.writeList(recoveryList(
                            entry("e", "", "file://" + fixture.path("profile/backup/c.odt"),
                                  "&secret;", "1"),
                            "<!DOCTYPE kuv:items [<!ENTITY secret SYSTEM \"file://" +
                                fixture.path("secret.txt") + "\">]>\n"));
                        fixture.copy("c.odt");
                    },
                    "SAX Exception: the document type declares an entity"},
        BadListCase{"InternalEntity",
                    [](T& fixture)
                    {
                        // Even a harmless internal entity is refused, because the declaration
                        // alone is the reason and not what a reference would expand to.
                        fixture.writeList(recoveryList(
                            entry("e", "", "file://" + fixture.copy("c.odt"), "&a;&a;", "1"),
                            "<!DOCTYPE kuv:items [<!ENTITY a \"aaaaaaaa\">]>\n"));
                    },
                    "SAX Exception: the document type declares an entity"},
        BadListCase{"ExternalParameterEntity",
                    [](T& fixture)
                    {
                        // A parameter entity is expanded within the doctype itself, so this list
                        // needs no reference in any entry to make the parser fetch the file.
                        fixture.writeList(
                            recoveryList(entry("e", "", "file://" + fixture.copy("c.odt"), "", "1"),
                                         "<!DOCTYPE kuv:items [<!ENTITY % p SYSTEM \"file://" +
                                             fixture.path("secret.txt") + "\"> %p;]>\n"));
                    },
                    "SAX Exception: the document type declares an entity"},
        // The declaration well past the first part the parser reads, and the list's end after it.
        BadListCase{"EntityAfterALongSubset",
                    [](T& fixture)
                    {
                        fixture.writeList(recoveryList(
                            entry("e", "", "file://" + fixture.copy("c.odt"), "&a;", "1"),
                            "<!DOCTYPE kuv:items [<!-- " + std::string(20000, 'x') +
                                " --><!ENTITY a \"aaaaaaaa\">]>\n"));
                    },
                    "SAX Exception: the document type declares an entity"},
        BadListCase{"Malformed",
                    [](T& fixture)
                    {
                        // The extra element after the root makes the text ill-formed only at its
                        // very end, when a usable entry has already been read. The expected error
                        // is empty, which matches any wording of the parser.
                        fixture.writeList(
                            recoveryList(
                                entry("e", "", "file://" + fixture.copy("c.odt"), "", "1")) +
                            "<x>");
                    },
                    ""},
        BadListCase{"Oversized",
                    [](T& fixture)
                    {
                        fixture.writeList(recoveryList(
                            entry("e", "", "file://" + fixture.copy("c.odt"), "", "1")));
                        // One byte over the limit, 16777217 bytes in all. The size has to be set
                        // after writing, and resize_file fills the added part with zeros.
                        fs::resize_file(fixture.path("profile/registrymodifications.xcu"),
                                        16 * 1024 * 1024 + 1);
                    },
                    "I/O error: cannot read the file, or it is larger than 16 MiB"}),
    testsupport::ByName());

// --- Offering --------------------------------------------------------------------------------

class OfferTest : public RecoveredDocumentsTest
{
protected:
    /// Two recovered documents: one with an original, one never saved.
    Documents recover()
    {
        // The saved document has the younger copy, age 1 against 2, so it comes first in the
        // result; tests rely on this when they take documents[0].
        writeList(
            recoveryList(entry("a", url(original("a.odt")), url(copy("a_1.odt", 1)), "", "1") +
                         entry("u", "", url(copy("u.odt", 2)), "Unsaved", "1")));
        Documents documents = takeOver();
        EXPECT_EQ(2u, documents.size());
        return documents;
    }
};

TEST_F(OfferTest, WithoutTheMarkerEverythingReopens)
{
    Documents documents = recover();
    // Kept for the comparisons, as the documents are moved into offerToUser.
    const Documents all = documents;
    int asked = 0;
    const auto offered = RecoveredDocuments::offerToUser(
        std::move(documents),
        [&asked](const Documents&)
        {
            // Would cancel the offer if it were called. Without a marker from an earlier attempt
            // it must not be, and everything reopens unasked.
            ++asked;
            return std::optional<Documents>();
        },
        nullptr);
    ASSERT_TRUE(offered);
    EXPECT_EQ(all, *offered);
    // The documents were handed over whole: nothing stays behind in the moved-from list.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_TRUE(documents.empty());
    EXPECT_EQ(0, asked);
    // The marker now exists, so if this attempt ends before the documents are dealt with, the next
    // start asks the user instead of reopening them again.
    EXPECT_TRUE(_temp.exists("data/.recovery-reopening"));

    // The marker goes once no recovered document is registered.
    RecoveredDocuments::removeMarkerIfDone();
    EXPECT_TRUE(_temp.exists("data/.recovery-reopening"));
    for (const Document& document : all)
        RecoveredDocuments::Registry::remove(document);
    RecoveredDocuments::removeMarkerIfDone();
    EXPECT_FALSE(_temp.exists("data/.recovery-reopening"));
}

TEST_F(OfferTest, CancellingTheChooserChangesNothing)
{
    // The marker makes offerToUser call the chooser, whose empty optional means cancel. Registry,
    // copies and marker then all have to stay as they were, so that the same documents can be
    // offered again.
    _temp.write("data/.recovery-reopening", "");
    Documents documents = recover();
    const auto offered = RecoveredDocuments::offerToUser(
        std::move(documents), [](const Documents&) { return std::optional<Documents>(); }, nullptr);
    EXPECT_FALSE(offered);
    EXPECT_EQ(2u, RecoveredDocuments::Registry::size());
    EXPECT_TRUE(_temp.exists("profile/backup/a_1.odt"));
    EXPECT_TRUE(_temp.exists("profile/backup/u.odt"));
    EXPECT_TRUE(_temp.exists("data/.recovery-reopening"));
}

TEST_F(OfferTest, WhatTheChooserLeavesOutIsDiscarded)
{
    _temp.write("data/.recovery-reopening", "");
    // The order matters: the first round keeps a document and thereby the marker, which the second
    // round needs for its chooser to be called. The second round discards everything, and the
    // marker goes.
    for (const bool keepOne : {true, false})
    {
        // Drops the document kept by the previous round; recover then writes the list and both
        // copies afresh.
        RecoveredDocuments::Registry::clearForTest();
        Documents documents = recover();
        const Document first = documents[0];
        Documents discarded;
        const auto offered = RecoveredDocuments::offerToUser(
            std::move(documents),
            [&](const Documents& shown)
            {
                EXPECT_EQ(2u, shown.size());
                // An empty list is a real answer, meaning discard all, and must not be confused
                // with the empty optional of a cancelled chooser.
                return keepOne ? Documents{first} : Documents{};
            },
            [&discarded](const Document& document) { discarded.push_back(document); });
        ASSERT_TRUE(offered);
        EXPECT_EQ(keepOne ? 1u : 0u, offered->size());
        EXPECT_EQ(keepOne ? 1u : 2u, discarded.size());
        // Discarding also takes a document out of the registry, in addition to deleting its copy
        // and reporting it to the callback.
        EXPECT_EQ(keepOne ? 1u : 0u, RecoveredDocuments::Registry::size());
        EXPECT_EQ(keepOne, fs::exists(first.copyPath));
        EXPECT_FALSE(_temp.exists("profile/backup/u.odt"));
        EXPECT_EQ(keepOne, _temp.exists("data/.recovery-reopening"));
    }
}

TEST_F(RecoveredDocumentsTest, ACopyThatStaysGetsATombstone)
{
    // A copy that cannot go (here a non-empty folder) is marked for the next start.
    _temp.write("profile/backup/c.odt/inner", "x");
    RecoveredDocuments::releaseEmergencyCopy(path("profile/backup/c.odt"));
    EXPECT_TRUE(_temp.exists("profile/backup/c.odt.removed"));

    // The opposite case: this copy can be deleted, so a tombstone from an earlier failure has to
    // disappear as well.
    copy("d.odt");
    _temp.write("profile/backup/d.odt.removed", "");
    RecoveredDocuments::releaseEmergencyCopy(path("profile/backup/d.odt"));
    EXPECT_FALSE(_temp.exists("profile/backup/d.odt"));
    EXPECT_FALSE(_temp.exists("profile/backup/d.odt.removed"));
}

// --- Recovered state -------------------------------------------------------------------------

/// Records what the state asks of its broker.
class RecordingBroker : public RecoveredState::Broker
{
public:
    void sendToSession(const std::string& sessionId, const std::string& text) override
    {
        events.push_back(sessionId + " <- " + text);
    }
    bool forwardToChild(const std::string& sessionId, const std::string& text) override
    {
        // Recorded as "kit <- 1 saveas ..." with the session first. Returning true tells the state
        // that the message was delivered.
        events.push_back("kit <- " + sessionId + ' ' + text);
        return true;
    }
    void broadcastMessage(const std::string& text) override { events.push_back("all <- " + text); }
    void setRecoveredFrom(const std::string& sessionId, const std::string& uri) override
    {
        events.push_back(sessionId + " recoveredfrom " + uri);
    }
    void savedInPlace() override { events.push_back("saved in place"); }

    // Empties the record while returning it, so each step is compared with its own events only.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    std::vector<std::string> events;
};

/// One step of a document's life: a client message ("1: save", session 1) or a kit message
/// ("kit: client-1 saveas: url=..."), with "<url>", "<copy>" and "<copyUri>" standing for the
/// document's values.
struct Step
{
    std::string input;
    // The handler's return value: true when the state dealt with the message itself, false when it
    // should take its normal way.
    bool consumed;
    std::vector<std::string> events;
};

// Plain has no registry entry at all. WithUrl is registered with its original and opened under the
// original's uri; WithoutUrl is registered with an empty url and opened under the uri of its copy.
enum class Kind
{
    Plain,
    WithUrl,
    WithoutUrl
};

struct StateCase
{
    const char* name;
    Kind kind;
    int originalNewerBy; ///< seconds the original's time is after the copy's
    std::vector<Step> steps;
    // True in the table for a plain document and for one saved back to its original; a document
    // that was discarded or saved elsewhere is not clear.
    bool clear;                 ///< isClear afterwards
    bool registered;            ///< the registry entry is still there
    bool copyExists;            ///< the copy is still there (before and after destruction)
    // Differs from copyExists only for the never saved document that was saved elsewhere: its copy
    // stays while the state lives and is deleted with it.
    bool copyExistsAfterBroker; ///< after the state is destroyed
    std::size_t versions;       ///< of the original in the version store
};

void PrintTo(const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecoveredStateTest : public RecoveredDocumentsTest,
                           public testing::WithParamInterface<StateCase>
{
protected:
    void SetUp() override
    {
        // The version store is global too, so leftovers are dropped before it is set up on a
        // folder of this test's own.
        versioning::resetForTest();
        versioning::Config config;
        config.root = path("store");
        ASSERT_TRUE(versioning::initialise(config));
    }
    void TearDown() override
    {
        // Snapshots are taken in the background. They have to finish before the store is reset and
        // the temporary folder goes away with the fixture.
        EXPECT_TRUE(
            testsupport::waitFor([] { return versioning::backgroundSnapshotsForTest() == 0; }));
        versioning::resetForTest();
    }

    std::string replace(std::string text) const
    {
        for (const auto& [token, value] : _values)
            text = Util::replaceAll(text, token, value);
        return text;
    }

    // Pairs of a token and its value, filled by the test once the paths are known; replace applies
    // them in turn to inputs and expected events.
    std::vector<std::pair<std::string, std::string>> _values;
};

TEST_P(RecoveredStateTest, FollowsTheDocument)
{
    const StateCase& c = GetParam();
    const std::string originalPath = original("a.odt");
    const std::string copyPath = copy("a_1.odt");
    // The copy's time is 1700000000, so 0 makes both equal and 1 makes the original newer at
    // 1700000001. Only a newer original keeps a save from overwriting it.
    setTime(originalPath, 1700000000 + c.originalNewerBy);
    const std::string copyUri = "file://" + copyPath;
    const std::string originalUri = "file://" + originalPath;
    // Registration has to come before the state is constructed, as the state finds out from the
    // registry whether its document is recovered.
    if (c.kind != Kind::Plain)
        RecoveredDocuments::Registry::add(
            {c.kind == Kind::WithUrl ? originalUri : "", copyPath, "Report"});
    // The shell opens a recovered document by its local path.
    const std::string publicUri = c.kind == Kind::WithoutUrl ? copyUri : originalUri;
    _values = {{"<url>", originalUri}, {"<copyUri>", copyUri}, {"<public>", publicUri}};

    RecordingBroker broker;
    {
        RecoveredState state(publicUri);
        for (const Step& step : c.steps)
        {
            const std::string input = replace(step.input);
            // The kit has written the file before it replies.
            if (input.starts_with("kit: "))
                _temp.write("docs/a.odt", "saved by the kit");
            bool consumed;
            if (input.starts_with("kit: "))
                consumed =
                    state.handleKitMessage(broker, Message(input.substr(5), Message::Dir::In));
            else
            {
                // Splits "1: save" at index 1 into the session "1" and the command "save"; the
                // command starts two characters further on, after colon and blank.
                const std::size_t colon = input.find(": ");
                consumed =
                    state.handleClientCommand(broker, input.substr(0, colon),
                                              StringVector::tokenize(input.substr(colon + 2)));
            }
            EXPECT_EQ(step.consumed, consumed) << input;
            std::vector<std::string> expected;
            for (const std::string& event : step.events)
                expected.push_back(replace(event));
            EXPECT_EQ(expected, broker.take()) << input;
        }
        EXPECT_EQ(c.clear, state.isClear());
        // Looks under both paths, since a document with a url is keyed by its original and one
        // without by its copy.
        EXPECT_EQ(c.registered, RecoveredDocuments::Registry::find(originalPath).has_value() ||
                                    RecoveredDocuments::Registry::find(copyPath).has_value());
        EXPECT_EQ(c.copyExists, fs::exists(copyPath));
        // A version may still be on its way into the store; counting before the background work
        // ends would give varying results.
        EXPECT_TRUE(
            testsupport::waitFor([] { return versioning::backgroundSnapshotsForTest() == 0; }));
        EXPECT_EQ(c.versions, versioning::listVersions(originalPath).size());
    }
    EXPECT_EQ(c.copyExistsAfterBroker, fs::exists(copyPath));
}

// A save is turned into a saveas onto the original, and the copy is released only when the kit
// replies with that url. A newer or absent original makes the client ask for a place instead. Any
// save-as onto the original first stores a version, while one to another place does not. A reply
// from the kit without a url unregisters the document and deletes its copy. Near misses such as
// "saves", "saveas:x" or a sender "child-1" must pass through untouched.
INSTANTIATE_TEST_SUITE_P(
    Lives, RecoveredStateTest,
    testing::Values(
        StateCase{"PlainDocumentPassesThrough",
                  Kind::Plain,
                  0,
                  {{"1: load url=<public>", false, {}},
                   {"1: save", false, {}},
                   {"1: saveas url=<public>", false, {}},
                   {"kit: client-1 saveas: url=<public>", false, {}},
                   {"1: discardrecovered", true, {}}},
                  true,
                  false,
                  true,
                  true,
                  0},
        StateCase{
            "SaveGoesToTheUnchangedOriginal",
            Kind::WithUrl,
            0,
            {{"1: load url=<public>", false, {"1 <- recovered:", "1 recoveredfrom <copyUri>"}},
             {"2: load url=<public>", false, {"2 <- recovered:", "2 recoveredfrom <copyUri>"}},
             {"1: save", true, {"kit <- 1 saveas url=<url> format=odt options=TakeOwnership"}},
             {"2: save", true, {"kit <- 2 saveas url=<url> format=odt options=TakeOwnership"}},
             {"kit: client-1 saveas: url=<url> filename=a.odt",
              true,
              {"saved in place", "all <- recovered: saved"}},
             {"1: save", false, {}}},
            true,
            false,
            false,
            false,
            2},
        StateCase{
            "OriginalOfTheSameSecondIsOverwritten",
            Kind::WithUrl,
            0,
            {{"1: save", true, {"kit <- 1 saveas url=<url> format=odt options=TakeOwnership"}}},
            false,
            true,
            true,
            true,
            1},
        StateCase{"NewerOriginalAsksWhereToSave",
                  Kind::WithUrl,
                  1,
                  {{"1: save", true, {"1 <- recovered: saveas"}}},
                  false,
                  true,
                  true,
                  true,
                  0},
        StateCase{"SaveAsOntoTheOriginalKeepsAVersionFirst",
                  Kind::WithUrl,
                  1,
                  {{"1: saveas url=<url>", false, {}},
                   {"1: saveas url=file:///elsewhere.odt", false, {}}},
                  false,
                  true,
                  true,
                  true,
                  1},
        StateCase{"NeverSavedDocumentSavedElsewhere",
                  Kind::WithoutUrl,
                  0,
                  {{"1: load url=<public>", false, {"1 <- recovered:"}},
                   {"1: save", true, {"1 <- recovered: saveas"}},
                   {"kit: client-1 saveas: url=file:///new/place.odt", false, {}},
                   {"1: save", false, {}}},
                  false,
                  false,
                  true,
                  false,
                  0},
        StateCase{"KitReplyWithoutUrlClosesUnsaved",
                  Kind::WithUrl,
                  0,
                  {{"kit: client-1 saveas:", false, {}}},
                  false,
                  false,
                  false,
                  false,
                  0},
        StateCase{"DiscardDeletesTheCopyAtOnce",
                  Kind::WithUrl,
                  0,
                  {{"1: discardrecovered", true, {}},
                   {"1: load url=<public>", false, {}},
                   {"1: save", false, {}},
                   {"1: discardrecovered", true, {}}},
                  false,
                  false,
                  false,
                  false,
                  0},
        StateCase{"OtherKitMessagesAndLongerWordsPassThrough",
                  Kind::WithUrl,
                  0,
                  {{"kit: client-1 saveas:x url=<url>", false, {}},
                   {"kit: child-1 saveas: url=<url>", false, {}},
                   {"kit: client-1 status: url=<url>", false, {}},
                   {"1: saves", false, {}},
                   {"1: loadx", false, {}}},
                  false,
                  true,
                  true,
                  true,
                  0}),
    testsupport::ByName());

TEST_F(RecoveredDocumentsTest, StateOfANeverSavedDocumentNamesItByItsTitle)
{
    const std::string copyPath = copy("x_1.odt");
    RecoveredDocuments::Registry::add({"", copyPath, "Report"});
    // The title with the copy's extension replaces the technical name x_1.odt, while the uri stays
    // that of the copy whatever uri is passed in. A plain document maps both to themselves.
    const RecoveredState state("file://" + copyPath);
    EXPECT_EQ("Report.odt", state.mapBaseFileName("x_1.odt"));
    EXPECT_EQ("file://" + copyPath, state.mapUri("file://" + copyPath));
    EXPECT_EQ("file://" + copyPath, state.mapUri("file:///elsewhere.odt"));

    const RecoveredState plain("file:///docs/other.odt");
    EXPECT_EQ("other.odt", plain.mapBaseFileName("other.odt"));
    EXPECT_EQ("file:///docs/other.odt", plain.mapUri("file:///docs/other.odt"));
}

TEST_F(RecoveredDocumentsTest, DumpOfAPlainDocument)
{
    const RecoveredState state("file:///docs/other.odt");
    std::ostringstream dump;
    state.dumpState(dump);
    EXPECT_EQ("  recovered: false\n  recoveredCopyTime: 1970-01-01T00:00:00.000000Z\n"
              "  recoveredCopyReleased: false\n  recoveredClosesUnsaved: false\n",
              dump.str());

    // The copy's fixed time of 1700000000 seconds appears in the dump as 2023-11-14T22:13:20; a
    // plain document has no copy and shows the epoch.
    const std::string copyPath = copy("c.odt");
    RecoveredDocuments::Registry::add({"", copyPath, ""});
    std::ostringstream recovered;
    RecoveredState(("file://" + copyPath)).dumpState(recovered);
    EXPECT_EQ("  recovered: true\n  recoveredCopyTime: 2023-11-14T22:13:20.000000Z\n"
              "  recoveredCopyReleased: false\n  recoveredClosesUnsaved: false\n",
              recovered.str());
}

} // namespace
