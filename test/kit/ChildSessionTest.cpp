// The kit session: its life cycle (made by "session", its view loaded, unloaded once, its script
// calls cancelled) and its command dispatcher (the pre-load gate, the inline commands, the replay
// after inactivity). Through the emulated sockets against a fake server peer, on the stand-in
// engine.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

/// The position of the first frame equal to `frame` in `frames`; -1 when absent.
long indexOf(const std::vector<std::string>& frames, const std::string& frame)
{
    // The result -1 lies below every real position, so an absent frame looks early in an order
    // check. The replay test therefore first asks that its earliest frame be at least 0, and the
    // rest of the chain builds on that.
    const auto it = std::find(frames.begin(), frames.end(), frame);
    return it == frames.end() ? -1 : static_cast<long>(it - frames.begin());
}

// Adds the worker-thread route to the shared fixture. The parameterised dispatcher test derives
// from it too, so a change here reaches both suites.
class ChildSessionTest : public KitSessionFixture
{
protected:
    /// Fires a callback of view `viewId` from the engine's worker thread and lets the kit take
    /// it in.
    void fireFromWorker(int viewId, int type, const char* payload)
    {
        // The call must report exactly one callback fired. A fatal assertion in a void helper only
        // leaves the helper: the calling test goes on with the failure recorded, and the wait and
        // the pump below are skipped.
        ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), viewId, TVKIT_TEST_ON_WORKER, type,
                                               payload));
        // The callback runs on another thread, so the wait has to come before the pump. Pumped
        // earlier, the kit could find nothing to take in, and the frame would turn up in some
        // later step of the test.
        ASSERT_TRUE(engine().waitForWorker(_kit.get()));
        kit().pump();
    }
};

} // namespace

TEST_F(ChildSessionTest, CommandsBeforeTheLoadAreRefusedButThePreLoadOnes)
{
    // Opening a session only connects it. No document is loaded in this test, so every command
    // below meets the gate with no view behind it.
    kit().openSession("1", docKey());

    // A well-formed command is used, so the only reason left to refuse it is the missing document.
    kit().send("child-1 setclientpart part=1");
    EXPECT_TRUE(kit().waitForFrame("client-1 error: cmd=setclientpart kind=nodocloaded"));

    // A leading line break leaves no command word.
    kit().send("child-1 \nsomething");
    EXPECT_TRUE(kit().waitForFrame("client-1 error: cmd= kind=nodocloaded"));

    // The rows above the gate work without a document.
    kit().send("child-1 dummymsg");
    // Neither this command nor the next sends a frame, so there is nothing to wait for after them.
    // The refused "getchildid" that follows serves as the marker that both have been handled.
    kit().send("child-1 userpersistence otheruser");
    kit().send("child-1 getchildid");
    EXPECT_TRUE(kit().waitForFrame("client-1 error: cmd=getchildid kind=nodocloaded"));
    const std::vector<std::string> frames = kit().takeFrames();
    // The three frames are the refusals of "setclientpart", of the empty word and of "getchildid".
    // A frame from either pre-load command would make the count four.
    EXPECT_EQ(3u, frames.size());
    // The mode changed although no document is loaded, which shows that "userpersistence" was
    // carried out and not just silently dropped.
    EXPECT_EQ(Session::UserPersistenceMode::OtherUser, session("1")->getUserPersistenceMode());
}

TEST_F(ChildSessionTest, LoadMakesTheViewAndASecondLoadIsRefused)
{
    // The first view of the document gets id 0 and counts itself, hence views=1 together with
    // isfirst=true.
    kit().loadSession("1", _file.url());
    EXPECT_TRUE(kit().waitForFrame("client-1 loaded: viewid=0 views=1 isfirst=true"));
    const std::shared_ptr<ChildSession> first = session("1");
    EXPECT_TRUE(first->isDocLoaded());
    EXPECT_EQ(0, first->getViewId());
    EXPECT_EQ("text", first->getDocType());
    EXPECT_TRUE(kit().handler()->processInputEnabled())
        << "input processing is back on after the load";

    // The same session asks again, with a valid url, so the refusal comes from its being loaded
    // already and not from the arguments.
    kit().send("child-1 load url=" + _file.url());
    EXPECT_TRUE(kit().waitForFrame("client-1 error: cmd=load kind=docalreadyloaded"));

    // A second session on the same url joins the loaded document instead of loading it anew: it
    // gets the next view id, 1, and the count rises to 2.
    kit().loadSession("2", _file.url());
    EXPECT_TRUE(kit().waitForFrame("client-2 loaded: viewid=1 views=2 isfirst=false"));
    EXPECT_FALSE(kit().framesStartingWith("client-1 viewinfo: ").empty());

    kit().openSession("3", docKey());
    // A fresh session is needed here. On session 1 the answer would be "docalreadyloaded", which
    // would hide the syntax error for the missing url.
    kit().send("child-3 load");
    EXPECT_TRUE(kit().waitForFrame("client-3 error: cmd=load kind=syntax"));
}

TEST_F(ChildSessionTest, OnlyUserCommandsRefreshTheActivityTime)
{
    // The activity time is checked on a loaded session, because an unloaded one would have most of
    // these commands refused at the gate.
    kit().loadSession("1", _file.url());
    const std::shared_ptr<ChildSession> s = session("1");
    // An hour back is far enough that a refresh can't be mistaken for the old value, and the
    // steady clock doesn't jump when the system time is changed.
    const auto old = std::chrono::steady_clock::now() - std::chrono::hours(1);

    // These words must leave the time untouched, so the check is for equality with the exact value
    // set just before.
    for (const char* command :
         {"tilecombine nviewid=0", "blockingcommandstatus x", "userinactive", "statusupdate"})
    {
        s->setLastActivityTimeForTest(old);
        // The call goes straight to the session, not through the socket, so its effect can be read
        // as soon as it returns.
        s->handleCommand(command, static_cast<int>(std::strlen(command)));
        EXPECT_EQ(old, s->getLastActivityTime()) << command;
    }
    // An unknown word such as "frobnicate" counts as activity as well: the refresh doesn't depend
    // on the word being in the command table.
    for (const char* command : {"useractive", "dummymsg", "frobnicate"})
    {
        // The old time is put back in each round. Otherwise the refresh by the first command would
        // let the later ones pass without doing anything.
        s->setLastActivityTimeForTest(old);
        s->handleCommand(command, static_cast<int>(std::strlen(command)));
        EXPECT_LT(old, s->getLastActivityTime()) << command;
    }
}

TEST_F(ChildSessionTest, UserActiveReplaysWhatTheViewMissedInOrder)
{
    // The callbacks are fired in one order and expected back in another. Fired: c1, state,
    // selection, tiles, c2. Replayed: view info, tiles, selection, state, c1, c2. Only the two
    // comments keep their order of arrival relative to each other.
    kit().loadSession("1", _file.url());
    kit().send("child-1 userinactive");
    // The command is only queued by the send. The pump lets the session handle it, and without it
    // the inactive state below might not be set yet.
    kit().pump();
    ASSERT_FALSE(session("1")->isActive());
    // Frames from the load are dropped, so that the exact comparison further down sees only what
    // comes after the view went inactive.
    kit().takeFrames();

    // Two comments are fired, one before and one after the other kinds, to show that comments are
    // kept one by one and not replaced by the latest.
    fireFromWorker(0, KIT_CALLBACK_COMMENT, "c1");
    fireFromWorker(0, KIT_CALLBACK_STATE_CHANGED, ".kemo:Bold=true");
    fireFromWorker(0, KIT_CALLBACK_TEXT_SELECTION, "sel");
    fireFromWorker(0, KIT_CALLBACK_INVALIDATE_TILES, "0, 0, 100, 100, 0");
    fireFromWorker(0, KIT_CALLBACK_COMMENT, "c2");
    // The modified state reaches an inactive view at once.
    fireFromWorker(0, KIT_CALLBACK_STATE_CHANGED, ".kemo:ModifiedStatus=true");
    // Comparing the whole list proves two things at once: the modified state went out, and the
    // five callbacks fired before it were held back.
    EXPECT_EQ(std::vector<std::string>{"client-1 statechanged: .kemo:ModifiedStatus=true"},
              kit().takeFrames());

    kit().send("child-1 useractive");
    // The second comment is the last item of the replay, so once it has arrived the frames before
    // it can be taken in one go.
    ASSERT_TRUE(kit().waitForFrame("client-1 comment: c2"));
    const std::vector<std::string> frames = kit().takeFrames();

    // The view info is compared in full, down to the empty user id and name. It leads the replay,
    // so the client knows the views before it gets their changes.
    const long viewInfo =
        indexOf(frames, "client-1 viewinfo: "
                        "[{\"id\":0,\"userid\":\"\",\"username\":\"\",\"readonly\":\"0\","
                        "\"parked\":\"false\",\"part\":\"0\",\"color\":0}]");
    // Only the start of this frame is compared, because the number after "wid=" is left open. The
    // small rectangle fired above, 100 by 100, comes back as an invalidation of the whole part.
    const long invalidate =
        std::find_if(frames.begin(), frames.end(),
                     [](const std::string& f)
                     {
                         return f.rfind("client-1 invalidatetiles: part=0 mode=0 x=0 y=0 "
                                        "width=1000000000 height=1000000000 wid=",
                                        0) == 0;
                     }) -
        frames.begin();
    const long selection = indexOf(frames, "client-1 textselection: sel");
    const long state = indexOf(frames, "client-1 statechanged: .kemo:Bold=true");
    const long c1 = indexOf(frames, "client-1 comment: c1");
    const long c2 = indexOf(frames, "client-1 comment: c2");
    // This check anchors the chain. With the view info at 0 or later, each following "less than"
    // also proves that its right-hand frame is present.
    EXPECT_GE(viewInfo, 0);
    EXPECT_LT(viewInfo, invalidate);
    // The search for the tile frame yields the list's size, not -1, when nothing matches, so its
    // presence needs this upper bound.
    EXPECT_LT(invalidate, static_cast<long>(frames.size()));
    EXPECT_LT(invalidate, selection);
    EXPECT_LT(selection, state);
    EXPECT_LT(state, c1);
    EXPECT_LT(c1, c2);
    // The replay must use up what was recorded. Anything left behind would still be waiting when
    // the view next goes inactive and active again.
    EXPECT_TRUE(session("1")->getStateRecorder().empty());
    EXPECT_TRUE(session("1")->isActive());
}

TEST_F(ChildSessionTest, AMalformedRecordedPayloadDoesNotStopTheReplay)
{
    kit().loadSession("1", _file.url());
    const std::shared_ptr<ChildSession> s = session("1");
    // The flag is set directly, without a "userinactive" command, so the recorder holds exactly
    // the entries planted below.
    s->setActiveForTest(false);
    // This is a reference to the session's own recorder, so the entries written through it are the
    // ones the replay reads.
    ChildSession::StateRecorder& recorder = s->stateRecorderForTest();
    // The recorder has two stores: one entry per callback type, where a later one replaces an
    // earlier one, and a sequence that keeps order and repeats. A bad payload goes into each, so
    // both replay loops are exercised.
    recorder._events[KIT_CALLBACK_KEMO_COMMAND_RESULT] = "this is not JSON";
    recorder._sequence.emplace_back(KIT_CALLBACK_ERROR, "neither is this");
    // The good entry stands behind the bad one in the same sequence. It can only arrive if the
    // failure is caught per entry and not around the whole loop.
    recorder._sequence.emplace_back(KIT_CALLBACK_COMMENT, "after the bad ones");
    kit().takeFrames();

    // The capture starts after the load, so only messages logged from the replay onwards are
    // counted.
    Log::CaptureForTest capture("error");
    kit().send("child-1 useractive");
    EXPECT_TRUE(kit().waitForFrame("client-1 comment: after the bad ones"));
    // One message is logged for each bad entry: one from the events by type and one from the
    // sequence. A count of 1 would mean that one of them was skipped without a trace.
    EXPECT_EQ(2u, capture.count("Exception while replaying"));
}

namespace
{

// One command with its full outcome on a loaded, writable session. The result and the reply are
// independent: a row may return false and still send nothing, as "kemo .kemo:Save" does.
struct FixedRow
{
    const char* command;
    bool result;
    const char* reply; ///< The one frame sent, or null for none.
};

// Each row runs as a test of its own with a freshly set up fixture, so a row such as "viewparked
// value=1" can't influence the next.
class DispatcherRowTest : public ChildSessionTest, public ::testing::WithParamInterface<FixedRow>
{
};

} // namespace

TEST_P(DispatcherRowTest, GivesItsResultAndReply)
{
    kit().loadSession("1", _file.url());
    // The load sends frames of its own. They have to go first, because the reply is compared with
    // the complete list.
    kit().takeFrames();
    const FixedRow& row = GetParam();

    // The session is called directly because the return value of the dispatcher isn't visible
    // through the socket.
    EXPECT_EQ(row.result,
              session("1")->handleCommand(row.command, static_cast<int>(std::strlen(row.command))));
    const std::vector<std::string> frames = kit().takeFrames();
    // A row with a reply must give exactly that frame, so an extra one fails too. In the other
    // branch the first unexpected frame is printed.
    if (row.reply)
        EXPECT_EQ(std::vector<std::string>{row.reply}, frames);
    else
        EXPECT_TRUE(frames.empty()) << frames.front();
}

// Rows with the same word probe one parser from several sides: "viewparked" takes value=1, and is
// refused for a value that isn't a number, for an extra token and for a missing argument. An empty
// first line, refused before the load, is accepted silently after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatcherRowTest,
    ::testing::Values(
        FixedRow{"frobnicate now", true, nullptr},
        FixedRow{"\nafter an empty first line", true, nullptr},
        FixedRow{"tile nviewid=0", true, nullptr},
        FixedRow{"resizewindow 1 size=10", true, nullptr},
        FixedRow{"setclientpart part=x", false, "client-1 error: cmd=setclientpart kind=invalid"},
        FixedRow{"a11ystate", true, nullptr},
        FixedRow{"getchildid", true, "client-1 getchildid: id=jailid"},
        FixedRow{"clipboardhascontents", true, "client-1 clipboardhascontents: false"},
        FixedRow{
            "viewparked value=1", true,
            "client-1 viewinfo: [{\"id\":0,\"userid\":\"\",\"username\":\"\",\"readonly\":\"0\","
            "\"parked\":\"true\",\"part\":\"0\",\"color\":0}]"},
        FixedRow{"viewparked value=x", false, "client-1 error: cmd=viewparked kind=syntax"},
        FixedRow{"viewparked value=1 more", false, "client-1 error: cmd=viewparked kind=syntax"},
        FixedRow{"viewparked", false, "client-1 error: cmd=viewparked kind=syntax"},
        FixedRow{"extractlinktargets", false, "client-1 error: cmd=extractlinktargets kind=syntax"},
        FixedRow{"transformdocumentstructure url=x", false,
                 "client-1 error: cmd=transformdocumentstructure kind=syntax"},
        FixedRow{"transformdocumentstructure url=x transform=", false, nullptr},
        FixedRow{"getthumbnail x=0", false, "client-1 error: cmd=getthumbnail kind=syntax"},
        FixedRow{"kemo .kemo:Save", false, nullptr},
        FixedRow{"toggletiledumping true", true, nullptr},
        FixedRow{"userpersistence", true, nullptr}),
    [](const ::testing::TestParamInfo<FixedRow>& testCase)
    {
        // Test names may only hold letters, digits and underscores, so everything else is
        // replaced. The third row, "tile nviewid=0", becomes "tile_nviewid_0_2".
        std::string name;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (const char* c = testCase.param.command; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        // The index keeps names apart when two commands differ only in replaced characters, since
        // duplicate names aren't allowed within a suite.
        return name + '_' + std::to_string(testCase.index);
    });

// Three ways of not moving the number follow the one that does: a lower value, a token that isn't
// last, and a command whose row doesn't take part.
TEST_F(ChildSessionTest, TheInputSequenceRisesFromTheLastToken)
{
    kit().loadSession("1", _file.url());
    const std::shared_ptr<ChildSession> s = session("1");
    auto send = [&](const char* command)
    { s->handleCommand(command, static_cast<int>(std::strlen(command))); };

    send("clientzoom a=1 sequence=12");
    EXPECT_EQ(12, s->getInputSequence());
    // A lower number, 5 after 12, is ignored, so the sequence never runs backwards here.
    send("clientzoom a=1 sequence=5");
    // The value 99 would be higher, but the token isn't the last one, so it isn't read as a
    // sequence at all.
    send("clientzoom sequence=99 a=1");
    send("setclientpart part=1 sequence=50"); // above the profiled rows: no sequence
    EXPECT_EQ(12, s->getInputSequence());
    // The suffix starts with a space, so it can be appended directly to a text message.
    EXPECT_EQ(" inputSequence=12", s->getInputSequenceSuffix());
    // The member goes in before the closing brace. A comma is added only if the object already has
    // members, which is why the empty object is tried as well.
    EXPECT_EQ("{\"a\":1,\"inputSequence\":12}", s->addInputSequence("{\"a\":1}"));
    EXPECT_EQ("{\"inputSequence\":12}", s->addInputSequence("{}"));
}

// View 0 belongs to session 1, made read-only by its load option, and view 1 to session 2. The
// same command is sent to both, and only the second may be switched back and forth.
TEST_F(ChildSessionTest, AServerReadOnlyViewStaysReadOnly)
{
    kit().loadSession("1", _file.url(), "readonly=1");
    kit().loadSession("2", _file.url());

    // The client asks to lift a restriction that came with the load. The request must have no
    // effect on the view's setting.
    kit().send("child-1 setviewreadonly value=false");
    kit().send("child-2 setviewreadonly value=true");
    kit().pump();
    // The settings are read from the engine and not from the session, so the test sees what really
    // reached the view.
    EXPECT_EQ("true", engine().getViewSetting(engineDocument(), 0, "readonly"));
    EXPECT_EQ("false", engine().getViewSetting(engineDocument(), 0, "allowchangecomments"));
    EXPECT_EQ("true", engine().getViewSetting(engineDocument(), 1, "readonly"));

    // The way back must work for a view that was restricted only by the command, otherwise a
    // temporary restriction would become permanent.
    kit().send("child-2 setviewreadonly value=false");
    kit().pump();
    EXPECT_EQ("false", engine().getViewSetting(engineDocument(), 1, "readonly"));
}

TEST_F(ChildSessionTest, TheTransformTextIsAJsonStringValue)
{
    kit().loadSession("1", _file.url());
    // The load makes engine calls too. Clearing the log leaves the command's own calls to search.
    engine().clearCallLog(_kit.get());

    // Quotes and braces that would end the string and add a member if they were spliced in.
    const std::string transform = R"(a"}},"evil":{"x":"1)";
    kit().send("child-1 transformdocumentstructure url=interactive transform=" + transform);
    kit().pump();

    // The entry stays empty when no such call was made, and the assertion after the loop then
    // stops the test before any position is computed.
    std::string entry;
    for (const std::string& call : engine().callLog(_kit.get()))
        if (call.rfind("document.postKemoCommand(\".kemo:TransformDocumentStructure\", \"", 0) == 0)
            entry = call;
    ASSERT_FALSE(entry.empty());
    // The first comma, space and quote follow the command name, and skipping these 3 characters
    // gives the start of the JSON text.
    const std::size_t begin = entry.find(", \"") + 3;
    // The search runs from the back, so quotes and commas inside the JSON can't be taken for its
    // end.
    const std::size_t end = entry.rfind("\", ");
    ASSERT_LT(begin, end);
    // What remains after the JSON is the call's last argument and the closing bracket. It is true
    // because the url was "interactive".
    EXPECT_EQ("true)", entry.substr(end + 3)) << "interactive";

    Poco::JSON::Parser parser;
    const auto arguments =
        parser.parse(entry.substr(begin, end - begin)).extract<Poco::JSON::Object::Ptr>();
    // Spliced in unescaped, the text would close both objects and leave two members at the top,
    // "DataJson" and "evil". A single member shows that it stayed inside the string.
    EXPECT_EQ(1u, arguments->size());
    const auto data = arguments->getObject("DataJson");
    ASSERT_TRUE(data);
    EXPECT_EQ("string", data->getValue<std::string>("type"));
    // The round trip through the parser must return the text unchanged, quotes and braces
    // included, so escaping may neither drop nor double anything.
    EXPECT_EQ(transform, data->getValue<std::string>("value"));
}

TEST_F(ChildSessionTest, CancellingScriptCallsReleasesTheOwnerThenCancelsEachCall)
{
    // An opened session is enough: pending calls are tracked without a loaded view.
    kit().openSession("1", docKey());
    const std::shared_ptr<ChildSession> s = session("1");
    // The ids are added as b, then a, but cancelled as a, then b, so the order follows the ids and
    // not their arrival.
    s->scripts().addPendingProxyCallId("b");
    s->scripts().addPendingProxyCallId("a");
    engine().clearCallLog(_kit.get());

    s->scripts().cancelPendingScriptCalls();
    std::vector<std::string> calls = engine().callLog(_kit.get());
    // The size is a fatal check because the lines below index into the list.
    ASSERT_EQ(3u, calls.size());
    // Only the start is compared, as the owner argument isn't fixed by the test. The release has
    // to be the first call, ahead of the cancellations.
    EXPECT_EQ(0u, calls[0].rfind("kit.releaseScriptCallOwner(", 0));
    EXPECT_EQ("kit.cancelScriptCall(\"a\")", calls[1]);
    EXPECT_EQ("kit.cancelScriptCall(\"b\")", calls[2]);
    EXPECT_TRUE(s->scripts().getPendingProxyCallIdsForTest().empty());

    engine().clearCallLog(_kit.get());
    // A second run finds no ids left. It still releases the owner but cancels nothing twice, so
    // the method may be called repeatedly.
    s->scripts().cancelPendingScriptCalls();
    calls = engine().callLog(_kit.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0u, calls[0].rfind("kit.releaseScriptCallOwner(", 0));
}

TEST_F(ChildSessionTest, ASessionThatNeverLoadedUnloadsNothing)
{
    // Without a load the session has no view, which the log line below shows as view id -1.
    kit().openSession("1", docKey());
    Log::CaptureForTest capture("warning");

    kit().send("child-1 disconnect");
    // The client still gets its goodbye even though there is nothing to unload.
    ASSERT_TRUE(kit().waitForFrame("client-1 disconnected:"));
    // The pump gives a wrongly sent "unloaded" frame the chance to arrive, so that the emptiness
    // check below means something.
    kit().pump();
    EXPECT_TRUE(kit().framesStartingWith("client-1 unloaded:").empty());
    EXPECT_TRUE(capture.contains("Skipping unload on incomplete view [1], viewId: -1"));
}

// Two views are needed to see both outcomes: the first to leave is really removed, while the one
// that remains last is kept for the document.
TEST_F(ChildSessionTest, ALoadedViewIsUnloadedOnceAndTheLastOneIsKept)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    kit().takeFrames();

    kit().send("child-2 disconnect");
    // The count in the frame is taken after the removal: of two views, one is left.
    ASSERT_TRUE(kit().waitForFrame("client-2 unloaded: viewid=1 views=1"));
    const std::vector<std::string> frames = kit().takeFrames();
    EXPECT_LT(indexOf(frames, "client-2 disconnected:"),
              indexOf(frames, "client-2 unloaded: viewid=1 views=1"));
    // Counting by prefix also catches a second unload that reports other numbers.
    EXPECT_EQ(1, std::count_if(frames.begin(), frames.end(),
                               [](const std::string& f)
                               { return f.rfind("client-2 unloaded:", 0) == 0; }));

    // The last view stays, so the document stays loaded with no session.
    kit().send("child-1 disconnect");
    // The count stays at 1 here, unlike a real removal, which would leave 0. The view has lost its
    // session but still exists.
    ASSERT_TRUE(kit().waitForFrame("client-1 unloaded: viewid=0 views=1"));
    // Holding the document by a shared pointer keeps it readable after the exit command below.
    const std::shared_ptr<Document> doc = kit().document();
    // The kept view is the one of session 1, id 0.
    EXPECT_EQ(0, doc->getKeptViewId());
    EXPECT_TRUE(doc->getSessions().empty());

    // Clearing the log makes the count below cover only what the exit does.
    engine().clearCallLog(_kit.get());
    kit().send("exit");
    kit().pump();
    // The kept view is destroyed exactly once and only now, when the kit shuts down. Afterwards -1
    // stands for no kept view.
    EXPECT_EQ(1u, engine().countCalls(_kit.get(), "document.destroyView(0)"));
    EXPECT_EQ(-1, doc->getKeptViewId());
}

TEST_F(ChildSessionTest, NoPasswordOrPrivateInfoReachesTheLog)
{
    // The load command is split at spaces and its options at the equals sign, so the JSON values
    // are encoded to remain one token each.
    const auto encoded = [](const std::string& json)
    { return Uri::encode(json, " ,/?:@&=+$#%\"{}[]\\"); };
    // The lowest level is captured so that detailed messages, the likeliest to print a whole
    // command, are checked as well.
    Log::CaptureForTest capture("trace");
    kit().loadSession(
        "1", _file.url(),
        "password=Sup3rSecret authorprivateinfo=" +
            encoded(R"({"SignatureKey":"Pr1vKey","zoteroAPIKey":"Z0teroKey"})") +
            " serverprivateinfo=" + encoded(R"({"aiProviderAPIKey":"S3rverKey"})") +
            " signatureconfig=" +
            encoded(R"({"SignatureCert":"C3rtText","SignatureKey":"S1gnKey","SignatureCa":"C4"})") +
            " zoteroAPIKey=T0kenKey");
    kit().send("child-1 editwithpassword password=Sup3rSecret");
    // No session 9 exists. A command for an unknown session takes a different path, and its
    // message mustn't show the argument either.
    kit().send("child-9 editwithpassword password=Sup3rSecret");
    // A load that throws on its opacity is logged with its message.
    kit().openSession("2", docKey());
    kit().send("child-2 load url=" + _file.url() + " password=Sup3rSecret signatureconfig=" +
               encoded(R"({"SignatureKey":"S1gnKey"})") + " watermarkOpacity=none");
    kit().pump();

    // These three checks prove that the risky paths were run and did log. Without them, the search
    // for secrets would also pass on an empty log.
    ASSERT_TRUE(capture.contains("handling ["));
    ASSERT_TRUE(capture.contains("signatureconfig: Successfully updated user private info"));
    ASSERT_TRUE(capture.contains("Exception while handling ["));
    // Each captured line is searched for each secret, and the offending line is printed on
    // failure.
    for (const std::string& line : capture.lines())
        for (const char* secret : {"Sup3rSecret", "Pr1vKey", "Z0teroKey", "S3rverKey", "C3rtText",
                                   "S1gnKey", "T0kenKey"})
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    // The signing material reached the session all the same.
    EXPECT_NE(std::string::npos, session("1")->getUserPrivateInfo().find("S1gnKey"));
}

// ---------------------------------------------------------------------------------------------
// The command table

TEST(CommandTable, HoldsEveryWordOnceWithItsGates)
{
    // Every word of the kit protocol for a view, in the order the protocol lists them.
    const std::vector<std::string> words{"load",
                                         "dummymsg",
                                         "dialogevent",
                                         "commandvalues",
                                         "extractlinktargets",
                                         "extractdocumentstructure",
                                         "transformdocumentstructure",
                                         "getthumbnail",
                                         "addconfig",
                                         "userpersistence",
                                         "setclientpart",
                                         "selectclientpart",
                                         "moveselectedclientparts",
                                         "setpage",
                                         "status",
                                         "editwithpassword",
                                         "getslide",
                                         "paintwindow",
                                         "resizewindow",
                                         "tile",
                                         "tilecombine",
                                         "blockingcommandstatus",
                                         "clientzoom",
                                         "clientvisiblearea",
                                         "outlinestate",
                                         "reportmousepointer",
                                         "selectobjects",
                                         "setobjectpoints",
                                         "setobjectgluepoint",
                                         "insertobjectgluepoint",
                                         "deleteobjectgluepoint",
                                         "setobjectgluepointwayout",
                                         "setobjectgluepointdistance",
                                         "setobjectgluepointfrom",
                                         "setobjecttransform",
                                         "setobjectcontrolpoint",
                                         "setobjecthandle",
                                         "cropobject",
                                         "downloadas",
                                         "getchildid",
                                         "gettextselection",
                                         "getclipboard",
                                         "clipboardhascontents",
                                         "setclipboard",
                                         "paste",
                                         "insertfile",
                                         "videoposter",
                                         "insertfilelist",
                                         "slideimport",
                                         "slidelink",
                                         "key",
                                         "textinput",
                                         "windowkey",
                                         "mouse",
                                         "windowmouse",
                                         "windowgesture",
                                         "kemo",
                                         "save",
                                         "selecttext",
                                         "windowselecttext",
                                         "selectgraphic",
                                         "inplaceobjectarea",
                                         "resetselection",
                                         "saveas",
                                         "exportas",
                                         "useractive",
                                         "userinactive",
                                         "viewparked",
                                         "windowcommand",
                                         "asksignaturestatus",
                                         "rendershapeselection",
                                         "removetextcontext",
                                         "textcursor",
                                         "completefunction",
                                         "formfieldevent",
                                         "contentcontrolevent",
                                         "filepickerresult",
                                         "traceeventrecording",
                                         "kvblogoverride",
                                         "allowlinkupdate",
                                         "setviewreadonly",
                                         "rendersearchresult",
                                         "a11ystate",
                                         "firsttilesent",
                                         "geta11yfocusedparagraph",
                                         "geta11ycaretposition",
                                         "seta11ycaretincell",
                                         "toggletiledumping",
                                         "exportslides",
                                         "getpresentationinfo",
                                         "executescript",
                                         "proxyreturn",
                                         "getslidesections",
                                         "getslidecontenthashes"};
    // This counts the list written out above, so a word lost while editing the test is noticed
    // here and not blamed on the table.
    ASSERT_EQ(94u, words.size());

    // The vectors keep the table's order, so their checks cover order as well. The maps sort by
    // word, which is why their expected values are listed alphabetically.
    std::vector<std::string> table;
    std::vector<std::string> preLoad;
    std::vector<std::string> guarded;
    std::map<std::string, ChildSession::CommandResult> fixed;
    std::map<std::string, std::string> readOnly;
    std::size_t inlineRows = 0;
    for (const ChildSession::CommandRow& row : ChildSession::commandTable())
    {
        const std::string word(row.word);
        // Comparing addresses shows that the lookup finds this very row. A duplicate word would
        // fail here, since the lookup can return only one of the two.
        EXPECT_EQ(&row, ChildSession::findCommand(word)) << word;
        EXPECT_FALSE(row.handlerName.empty()) << word;
        table.push_back(word);
        if (row.preLoad)
            preLoad.push_back(word);
        if (row.guarded)
            guarded.push_back(word);
        // The kind "Handler" means that the handler's own return value counts. Just the rows that
        // override it with a fixed result are collected.
        if (row.result != ChildSession::CommandResult::Handler)
            fixed[word] = row.result;
        // The refusal kind and the place of the check are folded into one string: "failure/h" is
        // refused by the handler, "notallowed/d" by the dispatcher.
        if (!row.readOnlyKind.empty())
            readOnly[word] = std::string(row.readOnlyKind) + (row.readOnlyByHandler ? "/h" : "/d");
        // The inline rows are exactly those before "clientzoom".
        EXPECT_EQ(table.size() <= 22, row.isInline) << word;
        // The flag adds 1 when true. The word has already been added to the list, so its size is
        // the row's position counted from 1: "blockingcommandstatus" is 22 and "clientzoom" 23.
        inlineRows += row.isInline;
    }
    EXPECT_EQ(words, table);
    EXPECT_EQ(22u, inlineRows);
    // The pre-load words are the first ten rows, so a new word must be placed with regard to this
    // boundary and to the inline one.
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 10), preLoad);
    EXPECT_EQ((std::vector<std::string>{"load", "save"}), guarded);
    using R = ChildSession::CommandResult;
    EXPECT_EQ((std::map<std::string, R>{{"a11ystate", R::AlwaysTrue},
                                        {"asksignaturestatus", R::AlwaysTrue},
                                        {"firsttilesent", R::AlwaysTrue},
                                        {"geta11ycaretposition", R::AlwaysTrue},
                                        {"geta11yfocusedparagraph", R::AlwaysTrue},
                                        {"getchildid", R::AlwaysTrue},
                                        {"getpresentationinfo", R::AlwaysTrue},
                                        {"getslidesections", R::AlwaysTrue},
                                        {"resizewindow", R::AlwaysTrue},
                                        {"setclipboard", R::AlwaysFalse}}),
              fixed);
    EXPECT_EQ((std::map<std::string, std::string>{{"deleteobjectgluepoint", "failure/h"},
                                                  {"editwithpassword", "notallowed/d"},
                                                  {"executescript", "notallowed/d"},
                                                  {"insertfilelist", "notallowed/d"},
                                                  {"insertobjectgluepoint", "failure/h"},
                                                  {"kemo", "notallowed/h"},
                                                  {"setobjectgluepointdistance", "failure/h"},
                                                  {"setobjectgluepointfrom", "failure/h"},
                                                  {"setobjectgluepointwayout", "failure/h"},
                                                  {"slideimport", "failure/h"},
                                                  {"videoposter", "failure/h"}}),
              readOnly);
    // The lookup is case-sensitive, and an empty word, as left by a leading line break, has no
    // row.
    EXPECT_EQ(nullptr, ChildSession::findCommand("Load"));
    EXPECT_EQ(nullptr, ChildSession::findCommand(""));
}

TEST_F(ChildSessionTest, OnlyTheTenPreLoadWordsPassBeforeTheLoad)
{
    // The test runs through the real table, so a row whose pre-load flag and actual treatment
    // disagree shows up here.
    kit().openSession("1", docKey());
    const std::shared_ptr<ChildSession> s = session("1");
    kit().takeFrames();
    std::vector<std::string> passed;
    for (const ChildSession::CommandRow& row : ChildSession::commandTable())
    {
        const std::string word(row.word);
        // Each word is sent bare. A pre-load command may still refuse it for its syntax, and
        // passing means only that it wasn't stopped by the gate.
        s->handleCommand(word.data(), static_cast<int>(word.size()));
        // The frames are taken after every word, so an answer can't be counted for the next one.
        const std::vector<std::string> frames = kit().takeFrames();
        if (std::find(frames.begin(), frames.end(),
                      "client-1 error: cmd=" + word + " kind=nodocloaded") == frames.end())
            passed.push_back(word);
    }
    EXPECT_EQ((std::vector<std::string>{"load", "dummymsg", "dialogevent", "commandvalues",
                                        "extractlinktargets", "extractdocumentstructure",
                                        "transformdocumentstructure", "getthumbnail", "addconfig",
                                        "userpersistence"}),
              passed);
    // The bare "load" has no url and fails. Had it succeeded, all the words after it would have
    // passed the gate too.
    EXPECT_FALSE(s->isDocLoaded());
}

TEST_F(ChildSessionTest, AReadOnlySessionIsRefusedByTheDispatcherOrByTheHandler)
{
    kit().loadSession("1", _file.url(), "readonly=1");
    kit().loadSession("2", _file.url());
    const std::shared_ptr<ChildSession> readOnly = session("1");
    kit().takeFrames();
    // The result is returned directly, and the length is passed along because the command is
    // handed over as a pointer and a size.
    const auto run = [](const std::shared_ptr<ChildSession>& s, const std::string& command)
    { return s->handleCommand(command.data(), static_cast<int>(command.size())); };

    // Both words have a read-only kind checked by the dispatcher, so "insertfilelist" is refused
    // for that and not for its missing arguments.
    EXPECT_FALSE(run(readOnly, "editwithpassword password=x"));
    EXPECT_FALSE(run(readOnly, "insertfilelist"));
    // Its handler checks the syntax first, so the dispatcher lets it through.
    EXPECT_FALSE(run(readOnly, "deleteobjectgluepoint id=3 at=2"));
    // The writable session gets the same answer for this command, so here the refusal doesn't come
    // from a read-only state.
    EXPECT_FALSE(run(session("2"), "editwithpassword password=x"));
    // One frame per refusal, in the order of the calls: the dispatcher and the handler mustn't
    // both answer.
    EXPECT_EQ((std::vector<std::string>{"client-1 error: cmd=editwithpassword kind=notallowed",
                                        "client-1 error: cmd=insertfilelist kind=notallowed",
                                        "client-1 error: cmd=deleteobjectgluepoint kind=failure",
                                        "client-2 error: cmd=editwithpassword kind=notallowed"}),
              kit().takeFrames());

    // The helper such a handler calls.
    EXPECT_TRUE(readOnly->refuseIfReadOnly("deleteobjectgluepoint"));
    EXPECT_FALSE(session("2")->refuseIfReadOnly("deleteobjectgluepoint"));
    // The table gives "selectobjects" no read-only kind, so the helper lets it through even for a
    // read-only session and sends nothing.
    EXPECT_FALSE(readOnly->refuseIfReadOnly("selectobjects"));
    // Of the three helper calls only the first sends a frame, with the kind taken from the word's
    // row.
    EXPECT_EQ(std::vector<std::string>{"client-1 error: cmd=deleteobjectgluepoint kind=failure"},
              kit().takeFrames());
}

TEST_F(ChildSessionTest, StatusAnswersWithTheDocumentStatus)
{
    kit().loadSession("1", _file.url());
    kit().takeFrames();
    kit().send("child-1 status");
    // The status is long, so the wait matches its beginning only. Fields are checked below.
    ASSERT_TRUE(kit().waitForFrame([](const std::string& f)
                                   { return f.rfind("client-1 status: {", 0) == 0; }));
    // Taking the first element is fine because the wait above has made sure that there is one.
    const std::string status = kit().framesStartingWith("client-1 status: ").front();
    // The fields are searched as plain text, so the space after the colon is part of what is
    // checked.
    EXPECT_NE(std::string::npos, status.find("\"type\": \"text\""));
    EXPECT_NE(std::string::npos, status.find("\"viewid\": 0"));
}
