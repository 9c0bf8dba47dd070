// File-system operations on UTF-8 paths.
//
// Status queries, descriptors and streams opened on paths, removal of files and trees, directory
// creation, a careful byte copy and an atomic copy, content comparison, reading a whole file into
// memory, hashing a file's contents, and small operations on file names and file URIs.
//
// Paths are UTF-8 `std::string`s handed to the POSIX calls as they are; no operation rewrites a
// path's separators. Sizes and counts are 64-bit throughout, so files of 2 GiB and more behave.
//
// Threads: nothing here keeps state or takes a lock (apart from the test seam at the end), so
// every operation may run on any thread at the same time as any other. errno is the calling
// thread's own.
#pragma once

#include "common/Log.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <source_location>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Poco
{
class URI;
}

namespace FileUtil
{

/// The outcome of one status query (stat(2)) of a path. The record is zeroed before the query;
/// `errorCode()` is errno as read right after it and means something only when the query failed.
class Stat
{
public:
    explicit Stat(const std::string& path);

    /// The query succeeded.
    bool good() const { return _res == 0; }
    bool bad() const { return !good(); }
    /// The query failed because the path, or a directory on the way to it, does not exist.
    bool missing() const { return bad() && (_errno == ENOENT || _errno == ENOTDIR); }
    bool isFile() const { return good() && S_ISREG(_sb.st_mode); }
    bool isDirectory() const { return good() && S_ISDIR(_sb.st_mode); }
    /// The size in bytes (0 when the query failed).
    std::int64_t size() const { return static_cast<std::int64_t>(_sb.st_size); }
    /// The modification time, to the nanosecond the file system keeps (the epoch when the query
    /// failed).
    std::chrono::system_clock::time_point modifiedTime() const
    {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(_sb.st_mtim.tv_sec) +
                std::chrono::nanoseconds(_sb.st_mtim.tv_nsec)));
    }
    /// The raw record.
    const struct stat& sb() const { return _sb; }
    /// The query's result: 0 or -1.
    int result() const { return _res; }
    /// errno after the query.
    int errorCode() const { return _errno; }

private:
    struct stat _sb;
    int _res;
    int _errno;
};

// ---------------------------------------------------------------------------------------------
// Path wrappers: each hands the path to the runtime and reports what it reports.

/// stat(2): 0, or -1 with errno.
int stat(const std::string& path, struct stat& sb);

/// open(2) with `flags` (close-on-exec added); `mode` applies when the file is created.
/// The descriptor, or -1 with errno.
int openFileAsFD(const std::string& path, int flags, mode_t mode = 0);

/// Opens `stream` for reading in binary mode plus `extraMode`; a failure sets its failbit.
void openInputStream(const std::string& path, std::ifstream& stream,
                     std::ios_base::openmode extraMode = std::ios_base::openmode());

/// Opens `stream` for writing in binary mode plus `extraMode`; a failure sets its failbit.
void openOutputStream(const std::string& path, std::ofstream& stream,
                      std::ios_base::openmode extraMode = std::ios_base::openmode());

/// Removes one file: 0, or -1 with errno.
int unlink(const std::string& path);

/// Renames `fromPath` to `toPath` unless `toPath` exists (EEXIST then). 0, or the errno of the
/// failure; FaultOp::Rename on `toPath` applies.
int renameNoReplace(const std::string& fromPath, const std::string& toPath);

/// Makes one directory: 0, or -1 with errno. FaultOp::MakeDirectory on `path` applies.
int mkdir(const std::string& path, mode_t mode = 0777);

/// Makes one directory; an existing directory is no error. Any other failure throws
/// std::filesystem::filesystem_error with the operation name "create_directory".
void createDirectory(const std::string& path);

/// Makes the directory and its missing parents. A failure throws
/// std::filesystem::filesystem_error with the operation name "create_directories".
void createDirectories(const std::string& path);

/// Removes `path` (and everything below it when `recursive`). A missing path is silent; other
/// failures are logged at ERR. Never throws.
void removeFile(const std::string& path, bool recursive = false);

/// Whether the existing file at `path` can be opened for reading and writing. Opens it without
/// creating or truncating it, and closes it at once. False (with an INF line) otherwise.
bool isWritable(const char* path);
inline bool isWritable(const std::string& path)
{
    return isWritable(path.c_str());
}

/// Reads from `fd` until `size` bytes have come, the end of the file is reached or a read fails.
/// EINTR is retried. The number of bytes read, or -1 when a read failed (also after a partial
/// read).
std::int64_t read(int fd, void* buffer, std::size_t size);

// ---------------------------------------------------------------------------------------------
// Copying, comparing, reading and hashing.

/// Copies `fromPath` to `toPath` in 64 KiB chunks; a new destination gets the source's
/// permission bits. A destination that this call opened is removed again on failure; one it
/// never opened (the source could not be opened or queried) is left alone, and a copy of a file
/// onto itself is refused without touching it. Errors are logged at ERR with the caller's
/// location; then `throwOnError` selects std::runtime_error (with the logged text) over false.
/// Paths in log lines pass through Anonymizer::anonymizeUrl.
bool copy(const std::string& fromPath, const std::string& toPath, bool log, bool throwOnError,
          Log::SourceLocationGetter callerLocation = std::source_location::current());

/// `copy` with logging on and throwing on failure.
void copyFileTo(const std::string& fromPath, const std::string& toPath);

/// The random letters and digits after the target's name in a copy's temporary.
inline constexpr std::size_t CopyTemporaryRandomLength = 12;

/// Copies `fromPath` to a temporary beside `toPath` (`toPath` + 12 random characters), flushes
/// it to disk and renames it to `toPath`. Never replaces an existing `toPath`: then, as on any
/// failure, it logs at ERR, leaves `toPath` as it was and no temporary behind, and returns false.
/// The copy has the source's mode, the umask not applied, and its group where the user may set
/// it. `preserveTimestamps` gives the copy the source's access and modification times. Never
/// throws.
bool copyAtomic(const std::string& fromPath, const std::string& toPath, bool preserveTimestamps,
                Log::SourceLocationGetter callerLocation = std::source_location::current());

/// copyAtomic that replaces an existing `toPath` in the final rename, so that a reader of
/// `toPath` finds the old file or the complete new one, never a missing or partial one. On
/// failure `toPath` is as it was and no temporary is left. Never throws.
bool copyAtomicReplacing(
    const std::string& fromPath, const std::string& toPath, bool preserveTimestamps,
    Log::SourceLocationGetter callerLocation = std::source_location::current());

/// Removes the temporaries that copies to `toPath` (copyAtomic, copyAtomicReplacing) killed
/// midway left beside it: regular files named `toPath` and 12 letters and digits. Nothing else
/// is touched. The number removed; never throws.
std::size_t removeCopyTemporaries(const std::string& toPath);

/// Removes the entries directly inside `folder` whose names `isOurs` accepts: regular files, or
/// with `folders` real folders with everything in them; links and anything else stay. The
/// number removed; a folder that cannot be listed has none. Never throws.
std::size_t removeOwnEntries(const std::string& folder,
                             const std::function<bool(std::string_view name)>& isOurs,
                             bool folders);

/// The name prefix of writeFileAtomic's temporaries: listings of a folder skip such files.
inline constexpr std::string_view AtomicWritePrefix = ".tvwrite~";

/// Replaces the file at `path` with `bytes`, so that the file holds either its old or its new
/// content whatever happens (a crash, a kill, a full disk): writes a temporary beside it
/// (AtomicWritePrefix, 12 random characters, "-" and the file's name), created with `mode`
/// (less the umask), flushes it to disk, renames it over `path` and flushes the folder. A
/// temporary of the same target left by an interrupted write is removed first. On any failure
/// it logs at ERR, leaves the old file and no temporary behind, and returns false. Never throws.
/// Concurrent writers of one target never mix their bytes; one of them may then fail.
[[nodiscard]] bool writeFileAtomic(const std::string& path, std::string_view bytes,
                                   mode_t mode = 0644);

/// Whether both files can be opened and hold the same bytes.
bool compareFileContents(const std::string& pathA, const std::string& pathB);

/// The usual maximum callers pass to readFile.
constexpr std::int64_t DefaultMaxFileRead = 256 * 1024;

/// Appends the whole file at `path` to `buffer` and returns the number of bytes appended, or -1
/// (with `buffer` back at its old length) when the file cannot be opened or queried, holds more
/// than `maxSize` bytes, or a read fails. Files whose status reports no size (pipes, /proc) are
/// read in growing passes from 4096 bytes. Spare capacity is released at the end.
std::int64_t readFile(const std::string& path, std::vector<char>& buffer,
                      std::int64_t maxSize = DefaultMaxFileRead);
std::int64_t readFile(const std::string& path, std::string& buffer,
                      std::int64_t maxSize = DefaultMaxFileRead);

/// The SHA-256 digest of the file's bytes in Base64 with padding (44 characters); "" with a WRN
/// line when the file cannot be opened or read.
std::string sha256Base64(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Names and paths.

/// What a document's path gets appended for the copy of it that a save hands to storage.
inline constexpr char UploadingSuffix[] = ".uploading";

/// The text after the last "." of the whole string ("old/file" for "dir.old/file"); "" without.
std::string extractFileExtension(const std::string& name);

/// False for "", ".", ".." and names holding a byte 0-31, 127, "/" or "\"; true otherwise.
bool isValidFilename(std::string_view name);

/// "/C:/x" gives "C:/x" (a drive path written as a URI path); every other path is unchanged.
std::string normalizeDrivePath(const std::string& path);

/// The local path of a file URI's authority and path: "//" + host + path for a non-empty host,
/// otherwise normalizeDrivePath(path).
std::string localPathFromUri(const std::string& host, const std::string& path);

/// The local path of a file URI's percent-decoded host and path on this machine: "" when the host
/// is neither empty nor "localhost" (here "//host/x" would be the local "/host/x"), otherwise
/// normalizeDrivePath(path).
std::string localPathOnThisHost(const std::string& host, const std::string& path);

/// The local file that a file URI names: localPathOnThisHost of its host and decoded path, so ""
/// for a uri of another host, and "" for a scheme other than "file" (a uri without scheme is
/// taken as a path). The one way from a file address to a file operation here.
std::string localPathOf(const Poco::URI& uri);

/// As above for a uri's text; "" also when the text does not parse as a URI.
std::string localPathOf(const std::string& uri);

/// The canonical absolute form of an existing path (symbolic links resolved), or nothing when
/// it cannot be resolved.
std::optional<std::string> tryRealPath(const std::string& path);

/// tryRealPath's value when it has one, else the path unchanged. Never fails.
std::string resolvePath(const std::string& path);

/// Whether the file system of `directory` has room for new files: false only when it reports
/// less than LowDiskSpaceBytes or no free inodes available to us. True when it cannot be asked.
bool checkDiskSpace(const std::string& directory);
constexpr std::int64_t LowDiskSpaceBytes = 16 * 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// Test seam. CI runs as root, for whom permission bits make nothing unwritable, so tests make
// an operation fail instead.

/// Operations a test can make fail. Open* and Read/Write are keyed by the path opened, read or
/// written (copy reads the source and writes the destination); Sync and Rename are the flush and
/// the rename of copyAtomic, keyed by its destination. writeFileAtomic keys all four of
/// OpenWrite, Write, Sync and Rename by its target, not by its temporary. MakeDirectory is
/// FileUtil::mkdir, keyed by the directory it makes.
enum class FaultOp
{
    OpenRead,
    OpenWrite,
    Read,
    Write,
    Sync,
    Rename,
    MakeDirectory
};

/// While alive, `op` on `path` fails with `errnoValue` as if the system had reported it; a
/// `path` ending in "/" stands for every file directly inside that folder.
/// Any thread may create one; costs one atomic load per operation when none is alive.
class FailForTest
{
public:
    FailForTest(FaultOp op, std::string path, int errnoValue);
    ~FailForTest();
    FailForTest(const FailForTest&) = delete;
    FailForTest& operator=(const FailForTest&) = delete;

private:
    std::uint64_t _id;
};

// ---- temporary directories, private to the user (mode 0700) ----

/// The system temporary directory: $TMPDIR (without one closing "/") when it is an absolute path
/// to a directory that the user can write to and enter, else "/tmp".
std::string getSysTempDirectoryPath();

/// Makes root + "/" + name with mode 0700 and returns its path. An empty root means the system
/// temporary directory; the root and its missing parents are created first (Poco's exceptions
/// reach the caller). On failure (also when the directory exists) logs ERR and returns the root.
std::string createTmpDir(const std::string& dirName, const std::string& root = std::string());

/// createTmpDir with the name "zira-" and 16 random letters and digits.
std::string createRandomTmpDir(const std::string& root = std::string());

/// Removes the folders createRandomTmpDir made in `root`, with everything in them; nothing of
/// any other name or kind. The number removed; never throws.
std::size_t removeRandomTmpDirs(const std::string& root);

} // namespace FileUtil
