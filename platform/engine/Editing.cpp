// The stand-in engine's input: every view's cursor and selection, the edits made at the caret,
// objects, the part selection and order, the view settings of the kit's input operations, and
// what the views are told of all of it (see Document.hpp).
//
// Positions are found with the painter's own layout (Paint::layoutOf, Paint::pageLineRects,
// Paint::cellRect), so that a caret, a selection or a repainted area is where the tiles show it.
// Layouts are made outside the mutex from copies of the part, as painting does.

#include "platform/engine/Document.hpp"

#include "platform/engine/Engine.hpp"
#include "platform/engine/Guarded.hpp"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <sstream>
#include <utility>

namespace tvengine
{

namespace
{

using Paint::TextPosition;
using Paint::TwipRect;

// Tells the inner bytes of a UTF-8 character (10xxxxxx) from its first byte. In "é", stored as C3
// A9, A9 & C0 is 80 and so continues, while C3 & C0 is C0 and starts a character. The boundary
// functions, the clamping and the caret count rest on this test.
bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// The character boundary before `offset` (0 at the start).
int previousBoundary(const std::string& text, int offset)
{
    // Offsets count bytes, not characters, and `offset` must not exceed the text's size. In "aé"
    // (3 bytes) offset 3 steps to 2, which is a continuation byte, and on to 1, so that one
    // Backspace takes both bytes of the character.
    if (offset <= 0)
        return 0;
    --offset;
    while (offset > 0 && isContinuation(text[static_cast<std::size_t>(offset)]))
        --offset;
    return offset;
}

/// The character boundary after `offset` (the end at the end).
int nextBoundary(const std::string& text, int offset)
{
    // The mirror of previousBoundary. In "é" offset 0 steps to 1, a continuation byte, and stops
    // at 2, the size. The loop tests the size before it reads, so a text cut inside a character
    // ends the walk at its end.
    const int size = static_cast<int>(text.size());
    if (offset >= size)
        return size;
    ++offset;
    while (offset < size && isContinuation(text[static_cast<std::size_t>(offset)]))
        ++offset;
    return offset;
}

/// The UTF-8 form of a typed character; empty for a control character, a surrogate or a code
/// beyond U+10FFFF.
std::string typedText(int code)
{
    // Negative codes and 0 fall under the first test too, so a key event without a character gives
    // an empty text and the callers insert nothing.
    if (code < 0x20 || code == 0x7F)
        return {};
    return utf8Of(static_cast<char32_t>(code));
}

/// Whether `text` may go into a document: UTF-8 without control characters but line feeds,
/// and tabs where `tabs` (a text's; a sheet's tab separates its cells in the file).
bool isInsertable(const std::string& text, bool tabs = false)
{
    // A carriage return counts as a control character here, so a text with CR LF line ends is
    // refused as a whole, not cleaned. Deletions come through here with an empty text, for which
    // none_of holds.
    if (invalidUtf8At(text) != std::string::npos)
        return false;
    return std::none_of(text.begin(), text.end(),
                        [tabs](char c)
                        {
                            // Where char is signed, a byte of a character beyond ASCII is negative
                            // and would compare as less than 0x20. The cast keeps such bytes out
                            // of the control range.
                            const auto byte = static_cast<unsigned char>(c);
                            return (byte < 0x20 && c != '\n' && !(tabs && c == '\t')) ||
                                   byte == 0x7F;
                        });
}

/// Whether `text` is one character that is not a blank (a character typed inside a word).
bool isWordCharacter(const std::string& text)
{
    // One step of nextBoundary from the start reaches the end just when the text holds a single
    // character, however many bytes it takes. Longer texts, such as a paste, are thus no part of a
    // typed word.
    if (text.empty() || nextBoundary(text, 0) != static_cast<int>(text.size()))
        return false;
    // Punctuation passes here, unlike in isWordByte: this decides what joins an undo step, not
    // where a word ends. The first comparison keeps bytes from 0x80 away from isgraph, whose
    // answer for them would depend on the locale.
    const auto byte = static_cast<unsigned char>(text[0]);
    return byte >= 0x80 || std::isgraph(byte) != 0;
}

/// Whether the byte is part of a word: a letter, a digit, an underscore or any byte of a
/// character beyond ASCII (a word's end is where such a run ends).
bool isWordByte(char c)
{
    // Working on single bytes is enough: in UTF-8 the bytes of a character beyond ASCII are all at
    // least 0x80, so a run of word bytes cannot begin or end inside a character.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_';
}

/// The start of the word at or before `offset`, past the blanks before it (Ctrl+Left).
int previousWordStart(const std::string& text, int offset)
{
    // In "one two, " offset 9 goes back over the blank and the comma to 7, then over "two" to 4.
    // The order of the two loops matters: the other way round, a caret behind a blank would not
    // move past the word before it.
    offset = std::clamp(offset, 0, static_cast<int>(text.size()));
    while (offset > 0 && !isWordByte(text[static_cast<std::size_t>(offset - 1)]))
        --offset;
    while (offset > 0 && isWordByte(text[static_cast<std::size_t>(offset - 1)]))
        --offset;
    return offset;
}

/// The end of the word at or after `offset`, past the blanks before it (Ctrl+Right).
int nextWordEnd(const std::string& text, int offset)
{
    // In "one two" offset 3 skips the blank to 4 and then runs to 7, the end of "two". With no
    // word left the first loop ends at the size, so the caret goes to the end of the paragraph.
    const int size = static_cast<int>(text.size());
    offset = std::clamp(offset, 0, size);
    while (offset < size && !isWordByte(text[static_cast<std::size_t>(offset)]))
        ++offset;
    while (offset < size && isWordByte(text[static_cast<std::size_t>(offset)]))
        ++offset;
    return offset;
}

/// The word around `offset`: its start and end; between two words, or on blanks, the run of
/// what is not a word there (a double click on blanks selects them), never an empty range but
/// in an empty paragraph.
std::pair<int, int> wordAround(const std::string& text, int offset)
{
    // Picks one byte, the probe, and grows a range around it for as long as the neighbours are of
    // its kind. In "ab cd" offset 1 gives 0 to 2, and in "a  b" offset 2, between two blanks,
    // gives 1 to 3.
    const int size = static_cast<int>(text.size());
    offset = std::clamp(offset, 0, size);
    // Has to come before the probe: with no bytes there is nothing to read, and offset - 1 would
    // be -1.
    if (size == 0)
        return {0, 0};
    // At a word's end the word before is meant.
    const int probe =
        offset < size && (isWordByte(text[static_cast<std::size_t>(offset)]) || offset == 0 ||
                          !isWordByte(text[static_cast<std::size_t>(offset - 1)]))
            ? offset
            : offset - 1;
    // In "ab cd" offset 2 stands on the blank with a word byte before it, so the probe is 1 and
    // "ab" is taken. Offset 5, the end, probes 4 and gives 3 to 5.
    const bool word = isWordByte(text[static_cast<std::size_t>(probe)]);
    int start = probe;
    // The end starts on the probe itself, which is of its own kind, so the second loop takes at
    // least that byte and the range cannot be empty.
    int end = probe;
    while (start > 0 && isWordByte(text[static_cast<std::size_t>(start - 1)]) == word)
        --start;
    while (end < size && isWordByte(text[static_cast<std::size_t>(end)]) == word)
        ++end;
    return {start, end};
}

/// The position clamped into the part's paragraphs, on a character boundary.
TextPosition clampTo(const Part& part, TextPosition position)
{
    // Brings a stored or computed position back into the part as it is now; a cursor may point at
    // paragraphs that an edit has since removed. Without paragraphs the default position is
    // returned, so callers that index a paragraph must test for an empty part themselves.
    if (part.paragraphs.empty())
        return {};
    position.paragraph =
        std::clamp(position.paragraph, 0, static_cast<int>(part.paragraphs.size()) - 1);
    const std::string& text = part.paragraphs[static_cast<std::size_t>(position.paragraph)];
    // The offset is clamped against the text of the paragraph chosen just above, so the paragraph
    // has to be settled first. An offset equal to the size is kept: it is the place behind the
    // last character.
    position.offset = std::clamp(position.offset, 0, static_cast<int>(text.size()));
    while (position.offset > 0 && static_cast<std::size_t>(position.offset) < text.size() &&
           isContinuation(text[static_cast<std::size_t>(position.offset)]))
        --position.offset;
    return position;
}

/// Replaces the text between two positions (in order, clamped) with `text`, whose line feeds
/// split paragraphs; returns the end of the inserted text.
TextPosition replaceText(Part& part, TextPosition from, TextPosition to, const std::string& text)
{
    // Clamping and indexing below need a paragraph, so a part without any gets an empty one first.
    // Example for the whole: in "abc", "def" the range {0,1} to {1,1} replaced by "X", line feed,
    // "Y" leaves "aX", "Yef" and returns {1,1}.
    if (part.paragraphs.empty())
        part.paragraphs.emplace_back();
    from = clampTo(part, from);
    to = clampTo(part, to);
    if (to < from)
        std::swap(from, to);

    auto& paragraphs = part.paragraphs;
    // Head and tail are copied out before the paragraphs change: the erase below removes the
    // paragraph the tail comes from when the range spans more than one.
    const std::string head =
        paragraphs[static_cast<std::size_t>(from.paragraph)].substr(0, std::size_t(from.offset));
    const std::string tail =
        paragraphs[static_cast<std::size_t>(to.paragraph)].substr(std::size_t(to.offset));
    // Removes the paragraphs after the first one up to and including the last one of the range.
    // Within a single paragraph both iterators are the same and nothing is removed; the first
    // paragraph stays and is overwritten below.
    paragraphs.erase(paragraphs.begin() + from.paragraph + 1,
                     paragraphs.begin() + to.paragraph + 1);

    // Splitting gives one piece more than there are line feeds: a lone line feed gives two empty
    // pieces, which is how Return splits a paragraph, and an empty text gives one empty piece,
    // which makes a plain deletion.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string::npos;
         feed = text.find('\n', start))
    {
        pieces.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    // What follows the last line feed, or the whole text without one. Being pushed in any case, it
    // makes front() and back() valid below.
    pieces.push_back(text.substr(start));

    pieces.front().insert(0, head);
    // The end has to be taken between the two joins. With a single piece, the head already added
    // counts: "X" put in at {0,1} behind "a" ends at {0,2}. The tail must not count, or the caret
    // would land behind the text that followed.
    const TextPosition end{from.paragraph + static_cast<int>(pieces.size()) - 1,
                           static_cast<int>(pieces.back().size())};
    pieces.back() += tail;
    // The first piece takes the place of the paragraph where the range began, and the others go in
    // behind it. With one piece the inserted range is empty.
    paragraphs.set(static_cast<std::size_t>(from.paragraph), std::move(pieces.front()));
    paragraphs.insert(paragraphs.begin() + from.paragraph + 1,
                      std::make_move_iterator(pieces.begin() + 1),
                      std::make_move_iterator(pieces.end()));
    return end;
}

/// Where a position of the text stands after the text from `from` to `to` became the text
/// ending at `end`: before it, it stays; within it (or at an insertion point), it goes to its
/// end; after it, it moves with the text that follows.
TextPosition mapPosition(TextPosition position, TextPosition from, TextPosition to,
                         TextPosition end)
{
    // `from` and `to` are positions in the old text and `end` is one in the new. `from` must not
    // lie after `to`. The comparisons go by paragraph first and then by offset, so each return may
    // rely on the ones before it having failed.
    if (position < from)
        return position;
    if (position <= to)
        return end;
    // Behind the change in the same paragraph, the distance from its end is kept: with {0,2} to
    // {0,5} replaced by text ending at {0,3}, {0,8} becomes {0,6}.
    if (position.paragraph == to.paragraph)
        return {end.paragraph, end.offset + (position.offset - to.offset)};
    // In a later paragraph just the paragraph number shifts: when a change that ended in paragraph
    // 1 now ends in paragraph 0, {3,4} becomes {2,4}.
    return {position.paragraph + (end.paragraph - to.paragraph), position.offset};
}

/// The cell of a sheet, made (with the rows and cells before it) when it does not exist.
std::string& cellOf(Part& sheet, int row, int column)
{
    // Row and column must not be negative, as the casts would turn them into huge sizes; the
    // callers apply std::max(0, ...) first. The reference holds until the row or the sheet is
    // resized again, so it should be used at once.
    if (sheet.rows.size() <= static_cast<std::size_t>(row))
        sheet.rows.resize(static_cast<std::size_t>(row) + 1);
    std::vector<std::string>& cells = sheet.rows[static_cast<std::size_t>(row)];
    if (cells.size() <= static_cast<std::size_t>(column))
        cells.resize(static_cast<std::size_t>(column) + 1);
    return cells[static_cast<std::size_t>(column)];
}

/// What an edit did to the text, for the other views' cursors.
struct EditResult
{
    // False for sheets, whose cell edits move no text positions, and when nothing was replaced.
    // EngineDocument::edit then leaves the other views' cursors alone.
    bool replaced = false;
    // The start and end of the replaced range are positions in the text before the edit, the third
    // position is where the new text ends after it. mapPosition needs them in exactly these terms.
    TextPosition from;
    TextPosition to;
    TextPosition end;
    /// A character of a word typed at the caret (not a blank, nothing selected): the undo
    /// history takes a word's characters as one step.
    std::string typed;
};

/// The cells of a row as painted: trailing empty cells paint nothing.
std::vector<std::string> shownCells(const Part& sheet, std::size_t row)
{
    // A row beyond the last counts as empty. Compared with a row that exists but holds nothing, it
    // is equal, so growing a sheet by empty rows repaints none of them.
    if (row >= sheet.rows.size())
        return {};
    // Works on a copy, as the sheet itself keeps its empty cells; two rows that differ just in the
    // number of trailing empty cells compare equal.
    std::vector<std::string> cells = sheet.rows[row];
    while (!cells.empty() && cells.back().empty())
        cells.pop_back();
    return cells;
}

/// The rows of a sheet that paint differently: rows stand where they are whatever the others
/// hold, so each is repainted alone, as wide as the widest row.
TwipRect changedRows(const Part& before, const Part& after)
{
    // Stays empty when no row paints differently, and reportChange then sends no repaint.
    TwipRect area;
    const TwipRect bounds = Paint::partBounds(DocumentType::Spreadsheet, before)
                                .united(Paint::partBounds(DocumentType::Spreadsheet, after));
    // Runs over the longer of both sheets, so that rows which vanished are repainted too. The
    // width is that of both bounds together: when the widest row gets shorter, the strip it no
    // longer covers is still cleared. The row is widened to 64 bits before it is multiplied.
    for (std::size_t row = 0; row < std::max(before.rows.size(), after.rows.size()); ++row)
        if (shownCells(before, row) != shownCells(after, row))
            area = area.united(
                {0, std::int64_t(row) * Paint::CellHeight, bounds.width, Paint::CellHeight});
    return area;
}

// Lets Poco do the escaping of quotes, backslashes and control characters, and returns the value
// with its quotes, ready to be put into a hand-built JSON text.
std::string quoted(const std::string& text)
{
    std::ostringstream os;
    Poco::JSON::Object object;
    object.set("v", text);
    object.stringify(os);
    // The object for "ab" is {"v":"ab"}, 10 bytes. Its first 5 are the brace, the name and the
    // colon, and the last is the closing brace, so 10 - 6 = 4 bytes from index 5 on are the quoted
    // value.
    const std::string json = os.str();
    // {"v":"..."}: the quoted value only.
    return json.substr(5, json.size() - 6);
}

/// {"viewId":"<view>","<member>":"<value>","part":"<part>"}, how a view learns of another's.
std::string viewPayload(int viewId, const char* member, const std::string& value, int part)
{
    // The value alone is escaped. `member` goes in as it is and must be a plain name, as the
    // literals of reportCursor are. The numbers are sent as JSON strings.
    return "{\"viewId\":\"" + std::to_string(viewId) + "\",\"" + member + "\":" + quoted(value) +
           ",\"part\":\"" + std::to_string(part) + "\"}";
}

// No rectangles give an empty text, which reportCursor sends on purpose to tell that a selection
// is gone.
std::string joined(const std::vector<TwipRect>& rects)
{
    std::string text;
    for (const TwipRect& rect : rects)
    {
        if (!text.empty())
            text += "; ";
        text += rect.text();
    }
    return text;
}

// The stream's default format has six significant digits, so 1234567.0 is written as 1.23457e+06.
// Fit for the log, not for values that are to be read back.
std::string logDouble(double value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

std::uint64_t makeObjectId(int partId, int line)
{
    return ((static_cast<std::uint64_t>(partId) + 1) << 32) |
           (static_cast<std::uint64_t>(line) + 1);
}

/// Whether `object` is a line of the part with identifier number `partId`.
bool isObjectOf(std::uint64_t object, int partId, const Part& part)
{
    // Undoes makeObjectId. An object of 0 fails, as its upper half is 0 and that of an identifier
    // from 0 up is at least 1. A true result also means that line - 1 is a valid index into the
    // paragraphs, which a11yFocusedParagraph relies on.
    const std::uint64_t line = object & 0xFFFFFFFFu;
    return (object >> 32) == static_cast<std::uint64_t>(partId) + 1 && line >= 1 &&
           line <= part.paragraphs.size();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Layouts and repainted areas

Paint::TwipRect EngineDocument::changedArea(const Part& before, const Part& after) const
{
    // Works out what to repaint by comparing the part before and after, in two ways: just the
    // paragraphs that changed when nothing below them moved, else everything from the first change
    // down. Both sides are copies, so no lock is needed. An empty rectangle means nothing to
    // repaint.
    const auto type = static_cast<DocumentType>(_type);
    if (type == DocumentType::Spreadsheet)
        return changedRows(before, after);

    // `first` counts the equal paragraphs at the start and `tail` those at the end. For A B C
    // becoming A X C both are 1, and the loop below looks at index 1 alone. The name is compared
    // as well, so a renamed part does not count as unchanged.
    const std::size_t countBefore = before.paragraphs.size();
    const std::size_t countAfter = after.paragraphs.size();
    const auto [first, tail] = before.paragraphs.commonEnds(after.paragraphs);
    if (first == countBefore && first == countAfter && before.name == after.name)
        return {};

    // Paragraphs (lines of a slide or page) as painted, and the whole part's area. A text's
    // boxes are asked of its layouts one by one: only those of the paragraphs that changed are
    // needed, and a long document has thousands.
    std::size_t shownBefore = 0;
    // Counts of painted paragraphs, which are kept apart from the counts in the part: the indexes
    // given to `was` and `is` are held below these, not below the paragraph counts.
    std::size_t shownAfter = 0;
    // The box of a paragraph before and after, by index, so that the code below is the same for
    // texts and for lines of pages. Both functions refer to the locals declared after them and
    // must not be used beyond this call.
    std::function<TwipRect(std::size_t)> was;
    std::function<TwipRect(std::size_t)> is;
    std::vector<TwipRect> lineRectsBefore;
    std::vector<TwipRect> lineRectsAfter;
    std::shared_ptr<const Paint::TextLayout> old;
    std::shared_ptr<const Paint::TextLayout> now;
    TwipRect bounds;
    if (type == DocumentType::Text)
    {
        old = Paint::layoutOf(before);
        now = Paint::layoutOf(after);
        shownBefore = old->paragraphCount();
        shownAfter = now->paragraphCount();
        was = [&old](std::size_t p) { return old->paragraphRect(p); };
        is = [&now](std::size_t p) { return now->paragraphRect(p); };
        bounds = old->bounds().united(now->bounds());
    }
    else
    {
        // Here all the boxes are made at once, unlike for a text: the functions below just look
        // them up.
        lineRectsBefore = Paint::paragraphRects(type, before);
        lineRectsAfter = Paint::paragraphRects(type, after);
        shownBefore = lineRectsBefore.size();
        shownAfter = lineRectsAfter.size();
        was = [&lineRectsBefore](std::size_t p) { return lineRectsBefore[p]; };
        is = [&lineRectsAfter](std::size_t p) { return lineRectsAfter[p]; };
        bounds = Paint::partBounds(type, before).united(Paint::partBounds(type, after));
    }

    // The same paragraphs at the same heights: only those that changed are repainted.
    if (before.name == after.name && shownBefore == shownAfter && countBefore == countAfter)
    {
        // Joins the old and the new box of each changed paragraph, so that a line that got shorter
        // has its former end cleared as well.
        TwipRect area;
        bool sameHeights = true;
        for (std::size_t i = first; i < countBefore - tail && i < shownBefore; ++i)
        {
            const TwipRect from = was(i);
            const TwipRect to = is(i);
            sameHeights = sameHeights && from.height == to.height;
            area = area.united(from).united(to);
        }
        // A changed height moves all that stands below, so the narrow area would leave stale tiles
        // there. An empty area, as when the change lies beyond the painted paragraphs, also goes
        // on to the wider answer.
        if (sameHeights && !area.empty())
            return area;
    }

    // Otherwise everything from the first that changed down to the end of the part.
    std::int64_t top = bounds.y;
    // With a new name the top stays at that of the bounds, and the whole part is repainted.
    if (before.name == after.name)
    {
        // Starts at the higher of the old and the new place of the first changed paragraph. If
        // that paragraph was not painted before, as when text is added at the end, the area starts
        // at the bottom of the last one that was.
        if (first < shownBefore)
        {
            const TwipRect from = was(first);
            top = std::max(top, std::min(from.y, first < shownAfter ? is(first).y : from.y));
        }
        else if (shownBefore > 0)
            top = std::max(top, was(shownBefore - 1).bottom());
    }
    // The bounds cover the part before and after together, so a part that became shorter has its
    // old lower end repainted too.
    return {bounds.x, top, bounds.width, bounds.bottom() - top};
}

// ---------------------------------------------------------------------------------------------
// Cursors

EngineDocument::Cursor EngineDocument::cursorAtEnd(int part) const
{
    // Reads the content without taking the mutex itself, so that is left to the caller. A part out
    // of range, and any sheet, gets the default cursor: in a sheet the two numbers of the caret
    // are a row and a column, and the end of a text means nothing there.
    Cursor cursor;
    if (part < 0 || part >= static_cast<int>(_content.parts.size()) ||
        static_cast<DocumentType>(_type) == DocumentType::Spreadsheet)
        return cursor;
    const Part& shown = _content.parts[static_cast<std::size_t>(part)];
    if (!shown.paragraphs.empty())
        cursor.caret = {static_cast<int>(shown.paragraphs.size()) - 1,
                        static_cast<int>(shown.paragraphs.back().size())};
    cursor.anchor = cursor.caret;
    return cursor;
}

// The way the input functions change a cursor. `move` gets the part, its identifier and the
// cursor, and returns whether the views are to be told. It runs with the mutex held, so hit tests,
// which take the mutex themselves, are done before the call and their result is passed in.
template <typename Move> void EngineDocument::moveCursor(Move move)
{
    int viewId = -1;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view == _views.end())
            return;
        const int part = view->second.part;
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return;
        const Part& shown = _content.parts[static_cast<std::size_t>(part)];
        Cursor& cursor = view->second.cursor;
        // Edits may have shortened the text since the cursor was set, and `move` indexes
        // paragraphs by it. A sheet is left out: its caret may stand on a cell beyond the filled
        // rows, which clamping to paragraphs would lose.
        if (static_cast<DocumentType>(_type) != DocumentType::Spreadsheet)
        {
            cursor.caret = clampTo(shown, cursor.caret);
            cursor.anchor = clampTo(shown, cursor.anchor);
        }
        // What `move` wrote into the cursor stays even when it returns false; that suppresses the
        // messages, it does not roll back. The mouse code uses this for its dragging flag.
        if (!move(shown, _partIds[static_cast<std::size_t>(part)], cursor))
            return;
        viewId = view->first;
    }
    // Called once the lock is released, because reportCursor takes the same mutex and makes a
    // layout.
    reportCursor(viewId);
}

// Tells a view of its own cursor and selection, and the other views of this one's. It works in
// three steps: copy the part and the cursor under the lock, lay out and send without it, then lock
// again to note what the view has been shown.
void EngineDocument::reportCursor(int viewId)
{
    Part shown;
    Cursor cursor;
    int part = 0;
    std::vector<int> others;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(viewId);
        if (view == _views.end())
            return;
        part = view->second.part;
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return;
        shown = _content.parts[static_cast<std::size_t>(part)];
        cursor = view->second.cursor;
        // Other views get the messages whichever part they show; the payload carries the part
        // number so that they can tell.
        for (const int id : viewsWithCallback())
            if (id != viewId)
                others.push_back(id);
    }

    bool selectionShown = false;
    switch (static_cast<DocumentType>(_type))
    {
    case DocumentType::Text:
    {
        const std::shared_ptr<const Paint::TextLayout> layoutPtr = Paint::layoutOf(shown);
        const Paint::TextLayout& layout = *layoutPtr;
        // Both positions pass through the layout's own clamp, so that the rectangles asked for
        // below belong to places this layout has.
        const TextPosition caret = layout.clamp(cursor.caret);
        const TextPosition anchor = layout.clamp(cursor.anchor);
        const std::string caretRect = layout.caretRect(caret).text();
        const std::vector<TwipRect> rects = layout.selectionRects(anchor, caret);
        const std::string selection = joined(rects);
        selectionShown = !rects.empty();

        emit({viewId}, TVKIT_CALLBACK_INVALIDATE_VISIBLE_CURSOR,
             "{\"viewId\":\"" + std::to_string(viewId) + "\",\"rectangle\":\"" + caretRect + "\"}");
        // Sent with the first report of a view and not again: the flag is set at the end of this
        // function. `cursor` is the copy from before, so it still says what was known at the
        // start.
        if (!cursor.shown)
            emit({viewId}, TVKIT_CALLBACK_CURSOR_VISIBLE, "true");
        // Also true when a selection was shown last time and is gone now. The empty text is then
        // sent once to clear it; after that the flag is false and plain caret moves send no
        // selection message.
        if (selectionShown || cursor.selectionShown)
        {
            emit({viewId}, TVKIT_CALLBACK_TEXT_SELECTION, selection);
            if (selectionShown)
            {
                // The anchor may stand behind the caret, as after selecting backwards, so the
                // start and end are taken by order in the text and not by role.
                emit({viewId}, TVKIT_CALLBACK_TEXT_SELECTION_START,
                     layout.caretRect(std::min(anchor, caret)).text());
                emit({viewId}, TVKIT_CALLBACK_TEXT_SELECTION_END,
                     layout.caretRect(std::max(anchor, caret)).text());
            }
        }
        emit(others, TVKIT_CALLBACK_INVALIDATE_VIEW_CURSOR,
             viewPayload(viewId, "rectangle", caretRect, part));
        if (selectionShown || cursor.selectionShown)
            emit(others, TVKIT_CALLBACK_TEXT_VIEW_SELECTION,
                 viewPayload(viewId, "selection", selection, part));
        break;
    }
    case DocumentType::Spreadsheet:
    {
        // For a sheet the paragraph of the caret is the row and its offset the column.
        const std::string cell =
            Paint::cellRect(cursor.caret.paragraph, cursor.caret.offset).text();
        emit({viewId}, TVKIT_CALLBACK_CELL_CURSOR, cell);
        emit(others, TVKIT_CALLBACK_CELL_VIEW_CURSOR, viewPayload(viewId, "rectangle", cell, part));
        break;
    }
    case DocumentType::Presentation:
    case DocumentType::Drawing:
    {
        // Stays when no object is selected, or when the selected line is not among the painted
        // ones, and so takes the selection marks away in the views.
        std::string selection = "EMPTY";
        const std::uint64_t line = cursor.object & 0xFFFFFFFFu;
        const std::vector<TwipRect> lines =
            Paint::pageLineRects(static_cast<DocumentType>(_type), shown);
        if (cursor.object != 0 && line >= 1 && line <= lines.size())
            selection = lines[line - 1].text();
        emit({viewId}, TVKIT_CALLBACK_GRAPHIC_SELECTION, selection);
        emit(others, TVKIT_CALLBACK_GRAPHIC_VIEW_SELECTION,
             viewPayload(viewId, "selection", selection, part));
        break;
    }
    }

    // The lock was released while the messages went out, so the view may have been removed
    // meanwhile; it is looked up again and not kept from above.
    MutexLock lock(_mutex);
    const auto view = _views.find(viewId);
    if (view != _views.end())
    {
        view->second.cursor.shown = true;
        view->second.cursor.selectionShown = selectionShown;
    }
}

// Six numbers with blanks between: the part, the caret's paragraph and offset, the anchor's
// paragraph and offset, and the object. "0 1 4 1 4 0" is a caret in part 0, paragraph 1, offset 4,
// with nothing selected. An unknown view gives an empty text.
std::string EngineDocument::cursorText(int viewId) const
{
    MutexLock lock(_mutex);
    const auto view = _views.find(viewId);
    if (view == _views.end())
        return {};
    const Cursor& cursor = view->second.cursor;
    return std::to_string(view->second.part) + ' ' + std::to_string(cursor.caret.paragraph) + ' ' +
           std::to_string(cursor.caret.offset) + ' ' + std::to_string(cursor.anchor.paragraph) +
           ' ' + std::to_string(cursor.anchor.offset) + ' ' + std::to_string(cursor.object);
}

// Copies the part under the lock and lays it out after releasing it. A part out of range gives no
// rectangles.
std::vector<TwipRect> EngineDocument::paragraphRectangles(int part) const
{
    Part shown;
    {
        MutexLock lock(_mutex);
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return {};
        shown = _content.parts[static_cast<std::size_t>(part)];
    }
    return Paint::paragraphRects(static_cast<DocumentType>(_type), shown);
}

// The result is -1 without a current view, which the mouse and selection functions take as a
// reason to do nothing.
int EngineDocument::currentPart() const
{
    MutexLock lock(_mutex);
    const auto view = _views.find(_currentView);
    return view != _views.end() ? view->second.part : -1;
}

// Takes the mutex itself and is therefore called before moveCursor, not from within its callback.
// A part out of range gives the default position.
TextPosition EngineDocument::hitText(int part, int x, int y) const
{
    Part shown;
    {
        MutexLock lock(_mutex);
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return {};
        shown = _content.parts[static_cast<std::size_t>(part)];
    }
    return Paint::layoutOf(shown)->hitTest(x, y);
}

// ---------------------------------------------------------------------------------------------
// Edits

template <typename Change> bool EngineDocument::edit(const std::string& comment, Change change)
{
    // The single path for changes to a part's text or cells made here. `change` gets the part and
    // the cursor under the lock and says in an EditResult what it replaced; undo, the modified
    // state, the other cursors and the messages follow from that and from comparing the part
    // before and after.
    std::vector<int> views;
    std::vector<int> moved;
    bool firstChange = false;
    int part = 0;
    Part before;
    Part after;
    {
        MutexLock lock(_mutex);
        // Checked under the same lock as the change, so the permission cannot lapse between the
        // two.
        if (!canEdit())
            return false;
        const auto view = _views.find(_currentView);
        part = view->second.part;
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return false;
        Part& target = _content.parts[static_cast<std::size_t>(part)];
        // This copy serves three ends: telling whether anything changed, building the undo step,
        // and finding the area to repaint. It must be taken before `change` runs.
        before = target;
        Cursor& cursor = view->second.cursor;
        const Cursor was = cursor;
        const EditResult result = change(target, cursor);
        // An edit without effect leaves no trace: no undo step, no modified state and no message.
        // The cursor is put back because `change` may have moved it even so.
        if (target == before)
        {
            cursor = was;
            return false;
        }
        after = target;
        if (!joinTyping(result.typed, result.from, result.end, part, before, after))
        {
            // For a change that does not continue a typed word. The two lines below then mark the
            // step just recorded, so they rely on recordEdit having put it at the back of the undo
            // list.
            recordEdit(comment, part, before, after);
            // Typing that may go on: the next character typed at its end joins this step.
            _undo.back().typed = result.typed;
            _undo.back().typedEnd = result.end;
        }
        // Must be read before markModified, so that the views hear of the modified state once,
        // with the first change, and not with each key.
        firstChange = !_modified;
        markModified();

        if (cursor.caret != was.caret || cursor.anchor != was.anchor)
            moved.push_back(view->first);
        // Views on the same part keep their place in the text while somebody else types: with text
        // put in at {0,2} and ending at {0,3}, a caret at {0,8} goes to {0,9}. Views whose cursor
        // does not move get no cursor report.
        for (auto& other : _views)
        {
            if (other.first == view->first || other.second.part != part || !result.replaced)
                continue;
            Cursor& theirs = other.second.cursor;
            const Cursor old = theirs;
            theirs.caret = mapPosition(theirs.caret, result.from, result.to, result.end);
            theirs.anchor = mapPosition(theirs.anchor, result.from, result.to, result.end);
            if (theirs.caret != old.caret || theirs.anchor != old.anchor)
                moved.push_back(other.first);
        }
        views = viewsWithCallback();
    }
    // From here on the lock is released and the copies are used. The changed tiles are announced
    // first, then the modified state, then the cursors.
    reportChange(views, part, before, after);
    if (firstChange)
        emit(views, TVKIT_CALLBACK_STATE_CHANGED, ".kemo:ModifiedStatus=true");
    // Each call takes the mutex and makes a layout of its own, so just the views whose cursor
    // really moved are in the list.
    for (const int viewId : moved)
        reportCursor(viewId);
    return true;
}

void EngineDocument::reportChange(const std::vector<int>& viewIds, int part, const Part& before,
                                  const Part& after)
{
    // The message is the rectangle's text followed by the part and a 0. It is left out for an
    // empty area, whereas the vector delta below is reported in either case.
    const TwipRect area = changedArea(before, after);
    if (!area.empty())
        emit(viewIds, TVKIT_CALLBACK_INVALIDATE_TILES,
             area.text() + ", " + std::to_string(part) + ", 0");
    reportVectorDelta(part, before, after);
}

std::string insertComment(std::string_view text)
{
    // A limit in bytes. A text of exactly 64 is shown whole; a longer one is cut and gets dots.
    constexpr std::size_t Shown = 64;
    if (text.size() <= Shown)
        return "Insert '" + std::string(text) + "'";
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. If it continues a character, the cut goes back to that character's start: a two-byte
    // "é" at 63 and 64 gives a cut at 63, which keeps the comment valid UTF-8.
    std::size_t cut = Shown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return "Insert '" + std::string(text.substr(0, cut)) + "...'";
}

// Called from edit with the mutex held. Returns false when the change is to become a step of its
// own; true means that the last step now covers it.
bool EngineDocument::joinTyping(const std::string& typed, TextPosition from, TextPosition end,
                                int part, const Part& before, const Part& after)
{
    // An empty `typed` marks blanks, pastes, deletions and sheet edits, which all end a word. A
    // waiting redo list means that the last action was an undo, and the step now at the back is an
    // older one that must not grow.
    if (typed.empty() || _undo.empty() || !_redo.empty())
        return false;
    Edit& last = _undo.back();
    // The last step must itself be typing, by the same view, in the same part, and end where this
    // character starts. After "a" typed at {0,3} the end is {0,4}, so a "b" at {0,4} joins; a
    // caret moved in between, or a blank typed, starts a new step.
    if (last.typed.empty() || last.viewId != _currentView || last.part != part ||
        last.typedEnd != from)
        return false;
    // The step undoes the whole word: from the text before its first character to now.
    Part start = before;
    // `before` already holds the letters typed so far. With "ca" typed and "t" arriving, undoing
    // the old change takes away "ca", and the new change spans from there to "cat", so one undo
    // removes the word.
    last.change.undo(start);
    last.change = PartChange(start, after);
    last.typed += typed;
    last.typedEnd = end;
    // The step's comment grows with the word, through the same shortening that a pasted text gets.
    last.comment = insertComment(last.typed);
    return true;
}

// Inserts a text or deletes at the current view's caret. `typed` says that the text comes from a
// key, which lets characters join into one undo step. The result is false when the text is refused
// or nothing changed.
bool EngineDocument::editAtCaret(const std::string& comment, const std::string& text, Erase erase,
                                 bool typed)
{
    if (!isInsertable(text, static_cast<DocumentType>(_type) == DocumentType::Text))
        return false;
    if (static_cast<DocumentType>(_type) == DocumentType::Spreadsheet)
        return edit(comment,
                    [&](Part& sheet, Cursor& cursor)
                    {
                        // A sheet's cursor has no place inside the cell, so text is added at the
                        // cell's end and Backspace takes the cell's last character.
                        const int row = std::max(0, cursor.caret.paragraph);
                        const int column = std::max(0, cursor.caret.offset);
                        // Guards the deletions: cellOf would make the missing rows and cells, and
                        // a Delete on an empty place would then enlarge the sheet.
                        const bool exists = static_cast<std::size_t>(row) < sheet.rows.size() &&
                                            static_cast<std::size_t>(column) <
                                                sheet.rows[static_cast<std::size_t>(row)].size();
                        if (erase == Erase::None)
                        {
                            // A line feed ends the cell's text.
                            cellOf(sheet, row, column) += text.substr(0, text.find('\n'));
                        }
                        else if (exists)
                        {
                            // Delete empties the whole cell, while Backspace shortens it by one
                            // character, found with previousBoundary so that no half character
                            // remains.
                            std::string& cell = cellOf(sheet, row, column);
                            if (erase == Erase::Forward)
                                cell.clear();
                            else
                                cell.resize(static_cast<std::size_t>(
                                    previousBoundary(cell, static_cast<int>(cell.size()))));
                        }
                        // The default result carries no typed character, so each key in a cell is
                        // an undo step of its own.
                        return EditResult();
                    });

    return edit(comment,
                [&](Part& part, Cursor& cursor)
                {
                    EditResult result;
                    // Gives the code below a paragraph to index when the part has none.
                    if (part.paragraphs.empty())
                        part.paragraphs.emplace_back();
                    // The selection in text order, whichever end the caret is on. Both are equal
                    // when nothing is selected; the two branches below then widen the range by one
                    // character, while an existing selection is deleted as it stands.
                    TextPosition from = std::min(cursor.caret, cursor.anchor);
                    TextPosition to = std::max(cursor.caret, cursor.anchor);
                    if (from == to && erase == Erase::Backward)
                    {
                        // Within a paragraph the range grows back by one character. At offset 0 it
                        // starts at the end of the paragraph before: from {1,0} with "ab" above,
                        // the range is {0,2} to {1,0}, and replacing it with nothing joins the
                        // two.
                        if (from.offset > 0)
                            from.offset = previousBoundary(
                                part.paragraphs[static_cast<std::size_t>(from.paragraph)],
                                from.offset);
                        else if (from.paragraph > 0)
                        {
                            --from.paragraph;
                            from.offset = static_cast<int>(
                                part.paragraphs[static_cast<std::size_t>(from.paragraph)].size());
                        }
                    }
                    else if (from == to && erase == Erase::Forward)
                    {
                        const std::string& paragraph =
                            part.paragraphs[static_cast<std::size_t>(to.paragraph)];
                        // Forward works the same way: at the end of a paragraph the range reaches
                        // the start of the next one, which joins them. At the very end of the part
                        // it stays empty.
                        if (to.offset < static_cast<int>(paragraph.size()))
                            to.offset = nextBoundary(paragraph, to.offset);
                        else if (to.paragraph + 1 < static_cast<int>(part.paragraphs.size()))
                            to = {to.paragraph + 1, 0};
                    }
                    // Nothing to do: a deletion at the start or end of the text, or an empty text
                    // with no selection. An empty text with a selection goes on and removes it.
                    if (from == to && (erase != Erase::None || text.empty()))
                        return result;
                    result.replaced = true;
                    result.from = from;
                    result.to = to;
                    // For a deletion the text argument is dropped, so the range is just taken out.
                    result.end = replaceText(part, from, to, erase == Erase::None ? text : "");
                    // A character that replaces a selection starts no word, since the step must
                    // also bring the selected text back. Blanks fail isWordCharacter and so end
                    // the word before them.
                    if (typed && erase == Erase::None && from == to && isWordCharacter(text))
                        result.typed = text;
                    cursor.caret = cursor.anchor = result.end;
                    return result;
                });
}

// ---------------------------------------------------------------------------------------------
// Input

void EngineDocument::keyEvent(int type, int charCode, int keyCode)
{
    // Turns a key into an edit or a cursor move. Keys with a function of their own are handled
    // first; the rest fall through to the end, where the character code decides. An event whose
    // type is not 0 is ignored, so a key acts once and not again when it is released.
    const auto docType = static_cast<DocumentType>(_type);
    // Slides and pages take no typing: their lines are objects.
    if (type != 0 || (docType != DocumentType::Text && docType != DocumentType::Spreadsheet))
        return;
    // The key code carries the modifiers in its upper bits. They are split off so that the
    // comparisons below match with or without Shift and Ctrl.
    const int modifiers = keyCode & ModifierMask;
    const int key = keyCode & ~ModifierMask;
    // Comes before the split by document type because both kinds take it alike; editAtCaret knows
    // the difference.
    if (key == KeyBackspace || key == KeyDelete)
    {
        editAtCaret("Delete", {}, key == KeyBackspace ? Erase::Backward : Erase::Forward);
        return;
    }
    if (docType == DocumentType::Spreadsheet)
    {
        const auto moveCell = [this](int rows, int columns)
        {
            // Both numbers are held at 0 or above, so a move beyond the first row or column leaves
            // the cell as it was, and the callback returns false so that no message goes out. The
            // anchor follows, since a sheet's cursor is a single cell here.
            moveCursor(
                [&](const Part&, int, Cursor& cursor)
                {
                    const Paint::TextPosition was = cursor.caret;
                    cursor.caret.paragraph = std::max(0, cursor.caret.paragraph + rows);
                    cursor.caret.offset = std::max(0, cursor.caret.offset + columns);
                    cursor.anchor = cursor.caret;
                    return cursor.caret != was;
                });
        };
        switch (key)
        {
        // Return goes down a row and changes no cell, unlike in a text, where it splits the
        // paragraph.
        case KeyReturn:
        case KeyDown:
            moveCell(1, 0);
            return;
        case KeyUp:
            moveCell(-1, 0);
            return;
        case KeyLeft:
            moveCell(0, -1);
            return;
        case KeyRight:
            moveCell(0, 1);
            return;
        default:
            break;
        }
    }
    else
    {
        switch (key)
        {
        // The line feed makes replaceText split the paragraph at the caret, or in place of the
        // selection.
        case KeyReturn:
            editAtCaret("New paragraph", "\n", Erase::None);
            return;
        case KeyTab:
            // With Ctrl or Alt the key is swallowed: the return below applies either way, so it
            // does not reach the typing at the end. The tab is not marked as typed and becomes an
            // undo step of its own.
            if ((modifiers & (ModCtrl | ModAlt)) == 0)
                editAtCaret(insertComment("\t"), "\t", Erase::None);
            return;
        case KeyLeft:
        case KeyRight:
        case KeyUp:
        case KeyDown:
        case KeyHome:
        case KeyEnd:
            moveCaretByKey(key, modifiers);
            return;
        default:
            break;
        }
    }

    // Keys that matched nothing above arrive here. Those without a printable character give an
    // empty text and do nothing.
    const std::string text = typedText(charCode);
    if (!text.empty())
        editAtCaret(insertComment(text), text, Erase::None, true);
}

// Moves the caret of a text. Shift leaves the anchor where it is and so extends the selection;
// Ctrl makes Left and Right go by words, and Home and End go to the ends of the part. moveCursor
// has clamped the cursor before the callback runs, so its paragraph may be indexed.
void EngineDocument::moveCaretByKey(int key, int modifiers)
{
    const bool extend = (modifiers & ModShift) != 0;
    const bool byWord = (modifiers & ModCtrl) != 0;
    moveCursor(
        [key, extend, byWord](const Part& part, int, Cursor& cursor)
        {
            if (part.paragraphs.empty())
                return false;
            const Cursor was = cursor;
            TextPosition& caret = cursor.caret;
            // Without Shift a selection collapses: Left and Right to its own end.
            if (!extend && caret != cursor.anchor && !byWord && (key == KeyLeft || key == KeyRight))
            {
                // The caret goes to the edge of the selection and not one character beyond it:
                // with 2 to 5 selected, Left gives 2 and Right gives 5. With Ctrl the selection is
                // dropped too, but the caret moves on from its own place.
                caret = key == KeyLeft ? std::min(caret, cursor.anchor)
                                       : std::max(caret, cursor.anchor);
                cursor.anchor = caret;
                return true;
            }
            const auto textOf = [&](int paragraph) -> const std::string&
            { return part.paragraphs[static_cast<std::size_t>(paragraph)]; };
            const int last = static_cast<int>(part.paragraphs.size()) - 1;
            switch (key)
            {
            case KeyLeft:
                // At the start of a paragraph both the plain and the word step go to the end of
                // the one before, so a word step does not cross a paragraph by itself.
                if (caret.offset > 0)
                    caret.offset = byWord ? previousWordStart(textOf(caret.paragraph), caret.offset)
                                          : previousBoundary(textOf(caret.paragraph), caret.offset);
                else if (caret.paragraph > 0)
                    caret = {caret.paragraph - 1,
                             static_cast<int>(textOf(caret.paragraph - 1).size())};
                break;
            case KeyRight:
                if (caret.offset < static_cast<int>(textOf(caret.paragraph).size()))
                    caret.offset = byWord ? nextWordEnd(textOf(caret.paragraph), caret.offset)
                                          : nextBoundary(textOf(caret.paragraph), caret.offset);
                else if (caret.paragraph < last)
                    caret = {caret.paragraph + 1, 0};
                break;
            case KeyUp:
            case KeyDown:
                // Up and Down go by whole paragraphs, not by painted lines. The byte offset is
                // kept and then clamped: from offset 9 into a paragraph of 4 bytes the caret lands
                // at 4. In the first and last paragraph it stays where it is.
                caret.paragraph = std::clamp(caret.paragraph + (key == KeyUp ? -1 : 1), 0, last);
                caret = clampTo(part, caret);
                break;
            case KeyHome:
                caret = {byWord ? 0 : caret.paragraph, 0};
                break;
            // Just End is left for this branch, given the keys that keyEvent passes on. With Ctrl
            // the paragraph must be set first, as the offset is the length of the paragraph then
            // reached.
            default:
                if (byWord)
                    caret.paragraph = last;
                caret.offset = static_cast<int>(textOf(caret.paragraph).size());
                break;
            }
            // Done after the move, so that without Shift the selection is empty wherever the caret
            // went.
            if (!extend)
                cursor.anchor = caret;
            return caret != was.caret || cursor.anchor != was.anchor;
        });
}

// Returns whether there was text to select, which is not the same as what the callback returns:
// with everything selected already, no message is sent but the result is still true.
bool EngineDocument::selectAll()
{
    if (static_cast<DocumentType>(_type) != DocumentType::Text)
        return false;
    bool selected = false;
    moveCursor(
        [&selected](const Part& part, int, Cursor& cursor)
        {
            if (part.paragraphs.empty())
                return false;
            selected = true;
            const Cursor was = cursor;
            // The anchor goes to the start and the caret to the end, so a later move with Shift
            // changes the end of the selection.
            cursor.anchor = {0, 0};
            cursor.caret = {static_cast<int>(part.paragraphs.size()) - 1,
                            static_cast<int>(part.paragraphs.back().size())};
            return cursor.caret != was.caret || cursor.anchor != was.anchor;
        });
    return selected;
}

// Type 0 is handled as a press, 1 as the release and 2 as a move. Texts use all three for
// dragging; sheets and pages act on the press alone.
void EngineDocument::mouseEvent(int type, int x, int y, int count, int buttons, int modifier)
{
    const int part = currentPart();
    if (part < 0)
        return;
    switch (static_cast<DocumentType>(_type))
    {
    case DocumentType::Text:
    {
        // The hit test takes the mutex and lays out the part, so it is done before moveCursor
        // enters its own lock.
        const TextPosition hit = hitText(part, x, y);
        moveCursor(
            [&](const Part& shown, int, Cursor& cursor)
            {
                const Cursor was = cursor;
                // A press with Shift moves the caret and leaves the anchor, so the selection
                // reaches from where it began to the pointer.
                if (type == 0 && (modifier & ModShift) != 0)
                {
                    cursor.caret = hit;
                    cursor.dragging = true;
                }
                else if (type == 0 && count >= 2 && !shown.paragraphs.empty())
                {
                    // A double click selects the word, a triple click the paragraph.
                    const std::string& text =
                        shown.paragraphs[static_cast<std::size_t>(hit.paragraph)];
                    // In "ab cd" a double click at offset 4 selects 3 to 5, and a third click
                    // takes 0 to 5.
                    const auto [start, end] =
                        count == 2 ? wordAround(text, hit.offset)
                                   : std::pair<int, int>(0, static_cast<int>(text.size()));
                    cursor.anchor = {hit.paragraph, start};
                    cursor.caret = {hit.paragraph, end};
                    // Ends any drag, so that the release which follows a double click does not
                    // pull the caret to the pointer and spoil the selection just made.
                    cursor.dragging = false;
                }
                else if (type == 0)
                {
                    // A plain press drops the selection and sets the anchor from which a drag
                    // extends.
                    cursor.caret = cursor.anchor = hit;
                    cursor.dragging = true;
                }
                else if (cursor.dragging && (type == 1 || (type == 2 && (buttons & 1) != 0)))
                {
                    // Reached while a drag is on, by a move with the first button down or by the
                    // release. The release sets the caret a last time and then ends the drag; a
                    // move without the button changes nothing.
                    cursor.caret = hit;
                    cursor.dragging = type == 2;
                }
                return cursor.caret != was.caret || cursor.anchor != was.anchor;
            });
        return;
    }
    case DocumentType::Spreadsheet:
        if (type != 0)
            return;
        moveCursor(
            [&](const Part&, int, Cursor& cursor)
            {
                const TextPosition was = cursor.caret;
                // The cells stand in an even grid, so a division finds them: a y of 2 * CellHeight
                // + 1 is row 2. Points left of or above the sheet go to column or row 0.
                cursor.caret = {std::max(0, y / Paint::CellHeight),
                                std::max(0, x / Paint::CellWidth)};
                cursor.anchor = cursor.caret;
                return cursor.caret != was;
            });
        return;
    case DocumentType::Presentation:
    case DocumentType::Drawing:
    {
        if (type != 0)
            return;
        // Looked up before moveCursor because it takes the mutex. Where no line is hit the result
        // is 0, so a click beside the objects takes the selection away.
        const std::uint64_t object = objectAt(part, x, y);
        moveCursor(
            [&](const Part&, int, Cursor& cursor)
            {
                const bool changed = cursor.object != object;
                cursor.object = object;
                return changed;
            });
        return;
    }
    }
}

void EngineDocument::textInputEvent(std::uint64_t windowId, int type, const std::string& text)
{
    // Type 0 shows what is being composed; only the end (2) puts it in.
    if (type != 2 || text.empty())
        return;
    // Window 0 stands for the document itself; any other number names a dialog, whose text is kept
    // with the view that shows it.
    if (windowId != 0)
    {
        // Called without `tabs`, so a text with a tab is refused for a dialog. editAtCaret makes
        // its own check for the document.
        if (isInsertable(text))
            editDialog(windowId, [&](std::string& typed) { typed += text; });
        return;
    }
    // Not marked as typed: a composed text is one undo step, however short, and no later letter
    // joins it.
    editAtCaret(insertComment(text), text, Erase::None);
}

void EngineDocument::removeTextContext(std::uint64_t windowId, int before, int after)
{
    // Negative counts become 0, so the loops below do not run for them.
    before = std::max(0, before);
    after = std::max(0, after);
    if (windowId != 0)
    {
        // A dialog's text has no caret and is edited at its end, so there is nothing behind to
        // delete and `after` plays no part. The loop also stops once the text is empty.
        editDialog(windowId,
                   [&](std::string& typed)
                   {
                       for (int i = 0; i < before && !typed.empty(); ++i)
                           typed.resize(static_cast<std::size_t>(
                               previousBoundary(typed, static_cast<int>(typed.size()))));
                   });
        return;
    }
    if (static_cast<DocumentType>(_type) != DocumentType::Text || (before == 0 && after == 0))
        return;
    edit("Delete",
         [&](Part& part, Cursor& cursor)
         {
             EditResult result;
             if (part.paragraphs.empty())
                 return result;
             // Counts from the caret, whatever is selected. The counts are characters: in "aéb"
             // with the caret at offset 3, one character before gives offset 1. Neither loop
             // leaves the paragraph, since the boundary functions stop at its start and end.
             const TextPosition caret = clampTo(part, cursor.caret);
             const std::string& text = part.paragraphs[static_cast<std::size_t>(caret.paragraph)];
             TextPosition from = caret;
             TextPosition to = caret;
             for (int i = 0; i < before; ++i)
                 from.offset = previousBoundary(text, from.offset);
             for (int i = 0; i < after; ++i)
                 to.offset = nextBoundary(text, to.offset);
             if (from == to)
                 return result;
             result.replaced = true;
             result.from = from;
             result.to = to;
             // `text` refers to a paragraph that is rewritten here, so it must not be read after
             // this call.
             result.end = replaceText(part, from, to, {});
             cursor.caret = cursor.anchor = result.end;
             return result;
         });
}

// Looks through all views, not just the current one, as a dialog belongs to the view that opened
// it.
bool EngineDocument::hasDialog(std::uint64_t windowId) const
{
    MutexLock lock(_mutex);
    return std::any_of(_views.begin(), _views.end(),
                       [windowId](const auto& view)
                       { return view.second.dialogs.count(windowId) != 0; });
}

// Runs `change` on the text typed into a dialog, under the lock, and then sends the new text to
// the one view that owns the window. A window that no view has is ignored, and so is a change
// without effect.
template <typename Change> void EngineDocument::editDialog(std::uint64_t windowId, Change change)
{
    int viewId = -1;
    std::string text;
    {
        MutexLock lock(_mutex);
        for (auto& view : _views)
        {
            if (view.second.dialogs.count(windowId) == 0)
                continue;
            // The first use makes an empty text for the window, so a dialog needs no entry before
            // something is typed into it.
            std::string& typed = view.second.dialogTexts[windowId];
            const std::string was = typed;
            change(typed);
            if (typed == was)
                return;
            viewId = view.first;
            text = typed;
            break;
        }
    }
    // Still negative when no view has this window. The message is built after the lock is
    // released, from the copy of the text.
    if (viewId < 0)
        return;
    // The update names one control, the edit field, and carries its whole text rather than what
    // was added, so the receiver can simply replace what it shows.
    Poco::JSON::Object::Ptr control = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    control->set("id", "text");
    control->set("type", "edit");
    control->set("text", text);
    Poco::JSON::Object::Ptr update = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    update->set("jsontype", "dialog");
    update->set("action", "update");
    update->set("id", windowId);
    update->set("control", control);
    std::ostringstream os;
    update->stringify(os);
    emit({viewId}, TVKIT_CALLBACK_JSDIALOG, os.str());
}

void EngineDocument::windowKeyEvent(std::uint64_t windowId, int type, int charCode, int keyCode)
{
    if (type != 0)
        return;
    // Compares the whole key code, modifiers included, so Backspace with Ctrl or Shift does not
    // match and goes on to the character code.
    if (keyCode == KeyBackspace)
    {
        editDialog(windowId,
                   [](std::string& typed)
                   {
                       // On an empty text previousBoundary gives 0 and the size stays 0;
                       // editDialog sees no change and sends nothing.
                       typed.resize(static_cast<std::size_t>(
                           previousBoundary(typed, static_cast<int>(typed.size()))));
                   });
        return;
    }
    const std::string text = typedText(charCode);
    if (!text.empty())
        editDialog(windowId, [&](std::string& typed) { typed += text; });
}

// ---------------------------------------------------------------------------------------------
// Selections and objects

void EngineDocument::setTextSelection(int type, int x, int y)
{
    // Type 0 moves the start of the selection, 1 its end, and 2 puts both on the point, which
    // leaves a bare caret there.
    if (static_cast<DocumentType>(_type) != DocumentType::Text || type < 0 || type > 2)
        return;
    const int part = currentPart();
    if (part < 0)
        return;
    const TextPosition hit = hitText(part, x, y);
    moveCursor(
        [&](const Part&, int, Cursor& cursor)
        {
            const Cursor was = cursor;
            // Put in text order first, because the anchor may be the later end after selecting
            // backwards. With 2 to 5 selected, type 0 at offset 3 gives 3 to 5, and type 1 at
            // offset 7 gives 2 to 7.
            TextPosition start = std::min(cursor.anchor, cursor.caret);
            TextPosition end = std::max(cursor.anchor, cursor.caret);
            if (type == 0)
                start = hit;
            else if (type == 1)
                end = hit;
            else
                start = end = hit;
            // A start dragged past the end is stored that way round. That is allowed: users of the
            // selection, such as reportCursor and editAtCaret, take the smaller and the larger of
            // the two themselves.
            cursor.anchor = start;
            cursor.caret = end;
            return cursor.caret != was.caret || cursor.anchor != was.anchor;
        });
}

void EngineDocument::setGraphicSelection(int type, int x, int y)
{
    const auto docType = static_cast<DocumentType>(_type);
    if (docType != DocumentType::Presentation && docType != DocumentType::Drawing)
        return;
    const int part = currentPart();
    if (part < 0)
        return;
    // The start picks the object; the end of the move leaves it selected, told again.
    const std::uint64_t object = type == 0 ? objectAt(part, x, y) : 0;
    // Returns true in either case, so the views get the selection again even when it is the same
    // object.
    moveCursor(
        [&](const Part&, int, Cursor& cursor)
        {
            if (type == 0)
                cursor.object = object;
            return true;
        });
}

void EngineDocument::resetSelection()
{
    moveCursor(
        [](const Part&, int, Cursor& cursor)
        {
            // Worked out before the two assignments, which would make it false. The caret itself
            // stays where it is; just the range and the object are dropped.
            const bool changed = cursor.anchor != cursor.caret || cursor.object != 0;
            cursor.anchor = cursor.caret;
            cursor.object = 0;
            return changed;
        });
}

// The line is checked for its sign alone, so a number beyond the part's lines still gives an
// identifier; isObjectOf refuses that one when it is used. The result is 0 for a part that does
// not exist.
std::uint64_t EngineDocument::objectId(int part, int line) const
{
    MutexLock lock(_mutex);
    if (part < 0 || part >= static_cast<int>(_partIds.size()) || line < 0)
        return 0;
    return makeObjectId(_partIds[static_cast<std::size_t>(part)], line);
}

std::uint64_t EngineDocument::objectAt(int part, int x, int y) const
{
    Part shown;
    int partId = 0;
    {
        MutexLock lock(_mutex);
        if (part < 0 || part >= static_cast<int>(_content.parts.size()))
            return 0;
        shown = _content.parts[static_cast<std::size_t>(part)];
        partId = _partIds[static_cast<std::size_t>(part)];
    }
    // The part and its identifier were copied under one lock, so they belong together even if the
    // parts are reordered while the lines are laid out.
    const std::vector<TwipRect> lines =
        Paint::pageLineRects(static_cast<DocumentType>(_type), shown);
    // The left and top edges belong to a line, the right and bottom ones do not, so a point on the
    // border between two lines hits just one. Where lines overlap, the first in order is taken.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (x >= lines[i].x && x < lines[i].right() && y >= lines[i].y && y < lines[i].bottom())
            return makeObjectId(partId, static_cast<int>(i));
    return 0;
}

// Takes decimal identifiers separated by commas, blanks or both. A word that is no number becomes
// 0 in strtoull, and isObjectOf refuses 0, so stray text is passed over.
void EngineDocument::selectObjects(const std::string& ids)
{
    std::vector<std::uint64_t> named;
    std::string token;
    std::istringstream in(ids);
    while (std::getline(in, token, ','))
    {
        std::istringstream words(token);
        std::string word;
        while (words >> word)
            named.push_back(std::strtoull(word.c_str(), nullptr, 10));
    }
    moveCursor(
        [&](const Part& part, int partId, Cursor& cursor)
        {
            // A cursor holds one object, so the first named one that is a line of the current part
            // is taken. In a list with none, or an empty one, this stays 0 and the selection is
            // cleared.
            std::uint64_t chosen = 0;
            for (const std::uint64_t id : named)
                if (isObjectOf(id, partId, part))
                {
                    chosen = id;
                    break;
                }
            cursor.object = chosen;
            return true;
        });
}

// Selects the object when it belongs to the current part and reports the selection in any case. An
// identifier of another part, or 0, leaves the selection as it was. The part's content is not
// touched here.
void EngineDocument::objectChanged(std::uint64_t objectId)
{
    moveCursor(
        [&](const Part& part, int partId, Cursor& cursor)
        {
            if (isObjectOf(objectId, partId, part))
                cursor.object = objectId;
            return true;
        });
}

// ---------------------------------------------------------------------------------------------
// Parts

void EngineDocument::selectPart(const char* part, int how)
{
    // The choice is kept per view, as indexes into the parts. `how` is 0 to take the part out, 1
    // to put it in and 2 to switch it; other values change nothing.
    MutexLock lock(_mutex);
    const int index = partIndexOf(part);
    const auto view = _views.find(_currentView);
    if (index < 0 || view == _views.end())
        return;
    std::set<int>& selected = view->second.selectedParts;
    if (how == 0 || (how == 2 && selected.count(index) != 0))
        selected.erase(index);
    else if (how == 1 || how == 2)
        selected.insert(index);
}

// Moves or copies the current view's selected parts to a gap between parts. The new order is
// worked out first as a list of old indexes, then everything kept by part index is carried over to
// it: contents, identifiers, marks, the views and the undo steps. These must change together under
// one lock.
void EngineDocument::moveSelectedParts(int position, bool duplicate)
{
    std::vector<int> views;
    std::vector<int> changed;
    bool firstChange = false;
    {
        MutexLock lock(_mutex);
        const auto view = _views.find(_currentView);
        if (view == _views.end() || static_cast<DocumentType>(_type) == DocumentType::Text ||
            !canEdit())
            return;
        const int count = static_cast<int>(_content.parts.size());
        std::vector<int> moving;
        // The set yields its indexes in rising order, so the moved parts keep their order among
        // themselves. Indexes that no longer exist are passed over.
        for (const int index : view->second.selectedParts)
            if (index >= 0 && index < count)
                moving.push_back(index);
        // With nothing selected the part the view shows is moved.
        if (moving.empty())
            moving.push_back(view->second.part);
        // A gap in the old order: 0 is before the first part and `count` behind the last.
        position = std::clamp(position, 0, count);

        // The new order as the old index of each part; a copy's index is negative (-1 - old).
        std::vector<int> order;
        // Four parts with part 0 moved to gap 2 give 1, 0, 2, 3; copied instead, they give 0, 1,
        // -1, 2, 3, where -1 is the copy of part 0. Subtracting from -1 keeps a copy of part 0
        // apart from part 0, which a plain minus sign could not.
        for (int i = 0; i < count; ++i)
        {
            if (i == position)
                for (const int index : moving)
                    order.push_back(duplicate ? -1 - index : index);
            if (duplicate || std::find(moving.begin(), moving.end(), i) == moving.end())
                order.push_back(i);
        }
        // The loop does not reach the gap behind the last part, so it is filled here.
        if (position == count)
            for (const int index : moving)
                order.push_back(duplicate ? -1 - index : index);

        std::vector<Part> parts;
        std::vector<int> ids;
        std::map<int, std::vector<PaintMark>> marks;
        // Maps an old index to its new one. Copies do not write to it, so views and undo steps
        // follow the original and not its copy.
        std::vector<int> newIndexOf(static_cast<std::size_t>(count), -1);
        for (std::size_t j = 0; j < order.size(); ++j)
        {
            const bool copy = order[j] < 0;
            const int from = copy ? -1 - order[j] : order[j];
            parts.push_back(_content.parts[static_cast<std::size_t>(from)]);
            // A moved part keeps its identifier, and object identifiers built from it stay valid.
            // A copy needs a fresh one, or its lines could not be told from those of the original.
            ids.push_back(copy ? _nextPartId++ : _partIds[static_cast<std::size_t>(from)]);
            if (const auto it = _marks.find(from); it != _marks.end())
                marks[static_cast<int>(j)] = it->second;
            if (!copy)
                newIndexOf[static_cast<std::size_t>(from)] = static_cast<int>(j);
            // Parts that stand where they stood need no repaint; copies and shifted parts do.
            if (copy || from != static_cast<int>(j))
                changed.push_back(static_cast<int>(j));
        }
        // The parts were put back where they already were. Nothing has been stored yet, so leaving
        // here changes neither the document nor its modified state.
        if (changed.empty())
            return;
        _content.parts = std::move(parts);
        _partIds = std::move(ids);
        _marks = std::move(marks);
        // Indexes outside the old parts, such as that of a view without one, are passed on as they
        // are.
        const auto remap = [&](int index) {
            return index >= 0 && index < count ? newIndexOf[static_cast<std::size_t>(index)]
                                               : index;
        };
        for (auto& item : _views)
        {
            // A view goes on showing the same part, though its number may have changed.
            item.second.part = remap(item.second.part);
            std::set<int> selected;
            for (const int index : item.second.selectedParts)
                selected.insert(remap(index));
            item.second.selectedParts = std::move(selected);
        }
        // Undo and redo steps name their part by index. Left alone, an undo after the move would
        // be applied to whichever part now has that number.
        for (std::deque<Edit>* edits : {&_undo, &_redo})
            for (Edit& edit : *edits)
                edit.part = remap(edit.part);
        firstChange = !_modified;
        markModified();
        views = viewsWithCallback();
    }
    // Sent without the lock, from the copied list of views. The word EMPTY stands where
    // reportChange puts a rectangle, as no single area is worked out here.
    for (const int part : changed)
        emit(views, TVKIT_CALLBACK_INVALIDATE_TILES, "EMPTY, " + std::to_string(part) + ", 0");
    if (firstChange)
        emit(views, TVKIT_CALLBACK_STATE_CHANGED, ".kemo:ModifiedStatus=true");
}

// ---------------------------------------------------------------------------------------------
// Accessibility, functions and the status indicator

std::string EngineDocument::a11yFocusedParagraph() const
{
    // The text at the current view's cursor: the paragraph, the cell, or the selected object's
    // line. Without a view, a part or an object it is empty.
    MutexLock lock(_mutex);
    const auto view = _views.find(_currentView);
    if (view == _views.end() || view->second.part < 0 ||
        view->second.part >= static_cast<int>(_content.parts.size()))
        return {};
    const Part& part = _content.parts[static_cast<std::size_t>(view->second.part)];
    const Cursor& cursor = view->second.cursor;
    switch (static_cast<DocumentType>(_type))
    {
    case DocumentType::Text:
        return part.paragraphs.empty() ? std::string()
                                       : part.paragraphs[static_cast<std::size_t>(
                                             clampTo(part, cursor.caret).paragraph)];
    case DocumentType::Spreadsheet:
    {
        // Row and column are checked against the sheet and not made as cellOf would: the cursor
        // may stand on a cell that does not exist, and reading must not change the document.
        const auto row = static_cast<std::size_t>(cursor.caret.paragraph);
        const auto column = static_cast<std::size_t>(cursor.caret.offset);
        return row < part.rows.size() && column < part.rows[row].size() ? part.rows[row][column]
                                                                        : std::string();
    }
    case DocumentType::Presentation:
    case DocumentType::Drawing:
        // The check covers both halves of the identifier, so an object of another part gives an
        // empty text, and the index below, one less than the line number, is in range.
        if (isObjectOf(cursor.object, _partIds[static_cast<std::size_t>(view->second.part)], part))
            return part.paragraphs[(cursor.object & 0xFFFFFFFFu) - 1];
        return {};
    }
    return {};
}

// The caret's place within its paragraph, in characters and not in bytes. -1 means that there is
// no caret to speak of: no text document, no view or no part. An empty part gives 0.
int EngineDocument::a11yCaretPosition() const
{
    MutexLock lock(_mutex);
    const auto view = _views.find(_currentView);
    if (static_cast<DocumentType>(_type) != DocumentType::Text || view == _views.end() ||
        view->second.part < 0 || view->second.part >= static_cast<int>(_content.parts.size()))
        return -1;
    const Part& part = _content.parts[static_cast<std::size_t>(view->second.part)];
    if (part.paragraphs.empty())
        return 0;
    const TextPosition caret = clampTo(part, view->second.cursor.caret);
    const std::string& text = part.paragraphs[static_cast<std::size_t>(caret.paragraph)];
    // Counts the first bytes of the characters before the caret. In "aéb" with the caret at byte 3
    // those are the bytes of "a" and "é", of which one is a continuation, so the result is 2.
    return static_cast<int>(std::count_if(text.begin(), text.begin() + caret.offset,
                                          [](char c) { return !isContinuation(c); }));
}

void EngineDocument::setA11yCaretInCell(int row, int column)
{
    if (static_cast<DocumentType>(_type) != DocumentType::Spreadsheet)
        return;
    moveCursor(
        [&](const Part&, int, Cursor& cursor)
        {
            // Held at 0 or above, which the casts to unsigned sizes elsewhere need. The callback
            // returns true, so the cell is reported even when it was the current one already.
            cursor.caret = cursor.anchor = {std::max(0, row), std::max(0, column)};
            return true;
        });
}

void EngineDocument::completeFunction(const std::string& name)
{
    // isInsertable lets line feeds through, so they are refused separately: a cell holds a single
    // line.
    if (static_cast<DocumentType>(_type) != DocumentType::Spreadsheet || name.empty() ||
        !isInsertable(name) || name.find('\n') != std::string::npos)
        return;
    edit("Complete '" + name + "'",
         [&](Part& sheet, Cursor& cursor)
         {
             // Replaces what the cell held, unlike typing, which adds to it: "SUM" leaves "=SUM("
             // for the arguments to be typed behind. The cell is made if it does not exist.
             cellOf(sheet, std::max(0, cursor.caret.paragraph), std::max(0, cursor.caret.offset)) =
                 "=" + name + "(";
             return EditResult();
         });
}

// Shows the current view a complete run of the status indicator, from start over 50 and 100 to
// finish. No cell is read or changed.
void EngineDocument::recalculate()
{
    const std::vector<int> view{getView()};
    emit(view, TVKIT_CALLBACK_STATUS_INDICATOR_START, "Recalculating");
    emit(view, TVKIT_CALLBACK_STATUS_INDICATOR_SET_VALUE, "50");
    emit(view, TVKIT_CALLBACK_STATUS_INDICATOR_SET_VALUE, "100");
    emit(view, TVKIT_CALLBACK_STATUS_INDICATOR_FINISH, "");
}

// ---------------------------------------------------------------------------------------------
// The operation table's entries

namespace
{

EngineDocument* documentOf(TVKitDocument* doc)
{
    return EngineDocument::fromHandle(doc);
}

// Writes identifiers and window numbers in full, all 64 bits of them.
std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

/// Logs the operation with its argument texts, then runs `body` on the document; nothing
/// leaves it.
template <typename Body>
void logged(TVKitDocument* doc, const std::string& operation, const std::string& arguments,
            Body body)
{
    // The log entry is written before the body runs, so an operation that fails inside is still in
    // the log. For a reset of the selection it reads document.resetSelection().
    guardedVoid(
        [&]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document." + operation + "(" + arguments + ")");
            body(*d);
        });
}

// Puts ", " between the texts, so a part "1" and a position "2" become "1, 2". The view settings
// below store the same text that is logged.
std::string args(std::initializer_list<std::string> list)
{
    std::string text;
    for (const std::string& item : list)
    {
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}

// A std::string must not be made from a null pointer, so a missing argument becomes an empty text
// here.
std::string text(const char* value)
{
    return value != nullptr ? value : "";
}

void docSelectPart(TVKitDocument* doc, const char* part, int select)
{
    logged(doc, "selectPart", args({logText(part), number(std::uint64_t(select))}),
           [&](EngineDocument& d) { d.selectPart(part, select); });
}

void docMoveSelectedParts(TVKitDocument* doc, int position, bool duplicate, int section)
{
    // `section` is logged and has no effect on the move.
    logged(doc, "moveSelectedParts",
           args({std::to_string(position), logBool(duplicate), std::to_string(section)}),
           [&](EngineDocument& d) { d.moveSelectedParts(position, duplicate); });
}

void docPostKeyEvent(TVKitDocument* doc, int type, int charCode, int keyCode)
{
    logged(doc, "postKeyEvent",
           args({std::to_string(type), std::to_string(charCode), std::to_string(keyCode)}),
           [&](EngineDocument& d) { d.keyEvent(type, charCode, keyCode); });
}

void docPostMouseEvent(TVKitDocument* doc, int type, int x, int y, int count, int buttons,
                       int modifier)
{
    logged(doc, "postMouseEvent",
           args({std::to_string(type), std::to_string(x), std::to_string(y), std::to_string(count),
                 std::to_string(buttons), std::to_string(modifier)}),
           [&](EngineDocument& d) { d.mouseEvent(type, x, y, count, buttons, modifier); });
}

void docPostExtTextInputEvent(TVKitDocument* doc, std::uint64_t windowId, int type,
                              const char* input)
{
    logged(doc, "postExtTextInputEvent",
           args({number(windowId), std::to_string(type), logText(input)}),
           [&](EngineDocument& d) { d.textInputEvent(windowId, type, text(input)); });
}

void docPostWindowKeyEvent(TVKitDocument* doc, std::uint64_t windowId, int type, int charCode,
                           int keyCode)
{
    logged(doc, "postWindowKeyEvent",
           args({number(windowId), std::to_string(type), std::to_string(charCode),
                 std::to_string(keyCode)}),
           [&](EngineDocument& d) { d.windowKeyEvent(windowId, type, charCode, keyCode); });
}

void docPostWindowMouseEvent(TVKitDocument* doc, std::uint64_t windowId, int type, int x, int y,
                             int count, int buttons, int modifier)
{
    // A dialog has nothing a pointer changes.
    logged(doc, "postWindowMouseEvent",
           args({number(windowId), std::to_string(type), std::to_string(x), std::to_string(y),
                 std::to_string(count), std::to_string(buttons), std::to_string(modifier)}),
           [](EngineDocument&) {});
}

void docPostWindowGestureEvent(TVKitDocument* doc, std::uint64_t windowId, const char* type, int x,
                               int y, int offset)
{
    logged(doc, "postWindowGestureEvent",
           args({number(windowId), logText(type), std::to_string(x), std::to_string(y),
                 std::to_string(offset)}),
           [](EngineDocument&) {});
}

void docRemoveTextContext(TVKitDocument* doc, std::uint64_t windowId, int before, int after)
{
    logged(doc, "removeTextContext",
           args({number(windowId), std::to_string(before), std::to_string(after)}),
           [&](EngineDocument& d) { d.removeTextContext(windowId, before, after); });
}

void docSetTextSelection(TVKitDocument* doc, int type, int x, int y)
{
    logged(doc, "setTextSelection",
           args({std::to_string(type), std::to_string(x), std::to_string(y)}),
           [&](EngineDocument& d) { d.setTextSelection(type, x, y); });
}

void docSetWindowTextSelection(TVKitDocument* doc, std::uint64_t windowId, bool swap, int x, int y)
{
    // Logged and nothing more, like the pointer and gesture events of dialogs above: their texts
    // have no caret or selection that could be moved.
    logged(doc, "setWindowTextSelection",
           args({number(windowId), logBool(swap), std::to_string(x), std::to_string(y)}),
           [](EngineDocument&) {});
}

void docSetGraphicSelection(TVKitDocument* doc, int type, int x, int y)
{
    logged(doc, "setGraphicSelection",
           args({std::to_string(type), std::to_string(x), std::to_string(y)}),
           [&](EngineDocument& d) { d.setGraphicSelection(type, x, y); });
}

void docResetSelection(TVKitDocument* doc)
{
    logged(doc, "resetSelection", "", [](EngineDocument& d) { d.resetSelection(); });
}

void docSetInPlaceObjectArea(TVKitDocument* doc, int x, int y, int width, int height)
{
    const std::string area =
        args({std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)});
    // The area is kept as a setting of the current view, under a name of its own, in the form in
    // which it is logged.
    logged(doc, "setInPlaceObjectArea", area,
           [&](EngineDocument& d) { d.setViewSetting(d.getView(), "inplaceobjectarea", area); });
}

void docSelectObjects(TVKitDocument* doc, const char* ids)
{
    logged(doc, "selectObjects", logText(ids),
           [&](EngineDocument& d) { d.selectObjects(text(ids)); });
}

void docSetObjectPoints(TVKitDocument* doc, std::uint64_t objectId, const char* changes)
{
    // As with the other object operations below, the change itself goes to the log alone; what the
    // views see is the object being selected and its selection reported again.
    logged(doc, "setObjectPoints", args({number(objectId), logText(changes)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docSetObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, int gluePointId, double x,
                           double y)
{
    logged(doc, "setObjectGluePoint",
           args({number(objectId), std::to_string(gluePointId), logDouble(x), logDouble(y)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docInsertObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, double x, double y)
{
    logged(doc, "insertObjectGluePoint", args({number(objectId), logDouble(x), logDouble(y)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docDeleteObjectGluePoint(TVKitDocument* doc, std::uint64_t objectId, int gluePointId)
{
    logged(doc, "deleteObjectGluePoint", args({number(objectId), std::to_string(gluePointId)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docSetObjectGluePointWayOut(TVKitDocument* doc, std::uint64_t objectId, int gluePointId,
                                 const char* way)
{
    logged(doc, "setObjectGluePointWayOut",
           args({number(objectId), std::to_string(gluePointId), logText(way)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docSetObjectGluePointDistance(TVKitDocument* doc, std::uint64_t objectId, int gluePointId,
                                   bool keeps)
{
    logged(doc, "setObjectGluePointDistance",
           args({number(objectId), std::to_string(gluePointId), logBool(keeps)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docSetObjectGluePointFrom(TVKitDocument* doc, std::uint64_t objectId, int gluePointId,
                               bool down, const char* from)
{
    logged(doc, "setObjectGluePointFrom",
           args({number(objectId), std::to_string(gluePointId), logBool(down), logText(from)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docSetObjectTransform(TVKitDocument* doc, const char* to, const char* as)
{
    // This operation names no object. 0 belongs to no part, so objectChanged keeps the selection
    // as it is and reports it again.
    logged(doc, "setObjectTransform", args({logText(to), logText(as)}),
           [&](EngineDocument& d) { d.objectChanged(0); });
}

void docSetObjectControlPoint(TVKitDocument* doc, std::uint64_t objectId, int at, int x, int y,
                              bool withTheShape)
{
    logged(doc, "setObjectControlPoint",
           args({number(objectId), std::to_string(at), std::to_string(x), std::to_string(y),
                 logBool(withTheShape)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docSetObjectHandle(TVKitDocument* doc, std::uint64_t objectId, int kind, int polygon,
                        int point, int at, int x, int y, bool ortho)
{
    logged(doc, "setObjectHandle",
           args({number(objectId), std::to_string(kind), std::to_string(polygon),
                 std::to_string(point), std::to_string(at), std::to_string(x), std::to_string(y),
                 logBool(ortho)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docCropObject(TVKitDocument* doc, std::uint64_t objectId, int x1, int y1, int x2, int y2)
{
    logged(doc, "cropObject",
           args({number(objectId), std::to_string(x1), std::to_string(y1), std::to_string(x2),
                 std::to_string(y2)}),
           [&](EngineDocument& d) { d.objectChanged(objectId); });
}

void docSetClientZoom(TVKitDocument* doc, int tilePixelWidth, int tilePixelHeight,
                      int tileTwipWidth, int tileTwipHeight)
{
    const std::string zoom = args({std::to_string(tilePixelWidth), std::to_string(tilePixelHeight),
                                   std::to_string(tileTwipWidth), std::to_string(tileTwipHeight)});
    logged(doc, "setClientZoom", zoom,
           [&](EngineDocument& d) { d.setViewSetting(d.getView(), "clientzoom", zoom); });
}

void docSetClientVisibleArea(TVKitDocument* doc, int x, int y, int width, int height)
{
    const std::string area =
        args({std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)});
    logged(doc, "setClientVisibleArea", area,
           [&](EngineDocument& d) { d.setViewSetting(d.getView(), "clientvisiblearea", area); });
}

void docSetOutlineState(TVKitDocument* doc, bool column, int level, int index, bool hidden)
{
    logged(doc, "setOutlineState",
           args({logBool(column), std::to_string(level), std::to_string(index), logBool(hidden)}),
           [&](EngineDocument& d)
           {
               // The name holds direction, level and index, so each outline group has a setting of
               // its own: a hidden column group at level 1, index 0 is stored as
               // outline.column.1.0 with the value hidden.
               d.setViewSetting(d.getView(),
                                std::string("outline.") + (column ? "column." : "row.") +
                                    std::to_string(level) + '.' + std::to_string(index),
                                hidden ? "hidden" : "visible");
           });
}

void docNotifyFirstTileSent(TVKitDocument* doc, int viewId)
{
    // The view is named by the caller, unlike in the other view settings here, which go to the
    // current one.
    logged(doc, "notifyFirstTileSent", std::to_string(viewId),
           [&](EngineDocument& d) { d.setViewSetting(viewId, "firsttilesent", "true"); });
}

char* docGetA11yFocusedParagraph(TVKitDocument* doc)
{
    // Not run through `logged`, which returns nothing. The text is handed over as a copy made by
    // mallocCopy, because the string it comes from is gone when the call returns.
    return guarded<char*>(nullptr,
                          [&]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getA11yFocusedParagraph()");
                              return mallocCopy(d->a11yFocusedParagraph());
                          });
}

int docGetA11yCaretPosition(TVKitDocument* doc)
{
    // The fallback of -1 is also what a11yCaretPosition gives when there is no caret, so the
    // caller has one value to test for.
    return guarded<int>(-1,
                        [&]
                        {
                            EngineDocument* d = documentOf(doc);
                            d->log("document.getA11yCaretPosition()");
                            return d->a11yCaretPosition();
                        });
}

void docSetA11yCaretInCell(TVKitDocument* doc, int row, int column, bool atEnd)
{
    // `atEnd` is logged alone: a sheet's cursor has no place inside the cell.
    logged(doc, "setA11yCaretInCell",
           args({std::to_string(row), std::to_string(column), logBool(atEnd)}),
           [&](EngineDocument& d) { d.setA11yCaretInCell(row, column); });
}

void docCompleteFunction(TVKitDocument* doc, const char* name)
{
    logged(doc, "completeFunction", logText(name),
           [&](EngineDocument& d) { d.completeFunction(text(name)); });
}

void docSendFormFieldEvent(TVKitDocument* doc, const char* arguments)
{
    logged(doc, "sendFormFieldEvent", logText(arguments),
           [&](EngineDocument& d)
           { d.setViewSetting(d.getView(), "formfieldevent", text(arguments)); });
}

} // namespace

// Connects the functions above, which have internal linkage, to the table through which the
// document is operated. Entries that are not named here are left as they are. A new input
// operation needs its function above and its line here.
void EngineDocument::addInputOperations(TVKitDocumentClass& table)
{
    table.selectPart = docSelectPart;
    table.moveSelectedParts = docMoveSelectedParts;
    table.postKeyEvent = docPostKeyEvent;
    table.postMouseEvent = docPostMouseEvent;
    table.postExtTextInputEvent = docPostExtTextInputEvent;
    table.postWindowKeyEvent = docPostWindowKeyEvent;
    table.postWindowMouseEvent = docPostWindowMouseEvent;
    table.postWindowGestureEvent = docPostWindowGestureEvent;
    table.removeTextContext = docRemoveTextContext;
    table.setTextSelection = docSetTextSelection;
    table.setWindowTextSelection = docSetWindowTextSelection;
    table.setGraphicSelection = docSetGraphicSelection;
    table.resetSelection = docResetSelection;
    table.setInPlaceObjectArea = docSetInPlaceObjectArea;
    table.selectObjects = docSelectObjects;
    table.setObjectPoints = docSetObjectPoints;
    table.setObjectGluePoint = docSetObjectGluePoint;
    table.insertObjectGluePoint = docInsertObjectGluePoint;
    table.deleteObjectGluePoint = docDeleteObjectGluePoint;
    table.setObjectGluePointWayOut = docSetObjectGluePointWayOut;
    table.setObjectGluePointDistance = docSetObjectGluePointDistance;
    table.setObjectGluePointFrom = docSetObjectGluePointFrom;
    table.setObjectTransform = docSetObjectTransform;
    table.setObjectControlPoint = docSetObjectControlPoint;
    table.setObjectHandle = docSetObjectHandle;
    table.cropObject = docCropObject;
    table.setClientZoom = docSetClientZoom;
    table.setClientVisibleArea = docSetClientVisibleArea;
    table.setOutlineState = docSetOutlineState;
    table.notifyFirstTileSent = docNotifyFirstTileSent;
    table.getA11yFocusedParagraph = docGetA11yFocusedParagraph;
    table.getA11yCaretPosition = docGetA11yCaretPosition;
    table.setA11yCaretInCell = docSetA11yCaretInCell;
    table.completeFunction = docCompleteFunction;
    table.sendFormFieldEvent = docSendFormFieldEvent;
}

} // namespace tvengine
