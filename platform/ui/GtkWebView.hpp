// The WebKitGTK back end of the browser control: each view a WebKitWebView laid in its parent
// window's overlay (GtkPlatform::overlayOf), its pages run by the real browser engine.
//
// Threads: as `WebView`: everything on the UI thread.
#pragma once

#include "platform/ui/WebView.hpp"

namespace ui
{

class GtkPlatform;

class GtkWebView final : public WebView
{
public:
    explicit GtkWebView(GtkPlatform& platform);
    ~GtkWebView() override;

    GtkPlatform& gtkPlatform() const { return _gtkPlatform; }

protected:
    int doCreateEnvironment(const EnvironmentOptions& options,
                            EnvironmentCompletion completion) override;
    int doCreateView(EnvironmentId environment, WindowHandle parent,
                     ViewCompletion completion) override;
    void doCloseView(ViewId view) override;
    void doSetParentWindow(ViewId view, WindowHandle parent) override;
    void doSetBounds(ViewId view, const Rect& bounds) override;
    void doSetVisible(ViewId view, bool visible) override;
    void doSetZoomFactor(ViewId view, double factor) override;
    void doMoveFocus(ViewId view, FocusReason reason) override;
    bool doSetSetting(ViewId view, ViewSetting setting, bool value) override;
    void doNavigate(ViewId view, const std::u16string& uri) override;
    void doReload(ViewId view) override;
    void doStop(ViewId view) override;
    void doOpenDevToolsWindow(ViewId view) override;
    void doExecuteScript(ViewId view, FrameId frame, const std::u16string& script,
                         ScriptCompletion completion) override;
    void doPostWebMessageAsJson(ViewId view, FrameId frame, const std::u16string& json) override;
    int doAddResourceFilter(ViewId view, const ResourceFilter& filter) override;
    void doAddScriptToExecuteOnDocumentCreated(ViewId view, const std::u16string& script,
                                               ScriptCompletion completion) override;

private:
    GtkPlatform& _gtkPlatform;
};

} // namespace ui
