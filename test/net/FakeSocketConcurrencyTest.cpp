// Emulated sockets under load: client threads connect, write, poll, read and close
// many connections to one listener; an acceptor hands each accepted socket to one
// of several echo threads (woken through an emulated pipe, as a socket poll is);
// a bystander sleeps in wait-any throughout. Every packet must arrive exactly once
// and in order in each direction, and the whole run must end (watchdog).

#include "net/FakeSocket.h"
#include "test/net/FakeSocketTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace nettest;

namespace
{

// Drives the emulated socket calls from several kinds of thread at once and checks the traffic by
// its content. A client builds each packet from a connection id and a sequence number, the
// acceptor deals the matching descriptor to an echo thread, that thread checks the packet and
// writes it back, and the client checks it again. The threads share a failure log and atomic
// counters. The order at the end matters: clients and acceptor are joined, then the closed
// connections are awaited, and after that the echo threads are stopped.
constexpr int Clients = 8;
constexpr int EchoThreads = 4;
constexpr int ConnectionsPerClient = 50;
constexpr int PacketsPerConnection = 32;
// 8 clients with 50 connections each make 400; at 32 packets per connection, 12,800 packets must
// be counted in each direction.
constexpr int TotalConnections = Clients * ConnectionsPerClient;
// Longer than the 60-second polls and the 120-second wait for closed connections, so that those
// can report their own failure before the watchdog aborts the process.
constexpr auto WatchdogLimit = std::chrono::seconds(240);

// First failure wins; later ones are only counted.
class Failures
{
public:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_count++ == 0)
            _first = what;
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }
    std::string first() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _first;
    }

private:
    // Mutable so that the const getters can lock it too.
    mutable std::mutex _mutex;
    int _count = 0;
    std::string _first;
};

// A packet: connection id, sequence number, then a payload derived from both.
std::string makePacket(std::uint32_t connection, std::uint32_t seq)
{
    // Sizes run from 8 to 3007 bytes, header included, so no packet is empty. Connection 1002 with
    // seq 3 gives (393 + 7014) % 3000 = 1407 payload bytes, a packet of 1415.
    const std::size_t payload = (seq * 131u + connection * 7u) % 3000u;
    std::string packet(8 + payload, '\0');
    std::memcpy(packet.data(), &connection, 4);
    std::memcpy(packet.data() + 4, &seq, 4);
    for (std::size_t i = 0; i < payload; ++i)
        packet[8 + i] = static_cast<char>(connection + seq + i);
    return packet;
}

// Takes id and number from the first 8 bytes, rebuilds the packet from them and compares the
// whole, so a wrong length, a changed byte or two packets run together are all caught. Below 8
// bytes the outputs stay unset.
bool parsePacket(const std::string& packet, std::uint32_t& connection, std::uint32_t& seq)
{
    if (packet.size() < 8)
        return false;
    std::memcpy(&connection, packet.data(), 4);
    std::memcpy(&seq, packet.data() + 4, 4);
    return packet == makePacket(connection, seq);
}

// Reads one whole packet, sized by the available length; false when nothing is
// there yet. An empty result is the end of the stream (the test sends no empty
// packets).
bool readWhole(int fd, std::string& packet)
{
    const ssize_t length = fakeSocketAvailableDataLength(fd);
    if (length < 0)
        return false;
    // The buffer must hold the whole packet, because a read into a smaller one fails. Only one
    // thread may read a descriptor this way, or another could take the measured packet between the
    // two calls.
    packet.resize(static_cast<std::size_t>(length));
    const ssize_t n = fakeSocketRead(fd, packet.data(), packet.size());
    if (n < 0)
        return false;
    packet.resize(static_cast<std::size_t>(n));
    return true;
}

// Echoes packets on one thread of its own for the connections handed to it. stop() must run before
// destruction, because destroying a joinable std::thread terminates the process.
class EchoThread
{
public:
    EchoThread(Failures& failures, std::atomic<int>& closedConnections,
               std::atomic<long>& packetsSeen)
        : _failures(failures), _closedConnections(closedConnections), _packetsSeen(packetsSeen)
    {
        // The pipe has to exist before the thread starts, since run() polls its read end.
        if (fakeSocketPipe2(_wakeup) != 0)
            failures.add("wake-up pipe");
        _thread = std::thread([this] { run(); });
    }

    // Any thread.
    void add(int fd)
    {
        {
            // The descriptor is queued before the wake-up byte is written. The other way round,
            // run() could drain the byte, find the list empty and sleep with the descriptor still
            // waiting.
            std::lock_guard<std::mutex> lock(_mutex);
            _incoming.push_back(fd);
        }
        wake();
    }

    // Sets the flag before the wake-up so that the woken loop sees it, and closes the pipe only
    // after the join, because run() uses it until then.
    void stop()
    {
        _stop = true;
        wake();
        _thread.join();
        fakeSocketClose(_wakeup[0]);
        fakeSocketClose(_wakeup[1]);
    }

private:
    struct Peer
    {
        std::uint32_t connection = 0;
        std::uint32_t nextSeq = 0;
    };

    void wake()
    {
        if (fakeSocketWrite(_wakeup[1], "w", 1) != 1)
            _failures.add("wake-up write");
    }

    // Each round takes over new descriptors, polls, drains the pipe and then serves the ready
    // peers. The peers map is local to this thread, so it needs no lock.
    void run()
    {
        std::map<int, Peer> peers;
        std::vector<pollfd> entries;
        std::string packet;
        while (!_stop)
        {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                for (int fd : _incoming)
                    peers.emplace(fd, Peer());
                _incoming.clear();
            }
            // Slot 0 is the wake-up pipe and the peers follow from slot 1. The serving loop walks
            // this snapshot, so erasing from peers does not disturb it.
            entries.assign(1, pollfd{_wakeup[0], POLLIN, 0});
            for (const auto& [fd, peer] : peers)
                entries.push_back(pollfd{fd, POLLIN, 0});
            // Without a timeout, an idle thread relies on the pipe: a descriptor queued after
            // _incoming was emptied has its byte there and ends this wait.
            if (fakeSocketPoll(entries.data(), static_cast<int>(entries.size()), -1) <= 0)
            {
                _failures.add("echo poll");
                return;
            }
            // Several wake-ups may have piled up. Draining them loses nothing, as each byte was
            // written after its descriptor or the stop flag was set, and both are looked at before
            // the next poll.
            if (entries[0].revents & POLLIN)
                while (readWhole(_wakeup[0], packet) && !packet.empty())
                {
                }
            for (std::size_t i = 1; i < entries.size(); ++i)
            {
                if (entries[i].revents == 0)
                    continue;
                // POLLIN alone or with POLLHUP passes the check below; POLLHUP without POLLIN is
                // recorded as a failure.
                const int fd = entries[i].fd;
                // A client's shutdown adds POLLHUP.
                if ((entries[i].revents & ~POLLHUP) != POLLIN)
                    _failures.add("echo revents " + std::to_string(entries[i].revents));
                Peer& peer = peers[fd];
                while (readWhole(fd, packet))
                {
                    if (packet.empty())
                    {
                        // End of stream: the client is done.
                        if (peer.nextSeq != PacketsPerConnection)
                            _failures.add("server saw end after " + std::to_string(peer.nextSeq));
                        // The number may be given out again once closed, even to this same thread.
                        // The new connection then waits in _incoming until the next round, when
                        // the old entry is gone; emplace would otherwise keep the old Peer and its
                        // count.
                        fakeSocketClose(fd);
                        peers.erase(fd);
                        ++_closedConnections;
                        // peer refers to the erased entry, so the loop must not go round again.
                        break;
                    }
                    std::uint32_t connection, seq;
                    if (!parsePacket(packet, connection, seq))
                        _failures.add("server got a corrupt packet");
                    // The first packet fixes the id that the rest of the connection must carry.
                    if (peer.nextSeq == 0)
                        peer.connection = connection;
                    if (connection != peer.connection || seq != peer.nextSeq)
                        _failures.add("server got packet out of order");
                    ++peer.nextSeq;
                    ++_packetsSeen;
                    if (fakeSocketWrite(fd, packet.data(), packet.size()) !=
                        static_cast<ssize_t>(packet.size()))
                        _failures.add("echo write, errno " + std::to_string(errno));
                }
            }
        }
        // Leaves nothing open when the thread is stopped with connections still unfinished.
        for (const auto& [fd, peer] : peers)
            fakeSocketClose(fd);
    }

    Failures& _failures;
    std::atomic<int>& _closedConnections;
    std::atomic<long>& _packetsSeen;
    int _wakeup[2] = {-1, -1};
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::vector<int> _incoming;
    std::thread _thread;
};

// Works through its connections one after another. A failed connect or poll gives up the remaining
// ones, so the final totals fall short as well.
void runClient(int clientIndex, int listener, Failures& failures, std::atomic<long>& echoesSeen)
{
    std::string packet;
    for (int c = 0; c < ConnectionsPerClient; ++c)
    {
        // Unique while a client has at most 1000 connections: client 7 uses 7000 to 7049.
        const std::uint32_t connection = static_cast<std::uint32_t>(clientIndex * 1000 + c);
        const int fd = fakeSocketSocket();
        if (fakeSocketConnect(fd, listener) != 0)
        {
            failures.add("connect, errno " + std::to_string(errno));
            return;
        }
        if (fakeSocketPeer(fd) != fd + 1)
            failures.add("accepted descriptor is not the connector's + 1");

        std::uint32_t sent = 0, received = 0;
        while (received < PacketsPerConnection)
        {
            // Bursts of 1 to 4 packets, then their echoes.
            const std::uint32_t burst = 1 + (connection + sent) % 4;
            // Connection 1002 starts with 1 + 1002 % 4 = 3 packets, then sends 2, then 4 at a
            // time; at 29 sent, the limit cuts the last burst to 3.
            for (std::uint32_t i = 0; i < burst && sent < PacketsPerConnection; ++i, ++sent)
            {
                const std::string out = makePacket(connection, sent);
                if (fakeSocketWrite(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                    failures.add("client write, errno " + std::to_string(errno));
            }
            // A burst's echoes are all collected before the next one, so at most 4 packets of a
            // connection are under way.
            while (received < sent)
            {
                pollfd entry{fd, POLLIN, 0};
                if (fakeSocketPoll(&entry, 1, 60000) != 1 || entry.revents != POLLIN)
                {
                    failures.add("client poll");
                    fakeSocketClose(fd);
                    return;
                }
                while (readWhole(fd, packet))
                {
                    std::uint32_t from, seq;
                    if (packet.empty() || !parsePacket(packet, from, seq) || from != connection ||
                        seq != received)
                        failures.add("client got a wrong echo");
                    ++received;
                    ++echoesSeen;
                }
            }
        }
        // Half end with a shutdown first, half with a plain close.
        if (c % 2 == 0 && fakeSocketShutdown(fd) != 0)
            failures.add("client shutdown");
        if (fakeSocketClose(fd) != 0)
            failures.add("client close");
    }
}

TEST(FakeSocketConcurrencyTest, ManyConnectionsEveryPacketOnceAndInOrder)
{
    Failures failures;
    std::atomic<int> closedConnections{0};
    std::atomic<long> packetsSeen{0}, echoesSeen{0};

    // A deadlock must fail the test, not hang it.
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock<std::mutex> lock(doneMutex);
            if (!doneCv.wait_for(lock, WatchdogLimit, [&] { return done; }))
            {
                std::fprintf(stderr, "watchdog: no progress; %d connections closed, %ld echoes\n",
                             closedConnections.load(), echoesSeen.load());
                fakeSocketDumpState();
                std::abort();
            }
        });

    const int listener = fakeSocketSocket();
    ASSERT_EQ(0, fakeSocketListen(listener));

    // Held by pointer because an EchoThread cannot move: it has a mutex, and its thread has
    // captured this.
    std::vector<std::unique_ptr<EchoThread>> echo;
    for (int i = 0; i < EchoThreads; ++i)
        echo.push_back(std::make_unique<EchoThread>(failures, closedConnections, packetsSeen));

    std::thread acceptor(
        [&]
        {
            for (int accepted = 0; accepted < TotalConnections;)
            {
                pollfd entry{listener, POLLIN, 0};
                const int n = fakeSocketPoll(&entry, 1, 60000);
                if (n != 1 || entry.revents != POLLIN)
                {
                    failures.add("acceptor poll");
                    return;
                }
                const int fd = fakeSocketAccept4(listener);
                if (fd < 0)
                {
                    failures.add("accept, errno " + std::to_string(errno));
                    return;
                }
                // Deals round robin: the accepted count 5 goes to thread 5 % 4 = 1.
                echo[accepted % EchoThreads]->add(fd);
                ++accepted;
            }
        });

    std::atomic<bool> stopBystander{false};
    std::thread bystander(
        [&]
        {
            while (!stopBystander)
                fakeSocketWaitAny(500);
        });

    std::vector<std::thread> clients;
    // std::thread copies its arguments, so the shared log and counter need std::ref.
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back(runClient, i, listener, std::ref(failures), std::ref(echoesSeen));
    for (std::thread& t : clients)
        t.join();
    acceptor.join();

    // Stopping the echo threads earlier would close unfinished connections uncounted. A timeout
    // here does not end the test, so the threads below are still joined.
    EXPECT_TRUE(
        waitFor([&] { return closedConnections == TotalConnections; }, std::chrono::seconds(120)));
    for (auto& e : echo)
        e->stop();
    stopBystander = true;
    bystander.join();
    EXPECT_EQ(0, fakeSocketClose(listener));

    {
        // Changing the flag under the mutex keeps the notification from falling between the
        // watchdog's check and its sleep.
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
    }
    doneCv.notify_all();
    watchdog.join();

    // Every other thread is joined by now, so the counters are final; a lost or doubled packet
    // shows in the totals.
    EXPECT_EQ(0, failures.count()) << "first failure: " << failures.first();
    EXPECT_EQ(TotalConnections, closedConnections.load());
    EXPECT_EQ(long{TotalConnections} * PacketsPerConnection, packetsSeen.load());
    EXPECT_EQ(long{TotalConnections} * PacketsPerConnection, echoesSeen.load());
}

} // namespace
