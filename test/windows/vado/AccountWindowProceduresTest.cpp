// The sign-in and Options windows' procedures: the view that fills the window and goes with it,
// the record let go, what a cancelled sign-in does to its account window, the Options window's
// close and the JSON texts for its page.

#include "windows/vado/AccountWindowProcedures.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Real window messages are sent through the two procedures on a headless desktop, and the tests
// look at what is left of the window, its record, its view and the account tab. A record is owned
// by its window alone, while the fixture keeps weak pointers, so an expired pointer proves that
// the procedure let it go. The tab holds the handle of each child window, and the procedure sets
// it back to 0 when that window goes. Effects on the account window are posted, so they show only
// after pumpPending().
class AccountWindowProceduresTest : public vadotest::ShellWindowsTest
{
protected:
    // The base gets a handler that writes to _notOpened before that member is constructed, so no
    // window may receive messages until the body runs. Both classes must be registered before
    // makeWindow() can create windows of them.
    AccountWindowProceduresTest()
        : ShellWindowsTest(
              [this](ui::Message& message)
              {
                  if (message.id == WM_ACCOUNT_NOT_OPENED)
                      if (const std::u16string* text = message.payload.get<std::u16string>())
                          _notOpened.push_back(*text);
                  return _platform.defaultProcedure(message);
              })
    {
        _platform.registerClass(ui::WindowClass{u"VADOSignInWindow", [this](ui::Message& message)
                                                { return signInProcedure(_windows, message); }});
        _platform.registerClass(ui::WindowClass{u"VADOSettingsWindow", [this](ui::Message& message)
                                                { return settingsProcedure(_windows, message); }});
        _window = _windows.createDocumentWindow();
        _tab = &_windows.addTab(*_window, "", "", TabMode::Account);
        _tab->webAddress = "https://cloud.example:443";
    }

    /// A window of `className` owned by the account window, with `record` and a view of its own
    /// (the record's view is set by `withView`).
    ui::WindowHandle makeWindow(const char16_t* className, std::shared_ptr<void> record)
    {
        ui::WindowCreation creation;
        creation.className = className;
        creation.style = ui::WS_OVERLAPPEDWINDOW;
        creation.rect = ui::Rect{10, 10, 610, 410};
        // The account window owns the new one but is no part of it: destroying the new window
        // leaves the owner standing.
        creation.owner = _window->hwnd;
        creation.userData = std::move(record);
        return _platform.createWindow(creation);
    }

    // The record is made first because the window takes it at creation; the view comes after,
    // since it needs the window. `completed` says whether the sign-in had succeeded before the
    // window closes.
    ui::WindowHandle signInWindow(bool completed = false)
    {
        auto record = std::make_shared<SignInWindow>();
        record->tabId = _tab->id;
        record->completed = completed;
        const ui::WindowHandle window = makeWindow(u"VADOSignInWindow", record);
        record->view = makeView(window);
        // Weak, so that the test does not keep the record alive itself.
        _signIn = record;
        _tab->signInWindow = window;
        return window;
    }

    ui::WindowHandle settingsWindow()
    {
        auto record = std::make_shared<SettingsWindowState>();
        record->ownerTabId = _tab->id;
        // The Options window has a tab record of its own, apart from the account tab that
        // ownerTabId names; it goes when the window's record does.
        record->tab = std::make_unique<DocumentTab>();
        const ui::WindowHandle window = makeWindow(u"VADOSettingsWindow", record);
        record->view = makeView(window);
        _settings = record;
        _tab->settingsWindow = window;
        return window;
    }

    ui::HeadlessWebView& web() { return _platform.headlessWebView(); }

    WindowState* _window = nullptr;
    DocumentTab* _tab = nullptr;
    std::weak_ptr<SignInWindow> _signIn;
    std::weak_ptr<SettingsWindowState> _settings;
    std::vector<std::u16string> _notOpened;
};

TEST_F(AccountWindowProceduresTest, EachWindowsViewFillsItTakesTheFocusAndGoesWithIt)
{
    for (const bool signIn : {true, false})
    {
        SCOPED_TRACE(signIn ? "sign-in" : "Options");
        // With the sign-in marked as done and the window as completed, closing it does not touch
        // the account window, which the second round still needs.
        _tab->signInDone = true;
        const ui::WindowHandle window = signIn ? signInWindow(true) : settingsWindow();
        const ui::ViewId view = signIn ? _signIn.lock()->view : _settings.lock()->view;

        ASSERT_TRUE(_platform.setWindowPos(window, ui::Rect{0, 0, 800, 500}, ui::SWP_NOZORDER));
        // The view is compared with the client area, not with the window's rectangle, which
        // includes the frame.
        EXPECT_EQ(_platform.clientRect(window), web().bounds(view));
        ASSERT_TRUE(_platform.setFocus(window));
        EXPECT_EQ(std::vector<ui::FocusReason>{ui::FocusReason::Programmatic},
                  web().focusMovesForTest(view));
        // The message brings the rectangle proposed for the new scale, and the window has to take
        // it over exactly.
        _platform.send(window, ui::WM_DPICHANGED, 0, 0,
                       ui::Payload::of(ui::Rect{20, 30, 1220, 780}));
        EXPECT_EQ((ui::Rect{20, 30, 1220, 780}), _platform.windowRect(window));

        ASSERT_TRUE(_platform.destroyWindow(window));
        EXPECT_FALSE(web().isView(view)) << "closed with its window";
        // Both checks hold in both rounds, since a weak pointer that was never set counts as
        // expired.
        EXPECT_TRUE(_signIn.expired());
        EXPECT_TRUE(_settings.expired()) << "the record and its tab let go";
        EXPECT_EQ(0U, signIn ? _tab->signInWindow : _tab->settingsWindow);
        EXPECT_TRUE(_platform.isWindow(_window->hwnd)) << "the account window stays";
    }
}

struct CancelCase
{
    const char* name;
    bool completed;
    bool signInDone;
    bool editorFrame;
    bool newAccountWindow;
    /// The INF line, empty for none.
    const char* logged;
    /// WM_ACCOUNT_NOT_OPENED goes to the account window, with the text.
    bool told;
    /// The account window is closed (WM_CLOSE) at once.
    bool closes;
};

class CancelledSignInTest : public AccountWindowProceduresTest,
                            public testing::WithParamInterface<CancelCase>
{
};

TEST_P(CancelledSignInTest, ClosesOrTellsOnlyWhenNothingShowsYet)
{
    const CancelCase& c = GetParam();
    _tab->signInDone = c.signInDone;
    _tab->newAccountWindow = c.newAccountWindow;
    // Any frame id will do; that one is set means a document is open in the account window.
    if (c.editorFrame)
        _tab->editorFrame = ui::FrameId{3};
    const ui::WindowHandle account = _window->hwnd;
    // Made after the tab's flags are set, and destroyed below without the user's sign-in unless
    // the case is completed.
    const ui::WindowHandle window = signInWindow(c.completed);

    Log::CaptureForTest log;
    ASSERT_TRUE(_platform.destroyWindow(window));
    // Both the closing of the account window and the message that the account was not opened wait
    // in the queue until now.
    _platform.pumpPending();
    EXPECT_EQ(0U, _tab->signInWindow);
    // A case with an empty text makes no claim about the log here.
    if (*c.logged)
    {
        EXPECT_TRUE(log.contains(c.logged));
    }
    // This line is for a new window that really closes: having newAccountWindow set is not enough
    // when a finished sign-in or an open document keeps the window.
    EXPECT_EQ(c.newAccountWindow && c.closes,
              log.contains("Closing a new window whose sign-in was cancelled"));
    if (c.told)
        EXPECT_EQ((std::vector<std::u16string>{u"The sign-in to https://cloud.example:443 was "
                                               u"cancelled, so the account was not opened."}),
                  _notOpened);
    else
        EXPECT_TRUE(_notOpened.empty());
    EXPECT_EQ(!c.closes, _platform.isWindow(account));
}

// The first four cases all have newAccountWindow set, yet only OfANewWindow closes. A completed
// sign-in, an earlier sign-in and an open document each stop it, and they are asked in that order.
// The last case differs from OfANewWindow in that flag alone, and so the user is told instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, CancelledSignInTest,
    testing::Values(
        CancelCase{"Completed", true, false, false, true, "", false, false},
        CancelCase{"AfterASignIn", false, true, false, true,
                   "A sign-in window was closed after a sign-in was done", false, false},
        CancelCase{"WithADocumentOpen", false, false, true, true,
                   "The sign-in was cancelled, and the open document stays", false, false},
        CancelCase{"OfANewWindow", false, false, false, true,
                   "The sign-in was cancelled before the account opened", false, true},
        // The account window closes once its box has told why (the document window's own).
        CancelCase{"OfAnAccountWindow", false, false, false, false,
                   "The sign-in was cancelled before the account opened", true, false}),
    testsupport::ByName());

TEST_F(AccountWindowProceduresTest, ASignInWindowThatOutlivesItsTabIsOnlyLogged)
{
    const ui::WindowHandle window = signInWindow();
    // From here on _tab points at nothing and must not be used. The procedure has only the tab's
    // id in its record, and has to cope with finding no tab under it.
    _windows.eraseTab(_tab->id);
    Log::CaptureForTest log;
    ASSERT_TRUE(_platform.destroyWindow(window));
    _platform.pumpPending();
    EXPECT_TRUE(log.contains("The sign-in window closed after its account window"));
    EXPECT_TRUE(_notOpened.empty());
    EXPECT_TRUE(_platform.isWindow(_window->hwnd));
}

TEST_F(AccountWindowProceduresTest, TheOptionsWindowHandsTheForegroundBackAndForgetsOnlyItself)
{
    const ui::WindowHandle window = settingsWindow();
    // Taken now, because the next settingsWindow() call makes _settings refer to the second
    // window's record.
    const ui::ViewId view = _settings.lock()->view;
    // The payload is UTF-8 and the page gets UTF-16; the é shows that the text is converted and
    // not copied byte by byte.
    _platform.send(window, WM_POST_JSON, 0, 0, ui::Payload::of(std::string(R"({"a":"é"})")));
    EXPECT_EQ(std::vector<std::u16string>{u"{\"a\":\"é\"}"}, web().postedMessagesForTest(view));

    // The foreground goes back to the owner only when the Options window had it.
    const ui::WindowHandle other = _windows.createDocumentWindow()->hwnd;
    // Another document window is in front while the second Options window closes, so the
    // foreground must stay where it is.
    ASSERT_TRUE(_platform.setForegroundWindow(other));
    const ui::WindowHandle second = settingsWindow();
    _platform.send(second, ui::WM_CLOSE);
    EXPECT_FALSE(_platform.isWindow(second));
    EXPECT_EQ(other, _platform.foregroundWindow());
    EXPECT_EQ(0U, _tab->settingsWindow);

    // A window the tab no longer names leaves the tab's own alone.
    _tab->settingsWindow = second;
    // The tab now names `second`, a handle already destroyed, which serves merely as a value other
    // than this window's. This time the closing window is in front, so the owner gets the
    // foreground.
    ASSERT_TRUE(_platform.setForegroundWindow(window));
    _platform.send(window, ui::WM_CLOSE);
    EXPECT_FALSE(_platform.isWindow(window));
    EXPECT_EQ(_window->hwnd, _platform.foregroundWindow());
    // The procedure compares the handle before it clears it; clearing it blindly would make the
    // tab forget a newer Options window.
    EXPECT_EQ(second, _tab->settingsWindow);
    EXPECT_FALSE(web().isView(view));
}

} // namespace
