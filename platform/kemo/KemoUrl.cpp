// Component-model URLs and their descriptors (kemopp/KemoUrl.hpp).

#include "platform/kemo/kemopp/KemoUrl.hpp"

#include <algorithm>
#include <string_view>

namespace
{

using kemopp::MalformedKemoUrlException;

// Parses component URLs of the form "kemo:connection;protocol;object" and the descriptors in them,
// such as "socket,host=a,port=1". Building a KemoUrl from text runs split, which checks the
// prefix, the number of parts and the object name, and the parts then initialise its members. A
// KemoUrlDescriptor holds a name and key=value parameters, with name and keys lowered so that
// lookups ignore ASCII case. Malformed input ends in fail, which throws, so no half-parsed object
// is left behind.
std::u16string lower(std::u16string_view text)
{
    std::u16string result(text);
    for (char16_t& c : result)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return result;
}

bool isToken(std::u16string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char16_t c) {
                                            return (c >= u'a' && c <= u'z') ||
                                                   (c >= u'A' && c <= u'Z') ||
                                                   (c >= u'0' && c <= u'9');
                                        });
}

bool isObjectName(std::u16string_view text)
{
    static constexpr std::u16string_view Punctuation = u"!$&'()*+,-./:=?@_~%";
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char16_t c) {
                                            return isToken(std::u16string_view(&c, 1)) ||
                                                   Punctuation.find(c) != Punctuation.npos;
                                        });
}

[[noreturn]] void fail(const std::u16string& message)
{
    throw MalformedKemoUrlException(kvt::UString(message));
}

std::vector<kvt::UString> split(const kvt::UString& url)
{
    const std::u16string_view text = url.view();
    if (lower(text.substr(0, 5)) != u"kemo:")
        fail(u"KEMO URL does not start with \"kemo:\"");
    std::vector<kvt::UString> parts;
    std::size_t start = 5;
    for (std::size_t end; (end = text.find(u';', start)) != text.npos; start = end + 1)
        parts.emplace_back(text.substr(start, end - start));
    // A semicolon at the very end leaves an empty last part, so "kemo:a;b;" gives "a", "b" and "",
    // and the object name check then refuses it.
    parts.emplace_back(text.substr(start));
    if (parts.size() != 3)
        fail(u"KEMO URL does not have three parts separated by \";\"");
    if (!isObjectName(parts[2].view()))
        fail(u"KEMO URL has a bad object name \"" + std::u16string(parts[2].view()) + u"\"");
    return parts;
}

} // namespace

namespace kemopp
{

KemoUrlDescriptor::KemoUrlDescriptor(const kvt::UString& descriptor) : _descriptor(descriptor)
{
    const std::u16string_view text = descriptor.view();
    // Calling bad throws through fail, so the code after each test may rely on it having passed.
    const auto bad = [&] { fail(u"bad KEMO URL descriptor \"" + std::u16string(text) + u"\""); };
    std::size_t end = text.find(u',');
    if (!isToken(text.substr(0, end)))
        bad();
    _name = kvt::UString(lower(text.substr(0, end)));
    while (end != text.npos)
    {
        const std::size_t start = end + 1;
        end = text.find(u',', start);
        // For the last parameter end is npos and the length is huge; substr cuts it to the rest of
        // the text. A comma at the end gives an empty parameter, refused for want of "=".
        const std::u16string_view parameter = text.substr(start, end - start);
        const std::size_t equals = parameter.find(u'=');
        if (equals == parameter.npos || !isToken(parameter.substr(0, equals)))
            bad();
        std::u16string key = lower(parameter.substr(0, equals));
        // Keys are compared after lowering, so "Host=a,host=b" is a duplicate.
        if (std::any_of(_parameters.begin(), _parameters.end(),
                        [&](const auto& known) { return known.first == key; }))
            bad();
        // Only the first "=" separates: "a=b=c" stores "b=c" under "a". The value keeps its case
        // and may be empty.
        _parameters.emplace_back(std::move(key), kvt::UString(parameter.substr(equals + 1)));
    }
}

// An absent key and one given as "key=" both yield an empty string.
kvt::UString KemoUrlDescriptor::getParameter(std::u16string_view key) const
{
    const std::u16string wanted = lower(key);
    for (const auto& [name, value] : _parameters)
        if (name == wanted)
            return value;
    return {};
}

KemoUrl::KemoUrl(const kvt::UString& url) : KemoUrl(split(url)) {}

// Needs at least three parts, which split ensures; the indexing is unchecked.
KemoUrl::KemoUrl(std::vector<kvt::UString> parts)
    : _connection(parts[0]), _protocol(parts[1]), _objectName(parts[2])
{
}

} // namespace kemopp
