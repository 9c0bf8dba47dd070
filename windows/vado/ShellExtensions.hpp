// The registration, for the current user, of the engine's search filter for the OpenDocument and
// older office file extensions, and of the properties the file browser shows for them.
//
// On every start of a first instance the shell writes a registry script into the program's data
// folder (the test data folder when one is named) and imports it with the system's registry
// importer, run hidden through the window system's program launcher; the script goes again once
// the importer ran. Every failure only ends the registration early: start-up goes on, nothing is
// shown or logged, and only an importer that fails (or still runs after 5 s, when it is ended)
// writes one line to the debugger output. Nothing of the program reads the entries.
//
// This host has no registry importer: there the document types are registered the way its
// desktop reads them instead, as a desktop entry of the program with their MIME types in the
// user's applications folder, whose cache is then refreshed.
//
// Threads: the UI thread, during start-up.
#pragma once

#include <string>

namespace ui
{
class Platform;
}

/// The registry script as its file holds it: the byte-order mark U+FEFF, then UTF-16
/// little-endian text whose every line ends with CR LF.
[[nodiscard]] std::string odfShellExtensionScript();

/// Writes the script as "register-shellext.reg" into the program's data folder
/// (`ShellValues::dataDir`), imports it and removes it again; see the top of this header.
void registerOdfShellExtensions(ui::Platform& platform);

/// The name of the program's desktop entry.
inline constexpr const char* DesktopEntryName = "tarveldesk.desktop";

/// The desktop entry that offers `program` for the extensions' MIME types: its name, its Exec
/// line (the program quoted, then the files), the office category and the types. Empty for a
/// path that an Exec line cannot hold.
[[nodiscard]] std::string documentTypesDesktopEntry(const std::string& program);

/// Writes the entry for this program (/proc/self/exe) as DesktopEntryName into "applications"
/// under the user's data folder (the platform's LocalAppData known folder, $XDG_DATA_HOME), in
/// one step, and runs "update-desktop-database" on that folder where the host has it (found on
/// PATH, run without a shell, waited for). A failure is logged (WRN) and start-up goes on.
void registerDocumentTypes(ui::Platform& platform);
