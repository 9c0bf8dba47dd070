/*
 * Tests the file helpers on real files: copying, atomic writing, reading up to a limit, comparing,
 * hashing, removing, and mapping names and URIs to local paths. A fixture gives each test a folder
 * of its own; the test prepares files with plain streams, calls a helper, then checks the result,
 * the bytes on disk, the folder's listing and the captured log. Failures are injected by a
 * FailForTest object that names an operation, a path and an errno; like the log capture, it has to
 * exist before the call it is meant for. The parameterised fixtures that touch files derive from
 * the same one.
 */
#include "common/FileUtil.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include "test/ChildCheck.hpp"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

/// A fresh directory of this test's own, removed afterwards.
class FileUtilTest : public testing::Test
{
protected:
    void SetUp() override { _dir = testsupport::makeTempFolder("FileUtilTest"); }

    void TearDown() override
    {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail a test that has already passed.
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }

    // The name may contain slashes, as in "tree/sub/file"; folders on the way are not created
    // here.
    std::string path(const std::string& name) const { return _dir + '/' + name; }

    // Writes through a stream and not through FileUtil, so the preparation does not depend on the
    // code under test. A failing ASSERT leaves only this function; the calling test goes on, with
    // the failure recorded.
    static void writeFile(const std::string& file, const std::string& content)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << file;
    }

    // A file that cannot be opened gives "", the same as an empty one. A test that expects an
    // empty file therefore has to check separately that it exists.
    static std::string readAll(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    /// The names in the directory, sorted.
    std::vector<std::string> listing() const
    {
        // Only the top level is listed, with links and folders by their own names. Comparing the
        // whole list is how the tests notice a temporary file left behind.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(_dir))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, so expected lists have to be sorted as well.
        std::sort(names.begin(), names.end());
        return names;
    }

    /// Makes a FIFO whose writer sends `content` once a reader has opened it.
    std::thread fifoWriter(const std::string& fifo, std::string content)
    {
        // An EXPECT, because an ASSERT is not possible in a function that returns a value.
        EXPECT_EQ(0, ::mkfifo(fifo.c_str(), 0600)) << std::strerror(errno);
        // A reader that stops early must not kill the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        // The thread has its own copies of the name and the content, since it outlives this call.
        // The caller has to join it: destroying a std::thread that is still joinable ends the
        // program.
        return std::thread(
            [fifo, content = std::move(content)]()
            {
                // Blocks until a reader opens the FIFO. The caller must therefore run the reading
                // helper first and join afterwards; the other way round, both would wait forever.
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                if (fd < 0)
                    return;
                // A write may take only part of the data, so the loop goes on from where the last
                // one stopped. With SIGPIPE ignored, a reader that has gone away shows as a result
                // of -1 and ends the loop.
                std::size_t done = 0;
                while (done < content.size())
                {
                    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<std::size_t>(n);
                }
                ::close(fd);
            });
    }

    // The pattern repeats every 251 bytes, which does not divide a power of two, so a block
    // written at the wrong place shows: byte 65536 is 25 and not 0 like byte 0.
    static std::string pattern(std::size_t size)
    {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i % 251);
        return data;
    }

    std::string _dir;
};

// --- stale entries ---------------------------------------------------------------------------

TEST_F(FileUtilTest, OnlyCopyTemporariesOfTheTargetAndRandomFoldersOfOurNamesAreRemoved)
{
    // Twelve letters and digits, the length a copy temporary's ending must have. With "ghij" added
    // it has the 16 that a random folder needs.
    const std::string random = "a1B2c3D4e5F6";
    const std::string outside = path("outside");
    fs::create_directory(outside);
    writeFile(outside + "/kept", "kept");
    // Ours: a regular file of the target's name and 12 letters and digits, and a folder "zira-"
    // with 16, with what it holds.
    writeFile(path("doc.odt.uploading" + random), "partial");
    fs::create_directory(path("zira-" + random + "ghij"));
    writeFile(path("zira-" + random + "ghij/inserted.png"), "x");
    // Not ours: other names, other kinds, and links, whatever they point at.
    const std::vector<std::string> kept = {"doc.odt",
                                           "doc.odt.uploading",
                                           "doc.odt.uploading" + random + "x",
                                           "doc.odt.uploading" + random.substr(1),
                                           "doc.odt.uploadingA1B2C3-4E5F6",
                                           "other.odt.uploading" + random,
                                           "zira-" + random,
                                           "zira-" + random + "ghi!",
                                           "zira-" + random + "file"};
    // Each of these misses the pattern in one point: no random part, 13 or 11 characters instead
    // of 12, a hyphen among them, another target's name, 12 characters where a folder needs 16, or
    // a '!' as the last. The final one has a perfect folder name but is a regular file.
    for (const std::string& name : kept)
        writeFile(path(name), "keep");
    // A folder with a well-formed file name, then two links with well-formed names. A link must
    // neither be removed nor followed.
    fs::create_directory(path("doc.odt.uploadingFOLDERFOLDER"));
    fs::create_symlink(outside + "/kept", path("doc.odt.uploadingLINKLINKLINK"));
    fs::create_directory_symlink(outside, path("zira-LINKLINKLINKLINK"));

    // The argument is the path up to the random part, and the result is the number of entries
    // removed.
    EXPECT_EQ(1u, FileUtil::removeCopyTemporaries(path("doc.odt.uploading")));
    EXPECT_EQ(1u, FileUtil::removeRandomTmpDirs(_dir));
    // Everything that was not ours has to be left, including the four entries that are no regular
    // files.
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(),
                    {"doc.odt.uploadingFOLDERFOLDER", "doc.odt.uploadingLINKLINKLINK", "outside",
                     "zira-LINKLINKLINKLINK"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listing());
    // Shows that nothing was deleted through the links either.
    EXPECT_EQ("kept", readAll(outside + "/kept"));
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(0u, FileUtil::removeRandomTmpDirs(path("missing")));
}

// --- copy ------------------------------------------------------------------------------------

TEST_F(FileUtilTest, CopyOfEmptyFileIsEmptyAndQuiet)
{
    writeFile(path("src"), "");
    Log::CaptureForTest capture;
    EXPECT_TRUE(FileUtil::copy(path("src"), path("dst"), true, false));
    // Needed beside the next line, since readAll gives "" for a missing file too.
    EXPECT_TRUE(fs::exists(path("dst")));
    EXPECT_EQ("", readAll(path("dst")));
    // An empty source must not be mistaken for one whose size changed during the copy.
    EXPECT_TRUE(capture.messagesAt("WRN").empty());
    EXPECT_EQ(1u, capture.count("Copying 0 bytes from " + path("src") + " to " + path("dst")));
}

TEST_F(FileUtilTest, CopyKeepsBytesAndPermissionBits)
{
    // Several chunks and a partial last one.
    const std::string data = pattern(3 * 65536 + 123);
    writeFile(path("src"), data);
    // A read-only mode that a newly created file does not get by default, so finding it on the
    // copy means it was taken over from the source.
    ASSERT_EQ(0, ::chmod(path("src").c_str(), 0440));

    EXPECT_TRUE(FileUtil::copy(path("src"), path("dst"), false, true));
    EXPECT_EQ(data, readAll(path("dst")));
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(0440u, FileUtil::Stat(path("dst")).sb().st_mode & 0777);
}

TEST_F(FileUtilTest, CopyOfMissingSourceLeavesDestination)
{
    // An existing destination shows that the source is opened first: had the destination been
    // truncated before, "old" would be gone.
    writeFile(path("dst"), "old");
    const std::string src = path("missing");
    {
        Log::CaptureForTest capture;
        EXPECT_FALSE(FileUtil::copy(src, path("dst"), true, false));
        const std::vector<std::string> errors = capture.messagesAt("ERR");
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("Error while copying from " + src + " to " + path("dst") +
                      ": Failed to open src " + src + " (ENOENT: No such file or directory)",
                  errors[0]);
        // The line names this test as the caller.
        EXPECT_EQ(1u, capture.count("|(from "));
        // The log line has to point at the code that called copy, not at the place inside FileUtil
        // where it is written.
        EXPECT_EQ(1u, capture.count("FileUtilTest.cpp:"));
    }
    EXPECT_EQ("old", readAll(path("dst")));

    try
    {
        // copyFileTo reports the same failure as an exception, where copy returns false.
        FileUtil::copyFileTo(src, path("dst"));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& ex)
    {
        // find() returning 0 means that the text starts this way; what follows is left open.
        EXPECT_EQ(0, std::string(ex.what()).find("Error while copying from " + src + " to " +
                                                 path("dst") + ": Failed to open src " + src));
    }
    EXPECT_EQ("old", readAll(path("dst")));
}

TEST_F(FileUtilTest, CopyHidesTokensInLoggedPaths)
{
    // The file does not exist, so the copy fails and its error message has to quote the path,
    // token included.
    const std::string src = path("doc.odt?access_token=s3cr3t");
    Log::CaptureForTest capture;
    EXPECT_FALSE(FileUtil::copy(src, path("dst"), true, false));
    // Counts over all captured lines, so the secret must not appear at any log level.
    EXPECT_EQ(0u, capture.count("s3cr3t"));
    EXPECT_EQ(1u, capture.count("doc.odt?access_token=<hidden>"));
}

TEST_F(FileUtilTest, CopyToUnopenableDestinationLeavesSource)
{
    writeFile(path("src"), "data");
    // Injected instead of set with chmod, because permission bits do not stop a process that runs
    // as root.
    const FileUtil::FailForTest unwritable(FileUtil::FaultOp::OpenWrite, path("dst"), EACCES);
    Log::CaptureForTest capture;
    EXPECT_FALSE(FileUtil::copy(path("src"), path("dst"), true, false));
    EXPECT_THROW(FileUtil::copyFileTo(path("src"), path("dst")), std::runtime_error);
    // Two lines, one from each call: copyFileTo logs its failure as well as throwing it.
    EXPECT_EQ(
        2u, capture.count(": Failed to open dest " + path("dst") + " (EACCES: Permission denied)"));
    EXPECT_EQ("data", readAll(path("src")));
    EXPECT_FALSE(fs::exists(path("dst")));
}

// A fault can be set for a folder when the name of the file to fail is not known beforehand. The
// slash at the end of the path is what marks it as one for the folder's direct files.
TEST_F(FileUtilTest, AFolderFaultFailsEveryFileDirectlyInsideIt)
{
    fs::create_directories(path("staged/sub"));
    const FileUtil::FailForTest fault(FileUtil::FaultOp::Write, path("staged") + '/', EIO);
    EXPECT_FALSE(FileUtil::writeFileAtomic(path("staged/random-name"), "data"));
    EXPECT_FALSE(fs::exists(path("staged/random-name")));
    // Neither a sub-folder's files nor a sibling that shares the folder's name as a prefix.
    EXPECT_TRUE(FileUtil::writeFileAtomic(path("staged/sub/file"), "data"));
    EXPECT_TRUE(FileUtil::writeFileAtomic(path("stagedfile"), "data"));
}

// One failing step of a copy. The file to fail is given by its name in the test's folder, and in
// the expected text <S> and <D> stand for the full source and destination paths, which are known
// only at run time.
struct CopyFault
{
    const char* name;
    FileUtil::FaultOp op;
    const char* faultFile;
    int errnoValue;
    std::string expectedFailure;
};

// gtest finds this by argument type when it prints a parameter; without it a failure would show
// the struct as raw bytes.
void PrintTo(const CopyFault& c, std::ostream* os)
{
    *os << c.name;
}

// Takes folder handling from FileUtilTest and adds only the parameter, which is why it uses
// WithParamInterface and not TestWithParam, a fixture in its own right.
class CopyFaultTest : public FileUtilTest, public testing::WithParamInterface<CopyFault>
{
};

TEST_P(CopyFaultTest, FailureRemovesPartialDestination)
{
    const CopyFault& c = GetParam();
    // 100000 bytes are more than one chunk of 65536, so the failing first chunk is not also the
    // last.
    writeFile(path("src"), pattern(100000));
    writeFile(path("dst"), "old");
    const FileUtil::FailForTest fault(c.op, path(c.faultFile), c.errnoValue);
    Log::CaptureForTest capture;
    EXPECT_FALSE(FileUtil::copy(path("src"), path("dst"), false, false));
    const std::vector<std::string> errors = capture.messagesAt("ERR");
    ASSERT_EQ(1u, errors.size());
    // Every <S> and <D> is replaced by its path. The search restarts at the beginning each time
    // and ends because the inserted path does not contain the token itself.
    std::string expected = c.expectedFailure;
    for (const auto& [token, file] :
         {std::pair<std::string, std::string>{"<S>", "src"}, {"<D>", "dst"}})
        for (std::size_t at; (at = expected.find(token)) != std::string::npos;)
            expected.replace(at, token.size(), path(file));
    EXPECT_EQ("Error while copying from " + path("src") + " to " + path("dst") + ": " + expected,
              errors[0]);
    // The old content is lost as well: copy writes into the destination directly, so a failure
    // leaves no file at all. copyAtomicReplacing is the one that keeps the old target.
    EXPECT_FALSE(fs::exists(path("dst")));
    EXPECT_EQ(100000u, fs::file_size(path("src")));
}

// The read fails on the first chunk, at 0 bytes. The failing write is the first one too, yet
// reports 65536, because the position in the source is counted after the chunk was read.
INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFaultTest,
    testing::Values(CopyFault{"Read", FileUtil::FaultOp::Read, "src", EIO,
                              "Failed to read from <S> at 0 bytes in (EIO: Input/output error)"},
                    CopyFault{"Write", FileUtil::FaultOp::Write, "dst", ENOSPC,
                              "Failed to write 65536 bytes to <D> at 65536 bytes into <S> "
                              "(ENOSPC: No space left on device)"}),
    testsupport::ByName());

TEST_F(FileUtilTest, CopyOntoItselfKeepsTheFile)
{
    writeFile(path("src"), "precious");
    // The link gives the same file a second name, so comparing the two paths as text would not be
    // enough.
    ASSERT_EQ(0, ::symlink(path("src").c_str(), path("link").c_str()));
    Log::CaptureForTest capture;
    // Opening the destination for writing would empty the source before a byte was read, so this
    // has to be refused up front.
    EXPECT_FALSE(FileUtil::copy(path("src"), path("src"), false, false));
    EXPECT_FALSE(FileUtil::copy(path("src"), path("link"), false, false));
    EXPECT_EQ(2u, capture.count("Source and destination are the same file"));
    EXPECT_EQ("precious", readAll(path("src")));
    // The link itself must not have been replaced by a regular file either.
    EXPECT_TRUE(fs::is_symlink(path("link")));
}

TEST_F(FileUtilTest, CopyOfSourceThatChangesSizeCopiesWhatItRead)
{
    // A FIFO's status reports no size, as for a file that grew after the query.
    std::thread writer = fifoWriter(path("fifo"), "hello");
    Log::CaptureForTest capture;
    EXPECT_TRUE(FileUtil::copy(path("fifo"), path("dst"), true, false));
    // Only after the copy, because the writer cannot get past its open before the copy has opened
    // the other end.
    writer.join();
    EXPECT_EQ("hello", readAll(path("dst")));
    // A changed size is worth a warning but is no failure: what was read is kept and the call
    // returns true.
    EXPECT_EQ(std::vector<std::string>{"Unusual: file " + path("fifo") +
                                       " changed size during copy from 0 to 5"},
              capture.messagesAt("WRN"));
}

// --- copyAtomic ------------------------------------------------------------------------------

TEST_F(FileUtilTest, CopyAtomicCopiesAndLeavesNoTemporary)
{
    writeFile(path("src"), "version 1");
    // Access time first, then modification time. The extra 500 ns show whether the copy keeps more
    // than whole seconds.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("src").c_str(), times, 0));

    // The last argument decides whether the source's times are kept; the two copies differ in
    // nothing else.
    EXPECT_TRUE(FileUtil::copyAtomic(path("src"), path("kept"), true));
    EXPECT_TRUE(FileUtil::copyAtomic(path("src"), path("plain"), false));
    EXPECT_EQ("version 1", readAll(path("kept")));
    EXPECT_EQ("version 1", readAll(path("plain")));
    // The full listing proves that no temporary is left beside the copies.
    EXPECT_EQ((std::vector<std::string>{"kept", "plain", "src"}), listing());

    // A named object, so that the reference taken from it in the next line stays valid.
    const FileUtil::Stat keptStat(path("kept"));
    const struct stat& kept = keptStat.sb();
    EXPECT_EQ(1000000000, kept.st_mtim.tv_sec);
    EXPECT_EQ(500, kept.st_mtim.tv_nsec);
    // Without the flag the copy gets the current time, not the old one of the source.
    EXPECT_NE(1000000000, FileUtil::Stat(path("plain")).sb().st_mtim.tv_sec);
}

TEST_F(FileUtilTest, CopyAtomicRefusesToReplaceTarget)
{
    writeFile(path("src"), "new");
    writeFile(path("dst"), "old");
    Log::CaptureForTest capture;
    // Unlike copyAtomicReplacing, copyAtomic never overwrites: an existing target is a failure
    // with EEXIST, and the temporary is cleaned up.
    EXPECT_FALSE(FileUtil::copyAtomic(path("src"), path("dst"), false));
    EXPECT_EQ("old", readAll(path("dst")));
    EXPECT_EQ((std::vector<std::string>{"dst", "src"}), listing());
    EXPECT_EQ(std::vector<std::string>{"Failed to copy [" + path("src") + "] -> [" + path("dst") +
                                       "] while atomically renaming: (EEXIST: File exists)"},
              capture.messagesAt("ERR"));
}

TEST_F(FileUtilTest, CopyAtomicOfMissingSourceCreatesNothing)
{
    Log::CaptureForTest capture;
    EXPECT_FALSE(FileUtil::copyAtomic(path("missing"), path("dst"), true));
    EXPECT_TRUE(listing().empty());
    // One failure gives one error line, not one for each layer it passes through.
    EXPECT_EQ(1u, capture.messagesAt("ERR").size());
}

TEST_F(FileUtilTest, CopyAtomicFailureToSyncOrRenameLeavesNothing)
{
    writeFile(path("src"), "data");
    {
        // The fault is set for the final path although the data is still on its way there; the
        // name of the temporary is random and cannot be given.
        const FileUtil::FailForTest fault(FileUtil::FaultOp::Sync, path("dst"), EIO);
        Log::CaptureForTest capture;
        EXPECT_FALSE(FileUtil::copyAtomic(path("src"), path("dst"), false));
        EXPECT_EQ(1u, capture.count("] while flushing to disk: (EIO: Input/output error)"));
    }
    // Neither a target nor a temporary is left after the failed flush, so the second fault starts
    // from the same state.
    EXPECT_EQ(std::vector<std::string>{"src"}, listing());
    {
        const FileUtil::FailForTest fault(FileUtil::FaultOp::Rename, path("dst"), EXDEV);
        Log::CaptureForTest capture;
        EXPECT_FALSE(FileUtil::copyAtomic(path("src"), path("dst"), false));
        EXPECT_EQ(1u, capture.count("] while atomically renaming: (EXDEV: "));
    }
    EXPECT_EQ(std::vector<std::string>{"src"}, listing());
}

TEST_F(FileUtilTest, CopyAtomicWithoutNoReplaceRenameStillRefusesToReplace)
{
    // A file system whose rename cannot refuse to replace reports EINVAL.
    writeFile(path("src"), "new");
    // Stays in force for both copies below, so the second refusal also goes the way without a
    // no-replace rename.
    const FileUtil::FailForTest unsupported(FileUtil::FaultOp::Rename, path("dst"), EINVAL);
    // EINVAL is not passed on as a failure; the copy reaches its target by another way.
    EXPECT_TRUE(FileUtil::copyAtomic(path("src"), path("dst"), false));
    EXPECT_EQ("new", readAll(path("dst")));
    EXPECT_EQ((std::vector<std::string>{"dst", "src"}), listing());

    writeFile(path("src"), "newer");
    Log::CaptureForTest capture;
    // That other way has to keep the same promise: an existing target is refused with EEXIST and
    // stays as it was.
    EXPECT_FALSE(FileUtil::copyAtomic(path("src"), path("dst"), false));
    EXPECT_EQ(1u, capture.count("while atomically renaming: (EEXIST: File exists)"));
    EXPECT_EQ("new", readAll(path("dst")));
    EXPECT_EQ((std::vector<std::string>{"dst", "src"}), listing());
}

TEST_F(FileUtilTest, ConcurrentCopyAtomicToOneTargetHasOneWinner)
{
    constexpr int Threads = 8;
    for (int i = 0; i < Threads; ++i)
        writeFile(path("src" + std::to_string(i)), "content " + std::to_string(i));

    // Counts the calls that returned true, while winner remembers which source one of them used.
    // Both are atomic because all threads write to them.
    std::atomic<int> winners{0};
    std::atomic<int> winner{-1};
    std::vector<std::thread> threads;
    // The index is captured by value, as the loop changes it while threads are starting. The rest
    // may be captured by reference, since all threads are joined before the test ends.
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back(
            [&, i]()
            {
                if (FileUtil::copyAtomic(path("src" + std::to_string(i)), path("dst"), false))
                {
                    ++winners;
                    winner = i;
                }
            });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(1, winners.load());
    // The target holds the content of exactly the thread that was told it had won, so no loser has
    // overwritten it.
    EXPECT_EQ("content " + std::to_string(winner.load()), readAll(path("dst")));
    // The eight sources and the one target: the seven losers have removed their temporaries.
    EXPECT_EQ(static_cast<std::size_t>(Threads + 1), listing().size());
}

TEST_F(FileUtilTest, CopyAtomicReplacingReplacesOrLeavesTheOldTarget)
{
    writeFile(path("src"), "new");
    // Longer than the new content, so writing over it in place would show as "newle and longer".
    writeFile(path("dst"), "stale and longer");
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 700}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("src").c_str(), times, 0));

    EXPECT_TRUE(FileUtil::copyAtomicReplacing(path("src"), path("dst"), true));
    EXPECT_EQ("new", readAll(path("dst")));
    // Only the 700 ns are compared; a copy with the current time would hardly have them.
    EXPECT_EQ(700, FileUtil::Stat(path("dst")).sb().st_mtim.tv_nsec);
    // A target that does not exist yet is no error here.
    EXPECT_TRUE(FileUtil::copyAtomicReplacing(path("src"), path("fresh"), false));
    EXPECT_EQ("new", readAll(path("fresh")));

    writeFile(path("src"), "newer");
    // Flushing and renaming are the last steps, when the temporary is complete. Even then the old
    // target has to survive.
    for (const FileUtil::FaultOp op : {FileUtil::FaultOp::Sync, FileUtil::FaultOp::Rename})
    {
        const FileUtil::FailForTest fault(op, path("dst"), EIO);
        Log::CaptureForTest capture;
        EXPECT_FALSE(FileUtil::copyAtomicReplacing(path("src"), path("dst"), false));
        EXPECT_EQ(1u, capture.messagesAt("ERR").size());
    }
    EXPECT_EQ("new", readAll(path("dst")));
    EXPECT_EQ((std::vector<std::string>{"dst", "fresh", "src"}), listing());
}

// --- writeFileAtomic -------------------------------------------------------------------------

TEST_F(FileUtilTest, WriteFileAtomicCreatesAndReplacesWithTheGivenMode)
{
    // The mask belongs to the whole process, so it is fixed here and put back below. With 022
    // neither 0600 nor 0644 loses a bit, whatever mask the tests were started with. The checks in
    // between are EXPECTs, so none of them can skip the restoring.
    const mode_t oldMask = ::umask(022);
    EXPECT_TRUE(FileUtil::writeFileAtomic(path("target"), "first", 0600));
    EXPECT_EQ("first", readAll(path("target")));
    EXPECT_EQ(0600u, FileUtil::Stat(path("target")).sb().st_mode & 0777);

    // Replacing takes the mode given now, not the 0600 of the old file, and empty content is
    // written like any other.
    EXPECT_TRUE(FileUtil::writeFileAtomic(path("target"), "", 0644));
    EXPECT_EQ("", readAll(path("target")));
    EXPECT_EQ(0644u, FileUtil::Stat(path("target")).sb().st_mode & 0777);
    ::umask(oldMask);
    EXPECT_EQ(std::vector<std::string>{"target"}, listing());
}

TEST_F(FileUtilTest, WriteFileAtomicRemovesOnlyItsOwnStaleTemporaries)
{
    const std::string prefix(FileUtil::AtomicWritePrefix);
    // Near misses: the temporary of another target, a random part that is not 12 characters long,
    // a target name that goes on after "target", and a file without the prefix.
    const std::vector<std::string> others{prefix + "abcdefghijkl-other", prefix + "short-target",
                                          prefix + "abcdefghijkl-target.bak", "target.old"};
    for (const std::string& name : others)
        writeFile(path(name), "keep");
    // Prefix, 12 letters, a hyphen and the target's name: what an interrupted earlier write would
    // have left.
    writeFile(path(prefix + "abcdefghijkl-target"), "stale");

    // The cleaning is a side effect of writing the same target again; no separate call is needed.
    EXPECT_TRUE(FileUtil::writeFileAtomic(path("target"), "new"));
    std::vector<std::string> expected = others;
    expected.push_back("target");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listing());
}

// One failing step of an atomic write, with the words by which the error line names that step.
struct AtomicWriteFault
{
    const char* name;
    FileUtil::FaultOp op;
    const char* step;
};

void PrintTo(const AtomicWriteFault& c, std::ostream* os)
{
    *os << c.name;
}

// Runs each case in a fresh folder through FileUtilTest, as CopyFaultTest does.
class AtomicWriteFaultTest : public FileUtilTest,
                             public testing::WithParamInterface<AtomicWriteFault>
{
};

TEST_P(AtomicWriteFaultTest, FailureKeepsTheOldFile)
{
    const AtomicWriteFault& c = GetParam();
    writeFile(path("target"), "old");
    // The fault names the target, yet also covers the work on its temporary: the first case
    // already fails while that is created.
    const FileUtil::FailForTest fault(c.op, path("target"), EIO);
    Log::CaptureForTest capture;
    EXPECT_FALSE(FileUtil::writeFileAtomic(path("target"), "new content"));
    EXPECT_EQ(std::vector<std::string>{"Failed to write [" + path("target") + "] " + c.step +
                                       ": (EIO: Input/output error)"},
              capture.messagesAt("ERR"));
    // The old content survives a failure at any of the four steps, because the target is touched
    // only by the final rename.
    EXPECT_EQ("old", readAll(path("target")));
    EXPECT_EQ(std::vector<std::string>{"target"}, listing());
}

// The steps in the order in which a write goes through them.
INSTANTIATE_TEST_SUITE_P(
    Faults, AtomicWriteFaultTest,
    testing::Values(AtomicWriteFault{"OpenWrite", FileUtil::FaultOp::OpenWrite,
                                     "while creating its temporary"},
                    AtomicWriteFault{"Write", FileUtil::FaultOp::Write, "while writing"},
                    AtomicWriteFault{"Sync", FileUtil::FaultOp::Sync, "while flushing to disk"},
                    AtomicWriteFault{"Rename", FileUtil::FaultOp::Rename, "while renaming"}),
    testsupport::ByName());

TEST_F(FileUtilTest, WriteFileAtomicIntoMissingFolderFails)
{
    Log::CaptureForTest capture;
    // The missing folder is not created, so the write fails at its first step.
    EXPECT_FALSE(FileUtil::writeFileAtomic(path("none/target"), "x"));
    EXPECT_EQ(1u, capture.count("while creating its temporary: (ENOENT: "));
    EXPECT_TRUE(listing().empty());
}

TEST_F(FileUtilTest, WriteFileAtomicKilledAtAnyPointLeavesTheOldOrTheNewFile)
{
    // Two contents of different sizes, so a torn or truncated file shows.
    const std::string target = path("target");
    const std::string small = "small";
    const std::string large = pattern(256 * 1024);
    // Makes sure that a complete file is there before the first child is killed.
    ASSERT_TRUE(FileUtil::writeFileAtomic(target, small));

    // Seeded differently on each run, so the kills hit other moments every time; the failure
    // message gives the round and the size found.
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 50; ++round)
    {
        // Killed at a random point of a later write.
        ASSERT_TRUE(testsupport::killChildAfter(
            [&](const std::function<void()>& started)
            {
                // Has no end of its own: the child writes the large and the small content in turn,
                // large first, until it is killed.
                for (std::uint64_t i = 0;; ++i)
                {
                    CHILD_CHECK(FileUtil::writeFileAtomic(target, i % 2 == 0 ? large : small));
                    // Signals only after the first write is complete, so that the delay of up to
                    // 2999 microseconds is spent inside later writes and not on starting the
                    // child.
                    if (i == 0)
                        started();
                }
            },
            std::chrono::microseconds(random() % 3000)));

        const std::string content = readAll(target);
        // The old and the new content are both right, as the kill may fall before or after the
        // rename. A size in between would mean a torn file.
        ASSERT_TRUE(content == small || content == large)
            << "round " << round << ": " << content.size() << " bytes";
    }

    // Killed children may have left temporaries. One more complete write clears them away, which
    // the listing then proves.
    ASSERT_TRUE(FileUtil::writeFileAtomic(target, small));
    EXPECT_EQ(std::vector<std::string>{"target"}, listing());
}

// --- readFile --------------------------------------------------------------------------------

struct ReadCase
{
    const char* name;
    std::size_t fileSize;
    // The largest size still accepted. A larger file is refused as a whole, not cut off.
    std::int64_t maxSize;
    // The number of bytes read, or -1 for a refusal.
    std::int64_t expected;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Turns the parameter into the last part of the test's name, for which gtest allows only letters,
// digits and underscores.
std::string readCaseName(const testing::TestParamInfo<ReadCase>& testCase)
{
    return testCase.param.name;
}

// Runs each size twice, as a regular file with a known size and as a FIFO without one, since the
// limit has to be kept in both.
class ReadFileTest : public FileUtilTest, public testing::WithParamInterface<ReadCase>
{
protected:
    /// Reads `file` into a buffer that already holds "ab" and checks the outcome.
    template <typename Buffer> void check(const std::string& file, const std::string& content)
    {
        const ReadCase& c = GetParam();
        // In both buffer types the braces give two characters, not a size and a fill value.
        Buffer buffer{'a', 'b'};
        // readFile appends. The result counts only the new bytes, so a file of 10 gives 10
        // although the buffer then holds 12.
        EXPECT_EQ(c.expected, FileUtil::readFile(file, buffer, c.maxSize));
        // After a refusal the buffer must be back at "ab", even if bytes had been read before the
        // limit was noticed.
        const std::string expected = c.expected < 0 ? "ab" : "ab" + content;
        EXPECT_EQ(expected, std::string(buffer.begin(), buffer.end()));
    }
};

TEST_P(ReadFileTest, RegularFileUpToMaximum)
{
    const std::string content = pattern(GetParam().fileSize);
    writeFile(path("file"), content);
    check<std::vector<char>>(path("file"), content);
    check<std::string>(path("file"), content);
}

TEST_P(ReadFileTest, FileWithoutSizeUpToMaximum)
{
    const std::string content = pattern(GetParam().fileSize);
    {
        // Each buffer type gets its own FIFO and writer, because the content can be read from a
        // FIFO only once.
        std::thread writer = fifoWriter(path("fifo1"), content);
        check<std::vector<char>>(path("fifo1"), content);
        writer.join();
    }
    {
        std::thread writer = fifoWriter(path("fifo2"), content);
        check<std::string>(path("fifo2"), content);
        writer.join();
    }
}

// Sizes around the passes of 4096, 8192, 16384 ... bytes that a file without a size is read in,
// and around the maximum. Kept below a pipe's capacity so the writer never blocks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadFileTest,
    testing::Values(ReadCase{"Empty", 0, 10, 0}, ReadCase{"EmptyWithZeroMaximum", 0, 0, 0},
                    ReadCase{"ExactlyTheMaximum", 10, 10, 10},
                    ReadCase{"OneOverTheMaximum", 11, 10, -1},
                    ReadCase{"NegativeMaximum", 0, -1, -1},
                    ReadCase{"OnePass", 4096, 1 << 20, 4096},
                    ReadCase{"TwoFullPassesAndMore", 4096 + 8192 + 100, 1 << 20, 4096 + 8192 + 100},
                    ReadCase{"FullPassesToExactMaximum", 4096 + 8192, 4096 + 8192, 4096 + 8192},
                    ReadCase{"FullPassesOneOverMaximum", 4096 + 8192 + 1, 4096 + 8192, -1},
                    ReadCase{"MaximumInsideAPass", 5000, 5000, 5000},
                    ReadCase{"ManyPasses", 60000, 60000, 60000}),
    readCaseName);

TEST_F(FileUtilTest, ReadFileFailuresLeaveBufferAlone)
{
    std::string buffer = "keep";
    EXPECT_EQ(-1, FileUtil::readFile(path("missing"), buffer));
    EXPECT_EQ("keep", buffer);

    writeFile(path("file"), "content");
    // Here the file opens and the read fails, while above the open itself failed.
    const FileUtil::FailForTest fault(FileUtil::FaultOp::Read, path("file"), EIO);
    EXPECT_EQ(-1, FileUtil::readFile(path("file"), buffer));
    EXPECT_EQ("keep", buffer);
}

TEST_F(FileUtilTest, SizesBeyondFourGiBAreNotTruncated)
{
    // A sparse file costs no disk space. Cut to 32 bits its size would be 10 bytes.
    const std::int64_t size = (std::int64_t(1) << 32) + 10;
    {
        const int fd = ::open(path("huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_LE(0, fd);
        // Extends the file without writing data. On a file system without room for such a size the
        // test stops here with the reason.
        ASSERT_EQ(0, ::ftruncate(fd, size)) << std::strerror(errno);
        ::close(fd);
    }
    EXPECT_EQ(size, FileUtil::Stat(path("huge")).size());
    std::vector<char> buffer;
    // A size cut to 10 bytes would pass the limit and be read; the true one is refused and the
    // buffer stays empty.
    EXPECT_EQ(-1, FileUtil::readFile(path("huge"), buffer, FileUtil::DefaultMaxFileRead));
    EXPECT_TRUE(buffer.empty());
}

TEST_F(FileUtilTest, ReadStopsAtEndOfFileAndReportsErrors)
{
    writeFile(path("file"), "12345");
    const int fd = ::open(path("file").c_str(), O_RDONLY);
    ASSERT_LE(0, fd);
    char buffer[16];
    // Five bytes are read as 3, then the remaining 2 although 16 were asked for, then 0 for the
    // end of the file.
    EXPECT_EQ(3, FileUtil::read(fd, buffer, 3));
    EXPECT_EQ(2, FileUtil::read(fd, buffer, sizeof(buffer)));
    EXPECT_EQ(0, FileUtil::read(fd, buffer, sizeof(buffer)));
    ::close(fd);
    // The descriptor is closed by now, so the read fails with -1, which is distinct from the 0 at
    // the end of a file.
    EXPECT_EQ(-1, FileUtil::read(fd, buffer, sizeof(buffer)));
}

// --- compareFileContents and sha256Base64 ----------------------------------------------------

TEST_F(FileUtilTest, CompareFileContents)
{
    const std::string big = pattern(70000);
    std::string bigLastByte = big;
    // Flips one bit of the last byte, the 70000th. The sizes are equal, so only a comparison that
    // goes through to the end finds it.
    bigLastByte.back() ^= 1;
    writeFile(path("a"), big);
    writeFile(path("same"), big);
    writeFile(path("last"), bigLastByte);
    // The same bytes with the last one missing: a comparison that stopped at the end of the
    // shorter file would call them equal.
    writeFile(path("shorter"), big.substr(0, big.size() - 1));
    writeFile(path("empty1"), "");
    writeFile(path("empty2"), "");

    EXPECT_TRUE(FileUtil::compareFileContents(path("a"), path("a")));
    EXPECT_TRUE(FileUtil::compareFileContents(path("a"), path("same")));
    EXPECT_TRUE(FileUtil::compareFileContents(path("empty1"), path("empty2")));
    EXPECT_FALSE(FileUtil::compareFileContents(path("a"), path("last")));
    EXPECT_FALSE(FileUtil::compareFileContents(path("a"), path("shorter")));
    // A file that cannot be read equals nothing, whichever side it is on.
    EXPECT_FALSE(FileUtil::compareFileContents(path("a"), path("missing")));
    EXPECT_FALSE(FileUtil::compareFileContents(path("missing"), path("a")));
}

TEST_F(FileUtilTest, Sha256Base64)
{
    writeFile(path("empty"), "");
    writeFile(path("abc"), "abc");
    writeFile(path("big"), pattern(200000)); // several 64 KiB blocks
    // An empty file has a digest of its own, so the empty string remains free to mean failure.
    EXPECT_EQ("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",
              FileUtil::sha256Base64(path("empty")));
    EXPECT_EQ("ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", FileUtil::sha256Base64(path("abc")));
    // This digest belongs to the bytes that pattern() makes; changing the pattern means computing
    // it anew.
    EXPECT_EQ("4kvGI4HxIk+7t0aIZj+Pl0O5aAsZPt1maDXpewbnMOs=", FileUtil::sha256Base64(path("big")));
}

TEST_F(FileUtilTest, Sha256Base64OfUnreadableFileIsEmpty)
{
    Log::CaptureForTest capture;
    EXPECT_EQ("", FileUtil::sha256Base64(path("missing")));
    EXPECT_EQ("", FileUtil::sha256Base64(_dir)); // a directory opens but cannot be read
    EXPECT_EQ((std::vector<std::string>{"Cannot open [" + path("missing") + "] to hash it",
                                        "Failed to read [" + _dir + "] to hash it"}),
              capture.messagesAt("WRN"));
}

// --- isWritable ------------------------------------------------------------------------------

TEST_F(FileUtilTest, IsWritableLeavesTheFileUntouched)
{
    writeFile(path("file"), "content");
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // A modification time far in the past, so that any write by the check would show as a newer
    // one.
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("file").c_str(), times, 0));

    EXPECT_TRUE(FileUtil::isWritable(path("file")));
    EXPECT_EQ("content", readAll(path("file")));
    EXPECT_EQ(1000000000, FileUtil::Stat(path("file")).sb().st_mtim.tv_sec);
}

TEST_F(FileUtilTest, IsWritableRefusals)
{
    writeFile(path("locked"), "content");
    const FileUtil::FailForTest unwritable(FileUtil::FaultOp::OpenWrite, path("locked"), EACCES);
    Log::CaptureForTest capture;

    // The check must not create the file it asks about, as opening with O_CREAT would.
    EXPECT_FALSE(FileUtil::isWritable(path("missing")));
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_FALSE(FileUtil::isWritable(path("locked")));
    EXPECT_EQ("content", readAll(path("locked")));
    EXPECT_FALSE(FileUtil::isWritable(_dir));
    // A null path is answered like an empty one, with ENOENT, and does not crash.
    EXPECT_FALSE(FileUtil::isWritable(nullptr));

    // One line per refusal, in the order of the calls. They are informational, as a file without
    // write access is an ordinary finding here.
    EXPECT_EQ((std::vector<std::string>{"No write access to path [" + path("missing") + "]: ENOENT",
                                        "No write access to path [" + path("locked") + "]: EACCES",
                                        "No write access to path [" + _dir + "]: EISDIR",
                                        "No write access to path []: ENOENT"}),
              capture.messagesAt("INF"));
}

// --- removeFile and directories --------------------------------------------------------------

TEST_F(FileUtilTest, RemoveFile)
{
    Log::CaptureForTest capture;
    // Removing what is not there leaves no error: the announcement is the only line.
    FileUtil::removeFile(path("missing"));
    EXPECT_EQ(std::vector<std::string>{"Removing [" + path("missing") + "] only."},
              capture.messages());

    FileUtil::createDirectories(path("tree/sub"));
    writeFile(path("tree/sub/file"), "x");
    // Dropped here so that the comparison below sees only the lines of the next call.
    capture.clear();
    // Without the second argument only a single entry is removed, so a folder with content stays
    // and the attempt is logged as an error.
    FileUtil::removeFile(path("tree"));
    EXPECT_TRUE(fs::exists(path("tree/sub/file")));
    EXPECT_EQ(std::vector<std::string>{"Failed to remove [" + path("tree") +
                                       "] only: Directory not empty"},
              capture.messagesAt("ERR"));

    capture.clear();
    FileUtil::removeFile(path("tree"), true);
    EXPECT_FALSE(fs::exists(path("tree")));
    EXPECT_EQ(std::vector<std::string>{"Removing [" + path("tree") + "] recursively."},
              capture.messages());
}

TEST_F(FileUtilTest, CreateDirectories)
{
    FileUtil::createDirectory(path("one"));
    // A folder that is already there satisfies the request, unlike with mkdir at the end of this
    // test.
    FileUtil::createDirectory(path("one")); // existing: no error
    EXPECT_TRUE(fs::is_directory(path("one")));
    FileUtil::createDirectories(path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));

    writeFile(path("file"), "");
    // Returns the text of the exception, which names the operation that failed. If nothing is
    // thrown, the returned words contain neither operation, and the check fails.
    const auto operationOf = [](const auto& makeDirectory)
    {
        try
        {
            makeDirectory();
        }
        catch (const fs::filesystem_error& ex)
        {
            return std::string(ex.what());
        }
        return std::string("no exception");
    };
    // The path exists but is a regular file, so this is not the harmless case of an existing
    // folder.
    EXPECT_NE(
        std::string::npos,
        operationOf([&] { FileUtil::createDirectory(path("file")); }).find("create_directory:"));
    // createDirectory makes one level only and fails if the parent is missing.
    EXPECT_NE(
        std::string::npos,
        operationOf([&] { FileUtil::createDirectory(path("none/x")); }).find("create_directory:"));
    // createDirectories makes missing parents but cannot go through a regular file.
    EXPECT_NE(std::string::npos, operationOf([&] { FileUtil::createDirectories(path("file/x")); })
                                     .find("create_directories:"));

    EXPECT_EQ(0, FileUtil::mkdir(path("two")));
    // Behaves like the system call: an existing folder gives -1 and EEXIST. errno has to be read
    // before anything else can change it.
    EXPECT_EQ(-1, FileUtil::mkdir(path("two")));
    EXPECT_EQ(EEXIST, errno);
}

TEST_F(FileUtilTest, StatAndWrappers)
{
    writeFile(path("file"), "12345");
    const FileUtil::Stat file(path("file"));
    EXPECT_TRUE(file.good());
    EXPECT_TRUE(file.isFile());
    EXPECT_EQ(5, file.size());

    EXPECT_TRUE(FileUtil::Stat(path("missing")).missing());
    // Asking for something below a regular file gives ENOTDIR and not ENOENT; missing() covers
    // both.
    const FileUtil::Stat underFile(path("file/x"));
    EXPECT_TRUE(underFile.missing());
    EXPECT_EQ(ENOTDIR, underFile.errorCode());
    EXPECT_TRUE(FileUtil::Stat(_dir).isDirectory());
    EXPECT_FALSE(FileUtil::Stat(_dir).isFile());

    std::ifstream in;
    // A failed open shows only in the stream's state; nothing is thrown.
    FileUtil::openInputStream(path("missing"), in);
    EXPECT_TRUE(in.fail());
    std::ofstream out;
    FileUtil::openOutputStream(path("none/x"), out);
    EXPECT_TRUE(out.fail());

    EXPECT_EQ(0, FileUtil::unlink(path("file")));
    EXPECT_EQ(-1, FileUtil::unlink(path("file")));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(FileUtilTest, ResolvePathAndDiskSpace)
{
    writeFile(path("target"), "");
    ASSERT_EQ(0, ::symlink(path("target").c_str(), path("link").c_str()));
    // The expected path is resolved as well, because the temporary folder may itself lie behind a
    // link.
    const std::string real = fs::canonical(path("target")).string();
    EXPECT_EQ(real, FileUtil::tryRealPath(path("link")));
    EXPECT_EQ(real, FileUtil::resolvePath(path("link")));
    // The two functions differ only on failure: tryRealPath gives no value, resolvePath gives back
    // the path it was asked about.
    EXPECT_FALSE(FileUtil::tryRealPath(path("missing")).has_value());
    EXPECT_EQ(path("missing"), FileUtil::resolvePath(path("missing")));

    EXPECT_TRUE(FileUtil::checkDiskSpace(_dir));
    EXPECT_TRUE(FileUtil::checkDiskSpace(path("missing"))); // cannot tell: no refusal
}

// --- names -----------------------------------------------------------------------------------

struct NameCase
{
    std::string input;
    std::string expected;
};

// The quotes make an empty input visible in a failure message.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << '"' << c.input << '"';
}

class ExtensionTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(ExtensionTest, TextAfterLastDot)
{
    EXPECT_EQ(GetParam().expected, FileUtil::extractFileExtension(GetParam().input));
}

// Only the last dot counts, and folders are not looked at: "dir.old/file" gives "old/file", so
// callers that pass a path have to expect a slash in the result. A leading dot counts too, so
// ".profile" gives "profile".
INSTANTIATE_TEST_SUITE_P(Names, ExtensionTest,
                         testing::Values(NameCase{"a.tar.gz", "gz"}, NameCase{"noext", ""},
                                         NameCase{"ends.", ""}, NameCase{".profile", "profile"},
                                         NameCase{"dir.old/file", "old/file"}, NameCase{"", ""}),
                         testsupport::byText([](const NameCase& c) { return c.input; }));

class DrivePathTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(DrivePathTest, DropsSlashBeforeDrive)
{
    EXPECT_EQ(GetParam().expected, FileUtil::normalizeDrivePath(GetParam().input));
}

// The slash goes only if a single letter and ":/" follow with something behind them: "/C:/x"
// becomes "C:/x", while "/C:/" and "/1:/x" stay as they are.
INSTANTIATE_TEST_SUITE_P(Paths, DrivePathTest,
                         testing::Values(NameCase{"/C:/", "/C:/"}, NameCase{"/C:/x", "C:/x"},
                                         NameCase{"/d:/a.odt", "d:/a.odt"},
                                         NameCase{"/1:/x", "/1:/x"},
                                         NameCase{"/home/u/a.odt", "/home/u/a.odt"},
                                         NameCase{"C:/x", "C:/x"}, NameCase{"", ""}),
                         testsupport::byText([](const NameCase& c) { return c.input; }));

TEST(FileUtilNames, LocalPathFromUri)
{
    // A host becomes the start of a network path with two slashes; without one the path stands
    // alone, and a drive loses its leading slash.
    EXPECT_EQ("//server/share/a.odt", FileUtil::localPathFromUri("server", "/share/a.odt"));
    EXPECT_EQ("D:/a.odt", FileUtil::localPathFromUri("", "/D:/a.odt"));
    EXPECT_EQ("/home/u/a.odt", FileUtil::localPathFromUri("", "/home/u/a.odt"));

    // Here another host gives an empty result instead of a network path. Localhost, in any
    // capitals, counts as this machine.
    EXPECT_EQ("", FileUtil::localPathOnThisHost("server", "/share/a.odt"));
    EXPECT_EQ("/share/a.odt", FileUtil::localPathOnThisHost("LocalHost", "/share/a.odt"));
    EXPECT_EQ("D:/a.odt", FileUtil::localPathOnThisHost("", "/D:/a.odt"));
}

// A URI and the local path it stands for; an empty path means that it names no file on this
// machine.
struct LocalPathCase
{
    const char* name;
    std::string uri;
    std::string local;
};

class LocalPathOfTest : public testing::TestWithParam<LocalPathCase>
{
};

TEST_P(LocalPathOfTest, MapsUrisOfThisMachine)
{
    EXPECT_EQ(GetParam().local, FileUtil::localPathOf(GetParam().uri));
}

// The scheme is checked as well as the host, so https on localhost gives nothing. Without a scheme
// an absolute path is accepted and still percent-decoded, %20 becoming a blank. Broken encoding
// such as %zz gives no path at all, not the undecoded text.
INSTANTIATE_TEST_SUITE_P(
    Uris, LocalPathOfTest,
    testing::Values(LocalPathCase{"Plain", "file:///home/u/a.odt", "/home/u/a.odt"},
                    LocalPathCase{"Drive", "file:///C:/My%20Docs/a%20b.odt", "C:/My Docs/a b.odt"},
                    LocalPathCase{"Localhost", "file://LocalHost/tmp/a.odt", "/tmp/a.odt"},
                    LocalPathCase{"OtherHost", "file://server/share/x.odt", ""},
                    LocalPathCase{"Web", "https://host/x.odt", ""},
                    LocalPathCase{"WebOnThisHost", "https://localhost/tmp/a.odt", ""},
                    LocalPathCase{"DriveWithoutScheme", "C:/a.odt", ""},
                    LocalPathCase{"PathWithoutScheme", "/tmp/a%20b.odt", "/tmp/a b.odt"},
                    LocalPathCase{"BadEncoding", "file:///tmp/%zz", ""}),
    testsupport::ByName());

TEST(FileUtilNames, IsValidFilename)
{
    // Bytes beyond ASCII are allowed, and only one or two dots alone are special: three make an
    // ordinary name.
    for (const std::string name : {"a.odt", "...", "name with blanks", "\xC3\xBC\xC3\xA4.txt", "-"})
        EXPECT_TRUE(FileUtil::isValidFilename(name)) << name;
    // Built as std::string so that the one with a NUL can state its length of 3. Both kinds of
    // slash are refused, as are control characters, including 0x7F.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a\\b", "a/b", "a\tb",
                                                            std::string("a\0b", 3), "a\x7f"})
        EXPECT_FALSE(FileUtil::isValidFilename(name)) << name;
}

TEST(FileUtilNames, IsAlphaNumeric)
{
    EXPECT_TRUE(Util::isAlphaNumeric("abcXYZ019"));
    // An empty text is not alphanumeric, and neither are letters beyond ASCII or the underscore.
    for (const std::string text : {"", "a-b", "a b", "\xC3\xBC", "a_b"})
        EXPECT_FALSE(Util::isAlphaNumeric(text)) << text;
}

} // namespace
