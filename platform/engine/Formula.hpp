// The stand-in engine's formulas: cell addresses ("B4", "$B$4", "Sums!B4") and a small
// evaluator over the sheets of a document.
//
// A formula ("=" optional) is numbers, cell references, ranges ("A1:B3", inside a function's
// arguments only), the operators + - * / with the usual precedence, unary minus, parentheses and
// the functions SUM, AVERAGE, MIN, MAX and COUNT (arguments separated by "," or ";"). A cell
// holds a number, a text, nothing or a formula of its own, which is evaluated in its turn (a
// cycle is an error). A reference to a text cell is "#VALUE!"; in a range, texts and empty cells
// are skipped. Errors are the texts "#DIV/0!", "#VALUE!", "#REF!" (no such sheet or cell beyond
// the sheet's bounds), "#NAME?" (unknown function), "#CYCLE!" and "#SYNTAX!".
//
// Threads: pure functions over values; safe from any thread.
#pragma once

#include "platform/engine/Content.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tvengine
{

/// A cell of a sheet: the sheet's name (empty for "the sheet at hand"), 0-based column and row.
struct CellAddress
{
    std::string sheet;
    int column = 0;
    int row = 0;
};

/// The largest column and row an address may name (0-based).
inline constexpr int MaxCellColumn = 16383;
inline constexpr int MaxCellRow = 1048575;

/// Reads "B4", "$B$4" or "<sheet>!B4" (the whole text). False for anything else.
bool parseCellAddress(std::string_view text, CellAddress& address);

/// "A" for 0, "Z" for 25, "AA" for 26 ...
std::string columnName(int column);

/// The index of the sheet `name` names in `content`; `fallback` for an empty name, -1 for none.
int sheetIndex(const Content& content, const std::string& name, int fallback);

struct FormulaResult
{
    bool ok = false;
    double value = 0;
    /// The error text when not ok.
    std::string error;
};

/// Evaluates `formula` over `content`, references without a sheet going to sheet `sheet`.
FormulaResult evaluateFormula(const Content& content, int sheet, std::string_view formula);

/// The functions the evaluator knows, for the function list.
struct FormulaFunction
{
    const char* name;
    const char* category;
    const char* signature;
    const char* description;
};

inline constexpr std::array<FormulaFunction, 5> FormulaFunctions{{
    {"SUM", "Mathematical", "SUM(Number1, Number2, ...)", "Adds the numbers and ranges given."},
    {"AVERAGE", "Statistical", "AVERAGE(Number1, Number2, ...)",
     "The mean of the numbers given; texts and empty cells are skipped."},
    {"COUNT", "Statistical", "COUNT(Value1, Value2, ...)", "How many of the values are numbers."},
    {"MAX", "Statistical", "MAX(Number1, Number2, ...)", "The largest of the numbers given."},
    {"MIN", "Statistical", "MIN(Number1, Number2, ...)", "The smallest of the numbers given."},
}};

} // namespace tvengine
