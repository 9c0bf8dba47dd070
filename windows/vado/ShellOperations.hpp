// The small operations that the bridge runs for one tab and that belong to no larger part of
// the shell: the end of a save (and the tab close that waited for it), bringing a tab to the
// front, closing every window, printing through a PDF, opening a link, writing a plain message
// page into a view, and placing a presentation across monitors. The origin of an address, which
// the account code shares, is TextHelpers.hpp's `originOf`.
//
// Threads: the UI thread, which owns every tab and window record; `messagePageScript` any.
#pragma once

#include "platform/ui/Types.hpp"

#include <string>
#include <string_view>
#include <vector>

class DocumentWindows;
struct DocumentTab;

/// The style sheet of the plain message pages that the shell writes into a view.
inline constexpr std::string_view ErrorPageStyle =
    "body {    font-family: sans-serif;    padding: 2em;    color: #333;    max-width: 36em;}"
    "h1 {    color: #c00;    font-size: 1.3em;}p {    line-height: 1.5;}";

/// The program next to the shell's installation that prints a PDF and then deletes it, as a
/// path relative to the program folder (`ShellValues::exeDir`).
inline constexpr std::string_view PrintProgram = "../Kestrova";

/// A save of the tab's document ended (`ok`: it succeeded). Clears `saveRunning`; when a close
/// of the tab waited for the save (`closeAfterSave`), that close goes on, after a failure as
/// after a success: its wait timer stops and the tab's window is asked to close it (WM_APP+5),
/// which asks the page again unless it is `closeRequested`. A file that cannot be written must
/// not hold its tab, and so its window and the program, open for good.
void saveEnded(DocumentWindows& windows, DocumentTab& tab, bool ok);

/// A save of the tab's document failed and its page asks its user what to do: like `saveEnded`,
/// but a close that waited for the save stops (INF line), as does a close of the whole window;
/// the user's answer closes the tab or keeps it.
void saveFailedAskingUser(DocumentWindows& windows, DocumentTab& tab);

/// The wait timer of a close of the tab `tabId` that waits for its save has fired: when the
/// close still waits, the tab is closed without asking its page again (WRN line). Nothing when
/// the tab is gone or no longer waits.
void saveWaitExpired(DocumentWindows& windows, int tabId);

/// `saveEnded`, then, when the save was the quiet one before a view discard, arms the discard of
/// the window's background views again in a second.
void saveEndedThenClose(DocumentWindows& windows, DocumentTab& tab, bool ok);

/// Shows the tab in its window when it is not the one shown (no focus or foreground change).
/// Nothing when its window is not registered.
void bringTabToFront(DocumentWindows& windows, const DocumentTab& tab);

/// Posts WM_CLOSE to every registered window, in ascending handle order; each closes itself as
/// on any WM_CLOSE.
void closeAllWindows(DocumentWindows& windows);

/// Exports the document of `appDocId` to "p.pdf" in a new temporary folder (without form
/// fields and notes) and starts the print program on its file URI, without waiting and with no
/// descriptor of the shell inherited. WRN when the document is not loaded, ERR when the program
/// cannot be started (the PDF then stays).
// NOLINTNEXTLINE(readability-identifier-naming)
void do_print(DocumentWindows& windows, int appDocId);

/// Opens a link the page was asked to follow: a web address (http, https, mailto) with the
/// system, a file URI only where the hyperlink policy allows its local path (then its target),
/// anything else not at all (WRN "link: not opened: <link>").
// NOLINTNEXTLINE(readability-identifier-naming)
void do_open_hyperlink(DocumentWindows& windows, ui::WindowHandle window, std::u16string_view link);

/// A script that replaces the whole page of a view by a plain message page: `title` as an h1
/// heading and each paragraph as a p element, all as text (never markup), under
/// `ErrorPageStyle`. The texts reach the script only as one JSON argument.
[[nodiscard]] std::string messagePageScript(const std::string& title,
                                            const std::vector<std::string>& paragraphs);

/// Moves a running presentation on to other monitors: each of the tab's document window and
/// presentation window goes to the next monitor, the document window stepping aside when both
/// would land on one; without a presentation window the document window moves on. Nothing with
/// fewer than two monitors or when the tab's window is not registered.
void exchangeMonitors(DocumentWindows& windows, DocumentTab& tab);

/// Puts the tab's document window and its presentation window in full screen on different
/// monitors (the document window on a secondary one, the presentation on the primary), keeping
/// their frames for the restore, and counts the monitors into the window's `monitorCount`. With
/// one monitor the document window takes it and the presentation window is only brought to
/// the top.
void placePresentation(DocumentWindows& windows, DocumentTab& tab);
