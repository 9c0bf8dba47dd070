// The browser view of one tab: the shell's editor page for a document, the welcome page or the
// Start page (all three are the one editor page, told by its query what to show).
//
// `createDocumentView` makes it for a tab that is already in the registry: it asks the browser
// environment for the view, gives the view its settings, its bounds and zoom, its handlers (page
// messages to the bridge, resource requests to the media answers, process failures, full
// screen, windows the page opens, the tab-switch key) and navigates it to the editor page. A
// view passes through: requested (waiting for the environment), pending (waiting for the view),
// hidden and loading (bounds set, not visible), ready (`DocumentTab::viewReady`; visible while
// its tab is the active one). Every handler holds the tab id it was made for, finds its tab again
// and does nothing when the tab is gone. The handlers live as long as the view.
//
// The page's address is the program folder's "../zira/zira.html" with a query (see
// `editorPageQuery`). Only messages of the tab's own top-level page at that address reach the
// bridge: any other sender is dropped with a WRN line.
//
// Threads: the UI thread only; every step runs in the browser's completions and events, which
// arrive there.
#pragma once

#include "platform/ui/WebView.hpp"

#include <string>

class DocumentWindows;
class WebViewEnvironment;
struct DocumentTab;

/// The host of the media addresses that the server writes into documents (one that never
/// resolves): the view sends its requests to the shell.
[[nodiscard]] std::u16string mediaHostFilter();

/// The editor page's address without a query: `ShellValues::programFolderUri` +
/// "../zira/zira.html".
[[nodiscard]] std::string editorPagePath();

/// The query of the tab's page, in this order: "starterMode=true" for the Start page, else
/// "file_path=" + the tab's URI (percent-encoded, also "&=+#?") + "&permission=edit&appdocid=" +
/// `appDocId` + "&userinterfacemode=notebookbar"; then "&lang=" + the UI language, "&dir=rtl" or
/// "&dir=", "&darkTheme=true|false" (`dark`), "&startreadonly=true" (neither the Start page nor
/// a new document), "&welcome=true" (the welcome page), "&secondaryview=true" (a secondary view)
/// and "&readonlynoticedismissed=true" (the notice was dismissed).
[[nodiscard]] std::string editorPageQuery(const DocumentTab& tab, bool dark);

/// `editorPagePath` + "?" + `editorPageQuery`, UTF-16 for navigation.
[[nodiscard]] std::u16string editorPageAddress(const DocumentTab& tab, bool dark);

/// Whether a page message from `source` comes from a tab's own top-level page: the address
/// without its query (and fragment), dot segments resolved, is the editor page's.
[[nodiscard]] bool isEditorPageSource(const std::u16string& source);
/// Whether `source` is the page at `pagePath` (an address without a query), compared as
/// `isEditorPageSource` compares.
[[nodiscard]] bool isPageSource(const std::u16string& source, const std::string& pagePath);

/// Gives `createDocumentView` the environment it asks for its views; start-up sets it before
/// the first tab opens and clears it (null) when the shell ends. Without one, views are not
/// made (logged ERR).
void setDocumentViewEnvironment(WebViewEnvironment* environment);
/// The environment set there (null for none); the tab strips' views are made in it too.
[[nodiscard]] WebViewEnvironment* documentViewEnvironment();

/// Makes the view of the tab `tabId`, as described at the top. Nothing (once the environment is
/// there) when the tab is gone.
void createDocumentView(DocumentWindows& windows, int tabId);

/// The view's DOMContentLoaded and NavigationCompleted: the first one marks the tab's view
/// ready and, when the tab is its window's active one, shows it (and focuses the active tab's
/// view when the window is in the foreground). Nothing for a gone tab or window, or a view that
/// is ready already.
void showViewWhenLoaded(DocumentWindows& windows, int tabId);

/// Installs Ctrl+Tab (Ctrl+Shift+Tab) on `view`: with two tabs or more in the view's parent
/// window the key steps to the next (previous) tab through WM_APP+6 and is kept from the page;
/// with fewer it goes to the page; in full screen it is only swallowed.
void installTabSwitchAccelerator(DocumentWindows& windows, ui::ViewId view);
