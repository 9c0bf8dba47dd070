// The URL and anonymizer functions on arbitrary text, with their guarantees checked:
//  - Uri::decode undoes Uri::encode (any reserved set) and Uri::encodeSpecialChars;
//  - the URL split's four pieces put together give the URL back;
//  - hiding secrets and access tokens is idempotent, so a hidden value never shows again;
//  - a server URL, once sanitized, has no invalid port left.
// Functions that throw for an address that does not parse may throw Poco's exceptions, and
// nothing else.
//
// Input: one byte that picks the split point, then the text (its two halves serve as host and
// proxy prefix, or as two addresses).

#include "common/Anonymizer.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "wsd/ServerURL.hpp"

#include "test/fuzz/FuzzSupport.hpp"

#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

template <typename F> void mayRefuse(F call)
{
    try
    {
        call();
    }
    catch (const Poco::Exception&)
    {
        // A documented refusal of an address that does not parse.
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::buildAndDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
    const std::string first = text.substr(0, cut);
    const std::string second = text.substr(cut);

    check(Uri::decode(Uri::encode(text)) == text);
    check(Uri::decode(Uri::encode(text, "")) == text);
    check(Uri::decode(Uri::encode(text, first)) == text);
    check(Uri::decode(Uri::encodeSpecialChars(text)) == text);
    check(Uri::encodeIfRequested(false, text) == text);
    mayRefuse([&] { Uri::decode(text); });
    mayRefuse([&] { Uri::hasReadonlyPermission(text); });
    mayRefuse([&] { Uri::getComparableHost(text); });
    mayRefuse([&] { Uri::getExplicitPort(text); });
    Uri::isSameOrigin(first, second);
    Uri::isSignInRequest(first, second);
    Uri::signInProviderLookups(text);
    Uri::signInProviderOrigin(text);

    const auto [base, name, extension, query] = Util::splitUrl(text);
    check(base + name + extension + query == text);
    std::string scheme, host, port, path;
    if (Util::splitUrlParts(text, scheme, host, port, path))
        check(!host.empty());

    const std::string redacted = Anonymizer::redactSecrets(text);
    check(Anonymizer::redactSecrets(redacted) == redacted);
    const std::string hidden = Anonymizer::hideAccessTokens(text);
    check(Anonymizer::hideAccessTokens(hidden) == hidden);
    const std::string anonymized = Anonymizer::anonymizeUrl(text);
    check(Anonymizer::anonymizeUrl(anonymized) == anonymized);

    ServerURL url(first, second);
    check(!url.stripInvalidPort());
    return 0;
}
