// The editor frame of an account tab at work: the account frames' handlers (AccountServices.hpp
// declares them: `putVadoPageIn`, `fillEditorFrame`, `postServerEditorForm`,
// `forgetEditorFrame`, `handleEditorFrameMessage`) are defined with these helpers.
//
// A frame whose navigation went to the tab's kept form is asked for its location.origin; only a
// frame on the form's own origin is filled with the shell's editor page (by `fillScript`), and
// only then is the form's server trusted (`editorOrigins`). The frame's messages reach the page
// bridge only while it is the tab's editor frame, from a page on a trusted origin, through the
// filter of EditorFrame.hpp. Every handler takes the tab id and looks the tab up again, so a tab
// that closed meanwhile drops the event.
//
// The form's access token goes into the fill script's text and the tab's fields only: no line
// logged here names a form value.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/WebView.hpp"

#include <string>

class DocumentWindows;
struct DocumentTab;

namespace EditorFrameScripts
{
/// A function expression (config, clientDocumentLoadingRefusal) run in a frame that the shell
/// takes over: on the form's origin (config.formOrigin) and only once per page, it sets
/// window.vadoRemotePage (base, accessToken, accessTokenTtl), fetches the shell's editor page
/// from config.base while the probe runs, and either posts "CALL 0 serverEditor <reason>" when
/// the probe gives a reason, or puts that page in place of the frame's emptied document, its
/// relative links and scripts under config.base, the scripts in order, the last one raising the
/// window's load event again. A failure is only written to the console.
extern const std::u16string fillScript;
} // namespace EditorFrameScripts

namespace EditorFrame
{

/// Whether `frame` is the tab's editor frame: the browser gives both the same frame id, which
/// is not 0 (the browser may report one frame through two records). Never for a frame whose id
/// the browser does not tell, or a tab without an editor frame.
[[nodiscard]] bool isEditorFrame(const ui::WebView& web, const DocumentTab& tab, ui::FrameId frame);

/// The fill script's configuration for the tab's kept form, compact JSON: "formUrl",
/// "formOrigin" (`locationOriginOf`), "accessToken" (`accessTokenOf`), "accessTokenTtl" and
/// "base" ("/ziralocal/bundled/").
[[nodiscard]] std::string fillConfiguration(const DocumentTab& tab);

/// Has the tab's window show the warning box "Document not opened": `reason`, a blank and "The
/// document from <the integrator's origin> was not opened.". Nothing for a tab that has gone.
void showDocumentNotOpened(DocumentWindows& windows, int tabId, const std::u16string& reason);

} // namespace EditorFrame
