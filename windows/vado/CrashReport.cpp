// Crash dumps and crash reports; see CrashReport.hpp.

#include "windows/vado/CrashReport.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/ProcUtil.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "platform/http/Http.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/PageDelivery.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace
{

static_assert(std::endian::native == std::endian::little, "dumps are written as they lie");

/// The endpoint: the maker's own is not ours to know, so a name that never resolves.
constexpr char16_t BuiltInServerAddress[] =
    u"https://crashreport.tarveldesk.invalid/crashreport/submit/";
constexpr char16_t PolicyKey[] =
    u"SOFTWARE\\Policies\\Orvande\\org.quenby.Office.Common\\Misc\\CrashReport";
/// A 32-byte read: 15 characters and the NUL.
constexpr std::size_t PolicyMaxChars = 15;
constexpr char UserAgent[] = "Tarvelsuite-CrashReporter/1.0 (Windows)";
constexpr int ConnectTimeoutSecs = 15;
constexpr int TransferTimeoutSecs = 60;
/// Reading stops after the chunk that passes 65,535 bytes: the first 65,536 are kept.
constexpr std::size_t MaxReplyBytes = 65536;
constexpr int MaxRedirects = 3;
constexpr std::size_t HandledKept = 5;
constexpr int DumpWaitMs = 60000;

// ---- The crash path: static storage only ------------------------------------------------------

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int MaxFrames = 64;

/// What the crashing thread knows, for the writer. Written before the byte that wakes the writer
/// goes into the pipe, read after it came out.
struct CrashFacts
{
    int signal = 0;
    int code = 0;
    std::uint64_t faultAddress = 0;
    std::uint32_t threadId = 0;
    std::uint64_t instructionPointer = 0;
    std::uint64_t stackPointer = 0;
    std::uint64_t framePointer = 0;
    void* frames[MaxFrames] = {};
    int frameCount = 0;
};

constinit CrashFacts Facts;
std::atomic<int> Crashed{0};
/// The dumps folder, opened at install.
std::atomic<int> FolderFd{-1};
/// Wakes the writer; -1 without a writer thread.
std::atomic<int> RequestFd{-1};
/// Readable once the dump is written; -1 when it could not be made.
std::atomic<int> DoneReadFd{-1};
std::atomic<int> DoneWriteFd{-1};
std::atomic<pid_t> WriterThread{0};
/// `Util::getProductVersion`, NUL-padded, copied at install.
char VersionText[sizeof(CrashReport::DumpHeader::productVersion)] = {};
struct sigaction Previous[std::size(CrashSignals)];
alignas(16) char AlternateStack[64 * 1024];

/// Output through one fixed buffer; every write is retried until it is whole.
class DumpOutput
{
public:
    void start(int fd)
    {
        _fd = fd;
        _used = 0;
    }

    void put(const void* data, std::size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            if (_used == sizeof(_buffer))
                flush();
            const std::size_t part = std::min(size, sizeof(_buffer) - _used);
            std::memcpy(_buffer + _used, bytes, part);
            _used += part;
            bytes += part;
            size -= part;
        }
    }

    template <typename T> void put(const T& value) { put(&value, sizeof(value)); }

    /// Starts a section; its count is written by `endSection`.
    void beginSection(CrashReport::DumpSection section)
    {
        put(static_cast<std::uint32_t>(section));
        flush();
        _countAt = ::lseek(_fd, 0, SEEK_CUR);
        put(std::uint32_t(0));
        _count = 0;
    }

    void countRecord() { ++_count; }

    void endSection()
    {
        flush();
        if (_countAt < 0 || ::lseek(_fd, _countAt, SEEK_SET) != _countAt)
            return;
        writeAll(&_count, sizeof(_count));
        ::lseek(_fd, 0, SEEK_END);
    }

    void flush()
    {
        writeAll(_buffer, _used);
        _used = 0;
    }

private:
    void writeAll(const void* data, std::size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            const ssize_t done = ::write(_fd, bytes, size);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return;
            bytes += done;
            size -= static_cast<std::size_t>(done);
        }
    }

    int _fd = -1;
    char _buffer[4096] = {};
    std::size_t _used = 0;
    off_t _countAt = -1;
    std::uint32_t _count = 0;
};

constinit DumpOutput Output;

/// Writes `value` in decimal at `out`, at least `width` digits; returns the end.
char* putDecimal(char* out, std::uint64_t value, int width = 1)
{
    char digits[20];
    int count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width)
        digits[count++] = '0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

/// The dump's file name, "YYYYMMDD-hhmmss-<pid>.dmp", from the UTC time: the civil date is
/// counted from the days since 1970, as gmtime would but without its lock.
void dumpName(std::int64_t seconds, pid_t pid, char (&name)[64])
{
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t daySeconds = seconds - days * 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char* out = name;
    out = putDecimal(out, static_cast<std::uint64_t>(year), 4);
    out = putDecimal(out, static_cast<std::uint64_t>(month), 2);
    out = putDecimal(out, static_cast<std::uint64_t>(day), 2);
    *out++ = '-';
    out = putDecimal(out, static_cast<std::uint64_t>(daySeconds / 3600), 2);
    out = putDecimal(out, static_cast<std::uint64_t>(daySeconds / 60 % 60), 2);
    out = putDecimal(out, static_cast<std::uint64_t>(daySeconds % 60), 2);
    *out++ = '-';
    out = putDecimal(out, static_cast<std::uint64_t>(pid));
    std::memcpy(out, ".dmp", 5);
}

/// The threads of /proc/self/task with their names.
void writeThreads(DumpOutput& out)
{
    out.beginSection(CrashReport::ThreadsSection);
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
    {
        out.endSection();
        return;
    }
    alignas(8) static char entries[8192];
    for (;;)
    {
        const long got = ::syscall(SYS_getdents64, tasks, entries, sizeof(entries));
        if (got <= 0)
            break;
        for (long at = 0; at < got;)
        {
            // The record of getdents64: inode, offset, record length, type, name.
            unsigned short length = 0;
            std::memcpy(&length, entries + at + 16, sizeof(length));
            const char* const entryName = entries + at + 19;
            at += length;
            if (length == 0)
                break;
            std::uint32_t id = 0;
            bool digits = *entryName != '\0';
            for (const char* c = entryName; *c != '\0'; ++c)
            {
                if (*c < '0' || *c > '9')
                    digits = false;
                else
                    id = id * 10 + static_cast<std::uint32_t>(*c - '0');
            }
            if (!digits)
                continue;
            CrashReport::DumpThread thread{};
            thread.id = id;
            char path[32];
            char* end = putDecimal(path, id);
            std::memcpy(end, "/comm", 6);
            const int comm = ::openat(tasks, path, O_RDONLY | O_CLOEXEC);
            if (comm >= 0)
            {
                const ssize_t named = ::read(comm, thread.name, sizeof(thread.name) - 1);
                ::close(comm);
                for (ssize_t i = 0; i < named; ++i)
                    if (thread.name[i] == '\n')
                        thread.name[i] = '\0';
            }
            out.put(thread);
            out.countRecord();
        }
    }
    ::close(tasks);
    out.endSection();
}

std::uint64_t parseHex(const char*& at, const char* end)
{
    std::uint64_t value = 0;
    for (; at < end; ++at)
    {
        const char c = *at;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
        else
            break;
    }
    return value;
}

void skipField(const char*& at, const char* end)
{
    while (at < end && *at != ' ')
        ++at;
    while (at < end && *at == ' ')
        ++at;
}

/// One line of /proc/self/maps, "start-end perms offset dev inode path", kept when executable.
void writeMapping(DumpOutput& out, const char* line, const char* end)
{
    const char* at = line;
    const std::uint64_t start = parseHex(at, end);
    if (at < end && *at == '-')
        ++at;
    const std::uint64_t stop = parseHex(at, end);
    while (at < end && *at == ' ')
        ++at;
    const bool executable = end - at >= 4 && at[2] == 'x';
    skipField(at, end);
    const std::uint64_t offset = parseHex(at, end);
    while (at < end && *at == ' ')
        ++at;
    skipField(at, end); // device
    skipField(at, end); // inode
    if (!executable)
        return;
    const auto pathLength = static_cast<std::uint32_t>(end - at);
    out.put(start);
    out.put(stop);
    out.put(offset);
    out.put(pathLength);
    out.put(at, pathLength);
    out.countRecord();
}

void writeMappings(DumpOutput& out)
{
    out.beginSection(CrashReport::MappingsSection);
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
    {
        out.endSection();
        return;
    }
    static char text[16384];
    std::size_t held = 0;
    bool skipping = false; // the rest of a line longer than the buffer
    for (;;)
    {
        const ssize_t got = ::read(maps, text + held, sizeof(text) - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        held += static_cast<std::size_t>(got);
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < held; ++i)
        {
            if (text[i] != '\n')
                continue;
            if (!skipping)
                writeMapping(out, text + lineStart, text + i);
            skipping = false;
            lineStart = i + 1;
        }
        if (lineStart == 0 && held == sizeof(text))
        {
            skipping = true;
            held = 0;
            continue;
        }
        std::memmove(text, text + lineStart, held - lineStart);
        held -= lineStart;
    }
    ::close(maps);
    out.endSection();
}

/// Writes the dump of `Facts`; a file that cannot be made gives none, and nothing says so.
void writeDump()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    dumpName(now.tv_sec, ::getpid(), name);
    const int folder = FolderFd.load();
    if (folder < 0)
        return;
    const int fd =
        ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;

    DumpOutput* const out = &Output;
    out->start(fd);

    CrashReport::DumpHeader header{};
    std::memcpy(header.magic, CrashReport::DumpMagic, sizeof(header.magic));
    header.formatVersion = CrashReport::DumpFormatVersion;
    header.pid = static_cast<std::uint32_t>(::getpid());
    std::memcpy(header.productVersion, VersionText, sizeof(header.productVersion));
    header.seconds = now.tv_sec;
    header.nanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
    header.signal = Facts.signal;
    header.code = Facts.code;
    header.exceptionCode = Facts.signal == SIGABRT ? CrashReport::AbortExceptionCode : 0;
    header.faultAddress = Facts.faultAddress;
    header.threadId = Facts.threadId;
    header.instructionPointer = Facts.instructionPointer;
    header.stackPointer = Facts.stackPointer;
    header.framePointer = Facts.framePointer;
    out->put(header);

    out->beginSection(CrashReport::BacktraceSection);
    for (int i = 0; i < Facts.frameCount; ++i)
    {
        out->put(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(Facts.frames[i])));
        out->countRecord();
    }
    out->endSection();
    writeThreads(*out);
    writeMappings(*out);
    out->flush();
    ::close(fd);
}

bool writeByte(int fd)
{
    const char byte = 1;
    for (;;)
    {
        const ssize_t done = ::write(fd, &byte, 1);
        if (done == 1)
            return true;
        if (done < 0 && errno == EINTR)
            continue;
        return false;
    }
}

std::int64_t monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Waits at most 60 s for the dump to be written.
void waitForDump()
{
    const int done = DoneReadFd.load();
    if (done < 0)
        return;
    const std::int64_t until = monotonicMs() + DumpWaitMs;
    for (;;)
    {
        const std::int64_t left = until - monotonicMs();
        if (left <= 0)
            return;
        pollfd wait{done, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        return;
    }
}

void recordCrash(int signal, const siginfo_t* info, const void* context)
{
    Facts.signal = signal;
    Facts.code = info != nullptr ? info->si_code : 0;
    Facts.threadId = static_cast<std::uint32_t>(::gettid());
    if (const auto* machine = static_cast<const ucontext_t*>(context))
    {
#if defined(__x86_64__)
        Facts.instructionPointer = static_cast<std::uint64_t>(machine->uc_mcontext.gregs[REG_RIP]);
        Facts.stackPointer = static_cast<std::uint64_t>(machine->uc_mcontext.gregs[REG_RSP]);
        Facts.framePointer = static_cast<std::uint64_t>(machine->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
        Facts.instructionPointer = machine->uc_mcontext.pc;
        Facts.stackPointer = machine->uc_mcontext.sp;
        Facts.framePointer = machine->uc_mcontext.regs[29];
#endif
    }
    // An abort's address is where it was raised, as a fault's is what it touched.
    Facts.faultAddress =
        signal == SIGABRT || info == nullptr
            ? Facts.instructionPointer
            : static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
    Facts.frameCount = ::backtrace(Facts.frames, MaxFrames);
}

void onCrashSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (Crashed.exchange(1) == 0)
    {
        recordCrash(signal, info, context);
        const int request = RequestFd.load();
        if (request >= 0 && writeByte(request))
            waitForDump();
        else
        {
            writeDump();
            if (const int done = DoneWriteFd.load(); done >= 0)
                writeByte(done);
        }
    }
    else if (::gettid() != WriterThread.load())
    {
        // The first crash's dump is on its way: ending the process now would lose it.
        waitForDump();
    }

    for (std::size_t i = 0; i < std::size(CrashSignals); ++i)
        if (CrashSignals[i] == signal)
            ::sigaction(signal, &Previous[i], nullptr);
    errno = savedErrno;
    // Pending until this handler returns: then the restored action takes it.
    ::raise(signal);
}

/// The writer: one dump when `request` (the pipe's read end) says so.
void dumpThread(int request)
{
    ProcUtil::setThreadName("crashdump");
    WriterThread = ::gettid();
    char byte = 0;
    for (;;)
    {
        const ssize_t got = ::read(request, &byte, 1);
        if (got == 1)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        return;
    }
    writeDump();
    writeByte(DoneWriteFd.load());
}

/// The pipes, the writer, the alternate stack and the handlers; once per process.
void setUpCrashHandling()
{
    const std::string version = Util::getProductVersion();
    std::memcpy(VersionText, version.data(), std::min(version.size(), sizeof(VersionText) - 1));
    // Loads the unwinder now: at crash time loading a library is not safe.
    void* frame[1];
    ::backtrace(frame, 1);

    int done[2];
    if (::pipe2(done, O_CLOEXEC) == 0)
    {
        DoneReadFd = done[0];
        DoneWriteFd = done[1];
    }
    int request[2] = {-1, -1};
    bool writer = DoneReadFd.load() >= 0 && ::pipe2(request, O_CLOEXEC) == 0;
    if (writer)
    {
        RequestFd = request[1];
        try
        {
            // The pipe stays open to the end of the process.
            std::thread(dumpThread, request[0]).detach();
        }
        catch (const std::system_error&)
        {
            writer = false;
        }
    }
    if (!writer)
    {
        LOG_WRN("Could not start the crash dump thread");
        RequestFd = -1;
        if (request[0] >= 0)
        {
            ::close(request[0]);
            ::close(request[1]);
        }
    }

    stack_t stack{};
    stack.ss_sp = AlternateStack;
    stack.ss_size = sizeof(AlternateStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    // A second fault inside the handler ends the process rather than entering it again.
    for (const int signal : CrashSignals)
        ::sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(CrashSignals); ++i)
        ::sigaction(CrashSignals[i], &action, &Previous[i]);
}

// ---- The dumps on disk ------------------------------------------------------------------------

/// The dumps folder and whether the pending dump was asked for.
class DumpsState
{
public:
    void use(std::u16string folder, bool again) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        _folder = std::move(folder);
        if (again)
            _pendingTaken = false;
    }

    std::u16string folder() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _folder;
    }

    /// The folder for the one `takePending` that answers; empty for every other.
    std::u16string takeOnce() EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        if (_pendingTaken || _folder.empty())
            return {};
        _pendingTaken = true;
        return _folder;
    }

    std::optional<std::u16string> serverAddress() const EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        return _serverAddress;
    }

    void setServerAddress(std::optional<std::u16string> address) EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        _serverAddress = std::move(address);
    }

private:
    mutable Mutex _mutex;
    std::u16string _folder GUARDED_BY(_mutex);
    bool _pendingTaken GUARDED_BY(_mutex) = false;
    std::optional<std::u16string> _serverAddress GUARDED_BY(_mutex);
};

DumpsState& dumpsState()
{
    // Never destroyed: a detached sender may still move a dump while the process exits.
    static DumpsState* const state = new DumpsState();
    return *state;
}

std::atomic<bool> StoreInstall{false};

fs::path pathOf(const std::u16string& path)
{
    return fs::path(Util::utf16ToUtf8(path));
}

std::u16string textOf(const fs::path& path)
{
    return Util::utf8ToUtf16(path.string());
}

/// Makes `folder` (0700) with its parents and opens it without following a link; -1 (ERR) when
/// it cannot be, or when what stands there is a link, no folder, or not the user's. A folder of
/// the user's with a wider mode is made 0700.
int openPrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        LOG_ERR("Cannot make the folder [" << folder.string() << "]" << Log::sysErrorSuffix(errno));
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    {
        LOG_ERR("Refusing the folder [" << folder.string()
                                        << "]: it is a link, not a folder, or not the user's");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        LOG_WRN("Cannot make the folder [" << folder.string() << "] private"
                                           << Log::sysErrorSuffix(errno));
    return fd;
}

/// The local date and time of the last write of `path`; all zeros when it cannot be read.
struct tm localLastWrite(const std::u16string& path)
{
    struct tm local
    {
    };
    struct stat status
    {
    };
    if (::stat(Util::utf16ToUtf8(path).c_str(), &status) == 0)
    {
        const time_t written = status.st_mtim.tv_sec;
        if (::localtime_r(&written, &local) != nullptr)
        {
            local.tm_year += 1900;
            local.tm_mon += 1;
            return local;
        }
    }
    return tm{};
}

std::string bodyStart(const std::string& body, std::size_t count)
{
    return body.substr(0, std::min(count, body.size()));
}

bool isFalse(const std::u16string& value)
{
    static constexpr char16_t False[] = u"false";
    return value.size() == 5 && std::equal(value.begin(), value.end(), False,
                                           [](char16_t a, char16_t b)
                                           { return (a >= u'A' && a <= u'Z' ? a + 32 : a) == b; });
}

std::string reportBody(const std::string& boundary, const std::string& dump)
{
    Poco::JSON::Object additional; // without insertion order: members in byte order
    additional.set("GitHash", Util::getProductVersionHash());
    additional.set("Platform", "Windows");
    additional.set("Product", "vado");
    additional.set("ProductName", "Tarveldesk");
    additional.set("ZiraVersion", Util::getProductVersion());
    std::ostringstream json;
    additional.stringify(json);

    std::string body = CrashReport::formPart(boundary, "Version", CrashReport::productVersion()) +
                       CrashReport::formPart(boundary, "AdditionalData", json.str());
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"upload_file_minidump\"; "
            "filename=\"crash.dmp\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += dump;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

/// The POST, following a 307 or 308 only within the endpoint's origin.
http::Reply post(const std::string& address, const std::string& boundary, const std::string& body)
{
    http::Request request;
    request.method = "POST";
    request.url = address;
    request.body = body;
    request.contentType = "multipart/form-data; boundary=" + boundary;
    request.userAgent = UserAgent;
    request.connectTimeoutSecs = ConnectTimeoutSecs;
    request.timeoutSecs = TransferTimeoutSecs;
    request.followRedirects = false;
    request.maxBytes = MaxReplyBytes;
    request.keepFirstBytes = true;
    for (int redirects = 0;; ++redirects)
    {
        http::Reply reply = http::request(request);
        if ((reply.status != 307 && reply.status != 308) || reply.location.empty() ||
            redirects == MaxRedirects)
            return reply;
        std::string next;
        try
        {
            next = Poco::URI(Poco::URI(request.url), reply.location).toString();
        }
        catch (const Poco::Exception&)
        {
            return reply;
        }
        if (!Uri::isSameOrigin(address, next))
            return reply;
        request.url = std::move(next);
    }
}

} // namespace

namespace CrashReport
{

void install(const std::u16string& dumpsFolder)
{
    const int fd = openPrivateFolder(pathOf(dumpsFolder));
    if (const int previous = FolderFd.exchange(fd); previous >= 0)
        ::close(previous);
    // A folder refused is not listed either: nothing is offered from where it leads.
    dumpsState().use(fd >= 0 ? dumpsFolder : std::u16string(), false);
    static std::once_flag once;
    std::call_once(once, setUpCrashHandling);
}

void useFolderForTest(const std::u16string& dumpsFolder)
{
    dumpsState().use(dumpsFolder, true);
}

std::vector<std::u16string> listDumps(const std::u16string& folder)
{
    std::vector<std::pair<std::optional<fs::file_time_type>, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(pathOf(folder), ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || it->path().extension() != ".dmp")
            continue;
        std::error_code timeError;
        const fs::file_time_type written = fs::last_write_time(it->path(), timeError);
        found.emplace_back(timeError ? std::nullopt : std::optional(written), it->path());
    }
    // nullopt sorts first: an unreadable time is the oldest.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::u16string> dumps;
    dumps.reserve(found.size());
    for (const auto& [written, path] : found)
        dumps.push_back(textOf(path));
    return dumps;
}

Pending takePending(const ui::Platform& platform)
{
    Pending pending;
    const std::u16string folder = dumpsState().takeOnce();
    if (folder.empty())
        return pending;
    std::vector<std::u16string> dumps = listDumps(folder);
    if (dumps.empty())
        return pending;
    const std::u16string newest = std::move(dumps.back());
    dumps.pop_back();
    for (const std::u16string& older : dumps)
        markHandled(older);

    std::error_code ec;
    const fs::file_status marker = fs::status(pathOf(folder) / "dont-ask", ec);
    if (isStoreInstall() || (fs::status_known(marker) && marker.type() != fs::file_type::not_found))
    {
        LOG_INF("Crash dump " << Util::utf16ToUtf8(newest) << " kept, no prompt");
        markHandled(newest);
        return pending;
    }

    pending.path = newest;
    const struct tm local = localLastWrite(newest);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u",
                  static_cast<unsigned>(local.tm_year), static_cast<unsigned>(local.tm_mon),
                  static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min));
    pending.time = text;
    pending.canSend = !serverAddress(platform).empty();
    return pending;
}

void markHandled(const std::u16string& dumpPath)
{
    const std::u16string folder = dumpsState().folder();
    if (folder.empty())
        return;
    const fs::path handled = pathOf(folder) / "handled";
    const int handledFd = openPrivateFolder(handled);
    if (handledFd < 0)
        return;
    ::close(handledFd);
    const fs::path dump = pathOf(dumpPath);
    std::error_code ec;
    fs::rename(dump, handled / dump.filename(), ec);

    std::vector<std::u16string> kept = listDumps(textOf(handled));
    for (std::size_t i = 0; i + HandledKept < kept.size(); ++i)
        fs::remove(pathOf(kept[i]), ec);
}

void setDontAsk()
{
    const std::u16string folder = dumpsState().folder();
    if (folder.empty())
        return;
    std::ofstream marker(pathOf(folder) / "dont-ask", std::ios::trunc);
}

std::u16string savedCopyName(const std::u16string& dumpPath)
{
    const struct tm local = localLastWrite(dumpPath);
    char date[16];
    std::snprintf(date, sizeof(date), "%04u-%02u-%02u", static_cast<unsigned>(local.tm_year),
                  static_cast<unsigned>(local.tm_mon), static_cast<unsigned>(local.tm_mday));
    return Util::utf8ToUtf16("Tarvelsuite-" + productVersion() + "-crash-" + date + ".dmp");
}

std::string productVersion()
{
    return Util::getProductVersion();
}

bool isStoreInstall()
{
    return StoreInstall.load();
}

void setStoreInstallForTest(bool store)
{
    StoreInstall = store;
}

std::u16string serverAddress(const ui::Platform& platform)
{
    std::optional<std::u16string> policy = platform.readRegistryString(
        ui::RegistryRoot::LocalMachine, PolicyKey, u"Value", PolicyMaxChars);
    if (!policy)
        policy = platform.readRegistryString(ui::RegistryRoot::CurrentUser, PolicyKey, u"Value",
                                             PolicyMaxChars);
    if (policy && isFalse(*policy))
        return {};
    return dumpsState().serverAddress().value_or(BuiltInServerAddress);
}

void setServerAddressForTest(std::optional<std::u16string> address)
{
    dumpsState().setServerAddress(std::move(address));
}

std::string formPart(const std::string& boundary, const std::string& name, const std::string& value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

bool send(ui::Platform& platform, const std::u16string& dumpPath, std::string& message)
{
    const std::u16string address = serverAddress(platform);
    if (address.empty())
    {
        message = "Sending crash reports is switched off.";
        return false;
    }
    std::string dump;
    {
        std::ifstream in(pathOf(dumpPath), std::ios::binary);
        dump.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (dump.empty())
    {
        message = "The crash report could not be read.";
        return false;
    }
    const std::string url = Util::utf16ToUtf8(address);
    try
    {
        const Poco::URI uri(url);
        if ((uri.getScheme() != "http" && uri.getScheme() != "https") || uri.getHost().empty())
            throw Poco::SyntaxException("no http or https address");
    }
    catch (const Poco::Exception&)
    {
        message = "The address of the crash report server is not valid.";
        return false;
    }

    const std::string boundary = "VADOCrashReport" + std::to_string(platform.tickCount());
    const http::Reply reply = post(url, boundary, reportBody(boundary, dump));
    switch (reply.outcome)
    {
    case http::Outcome::Replied:
    case http::Outcome::Unreadable: // no status to read: it counts as 0
        break;
    case http::Outcome::BadAddress:
        message = "The address of the crash report server is not valid.";
        return false;
    default:
        message = "The crash report server could not be reached (error " +
                  std::to_string(reply.error) + ").";
        return false;
    }

    const int status = std::max(reply.status, 0);
    static constexpr std::string_view Prefix = "Crash-ID=";
    if (status == 200 && reply.body.starts_with(Prefix))
    {
        message = reply.body.substr(Prefix.size());
        while (!message.empty() && (message.back() == '\r' || message.back() == '\n'))
            message.pop_back();
        LOG_INF("Crash report sent, crash ID " << message);
        return true;
    }
    message = "The crash report server answered " + std::to_string(status) + ".";
    LOG_WRN("Sending the crash report failed: HTTP " << status << ' '
                                                     << bodyStart(reply.body, 200));
    return false;
}

} // namespace CrashReport

void sendCrashReport(ui::Platform& platform, const std::u16string& dumpPath,
                     const CallAddress& call)
{
    std::string message = "There is no crash report to send.";
    bool sent = false;
    if (!dumpPath.empty() && CrashReport::send(platform, dumpPath, message))
    {
        CrashReport::markHandled(dumpPath);
        sent = true;
    }
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object();
    reply->set("sent", sent);
    reply->set("result", message);
    postCallReply(platform, call.window, call.tabId, call.callId, reply);
}
