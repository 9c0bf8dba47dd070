// The host's back ends installed when a program is loaded, before its main runs: linked into the
// test and benchmark programs, which have no start of their own where the program's would be.

#include "platform/linuxhost/LinuxHost.hpp"

namespace
{

const bool backEndsInstalled = []
{
    LinuxHost::installBackEnds();
    return true;
}();

} // namespace
