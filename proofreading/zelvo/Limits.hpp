// The bounds on what rule code and rule patterns may cost. Rule files and paragraphs are
// outside input, and the checker runs them under the engine's process-wide linguistic lock, so
// every run of the rule engine and every regular-expression match ends within these bounds
// instead of hanging that lock or growing without limit.
//
// A run that reaches one of the engine's bounds ends with None, as a malformed fragment does.
// A match that reaches one of ICU's bounds reports an ICU error, which ends that rule's or
// list's use as any ICU error does. Every match of one paragraph's check spends from one
// budget besides (`MatchBudget`): once it is spent the check runs no more rules, so the
// whole check, and not only each match, ends within a bound.
//
// The values are process-wide and read at the start of each run. Only tests change them
// (`…ForTest`, from the test's own thread before it evaluates); `resetForTest` restores them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexMatcher;
U_NAMESPACE_END

namespace zelvo
{

struct Limits
{
    /// Bytes a rule file may have; a larger one is refused when it is loaded.
    std::uint64_t ruleFileBytes = 64u << 20;
    /// Code units a paragraph may have (1 MiB of UTF-16); the checker runs no rule over a
    /// longer one and reports no errors in it.
    std::uint32_t paragraphUnits = 1u << 19;
    /// Instructions one run of `zelvo::evaluate` executes at most. Work that one instruction
    /// can make large counts as further instructions, so that the bound holds the run's time
    /// too: every value pushed costs one more for each full 1,024 code units of its text; each
    /// replacement step of `REPLACE` with a count costs one, and one more for each full 1,024
    /// code units of the text it builds; `linesStartingWith` costs one more for each full 64
    /// entries it reads; a REGEX_* instruction costs `instructionsPerMatchStep` more for each
    /// ICU step its match takes, and its match ends at the step that the run cannot pay.
    std::uint32_t instructions = 100'000;
    /// Instructions one ICU step of a rule code's match costs (a step is some 10,000 steps of
    /// ICU's matching engine, far more than any instruction).
    std::uint32_t instructionsPerMatchStep = 1'000;
    /// Values the run's stack holds at most.
    std::uint32_t stackValues = 1'024;
    /// Code units a String value holds at most (1 MiB units).
    std::uint32_t textUnits = 1u << 20;
    /// Items a List value holds at most.
    std::uint32_t listItems = 65'536;
    /// ICU's time limit of one match operation, in its steps (on the order of milliseconds).
    std::int32_t matchTimeLimit = 500;
    /// ICU steps that all the match operations of one paragraph's check take together (some
    /// 100 ms), each operation counting 1/64 step more for itself. Past it the check stops: the
    /// running match ends and the rules left are not run, so that one paragraph cannot hold
    /// the linguistic lock for longer than a few of its rules' worst matches.
    std::uint32_t paragraphMatchSteps = 1'000;
    /// ICU's backtracking stack of one matcher, in bytes.
    std::int32_t matchStackBytes = 4 << 20;
};

/// The limits in force.
const Limits& limits();

void setLimitsForTest(const Limits& limits);
void resetLimitsForTest();

/// The matching that one paragraph's check may still do (Limits::paragraphMatchSteps), spent
/// by every match operation of the matchers attached to it.
///
/// Threads: the checker's, under its lock; the callbacks come on the matching thread.
class MatchBudget
{
public:
    /// Starts a check: `steps` ICU steps, nothing spent.
    void start(std::uint32_t steps) { _left = std::uint64_t(steps) * OperationsPerStep; }
    /// Makes ICU's every step on `matcher` spend from this budget, and end the match (status
    /// U_REGEX_STOPPED_BY_CALLER) once it is spent. The budget must outlive the matcher.
    /// False when ICU refused.
    [[nodiscard]] bool attach(icu::RegexMatcher& matcher);
    /// Spends what one match operation costs by itself; false, spending nothing, when the
    /// budget is spent.
    bool spendOperation() { return spend(1); }
    /// Spends one ICU step; false when the budget is spent.
    bool spendStep() { return spend(OperationsPerStep); }
    bool spent() const { return _left == 0; }

private:
    static constexpr std::uint64_t OperationsPerStep = 64;

    bool spend(std::uint64_t cost)
    {
        if (_left == 0)
            return false;
        _left = cost < _left ? _left - cost : 0;
        return true;
    }

    std::uint64_t _left = 0; // in 1/64 ICU steps
};

/// Sets the time and stack limits on a matcher. Every rule, list and morphology matcher gets
/// them when it is made. Returns false when ICU refused them (the matcher should then not be
/// used).
[[nodiscard]] bool applyMatchLimits(icu::RegexMatcher& matcher);

/// A matcher of its own pattern, compiled from `pattern` with the ICU flags `flags` and given
/// the limits; null when the pattern does not compile.
std::unique_ptr<icu::RegexMatcher> newLimitedMatcher(std::u16string_view pattern,
                                                     std::uint32_t flags);

} // namespace zelvo
