// Thread identity; see ProcUtil.hpp.

#include "common/ProcUtil.hpp"

#include "common/TraceEvent.hpp"

#include <cstring>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

std::atomic<bool> threadCheckBypass{false};

namespace ProcUtil
{

namespace
{

// Per-thread identity, zero at thread start.
thread_local ThreadId threadId = 0;
thread_local char threadName[MaxThreadNameLength + 1] = {};
// The thread's description: the whole name. Linux keeps only 15 bytes of a thread's name, so
// the whole one is kept here.
thread_local std::string threadDescription;

// The length of the longest start of `text` of at most `maxBytes` bytes that does not cut a
// UTF-8 sequence.
std::size_t utf8PrefixLength(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t length = maxBytes;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

void storeName(const std::string& text)
{
    const std::size_t length = utf8PrefixLength(text, MaxThreadNameLength);
    std::memcpy(threadName, text.data(), length);
    threadName[length] = '\0';
}

} // namespace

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
    threadId = 0;

    const std::string formerly =
        threadName[0] ? std::string("known as [") + threadName + ']' : std::string("unnamed");

    storeName(name);

    // The description carries the whole name; the operating system gets what it can keep.
    threadDescription = name;
    const std::string osName = name.substr(0, utf8PrefixLength(name, MaxOsThreadNameLength));
    ::pthread_setname_np(::pthread_self(), osName.c_str()); // A failure is harmless.

    Log::refreshThreadPrefix();

    LOG_INF("Thread " << getThreadId() << " of process " << ::getpid() << " formerly " << formerly
                      << " is now called [" << name << ']');

    TraceEvent::writeThreadNameRecord(name);
}

const char* getThreadName()
{
    if (threadName[0] == '\0' && !threadDescription.empty())
        storeName(threadDescription);
    return threadName;
}

std::string getThreadDescription()
{
    return threadDescription;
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
