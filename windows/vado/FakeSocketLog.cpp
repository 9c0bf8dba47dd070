// The shell's logging callback for the emulated sockets; see FakeSocketLog.hpp.

#include "windows/vado/FakeSocketLog.hpp"

#include "common/Log.hpp"

#include <sstream>

void fakeSocketLogCallback(const std::string& line) noexcept
{
    try
    {
        // The sockets' line is whole as they wrote it: no location of this callback is added.
        if (Log::isEnabled(Log::Level::Trace, Log::Area::Generic))
        {
            std::ostringstream stream;
            Log::beginEntry(stream, "TRC");
            stream << line;
            Log::endEntryWithoutLocation(stream);
        }
    }
    catch (...)
    {
        // Dropping one diagnostic line is better than failing a socket call.
    }
}
