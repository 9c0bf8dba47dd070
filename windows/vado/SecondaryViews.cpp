// Secondary views, settings sync, zoom and the title-bar theme; see SecondaryViews.hpp.

#include "windows/vado/SecondaryViews.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "net/FakeSocket.h"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/PageDelivery.hpp"

#include <algorithm>
#include <vector>

void openSecondaryView(DocumentWindows& windows, DocumentTab& tab)
{
    // A secondary view shows its primary tab's document: it has none of its own to share.
    if (tab.primaryTab != 0 || tab.isPopup || tab.editorFrame != ui::FrameId::None ||
        tab.appDocId == 0 || !tab.isDocument())
    {
        LOG_WRN("No secondary view for appDocId " << tab.appDocId);
        return;
    }
    const ui::WindowHandle lastActive = windows.lastActiveWindow();
    WindowState* state = windows.createDocumentWindow();
    if (!state)
        return;
    state->holdsSecondaryView = true;
    // New documents keep opening where the user last worked, not beside the secondary view.
    windows.windowActivated(lastActive);

    DocumentTab& view = windows.addTab(*state, tab.name, tab.uri, TabMode::Document);
    view.fakeSocket = fakeSocketSocket();
    view.appDocId = tab.appDocId;
    view.primaryTab = tab.id;
    view.viewNumber = tab.secondaryViewCounter++;
    tab.secondaryViews.push_back(view.id);
    LOG_INF("Opening a secondary view of appDocId " << tab.appDocId << " in tab " << view.id);

    windows.activateTab(state->hwnd, view.id);
    view.openedAt = windows.platform().tickCount();
    createDocumentView(windows, view.id);
}

void syncSettingsToPage(DocumentWindows& windows, DocumentTab& tab)
{
    // An account page's editor frame belongs to another site: it gets the settings without
    // their secrets.
    Desktop::syncSettings([&windows, &tab](const std::vector<char>& bytes)
                          { send2JS(windows, tab, bytes.data(), static_cast<int>(bytes.size())); },
                          tab.editorFrame == ui::FrameId::None);
}

double uiZoomFactor(int percent)
{
    if (percent <= 0)
        return 1.0;
    return std::clamp(percent / 100.0, 0.25, 5.0);
}

void applyUIZoom(DocumentWindows& windows, ui::ViewId view)
{
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (web && view != ui::ViewId::None)
        web->setZoomFactor(view, uiZoomFactor(Desktop::getUIZoomPercent()));
}

void applyTitleBarThemeToAll(DocumentWindows& windows)
{
    // Copied first: theming a window may reach its procedure, which may change the registry.
    std::vector<ui::WindowHandle> handles;
    for (const auto& [handle, state] : windows.windows())
        handles.push_back(handle);
    for (const ui::WindowHandle handle : handles)
        windows.applyTitleBarTheme(handle);
}
