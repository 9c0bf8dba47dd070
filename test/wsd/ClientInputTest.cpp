// The client protocol's inbound side, on a session whose page is a recording handler and whose
// broker is made but not started (everything runs on the test thread): the dispatcher's
// refusals, the handshake, log control and log hygiene, view state and activity stamps.

#include "wsd/ClientSession.hpp"

#include "common/Log.hpp"
#include "wsd/DocumentBroker.hpp"

#include "test/kit/KitSessionTestSupport.hpp"
#include "test/net/NetTestSupport.hpp"
#include "test/wsd/ViewsOnFakeKit.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Feeds page messages into a client session and checks what they cause: replies to the page, log
// lines, changes of the view's state and frames to the kit. The fixture pairs a recording page
// handler with a broker on a clock the test sets, so a reply is there as soon as the session's
// queue is written out. Commands that need a document are sent after the load option has been
// applied. The last tests run a started broker with a fake kit and use a marker command to bound
// the frames they compare.
const std::string DocumentUri = "file:///tmp/client-input.odt";

class ClientInputTest : public testing::Test
{
protected:
    ClientInputTest()
    {
        // The clock is read through this fixture, so the broker's time stands still until a test
        // moves _now.
        _broker->setClockForTest([this] { return _now; });
        _session = makeSession("1", _handler);
    }

    // Sessions made here share the broker and may share a handler, whose list of messages then
    // runs on across them. The false makes the view writable; the read-only view below is built
    // with true.
    std::shared_ptr<ClientSession>
    makeSession(const std::string& id, const std::shared_ptr<nettest::RecordingHandler>& handler)
    {
        return std::make_shared<ClientSession>(handler, id, _broker, _broker->getPublicUri(), false,
                                               RequestDetails(DocumentUri));
    }

    /// One message of the page, as the connection hands it over.
    void send(const std::string& text)
    {
        _session->handleMessage(std::vector<char>(text.begin(), text.end()));
    }

    /// Everything the page got, once the session's queue was written out.
    std::vector<std::string> allSent() const
    {
        // Replies wait in the session's queue, so without this write the handler's list would miss
        // them. The limit is far above what a test queues, so one call suffices.
        _session->writeQueuedMessages(static_cast<std::size_t>(INT32_MAX));
        return _handler->sent();
    }

    /// What the page got, from the `from`th message on.
    std::vector<std::string> sent(std::size_t from = 0) const
    {
        const std::vector<std::string> all = allSent();
        // A start beyond the end is clamped, which gives an empty list instead of an invalid
        // range.
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                        all.end());
    }

    /// The page has loaded its document (as far as the dispatcher can tell).
    void markLoaded()
    {
        std::string part;
        // A failed assertion returns from this helper only, so the calling test would go on with
        // an unloaded session.
        ASSERT_TRUE(_session->applyBrowserLoadOption("url", DocumentUri, part));
    }

    Clock::time_point _now = Clock::now();
    std::shared_ptr<DocumentBroker> _broker = wsdtest::makeDocumentBroker(DocumentUri);
    std::shared_ptr<nettest::RecordingHandler> _handler =
        std::make_shared<nettest::RecordingHandler>();
    std::shared_ptr<ClientSession> _session;
};

// ---- The dispatcher's own answers ------------------------------------------------------------

TEST_F(ClientInputTest, DispatcherRefusesWhatItCannotServe)
{
    struct Case
    {
        bool loaded;
        std::string message;
        std::string reply;
    };
    // The order of the checks shows in the rows: an empty first line is refused whatever follows
    // it, an unknown word is answered with nodocloaded before the load and with unknown after it,
    // and krp is unsupported in both states.
    const Case cases[] = {
        {false, "\nsecond line", "error: cmd=empty kind=unknown"},
        {false, "save", "error: cmd=save kind=nodocloaded"},
        {false, "nosuchcommand a=1", "error: cmd=nosuchcommand kind=nodocloaded"},
        {false, "krp 1 2", "error: cmd=krp kind=unsupported"},
        {false, "load", "error: cmd=load kind=syntax"},
        {false, "load lang=en", "error: cmd=load kind=syntax"},
        {true, "load url=" + DocumentUri, "error: cmd=load kind=docalreadyloaded"},
        {true, "nosuchcommand a=1", "error: cmd=nosuchcommand kind=unknown"},
        {true, "updateviewsettings", "error: cmd=updateviewsettings kind=unknown"},
        {true, "krp 1 2", "error: cmd=krp kind=unsupported"},
        {true, "ping", "pong rendercount=0"},
        {true, "partpagerectangles", "partpagerectangles: "},
        {true, "renamefile name=x.odt", "error: cmd=renamefile kind=syntax"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Loading changes the session, so a row starts with a new one. The handler stays the same,
        // and its earlier replies are skipped through the count taken before the send.
        _session = makeSession("1", _handler);
        if (c.loaded)
            markLoaded();
        const std::size_t before = allSent().size();
        send(c.message);
        EXPECT_EQ(std::vector<std::string>{c.reply}, sent(before));
    }
}

// Even a valid handshake gets no reply once the broker is stopped: both messages end in the same
// error line, hence the count of 2.
TEST_F(ClientInputTest, SessionOfAStoppedBrokerIsAnsweredNothing)
{
    Log::CaptureForTest log(Log::Level::Error);
    _broker->stop("test");
    send("ping");
    send("ziraclient 0.1");
    EXPECT_TRUE(allSent().empty());
    EXPECT_EQ(2u, log.count("No DocBroker found, or DocBroker marked to be destroyed. "
                            "Terminating session ToClient-1"));
}

// The page's own reports end up in the log at a level picked by their first word: DEBUG as DBG,
// and ERROR, jserror and jsexception as ERR.
TEST_F(ClientInputTest, DiagnosticsAndIgnoredWordsAnswerNothing)
{
    Log::CaptureForTest log(Log::Level::Trace);
    for (const char* message : {"DEBUG page says hi", "ERROR page failed", "TRACEEVENT x=1",
                                "versionbar", "jserror oops", "jsexception oops"})
        send(message);
    markLoaded();
    for (const char* message :
         {"traceeventrecording start", "closedocument", "versionrestore", "loggingleveloverride"})
        send(message);
    EXPECT_TRUE(allSent().empty());
    const auto has = [](const std::vector<std::string>& messages, const std::string& text)
    { return std::find(messages.begin(), messages.end(), text) != messages.end(); };
    EXPECT_TRUE(has(log.messagesAt("DBG"), "From client: page says hi"));
    EXPECT_TRUE(has(log.messagesAt("ERR"), "From client: page failed"));
    EXPECT_TRUE(has(log.messagesAt("ERR"), "ToClient-1: jserror oops"));
    EXPECT_TRUE(has(log.messagesAt("ERR"), "ToClient-1: jsexception oops"));
    EXPECT_EQ(1u, log.count("x=1")) << "TRACEEVENT has no line beyond the incoming trace";
    EXPECT_FALSE(_broker->isStopped());
}

// ---- The handshake ---------------------------------------------------------------------------

TEST_F(ClientInputTest, HandshakeAnswersVersionsThenTheClipboardKey)
{
    send("ziraclient 0.1");
    const std::vector<std::string> replies = sent();
    ASSERT_EQ(3u, replies.size());
    EXPECT_EQ(0u, replies[0].rfind("ziraserver {", 0)) << replies[0];
    EXPECT_NE(std::string::npos, replies[0].find("\"Protocol\":    \"0.1\"")) << replies[0];
    EXPECT_EQ(0u, replies[1].rfind("ovkitversion ", 0)) << replies[1];
    EXPECT_EQ("clipboardkey: " + _session->getKeys().getClipboardKey(), replies[2]);

    // Every accepted handshake answers again and rotates the key once more.
    const std::string firstKey = _session->getKeys().getClipboardKey();
    // The suffix after the minor number is accepted. The list is read from its start again, so two
    // handshakes of three messages give 6.
    send("ziraclient 0.1-dev");
    ASSERT_EQ(6u, sent().size());
    EXPECT_EQ(firstKey, _session->getKeys().getPreviousClipboardKey());
    EXPECT_EQ("clipboardkey: " + _session->getKeys().getClipboardKey(), sent().back());
}

TEST_F(ClientInputTest, HandshakeOfAnotherVersionIsRefused)
{
    Log::CaptureForTest log(Log::Level::Error);
    // Kept for the comparison at the end: a refused handshake must leave the clipboard key
    // unrotated.
    const std::string key = _session->getKeys().getClipboardKey();
    // Another minor number, another major number, no version at all and a version without a minor
    // part get the same reply.
    for (const char* message : {"ziraclient 0.2", "ziraclient 1.0", "ziraclient", "ziraclient 1"})
    {
        SCOPED_TRACE(message);
        const std::size_t before = allSent().size();
        send(message);
        EXPECT_EQ(std::vector<std::string>{"error: cmd=ziraclient kind=badprotocolversion"},
                  sent(before));
    }
    // A version that is no number: the session base logs the error, the page hears nothing.
    const std::size_t before = allSent().size();
    send("ziraclient x.1");
    EXPECT_TRUE(sent(before).empty());
    EXPECT_TRUE(log.contains("Exception while handling [ziraclient x.1]"));
    EXPECT_EQ(key, _session->getKeys().getClipboardKey());
}

TEST_F(ClientInputTest, HandshakeLogsThePageClockOnlyWhenBothReadingsParse)
{
    Log::CaptureForTest log(Log::Level::Information);
    send("ziraclient 0.1 1700000000000 1500.25");
    // The logged result is the difference of the two readings in microseconds: 1700000000000 ms
    // less 1500.25 ms is 1699999998499.75 ms, printed as 1699999998499750.
    EXPECT_TRUE(log.contains("Client timestamps: Date.now():1700000000000, "
                             "performance.now():1500.25 => 1699999998499750"));
    log.clear();
    // One reading that is no number, has trailing letters or is 0 suppresses the line.
    send("ziraclient 0.1 1700000000000 abc");
    send("ziraclient 0.1 17x 1.5");
    send("ziraclient 0.1 1700000000000 0");
    EXPECT_FALSE(log.contains("Client timestamps"));
    // A bad clock reading does not refuse the handshake: four handshakes of three messages give
    // 12.
    EXPECT_EQ(12u, allSent().size());
}

// ---- Log control and log hygiene -------------------------------------------------------------

TEST_F(ClientInputTest, LogLevelOverrideStaysWithinFatalAndNotice)
{
    Log::CaptureForTest log(Log::Level::Information);
    markLoaded();
    struct Case
    {
        const char* value;
        Log::Level level;
    };
    // A level may be given as a number or a name, and is taken when it falls between fatal and
    // notice. Outside that range, or unreadable, the value leaves the level at information. The
    // words verbose and terse give the two ends, notice and fatal.
    const Case cases[] = {
        {"3", Log::Level::Error},           {"Warning", Log::Level::Warning},
        {"notice", Log::Level::Notice},     {"fatal", Log::Level::Fatal},
        {"trace", Log::Level::Information}, {"debug", Log::Level::Information},
        {"none", Log::Level::Information},  {"9", Log::Level::Information},
        {"x", Log::Level::Information},     {"default", Log::Level::Information},
        {"verbose", Log::Level::Notice},    {"terse", Log::Level::Fatal},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Without this reset a refused value would leave the level of the previous row and be
        // compared with that.
        Log::setLevel("information");
        send(std::string("loggingleveloverride ") + c.value);
        EXPECT_EQ(c.level, Log::getLevel());
        EXPECT_EQ(Log::nameOf(c.level), Log::getLevelName());
    }
    Log::setLevel("information");
    EXPECT_TRUE(allSent().empty());

    log.clear();
    // The two refusals differ in the log: trace is a known level out of bounds, x cannot be read
    // as a level and ends in an exception.
    send("loggingleveloverride trace");
    send("loggingleveloverride x");
    EXPECT_TRUE(log.contains("Client tries to set logging level to [trace] which is outside of "
                             "bounds [fatal,notice]"));
    EXPECT_TRUE(log.contains("Exception while handling loggingleveloverride message: "));
}

TEST_F(ClientInputTest, ClientTextIsLoggedOnOneLineWithSecretsHidden)
{
    // Holds a real line feed and a control byte; the expected text below holds their escapes as
    // plain characters, with the values of both keys replaced.
    const std::string text = "first\nsecond\x01 password=hunter2 aiProviderAPIKey=k3y";
    const std::string escaped = "first\\nsecond\\x01 password=<hidden> aiProviderAPIKey=<hidden>";
    for (const std::string word : {"jserror", "DEBUG"})
    {
        SCOPED_TRACE(word);
        Log::CaptureForTest log(Log::Level::Trace);
        send(word + ' ' + text);

        std::size_t lines = 0;
        for (const std::string& written : log.raw())
        {
            // The line's own ending is the one line feed allowed, so the client's text cannot
            // start a second line.
            EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
            EXPECT_EQ(std::string::npos, written.find("hunter2")) << written;
            EXPECT_EQ(std::string::npos, written.find("k3y")) << written;
            lines += written.find("second") != std::string::npos;
        }
        EXPECT_EQ(1u, lines);
        EXPECT_TRUE(log.contains(escaped));
    }

    // The dispatcher's own lines about a word show it escaped too.
    Log::CaptureForTest log(Log::Level::Trace);
    markLoaded();
    // The command word runs up to the space, with the escape byte and the carriage return inside
    // it.
    send("no\x1bsuch\rword password=hunter2");
    EXPECT_TRUE(log.contains("got unknown command [no\\x1bsuch\\rword]"));
    EXPECT_TRUE(log.contains("error: cmd=no\\x1bsuch\\rword kind=unknown"));
    for (const std::string& written : log.raw())
    {
        // A line feed is left out of the set because it ends the written lines themselves.
        EXPECT_EQ(std::string::npos, written.find_first_of("\r\x1b")) << written;
        EXPECT_EQ(std::string::npos, written.find("hunter2")) << written;
    }
}

// ---- View state ------------------------------------------------------------------------------

TEST_F(ClientInputTest, VisibleAreaAndZoomAreStoredOnlyFromWellFormedMessages)
{
    Log::CaptureForTest log(Log::Level::Warning);
    markLoaded();
    ClientSession::ViewState& view = _session->viewState();
    view.part = "2";
    view.selectedMode = 1;

    // A negative width is stored as 0 and does not make the message malformed. The area also takes
    // over the part and mode the view has at that time, 2 and 1 here.
    send("clientvisiblearea x=10 y=20 width=-5 height=300");
    EXPECT_EQ(Rectangle::fromXYWH(10, 20, 0, 300), view.visibleArea);
    EXPECT_EQ("2", view.visibleAreaPart);
    EXPECT_EQ(1, view.visibleAreaMode);

    send("clientvisiblearea x=1 y=2 width=3 height=4 splitx=50 splity=60");
    EXPECT_EQ(Rectangle::fromXYWH(1, 2, 3, 4), view.visibleArea);
    EXPECT_EQ(50, view.splitX);
    EXPECT_EQ(60, view.splitY);

    // The split positions are optional, but come as a pair with their exact names; the required
    // values need their names and full number too. A message that breaks this changes nothing, not
    // even the fields that did parse.
    const char* malformed[] = {"clientvisiblearea x=9 y=9 width=9 height=9 splitx=9",
                               "clientvisiblearea x=9 y=9 w=9 height=9",
                               "clientvisiblearea x=9 y=9 width=9 height=9 splitx=9 other=9",
                               "clientzoom tilepixelwidth=1 tilepixelheight=1 tiletwipwidth=1"};
    for (const char* message : malformed)
        send(message);
    EXPECT_EQ(Rectangle::fromXYWH(1, 2, 3, 4), view.visibleArea);
    EXPECT_EQ(50, view.splitX);
    EXPECT_EQ(4u, log.count("Invalid syntax for 'client"));
    EXPECT_TRUE(log.contains("Invalid syntax for 'clientvisiblearea' message: [" +
                             std::string(malformed[0]) + ']'));

    // The x fills a position whose content is not checked; the zoom is read from the one after it.
    send("clientzoom tilepixelwidth=256 tilepixelheight=257 tiletwipwidth=3840 "
         "tiletwipheight=3841 x zoompercent=150");
    EXPECT_EQ(256, view.tileWidthPixel);
    EXPECT_EQ(257, view.tileHeightPixel);
    EXPECT_EQ(3840, view.tileWidthTwips);
    EXPECT_EQ(3841, view.tileHeightTwips);
    EXPECT_EQ(150, view.zoomPercent);
    // A zoom of 0 or a missing one keeps the former 150, while the four tile sizes are stored all
    // the same.
    send("clientzoom tilepixelwidth=1 tilepixelheight=2 tiletwipwidth=3 tiletwipheight=4 x "
         "zoompercent=0");
    send("clientzoom tilepixelwidth=5 tilepixelheight=6 tiletwipwidth=7 tiletwipheight=8 x");
    EXPECT_EQ(5, view.tileWidthPixel);
    EXPECT_EQ(8, view.tileHeightTwips);
    EXPECT_EQ(150, view.zoomPercent);
    EXPECT_TRUE(allSent().empty());
}

TEST_F(ClientInputTest, PartMessagesAreCheckedAndDroppedForTextDocuments)
{
    Log::CaptureForTest log(Log::Level::Warning);
    markLoaded();
    const std::string guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    send("setclientpart part=3");
    EXPECT_EQ("3", _session->viewState().part);
    send("setclientpart part=" + guid);
    EXPECT_EQ(guid, _session->viewState().part);
    // A part is a number or a GUID in braces; trailing letters and a further token are both
    // refused, with a warning and no reply.
    send("setclientpart part=3a");
    send("setclientpart part=4 extra");
    EXPECT_EQ(guid, _session->viewState().part);
    EXPECT_EQ(2u, log.count("Invalid syntax for 'setclientpart' message: [setclientpart part="));

    // Well formed, so it gets no reply, but it leaves the view's current part as it was.
    send("selectclientpart part=5 how=1");
    EXPECT_EQ(guid, _session->viewState().part);
    EXPECT_TRUE(allSent().empty());
    send("selectclientpart part=5");
    send("moveselectedclientparts position=x");
    send("moveselectedclientparts position=1 intoSection=1 extra");
    EXPECT_EQ((std::vector<std::string>{"error: cmd=selectclientpart kind=syntax",
                                        "error: cmd=moveselectedclientparts kind=syntax",
                                        "error: cmd=moveselectedclientparts kind=syntax"}),
              sent());

    // A text document has one part: its part messages are dropped without a word.
    _session->setTextDocument(true);
    log.clear();
    // The last two of these words drew a syntax error above and now draw nothing, so the drop
    // comes before that check.
    send("setclientpart part=x");
    send("selectclientpart part=5");
    send("moveselectedclientparts position=x");
    EXPECT_EQ(3u, sent().size());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ClientInputTest, TileProcessedAcknowledgesEveryWireIdOfTheList)
{
    Log::CaptureForTest log(Log::Level::Warning);
    markLoaded();
    auto& onFly = _session->getTiles().getTilesOnFly();
    for (const TileWireId wid : {3u, 5u, 7u, 4294967295u, 0u})
        onFly.emplace_back(wid, Clock::now());

    // Empty pieces between and after the commas are skipped. They do not count as the id 0, which
    // is still on the list afterwards.
    send("tileprocessed wids=3,,5,");
    send("tileprocessed wids=4294967295");
    EXPECT_EQ((std::vector<TileWireId>{7, 0}), wsdtest::tilesOnFly(*_session));
    EXPECT_TRUE(log.messages().empty());

    // A piece without digits and an id past 32 bits acknowledge nothing.
    send("tileprocessed wids=x");
    // This is 2 to the power 32 and would become 0 if cut to 32 bits; the 0 left on the list shows
    // that it is refused instead.
    send("tileprocessed wids=4294967296");
    EXPECT_TRUE(log.contains("Invalid syntax for tileprocessed wireid 'x'"));
    EXPECT_TRUE(log.contains("Invalid syntax for tileprocessed wireid '4294967296'"));
    EXPECT_EQ((std::vector<TileWireId>{7, 0}), wsdtest::tilesOnFly(*_session));

    log.clear();
    // One token too many or a wrong name discards the message as a whole, so id 7 stays.
    send("tileprocessed wids=7 more");
    send("tileprocessed wid=7");
    EXPECT_EQ(2u, onFly.size());
    // A discarded message writes the word once without quotes and once in quotes, and the two
    // searches count these apart.
    EXPECT_EQ(2u, log.count("Invalid syntax for tileprocessed"));
    EXPECT_EQ(2u, log.count("Invalid syntax for 'tileprocessed' message: [tileprocessed wid"));
    EXPECT_TRUE(allSent().empty());
}

TEST_F(ClientInputTest, SetViewReadOnlySwitchesEditModeAndSavesWhenViewing)
{
    Log::CaptureForTest log(Log::Level::Trace);
    markLoaded();
    // Without a value the mode stays unset, which differs from both true and false.
    send("setviewreadonly");
    EXPECT_FALSE(_session->viewState().editMode.has_value());
    // The stored mode is the opposite of the value sent: read-only false means editing true.
    send("setviewreadonly value=false");
    EXPECT_EQ(true, _session->viewState().editMode);
    EXPECT_FALSE(log.contains("Manual save by "));
    // The switch to viewing is what saves, so the count goes from 0 to 1 here.
    send("setviewreadonly value=true");
    EXPECT_EQ(false, _session->viewState().editMode);
    EXPECT_EQ(1u, log.count("Manual save by "));
    EXPECT_EQ(1u, log.count("save background= {\"DontTerminateEdit\" : { \"type\":\"boolean\", "
                            "\"value\":true },\"DontSaveIfUnmodified\""));

    // A view that may not write takes no part.
    const auto handler = std::make_shared<nettest::RecordingHandler>();
    // The true marks the view as read-only. The new session has its own state and must be loaded
    // again.
    _session = std::make_shared<ClientSession>(handler, "2", _broker, _broker->getPublicUri(), true,
                                               RequestDetails(DocumentUri));
    markLoaded();
    send("setviewreadonly value=false");
    EXPECT_FALSE(_session->viewState().editMode.has_value());
}

// ---- Activity
// ------------------------------------------------------------------------------------

TEST_F(ClientInputTest, ActivityIsStampedForUserInputOnly)
{
    markLoaded();
    _session->setState(ClientSession::SessionState::LIVE);
    struct Case
    {
        const char* message;
        bool activity;
        bool modifies;
    };
    // The two stamps are independent: outlinestate counts as a modification without being user
    // activity, while ping and a mouse move are activity that modifies nothing. Among the kemo
    // commands the name decides.
    const Case cases[] = {
        {"tileprocessed wids=1", false, false},
        {"statusupdate", false, false},
        {"outlinestate x", false, true},
        {"userinactive", false, false},
        {"ping", true, false},
        {"key type=input char=97 key=0", true, true},
        {"mouse type=move x=1 y=1", true, false},
        {"kemo .kemo:Bold", true, true},
        {"kemo .kemo:ToolbarModeX", true, false},
        {"moveselectedclientparts position=1", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // The step gives a row its own time, so a stamp left by an earlier row cannot equal _now.
        _now += 1s;
        send(c.message);
        EXPECT_EQ(c.activity, _broker->getLastActivityTime() == _now);
        EXPECT_EQ(c.modifies, _broker->getLastModifyActivityTime() == _now);
        // The editing view is known from the first activity of a LIVE editable view on.
        EXPECT_EQ(c.activity || !_broker->getLastEditingSessionId().empty(),
                  _broker->getLastEditingSessionId() == "1");
    }
}

TEST(EditingCommandTest, TypingPastingAndDocumentCommandsEdit)
{
    // Typing and pasting count as editing by their first word, while a kemo command is judged by
    // its name: Bold edits, Save and CopySlide do not. A kemo without a name edits nothing.
    const std::pair<const char*, bool> cases[] = {
        {"key type=input", true},
        {"textinput id=0 text=a", true},
        {"paste mimetype=text/plain", true},
        {"setobjectgluepointfrom x", true},
        {"mouse type=move", false},
        {"kemo .kemo:Bold", true},
        {"kemo .kemo:Save", false},
        {"kemo .kemo:ToolbarModeTabbed", false},
        {"kemo .kemo:QuickFindNext", false},
        {"kemo .kemo:CopySlide", false},
        {"kemo", false},
        {"clientzoom", false},
    };
    for (const auto& [message, editing] : cases)
        EXPECT_EQ(editing, ClientSession::isEditingCommand(StringVector::tokenize(message)))
            << message;
}

// ---- With a started broker and a kit played by the test
// ------------------------------------------

using ClientInputOnKitTest = wsdtest::ViewsOnFakeKitTest;

TEST_F(ClientInputOnKitTest, EachWordReachesTheKitAsItsFirstLineOrWholeOrNotAtAll)
{
    const wsdtest::View writer = open("1", 0);
    const wsdtest::View reader = open("2", 1, true);
    // Not an edit, so that the read-only view's marker reaches the kit too.
    const std::string marker = "kemo .kemo:Copy";
    // Frames from opening the views lie before this index and are left out.
    const std::size_t from = _run.kit->received().size();

    // The words fall into groups. The visible area, a11ystate and paste go to the kit whole, with
    // their second line; setviewreadonly, status and formfieldevent lose it; the area without a
    // size, the key 8720, slideshowfollow and krp do not arrive at all.
    send(writer, {
                     "clientvisiblearea x=1 y=2 width=3 height=4\nsecond line",
                     "clientvisiblearea x=1 y=2",
                     "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                     "tiletwipheight=3840",
                     "setviewreadonly value=false\nsecond line",
                     "status\nsecond line",
                     "formfieldevent {}\nsecond line",
                     "a11ystate true\nsecond line",
                     "key type=input char=0 key=8720",
                     "key type=input char=97 key=0",
                     "paste mimetype=text/plain\nclipboard text",
                     "allowlinkupdate",
                     "executescript print",
                     "slideshowfollow endpresentation",
                     "getslide hash=1 part=0",
                     "krp 1",
                     "downloadas name=a.pdf id=export format=pdf",
                     marker,
                 });
    EXPECT_EQ((std::vector<std::string>{
                  "clientvisiblearea x=1 y=2 width=3 height=4\nsecond line",
                  "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                  "tiletwipheight=3840",
                  "setviewreadonly value=false",
                  "status",
                  "formfieldevent {}",
                  "a11ystate true\nsecond line",
                  "key type=input char=97 key=0",
                  "paste mimetype=text/plain\nclipboard text",
                  "allowlinkupdate",
                  "executescript print",
                  "getslide hash=1 part=0",
                  "downloadas name=a.pdf id=export format=pdf",
              }),
              kitFramesUntil("1", marker, from));

    // A read-only view neither updates links, runs scripts nor edits.
    send(reader, {"allowlinkupdate", "executescript print", "paste mimetype=text/plain", marker});
    // The marker is the last command of this view, so an empty list means dropped commands and not
    // commands still on their way. The writer's frames also lie after the index and are left out
    // by the session id.
    EXPECT_EQ(std::vector<std::string>{}, kitFramesUntil("2", marker, from));
}

TEST_F(ClientInputOnKitTest, PresenterLeadsTheOtherViewsThroughTheSlideShow)
{
    // The second argument of open is the number by which the broker knows the presenter, 2 for the
    // leader.
    const wsdtest::View leader = open("1", 2);
    const wsdtest::View follower = open("2", 3);
    const wsdtest::View other = open("3", 4, true);
    const DocumentBroker::DocumentState& state = _run.broker->getDocState();
    const std::size_t from = _run.kit->received().size();

    // The last two messages lack a readable currentEffect or currentSlide; they change no state
    // and are not passed on, so slide 4 and effect 3 remain.
    send(leader, {"slideshowfollow newfollowmepresentation",
                  "slideshowfollow displayslide {\"currentSlide\":4}",
                  "slideshowfollow effect {\"currentEffect\":3}", "slideshowfollow effect notjson",
                  "slideshowfollow displayslide {\"slide\":5}"});
    EXPECT_TRUE(state.isFollowMeActive());
    EXPECT_EQ(2, state.followMePresenterView());
    EXPECT_EQ(4, state.followMeSlide());
    EXPECT_EQ(3, state.followMeEffect());

    // The start is passed on with the presenter's number added; the other two go out as they came.
    const std::vector<std::string> broadcast = {
        "slideshowfollow newfollowmepresentation {\"viewId\": 2}",
        "slideshowfollow displayslide {\"currentSlide\":4}",
        "slideshowfollow effect {\"currentEffect\":3}"};
    EXPECT_EQ(broadcast, messagesOf(follower, "slideshowfollow"));
    EXPECT_EQ(broadcast, messagesOf(other, "slideshowfollow"));
    EXPECT_TRUE(messagesOf(leader, "slideshowfollow").empty());

    // A view that comes later finds the presentation on the broker, where its load reads it.
    const wsdtest::View late = open("4", 5);
    EXPECT_TRUE(state.isFollowMeActive());
    EXPECT_EQ(2, state.followMePresenterView());
    EXPECT_EQ(4, state.followMeSlide());

    send(leader, {"slideshowfollow displayslide {\"currentSlide\":6}",
                  "slideshowfollow endpresentation", "kemo .kemo:Marker"});
    EXPECT_FALSE(state.isFollowMeActive());
    // Ending resets the presenter to -1 and the effect to 0, but the slide keeps its last value,
    // 6.
    EXPECT_EQ(-1, state.followMePresenterView());
    EXPECT_EQ(6, state.followMeSlide());
    EXPECT_EQ(0, state.followMeEffect());
    // The late view gets just what was sent after it joined; the earlier broadcasts are not
    // replayed to it.
    EXPECT_EQ((std::vector<std::string>{"slideshowfollow displayslide {\"currentSlide\":6}",
                                        "slideshowfollow endpresentation"}),
              messagesOf(late, "slideshowfollow"));
    // The kit is never told.
    EXPECT_TRUE(kitFramesUntil("1", "kemo .kemo:Marker", from).empty());
}

} // namespace
