// Socket transfers between polls, takeSocket, and the kit's connection with its "hello".

#include "net/SocketPoll.hpp"

#include "NetTestSupport.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "net/ServerSocket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

using namespace nettest;

namespace
{

/// A bare socket that only the polls hold.
class IdleSocket : public Socket
{
public:
    explicit IdleSocket(int fd) : Socket(fd, Socket::Type::Unix, std::chrono::steady_clock::now())
    {
    }
    int getPollEvents(TimePoint, std::int64_t&) override { return POLLIN; }
    void handlePoll(SocketDisposition&, TimePoint, int) override {}
};

/// What a transfer reported, for the test thread.
struct Outcome
{
    std::atomic<int> calls{0};
    std::atomic<bool> completed{false};
    std::atomic<bool> success{false};
    std::atomic<ProcUtil::ThreadId> completionThread{0};
    std::atomic<ProcUtil::ThreadId> moveThread{0};

    SocketPoll::MoveFunction move()
    {
        return [this](const std::shared_ptr<Socket>&) { moveThread = ProcUtil::getThreadId(); };
    }
    SocketPoll::CompletionFunction completion()
    {
        return [this](bool ok)
        {
            ++calls;
            success = ok;
            completionThread = ProcUtil::getThreadId();
            completed = true;
        };
    }
};

/// The owner of a running poll, read on its own thread.
ProcUtil::ThreadId threadOf(SocketPoll& poll)
{
    std::promise<ProcUtil::ThreadId> id;
    auto future = id.get_future();
    EXPECT_TRUE(poll.addCallback([&id] { id.set_value(ProcUtil::getThreadId()); }));
    return future.get();
}

class TransferTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (_from)
            _from->joinThread();
        if (_to)
            _to->joinThread();
    }

    /// A socket taken in by `from` (its thread now owns it).
    template <typename T> void adopt(const std::shared_ptr<T>& socket)
    {
        ASSERT_TRUE(_from->insertNewSocket(socket));
        ASSERT_TRUE(waitFor([&] { return socket->getThreadOwner() != 0; }));
    }

    Log::CaptureForTest _capture{Log::Level::Trace};
    std::shared_ptr<SocketPoll> _from = std::make_shared<SocketPoll>("from_poll");
    std::shared_ptr<SocketPoll> _to = std::make_shared<SocketPoll>("to_poll");
    Pipe _pipe;
};

} // namespace

TEST_F(TransferTest, SocketMovesToTheTargetThreadAndKeepsItsMessages)
{
    ASSERT_TRUE(_from->startThread());
    ASSERT_TRUE(_to->startThread());
    const ProcUtil::ThreadId fromThread = threadOf(*_from);
    const ProcUtil::ThreadId toThread = threadOf(*_to);

    Endpoint endpoint(_pipe.a());
    adopt(endpoint.socket);
    writePacket(_pipe.b(), "before");
    ASSERT_TRUE(waitFor([&] { return endpoint.session->count() == 1; }));

    Outcome outcome;
    ASSERT_TRUE(_from->queueTransfer(endpoint.socket, _to, outcome.move(), outcome.completion()));
    ASSERT_TRUE(waitFor([&] { return outcome.completed && outcome.moveThread != 0; }));
    EXPECT_TRUE(outcome.success);
    // Success is reported by the arrival, on the target, after the move function.
    EXPECT_EQ(toThread, outcome.completionThread.load());
    EXPECT_EQ(toThread, outcome.moveThread.load());
    EXPECT_NE(fromThread, toThread);
    // The socket takes its new owner first, then hands it to its handler.
    ASSERT_TRUE(waitFor(
        [&]
        {
            return endpoint.socket->getThreadOwner() == toThread &&
                   endpoint.handler->getThreadOwner() == toThread;
        }));

    writePacket(_pipe.b(), "after");
    ASSERT_TRUE(waitFor([&] { return endpoint.session->count() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), endpoint.session->messages());
    _from->joinThread();
    _to->joinThread();
}

TEST_F(TransferTest, MovingIntoANeverStartedPollStartsIt)
{
    ASSERT_TRUE(_from->startThread());
    auto socket = std::make_shared<IdleSocket>(_pipe.a());
    adopt(socket);

    Outcome outcome;
    ASSERT_TRUE(_from->queueTransfer(socket, _to, outcome.move(), outcome.completion()));
    // The completion comes right after the move function, on the same thread.
    ASSERT_TRUE(waitFor([&] { return outcome.completed && outcome.moveThread != 0; }));
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(_to->isAlive());
    EXPECT_TRUE(_capture.contains("Starting target poll thread [to_poll] while moving socket #" +
                                  std::to_string(_pipe.a())));
}

TEST_F(TransferTest, TargetGoneOrFinishedDropsTheTransferWithAFailure)
{
    ASSERT_TRUE(_from->startThread());
    auto socket = std::make_shared<IdleSocket>(_pipe.a());
    adopt(socket);

    std::weak_ptr<SocketPoll> gone = std::make_shared<SocketPoll>("gone_poll");
    Outcome first;
    ASSERT_TRUE(_from->queueTransfer(socket, gone, first.move(), first.completion()));
    ASSERT_TRUE(waitFor([&] { return first.completed.load(); }));
    EXPECT_FALSE(first.success);
    EXPECT_TRUE(_capture.contains("Destination Poll for socket transfer no longer exists"));

    // A target whose thread finished and was never joined is not restarted: the socket is lost.
    class FinishedPoll : public SocketPoll
    {
    public:
        using SocketPoll::SocketPoll;
        bool continuePolling() override { return false; }
    };
    auto finished = std::make_shared<FinishedPoll>("finished_poll");
    ASSERT_TRUE(finished->startThread());
    ASSERT_TRUE(waitFor([&] { return !finished->isAlive(); }));

    std::weak_ptr<IdleSocket> weak = socket;
    Outcome second;
    ASSERT_TRUE(_from->queueTransfer(socket, finished, second.move(), second.completion()));
    socket.reset();
    ASSERT_TRUE(waitFor([&] { return second.completed.load(); }));
    EXPECT_FALSE(second.success);
    // The refused arrival completes the transfer before the source logs the refusal and drop.
    EXPECT_TRUE(waitFor(
        [&] { return _capture.contains("to poll [finished_poll] as the poll isn't alive"); }));
    EXPECT_TRUE(waitFor(
        [&]
        {
            return _capture.contains(
                "to poll [finished_poll]; it has been removed from [from_poll] and dropped");
        }));
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_EQ(0u, second.moveThread.load());
    finished->joinThread();
}

TEST_F(TransferTest, DroppedTransfersStillComplete)
{
    ASSERT_TRUE(_from->startThread());
    ASSERT_TRUE(_to->startThread());

    // Not in the source poll.
    auto stranger = std::make_shared<IdleSocket>(_pipe.a());
    Outcome wrong;
    ASSERT_TRUE(_from->queueTransfer(stranger, _to, wrong.move(), wrong.completion()));
    ASSERT_TRUE(waitFor([&] { return wrong.completed.load(); }));
    EXPECT_FALSE(wrong.success);
    EXPECT_TRUE(_capture.contains("Trying to move socket out of the wrong poll"));

    // Gone before the transfer ran.
    Outcome vanished;
    ASSERT_TRUE(
        _from->queueTransfer(std::weak_ptr<Socket>(), _to, vanished.move(), vanished.completion()));
    ASSERT_TRUE(waitFor([&] { return vanished.completed.load(); }));
    EXPECT_FALSE(vanished.success);
    EXPECT_TRUE(_capture.contains("Socket for transfer no longer exists"));

    // An empty move function drops the socket from the source; nothing is inserted anywhere.
    Pipe other;
    auto dropped = std::make_shared<IdleSocket>(other.a());
    adopt(dropped);
    std::weak_ptr<IdleSocket> weak = dropped;
    dropped.reset();
    Outcome drop;
    ASSERT_TRUE(_from->queueTransfer(weak, _to, SocketPoll::MoveFunction(), drop.completion()));
    ASSERT_TRUE(waitFor([&] { return drop.completed.load(); }));
    EXPECT_TRUE(drop.success);
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
}

TEST_F(TransferTest, SourcePollThatEndsCompletesItsQueuedTransfers)
{
    ASSERT_TRUE(_from->useCallerThread());
    auto socket = std::make_shared<IdleSocket>(_pipe.a());
    ASSERT_TRUE(_from->insertNewSocket(socket));
    _from->poll(0);

    Outcome outcome;
    ASSERT_TRUE(_from->queueTransfer(socket, _to, outcome.move(), outcome.completion()));
    _from.reset(); // never polled again
    EXPECT_TRUE(outcome.completed);
    EXPECT_FALSE(outcome.success);
}

// Where a transfer meets its target's stop; both polls are driven by this thread, so each case
// happens exactly where it is named.
TEST_F(TransferTest, ATransferReportsSuccessOnlyOnceTheSocketHasArrived)
{
    enum class TargetStops
    {
        BeforeTheArrivalIsQueued,
        AfterTheArrivalIsQueued,
        Never
    };
    for (const TargetStops when : {TargetStops::BeforeTheArrivalIsQueued,
                                   TargetStops::AfterTheArrivalIsQueued, TargetStops::Never})
    {
        SCOPED_TRACE(static_cast<int>(when));
        auto source = std::make_shared<SocketPoll>("source_poll");
        auto target = std::make_shared<SocketPoll>("target_poll");
        ASSERT_TRUE(source->useCallerThread());
        ASSERT_TRUE(target->useCallerThread());
        Pipe pair;
        auto socket = std::make_shared<IdleSocket>(pair.a());
        ASSERT_TRUE(source->insertNewSocket(socket));
        source->poll(0);
        const std::weak_ptr<IdleSocket> weak = socket;

        Outcome outcome;
        ASSERT_TRUE(source->queueTransfer(socket, target, outcome.move(), outcome.completion()));
        socket.reset();
        {
            std::optional<SyncPoint::Scope> stopAtTheArrival;
            if (when == TargetStops::BeforeTheArrivalIsQueued)
                stopAtTheArrival.emplace(SocketPoll::transferArrivalSyncPointForTest(),
                                         [&target] { target->stop(); });
            source->poll(0); // lets go of the socket
        }
        EXPECT_EQ(when == TargetStops::BeforeTheArrivalIsQueued ? 1 : 0, outcome.calls.load());

        if (when == TargetStops::AfterTheArrivalIsQueued)
            target->stop();
        target->poll(0); // takes the arrival in, if it is still there
        target->poll(0);

        EXPECT_EQ(1, outcome.calls.load()) << "exactly one completion";
        EXPECT_EQ(when == TargetStops::Never, outcome.success.load());
        EXPECT_EQ(when == TargetStops::Never, outcome.moveThread.load() != 0);
        if (when == TargetStops::Never)
        {
            EXPECT_EQ(1u, target->getSocketCount());
        }
        target->joinThread();
        source->joinThread();
        EXPECT_TRUE(weak.expired()) << "nothing keeps a dropped socket";
    }
}

TEST_F(TransferTest, TakeSocketFailsWhenItsTargetStopsAtTheHandOver)
{
    ASSERT_TRUE(_from->startThread());
    ASSERT_TRUE(_to->startThread());
    auto socket = std::make_shared<IdleSocket>(_pipe.a());
    adopt(socket);
    const std::weak_ptr<IdleSocket> weak = socket;

    std::promise<bool> taken;
    auto result = taken.get_future();
    {
        // The source has let go when the taker's own poll is told to stop.
        SyncPoint::Scope stop(SocketPoll::takeSocketHandOverSyncPointForTest(),
                              [this] { _to->stop(); });
        ASSERT_TRUE(_to->addCallback(
            [&, socket] { taken.set_value(SocketPoll::takeSocket(_from, _to, socket)); }));
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)));
    }
    EXPECT_FALSE(result.get()) << "a poll that stopped polling does not take it in";
    socket.reset();
    // The stop wakes the taker at once, maybe before the hand-over: the source then drops the
    // socket at the end of its pass.
    _to->joinThread();
    _from->joinThread();
    EXPECT_TRUE(weak.expired());
}

TEST_F(TransferTest, TakeSocketReturnsOnceTheSourceLetGo)
{
    ASSERT_TRUE(_from->startThread());
    ASSERT_TRUE(_to->startThread());
    const ProcUtil::ThreadId toThread = threadOf(*_to);
    Endpoint endpoint(_pipe.a());
    adopt(endpoint.socket);

    std::promise<bool> taken;
    auto result = taken.get_future();
    auto socket = endpoint.socket;
    ASSERT_TRUE(_to->addCallback([&, socket]
                                 { taken.set_value(SocketPoll::takeSocket(_from, _to, socket)); }));
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(_capture.contains("Socket #" + std::to_string(_pipe.a()) + " moved across polls"));
    ASSERT_TRUE(waitFor([&] { return endpoint.socket->getThreadOwner() == toThread; }));

    writePacket(_pipe.b(), "moved");
    ASSERT_TRUE(waitFor([&] { return endpoint.session->count() == 1; }));
    _from->joinThread();
    _to->joinThread();
}

TEST_F(TransferTest, TakeSocketIsReleasedWhenTheSourceDropsTheTransfer)
{
    ASSERT_TRUE(_from->startThread());
    ASSERT_TRUE(_to->startThread());
    auto stranger = std::make_shared<IdleSocket>(_pipe.a()); // in neither poll

    std::promise<bool> taken;
    auto result = taken.get_future();
    ASSERT_TRUE(
        _to->addCallback([&] { taken.set_value(SocketPoll::takeSocket(_from, _to, stranger)); }));
    // The target keeps running: only the failed completion can release the waiter.
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)));
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(_to->isAlive());
}

TEST_F(TransferTest, LateCompletionAfterTheWaiterGaveUpIsSafe)
{
    ASSERT_TRUE(_from->useCallerThread()); // driven by this thread, so the transfer waits
    auto socket = std::make_shared<IdleSocket>(_pipe.a());
    ASSERT_TRUE(_from->insertNewSocket(socket));
    _from->poll(0);
    ASSERT_TRUE(_to->startThread());

    std::promise<bool> taken;
    auto result = taken.get_future();
    ASSERT_TRUE(
        _to->addCallback([&] { taken.set_value(SocketPoll::takeSocket(_from, _to, socket)); }));
    ASSERT_TRUE(waitFor([&] { return _capture.contains("Waiting to transfer Socket #"); }));
    _to->stop();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)));
    EXPECT_FALSE(result.get());

    // Now the source runs the transfer; its hand-over finds the waiter's state still there.
    _from->poll(0);
    EXPECT_TRUE(_capture.contains("Socket #" + std::to_string(_pipe.a()) +
                                  " left its poll after the taker gave up; dropped"));
}

TEST_F(TransferTest, TakeSocketFromAPollThatIsNotRunningReturnsAtOnce)
{
    auto socket = std::make_shared<IdleSocket>(_pipe.a());
    EXPECT_FALSE(SocketPoll::takeSocket(_from, _to, socket));
    EXPECT_TRUE(
        _capture.contains("Failed to transfer Socket #" + std::to_string(_pipe.a()) +
                          " from poll [from_poll] to poll [to_poll] as the source poll isn't "
                          "alive; socket not moved"));
}

// ---- The kit connection ---------------------------------------------------------------------

namespace
{

/// Gives every accepted connection a WebSocket handler and a recording session.
class RecordingFactory : public SocketFactory
{
public:
    std::shared_ptr<Socket> create(int fd, Socket::Type type) override
    {
        auto handler = std::make_shared<WebSocketHandler>(false, false);
        auto socket = StreamSocket::createStreamSocket(std::string(), fd, type, false,
                                                       StreamSocket::HostType::LocalHost, handler);
        auto session = std::make_shared<RecordingSession>(handler, "srv");
        handler->setMessageHandler(session);
        std::lock_guard<std::mutex> lock(mutex);
        sessions.push_back(session);
        return socket;
    }

    std::shared_ptr<RecordingSession> session(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return i < sessions.size() ? sessions[i] : nullptr;
    }

    void disposeAll()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& s : sessions)
            s->dispose();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<RecordingSession>> sessions;
};

} // namespace

TEST(KitConnectionTest, KitGreetsTheServerWithHelloAndThenTalksInMessages)
{
    auto acceptPoll = std::make_shared<SocketPoll>("accept_poll");
    auto serverPoll = std::make_shared<SocketPoll>("prisoner_poll");
    auto kitPoll = std::make_shared<SocketPoll>("kit");
    auto factory = std::make_shared<RecordingFactory>();
    ASSERT_TRUE(acceptPoll->startThread());
    ASSERT_TRUE(serverPoll->startThread());

    auto listener = std::make_shared<ServerSocket>(
        Socket::Type::All, std::chrono::steady_clock::now(), *serverPoll, factory);
    ASSERT_TRUE(listener->bind(ServerSocket::Type::Public, 0));
    ASSERT_TRUE(listener->listen(64));
    ASSERT_TRUE(acceptPoll->insertNewSocket(listener));

    // The kit's poll is driven by its engine loop; here, by this thread.
    ASSERT_TRUE(kitPoll->useCallerThread());
    auto kitHandler = std::make_shared<WebSocketHandler>(true, false);
    auto kitSession = std::make_shared<RecordingSession>(kitHandler, "kit");
    kitHandler->setMessageHandler(kitSession);
    ASSERT_TRUE(kitPoll->insertNewFakeSocket(listener->getFD(), kitHandler));

    ASSERT_TRUE(waitFor([&] { return factory->session(0) && factory->session(0)->count() == 1; }));
    auto serverSession = factory->session(0);
    EXPECT_EQ((std::vector<std::string>{"hello"}), serverSession->messages());

    ASSERT_TRUE(
        serverPoll->addCallback([serverSession] { serverSession->sendTextFrame("child-1 load"); }));
    ASSERT_TRUE(waitFor(
        [&]
        {
            kitPoll->poll(1000);
            return kitSession->count() == 1;
        }));
    EXPECT_EQ((std::vector<std::string>{"child-1 load"}), kitSession->messages());

    kitPoll->joinThread();
    acceptPoll->joinThread();
    serverPoll->joinThread();
    kitSession->dispose();
    factory->disposeAll();
}

TEST(KitConnectionTest, ConnectingToADescriptorThatDoesNotListenFails)
{
    Log::CaptureForTest capture(Log::Level::Error);
    SocketPoll kitPoll("kit");
    ASSERT_TRUE(kitPoll.useCallerThread());
    Pipe notListening;
    const int before = fakeSocketSocket(); // the descriptor that connect would take is above it
    EXPECT_FALSE(kitPoll.insertNewFakeSocket(notListening.a(),
                                             std::make_shared<WebSocketHandler>(true, false)));
    EXPECT_TRUE(capture.contains("Failed to connect to the 'wsd' socket"));
    errno = 0;
    EXPECT_EQ(-1, fakeSocketClose(before + 2)); // already closed again
    EXPECT_EQ(EBADF, errno);
    fakeSocketClose(before);
    EXPECT_EQ(0u, kitPoll.getSocketCount());
}

TEST(KitConnectionTest, NullHandlerThrowsAndLeavesNoConnectionOpen)
{
    class Recorder : public SocketFactory
    {
    public:
        std::shared_ptr<Socket> create(int fd, Socket::Type) override
        {
            accepted = fd;
            return nullptr;
        }
        std::atomic<int> accepted{-1};
    };
    auto acceptPoll = std::make_shared<SocketPoll>("accept_poll");
    SocketPoll clientPoll("client_poll");
    auto factory = std::make_shared<Recorder>();
    ASSERT_TRUE(acceptPoll->startThread());
    auto listener = std::make_shared<ServerSocket>(
        Socket::Type::All, std::chrono::steady_clock::now(), clientPoll, factory);
    ASSERT_TRUE(listener->listen());
    ASSERT_TRUE(acceptPoll->insertNewSocket(listener));

    SocketPoll kitPoll("kit");
    ASSERT_TRUE(kitPoll.useCallerThread());
    EXPECT_THROW(kitPoll.insertNewFakeSocket(listener->getFD(), nullptr), std::runtime_error);
    ASSERT_TRUE(waitFor([&] { return factory->accepted >= 0; }));
    EXPECT_EQ(-1, fakeSocketPeer(factory->accepted)); // the kit's end was closed again
    EXPECT_EQ(0u, kitPoll.getSocketCount());
    acceptPoll->joinThread();
    fakeSocketClose(factory->accepted);
}
