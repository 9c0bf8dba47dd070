// Four operations that the bridge's commands run on tabs and windows: a second view of a tab's
// document in a window of its own ("OPENSECONDARYVIEW"), the user's settings files sent to a
// page ("SYNCSETTINGS"), the user-interface zoom applied to a view ("SETUIZOOM") and the
// title-bar theme applied again to every window ("SETDARKMODE").
//
// A secondary view is an ordinary document tab in a window of its own (`holdsSecondaryView`): it
// shares its primary tab's document and `appDocId`, has a socket and a connection of its own,
// carries the number its primary tab's counter gave it and cannot open a secondary view itself.
//
// Threads: the UI thread only.
#pragma once

#include "platform/ui/WebView.hpp"

class DocumentWindows;
struct DocumentTab;

/// Opens a secondary view of the tab's document in a new document window (the last active
/// document window stays what it was), numbered by the tab's `secondaryViewCounter` and listed
/// in its `secondaryViews`. Refused with WRN "No secondary view for appDocId <id>" for a
/// secondary view, a tab a page opened, an account page's editor frame, a tab without a document
/// (`appDocId` 0) or one that shows no document.
void openSecondaryView(DocumentWindows& windows, DocumentTab& tab);

/// Sends each of the user's settings files to the tab's page (`send2JS`), with secrets only
/// when the tab has a view of its own (no editor frame).
void syncSettingsToPage(DocumentWindows& windows, DocumentTab& tab);

/// The zoom factor of a stored percentage: 1.0 for 0 or below, else percent / 100 held to
/// 0.25 .. 5.0.
[[nodiscard]] double uiZoomFactor(int percent);

/// Sets the view's zoom to the factor of the stored percentage (`Desktop::getUIZoomPercent`).
/// Nothing for no view.
void applyUIZoom(DocumentWindows& windows, ui::ViewId view);

/// Applies the title-bar theme to every window of the registry, in registry order.
void applyTitleBarThemeToAll(DocumentWindows& windows);
