// New documents made from templates at the page's request, and the path rule of the shell's
// web files ("zira" beside the program's folder), which template names follow too.
//
// The web-file rule is judged on decoded path segments: an empty segment, one that begins with
// ".", or one holding a separator ("/" or "\"), a colon or a NUL refuses the whole path, so that
// no request leads out of the folder.
//
// Threads: the UI thread (the bridge's commands); `bundledFilePath` and `bundledFileLocalPath`
// on any thread.
#pragma once

#include <string>
#include <vector>

namespace ui
{
class Platform;
}

/// Whether decoded path segments name a file inside the web-files folder: at least one, and
/// none empty, beginning with ".", or holding "/", "\", ":" or a NUL.
[[nodiscard]] bool isBundledPathAccepted(const std::vector<std::string>& segments);

/// The web file's path in the shell's Windows form: the program folder, "..\zira" and each
/// segment after a "\". Empty when the segments are refused.
[[nodiscard]] std::string bundledFilePath(const std::vector<std::string>& segments);

/// The web file on this host: the segments joined with "/" under the installation folder's
/// "../zira". Empty when refused, or without an installation folder.
[[nodiscard]] std::string bundledFileLocalPath(const std::vector<std::string>& segments);

/// The kinds of new documents ("newdoc" maps "writer" 0, "calc" 1, "impress" 2, "draw" 3) and
/// their default templates: "TextDocument.odt", "Spreadsheet.ods", "Presentation.odp",
/// "Drawing.odg"; any other kind is a text document.
struct DocumentTemplate
{
    const char* name;
    const char* extension;
};
[[nodiscard]] DocumentTemplate defaultTemplateOf(int kind);

/// Makes a new document file for the page: a copy of the template, named `name` (percent-
/// encoded, in-out), in the test documents folder (VADO_TEST_DOCUMENTS_DIR) or the user's
/// Documents folder. With a template name (percent-encoded, a web file's path), the extension
/// is the template's; without one the kind's default template from "templates" beside the
/// program's folder is taken and `name` becomes its name. The first free name of "<name>",
/// "<name> (1)", "<name> (2)", ... gets the copy; nothing is overwritten.
///
/// `path` gets the new file's local path, or stays empty: when the template name or the
/// decoded name is refused (a name must be a bare file name: no folder, no ":", no leading
/// "." ; logged ERR), the template has no extension, there is no target folder or the copy
/// fails. Throws std::filesystem::filesystem_error ("exists") when probing a name fails for
/// another reason than its absence.
void newDocumentFromTemplate(ui::Platform& platform, std::string& path, int kind,
                             const std::string& templateName, std::string& name);
