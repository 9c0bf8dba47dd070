// The desktop application's installation and data folders.

#include "common/DesktopPaths.hpp"

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Mutex.hpp"
#include "common/Util.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace DesktopPaths
{

namespace
{

struct Overrides
{
    Mutex mutex;
    std::string installationFolder GUARDED_BY(mutex);
    std::string appDataDir GUARDED_BY(mutex);
    std::optional<std::string> userName GUARDED_BY(mutex);
};

Overrides& overrides()
{
    static Overrides instance;
    return instance;
}

/// The shell folders `setShellFolders` installed.
std::atomic<const ShellFolders*> hostFolders{nullptr};

std::string withTrailingSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

/// Makes the directory `path` (0700) when it is missing; false, with an ERR line, when it cannot
/// be made or is a link, not a directory or not the user's. `makeError` gets the errno of a
/// folder that could not be made.
bool ensurePrivateDirectory(const std::string& path, int& makeError)
{
    if (FileUtil::mkdir(path, 0700) != 0 && errno != EEXIST)
    {
        makeError = errno;
        LOG_ERR("Cannot make the folder [" << path << "]: " << std::strerror(makeError));
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
    {
        const int error = errno;
        LOG_ERR("Cannot read the folder [" << path << "]: " << std::strerror(error));
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    {
        LOG_ERR("Refusing the folder [" << path
                                        << "]: it is a link, not a folder, or not the user's");
        return false;
    }
    return true;
}

} // namespace

const ShellFolders* setShellFolders(const ShellFolders* folders)
{
    return hostFolders.exchange(folders, std::memory_order_acq_rel);
}

std::string installationFolder()
{
    {
        Overrides& o = overrides();
        MutexLock lock(o.mutex);
        if (!o.installationFolder.empty())
            return o.installationFolder;
    }
    const ShellFolders* const folders = hostFolders.load(std::memory_order_acquire);
    return folders ? folders->programFolder() : std::string();
}

Poco::Path getAppDataDir()
{
    {
        Overrides& o = overrides();
        MutexLock lock(o.mutex);
        if (!o.appDataDir.empty())
            return Poco::Path::forDirectory(o.appDataDir);
    }
    const ShellFolders* const folders = hostFolders.load(std::memory_order_acquire);
    const std::string base = folders ? folders->userDataFolder() : std::string();
    if (base.empty())
        return Poco::Path();
    return Poco::Path::forDirectory(withTrailingSlash(base) + "Tarveldesk/");
}

std::optional<std::string> desktopUserName()
{
    {
        Overrides& o = overrides();
        MutexLock lock(o.mutex);
        if (o.userName)
            return o.userName->empty() ? std::nullopt : o.userName;
    }
    const ShellFolders* const folders = hostFolders.load(std::memory_order_acquire);
    return folders ? folders->userName() : std::nullopt;
}

std::string kitJailId(unsigned appDocId)
{
    return "kit-" + Util::encodeId(appDocId, 3, '0');
}

std::string getJailDocsDir(const std::string& jailId, int* makeError)
{
    int unread = 0;
    int& error = makeError != nullptr ? *makeError : unread;
    error = 0;
    if (jailId.empty() || jailId == "." || jailId == ".." ||
        jailId.find('/') != std::string::npos || jailId.find('\0') != std::string::npos)
    {
        LOG_ERR("Refusing the jail id [" << jailId << "] as a folder name");
        return {};
    }
    std::string path = getAppDataDir().toString();
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    // The folders the application data folder lives in are the system's, not ours to check.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    for (const std::string& level :
         {std::string(), std::string("jails"), jailId, std::string("docs")})
    {
        if (!level.empty())
            path += '/' + level;
        if (!ensurePrivateDirectory(path, error))
            return {};
    }
    return path + '/';
}

namespace
{

/// The folder of the kit jails, without its closing '/'; empty without an application data
/// folder.
std::string jailsFolder()
{
    std::string path = getAppDataDir().toString();
    if (path.empty())
        return {};
    if (path.back() == '/')
        path.pop_back();
    return path + "/jails";
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Whether `name` is one that kitJailId gives: "kit-" and at least three lower-case hex digits.
bool isKitJailName(std::string_view name)
{
    constexpr std::string_view Prefix = "kit-";
    return name.size() >= Prefix.size() + 3 && name.starts_with(Prefix) &&
           name.find_first_not_of("0123456789abcdef", Prefix.size()) == std::string_view::npos;
}

/// Removes the jail folder `jail` and its documents folder when they hold nothing more: what the
/// kit left in them is kept.
void removeEmptyJailFolders(const std::string& jail)
{
    for (const std::string& folder : {jail + "/docs", jail})
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
            errno != EEXIST)
            LOG_WRN("Cannot remove the jail folder [" << folder
                                                      << "]: " << Util::symbolicErrno(errno));
}

} // namespace

void removeJailPrivateFolders(const std::string& jailId)
{
    try
    {
        // Only a folder that is there is looked at, and only once it has passed the checks.
        const std::string jails = jailsFolder();
        if (jailId.empty() || jails.empty() || !isFolder(jails + '/' + jailId + "/docs"))
            return;
        const std::string docs = getJailDocsDir(jailId);
        if (docs.empty())
            return;
        FileUtil::removeRandomTmpDirs(docs);
        // Only our own jails' folders go: a jail of another name may be someone's.
        if (isKitJailName(jailId))
            removeEmptyJailFolders(jails + '/' + jailId);
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Cannot remove the private folders of the jail [" << jailId << "]: " << ex.what());
    }
}

void removeAllJailPrivateFolders()
{
    const std::string jails = jailsFolder();
    if (jails.empty())
        return;
    std::error_code ec;
    std::filesystem::directory_iterator it(jails, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        removeJailPrivateFolders(name);
        // A jail whose kit made no documents folder.
        if (isKitJailName(name) && isFolder(jails + '/' + name))
            removeEmptyJailFolders(jails + '/' + name);
    }
}

void setInstallationFolderForTest(const std::string& folder)
{
    Overrides& o = overrides();
    MutexLock lock(o.mutex);
    o.installationFolder = withTrailingSlash(folder);
}

void setAppDataDir(const std::string& folder)
{
    Overrides& o = overrides();
    MutexLock lock(o.mutex);
    o.appDataDir = withTrailingSlash(folder);
}

void setAppDataDirForTest(const std::string& folder)
{
    setAppDataDir(folder);
}

void setDesktopUserNameForTest(std::optional<std::string> name)
{
    Overrides& o = overrides();
    MutexLock lock(o.mutex);
    o.userName = std::move(name);
}

} // namespace DesktopPaths
