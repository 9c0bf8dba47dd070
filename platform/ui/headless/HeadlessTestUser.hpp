// The user of the headless back end: a test's stand-in that answers every modal question the
// platform asks (message boxes, task dialogs, menus, file dialogs, the check-list dialog and the
// credential prompt), recording each call with its parameters.
//
// Answers are scripted per kind of dialog, FIFO: each is a value or a function of the call. A
// function runs on the dialog's thread while the dialog is "open" (after the modal loop has
// dispatched what was queued), so it may pump, post or check the state the dialog sees. A
// dialog with no scripted answer gets the kind's default (for a message box its default
// button), logged at INF so that a test that forgot an answer is easy to see.
//
// Threads: any thread; the lock is not held while an answer function runs.
#pragma once

#include "common/Mutex.hpp"
#include "platform/ui/Platform.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ui
{

/// One call of `Platform::messageBox`.
struct MessageBoxCall
{
    WindowHandle owner = 0;
    std::u16string text;
    std::u16string caption;
    MessageBoxStyle style;
};

/// The answers and the calls of one kind of dialog.
template <typename Call, typename Answer> class DialogScript
{
public:
    using Responder = std::function<Answer(const Call&)>;

    /// Queues the answer to the next unanswered call.
    void answer(Responder responder) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        _answers.push_back(std::move(responder));
    }
    void answer(Answer value) EXCLUDES(_mutex)
    {
        answer(Responder([value](const Call&) { return value; }));
    }

    /// Every call so far, oldest first.
    std::vector<Call> calls() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _calls;
    }
    /// Scripted answers not used yet.
    std::size_t unusedAnswers() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _answers.size();
    }

    /// The back end's side: records `call` and answers it (the fallback when none is queued).
    Answer ask(const Call& call, const std::function<Answer(const Call&)>& fallback)
        EXCLUDES(_mutex)
    {
        Responder responder;
        {
            MutexLock lock(_mutex);
            _calls.push_back(call);
            if (!_answers.empty())
            {
                responder = std::move(_answers.front());
                _answers.pop_front();
            }
        }
        return responder ? responder(call) : fallback(call);
    }

private:
    mutable Mutex _mutex;
    std::vector<Call> _calls GUARDED_BY(_mutex);
    std::deque<Responder> _answers GUARDED_BY(_mutex);
};

/// One call of `Platform::trackPopupMenu`.
struct MenuCall
{
    WindowHandle owner = 0;
    PopupMenu menu;
    Point point;
};

/// One call of `Platform::showSaveDialog`, and whether its default folder was found (one that
/// was not is passed over).
struct SaveDialogCall
{
    SaveFileDialog dialog;
    bool folderFound = false;
};

/// One press in a check-list dialog: the button, and the check states to set first (empty:
/// as they are).
struct CheckListPress
{
    int button = IDCANCEL;
    std::vector<bool> checked;
};

/// What the user does in a credential prompt.
struct CredentialReply
{
    enum class Kind : std::uint8_t
    {
        /// Confirms the name and password given.
        Credentials,
        Cancelled,
        /// The prompt fails with `error`.
        Failed,
        /// Confirms, but the packed answer cannot be unpacked.
        Unreadable,
    };
    Kind kind = Kind::Cancelled;
    std::u16string userName;
    std::u16string password;
    std::string error;

    static CredentialReply credentials(std::u16string userName, std::u16string password)
    {
        return {Kind::Credentials, std::move(userName), std::move(password), {}};
    }
    static CredentialReply cancelled() { return {}; }
    static CredentialReply failed(std::string error)
    {
        return {Kind::Failed, {}, {}, std::move(error)};
    }
    static CredentialReply unreadable() { return {Kind::Unreadable, {}, {}, {}}; }
};

/// The packed answers of credential prompts: how many are held, and for each one let go, in
/// order, whether its whole allocation was zero then.
class CredentialAnswers
{
public:
    void made() EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        ++_held;
    }
    void released(bool zeroed) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        --_held;
        _zeroed.push_back(zeroed);
    }
    std::size_t held() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _held;
    }
    std::vector<bool> releasedZeroed() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _zeroed;
    }

private:
    mutable Mutex _mutex;
    std::size_t _held GUARDED_BY(_mutex) = 0;
    std::vector<bool> _zeroed GUARDED_BY(_mutex);
};

class TestUser
{
public:
    TestUser() = default;
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    /// Default: the default button.
    DialogScript<MessageBoxCall, MessageBoxResult>& messageBoxes() { return _messageBoxes; }
    /// The pressed button's id. Default: the default button, else the first, else IDOK.
    DialogScript<TaskDialog, int>& taskDialogs() { return _taskDialogs; }
    /// The command of the chosen item (a grayed item or a separator cannot be chosen: it
    /// answers 0). Default: dismissed (0).
    DialogScript<MenuCall, std::uintptr_t>& menus() { return _menus; }
    /// The chosen paths, or a failed step. Default: cancelled.
    DialogScript<SaveDialogCall, FileDialogResult>& saveDialogs() { return _saveDialogs; }
    DialogScript<OpenFileDialog, FileDialogResult>& openDialogs() { return _openDialogs; }
    /// The presses, in order, until one ends the dialog; when none does, the dialog is closed
    /// (IDCANCEL). Default: closed at once.
    DialogScript<CheckListDialog, std::vector<CheckListPress>>& checkLists() { return _checkLists; }
    /// Default: cancelled.
    DialogScript<CredentialPrompt, CredentialReply>& credentialPrompts()
    {
        return _credentialPrompts;
    }
    /// The packed answers the prompts gave.
    CredentialAnswers& credentialAnswers() { return _credentialAnswers; }

    static MessageBoxResult defaultAnswer(const MessageBoxCall& call);
    static int defaultAnswer(const TaskDialog& dialog);

private:
    DialogScript<MessageBoxCall, MessageBoxResult> _messageBoxes;
    DialogScript<TaskDialog, int> _taskDialogs;
    DialogScript<MenuCall, std::uintptr_t> _menus;
    DialogScript<SaveDialogCall, FileDialogResult> _saveDialogs;
    DialogScript<OpenFileDialog, FileDialogResult> _openDialogs;
    DialogScript<CheckListDialog, std::vector<CheckListPress>> _checkLists;
    DialogScript<CredentialPrompt, CredentialReply> _credentialPrompts;
    CredentialAnswers _credentialAnswers;
};

} // namespace ui
