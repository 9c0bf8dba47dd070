// The stand-in engine's document structure: body texts by filter (sections, grids, ranges,
// slides) with their errors, the cut of a long body, and the live model's structures.

#include "platform/engine/Structure.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>

using tvengine::Content;
using tvengine::DocumentType;
using tvengine::MaxBodyTextBytes;
using tvengine::parseContent;

namespace
{

// Plan holds the deeper heading Costs and ends where Risks begins at its own level. The braces
// hold a content control as tag, alias and content: the body text shows just "soon", the content
// control structure all three.
const std::string Letter = "Intro\n"
                           "# Plan\n"
                           "We {{when|Date|soon}} start.\n"
                           "## Costs\n"
                           "Cheap.\n"
                           "# Risks\n"
                           "None.\n";

// Tabs part the cells. The cell "b|c" holds the character that parts table columns, and the second
// row of Sheet1 is one cell short, so a table of it needs both an escape and an empty cell.
const std::string Book = "@sheet Sheet1\n"
                         "a\tb|c\n"
                         "1\n"
                         "@sheet Sums\n"
                         "1\t2\t3\n"
                         "4\t5\t6\n";

// Covers an image on an object that has text, an image on an object without any, one with a
// description and one without, and a line, "Bye", that belongs to no object.
const std::string Deck = "@template Harbour Blue\n"
                         "@slide Intro\n"
                         "@layout AUTOLAYOUT_TITLE\n"
                         "@object 0\n"
                         "Welcome\n"
                         "@object 1\n"
                         "Line one\n"
                         "Line two\n"
                         "@image 1 file:///tmp/user/docs/insertfile/a.png A harbour at dusk\n"
                         "@notes\n"
                         "Say hi\n"
                         "@slide Close\n"
                         "Bye\n"
                         "@image 2 file:///tmp/user/docs/insertfile/b.png\n";

// The file is a pointer to one of the texts above, which live as long as the program, so the rows
// do not copy them.
struct BodyRow
{
    const char* name;
    DocumentType type;
    const std::string* file;
    const char* filter;
    std::string expected; ///< the whole answer
};

class BodyTextTest : public ::testing::TestWithParam<BodyRow>
{
};

// Builds the whole answer for a body that was not cut. The markdown is given unescaped: a table
// cell written b\|c here becomes b\\|c in the JSON.
std::string body(const std::string& markdown)
{
    std::string escaped;
    for (const char c : markdown)
    {
        // Line feeds, backslashes and quotes are the characters escaped; others, tabs among them,
        // pass through as they are, so an expected markdown has to do without other control
        // characters.
        if (c == '\n')
            escaped += "\\n";
        else if (c == '\\' || c == '"')
            escaped += std::string("\\") + c;
        else
            escaped += c;
    }
    return R"({"DocStructure":{"BodyText":{"markdown":")" + escaped + R"(","truncated":false}}})";
}

} // namespace

// The filter goes in as the row has it, still percent-encoded, so decoding it is part of what is
// tested: %7C in a target comes back as "|" in the error for an unknown section.
TEST_P(BodyTextTest, AnswersTheFilter)
{
    const BodyRow& row = GetParam();
    const Content content = parseContent(*row.file, row.type, "file");
    EXPECT_EQ(row.expected, tvengine::bodyText(content, row.filter));
}

// The corners of a range may come in either order: Sums!C2:B1 gives columns B and C of rows 1 and
// 2, so 2 and 3, then 5 and 6. A range without a sheet name reads the first sheet. A whole sheet
// ends with a blank line, a range does not.
INSTANTIATE_TEST_SUITE_P(
    Filters, BodyTextTest,
    ::testing::Values(
        BodyRow{"WholeText", DocumentType::Text, &Letter, "text",
                body("Intro\n# Plan\nWe soon start.\n## Costs\nCheap.\n# Risks\nNone.\n")},
        BodyRow{"SectionWithItsSubsections", DocumentType::Text, &Letter,
                "text,target:1.Plan%7Coutline", body("# Plan\nWe soon start.\n## Costs\nCheap.\n")},
        BodyRow{"SectionByHeadingText", DocumentType::Text, &Letter, "text,target:Costs%7Coutline",
                body("## Costs\nCheap.\n")},
        BodyRow{"UnknownSection", DocumentType::Text, &Letter, "text,target:9.Plan%7Coutline",
                R"({"error":"No section matches the target: 9.Plan|outline"})"},
        BodyRow{
            "Sheets", DocumentType::Spreadsheet, &Book, "text",
            body("## Sheet1\n\n|   | A | B |\n|---|---|---|\n| 1 | a | b\\|c |\n| 2 | 1 |  |\n\n"
                 "## Sums\n\n|   | A | B | C |\n|---|---|---|---|\n| 1 | 1 | 2 | 3 |\n"
                 "| 2 | 4 | 5 | 6 |\n\n")},
        BodyRow{"Range", DocumentType::Spreadsheet, &Book, "text,range:Sums!C2:B1",
                body("## Sums\n\n|   | B | C |\n|---|---|---|\n| 1 | 2 | 3 |\n| 2 | 5 | 6 |\n")},
        BodyRow{"CellOfTheFirstSheet", DocumentType::Spreadsheet, &Book, "text,range:A1",
                body("## Sheet1\n\n|   | A |\n|---|---|\n| 1 | a |\n")},
        BodyRow{
            "SheetByTarget", DocumentType::Spreadsheet, &Book, "text,target:Sheet1%7Ctable",
            body("## Sheet1\n\n|   | A | B |\n|---|---|---|\n| 1 | a | b\\|c |\n| 2 | 1 |  |\n\n")},
        BodyRow{"BadRange", DocumentType::Spreadsheet, &Book, "text,range:A1:B",
                R"({"error":"Not a range: A1:B"})"},
        BodyRow{"UnknownSheet", DocumentType::Spreadsheet, &Book, "text,range:Nope!A1",
                R"({"error":"No such sheet: Nope"})"},
        BodyRow{"Slides", DocumentType::Presentation, &Deck, "text",
                body("## Slide 1: Intro\n\nLayout: AUTOLAYOUT_TITLE\n\nObject 0:\nWelcome\n\n"
                     "Object 1:\nLine one\nLine two\n"
                     "![A harbour at dusk](file:///tmp/user/docs/insertfile/a.png)\n\n"
                     "Notes:\nSay hi\n\n## Slide 2: Close\n\nBye\n\nObject 2:\n"
                     "![](file:///tmp/user/docs/insertfile/b.png)\n\n")},
        BodyRow{"SlideByTarget", DocumentType::Presentation, &Deck, "text,target:Close%7Cslide",
                body("## Slide 2: Close\n\nBye\n\nObject 2:\n"
                     "![](file:///tmp/user/docs/insertfile/b.png)\n\n")}),
    testsupport::ByName());

TEST(BodyTextCut, ALongBodyIsCutAtALineEndAndCarriesItsLinkTargets)
{
    std::string text = "# First\n";
    const std::string line(99, 'x');
    // Twice the limit puts the heading Last well beyond the cut, so finding it among the link
    // targets shows that they come from the whole text and not from the part that was kept.
    while (text.size() < 2 * MaxBodyTextBytes)
        text += line + '\n';
    text += "# Last\nend\n";
    const std::string answer =
        tvengine::bodyText(parseContent(text, DocumentType::Text, "f"), "text");

    // In a raw string the \n is two characters, a backslash and an n, as in the JSON. The heading
    // with it takes 9 characters, which is why the markdown is read from 9 before the end of this
    // head.
    const std::string head = R"({"DocStructure":{"BodyText":{"markdown":"# First\n)";
    ASSERT_EQ(0u, answer.find(head));
    const std::size_t tail = answer.find(R"(","truncated":true,"link_targets":)");
    // Stops here when the tail is not found, since the calls below use its position for cutting
    // substrings.
    ASSERT_NE(std::string::npos, tail) << answer.substr(answer.size() - 200);
    EXPECT_EQ(
        R"(","truncated":true,"link_targets":{"Headings":{"First":"1.First|outline","Last":"2.Last|outline"}}}}})",
        answer.substr(tail));
    // The markdown ends at a line's end and within the limit: lines of 100 bytes, "\n" escaped.
    const std::string markdown = answer.substr(head.size() - 9, tail - head.size() + 9);
    EXPECT_EQ("\\n", markdown.substr(markdown.size() - 2));
    // An escaped line feed takes two characters for one byte of text, and nothing else in this
    // text is escaped, so taking away one for each gives the size before escaping.
    std::size_t escapes = 0;
    for (std::size_t at = markdown.find("\\n"); at != std::string::npos;
         at = markdown.find("\\n", at + 2))
        ++escapes;
    const std::size_t bytes = markdown.size() - escapes;
    EXPECT_LE(bytes, MaxBodyTextBytes);
    // Stopping at a line's end gives up less than one line of 100 bytes, so a body shorter than
    // this was cut too early.
    EXPECT_GT(bytes, MaxBodyTextBytes - 100);

    // A single line is cut at a character's start: "a", then two-byte characters.
    std::string wide = "a";
    // The one-byte "a" makes the two-byte characters start at odd offsets: 1, 3, 5 and so on.
    for (std::size_t i = 0; i < MaxBodyTextBytes; ++i)
        wide += "\xC3\xA9";
    const std::string cut = tvengine::bodyText(parseContent(wide, DocumentType::Text, "f"), "text");
    const std::string start = R"({"DocStructure":{"BodyText":{"markdown":")";
    // With an even limit the cut would fall inside a character, so it moves back one byte. With a
    // limit of 6, say, a character fills bytes 5 and 6, and 5 bytes are kept. The 19 is the length
    // of the text from the closing quote to the comma after true; what follows is not compared.
    EXPECT_EQ(start + wide.substr(0, MaxBodyTextBytes - 1) + R"(","truncated":true,)",
              cut.substr(0, start.size() + MaxBodyTextBytes - 1 + 19));
}

TEST(DocumentStructureTest, DescribesTheLiveModelByFilter)
{
    const Content deck = parseContent(Deck, DocumentType::Presentation, "deck");
    // Unset texts are written as empty strings, while "image" appears just on objects that have
    // one. "Bye" comes under "lines", as it belongs to no object, and the second slide's object
    // keeps its number 2 although it is the first in the list.
    const std::string slides =
        R"({"DocStructure":{"template":"Harbour Blue","slides":[)"
        R"({"index":0,"name":"Intro","layout":"AUTOLAYOUT_TITLE","part":"","intent":"","objects":[{"index":0,"text":"Welcome"},{"index":1,"text":"Line one\nLine two","image":{"url":"file:///tmp/user/docs/insertfile/a.png","alt":"A harbour at dusk"}}],"lines":[],"notes":"Say hi"},)"
        R"({"index":1,"name":"Close","layout":"","part":"","intent":"","objects":[{"index":2,"text":"","image":{"url":"file:///tmp/user/docs/insertfile/b.png","alt":""}}],"lines":["Bye"],"notes":""}]}})";
    EXPECT_EQ(slides, tvengine::documentStructure(deck, "slides"));
    // An empty filter gives a presentation's slides, the same answer as asking for them by name.
    EXPECT_EQ(slides, tvengine::documentStructure(deck, ""));
    EXPECT_EQ(R"({"error":"The document has no structure for the filter 'contentcontrol'"})",
              tvengine::documentStructure(deck, "contentcontrol"));

    const Content letter = parseContent(Letter, DocumentType::Text, "letter");
    EXPECT_EQ(
        R"({"DocStructure":{"ContentControls":[{"index":0,"tag":"when","alias":"Date","content":"soon"}]}})",
        tvengine::documentStructure(letter, "contentcontrol"));
    // Finding the text at position 0 means that the answer begins with it; the rest of the
    // paragraphs is left open.
    EXPECT_EQ(0u, tvengine::documentStructure(letter, "")
                      .find(R"({"DocStructure":{"paragraphs":["Intro","# Plan",)"));

    const Content book = parseContent(Book, DocumentType::Spreadsheet, "book");
    // The structure gives the cells as they are: "b|c" has no escape and the short row stays
    // short, unlike in the body text's tables.
    EXPECT_EQ(
        R"({"DocStructure":{"sheets":[{"name":"Sheet1","rows":[["a","b|c"],["1"]]},{"name":"Sums","rows":[["1","2","3"],["4","5","6"]]}]}})",
        tvengine::documentStructure(book, ""));
}
