// The bounds of a run (Limits.hpp): loops, stacks and texts that would not end or would grow
// without limit end the run with None; a pathological pattern ends within ICU's limits.

#include "proofreading/zelvo/Limits.hpp"

#include "test/proofreading/zelvo/EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <unicode/regex.h>

#include <string>

using namespace zelvotest;

namespace
{

class RuleBudgetTest : public ::testing::Test
{
protected:
    // The limits live outside the fixture, so a value left in place would carry over into later
    // tests of the same process.
    void TearDown() override { zelvo::resetLimitsForTest(); }

    static void setLimits(const std::function<void(zelvo::Limits&)>& change)
    {
        // Begins from the defaults on each call, so a second call drops what the first one changed
        // instead of adding to it.
        zelvo::Limits limits;
        change(limits);
        zelvo::setLimitsForTest(limits);
    }

    static std::string repeat(const std::string& text, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    }

    Engine _engine;
};

TEST_F(RuleBudgetTest, EndlessLoopsEndWithNone)
{
    EXPECT_EQ("None", _engine.runText("top: JUMP top"));
    EXPECT_EQ("None", _engine.runText("PUSH_BOOL 1; top: JUMP_IF_TRUE top"));
    // Unlike the first loop, this one also leaves a value on the stack in each round, so the stack
    // grows as well as the instruction count.
    EXPECT_EQ("None", _engine.runText("top: PUSH_INT 1; JUMP top"));
    // 'a' -> 'aa' as often as an Int allows: the text grows by one a step.
    EXPECT_EQ("None", _engine.runText("PUSH_STRING 'a'; PUSH_STRING 'a'; PUSH_STRING 'aa'; "
                                      "PUSH_INT 0x7FFFFFFF; REPLACE; RETURN"));
}

TEST_F(RuleBudgetTest, InstructionsUpToTheLimitRun)
{
    // RETURN counts too: two pushes and a RETURN make exactly 3, and the added POP makes 4.
    setLimits([](zelvo::Limits& limits) { limits.instructions = 3; });
    EXPECT_EQ("Int(2)", _engine.runText("PUSH_INT 1; PUSH_INT 2; RETURN"));
    EXPECT_EQ("None", _engine.runText("PUSH_INT 1; PUSH_INT 2; POP; RETURN"));
}

TEST_F(RuleBudgetTest, LongTextsCostMore)
{
    // One instruction, and one more for each full 1,024 code units pushed.
    _engine.setParagraph(repeat("a", 4096));
    // 4,096 units cost 4 extra, so PUSH_TEXT takes 5 and RETURN the sixth. A limit of 5 leaves
    // nothing for RETURN.
    setLimits([](zelvo::Limits& limits) { limits.instructions = 6; });
    EXPECT_EQ(4096, _engine.run("PUSH_TEXT; RETURN").text.length());
    setLimits([](zelvo::Limits& limits) { limits.instructions = 5; });
    EXPECT_EQ("None", _engine.runText("PUSH_TEXT; RETURN"));
}

TEST_F(RuleBudgetTest, ReplacementStepsCountAsInstructions)
{
    // The six instructions and two replacements make 8; a third replacement makes 9 and ends the
    // run, though the text itself stays three units long.
    setLimits([](zelvo::Limits& limits) { limits.instructions = 8; });
    // Four pushes, REPLACE and RETURN: two steps fit, three do not.
    EXPECT_EQ("String('bba')",
              _engine.runText("PUSH_STRING 'aaa'; PUSH_STRING 'a'; PUSH_STRING 'b'; "
                              "PUSH_INT 2; REPLACE; RETURN"));
    EXPECT_EQ("None", _engine.runText("PUSH_STRING 'aaa'; PUSH_STRING 'a'; PUSH_STRING 'b'; "
                                      "PUSH_INT 3; REPLACE; RETURN"));
}

TEST_F(RuleBudgetTest, StackHoldsUpToItsLimit)
{
    // The limit is inclusive: three values fit, and the fourth push ends the run instead of being
    // dropped.
    setLimits([](zelvo::Limits& limits) { limits.stackValues = 3; });
    EXPECT_EQ("Int(3)", _engine.runText("PUSH_INT 1; PUSH_INT 2; PUSH_INT 3; RETURN"));
    EXPECT_EQ("None", _engine.runText("PUSH_INT 1; PUSH_INT 2; PUSH_INT 3; PUSH_INT 4; RETURN"));
}

TEST_F(RuleBudgetTest, TextsUpToTheirLimit)
{
    setLimits([](zelvo::Limits& limits) { limits.textUnits = 4; });
    EXPECT_EQ("String('abcd')",
              _engine.runText("PUSH_STRING 'ab'; PUSH_STRING 'cd'; CONCAT; RETURN"));
    // Each row passes 4 units by another route, and several do so only in the result: "ab" with
    // "b" replaced becomes "axyzw", three "ß" become six letters in capitals, and doubling the
    // "cha" matched in "chat" gives "chachat".
    for (const char* tooLong :
         {"PUSH_STRING 'ab'; PUSH_STRING 'cde'; CONCAT; RETURN", "PUSH_STRING 'abcde'; RETURN",
          "PUSH_TEXT; RETURN",
          "PUSH_STRING 'ab'; PUSH_STRING 'b'; PUSH_STRING 'xyzw'; PUSH_NONE; REPLACE; RETURN",
          "PUSH_STRING 'ab'; PUSH_STRING 'b'; PUSH_STRING 'xyzw'; PUSH_INT 1; REPLACE; RETURN",
          "PUSH_STRING 'ßß'; PUSH_STRING 'ß'; CONCAT; UPPER; RETURN",
          "PUSH_STRING 'chat'; PUSH_STRING '$0$0'; REGEX_SUB 2; RETURN",
          "PUSH_STRING 'chat'; PUSH_LIST 4; CALL linesStartingWith 2; RETURN"})
        EXPECT_EQ("None", _engine.runText(tooLong)) << tooLong;
}

TEST_F(RuleBudgetTest, ListsUpToTheirLimit)
{
    setLimits([](zelvo::Limits& limits) { limits.listItems = 2; });
    EXPECT_EQ("List['chat', 'chatte']",
              _engine.runText("PUSH_NONE; PUSH_STRING 'x'; CALL stem 2; RETURN"));
    // The default answer has two stems and just fits. With three the whole run ends; the list is
    // not cut to two.
    _engine.host.stemAnswer = {"a", "b", "c"};
    EXPECT_EQ("None", _engine.runText("PUSH_NONE; PUSH_STRING 'x'; CALL stem 2; RETURN"));
}

TEST_F(RuleBudgetTest, PathologicalPatternEndsWithinTheMatchLimits)
{
    // Enough instructions for the whole match: ICU's time limit is what ends it.
    setLimits([](zelvo::Limits& limits) { limits.instructions = 1'000'000; });
    // Nested repetition over 10,000 letters that never match backtracks exponentially.
    const std::uint32_t list = _engine.builder.regexList("(a+)+b");
    const std::uint32_t entry =
        _engine.builder.code("PUSH_TEXT; REGEX_SEARCH " + std::to_string(list) + "; RETURN");
    _engine.setParagraph(repeat("a", 10'000));
    const zelvo::RuleFile& file = _engine.load();

    // The host keeps one matcher for each list, so this is the same object that REGEX_SEARCH gets
    // below.
    icu::RegexMatcher* matcher = _engine.host.regexMatcher(list);
    ASSERT_NE(nullptr, matcher);
    // ICU's matcher refers to this text and does not copy it, so it needs a name and must live
    // through the search.
    const icu::UnicodeString text(_engine.context.text.data(), _engine.context.text.length());
    matcher->reset(text);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_FALSE(matcher->find(status));
    EXPECT_EQ(U_REGEX_TIME_OUT, status);

    // A search that times out counts as no match, and the run goes on to its RETURN. The result
    // would be None only if the instructions ran out, and the 500,000 that the search costs are
    // within the raised limit.
    EXPECT_EQ("Bool(false)", describe(zelvo::evaluate(_engine.context, file.code(entry))));
}

/// Forty letters that "(a+)+$" does not match, after trying every way to split them.
const std::string Pathological = std::string(40, 'a') + "!";

TEST_F(RuleBudgetTest, ASearchCostsTheRunItsMatchSteps)
{
    const std::string list = std::to_string(_engine.builder.regexList("(a+)+$"));
    // The text and pattern are those of a search that fails slowly. Under the default limits a
    // single one already costs more than a run may spend, so the loop and the substitution end
    // with None as well.
    _engine.setParagraph(Pathological);
    // One search takes ICU's whole time limit, 500 steps of 1,000 instructions each.
    EXPECT_EQ("None", _engine.runText("PUSH_TEXT; REGEX_SEARCH " + list + "; RETURN"));
    EXPECT_EQ("None", _engine.runText("top: PUSH_TEXT; REGEX_SEARCH " + list + "; POP; JUMP top"));
    EXPECT_EQ("None",
              _engine.runText("PUSH_TEXT; PUSH_STRING 'b'; REGEX_SUB " + list + "; RETURN"));
    // A search that takes no step of ICU's costs its one instruction.
    setLimits([](zelvo::Limits& limits) { limits.instructions = 3; });
    EXPECT_EQ("Bool(true)", _engine.runText("PUSH_STRING 'aa'; REGEX_SEARCH " + list + "; RETURN"));
}

TEST_F(RuleBudgetTest, ASpentParagraphBudgetEndsTheRunAtItsNextMatch)
{
    const std::uint32_t list = _engine.builder.regexList("(a+)+$");
    const std::string search = "REGEX_SEARCH " + std::to_string(list) + "; RETURN";
    const std::uint32_t hard = _engine.builder.code("PUSH_TEXT; " + search);
    const std::uint32_t easy = _engine.builder.code("PUSH_STRING 'aa'; " + search);
    _engine.setParagraph(Pathological);
    // High enough that the instruction limit cannot end a run here, which leaves the paragraph's
    // budget as the only cause of None.
    setLimits([](zelvo::Limits& limits) { limits.instructions = 10'000'000; });
    // Must come before the matcher is fetched: the host returns null until it has a loaded file,
    // and attach() is given the matcher by reference.
    const zelvo::RuleFile& file = _engine.load();
    zelvo::MatchBudget budget;
    ASSERT_TRUE(budget.attach(*_engine.host.regexMatcher(list)));
    _engine.context.matchBudget = &budget;
    const auto run = [&](std::uint32_t entry)
    { return describe(zelvo::evaluate(_engine.context, file.code(entry))); };

    // The slow search uses 500 of these 1,000 steps, so the budget is not spent and the next run
    // still gets its match.
    budget.start(1'000);
    EXPECT_EQ("Bool(false)", run(hard)); // timed out after 500 steps
    EXPECT_FALSE(budget.spent());
    EXPECT_EQ("Bool(true)", run(easy));
    // Starting again replaces what was left. 100 steps end the slow search before ICU's own limit
    // of 500 does, and that gives None where the timeout gave false.
    budget.start(100);
    EXPECT_EQ("None", run(hard)); // stopped by the budget
    EXPECT_TRUE(budget.spent());
    // This search needs no step of its own and matched above, yet a spent budget refuses it.
    EXPECT_EQ("None", run(easy));
}

TEST_F(RuleBudgetTest, DeepBacktrackingEndsWithinTheStackLimit)
{
    setLimits([](zelvo::Limits& limits) { limits.matchStackBytes = 4096; });
    // The text has no "c", so the loop runs over all 10,000 letters, and the state saved for each
    // round outgrows 4,096 bytes.
    const auto matcher = zelvo::newLimitedMatcher(u"(a|b)*c", 0);
    ASSERT_NE(nullptr, matcher);
    const icu::UnicodeString text(repeat("ab", 5'000).c_str());
    matcher->reset(text);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_FALSE(matcher->find(status));
    // The status tells the overflow apart from an ordinary search without a match, which also
    // returns false.
    EXPECT_EQ(U_REGEX_STACK_OVERFLOW, status);
}

} // namespace
