// Concurrent POSTs through the AI assistant's transport: each runs on its own thread over the
// shared HTTP client and completes exactly once with its own reply.

#include "windows/vado/AITransport.hpp"

#include "test/platform/http/FakeHttpServer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>

namespace
{

using httptest::FakeHttpServer;

TEST(WinHttpConcurrencyTest, ConcurrentPostsEachCompleteOnce)
{
    constexpr int Posts = 8;
    FakeHttpServer server;
    for (int i = 0; i < Posts; ++i)
        server.script("/p" + std::to_string(i),
                      FakeHttpServer::reply(200, "reply " + std::to_string(i)));
    std::mutex mutex;
    std::array<int, Posts> calls{};
    std::array<std::string, Posts> bodies;
    const AIHttpTransport transport = makeAIHttpTransport();
    for (int i = 0; i < Posts; ++i)
        transport(server.url("/p" + std::to_string(i)), "Bearer sk-" + std::to_string(i), "{}", 10,
                  [&, i](int status, std::string body)
                  {
                      std::lock_guard<std::mutex> lock(mutex);
                      ++calls[i];
                      bodies[i] = std::to_string(status) + ' ' + body;
                  });
    ASSERT_TRUE(waitForAIHttpIdle(std::chrono::seconds(60)));
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < Posts; ++i)
    {
        EXPECT_EQ(1, calls[i]) << i;
        EXPECT_EQ("200 reply " + std::to_string(i), bodies[i]) << i;
    }
    EXPECT_EQ(static_cast<std::size_t>(Posts), server.requests().size());
}

} // namespace
