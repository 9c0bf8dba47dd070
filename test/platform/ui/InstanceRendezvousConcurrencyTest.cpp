// The mailbox's listener thread under load: hand-overs from several threads at once each get
// their own answer, and the rendezvous goes while its listener still waits for the window.

#include "platform/ui/InstanceRendezvous.hpp"

#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"
#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ui::InstanceRendezvous;

// The thread that runs a test makes the window here, so the listener's sends wait in that thread's
// queue and need it to pump, or `_first` to go, before they are answered. `_first` holds the lock
// and listens from construction on, so senders can start at once.
class InstanceRendezvousConcurrencyTest : public testing::Test
{
protected:
    InstanceRendezvousConcurrencyTest()
    {
        _window = _recorder.create();
        _recorder.on(ui::WM_COPYDATA,
                     [](ui::Message& message) -> ui::LResult
                     {
                         const ui::CopyData* data = message.payload.get<ui::CopyData>();
                         // Twice the number sent, so each sender can tell its own answer from
                         // another's: "203" gives 406.
                         return data != nullptr ? std::stoi(data->data) * 2 : -1;
                     });
        EXPECT_EQ(InstanceRendezvous::Lock::Acquired,
                  _first->acquire(std::chrono::milliseconds(0)));
        EXPECT_TRUE(_first->listen(_platform, _window));
    }

    testsupport::TempFolder _folder{"tvrendezvousc"};
    ui::HeadlessPlatform _platform;
    uitest::Recorder _recorder{_platform, u"HiddenOwner"};
    ui::WindowHandle _window = 0;
    // Declared last so that it is destroyed first, while the window, the platform and the folder
    // its listener works with still exist.
    std::unique_ptr<InstanceRendezvous> _first =
        std::make_unique<InstanceRendezvous>(u"App /data", _folder.path("run"));
};

TEST_F(InstanceRendezvousConcurrencyTest, HandOversFromManyThreadsEachGetTheirOwnAnswer)
{
    constexpr int Threads = 4;
    constexpr int Each = 8;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < Threads; ++t)
    {
        senders.emplace_back(
            [&, t]
            {
                const InstanceRendezvous second(u"App /data", _folder.path("run"));
                for (int i = 0; i < Each; ++i)
                {
                    // Distinct for every hand-over, as `Each` is below 100: the last of thread 3
                    // sends 307 and expects 614.
                    const int value = t * 100 + i;
                    const InstanceRendezvous::HandOverResult result =
                        second.handOver(1, std::to_string(value), std::chrono::seconds(20));
                    if (result.outcome != InstanceRendezvous::HandOver::Answered ||
                        result.answer != value * 2)
                        wrong.fetch_add(1);
                }
                finished.fetch_add(1);
                _platform.wake();
            });
    }
    // Pumping comes before the joins: the senders block until this thread's window answers, so
    // joining first would leave them waiting for their timeouts.
    _platform.runLoop([&] { return finished.load() == Threads; });
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(InstanceRendezvousConcurrencyTest, GoingWhileTheListenerWaitsForTheWindowAnswersItFirst)
{
    std::atomic<bool> done{false};
    InstanceRendezvous::HandOverResult result;
    std::thread sender(
        [&]
        {
            const InstanceRendezvous second(u"App /data", _folder.path("run"));
            result = second.handOver(1, "21", std::chrono::seconds(20));
            done = true;
        });
    // The listener's send waits in this thread's queue, which nothing pumps yet.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return _platform.queuedForTest(std::this_thread::get_id()) == 1; }));
    // The loop never runs in this test, so the queued send has to be answered while the rendezvous
    // is destroyed. The 42 checked below shows that the window's handler really ran on "21".
    _first.reset();
    sender.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(InstanceRendezvous::HandOver::Answered, result.outcome);
    EXPECT_EQ(42, result.answer);
}

} // namespace
