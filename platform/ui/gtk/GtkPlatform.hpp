// The GTK back end of the platform: real windows on the desktop's display, with the WebKitGTK
// browser control (GtkWebView.hpp) placed in them.
//
// - The UI thread runs the GLib main loop of the default context. The platform's own queue
//   (posts, dispatched functions and the sends of other threads) is one source of that
//   context, made ready from any thread (a wake-up of the context), so posts keep their order
//   with dispatched functions, sends go first, and every loop GTK runs (a dialog's, a drag's)
//   dispatches them. A nested modal loop is a nested GMainLoop, quit when its condition holds.
// - Timers are GLib time sources on the real clock; a timer's WM_TIMER is delivered when its
//   source fires, so a late one is never doubled.
// - Windows live on the UI thread only. A top-level window is a GtkWindow whose content is a
//   GtkOverlay; a child window is a GtkOverlay laid in its parent's overlay at its rectangle.
//   The base of every overlay is a drawing area that shows what the window painted (fillRect,
//   paintBitmap) over its class background; web views and child windows lie above it.
//   Geometry is kept in the platform's records (WindowModel.hpp) in the layer's pixels (the
//   display's scale factor applied), so readers on any thread see what was set; a size the window
//   manager or the user gives a top-level window arrives as WM_SIZE (and WM_MOVE where it moved
//   with it).
// - Other threads post and send to the UI thread's windows; a dialog or a clipboard call made
//   on another thread is run by the UI thread while the caller waits.
//
// Threads: as `Platform`; `overlayOf`, `toplevelOf`, `gtkWebView` on the UI thread.
#pragma once

#include "common/Mutex.hpp"
#include "platform/ui/Platform.hpp"

#include <gtk/gtk.h>

#include <deque>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace ui
{

class GtkWebView;

class GtkPlatform final : public Platform
{
public:
    /// Opens the display the environment names (GTK's initialisation) and makes the platform on
    /// the calling thread, which becomes the UI thread: null, with `error` saying what is
    /// missing, when there is no display to open.
    static std::unique_ptr<GtkPlatform> open(std::string& error);
    ~GtkPlatform() override;

    /// The GtkOverlay that holds a window's content (null for no window): web views and child
    /// windows are laid in it. UI thread.
    GtkWidget* overlayOf(WindowHandle window) const;
    /// The GtkWindow of the top-level window that `window` is (or lies in); null for none. UI
    /// thread.
    GtkWindow* toplevelOf(WindowHandle window) const;
    /// The window whose overlay is `widget` or holds it; 0 for none. UI thread.
    WindowHandle windowOfWidget(GtkWidget* widget) const;
    /// Lets the windows' drop handling take the files dragged onto a web view's widget, which
    /// the engine would take otherwise. UI thread.
    void takeFileDrops(GtkWidget* view);
    /// The browser control, also reached as `webView()`.
    GtkWebView& gtkWebView() { return *_webView; }

    /// What the window's client area shows of its own painting (fillRect, paintBitmap, the
    /// class background), as a bitmap; nullopt for no window. UI thread.
    std::optional<Bitmap> paintedForTest(WindowHandle window) const;
    /// Lets GTK run what it has queued (events, redraws) and the platform's queue, without
    /// waiting. UI thread.
    void flushForTest();

protected:
    void doCreateWindow(WindowHandle window, const WindowCreation& creation) override;
    void doWindowGone(WindowHandle window) override;
    void doSetWindowText(WindowHandle window, const std::u16string& text) override;
    void doSetStyle(WindowHandle window, std::uint32_t style) override;
    void doSetExStyle(WindowHandle window, std::uint32_t exStyle) override;
    void doSetWindowPos(WindowHandle window, const Rect& rect, std::uint32_t flags) override;
    void doShowWindow(WindowHandle window, ShowCommand command, bool activated) override;
    std::optional<Point> doCursorPos() const override;
    void doSetForegroundWindow(WindowHandle window) override;
    void doSetFocusWindow(WindowHandle window) override;

    bool doPost(std::thread::id thread, Message message) override EXCLUDES(_queueMutex);
    std::optional<LResult> doSend(std::thread::id thread, Message message,
                                  std::optional<std::chrono::milliseconds> timeout) override
        EXCLUDES(_queueMutex);
    bool doDispatch(std::function<void()> fn) override EXCLUDES(_queueMutex);
    void doRunLoop(const std::function<bool()>& done) override EXCLUDES(_queueMutex);
    std::size_t doPumpPending() override EXCLUDES(_queueMutex);
    bool doWaitPumpingSends(const std::function<bool()>& done,
                            std::chrono::milliseconds timeout) override EXCLUDES(_queueMutex);
    void doWake() override EXCLUDES(_queueMutex);

    void doSetTimer(WindowHandle window, std::uintptr_t id,
                    std::chrono::milliseconds period) override;
    bool doKillTimer(WindowHandle window, std::uintptr_t id) override;
    std::uint64_t doTickCount() const override;

    MessageBoxResult doMessageBox(WindowHandle owner, const std::u16string& text,
                                  const std::u16string& caption,
                                  const MessageBoxStyle& style) override;
    int doTaskDialog(const TaskDialog& dialog) override;
    std::uintptr_t doTrackPopupMenu(WindowHandle owner, const PopupMenu& menu,
                                    Point point) override;
    FileDialogResult doShowSaveDialog(const SaveFileDialog& dialog) override;
    FileDialogResult doShowOpenDialog(const OpenFileDialog& dialog) override;
    CheckListResult doCheckListDialog(const CheckListDialog& dialog) override;
    CredentialPromptResult doPromptForCredentials(const CredentialPrompt& prompt) override;
    bool doUnpackCredentials(const CredentialAnswer& answer, std::span<char16_t> userName,
                             std::span<char16_t> password, std::string& error) override;

    std::vector<MonitorInfo> doMonitors() const override;
    int doSystemMetric(SystemMetric metric, int dpi) const override;
    std::uint32_t doSystemColor(SystemColor color) const override;
    std::optional<Font> doMessageFont(int dpi) const override;
    Size doMeasureText(const std::u16string& text, const Font& font, int dpi) const override;
    Size doMeasureWrappedText(const std::u16string& text, const Font& font, int dpi,
                              int width) const override;

    bool doSetDwmAttribute(WindowHandle window, DwmAttribute attribute,
                           std::uint32_t value) override;
    void doExtendFrameIntoClientArea(WindowHandle window, const Margins& margins) override;
    std::optional<Rect> doCaptionButtonBounds(WindowHandle window) const override;
    std::optional<LResult> doFrameHitTest(WindowHandle window, Point point) const override;
    void doFillRect(WindowHandle window, const Rect& rect, std::uint32_t color) override;
    std::optional<Bitmap> doCreateBitmap(Size size) override;
    void doDrawText(Bitmap& bitmap, const std::u16string& text, const Font& font, const Rect& rect,
                    std::uint32_t color, std::uint32_t format) override;
    void doPaintBitmap(WindowHandle window, const Bitmap& bitmap, Point at) override;
    void doSetLayeredAlpha(WindowHandle window, std::uint8_t alpha) override;
    bool doIsKeyDown(VirtualKey key) const override;

    std::optional<RegistryValue> doReadRegistry(RegistryRoot root, const std::u16string& key,
                                                const std::u16string& name) const override;
    std::optional<std::u16string> doKnownFolder(KnownFolder folder) const override;
    std::u16string doUserDisplayName() const override;
    std::u16string doUserName() const override;
    bool doIsElevated() const override;

    LaunchResult doLaunchProcess(const LaunchRequest& request) override;
    bool doShellOpen(WindowHandle owner, const std::u16string& target) override;
    bool doRevealInFolder(const std::u16string& path) override;
    std::u16string doContentTypeOfExtension(const std::u16string& extension) const override;

    ClipboardFormat doRegisterClipboardFormat(const std::u16string& name) override;
    std::u16string doClipboardFormatName(ClipboardFormat format) const override;
    bool doOpenClipboard(WindowHandle owner) override;
    bool doCloseClipboard() override;
    bool doEmptyClipboard() override;
    bool doSetClipboardData(ClipboardFormat format, std::optional<Bytes> data) override;
    std::optional<Bytes> doClipboardData(ClipboardFormat format) override;
    std::vector<ClipboardFormat> doClipboardFormats() const override;
    WindowHandle doClipboardOwner() const override;

    void doRegisterDropTarget(WindowHandle window, std::shared_ptr<DropTarget> target) override;
    bool doRevokeDropTarget(WindowHandle window) override;
    void doDragAcceptFiles(WindowHandle window, bool accept) override;

    void doWindowDestroying(WindowHandle window) override;

    // ---- implementation details ----
private:
    struct Queue;
    struct Clipboard;
    struct QueueSource;
    struct ClipboardDeleter
    {
        void operator()(Clipboard* clipboard) const;
    };
    /// The widgets of a window (UI thread).
    struct Widgets
    {
        /// The GtkWindow of a top-level window; null for a child.
        GtkWidget* toplevel = nullptr;
        GtkWidget* overlay = nullptr;
        /// The base of the overlay: draws `painted` over the background.
        GtkWidget* canvas = nullptr;
        /// What the window painted, the size of its client area (null before its first paint).
        cairo_surface_t* painted = nullptr;
        /// The sizes asked of a top-level window whose configure events have not come yet.
        std::deque<std::pair<int, int>> askedSizes;
        /// The opacity of a layered window.
        std::uint8_t alpha = 255;
        std::shared_ptr<DropTarget> dropTarget;
        bool acceptFiles = false;
        /// A drag is over the window, and it dropped (GTK gives the data later).
        bool dragInside = false;
        bool dropping = false;
    };
    struct DropEvents;
    /// Places a new top-level window that asked for the system's place within the work area.
    void placeInWorkArea(WindowHandle window);

    GtkPlatform();

    /// Runs `fn` on the UI thread: at once there, else through the queue while the caller
    /// waits. False when the platform shuts down first (`fn` then not run).
    bool runOnUiThread(const std::function<void()>& fn) EXCLUDES(_queueMutex);
    /// Queues a post or function for the UI thread and wakes it; false once the queue closed.
    bool enqueue(QueuedItem item) EXCLUDES(_queueMutex);
    /// Makes the queue's source ready and wakes the context.
    void markReady();
    /// Runs the sends waiting now; how many.
    std::size_t runSends() EXCLUDES(_queueMutex);
    /// Runs the oldest post or function; false when there was none.
    bool runOnePost() EXCLUDES(_queueMutex);
    /// Runs the queue's sends and then at most `posts` posts; how many items ran.
    std::size_t runQueue(std::size_t posts) EXCLUDES(_queueMutex);
    /// Quits every nested loop whose condition holds now (every one once shutting down);
    /// whether the innermost one was quit.
    bool checkLoops() EXCLUDES(_queueMutex);
    static gboolean sourcePrepare(GSource* source, gint* timeout);
    static gboolean sourceCheck(GSource* source);
    static gboolean sourceDispatch(GSource* source, GSourceFunc callback, gpointer data);
    static gboolean timerFired(gpointer data);
    void killTimersOf(WindowHandle window);

    /// The GTK side of windows (GtkWindows.cpp).
    Widgets* widgetsOf(WindowHandle window) const;
    void makeWidgets(WindowHandle window, const WindowCreation& creation);
    void destroyAllWidgets();
    /// Lays the window's widgets out as its state says.
    void applyGeometry(WindowHandle window);
    /// The painted surface of the window, made (or remade at the client's size) on demand.
    cairo_surface_t* paintSurface(WindowHandle window);
    static gboolean drawCanvas(GtkWidget* widget, cairo_t* cairo, gpointer platform);
    static gboolean toplevelConfigured(GtkWidget* widget, GdkEventConfigure* event,
                                       gpointer platform);
    static gboolean toplevelDeleted(GtkWidget* widget, GdkEvent* event, gpointer platform);
    static gboolean toplevelFocused(GtkWidget* widget, GdkEventFocus* event, gpointer platform);
    static gboolean toplevelKey(GtkWidget* widget, GdkEventKey* event, gpointer platform);
    /// The user moved or sized a top-level window, or it became active.
    void userConfigured(WindowHandle window, const Rect& rect);
    void userActivated(WindowHandle window, bool active);
    /// A key reached a top-level window: WM_HOTKEY posted when it is a registered one.
    bool hotKeyPressed(std::uint32_t modifiers, unsigned keyval);
    /// Drag and drop of "text/uri-list" on a window's widgets (GtkDragDrop.cpp).
    void enableDrop(WindowHandle window);
    /// A point of a window's widget (GTK pixels) on the screen (the layer's).
    Point screenPointOf(WindowHandle window, int x, int y) const;
    /// The display's scale factor (layer pixels per GTK pixel).
    int scale() const { return _scale; }

    /// The clipboard (GtkClipboard.cpp).
    static Clipboard* makeClipboard(GtkPlatform& platform);

    const std::shared_ptr<GtkWebView> _webView;
    int _scale = 1;
    std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();

    mutable Mutex _queueMutex;
    std::unique_ptr<Queue> _queue GUARDED_BY(_queueMutex);
    /// Signalled under `_queueMutex` for the waits of other threads (answered sends, new sends
    /// for the UI thread's `waitPumpingSends`, wake-ups, the end).
    ConditionVariable _queueChanged;
    QueueSource* _source = nullptr;
    /// The nested loops running on the UI thread, innermost last, with their conditions (UI
    /// thread only).
    std::vector<std::pair<GMainLoop*, const std::function<bool()>*>> _loops;

    /// UI thread only: widgets and timers of each window.
    std::map<WindowHandle, std::unique_ptr<Widgets>> _widgets;
    std::map<std::pair<WindowHandle, std::uintptr_t>, unsigned> _timers;

    std::uint64_t _timersFired = 0;

    std::unique_ptr<Clipboard, ClipboardDeleter> _clipboard;
};

} // namespace ui
