// The dump writer: the crash path and `install`; see CrashReport.hpp.

#include "windows/vado/CrashReport.hpp"

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/Util.hpp"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <mutex>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace
{

static_assert(std::endian::native == std::endian::little, "dumps are written as they lie");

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

} // namespace

namespace CrashReport
{

void install(const std::u16string& dumpsFolder)
{
    const int fd = internal::openPrivateFolder(fs::path(Util::utf16ToUtf8(dumpsFolder)));
    if (const int previous = FolderFd.exchange(fd); previous >= 0)
        ::close(previous);
    // A folder refused is not listed either: nothing is offered from where it leads.
    internal::useDumpsFolder(fd >= 0 ? dumpsFolder : std::u16string(), false);
    static std::once_flag once;
    std::call_once(once, setUpCrashHandling);
}

} // namespace CrashReport
