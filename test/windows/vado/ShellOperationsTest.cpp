// The bridge's small shell operations, through the bridge rows that run them: the end of a
// save and the close that waited for it, bringing a tab to the front, closing every window,
// printing through the stand-in engine's PDF and the print program, links, the plain message
// page, and a presentation's windows across one, two and three monitors.

#include "windows/vado/ShellOperations.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/HyperlinkPolicy.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "kit/TVKitWrapper.hpp"
#include "platform/linux/FakeShellQuery.hpp"
#include "test/TempFolder.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/windows/vado/BridgeFixture.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vadotest::BridgeTest;

// The path keeps its `..` step. A caller that compares it with what the shell launches must
// normalise it first, while the command line in `runPrintProgram` can use it as it is.
std::string scriptPathForTest()
{
    return std::string(TV_INSTALL_DIR) + "/../Kestrova";
}

// -- the end of a save --

/// Document windows that only record what they are posted.
class SaveEndTest : public vadotest::ShellWindowsTest
{
protected:
    // `addTab` is followed by setting `window` by hand, because the end of a save finds its window
    // through the tab's handle. With 0 there, the window's own state is not reached, as
    // `ASaveEndWithoutItsWindowOnlyEndsTheSave` shows.
    SaveEndTest()
    {
        _state = _windows.createDocumentWindow();
        _tab = &_windows.addTab(*_state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
        _tab->window = _state->hwnd;
        _windows.activateTab(_state->hwnd, _tab->id);
    }

    // The close of a tab is posted, not carried out inside `processMessage`, so the queue has to
    // be pumped before `_appMessages` can show it.
    void send(const std::u16string& message)
    {
        processMessage(_windows, *_tab, message);
        _platform.pumpPending();
    }

    WindowState* _state = nullptr;
    DocumentTab* _tab = nullptr;
};

TEST_F(SaveEndTest, TheCloseThatWaitedForTheSaveGoesOnUnlessThePageAsksItsUser)
{
    struct Case
    {
        std::u16string message;
        // Set before the message: a close of the tab is waiting for this save to end.
        bool closeAfterSave;
        // Set before the message: a discard was asked for and waits for the save to end.
        bool discardSaveRequested;
        // What follows.
        bool closesTheTab;
        // The whole window was closing, and the failed save calls that off, so `closing` drops
        // back to false.
        bool stopsTheWindowsClose;
        // The window's `discardDue` is set to one second after the current tick.
        bool armsTheDiscard;
    };
    // The plain `MSG SAVEFAILED` still lets a waiting close go on; only the `prompt` form holds it
    // back. A `CALL` with `saveCompleted` releases the close like the messages do, but leaves a
    // requested discard pending, as the last row shows.
    const Case cases[] = {
        {u"MSG SAVECOMPLETED", false, false, false, false, false},
        {u"MSG SAVECOMPLETED", true, false, true, false, false},
        {u"MSG SAVECOMPLETED", true, true, true, false, true},
        {u"MSG RECOVEREDSAVED", true, false, true, false, false},
        {u"MSG SAVEFAILED", true, false, true, false, false},
        {u"MSG SAVEFAILED", false, true, false, false, true},
        {u"MSG SAVEFAILED prompt", true, true, false, true, false},
        {u"CALL 3 saveCompleted 1", false, false, false, false, false},
        {u"CALL 4 saveCompleted 1", true, true, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Util::utf16ToUtf8(c.message) + (c.closeAfterSave ? " closing" : "") +
                     (c.discardSaveRequested ? " discarding" : ""));
        Log::CaptureForTest log("information");
        // The tab and window are put back to the same starting point for each row, since the rows
        // share them. `closing` starts true so that a row calling the close off is visible, and
        // `discardDue` starts at 0 so that a deadline armed by an earlier row cannot count for
        // this one.
        _tab->saveRunning = true;
        _tab->closeAfterSave = c.closeAfterSave;
        _tab->discardSaveRequested = c.discardSaveRequested;
        _state->closing = true;
        _state->discardDue = 0;
        _appMessages.clear();
        send(c.message);

        EXPECT_FALSE(_tab->saveRunning);
        EXPECT_FALSE(_tab->closeAfterSave);
        // The posted message carries the tab's id, not a pointer. Where a close is expected it
        // must come exactly once: a second one would make the count 2 and fail the row.
        const std::pair<std::uint32_t, std::uintptr_t> close{WM_CLOSE_TAB, _tab->id};
        EXPECT_EQ(c.closesTheTab, std::ranges::count(_appMessages, close) == 1);
        // The warning belongs to a close that goes on despite a failed save. The `prompt` row
        // begins with the same text, but closes nothing and so must not log it.
        EXPECT_EQ(c.closesTheTab && c.message.starts_with(u"MSG SAVEFAILED"),
                  log.contains("Tab " + std::to_string(_tab->id) +
                               " closes although the save its close waited for failed"));
        EXPECT_EQ(c.stopsTheWindowsClose, !_state->closing);
        EXPECT_EQ(c.stopsTheWindowsClose,
                  log.contains("Tab " + std::to_string(_tab->id) +
                               " stays open: the save its close waited for failed"));
        // The deadline is compared exactly, which works only while the platform's tick count
        // stands still between the send and this line.
        EXPECT_EQ(c.armsTheDiscard, _state->discardDue == _platform.tickCount() + 1000);
        // Only the save ends of the page's messages re-arm the discard.
        EXPECT_EQ(c.discardSaveRequested && !c.armsTheDiscard, _tab->discardSaveRequested);
    }
}

TEST_F(SaveEndTest, ASaveEndWithoutItsWindowOnlyEndsTheSave)
{
    _tab->saveRunning = true;
    _tab->closeAfterSave = true;
    _tab->discardSaveRequested = true;
    // A handle of 0 belongs to no window, so the lookup finds nothing to close or to arm. The
    // three flags on the tab must be cleared all the same, or the tab would look as if it were
    // still saving.
    _tab->window = 0;
    // These two values are known beforehand, so the checks below can tell that the window's state
    // was left alone even though the tab had a close and a discard waiting.
    _state->closing = true;
    _state->discardDue = 0;
    saveEndedThenClose(_windows, *_tab, false);
    EXPECT_FALSE(_tab->saveRunning);
    EXPECT_FALSE(_tab->closeAfterSave);
    EXPECT_FALSE(_tab->discardSaveRequested);
    EXPECT_TRUE(_state->closing);
    EXPECT_EQ(0u, _state->discardDue);
}

// -- bringing to the front, closing every window --

TEST_F(BridgeTest, BringToFrontShowsTheTabInItsWindowAndNothingElse)
{
    DocumentTab& first = documentTab();
    WindowState& state = *_windows.findWindow(first.window.load());
    DocumentTab& second = _windows.addTab(state, "b.odt", "file:///tmp/b.odt", TabMode::Document);
    second.window = state.hwnd;
    // The second tab is made the active one, so that bringing the first to the front has something
    // to change.
    _windows.activateTab(state.hwnd, second.id);
    // Only the active tab inside the window may change. The platform's foreground window is noted
    // here to show that the message does not raise anything on the desktop.
    const ui::WindowHandle foreground = _platform.foregroundWindow();

    send(first, u"MSG BRING_TO_FRONT");
    EXPECT_EQ(first.id, state.activeTab);
    EXPECT_EQ(foreground, _platform.foregroundWindow());
    // The count is taken after the first switch. Asking again for a tab that is already shown must
    // not count as another activation.
    const std::uint64_t activations = _windows.activationCount();
    send(first, u"MSG BRING_TO_FRONT");
    EXPECT_EQ(activations, _windows.activationCount()) << "shown already";

    // A failed save that a close waited for shows its tab too.
    _windows.activateTab(state.hwnd, second.id);
    // With both flags set, the failed save has a tab's close and a window's close to call off. The
    // hidden tab must come forward as well, since its page is about to ask the user something.
    first.closeAfterSave = true;
    state.closing = true;
    send(first, u"MSG SAVEFAILED prompt");
    EXPECT_EQ(first.id, state.activeTab);
    EXPECT_FALSE(state.closing);
}

// The windows here really go away: the procedure notes each `WM_CLOSE`, then the default handling
// destroys the window. This differs from `SaveEndTest`, where the posted messages are only
// recorded.
class CloseAllTest : public vadotest::ShellWindowsTest
{
protected:
    CloseAllTest()
        : ShellWindowsTest(
              [this](ui::Message& message)
              {
                  if (message.id == ui::WM_CLOSE)
                      _closed.push_back(message.window);
                  // `WM_NCDESTROY` is the last message a window receives, so its state is dropped
                  // here and not earlier, while other messages could still look it up.
                  if (message.id == ui::WM_NCDESTROY)
                      _windows.windowDestroyed(message.window);
                  return _platform.defaultProcedure(message);
              })
    {
    }

    // Handles in the order their `WM_CLOSE` arrived; the order itself is what the test compares.
    std::vector<ui::WindowHandle> _closed;
};

TEST_F(CloseAllTest, ExitTestAndQuitCloseEveryWindowInHandleOrder)
{
    for (const std::u16string message : {u"MSG EXIT_TEST", u"MSG kemo .kemo:Quit"})
    {
        SCOPED_TRACE(Util::utf16ToUtf8(message));
        std::vector<ui::WindowHandle> made;
        // Only the handles are kept, because the window states are gone once the closes have been
        // pumped.
        for (int i = 0; i < 3; ++i)
            made.push_back(_windows.createDocumentWindow()->hwnd);
        // The message comes from a tab in the middle window, which shows that the sender's own
        // window gets no special place in the order.
        WindowState& state = *_windows.findWindow(made[1]);
        DocumentTab& tab = _windows.addTab(state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
        tab.window = state.hwnd;
        _closed.clear();
        processMessage(_windows, tab, message);
        _platform.pumpPending();
        // Creation order need not be handle order, so the expected list is sorted. Comparing whole
        // lists also catches a window that is closed twice or left out.
        std::ranges::sort(made);
        EXPECT_EQ(made, _closed);
        for (const ui::WindowHandle window : made)
            EXPECT_FALSE(_platform.isWindow(window));
        EXPECT_TRUE(_windows.windows().empty());
        // The tab is removed by hand, so that the second message starts without the first round's
        // tab.
        _windows.eraseTab(tab.id);
    }
}

// -- printing --

class PrintTest : public BridgeTest
{
protected:
    PrintTest()
    {
        // The print program is looked up relative to the installation, so both settings point at
        // the test's installed tree. The executable folder is given with its trailing slash.
        DesktopPaths::setInstallationFolderForTest(TV_INSTALL_DIR);
        ShellValues::get().exeDir = std::string(TV_INSTALL_DIR) + '/';
    }
    // The body runs before the members are destroyed. The document's entry, which holds a raw
    // pointer to `_document`, is therefore gone before the document itself. The shell does not
    // wait for the print program, so the folders of the PDFs are removed here.
    ~PrintTest() override
    {
        for (const std::string& folder : _folders)
            std::filesystem::remove_all(folder);
        if (_tab != nullptr)
            DocumentData::deallocate(static_cast<std::uint32_t>(_tab->appDocId));
        DesktopPaths::setInstallationFolderForTest(std::string());
    }

    /// The document of a tab loaded by the stand-in engine, as the kit would have it.
    DocumentTab& loadedTab()
    {
        // `_tab` is remembered so that the destructor can release the document data allocated for
        // its `appDocId`.
        _tab = &documentTab("print.odt");
        _kit = kittest::engine().makeKit();
        _document = ovkit::documentLoad(_kit.get(), _file.url(), "{}");
        EXPECT_TRUE(_document);
        // The entry gets a raw pointer only; `_document` keeps the document alive for as long as
        // the tab may print it.
        DocumentData::allocate(static_cast<std::uint32_t>(_tab->appDocId))->ovKitDocument =
            _document.get();
        return *_tab;
    }

    kittest::TempDocument _file{"print.odt"};
    std::shared_ptr<TVKit> _kit;
    // Declared after `_kit`, so the fixture lets go of the document before it lets go of the kit.
    std::shared_ptr<TVKitDocument> _document;
    DocumentTab* _tab = nullptr;
    // The temporary folders found in the launch requests, one for each PDF. A test that prints has
    // to add them here, or they stay behind.
    std::vector<std::string> _folders;
};

TEST_F(PrintTest, EachPrintExportsAPdfOfItsOwnAndStartsThePrintProgramOnIt)
{
    DocumentTab& tab = loadedTab();
    // Loading the document has already called the engine, so the log is emptied to leave only the
    // calls that printing makes.
    kittest::engine().clearCallLog(_kit.get());
    send(tab, u"MSG PRINT");
    send(tab, u"MSG PRINT");

    const std::vector<ui::LaunchRequest> launches = _platform.desktop().launches();
    ASSERT_EQ(2u, launches.size());
    const std::string program =
        std::filesystem::path(scriptPathForTest()).lexically_normal().generic_string();
    for (const ui::LaunchRequest& launch : launches)
    {
        EXPECT_EQ(Util::utf8ToUtf16(program), launch.application);
        const std::string command = Util::utf16ToUtf8(launch.commandLine);
        ASSERT_TRUE(command.starts_with("Kestrova file:///")) << command;
        // Nine characters are skipped: the eight of `Kestrova` and the space after it. What
        // remains is the file URI, which is turned back into a path.
        const std::string pdf = FileUtil::localPathOf(command.substr(9));
        EXPECT_EQ("p.pdf", std::filesystem::path(pdf).filename());
        // Going up twice leads from `p.pdf` through the print's own folder to the system's
        // temporary folder. The fixed file name can be shared by several prints because the folder
        // differs.
        EXPECT_EQ(FileUtil::getSysTempDirectoryPath(),
                  std::filesystem::path(pdf).parent_path().parent_path());
        EXPECT_TRUE(std::filesystem::is_regular_file(pdf)) << pdf;
        _folders.push_back(std::filesystem::path(pdf).parent_path());
        EXPECT_FALSE(launch.inheritDescriptors) << "an outside program holds none of the shell's";
        EXPECT_EQ(0, launch.wait.count()) << "not waited for";
        EXPECT_FALSE(launch.captureOutput);
    }
    ASSERT_EQ(2u, _folders.size());
    EXPECT_NE(_folders[0], _folders[1]);
    EXPECT_EQ(2u, kittest::engine().countCalls(_kit.get(), "document.saveAs("));
    const std::vector<std::string> calls = kittest::engine().callLog(_kit.get());
    // The engine's log quotes the options as they came, without form fields and notes.
    const std::string options = R"("{"ExportFormFields":{"type":"boolean","value":"false"},)"
                                R"("ExportNotes":{"type":"boolean","value":"false"}}")";
    // The folder ties the export to its launch: one export call must name the folder of the first
    // launch and carry these options.
    EXPECT_EQ(1, std::ranges::count_if(calls,
                                       [&](const std::string& call)
                                       {
                                           return call.find(_folders[0]) != std::string::npos &&
                                                  call.find("\"pdf\", " + options) !=
                                                      std::string::npos;
                                       }))
        << testing::PrintToString(calls);
}

TEST_F(PrintTest, NothingIsPrintedBeforeTheDocumentLoadsAndAFailedStartIsLogged)
{
    DocumentTab& tab = documentTab();
    {
        Log::CaptureForTest log("warning");
        send(tab, u"MSG PRINT");
        EXPECT_TRUE(log.contains("PRINT was ignored: the document is not loaded yet"));
    }
    EXPECT_TRUE(_platform.desktop().launches().empty());

    // This is a second tab; the first one stays without a document. The faults below therefore hit
    // a document that could otherwise be printed.
    DocumentTab& loaded = loadedTab();
    {
        // Without a folder of its own the PDF is not written into the shared one.
        const FileUtil::FailForTest noFolder(FileUtil::FaultOp::MakeDirectory,
                                             FileUtil::getSysTempDirectoryPath() + '/', EACCES);
        Log::CaptureForTest log("error");
        send(loaded, u"MSG PRINT");
        EXPECT_TRUE(log.contains("PRINT was not carried out: no temporary folder for the PDF"));
        // The failure comes before the export, so the engine is not asked to write anything.
        EXPECT_EQ(0u, kittest::engine().countCalls(_kit.get(), "document.saveAs("));
    }
    EXPECT_TRUE(_platform.desktop().launches().empty());

    // This scripts the outcome of a launch as a failure. The request is still recorded, which is
    // why the test can read the PDF's path from it afterwards.
    _platform.desktop().scriptLaunch(ui::LaunchResult{false, "ENOENT", std::nullopt, {}});
    Log::CaptureForTest log("error");
    send(loaded, u"MSG PRINT");
    EXPECT_TRUE(log.contains("CreateProcess failed: ENOENT"));
    const std::vector<ui::LaunchRequest> launches = _platform.desktop().launches();
    ASSERT_EQ(1u, launches.size());
    const std::string pdf =
        FileUtil::localPathOf(Util::utf16ToUtf8(launches[0].commandLine).substr(9));
    // The failed start leaves the PDF where it is, so its folder is noted for the destructor.
    _folders.push_back(std::filesystem::path(pdf).parent_path());
    EXPECT_TRUE(std::filesystem::is_regular_file(pdf)) << "the PDF stays";
}

/// Runs the installed print program on `pdf`'s file URI with `path` as its PATH; its exit code.
int runPrintProgram(const std::string& uri, const std::string& path)
{
    // The assignment in front of the command changes `PATH` for this one run only. The single
    // quotes keep a path with spaces in one piece, but a path containing a single quote would
    // break the command.
    const std::string command =
        "PATH='" + path + "' '" + scriptPathForTest() + "' '" + uri + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // `std::system` returns a wait status, not the exit code, so the code has to be extracted. A
    // run that did not end normally gives -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PrintProgramTest, ItHandsThePdfToLpThenDeletesIt)
{
    const testsupport::TempFolder folder("tvprint");
    // A stand-in `lp` that records its arguments.
    const std::string bin = folder.path("bin");
    folder.write("bin/lp", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder.path("lp.args") + "'\n");
    // A command found through `PATH` must be executable, and writing the file does not make it so.
    ASSERT_EQ(0, ::chmod((bin + "/lp").c_str(), 0755));
    const std::string path = bin + ":/usr/bin:/bin";

    folder.write("job one/p.pdf", "%PDF");
    const std::string pdf = folder.path("job one/p.pdf");
    // The space in the folder's name is written as `%20`, so the program has to decode the URI to
    // find the file. Further down, the recorded argument must be the decoded path on a single
    // line, which shows that it was not split at the space.
    EXPECT_EQ(0, runPrintProgram("file://" + folder.path("job%20one/p.pdf"), path));
    std::ifstream args(folder.path("lp.args"));
    std::string first;
    std::string second;
    std::getline(args, first);
    std::getline(args, second);
    // `--` ends the options, so a file name that begins with a dash would still be taken as a
    // file.
    EXPECT_EQ("--", first);
    EXPECT_EQ(pdf, second);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_FALSE(std::filesystem::exists(folder.path("job one"))) << "its emptied folder goes";

    // Without `lp` nothing is printed, and the PDF goes all the same.
    folder.write("two/p.pdf", "%PDF");
    EXPECT_EQ(1, runPrintProgram("file://" + folder.path("two/p.pdf"), "/nonexistent:/bin"));
    EXPECT_FALSE(std::filesystem::exists(folder.path("two/p.pdf")));

    // Only a local file address is taken.
    folder.write("three/p.pdf", "%PDF");
    // The address ends in the path of a file that does exist, so a program that merely cut off the
    // front would delete it. The file must survive the refusal.
    EXPECT_EQ(2, runPrintProgram("https://example.com" + folder.path("three/p.pdf"), path));
    EXPECT_TRUE(std::filesystem::exists(folder.path("three/p.pdf")));
}

// -- links --

class LinkTest : public BridgeTest
{
protected:
    LinkTest() { HyperlinkPolicy::setShellQuery(&_query); }
    // The policy holds a plain pointer to `_query` for the whole process, so it is reset before
    // the member is destroyed.
    ~LinkTest() override { HyperlinkPolicy::setShellQuery(nullptr); }

    FakeShellQuery _query;
};

TEST_F(LinkTest, WebAddressesAndAllowedFilesOpenAndNothingElseDoes)
{
    _query.addFile(u"/home/ada/notes.odt");
    _query.addFile(u"/home/ada/run.sh", FakeShellQuery::Kind::Executable);
    struct Case
    {
        std::string link;
        // Empty when the link must be refused. A file link is opened as a local path, a web or
        // mail address as it was written.
        std::optional<std::u16string> opened;
        std::string warning;
    };
    // The scheme is matched without regard to case, as the `FILE:` row shows. A file address that
    // names a host is refused, and the warning quotes the link; for the refused script it quotes
    // the local path.
    const Case cases[] = {
        {"https://Example.com/a?b=1#c", u"https://Example.com/a?b=1#c", ""},
        {"mailto:ada@example.com", u"mailto:ada@example.com", ""},
        {"file:///home/ada/notes.odt", u"/home/ada/notes.odt", ""},
        {"FILE:///home/ada/notes.odt", u"/home/ada/notes.odt", ""},
        {"file:///home/ada/run.sh", std::nullopt, "link: not opened: /home/ada/run.sh"},
        {"file://server/share/a.odt", std::nullopt, "link: not opened: file://server/share/a.odt"},
        {"ftp://example.com/a", std::nullopt, "link: not opened: ftp://example.com/a"},
        {"javascript:alert(1)", std::nullopt, "link: not opened: javascript:alert(1)"},
    };
    DocumentTab& tab = documentTab();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.link);
        Log::CaptureForTest log("warning");
        // The desktop keeps the opens of the earlier rows, so a row is judged by the difference:
        // one more, or none.
        const std::size_t before = _platform.desktop().shellOpens().size();
        send(tab, Util::utf8ToUtf16("MSG HYPERLINK " + c.link));
        const std::vector<ui::ShellOpenCall> opens = _platform.desktop().shellOpens();
        // A wrong count ends the test here, because `opens.back()` below needs an entry to read.
        ASSERT_EQ(before + (c.opened ? 1 : 0), opens.size());
        if (c.opened)
        {
            EXPECT_EQ(*c.opened, opens.back().target);
            EXPECT_EQ(tab.window.load(), opens.back().owner);
        }
        EXPECT_EQ(!c.warning.empty(), log.contains(c.warning))
            << testing::PrintToString(log.lines());
    }
}

// -- the plain message page --

TEST(MessagePageScriptTest, TheTextsReachThePageOnlyAsJson)
{
    const std::string script =
        messagePageScript("<b>Tom & \"Jerry\"</b>", {"a</script>\n\\b", "\xE2\x80\xA8"});
    EXPECT_EQ("(([style, title, paragraphs]) => {    const sheet = new CSSStyleSheet();    "
              "sheet.replaceSync(style);    document.documentElement.innerHTML = "
              "'<head></head><body></body>';    const heading = document.createElement('h1');    "
              "heading.textContent = title;    document.body.append(heading);    for (const text "
              "of paragraphs) {        const paragraph = document.createElement('p');        "
              "paragraph.textContent = text;        document.body.append(paragraph);    }    "
              "document.adoptedStyleSheets = [sheet];})([\"body {    font-family: sans-serif;    "
              "padding: 2em;    color: #333;    max-width: 36em;}h1 {    color: #c00;    "
              "font-size: 1.3em;}p {    line-height: 1.5;}\",\"<b>Tom & \\\"Jerry\\\"<\\/b>\","
              "[\"a<\\/script>\\n\\\\b\",\"\\u2028\"]]);",
              script);
    EXPECT_EQ(155u, ErrorPageStyle.size());
    // Without paragraphs the list is still present as `[]`, so the page's loop simply has nothing
    // to add.
    EXPECT_TRUE(messagePageScript("T", {}).ends_with(",\"T\",[]]);"));
}

TEST_F(BridgeTest, AFailedRemoteBootstrapShowsItsNoticeInTheEditorFrame)
{
    DocumentTab& tab = documentTab();
    {
        Log::CaptureForTest log("warning");
        send(tab, u"MSG REMOTEBOOTSTRAPFAILED boom");
        EXPECT_TRUE(
            log.contains("A remote bootstrap failure was not shown: there is no editor frame"));
    }
    ui::HeadlessWebView& web = _platform.headlessWebView();
    // The first message found no frame and ran no script. From here on the notice has a place to
    // go, so the two messages below give exactly two scripts.
    tab.editorFrame = web.createFrameForTest(tab.webView);
    send(tab, u"MSG REMOTEBOOTSTRAPFAILED no <kit> here");
    // The notice names the server by its origin only: the path and the query are dropped and the
    // host is put in lower case. Before an address is set, a general wording takes its place.
    tab.editorFormUrl = "https://Docs.Example:8443/browser/zira.html?x=1";
    send(tab, u"MSG REMOTEBOOTSTRAPFAILED boom");
    const std::vector<std::u16string> scripts = web.scriptsForTest(tab.webView, tab.editorFrame);
    ASSERT_EQ(2u, scripts.size());
    EXPECT_EQ(
        Util::utf8ToUtf16(messagePageScript(
            "Cannot open remote document",
            {"Could not open the document from the Tarvelweb server.", "Details: no <kit> here"})),
        scripts[0]);
    EXPECT_EQ(
        Util::utf8ToUtf16(messagePageScript(
            "Cannot open remote document",
            {"Could not open the document from https://docs.example:8443.", "Details: boom"})),
        scripts[1]);
}

// -- a presentation across monitors --

ui::MonitorInfo monitorAt(int left, bool primary)
{
    // The whole area is 1000 by 800, while the second rectangle ends 40 earlier at the bottom. A
    // window that filled only that one would not pass for full screen in `fullScreenOn`.
    const ui::Rect area{left, 0, left + 1000, 800};
    return ui::MonitorInfo{0, area, ui::Rect{left, 0, left + 1000, 760}, primary, 96};
}

class PresentationTest : public BridgeTest
{
protected:
    /// `count` monitors side by side, the first primary; a document tab whose window lies on
    /// monitor `documentOn` and, unless -1, a presentation window on `presentationOn`.
    void setUp(int count, int documentOn, int presentationOn)
    {
        std::vector<ui::MonitorInfo> monitors;
        for (int i = 0; i < count; ++i)
            monitors.push_back(monitorAt(i * 1000, i == 0));
        _platform.desktop().setMonitors(monitors);
        _tab = &documentTab();
        _window = _tab->window.load();
        // The frame lies well inside one monitor, so the platform can tell which one the window is
        // on. For monitor 2 it runs from 2100 to 2700.
        _documentFrame = ui::Rect{documentOn * 1000 + 100, 100, documentOn * 1000 + 700, 600};
        _platform.setWindowPos(_window, _documentFrame, ui::SWP_NOZORDER);
        if (presentationOn < 0)
            return;
        // The presentation's window has no tab of its own; it is tied to the document through the
        // tab's `popupWindow`.
        _popup = _windows.createDocumentWindow()->hwnd;
        _presentationFrame =
            ui::Rect{presentationOn * 1000 + 50, 50, presentationOn * 1000 + 650, 500};
        _platform.setWindowPos(_popup, _presentationFrame, ui::SWP_NOZORDER);
        _tab->popupWindow = _popup;
    }

    /// The monitor (from 0) whose whole area the window fills in full screen; -1 when it is
    /// not in full screen.
    int fullScreenOn(ui::WindowHandle window)
    {
        const WindowState* state = _windows.findWindow(window);
        if (!state || !state->fullScreen)
            return -1;
        const std::optional<ui::Rect> rect = _platform.windowRect(window);
        for (int i = 0; i < 3; ++i)
        {
            if (rect == monitorAt(i * 1000, false).area)
                return i;
        }
        // In full screen, but not filling one of the three possible monitors. The separate value
        // keeps this from passing as "not in full screen".
        return -2;
    }

    /// The monitors the document and the presentation window fill (see `fullScreenOn`).
    using Placed = std::pair<int, int>;
    Placed placed() { return {fullScreenOn(_window), fullScreenOn(_popup)}; }

    DocumentTab* _tab = nullptr;
    ui::WindowHandle _window = 0;
    ui::WindowHandle _popup = 0;
    ui::Rect _documentFrame;
    ui::Rect _presentationFrame;
};

// There is no second monitor to move to, so the exchange changes nothing. Ending the presentation
// must give the document window its old frame back.
TEST_F(PresentationTest, WithOneMonitorTheDocumentTakesItAndThePresentationIsOnlyRaised)
{
    setUp(1, 0, 0);
    send(*_tab, u"MSG FULLSCREENPRESENTATION true");
    EXPECT_TRUE(_windows.findWindow(_window)->presenting);
    EXPECT_EQ(1u, _windows.findWindow(_window)->monitorCount);
    EXPECT_EQ(Placed(0, -1), placed());
    EXPECT_EQ(_popup, _platform.foregroundWindow());

    send(*_tab, u"MSG EXCHANGEMONITORS");
    EXPECT_EQ(Placed(0, -1), placed());

    send(*_tab, u"MSG FULLSCREENPRESENTATION false");
    EXPECT_FALSE(_windows.findWindow(_window)->presenting);
    EXPECT_EQ(-1, fullScreenOn(_window));
    EXPECT_EQ(std::optional<ui::Rect>(_documentFrame), _platform.windowRect(_window));
}

TEST_F(PresentationTest, WithTwoMonitorsThePresentationTakesThePrimaryAndExchangeSwapsThem)
{
    setUp(2, 0, 0);
    send(*_tab, u"MSG FULLSCREENPRESENTATION true");
    EXPECT_EQ(2u, _windows.findWindow(_window)->monitorCount);
    // The presentation gets monitor 0, the primary, although both windows started there, and the
    // document moves over to monitor 1.
    EXPECT_EQ(Placed(1, 0), placed());

    send(*_tab, u"MSG EXCHANGEMONITORS");
    EXPECT_EQ(Placed(0, 1), placed());
    send(*_tab, u"MSG EXCHANGEMONITORS");
    EXPECT_EQ(Placed(1, 0), placed());

    // The frames kept at the first entry come back.
    _windows.leaveFullScreen(_window);
    _windows.leaveFullScreen(_popup);
    EXPECT_EQ(std::optional<ui::Rect>(_documentFrame), _platform.windowRect(_window));
    EXPECT_EQ(std::optional<ui::Rect>(_presentationFrame), _platform.windowRect(_popup));
}

TEST_F(PresentationTest, WithThreeMonitorsEachWindowMovesOnAndTheDocumentStepsAside)
{
    // The presentation on the last monitor moves to the first; the document window, on the
    // first, steps aside to the second.
    setUp(3, 0, 2);
    // Both windows enter full screen where they are, without the presentation message, which would
    // place them by its own rule and lose the starting layout of 0 and 2.
    _windows.enterFullScreen(_window, _platform.monitorFromWindow(_window, {}), true);
    _windows.enterFullScreen(_popup, _platform.monitorFromWindow(_popup, {}), true);
    send(*_tab, u"MSG EXCHANGEMONITORS");
    EXPECT_EQ(Placed(1, 0), placed());
    // The presentation goes from 0 to 1, where the document is, so the document steps on to 2.
    send(*_tab, u"MSG EXCHANGEMONITORS");
    EXPECT_EQ(Placed(2, 1), placed());

    // Without a presentation window the document window moves on alone, wrapping around.
    _tab->popupWindow = 0;
    send(*_tab, u"MSG EXCHANGEMONITORS");
    EXPECT_EQ(0, fullScreenOn(_window));
    _windows.leaveFullScreen(_window);
    EXPECT_EQ(std::optional<ui::Rect>(_documentFrame), _platform.windowRect(_window));
}

TEST_F(PresentationTest, AnExchangeOutsideFullScreenKeepsTheFrameToReturnTo)
{
    // There is no presentation window, and the document's window is not in full screen. The
    // exchange itself must therefore enter full screen, on the next monitor, and save the ordinary
    // frame first.
    setUp(2, 0, -1);
    send(*_tab, u"MSG EXCHANGEMONITORS");
    EXPECT_EQ(1, fullScreenOn(_window));
    _windows.leaveFullScreen(_window);
    EXPECT_EQ(std::optional<ui::Rect>(_documentFrame), _platform.windowRect(_window));
}

TEST_F(PresentationTest, AChangeOfMonitorsPlacesAPresentationAgain)
{
    setUp(1, 0, 0);
    send(*_tab, u"MSG FULLSCREENPRESENTATION true");
    EXPECT_EQ(-1, fullScreenOn(_popup));

    _platform.desktop().setMonitors({monitorAt(0, true), monitorAt(1000, false)});
    // Changing the list of monitors does not move the windows by itself; the message to the
    // document's window does. The stored count then goes from 1 to 2, and the rule for two
    // monitors applies: the presentation on the primary, the document beside it.
    _platform.send(_window, ui::WM_DISPLAYCHANGE);
    EXPECT_EQ(2u, _windows.findWindow(_window)->monitorCount);
    EXPECT_EQ(0, fullScreenOn(_popup));
    EXPECT_EQ(1, fullScreenOn(_window));
}

} // namespace
