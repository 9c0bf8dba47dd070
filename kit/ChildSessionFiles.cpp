// A kit session's files: what the session writes for the engine to read, and the file URLs it
// hands over for them.
//
// Threads: the kit thread only, like the rest of the session.

#include "kit/ChildSession.hpp"

#include "common/Anonymizer.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string ChildSession::fileUrlOf(const std::string& path)
{
    return Poco::URI(Poco::Path(path)).toString();
}

std::string ChildSession::writeFileToJail(const std::string& path, const char* data,
                                          std::size_t size)
{
    // A link planted at the name is not followed; the mode is a stream's, under the umask.
    const int fd =
        FileUtil::openFileAsFD(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                               S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    bool ok = fd >= 0;
    for (std::size_t written = 0; ok && written < size;)
    {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok)
    {
        LOG_ERR(getName() << ": Failed to write " << size << " bytes to ["
                          << Anonymizer::anonymizeUrl(path) << ']');
        return std::string();
    }
    return fileUrlOf(path);
}
