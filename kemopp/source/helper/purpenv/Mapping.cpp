// The mapping of the purpose environments: a `Mapping` from a source to a target environment
// makes, for each interface, a `PurposeProxy` in the target whose every call runs in the source
// through `kemo_Environment_invoke`, so that the source's Enterable decides on which thread and
// under which lock the call runs. Values that hold interfaces are mapped on the way in (into
// the source) and out; all others pass straight through, and a call allocates nothing.

#include "kemopp/source/helper/purpenv/Purpenv.hpp"
#include "platform/kemo/kemopp/Dispatch.hpp"
#include "platform/kemo/kvt/UString.hpp"

#include <alloca.h>

#include <algorithm>
#include <atomic>

namespace
{

using kemopp::helper::purpenv::ProbeFun;
using InterfaceType = typelib_InterfaceTypeDescription;
using TypeRef = typelib_TypeDescriptionReference;

// Reads back the one argument that inside() pushes. The type taken from the list must be exactly
// the pointer type that was passed in, so both use the same Closure parameter.
template <typename Closure> void runClosure(va_list* arguments)
{
    (*va_arg(*arguments, Closure*))();
}

/// Runs `closure` inside `env`.
template <typename Closure> void inside(_kemo_Environment* env, Closure closure)
{
    // The closure lives in this stack frame and goes over by address. That relies on the invoke
    // returning only after the closure has run, whichever thread runs it.
    kemo_Environment_invoke(env, runClosure<Closure>, &closure);
}

/// The base interface's acquire and release, for the probe calls around a proxy's own.
const typelib_TypeDescription* baseMember(int position)
{
    // Set up once, on the first call. The type reference is never released, so the member pointers
    // taken from it stay usable for the life of the process.
    static InterfaceType* base = []
    {
        typelib_TypeDescription* type = nullptr;
        typelib_typedescription_getByName(&type, kvt::UString(u"tzn.kemo.XInterface").get());
        return reinterpret_cast<InterfaceType*>(type);
    }();
    return base->ppAllMembers[position];
}
// Both members are looked up while the library's static objects are initialised, so the base
// interface type has to be available by then.
const typelib_TypeDescription* const acquireMember = baseMember(1);
const typelib_TypeDescription* const releaseMember = baseMember(2);

void freeMapping(_kemo_Mapping* mapping);

class Mapping final : public _kemo_Mapping
{
public:
    // The count starts at 1 for the creator. Both environments are held until the destructor, so a
    // registered mapping never outlives them.
    Mapping(_kemo_Environment* from, _kemo_Environment* to, ProbeFun* probe, void* context)
        : _kemo_Mapping{acquireEntry, releaseEntry, mapInterfaceEntry}, _from(from), _to(to),
          _probe(probe), _probeContext(context)
    {
        _from->acquire(_from);
        _to->acquire(_to);
    }
    ~Mapping()
    {
        _to->release(_to);
        _from->release(_from);
    }

    static Mapping* self(_kemo_Mapping* mapping) { return static_cast<Mapping*>(mapping); }

    void registerSelf()
    {
        // The registration wants the address of a pointer it may write to, and `this` cannot serve
        // as one, so a local copy is passed.
        _kemo_Mapping* registered = this;
        kemo_registerMapping(&registered, freeMapping, _from, _to, nullptr);
    }

    _kemo_Environment* _from;
    _kemo_Environment* _to;
    std::atomic<std::int32_t> _count{1};
    ProbeFun* _probe;
    void* _probeContext;

private:
    static void acquireEntry(_kemo_Mapping* mapping)
    {
        // From 0: released completely, used again before the runtime freed it.
        if (self(mapping)->_count.fetch_add(1) == 0)
            self(mapping)->registerSelf();
    }
    static void releaseEntry(_kemo_Mapping* mapping)
    {
        // fetch_sub returns the old count, so 1 means this was the last reference. The mapping is
        // only revoked here, not deleted: deletion is left to freeMapping, which leaves
        // acquireEntry a chance to bring it back from 0.
        if (self(mapping)->_count.fetch_sub(1) == 1)
            kemo_revokeMapping(mapping);
    }
    static void mapInterfaceEntry(_kemo_Mapping* mapping, void** result, void* source,
                                  InterfaceType* type);
};

void freeMapping(_kemo_Mapping* mapping)
{
    // Deletes through the derived type so that ~Mapping runs and gives both environments back.
    delete Mapping::self(mapping);
}

// The proxy's references on both environments, both mappings, the wrapped interface, the type and
// the identifier are taken in mapInterfaceEntry and given back in freeProxy. A new owning field
// needs a step in both. The aggregate initialisation there follows the field order.
struct PurposeProxy
{
    // Must stay the first field: self() casts an interface pointer straight to the whole proxy.
    kemo_Interface binary;
    std::atomic<std::int32_t> count;
    _kemo_Environment* proxyEnv;
    _kemo_Environment* objectEnv;
    // Converts values from proxyEnv to objectEnv, for arguments on the way in. May be null, which
    // freeProxy checks for.
    _kemo_Mapping* forward;
    // The mapping that made this proxy. It converts results, out values and exceptions from
    // objectEnv to proxyEnv.
    Mapping* backward;
    kemo_Interface* wrapped;
    InterfaceType* type;
    kvt_uString* oid;
    ProbeFun* probe;
    void* probeContext;

    static PurposeProxy* self(kemo_Interface* interface)
    {
        return reinterpret_cast<PurposeProxy*>(interface);
    }
};

void freeProxy(_kemo_ExtEnvironment*, void* proxy)
{
    PurposeProxy* p = PurposeProxy::self(static_cast<kemo_Interface*>(proxy));
    // The wrapped interface belongs to the source, so its registration and reference are given up
    // there, undoing the matching steps of mapInterfaceEntry.
    inside(p->objectEnv,
           [p]
           {
               _kemo_ExtEnvironment* registry = p->objectEnv->pExtEnv;
               registry->revokeInterface(registry, p->wrapped);
               p->wrapped->release(p->wrapped);
           });
    typelib_typedescription_release(&p->type->aBase);
    kvt_uString_release(p->oid);
    p->backward->release(p->backward);
    if (p->forward)
        p->forward->release(p->forward);
    // Released only now because the trip above still needed objectEnv.
    p->objectEnv->release(p->objectEnv);
    p->proxyEnv->release(p->proxyEnv);
    delete p;
}

// Acquire and release take no arguments and return nothing, hence the void type, the zero count
// and the nulls. Probe and context come as separate parameters because in the call after a release
// the proxy may already be gone; its pointer is then only an identity.
void probeOwn(ProbeFun* probe, void* context, bool pre, PurposeProxy* proxy,
              const typelib_TypeDescription* member)
{
    if (probe)
        probe(pre, proxy, context, *typelib_static_type_getByTypeClass(KEMO_TYPE_CLASS_VOID),
              nullptr, 0, member, nullptr, nullptr, nullptr);
}

void proxyAcquire(kemo_Interface* interface)
{
    PurposeProxy* p = PurposeProxy::self(interface);
    probeOwn(p->probe, p->probeContext, true, p, acquireMember);
    if (p->count.fetch_add(1) == 0)
    {
        // Revived after its last release, before the registry freed it.
        void* proxy = p;
        _kemo_ExtEnvironment* registry = p->proxyEnv->pExtEnv;
        registry->registerProxyInterface(registry, &proxy, freeProxy, p->oid, p->type);
    }
    probeOwn(p->probe, p->probeContext, false, p, acquireMember);
}

void proxyRelease(kemo_Interface* interface)
{
    PurposeProxy* p = PurposeProxy::self(interface);
    // Copied out first, since the revoke below may delete the proxy while the probe still has to
    // be called afterwards.
    ProbeFun* const probe = p->probe;
    void* const context = p->probeContext;
    _kemo_ExtEnvironment* const registry = p->proxyEnv->pExtEnv;
    probeOwn(probe, context, true, p, releaseMember);
    if (p->count.fetch_sub(1) == 1)
        registry->revokeInterface(registry, p); // may free it: nothing of it is read after
    probeOwn(probe, context, false, p, releaseMember);
}

/// Whether values of the type may hold interfaces, so that they must be mapped.
bool relatesToInterfaces(const typelib_TypeDescription* type)
{
    // An any counts because its content is known only at run time. A struct of a number and a
    // string, without a base, gives false and is handed over as it is; a sequence of sequences of
    // any gives true through its element types.
    switch (type->eTypeClass)
    {
    case KEMO_TYPE_CLASS_INTERFACE:
    case KEMO_TYPE_CLASS_ANY:
        return true;
    case KEMO_TYPE_CLASS_SEQUENCE:
        return relatesToInterfaces(
            reinterpret_cast<const typelib_IndirectTypeDescription*>(type)->pType->pType);
    case KEMO_TYPE_CLASS_STRUCT:
    case KEMO_TYPE_CLASS_EXCEPTION:
    {
        auto* compound = reinterpret_cast<const typelib_CompoundTypeDescription*>(type);
        for (std::int32_t i = compound->nMembers; i-- > 0;)
            if (relatesToInterfaces(compound->ppTypeRefs[i]->pType))
                return true;
        return compound->pBaseTypeDescription &&
               relatesToInterfaces(&compound->pBaseTypeDescription->aBase);
    }
    default:
        return false;
    }
}

void dispatchCallee(va_list* arguments)
{
    // The order and types here must match what proxyDispatch passes to the invoke: wrapped
    // interface, member, result, values, address of the exception pointer.
    auto* interface = va_arg(*arguments, kemo_Interface*);
    auto* member = va_arg(*arguments, const typelib_TypeDescription*);
    void* result = va_arg(*arguments, void*);
    void** values = va_arg(*arguments, void**);
    kemo_Any** exception = va_arg(*arguments, kemo_Any**);
    interface->pDispatcher(interface, member, result, values, exception);
}

void proxyDispatch(kemo_Interface* interface, const typelib_TypeDescription* member, void* result,
                   void** arguments, kemo_Any** exception)
{
    PurposeProxy* p = PurposeProxy::self(interface);
    const kemopp::CallShape shape(member, result != nullptr);
    // For a member without a valid shape nothing is called, neither probe nor object, and the
    // result and exception slots stay untouched.
    if (!shape.valid)
        return;
    const typelib_MethodParameter* parameters = shape.parameters;
    if (p->probe)
        p->probe(true, p, p->probeContext, shape.returnType, parameters, shape.count, member,
                 result, arguments, exception);

    // Scratch buffers on this stack for the values that must be mapped; the caller's own
    // slots for all others.
    void* returnValue = result;
    // The buffer has to come from this function's own frame, as it is used until the end. A result
    // pointer that differs from the caller's marks the return value as mapped.
    if (shape.returnType && relatesToInterfaces(shape.returnType->pType))
        returnValue = alloca(static_cast<std::size_t>(shape.returnType->pType->nSize));
    bool anyMapped = returnValue != result;
    void** values = arguments;
    for (std::int32_t i = 0; i < shape.count; ++i)
    {
        const typelib_TypeDescription* type = parameters[i].pTypeRef->pType;
        if (!relatesToInterfaces(type))
            continue;
        // The pointer array is copied at the first mapped parameter, so the caller's array is
        // never changed. With parameters number, any, string only values[1] gets a buffer; the
        // other two still equal the caller's pointers, and that comparison later picks out the
        // mapped ones.
        if (values == arguments)
        {
            values = static_cast<void**>(alloca(sizeof(void*) * shape.count));
            std::copy(arguments, arguments + shape.count, values);
        }
        anyMapped = true;
        values[i] = alloca(static_cast<std::size_t>(type->nSize));
        // A pure out parameter has no value yet, so its buffer stays raw until the callee
        // constructs it.
        if (parameters[i].bIn)
            kemo_copyAndConvertData(values[i], arguments[i],
                                    const_cast<typelib_TypeDescription*>(type), p->forward);
    }

    kemo_Any thrown;
    // Starts out pointing at `thrown`. The callee either fills that any or sets this pointer to
    // null for success, and everything below tells the two cases apart by it.
    kemo_Any* raised = &thrown;
    kemo_Environment_invoke(p->objectEnv, dispatchCallee, p->wrapped, member, returnValue, values,
                            &raised);

    // With no mapped value and no exception there is nothing to convert or destroy, which saves a
    // second trip into the source.
    if (anyMapped || raised)
    {
        const bool failed = raised != nullptr;
        if (!failed)
            for (std::int32_t i = 0; i < shape.count; ++i)
                if (values[i] != arguments[i] && parameters[i].bOut)
                {
                    // An in-out slot still holds the caller's old value, which must go before the
                    // copy constructs a new one over it. A pure out slot holds nothing to destroy.
                    if (parameters[i].bIn)
                        kemo_type_destructData(arguments[i], parameters[i].pTypeRef, nullptr);
                    kemo_type_copyAndConvertData(arguments[i], values[i], parameters[i].pTypeRef,
                                                 p->backward);
                }
        if (!failed && returnValue != result)
            kemo_type_copyAndConvertData(result, returnValue, shape.returnType, p->backward);
        if (failed)
            kemo_type_any_constructAndConvert(*exception, thrown.pData, thrown.pType, p->backward);
        // The scratch values hold interfaces of the source environment, so they are destroyed
        // there, after the copies for the caller have been made.
        inside(p->objectEnv,
               [&]
               {
                   // After a failure only the in values were ever constructed. The raw buffer of a
                   // pure out parameter must then not be destructed.
                   for (std::int32_t i = 0; i < shape.count; ++i)
                       if (values[i] != arguments[i] && (!failed || parameters[i].bIn))
                           kemo_type_destructData(values[i], parameters[i].pTypeRef, nullptr);
                   if (!failed && returnValue != result)
                       kemo_type_destructData(returnValue, shape.returnType, nullptr);
                   if (failed)
                       kemo_any_destruct(&thrown, nullptr);
               });
    }
    if (!raised)
        *exception = nullptr;
    // Runs after the conversion, so the probe sees the caller's own slots with the final result or
    // exception in them.
    if (p->probe)
        p->probe(false, p, p->probeContext, shape.returnType, parameters, shape.count, member,
                 result, arguments, exception);
}

void Mapping::mapInterfaceEntry(_kemo_Mapping* mapping, void** result, void* source,
                                InterfaceType* type)
{
    Mapping* m = self(mapping);
    // The slot may hold an earlier interface, which is released first. A null source or type then
    // leaves null as the answer.
    if (*result)
        static_cast<kemo_Interface*>(*result)->release(static_cast<kemo_Interface*>(*result));
    *result = nullptr;
    if (!source || !type)
        return;
    kvt_uString* oid = nullptr;
    inside(m->_from,
           [&]
           {
               _kemo_ExtEnvironment* registry = m->_from->pExtEnv;
               registry->getObjectIdentifier(registry, &oid, source);
           });
    _kemo_ExtEnvironment* target = m->_to->pExtEnv;
    // Looks for an interface already known in the target under the same identifier and type, so
    // mapping an object twice gives one proxy and keeps its identity.
    target->getRegisteredInterface(target, result, oid, type);
    if (!*result)
    {
        typelib_TypeDescription* description = &type->aBase;
        typelib_typedescription_acquire(description);
        // Completing may replace the description behind the pointer, so the proxy stores the
        // pointer as it is afterwards.
        typelib_typedescription_complete(&description);
        auto* p = new PurposeProxy{{proxyAcquire, proxyRelease, proxyDispatch},
                                   {1},
                                   m->_to,
                                   m->_from,
                                   nullptr,
                                   m,
                                   static_cast<kemo_Interface*>(source),
                                   reinterpret_cast<InterfaceType*>(description),
                                   oid,
                                   m->_probe,
                                   m->_probeContext};
        // The raw pointers were copied into the proxy above; these calls take the references that
        // freeProxy later drops.
        m->_to->acquire(m->_to);
        m->_from->acquire(m->_from);
        kemo_getMapping(&p->forward, m->_to, m->_from, nullptr);
        mapping->acquire(mapping);
        kvt_uString_acquire(oid);
        inside(p->objectEnv,
               [p]
               {
                   _kemo_ExtEnvironment* registry = p->objectEnv->pExtEnv;
                   p->wrapped->acquire(p->wrapped);
                   void* registered = p->wrapped;
                   registry->registerInterface(registry, &registered, p->oid, p->type);
                   p->wrapped = static_cast<kemo_Interface*>(registered);
               });
        void* proxy = p;
        // The registration may put another proxy into the slot, so the result is read from `proxy`
        // and `p` is not touched again.
        target->registerProxyInterface(target, &proxy, freeProxy, oid, type);
        *result = proxy;
    }
    // Drops only the local reference; a new proxy took its own.
    kvt_uString_release(oid);
}

} // namespace

namespace kemopp::helper::purpenv
{

void createMapping(_kemo_Mapping** mapping, _kemo_Environment* from, _kemo_Environment* to,
                   ProbeFun* probe, void* probeContext)
{
    // Missing arguments leave the caller's slot as it was. Otherwise its old content is
    // overwritten, not released, so it must not own a mapping.
    if (!mapping || !from || !to)
        return;
    *mapping = new Mapping(from, to, probe, probeContext);
    kemo_registerMapping(mapping, freeMapping, from, to, nullptr);
}

} // namespace kemopp::helper::purpenv
