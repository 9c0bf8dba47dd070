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

} // namespace
