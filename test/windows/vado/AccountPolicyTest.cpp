// The account window's policy as tables: one row per way a navigation or a new window goes,
// and the sign-in window's guards.
#include "windows/vado/AccountPolicy.hpp"

#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

namespace
{

using AccountPolicy::NavigationAction;
using AccountPolicy::NewWindowAction;

// Two table-driven suites and three plain tests call the policy functions with made-up addresses
// and compare the answers. The helpers navigation() and request() put the account's site into a
// row, so a row spells out just the facts that decide its outcome. Everything a policy function
// needs goes in as an argument and its whole answer comes back as a value, so the tests share
// constants but no changing state and may run in any order.
constexpr const char* Site = "https://files.example.org:443";
// Like the site, an origin with its port written out. The row LinkToTheProvider gives the same
// host without a port, so the policy has to add the default 443 before it compares.
constexpr const char* Provider = "https://login.example.net:443";

struct NavigationRow
{
    // GoogleTest takes parameter names made of letters, digits and underscores only, and they must
    // be unique within the suite.
    const char* name;
    AccountPolicy::Navigation navigation;
    NavigationAction action;
};

// The flags are plain bools in a fixed order, so two swapped ones still compile and quietly test
// another case. Rows that need another site or no provider skip this helper and fill the struct
// directly.
AccountPolicy::Navigation navigation(std::string address, bool userInitiated, bool redirected,
                                     bool pageLoaded, bool newAccountWindow = false,
                                     bool openedBlank = false)
{
    // The values are matched to the members of Navigation by position: a member added or moved
    // there has to be followed here.
    return {std::move(address), userInitiated, redirected,       Site,
            Provider,           pageLoaded,    newAccountWindow, openedBlank};
}

class KeepOnIntegratorSiteTest : public ::testing::TestWithParam<NavigationRow>
{
};

TEST_P(KeepOnIntegratorSiteTest, Decides)
{
    EXPECT_EQ(AccountPolicy::keepOnIntegratorSite(GetParam().navigation), GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeepOnIntegratorSiteTest,
    ::testing::Values(
        NavigationRow{"SameOrigin",
                      navigation("https://files.example.org/apps", false, false, true),
                      NavigationAction::Proceed},
        NavigationRow{"BlobOfTheSite",
                      navigation("blob:https://files.example.org/1234", false, false, true),
                      NavigationAction::Proceed},
        NavigationRow{"BlankFirstPageOfBlankWindow",
                      navigation("about:blank", false, false, false, true, true),
                      NavigationAction::Proceed},
        NavigationRow{"BlankAfterLoadIsOffSite",
                      navigation("about:blank", false, false, true, true, true),
                      NavigationAction::Cancel},
        NavigationRow{"RedirectToHttpsOfTheSite",
                      {"https://example.org/", false, true, "http://example.org:80", "", false},
                      NavigationAction::FollowRedirect},
        NavigationRow{
            "RedirectToWwwOfTheSite",
            {"https://www.example.org/", false, true, "https://example.org:443", "", false},
            NavigationAction::FollowRedirect},
        NavigationRow{"RedirectToSignIn",
                      navigation("https://idp.example.com/auth?redirect_uri=https%3A%2F%2Ffiles."
                                 "example.org%2Fcb",
                                 false, true, false),
                      NavigationAction::OpenSignInWindow},
        NavigationRow{"SamlRedirectAfterLoad",
                      navigation("https://idp.example.com/sso?SAMLRequest=abc", false, true, true),
                      NavigationAction::OpenSignInWindow},
        NavigationRow{"LinkToTheProvider",
                      navigation("https://login.example.net/", true, false, true),
                      NavigationAction::OpenSignInWindow},
        NavigationRow{"FirstAddressOfPageWindowOffSite",
                      navigation("https://other.example.com/", false, false, false, true),
                      NavigationAction::CloseAndOpenInBrowser},
        NavigationRow{"ClickToOtherSite",
                      navigation("https://other.example.com/", true, false, true),
                      NavigationAction::OpenInBrowser},
        NavigationRow{"ScriptNavigationToOtherSite",
                      navigation("https://other.example.com/", false, false, true),
                      NavigationAction::Cancel},
        NavigationRow{"RedirectOffSiteAfterLoad",
                      navigation("https://other.example.com/", true, true, true),
                      NavigationAction::Cancel},
        NavigationRow{"AccountAddressRedirectsOffSite",
                      navigation("https://other.example.com/", false, true, false),
                      NavigationAction::RefuseAccount},
        NavigationRow{"InSiteRedirectAfterLoadIsNoLongerFollowed",
                      navigation("https://www.files.example.org/", false, true, true),
                      NavigationAction::Cancel}),
    testsupport::ByName{});

struct NewWindowRow
{
    const char* name;
    AccountPolicy::NewWindowRequest request;
    AccountPolicy::NewWindowDecision decision;
};

// `frame` is the address of the page that asks for the window, and nullopt stands for a runtime
// that does not tell it, which differs from a frame on another site only in the input, not in the
// outcome.
AccountPolicy::NewWindowRequest request(std::string address, bool click,
                                        std::optional<std::string> frame)
{
    return {std::move(address), click, std::move(frame), Site};
}

class OpenNewWindowTest : public ::testing::TestWithParam<NewWindowRow>
{
};

TEST_P(OpenNewWindowTest, Decides)
{
    // The decision is taken once and its parts are compared one by one, so a failing row shows
    // which part differs.
    const auto decision = AccountPolicy::openNewWindow(GetParam().request);
    EXPECT_EQ(decision.action, GetParam().decision.action);
    EXPECT_EQ(decision.blank, GetParam().decision.blank);
    EXPECT_EQ(decision.tellUser, GetParam().decision.tellUser);
}

// Strings built at start-up: they stand above the table that uses them because objects of one
// source file are initialised in the order of their definition.
const std::string SitePage = "https://files.example.org/apps/files";
const std::string OtherPage = "https://other.example.com/";

// Three rules run through the rows. The asking frame is judged before the click, so a blank window
// from another frame without a click is refused for its frame, not for the missing click. `blank`
// is true for both "" and "about:blank". `tellUser` is true where the user clicked and yet gets no
// account window; without a click nothing is told.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenNewWindowTest,
    ::testing::Values(NewWindowRow{"OtherSiteAfterClick",
                                   request(OtherPage, true, SitePage),
                                   {NewWindowAction::OpenInBrowser, false, true}},
                      NewWindowRow{"OtherSiteWithoutClick",
                                   request(OtherPage, false, SitePage),
                                   {NewWindowAction::OpenInBrowser, false, false}},
                      NewWindowRow{"SiteAfterClick",
                                   request(SitePage, true, SitePage),
                                   {NewWindowAction::OpenAccountWindow, false, false}},
                      NewWindowRow{"BlankAfterClick",
                                   request("about:blank", true, SitePage),
                                   {NewWindowAction::OpenAccountWindow, true, false}},
                      NewWindowRow{"SiteWithoutClick",
                                   request(SitePage, false, SitePage),
                                   {NewWindowAction::OpenInBrowserNoClick, false, false}},
                      NewWindowRow{"BlankWithoutClick",
                                   request("", false, SitePage),
                                   {NewWindowAction::RefuseBlankNoClick, true, false}},
                      NewWindowRow{"SiteFromOtherFrameAfterClick",
                                   request(SitePage, true, OtherPage),
                                   {NewWindowAction::OpenInBrowserFromOtherFrame, false, true}},
                      NewWindowRow{"BlankFromOtherFrameAfterClick",
                                   request("about:blank", true, OtherPage),
                                   {NewWindowAction::RefuseBlankFromOtherFrame, true, true}},
                      NewWindowRow{"BlankFromOtherFrameWithoutClick",
                                   request("", false, OtherPage),
                                   {NewWindowAction::RefuseBlankFromOtherFrame, true, false}},
                      // A runtime that tells no frame: no frame counts as on the site.
                      NewWindowRow{"SiteWithoutFrameInformation",
                                   request(SitePage, true, std::nullopt),
                                   {NewWindowAction::OpenInBrowserFromOtherFrame, false, true}},
                      NewWindowRow{"BlankWithoutFrameInformation",
                                   request("about:blank", true, std::nullopt),
                                   {NewWindowAction::RefuseBlankFromOtherFrame, true, true}}),
    testsupport::ByName{});

TEST(SignInGuardsTest, KeepsTheSignInOnHttpsOrTheAccountsOrigin)
{
    // An account on plain http, the one kind for which an address without https can be accepted.
    const std::optional<std::string> site = "http://files.example.org:80";
    // The scheme is compared without regard to case, and any host will do once it is https.
    EXPECT_TRUE(AccountPolicy::keepSignInOnHttps("HTTPS://idp.example.com/", site));
    // Accepted as the account's own origin: http without a port means port 80, which equals the
    // site's.
    EXPECT_TRUE(AccountPolicy::keepSignInOnHttps("http://files.example.org/cb", site));
    EXPECT_FALSE(AccountPolicy::keepSignInOnHttps("http://idp.example.com/", site));
    // The address accepted above, now without a site to compare it with: the exception for http is
    // gone.
    EXPECT_FALSE(AccountPolicy::keepSignInOnHttps("http://files.example.org/cb", std::nullopt));
    // Neither https nor the account's origin, so a local file is turned down as well.
    EXPECT_FALSE(AccountPolicy::keepSignInOnHttps("file:///etc/passwd", site));
}

TEST(SignInGuardsTest, EndsOnASuccessfulReturnToTheSite)
{
    // Only the origin counts: the path /cb plays no part, and https without a port matches the
    // site's 443.
    EXPECT_TRUE(AccountPolicy::isSignInDone(true, "https://files.example.org/cb", Site));
    // The same-origin rule accepts the upgrade from http to https.
    EXPECT_TRUE(AccountPolicy::isSignInDone(true, "https://files.example.org/",
                                            "http://files.example.org:80"));
    // Both conditions are needed: a failed navigation to the site does not end the sign-in, nor
    // does a successful one to another origin.
    EXPECT_FALSE(AccountPolicy::isSignInDone(false, "https://files.example.org/cb", Site));
    EXPECT_FALSE(AccountPolicy::isSignInDone(true, "https://login.example.net/", Site));
}

TEST(SignInGuardsTest, RefusesLoginsButThoseLetThrough)
{
    // The set holds bare host names, without scheme, port or path; the address is reduced to its
    // host before the lookup.
    const std::set<std::string> letThrough{"intranet.example.org"};
    EXPECT_EQ(AccountPolicy::signInLogin("https://intranet.example.org/login", letThrough),
              AccountPolicy::SignInLoginAction::LetThroughPrompt);
    // Refusing is the default for a host that is not in the set.
    EXPECT_EQ(AccountPolicy::signInLogin("https://idp.example.com/", letThrough),
              AccountPolicy::SignInLoginAction::Refuse);
}

} // namespace
