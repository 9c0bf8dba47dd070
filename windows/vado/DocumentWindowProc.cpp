// The document window procedure; see DocumentWindowProc.hpp.

#include "windows/vado/DocumentWindowProc.hpp"

#include "common/Log.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/Util.hpp"
#include "platform/ui/WebView.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/DragDrop.hpp"
#include "windows/vado/ShellOperations.hpp"
#include "windows/vado/TabClosing.hpp"
#include "windows/vado/TabStrip.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/ViewDiscard.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <memory>
#include <string>
#include <utility>

namespace
{

/// The tab context menu's commands.
constexpr std::uintptr_t CloseCommand = 1;
constexpr std::uintptr_t CloseOthersCommand = 2;
constexpr std::uintptr_t MoveToNewWindowCommand = 3;

std::function<void()>& serverStop()
{
    // Created on first use, so it is ready however early it is asked for, and handed out by
    // reference so that setServerStop() can replace it.
    static std::function<void()> stop;
    return stop;
}

} // namespace

void stopServerAndWait()
{
    // An empty function is false here, so ending the shell before a stop was set leaves a log line
    // instead of throwing std::bad_function_call.
    if (const std::function<void()>& stop = serverStop())
        stop();
    else
        LOG_INF("No server to stop: start-up has not set how");
}

void setServerStop(std::function<void()> stop)
{
    // Replaces an earlier function; setting an empty one returns to the state in which nothing is
    // stopped.
    serverStop() = std::move(stop);
}

DocumentWindowProc::DocumentWindowProc(DocumentWindows& windows)
    : _windows(windows), _platform(windows.platform())
{
}

ui::WindowClass DocumentWindowProc::windowClass()
{
    // The class's handler captures this object by address, so the object must neither move nor end
    // while windows of the class still receive messages.
    return ui::WindowClass{DocumentWindowClass,
                           [this](ui::Message& message) { return (*this)(message); }};
}

ui::LResult DocumentWindowProc::operator()(ui::Message& message)
{
    const ui::WindowHandle window = message.window;
    // Null for messages that arrive before the window is registered, such as those sent during its
    // creation, and after it has been removed. The cases below that read the state test it first.
    WindowState* state = _windows.findWindow(window);
    // The frame drawn into the client area answers nothing but hit tests here, which the
    // WM_NCHITTEST case asks it itself.
    switch (message.id)
    {
    case ui::WM_CREATE:
        return onCreate(message);
    case ui::WM_DESTROY:
        onDestroy(window);
        return 0;
    case ui::WM_NCDESTROY:
        onNcDestroy(window);
        return 0;
    case ui::WM_SIZE:
        _windows.layout(window);
        return 0;
    case ui::WM_ACTIVATE:
        onActivate(window, message.wParam);
        return 0;
    // The window itself takes no keyboard input, so the focus it receives is passed on to the
    // active tab's view.
    case ui::WM_SETFOCUS:
    {
        const DocumentTab* tab = state ? _windows.findTab(state->activeTab) : nullptr;
        const std::shared_ptr<ui::WebView> web = _platform.webView();
        if (web && tab && tab->webView != ui::ViewId::None)
            web->moveFocus(tab->webView, ui::FocusReason::Programmatic);
        return 0;
    }
    case ui::WM_PAINT:
        // When nothing was painted the default procedure has to take over: it validates the update
        // region, without which Windows would keep sending WM_PAINT.
        return paintDocumentWindow(_platform, state, window) ? 0
                                                             : _platform.defaultProcedure(message);
    case ui::WM_CLOSE:
        // The default procedure is not called, as it would destroy the window at once; whether and
        // when it closes is left to requestCloseWindow().
        onClose(message);
        return 0;
    case ui::WM_SETTINGCHANGE:
    {
        const std::u16string* area = message.payload.get<std::u16string>();
        // Windows sends this area name when the light or dark colours change. Other settings, and
        // messages without an area, leave the title bar as it is.
        if (area && *area == u"ImmersiveColorSet")
            _windows.applyTitleBarTheme(window);
        return 0;
    }
    case ui::WM_DISPLAYCHANGE:
    {
        DocumentTab* tab = state ? _windows.findTab(state->activeTab) : nullptr;
        // The message also comes for a mere change of resolution, so the monitor count decides:
        // unplugging a projector takes it from 2 to 1 and places the presentation anew, while 2
        // monitors that stay 2 change nothing.
        if (state && tab && (tab->popupWindow != 0 || state->presenting) &&
            _platform.monitors().size() != state->monitorCount)
            placePresentation(_windows, *tab);
        return 0;
    }
    case ui::WM_NCCALCSIZE:
        return onNcCalcSize(message);
    case ui::WM_NCHITTEST:
    {
        // The default answer is obtained first and handed on, so the hit test can refine it for
        // the drawn frame. The point in lParam is in screen coordinates.
        const ui::LResult answer = _platform.defaultProcedure(message);
        return hitTestDocumentWindow(_platform, state, window, ui::unpackPoint(message.lParam),
                                     answer);
    }
    case ui::WM_TIMER:
        return onTimer(message);
    case ui::WM_CTLCOLORSTATIC:
        // The background that static controls take; their text is DarkStaticText in dark
        // mode, the system's window text colour otherwise.
        return _windows.darkTitle() ? DarkStaticBackground
                                    : _platform.systemColor(ui::SystemColor::Window);
    case ui::WM_SIZING:
    {
        // The rectangle the drag proposes, shared with the sender, which reads it back.
        if (const auto* rect = message.payload.get<std::shared_ptr<ui::Rect>>(); rect && *rect)
            applySizingMinimum(_platform, window, message.wParam, **rect);
        return 1;
    }
    case ui::WM_DROPFILES:
    {
        if (const ui::DroppedFiles* files = message.payload.get<ui::DroppedFiles>())
            handleDroppedFiles(_windows, window, files->paths,
                               files->point.value_or(ui::Point{-1, -1}));
        return 0;
    }
    case ui::WM_DPICHANGED:
        // Taking the suggested rectangle keeps the window's apparent size on the new monitor, and
        // the flags leave its place in the stacking order and the activation alone.
        if (const ui::Rect* suggested = message.payload.get<ui::Rect>())
            _platform.setWindowPos(window, *suggested, ui::SWP_NOACTIVATE | ui::SWP_NOZORDER);
        return 0;
    case ui::WM_HOTKEY:
        if (message.wParam == static_cast<std::uintptr_t>(DevToolsHotKey))
        {
            const DocumentTab* tab = state ? _windows.findTab(state->activeTab) : nullptr;
            const std::shared_ptr<ui::WebView> web = _platform.webView();
            if (web && tab && tab->webView != ui::ViewId::None)
                web->openDevToolsWindow(tab->webView);
        }
        return 0;
    case WM_RUN_SCRIPT:
        runScript(message);
        return 0;
    case WM_POST_JSON:
        postJson(message);
        return 0;
    case WM_CLOSE_TAB:
        // The window is not passed on: the tab is found by its id, so the message still names the
        // right tab if that has moved to another window after the posting.
        closePostedTab(_windows, static_cast<int>(message.wParam));
        return 0;
    case WM_CYCLE_TAB:
        _windows.cycleTab(window, static_cast<int>(static_cast<std::intptr_t>(message.wParam)));
        return 0;
    case WM_TAB_MENU:
        showTabMenu(window, static_cast<int>(message.wParam), ui::unpackPoint(message.lParam));
        return 0;
    case WM_TAB_DRAGGED_OUT:
        moveTabToNewWindow(_windows, window, static_cast<int>(message.wParam),
                           ui::unpackPoint(message.lParam));
        return 0;
    case WM_TAB_DROPPED_IN:
        moveTabToWindow(_windows, static_cast<int>(message.wParam), window,
                        static_cast<int>(message.lParam));
        return 0;
    case WM_ACCOUNT_NOT_OPENED:
        showAccountNotOpened(message);
        return 0;
    case WM_WARNING_BOX:
        showWarningBox(message);
        return 0;
    default:
        return _platform.defaultProcedure(message);
    }
}

ui::LResult DocumentWindowProc::onCreate(ui::Message& message)
{
    const ui::WindowHandle window = message.window;
    // Needed for WM_DROPFILES to arrive at all. This runs inside the window's creation, so the
    // steps here work from the handle alone, and the 0 returned lets the creation go on.
    _platform.dragAcceptFiles(window, true);
    _windows.applyTitleBarTheme(window);
    keepOffTaskBar(_platform, window);
    return 0;
}

void DocumentWindowProc::onDestroy(ui::WindowHandle window)
{
    WindowState* state = _windows.findWindow(window);
    // A window that was never registered leaves here, so its end cannot stop the server.
    if (!state)
        return;
    destroyDropOverlay(_platform, *state);
    // The last document window's end is the program's: the server stops and, in the normal
    // course, ends the process itself.
    if (_windows.windows().size() == 1)
    {
        stopServerAndWait();
        // Reached just when the stop returned without ending the process.
        RecoveredDocuments::removeMarkerIfDone();
    }
}

void DocumentWindowProc::onNcDestroy(ui::WindowHandle window)
{
    // Done before the state is looked up, so it also happens for an unregistered window. Windows
    // reuses handle values, and a leftover entry would suppress the warning boxes of a later
    // window with the same handle.
    _boxesOpen.erase(window);
    const WindowState* state = _windows.findWindow(window);
    if (!state)
        return;
    // The strip's view is closed while the state still holds its id; the state must not be used
    // once windowDestroyed() has run.
    if (state->stripView != ui::ViewId::None)
    {
        if (const std::shared_ptr<ui::WebView> web = _platform.webView())
            web->closeView(state->stripView);
    }
    _windows.windowDestroyed(window);
}

void DocumentWindowProc::onActivate(ui::WindowHandle window, std::uintptr_t wParam)
{
    // The low word tells the activation and the high word whether the window is minimised. A
    // wParam of 0x10000 is a minimised window losing activation: compared whole it would not equal
    // WA_INACTIVE and would pass for an activation.
    if ((wParam & 0xFFFFU) != WA_INACTIVE)
    {
        _platform.registerHotKey(window, DevToolsHotKey,
                                 ui::MOD_NOREPEAT | ui::MOD_SHIFT | ui::MOD_CONTROL,
                                 ui::VirtualKey::I);
        _windows.windowActivated(window);
    }
    else
    {
        _platform.unregisterHotKey(window, DevToolsHotKey);
        _windows.hideHoverCard();
    }
}

void DocumentWindowProc::onClose(ui::Message& message)
{
    requestCloseWindow(_windows, message.window);
}

ui::LResult DocumentWindowProc::onNcCalcSize(ui::Message& message)
{
    const WindowState* state = _windows.findWindow(message.window);
    const std::shared_ptr<ui::Rect>* proposed = message.payload.get<std::shared_ptr<ui::Rect>>();
    // With a wParam of 0 Windows is not asking which part of the window is the client area, so the
    // default procedure handles it, as it does for windows with the system's title bar.
    if (!state || !hasCustomTitleBar(_platform, *state) || message.wParam == 0 || !proposed ||
        !*proposed)
        return _platform.defaultProcedure(message);
    // The client area reaches the window's top edge: the title bar is drawn into it.
    ui::Rect& rect = **proposed;
    // The default procedure overwrites the rectangle with the client area, so the top is saved
    // first. If it moves a top of 100 down to 131, say, the line after the call sets it back to
    // 100, while the left, right and bottom borders keep their standard width.
    const int top = rect.top;
    const ui::LResult answer = _platform.defaultProcedure(message);
    rect.top = top;
    return answer;
}

ui::LResult DocumentWindowProc::onTimer(ui::Message& message)
{
    const ui::WindowHandle window = message.window;
    WindowState* state = _windows.findWindow(window);
    switch (message.wParam)
    {
    case DropOverlayTimer:
        if (state)
            hideDropOverlayWhenReleased(_platform, *state);
        return 0;
    case DiscardTimer:
        // A Windows timer repeats until it is killed. Killing it before the work makes it fire
        // once, even if the work takes long or pumps messages.
        _platform.killTimer(window, DiscardTimer);
        discardViews(_windows, window);
        return 0;
    case RestoreViewTimer:
        _platform.killTimer(window, RestoreViewTimer);
        restoreActiveView(_windows, window);
        return 0;
    default:
        // The timer's id carries the tab: 0x10007 is the wait of tab 7. The cases above are tested
        // first, and the base itself names no tab and goes to the default procedure.
        if (message.wParam > SaveWaitTimerBase)
        {
            _platform.killTimer(window, message.wParam);
            saveWaitExpired(_windows, static_cast<int>(message.wParam - SaveWaitTimerBase));
            return 0;
        }
        return _platform.defaultProcedure(message);
    }
}

void DocumentWindowProc::runScript(const ui::Message& message)
{
    const std::string* script = message.payload.get<std::string>();
    const DocumentTab* tab = _windows.findTab(static_cast<int>(message.lParam));
    const std::shared_ptr<ui::WebView> web = _platform.webView();
    if (!script || !tab || !web)
        return;
    const std::u16string text = Util::utf8ToUtf16(*script);
    // When the editor runs in a frame of the page, the script has to run there, since the page's
    // top-level document does not share the frame's globals. With neither a frame nor a view the
    // script is dropped.
    if (tab->editorFrame != ui::FrameId::None)
        web->executeScript(tab->editorFrame, text, {});
    else if (tab->webView != ui::ViewId::None)
        web->executeScript(tab->webView, text, [](int, const std::u16string&) {});
}

void DocumentWindowProc::postJson(const ui::Message& message)
{
    const std::string* json = message.payload.get<std::string>();
    const DocumentTab* tab = _windows.findTab(static_cast<int>(message.lParam));
    const std::shared_ptr<ui::WebView> web = _platform.webView();
    if (!json || !tab || !web)
        return;
    const std::u16string text = Util::utf8ToUtf16(*json);
    // The same choice of target as in runScript(), so scripts and messages for a tab reach the
    // same document.
    if (tab->editorFrame != ui::FrameId::None)
        web->postWebMessageAsJson(tab->editorFrame, text);
    else if (tab->webView != ui::ViewId::None)
        web->postWebMessageAsJson(tab->webView, text);
}

void DocumentWindowProc::showTabMenu(ui::WindowHandle window, int tabId, ui::Point point)
{
    const WindowState* state = _windows.findWindow(window);
    const DocumentTab* tab = _windows.findTab(tabId);
    if (!state || !tab)
        return;
    _windows.hideHoverCard();
    // A window's only tab cannot be moved out, nor can the Start page, however many tabs lie
    // beside it. The command stays in the menu but is greyed, so it cannot be chosen.
    const bool movable = state->tabs.size() >= 2 && tab->mode != TabMode::StartPage;
    ui::PopupMenu menu;
    menu.items.push_back(ui::MenuItem{CloseCommand, translate("TabManager", "Close")});
    menu.items.push_back(ui::MenuItem{CloseOthersCommand, translate("TabManager", "Close Others")});
    ui::MenuItem move{MoveToNewWindowCommand, translate("TabManager", "Move Tab to New Window")};
    move.grayed = !movable;
    menu.items.push_back(std::move(move));
    // The message brings a client point, while the menu is placed in screen coordinates. If the
    // conversion fails, the point is used as it came.
    const std::optional<ui::Point> screen = _platform.clientToScreen(window, point);
    const std::uintptr_t command = _platform.trackPopupMenu(window, menu, screen.value_or(point));

    // The menu pumps messages: the window or the tab may have gone meanwhile.
    state = _windows.findWindow(window);
    tab = _windows.findTab(tabId);
    if (!state || !tab)
        return;
    switch (command)
    {
    case CloseCommand:
        _platform.post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(tabId));
        break;
    case CloseOthersCommand:
        // The closes are posted, not made here: closing a tab directly could change state->tabs
        // while this loop walks through it.
        for (const int other : state->tabs)
        {
            if (other != tabId)
                _platform.post(window, WM_CLOSE_TAB, static_cast<std::uintptr_t>(other));
        }
        break;
    case MoveToNewWindowCommand:
        moveTabToNewWindow(_windows, window, tabId);
        break;
    // Also taken when the menu was dismissed without a choice, which gives 0; the commands
    // therefore start at 1.
    default:
        break;
    }
}

void DocumentWindowProc::showAccountNotOpened(ui::Message& message)
{
    const std::u16string* text = message.payload.get<std::u16string>();
    ui::MessageBoxStyle style;
    style.icon = ui::MessageBoxIcon::Warning;
    // A missing payload still shows the box, with an empty text, and the window is closed all the
    // same. The call returns when the user has dismissed the box, so the close is posted after
    // that.
    _platform.messageBox(message.window, text ? *text : std::u16string(),
                         translate("QObject", "Account not opened"), style);
    _platform.post(message.window, ui::WM_CLOSE);
}

void DocumentWindowProc::showWarningBox(ui::Message& message)
{
    const WarningBox* box = message.payload.get<WarningBox>();
    if (!box)
        return;
    const ui::WindowHandle window = message.window;
    // Reports never stack boxes on a window: the box pumps messages, and the next report may
    // come while it is open.
    if (!_boxesOpen.insert(window).second)
    {
        LOG_DBG("The reason was not shown: another box is open");
        return;
    }
    ui::MessageBoxStyle style;
    style.icon = ui::MessageBoxIcon::Warning;
    _platform.messageBox(window, box->text, box->title, style);
    // Lets the next report show its box. If the window was destroyed while the box was open,
    // onNcDestroy() has removed the entry already and this erases nothing.
    _boxesOpen.erase(window);
}
