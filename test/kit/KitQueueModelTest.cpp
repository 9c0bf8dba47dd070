// The kit queue's indexed merge and elision rules against the plain scans of the reference
// model: the same operations on both must hand out the same messages and callbacks in the same
// order, on a table of tricky sequences and on long random ones.

#include "kit/KitQueue.hpp"

#include "test/kit/ReferenceKitQueue.hpp"
#include "test/CaseNames.hpp"
#include "test/kit/FakePrioritizer.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace
{

/// One operation on both queues: a message put, a callback put, or taking one of either out.
struct Op
{
    // The enumerators are scoped in Op, so the constants Pop and Get below can be used bare in the
    // tables without a clash.
    enum Kind
    {
        Put,
        PutCallback,
        Pop,
        GetCallback
    } kind;
    // The message of a Put or the payload of a PutCallback; the two taking operations leave it
    // empty.
    std::string text;
    // View and type are read only for PutCallback.
    int view = 0;
    int type = 0;
};

Op put(std::string message)
{
    return {Op::Put, std::move(message)};
}
Op callback(int view, int type, std::string payload)
{
    return {Op::PutCallback, std::move(payload), view, type};
}
// Taking operations carry no values, so one shared constant of each kind serves every sequence.
const Op Pop{Op::Pop, {}};
const Op Get{Op::GetCallback, {}};

std::string text(const KitQueue::Payload& payload)
{
    return std::string(payload.begin(), payload.end());
}

/// Runs the operations on a KitQueue and on the reference, comparing every answer, then
/// drains both and compares what is left.
void expectSameAsReference(const std::vector<Op>& ops)
{
    // Each call starts with two empty queues, so sequences do not influence each other. Fatal
    // assertions stop at the first difference, because everything after it would differ as a
    // consequence.
    kittest::FakePrioritizer prio;
    KitQueue queue(prio);
    ReferenceKitQueue reference;
    for (std::size_t i = 0; i < ops.size(); ++i)
    {
        const Op& op = ops[i];
        // Names the operation in a failure message, which is the only way to find the position
        // within a long random sequence.
        SCOPED_TRACE("operation " + std::to_string(i) + ": " + op.text);
        switch (op.kind)
        {
        case Op::Put:
            // An empty message has to be refused by both queues. The size comparison after the
            // switch then shows that neither of them queued anything.
            if (op.text.empty())
            {
                EXPECT_THROW(queue.put(op.text), std::runtime_error);
                EXPECT_THROW(reference.put(op.text), std::runtime_error);
            }
            else
            {
                queue.put(op.text);
                reference.put(op.text);
            }
            break;
        case Op::PutCallback:
            queue.putCallback(op.view, static_cast<TVKitCallbackType>(op.type), op.text);
            reference.putCallback(op.view, static_cast<TVKitCallbackType>(op.type), op.text);
            break;
        case Op::Pop:
            ASSERT_EQ(text(queue.pop()), text(reference.pop()));
            break;
        case Op::GetCallback:
        {
            // Both are built anew for each operation, so no value from an earlier callback can
            // hide a difference.
            KitQueue::Callback got;
            KitQueue::Callback want;
            ASSERT_EQ(queue.getCallback(got), reference.getCallback(want));
            ASSERT_EQ(got._view, want._view);
            ASSERT_EQ(got._type, want._type);
            ASSERT_EQ(got._payload, want._payload);
            break;
        }
        }
        // Comparing the sizes after every operation exposes a wrong merge or elision at the put
        // that caused it, and not only when the entry is taken out.
        ASSERT_EQ(queue.size(), reference.size());
        ASSERT_EQ(queue.callbackSize(), reference.callbackSize());
    }
    // The reference decides how long to drain. If the queue holds fewer messages the texts differ,
    // and if it holds more the final isEmpty check fails.
    while (reference.size() > 0)
        ASSERT_EQ(text(queue.pop()), text(reference.pop()));
    KitQueue::Callback got;
    KitQueue::Callback want;
    // As with the messages, the reference sets the length. A surplus callback in the queue is
    // caught by the callbackSize check at the end.
    while (reference.getCallback(want))
    {
        ASSERT_TRUE(queue.getCallback(got));
        ASSERT_EQ(got._payload, want._payload);
        ASSERT_EQ(got._view, want._view);
    }
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.callbackSize(), 0u);
}

struct Sequence
{
    // Serves as the printed form of the parameter and labels the case, so it should be distinct
    // within the table.
    const char* name;
    std::vector<Op> ops;
};

// gtest finds this overload through the argument's type and prints the name instead of the raw
// bytes of the structure.
void PrintTo(const Sequence& sequence, std::ostream* os)
{
    *os << sequence.name;
}

// The two cursors differ in their viewId alone, so an elision that looked at anything else in the
// payload would treat them as equal.
const std::string Cursor2 = R"({ "viewId": "2", "rectangle": "1, 2, 3, 4" })";
const std::string Cursor3 = R"({ "viewId": "3", "rectangle": "1, 2, 3, 4" })";

} // namespace

class KitQueueModel : public ::testing::TestWithParam<Sequence>
{
};

TEST_P(KitQueueModel, HandsOutWhatThePlainScansHandOut)
{
    // The table holds no expected results: the reference supplies them, so a new sequence needs
    // only its operations.
    expectSameAsReference(GetParam().ops);
}

// In the first sequence the texts a, b and c of session child-1 with id 0 end up as one message,
// past another session and another id. In the text removal sequence the first two counts add up to
// before=3 after=1, while a sum with 2147483647 would leave the int range. In
// InvalidationsMergeInQueueOrder the area from 100 to 300 touches both 0 to 100 and 300 to 400,
// which gives one area 400 wide. CellEdgesAndUnionLimits places areas at 4095, 4096 and 15360,
// where being off by one would show.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KitQueueModel,
    ::testing::Values(
        Sequence{"TextInputMergesAcrossOtherSessionsAndIds",
                 {put("child-1 textinput id=0 text=a"), put("child-2 key type=input"),
                  put("child-1 textinput id=1 text=x"), put("child-1 textinput id=0 text=b"),
                  put("child-1 textinput id=0 text=c sequence=7")}},
        Sequence{"BlockersOfTheSessionStopTheMerge",
                 {put("child-1 textinput id=0 text=a"), put("child-1 mouse type=move"),
                  put("child-1 textinput id=0 text=b"), put("child-1 textinput id=0 text=c"),
                  put("child-1 setobjecttransform x=1"), put("child-1 textinput id=0 text=d")}},
        Sequence{"OneWordMessagesStopEveryMerge",
                 {put("child-1 textinput id=0 text=a"), put("ping"),
                  put("child-1 textinput id=0 text=b"), Pop, Pop,
                  put("child-1 textinput id=0 text=c")}},
        Sequence{"APopOfTheBlockerFreesTheMerge",
                 {put("child-1 key type=input"), put("child-1 textinput id=0 text=a"), Pop,
                  put("child-1 textinput id=0 text=b"), Pop, put("child-1 textinput id=0 text=c")}},
        Sequence{"MergedMessagesMergeAgainAndPopInOrder",
                 {put("child-1 textinput id=0 text=a"), put("child-2 textinput id=0 text=x"),
                  put("child-1 textinput id=0 text=b"), put("child-2 textinput id=0 text=y"), Pop,
                  put("child-1 textinput id=0 text=c"), Pop, Pop}},
        Sequence{"RemoveTextMergesAndKeepsOverflowsApart",
                 {put("child-1 removetextcontext id=0 before=1 after=0"),
                  put("child-1 removetextcontext id=0 before=2 after=1"),
                  put("child-1 removetextcontext id=0 before=2147483647 after=0"),
                  put("child-1 removetextcontext id=0 before=1 after=0"),
                  put("child-1 textinput id=0 text=z"),
                  put("child-1 removetextcontext id=0 before=1 after=0")}},
        Sequence{"TextInputAndRemoveTextBlockEachOther",
                 {put("child-1 textinput id=0 text=a"),
                  put("child-1 removetextcontext id=0 before=1 after=0"),
                  put("child-1 textinput id=0 text=b"),
                  put("child-1 removetextcontext id=0 before=1 after=0")}},
        Sequence{"MessagesWithoutTheirValuesQueueAsTheyCame",
                 {put("child-1 textinput id=0"), put("child-1 textinput text=a"),
                  put("child-1 textinput id=0 text=b"), put("child-1 removetextcontext id=0"),
                  put("child-1 removetextcontext before=1 after=1"),
                  put("child-1 removetextcontext id=0 before=x after=1"), put(""),
                  put("child-1\ntextinput id=0 text=c"), put("child-1 textinput\nid=0 text=d")}},
        Sequence{"SupersededCallbacksGoOldestFirst",
                 {callback(1, 5, "true"), callback(2, 5, "true"), callback(1, 5, "false"),
                  callback(1, 17, "a"), Get, callback(1, 17, "b"), callback(1, 5, "x")}},
        Sequence{"ViewCursorsByViewIdAndStateKeys",
                 {callback(1, 24, Cursor2), callback(1, 24, Cursor3), callback(1, 24, "{}"),
                  callback(1, 24, Cursor2), callback(1, 8, ".kemo:Bold=true"),
                  callback(1, 8, ".kemo:BoldItalic=true"), callback(1, 8, ".kemo:Bold=false"),
                  callback(1, 8, ".kemo:ModifiedStatus=true"),
                  callback(1, 8, ".kemo:ModifiedStatus=false"), Get, Get}},
        Sequence{"InvalidationsMergeInQueueOrder",
                 {callback(1, 0, "0, 0, 100, 100, 0, 0"), callback(1, 0, "300, 0, 100, 100, 0, 0"),
                  callback(1, 0, "5000, 5000, 10, 10, 0, 0"),
                  callback(1, 0, "100, 0, 200, 100, 0, 0"),
                  callback(1, 0, "4090, 4090, 10, 10, 0, 0"),
                  callback(1, 0, "4100, 4100, 900, 900, 0, 0")}},
        // A queued area that only touches the new one once it has grown is passed over when
        // the scan reaches it first.
        Sequence{"AnAreaPassedOverBeforeTheNewOneGrewStays",
                 {callback(1, 0, "300, 0, 100, 100, 0, 0"), callback(1, 0, "0, 0, 100, 100, 0, 0"),
                  callback(1, 0, "100, 0, 150, 100, 0, 0"),
                  callback(1, 0, "250, 0, 50, 100, 0, 0")}},
        Sequence{"CellEdgesAndUnionLimits",
                 {callback(1, 0, "4095, 0, 1, 10, 0, 0"), callback(1, 0, "4096, 0, 10, 10, 0, 0"),
                  callback(1, 0, "0, 0, 15360, 10, 0, 0"), callback(1, 0, "15360, 0, 1, 10, 0, 0"),
                  callback(1, 0, "-4097, -1, 4097, 1, 0, 0"),
                  callback(1, 0, "0, 8000, 100, 7680, 0, 0"),
                  callback(1, 0, "0, 0, 100, 8000, 0, 0")}},
        Sequence{"WholeDocumentAndHugeAreas",
                 {callback(1, 0, "0, 0, 100, 100, 0, 0"), callback(1, 0, "-10, 0, 5, 5, 0, 0"),
                  callback(1, 0, "0, 0, 20000, 20000, 0, 0"), callback(1, 0, "EMPTY, 0, 0"),
                  callback(1, 0, "10, 10, 10, 10, 0, 0"), callback(1, 0, "EMPTY, 0, 0"),
                  callback(1, 0, "0, 0, 30000, 30000, 0, 0")}},
        Sequence{"NegativeSizesAreTriedEveryTime",
                 {callback(1, 0, "50, 50, -10, -10, 0, 0"), callback(1, 0, "60, 60, -30, 5, 0, 0"),
                  callback(1, 0, "0, 0, 100, 100, 0, 0"), callback(1, 0, "40, 40, -5, -5, 0, 0"),
                  callback(1, 0, "30, 30, 20, 20, 0, 0"), callback(1, 0, "0, 0, -1, -1, 0, 0")}},
        Sequence{"GroupsByViewPartAndMode",
                 {callback(1, 0, "0, 0, 100, 100, 0, 0"), callback(2, 0, "0, 0, 100, 100, 0, 0"),
                  callback(1, 0, "0, 0, 100, 100, 1, 0"), callback(1, 0, "0, 0, 100, 100, 0, 1"),
                  callback(1, 0, "50, 50, 100, 100, 0, 0"), Get, Get,
                  callback(1, 0, "0, 0, 300, 300, 0, 0")}}),
    testsupport::ByName());

namespace
{

/// Random operations from a small vocabulary, so that merges, blockers and overlaps are common.
std::vector<Op> randomOps(std::mt19937& rng, int count)
{
    // Uses the generator directly with a remainder, since the standard fixes the output of mt19937
    // but leaves the algorithm of its distributions to the library.
    const auto pick = [&rng](std::initializer_list<const char*> words)
    { return std::string(*(words.begin() + rng() % words.size())); };
    // Yields a number from 0 to range - 1 as text, so range must be positive.
    const auto number = [&rng](int range) { return std::to_string(int(rng() % range)); };
    std::vector<Op> ops;
    for (int i = 0; i < count; ++i)
    {
        // Only three sessions, child-0 to child-2, so neighbouring messages often belong to the
        // same one.
        const std::string session = "child-" + number(3);
        // Of ten equally likely draws three are text inputs, one a text removal, one another
        // message, three are callbacks and two take something out. More is put than taken, so the
        // queues grow and the scans have entries to pass over.
        switch (rng() % 10)
        {
        case 0:
        case 1:
            // Two ids and an occasional sequence value mix inputs that merge with inputs that have
            // to pass each other.
            ops.push_back(put(session + " textinput id=" + number(2) +
                              " text=" + pick({"a", "b", "xy"}) +
                              (rng() % 4 == 0 ? " sequence=" + number(9) : "")));
            break;
        case 2:
            // One count in eight is INT_MAX. Added to a queued count of 1 or 2 it would overflow,
            // so those two removals must stay apart.
            ops.push_back(put(session + " removetextcontext id=" + number(2) +
                              " before=" + (rng() % 8 == 0 ? std::to_string(INT_MAX) : number(3)) +
                              " after=" + number(3)));
            break;
        case 3:
            // A third of these are single words without a session, which stop merging for every
            // session. The empty word among them takes the path where both queues throw.
            ops.push_back(put(rng() % 3 == 0
                                  ? pick({"ping", "status", ""})
                                  : session + " " +
                                        pick({"key type=input", "mouse x=1", "kemo .kemo:Bold",
                                              "windowkey", "textcursor", "cropobject"})));
            break;
        case 4:
        case 5:
        {
            // The remainder is cast to int before the subtraction, since unsigned arithmetic could
            // not go below zero. x runs from -3000 to 13500 in steps of 1500, and y from -2000 to
            // 8000 in steps of 2000.
            const int x = int(rng() % 12) * 1500 - 3000;
            const int y = int(rng() % 6) * 2000 - 2000;
            // One width in ten is zero or negative, down to -499; the others range up to 5999,
            // wider than the step of x, so neighbours often overlap.
            const int w = rng() % 10 == 0 ? -int(rng() % 500) : int(rng() % 6000);
            // One height in ten is 20000, which is beyond the union limit of 7680, so such an area
            // cannot take part in a formed union.
            const int h = rng() % 10 == 0 ? 20000 : int(rng() % 4000);
            // One payload in fifteen covers the whole document. With two parts, two modes and two
            // views there are eight groups, few enough for areas to meet.
            const std::string payload = rng() % 15 == 0
                                            ? "EMPTY, " + number(2) + ", 0"
                                            : std::to_string(x) + ", " + std::to_string(y) + ", " +
                                                  std::to_string(w) + ", " + std::to_string(h) +
                                                  ", " + number(2) + ", " + number(2);
            ops.push_back(callback(int(rng() % 2), 0, payload));
            break;
        }
        case 6:
        {
            // The list mixes types that are elided with types that are always kept, such as 2 and
            // 46. The temporary list lives until the end of the full expression, so the element is
            // read in time.
            const int type =
                int(*(std::initializer_list<int>{1, 5, 8, 10, 13, 17, 24, 28, 2, 46}.begin() +
                      rng() % 10));
            // Four possible payloads for the plain types, so exact repeats are frequent.
            std::string payload = number(4);
            // Covers a name that is the beginning of another, the modified status whose changes
            // are all kept, and a name without the prefix that makes it a key.
            if (type == 8)
                payload =
                    pick({".kemo:Bold=", ".kemo:BoldItalic=", ".kemo:ModifiedStatus=", "Bold="}) +
                    number(2);
            else if (type == 24 || type == 28)
                payload = rng() % 5 == 0
                              ? "not json"
                              : R"({ "viewId": ")" + number(3) + R"(", "x": )" + number(9) + "}";
            // The view is -1, 0 or 1.
            ops.push_back(callback(int(rng() % 3) - 1, type, payload));
            break;
        }
        case 7:
        case 8:
            // Both may be drawn while the queues are empty, so the answers of empty queues are
            // compared too.
            ops.push_back(rng() % 2 ? Pop : Get);
            break;
        default:
            ops.push_back(put(session + " textinput id=" + number(2) + " text=q"));
            break;
        }
    }
    return ops;
}

} // namespace

TEST(KitQueueModelRandom, LongRandomSequencesHandOutWhatThePlainScansHandOut)
{
    // The fixed seed makes a failing round repeat on the same build. The generator runs on through
    // all rounds, so the 60 rounds of 400 operations differ from each other.
    std::mt19937 rng(1234);
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        expectSameAsReference(randomOps(rng, 400));
        // A fatal assertion leaves only the helper, so the loop has to ask for it; otherwise later
        // rounds would bury the first difference.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
