// The bridge's small shell operations; see ShellOperations.hpp.

#include "windows/vado/ShellOperations.hpp"

#include "common/DocumentData.hpp"
#include "common/FileUtil.hpp"
#include "common/HyperlinkPolicy.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "kit/TVKitWrapper.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/TextHelpers.hpp"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace
{

/// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text)
{
    return '"' + JsonUtil::escapeJSONString(text) + '"';
}

constexpr ui::MonitorDefault Nearest = ui::MonitorDefault::Nearest;

/// The place of `monitor` in the list; 0 when it is not there.
std::size_t positionOf(const std::vector<ui::MonitorInfo>& monitors, ui::MonitorHandle monitor)
{
    // Compares by handle alone, through the projection on `MonitorInfo::handle`.
    const auto found = std::ranges::find(monitors, monitor, &ui::MonitorInfo::handle);
    return found == monitors.end() ? 0 : static_cast<std::size_t>(found - monitors.begin());
}

} // namespace

// Called when a save is over, whatever its result. If a close was waiting for it, the close goes
// ahead even after a failure; `saveFailedAskingUser` is the variant that keeps the tab open.
void saveEnded(DocumentWindows& windows, DocumentTab& tab, bool ok)
{
    tab.saveRunning = false;
    if (!tab.closeAfterSave)
        return;
    // Cleared before the close is posted, so that a second report for the same save stops at the
    // test above and posts nothing.
    tab.closeAfterSave = false;
    const ui::WindowHandle window = tab.window.load();
    // The timer id is the base plus the tab's id, so each tab of a window has its own timer;
    // whoever starts it must use the same sum.
    windows.platform().killTimer(window, SaveWaitTimerBase + static_cast<std::uintptr_t>(tab.id));
    if (!ok)
        LOG_INF("Tab " << tab.id << " closes although the save its close waited for failed");
    // Posted, not carried out here: `saveEndedThenClose` still uses the tab after this function
    // returns.
    windows.platform().post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(tab.id), 0);
}

// Ends the wait as `saveEnded` does, but posts no close and takes back the window's `closing`
// mark, so that a later close can start afresh.
void saveFailedAskingUser(DocumentWindows& windows, DocumentTab& tab)
{
    tab.saveRunning = false;
    if (!tab.closeAfterSave)
        return;
    tab.closeAfterSave = false;
    const ui::WindowHandle window = tab.window.load();
    windows.platform().killTimer(window, SaveWaitTimerBase + static_cast<std::uintptr_t>(tab.id));
    LOG_INF("Tab " << tab.id << " stays open: the save its close waited for failed");
    if (WindowState* state = windows.findWindow(window))
        state->closing = false;
}

// Takes the id, not the tab, because the tab may be gone when the timer fires. A save that ended
// in the meantime has cleared `closeAfterSave`, and then nothing happens.
void saveWaitExpired(DocumentWindows& windows, int tabId)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab || !tab->closeAfterSave)
        return;
    LOG_WRN("Tab " << tabId << " closes: the save its close waited for did not end in "
                   << SaveWaitForClose.count() << " ms");
    // The page did not answer for its save; asking it to close would wait for it again.
    tab->closeRequested = true;
    // Reuses the failure path, which also stops the timer and posts the close.
    saveEnded(windows, *tab, false);
}

void saveEndedThenClose(DocumentWindows& windows, DocumentTab& tab, bool ok)
{
    saveEnded(windows, tab, ok);
    if (!tab.discardSaveRequested)
        return;
    // Reset before the discard is scheduled, so one request schedules it once.
    tab.discardSaveRequested = false;
    if (WindowState* state = windows.findWindow(tab.window.load()))
        windows.scheduleDiscard(*state, std::chrono::milliseconds(1000));
}

void bringTabToFront(DocumentWindows& windows, const DocumentTab& tab)
{
    const WindowState* state = windows.findWindow(tab.window.load());
    // The tab that is already active is left alone, as is one whose window is not found.
    if (state && state->activeTab != tab.id)
        windows.activateTab(state->hwnd, tab.id);
}

void closeAllWindows(DocumentWindows& windows)
{
    // The messages are posted, so no window closes inside this loop and the collection it walks
    // through stays unchanged.
    for (const auto& [window, state] : windows.windows())
        windows.platform().post(window, ui::WM_CLOSE);
}

// NOLINTNEXTLINE(readability-identifier-naming)
void do_print(DocumentWindows& windows, int appDocId)
{
    TVKitDocument* document = DocumentData::getOVKitDocument(static_cast<std::uint32_t>(appDocId));
    if (document == nullptr)
    {
        LOG_WRN("PRINT was ignored: the document is not loaded yet");
        return;
    }
    // A folder that cannot be made comes back as the shared temporary folder itself, where a
    // fixed name is no place for the document.
    const std::string folder = FileUtil::createRandomTmpDir(std::string());
    if (folder == FileUtil::getSysTempDirectoryPath())
    {
        LOG_ERR("PRINT was not carried out: no temporary folder for the PDF");
        return;
    }
    const std::string pdf = folder + "/p.pdf";
    const std::string uri = Poco::URI(Poco::Path(pdf)).toString();
    // Form fields and notes are for the screen, not for paper.
    ovkit::saveAs(document, uri, "pdf",
                  "{\"ExportFormFields\":{\"type\":\"boolean\",\"value\":\"false\"},"
                  "\"ExportNotes\":{\"type\":\"boolean\",\"value\":\"false\"}}");

    // The print program is an outside program: it gets none of the shell's descriptors (its
    // sockets and pipes among them), and the shell does not wait for it.
    ui::LaunchRequest request;
    // Normalising works on the text alone, folding parts such as "dir/.." without looking at the
    // disk.
    request.application = Util::utf8ToUtf16(
        std::filesystem::path(ShellValues::get().exeDir + std::string(PrintProgram))
            .lexically_normal()
            .generic_string());
    // The first word takes the place of the program's name, as command lines expect; the program
    // to run comes from `application`, and the URI is its first real argument.
    request.commandLine = u"Kestrova " + Util::utf8ToUtf16(uri);
    request.inheritDescriptors = false;
    const ui::LaunchResult result = windows.platform().launchProcess(request);
    if (!result.started)
        LOG_ERR("CreateProcess failed: " << result.error);
}

// NOLINTNEXTLINE(readability-identifier-naming)
void do_open_hyperlink(DocumentWindows& windows, ui::WindowHandle window, std::u16string_view link)
{
    const std::string text = Util::utf16ToUtf8(link);
    ui::Platform& platform = windows.platform();
    if (isWebAddress(text))
    {
        // Opens the link as it was received, not the UTF-8 copy made for the tests.
        platform.shellOpen(window, std::u16string(link));
        return;
    }
    // The comparison ignores case, so "FILE:" is taken too; a text shorter than five characters is
    // no problem for `substr` and simply does not match.
    if (Util::toLower(text.substr(0, 5)) == "file:")
    {
        // The policy logs a refusal itself; a file of another host has no local path to ask
        // about.
        const std::string path = FileUtil::localPathOf(text);
        // What gets opened is the target the policy returns, not the path from the link; without a
        // target nothing is opened.
        if (path.empty())
            LOG_WRN("link: not opened: " << text);
        else if (const std::optional<std::u16string> target =
                     HyperlinkPolicy::evaluate(Util::utf8ToUtf16(path)))
            platform.shellOpen(window, *target);
        return;
    }
    // Anything that is neither a web address nor a file link ends here, with a log line and no
    // launch.
    LOG_WRN("link: not opened: " << text);
}

// The texts travel as JSON arguments of a fixed function and reach the page through `textContent`,
// so markup in a title or paragraph is shown as plain characters. The function replaces the whole
// document, and the style comes as a constructed sheet.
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
    // The comma test works for empty paragraphs too, because `jsonString` gives at least the two
    // quotes and `lines` is then no longer empty. The paragraphs a and b give "a","b"; no
    // paragraphs give an empty array.
    for (const std::string& paragraph : paragraphs)
        lines += (lines.empty() ? "" : ",") + jsonString(paragraph);
    return Function + "([" + jsonString(ErrorPageStyle) + ',' + jsonString(title) + ",[" + lines +
           "]]);";
}

// Moves the presentation one monitor on and the document out of its way; without a presentation
// the document itself moves on. With two monitors, the document on 0 and the presentation on 1, e
// is (1 + 1) % 2 = 0, d equals it and becomes 1, so they swap. With three, e is 2 and the document
// stays on 0.
void exchangeMonitors(DocumentWindows& windows, DocumentTab& tab)
{
    ui::Platform& platform = windows.platform();
    const std::vector<ui::MonitorInfo> monitors = platform.monitors();
    if (monitors.size() < 2)
        return;
    const ui::WindowHandle window = tab.window.load();
    const WindowState* document = windows.findWindow(window);
    if (!document)
        return;
    const std::size_t count = monitors.size();
    const WindowState* presentation =
        tab.popupWindow != 0 ? windows.findWindow(tab.popupWindow) : nullptr;
    // A window moves between monitors keeping the frame of its first entry into full screen; one
    // that was not in full screen keeps its frame now, else it would return to none.
    const bool keepDocumentFrame = !document->fullScreen;
    const bool keepPresentationFrame = presentation && !presentation->fullScreen;
    // Both positions are taken before the window concerned leaves full screen, because restoring
    // its frame may put it on another monitor.
    std::size_t d = positionOf(monitors, platform.monitorFromWindow(window, Nearest));
    windows.leaveFullScreen(window);
    if (presentation)
    {
        const std::size_t e =
            (positionOf(monitors, platform.monitorFromWindow(tab.popupWindow, Nearest)) + 1) %
            count;
        windows.leaveFullScreen(tab.popupWindow);
        if (d == e)
            d = (d + 1) % count;
        windows.enterFullScreen(tab.popupWindow, monitors[e].handle, keepPresentationFrame);
    }
    else
        d = (d + 1) % count;
    windows.enterFullScreen(window, monitors[d].handle, keepDocumentFrame);
}

void placePresentation(DocumentWindows& windows, DocumentTab& tab)
{
    const ui::WindowHandle window = tab.window.load();
    WindowState* state = windows.findWindow(window);
    if (!state)
        return;
    // A popup id whose window is no longer known counts as no popup.
    const ui::WindowHandle popup =
        tab.popupWindow != 0 && windows.findWindow(tab.popupWindow) ? tab.popupWindow : 0;
    ui::Platform& platform = windows.platform();
    const std::vector<ui::MonitorInfo> monitors = platform.monitors();
    state->monitorCount = static_cast<unsigned>(monitors.size());

    const auto primary = std::ranges::find_if(monitors, &ui::MonitorInfo::primary);
    const auto secondary = std::ranges::find_if_not(monitors, &ui::MonitorInfo::primary);
    ui::MonitorHandle documentTarget = 0;
    ui::MonitorHandle presentationTarget = 0;
    bool other = false;
    // With a primary and another monitor the presentation goes to the primary one and the document
    // to the first other, wherever the windows are now.
    if (primary != monitors.end() && secondary != monitors.end())
    {
        documentTarget = secondary->handle;
        presentationTarget = primary->handle;
        other = true;
    }
    else
    {
        // Reached with a single monitor, or when the primary flags do not tell the monitors apart.
        // The presentation then takes the document's current monitor, and the document moves to
        // another if there is one.
        const ui::MonitorHandle current = platform.monitorFromWindow(window, Nearest);
        const auto next = std::ranges::find_if(monitors, [current](const ui::MonitorInfo& monitor)
                                               { return monitor.handle != current; });
        other = next != monitors.end();
        documentTarget = other ? next->handle : current;
        presentationTarget = current;
    }

    // Both windows leave full screen before either enters it again, so the frames kept below are
    // their normal ones.
    windows.leaveFullScreen(window);
    if (popup != 0)
        windows.leaveFullScreen(popup);
    windows.enterFullScreen(window, documentTarget, true);
    if (popup == 0)
        return;
    // With one monitor both targets are the same, so the popup is not made full screen but only
    // brought in front of the document.
    if (other)
        windows.enterFullScreen(popup, presentationTarget, true);
    else
        platform.setForegroundWindow(popup);
}
