// The Windows path form of "file:" addresses; see FileAddresses.hpp.

#include "windows/vado/FileAddresses.hpp"

#include "common/Anonymizer.hpp"
#include "common/Log.hpp"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

std::string fileUriToWindowsPath(const std::string& uri)
{
    if (Poco::icompare(uri.substr(0, 5), std::string("file:")) != 0)
        return uri;
    std::string path;
    try
    {
        const Poco::URI parsed(uri);
        path = parsed.getPath();
        // A host becomes a share: host srv with path /d/a.txt ends as \\srv\d\a.txt. The drive
        // test needs four characters, so a path of just "/C:" keeps its leading slash.
        if (!parsed.getHost().empty())
            path = "//" + parsed.getHost() + path;
        else if (path.size() >= 4 && path[0] == '/' && path[2] == ':')
            path.erase(0, 1);
    }
    catch (const Poco::Exception& exception)
    {
        LOG_ERR("Bad file URI [" << Anonymizer::anonymizeUrl(uri)
                                 << "]: " << exception.displayText());
        return uri;
    }
    // Done last, because the drive test above looks for "/" and the host's prefix is written with
    // it too.
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
