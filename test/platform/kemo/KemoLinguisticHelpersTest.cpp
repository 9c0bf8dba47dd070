// The engine's helpers for linguistic components that talk to servers: the HTTP functions
// over a loopback server (limits, headers, statuses), percent-encoding, JSON reading and its
// depth bound, the JSON writer, resource texts, configuration by path with typed extraction,
// locale lists, the kit's language, and the monotonic clock that tests stop.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/engine/Configuration.hpp"
#include "platform/kemo/engine/LinguisticHttp.hpp"
#include "platform/kemo/engine/Text.hpp"
#include "platform/kemo/kvs/time.h"

#include "test/platform/http/FakeHttpServer.hpp"

#include <gtest/gtest.h>

namespace
{

using httptest::FakeHttpServer;
using kemopp::Any;
using kvt::UString;

UString urlOf(const std::string& url)
{
    return UString::fromUtf8(url);
}

TEST(KemoLinguisticHelpersTest, HttpFunctionsSendTheRequestAndReportTheReply)
{
    FakeHttpServer server;
    server.script("/p", FakeHttpServer::reply(201, "made"));
    server.script("/hop", FakeHttpServer::redirect(307, "/p"));
    // An error status with a body, so that the test can see that the body is not dropped along
    // with the success.
    server.script("/e", FakeHttpServer::reply(503, "busy"));

    linguistic::http::Request request;
    request.url = urlOf(server.url("/p"));
    request.body = "a=1";
    request.contentType = "text/plain";
    // The space after the colon may be missing, as in the second header. The third has no colon,
    // and it must not keep the request or the other headers from being sent.
    request.headers = {"X-One: 1", "X-Two:two", "no colon"};
    linguistic::http::Response response = linguistic::http::post(request);
    // The status is 201 and not 200, yet it counts as success.
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(201, response.status);
    EXPECT_EQ("made", response.body);
    const auto sent = server.requests().at(0);
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("a=1", sent.body);
    EXPECT_EQ("text/plain", sent.headers.at("Content-Type"));
    EXPECT_EQ("1", sent.headers.at("X-One"));
    EXPECT_EQ("two", sent.headers.at("X-Two"));

    // The second limit caps the redirects; 0 follows none.
    request.url = urlOf(server.url("/hop"));
    // A 307 repeats the request at the new address, so the final status is that of "/p".
    EXPECT_EQ(201, linguistic::http::post(request).status);
    request.limits = {10, 0};
    // With no redirect allowed, the redirect itself is the reply. The limits stay set for the
    // requests that follow.
    EXPECT_EQ(307, linguistic::http::post(request).status);

    request.url = urlOf(server.url("/e"));
    response = linguistic::http::get(request);
    // Any reply from the server fills in status and body, even when `ok` is false; this sets it
    // apart from the case without an answer below.
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(503, response.status);
    EXPECT_EQ("busy", response.body);
    EXPECT_EQ("GET", server.requests().back().method);

    // No HTTP answer at all: status 0 and an error text.
    request.url = urlOf("http://127.0.0.1:" + std::to_string(FakeHttpServer::closedPort()));
    response = linguistic::http::get(request);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(0, response.status);
    EXPECT_FALSE(response.error.empty());
}

TEST(KemoLinguisticHelpersTest, MarkedHeadersStayWithTheirOrigin)
{
    // Two servers stand for two origins: "/p" redirects within the first one, and "/away" leads to
    // the second.
    FakeHttpServer server;
    FakeHttpServer other;
    server.script("/p", FakeHttpServer::redirect(307, "/q"));
    server.script("/q", FakeHttpServer::reply(200, "here"));
    server.script("/away", FakeHttpServer::redirect(307, other.url("/q")));
    other.script("/q", FakeHttpServer::reply(200, "there"));
    linguistic::http::Request request;
    request.url = urlOf(server.url("/p"));
    request.headers = {"X-Checker-Key: k1", "X-Other: o"};
    // Lists names only. A header in `headers` is marked by its name, while "X-Other" is not listed
    // and may go anywhere.
    request.credentialHeaders = {"X-Checker-Key"};
    EXPECT_EQ("here", linguistic::http::post(request).body);
    EXPECT_EQ("k1", server.requests().back().headers.at("X-Checker-Key"));
    request.url = urlOf(server.url("/away"));
    EXPECT_EQ("there", linguistic::http::post(request).body);
    // The key is dropped on the way to the other origin, while the unmarked header below still
    // arrives.
    EXPECT_EQ(0u, other.requests().back().headers.count("X-Checker-Key"));
    EXPECT_EQ("o", other.requests().back().headers.at("X-Other"));
    // Nor in the clear to a public host: refused before anything is sent.
    request.url = urlOf("http://checker.example/p");
    EXPECT_EQ(0, linguistic::http::post(request).status);
}

TEST(KemoLinguisticHelpersTest, PercentEncodingKeepsOnlyUnreservedBytes)
{
    // The text is turned into UTF-8 first, so é becomes two escapes, and the emoji becomes four
    // once its surrogate pair is joined. A space is %20 and not a plus sign, and a real plus sign
    // is escaped as %2B.
    EXPECT_EQ("aZ09-._~%20%26%3D%2B%25%0A%C3%A9%F0%9F%98%80",
              linguistic::http::percentEncode(UString(u"aZ09-._~ &=+%\n\u00e9\U0001F600")));
    // An unpaired surrogate is sent as U+FFFD.
    EXPECT_EQ("%EF%BF%BD", linguistic::http::percentEncode(UString(std::u16string(1, u'\xD800'))));
}

TEST(KemoLinguisticHelpersTest, JsonParsesIntoATreeOrNothing)
{
    const auto tree = linguistic::http::parseJson(R"({"a":{"b":"t\u00e9"},"n":[1,"x"]})");
    ASSERT_TRUE(tree);
    // A dot in the path leads from a key to its child, here from "a" to "b".
    EXPECT_EQ("t\xC3\xA9", tree->get<std::string>("a.b"));
    EXPECT_EQ(2u, tree->get_child("n").size());
    // Text after a complete value is refused too, so a reply counts only if all of it is JSON.
    for (const char* bad : {"", "<html>", "{\"a\":", "{} trailing"})
        EXPECT_FALSE(linguistic::http::parseJson(bad)) << bad;
    // Deep nesting is refused before the parser's recursion meets it; brackets in strings
    // do not count.
    EXPECT_FALSE(linguistic::http::parseJson(std::string(257, '[') + std::string(257, ']')));
    // Exactly 256 levels are still accepted, so the bound lies between this line and the one
    // above.
    EXPECT_TRUE(linguistic::http::parseJson(std::string(256, '[') + std::string(256, ']')));
    // The thousand brackets lie inside a string. The escaped quote after them must not be taken
    // for its end, or the depth check would lose track of what is text.
    EXPECT_TRUE(linguistic::http::parseJson("{\"s\":\"" + std::string(1000, '[') + "\\\"\"}"));
}

TEST(KemoLinguisticHelpersTest, TheJsonWriterKeepsTheOrderAndEscapes)
{
    tools::JsonWriter writer;
    writer.put("z", UString(u"q\"\\\n\x01\u00e9"));
    writer.put("a", true);
    writer.put("n", std::int32_t(-3));
    {
        // The array stays open as long as this object lives, and its end writes the closing
        // bracket. Without the surrounding block the later values would land inside the array.
        const auto list = writer.startArray("l");
        writer.putSimpleValue(u"x");
        writer.putSimpleValue(u"y");
    }
    {
        // Not used again but needs a name: an unnamed result would end at once, before anything
        // could be put in the array.
        const auto empty = writer.startArray("e");
    }
    // C++ prefers to convert a character pointer to bool over building a string object, so "t" in
    // the output, and not true, shows that `put` takes such pointers as text.
    writer.put("s", "t");
    // The expected text is in pieces because a raw literal does not interpret \x escapes, and the
    // two bytes of é need them.
    EXPECT_EQ(R"({"z":"q\"\\\n\u0001)"
              "\xC3\xA9"
              R"(","a":true,"n":-3,"l":["x","y"],"e":[],"s":"t"})",
              writer.finishAndGetAsOString());
}

TEST(KemoLinguisticHelpersTest, ConfigurationIsReadByPathWithTypedExtraction)
{
    kemotest::setConfigurationValueForTest(u"/n", u"flag", Any(true));
    kemotest::setConfigurationValueForTest(u"/n", u"small", Any(std::int16_t(-7)));
    const auto& config = comphelper::detail::ConfigurationWrapper::get({});
    EXPECT_TRUE(kemopp::extractValue<bool>(config.getPropertyValue(u"/n/flag")));
    // A value stored with 16 bits can be read as 32 bits, since widening loses nothing; -7 stays
    // -7.
    EXPECT_EQ(-7, kemopp::extractValue<std::int32_t>(config.getPropertyValue(u"/n/small")));
    EXPECT_FALSE(config.getPropertyValue(u"/n/none").hasValue());
    try
    {
        // Extraction is strict: a wrong type throws, and the message names both types. The checks
        // with `hasValue` above show how to ask for a value that may be missing.
        kemopp::extractValue<UString>(config.getPropertyValue(u"/n/flag"));
        FAIL() << "extracted a boolean as a string";
    }
    catch (const tzn::kemo::RuntimeException& e)
    {
        EXPECT_EQ(u"Cannot extract an Any(boolean) to string!", e.Message.view());
    }
    // A missing path reads as an empty value without an exception; it is the extraction from the
    // empty value that throws.
    EXPECT_THROW(kemopp::extractValue<bool>(config.getPropertyValue(u"/n/none")),
                 tzn::kemo::RuntimeException);

    // Filled beforehand to show that the list is emptied even when no entry is found and the
    // result is false.
    std::vector<UString> locales{u"stale"};
    EXPECT_FALSE(QvtLinguConfig().GetLocaleListFor(u"GrammarCheckers", u"impl", locales));
    EXPECT_TRUE(locales.empty());
    // The group of components is the last part of the path and the implementation's name is the
    // key below it, the same two names that the lookup takes.
    kemotest::setConfigurationValueForTest(
        u"/org.quenby.Office.Linguistic/ServiceManager/GrammarCheckers", u"impl",
        Any(kemopp::Sequence<UString>{u"fr-FR", u"de"}));
    EXPECT_TRUE(QvtLinguConfig().GetLocaleListFor(u"GrammarCheckers", u"impl", locales));
    EXPECT_EQ((std::vector<UString>{u"fr-FR", u"de"}), locales);
    // The values are shared by the whole process, so they would otherwise reach later tests.
    kemotest::resetConfigurationForTest();
}

TEST(KemoLinguisticHelpersTest, TheKitLanguageFuzzingModeAndClockAreSettable)
{
    EXPECT_EQ(u"en-US", comphelper::TVKit::getLanguageTag().getBcp47(false).view());
    kemotest::setKitLanguageTagForTest(u"de-CH");
    EXPECT_EQ(u"de-CH", comphelper::TVKit::getLanguageTag().getBcp47(false).view());
    // Put back by hand, as the tag is shared state, and the translation at the end of this test is
    // created from it.
    kemotest::setKitLanguageTagForTest(u"en-US");

    EXPECT_FALSE(comphelper::IsFuzzing());
    kemotest::setFuzzingForTest(true);
    EXPECT_TRUE(comphelper::IsFuzzing());
    kemotest::setFuzzingForTest(false);

    const std::int64_t running = kvs_getMonotonicNanoseconds();
    // Two readings may be equal, so the clock is only required not to go back.
    EXPECT_LE(running, kvs_getMonotonicNanoseconds());
    // Stops the clock, so every reading gives 42 until the override is taken away.
    kemotest::setMonotonicTimeForTest(42);
    EXPECT_EQ(42, kvs_getMonotonicNanoseconds());
    kemotest::setMonotonicTimeForTest(std::nullopt);
    // The clock is back on real time and does not go on from 42, so it is again no earlier than
    // the first reading.
    EXPECT_LE(running, kvs_getMonotonicNanoseconds());

    // The message is a pair of an identifier and its English text; for en-US the text itself comes
    // back.
    EXPECT_EQ(u"Bad style",
              Translate::get({"STR_DESCRIPTION_STYLE_ERROR", "Bad style"},
                             Translate::Create("qvt", comphelper::TVKit::getLanguageTag()))
                  .view());
}

} // namespace
