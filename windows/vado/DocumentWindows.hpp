// The shell's document windows and their tabs: the tab registry (tab id -> `DocumentTab`), the
// window registry (window handle -> `WindowState`), the last active document window, and the
// operations that make windows and tabs, show a tab, name a window after its tab, keep the tab
// strip informed and queue the files to open.
//
// One object for the shell's run, made by start-up with the platform. A window's record exists
// from right after its creation until its WM_NCDESTROY (`windowDestroyed`); a window whose
// creation fails is never registered, so nothing waits for it to close. A tab's record lives
// from `addTab` until the closing code erases it (`eraseTab`). Every operation that is given a
// tab id or a window looks it up again and does nothing when it is gone.
//
// The tab's browser view is made by `createDocumentView` (DocumentView.hpp), requested when a
// tab opens and made later on the UI thread, once the browser environment exists. The
// operations here show, hide, place and focus the views that exist, and post to the strip's
// page once it has one.
//
// The registry lies below the views, the strip, the hover card and the bridge, so it calls
// them through hooks that start-up installs (`installWindowHooks`, Startup.hpp): the tab's
// view, the account tab's view, the window's strip (and a tab torn out of it) and the page
// messages. A hook not
// installed does nothing (a page message is logged and dropped).
//
// Threads: the UI thread only, the thread that makes the registry; nothing is locked. Every
// operation but `platform()` starts with the owner check. Other threads reach a tab by posting
// to its window with the tab id.
#pragma once

#include "common/ProcUtil.hpp"
#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class StringVector;

/// What the registry asks of the tab strip's hover card (HoverCard.hpp's `TabHoverCard`).
class HoverCardControl
{
public:
    virtual ~HoverCardControl() = default;
    /// No hovered tab, the show timer stopped.
    virtual void hide() = 0;
};

/// The window class of every document window, and the product name that titles them.
inline constexpr char16_t DocumentWindowClass[] = u"VADO";
inline constexpr char16_t ProductName[] = u"Tarveldesk";

/// The document window's view-discard timer (see `scheduleDiscard`) and the timer that restores
/// the shown tab's discarded view.
inline constexpr std::uintptr_t DiscardTimer = 2;
inline constexpr std::uintptr_t RestoreViewTimer = 3;

class DocumentWindows
{
public:
    /// Asks for a tab's view; see `setViewRequest`.
    using ViewRequest = std::function<void(int tabId)>;
    /// Told once with an account tab whose view is ready, or null when it got none.
    using AccountReady = std::function<void(DocumentTab* tab)>;
    /// Asks for an account tab's view and hands it `onReady`; see `setAccountViewRequest`.
    using AccountViewRequest = std::function<void(int tabId, AccountReady onReady)>;
    /// Makes the strip view of a new tabbed window; see `setStripRequest`.
    using StripRequest = std::function<void(ui::WindowHandle window)>;
    /// Tears a tab out of its window into a new one; see `setTabTearOut`.
    using TabTearOut = std::function<void(ui::WindowHandle window, int tabId)>;
    /// Handles one message of a page of `tab`; see `setPageMessageHandler`.
    using PageMessageHandler = std::function<void(DocumentTab& tab, std::u16string_view message)>;

    explicit DocumentWindows(ui::Platform& platform);
    ~DocumentWindows();
    DocumentWindows(const DocumentWindows&) = delete;
    DocumentWindows& operator=(const DocumentWindows&) = delete;

    ui::Platform& platform() const { return _platform; }

    // -- the registries --

    /// The tab of that id, or null.
    DocumentTab* findTab(int tabId);
    /// The record of that window, or null.
    WindowState* findWindow(ui::WindowHandle window);
    const std::map<int, DocumentTab>& tabs() const { return _tabs; }
    const std::map<ui::WindowHandle, WindowState>& windows() const { return _windows; }

    /// Enters a window that has just been created (a handle other than 0) in the registry.
    WindowState& registerWindow(ui::WindowHandle window);
    /// WM_NCDESTROY of a registered window: erases its record; when it was the last active
    /// document window, the first remaining tabbed window that holds no secondary view takes
    /// that place, or none.
    void windowDestroyed(ui::WindowHandle window);
    /// Erases a tab's record (its window's strip order is the closing code's).
    void eraseTab(int tabId);

    /// The last active document window (0: none): made by `createDocumentWindow`, moved by the
    /// activation of a tabbed window that holds no secondary view (`windowActivated`).
    ui::WindowHandle lastActiveWindow() const { return _lastActiveWindow; }
    void windowActivated(ui::WindowHandle window);
    /// The number of tab activations so far.
    std::uint64_t activationCount() const { return _activations; }

    // -- tabs --

    /// Adds a tab to `window` with the next tab id (the first is 1): name and URI as given,
    /// `mode`, and the kind "welcome", "starter" or the document kind of the URI's file name
    /// (of `name` when there is no URI); appended to the window's strip order. Neither shows it
    /// nor asks for its view. The tab's `appDocId` stays 0: an id is given where the tab gets
    /// its connection.
    DocumentTab& addTab(WindowState& window, const std::string& name, const std::string& uri,
                        TabMode mode);

    /// Makes the tab the one the window shows: hides the hover card, counts the activation into
    /// its `lastActivated`, arms (or stops) the timer that restores a discarded view, sets the
    /// window's title, sends the strip its tab list and arms the discard of background views in
    /// a second. Nothing for an unknown tab or window.
    void activateTab(ui::WindowHandle window, int tabId);

    /// Shows the window's first Start page tab in strip order, or opens one there.
    void showStartTab(ui::WindowHandle window);
    /// Takes a tab out of the window's strip order (its first occurrence) and shows the next
    /// one: the tab now at its place, or the last; without tabs left the window shows none.
    void removeTabId(ui::WindowHandle window, int tabId);
    /// Activates the tab `step` places from the active one in strip order, wrapping around;
    /// nothing for a window with fewer than two tabs or whose shown tab is not in its strip.
    void cycleTab(ui::WindowHandle window, int step);

    /// Opens a tab for a document (`mode` Document), the welcome page (Welcome: in a window of
    /// its own) or the Start page (StartPage), in `window` or, with 0, in the last active
    /// document window unless that is in full screen, else in a new one. A document already
    /// open in a primary tab (the same file after links and ".." are resolved) is shown instead
    /// (moved out into a new window when a full-screen tab of its window hides it) and the next
    /// queued file asked for. A tab other than the Start page's gets its socket
    /// and application document id; a document goes to the recent files unless it was
    /// recovered without an original. Then the tab is shown and its view requested.
    void openDocumentTab(const std::string& name, const std::string& uri, TabMode mode,
                         ui::WindowHandle window = 0);

    /// Makes a tabbed document window: 0.9 of the primary work area (1200 x 900 when that
    /// cannot be read), at the system's place or centred on `point` (screen coordinates) as if
    /// held by its title bar and kept within that monitor's work area. Shown with the start-up
    /// show command, mirrored for a right-to-left language, themed, and made the last active
    /// document window. Null (logged ERR) when the window cannot be created.
    WindowState* createDocumentWindow(std::optional<ui::Point> point = std::nullopt);

    /// Opens a window for the web site `webAddress` (UTF-8): 0.9 of the primary work area at
    /// the system's place, with the standard title bar and one shown account tab (its
    /// `webAddress` and `newAccountWindow` as given; counted as ready, as the account page
    /// shows itself), then asks for the tab's view, which calls `onCreated` with the tab once
    /// it exists. When the window cannot be created (logged ERR) `onCreated` gets null at once.
    void makeAccountWindow(const std::string& webAddress, bool newAccountWindow,
                           AccountReady onCreated);

    /// Enters full screen on `monitor` (its whole area, without the frame); with
    /// `rememberPlacement` the rectangle and style to return to are kept, else those kept
    /// before stay. Hides the strip and the hover card. Nothing when the window is in full
    /// screen already.
    void enterFullScreen(ui::WindowHandle window, ui::MonitorHandle monitor,
                         bool rememberPlacement);

    /// Returns from full screen to the kept style and rectangle and shows the strip again
    /// where the window should have one. Nothing when the window is not in full screen.
    void leaveFullScreen(ui::WindowHandle window);

    // -- layout, the strip, the title and the discard timer --

    /// Places what the window shows: the frame drawn as deep as the title bar, the strip beside
    /// the caption buttons, every tab's view (and an account tab's login cover) below them and
    /// below the tab's notice bar while that shows.
    void layout(ui::WindowHandle window);

    /// Shows or hides the strip row as the window's state asks (a tabbed window with tabs, not
    /// in full screen; hiding it hides the hover card) and sends the strip its tab list
    /// ("tabsChanged").
    void updateStrip(ui::WindowHandle window);
    /// The tab list that `updateStrip` sends: a JSON array, one object per listed tab in strip
    /// order with "id", "title", "path" (documents only), "docType", "modified", "active" and
    /// "hasThumbnail" in that order.
    std::string stripTabList(const WindowState& state);
    /// Sends {"signal": signal, "args": [args]} to the strip page; nothing without one.
    void postToStrip(const WindowState& state, const std::string& signal, const std::string& args);
    /// The tab strip's hover card once made (HoverCard.hpp's `tabHoverCard` makes it on first
    /// use), else null.
    HoverCardControl* hoverCard() const;
    /// Keeps the hover card for the registry's run.
    void setHoverCard(std::unique_ptr<HoverCardControl> card);
    /// Hides the hover card: no hovered tab, its show timer stopped. Nothing before its first
    /// use.
    void hideHoverCard();
    /// Arms the window's discard timer to fire within `delay` unless it is armed to fire
    /// sooner. Only for tabbed windows; nothing when the live-view limit is 0.
    void scheduleDiscard(WindowState& state, std::chrono::milliseconds delay);

    // -- the queue of files to open --

    /// Queues the arguments (file URIs or paths) at the back of ShellValues::filesToOpen and
    /// has the hidden owner window open the first when the queue was empty; an empty list asks
    /// it for a new window instead.
    void queueFilesToOpen(const StringVector& arguments);
    /// Removes the front entry (its reader is done with it).
    void popQueuedFile();

    // -- the title bar's theme --

    /// Gives the window a dark or light title bar: the app's dark-mode setting when the user
    /// chose one, else the system's ("AppsUseLightTheme" other than 1 is dark). A tabbed
    /// window's caption takes the matching colour. False (logged DBG) when the frame refused.
    bool applyTitleBarTheme(ui::WindowHandle window);
    /// Whether the last theme decided was dark (static controls are coloured by it).
    bool darkTitle() const { return _darkTitle; }

    // -- hooks: what the layers above do for the registry --

    /// Sets how a tab's view is asked for (start-up: `createDocumentView` at once, which waits
    /// for the browser environment); tests record the requests instead.
    void setViewRequest(ViewRequest request) { setHook(_viewRequest, std::move(request)); }
    /// Sets how an account tab's view is asked for (start-up: `createAccountView`,
    /// AccountServices.hpp); tests keep the request and answer it themselves. Without one the
    /// caller is told null at once.
    void setAccountViewRequest(AccountViewRequest request)
    {
        setHook(_accountViewRequest, std::move(request));
    }
    /// Sets how a new tabbed window gets its strip (start-up: `createTabStrip`, TabStrip.hpp).
    void setStripRequest(StripRequest request) { setHook(_stripRequest, std::move(request)); }
    /// Sets how a document shown again comes out of a full-screen window that hides it
    /// (start-up: `moveTabToNewWindow`, TabStrip.hpp).
    void setTabTearOut(TabTearOut tearOut) { setHook(_tabTearOut, std::move(tearOut)); }
    /// Sets where the pages' messages go (start-up: the bridge's `processMessage`).
    void setPageMessageHandler(PageMessageHandler handler)
    {
        setHook(_pageMessageHandler, std::move(handler));
    }
    /// Asks for the view of the tab `tabId` as opening a tab does (a discarded view comes back
    /// this way).
    void requestView(int tabId);
    /// Hands one message of a page of `tab` to the page-message handler: the views and the
    /// Options window take their pages' messages here. The tab need not be in the registry.
    void handlePageMessage(DocumentTab& tab, std::u16string_view message);

private:
    ui::Platform& _platform;
    ProcUtil::ThreadOwner _owner;
    std::map<int, DocumentTab> _tabs;
    std::map<ui::WindowHandle, WindowState> _windows;
    ui::WindowHandle _lastActiveWindow = 0;
    int _nextTabId = 1;
    std::uint64_t _activations = 0;
    bool _darkTitle = false;
    ViewRequest _viewRequest;
    std::unique_ptr<HoverCardControl> _hoverCard;
    AccountViewRequest _accountViewRequest;
    StripRequest _stripRequest;
    TabTearOut _tabTearOut;
    PageMessageHandler _pageMessageHandler;

    /// The platform's browser control, or null.
    ui::WebView* webView() const;
    /// The owner check, then `slot` takes `hook`.
    template <typename Hook> void setHook(Hook& slot, Hook hook)
    {
        _owner.check();
        slot = std::move(hook);
    }

    /// The primary tab that already shows the document at `uri`, or null.
    DocumentTab* findOpenDocument(const std::string& uri);
    /// Makes and registers the welcome page's window; null when it cannot be created.
    WindowState* createWelcomeWindow();
    /// Registers a new window and shows it with the start-up show command.
    WindowState& showNewWindow(ui::WindowHandle window);
    /// A top-level "VADO" window of 0.9 of the primary work area (1200 x 900 when that cannot
    /// be read) at the system's place, not created yet.
    ui::WindowCreation overlappedWindowCreation();
};

/// The window title for a tab: "<name> - Tarveldesk", "<name> (view <n>) - Tarveldesk" for a
/// secondary view, "Tarveldesk" for a tab without a name. An account page without an editor
/// frame takes its page's title from `webView`, "Tarveldesk" when it has none.
[[nodiscard]] std::u16string updateWindowTitle(const DocumentTab& tab,
                                               const ui::WebView* webView = nullptr);

/// Whether the shell shows itself dark: the app's dark-mode setting when the user chose one,
/// else the system's ("AppsUseLightTheme" readable and other than 1).
[[nodiscard]] bool darkThemeApplies(const ui::Platform& platform);

/// How many document views are kept live (VADO_LIVE_VIEWS, read once): 5 when the variable is
/// unset or not a whole non-negative decimal number; 0 keeps every view.
[[nodiscard]] int liveViewLimit();
/// The limit that a value of VADO_LIVE_VIEWS gives (null: unset).
[[nodiscard]] int parseLiveViewLimit(const char* value);
