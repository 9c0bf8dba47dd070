// An account window from its address to its page, with the sign-in provider lookup's worker
// asking a stand-in site on the loopback: the window opens at the site's origin, its view is
// made, the provider is looked up and the page loads; a link to the provider opens the sign-in
// window, and coming back to the site loads the account page.

#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "test/WaitFor.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/windows/vado/AccountWindowsFixture.hpp"
#include "windows/vado/RemoteDocuments.hpp"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using httptest::FakeHttpServer;

class AccountWindowFlowTest : public vadotest::AccountWindowsTest
{
protected:
    /// Opens the account at `address` and pumps until its first page was asked for; its tab.
    DocumentTab* openAndLoad(const std::string& address)
    {
        RemoteDocuments::openAccountWindow(_windows, address);
        DocumentTab* tab = nullptr;
        EXPECT_TRUE(testsupport::waitFor(
            [&]
            {
                pumpAll();
                tab = newestTab();
                return tab && tab->webView != ui::ViewId::None &&
                       !web().navigationsForTest(tab->webView).empty();
            }));
        return tab;
    }

    FakeHttpServer _server;
    const std::string _site = _server.url("");
};

TEST_F(AccountWindowFlowTest, AnAccountLooksUpItsProviderLoadsAndSignsInThere)
{
    const std::vector<std::string> lookups = Uri::signInProviderLookups(_site);
    ASSERT_EQ(2U, lookups.size());
    _server.script(
        Poco::URI(lookups[1]).getPathAndQuery(),
        FakeHttpServer::reply(200, R"({"issuer":"https://login.example.net/realms/a"})"));

    const std::string address = _server.url("/apps/files?dir=/");
    DocumentTab* tab = openAndLoad(address);
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(_site, tab->webAddress) << "the window opens at the site's origin";
    EXPECT_EQ("https://login.example.net:443", tab->providerOrigin);
    EXPECT_EQ(std::vector<std::u16string>{Util::utf8ToUtf16(address)},
              web().navigationsForTest(tab->webView));
    EXPECT_EQ(2U, web().resourceFilters(tab->webView).size());
    web().navigationCompletedForTest(tab->webView, {});
    EXPECT_TRUE(tab->pageLoaded);

    // The page redirects to the provider, which is to send the user back to the site: the
    // sign-in window shows it, and the account page stops loading.
    const std::u16string signInAddress = u"https://login.example.net/auth?redirect_uri=" +
                                         Util::utf8ToUtf16(Uri::encode(_server.url("/apps/files")));
    EXPECT_TRUE(web().navigationStartingForTest(tab->webView, {signInAddress, false, true}).cancel);
    EXPECT_EQ(1, web().stopsForTest(tab->webView));
    pumpAll();
    ASSERT_NE(0U, tab->signInWindow);
    const std::shared_ptr<SignInWindow> signIn =
        _platform.userDataAs<SignInWindow>(tab->signInWindow);
    ASSERT_TRUE(signIn && signIn->view != ui::ViewId::None);
    EXPECT_EQ(std::vector<std::u16string>{signInAddress}, web().navigationsForTest(signIn->view));

    // Back on the site: the account loads where the sign-in ended.
    const std::u16string back = Util::utf8ToUtf16(_server.url("/apps/files?signedin=1"));
    EXPECT_FALSE(web().navigationStartingForTest(signIn->view, {back, false, true}).cancel);
    web().setSourceForTest(signIn->view, back);
    web().navigationCompletedForTest(signIn->view, {});
    pumpAll();
    EXPECT_TRUE(tab->signInDone);
    EXPECT_EQ(0U, tab->signInWindow);
    EXPECT_EQ(back, web().navigationsForTest(tab->webView).back());
    EXPECT_TRUE(boxTexts().empty());
    expectNoDeferralLeftOpen();
}

TEST_F(AccountWindowFlowTest, ASiteThatNamesNoProviderStillLoads)
{
    DocumentTab* tab = openAndLoad(_server.url("/"));
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ("", tab->providerOrigin);
    EXPECT_EQ(2U, _server.requests().size()) << "both discovery addresses were asked";
}

} // namespace
