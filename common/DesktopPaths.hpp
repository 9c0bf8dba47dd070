// Where the desktop application lives and keeps its data: the installation folder (the main
// program's folder, where the engine library is too) and the per-user application data folder.
//
// These are services of the desktop shell; until the shell provides them, this module does:
// the installation folder is the folder of the running program (/proc/self/exe), and the
// application data folder is "Tarveldesk" inside $XDG_DATA_HOME, or inside ~/.local/share when
// that is unset or not absolute. Tests may point either elsewhere. The desktop user name is
// the account name of the effective user.
//
// Threads: any thread; the overrides are guarded by one mutex.
#pragma once

#include <Poco/Path.h>

#include <optional>
#include <string>

namespace DesktopPaths
{

/// The installation folder in UTF-8, ending in '/'. Empty when the program's path cannot be
/// read.
std::string installationFolder();

/// The application data folder (a directory path). Not created here.
Poco::Path getAppDataDir();

/// The name of the signed-in desktop user in UTF-8: the account name of the effective user
/// (pw_name of getpwuid_r), read on the first call and kept for the process. Absent when the
/// account cannot be looked up or its name is empty.
std::optional<std::string> desktopUserName();

/// The jail id of the kit of the shell's document tab `appDocId`: "kit-" and the id in lower-case
/// hexadecimal, at least three digits. The kit and the document's broker both name the kit's
/// jail by it, so that each document has a documents folder of its own.
std::string kitJailId(unsigned appDocId);

/// The private documents folder of the kit jail `jailId`: "<application data folder>/jails/
/// <jailId>/docs/", ending in '/'. Each level (the application data folder too) is made 0700
/// when missing. Empty, with an ERR line, when the id is not a plain name, a level cannot be
/// made, or one is a symbolic link, not a directory or not the user's; `makeError`, when given,
/// gets the errno of a level that could not be made, else 0.
std::string getJailDocsDir(const std::string& jailId, int* makeError = nullptr);

/// Removes the private folders of the documents folder of the kit jail `jailId`
/// (FileUtil::removeRandomTmpDirs), once its kit has ended. Makes no folder: a documents folder
/// that does not exist holds none. Never throws.
void removeJailPrivateFolders(const std::string& jailId);

/// The same for every kit jail, at start, before any kit runs: what a crash left. Never throws.
void removeAllJailPrivateFolders();

/// Test seams: an empty text restores the default.
void setInstallationFolderForTest(const std::string& folder);
void setAppDataDirForTest(const std::string& folder);

/// Test seam: while set, desktopUserName() gives `name` (an empty text reads as absent);
/// std::nullopt restores the account's name.
void setDesktopUserNameForTest(std::optional<std::string> name);

} // namespace DesktopPaths
