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
std::atomic<WakeupAllPollsHook> wakeupAllPollsHook{nullptr};
std::atomic<WakeupWaitersHook> wakeupWaitersHook{nullptr};

/// The polls first, then the waiters.
void wakeupAll()
{
    if (WakeupAllPollsHook hook = wakeupAllPollsHook.load(std::memory_order_acquire))
        hook();
    if (WakeupWaitersHook hook = wakeupWaitersHook.load(std::memory_order_acquire))
        hook();
}

} // namespace

bool getShutdownRequestFlag()
{
    return shutdownState.load() != Running;
}

bool getTerminationFlag()
{
    return shutdownState.load() == Terminating;
}

void requestShutdown()
{
    std::uint8_t expected = Running;
    if (shutdownState.compare_exchange_strong(expected, ShutdownRequested))
        wakeupAll();
}

void setTerminationFlag()
{
    shutdownState.exchange(Terminating);
    wakeupAll();
}

int resetTerminationFlags()
{
    return shutdownState.exchange(Running);
}

WakeupAllPollsHook setWakeupAllPollsHook(WakeupAllPollsHook hook)
{
    return wakeupAllPollsHook.exchange(hook, std::memory_order_acq_rel);
}

WakeupWaitersHook setWakeupWaitersHook(WakeupWaitersHook hook)
{
    return wakeupWaitersHook.exchange(hook, std::memory_order_acq_rel);
}

} // namespace SigUtil
