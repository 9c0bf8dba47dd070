// The document status that a kit session sends ("status:", "partstatus:", "statusupdate:"): one
// JSON object, its members in name order, of the engine document's type, parts, selected part,
// size and view, its read-only and link states and page sizes, with the pages, sheet extents or
// parts and the edit mode for the full form.
//
// Threads: whichever thread calls the engine for the document (the kit thread).
#pragma once

#include <string>

struct TVKitDocument;

namespace DocumentStatus
{

/// Which document status to build.
enum class StatusForm
{
    /// Everything: the common members with the pages, sheet extents or parts, and the mode.
    Full,
    /// The common members and "currentpageresized".
    Part
};

/// The document status JSON text of the engine document `doc`, whose view the caller selected.
/// Throws when the engine's page sizes or part information are not JSON objects.
std::string buildDocumentStatus(TVKitDocument* doc, StatusForm form);

/// "text", "spreadsheet", "presentation", "drawing", or "other-<type>".
std::string getDocumentTypeName(int type);

} // namespace DocumentStatus
