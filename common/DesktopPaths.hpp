// Where the desktop application lives and keeps its data: the installation folder (the main
// program's folder, where the engine library is too) and the per-user application data folder.
//
// The folders and the user's account come from the host's shell (`DesktopPaths::ShellFolders`),
// whose back end the program installs where it starts (platform/linux/): the
// installation folder is the running program's folder, the application data folder is
// "Tarveldesk" inside the user's data folder (unless start-up chose another, `setAppDataDir`),
// and the desktop user name is the account's. Tests may point either folder, and the name,
// elsewhere. Without shell folders there is no
// installation folder (the engine is not found), no application data folder (no documents
// folder of a kit is made) and no desktop user name.
//
// Threads: any thread; the overrides are guarded by one mutex.
#pragma once

#include <Poco/Path.h>

#include <optional>
#include <string>

namespace DesktopPaths
{

/// The host shell's folders and the signed-in user's account.
class ShellFolders
{
public:
    virtual ~ShellFolders() = default;
    /// The running program's folder in UTF-8, ending in '/'; empty when it cannot be read.
    virtual std::string programFolder() const = 0;
    /// The absolute folder in which the user's applications keep their data, in UTF-8; empty
    /// when there is none.
    virtual std::string userDataFolder() const = 0;
    /// The signed-in user's account name in UTF-8; absent when the account cannot be looked up
    /// or its name is empty. The same answer for the whole process.
    virtual std::optional<std::string> userName() const = 0;
};

/// Installs the host shell's folders (nullptr: none), kept and not owned: they must outlive
/// every thread, and returns the previous ones. The program calls it where it starts, before it
/// starts a thread.
const ShellFolders* setShellFolders(const ShellFolders* folders);

/// The installation folder in UTF-8, ending in '/'. Empty when the program's path cannot be
/// read.
std::string installationFolder();

/// The application data folder (a directory path). Not created here. An empty path without
/// shell folders or a user data folder.
Poco::Path getAppDataDir();

/// The name of the signed-in desktop user in UTF-8, from the shell folders. Absent when the
/// account cannot be looked up or its name is empty, or without shell folders.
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
/// (FileUtil::removeRandomTmpDirs), once its kit has ended, and then, for a jail named by
/// kitJailId, its documents folder and the jail's own folder when nothing else is left in them.
/// Makes no folder: a documents folder that does not exist holds none. Never throws.
void removeJailPrivateFolders(const std::string& jailId);

/// The same for every kit jail, at start, before any kit runs: what a crash left. A jail folder
/// of kitJailId's form without a documents folder goes too when empty. Never throws.
void removeAllJailPrivateFolders();

/// Replaces the application data folder for the whole process (an empty text restores the
/// shell folders' one): the program's start-up calls it when it is told to keep its data
/// elsewhere, before it starts the server, so that server, kits and shell see one folder.
void setAppDataDir(const std::string& folder);

/// Test seams: an empty text restores the default.
void setInstallationFolderForTest(const std::string& folder);
void setAppDataDirForTest(const std::string& folder);

/// Test seam: while set, desktopUserName() gives `name` (an empty text reads as absent);
/// std::nullopt restores the account's name.
void setDesktopUserNameForTest(std::optional<std::string> name);

} // namespace DesktopPaths
