// Slide-command vocabulary, lenient tool arguments, and the shape and safety checks of
// transforms.

#include "wsd/AIUtil.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using Poco::JSON::Object;

// Returns the parsed object so that table rows can be written as plain JSON text. A text that does
// not parse fails the running test with that text as the message, but the function still returns
// and the caller goes on with whatever the pointer then holds.
Object::Ptr parse(const std::string& text)
{
    Object::Ptr object;
    // EXPECT and not ASSERT, because the ASSERT macros of GoogleTest return without a value and so
    // compile only in functions returning void.
    EXPECT_TRUE(JsonUtil::parseJSON(text, object)) << text;
    return object;
}

// --- vocabulary ------------------------------------------------------------------------------

TEST(SlideCommandTest, LookupsByBaseName)
{
    // The rows fix how a key is matched: the part before the dot must equal a command name
    // exactly. "SetText.12" and "SetText." both give SetText, and the suffix need not be a number,
    // as "MoveSlide.X" shows. "SetTextX" has no dot and is no prefix match, "settext.1" differs in
    // case, and ".SetText" has nothing before its dot.
    const struct
    {
        const char* key;
        const char* found; // null: none
    } cases[] = {
        {"SetText.1", "SetText"},
        {"SetText.12", "SetText"},
        {"SetText.", "SetText"},
        {"MoveSlide.X", "MoveSlide"},
        {"KemoCommand", "KemoCommand"},
        {"ApplyTemplate", "ApplyTemplate"},
        {"SetSlidePart", "SetSlidePart"},
        {"SetSlideIntent", "SetSlideIntent"},
        {"settext.1", nullptr},
        {"SetTextX", nullptr},
        {".SetText", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
    {
        const AIUtil::SlideCommandSpec* spec = AIUtil::findSlideCommand(c.key);
        if (c.found)
        {
            // ASSERT leaves the test before the next line would read through a null pointer. The
            // rows after a failing one are then not run, whereas a mismatch in the EXPECT checks
            // lets the loop continue.
            ASSERT_NE(nullptr, spec) << c.key;
            EXPECT_EQ(c.found, spec->name) << c.key;
        }
        else
            EXPECT_EQ(nullptr, spec) << c.key;
    }

    // The numbered form must give the same answer as the plain name; otherwise a suffix such as
    // ".2" would change how a command is classed.
    EXPECT_TRUE(AIUtil::isServerOnlySlideCommand("ApplyTemplate"));
    EXPECT_TRUE(AIUtil::isServerOnlySlideCommand("ApplyTemplate.2"));
    // False has more than one meaning here: JumpToSlide is a documented command, while Zoom does
    // not appear in the reference text. A false result therefore says nothing about whether a
    // command exists.
    EXPECT_FALSE(AIUtil::isServerOnlySlideCommand("JumpToSlide"));
    EXPECT_FALSE(AIUtil::isServerOnlySlideCommand("Zoom"));

    // Layout names are compared whole, unlike command keys. A ".1" suffix is not cut off, and case
    // matters.
    EXPECT_TRUE(AIUtil::isKnownLayoutName("AUTOLAYOUT_NONE"));
    EXPECT_FALSE(AIUtil::isKnownLayoutName("AUTOLAYOUT_NONE.1"));
    EXPECT_FALSE(AIUtil::isKnownLayoutName("autolayout_none"));
    EXPECT_FALSE(AIUtil::isKnownLayoutName(""));
}

// Compares the reference character by character, so a change of wording, order or spacing in the
// command or layout descriptions has to be made in this test as well.
TEST(SlideCommandTest, ReferenceTextIsExact)
{
    // The raw string starts right after the parenthesis, so the expected text begins with a line
    // break, and it ends with one too. The \n in the SetText line is a literal backslash and
    // letter, not a break. A closing parenthesis directly followed by a double quote inside the
    // text would end the literal early and would call for a custom delimiter.
    const std::string expected = R"(
Navigation:
- {"JumpToSlide": N} - jump to 0-based slide index; use "last" for last slide
- {"JumpToSlideByName": "name"} - jump to named slide

Slide management (inserts after current slide and jumps to new slide):
- {"InsertMasterSlide": N} - insert slide based on master slide at index N
- {"InsertMasterSlideByName": "name"} - insert slide by master slide name
- {"DeleteSlide": N} - delete slide at index; use "" for current slide
- {"DuplicateSlide": N} - duplicate slide at index; use "" for current
- {"MoveSlide": N} - move current slide to position N
- {"MoveSlide.X": N} - move slide at index X to position N
- {"RenameSlide": "name"} - rename current slide (must be unique)

Layout (applied to current slide):
- {"ChangeLayoutByName": "name"} - set layout by name
- {"ChangeLayout": N} - set layout by numeric ID
Available layouts (use ChangeLayoutByName with these names):
- AUTOLAYOUT_TITLE (id=0) - title + subtitle. Use for opening or closing slides.
- AUTOLAYOUT_TITLE_CONTENT (id=1) - title + one content area below. The default layout for bullet points, text, or a single diagram.
- AUTOLAYOUT_TITLE_2CONTENT (id=3) - title + two content areas side by side. Use for comparisons, pros/cons, or before/after.
- AUTOLAYOUT_TITLE_CONTENT_2CONTENT (id=12) - title + one large content left + two smaller content areas stacked right.
- AUTOLAYOUT_TITLE_CONTENT_OVER_CONTENT (id=14) - title + two content areas stacked vertically. Use when two blocks need equal width.
- AUTOLAYOUT_TITLE_2CONTENT_CONTENT (id=15) - title + two smaller content areas stacked left + one large content right.
- AUTOLAYOUT_TITLE_2CONTENT_OVER_CONTENT (id=16) - title + two content areas side by side over one full-width content area.
- AUTOLAYOUT_TITLE_4CONTENT (id=18) - title + four content areas in a 2x2 grid. Use for dashboards or quadrant layouts.
- AUTOLAYOUT_TITLE_ONLY (id=19) - title only, no content placeholders. Use for section dividers or title cards.
- AUTOLAYOUT_NONE (id=20) - blank slide, no placeholders at all. Use for fully custom or image-only slides.
- AUTOLAYOUT_ONLY_TEXT (id=32) - one centered text area, no title. Use for quotes, key statements, or transition text.
- AUTOLAYOUT_TITLE_6CONTENT (id=34) - title + six content areas in a 3x2 grid.
- AUTOLAYOUT_VTITLE_VCONTENT (id=28) - vertical title + vertical content. For vertical/CJK text.
- AUTOLAYOUT_VTITLE_VCONTENT_OVER_VCONTENT (id=27) - vertical title + two vertical content areas.
- AUTOLAYOUT_TITLE_VCONTENT (id=29) - horizontal title + vertical content below.
- AUTOLAYOUT_TITLE_2VTEXT (id=30) - title + two vertical text columns.

Text content:
- {"SetText.N": "text"} - set text of placeholder N on current slide (0=title, 1=first content, 2=second content, etc.). Use \n for paragraph breaks.
- {"SetNotes": "text"} - set the speaker notes of the current slide

Image generation (inserts AI-generated image into a placeholder):
- {"GenerateImage.N": "prompt"} - generate an image from the text prompt using the AI image provider and insert it into placeholder N on the current slide, replacing the placeholder content. N is the 0-based object index (same as SetText.N). A loading placeholder is inserted immediately when the transform is applied, then the real image progressively replaces it after generation completes. Use descriptive prompts for best results. Example: {"GenerateImage.1": "A modern office building with glass facade at sunset, professional photography"}

Object selection:
- {"MarkObject": N} - select object at index on current slide
- {"UnMarkObject": N} - deselect object at index

Rich text editing:
- {"EditTextObject.N": [...]} - edit text object N with sub-commands:
  - {"SelectText": []} - select all text; [para] selects paragraph; [para,startChar,endPara,endChar] selects range; [para,char] positions cursor
  - {"SelectParagraph": N} - select paragraph N
  - {"InsertText": "text"} - insert/replace text at selection
  - {"KemoCommand": "cmd"} - apply KEMO command to selection
)";
    EXPECT_EQ(expected, AIUtil::slideCommandReference());
    // Equal addresses show that both calls refer to the same string object, so the function must
    // return a reference to one stored text and not build a new one per call.
    EXPECT_EQ(&AIUtil::slideCommandReference(), &AIUtil::slideCommandReference());
}

// --- lenient arguments -----------------------------------------------------------------------

TEST(LenientArgsTest, ObjectsAndArraysOfObjects)
{
    Log::CaptureForTest capture(Log::Level::Error);
    // An array is folded into one object, with later members winning: b is 2 in the first object
    // and 3 in the second, so 3 remains. Array elements that are not objects are skipped, and
    // nested arrays are not opened, which drops the inner b. An array without objects still
    // succeeds and gives an empty object. A JSON string that itself contains JSON is not
    // unwrapped.
    const struct
    {
        const char* text;
        const char* result; // null: false
    } cases[] = {
        {R"({"transform":"x","summary":"s"})", R"({"summary":"s","transform":"x"})"},
        {"Here is the call:\n{\"a\":1}", R"({"a":1})"},
        {R"([{"a":1,"b":2},{"b":3,"c":4}])", R"({"a":1,"b":3,"c":4})"},
        {R"([{"a":1},"x",5,[{"b":2}],null])", R"({"a":1})"},
        {"[]", "{}"},
        {R"(["x",1])", "{}"},
        {R"("{\"a\":1}")", nullptr},
        {"5", nullptr},
        {"null", nullptr},
        {"", nullptr},
        {"{\"a\":", nullptr},
        {"[{\"a\":1}", R"({"a":1})"}, // the object from the first "{" is taken
    };
    for (const auto& c : cases)
    {
        // A second pointer to the same object lets the failure branch prove that args was not
        // redirected. It compares identity only and would not notice members added to that object.
        const Object::Ptr before = new Object();
        Object::Ptr args = before;
        const bool parsed = AIUtil::parseLenientArgs(c.text, args);
        // Stops on a wrong return value, since the comparison below would then look at the wrong
        // kind of result.
        ASSERT_EQ(c.result != nullptr, parsed) << c.text;
        // Success is compared as serialized text, in which members come out sorted by name. That
        // is why the first row expects summary ahead of transform although the input has them the
        // other way round.
        if (c.result)
            EXPECT_EQ(c.result, JsonUtil::stringifyObject(args)) << c.text;
        else
            EXPECT_EQ(before.get(), args.get()) << c.text;
    }
}

// Separates two kinds of refusal. Well-formed JSON of an unusable kind returns false silently,
// while text the parser rejects returns false and logs one error line with the size and the start
// of the text.
TEST(LenientArgsTest, ErrorLineShowsSizeAndHead)
{
    Log::CaptureForTest capture(Log::Level::Error);
    Object::Ptr args = new Object();

    // A valid value of the wrong kind is no parser failure.
    EXPECT_FALSE(AIUtil::parseLenientArgs(R"("{\"a\":1}")", args));
    EXPECT_FALSE(AIUtil::parseLenientArgs("42", args));
    // Has to come before the empty-text call below, which does log a line with this prefix.
    EXPECT_EQ(0u, capture.count("parseLenientArgs"));

    EXPECT_FALSE(AIUtil::parseLenientArgs("", args));
    // One line in total also shows that the two earlier calls logged nothing. The ASSERT protects
    // the access to the first message that follows.
    ASSERT_EQ(1u, capture.lines().size());
    const std::string empty = capture.messages()[0];
    // Only the start and the end of the line are compared, because the wording between them comes
    // from the parser. For empty text the line must end directly after "argsHead=", with size 0.
    EXPECT_TRUE(empty.starts_with("parseLenientArgs: JSON parser threw while parsing tool args: "))
        << empty;
    EXPECT_TRUE(empty.ends_with("; argsSize=0 argsHead=")) << empty;

    // Drops the line from the empty text, so that the count of one and index 0 below refer to the
    // next call.
    capture.clear();
    std::string text;
    // Cycling through the alphabet makes a piece of the text recognizable by its letters. The
    // first 200 characters run from 'a' to 'r' (index 199, and 199 % 26 is 17), whereas the last
    // 200 start with 'u' (800 % 26 is 20), so a head cut from the wrong end would not match.
    for (int i = 0; text.size() < 1000; ++i)
        text += static_cast<char>('a' + i % 26);
    EXPECT_FALSE(AIUtil::parseLenientArgs(text, args));
    ASSERT_EQ(1u, capture.lines().size());
    // The size reported is that of the whole text, 1000, although only its first 200 characters
    // are quoted.
    EXPECT_TRUE(capture.messages()[0].ends_with("; argsSize=1000 argsHead=" + text.substr(0, 200)))
        << capture.messages()[0];
}

// Tests both sides of the size limit: a text of exactly MaxToolArgumentsBytes is parsed, and one
// byte more is refused before parsing.
TEST(LenientArgsTest, OversizedTextIsRefusedUnparsed)
{
    // Captures from Warning upward, where the other tests in this group start at Error, so the
    // count below covers warnings as well.
    Log::CaptureForTest capture(Log::Level::Warning);
    const std::string head = "{\"a\":\"";
    // The filler leaves room for the head and for the two closing characters. With the limit of
    // 1048576 bytes and a head of 6, that makes 1048568 letters, and the total lands exactly on
    // the limit.
    std::string text = head + std::string(AIUtil::MaxToolArgumentsBytes - head.size() - 2, 'x');
    text += "\"}";
    // Guards the arithmetic above. If the text were shorter, the added space below would not cross
    // the limit and the refusal would not be tested.
    ASSERT_EQ(AIUtil::MaxToolArgumentsBytes, text.size());

    Object::Ptr args = new Object();
    EXPECT_TRUE(AIUtil::parseLenientArgs(text, args));
    EXPECT_TRUE(args->has("a"));

    // A leading space keeps the JSON valid, so the size alone can be the reason for the refusal.
    // It also appears as the first character of the logged head.
    text.insert(0, " ");
    // Taken after the successful call, so it points at the object that call left in args. The
    // refused call must leave this very object in place.
    const Object::Ptr before = args;
    EXPECT_FALSE(AIUtil::parseLenientArgs(text, args));
    EXPECT_EQ(before.get(), args.get());
    ASSERT_EQ(1u, capture.lines().size()) << "no parse, so no parser warning";
    EXPECT_TRUE(capture.messages()[0].find("; argsSize=1048577 argsHead= {\"a\":\"xxx") !=
                std::string::npos)
        << capture.messages()[0];
}

// --- transform shape -------------------------------------------------------------------------

struct CheckCase
{
    const char* json;    // null: a null pointer
    const char* message; // null: passes
};

// Runs one check over a table. Validation and safety check share the same signature, where no
// value means the transform passed and a string is the complete message, so both can be handed in
// as a plain function pointer.
void runChecks(const std::vector<CheckCase>& cases,
               std::optional<std::string> (*check)(const Object::Ptr&))
{
    Log::CaptureForTest capture(Log::Level::Error);
    for (const CheckCase& c : cases)
    {
        // A null row skips parsing and passes an empty pointer, which the check has to answer with
        // a message and not dereference.
        const Object::Ptr transform = c.json ? parse(c.json) : Object::Ptr();
        const std::optional<std::string> message = check(transform);
        // Wrapping the literal in an optional string compares the characters and not the pointers.
        // A check that wrongly passes shows up as a mismatch too, since an empty optional equals
        // no text.
        if (c.message)
            EXPECT_EQ(std::optional<std::string>(c.message), message) << (c.json ? c.json : "null");
        else
            EXPECT_EQ(std::nullopt, message) << (c.json ? c.json : "null");
    }
}

// Covers shape alone: a KemoCommand of 5 and a ReplaceText of 5 pass here, although the safety
// check refuses that same KemoCommand. Indexes in the messages count from 0.
TEST(ValidateTransformTest, RulesAndMessages)
{
    // A valid KemoCommand does not excuse a "Transforms" of the wrong type. In the entry with Zoom
    // and Blink, the message names Blink because Poco objects iterate their members in name order
    // by default, not in the order written.
    runChecks(
        {
            {nullptr, "Transform payload is not a JSON object."},
            {"{}",
             R"(Transform must contain a "Transforms" object and/or a top-level "KemoCommand".)"},
            {R"({"KemoCommand":5})", nullptr},
            {R"({"KemoCommand":".kemo:Bold","Transforms":[]})",
             R"("Transforms" must be a JSON object.)"},
            {R"({"Transforms":null})", R"("Transforms" must be a JSON object.)"},
            {R"({"Transforms":{}})", nullptr},
            {R"({"Transforms":{"ReplaceText":5}})", nullptr},
            {R"({"Transforms":{"SlideCommands":[]}})", nullptr},
            {R"({"Transforms":{"SlideCommands":{"SetText.0":"x"}}})",
             R"("SlideCommands" must be a JSON array. Put every slide operation in a single )"
             R"(SlideCommands array.)"},
            {R"({"Transforms":{"SlideCommands":[{"JumpToSlide":0},5]}})",
             "SlideCommands[1] must be a JSON object."},
            {R"({"Transforms":{"SlideCommands":[{}]}})",
             "SlideCommands[0] is empty; each entry needs exactly one command."},
            {R"({"Transforms":{"SlideCommands":[{"SetText.1":"a","SetNotes":"b"}]}})", nullptr},
            {R"({"Transforms":{"SlideCommands":[{"SetText.":"a"},{"ApplyTemplate":"t"}]}})",
             nullptr},
            {R"({"Transforms":{"SlideCommands":[{"Zoom":1,"Blink":2}]}})",
             R"(SlideCommands[0] uses unknown command "Blink". Use only the documented )"
             R"(SlideCommands operations.)"},
            {R"({"Transforms":{"SlideCommands":[{"JumpToSlide":0},{".SetText":"a"}]}})",
             R"(SlideCommands[1] uses unknown command ".SetText". Use only the documented )"
             R"(SlideCommands operations.)"},
            {R"({"Transforms":{"SlideCommands":[{"settext.1":"a"}]}})",
             R"(SlideCommands[0] uses unknown command "settext.1". Use only the documented )"
             R"(SlideCommands operations.)"},
            {R"({"Transforms":{"SlideCommands":[{"settext":"a"}]}})",
             R"(SlideCommands[0] uses unknown command "settext". Use only the documented )"
             R"(SlideCommands operations.)"},
        },
        AIUtil::validateTransform);
}

// --- transform safety ------------------------------------------------------------------------

TEST(TransformSafetyTest, AcceptsTheTaughtForms)
{
    // The safety check must not refuse legitimate input. Command arguments may follow the name
    // after a question mark, as a JSON object with or without a space before it, or in a separate
    // "arguments" member. A path inside SetText passes because it is slide text, whereas the same
    // path as an ApplyTemplate name is refused in the next test.
    runChecks(
        {
            {R"({"KemoCommand":{"name":".kemo:TrackChanges","arguments":{"TrackChanges":)"
             R"({"type":"boolean","value":"true"}}}})",
             nullptr},
            {R"({"KemoCommand":".kemo:Bold"})", nullptr},
            {R"({"Transforms":{"ReplaceText":[{"search":"a","replace":"b"}],)"
             R"("ContentControls.ByIndex.12":{"content":"x"},"ContentControls.ByTag.t":{},)"
             R"("ContentControls.ByAlias.a b":{}}})",
             nullptr},
            {R"({"Transforms":{"SlideCommands":[{"JumpToSlide":2},{"SetText.0":"x"},)"
             R"({"GenerateImage.1":"a cat"},{"KemoCommand":".kemo:CenterPara"},)"
             R"({"KemoCommand":".kemo:CharFontName?CharFontName.FamilyName:string=Serif"},)"
             R"({"EditTextObject.1":[{"SelectText":[0,1,0,4]},{"SelectParagraph":0},)"
             R"({"InsertText":"x"},{"KemoCommand":".kemo:FontHeight {\"FontHeight.Height\":)"
             R"({\"type\":\"float\",\"value\":\"20\"}}"},{"KemoCommand":".kemo:Color{}"},)"
             R"({"KemoCommand":{"name":".kemo:Italic"}}]}]}})",
             nullptr},
            // Arguments of every type, in both forms; names that merely hold a colon or a
            // slash; an image the assistant staged; an allowed command inside a content control.
            {R"({"KemoCommand":".kemo:Color?Color.Color:long=-255&X_1:boolean=true"})", nullptr},
            {R"({"KemoCommand":{"name":".kemo:FontHeight?FontHeight.Height:float=10.5",)"
             R"("arguments":{"FontHeight.Prop":{"type":"short","value":100},"Bold":true}}})",
             nullptr},
            {R"({"KemoCommand":".kemo:CharFontName?CharFontName.FamilyName:string=DejaVu%20Sans"})",
             nullptr},
            {R"({"KemoCommand":".kemo:CharFontName {\"CharFontName.FamilyName\":)"
             R"({\"type\":\"string\",\"value\":\"file:///tmp/user/docs/insertfile/ai_0a1B2c3D_12.png\"}}"})",
             nullptr},
            {R"({"Transforms":{"SlideCommands":[{"ApplyTemplate":"Beehive"},)"
             R"({"JumpToSlideByName":"Intro: the plan"},{"RenameSlide":"Q3/Q4"},)"
             R"({"SetText.0":"file:///etc/passwd is a path"}]}})",
             nullptr},
            {R"({"Transforms":{"ContentControls.ByTag.t":{"content":"x","KemoCommand":".kemo:Bold"}}})",
             nullptr},
        },
        AIUtil::checkTransformSafety);
}

// Each row breaks one rule and expects the complete message, including the place where the problem
// stands. The shared message parts come first, then two helpers that wrap a fragment in a full
// transform, then the table.
TEST(TransformSafetyTest, RefusesOnePerRuleAtEachPlace)
{
    // Starts with the closing quote because rows append it directly to the command name. The
    // reported name stops at the first space, question mark or similar: a SaveAs followed by a
    // JSON object is reported without that object, and " .kemo:Bold" with its leading space is
    // reported as an empty name.
    const std::string notAllowed =
        "\", which is not allowed. Use only the documented .kemo: formatting commands.";
    // Expected for a number, an array, null and an object without "name", at whichever place the
    // command stands.
    const std::string shape = " must be a command text or an object with a \"name\" text.";
    // Also begins with a closing quote. The suffix after the member name is checked as well:
    // ByIndex needs a number, so "ByIndex.x" is refused, and "ByTag." with nothing after the dot
    // is refused too.
    const std::string transformsMember =
        "\". Use only SlideCommands, ReplaceText, ContentControls.ByIndex.<n>, "
        "ContentControls.ByTag.<tag> and ContentControls.ByAlias.<alias>.";
    // Follows a quoted argument name. Values are percent-decoded before this test, so
    // "file%3A%2F%2F" is recognized. Drive letters and "../" paths count as files. A staged image
    // name like ai_0a1B2c3D_12.png passes, but x.png in the same folder does not, nor does a path
    // that continues after ".png".
    const std::string fileOrUrl =
        " a file or a URL, which is not allowed. Commands may name no file.";
    // Covers an array in place of the object, a member with "v" where "value" belongs, a list as a
    // member's value and text that does not parse. A bare value such as "Bold": true is accepted,
    // as the previous test shows.
    const std::string argumentShape =
        " has arguments that are not an object of {\"type\", \"value\"} members.";
    // Used for slide commands whose value is looked up as a name. A colon or slash alone does not
    // trigger it: "Intro: the plan" and "Q3/Q4" pass above.
    const std::string namedFile = " names a file or a URL, which is not allowed. Give the name of "
                                  "a slide, layout, master or design of the document.";
    const std::string top = "The top-level \"KemoCommand\"";
    // Index 1, because the rows using this label put a JumpToSlide first. This shows that the real
    // position is reported and not always 0.
    const std::string entry = "SlideCommands[1] \"KemoCommand\"";
    // The outer index is 0 since editText builds a single slide command, and the inner one is 1
    // since it places a SelectText ahead of the sub-command under test.
    const std::string sub = "SlideCommands[0] \"EditTextObject.1\"[1]";
    const auto slides = [](const std::string& commands)
    { return R"({"Transforms":{"SlideCommands":[)" + commands + "]}}"; };
    // Wraps a sub-command twice. For "5" the slide command becomes
    // {"EditTextObject.1":[{"SelectText":[]},5]}, which slides then puts into the SlideCommands
    // array.
    const auto editText = [&slides](const std::string& subCommand)
    { return slides(R"({"EditTextObject.1":[{"SelectText":[]},)" + subCommand + "]}"); };

    // Holds std::string and not CheckCase, because many messages are joined at run time and a bare
    // character pointer would not keep them alive. Among the rows, a KemoCommand is checked at any
    // depth, even inside SetText or InsertText and with a suffix as in "KemoCommand.2". Encoding
    // is checked before type: "%zz" for a long is reported as badly encoded, not as a wrong
    // number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "Transform payload is not a JSON object."},
        // Members.
        {R"({"Transforms":{},"SaveAs":"/tmp/x"})",
         R"(Transform uses unknown top-level member "SaveAs". Use only "Transforms" and )"
         R"("KemoCommand".)"},
        {R"({"Transforms":[]})", R"("Transforms" must be a JSON object.)"},
        {R"({"Transforms":{"InsertFile":"/etc/passwd"}})",
         "\"Transforms\" uses unknown member \"InsertFile" + transformsMember},
        {R"({"Transforms":{"ContentControls.ByIndex.x":{}}})",
         "\"Transforms\" uses unknown member \"ContentControls.ByIndex.x" + transformsMember},
        {R"({"Transforms":{"ContentControls.ByTag.":{}}})",
         "\"Transforms\" uses unknown member \"ContentControls.ByTag." + transformsMember},
        {R"({"Transforms":{"SlideCommands":"x"}})",
         "\"SlideCommands\" must be a JSON array. Put every slide operation in a single "
         "SlideCommands array."},
        {slides("[]"), "SlideCommands[0] must be a JSON object."},
        // Slide commands.
        {slides(R"({"JumpToSlide":0},{"InsertImage.1":"file:///etc/passwd"})"),
         "SlideCommands[1] uses unknown command \"InsertImage.1\". Use only the documented "
         "SlideCommands operations."},
        {slides(R"({"EditTextObject.1":{"SelectText":[]}})"),
         "SlideCommands[0] \"EditTextObject.1\" must be an array of sub-commands."},
        {editText("5"), sub + " must be a JSON object."},
        {editText(R"({"InsertFile":"/etc/passwd"})"),
         sub + " uses unknown sub-command \"InsertFile\". Use only SelectText, SelectParagraph, "
               "InsertText and KemoCommand."},
        // Engine commands at the three places.
        {R"({"KemoCommand":".kemo:SaveAs {\"URL\":\"file:///tmp/x\"}"})",
         top + " uses the command \".kemo:SaveAs" + notAllowed},
        {R"({"KemoCommand":{"name":"macro:///Lib.Mod.Run"}})",
         top + " uses the command \"macro:///Lib.Mod.Run" + notAllowed},
        {R"({"KemoCommand":5})", top + shape},
        {R"({"KemoCommand":{"arguments":{}}})", top + shape},
        {slides(R"({"JumpToSlide":0},{"KemoCommand":"vnd.tarvel.script:Run?language=Basic"})"),
         entry + " uses the command \"vnd.tarvel.script:Run" + notAllowed},
        {slides(R"({"JumpToSlide":0},{"KemoCommand":".kemo:bold"})"),
         entry + " uses the command \".kemo:bold" + notAllowed},
        {slides(R"({"JumpToSlide":0},{"KemoCommand":[".kemo:Bold"]})"), entry + shape},
        {editText(R"({"KemoCommand":" .kemo:Bold"})"), sub + " uses the command \"" + notAllowed},
        {editText(R"({"KemoCommand":{"name":".kemo:SaveAs"}})"),
         sub + " uses the command \".kemo:SaveAs" + notAllowed},
        {editText(R"({"KemoCommand":null})"), sub + shape},
        // Engine commands wherever else they stand.
        {R"({"Transforms":{"ContentControls.ByTag.x":{"KemoCommand":".kemo:SaveAs"}}})",
         "\"Transforms\" \"ContentControls.ByTag.x\" \"KemoCommand\" uses the command "
         "\".kemo:SaveAs" +
             notAllowed},
        {R"({"Transforms":{"ReplaceText":[{"search":"a","KemoCommand.2":{"name":".kemo:Save"}}]}})",
         "\"Transforms\" \"ReplaceText\"[0] \"KemoCommand.2\" uses the command \".kemo:Save" +
             notAllowed},
        {slides(R"({"SetText.0":{"x":[{"KemoCommand":"macro:///A.B.C"}]}})"),
         "SlideCommands[0] \"SetText.0\" \"x\"[0] \"KemoCommand\" uses the command "
         "\"macro:///A.B.C" +
             notAllowed},
        {editText(R"({"InsertText":{"KemoCommand":".kemo:SaveAs"}})"),
         sub + " \"InsertText\" \"KemoCommand\" uses the command \".kemo:SaveAs" + notAllowed},
        // Arguments, in the name of either form, as a JSON object or as "arguments".
        {R"({"KemoCommand":{"name":".kemo:Bold?URL=file:///etc/passwd"}})",
         top + " gives \"URL\"" + fileOrUrl},
        {R"({"KemoCommand":".kemo:Bold {\"URL\":\"file:///etc/passwd\"}"})",
         top + " gives \"URL\"" + fileOrUrl},
        {R"({"KemoCommand":{"name":".kemo:Bold","arguments":{"URL":{"type":"string",)"
         R"("value":"https://example.com/x"}}}})",
         top + " gives \"URL\"" + fileOrUrl},
        {R"({"KemoCommand":".kemo:CharFontName?N:string=file%3A%2F%2F%2Fetc%2Fpasswd"})",
         top + " gives \"N\"" + fileOrUrl},
        {R"({"KemoCommand":".kemo:CharFontName?N=C:\\x.ttf"})", top + " gives \"N\"" + fileOrUrl},
        {R"({"KemoCommand":".kemo:CharFontName?N=../../x"})", top + " gives \"N\"" + fileOrUrl},
        {R"({"KemoCommand":".kemo:CharFontName?N=file:///tmp/user/docs/insertfile/x.png"})",
         top + " gives \"N\"" + fileOrUrl},
        {R"({"KemoCommand":".kemo:CharFontName?N=file:///tmp/user/docs/insertfile/ai_0a1b2c3d_1.png/x"})",
         top + " gives \"N\"" + fileOrUrl},
        {R"({"KemoCommand":".kemo:Color?Color:long=%zz"})",
         top + " has an argument \"Color\" whose value is not percent-encoded."},
        {R"({"KemoCommand":".kemo:Color?Color"})",
         top + " has an argument \"Color\" without a value."},
        {R"({"KemoCommand":".kemo:Color?Color.Color:long=red"})",
         top + " gives \"Color.Color\" a value that is not a whole number."},
        {R"({"KemoCommand":".kemo:FontHeight?H:float=1e9"})",
         top + " gives \"H\" a value that is not a number."},
        {R"({"KemoCommand":".kemo:TrackChanges?T:boolean=yes"})",
         top + " gives \"T\" a value that is not true or false."},
        {R"({"KemoCommand":".kemo:Color?Color:any=1"})",
         top + " gives \"Color\" the unknown type \"any\". Use string, long, boolean or float."},
        {R"({"KemoCommand":".kemo:Color?1x=1"})",
         top + " has an argument with the invalid name \"1x\"."},
        {R"({"KemoCommand":{"name":".kemo:CharFontName","arguments":{"N":{"type":"string",)"
         R"("value":"a\u0000b"}}}})",
         top + " gives \"N\" a value with a control character."},
        {R"({"KemoCommand":{"name":".kemo:Bold","arguments":[1]}})", top + argumentShape},
        {R"({"KemoCommand":{"name":".kemo:Bold","arguments":{"B":{"type":"boolean","v":1}}}})",
         top + argumentShape},
        {R"({"KemoCommand":".kemo:Bold {\"B\":[true]}"})", top + argumentShape},
        {R"({"KemoCommand":".kemo:Bold {nope"})", top + argumentShape},
        {R"({"KemoCommand":{"name":".kemo:Bold","url":"file:///x"}})",
         top + " has the member \"url\"; a command object holds only \"name\" and \"arguments\"."},
        // Slide commands that look a name up.
        {slides(R"({"ApplyTemplate":"file:///etc/passwd"})"),
         "SlideCommands[0] \"ApplyTemplate\"" + namedFile},
        {slides(R"({"JumpToSlide":0},{"InsertMasterSlideByName":"/etc/x.otp"})"),
         "SlideCommands[1] \"InsertMasterSlideByName\"" + namedFile},
        {slides(R"({"ChangeLayoutByName":"vnd.tarvel.script:Run"})"),
         "SlideCommands[0] \"ChangeLayoutByName\"" + namedFile},
    };
    Log::CaptureForTest capture(Log::Level::Error);
    for (const auto& [json, message] : cases)
    {
        Object::Ptr transform;
        // The text "null" stands for a missing transform: it is not parsed, and the pointer stays
        // empty.
        if (json != "null")
        {
            // A typing mistake in a row's JSON stops the test here with the text shown, so it
            // cannot be mistaken for a result of the safety check.
            ASSERT_TRUE(JsonUtil::parseJSON(json, transform)) << json;
        }
        EXPECT_EQ(std::optional<std::string>(message), AIUtil::checkTransformSafety(transform))
            << json;
    }
}

TEST(ToolArgumentTest, ControlCharactersAreEscapedOnlyInsideStrings)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"a\":\"l1\nl2\"}", "{\"a\":\"l1\\nl2\"}"},
        {"{\"a\":\"t\tr\r\"}", "{\"a\":\"t\\tr\\r\"}"},
        {"{\n\"a\":\t1}", "{\n\"a\":\t1}"},
        // An escaped backslash ends before the quote: the string closes there.
        {"{\"a\":\"x\\\\\",\n\"b\":\"1\n2\"}", "{\"a\":\"x\\\\\",\n\"b\":\"1\\n2\"}"},
        // An escaped quote keeps the string open.
        {"{\"a\":\"q\\\"\tz\"}", "{\"a\":\"q\\\"\\tz\"}"},
        {"{\"a\":\"\\\\\\\"\n\"}", "{\"a\":\"\\\\\\\"\\n\"}"},
        {"", ""},
    };
    for (const auto& [given, repaired] : cases)
    {
        EXPECT_EQ(repaired, AIUtil::escapeControlsInStrings(given)) << given;
        // Empty text is returned unchanged but is no JSON object, so the parse below would fail
        // for it.
        if (!given.empty())
        {
            // JSON forbids raw control characters within strings, so parsing the result shows that
            // the repair yields valid text and not just the expected characters.
            EXPECT_TRUE(JsonUtil::parseObject(repaired)) << repaired;
        }
    }
}

TEST(ToolArgumentTest, CellsRangesAndFilters)
{
    // A single cell also counts as a range, so a row with true, false would be contradictory.
    // Limits show in neighbouring rows: three column letters pass and four fail, seven row digits
    // pass and eight fail, and row 0 is refused. Dollar signs, spaces, commas and sheet names with
    // spaces or non-ASCII letters are refused in both modes.
    const std::vector<std::tuple<std::string, bool, bool>> cases = {
        // text, as a cell, as a range
        {"B2", true, true},          {"XFD1048576", true, true},    {"Sheet_2!A1", true, true},
        {"A1:D100", false, true},    {"Data!A1:B2", false, true},   {"", false, false},
        {"A0", false, false},        {"1A", false, false},          {"ABCD1", false, false},
        {"A12345678", false, false}, {"$A$1", false, false},        {"A1:", false, false},
        {"A1:B2:C3", false, false},  {"!A1", false, false},         {"My Sheet!A1", false, false},
        {"a!b!A1", false, false},    {"A1 filter=x", false, false}, {"A1&formula=1", false, false},
        {"A1,B2", false, false},     {"\xC3\xA4!A1", false, false},
    };
    for (const auto& [text, cell, range] : cases)
    {
        // The second parameter says whether a range is allowed; with false, "A1:D100" must be
        // refused.
        EXPECT_EQ(cell, AIUtil::isCellReference(text, false)) << text;
        EXPECT_EQ(range, AIUtil::isCellReference(text, true)) << text;
    }
    EXPECT_TRUE(AIUtil::isFilterName("text"));
    EXPECT_TRUE(AIUtil::isFilterName("contentcontrol"));
    // The refused names are empty or contain a comma, a space, a digit or a non-ASCII letter. In
    // the last one the hex escape ends only because 't' is no hex digit; a letter from a to f
    // there would become part of the escape.
    for (const char* bad : {"", "text,range:A1", "text x", "slides1", "te\xC3\xA4t"})
        EXPECT_FALSE(AIUtil::isFilterName(bad)) << bad;

    // Blanks around the array are accepted, and elements may be of mixed kinds.
    EXPECT_EQ(2u, AIUtil::parseArray(" [1, {\"a\":2}] ")->size());
    // A second value after the array is refused, so "[1] [2]" does not yield its first part. An
    // object, a string, a cut-off array and empty text give a null pointer as well, which callers
    // have to test before use.
    for (const char* bad : {"{}", "[1] [2]", "[1,", "\"x\"", ""})
        EXPECT_TRUE(AIUtil::parseArray(bad).isNull()) << bad;
}

} // namespace
