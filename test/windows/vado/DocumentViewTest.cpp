// A tab's browser view: its page address and query, its set-up and the refusals that stop it,
// its first load, process failures, full screen, the page's own windows and the tab-switch key.

#include "common/SettingsStorage.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/DocumentViewFixture.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/WindowLayout.hpp"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using vadotest::DocumentViewTest;

namespace
{

// Follows a tab's browser view from the address of its page to the events the page raises. The
// query tests build a tab by hand and compare strings, with no window or view involved. The others
// open a tab, ask for its view, pump the UI queue until the view exists, then raise browser events
// on the headless view and look at the view, the window and the posted messages. Views and their
// environment are made asynchronously, so what is pumped, and when, decides which stage a test
// sees.
struct QueryCase
{
    const char* name;
    TabMode mode;
    std::string uri;
    std::string language;
    bool dark;
    int primaryTab;
    bool noticeDismissed;
    std::string query;
};

// The language and the program folder are read from the global ShellValues, which the test
// overwrites, so they are reset on both sides of each case.
class EditorPageQueryTest : public testing::TestWithParam<QueryCase>
{
protected:
    EditorPageQueryTest() { ShellValues::resetForTest(); }
    ~EditorPageQueryTest() override { ShellValues::resetForTest(); }
};

const std::string Letter = "file:///home/user/letter.odt";

// Each row differs from a plain document in one respect and pins the order of the parameters too.
// The start page names no document, so it carries no path, permission or id. Only a right-to-left
// language fills dir, and a primary tab other than 0 adds secondaryview. In the path, characters
// with a meaning in a query are escaped (& as %26, + as %2B, # as %23, ? as %3F) while the colon
// and slashes stay; a bare & would cut the path short.
INSTANTIATE_TEST_SUITE_P(
    Goldens, EditorPageQueryTest,
    testing::Values(
        QueryCase{"StartPage", TabMode::StartPage, "", "en-US", false, 0, false,
                  "starterMode=true&lang=en-US&dir=&darkTheme=false"},
        QueryCase{"Document", TabMode::Document, Letter, "en-US", false, 0, false,
                  "file_path=file:///home/user/letter.odt&permission=edit&appdocid=42"
                  "&userinterfacemode=notebookbar&lang=en-US&dir=&darkTheme=false"
                  "&startreadonly=true"},
        QueryCase{"NewDocumentIsNotReadOnly", TabMode::NewDocument, Letter, "en-US", true, 0, false,
                  "file_path=file:///home/user/letter.odt&permission=edit&appdocid=42"
                  "&userinterfacemode=notebookbar&lang=en-US&dir=&darkTheme=true"},
        QueryCase{"Welcome", TabMode::Welcome, "file:///opt/welcome.odp", "de_DE.UTF-8", false, 0,
                  false,
                  "file_path=file:///opt/welcome.odp&permission=edit&appdocid=42"
                  "&userinterfacemode=notebookbar&lang=de_DE.UTF-8&dir=&darkTheme=false"
                  "&startreadonly=true&welcome=true"},
        QueryCase{"RightToLeft", TabMode::Document, Letter, "he-IL", false, 0, false,
                  "file_path=file:///home/user/letter.odt&permission=edit&appdocid=42"
                  "&userinterfacemode=notebookbar&lang=he-IL&dir=rtl&darkTheme=false"
                  "&startreadonly=true"},
        QueryCase{"SecondaryView", TabMode::Document, Letter, "en-US", false, 3, false,
                  "file_path=file:///home/user/letter.odt&permission=edit&appdocid=42"
                  "&userinterfacemode=notebookbar&lang=en-US&dir=&darkTheme=false"
                  "&startreadonly=true&secondaryview=true"},
        QueryCase{"NoticeDismissed", TabMode::Document, Letter, "en-US", false, 3, true,
                  "file_path=file:///home/user/letter.odt&permission=edit&appdocid=42"
                  "&userinterfacemode=notebookbar&lang=en-US&dir=&darkTheme=false"
                  "&startreadonly=true&secondaryview=true&readonlynoticedismissed=true"},
        QueryCase{"ReservedCharactersInTheName", TabMode::Document, "file:///tmp/R&D+1 #2?.odt",
                  "en-US", false, 0, false,
                  "file_path=file:///tmp/R%26D%2B1%20%232%3F.odt&permission=edit&appdocid=42"
                  "&userinterfacemode=notebookbar&lang=en-US&dir=&darkTheme=false"
                  "&startreadonly=true"}),
    testsupport::ByName());

TEST_P(EditorPageQueryTest, Golden)
{
    const QueryCase& row = GetParam();
    ShellValues::get().uiLanguage = row.language;
    ShellValues::get().programFolderUri = vadotest::ProgramFolderUri;
    DocumentTab tab;
    tab.mode = row.mode;
    tab.uri = row.uri;
    // The start page holds no document and so has no id.
    tab.appDocId = row.mode == TabMode::StartPage ? 0 : 42;
    tab.primaryTab = row.primaryTab;
    tab.readOnlyNoticeDismissed = row.noticeDismissed;
    EXPECT_EQ(row.query, editorPageQuery(tab, row.dark));
    // The address keeps the ".." after the program folder. Resolved, it is the EditorPage of the
    // fixture.
    const std::u16string address = editorPageAddress(tab, row.dark);
    EXPECT_EQ(Util::utf8ToUtf16(std::string(vadotest::ProgramFolderUri) + "../zira/zira.html?" +
                                row.query),
              address);
    // The page reads the document's address back as it was given, whatever it holds.
    const Poco::URI parsed(Util::utf16ToUtf8(address));
    // Stays empty for the start page, which has no file_path, and so matches its empty address.
    std::string filePath;
    for (const auto& [key, value] : parsed.getQueryParameters())
    {
        if (key == "file_path")
            filePath = value;
    }
    EXPECT_EQ(row.uri, filePath);
}

} // namespace

TEST_F(DocumentViewTest, TheViewIsSetUpHiddenAndSentToItsPage)
{
    // Set before the view is made, since the set-up turns the percentage into the view's zoom
    // factor: 150 gives 1.5.
    Desktop::setUIZoomPercent(150);
    DocumentTab& tab = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(tab);
    ASSERT_NE(ui::ViewId::None, view);
    const ui::WindowHandle window = tab.window.load();
    EXPECT_EQ(window, web().parentWindow(view));
    EXPECT_EQ(std::optional<double>(1.5), web().zoomFactor(view));
    EXPECT_EQ(contentRect(_platform, *_windows.findWindow(window)), web().bounds(view));
    // The view stays hidden until its first load, and nothing has loaded yet: the navigation was
    // only started.
    EXPECT_FALSE(web().isVisible(view));
    EXPECT_FALSE(tab.viewReady);
    EXPECT_EQ(std::optional<bool>(true), web().setting(view, ui::ViewSetting::ScriptEnabled));
    EXPECT_EQ(std::optional<bool>(true),
              web().setting(view, ui::ViewSetting::DefaultScriptDialogsEnabled));
    EXPECT_EQ(std::optional<bool>(true), web().setting(view, ui::ViewSetting::WebMessageEnabled));
    EXPECT_EQ(std::optional<bool>(false),
              web().setting(view, ui::ViewSetting::BrowserAcceleratorKeysEnabled));

    // The scheme and the media host come to the shell, whoever asks and for whatever.
    ui::WebResourceRequest media;
    media.uri = u"https://media.tarveldesk.invalid/media?WOPISrc=x&Tag=1";
    media.context = ui::ResourceContext::Media;
    // A request from a service worker has to match as well, so the filter cannot be limited to
    // requests of the page itself.
    media.sourceKind = ui::RequestSourceServiceWorker;
    EXPECT_TRUE(web().resourceRequestForTest(view, media));
    ui::WebResourceRequest scheme;
    scheme.uri = u"zira://media/x";
    EXPECT_TRUE(web().resourceRequestForTest(view, scheme));
    // An ordinary web address matches no filter and stays with the browser.
    ui::WebResourceRequest other;
    other.uri = u"https://example.org/";
    EXPECT_FALSE(web().resourceRequestForTest(view, other));

    // Exactly one navigation, to the light page, as neither the user nor the system has chosen
    // dark here.
    EXPECT_EQ(std::vector<std::u16string>{editorPageAddress(tab, false)},
              web().navigationsForTest(view));
}

TEST_F(DocumentViewTest, AViewWaitsForTheEnvironmentAndATabThatWentGetsNone)
{
    DocumentTab& first = openTab(TabMode::Document);
    DocumentTab& second = openTab(TabMode::Document, "file:///home/user/other.odt");
    // Both requests arrive before there is an environment. The first starts its creation and the
    // second has to wait for the same one.
    createDocumentView(_windows, first.id);
    createDocumentView(_windows, second.id);
    EXPECT_EQ(WebViewEnvironment::State::Creating, _environmentOfViews.state());
    EXPECT_EQ(ui::ViewId::None, first.webView);
    // The second tab goes while the environment is made, the first while its view is.
    const int secondId = second.id;
    _windows.eraseTab(secondId);
    // One round only, not pumpAll: the environment is finished and the view creations are started,
    // but their completions are still queued. That leaves the first tab waiting for its view when
    // it is erased below.
    _platform.pumpPending();
    // The window's tab strip and the first tab ask for views.
    EXPECT_EQ(2U, web().viewCreationsForTest());
    const int firstId = first.id;
    // Read before the erase, after which the reference to the tab must not be used.
    const ui::WindowHandle window = first.window.load();
    _windows.eraseTab(firstId);
    pumpAll();
    EXPECT_EQ(nullptr, _windows.findTab(firstId));
    // Nothing of the view made for it is left, only the strip's.
    const ui::ViewId strip = _windows.findWindow(window)->stripView;
    EXPECT_NE(ui::ViewId::None, strip);
    // The late completion finds no tab and has to close the view it brings. Of the ids 1 to 9 only
    // the strip's may still be a view.
    for (std::uint64_t id = 1; id < 10; ++id)
        EXPECT_EQ(static_cast<ui::ViewId>(id) == strip, web().isView(static_cast<ui::ViewId>(id)));
}

// Zero creations also means that the window's tab strip asked for none.
TEST_F(DocumentViewTest, WithoutAnEnvironmentNoViewIsAskedFor)
{
    setDocumentViewEnvironment(nullptr);
    DocumentTab& tab = openTab(TabMode::Document);
    EXPECT_EQ(ui::ViewId::None, makeViewOf(tab));
    EXPECT_EQ(0U, web().viewCreationsForTest());
}

TEST_F(DocumentViewTest, ARefusedResourceFilterMeansNoNavigation)
{
    // Must be set before the tab opens, because the filters are added while the view is set up.
    web().setResourceFilterErrorForTest(EIO);
    DocumentTab& tab = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(tab);
    ASSERT_NE(ui::ViewId::None, view);
    // The view exists but is left empty and hidden: without the filters, the page's requests to
    // the shell's scheme and media host would not reach it.
    EXPECT_TRUE(web().navigationsForTest(view).empty());
    EXPECT_FALSE(web().isVisible(view));
    EXPECT_TRUE(web().resourceFilters(view).empty());
}

TEST_F(DocumentViewTest, TheFirstLoadShowsAndFocusesTheActiveViewOnce)
{
    DocumentTab& background = openTab(TabMode::Document);
    const ui::ViewId hidden = makeViewOf(background);
    // Opens in the same window and becomes its active tab, which puts the first tab in the
    // background.
    DocumentTab& tab = openTab(TabMode::Document, "file:///home/user/other.odt");
    const ui::ViewId view = makeViewOf(tab);
    ASSERT_EQ(background.window.load(), tab.window.load());
    _platform.setForegroundWindow(tab.window.load());

    // Loading makes a background view ready but must not show it over the active one.
    web().navigationCompletedForTest(hidden, ui::NavigationResult{});
    EXPECT_TRUE(background.viewReady);
    EXPECT_FALSE(web().isVisible(hidden));

    // Either event, the parsed page here or the completed navigation above, counts as the first
    // load, whichever comes first.
    web().domContentLoadedForTest(view);
    EXPECT_TRUE(tab.viewReady);
    EXPECT_TRUE(web().isVisible(view));
    EXPECT_EQ(std::vector<ui::FocusReason>{ui::FocusReason::Programmatic},
              web().focusMovesForTest(view));

    // A second event of a ready view changes nothing.
    web().setVisible(view, false);
    web().navigationCompletedForTest(view, ui::NavigationResult{});
    EXPECT_FALSE(web().isVisible(view));
    EXPECT_EQ(1U, web().focusMovesForTest(view).size());
}

TEST_F(DocumentViewTest, OnlyTheRenderProcessFailuresReload)
{
    DocumentTab& tab = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(tab);
    web().processFailedForTest(view, ui::ProcessFailedKind::RenderProcessExited);
    EXPECT_EQ(1, web().reloadsForTest(view));
    web().processFailedForTest(view, ui::ProcessFailedKind::RenderProcessUnresponsive);
    EXPECT_EQ(2, web().reloadsForTest(view));
    // The count stays at 2: a failed browser or GPU process is not answered by reloading the page.
    web().processFailedForTest(view, ui::ProcessFailedKind::BrowserProcessExited);
    web().processFailedForTest(view, ui::ProcessFailedKind::GpuProcessExited);
    EXPECT_EQ(2, web().reloadsForTest(view));
}

TEST_F(DocumentViewTest, APageFullScreenElementTakesTheWindowToFullScreenAndBack)
{
    DocumentTab& tab = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(tab);
    const WindowState* state = _windows.findWindow(tab.window.load());
    // The event comes from the view, yet it is the state of the window around it that changes.
    web().setFullScreenForTest(view, true);
    EXPECT_TRUE(state->fullScreen);
    web().setFullScreenForTest(view, false);
    EXPECT_FALSE(state->fullScreen);
}

TEST_F(DocumentViewTest, CtrlTabStepsThroughTheTabsOfTheViewsWindow)
{
    DocumentTab& tab = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(tab);
    const ui::WindowHandle window = tab.window.load();
    // Whether the key was taken is known at once, but the tab switch is only posted. The queue is
    // pumped so that the message, if there is one, is recorded before the caller looks.
    const auto press = [&](ui::KeyEventKind kind)
    {
        _appMessages.clear();
        const bool handled =
            web()
                .acceleratorKeyForTest(view, ui::AcceleratorKey{kind, ui::VirtualKey::Tab})
                .handled;
        _platform.pumpPending();
        return handled;
    };
    const std::vector<std::pair<std::uint32_t, std::uintptr_t>> none;

    // Without Ctrl, and with one tab, the key is the page's.
    EXPECT_FALSE(press(ui::KeyEventKind::KeyDown));
    _platform.desktop().setKeyDown(ui::VirtualKey::Control, true);
    // Ctrl is down now, but the window has a single tab and nowhere to step to.
    EXPECT_FALSE(press(ui::KeyEventKind::KeyDown));
    EXPECT_EQ(none, _appMessages);

    // The new tab has no view yet; being in the window is enough for the key to be taken.
    openTab(TabMode::Document, "file:///home/user/other.odt");
    EXPECT_TRUE(press(ui::KeyEventKind::KeyDown));
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uintptr_t>>{{WM_CYCLE_TAB, 1}}),
              _appMessages);
    // With Shift the step is -1, carried as an unsigned value in the message. A system key press
    // is treated like a plain one.
    _platform.desktop().setKeyDown(ui::VirtualKey::Shift, true);
    EXPECT_TRUE(press(ui::KeyEventKind::SystemKeyDown));
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uintptr_t>>{
                  {WM_CYCLE_TAB, static_cast<std::uintptr_t>(-1)}}),
              _appMessages);
    // Releasing the key is left to the page, so that one stroke moves one tab.
    EXPECT_FALSE(press(ui::KeyEventKind::KeyUp));
    EXPECT_EQ(none, _appMessages);

    // Full screen swallows it.
    _windows.enterFullScreen(window, 0, true);
    EXPECT_TRUE(press(ui::KeyEventKind::KeyDown));
    EXPECT_EQ(none, _appMessages);
}

TEST_F(DocumentViewTest, APageOpensItsWindowCentredWithATabOfItsOwn)
{
    // The work area, 960 high, is smaller than the monitor, 1000 high, to show which of them the
    // window is measured against.
    _platform.desktop().setMonitors(
        {ui::MonitorInfo{0, ui::Rect{0, 0, 2000, 1000}, ui::Rect{0, 0, 2000, 960}, true, 96}});
    DocumentTab& opener = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(opener);
    const std::size_t windowsBefore = _windows.windows().size();

    // The new view cannot be there yet, so the request is deferred and answered once the view has
    // been made.
    const std::shared_ptr<ui::NewWindowRequest> request =
        web().newWindowRequestedForTest(view, ui::NewWindowRequest());
    EXPECT_TRUE(request->deferred());
    EXPECT_FALSE(request->answered());
    ASSERT_EQ(windowsBefore + 1, _windows.windows().size());
    const ui::WindowHandle popup = opener.popupWindow;
    const WindowState* state = _windows.findWindow(popup);
    ASSERT_NE(nullptr, state);
    // 85% of the work area, centred: 2000 x 960 gives 1700 x 816, with margins of 150 and 72. The
    // full monitor height would have given 850 and 75.
    EXPECT_EQ(std::optional<ui::Rect>(ui::Rect{150, 72, 1850, 888}), _platform.windowRect(popup));
    EXPECT_EQ(std::u16string(ProductName), _platform.windowText(popup));
    ASSERT_EQ(1U, state->tabs.size());
    DocumentTab* tab = _windows.findTab(state->tabs.front());
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(state->activeTab, tab->id);
    EXPECT_TRUE(tab->isPopup);
    EXPECT_EQ(opener.id, tab->openerTab);
    // The shell has no address for this tab; the opening page decides what its window shows.
    EXPECT_TRUE(tab->uri.empty());

    pumpAll();
    ASSERT_NE(ui::ViewId::None, tab->webView);
    EXPECT_TRUE(request->answered());
    EXPECT_TRUE(request->handled);
    // The answer hands the new view to the browser, which puts the opened page into it.
    EXPECT_EQ(tab->webView, request->newWindow);
    // Unlike a document's view, this one is visible without waiting for a first load, and it fills
    // the whole client area.
    EXPECT_TRUE(web().isVisible(tab->webView));
    EXPECT_EQ(_platform.clientRect(popup), web().bounds(tab->webView));

    // The page closing its window closes it (the test's windows go on WM_CLOSE).
    web().windowCloseRequestedForTest(tab->webView);
    // The close is posted, not carried out inside the page's event, so the window lasts until the
    // queue is pumped.
    EXPECT_TRUE(_platform.isWindow(popup));
    _platform.pumpPending();
    EXPECT_FALSE(_platform.isWindow(popup));
}

// The address without its query and fragment has to equal the editor page as a whole. A longer
// file name, another folder, another scheme, or the page's name appearing only in the query does
// not match.
TEST_F(DocumentViewTest, OnlyTheEditorPageIsATabsOwnSender)
{
    const std::string page = editorPagePath();
    for (const std::u16string& own :
         {Util::utf8ToUtf16(page), Util::utf8ToUtf16(page + "?file_path=x&appdocid=3"),
          std::u16string(vadotest::EditorPage) + u"?starterMode=true",
          std::u16string(vadotest::EditorPage) + u"#top"})
        EXPECT_TRUE(isEditorPageSource(own)) << Util::utf16ToUtf8(own);
    for (const std::u16string& foreign :
         {std::u16string(), std::u16string(u"about:blank"),
          std::u16string(u"https://example.org/zira/zira.html"),
          std::u16string(u"file:///opt/tarveldesk/zira/zira.html.evil"),
          std::u16string(u"file:///opt/other/zira/zira.html"),
          std::u16string(u"file:///opt/tarveldesk/zira/zira.htm?zira.html"),
          std::u16string(u"zira://opt/tarveldesk/zira/zira.html")})
        EXPECT_FALSE(isEditorPageSource(foreign)) << Util::utf16ToUtf8(foreign);
}

TEST_F(DocumentViewTest, ThePagesThemeIsTheUsersChoiceElseTheSystems)
{
    // Opens a fresh tab on each call, since the theme is written into the address when the view is
    // set up and an open page would not show a later change.
    const auto navigatedDark = [this]
    {
        DocumentTab& tab = openTab(TabMode::StartPage);
        const ui::ViewId view = makeViewOf(tab);
        const std::vector<std::u16string> navigations = web().navigationsForTest(view);
        EXPECT_EQ(1U, navigations.size());
        return !navigations.empty() &&
               navigations.front().find(u"&darkTheme=true") != std::u16string::npos;
    };
    EXPECT_FALSE(navigatedDark());
    // A value of 0 means that apps should be dark, and it applies as long as the user has chosen
    // nothing.
    _platform.desktop().setRegistryValue(
        ui::RegistryRoot::CurrentUser,
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", u"AppsUseLightTheme",
        ui::RegistryValue(std::uint32_t(0)));
    EXPECT_TRUE(navigatedDark());
    // An explicit choice of light wins over the dark setting of the system, which is still in
    // place.
    Desktop::setDarkMode(false);
    EXPECT_FALSE(navigatedDark());
}

TEST_F(DocumentViewTest, OnlyTheTabsOwnPageReachesTheBridge)
{
    DocumentTab& tab = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(tab);
    // Another site in the view, and a value that is not a string, are dropped.
    web().postStringForTest(view, ui::FrameId::None, u"https://example.org/zira/zira.html",
                            u"MSG SETUIZOOM 300");
    web().postJsonForTest(view, ui::FrameId::None, std::u16string(vadotest::EditorPage),
                          u"{\"zoom\":300}");
    // Still 0, the value before any zoom is set: neither message had an effect.
    EXPECT_EQ(0, Desktop::getUIZoomPercent());
    // The query after the page address does not matter to the check. The accepted command changes
    // the stored percentage and the zoom factor of the open view alike.
    web().postStringForTest(view, ui::FrameId::None,
                            std::u16string(vadotest::EditorPage) + u"?file_path=x",
                            u"MSG SETUIZOOM 150");
    EXPECT_EQ(150, Desktop::getUIZoomPercent());
    EXPECT_EQ(std::optional<double>(1.5), web().zoomFactor(view));
}
