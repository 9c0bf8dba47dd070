// The Options window: a small top-level window that shows the application's settings page and
// lets it reach only a narrow part of the shell bridge. Here: where the window goes and which
// of the page's messages the bridge gets.
//
// Threads: any (no state).
#pragma once

#include "platform/ui/Types.hpp"

#include <optional>
#include <string>

namespace SettingsWindow
{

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
