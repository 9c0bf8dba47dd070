// The engine's helpers over its configuration for components: values by absolute path, the
// engine's fuzzing mode, and the linguistic configuration's locale lists.
//
// Threads: any thread; each reads the configuration when it is called.
#pragma once

#include "platform/kemo/api/Core.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <vector>

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

namespace comphelper
{

namespace detail
{
/// The configuration read by absolute path ("/node/group/name").
class KVBOV_API ConfigurationWrapper
{
public:
    /// The process's wrapper; the context is not used.
    static const ConfigurationWrapper& get(const kemopp::Reference<tzn::kemo::XComponentContext>&);
    /// The value at `path`; void when it is unset or there is no such value.
    kemopp::Any getPropertyValue(const kvt::UString& path) const;
};
} // namespace detail

/// Whether the engine runs in its fuzzing mode (tests set it, KemoTestControl.hpp).
KVBOV_API bool IsFuzzing();

} // namespace comphelper

/// The engine's linguistic configuration.
class KVBOV_API QvtLinguConfig
{
public:
    /// Replaces `locales` with the BCP 47 tags configured for the service `implementation` of
    /// the kind `kind` ("GrammarCheckers"): the list value
    /// "/org.quenby.Office.Linguistic/ServiceManager/<kind>/<implementation>". False, with
    /// `locales` empty, when there is none.
    bool GetLocaleListFor(const kvt::UString& kind, const kvt::UString& implementation,
                          std::vector<kvt::UString>& locales) const;
};

namespace kemopp
{
/// The value as a T; raises RuntimeException "Cannot extract an Any(<type>) to <T>!" when the
/// any holds another type (or none).
template <typename T> T extractValue(const kemopp::Any& value)
{
    T out{};
    if (!value.get(out))
        throw tzn::kemo::RuntimeException(kvt::UString(
            u"Cannot extract an Any(" + std::u16string(value.getValueType().getTypeName()) +
            u") to " + std::u16string(kemopp::typeOf<T>().getTypeName()) + u"!"));
    return out;
}
} // namespace kemopp

// NOLINTEND(readability-identifier-naming)
