// What the tests of the checker plug-in share (header only): a temporary installation whose
// "$BRAND_BASE_DIR/share/zelvo" holds rule files built by the test, checkers made by the
// plug-in's factory (zelvoov.so loaded with dlopen, as the engine does), and errors as text.
#pragma once

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Linguistic.hpp"

#include "test/TempFolder.hpp"
#include "test/platform/kemo/ComponentLibrary.hpp"
#include "test/proofreading/zelvo/RuleFileBuilder.hpp"

#include <string>
#include <vector>

namespace zelvotest
{

using com::pelzeph::lang::Locale;
using com::pelzeph::linguistic2::ProofreadingResult;
using com::pelzeph::linguistic2::XProofreader;
using kemopp::Reference;

inline std::string utf8Of(const kvt::UString& text)
{
    return std::string(text.toUtf8().view());
}

inline kvt::UString textOf(std::string_view text)
{
    return kvt::UString::fromUtf8(text);
}

/// "fr-FR" as a locale.
inline Locale localeOf(std::string_view tag)
{
    return LanguageTag::convertToLocale(textOf(tag), false);
}

/// One error as "start+length" followed by " [s1|s2]" (no suggestions: " []"; one empty
/// suggestion: " ['']"), the comments "short/full" when either is set, and the URL property.
inline std::string describe(const com::pelzeph::linguistic2::SingleProofreadingError& error)
{
    std::string text = std::to_string(error.ErrorStart) + "+" + std::to_string(error.ErrorLength);
    text += " [";
    if (error.Suggestions.getLength() == 1 && error.Suggestions[0].empty())
        text += "''";
    for (std::int32_t i = 0; i < error.Suggestions.getLength(); ++i)
        text += (i ? "|" : "") + utf8Of(error.Suggestions[i]);
    text += "]";
    if (!error.ShortComment.empty() || !error.FullComment.empty())
        text += " " + utf8Of(error.ShortComment) + "/" + utf8Of(error.FullComment);
    for (const auto& property : error.Properties)
        text += " " + utf8Of(property.Name) + "=" + utf8Of(property.Value.getOr(kvt::UString())) +
                "@" + std::to_string(property.Handle) + "," + std::to_string(property.State);
    return text;
}

/// Every error of the result, "; "-separated.
inline std::string describe(const ProofreadingResult& result)
{
    std::string text;
    for (const auto& error : result.Errors)
        text += (text.empty() ? "" : "; ") + describe(error);
    return text;
}

/// A temporary installation for the checker: its rule folder, the bootstrap value that points
/// there, the configuration provider and the linguistic doubles; everything reset at the end.
class Installation
{
public:
    static constexpr const char* Node =
        "/org.quenby.Office.Linguistic/GrammarChecking/SentenceChecking";

    Installation()
    {
        std::filesystem::create_directories(ruleFolder());
        kemotest::setBootstrapValueForTest(
            u"BRAND_BASE_DIR",
            std::u16string(textOf(RuleFileBuilder::fileUrl(_folder.path())).view()));
        kemotest::installConfigurationProviderForTest(true);
        kemotest::addConfigurationNodeForTest(std::u16string(textOf(Node).view()));
        kemotest::installLinguisticDoublesForTest({});
    }
    ~Installation()
    {
        kemotest::resetConfigurationForTest();
        kemotest::resetBootstrapValuesForTest();
        kemotest::setAllowedLanguagesForTest(std::nullopt);
        kemotest::resetProcessContextForTest();
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    std::string ruleFolder() const { return _folder.path("share/zelvo"); }

    /// Writes `file` as `name` into the rule folder.
    void add(const std::string& name, const RuleFileBuilder& file) const
    {
        file.write(ruleFolder() + "/" + name);
    }

    /// A new checker from the plug-in's factory.
    static Reference<XProofreader> newChecker()
    {
        auto checker = Reference<XProofreader>::query(
            kemotest::createComponent("zelvoov", "lingucomponent_Zelvo_get_implementation"));
        if (!checker)
            throw std::runtime_error("the plug-in's factory gave no proofreader");
        return checker;
    }

    /// Sets a boolean or text option of group `group` in the SentenceChecking configuration.
    template <typename T>
    static void setOption(const std::string& group, const std::string& name, const T& value)
    {
        kemotest::setConfigurationValueForTest(
            std::u16string(textOf(std::string(Node) + "/" + group).view()),
            std::u16string(textOf(name).view()), kemopp::Any(value));
    }

private:
    testsupport::TempFolder _folder{"zelvocheck"};
};

/// The result of checking `text` in `tag` from sentence start `start`.
inline ProofreadingResult check(const Reference<XProofreader>& checker, std::string_view text,
                                std::string_view tag = "fr-FR", std::int32_t start = 0,
                                std::int32_t suggestedEnd = 0)
{
    return checker->doProofreading(u"doc", textOf(text), localeOf(tag), start, suggestedEnd, {});
}

} // namespace zelvotest
