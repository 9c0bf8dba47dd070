// The remote checker base under threads (run under TSan): two paragraphs on the wire at once
// from two threads, with the engine's linguistic mutex free all the while, and both answers
// cached.

#include "test/proofreading/RemoteCheckerTestSupport.hpp"

#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace
{

using namespace remotetest;
using httptest::FakeHttpServer;

TEST(RemoteCheckerConcurrencyTest, TwoParagraphsOnTheWireLeaveTheMutexFree)
{
    Installation installation{Grammalecte};
    FakeHttpServer server;
    installation.set("BaseURL", server.url(""));
    // Held until released: both requests stay on the wire.
    server.script("/gc_text/fr",
                  FakeHttpServer::reply(
                      200,
                      R"({"data":[{"iParagraph":1,"lGrammarErrors":[{"nStart":0,"nEnd":1}]}]})", {},
                      std::chrono::seconds(60)));
    const auto checker = installation.newChecker();

    std::int32_t first = -1;
    std::int32_t second = -1;
    std::thread one([&] { first = check(checker, "first paragraph").Errors.getLength(); });
    std::thread two([&] { second = check(checker, "second paragraph").Errors.getLength(); });
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requests().size() == 2; }));

    // A checker that held the mutex over the exchange would keep this thread out until the
    // server lets go.
    bool locked = false;
    std::thread third(
        [&locked]
        {
            locked = testsupport::waitFor(
                []
                {
                    if (!linguistic::GetLinguMutex().try_lock())
                        return false;
                    linguistic::GetLinguMutex().unlock();
                    return true;
                },
                std::chrono::seconds(10));
        });
    third.join();
    EXPECT_TRUE(locked);

    server.release();
    one.join();
    two.join();
    EXPECT_EQ(1, first);
    EXPECT_EQ(1, second);

    EXPECT_EQ(1, check(checker, "second paragraph").Errors.getLength());
    EXPECT_EQ(1, check(checker, "first paragraph").Errors.getLength());
    EXPECT_EQ(2u, server.requests().size());
}

} // namespace
