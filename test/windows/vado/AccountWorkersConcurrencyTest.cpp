// The account services' workers, each on a thread of its own against a stand-in server on the
// loopback, answering the headless shell's UI thread by posted messages: the AI model list's
// call replies, and the sign-in provider lookup's first page of an account tab.

#include "windows/vado/AccountServices.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "test/WaitFor.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/windows/vado/AccountServicesFixture.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using httptest::FakeHttpServer;

/// A document window with an account tab whose site is the stand-in server.
class AccountWorkersTest : public vadotest::AccountServicesTest
{
protected:
    AccountWorkersTest()
    {
        _tab->webAddress = _site;
        const std::vector<std::string> lookups = Uri::signInProviderLookups(_site);
        EXPECT_EQ(2U, lookups.size());
        for (const std::string& lookup : lookups)
            _lookupPaths.push_back(Poco::URI(lookup).getPathAndQuery());
    }

    ~AccountWorkersTest() override { setAIProviderOriginsForTest(std::nullopt); }

    /// The page's answer to "FETCHAIMODELS <payload>", its worker run as the bridge runs it.
    std::string fetchModels(const std::string& payload)
    {
        const int callId = ++_lastCallId;
        std::thread(fetchAIModels, std::ref(_platform), payload, callOf(callId)).join();
        _platform.pumpPending();
        EXPECT_EQ(1U, _answers.size()) << payload;
        if (_answers.size() != 1)
            return std::string();
        const std::pair<int, std::string> answer = _answers.front();
        _answers.clear();
        EXPECT_EQ(_tab->id, answer.first);
        const Poco::JSON::Object::Ptr reply = JsonUtil::parseObject(answer.second);
        EXPECT_FALSE(reply.isNull()) << answer.second;
        if (reply.isNull())
            return std::string();
        EXPECT_EQ(2U, reply->size()) << answer.second;
        EXPECT_EQ(callId, reply->getValue<int>("id")) << answer.second;
        return reply->getValue<std::string>("reply");
    }

    /// The lookup's worker, started as the account window starts it; returns once its first
    /// page has been posted and taken.
    AccountNavigation lookUp()
    {
        std::thread(askForSignInProvider, std::ref(_platform),
                    AccountNavigation{_tab->id, u"http://site/docs?a=1", "stale"}, _site)
            .join();
        _platform.pumpPending();
        EXPECT_EQ(1U, _navigations.size());
        if (_navigations.size() != 1)
            return {};
        EXPECT_EQ(_tab->id, _navigations[0].tabId);
        EXPECT_EQ(u"http://site/docs?a=1", _navigations[0].address) << "the address is unchanged";
        return _navigations[0];
    }

    std::vector<std::string> requestedPaths()
    {
        std::vector<std::string> paths;
        for (const FakeHttpServer::Request& request : _server.requests())
            paths.push_back(request.path);
        return paths;
    }

    FakeHttpServer _server;
    const std::string _site = _server.url("");
    /// The WebFinger and the OpenID configuration paths of the site, with their queries.
    std::vector<std::string> _lookupPaths;
    int _lastCallId = 0;
};

// -- The AI model list --------------------------------------------------------------------------

TEST_F(AccountWorkersTest, PayloadErrorsAreAnsweredWithoutAnyRequest)
{
    // Were any of these asked, the stand-in would see it.
    setAIProviderOriginsForTest(std::map<std::string, std::string>{{"openai", _site}});
    const std::string server = _server.url("/");
    const std::pair<std::string, std::string> cases[] = {
        {"not json", R"({"error":"Invalid payload"})"},
        {"", R"({"error":"Invalid payload"})"},
        {R"(["openai","k"])", R"({"error":"Invalid payload"})"},
        {R"({"provider":"openai","apiKey":"k")", R"({"error":"Invalid payload"})"},
        {R"({"apiKey":"k"})", R"({"error":"Missing provider or apiKey"})"},
        {R"({"provider":"openai"})", R"({"error":"Missing provider or apiKey"})"},
        {R"({"provider":"openai","apiKey":""})", R"({"error":"Missing provider or apiKey"})"},
        {R"({"provider":"openai","apiKey":42})", R"({"error":"Missing provider or apiKey"})"},
        {R"({"provider":"custom","apiKey":"k"})",
         R"({"error":"Missing baseUrl for custom provider"})"},
        {R"({"provider":"custom","apiKey":"k","baseUrl":""})",
         R"({"error":"Missing baseUrl for custom provider"})"},
        {R"({"provider":"OpenAI","apiKey":"k"})", R"({"error":"Unknown provider"})"},
        {R"({"provider":"Custom","apiKey":"k","baseUrl":")" + server + R"("})",
         R"({"error":"Unknown provider"})"},
        {R"({"provider":"other","apiKey":"k","baseUrl":")" + server + R"("})",
         R"({"error":"Unknown provider"})"}};
    for (const auto& [payload, error] : cases)
        EXPECT_EQ(error, fetchModels(payload)) << payload;
    EXPECT_TRUE(_server.requests().empty());
}

TEST_F(AccountWorkersTest, AKnownProviderIsAskedAtItsOwnBaseWithTheKey)
{
    const std::string models = R"({"object":"list","data":[{"id":"m-1"}]})";
    _server.script("/openai/v1/models", FakeHttpServer::reply(200, models));
    setAIProviderOriginsForTest(
        std::map<std::string, std::string>{{"groq", _server.url("/openai")}});
    Log::CaptureForTest capture;

    EXPECT_EQ(models, fetchModels(R"({"provider":"groq","apiKey":"sk-secret-1",)"
                                  R"("baseUrl":"http://127.0.0.1:1/ignored"})"));

    const std::vector<FakeHttpServer::Request> requests = _server.requests();
    ASSERT_EQ(1U, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/openai/v1/models", requests[0].path);
    EXPECT_EQ("Bearer sk-secret-1", requests[0].headers.at("Authorization"));
    EXPECT_EQ("", requests[0].body);
    EXPECT_FALSE(capture.messages().empty());
    EXPECT_EQ(0U, capture.count("sk-secret-1")) << "no log line holds the key, even at TRC";
}

TEST_F(AccountWorkersTest, ACustomBaseLosesOneTrailingSlash)
{
    _server.script("/one/v1/models", FakeHttpServer::reply(200, "one"));
    _server.script("/two//v1/models", FakeHttpServer::reply(200, "two"));
    EXPECT_EQ("one", fetchModels(R"({"provider":"custom","apiKey":"k","baseUrl":")" +
                                 _server.url("/one/") + R"("})"));
    EXPECT_EQ("two", fetchModels(R"({"provider":"custom","apiKey":"k","baseUrl":")" +
                                 _server.url("/two//") + R"("})"));
    EXPECT_EQ((std::vector<std::string>{"/one/v1/models", "/two//v1/models"}), requestedPaths());
}

TEST_F(AccountWorkersTest, TheProvidersOwnAnswersReachThePage)
{
    const std::string refused = R"({"error":{"message":"Incorrect API key provided","code":401}})";
    _server.script("/v1/models", FakeHttpServer::reply(401, refused));
    const std::string custom = R"({"provider":"custom","apiKey":"bad","baseUrl":")";
    EXPECT_EQ(refused, fetchModels(custom + _site + R"("})")) << "a refusal passes as it is";

    const std::string closed = "http://127.0.0.1:" + std::to_string(FakeHttpServer::closedPort());
    EXPECT_EQ(R"({"error":"Failed to reach the AI provider"})",
              fetchModels(custom + closed + R"("})"));
    // A key never goes over plain http to another host: nothing is sent.
    EXPECT_EQ(R"({"error":"Failed to reach the AI provider"})",
              fetchModels(custom + "http://models.example" + R"("})"));
}

TEST_F(AccountWorkersTest, TheProvidersAreAskedOverHttps)
{
    const std::map<std::string, std::string> origins = aiProviderOrigins();
    EXPECT_EQ((std::vector<std::string>{"groq", "mistral", "openai", "together"}),
              [&origins]
              {
                  std::vector<std::string> keys;
                  for (const auto& [key, origin] : origins)
                      keys.push_back(key);
                  return keys;
              }());
    for (const auto& [key, origin] : origins)
        EXPECT_EQ(0U, origin.rfind("https://", 0)) << key;
    EXPECT_EQ("/openai", Poco::URI(origins.at("groq")).getPath());
}

// -- The sign-in provider lookup ----------------------------------------------------------------

TEST_F(AccountWorkersTest, ASiteWithoutDiscoveryLoadsItsFirstPageAfterTwoRequests)
{
    EXPECT_EQ("", lookUp().providerOrigin) << "404, then 404";
    EXPECT_EQ(_lookupPaths, requestedPaths());
}

TEST_F(AccountWorkersTest, AnHttpIssuerIsSkippedForTheConfigurationDocument)
{
    _server.script(_lookupPaths[0],
                   FakeHttpServer::reply(200, R"({"links":[{"rel":")" +
                                                  std::string(Uri::IssuerRelation) +
                                                  R"(","href":"http://login.example"}]})"));
    _server.script(_lookupPaths[1],
                   FakeHttpServer::reply(200, R"({"issuer":"https://Login.Example/realms/a"})"));
    Log::CaptureForTest capture;
    EXPECT_EQ("https://login.example:443", lookUp().providerOrigin);
    EXPECT_EQ(_lookupPaths, requestedPaths());
    EXPECT_TRUE(capture.contains("The account names a sign-in provider"));
}

TEST_F(AccountWorkersTest, TheFirstProviderFoundEndsTheLookup)
{
    _server.script(_lookupPaths[0],
                   FakeHttpServer::reply(200, R"({"links":[{"rel":")" +
                                                  std::string(Uri::IssuerRelation) +
                                                  R"(","href":"https://id.example:8443/x"}]})"));
    EXPECT_EQ("https://id.example:8443", lookUp().providerOrigin);
    EXPECT_EQ(std::vector<std::string>{_lookupPaths[0]}, requestedPaths());
}

TEST_F(AccountWorkersTest, ARedirectOffTheSiteYieldsNoProvider)
{
    // The other host is the same stand-in by another name: it would name a provider.
    const std::string issuer = R"({"issuer":"https://login.example"})";
    _server.script("/elsewhere", FakeHttpServer::reply(200, issuer));
    for (const std::string& path : _lookupPaths)
        _server.script(path, FakeHttpServer::redirect(302, _server.url("/elsewhere", "localhost")));
    EXPECT_EQ("", lookUp().providerOrigin);
    EXPECT_EQ(_lookupPaths, requestedPaths()) << "the other host is never asked";
}

TEST_F(AccountWorkersTest, ASilentSiteHoldsTheFirstPageBackOnlyUntilTheDeadline)
{
    const std::chrono::milliseconds previous =
        signInLookupDeadlineForTest(std::chrono::milliseconds(300));
    _server.script(_lookupPaths[0], FakeHttpServer::hanging());
    Log::CaptureForTest capture;
    EXPECT_EQ("", lookUp().providerOrigin);
    signInLookupDeadlineForTest(previous);
    EXPECT_EQ(std::vector<std::string>{_lookupPaths[0]}, requestedPaths())
        << "the second lookup has no time left";
    EXPECT_TRUE(capture.contains("A request stopped: it ran past its deadline"));
}

TEST_F(AccountWorkersTest, ATabClosedDuringTheLookupLetsTheWorkerFinishAndDropsItsPage)
{
    _server.script(_lookupPaths[0], FakeHttpServer::hanging());
    std::thread worker(askForSignInProvider, std::ref(_platform),
                       AccountNavigation{_tab->id, u"http://site/", {}}, _site);
    EXPECT_TRUE(testsupport::waitFor([this] { return !_server.requests().empty(); }));
    const int tabId = _tab->id;
    _windows.eraseTab(tabId);
    _server.release();
    worker.join();
    _platform.pumpPending();
    ASSERT_EQ(1U, _navigations.size()) << "the worker still posts its first page";

    // The hidden owner window finds no tab for it.
    HiddenOwnerWindow owner(_windows);
    Log::CaptureForTest capture;
    ui::Message message(0, WM_ACCOUNT_NAVIGATION, 0, 0, ui::Payload::of(_navigations[0]));
    owner.procedure(message);
    EXPECT_TRUE(capture.contains("The account window closed before its first page loaded"));
}

TEST_F(AccountWorkersTest, ALookupWhileClosingDropsTheFirstPageAndSaysSo)
{
    _platform.destroyWindow(ShellValues::get().hiddenOwnerWindow);
    Log::CaptureForTest capture;
    std::thread(askForSignInProvider, std::ref(_platform),
                AccountNavigation{_tab->id, u"http://site/", {}}, _site)
        .join();
    _platform.pumpPending();
    EXPECT_TRUE(_navigations.empty());
    EXPECT_TRUE(capture.contains("The account window's first page was not loaded: the app is "
                                 "closing"));
}

TEST_F(AccountWorkersTest, TheAccountWindowsCompletionLooksUpItsTabsSite)
{
    const AccountTabReady completion =
        openAccountWindowCompletion(_windows, u"http://site.example/docs?x=1");
    completion(nullptr);
    _platform.pumpPending();
    EXPECT_TRUE(_navigations.empty()) << "no tab, nothing to load";

    completion(_tab);
    EXPECT_TRUE(testsupport::waitFor(
        [this]
        {
            _platform.pumpPending();
            return !_navigations.empty();
        }));
    ASSERT_EQ(1U, _navigations.size());
    EXPECT_EQ(_tab->id, _navigations[0].tabId);
    EXPECT_EQ(u"http://site.example/docs?x=1", _navigations[0].address);
    EXPECT_EQ("", _navigations[0].providerOrigin);
    EXPECT_EQ(_lookupPaths, requestedPaths()) << "the tab's site was asked";
}

} // namespace
