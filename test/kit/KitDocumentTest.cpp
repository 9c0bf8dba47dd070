// The kit's connection handler and the kit document: what the server's messages do to the kit,
// the sessions of a document, the one path out to the server, and the intake of queued
// messages. Through the emulated sockets against a fake server peer, on the stand-in engine.

#include "KitSessionTestSupport.hpp"

#include "common/DocumentData.hpp"
#include "common/SigUtil.hpp"
#include "common/Uri.hpp"
#include "kit/Delta.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kittest;

namespace
{

// Copies the characters as they are and adds no terminating zero, so an empty string becomes an
// empty vector. handleMessage() and forwardToChild() are given such buffers here.
std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

// GoogleTest builds a new fixture object for every test, so each one gets its own engine kit and
// its own temporary file. Tests in this class either connect a KitHarness to that kit or construct
// a Document on it directly, when no server peer is needed.
class KitDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override { _kit = engine().makeKit(); }

    /// The document key the server would send for the test file.
    std::string docKey() const { return Uri::encode(_file.url()); }

    std::shared_ptr<TVKit> _kit;
    TempDocument _file;
};

} // namespace

TEST_F(KitDocumentTest, ExitBeforeAnySessionEndsTheKitWithoutTouchingADocument)
{
    KitHarness kit(_kit);
    // The log is emptied once the harness stands, so the count below covers just what the exit
    // message causes.
    engine().clearCallLog(_kit.get());

    kit.send("exit");
    kit.pump();

    EXPECT_TRUE(kit.poll()->getTerminationData()->isTerminated());
    EXPECT_FALSE(kit.document());
    EXPECT_EQ(0u, engine().countCalls(_kit.get(), "document."));
}

TEST_F(KitDocumentTest, QueuedKindsBeforeAnySessionAreDroppedWithAWarning)
{
    KitHarness kit(_kit);
    Log::CaptureForTest capture("warning");

    kit.send("tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
             "tileheight=3840");
    kit.send("child-1 load url=x");
    kit.pump();

    // The warning names the first token of the message. Both kinds need a document to queue them
    // on, and without a session there is none, so they are dropped instead of being kept for a
    // later document.
    EXPECT_TRUE(capture.contains("No document while processing tile request."));
    EXPECT_TRUE(capture.contains("No document while processing child-1 request."));
    EXPECT_FALSE(kit.document());
}

TEST_F(KitDocumentTest, SessionCreatesTheDocumentAndOneSessionPerView)
{
    KitHarness kit(_kit);

    // Opens a session without loading the file. The document object, its URL and its session list
    // already exist at this point, while the engine has not opened anything for it.
    kit.openSession("1", docKey());
    const std::shared_ptr<Document> doc = kit.document();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc, kit.handler()->getDocument());
    EXPECT_EQ(_file.url(), doc->getUrl());
    EXPECT_EQ("test", doc->getObfuscatedFileId());
    EXPECT_EQ(1u, doc->getSessions().size());

    kit.openSession("2", docKey());
    // The second session joins the existing object: the pointer is compared, not just the URL.
    EXPECT_EQ(doc, kit.document());
    EXPECT_EQ(2u, doc->getSessions().size());
    // The delta cache grows by 96 entries per session, so two sessions give 2 * 96 = 192.
    EXPECT_EQ(192u, doc->getDeltaGenerator().getMaxEntries());

    // Another document's key is refused: one kit serves one document.
    kit.send("session 3 " + Uri::encode("file:///tmp/other.odt") + " 7");
    kit.pump();
    EXPECT_EQ(2u, doc->getSessions().size());
    EXPECT_FALSE(doc->findSession("3"));
    EXPECT_TRUE(kit.takeFrames().empty()) << "nothing is answered from here";
}

namespace
{

// One message and where it must end up. The two outcomes are checked separately: a row with queued
// false and a null error is a message handled on the spot, such as "setconfig a b". A null error
// also differs from an empty one, since "" expects the line "Bad or unknown token []".
struct RouteCase
{
    const char* name;
    std::string message;
    bool queued;       ///< Appended unchanged to the document's message queue.
    const char* error; ///< The token the ERR line names, or null for none.
};

class KitHandlerRouteTest : public KitDocumentTest, public ::testing::WithParamInterface<RouteCase>
{
};

} // namespace

TEST_P(KitHandlerRouteTest, MessageGoesWhereItsFirstTokenSays)
{
    const RouteCase& route = GetParam();
    KitHarness kit(_kit);
    kit.openSession("1", docKey());
    const std::shared_ptr<Document> doc = kit.document();
    ASSERT_TRUE(doc->getQueue().isEmpty());

    Log::CaptureForTest capture("error");
    // The handler is called directly and the poll is not run afterwards, so nothing drains the
    // queue before the test looks into it.
    kit.handler()->handleMessage(bytes(route.message));

    if (route.queued)
    {
        // This has to be an ASSERT, because the pop below needs a message to be there.
        ASSERT_EQ(1u, doc->getQueue().size());
        const KitQueue::Payload payload = doc->getQueue().pop();
        EXPECT_EQ(route.message, std::string(payload.begin(), payload.end()));
    }
    else
        EXPECT_TRUE(doc->getQueue().isEmpty());

    if (route.error)
        EXPECT_TRUE(capture.contains(std::string("Bad or unknown token [") + route.error + ']'))
            << capture.messages().size();
    else
        EXPECT_FALSE(capture.contains("Bad or unknown token"));
}

// The child rows pin down the prefix rule: "child" alone and "child-1" are queued, but "childish"
// is refused although it starts with the same letters. The setconfig rows fix the token count at
// exactly three, the command and two values; with one value or three the command itself is
// reported as the bad token.
INSTANTIATE_TEST_SUITE_P(
    Routes, KitHandlerRouteTest,
    ::testing::Values(RouteCase{"ChildFrameWithPrefix", "child-1 dummymsg", true, nullptr},
                      RouteCase{"ChildAlone", "child", true, nullptr},
                      RouteCase{"ChildWithoutDash", "childish dummymsg", false, "childish"},
                      RouteCase{"NotChild", "chil-3 load", false, "chil-3"},
                      RouteCase{"RemoteDocEvent", "remotedocevent {}", true, nullptr},
                      RouteCase{"GetSlide", "getslide part=0", true, nullptr},
                      RouteCase{"PaintWindow", "paintwindow 1 rectangle=0,0,1,1", true, nullptr},
                      RouteCase{"ResizeWindow", "resizewindow 1 size=1,1", true, nullptr},
                      RouteCase{"SetConfigWithTwoValues", "setconfig a b", false, nullptr},
                      RouteCase{"SetConfigWithOneValue", "setconfig a", false, "setconfig"},
                      RouteCase{"SetConfigWithThreeValues", "setconfig a b c", false, "setconfig"},
                      RouteCase{"Unknown", "bogus 1", false, "bogus"},
                      RouteCase{"Empty", "", false, ""}),
    testsupport::ByName());

TEST_F(KitDocumentTest, TileRequestsGoToTheTileQueue)
{
    KitHarness kit(_kit);
    kit.openSession("1", docKey());
    const std::shared_ptr<Document> doc = kit.document();

    kit.handler()->handleMessage(bytes("tile nviewid=0 part=0 width=256 height=256 tileposx=0 "
                                       "tileposy=0 tilewidth=3840 tileheight=3840"));
    // isEmpty() speaks for the message queue alone. It is true here while one tile request waits
    // in the tile queue, so code that wants to know whether any work is left has to ask for both.
    EXPECT_TRUE(doc->getQueue().isEmpty());
    EXPECT_EQ(1u, doc->getQueue().getTileQueueSize());
}

TEST_F(KitDocumentTest, MalformedTileRequestIsDroppedAndTheConnectionStays)
{
    KitHarness kit(_kit);
    kit.openSession("1", docKey());
    Log::CaptureForTest capture("error");

    // Two different ways to be malformed: a value that is no number where one is expected, and a
    // position list with a bad element, "0,x". Each frame must yield one error line, hence the
    // count of two, and neither may leave a partial request in the tile queue.
    kit.send("tile nviewid=-1 part=nonsense");
    kit.send("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,x tileposy=0 "
             "tilewidth=3840 tileheight=3840");
    kit.pump();
    EXPECT_EQ(2u, capture.count("message that cannot be queued"));
    EXPECT_EQ(0u, kit.document()->getQueue().getTileQueueSize());

    // The connection still carries the next frame to the session.
    kit.send("child-1 getchildid");
    // The session is open but has loaded no document, so an error is the right reply. Getting one
    // shows that the frame reached session 1.
    EXPECT_TRUE(kit.waitForFrame("client-1 error: cmd=getchildid kind=nodocloaded"));
}

TEST_F(KitDocumentTest, NothingIsTakenInWhileTheProcessTerminates)
{
    KitHarness kit(_kit);
    Log::CaptureForTest capture("debug");

    // The flag belongs to the whole process. It is reset straight after the one call, since
    // leaving it set would make the handler turn away messages in later tests too.
    SigUtil::setTerminationFlag();
    kit.handler()->handleMessage(bytes("session 1 " + docKey() + " 7"));
    SigUtil::resetTerminationFlags();

    EXPECT_TRUE(capture.contains("Too late, TerminationFlag is set, we're going down"));
    EXPECT_FALSE(kit.document());
}

TEST_F(KitDocumentTest, SetLogLevelChangesTheProcessLevel)
{
    KitHarness kit(_kit);
    Log::CaptureForTest capture("warning");
    kit.handler()->handleMessage(bytes("setloglevel debug"));
    EXPECT_EQ(Log::Level::Debug, Log::getLevel());
}

TEST_F(KitDocumentTest, SendToAllClientsIsOneTextFrameForEveryClient)
{
    KitHarness kit(_kit);
    kit.openSession("1", docKey());

    EXPECT_TRUE(kit.document()->sendToAllClients("x"));
    // Comparing the whole list proves that exactly one frame went out, addressed to "client-all"
    // and not to a numbered session.
    EXPECT_EQ(std::vector<std::string>{"client-all x"}, kit.takeFrames());
}

TEST_F(KitDocumentTest, PostMessageWithoutAConnectionFailsAndLogsTheAbbreviatedText)
{
    Log::CaptureForTest capture("error");
    // A document built with a null handler has no way out to the server. Sending must then report
    // failure to the caller and must not dereference the handler.
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);

    // The log keeps the first 500 characters and adds "...", so of these 600 the last 100 are cut.
    const std::string longMessage(600, 'a');
    EXPECT_FALSE(doc.sendFrame(longMessage));
    EXPECT_TRUE(
        capture.contains("Child Doc: Bad socket while sending: " + std::string(500, 'a') + "..."));
}

TEST_F(KitDocumentTest, PostMessageWhenTheSocketIsGoneFailsWithOneLine)
{
    Log::CaptureForTest capture("error");
    // A handler whose socket went away (here: never had one).
    const auto handler = std::make_shared<WebSocketHandler>(false, false);
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", handler, 0);

    EXPECT_FALSE(doc.sendFrame("statechanged: x"));
    EXPECT_FALSE(doc.sendToAllClients("x"));
    // sendToAllClients() ends in the same send path as sendFrame(), so it fails with the same
    // line. The second count, over all captured lines, makes sure that a failure logs nothing
    // else: two calls, two lines.
    EXPECT_EQ(2u, capture.count("Child Doc: Bad socket while sending: "));
    EXPECT_EQ(2u, capture.lines().size());
}

TEST_F(KitDocumentTest, SessionsShareTheDeltaCacheAndAreMadeOnce)
{
    Log::CaptureForTest capture("error");
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);

    EXPECT_TRUE(doc.createSession("a"));
    EXPECT_EQ(96u, doc.getDeltaGenerator().getMaxEntries());
    EXPECT_TRUE(doc.createSession("b"));
    EXPECT_TRUE(doc.createSession("c"));
    // Three sessions at 96 entries each: 3 * 96 = 288.
    EXPECT_EQ(288u, doc.getDeltaGenerator().getMaxEntries());

    // Asking for an existing id again succeeds and leaves the session count at three. The error
    // line is the one sign of the duplicate, so a caller cannot tell from the return value whether
    // a session was made.
    EXPECT_TRUE(doc.createSession("a"));
    EXPECT_EQ(3u, doc.getSessions().size());
    EXPECT_TRUE(capture.contains("Session [a] on url [") && capture.contains("] already exists."));
    // A session has view id -1 until it loads a document.
    EXPECT_EQ(-1, doc.findSession("a")->getViewId());
}

TEST_F(KitDocumentTest, DisconnectEndsTheSessionAndShrinksTheDeltaCache)
{
    KitHarness kit(_kit);
    kit.openSession("1", docKey());
    kit.openSession("2", docKey());
    kit.openSession("3", docKey());
    const std::shared_ptr<Document> doc = kit.document();
    Log::CaptureForTest capture("error");

    kit.send("child-2 disconnect");
    ASSERT_TRUE(kit.waitForFrame("client-2 disconnected:"));
    EXPECT_FALSE(doc->findSession("2"));
    // The cache limit follows the remaining sessions: two of three are left, so 288 drops to 192,
    // and the next disconnect brings it to 96.
    EXPECT_EQ(192u, doc->getDeltaGenerator().getMaxEntries());
    // The user entry outlives the session and is merely marked as not connected. It is filed under
    // -1 because session 2 ended before it loaded and got a view id.
    EXPECT_FALSE(doc->getSessionUserInfo().at(-1)._connected);

    // Two blanks are still a disconnect.
    kit.send("child-3  disconnect");
    ASSERT_TRUE(kit.waitForFrame("client-3 disconnected:"));
    EXPECT_EQ(96u, doc->getDeltaGenerator().getMaxEntries());

    // A later frame for a removed session has nobody to go to.
    kit.send("child-2 dummymsg");
    kit.pump();
    EXPECT_TRUE(capture.contains("Child session [2] not found to forward message: dummymsg"));

    // Anything after the word is a command of its own.
    kit.send("child-1 disconnect now");
    // With an extra word the message goes through the normal command path, which answers
    // nodocloaded for a session without a document, and the session stays.
    EXPECT_TRUE(kit.waitForFrame("client-1 error: cmd=disconnect kind=nodocloaded"));
    EXPECT_TRUE(doc->findSession("1"));
}

TEST_F(KitDocumentTest, IntakeStopsAtEofAndReportsWhatItCannotRoute)
{
    Log::CaptureForTest capture("information");
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);
    doc.createSession("1");

    doc.getQueue().put(std::string("chil-3 load"));
    doc.getQueue().put(std::string("eof"));
    doc.getQueue().put(std::string("child-9 dummymsg"));
    // One pass takes the messages in order. "chil-3 load" is reported and discarded, "eof" ends
    // the pass, and "child-9 dummymsg" is left, which gives the size of one below.
    doc.drainQueue();

    EXPECT_TRUE(capture.contains("Unexpected request: [chil-3 load]."));
    EXPECT_TRUE(capture.contains("Received EOF. Finishing."));
    EXPECT_EQ(1u, doc.getQueue().size()) << "the message behind eof waits for the next pass";

    // The eof ended that pass and not the document's intake: a new pass takes up the remaining
    // message and finds no session 9 for it.
    doc.drainQueue();
    EXPECT_TRUE(doc.getQueue().isEmpty());
    EXPECT_TRUE(capture.contains("Child session [9] not found to forward message: dummymsg"));
}

TEST_F(KitDocumentTest, ForwardToChildRejectsAPrefixThatIsNotAChildFrame)
{
    Log::CaptureForTest capture("error");
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);
    EXPECT_FALSE(doc.forwardToChild("kid-1", bytes("kid-1 x")));
    // A bare "child" passes the handler's routing and is queued, so the missing session id has to
    // be caught here.
    EXPECT_FALSE(doc.forwardToChild("child", bytes("child x")));
    EXPECT_TRUE(capture.contains("Failed to parse prefix of forward-to-child message: kid-1"));
    EXPECT_TRUE(capture.contains("Failed to parse prefix of forward-to-child message: child"));
}

namespace
{

// A state notification and the state it must leave behind when the document was modified before.
struct ModifiedCase
{
    std::string stateChange;
    Document::ModifiedState expected;
};

class ModifiedStateTest : public KitDocumentTest, public ::testing::WithParamInterface<ModifiedCase>
{
};

} // namespace

TEST_P(ModifiedStateTest, FollowsTheLastNotification)
{
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);
    // Starts from Modified, so that the rows expecting UnModified see a real change and not the
    // initial state. The value has to be exactly "true": "TRUE" and a notification without a value
    // both turn the document back to UnModified.
    EXPECT_FALSE(doc.trackDocModifiedState(".kemo:ModifiedStatus=true"));
    EXPECT_FALSE(doc.trackDocModifiedState(GetParam().stateChange));
    EXPECT_EQ(GetParam().expected, doc.getModifiedState());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ModifiedStateTest,
    ::testing::Values(
        ModifiedCase{".kemo:ModifiedStatus=true", Document::ModifiedState::Modified},
        ModifiedCase{".kemo:ModifiedStatus=false", Document::ModifiedState::UnModified},
        ModifiedCase{".kemo:ModifiedStatus=TRUE", Document::ModifiedState::UnModified},
        ModifiedCase{".kemo:ModifiedStatus", Document::ModifiedState::UnModified}),
    testsupport::byText([](const ModifiedCase& c) { return c.stateChange; }));

TEST_F(KitDocumentTest, ModifiedStateLogsOnlyItsTransitions)
{
    Log::CaptureForTest capture("trace");
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);
    doc.trackDocModifiedState(".kemo:ModifiedStatus=true");
    doc.trackDocModifiedState(".kemo:ModifiedStatus=true");
    // A new document starts as UnModified, so the first notification is the transition. The second
    // repeats the same value and is logged as "remains" instead, which keeps this count at one.
    EXPECT_EQ(1u, capture.count("Transition modified state from ModifiedState::UnModified to "
                                "ModifiedState::Modified"));
    EXPECT_TRUE(capture.contains(
        "Modified state remains ModifiedState::Modified after .kemo:ModifiedStatus=true"));
}

TEST_F(KitDocumentTest, DestroyingTheDocumentReleasesItsSessionsAndDocumentData)
{
    // The record is made before the document that carries the same id, 4242. The document's
    // destructor has to remove it, and also has to cut its sessions loose.
    DocumentData::allocate(4242);
    std::shared_ptr<ChildSession> session;
    {
        Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 4242);
        doc.createSession("1");
        // This reference keeps the session alive beyond its document. The session holds a plain
        // pointer back to the document, so the pointer must be null after the destruction or it
        // would dangle.
        session = doc.findSession("1");
        EXPECT_EQ(&doc, session->getDocManager());
    }
    EXPECT_FALSE(DocumentData::hasEntryForTest(4242));
    EXPECT_EQ(nullptr, session->getDocManager());
    EXPECT_TRUE(session->isDisconnected());
}

TEST_F(KitDocumentTest, ALostConnectionEndsTheKitAndLetsTheDocumentGo)
{
    // A weak reference lets the test watch the document without keeping it alive. That it has
    // expired after the harness is gone shows that no other owner was left, for instance through a
    // cycle of shared pointers.
    std::weak_ptr<Document> weak;
    {
        KitHarness kit(_kit);
        kit.openSession("1", docKey());
        weak = kit.document();

        kit.closePeer();
        // The closed connection is noticed while polling, so the poll is run with a zero timeout
        // until the kit reports itself terminated.
        ASSERT_TRUE(waitFor(
            [&]
            {
                kit.poll()->kitPoll(0);
                return kit.poll()->getTerminationData()->isTerminated();
            }));
        EXPECT_FALSE(kit.handler()->getDocument()) << "the handler holds the document no longer";
    }
    EXPECT_TRUE(weak.expired());
}

TEST_F(KitDocumentTest, TheEngineDocumentIsPublishedOnlyToARecordThatStillExists)
{
    // The shell registered the tab: the kit publishes the loaded engine document there.
    DocumentData::allocate(77);
    {
        KitHarness kit(_kit, 77);
        kit.loadSession("1", _file.url());
        // The record holds the same engine document that the kit's document owns, compared by
        // address.
        EXPECT_EQ(kit.document()->getOVKitDocument().get(), DocumentData::getOVKitDocument(77));
    }
    EXPECT_FALSE(DocumentData::hasEntryForTest(77)) << "the kit releases the record when it ends";

    // The tab was closed during the load: nothing to publish, and no empty record is left.
    KitHarness kit(_kit, 78);
    kit.loadSession("1", _file.url());
    EXPECT_TRUE(kit.document()->hasOVKitDocument());
    // Looking up the id must not create a record as a side effect. The load itself still succeeds
    // without one.
    EXPECT_FALSE(DocumentData::hasEntryForTest(78));
}

TEST_F(KitDocumentTest, ATileNoSessionWantsHasNoPriorityAndIsReportedOncePerView)
{
    Document doc(_kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);
    doc.createSession("1");
    Log::CaptureForTest capture("warning");
    auto tile = [](int view)
    { return TileDesc(view, "0", 0, 256, 256, 0, 0, 3840, 3840, -1, 0, -1); };

    // The sequence of views is 5, 5, 6, 5. The second 5 is silent because it repeats the view
    // reported last; 6 is a new one; the final 5 is reported again because 6 came between. That
    // gives two lines for 5 and one for 6, and the priority is -1 each time, whether or not a line
    // is logged.
    EXPECT_EQ(-1, doc.getTilePriority(tile(5)));
    EXPECT_EQ(-1, doc.getTilePriority(tile(5)));
    EXPECT_EQ(1u, capture.count("No sessions match this viewId 5"));
    EXPECT_EQ(-1, doc.getTilePriority(tile(6)));
    EXPECT_EQ(-1, doc.getTilePriority(tile(5)));
    EXPECT_EQ(2u, capture.count("No sessions match this viewId 5"));
    EXPECT_EQ(1u, capture.count("No sessions match this viewId 6"));
}

TEST_F(KitDocumentTest, LegacyScriptUseIsNoticedToEveryViewAndToEachLaterOne)
{
    KitHarness kit(_kit);
    kit.loadSession("1", _file.url());
    const std::shared_ptr<Document> doc = kit.document();
    // Runs a pass with no legacy scripts present. The frames of loading are then taken away, so
    // that the exact comparison below sees the notice alone.
    doc->drainQueue();
    EXPECT_TRUE(kit.framesStartingWith("client-1 legacykemoapinotice:").empty());
    kit.takeFrames();

    // The pass that finds the document's legacy scripts tells every view.
    ASSERT_TRUE(engine().setLegacyScriptUse(_kit.get(), true));
    doc->drainQueue();
    EXPECT_EQ(std::vector<std::string>{"client-1 legacykemoapinotice:"}, kit.takeFrames());

    // A view that comes later is told when it loads, though no pass finds them again.
    ASSERT_TRUE(engine().setLegacyScriptUse(_kit.get(), false));
    // The engine now denies any legacy script use, so the notice for view 2 must come from what
    // the document remembered in the earlier pass. View 1 has had its notice and gets no second
    // one.
    kit.loadSession("2", _file.url());
    EXPECT_EQ(std::vector<std::string>{"client-2 legacykemoapinotice:"},
              kit.framesStartingWith("client-2 legacykemoapinotice:"));
    EXPECT_TRUE(kit.framesStartingWith("client-1 legacykemoapinotice:").empty());
}

TEST_F(KitDocumentTest, EveryPassAsksAboutLegacyScriptsAndBlockedInputWaitsWhileCallbacksGoOn)
{
    KitHarness kit(_kit);
    kit.loadSession("1", _file.url());
    kit.takeFrames();
    const std::shared_ptr<Document> doc = kit.document();

    engine().clearCallLog(_kit.get());
    doc->drainQueue();
    // Exactly one question per pass: the log was cleared after the load, and a single drainQueue()
    // followed.
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "kit.hasLegacyScriptUse()"));

    // Switching input off holds back the client's messages but not the engine's callbacks. The
    // getchildid request stays in the queue, which is why its size is still one after the pass,
    // while the text selection goes out to the client at once.
    kit.handler()->enableProcessInput(false);
    doc->getQueue().put(std::string("child-1 getchildid"));
    doc->getQueue().putCallback(-1, KIT_CALLBACK_TEXT_SELECTION, "still delivered");
    doc->drainQueue();
    EXPECT_EQ(1u, doc->getQueue().size());
    EXPECT_EQ(std::vector<std::string>{"client-1 textselection: still delivered"},
              kit.takeFrames());

    kit.handler()->enableProcessInput(true);
    doc->drainQueue();
    EXPECT_TRUE(doc->getQueue().isEmpty());
    // The held request was kept, not dropped, and is answered by the first pass after input is
    // switched on again.
    EXPECT_EQ(std::vector<std::string>{"client-1 getchildid: id=jailid"}, kit.takeFrames());
}
