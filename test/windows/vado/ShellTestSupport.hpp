// Stand-in pages for the shell's tests.
//
// `shelltest::FakeEditorPage` plays the editor page in a headless view (or one of its frames):
// it says HULLO as the loaded page does, posts messages and numbered calls, takes the delivery
// scripts that the shell runs in it (server messages: the exact script form, base64 decoded
// back into the message's bytes), answers the other scripts as the test set, and reads the call
// replies posted to it.
//
// `shelltest::FakeClientListener` stands in for the server's client listener: the tabs connect
// to it as to the server, and the test plays the server on the accepted connections.
// `shelltest::ConnectionTest` is a fixture with a document window and that listener.
//
// Threads: the page, on the UI thread as the headless view; the listener, from any thread.
#pragma once

#include "common/Mutex.hpp"
#include "common/Util.hpp"
#include "net/FakeSocket.h"
#include "platform/ui/headless/HeadlessWebView.hpp"
#include "test/WaitFor.hpp"
#include "test/windows/vado/ShellWindowsFixture.hpp"
#include "windows/vado/DocumentWindowProc.hpp"
#include "windows/vado/ServerConnection.hpp"
#include "wsd/ZIRAWSD.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shelltest
{

/// One server message as the page received it.
struct Delivery
{
    /// Decoded with `window.atob` (a binary frame) rather than `window.b64d`.
    bool binary = false;
    std::string bytes;
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

inline constexpr std::u16string_view DeliveryBinaryHead =
    u"window.TheFakeWebSocket.onmessage({'data': window.atob('";
inline constexpr std::u16string_view DeliveryTextHead =
    u"window.TheFakeWebSocket.onmessage({'data': window.b64d('";
inline constexpr std::u16string_view DeliveryTail = u"')});";

/// The message of a delivery script, when the script has exactly the delivery form: a head, one
/// line of standard base64 (padded) and the tail.
inline std::optional<Delivery> parseDelivery(std::u16string_view script)
{
    Delivery delivery;
    if (script.starts_with(DeliveryBinaryHead))
        delivery.binary = true;
    else if (!script.starts_with(DeliveryTextHead))
        return std::nullopt;
    if (!script.ends_with(DeliveryTail) ||
        script.size() < DeliveryBinaryHead.size() + DeliveryTail.size())
        return std::nullopt;
    const std::u16string_view body = script.substr(
        DeliveryBinaryHead.size(), script.size() - DeliveryBinaryHead.size() - DeliveryTail.size());
    if (body.size() % 4 != 0)
        return std::nullopt;
    std::string base64;
    base64.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        const char16_t c = body[i];
        const bool padding = c == u'=' && i + 2 >= body.size();
        if (!padding && !((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                          (c >= u'0' && c <= u'9') || c == u'+' || c == u'/'))
            return std::nullopt;
        base64.push_back(static_cast<char>(c));
    }
    delivery.bytes = Util::base64Decode(base64);
    // Malformed base64 decodes to nothing; only the empty message encodes to nothing.
    if (delivery.bytes.empty() && !base64.empty())
        return std::nullopt;
    return delivery;
}

class FakeEditorPage
{
public:
    /// The page of `view` (or of its `frame`). Its messages come from `source`, by default the
    /// address the view was last navigated to.
    FakeEditorPage(ui::HeadlessWebView& web, ui::ViewId view, ui::FrameId frame = ui::FrameId::None,
                   std::optional<std::u16string> source = std::nullopt)
        : _web(web), _view(view), _frame(frame), _source(std::move(source))
    {
    }

    ui::ViewId view() const { return _view; }
    ui::FrameId frame() const { return _frame; }

    // -- what the page posts --

    /// The loaded page's emulated WebSocket asks for its connection.
    void load() { postRaw(u"MSG HULLO"); }
    /// "MSG " and the text (a shell command or a message for the server).
    void postMessage(std::string_view text) { postRaw(u"MSG " + Util::utf8ToUtf16(text)); }
    void postError(std::string_view text) { postRaw(u"ERR " + Util::utf8ToUtf16(text)); }
    void postDebug(std::string_view text) { postRaw(u"DBG " + Util::utf8ToUtf16(text)); }
    /// "CALL <id> <text>" with the page's next call id (from 1), which it returns.
    int postCall(std::string_view text)
    {
        const int id = _nextCallId++;
        postRaw(u"CALL " + Util::utf8ToUtf16(std::to_string(id) + ' ' + std::string(text)));
        return id;
    }
    /// Any string, as the page's bridge would post it.
    void postRaw(const std::u16string& text)
    {
        _web.postStringForTest(_view, _frame, source(), text);
    }

    // -- the scripts the shell runs in the page --

    /// Scripts that contain `needle` (the close, quiet-save or thumbnail scripts) are answered
    /// with `resultJson`; the first matching rule wins. Every other script answers null.
    void answerScripts(std::u16string needle, std::u16string resultJson)
    {
        _answers.emplace_back(std::move(needle), std::move(resultJson));
    }

    /// Takes the scripts run since the last call: delivery scripts become deliveries (in
    /// order), the others are kept in `otherScripts`. Every script that awaits an answer (one
    /// run with a completion) is answered, oldest first.
    std::vector<Delivery> takeDeliveries()
    {
        const std::vector<std::u16string> scripts = _web.scriptsForTest(_view, _frame);
        std::vector<Delivery> deliveries;
        for (; _seenScripts < scripts.size(); ++_seenScripts)
        {
            const std::u16string& script = scripts[_seenScripts];
            if (std::optional<Delivery> delivery = parseDelivery(script))
                deliveries.push_back(std::move(*delivery));
            else
            {
                EXPECT_FALSE(script.starts_with(u"window.TheFakeWebSocket"))
                    << "a delivery script out of its exact form";
                _otherScripts.push_back(script);
            }
        }
        for (const std::u16string& awaiting : _web.pendingScriptTextsForTest(_view, _frame))
            _web.completeScriptForTest(_view, _frame, answerFor(awaiting));
        return deliveries;
    }
    /// The scripts other than deliveries, in order.
    const std::vector<std::u16string>& otherScripts() const { return _otherScripts; }

    // -- what the shell posts to the page --

    /// Every JSON text posted to the page, in order.
    std::vector<std::u16string> posted() const { return _web.postedMessagesForTest(_view, _frame); }
    /// The reply value of call `id` as JSON text, when a reply of the exact form
    /// {"id":<id>,"reply":<value>} was posted; an error when it came more than once.
    std::optional<std::string> replyTo(int id) const
    {
        const std::string head = "{\"id\":" + std::to_string(id) + ",\"reply\":";
        std::optional<std::string> reply;
        for (const std::u16string& json : posted())
        {
            const std::string text = Util::utf16ToUtf8(json);
            if (!text.starts_with(head) || !text.ends_with('}'))
                continue;
            EXPECT_FALSE(reply.has_value()) << "call " << id << " was answered twice";
            reply = text.substr(head.size(), text.size() - head.size() - 1);
        }
        return reply;
    }

private:
    std::u16string source() const
    {
        if (_source)
            return *_source;
        const std::vector<std::u16string> navigations = _web.navigationsForTest(_view);
        return navigations.empty() ? std::u16string() : navigations.back();
    }

    std::u16string answerFor(const std::u16string& script) const
    {
        for (const auto& [needle, answer] : _answers)
        {
            if (script.find(needle) != std::u16string::npos)
                return answer;
        }
        return u"null";
    }

    ui::HeadlessWebView& _web;
    ui::ViewId _view;
    ui::FrameId _frame;
    std::optional<std::u16string> _source;
    int _nextCallId = 1;
    std::vector<std::pair<std::u16string, std::u16string>> _answers;
    std::size_t _seenScripts = 0;
    std::vector<std::u16string> _otherScripts;
};

/// The next packet of `fd`: nullopt when none comes within `timeout`, "" at the end of the
/// stream (the shell never sends an empty packet).
inline std::optional<std::string>
readPacket(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    pollfd entry{fd, POLLIN, 0};
    if (fakeSocketPoll(&entry, 1, static_cast<int>(timeout.count())) <= 0 ||
        (entry.revents & POLLIN) == 0)
        return std::nullopt;
    const ssize_t length = fakeSocketAvailableDataLength(fd);
    if (length < 0)
        return std::nullopt;
    std::string packet(static_cast<std::size_t>(length), '\0');
    const ssize_t read = fakeSocketRead(fd, packet.data(), packet.size());
    if (read < 0)
        return std::nullopt;
    packet.resize(static_cast<std::size_t>(read));
    return packet;
}

/// Whether a descriptor is closed (it polls POLLNVAL).
inline bool isClosed(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return fakeSocketPoll(&entry, 1, 0) == 1 && entry.revents == POLLNVAL;
}

/// Gives the tab a stand-in reader thread on a new stop pipe: it ends once the pipe's first end
/// closes, runs `atStop` (while the UI thread waits in the join) and closes its pipe end and the
/// tab's socket, as the shell's reader does.
inline void giveStandInReader(DocumentTab& tab, std::function<void()> atStop = {})
{
    int pipe[2] = {-1, -1};
    ASSERT_EQ(0, fakeSocketPipe2(pipe));
    tab.stopPipe = {pipe[0], pipe[1]};
    tab.app2jsThread = std::thread(
        [fd = pipe[1], socket = tab.fakeSocket, atStop = std::move(atStop)]
        {
            for (char byte = 0;;)
            {
                pollfd poll{fd, POLLIN, 0};
                fakeSocketPoll(&poll, 1, -1);
                if (fakeSocketRead(fd, &byte, 1) <= 0)
                    break;
            }
            if (atStop)
                atStop();
            fakeSocketClose(fd);
            fakeSocketClose(socket);
        });
}

class FakeClientListener
{
public:
    /// Listens, and is the server's client listener until destroyed.
    FakeClientListener()
    {
        _listen = fakeSocketSocket();
        EXPECT_EQ(0, fakeSocketListen(_listen));
        EXPECT_EQ(0, fakeSocketPipe2(_stop.data()));
        _previous = ZIRAWSD::ClientListenFd.exchange(_listen);
        _thread = std::thread([this] { run(); });
    }
    FakeClientListener(const FakeClientListener&) = delete;
    FakeClientListener& operator=(const FakeClientListener&) = delete;

    ~FakeClientListener()
    {
        fakeSocketClose(_stop[0]);
        _thread.join();
        fakeSocketClose(_stop[1]);
        ZIRAWSD::ClientListenFd = _previous;
        fakeSocketClose(_listen);
    }

    /// The server's side of connection `n` (from 0, in the order accepted), once accepted; -1
    /// when it is not accepted in time. The test closes it when it is done with it.
    int connection(std::size_t n)
    {
        int fd = -1;
        testsupport::waitFor(
            [&]
            {
                MutexLock lock(_mutex);
                if (n < _accepted.size())
                    fd = _accepted[n];
                return fd >= 0;
            });
        return fd;
    }

    std::size_t count() const
    {
        MutexLock lock(_mutex);
        return _accepted.size();
    }

private:
    void run()
    {
        for (;;)
        {
            std::array<pollfd, 2> fds{pollfd{_listen, POLLIN, 0}, pollfd{_stop[1], POLLIN, 0}};
            if (fakeSocketPoll(fds.data(), 2, -1) <= 0 || fds[1].revents != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                return;
            const int fd = fakeSocketAccept4(_listen);
            if (fd < 0)
                return;
            MutexLock lock(_mutex);
            _accepted.push_back(fd);
        }
    }

    int _listen = -1;
    std::array<int, 2> _stop{-1, -1};
    int _previous = -1;
    mutable Mutex _mutex;
    std::vector<int> _accepted GUARDED_BY(_mutex);
    std::thread _thread;
};

/// A document window whose procedure is the shell's, with the stand-in listener as the server,
/// for tests of tabs' connections. Every tab's connection is ended before the tabs go.
class ConnectionTest : public vadotest::ShellWindowsTest
{
protected:
    ConnectionTest() : ShellWindowsTest([this](ui::Message& message) { return _proc(message); })
    {
        setServerStop([] {});
        _state = _windows.createDocumentWindow();
    }

    ~ConnectionTest() override
    {
        for (const auto& [id, tab] : _windows.tabs())
            _windows.findTab(id)->disconnectFromServer();
        setServerStop({});
    }

    /// A tab of `mode` with a view, an unconnected socket and `appDocId`.
    DocumentTab& openTab(const std::string& uri, int appDocId, TabMode mode = TabMode::Document)
    {
        DocumentTab& tab = _windows.addTab(*_state, "b.odt", uri, mode);
        tab.window = _state->hwnd;
        tab.appDocId = appDocId;
        tab.fakeSocket = fakeSocketSocket();
        tab.webView = makeView(_state->hwnd);
        return tab;
    }

    /// The page's HULLO: the server's side of the connection it makes, with the handshake
    /// read; -1 when none came.
    int hullo(DocumentTab& tab)
    {
        do_hullo_handling_things(_windows, tab);
        const int fd = _server.connection(_connectionsMade++);
        return fd >= 0 && readPacket(fd) ? fd : -1;
    }

    /// Pumps the UI thread until the page has taken `count` deliveries.
    std::vector<Delivery> deliveries(FakeEditorPage& page, std::size_t count)
    {
        std::vector<Delivery> taken;
        EXPECT_TRUE(testsupport::waitFor(
            [&]
            {
                _platform.pumpPending();
                for (Delivery& delivery : page.takeDeliveries())
                    taken.push_back(std::move(delivery));
                return taken.size() >= count;
            }))
            << taken.size() << " of " << count;
        return taken;
    }

    /// Pumps the UI thread until the hidden owner window got `id`.
    bool ownerGot(std::uint32_t id)
    {
        return testsupport::waitFor(
            [&]
            {
                _platform.pumpPending();
                return std::ranges::count(_ownerMessages, id) != 0;
            });
    }

    DocumentWindowProc _proc{_windows};
    FakeClientListener _server;
    WindowState* _state = nullptr;
    std::size_t _connectionsMade = 0;
};

} // namespace shelltest
