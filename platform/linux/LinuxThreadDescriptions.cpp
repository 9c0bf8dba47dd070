// The thread descriptions on Linux; see LinuxThreadDescriptions.hpp.

#include "platform/linux/LinuxThreadDescriptions.hpp"

#include <pthread.h>

namespace
{
// The calling thread's whole description, empty at thread start.
thread_local std::string threadDescription;
} // namespace

void LinuxThreadDescriptions::set(const std::string& name) const
{
    threadDescription = name;
    const std::string systemName =
        name.substr(0, ProcUtil::utf8PrefixLength(name, MaxSystemNameLength));
    ::pthread_setname_np(::pthread_self(), systemName.c_str()); // A failure is harmless.
}

std::string LinuxThreadDescriptions::get() const
{
    return threadDescription;
}
