// Discarding and restoring the views of background tabs; see ViewDiscard.hpp.

#include "windows/vado/ViewDiscard.hpp"

#include "common/Log.hpp"
#include "windows/vado/DocumentWindows.hpp"

#include <chrono>

void discardViews(DocumentWindows& windows, ui::WindowHandle window)
{
    if (WindowState* state = windows.findWindow(window))
        state->discardDue = 0;
    LOG_DBG("Window " << window << " keeps its views: discarding them is not built yet");
}

void restoreActiveView(DocumentWindows&, ui::WindowHandle window)
{
    LOG_DBG("Window " << window << " restores no view: discarding views is not built yet");
}

void quietSaveEnded(DocumentWindows& windows, DocumentTab& tab)
{
    if (!tab.discardSaveRequested)
        return;
    tab.discardSaveRequested = false;
    if (WindowState* state = windows.findWindow(tab.window.load()))
        windows.scheduleDiscard(*state, std::chrono::milliseconds(1000));
}
