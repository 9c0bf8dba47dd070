// The shell's browser environment: one creation, requests in their order, the fatal ends, and
// the options it is made with.

#include "windows/vado/ShellValues.hpp"
#include "windows/vado/WebViewEnvironment.hpp"

#include "common/Util.hpp"
#include "test/CaseNames.hpp"
#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Drives a WebViewEnvironment on the headless platform, where creation completes only when
// pumpPending() runs the waiting work. Callbacks made by request() note their name and the
// environment they got in _ran and _got, which shows both order and delivery. Fatal ends are made
// observable by swapping the process exit for recordExit(), which stores the code in exitCode.
// SetUp() and TearDown() set and undo that swap and the global ShellValues around each test.
// Parameterized cases at the end check the browser arguments by themselves.
std::atomic<int> exitCode{-1};

void recordExit(int code)
{
    // Returns to its caller, unlike a real exit, so the code behind a fatal error runs on and the
    // test can look at what it left.
    exitCode = code;
}

class WebViewEnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ShellValues is shared by the whole program, so it is cleared before this test's values
        // go in.
        ShellValues::resetForTest();
        ShellValues::get().dataDir = "/home/u/.local/share/Tarveldesk";
        ShellValues::get().hiddenOwnerWindow = _hiddenOwner;
        // -1 stands for "no exit was asked for"; it differs from both EXIT_SUCCESS and
        // EXIT_FAILURE.
        exitCode = -1;
        _previousExit = Util::setExitFunctionForTest(recordExit);
    }

    void TearDown() override
    {
        Util::setExitFunctionForTest(_previousExit);
        ShellValues::resetForTest();
    }

    /// A request that notes the environment it got under `name`.
    WebViewEnvironment::Callback request(const std::string& name)
    {
        // Holds the fixture by pointer and the name by copy, so it may wait in the queue after
        // request() returns but must not run once the fixture is gone.
        return [this, name](ui::EnvironmentId environment)
        {
            _ran.push_back(name);
            _got.push_back(environment);
        };
    }

    ui::HeadlessPlatform _platform;
    ui::HeadlessWebView& _web = _platform.headlessWebView();
    uitest::Recorder _recorder{_platform, u"VADOHiddenOwnerWindow"};
    // Members are built in the order of their declaration: the window needs _recorder, which needs
    // _platform. SetUp() runs after all of them and can hand the window on.
    const ui::WindowHandle _hiddenOwner = _recorder.create();
    Util::ExitFunction _previousExit = nullptr;
    std::vector<std::string> _ran;
    std::vector<ui::EnvironmentId> _got;
    // Last: made with the platform above, gone before it.
    WebViewEnvironment _environment{_platform};
};

TEST_F(WebViewEnvironmentTest, RequestsQueueInOrderBehindOneCreation)
{
    EXPECT_EQ(WebViewEnvironment::State::NotStarted, _environment.state());
    _environment.withWebView2Environment(request("first"));
    _environment.withWebView2Environment(request("second"));
    EXPECT_EQ(WebViewEnvironment::State::Creating, _environment.state());
    EXPECT_TRUE(_ran.empty()) << "nothing runs before the environment arrives";
    // The second request found the state Creating and only joined the queue.
    EXPECT_EQ(2U, _environment.pendingRequests());

    _platform.pumpPending();
    EXPECT_EQ(WebViewEnvironment::State::Ready, _environment.state());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), _ran);
    ASSERT_NE(ui::EnvironmentId::None, _environment.environment());
    // Both callbacks got the same environment, one entry for each.
    EXPECT_EQ(
        (std::vector<ui::EnvironmentId>{_environment.environment(), _environment.environment()}),
        _got);
    EXPECT_EQ(0U, _environment.pendingRequests());
    EXPECT_EQ(1U, _web.environmentCreationsForTest().size()) << "no second creation";
}

TEST_F(WebViewEnvironmentTest, ReadyRequestRunsInsideTheCall)
{
    _environment.withWebView2Environment(
        [this](ui::EnvironmentId)
        {
            // Asked again from inside the completion: the environment is there already.
            _environment.withWebView2Environment(request("nested"));
            _ran.emplace_back("after nested");
        });
    _platform.pumpPending();
    EXPECT_EQ((std::vector<std::string>{"nested", "after nested"}), _ran);

    _environment.withWebView2Environment(request("ready"));
    EXPECT_EQ("ready", _ran.back()) << "ran before the call returned";
    // Nothing was left waiting in the platform, so the callback was not posted for later.
    EXPECT_EQ(0U, _platform.pumpPending());
    EXPECT_EQ(1U, _web.environmentCreationsForTest().size());
}

TEST_F(WebViewEnvironmentTest, FailureAtOnceQueuesForGood)
{
    // The creation call itself fails, so no completion will ever come. The state stays Creating,
    // which makes the later request queue up instead of starting a second creation.
    _web.setEnvironmentOutcomeForTest(ui::HeadlessWebView::Outcome::FailAtOnce, ENOENT);
    _environment.withWebView2Environment(request("first"));
    _platform.pumpPending();
    _environment.withWebView2Environment(request("later"));
    _platform.pumpPending();

    EXPECT_TRUE(_ran.empty());
    EXPECT_EQ(2U, _environment.pendingRequests());
    EXPECT_EQ(WebViewEnvironment::State::Creating, _environment.state());
    EXPECT_EQ(1U, _web.environmentCreationsForTest().size()) << "not retried";
    EXPECT_EQ(-1, exitCode) << "not fatal";
    EXPECT_TRUE(_platform.testUser().messageBoxes().calls().empty());
}

TEST_F(WebViewEnvironmentTest, CompletionWithoutEnvironmentIsFatal)
{
    // Here the call succeeds and the completion comes later, but without an environment. That is
    // fatal, unlike the failure at once.
    _web.setEnvironmentOutcomeForTest(ui::HeadlessWebView::Outcome::LaterWithNone, EIO);
    _environment.withWebView2Environment(request("first"));
    _platform.pumpPending();

    EXPECT_TRUE(_ran.empty()) << "the queued requests are not run";
    const std::vector<ui::MessageBoxCall> boxes = _platform.testUser().messageBoxes().calls();
    ASSERT_EQ(1U, boxes.size());
    EXPECT_EQ(u"CreateCoreWebView2EnvironmentWithOptions() gave us no environment", boxes[0].text);
    EXPECT_EQ(u"ERROR", boxes[0].caption);
    // The owner comes from ShellValues, where SetUp() put it.
    EXPECT_EQ(_hiddenOwner, boxes[0].owner);
    EXPECT_EQ(ui::MessageBoxButtons::Ok, boxes[0].style.buttons);
    EXPECT_EQ(EXIT_FAILURE, exitCode);
}

TEST_F(WebViewEnvironmentTest, FatalErrorShowsItsTextAndEnds)
{
    // The two escaped bytes are the UTF-8 form of U+00E9; the box must show that one character, so
    // the text has to be converted as UTF-8 and not byte by byte.
    fatalError(_platform, "Could not get webView22: \xc3\xa9");
    const std::vector<ui::MessageBoxCall> boxes = _platform.testUser().messageBoxes().calls();
    ASSERT_EQ(1U, boxes.size());
    EXPECT_EQ(u"Could not get webView22: \u00e9", boxes[0].text);
    EXPECT_EQ(u"ERROR", boxes[0].caption);
    EXPECT_EQ(_hiddenOwner, boxes[0].owner);
    // Any failure code will do: 0 would report success, and -1 would mean that the exit function
    // was never called.
    EXPECT_NE(0, exitCode);
    EXPECT_NE(-1, exitCode);
}

TEST_F(WebViewEnvironmentTest, EnvironmentCarriesTheShellsOptions)
{
    // Set before the request, because the options are fixed when creation starts.
    ShellValues::get().remoteDebuggingPort = u"9222";
    _environment.withWebView2Environment(request("first"));
    // Recorded by the call itself; no pumpPending() is needed to see the options.
    ASSERT_EQ(1U, _web.environmentCreationsForTest().size());
    const ui::EnvironmentOptions& options = _web.environmentCreationsForTest()[0];
    EXPECT_EQ(u"/home/u/.local/share/Tarveldesk/UDF", options.userDataFolder);
    EXPECT_EQ(u"", options.browserExecutableFolder) << "the installed runtime";
    EXPECT_EQ(u"--allow-file-access-from-files --remote-debugging-port=9222",
              options.additionalBrowserArguments);
    const std::vector<ui::CustomSchemeRegistration> schemes{{u"zira", true, true, {u"*"}}};
    // Compares the whole list, so an additional scheme would fail as well.
    EXPECT_EQ(schemes, options.customSchemeRegistrations);
}

struct ArgumentCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::u16string port;
    std::u16string arguments;
};

class BrowserArgumentTest : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P(BrowserArgumentTest, PortJoinsOnlyWhenItIsDigits)
{
    // Called directly; neither a platform nor an environment is needed.
    EXPECT_EQ(GetParam().arguments, webViewBrowserArguments(GetParam().port));
}

// One character outside ASCII 0 to 9 drops the whole port argument, not just that character:
// "92a2" adds nothing, and neither does a trailing blank or digits of another script. An empty
// port adds nothing either. The value is not checked for range, so "0" is passed on.
INSTANTIATE_TEST_SUITE_P(
    Ports, BrowserArgumentTest,
    ::testing::Values(ArgumentCase{"Empty", u"", u"--allow-file-access-from-files"},
                      ArgumentCase{"Letters", u"92a2", u"--allow-file-access-from-files"},
                      ArgumentCase{"Sign", u"-9222", u"--allow-file-access-from-files"},
                      ArgumentCase{"Blank", u"9222 ", u"--allow-file-access-from-files"},
                      ArgumentCase{"ArabicIndicDigits", u"\u0669\u0662",
                                   u"--allow-file-access-from-files"},
                      ArgumentCase{"Digits", u"9222",
                                   u"--allow-file-access-from-files --remote-debugging-port=9222"},
                      ArgumentCase{"LeadingZero", u"0",
                                   u"--allow-file-access-from-files --remote-debugging-port=0"}),
    testsupport::ByName());

} // namespace
