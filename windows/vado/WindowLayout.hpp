// The geometry of the shell's document windows: the custom title bar of a tabbed window (the
// tab strip beside the caption buttons, the frame drawn into the client area), where the tab
// views go below it, and what the window procedure answers for hit tests, sizing, creation and
// painting. Also the reading direction of the user-interface language.
//
// Sizes are pixels at 96 DPI, scaled to the window's DPI as the system scales (rounded to
// nearest); system metrics are read at that DPI. A window has a custom title bar when it is a
// tabbed document window (`WindowState::hasTabStrip`) whose style holds the whole of
// WS_CAPTION: full screen takes the caption away, and the title bar with it.
//
// Threads: the UI thread, which owns the windows and their records.
#pragma once

#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentTab.hpp"

#include <cstdint>
#include <string>

/// The strip row's height at 96 DPI.
inline constexpr int StripRowHeight = 36;

/// `value` (at 96 DPI) at `dpi`, rounded to nearest.
[[nodiscard]] int scaleForDpi(int value, int dpi);

/// The resize border: the frame and its padding at the window's DPI.
[[nodiscard]] int frameThickness(ui::Platform& platform, ui::WindowHandle window);

[[nodiscard]] bool hasCustomTitleBar(ui::Platform& platform, const WindowState& state);

/// 0 without a custom title bar; else the frame thickness and the strip row. The same whether
/// the strip is shown or not.
[[nodiscard]] int titleBarHeight(ui::Platform& platform, const WindowState& state);

/// Where the tab strip goes, in client coordinates: below the frame, one strip row tall while
/// the strip is shown (else no height), ending where the caption buttons begin.
[[nodiscard]] ui::Rect stripRect(ui::Platform& platform, const WindowState& state);

/// The area below the title bar and the strip, in client coordinates: where the tabs' views go.
[[nodiscard]] ui::Rect contentRect(ui::Platform& platform, const WindowState& state);

/// Places an account tab's login cover over `rect` (the tab's view bounds, client coordinates)
/// and on top of its siblings, gives it the message font of its window's DPI when that DPI
/// changed (WM_SETFONT, the font as payload), and centres its progress bar (its first child,
/// 200 x 8) 20 below the cover's middle. Nothing without a cover.
void layoutLoginCover(ui::Platform& platform, DocumentTab& tab, const ui::Rect& rect);

/// The control ids of a notice bar's buttons.
inline constexpr std::uint32_t NoticeCloseButton = 1;
inline constexpr std::uint32_t NoticeActionButton = 2;

/// The font of controls that were given none (the system's default font for them).
[[nodiscard]] ui::Font defaultGuiFont();

/// A notice bar's font: its own (its user data, given by `layoutNoticeBar`), else
/// `defaultGuiFont`.
[[nodiscard]] ui::Font noticeBarFont(ui::Platform& platform, ui::WindowHandle bar);

/// The width of the bar's action button (id 2): its text in the bar's font, and 12 on either
/// side at the bar's DPI.
[[nodiscard]] int noticeButtonWidth(ui::Platform& platform, ui::WindowHandle bar);

/// Where a notice bar `barWidth` wide shows its text (in its client coordinates): from the
/// margin to the left of its buttons (never left of the margin), as tall as the text wrapped
/// to that width in the bar's font.
[[nodiscard]] ui::Rect noticeTextRect(ui::Platform& platform, ui::WindowHandle bar, int barWidth);

/// Places a tab's notice bar along the top of `area` (client coordinates of its window) and
/// answers its height. It first takes the message font of the bar's DPI as its user data (none
/// when the system cannot give it: the buttons and the text then use `defaultGuiFont`),
/// releasing the one it held and giving the new one to both buttons (WM_SETFONT, the font as
/// payload), then grows as tall as its wrapped text (at least a button) with a margin around,
/// its buttons right-aligned, "Close" last, and asks itself to be painted again.
int layoutNoticeBar(ui::Platform& platform, ui::WindowHandle bar, const ui::Rect& area);

/// WM_NCHITTEST of a document window: `defaultResult` is the default procedure's answer for the
/// screen point `point`, `state` the window's record (null: none). Only a client answer of a
/// registered window is looked at again: with a custom title bar the top resize border (its
/// corners swapped in a mirrored window) unless maximised, then the caption buttons, the title
/// bar as caption and the rest as client.
[[nodiscard]] ui::LResult hitTestDocumentWindow(ui::Platform& platform, const WindowState* state,
                                                ui::WindowHandle window, ui::Point point,
                                                ui::LResult defaultResult);

/// The smallest size a document window may be sized to on its nearest monitor: a quarter of
/// the work area's width by a third of its height, but 1000 wide on a tall work area (width
/// below 0.49 of the height) and 800 high on a wide one (above 2.01); 1000 x 800 when the
/// monitor cannot be read.
[[nodiscard]] ui::Size minimumWindowSize(ui::Platform& platform, ui::WindowHandle window);

/// WM_SIZING: widens (heightens) `rect` to the minimum from the dragged side, or around its
/// centre when the dragged edge is across that direction. Other `edge` values change nothing.
void applySizingMinimum(ui::Platform& platform, ui::WindowHandle window, std::uintptr_t edge,
                        ui::Rect& rect);

/// WM_CREATE: moves a window that starts over a task bar of its monitor (the primary when it
/// lies on none) off it, by the task bar's size in that direction; a window as wide (high) as
/// the work area stays where it is in that direction. False when it did not move.
bool keepOffTaskBar(ui::Platform& platform, ui::WindowHandle window);

/// WM_PAINT: with a custom title bar fills the title bar in black, so that the frame drawn into
/// the client area shows there, and answers true; false leaves the painting to the default.
bool paintDocumentWindow(ui::Platform& platform, const WindowState* state, ui::WindowHandle window);

/// Whether the user-interface language (a tag such as "he-IL") reads right to left.
[[nodiscard]] bool isRightToLeftLanguage(const std::string& uiLanguage);
