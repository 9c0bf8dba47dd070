// Emulated sockets: errors, packet boundaries, end of stream, blocking connect and
// accept, poll and wait-any. Descriptors grow for the life of the process, so
// only tests that run in a fresh child process assume absolute numbers.

#include "net/FakeSocket.h"
#include "test/net/FakeSocketTestSupport.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace nettest;
using namespace std::chrono_literals;

namespace
{

// Returns a new descriptor that is already listening. It uses EXPECT because gtest's ASSERT macros
// compile only in functions returning void, so a failed listen is recorded but the descriptor is
// still returned.
int makeListener()
{
    const int fd = fakeSocketSocket();
    EXPECT_EQ(0, fakeSocketListen(fd));
    return fd;
}

// Polls a single descriptor and returns its revents, after checking that the returned count agrees
// with them: 1 if a bit is set, otherwise 0. The default timeout of 0 only looks at the current
// state, while callers pass -1 to block until something happens.
short pollOne(int fd, short events, int timeout = 0)
{
    pollfd entry{fd, events, 0};
    const int n = fakeSocketPoll(&entry, 1, timeout);
    EXPECT_EQ(entry.revents != 0 ? 1 : 0, n);
    return entry.revents;
}

// ---- errors ---------------------------------------------------------------------

struct ErrnoCase
{
    const char* name;
    int expectedErrno;
    // The function runs inside the test body, not when the table is built, so static
    // initialisation opens no sockets and the fresh-process tests can still count from descriptor
    // 0. The failing call has to come last, because its errno is what the test reads. The long
    // holds both int and ssize_t results.
    std::function<long()> call; // sets up its own sockets, returns the failing call's result
};

// gtest prints a parameter through this operator; without it a failure would show the struct as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const ErrnoCase& c)
{
    return os << c.name;
}

// Returns one end of a new connected pair and leaves the other end open. An error seen on the
// returned side therefore comes from that side's own state, not from a lost peer.
int pipeSide(int side)
{
    int p[2];
    EXPECT_EQ(0, fakeSocketPipe2(p));
    return p[side];
}

// Returns a number that was valid once and is now closed. Numbers are never reused, so it stays
// closed even when the same expression opens more sockets, in whichever order the compiler
// evaluates the arguments.
int closedSocket()
{
    const int fd = fakeSocketSocket();
    EXPECT_EQ(0, fakeSocketClose(fd));
    return fd;
}

// A global lets the captureless lambdas in the table use it. Its contents are never checked.
char g_buffer[64];

// Each row pins one errno, and some also pin which check wins. INT_MAX - 1 is even, so it can't be
// mistaken for the odd side of a pair, which listen, connect and accept answer with EISCONN; it
// must fail as out of range with EBADF.
const ErrnoCase errnoCases[] = {
    {"ReadNegativeDescriptor", EBADF, [] { return fakeSocketRead(-1, g_buffer, 1); }},
    {"ReadBeyondTable", EBADF, [] { return fakeSocketRead(INT_MAX - 1, g_buffer, 1); }},
    {"ReadClosedSide", EBADF, [] { return fakeSocketRead(closedSocket(), g_buffer, 1); }},
    {"WriteClosedSide", EBADF, [] { return fakeSocketWrite(closedSocket(), "x", 1); }},
    {"ShutdownClosedSide", EBADF, [] { return fakeSocketShutdown(closedSocket()); }},
    {"CloseTwice", EBADF, [] { return fakeSocketClose(closedSocket()); }},
    {"CloseNegative", EBADF, [] { return fakeSocketClose(-2); }},
    {"ListenClosed", EBADF, [] { return fakeSocketListen(closedSocket()); }},
    {"ListenOdd", EISCONN, [] { return fakeSocketListen(pipeSide(1)); }},
    {"ListenConnected", EISCONN, [] { return fakeSocketListen(pipeSide(0)); }},
    {"ListenTwice", EIO, [] { return fakeSocketListen(makeListener()); }},
    {"ConnectSamePair", EBADF,
     []
     {
         // The descriptor is listening, which alone would give EISCONN as in
         // ConnectListeningSocket. Expecting EBADF means the same-pair check has to come before
         // the state check.
         const int fd = makeListener();
         return fakeSocketConnect(fd, fd);
     }},
    {"ConnectBeyondTable", EBADF, [] { return fakeSocketConnect(INT_MAX - 1, makeListener()); }},
    {"ConnectToBeyondTable", EBADF,
     [] { return fakeSocketConnect(fakeSocketSocket(), INT_MAX - 1); }},
    // A closed connector is not "accepted" as another pair's descriptor.
    {"ConnectClosedSocket", EBADF,
     [] { return fakeSocketConnect(closedSocket(), makeListener()); }},
    {"ConnectOddDescriptor", EISCONN,
     [] { return fakeSocketConnect(pipeSide(1), makeListener()); }},
    {"ConnectToOddDescriptor", EISCONN,
     [] { return fakeSocketConnect(fakeSocketSocket(), pipeSide(1)); }},
    // A connected or listening connector does not get a descriptor someone else owns.
    {"ConnectConnectedSocket", EISCONN,
     [] { return fakeSocketConnect(pipeSide(0), makeListener()); }},
    {"ConnectListeningSocket", EISCONN,
     [] { return fakeSocketConnect(makeListener(), makeListener()); }},
    {"ConnectToNonListening", ECONNREFUSED,
     [] { return fakeSocketConnect(fakeSocketSocket(), fakeSocketSocket()); }},
    // A closed listener refuses: the connector does not block for good.
    {"ConnectToClosedListener", ECONNREFUSED,
     []
     {
         // A closed listener gives a connector ECONNREFUSED, not the EBADF that a closed connector
         // gets for itself.
         const int listener = makeListener();
         EXPECT_EQ(0, fakeSocketClose(listener));
         return fakeSocketConnect(fakeSocketSocket(), listener);
     }},
    {"AcceptNegative", EBADF, [] { return fakeSocketAccept4(-1); }},
    {"AcceptBeyondTable", EBADF, [] { return fakeSocketAccept4(INT_MAX - 1); }},
    {"AcceptOdd", EISCONN, [] { return fakeSocketAccept4(makeListener() + 1); }},
    {"AcceptNotListening", EIO, [] { return fakeSocketAccept4(fakeSocketSocket()); }},
    {"AcceptClosedListener", EIO,
     []
     {
         // Accept on a listener that has been closed gives the same EIO as on a socket that never
         // listened, not EBADF.
         const int listener = makeListener();
         EXPECT_EQ(0, fakeSocketClose(listener));
         return fakeSocketAccept4(listener);
     }},
    {"PeerNegative", EBADF, [] { return fakeSocketPeer(-1); }},
    {"PeerBeyondTable", EBADF, [] { return fakeSocketPeer(INT_MAX); }},
    {"AvailableNegative", EBADF, [] { return fakeSocketAvailableDataLength(-1); }},
    {"AvailableNothingQueued", EAGAIN, [] { return fakeSocketAvailableDataLength(pipeSide(1)); }},
    {"ReadNothingQueued", EAGAIN, [] { return fakeSocketRead(pipeSide(0), g_buffer, 1); }},
    {"ReadUnconnected", EAGAIN, [] { return fakeSocketRead(fakeSocketSocket(), g_buffer, 1); }},
    {"ReadCapacityBelowPacket", EAGAIN,
     []
     {
         // Five bytes do not fit a capacity of 4, and the read fails instead of returning a
         // truncated packet. The error is the same EAGAIN as for an empty queue, so a caller has
         // to ask for the available length to tell the two apart.
         int p[2];
         EXPECT_EQ(0, fakeSocketPipe2(p));
         EXPECT_EQ(5, fakeSocketWrite(p[0], "hello", 5));
         return fakeSocketRead(p[1], g_buffer, 4);
     }},
    {"WriteAfterOwnShutdown", EPIPE,
     []
     {
         // The other side stays open, so EPIPE can only come from the socket's own shutdown.
         const int fd = pipeSide(1);
         EXPECT_EQ(0, fakeSocketShutdown(fd));
         return fakeSocketWrite(fd, "x", 1);
     }},
    // Writes to a closed peer fail instead of piling up unread.
    {"WriteToClosedPeer", EPIPE,
     []
     {
         int p[2];
         EXPECT_EQ(0, fakeSocketPipe2(p));
         EXPECT_EQ(0, fakeSocketClose(p[1]));
         return fakeSocketWrite(p[0], "x", 1);
     }},
    {"WriteToClosedConnector", EPIPE,
     []
     {
         // The same rule on a pair made by connect and accept, seen from the accepted side. The
         // write has length 0, so even an empty packet is refused once the peer has closed.
         const Connection c = connectThroughListener();
         EXPECT_EQ(0, fakeSocketClose(c.client));
         return fakeSocketWrite(c.server, "", 0);
     }},
    {"ShutdownUnconnected", ENOTCONN, [] { return fakeSocketShutdown(fakeSocketSocket()); }},
    {"ShutdownAfterPeerClosed", ENOTCONN,
     []
     {
         // Once the peer has closed, the remaining side counts as unconnected for shutdown and
         // gets the same ENOTCONN as a socket that never had a peer.
         int p[2];
         EXPECT_EQ(0, fakeSocketPipe2(p));
         EXPECT_EQ(0, fakeSocketClose(p[0]));
         return fakeSocketShutdown(p[1]);
     }},
    {"ReadNullBuffer", EFAULT,
     []
     {
         // With a one-byte packet queued and a capacity of 1, neither an empty queue nor a short
         // buffer can explain the failure, which leaves the null pointer.
         int p[2];
         EXPECT_EQ(0, fakeSocketPipe2(p));
         EXPECT_EQ(1, fakeSocketWrite(p[0], "x", 1));
         return fakeSocketRead(p[1], nullptr, 1);
     }},
    {"WriteNullBuffer", EFAULT, [] { return fakeSocketWrite(pipeSide(0), nullptr, 1); }},
    {"WriteBeyondSignedSize", EINVAL,
     [] { return fakeSocketWrite(pipeSide(0), g_buffer, static_cast<size_t>(SSIZE_MAX) + 1); }},
    {"PollNullEntries", EFAULT, [] { return fakeSocketPoll(nullptr, 1, 0); }},
    {"PollNegativeCount", EINVAL,
     []
     {
         // The entry pointer is valid, so the count of -1 is the only thing wrong with the call.
         pollfd entry{0, POLLIN, 0};
         return fakeSocketPoll(&entry, -1, 0);
     }},
    {"Pipe2Null", EFAULT, [] { return fakeSocketPipe2(nullptr); }},
};

class FakeSocketErrnoTest : public testing::TestWithParam<ErrnoCase>
{
};

TEST_P(FakeSocketErrnoTest, FailsWithErrno)
{
    // Clears any value left by earlier calls, so that a function which returns -1 without setting
    // errno does not pass on a stale value.
    errno = 0;
    const long result = GetParam().call();
    // Copied at once, because the assertions and their message formatting may change errno.
    const int error = errno;
    EXPECT_EQ(-1, result);
    EXPECT_EQ(GetParam().expectedErrno, error) << "got " << std::strerror(error);
}

// gtest needs parameter names that are unique within the suite and made of letters, digits and
// underscores, so new rows in the table have to keep to that.
INSTANTIATE_TEST_SUITE_P(Errors, FakeSocketErrnoTest, testing::ValuesIn(errnoCases),
                         testsupport::ByName());

// A read with too little room must not consume anything: after the failed 4-byte read the full 5
// bytes are still reported, and a larger read gets them intact.
TEST(FakeSocketTest, FailedReadLeavesPacketQueued)
{
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    ASSERT_EQ(5, writeText(p[0], "hello"));
    char small[4];
    EXPECT_EQ(-1, fakeSocketRead(p[1], small, sizeof small));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(5, fakeSocketAvailableDataLength(p[1]));
    EXPECT_EQ("hello", readPacket(p[1]));
}

// ---- packets --------------------------------------------------------------------

TEST(FakeSocketTest, EachWriteIsReadBackAsOnePacket)
{
    // Three writes of 5, 0 and 7 bytes must come back as three reads. A plain byte stream would
    // merge them into 12 bytes and lose the empty one.
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    ASSERT_EQ(5, writeText(p[0], "hello"));
    ASSERT_EQ(0, writeText(p[0], ""));
    ASSERT_EQ(7, writeText(p[0], "goodbye"));

    EXPECT_EQ(5, fakeSocketAvailableDataLength(p[1]));
    EXPECT_EQ("hello", readPacket(p[1]));
    // A length of 0 here means that an empty packet is at the front of the queue. With nothing
    // queued, the call fails with EAGAIN instead.
    EXPECT_EQ(0, fakeSocketAvailableDataLength(p[1]));
    EXPECT_EQ("", readPacket(p[1]));
    EXPECT_EQ(7, fakeSocketAvailableDataLength(p[1]));
    EXPECT_EQ("goodbye", readPacket(p[1]));
    // readPacket turns a failure into text, which keeps an empty queue distinct from the empty
    // packet read above.
    EXPECT_EQ("<errno " + std::to_string(EAGAIN) + ">", readPacket(p[1]));

    // And the other way round, on the same pair.
    ASSERT_EQ(3, writeText(p[1], "abc"));
    EXPECT_EQ("abc", readPacket(p[0]));
}

TEST(FakeSocketTest, ZeroLengthWriteMakesPeerReadableOnce)
{
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    EXPECT_EQ(0, pollOne(p[1], POLLIN));
    // A null buffer is accepted when the length is 0; with length 1 the same call fails with
    // EFAULT.
    ASSERT_EQ(0, fakeSocketWrite(p[0], nullptr, 0));
    EXPECT_EQ(POLLIN, pollOne(p[1], POLLIN));
    char c;
    // The empty packet returns 0, the same value as end of stream, so only a following read can
    // tell the two apart.
    EXPECT_EQ(0, fakeSocketRead(p[1], &c, 1));
    // Not end of stream: the next read has nothing to return.
    EXPECT_EQ(-1, fakeSocketRead(p[1], &c, 1));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(0, pollOne(p[1], POLLIN));
}

// One thread does both the write and the read, so a write of 1 MiB has to queue completely without
// waiting for the reader.
TEST(FakeSocketTest, LargePacketTravelsWhole)
{
    const Connection c = connectThroughListener();
    std::string big(1 << 20, '\0');
    // Because 31 is odd, the pattern runs through all 256 byte values before it repeats (7, 38,
    // 69, ...), so bytes that are swapped or shifted by a few places show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + 7);
    ASSERT_EQ(static_cast<ssize_t>(big.size()), writeText(c.server, big));
    ASSERT_EQ(static_cast<ssize_t>(big.size()), fakeSocketAvailableDataLength(c.client));
    // Compares inside EXPECT_TRUE so that a mismatch does not print two strings of a megabyte
    // each.
    EXPECT_TRUE(readPacket(c.client, big.size()) == big);
}

// ---- end of stream: close and shutdown -------------------------------------------

struct EndCase
{
    const char* name;
    bool onPeer; // the action is done by the peer (else by the socket itself)
    // Called with the descriptor that onPeer selects; close and shutdown share this signature.
    int (*action)(int fd);
    std::vector<std::string> packets; // what the socket still reads before its end
    int endErrno;      // 0: every further read returns 0; else the error it fails with
    short pollRevents; // for POLLIN|POLLOUT
    int writeErrno;    // 0: a write succeeds
    int shutdownErrno; // 0: a shutdown succeeds
};

std::ostream& operator<<(std::ostream& os, const EndCase& c)
{
    return os << c.name;
}

// A peer's close and shutdown both let queued packets be read before the end, but differ
// afterwards: after a shutdown the poll adds POLLHUP and the socket can still write, while after a
// close a write fails with EPIPE. With the socket's own shutdown or close the two queued packets
// are no longer readable, hence the empty lists. The poll bits do not follow the write result:
// PeerShutDown can write without POLLOUT, and OwnShutdown reports POLLOUT though its write fails.
const EndCase endCases[] = {
    {"PeerClosed", true, fakeSocketClose, {"ab", "cde"}, 0, POLLIN, EPIPE, ENOTCONN},
    {"PeerShutDown", true, fakeSocketShutdown, {"ab", "cde"}, 0, POLLIN | POLLHUP, 0, 0},
    {"OwnShutdown", false, fakeSocketShutdown, {}, 0, POLLIN | POLLOUT, EPIPE, 0},
    {"OwnClose", false, fakeSocketClose, {}, EBADF, POLLNVAL, EBADF, EBADF},
};

class FakeSocketEndTest : public testing::TestWithParam<EndCase>
{
};

// expectedErrno 0: the call succeeds with okValue; else it fails with that errno.
void expectOutcome(long result, int error, long okValue, int expectedErrno)
{
    // On success errno has no meaning, so the error argument is ignored.
    if (expectedErrno == 0)
    {
        EXPECT_EQ(okValue, result);
        return;
    }
    EXPECT_EQ(-1, result);
    EXPECT_EQ(expectedErrno, error) << std::strerror(error);
}

// Runs one close or shutdown with data queued in both directions, then checks what the socket
// itself sees. The steps run from reading to polling, writing and shutting down, because each
// later one could change what an earlier one should find.
TEST_P(FakeSocketEndTest, EndOfStream)
{
    const EndCase& c = GetParam();
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    const int self = p[0];
    const int peer = p[1];
    ASSERT_EQ(2, writeText(peer, "ab"));
    ASSERT_EQ(3, writeText(peer, "cde"));
    // Gives the peer an unread packet too, so the action also has to cope with data waiting on the
    // other side.
    ASSERT_EQ(1, writeText(self, "z"));

    ASSERT_EQ(0, c.action(c.onPeer ? peer : self));

    for (const std::string& packet : c.packets)
        EXPECT_EQ(packet, readPacket(self));
    for (int i = 0; i < 2; ++i) // the end is sticky
    {
        char buffer[8];
        errno = 0;
        // The result is stored before errno is passed on. In a single call the compiler could read
        // errno before the read had run.
        const ssize_t n = fakeSocketRead(self, buffer, sizeof buffer);
        expectOutcome(n, errno, 0, c.endErrno);
    }
    // At the end of the stream the available length is 0, whereas an open socket with nothing
    // queued fails with EAGAIN.
    if (c.endErrno == 0 && c.onPeer)
    {
        EXPECT_EQ(0, fakeSocketAvailableDataLength(self));
    }

    // The state already holds, so even an unlimited wait has to return at once. The second poll
    // shows that reporting a state does not use it up.
    EXPECT_EQ(c.pollRevents, pollOne(self, POLLIN | POLLOUT, -1));
    EXPECT_EQ(c.pollRevents, pollOne(self, POLLIN | POLLOUT, 0)); // still so

    errno = 0;
    const ssize_t written = writeText(self, "more");
    expectOutcome(written, errno, 4, c.writeErrno);

    errno = 0;
    // Comes after the write check because the socket's own shutdown would make that write fail
    // with EPIPE.
    const int shut = fakeSocketShutdown(self);
    expectOutcome(shut, errno, 0, c.shutdownErrno);
}

INSTANTIATE_TEST_SUITE_P(CloseAndShutdown, FakeSocketEndTest, testing::ValuesIn(endCases),
                         testsupport::ByName());

TEST(FakeSocketTest, ClosingDiscardsWhatWasQueuedForTheClosedSide)
{
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    ASSERT_EQ(1, writeText(p[0], "x"));
    ASSERT_EQ(0, fakeSocketClose(p[1]));
    // The peer of a closed side is gone for good.
    EXPECT_EQ(-1, fakeSocketPeer(p[0]));
    // The packet "x" was queued for this side before it closed, yet the read fails with EBADF
    // instead of returning it.
    EXPECT_EQ(-1, fakeSocketRead(p[1], g_buffer, sizeof g_buffer));
    EXPECT_EQ(EBADF, errno);
}

TEST(FakeSocketTest, APairClosedOnBothSidesIsFreedAndAnswersAsClosed)
{
    // Other tests leave pairs open, so the count is compared with this starting value and not with
    // zero.
    const long held = fakeSocketPairsHeldForTest();
    int first[2] = {-1, -1};
    for (int i = 0; i < 1000; ++i)
    {
        int p[2];
        ASSERT_EQ(0, fakeSocketPipe2(p));
        // Leaves a packet unread, so the pair has to be freed even though one side still had data
        // when it closed.
        ASSERT_EQ(1, writeText(p[0], "x"));
        ASSERT_EQ(0, fakeSocketClose(p[0]));
        ASSERT_EQ(0, fakeSocketClose(p[1]));
        if (i == 0)
            std::copy(p, p + 2, first);
    }
    EXPECT_EQ(held, fakeSocketPairsHeldForTest());

    // What is left of one answers as a closed pair did: no peer, nothing to read, invalid to
    // poll, refusing connections, never reused.
    EXPECT_EQ(-1, fakeSocketPeer(first[0]));
    // The available length is 0 here and not an error, although a read of the same descriptor
    // fails with EBADF.
    EXPECT_EQ(0, fakeSocketAvailableDataLength(first[1]));
    EXPECT_EQ(-1, fakeSocketRead(first[1], g_buffer, sizeof g_buffer));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, fakeSocketClose(first[0]));
    EXPECT_EQ(EBADF, errno);
    pollfd entry{first[0], POLLIN, 0};
    EXPECT_EQ(1, fakeSocketPoll(&entry, 1, 0));
    EXPECT_EQ(POLLNVAL, entry.revents);
    // A new number above the first pair's shows that freeing 1000 pairs did not put their numbers
    // back into use.
    const int next = fakeSocketSocket();
    EXPECT_GT(next, first[1]);
    // As to any closed listener.
    EXPECT_EQ(-1, fakeSocketConnect(next, first[0]));
    EXPECT_EQ(ECONNREFUSED, errno);
    EXPECT_EQ(0, fakeSocketClose(next));
}

// ---- connect and accept --------------------------------------------------------

TEST(FakeSocketTest, ConnectReturnsOnlyAfterAccept)
{
    const int listener = makeListener();
    const int client = fakeSocketSocket();
    EXPECT_EQ(0, pollOne(listener, POLLIN)); // nobody pending

    std::atomic<bool> connected{false};
    // The value -2 is neither success (0) nor failure (-1), so a connect that never finished can't
    // look like either.
    int rc = -2;
    std::thread connector(
        [&]
        {
            rc = fakeSocketConnect(client, listener);
            // Set after rc and only once connect has returned. The main thread looks at this flag
            // while the connector runs, and reads the plain rc only after the join.
            connected = true;
        });
    // The unlimited poll doubles as synchronisation: it returns when the connector has reached the
    // listener, so no sleep is needed before checking that connect is still blocked.
    EXPECT_EQ(POLLIN, pollOne(listener, POLLIN, -1)); // the connector is pending
    EXPECT_FALSE(connected);
    EXPECT_EQ(-1, fakeSocketPeer(client));

    const int server = fakeSocketAccept4(listener);
    connector.join();
    EXPECT_EQ(0, rc);
    // The accepted descriptor is the second half of the connector's own pair, not a number derived
    // from the listener. With client 2, for example, the server is 3.
    EXPECT_EQ(client + 1, server);
    EXPECT_EQ(server, fakeSocketPeer(client));
    EXPECT_EQ(client, fakeSocketPeer(server));
    EXPECT_EQ(0, pollOne(listener, POLLIN)); // taken

    // A new connection is writable and has nothing to read, so only POLLOUT comes back.
    EXPECT_EQ(POLLOUT, pollOne(client, POLLIN | POLLOUT));
    ASSERT_EQ(4, writeText(client, "ping"));
    EXPECT_EQ("ping", readPacket(server));
    ASSERT_EQ(4, writeText(server, "pong"));
    EXPECT_EQ("pong", readPacket(client));
}

TEST(FakeSocketTest, TwoConnectorsAreAcceptedOneAfterTheOther)
{
    const int listener = makeListener();
    const int clients[2] = {fakeSocketSocket(), fakeSocketSocket()};
    std::atomic<bool> done[2] = {false, false};
    int rc[2] = {-2, -2};
    std::vector<std::thread> connectors;
    // The index is captured by value because the loop variable changes while the threads are
    // running.
    for (int i = 0; i < 2; ++i)
        connectors.emplace_back(
            [&, i]
            {
                rc[i] = fakeSocketConnect(clients[i], listener);
                done[i] = true;
            });
    // One holds the pending slot, the other waits for it.
    ASSERT_TRUE(waitForWaiters(2));
    EXPECT_EQ(POLLIN, pollOne(listener, POLLIN));

    const int first = fakeSocketAccept4(listener);
    // Either thread may reach the listener first, so the order is worked out from the accepted
    // number. With clients 10 and 12, accepting 13 means index 1 came first.
    const int firstIndex = first == clients[0] + 1 ? 0 : 1;
    ASSERT_EQ(clients[firstIndex] + 1, first);
    const int secondIndex = 1 - firstIndex;
    EXPECT_EQ(-1, fakeSocketPeer(clients[secondIndex]));
    EXPECT_FALSE(done[secondIndex]);

    // Blocks until the waiting connector has moved into the slot that the first accept freed,
    // which may take a moment after that accept returns.
    EXPECT_EQ(POLLIN, pollOne(listener, POLLIN, -1)); // the second took the slot
    EXPECT_EQ(clients[secondIndex] + 1, fakeSocketAccept4(listener));
    for (std::thread& t : connectors)
        t.join();
    EXPECT_EQ(0, rc[0]);
    EXPECT_EQ(0, rc[1]);
}

// Closing a listener leaves nobody blocked.
TEST(FakeSocketTest, ClosingListenerRefusesPendingAndQueuedConnectors)
{
    const int listener = makeListener();
    const int clients[2] = {fakeSocketSocket(), fakeSocketSocket()};
    int rc[2] = {-2, -2};
    int error[2] = {0, 0};
    std::vector<std::thread> connectors;
    for (int i = 0; i < 2; ++i)
        connectors.emplace_back(
            [&, i]
            {
                rc[i] = fakeSocketConnect(clients[i], listener);
                // errno belongs to each thread, so the connector has to copy its own value out
                // before it ends.
                error[i] = errno;
            });
    ASSERT_TRUE(waitForWaiters(2)); // one pending, one queued
    ASSERT_EQ(0, fakeSocketClose(listener));
    for (std::thread& t : connectors)
        t.join();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(-1, rc[i]);
        EXPECT_EQ(ECONNREFUSED, error[i]);
        EXPECT_EQ(-1, fakeSocketPeer(clients[i]));
    }

    // The refused sockets can still connect elsewhere.
    const int other = makeListener();
    int rc2 = -2;
    std::thread connector([&] { rc2 = fakeSocketConnect(clients[0], other); });
    // Accept blocks until the connector arrives, so this works whichever thread gets there first.
    EXPECT_EQ(clients[0] + 1, fakeSocketAccept4(other));
    connector.join();
    EXPECT_EQ(0, rc2);
}

TEST(FakeSocketTest, ClosingListenerFailsBlockedAccept)
{
    const int listener = makeListener();
    int rc = -2;
    int error = 0;
    std::thread acceptor(
        [&]
        {
            rc = fakeSocketAccept4(listener);
            error = errno;
        });
    // Makes sure the accept is already blocked. Closing earlier would only repeat the
    // AcceptClosedListener case instead of testing the wake-up.
    ASSERT_TRUE(waitForWaiters(1));
    ASSERT_EQ(0, fakeSocketClose(listener));
    acceptor.join();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(EIO, error);
}

// A connector is only ever accepted while its own side is open and
// unconnected, so the accepted descriptor is always its own + 1.
TEST(FakeSocketTest, ConnectorClosedWhileConnectingIsNotAccepted)
{
    const int listener = makeListener();
    const int client = fakeSocketSocket();
    int rc = -2;
    int error = 0;
    std::thread connector(
        [&]
        {
            rc = fakeSocketConnect(client, listener);
            error = errno;
        });
    // The connector has to hold the listener's slot before its socket is closed; otherwise connect
    // would simply start on a closed descriptor, which also gives EBADF.
    ASSERT_EQ(POLLIN, pollOne(listener, POLLIN, -1));
    ASSERT_EQ(0, fakeSocketClose(client));
    connector.join();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(EBADF, error);
    EXPECT_EQ(0, pollOne(listener, POLLIN)); // the slot was given back
    EXPECT_EQ(-1, fakeSocketPeer(client));

    // The next connector is served normally.
    const Connection next = connectThroughListener();
    EXPECT_EQ(next.client + 1, next.server);
}

TEST(FakeSocketTest, SecondConnectOfTheSameSocketIsRejected)
{
    const int listener = makeListener();
    const int client = fakeSocketSocket();
    int rc = -2;
    std::thread connector([&] { rc = fakeSocketConnect(client, listener); });
    ASSERT_EQ(POLLIN, pollOne(listener, POLLIN, -1));
    // While the first connect is pending, a second one gets EALREADY even for a different
    // listener. Once the first has been accepted, the same attempt gives EISCONN, as checked at
    // the end.
    EXPECT_EQ(-1, fakeSocketConnect(client, makeListener()));
    EXPECT_EQ(EALREADY, errno);
    // A socket that is still connecting can't become a listener either, although it has no peer
    // yet.
    EXPECT_EQ(-1, fakeSocketListen(client));
    EXPECT_EQ(EISCONN, errno);
    EXPECT_EQ(client + 1, fakeSocketAccept4(listener));
    connector.join();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(-1, fakeSocketConnect(client, listener));
    EXPECT_EQ(EISCONN, errno);
}

// ---- poll -----------------------------------------------------------------------

TEST(FakeSocketTest, PollReportsInvalidDescriptorsWhateverWasAsked)
{
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    const int closed = closedSocket();
    // The second entry asks for no events and is still marked invalid. The third differs from
    // POSIX poll, which skips negative descriptors, while here they are reported as POLLNVAL.
    pollfd entries[] = {{closed, POLLIN, 0},
                        {INT_MAX - 1, 0, 0},
                        {-5, POLLOUT, 0},
                        {p[0], POLLIN, 0},
                        {p[1], POLLOUT, 0}};
    // The count of 4 is the three invalid entries plus the writable p[1]; p[0] has nothing to read
    // and is left out.
    EXPECT_EQ(4, fakeSocketPoll(entries, 5, -1)); // invalid entries end the wait at once
    EXPECT_EQ(POLLNVAL, entries[0].revents);
    EXPECT_EQ(POLLNVAL, entries[1].revents);
    EXPECT_EQ(POLLNVAL, entries[2].revents);
    EXPECT_EQ(0, entries[3].revents);
    EXPECT_EQ(POLLOUT, entries[4].revents);
}

class FakeSocketReadBitsTest : public testing::TestWithParam<short>
{
};

TEST_P(FakeSocketReadBitsTest, AnyReadBitIsReportedAsPollin)
{
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    EXPECT_EQ(0, pollOne(p[1], GetParam()));
    ASSERT_EQ(1, writeText(p[0], "x"));
    // The answer is POLLIN even when only POLLRDNORM or POLLRDBAND was asked for, so callers can't
    // expect to get their own bit back.
    EXPECT_EQ(POLLIN, pollOne(p[1], GetParam()));
    EXPECT_EQ(0, pollOne(p[1], POLLPRI)); // a packet is not asked for by other bits
}

// The names come from the numeric masks, so two equal masks would clash. On Linux, where POLLIN is
// 1, the first test is called events_1.
INSTANTIATE_TEST_SUITE_P(Bits, FakeSocketReadBitsTest,
                         testing::Values(POLLIN, POLLRDNORM, POLLRDBAND,
                                         POLLIN | POLLRDNORM | POLLRDBAND),
                         testsupport::byText([](short c)
                                             { return "events_" + std::to_string(c); }));

TEST(FakeSocketTest, PollTimeouts)
{
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    pollfd entry{p[1], POLLIN, 0};
    EXPECT_EQ(0, fakeSocketPoll(&entry, 1, 0));
    EXPECT_EQ(0, entry.revents);

    // The clock starts before the call, so the measured time covers the whole wait. Only the lower
    // bound is checked, since a busy machine may wake late.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, fakeSocketPoll(&entry, 1, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(0, entry.revents);
}

struct WakeCase
{
    const char* name;
    int (*peerAction)(int peer);
    // In milliseconds, with -1 for no limit. The 600000 used below is ten minutes, long enough
    // that a wake within the test can't be mistaken for the deadline.
    int timeout;
    short revents;
};

std::ostream& operator<<(std::ostream& os, const WakeCase& c)
{
    return os << c.name;
}

// Adapts writeText to the int function pointer that WakeCase expects. It returns 1, the number of
// bytes written.
int writeOne(int fd)
{
    return static_cast<int>(writeText(fd, "w"));
}

const WakeCase wakeCases[] = {
    {"WriteNoTimeout", writeOne, -1, POLLIN},
    {"WriteBeforeDeadline", writeOne, 600000, POLLIN},
    {"PeerShutdown", fakeSocketShutdown, -1, POLLIN | POLLHUP},
    {"PeerClose", fakeSocketClose, 600000, POLLIN},
};

class FakeSocketPollWakeTest : public testing::TestWithParam<WakeCase>
{
};

TEST_P(FakeSocketPollWakeTest, BlockedPollWakesOnPeerActivity)
{
    int p[2];
    ASSERT_EQ(0, fakeSocketPipe2(p));
    pollfd entry{p[1], POLLIN, 0};
    int result = -2;
    std::thread poller([&] { result = fakeSocketPoll(&entry, 1, GetParam().timeout); });
    // The poll has to be blocked before the peer acts; otherwise its first look at the state would
    // find the change and no wake-up would be tested.
    ASSERT_TRUE(waitForWaiters(1));
    // Any result from 0 up counts as success, because the write returns 1 while shutdown and close
    // return 0.
    ASSERT_LE(0, GetParam().peerAction(p[0]));
    poller.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(GetParam().revents, entry.revents);
}

INSTANTIATE_TEST_SUITE_P(Wakes, FakeSocketPollWakeTest, testing::ValuesIn(wakeCases),
                         testsupport::ByName());

// A poll waits on the pairs of all its entries, and only on them: traffic on a pair it does
// not name leaves it waiting; a change on any one it names ends the wait and is reported alone.
TEST(FakeSocketTest, BlockedPollOverSeveralPairsWakesForTheOneThatChanged)
{
    int watched[2][2];
    int other[2];
    ASSERT_EQ(0, fakeSocketPipe2(watched[0]));
    ASSERT_EQ(0, fakeSocketPipe2(watched[1]));
    ASSERT_EQ(0, fakeSocketPipe2(other));
    // Round 0 changes the second watched pair and round 1 the first, so a poll that waits on only
    // one of its entries would hang in one of the rounds.
    for (int round = 0; round < 2; ++round)
    {
        pollfd entries[] = {{watched[0][1], POLLIN, 0}, {watched[1][1], POLLIN, 0}};
        int result = -2;
        std::thread poller([&] { result = fakeSocketPoll(entries, 2, -1); });
        ASSERT_TRUE(waitForWaiters(1));
        // If this traffic ended the poll, it would return with no entry ready, and the result
        // check below would fail.
        ASSERT_EQ(1, writeText(other[0], "x"));
        EXPECT_EQ("x", readPacket(other[1]));
        // Still waiting: the next change of a watched pair is the one it returns for.
        ASSERT_EQ(1, writeText(watched[1 - round][0], "w"));
        poller.join();
        EXPECT_EQ(1, result);
        EXPECT_EQ(round == 0 ? 0 : POLLIN, entries[0].revents);
        EXPECT_EQ(round == 0 ? POLLIN : 0, entries[1].revents);
        // Empties the queue so that the next round starts with nothing readable; otherwise its
        // poll would return at once without blocking.
        EXPECT_EQ("w", readPacket(watched[1 - round][1]));
    }
    for (int fd : {watched[0][0], watched[0][1], watched[1][0], watched[1][1], other[0], other[1]})
        EXPECT_EQ(0, fakeSocketClose(fd));
}

// ---- fresh processes: absolute numbers and the whole-table wait ------------------

class FakeSocketFreshProcessTest : public testing::Test
{
protected:
    // The threadsafe style starts the test program again for the child, so its descriptor table
    // begins empty. The fast style only forks, and the child would inherit the numbers already
    // used by earlier tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void numberingInFreshProcess()
{
    int p[2];
    CHILD_CHECK(fakeSocketPipe2(p) == 0);
    CHILD_CHECK(p[0] == 0 && p[1] == 1);
    // A single socket takes a whole pair of numbers: this one gets 2 and leaves 3 for the accepted
    // side, so the listener that follows is 4.
    const int client = fakeSocketSocket();
    CHILD_CHECK(client == 2);
    const int listener = fakeSocketSocket();
    CHILD_CHECK(listener == 4 && fakeSocketListen(listener) == 0);
    int rc = -2;
    std::thread connector([&] { rc = fakeSocketConnect(client, listener); });
    CHILD_CHECK(fakeSocketAccept4(listener) == 3);
    connector.join();
    CHILD_CHECK(rc == 0);
    // Closes 0 to 4. Number 5, the odd half of the listener's pair, was never handed out, and the
    // next socket is still 6 because closed numbers are not used again.
    for (int fd = 0; fd < 5; ++fd)
        CHILD_CHECK(fakeSocketClose(fd) == 0);
    CHILD_CHECK(fakeSocketSocket() == 6);
    CHILD_CHECK(fakeSocketPipe2(p) == 0 && p[0] == 8 && p[1] == 9);
    // Ends the child without running static destructors or exit handlers; the parent looks for
    // exit code 0.
    std::_Exit(0);
}

TEST_F(FakeSocketFreshProcessTest, DescriptorsStartAtZeroAndAreNeverReused)
{
    EXPECT_EXIT(numberingInFreshProcess(), testing::ExitedWithCode(0), "");
}

// Measures a wait whose timeout is in microseconds: 20000 is 20 ms and 600000000 is 600 s. The
// elapsed time is the only evidence used: at least 20 ms means nothing woke it, and less than 600
// s means something did.
std::chrono::steady_clock::duration timeWaitAny(int timeoutUs)
{
    const auto start = std::chrono::steady_clock::now();
    fakeSocketWaitAny(timeoutUs);
    return std::chrono::steady_clock::now() - start;
}

// The wait covers every socket in the process, so anything left open by another test could wake
// it. Each step ends by showing that a short wait runs its full time again, so the next wake has
// to come from the new event.
[[noreturn]] void waitAnyInFreshProcess()
{
    fakeSocketWaitAny(0); // returns at once without looking
    int p[2];
    CHILD_CHECK(fakeSocketPipe2(p) == 0);
    CHILD_CHECK(timeWaitAny(20000) >= 20ms); // nothing pending

    // Data written by another thread while waiting without limit.
    std::thread writer(
        [&]
        {
            // Holds the write back until the main thread is blocked in the wait, so that the write
            // has to wake it.
            CHILD_CHECK(waitForWaiters(1));
            CHILD_CHECK(writeText(p[1], "data") == 4);
        });
    fakeSocketWaitAny(-1);
    writer.join();
    // Queued data wakes the wait each time until it is read, unlike the hangups below, which count
    // once.
    CHILD_CHECK(timeWaitAny(600000000) < 600s); // still queued: at once again
    CHILD_CHECK(readPacket(p[0]) == "data");
    CHILD_CHECK(timeWaitAny(20000) >= 20ms);

    // A lost peer wakes once per side, then no more.
    CHILD_CHECK(fakeSocketClose(p[1]) == 0);
    CHILD_CHECK(timeWaitAny(600000000) < 600s);
    CHILD_CHECK(timeWaitAny(20000) >= 20ms);
    int q[2];
    CHILD_CHECK(fakeSocketPipe2(q) == 0);
    // A shutdown counts as a hangup just as the close did, and the short wait after it also shows
    // that the earlier pair stays quiet.
    CHILD_CHECK(fakeSocketShutdown(q[0]) == 0);
    CHILD_CHECK(timeWaitAny(600000000) < 600s);
    CHILD_CHECK(timeWaitAny(20000) >= 20ms);

    // A pending connector wakes it.
    const int listener = fakeSocketSocket();
    const int client = fakeSocketSocket();
    CHILD_CHECK(fakeSocketListen(listener) == 0);
    int rc = -2;
    std::thread connector([&] { rc = fakeSocketConnect(client, listener); });
    fakeSocketWaitAny(-1);
    CHILD_CHECK(fakeSocketAccept4(listener) == client + 1);
    connector.join();
    CHILD_CHECK(rc == 0);
    // After the accept, neither the listener nor the new connection has anything pending; being
    // writable does not count as an event for this wait.
    CHILD_CHECK(timeWaitAny(20000) >= 20ms);
    std::_Exit(0);
}

TEST_F(FakeSocketFreshProcessTest, WaitAnyWakesForDataConnectorsAndOneHangupPerSide)
{
    EXPECT_EXIT(waitAnyInFreshProcess(), testing::ExitedWithCode(0), "");
}

} // namespace
