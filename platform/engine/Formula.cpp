// The stand-in engine's formula evaluator (see Formula.hpp): a recursive-descent reader that
// computes as it reads.

#include "platform/engine/Formula.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

namespace tvengine
{

namespace
{

/// Deeper nesting (parentheses, cells whose formulas refer to cells ...) is refused, so that no
/// formula can exhaust the stack.
constexpr int MaxDepth = 64;

// The cast matters because isalnum is undefined for negative values, which bytes above 127 can be
// where char is signed. Operators and parentheses are outside the set, so in "A1+Sums!B4" the text
// before "!" does not pass as a sheet's name and A1 is read as a local address.
bool isSheetNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ' ' || c == '.' ||
           c == '-';
}

/// Reads a column-and-row address without a sheet ("$B$4") at `text`'s start: its length, 0
/// when there is none.
std::size_t readLocalAddress(std::string_view text, int& column, int& row)
{
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$')
        ++i;
    long col = 0;
    const std::size_t lettersAt = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) != 0 &&
           i - lettersAt < 3)
    {
        // Letters count as digits 1 to 26 in base 26, with no zero: "AB" gives 1 * 26 + 2 = 28,
        // which becomes column 27 once the 1 is taken off below.
        col = col * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
        ++i;
    }
    if (i == lettersAt)
        return 0;
    if (i < text.size() && text[i] == '$')
        ++i;
    long r = 0;
    const std::size_t digitsAt = i;
    // Eight digits fit a 32-bit long, so the sum cannot overflow; a longer number is refused
    // below, by the bounds or because a digit still follows.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0 &&
           i - digitsAt < 8)
    {
        r = r * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digitsAt || r < 1 || col - 1 > MaxCellColumn || r - 1 > MaxCellRow)
        return 0;
    // "AB12C" is no address.
    if (i < text.size() &&
        (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_'))
        return 0;
    // The outputs are written after the last check, so a refused address leaves the caller's
    // values as they were.
    column = static_cast<int>(col - 1);
    row = static_cast<int>(r - 1);
    return i;
}

/// A number as a cell's whole text ("12", "-1.5", "2e3"); false for anything else.
bool parseNumber(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars accepts a leading minus but no plus, so the plus is stepped over here.
    if (*begin == '+')
        ++begin;
    const auto [last, error] = std::from_chars(begin, end, value);
    // Stopping before the end means a text such as "12 kg", and from_chars also reads "inf" and
    // "nan", which must stay texts. `value` may have been written even when the result is false.
    return error == std::errc() && last == end && std::isfinite(value);
}

// Reads one formula's text once, from left to right: each grammar method leaves `_pos` after what
// it read and returns false on an error, which ends the whole evaluation. A cell holding a formula
// gets an Evaluator of its own, sharing the content and the set of cells under evaluation.
class Evaluator
{
public:
    Evaluator(const Content& content, int sheet, std::string_view text, int depth,
              std::set<std::tuple<int, int, int>>& visiting)
        : _content(content), _sheet(sheet), _text(text), _depth(depth), _visiting(visiting)
    {
    }

    FormulaResult run()
    {
        skipBlanks();
        if (_pos < _text.size() && _text[_pos] == '=')
            ++_pos;
        double value = 0;
        if (!expression(value))
            return failure();
        skipBlanks();
        // Text left over after a complete expression is an error, so "1 2" does not pass as 1.
        if (_pos != _text.size())
        {
            fail("#SYNTAX!");
            return failure();
        }
        // Overflow is not tested at each operation; an infinite or undefined result, as from 1e308
        // * 10, is caught here.
        if (!std::isfinite(value))
        {
            fail("#VALUE!");
            return failure();
        }
        return {true, value, {}};
    }

private:
    /// The numbers a function's arguments bring.
    struct Values
    {
        std::vector<double> numbers;
    };

    FormulaResult failure() const { return {false, 0, _error.empty() ? "#SYNTAX!" : _error}; }

    bool fail(const char* error)
    {
        // The first error wins, since callers further out add their own on the way back: "-A1"
        // with a text in A1 fails as "#VALUE!", and the "#SYNTAX!" that unary then reports is
        // dropped.
        if (_error.empty())
            _error = error;
        return false;
    }

    void skipBlanks()
    {
        while (_pos < _text.size() && (_text[_pos] == ' ' || _text[_pos] == '\t'))
            ++_pos;
    }

    bool take(char c)
    {
        // Blanks are consumed even when `c` does not follow, so after a failed take `_pos` stands
        // on the next character that is not a blank.
        skipBlanks();
        if (_pos < _text.size() && _text[_pos] == c)
        {
            ++_pos;
            return true;
        }
        return false;
    }

    bool expression(double& value)
    {
        // The count is shared with unary and function, and goes back down only on success, since a
        // failure ends the evaluation anyway. A function call whose argument is an expression
        // takes two levels, one here and one in function.
        if (++_nesting > MaxDepth)
            return fail("#SYNTAX!");
        if (!term(value))
            return false;
        // The loop makes the operators group from the left: "8-3-2" is 5 - 2 = 3. Products are
        // already complete when term returns, so "2+3*4" adds 12 to 2.
        for (;;)
        {
            if (take('+'))
            {
                double right = 0;
                if (!term(right))
                    return false;
                value += right;
            }
            else if (take('-'))
            {
                double right = 0;
                if (!term(right))
                    return false;
                value -= right;
            }
            else
                break;
        }
        --_nesting;
        return true;
    }

    bool term(double& value)
    {
        if (!unary(value))
            return false;
        for (;;)
        {
            if (take('*'))
            {
                double right = 0;
                if (!unary(right))
                    return false;
                value *= right;
            }
            else if (take('/'))
            {
                double right = 0;
                if (!unary(right))
                    return false;
                // Tested before dividing, so that the error is "#DIV/0!" and not the "#VALUE!"
                // that run gives for an infinite result. Negative zero compares equal to 0 too.
                if (right == 0)
                    return fail("#DIV/0!");
                value /= right;
            }
            else
                return true;
        }
    }

    bool unary(double& value)
    {
        if (take('-'))
        {
            // Signs recurse without passing through expression, so they count their own levels;
            // otherwise a long row of minus signs could recurse without limit.
            if (++_nesting > MaxDepth || !unary(value))
                return fail("#SYNTAX!");
            --_nesting;
            value = -value;
            return true;
        }
        if (take('+'))
        {
            if (++_nesting > MaxDepth || !unary(value))
                return fail("#SYNTAX!");
            --_nesting;
            return true;
        }
        return primary(value);
    }

    bool primary(double& value)
    {
        skipBlanks();
        if (_pos >= _text.size())
            return fail("#SYNTAX!");
        if (take('('))
            return expression(value) && (take(')') || fail("#SYNTAX!"));
        const char c = _text[_pos];
        if (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.')
        {
            const auto [last, error] =
                std::from_chars(_text.data() + _pos, _text.data() + _text.size(), value);
            if (error != std::errc())
                return fail("#SYNTAX!");
            _pos = static_cast<std::size_t>(last - _text.data());
            return true;
        }

        // A function's name, a reference or a sheet's name before "!".
        const std::size_t start = _pos;
        while (_pos < _text.size() && (std::isalnum(static_cast<unsigned char>(_text[_pos])) != 0 ||
                                       _text[_pos] == '_' || _text[_pos] == '$'))
            ++_pos;
        const std::string_view word = _text.substr(start, _pos - start);
        if (word.empty())
            return fail("#SYNTAX!");
        skipBlanks();
        // The parenthesis alone decides between a function and a reference, and blanks may stand
        // before it.
        if (_pos < _text.size() && _text[_pos] == '(')
        {
            ++_pos;
            return function(word, value);
        }
        // The word is read again from its start, because a sheet's name may hold blanks, dots or
        // dashes that the loop above stops at.
        _pos = start;
        int sheet = 0;
        int column = 0;
        int row = 0;
        if (!reference(sheet, column, row))
            return false;
        skipBlanks();
        // Caught here, as run would otherwise report the leftover ":" as "#SYNTAX!".
        if (_pos < _text.size() && _text[_pos] == ':')
            return fail("#VALUE!"); // a range is a function's argument only
        return cellValue(sheet, column, row, value);
    }

    /// A reference at the position, with its sheet ("Sums!B4").
    bool reference(int& sheet, int& column, int& row)
    {
        skipBlanks();
        const std::string_view rest = _text.substr(_pos);
        const std::size_t bang = rest.find('!');
        sheet = _sheet;
        std::size_t at = 0;
        // all_of is true for an empty stretch, hence the separate test that something stands
        // before the "!".
        if (bang != std::string_view::npos &&
            std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(bang),
                        isSheetNameChar) &&
            bang > 0)
        {
            sheet = sheetIndex(_content, std::string(rest.substr(0, bang)), -1);
            if (sheet < 0)
                return fail("#REF!");
            at = bang + 1;
        }
        const std::size_t length = readLocalAddress(rest.substr(at), column, row);
        if (length == 0)
            return fail(at > 0 ? "#REF!" : "#NAME?");
        _pos += at + length;
        return true;
    }

    bool cellValue(int sheet, int column, int row, double& value)
    {
        const std::string* text = cellText(sheet, column, row);
        // An empty or absent cell counts as 0 in arithmetic, so "=A1+1" gives 1 when A1 is empty.
        if (text == nullptr || text->empty())
        {
            value = 0;
            return true;
        }
        bool number = false;
        // Two outcomes are told apart: cellNumber returns false for an error, whose text is
        // already recorded, and leaves `number` false for a text, which becomes "#VALUE!" here but
        // is skipped by range.
        return cellNumber(sheet, column, row, *text, value, number) && (number || fail("#VALUE!"));
    }

    /// The number a cell holds; `number` false for a text.
    bool cellNumber(int sheet, int column, int row, const std::string& text, double& value,
                    bool& number)
    {
        number = false;
        // `text` must not be empty, which both callers check first.
        if (text.front() != '=')
        {
            number = parseNumber(text, value);
            return true;
        }
        const auto key = std::make_tuple(sheet, column, row);
        if (_visiting.count(key) != 0)
            return fail("#CYCLE!");
        // Catches long chains that are not cycles: 64 cell formulas may be nested below the first
        // one, and the next is refused.
        if (_depth + 1 > MaxDepth)
            return fail("#CYCLE!");
        _visiting.insert(key);
        // The cell's own sheet is passed on, so references without a sheet inside its formula go
        // to that sheet, not to the one the outer formula stands on.
        FormulaResult result = Evaluator(_content, sheet, text, _depth + 1, _visiting).run();
        // The set holds the cells on the current path only. Without this, "=B1+B1" would take its
        // second B1 for a cycle.
        _visiting.erase(key);
        if (!result.ok)
        {
            _error = result.error;
            return false;
        }
        value = result.value;
        number = true;
        return true;
    }

    const std::string* cellText(int sheet, int column, int row) const
    {
        if (sheet < 0 || sheet >= static_cast<int>(_content.parts.size()))
            return nullptr;
        const Part& part = _content.parts[static_cast<std::size_t>(sheet)];
        // Rows may be shorter than the sheet is wide, so the column is checked against its own
        // row; whatever lies beyond the stored cells reads as absent.
        if (row >= static_cast<int>(part.rows.size()))
            return nullptr;
        const std::vector<std::string>& cells = part.rows[static_cast<std::size_t>(row)];
        return column < static_cast<int>(cells.size()) ? &cells[static_cast<std::size_t>(column)]
                                                       : nullptr;
    }

    /// One argument: an expression, or a range whose numbers it brings.
    bool argument(Values& values)
    {
        skipBlanks();
        const std::size_t start = _pos;
        int sheet = 0;
        int column = 0;
        int row = 0;
        const std::string savedError = _error;
        if (reference(sheet, column, row) && take(':'))
        {
            int endColumn = 0;
            int endRow = 0;
            const std::size_t endAt = _pos;
            skipBlanks();
            const std::size_t length = readLocalAddress(_text.substr(_pos), endColumn, endRow);
            if (length == 0)
            {
                _pos = endAt;
                return fail("#REF!");
            }
            _pos += length;
            return range(sheet, column, row, endColumn, endRow, values);
        }
        // The attempt at a range may have recorded an error, as "1+2" does by not being a
        // reference. It must go, or fail would keep it in place of a later, real one.
        _error = savedError;
        _pos = start;
        double value = 0;
        if (!expression(value))
            return false;
        values.numbers.push_back(value);
        return true;
    }

    bool range(int sheet, int column, int row, int endColumn, int endRow, Values& values)
    {
        if (sheet < 0 || sheet >= static_cast<int>(_content.parts.size()))
            return fail("#REF!");
        const Part& part = _content.parts[static_cast<std::size_t>(sheet)];
        // The corners may come in any order, so "B3:A1" is "A1:B3". On a sheet without rows
        // `bottom` is -1 and the loop does not run.
        const int top = std::min(row, endRow);
        const int bottom = std::min(std::max(row, endRow), static_cast<int>(part.rows.size()) - 1);
        const int left = std::min(column, endColumn);
        const int right = std::max(column, endColumn);
        // Only the cells the sheet has are visited, however large the range.
        for (int r = top; r <= bottom; ++r)
        {
            const std::vector<std::string>& cells = part.rows[static_cast<std::size_t>(r)];
            const int last = std::min(right, static_cast<int>(cells.size()) - 1);
            for (int c = left; c <= last; ++c)
            {
                const std::string& text = cells[static_cast<std::size_t>(c)];
                if (text.empty())
                    continue;
                double value = 0;
                bool number = false;
                // One faulty formula in the range fails the whole function, and a range that takes
                // in the formula's own cell ends in "#CYCLE!".
                if (!cellNumber(sheet, c, r, text, value, number))
                    return false;
                if (number)
                    values.numbers.push_back(value);
            }
        }
        return true;
    }

    bool function(std::string_view word, double& value)
    {
        std::string name(word);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // The table decides which names are known, while the chain below computes them with MAX as
        // its last branch; a function added to the table needs a branch there too.
        const bool known = std::any_of(FormulaFunctions.begin(), FormulaFunctions.end(),
                                       [&](const FormulaFunction& f) { return name == f.name; });
        if (!known)
            return fail("#NAME?");
        if (++_nesting > MaxDepth)
            return fail("#SYNTAX!");
        Values values;
        if (!take(')'))
        {
            do
            {
                if (!argument(values))
                    return false;
            } while (take(',') || take(';'));
            if (!take(')'))
                return fail("#SYNTAX!");
        }
        --_nesting;

        // All arguments end up in one flat list, so AVERAGE weighs each number of a range the same
        // as a number given alone.
        const std::vector<double>& numbers = values.numbers;
        double sum = 0;
        for (const double number : numbers)
            sum += number;
        if (name == "SUM")
            value = sum;
        else if (name == "COUNT")
            value = static_cast<double>(numbers.size());
        else if (name == "AVERAGE")
        {
            if (numbers.empty())
                return fail("#DIV/0!");
            value = sum / static_cast<double>(numbers.size());
        }
        else if (name == "MIN")
            value = numbers.empty() ? 0 : *std::min_element(numbers.begin(), numbers.end());
        else
            value = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
        return true;
    }

    const Content& _content;
    const int _sheet;
    const std::string_view _text;
    const int _depth;
    std::set<std::tuple<int, int, int>>& _visiting;
    std::size_t _pos = 0;
    int _nesting = 0;
    std::string _error;
};

} // namespace

bool parseCellAddress(std::string_view text, CellAddress& address)
{
    std::string sheet;
    const std::size_t bang = text.rfind('!');
    if (bang != std::string_view::npos)
    {
        if (bang == 0 ||
            !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bang),
                         isSheetNameChar))
            return false;
        sheet = text.substr(0, bang);
        text.remove_prefix(bang + 1);
    }
    int column = 0;
    int row = 0;
    // The test for an empty text is needed because a length of 0 would equal its size and pass for
    // success.
    if (readLocalAddress(text, column, row) != text.size() || text.empty())
        return false;
    address = {std::move(sheet), column, row};
    return true;
}

std::string columnName(int column)
{
    std::string name;
    // The inverse of readLocalAddress: for column 27, n is 28 and gives "B", then n is 1 and gives
    // "A" in front, so "AB". A column of -1 gives an empty name.
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

int sheetIndex(const Content& content, const std::string& name, int fallback)
{
    if (name.empty())
        return fallback;
    // Names are compared exactly, including case, and the first match wins.
    for (std::size_t i = 0; i < content.parts.size(); ++i)
        if (content.parts[i].name == name)
            return static_cast<int>(i);
    return -1;
}

FormulaResult evaluateFormula(const Content& content, int sheet, std::string_view formula)
{
    // The set starts empty, since the cell the formula stands in is not known here; a cycle
    // through it is noticed when that cell is reached a second time.
    std::set<std::tuple<int, int, int>> visiting;
    return Evaluator(content, sheet, formula, 0, visiting).run();
}

} // namespace tvengine
