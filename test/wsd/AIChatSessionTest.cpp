// The AI chat session: requests checked and launched, the chat-completions bodies, the tool
// loop, errors, cancelling, the design-list wait, and the pure helpers (endpoint, time-out,
// tools, design facts). Rounds go through a recording transport that the test completes from
// its own thread, as the transport's thread would.

#include "wsd/AIChatSession.hpp"

#include "windows/vado/AITransport.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Message.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/AIChatTestSupport.hpp"
#include "test/wsd/FakeAIService.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using wsdtest::chatRequest;
using wsdtest::contentReply;
using wsdtest::failure;
using wsdtest::Posted;
using wsdtest::reasoningReply;
using wsdtest::toolReply;

std::vector<std::string> names(const Poco::JSON::Array::Ptr& tools)
{
    std::vector<std::string> list;
    for (std::size_t i = 0; i < tools->size(); ++i)
        list.push_back(tools->getObject(static_cast<unsigned>(i))
                           ->getObject("function")
                           ->getValue<std::string>("name"));
    return list;
}

using AIChatSessionTest = wsdtest::AIChatFixture;

// ---- Through the session
// -------------------------------------------------------------------------

TEST_F(AIChatSessionTest, PlainAnswerEndsTheRequestOnce)
{
    send(chatRequest("r1", "\"docType\":\"text\",\"tone\":\"short\",\"emoji\":true,"));
    const Posted post = _transport.post(0);
    EXPECT_EQ("https://ai.example/v1/chat/completions", post.url);
    EXPECT_EQ("Bearer sk-test", post.authorization);
    EXPECT_EQ(300, post.timeoutSecs);

    _transport.complete(0, 200, contentReply("Hi there"));
    EXPECT_EQ(std::vector<std::string>{"aichatresult: {\"content\":\"Hi there\",\"requestId\":"
                                       "\"r1\",\"success\":true}"},
              untilResult());
    onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });
    EXPECT_EQ(1u, _transport.count());
}

TEST_F(AIChatSessionTest, FirstBodyCarriesPromptNewestMessagesTemperatureAndTools)
{
    struct Case
    {
        std::string docType;
        std::vector<std::string> tools;
        std::string inPrompt;
        std::string notInPrompt;
    };
    const std::vector<Case> cases = {
        {"spreadsheet",
         {"generate_image", "extract_document_structure", "list_calc_functions", "evaluate_formula",
          "set_cell_formula"},
         "(cell://B2)",
         "propose_outline"},
        {"presentation",
         {"generate_image", "extract_document_structure", "transform_document_structure",
          "propose_outline", "extract_link_targets"},
         "call propose_outline",
         "cell://"},
        {"drawing",
         {"generate_image", "extract_document_structure", "transform_document_structure",
          "extract_link_targets"},
         "working with a drawing document.",
         "cell://"},
    };
    std::size_t index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.docType);
        std::string messages;
        for (int i = 0; i < 60; ++i)
            messages += std::string(i ? "," : "") + "{\"role\":\"" +
                        (i % 2 ? "assistant" : "user") + "\",\"content\":\"m" + std::to_string(i) +
                        "\"}";
        send("aichat: {\"requestId\":\"b\",\"docType\":\"" + c.docType +
             "\",\"tone\":\"short\",\"emoji\":true,\"messages\":[" + messages + "]}");
        const Poco::JSON::Object::Ptr body = _transport.body(index++);
        ASSERT_TRUE(body);
        EXPECT_EQ("model-x", body->getValue<std::string>("model"));
        EXPECT_DOUBLE_EQ(0.1, body->getValue<double>("temperature"));
        EXPECT_FALSE(body->has("reasoning_effort"));
        EXPECT_EQ("auto", body->getValue<std::string>("tool_choice"));
        EXPECT_EQ(c.tools, names(body->getArray("tools")));

        const Poco::JSON::Array::Ptr sent = body->getArray("messages");
        ASSERT_EQ(51u, sent->size());
        EXPECT_EQ("m10", sent->getObject(1)->getValue<std::string>("content"));
        EXPECT_EQ("m59", sent->getObject(50)->getValue<std::string>("content"));
        const std::string prompt = sent->getObject(0)->getValue<std::string>("content");
        EXPECT_EQ(0u, prompt.find("You are a helpful assistant for Tarvelweb."));
        EXPECT_NE(std::string::npos, prompt.find(c.inPrompt));
        EXPECT_EQ(std::string::npos, prompt.find(c.notInPrompt));
        const std::string ending = " Keep your response brief and to the point. Use as few words "
                                   "as possible while still answering the question. Add tasteful "
                                   "emoji throughout your response to reinforce mood and key "
                                   "points.";
        EXPECT_EQ(prompt.size() - ending.size(), prompt.rfind(ending));
    }
}

TEST_F(AIChatSessionTest, ToolRoundShowsThinkingAndAnswersEveryQueuedCall)
{
    send(chatRequest("r2", "\"docType\":\"text\","));
    _transport.complete(0, 200, toolReply("Looking at the headings"));

    const Poco::JSON::Object::Ptr second = _transport.body(1);
    ASSERT_TRUE(second);
    const Poco::JSON::Array::Ptr messages = second->getArray("messages");
    ASSERT_EQ(4u, messages->size());
    // The call without "function" was not queued, so the assistant message no longer has it.
    const Poco::JSON::Object::Ptr assistant = messages->getObject(2);
    ASSERT_EQ(1u, assistant->getArray("tool_calls")->size());
    const Poco::JSON::Object::Ptr tool = messages->getObject(3);
    EXPECT_EQ("tool", tool->getValue<std::string>("role"));
    EXPECT_EQ("c1", tool->getValue<std::string>("tool_call_id"));
    EXPECT_EQ("{\"error\":\"Unknown tool: write_slide\"}", tool->getValue<std::string>("content"));
    onBroker([&] { EXPECT_EQ("Looking at the headings", chat().toolLoop()->pendingSummary); });

    _transport.complete(1, 200, contentReply("Done"));
    EXPECT_EQ((std::vector<std::string>{
                  "aichatprogress: {\"requestId\":\"r2\",\"status\":\"Thinking...\","
                  "\"statusKey\":\"thinking\",\"toolName\":\"\"}",
                  "aichatresult: {\"content\":\"Done\",\"requestId\":\"r2\",\"success\":true}"}),
              untilResult());
}

TEST_F(AIChatSessionTest, TooManyCallsInOneReplyEachGetAnError)
{
    send(chatRequest("r3"));
    std::string calls;
    for (int i = 0; i < 34; ++i)
        calls += std::string(i ? "," : "") + "{\"id\":\"k" + std::to_string(i) +
                 "\",\"function\":{\"name\":\"nothing\",\"arguments\":\"{}\"}}";
    _transport.complete(0, 200, "{\"choices\":[{\"message\":{\"tool_calls\":[" + calls + "]}}]}");
    const Poco::JSON::Array::Ptr messages = _transport.body(1)->getArray("messages");
    ASSERT_EQ(2u + 1u + 34u, messages->size());
    std::size_t tooMany = 0;
    std::vector<std::string> ids;
    for (std::size_t i = 3; i < messages->size(); ++i)
    {
        const Poco::JSON::Object::Ptr result = messages->getObject(static_cast<unsigned>(i));
        ids.push_back(result->getValue<std::string>("tool_call_id"));
        tooMany += result->getValue<std::string>("content") ==
                   "{\"error\":\"Too many tool calls in one reply\"}";
    }
    EXPECT_EQ(2u, tooMany);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
}

TEST_F(AIChatSessionTest, TwelveToolRoundsThenTooManyToolSteps)
{
    send(chatRequest("r4"));
    for (std::size_t round = 0; round < 12; ++round)
        _transport.complete(round, 200, toolReply());
    _transport.complete(12, 200, toolReply());
    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(failure("tooManyToolSteps", "AI used too many tool steps", "r4"), got.back());
    EXPECT_EQ(13u, _transport.count());
}

TEST_F(AIChatSessionTest, RejectedParametersAreResentOnceEach)
{
    send(chatRequest("r5"));
    const std::string rejected = "{\"error\":{\"message\":\"no\",\"param\":\"temperature\"}}";
    _transport.complete(0, 400, rejected);
    Poco::JSON::Object::Ptr body = _transport.body(1);
    EXPECT_FALSE(body->has("temperature"));
    _transport.complete(1, 400, "{\"error\":{\"param\":\"reasoning_effort\"}}");
    body = _transport.body(2);
    EXPECT_EQ("none", body->getValue<std::string>("reasoning_effort"));
    EXPECT_FALSE(body->has("temperature"));

    _transport.complete(2, 400, rejected);
    EXPECT_EQ(std::vector<std::string>{failure("apiInvalidRequest", "Invalid request", "r5")},
              untilResult());
    EXPECT_EQ(3u, _transport.count());
}

TEST_F(AIChatSessionTest, ReasoningOnlyGetsOneNudgeThenBecomesTheAnswer)
{
    send(chatRequest("r6"));
    _transport.complete(0, 200, reasoningReply("thinking hard"));
    const Poco::JSON::Array::Ptr messages = _transport.body(1)->getArray("messages");
    ASSERT_EQ(3u, messages->size());
    EXPECT_EQ("user", messages->getObject(2)->getValue<std::string>("role"));
    EXPECT_EQ(0u, messages->getObject(2)->getValue<std::string>("content").find(
                      "You have not replied yet."));
    _transport.complete(1, 200, reasoningReply("still thinking"));
    EXPECT_EQ(std::vector<std::string>{"aichatresult: {\"content\":\"still thinking\","
                                       "\"requestId\":\"r6\",\"success\":true}"},
              untilResult());
}

TEST_F(AIChatSessionTest, LateReplyOfACancelledRequestIsDropped)
{
    send(chatRequest("old"));
    _transport.post(0);
    onBroker([&] { EXPECT_TRUE(chat().handleCancel("aichatcancel: {\"requestId\":\"old\"}")); });
    send(chatRequest("new"));
    _transport.post(1);

    _transport.complete(0, 200, contentReply("stale"));
    _transport.complete(1, 200, contentReply("fresh"));
    EXPECT_EQ(std::vector<std::string>{"aichatresult: {\"content\":\"fresh\",\"requestId\":"
                                       "\"new\",\"success\":true}"},
              untilResult());
    onBroker([] {});
    EXPECT_TRUE(pageGot().empty());
}

TEST_F(AIChatSessionTest, RepliesAfterTheViewsEndReachNothing)
{
    send(chatRequest("r"));
    _transport.post(0);
    // The view goes while the round is out: its reply must not touch the assistant.
    onBroker([&] { _state->lifetime.reset(); });
    _transport.complete(0, 200, contentReply("late"));
    onBroker([] {});
    EXPECT_TRUE(pageGot().empty());
    onBroker([&] { EXPECT_NE(nullptr, chat().toolLoop()); });
}

TEST_F(AIChatSessionTest, FailuresEndTheRequestWithTheirCode)
{
    struct Case
    {
        int status;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "", failure("requestTimeout", "Request timeout", "e")},
        {-1, "", failure("networkError", "Network error - please check your connection", "e")},
        {-2, "", failure("responseTooLarge", "The AI service's reply is too large", "e")},
        {400, "{}", failure("apiInvalidRequest", "Invalid request", "e")},
        {401, "", failure("apiInvalidKey", "Invalid API key", "e")},
        {403, "", failure("apiKeyPermissions", "API key lacks permissions", "e")},
        {429, "{\"error\":{\"code\":\"insufficient_quota\",\"type\":\"x\"}}",
         failure("apiQuotaExceeded", "API quota exceeded - check your plan and billing details",
                 "e")},
        {429, "{\"error\":{\"type\":\"insufficient_quota\"}}",
         failure("apiQuotaExceeded", "API quota exceeded - check your plan and billing details",
                 "e")},
        {429, "slow down",
         failure("apiRateLimited", "Rate limited - please wait a moment and retry", "e")},
        {500, "", failure("apiServerError", "API server error - try again later", "e")},
        {503, "", failure("apiServiceUnavailable", "Service temporarily unavailable", "e")},
        {418, "", failure("apiError", "API error (418)", "e", "418")},
        {200, "not json", failure("noResponse", "No response from AI", "e")},
        {200, "{\"choices\":[]}", failure("noResponse", "No response from AI", "e")},
        {200, "{\"choices\":[null]}", failure("noResponse", "No response from AI", "e")},
        {200, "{\"choices\":[{\"finish_reason\":\"length\"}]}",
         failure("noResponse", "No response from AI", "e")},
        {200, "{\"choices\":[{\"finish_reason\":\"length\",\"message\":{}}]}",
         failure("outOfTokens",
                 "The model ran out of tokens before producing output. Try a shorter input or a "
                 "model with a larger output budget.",
                 "e")},
        {200, "{\"choices\":[{\"finish_reason\":\"content_filter\",\"message\":{}}]}",
         failure("noResponse", "No response from AI", "e")},
        {200, "{\"choices\":[{\"message\":{\"content\":\"\"}}]}",
         failure("emptyResponse",
                 "The model returned an empty response (no tokens generated). This is usually a "
                 "temporary provider issue \xE2\x80\x94 please retry, or try a different model.",
                 "e")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].status);
        SCOPED_TRACE(cases[i].body);
        send(chatRequest("e"));
        _transport.complete(i, cases[i].status, cases[i].body);
        EXPECT_EQ(std::vector<std::string>{cases[i].expected}, untilResult());
        onBroker([&] { EXPECT_EQ(nullptr, chat().toolLoop()); });
    }

    setAIHttpTransport(nullptr);
    send(chatRequest("none"));
    EXPECT_EQ(std::vector<std::string>{failure(
                  "networkError", "Network error - please check your connection", "none")},
              untilResult());
}

TEST_F(AIChatSessionTest, RequestChecksAnswerOnceAndLaunchNothing)
{
    const std::string big(102401, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"aichat:{\"requestId\":\"a\"}",
         failure("invalidRequestFormat", "Invalid request format", "")},
        {"aichat: not json", failure("invalidRequestFormat", "Invalid request format", "")},
        {"aichat: {\"requestId\":\"a\",\"x\":\"" + std::string(5 * 1024 * 1024, 'y') + "\"}",
         failure("requestTooLarge", "Request too large", "")},
        {"aichat: {\"requestId\":\"a\",\"messages\":{}}",
         failure("noMessages", "No messages provided", "a")},
        {chatRequest("a", "", big), failure("messageTooLong", "Message too long", "a")},
    };
    for (const auto& [line, expected] : cases)
    {
        send(line);
        EXPECT_EQ(std::vector<std::string>{expected}, untilResult());
    }

    configure("", "model-x", "");
    send(chatRequest("b"));
    EXPECT_EQ(
        std::vector<std::string>{failure("aiNotConfigured", "AI settings not configured", "b")},
        untilResult());
    configure("", "model-x", "ftp://ai.example");
    send(chatRequest("c"));
    EXPECT_EQ(
        std::vector<std::string>{failure(
            "providerUrlInvalid", "The AI provider URL is invalid, check the AI settings", "c")},
        untilResult());
    configure("sk", "model-x", "http://ai.example");
    send(chatRequest("d"));
    EXPECT_EQ(std::vector<std::string>{failure("providerUrlInsecure",
                                               "The AI provider URL must use https when an API "
                                               "key is set, check the AI settings",
                                               "d")},
              untilResult());
    EXPECT_EQ(0u, _transport.count());

    // Loopback may go without TLS, and no key is needed at all.
    configure("sk", "model-x", "http://127.0.0.1:1/", "5");
    send(chatRequest("f"));
    EXPECT_EQ("http://127.0.0.1:1/v1/chat/completions", _transport.post(0).url);
    EXPECT_EQ(10, _transport.post(0).timeoutSecs);
    // So may a server on the user's own network.
    configure("sk", "model-x", "http://192.168.1.20:11434/");
    send(chatRequest("g"));
    EXPECT_EQ("http://192.168.1.20:11434/v1/chat/completions", _transport.post(1).url);
}

TEST_F(AIChatSessionTest, DesignListSetsTheBudgetsOrTheDeadlineLaunchesWithout)
{
    const std::string presentation =
        "\"docType\":\"presentation\",\"designTemplate\":\"Harbour Blue\",";
    send(chatRequest("p1", presentation));
    EXPECT_EQ(
        std::vector<std::string>{"commandvalues "
                                 "command=.kemo:GetDesignTemplateDesigns?name=Harbour%20Blue"},
        kitGot(1));
    EXPECT_EQ(0u, _transport.count());

    // A newer request supersedes the waiting one.
    send(chatRequest("p2", presentation));
    EXPECT_EQ(std::vector<std::string>{failure("requestSuperseded",
                                               "Request superseded by a newer request", "p1")},
              untilResult());

    const std::string reply =
        "commandvalues: {\"commandName\":\".kemo:GetDesignTemplateDesigns?name=Harbour%20Blue\","
        "\"commandValues\":{\"budgets\":{\"maxSlides\":12},\"artDirection\":\"calm\\n sea\"}}";
    onBroker(
        [&]
        {
            const auto other = std::make_shared<Message>(
                "commandvalues: {\"commandName\":\".kemo:Other\"}", Message::Dir::Out);
            EXPECT_FALSE(chat().tryConsumeDesignTemplateDesigns(other));
            EXPECT_TRUE(chat().tryConsumeDesignTemplateDesigns(
                std::make_shared<Message>(reply, Message::Dir::Out)));
            ASSERT_NE(nullptr, chat().toolLoop());
            EXPECT_EQ("calm sea", chat().toolLoop()->artDirection);
            EXPECT_FALSE(chat().tryConsumeDesignTemplateDesigns(
                std::make_shared<Message>(reply, Message::Dir::Out)));
        });
    const Poco::JSON::Array::Ptr tools = _transport.body(0)->getArray("tools");
    const std::string outline =
        tools->getObject(3)->getObject("function")->getValue<std::string>("description");
    EXPECT_NE(std::string::npos, outline.find("Give at most 12 slides."));

    // Without an answer, the deadline launches the request without design facts.
    send(chatRequest("p3", presentation));
    _clock = _clock.load() + std::chrono::seconds(14);
    onBroker([] {});
    EXPECT_EQ(1u, _transport.count());
    _clock = _clock.load() + std::chrono::seconds(1);
    onBroker([] {});
    _transport.post(1);
    onBroker([&] { EXPECT_EQ(AIPrompts::DefaultArtDirection, chat().toolLoop()->artDirection); });

    // A cancel while waiting launches nothing.
    send(chatRequest("p4", presentation));
    onBroker([&] { EXPECT_TRUE(chat().handleCancel("aichatcancel: {}")); });
    _clock = _clock.load() + std::chrono::seconds(20);
    onBroker([] {});
    onBroker([&] { EXPECT_FALSE(chat().hasPendingChatRequest()); });
    EXPECT_EQ(2u, _transport.count());
}

TEST_F(AIChatSessionTest, LogsHoldNeitherTheKeyNorAUrlPassword)
{
    Log::CaptureForTest capture(Log::Level::Trace);
    configure("sk-secret-123", "model-x", "https://user:pw-456@ai.example/v1");
    send(chatRequest("s"));
    EXPECT_EQ("Bearer sk-secret-123", _transport.post(0).authorization);
    _transport.complete(0, 401, "{\"error\":{\"message\":\"Incorrect API key sk-secret-123\"}}");
    untilResult();
    configure("sk-secret-123", "model-x", "not a url://user:pw-456@");
    send(chatRequest("t"));
    untilResult();

    bool sawRound = false;
    for (const std::string& line : capture.lines())
    {
        EXPECT_EQ(std::string::npos, line.find("sk-secret-123")) << line;
        EXPECT_EQ(std::string::npos, line.find("pw-456")) << line;
        sawRound =
            sawRound || line.find("AIToolLoop: sending request [s] round 1") != std::string::npos;
    }
    EXPECT_TRUE(sawRound);
}

TEST_F(AIChatSessionTest, RealTransportCarriesEveryRoundToTheService)
{
    wsdtest::FakeAIService service;
    service.script("/v1/chat/completions", wsdtest::FakeAIService::rejected("temperature"));
    service.script("/v1/chat/completions",
                   wsdtest::FakeAIService::toolCall("t1", "write_slide", "{}"));
    service.script("/v1/chat/completions", wsdtest::FakeAIService::content("Done"));
    setAIHttpTransport(makeAIHttpTransport());
    configure("sk-loop", "model-x", service.url("/v1"));

    send(chatRequest("w", "\"docType\":\"spreadsheet\","));
    const std::vector<std::string> got = untilResult();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("aichatresult: {\"content\":\"Done\",\"requestId\":\"w\",\"success\":true}",
              got.back());
    EXPECT_TRUE(waitForAIHttpIdle(std::chrono::seconds(30)));

    const std::vector<wsdtest::FakeAIService::Request> requests = service.requests();
    ASSERT_EQ(3u, requests.size());
    for (const wsdtest::FakeAIService::Request& request : requests)
    {
        EXPECT_EQ("/v1/chat/completions", request.path);
        EXPECT_EQ("Bearer sk-loop", request.headers.at("Authorization"));
    }
    const Poco::JSON::Object::Ptr first = JsonUtil::parseObject(requests[0].body);
    const Poco::JSON::Object::Ptr last = JsonUtil::parseObject(requests[2].body);
    ASSERT_TRUE(first && last);
    EXPECT_TRUE(first->has("temperature"));
    EXPECT_FALSE(last->has("temperature"));
    EXPECT_EQ(4u, last->getArray("messages")->size());
}

// ---- Pure helpers
// --------------------------------------------------------------------------------

TEST(AIChatHelpersTest, ProviderUriKeepsQueryAndDropsOneTrailingV1)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://ai.example/v1", "https://ai.example/v1/chat/completions"},
        {"https://ai.example/v1/", "https://ai.example/v1/chat/completions"},
        {"https://ai.example/api/v1/", "https://ai.example/api/v1/chat/completions"},
        {"https://ai.example/api//V1", "https://ai.example/api/v1/chat/completions"},
        {"https://ai.example/v1/v1", "https://ai.example/v1/v1/chat/completions"},
        {"http://u@ai.example:8080/v2?x=1", "http://u@ai.example:8080/v2/v1/chat/completions?x=1"},
        {"", ""},
        {"ai.example/v1", ""},
        {"ftp://ai.example", ""},
        {"https:///path", ""},
    };
    for (const auto& [url, expected] : cases)
    {
        Poco::URI out("http://unchanged/");
        const bool ok = buildProviderUri(url, "/v1/chat/completions", out);
        EXPECT_EQ(!expected.empty(), ok) << url;
        EXPECT_EQ(expected.empty() ? "http://unchanged/" : expected, out.toString()) << url;
    }
    EXPECT_EQ("/xv1", normalizeProviderBasePath("/xv1"));
    EXPECT_EQ("", normalizeProviderBasePath("/V1/"));
}

TEST(AIChatHelpersTest, RequestTimeoutIsAtLeastTenAndDefaultsTo300)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 300},     {"abc", 300}, {"5", 10},  {"10", 10},           {"11", 11},
        {"120s", 120}, {" 60", 60},  {"-5", 10}, {"99999999999", 300}, {"2147483647", 2147483647},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, parseRequestTimeout(text)) << text;
}

TEST(AIChatHelpersTest, ToolListsFollowTheDocumentKind)
{
    EXPECT_EQ(
        (std::vector<std::string>{"generate_image", "extract_document_structure",
                                  "transform_document_structure", "extract_link_targets",
                                  "list_calc_functions", "evaluate_formula", "set_cell_formula"}),
        names(buildTools(30, "")));
    EXPECT_EQ(names(buildTools(30, "drawing")), names(buildTools(30, "Presentation")));

    const Poco::JSON::Array::Ptr text = buildTools(30, "text");
    const std::string extract =
        text->getObject(1)->getObject("function")->getValue<std::string>("description");
    EXPECT_NE(std::string::npos, extract.find("extract_link_targets"));
    const std::string drawing = buildTools(30, "drawing")
                                    ->getObject(1)
                                    ->getObject("function")
                                    ->getValue<std::string>("description");
    EXPECT_EQ("Inspect the open document as JSON.", drawing);
    const Poco::JSON::Object::Ptr links = text->getObject(3)->getObject("function");
    EXPECT_EQ("{\"properties\":{},\"required\":[],\"type\":\"object\"}",
              JsonUtil::stringifyObject(links->getObject("parameters")));
    const std::string transform = buildTools(30, "presentation")
                                      ->getObject(2)
                                      ->getObject("function")
                                      ->getValue<std::string>("description");
    EXPECT_NE(std::string::npos,
              transform.find("Available layouts (use ChangeLayoutByName with these names):"));
    EXPECT_EQ(std::string::npos, transform.find("ContentControls.ByIndex"));
}

TEST(AIChatHelpersTest, DesignFactsAreReadLeniently)
{
    const auto parse = [](const std::string& text)
    { return parseDesignInfo(JsonUtil::parseObject(text)); };
    std::string layouts;
    for (int i = 0; i < 150; ++i)
        layouts +=
            std::string(i ? "," : "") + (i == 120 ? "\"AUTOLAYOUT_NONE\"" : "\"AUTOLAYOUT_TITLE\"");
    DesignInfo info = parse("{\"layouts\":[1,\"AUTOLAYOUT_TITLE_CONTENT\",\"WAVE\"," + layouts +
                            "],\"masters\":[{\"role\":\"title\"},{\"role\":\"other\"},"
                            "{\"role\":\"\"},{\"role\":\"title\"},7],"
                            "\"artDirection\":\"  \\ta\\n\\nb \",\"budgets\":{\"maxSlides\":0,"
                            "\"maxItemLength\":150,\"maxTitleLength\":\"20\","
                            "\"maxItemsPerBullets\":\"many\"}}");
    EXPECT_EQ((std::vector<std::string>{"AUTOLAYOUT_TITLE_CONTENT", "AUTOLAYOUT_TITLE"}),
              info.layouts);
    EXPECT_EQ(std::vector<std::string>{"title"}, info.masterRoles);
    EXPECT_EQ("a b", info.artDirection);
    EXPECT_FALSE(info.maxSlides);
    EXPECT_EQ(150, info.maxItemLength.value_or(0));
    // A budget given as text is converted; one that is no number gives none.
    EXPECT_EQ(20, info.maxTitleLength.value_or(0));
    EXPECT_FALSE(info.maxItemsPerBullets);
    EXPECT_EQ(12, parse("{\"budgets\":{\"maxSlides\":\"12\"}}").maxSlides.value_or(0));

    EXPECT_EQ(std::string(300, 'x'),
              parse("{\"artDirection\":\"" + std::string(400, 'x') + "\"}").artDirection);
    // A two-byte character that starts at byte 299 stays whole.
    const std::string two = "\xC3\xA9";
    EXPECT_EQ(std::string(299, 'x') + two,
              parse("{\"artDirection\":\"" + std::string(299, 'x') + two + "yy\"}").artDirection);
    EXPECT_TRUE(parseDesignInfo(nullptr).layouts.empty());
}

} // namespace
