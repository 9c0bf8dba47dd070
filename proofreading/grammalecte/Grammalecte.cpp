// The Grammalecte client: its configuration, the check request, the reply's positions turned
// into UTF-16 units, the probe, and the plug-in's factory.

#include "proofreading/grammalecte/Grammalecte.hpp"

#include "platform/kemo/engine/Configuration.hpp"
#include "platform/kemo/engine/Text.hpp"

#include <algorithm>

using kemopp::Any;
using kvt::UString;
using namespace com::pelzeph;

namespace lingucomponent
{

namespace
{

// Turns a paragraph into a form request for the Grammalecte server, and the JSON reply into errors
// the engine can place. Settings are fetched by the small read functions at each call, so the
// class adds no state of its own; caching and the sending of checks belong to the base. The base
// calls `isEnabled`, then `buildRequest`, and hands `parseResponse` the same text the request was
// built from, which matters because the reply's positions are counted in it. `probeServer` stands
// outside this path.
constexpr const char16_t* NodePath = u"/org.quenby.Office.Linguistic/GrammarChecking/Grammalecte";
constexpr std::int32_t ProofreadingErrorType = 2;
constexpr std::int32_t BlueLine = 0x0000FF;
constexpr std::int32_t OrangeLine = 0xD16820;

/// The error types underlined in blue; every other one is orange.
constexpr std::array<std::string_view, 26> BlueLineErrorTypes = {
    "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
    "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
    "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};

Any readValue(std::u16string_view key)
{
    return comphelper::detail::ConfigurationWrapper::get({}).getPropertyValue(
        UString(std::u16string(NodePath) + u'/' + std::u16string(key)));
}

bool readBoolean(std::u16string_view key)
{
    // Every switch reads as off while fuzzing; with the base URL empty as well, neither a check
    // nor a probe is sent.
    if (comphelper::IsFuzzing())
        return false;
    return kemopp::extractValue<bool>(readValue(key));
}

bool readIsEnabled()
{
    return readBoolean(u"IsEnabled");
}

bool readSSLCertVerify()
{
    return readBoolean(u"SSLCertVerify");
}

bool readGrammalecteOption(std::string_view name)
{
    return readBoolean(u"Options/" + std::u16string(name.begin(), name.end()));
}

/// "BaseURL"; unset reads as empty.
UString readBaseURL()
{
    if (comphelper::IsFuzzing())
        return {};
    const Any value = readValue(u"BaseURL");
    if (!value.hasValue())
        return {};
    return kemopp::extractValue<UString>(value);
}

} // namespace

GrammalecteChecker::GrammalecteChecker() : CheckerBase(NodePath) {}

bool GrammalecteChecker::isEnabled()
{
    return readIsEnabled() && !readBaseURL().empty();
}

std::vector<UString> GrammalecteChecker::getCheckerLocales()
{
    std::vector<UString> locales;
    QvtLinguConfig().GetLocaleListFor(u"GrammarCheckers", getImplementationName(), locales);
    return locales;
}

std::optional<linguistic::http::Request> GrammalecteChecker::buildRequest(const UString& text,
                                                                          const Locale&)
{
    // Read and tested again although `isEnabled` did so, because the configuration can change
    // between the two calls.
    const UString base = readBaseURL();
    if (base.empty())
        return std::nullopt;
    linguistic::http::Request request;
    request.url = UString(std::u16string(base.view()) + u"/gc_text/fr");
    request.contentType = "application/x-www-form-urlencoded";
    request.verifyPeer = readSSLCertVerify();
    request.limits = {10, 3};
    // Each option ends with a comma, which stays valid JSON because the three fixed entries close
    // the object. The names need no escaping: they are plain lower-case letters and digits.
    std::string options = "{";
    for (const std::string_view name : Options)
    {
        options += '"';
        options += name;
        options += readGrammalecteOption(name) ? "\":true," : "\":false,";
    }
    options += "\"html\":false,\"latex\":false,\"md\":false}";
    // The base caches answers under this body, so the same text with other options gets its own
    // entry. Percent-encoding keeps an & in the text from ending the field early.
    request.body = "text=" + linguistic::http::percentEncode(text) +
                   "&options=" + linguistic::http::percentEncode(UString::fromUtf8(options));
    return request;
}

std::optional<remote::Errors> GrammalecteChecker::parseResponse(const std::string& body,
                                                                const UString& text, const Locale&)
{
    // No value marks the reply as unreadable, so it can be requested again. The empty list
    // returned for an `error` text or missing `data` counts as an answer and is cached.
    const auto tree = linguistic::http::parseJson(body);
    if (!tree)
        return std::nullopt;
    remote::ParagraphErrors errors(text);
    if (!remote::textAt(*tree, "error").empty())
        return errors.take();
    const auto data = tree->get_child_optional("data");
    if (!data)
        return errors.take();

    // Where each code point starts in UTF-16 units (and the end), and the code point at which
    // each line starts.
    std::vector<std::int32_t> offsets;
    // For the text a, a surrogate pair, a line feed, b, the units run from 0 to 4: `offsets`
    // becomes 0, 1, 3, 4, then 5 for the end, and `lineStarts` becomes 0, 3. Code point 3, the b,
    // maps to unit 4.
    std::vector<std::int32_t> lineStarts{0};
    const std::u16string_view units = text.view();
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        offsets.push_back(static_cast<std::int32_t>(i));
        const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() &&
                          units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
        if (pair)
            ++i;
        else if (units[i] == u'\n')
            lineStarts.push_back(static_cast<std::int32_t>(offsets.size()));
    }
    // Counted before the end is added, so it is the highest end accepted below; the added entry
    // lets an error that reaches the end of the text find its end.
    const auto codePoints = static_cast<std::int64_t>(offsets.size());
    offsets.push_back(static_cast<std::int32_t>(units.size()));

    for (const auto& [unused, paragraph] : *data)
    {
        const std::int64_t line = remote::integerAt(paragraph, "iParagraph").value_or(0);
        if (line < 1 || line > static_cast<std::int64_t>(lineStarts.size()))
            continue;
        const std::int64_t lineStart = lineStarts[static_cast<std::size_t>(line - 1)];
        const auto found = paragraph.get_child_optional("lGrammarErrors");
        if (!found)
            continue;
        for (const auto& [unusedName, item] : *found)
        {
            // Asked before the positions are tested, so rejected entries use up the reading
            // allowance too.
            if (!errors.readAnother())
                return errors.take();
            const std::int64_t start = remote::integerAt(item, "nStart").value_or(-1) + lineStart;
            const std::int64_t end = remote::integerAt(item, "nEnd").value_or(-1) + lineStart;
            if (start < 0 || end <= start || end > codePoints)
                continue;
            linguistic2::SingleProofreadingError error;
            error.ErrorStart = offsets[static_cast<std::size_t>(start)];
            error.ErrorLength = offsets[static_cast<std::size_t>(end)] - error.ErrorStart;
            error.ErrorType = ProofreadingErrorType;
            error.RuleIdentifier = UString::fromUtf8(remote::textAt(item, "sRuleId"));
            error.ShortComment = UString::fromUtf8(remote::textAt(item, "sMessage"));
            error.FullComment = error.ShortComment;
            const std::string type = remote::textAt(item, "sType");
            const bool blue = std::find(BlueLineErrorTypes.begin(), BlueLineErrorTypes.end(),
                                        type) != BlueLineErrorTypes.end();
            remote::addLineColor(error, blue ? BlueLine : OrangeLine);
            if (const std::string url = remote::textAt(item, "URL"); !url.empty())
                remote::addFullCommentURL(error, UString::fromUtf8(url));
            if (const auto suggestions = item.get_child_optional("aSuggestions"))
                remote::fillSuggestions(error, *suggestions);
            errors.add(std::move(error));
        }
    }
    return errors.take();
}

kemopp::Sequence<beans::PropertyValue> GrammalecteChecker::probeServer()
{
    linguistic::http::Request request;
    request.url = UString(std::u16string(readBaseURL().view()) + u"/get_options/fr");
    request.verifyPeer = readSSLCertVerify();
    request.limits = {5, 3};
    // The `&&` keeps a bare path from being requested when no base is set. The probe bypasses
    // `postRequest`, so the quiet period neither holds it back nor is started by it.
    const bool reachable = !readBaseURL().empty() && linguistic::http::get(request).ok;
    return {remote::propertyValue(u"IsReachable", Any(reachable))};
}

UString GrammalecteChecker::getServiceDisplayName(const Locale& locale)
{
    static constexpr TranslateId Description{"STR_DESCRIPTION_GRAMMALECTE",
                                             "Grammalecte Remote Grammar Checker"};
    return Translate::get(Description, Translate::Create("qvt", LanguageTag(locale)));
}

} // namespace lingucomponent

// Context and arguments go unused: the checker finds its settings in the configuration when it
// needs them.
KEMOPP_COMPONENT_FACTORY(lingucomponent_Grammalecte_get_implementation)
{
    (void)context;
    (void)arguments;
    return kemopp::acquired(new lingucomponent::GrammalecteChecker);
}
