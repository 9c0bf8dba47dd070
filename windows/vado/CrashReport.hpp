// Crash dumps and crash reports: one dump written when the program crashes, offered to the page
// at the next start, then sent to the crash-report endpoint, saved or dismissed.
//
// Files in the dumps folder (the data folder's "CrashDumps", 0700):
//   "YYYYMMDD-hhmmss-<pid>.dmp"  a dump (0600), named by the UTC time of the crash and the
//                                process id in decimal;
//   "handled/"                   dumps sent, dismissed or passed over; the five newest stay;
//   "dont-ask"                   an empty marker: while it exists no dump is offered.
//
// The crash path: `install` sets one handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on
// an alternate stack. The first crash of any thread stores what it knows in static storage and
// wakes the writer thread through a pipe, waiting at most 60 s for it; a crash on another thread
// meanwhile waits for the same dump. The handler then puts back the action that was there before
// `install` (the default one in the program) and raises the signal again, so the system's own
// handling follows. Nothing on that path allocates or calls what is not async-signal-safe (the
// backtrace's library is loaded at install).
//
// Dump format (version 1), little-endian, no padding:
//   `DumpHeader` (112 bytes) below;
//   then three sections, each a u32 tag and a u32 count of records:
//     1, backtrace: u64 return addresses of the crashing thread, innermost first;
//     2, threads:   `DumpThread` records (id, name) of /proc/self/task;
//     3, mappings:  the executable mappings of /proc/self/maps, each u64 start, u64 end,
//                   u64 file offset, u32 path length and the path's bytes (no NUL).
// A dump holds no memory contents and no general registers besides the three pointers of the
// header: whatever the process held (documents, tokens, keys) never reaches a report.
//
// Three units share this header: the dump writer (CrashReport.cpp: the crash path and
// `install`), the offer (CrashOffer.cpp: the dumps on disk) and the upload (CrashUpload.cpp).
//
// Threads: `install` on the UI thread before the server starts; `takePending`, `setDontAsk` and
// `savedCopyName` on the UI thread; `markHandled`, `send` and `sendCrashReport` on the UI thread
// or the sender thread. The file operations take no lock: concurrent moves of one dump end with
// one of them failing silently.
#pragma once

#include "platform/ui/Types.hpp"
#include "windows/vado/AccountServices.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ui
{
class Platform;
}

namespace CrashReport
{

/// The first bytes of a dump.
inline constexpr char DumpMagic[8] = {'T', 'V', 'C', 'R', 'A', 'S', 'H', '1'};
inline constexpr std::uint32_t DumpFormatVersion = 1;
/// The exception code of an abort; every other crash records 0 (its signal and code say what
/// happened).
inline constexpr std::uint32_t AbortExceptionCode = 0x40000015;

enum DumpSection : std::uint32_t
{
    BacktraceSection = 1,
    ThreadsSection = 2,
    MappingsSection = 3,
};

struct DumpHeader
{
    char magic[8];
    std::uint32_t formatVersion;
    std::uint32_t pid;
    /// `Util::getProductVersion`, UTF-8, NUL-padded.
    char productVersion[32];
    /// The crash's UTC time since 1970.
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::int32_t signal;
    /// The signal's si_code.
    std::int32_t code;
    std::uint32_t exceptionCode;
    /// si_addr of a fault; the instruction pointer of an abort.
    std::uint64_t faultAddress;
    std::uint32_t threadId;
    std::uint32_t reserved;
    /// The crashing thread's instruction, stack and frame pointers.
    std::uint64_t instructionPointer;
    std::uint64_t stackPointer;
    std::uint64_t framePointer;
};
static_assert(sizeof(DumpHeader) == 112);

struct DumpThread
{
    std::uint32_t id;
    /// The thread's name (its "comm"), NUL-padded.
    char name[16];
};
static_assert(sizeof(DumpThread) == 20);

/// The crash dump on offer.
struct Pending
{
    /// The dump's full path; empty: nothing is pending.
    std::u16string path;
    /// The local time of the dump's last write, "YYYY-MM-DD hh:mm", UTF-8.
    std::string time;
    /// Sending crash reports is allowed (`serverAddress` is not empty).
    bool canSend = false;
};

/// Sets up crash handling that writes one dump into `dumpsFolder` (made with its parents, the
/// folder itself 0700, made so when wider) at the first crash of any thread. Without a writer
/// thread (WRN "Could not start the crash dump thread") the crashing thread writes the dump
/// itself. A folder that cannot be made or opened gives no dump, and so does one that is a link,
/// not a folder, or not the user's (ERR "Refusing the folder"), which is not listed either. A
/// later call only moves the dumps to another folder.
void install(const std::u16string& dumpsFolder);

/// The newest dump not yet handled, the older ones handled at once; answers once per process,
/// and nothing when `install` has not run. With the "dont-ask" marker, or a Store install, the
/// newest is handled too (INF "Crash dump <path> kept, no prompt") and nothing is offered.
[[nodiscard]] Pending takePending(const ui::Platform& platform);

/// Moves `dumpPath` into "handled" (replacing a same-named one), then removes the oldest handled
/// dumps beyond five. Every failure is ignored.
void markHandled(const std::u16string& dumpPath);

/// Leaves the "dont-ask" marker; a failure is ignored.
void setDontAsk();

/// "Tarvelsuite-<version>-crash-YYYY-MM-DD.dmp", dated by the dump's local last-write date (all
/// zeros when it cannot be read): the default name of a saved copy.
[[nodiscard]] std::u16string savedCopyName(const std::u16string& dumpPath);

/// The dumps of `folder` (regular files, links followed, whose extension is ".dmp" exactly),
/// oldest last write first; an unreadable time counts as the oldest.
[[nodiscard]] std::vector<std::u16string> listDumps(const std::u16string& folder);

/// The program's version text: there is no package here, so `Util::getProductVersion`.
[[nodiscard]] std::string productVersion();

/// Whether the program runs as a Store package: never here, unless a test says so.
[[nodiscard]] bool isStoreInstall();

/// The crash-report endpoint, or empty when the policy value "Value" of the key
/// "SOFTWARE\Policies\Orvande\org.quenby.Office.Common\Misc\CrashReport" (HKLM, and only when
/// that cannot be read, HKCU; at most 15 characters) says "false" in any case.
[[nodiscard]] std::u16string serverAddress(const ui::Platform& platform);

/// One text part of the report's form: "--<boundary>", its Content-Disposition with `name`, an
/// empty line and `value`, each line ending in CR LF.
[[nodiscard]] std::string formPart(const std::string& boundary, const std::string& name,
                                   const std::string& value);

/// Uploads the dump at `dumpPath` as one multipart POST; true with the crash id in `message`
/// when the server took it, else false with the reason. Blocks for the whole exchange (time-outs
/// 15 s connect, 60 s send and receive; redirects only within the endpoint's origin, never from
/// https to http), so never on the UI thread.
bool send(ui::Platform& platform, const std::u16string& dumpPath, std::string& message);

/// Replaces the built-in endpoint (the policy still applies); nullopt brings it back. Tests.
void setServerAddressForTest(std::optional<std::u16string> address);
/// Makes `isStoreInstall` answer `store`. Tests.
void setStoreInstallForTest(bool store);
/// Uses `dumpsFolder` for the file operations as `install` would, and lets `takePending` answer
/// again, without setting up any crash handling. Tests.
void useFolderForTest(const std::u16string& dumpsFolder);

// ---- implementation details: what the writer asks of the offer's files -------------------

namespace internal
{
/// Makes `folder` (0700) with its parents and opens it without following a link; -1 (ERR) when
/// it cannot be, or when what stands there is a link, no folder, or not the user's. A folder of
/// the user's with a wider mode is made 0700.
[[nodiscard]] int openPrivateFolder(const std::filesystem::path& folder);
/// The folder of the file operations (empty: none); `again` lets `takePending` answer again.
void useDumpsFolder(std::u16string folder, bool again);
} // namespace internal

} // namespace CrashReport

/// The crash-report sender, started on a thread of its own for a page's "crashReportSend":
/// uploads the dump at `dumpPath` (`CrashReport::send`; empty: "There is no crash report to
/// send.") and answers the call with {"result": the crash id, "sent": true}, the dump then
/// handled, or {"result": the reason, "sent": false}.
void sendCrashReport(ui::Platform& platform, const std::u16string& dumpPath,
                     const CallAddress& call);
