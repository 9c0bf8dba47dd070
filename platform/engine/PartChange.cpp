/*
 * Finds what differs between two states of a part and can put either state back. The constructor
 * passes each list through `between`, which drops the common start and end and keeps the middle of
 * both states; equal lists leave nothing behind. The members outside the lists are stored whole,
 * in both states, once one of them differs. `apply` serves both directions by swapping which side
 * it takes out and which it puts in, so a change fits only a part in the state the edit started
 * from or ended in.
 */
#include "platform/engine/PartChange.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

namespace tvengine
{

namespace
{

/// The entry `i` of `list` to change in place.
std::string& entryToChange(std::vector<std::string>& list, std::size_t i)
{
    return list[i];
}

// Paragraphs give out only const texts by index, so the change goes through `edit`, which first
// separates the text from other copies of the part; those keep the old one.
std::string& entryToChange(Paragraphs& list, std::size_t i)
{
    return list.edit(i);
}

/// The lengths of the common start and of the common end (not overlapping it) of two
/// sequences.
template <typename Sequence>
std::pair<std::size_t, std::size_t> commonEnds(const Sequence& a, const Sequence& b)
{
    // For strings this compares bytes, so a cut may fall inside a multi-byte character; the runs
    // go back by byte offset, so the whole text still comes out right. Of equal neighbours the
    // last counts as changed: from {x, x} to {x} the start is 1 and the end 0.
    return commonEndsOf(a.size(), b.size(),
                        [&](std::size_t i, std::size_t j) { return a[i] == b[j]; });
}

/// Paragraphs that share their text are the same at once.
std::pair<std::size_t, std::size_t> commonEnds(const Paragraphs& a, const Paragraphs& b)
{
    // Being no template, this overload is preferred to the one above when both arguments are
    // Paragraphs.
    return a.commonEnds(b);
}

std::size_t textBytes(const std::string& text)
{
    return text.size();
}

// Counts the cells' string objects; `entriesBytes` adds the row's own vector object. A row of "ab"
// and "c" gives 3 + 2 * sizeof(std::string).
std::size_t textBytes(const std::vector<std::string>& row)
{
    std::size_t bytes = 0;
    for (const std::string& cell : row)
        bytes += cell.size() + sizeof(std::string);
    return bytes;
}

// The `textBytes` overloads have to stand above this template: its entries are std types, so
// argument-dependent lookup would not find overloads declared later.
template <typename Entry> std::size_t entriesBytes(const std::vector<Entry>& entries)
{
    std::size_t bytes = 0;
    for (const Entry& entry : entries)
        bytes += textBytes(entry) + sizeof(Entry);
    return bytes;
}

} // namespace

// The return type is deduced, so the definition must come before the callers; it is const when the
// part is. `List::Paragraphs` would end at the notes, so callers deal with it beforehand.
template <typename AnyPart> auto& PartChange::listOf(AnyPart& part, List list)
{
    switch (list)
    {
    case List::Formatting:
        return part.formatting;
    case List::PrintRanges:
        return part.printRanges;
    case List::Notes:
    case List::Paragraphs:
        break;
    }
    return part.notes;
}

PartChange::PartChange(const Part& before, const Part& after)
{
    // Handled apart from the loop below because the paragraphs have a type of their own, which
    // `listOf` cannot return.
    ListRun<std::string> paragraphs;
    paragraphs.list = List::Paragraphs;
    if (between(before.paragraphs, after.paragraphs, paragraphs))
        _texts.push_back(std::move(paragraphs));
    for (const List list : {List::Notes, List::Formatting, List::PrintRanges})
    {
        ListRun<std::string> run;
        run.list = list;
        if (between(listOf(before, list), listOf(after, list), run))
            _texts.push_back(std::move(run));
    }
    ListRun<std::vector<std::string>> rows;
    if (between(before.rows, after.rows, rows))
        _rows = std::make_shared<const ListRun<std::vector<std::string>>>(std::move(rows));
    // Both pointers are set together or both stay null, so undo and redo find the two states or
    // neither.
    if (before.name != after.name || before.section != after.section ||
        before.layout != after.layout || before.objects != after.objects ||
        before.images != after.images || before.outlinePart != after.outlinePart ||
        before.intent != after.intent)
    {
        _restBefore = std::make_shared<const Rest>(restOf(before));
        _restAfter = std::make_shared<const Rest>(restOf(after));
    }
}

// Returns false, with `run` untouched, when the sequences are equal. `run.list` is left to the
// caller.
template <typename Entry, typename Sequence>
bool PartChange::between(const Sequence& before, const Sequence& after, ListRun<Entry>& run)
{
    const auto [head, tail] = commonEnds(before, after);
    // The start must reach both ends: for {a} and {a, b} it is 1, all of the first, yet b is still
    // an insertion to record.
    if (head == before.size() && head == after.size())
        return false;
    run.at = head;
    const std::size_t removed = before.size() - head - tail;
    const std::size_t inserted = after.size() - head - tail;
    // Has to be `constexpr`: the block would not compile for rows. A lone changed row is therefore
    // kept with all its cells.
    if constexpr (std::is_same_v<Entry, std::string>)
    {
        if (removed == 1 && inserted == 1)
        {
            const std::string& was = before[head];
            const std::string& now = after[head];
            const auto [same, end] = commonEnds(was, now);
            run.inText = true;
            // From "cat" to "cart", `same` is 2 and `end` is 1: at 2, nothing became "r".
            run.characters.at = same;
            run.characters.before = was.substr(same, was.size() - same - end);
            run.characters.after = now.substr(same, now.size() - same - end);
            return true;
        }
    }
    run.before.assign(before.begin() + static_cast<std::ptrdiff_t>(head),
                      before.begin() + static_cast<std::ptrdiff_t>(head + removed));
    run.after.assign(after.begin() + static_cast<std::ptrdiff_t>(head),
                     after.begin() + static_cast<std::ptrdiff_t>(head + inserted));
    return true;
}

template <typename Entry, typename Sequence>
void PartChange::apply(const ListRun<Entry>& run, Sequence& list, bool forward)
{
    if constexpr (std::is_same_v<Entry, std::string>)
    {
        if (run.inText)
        {
            if (run.at < list.size())
            {
                const std::string& from = forward ? run.characters.before : run.characters.after;
                const std::string& to = forward ? run.characters.after : run.characters.before;
                std::string& text = entryToChange(list, run.at);
                // `replace` throws for a position past the end, hence the `min`; it shortens the
                // count itself. Undoing "cat" to "cart" replaces one byte at 2 with nothing.
                text.replace(std::min(run.characters.at, text.size()), from.size(), to);
            }
            return;
        }
    }
    const std::vector<Entry>& from = forward ? run.before : run.after;
    const std::vector<Entry>& to = forward ? run.after : run.before;
    // Both bounds are held within the list, as erasing past its end is undefined; if the list is
    // shorter than `run.at`, the entries are appended.
    const std::size_t at = std::min(run.at, list.size());
    const std::size_t end = std::min(at + from.size(), list.size());
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at),
               list.begin() + static_cast<std::ptrdiff_t>(end));
    // `begin()` is taken anew because the erase invalidates earlier iterators.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), to.begin(), to.end());
}

PartChange::Rest PartChange::restOf(const Part& part)
{
    return {part.name,   part.section,     part.layout, part.objects,
            part.images, part.outlinePart, part.intent};
}

void PartChange::apply(Part& part, bool forward) const
{
    for (const ListRun<std::string>& run : _texts)
        if (run.list == List::Paragraphs)
            apply(run, part.paragraphs, forward);
        else
            apply(run, listOf(part, run.list), forward);
    if (_rows)
        apply(*_rows, part.rows, forward);
    if (const std::shared_ptr<const Rest>& rest = forward ? _restAfter : _restBefore)
    {
        part.name = rest->name;
        part.section = rest->section;
        part.layout = rest->layout;
        part.objects = rest->objects;
        part.images = rest->images;
        part.outlinePart = rest->outlinePart;
        part.intent = rest->intent;
    }
}

std::size_t PartChange::bytes() const
{
    std::size_t bytes = sizeof(PartChange);
    // A run fills either its characters or its entry lists, and the other side is empty, so the
    // sum counts nothing twice.
    for (const ListRun<std::string>& run : _texts)
        bytes += sizeof run + run.characters.before.size() + run.characters.after.size() +
                 entriesBytes(run.before) + entriesBytes(run.after);
    if (_rows)
        bytes += sizeof *_rows + entriesBytes(_rows->before) + entriesBytes(_rows->after);
    for (const std::shared_ptr<const Rest>& rest : {_restBefore, _restAfter})
        if (rest)
        {
            bytes += sizeof *rest + rest->name.size() + rest->section.size() + rest->layout.size() +
                     rest->outlinePart.size() + rest->intent.size();
            for (const auto& [index, lines] : rest->objects)
                bytes += entriesBytes(lines);
            for (const auto& [index, image] : rest->images)
                bytes += sizeof image + image.url.size() + image.alt.size();
        }
    return bytes;
}

} // namespace tvengine
