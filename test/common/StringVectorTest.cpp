/*
 * Pins down how StringVector cuts a text into tokens and how its accessors treat the result. Table
 * rows feed the two splitting rules, and tokensOf turns each split into a plain vector to compare.
 * The remaining tests look at the text kept beside the tokens, at indexes past the end, and at
 * reading `name=number` tokens. A StringVector answers from both its text and its tokens, so the
 * tests check the two separately.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/StringVector.hpp"
#include "test/CaseNames.hpp"

namespace
{

std::vector<std::string> tokensOf(const StringVector& v)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < v.size(); ++i)
        result.push_back(v[i]);
    return result;
}

struct TokenizeCase
{
    const char* name;
    // A std::string, since some rows hold NUL bytes; those are built with an explicit length, as a
    // bare literal would end at the first NUL.
    std::string text;
    char delimiter;
    std::vector<std::string> expected;
};

class TokenizeRule : public testing::TestWithParam<TokenizeCase>
{
};

TEST_P(TokenizeRule, SplitsFirstLineOnly)
{
    const TokenizeCase& c = GetParam();
    EXPECT_EQ(tokensOf(StringVector::tokenize(c.text, c.delimiter)), c.expected);
    // The buffer form splits alike.
    EXPECT_EQ(tokensOf(StringVector::tokenizeBuffer(c.text.data(), c.text.size(), c.delimiter)),
              c.expected);
}

// A NUL as the very first byte means no tokens at all, while a later one is an ordinary byte: the
// five bytes of "a\0b c" give "a\0b" and "c".
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeRule,
    testing::Values(TokenizeCase{"Empty", "", ' ', {}},
                    TokenizeCase{"LeadingNul", std::string("\0a b", 4), ' ', {}},
                    TokenizeCase{"RunsOfDelimiters", "  a  b ", ' ', {"a", "b"}},
                    TokenizeCase{"StopsAtLineFeed", "a\nb c", ' ', {"a"}},
                    TokenizeCase{"CarriageReturnIsTokenByte", "a b\r\n", ' ', {"a", "b\r"}},
                    TokenizeCase{"TabIsTokenByte", "a\tb c", ' ', {"a\tb", "c"}},
                    TokenizeCase{"NulAfterFirstByteIsTokenByte",
                                 std::string("a\0b c", 5),
                                 ' ',
                                 {std::string("a\0b", 3), "c"}},
                    TokenizeCase{"OtherDelimiter", ",1,,2,", ',', {"1", "2"}},
                    TokenizeCase{"OnlyDelimiters", "   ", ' ', {}},
                    TokenizeCase{"LineFeedFirst", "\nabc", ' ', {}}),
    testsupport::ByName());

TEST(StringVectorTest, TokenizeKeepsTextBehindFirstLine)
{
    const StringVector v = StringVector::tokenize("a b\nc d", ' ');
    // Only the tokens end at the line feed; the stored text keeps what follows it.
    EXPECT_EQ(v.getString(), "a b\nc d");
    // To the end of the text when the last index is out of range.
    EXPECT_EQ(v.getSpan(1, -1), "b\nc d");

    // The array holds four bytes with its terminating NUL, so the size 3 covers just the text.
    const char buffer[] = "x\ny";
    const StringVector b = StringVector::tokenizeBuffer(buffer, 3, ' ');
    EXPECT_EQ(b.getString(), "x\ny");
    // A null buffer counts as empty text even with a size of 5.
    EXPECT_EQ(StringVector::tokenizeBuffer(nullptr, 5, ' ').getString(), "");
    EXPECT_EQ(StringVector::tokenizeBuffer(std::string("\0x", 2).data(), 2, ' ').getString(), "");
}

struct AnyOfCase
{
    const char* name;
    std::string text;
    std::string delimiters;
    std::vector<std::string> expected;
};

class TokenizeAnyOfRule : public testing::TestWithParam<AnyOfCase>
{
};

TEST_P(TokenizeAnyOfRule, TrimsAndDropsEmpty)
{
    const AnyOfCase& c = GetParam();
    EXPECT_EQ(tokensOf(StringVector::tokenizeAnyOf(c.text, c.delimiters)), c.expected);
}

// An empty delimiter set yields no tokens rather than the whole text as one. Blanks around a piece
// are trimmed, but a line feed is not, so "a\n,b" gives "a\n" and "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeAnyOfRule,
    testing::Values(AnyOfCase{"BlanksAroundAndEmptyPieces", "x , y,,z  ", ",", {"x", "y", "z"}},
                    AnyOfCase{"EmptySet", "x , y", "", {}}, AnyOfCase{"AllBlanks", "    ", ",", {}},
                    AnyOfCase{"SeveralDelimiters", "a;b,c", ",;", {"a", "b", "c"}},
                    AnyOfCase{"DoesNotStopAtLineFeed", "a\n,b", ",", {"a\n", "b"}},
                    AnyOfCase{"TrailingDelimiter", "a,", ",", {"a"}}),
    testsupport::ByName());

TEST(StringVectorTest, AnyOfKeepsWholeText)
{
    EXPECT_EQ(StringVector::tokenizeAnyOf("a,b  ", ",").getString(), "a,b  ");
}

TEST(StringVectorTest, IndexOutOfRangeIsEmptyOrFalse)
{
    const StringVector v = StringVector::tokenize("cmd part=5", ' ');
    EXPECT_EQ(v[2], "");
    // A missing token reads as "" through operator[], yet equals nothing, not even "", so the
    // comparison still tells missing from present.
    EXPECT_FALSE(v.tokenEquals(2, ""));
    EXPECT_FALSE(v.tokenStartsWith(2, "c"));
    EXPECT_FALSE(v.equals(0, v, 5));
    EXPECT_FALSE(v.equals(5, v, 0));
    EXPECT_EQ(v.cat(' ', 2), "");
    EXPECT_EQ(v.getSpan(2, 3), "");
    // The 42 shows that a failed lookup leaves the output argument alone.
    unsigned u = 42;
    EXPECT_FALSE(v.getNamedInteger(7, "part", u));
    EXPECT_EQ(u, 42u);
}

TEST(StringVectorTest, Comparisons)
{
    const StringVector a = StringVector::tokenize("tile: part=0", ' ');
    const StringVector b = StringVector::tokenize("x part=0 tile", ' ');
    EXPECT_TRUE(a.tokenEquals(0, "tile:"));
    EXPECT_FALSE(a.tokenEquals(0, "tile"));
    EXPECT_TRUE(a.tokenStartsWith(0, "tile"));
    EXPECT_TRUE(a.tokenStartsWith(0, "tile:"));
    EXPECT_FALSE(a.tokenStartsWith(0, "tile:x"));
    EXPECT_TRUE(a.tokenStartsWith(0, ""));
    EXPECT_TRUE(a.equals(1, b, 1));
    EXPECT_FALSE(a.equals(0, b, 2));
}

// cat joins tokens, so the double blank after "a" disappears; getSpan slices the stored text and
// keeps it. Both take an inclusive last index, and cat cuts one past the end down to the last
// token.
TEST(StringVectorTest, CatAndSpan)
{
    const StringVector v = StringVector::tokenize("a  b c d", ' ');
    EXPECT_EQ(v.cat('-', 0), "a-b-c-d");
    EXPECT_EQ(v.cat(' ', 1, 2), "b c");
    EXPECT_EQ(v.cat(' ', 2, 100), "c d");
    EXPECT_EQ(v.cat(' ', 2, 1), "");
    EXPECT_EQ(v.getSpan(0, 1), "a  b");
    EXPECT_EQ(v.getSpan(1, 1), "b");
    EXPECT_EQ(v.getSpan(2, 1), "");
}

TEST(StringVectorTest, PushBackAppendsWithoutSeparator)
{
    StringVector v;
    v.push_back("ab");
    v.push_back("cd");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "ab");
    EXPECT_EQ(v[1], "cd");
    EXPECT_EQ(v.getString(), "abcd");
}

// The name must match right up to the '=', so "ids=3" fails for "id". The limit is 32 bits:
// 4294967295 is read, 4294967296 is refused. Text behind the digits is ignored, so "12px" gives
// 12.
TEST(StringVectorTest, GetNamedInteger)
{
    const StringVector v =
        StringVector::tokenize("id=-1 id=7 id= ids=3 id=4294967295 id=4294967296 id=12px", ' ');
    unsigned value = 99;
    EXPECT_FALSE(v.getNamedInteger(0, "id", value)); // negative is out of range
    EXPECT_EQ(value, 99u);
    EXPECT_TRUE(v.getNamedInteger(1, "id", value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(v.getNamedInteger(2, "id", value));
    EXPECT_FALSE(v.getNamedInteger(3, "id", value));
    EXPECT_TRUE(v.getNamedInteger(4, "id", value));
    EXPECT_EQ(value, 4294967295u);
    // Starting from 1 shows that the overflowing value is neither wrapped to 0 nor stored.
    value = 1;
    EXPECT_FALSE(v.getNamedInteger(5, "id", value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(v.getNamedInteger(6, "id", value));
    EXPECT_EQ(value, 12u);
}

TEST(StringVectorTest, GetNameIntegerPair)
{
    const StringVector v = StringVector::tokenize("width=12 =5 noequals height=x a=b=3", ' ');
    std::string name = "untouched";
    int value = -1;
    EXPECT_TRUE(v.getNameIntegerPair(0, name, value));
    EXPECT_EQ(name, "width");
    EXPECT_EQ(value, 12);

    // An empty name before the '=' is accepted.
    EXPECT_TRUE(v.getNameIntegerPair(1, name, value));
    EXPECT_EQ(name, "");
    EXPECT_EQ(value, 5);

    name = "untouched";
    // Without any '=' there is no name to store, so the earlier one stays.
    EXPECT_FALSE(v.getNameIntegerPair(2, name, value));
    EXPECT_EQ(name, "untouched");

    // The name is stored even when the value does not parse.
    value = 77;
    EXPECT_FALSE(v.getNameIntegerPair(3, name, value));
    EXPECT_EQ(name, "height");
    EXPECT_EQ(value, 77);

    EXPECT_FALSE(v.getNameIntegerPair(4, name, value)); // "b=3" is no number
    EXPECT_EQ(name, "a");
    EXPECT_FALSE(v.getNameIntegerPair(9, name, value));
}

} // namespace
