// The desktop services of the window system over the headless back end: monitors and DPI,
// metrics and the text measure, frame attributes, hot keys, the registry, folders and the user,
// the program launcher and the shell-open recorder.
#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

using namespace ui;
using uitest::Recorder;

namespace
{

// Tests set up the pretended system through _desktop and check it through _platform. _desktop
// refers into _platform, so it has to be declared after it.
class PlatformDesktopTest : public ::testing::Test
{
protected:
    HeadlessPlatform _platform;
    Recorder _recorder{_platform};
    HeadlessDesktop& _desktop = _platform.desktop();
};

TEST_F(PlatformDesktopTest, AWindowTakesTheMonitorWithMostOfItAndItsDpi)
{
    // A 1920 x 1080 primary with a task bar on the left, and a 150 % monitor to its right.
    _desktop.setMonitors(
        {MonitorInfo{0, Rect{0, 0, 1920, 1080}, Rect{60, 0, 1920, 1080}, true, 96},
         MonitorInfo{0, Rect{1920, 0, 4480, 1440}, Rect{1920, 0, 4480, 1400}, false, 144}});
    // Handles are taken from this list, not from the 0 in the descriptions above, and the later
    // checks compare against them.
    const std::vector<MonitorInfo> monitors = _platform.monitors();
    ASSERT_EQ(2U, monitors.size());
    EXPECT_TRUE(monitors[0].primary);

    const WindowHandle window = _recorder.create();
    // The window spans x 1800 to 2600: 120 pixels lie on the primary monitor and 680 on the
    // second. The second wins, and the Primary fallback passed below plays no part because the
    // window touches a monitor.
    ASSERT_TRUE(_platform.setWindowPos(window, Rect{1800, 100, 2600, 700}, SWP_NOZORDER));
    EXPECT_EQ(monitors[1].handle, _platform.monitorFromWindow(window, MonitorDefault::Primary));
    EXPECT_EQ(144, _platform.dpiForWindow(window));
    // The system DPI stays that of the primary monitor even while the window itself reports 144.
    EXPECT_EQ(96, _platform.systemDpi());
    EXPECT_EQ((Rect{60, 0, 1920, 1080}), _platform.monitorInfo(monitors[0].handle)->workArea);

    // Off every monitor: the fallback decides.
    const Rect far{-5000, -5000, -4000, -4000};
    EXPECT_EQ(0U, _platform.monitorFromRect(far, MonitorDefault::None));
    EXPECT_EQ(monitors[0].handle, _platform.monitorFromRect(far, MonitorDefault::Primary));
    // x = 9000 is beyond the right edge of both monitors, at 1920 and 4480, so the second one is
    // nearer.
    EXPECT_EQ(monitors[1].handle,
              _platform.monitorFromPoint(Point{9000, 100}, MonitorDefault::Nearest));
    // A handle that names no window gives 0, so callers that scale by the result have to check for
    // it.
    EXPECT_EQ(0, _platform.dpiForWindow(424242));
}

TEST_F(PlatformDesktopTest, PointsMapBetweenClientAndScreenAndFindTheWindowUnderThem)
{
    const WindowHandle back = _recorder.create();
    const WindowHandle front = _recorder.create();
    const WindowHandle child = _recorder.create(front);
    ASSERT_TRUE(_platform.setWindowPos(back, Rect{0, 0, 1000, 800}, SWP_NOZORDER));
    ASSERT_TRUE(_platform.setWindowPos(front, Rect{100, 50, 600, 450}, SWP_NOZORDER));
    // A child's rectangle counts from its parent's client area. The child starts at (100 + 10, 50
    // + 20) = (110, 70) on the screen, which puts its client point (5, 5) at (115, 75).
    ASSERT_TRUE(_platform.setWindowPos(child, Rect{10, 20, 110, 120}, SWP_NOZORDER));
    EXPECT_EQ((Point{115, 75}), _platform.clientToScreen(child, Point{5, 5}));
    EXPECT_EQ((Point{5, 5}), _platform.screenToClient(child, Point{115, 75}));
    EXPECT_EQ(std::nullopt, _platform.clientToScreen(424242, Point{}));
    EXPECT_EQ(front, _platform.rootWindow(child));
    // The child is missing here, since only windows without a parent are listed, in the order they
    // were made.
    EXPECT_EQ((std::vector<WindowHandle>{back, front}), _platform.topLevelWindows());

    EXPECT_EQ(0U, _platform.windowFromPoint(Point{200, 100})) << "none is visible";
    // Front is shown without being activated and back is then shown normally. Back thereby becomes
    // the foreground window and covers front at (200, 100), although front was created later.
    _platform.showWindow(front, ShowCommand::ShowNoActivate);
    _platform.showWindow(back, ShowCommand::Show);
    EXPECT_EQ(back, _platform.windowFromPoint(Point{200, 100})) << "the foreground one";
    _platform.setForegroundWindow(front);
    EXPECT_EQ(front, _platform.windowFromPoint(Point{200, 100}));
    // (900, 700) lies outside front, which ends at (600, 450), so the hit falls through to back
    // even though front is now in the foreground.
    EXPECT_EQ(back, _platform.windowFromPoint(Point{900, 700}));

    _desktop.setCursorPos(Point{3, 4});
    EXPECT_EQ((Point{3, 4}), _platform.cursorPos());
    // No position stands for a cursor that cannot be read; callers get nullopt and not a stale
    // point.
    _desktop.setCursorPos(std::nullopt);
    EXPECT_EQ(std::nullopt, _platform.cursorPos());

    // A setting change reaches every top-level window, each with its own payload.
    std::vector<std::pair<WindowHandle, std::u16string>> changes;
    _recorder.on(WM_SETTINGCHANGE,
                 [&](Message& message)
                 {
                     changes.emplace_back(message.window, *message.payload.get<std::u16string>());
                     return 0;
                 });
    // The payload is given as a function because a payload belongs to one message: it is made anew
    // for each receiver. The count is 2, as the child window is left out.
    EXPECT_EQ(2U, _platform.broadcastForTest(
                      WM_SETTINGCHANGE, 0, 0,
                      [] { return Payload::of(std::u16string(u"ImmersiveColorSet")); }));
    _platform.pumpPending();
    const std::vector<std::pair<WindowHandle, std::u16string>> expected{
        {back, u"ImmersiveColorSet"}, {front, u"ImmersiveColorSet"}};
    EXPECT_EQ(expected, changes);
}

TEST_F(PlatformDesktopTest, MetricsFontsAndTheTextMeasureScaleWithDpi)
{
    EXPECT_EQ(4, _platform.systemMetric(SystemMetric::CxPaddedBorder, 96));
    // Metrics are kept for 96 DPI and scaled on request: 4 * 144 / 96 = 6. A metric set by a test
    // is a 96 DPI value as well, so a caption of 30 becomes 60 at 192.
    EXPECT_EQ(6, _platform.systemMetric(SystemMetric::CxPaddedBorder, 144));
    _desktop.setMetric(SystemMetric::CyCaption, 30);
    EXPECT_EQ(60, _platform.systemMetric(SystemMetric::CyCaption, 192));
    // The screen width is already in pixels and does not scale.
    EXPECT_EQ(1920, _platform.systemMetric(SystemMetric::CxScreen, 192));

    const std::optional<Font> font = _platform.messageFont(144);
    ASSERT_TRUE(font);
    // A negative height means the height of the characters and not of the whole cell, as in a
    // Windows LOGFONT. The size is 12 at 96 DPI, so 12 * 144 / 96 = 18 here.
    EXPECT_EQ(-18, font->height);
    // Fixed width: half the character height per unit.
    EXPECT_EQ((Size{5 * 9, 18}), _platform.measureText(u"Close", *font, 144));
    // An empty text is still one line tall in this measure, while the wrapped measure in the next
    // test gives it no height at all.
    EXPECT_EQ((Size{0, 18}), _platform.measureText(u"", *font, 144));
    _desktop.setMessageFont(std::nullopt);
    EXPECT_EQ(std::nullopt, _platform.messageFont(96));
}

// The space at a break is not counted in the width: "one two" measures 7 units, not 8. In the last
// check "one two" needs 63 of the 80 pixels and the full text 117, so the break comes before
// "three".
TEST_F(PlatformDesktopTest, TheWrappedMeasureBreaksAtSpacesAndLineBreaksOnly)
{
    // At 96 DPI a unit is 6 wide and a line 12 tall.
    const Font font = _platform.messageFont(96).value();
    // The expected extent is that of the widest line by the sum of the lines, so it may be
    // narrower than the limit or, for a word that cannot be broken, wider.
    struct Case
    {
        const char16_t* text;
        int width;
        Size extent;
    };
    // One pixel decides between the second and third case: at 42 the first two words share a line,
    // and at 41 each word gets its own, giving three lines of 12 and the width of "three", 5 * 6 =
    // 30. A negative width also puts each word on a line of its own.
    for (const Case& wrap : {Case{u"one two three", 1000, {13 * 6, 12}},
                             Case{u"one two three", 7 * 6, {7 * 6, 24}}, // "one two" just fits
                             Case{u"one two three", 7 * 6 - 1, {5 * 6, 36}},
                             Case{u"unbreakable", 12, {11 * 6, 12}}, // overflows its own line
                             Case{u"a\nbc", 1000, {2 * 6, 24}}, Case{u"one two", -5, {3 * 6, 24}},
                             Case{u"", 1000, {0, 0}}})
        EXPECT_EQ(wrap.extent, _platform.measureWrappedText(wrap.text, font, 96, wrap.width))
            << std::u16string(wrap.text).size() << " units in " << wrap.width;
    // At 144 DPI units are 9 wide and lines 18 tall.
    EXPECT_EQ((Size{7 * 9, 36}),
              _platform.measureWrappedText(u"one two three", _platform.messageFont(144).value(),
                                           144, 80));
}

TEST_F(PlatformDesktopTest, FrameAttributesAndHotKeysAreRecordedPerWindow)
{
    const WindowHandle window = _recorder.create();
    EXPECT_TRUE(_platform.setDwmAttribute(window, DwmAttribute::UseImmersiveDarkMode, 1));
    EXPECT_TRUE(_platform.extendFrameIntoClientArea(window, Margins{0, 0, 1, 0}));
    EXPECT_EQ(1U, _desktop.dwmAttribute(window, DwmAttribute::UseImmersiveDarkMode));
    // An attribute that was never set reads as nullopt, which keeps it apart from one set to 0.
    EXPECT_EQ(std::nullopt, _desktop.dwmAttribute(window, DwmAttribute::CaptionColor));
    EXPECT_EQ((Margins{0, 0, 1, 0}), _desktop.extendedFrame(window));
    // Setting the alpha needs the layered style on the window, and this one was created without
    // it.
    EXPECT_FALSE(_platform.setLayeredAlpha(window, 1)) << "not a layered window";

    std::vector<std::uintptr_t> hotKeys;
    _recorder.on(WM_HOTKEY,
                 [&](Message& message)
                 {
                     hotKeys.push_back(message.wParam);
                     return 0;
                 });
    // MOD_NOREPEAT changes how a held key behaves and is not part of the combination. So the
    // second registration, made without the flag, still collides, and a press without it still
    // matches.
    const std::uint32_t ctrlShift = MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT;
    ASSERT_TRUE(_platform.registerHotKey(window, 218, ctrlShift, VirtualKey::I));
    const WindowHandle other = _recorder.create();
    // The combination is unique across windows: neither a different window nor a different id
    // makes it free.
    EXPECT_FALSE(_platform.registerHotKey(other, 1, MOD_CONTROL | MOD_SHIFT, VirtualKey::I))
        << "the combination is taken";
    // The result tells whether a window has the combination. The message itself is handled in the
    // pump below and carries the id given at registration, 218, in wParam.
    EXPECT_TRUE(_platform.pressHotKeyForTest(MOD_CONTROL | MOD_SHIFT, VirtualKey::I));
    EXPECT_FALSE(_platform.pressHotKeyForTest(MOD_CONTROL, VirtualKey::I));
    _platform.pumpPending();
    EXPECT_EQ((std::vector<std::uintptr_t>{218}), hotKeys);
    ASSERT_TRUE(_platform.unregisterHotKey(window, 218));
    EXPECT_FALSE(_platform.pressHotKeyForTest(ctrlShift, VirtualKey::I));

    EXPECT_FALSE(_platform.isKeyDown(VirtualKey::LeftButton));
    _desktop.setKeyDown(VirtualKey::LeftButton, true);
    EXPECT_TRUE(_platform.isKeyDown(VirtualKey::LeftButton));

    ASSERT_TRUE(_platform.destroyWindow(window));
    // What was recorded for a window is dropped with it, so nothing old is left for a later
    // lookup.
    EXPECT_EQ(std::nullopt, _desktop.dwmAttribute(window, DwmAttribute::UseImmersiveDarkMode));
}

TEST_F(PlatformDesktopTest, AMirroredWindowsClientXRunsFromItsRightEdge)
{
    const WindowHandle window = _recorder.create();
    // The window covers x 100 to 499, since the right edge at 500 is not part of it. Mirrored,
    // client x is 499 - screen x: the left edge at 100 gives 399 and the last pixel at 499 gives
    // 0. y is unaffected.
    ASSERT_TRUE(_platform.setWindowPos(window, Rect{100, 50, 500, 350}, SWP_NOZORDER));
    ASSERT_TRUE(_platform.setExStyle(window, WS_EX_LAYOUTRTL));
    EXPECT_EQ((Point{399, 10}), _platform.screenToClient(window, Point{100, 60}));
    EXPECT_EQ((Point{0, 10}), _platform.screenToClient(window, Point{499, 60}));
    EXPECT_EQ((Point{100, 60}), _platform.clientToScreen(window, Point{399, 10}));
    // Taking the style away restores the usual direction at once, so the same screen point now has
    // client x 0.
    ASSERT_TRUE(_platform.setExStyle(window, WS_EX_NONE));
    EXPECT_EQ((Point{0, 10}), _platform.screenToClient(window, Point{100, 60}));
}

TEST_F(PlatformDesktopTest, TheFrameAnswersForItsCaptionButtonsAndPaintingIsRecorded)
{
    const WindowHandle window = _recorder.create();
    ASSERT_TRUE(_platform.setWindowPos(window, Rect{100, 50, 500, 350}, SWP_NOZORDER));
    EXPECT_EQ(std::nullopt, _platform.frameHitTest(window, Point{480, 55})) << "no buttons";
    // The bounds count from the window's corner, so they cover screen x 410 to 499 and y 50 to 79.
    // Three buttons of 30 pixels then start at 410, 440 and 470. The points below test the first
    // and last pixels inside, and one just left of and one just below the area.
    _desktop.setCaptionButtonBounds(window, Rect{310, 0, 400, 30});
    EXPECT_EQ(HTMINBUTTON, _platform.frameHitTest(window, Point{410, 55}));
    EXPECT_EQ(HTMAXBUTTON, _platform.frameHitTest(window, Point{440, 55}));
    EXPECT_EQ(HTCLOSE, _platform.frameHitTest(window, Point{499, 79}));
    EXPECT_EQ(std::nullopt, _platform.frameHitTest(window, Point{409, 55}));
    EXPECT_EQ(std::nullopt, _platform.frameHitTest(window, Point{450, 80}));

    // Fills are kept in the order they were made, so a test can tell which colour ended up on top.
    ASSERT_TRUE(_platform.fillRect(window, Rect{0, 0, 400, 44}, 0x000000));
    ASSERT_TRUE(_platform.fillRect(window, Rect{0, 44, 400, 300}, 0x121212));
    EXPECT_EQ((std::vector<FilledRect>{{Rect{0, 0, 400, 44}, 0x000000},
                                       {Rect{0, 44, 400, 300}, 0x121212}}),
              _desktop.filledRects(window));
    ASSERT_TRUE(_platform.destroyWindow(window));
    EXPECT_TRUE(_desktop.filledRects(window).empty());
    EXPECT_FALSE(_platform.fillRect(window, Rect{0, 0, 1, 1}, 0)) << "no window";
}

TEST_F(PlatformDesktopTest, BitmapsAreMadeFilledFramedWrittenOnAndPainted)
{
    // A size with an empty side is refused.
    EXPECT_FALSE(_platform.createBitmap(Size{0, 4}));
    // The scripted refusal is used up by one call, so the same size succeeds right after it.
    _desktop.failBitmaps(1);
    EXPECT_FALSE(_platform.createBitmap(Size{4, 3})) << "the system refused it";
    std::optional<Bitmap> bitmap = _platform.createBitmap(Size{4, 3});
    ASSERT_TRUE(bitmap);
    // Each pixel takes four bytes, so 4 * 3 pixels make 48. All start at zero, the alpha byte
    // included.
    EXPECT_EQ(std::vector<std::uint8_t>(4 * 3 * 4, 0), bitmap->pixels);

    // Clipped to the bitmap; the frame along the inside of its rectangle.
    bitmap->fill(Rect{-5, -5, 50, 50}, 0x332211);
    // The last pixel shows that the fill reached the corner and how a colour is stored: the high
    // byte of 0x332211 comes first, and the fill sets alpha to 255.
    EXPECT_EQ((std::vector<std::uint8_t>{0x33, 0x22, 0x11, 255}),
              std::vector<std::uint8_t>(bitmap->at(3, 2), bitmap->at(3, 2) + 4));
    // The frame is one pixel thick. In a bitmap of 4 by 3 that leaves only (1, 1) and (2, 1) with
    // the earlier fill, and both are checked below.
    bitmap->frame(Rect{0, 0, 4, 3}, 0x0000FF);
    for (const Point edge :
         {Point{0, 0}, Point{3, 0}, Point{0, 2}, Point{3, 2}, Point{2, 0}, Point{0, 1}})
        EXPECT_EQ(0x0000FFU, bitmap->colorAt(edge.x, edge.y)) << edge.x << ", " << edge.y;
    EXPECT_EQ(0x332211U, bitmap->colorAt(1, 1));
    EXPECT_EQ(0x332211U, bitmap->colorAt(2, 1));

    // Text is recorded, its pixels left as they were.
    const std::vector<std::uint8_t> before = bitmap->pixels;
    const Font font{u"Segoe UI", -12, 400};
    ASSERT_TRUE(
        _platform.drawText(*bitmap, u"Label", font, Rect{1, 0, 4, 3}, 0x123456, DT_SINGLELINE));
    EXPECT_EQ((std::vector<DrawnText>{{u"Label", font, Rect{1, 0, 4, 3}, 0x123456, DT_SINGLELINE}}),
              _desktop.drawnTexts());
    EXPECT_EQ(before, bitmap->pixels);
    // A default bitmap has no pixels to draw on, so drawing fails instead of being recorded as
    // done.
    Bitmap empty;
    EXPECT_FALSE(_platform.drawText(empty, u"x", font, Rect{}, 0, DT_NONE));

    const WindowHandle window = _recorder.create();
    ASSERT_TRUE(_platform.paintBitmap(window, *bitmap, Point{2, 3}));
    const auto painted = _desktop.paintedBitmap(window);
    ASSERT_TRUE(painted);
    // The painted pixels are compared with the copy taken before the text, since drawing text
    // changes none of them here.
    EXPECT_EQ(before, painted->first.pixels);
    EXPECT_EQ((Point{2, 3}), painted->second);
    ASSERT_TRUE(_platform.destroyWindow(window));
    EXPECT_FALSE(_desktop.paintedBitmap(window));
    EXPECT_FALSE(_platform.paintBitmap(window, *bitmap, Point{})) << "no window";
}

TEST_F(PlatformDesktopTest, APointPacksIntoAnLParamAsTwoSigned16BitHalves)
{
    // The values reach both ends of the signed 16-bit range. Unpacking has to extend the sign: -1
    // is packed as 0xFFFF and must come back as -1, not 65535. This matters for monitors left of
    // or above the primary one.
    for (const Point point : {Point{0, 0}, Point{-1, 5}, Point{1919, -1080}, Point{-32768, 32767}})
        EXPECT_EQ(point, unpackPoint(packPoint(point)));
    // x goes into the low half and y into the high half.
    EXPECT_EQ(0x00020001, packPoint(Point{1, 2}));
}

TEST_F(PlatformDesktopTest, TheRegistryMapReadsTypedValuesWithoutRegardToCase)
{
    const std::u16string personalize =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    // The stored value is 0 on purpose: reading it must give 0 and not look like a missing value,
    // which is nullopt.
    _desktop.setRegistryValue(RegistryRoot::CurrentUser, personalize, u"AppsUseLightTheme",
                              RegistryValue(std::uint32_t{0}));
    _desktop.setRegistryValue(RegistryRoot::LocalMachine, u"Policy", u"Value",
                              RegistryValue(std::u16string(u"FALSE")));
    EXPECT_EQ(0U, _platform.readRegistryDword(RegistryRoot::CurrentUser,
                                              u"SOFTWARE\\microsoft\\windows\\currentversion\\"
                                              u"themes\\personalize",
                                              u"appsuselighttheme"));
    EXPECT_EQ(std::nullopt, _platform.readRegistryDword(RegistryRoot::LocalMachine, personalize,
                                                        u"AppsUseLightTheme"))
        << "another root";
    EXPECT_EQ(std::nullopt,
              _platform.readRegistryDword(RegistryRoot::LocalMachine, u"Policy", u"Value"))
        << "a string is no DWORD";
    EXPECT_EQ(u"FALSE",
              _platform.readRegistryString(RegistryRoot::LocalMachine, u"Policy", u"Value", 15));
    // A text of five characters does not fit a limit of 4. It is reported as missing and not cut
    // short, so a caller cannot act on half a value.
    EXPECT_EQ(std::nullopt,
              _platform.readRegistryString(RegistryRoot::LocalMachine, u"Policy", u"Value", 4))
        << "longer than the buffer";

    // A folder that was not set up has no path, so callers need a way to go on without one.
    EXPECT_EQ(std::nullopt, _platform.knownFolder(KnownFolder::Documents));
    _desktop.setKnownFolder(KnownFolder::Documents, u"/home/u/Documents");
    EXPECT_EQ(u"/home/u/Documents", _platform.knownFolder(KnownFolder::Documents));
    _desktop.setUser(u"Ada Lovelace", u"ada");
    _desktop.setElevated(true);
    EXPECT_EQ(u"Ada Lovelace", _platform.userDisplayName());
    EXPECT_EQ(u"ada", _platform.userName());
    EXPECT_TRUE(_platform.isElevated());
}

TEST_F(PlatformDesktopTest, TheLauncherAndTheShellRecordEachRequestAndAnswerFromTheScript)
{
    LaunchRequest request;
    request.commandLine = u"reg.exe import \"x.reg\"";
    request.captureOutput = true;
    request.wait = std::chrono::milliseconds(5000);
    // Scripted results are used in order, one per launch. The first has no exit code, meaning the
    // process outlived the wait; the second never started and carries an error.
    _desktop.scriptLaunch(LaunchResult{true, {}, std::nullopt, "partial"});
    _desktop.scriptLaunch(LaunchResult{false, "ENOENT", std::nullopt, {}});
    const LaunchResult running = _platform.launchProcess(request);
    EXPECT_TRUE(running.started);
    EXPECT_EQ(std::nullopt, running.exitCode) << "still running";
    EXPECT_EQ("partial", running.output);
    EXPECT_FALSE(running.ended) << "not asked to end it";
    EXPECT_EQ("ENOENT", _platform.launchProcess(request).error);
    EXPECT_EQ(0, _platform.launchProcess(request).exitCode) << "unscripted: ends with 0";
    // An empty command line is turned down before it is recorded, so the five launches made in
    // this test leave four entries.
    EXPECT_FALSE(_platform.launchProcess(LaunchRequest{}).started);
    request.endIfStillRunning = true;
    // The scripted result equals the first one. Only the request differs, so the ended flag comes
    // from endIfStillRunning and not from the script.
    _desktop.scriptLaunch(LaunchResult{true, {}, std::nullopt, "partial"});
    const LaunchResult ended = _platform.launchProcess(request);
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ("partial", ended.output) << "read once it was ended";
    ASSERT_EQ(4U, _desktop.launches().size());
    EXPECT_EQ(request.commandLine, _desktop.launches()[0].commandLine);

    const WindowHandle window = _recorder.create();
    EXPECT_TRUE(_platform.shellOpen(window, u"https://example.org/"));
    // The failure hits the next call of either kind, here the reveal. That call is still recorded,
    // whereas the open with an empty target is not, which leaves two entries.
    _desktop.failNextShellOpen();
    EXPECT_FALSE(_platform.revealInFolder(u"/home/u/a.odt"));
    EXPECT_FALSE(_platform.shellOpen(window, u""));
    const std::vector<ShellOpenCall> opens = _desktop.shellOpens();
    ASSERT_EQ(2U, opens.size());
    EXPECT_EQ(ShellOpenCall::Kind::Open, opens[0].kind);
    EXPECT_EQ(window, opens[0].owner);
    EXPECT_EQ(ShellOpenCall::Kind::Reveal, opens[1].kind);
    EXPECT_EQ(u"/home/u/a.odt", opens[1].target);

    // The lookup ignores case but needs the leading dot: ".PNG" is found and "png" is not. Unknown
    // extensions give an empty string.
    EXPECT_EQ(u"image/png", _platform.contentTypeOfExtension(u".PNG"));
    EXPECT_EQ(u"", _platform.contentTypeOfExtension(u".zzz"));
    EXPECT_EQ(u"", _platform.contentTypeOfExtension(u"png"));
    _desktop.setContentType(u".zzz", u"video/x-zzz");
    EXPECT_EQ(u"video/x-zzz", _platform.contentTypeOfExtension(u".zzz"));
}

} // namespace
