// Trace events and load timings; see TraceEvent.hpp.

#include "common/TraceEvent.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "common/TraceFile.hpp"

#include <cstdio>

#include <unistd.h>

// Holds only 0 or 1. The start and stop functions change it by exchange, and isRecordingOn tests
// the lowest bit.
std::atomic<std::uint8_t> TraceEvent::recordingOn{0};

namespace
{

// The open zones of this thread that began while recording.
thread_local int threadNestingDepth = 0;

// Serialises the hand-over of complete events to the file.
Mutex emitMutex;

/// The clock of zones; never destroyed, as threads that outlive the program's end still trace.
ClockForTest<TickClock>& zoneClock()
{
    static ClockForTest<TickClock>* const instance = new ClockForTest<TickClock>();
    return *instance;
}

} // namespace

void TraceEvent::startRecording()
{
    recordingOn.exchange(1);
    // Resets the calling thread only; the depth is thread-local, so other threads keep theirs.
    threadNestingDepth = 0;
}

int TraceEvent::stopRecording()
{
    // Open zones are not touched. They still lower their thread's depth when they end, but
    // emitRecording then finds the switch off and writes nothing.
    return recordingOn.exchange(0);
}

void TraceEvent::writeRecordIfRecording(const std::string& record)
{
    if (TraceFile::isOpen() && isRecordingOn())
    {
        // Record and line feed are joined first and handed over in a single call, so no other
        // record can be placed between them by a separate write.
        std::string line;
        line.reserve(record.size() + 1);
        line.append(record);
        line.push_back('\n');
        TraceFile::writeTraceEventRecord(line);
    }
}

void TraceEvent::writeRecordIfFileOpen(const std::string& record)
{
    // No line feed is added here, so the caller's record must carry its own separator, as
    // writeThreadNameRecord does.
    if (TraceFile::isOpen())
        TraceFile::writeTraceEventRecord(record);
}

void TraceEvent::writeThreadNameRecord(const std::string& newName)
{
    if (!TraceFile::isOpen())
        return; // Nothing would take the record.

    std::string record = "{\"name\":\"thread_name\",\"ph\":\"M\",\"args\":{\"name\":\"";
    record += escapeJsonString(newName);
    record += "\"},\"pid\":";
    record += std::to_string(::getpid());
    record += ",\"tid\":";
    record += std::to_string(ProcUtil::getThreadId());
    record += "},\n";
    writeRecordIfFileOpen(record);
}

ClockForTest<TickClock>::Function
TraceEvent::setClockForTest(ClockForTest<TickClock>::Function clock)
{
    return zoneClock().set(std::move(clock));
}

std::int64_t TraceEvent::now()
{
    return zoneClock().now();
}

std::string TraceEvent::escapeJsonString(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '"':
            result += "\\\"";
            break;
        case '\\':
            result += "\\\\";
            break;
        default:
            // The cast matters where char is signed: bytes from 0x80 up would be negative and pass
            // as control characters. They are copied unchanged, so UTF-8 text stays intact.
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
                result += escaped;
            }
            else
                result += c;
        }
    }
    return result;
}

TraceEvent::TraceEvent(bool recording, const std::string& args)
    : _args(recording ? args : std::string()), _pid(recording ? static_cast<int>(::getpid()) : -1)
{
}

NamedEvent::NamedEvent(bool recording, const char* name, const std::string& args)
    : TraceEvent(recording, args), _name(recording && name ? name : "")
{
}

NamedEvent::NamedEvent(bool recording, const std::string& name, const std::string& args)
    : TraceEvent(recording, args), _name(recording ? name : std::string())
{
}

// With recording off, the name and arguments are not copied: a zone that never emits needs
// neither.
ProfileZone::ProfileZone(const std::string& name, const std::string& args)
    : ProfileZone(isRecordingOn(), name, args)
{
}

// The switch is read once and the result passed down, so the base classes and start() agree even
// if another thread flips it meanwhile.
ProfileZone::ProfileZone(const char* name) : ProfileZone(isRecordingOn(), name, std::string()) {}

ProfileZone::ProfileZone(bool recording, const char* name, const std::string& args)
    : NamedEvent(recording, name, args)
{
    start(recording);
}

ProfileZone::ProfileZone(bool recording, const std::string& name, const std::string& args)
    : NamedEvent(recording, name, args)
{
    start(recording);
}

void ProfileZone::start(bool recording)
{
    if (recording)
    {
        _startTime = now();
        // The level is the depth before this zone: an outermost zone gets 0 and leaves the depth
        // at 1, and one inside it gets 1 and leaves 2.
        _nestingLevel = threadNestingDepth++;
    }
    else
    {
        _startTime = 0;
        _nestingLevel = -1;
    }
}

ProfileZone::~ProfileZone()
{
    try
    {
        emitIfRecording();
    }
    catch (...)
    {
        // A destructor must not throw; a lost trace record is harmless.
    }
}

void ProfileZone::emitIfRecording()
{
    // _pid doubles as the zone's state: it is -1 when the zone began without recording or has
    // already ended, and such a zone must not lower the depth.
    if (_pid <= 0)
        return;

    // The depth drops even on a wrong order, since the zone is over either way. With two zones
    // open the depth is 2: ending the inner one (level 1) matches, but ending the outer one first
    // (level 0) does not, and the inner one then finds depth 1 and is reported too.
    const int depthBefore = threadNestingDepth--;
    if (depthBefore == _nestingLevel + 1)
        emitRecording();
    else
        LOG_WRN("Incorrect ProfileZone nesting for " << _name);

    // Emitted or reported once only, also when called before the destructor.
    _pid = -1;
}

void ProfileZone::emitRecording()
{
    if (!isRecordingOn())
        return;

    // Read before the record is built and the mutex awaited, so neither counts towards the zone's
    // duration.
    const std::int64_t endTime = now();

    std::string record = "{\"name\":\"";
    record += escapeJsonString(_name);
    record += "\",\"ph\":\"X\",\"ts\":";
    // The clock ticks in 100 ns and the trace-event format expects microseconds, hence the
    // division by 10: 25 ticks are written as 2.
    record += std::to_string(_startTime / 10);
    record += ",\"dur\":";
    record += std::to_string((endTime - _startTime) / 10);
    record += ",\"pid\":";
    record += std::to_string(_pid);
    record += ",\"tid\":";
    record += std::to_string(ProcUtil::getThreadId());
    if (!_args.empty())
    {
        record += ",\"args\":";
        // Unlike the name, the arguments are inserted as they are, so the caller must pass a
        // finished JSON value such as an object.
        record += _args;
    }
    record += "},";

    MutexLock lock(emitMutex);
    // The switch and the file are checked again in this call, so a record is dropped if recording
    // stopped while it was being built.
    writeRecordIfRecording(record);
}

int ProfileZone::getThreadNestingDepthForTest()
{
    return threadNestingDepth;
}

void LoadTimings::record(const std::string& name)
{
    // The time is taken before the list's mutex is acquired, so waiting does not distort it.
    // Entries from racing threads may therefore stand slightly out of time order.
    recordAt(name, std::chrono::steady_clock::now());
}

void LoadTimings::recordAt(const std::string& name, std::int64_t steadyNanoseconds)
{
    MutexLock lock(_mutex);
    // Repeated names are kept as separate entries; nothing is merged or replaced.
    _entries.emplace_back(name, steadyNanoseconds);
}

void LoadTimings::recordAt(const std::string& name, std::chrono::steady_clock::time_point when)
{
    recordAt(name,
             std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

std::vector<LoadTimings::Entry> LoadTimings::entries() const
{
    MutexLock lock(_mutex);
    // The copy is made while the lock is held, so the caller can walk it freely while other
    // threads append.
    return _entries;
}
