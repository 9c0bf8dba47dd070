// The purpose-environment helper (purpenvhelperov.so): what a purpose environment's library
// calls to become a working environment of the component model. Its `kemo_initEnvironment`
// hands the runtime's new record and its Enterable to `Environment_initWithEnterable`; its
// `kemo_ext_getMapping` makes its mappings with `createMapping`.
//
// Threads: as the runtime calls them (environment set-up, mapping look-up), from any thread.
#pragma once

#include "platform/kemo/kemopp/Enterable.hpp"

#include <cstdint>

#define PURPENV_API __attribute__((visibility("default")))

namespace kemopp::helper::purpenv
{

/// Sees every call through a purpose proxy: before it (`pre` true) and after it, and around
/// the proxy's own acquire and release. It must leave every value as it is.
using ProbeFun = void(bool pre, void* proxy, void* context,
                      typelib_TypeDescriptionReference* returnType,
                      const typelib_MethodParameter* parameters, std::int32_t count,
                      const typelib_TypeDescription* member, void* returnValue, void** arguments,
                      kemo_Any** exception);

/// Makes `env` (while the runtime initialises it) the environment of `enterable`, which the
/// helper owns from now on: every registry operation on `env` runs inside the environment, and
/// the runtime enters it through `enterable`.
PURPENV_API void Environment_initWithEnterable( // NOLINT(readability-identifier-naming)
    _kemo_Environment* env, kemopp::Enterable* enterable);

/// Puts into `*mapping` the mapping from `from` to `to` whose proxies carry every call into
/// `from` (registered with the runtime; an equal one registered before is used instead).
PURPENV_API void createMapping(_kemo_Mapping** mapping, _kemo_Environment* from,
                               _kemo_Environment* to, ProbeFun* probe = nullptr,
                               void* probeContext = nullptr);

} // namespace kemopp::helper::purpenv

/// The two entries of a purpose environment's library: its Enterable made by `makeEnterable`,
/// and its mappings with `probe` (or none).
#define KEMOPP_PURPOSE_ENVIRONMENT(makeEnterable, probe)                                           \
    extern "C" PURPENV_API void kemo_initEnvironment(_kemo_Environment* env) noexcept              \
    {                                                                                              \
        kemopp::helper::purpenv::Environment_initWithEnterable(env, makeEnterable);                \
    }                                                                                              \
    extern "C" PURPENV_API void kemo_ext_getMapping(                                               \
        _kemo_Mapping** mapping, _kemo_Environment* from, _kemo_Environment* to) noexcept          \
    {                                                                                              \
        kemopp::helper::purpenv::createMapping(mapping, from, to, probe, nullptr);                 \
    }
