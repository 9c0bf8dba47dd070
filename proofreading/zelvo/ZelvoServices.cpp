// The checker's services for rule code (Host): the engine's spell checker with its
// morphological queries, the number-text service, measurements in other units, and the
// compiled regular-expression lists. All run under the linguistic mutex that the proofreading
// call holds.

#include "proofreading/zelvo/Zelvo.hpp"

#include "proofreading/zelvo/Limits.hpp"

#include "platform/kemo/kvt/math.h"

#include <algorithm>
#include <array>

using kemopp::Reference;
using kemopp::Sequence;
using kvt::UString;
using namespace com::pelzeph;

namespace zelvo
{

namespace
{

lang::Locale engineLocale(const zelvo::Locale& locale)
{
    return {locale.language, locale.country, locale.variant};
}

// The tag is one half of the keys of the analysis, stem and suggestion caches, so the same word
// asked for in two languages gets two entries.
UString tagOf(const zelvo::Locale& locale)
{
    return LanguageTag(engineLocale(locale)).getBcp47(true);
}

/// `text` as the content of an XML element: "&" and "<" as entities, so that document text
/// cannot change the structure of a query, and every other unit as it is, so that the spell
/// checker gets the word itself ("aujourd'hui", not "aujourd&apos;hui"). The words go only
/// into element content, never into an attribute, so no quote needs escaping.
std::u16string xmlEscaped(const UString& text)
{
    std::u16string out;
    for (const char16_t unit : text.view())
        switch (unit)
        {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        default:
            out += unit;
        }
    return out;
}

// Builds the XML text that the spell checker takes in place of a word: a query element holding one
// word element, or two when there is an example. The type goes into an attribute unescaped, so it
// must be a fixed literal, as the callers here pass.
UString query(const char16_t* type, const UString& word, const UString* example = nullptr)
{
    std::u16string text = u"<?xml?><query type='" + std::u16string(type) + u"'><word>" +
                          xmlEscaped(word) + u"</word>";
    if (example)
        text += u"<word>" + xmlEscaped(*example) + u"</word>";
    return UString(text + u"</query>");
}

/// Looks a service up once: made with the process context, kept when it has the interface I.
template <typename I> void lookUp(Reference<I>& service, bool& lookedUp, const char16_t* name)
{
    if (lookedUp)
        return;
    // Set before the attempt, so that a failed one counts too and later calls return at once.
    lookedUp = true;
    try
    {
        const auto context = comphelper::getProcessComponentContext();
        const auto manager = context->getServiceManager();
        if (manager)
            service = Reference<I>::query(manager->createInstanceWithContext(name, context));
    }
    catch (const tzn::kemo::Exception&)
    {
        // Without the service its answers are empty for the checker's life.
    }
}

// Goes on behind each inserted text, so a replacement that contains `from` is not replaced again.
// `from` must not be empty: an empty text is found at every position and the loop would not end.
// That is why measurement tests its separators first.
std::u16string replaceAll(std::u16string text, std::u16string_view from, std::u16string_view to)
{
    for (std::size_t at = text.find(from); at != std::u16string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One unit, described against the base unit of its kind. Conversion goes through the base, so a
// new unit needs one row here and no pair table.
struct Unit
{
    const char16_t* name;
    // How many of this unit, before the power counts, make one base unit: 3600 metres per hour for
    // one metre per second.
    double factor;
    // Added to a kelvin value before the factor applies, and read for temperatures alone. For "F",
    // (273.15 - 255.3722) * 1.8 gives 32.
    double offset;
    char kind;
    // The power of ten in the unit. From km (3) to cm (-2) the shift is 5, so 2 km become 200000
    // cm.
    std::int16_t power;
};

// Amount per base amount (gram, metre, litre, metre per second, kelvin) times 10^power.
constexpr std::array<Unit, 24> Units = {{
    {u"g", 1.0, 0, 'm', 0},
    {u"kg", 1.0, 0, 'm', 3},
    {u"lbm", 0.00220462291469134, 0, 'm', 0},
    {u"m", 1.0, 0, 'l', 0},
    {u"mm", 1.0, 0, 'l', -3},
    {u"cm", 1.0, 0, 'l', -2},
    {u"km", 1.0, 0, 'l', 3},
    {u"mi", 0.0006213711922373339, 0, 'l', 0},
    {u"in", 39.37007874015748, 0, 'l', 0},
    {u"ft", 3.2808398950131235, 0, 'l', 0},
    {u"yd", 1.0936132983377078, 0, 'l', 0},
    {u"l", 1.0, 0, 'v', 0},
    {u"dl", 1.0, 0, 'v', -1},
    {u"pt", 2.113376418865187, 0, 'v', 0},
    {u"uk_pt", 1.7597539863927023, 0, 'v', 0},
    {u"gal", 0.26417205235814845, 0, 'v', 0},
    {u"uk_gal", 0.2199692482990878, 0, 'v', 0},
    {u"m/s", 1.0, 0, 's', 0},
    {u"m/h", 3600.0, 0, 's', 0},
    {u"km/h", 3600.0, 0, 's', 3},
    {u"mph", 2.2369362920544025, 0, 's', 0},
    {u"K", 1.0, 0, 't', 0},
    {u"C", 1.0, -273.15, 't', 0},
    {u"F", 1.8, -255.3722222222222, 't', 0},
}};

const Unit* findUnit(const UString& name)
{
    for (const Unit& unit : Units)
        if (name.view() == unit.name)
            return &unit;
    return nullptr;
}

// Writes a point as decimal mark whatever the locale; measurement puts the caller's separator in
// afterwards.
UString formatted(double value, std::int32_t format, std::int32_t places)
{
    kvt_uString* text = nullptr;
    kvt::internal::check(kvt_math_doubleToUString(&text, value, format, places, u'.', 0, 0, 1));
    return UString::adopt(text);
}

/// The value with as many decimals as it needs, and at least ".0".
std::u16string formatRounded(double value)
{
    std::u16string text(
        formatted(value, KVT_MATH_FORMAT_AUTOMATIC, KVT_MATH_MAX_DECIMAL_PLACES).view());
    // A text with an exponent gets no ".0", since "1E20.0" would not be a number.
    if (text.find_first_of(u".eE") == std::u16string::npos)
        text += u".0";
    return text;
}

/// The sum of products that `number` holds ("2*3+1"), or none when it is not one.
std::optional<double> sumOfProducts(std::u16string_view number)
{
    if (number.empty())
        return std::nullopt;
    // `sum` holds the finished products, `product` the one being read. For "2*3+1" the product
    // goes from 2 to 6, the plus moves 6 into the sum and resets the product to 1, and the last
    // number gives 6 + 1 = 7.
    double sum = 0;
    double product = 1;
    const char16_t* at = number.data();
    const char16_t* const end = at + number.size();
    for (;;)
    {
        int status = KVT_MATH_CONVERSION_OK;
        const kvt_Unicode* parsed = at;
        const double factor = kvt_math_uStringToDouble(at, end, u'.', 0, &status, &parsed);
        // No progress means that no number starts here, which also refuses a trailing "*" as in
        // "2*".
        if (status != KVT_MATH_CONVERSION_OK || parsed == at)
            return std::nullopt;
        product *= factor;
        at = parsed;
        if (at == end)
            return sum + product;
        if (*at == u'+')
        {
            sum += product;
            product = 1;
            // A plus at the end is accepted: "2+" gives 2.
            if (++at == end)
                return sum;
        }
        else if (*at == u'*')
            ++at;
        else
            return std::nullopt;
    }
}

} // namespace

bool Zelvo::spell(const zelvo::Locale& locale, const UString& word)
{
    // False stands for an empty word, a missing spell checker and an exception as well, so a
    // caller cannot tell these from a misspelling.
    if (word.empty())
        return false;
    lookUp(_spellChecker, _spellCheckerLookedUp, u"com.pelzeph.linguistic2.SpellChecker");
    if (!_spellChecker)
        return false;
    try
    {
        return _spellChecker->isValid(word, engineLocale(locale), {});
    }
    catch (const tzn::kemo::Exception&)
    {
        return false;
    }
}

// The morphological queries and suggest all pass through here. An empty list can mean no
// alternatives, a missing service, a null answer or an exception.
std::vector<UString> Zelvo::spellQuery(const zelvo::Locale& locale, const UString& text)
{
    (void)spell(locale, u"a"); // only to look the spell checker up
    if (!_spellChecker)
        return {};
    try
    {
        const auto answer = _spellChecker->spell(text, engineLocale(locale), {});
        if (!answer)
            return {};
        const Sequence<UString> alternatives = answer->getAlternatives();
        return {alternatives.begin(), alternatives.end()};
    }
    catch (const tzn::kemo::Exception&)
    {
        return {};
    }
}

// Returns a reference into the cache. An empty list is cached too, so a word without analyses is
// asked about once per language.
const std::vector<UString>& Zelvo::wordAnalyses(const zelvo::Locale& locale, const UString& word)
{
    CacheKey key{tagOf(locale), word};
    if (const auto known = _analysesCache.find(key); known != _analysesCache.end())
        return known->second;
    std::vector<UString> parts;
    const std::vector<UString> answer = spellQuery(locale, query(u"analyze", word));
    if (!answer.empty() && !answer.front().empty())
    {
        const std::u16string_view text = answer.front().view();
        // Each part ends before a closing tag and starts right after the previous one, so it keeps
        // its opening tag, and the first part also keeps what precedes it. Text after the last
        // closing tag is dropped. The 4 added below is the length of that tag.
        for (std::size_t at = 0; at < text.size();)
        {
            const std::size_t close = text.find(u"</a>", at);
            if (close == std::u16string_view::npos)
                break;
            parts.emplace_back(text.substr(at, close - at));
            at = close + 4;
        }
    }
    return _analysesCache.emplace(std::move(key), std::move(parts)).first->second;
}

// One matcher per pattern text, owned by the cache and shared by all calls, so the caller must
// reset it to its own text before matching.
icu::RegexMatcher* Zelvo::morphPattern(const UString& pattern)
{
    const auto known = _morphPatterns.find(pattern);
    if (known != _morphPatterns.end())
        return known->second.get();
    // A pattern that does not compile is kept as none, and not compiled again.
    std::unique_ptr<icu::RegexMatcher> matcher = newLimitedMatcher(pattern.view(), 0);
    // A matcher that does not take the budget is dropped, so none from here runs without it.
    if (matcher && !_matchBudget.attach(*matcher))
        matcher.reset();
    return _morphPatterns.emplace(pattern, std::move(matcher)).first->second.get();
}

// Without `all`, the first analysis that matches gives the result. With `all`, each one must match
// and the text comes from the last. Empty means no match, no analyses or an unusable pattern.
UString Zelvo::morph(const zelvo::Locale& locale, const UString& word, const UString& pattern,
                     bool all, bool partOnly)
{
    if (word.empty())
        return UString();
    icu::RegexMatcher* matcher = morphPattern(pattern);
    if (!matcher)
        return UString();
    UString result;
    for (const UString& analysis : wordAnalyses(locale, word))
    {
        std::u16string part(analysis.view());
        if (partOnly)
        {
            // The later of the two tags counts and its three characters are skipped: "st:run
            // po:verb" becomes a backslash, "1" and "verb". With neither tag the analysis stays
            // whole.
            const std::size_t stemTag = part.rfind(u"st:");
            const std::size_t speechTag = part.rfind(u"po:");
            const std::size_t k = stemTag == part.npos     ? speechTag
                                  : speechTag == part.npos ? stemTag
                                                           : std::max(stemTag, speechTag);
            if (k != part.npos)
            {
                kvt_uString* trimmedPart = nullptr;
                kvt::internal::check(
                    kvt_uString_newTrim(&trimmedPart, UString(u"\\1" + part.substr(k + 3)).get()));
                part = UString::adopt(trimmedPart).view();
            }
        }
        // The matcher refers to this string and does not copy it, so it must live until the group
        // has been read.
        const icu::UnicodeString text(part.data(), static_cast<std::int32_t>(part.size()));
        matcher->reset(text);
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher->find(status) && U_SUCCESS(status);
        if (found)
        {
            const icu::UnicodeString match = matcher->group(0, status);
            if (U_SUCCESS(status))
            {
                result = UString(std::u16string_view(match.getBuffer(),
                                                     static_cast<std::size_t>(match.length())));
                if (!all)
                    return result;
                continue;
            }
        }
        if (all)
            return UString();
    }
    return result;
}

// Returns up to four renderings of the converted value, one per line, each with the unit text.
// "123" from "cm" to "m" with the unit text " m" gives "1 m", "1.2 m" and "1.23 m". Empty when the
// number does not parse, a unit is unknown or the kinds differ.
UString Zelvo::measurement(const UString& number, const UString& from, const UString& to,
                           const UString& unitText, const UString& decimalSeparator,
                           const UString& groupSeparator, bool fractions)
{
    std::u16string n(number.view());
    if (fractions && (from.view() == u"ft" || from.view() == u"in" || from.view() == u"mi"))
    {
        // The forms with a space go first; otherwise "5 ½" would keep a space inside the number.
        n = replaceAll(n, u" 1/2", u".5");
        n = replaceAll(n, u" \u00BD", u".5");
        n = replaceAll(n, u"\u00BD", u".5");
    }
    // Grouping goes before the decimal separator becomes a point. With "." for groups, the reverse
    // order would turn "1.234,5" into "12345".
    if (!groupSeparator.empty())
        n = replaceAll(n, groupSeparator.view(), u"");
    if (!decimalSeparator.empty())
        n = replaceAll(n, decimalSeparator.view(), u".");
    n = replaceAll(n, u"\u2212", u"-");

    const std::optional<double> sum = sumOfProducts(n);
    const Unit* source = findUnit(from);
    const Unit* target = findUnit(to);
    if (!sum || !source || !target || source->kind != target->kind)
        return UString();
    // Temperatures pass through kelvin because their zero points differ: 100 "C" is 373.15, less
    // 255.3722 is 117.7778, times 1.8 is 212 "F". Other kinds need one ratio and one shift: 36
    // "km/h" to "m/s" is 36 / 3600 * 10^3 = 10.
    const double v = source->kind == 't'
                         ? (kvt_math_pow10Exp(*sum, source->power) / source->factor -
                            source->offset + target->offset) *
                               kvt_math_pow10Exp(target->factor, -target->power)
                         : kvt_math_pow10Exp(*sum * target->factor / source->factor,
                                             source->power - target->power);

    std::vector<std::u16string> texts = {
        std::u16string(
            formatted(kvt_math_round(v, 0, KVT_MATH_ROUND_CORRECTED), KVT_MATH_FORMAT_F, 0).view()),
        formatRounded(kvt_math_round(v, 1, KVT_MATH_ROUND_CORRECTED)),
        formatRounded(kvt_math_round(v, 2, KVT_MATH_ROUND_CORRECTED)), formatRounded(v)};
    std::vector<std::u16string> distinct;
    for (std::u16string& text : texts)
        if (std::find(distinct.begin(), distinct.end(), text) == distinct.end())
            distinct.push_back(std::move(text));
    // Shortest first; equal lengths keep their order of rising precision. A full value written
    // with an exponent can be shorter than the whole number and then moves ahead.
    std::stable_sort(distinct.begin(), distinct.end(),
                     [](const auto& a, const auto& b) { return a.size() < b.size(); });

    std::u16string joined;
    // Each number after the first brings the unit text of the line before it; the return adds the
    // last one.
    for (std::size_t i = 0; i < distinct.size(); ++i)
        joined += (i ? std::u16string(unitText.view()) + u"\n" : u"") + distinct[i];
    if (!decimalSeparator.empty())
        joined = replaceAll(joined, u".", decimalSeparator.view());
    joined = replaceAll(joined, u"-", u"\u2212");
    return UString(joined + std::u16string(unitText.view()));
}

// Empty answers are cached as well, and the caller gets its own copy.
std::vector<UString> Zelvo::stem(const zelvo::Locale& locale, const UString& word)
{
    if (word.empty())
        return {};
    CacheKey key{tagOf(locale), word};
    if (const auto known = _stemCache.find(key); known != _stemCache.end())
        return known->second;
    std::vector<UString> stems = spellQuery(locale, query(u"stem", word));
    _stemCache.emplace(std::move(key), stems);
    return stems;
}

// Word and example go into one query, in that order. Nothing is cached, so each call with a word
// reaches spellQuery.
std::vector<UString> Zelvo::generate(const zelvo::Locale& locale, const UString& word,
                                     const UString& example)
{
    if (word.empty())
        return {};
    return spellQuery(locale, query(u"generate", word, &example));
}

// Joins the alternatives with line feeds and caches the joined text, even when it is empty.
UString Zelvo::suggest(const zelvo::Locale& locale, const UString& word)
{
    if (word.empty())
        return word;
    CacheKey key{tagOf(locale), word};
    if (const auto known = _suggestCache.find(key); known != _suggestCache.end())
        return known->second;
    std::u16string joined;
    // This is a plain word behind an underscore and not an XML query, so it is not escaped.
    for (const UString& alternative :
         spellQuery(locale, UString(u"_" + std::u16string(word.view()))))
        joined += (joined.empty() ? u"" : u"\n") + std::u16string(alternative.view());
    return _suggestCache.emplace(std::move(key), UString(joined)).first->second;
}

UString Zelvo::numberText(const UString& number, const UString& languageTag)
{
    lookUp(_numberTextService, _numberTextLookedUp, u"com.pelzeph.linguistic2.NumberText");
    if (!_numberTextService)
        return UString();
    try
    {
        return _numberTextService->getNumberText(number,
                                                 LanguageTag::convertToLocale(languageTag, true));
    }
    catch (const tzn::kemo::Exception&)
    {
        return UString();
    }
}

// The matcher is compiled on first use and belongs to the current rule set. Null when there is no
// rule set, the number is out of range, the list is of another kind or its pattern is unusable.
icu::RegexMatcher* Zelvo::regexMatcher(std::uint32_t list)
{
    if (!_currentRuleSet || list >= _currentRuleSet->file->listCount())
        return nullptr;
    const RuleFile& file = *_currentRuleSet->file;
    std::vector<std::unique_ptr<icu::RegexMatcher>>& matchers = _currentRuleSet->listMatchers;
    // Gives each list a slot, so that the range check above also covers this vector. Later calls
    // find the size right and change nothing.
    matchers.resize(file.listCount());
    if (matchers[list])
        return matchers[list].get();
    const RuleFile::List record = file.list(list);
    if (record.kind != RuleFile::RegularExpression)
        return nullptr;
    // A pattern that does not compile stays none and is tried again at the next call.
    matchers[list] = newLimitedMatcher(file.string(record.first).view(), record.flags);
    if (matchers[list] && !_matchBudget.attach(*matchers[list]))
        matchers[list].reset();
    return matchers[list].get();
}

} // namespace zelvo
