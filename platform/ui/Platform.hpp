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
// - A posted `Payload` owns its data. When the post fails, or when the message finds its
//   window gone, the layer frees it; a procedure that takes it over frees it itself.
// - `destroyWindow` runs WM_DESTROY and then WM_NCDESTROY synchronously (owned windows first,
//   children between the two); after WM_NCDESTROY nothing is delivered to the window, its
//   queued messages are freed undelivered, its timers stop and its user data is released.
// - Text crossing the layer is UTF-16 (`std::u16string`).
//
// Threads: the UI thread is the one that made the platform object. Each call says where it may
// be made; "owner thread" means the thread that owns the window named by the call. Calls marked
// "any thread" may be made from anywhere. Hooks are called with no lock of this class held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Mutex.hpp"

namespace ui
{

class WebView; // platform/ui/WebView.hpp: the browser control, reached through `webView()`.

/// A window: a plain integer, 0 for none; never reused within the process.
using WindowHandle = std::uint64_t;
/// A procedure's answer to a message.
using LResult = std::intptr_t;

struct Point
{
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

/// Edges in screen (or client) coordinates: right and bottom are exclusive.
struct Rect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

/// The layer's message ids. The numbers are this layer's own; only WM_APP's (the first id
/// free for the program's own messages) is fixed, so that WM_APP + n can be written.
enum MessageId : std::uint32_t
{
    WM_NULL = 0,
    WM_CREATE,
    WM_DESTROY,
    WM_NCDESTROY,
    WM_MOVE,
    WM_SIZE,
    WM_SIZING,
    WM_ACTIVATE,
    WM_SETFOCUS,
    WM_KILLFOCUS,
    WM_SHOWWINDOW,
    WM_PAINT,
    WM_ERASEBKGND,
    WM_CLOSE,
    WM_TIMER,
    WM_COMMAND,
    WM_HOTKEY,
    WM_SETTINGCHANGE,
    WM_DISPLAYCHANGE,
    WM_DPICHANGED,
    WM_NCCALCSIZE,
    WM_NCHITTEST,
    WM_MOUSEACTIVATE,
    WM_CTLCOLORSTATIC,
    WM_SETFONT,
    WM_COPYDATA,
    WM_DROPFILES,
    WM_RENDERFORMAT,
    WM_RENDERALLFORMATS,
    WM_DESTROYCLIPBOARD,
    WM_CLIPBOARDUPDATE,
    WM_APP = 0x8000,
};

/// Window styles (the layer's own bits).
enum WindowStyle : std::uint32_t
{
    WS_OVERLAPPED = 0,
    WS_POPUP = 1U << 0,
    WS_CHILD = 1U << 1,
    WS_VISIBLE = 1U << 2,
    WS_DISABLED = 1U << 3,
    WS_CAPTION = 1U << 4,
    WS_SYSMENU = 1U << 5,
    WS_THICKFRAME = 1U << 6,
    WS_MINIMIZEBOX = 1U << 7,
    WS_MAXIMIZEBOX = 1U << 8,
    WS_CLIPCHILDREN = 1U << 9,
    WS_CLIPSIBLINGS = 1U << 10,
    WS_OVERLAPPEDWINDOW = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
};

/// Extended window styles.
enum WindowExStyle : std::uint32_t
{
    WS_EX_NONE = 0,
    WS_EX_TOPMOST = 1U << 0,
    WS_EX_TOOLWINDOW = 1U << 1,
    WS_EX_NOACTIVATE = 1U << 2,
    WS_EX_LAYERED = 1U << 3,
    WS_EX_TRANSPARENT = 1U << 4,
    WS_EX_APPWINDOW = 1U << 5,
    WS_EX_LAYOUTRTL = 1U << 6,
};

/// How `showWindow` shows a window.
enum class ShowCommand : std::uint8_t
{
    Hide,
    Show,
    ShowNormal,
    ShowNoActivate,
    ShowMaximized,
    ShowMinimized,
    Restore,
};

/// `setWindowPos` flags.
enum WindowPosFlag : std::uint32_t
{
    SWP_NONE = 0,
    SWP_NOSIZE = 1U << 0,
    SWP_NOMOVE = 1U << 1,
    SWP_NOZORDER = 1U << 2,
    SWP_NOACTIVATE = 1U << 3,
    SWP_SHOWWINDOW = 1U << 4,
    SWP_HIDEWINDOW = 1U << 5,
    SWP_FRAMECHANGED = 1U << 6,
};

/// A position or size given as this stands for "the system's choice" (the back end places the
/// window).
inline constexpr int UseDefault = -0x7FFF'FFFF - 1;

/// The data a message carries beyond its two numbers: one owned value of any movable type.
/// Freed with the message, whether it was delivered, refused or found its window gone.
class Payload
{
public:
    Payload() = default;

    template <typename T> static Payload of(T value)
    {
        Payload payload;
        payload._box = std::make_unique<Holder<std::decay_t<T>>>(std::move(value));
        return payload;
    }

    /// The value when the payload holds a `T`, else null. Owned by the payload.
    template <typename T> T* get() const noexcept
    {
        auto* holder = dynamic_cast<Holder<T>*>(_box.get());
        return holder ? &holder->value : nullptr;
    }

    bool empty() const noexcept { return !_box; }
    void reset() noexcept { _box.reset(); }

private:
    struct Box
    {
        virtual ~Box() = default;
    };
    template <typename T> struct Holder final : Box
    {
        explicit Holder(T v) : value(std::move(v)) {}
        T value;
    };
    std::unique_ptr<Box> _box;
};

/// One message as a procedure sees it.
struct Message
{
    Message() = default;
    Message(WindowHandle target, std::uint32_t messageId, std::uintptr_t w = 0, std::intptr_t l = 0,
            Payload data = {})
        : window(target), id(messageId), wParam(w), lParam(l), payload(std::move(data))
    {
    }

    WindowHandle window = 0;
    std::uint32_t id = WM_NULL;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    Payload payload;
};

/// A window's procedure: runs on the window's owner thread, with no lock of the layer held.
/// What it does not handle it passes to `Platform::defaultProcedure`.
using WindowProcedure = std::function<LResult(Message&)>;

/// A window class: its name (unique per process) and procedure.
struct WindowClass
{
    std::u16string name;
    WindowProcedure procedure;
    std::uint32_t classStyle = 0;
};

/// What `createWindow` makes. WM_CREATE carries a copy of it as its payload.
struct WindowCreation
{
    std::u16string className;
    std::u16string text;
    std::uint32_t style = WS_OVERLAPPED;
    std::uint32_t exStyle = WS_EX_NONE;
    /// Position and size; `UseDefault` in `left` or in `right` lets the back end choose.
    Rect rect{UseDefault, UseDefault, UseDefault, UseDefault};
    /// The parent of a child window (`WS_CHILD`), else 0.
    WindowHandle parent = 0;
    /// The owner of a top-level window, else 0.
    WindowHandle owner = 0;
    /// Set before WM_CREATE, so the procedure finds it there.
    std::shared_ptr<void> userData;
};

/// `messageBox` buttons, icon and default button.
enum class MessageBoxButtons : std::uint8_t
{
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel,
};
enum class MessageBoxIcon : std::uint8_t
{
    None,
    Information,
    Warning,
    Error,
    Question,
};
struct MessageBoxStyle
{
    MessageBoxButtons buttons = MessageBoxButtons::Ok;
    MessageBoxIcon icon = MessageBoxIcon::None;
    /// The button that Enter presses: 1 (the first), 2 or 3.
    int defaultButton = 1;
};
/// The button that closed a box; `Cancel` also when it closed otherwise (Escape, close box) or
/// could not be shown.
enum class MessageBoxResult : std::uint8_t
{
    Ok,
    Cancel,
    Yes,
    No,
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
    /// has no procedure. Any thread.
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
    /// Moves and sizes (a change of size sends WM_SIZE, of position WM_MOVE).
    bool setWindowPos(WindowHandle window, const Rect& rect, std::uint32_t flags);
    /// Shows or hides; the previous visibility, as the result says: nullopt for a failure.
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
    /// Queues `fn` for the UI thread, in FIFO with the UI thread's posts. False (and `fn`
    /// destroyed unrun) when the platform is shutting down. Any thread.
    bool dispatch(std::function<void()> fn);

    /// Pumps the calling thread's queue (sends, posts, dispatched functions, due timers) until
    /// `done` holds, checked before waiting and after each item. Called again inside a
    /// procedure it is a nested (modal) loop that keeps dispatching. Any thread.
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
    /// The thread that owns `window`; nullopt for none. Any thread.
    std::optional<std::thread::id> ownerThread(WindowHandle window) const EXCLUDES(_mutex);
    /// Stops every post, send and dispatch from now on (they fail): the back end's destructor
    /// calls this first.
    void beginShutdown() EXCLUDES(_mutex);
    bool shuttingDown() const EXCLUDES(_mutex);

    // Hooks. Each is called after the public call's checks, with no lock of this class held.
    // Window hooks run on the owner thread unless they are readers.

    /// A window was registered (`window` is valid, not yet shown): make its back-end state.
    virtual void doCreateWindow(WindowHandle window, const WindowCreation& creation) = 0;
    /// After WM_NCDESTROY: drop its back-end state, timers and queued messages.
    virtual void doWindowGone(WindowHandle window) = 0;
    virtual std::u16string doWindowText(WindowHandle window) const = 0;
    virtual void doSetWindowText(WindowHandle window, const std::u16string& text) = 0;
    virtual std::uint32_t doStyle(WindowHandle window) const = 0;
    virtual std::uint32_t doExStyle(WindowHandle window) const = 0;
    virtual void doSetStyle(WindowHandle window, std::uint32_t style) = 0;
    virtual void doSetExStyle(WindowHandle window, std::uint32_t exStyle) = 0;
    virtual std::optional<Rect> doWindowRect(WindowHandle window) const = 0;
    virtual std::optional<Rect> doClientRect(WindowHandle window) const = 0;
    /// Applies the move; tells which of position and size changed.
    virtual std::pair<bool, bool> doSetWindowPos(WindowHandle window, const Rect& rect,
                                                 std::uint32_t flags) = 0;
    virtual bool doShowWindow(WindowHandle window, ShowCommand command) = 0;
    virtual bool doIsVisible(WindowHandle window) const = 0;
    virtual bool doIsZoomed(WindowHandle window) const = 0;
    virtual bool doIsIconic(WindowHandle window) const = 0;
    virtual WindowHandle doForegroundWindow() const = 0;
    virtual bool doSetForegroundWindow(WindowHandle window) = 0;
    virtual WindowHandle doFocusWindow() const = 0;
    virtual void doSetFocusWindow(WindowHandle window) = 0;

    /// Queues a message to `thread`'s queue; false when it cannot (the message is then freed).
    virtual bool doPost(std::thread::id thread, Message message) = 0;
    /// A cross-thread send to `thread`: waits for `deliver` there, answering the caller's own
    /// sends meanwhile.
    virtual std::optional<LResult> doSend(std::thread::id thread, Message message) = 0;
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

    // ---- implementation details ----
private:
    struct WindowRecord;
    struct ClassRecord;

    /// True when `window` exists and belongs to the caller; else logs why `call` fails.
    bool checkOwned(WindowHandle window, const char* call) const EXCLUDES(_mutex);
    bool checkWindow(WindowHandle window, const char* call) const EXCLUDES(_mutex);
    /// Erases the record after WM_NCDESTROY; releases the user data outside the lock.
    void eraseWindow(WindowHandle window) EXCLUDES(_mutex);

    const std::thread::id _uiThread;
    mutable Mutex _mutex;
    std::uint64_t _lastHandle GUARDED_BY(_mutex) = 0;
    bool _shuttingDown GUARDED_BY(_mutex) = false;
    std::vector<std::shared_ptr<const ClassRecord>> _classes GUARDED_BY(_mutex);
    /// Handles increase, so the map's order is creation order: enumerations and `findWindow`
    /// are deterministic.
    std::map<WindowHandle, std::shared_ptr<WindowRecord>> _windows GUARDED_BY(_mutex);
    std::shared_ptr<WebView> _webView GUARDED_BY(_mutex);

    std::shared_ptr<WindowRecord> findRecord(WindowHandle window) const REQUIRES(_mutex);
};

} // namespace ui
