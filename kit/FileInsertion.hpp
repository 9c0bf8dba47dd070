// A kit session's files and file insertion: files the client sends whole ("insertfile"), a
// video's poster frame and lists of files staged by the server, the answers to the engine's file
// picks and to content controls; with the file machinery that other features of the session
// share (the jail documents folder and its staging folder, private folders, the removal guard,
// writing a file for the engine, the insert commands, and the checks of names and URLs that
// guard every path built from client input).
//
// The server hands a session files by staging them in the staging folder "insertfile/" of the
// jail documents folder under the name the command carries; every name a client sends must pass
// the simple-file-name rule (Util::isSimpleFileName) before it becomes part of a path, and every
// staged file is looked up with FileUtil::findFileInJail, so that no link leads a command out of
// the documents folder. A command that hands a staged file to the engine takes it over: it moves
// it into a private folder of its own, whose file's URL the engine gets, so the staging folder
// keeps nothing; on every failure it removes the staged file. Files written for the engine
// ("insertfile", a pasted GIF) are left to it.
//
// Threads: the kit thread only, like the session that owns it.
#pragma once

#include "common/StringVector.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class Session;
class SessionContext;

class FileInsertion
{
public:
    /// Removes a path when the scope that made it ends, by any way out, errors included
    /// (FileUtil::removeFile, which logs its own failures, so the guard never throws). An empty
    /// path, or one let go with `keep`, is left alone.
    class TemporaryFile
    {
    public:
        explicit TemporaryFile(std::string path, bool recursive = false)
            : _path(std::move(path)), _recursive(recursive)
        {
        }
        ~TemporaryFile();
        TemporaryFile(const TemporaryFile&) = delete;
        TemporaryFile& operator=(const TemporaryFile&) = delete;

        const std::string& path() const { return _path; }
        /// The path stays: it is handed on.
        void keep() { _path.clear(); }

    private:
        std::string _path;
        bool _recursive;
    };

    /// A staged file of a command, by the name the command gives it: `path` is where it stands
    /// in the staging folder (empty for a name that is not simple or without a staging folder),
    /// `found` whether a regular file, not a link, stands there inside the jail.
    struct StagedFile
    {
        std::string path;
        bool found = false;
    };

    /// The files of `session`, in the jail `jailId`; the session owns it and outlives it.
    FileInsertion(SessionContext& session, std::string jailId);

    FileInsertion(const FileInsertion&) = delete;
    FileInsertion& operator=(const FileInsertion&) = delete;

    // ---- the commands ----

    /// "insertfile name=<name> type=<type> data=<base64> [width= height= | id=]": writes the
    /// file into a private folder and has the engine insert it (type "filepicker" answers the
    /// file pick `id` with it instead).
    bool insertFile(const StringVector& tokens);
    /// "videoposter name=<staged name> id=<object id>": the staged picture becomes the poster
    /// frame of the video object.
    bool setVideoPoster(const StringVector& tokens);
    /// "insertfilelist\n<URI list>": inserts the staged files the list names.
    bool insertFileList(const char* buffer, int length, const StringVector& tokens);
    /// "filepickerresult id=<pick id> [name=<staged name>]": answers the engine's file pick
    /// with the staged file (its hex-id prefix stripped), or with no file.
    bool filePickerResult(const StringVector& tokens);
    /// "contentcontrolevent type=<type> <argument>": the user's answer to a content control
    /// (a date, a drop-down entry, a staged picture or a picture's web address).
    bool contentControlEvent(const StringVector& tokens);

    // ---- inserting, for the session's other features ----

    /// Posts the engine command that inserts the written file at `url` as `type` ("graphic",
    /// "multimedia", "videobackground", "comparedocuments", "selectbackground"; the size for
    /// media).
    void postInsertCommand(const std::string& type, const std::string& url, int width, int height);
    /// Inserts the readable files of a URI list (one "file" URL a line; '#' lines and other
    /// schemes skipped): the engine's count, 0 when no file could be read. With `stagedOnly`
    /// only files that FileUtil::findFileInJail finds in the staging folder are taken, and they
    /// are removed once the engine has read them. The caller selects the view.
    std::size_t insertReadableFiles(std::string_view uriList, bool stagedOnly = false);

    // ---- folders and files ----

    /// The jail's private documents folder (ending in '/'); empty when it cannot be had.
    std::string getJailDocsPath() const;
    /// The staging folder: the jail documents folder + "insertfile/", made when missing. Empty
    /// (logged) when there is no documents folder or the staging folder leads out of it.
    std::string getStagingPath();
    /// A new private folder in the jail documents folder; empty when it cannot be made.
    std::string makePrivateFolder();
    StagedFile findStagedFile(const std::string& name);
    /// Moves a found staged file into a new private folder of the documents folder as
    /// `targetName`: the moved file's path, or empty when the folder cannot be made or the move
    /// fails (WRN "Failed to move the <what> file [<name>] to [<target>] (<errno>: <text>)").
    std::string takeStagedFile(const StagedFile& staged, const std::string& name,
                               const std::string& targetName, std::string_view what);
    /// The decoded name of a staged file that a percent-encoded name in a command names: the
    /// name must make a plain "file" URL of a file directly in the staging folder; empty
    /// otherwise.
    std::string stagedNameInUrl(const std::string& name);
    /// Writes `size` bytes to the file at `path` (created or truncated, never through a link):
    /// its "file://" URL, or empty (logged) when the write failed.
    std::string writeFileToJail(const std::string& path, const char* data, std::size_t size);

    /// The file URL of a local path.
    static std::string fileUrlOf(const std::string& path);
    /// The local path of a "file" URL; empty for anything else.
    static std::string fileUrlToLocalPath(const std::string& url);
    /// Whether `url` is a plain "file" URL (no query, no fragment) of a file directly in
    /// `directory`, tested on the decoded path.
    static bool hasFileUrlPrefix(const std::string& url, const std::string& directory);
    /// "<hex digits>-<simple file name>" gives the file name; anything else empty.
    static std::string stripHexIdPrefix(const std::string& name);
    /// Whether the text begins with "http://" or "https://" in any letter case.
    static bool isHttpUrl(const std::string& url);

private:
    Session& client();
    /// "error: cmd=<word> kind=syntax" (token 0 as received); false.
    bool syntaxError(const StringVector& tokens);

    SessionContext& _session;
    const std::string _jailId;
};
