// The shell's Save and Open dialogs, and the two file hooks the engine calls: where to save a
// document (`askSaveLocation`) and showing a file in its folder (`revealInExplorer`).
//
// The dialogs give local paths; a `PickedFile` carries the chosen file's name and its "file"
// URI, from which a file operation takes its path with `FileUtil::localPathOf`. A failed dialog
// raises `FileDialogError` naming the failed step; a cancelled one is no failure, it gives an
// empty result. The engine hooks never let a failure reach the engine.
//
// Threads: the dialogs run on the thread that calls them (the bridge's on the UI thread). The
// engine calls its two hooks on its own thread; they reach the platform set with
// `setEngineFileHookPlatform` and own their dialog by the hidden owner window.
// `postSaveAsCancelled` runs on the UI thread.
#pragma once

#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentKinds.hpp"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct DocumentTab;

/// The file a dialog gave, both UTF-8: its name with extension and without folder, and its
/// absolute "file" URI. Both empty when the user cancelled.
struct PickedFile
{
    std::string name;
    std::string uri;
    friend bool operator==(const PickedFile&, const PickedFile&) = default;
};

/// A dialog step that failed; the text names it ("dialog->SetFileTypes() failed").
class FileDialogError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The "file" URI of an absolute local path (UTF-8).
[[nodiscard]] std::string fileUriOfPath(const std::string& path);

/// The picked file of a local path (UTF-8): its last component and its "file" URI.
[[nodiscard]] PickedFile pickedFileOfPath(const std::string& path);

/// The one file type of a file's extension (UTF-8): the extension shown, "*." and it matched.
[[nodiscard]] FileTypeFilters fileTypeOfExtension(const std::string& extension);

/// The Save dialog owned by `owner`, with a strict file type: `filters` with the one at
/// `typeIndex` selected (the first without an index, or with one beyond the list), whose
/// pattern less "*." is the default extension; `defaultName` and `defaultFolder` (UTF-8) when
/// not empty, a folder that does not exist passed over silently. An empty result when
/// cancelled; throws FileDialogError when a step fails.
[[nodiscard]] PickedFile showSaveDialog(ui::Platform& platform, ui::WindowHandle owner,
                                        const std::string& defaultName,
                                        const std::string& defaultFolder,
                                        const FileTypeFilters& filters,
                                        std::optional<std::size_t> typeIndex = std::nullopt);

/// The Open dialog owned by `owner`, titled `title` when not empty, with `filters`; the chosen
/// files go into the system's recent list. The chosen files in order (none when cancelled);
/// throws FileDialogError when a step that matters fails.
[[nodiscard]] std::vector<PickedFile> showOpenDialog(ui::Platform& platform, ui::WindowHandle owner,
                                                     const std::u16string& title,
                                                     const FileTypeFilters& filters,
                                                     bool multiSelect);

/// The platform the engine's file hooks show their dialogs on (null: none, the hooks then
/// answer as cancelled); returns the previous one. The shell sets it before the server starts.
ui::Platform* setEngineFileHookPlatform(ui::Platform* platform);

/// The engine's save-location hook: asks where to save the document at `suggestedUri` with a
/// Save dialog of its extension's one file type, owned by the hidden owner window. Writes the
/// chosen "file" URI with its NUL into `out` when it fits in `outSize` bytes, else (also on a
/// cancel or a failure) an empty text; nothing at all when `outSize` is 0, and an empty text at
/// once when it is 11 or less. Never throws.
void askSaveLocation(const char* suggestedUri, char* out, std::size_t outSize) noexcept;

/// The engine's show-in-folder hook: opens the folder of the file at `uri` with the file
/// selected. Nothing for null or empty; failures are silent. Never throws.
void revealInExplorer(const char* uri) noexcept;

/// The server message that saves the document of the tab at `tabUri` as the chosen file:
/// "saveas url=<chosen URI> format=<chosen extension> options=". A chosen file that is the
/// recovered document's own (the same Windows path, ignoring ASCII case) is saved as the tab's
/// address with the option "TakeOwnership". Nothing (logged ERR) when the chosen name has no
/// extension.
[[nodiscard]] std::optional<std::string> saveAsMessage(const std::string& tabUri,
                                                       const PickedFile& chosen);

/// Tells the tab's page that a Save As was cancelled: posts its script to the tab's window.
void postSaveAsCancelled(ui::Platform& platform, const DocumentTab& tab);

/// The script that `postSaveAsCancelled` runs in the page.
inline constexpr char SaveAsCancelledScript[] = "window.app?.map?.fire('saveascancelled')";
