// Discarding and restoring the views of background tabs; see ViewDiscard.hpp.

#include "windows/vado/ViewDiscard.hpp"

#include "common/Log.hpp"
#include "net/FakeSocket.h"
#include "platform/ui/WebView.hpp"
#include "windows/vado/PageScripts.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "wsd/DesktopServer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PageScripts
{
/// Asks a loaded page to save without a word; it answers "SAVECOMPLETED" or "SAVEFAILED".
constexpr char16_t QuietSaveScript[] =
    u"if (window.app && window.app.map)  window.app.map._saveQuietlyForNativeHost();else "
    u"window.postMobileMessage('SAVECOMPLETED');";
} // namespace PageScripts

namespace
{

/// How long a view lives at least, and how soon a document that is not loaded yet is looked at
/// again.
constexpr std::uint64_t MinimumViewAgeMs = 5000;
constexpr std::uint64_t NotLoadedRetryMs = 1000;

using PageScripts::QuietSaveScript;

/// Whether the tab's document has a broker that has loaded it.
bool documentLoaded(const DocumentTab& tab)
{
    return DesktopServer::isDocumentLoaded(static_cast<unsigned>(tab.appDocId));
}

/// Whether a tab keeps its view whatever the limit: the shown one, one that is closing or has no
/// connection, a popup or a secondary view, and any other than a local document with neither
/// secondary views nor a window of its page's, in a registered window that is not presenting.
bool alwaysKeepsItsView(DocumentWindows& windows, const WindowState& state, const DocumentTab& tab)
{
    if (tab.id == state.activeTab || tab.isPopup || tab.closeRequested ||
        !tab.app2jsThread.joinable() || tab.primaryTab != 0)
        return true;
    const WindowState* window = windows.findWindow(tab.window.load());
    return !tab.secondaryViews.empty() || !tab.isDocument() || tab.uri.size() <= 4 ||
           !tab.uri.starts_with("file:") || !window || window->presenting || tab.popupWindow != 0;
}

/// A modified tab saves before it loses its view: true while it must keep it. The save is asked
/// once per activation; its end comes back through the bridge and arms the discard again.
bool keepsItsViewToSave(DocumentWindows& windows, DocumentTab& tab)
{
    if (!tab.modified && !tab.discardSaveRequested)
        return false;
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (tab.discardSaveRequested || tab.discardSaveTried || tab.webView == ui::ViewId::None || !web)
        return true;
    LOG_TRC("Tab " << tab.id << " saves before its WebView2 goes");
    tab.discardSaveRequested = true;
    tab.discardSaveTried = true;
    const int id = tab.id;
    const bool started = web->executeScript(tab.webView, QuietSaveScript,
                                            [&windows, id](int error, const std::u16string&)
                                            {
                                                if (error == 0)
                                                    return;
                                                if (DocumentTab* saving = windows.findTab(id))
                                                    saving->discardSaveRequested = false;
                                            });
    if (!started)
        tab.discardSaveRequested = false;
    return true;
}

/// Lets the tab's view, page, reader and socket go; the broker keeps the document loaded. False
/// when the broker has gone meanwhile (the view stays).
bool discardTabView(DocumentWindows& windows, DocumentTab& tab)
{
    const auto appDocId = static_cast<unsigned>(tab.appDocId);
    if (!DesktopServer::hasDocument(appDocId))
        return false;
    LOG_INF("Discarding the view of appDocId " << tab.appDocId << ", client fd " << tab.fakeSocket);
    // Set before the connection ends: the broker's thread sees its last session go.
    if (!DesktopServer::detachDocument(appDocId))
        return false;
    tab.endServerConnection();
    tab.fakeSocket = -1;
    if (tab.webView != ui::ViewId::None)
    {
        if (const std::shared_ptr<ui::WebView> web = windows.platform().webView())
            web->closeView(tab.webView);
        tab.webView = ui::ViewId::None;
    }
    tab.viewReady = false;
    tab.viewDiscarded = true;
    return true;
}

} // namespace

void discardViews(DocumentWindows& windows, ui::WindowHandle window)
{
    WindowState* state = windows.findWindow(window);
    if (!state)
        return;
    state->discardDue = 0;
    const int limit = liveViewLimit();
    if (limit <= 0)
        return;

    // Most recently shown first: the views kept are those.
    std::vector<DocumentTab*> tabs;
    for (const int id : state->tabs)
    {
        if (DocumentTab* tab = windows.findTab(id))
            tabs.push_back(tab);
    }
    std::ranges::stable_sort(tabs, [](const DocumentTab* a, const DocumentTab* b)
                             { return a->lastActivated > b->lastActivated; });

    const std::uint64_t now = windows.platform().tickCount();
    int kept = 0;
    std::optional<std::uint64_t> retry;
    const auto retryIn = [&retry](std::uint64_t delay)
    { retry = std::min(retry.value_or(delay), delay); };
    for (DocumentTab* tab : tabs)
    {
        if (tab->viewDiscarded)
            continue;
        if (kept < limit || alwaysKeepsItsView(windows, *state, *tab))
        {
            ++kept;
            continue;
        }
        const std::uint64_t age = now >= tab->openedAt ? now - tab->openedAt : 0;
        if (age < MinimumViewAgeMs)
        {
            ++kept;
            retryIn(MinimumViewAgeMs - age);
            continue;
        }
        if (!documentLoaded(*tab))
        {
            ++kept;
            retryIn(NotLoadedRetryMs);
            continue;
        }
        if (keepsItsViewToSave(windows, *tab) || !discardTabView(windows, *tab))
            ++kept;
    }
    if (retry && *retry > 0)
        windows.scheduleDiscard(*state, std::chrono::milliseconds(*retry));
}

void restoreActiveView(DocumentWindows& windows, ui::WindowHandle window)
{
    WindowState* state = windows.findWindow(window);
    DocumentTab* tab = state ? windows.findTab(state->activeTab) : nullptr;
    if (!tab || !tab->viewDiscarded)
        return;
    LOG_INF("Restoring the view of appDocId " << tab->appDocId);
    // The new page's HULLO connects this socket; the server finds the document still loaded.
    tab->fakeSocket = fakeSocketSocket();
    tab->viewDiscarded = false;
    tab->openedAt = windows.platform().tickCount();
    windows.requestView(tab->id);
    windows.scheduleDiscard(*state, std::chrono::milliseconds(1000));
}
