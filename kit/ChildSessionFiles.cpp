// A kit session's files: what the session writes for the engine to read, and the file URLs it
// hands over for them.
//
// Threads: the kit thread only, like the rest of the session.

#include "kit/ChildSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <fstream>

std::string ChildSession::writeFileToJail(const std::string& path, const char* data,
                                          std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(data, static_cast<std::streamsize>(size));
    file.close();
    if (!file)
    {
        LOG_ERR(getName() << ": Failed to write " << size << " bytes to ["
                          << Anonymizer::anonymizeUrl(path) << ']');
        return std::string();
    }
    return Poco::URI(Poco::Path(path)).toString();
}
