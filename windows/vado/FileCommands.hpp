// The page's file commands: saving a copy in another format, saving an exported picture or the
// bytes of a page extension, the Open and Save As dialogs of the engine's commands, new
// documents from templates, text to the clipboard, and a copy of the crash dump.
//
// Every dialog is owned by the tab's window and gives local paths; a file operation takes its
// path from the chosen file's URI with `FileUtil::localPathOf`. Each command is given the UTF-8
// text after "MSG " and reads its blank-separated name=value parameters from it. A failure is a
// log line and leaves the tab unchanged; nothing is answered to the page, except that a Save As
// that ends without saving tells it "saveascancelled". A failed dialog raises
// `FileDialogError`, which the bridge logs.
//
// Threads: the UI thread (the bridge's commands).
#pragma once

#include <string>

class DocumentWindows;
struct DocumentTab;

namespace ui
{
class Platform;
}

namespace FileCommands
{

/// "downloadas name=<file name>": a Save dialog of the name's extension, then the engine saves a
/// copy of the tab's document there in that format. Every name the page proposes to a dialog is
/// cut to its last path segment, without control characters.
void downloadAs(DocumentWindows& windows, DocumentTab& tab, const std::string& message);

/// "exportfile url=<file URI>": a Save dialog for the exported picture at the address, then the
/// picture is copied there (an existing file is replaced). Only a file the engine exported is
/// offered: a regular file in an export folder "tvexport-XXXXXX" of the user's in the system's
/// temporary folder (ERR for any other).
void exportFile(DocumentWindows& windows, DocumentTab& tab, const std::string& message);

/// "extensionsavefile name=<encoded name> data=<Base64>": a Save dialog for the decoded bytes,
/// then they are written there (an existing file is replaced).
void extensionSaveFile(DocumentWindows& windows, DocumentTab& tab, const std::string& message);

/// "kemo .kemo:Open": the Open dialog for documents (several at once); the chosen files are
/// queued to open, then a Start page makes way for them, and any other page returns from its
/// backstage view.
void openDocuments(DocumentWindows& windows, DocumentTab& tab);

/// "kemo .kemo:SaveAs": the Save dialog with the document's Save As types (the one of the tab's
/// extension selected), then the server is asked to save the document there ("saveas ...").
void saveDocumentAs(DocumentWindows& windows, DocumentTab& tab);

/// "newdoc type=<kind> basename=<encoded name> [template=<encoded web-file path>]": makes a new
/// document file from a template and opens it in a tab; a Start page makes way for it.
void newDocument(DocumentWindows& windows, DocumentTab& tab, const std::string& message);

/// "TEXTCLIPBOARD <text>": the text alone on the clipboard; nothing when it cannot be opened.
void textToClipboard(ui::Platform& platform, const std::u16string& text);

/// The call "crashReportSave": when a dump is pending, a Save dialog for its copy, then the
/// copy (an existing file is replaced). The chosen local path (UTF-8), or "" when nothing is
/// pending, the dialog was cancelled or the copy failed.
[[nodiscard]] std::string saveCrashReportCopy(DocumentWindows& windows, const DocumentTab& tab);

/// The script that returns a document's page from its backstage view after ".kemo:Open".
inline constexpr char ReturnToDocumentViewScript[] =
    "window.app?.map?.backstageView?.returnToDocumentView()";

} // namespace FileCommands
