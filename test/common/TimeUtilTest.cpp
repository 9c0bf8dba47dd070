/*
 * Checks the time texts, process facts, version record, load timings, forced exit and clipboard
 * hook of the common code with GoogleTest. Fixed instants are built as 100-nanosecond ticks and
 * turned into system-clock times, so the expected texts can be written out in UTC. Small helpers
 * check the shape of texts whose exact value changes from run to run. Tables of cases feed the
 * parametrized tests. Code that ends the process runs in a child through EXPECT_EXIT, which
 * matches its exit code and stderr. The clipboard hook is state of the whole process, so its test
 * resets it before and after use.
 */
#include "common/Util.hpp"

#include "common/ClipboardHook.hpp"
#include "common/Protocol.hpp"
#include "common/TraceEvent.hpp"
#include "test/CaseNames.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

/// Whether `text` has the shape of `pattern`: '9' stands for a decimal digit, 'x' for a lower-case
/// and 'X' for an upper-case hex digit, 'a' for a letter; other characters stand for themselves.
bool hasShape(const std::string& text, const std::string& pattern)
{
    // Equal lengths are checked first so that the loop can index both strings with the same i.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        switch (pattern[i])
        {
        case '9':
            if (!digit)
                return false;
            break;
        case 'x':
            if (!digit && !(c >= 'a' && c <= 'f'))
                return false;
            break;
        case 'X':
            if (!digit && !(c >= 'A' && c <= 'F'))
                return false;
            break;
        case 'a':
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return false;
            break;
        default:
            if (c != pattern[i])
                return false;
        }
    }
    return true;
}

/// A dotted list of decimal numbers with `count` members.
bool isDottedNumbers(const std::string& text, std::size_t count)
{
    std::size_t members = 0;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t dot = text.find('.', start);
        const std::string member =
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty member is refused, so "", "1..2" and "1.2." all fail; the last one because the
        // text after its final dot is empty.
        if (member.empty() || member.find_first_not_of("0123456789") != std::string::npos)
            return false;
        ++members;
        // No further dot means that this was the last member, and the count is compared only now:
        // "1.2.3" gives 3.
        if (dot == std::string::npos)
            return members == count;
        start = dot + 1;
    }
}

/// "<time with milliseconds> (… ago)" or "(… later)".
bool isLogTime(const std::string& text)
{
    // The time part, such as "Sat Dec 26 04:39:15.000 2026", is 28 characters long, so the bracket
    // must open at index 28. If " (" is missing, npos fails the same comparison. Once "ms " has
    // been found behind it, the text has at least 33 characters, so taking 5 or 7 off its size
    // cannot wrap around.
    const std::size_t open = text.find(" (");
    return open == 28 && hasShape(text.substr(0, open), "aaa aaa 99 99:99:99.999 9999") &&
           text.find("ms ", open) != std::string::npos &&
           (text.substr(text.size() - 5) == " ago)" || text.substr(text.size() - 7) == " later)");
}

/// A system-clock time from 100-nanosecond ticks since 1970.
system_clock::time_point fromTicks(std::int64_t ticks)
{
    // The product must fit in 64 bits, which holds up to about 292 years either side of 1970. The
    // cast is explicit because the system clock's own unit may be coarser than a nanosecond.
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(nanoseconds(ticks * 100)));
}

constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t TicksPerMs = 10'000;
// 2026-12-26 04:39:15 UTC, a Saturday.
constexpr std::int64_t Example = 1'798'259'955LL * TicksPerSecond;
// 1999-12-31 23:59:59 UTC.
constexpr std::int64_t LastSecondOf1999 = 946'684'799LL * TicksPerSecond;

// --- Time texts ------------------------------------------------------------------------------

struct MsCase
{
    const char* name;
    std::int64_t ticks;
    const char* text;
};

// An empty fixture: it ties the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P refer to.
class TimeWithMillisecondsTest : public testing::TestWithParam<MsCase>
{
};

TEST_P(TimeWithMillisecondsTest, Text)
{
    EXPECT_EQ(GetParam().text, Util::getTimeWithMilliseconds(fromTicks(GetParam().ticks)));
}

// One millisecond is 10,000 ticks, so 5,000 ticks are the half. 125,000 ticks are 12.5 ms and go
// to the even 12, while 135,000 are 13.5 ms and go to 14. 9,995,000 ticks are 999.5 ms and become
// 1000, which must carry into the seconds and, at the end of 1999, through to the year and the
// weekday. One tick less stays at 999.
INSTANTIATE_TEST_SUITE_P(
    Rounding, TimeWithMillisecondsTest,
    testing::Values(
        MsCase{"Example", Example + 123 * TicksPerMs, "Sat Dec 26 04:39:15.123 2026"},
        MsCase{"HalfToEvenDown", Example + 125'000, "Sat Dec 26 04:39:15.012 2026"},
        MsCase{"HalfToEvenUp", Example + 135'000, "Sat Dec 26 04:39:15.014 2026"},
        MsCase{"IntoTheNextSecond", Example + 9'995'000, "Sat Dec 26 04:39:16.000 2026"},
        MsCase{"IntoTheNextYear", LastSecondOf1999 + 9'995'000, "Sat Jan 01 00:00:00.000 2000"},
        MsCase{"JustBelowHalf", LastSecondOf1999 + 9'994'999, "Fri Dec 31 23:59:59.999 1999"},
        MsCase{"Epoch", 0, "Thu Jan 01 00:00:00.000 1970"}),
    testsupport::ByName());

// Unlike the millisecond text, this one cuts off: 1,234,567 ticks are 123,456.7 microseconds and
// print as 123456. 9 ticks, or 0.9 microseconds, print as zero, and the last tick of 1999 does not
// carry into 2000.
TEST(TimeTextTest, Iso8601TruncatesToMicroseconds)
{
    EXPECT_EQ("2026-12-26T04:39:15.123456Z", Util::getIso8601Time(fromTicks(Example + 1'234'567)));
    EXPECT_EQ("2026-12-26T04:39:15.000000Z", Util::getIso8601Time(fromTicks(Example + 9)));
    EXPECT_EQ("1999-12-31T23:59:59.999999Z",
              Util::getIso8601Time(fromTicks(LastSecondOf1999 + 9'999'999)));
}

TEST(TimeTextTest, TimestampForFilename)
{
    EXPECT_EQ("19700101-000000", Util::getTimestampForFilename(fromTicks(0)));
    // One tick short of the next second still gives second 15, so the fraction is dropped and not
    // rounded.
    EXPECT_EQ("20261226-043915", Util::getTimestampForFilename(fromTicks(Example + 9'999'999)));
}

TEST(TimeTextTest, NowFormatted)
{
    // The current time is unknown to the test, so only the layout can be compared.
    EXPECT_TRUE(hasShape(Util::getTimeNowFormatted("%Y-%m-%d %T"), "9999-99-99 99:99:99"));
    EXPECT_EQ("", Util::getTimeNowFormatted(""));
}

struct LogTimeCase
{
    const char* name;
    // A positive value puts the time in the past and gives "ago"; a negative one gives "later".
    // Zero counts as "ago".
    std::int64_t aheadOfTimeTicks; // now - time
    const char* distance;
};

class FormatTimeForLogTest : public testing::TestWithParam<LogTimeCase>
{
};

TEST_P(FormatTimeForLogTest, SystemClockPair)
{
    const system_clock::time_point time = fromTicks(Example);
    const system_clock::time_point now = fromTicks(Example + GetParam().aheadOfTimeTicks);
    EXPECT_EQ(std::string("Sat Dec 26 04:39:15.000 2026") + GetParam().distance,
              Util::formatTimeForLog(now, time));
}

// 3,725,250 ms split into 3,600,000 + 120,000 + 5,000 + 250, hence 1h 2m 5s 250ms. Hours, minutes
// and seconds that are zero are left out, but the milliseconds stay even at 0, as ExactHour shows.
// Halves go to the even number here too: 0.5 ms becomes 0 and 1.5 ms becomes 2, and the sign only
// chooses the word.
INSTANTIATE_TEST_SUITE_P(
    Distances, FormatTimeForLogTest,
    testing::Values(LogTimeCase{"HoursMinutesSeconds", 3'725'250 * TicksPerMs,
                                " (1h 2m 5s 250ms ago)"},
                    LogTimeCase{"Later", -999 * TicksPerMs, " (999ms later)"},
                    LogTimeCase{"Now", 0, " (0ms ago)"},
                    LogTimeCase{"HalfMsRoundsToEven", 5'000, " (0ms ago)"},
                    LogTimeCase{"HalfMsLaterRoundsToEven", -15'000, " (2ms later)"},
                    LogTimeCase{"ExactHour", 3'600'000 * TicksPerMs, " (1h 0ms ago)"},
                    LogTimeCase{"Minute", 61'000 * TicksPerMs, " (1m 1s 0ms ago)"}),
    testsupport::ByName());

TEST(FormatTimeForLogTest, MixedClocks)
{
    const steady_clock::time_point steadyNow = steady_clock::now();
    // Both arguments come from one reading, so the distance is exactly two hours. The date in
    // front depends on when the test runs, which is why the distance is searched for instead of
    // comparing the whole text.
    const std::string steadyText =
        Util::formatTimeForLog(steadyNow, steadyNow - std::chrono::hours(2));
    EXPECT_NE(std::string::npos, steadyText.find(" (2h 0ms ago)")) << steadyText;

    // Across clocks the sampling may be off by a little: check the shape only.
    EXPECT_TRUE(isLogTime(Util::formatTimeForLog(steady_clock::now(), system_clock::now())));
    EXPECT_TRUE(isLogTime(Util::formatTimeForLog(system_clock::now(), steady_clock::now())));
    // The largest steady time must still come out as a four-digit year followed by a distance,
    // without upsetting the layout.
    EXPECT_TRUE(
        isLogTime(Util::formatTimeForLog(system_clock::now(), steady_clock::time_point::max())));

    const system_clock::time_point sys = system_clock::now() - std::chrono::hours(5);
    const auto back = Util::toSystemClock(Util::toSteadyClock(sys));
    // The two clocks have no fixed relation, so a trip to the steady clock and back may shift the
    // time slightly; anything under a second is accepted.
    EXPECT_LT(std::chrono::abs(back - sys), std::chrono::seconds(1));
}

// --- Process facts and version ---------------------------------------------------------------

TEST(ProcessInfoTest, Facts)
{
    EXPECT_EQ(static_cast<int>(::getpid()), Util::getProcessId());
    EXPECT_EQ("unknown", Util::getOsInfo());
    EXPECT_EQ("0.1", ZIRAProtocol::getProtocolVersion());

    const std::string exe = Util::getExecutablePath();
    EXPECT_TRUE(std::filesystem::path(exe).is_absolute());
    // This ties the test to the name of its executable: the path must contain "TimeUtilTest".
    EXPECT_NE(std::string::npos, exe.find("TimeUtilTest"));
}

TEST(ProcessInfoTest, ProgramPathIsStoredAbsolute)
{
    Util::setProgramPath("/opt/app/bin/");
    EXPECT_EQ("/opt/app/bin/", Util::getProgramPath());
    // A relative path gets the current directory and a slash put in front, while its trailing
    // slash stays. The absolute path above comes back unchanged.
    Util::setProgramPath("relative/dir/");
    EXPECT_EQ(std::filesystem::current_path().string() + "/relative/dir/", Util::getProgramPath());
}

TEST(VersionTest, VersionRecord)
{
    std::string version;
    std::string hash;
    Util::getVersionInfo(version, hash);
    EXPECT_TRUE(isDottedNumbers(version, 4)) << version;
    EXPECT_TRUE(hasShape(hash, "xxxxxxxxxx")) << hash;

    const std::string json = Util::getVersionJSON(false);
    // Comparing the raw text with position 0 pins the order of the members and the padding after
    // the colons, which a JSON parser would not notice.
    EXPECT_EQ(0u, json.find("{ \"Version\":     \"" + version + "\", \"Hash\":        \"" + hash +
                            "\", \"BuildConfig\": \"\", \"PocoVersion\": \""));
    EXPECT_NE(std::string::npos, json.find("\"Protocol\":    \"0.1\", \"Id\":          \""));
    const auto endsWith = [](const std::string& text, const std::string& suffix)
    {
        // The size check comes first because the subtraction on the next line is unsigned and
        // would wrap for a text shorter than the suffix.
        return text.size() >= suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    EXPECT_TRUE(endsWith(json, "\", \"Options\":     \"\" }")) << json;
    const std::string experimental = Util::getVersionJSON(true);
    EXPECT_TRUE(endsWith(experimental, "\", \"Options\":     \" (E)\" }")) << experimental;

    Poco::JSON::Parser parser;
    const auto object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    // The nine members are Version, Hash, BuildConfig, PocoVersion, ZstdVersion, LibPngVersion,
    // Protocol, Id and Options; adding one means changing this count.
    EXPECT_EQ(9u, object->size());
    const std::string id = object->getValue<std::string>("Id");
    EXPECT_TRUE(hasShape(id, "XXXXXXXX")) << id;
    EXPECT_EQ(id, Util::getProcessInstanceId());
    EXPECT_TRUE(isDottedNumbers(object->getValue<std::string>("PocoVersion"), 3));
    EXPECT_TRUE(isDottedNumbers(object->getValue<std::string>("ZstdVersion"), 3));
    EXPECT_FALSE(object->getValue<std::string>("LibPngVersion").empty());
}

TEST(VersionDeathTest, InstanceIdIsDrawnAnewForEachProcess)
{
    // The child re-runs this body in a fresh process; it keeps the parent's id from the
    // environment and compares it with its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("TV_PARENT_INSTANCE_ID", Util::getProcessInstanceId().c_str(), /*overwrite=*/0);
    // With overwrite 0, the child's own setenv leaves the inherited value alone, so two processes
    // are really compared. The child exits with 0 only if the ids differ, and _Exit ends it
    // without running exit handlers.
    EXPECT_EXIT(
        std::_Exit(Util::getProcessInstanceId() != std::getenv("TV_PARENT_INSTANCE_ID") ? 0 : 1),
        testing::ExitedWithCode(0), "");
    ::unsetenv("TV_PARENT_INSTANCE_ID");
}

// --- Load timings ----------------------------------------------------------------------------

TEST(LoadTimingsTest, TextForm)
{
    LoadTimings timings;
    // Without entries even the prefix is left out.
    EXPECT_EQ("", timings.toString("loadtiming:"));
    timings.recordAt("a", 12'000'000);
    timings.recordAt("b", 3'999);
    // Entries are held in nanoseconds and printed in whole microseconds, cut off: 3,999 ns print
    // as 3.
    EXPECT_EQ("loadtiming: a=12000 b=3", timings.toString("loadtiming:"));
}

struct ReadCase
{
    const char* name;
    const char* text;
    std::vector<LoadTimings::Entry> entries;
};

class LoadTimingsReadTest : public testing::TestWithParam<ReadCase>
{
};

TEST_P(LoadTimingsReadTest, Appends)
{
    // An entry recorded beforehand shows that reading a message adds behind existing entries and
    // does not replace them.
    LoadTimings timings;
    timings.recordAt("first", 1);
    timings.addFromMessage(GetParam().text);
    std::vector<LoadTimings::Entry> expected{{"first", 1}};
    expected.insert(expected.end(), GetParam().entries.begin(), GetParam().entries.end());
    EXPECT_EQ(expected, timings.entries());
}

// Message values are microseconds and are stored times 1,000. A value without leading digits is
// skipped alone and reading goes on; text after the digits is ignored. A piece without "=" becomes
// part of the next name, as in "junk a". 9223372036854775 is the largest microsecond count whose
// nanoseconds fit in 64 signed bits, so one more is dropped, as is a number too long to read.
INSTANTIATE_TEST_SUITE_P(
    Texts, LoadTimingsReadTest,
    testing::Values(
        ReadCase{"SkipsBadValue", "loadtiming: a=12 b=x c=3", {{"a", 12'000}, {"c", 3'000}}},
        ReadCase{"NoColon", "a=1\tb=-2", {{"a", 1'000}, {"b", -2'000}}},
        ReadCase{"NoEquals", "loadtiming: nothing here", {}}, ReadCase{"Empty", "", {}},
        ReadCase{"NameKeepsPieceWithoutEquals", "x: junk a=5", {{"junk a", 5'000}}},
        ReadCase{"EmptyName", "t: =7", {{"", 7'000}}},
        ReadCase{"TrailingTextIgnored", "t: a=7ms", {{"a", 7'000}}},
        ReadCase{"EmptyValue", "t: a= b=2", {{"b", 2'000}}},
        ReadCase{"OutOfRange",
                 "t: a=99999999999999999999 b=9223372036854775 c=9223372036854776",
                 {{"b", 9'223'372'036'854'775'000}}},
        ReadCase{"RoundTrip",
                 "loadtiming: loadDocumentEnd=12 x=0",
                 {{"loadDocumentEnd", 12'000}, {"x", 0}}}),
    testsupport::ByName());

// --- Forced exit -----------------------------------------------------------------------------

void writeHookMarker()
{
    // The marker goes to stderr because that is the stream EXPECT_EXIT matches.
    std::fputs("clipboard rendered\n", stderr);
    std::fflush(stderr);
}

TEST(ForcedExitDeathTest, NonZeroCodeWritesOneLine)
{
    // The anchors at both ends make the pattern cover the whole of stderr, so an additional line
    // would fail the test.
    EXPECT_EXIT(Util::forcedExit(3), testing::ExitedWithCode(3), "^Forced Exit with code: 3\n$");
}

TEST(ForcedExitDeathTest, ZeroCodeWritesNothing)
{
    EXPECT_EXIT(Util::forcedExit(0), testing::ExitedWithCode(0), "^$");
}

TEST(ForcedExitDeathTest, ClipboardHookRunsBeforeTheEnd)
{
    // The hook is installed inside the statement, so it changes the child and not the test
    // process. The pattern also fixes the order: the exit line comes before the hook's output.
    EXPECT_EXIT(
        {
            ClipboardHook::install(&writeHookMarker);
            Util::forcedExit(2);
        },
        testing::ExitedWithCode(2), "^Forced Exit with code: 2\nclipboard rendered\n$");
}

// --- Clipboard hook --------------------------------------------------------------------------

int HookCalls = 0;
void countHookCall()
{
    ++HookCalls;
}

TEST(ClipboardHookTest, RunsAtMostOnce)
{
    ClipboardHook::resetForTest();
    // The function that was installed before is kept so that it can be put back below.
    const ClipboardHook::RenderFunction previous = ClipboardHook::install(&countHookCall);
    HookCalls = 0;
    ClipboardHook::renderAllClipboardFormats();
    ClipboardHook::renderAllClipboardFormats();
    EXPECT_EQ(1, HookCalls);

    // Allows another run but keeps the installed function, as the next line proves. Without it,
    // the last render call would do nothing merely because the hook had already run.
    ClipboardHook::resetForTest();
    EXPECT_EQ(&countHookCall, ClipboardHook::install(previous));
    ClipboardHook::renderAllClipboardFormats(); // Nothing installed: nothing happens.
    EXPECT_EQ(1, HookCalls);
    // Leaves the hook ready to run for whatever test comes next.
    ClipboardHook::resetForTest();
}

} // namespace
