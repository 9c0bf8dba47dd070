// Secondary views (their refusals, numbering and windows), the settings sent to a page, the
// zoom of a stored percentage and the title-bar theme of every window.

#include "common/FileUtil.hpp"
#include "common/SettingsStorage.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/DocumentViewFixture.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "windows/vado/SecondaryViews.hpp"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vadotest::DocumentViewTest;

namespace
{

// Checks what openSecondaryView creates and when it creates nothing, and how zoom, title-bar theme
// and settings reach views and windows. The refusals and the zoom run as tables of cases, with one
// test for each row. The other tests open tabs through the fixture, let the queued work run where
// it matters, and compare the shell's records with what the headless platform saw.
struct RefusalCase
{
    // Becomes part of the test's name through ByName, and GoogleTest accepts only letters, digits
    // and underscores there.
    const char* name;
    TabMode mode;
    // Applied to a tab that has just been opened, to bring it into the state that is refused. It
    // does nothing where the mode alone is the reason.
    std::function<void(DocumentTab&)> make;
};

class SecondaryViewRefusalTest : public DocumentViewTest,
                                 public testing::WithParamInterface<RefusalCase>
{
};

// Each row has a single reason for the refusal, so a check that was dropped fails exactly one
// case. The 99 need not belong to a tab: a primaryTab that is set is enough to make the tab a
// secondary view.
INSTANTIATE_TEST_SUITE_P(
    Tabs, SecondaryViewRefusalTest,
    testing::Values(RefusalCase{"ASecondaryView", TabMode::Document,
                                [](DocumentTab& tab) { tab.primaryTab = 99; }},
                    RefusalCase{"TheStartPage", TabMode::StartPage, [](DocumentTab&) {}},
                    RefusalCase{"TheWelcomePage", TabMode::Welcome, [](DocumentTab&) {}},
                    RefusalCase{"AnEditorFrame", TabMode::Document,
                                [](DocumentTab& tab) { tab.editorFrame = ui::FrameId{7}; }},
                    RefusalCase{"APagesWindow", TabMode::Document,
                                [](DocumentTab& tab) { tab.isPopup = true; }},
                    RefusalCase{"NoDocument", TabMode::Document,
                                [](DocumentTab& tab) { tab.appDocId = 0; }}),
    testsupport::ByName());

TEST_P(SecondaryViewRefusalTest, OpensNothing)
{
    DocumentTab& tab = openTab(GetParam().mode);
    GetParam().make(tab);
    // Counted after openTab, so that the tab's own window and entry are included and only
    // additions by openSecondaryView would show.
    const std::size_t windows = _windows.windows().size();
    const std::size_t tabs = _windows.tabs().size();
    openSecondaryView(_windows, tab);
    EXPECT_EQ(windows, _windows.windows().size());
    EXPECT_EQ(tabs, _windows.tabs().size());
    EXPECT_TRUE(tab.secondaryViews.empty());
    // The counter holds the next number to give and starts at 2, the primary view being the first.
    // A refusal must not use up a number.
    EXPECT_EQ(2, tab.secondaryViewCounter);
}

} // namespace

TEST_F(DocumentViewTest, SecondaryViewsAreNumberedInOrderEachInAWindowOfItsOwn)
{
    DocumentTab& tab = openTab(TabMode::Document);
    // Noted so that the checks below can show it is still the last active window after three
    // others were opened.
    const ui::WindowHandle primaryWindow = tab.window.load();
    for (int i = 0; i < 3; ++i)
        openSecondaryView(_windows, tab);
    pumpAll();

    ASSERT_EQ(3U, tab.secondaryViews.size());
    // Starts at 2 and goes up by one for each view: 2 + 3 = 5.
    EXPECT_EQ(5, tab.secondaryViewCounter);
    EXPECT_EQ(primaryWindow, _windows.lastActiveWindow());
    std::vector<int> numbers;
    std::vector<ui::WindowHandle> windows;
    for (const int id : tab.secondaryViews)
    {
        // secondaryViews holds tab ids, not pointers, so each view is looked up, and asserted
        // before it is used.
        const DocumentTab* view = _windows.findTab(id);
        ASSERT_NE(nullptr, view);
        numbers.push_back(view->viewNumber);
        windows.push_back(view->window.load());
        const WindowState* state = _windows.findWindow(view->window.load());
        ASSERT_NE(nullptr, state);
        EXPECT_TRUE(state->holdsSecondaryView);
        EXPECT_TRUE(state->hasTabStrip);
        // The window holds this view and no other, and the view is its active tab.
        EXPECT_EQ(std::vector<int>{id}, state->tabs);
        EXPECT_EQ(id, state->activeTab);
        EXPECT_EQ(tab.id, view->primaryTab);
        EXPECT_EQ(tab.appDocId, view->appDocId);
        EXPECT_EQ(tab.uri, view->uri);
        EXPECT_EQ(tab.name, view->name);
        // The view shares the primary's document id, address and name but has a connection of its
        // own: a valid socket that differs from the primary's.
        EXPECT_GE(view->fakeSocket, 0);
        EXPECT_NE(tab.fakeSocket, view->fakeSocket);
        // Equal only because the headless clock has not moved since the views were opened.
        EXPECT_EQ(_platform.tickCount(), view->openedAt);
        // Its page connects to the same document as a secondary view.
        ASSERT_NE(ui::ViewId::None, view->webView);
        // Comparing the whole list also shows that the page was navigated once and not reloaded.
        EXPECT_EQ(std::vector<std::u16string>{editorPageAddress(*view, false)},
                  web().navigationsForTest(view->webView));
        EXPECT_NE(std::u16string::npos,
                  editorPageAddress(*view, false).find(u"&secondaryview=true"));
    }
    // secondaryViews keeps the order of opening, so the numbers come out ascending without
    // sorting.
    EXPECT_EQ((std::vector<int>{2, 3, 4}), numbers);
    EXPECT_NE(windows[0], windows[1]);
    EXPECT_NE(windows[1], windows[2]);
    EXPECT_NE(primaryWindow, windows[0]);
    // Index 1 is the second view opened, and numbering starts at 2, so its title says view 3.
    EXPECT_EQ(u"letter.odt (view 3) - Tarveldesk", _platform.windowText(windows[1]));
}

namespace
{

// A percentage of zero or less counts as not set and gives 1.0. Others are divided by 100 and held
// between 0.25 and 5.0.
struct ZoomCase
{
    const char* name;
    int percent;
    double factor;
};

class ZoomTest : public DocumentViewTest, public testing::WithParamInterface<ZoomCase>
{
};

// 150 gives 1.5 directly, 10 would be 0.1 and is raised to 0.25, and 600 would be 6.0 and is
// lowered to 5.0. 25 lies exactly on the lower bound.
INSTANTIATE_TEST_SUITE_P(Percentages, ZoomTest,
                         testing::Values(ZoomCase{"Unset", 0, 1.0}, ZoomCase{"Negative", -50, 1.0},
                                         ZoomCase{"TenIsHeldAtAQuarter", 10, 0.25},
                                         ZoomCase{"TwentyIsHeldAtAQuarter", 20, 0.25},
                                         ZoomCase{"AQuarter", 25, 0.25},
                                         ZoomCase{"Whole", 100, 1.0},
                                         ZoomCase{"OneAndAHalf", 150, 1.5},
                                         ZoomCase{"SixHundredIsHeldAtFive", 600, 5.0},
                                         ZoomCase{"AThousandIsHeldAtFive", 1000, 5.0}),
                         testsupport::ByName());

TEST_P(ZoomTest, TheStoredPercentageGivesTheViewsFactor)
{
    // The calculation is checked by itself first, so that a failure further down points to the
    // stored setting or the view.
    EXPECT_DOUBLE_EQ(GetParam().factor, uiZoomFactor(GetParam().percent));
    DocumentTab& tab = openTab(TabMode::Document);
    const ui::ViewId view = makeViewOf(tab);
    // Stored before applyUIZoom runs, since that function is given no percentage and takes it from
    // the settings.
    Desktop::setUIZoomPercent(GetParam().percent);
    applyUIZoom(_windows, view);
    // The optional must hold a value, so a factor of 1.0 has to be reported for the view as well.
    EXPECT_EQ(std::optional<double>(GetParam().factor), web().zoomFactor(view));
}

} // namespace

TEST_F(DocumentViewTest, TheThemeGoesToEveryWindow)
{
    openTab(TabMode::Document);
    DocumentTab& other = openTab(TabMode::Document, "file:///home/user/other.odt");
    openSecondaryView(_windows, other);
    // Three tabs but two windows: the two documents share one, and the secondary view has its own.
    // The theme therefore has to reach both kinds.
    ASSERT_EQ(2U, _windows.windows().size());
    Desktop::setDarkMode(true);
    applyTitleBarThemeToAll(_windows);
    for (const auto& [window, state] : _windows.windows())
        EXPECT_EQ(std::optional<std::uint32_t>(1),
                  _platform.desktop().dwmAttribute(window, ui::DwmAttribute::UseImmersiveDarkMode));
    // The second round shows that the attribute is written as 0 when the dark mode ends, not
    // merely left as it was.
    Desktop::setDarkMode(false);
    applyTitleBarThemeToAll(_windows);
    for (const auto& [window, state] : _windows.windows())
        EXPECT_EQ(std::optional<std::uint32_t>(0),
                  _platform.desktop().dwmAttribute(window, ui::DwmAttribute::UseImmersiveDarkMode));
}

TEST_F(DocumentViewTest, SettingsReachThePageWithSecretsOnlyForAViewOfItsOwn)
{
    // One secret and one ordinary setting, so that masking changes part of the text and the two
    // deliveries differ.
    const std::string settings = R"({"aiProviderAPIKey":"k-123","zoomLevel":2})";
    // The folders must exist before the file is written into them; the settings are then read from
    // this place.
    Poco::File(_data.path("Tarveldesk/settings/userconfig/viewsetting")).createDirectories();
    ASSERT_TRUE(FileUtil::writeFileAtomic(
        _data.path("Tarveldesk/settings/userconfig/viewsetting/viewsetting.json"), settings));
    DocumentTab& tab = openTab(TabMode::Document);
    // Drops whatever opening the tab has sent, so that only the two deliveries below are compared.
    _scripts.clear();
    syncSettingsToPage(_windows, tab);
    // The same tab, now with an editor frame: its page no longer is the view's own, and the second
    // delivery must be the masked text.
    tab.editorFrame = ui::FrameId{9};
    syncSettingsToPage(_windows, tab);
    pumpAll();
    const std::string masked = Desktop::maskSecrets(settings, Desktop::secretKeys());
    // Makes sure that masking really removes the key. If it did not, the comparison below would
    // also accept the secret in the second delivery.
    ASSERT_EQ(std::string::npos, masked.find("k-123"));
    // The order counts: the full settings first, then the masked ones. Should deliveryScript give
    // nothing, "?" stands in and the comparison fails.
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{
                  {tab.id, deliveryScript("viewsetting: " + settings).value_or("?")},
                  {tab.id, deliveryScript("viewsetting: " + masked).value_or("?")}}),
              _scripts);
}
