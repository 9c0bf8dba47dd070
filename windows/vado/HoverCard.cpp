// The tab strip's hover card; see HoverCard.hpp.

#include "windows/vado/HoverCard.hpp"

#include "common/Log.hpp"
#include "windows/vado/DocumentWindows.hpp"

std::uint32_t parseCssColor(std::string_view, std::uint32_t fallback)
{
    return fallback;
}

void showTabHoverCard(DocumentWindows&, WindowState&, int tabId, int, int, const std::string&,
                      const std::string&, const std::string&, bool, const std::string&)
{
    LOG_DBG("The hover card of tab " << tabId << " is not built yet");
}

void renderTabHoverCard(DocumentWindows&)
{
    LOG_DBG("Rendering the hover card is not built yet");
}

TabHoverCard::TabHoverCard(DocumentWindows& windows) : _windows(windows) {}

bool TabHoverCard::visible() const
{
    return _window != 0 && _windows.platform().isVisible(_window);
}

void TabHoverCard::hide()
{
    _hoveredTab = 0;
    if (_window == 0)
        return;
    ui::Platform& platform = _windows.platform();
    platform.killTimer(_window, HoverCardShowTimer);
    platform.showWindow(_window, ui::ShowCommand::Hide);
}

ui::LResult TabHoverCard::procedure(ui::Message& message)
{
    return _windows.platform().defaultProcedure(message);
}
