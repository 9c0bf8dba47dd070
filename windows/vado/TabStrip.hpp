// The tab strip of a tabbed document window: a small page of the shell's web files, hosted in a
// second browser view over the custom title bar, that draws the tabs, the new-tab button and the
// drag feedback while the shell owns the tab list.
//
// The page is "../zira/qtapp-tabstrip.html" beside the editor page, told by its query the theme,
// the reading direction and its few texts. It talks to the shell in JSON objects: {"call": name,
// "args": [...]} from the page (`processStripMessage`), {"signal": name, "args": [one text]} to it
// (`DocumentWindows::postToStrip`). Only the window's own strip page is heard: a message of any
// other address is dropped. What the page asks that touches another window, or that opens a menu
// or closes a tab, is posted to the window as a message (DocumentWindowMessages.hpp), never done
// inside the page's handler.
//
// Moving a tab between windows keeps its view, its server connection and its document: nothing
// is loaded again.
//
// Threads: the UI thread only, where the windows, the views and their events live.
#pragma once

#include "platform/ui/WebView.hpp"

#include <optional>
#include <string>

class DocumentWindows;
struct WindowState;

/// "dark" or "light": the app's dark-mode setting when the user chose one, else the system's
/// ("AppsUseLightTheme" readable and other than 1 is dark).
[[nodiscard]] std::string currentThemeName(const ui::Platform& platform);

/// "&" + key + "=" + the translation (context "TabManager") of `source`, percent-encoded, also
/// "&=+#?".
[[nodiscard]] std::string stripTextParameter(const std::string& key, const std::string& source);

/// The strip page's address without a query: `ShellValues::programFolderUri` +
/// "../zira/qtapp-tabstrip.html".
[[nodiscard]] std::string tabStripPagePath();

/// The strip page's whole address: the path, "?darkTheme=true|false", "&titleBar=true",
/// "&dir=rtl" for a right-to-left language, then the texts "closeTabText", "newText",
/// "startOpenText" and "untitledText".
[[nodiscard]] std::u16string tabStripAddress(const ui::Platform& platform);

/// Whether a message's sender is a strip page: its address without query and fragment, dot
/// segments resolved, is `tabStripPagePath`.
[[nodiscard]] bool isTabStripSource(const std::u16string& source);

/// The window's strip rectangle (`stripRect`) in screen coordinates, its left edge the screen's
/// left also in a mirrored window.
[[nodiscard]] ui::Rect stripOnScreen(ui::Platform& platform, const WindowState& state);

/// Asks for the strip view of a tabbed window once the browser environment exists (the view
/// environment of DocumentView.hpp); `initTabStripView` sets it up when it arrives. Nothing
/// without an environment or for a window that is not tabbed.
void createTabStrip(DocumentWindows& windows, ui::WindowHandle window);

/// The strip view of `window` has been made: settings, handlers (page messages, the tab-switch
/// key, the first DOMContentLoaded shows it, a failed or hung render process reloads it), hidden
/// at the strip's place, sent to the strip page. EINVAL when no view came (nothing else happens),
/// ENOENT when the window has gone (the view is closed); 0 otherwise.
int initTabStripView(DocumentWindows& windows, ui::WindowHandle window, ui::ViewId view);

/// One message of a window's strip page. Messages of another sender, and of a window that has
/// gone, are dropped; a message that is no JSON object, an unknown call, too few arguments or an
/// argument of the wrong type is logged ERR and does nothing. Nothing escapes.
void processStripMessage(DocumentWindows& windows, ui::WindowHandle window,
                         const ui::WebMessage& message);

/// The strip's drop of a dragged tab that the page did not take itself ("tabDragEnded"): with
/// Escape held, or no cursor, nothing; over no window or over a window that is no document
/// window of the shell, the tab goes to a new window at the cursor (WM_APP+8); over another
/// tabbed window outside its strip it goes to the end of that window's strip (WM_APP+9 to that
/// window); over the same window, or another's strip (that strip adopts it), nothing.
void tabDragEnded(DocumentWindows& windows, ui::WindowHandle window, int tabId);

/// Reorders the window's strip: the tab at `from` goes to `to` of the shortened list. Nothing
/// unless both lie within the list and differ. The strip is told; in the foreground the shown
/// tab's view keeps the focus.
void moveTab(DocumentWindows& windows, ui::WindowHandle window, int from, int to);

/// Tears the tab out of `window` into a new document window (at `point`, screen coordinates,
/// when given). Nothing, and no window made, unless the tab belongs to that window, the window
/// has another tab, and the tab is no Start page.
void moveTabToNewWindow(DocumentWindows& windows, ui::WindowHandle window, int tabId,
                        std::optional<ui::Point> point = std::nullopt);

/// Moves the tab from its window into `target` at `index` of its strip (appended when out of
/// range, -1 included), shows it there and brings `target` to the front; a source window left
/// without tabs is destroyed. Nothing unless both are tabbed document windows and differ, the
/// target is not in full screen and the tab is no Start page.
void moveTabToWindow(DocumentWindows& windows, int tabId, ui::WindowHandle target, int index);
