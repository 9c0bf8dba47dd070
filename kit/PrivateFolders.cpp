// A kit's private folders (see kit/PrivateFolders.hpp).

#include "kit/PrivateFolders.hpp"

#include "common/DesktopPaths.hpp"

PrivateFolders::~PrivateFolders()
{
    DesktopPaths::removeJailPrivateFolders(_jailId);
}
