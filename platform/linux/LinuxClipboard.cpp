// The rendering of the shell's delayed clipboard formats on Linux; see LinuxClipboard.hpp.

#include "platform/linux/LinuxClipboard.hpp"

namespace LinuxClipboard
{

void renderAllClipboardFormats() noexcept
{
    // Nothing of this process is on a system clipboard.
}

} // namespace LinuxClipboard
