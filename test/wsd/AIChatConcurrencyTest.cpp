// The AI chat session's replies against a document that closes while a POST is in flight: the
// transport's thread completes the round while, or after, the broker winds down. The reply is
// dropped, no page gets an error after the close, and the completion holds nothing that would be
// destroyed on the transport's thread.

#include "wsd/AIChatSession.hpp"

#include "common/ProcUtil.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{

class AIChatConcurrencyTest : public wsdtest::WsdServerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WsdServerFixture::SetUp());
        setAIHttpTransport(
            [this](const std::string&, const std::string&, std::string, int,
                   AIHttpCompletion onDone)
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _pending.push_back(std::move(onDone));
            });
    }

    void TearDown() override
    {
        setAIHttpTransport(nullptr);
        WsdServerFixture::TearDown();
    }

    std::size_t pending()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pending.size();
    }

    /// Completes every POST so far on a thread named as the transport names its own.
    std::thread completeOnTransportThread()
    {
        std::vector<AIHttpCompletion> calls;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            calls.swap(_pending);
        }
        return std::thread(
            [calls = std::move(calls)]() mutable
            {
                ProcUtil::setThreadName("aihttp");
                for (AIHttpCompletion& onDone : calls)
                    onDone(500, "{}");
                calls.clear();
            });
    }

    std::mutex _mutex;
    std::vector<AIHttpCompletion> _pending;
    kittest::TempDocument _file;
};

TEST_F(AIChatConcurrencyTest, DocumentClosingDuringAPostDropsTheReply)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        wsdtest::BrokerOnFakeKit run;
        ASSERT_TRUE(run.start(wsdtest::makeDocumentBroker(_file.url(), 11 + round)));
        wsdtest::View view = wsdtest::openView(*run.broker, "21");
        ASSERT_EQ("", view.error);
        ASSERT_TRUE(wsdtest::runOnPoll(
            *run.broker->getPoll(),
            [&]
            {
                view.session->setAIProviderForTest("sk", "m", "https://ai.example");
                view.session->getAIChatSession().handleAction(
                    "aichat: {\"requestId\":\"c\",\"messages\":[{\"role\":\"user\","
                    "\"content\":\"hi\"}]}");
            }));
        ASSERT_TRUE(testsupport::waitFor([&] { return pending() == 1; }));

        const std::weak_ptr<ClientSession> weakSession = view.session;
        view = {};
        std::thread transport;
        if (round == 1)
            transport = completeOnTransportThread(); // races with the broker's end
        run.stop();
        // Nothing of the round keeps the session: it went with its broker.
        EXPECT_TRUE(weakSession.expired());
        if (round == 0)
            transport = completeOnTransportThread();
        transport.join();
        // The session is gone, so no reply reached its page after the close.
        EXPECT_TRUE(weakSession.expired());
    }
}

} // namespace
