// The shell's Save and Open dialogs, the engine's save-location and show-in-folder hooks, and
// the page's notice of a cancelled Save As.

#include "windows/vado/FileDialogs.hpp"

#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

class FileDialogsTest : public vadotest::ShellWindowsTest
{
protected:
    FileDialogsTest()
        : ShellWindowsTest(
              [this](ui::Message& message) -> ui::LResult
              {
                  if (message.id == WM_RUN_SCRIPT)
                  {
                      const std::string* script = message.payload.get<std::string>();
                      _scripts.emplace_back(static_cast<int>(message.lParam),
                                            script ? *script : std::string("(none)"));
                  }
                  return _platform.defaultProcedure(message);
              })
    {
        setEngineFileHookPlatform(&_platform);
    }
    ~FileDialogsTest() override { setEngineFileHookPlatform(nullptr); }

    ui::TestUser& user() { return _platform.testUser(); }

    /// The engine's hook on a thread of its own, as the engine calls it: the text it wrote.
    std::string askFromEngineThread(const char* suggested, std::size_t size)
    {
        std::vector<char> buffer(size + 1, 'x');
        std::thread engine([&] { askSaveLocation(suggested, buffer.data(), size); });
        engine.join();
        if (size == 0)
            return std::string(buffer.begin(), buffer.end());
        return buffer.data();
    }

    std::vector<std::pair<int, std::string>> _scripts;
};

TEST_F(FileDialogsTest, TheSaveDialogSelectsItsTypeAndGivesTheChosenFileAsNameAndUri)
{
    const FileTypeFilters types{{u"ODT", u"*.odt"}, {u"DOCX", u"*.docx"}, {u"Any", u"*"}};
    struct Case
    {
        std::optional<std::size_t> index;
        std::size_t selected;
        std::u16string extension;
    };
    const std::array<Case, 4> cases{{
        {std::nullopt, 0, u"odt"},
        {1, 1, u"docx"},
        {3, 0, u"odt"}, // beyond the list: the first
        {2, 2, u"*"},   // no "*." to take off
    }};
    const ui::WindowHandle owner = ShellValues::get().hiddenOwnerWindow;
    for (const Case& c : cases)
    {
        user().saveDialogs().answer(ui::FileDialogResult{{u"/home/u/My Report.docx"}, {}});
        const PickedFile picked =
            showSaveDialog(_platform, owner, "Report.odt", _data.path(), types, c.index);
        EXPECT_EQ((PickedFile{"My Report.docx", "file:///home/u/My%20Report.docx"}), picked);
        const ui::SaveDialogCall call = user().saveDialogs().calls().back();
        EXPECT_EQ(c.selected, call.dialog.selectedFilter);
        EXPECT_EQ(c.extension, call.dialog.defaultExtension);
        EXPECT_TRUE(call.dialog.strictFileTypes);
        EXPECT_EQ(owner, call.dialog.owner);
        EXPECT_EQ(u"Report.odt", call.dialog.defaultName);
        EXPECT_TRUE(call.folderFound);
        EXPECT_EQ(3U, call.dialog.filters.size());
    }

    // A folder that is not there is passed over without a word; a cancel gives nothing.
    const PickedFile cancelled =
        showSaveDialog(_platform, owner, "", _data.path("missing"), {}, std::nullopt);
    EXPECT_EQ(PickedFile{}, cancelled);
    const ui::SaveDialogCall call = user().saveDialogs().calls().back();
    EXPECT_FALSE(call.folderFound);
    EXPECT_TRUE(call.dialog.filters.empty());
    EXPECT_TRUE(call.dialog.defaultExtension.empty());
}

TEST_F(FileDialogsTest, AFailedStepRaisesItsTextAndAFailedShowIsACancel)
{
    struct Case
    {
        std::string step;
        std::string saveText;
        std::string openText; // empty: the Open dialog goes on
    };
    const std::vector<Case> cases{
        {"CoCreateInstance", "CoCreateInstance(CLSID_FileSaveDialog) failed",
         "CoCreateInstance(CLSID_FileOpenDialog) failed"},
        {"SetFileTypes", "dialog->SetFileTypes() failed", "dialog->SetFileTypes() failed"},
        {"SetDefaultExtension", "dialog->SetDefaultExtension() failed",
         "dialog->SetDefaultExtension() failed"},
        {"GetDisplayName", "item->GetDisplayName() failed", "item->GetDisplayName() failed"},
        {"GetResults", "dialog->GetResults() failed", "dialog->GetResults() failed"},
        {"GetCount", "items->GetCount() failed", "items->GetCount() failed"},
        {"SetOptions", "dialog->SetOptions() failed", ""},
        {"SetTitle", "dialog->SetTitle() failed", ""},
    };
    for (const Case& c : cases)
    {
        user().saveDialogs().answer(ui::FileDialogResult{{}, c.step});
        try
        {
            (void)showSaveDialog(_platform, 0, "a.odt", "", {{u"ODT", u"*.odt"}});
            ADD_FAILURE() << c.step << " did not raise";
        }
        catch (const FileDialogError& error)
        {
            EXPECT_EQ(c.saveText, error.what());
        }

        user().openDialogs().answer(ui::FileDialogResult{{u"/tmp/a.odt"}, c.step});
        if (c.openText.empty())
        {
            EXPECT_EQ(1U, showOpenDialog(_platform, 0, u"", {}, false).size()) << c.step;
            continue;
        }
        try
        {
            (void)showOpenDialog(_platform, 0, u"", {}, false);
            ADD_FAILURE() << c.step << " did not raise";
        }
        catch (const FileDialogError& error)
        {
            EXPECT_EQ(c.openText, error.what());
        }
    }

    user().saveDialogs().answer(ui::FileDialogResult{{u"/tmp/a.odt"}, "Show"});
    EXPECT_EQ(PickedFile{}, showSaveDialog(_platform, 0, "a.odt", "", {}));
    user().openDialogs().answer(ui::FileDialogResult{{u"/tmp/a.odt"}, "Show"});
    EXPECT_TRUE(showOpenDialog(_platform, 0, u"", {}, true).empty());
}

TEST_F(FileDialogsTest, TheOpenDialogGivesEveryChosenFileInOrderAndAddsThemToTheRecentList)
{
    user().openDialogs().answer(
        ui::FileDialogResult{{u"/d/one.odt", u"", u"/d/two ü.ods", u"/d/three"}, {}});
    const FileTypeFilters types{{u"", u"*.odt;*.ods"}, {u"", u"*.*"}};
    const std::vector<PickedFile> picked = showOpenDialog(_platform, 7, u"Open", types, true);
    const std::vector<PickedFile> expected{{"one.odt", "file:///d/one.odt"},
                                           {"two ü.ods", "file:///d/two%20%C3%BC.ods"},
                                           {"three", "file:///d/three"}};
    EXPECT_EQ(expected, picked) << "an item without a path is skipped";
    const ui::OpenFileDialog call = user().openDialogs().calls().back();
    EXPECT_TRUE(call.multiSelect);
    EXPECT_TRUE(call.addToRecent);
    EXPECT_EQ(u"Open", call.title);
    EXPECT_EQ(0U, call.owner) << "an owner that is no window is none";
    ASSERT_EQ(2U, call.filters.size());
    EXPECT_EQ(u"*.*", call.filters[1].pattern);
}

TEST_F(FileDialogsTest, TheSaveLocationHookAnswersWithinItsBufferOnTheEnginesThread)
{
    // An 11-byte address fits a 12-byte buffer with its NUL; a 12-byte one does not.
    user().saveDialogs().answer(ui::FileDialogResult{{u"/a.b"}, {}});
    EXPECT_EQ("file:///a.b", askFromEngineThread("file:///home/u/report.docx", 12));
    user().saveDialogs().answer(ui::FileDialogResult{{u"/ab.c"}, {}});
    EXPECT_EQ("", askFromEngineThread("file:///home/u/report.docx", 12));
    ASSERT_EQ(2U, user().saveDialogs().calls().size());
    const ui::SaveFileDialog dialog = user().saveDialogs().calls().front().dialog;
    EXPECT_EQ(ShellValues::get().hiddenOwnerWindow, dialog.owner);
    EXPECT_EQ(u"report.docx", dialog.defaultName);
    EXPECT_EQ(u"/home/u", dialog.defaultFolder);
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"docx", u"*.docx"}}), dialog.filters);
    EXPECT_EQ(u"docx", dialog.defaultExtension);

    // Too little room: no dialog; none at all leaves the buffer alone.
    EXPECT_EQ("", askFromEngineThread("file:///home/u/report.docx", 11));
    EXPECT_EQ("", askFromEngineThread(nullptr, 11));
    EXPECT_EQ("x", askFromEngineThread("file:///home/u/report.docx", 0));
    EXPECT_EQ(2U, user().saveDialogs().calls().size());

    // A name without "." is its own extension; a failed dialog is answered as a cancel.
    user().saveDialogs().answer(ui::FileDialogResult{{}, "SetFileTypes"});
    EXPECT_EQ("", askFromEngineThread("file:///home/u/README", 4096));
    const ui::SaveFileDialog plain = user().saveDialogs().calls().back().dialog;
    EXPECT_EQ((std::vector<ui::FileFilter>{{u"README", u"*.README"}}), plain.filters);
    EXPECT_EQ(u"README", plain.defaultName);

    // A cancel, and a shell without a platform, answer empty too.
    EXPECT_EQ("", askFromEngineThread("file:///home/u/a.odt", 4096));
    setEngineFileHookPlatform(nullptr);
    EXPECT_EQ("", askFromEngineThread("file:///home/u/a.odt", 4096));
    EXPECT_EQ(4U, user().saveDialogs().calls().size());
}

TEST_F(FileDialogsTest, TheShowInFolderHookRevealsTheLocalFileAndIgnoresNothing)
{
    revealInExplorer(nullptr);
    revealInExplorer("");
    revealInExplorer("file://elsewhere/share/a.odt"); // not a file of this host
    EXPECT_TRUE(_platform.desktop().shellOpens().empty());

    std::thread engine([] { revealInExplorer("file:///home/u/My%20File.odt"); });
    engine.join();
    _platform.desktop().failNextShellOpen();
    revealInExplorer("file:///home/u/gone.odt"); // a failure is silent
    const std::vector<ui::ShellOpenCall> calls = _platform.desktop().shellOpens();
    ASSERT_LE(1U, calls.size());
    EXPECT_EQ(ui::ShellOpenCall::Kind::Reveal, calls[0].kind);
    EXPECT_EQ(u"/home/u/My File.odt", calls[0].target);
}

TEST_F(FileDialogsTest, TheSaveAsMessageNamesTheChosenFileAndTakesARecoveredOneOver)
{
    const std::string tabUri = "file://" + _data.path("Report.odt");
    EXPECT_EQ(
        std::optional<std::string>("saveas url=file:///d/Copy%20of.DOCX format=DOCX options="),
        saveAsMessage(tabUri, PickedFile{"Copy of.DOCX", "file:///d/Copy%20of.DOCX"}));
    // A chosen name without an extension saves nothing.
    for (const char* name : {"README", "dot."})
        EXPECT_EQ(std::nullopt, saveAsMessage(tabUri, pickedFileOfPath(std::string("/d/") + name)))
            << name;

    // The tab shows a recovered document: saving over its own file (in any letter case) takes
    // the recovered content over; another file is an ordinary save-as.
    RecoveredDocuments::Registry::add({tabUri, _data.path("backup.odt"), ""});
    const PickedFile same = pickedFileOfPath(_data.path("REPORT.odt"));
    EXPECT_EQ(
        std::optional<std::string>("saveas url=" + tabUri + " format=odt options=TakeOwnership"),
        saveAsMessage(tabUri, same));
    const PickedFile other = pickedFileOfPath(_data.path("Other.odt"));
    EXPECT_EQ(std::optional<std::string>("saveas url=" + other.uri + " format=odt options="),
              saveAsMessage(tabUri, other));
    EXPECT_EQ((FileTypeFilters{{u"png", u"*.png"}}), fileTypeOfExtension("png"));
}

TEST_F(FileDialogsTest, ACancelledSaveAsRunsItsScriptInTheTabsPage)
{
    _windows.openDocumentTab("a.odt", "file:///tmp/a.odt", TabMode::Document);
    const DocumentTab& tab = _windows.tabs().begin()->second;
    postSaveAsCancelled(_platform, tab);
    _platform.pumpPending();
    ASSERT_EQ(1U, _scripts.size());
    EXPECT_EQ(tab.id, _scripts[0].first);
    EXPECT_EQ("window.app?.map?.fire('saveascancelled')", _scripts[0].second);
}

} // namespace
