// The functions of the rule engine's CALL instruction: `CALL f n` pops n arguments (the first
// pushed is a0) and pushes the result of function f. A missing argument reads as the empty
// text.
//
//    f  function           reads                  result
//    0  option             a1 name (exactly 2)    Bool: the option's current bit
//    1  spell              a1 word                Bool: Host::spell
//    2  morph              a1 word, a2 pattern,   String: Host::morph (all: a3's truth, true
//                          a3 all                 with fewer than 4 arguments); None if empty
//    3  morphPart          as morph               as morph, only the part behind a tag
//    4  stem               a1 word                List: Host::stem
//    5  generate           a1 word, a2 example    List: Host::generate
//    6  suggest            a1 word                String: Host::suggest
//    7  wordAfter          a0 text, a1 count      String: the count-th word after the start
//    8  wordBefore         a0 text, a1 count      String: the count-th word before the end
//    9  service            a0 name, a1, a2        "NUMBERTEXT": String: Host::numberText (a1
//                                                 number, a2 language tag); else None
//   10  measurement        a0 ... a5              String: Host::measurement; with fewer than 6
//                                                 arguments a4 is ",", a5 empty, the flag false
//   11  linesStartingWith  a0 word, a1 list       String: the word set's entries whose text up
//                                                 to the first blank is the word, a line each
//   12 and above: None.
// The count of wordAfter and wordBefore is a1's integer when a1 is an Int, else 1.
#pragma once

#include "proofreading/zelvo/RuleEngine.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zelvo
{

enum class Function : std::uint8_t
{
    Option = 0,
    Spell = 1,
    Morph = 2,
    MorphPart = 3,
    Stem = 4,
    Generate = 5,
    Suggest = 6,
    WordAfter = 7,
    WordBefore = 8,
    Service = 9,
    Measurement = 10,
    LinesStartingWith = 11
};

namespace internal
{

/// Thrown inside a run when it reaches a bound of Limits.hpp; `evaluate` turns it into None.
struct LimitReached
{
};

/// Throws LimitReached; kept out of line, off the instructions' fast paths.
[[noreturn]] void reachLimit();

/// The instructions a run may still execute (Limits::instructions, with its weights).
class Budget
{
public:
    explicit Budget(std::uint64_t limit) : _left(limit) {}

    /// Spends `cost` instructions; throws LimitReached when more were spent than the limit.
    void charge(std::uint64_t cost)
    {
        if (cost > _left) [[unlikely]]
            reachLimit();
        _left -= cost;
    }
    /// As charge, but answers false instead of throwing (for ICU's callbacks, which must not
    /// throw); what is left is then kept for the throw that follows.
    bool tryCharge(std::uint64_t cost) noexcept
    {
        if (cost > _left)
            return false;
        _left -= cost;
        return true;
    }

private:
    std::uint64_t _left;
};

/// Runs function `function` on `args` (a0 first).
Value callFunction(const EvalContext& context, std::uint8_t function, std::span<const Value> args,
                   Budget& budget);

} // namespace internal

} // namespace zelvo
