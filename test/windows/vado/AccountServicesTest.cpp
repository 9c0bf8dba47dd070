// The least forms of the account windows and the desktop services: each answers its documented
// default, leaves the file system and the tabs as they were, and says that it is not built yet.

#include "windows/vado/AccountServices.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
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
        LeastFormCase{"InstallCreatesNoFolder",
                      [](const testsupport::TempFolder& folder)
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

} // namespace
