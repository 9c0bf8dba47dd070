/*
 * Checks the list of recently opened documents against its on-disk text, its JSON listing and its
 * time format. Tables of cases feed load and formatTime, while the changing tests work on real
 * files in a temporary folder. The tests that change the list call load first, since that call
 * also sets the path to which add and remove later write. Several then read the file back, either
 * as raw text or through a second RecentFiles, to tell what was saved from what stayed in memory.
 * The listing tests need documents that really exist on disk, because serialize leaves out missing
 * ones.
 */
#include "common/RecentFiles.hpp"

#include "common/Log.hpp"

#include "test/TempFolder.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

// This and PrintTo stay outside the unnamed namespace so that argument-dependent lookup finds them
// from inside std::vector's comparison and googletest's printer.
bool operator==(const RecentFiles::Entry& a, const RecentFiles::Entry& b)
{
    return a.uri == b.uri && a.displayUri == b.displayUri && a.time == b.time;
}

void PrintTo(const RecentFiles::Entry& e, std::ostream* os)
{
    *os << '{' << testing::PrintToString(e.uri) << ", " << testing::PrintToString(e.displayUri)
        << ", " << e.time << '}';
}

namespace
{

using Entries = std::vector<RecentFiles::Entry>;

/// The file text and the entries of `count` entries named 0.odt, 1.odt, ...
std::pair<std::string, Entries> numbered(int count)
{
    std::pair<std::string, Entries> result;
    for (int i = 0; i < count; ++i)
    {
        const std::string uri = "file:///d/" + std::to_string(i) + ".odt";
        result.first += uri + '\n' + std::to_string(1000 + i) + '\n';
        result.second.push_back({uri, "", 1000 + i});
    }
    return result;
}

// --- Loading ---------------------------------------------------------------------------------

struct LoadCase
{
    const char* name;
    std::string file;
    int limit;
    Entries expected;
};

class RecentFilesLoadTest : public testing::TestWithParam<LoadCase>
{
};

TEST_P(RecentFilesLoadTest, ReadsTheEntriesAsStored)
{
    // The capture starts before load and must stay empty, so even odd input such as a time without
    // a number is accepted silently.
    const LoadCase& c = GetParam();
    const testsupport::TempFolder folder;
    folder.write("recentFiles.txt", c.file);
    RecentFiles recent;
    Log::CaptureForTest capture;
    recent.load(folder.path("recentFiles.txt"), c.limit);
    EXPECT_EQ(c.expected, recent.entries());
    EXPECT_TRUE(capture.lines().empty());
}

// An entry is two lines: the uri with an optional tab and displayUri, then the time. Loading stops
// at twice the limit, so limit 10 keeps 20 of 25 entries. It also stops at an empty uri line or at
// a uri whose time line is missing, yet a last time without a line feed still counts. Times are
// read leniently: "  42x" gives 42 and "abc" gives 0. Only the line feed is stripped, so a
// carriage return stays part of the uri.
INSTANTIATE_TEST_SUITE_P(
    Files, RecentFilesLoadTest,
    testing::Values(
        LoadCase{"TwiceTheLimit", numbered(25).first, 10, numbered(20).second},
        LoadCase{"FirstTabSplits", "a.odt\tx\ty\n5\n", 10, {{"a.odt", "x\ty", 5}}},
        LoadCase{"EmptyThirdLineEnds", "a\n1\n\nb\n2\n", 10, {{"a", "", 1}}},
        LoadCase{"MissingTimeLineDropsEntry", "a\n1\nb\n", 10, {{"a", "", 1}}},
        LoadCase{"LastTimeWithoutLineFeed", "a\n1\nb\n7", 10, {{"a", "", 1}, {"b", "", 7}}},
        LoadCase{"TimeWithoutNumberIsZero", "a\nabc\n", 10, {{"a", "", 0}}},
        LoadCase{"TimeReadAsAStreamDoes", "a\n  42x\nb\n-5\n", 10, {{"a", "", 42}, {"b", "", -5}}},
        LoadCase{"CarriageReturnKept", "a\r\n1\r\n", 10, {{"a\r", "", 1}}},
        LoadCase{"DuplicatesKept", "a\n1\na\n2\n", 10, {{"a", "", 1}, {"a", "", 2}}},
        LoadCase{"EmptyFile", "", 10, {}}),
    testsupport::ByName());

TEST(RecentFilesTest, MissingFileLeavesTheListAlone)
{
    const testsupport::TempFolder folder;
    folder.write("recentFiles.txt", "a\n1\n");
    RecentFiles recent;
    recent.load(folder.path("recentFiles.txt"), 10);
    Log::CaptureForTest capture;
    // A failed second load must neither clear the entries of the first nor log anything, since a
    // file that does not exist yet is an ordinary state.
    recent.load(folder.path("none.txt"), 10);
    EXPECT_EQ((Entries{{"a", "", 1}}), recent.entries());
    EXPECT_TRUE(capture.lines().empty());
}

// --- Changing and saving ---------------------------------------------------------------------

TEST(RecentFilesTest, AddMovesToTheFrontWithANewTimeAndSaves)
{
    const testsupport::TempFolder folder;
    folder.write("recentFiles.txt", "a\n1\nb\told\n2\nc\n3\n");
    RecentFiles recent;
    recent.load(folder.path("recentFiles.txt"), 10);

    // Taken just before add, this is the lower bound for the new entry's time; the exact value is
    // not predictable and is read back from the entry for the file comparison below.
    const std::int64_t before = Log::nowTicks();
    recent.add("b", "new");
    ASSERT_EQ(3u, recent.entries().size());
    const RecentFiles::Entry& added = recent.entries()[0];
    EXPECT_EQ("b", added.uri);
    EXPECT_EQ("new", added.displayUri);
    EXPECT_GE(added.time, before);
    // The old "b\told" record is gone rather than duplicated, its displayUri is replaced by the
    // new one, and a and c keep their order and times.
    EXPECT_EQ("b\tnew\n" + std::to_string(added.time) + "\na\n1\nc\n3\n",
              folder.read("recentFiles.txt"));

    // Nothing trims the list.
    for (int i = 0; i < 10; ++i)
        recent.add("doc" + std::to_string(i), "");
    // Three entries plus ten new ones make 13, above the limit of 10. The reload still returns all
    // of them because loading reads up to 20.
    EXPECT_EQ(13u, recent.entries().size());
    RecentFiles reloaded;
    reloaded.load(folder.path("recentFiles.txt"), 10);
    EXPECT_EQ(recent.entries(), reloaded.entries());
}

TEST(RecentFilesTest, RemoveSavesOnlyWhenItRemoved)
{
    const testsupport::TempFolder folder;
    folder.write("recentFiles.txt", "a\n1\nb\n2\n");
    RecentFiles recent;
    recent.load(folder.path("recentFiles.txt"), 10);
    // Replacing the file behind the object's back makes a save visible: the marker text survives a
    // remove that finds nothing and is overwritten by one that does.
    folder.write("recentFiles.txt", "untouched");

    recent.remove("none");
    EXPECT_EQ("untouched", folder.read("recentFiles.txt"));
    recent.remove("a");
    EXPECT_EQ("b\n2\n", folder.read("recentFiles.txt"));
    recent.remove("b");
    // Removing the last entry must still write, leaving an empty file; otherwise b would come back
    // on the next load.
    EXPECT_EQ("", folder.read("recentFiles.txt"));
}

TEST(RecentFilesTest, SaveIntoAMissingFolderKeepsTheList)
{
    const testsupport::TempFolder folder;
    RecentFiles recent;
    // Nothing can be read here, but the path is remembered, so the add below tries to write to it.
    // The folder is not created; the entry stays in memory and one message reports the failed
    // save.
    recent.load(folder.path("none/recentFiles.txt"), 10);
    Log::CaptureForTest capture;
    recent.add("a", "");
    EXPECT_EQ(1u, recent.entries().size());
    EXPECT_EQ(1u, capture.count("Could not open '" + folder.path("none/recentFiles.txt") +
                                "' for writing"));
}

TEST(RecentFilesTest, EntriesTheFileCannotHoldStayInMemoryOnly)
{
    const testsupport::TempFolder folder;
    RecentFiles recent;
    recent.load(folder.path("recentFiles.txt"), 10);
    // A tab in displayUri survives because only the first tab of the line splits. A tab in the uri
    // would move that split, and a line feed in either field would break the two-line record.
    recent.add("kept", "shown\tthere");
    Log::CaptureForTest capture;
    recent.add("line\nfeed", "");
    recent.add("tab\turi", "");
    recent.add("shown", "line\nfeed");
    EXPECT_EQ(4u, recent.entries().size());
    // Three adds bring three warnings in total, although the second and third save still meet the
    // earlier unsaved entries in the list.
    EXPECT_EQ(3u, capture.messagesAt("WRN").size());

    RecentFiles reloaded;
    reloaded.load(folder.path("recentFiles.txt"), 10);
    // New entries go to the front, so the first one added, and the only one the file can hold, is
    // now at the back.
    EXPECT_EQ(Entries{recent.entries().back()}, reloaded.entries());
}

// --- The Start page's listing ----------------------------------------------------------------

/// A folder of documents and a list whose entries are loaded from a file, with exact times.
class RecentFilesListingTest : public testing::Test
{
protected:
    /// A file uri for the document `name` of the folder, which is created unless `missing`.
    std::string document(const std::string& name, bool missing = false)
    {
        if (!missing)
            _folder.write("docs/" + name, "x");
        // The name goes into the uri as it is, without percent-encoding, so a caller that needs an
        // encoded uri must build it itself.
        return "file://" + _folder.path("docs/" + name);
    }

    void load(const Entries& entries, int limit = 10)
    {
        std::string text;
        for (const RecentFiles::Entry& e : entries)
            text += e.uri + (e.displayUri.empty() ? "" : "\t" + e.displayUri) + '\n' +
                    std::to_string(e.time) + '\n';
        // The tab is written only with a non-empty displayUri. Going through a file lets a test
        // choose exact times, which add would set to the current time.
        _folder.write("recentFiles.txt", text);
        _recent.load(_folder.path("recentFiles.txt"), limit);
    }

    /// The uris of the listing, which must parse as JSON.
    std::vector<std::string> listedUris(const std::set<std::string>& open = {}) const
    {
        const std::string listing = _recent.serialize(open);
        // Malformed JSON makes the parser throw, which fails the calling test; the order of the
        // records is preserved for comparison.
        const Poco::JSON::Array::Ptr records =
            Poco::JSON::Parser().parse(listing).extract<Poco::JSON::Array::Ptr>();
        std::vector<std::string> uris;
        for (const Poco::Dynamic::Var& record : *records)
            uris.push_back(record.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("uri"));
        return uris;
    }

    testsupport::TempFolder _folder;
    RecentFiles _recent;
};

TEST_F(RecentFilesListingTest, OneEntryIsListedExactly)
{
    const std::string uri = document("Plan.odt");
    load({{uri, "", 0}});
    EXPECT_EQ("[ { \"uri\": \"" + uri +
                  "\", \"name\": \"Plan.odt\", \"timestamp\": \"1970-01-01T00:00:00.0000000Z\" } ]",
              _recent.serialize({}));
}

TEST_F(RecentFilesListingTest, NothingToListIsAnEmptyArray)
{
    // Checked before any load as well as after one whose only document is missing; both must give
    // the same text, with its two spaces.
    EXPECT_EQ("[  ]", _recent.serialize({}));
    load({{document("gone.odt", true), "", 1}});
    EXPECT_EQ("[  ]", _recent.serialize({}));
}

TEST_F(RecentFilesListingTest, LeavesOutOpenMissingAndRemoteDocuments)
{
    // The first folder of an existing file's path as a host: "//host/x" is the local "/host/x"
    // here, but names another machine's file.
    const std::string path = document("local.odt").substr(std::string("file://").size());
    const std::size_t slash = path.find('/', 1);
    load({{document("open.odt"), "", 1},
          {document("missing.odt", true), "", 2},
          {"file://" + path.substr(1, slash - 1) + path.substr(slash), "", 3},
          {"file://localhost" + path, "", 4},
          {document("a.odt"), "", 5},
          {"file:///bad%zz", "", 6}});
    EXPECT_EQ((std::vector<std::string>{"file://localhost" + path, document("a.odt")}),
              listedUris({document("open.odt")}));
}

TEST_F(RecentFilesListingTest, StopsAtTheLimit)
{
    Entries entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back({document(std::to_string(i) + ".odt"), "", i});
    // The missing document sits among the first ten, which shows that skipped entries do not use
    // up the limit. The expected list therefore steps over index 3 and runs from 0.odt to 9.odt,
    // leaving out 10.odt and 11.odt.
    entries.insert(entries.begin() + 3, {document("missing.odt", true), "", 99});
    load(entries);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back(entries[i < 3 ? i : i + 1].uri);
    EXPECT_EQ(expected, listedUris());
}

TEST_F(RecentFilesListingTest, NamesAreDecodedAndEscaped)
{
    _folder.write("docs/My Docs/a b.odt", "x");
    const std::string uri = "file://" + _folder.path("docs/My%20Docs/a%20b.odt");
    // The name is the decoded last segment of the uri, while the uri itself is listed still
    // encoded. In displayUri the slash is escaped too, which the exact comparison pins down. The
    // time counts units of 100 nanoseconds, so its last seven digits become the fraction .1234567.
    load({{uri, "C:/x \"y\"", 17145594001234567}});
    EXPECT_EQ("[ { \"uri\": \"" + uri +
                  "\", \"name\": \"a b.odt\", \"displayUri\": \"C:\\/x \\\"y\\\"\", "
                  "\"timestamp\": \"2024-05-01T10:30:00.1234567Z\" } ]",
              _recent.serialize({}));
}

TEST_F(RecentFilesListingTest, HostileUrisStayJson)
{
    // Only add can make a uri with a line feed; the file format keeps it in memory only.
    load({});
    const std::vector<std::string> uris{document("quote\".odt"), document("back\\slash.odt"),
                                        document("line\nfeed.odt"), document("tab\t.odt")};
    // Each add puts its entry at the front, so adding in reverse leaves the list in the order of
    // uris.
    for (auto it = uris.rbegin(); it != uris.rend(); ++it)
        _recent.add(*it, "");
    // The raw text is searched for the escapes first, then parsed, which proves that the
    // characters also come back unchanged.
    const std::string listing = _recent.serialize({});
    EXPECT_NE(std::string::npos, listing.find("quote\\\".odt")) << listing;
    EXPECT_NE(std::string::npos, listing.find("back\\\\slash.odt")) << listing;
    EXPECT_NE(std::string::npos, listing.find("line\\nfeed.odt")) << listing;
    EXPECT_EQ(uris, listedUris());
}

// --- Names and times -------------------------------------------------------------------------

struct TimeCase
{
    const char* name;
    // Units of 100 nanoseconds since 1970, negative before it; 10,000,000 of them make a second.
    std::int64_t ticks;
    std::string text;
};

class RecentFilesTimeTest : public testing::TestWithParam<TimeCase>
{
};

TEST_P(RecentFilesTimeTest, SevenFractionalDigitsInUtc)
{
    EXPECT_EQ(GetParam().text, RecentFiles::formatTime(GetParam().ticks));
}

// Negative values must round down, not toward zero: -1 is one second before the epoch plus
// 9,999,999 ticks, hence 23:59:59.9999999. The smallest value ends in 4775808, so its fraction is
// 10000000 - 4775808 = 5224192. The two extremes also show that no step of the conversion
// overflows and that years outside four digits are printed.
INSTANTIATE_TEST_SUITE_P(
    Ticks, RecentFilesTimeTest,
    testing::Values(TimeCase{"Epoch", 0, "1970-01-01T00:00:00.0000000Z"},
                    TimeCase{"OneTick", 1, "1970-01-01T00:00:00.0000001Z"},
                    TimeCase{"TickBeforeEpoch", -1, "1969-12-31T23:59:59.9999999Z"},
                    TimeCase{"DayBeforeEpoch", -864000000000, "1969-12-31T00:00:00.0000000Z"},
                    TimeCase{"Recent", 17145594001234567, "2024-05-01T10:30:00.1234567Z"},
                    TimeCase{"Largest", std::numeric_limits<std::int64_t>::max(),
                             "31197-09-14T02:48:05.4775807Z"},
                    TimeCase{"Smallest", std::numeric_limits<std::int64_t>::min(),
                             "-27258-04-19T21:11:54.5224192Z"}),
    testsupport::ByName());

} // namespace
