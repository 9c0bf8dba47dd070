// Waiting for a condition that another thread brings about (header only).

#pragma once

#include <chrono>
#include <thread>

namespace testsupport
{

/// Polls `predicate` until it holds or `timeout` passes; true when it held. The short sleep
/// between tries keeps a waiting test from starving the threads it waits for.
template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

} // namespace testsupport
