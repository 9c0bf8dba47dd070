// What every back end keeps of its windows alike: each window's text, styles, rectangle,
// visibility and maximised or minimised state, which window is in the foreground and which has
// the focus, and the hot keys the windows registered, with the lookups made of them. The
// platform makes a window's record before its back end sees the window and drops it after; a
// back end changes the records through this and keeps only what its window system adds
// (widgets, queues, timers).
//
// Rectangles are in the layer's pixels: screen coordinates, a child's in its parent's client
// area. A window's style holds WS_VISIBLE exactly while it is visible.
//
// Threads: any. One mutex guards the records; it is held while calling out only for the
// callbacks of `update` and `hotKey`, which must not call the platform. A caller may hold its own
// locks (taken before this one).
#pragma once

#include "common/Mutex.hpp"
#include "platform/ui/DesktopTypes.hpp"
#include "platform/ui/Types.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui
{

class WindowModel
{
public:
    /// One window's record.
    struct State
    {
        std::u16string text;
        std::uint32_t style = 0;
        std::uint32_t exStyle = 0;
        Rect rect;
        /// The rectangle to restore while maximised or minimised.
        std::optional<Rect> normalRect;
        bool visible = false;
        bool zoomed = false;
        bool iconic = false;
    };

    /// What a show command did: whether the window was visible before, and whether it became
    /// the foreground window.
    struct Shown
    {
        bool wasVisible = false;
        bool activated = false;
    };

    /// The record of a new window, as `creation` asks (a default place taken where it leaves
    /// the choice).
    void add(WindowHandle window, const WindowCreation& creation) EXCLUDES(_mutex);
    /// Drops the window's record and its hot keys; it is no longer the foreground or the focus
    /// window.
    void remove(WindowHandle window) EXCLUDES(_mutex);

    /// A copy of the window's record; nullopt for none.
    std::optional<State> state(WindowHandle window) const EXCLUDES(_mutex);
    /// Changes the window's record through `change`; false (nothing run) for no window.
    bool update(WindowHandle window, const std::function<void(State&)>& change) EXCLUDES(_mutex);

    std::u16string text(WindowHandle window) const EXCLUDES(_mutex);
    std::uint32_t style(WindowHandle window) const EXCLUDES(_mutex);
    std::uint32_t exStyle(WindowHandle window) const EXCLUDES(_mutex);
    std::optional<Rect> rect(WindowHandle window) const EXCLUDES(_mutex);
    /// The client area: the whole rectangle, at 0,0 (no back end puts a frame inside it).
    std::optional<Rect> clientRect(WindowHandle window) const EXCLUDES(_mutex);
    bool isVisible(WindowHandle window) const EXCLUDES(_mutex);
    bool isZoomed(WindowHandle window) const EXCLUDES(_mutex);
    bool isIconic(WindowHandle window) const EXCLUDES(_mutex);

    /// Each false for no window.
    bool setText(WindowHandle window, const std::u16string& text) EXCLUDES(_mutex);
    /// WS_VISIBLE in `style` sets the visibility.
    bool setStyle(WindowHandle window, std::uint32_t style) EXCLUDES(_mutex);
    bool setExStyle(WindowHandle window, std::uint32_t exStyle) EXCLUDES(_mutex);
    /// `setWindowPos`'s move, size and show or hide.
    bool move(WindowHandle window, const Rect& rect, std::uint32_t flags) EXCLUDES(_mutex);
    /// Applies a show command (`monitor` is the window's, where it maximises); one that
    /// activates makes it the foreground window. Nullopt for no window.
    std::optional<Shown> show(WindowHandle window, ShowCommand command,
                              const std::optional<MonitorInfo>& monitor) EXCLUDES(_mutex);

    /// The visible top-level window at a screen point among `candidates` (in creation order):
    /// the newest on top, the foreground one above all; 0 for none.
    WindowHandle windowAt(const std::vector<WindowHandle>& candidates, Point point) const
        EXCLUDES(_mutex);

    WindowHandle foreground() const EXCLUDES(_mutex);
    /// False for no window.
    bool setForeground(WindowHandle window) EXCLUDES(_mutex);
    /// The window system activated (`active`) or deactivated a window: it is, or is no longer,
    /// the foreground one. False for no window.
    bool activated(WindowHandle window, bool active) EXCLUDES(_mutex);
    WindowHandle focus() const EXCLUDES(_mutex);
    void setFocus(WindowHandle window) EXCLUDES(_mutex);

    /// A key combination of the program's, for `window` under `id`. MOD_NOREPEAT says how the
    /// key repeats, not which combination it is. False when a window holds the combination
    /// already, or this window the id.
    bool registerHotKey(WindowHandle window, int id, std::uint32_t modifiers, VirtualKey key)
        EXCLUDES(_mutex);
    /// False when the window has no hot key of that id.
    bool unregisterHotKey(WindowHandle window, int id) EXCLUDES(_mutex);
    /// The window and id of the hot key of these modifiers whose key `matches` (the window
    /// system's key); nullopt for none.
    std::optional<std::pair<WindowHandle, int>>
    hotKey(std::uint32_t modifiers, const std::function<bool(VirtualKey)>& matches) const
        EXCLUDES(_mutex);

private:
    struct HotKey
    {
        WindowHandle window = 0;
        int id = 0;
        /// Without MOD_NOREPEAT.
        std::uint32_t modifiers = 0;
        VirtualKey key = VirtualKey::I;
    };

    /// The value `read` gives of the window's record; `none` for no window.
    template <typename T, typename Read>
    T read(WindowHandle window, T none, const Read& read) const EXCLUDES(_mutex);

    mutable Mutex _mutex;
    std::map<WindowHandle, State> _windows GUARDED_BY(_mutex);
    WindowHandle _foreground GUARDED_BY(_mutex) = 0;
    WindowHandle _focus GUARDED_BY(_mutex) = 0;
    std::vector<HotKey> _hotKeys GUARDED_BY(_mutex);
};

} // namespace ui
