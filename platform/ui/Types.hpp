// The plain types of the window system's interface (Platform.hpp): handles, geometry, message
// ids and styles, the owned payload of a message, window classes and creation, message boxes.
//
// Threads: values; a `Payload` belongs to whoever holds the message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace ui
{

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
    /// A control that the Tab key stops at.
    WS_TABSTOP = 1U << 11,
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

/// What WM_NCHITTEST answers: the part of the window under a point. The layer's own numbers,
/// but for the client area's (1), which `Platform::defaultProcedure` answers.
enum HitTest : LResult
{
    HTTRANSPARENT = -1,
    HTNOWHERE = 0,
    HTCLIENT = 1,
    HTCAPTION,
    HTTOP,
    HTTOPLEFT,
    HTTOPRIGHT,
    HTMINBUTTON,
    HTMAXBUTTON,
    HTCLOSE,
};

/// What WM_MOUSEACTIVATE answers: whether a click activates the window.
enum MouseActivate : LResult
{
    MA_ACTIVATE = 1,
    MA_NOACTIVATE = 3,
};

/// The edge or corner that WM_SIZING's wParam says the user drags (1 to 8).
enum SizingEdge : std::uintptr_t
{
    WMSZ_LEFT = 1,
    WMSZ_RIGHT,
    WMSZ_TOP,
    WMSZ_TOPLEFT,
    WMSZ_TOPRIGHT,
    WMSZ_BOTTOM,
    WMSZ_BOTTOMLEFT,
    WMSZ_BOTTOMRIGHT,
};

/// A point as a message's lParam carries it: x in the low 16 bits, y in the next 16, each
/// signed (WM_NCHITTEST's screen point, the strip's client points).
constexpr std::intptr_t packPoint(Point point)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(point.x) & 0xFFFFU) |
                                      ((static_cast<std::uint32_t>(point.y) & 0xFFFFU) << 16));
}
constexpr Point unpackPoint(std::intptr_t lParam)
{
    const auto bits = static_cast<std::uint32_t>(lParam);
    return Point{static_cast<std::int16_t>(bits & 0xFFFFU),
                 static_cast<std::int16_t>((bits >> 16) & 0xFFFFU)};
}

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

/// Class styles: redraw the whole window when its width (height) changes, and a drop shadow
/// under its windows.
enum ClassStyle : std::uint32_t
{
    CS_NONE = 0,
    CS_HREDRAW = 1U << 0,
    CS_VREDRAW = 1U << 1,
    CS_DROPSHADOW = 1U << 2,
};

/// A window class: its name (unique per process) and procedure, and how a back end that draws
/// shows its windows (the headless one keeps nothing of that).
struct WindowClass
{
    std::u16string name;
    WindowProcedure procedure;
    std::uint32_t classStyle = CS_NONE;
    /// Whether its windows show the application's icon.
    bool applicationIcon = false;
    /// The colour (0x00BBGGRR) their background is erased with; none: the procedure paints it.
    std::optional<std::uint32_t> background = std::nullopt;
};

/// The payload of WM_COPYDATA: a number saying what the data is, and the bytes.
struct CopyData
{
    std::uintptr_t kind = 0;
    std::string data;
};

/// What `createWindow` makes. WM_CREATE carries a copy of it as its payload.
struct WindowCreation
{
    std::u16string className;
    std::u16string text;
    std::uint32_t style = WS_OVERLAPPED;
    std::uint32_t exStyle = WS_EX_NONE;
    /// Position and size; `UseDefault` in `left` or in `right` lets the back end choose. With
    /// `UseDefault` in `left` (or `top`) alone, `right` and `bottom` are the width and height.
    Rect rect{UseDefault, UseDefault, UseDefault, UseDefault};
    /// The parent of a child window (`WS_CHILD`), else 0.
    WindowHandle parent = 0;
    /// The owner of a top-level window, else 0.
    WindowHandle owner = 0;
    /// Set before WM_CREATE, so the procedure finds it there.
    std::shared_ptr<void> userData;
    /// A child's id among its parent's controls (0 for none).
    std::uint32_t controlId = 0;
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

} // namespace ui
