// The stand-in engine's C boundary: nothing may leave an operation of its tables as an
// exception, so each entry runs its body through one of these.
#pragma once

namespace tvengine
{

/// Runs `fn` and returns its result, or `fallback` when it throws.
template <typename Result, typename Function>
Result guarded(Result fallback, Function&& fn) noexcept
{
    try
    {
        return fn();
    }
    catch (...)
    {
        return fallback;
    }
}

/// Runs `fn`, swallowing whatever it throws.
template <typename Function> void guardedVoid(Function&& fn) noexcept
{
    try
    {
        fn();
    }
    catch (...)
    {
    }
}

} // namespace tvengine
