// The shell's logging callback for the emulated sockets; see FakeSocketLog.hpp.

#include "windows/vado/FakeSocketLog.hpp"

#include "common/Log.hpp"

void fakeSocketLogCallback(const std::string& line) noexcept
{
    try
    {
        LOG_TRC(line);
    }
    catch (...)
    {
        // Dropping one diagnostic line is better than failing a socket call.
    }
}
