// The account services' workers, each on a thread of its own against a stand-in server on the
// loopback, answering the headless shell's UI thread by posted messages: the AI model list's
// call replies.

#include "windows/vado/AccountServices.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "test/platform/http/FakeHttpServer.hpp"
#include "test/windows/vado/AccountServicesFixture.hpp"

#include <Poco/URI.h>

#include <gtest/gtest.h>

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
    AccountWorkersTest() { _tab->webAddress = _site; }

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

    std::vector<std::string> requestedPaths()
    {
        std::vector<std::string> paths;
        for (const FakeHttpServer::Request& request : _server.requests())
            paths.push_back(request.path);
        return paths;
    }

    FakeHttpServer _server;
    const std::string _site = _server.url("");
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

} // namespace
