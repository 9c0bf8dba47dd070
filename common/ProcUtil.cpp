// Thread identity; see ProcUtil.hpp.

#include "common/ProcUtil.hpp"

#include "common/TraceEvent.hpp"

#include <cstring>

#include <sys/types.h>
#include <unistd.h>

std::atomic<bool> threadCheckBypass{false};

namespace ProcUtil
{

namespace
{

// Per-thread identity, zero at thread start.
thread_local ThreadId threadId = 0;
// An empty first byte means the thread has no name; the extra byte leaves room for the terminator
// after the longest name.
thread_local char threadName[MaxThreadNameLength + 1] = {};

/// The thread descriptions `setThreadDescriptions` installed.
std::atomic<const ThreadDescriptions*> hostDescriptions{nullptr};

void storeName(const std::string& text)
{
    const std::size_t length = utf8PrefixLength(text, MaxThreadNameLength);
    std::memcpy(threadName, text.data(), length);
    threadName[length] = '\0';
}

} // namespace

// The exchange publishes the pointer and pairs with the acquire loads below, so a thread that sees
// the new pointer also sees the object behind it fully built.
const ThreadDescriptions* setThreadDescriptions(const ThreadDescriptions* descriptions)
{
    return hostDescriptions.exchange(descriptions, std::memory_order_acq_rel);
}

std::size_t utf8PrefixLength(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t length = maxBytes;
    // The byte at `length` is the first one dropped, and it exists because the text is longer than
    // `maxBytes`. While it is a continuation byte, the cut would split a character. With a limit
    // of 31 and a three-byte character starting at byte 30, the loop steps back once and returns
    // 30.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

ThreadId getThreadId()
{
    if (threadId != 0)
        return threadId;
    const ThreadId id = static_cast<ThreadId>(::gettid());
    if (id != 0)
        threadId = id;
    return id;
}

void setThreadName(const std::string& name)
{
    // Forgets the cached id so that the next `getThreadId` asks the system again; a thread-local
    // copied by a fork would still hold the parent's id.
    threadId = 0;

    // Copied before `storeName` overwrites the buffer it reads.
    const std::string formerly =
        threadName[0] ? std::string("known as [") + threadName + ']' : std::string("unnamed");

    storeName(name);

    // The description carries the whole name.
    if (const ThreadDescriptions* const descriptions =
            hostDescriptions.load(std::memory_order_acquire))
        descriptions->set(name);

    // Comes after `storeName` and before the log line, so that line already carries the new name.
    Log::refreshThreadPrefix();

    LOG_INF("Thread " << getThreadId() << " of process " << ::getpid() << " formerly " << formerly
                      << " is now called [" << name << ']');

    TraceEvent::writeThreadNameRecord(name);
}

const char* getThreadName()
{
    if (threadName[0] == '\0')
    {
        // A description found here is stored, so later calls skip the query; an empty one is asked
        // for again on each call.
        const std::string description = getThreadDescription();
        if (!description.empty())
            storeName(description);
    }
    return threadName;
}

std::string getThreadDescription()
{
    const ThreadDescriptions* const descriptions = hostDescriptions.load(std::memory_order_acquire);
    return descriptions ? descriptions->get() : std::string();
}

void assertCorrectThread(ThreadId expectedOwner, const Log::SourceLocationGetter& callerLocation)
{
    if (expectedOwner == 0)
        return;
    const ThreadId current = getThreadId();
    if (expectedOwner == current)
        return;
    LOG_ERR_LOC(callerLocation, "Incorrect thread affinity. Expected: "
                                    << expectedOwner << " but called from " << current);
    Log::reportInvariantFailure(
        "Incorrect thread affinity. Expected: " + std::to_string(expectedOwner) +
            " but called from " + std::to_string(current),
        callerLocation);
}

void checkOwner(ThreadId owner, const Log::SourceLocationGetter& callerLocation)
{
    if (!threadCheckBypass.load(std::memory_order_relaxed))
        assertCorrectThread(owner, callerLocation);
}

} // namespace ProcUtil
