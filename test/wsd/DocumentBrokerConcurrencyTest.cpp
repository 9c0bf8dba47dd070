// The document broker across threads: a broker released on the server's thread while tasks
// are queued on its poll, one of them running, and views leaving while the kit's messages for
// them keep arriving.

#include "wsd/DocumentBroker.hpp"

#include "wsd/ClientSession.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testsupport::waitFor;
using wsdtest::FakeKit;
using wsdtest::makeDocumentBroker;
using wsdtest::openView;
using wsdtest::runOnPoll;
using wsdtest::View;

class BrokerThreadsTest : public wsdtest::WsdServerFixture
{
protected:
    kittest::TempDocument _file;
};

TEST_F(BrokerThreadsTest, ReleasedOnTheServerThreadWithTasksQueued)
{
    wsdtest::BrokerOnFakeKit run;
    ASSERT_TRUE(run.start(makeDocumentBroker(_file.url(), 11)));
    // Ours alone from here on.
    std::shared_ptr<DocumentBroker> broker = std::move(run.broker);
    const View view = openView(*broker, "1");
    ASSERT_EQ("", view.error);

    const std::weak_ptr<DocumentBroker> weak = broker;
    DocumentBroker* const self = broker.get();
    std::atomic<bool> running{false};
    // Written by the task, read once the thread that ran it has been joined.
    std::string seenKey;
    std::size_t seenSessions = 0;
    std::atomic<int> ranAfter{0};
    // In flight while the broker is released: it reads the broker after the last reference went.
    ASSERT_TRUE(broker->addCallback(
        [&, self]
        {
            running = true;
            waitFor([&] { return weak.expired(); });
            seenKey = self->getDocKey();
            seenSessions = self->getSessions().getSessionCount();
        }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(broker->addCallback([&] { ++ranAfter; }));
    ASSERT_TRUE(waitFor([&] { return running.load(); }));

    // The server's cleanup drops the last reference; the destructor waits for the thread.
    std::thread server([owned = std::move(broker)]() mutable { owned.reset(); });
    EXPECT_TRUE(waitFor([&] { return weak.expired(); })) << "a queued task kept the broker";
    server.join();

    EXPECT_EQ(RequestDetails::getDocKey(RequestDetails::sanitizeURI(_file.url())), seenKey);
    EXPECT_EQ(1u, seenSessions);
    EXPECT_EQ(0, ranAfter.load());
}

TEST_F(BrokerThreadsTest, ViewsLeaveWhileTheKitsMessagesForThemArrive)
{
    wsdtest::BrokerOnFakeKit run;
    ASSERT_TRUE(run.start(makeDocumentBroker(_file.url(), 12)));
    const std::shared_ptr<DocumentBroker> broker = run.broker;
    FakeKit& kit = *run.kit;
    std::vector<View> views;
    for (const char* id : {"1", "2", "3"})
    {
        views.push_back(openView(*broker, id));
        ASSERT_EQ("", views.back().error);
    }
    ASSERT_TRUE(runOnPoll(*broker->getPoll(),
                          [&]
                          {
                              broker->setLoaded();
                              for (const View& view : views)
                                  view.session->setState(ClientSession::SessionState::LIVE);
                          }));

    // The kit writes on this thread while the broker's thread removes two views; each records
    // how much its page had when it left.
    constexpr int Messages = 300;
    std::atomic<std::size_t> sentAtRemoval[2] = {0, 0};
    std::atomic<int> removed{0};
    for (int i = 0; i < Messages; ++i)
    {
        kit.send("client-" + std::to_string(1 + i % 3) + " one: " + std::to_string(i));
        kit.send("client-all all: " + std::to_string(i));
        if (i == Messages / 3 || i == 2 * Messages / 3)
        {
            const int v = i == Messages / 3 ? 0 : 1;
            const View& leaving = views[v];
            DocumentBroker* const target = broker.get();
            ASSERT_TRUE(broker->addCallback(
                [target, &leaving, &sentAtRemoval, &removed, v]
                {
                    target->getSessions().removeSession(leaving.session);
                    target->getSessions().finalRemoveSession(leaving.session);
                    // On the broker's thread: what it queued before the view left goes out.
                    leaving.session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
                    sentAtRemoval[v] = leaving.handler->sent().size();
                    ++removed;
                }));
        }
    }
    kit.send("client-all all: done");

    const View& last = views[2];
    ASSERT_TRUE(waitFor([&] { return last.hasSent("all: done"); }));
    // The staying view got all of its messages, in order.
    std::vector<std::string> expected;
    for (int i = 0; i < Messages; ++i)
    {
        if (i % 3 == 2)
            expected.push_back("one: " + std::to_string(i));
        expected.push_back("all: " + std::to_string(i));
    }
    expected.push_back("all: done");
    std::vector<std::string> got;
    for (const std::string& message : last.sent())
        if (message.rfind("one: ", 0) == 0 || message.rfind("all: ", 0) == 0)
            got.push_back(message);
    EXPECT_EQ(expected, got);

    // The views that left got nothing after they left.
    ASSERT_TRUE(waitFor([&] { return removed.load() == 2; }));
    for (int v = 0; v < 2; ++v)
        EXPECT_EQ(sentAtRemoval[v].load(), views[v].sent().size()) << v;
    std::size_t sessions = 0;
    ASSERT_TRUE(
        runOnPoll(*broker->getPoll(), [&] { sessions = broker->getSessions().getSessionCount(); }));
    EXPECT_EQ(1u, sessions);
}

TEST_F(BrokerThreadsTest, DumpsTakenWhileTheBrokerWorksHoldNoSecret)
{
    wsdtest::BrokerOnFakeKit run;
    const std::string secret = "secret-token-4711";
    ASSERT_TRUE(run.start(makeDocumentBroker(_file.url() + "?access_token=" + secret, 13)));
    const std::shared_ptr<DocumentBroker> broker = run.broker;
    FakeKit& kit = *run.kit;
    // A loaded document with a view open throughout: the others' leaving does not unload it.
    const View stays = openView(*broker, "stays");
    ASSERT_TRUE(stays.session) << stays.error;
    ASSERT_TRUE(runOnPoll(*broker->getPoll(), [&] { broker->setLoaded(); }));

    // Dumps on this thread while views come and go and the kit's messages arrive.
    std::atomic<bool> done{false};
    std::atomic<int> dumps{0};
    std::atomic<int> leaks{0};
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 40; ++i)
            {
                const View view = openView(*broker, std::to_string(i));
                kit.send("client-" + std::to_string(i) + " one: " + std::to_string(i));
                runOnPoll(*broker->getPoll(),
                          [&]
                          {
                              if (!view.session)
                                  return;
                              std::ostringstream os;
                              view.session->dumpState(os);
                              leaks += os.str().find(secret) != std::string::npos;
                              broker->getSessions().removeSession(view.session);
                              broker->getSessions().finalRemoveSession(view.session);
                          });
            }
            done = true;
        });
    while (!done || dumps < 5)
    {
        const std::string dump = broker->getStateDump();
        EXPECT_NE(std::string::npos, dump.find("\n End DocumentBroker [")) << dump;
        leaks += dump.find(secret) != std::string::npos;
        ++dumps;
    }
    worker.join();
    EXPECT_EQ(0, leaks.load());
}

} // namespace
