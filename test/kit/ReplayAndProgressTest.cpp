// What an inactive view's session keeps of the engine's callbacks and replays on "useractive"
// (a table of what is kept, and the bound of the recorded sequence), the progress messages of
// the engine's status indicator, and engine callbacks that arrive for a session already gone.

#include "KitSessionTestSupport.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kittest;

namespace
{

using Callbacks = std::vector<std::pair<int, std::string>>;

// Puts a session into the inactive state, hands it engine callbacks, and compares the frames sent
// on "useractive" with a table. The replay tests call the session directly, so all happens on the
// test's own thread in the order written. The progress and lifetime tests let the engine call back
// from its worker instead; there the worker has to finish first and the kit be pumped afterwards,
// or the frames are not there yet. Reading the frames also removes them, so each look shows only
// what is new.
struct ReplayRow
{
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    // Type and payload, handed over in this order; later entries may replace or merge with earlier
    // ones.
    Callbacks callbacks;
    /// Frames of the replay (without "client-1 "), in this order.
    std::vector<std::string> replayed;
    /// Frames the replay must not hold.
    std::vector<std::string> absent;
};

class ReplayTest : public KitSessionFixture, public ::testing::WithParamInterface<ReplayRow>
{
protected:
    // The session must be inactive with nothing recorded when a test starts. The callbacks caused
    // by loading are therefore waited for and delivered first; if they came after "userinactive",
    // they would be recorded and turn up in the replay.
    void SetUp() override
    {
        KitSessionFixture::SetUp();
        kit().loadSession("1", _file.url());
        ASSERT_TRUE(engine().waitForWorker(_kit.get()));
        kit().pump();
        _session = session("1");
        run("userinactive");
        kit().takeFrames();
    }

    // Calls the session without the message loop, so its frames are there as soon as this returns.
    bool run(const std::string& command)
    {
        return _session->handleCommand(command.data(), static_cast<int>(command.size()));
    }

    /// The frames of client 1 sent so far, without the prefix.
    std::vector<std::string> clientFrames()
    {
        // Takes the frames away, so a second call returns only those sent since. 9 is the length
        // of "client-1 ".
        std::vector<std::string> frames;
        for (const std::string& frame : kit().takeFrames())
            if (frame.rfind("client-1 ", 0) == 0)
                frames.push_back(frame.substr(9));
        return frames;
    }

    std::shared_ptr<ChildSession> _session;
};

} // namespace

TEST_P(ReplayTest, KeepsWhatTheClientNeedsAndReplaysItOnUserActive)
{
    const ReplayRow& row = GetParam();
    for (const auto& [type, payload] : row.callbacks)
        _session->ovKitCallback(type, payload);
    EXPECT_TRUE(clientFrames().empty()) << "nothing reaches an inactive view";

    EXPECT_TRUE(run("useractive"));
    const std::vector<std::string> frames = clientFrames();
    // The search goes on behind the last match, which is what checks the order: with "c1" found at
    // position 3, "c2" must come at 4 or later. Other frames may lie between, and an entry needs
    // to match only the start of a frame.
    auto from = frames.begin();
    for (const std::string& expected : row.replayed)
    {
        const auto found = std::find_if(
            from, frames.end(), [&](const std::string& f) { return f.rfind(expected, 0) == 0; });
        ASSERT_NE(frames.end(), found) << expected << " in " << ::testing::PrintToString(frames);
        from = found + 1;
    }
    // Looks through all frames and not just those after the last match, as a dropped callback must
    // not appear anywhere.
    for (const std::string& gone : row.absent)
        for (const std::string& frame : frames)
            EXPECT_NE(0u, frame.rfind(gone, 0)) << frame;
    // The replay has to empty the record, or the next "useractive" would send everything a second
    // time.
    EXPECT_TRUE(_session->getStateRecorder().empty());
}

// Each row shows one rule. Cursors and states keep the last value, and a state without "=" is not
// kept. Comments are all kept in order and come after the states, even when one arrived earlier.
// Two invalidations of part 0 become one for the whole part, 1000000000 wide and high. A text edit
// lock is kept for the reason "returned" but not for "locked".
INSTANTIATE_TEST_SUITE_P(
    Recorder, ReplayTest,
    ::testing::Values(
        ReplayRow{"ThreeCellCursorsAsTheLast",
                  {{KIT_CALLBACK_CELL_CURSOR, "1, 2, 3, 4"},
                   {KIT_CALLBACK_CELL_CURSOR, "5, 6, 7, 8"},
                   {KIT_CALLBACK_CELL_CURSOR, "9, 9, 9, 9"}},
                  {"cellcursor: 9, 9, 9, 9"},
                  {"cellcursor: 1", "cellcursor: 5"}},
        ReplayRow{"AStateAsItsLastValue",
                  {{KIT_CALLBACK_STATE_CHANGED, ".kemo:Bold=1"},
                   {KIT_CALLBACK_STATE_CHANGED, ".kemo:Bold=2"},
                   {KIT_CALLBACK_STATE_CHANGED, ".kemo:NoValue"}},
                  {"statechanged: .kemo:Bold=2"},
                  {"statechanged: .kemo:Bold=1", "statechanged: .kemo:NoValue"}},
        ReplayRow{"CommentsInOrderAfterTheStates",
                  {{KIT_CALLBACK_COMMENT, "c1"},
                   {KIT_CALLBACK_STATE_CHANGED, ".kemo:Italic=true"},
                   {KIT_CALLBACK_COMMENT, "c2"},
                   {KIT_CALLBACK_COMMENT, "c3"}},
                  {"statechanged: .kemo:Italic=true", "comment: c1", "comment: c2", "comment: c3"},
                  {}},
        ReplayRow{"InvalidationsAsOneOfTheWholePart",
                  {{KIT_CALLBACK_INVALIDATE_TILES, "0, 0, 10, 10, 0"},
                   {KIT_CALLBACK_INVALIDATE_TILES, "EMPTY, 0"}},
                  {"invalidatetiles: part=0 mode=0 x=0 y=0 width=1000000000 height=1000000000"},
                  {"invalidatetiles: part=0 mode=0 x=0 y=0 width=10 ", "invalidatetiles: EMPTY"}},
        ReplayRow{
            "TextEditLocksReturnedOrTakenOverOnly",
            {{KIT_CALLBACK_STATE_CHANGED,
              R"({"commandName":".kemo:TextEditLocked","state":{"viewId":1,"reason":"returned"}})"},
             {KIT_CALLBACK_STATE_CHANGED,
              R"({"commandName":".kemo:TextEditLocked","state":{"viewId":2,"reason":"locked"}})"}},
            {R"(statechanged: {"commandName":".kemo:TextEditLocked","state":{"viewId":1,)"},
            {R"(statechanged: {"commandName":".kemo:TextEditLocked","state":{"viewId":2,)"}},
        ReplayRow{"AnUnrecordedTypeIsGone",
                  {{KIT_CALLBACK_HYPERLINK_CLICKED, "https://example.invalid/"}},
                  {},
                  {"hyperlinkclicked:"}},
        ReplayRow{"AnEmptyRecordStillSendsTheViews", {}, {"viewinfo: ["}, {}}),
    testsupport::ByName());

TEST_F(ReplayTest, OneViewCursorOfEachOfTwoViewsIsReplayed)
{
    // The view id within the payload decides what replaces what: the second cursor of view 1 takes
    // the place of its first, while the one of view 2 is kept beside it.
    _session->ovKitCallback(KIT_CALLBACK_INVALIDATE_VIEW_CURSOR,
                            R"({"viewId":"1","rectangle":"1, 1, 1, 1"})");
    _session->ovKitCallback(KIT_CALLBACK_INVALIDATE_VIEW_CURSOR,
                            R"({"viewId":"1","rectangle":"2, 2, 2, 2"})");
    _session->ovKitCallback(KIT_CALLBACK_INVALIDATE_VIEW_CURSOR,
                            R"({"viewId":"2","rectangle":"3, 3, 3, 3"})");
    run("useractive");
    std::vector<std::string> cursors;
    for (const std::string& frame : clientFrames())
        if (frame.rfind("invalidateviewcursor: ", 0) == 0)
            cursors.push_back(frame);
    // Sorted, because the test asks for one cursor per view but not for an order between the
    // views.
    std::sort(cursors.begin(), cursors.end());
    EXPECT_EQ((std::vector<std::string>{
                  R"(invalidateviewcursor: {"viewId":"1","rectangle":"2, 2, 2, 2"})",
                  R"(invalidateviewcursor: {"viewId":"2","rectangle":"3, 3, 3, 3"})"}),
              cursors);
}

TEST_F(ReplayTest, AFullSequenceIsSentAtOnceInOrderAndNothingIsLost)
{
    const auto comment = [](int i, const char* action)
    {
        return R"({"comment":{"action":")" + std::string(action) + R"(","id":")" +
               std::to_string(i) + R"("}})";
    };
    // One less than the 4096 that fill the record, so nothing may have been sent yet.
    for (int i = 0; i < 4095; ++i)
        _session->ovKitCallback(KIT_CALLBACK_COMMENT, comment(i, "Add"));
    EXPECT_TRUE(clientFrames().empty());
    // The Add of the last comment fills the record; its Modify waits for the user.
    _session->ovKitCallback(KIT_CALLBACK_COMMENT, comment(4095, "Add"));
    _session->ovKitCallback(KIT_CALLBACK_COMMENT, comment(4095, "Modify"));

    const auto comments = [](const std::vector<std::string>& frames)
    {
        std::vector<std::string> found;
        for (const std::string& frame : frames)
            if (frame.rfind("comment: ", 0) == 0)
                found.push_back(frame.substr(9));
        return found;
    };
    const std::vector<std::string> atOnce = comments(clientFrames());
    // Comment 4095 is the 4096th, as the ids start at 0. It makes the whole sequence go out at
    // once, although the view is still inactive.
    ASSERT_EQ(4096u, atOnce.size());
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(comment(i, "Add"), atOnce[std::size_t(i)]) << i;
    // The Modify came after the record was emptied and is the first entry of a new one.
    EXPECT_EQ(1u, _session->getStateRecorder()._sequence.size());

    run("useractive");
    // Only the Modify is left to replay: the comments sent before are not repeated, and nothing
    // got lost between the two batches.
    EXPECT_EQ(std::vector<std::string>{comment(4095, "Modify")}, comments(clientFrames()));
}

// ---------------------------------------------------------------------------------------------
// Progress

namespace
{

struct ProgressRow
{
    const char* name;
    int type;
    // Handed to the engine as it stands; for a value it need not be a number.
    std::string payload;
    /// The message, or empty for none.
    std::string message;
};

class ProgressTest : public KitSessionFixture, public ::testing::WithParamInterface<ProgressRow>
{
};

} // namespace

TEST_P(ProgressTest, TellsTheClientOfTheStatusIndicator)
{
    const ProgressRow& row = GetParam();
    kit().loadSession("1", _file.url());
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    kit().pump();
    kit().takeFrames();
    // Begins after loading, so that a warning found in it belongs to the callback fired below.
    Log::CaptureForTest capture("warning");

    ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_WORKER, row.type,
                                           row.payload.c_str()));
    // The order matters: the worker has to have queued its callback before the kit is pumped, or
    // the pump finds nothing to deliver.
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    kit().pump();
    const std::vector<std::string> frames = kit().framesStartingWith("client-1 progress: ");
    if (row.message.empty())
    {
        EXPECT_TRUE(frames.empty()) << frames.front();
        // A value that is dropped leaves a warning in the log, so an empty result here is not just
        // a callback that never arrived.
        EXPECT_TRUE(capture.contains("Dropping a progress value that is not an integer"));
    }
    else
        EXPECT_EQ(std::vector<std::string>{"client-1 progress: " + row.message}, frames);
}

// A value must be an integer as a whole. "50, \"x\": 1" begins with one, but pasted into the
// message it would add a member of its own, so it is dropped like the empty one. A start text may
// be empty, and its quotes and backslashes are escaped.
INSTANTIATE_TEST_SUITE_P(
    Indicator, ProgressTest,
    ::testing::Values(ProgressRow{"StartEscapesItsText", KIT_CALLBACK_STATUS_INDICATOR_START,
                                  "a \"b\" \\c", R"({ "id":"start", "text": "a \"b\" \\c" })"},
                      ProgressRow{"StartWithoutText", KIT_CALLBACK_STATUS_INDICATOR_START, "",
                                  R"({ "id":"start", "text": "" })"},
                      ProgressRow{"Value", KIT_CALLBACK_STATUS_INDICATOR_SET_VALUE, "50",
                                  R"({ "id":"setvalue", "value": 50 })"},
                      ProgressRow{"ValueNotAnInteger", KIT_CALLBACK_STATUS_INDICATOR_SET_VALUE,
                                  "50, \"x\": 1", ""},
                      ProgressRow{"ValueEmpty", KIT_CALLBACK_STATUS_INDICATOR_SET_VALUE, "", ""},
                      ProgressRow{"Finish", KIT_CALLBACK_STATUS_INDICATOR_FINISH, "",
                                  R"({ "id":"finish" })"}),
    testsupport::ByName());

TEST_F(KitSessionFixture, ARecalculationReportsItsProgressFromTheEnginesWorker)
{
    kit().loadSession("1", _file.url());
    kit().takeFrames();
    kit().send("child-1 kemo .kemo:CalculateHard");
    // The finish message is the last of the three kinds, so the list is complete once it is there.
    ASSERT_TRUE(kit().waitForFrame("client-1 progress: { \"id\":\"finish\" }"));
    std::vector<std::string> progress = kit().framesStartingWith("client-1 progress: ");
    // A value still queued when the next arrives is replaced by it.
    std::erase(progress, R"(client-1 progress: { "id":"setvalue", "value": 50 })");
    EXPECT_EQ(
        (std::vector<std::string>{R"(client-1 progress: { "id":"start", "text": "Recalculating" })",
                                  R"(client-1 progress: { "id":"setvalue", "value": 100 })",
                                  R"(client-1 progress: { "id":"finish" })"}),
        progress);
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

TEST_F(KitSessionFixture, ACallbackQueuedForASessionDestroyedMeanwhileIsDropped)
{
    kit().loadSession("1", _file.url());
    kit().loadSession("2", _file.url());
    // Clears away what loading caused, so that the two callbacks fired below are the ones under
    // test.
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    kit().pump();
    kit().takeFrames();

    // The engine calls back from its worker; the callbacks wait for the kit thread.
    for (const int view : {0, 1})
        ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), view, TVKIT_TEST_ON_WORKER,
                                               KIT_CALLBACK_HYPERLINK_CLICKED, "link"));
    // From here on both callbacks have left the worker and wait for the kit, which has not been
    // pumped since.
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));

    // The first session goes before the kit takes them in.
    const std::string disconnect = "child-1 disconnect";
    // Handed to the document directly. Sent as an ordinary message, it would need the loop to run,
    // and that could deliver the waiting callbacks before the session is gone.
    ASSERT_TRUE(
        doc()->forwardToChild("child-1", std::vector<char>(disconnect.begin(), disconnect.end())));
    EXPECT_FALSE(session("1"));
    kit().pump();
    // The callback for the first session was fired earlier than this one, so once this frame is
    // there, the absence of the other means that it was dropped and not just late.
    ASSERT_TRUE(kit().waitForFrame("client-2 hyperlinkclicked: link"));
    EXPECT_TRUE(kit().framesStartingWith("client-1 hyperlinkclicked:").empty());
}
