// The checker component: proofreading a paragraph with its rule file's rules, ignored rules,
// event listeners, and the plug-in's factory.

#include "proofreading/zelvo/Zelvo.hpp"

#include "proofreading/zelvo/Limits.hpp"
#include "proofreading/zelvo/RuleEngine.hpp"

#include "platform/kemo/kvt/ustring.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <mutex>

using kemopp::Reference;
using kemopp::Sequence;
using kvt::UString;
using namespace com::pelzeph;

namespace zelvo
{

namespace
{

// ICU uses this same bit for case-insensitive matching, so check() masks it off before compiling a
// pattern and reads it only for suggestions.
constexpr std::uint32_t CapitaliseFlag = 2;
// Trigram keys run from 1 to 8191, so every key has a bit and bit 0 stays clear, leaving 0 free to
// mean "no trigram" in a rule.
constexpr std::uint32_t TrigramBits = 8192;
constexpr std::int32_t ProofreadingErrorType = 2;

std::unique_lock<std::recursive_mutex> linguLock()
{
    return std::unique_lock<std::recursive_mutex>(linguistic::GetLinguMutex());
}

// Copies the units; the explicit length keeps an embedded NUL from cutting the text short.
icu::UnicodeString icuText(std::u16string_view text)
{
    return icu::UnicodeString(text.data(), static_cast<std::int32_t>(text.size()));
}

// ICU's buffer need not end in a NUL, so the length goes along with the pointer.
UString fromIcu(const icu::UnicodeString& text)
{
    return UString(std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length())));
}

UString trimmed(const UString& text)
{
    kvt_uString* record = nullptr;
    kvt::internal::check(kvt_uString_newTrim(&record, text.get()));
    // The new record already carries a reference; adopt takes it over, so nothing is released
    // here.
    return UString::adopt(record);
}

/// `text` with every backslash followed by 'n' turned into a line feed.
UString withLineFeeds(const UString& text)
{
    std::u16string out(text.view());
    // The search resumes at the line feed just written, which cannot match again. A template's two
    // backslashes and an 'n' leave expandTemplate as one backslash and 'n', and become a line feed
    // here.
    for (std::size_t at = out.find(u"\\n"); at != std::u16string::npos; at = out.find(u"\\n", at))
        out.replace(at, 2, 1, u'\n');
    return UString(out);
}

/// The text of group `group` of the match, appended when ICU reports no error.
void appendGroup(std::u16string& out, icu::RegexMatcher& match, std::int32_t group)
{
    // A \g<-1> in a template parses to a negative number; it adds nothing.
    if (group < 0)
        return;
    UErrorCode status = U_ZERO_ERROR;
    // A group that took no part in the match gives empty text without an error, and a number
    // beyond the pattern's groups sets the status. Neither adds anything to the output.
    const icu::UnicodeString text = match.group(group, status);
    if (U_SUCCESS(status))
        out.append(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

zelvo::Locale hostLocale(const lang::Locale& locale)
{
    return {locale.Language, locale.Country, locale.Variant};
}

} // namespace

namespace internal
{

// Lets check() pass over a rule without running its pattern: a clear bit proves that the trigram
// is absent, while a set bit may come from another trigram with the same key and only costs a
// needless run.
TrigramFilter buildTrigramFilter(const UString& paragraph)
{
    TrigramFilter filter(TrigramBits, false);
    icu::UnicodeString lower = icuText(paragraph.view());
    // The root locale gives the same keys whatever the paragraph's language, so 'I' becomes 'i'
    // for Turkish too.
    lower.toLower(icu::Locale::getRoot());
    const char16_t* units = lower.getBuffer();
    // A paragraph of fewer than three units sets no bit, so only rules without a trigram run on
    // it.
    for (std::int32_t i = 0; i + 2 < lower.length(); ++i)
    {
        // "the" has the units 116, 104 and 101: 116 × 131 + 104 = 15300, then 15300 × 131 + 101 =
        // 2004401, whose remainder by 8191 is 5797, so bit 5798 is set. Even three units of 65535
        // stay within 32 bits.
        const std::uint32_t key =
            ((std::uint32_t(units[i]) * 131 + units[i + 1]) * 131 + units[i + 2]) % 8191 + 1;
        filter[key] = true;
    }
    return filter;
}

UString expandTemplate(const UString& text, icu::RegexMatcher& match, const RuleFile& file,
                       const RuleFile::Rule& rule)
{
    const std::u16string_view in = text.view();
    const auto isDigit = [](char16_t unit) { return unit >= u'0' && unit <= u'9'; };
    std::u16string out;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        // A lone backslash at the very end has nothing to escape and is copied as it is.
        if (in[i] != u'\\' || i + 1 == in.size())
        {
            out += in[i];
            continue;
        }
        const char16_t next = in[++i];
        if (isDigit(next))
        {
            std::int32_t group = next - u'0';
            // A second digit is always taken: \12 is group 12, never group 1 followed by "2". To
            // put a digit after group 1, a template writes \012, which reads as group 01 and then
            // "2". \0 is the whole match.
            if (i + 1 < in.size() && isDigit(in[i + 1]))
                group = group * 10 + (in[++i] - u'0');
            appendGroup(out, match, group);
        }
        else if (next == u'g')
        {
            const std::size_t close =
                i + 1 < in.size() && in[i + 1] == u'<' ? in.find(u'>', i + 2) : in.npos;
            if (close == in.npos)
            {
                out += u'g'; // reading goes on at the '<', if any
                continue;
            }
            const std::u16string name(in.substr(i + 2, close - i - 2));
            i = close;
            // A result of 0 counts as a number only when the name is exactly "0"; otherwise the
            // name is looked up among the rule's named groups.
            std::int32_t group = kvt_ustr_toInt32(name.c_str(), 10);
            if (group == 0 && name != u"0")
            {
                bool found = false;
                const auto take = [&](const RuleFile::NamedGroup& entry)
                {
                    if (file.string(entry.name).view() == name)
                    {
                        group = entry.group;
                        found = true;
                    }
                };
                // The rule's run, in 64 bits: the part past the table reads all-zero records,
                // of which one stands for them all.
                const std::uint64_t end =
                    std::uint64_t(rule.firstNamedGroup) + rule.namedGroupCount;
                // With a first entry of 10, a count of 5 and a table of 12, entries 10 and 11 are
                // read from the table and a single empty record stands for 12 to 14. The 64-bit
                // sum cannot wrap round to a small end.
                const std::uint64_t inTable = std::min<std::uint64_t>(end, file.namedGroupCount());
                for (std::uint64_t at = rule.firstNamedGroup; at < inTable && !found; ++at)
                    take(file.namedGroup(static_cast<std::uint32_t>(at)));
                if (!found && end > inTable && rule.namedGroupCount != 0)
                    take(RuleFile::NamedGroup());
                // An unknown name drops the whole \g<name>; reading goes on after the '>'.
                if (!found)
                    continue;
            }
            appendGroup(out, match, group);
        }
        else if (next == u'n')
            out += u'\n';
        else if (next == u'r')
            out += u'\r';
        else if (next == u't')
            out += u'\t';
        else
            out += next; // a second backslash too
    }
    return UString(out);
}

// Bars become line feeds first, so that one separator is enough for the tokenizer. "a||b" gives
// "a", "" and "b". The loop body runs at least once, so the result is never empty, and check()
// relies on that when it takes front() and back().
std::vector<UString> splitAlternatives(const UString& text)
{
    std::u16string lines(text.view());
    for (char16_t& unit : lines)
        if (unit == u'|')
            unit = u'\n';
    const UString joined(lines);
    std::vector<UString> pieces;
    std::int32_t index = 0;
    while (index >= 0)
    {
        kvt_uString* piece = nullptr;
        kvt::internal::check(kvt_uString_getToken(&piece, &index, joined.get(), 0, u'\n', index));
        pieces.push_back(UString::adopt(piece));
    }
    return pieces;
}

UString capitalizeSuggestion(const UString& text, const UString& language)
{
    const std::u16string_view in = text.view();
    if (in.empty())
        return text;
    // Handled before the general case because the root locale would turn 'i' into a plain 'I' in
    // every language. For "nl", "ijs" becomes "IJs".
    if (in[0] == u'i')
    {
        if (language.view() == u"tr" || language.view() == u"az")
            return UString(u"\u0130" + std::u16string(in.substr(1)));
        if (language.view() == u"nl" && in.size() >= 2 && in[1] == u'j')
            return UString(u"IJ" + std::u16string(in.substr(2)));
        return UString(u"I" + std::u16string(in.substr(1)));
    }
    icu::UnicodeString first = icuText(in.substr(0, 1));
    icu::UnicodeString rest = icuText(in.substr(1));
    // Full case mapping can lengthen the text, as 'ß' becomes "SS", so the result is joined as
    // strings and not written back in place.
    first.toUpper(icu::Locale::getRoot());
    rest.toLower(icu::Locale::getRoot());
    return fromIcu(first + rest);
}

} // namespace internal

Zelvo::~Zelvo()
{
    // Both references are filled by loadOptions, so they are still null when no rule set was ever
    // loaded.
    proofreading::unwatchConfigurationNode(_configAccess, _changesListener);
}

Sequence<lang::Locale> Zelvo::getLocales()
{
    const auto lock = linguLock();
    scanRuleFiles();
    return {_locales.data(), static_cast<std::int32_t>(_locales.size())};
}

bool Zelvo::hasLocale(const lang::Locale& locale)
{
    const auto lock = linguLock();
    scanRuleFiles();
    // Uses the same tag conversion as findRuleSet, so both look up the same key. True means that
    // the scan found a file for the language; loading it again later can still fail.
    return _languageFiles.contains(LanguageTag::convertToBcp47(locale, false));
}

linguistic2::ProofreadingResult Zelvo::doProofreading(const UString& documentIdentifier,
                                                      const UString& text,
                                                      const lang::Locale& locale,
                                                      std::int32_t startOfSentence,
                                                      std::int32_t suggestedBehindEndOfSentence,
                                                      const Sequence<beans::PropertyValue>&)
{
    const auto lock = linguLock();
    linguistic2::ProofreadingResult result;
    // The result is filled in before any test, so each early return below hands back a complete
    // answer with no errors.
    result.DocumentIdentifier = documentIdentifier;
    result.Text = text;
    result.Locale = locale;
    result.StartOfSentencePosition = startOfSentence;
    result.BehindEndOfSentencePosition = suggestedBehindEndOfSentence;
    result.StartOfNextSentencePosition = suggestedBehindEndOfSentence;
    result.Proofreader = static_cast<linguistic2::XProofreader*>(this);
    // A paragraph is checked once, as a whole, when the engine asks for its first sentence.
    if (startOfSentence != 0)
        return result;
    // Both positions move to the end of the paragraph, even if no rule runs, because this one
    // answer covers all its sentences.
    result.BehindEndOfSentencePosition = result.StartOfNextSentencePosition = text.length();

    // May load the rule file on first use. Null means that the language has no file or that
    // loading failed, and both count as a paragraph without errors.
    RuleSet* ruleSet = findRuleSet(locale);
    // A paragraph beyond the cap would hold the process-wide lock for as long as its rules run.
    if (!ruleSet || text.empty() || std::uint32_t(text.length()) > limits().paragraphUnits)
        return result;
    const std::vector<linguistic2::SingleProofreadingError> errors = check(*ruleSet, text, locale);
    result.Errors = {errors.data(), static_cast<std::int32_t>(errors.size())};
    return result;
}

// Takes the rules in file order. Each one passes the trigram filter, is compiled on first need and
// is checked against the ignored rules; then every match goes through condition, span, suggestions
// and message. The caller must hold the linguistic mutex, since the matchers, the budget and the
// current rule set are shared between requests.
std::vector<linguistic2::SingleProofreadingError>
Zelvo::check(RuleSet& ruleSet, const UString& text, const lang::Locale& locale)
{
    const RuleFile& file = *ruleSet.file;
    const internal::TrigramFilter filter = internal::buildTrigramFilter(text);

    // The rule code's host calls see the running rule set only while this request runs.
    struct Running
    {
        RuleSet*& current;
        // Also runs when an exception leaves check(), so the pointer never outlasts the request.
        ~Running() { current = nullptr; }
    } running{_currentRuleSet};
    _currentRuleSet = &ruleSet;

    EvalContext context;
    context.ruleFile = &file;
    context.locale = hostLocale(locale);
    context.text = text;
    context.optionBits = &ruleSet.optionBits;
    context.host = this;
    // Matchers are kept between paragraphs and stay attached to this one member, so the budget is
    // restarted for each paragraph and not replaced.
    context.matchBudget = &_matchBudget;
    _matchBudget.start(limits().paragraphMatchSteps);

    // The matchers read the paragraph in place; it outlives every use in this request.
    const icu::UnicodeString paragraph(false, text.data(), text.length());
    std::vector<linguistic2::SingleProofreadingError> errors;
    for (std::uint32_t i = 0; i < file.ruleCount(); ++i)
    {
        // Past the paragraph's matching budget, as past the paragraph cap, no more rules run.
        if (_matchBudget.spent())
        {
            // std::exchange returns the old flag, so only the first overrun of a rule set is
            // logged. A count of 12 means that rules 0 to 11 had their turn, the last of them
            // perhaps cut short.
            if (!std::exchange(ruleSet.budgetSpentBefore, true))
                std::fprintf(stderr,
                             "zelvo: WRN a paragraph's matching budget ran out after %u of the "
                             "%u rules of \"%s\": the rules left are not run on it\n",
                             i, file.ruleCount(), file.displayName().toUtf8().cStr());
            break;
        }
        const RuleFile::Rule rule = file.rule(i);
        // Tested before compiling, so a rule whose trigram never turns up costs no pattern.
        if (rule.trigram != 0 && !filter[rule.trigram])
            continue;
        CompiledRule& compiled = ruleSet.compiledRules[i];
        if (!compiled.tried)
        {
            // Set before compiling, so a pattern that fails is not compiled again for each
            // paragraph; its matcher stays null and the rule is skipped from then on.
            compiled.tried = true;
            compiled.patternText = file.string(rule.pattern);
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            compiled.pattern.reset(icu::RegexPattern::compile(
                icuText(compiled.patternText.view()), rule.flags & ~CapitaliseFlag, where, status));
            if (U_FAILURE(status))
                compiled.pattern.reset();
            if (compiled.pattern)
            {
                compiled.matcher.reset(compiled.pattern->matcher(status));
                if (U_FAILURE(status) || !compiled.matcher ||
                    !applyMatchLimits(*compiled.matcher) || !_matchBudget.attach(*compiled.matcher))
                    compiled.matcher.reset();
            }
        }
        // The pattern text is the identifier, so rules with the same expression are ignored
        // together.
        if (!compiled.matcher || _ignoredRules.contains(compiled.patternText))
            continue;

        icu::RegexMatcher& match = *compiled.matcher;
        // Starts again from the beginning of the paragraph. ICU keeps a reference to the string
        // and no copy, so a kept matcher must be reset before its next use, once this paragraph is
        // gone.
        match.reset(paragraph);
        context.match = &match;
        UErrorCode status = U_ZERO_ERROR;
        // Each find is charged before it runs. A matching error ends only this rule; the outer
        // loop then decides whether the budget allows the next one.
        while (_matchBudget.spendOperation() && match.find(status) && U_SUCCESS(status))
        {
            if (rule.condition != 0 && !evaluate(context, file.code(rule.condition)).truth())
                continue;
            UErrorCode spanStatus = U_ZERO_ERROR;
            const auto group = static_cast<std::int32_t>(rule.spanGroup);
            const std::int32_t start = match.start(group, spanStatus);
            const std::int32_t end = match.end(group, spanStatus);
            // The start is -1 when the span group took no part in the match, and the status fails
            // when the pattern has no such group. An empty span passes.
            if (U_FAILURE(spanStatus) || start < 0 || end < start)
                continue;

            linguistic2::SingleProofreadingError error;
            error.ErrorStart = start;
            error.ErrorLength = end - start;
            error.ErrorType = ProofreadingErrorType;
            error.RuleIdentifier = compiled.patternText;

            // The test for a non-empty span must come before text[start], since an empty match at
            // the end of the paragraph has no unit there.
            const bool capitalise =
                (rule.flags & CapitaliseFlag) != 0 && end > start && u_isupper(text[start]);
            // Stays unset for the template "_", which means no suggestions at all. An empty
            // template is different: it gives one empty suggestion.
            std::optional<UString> suggestions;
            if (rule.suggestionCode != 0)
                suggestions = evaluate(context, file.code(rule.suggestionCode)).text;
            else if (const UString pattern = file.string(rule.suggestionTemplate);
                     pattern.view() != u"_")
                suggestions = internal::expandTemplate(pattern, match, file, rule);
            if (suggestions)
            {
                std::vector<UString> pieces = internal::splitAlternatives(*suggestions);
                if (capitalise)
                    for (UString& piece : pieces)
                        piece = internal::capitalizeSuggestion(piece, locale.Language);
                error.Suggestions = {pieces.data(), static_cast<std::int32_t>(pieces.size())};
            }

            // Applied after both branches, so messages computed by rule code get their line feeds
            // too.
            const UString message = withLineFeeds(
                rule.messageCode != 0 ? evaluate(context, file.code(rule.messageCode)).text
                                      : internal::expandTemplate(file.string(rule.messageTemplate),
                                                                 match, file, rule));
            const std::vector<UString> comments = internal::splitAlternatives(message);
            // "a|b|c" gives "a" as the short comment and "c" as the full one, with "b" dropped; a
            // message in one piece serves as both.
            error.ShortComment = trimmed(comments.front());
            error.FullComment = trimmed(comments.back());
            // A last piece that holds an address moves to a property, and the short comment takes
            // its place as the full one.
            if (error.FullComment.view().find(u"://") != std::u16string_view::npos)
            {
                beans::PropertyValue url;
                url.Name = u"FullCommentURL";
                url.Value = kemopp::Any(error.FullComment);
                error.Properties = {url};
                error.FullComment = error.ShortComment;
            }
            errors.push_back(std::move(error));
        }
    }
    return errors;
}

// The locale is not looked at: the rule is ignored for every language until resetIgnoreRules.
void Zelvo::ignoreRule(const UString& ruleIdentifier, const lang::Locale&)
{
    const auto lock = linguLock();
    _ignoredRules.insert(ruleIdentifier);
}

void Zelvo::resetIgnoreRules()
{
    const auto lock = linguLock();
    _ignoredRules.clear();
}

bool Zelvo::addLinguServiceEventListener(
    const Reference<linguistic2::XLinguServiceEventListener>& listener)
{
    return _eventListeners.add(listener);
}

bool Zelvo::removeLinguServiceEventListener(
    const Reference<linguistic2::XLinguServiceEventListener>& listener)
{
    return _eventListeners.remove(listener);
}

UString Zelvo::getServiceDisplayName(const lang::Locale& locale)
{
    const auto lock = linguLock();
    // Asking for a name can load the language's rule file; the plain name serves when there is
    // none.
    if (const RuleSet* ruleSet = findRuleSet(locale))
        return ruleSet->file->displayName();
    return u"Zelvo";
}

void Zelvo::configurationChanged()
{
    {
        // The inner block releases the mutex before the broadcast; a listener waiting on another
        // thread that needs the mutex would otherwise deadlock.
        const auto lock = linguLock();
        for (auto& [url, ruleSet] : _ruleSets)
            loadOptions(*ruleSet);
    }
    broadcastProofreadAgain();
}

void Zelvo::broadcastProofreadAgain()
{
    _eventListeners.broadcastProofreadAgain(static_cast<linguistic2::XProofreader*>(this));
}

} // namespace zelvo

KEMOPP_COMPONENT_FACTORY(lingucomponent_Zelvo_get_implementation)
{
    (void)context;
    (void)arguments;
    // The destructor is private, so the object is freed through its reference count, never by a
    // direct delete.
    return kemopp::acquired(new zelvo::Zelvo);
}
