// The procedures of the sign-in and Options windows; see AccountWindowProcedures.hpp.

#include "windows/vado/AccountWindowProcedures.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "platform/ui/WebView.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/SecondaryViews.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"

#include <memory>
#include <optional>
#include <string>

namespace
{

/// What both windows do for their view: it fills the client area, takes the focus and follows
/// the window to another DPI. True when the message was one of those.
bool handleViewWindowMessage(ui::Platform& platform, ui::ViewId view, const ui::Message& message)
{
    const std::shared_ptr<ui::WebView> web = platform.webView();
    switch (message.id)
    {
    case ui::WM_SIZE:
        if (const std::optional<ui::Rect> client = platform.clientRect(message.window);
            web && client && view != ui::ViewId::None)
            web->setBounds(view, *client);
        return true;
    case ui::WM_SETFOCUS:
        if (web && view != ui::ViewId::None)
            web->moveFocus(view, ui::FocusReason::Programmatic);
        return true;
    case ui::WM_DPICHANGED:
        if (const ui::Rect* suggested = message.payload.get<ui::Rect>())
            platform.setWindowPos(message.window, *suggested,
                                  ui::SWP_NOACTIVATE | ui::SWP_NOZORDER);
        return true;
    default:
        return false;
    }
}

void closeView(ui::Platform& platform, ui::ViewId view)
{
    if (const std::shared_ptr<ui::WebView> web = platform.webView();
        web && view != ui::ViewId::None)
        web->closeView(view);
}

} // namespace

ui::LResult signInProcedure(DocumentWindows& windows, ui::Message& message)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<SignInWindow> record = platform.userDataAs<SignInWindow>(message.window);
    if (record && !handleViewWindowMessage(platform, record->view, message))
    {
        if (message.id == ui::WM_DESTROY)
        {
            closeView(platform, record->view);
            cancelSignIn(windows, message.window, record->tabId, record->completed);
        }
        else if (message.id == ui::WM_NCDESTROY)
            platform.setUserData(message.window, nullptr);
    }
    return platform.defaultProcedure(message);
}

void cancelSignIn(DocumentWindows& windows, ui::WindowHandle window, int tabId, bool completed)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
    {
        LOG_DBG("The sign-in window closed after its account window");
        return;
    }
    if (tab->signInWindow == window)
        tab->signInWindow = 0;
    if (completed)
        return;
    if (tab->signInDone)
    {
        LOG_INF("A sign-in window was closed after a sign-in was done");
        return;
    }
    if (tab->editorFrame != ui::FrameId::None)
    {
        LOG_INF("The sign-in was cancelled, and the open document stays");
        return;
    }
    LOG_INF("The sign-in was cancelled before the account opened");
    ui::Platform& platform = windows.platform();
    const ui::WindowHandle accountWindow = tab->window.load();
    if (tab->newAccountWindow)
    {
        LOG_INF("Closing a new window whose sign-in was cancelled");
        platform.post(accountWindow, ui::WM_CLOSE);
        return;
    }
    std::u16string text =
        fillPlaceholders(translate("QObject", "The sign-in to %1 was cancelled, so the account "
                                              "was not opened."),
                         {Util::utf8ToUtf16(tab->webAddress)});
    if (!platform.post(accountWindow, WM_ACCOUNT_NOT_OPENED, 0, 0,
                       ui::Payload::of(std::move(text))))
        LOG_WRN("The cancelled sign-in was not told: its account window has gone");
}

ui::LResult settingsProcedure(DocumentWindows& windows, ui::Message& message)
{
    ui::Platform& platform = windows.platform();
    const ui::WindowHandle window = message.window;
    const std::shared_ptr<SettingsWindowState> record =
        platform.userDataAs<SettingsWindowState>(window);
    if (!record || handleViewWindowMessage(platform, record->view, message))
        return platform.defaultProcedure(message);
    switch (message.id)
    {
    case ui::WM_DESTROY:
        closeView(platform, record->view);
        if (DocumentTab* owner = windows.findTab(record->ownerTabId);
            owner && owner->settingsWindow == window)
            owner->settingsWindow = 0;
        break;
    case ui::WM_CLOSE:
        // The window that opened it comes back to the front, not some other program's.
        if (const ui::WindowHandle foreground = platform.foregroundWindow();
            foreground != 0 && platform.rootWindow(foreground) == window)
            platform.setForegroundWindow(platform.owner(window));
        break;
    case ui::WM_NCDESTROY:
        platform.setUserData(window, nullptr);
        break;
    case WM_POST_JSON:
    {
        const std::string* json = message.payload.get<std::string>();
        const std::shared_ptr<ui::WebView> web = platform.webView();
        if (json && web && record->view != ui::ViewId::None)
            web->postWebMessageAsJson(record->view, Util::utf8ToUtf16(*json));
        return 0;
    }
    default:
        break;
    }
    return platform.defaultProcedure(message);
}

void showWindowView(DocumentWindows& windows, ui::WindowHandle window, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    if (!web)
        return;
    applyUIZoom(windows, view);
    if (const std::optional<ui::Rect> client = platform.clientRect(window))
        web->setBounds(view, *client);
    web->setVisible(view, true);
    if (platform.focusWindow() == window)
        web->moveFocus(view, ui::FocusReason::Programmatic);
}
