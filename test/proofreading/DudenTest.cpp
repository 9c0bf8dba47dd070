// The Duden plug-in against a loopback server: its request's members and headers, the reply's
// errors with their comments (messages by key path, else texts by type), colours and
// suggestions, the positions it drops, and the probe with its listings.

#include "test/proofreading/RemoteCheckerTestSupport.hpp"

#include "test/TempFolder.hpp"
#include "test/platform/http/TestCertificate.hpp"

#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

namespace
{

using namespace remotetest;
using httptest::FakeHttpServer;

// Joined to BaseURL as it stands, so the leading slash is the one between host and path; the
// fixture therefore configures an address without a slash at its end.
constexpr const char* CheckPath = "/check";

class DudenTest : public ::testing::Test
{
protected:
    // Runs after both members are built, so the server already has the address that goes into the
    // configuration. A test that needs another address overwrites BaseURL before it uses a
    // checker.
    DudenTest() { _setup.set("BaseURL", _server.url("")); }

    // Gives the errors for `text` when the server answers `reply`. Each call makes a new checker,
    // so a second call with the same text gets the new reply and not an answer cached by the
    // first.
    ProofreadingResult answer(std::string_view text, const std::string& reply)
    {
        _server.replace(CheckPath, FakeHttpServer::reply(200, reply));
        return check(_setup.newChecker(), text);
    }

    Installation _setup{Duden};
    // Declared after _setup and so destroyed before it; a checker held in a test body is gone by
    // then, as locals end before the fixture.
    FakeHttpServer _server;
};

TEST_F(DudenTest, TheRequestNamesEveryOptionInOrder)
{
    _setup.set("OrthographyStandard", "moderat");
    _setup.set("Style/Old", true);
    _setup.set("Style/Complexity", true);
    // The empty name in the middle is left out of the request: the body below has ["a","b"].
    _setup.set("PropertySets", kemopp::Sequence<UString>{u"a", u"", u"b"});
    // The quote inside the name shows that list entries are escaped for JSON like the text: d"1 is
    // sent as "d\"1".
    _setup.set("Dictionaries", kemopp::Sequence<UString>{u"d\"1"});
    _setup.set("SpellcheckingLevel", std::int16_t(2)); // any integer of 32 bits or fewer
    // The kit's language becomes "message-language", while "text-language" comes from the locale
    // passed to doProofreading. de-CH and de-DE differ here so that a mix-up of the two would
    // show.
    kemotest::setKitLanguageTagForTest(u"de-CH");
    _server.script(CheckPath, FakeHttpServer::reply(200, "{}"));
    const auto checker = _setup.newChecker();
    checker->doProofreading(u"doc", u"Er sagt \"ja\"\n", Locale{u"de", u"DE", {}}, 0, 0, {});

    const auto sent = _server.requests().at(0);
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("application/json", sent.headers.at("Content-Type"));
    EXPECT_EQ("no-cache", sent.headers.at("Cache-Control"));
    EXPECT_EQ("application/json", sent.headers.at("Accept"));
    // No ApiKey is set yet, so the header is absent altogether, not sent with an empty value.
    EXPECT_EQ(0u, sent.headers.count("access_token"));
    // The body is compared as one string, so the order of members, the absence of blanks and the
    // values of the options left unset are part of the expectation. A new option in the request
    // has to be added here at its exact place.
    EXPECT_EQ(R"({"text":"Er sagt \"ja\"\n","text-language":"de-DE","hyphenation":false,)"
              R"("correction-proposals":true,"spellchecking-level":2,)"
              R"("orthography-standard":"moderat","message-level":1,"message-language":"de-CH",)"
              R"("style-foreign":false,"style-old":true,"style-regional":false,)"
              R"("style-colloquial":false,"style-fillers":false,"style-offensive":false,)"
              R"("style-gender-inclusive":false,"style-complexity":true,)"
              R"("property-sets":["a","b"],"dictionaries":["d\"1"]})",
              sent.body);

    // Without an orthography standard its member is left out; an option changes the body, so
    // the paragraph is sent again.
    _setup.set("OrthographyStandard", "");
    // A key outside ASCII: the header is expected to carry the same UTF-8 bytes as the
    // configuration, with no escaping or conversion.
    _setup.set("ApiKey", "k\xC3\xA9y");
    // The same checker and the same text as before. If the cache went by the text alone, this call
    // would be answered from it and at(1) below would throw.
    checker->doProofreading(u"doc", u"Er sagt \"ja\"\n", Locale{u"de", u"DE", {}}, 0, 0, {});
    const auto again = _server.requests().at(1);
    EXPECT_EQ(std::string::npos, again.body.find("orthography-standard"));
    EXPECT_EQ("k\xC3\xA9y", again.headers.at("access_token"));
}

TEST_F(DudenTest, TheKeyStaysWithTheServer)
{
    // A second server with an address of its own, the target of the redirects. It has to stay
    // alive through the whole loop, because the checker follows each redirect to it.
    FakeHttpServer other;
    other.script(CheckPath, FakeHttpServer::reply(200, "{}"));
    _setup.set("ApiKey", "secret");
    const auto checker = _setup.newChecker();
    // The five redirect statuses are tried one by one, since an HTTP client may treat them
    // differently, for instance in whether it repeats a POST as a GET. The key must be absent at
    // the target in each case.
    for (const int status : {301, 302, 303, 307, 308})
    {
        _server.replace(CheckPath, FakeHttpServer::redirect(status, other.url(CheckPath)));
        // Another paragraph each time: the same one would come from the cache.
        const UString text(u"Satz " + std::u16string(1, char16_t(u'0' + status % 10)));
        checker->doProofreading(u"doc", text, Locale{u"de", u"DE", {}}, 0, 0, {});
        EXPECT_EQ("secret", _server.requests().back().headers.at("access_token")) << status;
        // The redirect has to be followed for the next line to prove anything, and back() on an
        // empty list would be undefined, hence ASSERT instead of EXPECT.
        ASSERT_FALSE(other.requests().empty()) << status;
        EXPECT_EQ(0u, other.requests().back().headers.count("access_token")) << status;
    }
    // One request per status. A lower count would mean that a redirect was not followed or that a
    // paragraph came from the cache, and the checks above would then have looked at an older
    // request.
    EXPECT_EQ(5u, other.requests().size());
}

TEST_F(DudenTest, ErrorsTakeTheirCommentFromMessagesOrTheirType)
{
    // Each position takes another way to its comment: "X1" is a direct key of "messages", "G.sub"
    // leads through the nested object "G", "none" has no message, and the last two have no code.
    // The offsets are out of order on purpose, as the errors are expected in the order of the
    // reply.
    const ProofreadingResult result = answer("0123456789abcdef", R"({
        "check-positions":[
          {"offset":5,"length":3,"type":"orth","errorcode":"X1","proposals":["a","b"]},
          {"offset":1,"length":1,"type":"gram","errorcode":"G.sub"},
          {"offset":2,"length":1,"type":"style","errorcode":"none"},
          {"offset":3,"length":1,"type":"term"},
          {"offset":4,"length":1,"proposals":[1,2,3,4,5,6,7,8,9,10,11,12]}],
        "messages":{"X1":"Schreibung","G":{"sub":"Verschachtelt"}}})");
    ASSERT_EQ(5, result.Errors.getLength());
    const auto comment = [&](std::int32_t i) { return utf8Of(result.Errors[i].FullComment); };
    // A missing LineColor reads as 0, which matches none of the colours expected below, so its
    // absence fails the test too.
    const auto colour = [&](std::int32_t i)
    { return propertyOf(result.Errors[i], u"LineColor").getOr(0); };

    EXPECT_EQ(5, result.Errors[0].ErrorStart);
    EXPECT_EQ(3, result.Errors[0].ErrorLength);
    EXPECT_EQ(2, result.Errors[0].ErrorType);
    EXPECT_EQ(u"X1", result.Errors[0].RuleIdentifier.view());
    EXPECT_EQ("Schreibung", comment(0));
    EXPECT_EQ("Schreibung", utf8Of(result.Errors[0].ShortComment));
    EXPECT_EQ(0xFF0000, colour(0));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), suggestionsOf(result.Errors[0]));

    EXPECT_EQ("Verschachtelt", comment(1)); // the code as a key path
    EXPECT_EQ(0xD16820, colour(1));
    EXPECT_EQ("Bad style", comment(2));
    EXPECT_EQ(0x0000FF, colour(2));
    EXPECT_EQ("Spelling error", comment(3));
    // "term" shares both text and colour with "orth".
    EXPECT_EQ(0xFF0000, colour(3));
    EXPECT_EQ("Spelling error", comment(4));
    // Without a type the text is that of a spelling error, yet the colour is the one of "gram".
    // Text and colour are thus chosen separately, and a change to one default must not move the
    // other.
    EXPECT_EQ(0xD16820, colour(4));
    EXPECT_TRUE(result.Errors[4].RuleIdentifier.empty());
    // Twelve proposals are cut to ten. They are numbers and not strings here, and still count as
    // suggestions.
    EXPECT_EQ(10u, suggestionsOf(result.Errors[4]).size());

    // This reply has no "messages" member at all, unlike the first, where the member was there but
    // lacked the code. Both cases fall back to the text of the type.
    const ProofreadingResult fallback =
        answer("abc", R"({"check-positions":[{"offset":0,"length":1,"type":"gram"}]})");
    ASSERT_EQ(1, fallback.Errors.getLength());
    EXPECT_EQ("Grammar error", utf8Of(fallback.Errors[0].FullComment));
}

TEST_F(DudenTest, OnlyPositionsOutsideTheTextAreDropped)
{
    // "ab😀" is four UTF-16 units.
    const ProofreadingResult result = answer("ab\xF0\x9F\x98\x80", R"({"check-positions":[
        {"offset":2,"length":2,"errorcode":"in"},
        {"offset":3,"length":2,"errorcode":"past"},
        {"offset":-1,"length":2,"errorcode":"before"},
        {"offset":1,"length":0,"errorcode":"empty"},
        {"offset":5.5,"length":1,"errorcode":"fraction"},
        {"offset":"word","length":1,"errorcode":"word"},
        {"length":1,"errorcode":"missing"},
        {"offset":0,"errorcode":"no length"}]})");
    std::vector<std::string> kept;
    // Code and start are joined into one string, so that a failure shows which position was kept
    // or lost and where it was placed. Several entries end at start 0 and are told apart by their
    // code.
    for (const auto& error : result.Errors)
        kept.push_back(utf8Of(error.RuleIdentifier) + "@" + std::to_string(error.ErrorStart));
    // An offset or a length that is not an integer counts as 0; length 0 is kept.
    EXPECT_EQ((std::vector<std::string>{"in@2", "empty@1", "fraction@0", "word@0", "missing@0",
                                        "no length@0"}),
              kept);
}

TEST_F(DudenTest, DuplicatesAreDroppedAndAParagraphKeepsAtMostItsLengthOf16Errors)
{
    std::string positions;
    // Appends one position of length 1, with a comma before all but the first. add(2, "A") on an
    // empty string gives {"offset":2,"length":1,"errorcode":"A"}.
    const auto add = [&](int offset, const std::string& code)
    {
        positions += (positions.empty() ? "" : ",") + std::string(R"({"offset":)") +
                     std::to_string(offset) + R"(,"length":1,"errorcode":")" + code + "\"}";
    };
    const auto kept = [&]
    {
        std::vector<std::string> codes;
        // The loop binds to a member of the temporary result, which keeps the whole result alive
        // until the loop ends. A function call put between the two, such as one returning a
        // reference to Errors, may end that.
        for (const auto& error :
             answer("abcdef", R"({"check-positions":[)" + positions + "]}").Errors)
            codes.push_back(utf8Of(error.RuleIdentifier) + "@" + std::to_string(error.ErrorStart));
        return codes;
    };
    // The cases themselves are in the shared helper, which the Grammalecte test calls as well. It
    // builds a reply through `add`, empties it through the second function and reads the outcome
    // through `kept`.
    remotetest::expectDuplicatesDroppedInOrderAndCapped(
        add, [&] { positions.clear(); }, kept);
}

TEST_F(DudenTest, RepliesWithoutPositionsAreCachedAndUnreadableOnesAreNot)
{
    // The two replies are handed out in order. The first is not JSON, so the second check asks
    // again; the second is JSON without "check-positions", which counts as an answer without
    // errors and is cached, so the third check sends nothing.
    _server.script(CheckPath, FakeHttpServer::reply(200, "<html>proxy</html>"));
    _server.script(CheckPath, FakeHttpServer::reply(200, R"({"other":1})"));
    const auto checker = _setup.newChecker();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, check(checker, "abc").Errors.getLength());
    EXPECT_EQ(2u, _server.requests().size());
}

TEST_F(DudenTest, TheProbeListsPropertySetsAndDictionaries)
{
    _setup.set("ApiKey", "secret");
    _server.script("/version", FakeHttpServer::reply(200, "{}"));
    // Property sets come as objects with a "name", dictionaries as plain strings. An entry without
    // a name and an empty string are skipped, and the entries after them are still read.
    _server.script("/propset",
                   FakeHttpServer::reply(200, R"([{"name":"p1"},{"x":1},{"name":"p2"}])"));
    _server.script("/dictionaries", FakeHttpServer::reply(200, R"(["d1","","d2"])"));
    const auto checker = _setup.newChecker();
    const auto access = Reference<com::pelzeph::beans::XPropertyAccess>::query(checker);

    const auto names = [](const Any& value)
    {
        std::vector<std::string> texts;
        kemopp::Sequence<UString> list;
        value.get(list);
        for (const UString& text : list)
            texts.push_back(utf8Of(text));
        return texts;
    };
    auto properties = access->getPropertyValues();
    ASSERT_EQ(3, properties.getLength());
    EXPECT_EQ(u"IsReachable", properties[0].Name.view());
    EXPECT_TRUE(properties[0].Value.getOr(false));
    EXPECT_EQ(u"PropertySets", properties[1].Name.view());
    EXPECT_EQ((std::vector<std::string>{"p1", "p2"}), names(properties[1].Value));
    EXPECT_EQ(u"Dictionaries", properties[2].Name.view());
    EXPECT_EQ((std::vector<std::string>{"d1", "d2"}), names(properties[2].Value));
    const auto asked = _server.requests();
    ASSERT_EQ(3u, asked.size());
    // The dictionaries are asked for last, after "/version" and "/propset"; the failures below
    // rely on that order, as each one cuts off the steps behind it.
    EXPECT_EQ("/dictionaries", asked[2].path);
    EXPECT_EQ("GET", asked[2].method);
    EXPECT_EQ("secret", asked[2].headers.at("access_token"));

    // "/propset" failing: both lists empty and "/dictionaries" not asked.
    _server.replace("/propset", FakeHttpServer::reply(500, "[]"));
    properties = access->getPropertyValues();
    EXPECT_TRUE(properties[0].Value.getOr(false));
    EXPECT_TRUE(names(properties[1].Value).empty());
    EXPECT_TRUE(names(properties[2].Value).empty());
    EXPECT_EQ(5u, _server.requests().size());

    // "/version" failing: nothing else is asked.
    _server.replace("/version", FakeHttpServer::reply(404, ""));
    properties = access->getPropertyValues();
    EXPECT_FALSE(properties[0].Value.getOr(true));
    // One request more than the five before, the one to "/version" itself.
    EXPECT_EQ(6u, _server.requests().size());

    // "/propset" not JSON: an empty list, and the dictionaries are still asked.
    _server.replace("/version", FakeHttpServer::reply(200, ""));
    _server.replace("/propset", FakeHttpServer::reply(200, "names"));
    properties = access->getPropertyValues();
    EXPECT_TRUE(names(properties[1].Value).empty());
    EXPECT_EQ((std::vector<std::string>{"d1", "d2"}), names(properties[2].Value));
    EXPECT_EQ(9u, _server.requests().size());
}

TEST(DudenTlsTest, CertificatesAreVerifiedAsConfigured)
{
    // The server's pooled threads end with the test, while OpenSSL can still free what each of
    // them holds of it (at exit it may be gone first).
    struct EndThreads
    {
        // The object is declared before everything else in the test and is therefore destroyed
        // last, when the server and the checker are already gone. Moving it further down would
        // stop the pool while they still use it.
        ~EndThreads() { Poco::ThreadPool::defaultPool().stopAll(); }
    } endThreads;
    testsupport::TempFolder folder;
    const std::string certificate = folder.path("cert.pem");
    const std::string key = folder.path("key.pem");
    // A fatal failure inside a called function ends that function and not the test, so without
    // this wrapper the server would start with missing files.
    ASSERT_NO_FATAL_FAILURE(httptest::makeCertificate(certificate, key));
    FakeHttpServer secure(certificate, key);
    secure.script("/version", FakeHttpServer::reply(200, "{}"));
    secure.script("/propset", FakeHttpServer::reply(200, "[]"));
    secure.script("/dictionaries", FakeHttpServer::reply(200, "[]"));
    Installation installation{Duden};
    installation.set("BaseURL", secure.url("", "localhost", "https"));
    const auto access =
        Reference<com::pelzeph::beans::XPropertyAccess>::query(installation.newChecker());

    // The test's own certificate is known to no authority of the system.
    EXPECT_FALSE(access->getPropertyValues()[0].Value.getOr(true));
    EXPECT_TRUE(secure.requests().empty());
    // The same checker takes up the change at its next probe. The three requests counted below all
    // come from that second probe.
    installation.set("SSLCertVerify", false);
    EXPECT_TRUE(access->getPropertyValues()[0].Value.getOr(false));
    EXPECT_EQ(3u, secure.requests().size());
}

TEST_F(DudenTest, WithoutAnAddressNothingIsSent)
{
    _setup.set("BaseURL", "");
    const auto checker = _setup.newChecker();
    // An empty address switches the checker off: it supports no locale, reports no errors and is
    // unreachable, each without touching the network. What it says about itself, its kind and its
    // name, does not depend on the address.
    EXPECT_FALSE(checker->hasLocale(French));
    EXPECT_EQ(0, check(checker, "abc").Errors.getLength());
    EXPECT_FALSE(Reference<com::pelzeph::beans::XPropertyAccess>::query(checker)
                     ->getPropertyValues()[0]
                     .Value.getOr(true));
    EXPECT_TRUE(_server.requests().empty());
    EXPECT_TRUE(checker->isSpellChecker());
    EXPECT_EQ("Duden Korrekturserver Remote Grammar Checker",
              utf8Of(Reference<com::pelzeph::linguistic2::XServiceDisplayName>::query(checker)
                         ->getServiceDisplayName(French)));
}

TEST_F(DudenTest, TheAddressIsUsedAsConfigured)
{
    // The address is joined to the path without tidying the slashes: one at its end plus "/check"
    // gives "//check". The reply is scripted for exactly that path.
    _setup.set("BaseURL", _server.url("/"));
    _server.script("//check", FakeHttpServer::reply(200, "{}"));
    check(_setup.newChecker(), "abc");
    EXPECT_EQ("//check", _server.requests().at(0).path);
}

} // namespace
