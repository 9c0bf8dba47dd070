// The bridge's small shell operations; see ShellOperations.hpp.

#include "windows/vado/ShellOperations.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"

#include <chrono>
#include <cstdint>

namespace
{

void notBuiltYet(const char* work)
{
    LOG_WRN(work << " is not built yet");
}

/// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text)
{
    return '"' + JsonUtil::escapeJSONString(text) + '"';
}

} // namespace

void saveEnded(DocumentWindows& windows, DocumentTab& tab, bool ok)
{
    tab.saveRunning = false;
    if (!tab.closeAfterSave)
        return;
    tab.closeAfterSave = false;
    const ui::WindowHandle window = tab.window.load();
    if (ok)
    {
        windows.platform().post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(tab.id), 0);
        return;
    }
    LOG_INF("Tab " << tab.id << " stays open: the save its close waited for failed");
    if (WindowState* state = windows.findWindow(window))
        state->closing = false;
}

void saveEndedThenClose(DocumentWindows& windows, DocumentTab& tab, bool ok)
{
    saveEnded(windows, tab, ok);
    if (!tab.discardSaveRequested)
        return;
    tab.discardSaveRequested = false;
    if (WindowState* state = windows.findWindow(tab.window.load()))
        windows.scheduleDiscard(*state, std::chrono::milliseconds(1000));
}

void bringTabToFront(DocumentWindows&, const DocumentTab&)
{
    notBuiltYet("Bringing a tab to the front");
}

void closeAllWindows(DocumentWindows&)
{
    notBuiltYet("Closing every window");
}

void do_print(DocumentWindows&, int)
{
    notBuiltYet("Printing");
}

void do_open_hyperlink(DocumentWindows&, ui::WindowHandle, std::u16string_view)
{
    notBuiltYet("Opening links");
}

std::string messagePageScript(const std::string& title, const std::vector<std::string>& paragraphs)
{
    static const std::string Function =
        "(([style, title, paragraphs]) => {"
        "    const sheet = new CSSStyleSheet();"
        "    sheet.replaceSync(style);"
        "    document.documentElement.innerHTML = '<head></head><body></body>';"
        "    const heading = document.createElement('h1');"
        "    heading.textContent = title;"
        "    document.body.append(heading);"
        "    for (const text of paragraphs) {"
        "        const paragraph = document.createElement('p');"
        "        paragraph.textContent = text;"
        "        document.body.append(paragraph);"
        "    }"
        "    document.adoptedStyleSheets = [sheet];"
        "})";
    std::string lines;
    for (const std::string& paragraph : paragraphs)
        lines += (lines.empty() ? "" : ",") + jsonString(paragraph);
    return Function + "([" + jsonString(ErrorPageStyle) + ',' + jsonString(title) + ",[" + lines +
           "]]);";
}

void exchangeMonitors(DocumentWindows&, DocumentTab&)
{
    notBuiltYet("Placing a presentation across monitors");
}

void placePresentation(DocumentWindows&, DocumentTab&)
{
    notBuiltYet("Placing a presentation across monitors");
}
