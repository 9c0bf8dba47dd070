// The desktop shell's window system: windows, message queues, timers, monitors, dialogs, the
// clipboard, drag and drop and the other services of the desktop, behind one narrow interface.
//
// `Platform` is the public face: non-virtual calls that check their arguments (a valid handle,
// a caller on the thread that owns the window), log what fails, and hand the work to the
// protected hooks of a back end. Back ends live side by side in this folder: the headless one
// (HeadlessPlatform.hpp: deterministic, in-process, no display), used by the tests and by the
// program where there is no desktop; a windowing one joins them later through the same hooks.
//
// The model:
// - A window is named by a `WindowHandle`, a plain integer (0 = none). Handles are never
//   reused, so a message that names a window that has gone finds nothing.
// - Each window belongs to the thread that created it. Its procedure (that of its class) runs
//   on that thread only: when it pumps its queue (`runLoop`, `pumpPending`, a dialog's modal
//   loop, `waitPumpingSends`) or when that thread itself calls `send`.
// - Every thread that owns windows, pumps or sends has one queue. Posts are FIFO per sender; a
//   cross-thread `send` waits until the owner pumps (also inside a nested loop), and the
//   waiting sender meanwhile answers the sends made to its own windows, so two threads that
//   send to each other never deadlock. `dispatch(fn)` queues a function for the UI thread.
// - A posted `Payload` owns its data and goes with its message: freed after the procedure
//   returns, at once when the post fails, and undelivered when the message finds its window
//   gone. A procedure that must keep the data moves it out of the payload.
// - `destroyWindow` runs WM_DESTROY and then WM_NCDESTROY synchronously (owned windows first,
//   children between the two); after WM_NCDESTROY nothing is delivered to the window, its
//   queued messages are freed undelivered, its timers stop and its user data is released.
// - Text crossing the layer is UTF-16 (`std::u16string`).
//
// Back ends differ in where they let windows live: the headless one on any thread that pumps;
// a windowing one on the UI thread only, running its main loop there (nested loops are
// iterations of the same loop, posts from other threads are its idle sources, timers its time
// sources), and dialogs asked for from another thread shown by the UI thread while the caller
// waits. The shell creates windows on the UI thread only, so it fits both.
//
// Threads: the UI thread is the one that made the platform object, which outlives every thread
// that calls it. Each call says where it may be made; "owner thread" means the thread that owns
// the window named by the call, "any thread" anywhere. Hooks are called with no lock of this
// class held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Mutex.hpp"
#include "platform/ui/DesktopTypes.hpp"
#include "platform/ui/DialogTypes.hpp"
#include "platform/ui/Types.hpp"
#include "platform/ui/WindowModel.hpp"

namespace ui
{

class WebView; // platform/ui/WebView.hpp: the browser control, reached through `webView()`.

/// What a back end's queue holds: a posted message, or a dispatched function (`fn` set).
struct QueuedItem
{
    Message message;
    std::function<void()> fn;
};

/// The platform: see the top of this header.
class Platform
{
public:
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    virtual ~Platform();

    // -- threads --

    /// Whether the caller is the UI thread. Any thread.
    bool isUiThread() const noexcept { return std::this_thread::get_id() == _uiThread; }
    /// The UI thread's id. Any thread.
    std::thread::id uiThread() const noexcept { return _uiThread; }

    // -- window classes and windows --

    /// Registers a class. False (logged WRN) when its name is empty, already registered or it
    /// has no procedure. The system's own controls are registered from the start: "BUTTON" (a
    /// push button), "STATIC" (its text, centred) and "PROGRESSBAR" (a bar that runs a marquee:
    /// work goes on, its end unknown). Any thread.
    bool registerClass(const WindowClass& windowClass) EXCLUDES(_mutex);
    /// Makes a window owned by the calling thread: sets its user data, runs WM_CREATE; a
    /// procedure that answers WM_CREATE with -1 vetoes it (the window is destroyed again).
    /// 0 (logged) for an unknown class, a parent or owner that is no window, or a veto.
    WindowHandle createWindow(const WindowCreation& creation) EXCLUDES(_mutex);
    /// Destroys a window and what it owns (see the top). False for no window, one of another
    /// thread (logged ERR) or one already being destroyed. Owner thread.
    bool destroyWindow(WindowHandle window) EXCLUDES(_mutex);
    /// Whether `window` exists (until its WM_NCDESTROY has run). Any thread.
    bool isWindow(WindowHandle window) const EXCLUDES(_mutex);
    /// The thread that owns `window`; nullopt for none. Any thread.
    std::optional<std::thread::id> ownerThread(WindowHandle window) const EXCLUDES(_mutex);
    /// The window's class name, parent, owner, or the windows whose parent (owner) it is, in
    /// creation order; empty / 0 for no window. Any thread.
    std::u16string className(WindowHandle window) const EXCLUDES(_mutex);
    WindowHandle parent(WindowHandle window) const EXCLUDES(_mutex);
    WindowHandle owner(WindowHandle window) const EXCLUDES(_mutex);
    std::vector<WindowHandle> children(WindowHandle window) const EXCLUDES(_mutex);
    std::vector<WindowHandle> ownedWindows(WindowHandle window) const EXCLUDES(_mutex);
    /// The first top-level window of the class (and, when `text` is given, with that text); 0
    /// for none. Any thread.
    WindowHandle findWindow(const std::u16string& className,
                            const std::optional<std::u16string>& text = std::nullopt) const
        EXCLUDES(_mutex);
    /// The user data (null for none or no window). Any thread; the record it points to belongs
    /// to the window's thread.
    std::shared_ptr<void> userData(WindowHandle window) const EXCLUDES(_mutex);
    template <typename T> std::shared_ptr<T> userDataAs(WindowHandle window) const
    {
        return std::static_pointer_cast<T>(userData(window));
    }
    /// The control id the window was made with (0 for none or no window). Any thread.
    std::uint32_t controlId(WindowHandle window) const EXCLUDES(_mutex);
    /// Replaces the user data; the previous value is released. Owner thread.
    bool setUserData(WindowHandle window, std::shared_ptr<void> data) EXCLUDES(_mutex);

    /// Text, styles and geometry. Readers: any thread; empty / nullopt / 0 for no window.
    /// Writers: owner thread; false for no window or another thread's.
    std::u16string windowText(WindowHandle window) const;
    bool setWindowText(WindowHandle window, const std::u16string& text);
    std::uint32_t style(WindowHandle window) const;
    std::uint32_t exStyle(WindowHandle window) const;
    bool setStyle(WindowHandle window, std::uint32_t style);
    bool setExStyle(WindowHandle window, std::uint32_t exStyle);
    /// The window's rectangle in screen coordinates (a child's in its parent's client
    /// coordinates), and its client rectangle (origin 0, 0).
    std::optional<Rect> windowRect(WindowHandle window) const;
    std::optional<Rect> clientRect(WindowHandle window) const;
    /// Moves and sizes (a change of size sends WM_SIZE, of position WM_MOVE; so does a
    /// `showWindow` that maximises or restores).
    bool setWindowPos(WindowHandle window, const Rect& rect, std::uint32_t flags);
    /// Shows, hides, maximises, minimises or restores; whether the window was visible before
    /// (nullopt for no window or another thread's).
    std::optional<bool> showWindow(WindowHandle window, ShowCommand command);
    bool isVisible(WindowHandle window) const;
    bool isZoomed(WindowHandle window) const;
    bool isIconic(WindowHandle window) const;
    /// The foreground window (0: none) and the window with the keyboard focus. Any thread.
    WindowHandle foregroundWindow() const;
    bool setForegroundWindow(WindowHandle window);
    WindowHandle focusWindow() const;
    /// Gives `window` the focus (WM_KILLFOCUS to the previous, WM_SETFOCUS to it). Owner
    /// thread.
    bool setFocus(WindowHandle window);

    /// The top-level windows (no parent), in creation order. Any thread.
    std::vector<WindowHandle> topLevelWindows() const EXCLUDES(_mutex);
    /// The top-level window that `window` is a child (grandchild, ...) of; itself when it is
    /// top-level; 0 for no window. Any thread.
    WindowHandle rootWindow(WindowHandle window) const;
    /// A point in the window's client coordinates in screen coordinates, and back; nullopt for
    /// no window. The client x of a mirrored window (WS_EX_LAYOUTRTL) runs from its right edge
    /// leftwards, 0 being the rightmost column. Any thread.
    std::optional<Point> clientToScreen(WindowHandle window, Point point) const;
    std::optional<Point> screenToClient(WindowHandle window, Point point) const;
    /// The visible top-level window at a screen point (the foreground one where several are);
    /// 0 for none. Any thread.
    WindowHandle windowFromPoint(Point point) const;
    /// Where the mouse is, in screen coordinates; nullopt when it cannot be read. Any thread.
    std::optional<Point> cursorPos() const;

    /// What a procedure passes on: WM_CLOSE destroys the window, WM_NCHITTEST answers the
    /// client area (1), everything else 0. Owner thread.
    LResult defaultProcedure(Message& message);

    // -- messages and queues --

    /// Queues a message for `window`'s thread. False when there is no such window (also once
    /// its WM_NCDESTROY has begun) or the platform is shutting down; the payload is then freed
    /// here. Any thread.
    bool post(WindowHandle window, std::uint32_t id, std::uintptr_t wParam = 0,
              std::intptr_t lParam = 0, Payload payload = {});
    /// Runs the window's procedure with the message and returns its answer: at once on the
    /// owner thread, else when the owner thread next pumps, the caller answering sends to its
    /// own windows while it waits. nullopt when there is no such window, it went before its
    /// thread took the message, or the platform shut down meanwhile. Any thread.
    std::optional<LResult> send(WindowHandle window, std::uint32_t id, std::uintptr_t wParam = 0,
                                std::intptr_t lParam = 0, Payload payload = {});
    /// `send`, but a cross-thread send gives up after `timeout` (nullopt; the owner thread
    /// may still take the message later). Any thread.
    std::optional<LResult> sendTimeout(WindowHandle window, std::uint32_t id, std::uintptr_t wParam,
                                       std::intptr_t lParam, Payload payload,
                                       std::chrono::milliseconds timeout);
    /// Queues `fn` for the UI thread, in FIFO with the UI thread's posts. False (and `fn`
    /// destroyed unrun) when the platform is shutting down. Any thread.
    bool dispatch(std::function<void()> fn);

    /// Pumps the calling thread's queue (sends, posts, dispatched functions, due timers) until
    /// `done` holds, checked before waiting and after each item (whoever makes it true from
    /// another thread calls `wake()`). Called again inside a procedure it is a nested (modal)
    /// loop that keeps dispatching. Any thread.
    void runLoop(const std::function<bool()>& done);
    /// Runs what the calling thread's queue holds now, and the timers due now, without
    /// waiting; the number of items run. Any thread.
    std::size_t pumpPending();
    /// Waits until `done` holds or `timeout` passes, answering the sends to the calling
    /// thread's windows meanwhile (posts wait). `done` is checked whenever the thread wakes:
    /// whoever makes it true calls `wake()`. False on the time-out. Any thread.
    bool waitPumpingSends(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    /// Wakes every thread waiting in `runLoop` or `waitPumpingSends`, to check its condition.
    /// Any thread.
    void wake();

    // -- timers and the clock --

    /// Starts (or, for an id the window has already, restarts with the new period) a timer
    /// that posts WM_TIMER (wParam = id) to `window` each `period`; a WM_TIMER not yet taken
    /// is not doubled. Owner thread; false for no window or a period below 1 ms.
    bool setTimer(WindowHandle window, std::uintptr_t id, std::chrono::milliseconds period);
    /// Stops a timer; false when the window has none of that id. Owner thread.
    bool killTimer(WindowHandle window, std::uintptr_t id);
    /// Milliseconds since an arbitrary start, on the back end's (injectable) clock. Any thread.
    std::uint64_t tickCount() const;

    // -- dialogs --

    /// A modal message box owned by `owner` (0: none) on the calling thread; posts keep being
    /// dispatched while it is open. Any thread.
    MessageBoxResult messageBox(WindowHandle owner, const std::u16string& text,
                                const std::u16string& caption, const MessageBoxStyle& style);

    /// A task dialog on the calling thread: the id of the pressed button (IDCANCEL when it
    /// was closed), 0 when it could not be shown. Posts keep being dispatched meanwhile. Any
    /// thread.
    int taskDialog(const TaskDialog& dialog);
    /// Shows `menu` at `point` (screen coordinates) for `owner` and returns the command of the
    /// chosen item, 0 for none (dismissed, or a grayed item or separator). Posts keep being
    /// dispatched while it is open, so the owner may be gone when it returns. Owner thread.
    std::uintptr_t trackPopupMenu(WindowHandle owner, const PopupMenu& menu, Point point);
    /// The Save dialog: at most one path. Any thread (the engine's asks from its own).
    FileDialogResult showSaveDialog(const SaveFileDialog& dialog);
    /// The Open dialog: the chosen paths in order. Any thread.
    FileDialogResult showOpenDialog(const OpenFileDialog& dialog);
    /// The check-list dialog (see `CheckListDialog`). Any thread.
    CheckListResult checkListDialog(const CheckListDialog& dialog);
    /// A modal prompt for a user name and password owned by `prompt.owner` (0: none) on the
    /// calling thread. Posts keep being dispatched while it is open, so the owner may be gone
    /// when it returns. Any thread.
    CredentialPromptResult promptForCredentials(const CredentialPrompt& prompt);
    /// Reads the user name and password of a prompt's packed answer into the caller's buffers,
    /// each text followed by a NUL within its buffer. False, with `error` the host's name of
    /// why and both buffers zeroed, when the answer cannot be read or a text does not fit. Any
    /// thread.
    bool unpackCredentials(const CredentialAnswer& answer, std::span<char16_t> userName,
                           std::span<char16_t> password, std::string& error);

    // -- monitors, metrics, fonts, colours --

    /// Every display monitor, the primary first. Any thread.
    std::vector<MonitorInfo> monitors() const;
    /// The monitor with the largest part of the window (of the point, the rectangle); when none
    /// has any, `fallback` decides. Any thread.
    MonitorHandle monitorFromWindow(WindowHandle window, MonitorDefault fallback) const;
    MonitorHandle monitorFromPoint(Point point, MonitorDefault fallback) const;
    MonitorHandle monitorFromRect(const Rect& rect, MonitorDefault fallback) const;
    std::optional<MonitorInfo> monitorInfo(MonitorHandle monitor) const;
    /// The DPI of the window's monitor (its nearest); 0 for no window. Any thread.
    int dpiForWindow(WindowHandle window) const;
    /// The DPI the system started with (the primary monitor's). Any thread.
    int systemDpi() const;
    /// A size metric for `dpi`. Any thread.
    int systemMetric(SystemMetric metric, int dpi) const;
    std::uint32_t systemColor(SystemColor color) const;
    /// The system's message font for `dpi`; nullopt when it cannot be read. Any thread.
    std::optional<Font> messageFont(int dpi) const;
    /// The extent of one line of `text` in `font` at `dpi`. Any thread.
    Size measureText(const std::u16string& text, const Font& font, int dpi) const;
    /// The extent of `text` in `font` at `dpi` broken into lines at its spaces and line breaks
    /// to fit `width` (a word longer than that keeps a line of its own and overflows it): the
    /// widest line by the lines' height. Empty text has no extent. Any thread.
    Size measureWrappedText(const std::u16string& text, const Font& font, int dpi, int width) const;

    // -- window frame and appearance --

    /// Sets a frame attribute of a top-level window; false also when the window manager
    /// refuses it. Owner thread.
    bool setDwmAttribute(WindowHandle window, DwmAttribute attribute, std::uint32_t value);
    /// Draws the frame `margins` deep into the client area. Owner thread.
    bool extendFrameIntoClientArea(WindowHandle window, const Margins& margins);
    /// The caption buttons' rectangle in the window's coordinates; nullopt without one.
    std::optional<Rect> captionButtonBounds(WindowHandle window) const;
    /// What the frame drawn into the client area answers for a screen point: HTMINBUTTON,
    /// HTMAXBUTTON or HTCLOSE over its caption buttons; nullopt elsewhere and for no window.
    /// Any thread.
    std::optional<LResult> frameHitTest(WindowHandle window, Point point) const;
    /// Fills a rectangle of the window's client area with a colour (0x00BBGGRR), as WM_PAINT
    /// draws. Owner thread.
    bool fillRect(WindowHandle window, const Rect& rect, std::uint32_t color);
    /// A bitmap of `size` with every byte 0; nullopt when it cannot be made (an empty or
    /// negative size, or the system's refusal). Any thread.
    std::optional<Bitmap> createBitmap(Size size);
    /// Draws `text` into the bitmap within `rect` (one line, or with DT_WORDBREAK the lines
    /// `measureWrappedText` gives for the rectangle's width), in `font` and the colour
    /// (0x00BBGGRR) on a transparent background, laid out by `format` (TextFormat bits). False
    /// for a bitmap without pixels. Any thread.
    bool drawText(Bitmap& bitmap, const std::u16string& text, const Font& font, const Rect& rect,
                  std::uint32_t color, std::uint32_t format);
    /// Copies the bitmap into the window's client area with its top left corner at `at`, as
    /// WM_PAINT draws. Owner thread.
    bool paintBitmap(WindowHandle window, const Bitmap& bitmap, Point at);
    /// The opacity (0 to 255) of a layered window (WS_EX_LAYERED). Owner thread.
    bool setLayeredAlpha(WindowHandle window, std::uint8_t alpha);
    /// Registers (unregisters) a system-wide key that posts WM_HOTKEY (wParam = id) to the
    /// window. Owner thread.
    bool registerHotKey(WindowHandle window, int id, std::uint32_t modifiers, VirtualKey key);
    bool unregisterHotKey(WindowHandle window, int id);
    /// Whether a key or mouse button is down now. Any thread.
    bool isKeyDown(VirtualKey key) const;

    // -- registry, folders, the user --

    /// A registry value; nullopt when the key or value is missing. Any thread.
    std::optional<RegistryValue> readRegistry(RegistryRoot root, const std::u16string& key,
                                              const std::u16string& name) const;
    /// The value as a DWORD (a string value: nullopt), or as a string of at most `maxChars`
    /// characters (a longer one, or a DWORD: nullopt).
    std::optional<std::uint32_t> readRegistryDword(RegistryRoot root, const std::u16string& key,
                                                   const std::u16string& name) const;
    std::optional<std::u16string> readRegistryString(RegistryRoot root, const std::u16string& key,
                                                     const std::u16string& name,
                                                     std::size_t maxChars) const;
    /// A known folder's path; nullopt when it cannot be found. Any thread.
    std::optional<std::u16string> knownFolder(KnownFolder folder) const;
    /// The user's display name, and account name; empty when unknown. Any thread.
    std::u16string userDisplayName() const;
    std::u16string userName() const;
    /// Whether the process runs with raised rights (on this host: its effective user is root,
    /// euid 0; the headless back end answers what the test set). Any thread.
    bool isElevated() const;

    // -- starting programs, opening files --

    /// Starts a program (see `LaunchRequest`). Any thread.
    LaunchResult launchProcess(const LaunchRequest& request);
    /// Opens a document or address with the program the system associates with it; false when
    /// it cannot. Any thread.
    bool shellOpen(WindowHandle owner, const std::u16string& target);
    /// Shows the folder of `path` with that item selected; false when it cannot. Any thread.
    bool revealInFolder(const std::u16string& path);
    /// The content type the system gives a file name extension (".png"); empty for none. Any
    /// thread.
    std::u16string contentTypeOfExtension(const std::u16string& extension) const;

    // -- clipboard --

    /// The format registered under `name` (the same number for the same name); 0 for an empty
    /// name. Any thread.
    ClipboardFormat registerClipboardFormat(const std::u16string& name);
    /// The name of a registered format; empty for a predefined or unknown one. Any thread.
    std::u16string clipboardFormatName(ClipboardFormat format) const;
    /// Opens the clipboard for the calling thread, on behalf of `owner` (0: none). False while
    /// another thread (or program) has it open. Any thread.
    bool openClipboard(WindowHandle owner);
    /// Closes it; false when the caller had not opened it.
    bool closeClipboard();
    /// Empties it; the opener's window becomes the owner. The previous owner gets
    /// WM_DESTROYCLIPBOARD first, sent (through its thread's queue when it is another's).
    /// False when the caller has not opened it.
    bool emptyClipboard();
    /// Puts data of a format; nullopt announces the format for delayed rendering: the owner
    /// gets WM_RENDERFORMAT (wParam = format) when someone reads it, and WM_RENDERALLFORMATS
    /// when it is destroyed still owning such formats. Needs the clipboard open by the caller,
    /// or the caller answering WM_RENDERFORMAT / WM_RENDERALLFORMATS.
    bool setClipboardData(ClipboardFormat format, std::optional<Bytes> data);
    /// The data of a format (rendered first when delayed); nullopt for none. Needs the
    /// clipboard open by the caller.
    std::optional<Bytes> clipboardData(ClipboardFormat format);
    /// The formats on the clipboard in the order they were put. Any thread.
    std::vector<ClipboardFormat> clipboardFormats() const;
    /// The window that emptied the clipboard last (0: another program, or none). Any thread.
    WindowHandle clipboardOwner() const;

    // -- drag and drop --

    /// Lets a drag over `window` reach `target` (replacing any other). Owner thread.
    bool registerDropTarget(WindowHandle window, std::shared_ptr<DropTarget> target);
    bool revokeDropTarget(WindowHandle window);
    /// Whether files dropped on the window (with no drop target) arrive as WM_DROPFILES, whose
    /// payload is a `DroppedFiles`. Owner thread.
    bool dragAcceptFiles(WindowHandle window, bool accept);

    // -- the web view --

    /// The browser control of this back end (null until one is attached). Any thread.
    std::shared_ptr<WebView> webView() const EXCLUDES(_mutex);
    /// Attaches the back end's browser control; once, before other threads use it.
    void attachWebView(std::shared_ptr<WebView> webView) EXCLUDES(_mutex);

protected:
    Platform();

    /// Where a back end hands a message to its window's procedure, on the owner thread: the
    /// answer, or nullopt (the payload freed) when the window has gone.
    std::optional<LResult> deliver(Message& message) EXCLUDES(_mutex);
    /// Runs a queued item on the owner thread: its function (an exception out of it logged),
    /// else its message delivered.
    void runQueued(QueuedItem& item) EXCLUDES(_mutex);
    /// Stops every post, send and dispatch from now on (they fail): the back end's destructor
    /// calls this first.
    void beginShutdown() EXCLUDES(_mutex);
    bool shuttingDown() const EXCLUDES(_mutex);

    /// The windows' text, styles, rectangles, visibility, foreground, focus and hot keys: kept
    /// here for
    /// every back end alike, made before `doCreateWindow` and dropped before `doWindowGone`.
    /// The window hooks below find it changed already.
    WindowModel& windowModel() { return _windowModel; }
    const WindowModel& windowModel() const { return _windowModel; }
    /// Where the window's client origin lies on the screen; nullopt for no window.
    std::optional<Point> clientOrigin(WindowHandle window) const;

    // Hooks. Each is called after the public call's checks, with no lock of this class held.
    // Window hooks run on the owner thread unless they are readers; they do what the window
    // system adds to the change `windowModel` holds already.

    /// A window was registered (`window` is valid, not yet shown): make its back-end state.
    virtual void doCreateWindow(WindowHandle window, const WindowCreation& creation) = 0;
    /// After WM_NCDESTROY: drop its back-end state, timers and queued messages.
    virtual void doWindowGone(WindowHandle window) = 0;
    virtual void doSetWindowText(WindowHandle window, const std::u16string& text) = 0;
    virtual void doSetStyle(WindowHandle window, std::uint32_t style) = 0;
    virtual void doSetExStyle(WindowHandle window, std::uint32_t exStyle) = 0;
    /// The window moved (the public call then sends WM_MOVE and WM_SIZE as the rectangle
    /// changed).
    virtual void doSetWindowPos(WindowHandle window, const Rect& rect, std::uint32_t flags) = 0;
    /// The window was shown, hidden, maximised (to the work area of its monitor), minimised or
    /// restored; `activated` when it became the foreground window so.
    virtual void doShowWindow(WindowHandle window, ShowCommand command, bool activated) = 0;
    virtual std::optional<Point> doCursorPos() const = 0;
    /// The window became the foreground one.
    virtual void doSetForegroundWindow(WindowHandle window) = 0;
    virtual void doSetFocusWindow(WindowHandle window) = 0;

    /// Queues a message to `thread`'s queue; false when it cannot (the message is then freed).
    virtual bool doPost(std::thread::id thread, Message message) = 0;
    /// A cross-thread send to `thread`: waits for `deliver` there (at most `timeout` when
    /// given), answering the caller's own sends meanwhile.
    virtual std::optional<LResult> doSend(std::thread::id thread, Message message,
                                          std::optional<std::chrono::milliseconds> timeout) = 0;
    virtual bool doDispatch(std::function<void()> fn) = 0;
    virtual void doRunLoop(const std::function<bool()>& done) = 0;
    virtual std::size_t doPumpPending() = 0;
    virtual bool doWaitPumpingSends(const std::function<bool()>& done,
                                    std::chrono::milliseconds timeout) = 0;
    virtual void doWake() = 0;

    virtual void doSetTimer(WindowHandle window, std::uintptr_t id,
                            std::chrono::milliseconds period) = 0;
    virtual bool doKillTimer(WindowHandle window, std::uintptr_t id) = 0;
    virtual std::uint64_t doTickCount() const = 0;

    virtual MessageBoxResult doMessageBox(WindowHandle owner, const std::u16string& text,
                                          const std::u16string& caption,
                                          const MessageBoxStyle& style) = 0;
    virtual int doTaskDialog(const TaskDialog& dialog) = 0;
    virtual std::uintptr_t doTrackPopupMenu(WindowHandle owner, const PopupMenu& menu,
                                            Point point) = 0;
    virtual FileDialogResult doShowSaveDialog(const SaveFileDialog& dialog) = 0;
    virtual FileDialogResult doShowOpenDialog(const OpenFileDialog& dialog) = 0;
    virtual CheckListResult doCheckListDialog(const CheckListDialog& dialog) = 0;
    /// A back end without a credential prompt keeps these: the prompt fails ("ENOSYS").
    virtual CredentialPromptResult doPromptForCredentials(const CredentialPrompt& prompt);
    /// The buffers are zeroed before the call; on failure the public call zeroes them again.
    virtual bool doUnpackCredentials(const CredentialAnswer& answer, std::span<char16_t> userName,
                                     std::span<char16_t> password, std::string& error);

    virtual std::vector<MonitorInfo> doMonitors() const = 0;
    virtual int doSystemMetric(SystemMetric metric, int dpi) const = 0;
    virtual std::uint32_t doSystemColor(SystemColor color) const = 0;
    virtual std::optional<Font> doMessageFont(int dpi) const = 0;
    virtual Size doMeasureText(const std::u16string& text, const Font& font, int dpi) const = 0;
    /// `width` is at least 0.
    virtual Size doMeasureWrappedText(const std::u16string& text, const Font& font, int dpi,
                                      int width) const = 0;

    /// False when the window manager refuses the attribute.
    virtual bool doSetDwmAttribute(WindowHandle window, DwmAttribute attribute,
                                   std::uint32_t value) = 0;
    virtual void doExtendFrameIntoClientArea(WindowHandle window, const Margins& margins) = 0;
    virtual std::optional<Rect> doCaptionButtonBounds(WindowHandle window) const = 0;
    virtual std::optional<LResult> doFrameHitTest(WindowHandle window, Point point) const = 0;
    virtual void doFillRect(WindowHandle window, const Rect& rect, std::uint32_t color) = 0;
    virtual std::optional<Bitmap> doCreateBitmap(Size size) = 0;
    virtual void doDrawText(Bitmap& bitmap, const std::u16string& text, const Font& font,
                            const Rect& rect, std::uint32_t color, std::uint32_t format) = 0;
    virtual void doPaintBitmap(WindowHandle window, const Bitmap& bitmap, Point at) = 0;
    virtual void doSetLayeredAlpha(WindowHandle window, std::uint8_t alpha) = 0;
    virtual bool doIsKeyDown(VirtualKey key) const = 0;

    virtual std::optional<RegistryValue> doReadRegistry(RegistryRoot root,
                                                        const std::u16string& key,
                                                        const std::u16string& name) const = 0;
    virtual std::optional<std::u16string> doKnownFolder(KnownFolder folder) const = 0;
    virtual std::u16string doUserDisplayName() const = 0;
    virtual std::u16string doUserName() const = 0;
    virtual bool doIsElevated() const = 0;

    virtual LaunchResult doLaunchProcess(const LaunchRequest& request) = 0;
    virtual bool doShellOpen(WindowHandle owner, const std::u16string& target) = 0;
    virtual bool doRevealInFolder(const std::u16string& path) = 0;
    virtual std::u16string doContentTypeOfExtension(const std::u16string& extension) const = 0;

    virtual ClipboardFormat doRegisterClipboardFormat(const std::u16string& name) = 0;
    virtual std::u16string doClipboardFormatName(ClipboardFormat format) const = 0;
    virtual bool doOpenClipboard(WindowHandle owner) = 0;
    virtual bool doCloseClipboard() = 0;
    virtual bool doEmptyClipboard() = 0;
    virtual bool doSetClipboardData(ClipboardFormat format, std::optional<Bytes> data) = 0;
    virtual std::optional<Bytes> doClipboardData(ClipboardFormat format) = 0;
    virtual std::vector<ClipboardFormat> doClipboardFormats() const = 0;
    virtual WindowHandle doClipboardOwner() const = 0;

    virtual void doRegisterDropTarget(WindowHandle window, std::shared_ptr<DropTarget> target) = 0;
    virtual bool doRevokeDropTarget(WindowHandle window) = 0;
    virtual void doDragAcceptFiles(WindowHandle window, bool accept) = 0;

    /// `destroyWindow` is about to send WM_DESTROY: the back end's last word while the window
    /// is whole (a clipboard owner renders its delayed formats here).
    virtual void doWindowDestroying(WindowHandle window) = 0;

    // ---- implementation details ----
private:
    struct WindowRecord;
    struct ClassRecord;

    /// True when `window` exists and belongs to the caller; else logs why `call` fails.
    bool checkOwned(WindowHandle window, const char* call) const EXCLUDES(_mutex);
    bool checkWindow(WindowHandle window, const char* call) const EXCLUDES(_mutex);
    /// Erases the record after WM_NCDESTROY; releases the user data outside the lock.
    void eraseWindow(WindowHandle window) EXCLUDES(_mutex);
    /// `x` mirrored within the client width when the window is mirrored (the mapping is its own
    /// inverse), else `x`.
    int mirroredX(WindowHandle window, int x) const;
    /// Sends WM_MOVE and WM_SIZE as the window's rectangle differs from `before`.
    void notifyGeometry(WindowHandle window, const std::optional<Rect>& before);

    const std::thread::id _uiThread;
    mutable Mutex _mutex;
    std::uint64_t _lastHandle GUARDED_BY(_mutex) = 0;
    bool _shuttingDown GUARDED_BY(_mutex) = false;
    std::vector<std::shared_ptr<const ClassRecord>> _classes GUARDED_BY(_mutex);
    /// Handles increase, so the map's order is creation order: enumerations and `findWindow`
    /// are deterministic.
    std::map<WindowHandle, std::shared_ptr<WindowRecord>> _windows GUARDED_BY(_mutex);
    std::shared_ptr<WebView> _webView GUARDED_BY(_mutex);
    WindowModel _windowModel;

    std::shared_ptr<WindowRecord> findRecord(WindowHandle window) const REQUIRES(_mutex);
    std::optional<LResult> sendMessage(Message message,
                                       std::optional<std::chrono::milliseconds> timeout);
};

} // namespace ui
