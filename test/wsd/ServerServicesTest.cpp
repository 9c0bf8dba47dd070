// The broker and its sessions reach the server only through the installed services: a fake
// installed in their place gets the broker's kit request, the wake-up after it failed, and the
// sessions' count.

#include "wsd/ServerServices.hpp"

#include "common/Log.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/RequestDetails.hpp"

#include "test/WaitFor.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

/// Services that give no kit and record what was asked of them (on any thread).
class FakeServerServices final : public ServerServices
{
public:
    struct KitRequest
    {
        std::shared_ptr<SocketPoll> destPoll;
        std::string configId;
        unsigned appDocId = 0;
    };

    std::shared_ptr<ChildProcess> getNewChild_Blocks(const std::shared_ptr<SocketPoll>& destPoll,
                                                     const std::string& configId,
                                                     unsigned appDocId) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _kitRequests.push_back(KitRequest{destPoll, configId, appDocId});
        return nullptr;
    }

    void wakePrisonerPoll() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_wakeups;
    }

    std::vector<KitRequest> kitRequests()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _kitRequests;
    }

    int wakeups()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _wakeups;
    }

private:
    std::mutex _mutex;
    std::vector<KitRequest> _kitRequests;
    int _wakeups = 0;
};

/// Installs the fake for the test and the server's services again after it.
class ServerServicesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        _previous = &ServerServices::get();
        ServerServices::install(&_services);
    }

    void TearDown() override { ServerServices::install(_previous); }

    FakeServerServices _services;

private:
    ServerServices* _previous = nullptr;
};

TEST_F(ServerServicesTest, BrokerAsksThemForItsKitAndWakesTheirKitPollWhenNoneCame)
{
    const auto broker = wsdtest::makeDocumentBroker("file:///tmp/services.odt", 7, "mine");
    // The first try starts the wait, the check after it finds the wait over.
    const DocumentBroker::Clock::time_point t0 = DocumentBroker::Clock::now();
    auto readings = std::make_shared<std::atomic<int>>(0);
    broker->setClockForTest([t0, readings] { return t0 + (++*readings > 1 ? 26s : 0s); });

    ASSERT_TRUE(broker->startThread());
    ASSERT_TRUE(testsupport::waitFor([&] { return !broker->getPoll()->isAlive(); }));
    EXPECT_EQ("Failed to get new child.", broker->getCloseReason());

    const std::vector<FakeServerServices::KitRequest> requests = _services.kitRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(broker->getPoll(), requests[0].destPoll);
    EXPECT_EQ("mine", requests[0].configId);
    EXPECT_EQ(7u, requests[0].appDocId);
    EXPECT_EQ(1, _services.wakeups());
}

TEST_F(ServerServicesTest, SessionsCountThemselvesInThem)
{
    const std::string uri = "file:///tmp/services.odt";
    const auto broker = wsdtest::makeDocumentBroker(uri);
    const auto makeSession = [&](const std::string& id)
    {
        return std::make_shared<ClientSession>(nullptr, id, broker, broker->getPublicUri(), false,
                                               RequestDetails(uri));
    };

    auto one = makeSession("1");
    auto two = makeSession("2");
    EXPECT_EQ(2, _services.numConnections());
    one.reset();
    EXPECT_EQ(1, _services.numConnections());
    two.reset();
    EXPECT_EQ(0, _services.numConnections());
}

} // namespace
