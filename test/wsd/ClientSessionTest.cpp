// The client session object: its start values and keys, the connection count, the state
// machine, the session table, the clipboard key and public URLs, and
// what it asks of its broker's kit and poll.

#include "wsd/ClientSession.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "common/Uri.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/WaitFor.hpp"
#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/ViewsOnFakeKit.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <string>

namespace
{

using SessionState = ClientSession::SessionState;

const std::string DocumentUri = "file:///tmp/client-session.odt";

// True for an empty string as well, since all_of over nothing holds; the callers that check a
// key's form therefore check its length separately.
bool isUpperHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

/// What the page of `session` got once its queue was written out (a broker not started: on
/// this thread).
std::vector<std::string> written(ClientSession& session, const nettest::RecordingHandler& handler)
{
    // Starting from 0 on each call gives the handler's messages from the beginning, not just the
    // new ones. A test that sees the same count twice has thereby shown that nothing was sent in
    // between.
    std::size_t seen = 0;
    return wsdtest::writeOut(session, handler, seen);
}

/// Sessions of a broker that is made but not started: everything runs on the test thread.
class ClientSessionTest : public testing::Test
{
protected:
    // Reads `_broker` at the time of the call, so a test that resets or replaces the broker has to
    // make its sessions before the reset or after the replacement.
    std::shared_ptr<ClientSession>
    makeSession(const std::string& id,
                const std::shared_ptr<ProtocolHandlerInterface>& handler = nullptr)
    {
        return std::make_shared<ClientSession>(handler, id, _broker, _broker->getPublicUri(), false,
                                               RequestDetails(DocumentUri));
    }

    // The fixture's own reference. Tests reset it to play a broker that has gone away while a
    // session is still there.
    std::shared_ptr<DocumentBroker> _broker = wsdtest::makeDocumentBroker(DocumentUri);
};

TEST_F(ClientSessionTest, NewSessionIsDetachedWithUnsetViewAndFreshKeys)
{
    const auto session = makeSession("1");
    EXPECT_EQ("ToClient-1", session->getName());
    EXPECT_EQ(SessionState::DETACHED, session->getState());
    EXPECT_EQ(-1, session->getKitViewId());
    EXPECT_EQ(0, session->getCanonicalViewId());
    // INT_MAX on all four sides marks a cursor or selection that has not been reported yet. The
    // visible area starts as zeros instead, which makes it an empty area.
    const Rectangle unset{INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    EXPECT_EQ(unset, session->viewState().cursor);
    EXPECT_EQ(unset, session->viewState().selectionStart);
    EXPECT_EQ(unset, session->viewState().selectionEnd);
    EXPECT_EQ((Rectangle{0, 0, 0, 0}), session->viewState().visibleArea);

    const std::string current = session->getKeys().getClipboardKey();
    const std::string previous = session->getKeys().getPreviousClipboardKey();
    // Both keys exist from the start and differ, so the previous key is a real one even before the
    // first rotation.
    EXPECT_EQ(16u, current.size());
    EXPECT_EQ(16u, previous.size());
    EXPECT_TRUE(isUpperHex(current) && isUpperHex(previous)) << current << ' ' << previous;
    EXPECT_NE(current, previous);
    EXPECT_EQ(32u, session->getKeys().getMediaKey().size());
    EXPECT_TRUE(isUpperHex(session->getKeys().getMediaKey())) << session->getKeys().getMediaKey();
    // The media key belongs to the session and not to the document: a second session of the same
    // broker gets another one.
    EXPECT_NE(session->getKeys().getMediaKey(), makeSession("2")->getKeys().getMediaKey());
}

TEST_F(ClientSessionTest, EverySessionCountsItselfAsAConnection)
{
    // The counter is shared by the whole process, so the test compares with the value found here
    // and does not expect to start from zero.
    const int before = ZIRAWSD::NumConnections;
    Log::CaptureForTest log(Log::Level::Information);

    auto one = makeSession("1");
    auto two = makeSession("2");
    EXPECT_EQ(before + 2, ZIRAWSD::NumConnections);
    EXPECT_TRUE(log.contains("ClientSession ctor [ToClient-2] for URI: [" + DocumentUri +
                             "], current number of connections: " + std::to_string(before + 2)));

    // `one` is the sole owner, so the reset runs the destructor at once. The log line gives the
    // count after the decrement: before + 1, with session 2 still there.
    one.reset();
    EXPECT_EQ(before + 1, ZIRAWSD::NumConnections);
    EXPECT_TRUE(log.contains("~ClientSession dtor [ToClient-1], current number of connections: " +
                             std::to_string(before + 1)));
    two.reset();
    EXPECT_EQ(before, ZIRAWSD::NumConnections);
}

TEST_F(ClientSessionTest, WaitingToDisconnectIsFinal)
{
    const auto session = makeSession("1");
    Log::CaptureForTest log(Log::Level::Trace);

    // Nothing to disconnect before the session was added.
    EXPECT_TRUE(session->disconnectFromKit());
    EXPECT_EQ(SessionState::DETACHED, session->getState());

    session->setState(SessionState::LOADING);
    session->setState(SessionState::LIVE);
    EXPECT_TRUE(log.contains("transition from SessionState::LOADING to SessionState::LIVE"));

    // False means that the caller has to wait. The session is now in WAIT_DISCONNECT, which the
    // steps below show it does not leave through setState.
    EXPECT_FALSE(session->disconnectFromKit()) << "the kit's answer is awaited";
    EXPECT_EQ(SessionState::WAIT_DISCONNECT, session->getState());
    // Taken after the last accepted change, to show that neither the refused change nor the
    // repeated one below moves the time.
    const auto stamped = session->getStateTime();

    // The refused change does not throw: the state stays and one log line tells of it.
    session->setState(SessionState::LIVE);
    EXPECT_EQ(SessionState::WAIT_DISCONNECT, session->getState());
    EXPECT_EQ(1u, log.count("Unusual race - attempts to transition from "
                            "SessionState::WAIT_DISCONNECT to SessionState::LIVE"));

    // Asking for the state the session already has is not a race, so the count of log lines stays
    // at 1 and the time stamp is kept.
    session->setState(SessionState::WAIT_DISCONNECT);
    EXPECT_EQ(1u, log.count("Unusual race"));
    EXPECT_EQ(stamped, session->getStateTime());

    // A session whose broker is gone has nothing pending either.
    const auto orphan = makeSession("2");
    // LIVE would normally mean a disconnect to wait for, as above. With the broker gone there is
    // nobody to carry it to the kit, so the answer is true and the state does not change.
    orphan->setState(SessionState::LIVE);
    _broker.reset();
    EXPECT_TRUE(orphan->disconnectFromKit());
    EXPECT_EQ(SessionState::LIVE, orphan->getState());
}

TEST_F(ClientSessionTest, RegisteredSessionHandlesItsConnectionUntilItGoes)
{
    auto handler = std::make_shared<nettest::RecordingHandler>();
    auto session = makeSession("reg-1", handler);
    // One call does two things: it makes the session the message handler of its connection and
    // enters it in the table that find() searches by id.
    session->registerSession();
    EXPECT_EQ(session, handler->getMessageHandler());
    EXPECT_EQ(session, ClientSession::find("reg-1"));

    // After dispose() and the release of the test's reference the id is no longer found, so the
    // table does not bring back a session that has ended.
    session->dispose();
    session.reset();
    EXPECT_EQ(nullptr, ClientSession::find("reg-1"));

    // Only a shared session can register.
    ClientSession unshared(nullptr, "reg-2", _broker, _broker->getPublicUri(), false,
                           RequestDetails(DocumentUri));
    // The session lives on the stack, so no shared_ptr owns it and it cannot give out a shared
    // reference to itself. The exception leaves no entry behind, which would otherwise outlast the
    // object.
    EXPECT_THROW(unshared.registerSession(), std::bad_weak_ptr);
    EXPECT_EQ(nullptr, ClientSession::find("reg-2"));
}

TEST_F(ClientSessionTest, ClipboardKeyRotatesOnRequestAndNotWhileDisconnecting)
{
    auto handler = std::make_shared<nettest::RecordingHandler>();
    const auto session = makeSession("1", handler);

    const std::string first = session->getKeys().getClipboardKey();
    // With true the page is told the new key. The old one moves to the previous slot, so first
    // becomes previous and second current.
    session->rotateClipboardKey(true);
    const std::string second = session->getKeys().getClipboardKey();
    EXPECT_EQ(first, session->getKeys().getPreviousClipboardKey());
    EXPECT_NE(first, second);
    EXPECT_EQ(std::vector<std::string>{"clipboardkey: " + second}, written(*session, *handler));

    // With false the key rotates all the same, but no message goes out: the total stays at the 1
    // from the first rotation.
    session->rotateClipboardKey(false);
    EXPECT_EQ(second, session->getKeys().getPreviousClipboardKey());
    EXPECT_EQ(1u, written(*session, *handler).size());

    // The state has to leave DETACHED first, because disconnectFromKit() on a detached session
    // changes nothing and the key would still rotate.
    session->setState(SessionState::LOADING);
    session->disconnectFromKit();
    const std::string last = session->getKeys().getClipboardKey();
    // Even a rotation that would notify the page is refused now: the key stays, and so does the
    // message total.
    session->rotateClipboardKey(true);
    EXPECT_EQ(last, session->getKeys().getClipboardKey());
    EXPECT_EQ(1u, written(*session, *handler).size());
}

TEST_F(ClientSessionTest, PublicUrlsNameTheDocumentTheProcessAndTheView)
{
    // The broker is replaced by one whose URI has a query. The expected WOPISrc is the encoded URI
    // without it, so the permission must not show up in the public URLs. ViewId is -1 because no
    // kit view has been set.
    _broker = wsdtest::makeDocumentBroker(DocumentUri + "?permission=readonly");
    const auto session = makeSession("1");
    const std::string common = "/zira/{sub}?WOPISrc=" + Uri::encode(DocumentUri) +
                               "&ServerId=" + Util::getProcessInstanceId() + "&ViewId=-1&Tag=";
    const auto path = [&](const std::string& sub)
    {
        std::string text = common;
        // The 5 is the length of "{sub}", so the placeholder is replaced whole.
        text.replace(text.find("{sub}"), 5, sub);
        return text;
    };

    const std::string clipboard = session->getKeys().getClipboardURI(false);
    // The clipboard URL has the scheme followed directly by the path, with no host, and its tag is
    // the current clipboard key. The encoded form is the whole URL encoded once, so none of the
    // reserved characters looked for below is left.
    EXPECT_EQ("zira:" + path("clipboard") + session->getKeys().getClipboardKey(), clipboard);
    EXPECT_EQ(Uri::encode(clipboard), session->getKeys().getClipboardURI(true));
    EXPECT_EQ(std::string::npos,
              session->getKeys().getClipboardURI(true).find_first_of(",/?:@&=+$#"));

    const std::string mediaKey = "&MediaKey=" + session->getKeys().getMediaKey();
    // "media" and "mediavtt" get the media host, while another endpoint name gets the host-less
    // form of the clipboard URL. All three end with the media key.
    EXPECT_EQ(std::string("zira://") + ClientSession::MediaEndpointHost + path("media") + "t1" +
                  mediaKey,
              session->getKeys().createMediaURI("media", "t1"));
    EXPECT_EQ(std::string("zira://") + ClientSession::MediaEndpointHost + path("mediavtt") + "t2" +
                  mediaKey,
              session->getKeys().createMediaURI("mediavtt", "t2"));
    EXPECT_EQ("zira:" + path("other") + "t3" + mediaKey,
              session->getKeys().createMediaURI("other", "t3"));

    // The view id is read when the URL is built, so URLs made before the kit reported the view
    // still carry -1.
    session->setKitViewId(4);
    EXPECT_NE(std::string::npos, session->getKeys().getClipboardURI(false).find("&ViewId=4&"));

    // Without a broker there is no document to name; the result is an empty string and not a
    // partial URL.
    _broker.reset();
    EXPECT_EQ("", session->getKeys().getClipboardURI(false));
}

// ---- With a started broker and a kit played by the test ---------------------------------------

class ClientSessionOnKitTest : public wsdtest::BrokerOnFakeKitTest
{
protected:
    ClientSessionOnKitTest() : BrokerOnFakeKitTest(3) {}
};

TEST_F(ClientSessionOnKitTest, DisconnectReachesTheKitOnce)
{
    const wsdtest::View view = wsdtest::openView(*_run.broker, "5");
    ASSERT_EQ("", view.error);
    ASSERT_EQ(SessionState::LOADING, view.session->getState());

    // Both calls run in one task, the second finding the session already waiting. It answers true
    // and sends nothing, so the kit gets a single message.
    onBroker(
        [&]
        {
            EXPECT_FALSE(view.session->disconnectFromKit());
            EXPECT_TRUE(view.session->disconnectFromKit());
        });
    // The frame arrives from another thread, so the test waits for it before counting.
    ASSERT_TRUE(_run.kit->waitFor("child-5 disconnect"));
    const std::vector<std::string>& frames = _run.kit->received();
    EXPECT_EQ(1, std::count(frames.begin(), frames.end(), "child-5 disconnect"));
}

TEST_F(ClientSessionOnKitTest, CallbackForASessionThatIsGoneDoesNotRun)
{
    // The counter is shared by value with the callbacks, so it lives as long as the last of them.
    // The amounts tell the cases apart: 1 is the expected run, 100 the callback of the session
    // that is gone, 1000 a run with the wrong session.
    auto ran = std::make_shared<std::atomic<int>>(0);
    onBroker(
        [&]
        {
            auto gone = std::make_shared<ClientSession>(nullptr, "6", _run.broker,
                                                        _run.broker->getPublicUri(), false,
                                                        RequestDetails(_file.url()));
            auto kept = std::make_shared<ClientSession>(nullptr, "7", _run.broker,
                                                        _run.broker->getPublicUri(), false,
                                                        RequestDetails(_file.url()));
            // Both run after this task, when only `kept` still exists.
            EXPECT_TRUE(
                gone->addCallback([ran](const std::shared_ptr<ClientSession>&) { *ran += 100; }));
            // Holds the session weakly: a strong reference in the callback would itself keep
            // `kept` alive, and the test would no longer show what addCallback does.
            EXPECT_TRUE(kept->addCallback([ran, weakKept = std::weak_ptr<ClientSession>(kept)](
                                              const std::shared_ptr<ClientSession>& session)
                                          { *ran += session == weakKept.lock() ? 1 : 1000; }));
            // Drops the last reference while the callback is still pending. addCallback had
            // already returned true: it promises that the task was queued, not that it will run.
            gone.reset();
            // Kept alive by the broker's next task, which runs after both callbacks.
            _run.broker->addCallback([kept] {});
        });
    // An empty task as a barrier: it was added after the callbacks and the keep-alive task, so the
    // counter is final once it has run.
    onBroker([] {});
    EXPECT_EQ(1, ran->load());
}

} // namespace
