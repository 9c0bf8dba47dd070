// The bounds on what rule code and rule patterns may cost. Rule files and paragraphs are
// outside input, and the checker runs them under the engine's process-wide linguistic lock, so
// every run of the rule engine and every regular-expression match ends within these bounds
// instead of hanging that lock or growing without limit.
//
// A run that reaches one of the engine's bounds ends with None, as a malformed fragment does.
// A match that reaches one of ICU's bounds reports an ICU error, which ends that rule's or
// list's use as any ICU error does.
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
    /// entries it reads.
    std::uint32_t instructions = 100'000;
    /// Values the run's stack holds at most.
    std::uint32_t stackValues = 1'024;
    /// Code units a String value holds at most (1 MiB units).
    std::uint32_t textUnits = 1u << 20;
    /// Items a List value holds at most.
    std::uint32_t listItems = 65'536;
    /// ICU's time limit of one match operation, in its steps (on the order of milliseconds).
    std::int32_t matchTimeLimit = 500;
    /// ICU's backtracking stack of one matcher, in bytes.
    std::int32_t matchStackBytes = 4 << 20;
};

/// The limits in force.
const Limits& limits();

void setLimitsForTest(const Limits& limits);
void resetLimitsForTest();

/// Sets the time and stack limits on a matcher. Every rule, list and morphology matcher gets
/// them when it is made. Returns false when ICU refused them (the matcher should then not be
/// used).
[[nodiscard]] bool applyMatchLimits(icu::RegexMatcher& matcher);

/// A matcher of its own pattern, compiled from `pattern` with the ICU flags `flags` and given
/// the limits; null when the pattern does not compile.
std::unique_ptr<icu::RegexMatcher> newLimitedMatcher(std::u16string_view pattern,
                                                     std::uint32_t flags);

} // namespace zelvo
