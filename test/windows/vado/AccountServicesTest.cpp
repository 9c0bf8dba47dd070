// The least forms of the account windows and the desktop services: each answers its documented
// default, leaves the file system and the tabs as they were, and says that it is not built yet.

#include "windows/vado/AccountServices.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"
#include "test/windows/vado/AccountServicesFixture.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

/// One least form: `call` runs it in a folder holding one dump, "CrashDumps/a.dmp", and checks
/// its answer; afterwards the folder holds exactly that dump still.
struct LeastFormCase
{
    std::string name;
    std::function<void(const testsupport::TempFolder&)> call;
};

class CrashReportLeastFormTest : public testing::TestWithParam<LeastFormCase>
{
};

std::u16string dumpIn(const testsupport::TempFolder& folder)
{
    return Util::utf8ToUtf16(folder.path("CrashDumps/a.dmp"));
}

TEST_P(CrashReportLeastFormTest, AnswersItsDefaultTouchesNothingAndSaysSo)
{
    testsupport::TempFolder folder;
    folder.write("CrashDumps/a.dmp", "dump");
    Log::CaptureForTest capture;

    GetParam().call(folder);

    EXPECT_EQ(1U, capture.count("not available yet")) << "one line says it is not built";
    EXPECT_EQ("dump", folder.read("CrashDumps/a.dmp"));
    EXPECT_FALSE(folder.exists("CrashDumps/handled"));
    EXPECT_FALSE(folder.exists("CrashDumps/dont-ask"));
    EXPECT_FALSE(folder.exists("Other"));
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, CrashReportLeastFormTest,
    testing::Values(
        LeastFormCase{"InstallCreatesNoFolder", [](const testsupport::TempFolder& folder)
                      { CrashReport::install(Util::utf8ToUtf16(folder.path("Other"))); }},
        LeastFormCase{"NothingIsPending",
                      [](const testsupport::TempFolder&)
                      {
                          const CrashReport::Pending pending = CrashReport::takePending();
                          EXPECT_TRUE(pending.path.empty());
                          EXPECT_TRUE(pending.time.empty());
                          EXPECT_FALSE(pending.canSend);
                      }},
        LeastFormCase{"MarkHandledMovesNothing", [](const testsupport::TempFolder& folder)
                      { CrashReport::markHandled(dumpIn(folder)); }},
        LeastFormCase{"SetDontAskLeavesNoMarker",
                      [](const testsupport::TempFolder&) { CrashReport::setDontAsk(); }},
        LeastFormCase{"SavedCopyNameHasAZeroDate",
                      [](const testsupport::TempFolder& folder)
                      {
                          EXPECT_EQ(u"Tarvelsuite-" + Util::utf8ToUtf16(Util::getProductVersion()) +
                                        u"-crash-0000-00-00.dmp",
                                    CrashReport::savedCopyName(dumpIn(folder)));
                      }}),
    testsupport::ByName());

using vadotest::AccountServicesTest;

TEST_F(AccountServicesTest, APagesCallsAreAnsweredWithTheirDefaults)
{
    sendCrashReport(_platform, u"/data/CrashDumps/a.dmp", callOf(7));
    sendCrashReport(_platform, u"", CallAddress{0, _tab->id, 9}); // no window: dropped
    _platform.pumpPending();

    EXPECT_EQ(
        (std::vector<std::pair<int, std::string>>{
            {_tab->id,
             R"({"id":7,"reply":{"result":"There is no crash report to send.","sent":false}})"}}),
        _answers);
}

TEST_F(AccountServicesTest, AnAccountTabGetsNoView)
{
    std::vector<DocumentTab*> ready;
    createAccountView(_windows, _tab->id, [&ready](DocumentTab* tab) { ready.push_back(tab); });
    EXPECT_EQ((std::vector<DocumentTab*>{nullptr}), ready) << "told at once that there is none";
}

TEST_F(AccountServicesTest, NothingIsMadeForTheTabAndEachFormSaysSo)
{
    const std::vector<std::function<void()>> leastForms{
        [this] { openSettingsWindow(_windows, *_tab, u"proofreading"); },
        [this] { showLoginCover(_windows, *_tab, u"Signing in"); },
        [this] { filterAccountRequests(_windows, *_tab); },
        [this]
        { fillEditorFrame(_windows, _tab->id, ui::FrameId{5}, "https://s.example/zira.html"); },
        [this]
        { postServerEditorForm(_windows, _tab->id, ui::FrameId{5}, "https://s.example", "a=1"); },
        [this] { putVadoPageIn(_windows, _tab->id, ui::FrameId{5}, nullptr, true); }};
    for (std::size_t i = 0; i < leastForms.size(); ++i)
    {
        Log::CaptureForTest capture;
        leastForms[i]();
        EXPECT_EQ(1U, capture.count("not available yet")) << "form " << i;
    }
    _platform.pumpPending();
    EXPECT_EQ(0U, _tab->settingsWindow);
    EXPECT_EQ(0U, _tab->loginCover);
    EXPECT_EQ(ui::FrameId::None, _tab->editorFrame);
    EXPECT_TRUE(_tab->editorOrigins.empty());
    EXPECT_TRUE(_answers.empty());
    EXPECT_TRUE(_navigations.empty());
}

} // namespace
