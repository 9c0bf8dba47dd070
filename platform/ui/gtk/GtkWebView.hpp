// The WebKitGTK back end of the browser control: each view a WebKitWebView laid in its parent
// window's overlay (GtkPlatform::overlayOf), its pages run by the real browser engine.
//
// - Every environment shares one WebKitWebContext, made with the first: its data and cache
//   under the first environment's user data folder. Its custom schemes are registered on it and
//   marked secure and CORS-enabled; their requests reach the view's resource filters, and one
//   that no handler answers fails as a network error would. WebKitGTK hands the host no
//   "http(s)://" request; the frame bridge does, as far as the web process lets it. A GET that a
//   view's filter may match (one of any context but Document) is carried through the shell's
//   scheme, as "zira://tv-filtered/<hex of its origin><path and query>" (so that addresses
//   relative to it stay under its origin), and reaches the filters under its own address,
//   with context Other; an answer gets "Access-Control-Allow-Origin: *" when it has none,
//   and one the handlers leave fails as a network error would, since the scheme cannot hand
//   it back to the network. Every other such request goes to the network unseen. A form that
//   a page sends to an "http(s)://" address reaches the filters first, as the frame bridge tells it
//   (its fields as a query, whatever the form's encoding, and the poster's origin as its frame
//   knows it in `senderOrigin`); the engine sends it itself, so an answer is not used. Browser
//   arguments that mean nothing to WebKitGTK are logged once and dropped;
//   "--allow-file-access-from-files" lets "file://" pages read other files;
//   "--remote-debugging-port=N" serves the pages' inspector over HTTP on the loopback port N
//   (the first environment's, for the process). The web process sandbox stays on. Where the
//   machine has no GPU render node, views draw without hardware acceleration (its GL would be
//   software).
// - The views made in one top-level window share one web process (the engine's related views:
//   each further page costs its memory in that process, not a process and a sandbox of its
//   own): a view made there takes the process of a page of the window that has committed a
//   load; the first window's views take the process the first environment started with its
//   context, made once that process has started (so it starts up while the program's start and
//   its window go on). A crash or hang of the process ends every page of the window, and each
//   view is told ProcessFailed. A view moved to another window keeps its process.
// - A view is laid in its parent's overlay at its bounds (the platform's pixels over the
//   display's scale) and shown by its visibility; a new parent takes it without a reload, and a
//   parent that goes leaves it unparented, its page alive.
// - A script at the start of every document defines `window.chrome.webview` (`postMessage`,
//   `addEventListener("message")`, `removeEventListener`). Its messages go through the frame
//   bridge (webextension/FrameBridge.cpp, loaded into the web process), which tells the host
//   each frame (created, each new document, destroyed; its id kept across its documents) and
//   gives a message its frame and its frame's address as the engine knows them, so no page
//   script can pass as another frame; scripts and posted JSON reach the one frame they are for,
//   of any origin. Without the bridge installed neither a message's frame nor its origin can be
//   told (any frame's script reaches the one handler, claiming any address), so the pages'
//   web messages are refused; the top document's DOMContentLoaded still comes. DOMContentLoaded is
//   the top document's; a frame's own is its NavigationCompleted.
// - Posted JSON reaches the page as one argument of a function call, never as script text;
//   scripts run through the engine and answer their result as JSON ("null" for undefined), a
//   thrown exception failing with EINVAL.
// - NavigationStarting runs on the engine's policy decision, with the request's own address,
//   its user gesture and whether it is a redirect, before any request leaves; a cancelled one
//   is ignored, so nothing is sent, and completes as cancelled. The engine does not say which
//   frame a decision is for: a redirect is the page's while its load has no document, and the
//   frame bridge tells any other (a frame element with the address as its source, a form
//   posted into a frame, a frame already on the address's origin); without the bridge every
//   navigation is the page's. A response of the page's own that its handlers have not seen
//   (taken for a frame's) runs them then: one they cancel is never shown.
// - NewWindowRequested names the frame that asked as that frame tells it through the bridge
//   (its window.open, a link with a target it clicked); the page itself when the page has no
//   frames; none otherwise. It opens no window of the engine's: a view named by the handlers (at
//   once or when the deferral is completed) is navigated to the address asked for.
// - A basic login goes to the handlers (the engine's own prompt when they leave it, at once);
//   permissions the handlers decide, the engine's default otherwise; downloads (of network
//   pages: the engine downloads nothing of a custom scheme) reach DownloadStarting and end
//   Completed or Interrupted.
//
// Threads: as `WebView`: everything on the UI thread; a response body is read on GIO's threads.
#pragma once

#include "platform/ui/WebView.hpp"

#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitNavigationPolicyDecision WebKitNavigationPolicyDecision;
typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GVariant GVariant;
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
    /// The engine's view whose web process a new view made in the top-level window `home`
    /// shares, and that process's number: a page of the window that has committed a load, else
    /// for the first window the view that started the first process; null for none.
    std::pair<WebKitWebView*, std::uint64_t> relativeIn(WindowHandle home);
    /// Whether the first web process is for the views of the top-level window `home` (none: 0):
    /// the first window that asks for it takes it.
    bool spareServes(WindowHandle home) const
    {
        return _spare != nullptr && home != 0 && (_spareHome == 0 || _spareHome == home);
    }
    /// Makes a view's page in `parent`, whose top-level window is `home` (on the UI thread, when
    /// its creation's turn came) and completes it.
    void makePage(EnvironmentId environment, WindowHandle parent, WindowHandle home,
                  const ViewCompletion& completion);
    /// Lets the view go that started the first web process, if it is still there, and makes
    /// the views that waited for it.
    void dropSpare();
    /// The first process has started (its blank page loaded) or gone: the views that waited
    /// for it are made.
    void spareSettled();
    /// Ends a page taken out of `_pages`: its signals, its widget.
    void closePage(Page& page);
    /// Lays the page's widget in the parent's overlay (none for no such window).
    void place(Page& page, WindowHandle parent);
    void unplace(Page& page);
    void applyGeometry(Page& page);
    /// Makes the context on the first environment.
    void makeContext(const EnvironmentOptions& options);
    void answerSchemeRequest(WebKitURISchemeRequest* request);
    /// The http(s) address of a page's request that the frame bridge carried through the
    /// shell's scheme ("zira://tv-filtered/<hex of the origin><path and query>"), or nullopt.
    static std::optional<std::string> carriedRequest(const std::string& uri);
    /// Answers a new page's "filters" with its view's http(s) filters.
    void answerFilters(const Page& page, WebKitUserMessage* message) const;
    /// Gives a web process about to start the views' http(s) filters.
    void initializeWebProcess(WebKitWebContext* context);
    void applyNewWindow(ViewId view, const std::u16string& uri, ViewId newWindow);
    void connectPage(Page& page);
    void pageMessage(Page& page, WebKitJavascriptResult* result);
    void loadChanged(Page& page, int event);
    /// The engine's policy decisions: a navigation's runs the handlers of the page or leaves
    /// it to its frame; a response of the page's that no handler saw yet runs them. Whether
    /// the decision was taken.
    int policyDecision(Page& page, WebKitPolicyDecision* decision, int type);
    struct PendingNavigation;
    void decideNavigation(ViewId view, WebKitNavigationPolicyDecision* navigation, bool frame);
    int responseDecision(Page& page, WebKitResponsePolicyDecision* response);
    /// Whether a handler took the key from the page.
    int keyEvent(Page& page, GdkEventKey* event, bool down);
    void newWindowRequested(Page& page, WebKitNavigationAction* action);
    /// The frame bridge told a form the page sends: an http(s) one reaches the handlers as a
    /// resource request (the engine sends it itself).
    void formReported(Page& page, GVariant* parameters);
    /// A frame of the page told it asks for a new window at `target`; `source` is the frame's
    /// address as the engine knows it.
    static void noteOpener(Page& page, const std::string& target, const char* source);
    /// The address of the frame that asked for a new window at `target`: the one that told
    /// it, else the page's when the page has no frames, else nullopt.
    std::optional<std::u16string> openerOf(Page& page, const std::string& target);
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
    /// Gone with this back end: the engine ends a script of a view closed at the end with its
    /// cancellation later, in a main loop that may already run another program's views, and
    /// that completion must not reach the callers of this one.
    std::shared_ptr<int> _scriptsOwner = std::make_shared<int>(0);
    /// The views' filters the frame bridge matches http(s) requests with: (page id, pattern).
    std::vector<std::pair<std::uint64_t, std::string>> _webFilters;
    /// Ids of the scripts added to run in new documents.
    std::uint64_t _lastScriptId = 0;
    /// A view of no page that started a web process with the context, kept until a page of the
    /// first window made after it commits a load; that window, and the process's number.
    WebKitWebView* _spare = nullptr;
    WindowHandle _spareHome = 0;
    std::uint64_t _spareProcess = 0;
    /// Its blank page has loaded; the views waiting for that; how long they wait at most.
    bool _spareReady = false;
    std::vector<std::function<void()>> _afterSpare;
    unsigned _spareTimeout = 0;
    static constexpr unsigned SpareStartMs = 10000;
    /// Numbers the web processes of the views (see `Page::process`).
    std::uint64_t _lastProcess = 0;
    /// The engine's id of the frame whose FrameCreated handlers run.
    std::optional<std::uint64_t> _creatingFrame;
    /// Expires with the back end, for deferrals completed after it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace ui
