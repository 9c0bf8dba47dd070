// The CALL functions against a recording host: the value each gives and the host calls it
// makes, with their arguments.

#include "proofreading/zelvo/RuleCalls.hpp"

#include "test/CaseNames.hpp"
#include "test/proofreading/zelvo/EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace zelvotest;

namespace
{

// Feeds small assembled programs to the rule engine and compares two things as text: the value a
// program returns and the list of calls that reached the host. A table row supplies the program,
// both expected texts and, where needed, a change to the host's prepared answers, which has to be
// applied before the program runs. Two separate tests change the evaluation context instead,
// taking away the host or the option bits, and expect a false or empty value.
struct CallCase
{
    const char* name;
    // Arguments are pushed in order, and the number after the function tells CALL how many to take
    // off the stack. option reads its name from the second argument, so 'on' as the sole argument
    // gives false.
    const char* assembly;
    const char* expected;
    // The empty default is itself an expectation: a row that leaves this out fails if its program
    // causes a recorded host call. ServiceNameIsExact relies on it, as 'numbertext' in lower case
    // must not reach the host.
    const char* hostCalls = ""; // joined by "; "
    // Runs on the row's own host before evaluation; null keeps the host's standard answers. It
    // changes the answer and not the call, so SpellRefused still expects spell(fr-FR, 'chta')
    // beside its false value.
    std::function<void(RecordingHost&)> answers = nullptr;
};

// GoogleTest prints a parameter through this operator, found because it shares the namespace of
// CallCase; without it a failing row would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const CallCase& c)
{
    return os << c.name;
}

// Several rows pin down argument counts. UnknownFunctionPopsItsArguments pushes 9, 1 and 2; CALL
// 12 2 takes 2 and 1 and leaves None, POP removes that None, and RETURN gives 9. With five
// arguments measurement ignores the fifth, ';', and passes ',' and ''; with six it passes ';' and
// '.' and asks for fractions.
const CallCase callCases[] = {
    {"OptionOn", "PUSH_NONE; PUSH_STRING 'on'; CALL option 2; RETURN", "Bool(true)"},
    {"OptionOff", "PUSH_NONE; PUSH_STRING 'off'; CALL option 2; RETURN", "Bool(false)"},
    {"OptionWithOneArgument", "PUSH_STRING 'on'; CALL option 1; RETURN", "Bool(false)"},
    {"OptionWithThreeArguments", "PUSH_NONE; PUSH_STRING 'on'; PUSH_NONE; CALL option 3; RETURN",
     "Bool(false)"},
    {"OptionUnknown", "PUSH_NONE; PUSH_STRING 'nowhere'; CALL option 2; RETURN", "Bool(false)"},
    {"Spell", "PUSH_NONE; PUSH_STRING 'chat'; CALL spell 2; RETURN", "Bool(true)",
     "spell(fr-FR, 'chat')"},
    {"SpellRefused", "PUSH_NONE; PUSH_STRING 'chta'; CALL spell 2; RETURN", "Bool(false)",
     "spell(fr-FR, 'chta')", [](RecordingHost& host) { host.spellAnswer = false; }},
    {"SpellOfMissingWord", "CALL spell 0; RETURN", "Bool(true)", "spell(fr-FR, '')"},
    {"MorphWithTwoArgumentsMatchesAll", "PUSH_NONE; PUSH_STRING 'chat'; CALL morph 2; RETURN",
     "String('po:nom')", "morph(fr-FR, 'chat', '', all)"},
    {"MorphAny",
     "PUSH_NONE; PUSH_STRING 'chat'; PUSH_STRING 'nom'; PUSH_BOOL 0; CALL morph 4; RETURN",
     "String('po:nom')", "morph(fr-FR, 'chat', 'nom', any)"},
    {"MorphPart", "PUSH_NONE; PUSH_STRING 'chat'; PUSH_STRING 'nom'; CALL morphPart 3; RETURN",
     "String('po:nom')", "morph(fr-FR, 'chat', 'nom', all part)"},
    {"MorphEmptyIsNone", "PUSH_NONE; PUSH_STRING 'chat'; PUSH_STRING 'nom'; CALL morph 3; RETURN",
     "None", "morph(fr-FR, 'chat', 'nom', all)",
     [](RecordingHost& host) { host.morphAnswer = ""; }},
    {"Stem", "PUSH_NONE; PUSH_STRING 'chats'; CALL stem 2; RETURN", "List['chat', 'chatte']",
     "stem(fr-FR, 'chats')"},
    {"Generate", "PUSH_NONE; PUSH_STRING 'chat'; PUSH_STRING 'rats'; CALL generate 3; RETURN",
     "List['chats']", "generate(fr-FR, 'chat', 'rats')"},
    {"SuggestEvenEmpty", "PUSH_NONE; PUSH_STRING 'chta'; CALL suggest 2; RETURN", "String('')",
     "suggest(fr-FR, 'chta')", [](RecordingHost& host) { host.suggestAnswer = ""; }},
    {"WordAfter", "PUSH_STRING ' le chat noir'; PUSH_INT 2; CALL wordAfter 2; RETURN",
     "String('chat')"},
    {"WordAfterNeedsALeadingBlank", "PUSH_STRING 'le chat'; PUSH_INT 1; CALL wordAfter 2; RETURN",
     "String('')"},
    {"WordAfterTwoBlanks", "PUSH_STRING ' le  chat'; PUSH_INT 2; CALL wordAfter 2; RETURN",
     "String('')"},
    {"WordAfterCountNotInt", "PUSH_STRING ' le chat'; PUSH_STRING '2'; CALL wordAfter 2; RETURN",
     "String('le')"},
    {"WordAfterCountZero", "PUSH_STRING ' le chat'; PUSH_INT 0; CALL wordAfter 2; RETURN",
     "String('')"},
    {"WordAfterHugeCount", "PUSH_STRING ' le chat'; PUSH_INT 0x7FFFFFFF; CALL wordAfter 2; RETURN",
     "String('')"},
    {"WordCharacters", "PUSH_STRING ' l.e-x_%1 b'; CALL wordAfter 1; RETURN", "String('l.e-x_%1')"},
    {"ApostropheEndsAWord", "PUSH_STRING ' l''homme'; CALL wordAfter 1; RETURN", "String('l')"},
    {"WordBefore", "PUSH_STRING 'le chat noir '; PUSH_INT 1; CALL wordBefore 2; RETURN",
     "String('noir')"},
    {"WordBeforeThird", "PUSH_STRING 'le chat noir '; PUSH_INT 3; CALL wordBefore 2; RETURN",
     "String('le')"},
    {"WordBeforeFourth", "PUSH_STRING 'le chat noir '; PUSH_INT 4; CALL wordBefore 2; RETURN",
     "String('')"},
    {"WordBeforeBlankFirst", "PUSH_STRING ' '; CALL wordBefore 1; RETURN", "String('')"},
    {"ServiceNumberText",
     "PUSH_STRING 'NUMBERTEXT'; PUSH_STRING '2'; PUSH_STRING 'fr'; CALL service 3; RETURN",
     "String('deux')", "numberText('2', 'fr')"},
    {"ServiceNameIsExact",
     "PUSH_STRING 'numbertext'; PUSH_STRING '2'; PUSH_STRING 'fr'; CALL service 3; RETURN", "None"},
    {"MeasurementWithFiveArguments",
     "PUSH_STRING '1'; PUSH_STRING 'km'; PUSH_STRING 'm'; PUSH_STRING ' m'; PUSH_STRING ';'; "
     "CALL measurement 5; RETURN",
     "String('1000 m')", "measurement('1', 'km', 'm', ' m', ',', '')"},
    {"MeasurementWithSixArguments",
     "PUSH_STRING '1'; PUSH_STRING 'km'; PUSH_STRING 'm'; PUSH_STRING ' m'; PUSH_STRING ';'; "
     "PUSH_STRING '.'; CALL measurement 6; RETURN",
     "String('1000 m')", "measurement('1', 'km', 'm', ' m', ';', '.', fractions)"},
    {"LinesStartingWith", "PUSH_STRING 'chat'; PUSH_LIST 4; CALL linesStartingWith 2; RETURN",
     "String('chat nom\nchat verbe\nchat')"},
    {"LinesStartingWithNoneMatch",
     "PUSH_STRING 'rat'; PUSH_LIST 4; CALL linesStartingWith 2; RETURN", "String('')"},
    {"LinesStartingWithEmptyWord", "PUSH_STRING ''; PUSH_LIST 4; CALL linesStartingWith 2; RETURN",
     "String('')"},
    {"LinesStartingWithoutListRef",
     "PUSH_STRING 'chat'; PUSH_INT 4; CALL linesStartingWith 2; RETURN", "String('')"},
    {"LinesStartingWithOfDictionary",
     "PUSH_STRING 'un'; PUSH_LIST 1; CALL linesStartingWith 2; RETURN", "String('')"},
    {"UnknownFunctionPopsItsArguments",
     "PUSH_INT 9; PUSH_INT 1; PUSH_INT 2; CALL 12 2; POP; RETURN", "Int(9)"},
    {"UnknownFunctionIsNone", "PUSH_INT 9; CALL 255 0; RETURN", "None"},
    {"MissingArgumentsAreEmpty", "PUSH_STRING 'chat'; CALL stem 5; RETURN",
     "List['chat', 'chatte']", "stem(fr-FR, '')"},
};

class CallTest : public ::testing::TestWithParam<CallCase>
{
};

TEST_P(CallTest, GivesItsValueWithItsHostCalls)
{
    // A fresh engine per row keeps changed answers and recorded calls from leaking into the next
    // row.
    Engine engine;
    // Calling an empty std::function throws std::bad_function_call, so rows without answers must
    // skip this.
    if (GetParam().answers)
        GetParam().answers(engine.host);
    // A wrong value does not end the test here, so the host calls below are still compared.
    EXPECT_EQ(GetParam().expected, engine.runText(GetParam().assembly)) << GetParam().assembly;
    std::string calls;
    // The separator goes before each call except the first, so order and repetition count in the
    // comparison.
    for (const std::string& call : engine.host.calls)
        calls += (calls.empty() ? "" : "; ") + call;
    EXPECT_EQ(GetParam().hostCalls, calls);
}

INSTANTIATE_TEST_SUITE_P(Table, CallTest, ::testing::ValuesIn(callCases), testsupport::ByName());

// With the standard host the same stem and morph calls give List['chat', 'chatte'] and 'po:nom',
// so the empty values here come from the missing host. The regex instruction is included because
// it also gets its matcher through the host.
TEST(RuleCallsTest, WithoutAHostServicesAnswerEmpty)
{
    Engine engine;
    engine.context.host = nullptr;
    EXPECT_EQ("Bool(false)", engine.runText("PUSH_NONE; PUSH_STRING 'chat'; CALL spell 2; RETURN"));
    EXPECT_EQ("List[]", engine.runText("PUSH_NONE; PUSH_STRING 'chat'; CALL stem 2; RETURN"));
    EXPECT_EQ("None", engine.runText("PUSH_NONE; PUSH_STRING 'chat'; CALL morph 2; RETURN"));
    EXPECT_EQ("Bool(false)", engine.runText("PUSH_STRING 'chat'; REGEX_SEARCH 2; RETURN"));
}

// One compiled fragment is evaluated three times while only the option bits change. The first
// result must be true, or the two false ones would prove nothing.
TEST(RuleCallsTest, OptionBitsBeyondTheContextsAreOff)
{
    Engine engine;
    const std::uint32_t entry =
        engine.builder.code("PUSH_NONE; PUSH_STRING 'on'; CALL option 2; RETURN");
    const zelvo::RuleFile& file = engine.load();
    EXPECT_EQ("Bool(true)", describe(zelvo::evaluate(engine.context, file.code(entry))));
    // The context still has its bits here, but they are now too short to hold the bit for 'on'.
    engine.optionBits.clear();
    EXPECT_EQ("Bool(false)", describe(zelvo::evaluate(engine.context, file.code(entry))));
    engine.context.optionBits = nullptr;
    EXPECT_EQ("Bool(false)", describe(zelvo::evaluate(engine.context, file.code(entry))));
}

} // namespace
