// The Grammalecte plug-in against a loopback server: its request with the 35 options, the
// reply's line and code-point positions in UTF-16 units, what it drops, colours, links and
// suggestions, the probe and its names.

#include "test/proofreading/RemoteCheckerTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace remotetest;
using httptest::FakeHttpServer;

// Joined to BaseURL unchanged, so the address is configured without a slash at its end.
constexpr const char* CheckPath = "/gc_text/fr";

class GrammalecteTest : public ::testing::Test
{
protected:
    // The server member is already running when this body executes, so its address can go into the
    // configuration.
    GrammalecteTest() { _setup.set("BaseURL", _server.url("")); }

    /// The errors for `text` when the server answers `reply`.
    ProofreadingResult answer(std::string_view text, const std::string& reply)
    {
        // The reply is put in place before the checker exists, and the checker is new each time,
        // so a repeated text cannot be answered from an earlier call's cache.
        _server.replace(CheckPath, FakeHttpServer::reply(200, reply));
        return check(_setup.newChecker(), text);
    }

    Installation _setup{Grammalecte};
    FakeHttpServer _server;
};

/// A reply with these errors in the paragraph object of line `line`.
std::string lineReply(const std::string& line, const std::string& errors)
{
    // Both arguments are pasted in as raw JSON. That lets a caller pass an invalid line such as 0,
    // or close the object early inside `errors` and open another; the text added here closes
    // whichever is open last.
    return R"({"data":[{"iParagraph":)" + line + R"(,"lGrammarErrors":[)" + errors + "]}]}";
}

TEST_F(GrammalecteTest, TheRequestIsAFormWithTheTextAndEveryOption)
{
    _setup.set("Options/typo", true);
    _setup.set("Options/mc", true);
    _server.script(CheckPath, FakeHttpServer::reply(200, R"({"data":[]})"));
    // The text holds the characters that matter in a form: an apostrophe, letters outside ASCII, a
    // blank, the separator & and the escape sign %. Left unescaped, the & would end the text field
    // early.
    check(_setup.newChecker(), "L'été & 100%");

    const auto sent = _server.requests().at(0);
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("application/x-www-form-urlencoded", sent.headers.at("Content-Type"));
    std::string options = "{";
    for (const char* option : GrammalecteOptions)
        options +=
            std::string("\"") + option + "\":" +
            (option == std::string_view("typo") || option == std::string_view("mc") ? "true"
                                                                                    : "false") +
            ",";
    // The comma that the loop leaves behind the last option separates it from "html". These three
    // members are expected as false at the end, after the options of the list.
    options += R"("html":false,"latex":false,"md":false})";
    std::string encoded;
    // Encodes just what this JSON contains: letters and digits stay, four signs have their own
    // code and anything else is taken for a comma. An option name with another sign, such as an
    // underscore, would need a case of its own. The cast is there because isalnum is undefined for
    // negative char values.
    for (const char c : options)
        encoded += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c)
                                                               : std::string(c == '"'   ? "%22"
                                                                             : c == '{' ? "%7B"
                                                                             : c == '}' ? "%7D"
                                                                             : c == ':' ? "%3A"
                                                                                        : "%2C");
    // A blank is expected as %20 and not as the plus sign that forms also allow.
    EXPECT_EQ("text=L%27%C3%A9t%C3%A9%20%26%20100%25&options=" + encoded, sent.body);
}

TEST_F(GrammalecteTest, PositionsCountCodePointsWithinLines)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::string reply;
        std::int32_t start; // -1: dropped
        // In UTF-16 units, like the start, whereas nStart and nEnd in the reply count code points
        // from the beginning of their line.
        std::int32_t length;
    };
    // In "beyond the BMP" the span 1 to 4 covers the emoji, the blank and "b", so 2 + 1 + 1 = 4
    // units. In "second line" the line begins at unit 3, "cd" takes it to 5, and the emoji is 2
    // long. nEnd is exclusive: 3 is allowed in "abc" and 4 drops the error instead of shortening
    // it. The blank before "bc" must stay, as b and c are hex digits and would join the escape.
    const Case cases[] = {
        {"first code point", "abc", lineReply("1", R"({"nStart":0,"nEnd":1})"), 0, 1},
        // U+1F600 is one code point and two UTF-16 units.
        {"beyond the BMP", "a\xF0\x9F\x98\x80 bc", lineReply("1", R"({"nStart":1,"nEnd":4})"), 1,
         4},
        {"second line", "ab\ncd\xF0\x9F\x98\x80x", lineReply("2", R"({"nStart":2,"nEnd":3})"), 5,
         2},
        {"end at the last code point", "abc", lineReply("1", R"({"nStart":2,"nEnd":3})"), 2, 1},
        {"end past the text", "abc", lineReply("1", R"({"nStart":2,"nEnd":4})"), -1, 0},
        {"empty span", "abc", lineReply("1", R"({"nStart":1,"nEnd":1})"), -1, 0},
        {"start missing", "abc", lineReply("1", R"({"nEnd":1})"), -1, 0},
        {"start not an integer", "abc", lineReply("1", R"({"nStart":"0.5","nEnd":1})"), -1, 0},
        {"line 0", "abc", lineReply("0", R"({"nStart":0,"nEnd":1})"), -1, 0},
        {"line past the text", "a\nb", lineReply("3", R"({"nStart":0,"nEnd":1})"), -1, 0},
        {"line missing", "abc", R"({"data":[{"lGrammarErrors":[{"nStart":0,"nEnd":1}]}]})", -1, 0},
    };
    for (const Case& c : cases)
    {
        // Adds the case's name to failures, since the expectations are the same lines for every
        // case.
        SCOPED_TRACE(c.name);
        const ProofreadingResult result = answer(c.text, c.reply);
        if (c.start < 0)
        {
            EXPECT_EQ(0, result.Errors.getLength());
            continue;
        }
        // Stops the test when the error is missing, because the next lines index into the list.
        ASSERT_EQ(1, result.Errors.getLength());
        EXPECT_EQ(c.start, result.Errors[0].ErrorStart);
        EXPECT_EQ(c.length, result.Errors[0].ErrorLength);
    }
}

TEST_F(GrammalecteTest, AnErrorCarriesItsRuleMessageColourLinkAndSuggestions)
{
    // The pasted text closes the first paragraph object after three errors, adds an unknown member
    // and opens a second object for the same line. The errors of both must be collected, three and
    // one, and "other" skipped.
    const ProofreadingResult result = answer(
        "abcdef", lineReply("1", R"({"nStart":0,"nEnd":1,"sRuleId":"r\u00e9gle","sMessage":"Msg",
            "sType":"typo","URL":"https://x.test/r","aSuggestions":
            ["1","2","3","4","5","6","7","8","9","10","11","12"]},
            {"nStart":1,"nEnd":2,"sType":"conf","URL":""},{"nStart":2,"nEnd":3}],
            "other":1},{"iParagraph":1,"lGrammarErrors":[{"nStart":3,"nEnd":4,"sType":"Typo"})"));
    ASSERT_EQ(4, result.Errors.getLength());
    const SingleProofreadingError& first = result.Errors[0];
    EXPECT_EQ(2, first.ErrorType);
    EXPECT_EQ("r\xC3\xA9gle", utf8Of(first.RuleIdentifier)); // JSON escapes decoded
    EXPECT_EQ("Msg", utf8Of(first.ShortComment));
    EXPECT_EQ("Msg", utf8Of(first.FullComment));
    // Colour first, then the link. The exact count matters, as the errors without a URL are
    // expected to have a single property.
    ASSERT_EQ(2, first.Properties.getLength());
    EXPECT_EQ(u"LineColor", first.Properties[0].Name.view());
    EXPECT_EQ(0x0000FF, first.Properties[0].Value.getOr(0));
    EXPECT_EQ(u"FullCommentURL", first.Properties[1].Name.view());
    EXPECT_EQ("https://x.test/r", utf8Of(first.Properties[1].Value.getOr(UString())));
    EXPECT_EQ(10u, suggestionsOf(first).size());
    // The first ten of the twelve suggestions are kept, so the last one left is "10".
    EXPECT_EQ("10", suggestionsOf(first).back());
    // "conf", none and an unknown type (compared exactly) are orange; an empty URL adds nothing.
    for (std::int32_t i = 1; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(1, result.Errors[i].Properties.getLength());
        EXPECT_EQ(0xD16820, result.Errors[i].Properties[0].Value.getOr(0));
        EXPECT_EQ(i, result.Errors[i].ErrorStart);
    }
}

TEST_F(GrammalecteTest, DuplicatesAreDroppedAndAParagraphKeepsAtMostItsLengthOf16Errors)
{
    std::string items;
    // Each item spans one code point, as an empty span would be dropped for another reason than
    // the one tested. add(2, "A") gives {"nStart":2,"nEnd":3,"sRuleId":"A"}.
    const auto add = [&](int start, const std::string& rule)
    {
        items += (items.empty() ? "" : ",") + std::string(R"({"nStart":)") + std::to_string(start) +
                 R"(,"nEnd":)" + std::to_string(start + 1) + R"(,"sRuleId":")" + rule + "\"}";
    };
    const auto kept = [&]
    {
        std::vector<std::string> rules;
        for (const auto& error : answer("abcdef", lineReply("1", items)).Errors)
            rules.push_back(utf8Of(error.RuleIdentifier) + "@" + std::to_string(error.ErrorStart));
        return rules;
    };
    remotetest::expectDuplicatesDroppedInOrderAndCapped(
        add, [&] { items.clear(); }, kept);
}

TEST_F(GrammalecteTest, RepliesWithAnErrorOrWithoutDataHaveNoErrors)
{
    // The data of the first reply would give a valid error on its own; the "error" member beside
    // it makes the whole reply count for nothing. The other two lack "data" or are no object.
    for (const char* reply :
         {R"({"error":"bad","data":[{"iParagraph":1,"lGrammarErrors":[{"nStart":0,"nEnd":1}]}]})",
          R"({"result":[]})", R"([1,2])"})
    {
        SCOPED_TRACE(reply);
        EXPECT_EQ(0, answer("abc", reply).Errors.getLength());
    }
    // Nested past what a reply may hold: unreadable, never a crash.
    EXPECT_EQ(0, answer("abc", std::string(100000, '[')).Errors.getLength());
}

TEST_F(GrammalecteTest, TheProbeAsksForTheOptions)
{
    // The body is not JSON and the probe still succeeds: the status alone decides, and the list of
    // options is not read.
    _server.script("/get_options/fr", FakeHttpServer::reply(200, "whatever"));
    const auto checker = _setup.newChecker();
    const auto access = Reference<com::pelzeph::beans::XPropertyAccess>::query(checker);
    auto properties = access->getPropertyValues();
    ASSERT_EQ(1, properties.getLength());
    EXPECT_EQ(u"IsReachable", properties[0].Name.view());
    EXPECT_TRUE(properties[0].Value.getOr(false));
    EXPECT_EQ("GET", _server.requests().at(0).method);

    // The probe neither waits for nor starts a quiet period.
    _server.replace("/get_options/fr", FakeHttpServer::reply(503, ""));
    EXPECT_FALSE(access->getPropertyValues()[0].Value.getOr(true));
    // With no address the probe answers false by itself, so the count below stays at the two
    // requests made before.
    _setup.set("BaseURL", "");
    EXPECT_FALSE(access->getPropertyValues()[0].Value.getOr(true));
    EXPECT_EQ(2u, _server.requests().size());
    // Setting properties is accepted and has nothing to check here beyond not throwing.
    access->setPropertyValues({});

    const auto name = Reference<com::pelzeph::linguistic2::XServiceDisplayName>::query(checker);
    EXPECT_EQ("Grammalecte Remote Grammar Checker", utf8Of(name->getServiceDisplayName(French)));
    EXPECT_FALSE(checker->isSpellChecker());
}

TEST_F(GrammalecteTest, AnEmptyOrUnsetAddressSwitchesItOff)
{
    const auto checker = _setup.newChecker();
    _setup.set("BaseURL", "");
    EXPECT_FALSE(checker->hasLocale(French));
    // An unset address is treated like an empty one. This differs from IsEnabled, which throws
    // when it is unset. The position 3 is the end of "abc", the answer of a checker that is off.
    _setup.unset("BaseURL");
    EXPECT_EQ(3, check(checker, "abc").BehindEndOfSentencePosition);
    // The fuzzing mode reads nothing: off.
    _setup.set("BaseURL", _server.url(""));
    kemotest::setFuzzingForTest(true);
    EXPECT_FALSE(checker->hasLocale(French));
    EXPECT_TRUE(_server.requests().empty());
}

TEST_F(GrammalecteTest, TheAddressIsUsedAsConfigured)
{
    // As with the other plug-in, a slash at the end of the address is kept and the path starts
    // with two.
    _setup.set("BaseURL", _server.url("/"));
    _server.script("//gc_text/fr", FakeHttpServer::reply(200, R"({"data":[]})"));
    check(_setup.newChecker(), "abc");
    EXPECT_EQ("//gc_text/fr", _server.requests().at(0).path);
}

} // namespace
