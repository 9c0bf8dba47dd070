// The engine's linguistic helpers (api/Linguistic.hpp): the linguistic mutex, language tags and
// the language allow-list.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Linguistic.hpp"
#include "platform/kemo/engine/Configuration.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>

using com::pelzeph::lang::Locale;
using kvt::UString;

namespace
{

// Converts between language tags and locales, and keeps two pieces of process-wide state: the
// allow-list, and the kit's language tag with its fuzzing flag. The setters in kemotest write that
// state and the queries in comphelper read it, each under the mutex stored beside it, except for
// the flag, which is atomic. The linguistic mutex is only handed out here; no function in this
// code locks it.
constexpr const char16_t* SystemTag = u"en-US";

// Accepts two ASCII capitals ("US") or three digits ("419"). Case matters, so "us" is not a
// country.
bool isCountry(std::u16string_view part)
{
    const auto all = [&](char16_t low, char16_t high)
    {
        for (const char16_t unit : part)
            if (unit < low || unit > high)
                return false;
        return true;
    };
    return (part.size() == 2 && all(u'A', u'Z')) || (part.size() == 3 && all(u'0', u'9'));
}

struct AllowList
{
    std::mutex mutex;
    // An empty set is not the same as none: it allows no tag at all.
    std::optional<std::set<std::u16string>> tags; // none: every tag
};

AllowList& allowList()
{
    // Allocated once and never deleted, so that calls made while statics are being destroyed still
    // find a live mutex. kitState does the same.
    static AllowList* const instance = new AllowList();
    return *instance;
}

struct KitState
{
    std::mutex mutex;
    std::u16string languageTag = SystemTag;
    std::atomic<bool> fuzzing{false};
};

KitState& kitState()
{
    static KitState* const instance = new KitState();
    return *instance;
}

} // namespace

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace linguistic
{

std::recursive_mutex& GetLinguMutex()
{
    // Never destroyed: held up to the end.
    static std::recursive_mutex* const instance = new std::recursive_mutex();
    return *instance;
}

} // namespace linguistic

// Without a language the country and variant are ignored, and the result is the system tag or
// empty. Otherwise the parts that are set are joined: "ca", "ES" and "valencia" give
// "ca-ES-valencia".
UString LanguageTag::convertToBcp47(const Locale& locale, bool resolveSystem)
{
    if (locale.Language.empty())
        return resolveSystem ? UString(SystemTag) : UString();
    std::u16string tag(locale.Language.view());
    if (!locale.Country.empty())
        tag += u"-" + std::u16string(locale.Country.view());
    if (!locale.Variant.empty())
        tag += u"-" + std::u16string(locale.Variant.view());
    return UString(tag);
}

Locale LanguageTag::convertToLocale(const UString& tag, bool resolveSystem)
{
    std::u16string_view text = tag.view();
    if (text.empty())
    {
        if (!resolveSystem)
            return {};
        text = SystemTag;
    }
    Locale locale;
    const std::size_t first = text.find(u'-');
    locale.Language = UString(text.substr(0, first));
    if (first == std::u16string_view::npos)
        return locale;
    std::u16string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(u'-');
    // Only the part right after the language can be the country; whatever else follows becomes the
    // variant whole. "sr-Latn-RS" therefore has no country and the variant "Latn-RS", which
    // convertToBcp47 joins back to the same tag.
    if (isCountry(rest.substr(0, second)))
    {
        locale.Country = UString(rest.substr(0, second));
        rest =
            second == std::u16string_view::npos ? std::u16string_view() : rest.substr(second + 1);
    }
    locale.Variant = UString(rest);
    return locale;
}

namespace comphelper::TVKit
{

bool isAllowlistedLanguage(const UString& tag)
{
    AllowList& list = allowList();
    std::lock_guard<std::mutex> lock(list.mutex);
    // The match is exact, including case: allowing "en-US" does not allow "en".
    return !list.tags || list.tags->contains(std::u16string(tag.view()));
}

LanguageTag getLanguageTag()
{
    KitState& kit = kitState();
    std::lock_guard<std::mutex> lock(kit.mutex);
    // The lock is still held here because languageTag is read in this expression. An empty kit tag
    // resolves to the system tag's locale.
    return LanguageTag(LanguageTag::convertToLocale(UString(kit.languageTag), true));
}

} // namespace comphelper::TVKit

namespace comphelper
{

bool IsFuzzing()
{
    return kitState().fuzzing.load();
}

} // namespace comphelper

// NOLINTEND(readability-identifier-naming)

namespace kemotest
{

void setAllowedLanguagesForTest(std::optional<std::vector<std::u16string>> tags)
{
    AllowList& list = allowList();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (tags)
        list.tags.emplace(tags->begin(), tags->end());
    else
        list.tags.reset();
}

void setKitLanguageTagForTest(const std::u16string& tag)
{
    KitState& kit = kitState();
    std::lock_guard<std::mutex> lock(kit.mutex);
    kit.languageTag = tag;
}

void setFuzzingForTest(bool fuzzing)
{
    kitState().fuzzing = fuzzing;
}

} // namespace kemotest
