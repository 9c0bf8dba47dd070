// The plain types of the window system's modal dialogs (Platform.hpp): task dialogs, popup
// menus, the Save and Open dialogs, the check-list dialog and the credential prompt.
//
// Threads: values; a `CredentialAnswer` belongs to its holder.
#pragma once

#include "platform/ui/Types.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ui
{

/// Button ids that dialogs share: the "OK" and the "Cancel" (Escape, the close box) of a
/// dialog; other ids are the dialog's own.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;

struct DialogButton
{
    int id = 0;
    std::u16string text;
    bool operator==(const DialogButton&) const = default;
};

/// A task dialog. Besides its own buttons it may show common ones (`CommonButton` bits).
struct TaskDialog
{
    enum CommonButton : std::uint32_t
    {
        None = 0,
        Ok = 1U << 0,
        Yes = 1U << 1,
        No = 1U << 2,
        Cancel = 1U << 3,
        Close = 1U << 4,
    };

    WindowHandle owner = 0;
    std::u16string windowTitle;
    MessageBoxIcon icon = MessageBoxIcon::None;
    std::u16string mainInstruction;
    std::u16string content;
    std::vector<DialogButton> buttons;
    std::uint32_t commonButtons = None;
    /// The button Enter presses (0: the first).
    int defaultButton = 0;
};

struct MenuItem
{
    /// What choosing the item answers (never 0).
    std::uintptr_t command = 0;
    std::u16string text;
    bool grayed = false;
    bool checked = false;
    bool separator = false;
};

/// A popup menu: its items in order.
struct PopupMenu
{
    std::vector<MenuItem> items;
};

/// A file-type filter of the Save and Open dialogs: a display name and a pattern ("*.odt").
struct FileFilter
{
    std::u16string name;
    std::u16string pattern;
    bool operator==(const FileFilter&) const = default;
};

struct SaveFileDialog
{
    WindowHandle owner = 0;
    std::u16string defaultName;
    /// A folder to start in; one that does not exist is passed over.
    std::u16string defaultFolder;
    std::vector<FileFilter> filters;
    /// The filter selected at first (from 0).
    std::size_t selectedFilter = 0;
    /// Added to a name typed without one.
    std::u16string defaultExtension;
    /// The chosen name must match the selected filter.
    bool strictFileTypes = false;
};

struct OpenFileDialog
{
    WindowHandle owner = 0;
    std::u16string title;
    std::vector<FileFilter> filters;
    bool multiSelect = false;
    /// The chosen files go into the system's list of recent files.
    bool addToRecent = true;
};

/// What a Save or Open dialog gave: the chosen paths (none: cancelled), or the step of the
/// dialog that failed (such as "SetFileTypes"; empty when none did).
struct FileDialogResult
{
    std::vector<std::u16string> paths;
    std::string failedStep;
    bool operator==(const FileDialogResult&) const = default;
};

/// A modal dialog with an explanation, a list of items that each have a check box and columns
/// of text, and push buttons. A button press (other than IDCANCEL, which always ends it) asks
/// `onButton` with the check states; true ends the dialog with that button, false keeps it.
struct CheckListDialog
{
    struct Item
    {
        std::vector<std::u16string> columns;
        bool checked = true;
    };

    WindowHandle owner = 0;
    std::u16string title;
    std::u16string explanation;
    std::vector<Item> items;
    std::vector<DialogButton> buttons;
    /// Runs on the dialog's thread while it is open (it may show a message box owned by
    /// `Platform::checkListDialog`'s owner).
    std::function<bool(int button, const std::vector<bool>& checked)> onButton;
};

struct CheckListResult
{
    /// The button that ended the dialog (IDCANCEL: closed, or not shown).
    int button = IDCANCEL;
    std::vector<bool> checked;
};

/// A modal prompt for a user name and a password (a generic credential; nothing is saved).
struct CredentialPrompt
{
    WindowHandle owner = 0;
    std::u16string message;
    std::u16string caption;
};

/// The packed answer of a credential prompt: memory of the back end's allocator holding the
/// secret, which `Platform::unpackCredentials` reads. Its holder zeroes the whole allocation
/// (`memory`, which may be larger than what was packed) before letting it go; the back end is
/// shown the memory as it is let go, then frees it.
class CredentialAnswer
{
public:
    /// `release`: the back end's, run once with the memory just before it is freed.
    CredentialAnswer(std::size_t allocationSize,
                     std::function<void(std::span<const std::byte>)> release);
    ~CredentialAnswer();
    CredentialAnswer(const CredentialAnswer&) = delete;
    CredentialAnswer& operator=(const CredentialAnswer&) = delete;

    /// The whole allocation.
    std::span<std::byte> memory() { return {_memory.get(), _size}; }
    std::span<const std::byte> memory() const { return {_memory.get(), _size}; }

private:
    std::unique_ptr<std::byte[]> _memory;
    std::size_t _size;
    std::function<void(std::span<const std::byte>)> _release;
};

/// How a credential prompt ended.
struct CredentialPromptResult
{
    enum class Outcome : std::uint8_t
    {
        /// The user confirmed; `answer` holds what was typed.
        Answered,
        /// The user cancelled (Escape, the close box, the Cancel button).
        Cancelled,
        /// The prompt could not be shown or failed; `error` names why.
        Failed,
    };
    Outcome outcome = Outcome::Cancelled;
    /// The host's name of the failure (such as "EIO"); empty otherwise.
    std::string error;
    /// The packed answer (null for none).
    std::unique_ptr<CredentialAnswer> answer;
};

} // namespace ui
