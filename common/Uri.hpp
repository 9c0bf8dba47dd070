// URI helpers over Poco::URI: percent-encoding of document addresses, a minimal escaper for local
// paths, the read-only permission flag, origin comparison, address classification and the two
// steps of sign-in provider discovery.
//
// Every operation is a pure function of its arguments (UTF-8 byte strings in and out) and may
// run on any thread.
#pragma once

#include <string>
#include <vector>

class Uri
{
public:
    /// `text` percent-encoded by Poco::URI::encode with `reserved` as extra reserved characters
    /// (most callers pass ",/?:@&=+$#").
    static std::string encode(const std::string& text, const std::string& reserved = ",/?:@&=+$#");

    /// With `encodeIt`, `text` percent-encoded with no extra reserved characters ("/" and ":"
    /// stay); otherwise `text` unchanged.
    static std::string encodeIfRequested(bool encodeIt, const std::string& text);

    /// `text` percent-decoded; a "+" stays a "+". Throws Poco::URISyntaxException for a "%" not
    /// followed by two hexadecimal digits.
    static std::string decode(const std::string& text);

    /// Every "%" as "%25", "?" as "%3F" and "#" as "%23"; every other byte unchanged.
    static std::string encodeSpecialChars(const std::string& text);

    /// True when the address's query holds permission=readonly (exact). Throws
    /// Poco::SyntaxException for an address that does not parse.
    static bool hasReadonlyPermission(const std::string& address);

    /// The address's host in ASCII lower case without one leading "www.". Throws for an address
    /// that does not parse.
    static std::string getComparableHost(const std::string& address);

    /// The address's port, or -1 for https on 443 and http on 80 (also when not written). Throws
    /// for an address that does not parse.
    static int getExplicitPort(const std::string& address);

    /// True when `b` belongs to the origin of `a`: equal comparable hosts, equal explicit ports,
    /// and equal schemes or an http `a` with an https `b` (not symmetric). False when either
    /// does not parse.
    static bool isSameOrigin(const std::string& a, const std::string& b);

    /// True for "" and for a text that begins with "about:".
    static bool isEmptyOrAbout(const std::string& address);

    /// True when the text begins with "http://" or "https://", ignoring case.
    static bool isHttpOrHttps(const std::string& address);

    /// True when the address carries a "SAMLRequest" parameter, or a "service" or "redirect_uri"
    /// parameter whose value lies on `providerOrigin`'s origin. False (with a warning) for an
    /// address that does not parse.
    static bool isSignInRequest(const std::string& address, const std::string& providerOrigin);

    /// The WebFinger and the OpenID configuration addresses of the account's site, in that
    /// order; empty (with a warning) when `accountOrigin` does not parse.
    static std::vector<std::string> signInProviderLookups(const std::string& accountOrigin);

    /// The provider's origin ("https://" host [":" port]) named by a discovery reply, or "" when
    /// the reply names none or names one that is not an https address.
    static std::string signInProviderOrigin(const std::string& replyBody);

    /// The relation that marks the issuer in WebFinger discovery.
    static constexpr const char* IssuerRelation = "http://openid.net/specs/connect/1.0/issuer";
};
