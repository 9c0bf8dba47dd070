// The host's back ends in every test program that links our libraries, installed before any
// test runs, as the program installs them where it starts.

#include "platform/linuxhost/LinuxHost.hpp"

namespace
{

const bool backEndsInstalled = []
{
    LinuxHost::installBackEnds();
    return true;
}();

} // namespace
