// Closing a document window's tabs: a tab goes with its secondary views, its connection to the
// server, its document, its temporary file, its view, its record and its place in the strip, in
// that order. The window's last tab makes way for a Start page tab, unless the whole window is
// closing, in which case each closed tab goes on with the next first tab and the window is
// destroyed after its last.
//
// Threads: the UI thread, which owns the windows and the records. Joining a tab's reader
// thread blocks it until that thread has seen its stop pipe close; the reader never waits for
// the UI thread, so the join ends.
#pragma once

#include "platform/ui/Types.hpp"

class DocumentWindows;

/// Closes the tab `tabId` of `window`; nothing when either is unknown.
void requestCloseTab(DocumentWindows& windows, ui::WindowHandle window, int tabId);
