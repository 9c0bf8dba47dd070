/*
 * Keeps an in-memory record of windows keyed by handle, along with the foreground window, the
 * focused window and the registered hot keys, all guarded by one mutex. Plain getters go through
 * read and simple setters through update, which both look the handle up under the lock; operations
 * that also touch the foreground, focus or hot keys take the lock themselves. Geometry and
 * show-state rules are delegated to the placement helpers. A window must be added before its state
 * can be read or changed, and handle 0 stands for no foreground or focus.
 */
#include "platform/ui/WindowModel.hpp"

#include "platform/ui/WindowPlacement.hpp"

#include <algorithm>
#include <utility>

namespace ui
{

// Returns none for an unknown handle. The result is built before the lock is released, so callers
// get a T by value and the readers here hand out copies, not references into the map.
template <typename T, typename Read>
T WindowModel::read(WindowHandle window, T none, const Read& read) const
{
    MutexLock lock(_mutex);
    const auto it = _windows.find(window);
    return it == _windows.end() ? none : read(it->second);
}

// Adding a handle that is already present replaces its whole State. The State is filled in before
// the lock is taken, which keeps the locked section to a single map assignment.
void WindowModel::add(WindowHandle window, const WindowCreation& creation)
{
    State state;
    state.text = creation.text;
    state.style = creation.style;
    state.exStyle = creation.exStyle;
    state.rect = initialWindowRect(creation.rect);
    state.visible = (creation.style & WS_VISIBLE) != 0;
    MutexLock lock(_mutex);
    _windows[window] = std::move(state);
}

// Drops everything tied to the handle under one lock, so no other thread can see a hot key,
// foreground or focus that still names an erased window.
void WindowModel::remove(WindowHandle window)
{
    MutexLock lock(_mutex);
    _windows.erase(window);
    std::erase_if(_hotKeys, [window](const HotKey& hotKey) { return hotKey.window == window; });
    if (_foreground == window)
        _foreground = 0;
    if (_focus == window)
        _focus = 0;
}

std::optional<WindowModel::State> WindowModel::state(WindowHandle window) const
{
    return read(window, std::optional<State>(),
                [](const State& state) { return std::optional<State>(state); });
}

// Returns false without calling change when the handle is unknown. The callback runs with _mutex
// held, so it should be short and work only on the State it is given.
bool WindowModel::update(WindowHandle window, const std::function<void(State&)>& change)
{
    MutexLock lock(_mutex);
    const auto it = _windows.find(window);
    if (it == _windows.end())
        return false;
    change(it->second);
    return true;
}

std::u16string WindowModel::text(WindowHandle window) const
{
    return read(window, std::u16string(), [](const State& state) { return state.text; });
}

std::uint32_t WindowModel::style(WindowHandle window) const
{
    return read(window, std::uint32_t{0},
                [](const State& state)
                {
                    // The visible flag decides the WS_VISIBLE bit, whatever the stored style says.
                    // With 0x10CF0000 stored and visible false, the result is 0x00CF0000.
                    return (state.style & ~static_cast<std::uint32_t>(WS_VISIBLE)) |
                           (state.visible ? static_cast<std::uint32_t>(WS_VISIBLE) : 0U);
                });
}

std::uint32_t WindowModel::exStyle(WindowHandle window) const
{
    return read(window, std::uint32_t{0}, [](const State& state) { return state.exStyle; });
}

std::optional<Rect> WindowModel::rect(WindowHandle window) const
{
    return read(window, std::optional<Rect>(),
                [](const State& state) { return std::optional<Rect>(state.rect); });
}

// The whole window rectangle moved to the origin, with no border or caption subtracted: a window
// 400 wide and 300 high gives {0, 0, 400, 300} wherever it stands.
std::optional<Rect> WindowModel::clientRect(WindowHandle window) const
{
    return read(window, std::optional<Rect>(),
                [](const State& state) {
                    return std::optional<Rect>(Rect{0, 0, state.rect.width(), state.rect.height()});
                });
}

bool WindowModel::isVisible(WindowHandle window) const
{
    return read(window, false, [](const State& state) { return state.visible; });
}

bool WindowModel::isZoomed(WindowHandle window) const
{
    return read(window, false, [](const State& state) { return state.zoomed; });
}

bool WindowModel::isIconic(WindowHandle window) const
{
    return read(window, false, [](const State& state) { return state.iconic; });
}

bool WindowModel::setText(WindowHandle window, const std::u16string& text)
{
    return update(window, [&](State& state) { state.text = text; });
}

bool WindowModel::setStyle(WindowHandle window, std::uint32_t style)
{
    return update(window,
                  [&](State& state)
                  {
                      state.style = style;
                      // Keeps the flag in step with the new style, because style() and isVisible()
                      // both answer from it.
                      state.visible = (style & WS_VISIBLE) != 0;
                  });
}

bool WindowModel::setExStyle(WindowHandle window, std::uint32_t exStyle)
{
    return update(window, [&](State& state) { state.exStyle = exStyle; });
}

// True means the window is known, not that its rectangle changed.
bool WindowModel::move(WindowHandle window, const Rect& rect, std::uint32_t flags)
{
    return update(window, [&](State& state) { moveWindowState(state, rect, flags); });
}

std::optional<WindowModel::Shown> WindowModel::show(WindowHandle window, ShowCommand command,
                                                    const std::optional<MonitorInfo>& monitor)
{
    MutexLock lock(_mutex);
    const auto it = _windows.find(window);
    if (it == _windows.end())
        return std::nullopt;
    Shown shown;
    // Must be read before showWindowState, which is handed the same State to modify.
    shown.wasVisible = it->second.visible;
    shown.activated = showWindowState(it->second, command, monitor);
    if (shown.activated)
        _foreground = window;
    return shown;
}

WindowHandle WindowModel::windowAt(const std::vector<WindowHandle>& candidates, Point point) const
{
    MutexLock lock(_mutex);
    return windowAtPoint<State>(candidates, _foreground, point,
                                [this](WindowHandle at) REQUIRES(_mutex)
                                {
                                    // The pointer refers into the map and is valid only while the
                                    // lock is held. Candidates that are not in the map yield null.
                                    const auto it = _windows.find(at);
                                    return it == _windows.end() ? nullptr : &it->second;
                                });
}

WindowHandle WindowModel::foreground() const
{
    MutexLock lock(_mutex);
    return _foreground;
}

bool WindowModel::setForeground(WindowHandle window)
{
    MutexLock lock(_mutex);
    if (!_windows.contains(window))
        return false;
    _foreground = window;
    return true;
}

bool WindowModel::activated(WindowHandle window, bool active)
{
    MutexLock lock(_mutex);
    if (!_windows.contains(window))
        return false;
    if (active)
        _foreground = window;
    else if (_foreground == window)
        _foreground = 0;
    return true;
}

WindowHandle WindowModel::focus() const
{
    MutexLock lock(_mutex);
    return _focus;
}

// The handle is stored without a lookup, so passing 0 clears the focus.
void WindowModel::setFocus(WindowHandle window)
{
    MutexLock lock(_mutex);
    _focus = window;
}

namespace
{

// Strips MOD_NOREPEAT, which affects auto-repeat and is not a key to hold down: 0x4002 becomes
// 0x0002, plain Ctrl.
std::uint32_t combinationOf(std::uint32_t modifiers)
{
    return modifiers & ~static_cast<std::uint32_t>(MOD_NOREPEAT);
}

} // namespace

bool WindowModel::registerHotKey(WindowHandle window, int id, std::uint32_t modifiers,
                                 VirtualKey key)
{
    const std::uint32_t combination = combinationOf(modifiers);
    MutexLock lock(_mutex);
    for (const HotKey& hotKey : _hotKeys)
    {
        // Refuses a combination already held by any window, and an id already used by the same
        // window. Different windows may share an id.
        if ((hotKey.modifiers == combination && hotKey.key == key) ||
            (hotKey.window == window && hotKey.id == id))
            return false;
    }
    _hotKeys.push_back(HotKey{window, id, combination, key});
    return true;
}

bool WindowModel::unregisterHotKey(WindowHandle window, int id)
{
    MutexLock lock(_mutex);
    // Registration keeps window and id pairs unique, so at most one entry goes; false means there
    // was none.
    return std::erase_if(_hotKeys, [&](const HotKey& hotKey)
                         { return hotKey.window == window && hotKey.id == id; }) > 0;
}

std::optional<std::pair<WindowHandle, int>>
WindowModel::hotKey(std::uint32_t modifiers, const std::function<bool(VirtualKey)>& matches) const
{
    const std::uint32_t combination = combinationOf(modifiers);
    MutexLock lock(_mutex);
    for (const HotKey& hotKey : _hotKeys)
    {
        // Modifiers must match exactly, so Ctrl+Shift does not trigger a Ctrl hot key. The
        // predicate runs under the lock, and the earliest registered match wins.
        if (hotKey.modifiers == combination && matches(hotKey.key))
            return std::make_pair(hotKey.window, hotKey.id);
    }
    return std::nullopt;
}

} // namespace ui
