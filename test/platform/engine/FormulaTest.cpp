// The stand-in engine's formulas: addresses, and a table of formulas over a small book with the
// values or errors they give.

#include "platform/engine/Formula.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>

using tvengine::CellAddress;
using tvengine::Content;
using tvengine::DocumentType;
using tvengine::evaluateFormula;
using tvengine::FormulaResult;
using tvengine::parseContent;

namespace
{

// One case of the table below. A row expects either a value or an error: when error is empty only
// value is compared, otherwise value is a filler 0 that no check reads.
struct FormulaRow
{
    const char* name;
    const char* formula;
    double value;
    const char* error; ///< empty when the formula has a value
};

// Each case gets its own freshly parsed book, so nothing one formula does can carry over to the
// next. In Data, B2 is 1+2=3 and B3 is 1+3+5=9, while C3 and C4 refer to each other, which is what
// the Cycle row relies on.
class FormulaTest : public ::testing::TestWithParam<FormulaRow>
{
protected:
    // A1..C4 of "Data", and a second sheet with names that need its sheet prefix.
    const Content _book = parseContent("@sheet Data\n"
                                       "1\t2\tapples\n"
                                       "3\t=A1+B1\t\n"
                                       "5\t=SUM(A1:A3)\t=C4\n"
                                       "=A1/0\t=B4\t=C3\n"
                                       "@sheet Other\n"
                                       "10\t20\n",
                                       DocumentType::Spreadsheet, "book.tvs");
};

} // namespace

TEST_P(FormulaTest, GivesItsValueOrError)
{
    const FormulaRow& row = GetParam();
    // Sheet index 0 makes Data the sheet for references without a prefix; cells of Other need
    // "Other!".
    const FormulaResult result = evaluateFormula(_book, 0, row.formula);
    // Wrapping in a string tests the text itself; comparing the pointer with "" would not.
    if (std::string(row.error).empty())
    {
        // A failed evaluation ends the test here and prints its error, since the value would then
        // mean nothing.
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_DOUBLE_EQ(row.value, result.value);
    }
    else
    {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(row.error, result.error);
    }
}

// Some results worked out: SumOfListAndRange adds 1+2+3+3 for A1:B2, then 10 and 2, giving 21.
// AverageSkipsText divides 1+2 by 2, not 3, because "apples" is not counted. MinMax is 9-1=8, with
// the 9 coming from the formula in B3.
INSTANTIATE_TEST_SUITE_P(
    Book, FormulaTest,
    ::testing::Values(
        FormulaRow{"Number", "=42", 42, ""}, FormulaRow{"WithoutEquals", "1.5e1", 15, ""},
        FormulaRow{"Precedence", "=2+3*4-10/5", 12, ""},
        FormulaRow{"Parentheses", "=(2+3)*-(4-1)", -15, ""},
        FormulaRow{"References", "=A1+$B$1*A2", 7, ""}, FormulaRow{"CellFormulas", "=B2*2", 6, ""},
        FormulaRow{"Sum", "=SUM(A1:A3)", 9, ""},
        FormulaRow{"SumOfListAndRange", "=sum(A1:B2; 10, 1+1)", 21, ""},
        FormulaRow{"ReversedRange", "=SUM(B2:A1)", 9, ""},
        FormulaRow{"AverageSkipsText", "=AVERAGE(A1:C1)", 1.5, ""},
        FormulaRow{"CountNumbers", "=COUNT(A1:B3)", 6, ""},
        FormulaRow{"MinMax", "=MAX(A1:B3)-MIN(A1:B3)", 8, ""},
        FormulaRow{"EmptyMinIsZero", "=MIN(Z1:Z9)", 0, ""},
        FormulaRow{"HugeRangeOnlyVisitsCells", "=SUM(Other!A1:XFD1048576)", 30, ""},
        FormulaRow{"OtherSheet", "=Other!A1+SUM(Other!A1:B1)", 40, ""},
        FormulaRow{"EmptyCellIsZero", "=A9+1", 1, ""},
        FormulaRow{"DivisionByZero", "=1/(A1-1)", 0, "#DIV/0!"},
        FormulaRow{"AverageOfNothing", "=AVERAGE(Z1:Z2)", 0, "#DIV/0!"},
        FormulaRow{"TextCell", "=C1+1", 0, "#VALUE!"},
        FormulaRow{"RangeOutsideAFunction", "=A1:A3", 0, "#VALUE!"},
        FormulaRow{"UnknownFunction", "=STDEV(A1:A3)", 0, "#NAME?"},
        FormulaRow{"UnknownSheet", "=Nowhere!A1", 0, "#REF!"},
        FormulaRow{"Cycle", "=C3", 0, "#CYCLE!"}, FormulaRow{"Unbalanced", "=(1+2", 0, "#SYNTAX!"},
        FormulaRow{"Trailing", "=1 2", 0, "#SYNTAX!"}, FormulaRow{"Empty", "=", 0, "#SYNTAX!"},
        FormulaRow{"DeepNesting",
                   "=((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                   "(((((((((1)))))))))))))))))))))))))))))))))))))))))))))))))))))"
                   ")))))))))))))",
                   0, "#SYNTAX!"}),
    testsupport::ByName());

TEST(CellAddressTest, ReadsCellsWithOrWithoutASheetAndNothingElse)
{
    CellAddress address;
    ASSERT_TRUE(tvengine::parseCellAddress("$AB$12", address));
    EXPECT_EQ("", address.sheet);
    // Indexes count from zero: AB is 1*26+2=28, so column 27, and row 12 becomes 11.
    EXPECT_EQ(27, address.column);
    EXPECT_EQ(11, address.row);
    // The same object is filled again, so the sheet, column and row must all be replaced. The
    // lower-case column letter is accepted.
    ASSERT_TRUE(tvengine::parseCellAddress("Sheet_2!c3", address));
    EXPECT_EQ("Sheet_2", address.sheet);
    EXPECT_EQ(2, address.column);
    EXPECT_EQ(2, address.row);
    // XFE and row 1048577 lie just one past the last column, XFD, and the last row, 1048576.
    for (const char* bad : {"", "A", "12", "A0", "A1B", "!A1", "A1:B2", "XFE1", "A1048577", "A1;"})
        EXPECT_FALSE(tvengine::parseCellAddress(bad, address)) << bad;
    EXPECT_EQ("A", tvengine::columnName(0));
    // Column letters have no zero digit, so Z at 25 is followed by AA.
    EXPECT_EQ("AA", tvengine::columnName(26));
    EXPECT_EQ("XFD", tvengine::columnName(16383));
}
