// The engine's emergency copies; see Recovery.hpp.

#include "platform/engine/Recovery.hpp"

#include "platform/engine/Document.hpp"
#include "platform/engine/Engine.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/SAX/InputSource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace tvengine
{

namespace
{

// `writeList` puts this value in the holder's `kuv:path`, and `readInherited` looks for the same
// value: if the two differed, the next run would find none of the entries left for it.
constexpr const char* ListHolderPath = "/org.quenby.Office.Recovery/RecoveryList";

// An address that yields no path gives an empty folder, which in turn empties the list path and
// the backup folder and so switches the whole class off.
std::string profileFolderOf(const std::string& profileUrl)
{
    const std::string path = pathOfFileUrl(profileUrl);
    return path.empty() ? std::string() : path + "/user";
}

// One pass over the input, so the ampersand that starts a replacement is not escaped a second
// time. `writeList` passes every property value through here.
std::string xmlEscaped(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

/// The text of the entry's first "prop" child named `name`; empty when it has none.
std::string propOf(const Poco::XML::Element& entry, const std::string& name)
{
    // Looks at direct children only. The text sits in a "value" element inside the "prop";
    // `innerText` collects it from there.
    for (Poco::XML::Node* node = entry.firstChild(); node != nullptr; node = node->nextSibling())
    {
        if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE && node->nodeName() == "prop" &&
            static_cast<Poco::XML::Element*>(node)->getAttribute("kuv:name") == name)
            return node->innerText();
    }
    return {};
}

// Any failure of `stat` counts as absent, not just a missing file; an empty path is absent too.
bool exists(const std::string& path)
{
    struct stat st
    {
    };
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace

// The list path and the backup folder are computed from `_profileFolder`, so that member has to
// stay declared before them. The thread starts in the body, when every other member is ready for
// `run`.
Recovery::Recovery(const std::string& profileUrl)
    : _profileFolder(profileFolderOf(profileUrl)),
      _listPath(_profileFolder.empty() ? std::string()
                                       : _profileFolder + "/registrymodifications.xcu"),
      _backupFolder(_profileFolder.empty() ? std::string() : _profileFolder + "/backup")
{
    if (!_profileFolder.empty())
        _thread = std::thread([this] { run(); });
}

// The flag is set under `_mutex` so that `run` cannot miss the wake-up between its check and its
// wait. A copy under way is finished before the join returns; copies still waiting for their time
// are not written. Files and list entries already on disk stay.
Recovery::~Recovery()
{
    {
        MutexLock lock(_mutex);
        _stop = true;
    }
    _cv.notifyAll();
    if (_thread.joinable())
        _thread.join();
}

// Applies from the next `changed` on; times already in `_due` are not moved.
void Recovery::setInterval(std::chrono::milliseconds interval)
{
    MutexLock lock(_mutex);
    _interval = interval;
}

void Recovery::changed(EngineDocument* document)
{
    if (_profileFolder.empty())
        return;
    {
        MutexLock lock(_mutex);
        // Overwrites an earlier due time, so each change postpones the copy: with 10 s, changes at
        // 0 s and 4 s make it due at 14 s, not at 10 s.
        _due[document] = std::chrono::steady_clock::now() + _interval;
    }
    _cv.notifyAll();
}

void Recovery::release(const EngineDocument* document)
{
    if (_profileFolder.empty())
        return;
    // Waits for a copy under way, and keeps the thread from picking this document between the
    // steps below.
    MutexLock writing(_writeMutex);
    {
        MutexLock lock(_mutex);
        // The keys are non-const pointers, so `find` would not take the const `document`.
        std::erase_if(_due, [&](const auto& item) { return item.first == document; });
    }
    const auto found = _written.find(document);
    // Without a written copy the list has no entry of ours to drop, so it is not rewritten.
    if (found == _written.end())
        return;
    std::error_code ignored;
    std::filesystem::remove(found->second.copyPath, ignored);
    _written.erase(found);
    writeList();
}

void Recovery::run()
{
    for (;;)
    {
        {
            // Until a copy is due: the first one, or a change.
            UniqueMutexLock lock(_mutex);
            if (_stop)
                return;
            // The map is ordered by pointer, not by time, so the earliest entry takes a full scan.
            auto first = _due.end();
            for (auto it = _due.begin(); it != _due.end(); ++it)
            {
                if (first == _due.end() || it->second < first->second)
                    first = it;
            }
            if (first == _due.end())
            {
                // With nothing due there is no time to wait for; `changed` or the destructor wakes
                // the thread. After any wake-up the loop starts over and judges `_stop` and `_due`
                // afresh.
                _cv.wait(lock);
                continue;
            }
            // A copy of the time: the entry may go while the wait has the lock let go.
            const std::chrono::steady_clock::time_point due = first->second;
            if (std::chrono::steady_clock::now() < due)
            {
                _cv.waitUntil(lock, due);
                continue;
            }
        }
        // A document found due under `_writeMutex` is alive until it is let go: its release
        // waits for it.
        MutexLock writing(_writeMutex);
        // `_mutex` was let go to take `_writeMutex` first, as the lock order demands. Meanwhile a
        // release may have removed the entry or a change postponed it, so the search is repeated;
        // if nothing is due any more, this stays null and the loop goes back to waiting.
        EngineDocument* document = nullptr;
        {
            MutexLock lock(_mutex);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = _due.begin(); it != _due.end(); ++it)
            {
                if (it->second <= now)
                {
                    document = it->first;
                    // Erased before the copy is written, so that a change arriving during the
                    // writing sets a new due time that survives.
                    _due.erase(it);
                    break;
                }
            }
        }
        if (document != nullptr)
            writeCopy(document);
    }
}

void Recovery::writeCopy(EngineDocument* document)
{
    Snapshot snapshot;
    if (!document->recoverySnapshot(snapshot))
        return;
    readInherited();
    std::error_code error;
    std::filesystem::create_directories(_backupFolder, error);
    if (error)
        return;
    // Creates an empty entry for the first copy; later copies find the path set and replace the
    // same file.
    Entry& entry = _written[document];
    if (entry.copyPath.empty())
        entry.copyPath = newCopyPath(snapshot.title, snapshot.extension);
    // Refreshed with each copy, since a save under another name changes the address while the
    // copy's path stays.
    entry.originalUrl = snapshot.url;
    entry.title = snapshot.title;
    // A copy that cannot be written leaves the previous one, and so its entry, as they were.
    if (writeReplacing(entry.copyPath, snapshot.text) != 0 && !exists(entry.copyPath))
    {
        _written.erase(document);
        return;
    }
    writeList();
}

void Recovery::readInherited()
{
    // The flag is set before the attempt, so a failed read is not repeated. Once `writeList` has
    // run, the file also holds our own entries; reading it again would list them twice, as
    // inherited and as ours.
    if (std::exchange(_inheritedRead, true))
        return;
    std::ifstream file(_listPath, std::ios::binary);
    if (!file)
        return;
    try
    {
        Poco::XML::InputSource source(file);
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        const Poco::AutoPtr<Poco::XML::Document> dom = parser.parse(&source);
        const Poco::XML::Element* root = dom ? dom->documentElement() : nullptr;
        if (root == nullptr)
            return;
        for (Poco::XML::Node* holder = root->firstChild(); holder != nullptr;
             holder = holder->nextSibling())
        {
            if (holder->nodeType() != Poco::XML::Node::ELEMENT_NODE ||
                static_cast<Poco::XML::Element*>(holder)->getAttribute("kuv:path") !=
                    ListHolderPath)
                continue;
            for (Poco::XML::Node* node = holder->firstChild(); node != nullptr;
                 node = node->nextSibling())
            {
                if (node->nodeType() != Poco::XML::Node::ELEMENT_NODE)
                    continue;
                const auto& item = *static_cast<Poco::XML::Element*>(node);
                if (item.getAttribute("kuv:op") == "remove")
                    continue;
                Entry entry{propOf(item, "OriginalURL"), pathOfFileUrl(propOf(item, "TempURL")),
                            propOf(item, "Title")};
                // Without a path the copy can be neither checked nor offered, so the entry is
                // dropped.
                if (!entry.copyPath.empty())
                    _inherited.push_back(std::move(entry));
            }
        }
    }
    catch (const std::exception&)
    {
        // A list that cannot be read has nothing to keep: ours replaces it.
    }
}

// Rebuilds the list from `_inherited` and `_written` each time. With both empty it still writes an
// empty holder, which is how the last released entry disappears from the file.
void Recovery::writeList()
{
    readInherited();
    std::erase_if(_inherited, [](const Entry& entry) { return !exists(entry.copyPath); });
    std::ostringstream list;
    list << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kuv:items xmlns:kuv=\"http://kemo.org/2004/kuv\">\n"
            " <item kuv:path=\""
         << ListHolderPath << "\">\n";
    // Numbers start at 1 on every write: two inherited entries and one of ours become 1, 2 and 3,
    // and ours becomes 2 once an inherited copy is gone.
    int number = 0;
    const auto write = [&](const Entry& entry)
    {
        list << "  <node kuv:name=\"recovery_item_" << ++number << "\" kuv:op=\"replace\">\n";
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"OriginalURL", entry.originalUrl},
              {"TempURL", fileUrlOf(entry.copyPath)},
              {"Title", entry.title},
              {"DocumentState", "1"}})
            list << "   <prop kuv:name=\"" << name << "\" kuv:op=\"fuse\"><value>"
                 << xmlEscaped(value) << "</value></prop>\n";
        list << "  </node>\n";
    };
    for (const Entry& entry : _inherited)
        write(entry);
    for (const auto& item : _written)
        write(item.second);
    list << " </item>\n</kuv:items>\n";
    std::error_code ignored;
    std::filesystem::create_directories(_profileFolder, ignored);
    // The result is not used: a failed write leaves the previous list in place.
    writeReplacing(_listPath, list.str());
}

std::string Recovery::newCopyPath(const std::string& title, const std::string& extension)
{
    // "<name>_<n>.<extension>", a number that neither an earlier run's copy nor ours has.
    std::string stem = title;
    // Keeps the extension from appearing twice: "Report.odt" with "odt" is cut from 10 to 6
    // characters, "Report", and becomes "Report_1.odt". A title of just ".odt" leaves nothing and
    // falls back to "untitled".
    if (!extension.empty() && stem.ends_with("." + extension))
        stem.resize(stem.size() - extension.size() - 1);
    if (stem.empty())
        stem = "untitled";
    for (;;)
    {
        // The counter is shared by all documents and moves on even when a name is taken. It starts
        // at 1 in each run, so the check on disk is what steps over copies of earlier runs.
        std::string path = _backupFolder + '/' + stem + '_' + std::to_string(_nextCopy++);
        if (!extension.empty())
            path += '.' + extension;
        if (!exists(path))
            return path;
    }
}

} // namespace tvengine
