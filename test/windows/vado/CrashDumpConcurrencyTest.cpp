// Crashes in a forked child: the handler hands the crash to the writer thread, which writes one
// dump, and the child then ends by its signal. The checks of the dump run in the parent.
//
// Under a sanitizer this program leaves the fault signals to the handler under test: the
// sanitizer's own handler would be the action put back after the dump, and it ends a child with
// a report and an exit code instead of the signal (its handler still follows ours in every other
// program, where crash handling is installed over it).

#include "windows/vado/CrashReport.hpp"

#include "common/Util.hpp"
#include "test/ChildCheck.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces a sanitizer by a predefined macro and Clang through __has_feature, so both ways
// lead to the same names. The feature test is nested in an #if of its own because a compiler
// without __has_feature could not parse the call.
#define TV_CRASH_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TV_CRASH_TEST_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_CRASH_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define TV_CRASH_TEST_TSAN 1
#endif
#endif

// The sanitizers' own handlers of the fault signals stay out of this program.
#define TV_CRASH_TEST_SANITIZER_OPTIONS                                                            \
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"                \
    "allow_user_segv_handler=1"
#if defined(TV_CRASH_TEST_ASAN)
// The sanitizer runtime looks this function up by its C name while it starts, before main. It
// therefore has C linkage and stands outside the unnamed namespace; inside it the runtime would
// not find it, and its own fault handlers would stay.
extern "C" const char* __asan_default_options()
{
    return TV_CRASH_TEST_SANITIZER_OPTIONS;
}
#endif
#if defined(TV_CRASH_TEST_TSAN)
extern "C" const char* __tsan_default_options()
{
    return TV_CRASH_TEST_SANITIZER_OPTIONS;
}
#endif

namespace
{

namespace fs = std::filesystem;

/// A store through a null pointer that neither the compiler nor a sanitizer catches first.
__attribute__((noinline, no_sanitize("undefined"), no_sanitize("address"))) void dereferenceNull()
{
    // The outer volatile makes the compiler load the pointer instead of reasoning that it is null,
    // and the inner one keeps the store from being dropped. The fault is then a plain SIGSEGV at
    // address 0, which the tests check.
    volatile int* volatile target = nullptr;
    *target = 1;
}

/// A 64-byte text that the process holds, and that no dump may carry.
void fillMarker(char* marker)
{
    // 7 and 26 share no factor, so the letters repeat only after 26 places: A, H, O, V, C and so
    // on. The text has no terminating zero, so callers compare and search it by length.
    for (int i = 0; i < 64; ++i)
        marker[i] = static_cast<char>('A' + (i * 7) % 26);
    // Overwrites the first six letters, so the marker begins "TOKEN=QXELSZGNUB".
    std::memcpy(marker, "TOKEN=", 6);
}

// The copy in static storage, next to those on the stack and the heap. It is filled in the child
// alone, after the fork.
char GlobalMarker[64];

/// One dump read back.
struct Dump
{
    CrashReport::DumpHeader header{};
    std::vector<std::uint64_t> frames;
    std::vector<CrashReport::DumpThread> threads;
    struct Mapping
    {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::string path;
    };
    std::vector<Mapping> mappings;
    // The whole file as read, so that a test can search it for text wherever it might stand.
    std::string bytes;
};

/// Reads a dump by its documented format; a check fails on anything out of form.
Dump readDump(const std::string& path)
{
    Dump dump;
    // A file that cannot be opened gives no bytes; the first read below then reports the failure.
    std::ifstream in(path, std::ios::binary);
    dump.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    // Reads the next bytes and moves on. Past the end it records a failure, zeroes the target and
    // jumps to the end, so that later reads fail as well and a section header read then has the
    // count 0.
    const auto take = [&dump, &at](void* into, std::size_t size)
    {
        if (at + size > dump.bytes.size())
        {
            ADD_FAILURE() << "the dump ends at " << at;
            std::memset(into, 0, size);
            at = dump.bytes.size();
            return;
        }
        std::memcpy(into, dump.bytes.data() + at, size);
        at += size;
    };
    // A section begins with two 32-bit numbers, its tag and its count of entries. A wrong tag is
    // recorded as a failure, but the count is still used.
    const auto section = [&take](std::uint32_t expected)
    {
        std::uint32_t tag = 0;
        std::uint32_t count = 0;
        take(&tag, sizeof(tag));
        take(&count, sizeof(count));
        EXPECT_EQ(expected, tag);
        return count;
    };
    take(&dump.header, sizeof(dump.header));
    // The section header is read once, when the loop starts, and the count then runs down. The
    // three loops must keep this order, because the file is read straight through.
    for (std::uint32_t i = section(CrashReport::BacktraceSection); i > 0; --i)
        take(&dump.frames.emplace_back(), sizeof(std::uint64_t));
    for (std::uint32_t i = section(CrashReport::ThreadsSection); i > 0; --i)
        take(&dump.threads.emplace_back(), sizeof(CrashReport::DumpThread));
    // Mappings vary in length, so the loop also stops at the end of the bytes: a wrong count
    // cannot add entries that the file does not hold.
    for (std::uint32_t i = section(CrashReport::MappingsSection); i > 0 && at < dump.bytes.size();
         --i)
    {
        Dump::Mapping& mapping = dump.mappings.emplace_back();
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        take(&mapping.start, sizeof(mapping.start));
        take(&mapping.end, sizeof(mapping.end));
        take(&offset, sizeof(offset));
        take(&length, sizeof(length));
        // The length comes from the file, so it is cut to what is left before memory is taken for
        // it. With 40 bytes left, a length of 4000 gives a path of 40.
        mapping.path.resize(std::min<std::size_t>(length, dump.bytes.size() - at));
        take(mapping.path.data(), mapping.path.size());
    }
    EXPECT_EQ(dump.bytes.size(), at) << "nothing follows the mappings";
    return dump;
}

// A test calls crashChild first: it sets the child's process id and the two times that theDump
// compares the file with. Handling is installed in children, never in the parent that runs the
// checks.
class CrashDumpTest : public testing::Test
{
protected:
    std::string dumpsFolder() const { return _data.path("CrashDumps"); }

    /// Forks a child that installs crash handling, runs `crash` and must end by a signal;
    /// returns the signal (0 when it ended otherwise).
    int crashChild(const std::function<void()>& crash)
    {
        // Taken before the fork, as the other time is taken after the wait, so the crash lies
        // between the two even when both fall in the same second.
        std::time(&_before);
        _child = ::fork();
        if (_child == 0)
        {
            // Installed after the fork because a fork copies just the calling thread: a writer
            // thread started in the parent would not exist in the child.
            CrashReport::install(Util::utf8ToUtf16(dumpsFolder()));
            struct stat folder
            {
            };
            CHILD_CHECK(::stat(dumpsFolder().c_str(), &folder) == 0);
            CHILD_CHECK((folder.st_mode & 0777) == 0700);
            crash();
            // Reached when the crash returned. It ends the child without the exit handlers and
            // static destructors copied from the parent, and keeps it from running on as a second
            // test program. The parent sees exit code 3 instead of a signal.
            std::_Exit(3);
        }
        int status = 0;
        EXPECT_EQ(_child, ::waitpid(_child, &status, 0));
        std::time(&_after);
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception.
        for (const fs::directory_entry& entry : fs::directory_iterator(dumpsFolder(), ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    /// The one dump of the child, its name checked against the crash's UTC time.
    Dump theDump()
    {
        const std::vector<std::string> names = files();
        EXPECT_EQ(1U, names.size());
        // The count was recorded as a failure above; returning an empty dump keeps names[0] from
        // being read out of range.
        if (names.size() != 1)
            return Dump();
        const std::string& name = names[0];
        // The whole name must match: for child 4321 a crash at 20:00:00 on 28 February 2026 gives
        // 20260228-200000-4321.dmp.
        EXPECT_TRUE(std::regex_match(
            name, std::regex(R"(\d{8}-\d{6}-)" + std::to_string(_child) + R"(\.dmp)")))
            << name;
        const auto utc = [](std::time_t when)
        {
            char text[32];
            std::tm parts{};
            ::gmtime_r(&when, &parts);
            std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &parts);
            return std::string(text);
        };
        // The first 15 characters are the date, a hyphen and the time (8 + 1 + 6). Their width is
        // fixed and the largest unit comes first, so comparing the texts compares the times.
        EXPECT_LE(utc(_before), name.substr(0, 15));
        EXPECT_GE(utc(_after), name.substr(0, 15));

        const std::string path = dumpsFolder() + '/' + name;
        struct stat file
        {
        };
        EXPECT_EQ(0, ::stat(path.c_str(), &file));
        EXPECT_EQ(0600U, file.st_mode & 0777);
        Dump dump = readDump(path);
        EXPECT_EQ(0, std::memcmp(CrashReport::DumpMagic, dump.header.magic, 8));
        EXPECT_EQ(CrashReport::DumpFormatVersion, dump.header.formatVersion);
        EXPECT_EQ(static_cast<std::uint32_t>(_child), dump.header.pid);
        EXPECT_EQ(Util::getProductVersion(), std::string(dump.header.productVersion));
        EXPECT_LE(_before, dump.header.seconds);
        EXPECT_GE(_after, dump.header.seconds);
        EXPECT_NE(0U, dump.header.instructionPointer);
        EXPECT_NE(0U, dump.header.stackPointer);
        EXPECT_FALSE(dump.frames.empty());
        return dump;
    }

    /// Whether the thread `id` of the dump has the name `name`.
    static bool hasThread(const Dump& dump, std::uint32_t id, const std::string& name)
    {
        // Thread ids are unique within a process, so the first match decides.
        for (const CrashReport::DumpThread& thread : dump.threads)
            if (thread.id == id)
                return nameOf(thread) == name;
        return false;
    }

    /// How many threads of the dump have the name `name`.
    static std::size_t threadsNamed(const Dump& dump, const std::string& name)
    {
        return static_cast<std::size_t>(std::count_if(dump.threads.begin(), dump.threads.end(),
                                                      [&name](const CrashReport::DumpThread& thread)
                                                      { return nameOf(thread) == name; }));
    }

    static std::string nameOf(const CrashReport::DumpThread& thread)
    {
        // The length is bounded by the field, so a name that fills it without a terminating zero
        // is not read past its end.
        return std::string(thread.name, strnlen(thread.name, sizeof(thread.name)));
    }

    /// The name that the program's threads inherit.
    static std::string programName()
    {
        // readlink writes no terminating zero; the zeroed buffer and the size less one leave one
        // in place.
        char exe[4096] = {};
        EXPECT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
        // Linux keeps 15 characters of a thread name, so a program called CrashDumpConcurrencyTest
        // would show as "CrashDumpConcur".
        return fs::path(exe).filename().string().substr(0, 15);
    }

    testsupport::TempFolder _data{"tvcrashdump"};
    pid_t _child = -1;
    std::time_t _before = 0;
    std::time_t _after = 0;
};

TEST_F(CrashDumpTest, ANullDereferenceLeavesOneDumpOfItsFault)
{
    EXPECT_EQ(SIGSEGV, crashChild(dereferenceNull));

    const Dump dump = theDump();
    EXPECT_EQ(SIGSEGV, dump.header.signal);
    // Nothing is mapped at address 0, which is a different code from a forbidden access to a
    // mapped page.
    EXPECT_EQ(SEGV_MAPERR, dump.header.code);
    EXPECT_EQ(0U, dump.header.exceptionCode);
    EXPECT_EQ(0U, dump.header.faultAddress);
    // On Linux the id of the main thread equals the process id.
    EXPECT_EQ(static_cast<std::uint32_t>(_child), dump.header.threadId) << "the main thread";
    // The child's main thread has the program's name; the writer is a thread of its own.
    EXPECT_TRUE(hasThread(dump, static_cast<std::uint32_t>(_child), programName()));
    EXPECT_EQ(1U, threadsNamed(dump, "crashdump"));
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    bool mapped = false;
    bool pointerMapped = false;
    for (const Dump::Mapping& mapping : dump.mappings)
    {
        mapped = mapped || mapping.path == exe;
        // The end of a mapping is the first address after it, hence the strict comparison.
        pointerMapped = pointerMapped || (mapping.start <= dump.header.instructionPointer &&
                                          dump.header.instructionPointer < mapping.end);
    }
    EXPECT_TRUE(mapped) << "the program's code is among the mappings";
    EXPECT_TRUE(pointerMapped) << "the fault lies in mapped code";
}

TEST_F(CrashDumpTest, ALinkInPlaceOfTheFolderIsNeitherFollowedNorMadePrivate)
{
    const std::string elsewhere = _data.path("elsewhere");
    fs::create_directories(elsewhere);
    // Set explicitly, because the mode of a newly created folder depends on the umask and the
    // check below needs exactly 0755.
    fs::permissions(elsewhere, fs::perms(0755), fs::perm_options::replace);
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), dumpsFolder().c_str()));
    // Forks by itself instead of through crashChild, whose stat would look through the link and
    // find 0755 where it demands 0700.
    _child = ::fork();
    if (_child == 0)
    {
        CrashReport::install(Util::utf8ToUtf16(dumpsFolder()));
        dereferenceNull();
        std::_Exit(3);
    }
    int status = 0;
    ASSERT_EQ(_child, ::waitpid(_child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(fs::perms(0755), fs::status(elsewhere).permissions() & fs::perms::mask);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "no dump where the link leads";
}

TEST_F(CrashDumpTest, AnAbortRecordsItsExceptionCode)
{
    EXPECT_EQ(SIGABRT, crashChild([] { std::abort(); }));

    const Dump dump = theDump();
    EXPECT_EQ(SIGABRT, dump.header.signal);
    EXPECT_EQ(CrashReport::AbortExceptionCode, dump.header.exceptionCode);
    // An abort has no faulting memory access, so the dump gives the instruction pointer as the
    // address.
    EXPECT_EQ(dump.header.instructionPointer, dump.header.faultAddress);
}

TEST_F(CrashDumpTest, TwoThreadsCrashingAtOnceLeaveOneDump)
{
    EXPECT_EQ(SIGSEGV, crashChild(
                           []
                           {
                               std::atomic<int> ready{0};
                               const auto crash = [&ready]
                               {
                                   ready.fetch_add(1);
                                   // Each thread counts itself and spins until the other has
                                   // arrived, so the two faults come as close together as the
                                   // scheduler allows.
                                   while (ready.load() < 2)
                                   {
                                   }
                                   dereferenceNull();
                               };
                               std::thread first(crash);
                               std::thread second(crash);
                               // Not expected to return: the signal ends the process while the
                               // main thread waits, which also keeps `ready` alive for both
                               // threads.
                               first.join();
                               second.join();
                           }));

    const Dump dump = theDump();
    EXPECT_EQ(SIGSEGV, dump.header.signal);
    EXPECT_NE(static_cast<std::uint32_t>(_child), dump.header.threadId) << "one of the two";
    // A lower bound, since a further thread that inherited the program's name would count too.
    EXPECT_LE(3U, threadsNamed(dump, programName())) << "main and the two that crashed";
    EXPECT_EQ(1U, threadsNamed(dump, "crashdump"));
}

TEST_F(CrashDumpTest, WhatTheProcessHeldNeverReachesTheDump)
{
    char marker[64];
    // The parent builds its own copy to search for; what the child writes after the fork is not
    // visible here.
    fillMarker(marker);
    EXPECT_EQ(SIGSEGV, crashChild(
                           []
                           {
                               char onStack[64];
                               fillMarker(onStack);
                               const std::unique_ptr<char[]> onHeap(new char[64]);
                               fillMarker(onHeap.get());
                               fillMarker(GlobalMarker);
                               // Comparing the copies also makes the compiler really write them to
                               // memory.
                               CHILD_CHECK(std::memcmp(onStack, onHeap.get(), 64) == 0);
                               CHILD_CHECK(std::memcmp(onStack, GlobalMarker, 64) == 0);
                               dereferenceNull();
                               // Keeps both alive to the crash.
                               CHILD_CHECK(onStack[0] == onHeap[0]);
                           }));

    const Dump dump = theDump();
    EXPECT_EQ(std::string::npos, dump.bytes.find(std::string(marker, 64)));
    // The stricter search: it also finds a dump that carries just the beginning of the marker.
    EXPECT_EQ(std::string::npos, dump.bytes.find(std::string(marker, 16)));
}

TEST_F(CrashDumpTest, ADumpsFolderRemovedAfterInstallGivesNoDumpAndTheSignalStillEnds)
{
    EXPECT_EQ(SIGSEGV, crashChild(
                           [this]
                           {
                               std::error_code ec;
                               // Runs after install, which has made the folder by then, so the
                               // crash finds it gone.
                               fs::remove_all(dumpsFolder(), ec);
                               CHILD_CHECK(!fs::exists(dumpsFolder()));
                               dereferenceNull();
                           }));

    // The handler must not create the folder again either.
    EXPECT_FALSE(fs::exists(dumpsFolder()));
}

} // namespace
