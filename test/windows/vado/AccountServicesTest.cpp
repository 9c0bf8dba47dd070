// The least forms of the account windows and the desktop services: each answers its documented
// default, leaves the tabs as they were, and says that it is not built yet.

#include "windows/vado/AccountServices.hpp"

#include "common/Log.hpp"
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

using vadotest::AccountServicesTest;

TEST_F(AccountServicesTest, AnAccountTabGetsNoView)
{
    std::vector<DocumentTab*> ready;
    createAccountView(_windows, _tab->id, [&ready](DocumentTab* tab) { ready.push_back(tab); });
    EXPECT_EQ((std::vector<DocumentTab*>{nullptr}), ready) << "told at once that there is none";
}

TEST_F(AccountServicesTest, NothingIsMadeForTheTabAndEachFormSaysSo)
{
    const std::vector<std::function<void()>> leastForms{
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
    EXPECT_EQ(ui::FrameId::None, _tab->editorFrame);
    EXPECT_TRUE(_tab->editorOrigins.empty());
    EXPECT_TRUE(_answers.empty());
    EXPECT_TRUE(_navigations.empty());
}

} // namespace
