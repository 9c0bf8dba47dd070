/*
 * Checks the address helpers: escaping, permission and port lookup, host and origin comparison,
 * recognising sign-in requests, and finding a sign-in provider. The provider part has two halves
 * that belong together: one builds the lookup addresses for an account origin, the other reads the
 * origin of the provider from a reply body. Malformed input is part of most groups; decoding
 * throws on it, while the origin and sign-in helpers answer false or empty. Where a reason is
 * logged, the test captures the log and counts the messages. Larger sets of inputs are tables for
 * parametrized tests.
 */
#include "common/Uri.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(UriTest, EncodeAndDecode)
{
    EXPECT_EQ("%2FC%3A%2Fdocs%2FMy%20Report.odt", Uri::encode("/C:/docs/My Report.odt"));
    // The second argument lists further characters to escape. Space and comma are escaped even
    // when it is empty, but a slash is escaped only if listed, as the next two lines show; without
    // the argument, slash and colon are both escaped.
    EXPECT_EQ("a-b_c.~%2C%20", Uri::encode("a-b_c.~, ", ""));
    EXPECT_EQ("a%2Fb", Uri::encode("a/b", "/"));
    EXPECT_EQ("a/b", Uri::encode("a/b", ""));
    // A plus sign stays a plus sign; it is not read as a space.
    EXPECT_EQ("a+b c", Uri::decode("a+b%20c"));
    // Decoding throws both for digits that are not hexadecimal and for an escape cut short at the
    // end.
    EXPECT_THROW(Uri::decode("bad%zz"), Poco::SyntaxException);
    EXPECT_THROW(Uri::decode("cut%4"), Poco::SyntaxException);
}

TEST(UriTest, EncodeSpecialChars)
{
    EXPECT_EQ("/a b/c:\\d\xC3\xBC%3Fq%23h%25", Uri::encodeSpecialChars("/a b/c:\\d\xC3\xBC?q#h%"));
    // The percent sign is itself escaped, so text that is already escaped changes again: "%23"
    // becomes "%2523". Apply this once only.
    EXPECT_EQ("x%2523", Uri::encodeSpecialChars("x%23"));
    EXPECT_EQ("", Uri::encodeSpecialChars(""));
}

TEST(UriTest, FileNameFromUrl)
{
    // The directory, the query and the extension are all removed.
    EXPECT_EQ("report", Util::getFileNameFromUrl("https://host/dir/report.odt?x=1"));
}

TEST(UriTest, ReadonlyPermission)
{
    Log::CaptureForTest capture;
    EXPECT_TRUE(Uri::hasReadonlyPermission(
        "https://h/doc?access_token=secret&=ignored&permission=readonly&after=1"));
    // The token's name may appear in the log but its value must not. The scan skips the parameter
    // without a name and stops at the matching one, which is why "after" is not logged.
    EXPECT_EQ(1u, capture.count("Query param: [access_token], value: [<hidden>]"));
    EXPECT_EQ(0u, capture.count("secret"));
    EXPECT_EQ(0u, capture.count("[after]"));
    EXPECT_EQ(0u, capture.count("ignored"));

    // Name and value must match exactly, including upper and lower case; a longer value such as
    // "readonly2" grants nothing.
    EXPECT_FALSE(Uri::hasReadonlyPermission("https://h/doc?permission=readonly2"));
    EXPECT_FALSE(Uri::hasReadonlyPermission("https://h/doc?permission=ReadOnly"));
    EXPECT_FALSE(Uri::hasReadonlyPermission("https://h/doc?Permission=readonly"));
    EXPECT_FALSE(Uri::hasReadonlyPermission("https://h/doc"));
}

struct PortCase
{
    const char* address;
    int port;
};

class ExplicitPortTest : public testing::TestWithParam<PortCase>
{
};

TEST_P(ExplicitPortTest, Port)
{
    EXPECT_EQ(GetParam().port, Uri::getExplicitPort(GetParam().address));
}

// -1 stands for "no port worth naming": either none is given or it is the default of the scheme.
// 443 is thus dropped for https but reported for http. The address itself serves to name each
// case.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ExplicitPortTest,
    testing::Values(PortCase{"https://a.test/", -1}, PortCase{"https://a.test:443/", -1},
                    PortCase{"http://a.test", -1}, PortCase{"http://a.test:80/x", -1},
                    PortCase{"http://a.test:443/", 443}, PortCase{"https://a.test:8443/", 8443}),
    testsupport::byText([](const PortCase& c) { return c.address; }));

TEST(UriTest, ComparableHost)
{
    EXPECT_EQ("example.test", Uri::getComparableHost("https://WWW.Example.TEST/x"));
    EXPECT_EQ("www.example.test", Uri::getComparableHost("https://www.www.example.test/"));
}

struct OriginCase
{
    const char* name;
    const char* a;
    const char* b;
    bool same;
};

class SameOriginTest : public testing::TestWithParam<OriginCase>
{
};

TEST_P(SameOriginTest, Compares)
{
    EXPECT_EQ(GetParam().same, Uri::isSameOrigin(GetParam().a, GetParam().b));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SameOriginTest,
    testing::Values(
        OriginCase{"HttpUpgradesToHttps", "http://WWW.Example.test", "https://example.test/path",
                   true},
        OriginCase{"HttpsDoesNotDowngrade", "https://example.test/path", "http://WWW.Example.test",
                   false},
        OriginCase{"DefaultPortsMatch", "http://example.test:80/", "https://example.test", true},
        OriginCase{"ExplicitPortDiffers", "https://example.test:8443/", "https://example.test/",
                   false},
        OriginCase{"Subdomain", "https://example.test/", "https://login.example.test/", false},
        OriginCase{"OtherScheme", "https://example.test/", "ftp://example.test/", false},
        OriginCase{"NeitherParses", "http://[bad", "https://[worse", false}),
    testsupport::ByName());

TEST(UriTest, Classification)
{
    EXPECT_TRUE(Uri::isEmptyOrAbout(""));
    EXPECT_TRUE(Uri::isEmptyOrAbout("about:blank"));
    // The "about" test depends on letter case, whereas the http test below does not. The latter
    // also needs both slashes after the colon.
    EXPECT_FALSE(Uri::isEmptyOrAbout("About:blank"));
    EXPECT_TRUE(Uri::isHttpOrHttps("HTTPS://x"));
    EXPECT_TRUE(Uri::isHttpOrHttps("http://x"));
    EXPECT_FALSE(Uri::isHttpOrHttps("file:///x"));
    EXPECT_FALSE(Uri::isHttpOrHttps("http:/x"));
}

TEST(UriTest, SignInRequest)
{
    const std::string provider = "https://login.provider.test";
    // The presence of this parameter is enough, even with an empty value and on a host other than
    // the provider's.
    EXPECT_TRUE(Uri::isSignInRequest("https://idp.test/sso?SAMLRequest=", provider));
    // Otherwise a parameter has to hold an address at the provider once decoded. The first one
    // here points elsewhere, so the search must go on to the next.
    EXPECT_TRUE(Uri::isSignInRequest(
        "https://site.test/login?service=https%3A%2F%2Fother.test%2F&redirect_uri="
        "https%3A%2F%2Flogin.provider.test%2Fcb",
        provider));
    EXPECT_FALSE(Uri::isSignInRequest(
        "https://site.test/"
        "login?service=https%3A%2F%2Fother.test&redirect_uri=https%3A%2F%2Fx.test",
        provider));

    Log::CaptureForTest capture;
    EXPECT_FALSE(Uri::isSignInRequest("http://[broken", provider));
    EXPECT_EQ(1u, capture.count("Uri: isSignInRequest: the address is not a valid URI"));
}

TEST(UriTest, SignInProviderLookups)
{
    const std::vector<std::string> lookups =
        Uri::signInProviderLookups("https://cloud.example.test");
    // The order is fixed: first the query for the issuer of the account's origin, then the
    // provider's own configuration document.
    ASSERT_EQ(2u, lookups.size());
    EXPECT_EQ("https://cloud.example.test/.well-known/webfinger"
              "?resource=https%3A%2F%2Fcloud.example.test"
              "&rel=http%3A%2F%2Fopenid.net%2Fspecs%2Fconnect%2F1.0%2Fissuer",
              lookups[0]);
    EXPECT_EQ("https://cloud.example.test/.well-known/openid-configuration", lookups[1]);
    // Pins the length of the constant, which is sent as the "rel" value and also matched against
    // the links of a reply.
    EXPECT_EQ(42u, std::string(Uri::IssuerRelation).size());

    // The parameters read back as given.
    const Poco::URI::QueryParameters parameters = Poco::URI(lookups[0]).getQueryParameters();
    ASSERT_EQ(2u, parameters.size());
    EXPECT_EQ("https://cloud.example.test", parameters[0].second);

    // An existing query and fragment stay; the path is replaced.
    const std::vector<std::string> withQuery = Uri::signInProviderLookups("https://h.test/p?x=1#f");
    ASSERT_EQ(2u, withQuery.size());
    // The lookup's own parameters are added behind the existing query, so x=1 comes first.
    EXPECT_EQ(0u, withQuery[0].find("https://h.test/.well-known/webfinger?x=1&resource="));
    EXPECT_EQ("#f", withQuery[0].substr(withQuery[0].size() - 2));
    EXPECT_EQ("https://h.test/.well-known/openid-configuration?x=1#f", withQuery[1]);

    Log::CaptureForTest capture;
    EXPECT_TRUE(Uri::signInProviderLookups("https://[broken").empty());
    EXPECT_EQ(1u, capture.count("the account origin is not a valid URI"));
}

struct ReplyCase
{
    const char* name;
    std::string body;
    std::string origin;
};

class SignInProviderOriginTest : public testing::TestWithParam<ReplyCase>
{
};

TEST_P(SignInProviderOriginTest, Origin)
{
    Log::CaptureForTest capture(Log::Level::Fatal);
    EXPECT_EQ(GetParam().origin, Uri::signInProviderOrigin(GetParam().body));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SignInProviderOriginTest,
    testing::Values(
        ReplyCase{"IssuerWithPortAndPath",
                  R"({"issuer":"https://Login.Example.TEST:8443/realms/a"})",
                  "https://login.example.test:8443"},
        ReplyCase{"DefaultPortDropped", R"({"issuer":"https://login.test:443/x?y#z"})",
                  "https://login.test"},
        ReplyCase{"WwwKept", R"({"issuer":"https://www.login.test"})", "https://www.login.test"},
        ReplyCase{"HttpRefused", R"({"issuer":"http://login.test"})", ""},
        ReplyCase{
            "LinkOverridesIssuer",
            R"({"issuer":"https://a.test","links":[1,{"rel":"other","href":"https://b.test"},)"
            R"({"rel":"http://openid.net/specs/connect/1.0/issuer","href":"https://c.test"}]})",
            "https://c.test"},
        ReplyCase{
            "LinkWithoutHref",
            R"({"issuer":"https://a.test","links":[{"rel":"http://openid.net/specs/connect/1.0/issuer"}]})",
            ""},
        ReplyCase{"NoIssuer", R"({"subject":"x"})", ""},
        ReplyCase{"JsonArray", R"(["https://a.test"])", ""},
        ReplyCase{"ArrayOfObjects", R"([{"issuer":"https://a.test"}])", ""},
        ReplyCase{"EmptyBody", "", ""},
        ReplyCase{"Ipv6Host", R"({"issuer":"https://[2001:DB8::1]:8443/"})",
                  "https://[2001:db8::1]:8443"},
        ReplyCase{"IssuerNotText", R"({"issuer":{"a":1}})", ""},
        ReplyCase{"NoHost", R"({"issuer":"https:///path"})", ""}),
    testsupport::ByName());

// The three failures give the same empty result, so the log is what tells them apart. One capture
// spans all calls, and a count of 1 shows that no message was repeated by a later call.
TEST(SignInProviderOriginLogTest, ReasonsAreLogged)
{
    Log::CaptureForTest capture;
    EXPECT_EQ("", Uri::signInProviderOrigin(R"({"issuer":"http://login.test"})"));
    EXPECT_EQ(1u, capture.count("Uri: signInProviderOrigin: the provider is not an https address"));
    EXPECT_EQ("", Uri::signInProviderOrigin(R"({"x":1})"));
    EXPECT_EQ(1u, capture.count("Uri: signInProviderOrigin: the reply names no provider"));
    EXPECT_EQ("", Uri::signInProviderOrigin(R"({"issuer":"https://[bad"})"));
    EXPECT_EQ(1u, capture.count("Uri: signInProviderOrigin: the provider is not a valid URI"));
    EXPECT_EQ("https://ok.test", Uri::signInProviderOrigin(R"({"issuer":"https://ok.test"})"));
    EXPECT_EQ(1u, capture.count("Uri: signInProviderOrigin: the provider is https://ok.test"));
}

} // namespace
