// One edit of a part as the undo history keeps it: what changed, not two copies of the part.
//
// Typing changes a few characters of one paragraph; a history of whole parts would grow with
// the square of the typing. Each list of the part keeps only the run of entries that differs
// (of a lone changed paragraph, line or entry only its changed characters), and the part's other
// members only when they changed.
//
// Threads: a plain value; safe from any thread.
#pragma once

#include "platform/engine/Content.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tvengine
{

class PartChange
{
public:
    PartChange() = default;
    /// The change that makes `before` into `after`.
    PartChange(const Part& before, const Part& after);

    /// Makes `part`, as it was after the edit, what it was before.
    void undo(Part& part) const { apply(part, false); }
    /// Makes `part`, as it was before the edit, what it was after.
    void redo(Part& part) const { apply(part, true); }

    /// The bytes of text and entries it keeps, roughly: what the history's bound counts.
    std::size_t bytes() const;

private:
    /// The run of changed characters of one text: from `at`, `before` became `after`.
    struct TextRun
    {
        std::size_t at = 0;
        std::string before;
        std::string after;
    };

    /// The lists of text entries of a part.
    enum class List : unsigned char
    {
        Paragraphs,
        Notes,
        Formatting,
        PrintRanges
    };

    /// The run of changed entries of a list: from entry `at`, `before` became `after`; of a
    /// lone changed text entry (`inText`), only its characters.
    template <typename Entry> struct ListRun
    {
        List list = List::Paragraphs;
        bool inText = false;
        std::size_t at = 0;
        std::vector<Entry> before;
        std::vector<Entry> after;
        TextRun characters;
    };

    /// The members that are not lists, kept whole when one of them changed.
    struct Rest
    {
        std::string name;
        std::string section;
        std::string layout;
        std::map<int, std::vector<std::string>> objects;
        std::map<int, SlideImage> images;
        std::string outlinePart;
        std::string intent;
    };

    /// Entries of `Sequence` are `Entry`: the part's paragraphs, or one of its plain lists.
    template <typename Entry, typename Sequence>
    static bool between(const Sequence& before, const Sequence& after, ListRun<Entry>& run);
    template <typename Entry, typename Sequence>
    static void apply(const ListRun<Entry>& run, Sequence& list, bool forward);
    /// The plain list `list` of `part` (a Part or a const Part): any but the paragraphs.
    template <typename AnyPart> static auto& listOf(AnyPart& part, List list);
    static Rest restOf(const Part& part);
    void apply(Part& part, bool forward) const;

    /// Only the lists that changed, typing's one paragraph most often.
    std::vector<ListRun<std::string>> _texts;
    std::shared_ptr<const ListRun<std::vector<std::string>>> _rows;
    std::shared_ptr<const Rest> _restBefore;
    std::shared_ptr<const Rest> _restAfter;
};

} // namespace tvengine
