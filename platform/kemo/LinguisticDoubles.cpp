// The linguistic doubles for tests (KemoTestControl.hpp): a spell checker that takes the
// engine's morphological queries, parsing their XML as the engine's would, and a number-text
// service, both answering from a script and writing down what they were asked.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Linguistic.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>

#include <mutex>

using kemopp::Reference;
using kemopp::Sequence;
using kvt::UString;
using namespace com::pelzeph;

namespace
{

// Test doubles for spelling and number texts, which answer from one shared script and log their
// queries in one shared record, both guarded by one mutex. installLinguisticDoublesForTest stores
// the script, clears the record and registers factories that count the objects they make. A query
// locks the mutex, writes itself to the record, throws if its word is the scripted failing one,
// and only then looks up its answer. linguisticRecordForTest hands the log back to the test.
std::mutex mutex;
kemotest::LinguisticScript script;
kemotest::LinguisticRecord record;

constexpr std::u16string_view XmlPrefix = u"<?xml?>";

/// The script's key of a spell query (see KemoTestControl.hpp); empty when its XML is not well
/// formed or not a query. Built by appending: GCC 12 warns falsely of overlaps in operator+.
std::u16string keyOf(std::u16string_view query)
{
    // Queries without the prefix are plain words: "_word" gives "suggest:word" and "word" gives
    // "spell:word".
    if (!query.starts_with(XmlPrefix))
    {
        const bool suggest = query.starts_with(u"_");
        std::u16string key = suggest ? u"suggest:" : u"spell:";
        key.append(suggest ? query.substr(1) : query);
        return key;
    }
    try
    {
        // The prefix has to go before parsing, since an XML declaration without a version is not
        // well formed.
        const UString body(query.substr(XmlPrefix.size()));
        Poco::XML::DOMParser parser;
        const Poco::AutoPtr<Poco::XML::Document> document =
            parser.parseString(std::string(body.toUtf8().view()));
        const Poco::XML::Element* root = document->documentElement();
        if (!root || root->nodeName() != "query")
            return {};
        std::string key = root->getAttribute("type");
        // Finds word elements at any depth, in document order. A query of type "t" with the words
        // "a" and "b" gives the key "t:a:b". The AutoPtr releases the list, which the caller owns.
        const Poco::AutoPtr<Poco::XML::NodeList> words = root->getElementsByTagName("word");
        for (unsigned long i = 0; i < words->length(); ++i)
            key.append(":").append(words->item(i)->innerText());
        return std::u16string(UString::fromUtf8(key).view());
    }
    catch (const Poco::Exception&)
    {
        return {};
    }
}

// Reads the script, so the caller must hold the mutex. Callers record the query first, so that a
// failing one is logged too. An empty throwingWord turns the failure off.
void throwFor(const UString& word)
{
    if (!script.throwingWord.empty() && word.view() == script.throwingWord)
        throw tzn::kemo::RuntimeException(UString(u"the double fails for this word"));
}

class Alternatives : public kemopp::WeakImplHelper<linguistic2::XSpellAlternatives>
{
public:
    explicit Alternatives(const std::vector<std::u16string>& items)
        : _items(items.begin(), items.end())
    {
    }
    Sequence<UString> getAlternatives() override
    {
        return {_items.data(), static_cast<std::int32_t>(_items.size())};
    }

private:
    // Own copies, so that the answers outlive the lock and a later change of script.
    std::vector<UString> _items;
};

class SpellCheckerDouble : public kemopp::WeakImplHelper<linguistic2::XSpellChecker>
{
public:
    Sequence<lang::Locale> getLocales() override { return {}; }
    // Accepts every locale; the locale plays no part in the answers of isValid or spell.
    bool hasLocale(const lang::Locale&) override { return true; }
    bool isValid(const UString& word, const lang::Locale&,
                 const Sequence<beans::PropertyValue>&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        record.validityChecks.emplace_back(word.view());
        throwFor(word);
        return script.validWords.contains(std::u16string(word.view()));
    }
    Reference<linguistic2::XSpellAlternatives> spell(const UString& word, const lang::Locale&,
                                                     const Sequence<beans::PropertyValue>&) override
    {
        // Parsed before locking, as keyOf touches no shared state.
        const std::u16string key = keyOf(word.view());
        std::lock_guard<std::mutex> lock(mutex);
        record.spellQueries.push_back({std::u16string(word.view()), key});
        throwFor(word);
        const auto it = script.alternatives.find(key);
        // An empty key, from XML that could not be read, gets no answer even if the script has an
        // entry for it. The query is already in the record by then.
        if (key.empty() || it == script.alternatives.end())
            return {};
        return new Alternatives(it->second);
    }
};

class NumberTextDouble : public kemopp::WeakImplHelper<linguistic2::XNumberText>
{
public:
    // The script's key is the text, "@" and the language tag: "12" in en-US looks up "12@en-US". A
    // locale without a language leaves "12@". An unknown key gives an empty string.
    UString getNumberText(const UString& text, const lang::Locale& locale) override
    {
        std::u16string query(text.view());
        query.append(u"@").append(LanguageTag::convertToBcp47(locale, false).view());
        std::lock_guard<std::mutex> lock(mutex);
        record.numberTextQueries.push_back(query);
        // Compares the bare text with the failing word, not the key with its tag.
        throwFor(text);
        const auto it = script.numberTexts.find(query);
        return it == script.numberTexts.end() ? UString() : UString(it->second);
    }
};

} // namespace

namespace kemotest
{

void installLinguisticDoublesForTest(LinguisticScript wanted)
{
    {
        // The script and the record change under one lock, so no query is logged against the wrong
        // script. The block ends before the services are registered, because their factories take
        // this same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(wanted);
        record = {};
    }
    setServiceForTest(u"com.pelzeph.linguistic2.SpellChecker",
                      [](const auto&)
                      {
                          {
                              // Held for the count alone; the double is made after the lock is
                              // released.
                              std::lock_guard<std::mutex> lock(mutex);
                              ++record.spellCheckersMade;
                          }
                          return Reference<tzn::kemo::XInterface>(
                              static_cast<linguistic2::XSpellChecker*>(new SpellCheckerDouble));
                      });
    setServiceForTest(u"com.pelzeph.linguistic2.NumberText",
                      [](const auto&)
                      {
                          {
                              std::lock_guard<std::mutex> lock(mutex);
                              ++record.numberTextsMade;
                          }
                          return Reference<tzn::kemo::XInterface>(
                              static_cast<linguistic2::XNumberText*>(new NumberTextDouble));
                      });
}

// Returns a copy made under the lock, so later queries do not alter what the test holds.
LinguisticRecord linguisticRecordForTest()
{
    std::lock_guard<std::mutex> lock(mutex);
    return record;
}

} // namespace kemotest
