// The test user answering the window system's modal dialogs: task dialogs, menus, the Save and
// Open dialogs, the check-list dialog and the credential prompt.
#include "test/platform/ui/UiTestSupport.hpp"

#include "common/Util.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

using namespace ui;
using uitest::Recorder;

namespace
{

// A dialog call does not return until it is answered, so tests hand their answers to _user
// beforehand and read the recorded calls afterwards. _user refers into _platform and must be
// declared after it.
class PlatformDialogTest : public ::testing::Test
{
protected:
    HeadlessPlatform _platform;
    Recorder _recorder{_platform};
    WindowHandle _window = _recorder.create();
    TestUser& _user = _platform.testUser();
};

TEST_F(PlatformDialogTest, ATaskDialogIsRecordedAndAnsweredWithAButtonOrItsDefault)
{
    TaskDialog dialog;
    dialog.owner = _window;
    dialog.windowTitle = u"Changes not saved";
    dialog.icon = MessageBoxIcon::Warning;
    dialog.content = u"Save them on this computer.";
    dialog.buttons = {DialogButton{1, u"Save Locally..."}};
    // One answer serves one dialog. The second call finds none left and falls back to the first
    // button.
    _user.taskDialogs().answer(1);
    EXPECT_EQ(1, _platform.taskDialog(dialog));
    EXPECT_EQ(1, _platform.taskDialog(dialog)) << "unscripted: the first button";
    dialog.buttons.clear();
    // No window has this handle, so the dialog is shown without an owner instead of failing.
    dialog.owner = 9999;
    EXPECT_EQ(IDOK, _platform.taskDialog(dialog)) << "no buttons at all: an OK button";

    // The record holds what was shown after the platform's adjustments. The third entry has an OK
    // button that the caller never set, and no owner.
    const std::vector<TaskDialog> calls = _user.taskDialogs().calls();
    ASSERT_EQ(3U, calls.size());
    EXPECT_EQ(u"Changes not saved", calls[0].windowTitle);
    EXPECT_EQ(_window, calls[0].owner);
    EXPECT_EQ((std::vector<DialogButton>{{1, u"Save Locally..."}}), calls[0].buttons);
    EXPECT_EQ(0U, calls[2].owner) << "a gone owner becomes none";
    EXPECT_EQ(TaskDialog::Ok, calls[2].commonButtons);
}

TEST_F(PlatformDialogTest, AMenuAnswersOnlyEnabledItemsAndItsOwnerMayGoWhileItIsOpen)
{
    // The first flag after the text grays an item, so only the third one cannot be chosen.
    PopupMenu menu{{MenuItem{1, u"Close", false, false, false},
                    MenuItem{2, u"Close Others", false, false, false},
                    MenuItem{3, u"Move Tab to New Window", true, false, false}}};
    _user.menus().answer(std::uintptr_t{2});
    _user.menus().answer(std::uintptr_t{3});
    EXPECT_EQ(2U, _platform.trackPopupMenu(_window, menu, Point{10, 20}));
    // Choosing a grayed item gives 0, the same as dismissing the menu, so 0 cannot serve as the id
    // of a real item.
    EXPECT_EQ(0U, _platform.trackPopupMenu(_window, menu, Point{10, 20})) << "grayed";
    EXPECT_EQ(0U, _platform.trackPopupMenu(_window, menu, Point{10, 20})) << "dismissed";
    const std::vector<MenuCall> calls = _user.menus().calls();
    ASSERT_EQ(3U, calls.size());
    EXPECT_EQ((Point{10, 20}), calls[0].point);
    EXPECT_TRUE(calls[0].menu.items[2].grayed);

    // While the menu is open its loop runs what was queued: here a close of the owner.
    ASSERT_TRUE(_platform.post(_window, WM_CLOSE));
    // An answer may be a function, which runs while the menu is open. The queued WM_CLOSE has been
    // handled by then, so the window is already gone inside it.
    _user.menus().answer(
        [&](const MenuCall&)
        {
            EXPECT_FALSE(_platform.isWindow(_window));
            return std::uintptr_t{1};
        });
    // The choice is still returned after the owner has gone. A caller has to check its window
    // again before acting on the result.
    EXPECT_EQ(1U, _platform.trackPopupMenu(_window, menu, Point{}));
    EXPECT_EQ(0U, _platform.trackPopupMenu(_window, menu, Point{})) << "no owner, no menu";
}

TEST_F(PlatformDialogTest, FileDialogsPassTheirRequestAndGiveTheChosenPathsOrTheFailedStep)
{
    // The platform checks that the default folder exists, so the test needs a real one.
    testsupport::TempFolder folder;
    SaveFileDialog save;
    save.owner = _window;
    save.defaultName = u"Report.odt";
    save.filters = {FileFilter{u"odt", u"*.odt"}};
    // The list has a single filter, so index 5 is out of range and is recorded as 0.
    save.selectedFilter = 5;
    save.defaultFolder = Util::utf8ToUtf16(folder.path());
    // The scripted user gives two paths, but a save has one target, so only the first comes back.
    _user.saveDialogs().answer(FileDialogResult{{u"/tmp/a.odt", u"/tmp/b.odt"}, {}});
    _user.saveDialogs().answer(FileDialogResult{{}, "SetFileTypes"});
    EXPECT_EQ((std::vector<std::u16string>{u"/tmp/a.odt"}), _platform.showSaveDialog(save).paths);
    // A folder that does not exist does not stop the dialog. It is recorded as not found, and the
    // scripted result is passed on as usual.
    save.defaultFolder = u"/no/such/folder";
    EXPECT_EQ("SetFileTypes", _platform.showSaveDialog(save).failedStep);
    // Cancelling gives neither paths nor a failed step, which is how a caller tells it from a
    // failure.
    EXPECT_EQ(FileDialogResult(), _platform.showSaveDialog(save)) << "unscripted: cancelled";
    const std::vector<SaveDialogCall> saves = _user.saveDialogs().calls();
    ASSERT_EQ(3U, saves.size());
    EXPECT_TRUE(saves[0].folderFound);
    EXPECT_FALSE(saves[1].folderFound);
    EXPECT_EQ(0U, saves[0].dialog.selectedFilter) << "beyond the list: the first filter";
    EXPECT_EQ(u"Report.odt", saves[0].dialog.defaultName);

    OpenFileDialog open;
    open.filters = {FileFilter{u"", u"*.*"}};
    _user.openDialogs().answer(FileDialogResult{{u"/a", u"/b"}, {}});
    // The same answer is scripted twice, so that multiSelect alone accounts for one path the first
    // time and two the second.
    _user.openDialogs().answer(FileDialogResult{{u"/a", u"/b"}, {}});
    EXPECT_EQ(1U, _platform.showOpenDialog(open).paths.size()) << "one file unless multiSelect";
    open.multiSelect = true;
    EXPECT_EQ(2U, _platform.showOpenDialog(open).paths.size());
}

TEST_F(PlatformDialogTest, ACheckListDialogEndsOnlyWhenItsHandlerAgrees)
{
    CheckListDialog dialog;
    dialog.owner = _window;
    dialog.items = {{{u"a.odt", u"/docs/"}, true}, {{u"b.ods", u"/docs/"}, true}};
    dialog.buttons = {DialogButton{IDOK, u"Recover Selected"}, DialogButton{1003, u"Discard All"}};
    std::vector<std::pair<int, std::vector<bool>>> asked;
    // The first press is refused (a confirmation answered Cancel), an unknown button is
    // ignored, the third ends the dialog.
    _user.checkLists().answer(
        std::vector<CheckListPress>{{IDOK, {true, false}}, {42, {}}, {1003, {}}});
    // Returning true ends the dialog and false keeps it open. The handler receives the state of
    // the check marks at the moment of the press.
    dialog.onButton = [&](int button, const std::vector<bool>& checked)
    {
        asked.emplace_back(button, checked);
        return button == 1003;
    };
    const CheckListResult result = _platform.checkListDialog(dialog);
    EXPECT_EQ(1003, result.button);
    EXPECT_EQ((std::vector<bool>{true, false}), result.checked);
    // Button 42 never reaches the handler. The third press names no check marks, so those set by
    // the first press, true and false, still hold and are also what the result returns.
    const std::vector<std::pair<int, std::vector<bool>>> expected{{IDOK, {true, false}},
                                                                  {1003, {true, false}}};
    EXPECT_EQ(expected, asked);

    // Closed, or unscripted: IDCANCEL, and the handler is not asked.
    asked.clear();
    _user.checkLists().answer(std::vector<CheckListPress>{{IDCANCEL, {}}});
    EXPECT_EQ(IDCANCEL, _platform.checkListDialog(dialog).button);
    EXPECT_EQ(IDCANCEL, _platform.checkListDialog(dialog).button);
    EXPECT_TRUE(asked.empty());
    // The cancelling press was used by the first of the two calls; the second had no script and
    // cancelled by itself.
    EXPECT_EQ(0U, _user.checkLists().unusedAnswers());
}

TEST_F(PlatformDialogTest, ACredentialPromptGivesAPackedAnswerThatUnpacksIntoBuffersThatFit)
{
    struct Row
    {
        const char* what;
        CredentialReply reply;
        CredentialPromptResult::Outcome outcome;
        /// The unpacked name and password; nullopt: the answer does not unpack.
        std::optional<std::pair<std::u16string, std::u16string>> unpacked;
        std::string error;
    };
    using Outcome = CredentialPromptResult::Outcome;
    // The buffers below hold 8 characters including the terminating zero. "s3cret" needs 7 and
    // fits, while eight times "x" needs 9 and gives ENOBUFS. The error column is the prompt's own
    // for the failed row and the unpacking's for the others.
    const std::vector<Row> rows{
        {"credentials", CredentialReply::credentials(u"ann", u"s3cret"), Outcome::Answered,
         std::pair<std::u16string, std::u16string>{u"ann", u"s3cret"}, ""},
        {"an empty name", CredentialReply::credentials(u"", u"pw"), Outcome::Answered,
         std::pair<std::u16string, std::u16string>{u"", u"pw"}, ""},
        {"a password longer than its buffer",
         CredentialReply::credentials(u"ann", std::u16string(8, u'x')), Outcome::Answered,
         std::nullopt, "ENOBUFS"},
        {"unreadable", CredentialReply::unreadable(), Outcome::Answered, std::nullopt, "EINVAL"},
        {"cancelled", CredentialReply::cancelled(), Outcome::Cancelled, std::nullopt, ""},
        {"failed", CredentialReply::failed("EACCES"), Outcome::Failed, std::nullopt, "EACCES"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        _user.credentialPrompts().answer(row.reply);
        CredentialPromptResult result =
            _platform.promptForCredentials({_window, u"site asks", u"Sign in - site"});
        EXPECT_EQ(row.outcome, result.outcome);
        if (row.outcome == Outcome::Failed)
        {
            EXPECT_EQ(row.error, result.error);
        }
        // Only an answered prompt carries packed data, so the cancelled and failed rows stop here.
        ASSERT_EQ(row.outcome == Outcome::Answered, result.answer != nullptr);
        if (!result.answer)
            continue;
        std::array<char16_t, 8> name{};
        std::array<char16_t, 8> password{};
        // The buffers are filled with a visible character first. The check for zeros after a
        // failed unpack thus proves that the platform cleared them, and a name that did fit is not
        // left behind.
        name.fill(u'?');
        password.fill(u'?');
        std::string error;
        const bool unpacked = _platform.unpackCredentials(*result.answer, name, password, error);
        ASSERT_EQ(row.unpacked.has_value(), unpacked);
        if (row.unpacked)
        {
            EXPECT_EQ(row.unpacked->first, std::u16string(name.data()));
            EXPECT_EQ(row.unpacked->second, std::u16string(password.data()));
        }
        else
        {
            EXPECT_EQ(row.error, error);
            EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char16_t c) { return c == 0; }));
            EXPECT_TRUE(
                std::all_of(password.begin(), password.end(), [](char16_t c) { return c == 0; }));
        }
    }
    const std::vector<CredentialPrompt> calls = _user.credentialPrompts().calls();
    ASSERT_EQ(rows.size(), calls.size());
    EXPECT_EQ(_window, calls[0].owner);
    EXPECT_EQ(u"site asks", calls[0].message);
    EXPECT_EQ(u"Sign in - site", calls[0].caption);
    // Each result ends with its pass through the loop and releases its answer, so none is still
    // held.
    EXPECT_EQ(0U, _user.credentialAnswers().held());
    // Four rows were answered, and none of them zeroed its memory before letting go, so four
    // releases are recorded as not zeroed.
    EXPECT_EQ(std::vector<bool>(4, false), _user.credentialAnswers().releasedZeroed())
        << "let go as they were";
}

TEST_F(PlatformDialogTest, APackedAnswerCountsAsZeroedOnlyOverItsWholeAllocation)
{
    struct Row
    {
        const char* what;
        /// How many bytes of the allocation the holder zeroes (npos: all).
        std::size_t zeroed;
        bool countsAsZeroed;
    };
    // The middle row zeroes 12 + 6 * 2 = 24 bytes, the 6 being the characters of "ann" and "pwd"
    // together.
    for (const Row& row :
         {Row{"all of it", std::string::npos, true},
          Row{"only what was packed", 12 + 6 * sizeof(char16_t), false}, Row{"nothing", 0, false}})
    {
        SCOPED_TRACE(row.what);
        _user.credentialPrompts().answer(CredentialReply::credentials(u"ann", u"pwd"));
        CredentialPromptResult result = _platform.promptForCredentials({_window, u"m", u"c"});
        ASSERT_NE(nullptr, result.answer);
        const std::span<std::byte> memory = result.answer->memory();
        // If the allocation were no larger than those 24 bytes, the middle row would clear all of
        // it and no longer differ from the first.
        EXPECT_GT(memory.size(), row.zeroed == std::string::npos ? 0 : row.zeroed)
            << "room to spare after the packed texts";
        // npos is larger than any allocation, so the minimum turns it into the full size and keeps
        // the fill in bounds.
        std::fill_n(memory.begin(), std::min(row.zeroed, memory.size()), std::byte{0});
        EXPECT_EQ(1U, _user.credentialAnswers().held());
        // The memory is judged when the answer is released, so the zeroing has to come before
        // this. The span refers to that memory and must not be used afterwards.
        result.answer.reset();
        EXPECT_EQ(row.countsAsZeroed, _user.credentialAnswers().releasedZeroed().back());
    }
    EXPECT_EQ(0U, _user.credentialAnswers().held());
}

TEST_F(PlatformDialogTest, ACredentialPromptRunsWhatWasQueuedAndItsOwnerMayGoMeanwhile)
{
    // The close is only queued here and runs inside the prompt, before the scripted answer is
    // asked for.
    ASSERT_TRUE(_platform.post(_window, WM_CLOSE));
    _user.credentialPrompts().answer(
        [&](const CredentialPrompt& prompt)
        {
            EXPECT_EQ(_window, prompt.owner) << "asked with the owner it had";
            EXPECT_FALSE(_platform.isWindow(_window));
            return CredentialReply::cancelled();
        });
    EXPECT_EQ(CredentialPromptResult::Outcome::Cancelled,
              _platform.promptForCredentials({_window, u"m", u"c"}).outcome);
    EXPECT_EQ(CredentialPromptResult::Outcome::Cancelled,
              _platform.promptForCredentials({_window, u"m", u"c"}).outcome)
        << "unscripted; the gone owner becomes none";
    // The second prompt started after the window had gone, so its record has no owner, while the
    // first still showed the handle it was given.
    EXPECT_EQ(0U, _user.credentialPrompts().calls().back().owner);
}

} // namespace
