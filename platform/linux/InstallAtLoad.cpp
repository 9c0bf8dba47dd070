// The host's back ends installed, and the engine's environment variables reserved, when a
// program is loaded, before its main runs: linked into the test and benchmark programs, which
// have no start of their own where the program's would be.

#include "common/ProcessEnvironment.hpp"
#include "platform/linux/LinuxHost.hpp"

namespace
{

const bool backEndsInstalled = []
{
    ProcessEnvironment::reserve();
    LinuxHost::installBackEnds();
    return true;
}();

} // namespace
