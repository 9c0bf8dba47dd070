// The WebKitGTK back end of the browser control: each view a WebKitWebView laid in its parent
// window's overlay (GtkPlatform::overlayOf), its pages run by the real browser engine.
//
// - Every environment shares one WebKitWebContext, made with the first: its data and cache
//   under the first environment's user data folder. Its custom schemes are registered on it and
//   marked secure and CORS-enabled; their requests reach the view's resource filters, and one
//   that no handler answers fails as a network error would. A page's "http(s)://" requests go
//   to the network: WebKitGTK lets none of them be intercepted. Browser arguments that mean
//   nothing to WebKitGTK are logged once and dropped; "--allow-file-access-from-files" lets
//   "file://" pages read other files; "--remote-debugging-port=N" serves the pages' inspector
//   over HTTP on the loopback port N (the first environment's, for the process). The web
//   process sandbox stays on. Where the machine
//   has no GPU render node, views draw without hardware acceleration (its GL would be software).
// - A view is laid in its parent's overlay at its bounds (the platform's pixels over the
//   display's scale) and shown by its visibility; a new parent takes it without a reload, and a
//   parent that goes leaves it unparented, its page alive.
// - A script at the start of every document defines `window.chrome.webview` (`postMessage`,
//   `addEventListener("message")`, `removeEventListener`). Its messages go through the frame
//   bridge (webextension/FrameBridge.cpp, loaded into the web process), which tells the host
//   each frame (created, each new document, destroyed; its id kept across its documents) and
//   gives a message its frame and its frame's address as the engine knows them, so no page
//   script can pass as another frame; scripts and posted JSON reach the one frame they are for,
//   of any origin. Without the bridge installed a script message handler carries the messages,
//   every frame's as the view's and with the address the document gives. DOMContentLoaded is
//   the top document's; a frame's own is its NavigationCompleted.
// - Posted JSON reaches the page as one argument of a function call, never as script text;
//   scripts run through the engine and answer their result as JSON ("null" for undefined), a
//   thrown exception failing with EINVAL.
// - NewWindowRequested opens no window of the engine's: a view named by the handlers (at once
//   or when the deferral is completed) is navigated to the address asked for.
// - A basic login goes to the handlers (the engine's own prompt when they leave it, at once);
//   permissions the handlers decide, the engine's default otherwise; downloads (of network
//   pages: the engine downloads nothing of a custom scheme) reach DownloadStarting and end
//   Completed or Interrupted.
//
// Threads: as `WebView`: everything on the UI thread; a response body is read on GIO's threads.
#pragma once

#include "platform/ui/WebView.hpp"

#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _WebKitAuthenticationRequest WebKitAuthenticationRequest;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace ui
{

class GtkPlatform;

/// Why the web process sandbox cannot start on this machine (the sandbox tool's own words), or
/// nullopt when it can. Asked once per process: without it every web process would die as it
/// starts, and the engine ends the whole program then.
[[nodiscard]] std::optional<std::string> webSandboxProblem();

class GtkWebView final : public WebView
{
public:
    explicit GtkWebView(GtkPlatform& platform);
    ~GtkWebView() override;

    GtkPlatform& gtkPlatform() const { return _gtkPlatform; }

    /// The engine's widget of a view (null for no view), for tests and the platform. UI thread.
    WebKitWebView* webKitViewOf(ViewId view) const;
    /// The one web context, once the first environment was made. UI thread.
    WebKitWebContext* context() const { return _context; }

protected:
    std::optional<std::string> doEnvironmentProblem() const override;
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

    // ---- implementation details ----
private:
    struct Page;

    Page* pageOf(ViewId view) const;
    /// The view whose engine widget is `webView`, or None.
    ViewId viewOfWidget(WebKitWebView* webView) const;
    /// Lays the page's widget in the parent's overlay (none for no such window).
    void place(Page& page, WindowHandle parent);
    void unplace(Page& page);
    void applyGeometry(Page& page);
    /// Makes the context on the first environment.
    void makeContext(const EnvironmentOptions& options);
    void answerSchemeRequest(WebKitURISchemeRequest* request);
    void applyNewWindow(ViewId view, const std::u16string& uri, ViewId newWindow);
    void connectPage(Page& page);
    void pageMessage(Page& page, WebKitJavascriptResult* result);
    void loadChanged(Page& page, int event);
    /// Whether a handler took the key from the page.
    int keyEvent(Page& page, GdkEventKey* event, bool down);
    void newWindowRequested(Page& page, WebKitNavigationAction* action);
    /// Whether the handlers took the request (else the engine's own prompt asks).
    int authenticate(Page& page, WebKitAuthenticationRequest* engine);
    /// Whether the handlers decided.
    int permissionRequested(Page& page, WebKitPermissionRequest* engine);
    void downloadStarted(WebKitDownload* download);
    /// A message of the frame bridge in the web process; whether it was one.
    int frameBridgeMessage(Page& page, WebKitUserMessage* message);
    /// The engine's id of a frame of the page, and the frame of an engine's id (None).
    std::optional<std::uint64_t> engineFrameOf(const Page& page, FrameId frame) const;
    FrameId frameOfEngine(const Page& page, std::uint64_t id) const;
    struct DownloadRecord;
    /// A download's first end, raised once.
    static void downloadEnded(WebKitDownload* download, DownloadState state);

    static void schemeRequested(WebKitURISchemeRequest* request, void* self);
    static void overlayDestroyed(GtkWidget* overlay, void* self);

    GtkPlatform& _gtkPlatform;
    WebKitWebContext* _context = nullptr;
    /// Whether "file://" pages may read other files (the first environment's arguments).
    bool _fileAccessFromFiles = false;
    /// Whether the frame bridge is installed for the web process.
    bool _frameBridge = false;
    /// The schemes registered on the context (the first environment's).
    std::vector<CustomSchemeRegistration> _contextSchemes;
    std::map<ViewId, std::unique_ptr<Page>> _pages;
    /// Ids of the scripts added to run in new documents.
    std::uint64_t _lastScriptId = 0;
    /// The engine's id of the frame whose FrameCreated handlers run.
    std::optional<std::uint64_t> _creatingFrame;
    /// Expires with the back end, for deferrals completed after it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace ui
