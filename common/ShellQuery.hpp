// The shell's file queries that the hyperlink policy asks before it lets a link open a local
// file, behind one narrow interface. Its back ends stand in platform/linux/:
//   LinuxShellQuery.hpp  the host's file system (the program hands it to the policy);
//   FakeShellQuery.hpp   an in-memory file table for tests.
//
// Paths are UTF-16 (`std::u16string`), absolute paths use '/'.
// Threads: implementations hold no shared mutable state of their own; a call may run on any
// thread. The fake is used by one test thread.
#pragma once

#include <optional>
#include <string>

class ShellQuery
{
public:
    virtual ~ShellQuery() = default;

    /// The absolute form of `path` when it is absolute and names an existing file or folder;
    /// nothing otherwise (relative paths included). The final component itself is not followed
    /// when it is a shortcut, so that `isShortcut` can see it.
    virtual std::optional<std::u16string> resolveExisting(const std::u16string& path) const = 0;

    /// Whether the file is a program the system would run (whatever its name says).
    virtual bool isExecutable(const std::u16string& path) const = 0;

    /// Whether the file is a shortcut to another path; nothing when its attributes can't be read.
    virtual std::optional<bool> isShortcut(const std::u16string& path) const = 0;

    /// The path a shortcut points to; nothing when it can't be read.
    virtual std::optional<std::u16string> shortcutTarget(const std::u16string& path) const = 0;

    /// The user's extra executable extensions ("PATHEXT", ";"-separated), read afresh on every
    /// call; empty when unset.
    virtual std::u16string executableExtensions() const = 0;
};
