// What the tests of the purpose environments share (header only): environments by name, and
// work run inside one through the runtime.
#pragma once

#include "platform/kemo/kemopp/Enterable.hpp"
#include "platform/kemo/kvt/UString.hpp"

#include <functional>
#include <string>

namespace kemopptest
{

/// The environment of that name, acquired; null when it does not load.
inline _kemo_Environment* environment(const char16_t* name, void* context = nullptr)
{
    _kemo_Environment* env = nullptr;
    kemo_getEnvironment(&env, kvt::UString(name).get(), context);
    return env;
}

/// The callee that runs the std::function its packed arguments point to.
inline void runFunction(va_list* arguments)
{
    (*va_arg(*arguments, std::function<void()>*))();
}

/// Runs `work` inside `env` (through the runtime, from the calling thread's environment).
inline void inside(_kemo_Environment* env, std::function<void()> work)
{
    kemo_Environment_invoke(env, runFunction, &work);
}

/// What the Enterable says of the calling thread: "OK", "wrong thread" or "not entered".
inline std::string isValid(kemo_Enterable* enterable)
{
    kvt_uString* reason = nullptr;
    kemo_Enterable_isValid(enterable, &reason);
    return kvt::UString::adopt(reason).toUtf8().cStr();
}

} // namespace kemopptest
