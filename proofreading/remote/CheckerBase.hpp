// The base of the grammar checkers that ask an outside HTTP service. It implements the engine's
// proofreader interfaces and decides when a paragraph is sent: once per paragraph, for its
// first sentence, as one sentence. It keeps the answers of the last 10 distinct requests,
// sends no check request for 30 seconds after the server gave no answer at all, filters out
// the rules the user ignores, and watches its configuration node: a change there drops what
// it remembered and tells the engine's listeners to proofread again. The derived checker
// supplies the service: its switch, locales, request, reply parser, probe and names.
//
// Each checker plug-in compiles its own copy of this base (hidden), so two plug-ins share no
// state.
//
// Threads: the engine calls from any of its threads. Every field is guarded by the engine's
// process-wide linguistic mutex, held for short steps only: never while the configuration is
// read by `isEnabled`, `buildRequest` or `probeServer`, while a request is on the wire, while
// `parseResponse` runs, or while event listeners are called. So two threads may have two
// paragraphs on the wire at once, and both answers are cached.
//
// Nothing is logged. Exceptions of the component model raised by the derived operations (a
// configuration value of the wrong type) reach the engine.
#pragma once

#include "proofreading/CheckerListeners.hpp"
#include "proofreading/remote/ResultCache.hpp"

#include "platform/kemo/api/Configuration.hpp"
#include "platform/kemo/api/Document.hpp"
#include "platform/kemo/api/Linguistic.hpp"
#include "platform/kemo/engine/LinguisticHttp.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace lingucomponent::remote
{

class CheckerBase
    : public kemopp::WeakImplHelper<com::pelzeph::linguistic2::XProofreader,
                                    com::pelzeph::linguistic2::XLinguServiceEventBroadcaster,
                                    com::pelzeph::linguistic2::XServiceDisplayName,
                                    com::pelzeph::lang::XServiceInfo,
                                    com::pelzeph::beans::XPropertyAccess>
{
public:
    using Locale = com::pelzeph::lang::Locale;
    using PropertyValue = com::pelzeph::beans::PropertyValue;
    using UString = kvt::UString;

    /// How long no check request is sent after the server gave no answer at all.
    static constexpr std::int64_t QuietNanoseconds = 30'000'000'000;
    /// The error text of a request held back in that time.
    static constexpr const char* NotAskedText = "not asked: the server did not answer a moment ago";

    /// Whether the checker may be used now; reads the configuration (called without the lock).
    virtual bool isEnabled() = 0;
    /// The BCP 47 tags the checker serves.
    virtual std::vector<UString> getCheckerLocales() = 0;
    /// The check request for the paragraph; none: nothing is sent.
    virtual std::optional<linguistic::http::Request> buildRequest(const UString& text,
                                                                  const Locale& locale) = 0;
    /// The errors of a reply, in UTF-16 code units of `text`; none when the reply is unreadable
    /// (it is then not cached, and the paragraph gets no errors).
    virtual std::optional<Errors> parseResponse(const std::string& body, const UString& text,
                                                const Locale& locale) = 0;
    /// Asks the server: the property values reported while the checker is enabled.
    virtual kemopp::Sequence<PropertyValue> probeServer() = 0;
    /// Runs under the lock after a configuration change reset the base's state.
    virtual void onConfigurationReset() {}

    // XSupportedLocales and XProofreader.
    kemopp::Sequence<Locale> getLocales() override;
    bool hasLocale(const Locale& locale) override;
    bool isSpellChecker() override { return false; }
    com::pelzeph::linguistic2::ProofreadingResult
    doProofreading(const UString& documentIdentifier, const UString& text, const Locale& locale,
                   std::int32_t startOfSentence, std::int32_t suggestedBehindEndOfSentence,
                   const kemopp::Sequence<PropertyValue>& properties) override;
    void ignoreRule(const UString& ruleIdentifier, const Locale& locale) override;
    void resetIgnoreRules() override;

    // XLinguServiceEventBroadcaster.
    bool addLinguServiceEventListener(
        const kemopp::Reference<com::pelzeph::linguistic2::XLinguServiceEventListener>& listener)
        override;
    bool removeLinguServiceEventListener(
        const kemopp::Reference<com::pelzeph::linguistic2::XLinguServiceEventListener>& listener)
        override;

    // XServiceInfo (the implementation name and the display name come from the checker).
    bool supportsService(const UString& name) override
    {
        return kemopp::supportsService(this, name);
    }
    kemopp::Sequence<UString> getSupportedServiceNames() override
    {
        return {UString(u"com.pelzeph.linguistic2.Proofreader")};
    }

    // XPropertyAccess.
    kemopp::Sequence<PropertyValue> getPropertyValues() override;
    void setPropertyValues(const kemopp::Sequence<PropertyValue>&) override {}

    /// The configuration changed: drops the locales, the quiet period and the cached answers,
    /// then tells the event listeners to proofread again. Called by the configuration listener
    /// on the configuration's thread, without the lock.
    void onConfigurationChange();

protected:
    explicit CheckerBase(UString configNodePath) : _configNodePath(std::move(configNodePath)) {}
    ~CheckerBase() override;

private:
    /// Opens the configuration node and registers the listener, once per checker whatever the
    /// outcome; the lock held.
    void ensureListener();
    /// The only sender of check requests: holds back during the quiet period, starts one when
    /// no HTTP answer came.
    linguistic::http::Response postRequest(const linguistic::http::Request& request);
    void broadcastProofreadAgain();

    const UString _configNodePath;
    bool _listening = false;
    kemopp::Reference<com::pelzeph::container::XNameAccess> _configAccess;
    kemopp::Reference<com::pelzeph::util::XChangesListener> _changesListener;
    std::vector<Locale> _localeCache;
    ResultCache _resultCache;
    std::set<UString> _ignoredRules;
    proofreading::EventListeners _eventListeners;
    /// kvs_getMonotonicNanoseconds before which no check request is sent.
    std::int64_t _quietUntil = 0;
};

// Helpers of the derived checkers' reply parsers.

/// The errors a reply parser keeps for one paragraph, in the reply's order: an exact duplicate
/// of an error kept is left out, and no more are kept than the paragraph has code units (16 at
/// least), since one reply could otherwise hold hundreds of thousands for a short paragraph,
/// and the list is cached. Such a reply is no plausible answer, so reading it stops once the
/// list is full or eight times as many positions were read.
class ParagraphErrors
{
public:
    explicit ParagraphErrors(const kvt::UString& paragraph);

    /// Whether the parser should read one more position of the reply; counts it as read.
    [[nodiscard]] bool readAnother();
    /// Keeps `error` unless an equal one is kept already.
    void add(com::pelzeph::linguistic2::SingleProofreadingError error);
    Errors take() { return std::move(_errors); }

private:
    std::size_t _cap;
    std::size_t _unread;
    Errors _errors;
    std::unordered_set<std::u16string> _kept; // the identities of the errors kept
};

/// A property value with handle 0 and the state of a direct value.
com::pelzeph::beans::PropertyValue propertyValue(const char16_t* name, kemopp::Any value);

/// Appends the property "LineColor" (0xRRGGBB) to the error's properties.
void addLineColor(com::pelzeph::linguistic2::SingleProofreadingError& error, std::int32_t color);
/// Appends the property "FullCommentURL".
void addFullCommentURL(com::pelzeph::linguistic2::SingleProofreadingError& error,
                       const kvt::UString& url);
/// Replaces the suggestions with the texts of the node's first 10 children: each child's own
/// text, or with `key` the text at that path inside it (empty when missing); UTF-8 decoded.
void fillSuggestions(com::pelzeph::linguistic2::SingleProofreadingError& error,
                     const boost::property_tree::ptree& node,
                     const std::optional<std::string>& key = std::nullopt);

/// The text at `path` of `node` ("." separates steps), empty when missing.
std::string textAt(const boost::property_tree::ptree& node, const std::string& path);
/// The integer at `path` of `node` when its text is wholly a decimal integer.
std::optional<std::int32_t> integerAt(const boost::property_tree::ptree& node,
                                      const std::string& path);

} // namespace lingucomponent::remote
