// The outgoing queue across threads: the broker's thread queues while another thread writes the
// queue out and a third dumps it; nothing is lost, reordered or written twice.

#include "wsd/ClientSession.hpp"

#include "wsd/DocumentBroker.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Starts a broker with its fake kit for each test, so that tasks handed to the broker can overlap
// with work on the test's own threads.
class ClientSessionQueueThreadsTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure inside the base set-up only returns from that function; the macro ends
        // this one too, so no broker is started on a half-made server.
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        ASSERT_TRUE(_run.start(wsdtest::makeDocumentBroker(_file.url(), 8)));
    }

    void TearDown() override
    {
        // The broker stops before the base class takes down the server fixture it was started on.
        _run.stop();
        WsdServerFixture::TearDown();
    }

    kittest::TempDocument _file;
    wsdtest::BrokerOnFakeKit _run;
};

TEST_F(ClientSessionQueueThreadsTest, BrokerQueuesWhileAnotherThreadWritesAndDumps)
{
    const wsdtest::View view = wsdtest::openView(*_run.broker, "1");
    ASSERT_TRUE(view.session);
    const std::shared_ptr<ClientSession> session = view.session;

    // Dumping before the messages come, so that it overlaps the queueing and the writing.
    std::atomic<bool> stop{false};
    // Counts just the dumps whose text has the queue size line, so a dump that wrote something
    // else does not pass for progress.
    std::atomic<std::size_t> dumps{0};
    std::thread dumper(
        [&]
        {
            while (!stop)
            {
                std::ostringstream os;
                session->getSenderQueue().dumpState(os);
                dumps += os.str().find("queue size: ") != std::string::npos;
            }
        });
    // Kept in a variable and asserted after the join: an ASSERT here would return while `dumper`
    // is joinable, and its destructor would call std::terminate.
    const bool dumping = testsupport::waitFor([&] { return dumps.load() > 0; });

    constexpr int Messages = 2000;
    std::atomic<bool> queued{false};
    const bool added =
        dumping && _run.broker->addCallback(
                       [session, &queued]
                       {
                           for (int i = 0; i < Messages; ++i)
                           {
                               session->sendTextFrame("m: " + std::to_string(i));
                               // Replaced while queued, or written before the next one comes.
                               if (i % 10 == 0)
                                   session->sendTextFrame("setpart: part=" + std::to_string(i));
                           }
                           // Set after the last send. The callback holds this flag by reference,
                           // and the loop below does not end before it is set, so the local
                           // outlives its use there.
                           queued = true;
                       });

    // `queued` is read before the queue is looked at. Once it is true nothing more will be added,
    // so an empty queue is then final; the other order could miss messages queued between the two
    // reads.
    while (added && (!queued || session->hasQueuedMessages()))
        session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
    stop = true;
    dumper.join();
    ASSERT_TRUE(dumping);
    ASSERT_TRUE(added);
    EXPECT_GT(dumps.load(), 0u);

    std::vector<std::string> texts;
    std::string lastPart;
    for (const std::string& message : view.handler->sent())
    {
        if (message.rfind("m: ", 0) == 0)
            texts.push_back(message);
        else if (message.rfind("setpart: ", 0) == 0)
            lastPart = message;
    }
    ASSERT_EQ(static_cast<std::size_t>(Messages), texts.size());
    for (int i = 0; i < Messages; ++i)
        EXPECT_EQ("m: " + std::to_string(i), texts[i]);
    // Parts are sent for 0, 10, 20 and so on, the last below 2000 being 1990. How many of them
    // reach the page depends on timing, so just the last is checked.
    EXPECT_EQ("setpart: part=1990", lastPart);
    EXPECT_EQ(0u, session->getSenderQueue().getTotalBytes());
}

} // namespace
