// The rule engine's instructions, one row per behaviour, run on the standard file
// (EngineTestSupport.hpp): paragraph "Le chat noir dort", matched by "(chat) (noir)( rouge)?".

#include "proofreading/zelvo/RuleEngine.hpp"

#include "test/CaseNames.hpp"
#include "test/proofreading/zelvo/EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zelvotest;

namespace
{

// Runs short assembled programs on the rule engine and compares the returned value, written out
// with its kind, against an expected text. Most behaviour is covered by a table whose rows each
// get their own engine, with the matcher removed where a row asks for it. The remaining tests work
// below that level: they assemble fragments into the builder, load the file and then evaluate
// chosen entry points or deliberately unusable pointers. The last one looks at the host's regex
// matcher after a run, since that object is shared beyond the run.
enum class Match
{
    Current, // positioned on "chat noir"
    None     // no matcher at all
};

struct InstructionCase
{
    const char* name;
    // Offsets in the jump rows follow from the encoding: an opcode takes one byte and a 32-bit
    // operand four. In "PUSH_INT 5; JUMP 10; RETURN" the push fills bytes 0 to 4, the jump 5 to 9,
    // and RETURN sits at 10. Target 10 therefore returns 5, while 11 is already the end of the
    // code and gives None. Adding an instruction to such a row means recomputing its numeric
    // targets.
    const char* assembly;
    // The kind is part of the text, so Int(1) and String('1') differ, and so do a ListRef, which
    // names a list of the file, and a List, which holds values. Group positions count from the
    // start of the paragraph: in "Le chat noir dort" the word "noir" starts at 8 and ends at 12.
    const char* expected;
    // Comes last with a default so that rows can leave it out; only those about a missing matcher
    // set it.
    Match match = Match::Current;
};

// Lets GoogleTest show a failing row by its name in place of a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const InstructionCase& c)
{
    return os << c.name;
}

// The REPLACE rows separate two modes. With a count, each step searches the current text from its
// start: 'aab' with 'ab' replaced by 'b' becomes 'ab', then 'b', and stops there although the
// count is 5. With None as the count, one pass replaces matches that do not overlap, so 'aaaa'
// with 'aa' replaced by 'b' gives 'bb'. TRANSLATE pairs characters by position and keeps one that
// has no partner, so 'abc' with 'ab' and 'x' gives 'xbc'. An empty search text leaves the input as
// it is in both modes.
const InstructionCase instructionCases[] = {
    // The format's own example, and its negative.
    {"GroupInWordSet", "GROUP 2; PUSH_LIST 3; IN; RETURN", "Bool(true)"},
    {"GroupNotInWordSet", "GROUP 1; PUSH_LIST 3; IN; RETURN", "Bool(false)"},
    {"ReturnsTop", "PUSH_INT 7; RETURN", "Int(7)"},
    {"ReturnOnEmptyStack", "RETURN", "None"},
    {"RunningIntoTheCodeEnd", "PUSH_INT 7", "None"},
    {"OpcodeAboveTheSet", "PUSH_INT 1; BYTES 24", "None"},
    {"OpcodeFF", "PUSH_INT 1; BYTES FF; RETURN", "None"},
    {"TruncatedOperand", "PUSH_INT 1; BYTES 01 00 00 00", "None"},
    {"TruncatedCall", "PUSH_INT 1; BYTES 22 00", "None"},
    // The fragment is 11 bytes long and the last one of the code section.
    {"JumpToTheCodeEnd", "PUSH_INT 5; JUMP 11; RETURN", "None"},
    {"JumpToTheLastByte", "PUSH_INT 5; JUMP 10; RETURN", "Int(5)"},
    {"JumpFarOut", "PUSH_INT 5; JUMP 0xFFFFFFFF; RETURN", "None"},
    {"JumpBackward", "JUMP start; end: RETURN; start: PUSH_INT 3; JUMP end", "Int(3)"},
    {"JumpIfFalseOnEmptyStackFallsThrough",
     "JUMP_IF_FALSE other; PUSH_INT 1; RETURN; other: PUSH_INT 2; RETURN", "Int(1)"},
    {"JumpIfFalseKeepsTheTop", "PUSH_BOOL 0; JUMP_IF_FALSE end; PUSH_INT 1; RETURN; end: RETURN",
     "Bool(false)"},
    {"JumpIfFalseOnTrue", "PUSH_INT 4; JUMP_IF_FALSE end; POP; PUSH_INT 1; end: RETURN", "Int(1)"},
    {"JumpIfTrueKeepsTheTop", "PUSH_STRING 'x'; JUMP_IF_TRUE end; PUSH_INT 1; end: RETURN",
     "String('x')"},
    {"JumpIfTrueOnNone", "PUSH_NONE; JUMP_IF_TRUE end; PUSH_INT 1; end: RETURN", "Int(1)"},
    {"JumpIfOutOfRange", "PUSH_BOOL 1; JUMP_IF_TRUE 1000; RETURN", "None"},
    {"PushString", "PUSH_STRING 'chat'; RETURN", "String('chat')"},
    {"PushStringOutsidePool", "PUSH_STRING 0xFFFFFF00; RETURN", "String('')"},
    {"PushIntIsSigned", "PUSH_INT 0xFFFFFFFF; RETURN", "Int(-1)"},
    {"PushBool", "PUSH_BOOL 5; RETURN", "Bool(true)"},
    {"PushNone", "PUSH_INT 1; PUSH_NONE; RETURN", "None"},
    {"PushNoneSecondCode", "PUSH_INT 1; BYTES 08; RETURN", "None"},
    {"PushList", "PUSH_LIST 3; RETURN", "ListRef(3)"},
    {"PushListUnchecked", "PUSH_LIST 99; RETURN", "ListRef(99)"},
    {"PushText", "PUSH_TEXT; RETURN", "String('Le chat noir dort')"},
    {"PushTextSecondCode", "BYTES 07; RETURN", "String('Le chat noir dort')"},
    {"PushLanguage", "PUSH_LANGUAGE; RETURN", "String('fr')"},
    {"PushCountry", "PUSH_COUNTRY; RETURN", "String('FR')"},
    {"Group", "GROUP 1; RETURN", "String('chat')"},
    {"GroupZero", "GROUP 0; RETURN", "String('chat noir')"},
    {"GroupOutOfRange", "GROUP 5; RETURN", "None"},
    {"GroupThatTookNoPart", "GROUP 3; RETURN", "None"},
    {"GroupStart", "GROUP_START 2; RETURN", "Int(8)"},
    {"GroupEnd", "GROUP_END 2; RETURN", "Int(12)"},
    {"GroupStartOfGroupThatTookNoPart", "GROUP_START 3; RETURN", "Int(-1)"},
    {"GroupEndOutOfRange", "GROUP_END 9; RETURN", "Int(-1)"},
    {"GroupWithoutMatch", "GROUP 1; RETURN", "None", Match::None},
    {"GroupStartWithoutMatch", "GROUP_START 1; RETURN", "Int(-1)", Match::None},
    {"Not", "PUSH_STRING ''; NOT; RETURN", "Bool(true)"},
    {"NotOfListRef", "PUSH_LIST 0; NOT; RETURN", "Bool(false)"},
    {"PopOnEmptyStack", "POP; PUSH_INT 2; RETURN", "Int(2)"},
    {"PopsOne", "PUSH_INT 1; PUSH_INT 2; POP; RETURN", "Int(1)"},
    {"ToBoolOfInt", "PUSH_INT 0; TO_BOOL; RETURN", "Bool(false)"},
    {"ToBoolOfList", "PUSH_NONE; PUSH_STRING 'chat'; CALL stem 2; TO_BOOL; RETURN", "Bool(true)"},
    // EQUAL compares kind, text and integer part only.
    {"EqualBoolsOfAnyFlag", "PUSH_BOOL 1; PUSH_BOOL 0; EQUAL; RETURN", "Bool(true)"},
    {"EqualIntAndString", "PUSH_INT 1; PUSH_STRING '1'; EQUAL; RETURN", "Bool(false)"},
    {"EqualStrings", "PUSH_STRING 'ab'; PUSH_STRING 'ab'; EQUAL; RETURN", "Bool(true)"},
    {"EqualListRefs", "PUSH_LIST 1; PUSH_LIST 2; EQUAL; RETURN", "Bool(false)"},
    {"EqualOnEmptyStack", "EQUAL; RETURN", "Bool(true)"},
    {"NotEqual", "PUSH_INT 1; PUSH_INT 2; NOT_EQUAL; RETURN", "Bool(true)"},
    {"InText", "PUSH_STRING 'ab'; PUSH_STRING 'cab'; IN; RETURN", "Bool(true)"},
    {"InTextMissing", "PUSH_STRING 'ba'; PUSH_STRING 'cab'; IN; RETURN", "Bool(false)"},
    {"EmptyTextInText", "PUSH_STRING ''; PUSH_STRING 'cab'; IN; RETURN", "Bool(true)"},
    {"InListValueIsFalse",
     "PUSH_STRING 'chat'; PUSH_NONE; PUSH_STRING 'chat'; CALL stem 2; IN; RETURN", "Bool(false)"},
    {"InDictionaryKeys", "PUSH_STRING 'deux'; PUSH_LIST 1; IN; RETURN", "Bool(true)"},
    {"IntInListIsItsEmptyText", "PUSH_INT 5; PUSH_LIST 0; IN; RETURN", "Bool(false)"},
    {"InRegexList", "PUSH_STRING 'ch(a|ie)'; PUSH_LIST 2; IN; RETURN", "Bool(false)"},
    {"InListOutOfRange", "PUSH_STRING 'chat'; PUSH_LIST 99; IN; RETURN", "Bool(false)"},
    {"NotIn", "PUSH_STRING 'chat'; PUSH_LIST 0; NOT_IN; RETURN", "Bool(false)"},
    {"Concat", "PUSH_STRING 'ch'; PUSH_STRING 'at'; CONCAT; RETURN", "String('chat')"},
    {"ConcatOfInt", "PUSH_INT 5; PUSH_STRING 'x'; CONCAT; RETURN", "String('x')"},
    {"Lower", "PUSH_STRING 'ÉCOLE'; LOWER; RETURN", "String('école')"},
    {"UpperGrows", "PUSH_STRING 'straße'; UPPER; RETURN", "String('STRASSE')"},
    {"Capitalize", "PUSH_STRING 'hELLO wORLD'; CAPITALIZE; RETURN", "String('Hello world')"},
    {"CapitalizeEmpty", "PUSH_STRING ''; CAPITALIZE; RETURN", "String('')"},
    {"CapitalizeNone", "PUSH_NONE; CAPITALIZE; RETURN", "String('')"},
    {"ReplaceCounted",
     "PUSH_STRING 'aaa'; PUSH_STRING 'a'; PUSH_STRING 'b'; PUSH_INT 2; REPLACE; RETURN",
     "String('bba')"},
    {"ReplaceAll",
     "PUSH_STRING 'aaa'; PUSH_STRING 'a'; PUSH_STRING 'b'; PUSH_NONE; REPLACE; RETURN",
     "String('bbb')"},
    // Each step searches from the start again, so the replacement is found again.
    {"ReplaceFindsItsReplacement",
     "PUSH_STRING 'a'; PUSH_STRING 'a'; PUSH_STRING 'aa'; PUSH_INT 2; REPLACE; RETURN",
     "String('aaa')"},
    {"ReplaceStepsLookBehindTheirReplacement",
     "PUSH_STRING 'aab'; PUSH_STRING 'ab'; PUSH_STRING 'b'; PUSH_INT 5; REPLACE; RETURN",
     "String('b')"},
    {"ReplaceZeroCount",
     "PUSH_STRING 'aaa'; PUSH_STRING 'a'; PUSH_STRING 'b'; PUSH_INT 0; REPLACE; RETURN",
     "String('aaa')"},
    {"ReplaceNegativeCount",
     "PUSH_STRING 'aaa'; PUSH_STRING 'a'; PUSH_STRING 'b'; PUSH_INT -1; REPLACE; RETURN",
     "String('aaa')"},
    {"ReplaceEmptySearchCounted",
     "PUSH_STRING 'ab'; PUSH_STRING ''; PUSH_STRING 'x'; PUSH_INT 3; REPLACE; RETURN",
     "String('ab')"},
    {"ReplaceEmptySearchAll",
     "PUSH_STRING 'ab'; PUSH_STRING ''; PUSH_STRING 'x'; PUSH_NONE; REPLACE; RETURN",
     "String('ab')"},
    {"ReplaceBySameTextAnyCount",
     "PUSH_STRING 'ab'; PUSH_STRING 'a'; PUSH_STRING 'a'; PUSH_INT 0x7FFFFFFF; REPLACE; RETURN",
     "String('ab')"},
    {"ReplaceAllWithoutOverlap",
     "PUSH_STRING 'aaaa'; PUSH_STRING 'aa'; PUSH_STRING 'b'; PUSH_NONE; REPLACE; RETURN",
     "String('bb')"},
    {"ReplaceAllGrows",
     "PUSH_STRING 'a-a'; PUSH_STRING 'a'; PUSH_STRING 'xyz'; PUSH_NONE; REPLACE; RETURN",
     "String('xyz-xyz')"},
    {"Translate", "PUSH_STRING 'abc'; PUSH_STRING 'ab'; PUSH_STRING 'x'; TRANSLATE; RETURN",
     "String('xbc')"},
    {"TranslateTakesTheFirstPosition",
     "PUSH_STRING 'aba'; PUSH_STRING 'aa'; PUSH_STRING 'xy'; TRANSLATE; RETURN", "String('xbx')"},
    {"TranslateThroughATable",
     "PUSH_STRING 'hello'; PUSH_STRING 'abcdefghijklmnopqrstuvwxyz'; "
     "PUSH_STRING 'ABCDEFGHIJKLMNOPQRSTUVWXY'; TRANSLATE; RETURN",
     "String('HELLO')"},
    {"SliceFromTheEnd", "PUSH_STRING 'hello'; PUSH_INT -3; PUSH_NONE; SLICE; RETURN",
     "String('llo')"},
    {"SliceBackwards", "PUSH_STRING 'hello'; PUSH_INT 4; PUSH_INT 2; SLICE; RETURN", "String('')"},
    {"SliceClamped", "PUSH_STRING 'hello'; PUSH_INT -99; PUSH_INT 99; SLICE; RETURN",
     "String('hello')"},
    {"SliceExtremes",
     "PUSH_STRING 'hello'; PUSH_INT 0x80000000; PUSH_INT 0x7FFFFFFF; SLICE; RETURN",
     "String('hello')"},
    {"SliceOfInt", "PUSH_INT 5; PUSH_INT 0; PUSH_INT 1; SLICE; RETURN", "None"},
    {"IndexFromTheEnd", "PUSH_STRING 'abc'; PUSH_INT -1; INDEX; RETURN", "String('c')"},
    {"IndexPastTheEnd", "PUSH_STRING 'abc'; PUSH_INT 3; INDEX; RETURN", "None"},
    {"IndexOfListFromTheEnd",
     "PUSH_NONE; PUSH_STRING 'chat'; CALL stem 2; PUSH_INT -1; INDEX; RETURN", "String('chatte')"},
    {"IndexOfListTooFarBack",
     "PUSH_NONE; PUSH_STRING 'chat'; CALL stem 2; PUSH_INT -3; INDEX; RETURN", "None"},
    {"IndexOfDictionary", "PUSH_LIST 1; PUSH_STRING 'deux'; INDEX; RETURN", "String('two')"},
    {"IndexOfDictionaryMissing", "PUSH_LIST 1; PUSH_STRING 'cinq'; INDEX; RETURN", "None"},
    {"IndexOfWordSet", "PUSH_LIST 0; PUSH_STRING 'chat'; INDEX; RETURN", "None"},
    {"IndexByText", "PUSH_STRING 'abc'; PUSH_STRING '1'; INDEX; RETURN", "None"},
    {"RegexSearch", "PUSH_STRING 'un chien'; REGEX_SEARCH 2; RETURN", "Bool(true)"},
    {"RegexMatchAtTheStartOnly", "PUSH_STRING 'un chien'; REGEX_MATCH 2; RETURN", "Bool(false)"},
    {"RegexMatchNeedNotReachTheEnd", "PUSH_STRING 'chat noir'; REGEX_MATCH 2; RETURN",
     "Bool(true)"},
    {"RegexSub", "PUSH_STRING 'chat, chien'; PUSH_STRING '<$1>'; REGEX_SUB 2; RETURN",
     "String('<a>t, <ie>n')"},
    {"RegexSubBadReplacement", "PUSH_STRING 'chat'; PUSH_STRING '$9'; REGEX_SUB 2; RETURN",
     "String('chat')"},
    {"RegexOfWordSet", "PUSH_STRING 'chat'; REGEX_SEARCH 0; RETURN", "Bool(false)"},
    {"RegexSubOfWordSet", "PUSH_STRING 'chat'; PUSH_STRING 'x'; REGEX_SUB 0; RETURN",
     "String('chat')"},
    {"RegexThatDoesNotCompile", "PUSH_STRING '('; REGEX_SEARCH 5; RETURN", "Bool(false)"},
    {"RegexListOutOfRange", "PUSH_STRING 'chat'; REGEX_MATCH 99; RETURN", "Bool(false)"},
};

// Holds no state of its own; it only ties the row type to the test, which builds the engine
// itself.
class InstructionTest : public ::testing::TestWithParam<InstructionCase>
{
};

TEST_P(InstructionTest, GivesItsValue)
{
    // Built anew for each row, so a matcher removed for one row is present again for the next.
    Engine engine;
    // Must happen before the run, as the instructions read the matcher from the context. Without
    // one, GROUP is expected to give None and GROUP_START -1, the same values as for a group that
    // took no part.
    if (GetParam().match == Match::None)
        engine.context.match = nullptr;
    EXPECT_EQ(GetParam().expected, engine.runText(GetParam().assembly)) << GetParam().assembly;
}

// GoogleTest needs the names from a generator such as ByName() to be unique within the suite and
// free of blanks and punctuation, which limits what a row can be called.
INSTANTIATE_TEST_SUITE_P(Table, InstructionTest, ::testing::ValuesIn(instructionCases),
                         testsupport::ByName());

// Fragments lie back to back with nothing between them, so execution is bounded by the end of the
// code section and not by the end of a fragment. The first takes 5 bytes and the second 6, which
// puts the second entry 5 above the first and the last one 6 above the second.
TEST(RuleEngineTest, AFragmentWithoutReturnRunsIntoTheNext)
{
    Engine engine;
    const std::uint32_t first = engine.builder.code("PUSH_INT 7");
    const std::uint32_t second = engine.builder.code("PUSH_INT 8; RETURN");
    const std::uint32_t last = engine.builder.code("PUSH_INT 9");
    // Loaded after all three fragments are assembled, because the test depends on their order and
    // on the last one ending the code section.
    const zelvo::RuleFile& file = engine.load();
    // Pushes 7, runs on into the second fragment, pushes 8 and returns the top of the stack; the 7
    // is left below it.
    EXPECT_EQ("Int(8)", describe(zelvo::evaluate(engine.context, file.code(first))));
    EXPECT_EQ("Int(8)", describe(zelvo::evaluate(engine.context, file.code(second))));
    // No RETURN follows, so the run reaches the end of the code and the pushed 9 is dropped in
    // favour of None.
    EXPECT_EQ("None", describe(zelvo::evaluate(engine.context, file.code(last))));
}

// Covers the ways a caller can arrive without runnable code: a null pointer, entry 0, pointers
// outside the code section and a context without a rule file. Each must give None.
TEST(RuleEngineTest, NoCodeGivesNone)
{
    Engine engine;
    // Puts real code into the file, so that the None results below do not come from an empty code
    // section.
    engine.builder.code("PUSH_INT 7; RETURN");
    const zelvo::RuleFile& file = engine.load();
    EXPECT_EQ("None", describe(zelvo::evaluate(engine.context, nullptr)));
    // Entries are offsets plus one, which leaves 0 free to mean that a rule has no code.
    EXPECT_EQ("None", describe(zelvo::evaluate(engine.context, file.code(0))));
    // A pointer that is not into the code section.
    const std::uint8_t elsewhere[1] = {0};
    EXPECT_EQ("None", describe(zelvo::evaluate(engine.context, elsewhere)));
    // One past the last code byte: it borders the section, yet no instruction can start there.
    EXPECT_EQ("None", describe(zelvo::evaluate(engine.context, file.codeEnd())));
    // Works on a copy, so the engine's own context keeps its rule file.
    zelvo::EvalContext withoutFile = engine.context;
    withoutFile.ruleFile = nullptr;
    // Entry 1 is the first byte of the code section, so the pointer itself is good and the missing
    // rule file alone accounts for None.
    EXPECT_EQ("None", describe(zelvo::evaluate(withoutFile, file.code(1))));
}

// ICU's RegexMatcher keeps a reference to its input string and does not copy it, so the engine has
// to give the matcher another input before the run's strings are destroyed.
TEST(RuleEngineTest, RegexListsLeaveTheirMatcherOffTheRunsText)
{
    // A host matcher outlives the run, so it must not keep pointing at the run's texts.
    Engine engine;
    // The search has to succeed first, which shows that the matcher was really set on 'un chien'
    // during the run.
    EXPECT_EQ("Bool(true)", engine.runText("PUSH_STRING 'un chien'; REGEX_SEARCH 2; RETURN"));
    // Asks the host for the same pattern again; the check below says something about the run only
    // if this is the matcher the run used.
    icu::RegexMatcher* matcher = engine.host.regexMatcher(ChPattern);
    // ASSERT ends the test on null, since the next line dereferences the pointer.
    ASSERT_NE(nullptr, matcher);
    // A matcher still set on the searched text would report a length of 8.
    EXPECT_EQ(0, matcher->input().length());
}

} // namespace
