/*
 * Keeps dated copies of documents in one directory per document below a configured root, and
 * tracks them in an index held in memory. A background request goes from `snapshot` through a
 * detached worker to `snapshotSync`, which decides under the store mutex, copies without it, then
 * locks again, makes room, renames the copy into place, indexes it and thins the older versions.
 * Listing, export and deletion work on the same index under the same mutex. `initialise` must
 * succeed first; until then snapshots are refused and the other calls find nothing.
 */
#include "common/VersionStore.hpp"

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/SpookyHash.hpp"
#include "common/Util.hpp"

#include <Poco/JSON/Object.h>

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace versioning
{

namespace
{

// One tick is 100 nanoseconds. Version times count ticks from the Unix epoch, as the conversion in
// `exportVersion` relies on.
constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t TicksPerHour = 3600 * TicksPerSecond;
constexpr std::int64_t TicksPerDay = 24 * TicksPerHour;

/// Free-name searches give up here rather than spin while holding the store mutex.
constexpr int MaxNameTries = 10'000;

/// The random letters and digits after the document's key in a snapshot's copy in the making.
constexpr std::size_t TemporaryRandomLength = 12;

using SyncPoint = std::function<void(std::string_view)>;

/// The one store of the process. Never destroyed: detached snapshot threads may outlive main.
struct Store
{
    Mutex mutex;
    // Replaced as a whole by `initialise`, so code that releases the mutex must compare what it
    // relied on after locking again.
    Config config GUARDED_BY(mutex);
    // Enough for listing, export and deletion; new snapshots also need `config.enabled`.
    bool initialised GUARDED_BY(mutex) = false;
    // The sum of the sizes of the indexed versions. Neither meta.json nor a copy in the making is
    // counted.
    std::uint64_t storeBytes GUARDED_BY(mutex) = 0;
    // Keyed by `docKeyForPath` of the resolved path. Each version list is kept oldest first, so
    // `back()` is the newest.
    std::map<std::string, DocEntry> index GUARDED_BY(mutex);
    // Paths that have a background worker, spelled as the caller gave them. Two spellings of one
    // document can therefore have two workers at once, which is one reason `snapshotSync` checks
    // again after its copy.
    std::set<std::string> inFlight GUARDED_BY(mutex);
    // Paths asked for again while their worker runs, with the force flag for the one further run
    // that answers all those requests.
    std::map<std::string, bool> pending GUARDED_BY(mutex);
    // Resolved paths already logged as too large, so that repeated saves of a big document log it
    // once.
    std::set<std::string> sizeWarned GUARDED_BY(mutex);
    /// Read with the store mutex held, so that each step sees one time.
    ClockForTest<TickClock> clock;
    // Copied out under the mutex and called without it, so the function may itself call into the
    // store.
    SyncPoint syncPoint GUARDED_BY(mutex);
};

Store& store()
{
    // The language guarantees a single construction even when first calls race; the pointer is
    // never deleted.
    static Store* const instance = new Store();
    return *instance;
}

using Lock = UniqueMutexLock;

// --- Helpers, all with the store mutex held -------------------------------------------------

bool isActive(const Store& s) REQUIRES(s.mutex)
{
    return s.initialised && s.config.enabled;
}

std::int64_t now(const Store& s) REQUIRES(s.mutex)
{
    return s.clock.now();
}

std::string fileNameOf(const std::string& path)
{
    // Both separators count. A path without one is its own name, and a path ending in one gives an
    // empty name.
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string documentDir(const Store& s, const std::string& key) REQUIRES(s.mutex)
{
    return s.config.root + '/' + key;
}

std::string versionPath(const Store& s, const std::string& key, const std::string& name)
    REQUIRES(s.mutex)
{
    return s.config.root + '/' + key + '/' + name;
}

std::string newestVersionName(const Store& s, const std::string& key) REQUIRES(s.mutex)
{
    // An empty result stands for "no version yet". `snapshotSync` compares the names from before
    // and after its copy to notice that the document's history changed meanwhile.
    const auto it = s.index.find(key);
    if (it == s.index.end() || it->second.versions.empty())
        return std::string();
    return it->second.versions.back().name;
}

/// The extension versions of `path` get.
std::string versionExtension(const std::string& path)
{
    const std::string extension = FileUtil::extractFileExtension(path);
    // The extension becomes part of a file name in the store, so only short plain ones pass. An
    // empty one fails `isAlphaNumeric` and gives "dat", as does one of 11 characters.
    return extension.size() <= 10 && Util::isAlphaNumeric(extension) ? extension : "dat";
}

bool ensureDirectory(const std::string& dir)
{
    // Turns a filesystem error into false so that callers can take their normal failure path;
    // other exceptions pass through.
    try
    {
        FileUtil::createDirectories(dir);
        return true;
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        LOG_ERR("VersionStore: cannot create directory [" << dir << "]: " << error.what());
    }
    return false;
}

void subtractBytes(Store& s, std::uint64_t bytes) REQUIRES(s.mutex)
{
    // Stops at zero: an unsigned wrap would make the store look enormous, and `makeSpace` would
    // then evict every document.
    s.storeBytes = s.storeBytes > bytes ? s.storeBytes - bytes : 0;
}

void sortVersions(std::vector<VersionInfo>& versions)
{
    // Oldest first. For equal times the shorter name goes first, which puts the plain stamp before
    // "-1" and "-2" before "-10", where a purely alphabetical order would put "-10" first.
    std::sort(versions.begin(), versions.end(),
              [](const VersionInfo& a, const VersionInfo& b)
              {
                  if (a.time != b.time)
                      return a.time < b.time;
                  if (a.name.size() != b.name.size())
                      return a.name.size() < b.name.size();
                  return a.name < b.name;
              });
}

void writeMeta(const Store& s, const std::string& key, const DocEntry& entry) REQUIRES(s.mutex)
{
    Poco::JSON::Object::Ptr meta = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    meta->set("displayName", entry.displayName);
    // The "key" field holds the resolved path, not the hashed key that names the directory. A
    // failed write is only logged, since the version itself is already in place.
    meta->set("key", entry.path);
    if (!FileUtil::writeFileAtomic(versionPath(s, key, "meta.json"),
                                   JsonUtil::stringifyObject(meta)))
        LOG_WRN("VersionStore: failed to write meta for [" << key << ']');
}

/// Whether the store decides against a new version of the candidate file, and why.
std::optional<SnapshotResult> isVersionDue(const Store& s, const std::string& key, bool force,
                                           std::int64_t now, const FileUtil::Stat& candidate,
                                           const std::string& candidatePath) REQUIRES(s.mutex)
{
    // `std::nullopt` means go ahead. A document without versions gets one whatever the time or
    // content.
    const auto it = s.index.find(key);
    if (it == s.index.end() || it->second.versions.empty())
        return std::nullopt;
    const VersionInfo& newest = it->second.versions.back();
    // `force` waives only the waiting time; an identical file is still refused below. With an
    // interval of 60 seconds the newest version must be at least 600,000,000 ticks old.
    if (!force &&
        now - newest.time <
            static_cast<std::int64_t>(s.config.minVersionIntervalSeconds) * TicksPerSecond)
        return SnapshotResult::TooRecent;

    const std::string newestPath = versionPath(s, key, newest.name);
    // If the newest version's file has vanished there is nothing to compare with, so a new version
    // is due.
    const FileUtil::Stat stored(newestPath);
    if (stored.missing() || candidate.missing())
        return std::nullopt;
    // Different sizes prove a change without reading either file; the contents are compared only
    // when the sizes match.
    if (stored.isDirectory() || candidate.isDirectory() || stored.size() != candidate.size())
        return std::nullopt;
    if (FileUtil::compareFileContents(newestPath, candidatePath))
        return SnapshotResult::Unchanged;
    return std::nullopt;
}

void deleteVersions(Store& s, DocEntry& entry, const std::string& key,
                    const std::vector<std::size_t>& newestFirstIndices) REQUIRES(s.mutex)
{
    // The indices count from the newest version while `entry.versions` runs from the oldest, so
    // each is mirrored: of 5 versions, index 4 is position 0, the oldest. Indices beyond the list
    // are ignored.
    const std::size_t count = entry.versions.size();
    std::vector<bool> marked(count, false);
    for (const std::size_t i : newestFirstIndices)
        if (i < count)
            marked[count - 1 - i] = true;

    std::vector<VersionInfo> kept;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Only a kept version is moved from; a dropped one is still needed for its file name and
        // size.
        VersionInfo& version = entry.versions[i];
        if (!marked[i])
        {
            kept.push_back(std::move(version));
            continue;
        }
        LOG_DBG("VersionStore: pruning [" << version.name << "] of [" << entry.displayName << ']');
        FileUtil::removeFile(versionPath(s, key, version.name));
        subtractBytes(s, version.size);
    }
    entry.versions = std::move(kept);
}

void pruneVersions(Store& s, const std::string& key, DocEntry& entry, std::int64_t now)
    REQUIRES(s.mutex)
{
    // `thinVersions` expects the newest first and returns indices in that order, which is also the
    // order `deleteVersions` takes.
    const std::vector<VersionInfo> newestFirst(entry.versions.rbegin(), entry.versions.rend());
    deleteVersions(s, entry, key, thinVersions(newestFirst, now, s.config.maxVersionsPerDocument));
}

void removeDocumentEntry(Store& s, const std::string& key) REQUIRES(s.mutex)
{
    // `key` may be the index's own copy, which the erase below destroys.
    const std::string dir = documentDir(s, key);
    const auto it = s.index.find(key);
    if (it != s.index.end())
    {
        // The sizes are summed before the entry goes, as the erase destroys the list they are read
        // from.
        std::uint64_t bytes = 0;
        for (const VersionInfo& version : it->second.versions)
            bytes += version.size;
        subtractBytes(s, bytes);
        s.index.erase(it);
    }
    // Also what an earlier run left under this key.
    FileUtil::removeFile(dir, true);
}

void makeSpace(Store& s, std::uint64_t incoming) REQUIRES(s.mutex)
{
    // The most the store may hold before the new version arrives: with a cap of 100 and 30
    // incoming, 70. The comparison keeps the unsigned subtraction from wrapping when the newcomer
    // alone exceeds the cap.
    const std::uint64_t target =
        incoming > s.config.maxStoreSize ? 0 : s.config.maxStoreSize - incoming;

    // Thin first: the document with the most versions loses its oldest, until every document is
    // down to one.
    while (s.storeBytes > target)
    {
        // `end()` stands for "no document has two versions", which ends the thinning.
        std::map<std::string, DocEntry>::iterator chosen = s.index.end();
        for (auto it = s.index.begin(); it != s.index.end(); ++it)
        {
            const std::vector<VersionInfo>& versions = it->second.versions;
            if (versions.size() < 2)
                continue;
            if (chosen == s.index.end())
            {
                chosen = it;
                continue;
            }
            const std::vector<VersionInfo>& best = chosen->second.versions;
            // Among documents with equally many versions, the one whose oldest version is older
            // gives way.
            if (versions.size() > best.size() ||
                (versions.size() == best.size() && versions.front().time < best.front().time))
                chosen = it;
        }
        if (chosen == s.index.end())
            break;
        // Counted from the newest, the last index is the oldest version.
        deleteVersions(s, chosen->second, chosen->first, {chosen->second.versions.size() - 1});
    }

    // Then evict whole documents, the least recently versioned first.
    const auto newestTime = [](const DocEntry& entry)
    {
        // An entry without versions counts as the oldest of all and is evicted first.
        return entry.versions.empty() ? std::numeric_limits<std::int64_t>::min()
                                      : entry.versions.back().time;
    };
    // Each round removes one entry, so the loop ends even if the target is never reached. The
    // document about to be stored can be among those evicted.
    while (s.storeBytes > target && !s.index.empty())
    {
        auto chosen = s.index.begin();
        for (auto it = std::next(s.index.begin()); it != s.index.end(); ++it)
        {
            if (newestTime(it->second) < newestTime(chosen->second))
                chosen = it;
        }
        LOG_INF("VersionStore: evicting all versions of [" << chosen->second.displayName
                                                           << "] to enforce the store cap");
        const std::string key = chosen->first;
        removeDocumentEntry(s, key);
    }
}

/// Copies `source` to `target`, retrying once, and keeps the copy only when the source's size and
/// modification time (to the nanosecond) did not change meanwhile.
bool copyVerified(const std::string& source, const std::string& target, const SyncPoint& syncPoint)
{
    // Only a source that changed during the copy is worth a second attempt; a source that cannot
    // be examined or a failed copy ends the call at once.
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        const FileUtil::Stat before(source);
        if (before.bad())
            return false;
        if (!FileUtil::copyAtomic(source, target, false))
            return false;
        if (syncPoint)
            syncPoint("copied");
        const FileUtil::Stat after(source);
        // Comparing nanoseconds too catches a save of the same size within the same second.
        const struct timespec& was = before.sb().st_mtim;
        const struct timespec& is = after.sb().st_mtim;
        if (after.good() && after.size() == before.size() && is.tv_sec == was.tv_sec &&
            is.tv_nsec == was.tv_nsec)
            return true;
        LOG_WRN("VersionStore: [" << source << "] changed while copying; "
                                  << (attempt == 1 ? "retrying" : "giving up"));
        // The copy may mix old and new content, so it must not survive a failed check.
        FileUtil::removeFile(target);
    }
    return false;
}

/// Step 16 of a snapshot: a free name for the new version, or "" when none was found.
std::string freeVersionName(const Store& s, const std::string& key, const DocEntry& entry,
                            const std::string& stamp, const std::string& extension)
    REQUIRES(s.mutex)
{
    // Tries "20261226-043915.odt", then "20261226-043915-1.odt", "-2" and so on up to "-9999".
    std::string name = stamp + '.' + extension;
    for (int n = 1; n <= MaxNameTries; ++n)
    {
        const bool listed =
            std::any_of(entry.versions.begin(), entry.versions.end(),
                        [&name](const VersionInfo& version) { return version.name == name; });
        // The disk is asked as well as the index, because the directory can hold files the index
        // does not know, and the later rename would silently replace one of them.
        if (!listed && FileUtil::Stat(versionPath(s, key, name)).missing())
            return name;
        name = stamp + '-' + std::to_string(n) + '.' + extension;
    }
    return std::string();
}

void snapshotWorker(std::string path, bool force)
{
    // Runs until no request is left for the path, so a save that arrives during a copy still gets
    // its own snapshot.
    Store& s = store();
    for (;;)
    {
        // An exception leaving a detached thread would end the process, and the path would
        // otherwise stay marked as in flight.
        try
        {
            snapshotSync(path, force);
        }
        catch (const std::exception& exception)
        {
            LOG_ERR("VersionStore: snapshot of [" << path << "] failed: " << exception.what());
        }

        // Looking for a pending request and clearing the in-flight mark happen under one lock. A
        // concurrent `snapshot` therefore either leaves a request that is found here or sees the
        // mark gone and starts a new worker; none is lost between the two.
        const Lock lock(s.mutex);
        const auto it = s.pending.find(path);
        if (it == s.pending.end())
        {
            s.inFlight.erase(path);
            return;
        }
        // The further run uses the force flag gathered while this one was busy, not the flag it
        // started with.
        force = it->second;
        s.pending.erase(it);
    }
}

/// Whether `name` is that of a snapshot's copy in the making ("<key>" and random letters and
/// digits), or of the temporary that copy itself goes through.
bool isSnapshotTemporary(std::string_view name)
{
    // The length of `docKeyForPath`'s result. A copy in the making has 16 + 12 = 28 characters, so
    // a document's directory, named by the key alone, does not match.
    constexpr std::size_t KeyLength = 16;
    constexpr std::size_t CopyLength = KeyLength + TemporaryRandomLength;
    if (name.size() != CopyLength &&
        name.size() != CopyLength + FileUtil::CopyTemporaryRandomLength)
        return false;
    const std::string_view key = name.substr(0, KeyLength);
    return key.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
           Util::isAlphaNumeric(name.substr(KeyLength));
}

} // namespace

bool initialise(const Config& config)
{
    // A failure returns before the store is touched, so an earlier configuration stays in force.
    if (config.root.empty() || !ensureDirectory(config.root))
        return false;
    // A snapshot killed midway leaves its copy, and maybe that copy's own temporary.
    FileUtil::removeOwnEntries(config.root, isSnapshotTemporary, /*folders=*/false);
    Store& s = store();
    const Lock lock(s.mutex);
    // Only the configuration is replaced; the index and the byte count stay as they are.
    s.config = config;
    s.initialised = true;
    return true;
}

bool isEnabled()
{
    Store& s = store();
    const Lock lock(s.mutex);
    return isActive(s);
}

SnapshotResult snapshotSync(const std::string& path, bool force)
{
    // The mutex is held except during the copy. Everything read before that gap is either saved in
    // a local or checked again after it.
    Store& s = store();
    Lock lock(s.mutex);
    if (!isActive(s))
        return SnapshotResult::Disabled;

    // The key, display name and size warning use the resolved path, while the file itself is read
    // through the path as given.
    const std::string resolved = FileUtil::resolvePath(path);
    for (const std::string& prefix : s.config.excludedPrefixes)
    {
        // Both spellings are tested, so a path that leads into an excluded place is caught as well
        // as one that names it. An empty prefix is skipped because every path starts with it and
        // nothing would be versioned.
        if (!prefix.empty() && (path.starts_with(prefix) || resolved.starts_with(prefix)))
            return SnapshotResult::Excluded;
    }

    const FileUtil::Stat source(path);
    if (!source.isFile())
        return SnapshotResult::Failed;

    const std::uint64_t size = static_cast<std::uint64_t>(source.size());
    // A file larger than the whole store is refused here; otherwise `makeSpace` would evict every
    // document for it and still not fit it.
    if (size > s.config.maxFileSize || size > s.config.maxStoreSize)
    {
        // `second` is true only the first time the path is inserted.
        if (s.sizeWarned.insert(resolved).second)
        {
            const bool file = size > s.config.maxFileSize;
            LOG_INF("VersionStore: not versioning ["
                    << resolved << "]: " << size << " exceeds the "
                    << (file ? "file size limit of " : "store size limit of ")
                    << (file ? s.config.maxFileSize : s.config.maxStoreSize));
        }
        return SnapshotResult::TooLarge;
    }

    const std::string key = docKeyForPath(resolved);
    const std::string displayName = fileNameOf(resolved);
    const std::int64_t time = now(s);

    // Asked before the copy to spare it when the version is not due.
    if (const auto decided = isVersionDue(s, key, force, time, source, path))
        return *decided;

    if (!FileUtil::checkDiskSpace(s.config.root))
    {
        LOG_WRN("VersionStore: not versioning [" << resolved << "]: low disk space");
        return SnapshotResult::Failed;
    }

    // The root and the newest version's name are remembered to detect, after the copy, that the
    // store was set up anew or the document's history changed.
    const std::string root = s.config.root;
    const std::string newest = newestVersionName(s, key);
    // Placed below the root because a rename works only within one filesystem. The random part
    // keeps two simultaneous snapshots of one document apart.
    const std::string temporary = root + '/' + key + Util::getRandomFilename(TemporaryRandomLength);
    const SyncPoint syncPoint = s.syncPoint;

    // The copy, the one long step, runs without the mutex; what it finds is checked again after.
    lock.unlock();
    if (syncPoint)
        syncPoint("copying");
    bool copied = false;
    // An exception is turned into a failed copy so that the mutex is taken again and the temporary
    // removed below.
    try
    {
        copied = copyVerified(path, temporary, syncPoint);
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("VersionStore: copy of [" << path << "] failed: " << exception.what());
    }
    lock.lock();

    const FileUtil::Stat copy(temporary);
    if (!copied || !copy.isFile())
    {
        LOG_ERR("VersionStore: failed to snapshot [" << resolved << ']');
        FileUtil::removeFile(temporary);
        return SnapshotResult::Failed;
    }
    // The store was switched off or moved to another root during the copy, so this copy no longer
    // belongs to it.
    if (!isActive(s) || s.config.root != root)
    {
        FileUtil::removeFile(temporary);
        return SnapshotResult::Disabled;
    }
    // Another snapshot of this document may have finished first. The copy, not the source, is now
    // the candidate, as it is what would be stored and the source may have changed since.
    if (newestVersionName(s, key) != newest)
    {
        if (const auto decided = isVersionDue(s, key, force, time, copy, temporary))
        {
            FileUtil::removeFile(temporary);
            return *decided;
        }
    }

    // The size is taken from the copy, because a retry may have copied a file that differs from
    // the one first measured.
    const std::uint64_t copySize = static_cast<std::uint64_t>(copy.size());
    makeSpace(s, copySize);

    // Must follow `makeSpace`, which may have evicted this very document and destroyed an earlier
    // reference. `[]` creates an empty entry for a new document; the failure path below removes it
    // again.
    DocEntry& entry = s.index[key];
    const std::string name =
        freeVersionName(s, key, entry, Util::getTimestampForFilename(TickClock::toTimePoint(time)),
                        versionExtension(path));
    // The steps run in order: a free name, the directory, then the rename that puts the finished
    // copy in place. If one fails, the rest are skipped and control reaches the cleanup at the
    // end.
    if (name.empty())
        LOG_ERR("VersionStore: no free version name for [" << resolved << "] after " << MaxNameTries
                                                           << " tries");
    else if (ensureDirectory(documentDir(s, key)) &&
             ::rename(temporary.c_str(), versionPath(s, key, name).c_str()) == 0)
    {
        // Written for a new entry and when the display name differs, not for each version.
        if (entry.path.empty() || entry.displayName != displayName)
        {
            entry.path = resolved;
            entry.displayName = displayName;
            writeMeta(s, key, entry);
        }
        entry.versions.push_back(VersionInfo{name, time, copySize});
        s.storeBytes += copySize;
        // `time` was read before the copy, so a snapshot that overtook this one may carry a later
        // time; appending alone would not keep the order.
        sortVersions(entry.versions);
        LOG_DBG("VersionStore: snapshotted [" << resolved << "] as [" << name << ']');
        // Comes last so that the new version takes part in the thinning.
        pruneVersions(s, key, entry, time);
        return SnapshotResult::Created;
    }

    LOG_ERR("VersionStore: failed to snapshot [" << resolved << ']');
    FileUtil::removeFile(temporary);
    // Only an entry with no version is dropped; a document with earlier versions keeps them.
    if (entry.versions.empty())
        removeDocumentEntry(s, key);
    return SnapshotResult::Failed;
}

void snapshot(std::string path, bool force)
{
    Store& s = store();
    Lock lock(s.mutex);
    if (!isActive(s))
        return;
    // A path with a running worker gets no second thread. The request is noted instead, and force
    // sticks: an unforced and a forced request together make one forced run.
    if (!s.inFlight.insert(path).second)
    {
        bool& pendingForce = s.pending[path];
        pendingForce = pendingForce || force;
        return;
    }
    lock.unlock();

    // Starting a thread can fail. Without undoing the mark, later requests for this path would
    // only be noted, with no worker to pick them up.
    try
    {
        std::thread(snapshotWorker, path, force).detach();
    }
    catch (...)
    {
        lock.lock();
        s.inFlight.erase(path);
        throw;
    }
}

// Returns the indices to drop, in ascending order. Versions younger than an hour are kept; beyond
// that one per hour up to a day, one per day up to 30 days, one per 7 days up to 91 and one per 30
// days up to 365. Older ones are dropped, but the three newest stay at any age. The cap is applied
// afterwards.
std::vector<std::size_t> thinVersions(const std::vector<VersionInfo>& newestFirst, std::int64_t now,
                                      std::uint64_t cap)
{
    struct Tier
    {
        std::int64_t upTo;   ///< ages below this belong to the tier
        std::int64_t bucket; ///< bucket length
    };
    static constexpr Tier Tiers[] = {{TicksPerDay, TicksPerHour},
                                     {30 * TicksPerDay, TicksPerDay},
                                     {91 * TicksPerDay, 7 * TicksPerDay},
                                     {365 * TicksPerDay, 30 * TicksPerDay}};
    // The buckets already filled, one set for each tier.
    std::set<std::int64_t> taken[std::size(Tiers)];

    const std::size_t count = newestFirst.size();
    std::vector<bool> kept(count, true);
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::int64_t time = newestFirst[i].time;
        const std::int64_t age = now - time;
        if (age >= TicksPerHour)
        {
            kept[i] = false;
            for (std::size_t t = 0; t < std::size(Tiers); ++t)
            {
                if (age < Tiers[t].upTo)
                {
                    // Buckets divide the version's time, not its age, so their borders do not move
                    // as `now` advances. The first to arrive is the newest and wins: at 13:00,
                    // versions from 10:50 and 10:10 share the bucket of hour 10, and 10:50 stays.
                    kept[i] = taken[t].insert(time / Tiers[t].bucket).second;
                    break;
                }
            }
        }
        // Runs after the bucket was claimed, so a protected version still displaces an older one
        // in its bucket.
        if (i < 3)
            kept[i] = true;
    }

    std::vector<std::size_t> list;
    for (std::size_t i = 0; i < count; ++i)
        if (kept[i])
            list.push_back(i);
    // While over the cap, drops the version closest in time to its next newer neighbour, where the
    // loss of detail is least. Gaps are measured anew each round because a removal widens the next
    // one.
    while (list.size() > cap && list.size() >= 2)
    {
        std::size_t best = 0;
        std::int64_t bestGap = 0;
        for (std::size_t j = 1; j < list.size(); ++j)
        {
            // The three newest are not candidates, so a cap below three is not reached.
            if (list[j] < 3)
                continue;
            const std::int64_t gap =
                (newestFirst[list[j - 1]].time - newestFirst[list[j]].time) / TicksPerSecond;
            // 0 means no candidate yet, which is unambiguous since `j` starts at 1. On equal gaps
            // the newer candidate goes.
            if (best == 0 || gap < bestGap)
            {
                best = j;
                bestGap = gap;
            }
        }
        if (best == 0)
            break;
        kept[list[best]] = false;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(best));
    }

    std::vector<std::size_t> dropped;
    for (std::size_t i = 0; i < count; ++i)
        if (!kept[i])
            dropped.push_back(i);
    return dropped;
}

std::vector<VersionInfo> listVersions(const std::string& path)
{
    Store& s = store();
    const Lock lock(s.mutex);
    if (!s.initialised)
        return {};
    const auto it = s.index.find(docKeyForPath(FileUtil::resolvePath(path)));
    // A copy, oldest first, which the caller can use without the mutex.
    return it == s.index.end() ? std::vector<VersionInfo>() : it->second.versions;
}

std::string exportVersion(const std::string& path, const std::string& versionName)
{
    Store& s = store();
    // Held through the copy as well, so the version cannot be pruned or evicted while it is being
    // read.
    const Lock lock(s.mutex);
    if (!s.initialised || s.config.exportFolder.empty())
        return std::string();
    if (versionName.find('/') != std::string::npos)
        return std::string();

    const std::string key = docKeyForPath(FileUtil::resolvePath(path));
    const auto entry = s.index.find(key);
    if (entry == s.index.end())
        return std::string();
    // Only a name found in the index is exported, so an arbitrary file in the document's directory
    // cannot be requested.
    const auto version =
        std::find_if(entry->second.versions.begin(), entry->second.versions.end(),
                     [&versionName](const VersionInfo& v) { return v.name == versionName; });
    if (version == entry->second.versions.end())
        return std::string();

    std::string base =
        entry->second.displayName.empty() ? fileNameOf(path) : entry->second.displayName;
    std::string extension;
    const std::size_t dot = base.rfind('.');
    // "report.odt" splits into "report" and ".odt". A name whose only dot comes first, such as
    // ".profile", stays whole.
    if (dot != std::string::npos && dot != 0)
    {
        extension = base.substr(dot);
        base.resize(dot);
    }

    const time_t seconds = static_cast<time_t>(version->time / TicksPerSecond);
    struct tm local
    {
    };
    char stamp[64] = "";
    // The exported name shows local time, while the names inside the store use UTC. If the
    // conversion fails, the parentheses stay empty.
    if (::localtime_r(&seconds, &local) != nullptr)
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H.%M", &local);

    if (!ensureDirectory(s.config.exportFolder))
        return std::string();

    // For example "report (2026-12-26 04.39).odt". The stamp stops at minutes, so another export
    // of the same minute needs a number: "report (2026-12-26 04.39) (2).odt".
    const std::string stem = s.config.exportFolder + '/' + base + " (" + stamp + ')';
    std::string target = stem + extension;
    for (int n = 2; !FileUtil::Stat(target).missing(); ++n)
    {
        if (n > MaxNameTries)
        {
            LOG_ERR("VersionStore: no free name to export [" << versionName << "] after "
                                                             << MaxNameTries << " tries");
            return std::string();
        }
        target = stem + " (" + std::to_string(n) + ')' + extension;
    }

    if (FileUtil::copyAtomic(versionPath(s, key, versionName), target, false))
        return target;
    LOG_ERR("VersionStore: failed to export [" << versionName << ']');
    return std::string();
}

void deleteDocumentVersions(const std::string& path)
{
    Store& s = store();
    const Lock lock(s.mutex);
    // Works on a disabled store too, so existing versions can still be removed.
    if (s.initialised)
        removeDocumentEntry(s, docKeyForPath(FileUtil::resolvePath(path)));
}

std::uint64_t getStoreSize()
{
    Store& s = store();
    const Lock lock(s.mutex);
    return s.storeBytes;
}

std::string docKeyForPath(const std::string& resolvedPath)
{
    std::uint64_t hash1 = 0;
    std::uint64_t hash2 = 0;
    SpookyHash::Hash128(resolvedPath.data(), resolvedPath.size(), &hash1, &hash2);
    // 16 hexadecimal digits and the terminating NUL. Leading zeros keep the length fixed, which
    // `isSnapshotTemporary` depends on: a hash of 0x1a gives "000000000000001a". The second half
    // of the hash is not used.
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash1);
    return text;
}

void resetForTest()
{
    Store& s = store();
    const Lock lock(s.mutex);
    // Forgets the state in memory only; files on disk, the test clock and the sync point stay.
    s.config = Config();
    s.initialised = false;
    s.storeBytes = 0;
    s.index.clear();
    s.inFlight.clear();
    s.pending.clear();
    s.sizeWarned.clear();
}

void setClockForTest(ClockForTest<TickClock>::Function clock)
{
    store().clock.set(std::move(clock));
}

void setSyncPointForTest(std::function<void(std::string_view point)> syncPoint)
{
    Store& s = store();
    const Lock lock(s.mutex);
    s.syncPoint = std::move(syncPoint);
}

std::size_t backgroundSnapshotsForTest()
{
    Store& s = store();
    const Lock lock(s.mutex);
    // A worker clears its mark after its last run, so zero means no background snapshot is left to
    // wait for. Direct calls of `snapshotSync` are not counted.
    return s.inFlight.size();
}

} // namespace versioning
