// The remote checker base: the locale list, proofreading with its cache, quiet period and
// ignored rules, the event listeners, the properties, and the reply parsers' helpers.

#include "proofreading/remote/CheckerBase.hpp"

#include "platform/kemo/kvs/time.h"

#include <algorithm>
#include <mutex>

using kemopp::Any;
using kemopp::Reference;
using kemopp::Sequence;
using kvt::UString;
using namespace com::pelzeph;

namespace lingucomponent::remote
{

namespace
{

// Decides whether a paragraph's errors come from the cache, from the server or not at all.
// `doProofreading` gets a request from the derived checker, looks its body up in the cache, and on
// a miss sends it through `postRequest` and lets the derived checker parse the reply; ignored
// rules are filtered out last. The lock is taken in short blocks around shared state and released
// before the network is used, so state may change between two blocks. `ParagraphErrors` and the
// free functions serve the parsers.
constexpr std::size_t MaxSuggestions = 10;

// The mutex is recursive, so code holding it may call functions that take it again. The result
// must be kept in a named variable; a discarded one unlocks at once.
std::unique_lock<std::recursive_mutex> linguLock()
{
    return std::unique_lock<std::recursive_mutex>(linguistic::GetLinguMutex());
}

void appendProperty(linguistic2::SingleProofreadingError& error, beans::PropertyValue value)
{
    std::vector<beans::PropertyValue> all(error.Properties.begin(), error.Properties.end());
    all.push_back(std::move(value));
    error.Properties = {all.data(), static_cast<std::int32_t>(all.size())};
}

} // namespace

Sequence<lang::Locale> CheckerBase::getLocales()
{
    const auto lock = linguLock();
    ensureListener();
    // An empty cache means not yet asked, so a checker that reports no locales is asked again at
    // each call.
    if (_localeCache.empty())
        for (const UString& tag : getCheckerLocales())
            _localeCache.push_back(LanguageTag::convertToLocale(tag, false));
    return {_localeCache.data(), static_cast<std::int32_t>(_localeCache.size())};
}

bool CheckerBase::hasLocale(const lang::Locale& locale)
{
    if (!isEnabled())
        return false;
    const Sequence<lang::Locale> locales = getLocales();
    return std::any_of(locales.begin(), locales.end(),
                       [&locale](const lang::Locale& known)
                       {
                           return known.Language == locale.Language &&
                                  known.Country == locale.Country &&
                                  known.Variant == locale.Variant;
                       });
}

linguistic2::ProofreadingResult
CheckerBase::doProofreading(const UString& documentIdentifier, const UString& text,
                            const lang::Locale& locale, std::int32_t startOfSentence,
                            std::int32_t suggestedBehindEndOfSentence,
                            const Sequence<beans::PropertyValue>&)
{
    linguistic2::ProofreadingResult result;
    result.DocumentIdentifier = documentIdentifier;
    result.Text = text;
    result.Locale = locale;
    result.StartOfSentencePosition = startOfSentence;
    result.BehindEndOfSentencePosition = suggestedBehindEndOfSentence;
    result.StartOfNextSentencePosition = suggestedBehindEndOfSentence;
    result.Proofreader = static_cast<linguistic2::XProofreader*>(this);
    // A paragraph is checked once, as a whole, when the engine asks for its first sentence.
    if (text.empty() || startOfSentence != 0)
        return result;
    // Set before any early return below, so the engine moves on even if the check fails. For 120
    // units with a suggested end of 40, the result covers 0 to 120 and the next sentence starts at
    // 120.
    result.BehindEndOfSentencePosition = result.StartOfNextSentencePosition = text.length();
    {
        // Done before the enabled test, so that a checker that is switched off still hears of
        // being switched on.
        const auto lock = linguLock();
        ensureListener();
    }
    if (!isEnabled())
        return result;
    const std::optional<linguistic::http::Request> request = buildRequest(text, locale);
    if (!request)
        return result;

    // Requests with equal bodies share one answer, so whatever changes the answer for a given
    // server has to be in the body. `get` takes the lock itself.
    std::optional<Errors> errors = _resultCache.get(request->body);
    if (!errors)
    {
        const linguistic::http::Response response = postRequest(*request);
        if (!response.ok || response.status != 200 || response.body.empty())
            return result;
        errors = parseResponse(response.body, text, locale);
        // An answer that does not parse (a proxy's page, a cut reply) is asked for again.
        if (!errors)
            return result;
        // `put` relies on the caller's lock. The list is stored before the filter below, so a
        // rule's errors can come back from the cache after `resetIgnoreRules`, without a new
        // request.
        const auto lock = linguLock();
        _resultCache.put(request->body, *errors);
    }
    {
        const auto lock = linguLock();
        if (!_ignoredRules.empty())
            std::erase_if(*errors, [this](const linguistic2::SingleProofreadingError& error)
                          { return _ignoredRules.contains(error.RuleIdentifier); });
    }
    result.Errors = {errors->data(), static_cast<std::int32_t>(errors->size())};
    return result;
}

linguistic::http::Response CheckerBase::postRequest(const linguistic::http::Request& request)
{
    {
        const auto lock = linguLock();
        // After a failure at second 100 requests are held back until second 130; one made exactly
        // then is sent.
        if (kvs_getMonotonicNanoseconds() < _quietUntil)
        {
            linguistic::http::Response held;
            held.error = NotAskedText;
            return held;
        }
    }
    linguistic::http::Response response = linguistic::http::post(request);
    // Status 0 means that no HTTP answer came. A server that answers with an error status does not
    // start the quiet period.
    if (!response.ok && response.status == 0)
    {
        const auto lock = linguLock();
        _quietUntil = kvs_getMonotonicNanoseconds() + QuietNanoseconds;
    }
    return response;
}

void CheckerBase::ignoreRule(const UString& ruleIdentifier, const lang::Locale&)
{
    // The locale is not used, so a rule is ignored in all of them. An empty identifier is refused
    // because it would hide every error that came without a rule.
    const auto lock = linguLock();
    if (!ruleIdentifier.empty())
        _ignoredRules.insert(ruleIdentifier);
}

void CheckerBase::resetIgnoreRules()
{
    const auto lock = linguLock();
    _ignoredRules.clear();
}

bool CheckerBase::addLinguServiceEventListener(
    const Reference<linguistic2::XLinguServiceEventListener>& listener)
{
    return _eventListeners.add(listener);
}

bool CheckerBase::removeLinguServiceEventListener(
    const Reference<linguistic2::XLinguServiceEventListener>& listener)
{
    return _eventListeners.remove(listener);
}

Sequence<beans::PropertyValue> CheckerBase::getPropertyValues()
{
    if (isEnabled())
        return probeServer();
    return {propertyValue(u"IsReachable", Any(false))};
}

beans::PropertyValue propertyValue(const char16_t* name, Any value)
{
    beans::PropertyValue made;
    made.Name = name;
    made.Handle = 0;
    made.Value = std::move(value);
    made.State = beans::PropertyState::DirectValue;
    return made;
}

void addLineColor(linguistic2::SingleProofreadingError& error, std::int32_t color)
{
    appendProperty(error, propertyValue(u"LineColor", Any(color)));
}

void addFullCommentURL(linguistic2::SingleProofreadingError& error, const UString& url)
{
    appendProperty(error, propertyValue(u"FullCommentURL", Any(url)));
}

namespace
{

/// Appends `text` with its length first, so that no two different lists of texts give the
/// same identity.
void appendText(std::u16string& identity, std::u16string_view text)
{
    // The texts "ab", "c" give 0 2 a b 0 1 c, while "a", "bc" give 0 1 a 0 2 b c; without the
    // lengths both would read abc.
    identity += static_cast<char16_t>(text.size() >> 16);
    identity += static_cast<char16_t>(text.size() & 0xFFFF);
    identity += text;
}

void appendNumber(std::u16string& identity, std::int32_t number)
{
    const auto bits = static_cast<std::uint32_t>(number);
    identity += static_cast<char16_t>(bits >> 16);
    identity += static_cast<char16_t>(bits & 0xFFFF);
}

/// Every field of the error, for telling exact duplicates apart (the properties the parsers
/// set hold a number or a text).
std::u16string identityOf(const linguistic2::SingleProofreadingError& error)
{
    std::u16string identity;
    appendNumber(identity, error.ErrorStart);
    appendNumber(identity, error.ErrorLength);
    appendNumber(identity, error.ErrorType);
    appendText(identity, error.RuleIdentifier.view());
    appendText(identity, error.ShortComment.view());
    appendText(identity, error.FullComment.view());
    appendNumber(identity, error.Suggestions.getLength());
    for (const UString& suggestion : error.Suggestions)
        appendText(identity, suggestion.view());
    appendNumber(identity, error.Properties.getLength());
    for (const beans::PropertyValue& property : error.Properties)
    {
        appendText(identity, property.Name.view());
        // Both forms are written for each property; the one it does not hold adds 0 or an empty
        // text, so the layout stays the same.
        appendNumber(identity, property.Value.getOr(std::int32_t(0)));
        appendText(identity, property.Value.getOr(UString()).view());
    }
    return identity;
}

} // namespace

// A paragraph of 5 units keeps up to 16 errors and reads up to 128 positions; one of 200 units,
// 200 and 1600. `_cap` must stay declared before `_unread`, which is computed from it.
ParagraphErrors::ParagraphErrors(const UString& paragraph)
    : _cap(std::max<std::size_t>(static_cast<std::size_t>(paragraph.length()), 16)),
      _unread(_cap * 8)
{
}

bool ParagraphErrors::readAnother()
{
    if (_errors.size() >= _cap || _unread == 0)
        return false;
    --_unread;
    return true;
}

void ParagraphErrors::add(linguistic2::SingleProofreadingError error)
{
    // The identity is taken before the error is moved away. With the list full, the first test
    // spares building it.
    if (_errors.size() < _cap && _kept.insert(identityOf(error)).second)
        _errors.push_back(std::move(error));
}

void fillSuggestions(linguistic2::SingleProofreadingError& error,
                     const boost::property_tree::ptree& node, const std::optional<std::string>& key)
{
    std::vector<UString> suggestions;
    for (const auto& [name, child] : node)
    {
        if (suggestions.size() == MaxSuggestions)
            break;
        suggestions.push_back(UString::fromUtf8(key ? textAt(child, *key) : child.data()));
    }
    error.Suggestions = {suggestions.data(), static_cast<std::int32_t>(suggestions.size())};
}

std::string textAt(const boost::property_tree::ptree& node, const std::string& path)
{
    return node.get<std::string>(path, std::string());
}

std::optional<std::int32_t> integerAt(const boost::property_tree::ptree& node,
                                      const std::string& path)
{
    // Text such as "12abc", or a number beyond 32 bits such as 3000000000, gives no value instead
    // of a cut one.
    if (const auto value = node.get_optional<std::int32_t>(path))
        return *value;
    return std::nullopt;
}

} // namespace lingucomponent::remote
