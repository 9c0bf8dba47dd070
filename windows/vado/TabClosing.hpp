// Closing a document window's tabs. A tab whose page is loaded is asked first: the page saves if
// it must and then says good-bye ("CLOSE_WINDOW"), or keeps the document ("CLOSE_CANCELLED"); a
// close that finds a save running waits for the end of that save, which lets it go on whether
// the save succeeded or failed, or for SaveWaitForClose at most (`saveEnded`, `saveWaitExpired`,
// ShellOperations.hpp). A tab that cannot be asked is closed at once: its
// secondary views, its connection to the server, its document, its temporary file, its view, its
// record and its place in the strip go, in that order. The window's last tab makes way for a
// Start page tab, unless the whole window is closing, in which case each closed tab goes on with
// the next first tab and the window is destroyed after its last.
//
// Threads: the UI thread, which owns the windows and the records. Joining a tab's reader
// thread blocks it until that thread has seen its stop pipe close; the reader never waits for
// the UI thread, so the join ends.
#pragma once

#include "platform/ui/Types.hpp"

class DocumentWindows;

/// Closes the tab `tabId` of `window`, asking its page first when it can be asked (see the top);
/// nothing when either is unknown.
void requestCloseTab(DocumentWindows& windows, ui::WindowHandle window, int tabId);

/// WM_CLOSE of a document window: a window with tabs closes tab by tab, from its first, while
/// its `closing` stays set; a window without tabs (or without a record) is destroyed.
void requestCloseWindow(DocumentWindows& windows, ui::WindowHandle window);

/// WM_APP+5 for the tab `tabId`: closes it in its own window. A close of any tab but the first
/// ends a running close of the whole window.
void closePostedTab(DocumentWindows& windows, int tabId);
