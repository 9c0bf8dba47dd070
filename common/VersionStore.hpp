// The version store: earlier states of the documents the desktop edits, kept as plain file
// copies, thinned as they age and held under a size cap.
//
// Layout below `root` (joins with "/"):
//   root/<key>/                 one folder per document; <key> is docKeyForPath of its resolved
//                               path (16 lower-case hex digits)
//   root/<key>/<stamp>.<ext>    one version, a byte-for-byte copy; <stamp> is the version's time
//                               as "%Y%m%d-%H%M%S" UTC, <ext> the document's extension when it is
//                               1-10 ASCII letters and digits, else "dat"
//   root/<key>/<stamp>-<n>.<ext> a version whose plain name was taken (n = 1, 2, ...)
//   root/<key>/meta.json        {"displayName":...,"key":<resolved path>}, never read back
//   root/<key><12 random>       transient: the copy being made
// A version only ever appears under its name whole: copies are flushed and renamed into place.
//
// The index lives in memory only: versions of an earlier run are neither listed nor counted,
// though their names are never reused. Nothing initialises the store in the product; until
// `initialise` runs every operation answers as an empty, disabled store does.
//
// Threads: every public function may be called from any thread. One store mutex guards the
// configuration and all state; snapshotSync releases it while it copies the file, and exportVersion
// holds it through its copy. `snapshot` runs snapshotSync on a detached thread, one per path at a
// time.
#pragma once

#include "common/ClockForTest.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace versioning
{

/// The store's configuration.
struct Config
{
    std::string root;                          ///< an existing or creatable folder
    std::string exportFolder;                  ///< where exportVersion copies to; empty: none
    std::vector<std::string> excludedPrefixes; ///< paths starting with one are never versioned
    bool enabled = true;                       ///< new versions may be taken
    std::uint64_t minVersionIntervalSeconds = 600;
    std::uint64_t maxVersionsPerDocument = 120;
    std::uint64_t maxFileSize = 128ull << 20;
    std::uint64_t maxStoreSize = 4ull << 30;
};

/// One stored version.
struct VersionInfo
{
    std::string name;      ///< file name inside the document's folder
    std::int64_t time = 0; ///< when the snapshot began, 100-ns ticks since 1970 UTC
    std::uint64_t size = 0;
};

/// One document of the index.
struct DocEntry
{
    std::string path;                  ///< resolved path as last recorded
    std::string displayName;           ///< the path's file name
    std::vector<VersionInfo> versions; ///< by time, then name length, then name bytes
};

enum class SnapshotResult : std::uint8_t
{
    Created,   ///< a new version was stored
    Unchanged, ///< the newest version holds the same bytes
    TooRecent, ///< not forced, and the newest version is younger than the interval
    TooLarge,  ///< larger than the file or the store size limit
    Excluded,  ///< below an excluded prefix
    Disabled,  ///< not initialised or not enabled, or reconfigured during the copy
    Failed     ///< not a regular file, no room, the copy failed or could not be put in place
};

/// Sets the configuration and marks the store initialised, creating `root` when missing, and
/// removes the copies that snapshots killed midway left in `root` (the transient names above).
/// False, with the store left as it was, when `root` is empty or cannot be created.
[[nodiscard]] bool initialise(const Config& config);

/// Whether new versions may be taken: initialised and enabled.
bool isEnabled();

/// Takes a version of the file at `path` on the calling thread. Unless `force`, a version is
/// taken only when the newest one is at least the interval old.
SnapshotResult snapshotSync(const std::string& path, bool force);

/// snapshotSync on a background thread. Requests for a path whose snapshot runs collapse into one
/// further run, forced when any of them was. Throws when no thread can be started.
void snapshot(std::string path, bool force);

/// The versions of the document at `path`, oldest first.
std::vector<VersionInfo> listVersions(const std::string& path);

/// Copies the version `versionName` of the document at `path` into the export folder as
/// "<base> (<local %Y-%m-%d %H.%M>)<extension>", or " (2)", " (3)" ... when taken. The copy's
/// path, or "" for every failure (only a failed copy, a folder that cannot be made or no free
/// name is logged).
std::string exportVersion(const std::string& path, const std::string& versionName);

/// Removes every version of the document at `path`, and its folder.
void deleteDocumentVersions(const std::string& path);

/// The bytes the index's versions hold.
std::uint64_t getStoreSize();

/// The document key of a resolved path: the first half of its SpookyHash V2 128-bit hash (seeds
/// 0) as 16 lower-case hex digits.
std::string docKeyForPath(const std::string& resolvedPath);

// ---------------------------------------------------------------------------------------------
// Implementation details, open for tests.

/// The newest-first indices of `newestFirst` to drop at time `now` so that at most `cap` remain:
/// under an hour old all stay; then the newest of each hour (to 24 hours), day (to 30 days),
/// 7 days (to 91 days) and 30 days (to 365 days) bucket counted from 1970; older ones go; the
/// three newest always stay. Above the cap, the version (outside the newest three) closest in
/// whole seconds to its next newer kept one goes, the newer on a tie, until the cap is met.
std::vector<std::size_t> thinVersions(const std::vector<VersionInfo>& newestFirst, std::int64_t now,
                                      std::uint64_t cap);

/// Empties the index and every state and clears `initialised`; the clock and the sync point stay.
void resetForTest();

/// The store's "now" in 100-ns ticks since 1970 UTC; an empty function restores the system clock.
void setClockForTest(ClockForTest<TickClock>::Function clock);

/// Called with "copying" before a snapshot's copy (store mutex released) and with "copied" after
/// each copy attempt, before the source is checked again. Empty: none.
void setSyncPointForTest(std::function<void(std::string_view point)> syncPoint);

/// The number of paths whose background snapshot runs.
std::size_t backgroundSnapshotsForTest();

} // namespace versioning
