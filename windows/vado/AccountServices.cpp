// The account windows' services; see AccountServices.hpp.

#include "windows/vado/AccountServices.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

void showLoginDialog(DocumentWindows& /*windows*/, const LoginRequest& request)
{
    LOG_WRN("The login dialog is not available yet: the login of tab "
            << request.tabId << " is left to the browser");
}

namespace CrashReport
{
void install(const std::u16string& dumpsFolder)
{
    LOG_WRN("Crash handling is not available yet: no crash dump will be written into "
            << Util::utf16ToUtf8(dumpsFolder));
}

Pending takePending()
{
    LOG_INF("Crash dumps are not available yet: no crash report is pending");
    return {};
}

void markHandled(const std::u16string& dumpPath)
{
    LOG_WRN("Crash dumps are not available yet: " << Util::utf16ToUtf8(dumpPath)
                                                  << " is not moved");
}

void setDontAsk()
{
    LOG_WRN("Crash dumps are not available yet: the choice not to be asked again is not kept");
}

std::u16string savedCopyName(const std::u16string& dumpPath)
{
    LOG_WRN("Crash dumps are not available yet: the saved copy of " << Util::utf16ToUtf8(dumpPath)
                                                                    << " is not dated");
    return Util::utf8ToUtf16("Tarvelsuite-" + Util::getProductVersion() + "-crash-0000-00-00.dmp");
}
} // namespace CrashReport
