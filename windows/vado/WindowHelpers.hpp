// Small services that the document, account and Options windows share: handing a link to the
// system browser and reporting a failure in a warning box of a window.
//
// Threads: `postWarningBox` any thread (it only posts); `openInSystemBrowser` the UI thread.
#pragma once

#include "platform/ui/Platform.hpp"

#include <string>

/// Opens an http, https or mailto address (any letter case; "mailto:" needs something after it
/// or stands alone) with the system's program for it. Any other address is refused with one
/// WRN line and, with `tellUser`, a warning box for `owner` naming its scheme.
void openInSystemBrowser(ui::Platform& platform, ui::WindowHandle owner,
                         const std::u16string& address, bool tellUser);

/// Has `window` show a warning box with `title` and `text` (WM_APP+15); nothing when the window
/// has gone.
void postWarningBox(ui::Platform& platform, ui::WindowHandle window, const std::u16string& title,
                    const std::u16string& text);
