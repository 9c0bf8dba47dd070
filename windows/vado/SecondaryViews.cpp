// Secondary views, settings sync, zoom and the title-bar theme; see SecondaryViews.hpp.

#include "windows/vado/SecondaryViews.hpp"

#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindows.hpp"

#include <algorithm>
#include <vector>

void openSecondaryView([[maybe_unused]] DocumentWindows& windows, DocumentTab& tab)
{
    LOG_WRN("openSecondaryView is not built yet: tab " << tab.id);
}

void syncSettingsToPage([[maybe_unused]] DocumentWindows& windows, DocumentTab& tab)
{
    LOG_WRN("syncSettingsToPage is not built yet: tab " << tab.id);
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
