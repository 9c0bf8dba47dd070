// The browser view of a tab; see DocumentView.hpp.

#include "windows/vado/DocumentView.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/SecondaryViews.hpp"
#include "windows/vado/ShellOperations.hpp"
#include "windows/vado/ShellValues.hpp"
#include "windows/vado/WebResources.hpp"
#include "windows/vado/WebViewEnvironment.hpp"
#include "windows/vado/WindowLayout.hpp"
#include "wsd/DesktopServer.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <memory>

namespace
{

/// The environment start-up gave the views.
WebViewEnvironment* viewEnvironment = nullptr;

/// The resource requests of every context and every source that a document view answers
/// itself, by their address pattern.
ui::ResourceFilter everyRequestTo(std::u16string pattern)
{
    return ui::ResourceFilter{std::move(pattern), ui::ResourceContext::All, ui::RequestSourceAll};
}

/// A page message of the tab's view: only the tab's own page reaches the bridge.
void pageMessageReceived(DocumentWindows& windows, int tabId, const ui::WebMessage& message)
{
    DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
        return;
    // A message with a frame id is dropped even when its source matches: the frame id says that it
    // came from a document embedded in the page, not from the page itself.
    if (message.frame != ui::FrameId::None || !isEditorPageSource(message.source))
    {
        // The sender's address without its query, which may carry a site's tokens.
        const std::string source = Util::utf16ToUtf8(message.source);
        // When the address has neither "?" nor "#", the search gives npos and substr() keeps the
        // whole text, so a plain address is logged unshortened.
        LOG_WRN("Dropped a page message of tab "
                << tabId << " from [" << source.substr(0, source.find_first_of("?#")) << ']');
        return;
    }
    // The editor page posts strings only: anything else is no bridge message.
    if (!message.text)
    {
        LOG_WRN("Dropped a page message of tab " << tabId << " that is not a string");
        return;
    }
    windows.handlePageMessage(*tab, *message.text);
}

void processFailed(DocumentWindows& windows, int tabId, ui::ProcessFailedKind kind)
{
    // Logged before the look-ups, so that a failure leaves a trace even when its tab or view is
    // already gone.
    LOG_ERR("WebView2 process failed, kind " << static_cast<int>(kind));
    const DocumentTab* tab = windows.findTab(tabId);
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!tab || !web || tab->webView == ui::ViewId::None)
        return;
    // Only a lost or hung page is repaired: the page loads again at the same address. The
    // views of a window share one web process, so its crash reloads every tab of the window
    // (and its strip), each through its own handler.
    if (ui::isPageProcessFailure(kind))
        web->reload(tab->webView);
}

void fullScreenChanged(DocumentWindows& windows, int tabId)
{
    const DocumentTab* tab = windows.findTab(tabId);
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!tab || !web)
        return;
    // Read once, so that the window that is checked is also the one that enters or leaves full
    // screen, even if the tab is given another window in between.
    const ui::WindowHandle window = tab->window.load();
    if (!windows.findWindow(window))
        return;
    // The event brings no state of its own, so the view is asked whether an element fills the
    // screen now. The same handler therefore serves both directions.
    if (web->containsFullScreenElement(tab->webView))
        windows.enterFullScreen(
            window, windows.platform().monitorFromWindow(window, ui::MonitorDefault::Nearest),
            true);
    else
        windows.leaveFullScreen(window);
}

/// The view of a window the page opened has arrived: it shows the page's new window.
void popupViewCompleted(DocumentWindows& windows, int newTabId, int openerId,
                        const std::shared_ptr<ui::NewWindowRequest>& request,
                        const std::shared_ptr<ui::Deferral>& deferral, ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    DocumentTab* tab = windows.findTab(newTabId);
    // The view was made asynchronously, so the opener, the new tab or the WebView may have gone
    // since the request. A view that did arrive then belongs to no tab and is closed here, as
    // nothing else holds its id.
    if (!web || !windows.findTab(openerId) || view == ui::ViewId::None || !tab)
    {
        if (web && view != ui::ViewId::None)
            web->closeView(view);
        // The page's request is answered, without a window.
        deferral->complete();
        return;
    }
    tab->webView = view;
    const ui::WindowHandle window = tab->window.load();
    // The page's own window.close() becomes a posted WM_CLOSE, so it takes the same path as the
    // user's close and runs after the browser's event has returned. The window handle is captured
    // by value and the tab is not needed.
    web->onWindowCloseRequested(view, [&platform, window] { platform.post(window, ui::WM_CLOSE); });
    web->setVisible(view, true);
    if (const std::optional<ui::Rect> client = platform.clientRect(window))
        web->setBounds(view, *client);
    // The order matters: the browser reads the answer when the deferral completes, so the new view
    // and the handled mark must be set before. Marking it handled keeps the browser from opening a
    // window of its own.
    request->newWindow = view;
    request->handled = true;
    deferral->complete();
    if (DocumentTab* opener = windows.findTab(openerId))
        placePresentation(windows, *opener);
}

/// The page asks for a window of its own (a slide show's second window): the shell makes it,
/// with a tab for the page's view.
void newWindowRequested(DocumentWindows& windows, ui::EnvironmentId environment, int tabId,
                        const std::shared_ptr<ui::NewWindowRequest>& request)
{
    DocumentTab* opener = windows.findTab(tabId);
    // This return comes before the deferral is taken; one that was taken and never completed would
    // leave the page's request hanging.
    if (!opener)
        return;
    ui::Platform& platform = windows.platform();
    // The view is created after this handler has returned, so the deferral keeps the request open
    // until then. From here on each way out has to complete it, the failures included.
    const std::shared_ptr<ui::Deferral> deferral = request->getDeferral();

    ui::WindowCreation creation;
    creation.className = DocumentWindowClass;
    creation.text = ProductName;
    creation.style = ui::WS_OVERLAPPEDWINDOW;
    if (const std::optional<ui::MonitorInfo> monitor = platform.monitorInfo(
            platform.monitorFromWindow(opener->window.load(), ui::MonitorDefault::Nearest)))
    {
        const ui::Rect& work = monitor->workArea;
        // The window takes 85 percent of the work area and is centred in it. A work area of 1920 x
        // 1040 at (0, 0) gives 1632 x 884, left 144 and top 78. The multiplication comes first
        // because 17 / 20 alone is 0 in integers. Adding work.left and work.top keeps the result
        // on monitors whose origin is not (0, 0).
        const int width = work.width() * 17 / 20;
        const int height = work.height() * 17 / 20;
        const int left = work.left + (work.width() - width) / 2;
        const int top = work.top + (work.height() - height) / 2;
        creation.rect = ui::Rect{left, top, left + width, top + height};
    }
    const ui::WindowHandle window = platform.createWindow(creation);
    if (window == 0)
    {
        LOG_ERR("CreateWindowExW() for a page's new window failed");
        deferral->complete();
        return;
    }
    // The window is registered only after its creation has returned, so the messages sent during
    // creation, WM_CREATE among them, reach the window procedure while it has no WindowState for
    // this handle.
    WindowState& state = windows.registerWindow(window);
    DocumentTab& tab = windows.addTab(state, std::string(), std::string(), TabMode::Document);
    // The link goes both ways: the new tab keeps the opener's id, and the opener keeps the new
    // window's handle, which the window procedure tests when the monitors change.
    tab.openerTab = tabId;
    tab.isPopup = true;
    state.activeTab = tab.id;
    // The opener closes the window with itself.
    opener->popupWindow = window;
    platform.showWindow(window, ShellValues::get().showCommand);

    const std::shared_ptr<ui::WebView> web = platform.webView();
    const int newTabId = tab.id;
    // The callback holds ids rather than references to the tabs, since either tab may be gone when
    // the view arrives. Its shared pointers keep the request and the deferral alive until then. A
    // missing WebView and a refused call end in the same branch.
    if (!web ||
        web->createView(environment, window,
                        [&windows, newTabId, tabId, request, deferral](int, ui::ViewId view) {
                            popupViewCompleted(windows, newTabId, tabId, request, deferral, view);
                        }) != 0)
    {
        LOG_ERR("CreateCoreWebView2Controller() for a page's new window failed");
        deferral->complete();
    }
}

/// The tab's view has arrived: it is set up and sent to the editor page.
void viewCompleted(DocumentWindows& windows, ui::EnvironmentId environment, int tabId,
                   ui::ViewId view)
{
    ui::Platform& platform = windows.platform();
    const std::shared_ptr<ui::WebView> web = platform.webView();
    DocumentTab* tab = windows.findTab(tabId);
    if (!web || !tab || view == ui::ViewId::None)
    {
        // No tab will ever know this view, so it is closed here instead of being left behind in
        // the window.
        if (web && view != ui::ViewId::None)
            web->closeView(view);
        return;
    }
    // Stored before any handler is installed, because the handlers find the view through the tab:
    // showViewWhenLoaded() would mark the tab ready but show nothing while this is None.
    tab->webView = view;
    web->setSetting(view, ui::ViewSetting::ScriptEnabled, true);
    web->setSetting(view, ui::ViewSetting::DefaultScriptDialogsEnabled, true);
    // Without this setting the page's posted messages are not delivered, and the handler installed
    // below would stay silent.
    web->setSetting(view, ui::ViewSetting::WebMessageEnabled, true);
    // The shell's keys are its own: the browser's are off where the back end offers them.
    web->setSetting(view, ui::ViewSetting::BrowserAcceleratorKeysEnabled, false);
    const ui::WindowHandle window = tab->window.load();
    // The view was requested for the window the tab had at that time. If the tab has moved since,
    // this brings the view to its present window, which the tab-switch key later reads back as the
    // view's parent.
    web->setParentWindow(view, window);
    installTabSwitchAccelerator(windows, view);
    applyUIZoom(windows, view);
    if (const WindowState* state = windows.findWindow(window))
    {
        // Bounds are given while the view is still hidden, so the page lays itself out at its
        // final size and is not seen half loaded. A tab whose window is not registered skips this
        // step.
        web->setBounds(view, contentRect(platform, *state));
        web->setVisible(view, false);
    }
    // Both events call the same function, and whichever comes first does the work. The navigation
    // result is ignored, so a navigation that ended in an error shows its view too instead of
    // leaving it hidden.
    web->onDOMContentLoaded(view, [&windows, tabId] { showViewWhenLoaded(windows, tabId); });
    web->onNavigationCompleted(view, [&windows, tabId](const ui::NavigationResult&)
                               { showViewWhenLoaded(windows, tabId); });
    web->onProcessFailed(view, [&windows, tabId](ui::ProcessFailedKind kind)
                         { processFailed(windows, tabId, kind); });
    // The browser raises its resource event just for requests that match a filter, so both
    // patterns have to be added for the one handler below to see them. If either fails, set-up
    // ends before the navigation.
    if (web->addResourceFilter(view, everyRequestTo(u"zira://*")) != 0)
    {
        LOG_ERR("AddWebResourceRequestedFilterWithRequestSourceKinds() failed");
        return;
    }
    if (web->addResourceFilter(view, everyRequestTo(mediaHostFilter())) != 0)
    {
        LOG_ERR("AddWebResourceRequestedFilterWithRequestSourceKinds() for the media host failed");
        return;
    }
    if (!web->onWebResourceRequested(
            view,
            [&windows, environment, view](ui::WebResourceRequest& request)
            {
                // The WebView is fetched anew for each request instead of being captured: a
                // handler stored in the WebView that owned a shared pointer to it would keep it
                // alive in a cycle.
                if (const std::shared_ptr<ui::WebView> views = windows.platform().webView())
                    (void)webResourceRequestedHandler(*views, environment, view, request);
            }))
    {
        LOG_ERR("add_WebResourceRequested() failed");
        return;
    }
    web->onWebMessageReceived(view, [&windows, tabId](const ui::WebMessage& message)
                              { pageMessageReceived(windows, tabId, message); });
    web->onContainsFullScreenElementChanged(view, [&windows, tabId]
                                            { fullScreenChanged(windows, tabId); });
    web->onNewWindowRequested(
        view, [&windows, environment, tabId](const std::shared_ptr<ui::NewWindowRequest>& request)
        { newWindowRequested(windows, environment, tabId, request); });
    // Navigation comes last, when the filters and handlers are in place; a page that started
    // earlier could send requests and messages that nobody takes. The theme is read at this moment
    // and goes into the address.
    web->navigate(view, editorPageAddress(*tab, darkThemeApplies(platform)));
}

/// The environment is there: the tab's view is asked for.
void environmentArrived(DocumentWindows& windows, ui::EnvironmentId environment, int tabId)
{
    const DocumentTab* tab = windows.findTab(tabId);
    if (!tab)
        return;
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    // There are two kinds of failure. A call that is refused returns a non-zero code and is logged
    // here, while a creation that fails later calls back with ViewId::None, which viewCompleted()
    // handles.
    if (!web || web->createView(environment, tab->window.load(),
                                [&windows, environment, tabId](int, ui::ViewId view)
                                { viewCompleted(windows, environment, tabId, view); }) != 0)
        LOG_ERR("CreateCoreWebView2Controller() failed for tab " << tabId);
}

} // namespace

std::u16string mediaHostFilter()
{
    // The pattern covers any path and query on the media host, but just over https.
    return u"https://" + Util::utf8ToUtf16(DesktopServer::mediaEndpointHost()) + u"/*";
}

std::string editorPagePath()
{
    // The folder address must end in "/", because the rest is simply appended: "app/program/"
    // gives "app/program/../zira/zira.html", which names app/zira/zira.html. The ".." stays in the
    // text, so a comparison with the browser's form has to resolve it first, as isPageSource()
    // does.
    return ShellValues::get().programFolderUri + "../zira/zira.html";
}

std::string editorPageQuery(const DocumentTab& tab, bool dark)
{
    const ShellValues& values = ShellValues::get();
    std::string query;
    // Both branches begin without "&", and each later part brings its own, so the parts below can
    // be left out freely. The Start page in en-US with the light theme gets
    // "starterMode=true&lang=en-US&dir=&darkTheme=false".
    if (tab.mode == TabMode::StartPage)
        query = "starterMode=true";
    else
        // Encoded so that "&", "=", "+", "#" and "?" in a file name neither split the query
        // nor change what the page reads.
        query = "file_path=" + Uri::encode(tab.uri, "&=+#?") +
                "&permission=edit&appdocid=" + std::to_string(tab.appDocId) +
                "&userinterfacemode=notebookbar";
    query += "&lang=" + values.uiLanguage;
    query += isRightToLeftLanguage(values.uiLanguage) ? "&dir=rtl" : "&dir=";
    query += dark ? "&darkTheme=true" : "&darkTheme=false";
    // The welcome page passes this test as well, so its query carries both "startreadonly" and
    // "welcome", next to the "permission=edit" that every page with a file gets.
    if (tab.mode != TabMode::StartPage && tab.mode != TabMode::NewDocument)
        query += "&startreadonly=true";
    if (tab.mode == TabMode::Welcome)
        query += "&welcome=true";
    // A primaryTab of 0 stands for a tab that is not a secondary view.
    if (tab.primaryTab != 0)
        query += "&secondaryview=true";
    if (tab.readOnlyNoticeDismissed)
        query += "&readonlynoticedismissed=true";
    return query;
}

std::u16string editorPageAddress(const DocumentTab& tab, bool dark)
{
    return Util::utf8ToUtf16(editorPagePath() + '?' + editorPageQuery(tab, dark));
}

bool isPageSource(const std::u16string& source, const std::string& pagePath)
{
    // Compared as the browser reports its page: without the query, ".." resolved.
    const auto normalised = [](const std::string& address) -> std::string
    {
        try
        {
            Poco::URI uri(address.substr(0, address.find_first_of("?#")));
            // Resolves the dot segments: "app/program/../zira/zira.html" becomes
            // "app/zira/zira.html", the form in which the browser names the loaded page. Without
            // it the shell's own page would not match its own path.
            uri.normalize();
            return uri.toString();
        }
        catch (const Poco::Exception&)
        {
            // An address that Poco cannot parse becomes the empty string, which the comparison
            // below treats as no page.
            return std::string();
        }
    };
    const std::string page = normalised(pagePath);
    // The test for empty is needed because two addresses that cannot be parsed both become empty
    // and would otherwise count as the same page.
    return !page.empty() && normalised(Util::utf16ToUtf8(source)) == page;
}

bool isEditorPageSource(const std::u16string& source)
{
    return isPageSource(source, editorPagePath());
}

void setDocumentViewEnvironment(WebViewEnvironment* environment)
{
    // Just the pointer is kept, without ownership: the environment has to live until this is
    // called again with null.
    viewEnvironment = environment;
}

WebViewEnvironment* documentViewEnvironment()
{
    return viewEnvironment;
}

void createDocumentView(DocumentWindows& windows, int tabId)
{
    if (!viewEnvironment)
    {
        LOG_ERR("No browser environment: tab " << tabId << " gets no view");
        return;
    }
    // The tab is passed on by id, as the environment may arrive after the tab has closed. The
    // registry is captured by reference, here and in the view's handlers, so it has to outlive
    // them.
    viewEnvironment->withWebView2Environment([&windows, tabId](ui::EnvironmentId environment)
                                             { environmentArrived(windows, environment, tabId); });
}

void showViewWhenLoaded(DocumentWindows& windows, int tabId)
{
    DocumentTab* tab = windows.findTab(tabId);
    // A missing tab gives a null state too, so the one test of state below covers both and makes
    // reading tab->viewReady valid.
    const WindowState* state = tab ? windows.findWindow(tab->window.load()) : nullptr;
    if (!state || tab->viewReady)
        return;
    // Set before the test for the active tab, so that a tab loaded in the background counts as
    // ready although its view stays hidden.
    tab->viewReady = true;
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!web || state->activeTab != tabId || tab->webView == ui::ViewId::None)
        return;
    web->setVisible(tab->webView, true);
    // A page that finishes loading while the user works in another window becomes visible but does
    // not take the keyboard.
    if (windows.platform().foregroundWindow() != state->hwnd)
        return;
    const DocumentTab* active = windows.findTab(state->activeTab);
    if (active && active->viewReady && active->webView != ui::ViewId::None)
        web->moveFocus(active->webView, ui::FocusReason::Programmatic);
}

void installTabSwitchAccelerator(DocumentWindows& windows, ui::ViewId view)
{
    const std::shared_ptr<ui::WebView> web = windows.platform().webView();
    if (!web)
        return;
    web->onAcceleratorKeyPressed(
        view,
        [&windows, view](ui::AcceleratorKey& key)
        {
            ui::Platform& platform = windows.platform();
            // Key releases pass through, so that a press is not counted a second time when the key
            // comes up.
            if ((key.kind != ui::KeyEventKind::KeyDown &&
                 key.kind != ui::KeyEventKind::SystemKeyDown) ||
                key.virtualKey != ui::VirtualKey::Tab ||
                !platform.isKeyDown(ui::VirtualKey::Control))
                return;
            const std::shared_ptr<ui::WebView> views = platform.webView();
            // The parent is asked for at each key press rather than captured at installation,
            // because the view may have been moved to another window since.
            const ui::WindowHandle parent = views ? views->parentWindow(view) : 0;
            const WindowState* state = windows.findWindow(parent);
            if (!state)
                return;
            if (state->fullScreen)
            {
                key.handled = true;
                return;
            }
            if (state->tabs.size() < 2)
                return;
            const int step = platform.isKeyDown(ui::VirtualKey::Shift) ? -1 : 1;
            // Posted, so that the switch runs after the browser's key event has returned. A step
            // of -1 becomes an unsigned value with all bits set, and the receiver turns it back
            // into -1 through the signed type.
            platform.post(parent, WM_CYCLE_TAB, static_cast<std::uintptr_t>(step));
            key.handled = true;
        });
}
