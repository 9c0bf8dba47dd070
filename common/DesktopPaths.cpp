// The desktop application's installation and data folders.

#include "common/DesktopPaths.hpp"

#include "common/Log.hpp"
#include "common/TimeUtil.hpp"
#include "common/Util.hpp"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <utility>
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
    std::optional<std::string> userName;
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

/// The account database's entry for `uid` passed to `field`; nothing when there is none.
template <typename Field> std::optional<std::string> accountField(uid_t uid, Field field)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    if (err != 0 || result == nullptr)
    {
        LOG_WRN("No account entry for user " << uid << ": " << Util::symbolicErrno(err));
        return std::nullopt;
    }
    const char* value = field(*result);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

/// The user's home: $HOME, else the password database's entry.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    return accountField(::getuid(), [](const passwd& p) { return p.pw_dir; }).value_or("/tmp");
}

std::optional<std::string> readDesktopUserName()
{
    std::optional<std::string> name =
        accountField(::geteuid(), [](const passwd& p) { return p.pw_name; });
    if (name && name->empty())
        name.reset();
    LOG_DBG("Desktop user name " << (name ? "[" + *name + "]" : std::string("absent")));
    return name;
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

std::optional<std::string> desktopUserName()
{
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.userName)
            return o.userName->empty() ? std::nullopt : o.userName;
    }
    // Read once: the account cannot change under a running process.
    static const std::optional<std::string> name = readDesktopUserName();
    return name;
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

void setDesktopUserNameForTest(std::optional<std::string> name)
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.userName = std::move(name);
}

} // namespace DesktopPaths
