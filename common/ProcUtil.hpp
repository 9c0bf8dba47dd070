// Thread identity: each thread's operating-system id and name.
//
// The name stands in every log line, is kept as the thread's description (the whole name) and
// is announced to the trace-event recording. Owners of thread-bound objects record the owner's
// id and check it with `ProcUtil::assertCorrectThread`, which reports a wrong thread and lets
// the call go on.
//
// Threads: every function works on the calling thread's own thread-local state; none takes a
// lock.
#pragma once

#include "common/Log.hpp"

#include <cstdint>
#include <source_location>
#include <string>

namespace ProcUtil
{

/// The operating-system thread id (Linux `gettid`); 0 means no thread / no owner.
using ThreadId = std::uint32_t;

/// The longest name kept for a thread (the log prefix shows it); longer names are cut there.
constexpr std::size_t MaxThreadNameLength = 31;

/// The longest name the operating system keeps for a thread (Linux: 15 bytes and a NUL).
constexpr std::size_t MaxOsThreadNameLength = 15;

/// The calling thread's id, cached after the first successful query.
ThreadId getThreadId();

/// Names the calling thread: keeps the first 31 bytes as its name, the whole name as its
/// description, gives the operating system its first 15 bytes, rebuilds the thread's log prefix,
/// logs the change at INF and announces the name to the trace-event recording.
void setThreadName(const std::string& name);

/// The calling thread's name (at most 31 bytes). When none is stored, it is taken from the
/// thread's description; it stays empty for a thread that was never named.
const char* getThreadName();

/// The calling thread's description: the whole name last given with `setThreadName`, or empty.
std::string getThreadDescription();

/// Reports, at ERR with the caller's location, a call from a thread other than
/// `expectedOwner`. An owner of 0 never reports. Neither throws nor stops.
void assertCorrectThread(ThreadId expectedOwner, const Log::SourceLocationGetter& callerLocation =
                                                     std::source_location::current());

} // namespace ProcUtil
