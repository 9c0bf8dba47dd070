// The checker's rule folder and options: which files serve which languages, and the options'
// values from the defaults and the SentenceChecking configuration, before and after a change.

#include "platform/kemo/api/Configuration.hpp"

#include "test/proofreading/zelvo/CheckerTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace zelvotest;
using namespace com::pelzeph;

/// A file serving `tags` whose one rule reports any word with the file's display name as its
/// message, so that a check shows which file served it.
RuleFileBuilder fileFor(const std::string& name, const std::vector<std::string>& tags)
{
    RuleFileBuilder file;
    file.name(name).displayName(name);
    for (const std::string& tag : tags)
        file.language(tag);
    RuleFileBuilder::Rule rule;
    // Matches each run of word characters, so a check of one word gives one error that spans it:
    // "Hund" comes out as 0+4.
    rule.pattern = "\\w+";
    rule.message = name;
    file.rule(rule);
    return file;
}

std::string tags(const kemopp::Sequence<lang::Locale>& locales)
{
    // Keeps the order of the sequence, so a comparison with the joined text checks the order of
    // the languages as well as which ones are there.
    std::string text;
    for (const lang::Locale& locale : locales)
        text += (text.empty() ? "" : " ") + utf8Of(LanguageTag::convertToBcp47(locale, false));
    return text;
}

using CheckerRuleFilesTest = testing::Test;

TEST_F(CheckerRuleFilesTest, TheFolderIsScannedOnceInNameOrderAndTheFirstFileServesALanguage)
{
    Installation installation;
    // Two tags used below, pt-PT and nb-NO, are left out on purpose. it-IT is allowed, so when it
    // is not served the reason is the file name x.zvr.bak and not this list.
    kemotest::setAllowedLanguagesForTest(
        std::vector<std::u16string>{u"es-ES", u"de-DE", u"en-US", u"fr-FR", u"pt-BR", u"it-IT"});
    installation.add("A.ZVR", fileFor("upper", {"en-US"}));
    installation.add("b.zvr", fileFor("lower", {"fr-FR"}));
    installation.add("x.zvr.bak", fileFor("backup", {"it-IT"}));
    installation.add(".zvr", fileFor("bare", {"es-ES"}));
    installation.add("1de.zvr", fileFor("first", {"de-DE"}));
    installation.add("2de.zvr", fileFor("second", {"de-DE"}));
    installation.add("c.zvr", fileFor("mixed", {"pt-PT", "pt-BR"}));
    installation.add("d.zvr", fileFor("refused", {"nb-NO"}));
    installation.add("e.zvr", RuleFileBuilder().resize(10)); // not a rule file
    const auto checker = Installation::newChecker();

    // The order is that of the file names by character code: ".zvr", "1de.zvr", "A.ZVR", "b.zvr",
    // "c.zvr". The upper-case extension counts, and de-DE appears once although two files claim
    // it.
    EXPECT_EQ("es-ES de-DE en-US fr-FR pt-BR", tags(checker->getLocales()));
    EXPECT_TRUE(checker->hasLocale(localeOf("pt-BR")));
    // c.zvr names both Portuguese tags. The one that is not allowed is dropped by itself, without
    // costing the file its other language.
    EXPECT_FALSE(checker->hasLocale(localeOf("pt-PT")));
    EXPECT_FALSE(checker->hasLocale(localeOf("it-IT")));
    EXPECT_FALSE(checker->hasLocale(lang::Locale{u"de", u"de", {}})); // exact comparison
    // "1de.zvr" sorts before "2de.zvr", so the message must carry the name given to the first
    // file.
    EXPECT_EQ("0+4 [] first/first", describe(check(checker, "Hund", "de-DE")));
    EXPECT_EQ("0+4 [] bare/bare", describe(check(checker, "gato", "es-ES")));

    // Files added later are not seen by this checker, only by a new one.
    installation.add("0it.zvr", fileFor("late", {"it-IT"}));
    EXPECT_FALSE(checker->hasLocale(localeOf("it-IT")));
    // it-IT was allowed from the start, so the new scan alone makes the difference between the two
    // checkers.
    EXPECT_TRUE(Installation::newChecker()->hasLocale(localeOf("it-IT")));
}

TEST_F(CheckerRuleFilesTest, WithoutARuleFolderNoLanguageIsServed)
{
    Installation installation;
    // The rule folder is found from this value, so it has to change before the checker is made. A
    // folder that is not there must give empty answers, not an exception.
    kemotest::setBootstrapValueForTest(u"BRAND_BASE_DIR", u"file:///nonexistent/folder");
    const auto checker = Installation::newChecker();
    EXPECT_EQ(0, checker->getLocales().getLength());
    EXPECT_FALSE(checker->hasLocale(localeOf("fr-FR")));
    EXPECT_EQ("", describe(check(checker, "chat")));
}

TEST_F(CheckerRuleFilesTest, AFileThatFailsWhenNeededIsTriedAgainAtTheNextRequest)
{
    Installation installation;
    installation.add("fr.zvr", fileFor("french", {"fr-FR"}));
    const auto checker = Installation::newChecker();
    EXPECT_TRUE(checker->hasLocale(localeOf("fr-FR")));
    // Overwrites the file after hasLocale has answered from the scan but before a check has needed
    // its rules. The check then has to cope with a file that no longer loads.
    installation.add("fr.zvr", RuleFileBuilder().resize(10));
    EXPECT_EQ("", describe(check(checker, "chat")));
    // The same checker has to recover here: the failure is not remembered, and the language stays
    // in its list in the meantime.
    installation.add("fr.zvr", fileFor("french", {"fr-FR"}));
    EXPECT_EQ("0+4 [] french/french", describe(check(checker, "chat")));
}

/// A file with options a (on), b and c (off), and one rule per option that reports the word
/// "a", "b" or "c" only while its option is on.
RuleFileBuilder optionFile()
{
    RuleFileBuilder file;
    file.name("french").language("fr-FR");
    for (const auto& [name, on] : {std::pair{"a", 1u}, std::pair{"b", 0u}, std::pair{"c", 0u}})
    {
        file.option(name, on);
        RuleFileBuilder::Rule rule;
        rule.pattern = name;
        // The rule's condition is the option's own value, so in the text "a b c" an error at 0, 2
        // or 4 means that a, b or c is on.
        rule.condition =
            file.code(std::string("PUSH_NONE; PUSH_STRING '") + name + "'; CALL option 2; RETURN");
        file.rule(rule);
    }
    return file;
}

TEST_F(CheckerRuleFilesTest, OptionsAreTheDefaultsOverlaidWithTheConfigurationsBooleans)
{
    Installation installation;
    installation.add("fr.zvr", optionFile());
    Installation::setOption("french", "b", true);
    // The text "true" is not converted: c keeps its default, off, and nothing is reported at 4.
    Installation::setOption("french", "c", kvt::UString(u"true")); // not a boolean
    // Belongs to another group, so it must not turn off the option a of "french".
    Installation::setOption("other", "a", false);
    // a is on by default and b by the configuration, hence the errors at 0 and 2.
    EXPECT_EQ("0+1 []; 2+1 []", describe(check(Installation::newChecker(), "a b c")));
}

TEST_F(CheckerRuleFilesTest, WithoutAGroupOrAProviderTheDefaultsStay)
{
    Installation installation;
    installation.add("fr.zvr", optionFile());
    EXPECT_EQ("0+1 []", describe(check(Installation::newChecker(), "a b c")));

    kemotest::installConfigurationProviderForTest(false);
    // With the provider gone this value cannot reach the checker, so b stays off below.
    Installation::setOption("french", "b", true);
    const auto checker = Installation::newChecker();
    EXPECT_EQ("0+1 []", describe(check(checker, "a b c")));
    // Read after a check has loaded the rules, so a listener registered at that point would be
    // counted too.
    EXPECT_EQ(0u, kemotest::configurationListenersForTest());
}

TEST_F(CheckerRuleFilesTest, TheDefaultProviderIsMissingWithTheEnginesText)
{
    Installation installation;
    kemotest::installConfigurationProviderForTest(false);
    try
    {
        configuration::theDefaultProvider::get(comphelper::getProcessComponentContext());
        ADD_FAILURE() << "no exception";
    }
    catch (const tzn::kemo::DeploymentException& e)
    {
        EXPECT_EQ(u"component context fails to supply singleton "
                  u"com.pelzeph.configuration.theDefaultProvider of type "
                  u"com.pelzeph.lang.XMultiServiceFactory",
                  e.Message.view());
    }
}

TEST_F(CheckerRuleFilesTest, AChangeReReadsEveryLoadedRuleSetAndAsksToProofreadAgain)
{
    Installation installation;
    installation.add("fr.zvr", optionFile());
    const auto checker = Installation::newChecker();
    // This check loads the rule set, so the changes below meet options that have already been
    // read.
    EXPECT_EQ("0+1 []", describe(check(checker, "a b c")));
    EXPECT_EQ(1u, kemotest::configurationListenersForTest());

    Installation::setOption("french", "a", false);
    Installation::setOption("french", "c", true);
    // The same checker is asked again: a is now off and c on, which leaves only the error at 4.
    EXPECT_EQ("4+1 []", describe(check(checker, "a b c")));
    // A value removed again gives the default back.
    kemotest::setConfigurationValueForTest(
        std::u16string(textOf(std::string(Installation::Node) + "/french").view()), u"a", {});
    // a falls back to its default, on, while c keeps its configured value, so both 0 and 4 are
    // reported.
    EXPECT_EQ("0+1 []; 4+1 []", describe(check(checker, "a b c")));
}

} // namespace
