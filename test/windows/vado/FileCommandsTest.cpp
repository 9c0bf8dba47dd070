// The page's file commands through the bridge, with real files: the Save As offer and the packet
// that reaches the server, copies in other formats through the engine, exported pictures and
// extension bytes written where the user chose, the Open dialog's queue, new documents, the
// clipboard and the crash dump's copy.

#include "common/DesktopPaths.hpp"
#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/Util.hpp"
#include "platform/engine/TVKit.h"
#include "test/windows/vado/BridgeFixture.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/FileCommands.hpp"
#include "windows/vado/FileDialogs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

/// An engine document that only tells its type and records the copies it is asked to save.
struct FakeEngineDocument
{
    // `withOptions` records whether an options pointer was passed at all, so an empty string
    // counts as options and null does not.
    struct Save
    {
        std::string url;
        std::string format;
        bool withOptions = false;
        friend bool operator==(const Save&, const Save&) = default;
    };

    // Static, because the engine's table holds plain function pointers that carry no fixture
    // object. All fake documents therefore share one type and one list of saves; the constructor
    // clears the list but leaves the type.
    static int type;
    static std::vector<Save> saves;

    static int getDocumentType(TVKitDocument*) { return type; }
    static bool saveAs(TVKitDocument*, const char* url, const char* format, const char* options)
    {
        // A null format is recorded as "(none)", since a std::string cannot be built from a null
        // pointer.
        saves.push_back({url, format ? format : "(none)", options != nullptr});
        return true;
    }

    // The document points at the table inside this same object, so the object must stay where it
    // is: a copy's document would still point at the first object's table.
    FakeEngineDocument()
    {
        table.getDocumentType = &FakeEngineDocument::getDocumentType;
        table.saveAs = &FakeEngineDocument::saveAs;
        document.pClass = &table;
        saves.clear();
    }

    // Entries that the constructor does not fill stay null. Code under test that starts to use
    // another engine function needs it added there.
    TVKitDocumentClass table{};
    TVKitDocument document{};
};

int FakeEngineDocument::type = 0;
std::vector<FakeEngineDocument::Save> FakeEngineDocument::saves;

/// A folder where the engine writes an export: "tvexport-XXXXXX" in the temporary folder.
class ExportFolder
{
public:
    ExportFolder()
    {
        std::string folder = (fs::temp_directory_path() / "tvexport-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer; the name is kept once the folder exists.
        if (::mkdtemp(folder.data()) == nullptr)
            throw std::runtime_error("cannot make an export folder");
        _folder = folder;
    }
    ~ExportFolder()
    {
        // The overload with an error code is used because an exception that left a destructor
        // would end the test program.
        std::error_code ignored;
        fs::remove_all(_folder, ignored);
    }
    // A copy would remove the folder a second time, possibly while the other object still uses it.
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;

    std::string path(const std::string& name) const { return _folder + '/' + name; }
    void write(const std::string& name, const std::string& bytes) const
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be read as soon as write returns.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

private:
    std::string _folder;
};

class FileCommandsTest : public vadotest::BridgeTest
{
protected:
    // Most saves go to "out", which has to exist first: a save into a missing folder fails, as a
    // later test checks.
    FileCommandsTest() { fs::create_directories(_data.path("out")); }

    /// Gives the tab the fake engine document of `type`.
    void loadEngineDocument(const DocumentTab& tab, int type)
    {
        // The type is shared, so this also changes what documents loaded earlier report. The
        // document itself is found through the tab's engine-side id.
        FakeEngineDocument::type = type;
        DocumentData::get(static_cast<std::uint32_t>(tab.appDocId))
            ->ovKitDocument.store(&_engine.document);
    }

    /// The user chooses `path` in the next Save dialog.
    void chooseToSave(const std::string& path)
    {
        // The result's second part is the error text; empty means that the dialog worked. With no
        // chosen file either, it stands for a cancel.
        _platform.testUser().saveDialogs().answer(
            ui::FileDialogResult{{Util::utf8ToUtf16(path)}, std::string()});
    }

    std::vector<ui::SaveDialogCall> saveDialogs()
    {
        return _platform.testUser().saveDialogs().calls();
    }

    std::vector<std::u16string> scripts(const DocumentTab& tab)
    {
        return _platform.headlessWebView().scriptsForTest(tab.webView);
    }

    FakeEngineDocument _engine;
};

// The offer of the document's types, the one of its extension selected (appended when the list
// lacks it), and the exact packet that reaches the server: over the recovered document's own
// file it saves the tab's address and takes the recovered content over.
TEST_F(FileCommandsTest, SaveAsOffersTheDocumentsTypesAndSendsTheServerItsPacket)
{
    struct Case
    {
        std::string tabName;
        int documentType;
        bool recovered;
        std::string chosen;
        std::vector<ui::FileFilter> filters;
        std::size_t selected;
        std::u16string defaultExtension;
        /// The packet, with "<chosen>" and "<tab>" for the two addresses.
        std::string packet;
    };
    const std::vector<ui::FileFilter> spreadsheet{
        {u"ODS", u"*.ods"}, {u"XLSX", u"*.xlsx"}, {u"XLS", u"*.xls"}};
    std::vector<ui::FileFilter> withXlsm = spreadsheet;
    withXlsm.push_back({u"XLSM", u"*.xlsm"});
    // "budget.xlsm" has no entry in the spreadsheet list, so XLSM is appended and selected at
    // index 3. "Sheet.XLS" matches the entry at index 2 whatever its case, yet the packet keeps
    // the chosen spelling, XLS. "LETTER.ODT" differs from the tab's name in case alone and still
    // counts as the document's own file.
    const std::vector<Case> cases{
        {"budget.xlsm", 1, false, "out/budget 2.xlsm", withXlsm, 3, u"xlsm",
         "saveas url=<chosen> format=xlsm options="},
        {"Sheet.XLS", 1, false, "out/Sheet.XLS", spreadsheet, 2, u"xls",
         "saveas url=<chosen> format=XLS options="},
        {"letter.odt",
         0,
         true,
         "LETTER.ODT",
         {{u"ODT", u"*.odt"}, {u"RTF", u"*.rtf"}, {u"DOCX", u"*.docx"}, {u"DOC", u"*.doc"}},
         0,
         u"odt",
         "saveas url=<tab> format=ODT options=TakeOwnership"},
    };
    listen();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tabName);
        DocumentTab& tab = documentTab(c.tabName);
        // The entry is registered under the tab's address. Only this case expects TakeOwnership;
        // the others send empty options.
        if (c.recovered)
            RecoveredDocuments::Registry::add({tab.uri, _data.path("backup.odt"), "letter"});
        loadEngineDocument(tab, c.documentType);
        // The page's greeting makes the tab connect, and `accepting` takes that connection. The
        // read that follows consumes the greeting's traffic, so the later read sees the save
        // packet alone.
        accepting([&] { send(tab, u"MSG HULLO"); });
        readServer();
        // The record of dialogs grows over all cases, so each round compares with the count before
        // it.
        const std::size_t dialogsBefore = saveDialogs().size();
        const std::string chosen = _data.path(c.chosen);
        // Has to come before the command, because the dialog is answered while the message is
        // being processed.
        chooseToSave(chosen);

        send(tab, u"MSG kemo .kemo:SaveAs");

        ASSERT_EQ(dialogsBefore + 1, saveDialogs().size());
        const ui::SaveFileDialog dialog = saveDialogs().back().dialog;
        EXPECT_EQ(tab.window.load(), dialog.owner);
        EXPECT_EQ(Util::utf8ToUtf16(c.tabName), dialog.defaultName);
        EXPECT_EQ(c.filters, dialog.filters);
        EXPECT_EQ(c.selected, dialog.selectedFilter);
        EXPECT_EQ(c.defaultExtension, dialog.defaultExtension);
        std::string packet = c.packet;
        // The addresses are known only at run time, so they are filled in here; 8 and 5 are the
        // lengths of the two placeholders.
        if (const std::size_t at = packet.find("<chosen>"); at != std::string::npos)
            packet.replace(at, 8, pickedFileOfPath(chosen).uri);
        if (const std::size_t at = packet.find("<tab>"); at != std::string::npos)
            packet.replace(at, 5, tab.uri);
        EXPECT_EQ(packet, readServer());
        // No script reaches the page when the packet is sent; the cancel notice belongs to the
        // paths that send none.
        EXPECT_TRUE(scripts(tab).empty());
        // Each round uses its own connection, so this one is closed and forgotten before the next
        // tab connects.
        fakeSocketClose(_server);
        _server = -1;
    }
}

// A cancelled or failed dialog, or a chosen name without extension, tells the page and sends
// nothing.
TEST_F(FileCommandsTest, SaveAsThatEndsWithoutSavingTellsThePage)
{
    DocumentTab& tab = documentTab("plain.odt");
    listen();
    accepting([&] { send(tab, u"MSG HULLO"); });
    readServer();
    Log::CaptureForTest log("error");

    // No answer has been set for this dialog, which counts as a cancel. The next two commands
    // cover a name without extension and a dialog that fails.
    send(tab, u"MSG kemo .kemo:SaveAs");
    chooseToSave(_data.path("out/noextension"));
    send(tab, u"MSG kemo .kemo:SaveAs");
    // The error text names the step that failed; it returns in the log as "dialog->SetFileTypes()
    // failed".
    _platform.testUser().saveDialogs().answer(ui::FileDialogResult{{}, "SetFileTypes"});
    send(tab, u"MSG kemo .kemo:SaveAs");

    EXPECT_EQ(3U, saveDialogs().size());
    // Three endings, three identical notices: the page is not told which of them happened.
    EXPECT_EQ(std::vector<std::u16string>(3, u"window.app?.map?.fire('saveascancelled')"),
              scripts(tab));
    EXPECT_EQ(1U, log.count("No file name extension in"));
    EXPECT_EQ(1U, log.count("dialog->SetFileTypes() failed"));
    EXPECT_TRUE(serverIdle());
}

// "downloadas": the engine saves a copy in the format of the name's extension, offered with the
// tab's name; a name without extension shows no dialog.
TEST_F(FileCommandsTest, DownloadAsSavesACopyThroughTheEngine)
{
    DocumentTab& tab = documentTab("report.v2.odt");
    loadEngineDocument(tab, 0);
    const std::string chosen = _data.path("out/report.pdf");
    chooseToSave(chosen);
    send(tab, u"MSG downloadas name=whatever.pdf");
    ASSERT_EQ(1U, saveDialogs().size());
    // Only the extension is taken from the message. The rest is the tab's name without its last
    // extension, so "report.v2.odt" and "whatever.pdf" give "report.v2.pdf".
    EXPECT_EQ(u"report.v2.pdf", saveDialogs()[0].dialog.defaultName);
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"pdf", u"*.pdf"}}), saveDialogs()[0].dialog.filters);
    // The final false says that the engine was given a null options pointer.
    EXPECT_EQ((std::vector<FakeEngineDocument::Save>{{pickedFileOfPath(chosen).uri, "pdf", false}}),
              FakeEngineDocument::saves);

    Log::CaptureForTest log("error");
    // Three refusals before any dialog: no dot, a dot with nothing after it, and no name
    // parameter. The counts of dialogs and saves therefore stay at one.
    send(tab, u"MSG downloadas name=noextension");
    send(tab, u"MSG downloadas name=trailingdot.");
    send(tab, u"MSG downloadas other=x.pdf");
    EXPECT_EQ(1U, saveDialogs().size());
    EXPECT_EQ(1U, log.count("No file name extension in 'downloadas name=noextension'"));
    EXPECT_EQ(1U, log.count("No file name extension in 'downloadas name=trailingdot.'"));
    EXPECT_EQ(1U, log.count("No name parameter in message 'downloadas other=x.pdf'"));
    EXPECT_EQ(1U, FakeEngineDocument::saves.size());
}

// "exportfile" copies the exported picture over the chosen file; "extensionsavefile" writes the
// decoded bytes. A missing source or bad Base64 shows no dialog.
TEST_F(FileCommandsTest, ExportedPicturesAndExtensionBytesAreWrittenWhereTheUserChose)
{
    DocumentTab& tab = documentTab();
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    const ExportFolder exported;
    exported.write("pic.png", picture);
    // The old file is longer than the picture on purpose: a copy that did not cut it short would
    // leave a tail behind the new bytes.
    _data.write("out/old.png", "an older file, much longer than the picture");
    chooseToSave(_data.path("out/old.png"));
    send(tab,
         Util::utf8ToUtf16("MSG exportfile url=" + pickedFileOfPath(exported.path("pic.png")).uri));
    ASSERT_EQ(1U, saveDialogs().size());
    // The proposed name is "image" with the source's extension, not the source's own name
    // "pic.png".
    EXPECT_EQ(u"image.png", saveDialogs()[0].dialog.defaultName);
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"png", u"*.png"}}), saveDialogs()[0].dialog.filters);
    EXPECT_EQ(picture, _data.read("out/old.png"));

    // The length is given because the text holds a zero byte, where a plain literal would end: 6 +
    // 1 + 5 + 1 = 13 bytes.
    const std::string bytes("binary\0bytes\xff", 13);
    chooseToSave(_data.path("out/made by extension.txt"));
    send(tab, Util::utf8ToUtf16("MSG extensionsavefile name=notes%20v1.txt data=" +
                                Util::base64Encode(bytes)));
    ASSERT_EQ(2U, saveDialogs().size());
    // The name is percent-decoded before it is proposed: "notes%20v1.txt" becomes "notes v1.txt".
    EXPECT_EQ(u"notes v1.txt", saveDialogs()[1].dialog.defaultName);
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"txt", u"*.txt"}}), saveDialogs()[1].dialog.filters);
    EXPECT_EQ(bytes, _data.read("out/made by extension.txt"));

    // Without a name the file is "file", offered without a type.
    chooseToSave(_data.path("out/file"));
    send(tab, Util::utf8ToUtf16("MSG extensionsavefile data=" + Util::base64Encode("abc")));
    ASSERT_EQ(3U, saveDialogs().size());
    EXPECT_EQ(u"file", saveDialogs()[2].dialog.defaultName);
    EXPECT_TRUE(saveDialogs()[2].dialog.filters.empty());
    EXPECT_EQ("abc", _data.read("out/file"));

    Log::CaptureForTest log("error");
    // This source lies in an export folder but does not exist, so it is reported as not found
    // rather than refused.
    send(tab, Util::utf8ToUtf16("MSG exportfile url=" +
                                pickedFileOfPath(exported.path("gone.png")).uri));
    send(tab, u"MSG exportfile name=x");
    // "%" is not in the Base64 alphabet, so decoding fails before a dialog could open.
    send(tab, u"MSG extensionsavefile name=a.txt data=%%%");
    send(tab, u"MSG extensionsavefile name=a.txt");
    EXPECT_EQ(3U, saveDialogs().size());
    EXPECT_EQ(1U, log.count("exportfile: source file not found: " + exported.path("gone.png")));
    EXPECT_EQ(1U, log.count("No url parameter in message 'exportfile name=x'"));
    EXPECT_EQ(1U, log.count("extensionsavefile: base64 decode failed"));
    EXPECT_EQ(1U, log.count("extensionsavefile: no data= in message"));

    // A file that cannot be written is logged.
    chooseToSave(_data.path("missing folder/x.txt"));
    // The dialog does open here and gives a path; the failure comes only with the write, because
    // the folder does not exist.
    send(tab,
         Util::utf8ToUtf16("MSG extensionsavefile name=x.txt data=" + Util::base64Encode("abc")));
    EXPECT_EQ(1U, log.count("extensionsavefile: failed to write '" +
                            _data.path("missing folder/x.txt") + "'"));
}

// The page's names reach the Save dialog as bare names: never a path, never a control character.
TEST_F(FileCommandsTest, ProposedNamesAreBareFileNames)
{
    DocumentTab& tab = documentTab("doc1.odt");
    loadEngineDocument(tab, 0);
    struct Case
    {
        std::string message;
        std::u16string proposed;
    };
    // "downloadas" takes just the extension: "x../../.bashrc" gives "bashrc", added to the tab's
    // "doc1". "extensionsavefile" decodes first and then keeps what follows the last slash, so an
    // encoded %2F separates as well. Control characters are dropped: "a%0Ab%01c%7F.txt" gives
    // "abc.txt". Where no usable name is left, as with ".." or "dir/", it is "file".
    const std::vector<Case> cases = {
        {"downloadas name=x../../.bashrc", u"doc1.bashrc"},
        {"downloadas name=doc1./tmp/evil.pdf", u"doc1.pdf"},
        {"extensionsavefile name=..%2F..%2F.bashrc", u".bashrc"},
        {"extensionsavefile name=%2Fetc%2Fcron.d%2Fx", u"x"},
        {"extensionsavefile name=doc1.%2Ftmp%2Fevil", u"evil"},
        {"extensionsavefile name=a%0Ab%01c%7F.txt", u"abc.txt"},
        {"extensionsavefile name=..", u"file"},
        {"extensionsavefile name=dir%2F", u"file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        const std::size_t before = saveDialogs().size();
        // An empty result cancels the dialog, so the proposed name is recorded and no file is
        // written.
        _platform.testUser().saveDialogs().answer(ui::FileDialogResult{});
        std::string message = c.message;
        // These messages need data: without it they end before the dialog, and there would be no
        // name to check.
        if (message.starts_with("extensionsavefile"))
            message += " data=" + Util::base64Encode("abc");
        send(tab, Util::utf8ToUtf16("MSG " + message));
        ASSERT_EQ(before + 1, saveDialogs().size());
        EXPECT_EQ(c.proposed, saveDialogs().back().dialog.defaultName);
    }
}

// "exportfile" offers only what the engine exported: not any file the page names, nor a link
// in an export folder that leads out of it.
TEST_F(FileCommandsTest, ExportFileOffersOnlyTheEnginesExports)
{
    DocumentTab& tab = documentTab();
    const ExportFolder exported;
    _data.write("secret.png", "secret");
    // The link's own path lies inside the export folder, so comparing the path as written would
    // accept it; the link has to be resolved first.
    ASSERT_EQ(0, ::symlink(_data.path("secret.png").c_str(), exported.path("link.png").c_str()));
    Log::CaptureForTest log("error");
    for (const std::string& path :
         {std::string("/proc/self/environ"), _data.path("secret.png"), exported.path("link.png")})
    {
        SCOPED_TRACE(path);
        send(tab, Util::utf8ToUtf16("MSG exportfile url=" + pickedFileOfPath(path).uri));
        // The message ends with the path, so each round counts its own refusal although one
        // capture spans the loop.
        EXPECT_EQ(1U,
                  log.count("exportfile: refusing a file that the engine did not export: " + path));
    }
    EXPECT_TRUE(saveDialogs().empty());
}

// ".kemo:Open" queues every chosen file and wakes the hidden owner window once; a document's
// page returns from its backstage view, a Start page makes way.
TEST_F(FileCommandsTest, OpenQueuesTheChosenFiles)
{
    DocumentTab& tab = documentTab();
    _platform.testUser().openDialogs().answer(ui::FileDialogResult{
        {Util::utf8ToUtf16(_data.path("a.odt")), Util::utf8ToUtf16(_data.path("b c.ods"))}, ""});
    send(tab, u"MSG kemo .kemo:Open");

    const std::vector<ui::OpenFileDialog> asked = _platform.testUser().openDialogs().calls();
    ASSERT_EQ(1U, asked.size());
    EXPECT_EQ(tab.window.load(), asked[0].owner);
    EXPECT_TRUE(asked[0].title.empty());
    EXPECT_TRUE(asked[0].multiSelect);
    ASSERT_EQ(2U, asked[0].filters.size());
    EXPECT_EQ(u"*.*", asked[0].filters[1].pattern);
    EXPECT_TRUE(asked[0].filters[0].pattern.starts_with(u"*.odt;*.fodt;*.docx;"));
    // An entry pairs the bare file name with the file's address, and the queue keeps the order of
    // the choice.
    const std::deque<ShellValues::QueuedFile> expected{
        {"a.odt", pickedFileOfPath(_data.path("a.odt")).uri},
        {"b c.ods", pickedFileOfPath(_data.path("b c.ods")).uri}};
    EXPECT_EQ(expected, ShellValues::get().filesToOpen);
    // Two files are queued but one message is posted, so whoever handles it has to work through
    // the queue.
    EXPECT_EQ((std::vector<Posted>{{WM_OPEN_NEXT_QUEUED_FILE, 0, 0}}), _owner);
    EXPECT_EQ(
        (std::vector<std::u16string>{u"window.app?.map?.backstageView?.returnToDocumentView()"}),
        scripts(tab));

    // A cancel changes nothing.
    _owner.clear();
    // No further answer is set, so this second dialog is cancelled: the queue keeps its two files,
    // nothing is posted and the page gets no second script.
    send(tab, u"MSG kemo .kemo:Open");
    EXPECT_EQ(2U, ShellValues::get().filesToOpen.size());
    EXPECT_TRUE(_owner.empty());
    EXPECT_EQ(1U, scripts(tab).size());
}

// "newdoc": the new file is numbered after those that exist and opens in a tab; a hostile name
// or an unknown type creates nothing.
TEST_F(FileCommandsTest, NewDocumentsAreNumberedAndHostileNamesRefused)
{
    testsupport::TempFolder install{"tvnewdoc"};
    // The templates lie beside the "program" folder, not in it: "templates/Letter.ott" is found
    // under "zira", the default spreadsheet directly under "templates".
    DesktopPaths::setInstallationFolderForTest(install.path("program/"));
    fs::create_directories(install.path("program"));
    install.write("zira/templates/Letter.ott", "letter template");
    install.write("templates/Spreadsheet.ods", "spreadsheet template");
    fs::create_directories(_data.path("docs"));
    // Sends new documents to the test's folder instead of the user's own documents.
    ShellValues::get().testDocumentsDir = Util::utf8ToUtf16(_data.path("docs"));
    _data.write("docs/My Letter.ott", "the user's own");

    DocumentTab& tab = documentTab();
    const std::size_t tabsBefore = _windows.tabs().size();
    // "My Letter.ott" exists, so the first request makes "(1)" and the second, which finds that
    // one too, "(2)". The extension comes from the template. Without a template the base name is
    // not used, and the calc document is named after the default one, "Spreadsheet.ods".
    send(tab, u"MSG newdoc type=writer basename=My%20Letter template=templates/Letter.ott");
    send(tab, u"MSG newdoc type=writer basename=My%20Letter template=templates/Letter.ott");
    send(tab, u"MSG newdoc type=calc basename=ignored");
    EXPECT_EQ("the user's own", _data.read("docs/My Letter.ott"));
    EXPECT_EQ("letter template", _data.read("docs/My Letter (1).ott"));
    EXPECT_EQ("letter template", _data.read("docs/My Letter (2).ott"));
    EXPECT_EQ("spreadsheet template", _data.read("docs/Spreadsheet.ods"));
    std::vector<std::string> opened;
    for (const auto& [id, each] : _windows.tabs())
    {
        // The mode filter leaves out the tab that the test opened to send the messages from.
        if (each.mode == TabMode::NewDocument)
            opened.push_back(each.name);
    }
    EXPECT_EQ(
        (std::vector<std::string>{"My Letter (1).ott", "My Letter (2).ott", "Spreadsheet.ods"}),
        opened);
    EXPECT_EQ(tabsBefore + 3, _windows.tabs().size());

    Log::CaptureForTest log("error");
    // The names cover parent folders, an absolute path, a drive prefix, a leading dot and a
    // backslash; the rest have a template path that leads out, an unknown type, or a missing
    // parameter.
    for (const char16_t* hostile :
         {u"MSG newdoc type=writer basename=..%2F..%2Fevil template=templates/Letter.ott",
          u"MSG newdoc type=writer basename=%2Ftmp%2Fevil template=templates/Letter.ott",
          u"MSG newdoc type=writer basename=C:evil template=templates/Letter.ott",
          u"MSG newdoc type=writer basename=.hidden template=templates/Letter.ott",
          u"MSG newdoc type=writer basename=a%5Cb template=templates/Letter.ott",
          u"MSG newdoc type=writer basename=x template=..%2F..%2Fsecret.ott",
          u"MSG newdoc type=math basename=x template=templates/Letter.ott",
          u"MSG newdoc basename=x", u"MSG newdoc type=writer"})
        send(tab, hostile);
    EXPECT_EQ(tabsBefore + 3, _windows.tabs().size());
    // The four files are the user's own letter, its two numbered successors and the spreadsheet;
    // the refused messages added none.
    EXPECT_EQ(4U, static_cast<std::size_t>(std::distance(fs::directory_iterator(_data.path("docs")),
                                                         fs::directory_iterator())));
    EXPECT_FALSE(fs::exists(_data.path("evil.ott")));
    EXPECT_EQ(1U, log.count("Unexpected type in newdoc message"));
    EXPECT_EQ(1U, log.count("No type parameter in message 'newdoc basename=x'"));
    EXPECT_EQ(1U, log.count("No basename parameter in message 'newdoc type=writer'"));
    // The installation folder is global state, and the temporary one goes away with this test, so
    // it is reset for the tests that follow.
    DesktopPaths::setInstallationFolderForTest("");
}

// A Start page that makes a new document closes for it, once the document has its tab; when
// no document could be made it stays.
TEST_F(FileCommandsTest, AStartPageMakesWayForTheNewDocumentOnlyOnceItHasItsTab)
{
    testsupport::TempFolder install{"tvnewdoc"};
    DesktopPaths::setInstallationFolderForTest(install.path("program/"));
    fs::create_directories(install.path("program"));
    install.write("zira/templates/Letter.ott", "letter template");
    fs::create_directories(_data.path("docs"));
    ShellValues::get().testDocumentsDir = Util::utf8ToUtf16(_data.path("docs"));

    WindowState* state = _windows.createDocumentWindow();
    ASSERT_NE(nullptr, state);
    _windows.showStartTab(state->hwnd);
    // This reference stays in use while the new document's tab is added, so it relies on the tab
    // table keeping references valid when it grows.
    DocumentTab& start = *_windows.findTab(_windows.findWindow(state->hwnd)->activeTab);
    ASSERT_EQ(TabMode::StartPage, start.mode);
    start.webView = makeView(state->hwnd);
    const int startId = start.id;
    // Drops what setting up the window posted, so that the later checks see only the effects of
    // "newdoc".
    _appMessages.clear();
    // The template does not exist, so no document is made.
    processMessage(_windows, start, u"MSG newdoc type=writer basename=x template=none.ott");
    EXPECT_FALSE(start.replacedByDocument);
    // A close request would be posted rather than handled at once. Pumping first makes the empty
    // list below mean that none was sent.
    _platform.pumpPending();
    EXPECT_TRUE(_appMessages.empty()) << "nothing replaced the Start page";
    ASSERT_NE(nullptr, _windows.findTab(startId));

    processMessage(_windows, start,
                   u"MSG newdoc type=writer basename=x template=templates/Letter.ott");
    EXPECT_TRUE(start.replacedByDocument);
    // The lookup runs before the queue is pumped, so it shows the document's tab in place while
    // the Start page's close request is still waiting.
    const auto made = std::find_if(_windows.tabs().begin(), _windows.tabs().end(),
                                   [](const auto& each) { return each.second.name == "x.ott"; });
    EXPECT_NE(_windows.tabs().end(), made) << "the new document has its tab before";
    _platform.pumpPending();
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uintptr_t>>{
                  {WM_CLOSE_TAB, static_cast<std::uintptr_t>(startId)}}),
              _appMessages);
    DesktopPaths::setInstallationFolderForTest("");
}

// The page's text goes on the clipboard alone; the crash dump's copy is saved where chosen.
TEST_F(FileCommandsTest, TextToTheClipboardAndTheCrashDumpsCopy)
{
    DocumentTab& tab = documentTab();
    send(tab, u"MSG TEXTCLIPBOARD caf\u00e9 \u00e0 la carte");
    ASSERT_TRUE(_platform.openClipboard(0));
    const std::optional<ui::Bytes> text = _platform.clipboardData(ui::CF_UNICODETEXT);
    // Closed before the result is checked, so that a failed assertion does not leave the clipboard
    // open.
    _platform.closeClipboard();
    ASSERT_TRUE(text);
    const std::u16string expected = u"caf\u00e9 \u00e0 la carte";
    // Two bytes for each UTF-16 unit and one unit for the terminating zero: the text has 15 units,
    // so (15 + 1) * 2 = 32 bytes.
    ASSERT_EQ((expected.size() + 1) * 2, text->size());
    EXPECT_EQ(expected,
              std::u16string(reinterpret_cast<const char16_t*>(text->data()), expected.size()));
    // The owner is the hidden window, not the tab's, so the text does not depend on the document
    // window staying open.
    EXPECT_EQ(ShellValues::get().hiddenOwnerWindow, _platform.clipboardOwner());

    // No dump pending: no dialog, the empty answer.
    send(tab, u"CALL 1 crashReportSave");
    EXPECT_TRUE(saveDialogs().empty());

    _data.write("CrashDumps/a.dmp", "dump bytes");
    // Longer than the dump, so the exact comparison below also shows that the old content is
    // replaced whole.
    _data.write("out/copy.dmp", "an older copy that is longer");
    ShellValues::get().pendingCrashDump = Util::utf8ToUtf16(_data.path("CrashDumps/a.dmp"));
    chooseToSave(_data.path("out/copy.dmp"));
    send(tab, u"CALL 2 crashReportSave");
    ASSERT_EQ(1U, saveDialogs().size());
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"Crash report", u"*.dmp"}}),
              saveDialogs()[0].dialog.filters);
    EXPECT_EQ("dump bytes", _data.read("out/copy.dmp"));

    // Cancelled, or a copy that fails: the empty answer.
    send(tab, u"CALL 3 crashReportSave");
    Log::CaptureForTest log("warning");
    chooseToSave(_data.path("no folder/copy.dmp"));
    // This call gets as far as copying, which shows that the dump is still pending after one
    // successful save and one cancel.
    send(tab, u"CALL 4 crashReportSave");
    EXPECT_EQ(1U, log.count("Saving a copy of the crash report to " +
                            _data.path("no folder/copy.dmp") + " failed"));
    // Each call gets one reply under its own id, in order. The reply is the saved path on success
    // and empty in the other three cases, so the page cannot tell a cancel from a failed copy.
    EXPECT_EQ((std::vector<std::u16string>{
                  uR"({"id":1,"reply":""})",
                  Util::utf8ToUtf16(R"({"id":2,"reply":")" + _data.path("out/copy.dmp") + "\"}"),
                  uR"({"id":3,"reply":""})",
                  uR"({"id":4,"reply":""})",
              }),
              replies(tab));
}

} // namespace
