// Thread identity: each thread's operating-system id and name, and the owner of thread-bound
// objects.
//
// The name stands in every log line, is given to the operating system as the thread's
// description (the whole name) and is announced to the trace-event recording. The descriptions
// are the host's (`ProcUtil::ThreadDescriptions`): the program installs its back end where it
// starts (platform/linux/); without one a thread keeps its name for the log and
// the trace events, and has no description. A thread-bound object keeps its owner in a
// `ProcUtil::ThreadOwner` and starts each owner-only method with its `check`, which reports a
// wrong thread (`ProcUtil::assertCorrectThread`) and lets the call go on.
//
// Threads: every function works on the calling thread's own thread-local state; none takes a
// lock. A `ThreadOwner` may be read and changed from any thread.
#pragma once

#include "common/Log.hpp"

#include <atomic>
#include <cstdint>
#include <source_location>
#include <string>

namespace ProcUtil
{

/// The operating-system thread id (Linux `gettid`); 0 means no thread / no owner.
using ThreadId = std::uint32_t;

/// The longest name kept for a thread (the log prefix shows it); longer names are cut there.
constexpr std::size_t MaxThreadNameLength = 31;

/// The host's thread descriptions: the whole name of a thread, kept by the operating system.
class ThreadDescriptions
{
public:
    virtual ~ThreadDescriptions() = default;
    /// Gives the calling thread the description `name`; a failure is ignored.
    virtual void set(const std::string& name) const = 0;
    /// The calling thread's description; empty when it has none or it cannot be read.
    virtual std::string get() const = 0;
};

/// Installs the host's thread descriptions (nullptr: none), kept and not owned: they must outlive
/// every thread, and returns the previous ones. The program calls it where it starts, before it
/// starts a thread.
const ThreadDescriptions* setThreadDescriptions(const ThreadDescriptions* descriptions);

/// The length of the longest start of `text` of at most `maxBytes` bytes that does not cut a
/// UTF-8 sequence.
std::size_t utf8PrefixLength(const std::string& text, std::size_t maxBytes);

/// The calling thread's id, cached after the first successful query.
ThreadId getThreadId();

/// Names the calling thread: keeps the first 31 bytes as its name, gives the whole name to the
/// host's thread descriptions, rebuilds the thread's log prefix, logs the change at INF and
/// announces the name to the trace-event recording.
void setThreadName(const std::string& name);

/// The calling thread's name (at most 31 bytes). When none is stored, it is taken from the
/// thread's description; it stays empty for a thread that was never named.
const char* getThreadName();

/// The calling thread's description from the host's thread descriptions: the whole name last
/// given with `setThreadName`, or empty (also without thread descriptions).
std::string getThreadDescription();

/// Reports, at ERR with the caller's location, a call from a thread other than
/// `expectedOwner`, and tells `Log::reportInvariantFailure`. An owner of 0 never reports.
/// Neither throws nor stops.
void assertCorrectThread(ThreadId expectedOwner, const Log::SourceLocationGetter& callerLocation =
                                                     std::source_location::current());

/// The owner check: `assertCorrectThread`, unless `threadCheckBypass` is set.
void checkOwner(ThreadId owner,
                const Log::SourceLocationGetter& callerLocation = std::source_location::current());

/// The owner thread of a thread-bound object: the constructing thread at first, 0 (none) while
/// the object moves between threads. The one owner check of every owner-only method.
class ThreadOwner
{
public:
    /// Owned by the calling thread.
    ThreadOwner() noexcept : _id(getThreadId()) {}
    explicit ThreadOwner(ThreadId id) noexcept : _id(id) {}

    ThreadId get() const noexcept { return _id.load(std::memory_order_relaxed); }
    /// Sets the owner and returns the previous one.
    ThreadId set(ThreadId id) noexcept { return _id.exchange(id); }
    /// No owner (while in transit): every thread passes the check. Returns the previous one.
    ThreadId reset() noexcept { return set(0); }
    /// Whether the calling thread is the owner.
    bool isCurrent() const { return get() == getThreadId(); }

    /// The owner check: reports a call from another thread than the owner, unless
    /// `threadCheckBypass` is set or there is no owner.
    void
    check(const Log::SourceLocationGetter& callerLocation = std::source_location::current()) const
    {
        checkOwner(get(), callerLocation);
    }

private:
    std::atomic<ThreadId> _id;
};

} // namespace ProcUtil

/// Suspends every owner check (`ProcUtil::ThreadOwner::check`) while set: the server sets it
/// around its state dump, and for good late in its shutdown. False at start.
extern std::atomic<bool> threadCheckBypass;
