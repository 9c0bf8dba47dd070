/*
 * Holds the one set of bounds in force and hands them to ICU: a new matcher gets its time and
 * stack limits as it is made, and a budget attached to it receives ICU's step callbacks.
 */
#include "proofreading/zelvo/Limits.hpp"

#include <unicode/regex.h>

namespace zelvo
{

namespace
{

Limits current;

} // namespace

const Limits& limits()
{
    return current;
}

void setLimitsForTest(const Limits& limits)
{
    current = limits;
}

void resetLimitsForTest()
{
    current = Limits();
}

namespace
{

UBool U_CALLCONV onStep(const void* budget, std::int32_t)
{
    // ICU hands the context back as const, but attach registered a non-const budget, so spending
    // through it is allowed. False ends the match.
    return static_cast<MatchBudget*>(const_cast<void*>(budget))->spendStep();
}

} // namespace

bool MatchBudget::attach(icu::RegexMatcher& matcher)
{
    UErrorCode status = U_ZERO_ERROR;
    matcher.setMatchCallback(onStep, this, status);
    return U_SUCCESS(status);
}

bool applyMatchLimits(icu::RegexMatcher& matcher)
{
    const Limits& bounds = limits();
    UErrorCode status = U_ZERO_ERROR;
    matcher.setTimeLimit(bounds.matchTimeLimit, status);
    matcher.setStackLimit(bounds.matchStackBytes, status);
    // An ICU setter does nothing once status has failed, so one test covers both.
    return U_SUCCESS(status);
}

std::unique_ptr<icu::RegexMatcher> newLimitedMatcher(std::u16string_view pattern,
                                                     std::uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text(pattern.data(), static_cast<std::int32_t>(pattern.size()));
    auto matcher = std::make_unique<icu::RegexMatcher>(text, flags, status);
    if (U_FAILURE(status) || !applyMatchLimits(*matcher))
        return nullptr;
    return matcher;
}

} // namespace zelvo
