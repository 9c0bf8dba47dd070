// The Linux back ends of the host's services that the common library reaches through shapes of
// its own: the log's debugger output (platform/linux/), the thread descriptions
// (platform/linux/), the shell folders and the user's account
// (platform/linux/) and the clipboard rendering at exit (platform/linux/).
#pragma once

namespace LinuxHost
{

/// Installs every back end above; they are never destroyed, as threads that outlive the
/// program's main (or the tests) still log and name themselves. Call it first where the program
/// starts, before logging is initialised and before a thread starts.
void installBackEnds();

} // namespace LinuxHost
