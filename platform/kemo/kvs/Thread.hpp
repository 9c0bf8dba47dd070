// The runtime's thread class (header only): a `kvs_Thread` that runs the virtual `run`, then
// `onTerminated`. Derived classes start it with `create` and join it before they go; the
// destructor frees the handle (a thread still running goes on detached).
//
// Threads: `create`, `join` and the destructor are called by the owner; `run` runs on the new
// thread; `getIdentifier` may be called from any thread once `create` returned.
#pragma once

#include "platform/kemo/kvs/thread.h"

#include <atomic>

namespace kvs
{

class Thread
{
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread()
    {
        if (_thread)
            kvs_destroyThread(_thread);
    }

    /// Starts the thread: made suspended, then resumed. False when it runs already or no
    /// thread could be made.
    bool create()
    {
        if (_thread)
            return false;
        _thread = kvs_createSuspendedThread(&Thread::threadFunction, this);
        if (!_thread)
            return false;
        kvs_resumeThread(_thread);
        return true;
    }

    /// This runtime cannot suspend a running thread: nothing.
    virtual void suspend() {}
    virtual void resume()
    {
        if (_thread)
            kvs_resumeThread(_thread);
    }
    /// Asks `run` to stop; `schedule` then answers false.
    virtual void terminate() { _terminating.store(true); }
    virtual void join()
    {
        if (_thread)
            kvs_joinWithThread(_thread);
    }
    virtual bool schedule() { return !_terminating.load(); }

    /// The thread's identifier; 0 before `create`.
    kvs_ThreadIdentifier getIdentifier() const
    {
        return _thread ? kvs_getThreadIdentifier(_thread) : 0;
    }

protected:
    virtual void run() = 0;
    virtual void onTerminated() {}

private:
    static void threadFunction(void* self)
    {
        auto* thread = static_cast<Thread*>(self);
        thread->run();
        thread->onTerminated();
    }

    kvs_Thread* _thread = nullptr;
    std::atomic<bool> _terminating{false};
};

} // namespace kvs
