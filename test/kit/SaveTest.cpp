// Saving a document through its kit session: "save" (the engine writes the document file, the
// kit leaves the copy for upload beside it, one reply) and "saveas" (new files, replaced files,
// the extension retry, "wopi" targets in the jail, passwords passed on, the refusals). Against
// the stand-in engine; written files are read back with the engine's own reader.

#include "KitSessionTestSupport.hpp"

#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Uri.hpp"
#include "platform/engine/Content.hpp"
#include "test/TempFolder.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

constexpr const char* Inserted = R"({"Text":{"type":"string","value":" world"}})";

/// The whole file, or "<missing>".
std::string fileText(const std::string& path)
{
    std::string text;
    return FileUtil::readFile(path, text) < 0 ? std::string("<missing>") : text;
}

/// Every `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

class SaveTest : public KitSessionFixture
{
protected:
    /// Edits the loaded document in session 1 and waits until the kit reports it modified.
    void edit()
    {
        kit().send(std::string("child-1 kemo .kemo:InsertText ") + Inserted);
        ASSERT_TRUE(kit().waitForFrame("client-1 statechanged: .kemo:ModifiedStatus=true"));
    }

    /// Sends `command` to session 1 and returns its reply (the first frame of session 1 after
    /// it that begins with `replyPrefix`, without "client-1 ").
    std::string request(const std::string& command, const std::string& replyPrefix)
    {
        kit().takeFrames();
        kit().send("child-1 " + command);
        const std::string prefix = "client-1 " + replyPrefix;
        if (!kit().waitForFrame([&](const std::string& f) { return f.rfind(prefix, 0) == 0; }))
            return "<no reply>";
        return kit().framesStartingWith(prefix).front().substr(9);
    }

    std::string saveAs(const std::string& arguments) { return request("saveas " + arguments, ""); }
};

// --- save ------------------------------------------------------------------------------------

struct SaveRow
{
    const char* name;
    bool edit;
    const char* arguments;
    enum
    {
        None,
        EngineFails,
        CopyBlocked
    } fault;
    bool success;
    const char* value;
    /// The document file afterwards.
    const char* file;
    /// A copy for upload equal to the document file is left (replacing a stale one).
    bool copied;
};

class SaveTableTest : public SaveTest, public ::testing::WithParamInterface<SaveRow>
{
};

} // namespace

TEST_P(SaveTableTest, SavesAndLeavesTheCopyForUpload)
{
    const SaveRow& row = GetParam();
    kit().loadSession("1", _file.url());
    if (row.edit)
        edit();
    const std::string copy = _file.path() + FileUtil::UploadingSuffix;
    if (row.fault == SaveRow::CopyBlocked)
        std::filesystem::create_directory(copy);
    else
        std::ofstream(copy) << "a stale copy of an earlier save\n";
    if (row.fault == SaveRow::EngineFails)
    {
        ASSERT_TRUE(engine().failNextSave(engineDocument(), ENOSPC));
    }

    Log::CaptureForTest log(Log::Level::Error);
    const std::string reply =
        request(std::string("save background= ") + row.arguments, "kemocommandresult: ");
    const Poco::JSON::Object::Ptr result = JsonUtil::parseObject(reply.substr(19));
    ASSERT_TRUE(result) << reply;
    EXPECT_EQ(".kemo:Save", result->getValue<std::string>("commandName"));
    EXPECT_EQ(row.success, result->getValue<bool>("success")) << reply;
    EXPECT_EQ(row.value, result->getObject("result")->getValue<std::string>("value"));
    EXPECT_EQ(row.edit, result->getValue<bool>("wasModified"));

    EXPECT_EQ(row.file, fileText(_file.path()));
    EXPECT_EQ(std::string(row.file), tvengine::formatContent(tvengine::readContent(_file.path())));
    if (row.copied)
    {
        EXPECT_EQ(row.file, fileText(copy));
    }
    else if (row.fault != SaveRow::CopyBlocked)
    {
        EXPECT_EQ("a stale copy of an earlier save\n", fileText(copy)) << "no new copy";
    }
    EXPECT_EQ(row.fault == SaveRow::CopyBlocked, log.contains("for upload"));

    // A write of a changed document makes it unmodified; one reply per save.
    kit().pump();
    const bool written = row.edit && row.fault != SaveRow::EngineFails;
    EXPECT_EQ(
        written,
        !kit().framesStartingWith("client-1 statechanged: .kemo:ModifiedStatus=false").empty());
    EXPECT_EQ(1u, kit().framesStartingWith("client-1 kemocommandresult: ").size());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SaveTableTest,
    ::testing::Values(
        SaveRow{"Changed", true, R"({"DontTerminateEdit":{"type":"boolean","value":true}})",
                SaveRow::None, true, "", "Hello world\n", true},
        SaveRow{"UnchangedButAsked", false, "{}", SaveRow::None, true, "", "Hello\n", true},
        SaveRow{"Unmodified", false,
                R"({"DontTerminateEdit":{"type":"boolean","value":true},)"
                R"("DontSaveIfUnmodified":{"type":"boolean","value":true}})",
                SaveRow::None, false, "unmodified", "Hello\n", false},
        SaveRow{"EngineFails", true, "{}", SaveRow::EngineFails, false,
                "Cannot write the document: No space left on device", "Hello\n", false},
        // The server must not upload the older copy as if it were this save.
        SaveRow{"CopyFails", true, "{}", SaveRow::CopyBlocked, false,
                "The saved document could not be copied for upload", "Hello world\n", false}),
    testsupport::ByName());

// A save replaces the document file and its copy for upload; both keep the document's mode (the
// umask, 022 here, would narrow 0664) and its group where the user may set it (root may).
class SaveKeepsPermissionsTest : public SaveTest, public ::testing::WithParamInterface<mode_t>
{
};

TEST_P(SaveKeepsPermissionsTest, TheFileAndItsCopyKeepTheModeAndGroup)
{
    const mode_t mode = GetParam();
    ASSERT_EQ(0, ::chmod(_file.path().c_str(), mode));
    const gid_t group = ::geteuid() == 0 ? 12345 : ::getegid();
    ASSERT_EQ(0, ::chown(_file.path().c_str(), static_cast<uid_t>(-1), group));
    const mode_t mask = ::umask(022);
    kit().loadSession("1", _file.url());
    edit();
    const std::string reply = request("save background= {}", "kemocommandresult: ");
    ::umask(mask);
    ASSERT_NE(std::string::npos, reply.find(R"("success":true)")) << reply;
    ASSERT_EQ("Hello world\n", fileText(_file.path()));
    for (const std::string& path : {_file.path(), _file.path() + FileUtil::UploadingSuffix})
    {
        struct stat sb;
        ASSERT_EQ(0, ::stat(path.c_str(), &sb)) << path;
        EXPECT_EQ(mode, sb.st_mode & 07777) << path;
        EXPECT_EQ(group, sb.st_gid) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SaveKeepsPermissionsTest, ::testing::Values(0644, 0664, 0640),
                         [](const ::testing::TestParamInfo<mode_t>& mode)
                         {
                             return "Mode0" + std::to_string(mode.param / 64) +
                                    std::to_string(mode.param / 8 % 8) +
                                    std::to_string(mode.param % 8);
                         });

// --- save as ---------------------------------------------------------------------------------

namespace
{

struct SaveAsRow
{
    const char* name;
    /// The command's arguments; "@" stands for the test's folder.
    const char* arguments;
    /// The reply ("@" likewise).
    const char* reply;
    /// The file the document is written to, relative to the folder; null for none.
    const char* written;
};

class SaveAsTableTest : public SaveTest, public ::testing::WithParamInterface<SaveAsRow>
{
protected:
    testsupport::TempFolder _folder{"saveas"};
};

} // namespace

TEST_P(SaveAsTableTest, WritesOrRefuses)
{
    const SaveAsRow& row = GetParam();
    _folder.write("existing.odt", "an older file\n");
    std::filesystem::create_directory(_folder.path("folder.odt"));
    kit().loadSession("1", _file.url());

    EXPECT_EQ(replaced(row.reply, "@", _folder.path()),
              saveAs(replaced(row.arguments, "@", _folder.path())));
    if (row.written != nullptr)
        EXPECT_EQ("Hello\n", _folder.read(row.written));
    else
        EXPECT_EQ("an older file\n", _folder.read("existing.odt")) << "nothing written";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(_folder.path()))
        ++entries;
    EXPECT_EQ(row.written != nullptr && std::string(row.written) != "existing.odt" ? 3u : 2u,
              entries)
        << "no temporary is left";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SaveAsTableTest,
    ::testing::Values(
        SaveAsRow{"NewFile", "url=file://@/copy.odt",
                  "saveas: url=file://@/copy.odt filename=", "copy.odt"},
        SaveAsRow{"OverAnExistingFile", "url=file://@/existing.odt format=odt",
                  "saveas: url=file://@/existing.odt filename=", "existing.odt"},
        // No extension: once more with the document's own; the empty name stays empty.
        SaveAsRow{"ExtensionRetried", "url=file://@/report",
                  "saveas: url=file://@/report.odt filename=", "report.odt"},
        SaveAsRow{"OnlyADotIsNoExtension", "url=file://@/.profile",
                  "saveas: url=file://@/.profile.odt filename=", ".profile.odt"},
        SaveAsRow{"UnknownFormat", "url=file://@/report.xyz",
                  "error: cmd=saveas kind=savefailed filename=report.xyz", nullptr},
        SaveAsRow{"FormatOfAnotherType", "url=file://@/report format=ods options=a b",
                  "error: cmd=saveas kind=savefailed filename=report", nullptr},
        SaveAsRow{"NoUrl", "format=pdf", "error: cmd=saveas kind=syntax", nullptr},
        SaveAsRow{"WopiWithoutPath", "url=wopi:/", "error: cmd=saveas kind=syntax", nullptr},
        // Poco's parser refuses a scheme with nothing after it.
        SaveAsRow{"UnparsableUrl", "url=wopi:", "error: cmd=saveas kind=savefailed", nullptr},
        SaveAsRow{"ClimbsOut", "url=file://@/sub/../copy.odt", "error: cmd=saveas kind=savefailed",
                  nullptr},
        SaveAsRow{"ADirectory", "url=file://@/folder.odt", "error: cmd=saveas kind=savefailed",
                  nullptr},
        SaveAsRow{"NoSuchFolder", "url=file://@/missing/copy.odt",
                  "error: cmd=saveas kind=savefailed", nullptr},
        SaveAsRow{"AnotherMachine", "url=file://elsewhere@/copy.odt",
                  "error: cmd=saveas kind=savefailed", nullptr}),
    testsupport::ByName());

TEST_F(SaveTest, SaveAsAloneIsASyntaxError)
{
    kit().loadSession("1", _file.url());
    EXPECT_EQ("error: cmd=saveas kind=syntax", request("saveas", "error:"));
}

TEST_F(SaveTest, SaveAsToWopiWritesIntoAFolderOfItsOwnInTheJail)
{
    testsupport::TempFolder appData("saveas-appdata");
    DesktopPaths::setAppDataDirForTest(appData.path());
    kit().loadSession("1", _file.url());
    const std::string docs = session("1")->insertion().getJailDocsPath();
    ASSERT_FALSE(docs.empty());

    const std::string reply = saveAs("url=wopi:/dir/new%20name.odt format=odt");
    DesktopPaths::setAppDataDirForTest("");

    const std::string prefix = "saveas: url=file://" + docs;
    ASSERT_EQ(0u, reply.rfind(prefix, 0)) << reply;
    const std::string folder = reply.substr(prefix.size(), 64);
    EXPECT_TRUE(Util::isAlphaNumeric(folder)) << folder;
    EXPECT_EQ(prefix + folder + "/new%20name.odt filename=/dir/new%20name.odt", reply);
    EXPECT_EQ("Hello\n", fileText(docs + folder + "/new name.odt"));
}

TEST_F(SaveTest, SaveAsPassesTheDocumentsPasswordOnWithoutLoggingIt)
{
    testsupport::TempFolder folder("saveas-password");
    folder.write("locked.odt", "@password Sup3rSecret\nHidden\n");
    const std::string url = "file://" + folder.path("locked.odt");
    kit().loadSession("1", url, "password=Sup3rSecret");
    engine().clearCallLog(_kit.get());

    Log::CaptureForTest log;
    EXPECT_EQ("saveas: url=file://" + folder.path("copy.odt") + " filename=",
              saveAs("url=file://" + folder.path("copy.odt") + " format=odt"));
    EXPECT_EQ(0u, log.count("Sup3rSecret"));

    // The copy asks for the same password as the original.
    const tvengine::Content copy = tvengine::readContent(folder.path("copy.odt"));
    EXPECT_EQ("Sup3rSecret", copy.password);
    EXPECT_EQ(std::vector<std::string>{"Hidden"}, copy.parts.at(0).paragraphs);
    bool logged = false;
    for (const std::string& call : engine().callLog(_kit.get()))
        if (call.rfind("document.saveAs(", 0) == 0)
        {
            logged = true;
            EXPECT_EQ(std::string::npos, call.find("Sup3rSecret")) << call;
            EXPECT_NE(std::string::npos, call.find(",Password=passwordPASSWORDEND")) << call;
        }
    EXPECT_TRUE(logged);
}
