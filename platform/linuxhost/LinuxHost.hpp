// The Linux back ends of the host's services that the common library reaches through shapes of
// its own: the log's debugger output (platform/debugoutput/), the thread descriptions
// (platform/threaddescription/), the shell folders and the user's account
// (platform/desktoppaths/) and the clipboard rendering at exit (platform/clipboard/).
#pragma once

namespace LinuxHost
{

/// Installs every back end above; they are never destroyed, as threads that outlive the
/// program's main (or the tests) still log and name themselves. Call it first where the program
/// starts, before logging is initialised and before a thread starts.
void installBackEnds();

} // namespace LinuxHost
