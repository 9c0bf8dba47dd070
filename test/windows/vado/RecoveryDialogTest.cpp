// The document recovery dialog: its rows and texts, and what each of the user's choices keeps.

#include "windows/vado/RecoveryDialog.hpp"

#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "windows/vado/ShellValues.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

using RecoveredDocuments::Document;
using Documents = std::vector<Document>;

// Runs chooseRecoveredDocuments on the headless platform with a scripted user. The tests queue the
// presses and message box answers first, since the dialog runs inside choose(), and read the
// recorded calls afterwards. The result has three forms: the documents to keep, an empty list when
// the user discards them all, and no value when the dialog is closed without a decision.
class RecoveryDialogTest : public testing::Test
{
protected:
    RecoveryDialogTest()
    {
        // Reset here and again in the destructor, so that no shell value carries over from one
        // test to the next, whatever order they run in.
        ShellValues::resetForTest();
        // The class has to be registered before createWindow names it. Its procedure adds nothing
        // to the default handling; the window exists only to be the dialog's owner.
        _platform.registerClass(ui::WindowClass{u"VADOHiddenOwnerWindow",
                                                [this](ui::Message& message)
                                                { return _platform.defaultProcedure(message); }});
        ui::WindowCreation owner;
        owner.className = u"VADOHiddenOwnerWindow";
        _owner = _platform.createWindow(owner);
    }
    ~RecoveryDialogTest() override { ShellValues::resetForTest(); }

    std::optional<Documents> choose()
    {
        return chooseRecoveredDocuments(_platform, _owner, _documents);
    }
    ui::TestUser& user() { return _platform.testUser(); }

    ui::HeadlessPlatform _platform;
    ui::WindowHandle _owner = 0;
    // One address with an escaped space, one in a subfolder, and one document with no address,
    // whose row can be named only from its title. The ".odt" expected after that title can come
    // only from the backup path.
    const Documents _documents{
        {"file:///home/u/Report%20one.odt", "/data/backup/a.odt", ""},
        {"file:///home/u/sheets/b.ods", "/data/backup/b.ods", ""},
        {"", "/data/backup/untitled.odt", "Untitled 1"},
    };
};

TEST_F(RecoveryDialogTest, ListsEveryDocumentCheckedWithItsFolderAndRecoversThemAllAtOnce)
{
    // The press brings no marks of its own, so the rows stay as the dialog checked them and all
    // three documents come back.
    user().checkLists().answer(std::vector<ui::CheckListPress>{{ui::IDOK, {}}});
    EXPECT_EQ(std::optional<Documents>(_documents), choose());
    EXPECT_TRUE(user().messageBoxes().calls().empty()) << "nothing is discarded: no question";

    // at() throws when no dialog was shown, which fails the test instead of reading past the end.
    const ui::CheckListDialog dialog = user().checkLists().calls().at(0);
    EXPECT_EQ(_owner, dialog.owner);
    EXPECT_EQ(u"Tarveldesk Document Recovery", dialog.title);
    EXPECT_EQ(u"Tarveldesk could not finish recovering the documents you were working on. Click "
              u"'Recover Selected' to recover the selected documents and discard the others, or "
              u"click 'Discard All' to discard all of them.",
              dialog.explanation);
    // The counts are asserted, not expected, because the lines after them index into the lists.
    ASSERT_EQ(2U, dialog.buttons.size());
    EXPECT_EQ((ui::DialogButton{ui::IDOK, u"Recover Selected"}), dialog.buttons[0]);
    EXPECT_EQ((ui::DialogButton{RecoveryDiscardAllButton, u"Discard All"}), dialog.buttons[1]);
    ASSERT_EQ(3U, dialog.items.size());
    // The address is taken apart for display: "%20" becomes a space, the last segment is the first
    // column, and the rest is shown as a folder with backslashes and a closing one.
    EXPECT_EQ((std::vector<std::u16string>{u"Report one.odt", u"\\home\\u\\"}),
              dialog.items[0].columns);
    EXPECT_EQ((std::vector<std::u16string>{u"b.ods", u"\\home\\u\\sheets\\"}),
              dialog.items[1].columns);
    // Without an address the folder column is empty, but it is still there.
    EXPECT_EQ((std::vector<std::u16string>{u"Untitled 1.odt", u""}), dialog.items[2].columns);
    for (const ui::CheckListDialog::Item& item : dialog.items)
        EXPECT_TRUE(item.checked);
}

TEST_F(RecoveryDialogTest, RecoveringFewerAsksFirstWithCancelAsTheDefault)
{
    // Cancel returns to the dialog unchanged; the second press is confirmed.
    user().messageBoxes().answer(ui::MessageBoxResult::Cancel);
    user().messageBoxes().answer(ui::MessageBoxResult::Ok);
    // One dialog, two presses. The first unchecks b.ods and is cancelled; the second brings no
    // marks, so it works on those the first one left. Had Cancel checked the rows again, all three
    // documents would come back and there would be no second question.
    user().checkLists().answer(
        std::vector<ui::CheckListPress>{{ui::IDOK, {true, false, true}}, {ui::IDOK, {}}});
    EXPECT_EQ(std::optional<Documents>(Documents{_documents[0], _documents[2]}), choose());

    const std::vector<ui::MessageBoxCall> asked = user().messageBoxes().calls();
    // One question for each press: a cancelled question is asked again and not remembered.
    ASSERT_EQ(2U, asked.size());
    EXPECT_EQ(_owner, asked[0].owner);
    EXPECT_EQ(u"Are you sure you want to discard the documents that are not selected?",
              asked[0].text);
    EXPECT_EQ(u"Document Recovery", asked[0].caption);
    EXPECT_EQ(ui::MessageBoxButtons::OkCancel, asked[0].style.buttons);
    EXPECT_EQ(ui::MessageBoxIcon::Warning, asked[0].style.icon);
    // Buttons count from 1, so 2 is Cancel in an OK/Cancel box, and accepting the default discards
    // nothing.
    EXPECT_EQ(2, asked[0].style.defaultButton);
}

TEST_F(RecoveryDialogTest, DiscardAllConfirmedKeepsNoneAndClosingKeepsTheQuestionOpen)
{
    user().messageBoxes().answer(ui::MessageBoxResult::Ok);
    user().checkLists().answer(std::vector<ui::CheckListPress>{{RecoveryDiscardAllButton, {}}});
    // An empty list inside the optional is a decision to keep none. It must stay distinct from
    // std::nullopt, which the closed dialog gives below.
    EXPECT_EQ(std::optional<Documents>(Documents{}), choose());
    EXPECT_EQ(u"Are you sure you want to discard all the documents?",
              user().messageBoxes().calls().at(0).text);

    // Discard All answered with the default (Cancel), then the dialog closed: no answer at all.
    user().checkLists().answer(std::vector<ui::CheckListPress>{{RecoveryDiscardAllButton, {}}});
    // The one queued Ok was used up by the first choose(), so this question gets its default. The
    // script then has no further press, and the dialog closes.
    EXPECT_EQ(std::nullopt, choose());
    // The calls add up over the whole test: one from the confirmed discard and one from this
    // cancelled one.
    EXPECT_EQ(2U, user().messageBoxes().calls().size());
    // Closed at once.
    EXPECT_EQ(std::nullopt, choose());
}

} // namespace
