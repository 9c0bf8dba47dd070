// The stand-in engine's plain format written back: every content it reads is written so that it
// reads the same again, and a text in the format's own form is written as it was.

#include "platform/engine/Content.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>

using tvengine::Content;
using tvengine::DocumentType;
using tvengine::formatContent;
using tvengine::parseContent;

namespace
{

struct RoundTrip
{
    const char* name;
    DocumentType type;
    bool csv;
    // Has to be in the exact form the writer produces, final newline included, because the test
    // compares it with its own rewriting.
    std::string text; ///< a file as the format writes it
};

class ContentRoundTripTest : public ::testing::TestWithParam<RoundTrip>
{
};

} // namespace

TEST_P(ContentRoundTripTest, WritesWhatItReadsAndReadsWhatItWrites)
{
    const RoundTrip& row = GetParam();
    const Content read = parseContent(row.text, row.type, "file", row.csv);
    // Checks the text direction: reading and writing back must not change a byte.
    EXPECT_EQ(row.text, formatContent(read, row.csv));

    // Checks the content direction. These checks run even if the texts above differ, and then show
    // which field was lost on the way.
    const Content again = parseContent(formatContent(read, row.csv), row.type, "file", row.csv);
    EXPECT_EQ(read.parts, again.parts);
    EXPECT_EQ(read.password, again.password);
    EXPECT_EQ(read.modifyPassword, again.modifyPassword);
    EXPECT_EQ(read.signedBy, again.signedBy);
    EXPECT_EQ(read.designTemplate, again.designTemplate);
    EXPECT_EQ(read.externalLinks, again.externalLinks);
}

// Some rows hold edge cases of the format. A text line that starts with "@" is written with "@@",
// so that "@@home" is not taken for a directive. In the comma-separated row, "," is a line of two
// empty cells. In the image row, "50%25 off%0Anow" stands for "50% off", a line break and "now",
// while double and trailing spaces stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Documents, ContentRoundTripTest,
    ::testing::Values(
        RoundTrip{"Text", DocumentType::Text, false, "Dear reader,\n@@home\n\nYours\n"},
        RoundTrip{"EmptyText", DocumentType::Text, false, "\n"},
        RoundTrip{"TrailingEmptyParagraph", DocumentType::Text, false, "a\n\n"},
        RoundTrip{"Passwords", DocumentType::Text, false,
                  "@password open sesame\n@modify-password s3cret\nText\n"},
        RoundTrip{"Signatures", DocumentType::Text, false,
                  "@password pw\n@signed-by Ann Smith\n@signed-by Bob\nSigned text\n"},
        RoundTrip{"Sheets", DocumentType::Spreadsheet, false,
                  "@sheet Sheet1\na\t\tb\n\n@sheet Empty\n@sheet Sums\n@@1\t2\n"},
        RoundTrip{"CommaSeparated", DocumentType::Spreadsheet, true, "@sheet Sheet1\nx,y\n,\n"},
        RoundTrip{"PrintRangesAndLinks", DocumentType::Spreadsheet, false,
                  "@external-links disabled\n@sheet Sheet1\n@print-range A1:C4\n"
                  "@print-range AA10\n1\n@sheet Two\nx\n"},
        RoundTrip{"Slides", DocumentType::Presentation, false,
                  "@slide Intro\nHello\n@slide Slide 2\n@slide Bye\n\n"},
        RoundTrip{"Pages", DocumentType::Drawing, false, "@page Ground\nKitchen\nHall\n"},
        RoundTrip{"SlideModel", DocumentType::Presentation, false,
                  "@template Harbour Blue\n@section Start\n@slide Intro\n@layout AUTOLAYOUT_TITLE\n"
                  "@part opening\n@intent hook\nA plain line\n@object 0\nWelcome\n@object 1\n"
                  "@@home\n\n@object 12\n@notes\nSay hi\nand bye\n@format 1/0:0-0:5 "
                  ".kemo:Bold\n@format * .kemo:CenterPara\n@slide Two\n@object 2\nOnly\n"},
        RoundTrip{"SlideImages", DocumentType::Presentation, false,
                  "@slide Intro\n@layout AUTOLAYOUT_TITLE\n@object 1\nHello\n@image 1 "
                  "file:///tmp/user/docs/insertfile/a.png A harbour  at dusk \n@image 3 "
                  "file:///tmp/user/docs/insertfile/b%20c.png\n@notes\nSay\n@slide Picture\n"
                  "@image 0 file:///tmp/user/docs/insertfile/d.png 50%25 off%0Anow\n"},
        RoundTrip{"FormatsOfText", DocumentType::Text, false,
                  "Due {{due|Date|soon}}\n@format 0:0-0:3 .kemo:Italic\n"}),
    testsupport::ByName());

TEST(ContentFormat, PartsWithoutADirectiveGetOneAndUtf8StaysAsItIs)
{
    // Cells without a sheet directive land in a sheet that is written back with the name Sheet1.
    const Content sheets = parseContent("1\t2\n", DocumentType::Spreadsheet, "book.tvs");
    EXPECT_EQ("@sheet Sheet1\n1\t2\n", formatContent(sheets));
    // The input has no final newline; the writer adds one.
    const Content text = parseContent("Grüße, 世界", DocumentType::Text, "umlaut.tvt");
    EXPECT_EQ("Grüße, 世界\n", formatContent(text));
}

TEST(ContentFormat, AnImagesAltTextKeepsItsLineWhateverItHolds)
{
    Content deck = parseContent("@slide A\n@object 0\nTitle\n", DocumentType::Presentation, "deck");
    // The key 2 is the number written after "@image". It needs no object of that number: the slide
    // has just object 0.
    deck.parts[0].images[2] = {"file:///tmp/user/docs/insertfile/a.png",
                               "two\nlines,\r\ta tab, 100% \x7F and \xC3\xA9"};
    const std::string text = formatContent(deck);
    // A directive is one line, so line breaks and control characters are percent-coded: newline as
    // %0A, carriage return as %0D, tab as %09 and 0x7F as %7F. The percent sign itself becomes
    // %25, or reading back would be ambiguous. The two bytes of the accented letter are not
    // touched.
    EXPECT_EQ("@slide A\n@object 0\nTitle\n@image 2 file:///tmp/user/docs/insertfile/a.png "
              "two%0Alines,%0D%09a tab, 100%25 %7F and \xC3\xA9\n",
              text);
    EXPECT_EQ(deck.parts, parseContent(text, DocumentType::Presentation, "deck").parts);
}

TEST(ContentFormat, RefusesSlideDirectivesWithoutTheirValue)
{
    // Covers missing values, numbers that are not numbers, and 64, which is out of range for
    // objects and images alike. "@image 1 " has its separating space but an empty address behind
    // it.
    for (const char* bad :
         {"@slide A\n@object 64\n", "@slide A\n@object x\n", "@slide A\n@layout\n", "@template\n",
          "@slide A\n@notes x\n", "@slide A\n@format *\n", "@slide A\n@image\n",
          "@slide A\n@image 1\n", "@slide A\n@image 1 \n", "@slide A\n@image x file:///a.png\n",
          "@slide A\n@image 64 file:///a.png\n"})
        EXPECT_THROW(parseContent(bad, DocumentType::Presentation, "deck"), tvengine::ContentError)
            << bad;
    // The same directive with a value is fine in a presentation; here the document type alone
    // makes it an error.
    EXPECT_THROW(parseContent("@layout X\n", DocumentType::Text, "letter"), tvengine::ContentError);
    // A range needs capital column letters and a row from 1 up, at both ends if there is a colon.
    // For external links "off" is no substitute for "disabled".
    for (const char* bad : {"@print-range\n", "@print-range a1\n", "@print-range A0\n",
                            "@print-range A1:\n", "@print-range A1:B\n", "@print-range 1:B2\n",
                            "@external-links\n", "@external-links off\n"})
        EXPECT_THROW(parseContent(bad, DocumentType::Spreadsheet, "book"), tvengine::ContentError)
            << bad;
    // A single cell is a valid range, as AA10 in the round trips shows, so it is refused here for
    // being in a text document.
    EXPECT_THROW(parseContent("@print-range A1\n", DocumentType::Text, "letter"),
                 tvengine::ContentError);
}

TEST(ContentFormat, MarkupTextHasItsSpecialsEscapedAndHtmlKeepsItsApostrophes)
{
    EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e&apos;f", tvengine::markupEscaped("a&b<c>d\"e'f"));
    // Just the apostrophe changes with the flag; the double quote is escaped either way.
    EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e'f",
              tvengine::markupEscaped("a&b<c>d\"e'f", /*apostrophe=*/false));
    // An entity already in the text is not recognised: its ampersand is escaped again. Callers
    // must therefore pass raw text and escape it once.
    EXPECT_EQ("&amp;amp; plain", tvengine::markupEscaped("&amp; plain"));
}
