// The desktop application's list of recently opened documents, newest first, kept in the text
// file "recentFiles.txt" of the data folder and listed as JSON for the Start page.
//
// File format (UTF-8, every line ends in a single line feed): two lines per entry, newest first,
// nothing else; an empty list is an empty file.
//   1. the uri, or the uri, a TAB and the displayUri when that is not empty;
//   2. the time, a signed decimal count of 100-ns ticks since 1970-01-01 00:00 UTC.
// An entry that this format cannot hold (a uri with a TAB or a line feed, a displayUri with a
// line feed) stays in memory but is not written.
//
// Listing for the Start page: "[ " + records separated by ", " + " ]", a record being
// { "uri": "<uri>", "name": "<file name>", ["displayUri": "<displayUri>", ]"timestamp": "<time>" }
// with the time as 2024-05-01T10:30:00.0000000Z. Only entries whose file exists locally are
// listed, at most the limit given to load.
//
// Threads: none of its own. The desktop shell drives its one instance on the UI thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class RecentFiles
{
public:
    struct Entry
    {
        std::string uri;        ///< the document's URI as the shell gives it
        std::string displayUri; ///< a second location text; often empty
        std::int64_t time = 0;  ///< when it was added, 100-ns ticks since 1970 UTC
    };

    /// Remembers `path` and `limit`, then appends the file's entries to the list: at most
    /// 2 × `limit`, up to the first empty or unreadable uri line; an entry without its time line
    /// is dropped, a time line without a number reads as 0. A file that does not open leaves the
    /// list as it was, silently.
    void load(const std::string& path, int limit);

    /// Puts the uri at the front with the current time, removing its first older entry, and
    /// saves. The list is not trimmed.
    void add(const std::string& uri, const std::string& displayUri);

    /// Removes the uri's first entry and saves; does nothing when it is not listed.
    void remove(const std::string& uri);

    /// Replaces the file with the list (FileUtil::writeFileAtomic). A failure logs
    /// "Could not open '<path>' for writing" at ERR and changes nothing; the next change tries
    /// again.
    void save();

    /// The Start page's listing, leaving out the uris of `openUris` and every entry whose file
    /// does not exist on this machine.
    std::string serialize(const std::set<std::string>& openUris) const;

    const std::vector<Entry>& entries() const { return _entries; }

    /// `ticks` (100 ns since 1970 UTC) as "{:%FT%TZ}" writes them: 1970-01-01T00:00:00.0000000Z.
    static std::string formatTime(std::int64_t ticks);

private:
    std::string _filePath;
    int _limit = 0;
    std::vector<Entry> _entries;
};
