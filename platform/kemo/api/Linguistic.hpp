// The engine's linguistic interfaces as proofreading components implement and call them
// (proofreaders, spell checkers, number texts, their events), with the engine helpers they use:
// the process-wide linguistic mutex, language tags and the engine's language allow-list.
#pragma once

#include "platform/kemo/api/Core.hpp"
#include "platform/kemo/api/Document.hpp"

#include <mutex>

namespace com::pelzeph::linguistic2 // NOLINT(readability-identifier-naming): the module's name
{

/// One error that a proofreader found, in UTF-16 code units of the paragraph.
struct KVBOV_API SingleProofreadingError
{
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.SingleProofreadingError";
    std::int32_t ErrorStart = 0;
    std::int32_t ErrorLength = 0;
    std::int32_t ErrorType = 0; // 2: proofreading
    kvt::UString RuleIdentifier;
    kvt::UString ShortComment;
    kvt::UString FullComment;
    kemopp::Sequence<kvt::UString> Suggestions;
    kemopp::Sequence<beans::PropertyValue> Properties;
};

class XProofreader;

struct KVBOV_API ProofreadingResult
{
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.ProofreadingResult";
    kvt::UString DocumentIdentifier;
    kemopp::Reference<tzn::kemo::XInterface> FlatParagraph;
    kvt::UString Text;
    lang::Locale Locale;
    std::int32_t StartOfSentencePosition = 0;
    std::int32_t BehindEndOfSentencePosition = 0;
    std::int32_t StartOfNextSentencePosition = 0;
    kemopp::Sequence<SingleProofreadingError> Errors;
    kemopp::Sequence<beans::PropertyValue> Properties;
    kemopp::Reference<XProofreader> Proofreader;
};

/// A linguistic service's event; Event holds flags (8: proofread again).
struct KVBOV_API LinguServiceEvent : lang::EventObject
{
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.LinguServiceEvent";
    std::int16_t Event = 0;
};

namespace LinguServiceEventFlags // NOLINT(readability-identifier-naming): the engine's name
{
constexpr std::int16_t ProofreadAgain = 8;
}

class KVBOV_API XSupportedLocales : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.XSupportedLocales";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Sequence<lang::Locale> getLocales() = 0;
    virtual bool hasLocale(const lang::Locale& locale) = 0;

protected:
    ~XSupportedLocales() = default;
};

class KVBOV_API XProofreader : public XSupportedLocales
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.XProofreader";
    using Base = XSupportedLocales;
    virtual bool isSpellChecker() = 0;
    virtual ProofreadingResult
    doProofreading(const kvt::UString& documentIdentifier, const kvt::UString& text,
                   const lang::Locale& locale, std::int32_t startOfSentence,
                   std::int32_t suggestedBehindEndOfSentence,
                   const kemopp::Sequence<beans::PropertyValue>& properties) = 0;
    virtual void ignoreRule(const kvt::UString& ruleIdentifier, const lang::Locale& locale) = 0;
    virtual void resetIgnoreRules() = 0;

protected:
    ~XProofreader() = default;
};

class KVBOV_API XLinguServiceEventListener : public lang::XEventListener
{
public:
    static constexpr const char16_t* typeName =
        u"com.pelzeph.linguistic2.XLinguServiceEventListener";
    using Base = lang::XEventListener;
    virtual void processLinguServiceEvent(const LinguServiceEvent& event) = 0;

protected:
    ~XLinguServiceEventListener() = default;
};

class KVBOV_API XLinguServiceEventBroadcaster : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName =
        u"com.pelzeph.linguistic2.XLinguServiceEventBroadcaster";
    using Base = tzn::kemo::XInterface;
    virtual bool
    addLinguServiceEventListener(const kemopp::Reference<XLinguServiceEventListener>& listener) = 0;
    virtual bool removeLinguServiceEventListener(
        const kemopp::Reference<XLinguServiceEventListener>& listener) = 0;

protected:
    ~XLinguServiceEventBroadcaster() = default;
};

class KVBOV_API XServiceDisplayName : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.XServiceDisplayName";
    using Base = tzn::kemo::XInterface;
    virtual kvt::UString getServiceDisplayName(const lang::Locale& locale) = 0;

protected:
    ~XServiceDisplayName() = default;
};

class KVBOV_API XSpellAlternatives : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.XSpellAlternatives";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Sequence<kvt::UString> getAlternatives() = 0;

protected:
    ~XSpellAlternatives() = default;
};

class KVBOV_API XSpellChecker : public XSupportedLocales
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.XSpellChecker";
    using Base = XSupportedLocales;
    virtual bool isValid(const kvt::UString& word, const lang::Locale& locale,
                         const kemopp::Sequence<beans::PropertyValue>& properties) = 0;
    /// The alternatives for `word`, or null when it has none. The engine's spell checker also
    /// takes morphological queries here ("<?xml?><query type='…'>…", "_word").
    virtual kemopp::Reference<XSpellAlternatives>
    spell(const kvt::UString& word, const lang::Locale& locale,
          const kemopp::Sequence<beans::PropertyValue>& properties) = 0;

protected:
    ~XSpellChecker() = default;
};

class KVBOV_API XNumberText : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.linguistic2.XNumberText";
    using Base = tzn::kemo::XInterface;
    virtual kvt::UString getNumberText(const kvt::UString& text, const lang::Locale& locale) = 0;

protected:
    ~XNumberText() = default;
};

} // namespace com::pelzeph::linguistic2

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace linguistic
{
/// The process-wide mutex that linguistic components serialise on (recursive).
KVBOV_API std::recursive_mutex& GetLinguMutex();
} // namespace linguistic

/// BCP 47 language tags and locales, converted plainly and deterministically: a tag is
/// "language[-country][-variant]", a locale the parts of its tag (the second part is the country
/// when it has two letters or three digits, else it starts the variant). The empty locale and
/// the empty tag stand for the system locale, "en-US" here; with `resolveSystem` false they stay
/// empty.
class KVBOV_API LanguageTag
{
public:
    explicit LanguageTag(const com::pelzeph::lang::Locale& locale) : _locale(locale) {}

    kvt::UString getBcp47(bool resolveSystem = true) const
    {
        return convertToBcp47(_locale, resolveSystem);
    }

    static kvt::UString convertToBcp47(const com::pelzeph::lang::Locale& locale,
                                       bool resolveSystem = true);
    static com::pelzeph::lang::Locale convertToLocale(const kvt::UString& tag,
                                                      bool resolveSystem = true);

private:
    com::pelzeph::lang::Locale _locale;
};

namespace comphelper::TVKit
{
/// Whether the engine offers the language `tag` (BCP 47): every tag unless tests set an
/// allow-list (KemoTestControl.hpp).
KVBOV_API bool isAllowlistedLanguage(const kvt::UString& tag);
/// The language the engine kit runs in: "en-US" unless tests set another.
KVBOV_API LanguageTag getLanguageTag();
} // namespace comphelper::TVKit

// NOLINTEND(readability-identifier-naming)
