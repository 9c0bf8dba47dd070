// The shell queries on the host's file system (see common/ShellQuery.hpp).
//
// - resolveExisting: the folder part goes through realpath; the final name is not followed (a
//   symbolic link there is the shortcut that `isShortcut` reports) and, as on the file system
//   the policy was made for, loses its trailing dots and blanks, so the file examined is the
//   file that will be opened. The result must exist (lstat).
// - isExecutable: a regular file with an execute bit, an ELF binary or a script ("#!").
// - isShortcut / shortcutTarget: symbolic links and their targets (relative ones taken from the
//   link's folder).
// - Paths that don't convert losslessly between UTF-16 and the host's UTF-8 are not found.
//
// Header-only: the program that chooses it, and the tests, need no library of its own.
#pragma once

#include "common/ShellQuery.hpp"

#include "common/FileUtil.hpp"
#include "common/Util.hpp"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

class LinuxShellQuery final : public ShellQuery
{
public:
    std::optional<std::u16string> resolveExisting(const std::u16string& path) const override
    {
        std::optional<std::string> native = toNative(path);
        if (!native || native->empty() || native->front() != '/')
            return std::nullopt;

        std::string& p = *native;
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        const std::size_t slash = p.rfind('/');
        std::string name = p.substr(slash + 1);
        if (name.empty() || name == "." || name == "..")
        {
            std::optional<std::string> whole = FileUtil::tryRealPath(p);
            return whole ? fromNative(*whole) : std::nullopt;
        }

        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.pop_back();
        if (name.empty())
            return std::nullopt;

        const std::optional<std::string> folder =
            FileUtil::tryRealPath(slash == 0 ? std::string("/") : p.substr(0, slash));
        if (!folder)
            return std::nullopt;
        std::string result = *folder == "/" ? "/" + name : *folder + "/" + name;
        struct stat st;
        if (::lstat(result.c_str(), &st) != 0)
            return std::nullopt;
        return fromNative(result);
    }

    bool isExecutable(const std::u16string& path) const override
    {
        const std::optional<std::string> native = toNative(path);
        if (!native)
            return false;
        struct stat st;
        if (::stat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
            return true;

        // Non-blocking, so that a file swapped for a pipe meanwhile can't hang the caller.
        const int fd = ::open(native->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        unsigned char head[4] = {};
        ssize_t got = -1;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            got = ::read(fd, head, sizeof head);
        ::close(fd);
        if (got >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
            return true;
        return got >= 2 && head[0] == '#' && head[1] == '!';
    }

    std::optional<bool> isShortcut(const std::u16string& path) const override
    {
        const std::optional<std::string> native = toNative(path);
        struct stat st;
        if (!native || ::lstat(native->c_str(), &st) != 0)
            return std::nullopt;
        return S_ISLNK(st.st_mode);
    }

    std::optional<std::u16string> shortcutTarget(const std::u16string& path) const override
    {
        const std::optional<std::string> native = toNative(path);
        if (!native)
            return std::nullopt;
        std::vector<char> buffer(PATH_MAX);
        const ssize_t length = ::readlink(native->c_str(), buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
            return std::nullopt;
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.front() != '/')
            target = native->substr(0, native->rfind('/') + 1) + target;
        return fromNative(target);
    }

    std::u16string executableExtensions() const override
    {
        const char* value = std::getenv("PATHEXT");
        return value ? Util::utf8ToUtf16(value) : std::u16string();
    }

private:
    static std::optional<std::string> toNative(const std::u16string& path)
    {
        if (path.find(u'\0') != std::u16string::npos)
            return std::nullopt;
        std::string native = Util::utf16ToUtf8(path);
        if (Util::utf8ToUtf16(native) != path)
            return std::nullopt;
        return native;
    }

    static std::optional<std::u16string> fromNative(const std::string& native)
    {
        std::u16string path = Util::utf8ToUtf16(native);
        if (Util::utf16ToUtf8(path) != native)
            return std::nullopt;
        return path;
    }
};
