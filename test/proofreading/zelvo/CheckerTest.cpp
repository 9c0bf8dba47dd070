// The checker plug-in end to end, as the engine uses it: loaded with dlopen, made by its
// factory, rule files read from the installation's rule folder. Proofreading a paragraph (the
// positions, the rule walk, templates, suggestions and messages), ignored rules, event
// listeners and the service information.

#include "proofreading/zelvo/Limits.hpp"

#include "test/CaseNames.hpp"
#include "test/proofreading/zelvo/CheckerTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace zelvotest;
using namespace com::pelzeph;
using Rule = RuleFileBuilder::Rule;

/// A rule file for French with the given rules.
RuleFileBuilder frenchFile(const std::vector<Rule>& rules)
{
    // Starts from the builder's defaults. The rules keep the order of the list, and an empty list
    // gives a file to which a test can add rules later, once it has assembled the code fragments
    // they refer to.
    RuleFileBuilder file;
    file.name("french").displayName("Grammaire").language("fr-FR");
    for (const Rule& rule : rules)
        file.rule(rule);
    return file;
}

struct CheckerTest : testing::Test
{
    // Built before the test body and destroyed after it, so checkers held in the body's local
    // variables are released while the rule folder and configuration still stand.
    Installation installation;
};

TEST_F(CheckerTest, ServiceInformationAndEveryFactoryCallMakesANewChecker)
{
    installation.add("fr.zvr", frenchFile({Rule{}}));
    const auto checker = Installation::newChecker();
    const auto info = Reference<lang::XServiceInfo>::query(checker);
    ASSERT_TRUE(info);
    EXPECT_EQ(u"tzn.lingu.Zelvo", info->getImplementationName().view());
    EXPECT_TRUE(info->supportsService(u"com.pelzeph.linguistic2.Proofreader"));
    EXPECT_FALSE(info->supportsService(u"com.pelzeph.linguistic2.SpellChecker"));
    EXPECT_FALSE(checker->isSpellChecker());
    EXPECT_FALSE(Installation::newChecker() == checker);

    const auto names = Reference<linguistic2::XServiceDisplayName>::query(checker);
    ASSERT_TRUE(names);
    // The display name comes from the rule file of the asked language. German has no file here, so
    // the plug-in's own name is the fallback.
    EXPECT_EQ(u"Grammaire", names->getServiceDisplayName(localeOf("fr-FR")).view());
    EXPECT_EQ(u"Zelvo", names->getServiceDisplayName(localeOf("de-DE")).view());
}

TEST_F(CheckerTest, OnlyTheFirstSentenceIsCheckedAndItIsTheWholeParagraph)
{
    Rule rule;
    rule.pattern = "chat";
    installation.add("fr.zvr", frenchFile({rule}));
    const auto checker = Installation::newChecker();

    // A start other than 0 gives no errors, even though "chat" stands at 14. The positions passed
    // in come back unchanged, with the next sentence starting at the suggested end.
    const ProofreadingResult later = check(checker, "le chat et le chat", "fr-FR", 5, 9);
    EXPECT_EQ("", describe(later));
    EXPECT_EQ(5, later.StartOfSentencePosition);
    EXPECT_EQ(9, later.BehindEndOfSentencePosition);
    EXPECT_EQ(9, later.StartOfNextSentencePosition);

    // The suggested end of 9 is not used when the start is 0: the whole paragraph of 18 units is
    // one sentence, so the second "chat" at 14 is found too.
    const ProofreadingResult first = check(checker, "le chat et le chat", "fr-FR", 0, 9);
    EXPECT_EQ("3+4 []; 14+4 []", describe(first));
    EXPECT_EQ(18, first.BehindEndOfSentencePosition);
    EXPECT_EQ(18, first.StartOfNextSentencePosition);
    EXPECT_EQ(u"doc", first.DocumentIdentifier.view());
    EXPECT_EQ(u"le chat et le chat", first.Text.view());
    EXPECT_EQ(u"FR", first.Locale.Country.view());
    EXPECT_FALSE(first.FlatParagraph);
    EXPECT_TRUE(first.Proofreader == checker);
    // The rule sets no identifier of its own here, and its pattern is what the error reports. The
    // ignore test below relies on the same text.
    EXPECT_EQ(u"chat", first.Errors[0].RuleIdentifier.view());
    EXPECT_EQ(2, first.Errors[0].ErrorType);

    // An empty paragraph is still a valid call: no errors, and all its positions stay at 0.
    const ProofreadingResult empty = check(checker, "", "fr-FR", 0, 0);
    EXPECT_EQ(0, empty.Errors.getLength());
    EXPECT_EQ(0, empty.BehindEndOfSentencePosition);
    EXPECT_EQ(0, empty.StartOfNextSentencePosition);

    // No rule file covers German, so the same word gives nothing.
    EXPECT_EQ("", describe(check(checker, "le chat", "de-DE")));
}

/// One rule over one paragraph, and the errors it gives.
struct RuleCase
{
    const char* name;
    Rule rule;
    const char* paragraph;
    // In the form that describe() writes, so one string compares the span, suggestions, comments
    // and address property together.
    const char* expected;
    // Serves as both the rule file's language and the paragraph's, so the two agree in each row.
    // Only the rows on Turkish and Dutch capitals need another value.
    const char* tag = "fr-FR";
};

// Most callers pass "_" as the suggestion when only the span matters, because it gives no
// suggestions. An empty string is different: it gives one suggestion that is empty.
Rule rule(std::string pattern, std::string suggestion, std::string message = "",
          std::uint32_t spanGroup = 0, std::uint32_t flags = 0)
{
    Rule made;
    made.pattern = std::move(pattern);
    made.suggestion = std::move(suggestion);
    made.message = std::move(message);
    // Selects the capture group whose span becomes the error, with 0 for the whole match. For
    // "(l)(e)" on "le", 2 selects the "e" and gives 1+1.
    made.spanGroup = spanGroup;
    made.flags = flags;
    return made;
}

TEST_F(CheckerTest, EachRuleGivesItsErrorsAsItsFieldsSay)
{
    // On "le chat", word resolves through the table below to group 2, "chat", and 1 to "le". The
    // unknown name gives an empty text, 0 gives the whole match, and none, with its entry of -1,
    // is empty too. The hyphens stay, hence "chat-le--le chat-".
    Rule named = rule("(?<first>\\w+) (\\w+)", "\\g<word>-\\g<1>-\\g<unknown>-\\g<0>-\\g<none>");
    named.namedGroups = {{"word", 2}, {"none", -1}};
    // A reference takes at most two digits, so "\101" reads as group 10 followed by a literal 1
    // and gives "j1", not group 101 or group 1.
    Rule tenGroups = rule("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "\\101");
    Rule trigram = rule("ab", "x");
    // The units are hashed in order with factor 131: for 97, 98, 99 the sum is 1677554, the
    // remainder by 8191 is 6590, and the stored value is 6591. Adding 1 keeps the field from ever
    // being 0. The pattern "ab" would match in both trigram rows, but only "xabc" contains "abc",
    // so only there does the rule run.
    trigram.trigram = ((u'a' * 131u + u'b') * 131u + u'c') % 8191 + 1; // "abc"

    // Rows that look alike differ in one detail. A group that took no part, or does not exist,
    // drops the error when it is the span but is merely empty text in a template. An unknown
    // escape such as "\q" loses its backslash, while one at the very end stays. With flag 2 the
    // suggestion follows the capital of the match by the language's rules: "i" becomes a dotted
    // capital in Turkish, and "ij" is raised as a pair in Dutch.
    const std::vector<RuleCase> cases = {
        {"span group 0 is the whole match", rule("(l)e", "_"), "le", "0+2 []"},
        {"span group 1 gives its own span", rule("(l)(e)", "_", "", 2), "le", "1+1 []"},
        {"a span group that did not take part", rule("a(x)?", "_", "", 1), "a", ""},
        {"a span group past the pattern's groups", rule("a", "_", "", 3), "a", ""},
        {"the template _ gives no suggestions", rule("a", "_"), "a", "0+1 []"},
        {"an empty template gives one empty suggestion", rule("a", ""), "a", "0+1 ['']"},
        {"bars separate suggestions", rule("a", "x|y"), "a", "0+1 [x|y]"},
        {"line feeds separate suggestions", rule("a", "x\\ny"), "a", "0+1 [x|y]"},
        {"numbered groups", rule("(\\w)(\\w)", "\\2\\1\\3"), "ab", "0+2 [ba]"},
        {"two digits at most", tenGroups, "abcdefghij", "0+10 [j1]"},
        {"named and numbered references", named, "le chat", "0+7 [chat-le--le chat-]"},
        {"g without a name", rule("a", "\\gx\\g<open"), "a", "0+1 [gxg<open]"},
        {"escapes", rule("a", "\\\\\\t\\q\\"), "a", "0+1 [\\\tq\\]"},
        {"capitals stay capitals", rule("\\w+", "le", "", 0, 2), "Le", "0+2 [Le]"},
        {"lower case stays lower case", rule("\\w+", "le", "", 0, 2), "le", "0+2 [le]"},
        {"the rest is lower-cased", rule("\\w+", "mAcHINE|iPHONE", "", 0, 2), "Xy",
         "0+2 [Machine|IPHONE]"},
        {"Turkish dotted capital", rule("\\w+", "istanbul", "", 0, 2), "Ist",
         "0+3 [\xC4\xB0stanbul]", "tr-TR"},
        {"Dutch IJ", rule("\\w+", "ijs", "", 0, 2), "Ijs", "0+3 [IJs]", "nl-NL"},
        {"one message for both comments", rule("a", "_", "Accord"), "a", "0+1 [] Accord/Accord"},
        {"short and full comment, trimmed", rule("a", "_", " Short | Long "), "a",
         "0+1 [] Short/Long"},
        {"a full comment with an address", rule("a", "_", "Voir|https://example.org/r"), "a",
         "0+1 [] Voir/Voir FullCommentURL=https://example.org/r@0,0"},
        {"a message with a group", rule("(\\w+)", "_", "Pas \\1"), "chat",
         "0+4 [] Pas chat/Pas chat"},
        {"two units never run a trigram rule", trigram, "ab", ""},
        {"the paragraph has the trigram", trigram, "xabc", "1+2 [x]"},
    };
    for (const RuleCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Each row gets a rule folder of its own, so no earlier rule can add errors. Its
        // destructor also resets the configuration and bootstrap values that the fixture's
        // installation had set, so this test must not use the fixture's one after the first row.
        Installation own;
        RuleFileBuilder file;
        file.language(row.tag);
        file.rule(row.rule);
        own.add("rules.zvr", file);
        EXPECT_EQ(row.expected,
                  describe(check(Installation::newChecker(), row.paragraph, row.tag)));
    }
}

TEST_F(CheckerTest, ANamedGroupRunPastTheTableLosesNoRuleOfTheFile)
{
    Rule named = rule("(\\w+) (\\w+)", "\\g<word>-\\g<unknown>");
    named.namedGroups = {{"word", 2}};
    // The second rule is there to show that the file as a whole survives: "chien" at 8 must still
    // be reported beside the damaged rule's error.
    RuleFileBuilder file = frenchFile({named, rule("chien", "_")});
    // Far past the table's one entry: the rest reads as all-zero entries.
    file.patch(file.layout().ruleField(0, 40), 0xFFFFFFFF);
    installation.add("fr.zvr", file);
    // The known name still resolves to "chat" and the unknown one to empty text, so the suggestion
    // is "chat-".
    EXPECT_EQ("0+7 [chat-]; 8+5 []", describe(check(Installation::newChecker(), "le chat chien")));
}

TEST_F(CheckerTest, RuleCodeGivesConditionsSuggestionsAndMessages)
{
    // The builder exists before its rules because code() assembles into this same file and returns
    // the entry that a rule then stores.
    RuleFileBuilder file = frenchFile({});
    Rule coded = rule("(\\w+)", "_");
    // True for each word except "chat", so this rule reports only "le". The second rule has the
    // opposite condition and reports only "chat", which keeps their errors apart.
    coded.condition = file.code("GROUP 1; PUSH_STRING 'chat'; NOT_EQUAL; RETURN");
    // Takes the place of the "_" template. The result "le|x" is split at the bar just as a
    // template is, giving two suggestions.
    coded.suggestionCode = file.code("GROUP 1; PUSH_STRING '|x'; CONCAT; RETURN");
    // A line feed parts the short comment from the full one, as a bar does in a message template.
    coded.messageCode = file.code("PUSH_STRING 'Court\\nLong'; RETURN");
    file.rule(coded);
    Rule malformed = rule("(\\w+)", "_");
    // Code that fails does not cancel the error: it is still reported, with one empty suggestion.
    malformed.suggestionCode = file.rawCode(std::string(1, '\x24')); // an unknown opcode
    malformed.condition = file.code("GROUP 1; PUSH_STRING 'chat'; EQUAL; RETURN");
    file.rule(malformed);
    installation.add("fr.zvr", file);

    EXPECT_EQ("0+2 [le|x] Court/Long; 3+4 ['']",
              describe(check(Installation::newChecker(), "le chat")));
}

TEST_F(CheckerTest, ARuleThatDoesNotCompileIsSkippedForGood)
{
    // The paragraph holds a literal "(", so a rule that took its pattern as plain text would show
    // up as an extra error. The second check shows that the failed pattern stays skipped and the
    // next rule keeps working.
    installation.add("fr.zvr", frenchFile({rule("(", "_"), rule("chat", "_")}));
    const auto checker = Installation::newChecker();
    EXPECT_EQ("0+4 []", describe(check(checker, "chat (")));
    EXPECT_EQ("0+4 []", describe(check(checker, "chat (")));
}

TEST_F(CheckerTest, IgnoredRulesStaySilentInEveryLanguageUntilReset)
{
    installation.add("fr.zvr", frenchFile({rule("chat", "_"), rule("chien", "_")}));
    RuleFileBuilder german;
    german.name("german").language("de-DE");
    german.rule(rule("chat", "_"));
    installation.add("de.zvr", german);
    const auto checker = Installation::newChecker();

    // The locale passed does not narrow the effect: a call for English silences the rule in French
    // and German alike. Repeating the call changes nothing, and an empty identifier silences no
    // rule, as "chien" is still found.
    checker->ignoreRule(u"chat", localeOf("en-US"));
    checker->ignoreRule(u"chat", localeOf("en-US"));
    checker->ignoreRule(u"", localeOf("fr-FR"));
    EXPECT_EQ("5+5 []", describe(check(checker, "chat chien")));
    EXPECT_EQ("", describe(check(checker, "chat chien", "de-DE")));
    // One reset is enough, although the same rule was ignored twice.
    checker->resetIgnoreRules();
    EXPECT_EQ("0+4 []; 5+5 []", describe(check(checker, "chat chien")));
    EXPECT_EQ("0+4 []", describe(check(checker, "chat chien", "de-DE")));
}

TEST_F(CheckerTest, AParagraphOverTheCapGetsNoErrorsWithoutRunningRules)
{
    installation.add("fr.zvr", frenchFile({rule("x", "_")}));
    const auto checker = Installation::newChecker();
    const std::size_t cap = zelvo::Limits().paragraphUnits;
    // Exactly as long as the cap, with the only "x" in the last unit, so the error at cap - 1
    // proves that the text was searched to its end. One more "x" puts it over, and then even the
    // positions that matched before give no error.
    const std::string atCap = std::string(cap - 1, 'a') + "x";
    EXPECT_EQ(std::to_string(cap - 1) + "+1 []", describe(check(checker, atCap)));
    const ProofreadingResult over = check(checker, atCap + "x");
    EXPECT_EQ(0, over.Errors.getLength());
    // The sentence still spans the whole paragraph, so the caller can move on past it.
    EXPECT_EQ(std::int32_t(cap + 1), over.BehindEndOfSentencePosition);
}

/// Forty letters that "(a+)+$" does not match, after trying every way to split them (each
/// search runs to ICU's time limit), then one "x".
const std::string Pathological = std::string(40, 'a') + "!x";

struct MatchBudgetCase
{
    const char* name;
    int pathologicalRules;
    bool inRuleCode; // the search in each rule's condition, in a loop, rather than its pattern
    std::string expected;
};

struct CheckerMatchBudgetTest : testing::TestWithParam<MatchBudgetCase>
{
    Installation installation;
};

TEST_P(CheckerMatchBudgetTest, ACheckEndsWithinItsMatchingBudgetAndSkipsTheRulesLeft)
{
    const MatchBudgetCase& c = GetParam();
    RuleFileBuilder file = frenchFile({});
    Rule pathological;
    pathological.pattern = "(a+)+$";
    if (c.inRuleCode)
    {
        // The expression has to be in the file first, since the assembled code names it by its
        // index.
        const std::string list = std::to_string(file.regexList("(a+)+$"));
        // A cheap pattern that matches at once, so that the time goes into the condition. That
        // code jumps back without end and has no RETURN, so only a limit can stop it.
        pathological.pattern = "a";
        pathological.condition =
            file.code("top: PUSH_TEXT; REGEX_SEARCH " + list + "; POP; JUMP top");
    }
    for (int i = 0; i < c.pathologicalRules; ++i)
        file.rule(pathological);
    // Placed last so that its error tells whether any budget was left: the "x" stands at 41, after
    // forty letters and the "!". The slow rules never match and add no errors themselves.
    file.rule(rule("x", "_")); // the last rule, which finds the "x"
    installation.add("fr.zvr", file);
    const auto checker = Installation::newChecker();
    EXPECT_EQ(c.expected, describe(check(checker, Pathological)));
    // The next paragraph has a budget of its own.
    EXPECT_EQ("0+1 []", describe(check(checker, "x")));
}

// One slow search leaves enough for the last rule. A thousand of them, or one endless loop of
// searches, use the budget up, and the last rule is then skipped.
INSTANTIATE_TEST_SUITE_P(
    Rules, CheckerMatchBudgetTest,
    testing::Values(MatchBudgetCase{"OnePatternWithinTheBudget", 1, false, "41+1 []"},
                    MatchBudgetCase{"AThousandPatternsSpendIt", 1000, false, ""},
                    MatchBudgetCase{"ALoopInRuleCodeSpendsIt", 1, true, ""}),
    testsupport::ByName());

/// A listener of proofread-again events that counts them, and may fail.
class EventCounter : public kemopp::WeakImplHelper<linguistic2::XLinguServiceEventListener>
{
public:
    explicit EventCounter(bool fails = false) : _fails(fails) {}
    void disposing(const lang::EventObject&) override {}
    void processLinguServiceEvent(const linguistic2::LinguServiceEvent& event) override
    {
        // Recorded before the throw, so a failing listener still shows that it was called.
        events.push_back(event.Event);
        sources.push_back(event.Source.get()); // not held: the checker holds this listener
        if (_fails)
            throw tzn::kemo::RuntimeException(u"listener fails");
    }

    std::vector<std::int16_t> events;
    std::vector<tzn::kemo::XInterface*> sources;

private:
    bool _fails;
};

TEST_F(CheckerTest, ListenersAreKeptOnceAndAllHearAChangeEvenWhenOneFails)
{
    RuleFileBuilder file = frenchFile({});
    file.option("strict", 0);
    Rule strict = rule("chat", "_");
    // Returns the option's value, so the rule is silent while "strict" has its default of 0 and
    // reports once it is set.
    strict.condition = file.code("PUSH_NONE; PUSH_STRING 'strict'; CALL option 2; RETURN");
    file.rule(strict);
    installation.add("fr.zvr", file);
    const auto checker = Installation::newChecker();
    const auto broadcaster = Reference<linguistic2::XLinguServiceEventBroadcaster>::query(checker);
    ASSERT_TRUE(broadcaster);

    const Reference<EventCounter> failing(new EventCounter(true));
    const Reference<EventCounter> counting(new EventCounter);
    const Reference<EventCounter> removed(new EventCounter);
    EXPECT_FALSE(broadcaster->addLinguServiceEventListener({}));
    EXPECT_TRUE(broadcaster->addLinguServiceEventListener(failing));
    EXPECT_TRUE(broadcaster->addLinguServiceEventListener(counting));
    // The same object reached through another interface counts as already added. Were it kept
    // twice, it would hear the change twice and the single-event check below would fail.
    EXPECT_FALSE(broadcaster->addLinguServiceEventListener(
        Reference<linguistic2::XLinguServiceEventListener>::query(
            Reference<lang::XTypeProvider>(counting.get()))));
    EXPECT_TRUE(broadcaster->addLinguServiceEventListener(removed));
    EXPECT_TRUE(broadcaster->removeLinguServiceEventListener(removed));
    EXPECT_FALSE(broadcaster->removeLinguServiceEventListener(removed));

    EXPECT_EQ("", describe(check(checker, "chat")));
    // The group is the name given to the rule file by frenchFile(). The same checker then applies
    // the new value without being made again.
    Installation::setOption("french", "strict", true);
    EXPECT_EQ("0+4 []", describe(check(checker, "chat")));
    EXPECT_EQ((std::vector<std::int16_t>{8}), failing->events);
    EXPECT_EQ((std::vector<std::int16_t>{8}), counting->events);
    // Compares object identity, as the event's source and the checker are held through different
    // interface types.
    EXPECT_TRUE(kemopp::sameObject(counting->sources.at(0), checker.get()));
    EXPECT_TRUE(removed->events.empty());
}

TEST_F(CheckerTest, TheLastReleaseTakesTheListenerOffTheConfiguration)
{
    RuleFileBuilder file = frenchFile({rule("chat", "_")});
    installation.add("fr.zvr", file);
    {
        // The inner scope releases the checker while the installation is still alive. Without it,
        // the count could not be read between the checker's end and the installation's reset of
        // the configuration.
        const auto checker = Installation::newChecker();
        EXPECT_EQ("0+4 []", describe(check(checker, "chat")));
        EXPECT_EQ(1u, kemotest::configurationListenersForTest());
    }
    EXPECT_EQ(0u, kemotest::configurationListenersForTest());
}

} // namespace
