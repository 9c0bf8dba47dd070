// What the tests of the purpose environments share (header only): environments by name, and
// work run inside one through the runtime.
#pragma once

#include "platform/kemo/kemopp/Enterable.hpp"
#include "platform/kemo/kvt/UString.hpp"

#include "platform/kemo/kvs/thread.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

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

/// Runs `work` inside `env` `calls` times from each of two threads at once, with the calling
/// thread's identifier; the number of calls that found another call inside.
inline int overlapsOfTwoCallers(_kemo_Environment* env, int calls,
                                const std::function<void(kvs_ThreadIdentifier caller)>& work)
{
    std::atomic<int> busy{0};
    std::atomic<int> overlaps{0};
    auto caller = [&]
    {
        const kvs_ThreadIdentifier me = kvs_getThreadIdentifier(nullptr);
        for (int i = 0; i < calls; ++i)
            inside(env,
                   [&]
                   {
                       if (busy.fetch_add(1) != 0)
                           ++overlaps;
                       work(me);
                       std::this_thread::yield();
                       busy.fetch_sub(1);
                   });
    };
    std::thread first(caller);
    std::thread second(caller);
    first.join();
    second.join();
    return overlaps.load();
}

} // namespace kemopptest
