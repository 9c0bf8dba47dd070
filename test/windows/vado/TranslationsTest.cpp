// The shell's translations: which file is read for a language, what of it is taken, and lookup.

#include "windows/vado/ShellValues.hpp"
#include "windows/vado/Translations.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

/// A translation file of the given contexts' inner XML.
std::string tsFile(const std::string& contexts)
{
    // The contexts go in as they are, so a caller has to escape "&" and "<" itself.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
           "<TS version=\"2.1\" language=\"de_DE\">\n" +
           contexts + "</TS>\n";
}

std::string context(const std::string& name, const std::string& messages)
{
    return "<context>\n    <name>" + name + "</name>\n" + messages + "</context>\n";
}

std::string message(const std::string& source, const std::string& translation,
                    const std::string& messageAttributes = "",
                    const std::string& translationAttributes = "")
{
    // Attributes are put directly behind the tag name, so a text given for them has to begin with
    // a space.
    return "    <message" + messageAttributes + ">\n        <location filename=\"x.cpp\"/>\n" +
           "        <source>" + source + "</source>\n        <translation" + translationAttributes +
           ">" + translation + "</translation>\n    </message>\n";
}

// Gives each test its own program folder with a translations folder in it. A test writes files,
// sets uiLanguage and calls loadTranslations, in that order, since loading reads both.
class TranslationsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // ShellValues is shared by the whole process. It is reset before and after each test so
        // that no table or language carries over.
        ShellValues::resetForTest();
        // The slash is needed because "translations/" is appended to the folder without one.
        ShellValues::get().exeDir = _folder.path() + '/';
    }
    void TearDown() override { ShellValues::resetForTest(); }

    void writeFile(const std::string& language, const std::string& content)
    {
        _folder.write("translations/vado_" + language + ".ts", content);
    }

    testsupport::TempFolder _folder{"tvtranslations"};
};

struct CandidateCase
{
    // Names the test instance, which is why it holds letters only.
    const char* name;
    std::string language;
    std::vector<std::string> files;
};

class TranslationCandidatesTest : public testing::TestWithParam<CandidateCase>
{
};

// The list is compared in order, because the first entry is the one preferred when loading.
TEST_P(TranslationCandidatesTest, FullFormThenShortForm)
{
    std::vector<std::string> expected;
    for (const std::string& file : GetParam().files)
        expected.push_back("/p/translations/" + file);
    EXPECT_EQ(expected, translationFileCandidates("/p/", GetParam().language));
}

// Hyphens become underscores and an encoding such as ".UTF-8" is cut off. The short form keeps
// just the language, so "zh-Hant-TW" leads to "zh" and not to "zh_Hant". A plain language gives
// the same name twice, so there are two entries in every case.
INSTANTIATE_TEST_SUITE_P(
    Languages, TranslationCandidatesTest,
    testing::Values(CandidateCase{"Region", "pt-BR", {"vado_pt_BR.ts", "vado_pt.ts"}},
                    CandidateCase{"LanguageOnly", "fr", {"vado_fr.ts", "vado_fr.ts"}},
                    CandidateCase{"Locale", "de_DE.UTF-8", {"vado_de_DE.ts", "vado_de.ts"}},
                    CandidateCase{"Default", "en-US", {"vado_en_US.ts", "vado_en.ts"}},
                    CandidateCase{"Script", "zh-Hant-TW", {"vado_zh_Hant_TW.ts", "vado_zh.ts"}}),
    testsupport::ByName());

TEST_F(TranslationsTest, FullFormFileWinsOverShortForm)
{
    writeFile("pt_BR", tsFile(context("QObject", message("Close", "Fechar (Brasil)"))));
    writeFile("pt", tsFile(context("QObject", message("Close", "Fechar"))));
    ShellValues::get().uiLanguage = "pt-BR";
    loadTranslations();
    EXPECT_EQ(u"Fechar (Brasil)", translate("QObject", "Close"));
}

TEST_F(TranslationsTest, ShortFormFileServesRegionalLanguages)
{
    // Only the short form is written, so the lookup has to pass over the missing vado_de_DE.ts.
    writeFile("de", tsFile(context("QObject", message("Close", "Schlie\xC3\x9F"
                                                               "en"))));
    ShellValues::get().uiLanguage = "de_DE.UTF-8";
    loadTranslations();
    EXPECT_EQ(u"Schlie\u00DFen", translate("QObject", "Close"));
    // Falling back to the shorter file must not shorten the language setting itself.
    EXPECT_EQ("de_DE.UTF-8", ShellValues::get().uiLanguage);
}

// A missing file is a normal case: it gives no error, and each lookup returns its source text.
TEST_F(TranslationsTest, NoFileLeavesTheTableEmptyAndSilent)
{
    Log::CaptureForTest capture("trace");
    ShellValues::get().uiLanguage = "fr";
    loadTranslations();
    EXPECT_TRUE(ShellValues::get().translations.empty());
    EXPECT_TRUE(capture.messagesAt("ERR").empty());
    EXPECT_EQ(u"Close", translate("QObject", "Close"));
}

TEST_F(TranslationsTest, TakesOnlyUsableMessages)
{
    // Plural forms, vanished and obsolete messages, empty or missing translations, messages
    // without a source and contexts without a name are all left out. An unfinished message is
    // taken as long as it has text, and numerus="no" counts as an ordinary message.
    writeFile(
        "fr",
        tsFile(
            context("QObject",
                    message("Plural", "Pluriel", " numerus=\"yes\"") +
                        message("NotPlural", "Pas pluriel", " numerus=\"no\"") +
                        message("Vanished", "Disparu", "", " type=\"vanished\"") +
                        message("Obsolete", "Obsol\xC3\xA8te", "", " type=\"obsolete\"") +
                        message("Unfinished", "Inachev\xC3\xA9", "", " type=\"unfinished\"") +
                        message("Empty", "", "", " type=\"unfinished\"") +
                        "    <message><source>NoTranslation</source></message>\n"
                        "    <message><translation>Sans source</translation></message>\n" +
                        message("Escaped &amp; &lt;b&gt;", "\u00C9chapp\u00E9 &amp; &lt;b&gt;")) +
            "<context><message><source>Nameless</source>"
            "<translation>Sans nom</translation></message></context>\n"));
    ShellValues::get().uiLanguage = "fr";
    loadTranslations();

    // The whole table is compared, so a message taken by mistake fails the test too. The entities
    // are already decoded in both the key and the text.
    const ShellValues::Translations expected{
        {{"QObject", "NotPlural"}, u"Pas pluriel"},
        {{"QObject", "Unfinished"}, u"Inachev\u00E9"},
        {{"QObject", "Escaped & <b>"}, u"\u00C9chapp\u00E9 & <b>"}};
    EXPECT_EQ(expected, ShellValues::get().translations);
    EXPECT_EQ(u"Plural", translate("QObject", "Plural"));
    EXPECT_EQ(u"Vanished", translate("QObject", "Vanished"));
}

// Two context elements with the same name add to one another. "Open" is known for QObject alone,
// so TabManager gets the source text back, and "close" does not match "Close" because case counts.
TEST_F(TranslationsTest, KeyIsContextAndSourceAndLaterDuplicateWins)
{
    writeFile("fr", tsFile(context("QObject",
                                   message("Close", "Fermer") + message("Close", "Fermer enfin")) +
                           context("TabManager", message("Close", "Fermer l'onglet")) +
                           context("QObject", message("Open", "Ouvrir"))));
    ShellValues::get().uiLanguage = "fr";
    loadTranslations();
    EXPECT_EQ(u"Fermer enfin", translate("QObject", "Close"));
    EXPECT_EQ(u"Fermer l'onglet", translate("TabManager", "Close"));
    EXPECT_EQ(u"Ouvrir", translate("QObject", "Open"));
    EXPECT_EQ(u"Open", translate("TabManager", "Open"));
    EXPECT_EQ(u"close", translate("QObject", "close"));
}

TEST_F(TranslationsTest, BrokenFileKeepsEarlierEntriesAndLogsError)
{
    // Stands for a table filled earlier, which a failed load must not clear.
    ShellValues::get().translations[{"QObject", "Close"}] = u"Fermer";
    // The document itself is complete and the broken tag follows its end, so the parser fails only
    // after it has seen a usable message.
    writeFile("fr", tsFile(context("QObject", message("Open", "Ouvrir"))) + "<broken");
    ShellValues::get().uiLanguage = "fr";
    Log::CaptureForTest capture("warning");
    loadTranslations();

    EXPECT_EQ(u"Fermer", translate("QObject", "Close"));
    const std::vector<std::string> errors = capture.messagesAt("ERR");
    ASSERT_EQ(1u, errors.size());
    const std::string prefix =
        "Could not read the translations in '" + _folder.path() + "/translations/vado_fr.ts': ";
    // Only the start is compared, since the rest is the parser's own wording. The size check below
    // makes sure that there is such a reason.
    EXPECT_EQ(prefix, errors[0].substr(0, prefix.size())) << errors[0];
    EXPECT_GT(errors[0].size(), prefix.size());
}

// The entity x names a file that really exists, so its text would turn up in the translation if
// the parser read it.
TEST(ReadTranslationsTest, ExternalEntitiesAreNotFetched)
{
    testsupport::TempFolder folder("tventities");
    folder.write("secret.txt", "secret");
    std::istringstream input("<?xml version=\"1.0\"?>\n<!DOCTYPE TS [<!ENTITY x SYSTEM \"file://" +
                             folder.path("secret.txt") +
                             "\">]>\n<TS><context><name>QObject</name><message><source>S</source>"
                             "<translation>&x;</translation></message></context></TS>");
    ShellValues::Translations translations;
    Log::CaptureForTest capture("warning");
    readTranslations("input", input, translations);
    // The check holds whether the message is dropped or kept without the text. What matters is
    // only that no entry contains the file's content.
    for (const auto& entry : translations)
        EXPECT_EQ(std::u16string::npos, entry.second.find(u"secret"));
}

} // namespace
