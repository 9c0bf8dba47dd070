// The user of the headless back end: a test's stand-in that answers every modal question the
// platform asks (message boxes, and the other dialogs as they join), recording each call with
// its parameters.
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

class TestUser
{
public:
    TestUser() = default;
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    DialogScript<MessageBoxCall, MessageBoxResult>& messageBoxes() { return _messageBoxes; }

    /// The answer a box gets when nothing is scripted: its default button.
    static MessageBoxResult defaultAnswer(const MessageBoxCall& call);

private:
    DialogScript<MessageBoxCall, MessageBoxResult> _messageBoxes;
};

} // namespace ui
