// Process-wide diagnostic logging; see Log.hpp.

#include "common/Log.hpp"

#include "common/ClockForTest.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "common/Util.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace Log
{

namespace detail
{
// Written by storeLevel under the name's lock, but read without it, so that a level check costs
// one relaxed load.
std::atomic<std::uint8_t> level{0};
// The gate for all output: while it is false, emit and writeLine drop their text. initialize sets
// it, and a capture forces it to true for its lifetime.
std::atomic<bool> debuggerAttached{false};
} // namespace detail

namespace
{

// The level's name as last stored; several threads assign it (a kit's "setloglevel", a
// broker's override), so it has its own lock. The level byte is stored under it too, so the
// name and the number always agree for readers that take the lock.
Mutex levelNameMutex;
// Empty until a level is first stored.
std::string storedLevelName GUARDED_BY(levelNameMutex);

struct LevelName
{
    std::string_view name;
    Level level;
};

// Serves both directions, name to level and level to name. Names match exactly, in lower case.
constexpr LevelName LevelNames[] = {
    {"fatal", Level::Fatal},     {"critical", Level::Critical}, {"error", Level::Error},
    {"warning", Level::Warning}, {"notice", Level::Notice},     {"information", Level::Information},
    {"debug", Level::Debug},     {"trace", Level::Trace},
};

// Gives an empty view for a level without an entry in the table, such as None.
std::string_view nameOfLevel(Level level)
{
    for (const LevelName& entry : LevelNames)
        if (entry.level == level)
            return entry.name;
    return {};
}

// The host's debugger output, and the output that replaces it in tests (nullptr: the debugger
// output).
std::atomic<DebuggerOutput*> debuggerOutput{nullptr};
// While set, it receives the entries in place of the debugger output. The pointer is not owned
// here.
std::atomic<Sink*> currentSink{nullptr};

// When set, its answer replaces the output's own isDebuggerAttached in initialize.
std::atomic<DebuggerProbe> debuggerProbe{nullptr};

// While null, reportInvariantFailure does nothing.
std::atomic<InvariantFailureHandler> invariantFailureHandler{nullptr};

// ---- The per-thread prefix ------------------------------------------------------------------
//
// "YYYY-MM-DD hh:mm:ss.uuuuuu [ <thread name> ] TAG  ": fixed positions for the date and time,
// the tag after the (variable) name. Only the fields that changed are rewritten per entry.

constexpr std::size_t PrefixBufferSize = 128;
// One tick is 100 nanoseconds, so ten ticks make a microsecond.
constexpr std::int64_t TicksPerSecond = 10'000'000;

// The text of one thread's prefix, with what is needed to update it in place. Each thread has its
// own, so no lock is taken.
struct ThreadPrefix
{
    char buffer[PrefixBufferSize] = {};
    std::size_t length = 0;
    std::tm lastTime = {};
    // The second that the buffer shows now; updatePrefixTime compares with it to decide which
    // fields to rewrite.
    std::int64_t lastSecond = 0;
    // Where the tag's three letters go. It depends on the length of the thread name.
    std::size_t tagPos = 0;
    bool built = false;
};

thread_local ThreadPrefix threadPrefix;

// Fills `count` places from right to left, padded with zeros: 7 in two places gives "07". Higher
// digits that do not fit are dropped, and no NUL is written.
inline void writeDigits(char* out, unsigned value, int count)
{
    for (int i = count - 1; i >= 0; --i)
    {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Whole seconds since 1970, rounded down also before 1970.
inline std::int64_t secondsOf(std::int64_t ticks)
{
    // Division truncates towards zero, so a negative remainder needs one second less: -5,000,000
    // ticks is second -1 plus 500,000 microseconds.
    std::int64_t s = ticks / TicksPerSecond;
    if (ticks % TicksPerSecond < 0)
        --s;
    return s;
}

inline std::tm brokenDownUtc(std::int64_t seconds)
{
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(seconds);
    // gmtime_r fills the caller's struct, where gmtime would share one static result between
    // threads.
    gmtime_r(&t, &tm);
    return tm;
}

inline void writeSeconds(char* b, const std::tm& tm)
{
    writeDigits(b + 17, static_cast<unsigned>(tm.tm_sec), 2);
}
inline void writeMinutes(char* b, const std::tm& tm)
{
    writeDigits(b + 14, static_cast<unsigned>(tm.tm_min), 2);
}
inline void writeHours(char* b, const std::tm& tm)
{
    writeDigits(b + 11, static_cast<unsigned>(tm.tm_hour), 2);
}

inline void writeDate(char* b, const std::tm& tm)
{
    writeDigits(b + 8, static_cast<unsigned>(tm.tm_mday), 2);
    // tm_mon counts from 0 and tm_year from 1900, hence the two corrections.
    writeDigits(b + 5, static_cast<unsigned>(tm.tm_mon + 1), 2);
    writeDigits(b, static_cast<unsigned>(tm.tm_year + 1900) % 10000, 4);
}

inline void writeMicroseconds(char* b, std::int64_t ticks, std::int64_t seconds)
{
    // Ticks 12,345,678 fall in second 1: 1,234,567 microseconds less 1,000,000 leaves "234567".
    writeDigits(b + 20, static_cast<unsigned>(ticks / 10 - seconds * 1'000'000), 6);
}

// Writes the whole prefix, separators and thread name included. It must run before
// updatePrefixTime, which touches only digits.
void buildPrefixAt(ThreadPrefix& p, std::int64_t ticks)
{
    char* b = p.buffer;
    const std::int64_t s = secondsOf(ticks);
    const std::tm tm = brokenDownUtc(s);

    writeDate(b, tm);
    b[4] = '-';
    b[7] = '-';
    b[10] = ' ';
    writeHours(b, tm);
    b[13] = ':';
    writeMinutes(b, tm);
    b[16] = ':';
    writeSeconds(b, tm);
    b[19] = '.';
    writeMicroseconds(b, ticks, s);

    // The time ends after six microsecond digits at offsets 20 to 25. With " [ " behind it the
    // thread name starts at 29, the offset from which the capture's parsing searches.
    std::size_t pos = 26;
    std::memcpy(b + pos, " [ ", 3);
    pos += 3;

    // The name is copied once. A thread renamed later keeps its old name in the log until
    // buildThreadPrefix runs again.
    const char* name = ProcUtil::getThreadName();
    const std::size_t nameLength =
        std::min(std::strlen(name), ProcUtil::MaxThreadNameLength); // always fits
    std::memcpy(b + pos, name, nameLength);
    pos += nameLength;

    std::memcpy(b + pos, " ] ", 3);
    pos += 3;
    p.tagPos = pos;
    // A placeholder of the same width as a real tag; prefix overwrites the three letters and
    // leaves the two blanks.
    std::memcpy(b + pos, "LVL  ", 5);
    pos += 5;
    b[pos] = '\0';

    p.length = pos;
    p.lastSecond = s;
    p.lastTime = tm;
    p.built = true;
}

// Rewrites only what changed since the thread's previous entry.
void updatePrefixTime(ThreadPrefix& p, std::int64_t ticks)
{
    char* b = p.buffer;
    const std::int64_t s = secondsOf(ticks);
    // Within the same second, only the microseconds need rewriting.
    if (s != p.lastSecond)
    {
        const std::tm tm = brokenDownUtc(s);
        // The distance is taken without its sign, because the time can also step backwards.
        const std::int64_t d = s > p.lastSecond ? s - p.lastSecond : p.lastSecond - s;
        writeSeconds(b, tm);
        // Comparing the minute alone would miss a jump from 10:05:30 to 11:05:31, where it is 5
        // both times; the distance of 3601 seconds catches that. The hour and the date below use
        // the same double test.
        if (d >= 60 || tm.tm_min != p.lastTime.tm_min)
        {
            writeMinutes(b, tm);
            if (d >= 3600 || tm.tm_hour != p.lastTime.tm_hour)
            {
                writeHours(b, tm);
                if (d > 86399 || tm.tm_mday != p.lastTime.tm_mday)
                    writeDate(b, tm);
            }
        }
        p.lastSecond = s;
        p.lastTime = tm;
    }
    writeMicroseconds(b, ticks, s);
}

// Takes a complete entry with its line feed and hands it over in a single write, so that the
// receiver gets whole lines.
void emit(std::string_view textWithLineFeed)
{
    if (!detail::debuggerAttached.load(std::memory_order_relaxed))
        return;
    // Acquire pairs with the release in the setters, so an object's construction is visible before
    // it is used.
    Sink* sink = currentSink.load(std::memory_order_acquire);
    if (sink == nullptr)
        sink = debuggerOutput.load(std::memory_order_acquire);
    if (sink != nullptr)
        sink->write(textWithLineFeed);
}

void storeLevel(const std::string& name, Level level)
{
    MutexLock lock(levelNameMutex);
    storedLevelName = name;
    detail::level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

} // namespace

std::ostream& operator<<(std::ostream& os, Level level)
{
    // Prints the number, not the name; use nameOf for the text.
    return os << static_cast<unsigned>(level);
}

Level levelFromName(std::string_view name)
{
    for (const LevelName& entry : LevelNames)
        if (entry.name == name)
            return entry.level;
    // An unknown name falls back to Fatal, which setLevel relies on.
    return Level::Fatal;
}

std::string_view nameOf(Level level)
{
    return nameOfLevel(level);
}

// Each tag has exactly three letters, because prefix copies three bytes into a fixed place.
const char* levelTag(Level level)
{
    switch (level)
    {
    case Level::Fatal:
        return "FTL";
    case Level::Critical:
        return "CRT";
    case Level::Error:
        return "ERR";
    case Level::Warning:
        return "WRN";
    case Level::Notice:
        return "NTC";
    case Level::Information:
        return "INF";
    case Level::Debug:
        return "DBG";
    case Level::Trace:
        return "TRC";
    case Level::None:
        break;
    }
    return "LVL";
}

void initialize(const std::string& name, const std::string& levelName, bool /*withColor*/,
                bool /*logToFile*/, const std::map<std::string, std::string>& /*config*/,
                bool /*logToFileUICmd*/, const std::map<std::string, std::string>& /*configUICmd*/)
{
    // A test's probe wins over the real output. With neither of them set, the process counts as
    // having no debugger and stays silent.
    const DebuggerProbe probe = debuggerProbe.load();
    const DebuggerOutput* const output = debuggerOutput.load(std::memory_order_acquire);
    detail::debuggerAttached.store(probe ? probe()
                                         : output != nullptr && output->isDebuggerAttached(),
                                   std::memory_order_relaxed);
    // The level must be stored before the isEnabled test below, or the opening line would be
    // judged by the old level.
    setLevel(levelName);

    const std::time_t now = std::time(nullptr);
    if (isEnabled(Level::Information))
    {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char timeText[64];
        const std::size_t len = std::strftime(timeText, sizeof(timeText), "%a %F %T", &tm);
        LOG_INF("Initializing " << name << ". UTC time: " << std::string_view(timeText, len)
                                << ". Log level is [" << getLevelName() << ']');
    }
}

void setLevel(const std::string& name)
{
    const Level level = levelFromName(name);
    // An unrecognized name such as "verbose" gets level Fatal, whose table name differs, so
    // "fatal" is stored and the name and the number agree.
    storeLevel(nameOfLevel(level) == name ? name : std::string("fatal"), level);
}

void setThreadLocalLogLevel(const std::string& name)
{
    // There is one level for the whole process, so this changes it for all threads.
    setLevel(name);
}

std::string getLevelName()
{
    MutexLock lock(levelNameMutex);
    return storedLevelName;
}

Level getLevel()
{
    return static_cast<Level>(detail::level.load(std::memory_order_relaxed));
}

std::int64_t nowTicks()
{
    return TickClock::now();
}

std::string_view prefix(const char* tag, std::int64_t now)
{
    ThreadPrefix& p = threadPrefix;
    // The first use on a thread builds the prefix from the current clock; the update below then
    // moves it to `now`, which may be a little earlier or later.
    if (!p.built)
        buildPrefixAt(p, nowTicks());
    updatePrefixTime(p, now);
    std::memcpy(p.buffer + p.tagPos, tag, 3);
    // The view points into the thread's own buffer, so it holds only until that thread's next
    // prefix is made.
    return std::string_view(p.buffer, p.length);
}

void buildThreadPrefix()
{
    buildPrefixAt(threadPrefix, nowTicks());
}

void refreshThreadPrefix()
{
    buildThreadPrefix();
}

void appendCallerLocation(std::ostream& os,
                          const std::pair<SourceLocationGetter, SourceLocationGetter>& locations)
{
    const SourceLocationGetter& caller = locations.first;
    const SourceLocationGetter& site = locations.second;
    // The same literal often has one address, which makes the first test cheap. The text
    // comparison covers equal names stored at different addresses.
    const bool sameFile =
        caller.fileName == site.fileName || std::strcmp(caller.fileName, site.fileName) == 0;
    // When the caller is the logging site itself, a "(from ...)" part would only repeat the
    // location.
    if (caller.line == site.line && sameFile)
        return;
    os << "(from " << caller.fileName << ':' << caller.line << ")|";
}

void writeLine(std::string_view line)
{
    // Tested here as well as in emit, to avoid building the copy when nobody listens.
    if (!detail::debuggerAttached.load(std::memory_order_relaxed))
        return;
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    emit(text);
}

std::string sysErrorSuffix(int errnoValue)
{
    char buffer[256];
    // GNU strerror_r: returns a pointer to the text (ours or a static one).
    const char* text = strerror_r(errnoValue, buffer, sizeof(buffer));
    // The leading blank lets the suffix follow a message directly.
    std::string suffix = " (";
    suffix += Util::symbolicErrno(errnoValue);
    suffix += ": ";
    suffix += text;
    suffix += ')';
    return suffix;
}

void beginEntry(std::ostringstream& os, const char* tag)
{
    os << prefix(tag, nowTicks());
    // Bools streamed into this entry read "true" and "false" instead of 1 and 0.
    os << std::boolalpha;
}

void endEntry(std::ostringstream& os, const SourceLocationGetter& callerLocation,
              const SourceLocationGetter& siteLocation)
{
    os << '|';
    appendCallerLocation(os, {callerLocation, siteLocation});
    // The finished tail looks like "|(from a.cpp:12)|b.cpp:34", or "|b.cpp:34" without a separate
    // caller. messageOf takes this form apart, so the two must change together.
    os << fileBaseName(siteLocation.fileName) << ':' << siteLocation.line << '\n';
    emit(os.view());
}

void endEntryWithoutLocation(std::ostringstream& os)
{
    os << '\n';
    emit(os.view());
}

std::string_view fileBaseName(const char* fileName)
{
    // A null name gives an empty result. Both kinds of slash count as separators: "common/Log.cpp"
    // gives "Log.cpp".
    std::string_view name(fileName ? fileName : "");
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

DebuggerOutput* setDebuggerOutput(DebuggerOutput* output)
{
    // Returns the previous output so that the caller can restore it; neither object is owned here.
    return debuggerOutput.exchange(output, std::memory_order_acq_rel);
}

Sink* setSinkForTest(Sink* sink)
{
    return currentSink.exchange(sink, std::memory_order_acq_rel);
}

bool setDebuggerAttachedForTest(bool attached)
{
    return detail::debuggerAttached.exchange(attached, std::memory_order_relaxed);
}

DebuggerProbe setDebuggerProbeForTest(DebuggerProbe probe)
{
    return debuggerProbe.exchange(probe);
}

InvariantFailureHandler setInvariantFailureHandlerForTest(InvariantFailureHandler handler)
{
    return invariantFailureHandler.exchange(handler, std::memory_order_acq_rel);
}

void reportInvariantFailure(std::string_view what, const SourceLocationGetter& where)
{
    // The handler is loaded once, so the pointer tested is the pointer called, even if another
    // thread replaces it meanwhile.
    if (const InvariantFailureHandler handler =
            invariantFailureHandler.load(std::memory_order_acquire))
        handler(what, where);
}

// ---- Capture for tests ----------------------------------------------------------------------

class CaptureForTest::CaptureSink final : public Sink
{
public:
    void write(std::string_view text) override
    {
        MutexLock lock(_mutex);
        // A late write from a thread that still holds the old pointer is dropped, so a retired
        // sink does not grow.
        if (!_retired)
            _writes.emplace_back(text);
    }

    /// Another thread may have loaded this sink just before it was replaced and write to it
    /// later, so a replaced sink is emptied and kept for the life of the process, never freed.
    static void retire(CaptureSink* sink)
    {
        {
            MutexLock lock(sink->_mutex);
            sink->_retired = true;
            sink->_writes.clear();
            sink->_writes.shrink_to_fit();
        }
        static Mutex retiredMutex;
        static std::vector<std::unique_ptr<CaptureSink>> retired GUARDED_BY(retiredMutex);
        // Taken only after the sink's own lock is released, so the two are never held together
        // here.
        MutexLock lock(retiredMutex);
        retired.emplace_back(sink);
    }

    std::vector<std::string> writes() const
    {
        MutexLock lock(_mutex);
        return _writes;
    }

    /// The writes that contain `needle`, counted in place: a test that waits for a line asks
    /// often, and copying a whole server's log each time would hold up every thread that logs.
    std::size_t count(std::string_view needle) const
    {
        MutexLock lock(_mutex);
        return static_cast<std::size_t>(
            std::count_if(_writes.begin(), _writes.end(),
                          [needle](const std::string& write)
                          { return write.find(needle) != std::string::npos; }));
    }

    void clear()
    {
        MutexLock lock(_mutex);
        _writes.clear();
    }

private:
    mutable Mutex _mutex;
    std::vector<std::string> _writes GUARDED_BY(_mutex);
    bool _retired GUARDED_BY(_mutex) = false;
};

// A level without a name, such as None, arrives as an empty string, which setLevel treats as
// "fatal".
CaptureForTest::CaptureForTest(Level level) : CaptureForTest(std::string(nameOfLevel(level))) {}

CaptureForTest::CaptureForTest(const std::string& levelName) : _sink(new CaptureSink)
{
    {
        // Under the lock the name and the number are saved as a matching pair. getLevel reads only
        // the atomic, so it does not take this lock again.
        MutexLock lock(levelNameMutex);
        _previousLevelName = storedLevelName;
        _previousLevel = getLevel();
    }
    // The sink goes in before the gate opens and the level changes, so entries that these let
    // through reach the capture and not the debugger output.
    _previousSink = setSinkForTest(_sink);
    _previousDebugger = setDebuggerAttachedForTest(true);
    setLevel(levelName);
}

CaptureForTest::~CaptureForTest()
{
    // storeLevel puts the saved pair back as it was. setLevel would turn a name that was still
    // empty into "fatal". Nested captures must end in reverse order, since each restores what it
    // found.
    storeLevel(_previousLevelName, _previousLevel);
    setDebuggerAttachedForTest(_previousDebugger);
    setSinkForTest(_previousSink);
    // Comes last, once the sink is no longer the current one.
    CaptureSink::retire(_sink);
}

std::vector<std::string> CaptureForTest::raw() const
{
    return _sink->writes();
}

std::vector<std::string> CaptureForTest::lines() const
{
    std::vector<std::string> result = _sink->writes();
    for (std::string& line : result)
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
    return result;
}

std::string CaptureForTest::messageOf(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);

    // The prefix ends after " ] ", the tag and two blanks.
    const std::size_t nameEnd = line.find(" ] ", 29);
    // Eight characters: three for " ] ", three for the tag and two blanks. A line too short for
    // them keeps its start.
    if (nameEnd != std::string_view::npos && nameEnd + 8 <= line.size())
        line.remove_prefix(nameEnd + 8);

    // The ending: "|" [ "(from file:line)|" ] "file:line".
    std::size_t bar = line.rfind('|');
    // The last bar starts the site's location, so bars inside the message survive. "hello|(from
    // a.cpp:12)|b.cpp:34" is cut to "hello|(from a.cpp:12)" and then to "hello".
    if (bar != std::string_view::npos)
    {
        line = line.substr(0, bar);
        // A message that merely ends in ")" is kept whole, because the "|(from " marker must be
        // found too.
        if (!line.empty() && line.back() == ')')
        {
            const std::size_t from = line.rfind("|(from ");
            if (from != std::string_view::npos)
                line = line.substr(0, from);
        }
    }
    return std::string(line);
}

std::vector<std::string> CaptureForTest::messages() const
{
    std::vector<std::string> result;
    for (const std::string& line : _sink->writes())
        result.push_back(messageOf(line));
    return result;
}

std::vector<std::string> CaptureForTest::messagesAt(std::string_view tag) const
{
    std::vector<std::string> result;
    for (const std::string& line : _sink->writes())
    {
        // The tag follows the prefix's " ] ".
        const std::size_t nameEnd = line.find(" ] ", 29);
        // Looks only at the tag's place, so "WRN" inside a message's text does not count.
        if (nameEnd != std::string::npos && line.compare(nameEnd + 3, tag.size(), tag) == 0)
            result.push_back(messageOf(line));
    }
    return result;
}

std::size_t CaptureForTest::count(std::string_view needle) const
{
    // Counts writes, not occurrences, and searches the raw text, prefix and location included.
    return _sink->count(needle);
}

void CaptureForTest::clear()
{
    _sink->clear();
}

} // namespace Log
