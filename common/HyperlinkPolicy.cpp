#include "common/HyperlinkPolicy.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include <algorithm>
#include <atomic>

namespace HyperlinkPolicy
{
namespace
{

/// Logs a refusal; a failing log line (out of memory) changes nothing of the decision.
void notOpened(const std::u16string& path) noexcept
{
    try
    {
        LOG_WRN("link: not opened: " << Util::utf16ToUtf8(path));
    }
    catch (...)
    {
    }
}

/// The back end `setShellQuery` handed over.
std::atomic<const ShellQuery*>& hostShellQuery()
{
    static std::atomic<const ShellQuery*> query{nullptr};
    return query;
}

char16_t asciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i]))
            return false;
    return true;
}

// Whether `extension` (without its dot) is an item of the ";"-separated `list`; empty items
// never match, an item's leading dot is optional.
bool listContains(std::u16string_view list, std::u16string_view extension)
{
    while (!list.empty())
    {
        const std::size_t end = list.find(u';');
        std::u16string_view item = list.substr(0, end);
        list = end == std::u16string_view::npos ? std::u16string_view() : list.substr(end + 1);
        if (item.empty())
            continue;
        if (item.front() == u'.')
            item.remove_prefix(1);
        if (equalsIgnoringCase(item, extension))
            return true;
    }
    return false;
}

// Resolves `path` and follows its shortcuts; nothing when any step fails or the file is a
// program.
std::optional<std::u16string> resolveTarget(std::u16string current, const ShellQuery& query)
{
    int hops = 0;
    for (;;)
    {
        // The shell works on a NUL-terminated buffer of MaxPathLength code units.
        current.resize(std::min(current.find(u'\0'), current.size()));
        if (current.size() >= MaxPathLength)
            return std::nullopt;

        std::optional<std::u16string> resolved = query.resolveExisting(current);
        if (!resolved)
            return std::nullopt;
        current = std::move(*resolved);
        current.resize(std::min(current.find(u'\0'), current.size()));

        // The executable test comes first: a program is refused whatever its name.
        if (query.isExecutable(current))
            return std::nullopt;

        const std::optional<bool> shortcut = query.isShortcut(current);
        if (!shortcut)
            return std::nullopt;
        if (!*shortcut)
            return current;

        std::optional<std::u16string> target = query.shortcutTarget(current);
        if (!target || hops == MaxShortcutHops)
            return std::nullopt;
        ++hops;
        current = std::move(*target);
    }
}

std::optional<std::u16string> decide(const std::u16string& path, const ShellQuery& query)
{
    if (path.size() >= MaxPathLength)
        return std::nullopt;

    std::optional<std::u16string> resolved = resolveTarget(path, query);
    if (!resolved)
        return std::nullopt;
    std::u16string current = std::move(*resolved);

    while (!current.empty() && (current.back() == u'.' || current.back() == u' '))
        current.pop_back();

    const std::size_t dot = current.rfind(u'.');
    const std::size_t slash = current.rfind(u'/');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && slash > dot))
        return current;

    const std::u16string_view extension = std::u16string_view(current).substr(dot + 1);
    const std::u16string userExtensions = query.executableExtensions();
    if (listContains(userExtensions, extension) ||
        listContains(defaultExecutableExtensions, extension) ||
        listContains(hostExecutableExtensions, extension))
        return std::nullopt;

    return current;
}

} // namespace

std::optional<std::u16string> evaluate(const std::u16string& path, const ShellQuery& query)
{
    std::optional<std::u16string> result;
    try
    {
        result = decide(path, query);
    }
    catch (...)
    {
        // A failing query (out of memory, a throwing back end) refuses like any other failure.
        result.reset();
    }
    if (!result)
        notOpened(path);
    return result;
}

void setShellQuery(const ShellQuery* query)
{
    hostShellQuery().store(query);
}

std::optional<std::u16string> evaluate(const std::u16string& path)
{
    const ShellQuery* const query = hostShellQuery().load();
    if (query)
        return evaluate(path, *query);
    notOpened(path);
    return std::nullopt;
}

} // namespace HyperlinkPolicy
