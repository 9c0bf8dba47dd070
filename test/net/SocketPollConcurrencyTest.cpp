// Stress: wake-up storms, stops racing producers, dumps while sockets change, shutdown waking
// many loops. Meant to run clean under TSan.

#include "net/SocketPoll.hpp"

#include "NetTestSupport.hpp"
#include "common/SigUtil.hpp"
#include "net/FakeSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

using namespace nettest;

namespace
{

// Puts poll threads under load from many sides at once and then counts what came out. Producer
// threads queue callbacks, sockets and transfers while other threads wake, stop or dump the same
// poll, and atomic counters or per-producer lists record the outcome. Totals are compared only
// after the threads involved have been joined, because counts may still be moving before that.
// Several tests end by checking that no wake-up is left unread in the poll's pipe.
constexpr int Producers = 8;

/// Counts how often it was destroyed, so that every queued callable is accounted for.
struct Token
{
    explicit Token(std::atomic<int>& destroyed) : _destroyed(&destroyed) {}
    // The source gives up its counter, so a token counts once however often it is moved. Copying
    // is deleted because a copy would count a second time.
    Token(Token&& other) noexcept : _destroyed(std::exchange(other._destroyed, nullptr)) {}
    Token(const Token& other) = delete;
    ~Token()
    {
        if (_destroyed)
            ++*_destroyed;
    }
    std::atomic<int>* _destroyed;
};

// Waits for input that never comes and closes itself at the first handlePoll after closeSoon is
// set. The flag is atomic because it is set from a thread other than the polling one.
class IdleSocket : public Socket
{
public:
    explicit IdleSocket(int fd) : Socket(fd, Socket::Type::Unix, std::chrono::steady_clock::now())
    {
    }
    int getPollEvents(TimePoint, std::int64_t&) override { return POLLIN; }
    void handlePoll(SocketDisposition& disposition, TimePoint, int) override
    {
        if (closeSoon.load())
            disposition.setClosed();
    }
    std::atomic<bool> closeSoon{false};
};

} // namespace

TEST(SocketPollConcurrencyTest, WakeupStormRunsEveryCallbackOnceInProducerOrder)
{
    SocketPoll poll("storm_poll");
    ASSERT_TRUE(poll.startThread());

    constexpr int PerProducer = 2000;
    std::vector<std::vector<int>> seen(Producers); // touched on the poll thread only
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p)
        producers.emplace_back(
            [&, p]
            {
                for (int i = 0; i < PerProducer; ++i)
                {
                    EXPECT_TRUE(poll.addCallback(
                        [&seen, &ran, p, i]
                        {
                            seen[p].push_back(i);
                            ++ran;
                        }));
                    // Extra wake-ups at uneven intervals, 286 from this line and 21 global ones
                    // per producer, hit the poll while callbacks are being queued. They must
                    // neither repeat nor drop a callback.
                    if (i % 7 == 0)
                        poll.wakeup();
                    if (i % 97 == 0)
                        SocketPoll::wakeupAllPolls();
                }
            });
    for (std::thread& t : producers)
        t.join();

    ASSERT_TRUE(waitFor([&] { return ran.load() == Producers * PerProducer; }));
    // Joining comes before reading seen, which has no lock: the join makes the poll thread's
    // writes visible here.
    poll.joinThread();
    for (int p = 0; p < Producers; ++p)
    {
        ASSERT_EQ(static_cast<std::size_t>(PerProducer), seen[p].size());
        // Order is promised within one producer only; callbacks of different producers may
        // interleave freely.
        for (int i = 0; i < PerProducer; ++i)
            ASSERT_EQ(i, seen[p][i]);
    }
    EXPECT_TRUE(nothingQueued(poll.getWakeupReadFD()));
}

TEST(SocketPollConcurrencyTest, StopRacingProducersLosesNothingSilently)
{
    // Where the stop falls among the producers' calls depends on scheduling, so the race is run
    // many times.
    for (int round = 0; round < 20; ++round)
    {
        auto poll = std::make_shared<SocketPoll>("race_poll");
        auto target = std::make_shared<SocketPoll>("race_target");
        ASSERT_TRUE(poll->startThread());

        std::atomic<int> accepted{0}, ran{0}, destroyed{0};
        std::atomic<int> transfersQueued{0}, transfersCompleted{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> producers;
        for (int p = 0; p < Producers; ++p)
            producers.emplace_back(
                [&, p]
                {
                    // Holds the producers back until go is set, so that they and the stopper start
                    // close together.
                    while (!go)
                        std::this_thread::yield();
                    std::deque<Pipe> pipes;
                    for (int i = 0; i < 200; ++i)
                    {
                        Token token(destroyed);
                        // The shared_ptr keeps the lambda copyable although Token is not. The
                        // local token is empty after the move, so each iteration adds exactly one
                        // to destroyed, whether the callback runs, is discarded or is refused.
                        if (poll->addCallback([&ran, t = std::make_shared<Token>(std::move(token))]
                                              { ++ran; }))
                            ++accepted;
                        // Each producer transfers 20 of its 200 rounds, at an offset of its own,
                        // so the transfers are spread between the callbacks.
                        if (i % 10 == p % 10)
                        {
                            auto socket = std::make_shared<IdleSocket>(pipes.emplace_back().a());
                            poll->insertNewSocket(socket);
                            // Only transfers that were accepted are counted, and the completion
                            // counts success and failure alike, so the two totals must match in
                            // the end.
                            if (poll->queueTransfer(
                                    socket, target, [](const std::shared_ptr<Socket>&) {},
                                    [&transfersCompleted](bool) { ++transfersCompleted; }))
                                ++transfersQueued;
                        }
                    }
                });

        std::thread stopper(
            [&]
            {
                while (!go)
                    std::this_thread::yield();
                std::this_thread::yield();
                poll->joinThread();
            });
        go = true;
        for (std::thread& t : producers)
            t.join();
        stopper.join();
        poll->joinThread();
        // A transfer completes on its target's thread, which the first transfer started: its
        // stop runs or fails every arrival still queued there.
        target->joinThread();

        // Every callable was destroyed exactly once: after running, or discarded at the stop
        // (refused ones are destroyed by the refusal).
        EXPECT_EQ(Producers * 200, destroyed.load());
        // Not an equality: the stop may discard callbacks that had been accepted but had not run
        // yet.
        EXPECT_LE(ran.load(), accepted.load());
        // Every queued transfer came to an end: a socket handed over before the stop arrives
        // on the target's own thread (started by the move), or fails when the target stops.
        target->joinThread();
        EXPECT_EQ(transfersQueued.load(), transfersCompleted.load());
        EXPECT_TRUE(nothingQueued(poll->getWakeupReadFD()));
    }
}

TEST(SocketPollConcurrencyTest, DumpWhileSocketsComeAndGo)
{
    SocketPoll poll("dump_poll");
    ASSERT_TRUE(poll.startThread());
    std::atomic<bool> done{false};

    std::thread churn(
        [&]
        {
            std::deque<Pipe> pipes;
            for (int i = 0; i < 300; ++i)
            {
                auto socket = std::make_shared<IdleSocket>(pipes.emplace_back().a());
                poll.insertNewSocket(socket);
                // Every second socket is told to close after it was handed over, so removals
                // overlap with insertions and dumps. The others stay until the poll is stopped.
                if (i % 2)
                    socket->closeSoon = true;
                poll.wakeup();
            }
            done = true;
        });

    int dumps = 0;
    // At least five dumps are taken, even if the other thread finishes first.
    while (!done || dumps < 5)
    {
        std::ostringstream os;
        poll.dumpState(os);
        EXPECT_NE(std::string::npos, os.str().find("Done SocketPoll [dump_poll]"));
        ++dumps;
    }
    churn.join();
    poll.joinThread();
}

TEST(SocketPollConcurrencyTest, TerminationEndsEveryLoopAtOnce)
{
    std::vector<std::unique_ptr<TerminatingPoll>> polls;
    for (int i = 0; i < 6; ++i)
    {
        polls.push_back(std::make_unique<TerminatingPoll>("term_" + std::to_string(i)));
        ASSERT_TRUE(polls.back()->startThread());
    }
    std::thread flagger([] { SigUtil::setTerminationFlag(); });
    flagger.join();
    // No poll has been asked to stop by itself, so a loop that ends within the wait did so because
    // of the flag.
    for (auto& poll : polls)
        EXPECT_TRUE(waitFor([&] { return !poll->isAlive(); }, std::chrono::seconds(10)));
    // The flag is shared by the whole process. Clearing it before the waits could leave a loop
    // running that had not seen it yet; leaving it set would end the polls of later tests.
    SigUtil::resetTerminationFlags();
    for (auto& poll : polls)
    {
        poll->joinThread();
        EXPECT_TRUE(nothingQueued(poll->getWakeupReadFD()));
    }
}
