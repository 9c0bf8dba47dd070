// A headless desktop for the bridge: the real document window procedure (so replies and
// scripts reach a tab's view or editor frame as they would), a hidden owner window that records
// what it is posted, and a stand-in server listener that accepts a tab's connection and reads
// what the tab writes to it.
#pragma once

#include "net/FakeSocket.h"
#include "test/WaitFor.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/Bridge.hpp"
#include "windows/vado/BridgeCommands.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vadotest
{

class BridgeTest : public ShellWindowsTest
{
protected:
    struct Posted
    {
        std::uint32_t id = 0;
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
        friend bool operator==(const Posted&, const Posted&) = default;
    };

    BridgeTest() : ShellWindowsTest([this](ui::Message& message) { return _proc(message); }, false)
    {
        _platform.registerClass(
            ui::WindowClass{u"VADOHiddenOwnerWindow", [this](ui::Message& message)
                            {
                                if (message.id >= ui::WM_APP)
                                    _owner.push_back({message.id, message.wParam, message.lParam});
                                return _platform.defaultProcedure(message);
                            }});
        ui::WindowCreation owner;
        owner.className = u"VADOHiddenOwnerWindow";
        ShellValues::get().hiddenOwnerWindow = _platform.createWindow(owner);
    }

    ~BridgeTest() override
    {
        // The calls' workers post to the platform until they end.
        EXPECT_TRUE(
            testsupport::waitFor([] { return BridgeCommands::runningWorkersForTest() == 0; }));
        // A tab's reader must be gone before its record.
        for (const auto& [id, tab] : _windows.tabs())
            _windows.findTab(id)->endServerConnection();
        if (_server >= 0)
            fakeSocketClose(_server);
        if (_listener >= 0)
            fakeSocketClose(_listener);
        ZIRAWSD::ClientListenFd = -1;
    }

    /// A document tab of that name (by default a new one each time), shown in a window of its
    /// own, with a view.
    DocumentTab& documentTab(std::string name = std::string())
    {
        if (name.empty())
            name = "doc" + std::to_string(++_documents) + ".odt";
        WindowState* state = _windows.createDocumentWindow();
        EXPECT_NE(nullptr, state);
        std::ofstream(_data.path(name)) << "x";
        _windows.openDocumentTab(name, "file://" + _data.path(name), TabMode::Document,
                                 state->hwnd);
        DocumentTab& tab = *_windows.findTab(_windows.findWindow(state->hwnd)->activeTab);
        tab.webView = makeView(state->hwnd);
        _platform.pumpPending();
        _owner.clear();
        return tab;
    }

    /// Hands `message` to the bridge as the tab's page would, then runs what it posted.
    void send(DocumentTab& tab, std::u16string_view message)
    {
        processMessage(_windows, tab, message);
        _platform.pumpPending();
    }

    /// The JSON texts posted to the tab's page so far.
    std::vector<std::u16string> replies(const DocumentTab& tab)
    {
        return _platform.headlessWebView().postedMessagesForTest(tab.webView);
    }

    /// Makes the stand-in server listen; `accept` then takes the next connection.
    void listen()
    {
        _listener = fakeSocketSocket();
        ASSERT_EQ(0, fakeSocketListen(_listener));
        ZIRAWSD::ClientListenFd = _listener;
    }

    /// Runs `connect` (which connects a tab) while the stand-in server accepts it.
    template <typename Connect> void accepting(Connect connect)
    {
        std::thread acceptor([this] { _server = fakeSocketAccept4(_listener); });
        connect();
        acceptor.join();
        ASSERT_GE(_server, 0);
    }

    /// The next packet the tab wrote to the stand-in server.
    std::string readServer()
    {
        pollfd entry{_server, POLLIN, 0};
        if (fakeSocketPoll(&entry, 1, 20000) <= 0)
            return "(nothing)";
        const ssize_t length = fakeSocketAvailableDataLength(_server);
        if (length <= 0)
            return "(closed)";
        std::string packet(static_cast<std::size_t>(length), '\0');
        return fakeSocketRead(_server, packet.data(), packet.size()) == length ? packet
                                                                               : "(failed)";
    }

    /// Whether nothing waits to be read by the stand-in server.
    bool serverIdle()
    {
        pollfd entry{_server, POLLIN, 0};
        return fakeSocketPoll(&entry, 1, 0) == 0;
    }

    DocumentWindowProc _proc{_windows};
    std::vector<Posted> _owner;
    int _documents = 0;
    int _listener = -1;
    int _server = -1;
};

} // namespace vadotest
