/*
 * Feeds fixed texts to the Anonymizer's filters and to Util::encodeId and compares the whole
 * result, so that a secret left in and a harmless text taken out both fail. The table suites run
 * one TEST_P body for each row of a TextCase or EncodeIdCase table, while plain tests cover
 * addresses, log escapes and stability. Where a value is hidden, the expected text holds
 * "<hidden>" in its place and everything around it unchanged. Several tests filter a result a
 * second time, since a text may pass through a filter more than once and must then stay as it is.
 */
#include "common/Anonymizer.hpp"
#include "common/Util.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{

// One row for the suites of both hideAccessTokens and redactSecrets. Rows whose input equals the
// expected text matter as much as the others: they pin down what must stay readable.
struct TextCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and "_" and
    // must be unique within its instantiation. The same name in two instantiations is fine, as
    // their prefixes differ.
    const char* name;
    std::string input;
    std::string expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TextCase.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Passes the name on as it stands, unlike testsupport::caseName, which replaces other characters
// by "_". A row with a blank in its name would therefore be refused by gtest.
std::string caseName(const testing::TestParamInfo<TextCase>& testCase)
{
    return testCase.param.name;
}

// --- hideAccessTokens ------------------------------------------------------------------------

class HideAccessTokensTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(HideAccessTokensTest, HidesOnlyTokenValues)
{
    EXPECT_EQ(GetParam().expected, Anonymizer::hideAccessTokens(GetParam().input));
}

// A name counts at the start of the text or after "?" or "&", plain or percent-encoded; after "/"
// or inside a longer name it does not. The value ends at a blank, so "Bearer xyz" loses only
// "Bearer". Behind an encoded "=" it also ends at "%26" or "/": "token%3Dabc/def" becomes
// "token%3D<hidden>/def". An empty value stays empty rather than becoming "<hidden>".
INSTANTIATE_TEST_SUITE_P(
    Rules, HideAccessTokensTest,
    testing::Values(
        TextCase{"KeepsOtherParameters", "?access_token=abc123&permission=edit",
                 "?access_token=<hidden>&permission=edit"},
        TextCase{"EmptyValueUnchanged", "?access_token=&permission=edit",
                 "?access_token=&permission=edit"},
        TextCase{"NoNamesUnchanged", "?permission=edit&lang=de", "?permission=edit&lang=de"},
        TextCase{"ValueToEndOfText", "?access_token=abcdef", "?access_token=<hidden>"},
        TextCase{"OneCharacterValue", "?token=x", "?token=<hidden>"},
        TextCase{"AtStartOfText", "access_token=abc", "access_token=<hidden>"},
        TextCase{"ValueEndsAtBlank", "?access_header=Bearer xyz&a=1",
                 "?access_header=<hidden> xyz&a=1"},
        TextCase{"AllThreeNames", "?token=a&access_token=bb&access_header=ccc&z=1",
                 "?token=<hidden>&access_token=<hidden>&access_header=<hidden>&z=1"},
        TextCase{"TailOfLongerNameUnchanged", "?my_access_token=abc&xtoken=def",
                 "?my_access_token=abc&xtoken=def"},
        TextCase{"LongerNameAfterTokenUnchanged", "?access_token_ttl=0", "?access_token_ttl=0"},
        TextCase{"NameEndsText", "?access_token", "?access_token"},
        TextCase{"NotAfterSeparatorUnchanged", "/path/token=abc", "/path/token=abc"},
        TextCase{
            "EncodedUpToEncodedAmpersand",
            "?WOPISrc=https%3A%2F%2Fhost%2Fwopi%2Ffiles%2F1%3Faccess_token%3Dsecret%26x%3D1",
            "?WOPISrc=https%3A%2F%2Fhost%2Fwopi%2Ffiles%2F1%3Faccess_token%3D<hidden>%26x%3D1"},
        TextCase{"EncodedLowerCase", "?u=a%3faccess_token%3dsecret",
                 "?u=a%3faccess_token%3d<hidden>"},
        TextCase{"EncodedAfterEncodedAmpersandEndsAtSlash", "?u=a%26token%3Dabc/def",
                 "?u=a%26token%3D<hidden>/def"},
        TextCase{"EncodedWithoutEncodedSeparatorUnchanged", "?u=a%2Ftoken%3Dabc",
                 "?u=a%2Ftoken%3Dabc"},
        // How a URI prints a path that holds a query: "?" encoded, "=" and "&" not.
        TextCase{"EncodedSeparatorPlainEquals",
                 "file:///a.odt%3Faccess_token=s1&access_header=s2&x=1",
                 "file:///a.odt%3Faccess_token=<hidden>&access_header=<hidden>&x=1"},
        TextCase{"EncodedAmpersandPlainEquals", "/a%26token=abc", "/a%26token=<hidden>"}),
    caseName);

TEST(AnonymizeUrlTest, KeepsFileNameAndExtension)
{
    // Only the token's value goes; the host, the folders, the file name with its inner dot and the
    // later parameter stay readable.
    EXPECT_EQ(
        "https://host/docs/report.final.odt?access_token=<hidden>&rev=2",
        Anonymizer::anonymizeUrl("https://host/docs/report.final.odt?access_token=s3cr3t&rev=2"));
    // A file name that merely looks like a parameter is kept, because the name follows "/" and not
    // a query separator.
    EXPECT_EQ("/tmp/access_token=abc.odt", Anonymizer::anonymizeUrl("/tmp/access_token=abc.odt"));
    EXPECT_EQ("file:///home/u/a.odt", Anonymizer::anonymizeUrl("file:///home/u/a.odt"));
    EXPECT_EQ("", Anonymizer::anonymizeUrl(""));
    // Tokens before the query go too: a document address in a path segment.
    EXPECT_EQ("/zira/file%3A%2F%2F%2Fa.odt%3Faccess_token%3D<hidden>/ws?x=1",
              Anonymizer::anonymizeUrl("/zira/file%3A%2F%2F%2Fa.odt%3Faccess_token%3Ds3/ws?x=1"));
}

TEST(AnonymizeUrlTest, IsStableWhenAHiddenTokenTookTheFirstAuthority)
{
    // The token's value holds the first "://": the address after it has its user shown no more.
    const std::string once = Anonymizer::anonymizeUrl("a?token=://b c://user@h/x");
    // The value "://b" ends at the blank. Once it is hidden, the "://" before user@h is the first
    // one in the text, so a filter that handled only the first authority of its input would hide
    // the user on the second pass but not on the first.
    EXPECT_EQ("a?token=<hidden> c://<hidden>@h/x", once);
    EXPECT_EQ(once, Anonymizer::anonymizeUrl(once));
}

TEST(AnonymizeUrlTest, HidesTheUserOfEveryAuthority)
{
    for (const auto& [url, hidden] : {
             // The first row spells out its type because the element type of the list is deduced
             // from it; the bare braces of the later rows cannot supply one.
             std::pair<std::string, std::string>{
                 "https://h/?a=b&token=http://x&u=ftp://bob:pw@h3/",
                 "https://h/?a=b&token=<hidden>&u=ftp://<hidden>@h3/"},
             {"https://al:1@h/?next=http://a@b&u=ftp://bob:pw@h3", // without a path
              "https://<hidden>@h/?next=http://<hidden>@b&u=ftp://<hidden>@h3"},
             {"x://@h/ y://u@", "x://<hidden>@h/ y://<hidden>@"},
         })
    {
        const std::string once = Anonymizer::anonymizeUrl(url);
        EXPECT_EQ(hidden, once);
        // "<hidden>@" is itself a user part, so the second pass has to replace it by the same
        // text.
        EXPECT_EQ(once, Anonymizer::anonymizeUrl(once));
    }
}

TEST(AnonymizeIfEnabledTest, LeavesNamesAlone)
{
    // The mapping is registered first to make the check meaningful: if it were applied, the next
    // line would get "doc1" instead of the name.
    Anonymizer::mapIfEnabled("report.odt", "doc1");
    EXPECT_EQ("report.odt", Anonymizer::anonymizeIfEnabled("report.odt"));
}

// --- redactSecrets ---------------------------------------------------------------------------

class RedactSecretsTest : public testing::TestWithParam<TextCase>
{
};

// Each row is a test of its own under all the rules of redactSecrets at once, so a row written for
// one rule also shows that the others leave its text alone.
TEST_P(RedactSecretsTest, HidesSecretValues)
{
    EXPECT_EQ(GetParam().expected, Anonymizer::redactSecrets(GetParam().input));
}

// Here a value runs to the next blank, tab or line feed, and names match whole and in either case:
// "TOKEN=def" is hidden, "mypassword=x" is not. Names ending in "Key" are the exception to the
// case rule, so that "key=0" of a key event stays in the log. The payload of a view setting is
// hidden up to the end of its line, blanks included.
INSTANTIATE_TEST_SUITE_P(
    ProtocolTokens, RedactSecretsTest,
    testing::Values(
        TextCase{"LoadPassword", "load url=file:///a.odt password=secret lang=en",
                 "load url=file:///a.odt password=<hidden> lang=en"},
        TextCase{"AtStart", "password=secret", "password=<hidden>"},
        TextCase{"AfterLineFeed", "load url=a.odt\npassword=abc\nmore",
                 "load url=a.odt\npassword=<hidden>\nmore"},
        TextCase{"AfterTab", "x\tpassword=abc\ty", "x\tpassword=<hidden>\ty"},
        TextCase{"EveryName",
                 "load password=1 access_token=2 access_header=3 token=4 authorprivateinfo=5 "
                 "serverprivateinfo=6 signatureconfig=7 lang=en",
                 "load password=<hidden> access_token=<hidden> access_header=<hidden> "
                 "token=<hidden> authorprivateinfo=<hidden> serverprivateinfo=<hidden> "
                 "signatureconfig=<hidden> lang=en"},
        TextCase{"NameCaseIgnored", "Password=abc TOKEN=def", "Password=<hidden> TOKEN=<hidden>"},
        TextCase{"EncodedValue", "editwithpassword password=p%40ss%20word",
                 "editwithpassword password=<hidden>"},
        TextCase{"Utf8Value", "password=\xC3\xBC\xC3\xA4 x", "password=<hidden> x"},
        TextCase{"EmptyValueUnchanged", "load password= lang=en", "load password= lang=en"},
        TextCase{"LongerNamesUnchanged", "passwordless=1 xtoken=abc tokens=3 mypassword=x",
                 "passwordless=1 xtoken=abc tokens=3 mypassword=x"},
        TextCase{"BareNameUnchanged", "wrong password", "wrong password"},
        TextCase{"NothingToHide", "tile nviewid=0 part=0 width=256",
                 "tile nviewid=0 part=0 width=256"},
        TextCase{"NamesEndingInKey", "x zoteroAPIKey=abc SignatureKey=def Key=g y",
                 "x zoteroAPIKey=<hidden> SignatureKey=<hidden> Key=<hidden> y"},
        TextCase{"ViewSettingsPayload", "viewsetting: {\"x\":\"a b\"}\nnext",
                 "viewsetting: <hidden>\nnext"},
        TextCase{"UpdateViewSettingsAfterId", "i7 updateviewsettings {\"sign\":1}",
                 "i7 updateviewsettings <hidden>"},
        TextCase{"ViewSettingsInsideAWordUnchanged", "myviewsetting: x", "myviewsetting: x"},
        TextCase{"KeyEventsStayVisible", "key type=input char=97 key=0 keyboard=1 Keys=2 KEY=3",
                 "key type=input char=97 key=0 keyboard=1 Keys=2 KEY=3"}),
    caseName);

// In an address "&" and "#" end the value as well, and "%26" does so behind an encoded "=". In the
// last row k1 therefore ends at "&" and k2 at "%26", each leaving the parameter after it visible.
INSTANTIATE_TEST_SUITE_P(
    UrlParameters, RedactSecretsTest,
    testing::Values(
        TextCase{"PlainQuery", "GET /wopi/files/1?access_token=abc&access_token_ttl=0 HTTP/1.1",
                 "GET /wopi/files/1?access_token=<hidden>&access_token_ttl=0 HTTP/1.1"},
        TextCase{"EndsAtFragment", "https://h/a?token=abc#frag", "https://h/a?token=<hidden>#frag"},
        TextCase{"AfterAmpersand", "u=https://h/a?x=1&password=pw&y=2",
                 "u=https://h/a?x=1&password=<hidden>&y=2"},
        TextCase{"PercentEncodedInLoad",
                 "load url=https%3A%2F%2Fh%2Fw%3Faccess_token%3Dabc%26x%3D1 lang=en",
                 "load url=https%3A%2F%2Fh%2Fw%3Faccess_token%3D<hidden>%26x%3D1 lang=en"},
        TextCase{"PercentEncodedLowerCase", "url=a%3fpassword%3dpw%26b",
                 "url=a%3fpassword%3d<hidden>%26b"},
        TextCase{"KeyNameInQuery", "https://h/a?aiProviderAPIKey=k1&x=1%26zoteroAPIKey%3Dk2%26y",
                 "https://h/a?aiProviderAPIKey=<hidden>&x=1%26zoteroAPIKey%3D<hidden>%26y"}),
    caseName);

// A hidden string keeps its quotes, while an object, array or number is replaced whole by a bare
// "<hidden>". Finding the end takes account of strings: the escaped quote in "se\"cret" does not
// close the value, nor does the "}" inside a string close the object. A value that is never closed
// is hidden to the end of the text, without quotes.
INSTANTIATE_TEST_SUITE_P(
    JsonMembers, RedactSecretsTest,
    testing::Values(
        TextCase{"StringWithEscapedQuote", R"({"password":"se\"cret","x":1})",
                 R"({"password":"<hidden>","x":1})"},
        TextCase{"BlanksAroundColon", R"({ "access_token" : "abc" })",
                 R"({ "access_token" : "<hidden>" })"},
        TextCase{"ObjectValue", R"({"authorprivateinfo":{"SignatureKey":"k","a":[1,"}"]},"y":2})",
                 R"({"authorprivateinfo":<hidden>,"y":2})"},
        TextCase{"ArrayValue", R"({"serverprivateinfo":[{"a":"b"}],"z":0})",
                 R"({"serverprivateinfo":<hidden>,"z":0})"},
        TextCase{"ScalarValue", R"({"token":12345,"n":1})", R"({"token":<hidden>,"n":1})"},
        TextCase{"CaseIgnored", R"({"Password":"x"})", R"({"Password":"<hidden>"})"},
        TextCase{"EmptyStringUnchanged", R"({"password":""})", R"({"password":""})"},
        TextCase{"TokenInStringValue", R"({"message":"password=abc","m2":"x password=d e"})",
                 R"({"message":"password=<hidden>","m2":"x password=<hidden> e"})"},
        TextCase{"NameAsValueUnchanged", R"({"kind":"password"})", R"({"kind":"password"})"},
        TextCase{"UnterminatedString", R"({"password":"abc)", R"({"password":<hidden>)"},
        TextCase{"UnterminatedObject", R"(x {"signatureconfig":{"a":"b")",
                 R"(x {"signatureconfig":<hidden>)"},
        TextCase{"KeyMembers", R"({"SignatureCert":"c","SignatureKey":"-----BEGIN","key":1})",
                 R"({"SignatureCert":"c","SignatureKey":"<hidden>","key":1})"}),
    caseName);

// The ending must be exactly "Key": "signatureKey" and "passwordKey" are hidden, "monkey", "keys",
// "Keyboard" and "KEY" are not. As a member's value, with no value of its own behind it, such a
// name stays. The expected text of the first row is two adjacent literals that the compiler joins.
INSTANTIATE_TEST_SUITE_P(
    NamesEndingInKey, RedactSecretsTest,
    testing::Values(
        TextCase{"JsonMembers",
                 R"({"aiProviderAPIKey":"sk-1","signatureKey":"pem","zoteroAPIKey":"z","x":"y"})",
                 R"({"aiProviderAPIKey":"<hidden>","signatureKey":"<hidden>",)"
                 R"("zoteroAPIKey":"<hidden>","x":"y"})"},
        TextCase{"ProtocolTokenAndQuery", "set apiKey=abc u=https://h/?aiImageProviderAPIKey=d&e=f",
                 "set apiKey=<hidden> u=https://h/?aiImageProviderAPIKey=<hidden>&e=f"},
        TextCase{"SecretNameBeforeKey", R"({"passwordKey":"p"})", R"({"passwordKey":"<hidden>"})"},
        TextCase{"OnlyCapitalK", R"({"monkey":"m","keys":"k","Keyboard":"b","KEY":"c"})",
                 R"({"monkey":"m","keys":"k","Keyboard":"b","KEY":"c"})"},
        TextCase{"NameAsValueUnchanged", R"({"kind":"signatureKey"})",
                 R"({"kind":"signatureKey"})"}),
    caseName);

// An end marker on the same line moves the end of the value: "my s3,x " is hidden whole, blanks
// and comma included, up to PASSWORDEND. With the marker on the next line the blank ends the value
// again, and " b" remains. A type between name and "=", as in "Password:string=s3", does not keep
// the value from being hidden.
INSTANTIATE_TEST_SUITE_P(
    WhereverTheNameStands, RedactSecretsTest,
    testing::Values(
        TextCase{"InSaveOptions", "saveas url=file:///a.tvt format=tvt options=Password=s3",
                 "saveas url=file:///a.tvt format=tvt options=Password=<hidden>"},
        TextCase{"AfterAComma", "options=Embed,PASSWORD=s3 x", "options=Embed,PASSWORD=<hidden> x"},
        TextCase{"MarkedUpToItsMarker", "options=Embed,Password=my s3,x PASSWORDEND lang=en",
                 "options=Embed,Password=<hidden>PASSWORDEND lang=en"},
        TextCase{"MarkedToModify", "options=PasswordToModify=a bPASSWORDTOMODIFYEND,x",
                 "options=PasswordToModify=<hidden>PASSWORDTOMODIFYEND,x"},
        TextCase{"MarkerOnAnotherLineIgnored", "x Password=a b\nPASSWORDEND",
                 "x Password=<hidden> b\nPASSWORDEND"},
        TextCase{"CommandArgumentObject",
                 R"(kemo .kemo:Save {"Password":{"type":"string","value":"s3"},"x":1})",
                 R"(kemo .kemo:Save {"Password":<hidden>,"x":1})"},
        TextCase{"CommandArgumentQuery", "kemo .kemo:Save?Password:string=s3&Overwrite:bool=1",
                 "kemo .kemo:Save?Password:string=<hidden>&Overwrite:bool=1"},
        TextCase{"ConfigurationKeys", "ai.api_key=k1 deepl.auth_key=k2 ai.image_api_key=k3",
                 "ai.api_key=<hidden> deepl.auth_key=<hidden> ai.image_api_key=<hidden>"},
        TextCase{"AfterAnEncodedByte", "u=x%3DPassword%3Ds3%26y", "u=x%3DPassword%3D<hidden>%26y"},
        TextCase{"QuotedStringValueOfAToken", R"(password="a b" lang=en)",
                 R"(password="<hidden>" lang=en)"},
        TextCase{"BracketedValueOfAToken", R"(authorprivateinfo={"a":"b c"} lang=en)",
                 R"(authorprivateinfo=<hidden> lang=en)"}),
    caseName);

// One rule for where a value ends, whatever follows it: what was hidden stays hidden, and a
// second pass finds nothing more to hide.
INSTANTIATE_TEST_SUITE_P(
    Stable, RedactSecretsTest,
    testing::Values(TextCase{"StrayCloseAfterAnObject", R"("Key":{]/)", R"("Key":<hidden>)"},
                    TextCase{"TextAfterAString", R"({"password":"a"b,"c":1})",
                             R"({"password":<hidden>,"c":1})"},
                    TextCase{"TextAfterAnArray", R"({"token":[1]x y})", R"({"token":<hidden> y})"},
                    TextCase{"MarkerRightAfterTheValue", "Password=aPASSWORDENDxKey=2",
                             "Password=<hidden>PASSWORDENDxKey=<hidden>"}),
    caseName);

// Asserts stability only, not what is hidden, so a new awkward input can be added without working
// out its expected text.
TEST(RedactSecretsStabilityTest, RedactingAgainChangesNothing)
{
    // The inputs mix quotes, brackets, markers and encoded bytes so that the end of a value is
    // hard to place. One already holds "<hidden>" followed by more text, as an earlier pass might
    // have left it.
    for (const std::string text :
         {R"("Key":{]/)", R"("Key":<hidden>/)", R"({"password":"a"b,"c":1})",
          "Password=aPASSWORDENDxKey=2", R"(x "token=a"Key=b "c)", "%3Ftoken%3D{a%26b}%26c",
          "viewsetting: {\"password\":1\nPassword=x", R"({"a":"\"password\":\"x\""})",
          "options=Password=\"a PASSWORDEND", R"(token=x"y z"w, {"aKey":["]"]} q)"})
    {
        const std::string once = Anonymizer::redactSecrets(text);
        // The input is added to the message because the loop runs inside one test, whose name does
        // not tell the texts apart.
        EXPECT_EQ(once, Anonymizer::redactSecrets(once)) << text;
    }
}

// --- encodeId --------------------------------------------------------------------------------

struct EncodeIdCase
{
    std::uint64_t value;
    // A minimum, not a limit: digits beyond it are kept, and zero or a negative width means no
    // padding.
    int width;
    char fill;
    std::string expected;
};

// Leaves out the expected text, which gtest prints anyway when the comparison fails.
void PrintTo(const EncodeIdCase& c, std::ostream* os)
{
    *os << c.value << " width " << c.width << " fill '" << c.fill << "'";
}

class EncodeIdTest : public testing::TestWithParam<EncodeIdCase>
{
};

TEST_P(EncodeIdTest, PadsHexDigits)
{
    const EncodeIdCase& c = GetParam();
    EXPECT_EQ(c.expected, Util::encodeId(c.value, c.width, c.fill));
}

// 4096 is 1000 in hexadecimal and keeps its four digits at width 3, while 255 at width 16 gets
// fourteen zeros before "ff". Width 40 yields 31 blanks and one digit, so the padded text stops at
// 32 characters. Names come from value and width, with "-" turned into "_": a row with 10 and
// width 5 would clash with the one of width -5, as would two rows that differ only in their fill.
INSTANTIATE_TEST_SUITE_P(
    Widths, EncodeIdTest,
    testing::Values(EncodeIdCase{0, 3, '0', "000"}, EncodeIdCase{4096, 3, '0', "1000"},
                    EncodeIdCase{0xabc, 3, '0', "abc"},
                    EncodeIdCase{255, 16, '0', "00000000000000ff"},
                    EncodeIdCase{1, 40, ' ', std::string(31, ' ') + "1"},
                    EncodeIdCase{std::numeric_limits<std::uint64_t>::max(), 3, '0',
                                 "ffffffffffffffff"},
                    EncodeIdCase{10, 0, '0', "a"}, EncodeIdCase{10, -5, '0', "a"}),
    testsupport::byText([](const EncodeIdCase& c)
                        { return std::to_string(c.value) + "_width" + std::to_string(c.width); }));

} // namespace

namespace
{

TEST(EscapeForLogTest, ControlBytesBecomeVisibleEscapes)
{
    // The length 11 is needed because the text holds a zero byte; without it the view would end
    // after "d". Line feed and carriage return get their short escapes, every other control byte
    // here, the tab included, two hexadecimal digits.
    EXPECT_EQ("a\\nb\\rc\\x09d\\x00e\\x7f\\x1b",
              Anonymizer::escapeForLog(std::string_view("a\nb\rc\td\0e\x7f\x1b", 11)));
    // Text, backslashes and UTF-8 stay as they are.
    EXPECT_EQ("plain \\ text \xc3\xa9", Anonymizer::escapeForLog("plain \\ text \xc3\xa9"));
    EXPECT_EQ("", Anonymizer::escapeForLog(""));
}

} // namespace
