// The hover card of the tab strip: while the pointer rests on a tab that is not the shown one, a
// small borderless window below the tab shows the document's name or path and the preview that
// the tab's page sent when it last went to the background (`DocumentTab::thumbnail`, a PNG).
//
// One card for the process, made on first use and never destroyed (class "VADOTabHoverCard"):
// it never takes the focus and lets the mouse through. A hover report starts its show timer
// (500 ms, so that the card does not flicker while the pointer crosses the strip); a report while
// the card shows re-renders it at once. Each rendering draws the whole card into one 32-bit
// bitmap, which painting only copies. Drawing and decoding fail silently: no bitmap leaves the
// card as it was, an undecodable preview shows the card without a picture.
//
// Threads: the UI thread only.
#pragma once

#include "platform/ui/Platform.hpp"
#include "windows/vado/DocumentWindows.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The card's window class, and its show timer.
inline constexpr char16_t HoverCardClass[] = u"VADOTabHoverCard";
inline constexpr std::uintptr_t HoverCardShowTimer = 1;

/// The colours a strip's empty or unreadable colour text leaves (0x00BBGGRR).
inline constexpr std::uint32_t HoverCardBackground = 0xFAF9F8;
inline constexpr std::uint32_t HoverCardText = 0x333333;
inline constexpr std::uint32_t HoverCardBorder = 0x949494;
inline constexpr std::uint32_t HoverCardBackdrop = 0xE8E8E8;

/// The colour (0x00BBGGRR) of a CSS colour text: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
/// "rgb(r, g, b)" or "rgba(r, g, b, a)" (alpha ignored), blanks and tabs around it trimmed;
/// `fallback` for anything else, a channel outside 0 to 255 included.
[[nodiscard]] std::uint32_t parseCssColor(std::string_view text, std::uint32_t fallback);

/// The strip reports the pointer resting on tab `tabId` of `state` at (x, y), CSS pixels from
/// the strip's top left corner, with the strip's colours (CSS texts; defaults for empty or bad
/// ones) and reading direction: the card is made when it does not exist yet, aimed at the
/// point and shown after its timer, or at once when it shows already.
void showTabHoverCard(DocumentWindows& windows, WindowState& state, int tabId, int x, int y,
                      const std::string& background, const std::string& textColour,
                      const std::string& border, bool rightToLeft, const std::string& backdrop);

/// Renders and shows the card for the hovered tab, or hides it when that tab has gone, is its
/// window's shown tab or has no preview. Called by the show timer, by a hover report while the
/// card shows and by the bridge when the hovered tab's preview changes.
void renderTabHoverCard(DocumentWindows& windows);

/// The card's state (one per `DocumentWindows`, kept there).
class TabHoverCard : public HoverCardControl
{
public:
    explicit TabHoverCard(DocumentWindows& windows);
    ~TabHoverCard() override = default;
    TabHoverCard(const TabHoverCard&) = delete;
    TabHoverCard& operator=(const TabHoverCard&) = delete;

    /// The tab the card is for; 0 for none.
    int hoveredTab() const { return _hoveredTab; }
    /// The card's window; 0 before its first use.
    ui::WindowHandle window() const { return _window; }
    /// Whether the card's window shows.
    bool visible() const;

    /// Hovered tab 0, the show timer stopped, the card hidden.
    void hide() override;

    /// The procedure of the class "VADOTabHoverCard".
    ui::LResult procedure(ui::Message& message);

    /// The last rendered card; nullopt before the first rendering.
    const std::optional<ui::Bitmap>& picture() const { return _picture; }
    /// Whether the window manager took the request for rounded corners.
    bool roundedCorners() const { return _roundedCorners; }

private:
    friend void showTabHoverCard(DocumentWindows&, WindowState&, int, int, int, const std::string&,
                                 const std::string&, const std::string&, bool, const std::string&);
    friend void renderTabHoverCard(DocumentWindows&);

    /// Makes the card's window; false when that fails.
    bool ensureWindow();
    void render();

    DocumentWindows& _windows;
    ui::WindowHandle _window = 0;
    int _hoveredTab = 0;
    ui::Point _anchor;
    bool _rightToLeft = false;
    std::uint32_t _background = 0;
    std::uint32_t _textColour = 0;
    std::uint32_t _border = 0;
    std::uint32_t _backdrop = 0;
    bool _roundedCorners = false;
    std::optional<ui::Bitmap> _picture;
};

/// The hover card of `windows`, made and kept there on first use. UI thread.
TabHoverCard& tabHoverCard(DocumentWindows& windows);
