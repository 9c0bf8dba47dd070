// The registration, for the current user, of the engine's search filter for the OpenDocument and
// older office file extensions, and of the properties the file browser shows for them.
//
// On every start of a first instance the shell writes a registry script into the user's own
// application data folder (never the test data folder) and imports it with the system's
// registry importer, run hidden through the window system's program launcher; the script goes
// again once the importer ran. Every failure only ends the registration early: start-up goes on,
// nothing is shown or logged, and only an importer that fails (or still runs after 5 s, when it
// is ended) writes one line to the debugger output. Nothing of the program reads the entries.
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

/// Writes the script as "register-shellext.reg" into the user's application data folder (the
/// platform's LocalAppData known folder and the product name), imports it and removes
/// it again; see the top of this header.
void registerOdfShellExtensions(ui::Platform& platform);
