// The server URL: proxy prefixes and invalid ports.

#include "wsd/ServerURL.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

// Builds server URLs from a host and a proxy prefix and reads back the scheme, authority and path.
// A usable prefix replaces the host argument altogether, while a missing or unusable one leaves
// the host in use. The last suite passes no prefix and looks at the port of the host instead. Log
// captures are opened before the URLs are built, since the constructor itself does the logging.
TEST(ServerURLTest, ProxyPrefixGivesSchemeAuthorityAndPath)
{
    Log::CaptureForTest capture(Log::Level::Warning);

    ServerURL secure("localhost", "https://h:8443/p/q");
    EXPECT_TRUE(secure.isSecure());
    EXPECT_EQ("h:8443", secure.getAuthority());
    EXPECT_EQ("/p/q", secure.getPathPrefix());

    ServerURL plain("localhost", "http://h/");
    EXPECT_FALSE(plain.isSecure());
    EXPECT_EQ("h", plain.getAuthority());
    EXPECT_EQ("/", plain.getPathPrefix());

    // Only exactly "http://" is the plain scheme.
    EXPECT_TRUE(ServerURL("localhost", "HTTP://h/").isSecure());
    EXPECT_TRUE(ServerURL("localhost", "://h/").isSecure());

    ServerURL none("host:9980", "");
    EXPECT_FALSE(none.isSecure());
    EXPECT_EQ("host:9980", none.getAuthority());
    EXPECT_EQ("", none.getPathPrefix());
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ServerURLTest, UnusualProxyPrefixesAreLoggedAndIgnored)
{
    Log::CaptureForTest capture(Log::Level::Error);

    // Neither has a slash after the authority, so there is no path to take. The whole prefix is
    // then ignored, its scheme included, which is why the URL is not secure.
    for (const char* prefix : {"https://h", "https://"})
    {
        ServerURL url("host", prefix);
        EXPECT_EQ("host", url.getAuthority());
        EXPECT_EQ("", url.getPathPrefix());
        EXPECT_FALSE(url.isSecure());
        EXPECT_TRUE(capture.contains("Unusual proxy prefix '" + std::string(prefix) + "'"));
    }
    for (const char* prefix : {"h/p", "ab"})
    {
        ServerURL url("host", prefix);
        EXPECT_EQ("host", url.getAuthority());
        EXPECT_TRUE(capture.contains("No http[s]:// in unusual proxy prefix '" +
                                     std::string(prefix) + "'"));
    }
}

namespace
{
struct PortCase
{
    const char* authority;
    const char* expected;
};

class StripPortTest : public ::testing::TestWithParam<PortCase>
{
};
} // namespace

TEST_P(StripPortTest, InvalidPortsAreRemovedWithAWarning)
{
    Log::CaptureForTest capture(Log::Level::Warning);
    ServerURL url(GetParam().authority, "");
    EXPECT_EQ(GetParam().expected, url.getAuthority());
    const bool stripped = std::string(GetParam().authority) != GetParam().expected;
    // Compared in both directions: an authority that was kept must not log the warning, and a
    // stripped one must name both forms.
    EXPECT_EQ(stripped, capture.contains("Stripped invalid port from authority [" +
                                         std::string(GetParam().authority) + "], using [" +
                                         GetParam().expected + "]"));
    // Stripping is stable: a result fed in again has nothing more to remove.
    ServerURL again(url.getAuthority(), "");
    EXPECT_FALSE(again.stripInvalidPort());
}

// Ports 1 to 65535 stay; 0, 65536, -1 and abc go, together with their colon. A number followed by
// letters, a bare colon, several colons without brackets and a user part are left as they are. In
// h:0/path the port alone is cut out and the path stays.
INSTANTIATE_TEST_SUITE_P(Cases, StripPortTest,
                         ::testing::Values(PortCase{"h:8080", "h:8080"}, PortCase{"h:0", "h"},
                                           PortCase{"h:65536", "h"}, PortCase{"h:65535", "h:65535"},
                                           PortCase{"h:1", "h:1"}, PortCase{"h:abc", "h"},
                                           PortCase{"h:80x", "h:80x"}, PortCase{"h:", "h:"},
                                           PortCase{"h:-1", "h"}, PortCase{"h:99999999999", "h"},
                                           PortCase{"[::1]:70000", "[::1]"},
                                           PortCase{"[::1]:443", "[::1]:443"},
                                           PortCase{"a:b:0", "a:b:0"}, PortCase{"u@h:0", "u@h:0"},
                                           PortCase{"h:0/path", "h/path"}),
                         testsupport::byText([](const PortCase& c) { return c.authority; }));
