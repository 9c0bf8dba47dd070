// What is done alike with a window's place on every back end (through WindowModel.hpp): the
// rectangle a new window takes, a move, a show command (maximised to its monitor's work area,
// restored, minimised), a window's client origin on the screen and the top-level window under a
// point. `State` is a record of a window with the fields `style`, `exStyle`, `rect`,
// `normalRect`, `visible`, `zoomed` and `iconic`.
//
// Threads: values; the caller holds what guards them.
#pragma once

#include "platform/ui/DesktopTypes.hpp"
#include "platform/ui/Types.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ui
{

/// Where a window asked to be placed "where the system likes" goes, and its size.
inline constexpr Rect DefaultWindowRect{100, 100, 100 + 1280, 100 + 800};

/// The rectangle of a new window made with `asked` (see `WindowCreation::rect`).
inline Rect initialWindowRect(const Rect& asked)
{
    Rect rect = asked;
    if (rect.left == UseDefault || rect.top == UseDefault)
    {
        rect.left = DefaultWindowRect.left;
        rect.top = DefaultWindowRect.top;
        // The given right and bottom are then the size.
        if (asked.right != UseDefault && asked.bottom != UseDefault)
        {
            rect.right = rect.left + asked.right;
            rect.bottom = rect.top + asked.bottom;
        }
    }
    if (asked.right == UseDefault || asked.bottom == UseDefault)
    {
        rect.right = rect.left + DefaultWindowRect.width();
        rect.bottom = rect.top + DefaultWindowRect.height();
    }
    return rect;
}

/// Applies `setWindowPos`'s move, size and show or hide flags.
template <typename State> void moveWindowState(State& state, const Rect& rect, std::uint32_t flags)
{
    Rect next = state.rect;
    if ((flags & SWP_NOMOVE) == 0)
        next = Rect{rect.left, rect.top, rect.left + state.rect.width(),
                    rect.top + state.rect.height()};
    if ((flags & SWP_NOSIZE) == 0)
    {
        next.right = next.left + rect.width();
        next.bottom = next.top + rect.height();
    }
    if ((flags & SWP_SHOWWINDOW) != 0)
        state.visible = true;
    if ((flags & SWP_HIDEWINDOW) != 0)
        state.visible = false;
    state.rect = next;
}

/// Applies a show command; `monitor` is the window's (its work area is where a top-level window
/// maximises). Whether the command makes the window the foreground one.
template <typename State>
bool showWindowState(State& state, ShowCommand command, const std::optional<MonitorInfo>& monitor)
{
    auto restore = [&state]
    {
        if (state.normalRect)
            state.rect = *std::exchange(state.normalRect, std::nullopt);
        state.zoomed = false;
        state.iconic = false;
    };
    bool activate = true;
    switch (command)
    {
    case ShowCommand::Hide:
    case ShowCommand::ShowNoActivate:
        activate = false;
        break;
    case ShowCommand::Show:
        break;
    case ShowCommand::ShowNormal:
    case ShowCommand::Restore:
        restore();
        break;
    case ShowCommand::ShowMaximized:
        if (!state.normalRect)
            state.normalRect = state.rect;
        if (monitor && (state.style & WS_CHILD) == 0)
            state.rect = monitor->workArea;
        state.zoomed = true;
        state.iconic = false;
        break;
    case ShowCommand::ShowMinimized:
        if (!state.normalRect)
            state.normalRect = state.rect;
        state.iconic = true;
        state.zoomed = false;
        activate = false;
        break;
    }
    state.visible = command != ShowCommand::Hide;
    return activate && (state.style & WS_CHILD) == 0 && (state.exStyle & WS_EX_NOACTIVATE) == 0;
}

/// Where a window's client origin lies on the screen: its rectangle's corner, a child's being in
/// its parent's client coordinates. `rectOf` and `parentOf` read a window's; nullopt when one
/// on the way has none.
inline std::optional<Point>
clientOriginOf(WindowHandle window, const std::function<std::optional<Rect>(WindowHandle)>& rectOf,
               const std::function<WindowHandle(WindowHandle)>& parentOf)
{
    Point origin;
    for (WindowHandle at = window; at != 0; at = parentOf(at))
    {
        const std::optional<Rect> rect = rectOf(at);
        if (!rect)
            return std::nullopt;
        origin.x += rect->left;
        origin.y += rect->top;
    }
    return origin;
}

/// The visible top-level window at a screen point among `candidates` (in creation order): the
/// newest lies on top, the foreground one above all; 0 for none. `stateOf` gives a window's
/// record, or null.
template <typename State>
WindowHandle windowAtPoint(const std::vector<WindowHandle>& candidates, WindowHandle foreground,
                           Point point, const std::function<const State*(WindowHandle)>& stateOf)
{
    WindowHandle found = 0;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    {
        const State* state = stateOf(*it);
        if (state == nullptr || !state->visible)
            continue;
        const Rect& rect = state->rect;
        if (point.x < rect.left || point.x >= rect.right || point.y < rect.top ||
            point.y >= rect.bottom)
            continue;
        if (*it == foreground)
            return *it;
        if (found == 0)
            found = *it;
    }
    return found;
}

} // namespace ui
