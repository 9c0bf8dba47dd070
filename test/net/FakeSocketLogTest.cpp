// Emulated-socket logging. The switches are read once per process (FAKESOCKET_LOG
// at the first socket, FAKESOCKET_LOG_ALWAYS_STDERR at the first line), so every
// mode runs in a freshly started child process with its own environment.

#include "net/FakeSocket.h"
#include "test/net/FakeSocketTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nettest;

namespace
{

// Checks which log lines the emulated sockets write, and where they go. Each test runs one of
// three child functions, which sets the environment, installs collectLine as the callback, makes
// socket calls, checks the lines and leaves with exit code 0, all that the parent asks for. The
// environment has to be set before the first socket call. exerciseEveryCall and expectedLines form
// a pair: the calls of the one must produce the lines of the other, in the same order.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

// Locks because lines also come from the connector thread. The checks read g_lines without the
// lock, after that thread is joined.
void collectLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.push_back(line);
}

// Runs every call, failing ones included; the descriptors are those of a fresh
// process. afterFirstLine runs right after the first line was logged.
void exerciseEveryCall(void (*afterFirstLine)() = nullptr)
{
    char buffer[16];
    int p[2];
    // Descriptor 0 shows that no emulated socket existed before; the fixed numbers below and in
    // expectedLines depend on it.
    CHILD_CHECK(fakeSocketPipe2(p) == 0 && p[0] == 0);
    if (afterFirstLine != nullptr)
        afterFirstLine();
    CHILD_CHECK(fakeSocketWrite(p[0], "x", 1) == 1);
    CHILD_CHECK(fakeSocketWrite(p[0], "hello", 5) == 5);
    pollfd entry{p[1], POLLIN | POLLOUT, 0};
    CHILD_CHECK(fakeSocketPoll(&entry, 1, 0) == 1);
    // Six bytes are queued, but only the first packet counts: 1 byte for "x".
    CHILD_CHECK(fakeSocketAvailableDataLength(p[1]) == 1);
    CHILD_CHECK(fakeSocketRead(p[1], buffer, 1) == 1);
    // A buffer of 4 is too small for the 5-byte packet. The read fails and leaves the packet
    // whole, so the next one gets all 5 bytes.
    CHILD_CHECK(fakeSocketRead(p[1], buffer, 4) == -1);
    CHILD_CHECK(fakeSocketRead(p[1], buffer, 16) == 5);
    CHILD_CHECK(fakeSocketRead(p[1], buffer, 16) == -1);
    CHILD_CHECK(fakeSocketAvailableDataLength(p[1]) == -1);

    const int listener = fakeSocketSocket();
    CHILD_CHECK(listener == 2 && fakeSocketListen(listener) == 0);
    CHILD_CHECK(fakeSocketListen(listener) == -1);
    CHILD_CHECK(fakeSocketListen(p[1]) == -1);
    CHILD_CHECK(fakeSocketListen(99) == -1);
    const int client = fakeSocketSocket();
    // No one has connected yet, so this poll runs into its timeout.
    pollfd pending{listener, POLLIN, 0};
    CHILD_CHECK(fakeSocketPoll(&pending, 1, 10) == 0);
    // Neither 0 nor -1, so a connect that never stored its result is noticed.
    int rc = -2;
    // Connect gets a thread of its own because this one has to accept. Its line is expected after
    // the accept's line and socket list, and rc may be read only after the join.
    std::thread connector([&] { rc = fakeSocketConnect(client, listener); });
    CHILD_CHECK(fakeSocketAccept4(listener) == 5);
    connector.join();
    CHILD_CHECK(rc == 0);
    CHILD_CHECK(fakeSocketPeer(client) == 5);
    CHILD_CHECK(fakeSocketPeer(-1) == -1);
    CHILD_CHECK(fakeSocketConnect(client, listener) == -1);
    // Against listener #2 the connected #4 gave EISCONN; against #5 it gives EBADF, so the unfit
    // target is what gets reported.
    CHILD_CHECK(fakeSocketConnect(4, 5) == -1);
    const int loner = fakeSocketSocket();
    CHILD_CHECK(fakeSocketConnect(loner, p[0]) == -1);
    CHILD_CHECK(fakeSocketAccept4(5) == -1);
    CHILD_CHECK(fakeSocketAccept4(0) == -1);
    CHILD_CHECK(fakeSocketAccept4(1000) == -1);
    CHILD_CHECK(fakeSocketShutdown(loner) == -1);
    // After the shutdown, reading gives 0 for the end of the stream, while writing fails with
    // EPIPE.
    CHILD_CHECK(fakeSocketShutdown(5) == 0);
    CHILD_CHECK(fakeSocketRead(5, buffer, 8) == 0);
    CHILD_CHECK(fakeSocketWrite(5, "ab", 2) == -1);
    // Asks for POLLIN only, yet HUP is reported too. The socket is ready, so the endless timeout
    // does not block.
    pollfd hangup{client, POLLIN, 0};
    CHILD_CHECK(fakeSocketPoll(&hangup, 1, -1) == 1);
    CHILD_CHECK(fakeSocketClose(p[1]) == 0);
    // Closing one end of the pipe turns writes on the other into EPIPE; once this end is closed as
    // well, the same call gives EBADF.
    CHILD_CHECK(fakeSocketWrite(p[0], "z", 1) == -1);
    CHILD_CHECK(fakeSocketClose(p[0]) == 0);
    CHILD_CHECK(fakeSocketClose(p[0]) == -1);
    CHILD_CHECK(fakeSocketRead(p[0], buffer, 3) == -1);
    CHILD_CHECK(fakeSocketWrite(p[0], "z", 1) == -1);
    CHILD_CHECK(fakeSocketShutdown(p[0]) == -1);
    CHILD_CHECK(fakeSocketClose(client) == 0);
    // The result 2 counts #5, which is readable, and the closed #0, which reports NVAL; the
    // unconnected #6 has no event and shows as "-".
    pollfd several[] = {{5, POLLIN, 0}, {0, POLLOUT, 0}, {loner, POLLOUT | POLLPRI | POLLERR, 0}};
    CHILD_CHECK(fakeSocketPoll(several, 3, 0) == 2);
    fakeSocketDumpState();
}

// A change to the calls or their order in exerciseEveryCall needs the same change here. A list of
// open sockets follows each accept and each successful close, and the final dump adds one more;
// every row of it is a line of its own. The number ending a poll result is the call's return
// value.
const std::vector<std::string> expectedLines = {
    "FakeSocket Pipe created (#0,#1)",
    "FakeSocket Write to #0: 1 byte",
    "FakeSocket Write to #0: 5 bytes",
    "FakeSocket Poll #1:IN+OUT, timeout:0",
    "FakeSocket Poll result: #1:IN+OUT: 1",
    "FakeSocket Available data on #1: 1",
    "FakeSocket Read from #1 got 1 byte",
    "FakeSocket EAGAIN: Read from #1, 4 bytes",
    "FakeSocket Read from #1 got 5 bytes",
    "FakeSocket EAGAIN: Read from #1, 16 bytes",
    "FakeSocket EAGAIN: Available data on #1",
    "FakeSocket Create #2",
    "FakeSocket Listen #2",
    "FakeSocket EIO: Listening on #2",
    "FakeSocket EISCONN: Listening on #1",
    "FakeSocket EBADF: Listening on #99",
    "FakeSocket Create #4",
    "FakeSocket Poll #2:IN, timeout:10",
    "FakeSocket Poll timeout: 0",
    "FakeSocket Accept #2: #5",
    "FakeSocket open sockets:",
    "  #0 <=> #1",
    "  #2 listening",
    "  #4 <=> #5",
    "FakeSocket Connect #4 to #2: #5",
    "FakeSocket Peer of #4: #5",
    "FakeSocket EBADF: Peer of #-1",
    "FakeSocket EISCONN: Connect #4 to #2",
    "FakeSocket EBADF: Connect #4 to #5",
    "FakeSocket Create #6",
    "FakeSocket ECONNREFUSED: Connect #6 to #0",
    "FakeSocket EISCONN: Accept #5",
    "FakeSocket EIO: Accept #0",
    "FakeSocket EBADF: Accept #1000",
    "FakeSocket ENOTCONN: Shutdown #6",
    "FakeSocket Shutdown #5",
    "FakeSocket Read from #5 (shut down) got 0 bytes",
    "FakeSocket EPIPE: Write to #5 (shut down), 2 bytes",
    "FakeSocket Poll #4:IN, timeout:-1",
    "FakeSocket Poll result: #4:HUP+IN: 1",
    "FakeSocket Close #1",
    "FakeSocket open sockets:",
    "  #0",
    "  #2 listening",
    "  #4 <=> #5",
    "  #6",
    "FakeSocket EPIPE: Write to #0 (peer closed), 1 byte",
    "FakeSocket Close #0",
    "FakeSocket open sockets:",
    "  #2 listening",
    "  #4 <=> #5",
    "  #6",
    "FakeSocket EBADF: Close #0",
    "FakeSocket EBADF: Read from #0, 3 bytes",
    "FakeSocket EBADF: Write to #0, 1 byte",
    "FakeSocket EBADF: Shutdown #0",
    "FakeSocket Close #4",
    "FakeSocket open sockets:",
    "  #2 listening",
    "  #5",
    "  #6",
    "FakeSocket Poll #5:IN,#0:OUT,#6:ERR+OUT+PRI, timeout:0",
    "FakeSocket Poll result: #5:IN,#0:NVAL,#6:-: 2",
    "FakeSocket open sockets:",
    "  #2 listening",
    "  #5",
    "  #6",
};

bool sameLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual)
{
    if (expected == actual)
        return true;
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i)
    {
        const std::string e = i < expected.size() ? expected[i] : "<none>";
        const std::string a = i < actual.size() ? actual[i] : "<none>";
        std::fprintf(stderr, "%s line %zu: expected [%s] got [%s]\n", e == a ? "  " : "!!", i,
                     e.c_str(), a.c_str());
    }
    return false;
}

// Null removes the variable; other values are set as given. The callback is installed all the
// same, so a line that should not be written would end up in g_lines.
[[noreturn]] void silentWhenSwitchedOff(const char* logValue)
{
    if (logValue != nullptr)
        setenv("FAKESOCKET_LOG", logValue, 1);
    else
        unsetenv("FAKESOCKET_LOG");
    unsetenv("FAKESOCKET_LOG_ALWAYS_STDERR");
    fakeSocketSetLoggingCallback(collectLine);
    exerciseEveryCall();
    setenv("FAKESOCKET_LOG", "1", 1); // too late: read at the first socket
    // Further calls, made with the variable now set, must still add no line.
    int p[2];
    CHILD_CHECK(fakeSocketPipe2(p) == 0);
    CHILD_CHECK(fakeSocketWrite(p[0], "x", 1) == 1);
    CHILD_CHECK(fakeSocketClose(p[1]) == 0);
    CHILD_CHECK(g_lines.empty());
    // Ends the child at once, without returning to the test body or running destructors and exit
    // handlers.
    std::_Exit(0);
}

[[noreturn]] void linesGoToTheCallback()
{
    setenv("FAKESOCKET_LOG", "1", 1);
    unsetenv("FAKESOCKET_LOG_ALWAYS_STDERR");
    fakeSocketSetLoggingCallback(collectLine);
    // Too late once a line was written: the lines keep going to the callback.
    exerciseEveryCall([] { setenv("FAKESOCKET_LOG_ALWAYS_STDERR", "1", 1); });
    CHILD_CHECK(sameLines(expectedLines, g_lines));

    // With logging still on but no callback, the calls must go on working and g_lines must not
    // grow.
    fakeSocketSetLoggingCallback(nullptr);
    int p[2];
    CHILD_CHECK(fakeSocketPipe2(p) == 0);
    CHILD_CHECK(fakeSocketClose(p[0]) == 0);
    CHILD_CHECK(g_lines.size() == expectedLines.size());
    std::_Exit(0);
}

[[noreturn]] void linesGoToStandardError()
{
    setenv("FAKESOCKET_LOG", "1", 1);
    setenv("FAKESOCKET_LOG_ALWAYS_STDERR", "", 1); // present, even empty
    fakeSocketSetLoggingCallback(collectLine);

    std::FILE* capture = std::tmpfile();
    CHILD_CHECK(capture != nullptr);
    // Kept so that the real stderr can be put back before the checks below print anything.
    const int savedStderr = dup(STDERR_FILENO);
    CHILD_CHECK(savedStderr >= 0 && dup2(fileno(capture), STDERR_FILENO) == STDERR_FILENO);

    int p[2];
    // Results are only stored while stderr is redirected, since a message printed now would land
    // among the captured lines.
    const bool made = fakeSocketPipe2(p) == 0;
    pid_t writerTid = 0;
    ssize_t written = -2;
    std::thread writer(
        [&]
        {
            // Writing from a second thread shows that the prefix is the id of the calling thread,
            // not that of the process.
            writerTid = gettid();
            written = fakeSocketWrite(p[0], "abc", 3);
        });
    writer.join();

    // Text still buffered has to reach the capture file before the descriptor is switched back.
    std::fflush(stderr);
    CHILD_CHECK(dup2(savedStderr, STDERR_FILENO) == STDERR_FILENO);
    CHILD_CHECK(made && written == 3);

    std::vector<std::string> lines;
    // The duplicated descriptor shares its file position with capture, which therefore stands
    // behind the written lines.
    std::rewind(capture);
    char text[256];
    while (std::fgets(text, sizeof text, capture) != nullptr)
    {
        std::string line(text);
        // A line too long for the buffer would arrive in pieces, the first without its newline,
        // and fail here.
        CHILD_CHECK(!line.empty() && line.back() == '\n');
        line.pop_back();
        lines.push_back(line);
    }
    const std::vector<std::string> expected = {
        std::to_string(gettid()) + ":FakeSocket Pipe created (#0,#1)",
        std::to_string(writerTid) + ":FakeSocket Write to #0: 3 bytes"};
    CHILD_CHECK(sameLines(expected, lines));
    // The installed callback must have received nothing.
    CHILD_CHECK(g_lines.empty());
    std::_Exit(0);
}

class FakeSocketLogTest : public testing::Test
{
protected:
    // In this style the child starts the test binary afresh instead of continuing a forked copy,
    // so switches already read in the parent do not carry over.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FakeSocketLogTest, SilentWhenVariableUnset)
{
    EXPECT_EXIT(silentWhenSwitchedOff(nullptr), testing::ExitedWithCode(0), "");
}

TEST_F(FakeSocketLogTest, SilentWhenVariableEmpty)
{
    EXPECT_EXIT(silentWhenSwitchedOff(""), testing::ExitedWithCode(0), "");
}

TEST_F(FakeSocketLogTest, LinesGoToTheCallback)
{
    EXPECT_EXIT(linesGoToTheCallback(), testing::ExitedWithCode(0), "");
}

TEST_F(FakeSocketLogTest, AlwaysStderrBypassesTheCallback)
{
    EXPECT_EXIT(linesGoToStandardError(), testing::ExitedWithCode(0), "");
}

} // namespace
