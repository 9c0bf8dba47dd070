// A purpose environment made of one Enterable: the `Base` that takes over an environment
// record. It counts the record's references beside the runtime, runs every registry operation
// inside the environment, and answers the runtime's enter, leave, call into, call out and is
// valid with those of the purpose's Enterable. The record's last release hands the record back
// to the runtime as it was.

#include "kemopp/source/helper/purpenv/Purpenv.hpp"

#include <atomic>

namespace
{

using Ext = _kemo_ExtEnvironment;

class Base : public kemopp::Enterable
{
public:
    Base(_kemo_Environment* env, kemopp::Enterable* purpose)
        : _env(env), _purpose(purpose), _saved(env->pExtEnv ? *env->pExtEnv : Ext{})
    {
        _saved.aBase = *env;
    }
    ~Base() override { delete _purpose; }

    void enter() override { kemo_Enterable_enter(_purpose->record()); }
    void leave() override { kemo_Enterable_leave(_purpose->record()); }
    void callInto(kemo_EnvCallee* callee, va_list* arguments) override
    {
        kemo_Enterable_callInto_v(_purpose->record(), callee, arguments);
    }
    void callOut(kemo_EnvCallee* callee, va_list* arguments) override
    {
        kemo_Enterable_callOut_v(_purpose->record(), callee, arguments);
    }
    bool isValid(kvt_uString** reason) override
    {
        return kemo_Enterable_isValid(_purpose->record(), reason);
    }

    std::atomic<std::int32_t> _refCount{1};
    _kemo_Environment* _env;
    kemopp::Enterable* _purpose;
    Ext _saved; // the record's entries and its registry's, as they were
};

Base* baseOf(_kemo_Environment* env)
{
    return static_cast<Base*>(static_cast<kemopp::Enterable*>(env->pReserved));
}

template <typename Closure> void runClosure(va_list* arguments)
{
    (*va_arg(*arguments, Closure*))();
}

/// Wraps one registry entry: the saved entry runs inside the environment with the arguments
/// the wrapper got. `HoldsOid`: the identifier text is held for the call.
template <auto Slot, bool HoldsOid, typename Entry> struct Wrapper;
template <auto Slot, bool HoldsOid, typename... Args>
struct Wrapper<Slot, HoldsOid, void (*)(Ext*, Args...)>
{
    static void call(Ext* registry, Args... arguments)
    {
        auto saved = baseOf(&registry->aBase)->_saved.*Slot;
        if constexpr (HoldsOid)
            (hold(arguments, kvt_uString_acquire), ...);
        auto run = [&] { saved(registry, arguments...); };
        kemo_Environment_invoke(&registry->aBase, runClosure<decltype(run)>, &run);
        if constexpr (HoldsOid)
            (hold(arguments, kvt_uString_release), ...);
    }
    template <typename T> static void hold(T, void (*)(kvt_uString*) noexcept) {}
    static void hold(kvt_uString* oid, void (*change)(kvt_uString*) noexcept) { change(oid); }
};

template <auto Slot, bool HoldsOid = false> void wrap(Ext* registry)
{
    registry->*Slot =
        Wrapper<Slot, HoldsOid, std::remove_reference_t<decltype(registry->*Slot)>>::call;
}

void acquire(_kemo_Environment* env)
{
    Base* base = baseOf(env);
    base->_saved.aBase.acquire(env);
    ++base->_refCount;
}

int dropLast(void* base)
{
    return static_cast<Base*>(base)->_refCount.fetch_sub(1) == 1 ? 1 : 0;
}

void release(_kemo_Environment* env)
{
    Base* base = baseOf(env);
    // Read before the count drops: another thread's last release may end the Base after that.
    const _kemo_Environment saved = base->_saved.aBase;
    // Above 1 the count cannot reach 0 here. The release that may be the last is decided under
    // the runtime's look-up lock, which the harden below also runs under: a look-up then either
    // hardens the record first or no longer finds it.
    std::int32_t count = base->_refCount.load();
    while (count > 1 && !base->_refCount.compare_exchange_weak(count, count - 1))
    {
    }
    if (count > 1 || !kemo_Environment_retireIf(env, dropLast, base))
    {
        saved.release(env);
        return;
    }
    // The last release: the runtime's own entries again, then it ends the record.
    env->acquire = saved.acquire;
    env->release = saved.release;
    env->harden = saved.harden;
    env->acquireWeak = saved.acquireWeak;
    env->releaseWeak = saved.releaseWeak;
    env->pReserved = nullptr;
    delete base;
    saved.release(env);
}

/// The runtime's look-ups call this under their lock, so the count is above 0 here.
void harden(_kemo_Environment** hardEnv, _kemo_Environment* env)
{
    Base* base = baseOf(env);
    base->_saved.aBase.harden(hardEnv, env);
    if (*hardEnv)
        ++base->_refCount;
}

} // namespace

namespace kemopp::helper::purpenv
{

void Environment_initWithEnterable( // NOLINT(readability-identifier-naming)
    _kemo_Environment* env, kemopp::Enterable* enterable)
{
    auto* base = new Base(env, enterable);
    env->acquire = acquire;
    env->release = release;
    env->harden = harden;
    env->acquireWeak = [](_kemo_Environment* e) { baseOf(e)->_saved.aBase.acquireWeak(e); };
    env->releaseWeak = [](_kemo_Environment* e) { baseOf(e)->_saved.aBase.releaseWeak(e); };
    if (Ext* registry = env->pExtEnv)
    {
        wrap<&Ext::registerProxyInterface, true>(registry);
        wrap<&Ext::revokeInterface>(registry);
        wrap<&Ext::getObjectIdentifier>(registry);
        wrap<&Ext::getRegisteredInterface, true>(registry);
        wrap<&Ext::getRegisteredInterfaces>(registry);
        wrap<&Ext::computeObjectIdentifier>(registry);
        wrap<&Ext::acquireInterface>(registry);
        wrap<&Ext::releaseInterface>(registry);
    }
    env->pReserved = static_cast<kemopp::Enterable*>(base);
}

} // namespace kemopp::helper::purpenv
