// Text helpers that the shell's windows share; see TextHelpers.hpp.

#include "windows/vado/TextHelpers.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include <Poco/String.h>

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace
{

/// The host-name converter, made once for the process: host names as a browser processes them
/// (no transitional mapping, the bidirectional and joiner rules checked). It is immutable, so
/// threads share it.
class HostNameConverter
{
public:
    // A failed open does not throw: its code stays in `_openError`, and `toAscii` hands it out at
    // each call.
    HostNameConverter()
        : _idna(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI |
                                    UIDNA_CHECK_CONTEXTJ,
                                &_openError))
    {
    }
    ~HostNameConverter() { uidna_close(_idna); }
    HostNameConverter(const HostNameConverter&) = delete;
    HostNameConverter& operator=(const HostNameConverter&) = delete;

    static const HostNameConverter& get()
    {
        static const HostNameConverter converter;
        return converter;
    }

    /// The ASCII form of `name` into `out` (of `capacity` units); its length.
    std::int32_t toAscii(const std::u16string& name, char16_t* out, std::int32_t capacity,
                         UIDNAInfo& info, UErrorCode& error) const
    {
        if (U_FAILURE(_openError))
        {
            error = _openError;
            return 0;
        }
        // Two results come back: `error` for a call that failed, and `info.errors` for a name that
        // breaks the rules although the call itself succeeded. A caller must test both.
        return uidna_nameToASCII(_idna, name.data(), static_cast<std::int32_t>(name.size()), out,
                                 capacity, &info, &error);
    }

private:
    // Must stay declared before `_idna`: members are initialised in declaration order, and the
    // open call writes its result here. The other way round, this initialiser would overwrite that
    // result with success.
    UErrorCode _openError = U_ZERO_ERROR;
    UIDNA* _idna;
};

/// The name of the first reason set in a UTS #46 error set.
std::string_view idnaErrorName(std::uint32_t errors)
{
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 15> Names{{
        {UIDNA_ERROR_EMPTY_LABEL, "UIDNA_ERROR_EMPTY_LABEL"},
        {UIDNA_ERROR_LABEL_TOO_LONG, "UIDNA_ERROR_LABEL_TOO_LONG"},
        {UIDNA_ERROR_DOMAIN_NAME_TOO_LONG, "UIDNA_ERROR_DOMAIN_NAME_TOO_LONG"},
        {UIDNA_ERROR_LEADING_HYPHEN, "UIDNA_ERROR_LEADING_HYPHEN"},
        {UIDNA_ERROR_TRAILING_HYPHEN, "UIDNA_ERROR_TRAILING_HYPHEN"},
        {UIDNA_ERROR_HYPHEN_3_4, "UIDNA_ERROR_HYPHEN_3_4"},
        {UIDNA_ERROR_LEADING_COMBINING_MARK, "UIDNA_ERROR_LEADING_COMBINING_MARK"},
        {UIDNA_ERROR_DISALLOWED, "UIDNA_ERROR_DISALLOWED"},
        {UIDNA_ERROR_PUNYCODE, "UIDNA_ERROR_PUNYCODE"},
        {UIDNA_ERROR_LABEL_HAS_DOT, "UIDNA_ERROR_LABEL_HAS_DOT"},
        {UIDNA_ERROR_INVALID_ACE_LABEL, "UIDNA_ERROR_INVALID_ACE_LABEL"},
        {UIDNA_ERROR_BIDI, "UIDNA_ERROR_BIDI"},
        {UIDNA_ERROR_CONTEXTJ, "UIDNA_ERROR_CONTEXTJ"},
        {UIDNA_ERROR_CONTEXTO_PUNCTUATION, "UIDNA_ERROR_CONTEXTO_PUNCTUATION"},
        {UIDNA_ERROR_CONTEXTO_DIGITS, "UIDNA_ERROR_CONTEXTO_DIGITS"},
    }};
    // The table's order decides when several bits are set: with an empty label and a bidirectional
    // error, the empty label is named.
    for (const auto& [bit, name] : Names)
        if (errors & bit)
            return name;
    return "UIDNA_ERROR";
}

} // namespace

std::u16string fillPlaceholders(const std::u16string& text, const std::vector<std::u16string>& args)
{
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9')
        {
            const auto n = static_cast<std::size_t>(text[i + 1] - u'0');
            // With two arguments "%3" fails this test: the "%" is copied below and the "3" in the
            // next round, so the placeholder stays visible.
            if (n <= args.size())
            {
                result += args[n - 1];
                ++i;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::string asciiHostOf(const std::string& host)
{
    // `char` may be signed: without the cast a byte such as 0xC3 would be negative and count as
    // ASCII. An empty host passes the test and comes back empty.
    if (std::all_of(host.begin(), host.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return host;

    // A DNS name has at most 253 characters; the room of one more tells a longer result.
    constexpr std::int32_t Capacity = 254;
    const std::u16string wide = Util::utf8ToUtf16(host);
    std::u16string ascii(Capacity, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        HostNameConverter::get().toAscii(wide, ascii.data(), Capacity, info, error);
    std::string reason;
    // The call's failure is tested first, since `info` and `length` describe the name only after a
    // success. The last test is for a result of exactly 254 units: it fills the buffer without a
    // terminator, which ICU reports as a warning and not as a failure.
    if (U_FAILURE(error))
        reason = u_errorName(error);
    else if (info.errors != 0)
        reason = idnaErrorName(info.errors);
    else if (length >= Capacity)
        reason = u_errorName(U_BUFFER_OVERFLOW_ERROR);
    if (!reason.empty())
    {
        LOG_WRN("A host name has no ASCII form: " << reason);
        return host;
    }
    // The buffer was made at full capacity; without the cut the zero units after the name would go
    // into the result.
    ascii.resize(static_cast<std::size_t>(length));
    return Util::utf16ToUtf8(ascii);
}

std::string originOf(const Poco::URI& uri)
{
    // Lower-casing comes last because `asciiHostOf` returns an all-ASCII host with its letters as
    // they were: "Example.COM" must give the same origin as "example.com".
    std::string host = Util::toLower(asciiHostOf(uri.getHost()));
    if (host.find(':') != std::string::npos)
        host = '[' + host + ']';
    return uri.getScheme() + "://" + host + ':' + std::to_string(uri.getPort());
}

bool isWebAddress(const std::string& address)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos)
        return false;
    // An address such as ":x" has an empty scheme here and is refused by the comparison below.
    const std::string scheme = Poco::toLower(address.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}
