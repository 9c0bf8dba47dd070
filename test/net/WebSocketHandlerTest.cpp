// The WebSocket handler: message delivery, sending, closing and dumps, driven by hand; and
// whole-message round trips between two poll threads.

#include "net/WebSocketHandler.hpp"

#include "NetTestSupport.hpp"
#include "common/Log.hpp"
#include "net/SocketPoll.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace nettest;

namespace
{

/// Records every message itself (empty ones included), optionally throwing on chosen ones.
class RecordingWebSocketHandler : public WebSocketHandler
{
public:
    RecordingWebSocketHandler() : WebSocketHandler(false, false) {}

    void handleMessage(const std::vector<char>& data) override
    {
        // The index is taken before the push, so it is the zero-based position of this message.
        // Recording comes before throwing, so a message that throws still shows up in `received`
        // and later indexes do not shift.
        const std::size_t index = received.size();
        received.emplace_back(data.begin(), data.end());
        if (index == throwStdAt)
            throw std::runtime_error("bad message");
        if (index == throwOtherAt)
            throw 42;
    }

    std::vector<std::string> received;
    // SIZE_MAX is a position no message reaches, so nothing throws unless a test sets one of these
    // two.
    std::size_t throwStdAt = SIZE_MAX;
    std::size_t throwOtherAt = SIZE_MAX;
};

/// A session that reports queued output on demand.
class QueueingSession : public RecordingSession
{
public:
    using RecordingSession::RecordingSession;
    // Answers from the flag alone, so a test can switch the state without really queueing output.
    bool hasQueuedMessages() const override { return queued; }
    bool queued = false;
};

class WebSocketHandlerTest : public ::testing::Test
{
protected:
    // Plays the poll loop's part on the test's own thread: one call handles whatever the socket's
    // input buffer holds. It expects the connection to go on, so it does not suit a delivery that
    // should end it.
    void deliver()
    {
        SocketDisposition disposition(_endpoint.socket);
        _endpoint.handler->handleIncomingMessage(disposition);
        EXPECT_TRUE(disposition.isContinue());
    }

    Log::CaptureForTest _capture{Log::Level::Trace};
    Pipe _pipe;
    // Members are built in declaration order, so `_pipe` must stay above the endpoint that takes
    // its first end. `_capture` stands first and therefore exists while both are built and torn
    // down.
    Endpoint _endpoint{_pipe.a()};
    // The raw far end. In tests that put no socket on it, it shows the exact packets the endpoint
    // writes.
    int peer() const { return _pipe.b(); }
};

} // namespace

TEST_F(WebSocketHandlerTest, RecordsAreDeliveredInOrderInOneCall)
{
    // The records go straight into the input buffer, so no poll and no read from the pipe is
    // involved.
    _endpoint.socket->getInBuffer().append(record("one") + record("two"));
    deliver();
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), _endpoint.session->messages());
    EXPECT_TRUE(_endpoint.socket->getInBuffer().empty());
    EXPECT_TRUE(_endpoint.socket->isWebSocket());

    // A call with an empty buffer must deliver nothing; the count stays at 2 because consumed
    // records are gone from the buffer.
    deliver();
    EXPECT_EQ(2u, _endpoint.session->count());
}

TEST_F(WebSocketHandlerTest, ZeroLengthRecordIsAnEmptyMessage)
{
    auto handler = std::make_shared<RecordingWebSocketHandler>();
    // The socket takes the pipe's other end, since the fixture's endpoint already owns the first
    // one.
    auto socket =
        StreamSocket::createStreamSocket(std::string(), _pipe.b(), Socket::Type::Unix, false,
                                         StreamSocket::HostType::LocalHost, handler);
    // The empty record comes first on purpose for the check: if a length of zero were taken for
    // the end of the input, "x" would never be delivered.
    socket->getInBuffer().append(record("") + record("x"));
    SocketDisposition disposition(socket);
    handler->handleIncomingMessage(disposition);
    EXPECT_EQ((std::vector<std::string>{"", "x"}), handler->received);
}

TEST_F(WebSocketHandlerTest, ThrowingMessageHandlerLosesOnlyThatMessage)
{
    auto handler = std::make_shared<RecordingWebSocketHandler>();
    // Positions 0 and 2 are "m1" and "m3". "m2" and "m4" follow a throw of each kind, so their
    // arrival shows that the loop over the buffered records goes on after both.
    handler->throwStdAt = 0;
    handler->throwOtherAt = 2;
    auto socket =
        StreamSocket::createStreamSocket(std::string(), _pipe.b(), Socket::Type::Unix, false,
                                         StreamSocket::HostType::LocalHost, handler);
    socket->getInBuffer().append(record("m1") + record("m2") + record("m3") + record("m4"));
    SocketDisposition disposition(socket);
    handler->handleIncomingMessage(disposition);

    EXPECT_EQ((std::vector<std::string>{"m1", "m2", "m3", "m4"}), handler->received);
    // A std::exception is logged with its what() text, anything else, such as the thrown 42, as an
    // unknown exception. Each failure is logged once.
    EXPECT_EQ(1u, _capture.count("Error during handleMessage: bad message"));
    EXPECT_EQ(1u, _capture.count("Error during handleMessage: unknown exception"));
    EXPECT_TRUE(disposition.isContinue());
}

TEST_F(WebSocketHandlerTest, InputSwitchedOffLeavesTheRestBuffered)
{
    // The callback runs while "first" is being handled, so the handler has to look at the switch
    // between records and not just when the call starts.
    _endpoint.session->onInput = [this](const std::string&)
    { _endpoint.handler->enableProcessInput(false); };
    _endpoint.socket->getInBuffer().append(record("first") + record("second"));
    deliver();
    EXPECT_EQ((std::vector<std::string>{"first"}), _endpoint.session->messages());
    // The record left behind is complete, with its framing, so a later call can pick up exactly
    // where this one stopped.
    EXPECT_EQ(record("second"), std::string(_endpoint.socket->getInBuffer().view()));
    EXPECT_FALSE(_endpoint.handler->processInputEnabled());

    // With the callback still in place, "second" would switch the input off again.
    _endpoint.session->onInput = nullptr;
    _endpoint.handler->enableProcessInput(true);
    deliver();
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), _endpoint.session->messages());
}

TEST_F(WebSocketHandlerTest, SendingWritesExactlyOnePacketPerMessage)
{
    // An empty text message is refused with -1 and leaves no packet behind, although an empty
    // record is accepted on the receiving side.
    EXPECT_EQ(-1, _endpoint.handler->sendTextMessage(""));
    EXPECT_TRUE(nothingQueued(peer()));

    // The result is the payload length, and the packet is the payload alone: 5 bytes for "hello",
    // with no frame header in front.
    EXPECT_EQ(5, _endpoint.handler->sendTextMessage("hello"));
    EXPECT_EQ(5, fakeSocketAvailableDataLength(peer()));
    EXPECT_EQ("hello", readPacket(peer()));
    EXPECT_TRUE(nothingQueued(peer()));

    // The explicit length is needed because the literal holds a zero byte; built from the pointer
    // alone, the string would end after its first byte.
    const std::string bytes("\x01\x00\xff", 3);
    EXPECT_EQ(3, _endpoint.handler->sendBinaryMessage(bytes));
    // Text goes out byte for byte as well, even where it is not valid UTF-8, and nothing in the
    // packet tells the two kinds apart.
    EXPECT_EQ(3, _endpoint.handler->sendTextMessage(bytes));
    EXPECT_EQ(bytes, readPacket(peer()));
    EXPECT_EQ(bytes, readPacket(peer()));

    std::uint64_t sent = 0, recv = 0;
    _endpoint.handler->getIOStats(sent, recv);
    // Only payload that was written counts: 5 for "hello" and 3 for each of the two sends of
    // `bytes` make 11. The refused empty message adds nothing.
    EXPECT_EQ(11u, sent);
    EXPECT_EQ(0u, recv);
}

TEST_F(WebSocketHandlerTest, SendingOnAClosedOrMissingSocketFails)
{
    _endpoint.socket->shutdown();
    // The two failures have different results: 0 when the socket is there but closed, -1 when the
    // handler has no socket at all.
    EXPECT_EQ(0, _endpoint.handler->sendTextMessage("late"));
    EXPECT_TRUE(_capture.contains("Socket is not open. Cannot send WS frame"));

    WebSocketHandler unconnected(false, false);
    EXPECT_EQ(-1, unconnected.sendTextMessage("nowhere"));
    // The counters start at 1, so the zero sum below shows that getIOStats() overwrites both even
    // without a socket.
    std::uint64_t sent = 1, recv = 1;
    unconnected.getIOStats(sent, recv);
    EXPECT_EQ(0u, sent + recv);
    SocketDisposition disposition(nullptr);
    unconnected.handleIncomingMessage(disposition);
    EXPECT_TRUE(_capture.contains("No socket associated with WebSocketHandler "));
}

TEST_F(WebSocketHandlerTest, PollEventsAskForOutputOnlyWithQueuedMessages)
{
    // A marker value: it must still be there after the calls below, which shows that asking for
    // poll events leaves the caller's timeout alone.
    std::int64_t timeout = 12345;
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(POLLIN, _endpoint.handler->getPollEvents(now, timeout));

    auto session = std::make_shared<QueueingSession>(_endpoint.handler, "2");
    _endpoint.handler->setMessageHandler(session);
    EXPECT_EQ(POLLIN, _endpoint.handler->getPollEvents(now, timeout));
    // Just the flag changes between the two calls, so POLLOUT comes from hasQueuedMessages(),
    // which is asked afresh each time. Requesting it with nothing to send would wake the poll
    // again and again, as a writable socket is ready at once.
    session->queued = true;
    EXPECT_EQ(POLLIN | POLLOUT, _endpoint.handler->getPollEvents(now, timeout));
    EXPECT_EQ(12345, timeout);
    EXPECT_FALSE(_endpoint.handler->checkTimeout(now));
    session->dispose();

    WebSocketHandler unconnected(false, false);
    EXPECT_EQ(POLLIN, unconnected.getPollEvents(now, timeout));
}

TEST_F(WebSocketHandlerTest, ShutdownLogsItsStatusAndClosesAfterOutput)
{
    // The first argument picks the status code: true gives 1001, false gives 1000 further down.
    // This kind of shutdown signals the socket and makes it ignore input, but does not demand that
    // it is closed on return.
    _endpoint.handler->shutdown(true, "bye");
    EXPECT_TRUE(_capture.contains("Shutdown: Closing Connection (coop)"));
    EXPECT_TRUE(_capture.contains("Shutdown websocket, code: 1001, message: bye"));
    EXPECT_TRUE(_endpoint.socket->isShutdownSignalled());
    EXPECT_TRUE(_endpoint.socket->isIgnoringInput());
    EXPECT_EQ(3, _endpoint.handler->getCloseOrigin());

    std::ostringstream os;
    _endpoint.handler->dumpState(os, "\n\t");
    // Position 0 means that the dump begins with this text; what follows it is left open here.
    EXPECT_EQ(0u, os.str().find("alive closeOrigin 3 "));

    Pipe other;
    // Each variant gets its own pipe and endpoint, because the one before is already shutting
    // down.
    Endpoint second(other.a(), "2");
    second.handler->shutdown(false, "done");
    EXPECT_TRUE(_capture.contains("Shutdown websocket, code: 1000, message: done"));

    Pipe third;
    Endpoint hard(third.a(), "3");
    // With the last argument true the socket is already closed when the call returns, without a
    // poll having to run.
    hard.handler->shutdownWithStatus(WebSocketHandler::StatusCodes::POLICY_VIOLATION, "no", true);
    EXPECT_TRUE(_capture.contains("Shutdown websocket, code: 1008, message: no"));
    EXPECT_TRUE(hard.socket->isClosed());
}

TEST_F(WebSocketHandlerTest, DumpOfAFreshHandler)
{
    WebSocketHandler fresh(true, true);
    std::ostringstream os;
    fresh.dumpState(os, "\n\t");
    // Without a message handler the dump is this one line, so the exact text can be compared.
    EXPECT_EQ("alive closeOrigin 0     0ms \n", os.str());

    std::ostringstream withSession;
    _endpoint.handler->dumpState(withSession, "\n\t");
    // The indent is written in front of the section title: the first line ends in a newline, then
    // come "\n\t" and "msgHandler:".
    EXPECT_EQ(0u, withSession.str().find("alive closeOrigin 0     0ms \n\n\tmsgHandler:\n"));
}

TEST_F(WebSocketHandlerTest, UpgradeOnConstructionNeedsASocket)
{
    // A type local to this test and without members: the constructor has to take any request type
    // and cannot depend on its contents.
    struct Request
    {
    };
    EXPECT_THROW(
        {
            try
            {
                WebSocketHandler handler(std::shared_ptr<StreamSocket>(), Request{});
            }
            catch (const std::runtime_error& exc)
            {
                EXPECT_STREQ("Invalid socket while upgrading to WebSocket.", exc.what());
                // The inner catch checks the text; without the rethrow EXPECT_THROW would see no
                // exception and fail.
                throw;
            }
        },
        std::runtime_error);

    auto socket = std::make_shared<StreamSocket>(std::string(), _pipe.b(), Socket::Type::Unix,
                                                 false, StreamSocket::HostType::Other);
    // The socket was made without a handler and is no WebSocket until this constructor upgrades
    // it.
    auto handler = std::make_shared<WebSocketHandler>(socket, Request{});
    EXPECT_TRUE(socket->isWebSocket());
    EXPECT_EQ(_pipe.b(), handler->getFD());
    EXPECT_TRUE(_capture.contains("Upgrading to WebSocket"));
    EXPECT_EQ(socket, handler->getSocket());
}

// ---- Round trips between two poll threads --------------------------------------------------

namespace
{

// Runs two polls, each on its own thread, so the ends of a pipe can talk as two independent sides.
// The endpoints are locals of the test bodies and are gone before TearDown() runs, so each body
// joins the polls it uses itself; the joins in TearDown() then come second, or serve a test that
// left early.
class RoundTripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here makes the framework skip the test body, so no test waits for a
        // poll that never started.
        ASSERT_TRUE(_pollA->startThread());
        ASSERT_TRUE(_pollB->startThread());
    }

    void TearDown() override
    {
        _pollA->joinThread();
        _pollB->joinThread();
    }

    /// Sends from `from` on its poll's thread.
    void sendOn(SocketPoll& poll, Endpoint& from, std::vector<std::string> messages,
                bool binary = false)
    {
        // The callback gets its own copy of the session pointer, since it runs later on the poll's
        // thread and must not depend on the reference `from`.
        auto session = from.session;
        ASSERT_TRUE(poll.addCallback(
            [session, messages = std::move(messages), binary]
            {
                for (const std::string& m : messages)
                    EXPECT_TRUE(binary ? session->sendBinaryFrame(m) : session->sendTextFrame(m));
            }));
    }

    std::shared_ptr<SocketPoll> _pollA = std::make_shared<SocketPoll>("rt_a");
    std::shared_ptr<SocketPoll> _pollB = std::make_shared<SocketPoll>("rt_b");
    Pipe _pipe;
};

} // namespace

TEST_F(RoundTripTest, FiveByteMessageIsExactlyOnePacket)
{
    // Just one end gets an endpoint; the test reads the other one raw, so it sees packets and not
    // parsed messages.
    Endpoint a(_pipe.a(), "a");
    ASSERT_TRUE(_pollA->insertNewSocket(a.socket));
    sendOn(*_pollA, a, {"hello"});

    // The send happens on the poll's thread, so the data has to be waited for before its length
    // can be checked.
    ASSERT_TRUE(waitFor([&] { return fakeSocketAvailableDataLength(_pipe.b()) > 0; }));
    EXPECT_EQ(5, fakeSocketAvailableDataLength(_pipe.b()));
    EXPECT_EQ("hello", readPacket(_pipe.b()));
    EXPECT_TRUE(nothingQueued(_pipe.b()));
    _pollA->joinThread();
}

TEST_F(RoundTripTest, ThousandMessagesArriveInOrder)
{
    Endpoint a(_pipe.a(), "a");
    Endpoint b(_pipe.b(), "b");
    ASSERT_TRUE(_pollA->insertNewSocket(a.socket));
    ASSERT_TRUE(_pollB->insertNewSocket(b.socket));

    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i)
        expected.push_back("message " + std::to_string(i));
    // In several batches, so that messages also queue up at the reader.
    for (int batch = 0; batch < 10; ++batch)
        sendOn(*_pollA, a,
               std::vector<std::string>(expected.begin() + batch * 100,
                                        expected.begin() + (batch + 1) * 100));

    // Waiting for "at least" lets a surplus message end the wait as well; it then fails the
    // comparison below instead of running into the timeout.
    ASSERT_TRUE(waitFor([&] { return b.session->count() >= 1000; }));
    EXPECT_EQ(expected, b.session->messages());
    _pollA->joinThread();
    _pollB->joinThread();
}

TEST_F(RoundTripTest, EightMiBMessageArrivesWhole)
{
    Endpoint a(_pipe.a(), "a");
    Endpoint b(_pipe.b(), "b");
    ASSERT_TRUE(_pollA->insertNewSocket(a.socket));
    ASSERT_TRUE(_pollB->insertNewSocket(b.socket));

    std::string big(8 * 1024 * 1024, '\0');
    // The first term repeats every 256 bytes; the shift adds one more for each 8192-byte block, so
    // neighbouring blocks differ. Byte 0 is 0, while byte 8192 is 0 + 1 = 1. Blocks put together
    // in the wrong order would therefore show, even with the right total length.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + (i >> 13));
    sendOn(*_pollA, a, {big}, true);
    // The short message behind the large one shows that the reader is still in step with the
    // record boundaries.
    sendOn(*_pollA, a, {"after"});

    ASSERT_TRUE(waitFor([&] { return b.session->count() >= 2; }));
    const std::vector<std::string> got = b.session->messages();
    ASSERT_EQ(big.size(), got[0].size());
    // Compared as a bool, so a mismatch does not print two strings of 8 MiB.
    EXPECT_TRUE(got[0] == big);
    EXPECT_EQ("after", got[1]);
    _pollA->joinThread();
    _pollB->joinThread();
}

TEST_F(RoundTripTest, SessionExceptionDoesNotStopTheConnection)
{
    Log::CaptureForTest capture(Log::Level::Error);
    Endpoint a(_pipe.a(), "a");
    Endpoint b(_pipe.b(), "b");
    // Set before the socket joins its poll, because from then on the poll's thread may call it.
    b.session->onInput = [](const std::string& m)
    {
        if (m == "two")
            throw std::runtime_error("rejected");
    };
    ASSERT_TRUE(_pollA->insertNewSocket(a.socket));
    ASSERT_TRUE(_pollB->insertNewSocket(b.socket));
    sendOn(*_pollA, a, {"one", "two", "three"});

    // Three messages are sent but two are counted: the one whose callback throws is not recorded.
    ASSERT_TRUE(waitFor([&] { return b.session->count() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"one", "three"}), b.session->messages());
    _pollA->joinThread();
    _pollB->joinThread();
    // Counted after both joins, when neither poll can log any more.
    EXPECT_EQ(1u, capture.count("ToClient-b: Exception while handling [two]: rejected"));
}

TEST_F(RoundTripTest, CloseReachesThePeerAndDisconnectsEachSideOnce)
{
    Endpoint a(_pipe.a(), "a");
    Endpoint b(_pipe.b(), "b");
    ASSERT_TRUE(_pollA->insertNewSocket(a.socket));
    ASSERT_TRUE(_pollB->insertNewSocket(b.socket));

    auto session = a.session;
    ASSERT_TRUE(_pollA->addCallback([session] { session->shutdown(true, "shuttingdown"); }));

    // Both sides are awaited, since the side that starts the close gets its own disconnect too.
    ASSERT_TRUE(
        waitFor([&] { return b.session->disconnects() == 1 && a.session->disconnects() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"close: shuttingdown"}), b.session->messages());

    // Nothing fires twice.
    _pollA->joinThread();
    // Once both threads have ended nothing more can arrive, so a late second disconnect would show
    // in the counts below.
    _pollB->joinThread();
    EXPECT_TRUE(a.socket->isClosed());
    EXPECT_TRUE(b.socket->isClosed());
    EXPECT_EQ(1, a.session->disconnects());
    EXPECT_EQ(1, b.session->disconnects());
}
