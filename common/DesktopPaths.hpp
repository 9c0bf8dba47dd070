// Where the desktop application lives and keeps its data: the installation folder (the main
// program's folder, where the engine library is too) and the per-user application data folder.
//
// These are services of the desktop shell; until the shell provides them, this module does:
// the installation folder is the folder of the running program (/proc/self/exe), and the
// application data folder is "Tarveldesk" inside $XDG_DATA_HOME, or inside ~/.local/share when
// that is unset or not absolute. Tests may point either elsewhere.
//
// Threads: any thread; the overrides are guarded by one mutex.
#pragma once

#include <Poco/Path.h>

#include <string>

namespace DesktopPaths
{

/// The installation folder in UTF-8, ending in '/'. Empty when the program's path cannot be
/// read.
std::string installationFolder();

/// The application data folder (a directory path). Not created here.
Poco::Path getAppDataDir();

/// Test seams: an empty text restores the default.
void setInstallationFolderForTest(const std::string& folder);
void setAppDataDirForTest(const std::string& folder);

} // namespace DesktopPaths
