// Engine callbacks turned into the kit session's messages: one table of every callback type
// (0 to 79, and one beyond) with its payload and the messages the client gets, malformed
// payloads included; the gatekeeping of closing, disconnected and inactive sessions; and the
// same callbacks arriving from the stand-in engine's worker thread. On the stand-in engine,
// through the emulated sockets against a fake server peer.

#include "KitSessionTestSupport.hpp"

#include "common/Uri.hpp"
#include "kit/DocumentStatus.hpp"
#include "kit/KitSocketPoll.hpp"
#include "kit/TileRender.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

// What a row says about the call itself. In both cases the messages that were sent are compared
// with the row's list, so a throwing row with an empty list also proves that nothing went out
// before the exception.
enum class Expect
{
    Exactly, ///< exactly these messages, in order
    Throws,  ///< the payload does not parse: an exception and no message
};

// State of the session that has to exist before the callback arrives, because the same type and
// payload give different messages with and without it.
enum class Setup
{
    None,
    Copying,   ///< this session asked for a copy
    ExportUrl, ///< an export to "report.pdf" is under way
};

// One callback and its expected outcome. The rows are filled by position, so a row that needs a
// later member has to spell out the ones before it, and a new member belongs at the end with a
// default.
struct Row
{
    const char* name;
    int type;
    std::string payload;
    /// "<wid>" stands for the current tile wire id, "<status>" and "<partstatus>" for the
    /// session's document status in its full and part forms, "<presentationinfo>" and
    /// "<slidelinks>" for the engine's presentation information and slide links (never empty).
    std::vector<std::string> messages;
    // The defaults describe the plain case: exact messages, a spreadsheet, no preparation and no
    // error line. The kind of document matters because parts and modes are handled differently in
    // a text.
    Expect expect = Expect::Exactly;
    const char* document = "sheet.tvs";
    Setup setup = Setup::None;
    // Null does not mean "not checked": the test then requires that no error was logged at all.
    const char* errorLine = nullptr; ///< an ERR line that must be logged
};

// Found by GoogleTest through the argument's namespace. It makes a failing row appear by its name
// instead of as a dump of its bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

/// The types whose message is a word and the payload.
struct PrefixType
{
    // Must occur once in the table below: these rows share the name "Prefix", so the type alone
    // keeps their test names apart.
    int type;
    const char* word;
};
// Each word ends in a colon and a space, so the expected message is just the word followed by the
// unchanged payload.
constexpr PrefixType PrefixTypes[] = {
    {2, "textselection: "},
    {3, "textselectionstart: "},
    {4, "textselectionend: "},
    {5, "cursorvisible: "},
    {6, "graphicselection: "},
    {7, "hyperlinkclicked: "},
    {12, "searchnotfound: "},
    {15, "searchresultselection: "},
    {17, "cellcursor: "},
    {18, "mousepointer: "},
    {19, "cellformula: "},
    {23, "contextmenu: "},
    {24, "invalidateviewcursor: "},
    {25, "textviewselection: "},
    {26, "cellviewcursor: "},
    {27, "graphicviewselection: "},
    {28, "viewcursorvisible: "},
    {29, "viewlock: "},
    {30, "redlinetablechanged: "},
    {31, "redlinetablemodified: "},
    {33, "invalidateheader: "},
    {34, "celladdress: "},
    {35, "hrulerupdate: "},
    {36, "window: "},
    {37, "validitylistbutton: "},
    {39, "context: "},
    {40, "signaturestatus: "},
    {42, "cellselectionarea: "},
    {43, "cellautofillarea: "},
    {44, "tableselected: "},
    {45, "referencemarks: "},
    {46, "jsdialog: "},
    {47, "calcfunctionlist: "},
    {48, "tabstoplistupdate: "},
    {49, "formfieldbutton: "},
    {50, "invalidatesheetgeometry: "},
    {51, "validityinputhelp: "},
    {52, "documentbackgroundcolor: "},
    {55, "contentcontrol: "},
    {56, "printranges: "},
    {58, "mediashape: "},
    {61, "applicationbackgroundcolor: "},
    {62, "a11yfocuschanged: "},
    {63, "a11ycaretchanged: "},
    {64, "a11ytextselectionchanged: "},
    {65, "colorpalettes: "},
    {67, "a11yfocusedcellchanged: "},
    {68, "a11yeditinginselectionstate: "},
    {69, "a11yselectionchanged: "},
    {70, "corelog: "},
    {71, "tooltip: "},
    {72, "graphicinnertextarea: "},
    {73, "vrulerupdate: "},
    {74, "shapedragpreview: "},
    {78, "redlinerecordingforallviews: "},
};

// Over the function-size limit on purpose: the outcome table of every callback type, one row each.
//
//
// Granted at 203 lines.
// NOLINTNEXTLINE(readability-function-size)
std::vector<Row> rows()
{
    std::vector<Row> table;
    for (const PrefixType& prefix : PrefixTypes)
    {
        // A payload that is JSON where the engine sends JSON, so the cursor parsers have work.
        const std::string payload = "{\"viewId\":1,\"rectangle\":\"10, 20, 30, 40\",\"x\":\"a b\"}";
        // For type 2 the message becomes "textselection: " and the whole JSON text, the blank
        // inside "a b" included, so a payload that was split or trimmed on its way would fail.
        table.push_back(Row{"Prefix", prefix.type, payload, {prefix.word + payload}});
    }

    // The common beginning of the progress messages. The rows add the rest, so finishing gives:
    // progress: { "id":"finish" }
    const std::string progress = "progress: { \"id\":";
    // An empty message list means that the client hears nothing. For tile invalidations the
    // payload is x, y, width, height, part and an optional mode: "0, 0, 1000, 500, 2, 1" gives
    // part=2 mode=1, while a text document turns part 2 into part=0 mode=0. Four values without a
    // part are passed on as they came. After EMPTY a mode that is not a number counts as 0, but a
    // rectangle that is not numeric throws.
    std::vector<Row> special = {
        // Tile invalidations.
        {"EmptyInASheet", 0, "EMPTY,3", {"invalidatetiles: EMPTY, 3, 0 wid=<wid>"}},
        {"EmptyInAText",
         0,
         "EMPTY,3",
         {"invalidatetiles: EMPTY, 0, 0 wid=<wid>"},
         Expect::Exactly,
         "text.tvt"},
        {"EmptyWithMode", 0, "EMPTY, 2 , 1", {"invalidatetiles: EMPTY, 2, 1 wid=<wid>"}},
        {"EmptyWithABadMode", 0, "EMPTY,2,x", {"invalidatetiles: EMPTY, 2, 0 wid=<wid>"}},
        {"Rectangle",
         0,
         "0, 0, 1000, 500, 2, 1",
         {"invalidatetiles: part=2 mode=1 x=0 y=0 width=1000 height=500 wid=<wid>"}},
        {"RectangleInAText",
         0,
         "0, 0, 1000, 500, 2",
         {"invalidatetiles: part=0 mode=0 x=0 y=0 width=1000 height=500 wid=<wid>"},
         Expect::Exactly,
         "text.tvt"},
        {"FourTokens", 0, "1, 2, 3, 4", {"invalidatetiles: 1, 2, 3, 4 wid=<wid>"}},
        {"TwoTokensNotEmpty", 0, "FULL, 1", {"invalidatetiles: FULL, 1 wid=<wid>"}},
        {"RectangleNotNumbers", 0, "a, 0, 10, 10, 0", {}, Expect::Throws},
        // The visible cursor.
        {"VisibleCursor",
         1,
         "{\"rectangle\":\"1, 2, 3, 4\"}",
         {"invalidatecursor: {\"rectangle\":\"1, 2, 3, 4\"}"}},
        // State changes.
        {"Modified", 8, ".kemo:ModifiedStatus=true", {"statechanged: .kemo:ModifiedStatus=true"}},
        {"PageResize", 8, ".kemo:CurrentPageResize", {"partstatus:<partstatus>"}},
        {"PageZoom", 8, ".kemo:PageZoomChange=150", {"changepagezoom:150"}},
        {"NotesMode", 8, ".kemo:NotesMode=true", {"statusupdate: <status>"}},
        {"NotesModeOff", 8, ".kemo:NotesMode=false", {"statusupdate: <status>"}},
        {"RedlineRenderMode", 8, ".kemo:RedlineRenderMode=false", {"statusupdate: <status>"}},
        {"NotesModeOther", 8, ".kemo:NotesMode=maybe", {"statechanged: .kemo:NotesMode=maybe"}},
        {"OtherState", 8, ".kemo:Bold=true", {"statechanged: .kemo:Bold=true"}},
        // Progress.
        {"ProgressStart",
         9,
         "Loading \"a\"",
         {progress + "\"start\", \"text\": \"Loading \\\"a\\\"\" }"}},
        {"ProgressValue", 10, "40", {progress + "\"setvalue\", \"value\": 40 }"}},
        {"ProgressFinish", 11, "", {progress + "\"finish\" }"}},
        {"SizeChanged", 13, "1000, 2000", {"status: <status>"}},
        {"SizeChangedInAText", 13, "1000, 2000", {"status: <status>"}, Expect::Exactly, "text.tvt"},
        // Parts.
        {"PartOfASheet", 14, "2", {"setpart: part=2"}},
        {"PartOfAText", 14, "2", {"setpart: part=2"}, Expect::Exactly, "text.tvt"},
        // Command results.
        {"CommandResult",
         16,
         "{\"commandName\":\".kemo:Bold\",\"success\":true}",
         {"kemocommandresult: {\"commandName\":\".kemo:Bold\",\"success\":true}"}},
        {"TransformWithValue",
         16,
         "{\"commandName\":\".kemo:TransformDocumentStructure\",\"result\":{\"type\":\"string\","
         "\"value\":\"done\"}}",
         {"transformeddocumentstructure: done"}},
        {"TransformSucceeded",
         16,
         "{\"commandName\":\".kemo:TransformDocumentStructure\",\"result\":{\"success\":true}}",
         {"transformeddocumentstructure: {\"success\":true}"}},
        {"TransformFailed",
         16,
         "{\"commandName\":\".kemo:TransformDocumentStructure\",\"success\":false}",
         {"transformeddocumentstructure: {\"success\":false}"}},
        {"CommandResultNotJson", 16, "not json", {}, Expect::Throws},
        {"CommandResultNotAnObject", 16, "[1, 2]", {}, Expect::Throws},
        // Engine errors.
        {"Error",
         22,
         "{\"cmd\":\"save\",\"kind\":\"savefailed\",\"code\":\"42\",\"message\":\"disk full\"}",
         {"error: cmd=save kind=savefailed errordetail=disk%20full code=42"},
         Expect::Exactly,
         "sheet.tvs",
         Setup::None,
         "CALLBACK_ERROR: "},
        {"ErrorWithoutMessage",
         22,
         "{\"cmd\":\"load\",\"kind\":\"io\",\"code\":7}",
         {"error: cmd=load kind=io code=7"},
         Expect::Exactly,
         "sheet.tvs",
         Setup::None,
         "CALLBACK_ERROR: "},
        {"ErrorNotJson",
         22,
         "{\"cmd\":",
         {},
         Expect::Throws,
         "sheet.tvs",
         Setup::None,
         "CALLBACK_ERROR: "},
        // Comments come with a fresh status.
        {"Comment",
         32,
         "{\"comment\":{\"id\":\"1\"}}",
         {"comment: {\"comment\":{\"id\":\"1\"}}", "status: <status>"}},
        // The clipboard, only for a copy this session asked for.
        {"ClipboardNotAsked", 38, "text/plain", {}},
        {"ClipboardAsked",
         38,
         "text/plain",
         {"clipboardchanged: text/plain"},
         Expect::Exactly,
         "sheet.tvs",
         Setup::Copying},
        {"ClipboardAskedEmpty", 38, "", {}, Expect::Exactly, "sheet.tvs", Setup::Copying},
        // Exports.
        {"ExportPending",
         59,
         "PENDING",
         {"blockui: ", progress + "\"start\", \"forceid\": \"exporting\" }"}},
        {"ExportAbort",
         59,
         "ABORT",
         {"unblockui: ", progress + "\"finish\", \"forceid\": \"exporting\" }"},
         Expect::Exactly,
         "sheet.tvs",
         Setup::ExportUrl},
        {"ExportError",
         59,
         "ERROR",
         {"unblockui: ", progress + "\"finish\", \"forceid\": \"exporting\" }",
          "error: cmd=exportas kind=saveasfailed"},
         Expect::Exactly,
         "sheet.tvs",
         Setup::ExportUrl,
         "error: cmd=exportas kind=saveasfailed"},
        {"ExportDone",
         59,
         "DONE",
         {"unblockui: ", progress + "\"finish\", \"forceid\": \"exporting\" }"}},
        {"ExportedForARequest",
         59,
         "file:///tmp/out.pdf",
         {"unblockui: ", progress + "\"finish\", \"forceid\": \"exporting\" }",
          "exportas: url=file:///tmp/out.pdf filename=report.pdf"},
         Expect::Exactly,
         "sheet.tvs",
         Setup::ExportUrl},
        {"ExportedFile",
         59,
         "file:///tmp/out.pdf",
         {"unblockui: ", progress + "\"finish\", \"forceid\": \"exporting\" }",
          "exportfile: url=file:///tmp/out.pdf"}},
        // The presentation information and the slide links, as the engine gives them.
        {"PresentationInfo",
         76,
         "",
         {"presentationinfo: <presentationinfo>"},
         Expect::Exactly,
         "deck.tvp"},
        {"SlideLinks", 77, "", {"slidelinks: <slidelinks>"}, Expect::Exactly, "deck.tvp"},
        // Nothing for the client.
        {"Password", 20, "file:///x.tvt", {}},
        {"PasswordToModify", 21, "file:///x.tvt", {}},
        {"ProfileFrame", 41, "frame", {}},
        {"CommandBlocked", 53, "{}", {}},
        {"FontsMissing", 57, "Foo", {}},
        {"PasswordReset", 66, "{\"password\":\"x\"}", {}},
        {"VectorDelta", 75, "3\nbytes", {}},
        {"SettingsPersisted", 79, "", {}},
        // Known to the engine, not to the client.
        {"FollowJump",
         54,
         "A1",
         {},
         Expect::Exactly,
         "sheet.tvs",
         Setup::None,
         "Unknown callback event (KIT_CALLBACK_SC_FOLLOW_JUMP): A1"},
        {"RenderState",
         60,
         "S;Light;Light",
         {},
         Expect::Exactly,
         "sheet.tvs",
         Setup::None,
         "Unknown callback event (KIT_CALLBACK_VIEW_RENDER_STATE): S;Light;Light"},
        {"BeyondTheTable",
         80,
         "x",
         {},
         Expect::Exactly,
         "sheet.tvs",
         Setup::None,
         "Unknown callback event ("},
    };
    table.insert(table.end(), special.begin(), special.end());
    return table;
}

// Works on a copy, so the row stays as it is, and replaces the first mark only. The id is read
// when this is called, which the table test does after the callback, so it is the one current at
// that point.
std::string withWid(std::string text)
{
    const std::string mark = "<wid>";
    const std::size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(), std::to_string(currentTileWireId(false)));
    return text;
}

class CallbackMessagesTest : public ::testing::Test
{
protected:
    // Has to be the first step of a test that uses kit() or session(), since the harness does not
    // exist before. It ends with session "1" loaded and the frames of loading thrown away, so what
    // messages() returns later comes from the callbacks.
    void load(const std::string& documentName)
    {
        _kit = engine().makeKit();
        // A presentation holds its slides as "@slide" lines.
        _file = std::make_unique<TempDocument>(
            documentName, documentName.ends_with(".tvp") ? "@slide Intro\nHello\n" : "Hello\n");
        _harness = std::make_unique<KitHarness>(_kit);
        kit().loadSession("1", _file->url());
        kit().pump();
        kit().takeFrames();
    }

    // Takes the harness down while the engine and the file it works on still exist. A test that
    // loaded nothing has no harness, and the reset then does nothing.
    void TearDown() override { _harness.reset(); }

    KitHarness& kit() { return *_harness; }
    std::shared_ptr<ChildSession> session(const std::string& id)
    {
        return kit().document()->findSession(id);
    }
    // A borrowed pointer that lives no longer than the harness's document.
    TVKitDocument* engineDocument() { return kit().document()->getOVKitDocument().get(); }

    /// What session 1 sent, without its prefix.
    std::vector<std::string> messages()
    {
        std::vector<std::string> result;
        // Cuts off the nine characters of the prefix and keeps the order of sending, which the
        // comparisons rely on.
        for (const std::string& frame : kit().framesStartingWith("client-1 "))
            result.push_back(frame.substr(std::string("client-1 ").size()));
        // Drops the frames of other receivers as well, so the next call returns only what was sent
        // since this one.
        kit().takeFrames();
        return result;
    }

    std::shared_ptr<TVKit> _kit;
    std::unique_ptr<TempDocument> _file;
    std::unique_ptr<KitHarness> _harness;
};

// Adds the row to the fixture here and not in the base, because the TEST_F cases below use the
// base without a parameter.
class CallbackTableTest : public CallbackMessagesTest, public ::testing::WithParamInterface<Row>
{
};

} // namespace

TEST_P(CallbackTableTest, GivesItsMessages)
{
    const Row& row = GetParam();
    load(row.document);
    const std::shared_ptr<ChildSession> s = session("1");
    // Set after loading, as the session has to exist, and right before the callback, so nothing
    // else can use the state up.
    if (row.setup == Setup::Copying)
        s->clipboard().setCopyingToClipboardForTest(true);
    if (row.setup == Setup::ExportUrl)
        s->saving().setExportAsWopiUrlForTest("report.pdf");

    // Starts after loading, so that errors logged on the way there are not held against the row.
    Log::CaptureForTest log(Log::Level::Error);
    if (row.expect == Expect::Throws)
        EXPECT_ANY_THROW(s->ovKitCallback(row.type, row.payload));
    else
        EXPECT_NO_THROW(s->ovKitCallback(row.type, row.payload));

    // Taken before the expected texts are built, because building them asks the engine and the
    // session again.
    const std::vector<std::string> sent = messages();
    std::vector<std::string> expected;
    for (const std::string& message : row.messages)
    {
        std::string text = withWid(message);
        // The status is built from the engine's document after the callback, in the state the
        // callback left, so the rows need not repeat its contents. It is only built for a message
        // that carries the mark.
        for (const auto& [mark, form] :
             {std::pair{std::string("<status>"), DocumentStatus::StatusForm::Full},
              std::pair{std::string("<partstatus>"), DocumentStatus::StatusForm::Part}})
        {
            const std::size_t at = text.find(mark);
            if (at == std::string::npos)
                continue;
            const std::string status = DocumentStatus::buildDocumentStatus(engineDocument(), form);
            // With an empty status the expected text would match a message whose status is
            // missing, and the row would pass for the wrong reason.
            ASSERT_FALSE(status.empty());
            text.replace(at, mark.size(), status);
        }
        // The values are wrapped in std::function because two different lambdas could not share
        // one list. They also run only when their mark is present, so a spreadsheet is not asked
        // for slides.
        for (const auto& [mark, value] :
             {std::pair{std::string("<presentationinfo>"),
                        std::function<std::string()>(
                            [&] { return ovkit::getPresentationInfo(engineDocument()); })},
              std::pair{std::string("<slidelinks>"),
                        std::function<std::string()>([&] { return s->slides().getSlideLinks(); })}})
        {
            const std::size_t at = text.find(mark);
            if (at == std::string::npos)
                continue;
            const std::string found = value();
            // The same guard as for the status: an engine that gives nothing must fail the row and
            // not match an empty message.
            ASSERT_FALSE(found.empty());
            text.replace(at, mark.size(), found);
        }
        expected.push_back(text);
    }
    EXPECT_EQ(expected, sent);

    if (row.errorLine != nullptr)
    {
        // Part of a line is enough. Where the exception is expected as well, as for a malformed
        // error payload, the line has to be logged before the parser gives up.
        EXPECT_TRUE(log.contains(row.errorLine)) << row.errorLine;
    }
    else
    {
        // The first line is read only when the check fails, and then there is one; on success the
        // streamed text is not evaluated.
        EXPECT_TRUE(log.lines().empty())
            << "no error is logged for type " << row.type << ": " << log.lines().front();
    }

    if (row.setup == Setup::Copying)
    {
        // Holds for the empty payload too: it sends no message but still ends the copy, so a later
        // clipboard change is not taken for its answer.
        EXPECT_FALSE(s->clipboard().isCopyingToClipboard()) << "the copy is over";
    }
    if (row.setup == Setup::ExportUrl && row.type == 59)
    {
        // Checked alike for an abort, an error and a finished file. A name left behind would turn
        // the next exported file into an answer to this request.
        EXPECT_TRUE(s->saving().getExportAsWopiUrls().empty()) << "the export is over";
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CallbackTableTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& testCase) {
                             // GoogleTest needs unique names of letters, digits and underscores.
                             // The type sets the "Prefix" rows apart, as in "Prefix_2"; other rows
                             // that share a type need different names.
                             return std::string(testCase.param.name) + "_" +
                                    std::to_string(testCase.param.type);
                         });

TEST_F(CallbackMessagesTest, TheTableNamesEveryType)
{
    // Collected from the same rows that the table test runs, so a type without a row fails here
    // instead of going untested unnoticed.
    std::set<int> covered;
    for (const Row& row : rows())
        covered.insert(row.type);
    for (int type = 0; type < 80; ++type)
        EXPECT_TRUE(covered.count(type) != 0) << "type " << type << " has no row";
    for (int type = 0; type < 80; ++type)
        EXPECT_NE(nullptr, kitCallbackTypeToString(type)) << type;
    EXPECT_STREQ("KIT_COMMAND_BLOCKED", kitCallbackTypeToString(53));
    // The first number without a name, which is why the row for type 80 expects its log line only
    // up to the opening bracket.
    EXPECT_EQ(nullptr, kitCallbackTypeToString(80));
}

TEST_F(CallbackMessagesTest, CursorsAndPartsAreKeptByTheSession)
{
    load("sheet.tvs");
    const std::shared_ptr<ChildSession> s = session("1");

    // The payload gives position and size, the session keeps two corners: 100 + 30 = 130 and 200 +
    // 40 = 240. The steps below use other numbers each time, so a rectangle left from the step
    // before would not match.
    s->ovKitCallback(1, "{\"rectangle\":\"100, 200, 30, 40\"}");
    EXPECT_EQ((Util::Rectangle{100, 200, 130, 240}), s->getCursor());
    // A cell cursor comes without JSON but is kept the same way: 5 + 7 = 12 and 6 + 8 = 14.
    s->ovKitCallback(17, "5, 6, 7, 8");
    EXPECT_EQ((Util::Rectangle{5, 6, 12, 14}), s->getCursor());
    s->ovKitCallback(26, "{\"viewId\":\"2\",\"rectangle\":\"1, 1, 1, 1\"}");
    EXPECT_EQ((Util::Rectangle{1, 1, 2, 2}), s->getCursor());
    // The two readers the callbacks use, by their names.
    s->parseShapeRectangle("{\"rectangle\":\"10, 20, 3, 4\"}");
    EXPECT_EQ((Util::Rectangle{10, 20, 13, 24}), s->getCursor());
    s->setGraphicSelectionArea("EMPTY");
    s->setGraphicSelectionArea("7, 8, 1, 1");
    EXPECT_EQ((Util::Rectangle{7, 8, 8, 9}), s->getCursor());

    // The part is kept as the text that came in, not as a number.
    s->ovKitCallback(14, "2");
    EXPECT_EQ("2", s->getPartId());
    s->ovKitCallback(14, "");
    EXPECT_EQ("2", s->getPartId()) << "an empty part changes nothing";
}

TEST_F(CallbackMessagesTest, ATextDocumentKeepsItsPart)
{
    load("text.tvt");
    const std::shared_ptr<ChildSession> s = session("1");
    const std::string before = s->getPartId();
    // The table shows that the client is still sent "setpart: part=3" style messages for a text;
    // only the session's own part must not follow. It is compared with its value from before, so
    // the test does not depend on what that is.
    s->ovKitCallback(14, "3");
    EXPECT_EQ(before, s->getPartId());
}

TEST_F(CallbackMessagesTest, TheVisibleCursorCarriesTheInputSequence)
{
    load("text.tvt");
    // Gives the session an input sequence. It is pumped through before the callback, and its own
    // answers are dropped, so the cursor message is the only one left. Without a sequence the
    // payload goes out unchanged, as in the table's "VisibleCursor" row.
    kit().send("child-1 clientzoom sequence=9");
    kit().pump();
    kit().takeFrames();
    session("1")->ovKitCallback(1, "{\"rectangle\":\"1, 2, 3, 4\"}");
    EXPECT_EQ((std::vector<std::string>{
                  "invalidatecursor: {\"rectangle\":\"1, 2, 3, 4\",\"inputSequence\":9}"}),
              messages());
}

TEST_F(CallbackMessagesTest, ClosingAndDisconnectedSessionsGetNothing)
{
    load("text.tvt");
    const std::shared_ptr<ChildSession> s = session("1");

    s->setCloseFrameForTest(true);
    s->ovKitCallback(2, "closing");
    EXPECT_TRUE(messages().empty());
    // Taken back so that the second half tests the disconnected state alone.
    s->setCloseFrameForTest(false);

    s->disconnect();
    s->ovKitCallback(2, "gone");
    // Disconnecting may send messages of its own, so only the text selection is ruled out. rfind()
    // with position 0 returns 0 just when the message starts with the word.
    for (const std::string& message : messages())
        EXPECT_NE(0u, message.rfind("textselection:", 0)) << message;
}

TEST_F(CallbackMessagesTest, AnInactiveUserGetsOnlyModifiedStatusAndSaveResults)
{
    load("text.tvt");
    const std::shared_ptr<ChildSession> s = session("1");
    s->setActiveForTest(false);

    s->ovKitCallback(2, "selection");
    s->ovKitCallback(8, ".kemo:Bold=true");
    EXPECT_TRUE(messages().empty());
    // Held back is not lost: the event is kept under its type, 2.
    EXPECT_EQ(1u, s->getStateRecorder()._events.count(2)) << "recorded for the replay";

    // The choice is made by content, not by type: of two state changes only the modified status
    // passes, and of two command results only the one for saving.
    s->ovKitCallback(8, ".kemo:ModifiedStatus=true");
    s->ovKitCallback(16, "{\"commandName\":\".kemo:Save\",\"success\":true}");
    s->ovKitCallback(16, "{\"commandName\":\".kemo:Bold\",\"success\":true}");
    EXPECT_EQ((std::vector<std::string>{
                  "statechanged: .kemo:ModifiedStatus=true",
                  "kemocommandresult: {\"commandName\":\".kemo:Save\",\"success\":true}"}),
              messages());
    // The document takes in the status as well, independently of what the client is sent.
    EXPECT_EQ(Document::ModifiedState::Modified, kit().document()->getModifiedState());
}

TEST_F(CallbackMessagesTest, CallbacksFromTheEnginesThreadBecomeTheSameMessages)
{
    load("sheet.tvs");
    // The second session gets view 1, which lets the test tell callbacks for one view from those
    // for the whole engine.
    kit().loadSession("2", _file->url());
    kit().takeFrames();

    // View 0 is session 1's; a malformed payload in between stops nothing.
    ASSERT_EQ(1,
              engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_WORKER, 16, "not json"));
    ASSERT_EQ(
        1, engine().fireViewCallback(engineDocument(), 0, TVKIT_TEST_ON_WORKER, 2, "1, 2, 3, 4"));
    // Fired on the engine and not on a view, so both sessions must pass it on.
    ASSERT_EQ(1, engine().fireCallback(_kit.get(), TVKIT_TEST_ON_WORKER, 12, "nothing"));
    // Fired last on purpose: the frame it causes is the one waited for below.
    ASSERT_EQ(1, engine().fireViewCallback(engineDocument(), 1, TVKIT_TEST_ON_WORKER, 14, "1"));
    // The callbacks have then run on the worker, but their messages still have to come through the
    // kit's own loop, hence the wait for the last frame and one more pump.
    ASSERT_TRUE(engine().waitForWorker(_kit.get()));
    ASSERT_TRUE(kit().waitForFrame("client-2 setpart: part=1"));
    kit().pump();

    EXPECT_EQ(1u, kit().framesStartingWith("client-1 textselection: 1, 2, 3, 4").size());
    EXPECT_EQ(1u, kit().framesStartingWith("client-1 searchnotfound: nothing").size());
    EXPECT_EQ(1u, kit().framesStartingWith("client-2 searchnotfound: nothing").size());
    // Called directly, this payload throws. Arriving from the worker it must simply give no
    // message, and the selection fired after it must still get through.
    EXPECT_TRUE(kit().framesStartingWith("client-1 kemocommandresult:").empty());
    // A part change in view 1 is also told to the other session, with the view it came from;
    // session 2 gets "setpart" and no "viewpart" about itself.
    EXPECT_EQ(1u,
              kit().framesStartingWith("client-1 viewpart: {\"viewId\":1,\"part\":\"1\"}").size());
    EXPECT_TRUE(kit().framesStartingWith("client-2 viewpart:").empty());
}
