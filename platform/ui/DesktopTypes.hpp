// The plain types of the desktop services of the window system (Platform.hpp): monitors,
// metrics and fonts, window-frame attributes, the registry, known folders, starting programs,
// the clipboard and drag and drop.
//
// Threads: values.
#pragma once

#include "platform/ui/Types.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ui
{

// -- monitors, metrics, fonts --

/// A display monitor: a plain integer, 0 for none.
using MonitorHandle = std::uint64_t;

struct MonitorInfo
{
    MonitorHandle handle = 0;
    /// The whole monitor and the part not covered by task bars, in screen coordinates.
    Rect area;
    Rect workArea;
    bool primary = false;
    /// Dots per inch; 96 is 100 %.
    int dpi = 96;
};

/// What a monitor query answers when nothing matches.
enum class MonitorDefault : std::uint8_t
{
    None,
    Primary,
    Nearest,
};

/// The size metrics the shell reads, each for a DPI.
enum class SystemMetric : std::uint8_t
{
    CxPaddedBorder,
    CxFrame,
    CyFrame,
    CyCaption,
    CxVScroll,
    CxScreen,
    CyScreen,
};

/// The system colours the shell paints with (0x00BBGGRR).
enum class SystemColor : std::uint8_t
{
    Window,
    WindowText,
    InfoBackground,
    InfoText,
};

/// A font as the text measure takes it: a face, a height in pixels (negative: the character
/// height, as the system gives it) and a weight (400 normal, 700 bold).
struct Font
{
    std::u16string face;
    int height = -12;
    int weight = 400;
    bool operator==(const Font&) const = default;
};

struct Size
{
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

/// A 32-bit device-independent bitmap, top-down: row after row, each pixel four bytes blue,
/// green, red and alpha, with no padding between rows.
struct Bitmap
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    /// A bitmap of `size` (each side above 0) whose pixels are all zero: black, transparent.
    static Bitmap zeroed(Size size)
    {
        Bitmap bitmap;
        bitmap.width = size.width;
        bitmap.height = size.height;
        bitmap.pixels.assign(
            static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4, 0);
        return bitmap;
    }

    /// The four bytes of the pixel at (x, y); within the bitmap only.
    std::uint8_t* at(int x, int y)
    {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   4;
    }
    const std::uint8_t* at(int x, int y) const { return const_cast<Bitmap*>(this)->at(x, y); }
    /// The pixel's colour as 0x00BBGGRR, its alpha left out.
    std::uint32_t colorAt(int x, int y) const
    {
        const std::uint8_t* p = at(x, y);
        return p[2] | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[0]) << 16;
    }
    /// Fills the part of `rect` within the bitmap with an opaque colour (0x00BBGGRR).
    void fill(const Rect& rect, std::uint32_t color);
    /// A frame one pixel wide along the inside of `rect`, as the system's frame draws.
    void frame(const Rect& rect, std::uint32_t color);
};

/// How `drawText` lays a line out, as bits.
enum TextFormat : std::uint32_t
{
    DT_NONE = 0,
    DT_SINGLELINE = 1U << 0,
    DT_VCENTER = 1U << 1,
    DT_NOPREFIX = 1U << 2,
    /// A text too long loses characters in its middle, after its last "\\" or "/" where it can.
    DT_PATH_ELLIPSIS = 1U << 3,
    /// Lines break at spaces and line breaks to fit the rectangle's width.
    DT_WORDBREAK = 1U << 4,
};

/// One `drawText` as the headless back end records it.
struct DrawnText
{
    std::u16string text;
    Font font;
    Rect rect;
    std::uint32_t color = 0;
    std::uint32_t format = DT_NONE;
    bool operator==(const DrawnText&) const = default;
};

// -- window-frame attributes --

enum class DwmAttribute : std::uint8_t
{
    UseImmersiveDarkMode,
    WindowCornerPreference,
    BorderColor,
    CaptionColor,
};

/// Values of `DwmAttribute::WindowCornerPreference`.
inline constexpr std::uint32_t DWMWCP_DEFAULT = 0;
inline constexpr std::uint32_t DWMWCP_ROUNDSMALL = 3;

/// The frame widths drawn into the client area (-1 everywhere: the whole window).
struct Margins
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const Margins&) const = default;
};

// -- registry, folders --

enum class RegistryRoot : std::uint8_t
{
    CurrentUser,
    LocalMachine,
};

/// A registry value: a DWORD or a string.
using RegistryValue = std::variant<std::uint32_t, std::u16string>;

enum class KnownFolder : std::uint8_t
{
    LocalAppData,
    Documents,
    /// The folder of the system's own programs (its registry importer among them); a host
    /// without them has none.
    System,
};

// -- starting programs --

/// A program to start. With `wait` above zero the call waits at most that long for it to end
/// and collects what it wrote to its standard output (and error) when `captureOutput`; with
/// `endIfStillRunning` a program still running then is ended first, so that collecting its
/// output cannot block on a pipe it keeps open.
struct LaunchRequest
{
    /// The program file; empty: the first word of the command line.
    std::u16string application;
    std::u16string commandLine;
    std::u16string workingFolder;
    bool hidden = false;
    bool captureOutput = false;
    std::chrono::milliseconds wait{0};
    bool endIfStillRunning = false;
    /// Whether the program may inherit the descriptors the shell leaves inheritable; without it
    /// the program gets only its standard streams, so an outside program holds none of the
    /// shell's files, sockets or pipes open.
    bool inheritDescriptors = false;
};

struct LaunchResult
{
    /// False when the program could not be started; `error` names why (the host's name, such
    /// as "ENOENT").
    bool started = false;
    std::string error;
    /// The exit code, or nullopt while the program still runs (or was not waited for, or was
    /// ended).
    std::optional<int> exitCode;
    std::string output;
    /// The call ended the program: it still ran after `wait` and `endIfStillRunning` was set.
    bool ended = false;
};

// -- clipboard, drag and drop --

/// A clipboard format: the two predefined below, or a registered one (0xC000 and up).
using ClipboardFormat = std::uint32_t;
inline constexpr ClipboardFormat CF_UNICODETEXT = 13;
inline constexpr ClipboardFormat CF_HDROP = 15;
inline constexpr ClipboardFormat FirstRegisteredClipboardFormat = 0xC000;

using Bytes = std::vector<std::uint8_t>;

/// The bytes of a list of file paths as CF_HDROP holds it: each path in UTF-16 (host byte
/// order) ended by a NUL, and one more NUL after the last.
Bytes encodeFileList(const std::vector<std::u16string>& paths);
/// The paths of such bytes, in order, up to the first empty name (the end); a missing final NUL
/// is tolerated.
std::vector<std::u16string> decodeFileList(const Bytes& bytes);

/// What a drag carries: its formats with their data.
struct DragData
{
    std::vector<std::pair<ClipboardFormat, Bytes>> formats;

    bool has(ClipboardFormat format) const
    {
        for (const auto& [known, data] : formats)
        {
            if (known == format)
                return true;
        }
        return false;
    }
    const Bytes* get(ClipboardFormat format) const
    {
        for (const auto& [known, data] : formats)
        {
            if (known == format)
                return &data;
        }
        return nullptr;
    }
};

enum class DropEffect : std::uint8_t
{
    None,
    Copy,
};

/// A window's drop target: called on the window's thread while a drag is over it. Points are
/// in screen coordinates.
class DropTarget
{
public:
    virtual ~DropTarget() = default;
    virtual DropEffect dragEnter(const DragData& data, Point point) = 0;
    virtual DropEffect dragOver(Point point) = 0;
    virtual void dragLeave() = 0;
    virtual DropEffect drop(const DragData& data, Point point) = 0;
};

/// The payload of WM_DROPFILES: the dropped paths and the point in the window's client
/// coordinates (nullopt when unknown).
struct DroppedFiles
{
    std::vector<std::u16string> paths;
    std::optional<Point> point;
};

/// The mouse buttons and keys whose state the shell asks for.
enum class VirtualKey : std::uint8_t
{
    LeftButton,
    RightButton,
    Control,
    Shift,
    Menu,
    Escape,
    Tab,
    Insert,
    I,
    V,
};

/// Hot-key modifiers.
enum HotKeyModifier : std::uint32_t
{
    MOD_NONE = 0,
    MOD_ALT = 1U << 0,
    MOD_CONTROL = 1U << 1,
    MOD_SHIFT = 1U << 2,
    MOD_NOREPEAT = 1U << 3,
};

} // namespace ui
