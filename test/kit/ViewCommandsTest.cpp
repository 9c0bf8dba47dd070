// The kit session's view and input commands, one table per family: parts and pages, the zoom
// and visible area, the accessibility and small view requests, the object commands and the
// selections (keyboard, text and pointer input are tested on the input feature alone, in
// SessionInputAloneTest). Each row is a command as the client sends it, the
// dispatcher's result, the replies, and what the stand-in engine was asked (its call log from
// the first call on; none at all for a refused command). Also the tile ranking of the view
// state, and editing with the password to modify.

#include "KitSessionTestSupport.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

using CommandRow = CommandCase;

// The command rows name their document by one of these constants. The extension picks the content
// that contentOf writes, and a leading "readonly " is taken off again by SetUp, so it changes how
// the document is loaded and not what the file is called.
const char* const Letter = "letter.odt";
const char* const Book = "book.ods";
const char* const Deck = "deck.odp";
const char* const ReadOnlyDeck = "readonly deck.odp";

// The tables count on these exact texts, so an edit here has to go with an edit of the rows. The
// rows for the focused paragraph and the caret read the text document back, and the part rows need
// a part 1 besides the current part 0.
std::string contentOf(const std::string& document)
{
    // The extension is looked for anywhere in the name and the first match decides. A name with
    // neither of the two extensions falls through to the text document at the end.
    if (document.find(".ods") != std::string::npos)
        return "a\tb\n@sheet Two\n1\n";
    // Two slides give the deck a part other than the current one. With them "selectclientpart
    // part=1" gets as far as document.selectPart, while the row for part 0 ends after
    // document.getPart because that slide is already current.
    if (document.find(".odp") != std::string::npos)
        return "@slide A\nfirst\n@slide B\nsecond\n";
    // One paragraph of five characters: the focused paragraph row expects this word back, and the
    // caret row expects 5, so the caret stands behind the last character once the document is
    // loaded.
    return "Hello\n";
}

// Gives each row a file, a kit and a loaded session of its own, so that neither the state nor the
// logged calls of one command can reach the next row. The suites below differ only in their
// tables; they share this set-up and the one test body.
class CommandTableTest : public ::testing::TestWithParam<CommandRow>
{
protected:
    // Brings the session to rest before the command is tried. The order matters: load, let the
    // engine's worker finish, pump, drop the frames, clear the log. A fatal failure in here keeps
    // the test body from running, but TearDown still runs.
    void SetUp() override
    {
        const std::string document = GetParam().document;
        // With 0 as the start position rfind can match only at the beginning, so this is a prefix
        // test: the word further inside a name would not make the document read-only.
        const bool readOnly = document.rfind("readonly ", 0) == 0;
        // Nine is the length of "readonly " with its space, so "readonly deck.odp" becomes
        // "deck.odp". The shortened name goes to the file and to contentOf alike, and the
        // read-only deck therefore has the same two slides as the other one.
        const std::string name = readOnly ? document.substr(9) : document;
        _file = std::make_unique<TempDocument>(name, contentOf(name));
        // The call log is asked for by kit, so a kit made for this row alone keeps the calls of
        // other rows out of the comparison.
        _kit = engine().makeKit();
        _harness = std::make_unique<KitHarness>(_kit);
        // The id given here is the 1 in the "client-1" of the expected replies, and the test body
        // finds the session by it again. The load option is all that separates a read-only row
        // from a normal one.
        _harness->loadSession("1", _file->url(), readOnly ? "readonly=1" : "");
        // What the load set off in the engine is not the command's.
        ASSERT_TRUE(engine().waitForWorker(_kit.get()));
        // Pumping comes after the worker is done, so that what the worker left for the session is
        // handled now. The frames taken next are thrown away; left in place, they would be
        // compared with the row's replies.
        _harness->pump();
        _harness->takeFrames();
        // Cleared last, because the steps above may themselves ask the engine for something. A
        // call left over from them would stand in front of the row's own calls and make the
        // comparison fail.
        engine().clearCallLog(_kit.get());
    }

    // Ends the session and its document while the kit and the temporary file still exist.
    // Resetting an empty pointer does nothing, so this also holds when SetUp stopped before the
    // harness was made.
    void TearDown() override { _harness.reset(); }

    // Members are destroyed in the reverse of this order, so the file outlives the kit, and the
    // kit outlives the harness built on it. Keep the order when adding a member that one of the
    // others uses.
    std::unique_ptr<TempDocument> _file;
    std::shared_ptr<TVKit> _kit;
    std::unique_ptr<KitHarness> _harness;
};

} // namespace

// Hands the command straight to the session instead of going through harness.send. That is why the
// rows carry no "child-1 " prefix, and why the returned result can be checked. For example,
// "setclientpart part=1" on the book returns true, sends nothing and leaves five calls, from
// setView(0) to the second getPart; "part=1a" returns false with one error reply and no call.
TEST_P(CommandTableTest, RepliesAndCallsTheEngine)
{
    const CommandRow& row = GetParam();
    const std::shared_ptr<ChildSession> session = _harness->document()->findSession("1");
    // Fatal, because the next statement dereferences the pointer; a session that is not found has
    // to end the test here and not crash the whole run.
    ASSERT_TRUE(session);

    // The length goes along with the pointer, so the command is passed byte for byte, line breaks
    // and trailing spaces included. The formfieldevent row depends on it: its command holds two
    // lines, and the call it expects carries only the first.
    EXPECT_EQ(row.result,
              session->handleCommand(row.command.data(), static_cast<int>(row.command.size())));

    // Nothing is waited for: the frames are taken as soon as handleCommand has returned, so a row
    // can list only replies that were sent by then. For a refused command even a lone setView(0)
    // in the log counts, which shows that the refusal comes before the engine is touched.
    expectRepliesAndCalls(_harness->takeFrames(), row.replies, engine().callLog(_kit.get()),
                          row.calls);
}

// ---------------------------------------------------------------------------------------------
// Parts and pages

INSTANTIATE_TEST_SUITE_P(
    Parts, CommandTableTest,
    ::testing::Values(
        CommandRow{"SetClientPart",
                   Book,
                   "setclientpart part=1",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()", "document.getPart()",
                    "document.setPartByText(\"1\")", "document.getPart()"}},
        CommandRow{"SetTheCurrentPartOnlyRefreshes",
                   Book,
                   "setclientpart part=0",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()", "document.getPart()",
                    "document.getPart()"}},
        CommandRow{"LeadingZerosPassUnchanged",
                   Book,
                   "setclientpart part=007",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()", "document.getPart()",
                    "document.setPartByText(\"007\")"}},
        CommandRow{"AGuidInEitherCase",
                   Deck,
                   "setclientpart part={5d1de000-7E57-4000-8000-00000000000a}",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()", "document.getPart()",
                    "document.setPartByText(\"{5d1de000-7E57-4000-8000-00000000000a}\")"}},
        CommandRow{"TextDocumentsHaveNoParts",
                   Letter,
                   "setclientpart part=1",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()"}},
        CommandRow{"EmptyPart",
                   Book,
                   "setclientpart part=",
                   false,
                   {"client-1 error: cmd=setclientpart kind=invalid"},
                   {}},
        CommandRow{"LetterInDigits",
                   Book,
                   "setclientpart part=1a",
                   false,
                   {"client-1 error: cmd=setclientpart kind=invalid"},
                   {}},
        CommandRow{"GuidOf37",
                   Deck,
                   "setclientpart part={5D1DE000-7E57-4000-8000-00000000001}",
                   false,
                   {"client-1 error: cmd=setclientpart kind=invalid"},
                   {}},
        CommandRow{"GuidOf39",
                   Deck,
                   "setclientpart part={5D1DE000-7E57-4000-8000-0000000000001}",
                   false,
                   {"client-1 error: cmd=setclientpart kind=invalid"},
                   {}},
        CommandRow{"GuidWithAMovedDash",
                   Deck,
                   "setclientpart part={5D1DE00-07E57-4000-8000-000000000001}",
                   false,
                   {"client-1 error: cmd=setclientpart kind=invalid"},
                   {}},
        CommandRow{"NoPartToken",
                   Book,
                   "setclientpart page=1",
                   false,
                   {"client-1 error: cmd=setclientpart kind=invalid"},
                   {}},
        CommandRow{"SelectClientPart",
                   Deck,
                   "selectclientpart part=1 how=2x",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()", "document.getPart()",
                    "document.selectPart(\"1\", 2)"}},
        CommandRow{"SelectTheCurrentPartCallsNothing",
                   Deck,
                   "selectclientpart part=0 how=1",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()", "document.getPart()"}},
        CommandRow{"SelectWithoutHow",
                   Deck,
                   "selectclientpart part=1",
                   false,
                   {"client-1 error: cmd=selectclientpart kind=invalid"},
                   {}},
        CommandRow{"SelectInText",
                   Letter,
                   "selectclientpart part=1 how=1",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()"}},
        CommandRow{"MoveSendsTheStatusToEveryClient",
                   Deck,
                   "moveselectedclientparts position=2",
                   true,
                   {"client-all statusupdate: {"},
                   {"document.setView(0)", "document.getDocumentType()",
                    "document.moveSelectedParts(2, false, -1)"}},
        CommandRow{"MoveIntoTheFirstSectionThatReads",
                   Deck,
                   "moveselectedclientparts position=1 intoSection=x intoSection=2",
                   true,
                   {"client-all statusupdate: {"},
                   {"document.setView(0)", "document.getDocumentType()",
                    "document.moveSelectedParts(1, false, 2)"}},
        CommandRow{"MoveWithoutPosition",
                   Deck,
                   "moveselectedclientparts intoSection=2",
                   false,
                   {"client-1 error: cmd=moveselectedclientparts kind=invalid"},
                   {}},
        CommandRow{"MoveInText",
                   Letter,
                   "moveselectedclientparts position=1",
                   true,
                   {},
                   {"document.setView(0)", "document.getDocumentType()"}},
        CommandRow{"SetPageEvenInText",
                   Letter,
                   "setpage page=-1",
                   true,
                   {},
                   {"document.setView(0)", "document.setPartByText(\"-1\")"}},
        CommandRow{"SetPageWithoutANumber",
                   Letter,
                   "setpage page=",
                   false,
                   {"client-1 error: cmd=setpage kind=invalid"},
                   {}}),
    testsupport::ByName());

// ---------------------------------------------------------------------------------------------
// Zoom, visible area and view options

INSTANTIATE_TEST_SUITE_P(
    ViewState, CommandTableTest,
    ::testing::Values(
        CommandRow{"Zoom",
                   Letter,
                   "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                   "tiletwipheight=3840",
                   true,
                   {},
                   {"document.setView(0)", "document.setClientZoom(256, 256, 3840, 3840)"}},
        CommandRow{"ZoomWithItsViewOptions",
                   Letter,
                   "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=1920 "
                   "tiletwipheight=1920 dpiscale=1.5 zoompercent=200",
                   true,
                   {},
                   {"document.setView(0)", "document.setClientZoom(256, 256, 1920, 1920)",
                    "document.setViewOptionText(\"dpiscale\", \"1.5\")",
                    "document.setViewOptionText(\"zoom\", \"200\")"}},
        CommandRow{"ZoomWithOneMoreTokenOnly",
                   Letter,
                   "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                   "tiletwipheight=3840 dpiscale=1.5",
                   true,
                   {},
                   {"document.setView(0)", "document.setClientZoom(256, 256, 3840, 3840)"}},
        CommandRow{"ZoomWithAMalformedDpiScale",
                   Letter,
                   "clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                   "tiletwipheight=3840 dpi=1.5 zoompercent=200",
                   true,
                   {},
                   {"document.setView(0)", "document.setClientZoom(256, 256, 3840, 3840)"}},
        CommandRow{"ZoomInAnotherOrder",
                   Letter,
                   "clientzoom tilepixelheight=256 tilepixelwidth=256 tiletwipwidth=3840 "
                   "tiletwipheight=3840",
                   false,
                   {"client-1 error: cmd=clientzoom kind=syntax"},
                   {}},
        CommandRow{"VisibleArea",
                   Letter,
                   "clientvisiblearea x=0 y=0 width=100 height=50",
                   true,
                   {},
                   {"document.setView(0)", "document.setClientVisibleArea(0, 0, 100, 50)"}},
        CommandRow{"VisibleAreaWithTwoMore",
                   Letter,
                   "clientvisiblearea x=1 y=2 width=3 height=4 splitx=0 splity=0",
                   true,
                   {},
                   {"document.setView(0)", "document.setClientVisibleArea(1, 2, 3, 4)"}},
        CommandRow{"VisibleAreaWithOneMore",
                   Letter,
                   "clientvisiblearea x=1 y=2 width=3 height=4 splitx=0",
                   false,
                   {"client-1 error: cmd=clientvisiblearea kind=syntax"},
                   {}},
        CommandRow{"OutlineState",
                   Book,
                   "outlinestate type=column level=1 index=2 state=hidden",
                   true,
                   {},
                   {"document.setView(0)", "document.setOutlineState(true, 1, 2, true)"}},
        CommandRow{"OutlineTypeInCapitals",
                   Book,
                   "outlinestate type=Row level=1 index=2 state=visible",
                   false,
                   {"client-1 error: cmd=outlinestate kind=syntax"},
                   {}},
        CommandRow{"OutlineStateNeitherVisibleNorHidden",
                   Book,
                   "outlinestate type=row level=1 index=2 state=shown",
                   false,
                   {"client-1 error: cmd=outlinestate kind=syntax"},
                   {}},
        CommandRow{"OutlineWithAFifthToken",
                   Book,
                   "outlinestate type=row level=1 index=2 state=visible more=1",
                   false,
                   {"client-1 error: cmd=outlinestate kind=syntax"},
                   {}},
        CommandRow{
            "MousePointerOff",
            Letter,
            "reportmousepointer wanted=false",
            true,
            {},
            {"document.setView(0)", "document.setViewOptionText(\"mousepointer\", \"off\")"}},
        CommandRow{"MousePointerMaybe",
                   Letter,
                   "reportmousepointer wanted=yes",
                   false,
                   {"client-1 error: cmd=reportmousepointer kind=syntax"},
                   {}}),
    testsupport::ByName());

// ---------------------------------------------------------------------------------------------
// Accessibility and small view requests

INSTANTIATE_TEST_SUITE_P(
    SmallRequests, CommandTableTest,
    ::testing::Values(
        CommandRow{"AccessibilityOn",
                   Letter,
                   "a11ystate true",
                   true,
                   {},
                   {"document.setAccessibilityState(0, true)"}},
        CommandRow{"AccessibilityInCapitalsIsOff",
                   Letter,
                   "a11ystate TRUE",
                   true,
                   {},
                   {"document.setAccessibilityState(0, false)"}},
        CommandRow{"AccessibilityWithoutTokenIsOff",
                   Letter,
                   "a11ystate",
                   true,
                   {},
                   {"document.setAccessibilityState(0, false)"}},
        CommandRow{"FirstTileSent",
                   Letter,
                   "firsttilesent whatever",
                   true,
                   {},
                   {"document.notifyFirstTileSent(0)"}},
        CommandRow{"FocusedParagraph",
                   Letter,
                   "geta11yfocusedparagraph",
                   true,
                   {"client-1 a11yfocusedparagraph: Hello"},
                   {"document.setView(0)", "document.getA11yFocusedParagraph()"}},
        CommandRow{"CaretPosition",
                   Letter,
                   "geta11ycaretposition",
                   true,
                   {"client-1 a11ycaretposition: 5"},
                   {"document.setView(0)", "document.getA11yCaretPosition()"}},
        CommandRow{"NoCaretOutsideText",
                   Book,
                   "geta11ycaretposition",
                   true,
                   {"client-1 a11ycaretposition: -1"},
                   {"document.setView(0)", "document.getA11yCaretPosition()"}},
        CommandRow{"CaretInCell",
                   Book,
                   "seta11ycaretincell row=1 col=2 end=0",
                   true,
                   {},
                   {"document.setView(0)", "document.setA11yCaretInCell(1, 2, false)"}},
        CommandRow{"CaretAtTheCellsEnd",
                   Book,
                   "seta11ycaretincell row=1 col=2 end=2",
                   true,
                   {},
                   {"document.setView(0)", "document.setA11yCaretInCell(1, 2, true)"}},
        CommandRow{"CaretInCellInAnotherOrder",
                   Book,
                   "seta11ycaretincell col=2 row=1 end=0",
                   false,
                   {"client-1 error: cmd=seta11ycaretincell kind=syntax"},
                   {}},
        CommandRow{"CaretInCellWithAFourthToken",
                   Book,
                   "seta11ycaretincell row=1 col=2 end=0 x=1",
                   false,
                   {"client-1 error: cmd=seta11ycaretincell kind=syntax"},
                   {}},
        CommandRow{"CompleteFunction",
                   Book,
                   "completefunction name=SUM",
                   true,
                   {},
                   {"document.setView(0)", "document.completeFunction(\"SUM\")"}},
        CommandRow{"CompleteNoName",
                   Book,
                   "completefunction name=",
                   false,
                   {"client-1 error: cmd=completefunction kind=syntax"},
                   {}},
        CommandRow{"CompleteAlone",
                   Book,
                   "completefunction",
                   false,
                   {"client-1 error: cmd=completefunction kind=syntax"},
                   {}},
        CommandRow{"FormFieldEventByteForByte",
                   Letter,
                   "formfieldevent {\"type\":  \"drop-down\", not json\nsecond line",
                   true,
                   {},
                   {"document.setView(0)",
                    "document.sendFormFieldEvent(\"{\"type\":  \"drop-down\", not json\")"}},
        CommandRow{"FormFieldEventWithNothing",
                   Letter,
                   "formfieldevent ",
                   false,
                   {"client-1 error: cmd=formfieldevent kind=syntax"},
                   {}},
        CommandRow{"FormFieldEventAlone",
                   Letter,
                   "formfieldevent",
                   false,
                   {"client-1 error: cmd=formfieldevent kind=syntax"},
                   {}}),
    testsupport::ByName());

// ---------------------------------------------------------------------------------------------
// Objects

INSTANTIATE_TEST_SUITE_P(
    Objects, CommandTableTest,
    ::testing::Values(
        CommandRow{"SelectNoObjects",
                   Deck,
                   "selectobjects ids=",
                   true,
                   {},
                   {"document.setView(0)", "document.selectObjects(\"\")"}},
        CommandRow{"SelectObjectsTakesNoSequence",
                   Deck,
                   "selectobjects ids=1 sequence=4",
                   false,
                   {"client-1 error: cmd=selectobjects kind=syntax"},
                   {}},
        CommandRow{"ObjectPointsWithASequence",
                   Deck,
                   "setobjectpoints id=12 changes=abc sequence=3",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectPoints(12, \"abc\")"}},
        CommandRow{"ObjectPointsWithAnotherToken",
                   Deck,
                   "setobjectpoints id=12 changes=abc extra=1",
                   false,
                   {"client-1 error: cmd=setobjectpoints kind=syntax"},
                   {}},
        CommandRow{"AnIdThatIsNoNumberIsZero",
                   Deck,
                   "setobjectpoints id=abc changes=x",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectPoints(0, \"x\")"}},
        CommandRow{
            "AllSixtyFourBitsOfAnId",
            Deck,
            "cropobject id=18446744073709551615 x1=0 y1=0 x2=10 y2=10",
            true,
            {},
            {"document.setView(0)", "document.cropObject(18446744073709551615, 0, 0, 10, 10)"}},
        CommandRow{"CropInTheWrongOrder",
                   Deck,
                   "cropobject id=7 y1=0 x1=0 x2=10 y2=10",
                   false,
                   {"client-1 error: cmd=cropobject kind=syntax"},
                   {}},
        CommandRow{"GluePointRealsAreRead",
                   Deck,
                   "setobjectgluepoint id=3 at=1 x=1.5 y=abc sequence=2",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectGluePoint(3, 1, 1.5, 0)"}},
        CommandRow{"InsertGluePoint",
                   Deck,
                   "insertobjectgluepoint id=3 x=1.5 y=abc",
                   true,
                   {},
                   {"document.setView(0)", "document.insertObjectGluePoint(3, 1.5, 0)"}},
        CommandRow{"DeleteGluePointReadOnly",
                   ReadOnlyDeck,
                   "deleteobjectgluepoint id=3 at=2",
                   false,
                   {"client-1 error: cmd=deleteobjectgluepoint kind=failure"},
                   {}},
        CommandRow{"MalformedFromReadOnlyIsSyntax",
                   ReadOnlyDeck,
                   "deleteobjectgluepoint id=3",
                   false,
                   {"client-1 error: cmd=deleteobjectgluepoint kind=syntax"},
                   {}},
        CommandRow{
            "ReadOnlyMayMoveHandles",
            ReadOnlyDeck,
            "setobjecthandle id=5 kind=1 polygon=0 point=2 at=-1 x=100 y=200",
            true,
            {},
            {"document.setView(0)", "document.setObjectHandle(5, 1, 0, 2, -1, 100, 200, false)"}},
        CommandRow{"WayOut",
                   Deck,
                   "setobjectgluepointwayout id=3 at=1 way=left",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectGluePointWayOut(3, 1, \"left\")"}},
        CommandRow{"DistanceKeeps",
                   Deck,
                   "setobjectgluepointdistance id=3 at=1 keeps=true",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectGluePointDistance(3, 1, true)"}},
        CommandRow{"DistanceKeepsYes",
                   Deck,
                   "setobjectgluepointdistance id=3 at=1 keeps=yes",
                   false,
                   {"client-1 error: cmd=setobjectgluepointdistance kind=syntax"},
                   {}},
        CommandRow{"FromDownEmpty",
                   Deck,
                   "setobjectgluepointfrom id=3 at=1 down=",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectGluePointFrom(3, 1, true, \"\")"}},
        CommandRow{"FromAcross",
                   Deck,
                   "setobjectgluepointfrom id=3 at=1 across=4",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectGluePointFrom(3, 1, false, \"4\")"}},
        CommandRow{"FromLeft",
                   Deck,
                   "setobjectgluepointfrom id=3 at=1 left=2",
                   false,
                   {"client-1 error: cmd=setobjectgluepointfrom kind=syntax"},
                   {}},
        CommandRow{"Transform",
                   Deck,
                   "setobjecttransform to=a,b as=c sequence=1",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectTransform(\"a,b\", \"c\")"}},
        CommandRow{"ControlPoint",
                   Deck,
                   "setobjectcontrolpoint id=9 at=2 x=-5 y=6 withtheshape=3",
                   true,
                   {},
                   {"document.setView(0)", "document.setObjectControlPoint(9, 2, -5, 6, true)"}},
        CommandRow{
            "HandleWithOrtho",
            Deck,
            "setobjecthandle id=5 kind=1 polygon=0 point=2 at=-1 x=100 y=200 ortho=1",
            true,
            {},
            {"document.setView(0)", "document.setObjectHandle(5, 1, 0, 2, -1, 100, 200, true)"}},
        CommandRow{
            "HandleWithOrthoAndSequence",
            Deck,
            "setobjecthandle id=5 kind=1 polygon=0 point=2 at=-1 x=100 y=200 ortho=1 "
            "sequence=9",
            true,
            {},
            {"document.setView(0)", "document.setObjectHandle(5, 1, 0, 2, -1, 100, 200, true)"}},
        CommandRow{
            "HandleWithASequenceForOrtho",
            Deck,
            "setobjecthandle id=5 kind=1 polygon=0 point=2 at=-1 x=100 y=200 sequence=9",
            true,
            {},
            {"document.setView(0)", "document.setObjectHandle(5, 1, 0, 2, -1, 100, 200, false)"}},
        CommandRow{"HandleWithABadOrtho",
                   Deck,
                   "setobjecthandle id=5 kind=1 polygon=0 point=2 at=-1 x=100 y=200 ortho=x",
                   false,
                   {"client-1 error: cmd=setobjecthandle kind=syntax"},
                   {}},
        CommandRow{"ChildId",
                   Deck,
                   "getchildid any tokens",
                   true,
                   {"client-1 getchildid: id=jailid"},
                   {}}),
    testsupport::ByName());

// ---------------------------------------------------------------------------------------------
// Text and graphic selection

INSTANTIATE_TEST_SUITE_P(
    Selection, CommandTableTest,
    ::testing::Values(
        CommandRow{"SelectTextStart",
                   Letter,
                   "selecttext type=start x=100 y=200",
                   true,
                   {},
                   {"document.setView(0)", "document.setTextSelection(0, 100, 200)"}},
        CommandRow{"SelectTextQuotedEnd",
                   Letter,
                   "selecttext type='end' x=1 y=2",
                   true,
                   {},
                   {"document.setView(0)", "document.setTextSelection(1, 1, 2)"}},
        CommandRow{"SelectTextWithASequence",
                   Letter,
                   "selecttext type=start x=1 y=2 sequence=9",
                   false,
                   {"client-1 error: cmd=selecttext kind=syntax"},
                   {}},
        CommandRow{"SelectTextMiddle",
                   Letter,
                   "selecttext type=middle x=1 y=2",
                   false,
                   {"client-1 error: cmd=selecttext kind=syntax"},
                   {}},
        CommandRow{"WindowSelectText",
                   Letter,
                   "windowselecttext id=7 swap=true x=5 y=6",
                   true,
                   {},
                   {"document.setView(0)", "document.setWindowTextSelection(7, true, 5, 6)"}},
        CommandRow{"WindowSelectTextSwapInCapitalsIsOnlyLogged",
                   Letter,
                   "windowselecttext id=7 swap=True x=5 y=6",
                   false,
                   {},
                   {}},
        CommandRow{"SelectGraphicReset",
                   Deck,
                   "selectgraphic type=reset x=1 y=2",
                   false,
                   {"client-1 error: cmd=selectgraphic kind=syntax"},
                   {}},
        CommandRow{"SelectGraphicEnd",
                   Deck,
                   "selectgraphic type=end x=1 y=2",
                   true,
                   {},
                   {"document.setView(0)", "document.setGraphicSelection(1, 1, 2)"}},
        CommandRow{"InPlaceAreaAtANegativePosition",
                   Deck,
                   "inplaceobjectarea x=-10 y=-20 width=100 height=50",
                   true,
                   {},
                   {"document.setView(0)", "document.setInPlaceObjectArea(-10, -20, 100, 50)"}},
        CommandRow{"InPlaceAreaWithoutWidth",
                   Deck,
                   "inplaceobjectarea x=0 y=0 width=0 height=50",
                   false,
                   {"client-1 error: cmd=inplaceobjectarea kind=syntax"},
                   {}},
        CommandRow{"InPlaceAreaNegativeHeight",
                   Deck,
                   "inplaceobjectarea x=0 y=0 width=5 height=-1",
                   false,
                   {"client-1 error: cmd=inplaceobjectarea kind=syntax"},
                   {}},
        CommandRow{"ResetSelection",
                   Letter,
                   "resetselection",
                   true,
                   {},
                   {"document.setView(0)", "document.resetSelection()"}},
        CommandRow{"ResetSelectionNow",
                   Letter,
                   "resetselection now",
                   false,
                   {"client-1 error: cmd=resetselection kind=syntax"},
                   {}}),
    testsupport::ByName());

// ---------------------------------------------------------------------------------------------
// The view state of the tile ranking

namespace
{

// One tile and the rank expected for it. The session's part, visible area and cursor are the same
// for all rows, so a row says only what differs: the tile's part, its position and its id.
struct RankRow
{
    // Becomes part of the test's name through ByName. GoogleTest accepts only letters, digits and
    // underscores there and wants each name in a suite to be unique.
    const char* name;
    // Kept as text, as the session's own part is, so the two are compared as strings and not as
    // numbers.
    std::string part;
    // The tile's left edge in twips, on the same scale as the visible area. A tile is 3840 twips
    // wide, so 7680 is where the third tile of a row begins.
    int x;
    int y;
    // The rows use -1 for an ordinary tile; 0 and 3 stand for previews, so 0 is already a
    // preview's id and must not be taken for "none".
    int id;
    // Runs from 5 for the tile under the cursor to 0 for a preview. In between come 4 for a tile
    // in or touching the visible area, 3 for one just beside it, 2 for one further off in the same
    // part and 1 for a tile of another part.
    int rank;
};

// Holds no state of its own; it is there to give TEST_P its row type. The body makes the document
// it needs, as the ranking asks for no loaded file.
class TileRankTest : public ::testing::TestWithParam<RankRow>
{
};

} // namespace

// Sets the view state directly and asks for one tile's rank. The rows also fix which rule wins: a
// preview gets 0 even inside the visible area of the current part, another part gets 1 at the same
// place, and the cursor outranks the area.
TEST_P(TileRankTest, RanksByPartCursorAndVisibleArea)
{
    const RankRow& row = GetParam();
    const std::shared_ptr<TVKit> kit = engine().makeKit();
    // Built by hand without a harness, and no temporary file is made for the URL, since nothing
    // here loads the document. The kit is declared first and so outlives the document that uses
    // it.
    Document doc(kit, "jailid", "key", "7", "file:///tmp/x.odt", nullptr, 0);
    ASSERT_TRUE(doc.createSession("1"));
    const std::shared_ptr<ChildSession> session = doc.findSession("1");
    // Part "1" is made the current one, so that a row with part "0" is a tile of another part.
    session->setPartIdForTest("1");
    // The four values are the left, top, right and bottom edges, not a width and a height. The
    // area therefore reaches from 7680 to 15360 both ways, two tiles by two, and a tile that
    // starts at 15360 just touches its right edge.
    session->setClientVisibleAreaForTest({7680, 7680, 15360, 15360});
    // Lies in the tile at 0, 0. That tile ends at 3840, a whole tile short of the visible area, so
    // its rank of 5 can come only from the cursor and not from the area.
    session->setCursorForTest({0, 0, 100, 100});

    // Part, position and id come from the row. The size stays at 256 pixels and 3840 twips, the
    // size on which the distances in the rows are worked out.
    const TileDesc tile(0, row.part, 0, 256, 256, row.x, row.y, 3840, 3840, -1, 0, row.id);
    EXPECT_EQ(row.rank, session->getTilePriority(tile));
}

// The edge rows are measured from 15360. A start at 15361 leaves a gap of 1 and ranks 3; a start
// at 19201 leaves a gap of 3841, one more than a tile's width, and ranks 2. In the last row the
// tile's right edge would be 2147483547 + 3840 = 2147487387, above INT_MAX, so a sum in 32 bits
// would overflow; the tile must still rank as a distant one.
INSTANTIATE_TEST_SUITE_P(
    Tiles, TileRankTest,
    ::testing::Values(RankRow{"AtTheCursor", "1", 0, 0, -1, 5},
                      RankRow{"InTheVisibleArea", "1", 7680, 7680, -1, 4},
                      RankRow{"TouchingTheAreasRightEdge", "1", 15360, 7680, -1, 4},
                      RankRow{"OneTileRightOfTheArea", "1", 15361, 7680, -1, 3},
                      RankRow{"TwoTilesRightOfTheArea", "1", 15360 + 3841, 7680, -1, 2},
                      RankRow{"AnotherPartInTheArea", "0", 7680, 7680, -1, 1},
                      RankRow{"APreviewOfTheSamePart", "1", 7680, 7680, 3, 0},
                      RankRow{"APreviewOfAnotherPart", "0", 7680, 7680, 0, 0},
                      RankRow{"FarBeyondThe32BitRange", "1", INT_MAX - 100, INT_MAX - 100, -1, 2}),
    testsupport::ByName());

// The command gives a position and a size, but the session keeps edges, so the sum of the two can
// leave the range of an int. It must stop at the limit: a sum that wrapped round would put the
// right edge to the left of the left one.
TEST(ViewStateTest, AVisibleAreaBeyondThe32BitRangeStopsAtItsLimit)
{
    TempDocument file;
    const std::shared_ptr<TVKit> kit = engine().makeKit();
    KitHarness harness(kit);
    harness.loadSession("1", file.url());
    const std::shared_ptr<ChildSession> session = harness.document()->findSession("1");

    // Only the first pair spells out its type; the element type of the list is taken from it. In
    // the second pair the right edge would be 2147483000 + 10000 = 2147493000 and becomes INT_MAX,
    // while the bottom would be -2147483000 - 10000 = -2147493000 and becomes INT_MIN. The
    // negative height is accepted, not refused.
    for (const auto& [command, expected] :
         {std::pair<std::string, Util::Rectangle>{"clientvisiblearea x=0 y=0 width=100 height=50",
                                                  {0, 0, 100, 50}},
          {"clientvisiblearea x=2147483000 y=-2147483000 width=10000 height=-10000",
           {2147483000, -2147483000, INT_MAX, INT_MIN}}})
    {
        // Both commands go to the same session, one after the other, so the second also shows that
        // a new area replaces the one before. Its values are what the refused command further down
        // has to leave alone.
        EXPECT_TRUE(session->handleCommand(command.data(), static_cast<int>(command.size())));
        EXPECT_EQ(expected, session->getClientVisibleArea()) << command;
    }
    // A refused command keeps the area.
    const std::string bad = "clientvisiblearea x=1 y=1 width=1";
    // The height is missing. Had the command been applied as far as it could be read, the position
    // would now be 1, 1; the comparison that follows would show it.
    EXPECT_FALSE(session->handleCommand(bad.data(), static_cast<int>(bad.size())));
    // The extra parentheses are needed: the preprocessor splits macro arguments at commas inside
    // braces, and would otherwise see more than two arguments here.
    EXPECT_EQ((Util::Rectangle{2147483000, -2147483000, INT_MAX, INT_MIN}),
              session->getClientVisibleArea());
}

// ---------------------------------------------------------------------------------------------
// Editing with the password to modify

TEST(EditWithPasswordTest, ThePasswordIsOneParameterAndNeverLogged)
{
    // The password holds the characters that separate a query's parameters.
    const TempDocument guarded("guarded.odt", "@modify-password a&b=c%\nText\n");
    const std::shared_ptr<TVKit> kit = engine().makeKit();
    KitHarness harness(kit);
    // Starts before the session is loaded and takes in the trace level too, so the search at the
    // end covers the most detailed lines and not only errors and warnings.
    Log::CaptureForTest capture("trace");
    harness.loadSession("1", guarded.url());
    // The attempts start only after the client has been told that there is a password to modify.
    // Fatal, since without it each of the replies below would mean something else.
    ASSERT_TRUE(harness.waitForFrame("client-1 haspasswordtomodify: true"));
    harness.takeFrames();

    // One password as it stands in the command, still percent-encoded or not, and the whole frame
    // expected in answer to it.
    struct Attempt
    {
        std::string password;
        std::string reply;
    };
    // All attempts run in one session, the refused ones first, so the successes also show that
    // earlier failures do not lock the session out. The third and fourth entries are what would be
    // left of the password if it were cut at its ampersand or its equals sign; both must be wrong.
    // The last two are the same password in two spellings, and the second of them succeeds
    // although editing is already unlocked.
    for (const Attempt& attempt :
         {Attempt{"", "client-1 error: cmd=editwithpassword kind=syntax"},
          Attempt{"%zz", "client-1 error: cmd=editwithpassword kind=syntax"},
          Attempt{"a", "client-1 error: cmd=editwithpassword kind=wrongpassword"},
          Attempt{"a%26b", "client-1 error: cmd=editwithpassword kind=wrongpassword"},
          // Without its percent-encoding, as a client may send it, it is still one value.
          Attempt{"a&b=c%25", "client-1 editwithpassword: success"},
          Attempt{"a%26b%3Dc%25", "client-1 editwithpassword: success"}})
    {
        // Sent through the harness this time, with the "child-1 " prefix, so the command takes the
        // way a client's message takes, and any logging along that way is under test as well.
        harness.send("child-1 editwithpassword password=" + attempt.password);
        // A success has to be awaited before the state is read below, and a reply that does not
        // come ends the test, since the later attempts build on the same session.
        ASSERT_TRUE(harness.waitForFrame(attempt.reply)) << attempt.password;
        // Neighbouring attempts expect the same reply: two syntax errors, two wrong passwords, two
        // successes. If the frames stayed, the second wait of a pair would be met by the reply to
        // the first.
        harness.takeFrames();
    }
    // The outcome is checked on both sides: the session's own flag here, and below it what the
    // engine says about the view. The two could drift apart, with the kit allowing edits that the
    // engine still holds to be read-only.
    const std::shared_ptr<ChildSession> session = harness.document()->findSession("1");
    EXPECT_TRUE(session->isDocPasswordToModifyEntered());
    // A plain pointer taken out of a shared one. It is good only while the harness keeps its
    // document, so it must not be used after the harness is closed.
    TVKitDocument* doc = harness.document()->getOVKitDocument().get();
    EXPECT_EQ("false", engine().getViewSetting(doc, 0, "readonly"));

    // The commands were logged, their passwords not.
    EXPECT_TRUE(capture.contains("editwithpassword password="));
    // The check just above matters for this loop: it shows that the commands did reach the log.
    // Without it, a log that was empty or switched off would pass each of these searches.
    for (const std::string& line : capture.lines())
    {
        // The plain spelling. It would turn up if the value were logged as received from the fifth
        // attempt, or after decoding from the attempts that were sent encoded.
        EXPECT_EQ(std::string::npos, line.find("a&b")) << line;
        // The encoded spelling, which the fourth and the sixth attempt have in common; so one
        // search covers a wrong password and a right one.
        EXPECT_EQ(std::string::npos, line.find("a%26b")) << line;
        // The value that cannot be decoded. It is refused as a syntax error, and the message about
        // that error must not quote it either.
        EXPECT_EQ(std::string::npos, line.find("%zz")) << line;
    }
    // The engine's record of calls is a second place where the password could end up. None of its
    // entries may hold the value in the encoded form the client sent.
    for (const std::string& entry : engine().callLog(kit.get()))
        EXPECT_EQ(std::string::npos, entry.find("a%26b")) << entry;
}

// The password is right in each row, so what differs is only how the engine reacts to it. The
// answer follows the view's read-only setting after the attempt: success where the view has become
// editable, kind=failed where it is still protected. A right password alone is not enough for a
// success.
TEST(EditWithPasswordTest, TheSwitchToEditingDecidesTheAnswer)
{
    struct Row
    {
        const char* name;
        int unlock; ///< TVKIT_TEST_UNLOCK_*
        std::string reply;
        // What the session should remember afterwards. It is true in the rows that succeed and
        // false in the one that stays protected, although the password given there was the right
        // one.
        bool entered;
        // The engine's setting as text, "true" or "false". In these rows it is the opposite of the
        // entered flag.
        std::string readOnly;
        /// The password kept for saving, and whether the kit asked the engine to edit.
        std::string stored;
        // False only where the check has already made the view editable; the kit then has no
        // reason to send the edit command. Where the view stays protected the command is still
        // sent, just without effect.
        bool editDoc;
    };
    // The first and third rows take the same path, check and then edit command, and part only at
    // its end. In the third the password stays stored even though the reply is an error.
    const Row rows[] = {
        {"LiftedByTheEditCommand", TVKIT_TEST_UNLOCK_BY_EDIT, "client-1 editwithpassword: success",
         true, "false", "m0d", true},
        {"LiftedByTheCheckItself", TVKIT_TEST_UNLOCK_BY_CHECK, "client-1 editwithpassword: success",
         true, "false", "", false},
        {"StaysProtected", TVKIT_TEST_UNLOCK_NEVER,
         "client-1 error: cmd=editwithpassword kind=failed", false, "true", "m0d", true},
    };
    // Each row loads a new file with a new kit, because a document once unlocked, or a password
    // once stored, would spoil the row after it.
    for (const Row& row : rows)
    {
        // The three rows share one test, so this puts the row's name on each failure. A failed
        // ASSERT ends the whole test, and the rows after it do not run.
        SCOPED_TRACE(row.name);
        const TempDocument guarded("guarded.odt", "@modify-password m0d\nText\n");
        const std::shared_ptr<TVKit> kit = engine().makeKit();
        KitHarness harness(kit);
        harness.loadSession("1", guarded.url());
        ASSERT_TRUE(harness.waitForFrame("client-1 haspasswordtomodify: true"));
        harness.takeFrames();
        TVKitDocument* doc = harness.document()->getOVKitDocument().get();
        // Needs the loaded document, and has to come before the password is sent, since the mode
        // decides what the check does. Fatal, because with another mode the row's expectations
        // would not apply.
        ASSERT_TRUE(engine().setModifyUnlock(doc, row.unlock));
        // Drops the calls made by the load, so the count at the end of the loop covers this one
        // attempt.
        engine().clearCallLog(kit.get());

        harness.send("child-1 editwithpassword password=m0d");
        // The checks below read state directly from the session, the document and the engine.
        // Waiting for the reply first makes sure that the command has been carried out and not
        // merely sent.
        ASSERT_TRUE(harness.waitForFrame(row.reply));
        const std::shared_ptr<ChildSession> session = harness.document()->findSession("1");
        EXPECT_EQ(row.entered, session->isDocPasswordToModifyEntered());
        EXPECT_EQ(row.readOnly, engine().getViewSetting(doc, 0, "readonly"));
        // This is held by the document, not by the session, unlike the entered flag above.
        EXPECT_EQ(row.stored, harness.document()->getPasswordStateForTest().docPasswordToModify);
        // The text searched for stops in the middle of the call's argument, so the count does not
        // depend on what follows the command's name. It is compared exactly: sending the edit
        // command twice would fail as surely as not sending it.
        EXPECT_EQ(row.editDoc ? 1u : 0u,
                  engine().countCalls(kit.get(), "document.postKemoCommand(\".kemo:EditDoc"));
    }
}

// A fourth kind of refusal, apart from syntax, wrongpassword and failed: with no password to
// compare with, the answer must not suggest that another one might work.
TEST(EditWithPasswordTest, ADocumentWithoutAPasswordToModifyRefusesIt)
{
    const TempDocument plain;
    const std::shared_ptr<TVKit> kit = engine().makeKit();
    KitHarness harness(kit);
    harness.loadSession("1", plain.url());
    // Clears what the load sent, so that the frame found below can only be an answer to the
    // command.
    harness.takeFrames();
    // The value is well formed, so the command passes the syntax check, and the refusal comes from
    // the document and not from the spelling.
    harness.send("child-1 editwithpassword password=x");
    EXPECT_TRUE(harness.waitForFrame("client-1 error: cmd=editwithpassword kind=notallowed"));
}
