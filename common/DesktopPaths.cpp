// The desktop application's installation and data folders.

#include "common/DesktopPaths.hpp"

#include "common/TimeUtil.hpp"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace DesktopPaths
{

namespace
{

struct Overrides
{
    std::mutex mutex;
    std::string installationFolder;
    std::string appDataDir;
};

Overrides& overrides()
{
    static Overrides instance;
    return instance;
}

std::string withTrailingSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

/// The user's home: $HOME, else the password database's entry.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr)
        return result->pw_dir;
    return "/tmp";
}

} // namespace

std::string installationFolder()
{
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (!o.installationFolder.empty())
            return o.installationFolder;
    }
    const std::string program = Util::getExecutablePath();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash + 1);
}

Poco::Path getAppDataDir()
{
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (!o.appDataDir.empty())
            return Poco::Path::forDirectory(o.appDataDir);
    }
    std::string base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        base = dataHome;
    else
        base = homeFolder() + "/.local/share";
    return Poco::Path::forDirectory(withTrailingSlash(base) + "Tarveldesk/");
}

void setInstallationFolderForTest(const std::string& folder)
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.installationFolder = withTrailingSlash(folder);
}

void setAppDataDirForTest(const std::string& folder)
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.appDataDir = withTrailingSlash(folder);
}

} // namespace DesktopPaths
