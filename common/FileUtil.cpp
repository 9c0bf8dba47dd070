/*
 * Reads, writes, copies, compares, hashes and removes files, and turns file addresses into local
 * paths. The atomic operations share one path: bytes go to a randomly named temporary beside the
 * target, are flushed with fsync, and only then get the final name through a rename, after which
 * the folder is synced as well. Cleaners recognise leftovers by the same prefixes and name lengths
 * that the creators use, so both sides must change together. A process-wide registry of faults,
 * filled by FailForTest, is consulted before many of the system calls so that tests can make a
 * chosen step fail.
 */
#include "common/FileUtil.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Util.hpp"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/SHA2Engine.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace
{

/// The names of createRandomTmpDir's folders.
constexpr std::string_view RandomTmpDirPrefix = "zira-";
// Used both to create the folders and to recognise them in removeRandomTmpDirs. After a change,
// folders left over with the former length are no longer found.
constexpr std::size_t RandomTmpDirLength = 16;

/// Whether `text` is `length` letters and digits, as Util::getRandomFilename makes them.
bool isRandomName(std::string_view text, std::size_t length)
{
    return text.size() == length && Util::isAlphaNumeric(text);
}

// --- Test seam -------------------------------------------------------------------------------

struct Fault
{
    // Tells apart two faults with the same operation and path, so each FailForTest removes just
    // its own.
    std::uint64_t id;
    FileUtil::FaultOp op;
    std::string path;
    int errnoValue;
};

// Holds the faults that are active now. `count` follows the size of `faults` and is changed only
// with the mutex held, but is read without it, so that injectedError costs one atomic load when no
// fault is set.
struct FaultRegistry
{
    std::atomic<int> count{0};
    Mutex mutex;
    std::vector<Fault> faults GUARDED_BY(mutex);
    std::uint64_t nextId GUARDED_BY(mutex) = 1;
};

// Built on first use, which the language makes thread-safe, so it does not depend on the
// initialisation order of other static objects.
FaultRegistry& faultRegistry()
{
    static FaultRegistry registry;
    return registry;
}

/// Whether a fault set for `faultPath` applies to `path`: the same path, or a file directly
/// inside the folder when `faultPath` ends in "/" (for files whose names are random).
bool matchesFaultPath(const std::string& faultPath, const std::string& path)
{
    if (!faultPath.ends_with('/'))
        return faultPath == path;
    // With the fault path "/tmp/a/", the file "/tmp/a/x" matches, while "/tmp/a/x/y" and the
    // folder "/tmp/a/" itself do not.
    return path.size() > faultPath.size() && path.starts_with(faultPath) &&
           path.find('/', faultPath.size()) == std::string::npos;
}

/// The errno a test wants `op` on `path` to fail with, or 0.
int injectedError(FileUtil::FaultOp op, const std::string& path)
{
    FaultRegistry& registry = faultRegistry();
    // The acquire load pairs with the release updates in FailForTest.
    if (registry.count.load(std::memory_order_acquire) == 0)
        return 0;
    MutexLock lock(registry.mutex);
    // When several faults match, the one registered first decides.
    for (const Fault& fault : registry.faults)
    {
        if (fault.op == op && matchesFaultPath(fault.path, path))
            return fault.errnoValue;
    }
    return 0;
}

// --- Reading and writing ---------------------------------------------------------------------

/// FileUtil::read, with the test seam keyed by `path` when it is given.
std::int64_t readFully(int fd, char* buffer, std::size_t size, const std::string* path)
{
    // One read may deliver less than asked, from a pipe for instance, so this goes on until the
    // buffer is full or the input ends. A result below `size` therefore means end of file. On
    // failure the result is -1 with errno set, and the number of bytes already placed in the
    // buffer is not reported.
    std::size_t total = 0;
    while (total < size)
    {
        ssize_t n;
        const int injected = path ? injectedError(FileUtil::FaultOp::Read, *path) : 0;
        if (injected)
        {
            // Set through errno so that an injected failure takes the same branches as a real one;
            // an injected EINTR is retried for as long as the fault stays registered.
            errno = injected;
            n = -1;
        }
        else
            n = ::read(fd, buffer + total, size - total);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(total);
}

/// Descriptors of one copy, closed by whoever ends it.
struct CopyState
{
    // -1 means not open, which is how copy knows what it has to close.
    int fromFd = -1;
    int toFd = -1;
    // Becomes true only once the open that creates or truncates the destination has succeeded. It
    // decides whether copy may remove the destination after a failure.
    bool destinationOpened = false;
};

/// Steps 1-5 of a copy: "" on success (the destination still open), else the failure text.
std::string copyContents(const std::string& from, const std::string& to, bool log,
                         const Log::SourceLocationGetter& callerLocation, CopyState& state)
{
    // Descriptors are stored in `state` as soon as they are opened, so each early return here, or
    // an exception, leaves them for copy to close.
    state.fromFd = FileUtil::openFileAsFD(from, O_RDONLY);
    if (state.fromFd < 0)
        return "Failed to open src " + Anonymizer::anonymizeUrl(from) + Log::sysErrorSuffix(errno);

    // Asking the descriptor instead of the path describes the file that was really opened, even if
    // the path has since been given to another file.
    struct stat sb;
    if (::fstat(state.fromFd, &sb) != 0)
        return "Failed to fstat src " + Anonymizer::anonymizeUrl(from) + Log::sysErrorSuffix(errno);
    const std::int64_t size = sb.st_size;

    // Opening the destination truncates it: were it the source, the data would be lost.
    struct stat destSb;
    // Comparing device and inode also catches hard links, symbolic links and different spellings
    // of one path. A failing stat usually means there is no destination yet, and the copy goes on.
    if (::stat(to.c_str(), &destSb) == 0 && destSb.st_dev == sb.st_dev &&
        destSb.st_ino == sb.st_ino)
        return "Source and destination are the same file";

    // The umask can narrow this mode; copyThroughTemporary sets the full mode afterwards.
    state.toFd = FileUtil::openFileAsFD(to, O_WRONLY | O_CREAT | O_TRUNC, sb.st_mode & 0777);
    if (state.toFd < 0)
        return "Failed to open dest " + Anonymizer::anonymizeUrl(to) + Log::sysErrorSuffix(errno);
    state.destinationOpened = true;

    if (log)
        LOG_INF_LOC(callerLocation, "Copying " << size << " bytes from "
                                               << Anonymizer::anonymizeUrl(from) << " to "
                                               << Anonymizer::anonymizeUrl(to));

    char buffer[64 * 1024];
    // The loop runs until the end of the input, not until `size` bytes, so a file that grows or
    // shrinks meanwhile is copied as found and only logged.
    std::int64_t total = 0;
    for (;;)
    {
        ssize_t n;
        if (const int injected = injectedError(FileUtil::FaultOp::Read, from))
        {
            errno = injected;
            n = -1;
        }
        else
            n = ::read(state.fromFd, buffer, sizeof(buffer));

        if (n < 0)
        {
            if (errno == EINTR)
            {
                LOG_TRC("EINTR reading from " << Anonymizer::anonymizeUrl(from));
                continue;
            }
            return "Failed to read from " + Anonymizer::anonymizeUrl(from) + " at " +
                   std::to_string(total) + " bytes in" + Log::sysErrorSuffix(errno);
        }

        if (n == 0)
        {
            if (total != size)
                LOG_WRN_LOC(callerLocation, "Unusual: file " << Anonymizer::anonymizeUrl(from)
                                                             << " changed size during copy from "
                                                             << size << " to " << total);
            // The destination stays open on purpose: copy closes it and checks the result.
            return std::string();
        }

        // Added before the block is written, so the position in a write error is the end of the
        // block that failed.
        total += n;
        // A write may accept only part of the block. If 4096 of 65536 bytes are taken, the next
        // call starts at offset 4096 with 61440 left.
        for (ssize_t written = 0; written < n;)
        {
            ssize_t w;
            if (const int injected = injectedError(FileUtil::FaultOp::Write, to))
            {
                errno = injected;
                w = -1;
            }
            else
                w = ::write(state.toFd, buffer + written, n - written);

            if (w < 0)
            {
                if (errno == EINTR)
                {
                    LOG_TRC("EINTR writing to " << Anonymizer::anonymizeUrl(to));
                    continue;
                }
                return "Failed to write " + std::to_string(n) + " bytes to " +
                       Anonymizer::anonymizeUrl(to) + " at " + std::to_string(total) +
                       " bytes into " + Anonymizer::anonymizeUrl(from) + Log::sysErrorSuffix(errno);
            }
            written += w;
        }
    }
}

/// Renames `temp` to `to` unless `to` exists. 0 or the errno of the failure.
int renameNoReplaceImpl(const std::string& temp, const std::string& to)
{
    // Tries up to three ways, from the strictest to the weakest, and moves on only when an error
    // says that the file system or kernel lacks the operation. EEXIST from any of them is the
    // final answer.
    int rc;
    if (const int injected = injectedError(FileUtil::FaultOp::Rename, to))
    {
        errno = injected;
        rc = -1;
    }
    else
        rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc == 0)
        return 0;

    // These three errors mean the flag or the call is not supported. Others, such as ENOENT or
    // EACCES, would not be cured by another method and are returned.
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;

    // The file system cannot rename without replacing. A hard link refuses an existing target
    // just as well, and the temporary then goes.
    if (::link(temp.c_str(), to.c_str()) == 0)
    {
        ::unlink(temp.c_str());
        return 0;
    }
    err = errno;
    // EPERM is how Linux reports a file system without hard links.
    if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP)
        return err;

    // No hard links either: look, then rename. A writer that creates the target in between
    // would lose it; no such file system holds our version store or jails in practice.
    struct stat sb;
    // lstat does not follow links, so a dangling symbolic link also counts as an existing target.
    if (::lstat(to.c_str(), &sb) == 0)
        return EEXIST;
    return ::rename(temp.c_str(), to.c_str()) == 0 ? 0 : errno;
}

/// Renames `temp` over `to`, replacing it in one step. 0 or the errno of the failure.
int renameReplacing(const std::string& temp, const std::string& to)
{
    // The result carries the error, so errno need not be set for an injected one.
    if (const int injected = injectedError(FileUtil::FaultOp::Rename, to))
        return injected;
    return ::rename(temp.c_str(), to.c_str()) == 0 ? 0 : errno;
}

/// The folder that holds `path`: "." for a bare name, "/" for a name at the root.
std::string parentFolderOf(const std::string& path)
{
    // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

/// Makes a rename in the directory of `path` durable. Best effort: a failure loses nothing that
/// the rename had not already risked.
void syncParentDirectory(const std::string& path)
{
    // A rename changes the folder, not the file, so syncing the file alone does not make the new
    // name durable.
    const std::string dir = parentFolderOf(path);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// --- Atomic replacement ----------------------------------------------------------------------

constexpr std::size_t AtomicWriteRandomLength = 12;

/// Whether the directory entry `entry` is a temporary of writeFileAtomic for the file `name`:
/// the prefix, the random characters, "-" and exactly that name.
bool isAtomicWriteTemporaryOf(std::string_view entry, std::string_view name)
{
    // The exact length is checked first, which keeps the index below in range. It also keeps files
    // apart: for the name "a.txt", a temporary of "b-a.txt" is two characters too long and is left
    // alone.
    const std::size_t prefix = FileUtil::AtomicWritePrefix.size();
    return entry.size() == prefix + AtomicWriteRandomLength + 1 + name.size() &&
           entry.starts_with(FileUtil::AtomicWritePrefix) &&
           entry[prefix + AtomicWriteRandomLength] == '-' &&
           entry.substr(prefix + AtomicWriteRandomLength + 1) == name;
}

/// Removes what an interrupted writeFileAtomic of `name` in `folder` left behind.
void removeStaleTemporaries(const std::string& folder, const std::string& name)
{
    // The error_code forms do not throw for a folder that is missing or unreadable; the loop then
    // simply ends, and the write that follows meets the problem itself.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
    {
        if (isAtomicWriteTemporaryOf(it->path().filename().native(), name))
        {
            LOG_INF("Removing [" << it->path().native() << "], left by an interrupted write");
            ::unlink(it->path().c_str());
        }
    }
}

// Appends the file to `buffer` and returns the number of bytes added, or -1. What the buffer held
// before is kept, and after a failure it is cut back to its old size. Both readFile overloads use
// it, for a vector and for a string.
template <typename Buffer>
std::int64_t readFileInto(const std::string& path, Buffer& buffer, std::int64_t maxSize)
{
    const int fd = FileUtil::openFileAsFD(path, O_RDONLY);
    if (fd < 0)
        return -1;

    struct stat sb;
    if (::fstat(fd, &sb) != 0)
    {
        ::close(fd);
        return -1;
    }

    const std::int64_t size = sb.st_size;
    // Refused before the buffer grows, so an oversized file costs no memory.
    if (size > maxSize)
    {
        ::close(fd);
        return -1;
    }

    const std::size_t oldSize = buffer.size();
    std::int64_t result;
    if (size > 0)
    {
        buffer.resize(oldSize + static_cast<std::size_t>(size));
        result = readFully(fd, buffer.data() + oldSize, static_cast<std::size_t>(size), &path);
        // If the file shrank after fstat, fewer bytes arrive and the surplus is cut off. Bytes
        // added after fstat are not read.
        buffer.resize(result < 0 ? oldSize : oldSize + static_cast<std::size_t>(result));
    }
    else
    {
        // No size to go by (a pipe, a /proc file): read in growing passes up to the maximum,
        // then probe for one more byte to tell "exactly the maximum" from "too large".
        std::int64_t chunk = 4096;
        // With a maximum of 10000, the first pass asks for 4096 bytes and the second for min(8192,
        // 5904) = 5904; if both are filled, the probe decides. An ordinary empty file also comes
        // this way and ends in the first pass with 0.
        std::int64_t total = 0;
        result = -2; // not settled yet
        while (total < maxSize)
        {
            const std::int64_t want = std::min(chunk, maxSize - total);
            buffer.resize(oldSize + static_cast<std::size_t>(total + want));
            const std::int64_t n = readFully(fd, buffer.data() + oldSize + total,
                                             static_cast<std::size_t>(want), &path);
            if (n < 0)
            {
                result = -1;
                break;
            }
            total += n;
            // readFully stops short only at the end of the input, so no further pass is needed.
            if (n < want)
            {
                result = total;
                break;
            }
            chunk *= 2;
        }
        // Still unsettled when the passes filled the maximum exactly, or when the maximum is 0 and
        // none ran.
        if (result == -2)
        {
            // The extra byte goes into a variable of its own, so the buffer never takes in more
            // than the maximum.
            char probe;
            result = readFully(fd, &probe, 1, &path) == 0 ? total : -1;
        }
        buffer.resize(result < 0 ? oldSize : oldSize + static_cast<std::size_t>(result));
    }

    ::close(fd);
    // Gives back the spare capacity that the growing passes can leave.
    buffer.shrink_to_fit();
    return result;
}

} // namespace

namespace FileUtil
{

// Returns 0 or the error number itself, unlike the calls that return -1 and set errno.
int renameNoReplace(const std::string& fromPath, const std::string& toPath)
{
    return renameNoReplaceImpl(fromPath, toPath);
}

// The result and errno are captured at once so that they can be examined later. A successful stat
// does not reset errno, so `_errno` has meaning only when `_res` is not 0. After a failure the
// zeroed structure holds no stray values.
Stat::Stat(const std::string& path) : _sb()
{
    std::memset(&_sb, 0, sizeof(_sb));
    _res = ::stat(path.c_str(), &_sb);
    _errno = errno;
}

int stat(const std::string& path, struct stat& sb)
{
    return ::stat(path.c_str(), &sb);
}

// Returns -1 with errno set on failure, as open does. O_CLOEXEC is added to all flags, so programs
// started with exec do not inherit the descriptor; `mode` matters only when the flags can create a
// file.
int openFileAsFD(const std::string& path, int flags, mode_t mode)
{
    // O_RDWR counts as opening for writing, so a test that blocks writing also affects isWritable.
    const FaultOp op = (flags & O_ACCMODE) == O_RDONLY ? FaultOp::OpenRead : FaultOp::OpenWrite;
    if (const int injected = injectedError(op, path))
    {
        errno = injected;
        return -1;
    }
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

// Failure shows in the state of the stream, not in a return value. An injected one leaves the
// stream closed with failbit set, so is_open() is false just as after a real failure.
void openInputStream(const std::string& path, std::ifstream& stream,
                     std::ios_base::openmode extraMode)
{
    if (injectedError(FaultOp::OpenRead, path))
    {
        stream.setstate(std::ios_base::failbit);
        return;
    }
    stream.open(path, std::ios_base::in | std::ios_base::binary | extraMode);
}

// Truncates an existing file unless `extraMode` asks otherwise, for example with
// std::ios_base::app.
void openOutputStream(const std::string& path, std::ofstream& stream,
                      std::ios_base::openmode extraMode)
{
    if (injectedError(FaultOp::OpenWrite, path))
    {
        stream.setstate(std::ios_base::failbit);
        return;
    }
    stream.open(path, std::ios_base::out | std::ios_base::binary | extraMode);
}

int unlink(const std::string& path)
{
    return ::unlink(path.c_str());
}

// Creates a single level and returns -1 with errno set on failure, whether real or injected;
// createTmpDir reads that errno for its log line.
int mkdir(const std::string& path, mode_t mode)
{
    if (const int injected = injectedError(FaultOp::MakeDirectory, path))
    {
        errno = injected;
        return -1;
    }
    return ::mkdir(path.c_str(), mode);
}

// A folder that already exists is a success; other failures throw filesystem_error. The parent
// must exist, unlike with createDirectories.
void createDirectory(const std::string& path)
{
    std::error_code ec;
    const bool created = std::filesystem::create_directory(path, ec);
    // "Not created" without an error can mean that something is already there. Only a folder is
    // acceptable, so anything else becomes file_exists. The last test keeps an error from
    // is_directory itself from being overwritten.
    if (!ec && !created && !std::filesystem::is_directory(path, ec) && !ec)
        ec = std::make_error_code(std::errc::file_exists);
    if (ec)
        throw std::filesystem::filesystem_error("create_directory", path, ec);
}

void createDirectories(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        throw std::filesystem::filesystem_error("create_directories", path, ec);
}

// File system errors are logged, not thrown, so cleanup code can call this without handling a
// result. Without `recursive`, a folder is removed only if it is empty.
void removeFile(const std::string& path, bool recursive)
{
    LOG_DBG("Removing [" << path << "] " << (recursive ? "recursively." : "only."));

    std::error_code ec;
    if (recursive)
        std::filesystem::remove_all(path, ec);
    else
        std::filesystem::remove(path, ec);
    if (!ec)
        return;

    // An error no longer matters if the path is gone by now, for instance because another process
    // removed it.
    if (Stat(path).missing())
        return;
    LOG_ERR("Failed to remove [" << path << "] " << (recursive ? "recursively: " : "only: ")
                                 << ec.message());
}

bool isWritable(const char* path)
{
    // A null path becomes an empty one, which cannot be opened, so the answer is false. A folder
    // gives false as well, because it cannot be opened for writing.
    const std::string file = path ? path : "";
    // Read and write access, but neither O_CREAT nor O_TRUNC: the file is left as it was.
    // O_NONBLOCK keeps a FIFO or device from holding us up.
    const int fd = openFileAsFD(file, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0)
    {
        ::close(fd);
        return true;
    }
    // Saved at once, since the calls made for the log line may change errno.
    const int err = errno;
    LOG_INF("No write access to path [" << Anonymizer::anonymizeUrl(file)
                                        << "]: " << Util::symbolicErrno(err));
    return false;
}

std::int64_t read(int fd, void* buffer, std::size_t size)
{
    // There is no path to look up, so injected faults do not reach this function.
    return readFully(fd, static_cast<char*>(buffer), size, nullptr);
}

// Gathers the outcome in `failure`, where empty means success, then closes, cleans up and reports
// in one place. On failure a destination that was opened is deleted, including one that existed
// before, since opening it had already emptied it.
bool copy(const std::string& fromPath, const std::string& toPath, bool log, bool throwOnError,
          Log::SourceLocationGetter callerLocation)
{
    CopyState state;
    std::string failure;
    try
    {
        failure = copyContents(fromPath, toPath, log, callerLocation, state);
    }
    catch (const std::exception& ex)
    {
        failure = ex.what();
        // An exception without text would otherwise be taken for success.
        if (failure.empty())
            failure = "unknown error";
    }

    if (state.fromFd >= 0)
        ::close(state.fromFd);
    if (failure.empty())
    {
        // A delayed write error (NFS, quota) can surface only here.
        if (::close(state.toFd) == 0)
            return true;
        failure =
            "Failed to close dest " + Anonymizer::anonymizeUrl(toPath) + Log::sysErrorSuffix(errno);
        // The descriptor is not to be closed again: Linux releases it even when close fails, and
        // its number may already belong to another file.
        state.toFd = -1;
    }
    else if (state.toFd >= 0)
        ::close(state.toFd);

    const std::string message = "Error while copying from " + Anonymizer::anonymizeUrl(fromPath) +
                                " to " + Anonymizer::anonymizeUrl(toPath) + ": " + failure;
    LOG_ERR_LOC(callerLocation, message);

    // Never leave a partly written destination; one we never opened is not ours to remove.
    if (state.destinationOpened)
        FileUtil::unlink(toPath);

    if (throwOnError)
        throw std::runtime_error(message);
    return false;
}

void copyFileTo(const std::string& fromPath, const std::string& toPath)
{
    copy(fromPath, toPath, /*log=*/true, /*throwOnError=*/true);
}

namespace
{

/// copyAtomic and copyAtomicReplacing: the last step renames over `toPath` when `replace`.
bool copyThroughTemporary(const std::string& fromPath, const std::string& toPath,
                          bool preserveTimestamps, bool replace,
                          Log::SourceLocationGetter callerLocation)
{
    // The temporary lies in the target's folder, so the rename stays within one file system. Its
    // name is the target path with random characters appended, which is the pattern
    // removeCopyTemporaries looks for.
    const std::string temp = toPath + Util::getRandomFilename(FileUtil::CopyTemporaryRandomLength);
    try
    {
        // On failure copy has already logged the reason and removed its partial file, so there is
        // nothing left to clean up.
        if (!copy(fromPath, temp, /*log=*/false, /*throwOnError=*/false))
            return false;

        // The data must be on disk before the name points at it, or a crash right after the
        // rename could leave an empty or partial file under the final name.
        const int fd = openFileAsFD(temp, O_RDONLY);
        // A failed open is carried in `err` to the common check below. Reading access is enough
        // for the fsync and for changing mode, group and times through the descriptor.
        int err = fd < 0 ? errno : 0;
        struct stat sb;
        // If the source has disappeared meanwhile, its attributes are skipped but the copy still
        // goes ahead, as the contents are complete.
        if (fd >= 0 && ::stat(fromPath.c_str(), &sb) == 0)
        {
            // The copy is the source's: the same mode (the umask does not narrow it) and,
            // where the user may set it, the same group.
            if (sb.st_gid != ::getegid() && ::fchown(fd, static_cast<uid_t>(-1), sb.st_gid) != 0)
                LOG_DBG("The copy of [" << fromPath << "] keeps the user's group");
            // Comes after the change of group, because changing ownership can clear the
            // set-user-ID and set-group-ID bits.
            if (::fchmod(fd, sb.st_mode & 07777) != 0)
                LOG_WRN_SYS("Failed to keep the mode of [" << fromPath << "] on [" << temp << ']');
            if (preserveTimestamps)
            {
                // Set once the contents are written, as a later write would move the modification
                // time again.
                const struct timespec times[2] = {sb.st_atim, sb.st_mtim};
                if (::futimens(fd, times) != 0)
                    LOG_WRN_SYS("Failed to keep the times of [" << fromPath << "] on [" << temp
                                                                << ']');
            }
        }
        if (fd >= 0)
        {
            // Keyed by the final path, because a test cannot predict the random name of the
            // temporary.
            err = injectedError(FaultOp::Sync, toPath);
            if (err == 0 && ::fsync(fd) != 0)
                err = errno;
            ::close(fd);
        }
        if (err != 0)
        {
            LOG_ERR_LOC(callerLocation, "Failed to copy [" << fromPath << "] -> [" << toPath
                                                           << "] while flushing to disk:"
                                                           << Log::sysErrorSuffix(err));
            removeFile(temp);
            return false;
        }

        // Without `replace`, an existing target gives EEXIST: the copy fails and the target stays
        // as it was.
        err = replace ? renameReplacing(temp, toPath) : renameNoReplaceImpl(temp, toPath);
        if (err != 0)
        {
            LOG_ERR_LOC(callerLocation, "Failed to copy [" << fromPath << "] -> [" << toPath
                                                           << "] while atomically renaming:"
                                                           << Log::sysErrorSuffix(err));
            removeFile(temp);
            return false;
        }

        // Not part of the result: the file already has its final name.
        syncParentDirectory(toPath);
        return true;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR_LOC(callerLocation,
                    "Failed to copy [" << fromPath << "] -> [" << toPath << "]: " << ex.what());
        removeFile(temp);
        return false;
    }
}

} // namespace

bool copyAtomic(const std::string& fromPath, const std::string& toPath, bool preserveTimestamps,
                Log::SourceLocationGetter callerLocation)
{
    return copyThroughTemporary(fromPath, toPath, preserveTimestamps, /*replace=*/false,
                                callerLocation);
}

bool copyAtomicReplacing(const std::string& fromPath, const std::string& toPath,
                         bool preserveTimestamps, Log::SourceLocationGetter callerLocation)
{
    return copyThroughTemporary(fromPath, toPath, preserveTimestamps, /*replace=*/true,
                                callerLocation);
}

// Replaces the contents of `path` as one step, so a reader sees the former file or the new one,
// never a mixture. A failed attempt removes its temporary and leaves the former file in place.
// Writers of the same path must not overlap, since each begins by removing temporaries made for
// that name.
bool writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    removeStaleTemporaries(parentFolderOf(path), name);

    std::string random = Util::getRandomFilename(AtomicWriteRandomLength);
    // isAtomicWriteTemporaryOf expects exactly this many characters, while getRandomFilename may
    // return fewer.
    random.resize(AtomicWriteRandomLength, '0');
    // For "/x/a.txt" this is "/x/", the prefix, twelve random characters and "-a.txt". A bare name
    // has no folder part, so its temporary goes into the current folder.
    const std::string temp = path.substr(0, slash == std::string::npos ? 0 : slash + 1) +
                             std::string(AtomicWritePrefix) + random + '-' + name;

    // Moved along from phase to phase, so that the shared error message can say where the write
    // stopped.
    const char* step = "while creating its temporary";
    int err = injectedError(FaultOp::OpenWrite, path);
    // O_EXCL refuses a name that already exists, even as a symbolic link, so no other file is
    // written through it.
    const int fd =
        err != 0 ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
    {
        if (err == 0)
            err = errno;
        LOG_ERR("Failed to write [" << path << "] " << step << ':' << Log::sysErrorSuffix(err));
        return false;
    }

    step = "while writing";
    // Empty contents skip the loop and still produce an empty file.
    for (std::size_t written = 0; written < bytes.size();)
    {
        if ((err = injectedError(FaultOp::Write, path)) != 0)
            break;
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }

    // The data must be on disk before the name points at it, or a crash right after the rename
    // could leave an empty or partial file under the name.
    if (err == 0)
    {
        step = "while flushing to disk";
        err = injectedError(FaultOp::Sync, path);
        if (err == 0 && ::fsync(fd) != 0)
            err = errno;
    }
    // The file is closed whatever happened before, but an earlier error is kept, as it is the
    // cause worth reporting.
    if (::close(fd) != 0 && err == 0)
    {
        step = "while closing";
        err = errno;
    }
    if (err == 0)
    {
        step = "while renaming";
        err = injectedError(FaultOp::Rename, path);
        if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
            err = errno;
    }
    // All failures after the temporary was created meet here, so it is removed in one place.
    if (err != 0)
    {
        ::unlink(temp.c_str());
        LOG_ERR("Failed to write [" << path << "] " << step << ':' << Log::sysErrorSuffix(err));
        return false;
    }

    syncParentDirectory(path);
    return true;
}

// False means different or not comparable: a file that cannot be opened or read gives false too.
bool compareFileContents(const std::string& pathA, const std::string& pathB)
{
    std::ifstream a;
    openInputStream(pathA, a, std::ios_base::ate);
    if (!a.is_open() || !a)
        return false;
    std::ifstream b;
    openInputStream(pathB, b, std::ios_base::ate);
    if (!b.is_open() || !b)
        return false;

    // Both streams were opened at their end, so the positions are the sizes, and files of unequal
    // length are told apart without reading them.
    if (a.tellg() != b.tellg())
        return false;
    a.seekg(0);
    b.seekg(0);

    constexpr std::size_t BlockSize = 64 * 1024;
    const std::unique_ptr<char[]> blockA(new char[BlockSize]);
    const std::unique_ptr<char[]> blockB(new char[BlockSize]);
    // The last read comes up short and sets eofbit and failbit, which ends the loop after that
    // block has been compared. When the size is an exact multiple of the block, one more pass
    // reads and compares 0 bytes.
    while (a && b)
    {
        a.read(blockA.get(), BlockSize);
        b.read(blockB.get(), BlockSize);
        const std::streamsize n = a.gcount();
        if (n != b.gcount() ||
            std::memcmp(blockA.get(), blockB.get(), static_cast<std::size_t>(n)) != 0)
            return false;
    }
    // Equal blocks are not enough: both streams must have stopped at the end of the file and not
    // at a read error.
    return a.eof() && b.eof() && !a.bad() && !b.bad();
}

// Appends to `buffer`; see readFileInto for the limit and the -1 result.
std::int64_t readFile(const std::string& path, std::vector<char>& buffer, std::int64_t maxSize)
{
    return readFileInto(path, buffer, maxSize);
}

std::int64_t readFile(const std::string& path, std::string& buffer, std::int64_t maxSize)
{
    return readFileInto(path, buffer, maxSize);
}

// An empty result means the file could not be opened or read. An empty file still has a digest, so
// success always gives text: 32 bytes make (32 + 2) / 3 * 4 = 44 characters.
std::string sha256Base64(const std::string& path)
{
    std::ifstream file;
    openInputStream(path, file);
    if (!file.is_open())
    {
        LOG_WRN("Cannot open [" << path << "] to hash it");
        return std::string();
    }

    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    constexpr std::size_t BlockSize = 64 * 1024;
    const std::unique_ptr<char[]> block(new char[BlockSize]);
    for (;;)
    {
        file.read(block.get(), BlockSize);
        const std::streamsize n = file.gcount();
        // A short last block sets failbit yet still holds data, so it is hashed before the end is
        // tested.
        if (n > 0)
            engine.update(block.get(), static_cast<std::size_t>(n));
        if (n == 0 && !file)
            break;
    }

    if (file.bad())
    {
        LOG_WRN("Failed to read [" << path << "] to hash it");
        return std::string();
    }

    const Poco::DigestEngine::Digest& digest = engine.digest();
    return Util::base64Encode(digest.data(), digest.size());
}

// Takes what follows the last dot, without the dot: "a.tar.gz" gives "gz", "a." and "a" give an
// empty string, and ".profile" gives "profile". It expects a bare file name, as a dot in a folder
// name would count too.
std::string extractFileExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Accepts one path component only. Backslashes are refused along with slashes, and "." and ".."
// because they name folders.
bool isValidFilename(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && !Util::hasControlByte(name) &&
           name.find_first_of("/\\") == std::string_view::npos;
}

std::string normalizeDrivePath(const std::string& path)
{
    const auto isAsciiLetter = [](char c)
    { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // "/C:/a" becomes "C:/a". The size test covers the indexes used and asks for something after
    // the second slash, so "/C:/" is returned unchanged.
    if (path.size() > 4 && path[0] == '/' && isAsciiLetter(path[1]) && path[2] == ':' &&
        path[3] == '/')
        return path.substr(1);
    return path;
}

// A host becomes the start of a network path: "server" with "/share/a" gives "//server/share/a".
std::string localPathFromUri(const std::string& host, const std::string& path)
{
    if (!host.empty())
        return "//" + host + path;
    return normalizeDrivePath(path);
}

// Unlike localPathFromUri, a foreign host gives an empty string. No host and "localhost", in any
// case, both mean this machine.
std::string localPathOnThisHost(const std::string& host, const std::string& path)
{
    if (!host.empty() && Poco::icompare(host, "localhost") != 0)
        return std::string();
    return normalizeDrivePath(path);
}

std::string localPathOf(const Poco::URI& uri)
{
    // Another scheme's address names no file here, whatever its path ("C:/a" parses as scheme
    // "c"); a bare path, without scheme, is the file it names.
    if (!uri.getScheme().empty() && uri.getScheme() != "file")
        return std::string();
    // Poco hands out the path with its percent escapes decoded, so "%20" arrives here as a space.
    return localPathOnThisHost(uri.getHost(), uri.getPath());
}

// An address that Poco cannot parse gives the same empty result as one that is not local.
std::string localPathOf(const std::string& uri)
{
    try
    {
        return localPathOf(Poco::URI(uri));
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

std::optional<std::string> tryRealPath(const std::string& path)
{
    // With a null buffer realpath allocates the result with malloc, hence the free below. It fails
    // if a component of the path does not exist, so the last one must exist too.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Falls back to the path as given, so the result may still contain links or be relative.
std::string resolvePath(const std::string& path)
{
    if (std::optional<std::string> real = tryRealPath(path))
        return *real;
    return path;
}

bool checkDiskSpace(const std::string& directory)
{
    struct statvfs sv;
    // If the file system cannot be asked, the answer is "enough", so a failed query does not raise
    // a shortage.
    if (::statvfs(directory.c_str(), &sv) != 0)
        return true;

    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes are 4096000 bytes. The casts make the product 64 bits wide.
    const std::int64_t available =
        static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
    if (available < LowDiskSpaceBytes)
        return false;
    // Some file systems report no inode count at all (f_files 0): no limit then.
    return sv.f_files == 0 || sv.f_favail > 0;
}

// The fault is active until this object is destroyed, and for all threads.
FailForTest::FailForTest(FaultOp op, std::string path, int errnoValue)
{
    FaultRegistry& registry = faultRegistry();
    MutexLock lock(registry.mutex);
    _id = registry.nextId++;
    registry.faults.push_back(Fault{_id, op, std::move(path), errnoValue});
    // Raised after the fault is stored; a thread that sees the new count then takes the mutex and
    // finds the entry.
    registry.count.fetch_add(1, std::memory_order_release);
}

FailForTest::~FailForTest()
{
    FaultRegistry& registry = faultRegistry();
    MutexLock lock(registry.mutex);
    // Removal by id lets several of these objects end in any order.
    registry.faults.erase(std::remove_if(registry.faults.begin(), registry.faults.end(),
                                         [this](const Fault& fault) { return fault.id == _id; }),
                          registry.faults.end());
    registry.count.fetch_sub(1, std::memory_order_release);
}

// ---- temporary directories ----

std::string getSysTempDirectoryPath()
{
    // The environment is outside input: a relative or unusable folder would put private copies
    // of documents wherever the process happens to run.
    const char* tmpDir = std::getenv("TMPDIR");
    // Used only if it is absolute, an existing folder, and open to this user for creating files;
    // otherwise "/tmp" is the answer.
    if (tmpDir && tmpDir[0] == '/')
    {
        std::string path(tmpDir);
        // createTmpDir adds its own "/", so one at the end is dropped, except when the path is
        // just "/".
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(path.c_str(), W_OK | X_OK) == 0)
            return path;
    }
    return "/tmp";
}

// Returns the new folder, or the base folder itself when it cannot be made, which includes the
// case that the name is already taken. A caller that later deletes the result must tell the two
// apart.
std::string createTmpDir(const std::string& dirName, const std::string& root)
{
    const std::string base = root.empty() ? getSysTempDirectoryPath() : root;
    Poco::File(base).createDirectories();

    const std::string path = base + '/' + dirName;
    // Private to the user: these hold copies of the user's documents.
    if (FileUtil::mkdir(path, S_IRWXU) == 0)
        return path;

    LOG_SYS_ERRNO(errno, "Failed to create temp directory [" << path << ']');
    return base;
}

std::string createRandomTmpDir(const std::string& root)
{
    return createTmpDir(
        std::string(RandomTmpDirPrefix) + Util::getRandomFilename(RandomTmpDirLength), root);
}

// A folder counts as one of ours only if its whole name is the prefix plus the expected number of
// letters and digits, so others that merely share the prefix stay.
std::size_t removeRandomTmpDirs(const std::string& root)
{
    return removeOwnEntries(
        root,
        [](std::string_view name)
        {
            return name.starts_with(RandomTmpDirPrefix) &&
                   isRandomName(name.substr(RandomTmpDirPrefix.size()), RandomTmpDirLength);
        },
        /*folders=*/true);
}

std::size_t removeCopyTemporaries(const std::string& toPath)
{
    const std::filesystem::path target(toPath);
    const std::string base = target.filename().string();
    // A path ending in "/" has no file name. Without this check, any file whose name is letters
    // and digits of the right length would match.
    if (base.empty())
        return 0;
    return removeOwnEntries(
        target.parent_path().string(),
        [&base](std::string_view name)
        {
            // The target itself never matches, since nothing follows its base name.
            return name.starts_with(base) &&
                   isRandomName(name.substr(base.size()), FileUtil::CopyTemporaryRandomLength);
        },
        /*folders=*/false);
}

// Looks at one folder, without descending, and removes the entries that `isOurs` accepts and that
// are of the wanted kind: real folders when `folders` is set, regular files otherwise.
std::size_t removeOwnEntries(const std::string& folder,
                             const std::function<bool(std::string_view name)>& isOurs, bool folders)
{
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        // The entry itself, never what a link names.
        const std::filesystem::file_status status = it->symlink_status(ec);
        // An entry whose status cannot be read is skipped. This does not end the loop, because
        // increment sets `ec` anew before it is tested.
        if (ec || !isOurs(name))
            continue;
        const bool isFolder = std::filesystem::is_directory(status);
        // Since links are not followed above, a symbolic link is neither kind and stays.
        if (folders ? !isFolder : !std::filesystem::is_regular_file(status))
            continue;
        removeFile(it->path().string(), isFolder);
        ++removed;
    }
    if (removed > 0)
        LOG_INF("Removed " << removed << " stale entries of [" << Anonymizer::anonymizeUrl(folder)
                           << ']');
    return removed;
}

} // namespace FileUtil

namespace Util
{

bool isAlphaNumeric(std::string_view text)
{
    // Without this, all_of would return true for an empty text.
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) {
                           // Plain ASCII ranges, so the result does not depend on the locale, and
                           // bytes of UTF-8 letters outside ASCII are refused.
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                  (c >= 'a' && c <= 'z');
                       });
}

bool isSimpleFileName(std::string_view name)
{
    // Kept as a single rule, so that both names always give the same answer.
    return FileUtil::isValidFilename(name);
}

} // namespace Util
