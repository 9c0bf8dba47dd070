// What the rule engine needs of the checker: its services for rule code (spell checking,
// morphology, measurements, numbers in words) and its compiled regular-expression lists.
//
// The checker implements `Host`; the engine calls it on the thread of the proofreading request,
// under the linguistic lock the checker holds, so no operation locks by itself. Operations
// report their own failures as empty results and throw nothing but std::bad_alloc.
#pragma once

#include "platform/kemo/kvt/UString.hpp"

#include <cstdint>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexMatcher;
U_NAMESPACE_END

namespace zelvo
{

/// The locale of a proofreading request, as the engine's locale record gives it.
struct Locale
{
    kvt::UString language;
    kvt::UString country;
    kvt::UString variant;
};

class Host
{
public:
    virtual ~Host() = default;

    /// Whether the spell checker accepts `word`.
    virtual bool spell(const Locale& locale, const kvt::UString& word) = 0;
    /// The part of the word's analyses that `pattern` matches (every analysis when `all`; only
    /// the part behind its stem or part-of-speech tag when `partOnly`), or the empty text.
    virtual kvt::UString morph(const Locale& locale, const kvt::UString& word,
                               const kvt::UString& pattern, bool all, bool partOnly) = 0;
    /// `number` in unit `from` converted to unit `to`: alternatives separated by line feeds,
    /// each followed by `unitText`; the empty text when it does not convert.
    virtual kvt::UString measurement(const kvt::UString& number, const kvt::UString& from,
                                     const kvt::UString& to, const kvt::UString& unitText,
                                     const kvt::UString& decimalSeparator,
                                     const kvt::UString& groupSeparator, bool fractions) = 0;
    virtual std::vector<kvt::UString> stem(const Locale& locale, const kvt::UString& word) = 0;
    /// Forms of `word` made like `example`.
    virtual std::vector<kvt::UString> generate(const Locale& locale, const kvt::UString& word,
                                               const kvt::UString& example) = 0;
    /// The spell checker's alternatives for `word`, one a line.
    virtual kvt::UString suggest(const Locale& locale, const kvt::UString& word) = 0;
    /// `number` written out in words in the language `languageTag` (BCP 47), or the empty text.
    virtual kvt::UString numberText(const kvt::UString& number,
                                    const kvt::UString& languageTag) = 0;
    /// The matcher of regular-expression list `list` of the running rule file, made with the
    /// match limits (Limits.hpp) and owned by the host; null when the index is out of range, the
    /// list is not a regular expression or its pattern does not compile. The engine resets and
    /// runs it but never frees it.
    virtual icu::RegexMatcher* regexMatcher(std::uint32_t list) = 0;
};

} // namespace zelvo
