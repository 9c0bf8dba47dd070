// Time, process and version utilities (namespace Util; the string and number helpers of the same
// namespace are in common/Util.hpp).
//
// Every time text is UTC; day and month names are the "C" locale's English abbreviations.
// All functions may be called from any thread: the process instance id is made once even when
// first calls race; the program path is written once during start-up, before the threads that
// read it exist. The process ends itself only through `Util::exitProcess`, which calls
// `Util::forcedExit` unless a test replaced it.
#pragma once

#include <chrono>
#include <string>

namespace Util
{

/// The current time, whole seconds, formatted by strftime with `format` (the result must fit in
/// 63 characters), e.g. "%Y-%m-%d %T".
std::string getTimeNowFormatted(const std::string& format);

/// "%FT%T." of the whole second, six digits of microseconds (truncated), "Z":
/// "2026-12-26T04:39:15.123456Z".
std::string getIso8601Time(std::chrono::system_clock::time_point time);

/// "%a %b %d %H:%M:%S" "." milliseconds (rounded to nearest, ties to even) " " year:
/// "Sat Dec 26 04:39:15.123 2026".
std::string getTimeWithMilliseconds(std::chrono::system_clock::time_point time);

/// "%Y%m%d-%H%M%S" of the whole second: "20261226-043915".
std::string getTimestampForFilename(std::chrono::system_clock::time_point time);

/// `time` as wall-clock text (getTimeWithMilliseconds) followed by its distance from `now`:
/// " (1h 2m 5s 250ms ago)" or " (999ms later)". A steady-clock time is shown on the system
/// clock; a time on the other clock than `now` is converted to `now`'s clock first.
std::string formatTimeForLog(std::chrono::steady_clock::time_point now,
                             std::chrono::steady_clock::time_point time);
std::string formatTimeForLog(std::chrono::steady_clock::time_point now,
                             std::chrono::system_clock::time_point time);
std::string formatTimeForLog(std::chrono::system_clock::time_point now,
                             std::chrono::system_clock::time_point time);
std::string formatTimeForLog(std::chrono::system_clock::time_point now,
                             std::chrono::steady_clock::time_point time);

/// A steady-clock time on the system clock, and back, by sampling both clocks.
std::chrono::system_clock::time_point toSystemClock(std::chrono::steady_clock::time_point time);
std::chrono::steady_clock::time_point toSteadyClock(std::chrono::system_clock::time_point time);

/// The process id.
int getProcessId();

/// The operating-system description: always "unknown".
std::string getOsInfo();

/// The full path of the running program file (/proc/self/exe); empty when it cannot be read.
/// The server is started with the single argument "mobile", so argv[0] tells nothing.
std::string getExecutablePath();

/// Stores the absolute form of `path` (a relative one is resolved against the current
/// directory). Throws Poco::PathSyntaxException for a path that does not parse.
void setProgramPath(const std::string& path);

/// A copy of the stored program path; empty before setProgramPath.
std::string getProgramPath();

/// The product version, four decimal numbers separated by dots.
std::string getProductVersion();

/// The source revision: ten lower-case hexadecimal digits.
std::string getProductVersionHash();

/// Assigns the product version and hash.
void getVersionInfo(std::string& version, std::string& hash);

/// Eight upper-case hex digits, drawn once per process.
std::string getProcessInstanceId();

/// The version record as one line of JSON: Version, Hash, BuildConfig, PocoVersion, ZstdVersion,
/// LibPngVersion, Protocol, Id and Options (" (E)" with experimental features).
std::string getVersionJSON(bool enableExperimental = false);

/// Ends the process at once with `code`: for a non-zero code one line "Forced Exit with code: N"
/// on standard error and an FTL log line, for 0 an INF log line; then the desktop shell's
/// clipboard rendering (ClipboardHook); then _Exit. No destructors or exit handlers run.
[[noreturn]] void forcedExit(int code);

/// How the process ends itself: a function given the exit code.
using ExitFunction = void (*)(int code);

/// Ends the process with `code` through the installed exit function (`forcedExit` unless a test
/// installed another). A replacement may return; the caller then goes on. Any thread.
void exitProcess(int code);

/// Installs `exitFunction` (nullptr: `forcedExit` again) for every later `exitProcess` and
/// returns the one it replaces. Any thread.
ExitFunction setExitFunctionForTest(ExitFunction exitFunction);

} // namespace Util

namespace ZIRAProtocol
{
/// The protocol version, "0.1".
std::string getProtocolVersion();
} // namespace ZIRAProtocol
