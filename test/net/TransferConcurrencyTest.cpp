// Stress: sockets moving between poll threads (queued transfers and takeSocket) while messages
// flow through them. Meant to run clean under TSan.

#include "net/SocketPoll.hpp"

#include "NetTestSupport.hpp"
#include "net/FakeSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace nettest;

namespace
{

struct Moving
{
    explicit Moving(int fd, const std::string& id) : endpoint(fd, id) {}
    Endpoint endpoint;
    std::atomic<int> at{0}; ///< index of the poll that holds it
    std::atomic<bool> inTransit{false};
    std::atomic<int> moves{0};
};

} // namespace

TEST(TransferConcurrencyTest, SocketsMoveBetweenPollsWhileMessagesFlow)
{
    constexpr int PollCount = 3;
    constexpr int SocketCount = 6;
    constexpr int MessagesPerSocket = 300;

    std::vector<std::shared_ptr<SocketPoll>> polls;
    for (int i = 0; i < PollCount; ++i)
    {
        polls.push_back(std::make_shared<SocketPoll>("move_" + std::to_string(i)));
        ASSERT_TRUE(polls.back()->startThread());
    }
    // The last poll pulls sockets to itself with takeSocket; only it ever blocks in one.
    const int puller = PollCount - 1;

    std::vector<Pipe> pipes(SocketCount);
    std::vector<std::unique_ptr<Moving>> sockets;
    for (int i = 0; i < SocketCount; ++i)
    {
        sockets.push_back(std::make_unique<Moving>(pipes[i].a(), std::to_string(i)));
        ASSERT_TRUE(polls[0]->insertNewSocket(sockets.back()->endpoint.socket));
    }

    std::atomic<bool> writing{true};
    std::thread writer(
        [&]
        {
            for (int n = 0; n < MessagesPerSocket; ++n)
            {
                for (int i = 0; i < SocketCount; ++i)
                    writePacket(pipes[i].b(), std::to_string(n));
                if (n % 16 == 0)
                    std::this_thread::yield();
            }
            writing = false;
        });

    // The mover goes on until the messages are written and every socket has moved at least once
    // on average, so that a fast writer cannot end the test before anything moved. It gives up
    // at the deadline (the checks below then fail) rather than hang.
    std::atomic<int> failures{0};
    std::atomic<int> moved{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread mover(
        [&]
        {
            unsigned seed = 12345;
            while ((writing || moved.load() < SocketCount) &&
                   std::chrono::steady_clock::now() < deadline)
            {
                seed = seed * 1103515245 + 12345;
                Moving& m = *sockets[(seed >> 8) % SocketCount];
                if (m.inTransit.exchange(true))
                    continue;
                const int from = m.at.load();
                int to = static_cast<int>((seed >> 16) % PollCount);
                if (to == from)
                    to = (to + 1) % PollCount;

                auto arrived = [&m, &moved, to](const std::shared_ptr<Socket>&)
                {
                    m.at = to;
                    ++m.moves;
                    ++moved;
                    m.inTransit = false;
                };
                if (to == puller && (seed & 1))
                {
                    std::shared_ptr<SocketPoll> source = polls[from];
                    std::shared_ptr<SocketPoll> target = polls[to];
                    std::shared_ptr<Socket> socket = m.endpoint.socket;
                    // takeSocket's own move function does nothing: the arrival is noted afterwards.
                    const bool queued = target->addCallback(
                        [source, target, socket, &m, &moved, &failures, to]
                        {
                            if (!SocketPoll::takeSocket(source, target, socket))
                            {
                                ++failures;
                                m.inTransit = false;
                                return;
                            }
                            // The socket's arrival is queued on this poll by now; this runs after
                            // it, and the socket is polled (and can move on) from the pass after
                            // that.
                            target->addCallback(
                                [&m, &moved, to]
                                {
                                    m.at = to;
                                    ++m.moves;
                                    ++moved;
                                    m.inTransit = false;
                                });
                        });
                    if (!queued)
                        m.inTransit = false;
                }
                else if (!polls[from]->queueTransfer(m.endpoint.socket, polls[to], arrived,
                                                     [&m, &failures](bool ok)
                                                     {
                                                         if (!ok)
                                                         {
                                                             ++failures;
                                                             m.inTransit = false;
                                                         }
                                                     }))
                    m.inTransit = false;
                std::this_thread::yield();
            }
        });

    writer.join();
    mover.join();

    for (int i = 0; i < SocketCount; ++i)
        ASSERT_TRUE(
            waitFor([&] { return sockets[i]->endpoint.session->count() == MessagesPerSocket; }))
            << "socket " << i << " got " << sockets[i]->endpoint.session->count();
    ASSERT_TRUE(waitFor(
        [&]
        {
            for (auto& m : sockets)
                if (m->inTransit)
                    return false;
            return true;
        }));

    for (auto& poll : polls)
        poll->joinThread();

    int totalMoves = 0;
    for (int i = 0; i < SocketCount; ++i)
    {
        const std::vector<std::string> got = sockets[i]->endpoint.session->messages();
        for (int n = 0; n < MessagesPerSocket; ++n)
            ASSERT_EQ(std::to_string(n), got[n]) << "socket " << i;
        totalMoves += sockets[i]->moves.load();
    }
    EXPECT_GE(totalMoves, SocketCount);
    EXPECT_EQ(0, failures.load());
}
