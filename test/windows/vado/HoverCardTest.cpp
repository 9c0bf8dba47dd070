// The tab strip's hover card on the headless platform: its colours, its show timer on the manual
// clock, when it shows, where it goes, the picture it composes, and the bridge's redraw when the
// hovered tab's preview changes.

#include "windows/vado/HoverCard.hpp"

#include "common/Log.hpp"
#include "common/Png.hpp"
#include "common/Util.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/TabClosing.hpp"
#include "windows/vado/TabStrip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using vadotest::ShellWindowsTest;

/// A PNG of width x height pixels of one premultiplied BGRA colour.
std::string solidPng(int width, int height, std::array<std::uint8_t, 4> bgra)
{
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), bgra.begin(), bgra.end());
    std::vector<char> png;
    EXPECT_TRUE(Png::encodeSubBufferToPNG(pixels.data(), 0, 0, width, height, width, height, png,
                                          TVKIT_TILEMODE_BGRA));
    return std::string(png.begin(), png.end());
}

TEST(ParseCssColorTest, ReadsHexAndRgbAndFallsBackOnTheRest)
{
    constexpr std::uint32_t Fallback = 0x123456;
    struct Row
    {
        const char* text;
        std::uint32_t color;
    };
    const Row rows[] = {
        {"#abc", 0xCCBBAA},
        {"#abcd", 0xCCBBAA},
        {"#102030", 0x302010},
        {"#102030ff", 0x302010},
        {"  \t#FFFFFF\t ", 0xFFFFFF},
        {"rgb(1, 2, 3)", 0x030201},
        {"rgba(255,0,128,0.5)", 0x8000FF},
        {"rgb(0 , , 10,,20)", 0x140A00},
        {"rgb(300, 0, 0)", Fallback},
        {"rgb(-1, 0, 0)", Fallback},
        {"rgb(1, 2)", Fallback},
        {"rgb( 1, 2, 3)", 0x030201},
        {"rgb(1, 2, x)", Fallback},
        {"#12345", Fallback},
        {"#1234567", Fallback},
        {"#12g", Fallback},
        {"#", Fallback},
        {"red", Fallback},
        {"", Fallback},
        {" \t ", Fallback},
        {"RGB(1, 2, 3)", Fallback},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.color, parseCssColor(row.text, Fallback)) << '"' << row.text << '"';
}

class HoverCardTest : public ShellWindowsTest
{
protected:
    HoverCardTest()
    {
        ShellValues::get().programFolderUri = "file:///opt/tarveldesk/program/";
        _platform.registerClass(
            ui::WindowClass{HoverCardClass, [this](ui::Message& message)
                            { return tabHoverCard(_windows).procedure(message); }});
        _state = _windows.createDocumentWindow();
        for (const char* name : {"a.odt", "b.odt", "c.odt"})
            _windows.openDocumentTab(name, "file:///docs/" + std::string(name), TabMode::Document,
                                     _state->hwnd);
        _ids = _state->tabs;
        // The last tab is shown; the first two have previews.
        _windows.findTab(_ids[0])->thumbnail = solidPng(4, 4, {0, 0, 255, 255});
        _windows.findTab(_ids[1])->thumbnail = solidPng(4, 4, {0, 255, 0, 255});
    }

    TabHoverCard& card() { return tabHoverCard(_windows); }

    void hover(int tabId, int x = 10, int y = 30, bool rightToLeft = false,
               const std::string& backdrop = "")
    {
        showTabHoverCard(_windows, *_state, tabId, x, y, "#ffffff", "#000000", "#808080",
                         rightToLeft, backdrop);
        _platform.pumpPending();
    }

    /// Moves the clock on and runs what comes due, and the paint that a rendering asks for.
    void advance(int ms)
    {
        _platform.advanceClockForTest(std::chrono::milliseconds(ms));
        _platform.pumpPending();
        _platform.pumpPending();
    }

    std::vector<std::u16string> labels()
    {
        std::vector<std::u16string> texts;
        for (const ui::DrawnText& text : _platform.desktop().drawnTexts())
            texts.push_back(text.text);
        return texts;
    }

    /// The card's window rectangle.
    ui::Rect cardRect() { return _platform.windowRect(card().window()).value_or(ui::Rect{}); }

    WindowState* _state = nullptr;
    std::vector<int> _ids;
};

TEST_F(HoverCardTest, ShowsAfterHalfASecondAndFollowsTheHoverAtOnce)
{
    hover(_ids[0]);
    ASSERT_NE(0U, card().window());
    EXPECT_EQ(_ids[0], card().hoveredTab());
    EXPECT_FALSE(card().visible());
    EXPECT_EQ(ui::WS_EX_NOACTIVATE | ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST,
              _platform.exStyle(card().window()));
    EXPECT_EQ(std::optional<std::uint32_t>(ui::DWMWCP_ROUNDSMALL),
              _platform.desktop().dwmAttribute(card().window(),
                                               ui::DwmAttribute::WindowCornerPreference));

    advance(499);
    EXPECT_FALSE(card().visible());
    advance(1);
    EXPECT_TRUE(card().visible());
    EXPECT_EQ(std::vector<std::u16string>{u"/docs/a.odt"}, labels());
    EXPECT_EQ(u"Preview of /docs/a.odt", _platform.windowText(card().window()));
    ASSERT_TRUE(card().picture());
    const auto painted = _platform.desktop().paintedBitmap(card().window());
    ASSERT_TRUE(painted);
    EXPECT_EQ(card().picture()->pixels, painted->first.pixels);
    EXPECT_EQ(std::optional<std::uint32_t>(0x808080),
              _platform.desktop().dwmAttribute(card().window(), ui::DwmAttribute::BorderColor));
    // The timer ran once.
    advance(500);
    EXPECT_EQ(1U, labels().size());

    // Another tab while the card shows: rendered again without waiting.
    hover(_ids[1], 200);
    EXPECT_EQ((std::vector<std::u16string>{u"/docs/a.odt", u"/docs/b.odt"}), labels());
    EXPECT_TRUE(card().visible());

    _windows.hideHoverCard();
    EXPECT_FALSE(card().visible());
    EXPECT_EQ(0, card().hoveredTab());
    advance(1000);
    EXPECT_EQ(2U, labels().size());

    // The card's window keeps out of the way.
    ui::Message hit{card().window(), ui::WM_NCHITTEST};
    EXPECT_EQ(ui::HTTRANSPARENT, card().procedure(hit));
    ui::Message activate{card().window(), ui::WM_MOUSEACTIVATE};
    EXPECT_EQ(ui::MA_NOACTIVATE, card().procedure(activate));
}

TEST_F(HoverCardTest, ClosingTheHoveredTabHidesTheCardAndClosingAnotherDoesNot)
{
    hover(_ids[0]);
    advance(500);
    ASSERT_TRUE(card().visible());

    requestCloseTab(_windows, _state->hwnd, _ids[1]);
    _platform.pumpPending();
    EXPECT_TRUE(card().visible());
    EXPECT_EQ(_ids[0], card().hoveredTab());

    requestCloseTab(_windows, _state->hwnd, _ids[0]);
    _platform.pumpPending();
    EXPECT_FALSE(card().visible());
    EXPECT_EQ(0, card().hoveredTab());
    EXPECT_EQ(nullptr, _windows.findTab(_ids[0]));
}

TEST_F(HoverCardTest, NoCardForTheShownTabOrATabWithoutPreview)
{
    _windows.findTab(_ids[1])->thumbnail.clear();
    for (const int id : {_ids[2], _ids[1], 999})
    {
        hover(id);
        advance(500);
        EXPECT_FALSE(card().visible()) << id;
        EXPECT_EQ(0, card().hoveredTab());
    }
    EXPECT_TRUE(labels().empty());

    // Shown, then its tab becomes the shown one: the next rendering hides it.
    hover(_ids[0]);
    advance(500);
    ASSERT_TRUE(card().visible());
    _state->activeTab = _ids[0];
    renderTabHoverCard(_windows);
    EXPECT_FALSE(card().visible());
}

TEST_F(HoverCardTest, TheCardKeepsWithinTheWorkAreaAndExtendsLeftForRightToLeft)
{
    const ui::Rect strip = stripOnScreen(_platform, *_state);
    const ui::Rect work = _platform.monitors()[0].workArea;
    constexpr int Width = 2 * 9 + 240;
    constexpr int Height = 2 * 9 + 16 + 8 + 135;

    hover(_ids[0], 10, 30);
    advance(500);
    EXPECT_EQ((ui::Rect{strip.left + 10, strip.top + 34, strip.left + 10 + Width,
                        strip.top + 34 + Height}),
              cardRect());

    // Near the right edge: it ends at the work area's edge.
    hover(_ids[1], work.right - strip.left - 20, 30);
    EXPECT_EQ(work.right - Width, cardRect().left);
    EXPECT_EQ(work.right, cardRect().right);

    hover(_ids[0], 400, 30, true);
    EXPECT_EQ(strip.left + 400 - Width, cardRect().left);
    // Also to the left it stays within the work area.
    hover(_ids[0], 5 - strip.left, 30, true);
    EXPECT_EQ(work.left, cardRect().left);
}

TEST_F(HoverCardTest, TheCardAndItsOffsetsScaleWithTheWindowsDpi)
{
    _platform.desktop().setMonitors(
        {ui::MonitorInfo{0, ui::Rect{0, 0, 3840, 2160}, ui::Rect{0, 0, 3840, 2100}, true, 192}});
    const ui::Rect strip = stripOnScreen(_platform, *_state);
    hover(_ids[0], 10, 30);
    advance(500);
    // Border 2, padding 16, preview 480 x 270, title row 32, gap 8, the point doubled.
    EXPECT_EQ(
        (ui::Rect{strip.left + 20, strip.top + 68, strip.left + 20 + 516, strip.top + 68 + 354}),
        cardRect());
    ASSERT_TRUE(card().picture());
    EXPECT_EQ(516, card().picture()->width);
    const std::vector<ui::DrawnText> texts = _platform.desktop().drawnTexts();
    ASSERT_EQ(1U, texts.size());
    EXPECT_EQ((ui::Rect{18 + 4, 18, 18 + 480, 18 + 32}), texts[0].rect);
    EXPECT_EQ(-24, texts[0].font.height);
    EXPECT_EQ(ui::DT_PATH_ELLIPSIS | ui::DT_NOPREFIX | ui::DT_SINGLELINE | ui::DT_VCENTER,
              texts[0].format);
    EXPECT_EQ(0x000000U, texts[0].color);
}

TEST_F(HoverCardTest, TheStripsHoverReportsShowAndHideTheCard)
{
    ASSERT_EQ(0, initTabStripView(_windows, _state->hwnd, makeView(_state->hwnd)));
    const auto strip = [this](const std::string& json)
    {
        _platform.headlessWebView().postJsonForTest(
            _state->stripView, ui::FrameId::None,
            u"file:///opt/tarveldesk/zira/qtapp-tabstrip.html", Util::utf8ToUtf16(json));
        _platform.pumpPending();
    };
    const std::string started = "{\"call\":\"tabHoverStarted\",\"args\":[" +
                                std::to_string(_ids[0]) +
                                ",400.6,29.4,\"#fff\",\"rgb(1, 2, 3)\",\"\",true,\"\"]}";
    strip(started);
    EXPECT_EQ(_ids[0], card().hoveredTab());
    advance(500);
    ASSERT_TRUE(card().visible());
    const ui::Rect at = stripOnScreen(_platform, *_state);
    EXPECT_EQ(at.left + 401 - (2 * 9 + 240), cardRect().left) << "right to left";
    EXPECT_EQ(at.top + 29 + 4, cardRect().top);
    EXPECT_EQ(0x030201U, _platform.desktop().drawnTexts().back().color);
    strip(R"({"call":"tabHoverEnded"})");
    EXPECT_FALSE(card().visible());
    EXPECT_EQ(0, card().hoveredTab());

    strip(started);
    strip(R"({"call":"tabDragStarted"})");
    advance(500);
    EXPECT_FALSE(card().visible()) << "the timer was stopped";

    strip(started);
    advance(500);
    ASSERT_TRUE(card().visible());
    _windows.activateTab(_state->hwnd, _ids[1]);
    EXPECT_FALSE(card().visible());
}

TEST_F(HoverCardTest, ThePreviewLiesOnTheBackdropWithRoundedCorners)
{
    // Half-transparent red (premultiplied 128): the backdrop shows through half.
    _windows.findTab(_ids[0])->thumbnail = solidPng(4, 4, {0, 0, 128, 128});
    hover(_ids[0], 10, 30, false, "rgb(200, 100, 50)");
    advance(500);
    ASSERT_TRUE(card().picture());
    const ui::Bitmap& bitmap = *card().picture();
    ASSERT_EQ(258, bitmap.width);
    ASSERT_EQ(177, bitmap.height);
    const int left = 9;
    const int top = 9 + 16 + 8;
    const auto channel = [&](int x, int y, int c) { return bitmap.at(left + x, top + y)[c]; };

    // The card's own background around the preview, and at its outermost corner pixel.
    EXPECT_EQ(0xFFFFFFU, bitmap.colorAt(2, 2));
    EXPECT_EQ(0xFFFFFFU, bitmap.colorAt(left, top)) << "the corner pixel is not covered";
    // One pixel in from the corner: coverage 4.5 - hypot(2.5, 2.5), over the backdrop.
    const double p = 4.5 - std::hypot(2.5, 2.5);
    EXPECT_EQ(std::lround(50 * p + 255 * (1 - p)), channel(1, 1, 0));
    EXPECT_EQ(std::lround(100 * p + 255 * (1 - p)), channel(1, 1, 1));
    EXPECT_EQ(std::lround(200 * p + 255 * (1 - p)), channel(1, 1, 2));
    // Left of the square picture (135 x 135, centred at 52): the backdrop alone.
    EXPECT_EQ(0x3264C8U, bitmap.colorAt(left + 20, top + 67));
    // The centre: the picture over the backdrop, k x (1 - a / 255) + s.
    const double through = 1 - 128.0 / 255;
    EXPECT_EQ(std::lround(50 * through), channel(120, 67, 0));
    EXPECT_EQ(std::lround(100 * through), channel(120, 67, 1));
    EXPECT_EQ(std::lround(200 * through + 128), channel(120, 67, 2));
}

TEST_F(HoverCardTest, WithoutRoundedCornersTheCardDrawsItsOwnBorder)
{
    _platform.desktop().refuseDwmAttribute(ui::DwmAttribute::WindowCornerPreference, true);
    hover(_ids[0]);
    advance(500);
    EXPECT_FALSE(card().roundedCorners());
    ASSERT_TRUE(card().picture());
    const ui::Bitmap& bitmap = *card().picture();
    for (const ui::Point edge : {ui::Point{0, 0}, ui::Point{257, 0}, ui::Point{0, 176},
                                 ui::Point{257, 176}, ui::Point{100, 0}, ui::Point{0, 100}})
        EXPECT_EQ(0x808080U, bitmap.colorAt(edge.x, edge.y)) << edge.x << ", " << edge.y;
    EXPECT_EQ(0xFFFFFFU, bitmap.colorAt(1, 1));
    EXPECT_FALSE(_platform.desktop().dwmAttribute(card().window(), ui::DwmAttribute::BorderColor))
        << "the window manager draws no border of its own";
}

TEST_F(HoverCardTest, AWidePreviewFillsTheWidthAndIsCentredVertically)
{
    // 32:9, opaque blue: 240 x 68 (67.5 rounded), 33 rows of backdrop above.
    _windows.findTab(_ids[0])->thumbnail = solidPng(64, 18, {255, 0, 0, 255});
    hover(_ids[0], 10, 30, false, "#000000");
    advance(500);
    ASSERT_TRUE(card().picture());
    const ui::Bitmap& bitmap = *card().picture();
    const int left = 9;
    const int top = 9 + 16 + 8;
    EXPECT_EQ(0x000000U, bitmap.colorAt(left + 120, top + 32));
    EXPECT_EQ(0xFF0000U, bitmap.colorAt(left + 120, top + 33));
    EXPECT_EQ(0xFF0000U, bitmap.colorAt(left + 120, top + 100));
    EXPECT_EQ(0x000000U, bitmap.colorAt(left + 120, top + 101));
    EXPECT_EQ(0xFF0000U, bitmap.colorAt(left + 4, top + 67)) << "from edge to edge";
    EXPECT_EQ(0xFF0000U, bitmap.colorAt(left + 235, top + 67));
}

TEST_F(HoverCardTest, DrawingFailuresAreSilent)
{
    hover(_ids[0]);
    advance(500);
    ASSERT_TRUE(card().picture());
    const std::vector<std::uint8_t> before = card().picture()->pixels;

    // No bitmap: the card stays as it was.
    _platform.desktop().failBitmaps(1);
    hover(_ids[1]);
    EXPECT_EQ(before, card().picture()->pixels);
    EXPECT_TRUE(card().visible());

    // A preview that does not decode: the label and the backdrop.
    _windows.findTab(_ids[1])->thumbnail = "not a png";
    hover(_ids[1], 10, 30, false, "#000000");
    EXPECT_TRUE(card().visible());
    EXPECT_EQ(0x000000U, card().picture()->colorAt(9 + 120, 9 + 16 + 8 + 67));
    EXPECT_EQ(u"/docs/b.odt", labels().back());
}

TEST_F(HoverCardTest, ANewPreviewOfTheShownCardsTabRedrawsIt)
{
    hover(_ids[0]);
    advance(500);
    ASSERT_TRUE(card().visible());
    const std::string green = solidPng(4, 4, {0, 255, 0, 255});
    const std::u16string message =
        u"MSG TABTHUMBNAIL data:image/png;base64," + Util::utf8ToUtf16(Util::base64Encode(green));

    // Another tab's preview leaves the card alone.
    processMessage(_windows, *_windows.findTab(_ids[1]), message);
    EXPECT_EQ(1U, labels().size());
    processMessage(_windows, *_windows.findTab(_ids[0]), message);
    EXPECT_EQ(2U, labels().size());
    EXPECT_EQ(0x00FF00U, card().picture()->colorAt(9 + 120, 9 + 16 + 8 + 67));

    // Hidden, it is not drawn.
    _windows.hideHoverCard();
    processMessage(_windows, *_windows.findTab(_ids[0]), message);
    EXPECT_EQ(2U, labels().size());
}

} // namespace
