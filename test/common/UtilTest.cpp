/*
 * Checks the Util helpers by calling them with fixed inputs and comparing results, with weight on
 * the edges: empty text, absent separators, overflow and malformed bytes. Plain tests group
 * related calls, while tables of cases run one test body per row for URL splitting, UTF-8
 * conversion and Base64 errors. The marker tests share a fixture that owns an input and an output
 * stream; a test first lets the helper consume the input, then compares what was written and what
 * is still unread. Apart from that fixture, the tests share no state.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Exceptions.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"

namespace
{

TEST(UtilTest, SplitStringToVector)
{
    using V = std::vector<std::string>;
    // Empty pieces are dropped: the four commas make five pieces (empty, a, empty, b, empty) and
    // two survive. The extra parentheses keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ(Util::splitStringToVector(",a,,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(Util::splitStringToVector(",,,", ','), V{});
    // Empty text gives no pieces at all, not one empty piece.
    EXPECT_EQ(Util::splitStringToVector("", ','), V{});
    EXPECT_EQ(Util::splitStringToVector("abc", ','), V{"abc"});
}

TEST(UtilTest, SplitFirstAndLast)
{
    using P = std::pair<std::string, std::string>;
    // With false the separator stays at the front of the second part, so both parts joined give
    // the input again; with true it is dropped.
    EXPECT_EQ(Util::splitLast(std::string_view("a.b.c"), '.', false), (P{"a.b", ".c"}));
    EXPECT_EQ(Util::splitLast(std::string_view("a.b.c"), '.', true), (P{"a.b", "c"}));
    EXPECT_EQ(Util::splitLast(std::string_view("abc"), '.', false), (P{"abc", ""}));
    // With the flag set, "abc." and "abc" give the same pair, so a caller who must tell them apart
    // has to pass false.
    EXPECT_EQ(Util::splitLast(std::string_view("abc."), '.', true), (P{"abc", ""}));
    // A null pointer counts as empty text even when the length beside it is 3.
    EXPECT_EQ(Util::splitLast(nullptr, 3, '.', true), (P{"", ""}));

    // Unlike splitLast(), split() cuts at the first separator, so later ones stay in the second
    // part.
    EXPECT_EQ(Util::split("a=b=c", '=', false), (P{"a", "=b=c"}));
    EXPECT_EQ(Util::split("a=b=c", '=', true), (P{"a", "b=c"}));
    EXPECT_EQ(Util::split("abc", '=', true), (P{"abc", ""}));
    EXPECT_EQ(Util::split("", '=', false), (P{"", ""}));
    EXPECT_EQ(Util::split("=", '=', false), (P{"", "="}));
}

TEST(UtilTest, SmallStringHelpers)
{
    EXPECT_TRUE(Util::startsWith("abc", "ab"));
    EXPECT_FALSE(Util::startsWith("abc", "abcd"));
    // An empty prefix matches any text, the empty one included. Callers with prefixes from a
    // configuration have to sort out empty ones themselves.
    EXPECT_TRUE(Util::startsWith("abc", ""));
    EXPECT_TRUE(Util::startsWith("", ""));

    EXPECT_EQ(Util::prefixUntil("child-42", '-'), "child");
    // Without the separator the whole text comes back, so the result alone does not tell whether
    // it was there.
    EXPECT_EQ(Util::prefixUntil("abc", '-'), "abc");
    EXPECT_EQ(Util::prefixUntil("", '-'), "");

    EXPECT_EQ(Util::trimBlanks("  a b  "), "a b");
    // Only the space character counts as a blank; tabs stay.
    EXPECT_EQ(Util::trimBlanks("\ta\t"), "\ta\t");
    EXPECT_EQ(Util::trimBlanks("    "), "");
    EXPECT_EQ(Util::trimBlanks(""), "");

    // Only ASCII letters change. The bytes C3 89 are one UTF-8 letter (É) and must pass through,
    // since altering single bytes of a sequence would corrupt it.
    EXPECT_EQ(Util::toLower("AbC-\xC3\x89z"), "abc-\xC3\x89z");
    EXPECT_EQ(Util::joinInts({}), "");
    EXPECT_EQ(Util::joinInts({1, -2, 30}), "1,-2,30");
}

TEST(UtilTest, ReplaceAllDoesNotRescanReplacement)
{
    // Three letters become six because the search goes on behind the inserted text. Searching
    // inside the replacement would find "a" again and never end.
    EXPECT_EQ(Util::replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(Util::replaceAll("a.b.c", ".", ""), "abc");
    // An empty search text would match at every position, so it replaces nothing.
    EXPECT_EQ(Util::replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(Util::replaceAll("ab", "abc", "x"), "ab");
    EXPECT_EQ(Util::replaceAll("xyxy", "xy", "z"), "zz");
    std::string text = "a-b-c";
    Util::replaceAllInPlace(text, "-", "--");
    EXPECT_EQ(text, "a--b--c");
}

TEST(UtilTest, LevenshteinDistance)
{
    EXPECT_EQ(Util::levenshteinDistance("", "abc"), 3);
    EXPECT_EQ(Util::levenshteinDistance("abc", ""), 3);
    EXPECT_EQ(Util::levenshteinDistance("color", "colour"), 1);
    // Three edits: k to s, e to i, and a g added at the end.
    EXPECT_EQ(Util::levenshteinDistance("kitten", "sitting"), 3);
    EXPECT_EQ(Util::levenshteinDistance("same", "same"), 0);
    // Letter case counts as a difference, so callers wanting a loose match must fold case first.
    EXPECT_EQ(Util::levenshteinDistance("A", "a"), 1);
}

TEST(UtilTest, HexDumpLine)
{
    const std::vector<char> buffer = {'H', 'e', 'l', 'l', 'o', '\n', '\x00', '\xFF', 'x', 'y'};
    const std::string line = Util::hexDumpLine(buffer, 0, 16);
    // Each byte takes three columns, with one more blank after the eighth. The ten bytes leave six
    // of sixteen places empty, which are padded with 18 blanks in the hex part and 6 in the text
    // part, so lines of a dump align. The bytes 0A, 00 and FF appear as dots.
    const std::string expected = "48 65 6C 6C 6F 0A 00 FF  78 79 " + std::string(6 * 3, ' ') +
                                 " | " + "Hello...xy" + std::string(6, ' ');
    EXPECT_EQ(line, expected);

    // Starting behind the buffer's end: only padding.
    EXPECT_EQ(Util::hexDumpLine(buffer, 20, 2), std::string(6, ' ') + " | " + "  ");
}

TEST(UtilTest, FindInVector)
{
    const std::vector<char> v = {'a', 'b', 'c', 'a', 'b'};
    EXPECT_EQ(Util::findInVector(v, "ab"), 0);
    // The result is an index into the whole vector, not one relative to the starting offset: the
    // search from 1 finds the second "ab" at 3.
    EXPECT_EQ(Util::findInVector(v, "ab", 1), 3);
    EXPECT_EQ(Util::findInVector(v, "abc", 1), -1); // would run past the end
    EXPECT_EQ(Util::findInVector(v, "", 2), 2);
    // An empty needle is found at the offset itself only while the offset lies inside the vector.
    // At 5, the size, the result is -1, where std::string::find would return 5.
    EXPECT_EQ(Util::findInVector(v, "", 5), -1);
    EXPECT_EQ(Util::findInVector(v, "x"), -1);
    EXPECT_EQ(Util::findInVector(std::vector<char>(), "a"), -1);
}

// Holds both streams so that a test can compare the copied text with the part left unread.
class CopyUntilMarker : public testing::Test
{
protected:
    // Can be called repeatedly in one test: both streams are reset first, so _out holds the result
    // of the latest call only.
    bool copy(const std::string& input, std::string_view marker)
    {
        // Reading to the end, as rest() does, leaves the stream's end flag set, and str() does not
        // reset it. Without clear() the next copy would read nothing.
        _in.clear();
        _in.str(input);
        _out.str("");
        return Util::copyUntilMarker(_in, &_out, marker);
    }

    // Consumes what is left of the input. Reading up to a NUL takes line breaks along, but would
    // stop early if a test's input held a NUL.
    std::string rest()
    {
        std::string text;
        std::getline(_in, text, '\0');
        return text;
    }

    std::istringstream _in;
    std::ostringstream _out;
};

TEST_F(CopyUntilMarker, StopsAtMarker)
{
    EXPECT_TRUE(copy("<html><body>text</body>", "<body"));
    EXPECT_EQ(_out.str(), "<html>");
    // The marker itself is not consumed; it is the first thing the next reader gets.
    EXPECT_EQ(rest(), "<body>text</body>");
}

TEST_F(CopyUntilMarker, MarkerStraddlingFirstBlock)
{
    // The marker begins at offset 65533, so "</b" lies before offset 65536 and "ody>" after it. A
    // search that looked at blocks of that size one by one would miss it.
    const std::string input = std::string(65536 - 3, 'x') + "</body>" + "tail";
    EXPECT_TRUE(copy(input, "</body>"));
    EXPECT_EQ(_out.str(), std::string(65536 - 3, 'x'));
    EXPECT_EQ(rest(), "</body>tail");
}

TEST_F(CopyUntilMarker, MarkerFarBehind)
{
    // At offset 200000 the marker lies beyond three runs of 65536 bytes, so text has to be passed
    // on repeatedly before it is found.
    const std::string input = std::string(200000, 'y') + "END";
    EXPECT_TRUE(copy(input, "END"));
    EXPECT_EQ(_out.str().size(), 200000u);
    EXPECT_EQ(rest(), "END");
}

TEST_F(CopyUntilMarker, MissingMarkerCopiesEverything)
{
    // The input ends in the first five characters of the marker. Text held back as a possible
    // match must still be written once the input ends, or "</bod" would be lost.
    const std::string input = std::string(70000, 'z') + "</bod";
    EXPECT_FALSE(copy(input, "</body>"));
    EXPECT_EQ(_out.str(), input);
    EXPECT_FALSE(copy("", "x"));
    EXPECT_EQ(_out.str(), "");
}

TEST_F(CopyUntilMarker, NoOutputAndEmptyMarker)
{
    _in.str("abc>def");
    // A null output skips the text up to the marker and still leaves the stream standing at it.
    EXPECT_TRUE(Util::copyUntilMarker(_in, nullptr, ">"));
    EXPECT_EQ(rest(), ">def");

    // An empty marker matches at once: the call succeeds, writes nothing and consumes nothing.
    EXPECT_TRUE(copy("abc", ""));
    EXPECT_EQ(_out.str(), "");
    EXPECT_EQ(rest(), "abc");
}

TEST(UtilTest, MatchRegex)
{
    // One literal, one real pattern, and one that is not a valid regular expression.
    const std::set<std::string> set = {"abc", "[a-z]+[.]log", "("};
    EXPECT_TRUE(Util::matchRegex(set, "abc"));
    // The pattern is in lower case and the text in upper case, so matching ignores case.
    EXPECT_TRUE(Util::matchRegex(set, "ERROR.LOG"));
    // The pattern must cover the whole text; a match of the leading "x.log" is not enough.
    EXPECT_FALSE(Util::matchRegex(set, "x.log.old"));
    EXPECT_FALSE(Util::matchRegex(set, "((")); // the lone "(" is skipped, no exception
    EXPECT_TRUE(Util::matchRegex({"("}, "(")); // exact member, no compile needed
    EXPECT_FALSE(Util::matchRegex({}, "a"));
}

TEST(UtilTest, ParseInt)
{
    // Starts at a value no call below yields, so a result that was never written would show.
    int value = -5;
    // Parsing stops at the first character that is no digit and still succeeds.
    EXPECT_TRUE(Util::parseInt("12px", value));
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(Util::parseInt("", value));
    EXPECT_EQ(value, 0);
    // Overflow returns false but stores the largest int, while text without a number stores 0. The
    // value changes on failure too, so callers must test the return value and keep their own
    // default.
    EXPECT_FALSE(Util::parseInt("99999999999", value));
    EXPECT_EQ(value, 2147483647);
    EXPECT_FALSE(Util::parseInt("px", value));
    EXPECT_EQ(value, 0);
}

TEST(UtilTest, ParseRectangle)
{
    // The input is x, y, width and height, while the result holds corners: 10 + 30 = 40 and 20 +
    // 40 = 60.
    EXPECT_EQ(Util::parseRectangle("10,20,30,40"), (Util::Rectangle{10, 20, 40, 60}));
    // The empty piece between the two commas is dropped, which leaves four numbers.
    EXPECT_EQ(Util::parseRectangle("1,2,,3,4"), (Util::Rectangle{1, 2, 4, 6}));
    // Leading blanks and trailing letters are accepted as in parseInt(): -1 + 3 = 2 and 2 + 4 = 6.
    EXPECT_EQ(Util::parseRectangle(" -1, 2x,3,4"), (Util::Rectangle{-1, 2, 2, 6}));
    // A wrong count of numbers gives the default rectangle, whereas four pieces with an unusable
    // one throw. Callers have to handle both outcomes.
    EXPECT_EQ(Util::parseRectangle("1,2,3"), Util::Rectangle{});
    EXPECT_EQ(Util::parseRectangle("1,2,3,4,5"), Util::Rectangle{});
    EXPECT_EQ(Util::parseRectangle(""), Util::Rectangle{});
    EXPECT_THROW(Util::parseRectangle("a,2,3,4"), BadArgumentException);
    EXPECT_THROW(Util::parseRectangle("1,2,3,99999999999"), BadArgumentException);
    // Corners outside the int range are refused rather than wrapped.
    EXPECT_THROW(Util::parseRectangle("2147483647,0,1,0"), BadArgumentException);
    // The lower edge: -2147483648 + -1 is one below the smallest int.
    EXPECT_THROW(Util::parseRectangle("0,-2147483648,0,-1"), BadArgumentException);
}

TEST(UtilTest, DigitsAndGuids)
{
    // 38 characters: two braces around 36 of digits, letters and dashes, with hex letters in both
    // cases.
    const std::string guid = "{01234567-89AB-CDEF-0123-456789abcdef}";
    EXPECT_FALSE(Util::isDigitsOrGuid(""));
    EXPECT_TRUE(Util::isDigitsOrGuid("0123"));
    EXPECT_FALSE(Util::isDigitsOrGuid("12a"));
    EXPECT_TRUE(Util::isDigitsOrGuid(guid));
    EXPECT_TRUE(Util::isDigitsOrGuid(Util::toLower(guid)));
    // Cuts off just the braces; a GUID without them is not accepted.
    EXPECT_FALSE(Util::isDigitsOrGuid(guid.substr(1, 36)));
    EXPECT_FALSE(Util::isDigitsOrGuid("{1234}"));

    EXPECT_TRUE(Util::isBracedGuid(guid));
    std::string wrongDash = guid;
    // Index 9 is the first dash, behind the opening brace and eight hex digits.
    wrongDash[9] = '0';
    EXPECT_FALSE(Util::isBracedGuid(wrongDash));
    std::string notHex = guid;
    notHex[1] = 'g';
    EXPECT_FALSE(Util::isBracedGuid(notHex));
    EXPECT_FALSE(Util::isBracedGuid(guid + "}"));
}

TEST(UtilTest, ValueDigits)
{
    EXPECT_EQ("120", Util::getValueDigits(".kemo:PageZoomChange=120"));
    // Digits are taken from right behind the first equals sign and end at the percent sign; the
    // second equals sign has no effect.
    EXPECT_EQ("12", Util::getValueDigits("a=12%=3"));
    EXPECT_EQ("", Util::getValueDigits(".kemo:PageZoomChange="));
    // The digits must follow the equals sign directly, otherwise the result is empty.
    EXPECT_EQ("", Util::getValueDigits(".kemo:PageZoomChange=x12"));
    EXPECT_EQ("", Util::getValueDigits("no equals 12"));
}

TEST(UtilTest, FitsNameLimits)
{
    // The limit is 128 UTF-16 units, not bytes or characters.
    EXPECT_TRUE(Util::fitsNameLimits(""));
    EXPECT_TRUE(Util::fitsNameLimits(std::string(128, 'a')));
    EXPECT_FALSE(Util::fitsNameLimits(std::string(129, 'a')));
    std::string emoji64;
    for (int i = 0; i < 64; ++i)
        emoji64 += "\xF0\x9F\x98\x80";
    // Each emoji needs two UTF-16 units: 64 of them make exactly 128, and one more makes 130.
    EXPECT_TRUE(Util::fitsNameLimits(emoji64));
    EXPECT_FALSE(Util::fitsNameLimits(emoji64 + "\xF0\x9F\x98\x80"));
    std::string euro128;
    for (int i = 0; i < 128; ++i)
        euro128 += "\xE2\x82\xAC";
    // These 128 characters take 384 bytes but one UTF-16 unit each, so they still fit.
    EXPECT_TRUE(Util::fitsNameLimits(euro128));
    // Control characters are refused whatever the length.
    EXPECT_FALSE(Util::fitsNameLimits("a\tb"));
    EXPECT_FALSE(Util::fitsNameLimits("a\nb"));
}

// One row: a URL and the four parts expected from it. In each row the parts joined in order give
// the URL again.
struct UrlCase
{
    const char* name;
    std::string url;
    std::string base, file, extension, query;
};

class SplitUrl : public testing::TestWithParam<UrlCase>
{
};

TEST_P(SplitUrl, Parts)
{
    const UrlCase& c = GetParam();
    const auto [base, file, extension, query] = Util::splitUrl(c.url);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(extension, c.extension);
    EXPECT_EQ(query, c.query);
}

// The query is cut off first, so the slash in "f.txt?p=a/b" does not end a directory. The
// extension starts at the last dot behind the last slash, which keeps "a.b/c" without one. A URL
// ending in a slash goes whole into the file part and leaves the base empty.
INSTANTIATE_TEST_SUITE_P(Cases, SplitUrl,
                         testing::Values(UrlCase{"BareName", "report", "", "report", "", ""},
                                         UrlCase{"TrailingSlash", "a/b/", "", "a/b/", "", ""},
                                         UrlCase{"Full", "a/b.c?d", "a/", "b", ".c", "?d"},
                                         UrlCase{"DotInDirectory", "a.b/c", "a.b/", "c", "", ""},
                                         UrlCase{"Path", "/docs/report.final.odt?rev=2", "/docs/",
                                                 "report.final", ".odt", "?rev=2"},
                                         UrlCase{"QueryOnly", "?x=1", "", "", "", "?x=1"},
                                         UrlCase{"SlashInQuery", "f.txt?p=a/b", "", "f", ".txt",
                                                 "?p=a/b"}),
                         testsupport::ByName());

struct Utf8Case
{
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case>
{
};

TEST_P(Utf8ToUtf16, ReplacesIllFormed)
{
    EXPECT_EQ(Util::utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// A sequence that starts well but breaks off gives one U+FFFD, as E2 82 before "a" does. Where the
// second byte can't follow the first (E0 80, ED A0, F4 90), each byte is replaced separately,
// hence three or four. Literals are split after an escape like \xFF because a following "b" would
// be read as another hex digit. EmbeddedNul passes its length, since a plain literal would end at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "abc", u"abc"},
                    Utf8Case{"TwoThreeFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                             u"\u00E9\u20AC\U0001F600"},
                    Utf8Case{"ByteFF",
                             "a\xFF"
                             "b",
                             u"a\uFFFDb"},
                    Utf8Case{"StrayContinuation", "\x80\x80", u"\uFFFD\uFFFD"},
                    Utf8Case{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"AboveMax", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"TruncatedSequence",
                             "\xE2\x82"
                             "a",
                             u"\uFFFDa"},
                    Utf8Case{"TruncatedAtEnd", "a\xF0\x9F\x98", u"a\uFFFD"},
                    Utf8Case{"MaxCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    Utf8Case{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                    // Long ASCII runs are taken eight bytes at a time: other bytes before, at
                    // and after such a word's edges.
                    Utf8Case{"LongAsciiRuns",
                             "abcdefghijklmnop\xC3\xA9qrstuvw\xE2\x82\xAC"
                             "0123456789abcdefghi",
                             u"abcdefghijklmnop\u00E9qrstuvw\u20AC0123456789abcdefghi"},
                    Utf8Case{"IllFormedAfterALongRun",
                             "0123456789abcdefg\xFF"
                             "h\xF0\x9F",
                             u"0123456789abcdefg\uFFFDh\uFFFD"}),
    testsupport::ByName());

TEST(UtilTest, Utf16ToUtf8)
{
    EXPECT_EQ(Util::utf16ToUtf8(u""), "");
    EXPECT_EQ(Util::utf16ToUtf8(u"a\u00E9\u20AC\U0001F600"),
              "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Written as single units because a string literal can't hold half a surrogate pair; the
    // closing 0 ends the text.
    const char16_t loneHigh[] = {u'a', 0xD83D, u'b', 0};
    // The unpaired unit becomes U+FFFD (EF BF BD), and the "b" behind it is kept rather than
    // swallowed as its partner.
    EXPECT_EQ(Util::utf16ToUtf8(loneHigh), "a\xEF\xBF\xBD"
                                           "b");
    const char16_t loneLow[] = {0xDE00, 0};
    EXPECT_EQ(Util::utf16ToUtf8(loneLow), "\xEF\xBF\xBD");
    const char16_t highAtEnd[] = {u'x', 0xD800, 0};
    EXPECT_EQ(Util::utf16ToUtf8(highAtEnd), "x\xEF\xBF\xBD");
    // In the wrong order the two halves form no pair, so each one is replaced.
    const char16_t swapped[] = {0xDC00, 0xD800, 0};
    EXPECT_EQ(Util::utf16ToUtf8(swapped), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UtilTest, UtfRoundTrip)
{
    // Mixes sequences of one to four bytes. Only well-formed text survives the round trip, since
    // replaced bytes can't be recovered.
    const std::string text = "Grüße, 世界 \xF0\x9F\x98\x80 \x7F";
    EXPECT_EQ(Util::utf16ToUtf8(Util::utf8ToUtf16(text)), text);
}

TEST(UtilTest, Win32ErrorNames)
{
    EXPECT_EQ(Util::getWin32ErrorName(0), "ERROR_SUCCESS");
    EXPECT_EQ(Util::getWin32ErrorName(2), "ERROR_FILE_NOT_FOUND");
    EXPECT_EQ(Util::getWin32ErrorName(5), "ERROR_ACCESS_DENIED");
    EXPECT_EQ(Util::getWin32ErrorName(206), "ERROR_FILENAME_EXCED_RANGE");
    EXPECT_EQ(Util::getWin32ErrorName(5023), "ERROR_INVALID_STATE");
    // Codes without a name come back as decimal text, unsigned, as the next check shows.
    EXPECT_EQ(Util::getWin32ErrorName(9999), "9999");
    EXPECT_EQ(Util::getWin32ErrorName(0xFFFFFFFFu), "4294967295");

    // Every listed code has a name.
    for (const unsigned code :
         {0u,    1u,    2u,    3u,    4u,    5u,    6u,    8u,    13u,   14u,   15u,
          19u,   21u,   32u,   33u,   50u,   53u,   65u,   67u,   80u,   87u,   112u,
          122u,  123u,  183u,  193u,  206u,  234u,  267u,  740u,  1326u, 1400u, 1401u,
          1406u, 1407u, 1411u, 1418u, 1450u, 1460u, 1816u, 2002u, 5023u})
        EXPECT_TRUE(Util::startsWith(Util::getWin32ErrorName(code), "ERROR_")) << code;
}

TEST(UtilTest, HResultNames)
{
    // The constants with the top bit set exceed the int32 range; the cast keeps their bits and
    // gives the negative values a HRESULT holds.
    const auto hr = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    EXPECT_EQ(Util::getHResultName(0), "S_OK");
    EXPECT_EQ(Util::getHResultName(1), "S_FALSE");
    EXPECT_EQ(Util::getHResultName(hr(0x80004005)), "E_FAIL");
    EXPECT_EQ(Util::getHResultName(hr(0x800401F0)), "CO_E_NOTINITIALIZED");
    // This is the wrapped form of Win32 error 5, but its own name goes before the general
    // HRESULT_FROM_WIN32 form.
    EXPECT_EQ(Util::getHResultName(hr(0x80070005)), "E_ACCESSDENIED");
    EXPECT_EQ(Util::getHResultName(hr(0x80070002)), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)");
    EXPECT_EQ(Util::getHResultName(hr(0x00070002)), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)");
    // The low 16 bits, 0x0BB8, are 3000, which has no name and so appears as a number inside the
    // wrapper.
    EXPECT_EQ(Util::getHResultName(hr(0x80070BB8)), "HRESULT_FROM_WIN32(3000)");
    EXPECT_EQ(Util::getHResultName(hr(0x80040154)), "0x80040154");
    EXPECT_EQ(Util::getHResultName(hr(0x0000ABCD)), "0x0000ABCD");
}

TEST(UtilTest, SymbolicErrno)
{
    EXPECT_EQ(Util::symbolicErrno(0), "0");
    EXPECT_EQ(Util::symbolicErrno(ENOENT), "ENOENT");
    EXPECT_EQ(Util::symbolicErrno(EPIPE), "EPIPE");
    EXPECT_EQ(Util::symbolicErrno(ETXTBSY), "ETXTBSY");
    // Aliases sharing a value give the listed name.
    EXPECT_EQ(Util::symbolicErrno(EWOULDBLOCK), "EAGAIN");
    // Both names have the same value on Linux, so just one of them can be returned.
    EXPECT_EQ(Util::symbolicErrno(ENOTSUP), "EOPNOTSUPP");
    EXPECT_EQ(Util::symbolicErrno(-3), "-3");
    EXPECT_EQ(Util::symbolicErrno(100000), "100000");
}

TEST(UtilTest, RandomValues)
{
    EXPECT_TRUE(Util::getRandomBytes(0).empty());
    EXPECT_EQ(Util::getRandomBytes(7).size(), 7u);

    // An odd count matters because a byte gives two digits: three digits need a second byte of
    // which one digit is dropped.
    const std::string hex = Util::getRandomHexString(3);
    ASSERT_EQ(hex.size(), 3u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(Util::getRandomHexString(0), "");

    const std::string name = Util::getRandomFilename(16);
    // The argument is an upper limit, not an exact length.
    EXPECT_LE(name.size(), 16u);
    EXPECT_GE(name.size(), 1u);
    // isalnum() is undefined for negative values, which a plain char may hold.
    for (const char c : name)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;

    // 128 random bits repeating would mean a broken source.
    EXPECT_NE(Util::getRandomHexString(32), Util::getRandomHexString(32));
}

TEST(UtilTest, Base64Encode)
{
    EXPECT_EQ(Util::base64Encode(""), "");
    EXPECT_EQ(Util::base64Encode("f"), "Zg==");
    EXPECT_EQ(Util::base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Util::base64Encode("foo"), "Zm9v");
    EXPECT_EQ(Util::base64Encode("foobar"), "Zm9vYmFy");
    // The 24 bits split into 62, 63, 62, 63, the two values whose characters differ in the URL
    // alphabet.
    const unsigned char high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Util::base64Encode(high, sizeof(high)), "+/+/");
    std::string text = "head:";
    // Only the new bytes are encoded and added; the text already there stays as it is.
    Util::base64EncodeAppend(text, "fo", 2);
    EXPECT_EQ(text, "head:Zm8=");
}

TEST(UtilTest, Base64RoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // The lengths 0, 37, 74, 111 and so on leave remainders 0, 1 and 2 when divided by 3, so each
    // padding form occurs.
    for (std::size_t n = 0; n <= all.size(); n += 37)
    {
        const std::string data = all.substr(0, n);
        const std::string encoded = Util::base64Encode(data);
        // Every started group of three bytes takes four characters: 37 bytes make 13 groups and 52
        // characters.
        EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4);
        // Old content must be replaced, not appended to, even when the decoded data is empty.
        std::string decoded = "previous content";
        EXPECT_EQ(Util::base64DecodeInto(encoded.data(), encoded.size(), decoded), "");
        EXPECT_EQ(decoded, data);
    }
}

struct Base64ErrorCase
{
    const char* name;
    std::string text;
};

class Base64DecodeErrors : public testing::TestWithParam<Base64ErrorCase>
{
};

// base64DecodeInto() reports a failure as a non-empty message and leaves the output alone.
// base64Decode() has just an empty string to return, which valid empty input gives too.
TEST_P(Base64DecodeErrors, ReportedAndOutputUntouched)
{
    std::string output = "keep";
    EXPECT_NE(Util::base64DecodeInto(GetParam().text.data(), GetParam().text.size(), output), "");
    EXPECT_EQ(output, "keep");
    EXPECT_EQ(Util::base64Decode(GetParam().text), "");
}

// Decoding is strict: no blanks, no line breaks, no URL alphabet, and padding only at the very
// end, two characters at most. LineBreak has nine characters, so its length alone is already
// wrong.
INSTANTIATE_TEST_SUITE_P(Cases, Base64DecodeErrors,
                         testing::Values(Base64ErrorCase{"ThreeCharacters", "Zm9"},
                                         Base64ErrorCase{"OutsideAlphabet", "Zm9*"},
                                         Base64ErrorCase{"LineBreak", "Zm9v\nZm9v"},
                                         Base64ErrorCase{"Blank", "Zm 9"},
                                         Base64ErrorCase{"UrlAlphabet", "-_-_"},
                                         Base64ErrorCase{"PaddingInside", "Zg==Zm8="},
                                         Base64ErrorCase{"ThreePaddingCharacters", "Z==="},
                                         Base64ErrorCase{"OnlyPadding", "===="},
                                         Base64ErrorCase{"HighByte", "Zm9\xC3"}),
                         testsupport::ByName());

TEST(UtilTest, Base64DecodeMessages)
{
    std::string output = "keep";
    EXPECT_EQ(Util::base64DecodeInto("abc", 3, output), "Input data size is not a multiple of 4");
    EXPECT_EQ(output, "keep");
    // Empty input is a success and therefore clears the output, unlike the failure above.
    EXPECT_EQ(Util::base64DecodeInto("", 0, output), "");
    EXPECT_EQ(output, "");
    EXPECT_EQ(Util::base64Decode("Zm8="), "fo");
}

} // namespace
