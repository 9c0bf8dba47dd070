// The Options window; see SettingsWindow.hpp.

#include "windows/vado/SettingsWindow.hpp"

#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/AccountWindowProcedures.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "windows/vado/SecondaryViews.hpp"
#include "windows/vado/ServerConnection.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WebViewEnvironment.hpp"
#include "windows/vado/WindowHelpers.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace SettingsWindow
{
namespace
{

// a × b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    // Widened before multiplying, so the product of two ints cannot overflow. `c` must not be 0.
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    // Half the divisor, with the sign of the quotient, turns the truncating division into
    // rounding: 510 × 120 / 96 is 637.5, and (61200 + 48) / 96 gives 638; with -510 it gives -638.
    const std::int64_t half = (product < 0) == (c < 0) ? c / 2 : -c / 2;
    return static_cast<int>((product + half) / c);
}

// The edge of a window of `size` pulled into [start, end).
int pullInto(int position, int size, int start, int end)
{
    // With the range 0 to 1000 and a size of 800, position 300 becomes 200 and -50 becomes 0. The
    // size must fit the range, or the first branch answers a position before `start`; placement
    // shrinks the window first for that reason.
    if (position > end - size)
        return end - size;
    if (position < start)
        return start;
    return position;
}

// "<prefix> " then the word and a blank: the message's text begins with exactly these words.
bool beginsWith(const std::string& text, std::string_view prefix, std::string_view word)
{
    // The length is tested first, so that the later indexes exist. For "MSG" and "SETUIZOOM" more
    // than 13 characters are needed, and index 13 must be the blank after the word; a bare "MSG
    // SETUIZOOM" is therefore refused.
    return text.size() > prefix.size() + word.size() + 1 &&
           std::string_view(text).substr(0, prefix.size()) == prefix &&
           text[prefix.size()] == ' ' &&
           std::string_view(text).substr(prefix.size() + 1, word.size()) == word &&
           text[prefix.size() + 1 + word.size()] == ' ';
}

// Compared whole with the third word of a CALL, so a longer word that merely starts like one of
// these does not pass.
constexpr std::array<std::string_view, 4> allowedCalls = {
    "GETUIZOOM", "FETCHAIMODELS", "FETCHSETTINGSFILE", "FETCHSETTINGSCONFIG"};

/// Run in every document of the Options view before the page's own scripts: the page's side of
/// the bridge (its messages, errors, debug lines, and calls whose replies resolve promises).
constexpr char16_t BridgeScript[] =
    u"(() => {"
    u"  window.ThisIsTheWindowsApp = true;"
    u"  const webview = window.chrome.webview;"
    u"  const poster = (prefix) => (text) => webview.postMessage(prefix + text);"
    u"  window.postMobileMessage = poster('MSG ');"
    u"  window.postMobileError = poster('ERR ');"
    u"  window.postMobileDebug = poster('DBG ');"
    u"  let nextId = 1;"
    u"  const pending = new Map();"
    u"  window.postMobileCall = (text) => new Promise((resolve) => {"
    u"    const id = nextId++;"
    u"    pending.set(id, resolve);"
    u"    webview.postMessage('CALL ' + id + ' ' + text);"
    u"  });"
    u"  webview.addEventListener('message', (event) => {"
    u"    const data = event.data;"
    u"    if (data === null || typeof data !== 'object' || typeof data.id !== 'number' ||"
    u"        !pending.has(data.id))"
    u"      return;"
    u"    const resolve = pending.get(data.id);"
    u"    pending.delete(data.id);"
    u"    resolve(data.reply);"
    u"  });"
    u"})();";

/// The frame that AdjustWindowRectExForDpi adds around a client area for `Style` at `dpi`:
/// the sizing border on each side and the caption above.
ui::Rect frameFor(const ui::Platform& platform, int dpi)
{
    const int padding = platform.systemMetric(ui::SystemMetric::CxPaddedBorder, dpi);
    const int side = platform.systemMetric(ui::SystemMetric::CxFrame, dpi) + padding;
    const int bottom = platform.systemMetric(ui::SystemMetric::CyFrame, dpi) + padding;
    // In the order left, top, right, bottom. With a border of 4, a padding of 4 and a caption of
    // 23 this is 8, 31, 8, 8.
    return {side, bottom + platform.systemMetric(ui::SystemMetric::CyCaption, dpi), side, bottom};
}

std::shared_ptr<SettingsWindowState> stateOf(DocumentWindows& windows, ui::WindowHandle window)
{
    // The caller shares the ownership, so the state it is working with stays alive even when the
    // window lets go of it meanwhile. Null is an expected answer, and the callers test for it.
    return windows.platform().userDataAs<SettingsWindowState>(window);
}

/// The navigation guard: the view stays on the settings page; a link the user clicked goes to
/// the system browser.
void keepOnSettingsPage(ui::Platform& platform, ui::WindowHandle window, ui::NavigationStart& start)
{
    // The query is not part of this test, so the page may be loaded with other parameters.
    // Returning early leaves `start` untouched, and the navigation goes on.
    if (isSettingsPageAddress(start.uri))
        return;
    start.cancel = true;
    // Only a click reaches the system browser; a script that navigates by itself cannot open pages
    // there.
    if (start.isUserInitiated)
        openInSystemBrowser(platform, window, start.uri, false);
    else
        LOG_WRN("The Options window refused a navigation away from the settings page");
}

void refuseSettingsNewWindow(ui::Platform& platform, ui::WindowHandle window,
                             ui::NewWindowRequest& request)
{
    // Marked as handled in both cases, or the web view would open a window of its own for the
    // request.
    request.handled = true;
    if (request.isUserInitiated)
        openInSystemBrowser(platform, window, request.uri, false);
    else
        LOG_WRN("The Options window refused a new window opened without a click");
}

void refuseSettingsPermission(ui::PermissionRequest& request)
{
    // Set explicitly for each kind of permission, so the user is not prompted.
    request.state = ui::PermissionState::Deny;
    LOG_WRN("The Options window refused a permission");
}

// Attaches the handlers of a new view. It has to run before the page is navigated to, so that the
// page's first message and the first navigation already meet them. The handlers keep the window's
// handle and not its state, which handleSettingsMessage looks up anew each time; `windows` and its
// platform are held by reference and must outlive the view.
void setUpSettingsView(DocumentWindows& windows, ui::WebView& web, ui::WindowHandle window,
                       ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    web.setSetting(view, ui::ViewSetting::StatusBarEnabled, false);
    web.onWebMessageReceived(view, [&windows, window](const ui::WebMessage& message)
                             { handleSettingsMessage(windows, window, message); });
    web.onNavigationStarting(view, [&platform, window](ui::NavigationStart& start)
                             { keepOnSettingsPage(platform, window, start); });
    web.onNewWindowRequested(
        view,
        [&platform, window](const std::shared_ptr<ui::NewWindowRequest>& request)
        {
            if (request)
                refuseSettingsNewWindow(platform, window, *request);
        });
    web.onPermissionRequested(view, refuseSettingsPermission);
}

/// The Options view of `window` was made (or not) for the tab `ownerTabId`.
void settingsViewCreated(DocumentWindows& windows, int ownerTabId, ui::WindowHandle window,
                         const std::u16string& address, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    const DocumentTab* owner = windows.findTab(ownerTabId);
    const std::shared_ptr<SettingsWindowState> state = stateOf(windows, window);
    // The view is made asynchronously. By now the tab may be gone, its Options window closed, or
    // another one opened in its place, which the comparison of the handles detects.
    if (!owner || owner->settingsWindow != window || !state || !web)
    {
        LOG_DBG("The Options window closed before its web view was made");
        // Nobody else knows this view, so it is closed here or it would stay behind.
        if (web && view != ui::ViewId::None)
            web->closeView(view);
        return;
    }
    // Also the way in which openSettingsWindow reports that the making of a view could not even
    // begin.
    if (view == ui::ViewId::None)
    {
        LOG_ERR("The Options window got no web view, so it closes");
        platform.post(window, ui::WM_CLOSE);
        return;
    }
    // A window keeps one view: an earlier one is closed before its id is overwritten.
    if (state->view != ui::ViewId::None && state->view != view)
        web->closeView(state->view);
    state->view = view;

    setUpSettingsView(windows, *web, window, view);
    showWindowView(windows, window, view);

    // The script applies only to documents created after it was added, so the navigation waits for
    // the completion callback. Navigating at once could load the page without
    // window.postMobileMessage and its companions.
    web->addScriptToExecuteOnDocumentCreated(
        view, BridgeScript,
        [&windows, window, view, address](int error, const std::u16string&)
        {
            const std::shared_ptr<SettingsWindowState> current = stateOf(windows, window);
            const std::shared_ptr<ui::WebView> views = windows.platform().webView();
            // The window may have closed or received another view since the script was requested;
            // only the view that has the bridge may load the page.
            if (error != 0 || !current || current->view != view || !views)
            {
                LOG_ERR("The Options window has no bridge, so it closes");
                windows.platform().post(window, ui::WM_CLOSE);
                return;
            }
            views->navigate(view, address);
        });
}

} // namespace

// Centres a client area of 800 × 510 (at 96 dpi) with its frame over the parent. At 144 dpi and a
// frame of 8, 31, 8, 8 the window is 1216 × 804; over a parent from 0,0 to 1920,1040 it starts at
// 352,118.
ui::Rect placement(const ui::Rect& parent, int dpi, const ui::Rect& frame,
                   const std::optional<ui::Rect>& workArea)
{
    int width = mulDiv(800, dpi, 96) + frame.left + frame.right;
    int height = mulDiv(510, dpi, 96) + frame.top + frame.bottom;
    // Negative offsets are fine: over a parent 600 wide, a window of 816 starts 108 to the left of
    // it.
    int left = parent.left + (parent.width() - width) / 2;
    int top = parent.top + (parent.height() - height) / 2;
    if (workArea)
    {
        // The size is limited before the position, since pullInto relies on a window that fits the
        // range.
        width = std::min(width, workArea->width());
        height = std::min(height, workArea->height());
        left = pullInto(left, width, workArea->left, workArea->right);
        top = pullInto(top, height, workArea->top, workArea->bottom);
    }
    return {left, top, left + width, top + height};
}

// Decides by a fixed list what the page may ask of the shell; what matches no entry is refused. A
// refused call also yields its id, so that the caller can answer the page's promise.
MessageDecision isAllowedFromSettingsPage(const std::u16string& message)
{
    const std::string text = Util::utf16ToUtf8(message);
    // Errors and debug lines pass whatever their text is.
    if (text.starts_with("ERR ") || text.starts_with("DBG "))
        return {true, std::nullopt};

    const StringVector tokens = StringVector::tokenize(text);
    if (tokens.size() >= 2 && tokens.tokenEquals(0, "MSG"))
    {
        // SETTINGSCLOSED is compared as a token, because it may stand alone; the other two need a
        // blank after the word and are checked on the raw text, where extra blanks count.
        if (tokens.tokenEquals(1, "SETTINGSCLOSED") || beginsWith(text, "MSG", "SETUIZOOM") ||
            beginsWith(text, "MSG", "UPLOADSETTINGS"))
            return {true, std::nullopt};
    }

    // A call: single blanks between its first three words.
    const bool isCall = tokens.size() >= 3 && tokens.tokenEquals(0, "CALL") &&
                        text.starts_with("CALL " + tokens[1] + ' ' + tokens[2]);
    // "CALL 7 GETUIZOOM" passes; "CALL 7 OTHER" is refused with 7 as the id to answer.
    if (isCall &&
        std::find(allowedCalls.begin(), allowedCalls.end(), tokens.view(2)) != allowedCalls.end())
        return {true, std::nullopt};

    LOG_WRN("The Options window refused a message: "
            << ZIRAProtocol::abbreviateMessage(traceableMessage(text)));
    // A word that is not a number becomes 0 in atoi. The bridge counts its ids from 1 and ignores
    // unknown ones, so such a reply resolves nothing.
    if (isCall)
        return {false, std::atoi(tokens[1].c_str())};
    return {false, std::nullopt};
}

std::string settingsPageUri()
{
    try
    {
        // The program folder's URI has to end in a slash for the ".." to work; normalizing then
        // removes the step, so "/App/program/../zira/" becomes "/App/zira/".
        Poco::URI uri(ShellValues::get().programFolderUri + "../zira/adminIntegratorSettings.html");
        uri.normalize();
        return uri.toString();
    }
    catch (const Poco::Exception&)
    {
        LOG_ERR("The settings page has no address: the program folder's is not a valid URI");
        return std::string();
    }
}

// Compares scheme, host and path and leaves out the query and the fragment, so an address built by
// pageAddress is recognised with all its parameters. Letter case is ignored, as it is in Windows
// file names.
bool isSettingsPageAddress(const std::u16string& address)
{
    try
    {
        Poco::URI uri(Util::utf16ToUtf8(address));
        // Normalized like the page's own address; otherwise a path with ".." in it would differ
        // from the same path without.
        uri.normalize();
        const Poco::URI page(settingsPageUri());
        return uri.getScheme() == "file" &&
               Util::toLower(uri.getHost()) == Util::toLower(page.getHost()) &&
               Util::toLower(uri.getPath()) == Util::toLower(page.getPath());
    }
    catch (const Poco::Exception&)
    {
        // An address that cannot be parsed counts as foreign, so its navigation or message is
        // refused.
        return false;
    }
}

// Poco encodes the names and values as they are added, so they are passed in plain. The result
// reflects the tab at the time of the call; later changes do not reach an address already built.
std::u16string pageAddress(const DocumentTab& tab, const std::u16string& scrollTarget, bool dark)
{
    try
    {
        Poco::URI uri(settingsPageUri());
        uri.addQueryParameter("ui_theme", dark ? "dark" : "light");
        uri.addQueryParameter("lang", ShellValues::get().uiLanguage);
        uri.addQueryParameter("show_left_nav", "true");
        uri.addQueryParameter("editor_frame", "true");
        // Without a target the parameter is left out altogether and not sent empty.
        if (!scrollTarget.empty())
            uri.addQueryParameter("scroll_target", Util::utf16ToUtf8(scrollTarget));
        // Added at the end without a check for duplicates: a key equal to one of the names above
        // would appear twice.
        for (const auto& [key, value] : tab.commandValues)
            uri.addQueryParameter(key, value);
        return Util::utf8ToUtf16(uri.toString());
    }
    catch (const Poco::Exception&)
    {
        return std::u16string();
    }
}

void handleSettingsMessage(DocumentWindows& windows, ui::WindowHandle optionsWindow,
                           const ui::WebMessage& message)
{
    const std::shared_ptr<SettingsWindowState> state = stateOf(windows, optionsWindow);
    // `state->tab` is the Options window's own DocumentTab, made in openSettingsWindow, and not
    // the tab that opened the window; that one is found through `ownerTabId`.
    if (!state || !state->tab)
        return;
    // The sender is checked before the text is looked at, so a foreign page gets no reply either,
    // not even an empty one.
    if (!isSettingsPageAddress(message.source))
    {
        LOG_WRN("The Options window refused a message: it is not from the settings page");
        return;
    }
    if (!message.text)
        return;
    ui::Platform& platform = windows.platform();
    const MessageDecision decision = isAllowedFromSettingsPage(*message.text);
    if (!decision.allowed)
    {
        // The page's promise gets its answer, empty, rather than waiting for ever.
        if (decision.emptyReplyTo)
            postCallReply(platform, optionsWindow, 0, *decision.emptyReplyTo, std::string());
        return;
    }

    const std::string text = Util::utf16ToUtf8(*message.text);
    const StringVector tokens = StringVector::tokenize(text);
    // Everything allowed except the closing message goes the common way of page messages, on
    // behalf of the window's own tab.
    if (!tokens.tokenEquals(0, "MSG") || !tokens.tokenEquals(1, "SETTINGSCLOSED"))
    {
        windows.handlePageMessage(*state->tab, *message.text);
        return;
    }
    if (tokens.tokenEquals(2, "saved"))
    {
        // Only the two known words are passed on, and any other becomes empty: "MSG SETTINGSCLOSED
        // saved aikeymissing" leads to "settingssaved: aikeymissing".
        const std::string ai = tokens.tokenEquals(3, "aiconfigured")   ? "aiconfigured"
                               : tokens.tokenEquals(3, "aikeymissing") ? "aikeymissing"
                                                                       : "";
        // Looked up by id, because the tab may have closed while the Options window was open;
        // without an editor frame there is no page to tell.
        if (DocumentTab* owner = windows.findTab(state->ownerTabId);
            owner && owner->editorFrame != ui::FrameId::None)
        {
            // The settings go to the page before the message that they were saved, so that the
            // page does not react to it with the old ones.
            syncSettingsToPage(windows, *owner);
            const std::string saved = "settingssaved: " + ai;
            send2JS(windows, *owner, saved.data(), static_cast<int>(saved.size()));
        }
    }
    // Closes whether or not anything was saved. Posted, because this runs inside the view's
    // message handler, which should return before the window and its view go away.
    platform.post(optionsWindow, ui::WM_CLOSE);
}

} // namespace SettingsWindow

void openSettingsWindow(DocumentWindows& windows, DocumentTab& tab,
                        const std::u16string& scrollTarget)
{
    ui::Platform& platform = windows.platform();
    // A tab has one Options window at most; a second request raises it, and its scroll target is
    // not used.
    if (tab.settingsWindow != 0)
    {
        LOG_INF("The Options window is open, raising it");
        platform.setForegroundWindow(tab.settingsWindow);
        return;
    }

    const ui::WindowHandle parent = tab.window.load();
    const int windowDpi = platform.dpiForWindow(parent);
    // When the window's own dpi cannot be read, the system's stands in, so the scaling never works
    // with 0.
    const int dpi = windowDpi > 0 ? windowDpi : platform.systemDpi();
    // Stays empty when the monitor is unknown; the window is then centred without being limited.
    std::optional<ui::Rect> workArea;
    if (const std::optional<ui::MonitorInfo> monitor =
            platform.monitorInfo(platform.monitorFromWindow(parent, ui::MonitorDefault::Nearest)))
        workArea = monitor->workArea;

    ui::WindowCreation creation;
    creation.className = u"VADOSettingsWindow";
    creation.text = translate("QObject", "Options");
    creation.style = SettingsWindow::Style;
    creation.owner = parent;
    // A parent without a rectangle counts as an empty one at 0,0; the work area, if known, pulls
    // the window back into view.
    creation.rect = SettingsWindow::placement(platform.windowRect(parent).value_or(ui::Rect{}), dpi,
                                              SettingsWindow::frameFor(platform, dpi), workArea);
    auto state = std::make_shared<SettingsWindowState>();
    state->ownerTabId = tab.id;
    state->tab = std::make_unique<DocumentTab>();
    // Handed over at creation, so the window has its state before anything looks for it.
    creation.userData = state;
    const ui::WindowHandle window = platform.createWindow(creation);
    // `tab.settingsWindow` is still 0 here, so the user can simply try again.
    if (window == 0)
    {
        LOG_ERR("The Options window was not created");
        return;
    }
    state->tab->window.store(window);
    // Must be set before the view is requested: the callbacks below take a different handle as a
    // sign that the window has closed.
    tab.settingsWindow = window;
    windows.applyTitleBarTheme(window);
    platform.showWindow(window, ui::ShowCommand::ShowNormal);
    LOG_INF("Opening the Options window");

    const std::u16string address =
        SettingsWindow::pageAddress(tab, scrollTarget, darkThemeApplies(platform));
    WebViewEnvironment* environment = documentViewEnvironment();
    if (!environment)
    {
        LOG_ERR("The Options window got no web view, so it closes");
        platform.post(window, ui::WM_CLOSE);
        return;
    }
    // The callback may run much later, so it carries the tab's id and the window's handle, not the
    // tab itself, which may be gone by then.
    environment->withWebView2Environment(
        [&windows, ownerTabId = tab.id, window, address](ui::EnvironmentId id)
        {
            const DocumentTab* owner = windows.findTab(ownerTabId);
            if (!owner || owner->settingsWindow != window)
            {
                LOG_DBG("The Options window closed before its web view was made");
                return;
            }
            const std::shared_ptr<ui::WebView> web = windows.platform().webView();
            const int error =
                web ? web->createView(id, window,
                                      [&windows, ownerTabId, window, address](int, ui::ViewId view)
                                      {
                                          SettingsWindow::settingsViewCreated(
                                              windows, ownerTabId, window, address, view);
                                      })
                    : ENOENT;
            // An error of the call itself is passed on as a missing view, so both kinds of failure
            // are dealt with in settingsViewCreated.
            if (error != 0)
                SettingsWindow::settingsViewCreated(windows, ownerTabId, window, address,
                                                    ui::ViewId::None);
        });
}
