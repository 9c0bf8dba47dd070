// The geometry of document windows: the custom title bar and where views go at 96 and 144 DPI,
// hit tests, the sizing minimum, the move off a task bar, the title bar's paint and theme.

#include "windows/vado/WindowLayout.hpp"

#include "common/SettingsStorage.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{

using vadotest::ShellWindowsTest;

class WindowLayoutTest : public ShellWindowsTest
{
protected:
    void useMonitor(ui::Rect area, ui::Rect work, int dpi)
    {
        _platform.desktop().setMonitors({ui::MonitorInfo{0, area, work, true, dpi}});
    }

    /// A tabbed document window at `rect` with one tab, so its strip is shown.
    WindowState& tabbedWindow(ui::Rect rect = ui::Rect{100, 100, 1100, 900})
    {
        WindowState* state = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, state);
        _platform.setWindowPos(state->hwnd, rect, ui::SWP_NOZORDER);
        _windows.addTab(*state, "a.odt", "file:///tmp/a.odt", TabMode::Document);
        _windows.updateStrip(state->hwnd);
        return *state;
    }
};

struct DpiCase
{
    const char* name;
    int dpi;
    int frame;
    int stripRow;
};

class WindowLayoutDpiTest : public WindowLayoutTest, public testing::WithParamInterface<DpiCase>
{
};

TEST_P(WindowLayoutDpiTest, TheTitleBarIsTheFrameAndTheStripRowWhetherTheStripShowsOrNot)
{
    const DpiCase& dpi = GetParam();
    useMonitor(ui::Rect{0, 0, 3000, 2000}, ui::Rect{0, 0, 3000, 1960}, dpi.dpi);
    WindowState& state = tabbedWindow();
    ASSERT_TRUE(state.stripShown);
    EXPECT_EQ(dpi.frame, frameThickness(_platform, state.hwnd));
    EXPECT_EQ(dpi.frame + dpi.stripRow, titleBarHeight(_platform, state));
    EXPECT_EQ((ui::Rect{0, dpi.frame + dpi.stripRow, 1000, 800}), contentRect(_platform, state));
    EXPECT_EQ((ui::Rect{0, dpi.frame, 1000, dpi.frame + dpi.stripRow}),
              stripRect(_platform, state));
    EXPECT_EQ((ui::Margins{0, 0, dpi.frame + dpi.stripRow, 0}),
              _platform.desktop().extendedFrame(state.hwnd))
        << "the frame is drawn as deep as the title bar";

    // The strip hidden: the views start below the frame, the title bar keeps its height.
    state.stripShown = false;
    EXPECT_EQ(dpi.frame + dpi.stripRow, titleBarHeight(_platform, state));
    EXPECT_EQ(dpi.frame, contentRect(_platform, state).top);
    EXPECT_EQ(dpi.frame, stripRect(_platform, state).bottom);

    // Full screen takes the caption, and the title bar with it.
    state.stripShown = true;
    _windows.enterFullScreen(state.hwnd, _platform.monitorFromWindow(state.hwnd, {}), true);
    EXPECT_EQ(0, titleBarHeight(_platform, state));
    EXPECT_EQ(0, contentRect(_platform, state).top);
    EXPECT_EQ((ui::Margins{0, 0, 0, 0}), _platform.desktop().extendedFrame(state.hwnd));
}

INSTANTIATE_TEST_SUITE_P(Dpi, WindowLayoutDpiTest,
                         testing::Values(DpiCase{"At96", 96, 8, 36}, DpiCase{"At144", 144, 12, 54}),
                         testsupport::ByName());

TEST_F(WindowLayoutTest, TheStripEndsWhereTheCaptionButtonsBeginAndNeverPassesTheClient)
{
    WindowState& state = tabbedWindow();
    EXPECT_EQ(1000, stripRect(_platform, state).right) << "no buttons: the whole width";
    _platform.desktop().setCaptionButtonBounds(state.hwnd, ui::Rect{862, 0, 1000, 30});
    EXPECT_EQ(862, stripRect(_platform, state).right);
    // Buttons that leave a gap to the edge leave it on the strip's side too.
    _platform.desktop().setCaptionButtonBounds(state.hwnd, ui::Rect{852, 0, 990, 30});
    EXPECT_EQ(852, stripRect(_platform, state).right);
    _platform.desktop().setCaptionButtonBounds(state.hwnd, ui::Rect{0, 0, 2000, 30});
    EXPECT_EQ(0, stripRect(_platform, state).right);
    _platform.desktop().setCaptionButtonBounds(state.hwnd, ui::Rect{900, 0, 900, 30});
    EXPECT_EQ(1000, stripRect(_platform, state).right) << "an empty button area";
    // A window that is too low for the strip keeps it within the client.
    _platform.setWindowPos(state.hwnd, ui::Rect{100, 100, 1100, 130}, ui::SWP_NOZORDER);
    EXPECT_EQ((ui::Rect{0, 8, 1000, 30}), stripRect(_platform, state));
    EXPECT_EQ(30, contentRect(_platform, state).top);
}

TEST_F(WindowLayoutTest, ALoginCoverLiesOverTheViewWithItsBarBelowTheMiddle)
{
    WindowState& state = tabbedWindow();
    DocumentTab& tab = _windows.addTab(state, "", "", TabMode::Account);
    std::vector<ui::Font> fonts;
    _platform.registerClass(ui::WindowClass{u"Cover", [&](ui::Message& message)
                                            {
                                                if (message.id == ui::WM_SETFONT)
                                                    fonts.push_back(
                                                        *message.payload.get<ui::Font>());
                                                return _platform.defaultProcedure(message);
                                            }});
    ui::WindowCreation cover;
    cover.className = u"Cover";
    cover.style = ui::WS_CHILD;
    cover.parent = state.hwnd;
    cover.rect = ui::Rect{0, 0, 10, 10};
    tab.loginCover = _platform.createWindow(cover);
    cover.parent = tab.loginCover;
    const ui::WindowHandle bar = _platform.createWindow(cover);

    layoutLoginCover(_platform, tab, ui::Rect{0, 44, 1000, 800});
    EXPECT_EQ((ui::Rect{0, 44, 1000, 800}), _platform.windowRect(tab.loginCover));
    EXPECT_EQ((ui::Rect{400, 398, 600, 406}), _platform.windowRect(bar));
    EXPECT_EQ(96, tab.loginCoverDpi);
    ASSERT_EQ(1U, fonts.size());
    EXPECT_EQ(_platform.messageFont(96), fonts[0]);
    layoutLoginCover(_platform, tab, ui::Rect{0, 44, 1000, 800});
    EXPECT_EQ(1U, fonts.size()) << "the same DPI keeps its font";

    // On a 150 % monitor: a new font, and the bar scaled.
    useMonitor(ui::Rect{0, 0, 3000, 2000}, ui::Rect{0, 0, 3000, 1960}, 144);
    layoutLoginCover(_platform, tab, ui::Rect{0, 66, 1000, 800});
    EXPECT_EQ(144, tab.loginCoverDpi);
    ASSERT_EQ(2U, fonts.size());
    EXPECT_EQ(_platform.messageFont(144), tab.loginCoverFont);
    EXPECT_EQ((ui::Rect{350, 397, 650, 409}), _platform.windowRect(bar));

    // Without a message font the cover keeps the one it has.
    _platform.desktop().setMessageFont(std::nullopt);
    useMonitor(ui::Rect{0, 0, 3000, 2000}, ui::Rect{0, 0, 3000, 1960}, 192);
    layoutLoginCover(_platform, tab, ui::Rect{0, 66, 1000, 800});
    EXPECT_EQ(144, tab.loginCoverDpi);
    EXPECT_EQ(2U, fonts.size());
}

struct HitCase
{
    const char* name;
    ui::Point point; // screen coordinates; the window is at (100, 100), 1000 x 800
    bool mirrored;
    bool maximised;
    ui::LResult result;
};

class WindowHitTest : public WindowLayoutTest, public testing::WithParamInterface<HitCase>
{
};

TEST_P(WindowHitTest, AnswersTheFrameTheButtonsTheCaptionOrTheClient)
{
    const HitCase& hit = GetParam();
    WindowState& state = tabbedWindow();
    _platform.desktop().setCaptionButtonBounds(state.hwnd, ui::Rect{862, 8, 1000, 38});
    if (hit.mirrored)
        _platform.setExStyle(state.hwnd, ui::WS_EX_LAYOUTRTL);
    if (hit.maximised)
        _platform.showWindow(state.hwnd, ui::ShowCommand::ShowMaximized); // the work area
    EXPECT_EQ(hit.result,
              hitTestDocumentWindow(_platform, &state, state.hwnd, hit.point, ui::HTCLIENT));
}

INSTANTIATE_TEST_SUITE_P(
    Points, WindowHitTest,
    testing::Values(HitCase{"TopLeftCorner", {105, 103}, false, false, ui::HTTOPLEFT},
                    HitCase{"TopRightCorner", {1095, 103}, false, false, ui::HTTOPRIGHT},
                    HitCase{"TopEdge", {600, 107}, false, false, ui::HTTOP},
                    HitCase{"Caption", {600, 108}, false, false, ui::HTCAPTION},
                    HitCase{"CaptionLastRow", {600, 143}, false, false, ui::HTCAPTION},
                    HitCase{"Client", {600, 144}, false, false, ui::HTCLIENT},
                    HitCase{"CloseButton", {1090, 120}, false, false, ui::HTCLOSE},
                    HitCase{"MinimiseButton", {970, 120}, false, false, ui::HTMINBUTTON},
                    // The system mirrors a right-to-left window's client x; the swap keeps each
                    // corner where it is on the screen.
                    HitCase{"MirroredTopLeftCorner", {105, 103}, true, false, ui::HTTOPLEFT},
                    HitCase{"MirroredTopRightCorner", {1095, 103}, true, false, ui::HTTOPRIGHT},
                    HitCase{"MaximisedHasNoTopBorder", {5, 3}, false, true, ui::HTCAPTION}),
    testsupport::ByName());

TEST_F(WindowLayoutTest, OnlyAClientAnswerOfATabbedWindowIsLookedAtAgain)
{
    WindowState& state = tabbedWindow();
    const ui::Point top{600, 103};
    EXPECT_EQ(ui::HTCLIENT,
              hitTestDocumentWindow(_platform, nullptr, state.hwnd, top, ui::HTCLIENT));
    EXPECT_EQ(ui::HTNOWHERE,
              hitTestDocumentWindow(_platform, &state, state.hwnd, top, ui::HTNOWHERE));
    state.hasTabStrip = false;
    EXPECT_EQ(ui::HTCLIENT,
              hitTestDocumentWindow(_platform, &state, state.hwnd, top, ui::HTCLIENT));
}

struct SizingCase
{
    const char* name;
    ui::Rect workArea;
    std::uintptr_t edge;
    ui::Rect dragged;
    ui::Rect result;
};

class WindowSizingTest : public WindowLayoutTest, public testing::WithParamInterface<SizingCase>
{
};

TEST_P(WindowSizingTest, KeepsTheMinimumFromTheDraggedSide)
{
    const SizingCase& sizing = GetParam();
    useMonitor(sizing.workArea, sizing.workArea, 96);
    WindowState& state = tabbedWindow(ui::Rect{100, 100, 1100, 900});
    ui::Rect rect = sizing.dragged;
    applySizingMinimum(_platform, state.hwnd, sizing.edge, rect);
    EXPECT_EQ(sizing.result, rect);
}

// 1920 x 1080: at least 480 x 360. A tall 1000 x 2100 (0.476): 1000 x 700. A wide 3840 x 1080
// (3.56): 960 x 800.
INSTANTIATE_TEST_SUITE_P(
    Edges, WindowSizingTest,
    testing::Values(SizingCase{"LeftKeepsTheRightEdge",
                               {0, 0, 1920, 1080},
                               ui::WMSZ_LEFT,
                               {1000, 100, 1300, 900},
                               {820, 100, 1300, 900}},
                    SizingCase{"RightKeepsTheLeftEdge",
                               {0, 0, 1920, 1080},
                               ui::WMSZ_RIGHT,
                               {1000, 100, 1300, 900},
                               {1000, 100, 1480, 900}},
                    SizingCase{"TopWidensAroundTheCentre",
                               {0, 0, 1920, 1080},
                               ui::WMSZ_TOP,
                               {1000, 100, 1300, 200},
                               {910, -160, 1390, 200}},
                    SizingCase{"BottomLeftCorner",
                               {0, 0, 1920, 1080},
                               ui::WMSZ_BOTTOMLEFT,
                               {1000, 100, 1300, 200},
                               {820, 100, 1300, 460}},
                    SizingCase{"LeftHeightensAroundTheCentre",
                               {0, 0, 1920, 1080},
                               ui::WMSZ_LEFT,
                               {0, 100, 600, 201},
                               {0, -29, 600, 331}},
                    SizingCase{"BigEnoughStays",
                               {0, 0, 1920, 1080},
                               ui::WMSZ_TOPRIGHT,
                               {0, 0, 480, 360},
                               {0, 0, 480, 360}},
                    SizingCase{"TallWorkArea",
                               {0, 0, 1000, 2100},
                               ui::WMSZ_BOTTOMRIGHT,
                               {0, 0, 100, 100},
                               {0, 0, 1000, 700}},
                    SizingCase{"WideWorkArea",
                               {0, 0, 3840, 1080},
                               ui::WMSZ_BOTTOMRIGHT,
                               {0, 0, 100, 100},
                               {0, 0, 960, 800}},
                    SizingCase{"NotAnEdge", {0, 0, 1920, 1080}, 9, {0, 0, 10, 10}, {0, 0, 10, 10}}),
    testsupport::ByName());

TEST_F(WindowLayoutTest, NoReadableMonitorGivesAThousandByEightHundred)
{
    WindowState& state = tabbedWindow();
    _platform.desktop().setMonitors({});
    EXPECT_EQ((ui::Size{1000, 800}), minimumWindowSize(_platform, state.hwnd));
}

TEST_F(WindowLayoutTest, AWindowStartingOverATaskBarMovesOffIt)
{
    // Task bars on the left (60) and at the top (40).
    useMonitor(ui::Rect{0, 0, 1920, 1080}, ui::Rect{60, 40, 1920, 1080}, 96);
    WindowState& state = tabbedWindow(ui::Rect{10, 20, 810, 620});
    EXPECT_TRUE(keepOffTaskBar(_platform, state.hwnd));
    EXPECT_EQ((ui::Rect{70, 60, 870, 660}), _platform.windowRect(state.hwnd));
    EXPECT_FALSE(keepOffTaskBar(_platform, state.hwnd)) << "inside the work area now";

    // One as wide as the work area stays in that direction; one beyond the right edge of a
    // monitor with a task bar on the right moves left by its width.
    useMonitor(ui::Rect{0, 0, 1920, 1080}, ui::Rect{0, 0, 1880, 1080}, 96);
    _platform.setWindowPos(state.hwnd, ui::Rect{-10, 100, 1870, 600}, ui::SWP_NOZORDER);
    EXPECT_FALSE(keepOffTaskBar(_platform, state.hwnd));
    _platform.setWindowPos(state.hwnd, ui::Rect{1500, 100, 2000, 600}, ui::SWP_NOZORDER);
    EXPECT_TRUE(keepOffTaskBar(_platform, state.hwnd));
    EXPECT_EQ((ui::Rect{1460, 100, 1960, 600}), _platform.windowRect(state.hwnd));
}

TEST_F(WindowLayoutTest, PaintFillsTheTitleBarBlackOnlyWithACustomTitleBar)
{
    WindowState& state = tabbedWindow();
    EXPECT_TRUE(paintDocumentWindow(_platform, &state, state.hwnd));
    EXPECT_EQ((std::vector<ui::FilledRect>{{ui::Rect{0, 0, 1000, 44}, 0x000000}}),
              _platform.desktop().filledRects(state.hwnd));

    _platform.desktop().clearFilledRects(state.hwnd);
    _platform.setWindowPos(state.hwnd, ui::Rect{100, 100, 1100, 120}, ui::SWP_NOZORDER);
    EXPECT_TRUE(paintDocumentWindow(_platform, &state, state.hwnd));
    EXPECT_EQ((std::vector<ui::FilledRect>{{ui::Rect{0, 0, 1000, 20}, 0x000000}}),
              _platform.desktop().filledRects(state.hwnd))
        << "no lower than the client";

    _platform.desktop().clearFilledRects(state.hwnd);
    EXPECT_FALSE(paintDocumentWindow(_platform, nullptr, state.hwnd));
    state.hasTabStrip = false;
    EXPECT_FALSE(paintDocumentWindow(_platform, &state, state.hwnd));
    EXPECT_TRUE(_platform.desktop().filledRects(state.hwnd).empty());
}

struct ThemeCase
{
    const char* name;
    std::optional<bool> appDarkMode;
    std::optional<std::uint32_t> appsUseLightTheme;
    bool dark;
};

class TitleBarThemeTest : public WindowLayoutTest, public testing::WithParamInterface<ThemeCase>
{
};

TEST_P(TitleBarThemeTest, TheAppsChoiceElseTheSystemsDecides)
{
    const ThemeCase& theme = GetParam();
    if (theme.appDarkMode)
        Desktop::setDarkMode(*theme.appDarkMode);
    if (theme.appsUseLightTheme)
        _platform.desktop().setRegistryValue(
            ui::RegistryRoot::CurrentUser,
            u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            u"AppsUseLightTheme", ui::RegistryValue(*theme.appsUseLightTheme));
    WindowState& state = tabbedWindow();
    ASSERT_TRUE(_windows.applyTitleBarTheme(state.hwnd));
    EXPECT_EQ(theme.dark, _windows.darkTitle());
    EXPECT_EQ(theme.dark ? 1U : 0U,
              _platform.desktop().dwmAttribute(state.hwnd, ui::DwmAttribute::UseImmersiveDarkMode));
    EXPECT_EQ(theme.dark ? 0x303030U : 0xE8E8E8U,
              _platform.desktop().dwmAttribute(state.hwnd, ui::DwmAttribute::CaptionColor));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TitleBarThemeTest,
    testing::Values(ThemeCase{"NothingKnownIsLight", std::nullopt, std::nullopt, false},
                    ThemeCase{"SystemDark", std::nullopt, 0U, true},
                    ThemeCase{"SystemLight", std::nullopt, 1U, false},
                    ThemeCase{"SystemOtherThanOneIsDark", std::nullopt, 2U, true},
                    ThemeCase{"AppLightOverSystemDark", false, 0U, false},
                    ThemeCase{"AppDarkOverSystemLight", true, 1U, true}),
    testsupport::ByName());

TEST_F(WindowLayoutTest, OnlyATabbedWindowWithACaptionTakesTheCaptionColour)
{
    ui::WindowCreation creation;
    creation.className = DocumentWindowClass;
    creation.style = ui::WS_POPUP;
    const ui::WindowHandle popup = _platform.createWindow(creation);
    _windows.registerWindow(popup);
    ASSERT_TRUE(_windows.applyTitleBarTheme(popup));
    EXPECT_EQ(0U, _platform.desktop().dwmAttribute(popup, ui::DwmAttribute::UseImmersiveDarkMode));
    EXPECT_EQ(std::nullopt,
              _platform.desktop().dwmAttribute(popup, ui::DwmAttribute::CaptionColor));
    EXPECT_FALSE(_windows.applyTitleBarTheme(popup + 100)) << "no window";
}

TEST(RightToLeftLanguageTest, ByTheFirstTwoOrThreeLetters)
{
    for (const char* language : {"he-IL", "ur", "ar", "arc", "fa-IR", "hausa", "yi", "khw", "ps"})
        EXPECT_TRUE(isRightToLeftLanguage(language)) << language;
    for (const char* language : {"en-US", "de", "kh", "", "HE-IL", "fr_FR.UTF-8"})
        EXPECT_FALSE(isRightToLeftLanguage(language)) << language;
}

} // namespace
