/*
 * Runs the version store on real files in a temporary folder, with a clock the tests move
 * themselves, so that version names and ages are exact. A typical test writes a document, calls
 * snapshotSync() and compares the result with the listed versions, the files in the store and the
 * captured log. Tables of cases cover snapshot outcomes, the thinning of old versions and the
 * store's size cap. Other tests inject failures, kill a process in the middle of a snapshot,
 * reopen the store and export versions. Calling configure() applies changed settings and opens the
 * store again.
 */
#include "common/VersionStore.hpp"

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include "test/ChildCheck.hpp"
#include "test/common/VersionStoreTestSupport.hpp"
#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace testsupport;
using versioning::SnapshotResult;

/// Exports name their copies by local time: the program runs in UTC.
class UtcEnvironment : public testing::Environment
{
public:
    // The tests compare exported names with fixed times such as 10.30, which hold only in one time
    // zone. tzset() makes the C library take up the new TZ value.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// owns the object and deletes it.
const testing::Environment* const utc = testing::AddGlobalTestEnvironment(new UtcEnvironment);

// --- Snapshots -------------------------------------------------------------------------------

struct SnapshotCase
{
    const char* name;
    // The file name inside the docs folder. The test body writes it with the content "first", five
    // bytes, and the size limit cases count on that.
    std::string document;
    /// Runs before the snapshot under test; may write the document again.
    std::function<void(VersionStoreTest&, const std::string& path)> before;
    // True asks for a version regardless of the minimum interval. It does not override exclusion,
    // size limits or unchanged content.
    bool force;
    SnapshotResult expected;
    std::vector<std::string> names; ///< the document's versions afterwards
    // May hold "<path>", which the test replaces by the document's real path, known only at run
    // time.
    std::string logLine;            ///< the one line logged at INF or above, or empty
};

// GoogleTest finds this by its name and prints the case's label in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const SnapshotCase& c, std::ostream* os)
{
    *os << c.name;
}

class SnapshotTest : public VersionStoreTest, public testing::WithParamInterface<SnapshotCase>
{
};

TEST_P(SnapshotTest, Outcome)
{
    const SnapshotCase& c = GetParam();
    const std::string path = document(c.document, "first");
    if (c.before)
        c.before(*this, path);
    // Starts after the preparation, so log lines from earlier snapshots or from configure() are
    // not counted.
    Log::CaptureForTest capture(Log::Level::Information);
    EXPECT_EQ(c.expected, versioning::snapshotSync(path, c.force));
    EXPECT_EQ(c.names, versionNames(path));
    const std::vector<std::string> lines = capture.messages();
    if (c.logLine.empty())
    {
        // The message is built only if the check fails, and then there is at least one line, so
        // front() is never called on an empty vector.
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
    else
    {
        EXPECT_EQ(std::vector<std::string>{Util::replaceAll(c.logLine, "<path>", path)}, lines);
    }
}

/// A forced snapshot of the document with new content.
void snapshotOf(VersionStoreTest& t, const std::string& path, const std::string& content)
{
    // Forced, so the minimum interval does not get in the way of preparing several versions. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    t._temp.write("docs/" + fs::path(path).filename().string(), content);
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
}

// Most rows use the fixture's starting time, 10:30:00 on 2024-05-01, for the version name. The
// extension is what follows the last dot and is kept up to ten characters; a longer one, none at
// all or one with a "~" becomes "dat". Refusals such as TooRecent or Excluded log nothing, whereas
// the two size limits name the size and the limit in one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotTest,
    testing::Values(
        SnapshotCase{"Created",
                     "report.docx",
                     {},
                     false,
                     SnapshotResult::Created,
                     {"20240501-103000.docx"},
                     ""},
        SnapshotCase{"LastExtension",
                     "archive.tar.gz",
                     {},
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.gz"},
                     ""},
        SnapshotCase{"TenCharacterExtension",
                     "a.abcdefghij",
                     {},
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.abcdefghij"},
                     ""},
        SnapshotCase{"NoExtension",
                     "README",
                     {},
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.dat"},
                     ""},
        SnapshotCase{"ElevenCharacterExtension",
                     "a.abcdefghijk",
                     {},
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.dat"},
                     ""},
        SnapshotCase{"BackupExtension",
                     "a.odt~",
                     {},
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.dat"},
                     ""},
        SnapshotCase{"SameSecondNamesCount",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string& path)
                     {
                         // The clock stands still for all three snapshots. The first takes the
                         // plain name, and the next ones add -1 and -2 instead of overwriting it.
                         snapshotOf(fixture, path, "one");
                         snapshotOf(fixture, path, "two");
                         fixture._temp.write("docs/a.odt", "three");
                     },
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.odt", "20240501-103000-1.odt", "20240501-103000-2.odt"},
                     ""},
        SnapshotCase{
            "NameLeftByAnEarlierRunIsKept",
            "a.odt",
            [](VersionStoreTest& fixture, const std::string& path)
            {
                // The store makes this folder at the first snapshot, so it has to be created here
                // to hold the file in advance.
                fs::create_directories(fixture.documentDir(path));
                // write() takes paths relative to the temporary folder, while documentDir() gives
                // a full one. The store does not list this file as a version, but its name counts
                // as taken, so the snapshot gets -1.
                fixture._temp.write(
                    fs::relative(fixture.documentDir(path), fixture._temp.path()).string() +
                        "/20240501-103000.odt",
                    "earlier run");
            },
            true,
            SnapshotResult::Created,
            {"20240501-103000-1.odt"},
            ""},
        SnapshotCase{"Unchanged",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string& path)
                     {
                         // Content decides, not time: an hour later and with force set, the same
                         // bytes still make no second version.
                         snapshotOf(fixture, path, "same");
                         fixture.advance(Hour);
                     },
                     true,
                     SnapshotResult::Unchanged,
                     {"20240501-103000.odt"},
                     ""},
        SnapshotCase{"TooRecent",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string& path)
                     {
                         snapshotOf(fixture, path, "old");
                         // One second short of the interval of 600. The content is changed as
                         // well, so that Unchanged can't be the answer.
                         fixture.advance(599 * Second);
                         fixture._temp.write("docs/a.odt", "new");
                     },
                     false,
                     SnapshotResult::TooRecent,
                     {"20240501-103000.odt"},
                     ""},
        SnapshotCase{"DueAfterTheInterval",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string& path)
                     {
                         snapshotOf(fixture, path, "old");
                         // Exactly 600 seconds is already due, and 10:30:00 plus 600 seconds gives
                         // the name 104000.
                         fixture.advance(600 * Second);
                         fixture._temp.write("docs/a.odt", "new");
                     },
                     false,
                     SnapshotResult::Created,
                     {"20240501-103000.odt", "20240501-104000.odt"},
                     ""},
        SnapshotCase{"FileSizeLimitItself",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string&)
                     {
                         // The limit is inclusive: five bytes pass a limit of five, and the next
                         // case refuses them at four.
                         fixture.configure([](versioning::Config& c) { c.maxFileSize = 5; });
                         fixture._temp.write("docs/a.odt", "12345");
                     },
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.odt"},
                     ""},
        SnapshotCase{"AboveTheFileSizeLimit",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string&)
                     {
                         fixture.configure([](versioning::Config& c) { c.maxFileSize = 4; });
                         fixture._temp.write("docs/a.odt", "12345");
                     },
                     true,
                     SnapshotResult::TooLarge,
                     {},
                     "VersionStore: not versioning [<path>]: 5 exceeds the file size limit of 4"},
        SnapshotCase{"AboveTheStoreSizeLimit",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string&)
                     { fixture.configure([](versioning::Config& c) { c.maxStoreSize = 3; }); },
                     true,
                     SnapshotResult::TooLarge,
                     {},
                     "VersionStore: not versioning [<path>]: 5 exceeds the store size limit of 3"},
        SnapshotCase{"ExcludedPrefix",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string&)
                     {
                         fixture.configure(
                             [&fixture](versioning::Config& c) {
                                 // The prefix is compared as plain text, not by folder: "docs/a"
                                 // covers "docs/a.odt". The empty entry before it must neither
                                 // match nor end the search.
                                 c.excludedPrefixes = {"", fixture._temp.path("docs/a")};
                             });
                     },
                     true,
                     SnapshotResult::Excluded,
                     {},
                     ""},
        SnapshotCase{"ExcludedWholePath",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string& path) {
                         fixture.configure([&path](versioning::Config& c)
                                           { c.excludedPrefixes = {path}; });
                     },
                     true,
                     SnapshotResult::Excluded,
                     {},
                     ""},
        SnapshotCase{"EmptyPrefixExcludesNothing",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string&) {
                         // Every path starts with the empty text, so a blank entry taken at its
                         // word would switch versioning off for all documents.
                         fixture.configure([](versioning::Config& c)
                                           { c.excludedPrefixes = {""}; });
                     },
                     true,
                     SnapshotResult::Created,
                     {"20240501-103000.odt"},
                     ""},
        SnapshotCase{"NotEnabled",
                     "a.odt",
                     [](VersionStoreTest& fixture, const std::string&)
                     { fixture.configure([](versioning::Config& c) { c.enabled = false; }); },
                     true,
                     SnapshotResult::Disabled,
                     {},
                     ""},
        SnapshotCase{"NotInitialised",
                     "a.odt",
                     [](VersionStoreTest&, const std::string&) { versioning::resetForTest(); },
                     true,
                     SnapshotResult::Disabled,
                     {},
                     ""},
        SnapshotCase{"Folder",
                     "a.odt",
                     [](VersionStoreTest&, const std::string& path)
                     {
                         // A folder now has the document's name. Only regular content can be
                         // copied, so the snapshot fails, and without a log line.
                         fs::remove(path);
                         fs::create_directory(path);
                     },
                     true,
                     SnapshotResult::Failed,
                     {},
                     ""},
        SnapshotCase{"Missing",
                     "a.odt",
                     [](VersionStoreTest&, const std::string& path) { fs::remove(path); },
                     true,
                     SnapshotResult::Failed,
                     {},
                     ""}),
    testsupport::ByName());

TEST_F(VersionStoreTest, UninitialisedStoreTouchesNothing)
{
    versioning::resetForTest();
    // A default configuration is refused, so the store stays unopened for the rest of the test.
    EXPECT_FALSE(versioning::initialise(versioning::Config()));
    const std::string path = document("a.odt", "x");
    EXPECT_FALSE(versioning::isEnabled());
    EXPECT_EQ(SnapshotResult::Disabled, versioning::snapshotSync(path, true));
    // The background form has no result to check, so the count shows that nothing was queued.
    versioning::snapshot(path, true);
    EXPECT_EQ(0u, versioning::backgroundSnapshotsForTest());
    EXPECT_TRUE(versioning::listVersions(path).empty());
    EXPECT_EQ(0u, versioning::getStoreSize());
    EXPECT_EQ("", versioning::exportVersion(path, "20240501-103000.odt"));
    // Calls on an unopened store must not create its folder or anything in it.
    EXPECT_TRUE(storeFiles().empty());
}

TEST_F(VersionStoreTest, TooLargeIsLoggedOncePerFile)
{
    configure([](versioning::Config& c) { c.maxFileSize = 1; });
    const std::string path = document("a.odt", "12");
    Log::CaptureForTest capture(Log::Level::Information);
    // The result is the same every time, but only the first refusal of a file is logged, so
    // repeated saves do not fill the log.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SnapshotResult::TooLarge, versioning::snapshotSync(path, true));
    EXPECT_EQ(1u, capture.lines().size());
}

TEST_F(VersionStoreTest, VersionsAreWholeCopiesWithTheirMeta)
{
    const std::string path = document("report.docx", "content");
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    const std::string dir = documentDir(path);
    EXPECT_EQ("content",
              _temp.read(fs::relative(dir, _temp.path()).string() + "/20240501-103000.docx"));
    // The text is compared byte for byte, so the order of the two members and the absence of
    // blanks are part of the check. The key is the resolved path, not the one passed in.
    EXPECT_EQ(R"({"displayName":"report.docx","key":")" + FileUtil::resolvePath(path) + "\"}",
              _temp.read(fs::relative(dir, _temp.path()).string() + "/meta.json"));
    const std::string key = fs::path(dir).filename().string();
    // The whole store: one folder per document, with the version and its meta file inside and no
    // temporary copies left over.
    EXPECT_EQ((std::vector<std::string>{key, key + "/20240501-103000.docx", key + "/meta.json"}),
              storeFiles());
    // Seven bytes are the length of "content"; the meta file does not count towards the store's
    // size.
    EXPECT_EQ(7u, versioning::getStoreSize());
    // Sixteen lower-case hex digits. The clean-up on opening relies on this form to recognise the
    // store's own files.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{16}")));
}

TEST_F(VersionStoreTest, KeyDependsOnTheBytesOfThePath)
{
    // Paths that differ only in case are different documents and must not share a folder.
    EXPECT_NE(versioning::docKeyForPath("/docs/A.odt"), versioning::docKeyForPath("/docs/a.odt"));
    // The same path must give the same key each time, because the key is how a document's folder
    // is found again.
    EXPECT_EQ(versioning::docKeyForPath("/docs/a.odt"), versioning::docKeyForPath("/docs/a.odt"));
}

TEST_F(VersionStoreTest, UnwritableMetaStillStoresTheVersion)
{
    const std::string path = document("a.odt", "x");
    // Makes opening meta.json for writing fail with EIO. It has to be a named object that lives to
    // the end of the test, as a temporary would be gone before the snapshot runs.
    const FileUtil::FailForTest fault(FileUtil::FaultOp::OpenWrite,
                                      documentDir(path) + "/meta.json", EIO);
    Log::CaptureForTest capture(Log::Level::Warning);
    // The meta file is secondary: losing it is a warning, while the copy counts as stored.
    EXPECT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    EXPECT_EQ(1u, capture.count("VersionStore: failed to write meta for [" +
                                fs::path(documentDir(path)).filename().string() + "]"));
    EXPECT_EQ(1u, versioning::listVersions(path).size());
}

TEST_F(VersionStoreTest, DocumentFolderThatCannotBeMadeFailsCleanly)
{
    const std::string path = document("a.odt", "x");
    fs::create_directories(_temp.path("store"));
    // A plain file under the name the document's folder would have, so that creating the folder
    // has to fail.
    _temp.write(fs::relative(documentDir(path), _temp.path()).string(), "a file in the way");
    Log::CaptureForTest capture(Log::Level::Warning);
    EXPECT_EQ(SnapshotResult::Failed, versioning::snapshotSync(path, true));
    const std::vector<std::string> errors = capture.messagesAt("ERR");
    ASSERT_EQ(2u, errors.size());
    // Only the beginning is compared, because the system's own error text follows the colon.
    EXPECT_TRUE(errors[0].starts_with("VersionStore: cannot create directory [" +
                                      documentDir(path) + "]: "))
        << errors[0];
    EXPECT_EQ("VersionStore: failed to snapshot [" + path + "]", errors[1]);
    // The entry without versions went, and with it what stood in its folder's place.
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(0u, versioning::getStoreSize());
}

TEST_F(VersionStoreTest, NameSearchesGiveUp)
{
    const std::string path = document("a.odt", "x");
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    const std::string dir = documentDir(path);
    // An ofstream does not create folders, so without this the files below would silently not be
    // made.
    fs::create_directories(_temp.path("export"));
    // Together with the version stored above, the suffixes -1 to -9999 occupy all 10000 names the
    // store tries. The export names run from (2) to (10000), and the plain one is added in the
    // first round, which makes 10000 as well.
    for (int n = 1; n < 10000; ++n)
    {
        const std::string suffix = "-" + std::to_string(n);
        std::ofstream(dir + "/20240501-103000" + suffix + ".odt");
        std::ofstream(
            _temp.path("export/a (2024-05-01 10.30) (" + std::to_string(n + 1) + ").odt"));
        if (n == 1)
            std::ofstream(_temp.path("export/a (2024-05-01 10.30).odt"));
    }
    // Without new content the snapshot would end as Unchanged before it looked for a name.
    _temp.write("docs/a.odt", "changed");

    Log::CaptureForTest capture(Log::Level::Error);
    EXPECT_EQ(SnapshotResult::Failed, versioning::snapshotSync(path, true));
    EXPECT_EQ("", versioning::exportVersion(path, "20240501-103000.odt"));
    EXPECT_EQ((std::vector<std::string>{
                  "VersionStore: no free version name for [" + path + "] after 10000 tries",
                  "VersionStore: failed to snapshot [" + path + "]",
                  "VersionStore: no free name to export [20240501-103000.odt] after 10000 tries"}),
              capture.messages());
    // The files put there by the loop are not versions; only the one the store made itself is
    // listed.
    EXPECT_EQ(1u, versioning::listVersions(path).size());
}

// --- Kills ---------------------------------------------------------------------------------------
TEST_F(VersionStoreTest, KilledSnapshotsLeaveWholeVersions)
{
    // The two contents differ in letter and length, 1000 bytes against 1 MiB, so a cut or mixed
    // copy equals neither.
    const std::string first(1000, 'a');
    const std::string second(1 << 20, 'b');
    const std::string path = document("a.odt", first);

    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 40; ++round)
    {
        // Each round forks a child that takes snapshots without end and is killed up to 10 ms
        // after it calls started(), so the kills land at different points of the copying.
        ASSERT_TRUE(testsupport::killChildAfter(
            [&](const std::function<void()>& started)
            {
                // Each version a second later, so names do not pile up.
                std::int64_t now = Start + round * Hour;
                // Every reading of the clock moves it on by one second, and each round starts an
                // hour after the one before.
                versioning::setClockForTest([&now] { return now += Second; });
                for (std::uint64_t i = 0;; ++i)
                {
                    // Alternates the contents, since the same bytes twice would give Unchanged and
                    // fail the check below.
                    _temp.write("docs/a.odt", i % 2 == 0 ? second : first);
                    CHILD_CHECK(versioning::snapshotSync(path, true) == SnapshotResult::Created);
                    // Called after the first complete snapshot, so each round leaves at least one
                    // version however early the kill comes.
                    if (i == 0)
                        started();
                }
            },
            std::chrono::microseconds(random() % 10000)));
    }

    const std::string dir = documentDir(path);
    Poco::JSON::Object::Ptr meta;
    // The meta file may be in the middle of being rewritten when the kill comes, yet it has to
    // parse.
    EXPECT_TRUE(JsonUtil::parseJSON(
        _temp.read(fs::relative(dir, _temp.path()).string() + "/meta.json"), meta));
    // Accepts the optional counter; the meta file and anything unfinished do not match and are
    // skipped.
    const std::regex versionName(R"(\d{8}-\d{6}(-\d+)?\.odt)");
    int versions = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    {
        const std::string name = entry.path().filename().string();
        if (!std::regex_match(name, versionName))
            continue;
        ++versions;
        const std::string content = _temp.read(fs::relative(entry.path(), _temp.path()).string());
        // A file under a version name must be complete. Only its size is printed, as the content
        // may be a megabyte.
        EXPECT_TRUE(content == first || content == second) << name << ": " << content.size();
    }
    // Forty rounds, each with at least the version made before started().
    EXPECT_GE(versions, 40);

    // Opened again, the store keeps nothing of the copies the kills cut short.
    ASSERT_NO_FATAL_FAILURE(configure([](versioning::Config&) {}));
    // Finished versions lie in the documents' folders, so a plain file at the top level would be a
    // leftover copy.
    for (const fs::directory_entry& entry : fs::directory_iterator(_temp.path("store")))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST_F(VersionStoreTest, OpeningTheStoreRemovesTheCopiesOfKilledSnapshotsOnly)
{
    const std::string key =
        versioning::docKeyForPath(FileUtil::resolvePath(document("a.odt", "a")));
    // Twelve letters and digits, the length of the random part behind the key. With a key of 16
    // the names to be removed have 28 characters, or 40 with a second random part.
    const std::string random = "a1B2c3D4e5F6";
    // A snapshot's copy in the making, and the temporary that copy goes through.
    for (const std::string& name : {key + random, key + random + "g7H8i9J0k1L2"})
        _temp.write("store/" + name, "partial");
    // Anything else stays: the document's folder, other names, a link of our name.
    std::string upper = key;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each name misses the pattern in one way or another: a version inside the folder, 11 random
    // characters instead of 12, 13 behind an upper-case key, a start that is no key, and a second
    // part of 11. Removing too much here would mean deleting files the store did not make.
    const std::vector<std::string> kept = {key + "/20240501-103000.odt", key + random.substr(1),
                                           upper + random + "X", "notakey-0000000" + random,
                                           key + random + "g7H8i9J0k1L"};
    for (const std::string& name : kept)
        _temp.write("store/" + name, "kept");
    // The name fits the pattern exactly, but it is a link, and one that leads nowhere. Only
    // regular files are removed.
    fs::create_symlink(_temp.path("nowhere"), _temp.path("store/" + key + "LINKLINKLINK"));

    ASSERT_NO_FATAL_FAILURE(configure([](versioning::Config&) {}));
    std::vector<std::string> expected = kept;
    // The document's folder is listed beside its content, and the link beside the files. Sorting
    // then gives the order storeFiles() returns.
    expected.insert(expected.end(), {key, key + "LINKLINKLINK"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, storeFiles());
}

// --- Retention -------------------------------------------------------------------------------

struct ThinCase
{
    const char* name;
    std::int64_t now;
    std::vector<std::int64_t> times; ///< newest first
    // The most versions that may remain once the age rules have been applied.
    std::uint64_t cap;
    // Indexes into times, in ascending order.
    std::vector<std::size_t> dropped;
};

class ThinVersionsTest : public testing::TestWithParam<ThinCase>
{
};

TEST_P(ThinVersionsTest, KeepsOnePerBucket)
{
    const ThinCase& c = GetParam();
    std::vector<versioning::VersionInfo> versions;
    // All versions get the same name and size, so only their times can make a difference.
    for (const std::int64_t time : c.times)
        versions.push_back({"v", time, 1});
    // thinVersions() only names the versions to drop and deletes nothing, so it can be tested
    // without files.
    EXPECT_EQ(c.dropped, versioning::thinVersions(versions, c.now, c.cap));
}

/// The given time of day on 2024-05-01, UTC.
constexpr std::int64_t at(int hour, int minute, int second = 0)
{
    // 1714521600 is midnight of that day in seconds since 1970; Second scales it to the clock's
    // unit.
    return 1714521600 * Second + hour * Hour + minute * Minute + second * Second;
}

/// `count` times `gap` apart, the newest `now`.
std::vector<std::int64_t> spaced(std::int64_t now, int count, std::int64_t gap)
{
    std::vector<std::int64_t> times;
    // Counts backwards from now because thinVersions() expects the newest first.
    for (int i = 0; i < count; ++i)
        times.push_back(now - i * gap);
    return times;
}

/// spaced(), with version `closer` moved to `gapOfCloser` after its newer neighbour.
std::vector<std::int64_t> spacedWithCloser(int count, int closer, std::int64_t gapOfCloser)
{
    std::vector<std::int64_t> times = spaced(Start, count, 20 * Second);
    // Needs closer to be at least 1, as it looks at the neighbour before it. With 121 versions,
    // closer 50 and 5 seconds, version 50 is 985 seconds old instead of 1000. That leaves 5
    // seconds to its newer neighbour and 35 to the older one, so it is the closest and the one to
    // drop.
    times[closer] = times[closer - 1] - gapOfCloser;
    return times;
}

// Versions younger than an hour all stay; older ones share buckets that widen from an hour to a
// day, a week and a month, and the newest of each bucket stays. At 13:00:30, 12:00:31 has no
// bucket, while 12:00:30 is exactly an hour old and displaces 12:00:10. At 365 days a version
// goes. The newest three are spared by every rule, so with 121 equal gaps and a cap of 120 the
// first candidate, index 3, is dropped.
INSTANTIATE_TEST_SUITE_P(
    Tiers, ThinVersionsTest,
    testing::Values(
        ThinCase{"ExactlyAnHourIsHourly",
                 at(13, 0, 30),
                 {at(12, 59), at(12, 58), at(12, 57), at(12, 0, 31), at(12, 0, 30), at(12, 0, 10)},
                 120,
                 {5}},
        ThinCase{"JustUnderAnHourTakesNoBucket",
                 at(13, 0, 30),
                 {at(12, 59), at(12, 58), at(12, 57), at(12, 0, 31), at(12, 0, 10)},
                 120,
                 {}},
        ThinCase{"NewestOfTheHourStays",
                 at(13, 0),
                 {at(12, 50), at(12, 40), at(12, 30), at(10, 55), at(10, 20), at(10, 5)},
                 120,
                 {4, 5}},
        ThinCase{"NewestThreeAlwaysStay", at(13, 0), {at(10, 55), at(10, 20), at(10, 5)}, 120, {}},
        ThinCase{"DayWeekAndMonthBuckets",
                 at(13, 0),
                 {at(12, 59), at(12, 58), at(12, 57), at(12, 0) - 2 * Day, at(11, 0) - 2 * Day,
                  at(12, 0) - 40 * Day, at(12, 0) - 41 * Day, at(12, 0) - 100 * Day,
                  at(12, 0) - 101 * Day},
                 120,
                 {4, 6, 8}},
        ThinCase{"AYearOldGoes",
                 at(13, 0),
                 {at(12, 59), at(12, 58), at(12, 57), at(13, 0) - 365 * Day,
                  at(13, 0) - 364 * Day - Hour},
                 120,
                 {3}},
        ThinCase{"AYearOldStaysAmongTheNewestThree",
                 at(13, 0),
                 {at(13, 0) - 365 * Day, at(13, 0) - 366 * Day, at(13, 0) - 367 * Day},
                 120,
                 {}},
        ThinCase{"FutureVersionsStay", at(13, 0), spaced(at(14, 0), 5, Minute), 120, {}},
        ThinCase{"CapDropsTheClosest", Start, spacedWithCloser(121, 50, 5 * Second), 120, {50}},
        ThinCase{"CapDropsTheNewerOnATie", Start, spaced(Start, 121, 20 * Second), 120, {3}},
        ThinCase{"CapSparesTheNewestThree", Start, spacedWithCloser(5, 1, Second), 3, {3, 4}}),
    testsupport::ByName());

// --- The store cap ---------------------------------------------------------------------------

struct SpaceCase
{
    const char* name;
    std::uint64_t maxStoreSize;
    std::vector<int> versionsOf;        ///< of documents 0, 1, ..., each version 10 bytes
    std::size_t incoming;               ///< the size of the new document's version
    std::vector<std::size_t> remaining; ///< versions of each document afterwards, the new last
    // How many documents lose all their versions; thinning a document does not count.
    std::size_t evictions;
};

class MakeSpaceTest : public VersionStoreTest, public testing::WithParamInterface<SpaceCase>
{
};

TEST_P(MakeSpaceTest, ThinsThenEvicts)
{
    const SpaceCase& c = GetParam();
    configure([&c](versioning::Config& config) { config.maxStoreSize = c.maxStoreSize; });
    std::vector<std::string> paths;
    for (std::size_t d = 0; d < c.versionsOf.size(); ++d)
    {
        // Created empty; the loop below writes the content of each version before it is stored.
        paths.push_back(document("doc" + std::to_string(d) + ".odt", ""));
        for (int v = 0; v < c.versionsOf[d]; ++v)
        {
            // Gives each version its own time, so documents with a higher number are more recently
            // versioned.
            advance(Second);
            // One digit and nine letters make the ten bytes the table counts on, so a case may
            // have at most ten versions per document. The digit makes each content new.
            _temp.write("docs/doc" + std::to_string(d) + ".odt",
                        std::to_string(v) + std::string(9, 'x'));
            ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(paths.back(), true));
        }
    }
    advance(Second);
    paths.push_back(document("new.odt", std::string(c.incoming, 'n')));

    // Only the last snapshot is watched, since that is the one that has to make room.
    Log::CaptureForTest capture(Log::Level::Information);
    EXPECT_EQ(SnapshotResult::Created, versioning::snapshotSync(paths.back(), true));
    std::vector<std::size_t> remaining;
    std::uint64_t bytes = 0;
    for (const std::string& path : paths)
    {
        remaining.push_back(versioning::listVersions(path).size());
        for (const versioning::VersionInfo& v : versioning::listVersions(path))
            bytes += v.size;
        // An evicted document must lose its folder too, including the meta file.
        if (remaining.back() == 0)
        {
            EXPECT_FALSE(fs::exists(documentDir(path))) << path;
        }
    }
    EXPECT_EQ(c.remaining, remaining);
    // The store keeps a running total, which has to agree with the versions still listed after
    // thinning and eviction.
    EXPECT_EQ(bytes, versioning::getStoreSize());
    EXPECT_EQ(c.evictions, capture.count("to enforce the store cap"));
}

// Thinning comes first and takes from the document with the most versions: at a cap of 50, 3 + 2
// versions fill the store, so ten new bytes cost the first document one. On a tie the less
// recently versioned one pays. Once each document is down to a single version, whole documents go,
// oldest first. A version as large as the cap itself is still accepted and pushes out everything
// else.
INSTANTIATE_TEST_SUITE_P(
    Caps, MakeSpaceTest,
    testing::Values(
        SpaceCase{"RoomEnough", 100, {2, 1}, 10, {2, 1, 1}, 0},
        SpaceCase{"ThinsTheDocumentWithMostVersions", 50, {3, 2}, 10, {2, 2, 1}, 0},
        SpaceCase{"ThinsTheOlderOnATie", 40, {2, 2}, 10, {1, 2, 1}, 0},
        SpaceCase{"EvictsTheLeastRecentlyVersioned", 30, {1, 1, 1}, 10, {0, 1, 1, 1}, 1},
        SpaceCase{"IncomingOfTheWholeCapEmptiesTheStore", 40, {2, 1}, 40, {0, 0, 1}, 2}),
    testsupport::ByName());

TEST_F(VersionStoreTest, DeletingAnUnknownDocumentRemovesItsFolder)
{
    const std::string path = document("a.odt", "x");
    // The store knows no versions of this document, yet the folder, with a subfolder in it, has to
    // go.
    fs::create_directories(documentDir(path) + "/left");
    versioning::deleteDocumentVersions(path);
    EXPECT_FALSE(fs::exists(documentDir(path)));
}

TEST_F(VersionStoreTest, DisabledStoreStillListsExportsAndDeletes)
{
    const std::string path = document("a.odt", "x");
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    versioning::Config c = config();
    c.enabled = false;
    // Unlike the default configuration, one that is complete but not enabled is accepted. The
    // store opens without taking snapshots, and existing versions stay within reach.
    ASSERT_TRUE(versioning::initialise(c));
    EXPECT_FALSE(versioning::isEnabled());
    EXPECT_EQ(1u, versioning::listVersions(path).size());
    EXPECT_NE("", versioning::exportVersion(path, "20240501-103000.odt"));
    versioning::deleteDocumentVersions(path);
    EXPECT_TRUE(versioning::listVersions(path).empty());
    EXPECT_EQ(0u, versioning::getStoreSize());
}

// --- Export ----------------------------------------------------------------------------------

TEST_F(VersionStoreTest, ExportNamesTheCopyByItsTime)
{
    const std::string path = document("Report.odt", "report");
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    const std::string version = "20240501-103000.odt";
    // Exports the same version three times: an existing copy is never overwritten, and counting
    // starts at 2.
    for (const char* suffix : {"", " (2)", " (3)"})
    {
        // The time in the name is the version's, without seconds, and any counter goes between it
        // and the extension.
        const std::string target = _temp.path("export/Report (2024-05-01 10.30)") + suffix + ".odt";
        EXPECT_EQ(target, versioning::exportVersion(path, version));
        EXPECT_EQ("report", _temp.read(fs::relative(target, _temp.path()).string()));
    }
}

TEST_F(VersionStoreTest, ExportOfADotNameKeepsItWhole)
{
    const std::string path = document(".profile", "p");
    // For the version's name, ".profile" is an extension of seven characters. In the export below
    // the leading dot belongs to the name, so the time is added behind it.
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    EXPECT_EQ(_temp.path("export/.profile (2024-05-01 10.30)"),
              versioning::exportVersion(path, "20240501-103000.profile"));
}

TEST_F(VersionStoreTest, ExportRefusalsAreSilent)
{
    const std::string path = document("a.odt", "a");
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    Log::CaptureForTest capture(Log::Level::Information);
    // A version name must not contain a path, otherwise the call could reach files outside the
    // document's folder.
    EXPECT_EQ("", versioning::exportVersion(path, "../20240501-103000.odt"));
    EXPECT_EQ("", versioning::exportVersion(path, "20240501-103000/x.odt"));
    // Well formed, but no such version exists; the next call asks for a document that has none.
    EXPECT_EQ("", versioning::exportVersion(path, "20240501-103001.odt"));
    EXPECT_EQ("", versioning::exportVersion(_temp.path("docs/other.odt"), "20240501-103000.odt"));
    EXPECT_TRUE(capture.lines().empty());
    // The export folder is made only when there is something to put in it.
    EXPECT_FALSE(fs::exists(_temp.path("export")));

    // With no export folder configured, exporting is refused even for a version that exists.
    configure([](versioning::Config& c) { c.exportFolder.clear(); });
    // The content has not changed, yet after configure() a new version is expected. Its name is
    // read back from the list instead of being assumed.
    ASSERT_EQ(SnapshotResult::Created, versioning::snapshotSync(path, true));
    EXPECT_EQ("", versioning::exportVersion(path, versionNames(path).at(0)));
}

} // namespace
