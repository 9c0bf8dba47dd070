// The class behind a purpose environment: an object whose table of virtual operations is
// followed by the five C entries of `kemo_Enterable` (kemo/environment.h), each forwarding to
// the virtual operation of its role, so that C code enters it through the record and C++ code
// implements it by overriding. Virtual operations in slot order: enter, leave, call into, call
// out, is valid, then the destructor.
//
// Threads: as the purpose environment says.
#pragma once

#include "platform/kemo/kemo/environment.h"

namespace kemopp
{

class Enterable
{
public:
    Enterable() = default;
    Enterable(const Enterable&) = delete;
    Enterable& operator=(const Enterable&) = delete;

    virtual void enter() = 0;
    virtual void leave() = 0;
    virtual void callInto(kemo_EnvCallee* callee, va_list* arguments) = 0;
    virtual void callOut(kemo_EnvCallee* callee, va_list* arguments) = 0;
    /// Whether the calling thread may use the environment now; `reason` (released first when
    /// set) receives why, or "OK".
    virtual bool isValid(kvt_uString** reason) = 0;
    virtual ~Enterable() = default;

    /// The C record that begins this object.
    kemo_Enterable* record() noexcept { return reinterpret_cast<kemo_Enterable*>(this); }

private:
    static Enterable* self(void* context) { return static_cast<Enterable*>(context); }

public:
    // The C entries, right after the table of virtual operations.
    void (*enterEntry)(void*) = [](void* context) { self(context)->enter(); };
    void (*leaveEntry)(void*) = [](void* context) { self(context)->leave(); };
    void (*callIntoEntry)(void*, kemo_EnvCallee*, va_list*) =
        [](void* context, kemo_EnvCallee* callee, va_list* arguments)
    { self(context)->callInto(callee, arguments); };
    void (*callOutEntry)(void*, kemo_EnvCallee*, va_list*) =
        [](void* context, kemo_EnvCallee* callee, va_list* arguments)
    { self(context)->callOut(callee, arguments); };
    int (*isValidEntry)(void*, kvt_uString**) = [](void* context, kvt_uString** reason)
    { return self(context)->isValid(reason) ? 1 : 0; };
};

} // namespace kemopp

/// The record's entries, called as C code calls them.
inline void kemo_Enterable_enter(kemo_Enterable* e)
{
    e->m_enter(e);
}
inline void kemo_Enterable_leave(kemo_Enterable* e)
{
    e->m_leave(e);
}
inline void kemo_Enterable_callInto_v(kemo_Enterable* e, kemo_EnvCallee* callee, va_list* arguments)
{
    e->m_callInto_v(e, callee, arguments);
}
inline void kemo_Enterable_callOut_v(kemo_Enterable* e, kemo_EnvCallee* callee, va_list* arguments)
{
    e->m_callOut_v(e, callee, arguments);
}
inline bool kemo_Enterable_isValid(kemo_Enterable* e, kvt_uString** reason)
{
    return e->m_isValid(e, reason) != 0;
}
