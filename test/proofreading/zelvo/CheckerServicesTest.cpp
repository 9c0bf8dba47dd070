// The checker's services for rule code, reached as rules reach them (a rule's suggestion
// code calls them through CALL), against the runtime's spell-checker and number-text doubles:
// the queries the spell checker is sent, what is cached, and the measurement conversions.

#include "test/proofreading/zelvo/CheckerTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace zelvotest;
using Record = kemotest::LinguisticRecord;

struct CheckerServicesTest : testing::Test
{
    Installation installation;
    // Tests fill this in before they call checkerWith, which hands it to the doubles.
    kemotest::LinguisticScript script;

    /// A checker over one rule: every run of non-blank units is an error whose suggestions
    /// are what `code` computes (GROUP 0 is the word).
    Reference<XProofreader> checkerWith(const std::string& code)
    {
        // Installs the doubles on every call, so a test that wants a service missing has to remove
        // it after this call.
        kemotest::installLinguisticDoublesForTest(script);
        RuleFileBuilder file;
        file.language("fr-FR");
        RuleFileBuilder::Rule rule;
        rule.pattern = "\\S+";
        rule.suggestionCode = file.code(code);
        file.rule(rule);
        // The file name is fixed: a second call in one test replaces the rules of the first, and
        // the new checker reads the new ones.
        installation.add("fr.zvr", file);
        return Installation::newChecker();
    }

    /// The suggestions of every error of `text`, as describe() shows them, "; "-separated.
    static std::string suggestions(const Reference<XProofreader>& checker, std::string_view text)
    {
        std::string out;
        for (const auto& error : check(checker, text).Errors)
        {
            const std::string one = describe(error);
            // Drops the position up to the first blank: "0+4 [ok]" becomes "[ok]".
            out += (out.empty() ? "" : "; ") + one.substr(one.find(' ') + 1);
        }
        return out;
    }

    static std::vector<std::string> queries()
    {
        std::vector<std::string> out;
        // Each entry pairs the text sent to the spell checker with the key under which the double
        // looks up its scripted alternatives.
        for (const Record::SpellQuery& query : kemotest::linguisticRecordForTest().spellQueries)
            out.push_back(utf8Of(kvt::UString(query.text)) + " => " +
                          utf8Of(kvt::UString(query.key)));
        return out;
    }
};

TEST_F(CheckerServicesTest, AnEmptyWordIsMisspelledWithoutLookingTheSpellCheckerUp)
{
    // The pattern has no group 5: its text is empty.
    const auto checker = checkerWith("PUSH_NONE; GROUP 5; CALL spell 2; RETURN");
    EXPECT_EQ("['']", suggestions(checker, "chat"));
    // The empty word is answered before the service is created, not merely before it is asked.
    EXPECT_EQ(0, kemotest::linguisticRecordForTest().spellCheckersMade);
}

TEST_F(CheckerServicesTest, SpellAsksTheSpellCheckerAndAFailureIsAMisspelling)
{
    // Only "chat" is valid. "chta" is refused and "boom" raises an exception, and the rule code
    // cannot tell these two apart.
    script.validWords = {u"chat"};
    script.throwingWord = u"boom";
    const auto checker =
        checkerWith("PUSH_NONE; GROUP 0; CALL spell 2; JUMP_IF_FALSE bad; PUSH_STRING 'ok'; "
                    "RETURN; bad: PUSH_STRING 'bad'; RETURN");
    EXPECT_EQ("[ok]; [bad]; [bad]", suggestions(checker, "chat chta boom"));
    const Record record = kemotest::linguisticRecordForTest();
    // One instance serves all three words, and the exception on "boom" comes out of the same
    // instance.
    EXPECT_EQ(1, record.spellCheckersMade);
    EXPECT_EQ((std::vector<std::u16string>{u"chat", u"chta", u"boom"}), record.validityChecks);
}

TEST_F(CheckerServicesTest, SuggestJoinsTheAlternativesAndAsksOncePerLanguageAndWord)
{
    script.alternatives[u"suggest:chta"] = {u"chat", u"chut"};
    const auto checker = checkerWith("PUSH_NONE; GROUP 0; CALL suggest 2; RETURN");
    // "xyz" has no scripted alternatives, so its joined text is empty and shows as one empty
    // suggestion.
    EXPECT_EQ("[chat|chut]; ['']", suggestions(checker, "chta xyz"));
    EXPECT_EQ("[chat|chut]", suggestions(checker, "chta"));
    // "chta" was checked twice but is listed once, so the second answer came from the cache. A
    // plain suggestion query is the word behind an underscore, not XML.
    EXPECT_EQ((std::vector<std::string>{"_chta => suggest:chta", "_xyz => suggest:xyz"}),
              queries());
}

TEST_F(CheckerServicesTest, MorphologicalQueriesAreXmlWithOnlyTheMarkupOfTheWordsEscaped)
{
    // The keys hold the word unescaped, so an answer is found only if the double gets the original
    // word back from the XML.
    script.alternatives[u"stem:a<b&'c\""] = {u"s1", u"s2"};
    script.alternatives[u"generate:a<b&'c\":ex"] = {u"g1"};
    // Takes the first stem and the first generated form and joins them: "s1" and "g1" give "s1g1",
    // and "s2" is never used.
    const auto checker =
        checkerWith("PUSH_NONE; GROUP 0; CALL stem 2; PUSH_INT 0; INDEX; PUSH_NONE; GROUP 0; "
                    "PUSH_STRING 'ex'; CALL generate 3; PUSH_INT 0; INDEX; CONCAT; RETURN");
    EXPECT_EQ("[s1g1]", suggestions(checker, "a<b&'c\""));
    EXPECT_EQ("[s1g1]", suggestions(checker, "a<b&'c\""));
    // Only < and & are escaped; both kinds of quote pass unchanged. Two checks make four calls but
    // only three queries, because the second stem call needs none.
    EXPECT_EQ((std::vector<std::string>{
                  "<?xml?><query type='stem'><word>a&lt;b&amp;'c\"</word></query> => "
                  "stem:a<b&'c\"",
                  "<?xml?><query type='generate'><word>a&lt;b&amp;'c\"</word><word>ex"
                  "</word></query> => generate:a<b&'c\":ex",
                  // The stems come from the cache; generated forms are asked again.
                  "<?xml?><query type='generate'><word>a&lt;b&amp;'c\"</word><word>ex"
                  "</word></query> => generate:a<b&'c\":ex"}),
              queries());
}

TEST_F(CheckerServicesTest, MorphMatchesEveryAnalysisOrAnyAndCachesTheAnalyses)
{
    // The analyses end at </a>, so "chat" has two, a noun and a verb.
    script.alternatives[u"analyze:chat"] = {u"po:noun</a>po:verb</a>rest"};
    script.alternatives[u"analyze:chatte"] = {u"st:chat po:nom</a>"};
    // [all noun][any noun][part \1nom] for each word.
    const auto checker = checkerWith(
        "PUSH_STRING '['; PUSH_NONE; GROUP 0; PUSH_STRING 'noun'; CALL morph 3; CONCAT; "
        "PUSH_STRING ']['; CONCAT; PUSH_NONE; GROUP 0; PUSH_STRING 'noun'; PUSH_BOOL 0; "
        "CALL morph 4; CONCAT; PUSH_STRING ']['; CONCAT; PUSH_NONE; GROUP 0; "
        "PUSH_STRING '^\\\\1nom$'; PUSH_BOOL 1; CALL morphPart 4; CONCAT; PUSH_STRING ']'; "
        "CONCAT; RETURN");
    // For "chat" the verb analysis fails the test for all, the test for any finds "noun", and the
    // anchored pattern does not fit. "chatte" has no "noun", but its part po:nom is matched with
    // \1 where po: stood.
    EXPECT_EQ("[[][noun][]]; [[][][\\1nom]]", suggestions(checker, "chat chatte"));
    EXPECT_EQ("[[][noun][]]", suggestions(checker, "chat"));
    // Nine morphology calls were made, three for each word checked, yet there is only one query
    // for each distinct word.
    EXPECT_EQ(2u, queries().size()); // one analysis each, then the cache
    EXPECT_EQ("<?xml?><query type='analyze'><word>chat</word></query> => analyze:chat",
              queries()[0]);
}

TEST_F(CheckerServicesTest, NumberTextAsksTheServiceWithTheTagsLocale)
{
    // The key is the number and the language tag joined by @. "13" has no entry, so its answer is
    // empty.
    script.numberTexts[u"12@fr-FR"] = u"douze";
    const auto checker = checkerWith("PUSH_STRING 'NUMBERTEXT'; GROUP 0; PUSH_STRING 'fr-FR'; "
                                     "CALL service 3; RETURN");
    EXPECT_EQ("[douze]; ['']", suggestions(checker, "12 13"));
    const Record record = kemotest::linguisticRecordForTest();
    // Both numbers go through one service instance, although the second gets an empty answer.
    EXPECT_EQ(1, record.numberTextsMade);
    EXPECT_EQ((std::vector<std::u16string>{u"12@fr-FR", u"13@fr-FR"}), record.numberTextQueries);
}

TEST_F(CheckerServicesTest, AMissingSpellCheckerGivesEmptyAnswersAndIsNotLookedUpAgain)
{
    const auto checker = checkerWith("PUSH_NONE; GROUP 0; CALL suggest 2; PUSH_NONE; GROUP 0; "
                                     "CALL stem 2; PUSH_INT 0; INDEX; CONCAT; RETURN");
    // Has to follow checkerWith, which installs the doubles, and precede the first check, which
    // looks the service up.
    kemotest::setServiceForTest(u"com.pelzeph.linguistic2.SpellChecker", {});
    // The rule code takes item 0 of the stem answer, so even without a spell checker that answer
    // must be one that can be indexed.
    EXPECT_EQ("['']; ['']", suggestions(checker, "chta chat"));
    kemotest::installLinguisticDoublesForTest(script);
    // Uses a new word, so an answer cached for "chta" or "chat" cannot explain the empty result.
    // The checker remembers that the service was missing, though it is available again.
    EXPECT_EQ("['']", suggestions(checker, "autre"));
    EXPECT_EQ(0, kemotest::linguisticRecordForTest().spellCheckersMade);
}

TEST_F(CheckerServicesTest, RegularExpressionListsAreCompiledByTheChecker)
{
    // This test needs several rules in one file, so it does the work of checkerWith itself.
    kemotest::installLinguisticDoublesForTest(script);
    RuleFileBuilder file;
    file.language("fr-FR");
    // Rule code names a list by its number, so the numbers are kept as text to be spliced into the
    // code.
    const std::string words = std::to_string(file.wordSet({"chat"}));
    const std::string pattern = std::to_string(file.regexList("^ch"));
    // An unclosed group does not compile. A search in this list must find nothing and leave the
    // other rules of the file working.
    const std::string broken = std::to_string(file.regexList("("));
    // One rule for each kind of list a search may name; only the regular expression finds.
    for (const std::string& list : {pattern, words, broken, std::string("9")})
    {
        RuleFileBuilder::Rule rule;
        rule.pattern = "\\S+";
        // The search result is the condition itself, so a rule whose list is a word set, broken or
        // unknown reports nothing.
        rule.condition = file.code("GROUP 0; REGEX_SEARCH " + list + "; RETURN");
        file.rule(rule);
    }
    RuleFileBuilder::Rule replacing;
    // This rule has no condition, so it reports every word, including "xy", where there is nothing
    // to replace.
    replacing.pattern = "\\S+";
    replacing.suggestionCode =
        file.code("GROUP 0; PUSH_STRING 'X'; REGEX_SUB " + pattern + "; RETURN");
    file.rule(replacing);
    installation.add("fr.zvr", file);
    const auto checker = Installation::newChecker();
    // The errors come rule by rule, not by position: first the search finds "chat" and "chien",
    // then the replacing rule starts again at 0. "^ch" becomes X, which turns "chien" into "Xien".
    const std::string expected = "0+4 []; 5+5 []; 0+4 [Xat]; 5+5 [Xien]; 11+2 [xy]";
    EXPECT_EQ(expected, describe(check(checker, "chat chien xy")));
    // The second check must give the same, with the broken list still finding nothing.
    EXPECT_EQ(expected, describe(check(checker, "chat chien xy")));
}

/// A measurement call and its result (line feeds shown as " / ").
struct MeasurementCase
{
    // In order: the number, its unit, the target unit, the text put after each result, the decimal
    // sign, and in the sixth place the character that groups digits, as the blank in "1 000,5".
    std::vector<std::string> arguments; // a0 ... a5; six give the fractions flag
    std::string expected;
};

TEST_F(CheckerServicesTest, MeasurementsConvertWithinAKind)
{
    // Results are rounded to 0, 1, 2 and more decimals until the value is exact, with at least two
    // shown: 2*3+1 g is 7 g, so 0, 0.0, 0.01 and 0.007 kg. Halves round away from zero, as 5.5 to
    // 6. Fractions such as 5 1/2 work for ft but not for m, and an empty decimal sign gives a
    // point.
    const std::vector<MeasurementCase> cases = {
        {{"1", "km", "m", " m", ","}, "1000 m / 1000,0 m"},
        {{"2*3+1", "g", "kg", " kg", ".", ""}, "0 kg / 0.0 kg / 0.01 kg / 0.007 kg"},
        {{"5+", "g", "g", " g", ".", ""}, "5 g / 5.0 g"},
        {{"5-", "g", "g", " g", ".", ""}, ""},
        {{"5 x", "g", "g", " g", ".", ""}, ""},
        {{"", "g", "g", " g", ".", ""}, ""},
        {{"1", "km", "C", " C", ".", ""}, ""},
        {{"1", "km", "parsec", " pc", ".", ""}, ""},
        {{"5 1/2", "ft", "ft", " ft", ".", ""}, "6 ft / 5.5 ft"},
        {{"5 \xC2\xBD", "ft", "ft", " ft", ".", ""}, "6 ft / 5.5 ft"},
        {{"5 1/2", "m", "m", " m", ".", ""}, ""},
        {{"1.5", "m", "cm", " cm", "", ""}, "150 cm / 150.0 cm"},
        {{"1 000,5", "m", "m", " m", ",", " "}, "1001 m / 1000,5 m"},
        {{"\xE2\x88\x92"
          "1",
          "m", "m", " m", ".", ""},
         "\xE2\x88\x92"
         "1 m / \xE2\x88\x92"
         "1.0 m"},
        {{"0", "K", "C", " C", ",", ""},
         "\xE2\x88\x92"
         "273 C / \xE2\x88\x92"
         "273,2 C / \xE2\x88\x92"
         "273,15 C"},
    };
    for (const MeasurementCase& row : cases)
    {
        std::string code;
        // The arguments go between single quotes in the rule code, so none of the cases may
        // contain one.
        for (const std::string& argument : row.arguments)
            code += "PUSH_STRING '" + argument + "'; ";
        // The count must match the values pushed, as the first case has five arguments and the
        // others six.
        code += "CALL measurement " + std::to_string(row.arguments.size()) + "; RETURN";
        SCOPED_TRACE(code);
        const auto result = check(checkerWith(code), "x");
        // Stops the test here if there is no error, since Errors[0] is read next. The text "x" is
        // a single word, so exactly one is due.
        ASSERT_EQ(1, result.Errors.getLength());
        std::string shown;
        for (const auto& suggestion : result.Errors[0].Suggestions)
            shown += (shown.empty() ? "" : " / ") + utf8Of(suggestion);
        EXPECT_EQ(row.expected, shown);
    }
}

} // namespace
