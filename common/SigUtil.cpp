// The process-wide shutdown state; see SigUtil.hpp.

#include "common/SigUtil.hpp"

#include <atomic>

namespace SigUtil
{

namespace
{

constexpr std::uint8_t Running = 0;
constexpr std::uint8_t ShutdownRequested = 1;
constexpr std::uint8_t Terminating = 2;

std::atomic<std::uint8_t> shutdownState{Running};
std::atomic<const WakeupHook*> wakeupAllPollsHook{nullptr};
std::atomic<const WakeupHook*> wakeupWaitersHook{nullptr};

/// The polls first, then the waiters.
void wakeupAll()
{
    callHook(wakeupAllPollsHook.load(std::memory_order_acquire));
    callHook(wakeupWaitersHook.load(std::memory_order_acquire));
}

} // namespace

bool getShutdownRequestFlag()
{
    // Terminating counts as well: termination implies a shutdown request.
    return shutdownState.load() != Running;
}

bool getTerminationFlag()
{
    return shutdownState.load() == Terminating;
}

void requestShutdown()
{
    std::uint8_t expected = Running;
    // Only the step from Running succeeds, so repeated requests wake nobody and a termination is
    // never downgraded. The state changes before the hooks run, so woken threads see it.
    if (shutdownState.compare_exchange_strong(expected, ShutdownRequested))
        wakeupAll();
}

void setTerminationFlag()
{
    // Unconditional, unlike requestShutdown: every call wakes the polls and waiters.
    shutdownState.exchange(Terminating);
    wakeupAll();
}

int resetTerminationFlags()
{
    // Returns the previous state (0, 1 or 2) and leaves the hooks installed.
    return shutdownState.exchange(Running);
}

const WakeupHook* setWakeupAllPollsHook(const WakeupHook* hook)
{
    // Only the pointer is kept, so the hook must outlive its installation. The previous one is
    // returned for restoring.
    return wakeupAllPollsHook.exchange(hook, std::memory_order_acq_rel);
}

const WakeupHook* setWakeupWaitersHook(const WakeupHook* hook)
{
    return wakeupWaitersHook.exchange(hook, std::memory_order_acq_rel);
}

} // namespace SigUtil
