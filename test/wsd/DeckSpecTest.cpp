// Slide decks: outline and slide checks, text measures and emphasis, the slide prompt, the slide
// commands of a written slide and the image commands of a transform.

#include "wsd/DeckSpec.hpp"

#include "wsd/AIUtil.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"

#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using DeckSpec::DeckBudgets;
using Poco::JSON::Array;
using Poco::JSON::Object;

// A parse failure is reported with its text but does not stop the test: the caller gets whatever
// the parser left in `object`, which starts out null.
Object::Ptr parse(const std::string& text)
{
    Object::Ptr object;
    EXPECT_TRUE(JsonUtil::parseJSON(text, object)) << text;
    return object;
}

// Indent 0 gives compact output on one line. Poco's Object keeps its members sorted by name unless
// told otherwise, so expected strings in these tests list them alphabetically, such as "alt"
// before "prompt".
std::string json(const Poco::Dynamic::Var& value)
{
    std::ostringstream os;
    Poco::JSON::Stringifier::stringify(value, os, 0);
    return os.str();
}

// ASCII only, so `count` is at once the number of bytes, of characters and of UTF-16 units. That
// lets the limit tests hit a boundary exactly.
std::string letters(std::size_t count)
{
    return std::string(count, 'a');
}

const std::string Emoji = "\xF0\x9F\x98\x80"; // U+1F600: two UTF-16 units

/// Expected: none when `message` is empty.
void expectMessage(const std::string& message, const std::optional<std::string>& actual,
                   const std::string& input)
{
    // An empty `message` stands for nullopt. A validator that returned a present but empty string
    // would still fail here.
    if (message.empty())
        EXPECT_EQ(std::nullopt, actual) << input;
    else
        EXPECT_EQ(std::optional<std::string>(message), actual) << input;
}

// --- outline checks --------------------------------------------------------------------------

std::string entry(const std::string& part, const std::string& intent, const std::string& title,
                  const std::string& extra = {})
{
    // The arguments are pasted in without escaping, so they must already be valid inside a JSON
    // string. `extra` brings its own leading comma, as in `,"gist":"..."`.
    return R"({"part":")" + part + R"(","intent":")" + intent + R"(","title":")" + title + '"' +
           extra + '}';
}

std::string outline(const std::vector<std::string>& entries)
{
    std::string slides;
    for (const std::string& e : entries)
        slides += (slides.empty() ? "" : ",") + e;
    return R"({"title":"Deck","slides":[)" + slides + "]}";
}

TEST(DeckOutlineTest, ChecksAndMessages)
{
    const std::string body = entry("body", "bullets", "Why now");
    // Thirty entries sit exactly on the default slide limit and must pass; one more must be
    // refused with the count that was found.
    const std::vector<std::string> thirty(30, body);
    std::vector<std::string> thirtyOne = thirty;
    thirtyOne.push_back(body);
    // Messages about a bad part or intent carry this short prefix. Once both are accepted, the
    // prefix also names the intent, as in `Slide 1 (intent "section"): `.
    const std::string shortPrefix = "Slide 1: ";

    // Rows with an empty message are accepted outlines. Lengths count UTF-16 units: 199 letters
    // plus the emoji make 201 and are refused, though that is only 200 characters. A title of
    // spaces passes because it is not empty, and the number 2024 passes because it is read as
    // text. The over-long deck title is reported even though that outline has no slides, so the
    // deck title is checked before the slides.
    const struct
    {
        std::string json;
        std::string message;
    } cases[] = {
        {outline(thirty), ""},
        {outline(thirtyOne), "An outline may have at most 30 slides, found 31."},
        {R"({"title":")" + letters(201) + R"("})", "The deck title exceeds 200 characters."},
        {R"({"slides":{}})", "Outline must have a \"slides\" array."},
        {R"({"slides":"x"})", "Outline must have a \"slides\" array."},
        {R"({"slides":[]})", "An outline needs at least one slide."},
        {R"({"slides":[)" + body + "," + body + R"(,"x"]})", "Slide 3 must be a JSON object."},
        {R"({"slides":[)" + body + "]}", ""}, // no deck title
        {outline({entry("Body", "bullets", "T")}),
         shortPrefix + "\"part\" must be one of opening, divider, body, closing."},
        {outline({entry("body", "Bullets", "T")}),
         shortPrefix + "\"intent\" must be one of title, agenda, bullets, two-column, "
                       "comparison, quote, big-number, image, section, closing."},
        {outline({entry("opening", "bullets", "T")}),
         "Slide 1 (intent \"bullets\"): this intent needs the part \"body\", because only a body "
         "slide has room for its content. Set \"part\" to \"body\", or use the intent \"title\", "
         "\"section\" or \"closing\"."},
        {outline({entry("body", "title", "T"), entry("opening", "closing", "T")}), ""},
        {outline({entry("body", "section", "")}),
         "Slide 1 (intent \"section\"): \"title\" is required and must be a non-empty string."},
        {outline({entry("body", "section", "   ")}), ""},
        {outline({entry("body", "section", letters(200))}), ""},
        {outline({entry("body", "section", letters(199) + Emoji)}),
         "Slide 1 (intent \"section\"): title exceeds 200 characters."},
        {R"({"slides":[{"part":"body","intent":"title","title":2024}]})", ""},
        {outline({entry("body", "title", "T", R"(,"gist":")" + letters(300) + '"')}), ""},
        {outline({body, entry("body", "title", "T", R"(,"gist":")" + letters(301) + '"')}),
         "Slide 2 (intent \"title\"): gist exceeds 300 characters."},
    };
    for (const auto& c : cases)
        expectMessage(c.message, DeckSpec::validateOutline(parse(c.json), DeckBudgets()), c.json);

    // A null object cannot come from a row's JSON text, so it is passed directly.
    expectMessage("Outline must be a JSON object with a \"slides\" array.",
                  DeckSpec::validateOutline(Object::Ptr(), DeckBudgets()), "null");

    // The limit and the number in the message both come from the budgets: with 2 allowed, 3 slides
    // are refused and the message says 2, not the default 30.
    DeckBudgets two;
    two.maxSlides = 2;
    expectMessage("An outline may have at most 2 slides, found 3.",
                  DeckSpec::validateOutline(parse(outline({body, body, body})), two), "3 of 2");
}

// --- slide checks ----------------------------------------------------------------------------

TEST(DeckSlideTest, ChecksAndMessages)
{
    // Part and title are valid for every slide made here, so a row fails only through its intent
    // or through `rest`, the remaining members without a leading comma.
    const auto slide = [](const std::string& intent, const std::string& rest)
    {
        return R"({"part":"body","intent":")" + intent + R"(","title":"T")" +
               (rest.empty() ? "" : "," + rest) + '}';
    };
    const auto bullets = [](const std::string& items)
    { return R"({"kind":"bullets","items":[)" + items + "]}"; };
    // `value` is raw JSON, so a string needs its own quotes. That also allows a bare 5, which a
    // text block accepts as the text "5".
    const auto text = [](const std::string& value)
    { return R"({"kind":"text","text":)" + value + '}'; };
    const auto blocks = [](const std::vector<std::string>& list)
    {
        std::string all;
        for (const std::string& b : list)
            all += (all.empty() ? "" : ",") + b;
        return R"("blocks":[)" + all + ']';
    };
    // The prefix counts slides from 1, while validateSlide() takes an index from 0; the rows all
    // pass index 0.
    const std::string b1 = "Slide 1 (intent \"bullets\"): ";
    const std::string bigNumber = "Slide 1 (intent \"big-number\"): ";
    const std::string image = "Slide 1 (intent \"image\"): ";
    const std::string figure =
        "the text block holds only the figure, on one line and at most 12 characters, such as "
        "\"40%\" or \"4,210\". Say what the figure means in the slide title.";
    const std::string needsImage =
        "an image slide needs an \"image\" object with a non-empty \"brief\" and \"alt\".";
    const std::string goodImage = R"("image":{"brief":"a lighthouse","alt":"Lighthouse"})";

    // Item length is measured without the emphasis markers. "**Key** point" has 13 characters but
    // shows as the 9 of "Key point" and passes this budget; "**Key** points" shows 10 and fails.
    DeckBudgets nine;
    nine.maxItemLength = 9;

    // The rows also fix which problem is reported first and where a limit lies. An image slide
    // with a block is told about the block, not about its missing image. Absent "blocks" count as
    // none, but an explicit null is refused as not being an array. A figure may have 12 characters
    // and not 13, and only a line feed breaks the one-line rule; a carriage return does not. An
    // "image" member on a bullets slide is ignored.
    const struct
    {
        std::string json;
        std::string message;
        // The default lets a row leave the budgets out; only the rows about a shorter item limit
        // name them.
        DeckBudgets budgets = {};
    } cases[] = {
        {slide("section", ""), ""},
        {slide("bullets", ""), b1 + "needs exactly 1 bullets block(s), found 0."},
        {slide("bullets", R"("blocks":{})"), b1 + "\"blocks\" must be an array."},
        {slide("bullets", R"("blocks":null)"), b1 + "\"blocks\" must be an array."},
        {slide("title", blocks({text("\"a\""), text("\"b\"")})),
         "Slide 1 (intent \"title\"): allows at most 1 block(s), found 2."},
        {slide("title", blocks({bullets("\"a\"")})),
         "Slide 1 (intent \"title\"): needs exactly 0 bullets block(s), found 1."},
        {slide("section", blocks({text("\"a\"")})),
         "Slide 1 (intent \"section\"): allows at most 0 block(s), found 1."},
        {slide("image", blocks({text("\"a\"")})) /* before the image is looked at */,
         image + "allows at most 0 block(s), found 1."},
        {slide("two-column", blocks({bullets("\"a\""), text("\"b\"")})),
         "Slide 1 (intent \"two-column\"): needs exactly 2 bullets block(s), found 1."},
        {slide("bullets", blocks({"5"})), b1 + "block 1 must be an object."},
        {slide("bullets", blocks({R"({"kind":"Bullets","items":["a"]})"})),
         b1 + "block \"kind\" must be \"bullets\" or \"text\"."},
        {slide("bullets", blocks({R"({"items":["a"]})"})),
         b1 + "block \"kind\" must be \"bullets\" or \"text\"."},
        {slide("bullets", blocks({R"({"kind":"bullets"})"})),
         b1 + "a bullets block needs a non-empty \"items\" array."},
        {slide("bullets", blocks({bullets("")})),
         b1 + "a bullets block needs a non-empty \"items\" array."},
        {slide("bullets", blocks({bullets(R"("1","2","3","4","5","6")")})), ""},
        {slide("bullets", blocks({bullets(R"("1","2","3","4","5","6","7")")})),
         b1 + "a bullets block may list at most 6 items, found 7."},
        {slide("bullets", blocks({bullets(R"("a",5)")})),
         b1 + "every bullet item must be a string."},
        {slide("bullets", blocks({bullets("null")})), b1 + "every bullet item must be a string."},
        {slide("bullets", blocks({bullets(R"("")")})), b1 + "a bullet item must not be empty."},
        {slide("bullets", blocks({bullets("\"**" + letters(200) + "**\"")})), ""},
        {slide("bullets", blocks({bullets('"' + letters(201) + '"')})),
         b1 + "a bullet item exceeds 200 characters."},
        {slide("bullets", blocks({bullets(R"("**Key** point")")})), "", nine},
        {slide("bullets", blocks({bullets(R"("**Key** points")")})),
         b1 + "a bullet item exceeds 9 characters.", nine},
        {slide("quote", blocks({text("5")})), ""},
        {slide("quote", blocks({text("\"line one\\nline two\"")})), ""},
        {slide("quote", blocks({text("\"\"")})),
         "Slide 1 (intent \"quote\"): a text block needs a non-empty \"text\" string."},
        {slide("quote", blocks({text('"' + letters(201) + '"')})),
         "Slide 1 (intent \"quote\"): a text block exceeds 200 characters."},
        {slide("big-number", blocks({text("\"40%\"")})), ""},
        {slide("big-number", blocks({text("\"**4,210**\"")})), ""},
        {slide("big-number", blocks({text("\"123456789012\"")})), ""},
        {slide("big-number", blocks({text("\"1234567890123\"")})), bigNumber + figure},
        {slide("big-number", blocks({text("\"4,210\\nusers\"")})), bigNumber + figure},
        {slide("big-number", blocks({text("\"4,210\\rusers\"")})), ""},
        {slide("image", ""), image + needsImage},
        {slide("image", R"("image":"a lighthouse")"), image + needsImage},
        {slide("image", R"("image":{"brief":"a lighthouse","alt":""})"), image + needsImage},
        {slide("image", goodImage), ""},
        {slide("image", R"("image":{"brief":"b","alt":")" + letters(201) + "\"}"),
         image + "image alt text exceeds 200 characters."},
        {slide("image", R"("image":{"brief":")" + letters(8001) + R"(","alt":"a"})"),
         image + "image brief exceeds 8000 characters."},
        {slide("bullets", blocks({bullets("\"a\"")}) + R"(,"image":{})"), ""},
        {slide("section", R"("notes":")" + letters(8000) + '"'), ""},
        {slide("section", R"("notes":")" + letters(8001) + '"'),
         "Slide 1 (intent \"section\"): notes exceed 8000 characters."},
    };
    for (const auto& c : cases)
        expectMessage(c.message, DeckSpec::validateSlide(parse(c.json), 0, c.budgets), c.json);

    // Index 1 is reported as slide 2, both for a slide with content errors and for a null one.
    expectMessage("Slide 2 (intent \"bullets\"): needs exactly 1 bullets block(s), found 0.",
                  DeckSpec::validateSlide(parse(slide("bullets", "")), 1, DeckBudgets()),
                  "index 1");
    expectMessage("Slide 2 must be a JSON object.",
                  DeckSpec::validateSlide(Object::Ptr(), 1, DeckBudgets()), "null");
    // A missing part gets the same message as an unknown one, and it is reported before the intent
    // is considered.
    expectMessage(
        "Slide 1: \"part\" must be one of opening, divider, body, closing.",
        DeckSpec::validateSlide(parse(R"({"intent":"title","title":"T"})"), 0, DeckBudgets()),
        "no part");
}

// The text opens with two line feeds, so it forms a paragraph of its own when appended to other
// text. Its 30 slides and 6 items are the limits at which the outline and slide tests above place
// their boundary rows.
TEST(DeckSlideTest, LimitsText)
{
    EXPECT_EQ("\n\nLimits: at most 30 slides, at most 6 items per bullets block, and keep each "
              "item short. Do not prefix items with \"- \"; bullet markers are added for you, so "
              "put only the items themselves in each block.",
              DeckSpec::limitsText(DeckBudgets()));
}

// --- text measures ---------------------------------------------------------------------------

TEST(DeckTextTest, StringFieldReadsAnyType)
{
    // Null, a missing member and a null object all read as "", so callers cannot tell them apart.
    // Scalars become their JSON spelling, and arrays and objects become compact JSON text. This
    // leniency is what lets a numeric title or text block pass the checks above.
    const Object::Ptr object =
        parse(R"({"n":2024,"t":true,"f":false,"z":null,"a":[1,"x"],"o":{"k":1},"s":"text"})");
    EXPECT_EQ("2024", DeckSpec::stringField(object, "n"));
    EXPECT_EQ("true", DeckSpec::stringField(object, "t"));
    EXPECT_EQ("false", DeckSpec::stringField(object, "f"));
    EXPECT_EQ("", DeckSpec::stringField(object, "z"));
    EXPECT_EQ("", DeckSpec::stringField(object, "missing"));
    EXPECT_EQ(R"([1,"x"])", DeckSpec::stringField(object, "a"));
    EXPECT_EQ(R"({"k":1})", DeckSpec::stringField(object, "o"));
    EXPECT_EQ("text", DeckSpec::stringField(object, "s"));
    EXPECT_EQ("", DeckSpec::stringField(Object::Ptr(), "s"));
}

// Malformed bytes must neither stop the count nor make it read beyond the buffer. The lead byte
// decides how many bytes belong together, and a character counts 2 only when its value reaches
// 0x10000. So F0 9F followed by "a" is one unit: the lead asks for three more bytes, gets the two
// that are left and ends up below 0x10000.
TEST(DeckTextTest, Utf16LengthCountsCodeUnits)
{
    // Two literals are split before "a" because a hex escape takes every hex digit that follows;
    // written in one piece, the letter would become part of the escape.
    const struct
    {
        std::string bytes;
        std::uint64_t units;
    } cases[] = {
        {"", 0},
        {letters(199) + Emoji, 201},
        {"\xC3\xA9", 1},     // two-byte character
        {"\xE2\x82\xAC", 1}, // three-byte character
        {Emoji, 2},
        {"\x80", 1}, // lone continuation byte
        {"\xFF"
         "a",
         2},          // byte that opens nothing
        {"a\xF0", 2}, // four-byte lead at the end: value below 0x10000
        {"\xF0\x9F\x98", 1},
        {"\xF4\x80\x80", 1}, // cut short: the three bytes there are stay below 0x10000
        {"\xC3", 1},
        {"\xF0\x9F"
         "a",
         1}, // the lead takes the next bytes whatever they are
    };
    for (const auto& c : cases)
    {
        // An exact-size heap copy, so a read past the end is caught by the address sanitizer.
        const std::vector<char> exact(c.bytes.begin(), c.bytes.end());
        // For the empty row data() may be a null pointer, which is passed on with size 0. The size
        // is explicit because the buffer has no terminating zero.
        EXPECT_EQ(c.units, DeckSpec::utf16Length(exact.data(), exact.size())) << c.bytes;
    }
}

// A span gives start and end (exclusive) in the text left after removing the markers, in UTF-16
// units. "Sales grew " is 11 units long, so "40%" is 11 to 14. The emoji takes two units and the
// space one, so the "x" after them is 3 to 4.
TEST(DeckTextTest, EmphasisMarkers)
{
    constexpr bool B = true;
    constexpr bool I = true;
    constexpr bool _ = false;
    using Span = DeckSpec::StyleSpan;
    // Markers may overlap, and a new span starts wherever the style changes. "*a **b* c**" gives
    // italic 0 to 2, both 2 to 3 and bold 3 to 5, with no gap and no overlap. Markers that style
    // nothing stay in the text, such as the spaced asterisk in "2 * 3", an opening pair that never
    // closes, or a run of four.
    const struct
    {
        std::string input;
        std::string text;
        std::vector<Span> spans;
    } cases[] = {
        {"Sales grew **40%** this *year*",
         "Sales grew 40% this year",
         {{11, 14, B, _}, {20, 24, _, I}}},
        {"***Key*** point", "Key point", {{0, 3, B, I}}},
        {"**bold *both* bold**", "bold both bold", {{0, 5, B, _}, {5, 9, B, I}, {9, 14, B, _}}},
        {"*a **b* c**", "a b c", {{0, 2, _, I}, {2, 3, B, I}, {3, 5, B, _}}},
        {"2 * 3 = 6", "2 * 3 = 6", {}},
        {"**unclosed", "**unclosed", {}},
        {"a ****b**** c", "a ****b**** c", {}},
        {"***a*", "a", {{0, 1, _, I}}},
        {"**a****b**", "a****b", {{0, 6, B, _}}},
        {"**a** **b**", "a b", {{0, 1, B, _}, {2, 3, B, _}}},
        {"****", "****", {}},
        {"**", "**", {}},
        {"", "", {}},
        {Emoji + " *x*", Emoji + " x", {{3, 4, _, I}}},
        {"\xC3\xA9 *x*", "\xC3\xA9 x", {{2, 3, _, I}}},
        {"\xE2\x82\xAC *x*", "\xE2\x82\xAC x", {{2, 3, _, I}}},
        {"\x80*x*", "\x80x", {{1, 2, _, I}}},
    };
    for (const auto& c : cases)
    {
        const DeckSpec::StyledText styled = DeckSpec::parseEmphasis(c.input);
        EXPECT_EQ(c.text, styled.text) << c.input;
        EXPECT_EQ(c.spans, styled.spans) << c.input;
    }
}

TEST(DeckTextTest, ParagraphsAndEmphasisCommands)
{
    // Paragraphs are joined with a line feed, but a span counts from the start of its own
    // paragraph. "Proven" is therefore paragraph 1, 0 to 6, and not an offset into the joined
    // text.
    const DeckSpec::StyledParagraphs styled =
        DeckSpec::parseParagraphs({"Fast *and* cheap", "**Proven**"});
    EXPECT_EQ("Fast and cheap\nProven", styled.text);
    const std::vector<DeckSpec::ParagraphSpan> spans = {{0, 5, 8, false, true},
                                                        {1, 0, 6, true, false}};
    EXPECT_EQ(spans, styled.spans);

    // Poco's smart pointer takes ownership of the array. The calls below append to this one list,
    // so the expected JSON also checks their order.
    Array::Ptr commands = new Array();
    DeckSpec::addEmphasisCommands(commands, 1, styled.spans);
    DeckSpec::addEmphasisCommands(commands, 2, {}); // no spans: no command
    // Text that is bold and italic gets one selection followed by both commands, bold first,
    // instead of being selected twice.
    DeckSpec::addEmphasisCommands(commands, 3, DeckSpec::parseParagraphs({"***x***"}).spans);
    // This form addresses the object without a text range: its SelectText list is empty, where a
    // span writes paragraph, start, paragraph, end.
    DeckSpec::addTextObjectCommand(commands, 0, ".kemo:Bold");
    EXPECT_EQ(R"([{"EditTextObject.1":[{"SelectText":[0,5,0,8]},{"KemoCommand":".kemo:Italic"},)"
              R"({"SelectText":[1,0,1,6]},{"KemoCommand":".kemo:Bold"}]},)"
              R"({"EditTextObject.3":[{"SelectText":[0,0,0,1]},{"KemoCommand":".kemo:Bold"},)"
              R"({"KemoCommand":".kemo:Italic"}]},)"
              R"({"EditTextObject.0":[{"SelectText":[]},{"KemoCommand":".kemo:Bold"}]}])",
              json(commands));

    EXPECT_EQ("", DeckSpec::parseParagraphs({}).text);
    // Empty paragraphs keep their line, otherwise the later ones would be numbered wrongly: here
    // "*a*" must stay paragraph 1. No paragraphs at all give an empty text.
    const DeckSpec::StyledParagraphs withEmpty = DeckSpec::parseParagraphs({"", "*a*", ""});
    EXPECT_EQ("\na\n", withEmpty.text);
    EXPECT_EQ((std::vector<DeckSpec::ParagraphSpan>{{1, 0, 1, false, true}}), withEmpty.spans);
}

// The whole sentence is compared, including the space before the full stop after the gist. The
// numbers are used as given: 3 of 12 is printed as it is, so the caller passes a position counted
// from 1.
TEST(DeckTextTest, SlidePrompt)
{
    const Object::Ptr slide =
        parse(R"({"part":"body","intent":"bullets","title":"Why now","gist":"market timing"})");
    EXPECT_EQ("Write slide 3 of 12. part: body; intent: bullets; title: Why now; gist: market "
              "timing . Provide the blocks this intent expects.",
              DeckSpec::buildSlidePrompt(slide, 3, 12, ""));
    // A reason for rejection adds a closing request and is inserted unchanged, line feed included.
    // An empty reason, as above, adds nothing.
    EXPECT_EQ("Write slide 1 of 2. part: body; intent: bullets; title: Why now; gist: market "
              "timing . Provide the blocks this intent expects. Your previous attempt was "
              "rejected: too long\nand more. Fix exactly that.",
              DeckSpec::buildSlidePrompt(slide, 1, 2, "too long\nand more"));

    // A missing gist and an empty one must give the same prompt. The two spaces after "gist:" are
    // the ordinary separators with nothing between them.
    const std::string noGist = "Write slide 1 of 1. part: closing; intent: closing; title: End; "
                               "gist:  . Provide the blocks this intent expects.";
    EXPECT_EQ(noGist,
              DeckSpec::buildSlidePrompt(
                  parse(R"({"part":"closing","intent":"closing","title":"End"})"), 1, 1, ""));
    EXPECT_EQ(noGist, DeckSpec::buildSlidePrompt(
                          parse(R"({"part":"closing","intent":"closing","title":"End","gist":""})"),
                          1, 1, ""));
}

// --- slide commands --------------------------------------------------------------------------

/// The slide commands of a transform, one "name=value" (the value as JSON) per command.
std::vector<std::string> commandsOf(const std::string& transform)
{
    std::vector<std::string> list;
    // Both members have to be present: Poco's pointer throws when a null one is dereferenced, so a
    // malformed transform fails the test instead of looking like an empty list.
    const Array::Ptr commands =
        parse(transform)->getObject("Transforms")->getArray("SlideCommands");
    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        const Object::Ptr command = commands->getObject(static_cast<unsigned>(i));
        // A command object with several members yields one entry for each, in the order of
        // getNames().
        for (const std::string& name : command->getNames())
            list.push_back(name + '=' + json(command->get(name)));
    }
    return list;
}

// Passing the command through json() adds the quotes and escapes any inside it. The font height
// command needs this, as it carries a JSON object within its own string.
std::string editText(int object, const std::string& command)
{
    return "EditTextObject." + std::to_string(object) + R"(=[{"SelectText":[]},{"KemoCommand":)" +
           json(command) + "}]";
}

// Object 0 is the title; the blocks of a slide are numbered from 1.
const std::string BoldTitle = editText(0, ".kemo:Bold");

// The defaults describe the first slide of a deck without a design template or an image style.
std::vector<std::string> build(const std::string& slide, int slidesBuilt = 0,
                               const DeckSpec::SlideStyle& style = {})
{
    return commandsOf(DeckSpec::buildSlideTransform(parse(slide), slidesBuilt, style));
}

TEST(DeckSlideCommandsTest, BulletsSlide)
{
    const std::string slide = R"({"part":"body","intent":"bullets","title":"Why *now*",)"
                              R"("blocks":[{"kind":"bullets","items":["Cheap","**Fast**"]}]})";
    // The expected order is layout, texts with the emphasis of each, formatting of whole objects,
    // then part and intent. Emphasis in the title is only stripped: "Why *now*" becomes "Why now"
    // without an italic command. "Fast" is the second item, so its selection runs from paragraph
    // 1, 0 to paragraph 1, 4.
    const std::vector<std::string> first = {
        R"(ChangeLayoutByName="AUTOLAYOUT_TITLE_CONTENT")",
        R"(SetText.0="Why now")",
        R"(SetText.1="Cheap\nFast")",
        R"(EditTextObject.1=[{"SelectText":[1,0,1,4]},{"KemoCommand":".kemo:Bold"}])",
        BoldTitle,
        editText(1, ".kemo:DefaultBullet"),
        R"(SetSlidePart="body")",
        R"(SetSlideIntent="bullets")",
    };
    EXPECT_EQ(first, build(slide));

    // With a slide already built, the transform first goes to the last slide and inserts a new one
    // after it; what follows is the same. The first slide of a deck needs neither step, because it
    // fills the slide that is there.
    std::vector<std::string> second = first;
    second.insert(second.begin(), {R"(JumpToSlide="last")", "InsertMasterSlide=0"});
    EXPECT_EQ(second, build(slide, 1));

    // With a design template the title keeps the template's look.
    std::vector<std::string> templated = first;
    // Index 4 is BoldTitle in the list above. Adding a command before it there means changing this
    // index too.
    templated.erase(templated.begin() + 4);
    EXPECT_EQ(templated, build(slide, 0, {true, "ignored without an image"}));
}

// Object numbers follow the blocks that are used, starting at 1. In the mixed slide below, the
// chart and the 5 are passed over, so the second text is object 2. "a\n\n*b*" has an empty
// paragraph in the middle, which puts "b" in paragraph 2. In "x\r\n**y**" the carriage return
// stays with "x", and "y" begins paragraph 1.
TEST(DeckSlideCommandsTest, BlocksNumberTheirObjects)
{
    EXPECT_EQ((std::vector<std::string>{
                  R"(ChangeLayoutByName="AUTOLAYOUT_TITLE_2CONTENT")",
                  R"(SetText.0="Options")",
                  R"(SetText.1="a")",
                  R"(SetText.2="b")",
                  BoldTitle,
                  editText(1, ".kemo:DefaultBullet"),
                  editText(2, ".kemo:DefaultBullet"),
                  R"(SetSlidePart="body")",
                  R"(SetSlideIntent="two-column")",
              }),
              build(R"({"part":"body","intent":"two-column","title":"Options","blocks":[)"
                    R"({"kind":"bullets","items":["a"]},{"kind":"bullets","items":["b"]}]})"));

    // Unlisted kinds and non-objects take no number; text splits at line feeds only.
    EXPECT_EQ((std::vector<std::string>{
                  R"(ChangeLayoutByName="AUTOLAYOUT_TITLE")",
                  R"(SetText.0="T")",
                  R"(SetText.1="a\n\nb")",
                  R"(EditTextObject.1=[{"SelectText":[2,0,2,1]},{"KemoCommand":".kemo:Italic"}])",
                  R"(SetText.2="x\r\ny")",
                  R"(EditTextObject.2=[{"SelectText":[1,0,1,1]},{"KemoCommand":".kemo:Bold"}])",
                  BoldTitle,
                  R"(SetSlidePart="opening")",
                  R"(SetSlideIntent="title")",
              }),
              build(R"({"part":"opening","intent":"title","title":"T","blocks":[)"
                    R"({"kind":"text","text":"a\n\n*b*"},{"kind":"chart"},5,)"
                    R"({"kind":"text","text":"x\r\n**y**"}]})"));

    // Items that cannot be read as text are left out; the others still count.
    EXPECT_EQ(R"(SetText.1="1\ntrue\nz")",
              build(R"({"part":"body","intent":"bullets","title":"T","blocks":[)"
                    R"({"kind":"bullets","items":[1,null,true,"z"]}]})")[2]);
}

TEST(DeckSlideCommandsTest, BigNumberImageAndNotes)
{
    // The text of a big number gets a font height and centring instead of the bullet command.
    // These apply to the whole object, while the bold from "**4,210**" is a separate selection of
    // its 5 characters.
    EXPECT_EQ((std::vector<std::string>{
                  R"(ChangeLayoutByName="AUTOLAYOUT_TITLE_CONTENT")",
                  R"(SetText.0="Users")",
                  R"(SetText.1="4,210")",
                  R"(EditTextObject.1=[{"SelectText":[0,0,0,5]},{"KemoCommand":".kemo:Bold"}])",
                  BoldTitle,
                  editText(1, ".kemo:FontHeight "
                              R"({"FontHeight.Height":{"type":"float","value":"120"}})"),
                  editText(1, ".kemo:CenterPara"),
                  R"(SetSlidePart="body")",
                  R"(SetSlideIntent="big-number")",
              }),
              build(R"({"part":"body","intent":"big-number","title":"Users",)"
                    R"("blocks":[{"kind":"text","text":"**4,210**"}]})"));

    // The picture takes object 1, where another slide has its first block. The image style is
    // appended to the brief as ". Style: ..."; without one the prompt is the brief alone, as the
    // next check shows. Notes lose their emphasis markers and get no formatting command.
    const std::string imageSlide =
        R"({"part":"body","intent":"image","title":"Coast","notes":"*Breathe*",)"
        R"("image":{"brief":"A lighthouse","alt":"Lighthouse at dusk"}})";
    EXPECT_EQ((std::vector<std::string>{
                  R"(ChangeLayoutByName="AUTOLAYOUT_TITLE_CONTENT")",
                  R"(SetText.0="Coast")",
                  R"(GenerateImage.1={"alt":"Lighthouse at dusk","prompt":"A lighthouse. )"
                  R"(Style: Soft pastels"})",
                  R"(SetNotes="Breathe")",
                  BoldTitle,
                  R"(SetSlidePart="body")",
                  R"(SetSlideIntent="image")",
              }),
              build(imageSlide, 0, {false, "Soft pastels"}));
    // Index 2 is the command after the layout and the title text. It has to change if another
    // command is put before the image.
    EXPECT_EQ(R"(GenerateImage.1={"alt":"Lighthouse at dusk","prompt":"A lighthouse"})",
              build(imageSlide)[2]);

    // No image object, or an image on another intent, gives no image command; empty notes no
    // notes command.
    for (const std::string& slide :
         {std::string(R"({"part":"body","intent":"image","title":"T","notes":""})"),
          std::string(R"({"part":"body","intent":"quote","title":"T",)"
                      R"("image":{"brief":"b","alt":"a"}})")})
    {
        // Looks at every command and not at a fixed position, so an unwanted command is found
        // wherever it appears.
        for (const std::string& command : build(slide))
        {
            EXPECT_FALSE(command.starts_with("GenerateImage")) << slide;
            EXPECT_FALSE(command.starts_with("SetNotes")) << slide;
        }
    }
}

TEST(DeckSlideCommandsTest, NullSlideAndUnknownIntent)
{
    // A null slide gives a transform with an empty command list, still valid JSON. The 3 slides
    // already built do not add a jump.
    EXPECT_EQ(R"({"Transforms":{"SlideCommands":[]}})",
              DeckSpec::buildSlideTransform(Object::Ptr(), 3, {}));
    // An unlisted intent has no layout, so no slide is inserted and no text is set. After earlier
    // slides only the jump to the last one is left; for the first slide there is nothing at all.
    EXPECT_EQ((std::vector<std::string>{R"(JumpToSlide="last")"}),
              build(R"({"part":"body","intent":"chart","title":"T"})", 2));
    EXPECT_TRUE(build(R"({"part":"body","intent":"chart","title":"T"})", 0).empty());
}

TEST(DeckSlideCommandsTest, NormalizedOutline)
{
    // Only the known members survive: "extra" and "blocks" are dropped, and so is the 7, which is
    // not a slide. In titles and gists each control character becomes one space, so
    // "Q3\r\nresults" gets two. Part and intent are copied unchanged, the missing gist becomes ""
    // and the number 2024 becomes text.
    const Object::Ptr normalized = DeckSpec::normalizeOutline(
        parse(R"({"title":"Deck\nQ3","extra":1,"slides":[)"
              R"({"part":"bo\ndy","intent":"ti\rtle","title":"Q3\r\nresults","gist":"a\u0000b",)"
              R"("blocks":[]},7,{"part":"closing","intent":"closing","title":2024}]})"));
    EXPECT_EQ(R"({"slides":[{"gist":"a b","intent":"ti\rtle","part":"bo\ndy",)"
              R"("title":"Q3  results"},{"gist":"","intent":"closing","part":"closing",)"
              R"("title":"2024"}],"title":"Deck Q3"})",
              JsonUtil::stringifyObject(normalized));

    // Null input, and below it a "slides" member that is no array, still give an object with both
    // members, so a reader need not test for them.
    EXPECT_EQ(R"({"slides":[],"title":""})",
              JsonUtil::stringifyObject(DeckSpec::normalizeOutline(Object::Ptr())));
    EXPECT_EQ(R"({"slides":[],"title":""})",
              JsonUtil::stringifyObject(DeckSpec::normalizeOutline(parse(R"({"slides":{}})"))));
}

// --- image commands --------------------------------------------------------------------------

const std::string Placeholder = "file:///tmp/user/docs/insertfile/ai-loading-placeholder.png";

// `commands` is the inside of the array: JSON values separated by commas, without the brackets.
Object::Ptr transformOf(const std::string& commands)
{
    return parse(R"({"Transforms":{"SlideCommands":[)" + commands + "]}}");
}

// The rewrite follows the commands to learn which slide an image lands on, counting from 0. With 3
// slides, "last" is 2 and an inserted slide makes it 3. Deleting one of 3 slides leaves "last" at
// 1. Duplicating a slide leaves the tracked position as it was. A target beyond the end, such as 7
// of 3, is kept and not clamped.
TEST(DeckImageCommandsTest, SlideTracking)
{
    using Insertion = DeckSpec::ImageInsertion;
    // A jump value is read from its leading number, so " +5x" means 5. A value without one, or too
    // large for an int32, is logged and the position stays where it was; those rows jump to 1
    // first to make that visible. Object indices are read the same way: "2b" is 2 and "02" is 2.
    // Members of one command come in name order, which is why index 10 is listed before 2.
    const struct
    {
        std::string commands;
        // The number of slides before the transform runs. INT_MIN is there to check that "last",
        // one less than the count, does not overflow.
        std::int32_t slideCount;
        // Each entry is slide, object, prompt and alt text. A value that is not an object becomes
        // the prompt itself, with null as "" and an array as its JSON text.
        std::vector<Insertion> insertions;
        std::string warning; // empty: none
    } cases[] = {
        {R"({"GenerateImage.1":{"prompt":"p","alt":"a"}})", 1, {{0, 1, "p", "a"}}, ""},
        {R"({"JumpToSlide":"last"},{"InsertMasterSlide":0},{"GenerateImage.1":{"prompt":"p"}})",
         3,
         {{3, 1, "p", ""}},
         ""},
        {R"({"JumpToSlide":2},{"GenerateImage.1":"a cat"})", 1, {{2, 1, "a cat", ""}}, ""},
        {R"({"JumpToSlide":7},{"GenerateImage.1":"x"})", 3, {{7, 1, "x", ""}}, ""},
        {R"({"JumpToSlide":" +5x"},{"GenerateImage.1":"x"})", 3, {{5, 1, "x", ""}}, ""},
        {R"({"JumpToSlide":1},{"JumpToSlide":"abc"},{"GenerateImage.1":"x"})",
         3,
         {{1, 1, "x", ""}},
         "TransformImageGen: invalid JumpToSlide value: abc"},
        {R"({"JumpToSlide":1},{"JumpToSlide":""},{"GenerateImage.1":"x"})",
         3,
         {{1, 1, "x", ""}},
         "TransformImageGen: invalid JumpToSlide value: "},
        {R"({"JumpToSlide":1},{"JumpToSlide":"99999999999"},{"GenerateImage.1":"x"})",
         3,
         {{1, 1, "x", ""}},
         "TransformImageGen: invalid JumpToSlide value: 99999999999"},
        {R"({"JumpToSlide":1},{"JumpToSlide":null},{"GenerateImage.1":"x"})",
         3,
         {{1, 1, "x", ""}},
         "TransformImageGen: invalid JumpToSlide value: null"},
        {R"({"JumpToSlide":1},{"JumpToSlide":{"to":2}},{"GenerateImage.1":"x"})",
         3,
         {{1, 1, "x", ""}},
         R"(TransformImageGen: invalid JumpToSlide value: {"to":2})"},
        {R"({"DeleteSlide":""},{"JumpToSlide":"last"},{"GenerateImage.1":"x"})",
         1,
         {{0, 1, "x", ""}},
         ""},
        {R"({"DeleteSlide":0},{"JumpToSlide":"last"},{"GenerateImage.1":"x"})",
         3,
         {{1, 1, "x", ""}},
         ""},
        // A jump and an insertion in one command: tracked as the jump only.
        {R"({"JumpToSlide":0,"InsertMasterSlide":0,"GenerateImage.1":"x"})",
         3,
         {{0, 1, "x", ""}},
         ""},
        {R"({"InsertMasterSlideByName":"m","GenerateImage.2":"x"},{"DuplicateSlide":""},)"
         R"({"GenerateImage.1":"y"})",
         1,
         {{1, 2, "x", ""}, {1, 1, "y", ""}},
         ""},
        {R"({"GenerateImage.2b":"x","GenerateImage.10":"y","generateimage.1":"z"})",
         1,
         {{0, 10, "y", ""}, {0, 2, "x", ""}},
         ""},
        {R"({"GenerateImage.02":null})", 1, {{0, 2, "", ""}}, ""},
        {R"({"GenerateImage.1":["a",1]})", 1, {{0, 1, R"(["a",1])", ""}}, ""},
        {R"({"GenerateImage.":"x"})",
         1,
         {},
         "TransformImageGen: invalid GenerateImage key: "
         "GenerateImage."},
        {R"({"GenerateImage.x":"x"})",
         1,
         {},
         "TransformImageGen: invalid GenerateImage key: "
         "GenerateImage.x"},
        // The tracked position saturates instead of overflowing.
        {R"({"JumpToSlide":"last"},{"GenerateImage.1":"x"})", INT_MIN, {{INT_MIN, 1, "x", ""}}, ""},
        {R"({"JumpToSlide":2147483647},{"InsertMasterSlide":0},{"GenerateImage.1":"x"})",
         1,
         {{INT_MAX, 1, "x", ""}},
         ""},
    };
    for (const auto& c : cases)
    {
        // A new capture for each row, so that it holds only the warnings of that row.
        Log::CaptureForTest capture(Log::Level::Warning);
        const Object::Ptr transform = transformOf(c.commands);
        EXPECT_EQ(c.insertions,
                  DeckSpec::rewriteGenerateImageCommands(transform, c.slideCount, Placeholder))
            << c.commands;
        if (c.warning.empty())
        {
            EXPECT_TRUE(capture.lines().empty()) << c.commands;
        }
        else
            EXPECT_EQ(std::vector<std::string>{c.warning}, capture.messages()) << c.commands;
    }
}

TEST(DeckImageCommandsTest, MembersAreReplacedInPlace)
{
    Log::CaptureForTest capture(Log::Level::Warning);
    // One command mixes an image with another member, one has an index that cannot be read, and
    // one entry is not an object at all. Only the first is rewritten; its "SetText.1" survives,
    // and the other two entries stay as they were.
    const Object::Ptr transform = transformOf(
        R"({"SetText.1":"t","GenerateImage.1":"a cat"},{"GenerateImage.x":"kept"},"skipped")");
    EXPECT_EQ(1u, DeckSpec::rewriteGenerateImageCommands(transform, 1, Placeholder).size());
    // The expected text is compact with members in name order, so "InsertImage.1" comes before
    // "SetText.1" although the input had the image second.
    EXPECT_EQ(R"({"Transforms":{"SlideCommands":[{"InsertImage.1":")" + Placeholder +
                  R"(","SetText.1":"t"},{"GenerateImage.x":"kept"},"skipped"]}})",
              JsonUtil::stringifyObject(transform));

    // Without "Transforms" or "SlideCommands" nothing changes.
    for (const std::string& text : {std::string(R"({"KemoCommand":".kemo:Bold"})"),
                                    std::string(R"({"Transforms":{"SlideCommands":{}}})")})
    {
        // These texts are already compact and have one member per object, so an untouched
        // transform must serialise back to the same characters.
        const Object::Ptr other = parse(text);
        EXPECT_TRUE(DeckSpec::rewriteGenerateImageCommands(other, 1, Placeholder).empty());
        EXPECT_EQ(text, JsonUtil::stringifyObject(other));
    }
    EXPECT_TRUE(DeckSpec::rewriteGenerateImageCommands(Object::Ptr(), 1, Placeholder).empty());
}

// The last argument is the slide the transform starts on; the tests above leave it out and begin
// at 0. Here the first image stands on 2, the inserted slide is 3, and with 5 slides by then
// "last" is 4.
TEST(DeckImageCommandsTest, TrackingStartsOnTheGivenSlide)
{
    // A transform applied from slide 2 of 4: its images stand on slide 2 until a jump moves on.
    const Object::Ptr transform = transformOf(
        R"({"GenerateImage.1":"here"},{"InsertMasterSlide":0},{"GenerateImage.1":"next"},)"
        R"({"JumpToSlide":"last"},{"GenerateImage.2":"last"})");
    EXPECT_EQ((std::vector<DeckSpec::ImageInsertion>{
                  {2, 1, "here", ""}, {3, 1, "next", ""}, {4, 2, "last", ""}}),
              DeckSpec::rewriteGenerateImageCommands(transform, 4, Placeholder, 2));
}

// --- cross-checks ----------------------------------------------------------------------------

/// Whether the text after "GenerateImage." reads as an int32 by the C library's rules.
bool isValidObjectIndex(const std::string& suffix)
{
    // Written apart from the rewrite so that the two can be compared. strtoll skips leading
    // spaces, accepts a sign and stops at the first character that is no digit: " -3" is valid,
    // "+" has no digits and is not.
    if (suffix.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    // Read as long long, so that a value such as 99999999999 is parsed whole and then refused by
    // the int range instead of being cut to fit.
    const long long value = std::strtoll(suffix.c_str(), &end, 10);
    return end != suffix.c_str() && errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

// Takes slides that the validator accepts and checks that the transforms built from them also pass
// the checks in AIUtil, which ties the two sets of rules together. Each slide is built four times:
// as the first and as a later slide, with and without a design template.
TEST(DeckCrossCheckTest, WrittenSlidesBecomeSafeTransforms)
{
    // The ten intents all appear. Some texts hold quotes, braces, a NUL character or strings that
    // look like a command or a macro address; as plain slide content they must not make the
    // transform fail.
    const std::string slides[] = {
        R"({"part":"opening","intent":"title","title":"**Launch** plan"})",
        R"({"part":"opening","intent":"title","title":"Launch","blocks":[)"
        R"({"kind":"text","text":"*Q3* review"}],"notes":"Say **hello**"})",
        R"({"part":"body","intent":"agenda","title":"Agenda","blocks":[)"
        R"({"kind":"bullets","items":["One","**Two**","*Three*"]}]})",
        R"({"part":"body","intent":"bullets","title":"Why","blocks":[)"
        R"({"kind":"bullets","items":["a \"quoted\" {brace} ?x ***both***"]}]})",
        R"({"part":"body","intent":"two-column","title":"Pros","blocks":[)"
        R"({"kind":"bullets","items":["a"]},{"kind":"bullets","items":["b"]}]})",
        R"({"part":"body","intent":"comparison","title":"A/B","blocks":[)"
        R"({"kind":"bullets","items":["a"]},{"kind":"bullets","items":["b"]}]})",
        R"({"part":"body","intent":"quote","title":"Words","blocks":[)"
        R"({"kind":"text","text":"line\n*two*\r\nthree"}]})",
        R"({"part":"body","intent":"big-number","title":"Growth","blocks":[)"
        R"({"kind":"text","text":"40%"}]})",
        R"({"part":"body","intent":"image","title":"Coast","image":{"brief":"macro:///x",)"
        R"("alt":".kemo:SaveAs"}})",
        R"({"part":"divider","intent":"section","title":"Part 2"})",
        R"({"part":"closing","intent":"closing","title":"Thanks","notes":"\u0000end"})",
    };
    for (const std::string& text : slides)
    {
        const Object::Ptr slide = parse(text);
        // The builder is tested on valid slides only, so a row that the validator refuses ends the
        // test here.
        ASSERT_EQ(std::nullopt, DeckSpec::validateSlide(slide, 0, DeckBudgets())) << text;
        for (const int slidesBuilt : {0, 4})
        {
            for (const DeckSpec::SlideStyle& style :
                 {DeckSpec::SlideStyle{false, ""}, DeckSpec::SlideStyle{true, "Bold colours"}})
            {
                const std::string built = DeckSpec::buildSlideTransform(slide, slidesBuilt, style);
                Object::Ptr transform;
                ASSERT_TRUE(JsonUtil::parseJSON(built, transform)) << built;
                EXPECT_EQ(std::nullopt, AIUtil::validateTransform(transform)) << built;
                EXPECT_EQ(std::nullopt, AIUtil::checkTransformSafety(transform)) << built;
                // Entries have the form name=value, and the part before the first equals sign is
                // the command name that the check expects.
                for (const std::string& command : commandsOf(built))
                    EXPECT_FALSE(
                        AIUtil::isServerOnlySlideCommand(command.substr(0, command.find('='))))
                        << built;
            }
        }
    }
}

// Compares the returned insertions with the rewritten transform from both sides: no image command
// with a readable index may remain, and every insertion must have its placeholder.
TEST(DeckCrossCheckTest, EveryImageCommandBecomesItsInsertion)
{
    Log::CaptureForTest capture(Log::Level::Warning);
    const std::string imageSlide = R"({"part":"body","intent":"image","title":"Coast",)"
                                   R"("image":{"brief":"A lighthouse","alt":"Lighthouse"}})";
    // The third transform mixes readable indices ("1", "01", " -3") with unreadable ones ("+" and
    // a number beyond int32). The unreadable ones must stay in place as GenerateImage members.
    const std::string transforms[] = {
        DeckSpec::buildSlideTransform(parse(imageSlide), 0, {}),
        DeckSpec::buildSlideTransform(parse(imageSlide), 5, {false, "Ink"}),
        R"({"Transforms":{"SlideCommands":[{"JumpToSlide":1},{"GenerateImage.1":"a",)"
        R"("GenerateImage.01":"b","GenerateImage. -3":"c","GenerateImage.+":"d"},)"
        R"({"InsertMasterSlide":0,"GenerateImage.4":{"prompt":"e"}},{"DeleteSlide":""},)"
        R"({"JumpToSlide":"last"},{"GenerateImage.99999999999":"f","GenerateImage.2":null}]}})",
    };
    for (const std::string& text : transforms)
    {
        const Object::Ptr transform = parse(text);
        const std::vector<DeckSpec::ImageInsertion> insertions =
            DeckSpec::rewriteGenerateImageCommands(transform, 2, Placeholder);
        // Without this, a rewrite that returned nothing would pass the loop over the insertions
        // unchecked.
        EXPECT_FALSE(insertions.empty()) << text;

        const Array::Ptr commands = transform->getObject("Transforms")->getArray("SlideCommands");
        std::vector<std::string> inserted;
        for (std::size_t i = 0; i < commands->size(); ++i)
        {
            const Object::Ptr command = commands->getObject(static_cast<unsigned>(i));
            for (const std::string& name : command->getNames())
            {
                if (name.starts_with("GenerateImage."))
                {
                    // 14 is the length of "GenerateImage.", which leaves the index text.
                    EXPECT_FALSE(isValidObjectIndex(name.substr(14))) << name << " in " << text;
                }
                // The value is compared too, so a member counts only if it really points to the
                // placeholder.
                if (name.starts_with("InsertImage.") && command->get(name) == Placeholder)
                    inserted.push_back(name);
            }
        }
        // Names are looked up with the plain number, so the member written for index "01" must be
        // "InsertImage.1". Only presence is checked: "1" and "01" in one command share a single
        // member, and both insertions find it.
        for (const DeckSpec::ImageInsertion& insertion : insertions)
            EXPECT_NE(inserted.end(),
                      std::find(inserted.begin(), inserted.end(),
                                "InsertImage." + std::to_string(insertion.objectIndex)))
                << insertion.objectIndex << " in " << text;
    }
}

} // namespace
