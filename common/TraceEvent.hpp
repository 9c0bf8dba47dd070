// Trace events: a switchable recording of timed scopes in the trace-event JSON format, and the
// load timings of a document load.
//
// A scope that wants to be measured holds a `ProfileZone`; when recording is on, the zone's end
// writes one complete event ("ph":"X") to the server's trace-event file (common/TraceFile.hpp),
// and only while that file is open. Thread names reach the same file as metadata records.
//
// Threads: the recording switch is atomic; each thread has its own nesting depth; handing a
// record to the file is serialised. A `ProfileZone` is used on the thread that created it.
#pragma once

#include "common/ClockForTest.hpp"
#include "common/Mutex.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TraceEvent
{
public:
    virtual ~TraceEvent() = default;

    /// Switches recording on and sets the calling thread's nesting depth to 0.
    static void startRecording();

    /// Switches recording off and returns the previous value of the switch (1 or 0).
    static int stopRecording();

    static bool isRecordingOn() { return (recordingOn.load() & 1) != 0; }

    /// Appends a line feed to `record` and writes it, when the trace-event file is open and
    /// recording is on; drops it otherwise.
    static void writeRecordIfRecording(const std::string& record);

    /// Writes `record` unchanged when the trace-event file is open, whatever the switch.
    static void writeRecordIfFileOpen(const std::string& record);

    /// Announces the calling thread's new name:
    /// {"name":"thread_name","ph":"M","args":{"name":"<name>"},"pid":<pid>,"tid":<tid>},\n
    static void writeThreadNameRecord(const std::string& newName);

    /// Test seam: the clock of zones, in 100-ns ticks since 1970 (empty: the system clock).
    /// Returns the previous one.
    static ClockForTest<TickClock>::Function
    setClockForTest(ClockForTest<TickClock>::Function clock);

    /// The text of `text` as the inside of a JSON string.
    static std::string escapeJsonString(const std::string& text);

protected:
    TraceEvent(bool recording, const std::string& args);

    static std::int64_t now();

    static std::atomic<std::uint8_t> recordingOn;

    std::string _args;
    int _pid;
};

class NamedEvent : public TraceEvent
{
protected:
    NamedEvent(bool recording, const char* name, const std::string& args);
    NamedEvent(bool recording, const std::string& name, const std::string& args);

    std::string _name;
};

/// A timed scope. With recording off it costs one atomic read at construction and one
/// comparison at its end.
class ProfileZone : public NamedEvent
{
public:
    ProfileZone(const std::string& name, const std::string& args);
    explicit ProfileZone(const char* name);
    ~ProfileZone() override;

    ProfileZone(const ProfileZone&) = delete;
    ProfileZone& operator=(const ProfileZone&) = delete;

    /// Ends the zone: emits its event when it began while recording and is the thread's
    /// innermost open zone; reports an out-of-order end at WRN and emits nothing.
    void emitIfRecording();

    /// The calling thread's number of open zones that began while recording.
    static int getThreadNestingDepthForTest();

private:
    ProfileZone(bool recording, const char* name, const std::string& args);
    ProfileZone(bool recording, const std::string& name, const std::string& args);
    void start(bool recording);
    void emitRecording();

    std::int64_t _startTime;
    int _nestingLevel;
};

/// Named time points of a document load (steady-clock nanoseconds). One process-wide list in
/// the kit, one per document broker. Every member may be called from any thread.
class LoadTimings
{
public:
    using Entry = std::pair<std::string, std::int64_t>;

    /// Appends (name, steady clock now).
    void record(const std::string& name);

    /// Appends (name, time) under the list's mutex.
    void recordAt(const std::string& name, std::int64_t steadyNanoseconds);
    void recordAt(const std::string& name, std::chrono::steady_clock::time_point when);

    /// A copy of the entries in order.
    std::vector<Entry> entries() const;

    /// The text form and its reading back (defined with the time utilities).
    std::string toString(const std::string& prefix) const;
    void addFromMessage(const std::string& text);

private:
    mutable Mutex _mutex;
    std::vector<Entry> _entries GUARDED_BY(_mutex);
};
