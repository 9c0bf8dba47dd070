// Time texts, process facts, the version record and the forced exit; also the text form of
// load timings.

#include "common/ClipboardHook.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Protocol.hpp"
#include "common/TraceEvent.hpp"
#include "common/Util.hpp"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <Poco/Version.h>

#include <png.h>
#include <zstd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <sstream>

#include <unistd.h>

#ifndef TV_PRODUCT_VERSION
// Used only when the build does not define the macro itself, so a definition given on the compiler
// command line wins.
#define TV_PRODUCT_VERSION "0.1.0.0"
#endif
#ifndef TV_SOURCE_HASH
#define TV_SOURCE_HASH "0000000000"
#endif

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

namespace
{

constexpr const char* BuildConfig = "";

/// a + b, saturated to the int64 range.
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b)
{
    // When an addition overflows, both operands have the same sign, so the sign of b alone tells
    // which limit was passed.
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return result;
}

/// a - b, saturated to the int64 range.
std::int64_t saturatedSub(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    // A subtraction overflows upwards only for a negative b, hence the test is the reverse of the
    // one in saturatedAdd.
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return result;
}

/// Nanoseconds to whole milliseconds, rounded to the nearest with ties to even. Integer-only so
/// that it holds over the whole range (std::chrono::round overflows next to the limits).
std::int64_t roundToMilliseconds(std::int64_t ns)
{
    // Division truncates toward zero, so a negative remainder is moved into 0..999,999 by
    // borrowing one millisecond. For -1,500,000 ns this gives ms = -1 and rest = -500,000, then -2
    // and 500,000.
    std::int64_t ms = ns / 1'000'000;
    std::int64_t rest = ns % 1'000'000;
    if (rest < 0)
    {
        --ms;
        rest += 1'000'000;
    }
    // An exact half goes up only from an odd count: 2,500,000 ns stays at 2 ms, 3,500,000 ns
    // becomes 4 ms, and -1,500,000 ns stays at -2 ms.
    if (rest > 500'000 || (rest == 500'000 && (ms & 1) != 0))
        ++ms;
    return ms;
}

/// The UTC broken-down time of a count of seconds since 1970.
std::tm utcTime(std::int64_t secondsSinceEpoch)
{
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    // gmtime_r fails when the year does not fit in an int. The zeroed structure then gives callers
    // defined fields to format.
    if (!gmtime_r(&t, &tm))
        tm = std::tm{};
    return tm;
}

/// strftime of the UTC time into a buffer of `N` bytes; "" when the text does not fit.
template <std::size_t N> std::string formatUtc(std::int64_t secondsSinceEpoch, const char* format)
{
    const std::tm tm = utcTime(secondsSinceEpoch);
    char buffer[N];
    // strftime returns 0 when the text and its terminator do not fit, and leaves the buffer
    // contents unspecified. Building the string from the returned length never reads them.
    const std::size_t length = std::strftime(buffer, sizeof(buffer), format, &tm);
    return std::string(buffer, length);
}

std::int64_t floorSeconds(system_clock::time_point time)
{
    // Floor, not truncation, keeps times before 1970 in the right second: -0.5 s belongs to second
    // -1, not 0.
    return std::chrono::floor<seconds>(time.time_since_epoch()).count();
}

/// " (1h 2m 5s 250ms ago)" for a difference (now - time) in nanoseconds.
std::string distanceText(std::int64_t diffNs)
{
    // Rounding comes before the split into units, so a carry reaches the larger ones: 59,999,600
    // us would be shown as 1m 0ms, never as 59s 1000ms.
    const std::int64_t diff = roundToMilliseconds(diffNs);
    // |INT64_MIN| does not exist; saturate.
    const std::uint64_t a =
        diff < 0 ? (diff == std::numeric_limits<std::int64_t>::min()
                        ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                        : static_cast<std::uint64_t>(-diff))
                 : static_cast<std::uint64_t>(diff);
    // For 3,725,250 ms the split is hours = 1, r = 125,250, minutes = 2, q = 5,250, which prints
    // "1h 2m 5s 250ms".
    const std::uint64_t hours = a / 3600000;
    const std::uint64_t r = a % 3600000;
    const std::uint64_t minutes = r / 60000;
    const std::uint64_t q = r % 60000;

    std::ostringstream os;
    os << " (";
    // Hours, minutes and seconds that are zero are left out, also in the middle: 3,600,250 ms
    // prints "1h 250ms". Milliseconds are printed even when zero, so equal times give "(0ms ago)".
    if (a >= 3600000)
        os << hours << "h ";
    if (r >= 60000)
        os << minutes << "m ";
    if (q >= 1000)
        os << q / 1000 << "s ";
    os << q % 1000 << "ms" << (diff >= 0 ? " ago)" : " later)");
    return os.str();
}

// Both overloads bring their clock to plain nanosecond counts, so that differences can go through
// the saturating helpers. Counts of different clocks have different origins and must be converted
// before they are compared.
std::int64_t countNs(system_clock::time_point t)
{
    return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t countNs(steady_clock::time_point t)
{
    return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

Mutex ProgramPathMutex;
std::string ProgramPath GUARDED_BY(ProgramPathMutex);

} // namespace

namespace Util
{

std::string getTimeNowFormatted(const std::string& format)
{
    return formatUtc<64>(floorSeconds(system_clock::now()), format.c_str());
}

std::string getIso8601Time(system_clock::time_point time)
{
    // With the floor, the remaining fraction is never negative, even before 1970: one microsecond
    // before the epoch is second -1 plus 999,999.
    const auto whole = std::chrono::floor<seconds>(time.time_since_epoch());
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch() - whole);

    std::ostringstream os;
    // The format itself ends in the dot. The fill character persists, while the width applies only
    // to the next value, so 42 microseconds become "000042".
    os << formatUtc<64>(whole.count(), "%FT%T.") << std::setfill('0') << std::setw(6)
       << micros.count() << 'Z';
    return os.str();
}

std::string getTimeWithMilliseconds(system_clock::time_point time)
{
    // Own name tables: the text must not depend on the process's locale.
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

    // Rounding to milliseconds must come before the split into seconds. 15.9996 s then becomes
    // 16.000, whereas rounding the fraction alone could give 1000 in a three-digit field.
    const milliseconds ms(roundToMilliseconds(
        std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count()));
    const seconds whole = std::chrono::floor<seconds>(ms);
    const std::tm tm = utcTime(whole.count());

    std::ostringstream os;
    // setw has to be repeated because it applies to one value only. The modulo keeps the table
    // indexes within bounds for non-negative fields.
    os << Days[tm.tm_wday % 7] << ' ' << Months[tm.tm_mon % 12] << ' ' << std::setfill('0')
       << std::setw(2) << tm.tm_mday << ' ' << std::setw(2) << tm.tm_hour << ':' << std::setw(2)
       << tm.tm_min << ':' << std::setw(2) << tm.tm_sec << '.' << std::setw(3)
       << (ms - whole).count() << ' ' << tm.tm_year + 1900;
    return os.str();
}

std::string getHttpTimeNow()
{
    // A default-constructed Poco timestamp holds the current time in UTC, as the HTTP date format
    // needs.
    return Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::HTTP_FORMAT);
}

std::string getTimestampForFilename(system_clock::time_point time)
{
    return formatUtc<32>(floorSeconds(time), "%Y%m%d-%H%M%S");
}

system_clock::time_point toSystemClock(steady_clock::time_point time)
{
    // The system clock is read between two steady readings and paired with their midpoint, which
    // limits the error if the thread is delayed between the calls. With steady readings 100 and
    // 104 and system time 1000, a steady time of 92 maps to 1000 + (92 - 102) = 990.
    const std::int64_t steady1 = countNs(steady_clock::now());
    const std::int64_t system = countNs(system_clock::now());
    const std::int64_t steady2 = countNs(steady_clock::now());
    const std::int64_t mid = steady1 + (steady2 - steady1) / 2;
    // Saturation keeps extreme inputs, such as a clock's minimum or maximum time point, from
    // overflowing into a time on the opposite side.
    const std::int64_t result = saturatedAdd(system, saturatedSub(countNs(time), mid));
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(nanoseconds(result)));
}

steady_clock::time_point toSteadyClock(system_clock::time_point time)
{
    // Mirror image of toSystemClock: here the steady reading is the one bracketed. Each conversion
    // samples the clocks afresh, so converting there and back may not return exactly the same
    // value.
    const std::int64_t system1 = countNs(system_clock::now());
    const std::int64_t steady = countNs(steady_clock::now());
    const std::int64_t system2 = countNs(system_clock::now());
    const std::int64_t mid = system1 + (system2 - system1) / 2;
    const std::int64_t result = saturatedAdd(steady, saturatedSub(countNs(time), mid));
    return steady_clock::time_point(
        std::chrono::duration_cast<steady_clock::duration>(nanoseconds(result)));
}

std::string formatTimeForLog(steady_clock::time_point now, steady_clock::time_point time)
{
    return getTimeWithMilliseconds(toSystemClock(time)) +
           distanceText(saturatedSub(countNs(now), countNs(time)));
}

std::string formatTimeForLog(steady_clock::time_point now, system_clock::time_point time)
{
    // The text uses the given wall-clock time unchanged. Only the distance needs the conversion,
    // because `now` is on the steady clock.
    return getTimeWithMilliseconds(time) +
           distanceText(saturatedSub(countNs(now), countNs(toSteadyClock(time))));
}

std::string formatTimeForLog(system_clock::time_point now, system_clock::time_point time)
{
    return getTimeWithMilliseconds(time) + distanceText(saturatedSub(countNs(now), countNs(time)));
}

std::string formatTimeForLog(system_clock::time_point now, steady_clock::time_point time)
{
    // Converted once and used for both the text and the distance, so the two agree. A second
    // conversion would sample the clocks again and could differ slightly.
    const system_clock::time_point onSystemClock = toSystemClock(time);
    return getTimeWithMilliseconds(onSystemClock) +
           distanceText(saturatedSub(countNs(now), countNs(onSystemClock)));
}

int getProcessId()
{
    return static_cast<int>(::getpid());
}

std::string getOsInfo()
{
    return "unknown";
}

std::string getExecutablePath()
{
    std::error_code ec;
    // The overload with an error code reports a failed read through ec instead of throwing, which
    // becomes the empty result below.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

void setProgramPath(const std::string& path)
{
    // Parsing and resolving happen before the lock is taken. A path that throws leaves the stored
    // one as it was, and the mutex covers only the assignment.
    Poco::Path absolute(path);
    absolute.makeAbsolute();
    const std::string text = absolute.toString();

    MutexLock lock(ProgramPathMutex);
    ProgramPath = text;
}

std::string getProgramPath()
{
    MutexLock lock(ProgramPathMutex);
    return ProgramPath;
}

std::string getProductVersion()
{
    return TV_PRODUCT_VERSION;
}

std::string getProductVersionHash()
{
    return TV_SOURCE_HASH;
}

void getVersionInfo(std::string& version, std::string& hash)
{
    version = getProductVersion();
    hash = getProductVersionHash();
}

std::string getProcessInstanceId()
{
    // Initialisation of a function-local static runs once even when threads race, so all callers
    // get the same id.
    static const std::string id = Util::getRandomHexString(8);
    return id;
}

std::string getVersionJSON(bool enableExperimental)
{
    std::ostringstream poco;
    // POCO_VERSION packs major, minor and patch into its upper three bytes: 0x010C0400 reads as
    // 1.12.4. Like the zstd and libpng macros, it tells the headers compiled against, not the
    // library loaded at run time.
    poco << ((POCO_VERSION >> 24) & 0xFF) << '.' << ((POCO_VERSION >> 16) & 0xFF) << '.'
         << ((POCO_VERSION >> 8) & 0xFF);

    std::ostringstream zstd;
    zstd << ZSTD_VERSION_MAJOR << '.' << ZSTD_VERSION_MINOR << '.' << ZSTD_VERSION_RELEASE;

    std::ostringstream os;
    // The values are inserted without JSON escaping, so each must be free of quotes, backslashes
    // and control characters.
    os << "{ "
       << "\"Version\":     \"" << getProductVersion() << "\", "
       << "\"Hash\":        \"" << getProductVersionHash() << "\", "
       << "\"BuildConfig\": \"" << BuildConfig << "\", "
       << "\"PocoVersion\": \"" << poco.str() << "\", "
       << "\"ZstdVersion\": \"" << zstd.str() << "\", "
       << "\"LibPngVersion\": \"" << PNG_LIBPNG_VER_STRING << "\", "
       << "\"Protocol\":    \"" << ZIRAProtocol::getProtocolVersion() << "\", "
       << "\"Id\":          \"" << getProcessInstanceId() << "\", "
       << "\"Options\":     \"" << (enableExperimental ? " (E)" : "") << "\" }";
    return os.str();
}

void forcedExit(int code)
{
    if (code != 0)
    {
        std::fprintf(stderr, "Forced Exit with code: %d\n", code);
        // _Exit is not required to flush stdio buffers, so the line is pushed out here.
        std::fflush(stderr);
        LOG_FTL("Forced Exit with code: " << code);
    }
    else
        LOG_INF("Forced Exit with code: " << code);

    // Keep what the user copied on the clipboard once the process is gone.
    ClipboardHook::renderAllClipboardFormats();

    // Nothing after this runs, so whatever must survive the process has to be done above.
    std::_Exit(code);
}

namespace
{
void forcedExitFunction(int code)
{
    forcedExit(code);
}

// Never holds null: it starts with the default, and setExitFunctionForTest turns nullptr into that
// default. exitProcess can therefore call it without a check.
std::atomic<ExitFunction> ExitFunctionInUse{forcedExitFunction};
} // namespace

void exitProcess(int code)
{
    ExitFunctionInUse.load()(code);
}

ExitFunction setExitFunctionForTest(ExitFunction exitFunction)
{
    // The exchange swaps and returns the old function in one atomic step, so a test can put back
    // exactly what it replaced.
    return ExitFunctionInUse.exchange(exitFunction != nullptr ? exitFunction : forcedExitFunction);
}

} // namespace Util

// ---------------------------------------------------------------------------------------------
// The text form of load timings: " name=<microseconds>" per entry.

std::string LoadTimings::toString(const std::string& prefix) const
{
    MutexLock lock(_mutex);
    // Without entries even the prefix is dropped, so the caller can test for an empty result.
    if (_entries.empty())
        return std::string();

    std::ostringstream os;
    os << prefix;
    // Stored nanoseconds are cut to whole microseconds: 1,234,567 becomes 1234, and addFromMessage
    // reads it back as 1,234,000.
    for (const Entry& entry : _entries)
        os << ' ' << entry.first << '=' << entry.second / 1000;
    return os.str();
}

void LoadTimings::addFromMessage(const std::string& text)
{
    // The largest microsecond count that can be multiplied by 1000 without overflowing int64.
    constexpr std::int64_t MaxMicroseconds = std::numeric_limits<std::int64_t>::max() / 1000;

    // Held for the whole parse, so the entries of one message stay together in the list.
    MutexLock lock(_mutex);

    // Everything up to the first colon is skipped as a prefix; without a colon, parsing begins at
    // the start. "x: a=12 b=5" appends a with 12,000 ns and b with 5,000 ns.
    const std::size_t colon = text.find(':');
    std::size_t pos = colon == std::string::npos ? 0 : colon + 1;
    while (true)
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos >= text.size())
            break;

        // The name is all text up to the equals sign, including any spaces inside it. Trailing
        // text without an equals sign ends the parse, and entries already appended stay.
        const std::size_t equals = text.find('=', pos);
        if (equals == std::string::npos)
            break;

        const std::size_t valueStart = equals + 1;
        std::size_t valueEnd = text.find_first_of(" \t", valueStart);
        if (valueEnd == std::string::npos)
            valueEnd = text.size();

        const std::string value = text.substr(valueStart, valueEnd - valueStart);
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise reject a good value.
        errno = 0;
        char* end = nullptr;
        // An empty or non-numeric value leaves end at the start and is skipped, while the loop
        // goes on with the next entry. Digits followed by other characters count: "12x" gives 12.
        const long long micros = std::strtoll(value.c_str(), &end, 10);
        // A value whose nanoseconds do not fit is out of range like one that overflows itself.
        if (end != value.c_str() && errno != ERANGE && micros <= MaxMicroseconds &&
            micros >= -MaxMicroseconds)
            _entries.emplace_back(text.substr(pos, equals - pos),
                                  static_cast<std::int64_t>(micros) * 1000);

        // valueEnd lies beyond the equals sign, so every pass moves forward and the loop ends.
        pos = valueEnd;
    }
}
