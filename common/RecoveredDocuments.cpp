/*
 * Brings documents back from the emergency copies that an office profile lists after a crash.
 * takeOver reads the list, drops unusable and outdated copies and fills a process-wide registry;
 * offerToUser then lets the user choose if an earlier reopening left its marker file behind. Each
 * RecoveredState looks its document up in the registry once, on construction, so takeOver must
 * have run by then. From there it steers load, save and saveas for that document until the copy is
 * released by a save or a discard. The registry and the marker path are shared under one mutex,
 * and marker files are created and deleted outside it.
 */
#include "common/RecoveredDocuments.hpp"

#include "common/ClockForTest.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"
#include "common/Mutex.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "common/VersionStore.hpp"

#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMBuilder.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/SAX/DeclHandler.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <istream>
#include <streambuf>

namespace RecoveredDocuments
{

namespace
{

/// The recovery list is outside input: larger lists are refused unread.
constexpr std::int64_t MaxListSize = 16 * 1024 * 1024;

const std::string RecoveryListPath = "/org.quenby.Office.Recovery/RecoveryList";

/// One recovery entry as read.
struct Entry
{
    // The original's file URI, or empty when the document has no usable original and lives on only
    // as its copy.
    std::string url;
    std::string copyPath;
    std::string title;
    /// The copy's last-write time on the file-system clock; for ordering only.
    std::int64_t copyTime = std::numeric_limits<std::int64_t>::min();
    /// A file to delete before the list is used.
    std::string removePath;
};

/// The registry and the marker path: the unit's process-wide state, behind one leaf lock.
struct State
{
    Mutex mutex;
    std::map<std::string, Document> documents GUARDED_BY(mutex);
    std::string markerPath GUARDED_BY(mutex);
};

State& state()
{
    // Created on first use, which C++ makes safe against several threads arriving at once.
    static State instance;
    return instance;
}

std::string markerPath()
{
    // Returned by value, so that callers work on the marker file without holding the lock.
    State& s = state();
    const MutexLock lock(s.mutex);
    return s.markerPath;
}

std::string keyOf(const Document& document)
{
    // The original's path, or the copy's when there is no url. Registry::find normalizes its
    // argument too; a key stored in any other form would not be found.
    return normalizePath(localPath(document));
}

std::string parentOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

std::string fileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

bool isMissing(const std::string& path)
{
    return FileUtil::Stat(path).missing();
}

/// The file URI of a local path.
std::string fileUriOf(const std::string& path)
{
    return Poco::URI(Poco::Path(path)).toString();
}

/// The normalized local path of a file URL of the list, or "" when it names none here.
std::string localPathOfUrl(const std::string& url)
{
    // Normalizing here is what makes the later folder tests hold: "/p/backup/../x.odt" becomes
    // "/p/x.odt", whose parent is "/p" and not "/p/backup".
    return normalizePath(FileUtil::localPathOf(Poco::URI(url)));
}

/// Bit 0 of a number read as C's atoi reads it: blanks, a sign, then digits up to the first other
/// character. Only the last digit decides, whatever the sign or the length.
bool lowBitSet(const std::string& text)
{
    // For example "13" gives last digit 3 and true, "-2" gives false, "3x4" stops at the x and
    // gives true, and a text without digits leaves 0 and gives false.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    int lastDigit = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        lastDigit = text[i] - '0';
    return lastDigit % 2 == 1;
}

/// Refuses any entity declaration: the list needs none, and entities are how XML reaches outside
/// files or multiplies its own size. The refusal is only noted here: nothing may be thrown through
/// the XML library's C callbacks, which would leave its state half made and its memory lost.
class NoEntities : public Poco::XML::DeclHandler
{
public:
    void attributeDecl(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                       const Poco::XML::XMLString*, const Poco::XML::XMLString*) override
    {
    }
    void elementDecl(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void internalEntityDecl(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override
    {
        _declared = true;
    }
    void externalEntityDecl(const Poco::XML::XMLString&, const Poco::XML::XMLString*,
                            const Poco::XML::XMLString&) override
    {
        _declared = true;
    }

    bool declared() const { return _declared; }

private:
    bool _declared = false;
};

/// The list's text as the parser reads it, at most `ChunkSize` bytes at a time, ending early once
/// an entity was declared: the parser then fails on the text it has not seen, in its own code,
/// after its callbacks have returned.
class StoppableInput final : public std::streambuf
{
public:
    StoppableInput(const std::string& text, const NoEntities& declarations)
        : _text(text), _declarations(declarations)
    {
    }

private:
    static constexpr std::size_t ChunkSize = 4096;

    int_type underflow() override
    {
        // A text of 5000 bytes is handed out as 4096 and then 904 bytes. The flag is looked at
        // only between chunks, so the parser may still finish the chunk that holds the
        // declaration.
        if (_offset >= _text.size() || _declarations.declared())
            return traits_type::eof();
        const std::size_t size = _text.copy(_chunk, ChunkSize, _offset);
        _offset += size;
        setg(_chunk, _chunk, _chunk + size);
        return traits_type::to_int_type(_chunk[0]);
    }

    // Held by reference: the text and the handler must outlive this buffer, as they do in
    // parseList.
    const std::string& _text;
    const NoEntities& _declarations;
    std::size_t _offset = 0;
    char _chunk[ChunkSize];
};

Poco::AutoPtr<Poco::XML::Document> parseList(const std::string& text)
{
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    // Qualified names ("kuv:path") as the list writes them.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    NoEntities noEntities;
    // The property is passed as an untyped pointer, so it has to be converted to the exact base
    // type that the parser casts it back to.
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_DECLARATION_HANDLER,
                       static_cast<Poco::XML::DeclHandler*>(&noEntities));
    Poco::XML::DOMBuilder builder(parser);
    StoppableInput input(text, noEntities);
    std::istream stream(&input);
    Poco::XML::InputSource source;
    source.setByteStream(stream);
    Poco::AutoPtr<Poco::XML::Document> document;
    try
    {
        document = builder.parse(&source);
    }
    catch (const Poco::XML::SAXException&)
    {
        // The text cut short after a declaration does not parse: the declaration is the reason.
        if (!noEntities.declared())
            throw;
    }
    // A short list fits into one chunk, so the parser can reach its end and succeed despite a
    // declaration; this check refuses it in that case too.
    if (noEntities.declared())
        throw Poco::XML::SAXException("the document type declares an entity");
    return document;
}

// Looks at direct children only and returns the text of the first match; an absent property reads
// as "", the same as an empty one.
std::string readProp(const Poco::XML::Element& entry, const std::string& name)
{
    for (Poco::XML::Node* node = entry.firstChild(); node != nullptr; node = node->nextSibling())
    {
        if (node->nodeType() != Poco::XML::Node::ELEMENT_NODE || node->nodeName() != "prop")
            continue;
        if (static_cast<Poco::XML::Element*>(node)->getAttribute("kuv:name") == name)
            return node->innerText();
    }
    return std::string();
}

std::string errorText(const std::exception& exception)
{
    // For Poco exceptions what() gives just the general kind of error, while displayText() adds
    // the message with the details.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&exception))
        return poco->displayText();
    return exception.what();
}

/// Appends the usable entry `item` to `entries`.
void readEntry(const Poco::XML::Element& item, const std::string& backupFolder,
               const std::string& excludedFolder, const std::string& excludedPrefix,
               std::vector<Entry>& entries)
{
    Entry entry;
    entry.title = readProp(item, "Title");

    const std::string backup = normalizePath(backupFolder);
    std::string copy = localPathOfUrl(readProp(item, "TempURL"));
    // The copy must lie directly in the backup folder; a subfolder is refused as well. This
    // matters because copies get deleted later, and the list must not be able to name a file
    // elsewhere for that.
    if (!copy.empty() && parentOf(copy) != backup)
    {
        LOG_WRN("The recovered document [" << copy << "] is not in [" << backupFolder << ']');
        copy.clear();
    }

    const std::string original = localPathOfUrl(readProp(item, "OriginalURL"));
    // The URI is rebuilt from the normalized path, so that "/a/./b.odt" and "/a/b.odt" give the
    // same text and takeOver recognizes them as one original.
    if (!original.empty())
        entry.url = fileUriOf(original);

    // The ".removed" file says that this copy was released earlier but could not be deleted. The
    // deletion is tried again and the entry is not offered a second time.
    if (!copy.empty() && !isMissing(copy + ".removed"))
    {
        releaseEmergencyCopy(copy);
        return;
    }
    // A plain text prefix: "/a/tmp" covers "/a/tmp/x.odt" and also "/a/tmp2/x.odt". Clearing the
    // url keeps the entry, but as a document that was never saved.
    if (!excludedPrefix.empty() && original.starts_with(normalizePath(excludedPrefix)))
        entry.url.clear();
    // The original is itself a file of the backup folder, so it is no place of the user's to save
    // back to. takeOver deletes it once the whole list has been read.
    if (!original.empty() && parentOf(original) == backup)
    {
        entry.removePath = original;
        entry.url.clear();
    }
    // The added slash limits the match to the folder's contents: "/a/tmp" covers "/a/tmp/x.odt"
    // but not "/a/tmp2/x.odt".
    if (!excludedFolder.empty() && original.starts_with(normalizePath(excludedFolder) + '/'))
        entry.url.clear();

    if (!lowBitSet(readProp(item, "DocumentState")))
        return;

    if (copy.empty())
        return;
    std::error_code ec;
    // Also serves as the existence test: a missing copy sets ec instead of throwing, and the entry
    // is dropped.
    const auto copyTime = std::filesystem::last_write_time(copy, ec);
    if (ec)
        return;
    entry.copyTime = copyTime.time_since_epoch().count();

    entry.copyPath = copy;
    // With the original gone there is nothing to save over, so the document goes on as a
    // never-saved one under its title.
    if (!entry.url.empty() && isMissing(original))
        entry.url.clear();
    entries.push_back(std::move(entry));
}

std::vector<Entry> readEntries(const std::string& listPath, const std::string& backupFolder,
                               const std::string& excludedFolder, const std::string& excludedPrefix)
{
    std::vector<Entry> entries;
    try
    {
        std::string text;
        if (FileUtil::readFile(listPath, text, MaxListSize) < 0)
            throw Poco::IOException("cannot read the file, or it is larger than 16 MiB");
        const Poco::AutoPtr<Poco::XML::Document> document = parseList(text);
        const Poco::XML::Element* root = document ? document->documentElement() : nullptr;
        if (root == nullptr)
            throw Poco::DataFormatException("no document element");

        for (Poco::XML::Node* holder = root->firstChild(); holder != nullptr;
             holder = holder->nextSibling())
        {
            // Several elements may carry this path; the entries of each are gathered in document
            // order.
            if (holder->nodeType() != Poco::XML::Node::ELEMENT_NODE ||
                static_cast<Poco::XML::Element*>(holder)->getAttribute("kuv:path") !=
                    RecoveryListPath)
                continue;
            for (Poco::XML::Node* node = holder->firstChild(); node != nullptr;
                 node = node->nextSibling())
            {
                if (node->nodeType() != Poco::XML::Node::ELEMENT_NODE)
                    continue;
                const auto& item = static_cast<const Poco::XML::Element&>(*node);
                if (item.getAttribute("kuv:op") == "remove")
                    continue;
                // Caught for each entry, so that one with a malformed URL is logged and skipped
                // while the others are still recovered.
                try
                {
                    readEntry(item, backupFolder, excludedFolder, excludedPrefix, entries);
                }
                catch (const std::exception& exception)
                {
                    LOG_ERR("Cannot read the recovery entry [" << item.getAttribute("kuv:name")
                                                               << "]: " << errorText(exception));
                }
            }
        }
    }
    catch (const std::exception& exception)
    {
        // The list is parsed in full before the first entry is read, so a list that does not parse
        // yields no entries rather than some of them.
        LOG_ERR("Cannot read the recovered documents of [" << listPath
                                                           << "]: " << errorText(exception));
    }
    return entries;
}

void discard(const Document& document)
{
    // Unregistered before the file goes, so that a lookup does not find a document whose copy is
    // already deleted.
    Registry::remove(document);
    releaseEmergencyCopy(document.copyPath);
}

/// An empty file; a failure only means the user is not asked at the next start.
void createEmptyFile(const std::string& path)
{
    std::ofstream file;
    FileUtil::openOutputStream(path, file);
}

/// The marker of a reopening under way, emptied when it is there already.
void createMarker()
{
    createEmptyFile(markerPath());
}

} // namespace

// --- Registry --------------------------------------------------------------------------------

std::optional<Document> Registry::find(const std::string& path)
{
    State& s = state();
    const MutexLock lock(s.mutex);
    // The result is a copy of the registered document and stays valid when the entry is removed
    // later.
    const auto it = s.documents.find(normalizePath(FileUtil::normalizeDrivePath(path)));
    if (it == s.documents.end())
        return std::nullopt;
    return it->second;
}

void Registry::add(const Document& document)
{
    State& s = state();
    const MutexLock lock(s.mutex);
    // A document with the same local path replaces the one registered before.
    s.documents[keyOf(document)] = document;
}

void Registry::remove(const Document& document)
{
    State& s = state();
    const MutexLock lock(s.mutex);
    s.documents.erase(keyOf(document));
}

std::size_t Registry::size()
{
    State& s = state();
    const MutexLock lock(s.mutex);
    return s.documents.size();
}

void Registry::clearForTest()
{
    State& s = state();
    const MutexLock lock(s.mutex);
    s.documents.clear();
    s.markerPath.clear();
}

// --- Taking over and offering ----------------------------------------------------------------

std::vector<Document> takeOver(const std::string& profileFolder, const std::string& excludedFolder,
                               const std::string& excludedPrefix, const std::string& dataFolder)
{
    {
        // Set even when there turns out to be no list, because offerToUser and removeMarkerIfDone
        // need the path to clear away an old marker.
        State& s = state();
        const MutexLock lock(s.mutex);
        s.markerPath = dataFolder + "/.recovery-reopening";
    }

    const std::string listPath = profileFolder + "/registrymodifications.xcu";
    if (isMissing(listPath))
        return {};

    std::vector<Entry> entries =
        readEntries(listPath, profileFolder + "/backup", excludedFolder, excludedPrefix);
    // Done for the whole list before the copies are checked: the file removed for one entry may be
    // the copy that another entry names, and the check below then drops that entry.
    for (const Entry& entry : entries)
        if (!entry.removePath.empty())
            FileUtil::removeFile(entry.removePath);

    std::erase_if(entries, [](const Entry& entry) { return isMissing(entry.copyPath); });
    // Newest first, which the loop below depends on: it keeps the first copy it meets of each
    // original.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.copyTime > b.copyTime; });

    std::vector<Document> result;
    std::vector<std::string> urls;
    for (const Entry& entry : entries)
    {
        // Of several copies of one original only the newest is kept.
        if (!entry.url.empty() && std::find(urls.begin(), urls.end(), entry.url) != urls.end())
        {
            FileUtil::removeFile(entry.copyPath);
            continue;
        }
        if (!entry.url.empty())
            urls.push_back(entry.url);

        LOG_INF("Recovered [" << entry.url << "] from the emergency save [" << entry.copyPath
                              << ']');
        Document document{entry.url, entry.copyPath, entry.title};
        Registry::add(document);
        result.push_back(std::move(document));
    }
    return result;
}

std::optional<std::vector<Document>>
offerToUser(std::vector<Document>&& documents,
            const std::function<std::optional<std::vector<Document>>(const std::vector<Document>&)>&
                chooser,
            const std::function<void(const Document&)>& onDiscard)
{
    std::vector<Document> list = std::move(documents);
    // A moved-from vector is valid but its content is unspecified; clearing it guarantees the
    // caller an empty one.
    documents.clear();
    const std::string marker = markerPath();

    // A marker left behind means the last reopening did not finish: let the user choose.
    if (!list.empty() && !isMissing(marker))
    {
        std::optional<std::vector<Document>> chosen = chooser(list);
        // No choice was made: the marker, the registry and the copies stay as they are, so the
        // next start can ask again.
        if (!chosen)
            return std::nullopt;
        for (const Document& offered : list)
        {
            const std::string path = localPath(offered);
            // Compared by local path, the same identity that the registry key is built from, so a
            // changed title does not matter.
            const bool kept = std::any_of(chosen->begin(), chosen->end(),
                                          [&path](const Document& document)
                                          { return localPath(document) == path; });
            if (kept)
                continue;
            discard(offered);
            if (onDiscard)
                onDiscard(offered);
        }
        list = std::move(*chosen);
    }

    // The marker now stands for this reopening. It goes away in removeMarkerIfDone once the
    // registry is empty; if the process ends before that, the next start finds it and asks the
    // user.
    if (!list.empty())
        createMarker();
    else if (!marker.empty())
        FileUtil::removeFile(marker);
    return list;
}

void removeMarkerIfDone()
{
    std::string marker;
    {
        State& s = state();
        const MutexLock lock(s.mutex);
        // Documents still registered are neither saved nor discarded yet, so the reopening is not
        // finished.
        if (!s.documents.empty())
            return;
        marker = s.markerPath;
    }
    if (!marker.empty())
        FileUtil::removeFile(marker);
}

void releaseEmergencyCopy(const std::string& path)
{
    FileUtil::removeFile(path);
    // If the copy is still there after the attempt, an empty "x.odt.removed" is left beside
    // "x.odt", and readEntry tries again at the next start. Once the copy is gone, the note goes
    // too, so calling this twice does no harm.
    if (isMissing(path))
        FileUtil::removeFile(path + ".removed");
    else
        createEmptyFile(path + ".removed");
}

// --- Names -----------------------------------------------------------------------------------

std::string localPath(const Document& document)
{
    if (document.url.empty())
        return document.copyPath;
    return FileUtil::localPathOf(Poco::URI(document.url));
}

std::string unsavedName(const Document& document)
{
    const std::string copyName = fileNameOf(document.copyPath);
    if (document.title.empty())
        return copyName;
    const std::string extension = std::filesystem::path(copyName).extension().string();
    // With the copy "Report_0.odt", the title "Report" gives "Report.odt" and "Report.odt" stays
    // as it is. A copy without an extension leaves the title unchanged, since every text ends with
    // the empty one.
    return document.title.ends_with(extension) ? document.title : document.title + extension;
}

std::string displayName(const Document& document)
{
    return document.url.empty() ? unsavedName(document) : fileNameOf(localPath(document));
}

std::string normalizePath(const std::string& path)
{
    // Works on the text alone: "/a/b/../c" becomes "/a/c" without touching the disk, so missing
    // files are fine and symbolic links are not resolved.
    return std::filesystem::path(path).lexically_normal().string();
}

} // namespace RecoveredDocuments

// --- RecoveredState --------------------------------------------------------------------------

namespace
{

constexpr std::int64_t TicksPerSecond = 10'000'000;

/// The modification time of `path` in whole seconds, as 100-ns ticks; 0 when it cannot be read.
std::int64_t modificationTicks(const std::string& path)
{
    return static_cast<std::int64_t>(FileUtil::Stat(path).sb().st_mtime) * TicksPerSecond;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

/// Whether the "url=" token of `tokens` names the file at `ownPath`.
bool urlNames(const StringVector& tokens, const std::string& ownPath)
{
    std::string url;
    return ZIRAProtocol::getTokenString(tokens, "url", url) && Poco::URI(url).getPath() == ownPath;
}

} // namespace

RecoveredState::RecoveredState(const std::string& publicUri)
{
    const Poco::URI uri(publicUri);
    _ownPath = uri.getPath();
    const std::string local = FileUtil::localPathOf(uri);
    if (!local.empty())
        _recovered = RecoveredDocuments::Registry::find(local);
    // Read now, while the copy still exists, because saveTarget compares the original against it
    // later.
    if (_recovered)
        _recoveredCopyTime = modificationTicks(_recovered->copyPath);
}

RecoveredState::~RecoveredState()
{
    // For a document without url this is where the copy is first deleted, since it was the open
    // file until now. For the others it repeats an attempt that may have failed before.
    if (_recoveredCopyReleased)
        RecoveredDocuments::releaseEmergencyCopy(_recovered->copyPath);
}

bool RecoveredState::handleClientCommand(Broker& broker, const std::string& sessionId,
                                         const StringVector& tokens)
{
    if (tokens.empty())
        return false;
    const std::string_view command = tokens.view(0);
    // Answered even when nothing is recovered or the copy is already released; releaseCopy makes
    // that test itself.
    if (command == "discardrecovered")
    {
        releaseCopy(true);
        return true;
    }
    if (!isUnreleased())
        return false;

    if (command == "saveas")
    {
        // The user saves over the original itself: keep what it held.
        if (urlNames(tokens, _ownPath))
            versioning::snapshotSync(RecoveredDocuments::localPath(*_recovered), true);
        return false;
    }
    if (command == "load")
    {
        broker.sendToSession(sessionId, "recovered:");
        // Without a url the copy is the very file being opened, so there is no second file to load
        // the content from.
        if (!_recovered->url.empty())
            broker.setRecoveredFrom(sessionId, RecoveredDocuments::fileUriOf(_recovered->copyPath));
        return false;
    }
    if (command == "save")
    {
        const std::string target = saveTarget();
        // There is no original that may be overwritten, so the client is told to ask for a place
        // instead of the save going ahead.
        if (target.empty())
        {
            broker.sendToSession(sessionId, "recovered: saveas");
            return true;
        }
        // The version is taken before the child is told to write, as the original's old content is
        // gone afterwards. The copy is not released here but in handleKitMessage, when the save is
        // reported back, so a save that fails loses nothing.
        versioning::snapshotSync(RecoveredDocuments::localPath(*_recovered), true);
        const std::string format = FileUtil::extractFileExtension(Poco::URI(target).getPath());
        broker.forwardToChild(sessionId, "saveas url=" + target + " format=" + format +
                                             " options=TakeOwnership");
        return true;
    }
    return false;
}

bool RecoveredState::handleKitMessage(Broker& broker, const Message& message)
{
    if (!isUnreleased())
        return false;
    if (Util::prefixUntil(message.forwardToken(), '-') != "client" ||
        message.tokens().view(0) != "saveas:")
        return false;

    const bool inPlace = urlNames(message.tokens(), _ownPath);
    // Saved elsewhere, the document open here never received the recovered content, so it is
    // marked to close unsaved. Releasing only sets flags and leaves _recovered filled, which the
    // calls below rely on.
    releaseCopy(!inPlace);
    if (!inPlace)
        return false;
    broker.savedInPlace();
    versioning::snapshot(RecoveredDocuments::localPath(*_recovered), true);
    broker.broadcastMessage("recovered: saved");
    return true;
}

bool RecoveredState::isClear() const
{
    // Stays false after a discard or a save to another place, because those set
    // _recoveredClosesUnsaved; a save in place makes it true.
    return (!_recovered || _recoveredCopyReleased) && !_recoveredClosesUnsaved;
}

std::string RecoveredState::mapBaseFileName(const std::string& fileName) const
{
    if (isUnreleased() && _recovered->url.empty())
        return RecoveredDocuments::unsavedName(*_recovered);
    return fileName;
}

std::string RecoveredState::mapUri(const std::string& uri) const
{
    if (!isUnreleased() || !_recovered->url.empty())
        return uri;
    // The shell opens a never-saved document by its copy, so the uri names it already.
    const std::string local = FileUtil::localPathOf(Poco::URI(uri));
    // The uri is returned in the caller's own spelling rather than rebuilt. The comparison works
    // because readEntry stored copyPath normalized.
    if (RecoveredDocuments::normalizePath(local) == _recovered->copyPath)
        return uri;
    return RecoveredDocuments::fileUriOf(_recovered->copyPath);
}

void RecoveredState::dumpState(std::ostream& os) const
{
    os << "  recovered: " << boolText(_recovered.has_value()) << "\n  recoveredCopyTime: "
       << Util::getIso8601Time(TickClock::toTimePoint(_recoveredCopyTime))
       << "\n  recoveredCopyReleased: " << boolText(_recoveredCopyReleased)
       << "\n  recoveredClosesUnsaved: " << boolText(_recoveredClosesUnsaved) << '\n';
}

void RecoveredState::releaseCopy(bool closesUnsaved)
{
    if (!isUnreleased())
        return;
    // The flag is set first and makes a second release do nothing, so the first caller's
    // closesUnsaved stands.
    _recoveredCopyReleased = true;
    _recoveredClosesUnsaved = closesUnsaved;
    RecoveredDocuments::Registry::remove(*_recovered);
    // A copy without url is the broker's open file itself: it goes with the broker.
    if (!_recovered->url.empty())
        RecoveredDocuments::releaseEmergencyCopy(_recovered->copyPath);
}

std::string RecoveredState::saveTarget() const
{
    if (!_recovered || _recovered->url.empty())
        return std::string();
    const FileUtil::Stat original(RecoveredDocuments::localPath(*_recovered));
    if (original.missing())
        return std::string();
    // In whole seconds, the original must not be newer than the copy.
    const std::int64_t originalTicks =
        static_cast<std::int64_t>(original.sb().st_mtime) * TicksPerSecond;
    // Both times are cut to whole seconds, so equal ones count as not newer: a copy from second
    // 100 allows an original from 100 but not from 101. If the original was changed after the
    // crash, the empty result makes the user choose a place instead of losing that change.
    return originalTicks <= _recoveredCopyTime ? _recovered->url : std::string();
}
