// The modal dialogs of the headless back end: each runs what its thread had queued (its modal
// loop), then asks the test user, and checks the answer as the real dialog would.
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ui
{

namespace
{

// A packed answer: this tag, the two texts' lengths in UTF-16 units (32 bits each), then the
// name and the password without terminators; the allocation has room to spare after them. The
// answer must not outlive the platform, whose test user it reports to.
constexpr std::uint32_t CredentialTag = 0x52435654;
constexpr std::size_t CredentialHeader = 3 * sizeof(std::uint32_t);
constexpr std::size_t CredentialSpare = 32;

// Copies through memcpy, so `at` needs no alignment. The word is in the machine's own byte order,
// which getWord shares, and the caller makes sure that four bytes fit from `at` on.
void putWord(std::span<std::byte> memory, std::size_t at, std::uint32_t value)
{
    std::memcpy(memory.data() + at, &value, sizeof value);
}

std::uint32_t getWord(std::span<const std::byte> memory, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, memory.data() + at, sizeof value);
    return value;
}

// For a name of 5 units and a password of 8 the answer takes 12 + 26 + 32 = 70 bytes: the name at
// 12, the password at 22, spare room from 38. doUnpackCredentials reads this same layout, so the
// two change together.
std::unique_ptr<CredentialAnswer> packCredentials(TestUser& user, const CredentialReply& reply)
{
    const std::size_t units = reply.userName.size() + reply.password.size();
    auto answer = std::make_unique<CredentialAnswer>(
        CredentialHeader + units * sizeof(char16_t) + CredentialSpare,
        [&user](std::span<const std::byte> memory)
        {
            // One byte left non-zero, whether in the header, the texts or the spare room, makes
            // this report false, so clearing just the password does not count as zeroed.
            user.credentialAnswers().released(std::all_of(
                memory.begin(), memory.end(), [](std::byte b) { return b == std::byte{0}; }));
        });
    user.credentialAnswers().made();
    // What the allocator left there before, so that the spare room is zero only when zeroed.
    const std::span<std::byte> memory = answer->memory();
    std::fill(memory.begin(), memory.end(), std::byte{0x5A});
    // Keeps the fill pattern throughout: the first word reads 0x5A5A5A5A, which is not
    // CredentialTag, so doUnpackCredentials turns it down with EINVAL.
    if (reply.kind == CredentialReply::Kind::Unreadable)
        return answer;
    putWord(memory, 0, CredentialTag);
    putWord(memory, 4, static_cast<std::uint32_t>(reply.userName.size()));
    putWord(memory, 8, static_cast<std::uint32_t>(reply.password.size()));
    std::memcpy(memory.data() + CredentialHeader, reply.userName.data(),
                reply.userName.size() * sizeof(char16_t));
    std::memcpy(memory.data() + CredentialHeader + reply.userName.size() * sizeof(char16_t),
                reply.password.data(), reply.password.size() * sizeof(char16_t));
    return answer;
}

} // namespace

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

// defaultButton counts from 1 in the order of the buttons. With YesNoCancel, 2 gives No and 3
// gives Cancel; a number that the set has no button for falls back to the first, so OkCancel with
// 3 gives Ok.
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

// Tries the explicit default first (0 means none is set), then the first custom button, then the
// common buttons. A dialog with no default, no custom buttons and the Ok bit set answers IDOK;
// without that bit, IDCANCEL. An explicit default is returned without looking it up among the
// buttons.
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
        // A separator or a grayed item cannot be chosen, as in a real menu. The search goes on
        // past it, so a later enabled item with the same command still counts.
        if (item.command == chosen && !item.separator && !item.grayed)
            return chosen;
    }
    LOG_WRN("The test user chose command " << chosen
                                           << ", which the menu has not enabled: dismissed");
    return 0;
}

FileDialogResult HeadlessPlatform::doShowSaveDialog(const SaveFileDialog& dialog)
{
    // Looked up before the queue runs, so the test user is told of the folder as it was when the
    // dialog was asked for, whatever a queued handler does to it. The error_code overload makes a
    // failed lookup count as not found instead of throwing.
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

// Replays a list of presses until one closes the dialog. Check states carry over from press to
// press. Say button 7 is refused by onButton and button 8 accepted: the result is 8, with the
// states in force at the second press.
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
        // Checked before the lookup and onButton: cancelling needs no button of that id in the
        // dialog and cannot be refused.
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
        // Without a callback any known button closes the dialog. A callback that returns false
        // keeps it open, and the next press is tried.
        if (!dialog.onButton || dialog.onButton(press.button, result.checked))
        {
            result.button = press.button;
            return result;
        }
    }
    // Reached by cancelling or by running out of presses, an empty script included, so the dialog
    // ends in either case. The check states set so far are still returned.
    result.button = IDCANCEL;
    return result;
}

CredentialPromptResult HeadlessPlatform::doPromptForCredentials(const CredentialPrompt& prompt)
{
    doPumpPending();
    const CredentialReply reply = _testUser.credentialPrompts().ask(
        prompt,
        [](const CredentialPrompt& call)
        {
            LOG_INF("No scripted answer for the credential prompt ["
                    << Util::utf16ToUtf8(call.caption) << "]: cancelled");
            return CredentialReply::cancelled();
        });
    CredentialPromptResult result;
    switch (reply.kind)
    {
    case CredentialReply::Kind::Cancelled:
        result.outcome = CredentialPromptResult::Outcome::Cancelled;
        break;
    case CredentialReply::Kind::Failed:
        result.outcome = CredentialPromptResult::Outcome::Failed;
        result.error = reply.error.empty() ? "EIO" : reply.error;
        break;
    case CredentialReply::Kind::Credentials:
    // An unreadable answer is still an answer here; its failure shows up when doUnpackCredentials
    // is called on it.
    case CredentialReply::Kind::Unreadable:
        result.outcome = CredentialPromptResult::Outcome::Answered;
        result.answer = packCredentials(_testUser, reply);
        break;
    }
    return result;
}

// Checks the tag, then the lengths, then the buffers, and copies once all have passed, so a
// failure leaves both buffers untouched and sets `error`. The answer is only read; zeroing it is
// left to its holder.
bool HeadlessPlatform::doUnpackCredentials(const CredentialAnswer& answer,
                                           std::span<char16_t> userName,
                                           std::span<char16_t> password, std::string& error)
{
    const std::span<const std::byte> memory = answer.memory();
    if (memory.size() < CredentialHeader || getWord(memory, 0) != CredentialTag)
    {
        error = "EINVAL";
        return false;
    }
    const std::size_t nameUnits = getWord(memory, 4);
    const std::size_t passwordUnits = getWord(memory, 8);
    // Counted in units: an answer of 70 bytes has room for (70 - 12) / 2 = 29, spare room
    // included, and a name of 5 with a password of 8 needs 13. Lengths that would read past the
    // end are refused.
    if ((memory.size() - CredentialHeader) / sizeof(char16_t) < nameUnits + passwordUnits)
    {
        error = "EINVAL";
        return false;
    }
    // Room for each text and its terminator, as the caller's buffers are sized.
    if (nameUnits >= userName.size() || passwordUnits >= password.size())
    {
        error = "ENOBUFS";
        return false;
    }
    std::memcpy(userName.data(), memory.data() + CredentialHeader, nameUnits * sizeof(char16_t));
    std::memcpy(password.data(), memory.data() + CredentialHeader + nameUnits * sizeof(char16_t),
                passwordUnits * sizeof(char16_t));
    return true;
}

} // namespace ui
