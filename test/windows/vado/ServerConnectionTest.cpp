// A tab's server connection and the delivery of server messages into its page, on the headless
// platform, with the test playing the server behind a stand-in client listener: the handshake,
// the rejoin, forwarding, the reader's special messages and its ends, and the delivery scripts.

#include "windows/vado/ServerConnection.hpp"

#include "common/DocumentData.hpp"
#include "common/Log.hpp"
#include "net/FakeSocket.h"
#include "test/WaitFor.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/windows/vado/ShellOnServerFixture.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "test/wsd/WsdTestTools.hpp"
#include "windows/vado/DocumentKinds.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "test/windows/vado/ShellTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"
#include "windows/vado/PageDelivery.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

using shelltest::Delivery;
using shelltest::FakeEditorPage;
using shelltest::isClosed;
using shelltest::readPacket;
using testsupport::waitFor;

using ServerConnectionTest = shelltest::ConnectionTest;

TEST_F(ServerConnectionTest, HulloConnectsWithTheHandshakeAloneAndThenForwardsUnchanged)
{
    DocumentTab& tab = openTab("file:///C:/a/b.odt", 57);
    // Before the reader runs, the page's messages go nowhere.
    tab.forwardToServer("load url=file:///C:/a/b.odt");
    EXPECT_EQ(0U, _server.count());

    do_hullo_handling_things(_windows, tab);
    ASSERT_TRUE(tab.app2jsThread.joinable());
    const int server = _server.connection(0);
    EXPECT_EQ("file:///C:/a/b.odt 57", readPacket(server)) << "21 bytes, nothing else";

    tab.forwardToServer("key type=input char=97 key=0");
    tab.forwardToServer("");
    tab.forwardToServer("tileprocessed tile=0:0:0:3840:3840:0");
    EXPECT_EQ("key type=input char=97 key=0", readPacket(server));
    EXPECT_EQ("tileprocessed tile=0:0:0:3840:3840:0", readPacket(server)) << "no empty packet";
    fakeSocketClose(server);
}

TEST_F(ServerConnectionTest, HulloThatCannotConnectLeavesThePageUnconnected)
{
    Log::CaptureForTest log(Log::Level::Warning);
    DocumentTab& start = openTab("", 0, TabMode::StartPage);
    fakeSocketClose(start.fakeSocket);
    start.fakeSocket = -1;
    do_hullo_handling_things(_windows, start);
    EXPECT_TRUE(log.messages().empty()) << "a Start page ignores HULLO";

    DocumentTab& noSocket = openTab("file:///tmp/x.odt", 60);
    fakeSocketClose(noSocket.fakeSocket);
    noSocket.fakeSocket = -1;
    do_hullo_handling_things(_windows, noSocket);
    EXPECT_EQ(1U, log.count("HULLO was ignored: no document is open yet"));

    // Without an address the server would take the page's first message for the handshake.
    DocumentTab& noAddress = openTab("", 59, TabMode::Account);
    do_hullo_handling_things(_windows, noAddress);
    EXPECT_EQ(1U, log.count("has no document address to send to the server"));
    EXPECT_FALSE(noAddress.app2jsThread.joinable());

    DocumentTab& tab = openTab("file:///tmp/y.odt", 61);
    const int socket = tab.fakeSocket;
    const int listener = ZIRAWSD::ClientListenFd.exchange(-1);
    do_hullo_handling_things(_windows, tab);
    ZIRAWSD::ClientListenFd = listener;
    EXPECT_EQ(1U, log.count("HULLO: failed to connect fakesocket"));
    EXPECT_FALSE(tab.app2jsThread.joinable());
    EXPECT_EQ(socket, tab.fakeSocket) << "the unconnected socket is kept";
    EXPECT_EQ(0U, _server.count());
}

TEST_F(ServerConnectionTest, RejoinKeepsTheDocumentLoadedBeforeTheOldConnectionGoes)
{
    const std::shared_ptr<DocumentBroker> broker = wsdtest::makeBroker("rejoin", 57);
    {
        MutexLock lock(DocBrokersLock);
        DocBrokers.emplace("rejoin", broker);
    }
    DocumentTab& tab = openTab("file:///C:/a/b.odt", 57);
    do_hullo_handling_things(_windows, tab);
    const int first = _server.connection(0);
    ASSERT_EQ("file:///C:/a/b.odt 57", readPacket(first));
    const int oldSocket = tab.fakeSocket;
    const std::array<int, 2> oldPipe = tab.stopPipe;

    // The server's side sees the old connection end; the broker must be detached by then.
    std::atomic<int> detachedAtClose{-1};
    std::thread watcher(
        [&]
        {
            if (readPacket(first) == std::string())
                detachedAtClose = broker->isDetached() ? 1 : 0;
        });
    Log::CaptureForTest log(Log::Level::Information);
    do_hullo_handling_things(_windows, tab);
    watcher.join();
    EXPECT_EQ(1, detachedAtClose.load());
    EXPECT_EQ(1U, log.count("HULLO: rejoining appDocId 57 after a reload"));
    EXPECT_NE(oldSocket, tab.fakeSocket);
    EXPECT_TRUE(isClosed(oldSocket) && isClosed(oldPipe[0]) && isClosed(oldPipe[1]));

    const int second = _server.connection(1);
    EXPECT_EQ("file:///C:/a/b.odt 57", readPacket(second)) << "the same appDocId";
    fakeSocketClose(first);
    fakeSocketClose(second);
    {
        MutexLock lock(DocBrokersLock);
        DocBrokers.clear();
        ZIRAWSD::cleanupDocBrokers();
    }
}

TEST_F(ServerConnectionTest, DeliversEachMessageAsTextOrBinaryInOrder)
{
    DocumentTab& tab = openTab("file:///tmp/d.odt", 62);
    FakeEditorPage page(_platform.headlessWebView(), tab.webView);
    const int server = hullo(tab);
    ASSERT_GE(server, 0);

    const std::string quoted("textselectioncontent: it's \"x\"\n\\n\0end", 38);
    const std::vector<Delivery> expected{
        {false, "tile:"},
        {false, "tile:a"},
        {true, "tile:ab"},
        {false, "Tile:ab"},
        {true, std::string("krp:\0\xff", 6)},
        {false, "statechanged: .kemo:Bold=true"},
        {false, "error: cmd=load kind=docunloadin"},
        {false, quoted},
    };
    for (const Delivery& delivery : expected)
        ASSERT_EQ(static_cast<ssize_t>(delivery.bytes.size()),
                  fakeSocketWrite(server, delivery.bytes.data(), delivery.bytes.size()));
    EXPECT_EQ(expected, deliveries(page, expected.size()));
    EXPECT_TRUE(page.otherScripts().empty());
    fakeSocketClose(server);
}

TEST_F(ServerConnectionTest, UnloadingDocumentEndsTheReaderAndAsksTheOwnerToReload)
{
    DocumentTab& tab = openTab("file:///tmp/u.odt", 63);
    FakeEditorPage page(_platform.headlessWebView(), tab.webView);
    const int server = hullo(tab);
    ASSERT_GE(server, 0);
    const std::array<int, 2> pipe = tab.stopPipe;
    const int socket = tab.fakeSocket;

    for (const std::string message : {"status: x", "error: cmd=load kind=docunloading"})
        fakeSocketWrite(server, message.data(), message.size());
    ASSERT_TRUE(ownerGot(WM_RETRY_AFTER_UNLOADING));
    EXPECT_EQ((std::vector<Delivery>{{false, "status: x"}}), page.takeDeliveries());
    // The reader closed its own descriptors as it ended.
    EXPECT_EQ(std::string(), readPacket(server));
    EXPECT_TRUE(isClosed(socket) && isClosed(pipe[1]));
    EXPECT_FALSE(isClosed(pipe[0]));

    EXPECT_TRUE(tab.endServerConnection());
    EXPECT_TRUE(isClosed(pipe[0]));
    EXPECT_EQ(-1, tab.fakeSocket);
    EXPECT_EQ((std::array<int, 2>{-1, -1}), tab.stopPipe);
    fakeSocketClose(server);
}

TEST_F(ServerConnectionTest, CommandValuesReachTheOwnerOnlyForAccountTabs)
{
    for (const TabMode mode : {TabMode::Account, TabMode::Document})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        _ownerMessages.clear();
        DocumentTab& tab = openTab("file:///tmp/c.odt", 64 + static_cast<int>(mode), mode);
        FakeEditorPage page(_platform.headlessWebView(), tab.webView);
        const int server = hullo(tab);
        ASSERT_GE(server, 0);
        const std::string values =
            R"(commandvalues: {"commandName":".kemo:RemoteGrammarCheckers","list":[]})";
        const std::string other = R"(commandvalues: {"commandName":".kemo:CharFontName"})";
        fakeSocketWrite(server, values.data(), values.size());
        fakeSocketWrite(server, other.data(), other.size());
        EXPECT_EQ((std::vector<Delivery>{{false, values}, {false, other}}), deliveries(page, 2));
        EXPECT_EQ(mode == TabMode::Account ? 1 : 0,
                  std::ranges::count(_ownerMessages, WM_COMMAND_VALUES));
        tab.disconnectFromServer();
        fakeSocketClose(server);
    }
}

TEST_F(ServerConnectionTest, DisconnectClosesEachDescriptorOnceWithOrWithoutAReader)
{
    // Connected: the reader closes the socket and its pipe end, the UI thread its own.
    DocumentTab& tab = openTab("file:///tmp/e.odt", 66);
    const int server = hullo(tab);
    ASSERT_GE(server, 0);
    const std::array<int, 2> pipe = tab.stopPipe;
    const int socket = tab.fakeSocket;
    tab.disconnectFromServer();
    EXPECT_FALSE(tab.app2jsThread.joinable());
    EXPECT_EQ(-1, tab.fakeSocket);
    EXPECT_TRUE(isClosed(socket) && isClosed(pipe[0]) && isClosed(pipe[1]));
    EXPECT_EQ(std::string(), readPacket(server));
    fakeSocketClose(server);

    // The server closed first: the reader ended by itself and the join still follows.
    DocumentTab& ended = openTab("file:///tmp/f.odt", 67);
    const int endedServer = hullo(ended);
    ASSERT_GE(endedServer, 0);
    const int endedSocket = ended.fakeSocket;
    fakeSocketClose(endedServer);
    EXPECT_TRUE(waitFor([&] { return isClosed(endedSocket); }));
    ended.disconnectFromServer();
    EXPECT_FALSE(ended.app2jsThread.joinable());

    // Never connected: the socket is the UI thread's to close, and the document's data goes.
    DocumentTab& unconnected = openTab("file:///tmp/g.odt", 68);
    DocumentData::allocate(68);
    const int unconnectedSocket = unconnected.fakeSocket;
    unconnected.disconnectFromServer();
    EXPECT_TRUE(isClosed(unconnectedSocket));
    EXPECT_EQ(-1, unconnected.fakeSocket);
    EXPECT_FALSE(DocumentData::hasEntryForTest(68));
}

TEST(PageDeliveryTest, ScriptGoldens)
{
    EXPECT_EQ("window.TheFakeWebSocket.onmessage({'data': window.atob('dGlsZTphYg==')});",
              deliveryScript("tile:ab"));
    EXPECT_EQ("window.TheFakeWebSocket.onmessage({'data': window.b64d('dGlsZTph')});",
              deliveryScript("tile:a"));
    EXPECT_EQ("window.TheFakeWebSocket.onmessage({'data': window.b64d('')});", deliveryScript(""));
    EXPECT_EQ("window.TheFakeWebSocket.onmessage({'data': window.b64d('J1wiCgA=')});",
              deliveryScript(std::string_view("'\\\"\n\0", 5)));
}

TEST(PageDeliveryTest, BinaryFirstWordsNeedTwoMoreBytes)
{
    for (const std::string word :
         {"exportslides:", "tile:", "tilecombine:", "delta:", "rendersearchresult:", "slidelayer:",
          "zstdslidelayer:", "zstdvectorprimitives:", "zstdvectorprimitivesdelta:",
          "zstdvectorrenderingfont:", "windowpaint:", "krp:", "remotedoccommandresult:"})
    {
        SCOPED_TRACE(word);
        EXPECT_FALSE(isBinaryServerMessage(word));
        EXPECT_FALSE(isBinaryServerMessage(word + "x"));
        EXPECT_TRUE(isBinaryServerMessage(word + "xy"));
    }
    EXPECT_FALSE(isBinaryServerMessage("status: tile:abc"));
    EXPECT_FALSE(isBinaryServerMessage("KRP:abc"));
}

TEST(PageDeliveryTest, TraceShowsTextButNeverBinaryBytesOrSecrets)
{
    ui::HeadlessPlatform platform;
    DocumentTab tab;
    tab.id = 3;
    Log::CaptureForTest log(Log::Level::Trace);
    send2JS(platform, tab, "tile:\x01\x02", 7);
    send2JS(platform, tab, "status: ok", 10);
    EXPECT_EQ(1U, log.count("To execute in JS: window.TheFakeWebSocket.onmessage({'data': "
                            "window.atob('stuff')});"));
    EXPECT_EQ(1U, log.count("To execute in JS: window.TheFakeWebSocket.onmessage({'data': "
                            "window.b64d('status: ok')});"));
    EXPECT_EQ(0U, log.count("dGlsZT")) << "no base64 is logged";

    EXPECT_EQ("UPLOADSETTINGS (31 bytes)", traceableMessage("UPLOADSETTINGS key=secret-token"));
    EXPECT_EQ("CALL 4 writeRemoteDocFile (30 bytes)",
              traceableMessage("CALL 4 writeRemoteDocFile AAAA"));
    EXPECT_EQ("key type=input", traceableMessage("key type=input"));
    // The AI model request carries the user's key: the word and the length, as for settings.
    EXPECT_EQ("CALL 12 FETCHAIMODELS (54 bytes)",
              traceableMessage(R"(CALL 12 FETCHAIMODELS {"provider":"x","apiKey":"sk-1"})"));
    EXPECT_EQ("MSG UPLOADSETTINGS (18 bytes)", traceableMessage("MSG UPLOADSETTINGS {k}"));
}

/// The same connection to the real server of the process.
class ServerConnectionOnServerTest : public vadotest::ShellOnServerTest
{
protected:
    kittest::TempDocument _file;
};

TEST_F(ServerConnectionOnServerTest, ThePageLoadsItsDocumentAndARejoinFindsItStillLoaded)
{
    DocumentTab& tab = _windows.addTab(*_state, "test.odt", _file.url(), TabMode::Document);
    tab.window = _state->hwnd;
    tab.appDocId = nextAppDocId();
    tab.fakeSocket = fakeSocketSocket();
    tab.webView = makeView(_state->hwnd);
    FakeEditorPage page(_platform.headlessWebView(), tab.webView);

    std::vector<Delivery> got;
    do_hullo_handling_things(_windows, tab);
    tab.forwardToServer("ziraclient 0.1");
    tab.forwardToServer(("load url=" + _file.url()).c_str());
    // The page shows the document on its status, but the broker counts it loaded only once it
    // forwards "loaded:": a view that leaves before that takes the unloaded document with it.
    ASSERT_TRUE(waitForText(page, got, "loaded:"));
    const std::shared_ptr<DocumentBroker> broker =
        findDocBrokerByAppDocId(static_cast<unsigned>(tab.appDocId));
    ASSERT_TRUE(broker);

    // The page reloads: its new connection finds the document loaded, not unloading.
    got.clear();
    // The flag that keeps it loaded meanwhile is the broker thread's to take as the old
    // session goes, at a time of its own: what is checked is what it leads to.
    do_hullo_handling_things(_windows, tab);
    tab.forwardToServer("ziraclient 0.1");
    tab.forwardToServer(("load url=" + _file.url()).c_str());
    ASSERT_TRUE(waitForText(page, got, "status:"));
    for (const Delivery& delivery : got)
        EXPECT_FALSE(delivery.bytes.starts_with("error:")) << delivery.bytes;
    EXPECT_EQ(broker, findDocBrokerByAppDocId(static_cast<unsigned>(tab.appDocId)));
    EXPECT_FALSE(broker->isStopped());
    // The new view's session holds the document now, not the flag.
    EXPECT_FALSE(broker->isDetached());
}

} // namespace
