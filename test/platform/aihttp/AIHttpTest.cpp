// The AI assistant's HTTP transport against a stand-in service on the loopback: what it sends,
// on which thread it completes, a reply too large, and the wait at shutdown.

#include "platform/aihttp/AIHttp.hpp"

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"

#include "test/WaitFor.hpp"
#include "test/wsd/FakeAIService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{

using wsdtest::FakeAIService;

// Shared by all posts here, so the body the service received can be compared with the one that was
// sent.
const std::string Body = "{\"model\":\"m\",\"messages\":[]}";

// Posts and blocks until there is a result, given as status and reply body. The defaults fit a
// plain authorised call; an empty authorization leaves the header out.
std::pair<int, std::string> postTo(const std::string& url, aihttp::Options options = {},
                                   int timeoutSecs = 10,
                                   const std::string& authorization = "Bearer sk-1")
{
    return aihttp::post(options, url, authorization, Body, timeoutSecs);
}

TEST(AIHttpTest, PostSendsTheHeadersAndBodyOnItsOwnThread)
{
    FakeAIService service;
    service.script("/v1/chat/completions", FakeAIService::content("hi"));

    std::mutex mutex;
    // The completion writes these by reference from another thread, hence the mutex on both sides.
    int status = 1;
    std::string reply;
    std::string thread;
    aihttp::makeTransport()(service.url("/v1/chat/completions"), "Bearer sk-1", Body, 10,
                            [&](int s, std::string b)
                            {
                                std::lock_guard<std::mutex> lock(mutex);
                                status = s;
                                reply = std::move(b);
                                thread = ProcUtil::getThreadDescription();
                            });
    // Idle means that the completion has returned too, so the values below are final.
    ASSERT_TRUE(aihttp::waitForIdle(std::chrono::seconds(30)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(200, status);
        EXPECT_EQ(FakeAIService::content("hi").body, reply);
        EXPECT_EQ("aihttp", thread);
    }
    const std::vector<FakeAIService::Request> requests = service.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("Bearer sk-1", requests[0].headers.at("Authorization"));
    EXPECT_EQ("application/json", requests[0].headers.at("Content-Type"));
    EXPECT_EQ(Body, requests[0].body);

    // No key, no header; an error status comes with its body.
    service.script("/e", FakeAIService::reply(429, "{\"error\":{}}"));
    EXPECT_EQ((std::pair<int, std::string>{429, "{\"error\":{}}"}),
              postTo(service.url("/e"), {}, 10, ""));
    // The last request is the one just made. A count of 0 means the header is absent, not sent
    // with an empty value.
    EXPECT_EQ(0u, service.requests().back().headers.count("Authorization"));
}

TEST(AIHttpTest, ShutdownWaitsForThePostsInFlight)
{
    FakeAIService service;
    service.script("/v1/chat/completions", FakeAIService::content("hi"));
    registerAIHttpTransport();
    ASSERT_TRUE(getAIHttpTransport());

    // Keeps the post in flight for as long as the test wants: its completion blocks until the
    // promise is set, however fast the service answers.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    getAIHttpTransport()(service.url("/v1/chat/completions"), "", Body, 10,
                         [released, &finished](int, std::string)
                         {
                             released.wait();
                             finished = true;
                         });
    // A zero timeout just asks for the state. The completion cannot have returned yet, so the
    // answer has to be no.
    EXPECT_FALSE(aihttp::waitForIdle(std::chrono::milliseconds(0)));

    std::atomic<bool> idle{false};
    // Unregistering blocks until the completion returns, so it runs on a second thread and leaves
    // this one free to release it. Whether the release comes before or after the wait begins makes
    // no difference to the result.
    std::thread shutdown([&idle] { idle = unregisterAIHttpTransport(std::chrono::seconds(30)); });
    release.set_value();
    shutdown.join();
    EXPECT_TRUE(idle);
    // The wait ended only after the completion had returned, and no POST starts any more.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(getAIHttpTransport());
}

TEST(AIHttpTest, TooLargeHasItsStatus)
{
    FakeAIService service;
    aihttp::Options small;
    small.maxReplyBytes = 100;
    // One byte over the limit of 100. The service answers 200, but the caller gets the special
    // status in its place.
    service.script("/big", FakeAIService::reply(200, std::string(101, 'x')));
    EXPECT_EQ(AIHttpReplyTooLarge, postTo(service.url("/big"), small).first);
}

} // namespace
