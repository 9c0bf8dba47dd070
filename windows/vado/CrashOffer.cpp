// The dumps on disk and their offer: listing, the pending dump, handling and the "dont-ask"
// marker; see CrashReport.hpp.

#include "windows/vado/CrashReport.hpp"

#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace
{

// Applies to the "handled" folder alone; dumps still waiting in the dumps folder itself are not
// counted against it.
constexpr std::size_t HandledKept = 5;

/// The dumps folder and whether the pending dump was asked for.
class DumpsState
{
public:
    // With `again` false the taken flag stays as it is, so a repeated `install` changes the folder
    // without bringing a second offer.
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
        // Test and set happen under one lock, so two callers cannot both get the folder. An empty
        // folder leaves the flag unset: the answer is not used up before a folder is known.
        if (_pendingTaken || _folder.empty())
            return {};
        _pendingTaken = true;
        return _folder;
    }

private:
    mutable Mutex _mutex;
    std::u16string _folder GUARDED_BY(_mutex);
    bool _pendingTaken GUARDED_BY(_mutex) = false;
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
            // `localtime_r` counts years from 1900 and months from 0: March 2024 arrives as 124
            // and 2 and leaves as 2024 and 3. The result is meant for printing and no longer suits
            // `mktime` or `strftime`.
            local.tm_year += 1900;
            local.tm_mon += 1;
            return local;
        }
    }
    // Printed by the callers as "0000-00-00", so a missing file still gives text of the usual
    // shape.
    return tm{};
}

} // namespace

/// Makes `folder` (0700) with its parents and opens it without following a link; -1 (ERR) when
/// it cannot be, or when what stands there is a link, no folder, or not the user's. A folder of
/// the user's with a wider mode is made 0700.
int CrashReport::internal::openPrivateFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    // The error is not looked at here: if a parent is missing, the `mkdir` below fails and logs
    // it. The last folder is left to `mkdir` so that it has mode 0700 from the start.
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        LOG_ERR("Cannot make the folder [" << folder.string() << "]" << Log::sysErrorSuffix(errno));
        return -1;
    }
    // The checks below use this descriptor, not the path, so they describe the very folder that
    // was opened. On success the caller owns the descriptor and must close it.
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
    // The mask includes the set-id and sticky bits, so 02700 is reset just as 0755 is. A failed
    // change only warns, and the folder is still used.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        LOG_WRN("Cannot make the folder [" << folder.string() << "] private"
                                           << Log::sysErrorSuffix(errno));
    return fd;
}

void CrashReport::internal::useDumpsFolder(std::u16string folder, bool again)
{
    dumpsState().use(std::move(folder), again);
}

namespace CrashReport
{

void useFolderForTest(const std::u16string& dumpsFolder)
{
    dumpsState().use(dumpsFolder, true);
}

std::vector<std::u16string> listDumps(const std::u16string& folder)
{
    // Each time is read once, before sorting, so the order stays consistent even if a file changes
    // meanwhile.
    std::vector<std::pair<std::optional<fs::file_time_type>, fs::path>> found;
    std::error_code ec;
    // A folder that cannot be read gives an empty list; an error midway ends the loop with what
    // was found so far.
    for (fs::directory_iterator it(pathOf(folder), ec), end; !ec && it != end; it.increment(ec))
    {
        // Kept apart from `ec`, which the loop condition tests: one unreadable entry is skipped
        // without ending the listing.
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

// Claims the folder through `takeOnce`, so a call that finds no dumps uses up the answer too. The
// older dumps are swept before the marker is checked, and so leave the folder whether or not the
// newest is offered.
Pending takePending(const ui::Platform& platform)
{
    Pending pending;
    const std::u16string folder = dumpsState().takeOnce();
    if (folder.empty())
        return pending;
    std::vector<std::u16string> dumps = listDumps(folder);
    if (dumps.empty())
        return pending;
    // The list is sorted oldest first, so the newest is last. The moved-from string is popped
    // before the loop below can pass it to `markHandled`.
    const std::u16string newest = std::move(dumps.back());
    dumps.pop_back();
    for (const std::u16string& older : dumps)
        markHandled(older);

    std::error_code ec;
    const fs::file_status marker = fs::status(pathOf(folder) / "dont-ask", ec);
    // Anything named "dont-ask" counts, whatever its type or contents. If the check itself fails
    // with an unknown status, the marker counts as absent and the dump is offered.
    if (isStoreInstall() || (fs::status_known(marker) && marker.type() != fs::file_type::not_found))
    {
        LOG_INF("Crash dump " << Util::utf16ToUtf8(newest) << " kept, no prompt");
        markHandled(newest);
        return pending;
    }

    // The offered dump stays where it is until `markHandled` moves it; if the process ends first,
    // a later start can offer it again.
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
    // Opened only to create and check the folder; the move below works by path, so the descriptor
    // is closed at once. When the check fails, the dump stays where it was.
    const int handledFd = internal::openPrivateFolder(handled);
    if (handledFd < 0)
        return;
    ::close(handledFd);
    const fs::path dump = pathOf(dumpPath);
    std::error_code ec;
    // A rename keeps the last write time, so the pruning below goes by the age of the dump, not by
    // when it was handled. Pruning runs even if the move failed.
    fs::rename(dump, handled / dump.filename(), ec);

    std::vector<std::u16string> kept = listDumps(textOf(handled));
    // Adding to `i` avoids subtracting from an unsigned size, which would wrap with fewer than
    // five dumps. With seven, indexes 0 and 1 are removed; with three, none.
    for (std::size_t i = 0; i + HandledKept < kept.size(); ++i)
        fs::remove(pathOf(kept[i]), ec);
}

void setDontAsk()
{
    const std::u16string folder = dumpsState().folder();
    if (folder.empty())
        return;
    // Opening the stream creates the file and nothing is written. The dump already on offer is not
    // touched; the marker counts at the next `takePending` that answers.
    std::ofstream marker(pathOf(folder) / "dont-ask", std::ios::trunc);
}

std::u16string savedCopyName(const std::u16string& dumpPath)
{
    // Reads the file's time, so the dump must still be at `dumpPath`: after `markHandled` has
    // moved it, the old path gives "0000-00-00".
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

} // namespace CrashReport
