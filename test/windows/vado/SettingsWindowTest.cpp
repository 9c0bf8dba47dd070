// The Options window's place and its page's allow-list.
#include "windows/vado/SettingsWindow.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

namespace
{

TEST(SettingsWindowPlacementTest, ScalesTheClientAreaAndCentresOnTheParent)
{
    const ui::Rect parent{100, 50, 2100, 1450};
    const ui::Rect frame{12, 46, 12, 12};
    const ui::Rect rect = SettingsWindow::placement(parent, 144, frame, std::nullopt);
    // 1200 × 765 client pixels at 144 DPI, then the frame.
    EXPECT_EQ(rect.width(), 1200 + 24);
    EXPECT_EQ(rect.height(), 765 + 58);
    EXPECT_EQ(rect.left, 100 + (2000 - 1224) / 2);
    EXPECT_EQ(rect.top, 50 + (1400 - 823) / 2);
    // The centring rounds toward zero, also for a parent smaller than the window.
    EXPECT_EQ(SettingsWindow::placement({0, 0, 801, 511}, 96, {}, std::nullopt),
              (ui::Rect{0, 0, 800, 510}));
    EXPECT_EQ(SettingsWindow::placement({0, 0, 797, 507}, 96, {}, std::nullopt).left, -1);
}

TEST(SettingsWindowPlacementTest, ASmallWorkAreaCutsAndHoldsTheWindow)
{
    const ui::Rect frame{12, 46, 12, 12};
    const ui::Rect work{0, 0, 1000, 700};
    EXPECT_EQ(SettingsWindow::placement({0, 0, 1000, 700}, 144, frame, work),
              (ui::Rect{0, 0, 1000, 700}));
    // A parent off the work area's right and bottom: pulled back inside.
    const ui::Rect rect = SettingsWindow::placement({1500, 900, 2500, 1600}, 96, frame, work);
    EXPECT_EQ(rect, (ui::Rect{1000 - 824, 700 - 568, 1000, 700}));
    // Off its left and top.
    EXPECT_EQ(SettingsWindow::placement({-3000, -3000, -2000, -2000}, 96, frame, work).left, 0);
    EXPECT_EQ(SettingsWindow::placement({-3000, -3000, -2000, -2000}, 96, frame, work).top, 0);
}

struct Row
{
    const char* name;
    std::string message;
    bool allowed;
    std::optional<int> emptyReplyTo;
};

class SettingsPageMessageTest : public ::testing::TestWithParam<Row>
{
};

TEST_P(SettingsPageMessageTest, Decides)
{
    const Row& row = GetParam();
    Log::CaptureForTest capture{Log::Level::Warning};
    const auto decision = SettingsWindow::isAllowedFromSettingsPage(Util::utf8ToUtf16(row.message));
    EXPECT_EQ(decision.allowed, row.allowed);
    EXPECT_EQ(decision.emptyReplyTo, row.emptyReplyTo);
    EXPECT_EQ(capture.count("The Options window refused a message: "), row.allowed ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsPageMessageTest,
    ::testing::Values(
        Row{"Err", "ERR boom", true, {}}, Row{"Dbg", "DBG x", true, {}},
        Row{"ErrWithoutBlank", "ERR", false, {}},
        Row{"SettingsClosed", "MSG SETTINGSCLOSED", true, {}},
        Row{"SettingsClosedSaved", "MSG SETTINGSCLOSED saved aiconfigured", true, {}},
        Row{"SetUIZoom", "MSG SETUIZOOM 150", true, {}},
        Row{"SetUIZoomWithoutValue", "MSG SETUIZOOM", false, {}},
        Row{"SetUIZoomTwoBlanksAfterMsg", "MSG  SETUIZOOM 150", false, {}},
        Row{"UploadSettings", "MSG UPLOADSETTINGS {}", true, {}},
        Row{"OtherMsg", "MSG PRINT", false, {}}, Row{"MsgAlone", "MSG", false, {}},
        Row{"GetUIZoom", "CALL 3 GETUIZOOM", true, {}},
        Row{"FetchAIModels", "CALL 4 FETCHAIMODELS {\"provider\":\"openai\"}", true, {}},
        Row{"FetchSettingsFile", "CALL 5 FETCHSETTINGSFILE a.xcu", true, {}},
        Row{"FetchSettingsConfig", "CALL 6 FETCHSETTINGSCONFIG", true, {}},
        Row{"GetUIZoomX", "CALL 7 GETUIZOOMX", false, 7},
        Row{"OtherCallNonNumericId", "CALL x saveCompleted", false, 0},
        Row{"CallTwoBlanks", "CALL 8  GETUIZOOM", false, {}},
        Row{"CallWithoutName", "CALL 9", false, {}}),
    testsupport::ByName{});

} // namespace
