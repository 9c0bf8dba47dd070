// The desktop application's settings on disk: the settings folder that the editor page fills
// with its own files, and the preferences file of the application itself.
//
// The settings folder is "settings" in the application data folder (DesktopPaths). The page
// uploads files into it, fetches one back, lists them all and receives the view settings
// "settings/userconfig/viewsetting/viewsetting.json"; the engine applies the user configuration
// folder "settings/userconfig". Paths from the page are read in Windows style ("/" and "\" both
// separate) and must name a file below "settings" (isInSettingsFolder). Files and folders this
// unit creates below "settings" are private to the user (0600 and 0700): the view settings hold
// keys.
//
// The preferences file "preferences.json" in the data folder keeps the dark-mode choice, the
// interface zoom and the hidden notices about a server's own editor. A file that does not parse
// reads as empty and is kept as "preferences.json.damaged" before the first write replaces it.
//
// Every function keeps no state, reads the disk on each call, throws nothing (but
// fetchSettingsFile, see there) and reports a failure with one log line and a neutral result.
// Every write replaces its file atomically (FileUtil::writeFileAtomic). No secret value is ever
// written to a log line.
//
// Threads: any thread. Nothing is locked: the writers all run on the desktop shell's UI thread;
// readers on other threads see a file's old or new content whole.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/Path.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Desktop
{

/// A file fetched from the settings folder. All three fields are empty when nothing is returned;
/// callers test `content`.
struct FileResult
{
    std::string fileName; ///< the file's name, without folders
    std::string mimeType; ///< always "text/plain"
    std::string content;  ///< the bytes as stored
};

// ---------------------------------------------------------------------------------------------
// The settings folder.

/// The folder "settings/userconfig" of the data folder, as a folder path. Neither created nor
/// tested here.
Poco::Path getUserConfigDir();

/// Creates `folder` and its missing parents; those from the data folder's "settings" on are made
/// 0700. A failure throws std::filesystem::filesystem_error.
void createSettingsDirectories(const Poco::Path& folder);

/// Writes one file from the page's upload payload, a JSON object of strings: "fileName" (may
/// hold folders), "filePath" (a folder relative to the data folder) and "content" (base64).
/// True only when the file went into a folder named exactly "xcu" (engine configuration, to be
/// re-applied); false when it went elsewhere below "settings", and for every failure (WRN when
/// refused, ERR when it failed; the old file is then left as it was).
[[nodiscard]] bool uploadSettings(const std::string& payload);

/// The file at `relativePath` (relative to the data folder, below "settings"): refused with a
/// WRN line, missing silently, unreadable with an ERR line, each as an empty result. Throws
/// std::filesystem::filesystem_error only when asking whether the file exists fails for another
/// reason than a missing file or folder.
FileResult fetchSettingsFile(const std::string& relativePath);

/// The listing of every file below "settings", compact JSON: {"kind":"user", "<folder name>":
/// [{"stamp":"","uri":"settings/..."}, ...], ...}, members in ascending byte order. Files of
/// different folders with one name share that name's array. On failure (ERR) {"kind":"user"}.
std::string fetchSettingsConfig();

/// Calls `send` at most once with the bytes of "viewsetting: " and the view settings file. With
/// `includeSecrets` false the secret keys are masked first, and a file that does not parse is not
/// sent. A missing file sends nothing (TRC), an unreadable one nothing (ERR).
void syncSettings(const std::function<void(const std::vector<char>&)>& send, bool includeSecrets);

/// The secret keys of the view settings, in the order they are masked.
const std::vector<std::string>& secretKeys();

/// `json` with every key of `keys` whose value is not empty set to "" and a member key +
/// "Stored" set to true, written compactly; `json` unchanged, byte for byte, when none was
/// masked; "" when it does not parse (JsonUtil::parseJSON, whose log line hides secrets).
std::string maskSecrets(const std::string& json, const std::vector<std::string>& keys);

/// Whether `target` names a file below the data folder's "settings": its leading folders are
/// exactly the data folder's, the next one is exactly "settings", no folder from there on is "..",
/// and its file name is neither empty nor "..".
bool isInSettingsFolder(const Poco::Path& target);

/// Adds every regular file below `folder` to `listing` under the name of its own folder, as an
/// entry {"stamp":"","uri":<path relative to `dataFolder`>}. Folders are walked depth first in
/// the file system's order; links, other entries and FileUtil::AtomicWritePrefix temporaries are
/// skipped. A listing member of a folder's name that is no array ("kind") throws
/// Poco::DataFormatException.
void listSettingsFolder(const Poco::Path& dataFolder, const Poco::Path& folder,
                        Poco::JSON::Object::Ptr listing);

// ---------------------------------------------------------------------------------------------
// The preferences file.

/// The file's object; an empty one when the file is missing, unreadable or damaged. Never null,
/// never logs.
Poco::JSON::Object::Ptr readPreferences();

/// Sets `key` to `value`, keeping every other key, and replaces the file. A failure is one ERR
/// line and leaves the file as it was.
void writePreference(const std::string& key, const Poco::Dynamic::Var& value);

/// The stored dark-mode choice; empty when the user has not chosen.
std::optional<bool> getDarkMode();
void setDarkMode(bool dark);

/// The stored interface zoom in percent when it is above 0, else 0.
int getUIZoomPercent();
/// Stores `percent` as it is: range checks are the caller's.
void setUIZoomPercent(int percent);

/// Whether the user hid the notice `reason` ("unsupported", "disabled", "outdated") for
/// `server` (scheme://host:port).
bool isServerEditorNoticeHidden(const std::string& reason, const std::string& server);

/// Hides the notice: appends its entry to the reason's list. "outdated" keeps only the entry of
/// this build, so it shows again after an update.
void hideServerEditorNotice(const std::string& reason, const std::string& server);

/// The entry that hides a notice: for "outdated" the product version, a blank and the version
/// hash; for every other reason `server`.
std::string serverEditorNoticeEntry(const std::string& reason, const std::string& server);

} // namespace Desktop
