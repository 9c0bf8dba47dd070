// The rule engine: runs one code fragment of a rule file (a rule's condition, suggestion or
// message expression) for one match of one rule, and gives one value.
//
// Byte code: a stack machine over `Value`s. Each instruction is one opcode byte and its
// operands: none, one u32 (little-endian), or for CALL two bytes (function, argument count).
//
//    0 RETURN          top, or None          18 POP            a ->
//    1 PUSH_STRING u32 pool string           19 EQUAL          a b -> same kind, text, integer
//    2 PUSH_INT u32    signed integer        20 NOT_EQUAL      a b -> not EQUAL
//    3 PUSH_BOOL u32   operand != 0          21 IN             a b -> a in list b or text b
//    4, 8 PUSH_NONE                          22 NOT_IN         a b -> not IN
//    5 PUSH_LIST u32   reference to a list   23 CONCAT         a b -> text a + text b
//    6, 7 PUSH_TEXT    the paragraph         24 LOWER, 25 UPPER, 26 CAPITALIZE (root locale)
//    9 PUSH_LANGUAGE, 10 PUSH_COUNTRY        27 REPLACE        s f r n ->
//   11 GROUP u32       group's text or None  28 TRANSLATE      s from to ->
//   12 GROUP_START u32, 13 GROUP_END u32     29 SLICE          t start end ->
//   14 NOT             a -> not truth(a)     30 INDEX          c k ->
//   15 JUMP_IF_FALSE u32, 16 JUMP_IF_TRUE    31 REGEX_SEARCH u32, 32 REGEX_MATCH u32  s ->
//      u32 (the top stays), 17 JUMP u32      33 REGEX_SUB u32  s r ->
//   Jump operands count from the fragment's  34 CALL f n       a0 ... an-1 -> (RuleCalls.hpp)
//   entry, and must stay before the code end 35 TO_BOOL        a -> truth(a)
//
// A run never raises for what the code does: an unknown opcode, a truncated operand, a jump
// out of range, running into the code end, or reaching a bound of Limits.hpp ends it with
// None. Popping an empty stack gives None. Only std::bad_alloc (and whatever the host raises)
// leaves `evaluate`.
//
// Threads: one run at a time per host (the host's matchers are shared), on the thread of the
// proofreading request under the checker's linguistic lock.
#pragma once

#include "proofreading/zelvo/Host.hpp"

#include "platform/kemo/kvt/UString.hpp"

#include <cstdint>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexMatcher;
U_NAMESPACE_END

namespace zelvo
{

class MatchBudget;
class RuleFile;

/// One stack value or result. Only the part that the kind names is meaningful; the others are
/// empty (text, list) or 0 (integer; a ListRef keeps its list index there).
struct Value
{
    enum class Kind : std::uint8_t
    {
        None = 0,
        Bool = 1,
        Int = 2,
        String = 3,
        List = 4,
        ListRef = 5
    };

    Kind kind = Kind::None;
    bool flag = false;
    std::int32_t integer = 0;
    kvt::UString text;
    std::vector<kvt::UString> list;

    static Value makeBool(bool flag);
    static Value makeInt(std::int32_t integer);
    static Value makeString(kvt::UString text);
    static Value makeList(std::vector<kvt::UString> items);
    static Value makeListRef(std::int32_t list);

    /// None and false, 0, the empty text and the empty list are false; everything else true.
    bool truth() const;
};

/// What the checker gives one run; read-only to the engine, owned by the checker.
struct EvalContext
{
    /// The rule file whose code runs and whose strings and lists the code names.
    const RuleFile* ruleFile = nullptr;
    Locale locale;
    /// The paragraph.
    kvt::UString text;
    /// The option values, one per option of the rule file in table order; null: none.
    const std::vector<bool>* optionBits = nullptr;
    /// The rule's matcher on its current match, or null.
    icu::RegexMatcher* match = nullptr;
    Host* host = nullptr;
    /// The paragraph's matching budget, which each match of the rule code spends from besides
    /// the run's instructions (the host's matchers are attached to it); null: none. Once it is
    /// spent, a REGEX_* instruction ends the run with None.
    MatchBudget* matchBudget = nullptr;
};

/// Runs the fragment at `code` (from `RuleFile::code`; null gives None) and returns its value.
Value evaluate(const EvalContext& context, const std::uint8_t* code);

} // namespace zelvo
