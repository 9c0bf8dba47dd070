// The shell's folders and the user's account on Linux (see `DesktopPaths::ShellFolders`).
//
// - The program folder is the folder of the running program (/proc/self/exe).
// - The user data folder is $XDG_DATA_HOME, or ~/.local/share when that is unset or not
//   absolute; the home is $HOME when absolute, else the account's, else /tmp.
// - The user name is the full name of the effective user (the first comma-separated field of
//   pw_gecos of getpwuid_r), else the account name (pw_name), read on the first call and kept
//   for the process: the account cannot change under a running process.
//
// Threads: any thread; no state but the name read once.
#pragma once

#include "common/DesktopPaths.hpp"

#include <optional>
#include <string>

class LinuxShellFolders final : public DesktopPaths::ShellFolders
{
public:
    std::string programFolder() const override;
    std::string userDataFolder() const override;
    std::optional<std::string> userName() const override;

    /// The name shown for an account: the first comma-separated field of its comment field
    /// (`gecos`) when that is not empty, else `accountName`; either may be null.
    static std::string displayNameOf(const char* gecos, const char* accountName);
};
