// A kit session's text selection, clipboard and paste: the selection as text in the MIME types
// the client asks for, the engine clipboard of the view handed out and filled through files in
// the jail documents folder, the files the clipboard names inserted, content the client pastes,
// and the copy in flight whose clipboard change the client is to hear of.
//
// Clipboard contents travel through files in the jail documents folder, never through the
// message channel: "getclipboard" writes "clipboard.<tag>" there and names it in its reply,
// "setclipboard" reads the file it names there and removes it.
//
// Threads: the kit thread only, like the session that owns it.
#pragma once

#include "common/StringVector.hpp"

#include <string>
#include <string_view>

class FileInsertion;
class Session;
class SessionContext;

class SessionClipboard
{
public:
    /// The clipboard of `session`'s view, its files through `files`; the session owns both and
    /// outlives them.
    SessionClipboard(SessionContext& session, FileInsertion& files);

    SessionClipboard(const SessionClipboard&) = delete;
    SessionClipboard& operator=(const SessionClipboard&) = delete;

    /// "gettextselection mimetype=<types>": "textselectioncontent: <text>" for one type (a
    /// JSON object of every type for several in a text or spreadsheet), "complexselection:"
    /// when the engine cannot give the selection as text (or, outside texts and sheets, it is
    /// 1 MiB or more). False after "error: cmd=gettextselection kind=syntax".
    bool getTextSelection(const StringVector& tokens);
    /// Selects the view and returns the engine's text selection in `mimeType`.
    std::string getTextSelectionText(const std::string& mimeType);
    /// The engine kit's last error text, for log lines; may be empty.
    std::string getEngineLastError();
    /// "getclipboard name=<tag> [mimetype=<types>]": writes the view's engine clipboard (as
    /// clipboard records, or with types asked for as a JSON object) to "clipboard.<tag>" in the
    /// jail documents folder and replies "clipboardcontent: file=<path>";
    /// "clipboardcontent: error" when the clipboard is empty. The tag must make a simple file
    /// name.
    bool getClipboard(const StringVector& tokens);
    /// "setclipboard name=<file name>": fills the view's engine clipboard from that file of the
    /// jail documents folder (one "text/html" item when it begins with "<!DOCTYPE html>", else
    /// clipboard records) and removes the file, whatever the outcome. Only a simple file name,
    /// opened without following a link, is taken; anything else is refused before a file is
    /// touched. No reply but the refusal.
    bool setClipboard(const StringVector& tokens);
    /// "clipboardhascontents": "clipboardhascontents: true|false" for the view's engine
    /// clipboard.
    bool handleClipboardHasContents();
    /// Inserts the files that the engine clipboard names ("text/uri-list", or the readable ones
    /// of "text/x-vado-readable-uri-list"); true when at least one went in (a paste is then not
    /// posted). The caller has selected the view.
    bool insertFilesFromClipboard();
    /// "paste mimetype=<type>\n<base64 content>": the decoded content goes to the engine's
    /// paste, a GIF of a view that may edit through a file (`pasteFromFile`); replies
    /// "pasteresult: success" or "pasteresult: fallback". False after
    /// "error: cmd=paste kind=syntax".
    bool paste(const char* buffer, int length, const StringVector& tokens);
    /// Writes a GIF to "paste-<hash>.gif" of the staging folder and inserts it as a graphic;
    /// true when the file was written.
    bool pasteFromFile(std::string_view content);

    /// A copy the client asked for was posted: its clipboard change is news to the client.
    void startCopy() { _copyingToClipboard = true; }
    /// The engine's clipboard change: for the end of a copy this session asked for,
    /// "clipboardchanged: <payload>" (the selection is fetched again for an empty payload);
    /// nothing otherwise.
    void clipboardChanged(const std::string& payload);
    bool isCopyingToClipboard() const { return _copyingToClipboard; }
    void setCopyingToClipboardForTest(bool copying) { _copyingToClipboard = copying; }

private:
    Session& client();

    SessionContext& _session;
    FileInsertion& _files;
    /// A copy of this session's is in flight: the next clipboard change ends it.
    bool _copyingToClipboard = false;
};
