// The tab strip page; see TabStrip.hpp.

#include "windows/vado/TabStrip.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/HoverCard.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WebViewEnvironment.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>

namespace
{

/// The strip page's arguments, read through the JSON library's conversions; a conversion that
/// fails throws, and the message is then unhandled.
class StripArguments
{
public:
    // `args` may be null: Poco's `getArray` gives a null pointer when the message has no "args" or
    // when it is not an array.
    explicit StripArguments(Poco::JSON::Array::Ptr args) : _args(std::move(args)) {}

    // A null array counts as empty. The accessors below dereference `_args` without a check, so
    // `size()` has to be compared before any of them is used, as `dispatchCall` does in its
    // conditions.
    std::size_t size() const { return _args ? _args->size() : 0; }
    int integer(std::size_t i) const { return _args->get(i).convert<int>(); }
    bool boolean(std::size_t i) const { return _args->get(i).convert<bool>(); }
    std::string text(std::size_t i) const { return _args->get(i).convert<std::string>(); }
    /// A coordinate: a number of CSS pixels, rounded.
    int coordinate(std::size_t i) const
    {
        // `convert<double>` takes whole and fractional JSON numbers alike. `lround` rounds halves
        // away from zero: 10.5 becomes 11 and -10.5 becomes -11.
        return static_cast<int>(std::lround(_args->get(i).convert<double>()));
    }

private:
    Poco::JSON::Array::Ptr _args;
};

void logUnhandled(const std::string& message)
{
    LOG_ERR("Unhandled message from the tab strip: '" << message << '\'');
}

} // namespace

ui::Rect stripOnScreen(ui::Platform& platform, const WindowState& state)
{
    const ui::Rect strip = stripRect(platform, state);
    // If the conversion fails, the client coordinates are used as they are.
    const ui::Point first = platform.clientToScreen(state.hwnd, ui::Point{strip.left, strip.top})
                                .value_or(ui::Point{strip.left, strip.top});
    const ui::Point second =
        platform.clientToScreen(state.hwnd, ui::Point{strip.right, strip.bottom})
            .value_or(ui::Point{strip.right, strip.bottom});
    // In a mirrored window client x grows leftwards, so the converted corners arrive swapped. With
    // a strip from 0 to 800 whose client origin lies at screen x 1000, `first.x` is 1000 and
    // `second.x` is 200; sorting them gives left 200 and right 1000, which the hit test in
    // `tabDragEnded` and the sum in `menuPoint` rely on.
    return ui::Rect{std::min(first.x, second.x), std::min(first.y, second.y),
                    std::max(first.x, second.x), std::max(first.y, second.y)};
}

namespace
{

void focusShownTab(DocumentWindows& windows, const WindowState& state)
{
    ui::Platform& platform = windows.platform();
    const DocumentTab* active = windows.findTab(state.activeTab);
    const std::shared_ptr<ui::WebView> web = platform.webView();
    // A window in the background must not pull the focus to itself, and a view that is missing or
    // not ready has nothing to focus.
    if (web && active && platform.foregroundWindow() == state.hwnd &&
        active->webView != ui::ViewId::None && active->viewReady)
        web->moveFocus(active->webView, ui::FocusReason::Programmatic);
}

/// The point of the strip page (CSS pixels) in the window's client coordinates, packed.
std::intptr_t menuPoint(ui::Platform& platform, const WindowState& state, int x, int y)
{
    const int dpi = platform.dpiForWindow(state.hwnd);
    const ui::Rect strip = stripOnScreen(platform, state);
    // The way leads through screen coordinates because the page's x is added to the strip's screen
    // left, while client x may run the other way in a mirrored window. If the conversion back
    // fails, the screen point itself is packed.
    const ui::Point screen{strip.left + scaleForDpi(x, dpi), strip.top + scaleForDpi(y, dpi)};
    return ui::packPoint(platform.screenToClient(state.hwnd, screen).value_or(screen));
}

/// The strip's tab-switch key: Ctrl+Tab and Ctrl+Shift+Tab step through the window's tabs.
void stripAcceleratorKey(DocumentWindows& windows, ui::ViewId view, ui::AcceleratorKey& key)
{
    ui::Platform& platform = windows.platform();
    if ((key.kind != ui::KeyEventKind::KeyDown && key.kind != ui::KeyEventKind::SystemKeyDown) ||
        key.virtualKey != ui::VirtualKey::Tab || !platform.isKeyDown(ui::VirtualKey::Control))
        return;
    const std::shared_ptr<ui::WebView> web = platform.webView();
    // The window is looked up from the view when the key arrives; without a web back end the
    // handle is 0.
    const ui::WindowHandle parent = web ? web->parentWindow(view) : 0;
    const WindowState* state = windows.findWindow(parent);
    // With one tab the key stays the page's.
    if (!state || state->tabs.size() < 2)
        return;
    // In full screen the key is still marked handled below, but no tab is switched.
    if (!state->fullScreen)
    {
        const int step = platform.isKeyDown(ui::VirtualKey::Shift) ? -1 : 1;
        // The step travels as an unsigned value: -1 wraps to the largest `uintptr_t`, so the
        // receiver has to convert it back to a signed type.
        platform.post(parent, WM_CYCLE_TAB, static_cast<std::uintptr_t>(step));
    }
    key.handled = true;
}

void stripLoaded(DocumentWindows& windows, ui::WindowHandle window)
{
    WindowState* state = windows.findWindow(window);
    // This runs at each DOMContentLoaded. After a reload `stripReady` is still set, so the
    // visibility is left alone; `initTabStripView` clears the flag for a new view.
    if (!state || state->stripReady)
        return;
    state->stripReady = true;
    // Being loaded does not mean being visible: `stripShown` decides, and a strip that is meant to
    // be hidden stays so.
    if (const std::shared_ptr<ui::WebView> web = windows.platform().webView())
        web->setVisible(state->stripView, state->stripShown);
}

/// Runs one parsed call of the strip page; false when it is unknown or has too few arguments.
bool dispatchCall(DocumentWindows& windows, WindowState& state, const std::string& call,
                  const StripArguments& args)
{
    // Closing a tab can end in destroying this window, so such calls are only posted here; `state`
    // is a reference into the window's record and is used throughout the call.
    ui::Platform& platform = windows.platform();
    const ui::WindowHandle window = state.hwnd;
    // The count is part of the conditions below, so a known call with too few arguments matches no
    // branch, reaches the last one and is reported as unhandled. An argument that does not convert
    // throws instead, before its branch has acted.
    const std::size_t n = args.size();
    if (call == "tabActivated" && n >= 1)
    {
        // Only a tab of this window: another's would leave its strip.
        const DocumentTab* tab = windows.findTab(args.integer(0));
        if (tab && tab->window.load() == window)
            windows.activateTab(window, tab->id);
    }
    else if (call == "tabReordered" && n >= 2)
        moveTab(windows, window, args.integer(0), args.integer(1));
    else if (call == "tabDragEnded" && n >= 2)
    {
        // The id is read before the flag is tested, so a bad id is reported even when the page
        // took the drop itself.
        const int id = args.integer(0);
        if (!args.boolean(1))
            tabDragEnded(windows, window, id);
    }
    else if (call == "tabAdoptFromOtherWindow" && n >= 2)
        platform.post(window, WM_TAB_DROPPED_IN, static_cast<std::uintptr_t>(args.integer(0)),
                      args.integer(1));
    else if (call == "tabCloseRequested" && n >= 1)
        platform.post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(args.integer(0)));
    else if (call == "tabContextMenuRequested" && n >= 3)
    {
        const int id = args.integer(0);
        platform.post(window, WM_TAB_MENU, static_cast<std::uintptr_t>(id),
                      menuPoint(platform, state, args.coordinate(1), args.coordinate(2)));
    }
    else if (call == "newTabRequested")
        windows.showStartTab(window);
    else if (call == "requestSync")
    {
        // The theme is sent again because the one in the page's address dates from when the view
        // was set up, and a reload brings that old address back.
        windows.postToStrip(state, "themeChanged", currentThemeName(platform));
        windows.updateStrip(window);
    }
    else if (call == "debug" && n >= 1)
        LOG_DBG("From the tab strip: " << args.text(0));
    else if (call == "tabHoverStarted" && n >= 8)
    {
        const int id = args.integer(0);
        const int x = args.coordinate(1);
        const int y = args.coordinate(2);
        showTabHoverCard(windows, state, id, x, y, args.text(3), args.text(4), args.text(5),
                         args.boolean(6), args.text(7));
    }
    else if (call == "tabHoverEnded" || call == "tabDragStarted")
        windows.hideHoverCard();
    else if (call != "targetDragOver")
        return false;
    // "targetDragOver" also ends here: it is a known call that needs no action, so it must not be
    // logged as unhandled.
    return true;
}

} // namespace

std::string currentThemeName(const ui::Platform& platform)
{
    return darkThemeApplies(platform) ? "dark" : "light";
}

std::string stripTextParameter(const std::string& key, const std::string& source)
{
    // Encoding the extra characters keeps a translation in one piece: an "&" in it becomes "%26"
    // instead of starting a new parameter, and a "#" does not cut off the rest of the query. `key`
    // goes in unencoded, so it must be a plain name.
    return '&' + key + '=' +
           Uri::encode(Util::utf16ToUtf8(translate("TabManager", source)), "&=+#?");
}

std::string tabStripPagePath()
{
    // The folder address has to end in a slash; otherwise the dots would join its last segment
    // instead of stepping up from it.
    return ShellValues::get().programFolderUri + "../zira/qtapp-tabstrip.html";
}

std::u16string tabStripAddress(const ui::Platform& platform)
{
    // The query is read from the state at this moment. `isTabStripSource` ignores it, so a change
    // of theme or language does not make the page's messages foreign.
    std::string address = tabStripPagePath() + "?darkTheme=";
    address += currentThemeName(platform) == "dark" ? "true" : "false";
    address += "&titleBar=true";
    if (isRightToLeftLanguage(ShellValues::get().uiLanguage))
        address += "&dir=rtl";
    address += stripTextParameter("closeTabText", "Close tab");
    address += stripTextParameter("newText", "New");
    address += stripTextParameter("startOpenText", "The Start page is already open");
    address += stripTextParameter("untitledText", "(untitled)");
    return Util::utf8ToUtf16(address);
}

bool isTabStripSource(const std::u16string& source)
{
    return isPageSource(source, tabStripPagePath());
}

void createTabStrip(DocumentWindows& windows, ui::WindowHandle window)
{
    const WindowState* state = windows.findWindow(window);
    if (!state || !state->hasTabStrip)
        return;
    WebViewEnvironment* environment = documentViewEnvironment();
    if (!environment)
    {
        LOG_DBG("No browser environment: window " << window << " gets no tab strip");
        return;
    }
    // The environment may come later than this call, so the callback captures the handle, not
    // `state`, and looks the window up again. `windows` is captured by reference and has to
    // outlive the callback.
    environment->withWebView2Environment(
        [&windows, window](ui::EnvironmentId made)
        {
            const std::shared_ptr<ui::WebView> web = windows.platform().webView();
            if (!windows.findWindow(window) || !web)
                return;
            // A nonzero result means that the creation did not start. A later failure shows as
            // `ViewId::None`, which `initTabStripView` checks itself, so the completion ignores
            // its error argument and the returned code.
            if (web->createView(made, window,
                                [&windows, window](int, ui::ViewId view)
                                { (void)initTabStripView(windows, window, view); }) != 0)
                LOG_ERR("CreateCoreWebView2Controller() for the tab strip failed");
        });
}

int initTabStripView(DocumentWindows& windows, ui::WindowHandle window, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    if (view == ui::ViewId::None || !web)
        return EINVAL;
    WindowState* state = windows.findWindow(window);
    if (!state)
    {
        // The window closed while its view was being made; no record would own the view, so it is
        // closed here.
        web->closeView(view);
        return ENOENT;
    }
    // A window has one strip view: a second arrival replaces the first, while the same view
    // arriving again is kept.
    if (state->stripView != ui::ViewId::None && state->stripView != view)
        web->closeView(state->stripView);
    state->stripView = view;
    // Cleared so that the first DOMContentLoaded of this view passes the check in `stripLoaded`
    // and shows it.
    state->stripReady = false;

    // The settings come before `navigate`, since WebView2 applies script and web message settings
    // from the next navigation on.
    web->setSetting(view, ui::ViewSetting::ScriptEnabled, true);
    web->setSetting(view, ui::ViewSetting::WebMessageEnabled, true);
    web->setSetting(view, ui::ViewSetting::DefaultContextMenusEnabled, false);
    web->setSetting(view, ui::ViewSetting::ZoomControlEnabled, false);
    // Where the back end offers them: no pinch or swipe, and the page's drag regions move the
    // window.
    web->setSetting(view, ui::ViewSetting::PinchZoomEnabled, false);
    web->setSetting(view, ui::ViewSetting::SwipeNavigationEnabled, false);
    web->setSetting(view, ui::ViewSetting::NonClientRegionSupportEnabled, true);

    // The handlers are set before `navigate` too, so that neither the page's first message nor its
    // DOMContentLoaded is missed. They hold the handle and not the record, which may be gone when
    // an event comes.
    web->onWebMessageReceived(view, [&windows, window](const ui::WebMessage& message)
                              { processStripMessage(windows, window, message); });
    web->onAcceleratorKeyPressed(view, [&windows, view](ui::AcceleratorKey& key)
                                 { stripAcceleratorKey(windows, view, key); });
    web->onDOMContentLoaded(view, [&windows, window] { stripLoaded(windows, window); });
    // The strip shares its web process with the window's pages: a crash of any of them ends
    // the strip's page too, which loads again as theirs do and asks for the tabs anew.
    web->onProcessFailed(view,
                         [&windows, view](ui::ProcessFailedKind kind)
                         {
                             const std::shared_ptr<ui::WebView> views =
                                 windows.platform().webView();
                             if (views && ui::isPageProcessFailure(kind))
                                 views->reload(view);
                         });

    // Hidden until `stripLoaded`, so that no empty view covers the title bar while the page loads.
    web->setVisible(view, false);
    web->setBounds(view, stripRect(platform, *state));
    web->navigate(view, tabStripAddress(platform));
    return 0;
}

void processStripMessage(DocumentWindows& windows, ui::WindowHandle window,
                         const ui::WebMessage& message)
{
    WindowState* state = windows.findWindow(window);
    if (!state)
        return;
    // Only the top page is heard: a message from a frame inside it is dropped even if its address
    // matches.
    if (message.frame != ui::FrameId::None || !isTabStripSource(message.source))
    {
        // The query and fragment are cut off for the log; an address with neither is logged whole,
        // since `substr` takes `npos` as "to the end".
        const std::string source = Util::utf16ToUtf8(message.source);
        LOG_WRN("Dropped a message to the tab strip of window "
                << window << " from [" << source.substr(0, source.find_first_of("?#")) << ']');
        return;
    }
    const std::string text = Util::utf16ToUtf8(message.json);
    // The whole message is the object: one inside an array is none.
    const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(text);
    if (!object)
    {
        LOG_ERR("Unparseable message from the tab strip: '" << text << '\'');
        return;
    }
    try
    {
        // A missing "call" gives the empty string, which matches no branch of `dispatchCall` and
        // is logged as unhandled.
        const std::string call = object->optValue<std::string>("call", std::string());
        const StripArguments args(object->getArray("args"));
        if (!dispatchCall(windows, *state, call, args))
            logUnhandled(text);
    }
    catch (const Poco::Exception& exception)
    {
        // `Poco::Exception` derives from `std::exception`, so this handler has to stand before the
        // other; its `displayText()` tells more than `what()`.
        logUnhandled(text);
        LOG_DBG("The tab strip's arguments did not convert: " << exception.displayText());
    }
    catch (const std::exception& exception)
    {
        logUnhandled(text);
        LOG_DBG("The tab strip's arguments did not convert: " << exception.what());
    }
}

void tabDragEnded(DocumentWindows& windows, ui::WindowHandle window, int tabId)
{
    ui::Platform& platform = windows.platform();
    if (platform.isKeyDown(ui::VirtualKey::Escape))
        return;
    const std::optional<ui::Point> cursor = platform.cursorPos();
    if (!cursor)
        return;
    const auto tearOut = [&]
    {
        platform.post(window, WM_TAB_DRAGGED_OUT, static_cast<std::uintptr_t>(tabId),
                      ui::packPoint(*cursor));
    };
    // The window under the cursor may be a child, such as a browser view, while the records are
    // kept for top-level windows.
    const ui::WindowHandle target = platform.rootWindow(platform.windowFromPoint(*cursor));
    if (target == 0)
    {
        tearOut();
        return;
    }
    const WindowState* found = windows.findWindow(target);
    // A window that is not a document window itself may be owned by one; it then counts as its
    // owner.
    if (!found)
        found = windows.findWindow(platform.owner(target));
    if (!found)
    {
        tearOut();
        return;
    }
    // A document window without a strip cannot take the tab, and the drop on it does not tear the
    // tab out either.
    if (found->hwnd == window || !found->hasTabStrip)
        return;
    const ui::Rect onScreen = stripOnScreen(platform, *found);
    // The right and bottom edges are outside: with a strip from y 0 to 40, a drop at 39 is left to
    // that page and one at 40 is posted here.
    if (cursor->x < onScreen.left || cursor->x >= onScreen.right || cursor->y < onScreen.top ||
        cursor->y >= onScreen.bottom)
        platform.post(found->hwnd, WM_TAB_DROPPED_IN, static_cast<std::uintptr_t>(tabId), -1);
    // Inside that strip its page reports the drop itself, with the place.
}

void moveTab(DocumentWindows& windows, ui::WindowHandle window, int from, int to)
{
    WindowState* state = windows.findWindow(window);
    if (!state)
        return;
    const auto count = static_cast<int>(state->tabs.size());
    // The indexes come from the page, whose list may be older than the shell's, so both are
    // checked against the current count.
    if (from < 0 || to < 0 || from == to || from >= count || to >= count)
        return;
    const int id = state->tabs[static_cast<std::size_t>(from)];
    state->tabs.erase(state->tabs.begin() + from);
    // `to` counts in the list after the removal. From A B C D, moving 0 to 2 leaves B C D and
    // gives B C A D. The largest `to`, 3, equals the shortened length, so the insertion is at the
    // end and still valid.
    state->tabs.insert(state->tabs.begin() + to, id);
    windows.updateStrip(window);
    focusShownTab(windows, *state);
}

void moveTabToNewWindow(DocumentWindows& windows, ui::WindowHandle window, int tabId,
                        std::optional<ui::Point> point)
{
    const WindowState* state = windows.findWindow(window);
    const DocumentTab* tab = windows.findTab(tabId);
    // All conditions are checked before a window is made, so a refusal leaves no empty window
    // behind. The tab may have moved since the request was posted, hence the comparison with its
    // current window.
    if (!state || !tab || tab->window.load() != window || state->tabs.size() < 2 ||
        tab->mode == TabMode::StartPage)
        return;
    if (WindowState* made = windows.createDocumentWindow(point))
        moveTabToWindow(windows, tabId, made->hwnd, -1);
}

void moveTabToWindow(DocumentWindows& windows, int tabId, ui::WindowHandle target, int index)
{
    ui::Platform& platform = windows.platform();
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
        return;
    const ui::WindowHandle source = tab->window.load();
    WindowState* from = windows.findWindow(source);
    WindowState* to = windows.findWindow(target);
    if (!from || !to || source == target || !from->hasTabStrip || !to->hasTabStrip ||
        to->fullScreen || tab->mode == TabMode::StartPage)
        return;
    // The id leaves the source strip before it enters the target's, so the tab is never listed in
    // two windows.
    windows.removeTabId(source, tabId);
    tab->window.store(target);
    // With three tabs in the target, index 1 makes the tab the second one; 3 and -1 both append
    // it.
    if (index >= 0 && index < static_cast<int>(to->tabs.size()))
        to->tabs.insert(to->tabs.begin() + index, tabId);
    else
        to->tabs.push_back(tabId);
    if (tab->webView != ui::ViewId::None)
    {
        if (const std::shared_ptr<ui::WebView> web = platform.webView())
        {
            // The parent changes first, because the bounds are measured in the new parent's client
            // area.
            web->setParentWindow(tab->webView, target);
            web->setBounds(tab->webView, contentRect(platform, *to));
        }
    }
    windows.activateTab(target, tabId);
    platform.setForegroundWindow(target);
    // The source window goes last, once the tab's view has been given its new parent and no longer
    // belongs to the window being destroyed.
    if (from->tabs.empty())
        platform.destroyWindow(source);
}
