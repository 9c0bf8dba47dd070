// Account windows on the headless desktop, as the shell runs them: the document windows' own
// procedure, the real hidden owner window (its login queue answered by the test's dialog), the
// sign-in window's class, and the shell's browser environment, so that an account window gets
// a real (headless) view whose page's events the test raises.
#pragma once

#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/AccountWindowProcedures.hpp"
#include "windows/vado/DocumentTab.hpp"
#include "windows/vado/DocumentView.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"
#include "windows/vado/WebViewEnvironment.hpp"

#include <string>
#include <vector>

namespace vadotest
{

class AccountWindowsTest : public ShellWindowsTest
{
protected:
    AccountWindowsTest()
        : ShellWindowsTest([this](ui::Message& message) { return _proc(message); }, false)
    {
        setServerStop([] {});
        ShellValues& values = ShellValues::get();
        values.programFolderUri = "file:///opt/tarveldesk/program/";
        values.dataDir = _data.path("Tarveldesk");
        setDocumentViewEnvironment(&_environmentOfViews);
        _platform.registerClass(ui::WindowClass{u"VADOSignInWindow", [this](ui::Message& message)
                                                { return signInProcedure(_windows, message); }});
        EXPECT_NE(0U, _owner.create(u"Tarveldesk"));
        _owner.setLoginDialog([this](const LoginRequest& request) { _logins.push_back(request); });
    }

    ~AccountWindowsTest() override
    {
        setDocumentViewEnvironment(nullptr);
        setServerStop({});
    }

    ui::HeadlessWebView& web() { return _platform.headlessWebView(); }

    /// Runs the UI queue until it is empty (completions queue further completions).
    void pumpAll()
    {
        while (_platform.pumpPending() > 0)
        {
        }
    }

    /// Opens an account window for the site `origin` as a page's new window would
    /// (`newAccountWindow`) or not, lets its view be made and returns its tab (null when it got
    /// none). Each call of the window's ready callback is kept in `_ready` (0 for null).
    DocumentTab* openAccount(const std::string& origin, bool newAccountWindow = false)
    {
        _windows.makeAccountWindow(origin, newAccountWindow,
                                   [this](DocumentTab* tab)
                                   { _ready.push_back(tab ? tab->id : 0); });
        pumpAll();
        return _ready.empty() ? nullptr : _windows.findTab(_ready.back());
    }

    /// The tab made last (null for none).
    DocumentTab* newestTab()
    {
        return _windows.tabs().empty() ? nullptr
                                       : _windows.findTab(_windows.tabs().rbegin()->first);
    }

    /// The texts of the message boxes shown so far.
    std::vector<std::u16string> boxTexts()
    {
        std::vector<std::u16string> texts;
        for (const ui::MessageBoxCall& call : _platform.testUser().messageBoxes().calls())
            texts.push_back(call.text);
        return texts;
    }

    DocumentWindowProc _proc{_windows};
    HiddenOwnerWindow _owner{_windows};
    WebViewEnvironment _environmentOfViews{_platform};
    /// The tab id of each ready callback's call (0: null).
    std::vector<int> _ready;
    /// The login requests the hidden owner window's queue gave its dialog.
    std::vector<LoginRequest> _logins;
};

} // namespace vadotest
