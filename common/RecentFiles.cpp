/*
 * Keeps a most-recent-first list in memory and mirrors it to a small text file, rewriting that
 * whole file after each change. load has to run first: it sets the path that save writes to and
 * the limit that serialize stops at. add and remove edit the list and end in save, while serialize
 * only reads it, checking the disk afresh on each call, so a file that is away for a while stays
 * in the list and shows up again once it is back.
 */
#include "common/RecentFiles.hpp"

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{

/// Whether the file format can hold the entry: a TAB ends the uri and a line feed the line.
bool isStorable(const RecentFiles::Entry& entry)
{
    // A TAB inside displayUri is harmless, because load splits the line at its first TAB only;
    // "u\ta\tb" reads back as uri "u" and displayUri "a\tb".
    return entry.uri.find_first_of("\t\n") == std::string::npos &&
           entry.displayUri.find('\n') == std::string::npos;
}

/// Whether the local file exists as a regular file that opens for reading.
bool fileOpens(const std::string& path)
{
    // The type is checked before opening, so a folder is turned down and a named pipe, whose
    // opening could block, is never opened.
    if (path.empty() || !FileUtil::Stat(path).isFile())
        return false;
    std::ifstream probe;
    FileUtil::openInputStream(path, probe);
    return probe.is_open();
}

} // namespace

void RecentFiles::load(const std::string& path, int limit)
{
    // Both are stored before the file is tried, so a first start without a file still knows where
    // save has to create it.
    _filePath = path;
    _limit = limit;

    std::ifstream file;
    FileUtil::openInputStream(path, file);
    if (!file.is_open())
        return;

    std::string line;
    for (std::int64_t read = 0; !file.eof() && !file.bad() && read < 2 * std::int64_t(_limit);
         ++read)
    {
        std::getline(file, line);
        // The line feed that ends the last entry does not set eof yet, so one more round starts
        // after it; the empty line read there ends the loop.
        if (file.bad() || line.empty())
            break;
        Entry entry;
        const std::size_t tab = line.find('\t');
        entry.uri = line.substr(0, tab);
        if (tab != std::string::npos)
            entry.displayUri = line.substr(tab + 1);

        std::getline(file, line);
        if (file.bad() || line.empty())
            break;
        // As a stream reads a number: blanks skipped, digits up to the first other character,
        // 0 when there are none.
        std::uint64_t time = 0;
        // A negative time survives the unsigned read: "-5" is read as 2^64 - 5, and the cast below
        // turns that back into -5.
        std::istringstream(line) >> time;
        entry.time = static_cast<std::int64_t>(time);
        _entries.push_back(std::move(entry));
    }
}

void RecentFiles::add(const std::string& uri, const std::string& displayUri)
{
    const auto old = std::find_if(_entries.begin(), _entries.end(),
                                  [&uri](const Entry& entry) { return entry.uri == uri; });
    if (old != _entries.end())
        _entries.erase(old);
    // The old entry is erased first, so a uri added again moves to the front instead of appearing
    // twice, and takes the new displayUri and time.
    _entries.insert(_entries.begin(), Entry{uri, displayUri, Log::nowTicks()});
    save();
}

void RecentFiles::remove(const std::string& uri)
{
    const auto old = std::find_if(_entries.begin(), _entries.end(),
                                  [&uri](const Entry& entry) { return entry.uri == uri; });
    if (old == _entries.end())
        return;
    _entries.erase(old);
    save();
}

void RecentFiles::save()
{
    std::string text;
    std::size_t unstorable = 0;
    for (const Entry& entry : _entries)
    {
        if (!isStorable(entry))
        {
            // Counted rather than logged here, so that one save gives one warning however many
            // entries it skips.
            ++unstorable;
            continue;
        }
        text += entry.uri;
        if (!entry.displayUri.empty())
        {
            text += '\t';
            text += entry.displayUri;
        }
        text += '\n';
        text += std::to_string(entry.time);
        text += '\n';
    }
    if (unstorable > 0)
        LOG_WRN("RecentFiles: not writing " << unstorable
                                            << " entries whose uri holds a TAB or a line feed, or"
                                               " whose displayUri holds a line feed");
    // The paths of the user's documents: for the user alone.
    if (!FileUtil::writeFileAtomic(_filePath, text, 0600))
        LOG_ERR("Could not open '" << _filePath << "' for writing");
}

std::string RecentFiles::serialize(const std::set<std::string>& openUris) const
{
    std::string result = "[ ";
    int listed = 0;
    for (const Entry& entry : _entries)
    {
        // Compared as plain text: a uri that spells the same file differently does not match and
        // stays listed.
        if (openUris.count(entry.uri))
            continue;

        Poco::URI uri;
        try
        {
            uri = Poco::URI(entry.uri);
        }
        catch (const Poco::Exception& exception)
        {
            LOG_WRN(
                "RecentFiles: leaving out a uri that does not parse: " << exception.displayText());
            // One malformed line from the file costs only its own record, not the whole listing.
            continue;
        }
        // Another machine's file gives "" and is never probed.
        if (!fileOpens(FileUtil::localPathOf(uri)))
            continue;

        std::vector<std::string> segments;
        uri.getPathSegments(segments);
        const std::string name = segments.empty() ? uri.getPathEtc() : segments.back();

        if (listed > 0)
            result += ", ";
        // The uri goes out as stored, with only what JSON requires escaped, so that the page
        // can match it against the uris it knows.
        result += "{ \"uri\": \"" + JsonUtil::escapeJSONControls(entry.uri) + "\", \"name\": \"" +
                  JsonUtil::escapeJSONString(name) + '"';
        if (!entry.displayUri.empty())
            result += ", \"displayUri\": \"" + JsonUtil::escapeJSONString(entry.displayUri) + '"';
        result += ", \"timestamp\": \"" + formatTime(entry.time) + "\" }";

        // Only records written count towards the limit; open, missing or unparsable entries are
        // passed over, and older ones take their places.
        if (++listed == _limit)
            break;
    }
    result += " ]";
    return result;
}

std::string RecentFiles::formatTime(std::int64_t ticks)
{
    using namespace std::chrono;
    constexpr std::int64_t TicksPerSecond = 10'000'000;
    constexpr std::int64_t SecondsPerDay = 86'400;

    // Floor division: a time before 1970 lies in the second, and the day, before it.
    std::int64_t seconds = ticks / TicksPerSecond;
    // C++ division rounds towards zero, so the remainder can be negative. For ticks = -1, seconds
    // is 0 and fraction -1, corrected to 9999999 and -1; the day step then gives secondOfDay 86399
    // and days -1, which prints as 1969-12-31T23:59:59.9999999Z.
    std::int64_t fraction = ticks % TicksPerSecond;
    if (fraction < 0)
    {
        fraction += TicksPerSecond;
        --seconds;
    }
    std::int64_t days = seconds / SecondsPerDay;
    std::int64_t secondOfDay = seconds % SecondsPerDay;
    if (secondOfDay < 0)
    {
        secondOfDay += SecondsPerDay;
        --days;
    }

    const year_month_day date{sys_days{std::chrono::days{days}}};
    const int year = static_cast<int>(date.year());
    char text[64];
    std::snprintf(text, sizeof(text), "%s%04d-%02u-%02uT%02d:%02d:%02d.%07lldZ",
                  year < 0 ? "-" : "", year < 0 ? -year : year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60),
                  static_cast<long long>(fraction));
    return text;
}
