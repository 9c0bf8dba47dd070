// The clipboard-render hook: how the process renders the desktop shell's delayed clipboard
// formats before it ends, so that what the user copied stays on the clipboard afterwards.
//
// The rendering is the host's: the program installs its back end where it starts
// (platform/linux/); until then rendering does nothing.
// `Util::forcedExit` and the shell's own window both call `renderAllClipboardFormats`, which runs
// the installed function at most once per process.
//
// Threads: any thread may install or render; the hook and the once-flag are atomics.
#pragma once

namespace ClipboardHook
{

/// A function that renders every delayed clipboard format. It must not throw and should return
/// within a few tens of milliseconds: the process ends right after it.
using RenderFunction = void (*)();

/// Installs `render` (nullptr: back to doing nothing) and returns the previous function.
RenderFunction install(RenderFunction render);

/// Runs the installed function on the first call of the process; later calls return at once.
/// Does nothing when no function is installed at the first call.
void renderAllClipboardFormats();

/// Test seam: lets the next renderAllClipboardFormats run the hook again.
void resetForTest();

} // namespace ClipboardHook
