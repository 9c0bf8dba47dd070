// What an account window's view answers itself: the editor form that the integrator's page
// posts into an editor frame (kept, so that the frame can get the shell's own editor page), the
// shell's web files under "/ziralocal/bundled/" for the editor frames that got that page, a
// page's request to close a window opened for it, and the paste keys.
//
// Every other request goes on to the network unchanged; a refused web file gets 404 "Not Found"
// without a body. A form is kept only when the view shows the integrator's page and the form's
// Origin header names the integrator: a missing, "null" or foreign Origin keeps nothing, since an
// opaque-origin frame of the integrator's page could plant it otherwise.
//
// Threads: the UI thread (the view's event handlers); the handlers take the tab id, not the tab.
#pragma once

#include "platform/ui/WebView.hpp"

#include <cstddef>
#include <string>

namespace Poco
{
class URI;
}
class DocumentWindows;
struct DocumentTab;

/// The largest editor form kept.
inline constexpr std::size_t MaxEditorFormBytes = 2097152;

/// The origin (`originOf`) of an address given as text, less one leading "blob:"; "" when the
/// text does not parse.
[[nodiscard]] std::string originOfUrl(const std::string& url);

/// The account view's WebResourceRequested handler for the account tab `tabId`: keeps the
/// editor form of a document POST to ".../zira.html" (never one to the fragment "vado-server",
/// the shell's own re-post), serves GET requests for "/ziralocal/bundled/..." and lets
/// everything else, and every request of a closed tab, go on unanswered.
void handleAccountRequest(DocumentWindows& windows, ui::EnvironmentId environment, int tabId,
                          ui::WebResourceRequest& request);

/// Whether a form posted while the tab's view shows the integrator's page (`webAddress`) came
/// from that page: its Origin is the integrator's origin. Logs (WRN) why not.
[[nodiscard]] bool isPostedByIntegrator(const ui::WebView& web, const DocumentTab& tab,
                                        const ui::WebResourceRequest& request);

/// Keeps the request's body (at most `MaxEditorFormBytes`) and `url` as the tab's editor form;
/// the body stream is sought back to its start in every case, so the POST still carries it.
void keepEditorForm(DocumentTab& tab, ui::WebResourceRequest& request, const std::string& url);

/// Answers a web-file request of an origin in the tab's `editorOrigins` from the web-files
/// folder (404 for a path leading out of it or a missing file); other origins get no answer.
void serveBundledFile(ui::WebView& web, ui::EnvironmentId environment, const DocumentTab& tab,
                      ui::WebResourceRequest& request, const Poco::URI& uri);

/// The origin the request's Origin header names; "" for none, "null" or one that does not
/// parse.
[[nodiscard]] std::string posterOf(const ui::WebResourceRequest& request);

/// The Content-Type of a web file by its extension, exact case ("png", not "PNG");
/// "application/octet-stream" for any other or none.
[[nodiscard]] std::u16string bundledFileContentType(const std::string& fileName);

/// The account view's WindowCloseRequested: a window opened for a page's new-window request
/// (`newAccountWindow`) is closed; any other is left open.
void accountCloseRequested(DocumentWindows& windows, int tabId);

/// The account view's AcceleratorKeyPressed: Ctrl+V and Shift+Insert (key down, Alt up; Ctrl
/// not down with Insert) call the tab's engine document's entry 84 when it is loaded. The key is
/// never marked handled: the page gets it too.
void accountAcceleratorKey(DocumentWindows& windows, int tabId, const ui::AcceleratorKey& key);
