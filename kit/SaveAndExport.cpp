// The engine commands, signatures, save as and export of a kit session (see
// kit/SaveAndExport.hpp).

#include "kit/SaveAndExport.hpp"

#include "common/Anonymizer.hpp"
#include "common/Exceptions.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Session.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/FileInsertion.hpp"
#include "kit/SessionClipboard.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"
#include "kit/Thumbnails.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace
{

/// The commands whose outcome the client waits for: the engine reports them when done.
constexpr std::array<std::string_view, 11> NotifyingCommands{
    ".kemo:Save",         ".kemo:Undo",           ".kemo:Redo",          ".kemo:Cut",
    ".kemo:Copy",         ".kemo:CopySlide",      ".kemo:OpenHyperlink", ".kemo:Paste",
    ".kemo:PasteSpecial", ".kemo:CalculateSheet", ".kemo:CalculateHard"};

/// The copies whose clipboard change the client is to hear of.
constexpr std::array<std::string_view, 4> ClipboardCopies{
    ".kemo:Cut", ".kemo:Copy", ".kemo:CopySlide", ".kemo:CopyHyperlinkLocation"};

// Both prefixes are compared from the first character and in exact case. A command has at most one
// of them, so a macro passes the video poster check in kemoCommand, which looks at ".kemo:"
// commands alone.
constexpr std::string_view KemoPrefix = ".kemo:";
constexpr std::string_view MacroPrefix = "vnd.pelzeph.script:";

// Compares the whole text, case included, so a command that carries its arguments in the same
// token does not match: ".kemo:Undo" is found in NotifyingCommands, ".kemo:Undo?x" is not.
bool isOneOf(std::string_view text, const auto& list)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

/// The name of a ".kemo:" command: after the prefix, up to the first '?', '#' or '.'.
std::string_view commandName(std::string_view command)
{
    // The caller must have checked that the command starts with KemoPrefix, because the prefix is
    // cut by length without a look at it. ".kemo:SetVideoPoster?a=b" gives "SetVideoPoster";
    // without any of the three end characters the search gives npos and the whole remainder is the
    // name.
    command.remove_prefix(KemoPrefix.size());
    return command.substr(0, command.find_first_of("?#."));
}

/// A string member of the user's private info, without logging it (it may be a key); empty
/// when absent or not a string.
std::string privateText(const Poco::JSON::Object::Ptr& object, const std::string& name)
{
    // Poco gives an empty Var for a name the object lacks, and that is not a string either, so an
    // absent member and one of another type both end as empty text instead of an exception.
    const Poco::Dynamic::Var value = object->get(name);
    return value.isString() ? value.extract<std::string>() : std::string();
}

/// The extension of a file name: after its last '.', empty when it has none or when that '.'
/// begins the name (".profile").
std::string extensionOfName(const std::string& name)
{
    // "a.tar.gz" gives "gz". saveAs reads an empty result as permission to add the document's
    // default extension.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

/// The extension the engine gives a document of `type` by default; empty for none.
std::string defaultExtension(int type)
{
    // The result includes the dot, unlike that of extensionOfName, since saveAs appends it to the
    // URL and to the reported name as it stands. A type not listed here gets no second attempt at
    // saving.
    switch (type)
    {
    case 0:
        return ".odt";
    case 1:
        return ".ods";
    case 2:
        return ".odp";
    case 3:
        return ".odg";
    default:
        return {};
    }
}

/// A "file:" target of a save as must name a regular file, or a new name in an existing
/// folder, on this machine, and never climb out of its folder: throws std::runtime_error with
/// the reason otherwise. Other schemes are the engine's to refuse.
void checkFileTarget(const std::string& url)
{
    // Poco::URI percent-decodes the path as it parses, so the segment comparison below also meets
    // a ".." that was written as "%2e%2e". A URL that does not parse throws here, which saveAs
    // turns into its "savefailed" answer.
    const Poco::URI uri(url);
    if (uri.getScheme() != "file")
        return;
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    if (std::find(segments.begin(), segments.end(), "..") != segments.end())
        throw BadRequestException("the target climbs out of its folder");
    const std::string path = FileUtil::localPathOnThisHost(uri.getHost(), uri.getPath());
    if (path.empty())
        throw BadRequestException("the target is not on this machine");
    // An existing regular file is accepted and may be overwritten; a folder or a device is
    // refused. Only a target that does not exist goes on to the check of its parent folder.
    const FileUtil::Stat target(path);
    if (target.good())
    {
        if (!target.isFile())
            throw BadRequestException("the target is not a regular file");
        return;
    }
    // For "/docs/new.odt" the parent is "/docs"; for "/new.odt" the slash is at 0 and the parent
    // has to be spelled "/", as the substring would be empty. A target whose status could not be
    // read for a reason other than absence is refused too, because nothing is known about it.
    const std::size_t slash = path.rfind('/');
    if (!target.missing() || slash == std::string::npos ||
        !FileUtil::Stat(slash == 0 ? "/" : path.substr(0, slash)).isDirectory())
        throw BadRequestException("the target is not a new name in an existing folder");
}

/// The bytes of the first PEM certificate block in `text`: its base64 text, without the line
/// breaks that PEM puts into it, decoded; empty when there is no whole block or it does not
/// decode.
std::string pemCertificateBytes(std::string_view text)
{
    constexpr std::string_view Begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view End = "-----END CERTIFICATE-----";
    const std::size_t begin = text.find(Begin);
    if (begin == std::string_view::npos)
        return {};
    // The search for the end mark starts behind the begin mark, so an end mark earlier in the text
    // is not taken. Text before the block and further certificates after it are ignored.
    const std::size_t start = begin + Begin.size();
    const std::size_t end = text.find(End, start);
    if (end == std::string_view::npos)
        return {};
    // Only line feeds and carriage returns are dropped. Any other character between the marks,
    // blanks included, reaches the decoder.
    std::string base64;
    for (const char c : text.substr(start, end - start))
        if (c != '\n' && c != '\r')
            base64 += c;
    std::string bytes;
    // A text that does not decode gives no bytes, which the engine refuses.
    (void)Util::base64DecodeInto(base64.data(), base64.size(), bytes);
    return bytes;
}

// Turns empty text into "no value", so that the engine call can tell a format or option that was
// not given from one that was.
std::optional<std::string> nonEmpty(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// For log lines only. The pointer may lead into the text passed in, so it must not be kept longer
// than that string lives.
const char* orNullptr(const std::string& text)
{
    return text.empty() ? "(nullptr)" : text.c_str();
}

} // namespace

SaveAndExport::SaveAndExport(SessionContext& session, FileInsertion& files, Thumbnails& thumbnails,
                             SessionClipboard& clipboard)
    : _session(session), _files(files), _thumbnails(thumbnails), _clipboard(clipboard)
{
}

Session& SaveAndExport::client()
{
    return _session.getClient();
}

// ---------------------------------------------------------------------------------------------
// Engine commands

bool SaveAndExport::handleKemo(const char* buffer, int length, const StringVector& tokens)
{
    // A negative length becomes an empty message; cast directly to size_t it would make a view of
    // enormous size.
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    // Without a line break find gives npos and the whole message is the first line. The branches
    // below that rebuild the command use this view, the others pass the tokens on.
    const std::string_view firstLine = message.substr(0, message.find('\n'));
    const std::string command = tokens[1];

    // A macro can do anything a user can, and more: a read-only view runs none.
    if (Util::startsWith(command, MacroPrefix) && _session.refuseIfReadOnly("kemo"))
        return false;

    // These are looked for anywhere in the token, not compared whole, since the arguments may
    // follow the name directly, as in ".kemo:LanguageStatus?...".
    if (command.find(".kemo:SpellCheckApplySuggestion") != std::string::npos ||
        command.find(".kemo:LanguageStatus") != std::string::npos ||
        command.find(".kemo:AddToWordbook") != std::string::npos)
    {
        // The suggestion may hold blanks: the rest of the line is one argument.
        const std::size_t blank = firstLine.find(' ');
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view() : firstLine.substr(blank + 1);
        // The offsets point into the text built on the next line: "kemo" fills 0 to 3, the blank
        // is at 4 and the rest starts at 5. From "kemo .kemo:AddToWordbook?w=a b" token 1 becomes
        // ".kemo:AddToWordbook?w=a b", where tokenizing at blanks would have cut off "b". Changing
        // the leading word means changing both offsets.
        const std::vector<StringToken> split{StringToken(0, 4), StringToken(5, rest.size())};
        return kemoCommand(StringVector("kemo " + std::string(rest), split));
    }

    // Must come before the test for ".kemo:Save", which is part of this name and would refuse it.
    if (command.find(".kemo:SaveGraphic") != std::string::npos)
        return kemoCommand(tokens);

    // Refuses every command that contains ".kemo:Save", so longer names such as ".kemo:SaveAs" are
    // caught as well. Saving has its own way in through handleSave, which calls kemoCommand
    // directly and does not pass here.
    if (command.find(".kemo:Save") != std::string::npos)
    {
        LOG_ERR(client().getName() << ": Unexpected KEMO Save command in client");
        return false;
    }

    if (command.find(".kemo:SetDocumentProperties") != std::string::npos && tokens.size() == 2)
    {
        // The document file, or the copy of it that a save left for upload.
        const std::string path = Poco::URI(client().getJailedFilePath()).getPath();
        // -1 means that none of the three files exists, and the command then goes out without a
        // size. The names are tried in order and the first that exists decides.
        std::int64_t size = -1;
        for (const char* suffix : {"", FileUtil::UploadingSuffix, ".upload"})
        {
            const FileUtil::Stat st(path + suffix);
            if (st.good())
            {
                size = st.size();
                break;
            }
            // A file that is missing lets the search go on to the next name. Any other failure to
            // read its status ends the search with size 0, so the command still carries a
            // FileSize.
            if (!st.missing())
            {
                size = 0;
                break;
            }
        }
        if (size >= 0)
        {
            // The size is joined to the command without a blank and so stays in token 1:
            // ".kemo:SetDocumentProperties" with a file of 1234 bytes becomes
            // ".kemo:SetDocumentProperties?FileSize:string=1234".
            const std::string withSize =
                std::string(firstLine) + "?FileSize:string=" + std::to_string(size);
            return kemoCommand(StringVector::tokenize(withSize, ' '));
        }
        return kemoCommand(tokens);
    }

    // Only a command without arguments of its own can get the signature. When
    // handleBareKemoCommand returns false, for another command or because the user has no
    // certificate and key, the command is still sent below, as it came.
    if (tokens.size() < 3 && handleBareKemoCommand(command))
        return true;

    return kemoCommand(tokens);
}

bool SaveAndExport::handleBareKemoCommand(const std::string& command)
{
    // The order matters: the name is compared first, so the user's private info is parsed for
    // these three commands only.
    return (command == ".kemo:Signature" || command == ".kemo:InsertSignatureLine" ||
            command == ".kemo:ExportToPDF") &&
           kemoCommandWithSignature(command);
}

bool SaveAndExport::handleSave(const StringVector& tokens)
{
    // Tokens 0 and 1 of the incoming message are replaced by "kemo .kemo:Save" and the rest is
    // kept as the arguments. The command then equals an entry of NotifyingCommands, so the engine
    // reports when the save is done.
    std::string message = "kemo .kemo:Save ";
    message += tokens.cat(' ', 2);
    return kemoCommand(StringVector::tokenize(message, ' '));
}

bool SaveAndExport::kemoCommand(const StringVector& tokens)
{
    if (tokens.size() < 2)
    {
        client().sendTextFrameAndLogError("error: cmd=kemo kind=syntax");
        return false;
    }
    // The name is cut out before the comparison and its case is ignored, so
    // ".kemo:setvideoposter?x" is refused as well as the plain spelling.
    const std::string command = tokens[1];
    // The video poster is set with "videoposter", which checks what it is given.
    if (Util::startsWith(command, KemoPrefix) &&
        Poco::icompare(std::string(commandName(command)), "SetVideoPoster") == 0)
    {
        client().sendTextFrameAndLogError("error: cmd=kemo kind=syntax");
        return false;
    }
    if (!_session.getDocManager())
        return false;

    // A macro and AddToWordbook are matched by prefix because their token goes on after the name:
    // handleKemo leaves the whole rest of the line in token 1 for AddToWordbook, which would never
    // equal a list entry.
    const bool notify = isOneOf(command, NotifyingCommands) ||
                        Util::startsWith(command, MacroPrefix) ||
                        Util::startsWith(command, ".kemo:AddToWordbook");
    // The largest size_t stands for "to the end": everything behind the command is one argument
    // text.
    const std::string arguments = tokens.getSpan(2, static_cast<std::size_t>(-1));

    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The document is shared by several views and the command acts on the current one, so this
    // session's view has to be made current before the clipboard is touched or the command is
    // posted.
    ovkit::setView(doc.get(), _session.getViewId());

    // The copy is announced before the command is posted, so that the clipboard side is ready when
    // the engine reports the change. For a paste the clipboard is asked first, and only when it
    // inserted no files does the engine get the command.
    if (isOneOf(command, ClipboardCopies))
        _clipboard.startCopy();
    else if (command == ".kemo:Paste" && _clipboard.insertFilesFromClipboard())
        return true; // The clipboard named files, and they are in.

    ovkit::postKemoCommand(doc.get(), command, arguments, notify);
    return true;
}

bool SaveAndExport::kemoCommandWithSignature(const std::string& command)
{
    // Built fresh for each command. Without a complete signature nothing is sent from here, and
    // the false result makes handleKemo send the bare command.
    Poco::JSON::Object::Ptr arguments = new Poco::JSON::Object();
    if (!addSignatureArguments(arguments))
        return false;
    // Tokenised again, but the argument text is the rest of the line: blanks in the values stay.
    return kemoCommand(
        StringVector::tokenize("kemo " + command + ' ' + JsonUtil::stringifyObject(arguments)));
}

bool SaveAndExport::addSignatureArguments(Poco::JSON::Object::Ptr& arguments)
{
    const std::string& info = client().getUserPrivateInfo();
    if (info.empty())
        return false;

    // Data that is no JSON at all raises; JSON that is no object only means no signature.
    const Poco::Dynamic::Var root = JsonUtil::parseValue(info);
    if (root.type() != typeid(Poco::JSON::Object::Ptr))
    {
        LOG_DBG(client().getName() << ": user private data is not a dictionary");
        return false;
    }
    const Poco::JSON::Object::Ptr& object = root.extract<Poco::JSON::Object::Ptr>();
    if (!object)
        return false;

    // Both texts are read and checked before either is set, so a false result leaves the arguments
    // as they were: a certificate without its key, or the reverse, never reaches the engine.
    const std::string certificate = privateText(object, "SignatureCert");
    if (certificate.empty())
        return false;
    const std::string key = privateText(object, "SignatureKey");
    if (key.empty())
        return false;
    arguments->set("SignatureCert", JsonUtil::makeTypedArgument("string", certificate));
    arguments->set("SignatureKey", JsonUtil::makeTypedArgument("string", key));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Signatures

bool SaveAndExport::askSignatureStatus(const char* buffer, int length)
{
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    // The certificates are in the JSON after the first line break; the first line itself is not
    // read here. A missing body or array throws to the caller, while a refused certificate returns
    // false.
    const std::size_t lineEnd = message.find('\n');
    if (lineEnd == std::string_view::npos)
        throw BadRequestException("asksignaturestatus without a body");

    const Poco::JSON::Object::Ptr object =
        JsonUtil::parseObject(std::string(message.substr(lineEnd + 1)));
    const Poco::JSON::Array::Ptr certificates = object ? object->getArray("certificates") : nullptr;
    if (!certificates)
        throw BadRequestException("asksignaturestatus without a \"certificates\" array");

    if (!_session.getDocManager())
        return false;
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // Certificates are handed over one at a time. If the third is refused, the first two have
    // already been added, and the method returns false without sending a status. An empty array
    // adds nothing and the current state is still reported.
    for (const Poco::Dynamic::Var& entry : *certificates)
    {
        if (!entry.isString() || entry.extract<std::string>().empty())
            return false;
        const std::string bytes = pemCertificateBytes(entry.extract<std::string>());
        if (!ovkit::addCertificate(doc.get(),
                                   std::vector<unsigned char>(bytes.begin(), bytes.end())))
            return false;
    }
    return client().sendTextFrame("signaturestatus: " +
                                  std::to_string(ovkit::getSignatureState(doc.get())));
}

// ---------------------------------------------------------------------------------------------
// Save as

bool SaveAndExport::saveAs(const StringVector& tokens)
{
    std::string url;
    if (tokens.size() < 2 || !ZIRAProtocol::getTokenString(tokens.view(1), "url", url))
    {
        client().sendTextFrameAndLogError("error: cmd=saveas kind=syntax");
        return false;
    }

    try
    {
        // From here on every exception, from a URL that does not parse to a refused target, ends
        // in the handler below, and the client gets one "savefailed" answer.
        const Poco::URI target(url);
        std::string localUrl = url;
        std::string reportedName;
        // Set only for a "wopi" target, whose local URL is put together from decoded text and has
        // to be encoded before use. Any other URL is used as the client wrote it, since encoding
        // it again would change its escapes.
        bool encode = false;
        if (target.getScheme() == "wopi")
        {
            std::vector<std::string> segments;
            target.getPathSegments(segments);
            if (segments.empty())
            {
                client().sendTextFrameAndLogError("error: cmd=saveas kind=syntax");
                return false;
            }
            // A folder of its own in the jail, from which the server stores the file.
            const std::string docs = _files.getJailDocsPath();
            // The folder name is appended to this path without a separator, so the path has to end
            // with '/'. An empty one is refused, as the new folder would otherwise be made
            // relative to the working directory.
            if (docs.empty())
                throw std::runtime_error("the jail has no documents folder");
            const std::string folder = Util::getRandomFilename(64);
            FileUtil::createDirectory(docs + folder);
            // The Windows path style takes both '/' and '\' as separators, so a last segment
            // "a\b.odt" gives just "b.odt" and the file lands directly in the new folder.
            localUrl = "file://" + docs + folder + '/' +
                       Poco::Path(segments.back(), Poco::Path::PATH_WINDOWS).getFileName();
            reportedName = target.getPath();
            encode = true;
        }

        std::string format;
        std::string options;
        if (tokens.size() > 2 && !ZIRAProtocol::getTokenString(tokens.view(2), "format", format))
            format.clear();
        // Options may contain blanks and were then split into several tokens: "options=a", "b" and
        // "c" are put together again as "a b c". Tokens behind the third are ignored when that one
        // is not "options=".
        if (tokens.size() > 3)
        {
            if (!ZIRAProtocol::getTokenString(tokens.view(3), "options", options))
                options.clear();
            else if (tokens.size() > 4)
                options += ' ' + tokens.cat(' ', 4);
        }

        const Poco::Path targetPath(FileUtil::localPathFromUri(target.getHost(), target.getPath()),
                                    Poco::Path::PATH_WINDOWS);
        const std::string& targetName = targetPath.getFileName();

        if (options.empty() && format == "html")
            options = "EmbedImages";
        // The page's own options may carry the document password too.
        const std::string optionsForLog = Anonymizer::redactSecrets(options);
        // The password goes into the options after the text for the log was taken, so it is not in
        // the log lines below; keep that order. The end mark tells where the password stops, and
        // the two forms differ for a password to modify and one to open.
        if (_session.getDocManager() && _session.getDocManager()->isDocPasswordProtected() &&
            _session.getDocManager()->haveDocPassword())
        {
            const std::string& password = _session.getDocManager()->getDocPassword();
            options += _session.getDocManager()->isDocPasswordToModify()
                           ? ",PasswordToModify=" + password + "PASSWORDTOMODIFYEND"
                           : ",Password=" + password + "PASSWORDEND";
            client().setDocPassword(password);
        }

        LOG_DBG(client().getName()
                << ": Calling TVKit's saveAs with URL: [" << reportedName << "], Format: ["
                << orNullptr(format) << "], Filter Options: [" << orNullptr(optionsForLog) << ']');

        if (!_session.getDocManager())
            throw std::runtime_error("the session has no document");
        const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
        ovkit::setView(doc.get(), _session.getViewId());
        // The check runs on the very text that the engine gets. A changed URL, as in the retry
        // below, must be encoded and checked again before it is used.
        std::string workingUrl = Uri::encodeIfRequested(encode, localUrl);
        checkFileTarget(workingUrl);
        bool saved = ovkit::saveAs(doc.get(), workingUrl, nonEmpty(format), nonEmpty(options));

        // A target without extension gets the document's own, once; a name of only an
        // extension is not made up for an empty one.
        if (!saved && !targetName.empty() && extensionOfName(targetName).empty())
        {
            // For a document of type 0, "report" is tried again as "report.odt". The extension is
            // added to the reported name too, so that the client hears the name under which the
            // file was really saved.
            const std::string extension = defaultExtension(ovkit::getDocumentType(doc.get()));
            if (!extension.empty())
            {
                localUrl += extension;
                if (!reportedName.empty())
                    reportedName += extension;
                LOG_DBG(client().getName()
                        << ": Retry: calling TVKit's saveAs with URL: [" << localUrl
                        << "], Format: [" << orNullptr(format) << "], Filter Options: ["
                        << orNullptr(optionsForLog) << ']');
                workingUrl = Uri::encodeIfRequested(encode, localUrl);
                checkFileTarget(workingUrl);
                saved = ovkit::saveAs(doc.get(), workingUrl, nonEmpty(format), nonEmpty(options));
            }
        }

        if (!saved)
        {
            client().sendTextFrameAndLogError("error: cmd=saveas kind=savefailed filename=" +
                                              Uri::encodeIfRequested(true, targetName));
            return false;
        }

        // Parsing the URL takes off the scheme and the percent-encoding, which leaves the path of
        // the saved file on disk.
        _thumbnails.renderThumbnails(Poco::URI(workingUrl).getPath());
        // The client gets the local URL together with the encoded wopi path. For a target that was
        // not "wopi" the reported name is empty.
        client().sendTextFrame("saveas: url=" + workingUrl +
                               " filename=" + Uri::encodeIfRequested(true, reportedName));
        return true;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(client().getName() << ": Save As failed: " << ex.what());
        client().sendTextFrameAndLogError("error: cmd=saveas kind=savefailed");
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Export

bool SaveAndExport::exportAs(const StringVector& tokens)
{
    std::string wopiUrl;
    if (tokens.size() < 2 || !ZIRAProtocol::getTokenString(tokens.view(1), "url", wopiUrl))
    {
        client().sendTextFrameAndLogError("error: cmd=exportas kind=syntax");
        return false;
    }

    // Tells the handler below whether this call has added its entry. Without it, a failure before
    // the push would remove the entry of an earlier export that is still running.
    bool queued = false;
    try
    {
        const Poco::URI target(wopiUrl);
        std::vector<std::string> segments;
        target.getPathSegments(segments);
        if (target.getScheme() != "wopi" || segments.empty())
        {
            client().sendTextFrameAndLogError("error: cmd=exportas kind=syntax");
            return false;
        }

        const std::string& path = target.getPath();
        const std::string extension = FileUtil::extractFileExtension(path);
        LOG_DBG(client().getName() << ": Calling TVKit's exportAs with: [" << path << ']');

        if (!_session.getDocManager())
            throw std::runtime_error("the session has no document");
        const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
        ovkit::setView(doc.get(), _session.getViewId());
        // The target waits here because the engine's notification does not name it: completeExport
        // pairs notifications with targets by order, oldest first. It is added before the command
        // is posted, so that a notification finds it.
        _exportAsWopiUrls.push_back(Uri::encodeIfRequested(true, path));
        queued = true;

        if (extension == "pdf" || extension == "epub")
        {
            Poco::JSON::Object::Ptr arguments = new Poco::JSON::Object();
            arguments->set("SynchronMode", JsonUtil::makeTypedArgument("boolean", false));
            // The result is ignored on purpose: a user without certificate and key gets a PDF
            // without signature. Private info that is no JSON throws instead, and the handler
            // below then takes the entry back.
            if (extension == "pdf")
                addSignatureArguments(arguments);
            ovkit::postKemoCommand(doc.get(),
                                   extension == "pdf" ? ".kemo:ExportToPDF" : ".kemo:ExportToEPUB",
                                   JsonUtil::stringifyObject(arguments), false);
        }
        else
            ovkit::postKemoCommand(doc.get(), ".kemo:SaveGraphic", false);
        return true;
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(client().getName() << ": Export failed: " << ex.what());
        // No notification will come for an export that never started.
        if (queued)
            _exportAsWopiUrls.pop_back();
        client().sendTextFrameAndLogError("error: cmd=exportas kind=saveasfailed");
        return false;
    }
}

void SaveAndExport::completeExport(const std::string& payload)
{
    // "PENDING" only announces that the export has started: it blocks the UI and leaves the queue
    // alone, since a final notification is still to come.
    if (payload == "PENDING")
    {
        client().sendTextFrame("blockui: ");
        _session.sendProgress("start", "", "exporting");
        return;
    }

    // Every other notification ends the oldest export in flight, and the UI that it blocked.
    client().sendTextFrame("unblockui: ");
    _session.sendProgress("finish", "", "exporting");
    // With exports A and B in flight, the first final notification takes A and the next takes B,
    // whatever their outcome. An error or an abort must use up its entry too, or the next file
    // would be reported under the wrong name.
    std::string target;
    if (!_exportAsWopiUrls.empty())
    {
        target = std::move(_exportAsWopiUrls.front());
        _exportAsWopiUrls.pop_front();
    }

    // Every payload other than the three words is the URL of the exported file. With a target it
    // is an export asked for through exportAs and answered with "exportas:"; with an empty queue
    // it goes out as "exportfile:" without a name.
    if (payload == "ERROR")
        client().sendTextFrameAndLogError("error: cmd=exportas kind=saveasfailed");
    else if (payload == "ABORT" || payload == "DONE")
        return;
    else if (!target.empty())
        client().sendTextFrame("exportas: url=" + payload + " filename=" + target);
    else
        client().sendTextFrame("exportfile: url=" + payload);
}
