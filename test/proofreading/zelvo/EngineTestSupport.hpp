// What the rule-engine tests share (header only): a recording host, values as text, and a
// standard rule file with its lists, paragraph and match, to run fragments against.
#pragma once

#include "proofreading/zelvo/Limits.hpp"
#include "proofreading/zelvo/RuleEngine.hpp"
#include "proofreading/zelvo/RuleFile.hpp"

#include "test/TempFolder.hpp"
#include "test/proofreading/zelvo/RuleFileBuilder.hpp"

#include <unicode/regex.h>

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace zelvotest
{

inline std::string utf8(const kvt::UString& text)
{
    return std::string(text.toUtf8().view());
}

inline kvt::UString utf16(std::string_view text)
{
    return kvt::UString::fromUtf8(text);
}

/// "None", "Bool(true)", "Int(7)", "String('abc')", "List['a', 'b']", "ListRef(3)".
inline std::string describe(const zelvo::Value& value)
{
    using Kind = zelvo::Value::Kind;
    switch (value.kind)
    {
    case Kind::None:
        return "None";
    case Kind::Bool:
        return value.flag ? "Bool(true)" : "Bool(false)";
    case Kind::Int:
        return "Int(" + std::to_string(value.integer) + ")";
    case Kind::String:
        return "String('" + utf8(value.text) + "')";
    case Kind::List:
    {
        std::string text = "List[";
        for (std::size_t i = 0; i < value.list.size(); ++i)
            text += (i ? ", '" : "'") + utf8(value.list[i]) + "'";
        return text + "]";
    }
    case Kind::ListRef:
        return "ListRef(" + std::to_string(value.integer) + ")";
    }
    return "?";
}

/// A host that writes down each call and gives configured answers. Its regular-expression
/// lists are compiled from the rule file with the match limits, as the checker's are.
class RecordingHost final : public zelvo::Host
{
public:
    std::vector<std::string> calls;
    bool spellAnswer = true;
    std::string morphAnswer = "po:nom";
    std::string measurementAnswer = "1000 m";
    std::vector<std::string> stemAnswer = {"chat", "chatte"};
    std::vector<std::string> generateAnswer = {"chats"};
    std::string suggestAnswer = "chat\nchats";
    std::string numberTextAnswer = "deux";
    const zelvo::RuleFile* file = nullptr;

    bool spell(const zelvo::Locale& locale, const kvt::UString& word) override
    {
        record("spell", locale, {word});
        return spellAnswer;
    }
    kvt::UString morph(const zelvo::Locale& locale, const kvt::UString& word,
                       const kvt::UString& pattern, bool all, bool partOnly) override
    {
        record("morph", locale, {word, pattern},
               std::string(all ? "all" : "any") + (partOnly ? " part" : ""));
        return utf16(morphAnswer);
    }
    kvt::UString measurement(const kvt::UString& number, const kvt::UString& from,
                             const kvt::UString& to, const kvt::UString& unitText,
                             const kvt::UString& decimalSeparator,
                             const kvt::UString& groupSeparator, bool fractions) override
    {
        record("measurement", std::nullopt,
               {number, from, to, unitText, decimalSeparator, groupSeparator},
               fractions ? "fractions" : "");
        return utf16(measurementAnswer);
    }
    std::vector<kvt::UString> stem(const zelvo::Locale& locale, const kvt::UString& word) override
    {
        record("stem", locale, {word});
        return texts(stemAnswer);
    }
    std::vector<kvt::UString> generate(const zelvo::Locale& locale, const kvt::UString& word,
                                       const kvt::UString& example) override
    {
        record("generate", locale, {word, example});
        return texts(generateAnswer);
    }
    kvt::UString suggest(const zelvo::Locale& locale, const kvt::UString& word) override
    {
        record("suggest", locale, {word});
        return utf16(suggestAnswer);
    }
    kvt::UString numberText(const kvt::UString& number, const kvt::UString& languageTag) override
    {
        record("numberText", std::nullopt, {number, languageTag});
        return utf16(numberTextAnswer);
    }
    icu::RegexMatcher* regexMatcher(std::uint32_t list) override
    {
        if (!file || list >= file->listCount() ||
            file->list(list).kind != zelvo::RuleFile::RegularExpression)
            return nullptr;
        auto& matcher = _matchers[list];
        if (!matcher)
            matcher = zelvo::newLimitedMatcher(file->string(file->list(list).first).view(),
                                               file->list(list).flags);
        return matcher.get();
    }

private:
    static std::vector<kvt::UString> texts(const std::vector<std::string>& items)
    {
        std::vector<kvt::UString> out;
        for (const std::string& item : items)
            out.push_back(utf16(item));
        return out;
    }

    void record(const std::string& name, const std::optional<zelvo::Locale>& locale,
                const std::vector<kvt::UString>& args, const std::string& flags = "")
    {
        std::string line = name + "(";
        if (locale)
            line += utf8(locale->language) + "-" + utf8(locale->country);
        for (std::size_t i = 0; i < args.size(); ++i)
            line += (i || locale ? ", '" : "'") + utf8(args[i]) + "'";
        if (!flags.empty())
            line += ", " + flags;
        calls.push_back(line + ")");
    }

    std::map<std::uint32_t, std::unique_ptr<icu::RegexMatcher>> _matchers;
};

/// List indexes of the standard file.
enum StandardList : std::uint32_t
{
    Animals = 0,    // word set: chat, chien, souris
    Numbers = 1,    // dictionary: un -> one, deux -> two
    ChPattern = 2,  // regular expression: ch(a|ie)
    Colours = 3,    // word set: noir, blanc
    Lines = 4,      // word set, as given: chat nom, chatte nom, chat verbe, chat
    BadPattern = 5, // regular expression that does not compile: (
    ListCount = 6
};

/// The standard rule file, written and loaded, and a context for running fragments on the
/// paragraph "Le chat noir dort" with the match of "(chat) (noir)( rouge)?" in it.
class Engine
{
public:
    RuleFileBuilder builder;
    RecordingHost host;
    zelvo::EvalContext context;
    std::shared_ptr<const zelvo::RuleFile> file;
    std::vector<bool> optionBits;

    Engine()
    {
        builder.wordSet({"chat", "chien", "souris"});
        builder.dictionary({{"un", "one"}, {"deux", "two"}});
        builder.regexList("ch(a|ie)");
        builder.wordSet({"noir", "blanc"});
        builder.wordSet({"chat nom", "chatte nom", "chat verbe", "chat"},
                        RuleFileBuilder::Order::AsGiven);
        builder.regexList("(");
        builder.option("on", 1);
        builder.option("off", 0);
        builder.rule({});
        context.locale = {utf16("fr"), utf16("FR"), kvt::UString()};
        context.host = &host;
        setParagraph("Le chat noir dort");
    }

    void setParagraph(std::string_view text, std::string_view pattern = "(chat) (noir)( rouge)?")
    {
        _paragraph = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
        context.text = utf16(text);
        UErrorCode status = U_ZERO_ERROR;
        _match = std::make_unique<icu::RegexMatcher>(
            icu::UnicodeString::fromUTF8(
                icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size()))),
            0, status);
        _match->reset(_paragraph);
        status = U_ZERO_ERROR;
        if (!_match->find(status))
            _match->reset(_paragraph);
        context.match = _match.get();
    }

    /// Writes and loads the file as built so far (a second call loads it again).
    const zelvo::RuleFile& load()
    {
        file = zelvo::RuleFile::load(utf16(builder.write(_folder.path("rules.zvr"))));
        if (!file)
            throw std::runtime_error("the test's rule file did not load");
        optionBits.assign(file->optionCount(), false);
        for (std::uint32_t i = 0; i < file->optionCount(); ++i)
            optionBits[i] = file->option(i).defaultValue != 0;
        context.ruleFile = file.get();
        context.optionBits = &optionBits;
        host.file = file.get();
        return *file;
    }

    /// Assembles the fragment, loads the file and runs it from its entry.
    zelvo::Value run(std::string_view assembly)
    {
        const std::uint32_t entry = builder.code(assembly);
        load();
        return zelvo::evaluate(context, file->code(entry));
    }

    std::string runText(std::string_view assembly) { return describe(run(assembly)); }

    const testsupport::TempFolder& folder() const { return _folder; }

private:
    testsupport::TempFolder _folder{"zelvotest"};
    icu::UnicodeString _paragraph;
    std::unique_ptr<icu::RegexMatcher> _match;
};

} // namespace zelvotest
