// The text selection, clipboard and paste of a kit session (see kit/SessionClipboard.hpp).

#include "kit/SessionClipboard.hpp"

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Session.hpp"
#include "common/SpookyHash.hpp"
#include "common/Util.hpp"
#include "kit/ClipboardData.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/FileInsertion.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/JSON/Object.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>

namespace
{

/// A selection this long or longer is not sent as text outside texts and sheets.
constexpr std::size_t MaxSelectionText = 0x100000;

// `paste` compares only this beginning, so the type is recognised whatever follows it, even when
// its parameter arrived cut short.
constexpr std::string_view EmbedSourcePrefix = "application/x-quenby-embed-source-xml";
// The full spelling that `paste` hands to the engine. The name in it holds blanks while the type
// is read from a single token, so the whole value is put back from here.
constexpr std::string_view EmbedSourceType =
    "application/x-quenby-embed-source-xml;windows_formatname=\"Zeph Embed Source (XML)\"";

/// Closes a descriptor when the scope ends.
class FileDescriptor
{
public:
    // Takes over `fd`, which nobody else may close afterwards. A negative value from a failed open
    // is accepted and stands for no file.
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor()
    {
        // A failed open left nothing to close.
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would close the same number a second time, when it may already belong to another open
    // file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Lends the descriptor for calls such as fstat; it stays valid only while this object lives.
    int get() const { return _fd; }

private:
    int _fd;
};

/// The first 64-bit half of the content's SpookyHash V2 with both seeds 0.
std::uint64_t contentHash(std::string_view content)
{
    // Hash128 reads these two as its seeds and then writes its result over them, so both must be
    // set before the call.
    std::uint64_t hash1 = 0;
    std::uint64_t hash2 = 0;
    SpookyHash::Hash128(content.data(), content.size(), &hash1, &hash2);
    // Serves only the trace line in `paste`, where two contents can be compared without being
    // logged; the second half is dropped.
    return hash1;
}

} // namespace

SessionClipboard::SessionClipboard(SessionContext& session, FileInsertion& files)
    : _session(session), _files(files)
{
}

Session& SessionClipboard::client()
{
    return _session.getClient();
}

// ---------------------------------------------------------------------------------------------
// The selection as text

std::string SessionClipboard::getTextSelectionText(const std::string& mimeType)
{
    // Without a loaded document the answer is an empty text, which a caller cannot tell from an
    // empty selection.
    if (!_session.getDocManager() || !_session.getDocManager()->hasOVKitDocument())
        return {};
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The engine's selection calls name a document but no view; without this they would work on
    // whichever view was selected last.
    ovkit::setView(doc.get(), _session.getViewId());
    return ovkit::getTextSelectionSimple(doc.get(), mimeType);
}

std::string SessionClipboard::getEngineLastError()
{
    // The error text belongs to the kit object, not to the document. With no document services the
    // answer is empty, so callers can put it into a log line unchecked.
    if (!_session.getDocManager())
        return {};
    return ovkit::getError(_session.getDocManager()->getOVKit().get());
}

bool SessionClipboard::getTextSelection(const StringVector& tokens)
{
    std::string list;
    std::vector<std::string> mimeTypes;
    // "mimetype=text/plain,text/html" gives two types. With any other number of tokens the list
    // stays empty, and the check below turns the command away.
    if (tokens.size() == 2 && ZIRAProtocol::getTokenString(tokens.view(1), "mimetype", list))
        mimeTypes = Util::splitStringToVector(list, ',');
    if (mimeTypes.empty() || !_session.getDocManager())
    {
        client().sendTextFrameAndLogError("error: cmd=gettextselection kind=syntax");
        return false;
    }

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    const int type = ovkit::getDocumentType(doc.get());
    // Types 0 and 1 are the texts and sheets: they are asked for every requested type, and the
    // engine says for each whether it can be given as text.
    if (type != 0 && type != 1)
    {
        // Slides and pages: only the first type, and no huge text through the channel.
        const std::string text = getTextSelectionText(mimeTypes.front());
        // The limit itself is already too long: 1048575 bytes are still sent, 1048576 are answered
        // with "complexselection:".
        if (text.size() >= MaxSelectionText)
            client().sendTextFrame("complexselection:");
        else
            client().sendTextFrame("textselectioncontent: " + text);
        return true;
    }

    // This path does not go through `getTextSelectionText`, so it selects the view itself, once
    // for the whole loop.
    ovkit::setView(doc.get(), _session.getViewId());
    Poco::JSON::Object::Ptr selection = new Poco::JSON::Object();
    for (const std::string& mimeType : mimeTypes)
    {
        const ovkit::SelectionText answer = ovkit::getSelectionTypeAndText(doc.get(), mimeType);
        // One type answered with kind 2 ends the whole request: the texts collected so far are
        // dropped and the client gets no partial object.
        if (answer.kind == 2)
        {
            client().sendTextFrame("complexselection:");
            return true;
        }
        // A single type is answered as plain text on the first line, without the JSON object.
        if (mimeTypes.size() == 1)
        {
            client().sendTextFrame("textselectioncontent: " + answer.text);
            return true;
        }
        // The type is the key, so a type asked for twice appears once in the object, with the
        // later answer.
        selection->set(mimeType, answer.text);
    }
    // The line feed sets the JSON apart from the message's first line; the reply for one type has
    // a blank in its place.
    client().sendTextFrame("textselectioncontent:\n" + JsonUtil::stringifyObject(selection));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The engine clipboard through files

bool SessionClipboard::getClipboard(const StringVector& tokens)
{
    std::string tag;
    // The tag becomes part of a file name: no separator, no control character.
    if (tokens.size() < 2 || !ZIRAProtocol::getTokenString(tokens.view(1), "name", tag) ||
        !Util::isSimpleFileName("clipboard." + tag) || !_session.getDocManager())
    {
        client().sendTextFrameAndLogError("error: cmd=getclipboard kind=syntax");
        return false;
    }

    // Stays unset when no types are named, so the engine call can tell "no list given" from a
    // list.
    std::optional<std::vector<std::string>> requested;
    std::string list;
    if (tokens.size() > 2 && ZIRAProtocol::getTokenString(tokens.view(2), "mimetype", list))
        requested = Util::splitStringToVector(list, ',');

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    const std::vector<ovkit::ClipboardItem> items = ovkit::getClipboard(doc.get(), requested, true);
    if (items.empty())
    {
        LOG_WRN(client().getName() << ": Get clipboard failed " << getEngineLastError());
        client().sendTextFrame("clipboardcontent: error");
        return false;
    }

    // An estimate for one allocation, with 10 bytes per item for what surrounds type and content:
    // a 10-byte type with 5 bytes of content gives 32 + 10 + 5 + 10 = 57. A low estimate costs
    // only a reallocation.
    std::size_t size = 32;
    for (const ovkit::ClipboardItem& item : items)
        size += item.mimeType.size() + item.content.size() + 10;
    std::string content;
    content.reserve(size);
    // The form follows the request: named types give a JSON object keyed by type, no types or an
    // empty list give clipboard records in the engine's order.
    if (requested && !requested->empty())
    {
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
        for (const ovkit::ClipboardItem& item : items)
            object->set(item.mimeType, item.content);
        content = JsonUtil::stringifyObject(object);
    }
    else
        for (const ovkit::ClipboardItem& item : items)
        {
            // Going through c_str() ends the type at its first null byte; the content is passed on
            // as it is.
            const std::string_view mimeType(item.mimeType.c_str());
            ClipboardData::appendRecord(content, mimeType, item.content);
        }

    // An empty folder name means there is no folder. It is tested before the write, as the path
    // would otherwise be the bare "clipboard.<tag>", relative to the working directory.
    const std::string docs = _files.getJailDocsPath();
    const std::string path = docs + "clipboard." + tag;
    if (docs.empty() || _files.writeFileToJail(path, content.data(), content.size()).empty())
    {
        LOG_ERR(client().getName() << ": GetClipboard Failed for tag: " << tag);
        return false;
    }
    // The file stays in place after the reply, for the receiver to read under this path.
    return client().sendTextFrame("clipboardcontent: file=" + path);
}

bool SessionClipboard::setClipboard(const StringVector& tokens)
{
    std::string name;
    // The name is checked before a path is made of it: from then on that path is opened and
    // removed, so a name that leads out of the folder has to stop here.
    if (tokens.size() < 2 || !ZIRAProtocol::getTokenString(tokens.view(1), "name", name) ||
        !Util::isSimpleFileName(name) || !_session.getDocManager())
    {
        client().sendTextFrameAndLogError("error: cmd=setclipboard name=filename");
        return false;
    }
    const std::string docs = _files.getJailDocsPath();
    if (docs.empty())
    {
        LOG_ERR(client().getName() << ": unable to open clipboard: " << name);
        return false;
    }

    const std::string path = docs + name;
    // The file is this command's: it goes whatever happens.
    const FileInsertion::TemporaryFile file(path);
    // The file's guard stands outside this block, so the file is still there while a handler runs
    // and is removed after it.
    try
    {
        // A link is not followed; a FIFO does not block the kit.
        const FileDescriptor fd(FileUtil::openFileAsFD(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        struct stat st;
        // The open descriptor is examined, not the path, so the file tested is the one read. The
        // regular-file test is needed because a non-blocking open of a FIFO succeeds.
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        {
            LOG_ERR(client().getName() << ": unable to open clipboard: " << path);
            return false;
        }
        if (st.st_size <= 0)
        {
            LOG_WRN(client().getName() << ": Ignoring empty clipboard file: " << path);
            return false;
        }

        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        const std::int64_t read = FileUtil::read(fd.get(), bytes.data(), bytes.size());
        if (read < 0)
        {
            LOG_ERR(client().getName() << ": unable to open clipboard: " << path);
            return false;
        }
        // The buffer was sized from fstat and filled with zeros. If 100 bytes were reported and 80
        // read, the last 20 are cut off here and do not reach the parser as content.
        bytes.resize(static_cast<std::size_t>(read));

        std::vector<ovkit::ClipboardItem> items;
        // Compared exactly and at byte 0: a leading blank or a lower-case "doctype" sends the file
        // to the record parser.
        constexpr std::string_view HtmlStart = "<!DOCTYPE html>";
        if (bytes.starts_with(HtmlStart))
            items.push_back({"text/html", std::move(bytes)});
        else
        {
            // What was read before a short record is used all the same.
            ClipboardData data;
            std::istringstream in(std::move(bytes));
            (void)data.read(in);
            // Type and content at the same index make one item; both are moved out, so `data` is
            // spent after the loop.
            for (std::size_t i = 0; i < data.size(); ++i)
                items.push_back({std::move(data._mimeTypes[i]), std::move(data._content[i])});
        }

        const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
        ovkit::setView(doc.get(), _session.getViewId());
        if (!ovkit::setClipboard(doc.get(), items))
        {
            LOG_ERR(client().getName() << ": set clipboard returned failure");
            return false;
        }
        LOG_TRC(client().getName() << ": set clipboard succeeded");
        return true;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(client().getName() << ": set clipboard failed with exception: " << ex.what());
    }
    catch (...)
    {
        LOG_ERR(client().getName() << ": set clipboard failed with exception: unknown exception");
    }
    // Reached only from the two handlers, since each path through the try block returns by itself.
    return false;
}

bool SessionClipboard::insertFilesFromClipboard()
{
    if (!_session.getDocManager())
        return false;
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The order of these two types matters: the code below takes item 0 for the plain list and
    // item 1 for the readable one.
    const std::vector<ovkit::ClipboardItem> items = ovkit::getClipboard(
        doc.get(), std::vector<std::string>{"text/uri-list", "text/x-vado-readable-uri-list"},
        false);
    // The plain list must be there even when the readable one would be used.
    if (items.size() != 2 || items[0].content.empty())
        return false;
    // The readable list wins when it has content; otherwise the plain one is used.
    const std::string& list = items[1].content.empty() ? items[0].content : items[1].content;
    return _files.insertReadableFiles(list) != 0;
}

bool SessionClipboard::handleClipboardHasContents()
{
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    const bool has = ovkit::getClipboardHasContents(doc.get());
    client().sendTextFrame(std::string("clipboardhascontents: ") + (has ? "true" : "false"));
    // The answer is in the message; the result only says that the command was handled.
    return true;
}

void SessionClipboard::clipboardChanged(const std::string& payload)
{
    // Only the end of a copy this session asked for is news to its client.
    if (!_copyingToClipboard)
        return;
    // Cleared before anything is sent, so one copy gives at most one message: a further change is
    // ignored until `startCopy` is called again.
    _copyingToClipboard = false;
    // An empty payload leads to an engine call for the selection, and no message goes out.
    if (!payload.empty())
        client().sendTextFrame("clipboardchanged: " + payload);
    else
        getTextSelectionText(std::string());
}

// ---------------------------------------------------------------------------------------------
// Paste

bool SessionClipboard::paste(const char* buffer, int length, const StringVector& tokens)
{
    std::string mimeType;
    if (tokens.size() < 2 || !ZIRAProtocol::getTokenString(tokens.view(1), "mimetype", mimeType) ||
        mimeType.empty() || !_session.getDocManager())
    {
        client().sendTextFrameAndLogError("error: cmd=paste kind=syntax");
        return false;
    }
    // Whatever stood after the prefix is replaced, so a type cut at "windows_formatname=" and a
    // complete one both reach the engine as `EmbedSourceType`.
    if (mimeType.starts_with(EmbedSourcePrefix))
    {
        LOG_TRC(client().getName() << ": Re-writing garbled mime-type " << mimeType);
        mimeType = EmbedSourceType;
    }

    // A negative length would turn into a huge size in the cast, hence the lower bound of 0.
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    // The content starts after the first line feed; a message without one leaves `content` empty
    // and ends in the fallback reply.
    const std::size_t feed = message.find('\n');
    std::string content;
    if (feed != std::string_view::npos)
        // A payload that does not decode simply gives no content.
        (void)Util::base64DecodeInto(message.data() + feed + 1, message.size() - feed - 1, content);

    // `pasteFromFile` sends its own reply. A read-only view does not take this way, and its GIF
    // goes on to the engine's paste below.
    if (!content.empty() && mimeType == "image/gif" && !client().isReadOnly())
        return pasteFromFile(content);
    if (content.empty())
    {
        client().sendTextFrame("pasteresult: fallback");
        return true;
    }

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    // Size and hash identify the content without putting it in the log.
    LOG_TRC(client().getName() << ": Paste data of size " << content.size() << " bytes and hash "
                               << contentHash(content));
    if (ovkit::paste(doc.get(), mimeType, content))
        client().sendTextFrame("pasteresult: success");
    else
    {
        LOG_WRN(client().getName() << ": Paste failed " << getEngineLastError());
        client().sendTextFrame("pasteresult: fallback");
    }
    // True even when the engine refused the content: the client learns the outcome from
    // "pasteresult:".
    return true;
}

bool SessionClipboard::pasteFromFile(std::string_view content)
{
    const std::string staging = _files.getStagingPath();
    // The file name is made from the content alone, so pasting the same GIF again gives the same
    // name.
    SpookyHash hash;
    hash.Init(0, 0);
    hash.Update(content.data(), content.size());
    std::uint64_t hash1 = 0;
    std::uint64_t hash2 = 0;
    hash.Final(&hash1, &hash2);

    const std::string url =
        staging.empty()
            ? std::string()
            : _files.writeFileToJail(staging + "paste-" + Util::encodeId(hash1, 16, '0') + ".gif",
                                     content.data(), content.size());
    // Covers both a missing staging folder, for which no write was tried, and a failed write.
    if (url.empty())
    {
        client().sendTextFrame("pasteresult: fallback");
        return false;
    }
    // The insertion is only posted here. The "success" that follows means that the file was
    // written, not that the graphic is in the document.
    _files.postInsertCommand("graphic", url, 0, 0);
    client().sendTextFrame("pasteresult: success");
    return true;
}
