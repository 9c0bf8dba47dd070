// Twenty tabs connect, rejoin, load another document and close while the server floods every
// connection: each connection's messages reach its page in order, none twice, every one of a
// connection that stays; every join ends; and every descriptor of both sides is closed at the
// end.

#include "windows/vado/ServerConnection.hpp"

#include "common/Mutex.hpp"
#include "net/FakeSocket.h"
#include "test/WaitFor.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "windows/vado/DocumentKinds.hpp"
#include "windows/vado/TabClosing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

using shelltest::Delivery;
using shelltest::FakeEditorPage;
using shelltest::isClosed;
using shelltest::readPacket;

constexpr int Tabs = 20;
constexpr int Flood = 100;

class ShellConnectionConcurrencyTest : public shelltest::ConnectionTest
{
protected:
    ~ShellConnectionConcurrencyTest() override
    {
        for (std::thread& flood : _floods)
            flood.join();
    }

    /// Plays the server on the connection accepted last: takes the handshake, writes `Flood`
    /// messages "status: <connection> <n>" (until the shell closes its side) and closes its own
    /// side once the shell's is gone. Returns the connection's number.
    int serveNewConnection()
    {
        const int number = _connections++;
        const int fd = _server.connection(static_cast<std::size_t>(number));
        EXPECT_GE(fd, 0);
        _serverSides.push_back(fd);
        _floods.emplace_back(
            [this, fd, number]
            {
                const std::optional<std::string> handshake = readPacket(fd);
                {
                    MutexLock lock(_mutex);
                    _handshakes[number] = handshake.value_or("(none)");
                }
                for (int n = 0; n < Flood; ++n)
                {
                    const std::string message =
                        "status: " + std::to_string(number) + ' ' + std::to_string(n);
                    if (fakeSocketWrite(fd, message.data(), message.size()) < 0)
                        break;
                }
                // Anything the shell sends until it closes; then the end of the stream.
                while (readPacket(fd).value_or(std::string()) != std::string())
                {
                }
                fakeSocketClose(fd);
            });
        return number;
    }

    /// The tab's connection descriptors, kept to check that they end closed.
    void keepDescriptors(const DocumentTab& tab)
    {
        _tabSides.insert(_tabSides.end(), {tab.fakeSocket, tab.stopPipe[0], tab.stopPipe[1]});
    }

    /// Takes what the pages got, per connection, as the numbers of its messages in order.
    void takeDeliveries(std::vector<FakeEditorPage>& pages)
    {
        _platform.pumpPending();
        for (FakeEditorPage& page : pages)
        {
            for (const Delivery& delivery : page.takeDeliveries())
            {
                int connection = -1;
                int n = -1;
                ASSERT_EQ(2, std::sscanf(delivery.bytes.c_str(), "status: %d %d", &connection, &n))
                    << delivery.bytes;
                _received[connection].push_back(n);
            }
        }
    }

    Mutex _mutex;
    std::map<int, std::string> _handshakes GUARDED_BY(_mutex);
    std::vector<std::thread> _floods;
    std::map<int, std::vector<int>> _received;
    std::vector<int> _serverSides;
    std::vector<int> _tabSides;
    int _connections = 0;
};

TEST_F(ShellConnectionConcurrencyTest, TwentyTabsReconnectAndCloseWhileFlooded)
{
    std::vector<int> tabIds;
    std::vector<FakeEditorPage> pages;
    for (int i = 0; i < Tabs; ++i)
    {
        DocumentTab& tab = openTab("file:///tmp/flood" + std::to_string(i) + ".odt", 100 + i);
        tabIds.push_back(tab.id);
        pages.emplace_back(_platform.headlessWebView(), tab.webView);
    }
    // Per tab: the connections in order, and what each must have sent.
    std::map<int, std::vector<int>> connectionsOf;
    std::map<int, std::string> handshakeOf;
    const auto connected = [&](const DocumentTab& tab)
    {
        const int number = serveNewConnection();
        connectionsOf[tab.id].push_back(number);
        handshakeOf[number] = tab.uri + ' ' + std::to_string(tab.appDocId);
        keepDescriptors(tab);
        return number;
    };

    // HULLO, and at once a reload's HULLO while the first connection floods.
    for (const int id : tabIds)
    {
        DocumentTab& tab = *_windows.findTab(id);
        do_hullo_handling_things(_windows, tab);
        connected(tab);
        takeDeliveries(pages);
    }
    std::vector<int> kept;
    for (const int id : tabIds)
    {
        DocumentTab& tab = *_windows.findTab(id);
        do_hullo_handling_things(_windows, tab);
        kept.push_back(connected(tab));
        takeDeliveries(pages);
    }
    // The rejoined connections stay: every message of theirs arrives.
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            takeDeliveries(pages);
            for (const int number : kept)
            {
                if (_received[number].size() < static_cast<std::size_t>(Flood))
                    return false;
            }
            return true;
        }));

    // Another document in each tab, then every tab closes while its new connection floods.
    for (const int id : tabIds)
    {
        DocumentTab& tab = *_windows.findTab(id);
        tab.disconnectFromServer();
        tab.fakeSocket = fakeSocketSocket();
        tab.appDocId = nextAppDocId();
        tab.uri = "file:///tmp/other" + std::to_string(id) + ".odt";
        ASSERT_TRUE(connectToServer(_windows, tab, "loaddocument: failed to connect fakesocket"));
        connected(tab);
        takeDeliveries(pages);
    }
    for (const int id : tabIds)
    {
        requestCloseTab(_windows, _state->hwnd, id);
        takeDeliveries(pages);
    }
    for (std::thread& flood : _floods)
        flood.join();
    _floods.clear();
    takeDeliveries(pages);

    {
        MutexLock lock(_mutex);
        EXPECT_EQ(handshakeOf, _handshakes);
    }
    for (const auto& [number, received] : _received)
    {
        SCOPED_TRACE(number);
        // In order, none twice, none skipped: a prefix of what the server sent.
        for (std::size_t n = 0; n < received.size(); ++n)
            ASSERT_EQ(static_cast<int>(n), received[n]);
    }
    for (const int number : kept)
        EXPECT_EQ(static_cast<std::size_t>(Flood), _received[number].size()) << number;
    for (const auto& [id, connections] : connectionsOf)
        EXPECT_EQ(3U, connections.size());
    for (const int fd : _tabSides)
        EXPECT_TRUE(isClosed(fd)) << "tab descriptor " << fd;
    for (const int fd : _serverSides)
        EXPECT_TRUE(isClosed(fd)) << "server descriptor " << fd;
}

} // namespace
