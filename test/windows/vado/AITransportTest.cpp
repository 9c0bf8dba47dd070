// The AI assistant's HTTP transport against a stand-in service on the loopback: what it sends,
// on which thread it completes, the statuses it passes through, and the wait at shutdown.

#include "windows/vado/AITransport.hpp"

#include "common/ProcUtil.hpp"

#include "test/wsd/FakeAIService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace
{

using wsdtest::FakeAIService;

const std::string Body = "{\"model\":\"m\",\"messages\":[]}";

struct Completion
{
    int status = 1;
    std::string body;
    std::string thread;
    int calls = 0;
};

/// One POST through the transport, waited for.
Completion postThrough(const std::string& url, int timeoutSecs = 10,
                       const std::string& authorization = "Bearer sk-1")
{
    std::mutex mutex;
    Completion done;
    makeAIHttpTransport()(url, authorization, Body, timeoutSecs,
                          [&](int status, std::string body)
                          {
                              std::lock_guard<std::mutex> lock(mutex);
                              done.status = status;
                              done.body = std::move(body);
                              done.thread = ProcUtil::getThreadDescription();
                              ++done.calls;
                          });
    EXPECT_TRUE(waitForAIHttpIdle(std::chrono::seconds(30)));
    std::lock_guard<std::mutex> lock(mutex);
    return done;
}

TEST(AITransportTest, PostSendsTheHeadersAndBodyOnItsOwnThread)
{
    FakeAIService service;
    service.script("/v1/chat/completions", FakeAIService::content("hi"));
    const Completion done = postThrough(service.url("/v1/chat/completions"));
    EXPECT_EQ(200, done.status);
    EXPECT_EQ(FakeAIService::content("hi").body, done.body);
    EXPECT_EQ("aihttp", done.thread);
    EXPECT_EQ(1, done.calls);
    const std::vector<FakeAIService::Request> requests = service.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("Bearer sk-1", requests[0].headers.at("Authorization"));
    EXPECT_EQ("application/json", requests[0].headers.at("Content-Type"));
    EXPECT_EQ(Body, requests[0].body);

    // No key, no header.
    EXPECT_EQ(200, postThrough(service.url("/v1/chat/completions"), 10, "").status);
    EXPECT_EQ(0u, service.requests().back().headers.count("Authorization"));
}

TEST(AITransportTest, StatusesPassThrough)
{
    FakeAIService service;
    service.script("/limited", FakeAIService::reply(429, "{\"error\":{}}"));
    service.script("/slow", FakeAIService::reply(200, "{}", {}, std::chrono::seconds(20)));
    service.script("/big", FakeAIService::reply(200, std::string(AIHttpMaxReplyBytes + 1, 'x')));
    const unsigned closedPort = FakeAIService::closedPort();
    struct Case
    {
        std::string url;
        int timeoutSecs;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {service.url("/limited"), 10, 429, "{\"error\":{}}"},
        {service.url("/slow"), 1, 0, ""},
        {service.url("/big"), 10, AIHttpReplyTooLarge, ""},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/v1", 10, -1, ""},
        {"http://ai.example/v1", 10, -1, ""}, // a key never goes over plain http
    };
    for (const Case& c : cases)
    {
        const Completion done = postThrough(c.url, c.timeoutSecs);
        EXPECT_EQ(c.status, done.status) << c.url;
        EXPECT_EQ(c.body, done.body) << c.url;
        EXPECT_EQ(1, done.calls) << c.url;
    }
    service.release();
}

TEST(AITransportTest, ShutdownWaitsForThePostsInFlight)
{
    FakeAIService service;
    service.script("/v1/chat/completions", FakeAIService::content("hi"));
    registerAIHttpTransport();
    ASSERT_TRUE(getAIHttpTransport());

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    getAIHttpTransport()(service.url("/v1/chat/completions"), "", Body, 10,
                         [released, &finished](int, std::string)
                         {
                             released.wait();
                             finished = true;
                         });
    EXPECT_FALSE(waitForAIHttpIdle(std::chrono::milliseconds(0)));

    std::atomic<bool> idle{false};
    std::thread shutdown([&idle] { idle = unregisterAIHttpTransport(std::chrono::seconds(30)); });
    release.set_value();
    shutdown.join();
    EXPECT_TRUE(idle);
    // The wait ended only after the completion had returned, and no POST starts any more.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(getAIHttpTransport());
}

} // namespace
