// The rule-based grammar checker of the plug-in zelvoov: a proofreader component that the
// engine creates through `lingucomponent_Zelvo_get_implementation` and hands one paragraph at a
// time. Its rules come from the compiled rule files (RuleFile.hpp) of
// "$BRAND_BASE_DIR/share/zelvo", one file per language; each rule is an ICU regular
// expression run over the whole paragraph, with a condition, a suggestion and a message that
// the rule engine (RuleEngine.hpp) computes. The checker is the engine's `Host` too: spell
// checking, morphology, measurements and numbers in words for rule code.
//
// Threads: the engine calls from any of its threads. Every operation that touches the
// checker's state, and each whole proofreading call, holds the engine's process-wide
// linguistic mutex (`linguistic::GetLinguMutex`), so one paragraph is checked at a time; the
// service names, the spell-checker test and the type information take no lock. Listeners are
// called without the lock: the configuration's listener takes it itself on the configuration's
// thread, and the proofread-again broadcast lets go of it first.
//
// Each paragraph's check has one budget of matching (Limits::paragraphMatchSteps) for every
// match of its rules and of their code; once it is spent the rules left are not run, and the
// first time that happens to a rule file one line says so on standard error. Nothing else is
// logged. Bad rules, missing files and failing services give empty results; only
// std::bad_alloc is raised.
#pragma once

#include "proofreading/CheckerListeners.hpp"
#include "proofreading/zelvo/Host.hpp"
#include "proofreading/zelvo/Limits.hpp"
#include "proofreading/zelvo/RuleFile.hpp"

#include "platform/kemo/api/Configuration.hpp"
#include "platform/kemo/api/Linguistic.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <unicode/regex.h>

namespace zelvo
{

/// One rule's compiled pattern, made the first time the rule is tried.
struct CompiledRule
{
    std::unique_ptr<icu::RegexPattern> pattern;
    std::unique_ptr<icu::RegexMatcher> matcher;
    /// The rule's regular expression, also its identifier in errors and in ignoreRule.
    kvt::UString patternText;
    bool tried = false;
};

/// The checker's state for one rule file, kept from its first use to the checker's end.
struct RuleSet
{
    std::shared_ptr<const RuleFile> file;
    /// One bit per option of the file: its default, overlaid with the configuration.
    std::vector<bool> optionBits;
    std::vector<CompiledRule> compiledRules;
    /// The compiled regular-expression lists (Host::regexMatcher), by list index.
    std::vector<std::unique_ptr<icu::RegexMatcher>> listMatchers;
    /// Whether a check with these rules has run out of its matching budget yet.
    bool budgetSpentBefore = false;
};

class Zelvo final
    : public kemopp::WeakImplHelper<com::pelzeph::linguistic2::XProofreader,
                                    com::pelzeph::linguistic2::XLinguServiceEventBroadcaster,
                                    com::pelzeph::linguistic2::XServiceDisplayName,
                                    com::pelzeph::lang::XServiceInfo>,
      public Host
{
public:
    using Locale = com::pelzeph::lang::Locale;
    using UString = kvt::UString;

    Zelvo() = default;

    // XSupportedLocales and XProofreader.
    kemopp::Sequence<Locale> getLocales() override;
    bool hasLocale(const Locale& locale) override;
    bool isSpellChecker() override { return false; }
    com::pelzeph::linguistic2::ProofreadingResult
    doProofreading(const UString& documentIdentifier, const UString& text, const Locale& locale,
                   std::int32_t startOfSentence, std::int32_t suggestedBehindEndOfSentence,
                   const kemopp::Sequence<com::pelzeph::beans::PropertyValue>& properties) override;
    void ignoreRule(const UString& ruleIdentifier, const Locale& locale) override;
    void resetIgnoreRules() override;

    // XLinguServiceEventBroadcaster.
    bool addLinguServiceEventListener(
        const kemopp::Reference<com::pelzeph::linguistic2::XLinguServiceEventListener>& listener)
        override;
    bool removeLinguServiceEventListener(
        const kemopp::Reference<com::pelzeph::linguistic2::XLinguServiceEventListener>& listener)
        override;

    // XServiceDisplayName and XServiceInfo.
    UString getServiceDisplayName(const Locale& locale) override;
    UString getImplementationName() override { return u"tzn.lingu.Zelvo"; }
    bool supportsService(const UString& name) override
    {
        return kemopp::supportsService(this, name);
    }
    kemopp::Sequence<UString> getSupportedServiceNames() override
    {
        return {UString(u"com.pelzeph.linguistic2.Proofreader")};
    }

    // Host (the rule engine's services).
    bool spell(const zelvo::Locale& locale, const UString& word) override;
    UString morph(const zelvo::Locale& locale, const UString& word, const UString& pattern,
                  bool all, bool partOnly) override;
    UString measurement(const UString& number, const UString& from, const UString& to,
                        const UString& unitText, const UString& decimalSeparator,
                        const UString& groupSeparator, bool fractions) override;
    std::vector<UString> stem(const zelvo::Locale& locale, const UString& word) override;
    std::vector<UString> generate(const zelvo::Locale& locale, const UString& word,
                                  const UString& example) override;
    UString suggest(const zelvo::Locale& locale, const UString& word) override;
    UString numberText(const UString& number, const UString& languageTag) override;
    icu::RegexMatcher* regexMatcher(std::uint32_t list) override;

    /// Re-reads the options of every loaded rule set (under the linguistic mutex), then tells
    /// the event listeners to proofread again. Called by the configuration listener on the
    /// configuration's thread, without the mutex.
    void configurationChanged();

private:
    ~Zelvo() override;

    using CacheKey = std::pair<UString, UString>; // (BCP 47 tag, word)

    /// Checks the paragraph with the rules of `ruleSet`: the errors, grouped by rule.
    std::vector<com::pelzeph::linguistic2::SingleProofreadingError>
    check(RuleSet& ruleSet, const UString& text, const Locale& locale);
    /// Sends the proofread-again event to a copy of the listeners, without the lock.
    void broadcastProofreadAgain();

    // Rule files and configuration (ZelvoRuleSets.cpp); the mutex held.
    void scanRuleFiles();
    RuleSet* findRuleSet(const Locale& locale);
    void loadOptions(RuleSet& ruleSet);

    // The services behind Host (ZelvoServices.cpp).
    std::vector<UString> spellQuery(const zelvo::Locale& locale, const UString& query);
    const std::vector<UString>& wordAnalyses(const zelvo::Locale& locale, const UString& word);
    icu::RegexMatcher* morphPattern(const UString& pattern);

    RuleSet* _currentRuleSet = nullptr;
    /// The running check's matching; every matcher of the checker is attached to it.
    MatchBudget _matchBudget;

    kemopp::Reference<com::pelzeph::linguistic2::XSpellChecker> _spellChecker;
    bool _spellCheckerLookedUp = false;
    std::map<CacheKey, std::vector<UString>> _analysesCache;
    std::map<CacheKey, std::vector<UString>> _stemCache;
    std::map<CacheKey, UString> _suggestCache;
    kemopp::Reference<com::pelzeph::linguistic2::XNumberText> _numberTextService;
    bool _numberTextLookedUp = false;
    std::map<UString, std::unique_ptr<icu::RegexMatcher>> _morphPatterns;

    kemopp::Reference<com::pelzeph::container::XNameAccess> _configAccess;
    kemopp::Reference<com::pelzeph::util::XChangesListener> _changesListener;
    proofreading::EventListeners _eventListeners;

    bool _scanned = false;
    std::map<UString, UString> _languageFiles; // BCP 47 tag -> rule file URL
    std::vector<Locale> _locales;
    std::map<UString, std::unique_ptr<RuleSet>> _ruleSets; // by rule file URL
    std::set<UString> _ignoredRules;
};

/// The configuration's listener: tells its checker of every change below the SentenceChecking
/// node. It holds the checker weakly, so the configuration may keep it after the checker went.
using ConfigurationListener = proofreading::ChangesListener<Zelvo, &Zelvo::configurationChanged>;

namespace internal
{

/// The parts of the checker's text handling that do not need a checker.

/// 8,192 bits; bit ((c0 × 131 + c1) × 131 + c2) mod 8191 + 1 is set for every three code units
/// of the paragraph lower-cased with the root locale.
using TrigramFilter = std::vector<bool>;
TrigramFilter buildTrigramFilter(const kvt::UString& paragraph);

/// The template with its escapes: \1 to \99 (two digits at most), \g<n> and \g<name> (the
/// rule's named groups), \\, \n, \r, \t; any other escaped unit stands for itself.
kvt::UString expandTemplate(const kvt::UString& text, icu::RegexMatcher& match,
                            const RuleFile& file, const RuleFile::Rule& rule);

/// The pieces between "|" and line feeds, empty ones included.
std::vector<kvt::UString> splitAlternatives(const kvt::UString& text);

/// The first unit upper-cased and the rest lower-cased, with 'i' as U+0130 for "tr" and "az"
/// and "ij" as "IJ" for "nl".
kvt::UString capitalizeSuggestion(const kvt::UString& text, const kvt::UString& language);

} // namespace internal

} // namespace zelvo
