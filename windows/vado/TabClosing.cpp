// Closing tabs; see TabClosing.hpp.

#include "windows/vado/TabClosing.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/Util.hpp"
#include "platform/ui/WebView.hpp"
#include "windows/vado/PageScripts.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/HoverCard.hpp"
#include "wsd/DesktopServer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PageScripts
{
/// Asks a loaded page to save and close: it answers "CLOSE_WINDOW" or "CLOSE_CANCELLED" itself.
/// Only the page's own answer of `true` says that the script ran.
constexpr char16_t CloseScript[] =
    u"(() => {  try {    if (window.app && window.app.map        && typeof "
    u"window.app.map._saveAndClose === 'function')      window.app.map._saveAndClose();    else "
    u"window.postMobileMessage('CLOSE_WINDOW');    return true;  } catch (e) {    try { "
    u"window.postMobileMessage('CLOSE_WINDOW'); return true; }    catch (e) { return false; }  "
    u"}})()";
} // namespace PageScripts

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
    if (!tab.endServerConnection() && tab.primaryTab == 0 && !DesktopServer::hasDocument(appDocId))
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
        DesktopServer::closeDocument(appDocId);
    }
}

using PageScripts::CloseScript;

/// Whether the tab's page is there to be asked before its tab closes.
bool pageCanBeAsked(const DocumentTab& tab)
{
    if (!tab.app2jsThread.joinable() || tab.webView == ui::ViewId::None || !tab.viewReady ||
        tab.closeRequested || tab.isPopup || tab.primaryTab != 0)
        return false;
    if (tab.mode == TabMode::Welcome || tab.mode == TabMode::StartPage)
        return false;
    return tab.mode != TabMode::Account || tab.editorFrame != ui::FrameId::None;
}

/// Runs the close script in the tab's page; a page that does not run it is closed without it.
void askPageToClose(DocumentWindows& windows, DocumentTab& tab)
{
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    const int id = tab.id;
    const auto closeUnasked = [&windows, id](int error, const std::u16string& result)
    {
        if (error == 0 && result == u"true")
            return;
        LOG_WRN("No VADO page in tab " << id << ", closing it: " << Util::symbolicErrno(error));
        DocumentTab* closing = windows.findTab(id);
        if (!closing)
            return;
        closing->closeRequested = true;
        windows.platform().post(closing->window.load(), WM_CLOSE_TAB,
                                static_cast<std::uintptr_t>(id), 0);
    };
    const bool started =
        web && (tab.editorFrame != ui::FrameId::None
                    ? web->executeScript(tab.editorFrame, CloseScript, closeUnasked)
                    : web->executeScript(tab.webView, CloseScript, closeUnasked));
    // A script that could not even start gets no completion: the page cannot be asked.
    if (!started)
        closeUnasked(EINVAL, std::u16string());
}

} // namespace

void requestCloseTab(DocumentWindows& windows, ui::WindowHandle window, int tabId)
{
    WindowState* state = windows.findWindow(window);
    DocumentTab* tab = windows.findTab(tabId);
    if (!state || !tab)
        return;
    if (pageCanBeAsked(*tab))
    {
        if (tab->saveRunning)
        {
            LOG_DBG("Tab " << tabId << " closes once its save completes");
            tab->closeAfterSave = true;
            windows.platform().setTimer(
                window, SaveWaitTimerBase + static_cast<std::uintptr_t>(tabId), SaveWaitForClose);
            return;
        }
        askPageToClose(windows, *tab);
        return;
    }

    ui::Platform& platform = windows.platform();
    // A window's last tab makes way for a Start page, so that the window stays open; the
    // hidden tab leaves the strip at once.
    if (state->hasTabStrip && !state->holdsSecondaryView && !state->closing &&
        state->tabs.size() == 1 && tab->mode != TabMode::StartPage)
    {
        tab->hiddenInStrip = true;
        windows.showStartTab(window);
    }

    // A card left showing would describe a tab that is gone.
    if (tabHoverCard(windows).hoveredTab() == tabId)
        windows.hideHoverCard();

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

void requestCloseWindow(DocumentWindows& windows, ui::WindowHandle window)
{
    WindowState* state = windows.findWindow(window);
    if (!state || state->tabs.empty())
    {
        windows.platform().destroyWindow(window);
        return;
    }
    // Tab by tab: each closed tab goes on with the next first one while `closing` stays set.
    state->closing = true;
    requestCloseTab(windows, window, state->tabs.front());
}

void closePostedTab(DocumentWindows& windows, int tabId)
{
    const DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
        return;
    const ui::WindowHandle window = tab->window.load();
    WindowState* state = windows.findWindow(window);
    if (!state)
        return;
    // A close of the whole window goes on only through its first tab: closing another one
    // ends that chain.
    if (state->tabs.empty() || state->tabs.front() != tabId)
        state->closing = false;
    requestCloseTab(windows, window, tabId);
}
