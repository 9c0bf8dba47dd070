// An in-memory back end of the shell queries (see ShellQuery.hpp) for tests: a table of files
// with their kind, shortcuts with their targets, and the "PATHEXT" value. It counts the file
// queries made, so a test can tell that a path was refused without looking at any file.
//
// Threads: one test thread.
#pragma once

#include "common/ShellQuery.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

class FakeShellQuery final : public ShellQuery
{
public:
    enum class Kind
    {
        Document,           ///< an ordinary file
        Executable,         ///< a program, whatever its name
        Shortcut,           ///< a shortcut with a readable target
        UnreadableShortcut, ///< a shortcut whose target can't be read
        NoAttributes        ///< exists, but its attributes can't be read
    };

    /// Registers an existing file under its absolute path.
    void addFile(const std::u16string& path, Kind kind = Kind::Document)
    {
        _files[path] = {kind, {}};
    }

    /// Registers a shortcut at `path` that points to `target`.
    void addShortcut(const std::u16string& path, const std::u16string& target)
    {
        _files[path] = {Kind::Shortcut, target};
    }

    /// Makes `resolveExisting(spelling)` give `resolved` (when that one exists), as the shell
    /// does for relative forms or other spellings of a path.
    void addSpelling(const std::u16string& spelling, const std::u16string& resolved)
    {
        _spellings[spelling] = resolved;
    }

    /// The "PATHEXT" value; unset by default.
    void setExecutableExtensions(std::optional<std::u16string> value)
    {
        _pathExt = std::move(value);
    }

    /// File queries made so far.
    int queryCount() const { return _queries; }

    std::optional<std::u16string> resolveExisting(const std::u16string& path) const override
    {
        ++_queries;
        const auto spelling = _spellings.find(path);
        const std::u16string& resolved = spelling != _spellings.end() ? spelling->second : path;
        if (resolved.empty() || resolved.front() != u'/' || !_files.count(resolved))
            return std::nullopt;
        return resolved;
    }

    bool isExecutable(const std::u16string& path) const override
    {
        ++_queries;
        const auto it = _files.find(path);
        return it != _files.end() && it->second.first == Kind::Executable;
    }

    std::optional<bool> isShortcut(const std::u16string& path) const override
    {
        ++_queries;
        const auto it = _files.find(path);
        if (it == _files.end() || it->second.first == Kind::NoAttributes)
            return std::nullopt;
        return it->second.first == Kind::Shortcut || it->second.first == Kind::UnreadableShortcut;
    }

    std::optional<std::u16string> shortcutTarget(const std::u16string& path) const override
    {
        ++_queries;
        const auto it = _files.find(path);
        if (it == _files.end() || it->second.first != Kind::Shortcut)
            return std::nullopt;
        return it->second.second;
    }

    std::u16string executableExtensions() const override
    {
        return _pathExt.value_or(std::u16string());
    }

private:
    std::map<std::u16string, std::pair<Kind, std::u16string>> _files;
    std::map<std::u16string, std::u16string> _spellings;
    std::optional<std::u16string> _pathExt;
    mutable int _queries = 0;
};
