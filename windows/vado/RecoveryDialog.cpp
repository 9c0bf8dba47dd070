// The document recovery dialog; see RecoveryDialog.hpp.

#include "windows/vado/RecoveryDialog.hpp"

#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/FileAddresses.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"

#include <cstddef>

namespace
{

// The lookup uses the English text with "%1" still in it; the product name goes in afterwards, so
// a translation can place it anywhere.
std::u16string text(const char* source)
{
    return fillPlaceholders(translate("QObject", source), {ProductName});
}

} // namespace

// The cut keeps the backslash: "C:\docs\a.odt" gives "C:\docs\", and a path without one gives an
// empty column.
std::string recoveredDocumentFolder(const RecoveredDocuments::Document& document)
{
    const std::string path = fileUriToWindowsPath(document.url);
    const std::size_t backslash = path.rfind('\\');
    return backslash == std::string::npos ? std::string() : path.substr(0, backslash + 1);
}

std::optional<std::vector<RecoveredDocuments::Document>>
chooseRecoveredDocuments(ui::Platform& platform, ui::WindowHandle owner,
                         const std::vector<RecoveredDocuments::Document>& documents)
{
    ui::CheckListDialog dialog;
    dialog.owner = owner;
    dialog.title = text("%1 Document Recovery");
    dialog.explanation =
        text("%1 could not finish recovering the documents you were working on. Click 'Recover "
             "Selected' to recover the selected documents and discard the others, or click "
             "'Discard All' to discard all of them.");
    for (const RecoveredDocuments::Document& document : documents)
    {
        // Rows are added in document order because the button handler matches checked[i] to
        // documents[i]; sorting or skipping rows here would keep the wrong documents.
        dialog.items.push_back(
            ui::CheckListDialog::Item{{Util::utf8ToUtf16(RecoveredDocuments::displayName(document)),
                                       Util::utf8ToUtf16(recoveredDocumentFolder(document))},
                                      true});
    }
    dialog.buttons = {{ui::IDOK, text("Recover Selected")},
                      {RecoveryDiscardAllButton, text("Discard All")}};

    // The dialog's result is read only for its button, so the handler passes the chosen documents
    // out through this variable.
    std::vector<RecoveredDocuments::Document> kept;
    dialog.onButton = [&](int button, const std::vector<bool>& checked)
    {
        std::vector<RecoveredDocuments::Document> keep;
        if (button == ui::IDOK)
        {
            // If checked is shorter than the list, the documents beyond it count as not selected
            // and so lead to the question below.
            for (std::size_t i = 0; i < documents.size() && i < checked.size(); ++i)
            {
                if (checked[i])
                    keep.push_back(documents[i]);
            }
        }
        // Keeping 2 of 3 documents asks first, keeping 3 of 3 does not. For "Discard All" keep is
        // still empty, so a single document is enough to ask.
        if (keep.size() < documents.size())
        {
            // Discarding cannot be undone: Cancel is the default.
            const char* question =
                button == ui::IDOK
                    ? "Are you sure you want to discard the documents that are not selected?"
                    : "Are you sure you want to discard all the documents?";
            const ui::MessageBoxResult answer =
                platform.messageBox(owner, text(question), text("Document Recovery"),
                                    ui::MessageBoxStyle{ui::MessageBoxButtons::OkCancel,
                                                        ui::MessageBoxIcon::Warning, 2});
            if (answer != ui::MessageBoxResult::Ok)
                return false;
        }
        // Set only once the choice stands, so a cancelled question leaves no partial selection
        // behind.
        kept = std::move(keep);
        return true;
    };

    const ui::CheckListResult result = platform.checkListDialog(dialog);
    // A closed dialog gives nullopt, which callers must tell apart from an empty list, the result
    // of discarding everything.
    if (result.button != ui::IDOK && result.button != RecoveryDiscardAllButton)
        return std::nullopt;
    return kept;
}
