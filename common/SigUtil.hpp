// The process-wide shutdown state: 0 running, 1 shutdown requested, 2 terminating.
//
// The server's main loop runs until a shutdown is requested; terminating polls and the kit's
// loop stop at termination. Every change that a loop must see wakes every socket poll, through
// the hook that the socket-poll layer installs (`SigUtil::setWakeupAllPollsHook`), and then the
// threads that wait on a condition variable instead of a poll (`SigUtil::setWakeupWaitersHook`).
//
// Threads: every function may be called from any thread; the state is one atomic byte.
#pragma once

#include <cstdint>

namespace SigUtil
{

/// True when a shutdown was requested or termination set (state 1 or 2).
bool getShutdownRequestFlag();

/// True when termination is set (state 2).
bool getTerminationFlag();

/// Moves the state from 0 to 1; only when this call changed it, every poll and then every
/// waiter is woken. Repeated requests do nothing.
void requestShutdown();

/// Sets the state to 2, whatever it was, and wakes every poll and then every waiter.
void setTerminationFlag();

/// Sets the state back to 0 and returns the previous state (0, 1 or 2).
int resetTerminationFlags();

/// A wake-up hook: `function` is called with `context`. The installer keeps the hook object
/// alive while it is installed.
struct WakeupHook
{
    void (*function)(void* context) = nullptr;
    void* context = nullptr;
};

/// Calls `hook` when there is one.
inline void callHook(const WakeupHook* hook)
{
    if (hook != nullptr && hook->function != nullptr)
        hook->function(hook->context);
}

/// Installs the wake-up of every poll (the socket-poll layer's `wakeupAllPolls`) and returns the
/// hook it replaces; nullptr makes the wake-up a no-op (the state before the socket-poll layer
/// installs it). The hook may be called from any thread.
const WakeupHook* setWakeupAllPollsHook(const WakeupHook* hook);

/// Installs the wake-up of the threads blocked on a condition variable that the state ends (the
/// kit spawner's wait for a new kit) and returns the hook it replaces; nullptr (the start) wakes
/// none. It runs after the state has changed, so a waiter that re-reads the state under its own
/// lock after the wake-up sees the change. A hook calls the one it replaced, so that every kind
/// of waiter is woken. The hook may be called from any thread.
const WakeupHook* setWakeupWaitersHook(const WakeupHook* hook);

} // namespace SigUtil
