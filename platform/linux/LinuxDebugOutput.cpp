// The debugger output of the log on Linux; see LinuxDebugOutput.hpp.

#include "platform/linux/LinuxDebugOutput.hpp"

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <string>

#include <unistd.h>

void LinuxDebugOutput::write(std::string_view text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return; // Nowhere to report a failing standard error.
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool LinuxDebugOutput::isDebuggerAttached() const
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        static constexpr std::string_view Key = "TracerPid:";
        if (line.compare(0, Key.size(), Key) == 0)
        {
            const std::size_t pos = line.find_first_not_of(" \t", Key.size());
            return pos != std::string::npos && line.compare(pos, std::string::npos, "0") != 0;
        }
    }
    return false;
}
