// The kit queue's message intake and engine callbacks: routing, text-input merging, callback
// elision and invalidation merging, each rule as (queue before, new entry, queue after).

#include "kit/KitQueue.hpp"

#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "test/InvariantFailures.hpp"
#include "test/CaseNames.hpp"
#include "test/kit/FakePrioritizer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::string text(const KitQueue::Payload& payload)
{
    return std::string(payload.begin(), payload.end());
}

/// Drains the message queue.
std::vector<std::string> drain(KitQueue& queue)
{
    // Stops on isEmpty, which speaks of messages only. Tile requests and callbacks stay in the
    // queue and need checks of their own.
    std::vector<std::string> messages;
    while (!queue.isEmpty())
        messages.push_back(text(queue.pop()));
    return messages;
}

// Holds the type as a plain int, so the tables can use numbers and values outside the enumeration.
struct Cb
{
    int view;
    int type;
    std::string payload;

    // Comparing member by member lets whole vectors be compared in one assertion, order included.
    bool operator==(const Cb&) const = default;
};

void PrintTo(const Cb& cb, std::ostream* os)
{
    *os << '(' << cb.view << ", " << cb.type << ", \"" << cb.payload << "\")";
}

std::vector<Cb> drainCallbacks(KitQueue& queue)
{
    // Takes the callbacks oldest first until getCallback answers false, so the result also shows
    // the order left by elision.
    std::vector<Cb> callbacks;
    KitQueue::Callback callback;
    while (queue.getCallback(callback))
        callbacks.push_back({callback._view, callback._type, callback._payload});
    return callbacks;
}

class KitQueueTest : public ::testing::Test
{
protected:
    // Declared before the queue, which is constructed with it. Members are destroyed in reverse
    // order, so the prioritizer also outlives the queue.
    kittest::FakePrioritizer _prio;
    KitQueue _queue{_prio};
};

// ---------------------------------------------------------------------------------------------
// Routing

TEST_F(KitQueueTest, EmptyPayloadIsRefusedAndQueuesNothing)
{
    // A message queued beforehand shows that the refused puts neither remove nor add anything.
    _queue.put("child-1 key type=input char=97 key=0");
    try
    {
        // The exception is caught by hand because its text is checked as well. The string overload
        // is tried separately below, so both ways in refuse an empty message.
        _queue.put(KitQueue::Payload());
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ("Cannot queue empty item.", error.what());
    }
    EXPECT_THROW(_queue.put(std::string()), std::runtime_error);
    EXPECT_EQ(1u, _queue.size());
}

TEST_F(KitQueueTest, EveryDoorReportsAThreadThatIsNotTheDocumentsOwn)
{
    // Collects the reports of broken invariants for the duration of the test, so that they can be
    // counted.
    testsupport::ExpectInvariantFailures expected;
    std::vector<std::size_t> reported;
    // The queue was constructed on the test's thread, so every call made in here comes from the
    // wrong one.
    std::thread other(
        [&]
        {
            _queue.put("child-1 key type=input char=97 key=0");
            // The running count is noted after each call. A count that grows at every step proves
            // that each of the three calls makes its own check, which a single total could not
            // show.
            reported.push_back(expected.count());
            _queue.putCallback(0, KIT_CALLBACK_STATE_CHANGED, ".kemo:Bold=true");
            reported.push_back(expected.count());
            _queue.put("tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                       "tilewidth=3840 tileheight=3840");
            reported.push_back(expected.count());
        });
    // The vector has no lock, and the join is what makes reading it afterwards valid.
    other.join();
    ASSERT_EQ(3u, reported.size());
    EXPECT_GT(reported[0], 0u);
    EXPECT_GT(reported[1], reported[0]);
    EXPECT_GT(reported[2], reported[1]);
    // The calls went on: a wrong thread is reported, not refused.
    EXPECT_EQ(1u, _queue.size());
    // The message and the tile request arrived in their queues despite the reports.
    EXPECT_EQ(1u, _queue.getTileQueueSize());
}

TEST_F(KitQueueTest, CallbackMessagesAreDroppedAndTileRequestsGoToTheTileQueues)
{
    // A message that starts with the word callback is dropped without an exception, which the
    // count after the tile requests confirms.
    _queue.put("callback 0 1 payload");
    _queue.put("tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
               "tileheight=3840");
    // Two x positions paired with two y positions make two tiles, at 3840,0 and 7680,0. With the
    // single tile before, the tile queues hold three.
    _queue.put("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=3840,7680 "
               "tileposy=0,0 tilewidth=3840 tileheight=3840");
    EXPECT_TRUE(_queue.isEmpty());
    EXPECT_EQ(3u, _queue.getTileQueueSize());

    // A first word that merely begins with a routing word is an ordinary message.
    _queue.put("tiles nviewid=0");
    _queue.put("callbacks");
    EXPECT_EQ((std::vector<std::string>{"tiles nviewid=0", "callbacks"}), drain(_queue));
}

TEST_F(KitQueueTest, MalformedTileRequestsThrowAndQueueNothing)
{
    // The cases are a zero width, a request without parameters, two x positions against one y
    // position, a position that is no number, and a part that is no number in an incomplete
    // request.
    const std::vector<std::string> bad{
        "tile nviewid=0 part=0 width=0 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
        "tileheight=3840",
        "tile",
        "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,1 tileposy=0 tilewidth=3840 "
        "tileheight=3840",
        "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=a tileposy=0 tilewidth=3840 "
        "tileheight=3840",
        "tilecombine part=x",
    };
    for (const std::string& message : bad)
    {
        SCOPED_TRACE(message);
        EXPECT_THROW(_queue.put(message), BadArgumentException);
    }
    EXPECT_TRUE(_queue.isEmpty());
    // Not even an empty tile queue for the view may remain, so a request has to be validated
    // completely before a queue is created for it.
    EXPECT_TRUE(_queue.getTileQueues().empty());
}

TEST_F(KitQueueTest, EmptyQueuesAnswerEmpty)
{
    // Taking from an empty queue is allowed and yields an empty payload. It cannot be confused
    // with a message, since empty messages are refused on the way in.
    EXPECT_TRUE(_queue.pop().empty());

    // Filled with values beforehand, to show that a false answer leaves the caller's object as it
    // was.
    KitQueue::Callback callback(7, KIT_CALLBACK_CURSOR_VISIBLE, "untouched");
    EXPECT_FALSE(_queue.getCallback(callback));
    EXPECT_EQ(7, callback._view);
    EXPECT_EQ(KIT_CALLBACK_CURSOR_VISIBLE, callback._type);
    EXPECT_EQ("untouched", callback._payload);
}

TEST_F(KitQueueTest, MessagesComeOutOldestFirstExactlyAsTheyCame)
{
    // The line breaks have to survive: only a message that merges is rebuilt, and the others are
    // handed out byte for byte.
    const std::string withLines = "child-1 paste mimetype=text/plain\nline 1\nline 2";
    _queue.put("child-1 kemo .kemo:Bold");
    // Goes through the overload for raw bytes, while its neighbours use the one for strings; both
    // feed the same queue in order.
    _queue.put(KitQueue::Payload(withLines.begin(), withLines.end()));
    _queue.put("eof");
    EXPECT_EQ((std::vector<std::string>{"child-1 kemo .kemo:Bold", withLines, "eof"}),
              drain(_queue));
}

// ---------------------------------------------------------------------------------------------
// Text input and text deletion merging

struct MergeCase
{
    // Labels the case in the test's output and when gtest prints the parameter, so it should be
    // distinct.
    const char* name;
    // Queued through put in this order, so these messages follow the merge rules too. In
    // ThreeTextInputsMergeInOrder a and b are already one message when c arrives.
    std::vector<std::string> before;
    std::string message;
    // In the order of popping. A merged message stands at the end, because the queued one is
    // removed and the result is added as the newest entry.
    std::vector<std::string> after;
};

// Lets gtest print the case by its name instead of dumping the bytes of the structure.
void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Needs no shared state: each case builds its own queue, so the cases can run in any order.
class TextMergeTest : public ::testing::TestWithParam<MergeCase>
{
};

TEST_P(TextMergeTest, QueueAfterPut)
{
    const MergeCase& c = GetParam();
    // Without an enabled trace level the code that builds the log lines might not run, and an
    // error in it would go unnoticed.
    Log::CaptureForTest capture("trace"); // the trace lines are built too
    kittest::FakePrioritizer prio;
    KitQueue queue(prio);
    for (const std::string& message : c.before)
        queue.put(message);
    // Only this last put is the subject of the case; it may merge with a queued message, be
    // stopped by one or be queued as it came.
    queue.put(c.message);
    // Draining compares content and order together, so a message merged at the wrong place fails
    // just like a wrong text.
    EXPECT_EQ(c.after, drain(queue));
}

// A key press has to keep its place between two text inputs. Merging across it would move the
// first text behind the key.
const std::string KeyA = "child-1 key type=input char=97 key=0";

// The cases follow one search from the newest message back. Other sessions, other ids and commands
// such as kemo are passed over, while a key, mouse, object or text cursor message of the same
// session ends the search, as does a one-word message such as eof. Only the id, the joined text
// and the new sequence are written to the result, so extra values vanish. For text removal the
// counts add up: 3 and -1 give before=2, 1 and 2 give after=3. Values that are not integers, or a
// sum above 2147483647, leave both messages as they are.
INSTANTIATE_TEST_SUITE_P(
    KitQueue, TextMergeTest,
    ::testing::Values(
        MergeCase{"TextInputSameIdMerges",
                  {"child-1 textinput id=0 text=a"},
                  "child-1 textinput id=0 text=b",
                  {"child-1 textinput id=0 text=ab"}},
        MergeCase{"MergedTextInputTakesTheNewSequence",
                  {"child-1 textinput id=0 text=a sequence=3"},
                  "child-1 textinput id=0 text=b sequence=4",
                  {"child-1 textinput id=0 text=ab sequence=4"}},
        MergeCase{"OnlyIdTextsAndNewSequenceSurvive",
                  {"child-1 textinput id=0 text=a sequence=3 extra=1"},
                  "child-1 textinput extra=2 text=b id=0",
                  {"child-1 textinput id=0 text=ab"}},
        MergeCase{"ThreeTextInputsMergeInOrder",
                  {"child-1 textinput id=0 text=a", "child-1 textinput id=0 text=b"},
                  "child-1 textinput id=0 text=c",
                  {"child-1 textinput id=0 text=abc"}},
        MergeCase{"KeyOfSameSessionBlocks",
                  {"child-1 textinput id=0 text=a", KeyA},
                  "child-1 textinput id=0 text=b",
                  {"child-1 textinput id=0 text=a", KeyA, "child-1 textinput id=0 text=b"}},
        MergeCase{"ObjectCommandOfSameSessionBlocks",
                  {"child-1 textinput id=0 text=a", "child-1 setobjecttransform x=1"},
                  "child-1 textinput id=0 text=b",
                  {"child-1 textinput id=0 text=a", "child-1 setobjecttransform x=1",
                   "child-1 textinput id=0 text=b"}},
        MergeCase{"TextCursorOfSameSessionBlocks",
                  {"child-1 textinput id=0 text=a", "child-1 textcursor x=1"},
                  "child-1 textinput id=0 text=b",
                  {"child-1 textinput id=0 text=a", "child-1 textcursor x=1",
                   "child-1 textinput id=0 text=b"}},
        MergeCase{
            "RemoveTextOfSameSessionBlocksTextInput",
            {"child-1 textinput id=0 text=a", "child-1 removetextcontext id=0 before=1 after=0"},
            "child-1 textinput id=0 text=b",
            {"child-1 textinput id=0 text=a", "child-1 removetextcontext id=0 before=1 after=0",
             "child-1 textinput id=0 text=b"}},
        MergeCase{"OtherSessionInBetweenDoesNotBlock",
                  {"child-1 textinput id=0 text=a", "child-2 key type=input char=98 key=0"},
                  "child-1 textinput id=0 text=b",
                  {"child-2 key type=input char=98 key=0", "child-1 textinput id=0 text=ab"}},
        MergeCase{"OtherCommandOfSameSessionIsPassedOver",
                  {"child-1 textinput id=0 text=a", "child-1 kemo .kemo:Bold"},
                  "child-1 textinput id=0 text=b",
                  {"child-1 kemo .kemo:Bold", "child-1 textinput id=0 text=ab"}},
        MergeCase{"OtherIdIsPassedOver",
                  {"child-1 textinput id=0 text=a", "child-1 textinput id=1 text=b"},
                  "child-1 textinput id=0 text=c",
                  {"child-1 textinput id=1 text=b", "child-1 textinput id=0 text=ac"}},
        MergeCase{"OneWordMessageStopsEverySession",
                  {"child-1 textinput id=0 text=a", "eof"},
                  "child-1 textinput id=0 text=b",
                  {"child-1 textinput id=0 text=a", "eof", "child-1 textinput id=0 text=b"}},
        MergeCase{"OtherSessionsTextInputDoesNotMerge",
                  {"child-2 textinput id=0 text=a"},
                  "child-1 textinput id=0 text=b",
                  {"child-2 textinput id=0 text=a", "child-1 textinput id=0 text=b"}},
        MergeCase{"NewTextInputWithoutTextIsQueuedAsItCame",
                  {"child-1 textinput id=0 text=a"},
                  "child-1 textinput id=0",
                  {"child-1 textinput id=0 text=a", "child-1 textinput id=0"}},
        MergeCase{"QueuedTextInputWithoutTextIsPassedOver",
                  {"child-1 textinput id=0 text=a", "child-1 textinput id=0"},
                  "child-1 textinput id=0 text=b",
                  {"child-1 textinput id=0", "child-1 textinput id=0 text=ab"}},
        MergeCase{"RemoveTextSameIdAddsCounts",
                  {"child-1 removetextcontext id=0 before=1 after=0"},
                  "child-1 removetextcontext id=0 before=1 after=0",
                  {"child-1 removetextcontext id=0 before=2 after=0"}},
        MergeCase{"RemoveTextTakesTheNewSequence",
                  {"child-1 removetextcontext id=0 before=3 after=1 sequence=1"},
                  "child-1 removetextcontext id=0 before=-1 after=2 sequence=2",
                  {"child-1 removetextcontext id=0 before=2 after=3 sequence=2"}},
        MergeCase{"RemoveTextOtherIdIsPassedOver",
                  {"child-1 removetextcontext id=0 before=1 after=0",
                   "child-1 removetextcontext id=1 before=1 after=0"},
                  "child-1 removetextcontext id=0 before=1 after=0",
                  {"child-1 removetextcontext id=1 before=1 after=0",
                   "child-1 removetextcontext id=0 before=2 after=0"}},
        MergeCase{
            "TextInputBlocksRemoveText",
            {"child-1 removetextcontext id=0 before=1 after=0", "child-1 textinput id=0 text=a"},
            "child-1 removetextcontext id=0 before=1 after=0",
            {"child-1 removetextcontext id=0 before=1 after=0", "child-1 textinput id=0 text=a",
             "child-1 removetextcontext id=0 before=1 after=0"}},
        MergeCase{"MouseBlocksRemoveText",
                  {"child-1 removetextcontext id=0 before=1 after=0", "child-1 mouse type=move"},
                  "child-1 removetextcontext id=0 before=1 after=0",
                  {"child-1 removetextcontext id=0 before=1 after=0", "child-1 mouse type=move",
                   "child-1 removetextcontext id=0 before=1 after=0"}},
        MergeCase{"RemoveTextWithoutIntegerCountIsQueuedAsItCame",
                  {"child-1 removetextcontext id=0 before=1 after=0"},
                  "child-1 removetextcontext id=0 before=x after=0",
                  {"child-1 removetextcontext id=0 before=1 after=0",
                   "child-1 removetextcontext id=0 before=x after=0"}},
        MergeCase{"RemoveTextSumBeyondIntRangeIsNotMerged",
                  {"child-1 removetextcontext id=0 before=2147483647 after=0"},
                  "child-1 removetextcontext id=0 before=1 after=0",
                  {"child-1 removetextcontext id=0 before=2147483647 after=0",
                   "child-1 removetextcontext id=0 before=1 after=0"}},
        MergeCase{"OtherMessagesAreQueuedUnchanged",
                  {"child-1 kemo .kemo:Bold"},
                  "child-1 kemo .kemo:Bold",
                  {"child-1 kemo .kemo:Bold", "child-1 kemo .kemo:Bold"}}),
    testsupport::ByName());

TEST_F(KitQueueTest, CombineFunctionsLeaveTheQueueAloneWhenNothingMerges)
{
    // Holds a message that neither function may touch, so the size can show that a failed search
    // changes nothing.
    _queue.put("child-1 kemo .kemo:Bold");
    // An empty answer means that nothing was merged and that the caller still has to queue the new
    // message itself.
    EXPECT_EQ("", _queue.combineTextInput(StringVector::tokenize("child-1 textinput id=0 text=a")));
    EXPECT_EQ("", _queue.combineRemoveText(
                      StringVector::tokenize("child-1 removetextcontext id=0 before=1 after=0")));
    EXPECT_EQ(1u, _queue.size());

    _queue.put("child-1 textinput id=0 text=a");
    // On a merge the function takes the queued message out and returns the joined text without
    // queueing it. Only the kemo message is left afterwards, so a caller that ignored the answer
    // would lose the text.
    EXPECT_EQ("child-1 textinput id=0 text=ab",
              _queue.combineTextInput(StringVector::tokenize("child-1 textinput id=0 text=b")));
    EXPECT_EQ((std::vector<std::string>{"child-1 kemo .kemo:Bold"}), drain(_queue));
}

TEST_F(KitQueueTest, MergeIsLoggedAtTrace)
{
    // The capture has to exist before the puts, as the line is written while the second message is
    // being queued.
    Log::CaptureForTest capture("trace");
    _queue.put("child-1 textinput id=0 text=a");
    _queue.put("child-1 textinput id=0 text=b");
    // The line names the queued message and the result, which allows a merge to be followed in a
    // log.
    EXPECT_TRUE(capture.contains("Combined [child-1 textinput id=0 text=a] with current message to "
                                 "[child-1 textinput id=0 text=ab]"));
}

// ---------------------------------------------------------------------------------------------
// Callback elision and invalidation merging

struct ElisionCase
{
    const char* name;
    // Put in this order through putCallback, so entries that supersede or touch each other would
    // already be reduced before the case begins.
    std::vector<Cb> before;
    // The entry whose arrival is tested. When it supersedes a queued one, it goes to the end and
    // does not take over the old position.
    Cb callback;
    // In the order of getCallback. For example, a, sel and size followed by b leave sel, size and
    // b, because b replaces a at the end of the queue.
    std::vector<Cb> after;
};

// Prints the name of the case; the payload lists would make the output hard to read.
void PrintTo(const ElisionCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture is empty because the queue of a case must not carry callbacks over from another one.
class CallbackElisionTest : public ::testing::TestWithParam<ElisionCase>
{
};

TEST_P(CallbackElisionTest, QueueAfterPutCallback)
{
    const ElisionCase& c = GetParam();
    Log::CaptureForTest capture("trace"); // the trace lines are built too
    kittest::FakePrioritizer prio;
    KitQueue queue(prio);
    // The table holds plain numbers, so each type is cast on its way into the queue.
    for (const Cb& cb : c.before)
        queue.putCallback(cb.view, static_cast<TVKitCallbackType>(cb.type), cb.payload);
    queue.putCallback(c.callback.view, static_cast<TVKitCallbackType>(c.callback.type),
                      c.callback.payload);
    // Payloads are compared as text, so the case also fixes the exact spacing of a rebuilt
    // rectangle.
    EXPECT_EQ(c.after, drainCallbacks(queue));
}

// The viewId inside the payload names the cursor and is separate from the view that receives the
// callback. Both have to agree before one callback replaces another.
const std::string ViewCursor2 = R"({ "viewId": "2", "rectangle": "10, 10, 1, 200" })";
// Same viewId as the one before but another rectangle, so the surviving payload shows which of the
// two was kept.
const std::string ViewCursor2b = R"({ "viewId": "2", "rectangle": "50, 10, 1, 200" })";
// Carries the viewId as a number instead of a string. It still replaces the string form, because
// the ids are compared by their text.
const std::string ViewCursor2Number = R"({ "viewId": 2, "rectangle": "90, 10, 1, 200" })";
const std::string ViewCursor3 = R"({ "viewId": "3", "rectangle": "10, 10, 1, 200" })";

// Areas merge when they touch: 0 to 100 and 100 to 200 become one, while a start at 101 keeps them
// apart. A union may be 15360 wide, as 10000 + 5360 is, but 5361 is one too many; 4000 + 3681 =
// 7681 exceeds the height limit of 7680. View, part and mode must agree. An area inside the new
// one is removed and the new payload stays as it came, which the double space in one case makes
// visible. Coordinates beyond the int range are clamped, and edges are added in a wider type.
INSTANTIATE_TEST_SUITE_P(
    KitQueue, CallbackElisionTest,
    ::testing::Values(
        ElisionCase{"CursorVisibleSameViewKeepsTheNewer",
                    {{1, 5, "true"}},
                    {1, 5, "false"},
                    {{1, 5, "false"}}},
        ElisionCase{"CursorVisibleOtherViewsBothStay",
                    {{1, 5, "true"}},
                    {2, 5, "false"},
                    {{1, 5, "true"}, {2, 5, "false"}}},
        ElisionCase{"SupersededCallbackLeavesTheOthersInOrder",
                    {{1, 17, "a"}, {1, 2, "sel"}, {1, 13, "size"}},
                    {1, 17, "b"},
                    {{1, 2, "sel"}, {1, 13, "size"}, {1, 17, "b"}}},
        ElisionCase{
            "ProgressValueKeepsTheNewer", {{-1, 10, "10"}}, {-1, 10, "20"}, {{-1, 10, "20"}}},
        ElisionCase{"OtherTypesAreNeverElided",
                    {{1, 2, "sel"}},
                    {1, 2, "sel"},
                    {{1, 2, "sel"}, {1, 2, "sel"}}},
        ElisionCase{"TypesAbove28AreNeverElided",
                    {{1, 46, "{}"}},
                    {1, 46, "{}"},
                    {{1, 46, "{}"}, {1, 46, "{}"}}},
        ElisionCase{"StateChangeSameKeyKeepsTheNewer",
                    {{1, 8, ".kemo:Bold=true"}, {1, 8, ".kemo:Italic=true"}},
                    {1, 8, ".kemo:Bold=false"},
                    {{1, 8, ".kemo:Italic=true"}, {1, 8, ".kemo:Bold=false"}}},
        ElisionCase{"ModifiedStatusStateChangesBothStay",
                    {{1, 8, ".kemo:ModifiedStatus=true"}},
                    {1, 8, ".kemo:ModifiedStatus=false"},
                    {{1, 8, ".kemo:ModifiedStatus=true"}, {1, 8, ".kemo:ModifiedStatus=false"}}},
        ElisionCase{"StateChangeOfLongerNameStays",
                    {{1, 8, ".kemo:BoldItalic=true"}},
                    {1, 8, ".kemo:Bold=false"},
                    {{1, 8, ".kemo:BoldItalic=true"}, {1, 8, ".kemo:Bold=false"}}},
        ElisionCase{"StateChangeOfShorterNameStays",
                    {{1, 8, ".kemo:Bold=true"}},
                    {1, 8, ".kemo:BoldItalic=false"},
                    {{1, 8, ".kemo:Bold=true"}, {1, 8, ".kemo:BoldItalic=false"}}},
        ElisionCase{"StateChangeOfOtherViewStays",
                    {{1, 8, ".kemo:Bold=true"}},
                    {2, 8, ".kemo:Bold=false"},
                    {{1, 8, ".kemo:Bold=true"}, {2, 8, ".kemo:Bold=false"}}},
        ElisionCase{"StateChangeWithoutKeyStays",
                    {{1, 8, "Bold=true"}},
                    {1, 8, "Bold=false"},
                    {{1, 8, "Bold=true"}, {1, 8, "Bold=false"}}},
        ElisionCase{"ViewCursorSameViewIdKeepsTheNewer",
                    {{1, 24, ViewCursor2}, {1, 24, ViewCursor3}},
                    {1, 24, ViewCursor2b},
                    {{1, 24, ViewCursor3}, {1, 24, ViewCursor2b}}},
        ElisionCase{"ViewCursorIdsCompareAsText",
                    {{1, 28, ViewCursor2}},
                    {1, 28, ViewCursor2Number},
                    {{1, 28, ViewCursor2Number}}},
        ElisionCase{"ViewCursorOtherViewIdStays",
                    {{1, 26, ViewCursor2}},
                    {1, 26, ViewCursor3},
                    {{1, 26, ViewCursor2}, {1, 26, ViewCursor3}}},
        ElisionCase{"ViewCursorWithoutViewIdRemovesNothing",
                    {{1, 24, ViewCursor2}, {1, 24, "not json"}},
                    {1, 24, "not json"},
                    {{1, 24, ViewCursor2}, {1, 24, "not json"}, {1, 24, "not json"}}},
        ElisionCase{"InvalidationsThatTouchMerge",
                    {{1, 0, "0, 0, 100, 100, 0, 0"}},
                    {1, 0, "100, 0, 100, 100, 0, 0"},
                    {{1, 0, "0, 0, 200, 100, 0, 0"}}},
        ElisionCase{"OverlappingInvalidationsMergeKeepingPartAndMode",
                    {{1, 0, "50, 40, 100, 100, 2, 1"}},
                    {1, 0, "0, 0, 100, 100, 2, 1"},
                    {{1, 0, "0, 0, 150, 140, 2, 1"}}},
        ElisionCase{
            "MergeChainsThroughTheQueue",
            {{1, 0, "0, 0, 100, 100, 0, 0"}, {1, 2, "sel"}, {1, 0, "300, 0, 100, 100, 0, 0"}},
            {1, 0, "100, 0, 200, 100, 0, 0"},
            {{1, 2, "sel"}, {1, 0, "0, 0, 400, 100, 0, 0"}}},
        ElisionCase{"SeparateInvalidationsBothStay",
                    {{1, 0, "0, 0, 100, 100, 0, 0"}},
                    {1, 0, "101, 0, 100, 100, 0, 0"},
                    {{1, 0, "0, 0, 100, 100, 0, 0"}, {1, 0, "101, 0, 100, 100, 0, 0"}}},
        ElisionCase{"UnionWiderThan15360IsNotFormed",
                    {{1, 0, "0, 0, 10000, 100, 0, 0"}},
                    {1, 0, "10000, 0, 5361, 100, 0, 0"},
                    {{1, 0, "0, 0, 10000, 100, 0, 0"}, {1, 0, "10000, 0, 5361, 100, 0, 0"}}},
        ElisionCase{"UnionOf15360IsFormed",
                    {{1, 0, "0, 0, 10000, 100, 0, 0"}},
                    {1, 0, "10000, 0, 5360, 100, 0, 0"},
                    {{1, 0, "0, 0, 15360, 100, 0, 0"}}},
        ElisionCase{"UnionTallerThan7680IsNotFormed",
                    {{1, 0, "0, 0, 100, 4000, 0, 0"}},
                    {1, 0, "0, 4000, 100, 3681, 0, 0"},
                    {{1, 0, "0, 0, 100, 4000, 0, 0"}, {1, 0, "0, 4000, 100, 3681, 0, 0"}}},
        ElisionCase{"OtherPartNeverMerges",
                    {{1, 0, "0, 0, 100, 100, 0, 0"}},
                    {1, 0, "0, 0, 100, 100, 1, 0"},
                    {{1, 0, "0, 0, 100, 100, 0, 0"}, {1, 0, "0, 0, 100, 100, 1, 0"}}},
        ElisionCase{"OtherModeNeverMerges",
                    {{1, 0, "0, 0, 100, 100, 0, 0"}},
                    {1, 0, "0, 0, 100, 100, 0, 1"},
                    {{1, 0, "0, 0, 100, 100, 0, 0"}, {1, 0, "0, 0, 100, 100, 0, 1"}}},
        ElisionCase{"OtherViewNeverMerges",
                    {{1, 0, "0, 0, 100, 100, 0, 0"}},
                    {-1, 0, "0, 0, 100, 100, 0, 0"},
                    {{1, 0, "0, 0, 100, 100, 0, 0"}, {-1, 0, "0, 0, 100, 100, 0, 0"}}},
        ElisionCase{"ContainedInvalidationIsRemovedAndTheNewOneQueuedAsItCame",
                    {{1, 0, "10, 10, 50, 50, 0, 0"}, {1, 0, "20, 20, 10, 10, 0, 0"}},
                    {1, 0, "0, 0, 100, 100, 0,  0"},
                    {{1, 0, "0, 0, 100, 100, 0,  0"}}},
        ElisionCase{"WholeDocumentRemovesRectanglesOfItsPartAndMode",
                    {{1, 0, "0, 0, 100, 100, 0, 0"}, {1, 0, "0, 0, 100, 100, 1, 0"}},
                    {1, 0, "EMPTY, 0, 0"},
                    {{1, 0, "0, 0, 100, 100, 1, 0"}, {1, 0, "EMPTY, 0, 0"}}},
        // 32-bit edges would overflow here and merge the two into a bogus narrow rectangle.
        ElisionCase{"WholeDocumentBesideNegativeCoordinatesDoesNotOverflow",
                    {{1, 0, "-100, -100, 100, 100, 0, 0"}},
                    {1, 0, "EMPTY, 0, 0"},
                    {{1, 0, "-100, -100, 100, 100, 0, 0"}, {1, 0, "EMPTY, 0, 0"}}},
        ElisionCase{"HugeRectanglesDoNotOverflow",
                    {{1, 0, "2147483000, 0, 2147483647, 100, 0, 0"}},
                    {1, 0, "2147483600, 0, 2147483647, 100, 0, 0"},
                    {{1, 0, "2147483000, 0, 2147483647, 100, 0, 0"},
                     {1, 0, "2147483600, 0, 2147483647, 100, 0, 0"}}},
        ElisionCase{"OutOfRangeCoordinatesSaturate",
                    {{1, 0, "-2147483648, 0, 100, 100, 0, 0"}},
                    {1, 0, "-99999999999, 0, 99999999999, 100, 0, 0"},
                    {{1, 0, "-99999999999, 0, 99999999999, 100, 0, 0"}}},
        ElisionCase{"NegativeRectanglesMerge",
                    {{1, 0, "-200, -50, 100, 100, 0, 0"}},
                    {1, 0, "-100, -50, 100, 100, 0, 0"},
                    {{1, 0, "-200, -50, 200, 100, 0, 0"}}},
        ElisionCase{"PayloadThatIsNoAreaIsQueuedAsItCame",
                    {{1, 0, "0, 0, 100, 100, 0, 0"}},
                    {1, 0, "0, 0, 100"},
                    {{1, 0, "0, 0, 100, 100, 0, 0"}, {1, 0, "0, 0, 100"}}}),
    testsupport::ByName());

TEST_F(KitQueueTest, ElideReportsTrueOnlyWhenItQueuedAMergedInvalidation)
{
    // On an empty queue there is nothing to merge with, so the answer is false and the caller has
    // to queue the callback.
    EXPECT_FALSE(
        _queue.elideDuplicateCallback(1, KIT_CALLBACK_INVALIDATE_TILES, "0, 0, 10, 10, 0, 0"));
    _queue.putCallback(1, KIT_CALLBACK_INVALIDATE_TILES, "0, 0, 10, 10, 0, 0");
    // The queued 10 by 10 area lies inside the new 20 by 20 one and is removed, but the new one is
    // not queued by this function. The queue is therefore empty until the caller adds the
    // callback.
    EXPECT_FALSE(
        _queue.elideDuplicateCallback(1, KIT_CALLBACK_INVALIDATE_TILES, "0, 0, 20, 20, 0, 0"))
        << "containment alone is no merge";
    EXPECT_EQ(0u, _queue.callbackSize());

    _queue.putCallback(1, KIT_CALLBACK_INVALIDATE_TILES, "0, 0, 10, 10, 0, 0");
    // The areas 0 to 10 and 10 to 20 touch and form one of width 20. True means that this union is
    // already in the queue, so a caller that also queued its own payload would report the area
    // twice.
    EXPECT_TRUE(
        _queue.elideDuplicateCallback(1, KIT_CALLBACK_INVALIDATE_TILES, "10, 0, 10, 10, 0, 0"));
    EXPECT_EQ((std::vector<Cb>{{1, 0, "0, 0, 20, 10, 0, 0"}}), drainCallbacks(_queue));
}

TEST_F(KitQueueTest, ArbitraryCallbackTypesAreQueued)
{
    // Types outside the enumeration must not break the lookup of the elision rules. They match no
    // rule, so even the two identical entries stay, and with the third type the queue holds three.
    _queue.putCallback(1, static_cast<TVKitCallbackType>(-5), "a");
    _queue.putCallback(1, static_cast<TVKitCallbackType>(-5), "a");
    _queue.putCallback(1, static_cast<TVKitCallbackType>(1000), "b");
    EXPECT_EQ(3u, _queue.callbackSize());
}

TEST(KitQueueCallbackToString, WritesViewTypeNameAndAbbreviatedPayload)
{
    // The format is the view, the name of the type and the payload, separated by single spaces. A
    // view of -1 is written like any other number.
    EXPECT_EQ("-1 KIT_CALLBACK_INVALIDATE_TILES EMPTY, 0, 0",
              KitQueue::callbackToString(-1, KIT_CALLBACK_INVALIDATE_TILES, "EMPTY, 0, 0"));
    // An empty payload still leaves the separating space at the end.
    EXPECT_EQ("3 KIT_CALLBACK_USER_SETTINGS_PERSISTED ",
              KitQueue::callbackToString(3, KIT_CALLBACK_USER_SETTINGS_PERSISTED, ""));
    // This enumerator lacks the usual KIT_CALLBACK_ beginning, and the full name is written as it
    // stands.
    EXPECT_EQ("3 KIT_COMMAND_BLOCKED x", KitQueue::callbackToString(3, KIT_COMMAND_BLOCKED, "x"));
    // A type without a name keeps its number in the text, so that an unexpected callback can still
    // be identified in a log.
    EXPECT_EQ("0 UNKNOWN_CALLBACK_TYPE(80) p",
              KitQueue::callbackToString(0, static_cast<TVKitCallbackType>(80), "p"));
    EXPECT_EQ("0 UNKNOWN_CALLBACK_TYPE(-1) p",
              KitQueue::callbackToString(0, static_cast<TVKitCallbackType>(-1), "p"));

    // Longer than the 500 characters that are shown, and followed by a second line. The output
    // ends after 500 characters with three dots, and nothing of the second line appears.
    const std::string longPayload(600, 'x');
    const std::string shown =
        KitQueue::callbackToString(1, KIT_CALLBACK_JSDIALOG, longPayload + "\nmore");
    EXPECT_EQ("1 KIT_CALLBACK_JSDIALOG " + std::string(500, 'x') + "...", shown);

    // The stream operator has to write the same form as callbackToString.
    std::ostringstream os;
    os << KitQueue::Callback(2, KIT_CALLBACK_CELL_CURSOR, "1, 2, 3, 4");
    EXPECT_EQ("2 KIT_CALLBACK_CELL_CURSOR 1, 2, 3, 4", os.str());
}

TEST_F(KitQueueTest, DumpStateListsMessagesTileQueuesAndCallbacks)
{
    // Only the first line of a message is dumped, so the second one must not appear in the
    // expected text.
    _queue.put("child-1 kemo .kemo:Bold\nsecond line");
    _queue.put("tile nviewid=0 part=0 width=256 height=256 tileposx=3840 tileposy=0 tilewidth=3840 "
               "tileheight=3840 ver=7");
    _queue.putCallback(-1, KIT_CALLBACK_STATE_CHANGED, ".kemo:Bold=true");

    std::ostringstream os;
    _queue.dumpState(os);
    // The whole text is compared, including tabs and counts, so any change to the dump format has
    // to be made here too. The tile line has two spaces after its number because the request is
    // written without its leading word, and the view id in the line above comes from nviewid.
    EXPECT_EQ("\tIncoming Queue size: 1\n"
              "\t\t0: child-1 kemo .kemo:Bold\n"
              "\tTile Queues count: 1\n"
              "\t\tTile Queue size: 1 viewId: 0\n"
              "\t\t\t0:  nviewid=0 part=0 width=256 height=256 tileposx=3840 tileposy=0 "
              "tilewidth=3840 tileheight=3840 ver=7\n"
              "\tCallbacks size: 1\n"
              "\t\t0: -1 KIT_CALLBACK_STATE_CHANGED .kemo:Bold=true\n",
              os.str());
}

TEST_F(KitQueueTest, DumpStateHidesSecretsInQueuedPayloads)
{
    // A message carries the value as a plain name=value token, while the callback below carries it
    // inside JSON. The dump has to recognise both forms.
    _queue.put("child-1 savetostorage password=s3cret");
    _queue.putCallback(-1, KIT_CALLBACK_DOCUMENT_PASSWORD_RESET,
                       R"({"password": "n3w", "isToModify": false})");

    std::ostringstream os;
    _queue.dumpState(os);
    const std::string dump = os.str();
    // The searches run over the complete dump, so the values must not turn up in any section. The
    // dump is attached to each check to show where one did.
    EXPECT_EQ(std::string::npos, dump.find("s3cret")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("n3w")) << dump;
    // The name of the token stays with a marker in place of its value, so the dump still tells
    // that the message had one.
    EXPECT_NE(std::string::npos, dump.find("password=<hidden>")) << dump;
    // The callback itself is still listed, so hiding the value does not drop the entry from the
    // dump.
    EXPECT_NE(std::string::npos, dump.find("KIT_CALLBACK_DOCUMENT_PASSWORD_RESET")) << dump;
}

TEST_F(KitQueueTest, ClearDropsEverything)
{
    // One entry for each of the three stores, messages, tile requests and callbacks, so that a
    // store left out by clear is noticed.
    _queue.put("child-1 kemo .kemo:Bold");
    _queue.put("tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
               "tileheight=3840");
    _queue.putCallback(-1, KIT_CALLBACK_STATE_CHANGED, ".kemo:Bold=true");
    _queue.clear();
    EXPECT_TRUE(_queue.isEmpty());
    // Asked separately, since isEmpty answers true even while tile requests are waiting.
    EXPECT_TRUE(_queue.isTileQueueEmpty());
    EXPECT_EQ(0u, _queue.callbackSize());
}

} // namespace
