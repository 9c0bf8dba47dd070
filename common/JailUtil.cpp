// Jail paths.
#include "common/JailUtil.hpp"

#include "common/Anonymizer.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace FileUtil
{

namespace
{

bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The canonical form of the jail root, with a closing "/"; "" (and a WRN) when it does not
/// resolve. With `mayBeMissing` the root need not exist yet (it is about to be created).
std::string canonicalRoot(const std::string& jailRoot, bool mayBeMissing)
{
    std::error_code ec;
    const std::filesystem::path root = mayBeMissing
                                           ? std::filesystem::weakly_canonical(jailRoot, ec)
                                           : std::filesystem::canonical(jailRoot, ec);
    if (ec)
    {
        LOG_WRN("Jail directory [" << jailRoot << "] does not resolve"
                                   << Log::sysErrorSuffix(ec.value()));
        return std::string();
    }

    std::string text = root.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

/// Whether the mapped path, with every symbolic link resolved, lies in the jail (the root itself
/// included). Logs the reason when it does not.
bool isInsideJail(const std::string& jailRoot, const std::string& mapped, bool mayBeMissing)
{
    std::error_code ec;
    const std::filesystem::path resolved = mayBeMissing
                                               ? std::filesystem::weakly_canonical(mapped, ec)
                                               : std::filesystem::canonical(mapped, ec);
    if (ec)
    {
        LOG_WRN("File [" << Anonymizer::anonymizeUrl(mapped) << "] does not resolve"
                         << Log::sysErrorSuffix(ec.value()));
        return false;
    }

    const std::string root = canonicalRoot(jailRoot, mayBeMissing);
    if (root.empty())
        return false;

    std::string path = resolved.string();
    if (path.empty() || path.back() != '/')
        path += '/';
    if (!Util::startsWith(path, root))
    {
        LOG_WRN("File [" << Anonymizer::anonymizeUrl(mapped) << "] is outside the jail");
        return false;
    }
    return true;
}

} // namespace

std::pair<std::string, std::string> localPathToJail(const std::string& jailRoot,
                                                    const std::string& jailPath)
{
    // The system cuts a name at a NUL: the file used would not be the one the text names.
    if (std::any_of(jailPath.begin(), jailPath.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    {
        LOG_WRN("Path [" << Anonymizer::anonymizeUrl(jailPath)
                         << "] holds a control character: refused");
        return {};
    }
    std::vector<std::string_view> kept;
    const std::string_view path(jailPath);
    std::size_t pos = 0;
    while (pos <= path.size())
    {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(pos, end - pos);
        pos = end + 1;

        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..")
        {
            if (kept.empty())
            {
                LOG_WRN("Path [" << Anonymizer::anonymizeUrl(jailPath)
                                 << "] goes above the jail root");
                return {};
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }

    std::string normalized = (!jailPath.empty() && jailPath.front() == '/') ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        if (i > 0)
            normalized += '/';
        normalized.append(kept[i]);
    }
    if (!kept.empty() &&
        (endsWith(jailPath, "/") || endsWith(jailPath, "/.") || endsWith(jailPath, "/..")))
        normalized += '/';

    Poco::Path root(jailRoot);
    root.makeDirectory();
    return {jailRoot, root.toString() + normalized};
}

std::string buildLocalPathToJail(const std::string& jailRoot, const std::string& jailPath)
{
    const std::string mapped = localPathToJail(jailRoot, jailPath).second;
    if (mapped.empty())
        return std::string();

    // A link inside the jail must not lead the new directories out of it.
    if (!isInsideJail(jailRoot, mapped, /*mayBeMissing=*/true))
        return std::string();

    Poco::File directory(mapped);
    if (!directory.exists())
        directory.createDirectories();
    return mapped;
}

std::string findFileInJail(const std::string& jailRoot, const std::string& jailPath)
{
    const std::string mapped = localPathToJail(jailRoot, jailPath).second;
    if (mapped.empty())
        return std::string();

    std::error_code ec;
    if (!std::filesystem::exists(mapped, ec))
        return std::string();

    if (!isInsideJail(jailRoot, mapped, /*mayBeMissing=*/false))
        return std::string();
    return mapped;
}

} // namespace FileUtil
