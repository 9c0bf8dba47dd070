// The two records that the whole shell shares: `DocumentTab`, one tab of a document window (a
// document, the welcome page, the Start page or an account page), and `WindowState`, one
// top-level window of the class "VADO". The registries that hold them, and the operations on
// them, are DocumentWindows.hpp's.
//
// One record for every part of the shell: the bridge, the server connection, saving, closing,
// secondary views, the account, sign-in and Options windows each keep their state of a tab here.
// The account, sign-in and Options code knows some members by other names; each member has one
// name here:
//   integratorOrigin -> webAddress          signInProvider -> providerOrigin
//   openedByPage -> newAccountWindow        pendingLogins -> pendingLoginCount
//   optionsWindow -> settingsWindow         optionsCommandValues -> commandValues
//   loadingPanel (and its font) -> loginCover (loginCoverFont, loginCoverDpi)
//   noticeWindow -> noticeBar               serverOrigins -> editorOrigins
//   serverEditorOrigins -> refusingServers  editorPageOrigin -> editorFrameOrigin
//   keptFormBody -> editorForm              keptFormUrl -> editorFormUrl
//   keptFormPosterKnown -> editorFormHasPoster
//   editorFormBody -> frameFormBody         editorFormUrl -> frameFormUrl
//   the file name -> name                   the window's tab order -> WindowState::tabs
//   WindowState::window -> WindowState::hwnd
// Tabs are keyed by their tab id (`id`, counted from 1) everywhere: in the registry, in a
// window's strip order and in every message that names a tab. `appDocId` is the document's id
// in the document-data registry, which several tabs (a document and its secondary views) share.
//
// A browser view is both the hosted control and its page (platform/ui/WebView.hpp): where a
// view's controller and the view itself are meant, the record holds the one view.
//
// Threads: the UI thread owns every record. The one member read elsewhere is `window`, which
// the tab's reader thread reads to post to the tab's window; it is atomic.
#pragma once

#include "platform/ui/DesktopTypes.hpp"
#include "platform/ui/Types.hpp"
#include "platform/ui/WebView.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

/// What a tab shows.
enum class TabMode : int
{
    Document = 0,
    /// A document just made from a template; a document tab everywhere else.
    NewDocument = 1,
    Welcome = 2,
    StartPage = 3,
    Account = 4,
};

/// One tab. Every member starts zero, null, empty or false unless its comment says otherwise.
/// Not copyable: the registry holds it in place.
struct DocumentTab
{
    DocumentTab() = default;
    DocumentTab(const DocumentTab&) = delete;
    DocumentTab& operator=(const DocumentTab&) = delete;

    /// Whether the tab shows a document (a new one included).
    bool isDocument() const { return mode == TabMode::Document || mode == TabMode::NewDocument; }

    // -- the tab and its window --

    /// The tab id, key of the registry.
    int id = 0;
    /// The document window that holds the tab.
    std::atomic<ui::WindowHandle> window{0};
    /// The window that the tab's page opened (a presentation's second window), closed with the
    /// tab.
    ui::WindowHandle popupWindow = 0;
    /// For a tab of such a window (`isPopup`): the id of the tab whose page opened it.
    int openerTab = 0;
    bool isPopup = false;
    TabMode mode = TabMode::Document;
    /// "writer", "calc", "impress", "draw" or "other" for documents, "welcome" and "starter"
    /// for the welcome and Start pages.
    std::string kind = "other";
    /// The display name (the tab's title), UTF-8.
    std::string name;
    /// The document's URI (a file URI for local documents); empty for the Start page and
    /// account tabs.
    std::string uri;
    /// The key of the document's data, the page's "appdocid" and part of the server handshake;
    /// 0 for a Start page tab.
    int appDocId = 0;

    // -- the server connection --

    /// The emulated client socket to the server, and the pipe whose first end stops the reader
    /// thread; -1 for none.
    int fakeSocket = -1;
    std::array<int, 2> stopPipe{-1, -1};
    /// The reader thread "app2js <appDocId>"; never joinable when the tab is destroyed.
    std::thread app2jsThread;
    /// Reloads made while the server was still unloading the document.
    int reloadAttempts = 0;

    // -- state shown in the strip and the title --

    bool modified = false;
    bool hiddenInStrip = false;
    /// The last preview image the page sent; not empty: the strip may show a preview.
    std::string thumbnail;

    // -- the view --

    /// The tab's browser view (none until made; none again once discarded).
    ui::ViewId webView = ui::ViewId::None;
    /// The view may be shown.
    bool viewReady = false;
    /// The view was discarded to save resources; restored when the tab is shown.
    bool viewDiscarded = false;
    /// The activation counter's value at the tab's last activation.
    std::uint64_t lastActivated = 0;
    /// The tick count when the view was requested.
    std::uint64_t openedAt = 0;
    bool readOnlyNoticeDismissed = false;

    // -- secondary views --

    /// For a secondary view: the id of the tab whose document it shows; 0 for any other tab.
    int primaryTab = 0;
    /// For a secondary view: its number, shown in the window title.
    int viewNumber = 0;
    /// For a primary tab: the number of its next secondary view (the tab itself is view 1),
    /// and the ids of its secondary views in opening order.
    int secondaryViewCounter = 2;
    std::vector<int> secondaryViews;

    // -- saving and closing --

    /// The page said good-bye or cannot be asked: the tab is closing; no reload, no save offer.
    bool closeRequested = false;
    bool saveRunning = false;
    bool closeAfterSave = false;
    bool discardSaveRequested = false;
    bool discardSaveTried = false;
    /// A Start page tab that closes because a document was opened from it.
    bool replacedByDocument = false;
    /// The local copy of a remote document, removed when the tab closes.
    std::string tempFile;

    // -- account tabs --

    /// The integrator's site that the account tab shows (its origin).
    std::string webAddress;
    /// The origin of the site's sign-in provider (https), empty when none is known.
    std::string providerOrigin;
    /// The account window was opened for a page's new-window request.
    bool newAccountWindow = false;
    /// That request was for an empty or "about:" address.
    bool openedBlank = false;
    bool pageLoaded = false;
    bool navigating = false;
    bool loginAnswered = false;
    bool closingAfterRefusedLogin = false;
    bool refusedOtherSiteLogin = false;
    /// A sign-in of this tab has completed.
    bool signInDone = false;
    /// Login requests of the tab handed to the hidden owner window and not yet finished.
    int pendingLoginCount = 0;
    ui::WindowHandle signInWindow = 0;
    ui::WindowHandle settingsWindow = 0;
    /// Command values kept for the Options window, by their key.
    std::map<std::string, std::string> commandValues;
    /// The cover over the view while a sign-in runs (a child with a progress bar as its first
    /// child), its font and the DPI the font was made for.
    ui::WindowHandle loginCover = 0;
    std::optional<ui::Font> loginCoverFont;
    int loginCoverDpi = 0;
    /// The notice bar (class "VADOAccountNotice") and what its action button runs.
    ui::WindowHandle noticeBar = 0;
    std::function<void()> noticeAction;

    // -- the editor frame of an account page --

    /// The frame that shows the shell's editor page; scripts and web messages go to it first.
    ui::FrameId editorFrame = ui::FrameId::None;
    /// The last form posted into an editor frame, the address it went to, and whether it came
    /// with a usable Origin header.
    std::string editorForm;
    std::string editorFormUrl;
    bool editorFormHasPoster = false;
    /// The origins whose editor frame got the shell's editor page.
    std::set<std::string> editorOrigins;
    /// The form the editor frame was filled from, and the address it was posted to.
    std::string frameFormBody;
    std::string frameFormUrl;
    /// The origin of the editor frame's page.
    std::string editorFrameOrigin;
    /// Servers that refuse client document loading: origin -> the last reason.
    std::map<std::string, std::string> refusingServers;

    // -- the server connection's operations (ServerConnection.cpp), UI thread --

    /// Writes one page message (UTF-8, zero-terminated) to the server unchanged when the reader
    /// runs; drops it otherwise, and drops an empty one (an empty packet reads as the end of
    /// the stream).
    void forwardToServer(const char* message);
    /// Tears the connection down (`endServerConnection`); when no reader ran, the document's
    /// data is released too.
    void disconnectFromServer();
    /// Wakes a running reader to end, by closing the UI thread's end of the stop pipe. The
    /// caller joins the reader (`endServerConnection` does both).
    void closeServerConnection();
    /// Ends the connection: a reader thread that is joinable (also one that ended by itself)
    /// is woken and joined, and it has closed the socket and its pipe end; without one, an
    /// unconnected socket is closed here. Afterwards `fakeSocket` and `stopPipe` are -1. True
    /// when a reader ran.
    bool endServerConnection();
};

/// One top-level window of the class "VADO". Every member starts zero, null or false.
struct WindowState
{
    ui::WindowHandle hwnd = 0;
    /// A tabbed document window, with a custom title bar and a tab strip.
    bool hasTabStrip = false;
    /// The window was made for a secondary view; it never becomes the last active one.
    bool holdsSecondaryView = false;
    /// Tab ids in strip order, and the one shown.
    std::vector<int> tabs;
    int activeTab = 0;
    /// The view of the tab-strip page.
    ui::ViewId stripView = ui::ViewId::None;
    /// The strip row is reserved in the layout and the strip is visible.
    bool stripShown = false;
    /// The strip page has loaded.
    bool stripReady = false;
    ui::WindowHandle dropOverlay = 0;
    std::shared_ptr<ui::DropTarget> dropTarget;
    /// The monitors counted when a presentation was last placed.
    unsigned monitorCount = 0;
    /// The rectangle and style kept when full screen was entered, for leaving it.
    ui::Rect savedRect;
    std::uint32_t savedStyle = 0;
    bool fullScreen = false;
    /// The full screen belongs to a presentation placed across monitors.
    bool presenting = false;
    /// A close of the whole window is running, tab by tab.
    bool closing = false;
    /// The tick count at which the armed view discard fires; 0 for none.
    std::uint64_t discardDue = 0;
};
