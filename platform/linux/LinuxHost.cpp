// The Linux back ends of the host's services; see LinuxHost.hpp.

#include "platform/linux/LinuxHost.hpp"

#include "common/ClipboardHook.hpp"
#include "common/DesktopPaths.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "platform/linux/LinuxClipboard.hpp"
#include "platform/linux/LinuxDebugOutput.hpp"
#include "platform/linux/LinuxShellFolders.hpp"
#include "platform/linux/LinuxThreadDescriptions.hpp"

namespace LinuxHost
{

void installBackEnds()
{
    // Never destroyed, see the header.
    static LinuxDebugOutput* const debugOutput = new LinuxDebugOutput();
    static const LinuxThreadDescriptions* const threadDescriptions = new LinuxThreadDescriptions();
    static const LinuxShellFolders* const shellFolders = new LinuxShellFolders();
    Log::setDebuggerOutput(debugOutput);
    ProcUtil::setThreadDescriptions(threadDescriptions);
    DesktopPaths::setShellFolders(shellFolders);
    ClipboardHook::install(&LinuxClipboard::renderAllClipboardFormats);
}

} // namespace LinuxHost
