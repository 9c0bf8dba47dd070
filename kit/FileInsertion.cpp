// A kit session's file insertion: files the client sends whole ("insertfile"), a video's poster
// frame and lists of files staged by the server, the answers to the engine's file picks and to
// content controls; with the file machinery they share (the staging folder, the removal guard,
// writing a file for the engine, the insert commands, and the checks of names and URLs that
// guard every path built from client input).
//
// Threads: the kit thread only, like the rest of the session.

#include "kit/FileInsertion.hpp"

#include "common/Anonymizer.hpp"
#include "common/DesktopPaths.hpp"
#include "common/FileUtil.hpp"
#include "common/JailUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "common/Session.hpp"
#include "kit/CommandTokens.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>

namespace
{

/// The staging folder's name in the jail documents folder.
constexpr std::string_view StagingFolder = "insertfile/";

/// The name percent-decoded as far as it decodes: a bad escape ends the decoding there.
std::string decodeAsFarAsItGoes(const std::string& name)
{
    // Poco appends each character to the output as it goes, so when it throws on a bad escape the
    // part before it is already in the string and is returned. "a%20b%ZZc" gives "a b".
    std::string decoded;
    try
    {
        Poco::URI::decode(name, decoded);
    }
    catch (const Poco::SyntaxException&)
    {
    }
    return decoded;
}

// An empty text, a sign or a space fails: "12" passes, "-1" and "" do not. setVideoPoster relies
// on this to put the id into its JSON without escaping.
bool isDecimalDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

FileInsertion::TemporaryFile::~TemporaryFile()
{
    // `keep` empties the path, so a path that was handed on is skipped here.
    if (!_path.empty())
        FileUtil::removeFile(_path, _recursive);
}

FileInsertion::FileInsertion(SessionContext& session, std::string jailId)
    : _session(session), _jailId(std::move(jailId))
{
}

Session& FileInsertion::client()
{
    return _session.getClient();
}

// Returns false so that a handler can report the error and leave in one statement. Token 0 must
// exist, as it names the command in the reply.
bool FileInsertion::syntaxError(const StringVector& tokens)
{
    client().sendTextFrameAndLogError("error: cmd=" + tokens[0] + " kind=syntax");
    return false;
}

// ---------------------------------------------------------------------------------------------
// Files, folders and URLs

std::string FileInsertion::getJailDocsPath() const
{
    return DesktopPaths::getJailDocsDir(_jailId);
}

// Callers append a bare file name to the result and cut it off again by the folder's length, so it
// has to keep the closing '/' that StagingFolder carries.
std::string FileInsertion::getStagingPath()
{
    const std::string docs = getJailDocsPath();
    if (docs.empty())
        return {};
    try
    {
        // Made when missing, never through a link that leads out of the documents folder.
        return FileUtil::buildLocalPathToJail(docs, std::string(StagingFolder));
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(client().getName() << ": Cannot make the staging folder: " << ex.what());
        return {};
    }
}

// Each file handed to the engine gets a folder of its own, so two files with the same name cannot
// overwrite each other and the name needs no change to be unique.
std::string FileInsertion::makePrivateFolder()
{
    std::string root = getJailDocsPath();
    if (root.empty())
        return {};
    root.pop_back(); // its closing '/'
    const std::string folder = FileUtil::createRandomTmpDir(root);
    // Getting the root back counts as failure. Callers guard the result with a recursive
    // TemporaryFile, which would otherwise remove the whole documents folder.
    return folder == root ? std::string() : folder;
}

std::string FileInsertion::fileUrlToLocalPath(const std::string& url)
{
    try
    {
        const Poco::URI uri(url);
        // A plain path such as "/tmp/a.png" has no scheme and is refused here too; only a "file"
        // URL gets through.
        if (uri.getScheme() != "file")
            return {};
        // A file of another machine is none of this one's.
        return FileUtil::localPathOnThisHost(uri.getHost(), uri.getPath());
    }
    catch (const Poco::SyntaxException&)
    {
        return {};
    }
}

// `directory` must end in '/': what follows it in the decoded path has to be one simple name, so a
// file in a subfolder does not match.
bool FileInsertion::hasFileUrlPrefix(const std::string& url, const std::string& directory)
{
    const std::string path = fileUrlToLocalPath(url);
    if (path.empty() || !path.starts_with(directory) ||
        !Util::isSimpleFileName(std::string_view(path).substr(directory.size())))
        return false;
    // The path was decoded: an escape cannot smuggle a separator or ".." past the test.
    const Poco::URI uri(url);
    // The local path is built from the URL's path alone, so "a.png?x" would pass the test above as
    // "a.png"; a query or fragment is refused here. The second parse cannot throw, since a
    // non-empty path means the same text was parsed before.
    return uri.getRawQuery().empty() && uri.getFragment().empty();
}

std::string FileInsertion::stripHexIdPrefix(const std::string& name)
{
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= name.size())
        return {};
    // The dash is itself no hex digit, so the search stops there at the latest; stopping earlier
    // means the prefix holds something else. "3f-my-pic.png" has its first dash at 2 and gives
    // "my-pic.png"; "photo-1.png" stops at 0, before the dash at 5, and gives nothing.
    if (name.find_first_not_of("0123456789abcdefABCDEF") < dash)
        return {};
    const std::string rest = name.substr(dash + 1);
    return Util::isSimpleFileName(rest) ? rest : std::string();
}

bool FileInsertion::isHttpUrl(const std::string& url)
{
    const std::string lower = Util::toLower(url);
    return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string FileInsertion::fileUrlOf(const std::string& path)
{
    return Poco::URI(Poco::Path(path)).toString();
}

std::string FileInsertion::writeFileToJail(const std::string& path, const char* data,
                                           std::size_t size)
{
    // A link planted at the name is not followed; the mode is a stream's, under the umask.
    const int fd =
        FileUtil::openFileAsFD(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                               S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    bool ok = fd >= 0;
    // One call may take only part of the data: of 10 bytes it may write 6, and the next round
    // offers the remaining 4. An interrupted call is repeated; any other error, or a call that
    // writes nothing, ends the loop as a failure. With size 0 the loop never runs and the empty
    // file counts as written.
    for (std::size_t written = 0; ok && written < size;)
    {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so an error here fails the whole
    // write. A file cut short may remain at the path; insertFile gets rid of it through the guard
    // on its private folder.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok)
    {
        LOG_ERR(client().getName() << ": Failed to write " << size << " bytes to ["
                                   << Anonymizer::anonymizeUrl(path) << ']');
        return std::string();
    }
    return fileUrlOf(path);
}

// ---------------------------------------------------------------------------------------------
// Staged files

FileInsertion::StagedFile FileInsertion::findStagedFile(const std::string& name)
{
    StagedFile staged;
    if (!Util::isSimpleFileName(name))
        return staged;
    const std::string staging = getStagingPath();
    if (staging.empty())
        return staged;
    // The path is filled in before the test, so a caller's guard can also clear away an entry that
    // is refused, such as a link.
    staged.path = staging + name;
    struct stat st;
    // The two tests complement each other: the lookup starts at the documents folder and so covers
    // the staging folder itself as well as the name, while lstat looks at the entry without
    // following it and rejects a link or a directory.
    staged.found =
        !FileUtil::findFileInJail(getJailDocsPath(), std::string(StagingFolder) + name).empty() &&
        ::lstat(staged.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return staged;
}

// On success the staged name is vacant and the caller owns the new folder with its one file. On
// failure the staged file may still be in place; callers hold a TemporaryFile on `staged.path` for
// that case.
std::string FileInsertion::takeStagedFile(const StagedFile& staged, const std::string& name,
                                          const std::string& targetName, std::string_view what)
{
    if (staged.path.empty())
        return {};
    struct stat st;
    // Only an entry that exists but was not accepted is refused here. When nothing stands at the
    // name, the code goes on to the rename, whose error then tells the log why.
    if (!staged.found && ::lstat(staged.path.c_str(), &st) == 0)
    {
        LOG_WRN(client().getName() << ": Refusing the " << what << " file [" << name
                                   << "]: it is no regular file of the staging folder");
        return {};
    }
    const std::string folder = makePrivateFolder();
    if (folder.empty())
        return {};
    // From here on each early return removes the folder together with whatever was moved into it,
    // until `keep` hands it to the caller.
    TemporaryFile made(folder, /*recursive=*/true);
    const std::string target = folder + '/' + targetName;
    if (::rename(staged.path.c_str(), target.c_str()) != 0)
    {
        // Saved first, because the logging calls below may change errno before it is printed.
        const int err = errno;
        LOG_WRN(client().getName()
                << ": Failed to move the " << what << " file [" << name << "] to [" << target
                << "] (" << Util::symbolicErrno(err) << ": " << std::strerror(err) << ')');
        return {};
    }
    // What was moved is what was found: a link swapped in meanwhile goes with its folder.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        LOG_WRN(client().getName() << ": Refusing the " << what << " file [" << name
                                   << "]: it is no regular file of the staging folder");
        return {};
    }
    made.keep();
    return target;
}

// ---------------------------------------------------------------------------------------------
// Inserting

void FileInsertion::postInsertCommand(const std::string& type, const std::string& url, int width,
                                      int height)
{
    // The URL ends up inside a JSON string in every form of the arguments, so a quote or backslash
    // in it must not end that string early.
    const std::string escaped = JsonUtil::escapeJSONString(url);
    const std::string fileName = R"({"FileName":{"type":"string","value":")" + escaped + "\"}}";
    const std::string media =
        R"({"URL":{"type":"string","value":")" + escaped +
        R"("},"IsLink":{"type":"boolean","value":"false"},"Size":{"type":"any","value":{"type":"com.pelzeph.awt.Size","value":{"Width":{"type":"long","value":)" +
        std::to_string(width) + R"(},"Height":{"type":"long","value":)" + std::to_string(height) +
        "}}}}}";

    // The default serves "graphic" and any type not named below; the two background types change
    // the command but keep the plain FileName argument. Width and height are used for the media
    // types only.
    std::string command = ".kemo:InsertGraphic";
    std::string arguments = fileName;
    bool notify = false;
    if (type == "multimedia" || type == "multimediaurl")
    {
        command = ".kemo:InsertAVMedia";
        arguments = media;
        // Only a media URL asks the engine for a notification of the result; a media file written
        // to the jail goes in without one.
        notify = type == "multimediaurl";
    }
    else if (type == "videobackground")
        command = ".kemo:InsertVideoBackground";
    else if (type == "comparedocuments" || type == "comparedocumentsurl")
    {
        command = ".kemo:CompareDocuments";
        arguments = R"({"URL":{"type":"string","value":")" + escaped + "\"}}";
    }
    else if (type == "selectbackground")
        command = ".kemo:SelectBackground";

    LOG_TRC(client().getName() << ": Inserting " << type << ": " << command << ' ' << arguments);
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::postKemoCommand(doc.get(), command, arguments, notify);
}

// The lines are filtered into a list first and the engine is called once with all of it. A line
// that cannot be used is skipped and does not stop the others.
std::size_t FileInsertion::insertReadableFiles(std::string_view uriList, bool stagedOnly)
{
    const std::string staging = stagedOnly ? getStagingPath() : std::string();
    // Without a staging folder no line could be accepted, and an empty prefix would match every
    // path in the test below.
    if (stagedOnly && staging.empty())
        return 0;

    std::vector<std::string> urls;
    // The staged files the engine reads go once it has read them.
    std::deque<TemporaryFile> read;
    const StringVector lines = StringVector::tokenizeAnyOf(std::string(uriList), "\r\n");
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::string line = lines[i];
        if (line.starts_with('#'))
            continue;
        std::string path = fileUrlToLocalPath(line);
        if (path.empty())
            continue;
        if (stagedOnly)
        {
            // The prefix is cut off and the rest looked up again inside the staging folder, so a
            // path that merely begins with the right text is not enough: it has to be found there.
            // The path found then replaces the one the client wrote.
            const std::string found =
                path.starts_with(staging)
                    ? FileUtil::findFileInJail(staging, path.substr(staging.size()))
                    : std::string();
            if (found.empty())
            {
                LOG_WRN(client().getName()
                        << ": Skipping the file [" << path << "] of the list: it is not staged");
                continue;
            }
            path = found;
        }
        // Opened only to learn whether the file can be read; the stream closes at the end of the
        // round and the engine opens the file itself through its URL.
        std::ifstream stream;
        FileUtil::openInputStream(path, stream);
        if (!stream.good())
        {
            LOG_WRN(client().getName()
                    << ": Skipping the file [" << path << "] of the list: cannot read it");
            continue;
        }
        // For staged files the URL is rebuilt from the path that was checked, not taken from the
        // client's line. Otherwise the line is passed on as it came.
        urls.push_back(stagedOnly ? fileUrlOf(path) : line);
        // The guards sit in a deque because they can be neither copied nor moved, which a growing
        // vector would need. They are destroyed when the function returns, after the engine call
        // below.
        if (stagedOnly)
            read.emplace_back(path);
    }
    if (urls.empty())
        return 0;
    const int inserted =
        ovkit::insertReadableFiles(_session.getDocManager()->getOVKitDocument().get(), urls);
    // A negative count would turn into a huge number in the unsigned result, so it becomes 0.
    return inserted > 0 ? static_cast<std::size_t>(inserted) : 0;
}

// Arguments are checked first, then the file is written into a private folder, and only then does
// the engine hear of it. Failures before the hand-over leave no file behind.
bool FileInsertion::insertFile(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() >= 4);
    const std::string name = read.text(1, "name");
    const std::string type = read.text(2, "type");
    const std::string data = read.text(3, "data");
    int width = 0;
    int height = 0;
    int pickId = 0;
    // The number of tokens depends on the type: 6 for "multimedia" with its size, 5 for
    // "filepicker" with its pick id, 4 for the rest. Width and height stay 0 for types that carry
    // no size.
    if (read.ok())
    {
        if (type == "multimedia")
        {
            read.requireCount(6);
            width = read.integer(4, "width");
            height = read.integer(5, "height");
        }
        else if (type == "filepicker")
        {
            read.requireCount(5);
            pickId = read.count(4, "id");
        }
        else
            read.requireCount(4);
    }
    if (!read.ok() || !_session.getDocManager())
        return syntaxError(tokens);

    if (type == "filepicker")
    {
        // Decoded before the prefix is stripped, so the simple-name check in stripHexIdPrefix sees
        // the real characters: "3f-a%20b.png" becomes "a b.png". A name without a hex prefix gives
        // an empty result and counts as a syntax error.
        const std::string fileName = stripHexIdPrefix(decodeAsFarAsItGoes(name));
        std::string url;
        if (fileName.empty())
            client().sendTextFrameAndLogError("error: cmd=insertfile kind=syntax");
        else
        {
            if (const std::string folder = makePrivateFolder(); !folder.empty())
            {
                TemporaryFile made(folder, /*recursive=*/true);
                std::string bytes;
                (void)Util::base64DecodeInto(data.data(), data.size(), bytes);
                url = writeFileToJail(folder + '/' + fileName, bytes.data(), bytes.size());
                // Kept only when the whole file was written; otherwise the guard removes the
                // folder and `url` stays empty, which is reported and passed to the pick as no
                // file.
                if (!url.empty())
                    made.keep();
            }
            if (url.empty())
                client().sendTextFrameAndLogError("error: cmd=insertfile kind=failure");
        }
        // The pick gets its answer in every case: no file is an answer too.
        ovkit::setView(_session.getDocManager()->getOVKitDocument().get(), _session.getViewId());
        _session.getDocManager()->completeFilePick(static_cast<unsigned>(pickId),
                                                   _session.getViewId(), url);
        return !url.empty();
    }

    // postInsertCommand knows these types, but this command carries the bytes of a file, so a
    // client cannot use it to insert by address.
    if (type == "graphicurl" || type == "multimediaurl" || type == "comparedocumentsurl")
        return syntaxError(tokens);
    // An unknown type is ignored: nothing is written, no error is sent and the command counts as
    // handled.
    if (type != "graphic" && type != "selectbackground" && type != "videobackground" &&
        type != "multimedia" && type != "comparedocuments")
        return true;

    // Data that is no Base64 decodes to nothing: the empty file goes in.
    std::string bytes;
    (void)Util::base64DecodeInto(data.data(), data.size(), bytes);
    // A bad escape throws: the message entry logs it and nothing is inserted.
    const std::string fileName = type == "graphic" ? Uri::decode(name) : name;
    // Checked after decoding, so an escaped separator such as "%2F" in a graphic's name is seen as
    // the character it stands for. Other types use the name literally, escapes included.
    if (!Util::isSimpleFileName(fileName))
        return syntaxError(tokens);

    const std::string folder = makePrivateFolder();
    const std::string target = folder + '/' + fileName;
    // With no folder the target would be "/<name>" at the root, so that case is tested first. The
    // second test makes sure that the target, once parsed as a path, still lies directly in the
    // private folder.
    if (folder.empty() ||
        Poco::Path(target).parent().toString() != Poco::Path::forDirectory(folder).toString())
    {
        client().sendTextFrameAndLogError("error: cmd=insertfile kind=failure");
        return false;
    }
    TemporaryFile made(folder, /*recursive=*/true);
    const std::string url = writeFileToJail(target, bytes.data(), bytes.size());
    if (url.empty())
    {
        client().sendTextFrameAndLogError("error: cmd=insertfile kind=failure");
        return false;
    }
    made.keep(); // the engine's now
    postInsertCommand(type, url, width, height);
    return true;
}

// The guard on the staged picture is set up before the arguments and the read-only state are
// judged, so each refusal below also clears the picture out of the staging folder. After a
// successful move the name is vacant and the engine's copy is not touched.
bool FileInsertion::setVideoPoster(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.requireCount(3);
    const std::string name = read.text(1, "name");
    const std::string id = read.text(2, "id");
    read.require(isDecimalDigits(id));

    // The staged picture is this command's, whatever becomes of it.
    const std::string stagedName = stagedNameInUrl(name);
    const StagedFile staged = findStagedFile(stagedName);
    const TemporaryFile taken(staged.path);

    if (!read.ok() || !_session.getDocManager())
        return syntaxError(tokens);
    if (_session.refuseIfReadOnly("videoposter"))
        return false;
    if (stagedName.empty())
        return syntaxError(tokens);
    const std::string moved = takeStagedFile(staged, stagedName, stagedName, "staged");
    if (moved.empty())
    {
        client().sendTextFrameAndLogError("error: cmd=videoposter kind=failure");
        return false;
    }

    // The id goes in unescaped because it was proved to be digits only; the URL is escaped.
    const std::string arguments = R"({"FileName":{"type":"string","value":")" +
                                  JsonUtil::escapeJSONString(fileUrlOf(moved)) +
                                  R"("},"ObjectId":{"type":"string","value":")" + id + "\"}}";
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    // The command below names no view, only the document, so this session's view has to be
    // selected first.
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::postKemoCommand(doc.get(), ".kemo:SetVideoPoster", arguments, false);
    return true;
}

std::string FileInsertion::stagedNameInUrl(const std::string& name)
{
    const std::string staging = getStagingPath();
    if (staging.empty() || name.empty())
        return {};
    // The name is appended still encoded, while the folder is encoded by fileUrlOf, so decoding
    // the joined URL treats both alike. "my%20pic.png" passes the prefix test and comes back as
    // "my pic.png".
    const std::string url = fileUrlOf(staging) + name;
    if (!hasFileUrlPrefix(url, staging))
        return {};
    return fileUrlToLocalPath(url).substr(staging.size());
}

bool FileInsertion::insertFileList(const char* buffer, int length, const StringVector& /*tokens*/)
{
    // A read-only session was refused by the dispatcher.
    const std::string_view message(buffer, static_cast<std::size_t>(std::max(length, 0)));
    // The URI list begins after the first line feed. A message without one, or with nothing after
    // it, inserts nothing and still counts as handled; the number of inserted files is not
    // reported either.
    const std::size_t feed = message.find('\n');
    if (feed == std::string_view::npos || feed + 1 == message.size() || !_session.getDocManager())
        return true;
    ovkit::setView(_session.getDocManager()->getOVKitDocument().get(), _session.getViewId());
    insertReadableFiles(message.substr(feed + 1), /*stagedOnly=*/true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// File picks and content controls

bool FileInsertion::filePickerResult(const StringVector& tokens)
{
    CommandTokens read(tokens);
    read.require(tokens.size() == 2 || tokens.size() == 3);
    const int pickId = read.count(1, "id");
    const std::string name = tokens.size() == 3 ? read.text(2, "name") : std::string();
    if (!read.ok() || !_session.getDocManager())
        return syntaxError(tokens);

    const auto complete = [&](const std::string& url)
    {
        _session.getDocManager()->completeFilePick(static_cast<unsigned>(pickId),
                                                   _session.getViewId(), url);
    };
    // Without a name the user chose nothing, and the pick is still answered so that the engine
    // stops waiting.
    if (name.empty())
    {
        complete({});
        return true;
    }
    if (!Util::isSimpleFileName(name))
        return syntaxError(tokens);

    const std::string decoded = decodeAsFarAsItGoes(name);
    // The staged file is this answer's, whatever becomes of it.
    const StagedFile staged = findStagedFile(decoded);
    const TemporaryFile taken(staged.path);
    // The file is staged under its full decoded name; the stripped one is only what it is called
    // after the move. "3f-a%20b.png" is looked up as "3f-a b.png" and reaches the engine as "a
    // b.png".
    const std::string fileName = stripHexIdPrefix(decoded);
    if (fileName.empty())
    {
        syntaxError(tokens);
        complete({});
        return false;
    }

    const std::string moved = takeStagedFile(staged, decoded, fileName, "picked");
    // A failed move is told to both sides: the client gets an error and the engine's pick is
    // completed with no file.
    if (moved.empty())
    {
        client().sendTextFrameAndLogError("error: cmd=filepickerresult kind=failure");
        complete({});
        return false;
    }
    complete(fileUrlOf(moved));
    return true;
}

bool FileInsertion::contentControlEvent(const StringVector& tokens)
{
    std::string type;
    if (tokens.size() != 3 || !ZIRAProtocol::getTokenString(tokens.view(1), "type", type) ||
        !_session.getDocManager())
        return syntaxError(tokens);

    // The event is left open, ending in a comma. Only a branch that accepts its argument closes it
    // with '}', and the check at the end depends on that.
    std::string event = R"({"type":")" + JsonUtil::escapeJSONString(type) + "\",";
    if (type == "date" || type == "drop-down")
    {
        std::string selected;
        // A missing selection is sent to the engine as an empty string, not refused.
        if (!ZIRAProtocol::getTokenString(tokens.view(2), "selected", selected))
            selected.clear();
        event += R"("selected":")" + JsonUtil::escapeJSONString(selected) + "\"}";
    }
    else if (type == "picture")
    {
        std::string name;
        const bool named = ZIRAProtocol::getTokenString(tokens.view(2), "name", name);
        const std::string stagedName = named ? stagedNameInUrl(name) : std::string();
        const StagedFile staged = findStagedFile(stagedName);
        // Set before the name is judged, as in setVideoPoster, so a failed move also removes the
        // staged picture.
        const TemporaryFile taken(staged.path);
        if (stagedName.empty())
            return syntaxError(tokens);
        const std::string moved = takeStagedFile(staged, stagedName, stagedName, "staged");
        if (moved.empty())
        {
            client().sendTextFrameAndLogError("error: cmd=contentcontrolevent kind=failure");
            return false;
        }
        event += R"("changed":")" + JsonUtil::escapeJSONString(fileUrlOf(moved)) + "\"}";
    }
    else if (type == "pictureurl")
    {
        std::string name;
        std::string decoded;
        try
        {
            if (ZIRAProtocol::getTokenString(tokens.view(2), "name", name))
                decoded = Uri::decode(name);
        }
        catch (const Poco::SyntaxException&)
        {
            decoded.clear();
        }
        // The engine is told of a picture, whichever way it came.
        if (isHttpUrl(decoded))
            event =
                R"({"type":"picture","changed":")" + JsonUtil::escapeJSONString(decoded) + "\"}";
    }

    // An unknown type or an address that was not accepted still ends in the comma, so nothing
    // incomplete reaches the engine.
    if (event.back() != '}')
        return syntaxError(tokens);
    const std::shared_ptr<TVKitDocument> doc = _session.getDocManager()->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    ovkit::sendContentControlEvent(doc.get(), event);
    return true;
}
