// Closing tabs; see TabClosing.hpp.

#include "windows/vado/TabClosing.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/RecoveredDocuments.hpp"
#include "platform/ui/WebView.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{

/// Releases what a document or welcome tab holds on the server side.
void releaseDocument(DocumentWindows& windows, WindowState& state, DocumentTab& tab)
{
    ui::Platform& platform = windows.platform();
    if (tab.popupWindow != 0)
    {
        platform.post(tab.popupWindow, ui::WM_CLOSE);
        tab.popupWindow = 0;
    }
    if (state.presenting)
    {
        state.presenting = false;
        windows.leaveFullScreen(state.hwnd);
    }
    const auto appDocId = static_cast<unsigned>(tab.appDocId);
    if (!tab.endServerConnection() && tab.primaryTab == 0 && !findDocBrokerByAppDocId(appDocId))
    {
        // The page never connected: no broker ever took the document's data.
        DocumentData::deallocate(appDocId);
    }
    if (tab.primaryTab != 0)
    {
        if (DocumentTab* primary = windows.findTab(tab.primaryTab))
            std::erase(primary->secondaryViews, tab.id);
    }
    else
    {
        // A document whose view was discarded stays loaded without a client until now.
        closeDetachedDocument(appDocId);
    }
}

} // namespace

void requestCloseTab(DocumentWindows& windows, ui::WindowHandle window, int tabId)
{
    WindowState* state = windows.findWindow(window);
    DocumentTab* tab = windows.findTab(tabId);
    if (!state || !tab)
        return;
    // Asking a loaded page to save and close first comes with the page bridge; until then every
    // tab is closed at once.

    ui::Platform& platform = windows.platform();
    // A window's last tab makes way for a Start page, so that the window stays open; the
    // hidden tab leaves the strip at once.
    if (state->hasTabStrip && !state->holdsSecondaryView && !state->closing &&
        state->tabs.size() == 1 && tab->mode != TabMode::StartPage)
    {
        tab->hiddenInStrip = true;
        windows.showStartTab(window);
    }

    // Secondary views go first: they show this tab's document.
    const std::vector<int> views = std::exchange(tab->secondaryViews, {});
    for (const int view : views)
    {
        if (const DocumentTab* secondary = windows.findTab(view))
            requestCloseTab(windows, secondary->window.load(), view);
    }

    if (tab->isPopup)
    {
        if (DocumentTab* opener = windows.findTab(tab->openerTab))
        {
            windows.leaveFullScreen(opener->window.load());
            opener->popupWindow = 0;
        }
    }
    else if (tab->mode == TabMode::Account)
    {
        tab->endServerConnection();
        if (!tab->tempFile.empty())
            FileUtil::removeFile(tab->tempFile, false);
    }
    else if (tab->mode != TabMode::StartPage)
        releaseDocument(windows, *state, *tab);

    if (tab->webView != ui::ViewId::None)
    {
        if (const std::shared_ptr<ui::WebView> web = platform.webView())
            web->closeView(tab->webView);
        tab->webView = ui::ViewId::None;
    }
    // A thread left joinable would end the process with the record, and a socket left open
    // would leak; a popup tab's connection is not ended above.
    tab->endServerConnection();
    windows.eraseTab(tabId);
    tab = nullptr;
    RecoveredDocuments::removeMarkerIfDone();
    windows.removeTabId(window, tabId);

    if (state->tabs.empty())
        platform.destroyWindow(window);
    else if (state->closing)
        platform.post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(state->tabs.front()));
}
