// The remote checkers' common base, through the Grammalecte plug-in against a loopback server:
// when a paragraph is sent, the answer cache, the quiet period after no answer, ignored rules,
// event listeners and the configuration listener's reset, the properties and the service
// information.

#include "test/proofreading/RemoteCheckerTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace remotetest;
using httptest::FakeHttpServer;

constexpr const char* CheckPath = "/gc_text/fr";
// The test clock counts in nanoseconds. The type is 64 bits wide because 30 of these seconds are
// beyond the range of 32 bits.
constexpr std::int64_t Second = 1'000'000'000;

/// A reply with one error of rule `rule` over the first code point of line 1.
std::string replyWith(const std::string& rule)
{
    // The error spans one code point, so the checked text needs at least one character; otherwise
    // the position would be dropped and the reply would seem empty.
    return R"({"data":[{"iParagraph":1,"lGrammarErrors":[{"nStart":0,"nEnd":1,"sRuleId":")" + rule +
           R"(","sType":"typo","sMessage":"m"}]}]})";
}

class RemoteCheckerBaseTest : public ::testing::Test
{
protected:
    RemoteCheckerBaseTest() { _setup.set("BaseURL", _server.url("")); }

    // Counts the requests to every path, so a probe would show up here as well as a paragraph.
    std::size_t sent() { return _server.requests().size(); }

    Installation _setup{Grammalecte};
    FakeHttpServer _server;
};

TEST_F(RemoteCheckerBaseTest, OnlyTheFirstSentenceOfAnEnabledCheckerIsSent)
{
    _server.script(CheckPath, FakeHttpServer::reply(200, replyWith("R")));
    const auto checker = _setup.newChecker();

    // The last two arguments are the sentence's start and its suggested end. With nothing to
    // check, the suggested end is returned untouched, even 7 for an empty text.
    ProofreadingResult result = check(checker, "", 0, 7);
    EXPECT_EQ(7, result.BehindEndOfSentencePosition);
    // A start other than 0 is a later sentence of a paragraph that was sent as a whole with its
    // first one. Sending it again would report the same errors twice.
    result = check(checker, "abc", 1, 3);
    EXPECT_EQ(1, result.StartOfSentencePosition);
    EXPECT_EQ(3, result.StartOfNextSentencePosition);
    EXPECT_EQ(0, result.Errors.getLength());
    EXPECT_EQ(0u, sent());

    // The suggested end of 1 is ignored: the whole paragraph is sent, and both positions move to
    // its end at 3 so that the caller does not come back for the rest.
    result = check(checker, "abc", 0, 1);
    EXPECT_EQ(3, result.BehindEndOfSentencePosition);
    EXPECT_EQ(3, result.StartOfNextSentencePosition);
    EXPECT_EQ(1, result.Errors.getLength());
    EXPECT_EQ("doc", utf8Of(result.DocumentIdentifier));
    EXPECT_EQ(static_cast<XProofreader*>(checker.get()), result.Proofreader.get());

    // Switched off: both positions at the text's end, nothing sent, the probe not asked.
    _setup.set("IsEnabled", false);
    // A longer text than before, so that neither the position nor the missing error can come from
    // the cached answer.
    result = check(checker, "abcd", 0, 1);
    EXPECT_EQ(4, result.BehindEndOfSentencePosition);
    EXPECT_EQ(0, result.Errors.getLength());
    const auto properties =
        Reference<com::pelzeph::beans::XPropertyAccess>::query(checker)->getPropertyValues();
    ASSERT_EQ(1, properties.getLength());
    EXPECT_EQ(u"IsReachable", properties[0].Name.view());
    EXPECT_FALSE(properties[0].Value.getOr(true));
    // Still the single request from "abc": neither the disabled check nor the probe has sent one.
    EXPECT_EQ(1u, sent());
}

TEST_F(RemoteCheckerBaseTest, TheCacheKeepsTheLastTenBodies)
{
    _server.script(CheckPath, FakeHttpServer::reply(200, replyWith("R")));
    const auto checker = _setup.newChecker();
    const auto paragraph = [](int i) { return "paragraph " + std::to_string(i); };

    // The error count is checked on both calls, as a hit has to return the errors and not just
    // save the request.
    EXPECT_EQ(1, check(checker, paragraph(0)).Errors.getLength());
    EXPECT_EQ(1, check(checker, paragraph(0)).Errors.getLength()); // a hit
    EXPECT_EQ(1u, sent());

    // Paragraphs 1 to 9 join paragraph 0, which fills the cache with ten entries and makes ten
    // requests.
    for (int i = 1; i < 10; ++i)
        check(checker, paragraph(i));
    EXPECT_EQ(10u, sent());
    check(checker, paragraph(0)); // a hit moves it to the front: 1 is now the oldest
    // The eleventh body pushes out the least recently used one. That is 1, since 0 was just read;
    // with eviction by age of entry it would be 0, and the next check of 0 would send a twelfth
    // request too early.
    check(checker, paragraph(10));
    EXPECT_EQ(11u, sent());
    check(checker, paragraph(0));
    EXPECT_EQ(11u, sent());
    check(checker, paragraph(1)); // evicted at the eleventh
    EXPECT_EQ(12u, sent());
}

TEST_F(RemoteCheckerBaseTest, NoAnswerHoldsRequestsBackForThirtySeconds)
{
    // Accepts connections and gives no answer, which is a different failure from an error status:
    // the server may be down, so the checker waits before it tries again.
    DroppingServer dropping;
    _setup.set("BaseURL", dropping.url());
    const auto checker = _setup.newChecker();

    EXPECT_EQ(0, check(checker, "one").Errors.getLength());
    EXPECT_EQ(1, dropping.connections());
    check(checker, "two");
    // One nanosecond short of thirty seconds, so "three" is still held back. "two" and "three" are
    // new texts, so the quiet period and not the cache must be what stops them.
    _setup.advanceClock(30 * Second - 1);
    check(checker, "three");
    EXPECT_EQ(1, dropping.connections());

    // Now exactly thirty seconds have passed, and the request goes out: the end of the period is
    // not part of it.
    _setup.advanceClock(1);
    check(checker, "one"); // not cached: asked again, and again no answer
    EXPECT_EQ(2, dropping.connections());

    // A configuration change ends the quiet period at once.
    _setup.set("Options/typo", true);
    check(checker, "one");
    EXPECT_EQ(3, dropping.connections());
}

TEST_F(RemoteCheckerBaseTest, AnErrorStatusIsNotCachedAndStartsNoQuietPeriod)
{
    // The body with the 500 holds a valid error, which must not be read. The replies come in the
    // order scripted, one for each check.
    _server.script(CheckPath, FakeHttpServer::reply(500, replyWith("R")));
    _server.script(CheckPath, FakeHttpServer::reply(200, ""));
    _server.script(CheckPath, FakeHttpServer::reply(200, replyWith("R")));
    const auto checker = _setup.newChecker();

    EXPECT_EQ(0, check(checker, "abc").Errors.getLength());
    // The clock stands still, so this request could not go out if the 500 had started a quiet
    // period.
    EXPECT_EQ(0, check(checker, "abc").Errors.getLength()); // an empty body
    EXPECT_EQ(1, check(checker, "abc").Errors.getLength());
    EXPECT_EQ(3u, sent());
}

TEST_F(RemoteCheckerBaseTest, AReplyThatDoesNotParseIsAskedForAgain)
{
    // A proxy's page in place of the service's answer.
    _server.script(CheckPath, FakeHttpServer::reply(200, "<html><body>Sign in</body></html>"));
    _server.script(CheckPath, FakeHttpServer::reply(200, R"({"data":[]})"));
    const auto checker = _setup.newChecker();

    EXPECT_EQ(0, check(checker, "abc").Errors.getLength());
    EXPECT_EQ(0, check(checker, "abc").Errors.getLength());
    // Both checks return no errors, so the number of requests is the one sign that the first reply
    // was not cached.
    EXPECT_EQ(2u, sent());
    // A readable answer without errors is cached like any other.
    check(checker, "abc");
    EXPECT_EQ(2u, sent());
}

TEST_F(RemoteCheckerBaseTest, IgnoredRulesFilterTheCachedAnswer)
{
    _server.script(CheckPath,
                   FakeHttpServer::reply(200, R"({"data":[{"iParagraph":1,"lGrammarErrors":[
                      {"nStart":0,"nEnd":1,"sRuleId":"A"},{"nStart":1,"nEnd":2,"sRuleId":"B"},
                      {"nStart":2,"nEnd":3,"sRuleId":"A"}]}]})"));
    const auto checker = _setup.newChecker();
    EXPECT_EQ(3, check(checker, "abc").Errors.getLength());

    // Ignored rules are applied when the answer is handed out, not when it is stored. Both errors
    // of "A" disappear without a new request, and resetIgnoreRules brings them back from the same
    // cached answer.
    checker->ignoreRule(u"A", French);
    // An empty identifier is accepted and does not hide "B".
    checker->ignoreRule(u"", French);
    const ProofreadingResult result = check(checker, "abc");
    ASSERT_EQ(1, result.Errors.getLength());
    EXPECT_EQ(u"B", result.Errors[0].RuleIdentifier.view());

    checker->resetIgnoreRules();
    EXPECT_EQ(3, check(checker, "abc").Errors.getLength());
    EXPECT_EQ(1u, sent());
}

TEST_F(RemoteCheckerBaseTest, AConfigurationChangeClearsTheCacheAndAsksToProofreadAgain)
{
    _server.script(CheckPath, FakeHttpServer::reply(200, replyWith("R")));
    const auto checker = _setup.newChecker();
    const auto broadcaster =
        Reference<com::pelzeph::linguistic2::XLinguServiceEventBroadcaster>::query(checker);
    // Added before the other listener, so that its failure comes first and would cut off the
    // second one if the notification stopped there.
    const Reference<RecordingListener> failing(new RecordingListener(true));
    const Reference<RecordingListener> listener(new RecordingListener);

    // Returns whether the listener was added: an empty reference and a listener already present
    // are refused, and the latter is not notified twice.
    EXPECT_FALSE(broadcaster->addLinguServiceEventListener({}));
    EXPECT_TRUE(broadcaster->addLinguServiceEventListener(failing.get()));
    EXPECT_TRUE(broadcaster->addLinguServiceEventListener(listener.get()));
    EXPECT_FALSE(broadcaster->addLinguServiceEventListener(listener.get()));

    check(checker, "abc");
    _setup.set("Options/typo", true); // the body differs too
    // The option is back at its first value, so the body of the next check equals the one already
    // answered. A second request therefore proves that the cache was cleared, and not just that
    // the body differed. Each change sends an event of its own.
    _setup.set("Options/typo", false);
    EXPECT_EQ((std::vector<std::int16_t>{8, 8}), failing->events);
    EXPECT_EQ((std::vector<std::int16_t>{8, 8}), listener->events); // after a failing one
    check(checker, "abc");
    EXPECT_EQ(2u, sent());

    const Reference<RecordingListener> unknown(new RecordingListener);
    EXPECT_FALSE(broadcaster->removeLinguServiceEventListener(unknown.get()));
    EXPECT_TRUE(broadcaster->removeLinguServiceEventListener(failing.get()));
    // The third change reaches the remaining listener alone: two events for the one removed, three
    // for the other.
    _setup.set("Options/typo", true);
    EXPECT_EQ(2u, failing->events.size());
    EXPECT_EQ(3u, listener->events.size());
}

TEST_F(RemoteCheckerBaseTest, TheListenerNeitherKeepsNorOutlivesItsChecker)
{
    {
        const auto checker = _setup.newChecker();
        checker->getLocales();
        EXPECT_EQ(1u, kemotest::configurationListenersForTest());
    }
    EXPECT_EQ(0u, kemotest::configurationListenersForTest());
    _setup.set("Options/typo", true); // no checker, no failure
}

TEST_F(RemoteCheckerBaseTest, WithoutAConfigurationProviderProofreadingGoesOn)
{
    _server.script(CheckPath, FakeHttpServer::reply(200, replyWith("R")));
    // Removed before the checker is made, so the checker finds no provider when it wants to listen
    // for changes. It goes on without the listener.
    kemotest::installConfigurationProviderForTest(false);
    const auto checker = _setup.newChecker();
    EXPECT_EQ(1, check(checker, "abc").Errors.getLength());
    // One attempt only: a provider that comes later is not asked.
    kemotest::installConfigurationProviderForTest(true);
    // Another text than before, so that the check is not answered from the cache and would reach
    // the registration if it were tried again.
    check(checker, "abd");
    checker->getLocales();
    EXPECT_EQ(0u, kemotest::configurationListenersForTest());
}

TEST_F(RemoteCheckerBaseTest, LocalesComeFromTheConfigurationAndMatchExactly)
{
    const auto checker = _setup.newChecker();
    const auto locales = checker->getLocales();
    ASSERT_EQ(2, locales.getLength());
    EXPECT_EQ(u"de", locales[1].Language.view());
    EXPECT_EQ(u"DE", locales[1].Country.view());
    EXPECT_TRUE(checker->hasLocale(French));
    // Language, country and variant all have to match: an extra variant is refused here, and a
    // missing country on the next line.
    EXPECT_FALSE(checker->hasLocale(Locale{u"fr", u"FR", u"x"}));
    EXPECT_FALSE(checker->hasLocale(Locale{u"fr", {}, {}}));
    _setup.set("IsEnabled", false);
    EXPECT_FALSE(checker->hasLocale(French));

    const auto info = Reference<com::pelzeph::lang::XServiceInfo>::query(checker);
    // The services follow the kind of plug-in; this one is a proofreader and no spell checker, in
    // line with isSpellChecker.
    EXPECT_TRUE(info->supportsService(u"com.pelzeph.linguistic2.Proofreader"));
    EXPECT_FALSE(info->supportsService(u"com.pelzeph.linguistic2.SpellChecker"));
    EXPECT_EQ(u"tzn.lingu.Grammalecte", info->getImplementationName().view());
}

TEST_F(RemoteCheckerBaseTest, AValueOfTheWrongTypeReachesTheCaller)
{
    const auto checker = _setup.newChecker();
    // A string where a bool belongs is neither converted nor read as off; the exception passes
    // through to the caller. An unset value is treated the same way, and in both cases before
    // anything is sent.
    _setup.set("IsEnabled", UString(u"yes"));
    EXPECT_THROW(check(checker, "abc"), tzn::kemo::RuntimeException);
    _setup.unset("IsEnabled");
    EXPECT_THROW(check(checker, "abc"), tzn::kemo::RuntimeException);
    EXPECT_EQ(0u, sent());
}

} // namespace
