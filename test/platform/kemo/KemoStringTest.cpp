// The component runtime's strings: UTF-8 conversions with replacement, byte-string order,
// searches and replacements, reference counting, and every entry's refusal of bad arguments.

#include "platform/kemo/kvt/UString.hpp"
#include "platform/kemo/kvt/string.h"
#include "platform/kemo/kvt/textcvt.h"
#include "platform/kemo/kvt/ustring.h"

#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace
{

// Calls the C string entries directly and through the kvt::UString holder. Most entries hand back
// a record through an out pointer, and the caller owes it one release, either by calling it or by
// giving the record to adopt. toUtf16 and toUtf8 follow that path: they expect success, copy the
// text out, check the terminator and release, so that tests compare plain standard strings. The
// refusal table works differently: its calls write to two shared slots, which the test clears
// before each call and expects to find still null.
std::u16string toUtf16(const std::string& bytes)
{
    kvt_uString* result = nullptr;
    EXPECT_EQ(0, kvt_string2UString(&result, bytes.data(), static_cast<int32_t>(bytes.size()),
                                    KVT_TEXTENCODING_UTF8, KVT_TOUNICODE_FLAGS_REPLACE));
    // The copy goes by length and not by terminator, so a zero inside the text is kept.
    const std::u16string text(result->buffer, static_cast<std::size_t>(result->length));
    EXPECT_EQ(0, result->buffer[result->length]);
    kvt_uString_release(result);
    return text;
}

std::string toUtf8(const std::u16string& text)
{
    kvt_String* result = nullptr;
    EXPECT_EQ(0, kvt_uString2String(&result, text.data(), static_cast<int32_t>(text.size()),
                                    KVT_TEXTENCODING_UTF8, KVT_FROMUNICODE_FLAGS_REPLACE));
    const std::string bytes(result->buffer, static_cast<std::size_t>(result->length));
    // The record is terminated as well as counted: a zero follows the last byte and is not part of
    // the length.
    EXPECT_EQ(0, result->buffer[result->length]);
    kvt_string_release(result);
    return bytes;
}

struct Utf8Case
{
    const char* name;
    std::string bytes;
    std::u16string text;
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's name and not
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Utf8Case& c)
{
    return os << c.name;
}

// The malformed rows fix how many replacements appear. A sequence cut short gives one, and the
// character after it is kept, as "(" is. Overlong forms and encoded surrogates give one for each
// byte: two bytes make two, three make three. The row with a zero inside passes its length, since
// a string built from the bare literal would end at that zero.
const Utf8Case utf8Cases[] = {
    {"Ascii", "chat", u"chat"},
    {"Empty", "", u""},
    {"TwoBytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"FourBytesMakeAPair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"ZeroByteKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"TruncatedSequence", "a\xC3", u"a\uFFFD"},
    {"TruncatedSequenceBeforeAscii", "a\xC3(b", u"a\uFFFD(b"},
    {"StrayContinuation", "\x80x", u"\uFFFDx"},
    {"InvalidByte", "\xFF", u"\uFFFD"},
    {"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
};

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P(Utf8ToUtf16Test, ReplacesWhatDoesNotConvert)
{
    EXPECT_EQ(GetParam().text, toUtf16(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8ToUtf16Test, ::testing::ValuesIn(utf8Cases),
                         testsupport::ByName());

TEST(KemoStringTest, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    EXPECT_EQ("\xC3\xA9", toUtf8(u"\u00E9"));
    EXPECT_EQ("\xF0\x9F\x98\x80", toUtf8(u"\U0001F600"));
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b",
              toUtf8(std::u16string{u'a', 0xD800, u'b'}));
    EXPECT_EQ("\xEF\xBF\xBD", toUtf8(std::u16string{0xDC00}));
    // A low surrogate before a high one forms no pair, so each is replaced separately.
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", toUtf8(std::u16string{0xDC00, 0xD800}));
    // A long text must come back whole, with nothing cut off.
    EXPECT_EQ(std::string(3000, 'x'), toUtf8(std::u16string(3000, u'x')));
}

TEST(KemoStringTest, ByteStringsCompareAsUnsignedBytes)
{
    EXPECT_LT(kvt_str_compare("a", "b"), 0);
    EXPECT_GT(kvt_str_compare("b", "a"), 0);
    EXPECT_EQ(0, kvt_str_compare("chat", "chat"));
    // A string that is a prefix of the other sorts first.
    EXPECT_LT(kvt_str_compare("cha", "chat"), 0);
    // As a signed char, 0xC3 would be negative and sort before "z".
    EXPECT_GT(kvt_str_compare("\xC3\xA9", "z"), 0);
    // Null compares as the empty string.
    EXPECT_EQ(0, kvt_str_compare(nullptr, ""));
    EXPECT_LT(kvt_str_compare(nullptr, "a"), 0);
}

int32_t indexOf(std::u16string_view text, std::u16string_view sub)
{
    return kvt_ustr_indexOfStr_WithLength(text.data(), static_cast<int32_t>(text.size()),
                                          sub.data(), static_cast<int32_t>(sub.size()));
}

TEST(KemoStringTest, IndexOfFindsTheFirstOccurrence)
{
    // "ab" occurs at 1 and at 3; the first one counts.
    EXPECT_EQ(1, indexOf(u"cabab", u"ab"));
    EXPECT_EQ(-1, indexOf(u"cab", u"ba"));
    // An empty search text is found at the start, even in an empty text.
    EXPECT_EQ(0, indexOf(u"cab", u""));
    EXPECT_EQ(0, indexOf(u"", u""));
    EXPECT_EQ(-1, indexOf(u"ab", u"abc"));
    // Long search texts with many near misses go through the linear scan.
    const std::u16string needle = std::u16string(100, u'a') + u"b";
    // Each start position matches 100 units before failing on the last, so comparing afresh at
    // every position would take nearly 500,000 steps.
    const std::u16string hay = std::u16string(5000, u'a');
    EXPECT_EQ(-1, indexOf(hay, needle));
    // The text now has 5001 units and the needle 101, so the only match starts at the last
    // possible position, 5001 - 101 = 4900.
    EXPECT_EQ(4900, indexOf(hay + u"b", needle));
    // The needle overlaps itself: the attempts at 0 and 3 both fail on their ninth unit, "c"
    // against "d", and the match is at 6. A search that skips too far after a failure would miss
    // it.
    const std::u16string periodic = u"abcabcabd";
    EXPECT_EQ(6, indexOf(u"abcabcabcabcabd" + std::u16string(40, u'x'),
                         periodic + std::u16string(40, u'x')));
}

std::u16string view(const kvt_uString* str)
{
    return std::u16string(str->buffer, static_cast<std::size_t>(str->length));
}

TEST(KemoStringTest, ReplaceAtReplacesARange)
{
    const kvt::UString text(u"le chat");
    const kvt::UString replacement(u"un");
    // adopt takes over the one reference the call returns, so the record is released when the
    // temporary holder ends.
    const auto replaced = [&](int32_t index, int32_t count, const kvt_uString* with)
    {
        kvt_uString* result = nullptr;
        EXPECT_EQ(0, kvt_uString_newReplaceStrAt(&result, text.get(), index, count, with));
        return std::u16string(kvt::UString::adopt(result).view());
    };
    EXPECT_EQ(u"un chat", replaced(0, 2, replacement.get()));
    // An index past the end is moved back to the end, so the replacement is appended.
    EXPECT_EQ(u"le chatun", replaced(99, 2, replacement.get()));
    // The count is cut to what remains: from index 3 of 7 units, 99 becomes 4.
    EXPECT_EQ(u"le un", replaced(3, 99, replacement.get()));
    // A null replacement counts as empty, so the range is simply removed.
    EXPECT_EQ(u" chat", replaced(0, 2, nullptr));
}

TEST(KemoStringTest, ReplaceAllReplacesLeftToRightWithoutOverlap)
{
    const auto replaced = [](std::u16string_view text, std::u16string_view from,
                             std::u16string_view to, int32_t fromIndex)
    {
        const kvt::UString str(text);
        kvt_uString* result = nullptr;
        EXPECT_EQ(0, kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(
                         &result, str.get(), from.data(), static_cast<int32_t>(from.size()),
                         to.data(), static_cast<int32_t>(to.size()), fromIndex));
        return std::u16string(kvt::UString::adopt(result).view());
    };
    // Matches are taken at 0 and 2. The one at 1 overlaps the first and is passed over.
    EXPECT_EQ(u"bb", replaced(u"aaaa", u"aa", u"b", 0));
    // Starting at 1, the first "a" is kept, units 1 and 2 become "b", and the last "a" is too
    // short to match.
    EXPECT_EQ(u"aba", replaced(u"aaaa", u"aa", u"b", 1));
    EXPECT_EQ(u"xyz-xyz", replaced(u"a-a", u"a", u"xyz", 0));
    EXPECT_EQ(u"-", replaced(u"a-a", u"a", u"", 0));
    // An empty search text matches nothing here, unlike in the index search, where it is found at
    // 0.
    EXPECT_EQ(u"a-a", replaced(u"a-a", u"", u"x", 0));
    // A start index equal to the length is allowed and changes nothing; only one beyond it is
    // refused.
    EXPECT_EQ(u"a-a", replaced(u"a-a", u"a", u"x", 3));
}

TEST(KemoStringTest, RecordsLiveUntilTheirLastReference)
{
    kvt_uString* record = nullptr;
    ASSERT_EQ(0, kvt_uString_newFromStr_WithLength(&record, u"chat", 4));
    EXPECT_EQ(1u, record->refCount);
    {
        // adopt takes over the existing reference without adding one, so only the copy raises the
        // count to 2.
        const kvt::UString held = kvt::UString::adopt(record);
        const kvt::UString copy = held; // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(2u, record->refCount);
        // This third reference outlives the two holders. Without it the record would end with the
        // block, and the checks below would read freed memory.
        kvt_uString_acquire(record);
    }
    EXPECT_EQ(1u, record->refCount);
    EXPECT_EQ(u"chat", view(record));
    kvt_uString_release(record);
    // Acquiring or releasing null does nothing, for both kinds of string.
    kvt_uString_acquire(nullptr);
    kvt_uString_release(nullptr);
    kvt_string_acquire(nullptr);
    kvt_string_release(nullptr);
}

TEST(KemoStringTest, HoldersConvertAndCompare)
{
    const kvt::UString text = kvt::UString::fromUtf8("\xC3\xA9t\xC3\xA9");
    // The length counts UTF-16 units: the five bytes make three.
    EXPECT_EQ(3, text.length());
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", text.toUtf8().view());
    EXPECT_STREQ("", kvt::UString().toUtf8().cStr());
    EXPECT_EQ(kvt::UString(), kvt::UString(u""));
    EXPECT_LT(kvt::UString(u"a"), kvt::UString(u"b"));
    // An empty holder has no record at all, so get() may return null, and code that reads a
    // record's fields must allow for that.
    EXPECT_EQ(nullptr, kvt::UString(u"").get());
}

// ---- bad arguments ----------------------------------------------------------------

struct ErrorCase
{
    const char* name;
    kvt_Result expected;
    // The call is stored and not made while the table is built, so it runs inside the test after
    // the slots are cleared.
    std::function<kvt_Result()> call;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c)
{
    return os << c.name;
}

// These stand at namespace level so that the table's lambdas can reach them without a capture.
kvt_uString* slot = nullptr;
kvt_String* byteSlot = nullptr;

// Each row spoils one argument and keeps the others acceptable, so a refusal can be traced to it.
// The index searches report a bad argument as -1, the same value as for nothing found, while the
// other entries return EINVAL.
const ErrorCase errorCases[] = {
    {"AllocNullResult", EINVAL, [] { return kvt_uString_alloc(nullptr, 1); }},
    {"AllocNegative", EINVAL, [] { return kvt_uString_alloc(&slot, -1); }},
    {"NewNullResult", EINVAL, [] { return kvt_uString_newFromStr_WithLength(nullptr, u"a", 1); }},
    {"NewNullText", EINVAL, [] { return kvt_uString_newFromStr_WithLength(&slot, nullptr, 1); }},
    {"NewNegative", EINVAL, [] { return kvt_uString_newFromStr_WithLength(&slot, u"a", -1); }},
    {"ReplaceAtNullResult", EINVAL,
     [] { return kvt_uString_newReplaceStrAt(nullptr, nullptr, 0, 0, nullptr); }},
    {"ReplaceAtNegativeIndex", EINVAL,
     [] { return kvt_uString_newReplaceStrAt(&slot, nullptr, -1, 0, nullptr); }},
    {"ReplaceAtNegativeCount", EINVAL,
     [] { return kvt_uString_newReplaceStrAt(&slot, nullptr, 0, -1, nullptr); }},
    {"ReplaceAllNullResult", EINVAL,
     [] {
         return kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(nullptr, nullptr, u"a", 1, u"b", 1,
                                                               0);
     }},
    {"ReplaceAllNullFrom", EINVAL,
     [] {
         return kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(&slot, nullptr, nullptr, 1, u"b", 1,
                                                               0);
     }},
    {"ReplaceAllNullTo", EINVAL,
     [] {
         return kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(&slot, nullptr, u"a", 1, nullptr, 1,
                                                               0);
     }},
    {"ReplaceAllIndexPastTheEnd", EINVAL,
     [] {
         // A null source counts as an empty text of length 0, so index 1 is already past its end.
         return kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(&slot, nullptr, u"a", 1, u"b", 1, 1);
     }},
    {"ReplaceAllNegativeIndex", EINVAL,
     [] {
         return kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(&slot, nullptr, u"a", 1, u"b", 1,
                                                               -1);
     }},
    {"ToUtf16NullResult", EINVAL,
     [] { return kvt_string2UString(nullptr, "a", 1, KVT_TEXTENCODING_UTF8, 0); }},
    {"ToUtf16NullBytes", EINVAL,
     [] { return kvt_string2UString(&slot, nullptr, 1, KVT_TEXTENCODING_UTF8, 0); }},
    {"ToUtf16Negative", EINVAL,
     [] { return kvt_string2UString(&slot, "a", -1, KVT_TEXTENCODING_UTF8, 0); }},
    {"ToUtf16OtherEncoding", EINVAL, [] { return kvt_string2UString(&slot, "a", 1, 1, 0); }},
    {"ToUtf8NullResult", EINVAL,
     [] { return kvt_uString2String(nullptr, u"a", 1, KVT_TEXTENCODING_UTF8, 0); }},
    {"ToUtf8NullText", EINVAL,
     [] { return kvt_uString2String(&byteSlot, nullptr, 1, KVT_TEXTENCODING_UTF8, 0); }},
    {"ToUtf8Negative", EINVAL,
     [] { return kvt_uString2String(&byteSlot, u"a", -1, KVT_TEXTENCODING_UTF8, 0); }},
    {"ToUtf8OtherEncoding", EINVAL, [] { return kvt_uString2String(&byteSlot, u"a", 1, 11, 0); }},
    {"IndexOfNullText", -1, [] { return kvt_ustr_indexOfStr_WithLength(nullptr, 1, u"a", 1); }},
    {"IndexOfNullSub", -1, [] { return kvt_ustr_indexOfStr_WithLength(u"a", 1, nullptr, 1); }},
    {"IndexOfNegative", -1, [] { return kvt_ustr_indexOfStr_WithLength(u"a", -1, u"a", 1); }},
};

class KemoStringErrorTest : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(KemoStringErrorTest, RefusesWithoutTouchingTheResult)
{
    // The rows share the slots, so a value left by one would be blamed on the next.
    slot = nullptr;
    byteSlot = nullptr;
    EXPECT_EQ(GetParam().expected, GetParam().call());
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(nullptr, byteSlot);
}

INSTANTIATE_TEST_SUITE_P(Table, KemoStringErrorTest, ::testing::ValuesIn(errorCases),
                         testsupport::ByName());

TEST(KemoStringTest, NullTextsOfNoLengthAreEmpty)
{
    kvt_uString* text = nullptr;
    // Null is refused only together with a nonzero length. With length 0 it gives a real, empty
    // record that still has to be released.
    ASSERT_EQ(0, kvt_uString_newFromStr_WithLength(&text, nullptr, 0));
    EXPECT_EQ(0, text->length);
    kvt_uString_release(text);
    ASSERT_EQ(0, kvt_string2UString(&text, nullptr, 0, KVT_TEXTENCODING_UTF8, 0));
    EXPECT_EQ(0, text->length);
    kvt_uString_release(text);
    EXPECT_EQ(0, kvt_ustr_indexOfStr_WithLength(nullptr, 0, nullptr, 0));
}

} // namespace
