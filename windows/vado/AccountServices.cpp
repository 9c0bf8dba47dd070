// The account windows' services; see AccountServices.hpp.

#include "windows/vado/AccountServices.hpp"

#include "common/Log.hpp"

void showLoginDialog(DocumentWindows& /*windows*/, const LoginRequest& request)
{
    LOG_WRN("The login dialog is not available yet: the login of tab "
            << request.tabId << " is left to the browser");
}
