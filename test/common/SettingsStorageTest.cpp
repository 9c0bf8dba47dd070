/*
 * Exercises the Desktop functions that store, fetch, list and sync files below a settings folder
 * and keep preferences.json, plus the recent files list where a write fails. The fixture points
 * the application data folder at a temporary one, so the code under test and the helper methods
 * look at the same files. A test plants files by upload or by direct write, starts a log capture,
 * makes its call, and then compares the result, the files left on disk and the log lines. The
 * tables hold the input and the expected outcome of each case, and the parameterised test above a
 * table checks them all in the same way.
 */
#include "common/SettingsStorage.hpp"

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/RecentFiles.hpp"
#include "common/Util.hpp"

#include "test/TempFolder.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace
{

namespace fs = std::filesystem;

/// Each test has a data folder of its own, "Tarveldesk" in a fresh temporary folder, which does
/// not exist until something is written.
class SettingsStorageTest : public testing::Test
{
protected:
    // _temp is a member, so it is already built when this body asks for its path. The override
    // belongs to no object and would outlive the fixture, which is why the destructor replaces it.
    SettingsStorageTest() { DesktopPaths::setAppDataDirForTest(_temp.path("Tarveldesk")); }
    ~SettingsStorageTest() override { DesktopPaths::setAppDataDirForTest(std::string()); }

    /// A path below the data folder.
    std::string data(const std::string& relative) const
    {
        // Builds the path only and creates nothing, so tests can name files that must not exist.
        return _temp.path("Tarveldesk/" + relative);
    }
    void writeData(const std::string& relative, const std::string& content) const
    {
        // Writes directly, not through an upload, so a test can plant files outside "settings",
        // damaged text or leftovers. Tests call it while the data folder does not exist yet.
        _temp.write("Tarveldesk/" + relative, content);
    }
    std::string readData(const std::string& relative) const
    {
        // For an absent file the tests expect the text "<missing>", which keeps absence apart from
        // a file that is there but empty.
        return _temp.read("Tarveldesk/" + relative);
    }

    /// Every regular file below the data folder, relative to it, sorted.
    std::vector<std::string> dataFiles() const
    {
        std::vector<std::string> files;
        std::error_code ec;
        // With the error code overload a data folder that does not exist gives the end iterator
        // instead of an exception, so "nothing was written" comes out as an empty list. Linked
        // folders are not entered, as that is the iterator's default.
        for (fs::recursive_directory_iterator it(data(""), ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file())
                files.push_back(fs::relative(it->path(), data("")).string());
        // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Builds the JSON message that uploadSettings takes. The content travels as Base64, so quotes,
    // broken JSON or any other bytes in it cannot disturb the message around it.
    static std::string payload(const std::string& filePath, const std::string& fileName,
                               const std::string& content)
    {
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
        object->set("filePath", filePath);
        object->set("fileName", fileName);
        object->set("content", Util::base64Encode(content));
        return JsonUtil::stringifyObject(object);
    }

    /// Uploads the view settings file with `content`.
    static bool uploadViewSettings(const std::string& content)
    {
        // The result is false although the file is stored, because the file's folder is not named
        // "xcu". Callers therefore assert false here and then rely on the file being there.
        return Desktop::uploadSettings(
            payload("settings/userconfig/viewsetting", "viewsetting.json", content));
    }

    /// What syncSettings sends, or nothing.
    static std::optional<std::string> sync(bool includeSecrets)
    {
        // Stays without a value if the callback is not called, which differs from a call with no
        // bytes. The callback writes to this local by reference, so it has to run before
        // syncSettings returns. Of several calls only the last would be kept.
        std::optional<std::string> sent;
        Desktop::syncSettings([&sent](const std::vector<char>& bytes)
                              { sent = std::string(bytes.begin(), bytes.end()); },
                              includeSecrets);
        return sent;
    }

    // Destroyed after the fixture's destructor body, so the override is gone before the folder it
    // named.
    testsupport::TempFolder _temp;
};

// --- Upload: the settings-folder test ---------------------------------------------------------

struct UploadCase
{
    const char* name;
    std::string filePath;
    std::string fileName;
    // Not a sign of success: it is true only for a file stored in a folder named exactly "xcu". A
    // case with false here and a path in `written` was stored all the same.
    bool result;
    std::string written; ///< relative to the data folder; empty when refused
};

class UploadPathTest : public SettingsStorageTest, public testing::WithParamInterface<UploadCase>
{
};

// Checks both outcomes with one body. A refusal must leave one warning and no file; a stored file
// must be the only one, with its content unchanged and no warning or error logged.
TEST_P(UploadPathTest, WritesOnlyBelowSettings)
{
    const UploadCase& c = GetParam();
    Log::CaptureForTest capture;
    EXPECT_EQ(c.result, Desktop::uploadSettings(payload(c.filePath, c.fileName, "bytes")));
    if (c.written.empty())
    {
        EXPECT_EQ(1u, capture.count("is not a file in the settings folder"));
        EXPECT_EQ(1u, capture.messagesAt("WRN").size());
        EXPECT_TRUE(dataFiles().empty());
        return;
    }
    EXPECT_TRUE(capture.messagesAt("WRN").empty());
    EXPECT_TRUE(capture.messagesAt("ERR").empty());
    EXPECT_EQ(std::vector<std::string>{c.written}, dataFiles());
    EXPECT_EQ("bytes", readData(c.written));
    // The page's files are the user's own: the file and each folder from "settings" on.
    EXPECT_EQ(0600u, _temp.mode("Tarveldesk/" + c.written));
    // Climbs from the file's folder to the top of the relative path. For
    // "settings/userconfig/xcu/a.xcu" it checks "settings/userconfig/xcu", "settings/userconfig"
    // and "settings", then stops, as the parent of "settings" is empty. The data folder itself is
    // not checked.
    for (fs::path folder = fs::path(c.written).parent_path(); !folder.empty();
         folder = folder.parent_path())
        EXPECT_EQ(0700u, _temp.mode("Tarveldesk/" + folder.string())) << folder;
}

// Folder and file name are judged as one path, with backslashes read as separators and ".."
// resolved first. So "settings/a/../b" with "f" is stored as "settings/b/f", while "settings" with
// "../x" ends outside and is refused. The first folder must be "settings" in lower case; a
// "settings" further down, as in "../other/settings/x", does not count. The last folder decides
// the result: "xcu" gives true, "XCU" and "Xcu" give false.
INSTANTIATE_TEST_SUITE_P(
    Paths, UploadPathTest,
    testing::Values(
        UploadCase{"EngineConfiguration", "settings/userconfig/xcu", "a.xcu", true,
                   "settings/userconfig/xcu/a.xcu"},
        UploadCase{"ViewSettings", "settings/userconfig/viewsetting", "viewsetting.json", false,
                   "settings/userconfig/viewsetting/viewsetting.json"},
        UploadCase{"TrailingSeparator", "settings/userconfig/xcu/", "a.xcu", true,
                   "settings/userconfig/xcu/a.xcu"},
        UploadCase{"Backslashes", "settings\\userconfig\\xcu", "a.xcu", true,
                   "settings/userconfig/xcu/a.xcu"},
        UploadCase{"FoldersInFileName", "settings", "userconfig\\xcu/a.xcu", true,
                   "settings/userconfig/xcu/a.xcu"},
        UploadCase{"UpperCaseXcu", "settings/userconfig/XCU", "a.xcu", false,
                   "settings/userconfig/XCU/a.xcu"},
        UploadCase{"MixedCaseXcu", "settings/Xcu", "a.xcu", false, "settings/Xcu/a.xcu"},
        UploadCase{"DirectlyInSettings", "settings", "a.txt", false, "settings/a.txt"},
        UploadCase{"ParentInsideText", "settings/a/../b", "f", false, "settings/b/f"},
        UploadCase{"CapitalSettings", "Settings/userconfig", "f", false, ""},
        UploadCase{"NotBelowSettings", "userconfig/xcu", "a.xcu", false, ""},
        UploadCase{"ParentOfSettings", "../settings", "f", false, ""},
        UploadCase{"ParentInFileName", "settings", "../x", false, ""},
        UploadCase{"LeavesTheDataFolder", "..", "other/settings/x", false, ""},
        UploadCase{"SettingsAsFileName", "", "settings", false, ""},
        UploadCase{"EmptyFileName", "settings/userconfig", "", false, ""},
        UploadCase{"DotDotFileName", "settings/userconfig", "..", false, ""}),
    testsupport::ByName());

struct BadUploadCase
{
    const char* name;
    std::string payload;
    const char* tag;
    // Only the start of the line is compared, since what follows, such as a parser's own text, is
    // not fixed here.
    std::string message;
};

class BadUploadTest : public SettingsStorageTest, public testing::WithParamInterface<BadUploadCase>
{
};

TEST_P(BadUploadTest, RefusesAndWritesNothing)
{
    const BadUploadCase& c = GetParam();
    Log::CaptureForTest capture;
    EXPECT_FALSE(Desktop::uploadSettings(c.payload));
    const std::vector<std::string> lines = capture.messagesAt(c.tag);
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(lines[0].starts_with(c.message)) << lines[0];
    EXPECT_TRUE(dataFiles().empty());
}

// Two kinds of failure are told apart by level. Content that is not valid Base64, here "abc" with
// 3 characters, is refused with a warning. A message that is no JSON, is JSON but no object, or
// lacks a member is an error.
INSTANTIATE_TEST_SUITE_P(
    Payloads, BadUploadTest,
    testing::Values(
        BadUploadCase{"ContentNotMultipleOf4",
                      R"({"fileName":"a.xcu","filePath":"settings/xcu","content":"abc"})", "WRN",
                      "uploadSettings refused: Input data size is not a multiple of 4"},
        BadUploadCase{"NotJson", "not json", "ERR", "uploadSettings failed: "},
        BadUploadCase{"NoObject", "[1]", "ERR", "uploadSettings failed: "},
        BadUploadCase{"NoContent", R"({"fileName":"a.xcu","filePath":"settings/xcu"})", "ERR",
                      "uploadSettings failed: "}),
    testsupport::ByName());

// Empty content is a valid upload and must not be taken for missing content. The result is true
// because the folder is "xcu".
TEST_F(SettingsStorageTest, EmptyContentWritesAnEmptyFile)
{
    EXPECT_TRUE(Desktop::uploadSettings(payload("settings/xcu", "a.xcu", "")));
    EXPECT_EQ("", readData("settings/xcu/a.xcu"));
}

TEST_F(SettingsStorageTest, UserConfigDirIsAFolderPath)
{
    // The trailing slash matters: the path has to denote a folder, so that a file name can be
    // appended. Asking for it must not create the data folder either.
    EXPECT_EQ(data("settings/userconfig/"), Desktop::getUserConfigDir().toString());
    EXPECT_FALSE(_temp.exists("Tarveldesk"));
}

// --- Fetch ----------------------------------------------------------------------------------

struct FetchCase
{
    const char* name;
    std::string relativePath;
    std::string content; ///< empty: nothing returned
    const char* tag;     ///< the one log line's level, or nullptr for none
    std::string message;
};

class FetchTest : public SettingsStorageTest, public testing::WithParamInterface<FetchCase>
{
};

TEST_P(FetchTest, ReturnsOnlyFilesBelowSettings)
{
    const FetchCase& c = GetParam();
    ASSERT_FALSE(uploadViewSettings("{\"a\":1}"));
    // A real file outside "settings" and a real folder inside it. Without them the refused cases
    // and the "Folder" case would look like missing files, which are answered without a log line.
    writeData("preferences.json", "{}");
    fs::create_directories(data("settings/folder"));

    // Started after the preparation, because the checks below count every captured line and the
    // upload may log some of its own.
    Log::CaptureForTest capture;
    const Desktop::FileResult result = Desktop::fetchSettingsFile(c.relativePath);
    EXPECT_EQ(c.content, result.content);
    EXPECT_EQ(c.content.empty() ? "" : "viewsetting.json", result.fileName);
    EXPECT_EQ(c.content.empty() ? "" : "text/plain", result.mimeType);
    if (c.tag == nullptr)
    {
        EXPECT_TRUE(capture.lines().empty());
        return;
    }
    ASSERT_EQ(1u, capture.lines().size());
    // The table is built before any fixture exists and so cannot know the temporary path;
    // "<data>/" holds its place until here. The slash is part of the placeholder because data("")
    // ends with one.
    EXPECT_EQ(std::vector<std::string>{Util::replaceAll(c.message, "<data>/", data(""))},
              capture.messagesAt(c.tag));
}

// Three outcomes share the empty result and differ in the log: a missing file is silent, a folder
// that cannot be opened as a file is an error, and a path outside "settings" is a warning. The
// path is resolved before it is judged, so "settings/../preferences.json" is reported as
// "<data>/preferences.json".
INSTANTIATE_TEST_SUITE_P(
    Paths, FetchTest,
    testing::Values(
        FetchCase{"ViewSettings", "settings/userconfig/viewsetting/viewsetting.json", "{\"a\":1}",
                  nullptr, ""},
        FetchCase{"Backslashes", "settings\\userconfig\\viewsetting\\viewsetting.json", "{\"a\":1}",
                  nullptr, ""},
        FetchCase{"Missing", "settings/userconfig/none.json", "", nullptr, ""},
        FetchCase{"MissingFolder", "settings/none/none.json", "", nullptr, ""},
        FetchCase{"Folder", "settings/folder", "", "ERR",
                  "fetchSettingsFile failed: Could not open <data>/settings/folder"},
        FetchCase{"OutsideSettings", "preferences.json", "", "WRN",
                  "fetchSettingsFile refused: <data>/preferences.json is not a file in the "
                  "settings folder"},
        FetchCase{"UpAndOut", "settings/../preferences.json", "", "WRN",
                  "fetchSettingsFile refused: <data>/preferences.json is not a file in the "
                  "settings folder"},
        FetchCase{"NoPathSyntax", "x:", "", "WRN",
                  "fetchSettingsFile refused: x: is not a file in the settings folder"}),
    testsupport::ByName());

TEST_F(SettingsStorageTest, FetchThrowsWhenExistenceCannotBeTold)
{
    fs::create_directories(data("settings"));
    // The link's target is relative to its own folder, so it points at itself and following it
    // ends in an error rather than in "not found". That error reaches the caller as an exception,
    // unlike a failed open, which is logged and gives an empty result.
    fs::create_symlink("loop", data("settings/loop"));
    EXPECT_THROW(Desktop::fetchSettingsFile("settings/loop"), std::filesystem::filesystem_error);
}

// --- Listing ---------------------------------------------------------------------------------

TEST_F(SettingsStorageTest, ListingOfNoFolderHasOnlyTheKind)
{
    // A missing settings folder is no error, and a folder without files gets no group: both give
    // the same listing.
    EXPECT_EQ(R"({"kind":"user"})", Desktop::fetchSettingsConfig());
    fs::create_directories(data("settings/empty"));
    EXPECT_EQ(R"({"kind":"user"})", Desktop::fetchSettingsConfig());
}

TEST_F(SettingsStorageTest, ListingGroupsFilesByTheirFolderName)
{
    ASSERT_FALSE(uploadViewSettings("{}"));
    ASSERT_TRUE(Desktop::uploadSettings(payload("settings/userconfig/xcu", "a.xcu", "x")));
    // The group is the name of the folder directly around the file, not its path, so "userconfig"
    // does not appear. The whole text is compared, which also fixes the order of the keys.
    EXPECT_EQ(
        R"({"kind":"user",)"
        R"("viewsetting":[{"stamp":"","uri":"settings/userconfig/viewsetting/viewsetting.json"}],)"
        R"("xcu":[{"stamp":"","uri":"settings/userconfig/xcu/a.xcu"}]})",
        Desktop::fetchSettingsConfig());
}

TEST_F(SettingsStorageTest, ListingSharesArraysAndSkipsLinksAndTemporaries)
{
    // Two folders of the same name under different parents have to end in one group, and a file
    // directly in the settings folder is grouped under "settings".
    writeData("settings/a/xcu/one.xcu", "1");
    writeData("settings/b/xcu/two.xcu", "2");
    writeData("settings/top.txt", "t");
    // Looks like the temporary file of an atomic write that was cut short. It lies beside one.xcu,
    // so only its name prefix can keep it out of the "xcu" group.
    writeData("settings/a/xcu/" + std::string(FileUtil::AtomicWritePrefix) + "abcdefghijkl-one.xcu",
              "partial");
    // This link leads back to the settings folder, so following it would list the same files again
    // under "settings/b/loop". The file link after it would add a group "b" if links were listed.
    fs::create_directory_symlink(data("settings"), data("settings/b/loop"));
    fs::create_symlink(data("settings/top.txt"), data("settings/b/link.txt"));

    Poco::JSON::Object::Ptr listing;
    ASSERT_TRUE(JsonUtil::parseJSON(Desktop::fetchSettingsConfig(), listing));
    std::vector<std::string> names;
    listing->getNames(names);
    EXPECT_EQ((std::vector<std::string>{"kind", "settings", "xcu"}), names);

    // Collects a group's paths in sorted order, because the entries of a group that spans several
    // folders come in no promised order.
    const auto uris = [&listing](const std::string& group)
    {
        std::vector<std::string> result;
        for (const Poco::Dynamic::Var& entry : *listing->getArray(group))
            result.push_back(
                entry.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("uri"));
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ((std::vector<std::string>{"settings/a/xcu/one.xcu", "settings/b/xcu/two.xcu"}),
              uris("xcu"));
    EXPECT_EQ(std::vector<std::string>{"settings/top.txt"}, uris("settings"));
}

TEST_F(SettingsStorageTest, FileInAFolderNamedKindFailsTheListing)
{
    // An empty folder named "kind" does no harm, as only files create groups; the first check
    // proves that a.txt is still listed. Once k.txt is there, its group would need the key that
    // already holds "user". The listing then fails as a whole and falls back to the kind alone,
    // without a.txt.
    fs::create_directories(data("settings/x/kind"));
    writeData("settings/a.txt", "a");
    EXPECT_NE(R"({"kind":"user"})", Desktop::fetchSettingsConfig());

    writeData("settings/x/kind/k.txt", "k");
    Log::CaptureForTest capture;
    EXPECT_EQ(R"({"kind":"user"})", Desktop::fetchSettingsConfig());
    ASSERT_EQ(1u, capture.messagesAt("ERR").size());
    EXPECT_TRUE(capture.messagesAt("ERR")[0].starts_with("fetchSettingsConfig failed: "));
}

// --- Sync and masking ------------------------------------------------------------------------

struct SyncCase
{
    const char* name;
    // No value means that the file is not created at all, which is a different case from an empty
    // file.
    std::optional<std::string> file;
    bool includeSecrets;
    // No value means that nothing may be sent; an empty string means that the prefix is sent with
    // nothing after it.
    std::optional<std::string> sent; ///< after "viewsetting: "
    std::string logLine;             ///< a line that must be logged, or empty
};

class SyncTest : public SettingsStorageTest, public testing::WithParamInterface<SyncCase>
{
};

TEST_P(SyncTest, SendsTheViewSettings)
{
    const SyncCase& c = GetParam();
    if (c.file)
    {
        ASSERT_FALSE(uploadViewSettings(*c.file));
    }
    Log::CaptureForTest capture;
    const std::optional<std::string> sent = sync(c.includeSecrets);
    ASSERT_EQ(c.sent.has_value(), sent.has_value()) << sent.value_or("");
    if (c.sent)
    {
        EXPECT_EQ("viewsetting: " + *c.sent, *sent);
    }
    if (!c.logLine.empty())
    {
        EXPECT_EQ(1u, capture.count(c.logLine));
    }
}

// Masking empties a secret and adds a "...Stored" member set to true, whatever type the value had:
// {"k":1} is masked like a string. Only then is the text written anew, with sorted keys and no
// spaces. With no secret to hide, or when secrets are asked for, the file goes out byte for byte.
// A file that does not parse cannot be masked, so it is held back unless secrets are included.
INSTANTIATE_TEST_SUITE_P(
    Files, SyncTest,
    testing::Values(
        SyncCase{"MasksTheSecret", R"({"zoom":1, "signatureKey": "pem"})", false,
                 R"({"signatureKey":"","signatureKeyStored":true,"zoom":1})", ""},
        SyncCase{"SendsSecretsWhenAsked", R"({"zoom":1, "signatureKey": "pem"})", true,
                 R"({"zoom":1, "signatureKey": "pem"})", ""},
        SyncCase{"MasksEveryKey",
                 R"({"aiImageProviderAPIKey":"b","aiProviderAPIKey":"a","signatureKey":{"k":1},)"
                 R"("zoteroAPIKey":"d"})",
                 false,
                 R"({"aiImageProviderAPIKey":"","aiImageProviderAPIKeyStored":true,)"
                 R"("aiProviderAPIKey":"","aiProviderAPIKeyStored":true,"signatureKey":"",)"
                 R"("signatureKeyStored":true,"zoteroAPIKey":"","zoteroAPIKeyStored":true})",
                 ""},
        SyncCase{"EmptySecretUnchanged", " x { \"signatureKey\" : \"\", \"a\": [1] }", false,
                 " x { \"signatureKey\" : \"\", \"a\": [1] }", ""},
        SyncCase{"NullSecretUnchanged", R"({"zoteroAPIKey":null})", false,
                 R"({"zoteroAPIKey":null})", ""},
        SyncCase{"NotJsonNotSent", "not json", false, std::nullopt,
                 "syncSettings: not sending viewsetting, as it does not parse"},
        SyncCase{"BrokenJsonNotSent", R"({"a": )", false, std::nullopt,
                 "syncSettings: not sending viewsetting, as it does not parse"},
        SyncCase{"NotJsonSentWithSecrets", "not json", true, "not json", ""},
        SyncCase{"EmptyFileSentWithSecrets", "", true, "", ""},
        SyncCase{"Missing", std::nullopt, true, std::nullopt,
                 "syncSettings failed: no viewsetting found"}),
    testsupport::ByName());

TEST_F(SettingsStorageTest, SyncOfAFolderIsAnError)
{
    // A folder in the file's place exists but cannot be read as a file, so the message must differ
    // from the "no viewsetting found" of a missing file.
    fs::create_directories(data("settings/userconfig/viewsetting/viewsetting.json"));
    Log::CaptureForTest capture;
    EXPECT_FALSE(sync(true));
    EXPECT_EQ(1u,
              capture.count("syncSettings failed: Could not open file for key 'viewsetting' at " +
                            data("settings/userconfig/viewsetting/viewsetting.json")));
}

TEST_F(SettingsStorageTest, SecretsStayOutOfLogs)
{
    // The values are distinct and occur in no key name, so finding one in a log line can only mean
    // that the value itself got there.
    const std::vector<std::string> secrets{"sk-provider-1", "sk-image-2", "zotero-3", "pem-4"};
    const std::string members = R"("aiProviderAPIKey": "sk-provider-1", )"
                                R"("aiImageProviderAPIKey": "sk-image-2", )"
                                R"("zoteroAPIKey": "zotero-3", "signatureKey": "pem-4")";
    for (const bool broken : {false, true})
    {
        // The fault comes after the secrets, so the text that fails to parse contains all four of
        // them. In the second round the upload replaces the file of the first.
        const std::string file = "{" + members + (broken ? ", \"x\": }" : "}");
        // Captures from the lowest level, as a secret in a trace line counts as much as one in an
        // error.
        Log::CaptureForTest capture(Log::Level::Trace);
        ASSERT_FALSE(uploadViewSettings(file));
        EXPECT_EQ(0600u, _temp.mode("Tarveldesk/settings/userconfig/viewsetting/viewsetting.json"));
        // Only this call has to parse the file, which is why the broken round expects exactly one
        // parse failure in the log. The sync with secrets and the fetch return the stored text
        // unmasked, broken or not.
        const std::optional<std::string> masked = sync(false);
        EXPECT_EQ(!broken, masked.has_value());
        EXPECT_EQ("viewsetting: " + file, sync(true));
        EXPECT_EQ(
            file,
            Desktop::fetchSettingsFile("settings/userconfig/viewsetting/viewsetting.json").content);

        // The broken file's text was logged, with its values hidden.
        EXPECT_EQ(broken ? 1u : 0u, capture.count("parseJSON: failed to parse"));
        for (const std::string& line : capture.lines())
            for (const std::string& secret : secrets)
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        for (const std::string& secret : secrets)
            EXPECT_EQ(std::string::npos, masked.value_or("").find(secret));
    }
}

// --- Preferences -----------------------------------------------------------------------------

struct PreferencesReadCase
{
    const char* name;
    std::optional<std::string> file;
    std::optional<bool> darkMode;
    // 0 stands for no usable zoom: a missing, zero, negative or non-numeric value all read as 0.
    int zoom;
    std::string reason;
    std::string server;
    bool hidden;
    std::string errorLine; ///< the one ERR line, or empty for none
};

class PreferencesReadTest : public SettingsStorageTest,
                            public testing::WithParamInterface<PreferencesReadCase>
{
};

// All three getters run on each file, so a bad value for one must not disturb the others. Where an
// error is expected, exactly one of them may report it.
TEST_P(PreferencesReadTest, GettersFallBackQuietly)
{
    const PreferencesReadCase& c = GetParam();
    if (c.file)
        writeData("preferences.json", *c.file);
    Log::CaptureForTest capture;
    EXPECT_EQ(c.darkMode, Desktop::getDarkMode());
    EXPECT_EQ(c.zoom, Desktop::getUIZoomPercent());
    EXPECT_EQ(c.hidden, Desktop::isServerEditorNoticeHidden(c.reason, c.server));
    if (c.errorLine.empty())
        EXPECT_TRUE(capture.lines().empty());
    else
    {
        ASSERT_EQ(1u, capture.messagesAt("ERR").size());
        EXPECT_TRUE(capture.messagesAt("ERR")[0].starts_with(c.errorLine));
    }
    // Reading never writes.
    EXPECT_EQ(c.file.value_or("<missing>"), readData("preferences.json"));
}

// A file that is missing or holds no JSON object counts as having no preferences and is not
// logged. A zoom or dark mode value of the wrong type is logged, while malformed notices are just
// ignored. Entries match as strings only: the number 5 in the list does not hide the notice for
// "5". For "outdated" the list holds builds instead of servers, so another build's entry hides
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, PreferencesReadTest,
    testing::Values(
        PreferencesReadCase{"NoFile", std::nullopt, std::nullopt, 0, "disabled", "A", false, ""},
        PreferencesReadCase{"NotJson", "not json", std::nullopt, 0, "disabled", "A", false, ""},
        PreferencesReadCase{"JsonArray", "[true]", std::nullopt, 0, "disabled", "A", false, ""},
        PreferencesReadCase{"DarkFalse", R"({"darkMode":false,"uiZoomPercent":90})", false, 90,
                            "disabled", "A", false, ""},
        PreferencesReadCase{"ZoomZero", R"({"uiZoomPercent":0})", std::nullopt, 0, "", "", false,
                            ""},
        PreferencesReadCase{"ZoomNegative", R"({"uiZoomPercent":-20})", std::nullopt, 0, "", "",
                            false, ""},
        PreferencesReadCase{"ZoomNotANumber", R"({"uiZoomPercent":"big"})", std::nullopt, 0, "", "",
                            false, "getUIZoomPercent failed: "},
        PreferencesReadCase{"DarkNull", R"({"darkMode":null})", std::nullopt, 0, "", "", false,
                            "getDarkMode failed: "},
        PreferencesReadCase{"NoticesAString", R"({"hiddenServerEditorNotices":"A"})", std::nullopt,
                            0, "disabled", "A", false, ""},
        PreferencesReadCase{"ReasonNotAList", R"({"hiddenServerEditorNotices":{"disabled":"A"}})",
                            std::nullopt, 0, "disabled", "A", false, ""},
        PreferencesReadCase{"NumberNeverMatches",
                            R"({"hiddenServerEditorNotices":{"disabled":[5,"A"]}})", std::nullopt,
                            0, "disabled", "5", false, ""},
        PreferencesReadCase{"StringMatches",
                            R"({"hiddenServerEditorNotices":{"disabled":[5,"A"]}})", std::nullopt,
                            0, "disabled", "A", true, ""},
        PreferencesReadCase{"OtherReasonNotHidden",
                            R"({"hiddenServerEditorNotices":{"disabled":["A"]}})", std::nullopt, 0,
                            "unsupported", "A", false, ""},
        PreferencesReadCase{"OutdatedOfAnotherBuild",
                            R"({"hiddenServerEditorNotices":{"outdated":["0.0.0.1 0000000000"]}})",
                            std::nullopt, 0, "outdated", "A", false, ""}),
    testsupport::ByName());

struct PreferencesWriteCase
{
    const char* name;
    std::optional<std::string> file;
    // Runs inside the test, when the fixture has already moved the data folder. A direct call in
    // the table would run before any fixture exists.
    std::function<void()> change;
    std::string expected; ///< "<build>" stands for this build's version text
    // The content expected in preferences.json.damaged, or no value if that file must not appear.
    std::optional<std::string> damaged;
};

// GoogleTest finds this through the argument's type and prints the case by its name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const PreferencesWriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class PreferencesWriteTest : public SettingsStorageTest,
                             public testing::WithParamInterface<PreferencesWriteCase>
{
};

TEST_P(PreferencesWriteTest, RewritesTheWholeFile)
{
    const PreferencesWriteCase& c = GetParam();
    if (c.file)
        writeData("preferences.json", *c.file);
    c.change();
    const std::string build = Util::getProductVersion() + ' ' + Util::getProductVersionHash();
    EXPECT_EQ(Util::replaceAll(c.expected, "<build>", build), readData("preferences.json"));
    EXPECT_EQ(c.damaged.value_or("<missing>"), readData("preferences.json.damaged"));
    // Compared with the complete, sorted file list, so a temporary file left behind by a write
    // fails the test too.
    std::vector<std::string> files{"preferences.json"};
    if (c.damaged)
        files.push_back("preferences.json.damaged");
    EXPECT_EQ(files, dataFiles());
}

// Each change reads the file, alters one member and writes everything back with sorted keys, so
// unknown members survive. Content that is no JSON object, even the valid "[1]", is first kept as
// the damaged copy; an empty file is not. A zoom of -20 is stored as given, although the getter
// reads it as 0. Hiding appends without looking for duplicates, giving "A","B","A", but for
// "outdated" the list is replaced by this build's entry, so two calls still leave one.
INSTANTIATE_TEST_SUITE_P(
    Changes, PreferencesWriteTest,
    testing::Values(
        PreferencesWriteCase{"NewFile", std::nullopt,
                             []
                             {
                                 Desktop::setUIZoomPercent(125);
                                 Desktop::hideServerEditorNotice("disabled", "https://a:443");
                                 Desktop::setDarkMode(true);
                             },
                             R"({"darkMode":true,"hiddenServerEditorNotices":)"
                             R"({"disabled":["https://a:443"]},"uiZoomPercent":125})",
                             std::nullopt},
        PreferencesWriteCase{"DamagedTextKept", "not json", [] { Desktop::setDarkMode(true); },
                             R"({"darkMode":true})", "not json"},
        PreferencesWriteCase{"ArrayKept", "[1]", [] { Desktop::setDarkMode(true); },
                             R"({"darkMode":true})", "[1]"},
        PreferencesWriteCase{"EmptyFileNotKept", "", [] { Desktop::setDarkMode(false); },
                             R"({"darkMode":false})", std::nullopt},
        PreferencesWriteCase{"UnknownKeyKept", R"({"other":{"b":[1,"x"]},"uiZoomPercent":90})",
                             [] { Desktop::setUIZoomPercent(150); },
                             R"({"other":{"b":[1,"x"]},"uiZoomPercent":150})", std::nullopt},
        PreferencesWriteCase{"ZoomStoredAsGiven", std::nullopt,
                             [] { Desktop::setUIZoomPercent(-20); }, R"({"uiZoomPercent":-20})",
                             std::nullopt},
        PreferencesWriteCase{"HidingAppends", std::nullopt,
                             []
                             {
                                 for (const char* server : {"A", "B", "A"})
                                     Desktop::hideServerEditorNotice("disabled", server);
                             },
                             R"({"hiddenServerEditorNotices":{"disabled":["A","B","A"]}})",
                             std::nullopt},
        PreferencesWriteCase{
            "OutdatedKeepsThisBuild", R"({"hiddenServerEditorNotices":{"outdated":["old"]}})",
            []
            {
                Desktop::hideServerEditorNotice("outdated", "A");
                Desktop::hideServerEditorNotice("outdated", "B");
            },
            R"({"hiddenServerEditorNotices":{"outdated":["<build>"]}})", std::nullopt},
        PreferencesWriteCase{"NoticesStringReplaced", R"({"hiddenServerEditorNotices":"x"})",
                             [] { Desktop::hideServerEditorNotice("unsupported", "A"); },
                             R"({"hiddenServerEditorNotices":{"unsupported":["A"]}})",
                             std::nullopt}),
    testsupport::ByName());

TEST_F(SettingsStorageTest, HiddenNoticesAnswerPerReasonAndBuild)
{
    Desktop::hideServerEditorNotice("disabled", "A");
    Desktop::hideServerEditorNotice("disabled", "B");
    Desktop::hideServerEditorNotice("outdated", "A");
    EXPECT_TRUE(Desktop::isServerEditorNoticeHidden("disabled", "A"));
    EXPECT_TRUE(Desktop::isServerEditorNoticeHidden("disabled", "B"));
    EXPECT_FALSE(Desktop::isServerEditorNoticeHidden("disabled", "C"));
    // This build's "outdated" notice is hidden for every server.
    EXPECT_TRUE(Desktop::isServerEditorNoticeHidden("outdated", "C"));
    // For this reason the stored entry is the server itself, whereas "outdated" stores the build,
    // which is why that notice is hidden for "C" above.
    EXPECT_EQ("C", Desktop::serverEditorNoticeEntry("unsupported", "C"));
}

// --- Write failures of the three writers
// --------------------------------------------------------------------------

using WriteFault = std::tuple<const char*, FileUtil::FaultOp>;

// Gives the operation's part of a test name. The value is used as an index, so the names must
// stand in the order in which FaultOp declares its values and cover all of them.
std::string faultName(FileUtil::FaultOp op)
{
    static const char* const Names[] = {"OpenRead", "OpenWrite", "Read", "Write", "Sync", "Rename"};
    return Names[static_cast<int>(op)];
}

class SettingsWriteFaultTest : public SettingsStorageTest,
                               public testing::WithParamInterface<WriteFault>
{
};

TEST_P(SettingsWriteFaultTest, FailureKeepsTheOldFileAndIsReported)
{
    const auto& [writer, op] = GetParam();
    // Copied into a string so that the comparisons below compare characters and not pointers.
    const std::string name = writer;
    struct Writer
    {
        std::string file;
        std::string old;
        std::function<void()> write;
        std::string report;
    };
    // Declared before the writer because the lambda for "recent" keeps a reference to it.
    RecentFiles recent;
    const Writer w =
        name == "upload" ? Writer{"settings/xcu/a.xcu", "old",
                                  [] {
                                      EXPECT_FALSE(Desktop::uploadSettings(
                                          payload("settings/xcu", "a.xcu", "new")));
                                  },
                                  "uploadSettings failed: Could not open " +
                                      data("settings/xcu/a.xcu") + " for writing"}
        : name == "preference"
            ? Writer{"preferences.json", R"({"old":1})", [] { Desktop::setDarkMode(true); },
                     "writePreference failed: could not open " + data("preferences.json")}
            : Writer{"recentFiles.txt", "file:///a\n1\n",
                     [&recent] { recent.add("file:///b", ""); },
                     "Could not open '" + data("recentFiles.txt") + "' for writing"};
    // The old content must be in place before the fault is set, or there would be nothing to
    // survive the failed write. The recent files are loaded here as well, so that the add works on
    // a list that knows its file.
    writeData(w.file, w.old);
    recent.load(data("recentFiles.txt"), 10);

    const FileUtil::FailForTest fault(op, data(w.file), EIO);
    Log::CaptureForTest capture;
    w.write();

    // The old content has to survive a failure at any step, even at the final rename, and no
    // temporary file may remain next to it.
    EXPECT_EQ(w.old, readData(w.file));
    EXPECT_EQ(std::vector<std::string>{w.file}, dataFiles());
    const std::vector<std::string> errors = capture.messagesAt("ERR");
    // The order is fixed: first the line of the shared write function, which names the file, then
    // the writer's own report. That report has the same text for all four operations.
    ASSERT_EQ(2u, errors.size());
    EXPECT_TRUE(errors[0].starts_with("Failed to write [" + data(w.file) + "] ")) << errors[0];
    EXPECT_EQ(w.report, errors[1]);
}

// Three writers times four operations make 12 tests. The name joins both parts, as in
// "uploadRename", because either part alone would repeat and test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsWriteFaultTest,
    testing::Combine(testing::Values("upload", "preference", "recent"),
                     testing::Values(FileUtil::FaultOp::OpenWrite, FileUtil::FaultOp::Write,
                                     FileUtil::FaultOp::Sync, FileUtil::FaultOp::Rename)),
    [](const testing::TestParamInfo<WriteFault>& testCase)
    { return std::string(std::get<0>(testCase.param)) + faultName(std::get<1>(testCase.param)); });

} // namespace
