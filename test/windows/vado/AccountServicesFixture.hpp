// An account tab in a document window of the headless desktop, for the account services'
// tests: the window records the call replies posted to its pages, the hidden owner window the
// account navigations posted to it.
#pragma once

#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vadotest
{

/// A document window with an account tab; the window records the answers posted to its pages,
/// the hidden owner window the account navigations posted to it.
class AccountServicesTest : public vadotest::ShellWindowsTest
{
protected:
    AccountServicesTest()
        : ShellWindowsTest(
              [this](ui::Message& message) -> ui::LResult
              {
                  if (message.id == WM_POST_JSON)
                      if (const std::string* json = message.payload.get<std::string>())
                          _answers.emplace_back(static_cast<int>(message.lParam), *json);
                  return _platform.defaultProcedure(message);
              },
              false)
    {
        _platform.registerClass(
            ui::WindowClass{HiddenOwnerWindowClass,
                            [this](ui::Message& message) -> ui::LResult
                            {
                                if (message.id == WM_ACCOUNT_NAVIGATION)
                                    if (const AccountNavigation* navigation =
                                            message.payload.get<AccountNavigation>())
                                        _navigations.push_back(*navigation);
                                return _platform.defaultProcedure(message);
                            }});
        ui::WindowCreation owner;
        owner.className = HiddenOwnerWindowClass;
        ShellValues::get().hiddenOwnerWindow = _platform.createWindow(owner);
        WindowState* window = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, window);
        _tab = &_windows.addTab(*window, "", "", TabMode::Account);
        _tab->webAddress = "https://site.example";
    }

    CallAddress callOf(int callId) const { return {_tab->window.load(), _tab->id, callId}; }

    DocumentTab* _tab = nullptr;
    std::vector<std::pair<int, std::string>> _answers;
    std::vector<AccountNavigation> _navigations;
};

} // namespace vadotest
