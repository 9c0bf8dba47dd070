// Remote documents through the bridge: the local copy that an account tab's page writes (what is
// refused, where the copy goes, how the tab moves to it), the copy read back, the shell's web
// files, and the addresses an account window may open.

#include "windows/vado/RemoteDocuments.hpp"

#include "common/DesktopPaths.hpp"
#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/windows/vado/BridgeFixture.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vadotest::BridgeTest;

namespace
{

// Checks RemoteDocuments both by direct calls and by messages through the bridge. A write makes a
// new file in the temporary folder and moves the tab to it with a new document id, socket and
// address; the read then follows the tab's address. Since the copies go where TMPDIR says, the
// fixture points it at a folder of its own and puts it back afterwards. Refusals are recognised by
// an empty result and the line they log.
class RemoteDocumentsTest : public BridgeTest
{
protected:
    RemoteDocumentsTest()
    {
        // Copied into a string before setenv runs, since the pointer may not outlive that call.
        const char* previous = std::getenv("TMPDIR");
        if (previous)
            _previousTmpDir = previous;
        // _tmp already has its value here: member initializers run before the constructor's body,
        // and the base that owns _data is built before them.
        std::filesystem::create_directories(_tmp);
        ::setenv("TMPDIR", _tmp.c_str(), 1);
    }

    ~RemoteDocumentsTest() override
    {
        if (_previousTmpDir)
            ::setenv("TMPDIR", _previousTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // Done after each test, though only the bundled files test sets the folder, so that it is
        // put back even when an assertion ends that test early.
        DesktopPaths::setInstallationFolderForTest("");
    }

    /// An account tab, with its editor frame's origin.
    DocumentTab& accountTab()
    {
        // documentTab() gives a plain document tab, which may not write; the mode is what turns it
        // into one that may. The origin set here is the one that the written document's data
        // records.
        DocumentTab& tab = documentTab();
        tab.mode = TabMode::Account;
        tab.editorFrameOrigin = "https://cloud.example:443";
        tab.editorFrame = static_cast<ui::FrameId>(7);
        return tab;
    }

    // Builds a call's argument with the JSON library, so that backslashes in a name such as
    // "..\..\x" are escaped and the array stays valid.
    static std::string arrayOf(const std::vector<std::string>& texts)
    {
        Poco::JSON::Array array;
        for (const std::string& text : texts)
            array.add(text);
        std::ostringstream out;
        Poco::JSON::Stringifier::stringify(array, out);
        return out.str();
    }

    /// The files of the temporary folder, by name.
    std::vector<std::string> copies() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(_tmp))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A file that cannot be read gives "<missing>", which keeps it apart from a file that exists
    // and is empty.
    static std::string fileText(const std::string& path)
    {
        std::string text;
        return FileUtil::readFile(path, text) < 0 ? std::string("<missing>") : text;
    }

    // Uses _data of the base class, which is complete by the time this member is initialized.
    std::string _tmp = _data.path("tmp");
    std::optional<std::string> _previousTmpDir;
};

TEST_F(RemoteDocumentsTest, WhatAWriteRefusesAndWhereTheCopyGoes)
{
    DocumentTab& tab = accountTab();
    // Kept to show, after all the rows, that the tab has moved to another document.
    const int oldId = tab.appDocId;
    struct Row
    {
        const char* name;
        std::string argument;
        /// The extension of the copy, or the line a refusal logs.
        std::string outcome;
        // Decides how the outcome is read: as the extension of the copy when true, as the end of
        // the logged line when false.
        bool written;
    };
    const std::string hello = Util::base64Encode("hello");
    // The extension runs from the last dot and keeps its case: "report.final.v2.ODT" gives ".ODT".
    // In "dir.odt/report" the text after the last dot holds a slash, so it is no plain extension.
    // The written rows come first: the refused ones after them then show that the last copy stays
    // in place.
    const Row rows[] = {
        {"SeveralDots", arrayOf({"report.final.v2.ODT", hello}), ".ODT", true},
        {"Climb", arrayOf({"..\\..\\..\\Windows\\evil.docx", hello}), ".docx", true},
        {"ClimbWithSlashes", arrayOf({"../../etc/x.odt", hello}), ".odt", true},
        {"ShortBase64", arrayOf({"a.odt", "aGVsbG8"}), ".odt", true},
        {"EmptyBytes", arrayOf({"a.ods", ""}), ".ods", true},
        {"NoDot", arrayOf({"report", hello}), "the name has no plain extension", false},
        {"TrailingDot", arrayOf({"report.", hello}), "the name has no plain extension", false},
        {"DotInFolder", arrayOf({"dir.odt/report", hello}), "the name has no plain extension",
         false},
        {"Archive", arrayOf({"report.zip", hello}), ".zip is not a document type", false},
        {"NotAnArray", R"({"name":"a.odt"})", "the call has no name and bytes", false},
        {"OneElement", arrayOf({"a.odt"}), "the call has no name and bytes", false},
        {"NumberName", R"([1, "aGVsbG8="])", "the call has no name and bytes", false},
        {"Malformed", "[\"a.odt\",", "the call has no name and bytes", false},
        {"Empty", "", "the call has no name and bytes", false},
    };
    for (const Row& row : rows)
    {
        // A new capture for each row, so that a line logged for one row cannot satisfy the check
        // of another.
        Log::CaptureForTest log("warning");
        const std::string before = tab.tempFile;
        const std::string path = RemoteDocuments::writeRemoteDocFile(_windows, tab, row.argument);
        if (!row.written)
        {
            // A refusal returns an empty path, logs its reason and leaves the tab on the copy it
            // had.
            EXPECT_EQ("", path) << row.name;
            EXPECT_TRUE(log.contains("A remote document was not written: " + row.outcome))
                << row.name;
            EXPECT_EQ(before, tab.tempFile) << row.name;
            continue;
        }
        ASSERT_NE("", path) << row.name;
        const std::filesystem::path written(path);
        // Only the extension of the given name reaches the path. "..\..\..\Windows\evil.docx"
        // therefore ends up directly in the temporary folder, under a generated name.
        EXPECT_EQ(_tmp, written.parent_path().string()) << row.name;
        const std::string file = written.filename().string();
        EXPECT_EQ(0U, file.rfind("vado-remote-", 0)) << row.name;
        // 12 characters for "vado-remote-", 6 for the part that makes the name unique, then the
        // extension: 23 in all for ".docx".
        EXPECT_EQ(12U + 6U + row.outcome.size(), file.size()) << row.name;
        EXPECT_TRUE(file.ends_with(row.outcome)) << row.name;
        // "aGVsbG8" is "hello" without its closing "=". It decodes to nothing, and the write still
        // goes ahead with an empty file, as it does for empty bytes.
        EXPECT_EQ(std::string(row.name) == "ShortBase64" || std::string(row.name) == "EmptyBytes"
                      ? ""
                      : "hello",
                  fileText(path))
            << row.name;
        // The word struct is needed, because the function stat hides the type of the same name.
        struct stat status
        {
        };
        ASSERT_EQ(0, ::stat(path.c_str(), &status));
        // The mask drops the file type bits. What remains must be read and write for the owner and
        // nothing for others.
        EXPECT_EQ(0600U, status.st_mode & 0777) << row.name;
        // Only the one copy is left: the one before was removed.
        EXPECT_EQ(std::vector<std::string>{file}, copies()) << row.name;
        EXPECT_EQ(path, tab.tempFile);
    }
    EXPECT_NE(oldId, tab.appDocId);
    // The name comes from the last row that was written, EmptyBytes; the refusals after it did not
    // change it.
    EXPECT_EQ("a.ods", tab.name);
}

TEST_F(RemoteDocumentsTest, EachWriteGivesTheTabANewRemoteDocument)
{
    DocumentTab& tab = accountTab();
    // Both writes use the same name, so the second shows that the copies are told apart by their
    // generated part.
    const std::string first = RemoteDocuments::writeRemoteDocFile(
        _windows, tab, arrayOf({"Q1 plan.odt", Util::base64Encode("first")}));
    ASSERT_NE("", first);
    // The id and the socket are noted now, because the second write replaces both in the tab.
    const int firstId = tab.appDocId;
    const int firstSocket = tab.fakeSocket;
    EXPECT_EQ("file://" + first, tab.uri);
    // This pointer keeps the first document's data alive to the end of the test. The lookup
    // further down still finds nothing, so it goes by what is registered and not by the object's
    // lifetime.
    const std::shared_ptr<DocumentData> data =
        DocumentData::tryGet(static_cast<std::uint32_t>(firstId));
    ASSERT_NE(nullptr, data);
    EXPECT_TRUE(data->isRemote);
    EXPECT_EQ("https://cloud.example:443", data->remoteOrigin);
    // The window's title shows the name the page gave, not the generated name of the copy.
    EXPECT_EQ(u"Q1 plan.odt - Tarveldesk", _platform.windowText(tab.window.load()));

    const std::string second = RemoteDocuments::writeRemoteDocFile(
        _windows, tab, arrayOf({"Q1 plan.odt", Util::base64Encode("second")}));
    ASSERT_NE("", second);
    EXPECT_NE(first, second);
    EXPECT_NE(firstId, tab.appDocId);
    EXPECT_NE(firstSocket, tab.fakeSocket);
    // The new copy takes the place of the old one, whose file is removed.
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ("second", fileText(second));
    // The unconnected first socket went with its document's data.
    EXPECT_EQ(nullptr, DocumentData::tryGet(static_cast<std::uint32_t>(firstId)));

    // A failed write leaves the tab on its copy (a folder the user cannot write to; the
    // superuser writes anywhere).
    if (::geteuid() != 0)
    {
        // With read and execute but no write permission the folder can still be listed and
        // entered, but no file can be created in it.
        std::filesystem::permissions(_tmp, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
        Log::CaptureForTest log("error");
        EXPECT_EQ("", RemoteDocuments::writeRemoteDocFile(
                          _windows, tab, arrayOf({"b.odt", Util::base64Encode("third")})));
        EXPECT_TRUE(log.contains("its local copy could not be written"));
        // Write permission is given back, since without it the files in the folder could not be
        // removed.
        std::filesystem::permissions(_tmp, std::filesystem::perms::owner_all);
    }
    // Stands outside the block, so it also holds for the superuser, for whom the failed write is
    // skipped.
    EXPECT_EQ(second, tab.tempFile);
    EXPECT_EQ("second", fileText(second));
}

TEST_F(RemoteDocumentsTest, OnlyAnAccountTabWrites)
{
    // The tab keeps the mode documentTab() gave it, and that alone is the reason for the refusal.
    DocumentTab& tab = documentTab();
    const std::string uri = tab.uri;
    Log::CaptureForTest log("warning");
    EXPECT_EQ("", RemoteDocuments::writeRemoteDocFile(_windows, tab,
                                                      arrayOf({"a.odt", Util::base64Encode("x")})));
    EXPECT_TRUE(log.contains("the call is not from an account window"));
    EXPECT_EQ(uri, tab.uri);
    // The mode is checked before a file is made, so a refused call leaves nothing behind.
    EXPECT_TRUE(copies().empty());
}

TEST_F(RemoteDocumentsTest, ThePageLoadsTheCopyAndReadsItsEditsBack)
{
    DocumentTab& tab = accountTab();
    // The replies go to the tab's own page here.
    tab.editorFrame = ui::FrameId::None;
    // A call is "CALL", an id, the method's name and its argument. The id comes back in the reply,
    // which is how the page matches the two.
    send(tab, u"CALL 3 writeRemoteDocFile " +
                  Util::utf8ToUtf16(arrayOf({"memo.odt", Util::base64Encode("original")})));
    ASSERT_FALSE(replies(tab).empty());
    const std::string path = tab.tempFile;
    EXPECT_EQ(u"{\"id\":3,\"reply\":\"" + Util::utf8ToUtf16(path) + u"\"}", replies(tab).back());

    // The page's HULLO connects the copy under its new id.
    listen();
    // The connection is made while HULLO is handled, so the test listens beforehand and accepts
    // around the send.
    accepting([&] { send(tab, u"MSG HULLO"); });
    // The first thing the server reads is the copy's address, a space and the document id.
    EXPECT_EQ("file://" + path + ' ' + std::to_string(tab.appDocId), readServer());

    // The server saved the edits into the copy; the page reads them back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string("edited\0bytes", 12);
    // The 12 bytes are "edited", a zero byte and "bytes". The length is given explicitly because a
    // plain literal would end at the zero, and base64 carries that byte through the text reply.
    send(tab, u"CALL 4 readLocalDocBytes x");
    EXPECT_EQ(u"{\"id\":4,\"reply\":\"" +
                  Util::utf8ToUtf16(Util::base64Encode(std::string("edited\0bytes", 12))) + u"\"}",
              replies(tab).back());

    // A copy that is gone, or an address whose file is missing, reads as nothing.
    Log::CaptureForTest log("error");
    std::filesystem::remove(path);
    EXPECT_EQ("", RemoteDocuments::readLocalDocBytes(tab));
    std::ofstream(path) << "back";
    // The copy exists again and tempFile still names it, yet the read finds nothing once the
    // address points elsewhere: the read goes by uri, not by tempFile.
    const std::string own = tab.uri;
    tab.uri = "file://" + _data.path("missing.odt");
    EXPECT_EQ("", RemoteDocuments::readLocalDocBytes(tab));
    tab.uri = own;
    EXPECT_EQ(Util::base64Encode("back"), RemoteDocuments::readLocalDocBytes(tab));
    // One line for the removed copy and one for the missing address; the successful read between
    // the checks adds none.
    EXPECT_EQ(2U, log.count("The local copy of a remote document cannot be read"));
    // The tab's mode is not asked: a document tab reads its own file.
    EXPECT_EQ(Util::base64Encode("x"), RemoteDocuments::readLocalDocBytes(documentTab()));
}

TEST_F(RemoteDocumentsTest, BundledFilesUpToTheirLimit)
{
    // The files are looked up in the "zira" folder beside the installation's "program" folder, not
    // inside it.
    DesktopPaths::setInstallationFolderForTest(_data.path("program/"));
    std::filesystem::create_directories(_data.path("program"));
    std::filesystem::create_directories(_data.path("zira/images"));
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(_data.path("zira/zira.html")) << "<html>";
    std::ofstream(_data.path("zira/images/full.svg"))
        << std::string(RemoteDocuments::MaxBundledFileBytes, 'a');
    // One byte over the limit, against exactly the limit above: the limit itself is still allowed.
    std::ofstream(_data.path("zira/images/over.svg"))
        << std::string(RemoteDocuments::MaxBundledFileBytes + 1, 'a');

    EXPECT_EQ("<html>", RemoteDocuments::getBundledFile(arrayOf({"zira.html"})));
    // Written out as a number, so that a change of the constant is noticed here: 256 * 1024 =
    // 262144.
    EXPECT_EQ(262144U, RemoteDocuments::getBundledFile(arrayOf({"images/full.svg"})).size());
    {
        // A file that is too large and one that is missing are told the same way, with an empty
        // result, and logged only at debug level. The refused paths below are warnings.
        Log::CaptureForTest log("debug");
        EXPECT_EQ("", RemoteDocuments::getBundledFile(arrayOf({"images/over.svg"})));
        EXPECT_EQ("", RemoteDocuments::getBundledFile(arrayOf({"images/none.svg"})));
        EXPECT_TRUE(log.contains("'images/over.svg' could not be read from VADO's bundled folder"));
    }
    // The path is judged by its form, not by what it leads to: "images//full.svg" and
    // "../zira/zira.html" would both reach files that exist and are refused all the same. Empty
    // segments, a leading dot, a backslash and a drive are refused too.
    for (const char* refused : {"images//full.svg", "../zira/zira.html", "images/.hidden",
                                "images\\full.svg", "C:zira.html", "", "/zira.html", "images/"})
    {
        Log::CaptureForTest log("warning");
        EXPECT_EQ("", RemoteDocuments::getBundledFile(arrayOf({refused}))) << refused;
        EXPECT_TRUE(log.contains("A bundled file was not read: its path leads out of the folder"))
            << refused;
    }
    Log::CaptureForTest log("warning");
    // An object is not the expected array, and an empty array has no first element; both count as
    // a call without a path.
    EXPECT_EQ("", RemoteDocuments::getBundledFile("{}"));
    EXPECT_EQ("", RemoteDocuments::getBundledFile("[]"));
    EXPECT_EQ(2U, log.count("A bundled file was not read: the call has no path"));

    // Through the bridge, from any page.
    DocumentTab& tab = documentTab();
    // Sent from an ordinary document tab: unlike writing a copy, this call does not need an
    // account tab.
    send(tab, u"CALL 5 getBundledFile [\"zira.html\"]");
    EXPECT_EQ(u"{\"id\":5,\"reply\":\"<html>\"}", replies(tab).back());
}

TEST_F(RemoteDocumentsTest, AnAccountWindowOpensOnlyForAWebAddressWithAHost)
{
    // Each address fails for a reason of its own, among them another scheme, an empty host, no
    // scheme at all, and an IPv6 host whose bracket is not closed.
    for (const char* address : {"ftp://files.example/a", "https://", "https:///path", "mailto:x@y",
                                "cloud.example", "", "https://[::1"})
    {
        Log::CaptureForTest log("warning");
        RemoteDocuments::openAccountWindow(_windows, address);
        EXPECT_TRUE(log.contains("Can't open an account window: the address is not valid"))
            << address;
    }
    EXPECT_TRUE(_windows.windows().empty()) << "no window for a refused address";

    // A valid address opens a window at its site's origin, whose completion is handed on.
    std::vector<std::pair<int, DocumentWindows::AccountReady>> requests;
    // Has to be set before a window is opened. It stores the completion instead of running it, so
    // the test decides when, and with what, each request is finished.
    _windows.setAccountViewRequest([&requests](int tabId, DocumentWindows::AccountReady ready)
                                   { requests.emplace_back(tabId, std::move(ready)); });
    // The site is the origin alone: path and query are dropped, scheme and host become lower case,
    // and the port is written out. That gives 443 for https without a port, while the 8080 that
    // was named stays.
    for (const auto& [address, site] :
         {std::pair{"https://cloud.example/apps/files?dir=/", "https://cloud.example:443"},
          std::pair{"HTTP://Cloud.Example:8080/x", "http://cloud.example:8080"}})
    {
        Log::CaptureForTest log("warning");
        RemoteDocuments::openAccountWindow(_windows, address);
        EXPECT_FALSE(log.contains("the address is not valid")) << address;
        ASSERT_FALSE(requests.empty()) << address;
        // The request carries only the tab's id, and the newest request belongs to the address
        // just opened.
        const DocumentTab* tab = _windows.findTab(requests.back().first);
        ASSERT_NE(nullptr, tab) << address;
        EXPECT_EQ(TabMode::Account, tab->mode);
        EXPECT_EQ(site, tab->webAddress);
        EXPECT_FALSE(tab->newAccountWindow);
        EXPECT_TRUE(requests.back().second) << "the completion goes with the view";
        // Without a view the completion does nothing.
        requests.back().second(nullptr);
    }
    // One window for each of the two valid addresses. The document tab below adds the third, and
    // the refused message must not add a fourth.
    EXPECT_EQ(2U, _windows.windows().size());

    DocumentTab& tab = documentTab();
    Log::CaptureForTest log("warning");
    send(tab, u"MSG openremote ftp://files.example/a");
    EXPECT_TRUE(log.contains("Can't open an account window: the address is not valid"));
    EXPECT_EQ(3U, _windows.windows().size()) << "only the document's window joined";
    // The address is the second token: what follows it is not part of it.
    send(tab, u"MSG openremote https://cloud.example/apps 100%zz");
    // Two requests came from the loop, and this is the third. "100%zz" is no valid escape, so the
    // address would have been refused had the rest of the line been taken as part of it.
    ASSERT_EQ(3U, requests.size()) << "the address opened an account window";
    const DocumentTab* opened = _windows.findTab(requests.back().first);
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ("https://cloud.example:443", opened->webAddress);
}

} // namespace
