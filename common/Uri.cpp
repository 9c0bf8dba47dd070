// URI helpers and sign-in provider discovery.
#include "common/Uri.hpp"

#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/URI.h>

#include <tuple>

namespace
{
// Only `text` is folded, so `prefix` must already be lower case: an upper-case letter in it could
// not match.
bool startsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i])
            return false;
    }
    return true;
}

std::string comparableHost(const Poco::URI& uri)
{
    std::string host = Util::toLower(uri.getHost());
    if (Util::startsWith(host, "www."))
        host.erase(0, 4);
    return host;
}

int explicitPort(const Poco::URI& uri)
{
    const int port = uri.getPort();
    const std::string& scheme = uri.getScheme();
    if ((scheme == "https" && port == 443) || (scheme == "http" && port == 80))
        return -1;
    return port;
}

bool sameOrigin(const Poco::URI& a, const Poco::URI& b)
{
    return comparableHost(a) == comparableHost(b) && explicitPort(a) == explicitPort(b) &&
           (a.getScheme() == b.getScheme() ||
            (a.getScheme() == "http" && b.getScheme() == "https"));
}

/// The member `name` of `object` as text; "" when absent or not convertible.
std::string memberText(const Poco::JSON::Object::Ptr& object, const std::string& name)
{
    try
    {
        // A missing member comes back as an empty Var, on which `convert` would throw; the test
        // keeps that ordinary case off the exception path.
        const Poco::Dynamic::Var value = object->get(name);
        return value.isEmpty() ? std::string() : value.convert<std::string>();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}
} // namespace

std::string Uri::encode(const std::string& text, const std::string& reserved)
{
    std::string encoded;
    // Poco appends to its output argument, so `encoded` has to start empty.
    Poco::URI::encode(text, reserved, encoded);
    return encoded;
}

std::string Uri::encodeIfRequested(bool encodeIt, const std::string& text)
{
    // The empty set is passed explicitly because the default argument of `encode` would escape "/"
    // and ":" as well.
    return encodeIt ? encode(text, std::string()) : text;
}

std::string Uri::decode(const std::string& text)
{
    std::string decoded;
    Poco::URI::decode(text, decoded);
    return decoded;
}

std::string Uri::encodeSpecialChars(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    // One pass over the input, so the "%" of an inserted escape is not escaped again: "a%?b" gives
    // "a%25%3Fb". Text that is already escaped does change: "%20" becomes "%2520".
    for (const char c : text)
    {
        switch (c)
        {
        case '%':
            result += "%25";
            break;
        case '?':
            result += "%3F";
            break;
        case '#':
            result += "%23";
            break;
        default:
            result += c;
            break;
        }
    }
    return result;
}

bool Uri::hasReadonlyPermission(const std::string& address)
{
    const Poco::URI uri(address);
    for (const auto& [name, value] : uri.getQueryParameters())
    {
        if (name.empty())
            continue;

        // Values under these exact names are kept out of the trace log; another parameter that
        // carries a credential has to be added here.
        const bool secret = name == "access_token" || name == "access_header" || name == "token";
        LOG_TRC("Query param: [" << name << "], value: [" << (secret ? "<hidden>" : value) << ']');
        // Names and values arrive percent-decoded. The scan goes on past other values, so
        // "permission=edit&permission=readonly" is true.
        if (name == "permission" && value == "readonly")
            return true;
    }
    return false;
}

std::string Uri::getComparableHost(const std::string& address)
{
    return comparableHost(Poco::URI(address));
}

int Uri::getExplicitPort(const std::string& address)
{
    return explicitPort(Poco::URI(address));
}

bool Uri::isSameOrigin(const std::string& a, const std::string& b)
{
    // Turning a parse error into false lets `isSignInRequest` pass raw parameter values here.
    try
    {
        return sameOrigin(Poco::URI(a), Poco::URI(b));
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool Uri::isEmptyOrAbout(const std::string& address)
{
    // Case matters here, unlike in `isHttpOrHttps`: "About:blank" is false.
    return address.empty() || Util::startsWith(address, "about:");
}

bool Uri::isHttpOrHttps(const std::string& address)
{
    return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
}

bool Uri::isSignInRequest(const std::string& address, const std::string& providerOrigin)
{
    Poco::URI::QueryParameters parameters;
    try
    {
        parameters = Poco::URI(address).getQueryParameters();
    }
    catch (const Poco::Exception&)
    {
        LOG_WRN("Uri: isSignInRequest: the address is not a valid URI");
        return false;
    }

    for (const auto& [name, value] : parameters)
    {
        // The name alone decides; neither the value nor `providerOrigin` is looked at.
        if (name == "SAMLRequest")
            return true;
        // The provider goes first because the comparison is one-sided: an http provider accepts an
        // https value, not the reverse. A relative value such as "/home" has no host and so cannot
        // match a provider that has one.
        if ((name == "service" || name == "redirect_uri") && isSameOrigin(providerOrigin, value))
            return true;
    }
    return false;
}

std::vector<std::string> Uri::signInProviderLookups(const std::string& accountOrigin)
{
    try
    {
        Poco::URI webFinger(accountOrigin);
        // Replaces any path of `accountOrigin`, whereas "resource" below carries the text exactly
        // as it was passed.
        webFinger.setPath("/.well-known/webfinger");
        webFinger.addQueryParameter("resource", accountOrigin);
        webFinger.addQueryParameter("rel", IssuerRelation);

        Poco::URI configuration(accountOrigin);
        configuration.setPath("/.well-known/openid-configuration");

        return {webFinger.toString(), configuration.toString()};
    }
    catch (const Poco::Exception&)
    {
        LOG_WRN("Uri: signInProviderLookups: the account origin is not a valid URI");
        return {};
    }
}

// Reads both kinds of discovery reply: an OpenID configuration names its provider in a top-level
// "issuer", a WebFinger reply in an entry of "links". Whichever is found is then cut down to
// scheme, host and port.
std::string Uri::signInProviderOrigin(const std::string& replyBody)
{
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(replyBody, object) || object.isNull())
        return std::string();

    std::string issuer = memberText(object, "issuer");

    if (object->isArray("links"))
    {
        const Poco::JSON::Array::Ptr links = object->getArray("links");
        for (std::size_t i = 0; links && i < links->size(); ++i)
        {
            if (!links->isObject(i))
                continue;
            const Poco::JSON::Object::Ptr link = links->getObject(i);
            if (link && memberText(link, "rel") == IssuerRelation)
            {
                // A matching link overrides "issuer", even with an empty "href".
                issuer = memberText(link, "href");
                // The first link with the relation decides; later ones are not read.
                break;
            }
        }
    }

    if (issuer.empty())
    {
        LOG_DBG("Uri: signInProviderOrigin: the reply names no provider");
        return std::string();
    }

    Poco::URI uri;
    try
    {
        uri = Poco::URI(issuer);
    }
    catch (const Poco::Exception&)
    {
        LOG_WRN("Uri: signInProviderOrigin: the provider is not a valid URI");
        return std::string();
    }

    // An issuer written without a scheme, such as "example.org", also ends here.
    if (uri.getScheme() != "https" || uri.getHost().empty())
    {
        LOG_WRN("Uri: signInProviderOrigin: the provider is not an https address");
        return std::string();
    }

    const int port = explicitPort(uri);
    std::string host = Util::toLower(uri.getHost());
    if (host.find(':') != std::string::npos)
        host = '[' + host + ']';

    std::string origin = "https://" + host;
    if (port != -1)
        origin += ':' + std::to_string(port);

    LOG_DBG("Uri: signInProviderOrigin: the provider is " << origin);
    return origin;
}

std::string Util::getFileNameFromUrl(const std::string& url)
{
    return std::get<1>(Util::splitUrl(url));
}
