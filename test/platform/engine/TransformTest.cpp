// The stand-in engine's transforms: a table of payloads over a small deck and a letter, with the
// document they leave (in the plain format), their result and the current slide; an entry that
// cannot be applied leaves the document as it was.

#include "platform/engine/Transform.hpp"
#include "test/CaseNames.hpp"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <string>

using tvengine::Content;
using tvengine::DocumentType;

namespace
{

// Slides count from 0. Intro has a layout and the objects 0 and 1; Middle and End have a name and
// nothing else, which matters for images: Intro refuses one on object 2, while Middle takes one on
// object 3. The text must be just what formatContent writes, since the refused payloads are
// checked against it.
const std::string Deck = "@slide Intro\n"
                         "@layout AUTOLAYOUT_TITLE\n"
                         "@object 0\n"
                         "Welcome\n"
                         "@object 1\n"
                         "Hello world\n"
                         "@slide Middle\n"
                         "@slide End\n";

// The first line has "cat" as a word, inside a longer word and with a capital, to tell the search
// options apart. Two controls share the tag "who" under different aliases, so a change by tag
// reaches both and a change by alias one.
const std::string Letter = "cat catalog Cat\n"
                           "Due {{due|Date|soon}}, {{who|Name|Ann}} and {{who|Other|Bob}}.\n";

// Stands for the starting text in the "after" column, so a row cannot use it to expect a document
// that ends up empty.
constexpr const char* Unchanged = "";

// The rows fill these fields by position, so a new field has to go into each row at the same
// place.
struct TransformRow
{
    const char* name;
    DocumentType type;
    const std::string* file;
    const char* payload;
    std::string after;  ///< the document afterwards; Unchanged when as it was
    std::string result; ///< the result text
    // Counted from 0 after the last command. The refused payloads expect 0, the slide the test
    // starts on.
    int currentSlide;
};

class TransformTest : public ::testing::TestWithParam<TransformRow>
{
};

// The warnings go between the brackets as they are, so a caller passes them quoted and escaped as
// JSON. A success can carry some: a search text that is not found is reported without failing the
// transform.
std::string ok(const std::string& warnings = "")
{
    return R"({"success":true,"warnings":[)" + warnings + "]}";
}

// Takes one warning, already quoted and escaped as JSON, like the argument of ok.
std::string failed(const std::string& warning)
{
    return R"({"success":false,"warnings":[)" + warning + "]}";
}

/// The failure of an image whose URL names no file directly inside the insert-file folder.
std::string notAFile(const std::string& entry, const std::string& name)
{
    // The opening quote is added here and the closing one ends the last literal, so the entry
    // comes without quotes. The name is given as the URL has it: "..%2Fdeck.tvp" is refused for
    // the slash it decodes to, but is reported undecoded.
    return failed('"' + entry + R"(: the image \"file:///tmp/user/docs/insertfile/)" + name +
                  R"(\" does not name one file of the folder file:///tmp/user/docs/insertfile/")");
}

} // namespace

// Parses the row's file afresh, applies the payload once and checks the result, the document, the
// current slide and the origins. These are EXPECTs, so a wrong result text does not hide what
// happened to the document.
TEST_P(TransformTest, LeavesTheDocumentAndSaysSo)
{
    const TransformRow& row = GetParam();
    // Not const, as the transform changes the content in place; a failing one therefore has to put
    // back what its earlier entries did. In the UnknownCommand row, SetText.0 has come before the
    // entry that fails, and "Welcome" must still be there.
    Content content = tvengine::parseContent(*row.file, row.type, "file");
    // The root of each payload has to be a JSON object, as extract throws for another type and the
    // row would fail before any transform ran.
    const auto payload = Poco::JSON::Parser().parse(row.payload).extract<Poco::JSON::Object::Ptr>();
    // The 0 is the slide to start on, so commands that name no slide work on Intro until one moves
    // the current slide. In LayoutTextAndNotes the jump to 1 comes first, and the layout, texts
    // and notes all go to Middle.
    const tvengine::TransformOutcome outcome = tvengine::applyTransform(content, payload, 0);
    // Compared as a whole, so wording and entry number count. The number is that of the command in
    // its list, from 0, and an edit within an object adds its own: "SlideCommands[0]:
    // EditTextObject.0[0]". There "Welcome" has 7 characters, so position 0:7 is its end and 0:8
    // does not exist.
    EXPECT_EQ(row.result, outcome.resultText());
    // Without a text of its own, the row is held to its starting file. The others show the order
    // of the commands: ReplaceText first makes "cat catalog Cat" into "dog dogalog Cat", and the
    // second search, for whole words in any case, then finds just "Cat" and gives "dog dogalog x".
    EXPECT_EQ(row.after.empty() ? *row.file : row.after, tvengine::formatContent(content));
    // The current slide follows its slide when others move. In DuplicateMoveAndRename the copy is
    // current at 1; moving slide 0 to 2 shifts it to 0, and the rename still reaches the copy. The
    // jump to End then goes to 3, and moving that slide to 0 takes the current slide along.
    // InsertImageAt names its own slide and leaves the current one alone.
    EXPECT_EQ(row.currentSlide, outcome.currentSlide);
    // One origin for each part the document now has, also after a failure. InsertAndDelete goes
    // from three slides to four, to three and to four again, so it must end with four origins.
    EXPECT_EQ(content.parts.size(), outcome.origins.size());
}

// Later commands see what earlier ones did. In InsertAndDelete the new slide takes index 1 and
// becomes current, so SetText.0 writes to it and DeleteSlide 2 removes Middle, which had been 1.
// Names keep counting past a deletion: the second new slide is "Slide 5" although it is the
// fourth. In EditTextObject, inserting "there\nfriend" over "world" splits the paragraph, so
// SelectParagraph 1 finds "friend" and formats 1:0-1:6. In a picture's description, "%" is stored
// as %25 and a line feed as %0A, which keeps it on one line.
INSTANTIATE_TEST_SUITE_P(
    Payloads, TransformTest,
    ::testing::Values(
        TransformRow{"LayoutTextAndNotes", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"JumpToSlide":1},
                        {"ChangeLayoutByName":"AUTOLAYOUT_TITLE_CONTENT"},{"SetText.0":"Plan"},
                        {"SetText.1":"a\nb"},{"SetNotes":"say it"},{"ChangeLayout":19}]}})",
                     "@slide Intro\n@layout AUTOLAYOUT_TITLE\n@object 0\nWelcome\n@object 1\n"
                     "Hello world\n@slide Middle\n@layout AUTOLAYOUT_TITLE_ONLY\n@object 0\nPlan\n"
                     "@object 1\na\nb\n@notes\nsay it\n@slide End\n",
                     ok(), 1},
        TransformRow{"InsertAndDelete", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"InsertMasterSlideByName":"Title Only"},
                        {"SetText.0":"New"},{"DeleteSlide":2},{"JumpToSlide":"last"},
                        {"InsertMasterSlide":4}]}})",
                     "@slide Intro\n@layout AUTOLAYOUT_TITLE\n@object 0\nWelcome\n@object 1\n"
                     "Hello world\n@slide Slide 4\n@layout AUTOLAYOUT_TITLE_ONLY\n@object 0\nNew\n"
                     "@slide End\n@slide Slide 5\n@layout AUTOLAYOUT_NONE\n",
                     ok(), 3},
        TransformRow{"DuplicateMoveAndRename", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"DuplicateSlide":""},{"MoveSlide.0":2},
                        {"RenameSlide":"First copy"},{"JumpToSlideByName":"End"},
                        {"MoveSlide":0}]}})",
                     "@slide End\n@slide First copy\n@layout AUTOLAYOUT_TITLE\n@object 0\nWelcome\n"
                     "@object 1\nHello world\n@slide Middle\n@slide Intro\n@layout "
                     "AUTOLAYOUT_TITLE\n@object 0\nWelcome\n@object 1\nHello world\n",
                     ok(), 0},
        TransformRow{"EditTextObject", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"EditTextObject.1":[
                        {"SelectText":[0,6,0,11]},{"InsertText":"there\nfriend"},
                        {"SelectText":[0,0,0,5]},{"KemoCommand":".kemo:Bold"},
                        {"SelectParagraph":1},{"KemoCommand":".kemo:FontHeight {\"FontHeight.Height\":20}"}]}]}})",
                     "@slide Intro\n@layout AUTOLAYOUT_TITLE\n@object 0\nWelcome\n@object 1\n"
                     "Hello there\nfriend\n@format 1/0:0-0:5 .kemo:Bold\n@format 1/1:0-1:6 "
                     ".kemo:FontHeight {\"FontHeight.Height\":20}\n@slide Middle\n@slide End\n",
                     ok(), 0},
        TransformRow{
            "MarksTemplatePartAndIntent", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"MarkObject":0},{"MarkObject":1},
                        {"UnMarkObject":1},{"KemoCommand":".kemo:CenterPara"},
                        {"ApplyTemplate":"Harbour Blue"},{"SetSlidePart":"opening"},
                        {"SetSlideIntent":"hook"},{"JumpToSlide":2},
                        {"KemoCommand":{"name":".kemo:LeftPara"}},{"GenerateImage.3":"a cat"}]}})",
            "@template Harbour Blue\n@slide Intro\n@layout AUTOLAYOUT_TITLE\n@part "
            "opening\n@intent hook\n@object 0\nWelcome\n@object 1\nHello world\n@format "
            "0/* .kemo:CenterPara\n@slide Middle\n@slide End\n@object 3\n\xEF\xBF\xBCimage "
            "loading\n@format * .kemo:LeftPara\n",
            ok(), 2},
        // As the server inserts pictures: a placeholder on the current slide, then the
        // picture itself on its slide and object; the current slide stays.
        TransformRow{"InsertImages", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[
                        {"InsertImage.1":"file:///tmp/user/docs/insertfile/ai-loading-placeholder.png"},
                        {"InsertImageAt.0.1":{"url":"file:///tmp/user/docs/insertfile/ai_3F09A1C2_0.png",
                                              "alt":"A harbour  at dusk, 50% grey\nwide"}},
                        {"InsertImageAt.2.0":{"url":"file:///tmp/user/docs/insertfile/ai_3F09A1C2_1.png"}},
                        {"InsertImageAt.1.3":"file:///tmp/user/docs/insertfile/my%20photo.png"}]}})",
                     "@slide Intro\n@layout AUTOLAYOUT_TITLE\n@object 0\nWelcome\n@object 1\n"
                     "Hello world\n@image 1 file:///tmp/user/docs/insertfile/ai_3F09A1C2_0.png A "
                     "harbour  at dusk, 50%25 grey%0Awide\n@slide Middle\n@image 3 "
                     "file:///tmp/user/docs/insertfile/my%20photo.png\n@slide End\n@image 0 "
                     "file:///tmp/user/docs/insertfile/ai_3F09A1C2_1.png\n",
                     ok(), 0},
        // Every refused picture fails its entry and leaves the document as it was.
        TransformRow{
            "ImageFromTheWeb", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"SetText.0":"Hi"},
                        {"InsertImage.1":"http://example.com/a.png"}]}})",
            Unchanged,
            failed(
                R"("SlideCommands[1]: InsertImage.1: the image \"http://example.com/a.png\" is not in the folder file:///tmp/user/docs/insertfile/")"),
            0},
        TransformRow{
            "ImageElsewhere", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":"file:///tmp/user/docs/a.png"}]}})",
            Unchanged,
            failed(
                R"("SlideCommands[0]: InsertImage.1: the image \"file:///tmp/user/docs/a.png\" is not in the folder file:///tmp/user/docs/insertfile/")"),
            0},
        TransformRow{
            "ImageClimbsOut", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImageAt.0.1":"file:///tmp/user/docs/insertfile/../deck.tvp"}]}})",
            Unchanged, notAFile("SlideCommands[0]: InsertImageAt.0.1", "../deck.tvp"), 0},
        TransformRow{
            "ImageInASubFolder", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":"file:///tmp/user/docs/insertfile/sub/a.png"}]}})",
            Unchanged, notAFile("SlideCommands[0]: InsertImage.1", "sub/a.png"), 0},
        TransformRow{
            "ImageEncodedSlash", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":"file:///tmp/user/docs/insertfile/..%2Fdeck.tvp"}]}})",
            Unchanged, notAFile("SlideCommands[0]: InsertImage.1", "..%2Fdeck.tvp"), 0},
        TransformRow{
            "ImageEncodedParent", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":"file:///tmp/user/docs/insertfile/%2e%2E"}]}})",
            Unchanged, notAFile("SlideCommands[0]: InsertImage.1", "%2e%2E"), 0},
        TransformRow{
            "ImageEmptyName", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":"file:///tmp/user/docs/insertfile/"}]}})",
            Unchanged, notAFile("SlideCommands[0]: InsertImage.1", ""), 0},
        TransformRow{
            "ImageNameWithALineFeed", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":"file:///tmp/user/docs/insertfile/a%0A.png"}]}})",
            Unchanged, notAFile("SlideCommands[0]: InsertImage.1", "a%0A.png"), 0},
        TransformRow{
            "ImageNameWithABlank", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":"file:///tmp/user/docs/insertfile/a b.png"}]}})",
            Unchanged, notAFile("SlideCommands[0]: InsertImage.1", "a b.png"), 0},
        TransformRow{
            "ImageOnNoSlide", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImageAt.3.0":"file:///tmp/user/docs/insertfile/a.png"}]}})",
            Unchanged, failed(R"("SlideCommands[0]: no slide 3")"), 0},
        TransformRow{
            "ImageOnNoObject", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImageAt.0.2":"file:///tmp/user/docs/insertfile/a.png"}]}})",
            Unchanged, failed(R"("SlideCommands[0]: slide 0 has no object 2")"), 0},
        TransformRow{
            "ImageWithoutObjectIndex", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImageAt.1":"file:///tmp/user/docs/insertfile/a.png"}]}})",
            Unchanged,
            failed(
                R"("SlideCommands[0]: \"InsertImageAt.1\" needs a slide and an object index: \"InsertImageAt.<s>.<n>\"")"),
            0},
        TransformRow{
            "ImageWithoutIndex", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage":"file:///tmp/user/docs/insertfile/a.png"}]}})",
            Unchanged,
            failed(R"("SlideCommands[0]: \"InsertImage\" needs an object index after \".\"")"), 0},
        TransformRow{
            "ImageOfANumber", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":5}]}})", Unchanged,
            failed(R"("SlideCommands[0]: InsertImage.1 needs a URL or {\"url\", \"alt\"}")"), 0},
        TransformRow{"ImageWithoutUrl", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"InsertImage.1":{"alt":"a cat"}}]}})",
                     Unchanged, failed(R"("SlideCommands[0]: InsertImage.1 needs a \"url\" text")"),
                     0},
        TransformRow{
            "ImageAltNotText", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"InsertImage.1":{"url":"file:///tmp/user/docs/insertfile/a.png","alt":3}}]}})",
            Unchanged, failed(R"("SlideCommands[0]: InsertImage.1: \"alt\" is not a text")"), 0},
        TransformRow{"UnknownCommand", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"SetText.0":"Hi"},{"Zoom":2}]}})",
                     Unchanged, failed(R"("SlideCommands[1]: unknown command \"Zoom\"")"), 0},
        TransformRow{"NoPlaceholder", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"SetText.2":"Hi"}]}})", Unchanged,
                     failed(R"("SlideCommands[0]: slide 0 has no object 2")"), 0},
        TransformRow{"NoIndex", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"SetText":"Hi"}]}})", Unchanged,
                     failed(R"("SlideCommands[0]: \"SetText\" needs an object index after \".\"")"),
                     0},
        TransformRow{"NoSuchSlide", DocumentType::Presentation, &Deck,
                     R"({"Transforms":{"SlideCommands":[{"JumpToSlide":3}]}})", Unchanged,
                     failed(R"("SlideCommands[0]: no slide 3")"), 0},
        TransformRow{
            "BadSelection", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"EditTextObject.0":[{"SelectText":[0,8]}]}]}})",
            Unchanged, failed(R"("SlideCommands[0]: EditTextObject.0[0]: no position 0:8")"), 0},
        TransformRow{
            "EngineCommandNotAllowed", DocumentType::Presentation, &Deck,
            R"({"Transforms":{"SlideCommands":[{"KemoCommand":".kemo:SaveAs"}]}})", Unchanged,
            failed(R"("SlideCommands[0]: \".kemo:SaveAs\" is not a formatting command")"), 0},
        TransformRow{"ReplaceText", DocumentType::Text, &Letter,
                     R"({"Transforms":{"ReplaceText":[{"search":"cat","replace":"dog"},
                        {"search":"CAT","replace":"x","matchCase":false,"wholeWords":true},
                        {"search":"zebra","replace":"y"}]}})",
                     "dog dogalog x\nDue {{due|Date|soon}}, {{who|Name|Ann}} and "
                     "{{who|Other|Bob}}.\n",
                     ok(R"("ReplaceText[2]: no match for \"zebra\"")"), 0},
        TransformRow{"ContentControlsAndTrackChanges", DocumentType::Text, &Letter,
                     R"({"Transforms":{"ContentControls.ByTag.who":{"content":"Cy"},
                        "ContentControls.ByIndex.0":{"content":"May"}},
                        "KemoCommand":{"name":".kemo:TrackChanges","arguments":{"TrackChanges":{"type":"boolean","value":"true"}}}})",
                     "cat catalog Cat\nDue {{due|Date|May}}, {{who|Name|Cy}} and "
                     "{{who|Other|Cy}}.\n@format * .kemo:TrackChanges "
                     "{\"TrackChanges\":{\"type\":\"boolean\",\"value\":\"true\"}}\n",
                     ok(), 0},
        TransformRow{"NoContentControl", DocumentType::Text, &Letter,
                     R"({"Transforms":{"ContentControls.ByAlias.Name":{"content":"Di"},
                        "ContentControls.ByAlias.Nobody":{"content":"Di"}}})",
                     Unchanged,
                     failed(R"("ContentControls.ByAlias.Nobody: no content control matches")"), 0},
        TransformRow{"SlideCommandsInText", DocumentType::Text, &Letter,
                     R"({"Transforms":{"SlideCommands":[]}})", Unchanged,
                     failed(R"("Transforms: \"SlideCommands\" does not apply to this document")"),
                     0},
        TransformRow{"Neither", DocumentType::Text, &Letter, R"({"Other":1})", Unchanged,
                     failed(R"("The transform has neither \"Transforms\" nor \"KemoCommand\"")"),
                     0}),
    testsupport::ByName());
