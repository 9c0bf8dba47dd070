/*
 * Checks the parsing and formatting of protocol text against fixed examples: numbers at a position
 * in a text, name=value tokens, version strings, error messages and shortened messages. Larger
 * sets of examples are tables whose rows feed one parameterised test body, smaller ones stand in a
 * single test. The number parsers report a status and move a position, whereas the token readers
 * return a bool and fill a variable. Such a variable is preset before a call that should fail, to
 * show that the failure leaves it alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/Protocol.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"

namespace
{

using Util::ParseStatus;

// Serves the signed and the unsigned table, so the value is 64 bits wide: it has to hold both
// -2147483648 and 4294967295.
struct IntCase
{
    const char* name;
    std::string text;
    ParseStatus status;
    std::int64_t value;
    std::size_t endPos; // position after the call
};

class ParseInt32Limits : public testing::TestWithParam<IntCase>
{
};

TEST_P(ParseInt32Limits, StatusValueAndPosition)
{
    const IntCase& c = GetParam();
    // The position is input and output: parsing starts there and leaves it behind the last
    // character used, or unmoved when no number was found.
    std::size_t pos = 0;
    const Util::ParseResult<std::int32_t> r = Util::parseInt32(c.text, pos);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(pos, c.endPos);
}

// Without digits the position stays at 0 even after blanks or a sign, as in "- 1". Out of range
// clamps the value yet passes over the remaining digits: 99999999999x ends at 11. The nine digits
// 214748364 still fit, whereas in 2147483650 the first nine, 214748365, already exceed a tenth of
// the maximum. Leading zeros do not count towards overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt32Limits,
    testing::Values(IntCase{"Empty", "", ParseStatus::Empty, 0, 0},
                    IntCase{"OnlyBlanksAndTabs", " \t ", ParseStatus::Empty, 0, 0},
                    IntCase{"Complete", "123", ParseStatus::Complete, 123, 3},
                    IntCase{"TrailingText", "12px", ParseStatus::Partial, 12, 2},
                    IntCase{"LeadingBlanksAndSign", " \t-42", ParseStatus::Complete, -42, 5},
                    IntCase{"Plus", "+7 ", ParseStatus::Partial, 7, 2},
                    IntCase{"LoneSign", "-", ParseStatus::NoDigits, 0, 0},
                    IntCase{"SignThenBlank", "- 1", ParseStatus::NoDigits, 0, 0},
                    IntCase{"Letters", "abc", ParseStatus::NoDigits, 0, 0},
                    IntCase{"DoubleSign", "--1", ParseStatus::NoDigits, 0, 0},
                    IntCase{"Max", "2147483647", ParseStatus::Complete, 2147483647, 10},
                    IntCase{"Min", "-2147483648", ParseStatus::Complete, INT32_MIN, 11},
                    IntCase{"MaxPlusOne", "2147483648", ParseStatus::OutOfRange, INT32_MAX, 10},
                    IntCase{"MinMinusOne", "-2147483649", ParseStatus::OutOfRange, INT32_MIN, 11},
                    IntCase{"AboveLimitPrefix", "2147483650", ParseStatus::OutOfRange, INT32_MAX,
                            10},
                    IntCase{"Huge", "99999999999x", ParseStatus::OutOfRange, INT32_MAX, 11},
                    IntCase{"NearLimitThenText", "214748364x", ParseStatus::Partial, 214748364, 9},
                    IntCase{"LeadingZeros", "0002147483647", ParseStatus::Complete, INT32_MAX, 13}),
    testsupport::ByName());

class ParseUInt32Limits : public testing::TestWithParam<IntCase>
{
};

TEST_P(ParseUInt32Limits, StatusValueAndPosition)
{
    const IntCase& c = GetParam();
    std::size_t pos = 0;
    const Util::ParseResult<std::uint32_t> r = Util::parseUInt32(c.text, pos);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(pos, c.endPos);
}

// A minus sign makes the input out of range and clamps to the maximum, not to 0. It needs a
// character after it: "-x" ends at 1, just past the sign, while a lone "-" has no digits and
// leaves the position at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUInt32Limits,
    testing::Values(IntCase{"Empty", "", ParseStatus::Empty, 0, 0},
                    IntCase{"Complete", "42", ParseStatus::Complete, 42, 2},
                    IntCase{"Plus", " +42x", ParseStatus::Partial, 42, 4},
                    IntCase{"Max", "4294967295", ParseStatus::Complete, UINT32_MAX, 10},
                    IntCase{"MaxPlusOne", "4294967296", ParseStatus::OutOfRange, UINT32_MAX, 10},
                    IntCase{"Negative", "-1", ParseStatus::OutOfRange, UINT32_MAX, 2},
                    IntCase{"NegativeThenText", "-x", ParseStatus::OutOfRange, UINT32_MAX, 1},
                    IntCase{"LoneMinus", "-", ParseStatus::NoDigits, 0, 0},
                    IntCase{"LonePlus", "+", ParseStatus::NoDigits, 0, 0},
                    IntCase{"Letters", "z", ParseStatus::NoDigits, 0, 0}),
    testsupport::ByName());

TEST(ProtocolTest, ParseStartsAtGivenPosition)
{
    // Index 4 is the first digit. The end position counts from the start of the whole text, so two
    // digits take it to 6, not to 2.
    std::size_t pos = 4;
    const auto r = Util::parseInt32("abc=17,", pos);
    EXPECT_EQ(r.status, ParseStatus::Partial);
    EXPECT_EQ(r.value, 17);
    EXPECT_EQ(pos, 6u);
}

struct TokenIntCase
{
    const char* name;
    std::string token;
    bool ok;
    int value;
};

class GetTokenInteger : public testing::TestWithParam<TokenIntCase>
{
};

TEST_P(GetTokenInteger, NameValueRule)
{
    const TokenIntCase& c = GetParam();
    int value = 12345;
    EXPECT_EQ(ZIRAProtocol::getTokenInteger(c.token, "part", value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345); // untouched on failure

    // The literal-name template and the view form agree.
    int viewValue = 12345;
    EXPECT_EQ(ZIRAProtocol::getTokenInteger(c.token, std::string_view("part"), viewValue), c.ok);
    EXPECT_EQ(viewValue, value);
}

// Text after the digits is accepted, so part=5x gives 5, but a number outside the int range fails
// instead of being clamped as in parseInt32(). The name must match as a whole: neither parts nor
// par will do.
INSTANTIATE_TEST_SUITE_P(Cases, GetTokenInteger,
                         testing::Values(TokenIntCase{"NoValueByte", "part=", false, 0},
                                         TokenIntCase{"Plain", "part=5", true, 5},
                                         TokenIntCase{"TrailingText", "part=5x", true, 5},
                                         TokenIntCase{"LeadingBlank", "part= 7", true, 7},
                                         TokenIntCase{"Min", "part=-2147483648", true, INT32_MIN},
                                         TokenIntCase{"Overflow", "part=2147483648", false, 0},
                                         TokenIntCase{"NotANumber", "part=x", false, 0},
                                         TokenIntCase{"LongerName", "parts=5", false, 0},
                                         TokenIntCase{"ShorterName", "par=5", false, 0},
                                         TokenIntCase{"NoEquals", "part5", false, 0}),
                         testsupport::ByName());

TEST(ProtocolTest, GetTokenUnsigned)
{
    std::uint64_t u64 = 9;
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt64("ver=18446744073709551615", "ver", u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt64("ver=99999999999999999999999", "ver", u64));
    EXPECT_EQ(u64, UINT64_MAX); // saturates like strtoull
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt64("ver=-1", "ver", u64));
    EXPECT_EQ(u64, UINT64_MAX); // negated modulo 2^64
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt64("ver= +12ab", "ver", u64));
    EXPECT_EQ(u64, 12u);
    u64 = 9;
    EXPECT_FALSE(ZIRAProtocol::getTokenUInt64("ver=", "ver", u64));
    EXPECT_FALSE(ZIRAProtocol::getTokenUInt64("ver=x", "ver", u64));
    EXPECT_FALSE(ZIRAProtocol::getTokenUInt64("ver=-", "ver", u64));
    EXPECT_EQ(u64, 9u);

    std::uint32_t u32 = 9;
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt32("n=4294967295", "n", u32));
    EXPECT_EQ(u32, UINT32_MAX);
    // One past the maximum is clamped and does not wrap to 0. A minus sign does wrap, so -2
    // becomes 4294967296 - 2 = 4294967294, where parseUInt32() reports out of range.
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt32("n=4294967296", "n", u32));
    EXPECT_EQ(u32, UINT32_MAX);
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt32("n=-2", "n", u32));
    EXPECT_EQ(u32, 4294967294u);
    u32 = 9;
    EXPECT_FALSE(ZIRAProtocol::getTokenUInt32("m=1", "n", u32));
    EXPECT_EQ(u32, 9u);
}

TEST(ProtocolTest, UnsignedParseStopsAtTokenEnd)
{
    // The view ends inside a longer buffer: digits behind it must not be read.
    const std::string buffer = "n=12345";
    std::uint32_t u32 = 0;
    // The first four characters are n=12, the three taken below n=1. A string_view promises no NUL
    // at its end, so its length has to stop the parser.
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt32(std::string_view(buffer).substr(0, 4), "n", u32));
    EXPECT_EQ(u32, 12u);
    std::uint64_t u64 = 0;
    EXPECT_TRUE(ZIRAProtocol::getTokenUInt64(std::string_view(buffer).substr(0, 3), "n", u64));
    EXPECT_EQ(u64, 1u);
}

TEST(ProtocolTest, GetTokenString)
{
    std::string value = "old";
    // An empty string is a valid value here, unlike for the number forms. The token is split at
    // its first equals sign, so a=b comes back whole.
    EXPECT_TRUE(ZIRAProtocol::getTokenString("name=", "name", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(ZIRAProtocol::getTokenString("name=a=b", "name", value));
    EXPECT_EQ(value, "a=b");
    value = "old";
    EXPECT_FALSE(ZIRAProtocol::getTokenString("name", "name", value));
    EXPECT_FALSE(ZIRAProtocol::getTokenString("names=x", "name", value));
    EXPECT_EQ(value, "old");

    const StringVector tokens = StringVector::tokenize("cmd a=1 name=first name=second", ' ');
    // Of two tokens with the same name the first wins, and a missing name leaves that result in
    // place.
    EXPECT_TRUE(ZIRAProtocol::getTokenString(tokens, "name", value));
    EXPECT_EQ(value, "first");
    EXPECT_FALSE(ZIRAProtocol::getTokenString(tokens, "missing", value));
    EXPECT_EQ(value, "first");
}

TEST(ProtocolTest, GetTokenKeyword)
{
    // The empty keyword has a number of its own, so an empty value can be told from an unknown
    // one, which leaves -1.
    static constexpr ZIRAProtocol::Keyword Table[] = {{"start", 0}, {"end", 1}, {"", 7}};
    struct Row
    {
        const char* token;
        bool found;
        int value;
    };
    // A pair of single quotes around the value is dropped before the lookup. A lone quote counts
    // as an empty value and finds 7, but 'end without its closing quote is not found. Case
    // matters, so End fails.
    for (const Row& row :
         {Row{"type=end", true, 1}, Row{"type='end'", true, 1}, Row{"type=start", true, 0},
          Row{"type='", true, 7}, Row{"type=''", true, 7}, Row{"type=", true, 7},
          Row{"type='end", false, -1}, Row{"type=End", false, -1}, Row{"type=reset", false, -1},
          Row{"types=end", false, -1}, Row{"type", false, -1}})
    {
        int value = -1;
        EXPECT_EQ(row.found, ZIRAProtocol::getTokenKeyword(row.token, "type", Table, value))
            << row.token;
        EXPECT_EQ(row.value, value) << row.token;
    }
}

TEST(ProtocolTest, GetTokenStringFromMessage)
{
    std::string value;
    // The name must start the message or follow a space. In xurl=a it follows an x, so the search
    // goes on to url=b.
    EXPECT_TRUE(ZIRAProtocol::getTokenStringFromMessage("doc xurl=a url=b", "url", value));
    EXPECT_EQ(value, "b");
    EXPECT_TRUE(ZIRAProtocol::getTokenStringFromMessage("url=c d", "url", value));
    EXPECT_EQ(value, "c");
    EXPECT_TRUE(ZIRAProtocol::getTokenStringFromMessage("a url=x\nurl=y", "url", value));
    EXPECT_EQ(value, "x");
    EXPECT_TRUE(ZIRAProtocol::getTokenStringFromMessage("a url= b", "url", value));
    EXPECT_EQ(value, "");

    value = "old";
    // A line feed before the name does not count as a separator.
    EXPECT_FALSE(ZIRAProtocol::getTokenStringFromMessage("a\nurl=x", "url", value));
    EXPECT_FALSE(ZIRAProtocol::getTokenStringFromMessage("url=", "url", value)); // too short
    // In urlx the name goes on, and the last url has no equals sign.
    EXPECT_FALSE(ZIRAProtocol::getTokenStringFromMessage("a urlx=1 url", "url", value));
    EXPECT_EQ(value, "old");
    // An empty name terminates.
    EXPECT_FALSE(ZIRAProtocol::getTokenStringFromMessage("abc", "", value));
}

TEST(ProtocolTest, BuildErrorMessage)
{
    EXPECT_EQ(ZIRAProtocol::buildErrorMessage("tile", "invalidarea"),
              "error: cmd=tile kind=invalidarea");
    // Space, carriage return, line feed and tab are percent-encoded, which keeps the detail a
    // single word on one line.
    EXPECT_EQ(ZIRAProtocol::buildErrorMessage("load", "faileddocloading", "a b"),
              "error: cmd=load kind=faileddocloading errordetail=a%20b");
    EXPECT_EQ(ZIRAProtocol::buildErrorMessage("x", "y", "l1\r\n\tl2"),
              "error: cmd=x kind=y errordetail=l1%0D%0A%09l2");
}

// In the rows -1 stands for a number that the text does not give.
struct VersionCase
{
    const char* name;
    std::string text;
    int major;
    int minor;
    std::string patch;
};

class ParseVersion : public testing::TestWithParam<VersionCase>
{
};

TEST_P(ParseVersion, Parts)
{
    const VersionCase& c = GetParam();
    const auto [major, minor, patch] = ZIRAProtocol::parseVersion(c.text);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(patch, c.patch);
}

// A dash introduces the patch: 1.2-3 gives 3, while the third number of 1.2.3 is dropped. Numbers
// skip leading blanks and stop at the first other character, so " 4x.5y" reads as 4 and 5. Empty
// parts count as missing, not as errors.
INSTANTIATE_TEST_SUITE_P(Cases, ParseVersion,
                         testing::Values(VersionCase{"Empty", "", -1, -1, ""},
                                         VersionCase{"MajorOnly", "3", 3, -1, ""},
                                         VersionCase{"MajorMinor", "0.1", 0, 1, ""},
                                         VersionCase{"ThirdNumberIgnored", "1.2.3", 1, 2, ""},
                                         VersionCase{"Patch", "1.2-3", 1, 2, "3"},
                                         VersionCase{"TrailingTextIgnored", " 4x.5y", 4, 5, ""},
                                         VersionCase{"OnlyDots", "...", -1, -1, ""},
                                         VersionCase{"DashOnlyMinor", "1.-", 1, -1, ""}),
                         testsupport::ByName());

TEST(ProtocolTest, ParseVersionErrors)
{
    // A part that is present but does not start with a number throws, as does one too large for an
    // int.
    EXPECT_THROW(ZIRAProtocol::parseVersion("x.1"), std::invalid_argument);
    EXPECT_THROW(ZIRAProtocol::parseVersion("1.y"), std::invalid_argument);
    EXPECT_THROW(ZIRAProtocol::parseVersion("99999999999.1"), std::out_of_range);
    try
    {
        ZIRAProtocol::parseVersion("x");
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        // In libstdc++ this is the text std::stoi gives its exception, so the check also depends
        // on the standard library in use.
        EXPECT_STREQ(e.what(), "stoi");
    }
}

struct AbbreviateCase
{
    const char* name;
    std::string message;
    std::string expected;
};

class AbbreviateMessage : public testing::TestWithParam<AbbreviateCase>
{
};

TEST_P(AbbreviateMessage, Shortens)
{
    const AbbreviateCase& c = GetParam();
    EXPECT_EQ(ZIRAProtocol::abbreviateMessage(c.message), c.expected);
}

// Byte 500 continues the two-byte character that starts at byte 499.
const std::string SplitCharacter = std::string(499, 'a') + "\xC3\xA9" + std::string(100, 'b');

// The limit is 500 bytes, but a character begun before it is kept whole: the two-byte one makes
// 501 bytes before the dots, the four-byte one 502. The text also ends at the first line feed.
// Dots are added when more than a final line feed was cut, so two line feeds leave an empty first
// line and dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbbreviateMessage,
    testing::Values(AbbreviateCase{"Empty", "", ""}, AbbreviateCase{"Short", "abc", "abc"},
                    AbbreviateCase{"FinalLineFeedDropped", "abc\n", "abc"},
                    AbbreviateCase{"SecondLineCut", "abc\ndef", "abc..."},
                    AbbreviateCase{"OnlyLineFeeds", "\n\n", "..."},
                    AbbreviateCase{"Exactly500", std::string(500, 'x'), std::string(500, 'x')},
                    AbbreviateCase{"Exactly500AndLineFeed", std::string(500, 'x') + "\n",
                                   std::string(500, 'x')},
                    AbbreviateCase{"Long", std::string(600, 'x'), std::string(500, 'x') + "..."},
                    AbbreviateCase{"Utf8ContinuationKept", SplitCharacter,
                                   std::string(499, 'a') + "\xC3\xA9" + "..."},
                    AbbreviateCase{"FourByteCharacter",
                                   std::string(498, 'a') + "\xF0\x9F\x98\x80" + "zz",
                                   std::string(498, 'a') + "\xF0\x9F\x98\x80..."}),
    testsupport::ByName());

TEST(ProtocolTest, AbbreviatePointerForm)
{
    // The pointer form gives an empty string for a null pointer or a negative length, and it adds
    // no dots to a cut text.
    EXPECT_EQ(ZIRAProtocol::abbreviateMessage(nullptr, 10), "");
    EXPECT_EQ(ZIRAProtocol::abbreviateMessage("abc", -1), "");
    EXPECT_EQ(ZIRAProtocol::abbreviateMessage("abcdef", 3), "abc");
}

TEST(ProtocolTest, CopyUtf8Prefix)
{
    // The literal is in two pieces because b is a hexadecimal digit and would otherwise be read as
    // part of the escape before it.
    const std::string text = "a\xE2\x82\xAC"
                             "b"; // a, euro sign, b
    // A limit of 2 falls after the first byte of the euro sign, so its two continuation bytes are
    // added and 4 bytes come back. A limit of 1 ends before that character and adds nothing.
    EXPECT_EQ(ZIRAProtocol::copyUtf8Prefix(text.data(), text.size(), 2), "a\xE2\x82\xAC");
    EXPECT_EQ(ZIRAProtocol::copyUtf8Prefix(text.data(), text.size(), 1), "a");
    // Never reads past the total length.
    EXPECT_EQ(ZIRAProtocol::copyUtf8Prefix(text.data(), 3, 2), "a\xE2\x82");
    EXPECT_EQ(ZIRAProtocol::copyUtf8Prefix(text.data(), 3, 10), "a\xE2\x82");
}

TEST(ProtocolTest, AbbreviatedBinaryStaysBounded)
{
    // Binary data made of continuation-like bytes must not drag the whole
    // payload into a log line.
    const std::string binary = std::string(500, 'a') + std::string(100000, '\x80');
    // A UTF-8 character has at most three continuation bytes, so no more than three are added past
    // the limit: 503 bytes and the dots, however long the run is.
    EXPECT_EQ(ZIRAProtocol::abbreviateMessage(binary), std::string(500, 'a') + "\x80\x80\x80...");
}

} // namespace
