// Splitting URLs and authorities into scheme, host, port and path.

#include "common/Util.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

namespace
{

// Runs a table of URLs through Util::splitUrlParts and compares the return value and all four
// output strings. Rows expecting false have an empty host, yet the other parts are still checked:
// ":80" fails but must hand back port "80".
struct SplitCase
{
    const char* url;
    bool result;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
};

class SplitUrlPartsTest : public ::testing::TestWithParam<SplitCase>
{
};

} // namespace

TEST_P(SplitUrlPartsTest, SplitsIntoItsParts)
{
    const SplitCase& c = GetParam();
    // Filled with "x" so that an output left unwritten shows up, even where the expected text is
    // empty.
    std::string scheme = "x", host = "x", port = "x", path = "x";
    EXPECT_EQ(c.result, Util::splitUrlParts(c.url, scheme, host, port, path)) << c.url;
    EXPECT_EQ(c.scheme, scheme) << c.url;
    EXPECT_EQ(c.host, host) << c.url;
    EXPECT_EQ(c.port, port) << c.url;
    EXPECT_EQ(c.path, path) << c.url;
}

// Ports stay text without a range check, so "70000" passes. Several colons outside brackets mean a
// bare host: "a:b:c" gives no port.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUrlPartsTest,
    ::testing::Values(
        SplitCase{"https://h:8443/p/q", true, "https://", "h", "8443", "/p/q"},
        SplitCase{"http://host/", true, "http://", "host", "", "/"},
        SplitCase{"host", true, "", "host", "", ""},
        SplitCase{"host:80", true, "", "host", "80", ""},
        SplitCase{"host:", true, "", "host", "", ""}, SplitCase{":80", false, "", "", "80", ""},
        SplitCase{"", false, "", "", "", ""}, SplitCase{"://", false, "://", "", "", ""},
        SplitCase{"a://", false, "a://", "", "", ""},
        SplitCase{"https:///path", false, "https://", "", "", "/path"},
        SplitCase{"user@host:80", false, "", "", "", ""},
        SplitCase{"https://user:pw@host/x", false, "https://", "", "", "/x"},
        SplitCase{"[::1]:70000", true, "", "::1", "70000", ""},
        SplitCase{"[::1]", true, "", "::1", "", ""},
        SplitCase{"[::1]x:80", true, "", "::1", "", ""}, SplitCase{"[::1", false, "", "", "", ""},
        SplitCase{"[]:80", false, "", "", "80", ""}, SplitCase{"a:b:c", true, "", "a:b:c", "", ""},
        SplitCase{"ws://[fe80::1]:9980/ws?x=1", true, "ws://", "fe80::1", "9980", "/ws?x=1"}),
    testsupport::byText([](const SplitCase& c) { return c.url; }));
