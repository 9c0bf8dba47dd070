// The shell's folders and the user's account on Linux (see `DesktopPaths::ShellFolders`).
//
// - The program folder is the folder of the running program (/proc/self/exe).
// - The user data folder is $XDG_DATA_HOME, or ~/.local/share when that is unset or not
//   absolute; the home is $HOME when absolute, else the account's, else /tmp.
// - The user name is the account name of the effective user (pw_name of getpwuid_r), read on
//   the first call and kept for the process: the account cannot change under a running process.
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
};
