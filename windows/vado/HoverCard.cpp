// The tab strip's hover card; see HoverCard.hpp.

#include "windows/vado/HoverCard.hpp"

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "common/Png.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/TabStrip.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

namespace
{

/// The card's metrics at one DPI (given at 96 DPI, scaled).
struct Metrics
{
    // At 96 DPI the inset is 1 + 8 = 9, so the card is 2 * 9 + 240 = 258 wide and 2 * 9 + 16 + 8 +
    // 135 = 177 high. The border is held at 1 pixel or more, whatever the scaling gives.
    explicit Metrics(int dpi)
        : border(std::max(1, scaleForDpi(1, dpi))), padding(scaleForDpi(8, dpi)),
          previewWidth(scaleForDpi(240, dpi)), previewHeight(scaleForDpi(135, dpi)),
          titleHeight(scaleForDpi(16, dpi)), radius(scaleForDpi(4, dpi)),
          labelLeft(scaleForDpi(2, dpi)), fontHeight(scaleForDpi(12, dpi)),
          gap(scaleForDpi(4, dpi)), inset(border + padding), width(2 * inset + previewWidth),
          height(2 * inset + titleHeight + padding + previewHeight)
    {
    }

    // Members are initialised in the order they are declared here. `inset` needs `border` and
    // `padding`, and `width` and `height` need `inset`, so moving those two above it would make
    // them read an uninitialised value.
    int border;
    int padding;
    int previewWidth;
    int previewHeight;
    int titleHeight;
    int radius;
    int labelLeft;
    int fontHeight;
    int gap;
    int inset;
    int width;
    int height;
};

// Red goes in the low byte: rgb(255, 128, 0) is 0x0080FF. Nothing is masked, so a channel above
// 255 would spill into the next one; callers pass 0 to 255.
std::uint32_t rgb(unsigned red, unsigned green, unsigned blue)
{
    return red | green << 8 | blue << 16;
}

// Takes the text after the "#". The length is checked first because `values` has eight slots. An
// alpha digit must be hexadecimal too, though its value is not used.
std::optional<std::uint32_t> parseHexColor(std::string_view digits)
{
    unsigned values[8] = {};
    if (digits.size() > 8)
        return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); ++i)
    {
        // One digit at a time: a sign or a prefix is no hexadecimal digit.
        const char* digit = digits.data() + i;
        if (std::from_chars(digit, digit + 1, values[i], 16).ptr != digit + 1)
            return std::nullopt;
    }
    switch (digits.size())
    {
    case 3:
    case 4:
        // A single digit stands for itself doubled, and 17 * d does that: 0xF becomes 255 and 8
        // becomes 0x88. "#f80" therefore gives 0x0088FF.
        return rgb(17U * values[0], 17U * values[1], 17U * values[2]);
    case 6:
    case 8:
        return rgb(16U * values[0] + values[1], 16U * values[2] + values[3],
                   16U * values[4] + values[5]);
    default:
        return std::nullopt;
    }
}

// Reads three whole numbers separated by runs of blanks or commas and looks at nothing after the
// third, which is how the alpha of "rgba(" is ignored. "255, 128, 0)" gives 0x0080FF. A "%" or a
// decimal point after the first or second number is not skipped, so the next read fails and the
// colour is refused.
std::optional<std::uint32_t> parseRgbColor(std::string_view rest)
{
    unsigned channels[3] = {};
    const char* p = rest.data();
    const char* const end = rest.data() + rest.size();
    while (p != end && *p == ' ')
        ++p;
    for (unsigned& channel : channels)
    {
        // Signed, so that "-5" is read as a number and then refused by the range check.
        int value = -1;
        const std::from_chars_result read = std::from_chars(p, end, value);
        if (read.ec != std::errc() || value < 0 || value > 255)
            return std::nullopt;
        channel = static_cast<unsigned>(value);
        p = read.ptr;
        while (p != end && (*p == ' ' || *p == ','))
            ++p;
    }
    return rgb(channels[0], channels[1], channels[2]);
}

/// The preview composed into the card: the picture centred on the backdrop, inside a rectangle
/// with anti-aliased rounded corners.
void composePreview(ui::Bitmap& card, const Metrics& metrics, const Png::Picture* picture,
                    std::uint32_t backdrop)
{
    const int areaWidth = metrics.previewWidth;
    const int areaHeight = metrics.previewHeight;
    const int left = metrics.inset;
    const int top = metrics.inset + metrics.titleHeight + metrics.padding;
    // `fittedPicture` makes the picture no larger than the area, so the offsets are not negative:
    // a 135 x 135 picture in the 240 x 135 area starts at column 52, row 0. Without a picture they
    // are not used.
    const int offsetX = picture ? (areaWidth - picture->width) / 2 : 0;
    const int offsetY = picture ? (areaHeight - picture->height) / 2 : 0;
    const double r = metrics.radius;
    const double halfWidth = areaWidth / 2.0;
    const double halfHeight = areaHeight / 2.0;
    // The backdrop's blue, green and red, in the bitmap's byte order.
    const double k[3] = {static_cast<double>((backdrop >> 16) & 0xFF),
                         static_cast<double>((backdrop >> 8) & 0xFF),
                         static_cast<double>(backdrop & 0xFF)};
    for (int i = 0; i < areaHeight; ++i)
    {
        const int y = top + i;
        if (y < 0 || y >= card.height)
            continue;
        // How far the pixel's centre lies beyond the straight part of the side, 0 outside the
        // corner bands. At 96 DPI, row 0 gives |0.5 - 67.5| + 4 - 67.5 = 3.5.
        const double dy = std::max(0.0, std::abs(i + 0.5 - halfHeight) + r - halfHeight);
        for (int j = 0; j < areaWidth; ++j)
        {
            const int x = left + j;
            if (x < 0 || x >= card.width)
                continue;
            const double dx = std::max(0.0, std::abs(j + 0.5 - halfWidth) + r - halfWidth);
            // The share of the pixel inside the rounded rectangle. With r = 4, the corner pixel
            // (3.5, 3.5) is 4.95 away and gets 0, (3.5, 1.5) is 3.81 away and gets about 0.69, and
            // a pixel in the middle of a side (0, 3.5) gets 1.
            const double coverage = std::clamp(r + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
            const std::uint8_t* source = nullptr;
            if (picture)
            {
                const int px = j - offsetX;
                const int py = i - offsetY;
                if (px >= 0 && py >= 0 && px < picture->width && py < picture->height)
                    source = picture->pixels.data() +
                             (static_cast<std::size_t>(py) * picture->width + px) * 4;
            }
            // Outside the picture alpha is 0, so the formula below yields the plain backdrop.
            const double alpha = source ? source[3] : 0.0;
            std::uint8_t* out = card.at(x, y);
            for (int c = 0; c < 3; ++c)
            {
                const double s = source ? source[c] : 0.0;
                // The picture's colours are premultiplied, so `s` is added without another
                // multiplication by alpha. With backdrop 232, alpha 128, colour 100 and full
                // coverage: 232 * 127 / 255 + 100 = 215.5, stored as 216. Partial coverage mixes
                // in what the card already holds at that pixel.
                const double value =
                    (k[c] * (1 - alpha / 255) + s) * coverage + out[c] * (1 - coverage);
                out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
}

/// The thumbnail decoded and scaled to fit the preview area, or nullopt when it does not
/// decode.
std::optional<Png::Picture> fittedPicture(const std::string& thumbnail, const Metrics& metrics)
{
    const std::optional<Png::Picture> decoded = Png::decodePNGToPremultipliedBGRA(thumbnail);
    // A zero side would be a division by zero in the scale.
    if (!decoded || decoded->width == 0 || decoded->height == 0)
        return std::nullopt;
    // Pictures are enlarged as well as reduced.
    const double scale = std::min(static_cast<double>(metrics.previewWidth) / decoded->width,
                                  static_cast<double>(metrics.previewHeight) / decoded->height);
    // The smaller ratio keeps the proportions: 480 x 480 is scaled by min(0.5, 0.28) to 135 x 135.
    // A very flat or narrow picture could round to 0, hence the minimum of 1.
    const int width = std::max(1, static_cast<int>(std::lround(decoded->width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(decoded->height * scale)));
    return Png::scaleAreaAverage(*decoded, width, height);
}

} // namespace

std::uint32_t parseCssColor(std::string_view text, std::uint32_t fallback)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return fallback;
    // A character other than a blank or tab was found above, so the second search finds one too
    // and the length is at least 1.
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::optional<std::uint32_t> color;
    // The prefixes are matched in lower case. Their order does not matter, as "rgb(" and "rgba("
    // differ in the fourth character.
    if (text.starts_with('#'))
        color = parseHexColor(text.substr(1));
    else if (text.starts_with("rgb("))
        color = parseRgbColor(text.substr(4));
    else if (text.starts_with("rgba("))
        color = parseRgbColor(text.substr(5));
    return color.value_or(fallback);
}

// Stores the whole report in the card, because `render` may run half a second later from the
// timer, when these arguments are gone. If the window cannot be made, the card's state stays as it
// was.
void showTabHoverCard(DocumentWindows& windows, WindowState& state, int tabId, int x, int y,
                      const std::string& background, const std::string& textColour,
                      const std::string& border, bool rightToLeft, const std::string& backdrop)
{
    TabHoverCard& card = tabHoverCard(windows);
    if (!card.ensureWindow())
        return;
    ui::Platform& platform = windows.platform();
    card._hoveredTab = tabId;
    const int dpi = platform.dpiForWindow(state.hwnd);
    const ui::Rect strip = stripOnScreen(platform, state);
    // The report is in CSS pixels and the anchor in screen pixels: at 144 DPI an x of 40 lies 60
    // pixels right of the strip's left edge.
    card._anchor = ui::Point{strip.left + scaleForDpi(x, dpi), strip.top + scaleForDpi(y, dpi)};
    card._rightToLeft = rightToLeft;
    card._background = parseCssColor(background, HoverCardBackground);
    card._textColour = parseCssColor(textColour, HoverCardText);
    card._border = parseCssColor(border, HoverCardBorder);
    card._backdrop = parseCssColor(backdrop, HoverCardBackdrop);
    // Shown already: the card follows the pointer at once. Else only once the pointer rests.
    if (card.visible())
        card.render();
    else
        platform.setTimer(card._window, HoverCardShowTimer, std::chrono::milliseconds(500));
}

void renderTabHoverCard(DocumentWindows& windows)
{
    tabHoverCard(windows).render();
}

TabHoverCard& tabHoverCard(DocumentWindows& windows)
{
    if (!windows.hoverCard())
        windows.setHoverCard(std::make_unique<TabHoverCard>(windows));
    // Only this function makes the card, so the one kept is a `TabHoverCard`.
    return static_cast<TabHoverCard&>(*windows.hoverCard());
}

TabHoverCard::TabHoverCard(DocumentWindows& windows) : _windows(windows) {}

bool TabHoverCard::visible() const
{
    return _window != 0 && _windows.platform().isVisible(_window);
}

// The tab is cleared even when there is no window yet. A timer message already queued when the
// timer is stopped still reaches `render`, which then finds no tab and keeps the card hidden.
void TabHoverCard::hide()
{
    _hoveredTab = 0;
    if (_window == 0)
        return;
    ui::Platform& platform = _windows.platform();
    platform.killTimer(_window, HoverCardShowTimer);
    platform.showWindow(_window, ui::ShowCommand::Hide);
}

// A failed creation leaves the handle 0, so the next hover report tries again. The window starts
// empty and hidden; `render` gives it its size and place.
bool TabHoverCard::ensureWindow()
{
    if (_window != 0)
        return true;
    ui::Platform& platform = _windows.platform();
    ui::WindowCreation creation;
    creation.className = HoverCardClass;
    creation.exStyle = ui::WS_EX_NOACTIVATE | ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST;
    creation.style = ui::WS_POPUP;
    creation.rect = ui::Rect{};
    _window = platform.createWindow(creation);
    if (_window == 0)
        return false;
    // The answer decides who draws the border: the window manager when it took the request,
    // otherwise `render`.
    _roundedCorners = platform.setDwmAttribute(_window, ui::DwmAttribute::WindowCornerPreference,
                                               ui::DWMWCP_ROUNDSMALL);
    return true;
}

// Looks the tab and its window up afresh, since the tab may have closed, moved or become the shown
// one since the report. Everything is drawn into a new bitmap, which replaces `_picture` once
// complete, so a failed allocation leaves the previous card intact.
void TabHoverCard::render()
{
    ui::Platform& platform = _windows.platform();
    const DocumentTab* tab = _windows.findTab(_hoveredTab);
    const WindowState* state = tab ? _windows.findWindow(tab->window.load()) : nullptr;
    if (!tab || !state)
    {
        hide();
        return;
    }
    if (_window == 0)
        return;
    if (tab->thumbnail.empty() || state->activeTab == tab->id)
    {
        hide();
        return;
    }

    // This host's form of the file's path; another address as it stands.
    const std::string local = tab->uri.empty() ? std::string() : FileUtil::localPathOf(tab->uri);
    // The label falls back in steps: the local path, then the address, then the tab's name when it
    // has no address.
    const std::string path = local.empty() ? tab->uri : local;
    const std::u16string label = Util::utf8ToUtf16(path.empty() ? tab->name : path);
    platform.setWindowText(_window,
                           fillPlaceholders(translate("TabManager", "Preview of %1"), {label}));

    const Metrics metrics(platform.dpiForWindow(state->hwnd));
    std::optional<ui::Bitmap> card = platform.createBitmap(ui::Size{metrics.width, metrics.height});
    if (!card)
        return;
    card->fill(ui::Rect{0, 0, metrics.width, metrics.height}, _background);
    if (!_roundedCorners)
        card->frame(ui::Rect{0, 0, metrics.width, metrics.height}, _border);

    ui::Font font = platform.messageFont(platform.dpiForWindow(state->hwnd)).value_or(ui::Font{});
    // A negative height asks for the character height rather than the cell height, which includes
    // internal leading.
    font.height = -metrics.fontHeight;
    // The path is shortened in the middle so that the file name stays readable. Without
    // DT_NOPREFIX an "&" in a name would be taken as an underline mark, and DT_VCENTER works only
    // together with DT_SINGLELINE.
    platform.drawText(
        *card, label, font,
        ui::Rect{metrics.inset + metrics.labelLeft, metrics.inset,
                 metrics.inset + metrics.previewWidth, metrics.inset + metrics.titleHeight},
        _textColour, ui::DT_PATH_ELLIPSIS | ui::DT_NOPREFIX | ui::DT_SINGLELINE | ui::DT_VCENTER);

    // A preview that does not decode leaves the label and the backdrop.
    const std::optional<Png::Picture> picture = fittedPicture(tab->thumbnail, metrics);
    // Must follow the fill, because the rounded corners blend with the background already in the
    // bitmap.
    composePreview(*card, metrics, picture ? &*picture : nullptr, _backdrop);
    _picture = std::move(card);

    if (_roundedCorners)
        platform.setDwmAttribute(_window, ui::DwmAttribute::BorderColor, _border);

    // Reading right to left, the card ends at the anchor instead of starting there: anchor 500 and
    // width 258 give 242.
    int x = _rightToLeft ? _anchor.x - metrics.width : _anchor.x;
    // With a work area ending at 1920, an x of 1800 becomes 1662. The left limit is applied last,
    // so it wins when the work area is narrower than the card.
    if (const std::optional<ui::MonitorInfo> monitor =
            platform.monitorInfo(platform.monitorFromPoint(_anchor, ui::MonitorDefault::Nearest)))
        x = std::max(std::min(x, monitor->workArea.right - metrics.width), monitor->workArea.left);
    const int y = _anchor.y + metrics.gap;
    platform.setWindowPos(_window, ui::Rect{x, y, x + metrics.width, y + metrics.height},
                          ui::SWP_SHOWWINDOW | ui::SWP_NOACTIVATE);
    // The system would paint the invalidated card once its queue is empty; here it is asked to.
    platform.post(_window, ui::WM_PAINT);
}

ui::LResult TabHoverCard::procedure(ui::Message& message)
{
    ui::Platform& platform = _windows.platform();
    switch (message.id)
    {
    case ui::WM_PAINT:
        if (_picture)
            platform.paintBitmap(message.window, *_picture, ui::Point{});
        return 0;
    // Reports the background as erased, so no blank frame shows before the bitmap, which covers
    // the whole card, is copied.
    case ui::WM_ERASEBKGND:
        return 1;
    case ui::WM_MOUSEACTIVATE:
        return ui::MA_NOACTIVATE;
    // Mouse input goes on to the window of this thread beneath the card, so the strip keeps
    // receiving the pointer.
    case ui::WM_NCHITTEST:
        return ui::HTTRANSPARENT;
    case ui::WM_TIMER:
        if (message.wParam != HoverCardShowTimer)
            break;
        // Timers repeat until stopped; left running, this one would render the card again every
        // 500 ms.
        platform.killTimer(message.window, HoverCardShowTimer);
        render();
        return 0;
    default:
        break;
    }
    return platform.defaultProcedure(message);
}
