/*
 * Turns query strings into Authorization objects and checks the credential, its expiry, its
 * refresh state and what reaches the log and the state dump. Creation picks one credential from
 * the query, and later calls move its type to TokenRefresh, to Expired or back to Token while the
 * credential type stays put. Expiry is wall-clock time in milliseconds since the epoch, with zero
 * meaning none; the refresh timeout runs on the steady clock. Tests mostly pass time in as an
 * argument, so boundaries are hit exactly and nothing waits.
 */
#include "common/Authorization.hpp"

#include "common/ConfigUtil.hpp"
#include "common/Log.hpp"
#include "test/InvariantFailures.hpp"
#include "test/CaseNames.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;
using Type = Authorization::Type;

// The query is appended unchanged, so it must be empty or start with a question mark, and percent
// escapes in it are still encoded when Poco parses the URI.
Authorization create(const std::string& query)
{
    return Authorization::create(Poco::URI("https://storage.test/wopi/files/1" + query));
}

// Gives a fixed wall-clock instant on the same scale as access_token_ttl, so a TTL of 5000 can be
// compared directly with atMs(5000).
system_clock::time_point atMs(std::int64_t ms)
{
    return system_clock::time_point(milliseconds(ms));
}

// --- create ----------------------------------------------------------------------------------

struct CreateCase
{
    const char* name;
    const char* query;
    Type type;
    const char* data;
    // True when the query asked for no authorization header and a credential was accepted.
    bool noHeader;
};

class AuthorizationCreateTest : public testing::TestWithParam<CreateCase>
{
protected:
    // As a fixture member the capture exists before the test body starts and until after it ends,
    // so it covers the messages logged by create() for refused headers.
    Log::CaptureForTest _capture{Log::Level::Fatal};
};

TEST_P(AuthorizationCreateTest, Credential)
{
    const Authorization auth = create(GetParam().query);
    // A new object has the same current and credential type. They part later, when a refresh or an
    // expiry changes the current type alone.
    EXPECT_EQ(GetParam().type, auth.getType());
    EXPECT_EQ(GetParam().type, auth.getCredentialType());
    EXPECT_EQ(GetParam().data, auth.getData());
    EXPECT_EQ(GetParam().noHeader, auth.noHeader());
}

// Tokens beat headers in either order; among tokens the last wins, among headers the first one
// accepted. Values are decoded twice: a%2541+b becomes aA b, because %25 yields a percent sign
// that forms %41 with what follows. The line break check must therefore see the final value, as
// a%250Ab shows its line feed only after the second pass. An empty token yields no credential and
// also leaves noHeader false. For no_auth_header, just the exact values true and 1 count, and a
// later 0 does not undo them.
INSTANTIATE_TEST_SUITE_P(
    Queries, AuthorizationCreateTest,
    testing::Values(
        CreateCase{"NoQuery", "", Type::None, "", false},
        CreateCase{"EmptyTokenDropsTheRest",
                   "?access_token=&no_auth_header=true&access_token_ttl=9", Type::None, "", false},
        CreateCase{"Token", "?access_token=abc", Type::Token, "abc", false},
        CreateCase{"TokenBeatsEarlierHeader", "?access_header=H&access_token=T", Type::Token, "T",
                   false},
        CreateCase{"TokenBeatsLaterHeader", "?access_token=T&access_header=H", Type::Token, "T",
                   false},
        CreateCase{"LastTokenWins", "?access_token=one&access_token=two", Type::Token, "two",
                   false},
        CreateCase{"FirstHeaderWins", "?access_header=one&access_header=two", Type::Header, "one",
                   false},
        CreateCase{"ValueDecodedTwice", "?access_token=a%2541+b", Type::Token, "aA b", false},
        CreateCase{"NoHeaderTrue", "?access_token=t&no_auth_header=true", Type::Token, "t", true},
        CreateCase{"NoHeaderOne", "?no_auth_header=1&access_token=t", Type::Token, "t", true},
        CreateCase{"NoHeaderNeverCleared", "?no_auth_header=1&no_auth_header=0&access_token=t",
                   Type::Token, "t", true},
        CreateCase{"NoHeaderCapitalTrue", "?access_token=t&no_auth_header=True", Type::Token, "t",
                   false},
        CreateCase{"NoHeaderYes", "?access_token=t&no_auth_header=yes", Type::Token, "t", false},
        CreateCase{"NoHeaderZero", "?access_token=t&no_auth_header=0", Type::Token, "t", false},
        CreateCase{"HeaderWithLineBreakRefused", "?access_header=Bearer%20x%0D%0AX-Evil:%201",
                   Type::None, "", false},
        CreateCase{"HeaderWithLineFeedRefused", "?access_header=a%250Ab", Type::None, "", false},
        CreateCase{"HeaderWithNulRefused", "?access_header=a%00b", Type::None, "", false},
        CreateCase{"RefusedHeaderDoesNotBlockTheNext", "?access_header=a%0Db&access_header=ok",
                   Type::Header, "ok", false}),
    testsupport::ByName());

TEST(AuthorizationTest, RefusedHeaderIsLoggedWithoutItsValue)
{
    Log::CaptureForTest capture;
    // %0D%0A decodes to a line break inside the header value, which would split the HTTP header,
    // so the credential is dropped and the type stays None.
    EXPECT_EQ(Type::None, create("?access_header=Bearer%20secret%0D%0AX:1").getType());
    // Asserted first, so that finding no secret on the next line can't pass merely because nothing
    // was logged.
    ASSERT_EQ(1u, capture.count("Refusing access_header with a line break or NUL"));
    EXPECT_EQ(0u, capture.count("secret"));
}

TEST(AuthorizationTest, MalformedEscapeReachesTheCaller)
{
    // %25zz is valid for the first decoding and becomes %zz, on which the second fails because zz
    // is not hexadecimal. Callers of create() must be ready for the exception.
    EXPECT_THROW(create("?access_token=%25zz"), Poco::SyntaxException);
}

struct TtlCase
{
    const char* name;
    const char* ttl;
    // Milliseconds since the epoch; 0 means that the token has no expiry.
    std::int64_t expiry;
};

class AuthorizationTtlTest : public testing::TestWithParam<TtlCase>
{
};

TEST_P(AuthorizationTtlTest, TokenExpiry)
{
    // The configured default lifetime is 0 here (no configuration is stored).
    const Authorization auth =
        create(std::string("?access_token=t&access_token_ttl=") + GetParam().ttl);
    // An unusable TTL counts as 0, which asks for the default lifetime. As that is 0 too, no
    // expiry is set.
    EXPECT_EQ(milliseconds(GetParam().expiry), auth.getExpiryEpoch());
}

// Parsing skips leading blanks, takes a sign and stops at the first character that is not a digit,
// so the decoded text of blank, tab and +123abc gives 123. Numbers are read as unsigned and then
// seen as signed: 18446744073709551615 becomes -1 and 9223372036854775808 the lowest negative
// value, and negative results count as 0. 18446744073709551616 does not fit even unsigned and
// gives 0 as well. 9223372036854775807 is the largest value kept.
INSTANTIATE_TEST_SUITE_P(
    Values, AuthorizationTtlTest,
    testing::Values(TtlCase{"Future", "4102444800000", 4102444800000}, TtlCase{"Zero", "0", 0},
                    TtlCase{"Empty", "", 0}, TtlCase{"NotANumber", "abc", 0},
                    TtlCase{"LeadingBlanksAndPlus", "%20%09%2B123abc", 123},
                    TtlCase{"Negative", "-5", 0},
                    TtlCase{"TooLargeForUnsigned", "18446744073709551616", 0},
                    TtlCase{"LargestUnsignedIsNegative", "18446744073709551615", 0},
                    TtlCase{"TwoToThe63IsNegative", "9223372036854775808", 0},
                    TtlCase{"LargestSigned", "9223372036854775807", 9223372036854775807}),
    testsupport::ByName());

TEST(AuthorizationTest, LastTtlCountsAndIsNotDecodedAgain)
{
    // The last TTL wins wherever the token stands, so 7 replaces 5.
    EXPECT_EQ(milliseconds(7),
              create("?access_token_ttl=5&access_token=t&access_token_ttl=7").getExpiryEpoch());
    // %25 arrives as a lone percent sign. A second decoding would throw on it, whereas here it is
    // just not a number and gives 0.
    EXPECT_EQ(milliseconds(0), create("?access_token=t&access_token_ttl=%25").getExpiryEpoch());
}

TEST(AuthorizationTest, HeaderIgnoresTtlWithWarning)
{
    Log::CaptureForTest capture;
    const Authorization auth = create("?access_header=Bearer%20x&access_token_ttl=99&token=zzz");
    EXPECT_EQ(Type::Header, auth.getType());
    EXPECT_EQ("Bearer x", auth.getData());
    // The TTL of 99 is not applied, since expiry from the query belongs to tokens.
    EXPECT_EQ(milliseconds(0), auth.getExpiryEpoch());
    // The expected text stops inside the URI, right after the first hidden value. The checks below
    // cover the remainder: neither the header value nor that of the unrelated token parameter may
    // show up.
    ASSERT_EQ(
        1u, capture.count("Ignoring invalid access_token_ttl with [Type::Header] authorization "
                          "type in uri [https://storage.test/wopi/files/1?access_header=<hidden>"));
    EXPECT_EQ(0u, capture.count("zzz"));
    EXPECT_EQ(0u, capture.count("Bearer"));
}

// --- Expiry ----------------------------------------------------------------------------------

TEST(AuthorizationTest, AdjustExpiryEpochWithDefaultLifetime)
{
    // The extra 999 microseconds show that the current time is cut to whole milliseconds: rounding
    // would give 124 at the end instead of 123.
    const system_clock::time_point now = atMs(1'700'000'000'123) + std::chrono::microseconds(999);
    // A non-zero expiry is returned as it is, even one long past.
    EXPECT_EQ(milliseconds(42),
              Authorization::adjustExpiryEpoch(milliseconds(42), std::chrono::minutes(15), now));
    // Zero means no TTL was given, so the lifetime is added to now: 15 minutes are 900,000 ms,
    // giving 1,700,000,900,123.
    EXPECT_EQ(milliseconds(1'700'000'000'123 + 15 * 60'000),
              Authorization::adjustExpiryEpoch(milliseconds(0), std::chrono::minutes(15), now));
    // A default lifetime of zero or less adds nothing, and the expiry stays 0, meaning none.
    EXPECT_EQ(milliseconds(0),
              Authorization::adjustExpiryEpoch(milliseconds(0), std::chrono::minutes(0), now));
    EXPECT_EQ(milliseconds(0),
              Authorization::adjustExpiryEpoch(milliseconds(0), std::chrono::minutes(-1), now));
}

TEST(AuthorizationDeathTest, ConfiguredDefaultLifetimeIsUsedForTokensWithoutTtl)
{
    // The lifetime is read once per process: check it in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again for the child, so no earlier create() has
    // already fixed the lifetime there. The expiry must lie 900,000 ms, which is 15 minutes, after
    // a moment between the two clock readings. _Exit ends the child at once, without static
    // destructors, and its status carries the result to the parent.
    EXPECT_EXIT(
        {
            Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration());
            config->setString("storage.wopi.access_token.default_lifetime_mins", "15");
            ConfigUtil::initialize(config.get());
            const std::int64_t before =
                std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch())
                    .count();
            const std::int64_t expiry = create("?access_token=t").getExpiryEpoch().count();
            const std::int64_t after =
                std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch())
                    .count();
            const bool ok = expiry >= before + 900'000 && expiry <= after + 900'000;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(AuthorizationTest, IsExpiredBoundaries)
{
    Authorization token = create("?access_token=t");
    // Without a TTL the expiry is 0, which must not be taken for a moment in 1970, so the token
    // stays valid however late it is.
    EXPECT_FALSE(token.isExpired(atMs(9'000'000'000'000)));

    token = create("?access_token=t&access_token_ttl=5000");
    EXPECT_FALSE(token.isExpired(atMs(4999)));
    // The expiry instant itself counts as expired, while one nanosecond earlier does not, so the
    // current time must not be rounded up before comparing.
    EXPECT_FALSE(token.isExpired(atMs(5000) - std::chrono::nanoseconds(1)));
    EXPECT_TRUE(token.isExpired(atMs(5000)));
    EXPECT_TRUE(token.isExpired(atMs(5001)));

    token.startTokenRefresh(seconds(60), steady_clock::now());
    // During a refresh the old token counts as expired whatever the clock says, even at time 0,
    // long before its TTL of 5000.
    EXPECT_TRUE(token.isExpired(atMs(0)));

    Authorization header = create("?access_header=h");
    EXPECT_FALSE(header.isExpired());
    // A header has no expiry time, so it expires through this explicit call. The credential type
    // still tells that it was a header.
    header.expireToken();
    EXPECT_EQ(Type::Expired, header.getType());
    EXPECT_EQ(Type::Header, header.getCredentialType());
    EXPECT_TRUE(header.isExpired());
}

TEST(AuthorizationTest, TokenRefreshTimeout)
{
    Authorization token = create("?access_token=t&access_token_ttl=99999999999999");
    const steady_clock::time_point start = steady_clock::now();
    // With no refresh running there is nothing to time out, even an hour later.
    EXPECT_FALSE(token.isTokenRefreshTimedOut(start + seconds(3600)));

    token.startTokenRefresh(seconds(60), start);
    // Starting a refresh changes the type alone; the old token and its expiry remain readable
    // until a new token arrives.
    EXPECT_EQ(Type::TokenRefresh, token.getType());
    EXPECT_EQ("t", token.getData());
    EXPECT_EQ(milliseconds(99999999999999), token.getExpiryEpoch());
    // The limit is inclusive: 59.9 seconds is still in time, exactly 60 is not.
    EXPECT_FALSE(token.isTokenRefreshTimedOut(start + milliseconds(59'900)));
    EXPECT_TRUE(token.isTokenRefreshTimedOut(start + seconds(60)));

    // A new token replaces data and expiry, restores the Token type and ends the refresh, so the
    // old start time no longer leads to a timeout.
    token.resetAccessToken("fresh", milliseconds(123));
    EXPECT_EQ(Type::Token, token.getType());
    EXPECT_EQ("fresh", token.getData());
    EXPECT_EQ(milliseconds(123), token.getExpiryEpoch());
    EXPECT_FALSE(token.isTokenRefreshTimedOut(start + seconds(3600)));
}

TEST(AuthorizationTest, PreconditionsAreLoggedAndTheOperationGoesOn)
{
    Log::CaptureForTest capture;
    // Counts failed preconditions over the whole test, independently of the log capture.
    testsupport::ExpectInvariantFailures expected;
    Authorization header = create("?access_header=h");

    // A non-zero expiry is meant for tokens. Breaking that rule is logged, yet the value is still
    // stored.
    header.setExpiryEpoch(milliseconds(77));
    EXPECT_EQ(milliseconds(77), header.getExpiryEpoch());
    EXPECT_EQ(1u, capture.count("ERROR: Assertion failure: Precondition failed. Condition: "
                                "epochMs == duration::zero() || _type == Type::Token"));

    // Refreshing a header breaks the rule that the credential is a token, but the state change
    // still takes place.
    header.startTokenRefresh(seconds(5));
    EXPECT_EQ(Type::TokenRefresh, header.getType());
    EXPECT_EQ(1u, capture.count("ERROR: Assertion failure: Precondition failed. Condition: "
                                "_credentialType == Type::Token"));

    // Emptying the capture limits the next log check to the token calls. The failure counter is
    // not reset, so its final 2 are the two header calls above.
    capture.clear();
    Authorization token = create("?access_token=t");
    token.setExpiryEpoch(milliseconds(5));
    token.startTokenRefresh(seconds(5));
    EXPECT_EQ(0u, capture.count("Assertion failure"));
    EXPECT_EQ(2u, expected.count());
}

TEST(AuthorizationTest, DumpNeverHoldsTheCredential)
{
    // The largest possible TTL also takes the printing of the expiry through its extreme value.
    Authorization token = create("?access_token=SuperSecret123&access_token_ttl=9223372036854775807"
                                 "&no_auth_header=1");
    std::ostringstream os;
    // The second argument is put before each line, so entries are searched for with a leading line
    // break; those below the heading add a tab.
    token.dumpState(os, "\n");
    const std::string dump = os.str();
    EXPECT_EQ(std::string::npos, dump.find("SuperSecret123"));
    EXPECT_NE(std::string::npos, dump.find("\nAuthorization: <redacted>"));
    EXPECT_NE(std::string::npos, dump.find("\n\ttype: Type::Token"));
    EXPECT_NE(std::string::npos, dump.find("\n\tcredentialType: Type::Token"));
    EXPECT_NE(std::string::npos, dump.find("\n\texpiryEpoch (TTL): 9223372036854775807ms "));
    EXPECT_NE(std::string::npos, dump.find("\n\ttokenRefreshStartTime: "));
    // No refresh has been started, so its timeout is still zero.
    EXPECT_NE(std::string::npos, dump.find("\n\ttokenRefreshTimeout: 0s"));
    EXPECT_NE(std::string::npos, dump.find("\n\theader: No"));

    std::ostringstream ms;
    ms << milliseconds(250);
    EXPECT_EQ("250ms", ms.str());
}

} // namespace
