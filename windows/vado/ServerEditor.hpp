// The server's own editor in an account tab's editor frame: where the shell's editor page cannot
// load the remote document itself (the server refuses client document loading, does not know
// it, or finds the page too old) or hands its document to the server, the integrator's form is
// posted again to the server's editor page, marked "#vado-server" so that the shell leaves that
// page alone. A refusal is remembered for the tab's server and told in the tab's notice bar,
// unless the user hid that notice for that server.
//
// `EditorFrameScripts` are the page scripts of the editor-frame road, which the account code
// injects and runs: the frame guard, the probe of the server's capabilities and the form re-post.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/WebView.hpp"

#include <functional>
#include <string>

class DocumentWindows;
struct DocumentTab;

namespace EditorFrameScripts
{
/// Run in every document of an account view: a frame (not the top window) whose page path ends
/// in "/zira.html" and whose fragment is not "#vado-server" is emptied at once, so the server's
/// editor page never runs there and the shell's page gets an empty frame.
extern const std::u16string emptyZiraPageScript;
/// An arrow function of the editor URL answering a promise of the reason why client document
/// loading cannot be used ("disabled", "unsupported"), or null when it can or the server's
/// capabilities cannot be read within 10 s.
extern const std::u16string clientDocumentLoadingRefusalScript;
/// An arrow function (editorUrl, editorOrigin, formBody) that posts the form to the editor URL
/// with the fragment "vado-server", its access token renewed from the page in the frame; true
/// when it posted, false when the frame's page is not on `editorOrigin`.
extern const std::u16string serverEditorFormScript;
/// The probe and the form poster by the names the frame's own scripts know them by.
inline const std::u16string& clientDocumentLoadingRefusal = clientDocumentLoadingRefusalScript;
inline const std::u16string& postFormScript = serverEditorFormScript;
} // namespace EditorFrameScripts

/// The page's call "serverEditor <reason>": the editor frame of `tab` shows the server's own
/// editor. `reason` is "switch" (the page moved its document to the server: nothing recorded or
/// shown) or a refusal, "disabled", "outdated" or "unsupported" (recorded in `refusingServers`
/// for the origin of `frameFormUrl` and shown as a notice unless hidden). The Options window of
/// the tab is closed and the kept form re-posted into the frame. Any other reason (the letter
/// case counts), or a tab without an editor frame, is refused (WRN) and changes nothing.
void useServerEditor(DocumentWindows& windows, DocumentTab& tab, const std::string& reason);

/// Shows `text` in the tab's notice bar (made on first use, with its buttons "Close" (id 1) and
/// "Don't show again" (id 2)), whose action button then runs `action`. A bar that cannot be
/// made is logged (ERR) and nothing is shown.
void showNotice(DocumentWindows& windows, DocumentTab& tab, const std::u16string& text,
                std::function<void()> action);

/// The procedure of the notice bars (class "VADOAccountNotice"): its action button (command 2)
/// runs the `noticeAction` of every tab whose bar it is; either button hides the bar and lays
/// its window out again. The bar is painted in the system's info colours, its text wrapped as
/// the layout measured it, and its font (its user data, given by the layout) goes with it at
/// WM_DESTROY.
ui::LResult accountNoticeProcedure(DocumentWindows& windows, ui::Message& message);

/// The notice of a refusal `reason` by the server at `origin`, whose action hides it for that
/// pair from now on.
void showServerEditorNotice(DocumentWindows& windows, DocumentTab& tab, const std::string& reason,
                            const std::string& origin);

/// How the kept form is posted again: `postServerEditorForm` (AccountServices.hpp) unless a test
/// gave its own; an empty one brings that back. For tests.
using ServerEditorFormPoster =
    std::function<void(DocumentWindows& windows, int tabId, ui::FrameId frame,
                       const std::string& editorUrl, const std::string& formBody)>;
void setServerEditorFormPosterForTest(ServerEditorFormPoster poster);
