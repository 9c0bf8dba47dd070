/*
 * Util: stateless helpers shared by the whole program for byte strings,
 * numbers, UTF-8/UTF-16 conversion, error names, random values, Base64, ids,
 * URLs, times, the process and the version.
 *
 * Text is UTF-8 in byte strings; every function works on bytes, never on
 * locale-dependent characters. No function keeps state between calls, so all
 * of them are safe from any thread, the time, process and version helpers too:
 * the process instance id is made once even when first calls race; the program
 * path is written once during start-up, before the threads that read it exist.
 * The process ends itself only through `Util::exitProcess`, which calls
 * `Util::forcedExit` unless a test replaced it. Every time text is UTC; day and
 * month names are the "C" locale's English abbreviations.
 */

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace Util
{

/// Status of the integer parsers.
enum class ParseStatus : std::uint8_t
{
    Complete = 0,  ///< Digits up to the end of the input.
    Partial = 1,   ///< Digits, then further text that was not consumed.
    Empty = 2,     ///< Input empty, or only blanks and tabs.
    NoDigits = 3,  ///< No digit where a digit must stand.
    OutOfRange = 4 ///< The value is the saturated limit.
};

template <typename T> struct ParseResult
{
    T value = 0;
    ParseStatus status = ParseStatus::Empty;

    /// Statuses Complete and Partial: a number was read.
    bool ok() const { return status == ParseStatus::Complete || status == ParseStatus::Partial; }
};

/// Parses a signed decimal 32-bit integer from `text` at `pos`, advancing
/// `pos` behind the digits. Leading blanks/tabs and one sign are accepted
/// unless the first byte is already a digit. Out of range saturates.
[[nodiscard]] ParseResult<std::int32_t> parseInt32(std::string_view text, std::size_t& pos);

/// As parseInt32 for an unsigned value; any "-" followed by something is out
/// of range (4294967295).
[[nodiscard]] ParseResult<std::uint32_t> parseUInt32(std::string_view text, std::size_t& pos);

/// parseInt32 from position 0: true for statuses Complete and Partial.
/// `value` always receives the parse result's value (0, or the limit).
[[nodiscard]] bool parseInt(std::string_view text, int& value);

/// left, top, right (= left + width), bottom (= top + height).
struct Rectangle
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const Rectangle&) const = default;
};

/// Parses "x,y,w,h" (split like StringVector::tokenize at ","). Exactly four
/// tokens give the rectangle; any other count the all-zero one. A token that
/// is not a number, or a number or corner out of int range, throws BadArgumentException.
Rectangle parseRectangle(const std::string& text);

/// The non-empty pieces between delimiters, in order.
std::vector<std::string> splitStringToVector(std::string_view text, char delimiter);

/// The ints of the non-empty pieces between delimiters of the text up to its first line feed,
/// in order, each read by atoi (its leading digits; 0 when it has none).
std::vector<int> tokenizeInts(const char* data, std::size_t length, char delimiter);

/// Splits at the last `delimiter`: (before, from it on); the delimiter is
/// dropped from the second part when `removeDelimiter` is set. A text
/// without it gives (whole text, "").
std::pair<std::string, std::string> splitLast(const char* data, std::size_t size, char delimiter,
                                              bool removeDelimiter);
inline std::pair<std::string, std::string> splitLast(std::string_view text, char delimiter,
                                                     bool removeDelimiter)
{
    return splitLast(text.data(), text.size(), delimiter, removeDelimiter);
}

/// Splits at the first `delimiter`, as splitLast otherwise.
std::pair<std::string, std::string> split(std::string_view text, char delimiter,
                                          bool removeDelimiter);

/// True when `text` begins with `prefix` (an empty prefix gives true).
inline bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

/// The bytes before the first `ch`; the whole text when it does not occur.
std::string prefixUntil(std::string_view text, char ch);

/// The text without leading and trailing blanks (0x20 only).
std::string trimBlanks(std::string_view text);

/// Replaces every occurrence of `pattern`; scanning resumes behind each
/// replacement, so a replacement holding the pattern is not replaced again.
std::string replaceAll(std::string text, const std::string& pattern,
                       const std::string& replacement);
void replaceAllInPlace(std::string& text, const std::string& pattern,
                       const std::string& replacement);

/// ASCII lower-casing ("C" locale).
std::string toLower(std::string text);

/// Whether a document of the extension `extension` (without the dot, any case) opens for viewing
/// only: "pdf".
bool isViewOnlyExtension(const std::string& extension);

/// True when `text` holds a byte 0-31 or 127 (an ASCII control character, NUL included).
bool hasControlByte(std::string_view text);

/// Edit distance (insertion, deletion, substitution cost 1), bytes compared exactly.
int levenshteinDistance(const std::string& a, const std::string& b);

/// The numbers in decimal separated by "," (no blanks).
std::string joinInts(const std::vector<int>& values);

/// One hex-dump line of `count` bytes from `offset`: hex pairs (an extra
/// blank every 8), " | ", then the printable bytes ("." for others). Bytes
/// outside the buffer are padded with blanks.
std::string hexDumpLine(const char* data, std::size_t size, std::size_t offset, std::size_t count);
inline std::string hexDumpLine(const std::vector<char>& buffer, std::size_t offset,
                               std::size_t count)
{
    return hexDumpLine(buffer.data(), buffer.size(), offset, count);
}

/// First position at or after `offset` where all bytes of the NUL-terminated
/// `pattern` follow inside `v`; -1 when none. An empty pattern matches at
/// `offset` when it lies inside `v`.
std::int64_t findInVector(const std::vector<char>& v, const char* pattern, std::size_t offset = 0);

/// Copies `in` to `out` (may be null) up to `marker`. True: the marker is the
/// next thing to read from `in` and everything before it was written. False:
/// `in` ended (or failed) without the marker and all of it was written.
/// Holds at most the marker length plus 64 KiB in memory.
bool copyUntilMarker(std::istream& in, std::ostream* out, const char* marker,
                     std::size_t markerLength);
inline bool copyUntilMarker(std::istream& in, std::ostream* out, std::string_view marker)
{
    return copyUntilMarker(in, out, marker.data(), marker.size());
}

/// True when `text` is a member of `set`, or fully matches a member compiled
/// as a case-insensitive ECMAScript regular expression. Members that fail to
/// compile are skipped; never throws.
bool matchRegex(const std::set<std::string>& set, const std::string& text);

/// Empty: false. Otherwise all ASCII digits, or a braced GUID when it starts with "{".
bool isDigitsOrGuid(std::string_view text);

/// The run of decimal digits right after the first "=" of `text` (possibly empty); empty when
/// there is no "=".
std::string getValueDigits(std::string_view text);

/// Exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hex digits X.
bool isBracedGuid(std::string_view text);

/// At most 128 UTF-16 code units and no byte below 0x20.
bool fitsNameLimits(std::string_view text);
inline bool isShortPlainText(std::string_view text)
{
    return fitsNameLimits(text);
}

/// Splits a URL into (base, file name, extension, query): base up to and
/// including the last "/", extension from the last "." on, query from "?" on.
std::tuple<std::string, std::string, std::string, std::string> splitUrl(const std::string& url);

/// Splits `url` (a URL, or just an authority such as "host:port") where splitUrl splits its
/// file name off:
///  - scheme: when the text is longer than 2 characters and holds "://", everything up to and
///    including the first "://" (else empty); the rest continues;
///  - path: from the first "/" of the rest to its end (else empty); what precedes it continues;
///  - that rest must be non-empty and hold no "@" (user information is refused);
///  - "[host]" or "[host]:port" for a bracketed (IPv6) host; otherwise "host", "host:port" for
///    exactly one ":", and the whole rest as the host for two or more ":".
/// Returns true when a non-empty host was found. The outputs are cleared first.
/// Never logs or throws.
[[nodiscard]] bool splitUrlParts(const std::string& url, std::string& scheme, std::string& host,
                                 std::string& port, std::string& path);

/// UTF-8 to UTF-16. Ill-formed sequences become U+FFFD (one per maximal
/// ill-formed subpart); never fails.
std::u16string utf8ToUtf16(std::string_view utf8);

/// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD; never fails.
std::string utf16ToUtf8(std::u16string_view utf16);

/// The symbolic name of a Windows error code (its decimal text when unknown).
std::string getWin32ErrorName(std::uint32_t code);

/// The symbolic name of an HRESULT; Win32-facility values as
/// "HRESULT_FROM_WIN32(<name>)", others as "0x%08lX".
std::string getHResultName(std::int32_t hr);

/// The <errno.h> macro name of `err` (for system-error log lines); its
/// decimal text when it is not one of the known names.
std::string symbolicErrno(int err);

/// `count` bytes from the system's non-deterministic random source.
std::vector<unsigned char> getRandomBytes(std::size_t count);

/// `count` upper-case hex digits.
std::string getRandomHexString(std::size_t count);

/// At most `count` characters of A-Z, a-z, 0-9, for file and directory names.
std::string getRandomFilename(std::size_t count);

/// Standard Base64 (RFC 4648 alphabet) with "=" padding, no line breaks.
std::string base64Encode(const void* data, std::size_t size);
inline std::string base64Encode(std::string_view data)
{
    return base64Encode(data.data(), data.size());
}
/// `base64Encode` appended to `text`, which grows once.
void base64EncodeAppend(std::string& text, const void* data, std::size_t size);

/// Decodes `size` Base64 characters into `output` (resized to the decoded
/// size). Returns "" on success, else the error's words with `output` left as
/// it was. Empty input empties `output`.
[[nodiscard]] std::string base64DecodeInto(const char* data, std::size_t size, std::string& output);

/// base64DecodeInto into a new string; malformed input gives "".
std::string base64Decode(std::string_view text);

// ---- ids and URLs ----

/// `value` in lower-case hexadecimal ("0" for zero), left-padded with `fill` to min(width, 32)
/// characters; digits that are already as long or longer are not padded.
std::string encodeId(std::uint64_t value, int width = 3, char fill = '0');

/// True when `text` is not empty and every byte is an ASCII letter or digit.
bool isAlphaNumeric(std::string_view text);

/// The simple-file-name rule, which every name a client sends must pass before it becomes part
/// of a path: not empty, neither "." nor "..", no "/" or "\", no control character (a NUL would
/// cut the path short at the system's call). FileUtil::isValidFilename under its rule's name.
bool isSimpleFileName(std::string_view name);

/// The file-name element of Util::splitUrl of `url`.
std::string getFileNameFromUrl(const std::string& url);

// ---- time, process and version ----

/// The current time, whole seconds, formatted by strftime with `format` (the result must fit in
/// 63 characters), e.g. "%Y-%m-%d %T".
std::string getTimeNowFormatted(const std::string& format);

/// "%FT%T." of the whole second, six digits of microseconds (truncated), "Z":
/// "2026-12-26T04:39:15.123456Z".
std::string getIso8601Time(std::chrono::system_clock::time_point time);

/// "%a %b %d %H:%M:%S" "." milliseconds (rounded to nearest, ties to even) " " year:
/// "Sat Dec 26 04:39:15.123 2026".
std::string getTimeWithMilliseconds(std::chrono::system_clock::time_point time);

/// The current time as an HTTP date: "Sun, 03 Jan 2027 02:05:47 GMT".
std::string getHttpTimeNow();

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
/// The same for a time on the system clock, such as a file's.
inline std::string formatTimeAgo(std::chrono::system_clock::time_point now,
                                 std::chrono::system_clock::time_point time)
{
    return formatTimeForLog(now, time);
}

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
