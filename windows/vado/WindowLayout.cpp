// The geometry of the shell's document windows; see WindowLayout.hpp.

#include "windows/vado/WindowLayout.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace
{

/// The client rectangle, or an empty one for a window that has gone.
ui::Rect clientOf(ui::Platform& platform, ui::WindowHandle window)
{
    // An empty rectangle lets `stripRect` and `contentRect` compute on: their limits against its
    // edges then give empty results.
    return platform.clientRect(window).value_or(ui::Rect{});
}

// Falls back to 96, the DPI at which the sizes here are given, so a window that has gone is laid
// out unscaled instead of with zero sizes.
int dpiOf(ui::Platform& platform, ui::WindowHandle window)
{
    const int dpi = platform.dpiForWindow(window);
    return dpi > 0 ? dpi : 96;
}

/// The frame's part of the title bar: the frame thickness with a custom title bar, else 0.
int frameTop(ui::Platform& platform, const WindowState& state)
{
    return hasCustomTitleBar(platform, state) ? frameThickness(platform, state.hwnd) : 0;
}

/// The notice bar's sizes at 96 DPI: its margin, the dismiss button's width, the buttons'
/// height and the action button's padding on either side of its text.
constexpr int NoticeMargin = 8;
constexpr int NoticeDismissWidth = 64;
constexpr int NoticeButtonHeight = 24;
constexpr int NoticeButtonPadding = 12;

ui::WindowHandle noticeButton(ui::Platform& platform, ui::WindowHandle bar, std::uint32_t id)
{
    for (const ui::WindowHandle child : platform.children(bar))
    {
        if (platform.controlId(child) == id)
            return child;
    }
    return 0;
}

} // namespace

// Rounds to the nearest pixel, halves away from zero: 5 at 144 DPI is 720, plus 48 is 768, divided
// by 96 gives 8 (for 7.5), and -5 gives -8. The product is a `long long` so that it cannot
// overflow an `int`.
int scaleForDpi(int value, int dpi)
{
    const long long product = static_cast<long long>(value) * dpi;
    return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

// Both metrics are asked for at the window's own DPI, so the thickness fits the monitor the window
// is on.
int frameThickness(ui::Platform& platform, ui::WindowHandle window)
{
    const int dpi = dpiOf(platform, window);
    return platform.systemMetric(ui::SystemMetric::CyFrame, dpi) +
           platform.systemMetric(ui::SystemMetric::CxPaddedBorder, dpi);
}

bool hasCustomTitleBar(ui::Platform& platform, const WindowState& state)
{
    // `WS_CAPTION` consists of two bits, one of them `WS_BORDER`. Comparing with the whole mask
    // keeps a window that has just a border from counting as captioned.
    return state.hasTabStrip && (platform.style(state.hwnd) & ui::WS_CAPTION) == ui::WS_CAPTION;
}

// Counts the strip's row whether or not `stripShown` is set, unlike `stripRect` and `contentRect`.
int titleBarHeight(ui::Platform& platform, const WindowState& state)
{
    if (!hasCustomTitleBar(platform, state))
        return 0;
    return frameThickness(platform, state.hwnd) +
           scaleForDpi(StripRowHeight, dpiOf(platform, state.hwnd));
}

ui::Rect stripRect(ui::Platform& platform, const WindowState& state)
{
    const ui::Rect client = clientOf(platform, state.hwnd);
    ui::Rect strip = client;
    // Limited to the client's bottom, so a window lower than its frame part gets an empty strip
    // and not an inverted one.
    strip.top = std::min(client.top + frameTop(platform, state), client.bottom);
    strip.bottom =
        state.stripShown
            ? std::min(strip.top + scaleForDpi(StripRowHeight, dpiOf(platform, state.hwnd)),
                       client.bottom)
            : strip.top;
    if (!hasCustomTitleBar(platform, state))
        return strip;
    // The strip ends where the caption buttons begin, keeping the gap they leave to the
    // window's edge on the other side too.
    const std::optional<ui::Rect> buttons = platform.captionButtonBounds(state.hwnd);
    const std::optional<ui::Rect> window = platform.windowRect(state.hwnd);
    // Without usable button bounds the strip keeps the client's full width.
    if (!buttons || !window || buttons->left >= buttons->right)
        return strip;
    // The button bounds count from the window's left edge. Window 1016, client 1000: the border is
    // 8. Buttons from 860 to 1000 leave 16 to the nearer edge, so the gap is 8 and the strip ends
    // at 1000 - 140 - 8 = 852, where the buttons begin in client coordinates. Buttons on the left,
    // from 16 to 156, give the same 852, which suits a mirrored window, whose client x runs from
    // the right.
    const int width = window->width();
    const int border = (width - client.width()) / 2;
    const int gap = std::max(0, std::min(width - buttons->right, buttons->left) - border);
    strip.right = std::clamp(client.right - buttons->width() - gap, client.left, client.right);
    return strip;
}

// Uses the same sum as `stripRect`, so the content starts exactly where the strip ends; a change
// to one of them needs the same change in the other.
ui::Rect contentRect(ui::Platform& platform, const WindowState& state)
{
    ui::Rect content = clientOf(platform, state.hwnd);
    int top = content.top + frameTop(platform, state);
    if (state.stripShown)
        top += scaleForDpi(StripRowHeight, dpiOf(platform, state.hwnd));
    content.top = std::min(top, content.bottom);
    return content;
}

void layoutLoginCover(ui::Platform& platform, DocumentTab& tab, const ui::Rect& rect)
{
    if (tab.loginCover == 0)
        return;
    platform.setWindowPos(tab.loginCover, rect, ui::SWP_NOACTIVATE);
    const int dpi = dpiOf(platform, tab.window.load());
    // The font is sent only when the DPI has changed since the last one. `loginCoverDpi` is
    // updated only after a font was found, so a failed lookup is tried again at the next layout.
    if (dpi != tab.loginCoverDpi)
    {
        // Without the system's font the cover keeps the one it has.
        if (const std::optional<ui::Font> font = platform.messageFont(dpi))
        {
            platform.send(tab.loginCover, ui::WM_SETFONT, 1, 0, ui::Payload::of(*font));
            tab.loginCoverFont = font;
            tab.loginCoverDpi = dpi;
        }
    }
    const std::vector<ui::WindowHandle> children = platform.children(tab.loginCover);
    if (children.empty())
        return;
    // Positions count from the cover's own corner, hence only the size of `rect` enters. At 96 DPI
    // a cover of 800 by 600 gets its first child, 200 by 8, at left 300 and top 320: centred, 20
    // below the middle.
    const int width = scaleForDpi(200, dpi);
    const int height = scaleForDpi(8, dpi);
    const int left = (rect.width() - width) / 2;
    const int top = rect.height() / 2 + scaleForDpi(20, dpi);
    platform.setWindowPos(children.front(), ui::Rect{left, top, left + width, top + height},
                          ui::SWP_NOACTIVATE | ui::SWP_NOZORDER);
}

ui::Font defaultGuiFont()
{
    return ui::Font{};
}

// Reads the font that `layoutNoticeBar` stored with the bar, so text is measured in the font its
// buttons were given; before the first layout it is the default one.
ui::Font noticeBarFont(ui::Platform& platform, ui::WindowHandle bar)
{
    const std::shared_ptr<ui::Font> own = platform.userDataAs<ui::Font>(bar);
    return own ? *own : defaultGuiFont();
}

// A label 90 pixels wide makes a button of 90 + 2 * 12 = 114 at 96 DPI.
int noticeButtonWidth(ui::Platform& platform, ui::WindowHandle bar)
{
    const int dpi = dpiOf(platform, bar);
    const std::u16string label =
        platform.windowText(noticeButton(platform, bar, NoticeActionButton));
    return platform.measureText(label, noticeBarFont(platform, bar), dpi).width +
           2 * scaleForDpi(NoticeButtonPadding, dpi);
}

ui::Rect noticeTextRect(ui::Platform& platform, ui::WindowHandle bar, int barWidth)
{
    const int dpi = dpiOf(platform, bar);
    const int margin = scaleForDpi(NoticeMargin, dpi);
    const int dismiss = scaleForDpi(NoticeDismissWidth, dpi);
    // The three margins lie between text and action button, between the buttons, and after the
    // dismiss button. At 96 DPI a bar of 800 with an action button of 114 gives 800 - (24 + 64 +
    // 114) = 598. In a bar too narrow for the buttons the text width becomes 0, never negative.
    const int right =
        std::max(margin, barWidth - (3 * margin + dismiss + noticeButtonWidth(platform, bar)));
    const ui::Size text = platform.measureWrappedText(
        platform.windowText(bar), noticeBarFont(platform, bar), dpi, right - margin);
    return ui::Rect{margin, margin, right, margin + text.height};
}

// Lays the bar out at the top of `area` and returns the height it took. The height of `area` is
// not consulted, so the caller has to subtract the result from what it gives to other windows.
int layoutNoticeBar(ui::Platform& platform, ui::WindowHandle bar, const ui::Rect& area)
{
    const int dpi = dpiOf(platform, bar);
    // Made anew each time, for the DPI the bar has now; the one held before goes with the swap.
    std::shared_ptr<ui::Font> font;
    if (const std::optional<ui::Font> message = platform.messageFont(dpi))
        font = std::make_shared<ui::Font>(*message);
    const ui::WindowHandle dismiss = noticeButton(platform, bar, NoticeCloseButton);
    const ui::WindowHandle action = noticeButton(platform, bar, NoticeActionButton);
    for (const ui::WindowHandle button : {dismiss, action})
    {
        if (button != 0)
            platform.send(button, ui::WM_SETFONT, 1, 0,
                          ui::Payload::of(font ? *font : defaultGuiFont()));
    }
    // Must come before the measuring below, which reads the font back through `noticeBarFont`;
    // with the old font still stored, widths and height would belong to the former DPI. `font` is
    // empty after the move.
    platform.setUserData(bar, std::move(font));

    const int margin = scaleForDpi(NoticeMargin, dpi);
    const int dismissWidth = scaleForDpi(NoticeDismissWidth, dpi);
    const int buttonHeight = scaleForDpi(NoticeButtonHeight, dpi);
    const int actionWidth = noticeButtonWidth(platform, bar);
    const int width = area.width();
    // The taller of button and text, plus a margin above and below: a text of 16 gives 24 + 16 =
    // 40 at 96 DPI, a text of 48 gives 64.
    const int height =
        std::max(buttonHeight, noticeTextRect(platform, bar, width).height()) + 2 * margin;
    constexpr std::uint32_t Flags = ui::SWP_NOACTIVATE | ui::SWP_NOZORDER;
    platform.setWindowPos(bar, ui::Rect{area.left, area.top, area.left + width, area.top + height},
                          Flags);
    // Child positions count from the bar's corner. In the bar of 800 with an action button of 114,
    // the dismiss button starts at 728 and the action button at 606, 8 past the text's end at 598;
    // these sums must agree with `noticeTextRect`.
    const int dismissLeft = width - margin - dismissWidth;
    platform.setWindowPos(
        dismiss, ui::Rect{dismissLeft, margin, dismissLeft + dismissWidth, margin + buttonHeight},
        Flags);
    const int actionLeft = width - dismissWidth - actionWidth - 2 * margin;
    platform.setWindowPos(
        action, ui::Rect{actionLeft, margin, actionLeft + actionWidth, margin + buttonHeight},
        Flags);
    // The system would paint the invalidated bar once its queue is empty; here it is asked to.
    platform.post(bar, ui::WM_PAINT);
    return height;
}

ui::LResult hitTestDocumentWindow(ui::Platform& platform, const WindowState* state,
                                  ui::WindowHandle window, ui::Point point,
                                  ui::LResult defaultResult)
{
    // Only a hit in the client area is refined; the borders that the default handling already
    // recognised stand.
    if (!state || defaultResult != ui::HTCLIENT)
        return defaultResult;
    if (!hasCustomTitleBar(platform, *state))
        return ui::HTCLIENT;
    const std::optional<ui::Point> at = platform.screenToClient(window, point);
    if (!at)
        return defaultResult;
    const int thickness = frameThickness(platform, window);
    // With a custom title bar the top frame lies in the client area, so its resizing zone is made
    // here; a maximized window has none. It is tested before the caption buttons and wins over
    // them. With a thickness of 8 and a client width of 1000, x below 8 and x from 992 on are
    // corners.
    if (!platform.isZoomed(window) && at->y < thickness)
    {
        // A mirrored window's client x runs from its right edge: its corners swap.
        const bool mirrored = (platform.exStyle(window) & ui::WS_EX_LAYOUTRTL) != 0;
        if (at->x < thickness)
            return mirrored ? ui::HTTOPRIGHT : ui::HTTOPLEFT;
        if (at->x >= clientOf(platform, window).width() - thickness)
            return mirrored ? ui::HTTOPLEFT : ui::HTTOPRIGHT;
        return ui::HTTOP;
    }
    if (const std::optional<ui::LResult> button = platform.frameHitTest(window, point))
        return *button;
    // What remains of the title bar drags the window like a caption.
    return at->y < titleBarHeight(platform, *state) ? ui::HTCAPTION : ui::HTCLIENT;
}

ui::Size minimumWindowSize(ui::Platform& platform, ui::WindowHandle window)
{
    const std::optional<ui::MonitorInfo> monitor =
        platform.monitorInfo(platform.monitorFromWindow(window, ui::MonitorDefault::Nearest));
    // A missing or empty work area must leave here, as the ratio below divides by its height.
    if (!monitor || monitor->workArea.width() <= 0 || monitor->workArea.height() <= 0)
        return ui::Size{1000, 800};
    const int width = monitor->workArea.width();
    const int height = monitor->workArea.height();
    // A work area of 1920 by 1040 has the ratio 1.85 and gives 480 by 346. A very wide one, 3440
    // by 1400 (2.46), gets the fixed height 800, and a very narrow one, 1080 by 2400 (0.45), the
    // fixed width 1000.
    const double ratio = static_cast<double>(width) / height;
    if (ratio < 0.49)
        return ui::Size{1000, height / 3};
    if (ratio > 2.01)
        return ui::Size{width / 4, 800};
    return ui::Size{width / 4, height / 3};
}

// Enlarges the rectangle being dragged in place, each axis by itself; an `edge` outside the eight
// known values leaves it untouched.
void applySizingMinimum(ui::Platform& platform, ui::WindowHandle window, std::uintptr_t edge,
                        ui::Rect& rect)
{
    if (edge < ui::WMSZ_LEFT || edge > ui::WMSZ_BOTTOMRIGHT)
        return;
    const ui::Size minimum = minimumWindowSize(platform, window);
    const bool left =
        edge == ui::WMSZ_LEFT || edge == ui::WMSZ_TOPLEFT || edge == ui::WMSZ_BOTTOMLEFT;
    const bool right =
        edge == ui::WMSZ_RIGHT || edge == ui::WMSZ_TOPRIGHT || edge == ui::WMSZ_BOTTOMRIGHT;
    const bool top = edge == ui::WMSZ_TOP || edge == ui::WMSZ_TOPLEFT || edge == ui::WMSZ_TOPRIGHT;
    const bool bottom =
        edge == ui::WMSZ_BOTTOM || edge == ui::WMSZ_BOTTOMLEFT || edge == ui::WMSZ_BOTTOMRIGHT;
    // Grows [start, end) to `size` from the dragged side: the start moves when the start is
    // dragged, the end when the end is, else both, around the middle.
    const auto grow = [](int& start, int& end, int size, bool startDragged, bool endDragged)
    {
        if (end - start >= size)
            return;
        if (startDragged)
            start = end - size;
        else if (endDragged)
            end = start + size;
        else
        {
            start -= (size - (end - start)) / 2;
            end = start + size;
        }
    };
    // For a minimum width of 480 and a rectangle from 500 to 800, dragging the left edge moves the
    // left to 320 and the right edge stays. Dragging the top edge names neither side, so the
    // missing 180 are split: 410 to 890.
    grow(rect.left, rect.right, minimum.width, left, right);
    grow(rect.top, rect.bottom, minimum.height, top, bottom);
}

bool keepOffTaskBar(ui::Platform& platform, ui::WindowHandle window)
{
    // A window that lies on no monitor is measured against the primary one.
    const std::optional<ui::MonitorInfo> monitor =
        platform.monitorInfo(platform.monitorFromWindow(window, ui::MonitorDefault::Primary));
    const std::optional<ui::Rect> rect = platform.windowRect(window);
    if (!monitor || !rect)
        return false;
    const ui::Rect& work = monitor->workArea;
    const ui::Rect& area = monitor->area;
    ui::Rect moved = *rect;
    // A task bar is where the work area falls short of the monitor: a window that starts
    // before (ends beyond) the work area moves by that much.
    const auto shift =
        [](int start, int size, int workStart, int workEnd, int areaStart, int areaEnd)
    {
        // A window that fills the work area or exceeds it cannot be cleared by moving and stays on
        // this axis.
        if (size >= workEnd - workStart)
            return 0;
        // The shift is the task bar's thickness, not the overlap. With a work area from 40 in a
        // monitor from 0, a top of 10 moves to 50. With a work area ending at 1040 of 1080, a
        // window ending at 1060 moves up 40, to 1020. Without a bar on that side the difference is
        // 0.
        if (start < workStart)
            return workStart - areaStart;
        if (start + size > workEnd)
            return workEnd - areaEnd;
        return 0;
    };
    const int dx = shift(rect->left, rect->width(), work.left, work.right, area.left, area.right);
    const int dy = shift(rect->top, rect->height(), work.top, work.bottom, area.top, area.bottom);
    if (dx == 0 && dy == 0)
        return false;
    moved.left += dx;
    moved.right += dx;
    moved.top += dy;
    moved.bottom += dy;
    // Both edges of an axis moved alike, so the size is unchanged. A false result means either
    // that no move was needed or that it failed.
    return platform.setWindowPos(window, moved, ui::SWP_NOZORDER | ui::SWP_NOSIZE);
}

// False tells the caller that nothing was painted here.
bool paintDocumentWindow(ui::Platform& platform, const WindowState* state, ui::WindowHandle window)
{
    if (!state || !hasCustomTitleBar(platform, *state))
        return false;
    const ui::Rect client = clientOf(platform, window);
    ui::Rect titleBar = client;
    // Cut at the client's bottom, so a very low window is not painted beyond its client area.
    titleBar.bottom = std::min(client.top + titleBarHeight(platform, *state), client.bottom);
    platform.fillRect(window, titleBar, 0x000000);
    return true;
}

// Matches the start of the language tag, so "ar-EG" counts as "ar" does. The comparison is
// case-sensitive: "AR" does not match, and neither does an empty tag.
bool isRightToLeftLanguage(const std::string& uiLanguage)
{
    // Two or three letters compared; "arc" falls under "ar".
    static constexpr std::array<std::string_view, 12> Prefixes = {
        "ar", "arc", "dv", "fa", "ha", "he", "khw", "ks", "ku", "ps", "ur", "yi"};
    return std::any_of(Prefixes.begin(), Prefixes.end(),
                       [&uiLanguage](std::string_view prefix)
                       { return std::string_view(uiLanguage).starts_with(prefix); });
}
