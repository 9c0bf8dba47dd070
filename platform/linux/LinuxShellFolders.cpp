// The shell's folders and the user's account on Linux; see LinuxShellFolders.hpp.

#include "platform/linux/LinuxShellFolders.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace
{

/// What `field` takes from the account database's entry for `uid`; nothing when there is none.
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
    return field(*result);
}

/// The user's home: $HOME, else the password database's entry.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    return accountField(::getuid(),
                        [](const passwd& p) {
                            return p.pw_dir != nullptr ? std::optional<std::string>(p.pw_dir)
                                                       : std::nullopt;
                        })
        .value_or("/tmp");
}

std::optional<std::string> readUserName()
{
    std::optional<std::string> name =
        accountField(::geteuid(),
                     [](const passwd& p) {
                         return std::optional<std::string>(
                             LinuxShellFolders::displayNameOf(p.pw_gecos, p.pw_name));
                     });
    if (name && name->empty())
        name.reset();
    LOG_DBG("Desktop user name " << (name ? "[" + *name + "]" : std::string("absent")));
    return name;
}

} // namespace

std::string LinuxShellFolders::displayNameOf(const char* gecos, const char* accountName)
{
    // The comment field's first entry is the user's full name; the rest (room, telephones)
    // follows after commas.
    const std::string_view comment = gecos != nullptr ? gecos : "";
    const std::string_view fullName = comment.substr(0, comment.find(','));
    if (!fullName.empty())
        return std::string(fullName);
    return accountName != nullptr ? accountName : "";
}

std::string LinuxShellFolders::programFolder() const
{
    const std::string program = Util::getExecutablePath();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash + 1);
}

std::string LinuxShellFolders::userDataFolder() const
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return dataHome;
    return homeFolder() + "/.local/share";
}

std::optional<std::string> LinuxShellFolders::userName() const
{
    static const std::optional<std::string> name = readUserName();
    return name;
}
