// Sockets, stream sockets, buffers and hex dumps, driven by hand on the test thread.

#include "net/Socket.hpp"

#include "NetTestSupport.hpp"
#include "common/Log.hpp"
#include "net/FakeSocket.h"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

using namespace nettest;

namespace
{

using Clock = std::chrono::steady_clock;

/// The events a poll would report for `fd` now.
int pollEvents(int fd, int events = POLLIN | POLLOUT)
{
    // Zeroed first, so revents does not hold a stray value if the poll reports nothing.
    pollfd p{};
    p.fd = fd;
    p.events = static_cast<short>(events);
    // A time-out of 0 looks without waiting. The result is 0 when no event is pending, which is no
    // failure.
    EXPECT_GE(fakeSocketPoll(&p, 1, 0), 0);
    return p.revents;
}

/// The least concrete socket, for the base's own behaviour.
class PlainSocket : public Socket
{
public:
    // Passes the descriptor through unchecked, so tests can also make a socket with a negative
    // one.
    explicit PlainSocket(int fd) : Socket(fd, Socket::Type::IPv4, Clock::now()) {}
    int getPollEvents(TimePoint, std::int64_t&) override { return POLLIN; }
    void handlePoll(SocketDisposition&, TimePoint, int) override {}
};

// Joins a stream socket to one end of a pipe while the test plays the peer on the other end. No
// SocketPoll takes part: round() stands in for a pass, with time and events chosen by the test.
class StreamSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // By default the handler consumes everything it is offered. Tests that need input to stay
        // buffered change this before their first round.
        _handler = std::make_shared<RecordingHandler>(RecordingHandler::Consume::All);
        _socket =
            StreamSocket::createStreamSocket(std::string(), _pipe.a(), Socket::Type::Unix, false,
                                             StreamSocket::HostType::LocalHost, _handler);
    }

    /// One round of the socket's event handling with the events a poll would report now.
    SocketDisposition::Type round(Clock::time_point now = Clock::now(), int events = -1)
    {
        // Large enough to stay out of the way. The tests that call round() do not look at what the
        // socket makes of it.
        std::int64_t timeout = 1000000;
        // Asked first, as a poll would, since the answer decides which events are looked up below.
        const int wanted = _socket->getPollEvents(now, timeout);
        SocketDisposition disposition(_socket);
        // A negative argument means asking the emulated descriptor. Any other value is passed on
        // as it is, so 0 runs a round without events and POLLOUT one that only writes.
        _socket->handlePoll(disposition, now,
                            events < 0 ? pollEvents(_socket->getFD(), wanted) : events);
        return disposition.getType();
    }

    // Declared first and so destroyed last: it still receives what the socket logs from its
    // destructor.
    Log::CaptureForTest _capture{Log::Level::Trace};
    Pipe _pipe;
    std::shared_ptr<RecordingHandler> _handler;
    std::shared_ptr<StreamSocket> _socket;
    // The test reads and writes here to act as the remote side.
    int peer() const { return _pipe.b(); }
};

} // namespace

// ---- Buffer ---------------------------------------------------------------------------------

struct EraseCase
{
    const char* name;
    // How many bytes are appended before the first erase.
    std::size_t vectorSize;
    std::size_t firstErase; ///< erased before the measured step
    std::size_t erase;
    // An offset of 0 shows that the remaining bytes were moved to the front; any other value shows
    // that only the start was advanced.
    std::size_t expectOffset;
    std::size_t expectSize;
};

// Empty, as each case builds its own Buffer. It only binds the parameter type.
class BufferEraseTest : public ::testing::TestWithParam<EraseCase>
{
};

TEST_P(BufferEraseTest, EraseFirstMovesOrAdvancesOffset)
{
    const EraseCase& c = GetParam();
    Buffer buffer;
    std::vector<char> bytes(c.vectorSize);
    // Steps of 7 do not repeat within 256 bytes, so a block that begins a few bytes off shows a
    // different first byte.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    buffer.append(bytes.data(), bytes.size());
    // Brings the buffer to the offset that the measured erase starts from. A case with 0 begins
    // with an untouched buffer.
    if (c.firstErase)
        buffer.eraseFirst(c.firstErase);

    buffer.eraseFirst(c.erase);

    EXPECT_EQ(c.expectOffset, buffer.getOffset());
    ASSERT_EQ(c.expectSize, buffer.size());
    if (c.expectSize)
    {
        // Indexes the original data by everything erased so far. In FewBufferedMoves that is 19600
        // + 10, so the block must begin with byte 19610. An empty buffer has no first byte, hence
        // the check above.
        EXPECT_EQ(bytes[c.firstErase + c.erase], buffer.getBlock()[0]);
    }
}

// Advancing the offset saves a copy but keeps dead bytes in front. It happens for a vector of
// 20000 but not of 16384, and not when just 390 bytes remain. The last two cases show that the
// offset before the erase decides: from 1048575 it advances to 1048585, from 1048576 the bytes
// move and the offset returns to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferEraseTest,
    ::testing::Values(EraseCase{"SmallBufferMoves", 100, 0, 10, 0, 90},
                      EraseCase{"LargeBufferAdvances", 20000, 0, 100, 100, 19900},
                      EraseCase{"SmallVectorBoundaryMoves", 16384, 0, 100, 0, 16284},
                      EraseCase{"FewBufferedMoves", 20000, 19600, 10, 0, 390},
                      EraseCase{"ErasingAllMoves", 20000, 0, 20000, 0, 0},
                      EraseCase{"OffsetPastLimitMoves", 2200000, 1048576, 10, 0, 1151414},
                      EraseCase{"OffsetAtLimitAdvances", 2200000, 1048575, 10, 1048585, 1151415}),
    testsupport::ByName());

// Emptying a buffer, by eraseFirst or by clear, frees a large allocation but keeps a small one for
// reuse, so one big message does not hold its memory for good.
TEST(BufferTest, EmptiedBufferGivesBackLargeStorage)
{
    Buffer buffer;
    std::string big(40000, 'x');
    buffer.append(big);
    buffer.eraseFirst(big.size());
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(0u, buffer.capacity());

    buffer.append(std::string(1000, 'y'));
    // Measured and not assumed to be 1000, since a container may reserve more than it was asked
    // for.
    const std::size_t small = buffer.capacity();
    buffer.clear();
    EXPECT_EQ(small, buffer.capacity()); // small storage is kept
    buffer.append(big);
    buffer.clear();
    EXPECT_EQ(0u, buffer.capacity());
    EXPECT_EQ(0u, buffer.getOffset());
}

// ---- dumpHex --------------------------------------------------------------------------------

TEST(DumpHexTest, OneLinePerStartedBlockWithOffsets)
{
    // Lines hold 32 bytes, so 70 bytes make 32 + 32 + 6: three lines at offsets 0x00, 0x20 and
    // 0x40. The last one is started but not full.
    std::vector<char> data(70);
    // The letters repeat every 26 bytes, which does not fit into a line of 32. No two lines are
    // alike, so none is shortened as a duplicate.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('A' + i % 26);
    std::ostringstream os;
    dumpHex(os, "legend\n", "\t", data);

    const std::string text = os.str();
    EXPECT_EQ(0u, text.find("legend\n\t0x0000  "));
    EXPECT_NE(std::string::npos, text.find("\n\t0x0020  "));
    EXPECT_NE(std::string::npos, text.find("\n\t0x0040  "));
    // One newline belongs to the legend and is subtracted, which leaves one for each dump line.
    EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n') - 1);
}

TEST(DumpHexTest, DuplicateLinesWriteOnlyTheirOffset)
{
    // Two identical lines of 32 zero bytes: the first is written in full, the second as its offset
    // alone.
    std::vector<char> zeros(64, '\0');
    std::ostringstream os;
    dumpHex(os, "", "", zeros);
    const std::string text = os.str();
    // Everything after the first newline, so the comparison also proves that no third line
    // follows.
    const std::string second = text.substr(text.find('\n') + 1);
    EXPECT_EQ("0x0020  \n", second);
    EXPECT_NE(std::string::npos, text.find("00 00 00"));
}

TEST(DumpHexTest, TheLineAfterARunOfDuplicatesIsShown)
{
    std::vector<char> data(96, '\0');
    // resize fills just the added elements, giving three lines of zeros followed by one line of
    // the letter A at offset 0x60.
    data.resize(128, 'A');
    std::ostringstream os;
    dumpHex(os, "", "\t", data);
    // The zero line at 0x00 is written in full and those at 0x20 and 0x40 as bare offsets. The
    // marker ends the run, and the differing line after it must be complete again.
    const std::string text = os.str();
    EXPECT_NE(std::string::npos,
              text.find("\n\t0x0020  \n\t0x0040  \n\t... dup 1...\n\t0x0060  41 41"))
        << text;
    EXPECT_NE(std::string::npos, text.find("| AAAA")) << text;
}

// ---- Socket ---------------------------------------------------------------------------------

TEST(SocketTest, CloseFdStoresNegatedDescriptorOnce)
{
    // Negating 0 gives 0 again, so the general rule can only be checked with a positive
    // descriptor. Zero has its own test below.
    Pipe first; // so that the descriptor below is not 0
    const int fd = fakeSocketSocket();
    ASSERT_GT(fd, 0);
    PlainSocket socket(fd);
    EXPECT_TRUE(socket.isOpen());
    socket.closeFD();
    EXPECT_EQ(-fd, socket.getFD());
    EXPECT_FALSE(socket.isOpen());
    // A second close must do nothing. Negating again would make the number positive and the socket
    // look open.
    socket.closeFD();
    EXPECT_EQ(-fd, socket.getFD());
}

TEST(SocketDeathTest, CloseFdOfDescriptorZeroLeavesMinusOne)
{
    // This style starts the test program anew for the child instead of only forking, so
    // descriptors made by earlier tests do not exist there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: descriptor 0 is the first one it makes.
    EXPECT_EXIT(
        {
            const int fd = fakeSocketSocket();
            PlainSocket socket(fd);
            socket.closeFD();
            std::exit(fd == 0 && socket.getFD() == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SocketTest, NegativeDescriptorMakesAClosedSocketAndDescriptionsName)
{
    // A negative number counts as closed from the start, the same form that closeFD leaves behind.
    PlainSocket closed(-1);
    EXPECT_TRUE(closed.isClosed());
    EXPECT_FALSE(closed.isOpen());

    Pipe pipe;
    PlainSocket plain(pipe.a());
    EXPECT_EQ("Socket[#" + std::to_string(pipe.a()) + ", IPv4 @ :0]", plain.description());

    auto handler = std::make_shared<RecordingHandler>();
    auto stream =
        StreamSocket::createStreamSocket(std::string(), pipe.b(), Socket::Type::Unix, false,
                                         StreamSocket::HostType::LocalHost, handler);
    EXPECT_EQ("StreamSocket[#" + std::to_string(pipe.b()) + ", HTTP, Unix @ :0]",
              stream->description());
    // Changes the protocol named in the description from HTTP to WS; the other parts stay the
    // same.
    stream->setWebSocket();
    EXPECT_EQ("StreamSocket[#" + std::to_string(pipe.b()) + ", WS, Unix @ :0]",
              stream->description());
}

TEST(SocketTest, CreateWithoutHandlerThrowsAndUnsharedSocketCannotTakeOne)
{
    try
    {
        // The number just has to come back in the message. The call throws before it returns a
        // socket.
        StreamSocket::createStreamSocket(std::string(), 42, Socket::Type::Unix, false,
                                         StreamSocket::HostType::LocalHost, nullptr);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& exc)
    {
        EXPECT_STREQ("StreamSocket 42 expects a valid SocketHandler instance.", exc.what());
    }

    // Lives on the stack, so no shared_ptr owns it. Setting a handler needs a shared reference to
    // the socket itself, which is why std::bad_weak_ptr follows. The descriptor is -1, so there is
    // nothing to close.
    StreamSocket unshared(std::string(), -1, Socket::Type::Unix, false,
                          StreamSocket::HostType::Other);
    EXPECT_THROW(unshared.setHandler(std::make_shared<RecordingHandler>()), std::bad_weak_ptr);
}

// ---- StreamSocket: input --------------------------------------------------------------------

TEST_F(StreamSocketTest, PacketIsStoredAsLengthPrefixedRecord)
{
    // The handler was told of the connection when SetUp made the socket, before any data arrived.
    EXPECT_EQ(1, _handler->connects);
    ASSERT_EQ(5, writePacket(peer(), "abcde"));
    EXPECT_EQ(5, _socket->readIncomingData());
    EXPECT_EQ(record("abcde"), std::string(_socket->getInBuffer().view()));
    // The record is an 8-byte length followed by the 5 bytes of payload. The byte count below
    // leaves the prefix out and stays at 5.
    EXPECT_EQ(13u, _socket->getInBuffer().size());
    EXPECT_EQ(5u, _socket->bytesRcvd());
}

// In the HTTP state one call takes one packet and leaves the rest in the descriptor. After
// setWebSocket a single call empties it: 4 bytes of "two!" and 5 of "three" make 9.
TEST_F(StreamSocketTest, HttpStateReadsOnePacketPerCallWebSocketStateAll)
{
    writePacket(peer(), "one");
    writePacket(peer(), "two!");
    EXPECT_EQ(3, _socket->readIncomingData());
    EXPECT_EQ(record("one"), std::string(_socket->getInBuffer().view()));

    writePacket(peer(), "three");
    _socket->setWebSocket();
    EXPECT_EQ(9, _socket->readIncomingData());
    EXPECT_EQ(record("one") + record("two!") + record("three"),
              std::string(_socket->getInBuffer().view()));
}

// An empty packet is not stored as an empty record. The read result of 0 closes the socket and
// tells the handler in the same round.
TEST_F(StreamSocketTest, ZeroLengthPacketIsTheEndOfTheStream)
{
    writePacket(peer(), "");
    EXPECT_EQ(SocketDisposition::Type::CLOSED, round());
    EXPECT_EQ(1, _handler->disconnects);
    EXPECT_TRUE(_socket->getInBuffer().empty());
    EXPECT_TRUE(_capture.contains("Closed after reading. Read result: 0"));
}

TEST_F(StreamSocketTest, IgnoredInputIsNotRead)
{
    writePacket(peer(), "abc");
    _socket->ignoreInput();
    EXPECT_EQ(0, _socket->readIncomingData());
    EXPECT_TRUE(
        _capture.contains("Ignoring attempted read from " + std::to_string(_socket->getFD())));
    // The 3 bytes are still in the descriptor, so the input was left there and not read and thrown
    // away.
    EXPECT_EQ(3, fakeSocketAvailableDataLength(_socket->getFD()));
}

TEST_F(StreamSocketTest, HandlerIsCalledWhileItConsumes)
{
    _socket->setWebSocket();
    writePacket(peer(), "a");
    writePacket(peer(), "bb");
    writePacket(peer(), "ccc");

    // With one record taken per call, the handler is called again as long as the buffer shrinks:
    // three calls for three records, all within one round.
    _handler->consume = RecordingHandler::Consume::OneRecord;
    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round());
    EXPECT_EQ(3, _handler->incomingCalls);
    EXPECT_EQ((std::vector<std::string>{"a", "bb", "ccc"}), _handler->messages);

    writePacket(peer(), "dddd");
    _handler->consume = RecordingHandler::Consume::Nothing;
    round();
    // The handler took nothing, so calling it again with the same buffer could loop forever. The
    // unchanged size ends the loop after one call, which brings the total from 3 to 4.
    EXPECT_EQ(4, _handler->incomingCalls); // once more: the buffer did not change
    round(Clock::now(), 0);
    EXPECT_EQ(5, _handler->incomingCalls); // buffered input is offered again without events
}

// Switching processing off stops the calls to the handler but not the reading, so the input waits
// in the buffer instead of the descriptor.
TEST_F(StreamSocketTest, InputProcessingSwitchedOffKeepsInputUntilSwitchedOn)
{
    _socket->setInputProcessingEnabled(false);
    writePacket(peer(), "held");
    round();
    EXPECT_EQ(0, _handler->incomingCalls);
    EXPECT_EQ(record("held"), std::string(_socket->getInBuffer().view()));

    _socket->setInputProcessingEnabled(true);
    // No event is passed in, so the handler gets the input from the buffer alone, without new data
    // from the peer.
    round(Clock::now(), 0);
    EXPECT_EQ(1, _handler->incomingCalls);
    EXPECT_EQ(record("held"), _handler->consumed);
}

TEST_F(StreamSocketTest, HandlerExceptionClosesTheRoundAfterItsOutput)
{
    // The handler fails on its input but also has a reply to write. The round must still send that
    // reply before it reports the socket as closed.
    _handler->throwOnIncoming = true;
    _handler->pendingWrite = "reply";
    writePacket(peer(), "boom");
    EXPECT_EQ(SocketDisposition::Type::CLOSED, round(Clock::now(), POLLIN | POLLOUT));
    EXPECT_EQ(1u, _capture.count("Error during handleIncomingMessage: handler failed"));
    EXPECT_EQ("reply", readPacket(peer()));
}

// A hang-up does not end the connection while packets wait. In the HTTP state each round reads
// one, so two rounds deliver "last1" and "last2", and the third reads 0 and closes.
TEST_F(StreamSocketTest, PeerShutdownDrainsThenDisconnectsOnce)
{
    writePacket(peer(), "last1");
    writePacket(peer(), "last2");
    ASSERT_EQ(0, fakeSocketShutdown(peer()));

    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round());
    EXPECT_TRUE(_capture.contains("Closed but will drain incoming data per POLLIN"));
    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round());
    EXPECT_EQ(record("last1") + record("last2"), _handler->consumed);
    EXPECT_EQ(0, _handler->disconnects);

    EXPECT_EQ(SocketDisposition::Type::CLOSED, round());
    EXPECT_TRUE(_capture.contains("Closed after reading. Read result: 0"));
    EXPECT_EQ(1, _handler->disconnects);

    // A further round on the closed socket reports it as closed again, but the handler is not told
    // twice.
    EXPECT_EQ(SocketDisposition::Type::CLOSED, round());
    EXPECT_EQ(1, _handler->disconnects);
}

TEST_F(StreamSocketTest, EraseMoreInputThanBufferedIsClamped)
{
    // Fills the input buffer directly, without a record prefix, as only the byte count matters
    // here.
    _socket->getInBuffer().append("abcd");
    _socket->eraseFirstInputBytes(10);
    EXPECT_TRUE(_socket->getInBuffer().empty());
    EXPECT_TRUE(_capture.contains("Attempted to remove: 10 which is > size: 4 clamped to 4"));
}

// ---- StreamSocket: output -------------------------------------------------------------------

TEST_F(StreamSocketTest, QueuedMessagesLeaveAsOnePacketEach)
{
    // The false keeps the message queued instead of writing it at once, so the test can look at
    // the queue first.
    _socket->send("abc", 3, false);
    _socket->send("defgh", 5, false);
    _socket->send(nullptr, 4, false);
    _socket->send("x", 0, false);
    // The null pointer and the zero length added nothing: 3 + 5 bytes in two packets.
    EXPECT_EQ(8u, _socket->getOutBuffer().size());
    EXPECT_EQ(2u, _socket->getOutgoingPacketCount());

    // Both packets go out in this call, but the result is the size of the last one, 5. The total
    // of 8 is in bytesSent.
    EXPECT_EQ(5, _socket->writeOutgoingData());
    EXPECT_EQ("abc", readPacket(peer()));
    EXPECT_EQ("defgh", readPacket(peer()));
    EXPECT_TRUE(nothingQueued(peer()));
    EXPECT_EQ(8u, _socket->bytesSent());
    EXPECT_EQ(0, _socket->writeOutgoingData()); // nothing pending
}

TEST_F(StreamSocketTest, WriteOrQueueKeepsOrderAndWhatTheSocketRefuses)
{
    // Idle: written at once.
    EXPECT_EQ(3, _socket->writeOrQueue("abc", 3));
    EXPECT_TRUE(_socket->getOutBuffer().empty());

    // Behind queued messages: it leaves after them, each its own packet.
    _socket->send("de", 2, false);
    // The queue holds "de", so the new message must not overtake it. Both leave in this call, and
    // the result counts only the 4 bytes passed in.
    EXPECT_EQ(4, _socket->writeOrQueue("fghi", 4));
    EXPECT_EQ(0, _socket->writeOrQueue(nullptr, 4));
    EXPECT_EQ("abc", readPacket(peer()));
    EXPECT_EQ("de", readPacket(peer()));
    EXPECT_EQ("fghi", readPacket(peer()));
    EXPECT_TRUE(nothingQueued(peer()));
    // 3 + 2 + 4 bytes, one count for each message that left, whether written directly or from the
    // queue.
    EXPECT_EQ(9u, _socket->bytesSent());

    // A write that fails keeps the message queued, with its error.
    ASSERT_EQ(0, fakeSocketShutdown(_socket->getFD()));
    EXPECT_EQ(-1, _socket->writeOrQueue("lost", 4));
    // Checked straight after the call, before another library call can change errno.
    EXPECT_EQ(EPIPE, errno);
    // The failed message keeps its bytes and its packet entry, and bytesSent stays at 9, so
    // nothing is reported as sent that did not leave.
    EXPECT_EQ(4u, _socket->getOutBuffer().size());
    EXPECT_EQ(1u, _socket->getOutgoingPacketCount());
    EXPECT_EQ(9u, _socket->bytesSent());
}

TEST_F(StreamSocketTest, PollEventsAskForOutputWhilePendingOrShuttingDown)
{
    std::int64_t timeout = 1000;
    EXPECT_EQ(POLLIN, _socket->getPollEvents(Clock::now(), timeout));
    _socket->send("x", 1, false);
    EXPECT_EQ(POLLIN | POLLOUT, _socket->getPollEvents(Clock::now(), timeout));
    // Empties the queue, so the POLLOUT asked for below can come only from the requested shutdown.
    _socket->writeOutgoingData();
    _socket->asyncShutdown();
    EXPECT_EQ(POLLIN | POLLOUT, _socket->getPollEvents(Clock::now(), timeout));
    // The socket left the caller's wait alone in all three calls.
    EXPECT_EQ(1000, timeout);
}

TEST_F(StreamSocketTest, AsyncShutdownWritesPendingOutputFirst)
{
    _socket->send("bye", 3, false);
    _socket->asyncShutdown();
    // One round does both steps: it writes what is queued and then closes. In the reverse order
    // the peer would lose "bye".
    EXPECT_EQ(SocketDisposition::Type::CLOSED, round());
    EXPECT_TRUE(_capture.contains("Shutdown Signaled. Close Connection."));
    EXPECT_EQ("bye", readPacket(peer()));
    EXPECT_EQ("", readPacket(peer())); // then the end of the stream
    // POLLHUP is reported although only POLLIN was asked for, as poll() does not need it to be
    // requested.
    EXPECT_NE(0, pollEvents(peer(), POLLIN) & POLLHUP);
    EXPECT_EQ(1, _handler->disconnects);
}

TEST_F(StreamSocketTest, EmptySendIsRefusedAndLeavesNothingQueued)
{
    // An empty packet reads as the end of the stream at the peer, so none is ever written.
    EXPECT_FALSE(_socket->send("", 0));
    EXPECT_FALSE(_socket->send(nullptr, 4));
    EXPECT_FALSE(_socket->send("abc", -1));
    EXPECT_FALSE(_socket->queueOutgoing("abc", 0));
    EXPECT_EQ(0, _socket->writeOrQueue("abc", 0));
    // One line for each of the five refusals above: three by send, one by queueOutgoing and one by
    // writeOrQueue.
    EXPECT_EQ(5u, _capture.count("Refusing to send an empty packet"));
    EXPECT_TRUE(_socket->getOutBuffer().empty());
    EXPECT_TRUE(nothingQueued(peer()));

    EXPECT_TRUE(_socket->send("next", 4));
    EXPECT_EQ("next", readPacket(peer()));
    // The refusals left no trace in the state of the socket: it goes on sending and stays
    // connected.
    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round(Clock::now(), 0));
    EXPECT_EQ(0, _handler->disconnects);
}

TEST_F(StreamSocketTest, WriteOnAShutDownDescriptorDisconnects)
{
    ASSERT_EQ(0, fakeSocketShutdown(_socket->getFD()));
    _socket->send("lost", 4, false);
    // Passes POLLOUT alone, so the round goes to the write and meets the error there, not through
    // an earlier read or hang-up.
    EXPECT_EQ(SocketDisposition::Type::CLOSED, round(Clock::now(), POLLOUT));
    EXPECT_TRUE(_capture.contains("Disconnected while writing (EPIPE): "));
    EXPECT_EQ(1, _handler->disconnects);
}

TEST_F(StreamSocketTest, SlowReaderWarningOncePerExcursionOver200MiB)
{
    const std::string chunk(1024 * 1024, 'z');
    for (int i = 0; i < 200; ++i)
        _socket->queueOutgoing(chunk.data(), chunk.size());
    // 200 chunks of 1 MiB are 209715200 bytes, exactly the limit. The next round must stay silent,
    // since only a size above it counts.
    ASSERT_EQ(StreamSocket::OutBufferWarnBytes, _socket->getOutBuffer().size());
    const std::string warning = "has grown to ";

    round(Clock::now(), 0);
    EXPECT_EQ(0u, _capture.count(warning));

    _socket->queueOutgoing("!", 1);
    round(Clock::now(), 0);
    // The buffer is still over the limit here, but the warning was given in the round before and
    // is not repeated.
    round(Clock::now(), 0);
    EXPECT_EQ(1u, _capture.count(warning + "209715201 bytes"));

    // Drain it (and the peer), then grow again: a new excursion warns again.
    _socket->writeOutgoingData();
    // Written packets pile up at the peer's end, so they are read off to free the memory before
    // the second excursion.
    while (fakeSocketAvailableDataLength(peer()) > 0)
        readPacket(peer());
    // A round has to see the buffer below the limit to arm the warning again. Without it the
    // second growth would look like the first still going on.
    round(Clock::now(), 0);
    for (int i = 0; i < 200; ++i)
        _socket->queueOutgoing(chunk.data(), chunk.size());
    _socket->queueOutgoing("!", 1);
    round(Clock::now(), 0);
    EXPECT_EQ(2u, _capture.count(warning + "209715201 bytes"));
    _socket->writeOutgoingData();
    while (fakeSocketAvailableDataLength(peer()) > 0)
        readPacket(peer());
}

class BufferLimitTest : public StreamSocketTest
{
protected:
    void SetUp() override
    {
        StreamSocketTest::SetUp();
        // The defaults are shared by the whole process, so they are saved here and put back in
        // TearDown. The socket already exists when the limit is lowered, so it must read the limit
        // later than at its creation.
        _saved = net::Defaults;
        net::Defaults.maxBufferedBytes = 100;
    }
    void TearDown() override { net::Defaults = _saved; }
    net::DefaultValues _saved;
};

// Time is passed in as an argument, so two minutes over the limit are tested without sleeping. No
// round writes by itself, as each is given no events.
TEST_F(BufferLimitTest, OverTheLimitForTheDurationCloses)
{
    const Clock::time_point t0 = Clock::now();
    const std::string over(101, 'o');
    _socket->queueOutgoing(over.data(), over.size());

    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round(t0, 0)); // the clock starts
    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round(t0 + std::chrono::milliseconds(119999), 0));

    // Back at the limit: the clock resets.
    _socket->writeOutgoingData();
    readPacket(peer());
    const std::string at(100, 'a');
    // Exactly 100 bytes are not over the limit. The next round, at 121 s, would close the
    // connection if the clock started at t0 were still running.
    _socket->queueOutgoing(at.data(), at.size());
    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round(t0 + std::chrono::seconds(121), 0));
    _socket->queueOutgoing("b", 1);
    // The second excursion starts its own clock at 200 s, so 119 s later the connection still has
    // to stand.
    const Clock::time_point t1 = t0 + std::chrono::seconds(200);
    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round(t1, 0));
    EXPECT_EQ(SocketDisposition::Type::CONTINUE, round(t1 + std::chrono::seconds(119), 0));
    EXPECT_EQ(0, _handler->disconnects);

    // Reaching 120 s exactly is enough to close, with 101 bytes queued and none in the input
    // buffer.
    EXPECT_EQ(SocketDisposition::Type::CLOSED, round(t1 + std::chrono::seconds(120), 0));
    EXPECT_TRUE(
        _capture.contains("has kept over 100 bytes buffered (in: 0, out: 101) for more than 120 "
                          "seconds; closing the connection to reclaim the memory."));
    EXPECT_EQ(1, _handler->disconnects);
    EXPECT_TRUE(_socket->isClosed());
}

TEST_F(StreamSocketTest, DestructionNotifiesTheHandlerAndEndsTheStream)
{
    // Drops the only shared reference, so the destructor runs here and not at the end of the test.
    _socket.reset();
    EXPECT_EQ(1, _handler->disconnects);
    // An empty read marks the end of the stream, so the destructor has also shut the descriptor
    // down.
    EXPECT_EQ("", readPacket(peer()));
    EXPECT_TRUE(_capture.contains("StreamSocket dtor called with pending write: 0, read: 0"));
}

TEST_F(StreamSocketTest, DumpStateWritesTheTableLineAndBuffers)
{
    // Gives both buffers some content, as the dump shows a hex block for each: "in" as input and
    // the queued "out" as output.
    _socket->getInBuffer().append("in");
    _socket->send("out", 3, false);
    std::ostringstream os;
    _socket->dumpState(os);
    const std::string text = os.str();
    EXPECT_EQ(0u, text.find('\t'));
    EXPECT_NE(std::string::npos, text.find("\t\tprocess\t"));
    EXPECT_NE(std::string::npos, text.find("\t\tinBuffer:\n\t\t0x0000  "));
    // The 3 bytes are those of "out", still queued because send was told not to write them.
    EXPECT_NE(std::string::npos, text.find("\t\tBuffer size: 3 offset: 0\n\t\toutBuffer:\n"));
}
