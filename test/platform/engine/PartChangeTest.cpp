// An edit as the undo history keeps it: undoing it gives the part as it was before and redoing
// it the part as it was after, whatever changed; typing keeps a few bytes, however long the text.

#include "platform/engine/PartChange.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using tvengine::Part;
using tvengine::PartChange;

namespace
{

// Fills the paragraphs alone and leaves the other fields at their defaults, so two parts made here
// can differ in their text and in nothing else.
Part text(std::vector<std::string> paragraphs)
{
    Part part;
    part.paragraphs = std::move(paragraphs);
    return part;
}

// The name is the same for each sheet made here, so a before and an after differ in their cells
// alone unless a case sets the name itself.
Part sheet(std::vector<std::vector<std::string>> rows)
{
    Part part;
    part.name = "Sheet1";
    part.rows = std::move(rows);
    return part;
}

// Objects are keyed by number, so a case can change object 1 and leave object 0 equal on both
// sides.
Part slide(std::map<int, std::vector<std::string>> objects, std::vector<std::string> notes = {})
{
    Part part;
    part.name = "Slide 1";
    part.objects = std::move(objects);
    part.notes = std::move(notes);
    return part;
}

struct ChangeRow
{
    const char* name;
    Part before;
    Part after;
};

class PartChangeTest : public ::testing::TestWithParam<ChangeRow>
{
};

} // namespace

// Undo starts from a copy of the part after, and redo from what undo left, so a field that undo
// restores wrongly can also show up in the redo check.
TEST_P(PartChangeTest, UndoGivesThePartBeforeAndRedoThePartAfter)
{
    const ChangeRow& row = GetParam();
    const PartChange change(row.before, row.after);
    Part part = row.after;
    change.undo(part);
    EXPECT_EQ(row.before, part);
    change.redo(part);
    EXPECT_EQ(row.after, part);
}

// Repeated letters are the hard case for finding what changed: "aaaa" and "aaaaa" share four
// letters at the start and four at the end, so counting both ends in full would count the same
// letters twice. Joining "b" and "c" takes four paragraphs to three while "a" and "d" stay at the
// ends.
INSTANTIATE_TEST_SUITE_P(
    Edits, PartChangeTest,
    ::testing::Values(
        ChangeRow{"TypedInAParagraph", text({"one", "two", "three"}),
                  text({"one", "twXo", "three"})},
        ChangeRow{"TypedTheSameLetterAgain", text({"aaaa"}), text({"aaaaa"})},
        ChangeRow{"RubbedOut", text({"Hello, world"}), text({"Hello"})},
        ChangeRow{"SplitAParagraph", text({"onetwo", "end"}), text({"one", "two", "end"})},
        ChangeRow{"JoinedParagraphs", text({"a", "b", "c", "d"}), text({"a", "bc", "d"})},
        ChangeRow{"DeletedEverything", text({"a", "b"}), text({})},
        ChangeRow{"WroteIntoAnEmptyText", text({}), text({"first"})},
        ChangeRow{"ChangedACell", sheet({{"1", "2"}, {"3", "4"}}),
                  sheet({{"1", "2"}, {"3", "=A1"}})},
        ChangeRow{"InsertedARow", sheet({{"1"}, {"3"}}), sheet({{"1"}, {}, {"3"}})},
        ChangeRow{"RenamedASheet", sheet({{"1"}}),
                  []
                  {
                      // Starts from the sheet the before side has, so the name and the print
                      // ranges are the whole difference and the rows must come through untouched.
                      Part p = sheet({{"1"}});
                      p.name = "Budget";
                      p.printRanges = {"A1:B2"};
                      return p;
                  }()},
        ChangeRow{"TypedIntoASlideObjectAndItsNotes",
                  slide({{0, {"Title"}}, {1, {"body"}}}, {"say"}),
                  slide({{0, {"Title"}}, {1, {"body", "more"}}}, {"say it"})},
        ChangeRow{"FormattedARange",
                  []
                  {
                      Part p = text({"abc"});
                      p.formatting = {"0:0-0:1 .kemo:Bold"};
                      return p;
                  }(),
                  []
                  {
                      Part p = text({"abc"});
                      p.formatting = {"0:0-0:1 .kemo:Bold", "0:1-0:2 .kemo:Italic"};
                      return p;
                  }()}),
    testsupport::ByName());

TEST(PartChange, TypingKeepsOnlyTheTypedCharactersHoweverLongTheText)
{
    // Two of these make 200000 bytes, so a change below 1024 bytes cannot hold a copy of even one
    // paragraph.
    const std::string paragraph(100000, 'a');
    Part before = text({paragraph, paragraph});
    Part after = before;
    // The word goes between 50000 equal letters on either side.
    after.paragraphs.edit(1).insert(50000, "typed");
    const PartChange change(before, after);
    EXPECT_LT(change.bytes(), 1024u);

    // A whole new paragraph is kept as it is, and no other.
    after = before;
    // The new paragraph stands between two equal ones.
    after.paragraphs.insert(after.paragraphs.begin() + 1, "new");
    EXPECT_LT(PartChange(before, after).bytes(), 1024u);
}
