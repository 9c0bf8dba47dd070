// The live-view limit of a tabbed window (`liveViewLimit`, VADO_LIVE_VIEWS): the views of the
// least recently shown tabs beyond it are discarded to save memory, and made again when their
// tab is shown. Only a local document that is loaded in its broker, saved (a modified one is
// asked to save quietly first, once per activation; the end of that save, `saveEndedThenClose`,
// and its unmodified state arm the discard again) and open for 5 seconds loses its view: its
// page, its reader thread and its socket go, and the broker keeps the document loaded without a
// client (its detached flag). Restoring makes a new socket and view; the new page's connection
// finds the document still loaded, so nothing is loaded again.
//
// Threads: the UI thread. The broker's detached flag is atomic: the broker's thread reads it.
#pragma once

#include "platform/ui/Types.hpp"

class DocumentWindows;

/// The window's discard timer: discards the views beyond the limit, and arms the timer again
/// for the tabs that may lose their view later (too young, not loaded yet).
void discardViews(DocumentWindows& windows, ui::WindowHandle window);

/// The window's restore timer (armed by the activation of a tab whose view was discarded):
/// makes the active tab's view again.
void restoreActiveView(DocumentWindows& windows, ui::WindowHandle window);
