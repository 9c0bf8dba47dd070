// The desktop of the headless back end: what a test sets up and reads back about the machine
// the shell runs on. Monitors, size metrics, colours and the message font; a fixed-width text
// measure; the frame attributes, layered opacity and painting recorded per window; the keys held
// down; bitmaps (which the test can make fail) and the texts drawn into them; a registry map;
// known folders, the user's names and the elevation flag; a program launcher that records each
// request and answers from a script; and a shell-open recorder with a table of content types.
//
// Defaults: one 1920 x 1080 monitor at 96 DPI with a work area 40 pixels short of the bottom
// (a task bar); metrics of a common desktop at 96 DPI, scaled by DPI; no registry values, no
// known folders, empty user names, not elevated; every program starts and ends at once with
// code 0 and no output; every open and reveal succeeds.
//
// The text measure: each UTF-16 unit is half the font's character height wide (rounded up) and
// one line is the character height tall, both scaled from 96 DPI; so tests can compute widths.
// The wrapped measure fills each line greedily with whole words (runs without spaces), a space
// between two words on a line counting one unit; "\n" ends a line.
//
// Threads: any thread; one mutex guards the state and is never held while calling out.
#pragma once

#include "common/Mutex.hpp"
#include "platform/ui/DesktopTypes.hpp"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ui
{

/// One `shellOpen` or `revealInFolder` as the recorder saw it.
struct ShellOpenCall
{
    enum class Kind : std::uint8_t
    {
        Open,
        Reveal,
    };
    Kind kind = Kind::Open;
    WindowHandle owner = 0;
    std::u16string target;
};

/// One `fillRect` as a window's painting made it.
struct FilledRect
{
    Rect rect;
    std::uint32_t color = 0;
    bool operator==(const FilledRect&) const = default;
};

class HeadlessDesktop
{
public:
    HeadlessDesktop();
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    // -- test controls --

    /// Replaces the monitors (handles are assigned from 1 in this order; the primary is the
    /// one marked so, else the first).
    void setMonitors(std::vector<MonitorInfo> monitors) EXCLUDES(_mutex);
    void setMetric(SystemMetric metric, int valueAt96) EXCLUDES(_mutex);
    void setMessageFont(std::optional<Font> font) EXCLUDES(_mutex);
    void setKeyDown(VirtualKey key, bool down) EXCLUDES(_mutex);
    /// Where the mouse is (nullopt: it cannot be read); (0, 0) at first.
    void setCursorPos(std::optional<Point> point) EXCLUDES(_mutex);
    void setRegistryValue(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                          std::optional<RegistryValue> value) EXCLUDES(_mutex);
    void setKnownFolder(KnownFolder folder, std::optional<std::u16string> path) EXCLUDES(_mutex);
    void setUser(std::u16string displayName, std::u16string accountName) EXCLUDES(_mutex);
    void setElevated(bool elevated) EXCLUDES(_mutex);
    void setCaptionButtonBounds(WindowHandle window, std::optional<Rect> bounds) EXCLUDES(_mutex);

    /// The rectangles filled in a window's client area, in order; `clearFilledRects` forgets
    /// them (before the next paint of a test).
    std::vector<FilledRect> filledRects(WindowHandle window) const EXCLUDES(_mutex);
    void clearFilledRects(WindowHandle window) EXCLUDES(_mutex);
    /// Makes the window manager refuse (or take again) a frame attribute for every window.
    void refuseDwmAttribute(DwmAttribute attribute, bool refuse) EXCLUDES(_mutex);
    /// Makes the next `count` bitmaps fail to be made.
    void failBitmaps(int count) EXCLUDES(_mutex);
    /// The texts drawn into bitmaps, in order (the pixels stay as they were); `clearDrawnTexts`
    /// forgets them.
    std::vector<DrawnText> drawnTexts() const EXCLUDES(_mutex);
    void clearDrawnTexts() EXCLUDES(_mutex);
    /// The last bitmap painted into a window and where; nullopt for none.
    std::optional<std::pair<Bitmap, Point>> paintedBitmap(WindowHandle window) const
        EXCLUDES(_mutex);
    /// The recorded frame attributes of a window; nullopt when never set.
    std::optional<std::uint32_t> dwmAttribute(WindowHandle window, DwmAttribute attribute) const
        EXCLUDES(_mutex);
    std::optional<Margins> extendedFrame(WindowHandle window) const EXCLUDES(_mutex);
    std::optional<std::uint8_t> layeredAlpha(WindowHandle window) const EXCLUDES(_mutex);

    /// Queues the outcome of the next program started (FIFO). One without an exit code still
    /// runs; a request that waits and asks for it to be ended then reads `ended`.
    void scriptLaunch(LaunchResult result) EXCLUDES(_mutex);
    std::vector<LaunchRequest> launches() const EXCLUDES(_mutex);
    /// Makes the next open or reveal fail.
    void failNextShellOpen() EXCLUDES(_mutex);
    std::vector<ShellOpenCall> shellOpens() const EXCLUDES(_mutex);
    void setContentType(const std::u16string& extension, std::u16string contentType)
        EXCLUDES(_mutex);

    // -- the back end's side --

    std::vector<MonitorInfo> monitors() const EXCLUDES(_mutex);
    int systemMetric(SystemMetric metric, int dpi) const EXCLUDES(_mutex);
    static std::uint32_t systemColor(SystemColor color);
    std::optional<Font> messageFont(int dpi) const EXCLUDES(_mutex);
    static Size measureText(const std::u16string& text, const Font& font, int dpi);
    static Size measureWrappedText(const std::u16string& text, const Font& font, int dpi,
                                   int width);
    /// False (nothing recorded) for a refused attribute.
    bool setDwmAttribute(WindowHandle window, DwmAttribute attribute, std::uint32_t value)
        EXCLUDES(_mutex);
    void setExtendedFrame(WindowHandle window, const Margins& margins) EXCLUDES(_mutex);
    std::optional<Rect> captionButtonBounds(WindowHandle window) const EXCLUDES(_mutex);
    void setLayeredAlpha(WindowHandle window, std::uint8_t alpha) EXCLUDES(_mutex);
    void fillRect(WindowHandle window, const Rect& rect, std::uint32_t color) EXCLUDES(_mutex);
    std::optional<Bitmap> createBitmap(Size size) EXCLUDES(_mutex);
    void recordText(DrawnText text) EXCLUDES(_mutex);
    void paintBitmap(WindowHandle window, const Bitmap& bitmap, Point at) EXCLUDES(_mutex);
    bool isKeyDown(VirtualKey key) const EXCLUDES(_mutex);
    std::optional<Point> cursorPos() const EXCLUDES(_mutex);
    std::optional<RegistryValue> readRegistry(RegistryRoot root, const std::u16string& key,
                                              const std::u16string& name) const EXCLUDES(_mutex);
    std::optional<std::u16string> knownFolder(KnownFolder folder) const EXCLUDES(_mutex);
    std::u16string userDisplayName() const EXCLUDES(_mutex);
    std::u16string userName() const EXCLUDES(_mutex);
    bool isElevated() const EXCLUDES(_mutex);
    LaunchResult launch(const LaunchRequest& request) EXCLUDES(_mutex);
    bool shellOpen(ShellOpenCall call) EXCLUDES(_mutex);
    std::u16string contentTypeOfExtension(const std::u16string& extension) const EXCLUDES(_mutex);
    /// Forgets what was recorded for a window that has gone.
    void windowGone(WindowHandle window) EXCLUDES(_mutex);

private:
    /// Registry keys and names compare without regard to ASCII case, as the system's do.
    using RegistryKey = std::tuple<RegistryRoot, std::u16string, std::u16string>;

    mutable Mutex _mutex;
    std::vector<MonitorInfo> _monitors GUARDED_BY(_mutex);
    std::map<SystemMetric, int> _metrics GUARDED_BY(_mutex);
    std::optional<Font> _messageFont GUARDED_BY(_mutex);
    std::set<VirtualKey> _keysDown GUARDED_BY(_mutex);
    std::optional<Point> _cursor GUARDED_BY(_mutex) = Point{};
    std::map<RegistryKey, RegistryValue> _registry GUARDED_BY(_mutex);
    std::map<KnownFolder, std::u16string> _knownFolders GUARDED_BY(_mutex);
    std::u16string _userDisplayName GUARDED_BY(_mutex);
    std::u16string _userName GUARDED_BY(_mutex);
    bool _elevated GUARDED_BY(_mutex) = false;
    std::map<std::pair<WindowHandle, DwmAttribute>, std::uint32_t> _dwm GUARDED_BY(_mutex);
    std::set<DwmAttribute> _refusedDwm GUARDED_BY(_mutex);
    std::map<WindowHandle, Margins> _frames GUARDED_BY(_mutex);
    std::map<WindowHandle, Rect> _captionButtons GUARDED_BY(_mutex);
    std::map<WindowHandle, std::uint8_t> _alpha GUARDED_BY(_mutex);
    std::map<WindowHandle, std::vector<FilledRect>> _filled GUARDED_BY(_mutex);
    int _bitmapFailures GUARDED_BY(_mutex) = 0;
    std::vector<DrawnText> _drawnTexts GUARDED_BY(_mutex);
    std::map<WindowHandle, std::pair<Bitmap, Point>> _painted GUARDED_BY(_mutex);
    std::deque<LaunchResult> _launchScript GUARDED_BY(_mutex);
    std::vector<LaunchRequest> _launches GUARDED_BY(_mutex);
    int _shellOpenFailures GUARDED_BY(_mutex) = 0;
    std::vector<ShellOpenCall> _shellOpens GUARDED_BY(_mutex);
    std::map<std::u16string, std::u16string> _contentTypes GUARDED_BY(_mutex);
};

} // namespace ui
