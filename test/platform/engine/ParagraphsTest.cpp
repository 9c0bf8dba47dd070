// A part's paragraphs, whose copies share the list and its texts: a change to one copy never
// shows in another, whichever way it is made, and copies changed on different threads at once
// stay apart (the thread sanitizer tree runs this too).

#include "platform/engine/Paragraphs.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using tvengine::Paragraphs;

namespace
{

const std::vector<std::string> Original{"first", "second paragraph, long enough to be on the heap",
                                        "third"};

struct ChangeRow
{
    const char* name;
    std::function<void(Paragraphs&)> change;
    std::vector<std::string> expected;
};

class ParagraphsChangeTest : public ::testing::TestWithParam<ChangeRow>
{
};

TEST_P(ParagraphsChangeTest, AChangedCopyLeavesItsOriginalAsItWas)
{
    const ChangeRow& row = GetParam();
    const Paragraphs original = Original;
    Paragraphs copy = original;
    ASSERT_TRUE(copy.same(1, original, 1));

    row.change(copy);

    EXPECT_EQ(row.expected, copy);
    EXPECT_EQ(Original, original);
    EXPECT_EQ(copy, Paragraphs(row.expected));
    EXPECT_FALSE(copy == original);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ParagraphsChangeTest,
    ::testing::Values(
        ChangeRow{"EditInPlace",
                  [](Paragraphs& p) { p.edit(1) += "!"; },
                  {"first", "second paragraph, long enough to be on the heap!", "third"}},
        ChangeRow{"Set",
                  [](Paragraphs& p) { p.set(0, "new"); },
                  {"new", "second paragraph, long enough to be on the heap", "third"}},
        ChangeRow{
            "InsertAtAnIteratorOfTheSharedList",
            [](Paragraphs& p) { p.insert(p.begin() + 1, "inserted"); },
            {"first", "inserted", "second paragraph, long enough to be on the heap", "third"}},
        ChangeRow{"InsertARange",
                  [](Paragraphs& p)
                  {
                      const std::vector<std::string> more{"a", "b"};
                      p.insert(p.end(), more.begin(), more.end());
                  },
                  {"first", "second paragraph, long enough to be on the heap", "third", "a", "b"}},
        ChangeRow{"EraseARangeOfTheSharedList",
                  [](Paragraphs& p) { p.erase(p.begin(), p.begin() + 2); },
                  {"third"}},
        ChangeRow{"PushAndPop",
                  [](Paragraphs& p)
                  {
                      p.pop_back();
                      p.push_back("last");
                      p.emplace_back(3, 'x');
                  },
                  {"first", "second paragraph, long enough to be on the heap", "last", "xxx"}},
        ChangeRow{"Clear", [](Paragraphs& p) { p.clear(); }, {}}),
    testsupport::ByName());

TEST(ParagraphsTest, EqualTextsCompareEqualWhetherSharedOrNot)
{
    const Paragraphs a = Original;
    const Paragraphs b = Original; // made apart: nothing shared
    Paragraphs c = a;
    c.edit(0); // its own list, the texts still shared but the first

    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_TRUE(a.same(2, b, 2));
    EXPECT_TRUE(a.same(0, c, 0));
    EXPECT_FALSE(a.same(0, b, 1));
    EXPECT_EQ(Original, a.texts());
    EXPECT_EQ(Paragraphs(), Paragraphs(std::vector<std::string>()));
    EXPECT_TRUE(Paragraphs().empty());
}

// What an edit left of a list: the same paragraphs at the start, then at the end, either way
// round, whether the texts are shared or only equal.
TEST(ParagraphsTest, CommonEndsAreWhatAChangeLeftAtTheStartAndAtTheEnd)
{
    struct Row
    {
        const char* name;
        std::function<void(Paragraphs&)> change;
        std::size_t head;
        std::size_t tail;
    };
    const Row rows[] = {
        {"Nothing", [](Paragraphs&) {}, 3, 0},
        {"MadeApart", [](Paragraphs& p) { p = Paragraphs(Original); }, 3, 0},
        {"EditedInTheMiddle", [](Paragraphs& p) { p.edit(1) += "!"; }, 1, 1},
        {"InsertedAtTheStart", [](Paragraphs& p) { p.insert(p.begin(), "new"); }, 0, 3},
        {"RemovedAtTheEnd", [](Paragraphs& p) { p.pop_back(); }, 2, 0},
        // The copy of the first matches at the start; the end does not count it again.
        {"FirstDoubled", [](Paragraphs& p) { p.insert(p.begin(), Original[0]); }, 1, 2},
        {"Cleared", [](Paragraphs& p) { p.clear(); }, 0, 0},
    };
    const Paragraphs original = Original;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Paragraphs changed = original;
        row.change(changed);
        const std::pair<std::size_t, std::size_t> expected{row.head, row.tail};
        EXPECT_EQ(expected, changed.commonEnds(original));
        EXPECT_EQ(expected, original.commonEnds(changed));
    }
}

TEST(ParagraphsTest, CopiesChangedOnThreadsAtOnceStayApart)
{
    const Paragraphs original = Original;
    constexpr int Threads = 4;
    constexpr int Rounds = 2000;
    std::vector<Paragraphs> copies(Threads, original);
    std::vector<std::thread> threads;
    std::vector<int> wrong(Threads, 0);
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&copies, &original, &wrong, t]
            {
                Paragraphs& mine = copies[static_cast<std::size_t>(t)];
                for (int round = 0; round < Rounds; ++round)
                {
                    // A snapshot taken before each change, and a fresh copy of the original
                    // changed too, while the other threads change theirs.
                    const Paragraphs snapshot = mine;
                    mine.edit(1) += char('a' + t);
                    Paragraphs again = original;
                    again.edit(2) += '!';
                    mine.set(0, std::to_string(round));
                    if (snapshot[1].size() + 1 != mine[1].size() || again[2] != Original[2] + '!')
                        ++wrong[static_cast<std::size_t>(t)];
                }
            });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(std::vector<int>(Threads, 0), wrong);
    EXPECT_EQ(Original, original);
    for (int t = 0; t < Threads; ++t)
    {
        const Paragraphs& mine = copies[static_cast<std::size_t>(t)];
        EXPECT_EQ(std::to_string(Rounds - 1), mine[0]);
        EXPECT_EQ(Original[1] + std::string(Rounds, char('a' + t)), mine[1]);
        EXPECT_TRUE(mine.same(2, original, 2)) << "an unchanged text stays shared";
    }
}

} // namespace
