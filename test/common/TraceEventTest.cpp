// Trace events: zones, nesting, records in the trace-event file, thread-name records, and load
// timings.

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/TraceEvent.hpp"
#include "common/TraceFile.hpp"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace
{

// The time that fakeClock reports, in 100-nanosecond ticks. It moves only when a test changes it,
// so durations come out exact.
std::atomic<std::int64_t> fakeNow{0};
std::int64_t fakeClock()
{
    return fakeNow.load();
}

// The records written, split at line feeds (each record is one line).
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A line feed at the very end adds no empty line: "a\nb\n" gives two lines. Text after the
    // last line feed is kept as a line of its own, and an empty text gives none.
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

// A memory stream as the trace-event file, a fake clock, recording off at the start.
class TraceEventTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Recording may still be on from an earlier test, so it is switched off before the file
        // and clock are exchanged.
        TraceEvent::stopRecording();
        // The stream keeps the addresses of both members and updates them on each flush and on
        // close, so they must outlive it.
        _file = open_memstream(&_buffer, &_size);
        ASSERT_NE(nullptr, _file);
        _previousFile = TraceFile::setTraceEventFile(_file);
        _previousClock = TraceEvent::setClockForTest(&fakeClock);
        fakeNow = 17'000'000'000'000'000LL; // 2023-11-14, in 100-ns ticks
    }

    // The order matters: recording stops first, then the clock and file are put back, and only
    // then is the stream closed, so that no writer is left with a closed file.
    void TearDown() override
    {
        TraceEvent::stopRecording();
        TraceEvent::setClockForTest(_previousClock);
        // Puts the earlier file back only while the test's own stream is the installed one.
        if (TraceFile::traceEventFile.load() == _file)
            TraceFile::setTraceEventFile(_previousFile);
        if (_file)
            std::fclose(_file);
        // The memory belongs to the caller of open_memstream and may still move until the stream
        // is closed, so it is freed last.
        std::free(_buffer);
    }

    // The buffer and its size are current only after a flush. Call this while _file is open.
    std::string written()
    {
        std::fflush(_file);
        return std::string(_buffer, _size);
    }

    std::vector<std::string> records() { return splitLines(written()); }

    static std::string pid() { return std::to_string(::getpid()); }
    static std::string tid() { return std::to_string(ProcUtil::getThreadId()); }

    std::FILE* _file = nullptr;
    char* _buffer = nullptr;
    std::size_t _size = 0;

private:
    std::FILE* _previousFile = nullptr;
    ClockForTest<TickClock>::Function _previousClock;
};

TEST_F(TraceEventTest, ZoneRecordHasMembersInOrder)
{
    TraceEvent::startRecording();
    // Read before the zone moves the clock, since the record carries the start time of the zone.
    const std::int64_t start = fakeNow;
    {
        ProfileZone zone("encodeSubBufferToPNG");
        fakeNow += 12'340; // 1,234 microseconds
    }
    ASSERT_EQ(1u, records().size());
    // Records are in microseconds, so ticks are divided by 10: the start becomes ts and 12,340
    // ticks become a dur of 1234. The trailing comma belongs to the record, as it is one element
    // of a growing JSON array.
    EXPECT_EQ(
        "{\"name\":\"encodeSubBufferToPNG\",\"ph\":\"X\",\"ts\":" + std::to_string(start / 10) +
            ",\"dur\":1234,\"pid\":" + pid() + ",\"tid\":" + tid() + "},",
        records()[0]);
    // splitLines removes the line feed, so it is checked on the raw text.
    EXPECT_EQ('\n', written().back());
}

TEST_F(TraceEventTest, ArgumentsAreAppendedUnchangedOnlyWhenGiven)
{
    TraceEvent::startRecording();
    {
        // The argument text is already JSON and goes into the record as it is, without quoting. An
        // empty text, as in the next zone, leaves out the "args" member altogether.
        ProfileZone zone("withArgs", "{\"id\":7,\"s\":\"a b\"}");
    }
    {
        ProfileZone zone(std::string("noArgs"), std::string());
    }
    const std::vector<std::string> lines = records();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find(",\"tid\":" + tid() + ",\"args\":{\"id\":7,\"s\":\"a b\"}},"))
        << lines[0];
    EXPECT_EQ(std::string::npos, lines[1].find("args")) << lines[1];
    // Without its last character, the comma, each line must be a complete JSON object.
    for (const std::string& line : lines)
        EXPECT_NO_THROW(Poco::JSON::Parser().parse(line.substr(0, line.size() - 1))) << line;
}

// A zone writes its record when it ends, so the inner one appears first in the file although it
// began later.
TEST_F(TraceEventTest, NestedZonesEndingInOrderEmitInnerFirst)
{
    TraceEvent::startRecording();
    {
        ProfileZone outer("outer");
        EXPECT_EQ(1, ProfileZone::getThreadNestingDepthForTest());
        {
            ProfileZone inner("inner");
            EXPECT_EQ(2, ProfileZone::getThreadNestingDepthForTest());
        }
    }
    EXPECT_EQ(0, ProfileZone::getThreadNestingDepthForTest());
    const std::vector<std::string> lines = records();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("{\"name\":\"inner\","));
    EXPECT_EQ(0u, lines[1].find("{\"name\":\"outer\","));
}

TEST_F(TraceEventTest, ZonesEndingOutOfOrderAreReportedAndDropped)
{
    Log::CaptureForTest capture("warning");
    TraceEvent::startRecording();
    // Held by pointer because scopes would always end the inner zone first; here the outer one has
    // to end while the inner is still open.
    auto outer = std::make_unique<ProfileZone>("outer");
    auto inner = std::make_unique<ProfileZone>("inner");
    outer.reset();
    inner.reset();

    // Both zones are dropped, not just the one that ended too early, yet the depth returns to 0.
    // If it did not, the zone below would be taken for a wrongly nested one.
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(0, ProfileZone::getThreadNestingDepthForTest());
    EXPECT_EQ((std::vector<std::string>{"Incorrect ProfileZone nesting for outer",
                                        "Incorrect ProfileZone nesting for inner"}),
              capture.messages());

    // Later zones nest correctly again.
    {
        ProfileZone after("after");
    }
    EXPECT_EQ(1u, records().size());
}

TEST_F(TraceEventTest, StopWhileOpenEmitsNothingAndKeepsDepthRight)
{
    TraceEvent::startRecording();
    {
        ProfileZone open("open");
        // The zone is open when the switch goes off. Its end must write nothing but still lower
        // the depth, or later zones would start one level too deep.
        TraceEvent::stopRecording();
    }
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(0, ProfileZone::getThreadNestingDepthForTest());

    TraceEvent::startRecording();
    {
        ProfileZone later("later");
    }
    ASSERT_EQ(1u, records().size());
    EXPECT_EQ(0u, records()[0].find("{\"name\":\"later\","));
}

TEST_F(TraceEventTest, ZoneBegunWhileOffNeverEmits)
{
    {
        ProfileZone zone("early");
        // Whether a zone emits is settled when it begins, so switching on in the middle does not
        // produce a record with an unknown start.
        TraceEvent::startRecording();
    }
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(0, ProfileZone::getThreadNestingDepthForTest());
}

TEST_F(TraceEventTest, StopReturnsThePreviousSwitch)
{
    TraceEvent::startRecording();
    EXPECT_TRUE(TraceEvent::isRecordingOn());
    // The result is the state before the call: 1 the first time, 0 once recording is already off.
    EXPECT_EQ(1, TraceEvent::stopRecording());
    EXPECT_EQ(0, TraceEvent::stopRecording());
    EXPECT_FALSE(TraceEvent::isRecordingOn());
}

TEST_F(TraceEventTest, NoFileDropsRecords)
{
    TraceFile::setTraceEventFile(nullptr);
    TraceEvent::startRecording();
    {
        ProfileZone zone("dropped");
    }
    TraceEvent::writeRecordIfFileOpen("x");
    TraceEvent::writeThreadNameRecord("t");
    // Needed for TearDown too: it puts the earlier file back only if it finds this stream
    // installed.
    TraceFile::setTraceEventFile(_file);
    EXPECT_TRUE(written().empty());
}

// The two writers differ in more than their condition: the one that follows the switch adds a line
// feed itself, while the one that needs just an open file writes the text unchanged.
TEST_F(TraceEventTest, RecordWritersFollowSwitchAndFile)
{
    TraceEvent::writeRecordIfRecording("{\"off\":1},");
    TraceEvent::writeRecordIfFileOpen("{\"always\":1},\n");
    TraceEvent::startRecording();
    TraceEvent::writeRecordIfRecording("{\"on\":1},");
    EXPECT_EQ("{\"always\":1},\n{\"on\":1},\n", written());
}

TEST_F(TraceEventTest, ThreadNameRecordIsWrittenWhateverTheSwitch)
{
    std::string threadId;
    // Setting the name writes the record from within the thread, with recording still off from
    // SetUp. The id is therefore read there as well, and join makes both the id and the record
    // visible before they are compared.
    std::thread thread(
        [&]
        {
            ProcUtil::setThreadName("kit_spare_001");
            threadId = std::to_string(ProcUtil::getThreadId());
        });
    thread.join();
    EXPECT_EQ(
        "{\"name\":\"thread_name\",\"ph\":\"M\",\"args\":{\"name\":\"kit_spare_001\"},\"pid\":" +
            pid() + ",\"tid\":" + threadId + "},\n",
        written());
}

TEST_F(TraceEventTest, NamesWithQuotesStayValidJson)
{
    TraceEvent::startRecording();
    {
        // Quotes and backslashes in a name must be escaped, or the whole trace file would stop
        // being valid JSON. The name is read back below to show that it survives unchanged.
        ProfileZone zone(std::string("ChildSession::_handleInput: a\"b\\c"), std::string());
    }
    TraceEvent::writeThreadNameRecord("say \"hi\"");
    const std::vector<std::string> lines = records();
    ASSERT_EQ(2u, lines.size());
    for (const std::string& line : lines)
    {
        Poco::Dynamic::Var parsed;
        ASSERT_NO_THROW(parsed = Poco::JSON::Parser().parse(line.substr(0, line.size() - 1)))
            << line;
    }
    const auto zone = Poco::JSON::Parser()
                          .parse(lines[0].substr(0, lines[0].size() - 1))
                          .extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ("ChildSession::_handleInput: a\"b\\c", zone->getValue<std::string>("name"));
}

TEST_F(TraceEventTest, CloseEndsTheArrayOverTheLastComma)
{
    TraceEvent::writeRecordIfFileOpen("[\n");
    TraceEvent::writeRecordIfFileOpen("{\"a\":1},\n");
    TraceEvent::writeRecordIfFileOpen("{\"b\":2},\n");
    TraceFile::closeTraceEventFile();
    // Cleared so that TearDown does not close the stream a second time.
    _file = nullptr; // closed by the server's close
    EXPECT_FALSE(TraceFile::isOpen());
    // written() needs an open stream, so the buffer is read directly; closing has brought it and
    // its size up to date.
    const std::string text(_buffer, _size);
    // The closing text replaces the final comma and line feed, because JSON allows no comma before
    // the bracket.
    EXPECT_EQ("[\n{\"a\":1},\n{\"b\":2}\n]\n", text);
    EXPECT_NO_THROW(Poco::JSON::Parser().parse(text));

    TraceFile::closeTraceEventFile(); // nothing open: nothing happens
}

TEST(LoadTimingsTest, KeepsEntriesInOrder)
{
    LoadTimings timings;
    timings.recordAt("a", 12'000'000);
    // recordAt takes either a plain nanosecond count or a steady-clock time; both end up as
    // nanoseconds since that clock's epoch.
    timings.recordAt("b", std::chrono::steady_clock::time_point(std::chrono::nanoseconds(3'999)));
    // The real clock cannot be predicted, so the recorded time is enclosed between two readings.
    // Equal values are allowed because the clock may not advance between calls.
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    timings.record("loadDocumentEnd");
    const auto after = std::chrono::steady_clock::now().time_since_epoch();

    const std::vector<LoadTimings::Entry> entries = timings.entries();
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ((LoadTimings::Entry{"a", 12'000'000}), entries[0]);
    EXPECT_EQ((LoadTimings::Entry{"b", 3'999}), entries[1]);
    EXPECT_EQ("loadDocumentEnd", entries[2].first);
    EXPECT_LE(std::chrono::nanoseconds(before).count(), entries[2].second);
    EXPECT_GE(std::chrono::nanoseconds(after).count(), entries[2].second);
}
