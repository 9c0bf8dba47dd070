// Request details: the address forms, the hexadecimal segment, query parameters, document and
// vetting keys, and the decoding rules of sanitizeURI.

#include "wsd/RequestDetails.hpp"

#include "common/Exceptions.hpp"
#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace
{

/// One address: what construction gives, and the member document key. A non-empty
/// `constructError` or `keyError` is the start of the expected exception's text.
struct DetailsCase
{
    // Shown by PrintTo when a case fails.
    const char* name;
    std::string uri;
    // Only a segment that begins with 0x after a zira segment changes: "zira/0x414243/x" gives
    // "zira/ABC/x". Percent escapes stay as they were written.
    std::string uriString; ///< After the hexadecimal segment decoding.
    // For an address that starts with zira or wasm this is the decoded next segment, otherwise the
    // whole address. The web-socket form takes the decoded WOPISrc and appends the other
    // parameters sorted by name, without compat and ReconnectToken:
    // "b=2&compat=x&ReconnectToken=t&a=1" ends up as "?a=1&b=2".
    std::string documentUri;
    std::string wopiSrc;
    bool webSocket;
    // The document's path, decoded once and then percent-encoded again, slashes included. Not
    // compared when `keyError` is set.
    std::string docKey;
    // For addresses that construct normally and are refused only when the key is asked for; the
    // other fields are still compared.
    std::string keyError;
    // When set, the remaining expectations are ignored, since there is no object to compare them
    // with.
    std::string constructError;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DetailsCase; without it a failing case is printed as raw bytes.
void PrintTo(const DetailsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestDetailsTest : public testing::TestWithParam<DetailsCase>
{
};

// Construction and key are checked apart, because an address such as "/zira" can be constructed
// and still have no valid key.
TEST_P(RequestDetailsTest, FieldsAndDocKey)
{
    const DetailsCase& c = GetParam();
    if (!c.constructError.empty())
    {
        // A try block instead of EXPECT_THROW, because the text matters too. An exception of
        // another type is not caught here and fails the test.
        try
        {
            RequestDetails details(c.uri);
            FAIL() << "constructed " << details.getURI();
        }
        catch (const BadRequestException& e)
        {
            // Position 0 means that the text starts with the expected words; whatever follows them
            // is left open.
            EXPECT_EQ(0u, std::string(e.what()).find(c.constructError)) << e.what();
        }
        return;
    }

    const RequestDetails details(c.uri);
    EXPECT_EQ(c.uriString, details.getURI());
    EXPECT_EQ(c.documentUri, details.getField(RequestDetails::Field::DocumentUri));
    EXPECT_EQ(c.wopiSrc, details.getField(RequestDetails::Field::WopiSrc));
    EXPECT_EQ(c.webSocket, details.isWebSocket());
    EXPECT_EQ("", details.getProxyPrefix());
    EXPECT_EQ("", details.getHost());
    if (c.keyError.empty())
    {
        EXPECT_EQ(c.docKey, details.getDocKey());
    }
    else
    {
        try
        {
            const std::string key = details.getDocKey();
            ADD_FAILURE() << "key " << key;
        }
        catch (const BadRequestException& e)
        {
            EXPECT_EQ(0u, std::string(e.what()).find(c.keyError)) << e.what();
        }
    }
}

// The bytes 0x41, 0x42 and 0x43 as digits, so a segment "0x414243" decodes to "ABC".
const std::string HexABC = "414243";

INSTANTIATE_TEST_SUITE_P(
    Addresses, RequestDetailsTest,
    testing::Values(
        DetailsCase{"FileUriWithBlank", "file:///C:/docs/My%20Report.odt",
                    "file:///C:/docs/My%20Report.odt", "file:///C:/docs/My%20Report.odt", "", false,
                    "%2FC%3A%2Fdocs%2FMy%20Report.odt", "", ""},
        DetailsCase{"RawBlankPercentAndComma", "file:///docs/My 100%25,x.odt",
                    "file:///docs/My 100%25,x.odt", "file:///docs/My 100%25,x.odt", "", false,
                    "%2Fdocs%2FMy%20100%25%2Cx.odt", "", ""},
        // Decoded once: "%2541" is the three characters "%41", not "A".
        DetailsCase{"EncodedPercentStaysPercent", "file:///docs/a%2541.odt",
                    "file:///docs/a%2541.odt", "file:///docs/a%2541.odt", "", false,
                    "%2Fdocs%2Fa%2541.odt", "", ""},
        DetailsCase{"NonAsciiBytes", "file:///docs/%C3%BC\xC3\xA4.odt",
                    "file:///docs/%C3%BC\xC3\xA4.odt", "file:///docs/%C3%BC\xC3\xA4.odt", "", false,
                    "%2Fdocs%2F%C3%BC%C3%A4.odt", "", ""},
        // A local path takes '?' literally: the query belongs to the file name.
        DetailsCase{"LocalPathKeepsQueryInName", "/docs/a.odt?x=1", "/docs/a.odt?x=1",
                    "/docs/a.odt?x=1", "", false, "%2Fdocs%2Fa.odt%3Fx%3D1", "", ""},
        DetailsCase{"LoneSlash", "/", "/", "/", "", false, "%2F", "", ""},
        DetailsCase{"ZiraSegment", "/zira/file%3A%2F%2F%2Fdocs%2Fa.odt/ws?x=1",
                    "/zira/file%3A%2F%2F%2Fdocs%2Fa.odt/ws?x=1", "file:///docs/a.odt", "", false,
                    "%2Fdocs%2Fa.odt", "", ""},
        DetailsCase{"WasmSegment", "/wasm/abc?y=2", "/wasm/abc?y=2", "abc", "", false, "abc", "",
                    ""},
        DetailsCase{
            "WebSocketForm",
            "/zira/ws?WOPISrc=file%3A%2F%2F%2Fdocs%2Fa.odt&b=2&compat=x&ReconnectToken=t&a=1",
            "/zira/ws?WOPISrc=file%3A%2F%2F%2Fdocs%2Fa.odt&b=2&compat=x&ReconnectToken=t&a=1",
            "file:///docs/a.odt?a=1&b=2", "file:///docs/a.odt", true,
            "%2Fdocs%2Fa.odt%3Fa%3D1%26b%3D2", "", ""},
        DetailsCase{"FirstSegmentCaseMatters", "/Zira/abc", "/Zira/abc", "/Zira/abc", "", false,
                    "%2FZira%2Fabc", "", ""},
        DetailsCase{"FirstSegmentWithDigitNotSpecial", "/zira2/abc", "/zira2/abc", "/zira2/abc", "",
                    false, "%2Fzira2%2Fabc", "", ""},
        DetailsCase{"ZiraAloneHasNoRemainder", "zira", "zira", "", "", false, "", "Invalid URI.",
                    ""},
        DetailsCase{"SlashZiraHasNoRemainder", "/zira", "/zira", "", "", false, "", "Invalid URI.",
                    ""},
        DetailsCase{"QueryOnlyIsInvalid", "?a", "?a", "?a", "", false, "", "Invalid URI.", ""},
        DetailsCase{"HexSegmentMidway", "x/zira/0x" + HexABC, "x/zira/ABC", "x/zira/ABC", "", false,
                    "x%2Fzira%2FABC", "", ""},
        DetailsCase{"HexSegmentBeforeSlash", "zira/0x" + HexABC + "/x", "zira/ABC/x", "ABC", "",
                    false, "ABC", "", ""},
        DetailsCase{"HexSegmentAtEnd", "zira/0x4142", "zira/AB", "AB", "", false, "AB", "", ""},
        DetailsCase{"EmptyHexSegment", "zira/0x", "zira/", "", "", false, "", "Invalid URI.", ""},
        DetailsCase{"HexOddLength", "zira/0x41424/x", "", "", "", false, "", "",
                    "Invalid hexadecimal segment in URI: odd length"},
        DetailsCase{"HexNotHexDigit", "zira/0x41zz/x", "", "", "", false, "", "",
                    "Invalid hexadecimal segment in URI: not a hex digit"},
        DetailsCase{"HexDecodedNul", "zira/0x410042/x", "", "", "", false, "", "",
                    "Invalid hexadecimal segment in URI: control character"},
        DetailsCase{"SegmentDecodedNul", "/zira/file%3A%2F%2F%2Fa%00b/ws", "", "", "", false, "",
                    "", "Invalid URI: control character"},
        DetailsCase{"DocumentUriDecodedControl", "file:///docs/a%0Ab.odt", "file:///docs/a%0Ab.odt",
                    "file:///docs/a%0Ab.odt", "", false, "", "Invalid URI: control character", ""}),
    testsupport::ByName());

TEST(RequestDetailsParamsTest, FirstValueWinsAndEmptyNamesGo)
{
    const RequestDetails details("/x?a=1&a=2&=5&b=1+2&c=%2F");
    // The whole map is compared, so a surviving "a=2" or the nameless "=5" would fail the test.
    // The plus sign in "1+2" becomes a blank.
    const std::map<std::string, std::string> expected{{"a", "1"}, {"b", "1 2"}, {"c", "/"}};
    EXPECT_EQ(expected, details.getParams());
    EXPECT_EQ("1", details.getParam("a"));
    // A missing parameter gives an empty string, so the caller can't tell it from one with an
    // empty value.
    EXPECT_EQ("", details.getParam("z"));
    // The three are zira, a and b: neither the empty piece between the double slashes nor the
    // slash in the query counts.
    EXPECT_EQ(3u, RequestDetails("/zira/a//b?x/y").getPathSegments().size());
}

TEST(RequestDetailsParamsTest, UnencodedWopiSrcWarnsAndStays)
{
    // Must exist before the address is constructed, or a warning logged by the constructor would
    // be missed.
    Log::CaptureForTest capture(Log::Level::Warning);
    const RequestDetails details("/zira/ws?WOPISrc=file:///docs/a.odt&access_token=s3cr3t");
    EXPECT_EQ("file:///docs/a.odt", details.getField(RequestDetails::Field::WopiSrc));
    EXPECT_TRUE(
        capture.contains("WOPISrc validation error: unencoded WOPISrc [file:///docs/a.odt]"));
    EXPECT_FALSE(capture.contains("s3cr3t"));
}

TEST(RequestDetailsTokensTest, RepeatedAndEncodedTokensAndTheVettingKey)
{
    // Trace level, so that the loop at the end also sees the most detailed log lines of every
    // address made in this test.
    Log::CaptureForTest capture(Log::Level::Trace);
    const RequestDetails details("/zira/ws?WOPISrc=file%3A%2F%2F%2Fdocs%2Fa.odt"
                                 "&access_token=Tok1st&access_token=Tok2nd"
                                 "&access_header=Hdr1st&access_header=Hdr2nd");
    EXPECT_EQ("Tok1st", details.getDocumentURIParams().at("access_token"));
    EXPECT_EQ("Hdr1st", details.getDocumentURIParams().at("access_header"));
    // The document key, an underscore and the first access token; the access header has no part in
    // it.
    EXPECT_EQ("%2Fdocs%2Fa.odt_Tok1st", details.getVettingKey());

    const std::string forLog = details.getVettingKeyForLog();
    EXPECT_EQ(0u, forLog.find("%2Fdocs%2Fa.odt_#")) << forLog;
    // Exactly eight characters stand after the '#' in place of the token.
    EXPECT_EQ(std::string("%2Fdocs%2Fa.odt_#").size() + 8, forLog.size());
    // Both addresses name the same document, so the difference can only come from the characters
    // after the '#'.
    EXPECT_NE(forLog, RequestDetails("/zira/ws?WOPISrc=%2Fdocs%2Fa.odt&access_token=Tok2nd")
                          .getVettingKeyForLog());

    // A token inside the percent-encoded WOPISrc becomes part of the local path and the key.
    const RequestDetails inner("/zira/ws?WOPISrc=file%3A%2F%2F%2Fdocs%2Fa.odt%3Faccess_token%3D"
                               "TokInner%26x%3D1&access_token=Tok1st");
    EXPECT_EQ("%2Fdocs%2Fa.odt%3Faccess_token%3DTokInner%26x%3D1_Tok1st", inner.getVettingKey());
    const std::string innerForLog = inner.getVettingKeyForLog();
    // Only the inner token's value is replaced; the parameter x behind it stays readable.
    EXPECT_EQ(0u, innerForLog.find("%2Fdocs%2Fa.odt%3Faccess_token%3D<hidden>%26x%3D1_#"))
        << innerForLog;

    for (const std::string& line : capture.lines())
    {
        for (const char* secret : {"Tok1st", "Tok2nd", "Hdr1st", "Hdr2nd", "TokInner"})
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
}

TEST(RequestDetailsTokensTest, VettingKeyEdges)
{
    // Outside the web-socket form there is no vetting key, even with a token in the address.
    EXPECT_EQ("", RequestDetails("file:///docs/a.odt?access_token=t").getVettingKey());
    EXPECT_EQ("%2Fdocs%2Fa.odt_",
              RequestDetails("/zira/ws?WOPISrc=%2Fdocs%2Fa.odt").getVettingKey());
    // Without a token nothing follows the underscore, not even a '#'.
    EXPECT_EQ("%2Fdocs%2Fa.odt_",
              RequestDetails("/zira/ws?WOPISrc=%2Fdocs%2Fa.odt").getVettingKeyForLog());
    // The key of the web-socket form's document: WOPISrc is decoded once more, not twice.
    const RequestDetails encoded("/zira/ws?WOPISrc=file%3A%2F%2F%2Fdocs%2Fa%252541.odt");
    // Step by step: "%252541" is "%2541" as the parameter's value and "%41" in the path, which is
    // encoded to "%2541" for the key. One more decoding would turn it into "A" and name another
    // document.
    EXPECT_EQ("%2Fdocs%2Fa%2541.odt_", encoded.getVettingKey());
    EXPECT_EQ("%2Fdocs%2Fa%2541.odt", encoded.getDocKey());
    try
    {
        // The decoded WOPISrc is "?x", which has a query but no path; this throws and does not
        // give an empty key.
        const std::string key = RequestDetails("/zira/ws?WOPISrc=%3Fx").getVettingKey();
        FAIL() << key;
    }
    catch (const BadRequestException& e)
    {
        EXPECT_STREQ("Invalid URI.", e.what());
    }
}

TEST(RequestDetailsSanitizeTest, OtherAddressesAreDecodedOnce)
{
    // Not a local path: parsed as a URI, but nothing is decoded a second time.
    const Poco::URI relative =
        RequestDetails::sanitizeURI("docs/a%2541.odt?access_token=a%252B&permission=readonly");
    EXPECT_EQ("docs/a%41.odt", relative.getPath());
    const Poco::URI::QueryParameters params = relative.getQueryParameters();
    ASSERT_EQ(2u, params.size());
    // "%252B" decodes to "%2B"; a second decoding would make it a plus sign.
    EXPECT_EQ("a%2B", params[0].second);
    EXPECT_EQ("readonly", params[1].second);

    // Dot segments are resolved: ".." removes x, and "." drops out.
    EXPECT_EQ("/y/z", RequestDetails::sanitizeURI("file:///x/../y/./z").getPath());
    EXPECT_EQ("/docs/a b.odt", RequestDetails::sanitizeLocalPath("/docs/a b.odt").getPath());
    // The explicit length keeps the NUL and the b; from the bare literal the string would end
    // after "/a".
    EXPECT_THROW(RequestDetails::sanitizeLocalPath(std::string("/a\0b", 4)), BadRequestException);
    // An escape cut short surfaces as Poco's own exception, not as BadRequestException, so callers
    // have to expect both types.
    EXPECT_THROW(RequestDetails::sanitizeURI("file:///a%2"), Poco::SyntaxException);
}

} // namespace
