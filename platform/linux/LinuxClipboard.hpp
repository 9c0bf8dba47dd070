// The rendering of the shell's delayed clipboard formats on Linux (see `ClipboardHook`).
//
// This build announces nothing on a system clipboard: what a view copies stays with the
// engine's own clipboard of that view, inside the process. So there is no delayed format to
// render before the process ends, and rendering does nothing.
#pragma once

namespace LinuxClipboard
{

/// The render function the program installs (`ClipboardHook::install`). Never throws.
void renderAllClipboardFormats() noexcept;

} // namespace LinuxClipboard
