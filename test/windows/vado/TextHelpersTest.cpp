// Placeholders in translated texts, the ASCII form of host names, origins and the web-address
// test.

#include "windows/vado/TextHelpers.hpp"

#include "common/Log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

// The text is read once from left to right, and what was inserted is not read again: "%1" with the
// argument "%1%2" gives "%1%2".
TEST(FillPlaceholdersTest, OnePassOverTheText)
{
    const std::vector<std::u16string> one{u"A"};
    const std::vector<std::u16string> nine{u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"};
    // A placeholder is a percent sign and one digit from 1 to 9, so "%10" is "%1" followed by a 0.
    // One without an argument stays as it is, as do "%0", "%a" and a lone percent sign. In "%%1"
    // the first sign is copied and the rest is replaced.
    const std::tuple<std::u16string, std::vector<std::u16string>, std::u16string> cases[] = {
        {u"starts with \"%1:\".", one, u"starts with \"A:\"."},
        {u"%1 and %2", one, u"A and %2"},
        {u"%10", one, u"A0"},
        {u"%%1", one, u"%A"},
        {u"100%", one, u"100%"},
        {u"%", one, u"%"},
        {u"%0 %a %", one, u"%0 %a %"},
        {u"%1%1", one, u"AA"},
        {u"%1", {u"%1%2"}, u"%1%2"},
        {u"%2%1", {u"x", u"y"}, u"yx"},
        {u"%9-%1", nine, u"9-1"},
        {u"%1", {}, u"%1"},
        {u"", one, u""},
        {u"\u00E9%1\u00E9", {u"\u4E2D"}, u"\u00E9\u4E2D\u00E9"}};
    for (const auto& [text, args, expected] : cases)
        EXPECT_EQ(expected, fillPlaceholders(text, args));
}

// A host that is all ASCII comes back exactly as given, capitals and invalid characters included.
// Capitals are lowered only in a host that has to be converted.
TEST(AsciiHostOfTest, AsciiHostsAreUnchangedOthersInPunycode)
{
    Log::CaptureForTest capture("warning");
    // Some literals are split because a \x escape takes in every hex digit after it, and the "c"
    // of "cher" is one. The sharp s keeps a form of its own and is not turned into "ss".
    const std::pair<std::string, std::string> cases[] = {
        {"example.com", "example.com"},
        {"EXAMPLE.com", "EXAMPLE.com"},
        {"not a -- host", "not a -- host"},
        {"", ""},
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"},
        {"B\xC3\x9C"
         "CHER.example",
         "xn--bcher-kva.example"},
        {"\xE4\xBE\x8B\xE3\x81\x88.jp", "xn--r8jz45g.jp"},
        {"fa\xC3\x9F.de", "xn--fa-hia.de"}};
    for (const auto& [host, ascii] : cases)
        EXPECT_EQ(ascii, asciiHostOf(host)) << host;
    EXPECT_TRUE(capture.messagesAt("WRN").empty());
}

TEST(AsciiHostOfTest, RefusedHostComesBackUnchangedWithWarning)
{
    // The second host has a label over the DNS limit of 63 characters. The third holds a byte that
    // cannot occur in UTF-8 and is reported with the same reason as a disallowed character.
    const std::tuple<std::string, std::string> cases[] = {
        {"\xC3\xBC\xC2\x80.example", "UIDNA_ERROR_DISALLOWED"}, // a control character
        {std::string("\xC3\xBC") + std::string(64, 'a') + ".example", "UIDNA_ERROR_LABEL_TOO_LONG"},
        {"\xC3\xBC\xFF.example", "UIDNA_ERROR_DISALLOWED"}, // not UTF-8
        {"-\xC3\xBC.example", "UIDNA_ERROR_LEADING_HYPHEN"}};
    for (const auto& [host, reason] : cases)
    {
        // A new capture per host, so exactly one warning is expected for each.
        Log::CaptureForTest capture("warning");
        EXPECT_EQ(host, asciiHostOf(host));
        EXPECT_EQ(std::vector<std::string>{"A host name has no ASCII form: " + reason},
                  capture.messagesAt("WRN"))
            << host;
    }
}

TEST(OriginOfTest, SchemeAsciiHostAndAlwaysThePort)
{
    // User name, path, query and fragment are dropped, scheme and host are lowered, and the port
    // is written even if it is the default: https gives 443. An IPv6 address keeps its brackets,
    // which separate its colons from the port's.
    const std::pair<std::string, std::string> cases[] = {
        {"https://Login.Example/realms/a?x=1#f", "https://login.example:443"},
        {"http://user:pw@site.example:8080/", "http://site.example:8080"},
        {"https://[::1]:8443/a", "https://[::1]:8443"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"HTTPS://EXAMPLE.COM/Path", "https://example.com:443"},
        {"https://b\xC3\xBC"
         "cher.example",
         "https://xn--bcher-kva.example:443"}};
    for (const auto& [address, origin] : cases)
        EXPECT_EQ(origin, originOf(Poco::URI(address))) << address;
}

TEST(IsWebAddressTest, HttpHttpsAndMailtoInAnyCase)
{
    // The scheme up to its colon decides alone, so "https:" passes with nothing after it. It has
    // to match in full and from the first character: "httpx" and a leading space both fail.
    const std::pair<std::string, bool> cases[] = {{"http://example.com", true},
                                                  {"HTTPS://example.com/a", true},
                                                  {"mailto:someone@example.com", true},
                                                  {"MailTo:", true},
                                                  {"https:", true},
                                                  {"ftp://example.com", false},
                                                  {"about:blank", false},
                                                  {"file:///C:/a.odt", false},
                                                  {"javascript:alert(1)", false},
                                                  {"example.com", false},
                                                  {"", false},
                                                  {":http", false},
                                                  {"httpx://a", false},
                                                  {" http://a", false}};
    for (const auto& [address, web] : cases)
        EXPECT_EQ(web, isWebAddress(address)) << address;
}

} // namespace
