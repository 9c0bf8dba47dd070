// Process-wide diagnostic logging.
//
// One level for the whole process, no log file and no console: a finished line goes to the
// process's debugger output, and only when a debugger was attached when `Log::initialize` ran.
// The debugger output is the host's (`Log::DebuggerOutput`): the program installs its back end
// where it starts (platform/linux/ writes each line to standard error); without one no
// debugger is ever found and no line goes anywhere. Tests replace it with `Log::CaptureForTest`.
//
// Every log site follows one sequence (the LOG_* macros below): test `Log::isEnabled`, take the
// calling thread's prefix for the current time, stream the message, append "|", the caller's
// location when it differs from the site's, the site's file base name, ":" and its line, and
// hand the text to `Log::writeLine`, which appends exactly one line feed.
//
// Threads: every function may be called from any thread. The level and the debugger flag are
// single atomic bytes read without a lock; the prefix is thread-local; the stored level name is
// guarded by a mutex. No lock of this facility is held while a line is written.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Log
{

/// The level numbering: a line of a level is written when the process-wide level is at least
/// that number. None (0) is the state before `Log::initialize`.
enum class Level : std::uint8_t
{
    None = 0,
    Fatal = 1,
    Critical = 2,
    Error = 3,
    Warning = 4,
    Notice = 5,
    Information = 6,
    Debug = 7,
    Trace = 8
};

/// Streams the level's number (so that "[" << getLevel() << "]" reads "[6]").
std::ostream& operator<<(std::ostream& os, Level level);

/// The part of the program a log site belongs to. `Log::isEnabled` ignores it.
enum class Area : std::uint8_t
{
    Generic = 0,
    Pixel = 1,
    Socket = 2,
    WebSocket = 3
};

/// A source location, passed by operations that log on behalf of their caller. Take it as a
/// parameter defaulted to `std::source_location::current()`, so the caller's place is recorded:
///   void f(Log::SourceLocationGetter callerLocation = std::source_location::current());
struct SourceLocationGetter
{
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    const char* fileName = "";
    const char* functionSignature = "";

    constexpr SourceLocationGetter() noexcept = default;

    constexpr SourceLocationGetter(
        const std::source_location& location) noexcept // NOLINT: implicit on purpose
        : line(location.line()), column(location.column()), fileName(location.file_name()),
          functionSignature(location.function_name())
    {
    }

    constexpr SourceLocationGetter(std::uint32_t lineNumber, std::uint32_t columnNumber,
                                   const char* file, const char* function) noexcept
        : line(lineNumber), column(columnNumber), fileName(file ? file : ""),
          functionSignature(function ? function : "")
    {
    }
};

/// Sets up logging: stores whether a debugger is attached now (the tracer of /proc/self/status),
/// sets the level by name and, when lines are written at INF, logs "Initializing <name>...".
/// The trailing arguments are accepted and ignored. May be called again; it repeats the steps.
void initialize(const std::string& name, const std::string& levelName, bool withColor = false,
                bool logToFile = false, const std::map<std::string, std::string>& config = {},
                bool logToFileUICmd = false,
                const std::map<std::string, std::string>& configUICmd = {});

/// Sets the level by its exact, lower-case name ("fatal" ... "trace"). An unknown name sets
/// level 1 and stores the name "fatal". Logs nothing.
void setLevel(const std::string& levelName);

/// A client's level override: the level is process-wide, so this forwards to `setLevel`.
void setThreadLocalLogLevel(const std::string& levelName);

/// The level name as last stored.
std::string getLevelName();

/// The process-wide level.
Level getLevel();

/// The three-letter tag written for a level ("FTL", "ERR", "WRN", "INF", "DBG", "TRC";
/// "CRT", "NTC" and "LVL" for the levels no site writes).
const char* levelTag(Level level);

/// The level for an exact name of the table, or Level::Fatal for an unknown one.
Level levelFromName(std::string_view name);

/// The exact lower-case name of a level ("fatal" ... "trace"); empty for Level::None.
std::string_view nameOf(Level level);

namespace detail
{
extern std::atomic<std::uint8_t> level;
extern std::atomic<bool> debuggerAttached;
} // namespace detail

/// Whether a line of the given level is written: a debugger was attached at initialisation and
/// the level is at most the process-wide one. Two byte reads, no call.
inline bool isEnabled(Level lvl, Area /*area*/ = Area::Generic)
{
    return detail::debuggerAttached.load(std::memory_order_relaxed) &&
           detail::level.load(std::memory_order_relaxed) >= static_cast<std::uint8_t>(lvl);
}

/// The system clock as 100-nanosecond ticks since 1970-01-01 UTC.
std::int64_t nowTicks();

/// Brings the calling thread's prefix up to date for the time `now` (100-ns ticks since 1970)
/// and the three-character `tag`, and returns it. The view stays valid until the same thread's
/// next call. Only the fields that changed since the thread's previous call are rewritten.
std::string_view prefix(const char* tag, std::int64_t now);

/// Fills the calling thread's prefix from scratch from the current time and thread name.
void buildThreadPrefix();

/// Rebuilds the calling thread's prefix (after the thread got a new name).
void refreshThreadPrefix();

/// Writes "(from <caller file>:<caller line>)|" unless the caller's line and file name equal the
/// site's (the column is not compared). `locations` is (caller's, site's own).
void appendCallerLocation(std::ostream& os,
                          const std::pair<SourceLocationGetter, SourceLocationGetter>& locations);

/// Hands one finished line to the debugger output with one line feed appended; nothing unless a
/// debugger was attached at initialisation. The text is UTF-8 and goes out as such.
void writeLine(std::string_view line);

/// " (<symbolic errno name>: <strerror text>)", the ending of system-error lines.
std::string sysErrorSuffix(int errnoValue);

/// Steps 2-3 of a log entry: writes the thread's prefix for `tag` into `os` and sets booleans
/// to be written as "true"/"false". Used by the LOG_* macros.
void beginEntry(std::ostringstream& os, const char* tag);

/// Steps 5-6 of a log entry: "|", the caller location, the site's file base name and line,
/// then `writeLine`. Used by the LOG_* macros.
void endEntry(std::ostringstream& os, const SourceLocationGetter& callerLocation,
              const SourceLocationGetter& siteLocation);

/// The end of an entry without any source location: the line feed, then `writeLine`. For
/// lines that are whole as another component composed them (the emulated sockets' own).
void endEntryWithoutLocation(std::ostringstream& os);

/// The base name of a source file name (after the last '/' or '\\').
std::string_view fileBaseName(const char* fileName);

/// The output of finished lines. `write` gets each line with its line feed; it may be called
/// from any thread at once.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view lineWithLineFeed) = 0;
};

/// The process's debugger output: it takes the finished lines and says whether a debugger is
/// attached to the process.
class DebuggerOutput : public Sink
{
public:
    /// Whether a debugger is attached to the process now; asked by `initialize`.
    virtual bool isDebuggerAttached() const = 0;
};

/// Installs the host's debugger output (nullptr: none), kept and not owned: it must outlive every
/// thread that logs, and returns the previous one. The program calls it where it starts, before
/// `initialize`.
DebuggerOutput* setDebuggerOutput(DebuggerOutput* output);

/// A broken invariant of our own (a failed owner check or precondition): the program logs it
/// and goes on; tests install a handler that fails the running test. Called on the failing
/// thread with the failure's text and place.
using InvariantFailureHandler = void (*)(std::string_view what, const SourceLocationGetter& where);

/// Installs `handler` (nullptr: none, the program's state) and returns the previous one.
InvariantFailureHandler setInvariantFailureHandlerForTest(InvariantFailureHandler handler);

/// Hands a broken invariant to the installed handler, if any, whatever the log level. Called
/// after the failure's log line by `LOG_ASSERT_PRECONDITION` and the owner checks. Any thread.
void reportInvariantFailure(std::string_view what, const SourceLocationGetter& where);

/// Test seam: while alive, finished lines go to a capture buffer instead of standard error, the
/// debugger flag is on and the level is `level`. Destruction restores the previous sink, flag and
/// level name. Stop every thread that logs before destroying it.
class CaptureForTest
{
public:
    explicit CaptureForTest(Level level = Level::Trace);
    explicit CaptureForTest(const std::string& levelName);
    ~CaptureForTest();
    CaptureForTest(const CaptureForTest&) = delete;
    CaptureForTest& operator=(const CaptureForTest&) = delete;

    /// Every write as it arrived, line feed included.
    std::vector<std::string> raw() const;
    /// Every line without its trailing line feed.
    std::vector<std::string> lines() const;
    /// Every line's message: without the prefix and without the "|...file:line" ending.
    std::vector<std::string> messages() const;
    /// The messages of the lines with the level tag `tag` ("ERR", "WRN", ...).
    std::vector<std::string> messagesAt(std::string_view tag) const;
    /// The number of lines that contain `needle`.
    std::size_t count(std::string_view needle) const;
    bool contains(std::string_view needle) const { return count(needle) != 0; }
    void clear();

    /// The message part of one finished line (see messages()).
    static std::string messageOf(std::string_view line);

private:
    class CaptureSink;
    CaptureSink* _sink;
    Sink* _previousSink;
    bool _previousDebugger;
    std::string _previousLevelName;
    Level _previousLevel;
};

/// Installs `sink` as the output (nullptr: the debugger output) and returns the previous one. The
/// caller keeps ownership and keeps the sink alive while it is installed.
Sink* setSinkForTest(Sink* sink);

/// Sets the debugger flag, as initialisation would, and returns the previous value.
bool setDebuggerAttachedForTest(bool attached);

/// Replaces the test that `initialize` makes for an attached debugger (nullptr: the debugger
/// output's) and returns the previous one.
using DebuggerProbe = bool (*)();
DebuggerProbe setDebuggerProbeForTest(DebuggerProbe probe);

} // namespace Log

// ---------------------------------------------------------------------------------------------
// Log macros. X is a stream expression: LOG_ERR("Failed to open [" << path << ']');
// Nothing of the entry, X included, is evaluated when the level is disabled.

#define LOG_ENTRY_(LEVEL, TAG, AREA, CALLER, X)                                                    \
    do                                                                                             \
    {                                                                                              \
        if (::Log::isEnabled(LEVEL, AREA))                                                         \
        {                                                                                          \
            const ::Log::SourceLocationGetter tvLogSite_(std::source_location::current());         \
            std::ostringstream tvLogStream_;                                                       \
            ::Log::beginEntry(tvLogStream_, TAG);                                                  \
            tvLogStream_ << X;                                                                     \
            ::Log::endEntry(tvLogStream_, CALLER, tvLogSite_);                                     \
        }                                                                                          \
    } while (false)

// Levels, at the generic area, with the site's own location.
#define LOG_TRC(X) LOG_ENTRY_(::Log::Level::Trace, "TRC", ::Log::Area::Generic, tvLogSite_, X)
#define LOG_DBG(X) LOG_ENTRY_(::Log::Level::Debug, "DBG", ::Log::Area::Generic, tvLogSite_, X)
#define LOG_INF(X) LOG_ENTRY_(::Log::Level::Information, "INF", ::Log::Area::Generic, tvLogSite_, X)
#define LOG_WRN(X) LOG_ENTRY_(::Log::Level::Warning, "WRN", ::Log::Area::Generic, tvLogSite_, X)
#define LOG_ERR(X) LOG_ENTRY_(::Log::Level::Error, "ERR", ::Log::Area::Generic, tvLogSite_, X)
#define LOG_FTL(X) LOG_ENTRY_(::Log::Level::Fatal, "FTL", ::Log::Area::Generic, tvLogSite_, X)

// With a caller's location (a Log::SourceLocationGetter), written as "(from file:line)|".
#define LOG_TRC_LOC(CALLER, X)                                                                     \
    LOG_ENTRY_(::Log::Level::Trace, "TRC", ::Log::Area::Generic, CALLER, X)
#define LOG_DBG_LOC(CALLER, X)                                                                     \
    LOG_ENTRY_(::Log::Level::Debug, "DBG", ::Log::Area::Generic, CALLER, X)
#define LOG_INF_LOC(CALLER, X)                                                                     \
    LOG_ENTRY_(::Log::Level::Information, "INF", ::Log::Area::Generic, CALLER, X)
#define LOG_WRN_LOC(CALLER, X)                                                                     \
    LOG_ENTRY_(::Log::Level::Warning, "WRN", ::Log::Area::Generic, CALLER, X)
#define LOG_ERR_LOC(CALLER, X)                                                                     \
    LOG_ENTRY_(::Log::Level::Error, "ERR", ::Log::Area::Generic, CALLER, X)
#define LOG_FTL_LOC(CALLER, X)                                                                     \
    LOG_ENTRY_(::Log::Level::Fatal, "FTL", ::Log::Area::Generic, CALLER, X)

// With an area (a Log::Area), the site's own location.
#define LOG_TRC_AREA(AREA, X) LOG_ENTRY_(::Log::Level::Trace, "TRC", AREA, tvLogSite_, X)
#define LOG_DBG_AREA(AREA, X) LOG_ENTRY_(::Log::Level::Debug, "DBG", AREA, tvLogSite_, X)
#define LOG_INF_AREA(AREA, X) LOG_ENTRY_(::Log::Level::Information, "INF", AREA, tvLogSite_, X)
#define LOG_WRN_AREA(AREA, X) LOG_ENTRY_(::Log::Level::Warning, "WRN", AREA, tvLogSite_, X)
#define LOG_ERR_AREA(AREA, X) LOG_ENTRY_(::Log::Level::Error, "ERR", AREA, tvLogSite_, X)
#define LOG_FTL_AREA(AREA, X) LOG_ENTRY_(::Log::Level::Fatal, "FTL", AREA, tvLogSite_, X)

// System errors: the message followed by " (<errno name>: <strerror text>)". errno is read
// before X is evaluated; the _ERRNO forms take the error value explicitly.
#define LOG_SYS_ENTRY_(LEVEL, TAG, CALLER, ERRNUM, X)                                              \
    do                                                                                             \
    {                                                                                              \
        const int tvLogErrno_ = (ERRNUM);                                                          \
        LOG_ENTRY_(LEVEL, TAG, ::Log::Area::Generic, CALLER,                                       \
                   X << ::Log::sysErrorSuffix(tvLogErrno_));                                       \
    } while (false)

#define LOG_SYS(X) LOG_SYS_ENTRY_(::Log::Level::Error, "ERR", tvLogSite_, errno, X)
#define LOG_SYS_ERRNO(ERRNUM, X) LOG_SYS_ENTRY_(::Log::Level::Error, "ERR", tvLogSite_, ERRNUM, X)
#define LOG_SYS_LOC(CALLER, X) LOG_SYS_ENTRY_(::Log::Level::Error, "ERR", CALLER, errno, X)
#define LOG_SYS_ERRNO_LOC(ERRNUM, CALLER, X)                                                       \
    LOG_SYS_ENTRY_(::Log::Level::Error, "ERR", CALLER, ERRNUM, X)
#define LOG_WRN_SYS(X) LOG_SYS_ENTRY_(::Log::Level::Warning, "WRN", tvLogSite_, errno, X)
#define LOG_WRN_SYS_ERRNO(ERRNUM, X)                                                               \
    LOG_SYS_ENTRY_(::Log::Level::Warning, "WRN", tvLogSite_, ERRNUM, X)

// A violated precondition never stops the program: it writes the one DBG line
// "ERROR: Assertion failure: Precondition failed. Condition: <condition text>", tells
// `Log::reportInvariantFailure` and goes on.
#define LOG_ASSERT_PRECONDITION(CONDITION)                                                         \
    do                                                                                             \
    {                                                                                              \
        if (!(CONDITION))                                                                          \
        {                                                                                          \
            LOG_DBG("ERROR: Assertion failure: "                                                   \
                    << "Precondition failed"                                                       \
                    << ". "                                                                        \
                    << "Condition: " #CONDITION);                                                  \
            ::Log::reportInvariantFailure("Precondition failed. Condition: " #CONDITION,           \
                                          std::source_location::current());                        \
        }                                                                                          \
    } while (false)

// A broken invariant of our own never stops the program either: it writes the one ERR line
// "ERROR: Assertion failure: Condition: <condition text>", tells `Log::reportInvariantFailure`
// and goes on.
#define LOG_ASSERT(CONDITION)                                                                      \
    do                                                                                             \
    {                                                                                              \
        if (!(CONDITION))                                                                          \
        {                                                                                          \
            LOG_ERR("ERROR: Assertion failure: "                                                   \
                    << "Condition: " #CONDITION);                                                  \
            ::Log::reportInvariantFailure("Condition: " #CONDITION,                                \
                                          std::source_location::current());                        \
        }                                                                                          \
    } while (false)

// The same, for an invariant whose breach is only worth a DBG line
// "ERROR: Assertion failure: Condition: <condition text>" in the log.
#define LOG_ASSERT_DBG(CONDITION)                                                                  \
    do                                                                                             \
    {                                                                                              \
        if (!(CONDITION))                                                                          \
        {                                                                                          \
            LOG_DBG("ERROR: Assertion failure: "                                                   \
                    << "Condition: " #CONDITION);                                                  \
            ::Log::reportInvariantFailure("Condition: " #CONDITION,                                \
                                          std::source_location::current());                        \
        }                                                                                          \
    } while (false)
