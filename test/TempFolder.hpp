// A test's own temporary folder with small file helpers (header only).

#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport
{

/// A fresh folder "<prefix>-XXXXXX" below `parent`, by default the system's temporary folder
/// ($TMPDIR, else /tmp), left for the caller to remove. Throws std::runtime_error when it cannot
/// be made.
inline std::string makeTempFolder(const std::string& prefix, const std::string& parent = {})
{
    const std::filesystem::path below =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string pattern = (below / (prefix + "-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return pattern;
}

/// A fresh folder below the system's temporary folder, or below `parent` (makeTempFolder),
/// removed with everything in it when the object goes, by the process that made it only (a forked
/// child that exits normally leaves its parent's folder alone). Relative names below are relative
/// to it.
class TempFolder
{
public:
    explicit TempFolder(const std::string& prefix = "tvtest", const std::string& parent = {})
        : _path(makeTempFolder(prefix, parent)), _owner(::getpid())
    {
    }

    ~TempFolder()
    {
        if (::getpid() != _owner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return _path; }
    std::string path(const std::string& relative) const { return _path + '/' + relative; }

    /// Writes `content` to the file, creating its folders.
    void write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = path(relative);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.good())
            throw std::runtime_error("cannot write " + file.string());
    }

    /// The file's content; "<missing>" when it does not open.
    std::string read(const std::string& relative) const
    {
        std::ifstream in(path(relative), std::ios::binary);
        if (!in.is_open())
            return "<missing>";
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    bool exists(const std::string& relative) const
    {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(path(relative), ec));
    }

    /// The permission bits of the file or folder.
    unsigned mode(const std::string& relative) const
    {
        struct stat sb
        {
        };
        return ::stat(path(relative).c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
    }

private:
    std::string _path;
    pid_t _owner;
};

} // namespace testsupport
