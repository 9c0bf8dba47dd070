// Server test support (header only): a fixture that runs the real server in the test process
// (`WsdServerFixture`, over wsdtest::ServerRunner of test/wsd/WsdTestTools.hpp), brokers on kits
// the test plays, views of their documents, and a document tab that decodes its tiles.

#pragma once

#include "common/DesktopPaths.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/Message.hpp"
#include "common/Util.hpp"
#include "net/Socket.hpp"
#include "net/FakeSocket.h"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/Process.hpp"
#include "wsd/RequestDetails.hpp"
#include "wsd/ServerServices.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/ReferenceDecoder.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/TileTestSupport.hpp"
#include "test/wsd/WsdTestTools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <stdlib.h>

namespace wsdtest
{

/// Points the application data folder at `folder` for its life, then back where it was.
class AppDataDirForTest
{
public:
    explicit AppDataDirForTest(const std::string& folder)
        : _before(DesktopPaths::getAppDataDir().toString())
    {
        DesktopPaths::setAppDataDirForTest(folder);
    }
    ~AppDataDirForTest() { DesktopPaths::setAppDataDirForTest(_before); }
    AppDataDirForTest(const AppDataDirForTest&) = delete;
    AppDataDirForTest& operator=(const AppDataDirForTest&) = delete;

private:
    const std::string _before;
};

/// A broker (`Broker`, a `DocumentBroker`) for the document "file:///tmp/<docKey>.odt", not
/// started.
template <typename Broker = DocumentBroker>
inline std::shared_ptr<Broker> makeBroker(const std::string& docKey, unsigned appDocId = 1)
{
    const std::string uri = "file:///tmp/" + docKey + ".odt";
    return std::make_shared<Broker>(DocumentBroker::ChildType::Interactive, uri, Poco::URI(uri),
                                    docKey, "", appDocId);
}

/// A broker that keeps every message of its kit, as "<forward token> <message>" (or the message
/// alone when it has no forward token), as the desktop broker takes them over.
class RecordingBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;

    /// Its recording goes before the base's thread is joined.
    ~RecordingBroker() override { joinThread(); }

    bool handleInput(const std::shared_ptr<Message>& message) override
    {
        std::string text = message->forwardToken();
        if (!text.empty())
            text += ' ';
        text.append(message->data().begin(), message->data().end());
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.push_back(std::move(text));
        return true;
    }

    /// True once a message equal to `text` has arrived. Any thread.
    bool waitForMessage(const std::string& text)
    {
        return testsupport::waitFor(
            [&]
            {
                std::lock_guard<std::mutex> lock(_mutex);
                return std::find(_messages.begin(), _messages.end(), text) != _messages.end();
            });
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _messages;
};

/// Runs `fn` on `poll`'s thread and returns once it has run; false when the poll refused it or
/// a stop dropped it (at once), or it did not start within `timeout`.
inline bool runOnPoll(SocketPoll& poll, const std::function<void()>& fn,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    return poll.runAndWait(fn, timeout);
}

/// The number of sockets of `poll` (counted on its thread), or -1 when it could not be counted.
inline long socketCount(SocketPoll& poll)
{
    long count = -1;
    if (!runOnPoll(poll, [&] { count = static_cast<long>(poll.getSocketCount()); }))
        return -1;
    return count;
}

/// A new kit for `poll`, asked for on its thread as a broker asks for one; null when none
/// came.
inline std::shared_ptr<ChildProcess> newKit(const std::shared_ptr<SocketPoll>& poll,
                                            unsigned appDocId, const std::string& configId = "")
{
    std::shared_ptr<ChildProcess> child;
    runOnPoll(*poll, [&] { child = getNewChild_Blocks(poll, configId, appDocId); });
    return child;
}

/// The kit that `broker` (whose thread runs) obtained itself; null when none came in time.
inline std::shared_ptr<ChildProcess> waitForKit(const DocumentBroker& broker)
{
    testsupport::waitFor([&] { return broker.getChildProcess() != nullptr; },
                         std::chrono::seconds(30));
    return broker.getChildProcess();
}

/// The number of spare kits.
inline std::size_t spareKitCount()
{
    MutexLock lock(NewChildrenLock);
    return NewChildren.size();
}

/// Connection failures of the test tools fail the test.
inline const bool ConnectionFailuresFailTests = []
{
    wsdtest::failureHook() = [](const std::string& what) { ADD_FAILURE() << what; };
    return true;
}();

/// Brokers and sessions use the server's services even where no server runs, as in the program,
/// whose server installs them before any broker exists.
inline const bool ServerServicesInstalled = []
{
    ServerServices::install(&ZIRAWSD::services());
    return true;
}();

/// A kit played by the test over the emulated sockets: it connects to the server's kit
/// listener, says hello and so becomes the next spare kit, which the next broker to ask takes.
/// The test reads what the broker sends it and writes the kit's messages.
class FakeKit : public EmulatedPeer
{
public:
    FakeKit() : EmulatedPeer(fakeSocketSocket())
    {
        if (_fd < 0 || fakeSocketConnect(_fd, ZIRAWSD::PrisonerListenFd) != 0)
        {
            ADD_FAILURE() << "the fake kit cannot connect";
            return;
        }
        send("hello");

        // Listed, and first in the list, so that the next broker takes it rather than a spare
        // kit that a broker's request started before.
        const int serverFd = fakeSocketPeer(_fd);
        _ready = testsupport::waitFor(
            [serverFd]
            {
                MutexLock lock(NewChildrenLock);
                const auto it = std::find_if(NewChildren.begin(), NewChildren.end(),
                                             [serverFd](const std::shared_ptr<ChildProcess>& child)
                                             {
                                                 const auto socket = child->getSocket();
                                                 return socket && socket->getFD() == serverFd;
                                             });
                if (it == NewChildren.end())
                    return false;
                std::rotate(NewChildren.begin(), it, it + 1);
                return true;
            });
    }

    /// The server lists this kit as a spare one.
    bool ready() const { return _ready; }

private:
    bool _ready = false;
};

/// A broker started with a fake kit of its own. At the end the kit's side goes first, so that
/// the broker winds down without waiting for the kit's socket, then the broker's thread is
/// joined.
struct BrokerOnFakeKit
{
    std::unique_ptr<FakeKit> kit;
    std::shared_ptr<DocumentBroker> broker;

    /// Starts `made` (not started yet) once a new fake kit is spare; true when the broker took
    /// that kit.
    bool start(std::shared_ptr<DocumentBroker> made)
    {
        kit = std::make_unique<FakeKit>();
        broker = std::move(made);
        return kit->ready() && broker->startThread() && waitForKit(*broker);
    }

    void stop()
    {
        if (kit)
            kit->close();
        if (broker)
            broker->joinThread();
        broker.reset();
        kit.reset();
    }

    ~BrokerOnFakeKit() { stop(); }
};

/// A broker for the document `uri` with its document key, not started.
template <typename Broker = DocumentBroker>
inline std::shared_ptr<Broker> makeDocumentBroker(const std::string& uri, unsigned appDocId = 1,
                                                  const std::string& configId = "")
{
    return std::make_shared<Broker>(DocumentBroker::ChildType::Interactive, uri, Poco::URI(uri),
                                    RequestDetails::getDocKey(RequestDetails::sanitizeURI(uri)),
                                    configId, appDocId);
}

/// Writes `session`'s queue out on this thread (its broker's thread, or a broker not started) and
/// returns what its page got after the first `seen` messages; `seen` moves past them.
inline std::vector<std::string>
writeOut(ClientSession& session, const nettest::RecordingHandler& handler, std::size_t& seen)
{
    session.writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
    const std::vector<std::string> all = handler.sent();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
}

/// The wire ids of `session`'s tiles on the fly, oldest first.
inline std::vector<TileWireId> tilesOnFly(ClientSession& session)
{
    std::vector<TileWireId> wids;
    for (const auto& entry : session.getTiles().getTilesOnFly())
        wids.push_back(entry.first);
    return wids;
}

/// A view of a broker's document, with the handler that records what the view's page gets.
struct View
{
    std::shared_ptr<nettest::RecordingHandler> handler;
    std::shared_ptr<ClientSession> session;
    /// Why the broker refused it, when it did.
    std::string error;

    /// What the page got, once the session's queue was written out: on the broker's thread
    /// while it runs (never call these from that thread), else on this one.
    std::vector<std::string> sent() const
    {
        drain();
        return handler->sent();
    }
    bool hasSent(const std::string& text) const
    {
        drain();
        return handler->hasSent(text);
    }
    void drain() const
    {
        if (!session)
            return;
        const auto write = [session = session]
        { session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX)); };
        const std::shared_ptr<DocumentBroker> broker = session->getDocumentBroker();
        if (!broker || !broker->getPoll()->isAlive() || !runOnPoll(*broker->getPoll(), write))
            write();
    }
};

/// Makes a view `id` of `broker`'s document and adds it, on the broker's thread; `prepare`
/// runs on the new session first. A view the broker could not add is disposed, as the server
/// disposes it.
inline View openView(DocumentBroker& broker, const std::string& id, bool readonly = false,
                     const std::function<void(ClientSession&)>& prepare = {})
{
    View view;
    const std::string uri = broker.getPublicUri().toString();
    const bool ran =
        runOnPoll(*broker.getPoll(),
                  [&]
                  {
                      view.handler = std::make_shared<nettest::RecordingHandler>();
                      view.session = broker.getSessions().createNewClientSession(
                          view.handler, id, broker.getPublicUri(), readonly, RequestDetails(uri));
                      if (!view.session)
                          return;
                      if (prepare)
                          prepare(*view.session);
                      try
                      {
                          broker.getSessions().addSession(view.session);
                      }
                      catch (const std::exception& ex)
                      {
                          view.error = ex.what();
                          // As the server lets go of a view it could not add.
                          view.session->dispose();
                      }
                  });
    if (!ran)
        view.error = "the broker's thread did not run the view";
    return view;
}

/// A document tab played by the test (wsdtest::ClientConnection) that decodes its tiles as the
/// page does.
class FakeClient : public wsdtest::ClientConnection
{
public:
    using ClientConnection::ClientConnection;

    /// One frame fed: its descriptor and whether it was a keyframe ("tile:").
    struct FedTile
    {
        TileDesc desc;
        bool keyframe;
    };

    /// Feeds the "tile:" and "delta:" frames not fed yet to `page`, in order; the number fed.
    /// Each is added to `tiles` when given. A frame the page cannot decode fails the test.
    std::size_t decodeTiles(FramePage& page, std::vector<FedTile>* tiles = nullptr)
    {
        collect();
        std::size_t fed = 0;
        for (; _tilesFed < _received.size(); ++_tilesFed)
        {
            const std::string& message = _received[_tilesFed];
            if (!message.starts_with("tile:") && !message.starts_with("delta:"))
                continue;
            EXPECT_TRUE(page.feed(message)) << page.lastError();
            if (tiles)
                tiles->push_back({TileDesc::parseString(message.substr(0, message.find('\n'))),
                                  message.starts_with("tile:")});
            ++fed;
        }
        return fed;
    }

private:
    std::size_t _tilesFed = 0;
};

/// Runs one server per test (wsdtest::ServerRunner); at tear-down it must stop asking to exit
/// with 0.
class WsdServerFixture : public testing::Test
{
public:
    /// The exit code the server last asked for; -1 before.
    static int recordedExitCode() { return wsdtest::ServerRunner::recordedExitCode(); }

protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer()); }
    void TearDown() override { stopServer(); }

    void startServer()
    {
        const std::optional<std::string> error = _runner.start();
        ASSERT_FALSE(error) << *error;
    }

    void stopServer() { EXPECT_TRUE(_runner.stop()) << "exit code " << recordedExitCode(); }

    /// The running server (valid between startServer and stopServer).
    ZIRAWSD& server() { return _runner.server(); }

private:
    wsdtest::ServerRunner _runner;
};

} // namespace wsdtest
