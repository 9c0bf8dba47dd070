// Document kinds, Save As file types, application document ids and recovered-document lookup;
// see DocumentKinds.hpp.

#include "windows/vado/DocumentKinds.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/Mutex.hpp"
#include "common/Util.hpp"

#include <Poco/String.h>

#include <cstdint>
#include <unordered_map>

namespace
{

/// The next id, started from the clock at first use.
class AppDocIds
{
public:
    // At 1,700,000,075 seconds the first id is 75 + 42 = 117 and the next 118. One second before
    // 1970 the remainder is -1, which becomes 99 and gives 141.
    int next() EXCLUDES(_mutex)
    {
        // Read before the lock, so that no test clock runs under it; only the first read counts.
        const auto seconds =
            std::chrono::floor<std::chrono::seconds>(_clock.now().time_since_epoch()).count();
        int id = 0;
        {
            MutexLock lock(_mutex);
            // The remainder of a time before 1970 is negative; the first id stays in 42..141.
            if (!_next)
                _next = static_cast<int>((seconds % 100 + 100) % 100) + 42;
            // Reading and incrementing under one lock gives concurrent callers different ids.
            id = (*_next)++;
        }
        // Called after the lock is released, so no other code's locks are taken while this one is
        // held.
        DocumentData::allocate(static_cast<std::uint32_t>(id));
        return id;
    }

    // A clock set after the first id changes nothing until reset(), because the counter no longer
    // looks at the time.
    ClockForTest<std::chrono::system_clock>::Function
    setClock(ClockForTest<std::chrono::system_clock>::Function clock)
    {
        return _clock.set(std::move(clock));
    }

    // Clears only the counter: the clock stays as set, and ids already allocated are not released
    // here, so the new sequence may repeat them.
    void reset() EXCLUDES(_mutex)
    {
        MutexLock lock(_mutex);
        _next.reset();
    }

private:
    Mutex _mutex;
    std::optional<int> _next GUARDED_BY(_mutex);
    ClockForTest<std::chrono::system_clock> _clock;
};

AppDocIds& appDocIds()
{
    static AppDocIds ids;
    return ids;
}

std::u16string asciiUpper(const std::string& text)
{
    return Util::utf8ToUtf16(Poco::toUpper(text));
}

} // namespace

// Only the text after the last dot counts: "plan.v2.DOCX" is "writer", and ".odt" is too. A name
// ending in a dot looks up an empty extension, which the table lacks, and gives "other".
std::string documentKindOf(const std::string& fileName)
{
    static const std::unordered_map<std::string, std::string> kinds = []
    {
        std::unordered_map<std::string, std::string> table;
        const std::pair<const char*, std::vector<const char*>> rows[] = {
            {"writer", {"odt", "doc", "docx", "docm", "rtf", "txt", "fodt"}},
            {"calc", {"ods", "xls", "xlsx", "xlsm", "csv", "fods"}},
            {"impress", {"odp", "ppt", "pptx", "pptm", "ppsx", "fodp"}},
            {"draw", {"odg", "fodg"}}};
        for (const auto& [kind, extensions] : rows)
            for (const char* extension : extensions)
                table.emplace(extension, kind);
        return table;
    }();
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return "other";
    const auto found = kinds.find(Poco::toLower(fileName.substr(dot + 1)));
    return found != kinds.end() ? found->second : "other";
}

// The order matters, since the dialog selects the first entry when no index is given. The lists
// are shorter than the table in documentKindOf: "docm" is a writer extension but is missing here,
// so chooseSaveAsFileTypes adds it for such a document.
FileTypeFilters saveAsFileTypes(unsigned documentType)
{
    switch (documentType)
    {
    case 0:
        return {{u"ODT", u"*.odt"}, {u"RTF", u"*.rtf"}, {u"DOCX", u"*.docx"}, {u"DOC", u"*.doc"}};
    case 1:
        return {{u"ODS", u"*.ods"}, {u"XLSX", u"*.xlsx"}, {u"XLS", u"*.xls"}};
    case 2:
        return {{u"ODP", u"*.odp"}, {u"PPTX", u"*.pptx"}, {u"PPT", u"*.ppt"}};
    case 3:
        return {{u"ODG", u"*.odg"}};
    default:
        return {};
    }
}

// The iterator points into the caller's `filters` and is invalid once that vector grows.
FileTypeFilters::const_iterator findFileType(const FileTypeFilters& filters,
                                             const std::u16string& pattern)
{
    return std::find_if(filters.begin(), filters.end(),
                        [&pattern](const FileTypeFilter& filter)
                        { return filter.pattern == pattern; });
}

SaveAsChoice chooseSaveAsFileTypes(unsigned documentType, const std::string& documentName)
{
    SaveAsChoice choice{saveAsFileTypes(documentType), std::nullopt};
    const std::size_t dot = documentName.rfind('.');
    if (dot == std::string::npos || dot + 1 == documentName.size())
        return choice;
    const std::string extension = Poco::toLower(documentName.substr(dot + 1));
    const std::u16string pattern = u"*." + Util::utf8ToUtf16(extension);
    const auto found = findFileType(choice.fileTypes, pattern);
    // Taken before the push_back, which may move the entries and invalidate `found`. For a missing
    // type the distance to end() is the old size, exactly where the new entry lands: "a.csv" as a
    // spreadsheet gives 3, the place of the added CSV, while "b.XLSX" finds index 1. An unknown
    // document type starts with an empty list, so its extension becomes entry 0.
    const auto index = static_cast<std::size_t>(found - choice.fileTypes.begin());
    if (found == choice.fileTypes.end())
        choice.fileTypes.push_back({asciiUpper(extension), pattern});
    choice.typeIndex = index;
    return choice;
}

int nextAppDocId()
{
    return appDocIds().next();
}

std::optional<RecoveredDocuments::Document> recoveredDocumentFor(const std::string& uri)
{
    // The registry keys documents by their path on this host, so the address takes the same way.
    const std::string path = FileUtil::localPathOf(uri);
    // Without a local path there is no key to look up.
    if (path.empty())
        return std::nullopt;
    return RecoveredDocuments::Registry::find(path);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // ASCII case folding never changes a length, so unequal sizes settle the answer before any
    // string is copied.
    return a.size() == b.size() && Poco::icompare(std::string(a), std::string(b)) == 0;
}

ClockForTest<std::chrono::system_clock>::Function
setAppDocIdClockForTest(ClockForTest<std::chrono::system_clock>::Function clock)
{
    return appDocIds().setClock(std::move(clock));
}

void resetAppDocIdsForTest()
{
    appDocIds().reset();
}
