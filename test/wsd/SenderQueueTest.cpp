// The outgoing queue of a client session: the replacement rules as the page sees them (tile
// frames decoded by the kit's reference decoder), the tiles on the fly they leave, the tile key,
// the slow-client warning, the drain and the dump.

#include "wsd/SenderQueue.hpp"

#include "common/Log.hpp"
#include "common/Message.hpp"
#include "wsd/ClientSession.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/net/NetTestSupport.hpp"
#include "test/wsd/TileTestSupport.hpp"
#include "test/wsd/WsdTestSupport.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using wsdtest::FramePage;
using wsdtest::TileKit;

const std::string DocumentUri = "file:///tmp/sender-queue.ods";

/// A tile's place in the rows below: its twips position.
struct Place
{
    int x;
    int y;
};

// The header ends with the line feed passed to serialize. The row test appends the payload right
// after it, and label() cuts at the first line feed to get the header back.
std::string header(const char* word, Place place, TileWireId wid)
{
    TileDesc desc(0, "0", 0, wsdtest::TileSide, wsdtest::TileSide, place.x, place.y,
                  wsdtest::TileTwips, wsdtest::TileTwips, 1, 0, -1);
    desc.setWireId(wid);
    return desc.serialize(word, "\n");
}

/// One message a row queues: a tile keyframe or delta of a place, painted with the wire id as
/// seed by that place's kit, or a text.
struct Queued
{
    enum Kind
    {
        Keyframe,
        Delta,
        Text
    } kind;
    Place place{0, 0};
    TileWireId wid = 0;
    std::string text;
};

Queued key(Place place, TileWireId wid)
{
    return Queued{Queued::Keyframe, place, wid, {}};
}
Queued delta(Place place, TileWireId wid)
{
    return Queued{Queued::Delta, place, wid, {}};
}
Queued text(std::string text)
{
    return Queued{Queued::Text, {}, 0, std::move(text)};
}

/// What the page got, short: "K <x>,<y> <wid>" and "D <x>,<y> <wid>" for tile frames, the text
/// otherwise.
std::string label(const std::string& message)
{
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search through a long binary payload.
    const bool keyframe = message.rfind("tile:", 0) == 0;
    if (!keyframe && message.rfind("delta:", 0) != 0)
        return message;
    // Just the header line is parsed, since what follows the first line feed is tile data and not
    // tokens.
    const TileDesc desc = TileDesc::parseString(message.substr(0, message.find('\n')));
    return std::string(keyframe ? "K " : "D ") + std::to_string(desc.getTilePosX()) + ',' +
           std::to_string(desc.getTilePosY()) + ' ' + std::to_string(desc.getWireId());
}

class SenderQueueTest : public testing::Test
{
protected:
    SenderQueueTest()
        : _handler(std::make_shared<nettest::RecordingHandler>()),
          _session(std::make_shared<ClientSession>(_handler, "1", _broker, _broker->getPublicUri(),
                                                   false, RequestDetails(DocumentUri)))
    {
    }

    /// Writes the queue out; what the page got since the last call.
    std::vector<std::string> drain() { return wsdtest::writeOut(*_session, *_handler, _seen); }
    std::vector<TileWireId> onFly() const { return wsdtest::tilesOnFly(*_session); }

    // Members are initialised in the order of their declaration, not in that of the constructor's
    // list. The broker and the handler must stay above the session, whose construction uses both.
    std::shared_ptr<DocumentBroker> _broker = wsdtest::makeDocumentBroker(DocumentUri);
    std::shared_ptr<nettest::RecordingHandler> _handler;
    std::shared_ptr<ClientSession> _session;
    // Kept from one drain to the next, so that a second drain() returns what came after the first
    // and not the whole record again.
    std::size_t _seen = 0;
};

const Place A{0, 0};
const Place B{wsdtest::TileTwips, 0};
// Height does not enter the tile key and x shifts by 7: these two keys collide.
const Place C1{1, 0};
// C1 puts 1 << 7 = 128 into the key through x, and C2 puts 128 into it through y. All else is
// equal, so the keys are the same and only a comparison of the full descriptions tells the two
// tiles apart.
const Place C2{0, 128};

struct ReplacementRow
{
    const char* name;
    // Oldest first; the position matters because a replacement goes to the back of the queue.
    std::vector<Queued> queued;
    std::vector<std::string> sent;
    // Wire ids still on the fly once everything is queued and before anything is written. The id
    // of a replaced frame must be gone from it, as the page will never get that frame.
    std::vector<TileWireId> onFly;
};

const std::string SetValue10 = "progress: {\"id\":\"setvalue\",\"value\":10}";
const std::string SetValue20 = "progress: {\"id\":\"setvalue\",\"value\":20}";
// The blanks after the colons keep this from containing the text "id":"setvalue", so it neither
// replaces another progress message nor is replaced by one, although as JSON it says the same.
const std::string Spaced = "progress: { \"id\": \"setvalue\", \"value\": 30 }";
const std::string Cursor1a =
    "invalidateviewcursor: {\"viewId\":\"1\",\"rectangle\":\"1, 2, 3, 4\"}";
const std::string Cursor1b =
    "invalidateviewcursor: {\"viewId\":\"1\",\"rectangle\":\"5, 6, 7, 8\"}";
const std::string Cursor2 = "invalidateviewcursor: {\"viewId\":\"2\",\"rectangle\":\"1, 2, 3, 4\"}";

// In the last row, keyframe 6 of place A removes keyframe 1 and the deltas 2 and 5 that build on
// it, although frames of B lie between them. B's 3 and 4 keep their order ahead of 6, so 3, 4 and
// 6 are both what is sent and what is on the fly.
const std::vector<ReplacementRow> ReplacementRows = {
    {"SameTileReplaced",
     {key(A, 1), text("statechanged: .kemo:Bold=true"), key(A, 2)},
     {"statechanged: .kemo:Bold=true", "K 0,0 2"},
     {2}},
    {"KeyCollisionKeepsBoth", {key(C1, 1), key(C2, 2)}, {"K 1,0 1", "K 0,128 2"}, {1, 2}},
    {"SetPartReplaced",
     {text("setpart: part=1"), text("invalidatecursor: {}"), text("setpart: part=2")},
     {"invalidatecursor: {}", "setpart: part=2"},
     {}},
    {"InvalidateCursorReplaced",
     {text("invalidatecursor: {\"a\":1}"), text("textselection: "),
      text("invalidatecursor: {\"a\":2}")},
     {"textselection: ", "invalidatecursor: {\"a\":2}"},
     {}},
    {"ProgressSetValueReplaced",
     {text(SetValue10), text("progress: {\"id\":\"start\"}"), text(SetValue20)},
     {"progress: {\"id\":\"start\"}", SetValue20},
     {}},
    {"ProgressWithoutTheTextKept",
     {text(Spaced), text(SetValue10), text(Spaced)},
     {Spaced, SetValue10, Spaced},
     {}},
    {"ViewCursorOfTheSameViewReplaced",
     {text(Cursor1a), text(Cursor2), text(Cursor1b)},
     {Cursor2, Cursor1b},
     {}},
    {"ViewCursorsOfOtherViewsKept", {text(Cursor1a), text(Cursor2)}, {Cursor1a, Cursor2}, {}},
    {"ViewCursorWithoutJsonDropped",
     {text("invalidateviewcursor: 1, 2"), text(Cursor1a)},
     {Cursor1a},
     {}},
    {"DeltasNeverReplaced",
     {key(A, 1), delta(A, 2), delta(A, 3)},
     {"K 0,0 1", "D 0,0 2", "D 0,0 3"},
     {1, 2, 3}},
    {"InvalidTileHeaderDropped",
     {text("tile: nviewid=0 part=0"), text("delta: width=0"), text("after")},
     {"after"},
     {}},
    {"KeyframeReplacedWithTheDeltasOnIt",
     {key(A, 1), delta(A, 2), key(B, 3), delta(B, 4), delta(A, 5), key(A, 6)},
     {"K 3840,0 3", "D 3840,0 4", "K 0,0 6"},
     {3, 4, 6}},
};

// Each row runs as a test of its own with a new broker, session and handler, so nothing queued by
// one row can reach the next.
class ReplacementTest : public SenderQueueTest, public testing::WithParamInterface<ReplacementRow>
{
};

TEST_P(ReplacementTest, PageGetsTheNewestStateInOrder)
{
    const ReplacementRow& row = GetParam();
    // One kit for each place, since a delta is encoded against the painting that the same kit
    // encoded before it. A single kit for all places would build deltas of B on pictures of A.
    std::map<std::pair<int, int>, TileKit> kits;
    std::map<std::pair<int, int>, TileWireId> newest;
    for (const Queued& item : row.queued)
    {
        if (item.kind == Queued::Text)
        {
            _session->sendTextFrame(item.text);
            continue;
        }
        const std::pair<int, int> where{item.place.x, item.place.y};
        const bool keyframe = item.kind == Queued::Keyframe;
        // Every frame is encoded in the order it is queued, including those that a later keyframe
        // will push out, just as a kit knows nothing of what the queue drops.
        const std::vector<char> blob =
            kits[where].encode(wsdtest::painting(item.wid), item.wid, keyframe);
        // Makes sure that the kit gave the kind of frame the row asked for, as the frame's first
        // word is chosen from the row and not from the blob.
        ASSERT_EQ(keyframe ? 'Z' : 'D', blob[0]);
        // The page's frames carry the cached blobs without their type bytes.
        std::string frame = header(keyframe ? "tile:" : "delta:", item.place, item.wid);
        frame.append(blob.begin() + 1, blob.end());
        _session->sendBinaryFrame(frame);
        // Later frames of a place overwrite earlier ones, so this ends as the painting that the
        // page has to show at the end.
        newest[where] = item.wid;
    }
    // Has to come before the drain, because the row describes the state that queueing alone left
    // behind.
    EXPECT_EQ(row.onFly, onFly());

    const std::vector<std::string> page = drain();
    std::vector<std::string> labels;
    // One decoder takes all frames in the order they arrived, so a delta sent without the keyframe
    // it needs is reported by feed() or shows up in the pixels below.
    FramePage decoder;
    for (const std::string& message : page)
    {
        labels.push_back(label(message));
        if (message.rfind("tile:", 0) == 0 || message.rfind("delta:", 0) == 0)
        {
            EXPECT_TRUE(decoder.feed(message)) << labels.back() << ": " << decoder.lastError();
        }
    }
    EXPECT_EQ(row.sent, labels);

    // Every place shows its newest painting.
    for (const auto& [where, wid] : newest)
    {
        // The description carries no wire id; the place and sizes are what the decoder is asked
        // for. In a row of texts only, newest is empty and this loop does nothing.
        const TileDesc desc(0, "0", 0, wsdtest::TileSide, wsdtest::TileSide, where.first,
                            where.second, wsdtest::TileTwips, wsdtest::TileTwips, 1, 0, -1);
        const ReferenceTileDecoder* tile = decoder.find(desc);
        // An ASSERT and not an EXPECT, as the pointer is used on the next line.
        ASSERT_TRUE(tile) << where.first << ',' << where.second;
        EXPECT_EQ(wsdtest::expectedPixels(wsdtest::painting(wid)), tile->pixels());
    }
    EXPECT_EQ(0u, _session->getSenderQueue().getTotalBytes());
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplacementTest, testing::ValuesIn(ReplacementRows),
                         testsupport::ByName());

// The hash runs in 64 bits and is cut to its low 32 at the end. The 32-bit FNV-1a starts from a
// different basis and would give other values. The tile key then mixes the part's hash with the
// other fields by exclusive or.
TEST(SenderQueueKeyTest, PartHashIsTheLowHalfOfFnv1a)
{
    using Queue = SenderQueue<std::shared_ptr<Message>>;
    EXPECT_EQ(0x84222325u, Queue::hashPart(""));
    EXPECT_EQ(0x86019cafu, Queue::hashPart("0"));

    const TileDesc tile(3, "0", 1, 256, 256, 7680, 3840, 3840, 3840, 1, 0, -1);
    // The unshifted 3840 is y and the one shifted by 20 is the tile's width in twips. The literals
    // are unsigned, so any bits shifted past the top would be discarded without undefined
    // behaviour.
    const std::uint32_t expected =
        0x86019cafu ^ (3u << 17) ^ (7680u << 7) ^ 3840u ^ (1u << 30) ^ (256u << 19) ^ (3840u << 20);
    EXPECT_EQ(expected, Queue::tileKey(tile));
    // Heights do not enter the key.
    EXPECT_EQ(expected,
              Queue::tileKey(TileDesc(3, "0", 1, 256, 512, 7680, 3840, 3840, 7680, 1, 0, -1)));
}

// One message is 10485760 bytes. Twenty of them make 209715200 bytes without a warning, and the
// twenty-first brings the total to 220200960 and the warning. A total that merely stays high must
// not warn again.
TEST_F(SenderQueueTest, SlowClientWarningComesOncePerCrossing)
{
    // Without a connection, so that the drain copies nothing.
    _session = std::make_shared<ClientSession>(nullptr, "1", _broker, _broker->getPublicUri(),
                                               false, RequestDetails(DocumentUri));
    Log::CaptureForTest log(Log::Level::Warning);
    // One message object is queued again and again. The queue counts its size each time, while the
    // memory for its text is needed once.
    const auto big =
        std::make_shared<Message>(std::string(10 * 1024 * 1024, 'x'), Message::Dir::Out);
    const std::string warning = "has grown to ";
    for (int i = 0; i < 21; ++i)
        _session->enqueueSendMessage(big);
    EXPECT_EQ(21u, _session->getSenderQueue().size());
    EXPECT_EQ(1u, log.count(warning));
    EXPECT_TRUE(log.contains("Send queue for session [1] of doc [") &&
                log.contains("] has grown to 220200960 bytes; the client appears to be reading "
                             "slowly."));

    // The limit of 2147483647 bytes is far above the 220200960 queued, so this one call empties
    // the queue and the next growth counts as a new crossing.
    _session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
    EXPECT_EQ(0u, _session->getSenderQueue().getTotalBytes());
    for (int i = 0; i < 22; ++i)
        _session->enqueueSendMessage(big);
    // The second round queues 22 messages: its twenty-first gives the second warning and the
    // twenty-second, already past the limit, adds none.
    EXPECT_EQ(2u, log.count(warning));
}

TEST_F(SenderQueueTest, NothingEmptyOrAfterTheCloseIsQueued)
{
    EXPECT_FALSE(_session->sendTextFrame("", 0));
    // A null pointer is refused even with a length of 5, so the length alone is not trusted to
    // mean there is data.
    EXPECT_FALSE(_session->sendTextFrame(nullptr, 5));
    _session->enqueueSendMessage(std::make_shared<Message>(std::string(), Message::Dir::Out));
    EXPECT_FALSE(_session->hasQueuedMessages());

    EXPECT_TRUE(_session->sendTextFrame("one"));
    EXPECT_TRUE(_session->hasQueuedMessages());
    // From here on new messages are refused, but "one", queued before the close, stays and is
    // still written by the drain below.
    _session->setCloseFrame();
    EXPECT_FALSE(_session->sendTextFrame("two"));
    EXPECT_EQ(1u, _session->getSenderQueue().size());
    EXPECT_EQ(std::vector<std::string>{"one"}, drain());
    EXPECT_EQ(0, _handler->emptySends());

    // An empty drain writes nothing.
    Log::CaptureForTest log(Log::Level::Trace);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(log.contains("performing writes, up to 2147483647 bytes"));
    EXPECT_TRUE(log.contains("performed write, wrote 0 bytes"));
}

// Resetting the fixture's pointer is enough to take the broker away, so the session does not keep
// it alive. The send still returns true, which means that the result does not prove the message
// was queued.
TEST_F(SenderQueueTest, SessionGoneLeavesTheQueueUnchanged)
{
    _broker.reset();
    Log::CaptureForTest log(Log::Level::Error);
    EXPECT_TRUE(_session->sendTextFrame("lost"));
    EXPECT_FALSE(_session->hasQueuedMessages());
    EXPECT_TRUE(log.contains("Expected (docBroker && \"Null DocumentBroker instance\")."));
}

TEST_F(SenderQueueTest, DumpFoldsRepeatedTextLines)
{
    for (int i = 0; i < 3; ++i)
        _session->sendTextFrame("statechanged: .kemo:Bold=true");
    _session->sendBinaryFrame(header("delta:", A, 7));

    std::ostringstream os;
    _session->getSenderQueue().dumpState(os);
    const std::string dump = os.str();
    // Three equal texts and one binary frame count as four items: folding shortens the printed
    // lines and not the queue or its byte count.
    EXPECT_EQ(0u, dump.find("\t\tqueue items: 4\n\t\t\ttype: text: o")) << dump;
    EXPECT_NE(std::string::npos,
              dump.find(" - statechanged: .kemo:Bold=true\n\t\t\t<repeats 2 times>\n\t\t\ttype: "
                        "binary: o"))
        << dump;
    // The text statechanged: .kemo:Bold=true has 29 characters and is queued three times. The
    // delta adds just its header, as it was queued without a payload.
    const std::size_t bytes = 3 * 29 + header("delta:", A, 7).size();
    EXPECT_NE(std::string::npos, dump.find("\t\tqueue size: " + std::to_string(bytes) +
                                           " bytes == " + std::to_string(bytes) + "\n"))
        << dump;
}

} // namespace
