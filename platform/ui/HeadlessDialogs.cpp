// The modal dialogs of the headless back end: each runs what its thread had queued (its modal
// loop), then asks the test user, and checks the answer as the real dialog would.
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/HeadlessPlatform.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ui
{

MessageBoxResult HeadlessPlatform::doMessageBox(WindowHandle owner, const std::u16string& text,
                                                const std::u16string& caption,
                                                const MessageBoxStyle& style)
{
    // The box's modal loop runs what was queued before the user answers.
    doPumpPending();
    return _testUser.messageBoxes().ask(MessageBoxCall{owner, text, caption, style},
                                        [](const MessageBoxCall& call)
                                        {
                                            LOG_INF("No scripted answer for the message box ["
                                                    << Util::utf16ToUtf8(call.caption)
                                                    << "]: its default button");
                                            return TestUser::defaultAnswer(call);
                                        });
}

MessageBoxResult TestUser::defaultAnswer(const MessageBoxCall& call)
{
    const int button = call.style.defaultButton;
    switch (call.style.buttons)
    {
    case MessageBoxButtons::Ok:
        return MessageBoxResult::Ok;
    case MessageBoxButtons::OkCancel:
        return button == 2 ? MessageBoxResult::Cancel : MessageBoxResult::Ok;
    case MessageBoxButtons::YesNo:
        return button == 2 ? MessageBoxResult::No : MessageBoxResult::Yes;
    case MessageBoxButtons::YesNoCancel:
        return button == 2   ? MessageBoxResult::No
               : button == 3 ? MessageBoxResult::Cancel
                             : MessageBoxResult::Yes;
    }
    return MessageBoxResult::Cancel;
}

int TestUser::defaultAnswer(const TaskDialog& dialog)
{
    if (dialog.defaultButton != 0)
        return dialog.defaultButton;
    if (!dialog.buttons.empty())
        return dialog.buttons.front().id;
    return (dialog.commonButtons & TaskDialog::Ok) != 0 ? IDOK : IDCANCEL;
}

int HeadlessPlatform::doTaskDialog(const TaskDialog& dialog)
{
    doPumpPending();
    return _testUser.taskDialogs().ask(dialog,
                                       [](const TaskDialog& call)
                                       {
                                           LOG_INF("No scripted answer for the task dialog ["
                                                   << Util::utf16ToUtf8(call.windowTitle)
                                                   << "]: its default button");
                                           return TestUser::defaultAnswer(call);
                                       });
}

std::uintptr_t HeadlessPlatform::doTrackPopupMenu(WindowHandle owner, const PopupMenu& menu,
                                                  Point point)
{
    doPumpPending();
    const std::uintptr_t chosen =
        _testUser.menus().ask(MenuCall{owner, menu, point}, [](const MenuCall&) { return 0U; });
    if (chosen == 0)
        return 0;
    for (const MenuItem& item : menu.items)
    {
        if (item.command == chosen && !item.separator && !item.grayed)
            return chosen;
    }
    LOG_WRN("The test user chose command " << chosen
                                           << ", which the menu has not enabled: dismissed");
    return 0;
}

FileDialogResult HeadlessPlatform::doShowSaveDialog(const SaveFileDialog& dialog)
{
    std::error_code error;
    const bool folderFound =
        !dialog.defaultFolder.empty() &&
        std::filesystem::is_directory(std::filesystem::path(dialog.defaultFolder), error);
    doPumpPending();
    FileDialogResult result =
        _testUser.saveDialogs().ask(SaveDialogCall{dialog, folderFound},
                                    [](const SaveDialogCall&) { return FileDialogResult(); });
    if (result.paths.size() > 1)
        result.paths.resize(1);
    return result;
}

FileDialogResult HeadlessPlatform::doShowOpenDialog(const OpenFileDialog& dialog)
{
    doPumpPending();
    return _testUser.openDialogs().ask(dialog,
                                       [](const OpenFileDialog&) { return FileDialogResult(); });
}

CheckListResult HeadlessPlatform::doCheckListDialog(const CheckListDialog& dialog)
{
    doPumpPending();
    const std::vector<CheckListPress> presses = _testUser.checkLists().ask(
        dialog, [](const CheckListDialog&) { return std::vector<CheckListPress>(); });
    CheckListResult result;
    for (const CheckListDialog::Item& item : dialog.items)
        result.checked.push_back(item.checked);
    for (const CheckListPress& press : presses)
    {
        if (!press.checked.empty())
        {
            if (press.checked.size() != result.checked.size())
            {
                LOG_WRN("The test user's check states do not match the dialog's "
                        << result.checked.size() << " items: ignored");
            }
            else
            {
                result.checked = press.checked;
            }
        }
        if (press.button == IDCANCEL)
            break;
        const bool known =
            std::any_of(dialog.buttons.begin(), dialog.buttons.end(),
                        [&](const DialogButton& button) { return button.id == press.button; });
        if (!known)
        {
            LOG_WRN("The test user pressed button " << press.button
                                                    << ", which the dialog has not: ignored");
            continue;
        }
        if (!dialog.onButton || dialog.onButton(press.button, result.checked))
        {
            result.button = press.button;
            return result;
        }
    }
    result.button = IDCANCEL;
    return result;
}

} // namespace ui
