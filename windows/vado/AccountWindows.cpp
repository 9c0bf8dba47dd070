// The account tab's view and its navigation policy; see AccountWindows.hpp.

#include "windows/vado/AccountWindows.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/EditorFrame.hpp"
#include "windows/vado/TextHelpers.hpp"

#include <memory>
#include <utility>

void closeAccountWindowWithNotice(DocumentWindows& windows, DocumentTab& tab,
                                  const std::u16string& text)
{
    ui::Platform& platform = windows.platform();
    const ui::WindowHandle window = tab.window.load();
    // A window that a page opened closes without a box: the page's user never asked for it.
    if (tab.newAccountWindow)
    {
        platform.post(window, ui::WM_CLOSE);
        return;
    }
    std::u16string notice = fillPlaceholders(text, {Util::utf8ToUtf16(tab.webAddress)});
    if (!platform.post(window, WM_ACCOUNT_NOT_OPENED, 0, 0, ui::Payload::of(std::move(notice))))
        LOG_WRN("The account window was not told why it closes: it has gone");
}

void hideLoginCover(DocumentWindows& windows, DocumentTab& tab)
{
    if (tab.loginCover == 0)
        return;
    ui::Platform& platform = windows.platform();
    platform.destroyWindow(std::exchange(tab.loginCover, 0));
    tab.loginCoverFont.reset();
    tab.loginCoverDpi = 0;
    if (const std::shared_ptr<ui::WebView> web = platform.webView();
        web && tab.webView != ui::ViewId::None)
        web->setVisible(tab.webView, true);
}

void watchAccountFrame(DocumentWindows& windows, int tabId, ui::FrameId frame)
{
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!web || !web->frameHasEvents(frame))
    {
        LOG_ERR("A frame of an account window has no navigation events");
        return;
    }
    // The frame's latest address, shared by its handlers; the first navigation is told apart.
    auto frameNavigationUrl = std::make_shared<std::string>();
    auto firstNavigation = std::make_shared<bool>(true);
    web->onFrameNavigationStarting(
        frame,
        [&windows, tabId, frame, frameNavigationUrl](ui::NavigationStart& start)
        {
            *frameNavigationUrl = Util::utf16ToUtf8(start.uri);
            forgetEditorFrame(windows, tabId, frame);
        });
    web->onFrameNavigationCompleted(
        frame,
        [&windows, tabId, frame, frameNavigationUrl, firstNavigation](const ui::NavigationResult&)
        {
            putVadoPageIn(windows, tabId, frame, frameNavigationUrl, *firstNavigation);
            if (!EditorFrame::staysOnFirstNavigation(*frameNavigationUrl))
                *firstNavigation = false;
        });
    web->onFrameDestroyed(frame,
                          [&windows, tabId, frame] { forgetEditorFrame(windows, tabId, frame); });
    web->onFrameWebMessageReceived(frame, [&windows, tabId, frame](const ui::WebMessage& message)
                                   { handleEditorFrameMessage(windows, tabId, frame, message); });
}
