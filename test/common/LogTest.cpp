// Logging: levels, the per-thread prefix, the line layout and the test capture.

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "test/InvariantFailures.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{

// One tick is 100 ns, so a microsecond is 10 ticks.
constexpr std::int64_t TicksPerSecond = 10'000'000;

// 100-ns ticks for a UTC date and time plus microseconds.
std::int64_t ticksOf(int year, int month, int day, int hour, int minute, int second,
                     int microseconds = 0)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the expected values do not depend on the time zone of the
    // machine. The widening comes before the multiplication, which keeps the product in 64 bits.
    return static_cast<std::int64_t>(timegm(&tm)) * TicksPerSecond +
           static_cast<std::int64_t>(microseconds) * 10;
}

// The prefix formatted from scratch, independently of the facility.
std::string expectedPrefix(std::int64_t ticks, const char* tag, const char* threadName)
{
    const std::time_t seconds = static_cast<std::time_t>(ticks / TicksPerSecond);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[128];
    // The microseconds are the ticks divided by 10, modulo one million: 1000 ticks past a second
    // give 100, printed as "000100". Two blanks follow the tag, and the message starts right after
    // them.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%06d [ %s ] %s  ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ticks / 10 % 1'000'000), threadName, tag);
    return text;
}

} // namespace

// ---- Levels ---------------------------------------------------------------------------------

struct LevelNameCase
{
    const char* name;
    Log::Level level;
    const char* storedName;
};

std::ostream& operator<<(std::ostream& os, const LevelNameCase& c)
{
    // The quotes make the empty name and the one with a trailing blank visible when a parameter is
    // printed.
    return os << '"' << c.name << '"';
}

class LogLevelNameTest : public testing::TestWithParam<LevelNameCase>
{
};

TEST_P(LogLevelNameTest, SetLevelStoresNumberAndName)
{
    // Besides collecting lines, the capture puts the former level back when the test ends, so the
    // rows do not affect each other.
    Log::CaptureForTest capture;
    const LevelNameCase& c = GetParam();
    Log::setLevel(c.name);
    EXPECT_EQ(c.level, Log::getLevel());
    EXPECT_EQ(c.storedName, Log::getLevelName());

    // The same expectations are repeated after the per-thread setter, which has to map names
    // exactly as the general one does.
    Log::setThreadLocalLogLevel(c.name);
    EXPECT_EQ(c.level, Log::getLevel());
    EXPECT_EQ(c.storedName, Log::getLevelName());
    EXPECT_TRUE(capture.lines().empty()) << "setting the level logs nothing";
}

// Names match exactly. Another case, a number, an empty text or a trailing blank all end as fatal,
// the level that lets the least through, and the stored name becomes "fatal" too, not the text
// given.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLevelNameTest,
    testing::Values(LevelNameCase{"fatal", Log::Level::Fatal, "fatal"},
                    LevelNameCase{"critical", Log::Level::Critical, "critical"},
                    LevelNameCase{"error", Log::Level::Error, "error"},
                    LevelNameCase{"warning", Log::Level::Warning, "warning"},
                    LevelNameCase{"notice", Log::Level::Notice, "notice"},
                    LevelNameCase{"information", Log::Level::Information, "information"},
                    LevelNameCase{"debug", Log::Level::Debug, "debug"},
                    LevelNameCase{"trace", Log::Level::Trace, "trace"},
                    LevelNameCase{"Warning", Log::Level::Fatal, "fatal"},
                    LevelNameCase{"TRACE", Log::Level::Fatal, "fatal"},
                    LevelNameCase{"3", Log::Level::Fatal, "fatal"},
                    LevelNameCase{"", Log::Level::Fatal, "fatal"},
                    LevelNameCase{"trace ", Log::Level::Fatal, "fatal"}),
    testsupport::ByName());

TEST(LogLevelTest, LevelDecidesWhichTagsPass)
{
    Log::CaptureForTest capture("warning");
    EXPECT_TRUE(Log::isEnabled(Log::Level::Fatal));
    EXPECT_TRUE(Log::isEnabled(Log::Level::Error));
    // Naming an area does not change the outcome here: the warning passes and the trace below is
    // refused, just as their levels decide.
    EXPECT_TRUE(Log::isEnabled(Log::Level::Warning, Log::Area::Socket));
    EXPECT_FALSE(Log::isEnabled(Log::Level::Information));
    EXPECT_FALSE(Log::isEnabled(Log::Level::Trace, Log::Area::Pixel));

    LOG_FTL("f");
    LOG_ERR("e");
    LOG_WRN("w");
    LOG_INF("i");
    LOG_DBG("d");
    LOG_TRC("t");
    ASSERT_EQ(3u, capture.lines().size());
    EXPECT_EQ((std::vector<std::string>{"f", "e", "w"}), capture.messages());

    // Clearing drops the three collected lines but leaves the capture installed, so the second
    // half counts from zero.
    capture.clear();
    Log::setLevel("trace");
    LOG_FTL("f");
    LOG_ERR("e");
    LOG_WRN_AREA(Log::Area::WebSocket, "w");
    LOG_INF("i");
    LOG_DBG_AREA(Log::Area::Socket, "d");
    LOG_TRC_AREA(Log::Area::Pixel, "t");
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(6u, lines.size());
    const char* tags[] = {"FTL", "ERR", "WRN", "INF", "DBG", "TRC"};
    // The tag is looked for between the bracket that closes the thread name and the two blanks
    // before the message. Entries made with an area have to carry the same tags as plain ones.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NE(std::string::npos, lines[i].find(std::string(" ] ") + tags[i] + "  "))
            << lines[i];
}

TEST(LogLevelTest, LevelStreamsAsItsNumber)
{
    std::ostringstream os;
    os << '[' << Log::Level::Information << ']';
    EXPECT_EQ("[6]", os.str());
}

TEST(LogLevelTest, DisabledEntryEvaluatesNothing)
{
    Log::CaptureForTest capture("error");
    int evaluated = 0;
    // The increment sits inside the message so that it counts evaluations. Message expressions
    // with side effects run only when the level lets the entry pass: 0 after the two refused
    // entries, 1 after the error.
    LOG_WRN("never " << ++evaluated);
    LOG_TRC("never " << ++evaluated);
    EXPECT_EQ(0, evaluated);
    LOG_ERR("once " << ++evaluated);
    EXPECT_EQ(1, evaluated);
    EXPECT_EQ(1u, capture.lines().size());
}

TEST(LogLevelTest, WithoutDebuggerNothingIsEnabledOrWritten)
{
    Log::CaptureForTest capture("trace");
    // The flag outranks the level. Although the level is trace, even a fatal entry is refused, and
    // so is writeLine, which takes no level at all.
    Log::setDebuggerAttachedForTest(false);
    EXPECT_FALSE(Log::isEnabled(Log::Level::Fatal));
    EXPECT_FALSE(Log::isEnabled(Log::Level::Trace));
    LOG_FTL("dropped");
    Log::writeLine("dropped too");
    EXPECT_TRUE(capture.raw().empty());
}

// ---- Initialisation -------------------------------------------------------------------------

TEST(LogInitializeTest, DebuggerAttachedAtStartEnablesLinesAndAnnouncesLevel)
{
    Log::CaptureForTest capture;
    const Log::DebuggerProbe previous = Log::setDebuggerProbeForTest([] { return true; });
    // The probe is asked during this call, so the former one can be restored right after it and
    // before the checks.
    Log::initialize("VADO", "information");
    Log::setDebuggerProbeForTest(previous);

    EXPECT_EQ(Log::Level::Information, Log::getLevel());
    const std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    // The announcement is itself an information entry and names the stored level. The time is
    // matched by shape only, since it is the current one.
    EXPECT_TRUE(std::regex_match(
        messages[0],
        std::regex(R"(Initializing VADO\. UTC time: (Mon|Tue|Wed|Thu|Fri|Sat|Sun) )"
                   R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\. Log level is \[information\])")))
        << messages[0];
}

TEST(LogInitializeTest, NoAnnouncementBelowInformation)
{
    Log::CaptureForTest capture;
    const Log::DebuggerProbe previous = Log::setDebuggerProbeForTest([] { return true; });
    // At the warning level the information announcement is filtered out, so the raw capture stays
    // empty even though a debugger is reported.
    Log::initialize("VADO", "warning");
    Log::setDebuggerProbeForTest(previous);
    EXPECT_EQ(Log::Level::Warning, Log::getLevel());
    EXPECT_TRUE(capture.raw().empty());
}

TEST(LogInitializeTest, NoDebuggerAtStartWritesNothingLater)
{
    Log::CaptureForTest capture;
    const Log::DebuggerProbe previous = Log::setDebuggerProbeForTest([] { return false; });
    Log::initialize("VADO", "trace");
    Log::setDebuggerProbeForTest(previous);
    // The level is stored even when no debugger is found. Only the output is switched off, and it
    // stays off after the probe has been replaced.
    EXPECT_EQ("trace", Log::getLevelName());
    EXPECT_FALSE(Log::isEnabled(Log::Level::Fatal));
    LOG_FTL("dropped");
    EXPECT_TRUE(capture.raw().empty());
}

TEST(LogInitializeTest, ProcessStatusProbeMatchesTracer)
{
    // The real probe: this test runs without a debugger unless someone attached one.
    std::ifstream status("/proc/self/status");
    std::string line;
    bool traced = false;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            traced = std::stoi(line.substr(10)) != 0;

    Log::CaptureForTest capture;
    Log::initialize("VADO", "trace", false, false, {}, false, {});
    // Compares with what the system reports instead of a fixed false, so the test also passes when
    // it is run under a debugger.
    EXPECT_EQ(traced, Log::isEnabled(Log::Level::Fatal));
}

// The debugger output the program installs: asked at initialisation, given the lines.
class RecordingDebuggerOutput final : public Log::DebuggerOutput
{
public:
    explicit RecordingDebuggerOutput(bool attached) : _attached(attached) {}
    // The view is copied into a string, because the line need not exist after the call.
    void write(std::string_view line) override { lines.emplace_back(line); }
    bool isDebuggerAttached() const override { return _attached; }
    std::vector<std::string> lines; // One test thread.

private:
    const bool _attached;
};

TEST(LogInitializeTest, TheDebuggerOutputDecidesAndTakesTheLines)
{
    for (const bool attached : {true, false})
    {
        Log::CaptureForTest capture; // Restores the level, the flag and the output.
        RecordingDebuggerOutput output(attached);
        Log::DebuggerOutput* const previous = Log::setDebuggerOutput(&output);
        // The capture's sink is taken away for a while, so that the lines go to the debugger
        // output and not to the capture. It is put back before the checks.
        Log::Sink* const captureSink = Log::setSinkForTest(nullptr);
        Log::initialize("VADO", "warning");
        LOG_WRN("to the debugger");
        Log::setSinkForTest(captureSink);
        // The output object lives for one round of the loop, so it has to be uninstalled before
        // the round ends.
        Log::setDebuggerOutput(previous);

        // The other output is installed again by now, so this reads the answer that was stored at
        // initialisation.
        EXPECT_EQ(attached, Log::isEnabled(Log::Level::Warning)) << attached;
        // The warning level suppresses the announcement, which leaves exactly one line when
        // attached and none otherwise.
        ASSERT_EQ(attached ? 1u : 0u, output.lines.size()) << attached;
        if (attached)
        {
            EXPECT_EQ("to the debugger", Log::CaptureForTest::messageOf(output.lines[0]));
        }
        EXPECT_TRUE(capture.raw().empty()) << attached;
    }
}

TEST(LogInitializeTest, WithoutDebuggerOutputNoLineIsWritten)
{
    Log::CaptureForTest capture;
    // With no output to ask, initialisation has to conclude that no debugger is attached.
    Log::DebuggerOutput* const previous = Log::setDebuggerOutput(nullptr);
    Log::initialize("VADO", "trace");
    EXPECT_FALSE(Log::isEnabled(Log::Level::Fatal));
    // Even with the flag set, a line without an output goes nowhere.
    Log::Sink* const captureSink = Log::setSinkForTest(nullptr);
    // The flag is forced on so that the entry is not refused early. With neither a sink nor an
    // output installed, the write itself has to cope with having no target.
    Log::setDebuggerAttachedForTest(true);
    LOG_FTL("nowhere");
    Log::setSinkForTest(captureSink);
    Log::setDebuggerOutput(previous);
    EXPECT_TRUE(capture.raw().empty());
}

// ---- Prefix ---------------------------------------------------------------------------------

struct PrefixStep
{
    const char* what;
    // Both times are in ticks. The prefix is asked for the first, then the second, then the first
    // again.
    std::int64_t from;
    std::int64_t to;
};

std::ostream& operator<<(std::ostream& os, const PrefixStep& step)
{
    return os << step.what;
}

class LogPrefixTest : public testing::TestWithParam<PrefixStep>
{
};

TEST_P(LogPrefixTest, UpdateGivesTheFullyFormattedTime)
{
    const PrefixStep& step = GetParam();
    const char* name = ProcUtil::getThreadName();

    // The three calls run on one thread, and each result is compared with a prefix formatted from
    // scratch. A field left over from the call before would show as a difference.
    EXPECT_EQ(expectedPrefix(step.from, "INF", name), Log::prefix("INF", step.from));
    EXPECT_EQ(expectedPrefix(step.to, "DBG", name), Log::prefix("DBG", step.to));
    // And back again.
    EXPECT_EQ(expectedPrefix(step.from, "TRC", name), Log::prefix("TRC", step.from));
}

// Each row changes a chosen set of fields. Some move a high field while the lower ones stay equal:
// MonthJumpSameDayOfMonth goes from 15 January to 15 February at the same second, which a
// comparison of day and time alone would miss. Others carry through several fields at once, such
// as the leap day 29 February to 1 March. The last row goes back in time, so code that assumes a
// growing clock would fail.
INSTANTIATE_TEST_SUITE_P(
    ClockTicks, LogPrefixTest,
    testing::Values(
        PrefixStep{"SameSecond", ticksOf(2024, 3, 10, 12, 34, 56, 100),
                   ticksOf(2024, 3, 10, 12, 34, 56, 999'999)},
        PrefixStep{"NextSecond", ticksOf(2024, 3, 10, 12, 34, 56, 900'000),
                   ticksOf(2024, 3, 10, 12, 34, 57, 1)},
        PrefixStep{"NextMinute", ticksOf(2024, 3, 10, 12, 34, 59, 500'000),
                   ticksOf(2024, 3, 10, 12, 35, 0, 100)},
        PrefixStep{"OneMinuteSameSecond", ticksOf(2024, 3, 10, 12, 34, 30),
                   ticksOf(2024, 3, 10, 12, 35, 30)},
        PrefixStep{"NextHour", ticksOf(2024, 3, 10, 12, 59, 59), ticksOf(2024, 3, 10, 13, 0, 0)},
        PrefixStep{"OneHourSameMinute", ticksOf(2024, 3, 10, 10, 20, 30),
                   ticksOf(2024, 3, 10, 11, 20, 30)},
        PrefixStep{"Midnight", ticksOf(2024, 3, 10, 23, 59, 59, 999'999),
                   ticksOf(2024, 3, 11, 0, 0, 0, 1)},
        PrefixStep{"EndOfMonth", ticksOf(2024, 2, 29, 23, 59, 59), ticksOf(2024, 3, 1, 0, 0, 0)},
        PrefixStep{"EndOfYear", ticksOf(2023, 12, 31, 23, 59, 59), ticksOf(2024, 1, 1, 0, 0, 0)},
        PrefixStep{"OneDaySameTime", ticksOf(2024, 1, 15, 10, 20, 30),
                   ticksOf(2024, 1, 16, 10, 20, 30)},
        PrefixStep{"MonthJumpSameDayOfMonth", ticksOf(2024, 1, 15, 10, 20, 30, 5),
                   ticksOf(2024, 2, 15, 10, 20, 30, 6)},
        PrefixStep{"YearJumpSameDayAndTime", ticksOf(2023, 6, 15, 10, 20, 30),
                   ticksOf(2024, 6, 15, 10, 20, 30)},
        PrefixStep{"ClockStepsBack", ticksOf(2024, 2, 15, 10, 20, 30),
                   ticksOf(2024, 1, 15, 10, 20, 29)}),
    [](const testing::TestParamInfo<PrefixStep>& testCase)
    { return std::string(testCase.param.what); });

TEST(LogPrefixTest, FirstPrefixOfAThreadCarriesItsName)
{
    std::string prefixText;
    std::string rebuilt;
    std::thread thread(
        [&]
        {
            // Naming happens on a new thread, so the test thread keeps its own name and the first
            // prefix has no earlier call behind it.
            ProcUtil::setThreadName("prefix_worker");
            const std::int64_t t = ticksOf(2024, 5, 6, 7, 8, 9, 10);
            prefixText = std::string(Log::prefix("WRN", t));
            // Both prefixes use the same time, so only the name tells them apart. A prefix kept
            // because the time did not move would still show "prefix_worker".
            ProcUtil::setThreadName("renamed");
            rebuilt = std::string(Log::prefix("ERR", t));
        });
    thread.join();
    EXPECT_EQ("2024-05-06 07:08:09.000010 [ prefix_worker ] WRN  ", prefixText);
    EXPECT_EQ("2024-05-06 07:08:09.000010 [ renamed ] ERR  ", rebuilt);
}

TEST(LogPrefixTest, UnnamedThreadShowsAnEmptyName)
{
    std::string built;
    std::thread thread([&] { built = std::string(Log::prefix("INF", Log::nowTicks())); });
    thread.join();
    // An empty name leaves the two blanks of the brackets side by side, as in "[  ]".
    EXPECT_TRUE(std::regex_match(
        built, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[  \] INF  )")))
        << built;
}

// ---- Line layout ----------------------------------------------------------------------------

TEST(LogLineTest, LineHasPrefixMessageSiteAndOneLineFeed)
{
    Log::CaptureForTest capture;
    std::string name;
    std::thread thread(
        [&]
        {
            ProcUtil::setThreadName("line_layout");
            // Naming a thread can log a line of its own. Clearing after it leaves only the entry
            // under test, so the count of 1 holds.
            capture.clear();
            // Booleans are written as words, while the number keeps its plain form.
            LOG_WRN("hello " << 5 << ' ' << true << ' ' << false);
        });
    thread.join();

    const std::vector<std::string> raw = capture.raw();
    ASSERT_EQ(1u, raw.size());
    EXPECT_TRUE(std::regex_match(raw[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} )"
                                                    R"(\[ line_layout \] WRN  hello 5 true false)"
                                                    R"(\|LogTest\.cpp:\d+\n)")))
        << raw[0];
}

TEST(LogLineTest, ExactlyOneLineFeedIsAppended)
{
    Log::CaptureForTest capture;
    // The message's own line feed is kept, the location follows it, and the final feed is added
    // after that, so this one entry contains two.
    LOG_INF("ends in a line feed\n");
    Log::writeLine("raw line\n");
    Log::writeLine("plain");

    const std::vector<std::string> raw = capture.raw();
    ASSERT_EQ(3u, raw.size());
    EXPECT_NE(std::string::npos, raw[0].find("ends in a line feed\n|LogTest.cpp:"));
    EXPECT_EQ(2, std::count(raw[0].begin(), raw[0].end(), '\n'));
    EXPECT_EQ('\n', raw[0].back());
    // writeLine adds one feed without looking at the text, so a line that already ends in one gets
    // a second. It adds no prefix and no location either.
    EXPECT_EQ("raw line\n\n", raw[1]);
    EXPECT_EQ("plain\n", raw[2]);
}

TEST(LogLineTest, Utf8PassesThroughUnchanged)
{
    Log::CaptureForTest capture;
    // The literal is split because "e" is a hex digit and would otherwise be taken into the escape
    // before it.
    LOG_ERR("Gr\xc3\xbc\xc3\x9f"
            << "e \xe2\x82\xac");
    EXPECT_EQ((std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f"
                                        "e \xe2\x82\xac"}),
              capture.messages());
}

// ---- Caller location ------------------------------------------------------------------------

struct CallerCase
{
    const char* what;
    // The place on whose behalf the entry is written, while the next field is the place of the
    // logging statement itself.
    Log::SourceLocationGetter caller;
    Log::SourceLocationGetter site;
    // The exact text to append, or an empty string when both places count as the same.
    const char* written;
};

std::ostream& operator<<(std::ostream& os, const CallerCase& c)
{
    return os << c.what;
}

class LogCallerLocationTest : public testing::TestWithParam<CallerCase>
{
};

TEST_P(LogCallerLocationTest, AppendsFromPartOnlyForAnotherPlace)
{
    std::ostringstream os;
    Log::appendCallerLocation(os, {GetParam().caller, GetParam().site});
    EXPECT_EQ(GetParam().written, os.str());
}

// Distinct arrays with equal text: equal names compare as equal even at other addresses.
char siteFileCopy[] = "/src/common/Site.cpp";

// Only the file and the line decide. A different column or function name adds nothing, and files
// are compared by text, not by address. When something is appended, it is the caller's full path
// and line with a closing bar, such as "(from /src/common/Site.cpp:11)|".
INSTANTIATE_TEST_SUITE_P(Table, LogCallerLocationTest,
                         testing::Values(CallerCase{"SamePlace",
                                                    {10, 1, "/src/common/Site.cpp", "f"},
                                                    {10, 1, "/src/common/Site.cpp", "f"},
                                                    ""},
                                         CallerCase{"OtherColumnOnly",
                                                    {10, 7, "/src/common/Site.cpp", "f"},
                                                    {10, 1, "/src/common/Site.cpp", "g"},
                                                    ""},
                                         CallerCase{"EqualNameAtOtherAddress",
                                                    {10, 7, siteFileCopy, "f"},
                                                    {10, 1, "/src/common/Site.cpp", "g"},
                                                    ""},
                                         CallerCase{"OtherLine",
                                                    {11, 1, "/src/common/Site.cpp", "f"},
                                                    {10, 1, "/src/common/Site.cpp", "f"},
                                                    "(from /src/common/Site.cpp:11)|"},
                                         CallerCase{"OtherFile",
                                                    {10, 1, "/src/net/Caller.cpp", "f"},
                                                    {10, 1, "/src/common/Site.cpp", "f"},
                                                    "(from /src/net/Caller.cpp:10)|"}),
                         [](const testing::TestParamInfo<CallerCase>& testCase)
                         { return std::string(testCase.param.what); });

namespace
{
// A default argument is evaluated where the function is called, so this records the line of the
// caller and not of this declaration.
void logForCaller(Log::SourceLocationGetter callerLocation = std::source_location::current())
{
    LOG_ERR_LOC(callerLocation, "on behalf");
}
} // namespace

TEST(LogCallerLocationTest, LineNamesCallerThenSite)
{
    Log::CaptureForTest capture;
    // Refers to the call on the next line, so the two lines have to stay together.
    const unsigned callerLine = __LINE__ + 1;
    logForCaller();
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    // The caller appears with its path as the compiler gives it, while the site after it is cut to
    // the base name.
    const std::string expectedEnd = std::string("on behalf|(from ") + __FILE__ + ':' +
                                    std::to_string(callerLine) + ")|LogTest.cpp:";
    EXPECT_NE(std::string::npos, lines[0].find(expectedEnd)) << lines[0];
    // The message without its locations has to drop both the caller part and the site.
    EXPECT_EQ("on behalf", capture.messages()[0]);
}

TEST(LogCallerLocationTest, FileBaseNameDropsDirectories)
{
    EXPECT_EQ("Log.cpp", Log::fileBaseName("/a/b/common/Log.cpp"));
    EXPECT_EQ("Log.cpp", Log::fileBaseName("Log.cpp"));
    // Backslashes count as separators too, on every platform. A null name gives an empty text
    // instead of a crash.
    EXPECT_EQ("Log.cpp", Log::fileBaseName("c:\\src\\Log.cpp"));
    EXPECT_EQ("", Log::fileBaseName(nullptr));
}

// ---- System errors and preconditions ---------------------------------------------------------

TEST(LogSysTest, SystemErrorLineEndsInNameAndText)
{
    Log::CaptureForTest capture;
    // Has to stand directly before the entry, since any library call in between could change
    // errno. The two entries after it take their error number as an argument instead.
    errno = ENOENT;
    LOG_SYS("Failed to open ["
            << "x" << ']');
    LOG_SYS_ERRNO(EAGAIN, "Would block");
    // This number has no symbolic name, so the number itself is written in that place: "(12345: ".
    LOG_WRN_SYS_ERRNO(12345, "Odd");
    const std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(3u, messages.size());
    // The description is asked from strerror at run time, because its wording depends on the C
    // library and the locale.
    EXPECT_EQ(std::string("Failed to open [x] (ENOENT: ") + std::strerror(ENOENT) + ")",
              messages[0]);
    EXPECT_EQ(std::string("Would block (EAGAIN: ") + std::strerror(EAGAIN) + ")", messages[1]);
    EXPECT_EQ(std::string("Odd (12345: ") + std::strerror(12345) + ")", messages[2]);
    EXPECT_NE(std::string::npos, capture.lines()[2].find(" WRN  "));
}

TEST(LogSysTest, ErrnoIsReadBeforeTheMessageIsBuilt)
{
    Log::CaptureForTest capture;
    auto clobber = []
    {
        // Changes errno while the message is being put together. The line still has to show EPIPE,
        // so the entry must save errno before it evaluates its arguments. Otherwise EBADF would
        // appear.
        errno = EBADF;
        return "x";
    };
    errno = EPIPE;
    LOG_SYS("write " << clobber());
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_NE(std::string::npos, capture.messages()[0].find("(EPIPE: "));
}

TEST(LogSysTest, CallerLocationFormCarriesTheCaller)
{
    Log::CaptureForTest capture;
    const Log::SourceLocationGetter caller(77, 1, "/src/common/FileUtil.cpp", "copy");
    LOG_SYS_ERRNO_LOC(EEXIST, caller, "while atomically renaming:");
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_NE(std::string::npos,
              capture.lines()[0].find(
                  "while atomically renaming: (EEXIST: " + std::string(std::strerror(EEXIST)) +
                  ")|(from /src/common/FileUtil.cpp:77)|LogTest.cpp:"));
}

TEST(LogPreconditionTest, ViolationWritesOneDebugLineAndGoesOn)
{
    // Violations are written as debug entries, so this is the least detailed level at which they
    // appear.
    Log::CaptureForTest capture("debug");
    testsupport::ExpectInvariantFailures expected;
    const int epochMs = 5;
    bool reached = false;
    // Gives the line of the first precondition. The second is expected at this value plus 1, so
    // the statements must stay on adjacent lines.
    const unsigned line = __LINE__ + 1;
    LOG_ASSERT_PRECONDITION(epochMs == 0 || epochMs == 4);
    // A string literal is never null, so its negation is false. This form always fails and puts
    // its text into the reported condition.
    LOG_ASSERT_PRECONDITION(!"Expired thread");
    // The condition holds for the value 5, so it adds no line and no failure, and both lists below
    // have two entries.
    LOG_ASSERT_PRECONDITION(epochMs == 5);
    reached = true;
    EXPECT_TRUE(reached);

    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" DBG  "));
    // The condition is reported as it is written in the source, so rewording one of the
    // preconditions above changes these texts.
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR: Assertion failure: Precondition failed. Condition: epochMs == 0 || "
                  "epochMs == 4",
                  "ERROR: Assertion failure: Precondition failed. Condition: !\"Expired thread\""}),
              capture.messages());
    // Each violation also reaches the invariant handler, with its place.
    EXPECT_EQ((std::vector<std::string>{
                  "Precondition failed. Condition: epochMs == 0 || epochMs == 4 (LogTest.cpp:" +
                      std::to_string(line) + ")",
                  "Precondition failed. Condition: !\"Expired thread\" (LogTest.cpp:" +
                      std::to_string(line + 1) + ")"}),
              expected.failures());
}

TEST(LogPreconditionTest, NothingBelowDebug)
{
    Log::CaptureForTest capture("information");
    testsupport::ExpectInvariantFailures expected;
    // A condition that is plainly false. The log drops the debug entry at this level, but the
    // count below shows that the handler is still called once.
    LOG_ASSERT_PRECONDITION(1 == 2);
    EXPECT_TRUE(capture.raw().empty());
    EXPECT_EQ(1u, expected.count()) << "the handler hears of it at every level";
}

// ---- The capture seam -----------------------------------------------------------------------

TEST(LogCaptureTest, RestoresSinkFlagAndLevelOnDestruction)
{
    // Sets a starting state that differs from what the captures set, so the last checks can tell
    // restored values from leftover ones.
    Log::setDebuggerAttachedForTest(false);
    Log::setLevel("error");
    {
        Log::CaptureForTest outer("debug");
        {
            Log::CaptureForTest inner("trace");
            LOG_TRC("inner");
            EXPECT_EQ(1u, inner.lines().size());
        }
        // Ending the inner capture goes back one step only, to the outer capture's level, not to
        // the "error" set at the start.
        EXPECT_EQ("debug", Log::getLevelName());
        LOG_DBG("outer");
        // Shows both that the outer sink receives lines again and that the entry made during the
        // inner capture did not reach it.
        EXPECT_EQ((std::vector<std::string>{"outer"}), outer.messages());
    }
    EXPECT_EQ("error", Log::getLevelName());
    EXPECT_EQ(Log::Level::Error, Log::getLevel());
    // The captures had switched output on. With the flag back at false, even a fatal entry is
    // refused again.
    EXPECT_FALSE(Log::isEnabled(Log::Level::Fatal));
}

TEST(LogCaptureTest, MessageOfStripsPrefixAndLocations)
{
    // Locations are removed from the end, so a bar inside the message survives: "a|b|File.cpp:3"
    // gives "a|b". The second input has an empty thread name, a caller part and no line feed, and
    // all of these have to be handled as well.
    EXPECT_EQ("a|b", Log::CaptureForTest::messageOf(
                         "2024-01-01 00:00:00.000000 [ t ] ERR  a|b|File.cpp:3\n"));
    EXPECT_EQ("m", Log::CaptureForTest::messageOf(
                       "2024-01-01 00:00:00.000000 [  ] DBG  m|(from /x/C.cpp:9)|File.cpp:3"));
}
