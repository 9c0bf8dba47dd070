// The Duden client: its configuration, the requests, the reply's errors (positions outside the
// text dropped), the probe, and the plug-in's factory.

#include "proofreading/duden/Duden.hpp"

#include "platform/kemo/engine/Configuration.hpp"
#include "platform/kemo/engine/Text.hpp"

using kemopp::Any;
using kemopp::Sequence;
using kvt::UString;
using namespace com::pelzeph;

namespace lingucomponent
{

namespace
{

// Has no slash at the end because readValue puts one between it and the key. The constructor hands
// the same node to the base class.
constexpr const char16_t* NodePath = u"/org.quenby.Office.Linguistic/GrammarChecking/Duden";
constexpr std::int32_t ProofreadingErrorType = 2;

/// The request members of the eight style switches, by their keys, in request order.
constexpr std::pair<const char*, const char16_t*> StyleOptions[] = {
    {"style-foreign", u"Style/Foreign"},
    {"style-old", u"Style/Old"},
    {"style-regional", u"Style/Regional"},
    {"style-colloquial", u"Style/Colloquial"},
    {"style-fillers", u"Style/Fillers"},
    {"style-offensive", u"Style/Offensive"},
    {"style-gender-inclusive", u"Style/GenderInclusive"},
    {"style-complexity", u"Style/Complexity"}};

// The key is relative to the node and may itself hold a slash: "Style/Old" is read from
// ".../GrammarChecking/Duden/Style/Old".
Any readValue(std::u16string_view key)
{
    return comphelper::detail::ConfigurationWrapper::get({}).getPropertyValue(
        UString(std::u16string(NodePath) + u'/' + std::u16string(key)));
}

/// The value of `key` as a T; the fuzzing mode's value (T's default) without reading.
template <typename T> T read(std::u16string_view key)
{
    if (comphelper::IsFuzzing())
        return T();
    return kemopp::extractValue<T>(readValue(key));
}

/// A string key that may be unset: unset reads as empty.
UString readOptionalString(std::u16string_view key)
{
    // While fuzzing, this makes the base URL empty, and on an empty base URL buildRequest and
    // probeServer stop before they send anything.
    if (comphelper::IsFuzzing())
        return {};
    const Any value = readValue(key);
    return value.hasValue() ? kemopp::extractValue<UString>(value) : UString();
}

UString readBaseURL()
{
    return readOptionalString(u"BaseURL");
}

/// The non-empty entries of a list key.
std::vector<UString> readList(std::u16string_view key)
{
    std::vector<UString> entries;
    // The loop binds directly to the sequence that read returns, so the temporary lives until the
    // loop ends.
    for (const UString& entry : read<Sequence<UString>>(key))
        if (!entry.empty())
            entries.push_back(entry);
    return entries;
}

// Joins base URL and path as plain text, so each path begins with a slash. An empty base URL is
// not caught here: buildRequest and probeServer test for it before they come this way.
linguistic::http::Request makeRequest(std::u16string_view path)
{
    linguistic::http::Request request;
    request.url = UString(std::u16string(readBaseURL().view()) + std::u16string(path));
    // The limits for a check. The probe and the listings replace them with {5, 3} after this call.
    request.limits = {10, 3};
    request.verifyPeer = read<bool>(u"SSLCertVerify");
    request.headers = {"Cache-Control: no-cache", "Accept: application/json"};
    if (const UString key = readOptionalString(u"ApiKey"); !key.empty())
    {
        // The header's name stands here and again in credentialHeaders, so both spellings have to
        // change together. Without a key neither entry is made.
        request.headers.push_back("access_token: " + std::string(key.toUtf8().view()));
        request.credentialHeaders.emplace_back("access_token");
    }
    return request;
}

/// The names a listing answers: each child's text at `key`, or its own text; none when the
/// server did not answer.
std::optional<std::vector<UString>> fetchNameList(std::u16string_view path,
                                                  const std::optional<std::string>& key)
{
    linguistic::http::Request request = makeRequest(path);
    request.limits = {5, 3};
    const linguistic::http::Response response = linguistic::http::get(request);
    if (!response.ok)
        return std::nullopt;
    std::vector<UString> names;
    // An answer that is not JSON gives an empty list, not nullopt. probeServer relies on the
    // difference: only nullopt from the first listing makes it skip the second.
    const auto tree = linguistic::http::parseJson(response.body);
    if (!tree)
        return names;
    for (const auto& [unused, child] : *tree)
    {
        // With the key "name", [{"name": "a"}] yields "a"; without a key, ["a"] yields "a" from
        // the child's own data. Children without text are left out.
        const std::string text = key ? remote::textAt(child, *key) : child.data();
        if (!text.empty())
            names.push_back(UString::fromUtf8(text));
    }
    return names;
}

Any stringList(const std::vector<UString>& names)
{
    return Any(Sequence<UString>(names.data(), static_cast<std::int32_t>(names.size())));
}

} // namespace

DudenChecker::DudenChecker() : CheckerBase(NodePath) {}

bool DudenChecker::isEnabled()
{
    if (comphelper::IsFuzzing())
        return false;
    // The switch alone is not enough: without a base URL there is no server to ask, and
    // buildRequest would return nullopt for every paragraph.
    return read<bool>(u"IsEnabled") && !readBaseURL().empty();
}

std::vector<UString> DudenChecker::getCheckerLocales()
{
    std::vector<UString> locales;
    // The locales are looked up under the implementation name, so changing that name also changes
    // which configured list is found.
    QvtLinguConfig().GetLocaleListFor(u"GrammarCheckers", getImplementationName(), locales);
    return locales;
}

std::optional<linguistic::http::Request> DudenChecker::buildRequest(const UString& text,
                                                                    const Locale& locale)
{
    if (readBaseURL().empty())
        return std::nullopt;
    tools::JsonWriter writer;
    writer.put("text", text);
    writer.put("text-language", LanguageTag::convertToBcp47(locale, false));
    writer.put("hyphenation", false);
    writer.put("correction-proposals", true);
    writer.put("spellchecking-level", read<std::int32_t>(u"SpellcheckingLevel"));
    // Left out of the request when empty, unlike the style switches below, which are sent whether
    // true or false.
    if (const UString standard = read<UString>(u"OrthographyStandard"); !standard.empty())
        writer.put("orthography-standard", standard);
    writer.put("message-level", read<std::int32_t>(u"MessageLevel"));
    writer.put("message-language", comphelper::TVKit::getLanguageTag().getBcp47(false));
    for (const auto& [member, key] : StyleOptions)
        writer.put(member, read<bool>(key));
    {
        // The inner block limits the life of `sets`, which holds the array open; it has to end
        // before "dictionaries" starts, or that would not be a sibling member.
        const auto sets = writer.startArray("property-sets");
        for (const UString& name : readList(u"PropertySets"))
            writer.putSimpleValue(name);
    }
    {
        const auto dictionaries = writer.startArray("dictionaries");
        for (const UString& name : readList(u"Dictionaries"))
            writer.putSimpleValue(name);
    }
    linguistic::http::Request request = makeRequest(u"/check");
    request.contentType = "application/json";
    // Taken last, once both array blocks have closed.
    request.body = writer.finishAndGetAsOString();
    return request;
}

// Returns nullopt only when the body is not JSON. A readable reply without "check-positions"
// counts as a paragraph without errors, and positions that are dropped do not spoil the rest.
std::optional<remote::Errors> DudenChecker::parseResponse(const std::string& body,
                                                          const UString& text, const Locale&)
{
    const auto tree = linguistic::http::parseJson(body);
    if (!tree)
        return std::nullopt;
    remote::ParagraphErrors errors(text);
    const auto positions = tree->get_child_optional("check-positions");
    if (!positions)
        return errors.take();
    const auto messages = tree->get_child_optional("messages");
    // The language that buildRequest sent as "message-language", not the paragraph's, so the
    // fallback comments match the server's own messages.
    const std::locale language = Translate::Create("qvt", comphelper::TVKit::getLanguageTag());
    for (const auto& [unused, position] : *positions)
    {
        // Asked before a position is looked at, so positions dropped below have used their turn
        // too.
        if (!errors.readAnother())
            break;
        linguistic2::SingleProofreadingError error;
        // A missing number becomes 0. In a text of length 6, offset 3 with length 3 is kept, while
        // length 4 ends at 7 and is dropped. The sum is made in 64 bits because an offset of
        // 2147483647 plus 1 would overflow 32 bits and could slip past the test.
        error.ErrorStart = remote::integerAt(position, "offset").value_or(0);
        error.ErrorLength = remote::integerAt(position, "length").value_or(0);
        // A position outside the paragraph would send the engine past its text; one of length
        // 0 inside it is kept.
        if (error.ErrorStart < 0 || error.ErrorLength < 0 ||
            std::int64_t(error.ErrorStart) + error.ErrorLength > text.length())
            continue;
        error.ErrorType = ProofreadingErrorType;
        const std::string type = remote::textAt(position, "type");
        const std::string code = remote::textAt(position, "errorcode");
        error.RuleIdentifier = UString::fromUtf8(code);
        // Stays empty when the reply has no "messages", the position has no code or the code has
        // no text; the comment then comes from the type.
        std::string message;
        if (messages && !code.empty())
            message = remote::textAt(*messages, code);
        if (!message.empty())
            error.FullComment = UString::fromUtf8(message);
        else
        {
            static constexpr TranslateId Grammar{"STR_DESCRIPTION_GRAMMAR_ERROR_LONG",
                                                 "Grammar error"};
            static constexpr TranslateId Style{"STR_DESCRIPTION_STYLE_ERROR", "Bad style"};
            static constexpr TranslateId Spelling{"STR_DESCRIPTION_SPELLING_ERROR",
                                                  "Spelling error"};
            // Any type other than "gram" and "style", a missing one included, gets the spelling
            // text.
            error.FullComment = Translate::get(type == "gram"    ? Grammar
                                               : type == "style" ? Style
                                                                 : Spelling,
                                               language);
        }
        // Copied only after both branches, so it is set whether the text came from the server or
        // from here.
        error.ShortComment = error.FullComment;
        // "orth" and "term" share the first colour; "gram" and unknown types fall through to the
        // last.
        remote::addLineColor(error, type == "orth" || type == "term" ? 0xFF0000
                                    : type == "style"                ? 0x0000FF
                                                                     : 0xD16820);
        if (const auto proposals = position.get_child_optional("proposals"))
            remote::fillSuggestions(error, *proposals);
        errors.add(std::move(error));
    }
    return errors.take();
}

// Each step runs only if the one before succeeded: base URL, version, property sets, dictionaries.
// All three values are returned in any case; if "/version" answers but "/propset" fails,
// IsReachable is true and both lists are empty.
Sequence<beans::PropertyValue> DudenChecker::probeServer()
{
    bool reachable = false;
    std::vector<UString> propertySets;
    std::vector<UString> dictionaries;
    if (!readBaseURL().empty())
    {
        linguistic::http::Request version = makeRequest(u"/version");
        version.limits = {5, 3};
        reachable = linguistic::http::get(version).ok;
    }
    if (reachable)
        if (auto sets = fetchNameList(u"/propset", "name"))
        {
            propertySets = std::move(*sets);
            // If this listing fails, the still empty vector is put back and the property sets
            // already fetched are kept.
            dictionaries = fetchNameList(u"/dictionaries", std::nullopt).value_or(dictionaries);
        }
    return {remote::propertyValue(u"IsReachable", Any(reachable)),
            remote::propertyValue(u"PropertySets", stringList(propertySets)),
            remote::propertyValue(u"Dictionaries", stringList(dictionaries))};
}

UString DudenChecker::getServiceDisplayName(const Locale& locale)
{
    static constexpr TranslateId Description{"STR_DESCRIPTION_DUDEN",
                                             "Duden Korrekturserver Remote Grammar Checker"};
    // Uses the caller's locale, whereas parseResponse takes the language from TVKit.
    return Translate::get(Description, Translate::Create("qvt", LanguageTag(locale)));
}

} // namespace lingucomponent

KEMOPP_COMPONENT_FACTORY(lingucomponent_Duden_get_implementation)
{
    (void)context;
    (void)arguments;
    // The context and arguments go unused because the checker reads its settings from the
    // configuration whenever it needs them.
    return kemopp::acquired(new lingucomponent::DudenChecker);
}
