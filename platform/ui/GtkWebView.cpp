// The WebKitGTK back end of the browser control. Until its views are built, making an
// environment fails at once with ENOSYS, so no view is ever made and the other hooks have
// nothing to act on.
#include "platform/ui/GtkWebView.hpp"

#include "common/Log.hpp"
#include "platform/ui/GtkPlatform.hpp"

#include <cerrno>

namespace ui
{

GtkWebView::GtkWebView(GtkPlatform& platform) : WebView(platform), _gtkPlatform(platform) {}

GtkWebView::~GtkWebView() = default;

int GtkWebView::doCreateEnvironment(const EnvironmentOptions&, EnvironmentCompletion)
{
    LOG_ERR("The WebKitGTK web view cannot make an environment yet");
    return ENOSYS;
}

int GtkWebView::doCreateView(EnvironmentId, WindowHandle, ViewCompletion)
{
    LOG_ERR("The WebKitGTK web view cannot make a view yet");
    return ENOSYS;
}

void GtkWebView::doCloseView(ViewId) {}
void GtkWebView::doSetParentWindow(ViewId, WindowHandle) {}
void GtkWebView::doSetBounds(ViewId, const Rect&) {}
void GtkWebView::doSetVisible(ViewId, bool) {}
void GtkWebView::doSetZoomFactor(ViewId, double) {}
void GtkWebView::doMoveFocus(ViewId, FocusReason) {}
bool GtkWebView::doSetSetting(ViewId, ViewSetting, bool)
{
    return false;
}
void GtkWebView::doNavigate(ViewId, const std::u16string&) {}
void GtkWebView::doReload(ViewId) {}
void GtkWebView::doStop(ViewId) {}
void GtkWebView::doOpenDevToolsWindow(ViewId) {}

void GtkWebView::doExecuteScript(ViewId, FrameId, const std::u16string&,
                                 ScriptCompletion completion)
{
    if (completion)
        completion(ENOSYS, std::u16string());
}

void GtkWebView::doPostWebMessageAsJson(ViewId, FrameId, const std::u16string&) {}
int GtkWebView::doAddResourceFilter(ViewId, const ResourceFilter&)
{
    return 0;
}

void GtkWebView::doAddScriptToExecuteOnDocumentCreated(ViewId, const std::u16string&,
                                                       ScriptCompletion completion)
{
    if (completion)
        completion(ENOSYS, std::u16string());
}

} // namespace ui
