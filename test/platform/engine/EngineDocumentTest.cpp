// The stand-in engine's documents through its C tables: the plain file format of every document
// type (and the files it refuses), password-protected documents answered on the loading thread,
// views with their render states, the command values, edits with undo and redo, and dialogs.

#include "platform/engine/TVKit.h"
#include "platform/engine/TVKitTestControl.h"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"
#include "test/EngineControls.hpp"
#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int WaitMs = 20000;

using testsupport::EngineControls;

/// The engine library's controls, found by path as the kit finds it.
const EngineControls& library()
{
    // Built on the first call and shared by the tests of this file, so the library's controls are
    // looked up once. The kits are not shared: each fixture hooks its own.
    static const EngineControls controls(std::string(TV_INSTALL_DIR) + "/mergedov.so");
    return controls;
}

/// Callbacks as they arrive, from any thread.
struct Recorder
{
    struct Call
    {
        int type;
        std::string payload;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Call> calls;
    /// Runs inside the callback (the kit's answer to a password request).
    std::function<void(int type, const char* payload)> onCall;

    // `onCall` runs before the mutex is taken, because it calls back into the kit, and the call is
    // recorded after it returns. Nothing guards `onCall` itself, so a test sets it before the load
    // that fires it.
    static void callback(int type, const char* payload, void* data)
    {
        auto* self = static_cast<Recorder*>(data);
        if (self->onCall)
            self->onCall(type, payload);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back({type, payload != nullptr ? payload : "<null>"});
        self->cv.notify_all();
    }

    // Copies the matching calls in the order they arrived. Callbacks may still be on their way
    // from the worker, so a test that expects an exact number, or none, calls waitForWorker first.
    std::vector<Call> ofType(int type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> found;
        for (const Call& call : calls)
            if (call.type == type)
                found.push_back(call);
        return found;
    }

    // Starts a new phase of a test. Reports queued before it would still be recorded after it, so
    // the tests wait for the worker first.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
};

/// The values of every string member `name` of a JSON text, in order (escapes undone).
std::vector<std::string> stringMembers(const std::string& json, const std::string& name)
{
    std::vector<std::string> found;
    // For the name "text" this is the characters "text":" with no blank after the colon, so it
    // finds members as the engine writes them. A member whose value is not a string does not
    // match.
    const std::string key = '"' + name + "\":\"";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at))
    {
        // The scan leaves `at` on the closing quote, from where the next search goes on, so a
        // key's text inside a value already read is not looked at again.
        at += key.size();
        std::string value;
        for (; at < json.size() && json[at] != '"'; ++at)
        {
            // Takes the character after a backslash as it stands, so an escaped quote belongs to
            // the value and does not end it: the JSON text a\"b gives a"b.
            if (json[at] == '\\' && at + 1 < json.size())
                ++at;
            value += json[at];
        }
        found.push_back(value);
    }
    return found;
}

// Used to count things through a marker that appears once for each, such as "viewId": for the undo
// steps or ";" between rectangles. After a hit the search moves on by one character.
std::size_t count(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Base of the test classes below: a kit, a folder of its own, a recorder for the kit's callbacks,
// and the documents loaded. The helpers go through the C tables as a client would. Documents that
// are put into `_docs` are destroyed by TearDown; whoever destroys one by hand must keep it out of
// there.
class EngineDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = testsupport::makeTempFolder("engine-doc");
        _kit = library().hook2(TV_INSTALL_DIR, nullptr);
        ASSERT_NE(nullptr, _kit);
        // Password requests come through the kit's callback, before there is a document to
        // register one on. `_global` is therefore connected here, and a test just sets its
        // `onCall`.
        _kit->pClass->registerCallback(_kit, &Recorder::callback, &_global);
    }

    void TearDown() override
    {
        // The order matters: documents belong to the kit and go first, then the kit, and the
        // folder last, as the engine may touch its files until then.
        for (TVKitDocument* doc : _docs)
            doc->pClass->destroy(doc);
        _kit->pClass->destroy(_kit);
        std::filesystem::remove_all(_dir);
    }

    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = _dir + '/' + name;
        std::ofstream(path, std::ios::binary) << content;
        return "file://" + path;
    }

    /// Loads `url`; null with the engine's error in `_error` when it refuses.
    TVKitDocument* load(const std::string& url)
    {
        TVKitDocument* doc = _kit->pClass->documentLoad(_kit, url.c_str(), "");
        if (doc != nullptr)
            _docs.push_back(doc);
        _error = EngineControls::take(_kit->pClass->getError(_kit));
        return doc;
    }

    std::string values(TVKitDocument* doc, const std::string& command)
    {
        return EngineControls::take(doc->pClass->getCommandValues(doc, command.c_str()));
    }

    /// The texts of part `part`, as the vector primitives list them.
    std::vector<std::string> texts(TVKitDocument* doc, int part)
    {
        return stringMembers(values(doc, ".kemo:VectorPrimitives?partid=" + std::to_string(part)),
                             "text");
    }

    // Returns once the worker has delivered what was queued. ASSERT in a helper leaves just the
    // helper, so after a timeout the test is marked as failed but carries on.
    void waitForWorker() { ASSERT_EQ(1, library().waitForWorker(_kit, WaitMs)); }

    std::string _dir;
    TVKit* _kit = nullptr;
    Recorder _global;
    std::vector<TVKitDocument*> _docs;
    std::string _error;
};

struct FormatRow
{
    const char* name;
    const char* fileName;
    std::string content;
    int type;
    std::vector<std::vector<std::string>> parts; ///< the texts of each part
};

class PlainFormatTest : public EngineDocumentTest, public ::testing::WithParamInterface<FormatRow>
{
};

struct RefusedRow
{
    const char* name;
    const char* fileName;
    std::string content;
    const char* error; ///< the engine's error text; "<dir>" stands for the test's folder
};

class RefusedFileTest : public EngineDocumentTest, public ::testing::WithParamInterface<RefusedRow>
{
};

/// What the load finds in "OV_CERTIFICATE_AUTHORITY_PATH", and the state of a document signed
/// by a certificate whose authority is "TestCA".
struct AuthorityRow
{
    const char* name;
    std::optional<std::string> variable; ///< "<dir>" stands for the test's folder; none: unset
    int state;
};

class AuthorityFolderTest : public EngineDocumentTest,
                            public ::testing::WithParamInterface<AuthorityRow>
{
};

} // namespace

TEST_P(PlainFormatTest, ReadsEveryPart)
{
    const FormatRow& row = GetParam();
    TVKitDocument* doc = load(write(row.fileName, row.content));
    ASSERT_NE(nullptr, doc) << _error;
    EXPECT_EQ(row.type, doc->pClass->getDocumentType(doc));
    for (std::size_t part = 0; part < row.parts.size(); ++part)
        EXPECT_EQ(row.parts[part], texts(doc, static_cast<int>(part))) << "part " << part;
    // Asking for the part after the last one shows that there are no more than the row lists. With
    // two sheets the parts are 0 and 1, and "2" must give -1.
    EXPECT_EQ(-1, doc->pClass->getPartIndex(doc, std::to_string(row.parts.size()).c_str(), 0));
}

// The first row holds most of the text rules: "\r\n" ends a line like "\n", "@@" at the start
// stands for one "@", an empty line is an empty paragraph, and the final newline adds none. An
// empty file still has one empty paragraph. In "Sheets" the cells before the first directive make
// up a part of their own, so there are two.
INSTANTIATE_TEST_SUITE_P(
    Files, PlainFormatTest,
    ::testing::Values(
        FormatRow{"Text",
                  "letter.tvt",
                  "Dear reader,\r\n@@home\n\nYours\n",
                  0,
                  {{"Dear reader,", "@home", "", "Yours"}}},
        FormatRow{"EmptyText", "empty.odt", "", 0, {{""}}},
        FormatRow{
            "Sheets", "book.ods", "a\tb\n@sheet Sums\n1\t2\t3\n", 1, {{"a", "b"}, {"1", "2", "3"}}},
        FormatRow{"CommaSeparated", "list.csv", "x,y\n", 1, {{"x", "y"}}},
        FormatRow{
            "Slides", "deck.tvp", "@slide Intro\nHello\n@slide\nBye\n", 2, {{"Hello"}, {"Bye"}}},
        FormatRow{"Pages", "plan.odg", "@page Ground\nKitchen\n", 3, {{"Kitchen"}}},
        FormatRow{"Utf8", "umlaut.docx", "Grüße, 世界\n", 0, {{"Grüße, 世界"}}}),
    testsupport::ByName());

TEST_P(RefusedFileTest, FailsTheLoadSayingWhy)
{
    const RefusedRow& row = GetParam();
    // The URL of the missing file is put together by hand, since write() would create it.
    const std::string url = row.content == "<none>" ? "file://" + _dir + '/' + row.fileName
                                                    : write(row.fileName, row.content);
    EXPECT_EQ(nullptr, load(url));
    std::string expected = row.error;
    // The folder differs from run to run, so the table has "<dir>" in its place; 5 is the length
    // of that marker. Most rows name just the file and have nothing to replace.
    const std::size_t at = expected.find("<dir>");
    if (at != std::string::npos)
        expected.replace(at, 5, _dir);
    EXPECT_EQ(expected, _error);
}

// The length 6 in "Zip" keeps the two zero bytes, at which a plain literal would end. In "NotUtf8"
// the literal is split because the "e" after \xdf would be read as one more hex digit. The byte
// position counts from 0, so the 0xFC after "Gr" is byte 2, while line numbers count from 1.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedRow{"Missing", "gone.odt", "<none>", "File not found: <dir>/gone.odt"},
        RefusedRow{
            "Zip", "real.odt", std::string("PK\x03\x04\0\0", 6),
            "Cannot read 'real.odt': it is a binary file, not a document of the plain format"},
        RefusedRow{"NotUtf8", "latin1.txt",
                   "Gr\xfc\xdf"
                   "e\n",
                   "Cannot read 'latin1.txt': the text is not UTF-8 (byte 2)"},
        RefusedRow{"UnknownExtension", "scan.pdf", "%PDF",
                   "Cannot read 'scan.pdf': unknown document type '.pdf'"},
        RefusedRow{"NoExtension", "README", "text",
                   "Cannot read 'README': the file name has no extension"},
        RefusedRow{"UnknownDirective", "deck.tvp", "@slide A\n@frame x\n",
                   "Cannot read 'deck.tvp' line 2: unknown directive @frame"},
        RefusedRow{"PartDirectiveOfAnotherType", "letter.tvt", "@sheet A\n",
                   "Cannot read 'letter.tvt' line 1: unknown directive @sheet"},
        RefusedRow{"PasswordAfterContent", "letter.tvt", "Hello\n@password x\n",
                   "Cannot read 'letter.tvt' line 2: @password must come before the content"},
        RefusedRow{"PasswordWithoutText", "letter.tvt", "@password\n",
                   "Cannot read 'letter.tvt' line 1: @password needs a password"}),
    testsupport::ByName());

// The kit empties the variable rather than removing it (other threads read the environment):
// empty must mean no authority, as unset does.
TEST_P(AuthorityFolderTest, TheLoadTakesItsAuthorityFolderFromTheEnvironment)
{
    const AuthorityRow& row = GetParam();
    std::filesystem::create_directory(_dir + "/certs");
    // The authority is a file named after the certificate's issuer, "TestCA". The folder "other"
    // exists but lacks it, so the last row tells a folder without the authority from having no
    // folder.
    std::ofstream(_dir + "/certs/TestCA") << "authority\n";
    std::filesystem::create_directory(_dir + "/other");
    if (row.variable)
    {
        std::string value = *row.variable;
        // Just a leading "<dir>" is replaced: "<dir>/certs" becomes the folder made above, and an
        // empty value stays empty.
        if (value.rfind("<dir>", 0) == 0)
            value.replace(0, 5, _dir);
        ASSERT_EQ(0, ::setenv("OV_CERTIFICATE_AUTHORITY_PATH", value.c_str(), 1));
    }
    else
        ASSERT_EQ(0, ::unsetenv("OV_CERTIFICATE_AUTHORITY_PATH"));
    // The variable is read during the load, so it is set before and can be removed right after,
    // before any check that may leave the test. Otherwise the next test would inherit it.
    TVKitDocument* doc = load(write("signed.tvt", "@signed-by Ann\nSigned text\n"));
    ::unsetenv("OV_CERTIFICATE_AUTHORITY_PATH");
    ASSERT_NE(nullptr, doc) << _error;

    const std::string certificate = "tvcert subject=Ann issuer=TestCA";
    // The signer and the issuer are told apart here: "signed-by Ann" must match the certificate's
    // subject, and the state then depends on whether TestCA was found at load time.
    ASSERT_TRUE(doc->pClass->addCertificate(
        doc, reinterpret_cast<const unsigned char*>(certificate.data()), certificate.size()));
    EXPECT_EQ(row.state, doc->pClass->getSignatureState(doc));
}

INSTANTIATE_TEST_SUITE_P(
    Variable, AuthorityFolderTest,
    ::testing::Values(AuthorityRow{"Unset", std::nullopt, TVKIT_SIGNATURE_NOT_VALIDATED},
                      AuthorityRow{"Empty", "", TVKIT_SIGNATURE_NOT_VALIDATED},
                      AuthorityRow{"FolderWithTheAuthority", "<dir>/certs", TVKIT_SIGNATURE_VALID},
                      AuthorityRow{"FolderWithoutIt", "<dir>/other",
                                   TVKIT_SIGNATURE_NOT_VALIDATED}),
    testsupport::ByName());

TEST_F(EngineDocumentTest, APasswordIsAskedOnTheLoadingThreadAndAnsweredBeforeTheLoadEnds)
{
    const std::string url = write("locked.tvt", "@password s3cret\nText\n");
    const std::thread::id loader = std::this_thread::get_id();
    // One answer for each request, in order. at() throws on a third request, so an engine that
    // went on asking after the right password would not go unnoticed.
    std::vector<std::optional<std::string>> answers{std::string("wrong"), std::string("s3cret")};
    std::size_t asked = 0;
    _global.onCall = [&](int type, const char* payload)
    {
        EXPECT_EQ(TVKIT_CALLBACK_DOCUMENT_PASSWORD, type);
        EXPECT_EQ(url, payload);
        // The callback has to run on the thread that called documentLoad, while that call is still
        // going on: the answer given here is what lets the load finish.
        EXPECT_EQ(loader, std::this_thread::get_id());
        const std::optional<std::string>& answer = answers.at(asked++);
        _kit->pClass->setDocumentPassword(_kit, url.c_str(), answer ? answer->c_str() : nullptr);
    };
    EXPECT_NE(nullptr, load(url)) << _error;
    EXPECT_EQ(2u, asked) << "a wrong password is asked again";
}

TEST_F(EngineDocumentTest, AWrongOrMissingPasswordFailsTheLoad)
{
    // The same file is loaded four times, each with another way of not giving the password. The
    // error tells two cases apart: none given at all, or at least one given that did not fit.
    const std::string url = write("locked.tvt", "@password s3cret\nText\n");

    // No callback to ask.
    _kit->pClass->registerCallback(_kit, nullptr, nullptr);
    EXPECT_EQ(nullptr, load(url));
    EXPECT_EQ("'locked.tvt' is password-protected and no password was given", _error);

    _kit->pClass->registerCallback(_kit, &Recorder::callback, &_global);
    _global.onCall = [&](int, const char*)
    { _kit->pClass->setDocumentPassword(_kit, url.c_str(), nullptr); };
    EXPECT_EQ(nullptr, load(url));
    EXPECT_EQ("'locked.tvt' is password-protected and no password was given", _error);

    // A wrong one, then none: it was wrong.
    int asked = 0;
    // asked++ == 0 is true for the first request alone, so the answers are "guess" and then null.
    // The null ends the asking, but the message is still that the password is wrong, because one
    // was tried.
    _global.onCall = [&](int, const char*)
    { _kit->pClass->setDocumentPassword(_kit, url.c_str(), asked++ == 0 ? "guess" : nullptr); };
    EXPECT_EQ(nullptr, load(url));
    EXPECT_EQ("The password of 'locked.tvt' is wrong", _error);

    // Only wrong ones: asked a few times, not for ever.
    asked = 0;
    _global.onCall = [&](int, const char*)
    {
        ++asked;
        // The answer stays wrong, so the engine has to stop by itself: the load fails after three
        // requests.
        _kit->pClass->setDocumentPassword(_kit, url.c_str(), "guess");
    };
    EXPECT_EQ(nullptr, load(url));
    EXPECT_EQ("The password of 'locked.tvt' is wrong", _error);
    EXPECT_EQ(3, asked);
}

TEST_F(EngineDocumentTest, WithoutThePasswordToModifyTheDocumentOpensReadOnly)
{
    const std::string url = write("guarded.tvt", "@modify-password m0dify\nText\n");
    _global.onCall = [&](int type, const char*)
    {
        EXPECT_EQ(TVKIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY, type);
        // Null declines the password. For the password to modify this does not fail the load as it
        // does for the one to open; the document just opens protected.
        _kit->pClass->setDocumentPassword(_kit, url.c_str(), nullptr);
    };
    TVKitDocument* doc = load(url);
    ASSERT_NE(nullptr, doc) << _error;
    EXPECT_EQ(R"({"commandName":".kemo:HasPasswordToModify","value":true})",
              values(doc, ".kemo:HasPasswordToModify"));

    // A locked document takes no edit.
    doc->pClass->postKemoCommand(doc, ".kemo:InsertText",
                                 R"({"Text":{"type":"string","value":"!"}})", false);
    // The refused text must not be kept for later either: after the unlock one more "!" is typed,
    // and the result is "Text!" with a single one.
    EXPECT_EQ(std::vector<std::string>{"Text"}, texts(doc, 0));

    // Asking to edit before the password was checked changes nothing; the check alone neither.
    const auto editDoc = [&]
    { doc->pClass->postKemoCommand(doc, ".kemo:EditDoc?Editable:bool=true", nullptr, false); };
    const std::string locked = R"({"commandName":".kemo:HasPasswordToModify","value":true})";
    editDoc();
    EXPECT_EQ(locked, values(doc, ".kemo:HasPasswordToModify"));
    EXPECT_EQ(R"({"commandName":".kemo:VerifyPasswordToModify","value":false})",
              values(doc, ".kemo:VerifyPasswordToModify?password=guess"));
    EXPECT_EQ(R"({"commandName":".kemo:VerifyPasswordToModify","value":true})",
              values(doc, ".kemo:VerifyPasswordToModify?password=m0dify"));
    EXPECT_EQ(locked, values(doc, ".kemo:HasPasswordToModify"));
    // A test may keep the document protected.
    ASSERT_EQ(1, library().setModifyUnlock(doc, TVKIT_TEST_UNLOCK_NEVER));
    editDoc();
    EXPECT_EQ(locked, values(doc, ".kemo:HasPasswordToModify"));
    ASSERT_EQ(1, library().setModifyUnlock(doc, TVKIT_TEST_UNLOCK_BY_EDIT));
    editDoc();
    EXPECT_EQ(R"({"commandName":".kemo:HasPasswordToModify","value":false})",
              values(doc, ".kemo:HasPasswordToModify"));
    doc->pClass->postKemoCommand(doc, ".kemo:InsertText",
                                 R"({"Text":{"type":"string","value":"!"}})", false);
    EXPECT_EQ(std::vector<std::string>{"Text!"}, texts(doc, 0));
    // 3 is not a mode the control knows. It answers -1 where the accepted modes gave 1.
    EXPECT_EQ(-1, library().setModifyUnlock(doc, 3));
}

TEST_F(EngineDocumentTest, TheInstalledTemplatesOfNewDocumentsOpenOnePerKind)
{
    // Beside the program's folder, under the names new documents are made from by kind.
    const std::string folder = std::string(TV_INSTALL_DIR) + "/../templates/";
    const std::vector<std::pair<std::string, int>> templates{{"TextDocument.odt", 0},
                                                             {"Spreadsheet.ods", 1},
                                                             {"Presentation.odp", 2},
                                                             {"Drawing.odg", 3}};
    for (const auto& [name, type] : templates)
    {
        TVKitDocument* doc = load("file://" + folder + name);
        ASSERT_NE(nullptr, doc) << name << ": " << _error;
        EXPECT_EQ(type, doc->pClass->getDocumentType(doc)) << name;
        EXPECT_EQ(1, doc->pClass->getParts(doc)) << name;
    }
}

// Gives "<missing>" for a file that cannot be opened and "" for an empty one, so the two differ in
// a failure message. The waits below call it again and again while the engine may be writing the
// file.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string("<missing>");
}

TEST_F(EngineDocumentTest, AModifiedDocumentLeavesAnEmergencyCopyInTheRecoveryListUntilSaved)
{
    // An engine with a user profile, whose copies are due at once after a change.
    TVKit* kit = library().hook2(TV_INSTALL_DIR, ("file://" + _dir).c_str());
    ASSERT_NE(nullptr, kit);
    // Set before the load, so that it holds from the document's first change; with 0 the copy is
    // due at once, and the test need not wait for an interval.
    kit->pClass->setOption(kit, "RecoveryInterval", "0");
    const std::string list = _dir + "/user/registrymodifications.xcu";
    const std::string url = write("My Notes.tvt", "Hello\n");
    TVKitDocument* doc = kit->pClass->documentLoad(kit, url.c_str(), "");
    ASSERT_NE(nullptr, doc);
    EXPECT_FALSE(std::filesystem::exists(list)) << "nothing while unmodified";

    doc->pClass->postKemoCommand(doc, ".kemo:InsertText",
                                 R"({"Text":{"type":"string","value":" world"}})", false);
    // The copy takes the document's name with a number added. On disk the blank stays a blank,
    // while in the list's TempURL it is written as %20.
    const std::string copy = _dir + "/user/backup/My Notes_1.tvt";
    ASSERT_TRUE(testsupport::waitFor([&] { return fileText(copy) == "Hello world\n"; }))
        << fileText(copy);
    // Waited for separately, because the copy and its entry in the list are two files, and the
    // copy may be there before the list names it.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return fileText(list).find("_1.tvt") != std::string::npos; }));
    const std::string entries = fileText(list);
    for (const std::string& expected :
         {std::string(R"(<item kuv:path="/org.quenby.Office.Recovery/RecoveryList">)"),
          R"(<prop kuv:name="OriginalURL" kuv:op="fuse"><value>)" + url + "</value>",
          R"(<prop kuv:name="TempURL" kuv:op="fuse"><value>file://)" + _dir +
              "/user/backup/My%20Notes_1.tvt</value>",
          std::string(R"(<prop kuv:name="Title" kuv:op="fuse"><value>My Notes.tvt</value>)"),
          std::string(R"(<prop kuv:name="DocumentState" kuv:op="fuse"><value>1</value>)")})
        EXPECT_NE(std::string::npos, entries.find(expected)) << expected << " in\n" << entries;

    // Saved: the copy and its entry go; a later change makes a new one, a clean close removes
    // that too.
    doc->pClass->postKemoCommand(doc, ".kemo:Save", "", false);
    // Checked without waiting: when the command to save has returned, the copy and its entry must
    // already be gone. Making a copy is what happens later, and is waited for.
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(std::string::npos, fileText(list).find("<node")) << fileText(list);
    doc->pClass->postKemoCommand(doc, ".kemo:InsertText",
                                 R"({"Text":{"type":"string","value":"!"}})", false);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return fileText(list).find("<node") != std::string::npos; }));
    doc->pClass->destroy(doc);
    EXPECT_EQ(std::string::npos, fileText(list).find("<node")) << fileText(list);
    EXPECT_TRUE(std::filesystem::is_empty(_dir + "/user/backup"));
    kit->pClass->destroy(kit);
}

TEST_F(EngineDocumentTest, AnEarlierRunsRecoveryEntriesStayWhileTheirCopiesDo)
{
    // Written before the engine is hooked, as a run that ended without cleaning up would leave it.
    // Entry "a" has its copy on disk; entry "b" points to a file that does not exist.
    std::filesystem::create_directories(_dir + "/user/backup");
    std::ofstream(_dir + "/user/backup/old_1.tvt") << "Old\n";
    std::ofstream(_dir + "/user/registrymodifications.xcu")
        << R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<kuv:items xmlns:kuv="http://kemo.org/2004/kuv">)"
           R"(<item kuv:path="/org.quenby.Office.Recovery/RecoveryList">)"
           R"(<node kuv:name="a" kuv:op="replace">)"
           R"(<prop kuv:name="OriginalURL"><value>file:///docs/old.tvt</value></prop>)"
           R"(<prop kuv:name="TempURL"><value>file://)"
        << _dir
        << R"(/user/backup/old_1.tvt</value></prop>)"
           R"(<prop kuv:name="Title"><value>old.tvt</value></prop>)"
           R"(<prop kuv:name="DocumentState"><value>1</value></prop></node>)"
           R"(<node kuv:name="b" kuv:op="replace">)"
           R"(<prop kuv:name="TempURL"><value>file:///gone/x.tvt</value></prop></node>)"
           R"(</item></kuv:items>)";
    TVKit* kit = library().hook2(TV_INSTALL_DIR, ("file://" + _dir).c_str());
    ASSERT_NE(nullptr, kit);
    kit->pClass->setOption(kit, "RecoveryInterval", "0");
    TVKitDocument* doc = kit->pClass->documentLoad(kit, write("old.tvt", "Old\n").c_str(), "");
    ASSERT_NE(nullptr, doc);
    doc->pClass->postKemoCommand(doc, ".kemo:InsertText",
                                 R"({"Text":{"type":"string","value":"er"}})", false);
    const std::string list = _dir + "/user/registrymodifications.xcu";
    // Its own copy is named apart from the earlier one.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return fileText(list).find("old_2.tvt") != std::string::npos; }));
    const std::string entries = fileText(list);
    EXPECT_NE(std::string::npos, entries.find("<value>file:///docs/old.tvt</value>")) << entries;
    // Entry "b" is dropped when the list is written again, as there is nothing left to recover
    // from it. Entry "a" must survive that rewriting, and its copy must keep its text.
    EXPECT_EQ(std::string::npos, entries.find("/gone/x.tvt")) << "its copy is gone";
    EXPECT_EQ("Old\n", fileText(_dir + "/user/backup/old_1.tvt"));
    doc->pClass->destroy(doc);
    kit->pClass->destroy(kit);
    // A clean close takes away what this run added and nothing else: the entry of old_1.tvt stays
    // for a later recovery.
    EXPECT_NE(std::string::npos, fileText(list).find("old_1.tvt"));
    EXPECT_EQ(std::string::npos, fileText(list).find("old_2.tvt"));
}

TEST_F(EngineDocumentTest, WithThePasswordToModifyTheDocumentIsEditable)
{
    const std::string url = write("guarded.tvt", "@modify-password m0dify\nText\n");
    // The right answer during the load lifts the protection at once; neither a later check nor the
    // command to edit is needed.
    _global.onCall = [&](int, const char*)
    { _kit->pClass->setDocumentPassword(_kit, url.c_str(), "m0dify"); };
    TVKitDocument* doc = load(url);
    ASSERT_NE(nullptr, doc) << _error;
    EXPECT_EQ(R"({"commandName":".kemo:HasPasswordToModify","value":false})",
              values(doc, ".kemo:HasPasswordToModify"));
}

TEST_F(EngineDocumentTest, TheStatusQueriesAreAnsweredFromTheDocument)
{
    struct Row
    {
        const char* file;
        std::string content;
        std::string pageSizes;
        std::string externalLinks;
        std::string printArea;
    };
    // The page size that texts and sheets report; the presentation has its own. There is one size
    // for each part, so the book with two sheets has it twice.
    const std::string text = R"({"width":11906,"height":16838})";
    const Row rows[] = {
        {"letter.tvt", "Text\n", R"({"commandName":".kemo:AllPageSize","parts":[)" + text + "]}",
         "", ""},
        {"linked.tvt", "@external-links disabled\nText\n",
         R"({"commandName":".kemo:AllPageSize","parts":[)" + text + "]}",
         R"({"commandName":".kemo:ExternalLinksDisabled","state":"true"})", ""},
        {"book.tvs", "@external-links enabled\n@sheet A\n@print-range A1:B2\n1\n@sheet B\n",
         R"({"commandName":".kemo:AllPageSize","parts":[)" + text + ',' + text + "]}",
         R"({"commandName":".kemo:ExternalLinksDisabled","state":"false"})",
         R"([{"sheet":0,"ranges":["A1:B2"]}])"},
        {"plain.tvs", "1\n", R"({"commandName":".kemo:AllPageSize","parts":[)" + text + "]}", "",
         ""},
        {"deck.tvp", "@slide A\n@slide B\n",
         R"({"commandName":".kemo:AllPageSize","parts":[{"width":14400,"height":8100},)"
         R"({"width":14400,"height":8100}]})",
         "", ""},
    };
    // An empty expected text means that the query has no value for that document. That differs
    // from "false": a file without the @external-links line gives nothing, one that says enabled
    // gives a state of false. The print range follows "@sheet A" and so belongs to sheet 0.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.file);
        TVKitDocument* doc = load(write(row.file, row.content));
        ASSERT_NE(nullptr, doc) << _error;
        EXPECT_EQ(row.pageSizes, values(doc, ".kemo:AllPageSize"));
        EXPECT_EQ(row.externalLinks, values(doc, ".kemo:ExternalLinksDisabled"));
        EXPECT_EQ(row.printArea, values(doc, ".kemo:DefinePrintArea"));
    }
}

TEST_F(EngineDocumentTest, AViewOfAPresentationCanEditItsNotesPages)
{
    TVKitDocument* deck = load(write("deck.tvp", "@slide A\n"));
    ASSERT_NE(nullptr, deck) << _error;
    const TVKitDocumentClass& d = *deck->pClass;
    Recorder view;
    d.registerCallback(deck, &Recorder::callback, &view);
    EXPECT_EQ(0, d.getEditMode(deck));
    // Without arguments the command turns the notes mode on; to turn it off, the test passes
    // Enable as false. The mode is then seen in getEditMode and in the part's information alike.
    d.postKemoCommand(deck, ".kemo:NotesMode", nullptr, false);
    EXPECT_EQ(2, d.getEditMode(deck));
    EXPECT_NE(std::string::npos, EngineControls::take(d.getPartInfo(deck, 0)).find("\"mode\":2"));
    // A new view becomes the current one, so the next query is about it. It starts with its slides
    // although the first view is on the notes; setView then goes back to the first.
    const int other = d.createView(deck, "");
    EXPECT_EQ(0, d.getEditMode(deck)) << "the other view edits its slides";
    d.setView(deck, 0);
    d.postKemoCommand(deck, ".kemo:NotesMode", R"({"Enable":{"type":"boolean","value":"false"}})",
                      false);
    EXPECT_EQ(0, d.getEditMode(deck));
    waitForWorker();
    std::vector<std::string> changes;
    for (const auto& call : view.ofType(TVKIT_CALLBACK_STATE_CHANGED))
        changes.push_back(call.payload);
    // Exactly these two reports, in this order: neither making the second view nor its own mode
    // adds one for the first.
    EXPECT_EQ((std::vector<std::string>{".kemo:NotesMode=true", ".kemo:NotesMode=false"}), changes);
    d.destroyView(deck, other);

    // A text document has no notes pages.
    TVKitDocument* letter = load(write("letter.tvt", "Text\n"));
    ASSERT_NE(nullptr, letter) << _error;
    letter->pClass->postKemoCommand(letter, ".kemo:NotesMode", nullptr, false);
    EXPECT_EQ(0, letter->pClass->getEditMode(letter));
}

TEST_F(EngineDocumentTest, ARecoveredCopyGivesTheDocumentItsContentAsChangesToSave)
{
    const std::string original = write("letter.tvt", "Old\n");
    const std::string copy = write("letter-recovered,1.tvt", "Recovered\n");
    // As the kit writes a URL into the options: its "," (and "%") percent-encoded.
    std::string encoded;
    // Commas separate the options, so a bare one in the file's name would cut the URL short:
    // "letter-recovered,1.tvt" has to be passed as "letter-recovered%2C1.tvt".
    for (const char c : copy)
        encoded += c == ',' ? std::string("%2C") : std::string(1, c);
    TVKitDocument* doc = _kit->pClass->documentLoad(
        _kit, original.c_str(), ("Language=en-US,RecoveredFrom=" + encoded).c_str());
    ASSERT_NE(nullptr, doc) << EngineControls::take(_kit->pClass->getError(_kit));
    _docs.push_back(doc);
    EXPECT_EQ(std::vector<std::string>{"Recovered"}, texts(doc, 0));
    // Even a save that skips an unmodified document writes it into the original.
    doc->pClass->postKemoCommand(
        doc, ".kemo:Save", R"({"DontSaveIfUnmodified":{"type":"boolean","value":"true"}})", false);
    std::ifstream in(original.substr(7));
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ("Recovered\n", written.str());

    // A copy that cannot be read leaves the document as its file has it.
    TVKitDocument* plain = _kit->pClass->documentLoad(_kit, write("other.tvt", "Mine\n").c_str(),
                                                      "RecoveredFrom=file:///nowhere/x.tvt");
    ASSERT_NE(nullptr, plain);
    _docs.push_back(plain);
    EXPECT_EQ(std::vector<std::string>{"Mine"}, texts(plain, 0));
}

TEST_F(EngineDocumentTest, AStagedPictureMustBeThereOnceTheJailIsKnown)
{
    TVKitDocument* deck = load(write("deck.tvp", "@slide A\n@layout AUTOLAYOUT_TITLE_CONTENT\n"));
    ASSERT_NE(nullptr, deck) << _error;
    // Tells whether the insertion worked by looking for the picture's URL in the document's
    // structure afterwards. The command's argument is JSON whose DataJson is itself JSON in a
    // string, hence the escaped quotes. Each call needs a name of its own, as an earlier picture
    // stays in the deck.
    const auto insert = [&](const std::string& name)
    {
        const std::string arguments =
            R"({"DataJson":{"type":"string","value":"{\"Transforms\":{\"SlideCommands\":[)"
            R"({\"InsertImage.1\":\"file:///tmp/user/docs/insertfile/)" +
            name + R"(\"}]}}"}})";
        deck->pClass->postKemoCommand(deck, ".kemo:TransformDocumentStructure", arguments.c_str(),
                                      false);
        return values(deck, ".kemo:ExtractDocumentStructure?filter=slides")
                   .find("insertfile/" + name) != std::string::npos;
    };
    // The engine cannot see the jail by itself: the URL's form is all it checks.
    EXPECT_TRUE(insert("unseen.png"));

    std::filesystem::create_directories(_dir + "/jail/insertfile");
    std::ofstream(_dir + "/jail/insertfile/here.png") << "png";
    ASSERT_EQ(1, library().setJailDocsFolder(deck, (_dir + "/jail").c_str()));
    EXPECT_FALSE(insert("missing.png"));
    EXPECT_TRUE(insert("here.png"));
    EXPECT_EQ(-1, library().setJailDocsFolder(deck, nullptr));
}

TEST_F(EngineDocumentTest, RenderFontDrawsTheTextsLinesAsGlyphs)
{
    TVKitDocument* doc = load(write("letter.tvt", "Text\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;

    // At the size asked: "A" over "B", two bands of ink with clear rows between them, and
    // nothing but black in any of its shades.
    int width = 60;
    int height = 120;
    // Width and height go in as the size wanted and come back as the size drawn, here unchanged.
    // The pixels belong to the caller, who frees them.
    unsigned char* pixels = d.renderFont(doc, "Carlito", "A\nB", &width, &height, 0);
    ASSERT_NE(nullptr, pixels);
    ASSERT_EQ(60, width);
    ASSERT_EQ(120, height);
    int bands = 0;
    bool inInk = false;
    int inkPixels = 0;
    for (int y = 0; y < height; ++y)
    {
        bool rowInk = false;
        for (int x = 0; x < width; ++x)
        {
            // Four bytes for each pixel, row after row: at x = 2, y = 1 and a width of 60 the
            // offset is 4 * 62 = 248. The first three bytes are the colour and must be 0; the
            // fourth is the ink.
            const unsigned char* p = pixels + 4 * (static_cast<std::size_t>(y) * width + x);
            EXPECT_EQ(0, p[0] | p[1] | p[2]) << x << ',' << y;
            if (p[3] != 0)
            {
                rowInk = true;
                ++inkPixels;
            }
        }
        // A band begins where a row with ink follows one without: the rows clear, ink, ink, clear,
        // ink count as two. Two lines that touched would give one.
        bands += rowInk && !inInk ? 1 : 0;
        inInk = rowInk;
    }
    std::free(pixels);
    EXPECT_EQ(2, bands);
    // A filled box for each letter could pass the count of bands as well. Less than half the area,
    // 3600 of 7200 pixels, rules that out.
    EXPECT_LT(inkPixels, width * height / 2) << "glyphs, not a box";

    // Without a size the text gets its own, one line of it wider than high.
    width = 0;
    height = 0;
    pixels = d.renderFont(doc, "Carlito", "Draft", &width, &height, 0);
    ASSERT_NE(nullptr, pixels);
    EXPECT_GT(width, height);
    EXPECT_GT(height, 0);
    std::free(pixels);
}

TEST_F(EngineDocumentTest, RenderParametersSetTheViewsRenderStateAndChangesAreReported)
{
    TVKitDocument* doc = load(write("letter.tvt", "Text\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    // Three fields: the flags, the theme and the background. A "-" stands for no flag; spelling
    // adds S and control codes add C, as the states below show, and the third field follows
    // InvertBackground.
    EXPECT_EQ("-;Light;Light", values(doc, ".kemo:ViewRenderState"));

    // No callback yet (as while the kit sets the view up): nothing is reported.
    d.initializeForRendering(doc, R"({".kemo:SpellOnline":{"type":"boolean","value":true},)"
                                  R"(".kemo:ChangeTheme":{"type":"string","value":"Dark"},)"
                                  R"(".kemo:Author":{"type":"string","value":"Ann"}})");
    EXPECT_EQ("S;Dark;Light", values(doc, ".kemo:ViewRenderState"));

    Recorder view;
    d.registerCallback(doc, &Recorder::callback, &view);
    d.postKemoCommand(doc, ".kemo:ControlCodes", "", false);
    d.postKemoCommand(doc, ".kemo:InvertBackground", "", false);
    // Text that is not JSON changes nothing and reports nothing, which is why two states are
    // expected after three calls.
    d.initializeForRendering(doc, "not json");
    waitForWorker();
    const std::vector<Recorder::Call> states = view.ofType(TVKIT_CALLBACK_VIEW_RENDER_STATE);
    ASSERT_EQ(2u, states.size());
    EXPECT_EQ("SC;Dark;Light", states[0].payload);
    EXPECT_EQ("SC;Dark;Dark", states[1].payload);

    // Another view renders on its own.
    const int second = d.createView(doc, "");
    // The new view is the current one and starts from the defaults, not from the first view's
    // "SC;Dark;Dark".
    EXPECT_EQ("-;Light;Light", values(doc, ".kemo:ViewRenderState"));
    d.initializeForRendering(doc, R"({".kemo:Author":{"type":"string","value":"Bob"}})");
    // Every author once, each with a colour of its own.
    EXPECT_EQ(
        R"({"commandName":".kemo:TrackedChangeAuthors","authors":[)"
        R"({"index":0,"name":"Ann","color":3433892},{"index":1,"name":"Bob","color":13181214}]})",
        values(doc, ".kemo:TrackedChangeAuthors"));
    d.destroyView(doc, second);
}

TEST_F(EngineDocumentTest, APresentationSpellsAlikeInEveryView)
{
    TVKitDocument* doc = load(write("deck.tvp", "@slide A\nx\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    d.initializeForRendering(doc, R"({".kemo:SpellOnline":{"type":"boolean","value":true}})");
    d.createView(doc, "");
    // The flags come first in the state, so the first character is the S of spelling. The view is
    // new and was given no parameters: in a presentation it takes over the setting, where a view
    // of a text document starts without it.
    EXPECT_EQ('S', values(doc, ".kemo:ViewRenderState").front());
}

TEST_F(EngineDocumentTest, EditsAreUndoneAndRedoneAndReportedToEveryView)
{
    TVKitDocument* doc = load(write("letter.tvt", "Hello\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder first;
    Recorder second;
    d.registerCallback(doc, &Recorder::callback, &first);
    // Made current by being created, so the registration of `second` and the insertion that follow
    // are this view's. setView then goes back to view 0 for the deletion.
    const int other = d.createView(doc, "");
    d.registerCallback(doc, &Recorder::callback, &second);

    d.postKemoCommand(doc, ".kemo:InsertText", R"({"Text":{"type":"string","value":", world"}})",
                      false);
    d.setView(doc, 0);
    d.postKemoCommand(doc, ".kemo:Delete", "", false);
    // "Hello" and ", world" make "Hello, world"; the deletion by the other view then takes the
    // "d". Both views work on one text and one history.
    EXPECT_EQ(std::vector<std::string>{"Hello, worl"}, texts(doc, 0));

    const std::string undo = values(doc, ".kemo:Undo");
    EXPECT_EQ(2u, count(undo, "\"viewId\":")) << undo;
    // Each step keeps the view that made it: the insertion belongs to the second view, the
    // deletion to view 0. Steps are numbered from 1.
    EXPECT_NE(std::string::npos, undo.find(R"({"index":1,"comment":"Insert ', world'","viewId":)" +
                                           std::to_string(other) + ','))
        << undo;
    EXPECT_NE(std::string::npos, undo.find(R"({"index":2,"comment":"Delete","viewId":0,)")) << undo;

    d.postKemoCommand(doc, ".kemo:Undo", "", false);
    d.postKemoCommand(doc, ".kemo:Undo", "", false);
    EXPECT_EQ(std::vector<std::string>{"Hello"}, texts(doc, 0));
    d.postKemoCommand(doc, ".kemo:Redo", "", false);
    EXPECT_EQ(std::vector<std::string>{"Hello, world"}, texts(doc, 0));
    EXPECT_EQ(1u, count(values(doc, ".kemo:Redo"), "\"viewId\":"));

    waitForWorker();
    for (Recorder* view : {&first, &second})
    {
        // Five changes were made: the insertion, the deletion, two undos and one redo. Each view
        // hears of all five, whichever view made them.
        EXPECT_EQ(5u, view->ofType(TVKIT_CALLBACK_INVALIDATE_TILES).size());
        const std::vector<Recorder::Call> modified = view->ofType(TVKIT_CALLBACK_STATE_CHANGED);
        ASSERT_EQ(1u, modified.size()) << "the modified state is told once";
        EXPECT_EQ(".kemo:ModifiedStatus=true", modified[0].payload);
    }
    // Only the paragraph that changed is repainted.
    EXPECT_EQ(EngineControls::take(library().getParagraphRectangles(doc, 0)) + ", 0, 0",
              first.ofType(TVKIT_CALLBACK_INVALIDATE_TILES)[0].payload);

    // A read-only view changes nothing.
    d.setViewReadOnly(doc, 0, true);
    d.postKemoCommand(doc, ".kemo:Delete", "", false);
    EXPECT_EQ(std::vector<std::string>{"Hello, world"}, texts(doc, 0));
}

TEST_F(EngineDocumentTest, TheUndoHistoryKeepsItsLimitOfStepsEachAsSmallAsTheEdit)
{
    // Two hundred paragraphs of 80 characters: a history of whole copies would hold 32 MB.
    std::string letter;
    for (int i = 0; i < 200; ++i)
        letter += std::string(80, static_cast<char>('a' + i % 26)) + '\n';
    TVKitDocument* doc = load(write("letter.tvt", letter));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    constexpr int Limit = 1000;
    constexpr int Extra = 50;
    // One command for each character, and each command is a step of its own. Characters typed as
    // keys would be joined into words and give fewer steps.
    const auto typeKey = [&] {
        d.postKemoCommand(doc, ".kemo:InsertText", R"({"Text":{"type":"string","value":"#"}})",
                          false);
    };
    for (int i = 0; i < Extra; ++i)
        typeKey();
    // Kept after 50 of the 1050 characters. The 1000 that follow fill the history exactly, so
    // undoing all that is left must lead back to this text and not to the loaded one.
    const std::vector<std::string> early = texts(doc, 0);
    for (int i = 0; i < Limit; ++i)
        typeKey();

    // The control gives three numbers with blanks between them: the steps to undo, the steps to
    // redo and the bytes they take.
    std::istringstream history(EngineControls::take(library().getUndoHistory(doc)));
    std::size_t undoSteps = 0;
    std::size_t redoSteps = 0;
    std::size_t bytes = 0;
    history >> undoSteps >> redoSteps >> bytes;
    EXPECT_EQ(static_cast<std::size_t>(Limit), undoSteps);
    EXPECT_EQ(0u, redoSteps);
    // On average under 512 bytes a step, 512000 in all. The text alone has 200 * 81 = 16200 bytes,
    // so steps that each kept a whole copy would go far beyond this.
    EXPECT_LT(bytes, static_cast<std::size_t>(Limit) * 512);
    // The oldest steps went.
    EXPECT_NE(std::string::npos,
              values(doc, ".kemo:Undo").find("{\"index\":" + std::to_string(Extra + 1) + ","));

    // Every kept step undoes, back to the text as it was before them, and no further.
    for (int i = 0; i < Limit + 1; ++i)
        d.postKemoCommand(doc, ".kemo:Undo", "", false);
    EXPECT_EQ(early, texts(doc, 0));
    // Replaced as a whole and not just refilled, since the first reading may have left the stream
    // at its end.
    history = std::istringstream(EngineControls::take(library().getUndoHistory(doc)));
    history >> undoSteps >> redoSteps;
    EXPECT_EQ(0u, undoSteps);
    EXPECT_EQ(static_cast<std::size_t>(Limit), redoSteps);
}

TEST_F(EngineDocumentTest, ALargeInsertionIsKeptByTheDocumentOnlyNotByItsLogOrUndoComment)
{
    TVKitDocument* doc = load(write("long.tvt", "Hello\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    // Empties the log, so that the size measured below is that of this insertion and not of the
    // loading before it.
    library().clearCallLog(_kit);
    const std::string text(1 << 16, 'x');
    // 1 << 16 is 65536 bytes, the number the shortened log entry has to name. Window 0 stands for
    // the document itself, where other ids mean a dialog.
    d.postExtTextInputEvent(doc, 0, 2, text.c_str());
    ASSERT_EQ(std::vector<std::string>{"Hello" + text}, texts(doc, 0));

    const std::string log = EngineControls::take(library().callLog(_kit));
    EXPECT_LT(log.size(), 8192u) << log.substr(0, 200);
    EXPECT_NE(std::string::npos, log.find("...<65536 bytes>\")")) << log.substr(0, 200);
    const std::string undo = values(doc, ".kemo:Undo");
    EXPECT_LT(undo.size(), 4096u);
    // The comment keeps the first 64 characters and marks the cut with dots. Undoing does not
    // depend on it; it is the text shown for the step.
    EXPECT_NE(std::string::npos,
              undo.find("\"comment\":\"Insert '" + std::string(64, 'x') + "...'\""))
        << undo.substr(0, 200);
}

TEST_F(EngineDocumentTest, ADialogOpensForItsViewAndClosesOnAButton)
{
    TVKitDocument* doc = load(write("letter.tvt", "Hello\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder view;
    d.registerCallback(doc, &Recorder::callback, &view);

    d.postKemoCommand(doc, ".kemo:FontDialog", "", false);
    // A dialog is reported by the worker, so each look at the recorder follows a wait. This
    // matters most where nothing is expected: without the wait, a report still on its way would be
    // missed and the test would pass.
    waitForWorker();
    std::vector<Recorder::Call> dialogs = view.ofType(TVKIT_CALLBACK_JSDIALOG);
    ASSERT_EQ(1u, dialogs.size());
    // Window ids count from 1 in every engine.
    const std::uint64_t window = 1;
    EXPECT_EQ(R"({"jsontype":"dialog","action":"create","id":1,"type":"dialog","title":"Font",)"
              R"("children":[{"id":"ok","type":"pushbutton","text":"OK"},)"
              R"({"id":"cancel","type":"pushbutton","text":"Cancel"}]})",
              dialogs[0].payload);

    // Neither another window, nor a value change, nor a broken event closes it.
    d.sendDialogEvent(doc, window + 100, R"({"id":"ok","cmd":"click"})");
    d.sendDialogEvent(doc, window, R"({"id":"size","cmd":"change","data":"12"})");
    d.sendDialogEvent(doc, window, "{broken");
    waitForWorker();
    EXPECT_EQ(1u, view.ofType(TVKIT_CALLBACK_JSDIALOG).size());

    // The kit as a whole finds the document that shows the window.
    _kit->pClass->sendDialogEvent(_kit, window, R"({"id":"cancel","cmd":"click"})");
    waitForWorker();
    dialogs = view.ofType(TVKIT_CALLBACK_JSDIALOG);
    ASSERT_EQ(2u, dialogs.size());
    EXPECT_EQ(R"({"jsontype":"dialog","action":"close","id":)" + std::to_string(window) + '}',
              dialogs[1].payload);

    d.sendDialogEvent(doc, window, R"({"id":"ok","cmd":"click"})");
    waitForWorker();
    EXPECT_EQ(2u, view.ofType(TVKIT_CALLBACK_JSDIALOG).size()) << "a closed dialog is gone";
}

TEST_F(EngineDocumentTest, CommandValuesTheEngineDoesNotHaveAreNone)
{
    TVKitDocument* doc = load(write("book.tvs", "a\n"));
    ASSERT_NE(nullptr, doc) << _error;
    // Compares the pointer itself. The helper values() returns a string, in which no value could
    // not be told from an empty one.
    EXPECT_EQ(nullptr, doc->pClass->getCommandValues(doc, ".kemo:NoSuchThing"));
    EXPECT_EQ(nullptr, doc->pClass->getCommandValues(doc, nullptr));
    EXPECT_EQ(
        R"({"commandName":".kemo:StyleApply","commandValues":{"CellStyles":["Default","Heading","Good","Bad"]}})",
        values(doc, ".kemo:StyleApply"));
    EXPECT_EQ(
        R"({"commandName":".kemo:CharFontName","commandValues":{"DejaVu Sans":[],"DejaVu Sans Mono":[],"DejaVu Serif":[]}})",
        values(doc, ".kemo:CharFontName"));
}

TEST_F(EngineDocumentTest, FormulasAreEvaluatedOverTheSheetsTheCommandNames)
{
    TVKitDocument* doc = load(write("book.tvs", "1\n2\n3\n@sheet Sums\n=SUM(Sheet1!A1:A3)\n"));
    ASSERT_NE(nullptr, doc) << _error;
    // The payload is percent-encoded in part: it stands for =SUM(A1:A3)/4, and (1 + 2 + 3) / 4 =
    // 1.5. B1 names no sheet and means one on the view's sheet, the first. The answer repeats the
    // command as it was sent, still encoded.
    const std::string sum = ".kemo:EvaluateFormula?cell=B1&formula=%3DSUM%28A1:A3%29/4";
    EXPECT_EQ("{\"commandName\":\"" + sum + "\",\"value\":1.5}", values(doc, sum));
    // The formula is the rest of the command: its "&" and "+" are the formula's own.
    const std::string plus = ".kemo:EvaluateFormula?cell=Sums!A2&formula==A1+1&x";
    EXPECT_EQ("{\"commandName\":\"" + plus + "\",\"error\":\"#SYNTAX!\"}", values(doc, plus));
    // Names the sheet in the cell's address, so the formula's own A1 is that of Sums, which holds
    // the sum 6; 6 * 2 = 12.
    const std::string twice = ".kemo:EvaluateFormula?cell=Sums!A2&formula==A1*2";
    EXPECT_EQ("{\"commandName\":\"" + twice + "\",\"value\":12}", values(doc, twice));
    const std::string bad = ".kemo:EvaluateFormula?cell=A1;&formula=1";
    EXPECT_EQ("{\"commandName\":\"" + bad + "\",\"error\":\"Not a cell address: A1;\"}",
              values(doc, bad));

    const std::string functions = values(doc, ".kemo:CalcFunctionList?english=true");
    EXPECT_EQ(
        0u,
        functions.find(
            R"j({"commandName":".kemo:CalcFunctionList?english=true","commandValues":{"categories":[{"name":"Mathematical","functions":[{"name":"SUM","signature":"SUM(Number1, Number2, ...)")j"))
        << functions;
    // A category and its functions both have a member "name", so the list runs through them in
    // order: Mathematical with SUM, then Statistical with the other four.
    EXPECT_EQ((std::vector<std::string>{"Mathematical", "SUM", "Statistical", "AVERAGE", "COUNT",
                                        "MAX", "MIN"}),
              stringMembers(functions, "name"));

    TVKitDocument* text = load(write("letter.tvt", "1\n"));
    ASSERT_NE(nullptr, text) << _error;
    EXPECT_EQ(
        R"j({"commandName":".kemo:EvaluateFormula?cell=A1&formula=1","error":"Formulas are evaluated in spreadsheets only"})j",
        values(text, ".kemo:EvaluateFormula?cell=A1&formula=1"));
}

TEST_F(EngineDocumentTest, LinkTargetsAreTheHeadingsOfTheLiveDocumentOrOfAFile)
{
    const std::string url = write("letter.tvt", "Intro\n# Plan\ntext\n## Costs\n# Plan\n");
    TVKitDocument* doc = load(url);
    ASSERT_NE(nullptr, doc) << _error;
    // The number is the heading's place among the headings, whatever its level: Plan 1, Costs 2,
    // Plan 3. The keys have to be unique in the object, so the second Plan is listed as "Plan
    // (2)", while its target keeps the plain name.
    const std::string expected =
        R"j({"Headings":{"Plan":"1.Plan|outline","Costs":"2.Costs|outline","Plan (2)":"3.Plan|outline"}})j";
    EXPECT_EQ(expected, values(doc, ".kemo:ExtractLinkTargets"));
    // The kit answers from the file, without an open document, and has to agree with the live one.
    // It takes a URL or a bare path, and gives "{}" for a file that is not there.
    EXPECT_EQ(expected, EngineControls::take(_kit->pClass->extractLinkTargets(_kit, url.c_str())));
    EXPECT_EQ(expected,
              EngineControls::take(_kit->pClass->extractLinkTargets(_kit, url.substr(7).c_str())));
    EXPECT_EQ("{}", EngineControls::take(
                        _kit->pClass->extractLinkTargets(_kit, (url + ".gone").c_str())));
    // The text structure is read from the file too, a target giving its section.
    EXPECT_EQ(R"j({"DocStructure":{"BodyText":{"markdown":"## Costs\n","truncated":false}}})j",
              EngineControls::take(_kit->pClass->extractDocumentStructure(
                  _kit, url.c_str(), "text,target:2.Costs%7Coutline")));
    EXPECT_EQ("{}", EngineControls::take(_kit->pClass->extractDocumentStructure(
                        _kit, (url + ".gone").c_str(), "text")));

    TVKitDocument* deck = load(write("deck.tvp", "@slide Intro\n@slide Close\n"));
    ASSERT_NE(nullptr, deck) << _error;
    EXPECT_EQ(R"j({"Slides":{"Intro":"Intro|slide","Close":"Close|slide"}})j",
              values(deck, ".kemo:ExtractLinkTargets"));
}

TEST_F(EngineDocumentTest, TransformsFormulasAndFormatsAreEditsOfTheDocument)
{
    TVKitDocument* deck = load(write("deck.tvp", "@slide Intro\n@slide End\n"));
    ASSERT_NE(nullptr, deck) << _error;
    const TVKitDocumentClass& d = *deck->pClass;
    Recorder view;
    d.registerCallback(deck, &Recorder::callback, &view);
    // As the kit sends it: the percent-encoded payload as DataJson's text.
    d.postKemoCommand(
        deck, ".kemo:TransformDocumentStructure",
        R"({"DataJson":{"type":"string","value":"%7B%22Transforms%22:%7B%22SlideCommands%22:[%7B%22InsertMasterSlide%22:1%7D,%7B%22SetText.0%22:%22New%22%7D]%7D%7D"}})",
        false);
    EXPECT_EQ(3, d.getParts(deck));
    EXPECT_NE(
        std::string::npos,
        values(deck, ".kemo:ExtractDocumentStructure?filter=slides")
            .find(
                R"({"index":1,"name":"Slide 3","layout":"AUTOLAYOUT_TITLE_CONTENT","part":"","intent":"","objects":[{"index":0,"text":"New"}])"));
    EXPECT_EQ("1", EngineControls::take(d.getPart(deck))) << "the view shows the new slide";
    EXPECT_EQ(std::vector<std::string>{"New"}, texts(deck, 1)) << "its text object is painted";
    waitForWorker();
    EXPECT_EQ(1u, view.ofType(TVKIT_CALLBACK_PRESENTATION_INFO).size());
    ASSERT_EQ(1u, view.ofType(TVKIT_CALLBACK_STATE_CHANGED).size());
    EXPECT_EQ(".kemo:ModifiedStatus=true", view.ofType(TVKIT_CALLBACK_STATE_CHANGED)[0].payload);
    ASSERT_EQ(1u, view.ofType(TVKIT_CALLBACK_SET_PART).size());
    EXPECT_EQ("1", view.ofType(TVKIT_CALLBACK_SET_PART)[0].payload);
    // The new slide and the one it pushed along are repainted.
    std::vector<std::string> repainted;
    for (const Recorder::Call& call : view.ofType(TVKIT_CALLBACK_INVALIDATE_TILES))
        repainted.push_back(call.payload);
    EXPECT_EQ((std::vector<std::string>{"EMPTY, 1, 0", "EMPTY, 2, 0"}), repainted);

    // A transform that fails changes nothing and tells nothing.
    view.clear();
    // The first command could be carried out, the second is unknown. Still having three slides
    // shows that a transform is taken as a whole: the deletion must not remain when a later
    // command fails.
    d.postKemoCommand(
        deck, ".kemo:TransformDocumentStructure",
        R"({"DataJson":{"type":"string","value":"{\"Transforms\":{\"SlideCommands\":[{\"DeleteSlide\":0},{\"Zoom\":1}]}}"}})",
        false);
    EXPECT_EQ(3, d.getParts(deck));
    waitForWorker();
    EXPECT_TRUE(view.ofType(TVKIT_CALLBACK_INVALIDATE_TILES).empty());

    // Moving to another slide changes nothing, so a reader may do it.
    d.setViewReadOnly(deck, 0, true);
    // The recorder was cleared before the failed transform, so the one SET_PART counted below is
    // that of this jump.
    d.postKemoCommand(
        deck, ".kemo:TransformDocumentStructure",
        R"({"DataJson":{"type":"string","value":"{\"Transforms\":{\"SlideCommands\":[{\"JumpToSlide\":0}]}}"}})",
        false);
    EXPECT_EQ("0", EngineControls::take(d.getPart(deck)));
    waitForWorker();
    EXPECT_TRUE(view.ofType(TVKIT_CALLBACK_INVALIDATE_TILES).empty());
    EXPECT_EQ(1u, view.ofType(TVKIT_CALLBACK_SET_PART).size());

    // Formulas set into cells, the cursor moved, formatting recorded and saved with the sheet.
    TVKitDocument* book = load(write("book.tvs", "1\n2\n@sheet Sums\n"));
    ASSERT_NE(nullptr, book) << _error;
    // `d` is the deck's table, used here with the book as its document: the code relies on
    // documents of both types having the same operations. The cell is on a sheet the view does not
    // show.
    d.postKemoCommand(
        book, ".kemo:SetCellFormula",
        R"j({"Cell":{"type":"string","value":"Sums!B2"},"Formula":{"type":"string","value":"=SUM(Sheet1!A1:A2)"}})j",
        false);
    // "B1;" is not an address, so this command must not write anything. The file saved below,
    // without the 1 in question, confirms it.
    d.postKemoCommand(
        book, ".kemo:SetCellFormula",
        R"({"Cell":{"type":"string","value":"B1;"},"Formula":{"type":"string","value":"1"}})",
        false);
    d.postKemoCommand(book, ".kemo:GoToCell", R"({"ToPoint":{"type":"string","value":"Sums!B2"}})",
                      false);
    d.postKemoCommand(book, ".kemo:Bold", "", false);
    EXPECT_EQ("1", EngineControls::take(d.getPart(book)));
    // Part 1, then the caret, the anchor and no object. B2 is row 1 and column 1 when counted from
    // 0, and with nothing selected the anchor equals the caret.
    EXPECT_EQ("1 1 1 1 1 0", EngineControls::take(library().getCursor(book, 0)));
    // The view is now on Sums, so an address without a sheet means that one: its B2 is 1 + 2 = 3,
    // and 3 * 2 = 6. The formula was set before and needs no separate recalculation.
    EXPECT_EQ(R"({"commandName":".kemo:EvaluateFormula?cell=A1&formula==B2*2","value":6})",
              values(book, ".kemo:EvaluateFormula?cell=A1&formula==B2*2"));
    const std::string copy = "file://" + _dir + "/copy.tvs";
    ASSERT_TRUE(d.saveAs(book, copy.c_str(), nullptr, nullptr));
    std::ifstream in(copy.substr(7));
    std::stringstream written;
    written << in.rdbuf();
    // The first sheet had no directive in the source and is written with its name. In Sums the
    // empty first row and the tab bring the formula back to B2; the format is written after the
    // cells.
    EXPECT_EQ("@sheet Sheet1\n1\n2\n@sheet Sums\n\n\t=SUM(Sheet1!A1:A2)\n@format * .kemo:Bold\n",
              written.str());
}

TEST_F(EngineDocumentTest, AnInsertedImageIsAnEditThatIsSavedReloadedAndUndone)
{
    TVKitDocument* deck =
        load(write("deck.tvp", "@slide Intro\n@slide End\n@layout AUTOLAYOUT_TITLE_CONTENT\n"));
    ASSERT_NE(nullptr, deck) << _error;
    const TVKitDocumentClass& d = *deck->pClass;
    Recorder view;
    d.registerCallback(deck, &Recorder::callback, &view);
    // InsertImageAt.1.1 means slide 1 and place 1 on it. The alternative text has two blanks in a
    // row on purpose, to see whether saving and loading keep them.
    d.postKemoCommand(
        deck, ".kemo:TransformDocumentStructure",
        R"({"DataJson":{"type":"string","value":"{\"Transforms\":{\"SlideCommands\":[{\"InsertImageAt.1.1\":{\"url\":\"file:///tmp/user/docs/insertfile/ai_0.png\",\"alt\":\"A harbour  at dusk\"}}]}}"}})",
        false);
    const std::string image =
        R"({"index":1,"text":"","image":{"url":"file:///tmp/user/docs/insertfile/ai_0.png","alt":"A harbour  at dusk"}})";
    EXPECT_NE(std::string::npos,
              values(deck, ".kemo:ExtractDocumentStructure?filter=slides").find(image));
    EXPECT_EQ("0", EngineControls::take(d.getPart(deck))) << "the view stays on its slide";
    waitForWorker();
    ASSERT_EQ(1u, view.ofType(TVKIT_CALLBACK_STATE_CHANGED).size());
    EXPECT_EQ(".kemo:ModifiedStatus=true", view.ofType(TVKIT_CALLBACK_STATE_CHANGED)[0].payload);
    ASSERT_EQ(1u, view.ofType(TVKIT_CALLBACK_INVALIDATE_TILES).size());
    // Just the slide with the picture is repainted, although the view shows another one. No
    // SET_PART comes, as the view does not follow the insertion.
    EXPECT_EQ("EMPTY, 1, 0", view.ofType(TVKIT_CALLBACK_INVALIDATE_TILES)[0].payload);
    EXPECT_TRUE(view.ofType(TVKIT_CALLBACK_SET_PART).empty());

    const std::string copy = "file://" + _dir + "/copy.tvp";
    ASSERT_TRUE(d.saveAs(deck, copy.c_str(), nullptr, nullptr));
    std::ifstream in(copy.substr(7));
    std::stringstream written;
    written << in.rdbuf();
    // The text after the URL runs to the end of the line, so it needs no quoting and its blanks
    // survive. The reloaded deck must give the same picture entry as the one in memory.
    EXPECT_EQ("@slide Intro\n@slide End\n@layout AUTOLAYOUT_TITLE_CONTENT\n@image 1 "
              "file:///tmp/user/docs/insertfile/ai_0.png A harbour  at dusk\n",
              written.str());
    TVKitDocument* reloaded = load(copy);
    ASSERT_NE(nullptr, reloaded) << _error;
    EXPECT_NE(std::string::npos,
              values(reloaded, ".kemo:ExtractDocumentStructure?filter=slides").find(image));

    d.postKemoCommand(deck, ".kemo:Undo", "", false);
    EXPECT_EQ(std::string::npos,
              values(deck, ".kemo:ExtractDocumentStructure?filter=slides").find("\"image\""));
}

// ---------------------------------------------------------------------------------------------
// Parts and their geometry

namespace
{

struct PartsRow
{
    const char* name;
    const char* fileName;
    std::string content;
    std::vector<std::string> identifiers; ///< of every part
    std::string secondInfo;               ///< part 1's information (part 0's for one part)
    std::int64_t width;                   ///< of part 0
    std::int64_t height;
    std::int64_t lastColumn; ///< of part 0
    std::int64_t lastRow;
    // The page rectangles, which the text document alone has here; the other types give an empty
    // text.
    std::string rectangles;
};

class PartsTest : public EngineDocumentTest, public ::testing::WithParamInterface<PartsRow>
{
};

} // namespace

TEST_P(PartsTest, AreNamedSelectedAndMeasuredAsPainted)
{
    const PartsRow& row = GetParam();
    TVKitDocument* doc = load(write(row.fileName, row.content));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;

    const int parts = d.getParts(doc);
    ASSERT_EQ(row.identifiers.size(), static_cast<std::size_t>(parts));
    for (int part = 0; part < parts; ++part)
    {
        const std::string id = EngineControls::take(d.getPartIdentifier(doc, part, 0));
        EXPECT_EQ(row.identifiers[part], id);
        // Identifiers must lead back to the part they came from. For slides they are braced ids
        // and not numbers, so this holds for more than the part's position.
        EXPECT_EQ(part, d.getPartIndex(doc, id.c_str(), 0));
    }
    EXPECT_EQ(nullptr, d.getPartIdentifier(doc, parts, 0));

    // Starts at -1, a value no row expects, so that a size the engine did not set fails.
    std::int64_t width = -1;
    std::int64_t height = -1;
    d.getDocumentSize(doc, &width, &height);
    EXPECT_EQ(row.width, width);
    EXPECT_EQ(row.height, height);
    std::int64_t column = -1;
    std::int64_t lastRow = -1;
    d.getDataArea(doc, 0, &column, &lastRow);
    EXPECT_EQ(row.lastColumn, column);
    EXPECT_EQ(row.lastRow, lastRow);
    EXPECT_EQ(row.rectangles, EngineControls::take(d.getPartRectangles(doc)));

    // The last part becomes the view's: it is the selected one, and named by getPart.
    d.setPartByText(doc, row.identifiers.back().c_str());
    EXPECT_EQ(std::to_string(parts - 1), EngineControls::take(d.getPart(doc)));
    // Asked after the selection, since the expected information says "selected":true for the last
    // part. Each row has at most two parts, so part 1 is the last one.
    EXPECT_EQ(row.secondInfo, EngineControls::take(d.getPartInfo(doc, parts > 1 ? 1 : 0)));
    // Neither a number that is too high nor an id that is well formed but unknown may move the
    // view, so getPart still gives the last part.
    d.setPartByText(doc, "99");
    d.setPartByText(doc, "{5D1DE000-7E57-4000-8000-00000000FFFF}");
    EXPECT_EQ(std::to_string(parts - 1), EngineControls::take(d.getPart(doc)))
        << "unknown parts change nothing";
    EXPECT_EQ("{}", EngineControls::take(d.getPartInfo(doc, parts)));
}

// The size of a sheet follows its cells: 3 columns of 1280 and 2 rows of 256, with the last column
// 2 and the last row 1 counted from 0. The other types have a page of fixed size and report 0 for
// both.
INSTANTIATE_TEST_SUITE_P(
    Documents, PartsTest,
    ::testing::Values(
        PartsRow{"Text",
                 "letter.tvt",
                 "Dear reader,\n",
                 {"0"},
                 R"({"mode":0,"partHasComments":false})",
                 11906,
                 16838,
                 0,
                 0,
                 "0, 0, 11906, 16838"},
        PartsRow{"Sheets",
                 "book.tvs",
                 "a\tb\tc\n1\n@sheet Sums\n",
                 {"0", "1"},
                 R"({"index":1,"name":"Sums","hidden":false,"selected":true})",
                 3 * 1280,
                 2 * 256,
                 2,
                 1,
                 ""},
        PartsRow{
            "Slides",
            "deck.tvp",
            "@slide Intro\nHello\n@slide Bye\n",
            {"{5D1DE000-7E57-4000-8000-000000000000}", "{5D1DE000-7E57-4000-8000-000000000001}"},
            R"({"index":1,"name":"Bye","id":"{5D1DE000-7E57-4000-8000-000000000001}",)"
            R"("visible":true,"selected":true,"mode":0})",
            14400,
            8100,
            0,
            0,
            ""},
        PartsRow{"Pages",
                 "plan.tvd",
                 "@page Ground\n@page Roof\n",
                 {"0", "1"},
                 R"({"index":1,"name":"Roof","visible":true,"selected":true,"mode":0})",
                 16838,
                 11906,
                 0,
                 0,
                 ""}),
    testsupport::ByName());

TEST_F(EngineDocumentTest, ALongTextHasAPageRectangleForEveryPage)
{
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "Paragraph " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog, and then it does it once more.\n";
    TVKitDocument* doc = load(write("long.tvt", text));
    ASSERT_NE(nullptr, doc) << _error;

    const std::string rectangles = EngineControls::take(doc->pClass->getPartRectangles(doc));
    // The rectangles are separated by ";", so there is one more of them than there are separators.
    // At least three are wanted, so that the distance between pages is tested beyond the first
    // step.
    const std::size_t pages = count(rectangles, ";") + 1;
    ASSERT_GE(pages, 3u);
    // Pages follow each other at 16838 + 284 = 17122, so the top of the third is 34244. The
    // document then ends at 34244 + 16838 = 51082: no space is added after the last page.
    const std::int64_t lastTop = std::int64_t(pages - 1) * (16838 + 284);
    EXPECT_NE(std::string::npos,
              rectangles.find(";0, " + std::to_string(lastTop) + ", 11906, 16838"))
        << rectangles;
    std::int64_t width = 0;
    std::int64_t height = 0;
    doc->pClass->getDocumentSize(doc, &width, &height);
    EXPECT_EQ(11906, width);
    EXPECT_EQ(lastTop + 16838, height);
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(EngineDocumentTest, SaveAsWritesThePlainFormatBesideTheTargetAndReplacesIt)
{
    TVKitDocument* doc = load(write("book.tvs", "a\tb\n@sheet Sums\n1\t2\n"));
    ASSERT_NE(nullptr, doc) << _error;
    // The target exists already, with other content, so the save has to replace it and not just
    // create it.
    const std::string target = write("copy.ods", "an older copy\n");

    EXPECT_TRUE(doc->pClass->saveAs(doc, target.c_str(), nullptr, "TakeOwnership,FromTemplate"));
    EXPECT_EQ("", EngineControls::take(_kit->pClass->getError(_kit)));
    std::ifstream in(target.substr(7));
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ("@sheet Sheet1\na\tb\n@sheet Sums\n1\t2\n", written.str());
    // The source and the copy make two. A third file would be one the engine wrote to first and
    // did not move into place.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(_dir))
        ++files;
    EXPECT_EQ(2u, files) << "no temporary file is left";

    // As comma-separated values, by the format asked for.
    const std::string csv = "file://" + _dir + "/export.csv";
    // The format is given by name here, and above it came from the target's extension. Both sheets
    // come back on reading, so the file holds their directives too and is not just the first
    // sheet.
    EXPECT_TRUE(doc->pClass->saveAs(doc, csv.c_str(), "csv", nullptr));
    TVKitDocument* reread = load(csv);
    ASSERT_NE(nullptr, reread) << _error;
    EXPECT_EQ(2, reread->pClass->getParts(reread));
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), texts(reread, 1));
}

TEST_F(EngineDocumentTest, SaveAsRefusesWhatItCannotWriteAndLeavesNothing)
{
    TVKitDocument* doc = load(write("letter.tvt", "Text\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;

    // A spreadsheet's extension for a text document: the format is known, but not one this
    // document can be saved as.
    const std::string other = "file://" + _dir + "/letter.ods";
    EXPECT_FALSE(d.saveAs(doc, other.c_str(), nullptr, nullptr));
    EXPECT_EQ("Cannot save the document as 'ods'",
              EngineControls::take(_kit->pClass->getError(_kit)));
    // A format that is given has to be right by itself: the extension tvt would do, yet "xyz" is
    // refused.
    EXPECT_FALSE(d.saveAs(doc, ("file://" + _dir + "/letter.tvt").c_str(), "xyz", nullptr));
    EXPECT_FALSE(d.saveAs(doc, ("file://" + _dir + "/letter").c_str(), nullptr, nullptr))
        << "no extension and no format";
    EXPECT_FALSE(d.saveAs(doc, "https://example.invalid/letter.tvt", nullptr, nullptr));
    EXPECT_FALSE(d.saveAs(doc, nullptr, nullptr, nullptr));

    const std::string missing = "file://" + _dir + "/no/such/folder/letter.tvt";
    EXPECT_FALSE(d.saveAs(doc, missing.c_str(), nullptr, nullptr));
    // rfind with position 0 compares the beginning alone, so the rest of the message is left open.
    EXPECT_EQ(0u, EngineControls::take(_kit->pClass->getError(_kit)).rfind("Cannot write '", 0));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(_dir))
        ++files;
    // One file is the document's own source. The refused saves must not leave an empty target or a
    // temporary file behind.
    EXPECT_EQ(1u, files);
}

TEST_F(EngineDocumentTest, SaveAsWritesExportsAndPasswordsButLogsNoPassword)
{
    TVKitDocument* doc = load(write("letter.tvt", "Dear\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    const auto read = [&](const std::string& name)
    {
        std::ifstream in(_dir + '/' + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    // By the target's extension or by the format's name, in any letter case.
    EXPECT_TRUE(d.saveAs(doc, ("file://" + _dir + "/letter.pdf").c_str(), nullptr, nullptr));
    EXPECT_EQ("%PDF-1.7\nDear\n%%EOF\n", read("letter.pdf"));
    // The name has no extension, so the format decides, and its capitals do not matter.
    EXPECT_TRUE(d.saveAs(doc, ("file://" + _dir + "/letter").c_str(), "EPUB", nullptr));
    EXPECT_EQ(0u, read("letter").rfind("EPUB ", 0));

    // The passwords may hold commas: their end markers end them.
    EXPECT_TRUE(d.saveAs(doc, ("file://" + _dir + "/locked.odt").c_str(), "odt",
                         "Foo,Password=a,bPASSWORDEND,PasswordToModify=cPASSWORDTOMODIFYEND"));
    EXPECT_EQ("@password a,b\n@modify-password c\nDear\n", read("locked.odt"));
    const std::string log = EngineControls::take(library().callLog(_kit));
    // The password must not be in the log in any form, while the option around it stays readable:
    // the value is replaced by the word password, and Foo and the end markers are kept.
    EXPECT_EQ(0u, count(log, "a,b"));
    EXPECT_EQ(1u, count(log, "\"Foo,Password=passwordPASSWORDEND,PasswordToModify=password"
                             "PASSWORDTOMODIFYEND\""));
}

// ---------------------------------------------------------------------------------------------
// Input, cursors and selections

namespace
{

/// The boxes of part `part` as the engine reports them, parsed.
std::vector<std::vector<long long>> boxes(TVKitDocument* doc, int part)
{
    std::vector<std::vector<long long>> result;
    std::istringstream in(EngineControls::take(library().getParagraphRectangles(doc, part)));
    std::string box;
    while (std::getline(in, box, ';'))
    {
        std::vector<long long> values;
        std::istringstream numbers(box);
        std::string value;
        while (std::getline(numbers, value, ','))
            values.push_back(std::stoll(value));
        result.push_back(values);
    }
    return result;
}

// Writes a box the way the callbacks do, with a comma and a blank, so it can be compared with a
// payload. The box must have at least four numbers.
std::string boxText(const std::vector<long long>& box)
{
    return std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " + std::to_string(box[2]) +
           ", " + std::to_string(box[3]);
}

/// A key press: a character, or a key code with no character.
struct Press
{
    int charCode;
    int keyCode;
};

constexpr Press keyPress(int keyCode)
{
    return {0, keyCode};
}
constexpr Press charPress(int code)
{
    return {code, 0};
}

// Unscoped and based on int, so a key can be joined with modifier bits and passed on: Ctrl | Home
// is 0x2000 + 1028 = 9220. The code 1027, which the tests below use as Right, has no name here.
enum : int
{
    Return = 1280,
    Backspace = 1283,
    Delete = 1286,
    Left = 1026,
    Up = 1025,
    Down = 1024,
    Home = 1028,
    End = 1029
};

struct KeyRow
{
    const char* name;
    std::string content;
    std::vector<Press> presses;
    std::vector<std::string> paragraphs;
    /// What is repainted: the paragraph that changed, everything from it to the end of the
    /// part (paragraphs came or went), or nothing.
    enum
    {
        Paragraph,
        ToTheEnd,
        Nothing
    } repaint;
};

class KeyEditTest : public EngineDocumentTest, public ::testing::WithParamInterface<KeyRow>
{
};

} // namespace

TEST_P(KeyEditTest, EditsAtTheCaretAndRepaintsWhatChanged)
{
    const KeyRow& row = GetParam();
    TVKitDocument* doc = load(write("typed.tvt", row.content));
    ASSERT_NE(nullptr, doc) << _error;
    Recorder view;
    doc->pClass->registerCallback(doc, &Recorder::callback, &view);
    // Taken before the keys are pressed, to check later that the number of paragraphs did not
    // change where a single one was repainted.
    const std::vector<std::vector<long long>> before = boxes(doc, 0);

    // A new view's caret stands after the last character.
    for (const Press& press : row.presses)
    {
        // Type 0 is the press and type 1 the release. Both are sent with the same codes, so a
        // release that typed again would show as a doubled character.
        doc->pClass->postKeyEvent(doc, 0, press.charCode, press.keyCode);
        doc->pClass->postKeyEvent(doc, 1, press.charCode, press.keyCode);
    }
    EXPECT_EQ(row.paragraphs, texts(doc, 0));

    waitForWorker();
    const std::vector<Recorder::Call> repaints = view.ofType(TVKIT_CALLBACK_INVALIDATE_TILES);
    if (row.repaint == KeyRow::Nothing)
    {
        EXPECT_TRUE(repaints.empty());
        // With no change to the text there must be no report about the caret either. The empty
        // lists prove something because the worker has been waited for.
        EXPECT_TRUE(view.ofType(TVKIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR).empty());
        return;
    }
    ASSERT_FALSE(repaints.empty());
    const std::vector<std::vector<long long>> after = boxes(doc, 0);
    const std::string& last = repaints.back().payload;
    if (row.repaint == KeyRow::ToTheEnd)
    {
        // From the top of the first paragraph that changed over the whole page width.
        EXPECT_EQ(0u, last.rfind("0, ", 0)) << last;
    }
    else
    {
        ASSERT_EQ(before.size(), after.size());
        // In the rows that repaint one paragraph, the change is in the last one. Its box after the
        // edit is compared, since typing can change the width.
        EXPECT_EQ(boxText(after.back()) + ", 0, 0", last);
    }
    ASSERT_FALSE(view.ofType(TVKIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR).empty());
    // The caret is shown at the first key; further keys move it without telling again that it is
    // visible.
    EXPECT_EQ(1u, view.ofType(TVKIT_CALLBACK_CURSOR_VISIBLE).size());
}

// The caret starts behind the last character. For the split it goes up to "OneTwo", to its start
// and three to the right, so Return falls between "One" and "Two". Up keeps the offset 3, so in
// the row for Delete it stands at the end of "One", and the next paragraph is joined. The last
// letter of "Café" is two bytes long, and one Backspace takes both.
INSTANTIATE_TEST_SUITE_P(Keys, KeyEditTest,
                         ::testing::Values(KeyRow{"TypesAtTheEnd",
                                                  "One\nTwo\n",
                                                  {charPress('!'), charPress(0xE9)},
                                                  {"One", "Two!\u00e9"},
                                                  KeyRow::Paragraph},
                                           KeyRow{"FourByteCharacter",
                                                  "A\n",
                                                  {charPress(0x1F600)},
                                                  {"A\U0001F600"},
                                                  KeyRow::Paragraph},
                                           KeyRow{"ControlCharactersAreNotText",
                                                  "A\n",
                                                  {charPress(7), charPress(0x7F)},
                                                  {"A"},
                                                  KeyRow::Nothing},
                                           KeyRow{"BackspaceTakesAWholeCharacter",
                                                  "Caf\u00e9\n",
                                                  {keyPress(Backspace)},
                                                  {"Caf"},
                                                  KeyRow::Paragraph},
                                           KeyRow{"ReturnSplitsTheParagraph",
                                                  "OneTwo\nEnd\n",
                                                  {keyPress(Up), keyPress(Home), keyPress(1027),
                                                   keyPress(1027), keyPress(1027),
                                                   keyPress(Return)},
                                                  {"One", "Two", "End"},
                                                  KeyRow::ToTheEnd},
                                           KeyRow{"BackspaceAtTheStartJoins",
                                                  "One\nTwo\n",
                                                  {keyPress(Home), keyPress(Backspace)},
                                                  {"OneTwo"},
                                                  KeyRow::ToTheEnd},
                                           KeyRow{"DeleteAtTheEndJoins",
                                                  "One\nTwo\n",
                                                  {keyPress(Up), keyPress(Delete)},
                                                  {"OneTwo"},
                                                  KeyRow::ToTheEnd},
                                           KeyRow{"LeftThenTypeInTheMiddle",
                                                  "Tag\n",
                                                  {keyPress(Left), charPress('-')},
                                                  {"Ta-g"},
                                                  KeyRow::Paragraph}),
                         testsupport::ByName());

TEST_F(EngineDocumentTest, AClickPlacesTheCaretADragSelectsAndOtherViewsAreTold)
{
    TVKitDocument* doc = load(write("letter.tvt", "First line\nSecond line\nThird\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder mine;
    Recorder theirs;
    d.registerCallback(doc, &Recorder::callback, &mine);
    const int other = d.createView(doc, "");
    d.registerCallback(doc, &Recorder::callback, &theirs);
    d.setView(doc, 0);

    const std::vector<std::vector<long long>> paragraph = boxes(doc, 0);
    ASSERT_EQ(3u, paragraph.size());
    // At the left edge of the second paragraph, then dragged to below the text's end.
    d.postMouseEvent(doc, 0, int(paragraph[1][0]), int(paragraph[1][1] + 10), 1, 1, 0);
    EXPECT_EQ("0 1 0 1 0 0", EngineControls::take(library().getCursor(doc, 0)));
    d.postMouseEvent(doc, 2, 20000, int(paragraph[2][1] + paragraph[2][3] + 5000), 1, 1, 0);
    d.postMouseEvent(doc, 1, 20000, int(paragraph[2][1] + paragraph[2][3] + 5000), 1, 0, 0);
    // A point to the right of the text and below its end counts as the end: paragraph 2, offset 5,
    // behind "Third". The anchor stays where the button went down.
    EXPECT_EQ("0 2 5 1 0 0", EngineControls::take(library().getCursor(doc, 0)));
    EXPECT_EQ("0 2 5 2 5 0", EngineControls::take(library().getCursor(doc, other)))
        << "the other view stays";

    waitForWorker();
    const std::vector<Recorder::Call> selection = mine.ofType(TVKIT_CALLBACK_TEXT_SELECTION);
    ASSERT_FALSE(selection.empty());
    // One ";" between two boxes. The selection covers the second and the third paragraph, not the
    // first.
    EXPECT_EQ(1u, count(selection.back().payload, ";")) << "one box for each of two lines";
    EXPECT_FALSE(mine.ofType(TVKIT_CALLBACK_TEXT_SELECTION_START).empty());
    EXPECT_FALSE(mine.ofType(TVKIT_CALLBACK_TEXT_SELECTION_END).empty());
    const std::vector<Recorder::Call> cursors =
        theirs.ofType(TVKIT_CALLBACK_INVALIDATE_VIEW_CURSOR);
    ASSERT_FALSE(cursors.empty());
    // The other view is told whose caret it is by a viewId, here view 0. It hears of the selection
    // by a callback type of its own, apart from the one for its own selection.
    EXPECT_EQ(0u, cursors.back().payload.rfind(R"({"viewId":"0","rectangle":")", 0))
        << cursors.back().payload;
    EXPECT_FALSE(theirs.ofType(TVKIT_CALLBACK_TEXT_VIEW_SELECTION).empty());

    // Typing replaces the selection; a reset selects nothing.
    d.postKeyEvent(doc, 0, 'X', 0);
    EXPECT_EQ((std::vector<std::string>{"First line", "X"}), texts(doc, 0));
    // Type 2 puts both ends at the point, type 1 then moves the end. With x far to the right the
    // selection is the whole of "First line", 10 bytes.
    d.setTextSelection(doc, 2, int(paragraph[0][0]), int(paragraph[0][1] + 10));
    d.setTextSelection(doc, 1, 20000, int(paragraph[0][1] + 10));
    EXPECT_EQ("0 0 10 0 0 0", EngineControls::take(library().getCursor(doc, 0)));
    waitForWorker();
    // Cleared after a wait, so the single selection report counted below can come from the reset
    // alone. Its empty payload means that nothing is selected.
    mine.clear();
    d.resetSelection(doc);
    waitForWorker();
    ASSERT_EQ(1u, mine.ofType(TVKIT_CALLBACK_TEXT_SELECTION).size());
    EXPECT_EQ("", mine.ofType(TVKIT_CALLBACK_TEXT_SELECTION)[0].payload);
}

TEST_F(EngineDocumentTest, SelectionKeysClicksAndSelectAllMoveTheCaretAndItsAnchor)
{
    // The cursor as "part caret-paragraph caret-offset anchor-paragraph anchor-offset object".
    constexpr int Shift = 0x1000;
    // Bits added to the key code. They lie above the codes used here, so a code and its modifiers
    // can be taken apart again.
    constexpr int Ctrl = 0x2000;
    TVKitDocument* doc = load(write("keys.tvt", "one two, three\nSecond line\nEnd\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder view;
    d.registerCallback(doc, &Recorder::callback, &view);
    const auto key = [&](int keyCode) { d.postKeyEvent(doc, 0, 0, keyCode); };
    const auto cursor = [&] { return EngineControls::take(library().getCursor(doc, 0)); };
    const std::vector<std::vector<long long>> paragraph = boxes(doc, 0);
    ASSERT_EQ(3u, paragraph.size());

    key(Ctrl | Home);
    EXPECT_EQ("0 0 0 0 0 0", cursor()) << "Ctrl+Home: the text's start";
    key(Shift | 1027);
    key(Shift | 1027);
    EXPECT_EQ("0 0 2 0 0 0", cursor()) << "Shift+Right extends, the anchor stays";
    // In "one two, three" the words end at offsets 3, 7 and 14. From 2 the first jump goes to 3
    // and the second over the blank to 7, in front of the comma.
    key(Ctrl | Shift | 1027);
    EXPECT_EQ("0 0 3 0 0 0", cursor()) << "Ctrl+Shift+Right: to the word's end";
    key(Ctrl | Shift | 1027);
    EXPECT_EQ("0 0 7 0 0 0", cursor()) << "past the blank, to the next word's end";
    key(Left);
    EXPECT_EQ("0 0 0 0 0 0", cursor()) << "Left collapses a selection to its start";
    // Down from the start goes to the start of "Second line", and End to its offset 11. Shift
    // keeps the anchor at 0 0 through both, so the selection spans two paragraphs.
    key(Shift | Down);
    key(Shift | End);
    EXPECT_EQ("0 1 11 0 0 0", cursor()) << "Shift+Down, Shift+End";
    key(Ctrl | End);
    EXPECT_EQ("0 2 3 2 3 0", cursor()) << "Ctrl+End: the text's end, nothing selected";
    key(Ctrl | Shift | Home);
    EXPECT_EQ("0 0 0 2 3 0", cursor()) << "Ctrl+Shift+Home selects back to the start";

    // A double click on "two" selects it, a triple click the paragraph; Shift with a click
    // extends what is selected to the point.
    key(Ctrl | Home);
    // From the start five steps to the right lead to offset 5, between the "t" and the "w" of
    // "two". The caret's position on the page is then read from the last report, so the click hits
    // the word whatever the font's widths are.
    for (int i = 0; i < 5; ++i)
        key(1027);
    waitForWorker();
    const std::vector<Recorder::Call> carets =
        view.ofType(TVKIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR);
    ASSERT_FALSE(carets.empty());
    const std::string& caret = carets.back().payload;
    const std::size_t at = caret.find("\"rectangle\":\"");
    ASSERT_NE(std::string::npos, at) << caret;
    // Inside "two", after its "t".
    const int xTwo = std::atoi(caret.c_str() + at + 13);
    const int y0 = int(paragraph[0][1] + 10);
    // A double click comes as two pairs of press and release, the second with a count of 2, as a
    // real mouse would send it. The third pair has a count of 3 and takes the paragraph.
    d.postMouseEvent(doc, 0, xTwo, y0, 1, 1, 0);
    d.postMouseEvent(doc, 1, xTwo, y0, 1, 1, 0);
    d.postMouseEvent(doc, 0, xTwo, y0, 2, 1, 0);
    d.postMouseEvent(doc, 1, xTwo, y0, 2, 1, 0);
    EXPECT_EQ("0 0 7 0 4 0", cursor()) << "the word two (bytes 4 to 7)";
    d.postMouseEvent(doc, 0, xTwo, y0, 3, 1, 0);
    d.postMouseEvent(doc, 1, xTwo, y0, 3, 1, 0);
    EXPECT_EQ("0 0 14 0 0 0", cursor()) << "the whole paragraph";
    // With Shift the press does not set a new anchor: it stays at the paragraph's start from the
    // triple click, and the caret goes to the end of the text.
    d.postMouseEvent(doc, 0, 20000, int(paragraph[2][1] + 10), 1, 1, Shift);
    d.postMouseEvent(doc, 1, 20000, int(paragraph[2][1] + 10), 1, 0, Shift);
    EXPECT_EQ("0 2 3 0 0 0", cursor());

    d.postKeyEvent(doc, 0, 0, Ctrl | End);
    d.postKemoCommand(doc, ".kemo:SelectAll", nullptr, false);
    EXPECT_EQ("0 2 3 0 0 0", cursor()) << "Select All";

    // Tab puts a tab into a text; Ctrl+Tab is not typing.
    d.postKeyEvent(doc, 0, 0, Ctrl | End);
    // The tab adds one byte to "End", so the offset goes from 3 to 4. It stays at 4 after
    // Ctrl+Tab, which shows that this one typed nothing.
    d.postKeyEvent(doc, 0, 9, 1282);
    d.postKeyEvent(doc, 0, 9, Ctrl | 1282);
    EXPECT_EQ("0 2 4 2 4 0", cursor());
    EXPECT_NE(std::string::npos,
              values(doc, ".kemo:VectorPrimitives?partid=0").find(R"("text":"End\t")"));
    waitForWorker();
}

TEST_F(EngineDocumentTest, AWordTypedKeyByKeyIsOneStepToUndoAndRedo)
{
    TVKitDocument* doc = load(write("words.tvt", "Start\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder view;
    d.registerCallback(doc, &Recorder::callback, &view);
    // Sends one key press for each byte, which does for the plain letters used here. No releases
    // are sent; the text comes from the press.
    const auto type = [&](const std::string& text)
    {
        for (const char c : text)
            d.postKeyEvent(doc, 0, c, 0);
    };
    const auto undo = [&] { d.postKemoCommand(doc, ".kemo:Undo", "", false); };
    // Together with the "x" this makes five steps: a blank, "one", a blank, "two" and the "x". The
    // Left in between parts the "x" from the word, so it is not joined to it.
    type(" one two");
    d.postKeyEvent(doc, 0, 0, Left);
    type("x");
    EXPECT_EQ((std::vector<std::string>{"Start one twxo"}), texts(doc, 0));

    // The character typed elsewhere is a step of its own, then each word and each blank.
    undo();
    EXPECT_EQ((std::vector<std::string>{"Start one two"}), texts(doc, 0));
    undo();
    EXPECT_EQ((std::vector<std::string>{"Start one "}), texts(doc, 0));
    // Two undos take the blank and "one", which leaves "Start ". The redo brings back "one" as a
    // whole, not letter by letter.
    undo();
    undo();
    EXPECT_EQ((std::vector<std::string>{"Start "}), texts(doc, 0));
    d.postKemoCommand(doc, ".kemo:Redo", "", false);
    EXPECT_EQ((std::vector<std::string>{"Start one"}), texts(doc, 0));

    // Typing after an undo starts a step of its own.
    type("s");
    // The "s" stands right behind "one" but must not be joined to that step: if it were, this undo
    // would take the whole word.
    undo();
    EXPECT_EQ((std::vector<std::string>{"Start one"}), texts(doc, 0));
    // The recorder goes with the test: the callbacks it is due first.
    waitForWorker();
}

TEST_F(EngineDocumentTest, ACellCursorTakesTypedTextAndRepaintsItsRow)
{
    TVKitDocument* doc = load(write("book.tvs", "a\tb\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder view;
    d.registerCallback(doc, &Recorder::callback, &view);

    // Columns are 1280 wide and rows 256 high: 1285 falls into column 1 and 517 into row 2,
    // counted from 0.
    d.postMouseEvent(doc, 0, 1280 + 5, 2 * 256 + 5, 1, 1, 0); // B3
    d.postKeyEvent(doc, 0, '7', 0);
    d.postKeyEvent(doc, 0, 0, Return);
    // Moves the cell cursor to the first cell without a click, which is the third cursor report.
    // The function's name and its opening bracket then take the place of the "a".
    d.setA11yCaretInCell(doc, 0, 0, false);
    d.completeFunction(doc, "SUM");
    // Typing into B3 creates the third row, which is listed with its empty first cell; nothing is
    // listed for the empty second row.
    EXPECT_EQ((std::vector<std::string>{"=SUM(", "b", "", "7"}), texts(doc, 0));
    EXPECT_EQ("=SUM(", EngineControls::take(d.getA11yFocusedParagraph(doc)));
    EXPECT_EQ(-1, d.getA11yCaretPosition(doc));

    waitForWorker();
    const std::vector<Recorder::Call> cells = view.ofType(TVKIT_CALLBACK_CELL_CURSOR);
    ASSERT_EQ(3u, cells.size());
    // B3 is at 1 * 1280 and 2 * 256 = 512. Return moves the cursor one row down, to 768, and
    // changes no cell.
    EXPECT_EQ("1280, 512, 1280, 256", cells[0].payload);
    EXPECT_EQ("1280, 768, 1280, 256", cells[1].payload);
    const std::vector<Recorder::Call> repaints = view.ofType(TVKIT_CALLBACK_INVALIDATE_TILES);
    // Two edits, two repaints: moving the cursor repaints nothing. The width 2560 is that of both
    // columns, as a row is repainted whole.
    ASSERT_EQ(2u, repaints.size());
    // The new row and everything below it, then the first row alone.
    EXPECT_EQ("0, 512, 2560, 256, 0, 0", repaints[0].payload);
    EXPECT_EQ("0, 0, 2560, 256, 0, 0", repaints[1].payload);
}

TEST_F(EngineDocumentTest, ObjectsAreSelectedByPointOrIdAndKeepTheirIdWhenSlidesMove)
{
    TVKitDocument* doc = load(write("deck.tvp", "@slide A\nfirst\nsecond\n@slide B\nthird\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder view;
    d.registerCallback(doc, &Recorder::callback, &view);

    const std::vector<std::vector<long long>> lines = boxes(doc, 0);
    ASSERT_EQ(2u, lines.size());
    // The id is taken from the engine and not assumed. It is wider than 32 bits, so code that cut
    // it on the way would find no object or the wrong one.
    const unsigned long long second = library().getObjectId(doc, 0, 1);
    EXPECT_GT(second, 0xFFFFFFFFull) << "ids use all 64 bits";
    // 10 inside the box of the second line hits its object. The cursor then names it in its last
    // field, with the caret behind the 6 letters of "second".
    d.postMouseEvent(doc, 0, int(lines[1][0] + 10), int(lines[1][1] + 10), 1, 1, 0);
    EXPECT_EQ("0 1 6 1 6 " + std::to_string(second),
              EngineControls::take(library().getCursor(doc, 0)));
    d.selectObjects(doc, "12, 99");
    EXPECT_EQ("0 1 6 1 6 0", EngineControls::take(library().getCursor(doc, 0)))
        << "unknown ids select nothing";
    // Working on an object by its id selects it again, which gives the third selection report. The
    // log has to show the id in full and the negative number with its sign.
    d.setObjectHandle(doc, second, 1, 0, 2, -1, 100, 200, true);
    EXPECT_NE(std::string::npos, EngineControls::take(library().callLog(_kit))
                                     .find("document.setObjectHandle(" + std::to_string(second) +
                                           ", 1, 0, 2, -1, 100, 200, true)"));
    waitForWorker();
    const std::vector<Recorder::Call> selections = view.ofType(TVKIT_CALLBACK_GRAPHIC_SELECTION);
    ASSERT_EQ(3u, selections.size());
    EXPECT_EQ(boxText(lines[1]), selections[0].payload);
    EXPECT_EQ("EMPTY", selections[1].payload);
    EXPECT_EQ(boxText(lines[1]), selections[2].payload);

    // The first slide moves behind the second: its identifier and its objects go with it.
    const std::string first = EngineControls::take(d.getPartIdentifier(doc, 0, 0));
    // The target 2 is a position between the slides as they stand now, so it means behind the
    // second one. The slide that was 0 becomes 1.
    d.moveSelectedParts(doc, 2, false, -1);
    EXPECT_EQ(first, EngineControls::take(d.getPartIdentifier(doc, 1, 0)));
    EXPECT_EQ(second, library().getObjectId(doc, 1, 1));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), texts(doc, 1));
    EXPECT_EQ("1", EngineControls::take(d.getPart(doc))) << "the view stays on its slide";
    // Selected and copied in front.
    d.selectPart(doc, "0", 1);
    // With the third argument true the selected slide is copied and not moved: "third" is now in
    // front, and the original follows. The copy gets an identifier of its own.
    d.moveSelectedParts(doc, 0, true, -1);
    EXPECT_EQ(3, d.getParts(doc));
    EXPECT_EQ((std::vector<std::string>{"third"}), texts(doc, 0));
    EXPECT_NE(EngineControls::take(d.getPartIdentifier(doc, 0, 0)),
              EngineControls::take(d.getPartIdentifier(doc, 1, 0)));
    waitForWorker(); // the view's recorder goes with the test
}

TEST_F(EngineDocumentTest, DialogsTakeTypedTextAndARecalculationReportsItsProgress)
{
    TVKitDocument* doc = load(write("book.tvs", "1\n"));
    ASSERT_NE(nullptr, doc) << _error;
    const TVKitDocumentClass& d = *doc->pClass;
    Recorder view;
    d.registerCallback(doc, &Recorder::callback, &view);
    d.postKemoCommand(doc, ".kemo:GoToDialog", "", false);
    waitForWorker();
    const std::vector<Recorder::Call> created = view.ofType(TVKIT_CALLBACK_JSDIALOG);
    ASSERT_EQ(1u, created.size());
    // 5 is the length of "id": with its quotes and colon; stoull reads up to the comma. The first
    // such member is the window's own, ahead of those of its children.
    const std::size_t at = created[0].payload.find("\"id\":") + 5;
    const std::uint64_t windowId = std::stoull(created[0].payload.substr(at));

    // The field goes from "A" to "A12", and taking away one character before the caret leaves
    // "A1". These three changes give three updates, with the creation four reports; the key for
    // the unknown window adds none.
    d.postWindowKeyEvent(doc, windowId, 0, 'A', 0);
    d.postExtTextInputEvent(doc, windowId, 2, "12");
    d.removeTextContext(doc, windowId, 1, 0);
    d.postWindowKeyEvent(doc, windowId + 100, 0, 'Z', 0); // no such window
    d.postKemoCommand(doc, ".kemo:CalculateHard", "", false);
    waitForWorker();
    const std::vector<Recorder::Call> dialogs = view.ofType(TVKIT_CALLBACK_JSDIALOG);
    ASSERT_EQ(4u, dialogs.size());
    EXPECT_NE(std::string::npos, dialogs[3].payload.find(R"("action":"update")"));
    EXPECT_NE(std::string::npos, dialogs[3].payload.find(R"("text":"A1")")) << dialogs[3].payload;

    std::vector<std::pair<int, std::string>> progress;
    // Walks through `calls` without the lock, which holds because the worker has been waited for
    // and nothing else fires. The range check relies on the type for a value lying between those
    // for start and finish.
    for (const Recorder::Call& call : view.calls)
        if (call.type >= TVKIT_CALLBACK_STATUS_INDICATOR_START &&
            call.type <= TVKIT_CALLBACK_STATUS_INDICATOR_FINISH)
            progress.emplace_back(call.type, call.payload);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{
                  {TVKIT_CALLBACK_STATUS_INDICATOR_START, "Recalculating"},
                  {TVKIT_CALLBACK_STATUS_INDICATOR_SET_VALUE, "50"},
                  {TVKIT_CALLBACK_STATUS_INDICATOR_SET_VALUE, "100"},
                  {TVKIT_CALLBACK_STATUS_INDICATOR_FINISH, ""}}),
              progress);
}
