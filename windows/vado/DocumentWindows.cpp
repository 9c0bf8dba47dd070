// The shell's document windows and their tabs; see DocumentWindows.hpp.

#include "windows/vado/DocumentWindows.hpp"

#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/SettingsStorage.hpp"
#include "common/StringVector.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "windows/vado/PageScripts.hpp"
#include "windows/vado/DocumentKinds.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <sstream>

namespace PageScripts
{
/// Asks the page for its preview, which it sends back through the bridge.
constexpr char16_t ThumbnailRequestScript[] =
    u"if (window.app && window.app.map && window.app.map.requestTabThumbnail)  "
    u"window.app.map.requestTabThumbnail();";
} // namespace PageScripts

namespace
{

/// The system's theme setting: a DWORD, 1 for light.
constexpr char16_t ThemeKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr char16_t LightThemeValue[] = u"AppsUseLightTheme";

using PageScripts::ThumbnailRequestScript;

constexpr std::uint32_t DarkCaptionColor = 0x303030;
constexpr std::uint32_t LightCaptionColor = 0xE8E8E8;

/// What makes two tabs show one document: the resolved local file (a link or ".." names the
/// same file), or the address itself where it names no local file.
std::string documentKey(const std::string& uri)
{
    const std::string local = FileUtil::localPathOf(uri);
    return local.empty() ? uri : FileUtil::resolvePath(local);
}

/// The file name part of a path ("/" separated).
std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<ui::MonitorInfo> primaryMonitor(ui::Platform& platform)
{
    for (const ui::MonitorInfo& monitor : platform.monitors())
    {
        if (monitor.primary)
            return monitor;
    }
    return std::nullopt;
}

/// `value` at `dpi` taken back to 96 DPI, as the system converts (rounded to nearest).
int unscaleFromDpi(int value, int dpi)
{
    if (dpi <= 0)
        return value;
    const long long product = static_cast<long long>(value) * 96;
    return static_cast<int>((product + dpi / 2) / dpi);
}

} // namespace

ui::WebView* DocumentWindows::webView() const
{
    return _platform.webView().get();
}

DocumentWindows::DocumentWindows(ui::Platform& platform) : _platform(platform) {}

DocumentWindows::~DocumentWindows() = default;

// -- the registries --

DocumentTab* DocumentWindows::findTab(int tabId)
{
    _owner.check();
    const auto it = _tabs.find(tabId);
    return it == _tabs.end() ? nullptr : &it->second;
}

WindowState* DocumentWindows::findWindow(ui::WindowHandle window)
{
    _owner.check();
    const auto it = _windows.find(window);
    return it == _windows.end() ? nullptr : &it->second;
}

WindowState& DocumentWindows::registerWindow(ui::WindowHandle window)
{
    _owner.check();
    WindowState& state = _windows[window];
    state.hwnd = window;
    return state;
}

void DocumentWindows::windowDestroyed(ui::WindowHandle window)
{
    _owner.check();
    if (_windows.erase(window) == 0 || _lastActiveWindow != window)
        return;
    _lastActiveWindow = 0;
    for (const auto& [handle, state] : _windows)
    {
        if (state.hasTabStrip && !state.holdsSecondaryView)
        {
            _lastActiveWindow = handle;
            break;
        }
    }
}

void DocumentWindows::eraseTab(int tabId)
{
    _owner.check();
    _tabs.erase(tabId);
}

void DocumentWindows::windowActivated(ui::WindowHandle window)
{
    _owner.check();
    const WindowState* state = findWindow(window);
    if (state && state->hasTabStrip && !state->holdsSecondaryView)
        _lastActiveWindow = window;
}

// -- tabs --

DocumentTab& DocumentWindows::addTab(WindowState& window, const std::string& name,
                                     const std::string& uri, TabMode mode)
{
    _owner.check();
    const int id = _nextTabId++;
    DocumentTab& tab = _tabs.try_emplace(id).first->second;
    tab.id = id;
    tab.window.store(window.hwnd);
    tab.name = name;
    tab.uri = uri;
    tab.mode = mode;
    if (mode == TabMode::Welcome)
        tab.kind = "welcome";
    else if (mode == TabMode::StartPage)
        tab.kind = "starter";
    else
        tab.kind = documentKindOf(uri.empty() ? name : uri);
    window.tabs.push_back(id);
    return tab;
}

void DocumentWindows::activateTab(ui::WindowHandle window, int tabId)
{
    _owner.check();
    DocumentTab* tab = findTab(tabId);
    WindowState* state = findWindow(window);
    if (!tab || !state)
        return;
    hideHoverCard();
    ui::WebView* views = webView();
    // The tab left behind sends its preview for the strip.
    const DocumentTab* previous = findTab(state->activeTab);
    if (views && previous && previous != tab && previous->webView != ui::ViewId::None &&
        previous->viewReady)
        views->executeScript(previous->webView, ThumbnailRequestScript, {});
    state->activeTab = tabId;
    tab->lastActivated = ++_activations;
    tab->discardSaveRequested = false;
    tab->discardSaveTried = false;
    if (tab->viewDiscarded)
        _platform.setTimer(window, RestoreViewTimer, std::chrono::milliseconds(250));
    else
        _platform.killTimer(window, RestoreViewTimer);
    if (views)
    {
        for (const int id : state->tabs)
        {
            const DocumentTab* shown = findTab(id);
            if (shown && shown->webView != ui::ViewId::None)
                views->setVisible(shown->webView, shown == tab && tab->viewReady);
        }
        if (_platform.foregroundWindow() == window && tab->webView != ui::ViewId::None &&
            tab->viewReady)
            views->moveFocus(tab->webView, ui::FocusReason::Programmatic);
    }
    _platform.setWindowText(window, updateWindowTitle(*tab, views));
    updateStrip(window);
    scheduleDiscard(*state, std::chrono::milliseconds(1000));
}

void DocumentWindows::showStartTab(ui::WindowHandle window)
{
    _owner.check();
    const WindowState* state = findWindow(window);
    if (!state)
        return;
    for (const int id : state->tabs)
    {
        const DocumentTab* tab = findTab(id);
        if (tab && tab->mode == TabMode::StartPage)
        {
            activateTab(window, id);
            return;
        }
    }
    openDocumentTab(std::string(), std::string(), TabMode::StartPage, window);
}

void DocumentWindows::removeTabId(ui::WindowHandle window, int tabId)
{
    _owner.check();
    WindowState* state = findWindow(window);
    if (!state)
        return;
    const auto it = std::find(state->tabs.begin(), state->tabs.end(), tabId);
    if (it == state->tabs.end())
        return;
    const auto position = static_cast<std::size_t>(it - state->tabs.begin());
    state->tabs.erase(it);
    if (state->tabs.empty())
    {
        state->activeTab = 0;
        return;
    }
    if (state->activeTab == tabId)
    {
        activateTab(window, state->tabs[std::min(position, state->tabs.size() - 1)]);
        return;
    }
    updateStrip(window);
    const DocumentTab* active = findTab(state->activeTab);
    ui::WebView* views = webView();
    if (views && active && _platform.foregroundWindow() == window &&
        active->webView != ui::ViewId::None && active->viewReady)
        views->moveFocus(active->webView, ui::FocusReason::Programmatic);
}

void DocumentWindows::cycleTab(ui::WindowHandle window, int step)
{
    _owner.check();
    const WindowState* state = findWindow(window);
    if (!state || state->tabs.size() < 2)
        return;
    const auto it = std::find(state->tabs.begin(), state->tabs.end(), state->activeTab);
    if (it == state->tabs.end())
        return;
    // The remainder of a signed division, made non-negative.
    const auto count = static_cast<long long>(state->tabs.size());
    const long long to = (count + (step + (it - state->tabs.begin())) % count) % count;
    activateTab(window, state->tabs[static_cast<std::size_t>(to)]);
}

DocumentTab* DocumentWindows::findOpenDocument(const std::string& uri)
{
    const std::string key = documentKey(uri);
    for (auto& [id, tab] : _tabs)
    {
        // A secondary view shows its primary tab's document: the primary tab answers for it.
        if (tab.primaryTab == 0 && !tab.uri.empty() && documentKey(tab.uri) == key)
            return &tab;
    }
    return nullptr;
}

void DocumentWindows::openDocumentTab(const std::string& name, const std::string& uri, TabMode mode,
                                      ui::WindowHandle window)
{
    _owner.check();
    ShellValues& values = ShellValues::get();
    WindowState* state = nullptr;
    if (mode == TabMode::Welcome)
    {
        state = createWelcomeWindow();
        if (!state)
            return;
    }
    else
    {
        if (mode == TabMode::Document && !uri.empty())
        {
            if (DocumentTab* open = findOpenDocument(uri))
            {
                const ui::WindowHandle holder = open->window.load();
                const WindowState* holderState = findWindow(holder);
                if (!holderState || !holderState->fullScreen || holderState->activeTab == open->id)
                {
                    if (_platform.isIconic(holder))
                        _platform.showWindow(holder, ui::ShowCommand::Restore);
                    _platform.setForegroundWindow(holder);
                    activateTab(holder, open->id);
                }
                else
                {
                    // The full screen stays; the document comes out into a window of its own.
                    if (_tabTearOut)
                        _tabTearOut(holder, open->id);
                }
                _platform.post(values.hiddenOwnerWindow, WM_OPEN_NEXT_QUEUED_FILE);
                return;
            }
        }
        state = window != 0 ? findWindow(window) : nullptr;
        if (!state)
        {
            WindowState* last = findWindow(_lastActiveWindow);
            state = last && !last->fullScreen ? last : createDocumentWindow();
            if (!state)
                return;
        }
        if (_platform.isIconic(state->hwnd))
            _platform.showWindow(state->hwnd, ui::ShowCommand::Restore);
        _platform.setForegroundWindow(state->hwnd);
    }

    const ui::WindowHandle hwnd = state->hwnd;
    DocumentTab& tab = addTab(*state, name, uri, mode);
    if (mode != TabMode::StartPage)
    {
        tab.fakeSocket = fakeSocketSocket();
        tab.appDocId = nextAppDocId();
    }
    if (mode == TabMode::Document)
    {
        const std::optional<RecoveredDocuments::Document> recovered = recoveredDocumentFor(uri);
        if (!recovered || !recovered->url.empty())
            values.recentFiles.add(uri, std::string());
    }
    activateTab(hwnd, tab.id);
    tab.openedAt = _platform.tickCount();
    if (_viewRequest)
        _viewRequest(tab.id);
}

WindowState& DocumentWindows::showNewWindow(ui::WindowHandle window)
{
    WindowState& state = registerWindow(window);
    _platform.showWindow(window, ShellValues::get().showCommand);
    return state;
}

WindowState* DocumentWindows::createWelcomeWindow()
{
    ui::WindowCreation creation;
    creation.className = DocumentWindowClass;
    creation.text = ProductName;
    creation.style = ui::WS_POPUP;
    const std::optional<ui::MonitorInfo> monitor = primaryMonitor(_platform);
    if (monitor)
    {
        // A 16:9 window of 0.4 of the work area's width, kept between 800 x 450 and 1280 x 720
        // at 96 DPI, centred.
        const int dpi = _platform.systemDpi();
        const ui::Rect& work = monitor->workArea;
        const int width96 =
            std::clamp(static_cast<int>(unscaleFromDpi(work.width(), dpi) * 0.4), 800, 1280);
        const int height96 = std::clamp(width96 * 9 / 16, 450, 720);
        const int width = scaleForDpi(width96, dpi);
        const int height = scaleForDpi(height96, dpi);
        const int left = work.left + (work.width() - width) / 2;
        const int top = work.top + (work.height() - height) / 2;
        creation.rect = ui::Rect{left, top, left + width, top + height};
    }
    else
        creation.rect = ui::Rect{ui::UseDefault, ui::UseDefault, 1280, 720};
    const ui::WindowHandle window = _platform.createWindow(creation);
    if (window == 0)
    {
        LOG_ERR("CreateWindowExW() for the welcome window failed");
        return nullptr;
    }
    return &showNewWindow(window);
}

ui::WindowCreation DocumentWindows::overlappedWindowCreation()
{
    ui::Size size{1200, 900};
    if (const std::optional<ui::MonitorInfo> monitor = primaryMonitor(_platform))
        size = ui::Size{static_cast<int>(monitor->workArea.width() * 0.9),
                        static_cast<int>(monitor->workArea.height() * 0.9)};
    ui::WindowCreation creation;
    creation.className = DocumentWindowClass;
    creation.text = ProductName;
    creation.style = ui::WS_OVERLAPPEDWINDOW;
    creation.rect = ui::Rect{ui::UseDefault, ui::UseDefault, size.width, size.height};
    return creation;
}

WindowState* DocumentWindows::createDocumentWindow(std::optional<ui::Point> point)
{
    _owner.check();
    ui::WindowCreation creation = overlappedWindowCreation();
    if (point)
    {
        // At the system's place the rectangle holds the size.
        ui::Size size{creation.rect.right, creation.rect.bottom};
        // Placed as if held by the middle of its title bar, within the work area of the
        // monitor under the point.
        const int dpi = _platform.systemDpi();
        int x = point->x - size.width / 2;
        int y = point->y -
                (_platform.systemMetric(ui::SystemMetric::CyFrame, dpi) +
                 _platform.systemMetric(ui::SystemMetric::CxPaddedBorder, dpi)) -
                _platform.systemMetric(ui::SystemMetric::CyCaption, dpi) / 2;
        if (const std::optional<ui::MonitorInfo> monitor = _platform.monitorInfo(
                _platform.monitorFromPoint(*point, ui::MonitorDefault::Nearest)))
        {
            const ui::Rect& work = monitor->workArea;
            size.width = std::min(size.width, work.width());
            size.height = std::min(size.height, work.height());
            x = x + size.width > work.right ? work.right - size.width : std::max(x, work.left);
            y = y + size.height > work.bottom ? work.bottom - size.height : std::max(y, work.top);
        }
        creation.rect = ui::Rect{x, y, x + size.width, y + size.height};
    }
    const ui::WindowHandle window = _platform.createWindow(creation);
    if (window == 0)
    {
        LOG_ERR("CreateWindowExW() for a document window failed");
        return nullptr;
    }
    WindowState& state = showNewWindow(window);
    state.hasTabStrip = true;
    _lastActiveWindow = window;
    if (isRightToLeftLanguage(ShellValues::get().uiLanguage))
        _platform.setExStyle(window, _platform.exStyle(window) | ui::WS_EX_LAYOUTRTL);
    applyTitleBarTheme(window);
    if (_stripRequest)
        _stripRequest(window);
    return &state;
}

void DocumentWindows::makeAccountWindow(const std::string& webAddress, bool newAccountWindow,
                                        AccountReady onCreated)
{
    _owner.check();
    const ui::WindowHandle window = _platform.createWindow(overlappedWindowCreation());
    if (window == 0)
    {
        LOG_ERR("CreateWindowExW() for an account window failed");
        if (onCreated)
            onCreated(nullptr);
        return;
    }
    // No tab strip: the account window keeps the system's title bar.
    WindowState& state = showNewWindow(window);
    DocumentTab& tab = addTab(state, std::string(), std::string(), TabMode::Account);
    tab.viewReady = true;
    tab.webAddress = webAddress;
    tab.newAccountWindow = newAccountWindow;
    const int tabId = tab.id;
    activateTab(window, tabId);
    if (_accountViewRequest)
        _accountViewRequest(tabId, std::move(onCreated));
    else if (onCreated)
        onCreated(nullptr);
}

void DocumentWindows::enterFullScreen(ui::WindowHandle window, ui::MonitorHandle monitor,
                                      bool rememberPlacement)
{
    _owner.check();
    WindowState* state = findWindow(window);
    if (!state || state->fullScreen)
        return;
    const std::uint32_t style = _platform.style(window);
    if (rememberPlacement)
    {
        state->savedRect = _platform.windowRect(window).value_or(ui::Rect{});
        state->savedStyle = style;
    }
    _platform.setStyle(window, style & ~static_cast<std::uint32_t>(ui::WS_OVERLAPPEDWINDOW));
    if (const std::optional<ui::MonitorInfo> info = _platform.monitorInfo(monitor))
        _platform.setWindowPos(window, info->area, ui::SWP_FRAMECHANGED | ui::SWP_NOZORDER);
    state->fullScreen = true;
    hideHoverCard();
    if (state->stripShown)
    {
        state->stripShown = false;
        if (ui::WebView* views = webView(); views && state->stripView != ui::ViewId::None)
            views->setVisible(state->stripView, false);
        layout(window);
    }
}

void DocumentWindows::leaveFullScreen(ui::WindowHandle window)
{
    _owner.check();
    WindowState* state = findWindow(window);
    if (!state || !state->fullScreen)
        return;
    // The style first, so that the frame is back when the window takes its old place; then
    // the place and the size, each applied on its own.
    _platform.setStyle(window, state->savedStyle);
    _platform.setWindowPos(window, state->savedRect,
                           ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_FRAMECHANGED);
    _platform.setWindowPos(window, state->savedRect,
                           ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_FRAMECHANGED);
    state->fullScreen = false;
    const bool shown = state->hasTabStrip && !state->tabs.empty();
    if (shown == state->stripShown)
        return;
    state->stripShown = shown;
    if (ui::WebView* views = webView(); views && state->stripView != ui::ViewId::None)
        views->setVisible(state->stripView, shown && state->stripReady);
    layout(window);
}

// -- the strip, the title and the discard timer --

void DocumentWindows::layout(ui::WindowHandle window)
{
    _owner.check();
    const WindowState* state = findWindow(window);
    if (!state)
        return;
    // Without a custom title bar the height is 0 and the frame stays where the system draws it.
    _platform.extendFrameIntoClientArea(window,
                                        ui::Margins{0, 0, titleBarHeight(_platform, *state), 0});
    ui::WebView* views = webView();
    if (views && state->stripView != ui::ViewId::None)
        views->setBounds(state->stripView, stripRect(_platform, *state));
    // Every tab's view takes the content area, shown or not, so that showing one needs no move.
    const ui::Rect content = contentRect(_platform, *state);
    for (const int id : state->tabs)
    {
        DocumentTab* tab = findTab(id);
        if (!tab || tab->webView == ui::ViewId::None)
            continue;
        ui::Rect bounds = content;
        if (tab->noticeBar != 0 && (_platform.style(tab->noticeBar) & ui::WS_VISIBLE) != 0)
            bounds.top = std::min(content.top + layoutNoticeBar(_platform, tab->noticeBar, content),
                                  content.bottom);
        if (views)
            views->setBounds(tab->webView, bounds);
        layoutLoginCover(_platform, *tab, bounds);
    }
}

void DocumentWindows::updateStrip(ui::WindowHandle window)
{
    _owner.check();
    WindowState* state = findWindow(window);
    if (!state)
        return;
    const bool shown = state->hasTabStrip && !state->tabs.empty() && !state->fullScreen;
    if (shown != state->stripShown)
    {
        state->stripShown = shown;
        if (!shown)
            hideHoverCard();
        if (ui::WebView* views = webView(); views && state->stripView != ui::ViewId::None)
            views->setVisible(state->stripView, shown && state->stripReady);
        layout(window);
    }
    postToStrip(*state, "tabsChanged", stripTabList(*state));
}

std::string DocumentWindows::stripTabList(const WindowState& state)
{
    _owner.check();
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    for (const int id : state.tabs)
    {
        const DocumentTab* tab = findTab(id);
        if (!tab || tab->hiddenInStrip)
            continue;
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        entry->set("id", tab->id);
        entry->set("title", tab->mode == TabMode::StartPage
                                ? Util::utf16ToUtf8(translate("WebView", "Start"))
                                : tab->name);
        if (tab->mode != TabMode::Welcome && tab->mode != TabMode::StartPage)
            entry->set("path", FileUtil::localPathOf(tab->uri));
        entry->set("docType", tab->kind);
        entry->set("modified", tab->modified);
        entry->set("active", tab->id == state.activeTab);
        entry->set("hasThumbnail", !tab->thumbnail.empty());
        list->add(entry);
    }
    std::ostringstream text;
    list->stringify(text, 0);
    return text.str();
}

void DocumentWindows::postToStrip(const WindowState& state, const std::string& signal,
                                  const std::string& args)
{
    _owner.check();
    ui::WebView* views = webView();
    if (!views || state.stripView == ui::ViewId::None)
        return;
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    message->set("signal", signal);
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    list->add(args);
    message->set("args", list);
    views->postWebMessageAsJson(state.stripView,
                                Util::utf8ToUtf16(JsonUtil::stringifyObject(message)));
}

HoverCardControl* DocumentWindows::hoverCard() const
{
    _owner.check();
    return _hoverCard.get();
}

void DocumentWindows::setHoverCard(std::unique_ptr<HoverCardControl> card)
{
    _owner.check();
    _hoverCard = std::move(card);
}

void DocumentWindows::hideHoverCard()
{
    _owner.check();
    if (_hoverCard)
        _hoverCard->hide();
}

void DocumentWindows::scheduleDiscard(WindowState& state, std::chrono::milliseconds delay)
{
    _owner.check();
    if (!state.hasTabStrip || liveViewLimit() <= 0)
        return;
    const std::uint64_t due = _platform.tickCount() + static_cast<std::uint64_t>(delay.count());
    if (state.discardDue != 0 && state.discardDue <= due)
        return;
    state.discardDue = due;
    _platform.setTimer(state.hwnd, DiscardTimer, delay);
}

// -- the queue of files to open --

void DocumentWindows::queueFilesToOpen(const StringVector& arguments)
{
    _owner.check();
    ShellValues& values = ShellValues::get();
    if (arguments.size() == 0)
    {
        _platform.post(values.hiddenOwnerWindow, WM_OPEN_NEW_WINDOW);
        return;
    }
    const bool wasEmpty = values.filesToOpen.empty();
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string argument = arguments[i];
        values.filesToOpen.push_back(
            ShellValues::QueuedFile{fileNameOf(FileUtil::localPathOf(argument)), argument});
    }
    if (wasEmpty)
        _platform.post(values.hiddenOwnerWindow, WM_OPEN_NEXT_QUEUED_FILE);
}

void DocumentWindows::popQueuedFile()
{
    _owner.check();
    std::deque<ShellValues::QueuedFile>& queue = ShellValues::get().filesToOpen;
    if (!queue.empty())
        queue.pop_front();
}

// -- hooks --

void DocumentWindows::requestView(int tabId)
{
    _owner.check();
    if (_viewRequest)
        _viewRequest(tabId);
}

void DocumentWindows::handlePageMessage(DocumentTab& tab, std::u16string_view message)
{
    _owner.check();
    if (_pageMessageHandler)
        _pageMessageHandler(tab, message);
    else
        LOG_WRN("A page message of tab " << tab.id << " was dropped: no handler");
}

// -- the title bar's theme --

bool DocumentWindows::applyTitleBarTheme(ui::WindowHandle window)
{
    _owner.check();
    const bool dark = darkThemeApplies(_platform);
    _darkTitle = dark;
    if (!_platform.setDwmAttribute(window, ui::DwmAttribute::UseImmersiveDarkMode, dark ? 1 : 0))
    {
        LOG_DBG("DwmSetWindowAttribute() for a dark title bar failed: window " << window);
        return false;
    }
    const WindowState* state = findWindow(window);
    if (state && hasCustomTitleBar(_platform, *state))
        _platform.setDwmAttribute(window, ui::DwmAttribute::CaptionColor,
                                  dark ? DarkCaptionColor : LightCaptionColor);
    // The frame is drawn again in the new colours.
    if (const std::optional<ui::Rect> rect = _platform.windowRect(window))
        _platform.setWindowPos(window, *rect,
                               ui::SWP_FRAMECHANGED | ui::SWP_NOACTIVATE | ui::SWP_NOZORDER |
                                   ui::SWP_NOMOVE | ui::SWP_NOSIZE);
    return true;
}

// -- free functions --

bool darkThemeApplies(const ui::Platform& platform)
{
    if (const std::optional<bool> chosen = Desktop::getDarkMode())
        return *chosen;
    const std::optional<std::uint32_t> light =
        platform.readRegistryDword(ui::RegistryRoot::CurrentUser, ThemeKey, LightThemeValue);
    return light && *light != 1;
}

std::u16string updateWindowTitle(const DocumentTab& tab, const ui::WebView* webView)
{
    if (tab.mode == TabMode::Account && tab.editorFrame == ui::FrameId::None)
    {
        // The integrator's page names the window.
        std::optional<std::u16string> title;
        if (webView && tab.webView != ui::ViewId::None)
            title = webView->documentTitle(tab.webView);
        return title && !title->empty() ? *title : std::u16string(ProductName);
    }
    if (tab.name.empty())
        return ProductName;
    std::u16string title = Util::utf8ToUtf16(tab.name);
    if (tab.primaryTab != 0)
        title += u" (view " + Util::utf8ToUtf16(std::to_string(tab.viewNumber)) + u")";
    return title + u" - " + ProductName;
}

int parseLiveViewLimit(const char* value)
{
    // Digits alone: no sign, no blank, nothing after the number.
    const std::string_view text = value ? value : "";
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 5;
    return std::stoi(std::string(text));
}

int liveViewLimit()
{
    static const int limit = parseLiveViewLimit(std::getenv("VADO_LIVE_VIEWS"));
    return limit;
}
