// The document recovery dialog: after a crash whose recovery did not finish, the user keeps
// the recovered documents to reopen checked and recovers those, discards all, or closes the
// dialog. It is the shell's recovery chooser, handed to `RecoveredDocuments::offerToUser`.
//
// Threads: the UI thread, at start-up before any document window exists.
#pragma once

#include "common/RecoveredDocuments.hpp"
#include "platform/ui/Types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ui
{
class Platform;
}

/// The id of the "Discard All" button ("Recover Selected" is ui::IDOK).
inline constexpr int RecoveryDiscardAllButton = 1003;

/// Shows the modal recovery dialog owned by `owner` with one checked row per document (its
/// display name and its original's folder). "Recover Selected" keeps the checked documents,
/// "Discard All" none; either asks first when documents would be discarded, and Cancel there
/// returns to the dialog. The documents to reopen (possibly none), or nothing when the dialog
/// was closed.
[[nodiscard]] std::optional<std::vector<RecoveredDocuments::Document>>
chooseRecoveredDocuments(ui::Platform& platform, ui::WindowHandle owner,
                         const std::vector<RecoveredDocuments::Document>& documents);

/// The folder column of a recovered document: the Windows path of its original cut just after
/// its last "\" (empty when there is none).
[[nodiscard]] std::string recoveredDocumentFolder(const RecoveredDocuments::Document& document);
