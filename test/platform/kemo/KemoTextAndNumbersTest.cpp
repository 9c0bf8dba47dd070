// The component runtime's trimming, tokens and integers, its number conversions and rounding,
// bootstrap macros, and folder listings.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/kvs/file.h"
#include "platform/kemo/kvt/UString.hpp"
#include "platform/kemo/kvt/bootstrap.h"
#include "platform/kemo/kvt/math.h"

#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using kvt::UString;

// Calls the runtime's C functions directly and compares what they return and write through their
// out-parameters. Strings come back as raw records, which adopt hands to a temporary UString and
// copies out before that temporary ends. The number tests walk tables of cases, one call per row.
// The bootstrap test changes a value that later expansions see, so it resets it and checks that
// the first answer returns.
std::u16string adopt(kvt_uString* record)
{
    return std::u16string(UString::adopt(record).view());
}

TEST(KemoTextTest, TrimDropsControlUnitsAndBlanksAtBothEnds)
{
    kvt_uString* result = nullptr;
    // Space, tab, newline, carriage return and U+0001 all go at the ends, while the blank between
    // a and b stays.
    ASSERT_EQ(0, kvt_uString_newTrim(&result, UString(u" \t\n a b \r\x01").get()));
    EXPECT_EQ(u"a b", adopt(result));
    // A null source counts as an empty text and still yields a record. Only the missing place for
    // the result is an error.
    ASSERT_EQ(0, kvt_uString_newTrim(&result, nullptr));
    EXPECT_EQ(u"", adopt(result));
    EXPECT_EQ(EINVAL, kvt_uString_newTrim(nullptr, nullptr));
}

TEST(KemoTextTest, TokensCountEmptyOnesAndTellWhereTheNextBegins)
{
    const UString text(u"a,,bc");
    // The token number counts from index, not from the start of the text. next is the index just
    // behind the token's separator, or -1 when no separator follows.
    struct Case
    {
        std::int32_t token, index;
        std::u16string expected;
        std::int32_t next;
    };
    // In "a,,bc" the separators are at 1 and 2. Token 0 ends at 1, so next is 2; token 1 is the
    // empty text between them, so next is 3; token 2 runs to the end. Index 5 equals the length
    // and is still valid.
    for (const Case& c : {Case{0, 0, u"a", 2}, Case{1, 0, u"", 3}, Case{2, 0, u"bc", -1},
                          Case{3, 0, u"", -1}, Case{0, 3, u"bc", -1}, Case{0, 5, u"", -1}})
    {
        kvt_uString* result = nullptr;
        // No row expects 99, so a call that leaves next untouched fails.
        std::int32_t next = 99;
        ASSERT_EQ(0, kvt_uString_getToken(&result, &next, text.get(), c.token, u',', c.index));
        EXPECT_EQ(c.expected, adopt(result)) << c.token << " from " << c.index;
        EXPECT_EQ(c.next, next) << c.token << " from " << c.index;
    }
    kvt_uString* result = nullptr;
    std::int32_t next = 0;
    // Index 6 lies past the length of 5. A negative token and a missing next pointer are refused
    // as well.
    EXPECT_EQ(EINVAL, kvt_uString_getToken(&result, &next, text.get(), 0, u',', 6));
    EXPECT_EQ(EINVAL, kvt_uString_getToken(&result, &next, text.get(), -1, u',', 0));
    EXPECT_EQ(EINVAL, kvt_uString_getToken(&result, nullptr, text.get(), 0, u',', 0));
}

TEST(KemoTextTest, IntegersReadUpToTheFirstUnitThatIsNoDigit)
{
    EXPECT_EQ(12, kvt_ustr_toInt32(u"12abc", 10));
    EXPECT_EQ(-42, kvt_ustr_toInt32(u"  -42", 10));
    EXPECT_EQ(255, kvt_ustr_toInt32(u"fF", 16));
    EXPECT_EQ(0, kvt_ustr_toInt32(u"name", 10));
    EXPECT_EQ(INT32_MIN, kvt_ustr_toInt32(u"-2147483648", 10));
    // One more than INT32_MAX gives 0; it neither wraps nor stops at the limit. A radix of 1 and a
    // null text give 0 too, so 0 alone does not tell a failure from a zero.
    EXPECT_EQ(0, kvt_ustr_toInt32(u"2147483648", 10));
    EXPECT_EQ(0, kvt_ustr_toInt32(u"12", 1));
    EXPECT_EQ(0, kvt_ustr_toInt32(nullptr, 10));
}

// A group of 0 means no group separator. consumed is the distance from the text's start to the end
// pointer that the call reports.
struct ParseCase
{
    std::u16string text;
    char16_t decimal, group;
    double value;
    std::size_t consumed;
    int status = KVT_MATH_CONVERSION_OK;
};

TEST(KemoNumberTest, TextToDoubleReadsAsFarAsANumberGoes)
{
    // A group separator counts only before a digit: "1 000.5" is read whole, 7 units, but "1  000"
    // stops after the 1. Likewise "1e+x" stops before an exponent without digits. A leading blank
    // is not skipped here, unlike in kvt_ustr_toInt32, so nothing is consumed.
    const std::vector<ParseCase> cases = {
        {u"5", u'.', 0, 5, 1},
        {u"-2.5x", u'.', 0, -2.5, 4},
        {u".5", u'.', 0, 0.5, 2},
        {u"5.", u'.', 0, 5, 2},
        {u"1,5", u',', 0, 1.5, 3},
        {u"1 000.5", u'.', u' ', 1000.5, 7},
        {u"1  000", u'.', u' ', 1, 1},
        {u"1e3*2", u'.', 0, 1000, 3},
        {u"1e+x", u'.', 0, 1, 1},
        {u" 5", u'.', 0, 0, 0},
        {u"+", u'.', 0, 0, 0},
        {u".", u'.', 0, 0, 0},
        {u"1e999", u'.', 0, HUGE_VAL, 5, KVT_MATH_CONVERSION_OUT_OF_RANGE},
    };
    for (const ParseCase& c : cases)
    {
        int status = -1;
        const kvt_Unicode* end = nullptr;
        const double value = kvt_math_uStringToDouble(c.text.data(), c.text.data() + c.text.size(),
                                                      c.decimal, c.group, &status, &end);
        // Narrowing unit by unit is enough here because the rows are ASCII; the copy serves only
        // the failure messages.
        const std::string shown(c.text.begin(), c.text.end());
        EXPECT_EQ(c.value, value) << shown;
        EXPECT_EQ(c.consumed, std::size_t(end - c.text.data())) << shown;
        EXPECT_EQ(c.status, status) << shown;
    }
}

// places is the number asked for, group 0 means no grouping, and erase drops trailing zeros, with
// the decimal separator if nothing is left behind it.
struct FormatCase
{
    double value;
    std::int32_t format, places;
    char16_t group;
    bool erase;
    std::u16string expected;
};

TEST(KemoNumberTest, DoubleToTextWritesTheShortestDigitsInEachFormat)
{
    constexpr std::int32_t All = KVT_MATH_MAX_DECIMAL_PLACES;
    // The double nearest to 2.675 lies slightly below it, yet two places give 2,68, because the
    // shortest digits are rounded and not the binary value. For 1500 with 2 places, format E
    // writes two decimals (1,50e+03) and G two digits in all (1,5e+03).
    const std::vector<FormatCase> cases = {
        {1000, KVT_MATH_FORMAT_AUTOMATIC, All, 0, true, u"1000"},
        {0.1, KVT_MATH_FORMAT_AUTOMATIC, All, 0, true, u"0,1"},
        {1e21, KVT_MATH_FORMAT_AUTOMATIC, All, 0, true, u"1e+21"},
        {2.675, KVT_MATH_FORMAT_AUTOMATIC, 2, 0, true, u"2,68"},
        {1000, KVT_MATH_FORMAT_F, 0, 0, true, u"1000"},
        {2.5, KVT_MATH_FORMAT_F, 3, 0, false, u"2,500"},
        {2.5, KVT_MATH_FORMAT_F, 3, 0, true, u"2,5"},
        {2.0, KVT_MATH_FORMAT_F, 3, 0, true, u"2"},
        {-1234567.5, KVT_MATH_FORMAT_F, 1, u'.', false, u"-1.234.567,5"},
        {1500, KVT_MATH_FORMAT_E, 2, 0, false, u"1,50e+03"},
        {1500, KVT_MATH_FORMAT_G, 2, 0, false, u"1,5e+03"},
        {INFINITY, KVT_MATH_FORMAT_F, 2, 0, false, u"Inf"},
        {-INFINITY, KVT_MATH_FORMAT_F, 2, 0, false, u"-Inf"},
        {NAN, KVT_MATH_FORMAT_F, 2, 0, false, u"NaN"},
    };
    for (const FormatCase& c : cases)
    {
        kvt_uString* result = nullptr;
        ASSERT_EQ(0, kvt_math_doubleToUString(&result, c.value, c.format, c.places, u',', c.group,
                                              3, c.erase));
        EXPECT_EQ(c.expected, adopt(result)) << c.value << " in format " << c.format;
    }
    kvt_uString* result = nullptr;
    EXPECT_EQ(EINVAL, kvt_math_doubleToUString(&result, 1, 4, 0, u'.', 0, 0, 0));
    EXPECT_EQ(EINVAL, kvt_math_doubleToUString(&result, 1, 1, -1, u'.', 0, 0, 0));
}

TEST(KemoNumberTest, RoundingIsHalfAwayFromZeroOfTheShortestDigits)
{
    EXPECT_EQ(2.68, kvt_math_round(2.675, 2, KVT_MATH_ROUND_CORRECTED));
    // Half goes away from zero for negative values too: -273.15 becomes -273.2, not -273.1.
    EXPECT_EQ(-273.2, kvt_math_round(-273.15, 1, KVT_MATH_ROUND_CORRECTED));
    EXPECT_EQ(6, kvt_math_round(5.5, 0, KVT_MATH_ROUND_CORRECTED));
    EXPECT_EQ(1, kvt_math_round(0.6, 0, KVT_MATH_ROUND_CORRECTED));
    EXPECT_EQ(0, kvt_math_round(0.007, 1, KVT_MATH_ROUND_CORRECTED));
    EXPECT_EQ(0.01, kvt_math_round(0.007, 2, KVT_MATH_ROUND_CORRECTED));
    // The carry runs through all the nines: 999.96 to one place is 1000.
    EXPECT_EQ(1000, kvt_math_round(999.96, 1, KVT_MATH_ROUND_CORRECTED));
    // Negative places round to the left of the point, here to hundreds.
    EXPECT_EQ(1200, kvt_math_round(1234, -2, KVT_MATH_ROUND_CORRECTED));
    // The sum's shortest digits, 0.30000000000000004, have 17 decimals, so rounding to 20 must
    // return the same double.
    EXPECT_EQ(0.1 + 0.2, kvt_math_round(0.1 + 0.2, 20, KVT_MATH_ROUND_CORRECTED));
    EXPECT_TRUE(std::isinf(kvt_math_round(INFINITY, 2, KVT_MATH_ROUND_CORRECTED)));
    EXPECT_EQ(0.001, kvt_math_pow10Exp(1, -3));
    EXPECT_EQ(1000, kvt_math_pow10Exp(1, 3));
}

std::u16string expanded(std::u16string_view text)
{
    kvt_uString* result = nullptr;
    // gtest's ASSERT macros return without a value, so a function with a result has to use EXPECT.
    EXPECT_EQ(0, kvt_bootstrap_expandMacros(&result, UString(text).get()));
    return adopt(result);
}

TEST(KemoBootstrapTest, MacrosExpandToTheirValues)
{
    const std::u16string base = expanded(u"$BRAND_BASE_DIR");
    EXPECT_TRUE(base.starts_with(u"file:///")) << std::string(base.begin(), base.end());
    EXPECT_FALSE(base.ends_with(u"/"));

    kemotest::setBootstrapValueForTest(u"BRAND_BASE_DIR", u"file:///opt/tv");
    EXPECT_EQ(u"file:///opt/tv/share/zelvo", expanded(u"$BRAND_BASE_DIR/share/zelvo"));
    // The braces end the name, so a letter can follow the macro directly.
    EXPECT_EQ(u"file:///opt/tvx", expanded(u"${BRAND_BASE_DIR}x"));
    EXPECT_EQ(u"/a", expanded(u"$UNKNOWN/a"));
    // A backslash makes the next dollar or backslash literal. A dollar without a name and a brace
    // that is never closed stay as written.
    EXPECT_EQ(u"$BRAND_BASE_DIR \\ $ ${x", expanded(u"\\$BRAND_BASE_DIR \\\\ $ ${x"));
    kemotest::resetBootstrapValuesForTest();
    EXPECT_EQ(base, expanded(u"$BRAND_BASE_DIR"));
    EXPECT_EQ(EINVAL, kvt_bootstrap_expandMacros(nullptr, nullptr));
}

TEST(KemoFolderTest, AFolderListsItsItemsInNameOrderWithNamesAndUrls)
{
    testsupport::TempFolder folder("kemofolder");
    for (const char* name : {"b.zvr", "A.ZVR", ".zvr", "dé jà"})
        folder.write(name, "x");
    // The listing must name sub but not inner: it does not go down into folders.
    folder.write("sub/inner", "x");
    const UString url(UString::fromUtf8("file://" + folder.path())); // an ASCII path

    kvs_Directory* directory = nullptr;
    ASSERT_EQ(0, kvs_openDirectory(url.get(), &directory));
    std::vector<std::string> names;
    kvs_FileStatus status{};
    kvs_DirectoryItem* item = nullptr;
    // Each item is released before the next is fetched. The one status is filled again for each
    // item, and its two strings are released after the loop.
    while (kvs_getNextDirectoryItem(directory, &item, 0) == 0)
    {
        ASSERT_EQ(0, kvs_getFileStatus(item, &status,
                                       KVS_FILESTATUS_MASK_FILENAME | KVS_FILESTATUS_MASK_FILEURL));
        EXPECT_EQ(KVS_FILESTATUS_MASK_FILENAME | KVS_FILESTATUS_MASK_FILEURL, status.validFields);
        names.emplace_back(UString(std::u16string_view(status.fileName->buffer,
                                                       std::size_t(status.fileName->length)))
                               .toUtf8()
                               .view());
        // The item's URL opens the item.
        kvs_File* file = nullptr;
        const kvt_Result opened = kvs_openFile(status.fileURL, &file, KVS_OPEN_READ);
        EXPECT_EQ(names.back() == "sub" ? EISDIR : 0, opened) << names.back();
        if (opened == 0)
            kvs_closeFile(file);
        kvs_releaseDirectoryItem(item);
    }
    // ENOENT is how the end of the listing is told.
    EXPECT_EQ(ENOENT, kvs_getNextDirectoryItem(directory, &item, 0));
    EXPECT_EQ(EINVAL, kvs_getFileStatus(nullptr, &status, 0));
    kvt_uString_release(status.fileName);
    kvt_uString_release(status.fileURL);
    kvs_closeDirectory(directory);
    // The order is by character code: the full stop comes before capitals, and capitals before
    // small letters.
    EXPECT_EQ((std::vector<std::string>{".zvr", "A.ZVR", "b.zvr", "dé jà", "sub"}), names);

    EXPECT_EQ(ENOENT, kvs_openDirectory(UString(u"file:///nonexistent/folder").get(), &directory));
    EXPECT_EQ(EINVAL, kvs_openDirectory(UString(u"http://host/folder").get(), &directory));
    EXPECT_EQ(EINVAL, kvs_openDirectory(url.get(), nullptr));
}

} // namespace
