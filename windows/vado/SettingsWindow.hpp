// The Options window: a small top-level window that shows the application's settings page and
// lets it reach only a narrow part of the shell bridge (`openSettingsWindow`,
// AccountServices.hpp, opens it). Here: where the window goes, its view and page address, and
// which of the page's messages the bridge gets.
//
// The window is locked down: its view stays on the settings page, hands the links the user
// clicks to the system browser, denies every permission and opens no window; only the page's
// own messages of the allow-list reach the bridge, through the window's own tab record, so that
// replies and scripts come back to the Options window. MSG SETTINGSCLOSED closes it, and after a
// save tells the editor page of its tab that the settings changed.
//
// Threads: `placement`, `isAllowedFromSettingsPage`, `settingsPageUri` and
// `isSettingsPageAddress` any thread (no state); the rest the UI thread.
#pragma once

#include "platform/ui/Types.hpp"
#include "platform/ui/WebView.hpp"

#include <optional>
#include <string>

class DocumentWindows;
struct DocumentTab;

namespace SettingsWindow
{

/// The Options window's style: a caption, a system menu and a sizing frame.
inline constexpr std::uint32_t Style = ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_THICKFRAME;

/// The settings page: the program folder's URI (`ShellValues::programFolderUri`) followed by
/// "../zira/adminIntegratorSettings.html", normalised.
[[nodiscard]] std::string settingsPageUri();

/// Whether `address` is the settings page: a "file" address whose host and path equal the
/// page's, letter case ignored; query and fragment are not compared. False when it does not
/// parse.
[[nodiscard]] bool isSettingsPageAddress(const std::u16string& address);

/// The address the Options view of `tab` loads: the settings page with the query parameters
/// "ui_theme" ("dark" or "light"), "lang", "show_left_nav" and "editor_frame" ("true"),
/// "scroll_target" when `scrollTarget` is not empty, and then the tab's `commandValues` in key
/// order.
[[nodiscard]] std::u16string pageAddress(const DocumentTab& tab, const std::u16string& scrollTarget,
                                         bool dark);

/// The Options view's web message handler (the window `optionsWindow`'s): see the top.
void handleSettingsMessage(DocumentWindows& windows, ui::WindowHandle optionsWindow,
                           const ui::WebMessage& message);

/// The Options window's rectangle: a client area of 800 × 510 at 96 DPI scaled to `dpi`, grown
/// by `frame` (the frame's thickness on each side, for the window's style at that DPI), centred
/// on `parent`; with a `workArea`, cut to its size and pulled inside it.
[[nodiscard]] ui::Rect placement(const ui::Rect& parent, int dpi, const ui::Rect& frame,
                                 const std::optional<ui::Rect>& workArea);

/// What the Options window does with a message of its page.
struct MessageDecision
{
    /// The bridge (or the window itself, for SETTINGSCLOSED) gets it.
    bool allowed = false;
    /// A refused call of the well-formed shape gets the empty reply at once, with this id.
    std::optional<int> emptyReplyTo;
};

/// The allow-list of the settings page: ERR and DBG texts, MSG SETTINGSCLOSED, MSG SETUIZOOM
/// and MSG UPLOADSETTINGS with their argument, and the calls GETUIZOOM, FETCHAIMODELS,
/// FETCHSETTINGSFILE and FETCHSETTINGSCONFIG. Logs a refusal with the abbreviated message.
[[nodiscard]] MessageDecision isAllowedFromSettingsPage(const std::u16string& message);

} // namespace SettingsWindow
