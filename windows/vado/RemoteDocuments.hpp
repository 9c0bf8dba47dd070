// Remote documents: documents of an integrator's web site that an account tab edits through a
// local copy, and the page calls on that road. The editor page in an account tab's editor frame
// hands the shell the document's bytes ("writeRemoteDocFile"), which become a fresh local copy
// in the system temporary folder under a new application document id; the page's next HULLO
// then loads that copy through the in-process server, and "readLocalDocBytes" gives the edited
// copy back. The shell's pages read its web files with "getBundledFile"; "openremote" opens an
// account window for a web address.
//
// Every call answers once with a text, "" for every failure (each logged). A local copy is
// created exclusively (mode 0600) as "vado-remote-" + 6 random characters + "." + the
// extension of the document's name; nothing else of the name reaches the path, so neither a
// climbing name nor a planted file or link is ever written through.
//
// Threads: the UI thread (the bridge's commands).
#pragma once

#include <cstdint>
#include <string>

class DocumentWindows;
struct DocumentTab;

namespace RemoteDocuments
{

/// What a local copy's file name begins with, after the temporary folder and "/".
inline constexpr char LocalCopyPrefix[] = "vado-remote-";

/// Opens an account window at the origin of `address` (UTF-8), an http or https address with a
/// host; any other text is refused (WRN) and opens nothing.
void openAccountWindow(DocumentWindows& windows, const std::string& address);

/// Writes the document of `argument` (a JSON array [name, base64 bytes]) to a new local copy
/// for the account tab `tab` and attaches the tab to it: the previous copy removed, the old
/// connection ended, a new unconnected socket and a new remote application document id (its
/// origin the tab's `editorFrameOrigin`), `name`, `uri` and `tempFile` set and the window
/// retitled. The copy's local path, or "" (the tab unchanged) when the tab is no account tab,
/// the argument is not such an array, the name has no plain extension of a document kind, or the
/// copy cannot be written. Base64 that does not decode writes an empty copy.
[[nodiscard]] std::string writeRemoteDocFile(DocumentWindows& windows, DocumentTab& tab,
                                             const std::string& argument);

/// The tab's own local copy (its `tempFile`, which its `uri` must name) in base64, or "" when
/// the tab has none or it cannot be read.
[[nodiscard]] std::string readLocalDocBytes(const DocumentTab& tab);

/// The bytes of the web file that `argument` (a JSON array whose first element is a path with
/// "/" between segments) names in the shell's web-files folder, unencoded; "" when the argument
/// has no path, the path leads out of the folder, or the file cannot be read or holds more than
/// 262,144 bytes.
[[nodiscard]] std::string getBundledFile(const std::string& argument);

/// The answer of the page's call `word` ("writeRemoteDocFile", "readLocalDocBytes" or
/// "getBundledFile") with `argument` for `tab`; "" for another word.
[[nodiscard]] std::string answerCall(DocumentWindows& windows, DocumentTab& tab,
                                     const std::string& word, const std::string& argument);

/// The largest web file `getBundledFile` gives.
inline constexpr std::int64_t MaxBundledFileBytes = 262144;

} // namespace RemoteDocuments
