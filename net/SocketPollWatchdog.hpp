// The stall watchdog of the socket polls (net internal): one thread for the process, made by
// the first poll when ZIRA_WATCHDOG is set, that reports a poll which has not returned to its
// wait for more than 75 ms. The report (the stall hook) does nothing in this system.
//
// Threads: its own thread scans; polls add and remove their entries from any thread, under its
// mutex. The stamps are the polls' atomics.
#pragma once

#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "net/SocketPoll.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

struct SocketPoll::Watchdog
{
    struct Entry
    {
        const std::atomic<std::uint64_t>* stamp;
        const ProcUtil::ThreadOwner* owner;
    };

    Watchdog();
    ~Watchdog();

    void add(const std::atomic<std::uint64_t>* stamp, const ProcUtil::ThreadOwner* owner)
        EXCLUDES(_mutex);
    void remove(const std::atomic<std::uint64_t>* stamp) EXCLUDES(_mutex);

    /// The process's watchdog, made by the first poll that asks (the polls share it).
    static std::shared_ptr<Watchdog> get();

    /// Whether ZIRA_WATCHDOG is set (read once).
    static bool switchedOn();

    /// The steady clock in milliseconds, the unit of the stamps.
    static std::uint64_t nowMs();

private:
    static void stallHook(ProcUtil::ThreadId owner);
    void run() EXCLUDES(_mutex);

    Mutex _mutex;
    ConditionVariable _cv;
    std::vector<Entry> _entries GUARDED_BY(_mutex);
    bool _stop GUARDED_BY(_mutex) = false;
    std::thread _thread;
};
