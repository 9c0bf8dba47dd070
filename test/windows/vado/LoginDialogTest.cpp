// The login dialog of account windows, through the hidden owner window's login queue as an
// account page's authentication request reaches it: one prompt at a time, refusals that close
// a window whose page never appeared, logins from other addresses, a window closed during the
// prompt, and the packed answers zeroed before they go.

#include "windows/vado/LoginDialog.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/AccountServices.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Reply = ui::CredentialReply;

// Drives account logins end to end on the headless platform. The handler that accountTab installs
// defers a view's authentication request and posts it to the hidden owner window; login then pumps
// the queues until the dialog code has answered, and the test reads cancel, userName and password
// from the request. Answers for prompts and message boxes are queued beforehand, and an answer
// given as a lambda runs while its prompt is open, so a test can look at or change the window at
// that moment. What the account windows are sent in return is collected in _notOpened and _closed.
class LoginDialogTest : public vadotest::ShellWindowsTest
{
protected:
    // The lambda goes to the base constructor before _notOpened and _closed are built, so its two
    // recording branches must not run until this constructor's body. The account windows are
    // created there or later.
    LoginDialogTest()
        : ShellWindowsTest(
              [this](ui::Message& message) -> ui::LResult
              {
                  // The window's own answers are landed; here only what it was asked.
                  if (message.id == WM_ACCOUNT_NOT_OPENED)
                  {
                      // The text is copied out of the payload together with the receiving window.
                      // A message that carries no string leaves no entry, so the tests' size
                      // checks would catch it.
                      if (const std::u16string* text = message.payload.get<std::u16string>())
                          _notOpened.emplace_back(message.window, *text);
                      return 0;
                  }
                  if (message.id == ui::WM_CLOSE)
                  {
                      // The close request is only recorded and not passed on to the default
                      // procedure. Window and tab therefore outlive a refused login, and
                      // ARefusedLoginClosesAWindowWhosePageNeverAppeared can read the tab and send
                      // it a second login.
                      _closed.push_back(message.window);
                      return 0;
                  }
                  return _platform.defaultProcedure(message);
              },
              false)
    {
        // The owner window has to exist before the first login, because the view's handler posts
        // to its handle.
        EXPECT_NE(0U, _owner.create(u"Tarvel Limited.Tarveldesk /data"));
        _tab = &accountTab(false, false);
    }

    ~LoginDialogTest() override
    {
        // These checks run after each test of the fixture, while the platform and the owner window
        // still exist. They use EXPECT, since gtest's ASSERT macros return from the function and
        // cannot be used in a destructor.
        expectNoDeferralLeftOpen();
        const ui::CredentialAnswers& answers = _platform.testUser().credentialAnswers();
        EXPECT_EQ(0U, answers.held()) << "every packed answer was let go";
        for (const bool zeroed : answers.releasedZeroed())
            EXPECT_TRUE(zeroed) << "a packed answer went with the secret still in it";
    }

    /// An account tab of a window of its own on https://site.example, showing its view.
    DocumentTab& accountTab(bool pageLoaded, bool newAccountWindow)
    {
        // Each call makes a separate window, so per-window state such as a refusal or a cover does
        // not carry over between the rows and steps that each take a fresh tab.
        WindowState* window = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, window);
        DocumentTab& tab = _windows.addTab(*window, "", "", TabMode::Account);
        // The "not opened" text ends with this address, and logins count as coming from the site
        // or from elsewhere only through _nextOtherSite, not by comparison with it.
        tab.webAddress = "https://site.example";
        tab.pageLoaded = pageLoaded;
        tab.newAccountWindow = newAccountWindow;
        tab.webView = makeView(window->hwnd);
        ui::HeadlessWebView& web = _platform.headlessWebView();
        // The login cover has to take over exactly this rectangle; the cover test compares against
        // the same numbers.
        web.setBounds(tab.webView, ui::Rect{0, 44, 1000, 800});
        web.setVisible(tab.webView, true);
        // As the account view's login handler does: the answer deferred, the request handed to
        // the hidden owner window and counted in the tab.
        web.onBasicAuthenticationRequested(
            tab.webView,
            [this, tabId = tab.id](const std::shared_ptr<ui::BasicAuthenticationRequest>& args)
            {
                // The deferral keeps the request open after the handler returns, so the answer can
                // come later from the owner window's queue. The tab is captured by id and not by
                // reference, as the handler lives in the view and a test may erase the tab.
                LoginRequest request{tabId, Util::utf16ToUtf8(args->uri), _nextOtherSite, args,
                                     args->getDeferral()};
                EXPECT_TRUE(_platform.post(_owner.handle(), WM_QUEUE_LOGIN, 0, 0,
                                           ui::Payload::of(std::move(request))));
                // Posting only queues the request, so the count is raised before the owner window
                // can handle it. The dialog code lowers it again, and the tests expect 0 once the
                // queues are empty.
                ++_windows.findTab(tabId)->pendingLoginCount;
            });
        return tab;
    }

    /// A login of `tab`'s page asked for by `url`, deferred and queued by the view's handler;
    /// not yet answered.
    std::shared_ptr<ui::BasicAuthenticationRequest>
    postLogin(DocumentTab& tab, const std::string& url, bool otherSite = false)
    {
        ui::BasicAuthenticationRequest request;
        request.uri = Util::utf8ToUtf16(url);
        request.challenge = u"Basic realm=\"site\"";
        // Must be set before the request is raised, because the handler reads it while building
        // the LoginRequest.
        _nextOtherSite = otherSite;
        return _platform.headlessWebView().basicAuthenticationRequestedForTest(tab.webView,
                                                                               std::move(request));
    }

    /// `postLogin`, and the queues run until they are empty.
    std::shared_ptr<ui::BasicAuthenticationRequest> login(DocumentTab& tab, const std::string& url,
                                                          bool otherSite = false)
    {
        // The tab is used only here, before the queues run. A test may therefore erase it from
        // inside the prompt, as AWindowClosedWhileItsLoginIsOpenGetsItCancelledAndNothingElse
        // does, without login touching it afterwards.
        std::shared_ptr<ui::BasicAuthenticationRequest> args = postLogin(tab, url, otherSite);
        // Also what the dialog posted to the account window.
        while (_platform.pumpPending() != 0)
        {
        }
        EXPECT_TRUE(args->answered()) << "the deferral was completed";
        return args;
    }

    // Counts all prompts since the test began, not those of the last login, so a test with several
    // rows compares against a count taken earlier. boxes() works the same way.
    std::size_t prompts() { return _platform.testUser().credentialPrompts().calls().size(); }
    std::size_t boxes() { return _platform.testUser().messageBoxes().calls().size(); }

    // Holds a reference to the base class's _windows, which is built before it and destroyed after
    // it.
    HiddenOwnerWindow _owner{_windows};
    DocumentTab* _tab = nullptr;
    /// Whether the next login is from another address than the site, as the handler decides.
    bool _nextOtherSite = false;
    std::vector<std::pair<ui::WindowHandle, std::u16string>> _notOpened;
    std::vector<ui::WindowHandle> _closed;
};

// Two logins take the two queued answers in order, the first over https and the second over http,
// so one test covers both message texts and both ways of filling in a name.
TEST_F(LoginDialogTest, TheCredentialsAreFilledInAndNeverLogged)
{
    ui::TestUser& user = _platform.testUser();
    user.credentialPrompts().answer(Reply::credentials(u"ann", u"pa55-word"));
    user.credentialPrompts().answer(Reply::credentials(u"", u"only-a-password"));
    // Capturing begins before the first login, so the search for secrets below covers the whole
    // path from request to answer.
    Log::CaptureForTest capture;

    const auto first = login(*_tab, "https://site.example/dav/");
    EXPECT_FALSE(first->cancel);
    EXPECT_EQ(u"ann", first->userName);
    EXPECT_EQ(u"pa55-word", first->password);
    // An empty name with a password is filled in as given; over http the prompt says so.
    const auto second = login(*_tab, "http://site.example/dav/");
    EXPECT_FALSE(second->cancel);
    EXPECT_EQ(u"", second->userName);
    EXPECT_EQ(u"only-a-password", second->password);
    EXPECT_EQ(0, _tab->pendingLoginCount);

    const std::vector<ui::CredentialPrompt> calls = user.credentialPrompts().calls();
    ASSERT_EQ(2U, calls.size());
    // The prompt belongs to the account window that asked, not to the hidden owner window whose
    // queue ran it.
    EXPECT_EQ(_tab->window.load(), calls[0].owner);
    EXPECT_EQ(u"Sign in - site.example", calls[0].caption);
    EXPECT_EQ(u"site.example asks for a user name and password.", calls[0].message);
    EXPECT_EQ(u"site.example asks for a user name and password.\n"
              u"Not secure: the connection is not encrypted.",
              calls[1].message);
    // The path of the address is on the list next to the names and passwords: it must stay out of
    // the log too.
    for (const char* secret : {"ann", "pa55-word", "only-a-password", "/dav/"})
        EXPECT_FALSE(capture.contains(secret)) << secret;
    EXPECT_TRUE(_notOpened.empty());
    EXPECT_TRUE(_closed.empty());
}

// The cover depends on pageLoaded while the prompt is open and on navigating afterwards. With the
// page loaded there is no cover at all; without it the cover is up during the prompt, stays if a
// navigation still waits for the credentials, and is otherwise removed so the view shows again.
TEST_F(LoginDialogTest, TheCoverShowsWhileThePageHasNotAppearedAndStaysWhileItsNavigationRuns)
{
    struct Row
    {
        const char* what;
        bool pageLoaded;
        bool navigating;
        bool coverStays;
        bool loginAnswered;
    };
    for (const Row& row : {Row{"the page shows", true, true, false, false},
                           Row{"a navigation waits for it", false, true, true, true},
                           Row{"no navigation runs", false, false, false, false}})
    {
        SCOPED_TRACE(row.what);
        DocumentTab& tab = accountTab(row.pageLoaded, false);
        tab.navigating = row.navigating;
        // Starts out true so that the two rows expecting false prove that the login reset it, and
        // did not merely leave it alone.
        tab.loginAnswered = true;
        ui::HeadlessWebView& web = _platform.headlessWebView();
        // Three outcomes must be told apart: no value means that the prompt never ran, 0 that it
        // ran without a cover, and another value is the cover's handle.
        std::optional<ui::WindowHandle> coverWhilePrompting;
        _platform.testUser().credentialPrompts().answer(
            [&](const ui::CredentialPrompt&) -> Reply
            {
                // Read inside the answer because this state exists only while the prompt is open;
                // by the time login returns, the cover may be gone.
                coverWhilePrompting = tab.loginCover;
                if (tab.loginCover != 0)
                {
                    EXPECT_EQ(u"Signing in to site.example...",
                              _platform.windowText(tab.loginCover));
                    EXPECT_TRUE(_platform.isVisible(tab.loginCover));
                    EXPECT_EQ((ui::Rect{0, 44, 1000, 800}), _platform.windowRect(tab.loginCover));
                    EXPECT_FALSE(web.isVisible(tab.webView)) << "hidden under the cover";
                    const std::vector<ui::WindowHandle> bar = _platform.children(tab.loginCover);
                    EXPECT_EQ(1U, bar.size());
                    // The emptiness test comes first in the condition, so a cover without a child
                    // fails the expectation instead of indexing an empty vector.
                    EXPECT_TRUE(!bar.empty() && _platform.className(bar[0]) == u"PROGRESSBAR");
                    EXPECT_TRUE(!bar.empty() && !_platform.isVisible(bar[0]))
                        << "no progress while asking";
                }
                return Reply::credentials(u"ann", u"pw");
            });
        const auto args = login(tab, "https://site.example/");
        EXPECT_EQ(u"pw", args->password);
        ASSERT_TRUE(coverWhilePrompting.has_value());
        EXPECT_EQ(!row.pageLoaded, *coverWhilePrompting != 0);
        EXPECT_EQ(row.coverStays, tab.loginCover != 0);
        EXPECT_EQ(row.loginAnswered, tab.loginAnswered);
        // The view and the cover exclude each other: the view is visible again exactly when the
        // cover has gone.
        EXPECT_EQ(!row.coverStays, web.isVisible(tab.webView));
        if (row.coverStays)
        {
            const std::vector<ui::WindowHandle> bar = _platform.children(tab.loginCover);
            ASSERT_EQ(1U, bar.size());
            EXPECT_TRUE(_platform.isVisible(bar[0])) << "the credentials are on their way";
        }
        else if (*coverWhilePrompting != 0)
        {
            // Checked through the handle saved during the prompt, since tab.loginCover is 0 by
            // now. The cover must be destroyed, not just hidden.
            EXPECT_FALSE(_platform.isWindow(*coverWhilePrompting));
        }
    }
}

// The second login arrives from within the first one's answer, which is how a nested message loop
// would deliver it. It must wait in the owner's queue and get its own prompt once the first has
// returned.
TEST_F(LoginDialogTest, TwoLoginsOfAWindowGetOnePromptAfterTheOther)
{
    ui::TestUser& user = _platform.testUser();
    std::shared_ptr<ui::BasicAuthenticationRequest> second;
    user.credentialPrompts().answer(
        [&](const ui::CredentialPrompt&) -> Reply
        {
            // The page asks again while the first prompt is open: that login waits.
            Log::CaptureForTest capture;
            second = postLogin(*_tab, "https://site.example/second");
            // Delivers the second request to the owner window while the first prompt is still on
            // the stack. If the owner did not hold it back, a second prompt would open here and
            // prompts() would be 2.
            _platform.pumpPending();
            EXPECT_TRUE(capture.contains("A login waits for the open login dialog"));
            EXPECT_EQ(1U, prompts());
            // The login being asked about still counts as pending, so the open one and the waiting
            // one make 2.
            EXPECT_EQ(2U, _owner.pendingLogins());
            EXPECT_FALSE(second->answered());
            return Reply::credentials(u"one", u"1");
        });
    user.credentialPrompts().answer(Reply::credentials(u"two", u"2"));

    // Only the first login is passed in, but login pumps until nothing is left, so the waiting
    // second one is answered by the time it returns.
    const auto first = login(*_tab, "https://site.example/first");
    // Fails here if the prompt's lambda never ran, before the pointer is used.
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(second->answered());
    EXPECT_EQ(2U, prompts());
    EXPECT_EQ(u"one", first->userName);
    EXPECT_EQ(u"two", second->userName);
    EXPECT_EQ(0U, _owner.pendingLogins());
    EXPECT_EQ(0, _tab->pendingLoginCount);
}

// A refusal has three outcomes. A window whose page never appeared is told "not opened" with a
// text; one that a page opened gets a close message and no text; one whose page has appeared gets
// neither and may ask again. Cancelled and empty answers share one text, while a failed prompt and
// an unreadable answer share the other.
TEST_F(LoginDialogTest, ARefusedLoginClosesAWindowWhosePageNeverAppeared)
{
    const std::u16string cancelled = u"The sign-in was cancelled, so the account was not opened.";
    const std::u16string failed = u"The sign-in failed, so the account was not opened.";
    struct Row
    {
        const char* what;
        Reply reply;
        bool pageLoaded;
        bool newAccountWindow;
        /// The "Account not opened" text, before the site; empty: no box.
        std::u16string box;
        bool closes;
        const char* log;
    };
    const std::vector<Row> rows{
        {"cancelled", Reply::cancelled(), false, false, cancelled, false,
         "The user cancelled the login of an account window"},
        {"cancelled in a window a page opened", Reply::cancelled(), false, true, u"", true,
         "Closing a new window whose login was refused"},
        {"cancelled after the page appeared", Reply::cancelled(), true, false, u"", false,
         "The user cancelled the login of an account window"},
        {"the prompt failed", Reply::failed("EACCES"), false, false, failed, false,
         "The login dialog failed: EACCES"},
        {"an unreadable answer", Reply::unreadable(), false, false, failed, false,
         "The login dialog's answer was not read: EINVAL"},
        {"an empty answer", Reply::credentials(u"", u""), false, false, cancelled, false,
         "The login dialog's answer is empty, so the login is cancelled"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        _notOpened.clear();
        _closed.clear();
        // A fresh tab for each row, because closingAfterRefusedLogin stays set and would refuse
        // the next row's login without a prompt.
        DocumentTab& tab = accountTab(row.pageLoaded, row.newAccountWindow);
        _platform.testUser().credentialPrompts().answer(row.reply);
        Log::CaptureForTest capture;
        const auto args = login(tab, "https://site.example/");
        EXPECT_TRUE(args->cancel);
        EXPECT_TRUE(args->userName.empty() && args->password.empty());
        EXPECT_TRUE(capture.contains(row.log));
        // The flag follows pageLoaded alone. It is also set where only the "not opened" text was
        // sent and no close message has arrived yet.
        EXPECT_EQ(!row.pageLoaded, tab.closingAfterRefusedLogin);
        if (row.box.empty())
        {
            EXPECT_TRUE(_notOpened.empty());
        }
        else
        {
            ASSERT_EQ(1U, _notOpened.size());
            EXPECT_EQ(tab.window.load(), _notOpened[0].first);
            EXPECT_EQ(row.box + u"\nhttps://site.example", _notOpened[0].second);
        }
        EXPECT_EQ(row.closes, !_closed.empty());

        // A window that closes after a refused login refuses its next one without a prompt.
        const std::size_t before = prompts();
        // An answer is queued only where a prompt is expected. One left unused would be taken by
        // the next row's first login, which would then succeed with ann and pw instead of being
        // refused.
        if (row.pageLoaded)
            _platform.testUser().credentialPrompts().answer(Reply::credentials(u"ann", u"pw"));
        const auto next = login(tab, "https://site.example/");
        EXPECT_EQ(!row.pageLoaded, next->cancel);
        // With a loaded page the count goes up by one, as the user is asked again; otherwise it
        // stays at the earlier value.
        EXPECT_EQ(before + (row.pageLoaded ? 1 : 0), prompts());
    }
}

// A No is remembered in the tab and covers other hosts as well, while a Yes is remembered for the
// host and applies to all windows. The steps build on each other: the Yes in the second window is
// what lets the host through later in the third and in the first.
TEST_F(LoginDialogTest, ALoginFromAnotherAddressAsksAndTheUsersAnswerHolds)
{
    ui::TestUser& user = _platform.testUser();
    // No: this login and every later one from another address in this window are refused.
    user.messageBoxes().answer(ui::MessageBoxResult::No);
    const auto refused = login(*_tab, "https://files.example/a", true);
    EXPECT_TRUE(refused->cancel);
    EXPECT_TRUE(_tab->refusedOtherSiteLogin);
    ASSERT_EQ(1U, boxes());
    const ui::MessageBoxCall box = user.messageBoxes().calls()[0];
    EXPECT_EQ(_tab->window.load(), box.owner);
    EXPECT_EQ(u"files.example asks for a user name and password, and it is not the account's "
              u"site. Sign in anyway?",
              box.text);
    EXPECT_EQ(u"Sign in - files.example", box.caption);
    EXPECT_EQ(ui::MessageBoxButtons::YesNo, box.style.buttons);
    EXPECT_EQ(ui::MessageBoxIcon::Warning, box.style.icon);
    EXPECT_EQ(2, box.style.defaultButton) << "No is the default";
    // No answer is queued for this login: the refusal has to come from refusedOtherSiteLogin, even
    // though the host differs from the one refused before.
    EXPECT_TRUE(login(*_tab, "https://other.example/", true)->cancel);
    EXPECT_EQ(1U, boxes()) << "not asked again in this window";

    // Yes in another window: the browser's own prompt (neither cancelled nor filled in), and
    // that host is let through in every window from now on without asking.
    DocumentTab& second = accountTab(false, false);
    user.messageBoxes().answer(ui::MessageBoxResult::Yes);
    const auto letThrough = login(second, "https://files.example/b", true);
    EXPECT_FALSE(letThrough->cancel);
    EXPECT_TRUE(letThrough->userName.empty());
    EXPECT_EQ(2U, boxes());
    DocumentTab& third = accountTab(false, false);
    // The host is written in capitals here, so the comparison with the accepted files.example must
    // ignore case.
    EXPECT_FALSE(login(third, "https://FILES.example/c", true)->cancel);
    // This tab still has refusedOtherSiteLogin set, so an accepted host has to be looked up before
    // that flag is considered.
    EXPECT_FALSE(login(*_tab, "https://files.example/c", true)->cancel)
        << "also where the user refused another address";
    EXPECT_EQ(2U, boxes());

    // An address without a host is refused without a box.
    Log::CaptureForTest capture;
    // Nothing stands between the second and third slash, so there is no host to name in the
    // question or to remember.
    EXPECT_TRUE(login(third, "file:///share/doc", true)->cancel);
    EXPECT_TRUE(
        capture.contains("A login from another address was refused: its address has no host"));
    EXPECT_EQ(2U, boxes());
    EXPECT_EQ(0U, prompts()) << "another address never gets the credential prompt";
    EXPECT_EQ(0U, third.loginCover);
    EXPECT_TRUE(_notOpened.empty());
    EXPECT_TRUE(_closed.empty());
}

// Covers three moments at which the window can go: during the credential prompt, during the
// question about another address, and while the request is still queued. In each the request must
// still be answered, as cancelled, and no message may be sent to the window that went.
TEST_F(LoginDialogTest, AWindowClosedWhileItsLoginIsOpenGetsItCancelledAndNothingElse)
{
    // Id and handle are copied first, because the lambda erases the tab they come from.
    const int tabId = _tab->id;
    const ui::WindowHandle window = _tab->window.load();
    // The user closes the window behind the prompt, then confirms.
    _platform.testUser().credentialPrompts().answer(
        [&](const ui::CredentialPrompt&) -> Reply
        {
            _windows.eraseTab(tabId);
            _platform.destroyWindow(window);
            return Reply::credentials(u"ann", u"pw");
        });
    Log::CaptureForTest capture;
    const auto during = login(*_tab, "https://site.example/");
    EXPECT_TRUE(during->cancel);
    // The user did confirm with a password, but it must not reach a request whose window is gone.
    EXPECT_TRUE(during->password.empty());
    EXPECT_TRUE(capture.contains("The account window closed while it showed the login dialog"));

    // The same behind the question about another address: cancelled, whatever the answer.
    for (const ui::MessageBoxResult answer : {ui::MessageBoxResult::No, ui::MessageBoxResult::Yes})
    {
        DocumentTab& asking = accountTab(false, false);
        // The id and handle are captured by value because asking refers to a tab that the lambda
        // itself erases; the window captured here hides the outer one.
        _platform.testUser().messageBoxes().answer(
            [&, id = asking.id, window = asking.window.load()](const ui::MessageBoxCall&)
            {
                _windows.eraseTab(id);
                _platform.destroyWindow(window);
                return answer;
            });
        EXPECT_TRUE(login(asking, "https://files.example/", true)->cancel);
    }

    // A login whose window went before its turn is cancelled without a prompt.
    DocumentTab& gone = accountTab(false, false);
    // Only queued, not pumped: the tab is erased before the owner window takes up the request, so
    // the lookup by tab id finds nothing when its turn comes.
    const auto before = postLogin(gone, "https://site.example/");
    _windows.eraseTab(gone.id);
    _platform.pumpPending();
    EXPECT_TRUE(before->cancel);
    EXPECT_TRUE(capture.contains("The account window closed before it showed the login dialog"));
    // The one prompt is that of the first login. The two logins from another address got message
    // boxes, and the last login got nothing.
    EXPECT_EQ(1U, prompts());
    EXPECT_TRUE(_notOpened.empty());
    EXPECT_TRUE(_closed.empty());
}

} // namespace
