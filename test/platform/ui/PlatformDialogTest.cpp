// The test user answering the window system's modal dialogs: task dialogs, menus, the Save and
// Open dialogs and the check-list dialog.
#include "test/platform/ui/UiTestSupport.hpp"

#include "common/Util.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace ui;
using uitest::Recorder;

namespace
{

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
    _user.taskDialogs().answer(1);
    EXPECT_EQ(1, _platform.taskDialog(dialog));
    EXPECT_EQ(1, _platform.taskDialog(dialog)) << "unscripted: the first button";
    dialog.buttons.clear();
    dialog.owner = 9999;
    EXPECT_EQ(IDOK, _platform.taskDialog(dialog)) << "no buttons at all: an OK button";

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
    PopupMenu menu{{MenuItem{1, u"Close", false, false, false},
                    MenuItem{2, u"Close Others", false, false, false},
                    MenuItem{3, u"Move Tab to New Window", true, false, false}}};
    _user.menus().answer(std::uintptr_t{2});
    _user.menus().answer(std::uintptr_t{3});
    EXPECT_EQ(2U, _platform.trackPopupMenu(_window, menu, Point{10, 20}));
    EXPECT_EQ(0U, _platform.trackPopupMenu(_window, menu, Point{10, 20})) << "grayed";
    EXPECT_EQ(0U, _platform.trackPopupMenu(_window, menu, Point{10, 20})) << "dismissed";
    const std::vector<MenuCall> calls = _user.menus().calls();
    ASSERT_EQ(3U, calls.size());
    EXPECT_EQ((Point{10, 20}), calls[0].point);
    EXPECT_TRUE(calls[0].menu.items[2].grayed);

    // While the menu is open its loop runs what was queued: here a close of the owner.
    ASSERT_TRUE(_platform.post(_window, WM_CLOSE));
    _user.menus().answer(
        [&](const MenuCall&)
        {
            EXPECT_FALSE(_platform.isWindow(_window));
            return std::uintptr_t{1};
        });
    EXPECT_EQ(1U, _platform.trackPopupMenu(_window, menu, Point{}));
    EXPECT_EQ(0U, _platform.trackPopupMenu(_window, menu, Point{})) << "no owner, no menu";
}

TEST_F(PlatformDialogTest, FileDialogsPassTheirRequestAndGiveTheChosenPathsOrTheFailedStep)
{
    testsupport::TempFolder folder;
    SaveFileDialog save;
    save.owner = _window;
    save.defaultName = u"Report.odt";
    save.filters = {FileFilter{u"odt", u"*.odt"}};
    save.selectedFilter = 5;
    save.defaultFolder = Util::utf8ToUtf16(folder.path());
    _user.saveDialogs().answer(FileDialogResult{{u"/tmp/a.odt", u"/tmp/b.odt"}, {}});
    _user.saveDialogs().answer(FileDialogResult{{}, "SetFileTypes"});
    EXPECT_EQ((std::vector<std::u16string>{u"/tmp/a.odt"}), _platform.showSaveDialog(save).paths);
    save.defaultFolder = u"/no/such/folder";
    EXPECT_EQ("SetFileTypes", _platform.showSaveDialog(save).failedStep);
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
    dialog.onButton = [&](int button, const std::vector<bool>& checked)
    {
        asked.emplace_back(button, checked);
        return button == 1003;
    };
    const CheckListResult result = _platform.checkListDialog(dialog);
    EXPECT_EQ(1003, result.button);
    EXPECT_EQ((std::vector<bool>{true, false}), result.checked);
    const std::vector<std::pair<int, std::vector<bool>>> expected{{IDOK, {true, false}},
                                                                  {1003, {true, false}}};
    EXPECT_EQ(expected, asked);

    // Closed, or unscripted: IDCANCEL, and the handler is not asked.
    asked.clear();
    _user.checkLists().answer(std::vector<CheckListPress>{{IDCANCEL, {}}});
    EXPECT_EQ(IDCANCEL, _platform.checkListDialog(dialog).button);
    EXPECT_EQ(IDCANCEL, _platform.checkListDialog(dialog).button);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(0U, _user.checkLists().unusedAnswers());
}

} // namespace
