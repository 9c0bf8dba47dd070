// The proxy factory (proxyfacov.so): for a target object, an aggregatable proxy that offers
// every interface of the target besides what its delegator adds. The proxy does not know the
// target's interfaces: an interface asked of it is asked of the target in the binary form, and
// handed out as a binary proxy that forwards every call to the target unchanged, registered
// under the proxy's identity so that asking again finds it.
//
// Threads: no locks of its own; counts are atomic and the environments' registries serialise
// registration and look-up.

#include "platform/kemo/api/Script.hpp"
#include "platform/kemo/kemo/environment.h"
#include "platform/kemo/kemopp/Dispatch.hpp"
#include "stoc/source/ServiceInfo.hpp"

#include <atomic>

using kemopp::Any;
using kemopp::Reference;
using kemopp::Type;
using kemopp::typeOf;
using kvt::UString;
using tzn::kemo::XInterface;
using InterfaceType = typelib_InterfaceTypeDescription;

namespace
{

class FactoryImpl : public stoc::ServiceImplHelper<com::pelzeph::reflection::XProxyFactory>
{
public:
    FactoryImpl()
        : ServiceImplHelper(u"com.pelzeph.comp.reflection.ProxyFactory",
                            {u"com.pelzeph.reflection.ProxyFactory"})
    {
        kemo_getEnvironment(&binary, UString(u"kemo").get(), nullptr);
        kemo_getEnvironment(&native, UString(u"mscx").get(), nullptr);
        kemo_getMapping(&binaryToNative, binary, native, nullptr);
        kemo_getMapping(&nativeToBinary, native, binary, nullptr);
    }
    ~FactoryImpl() override
    {
        binaryToNative->release(binaryToNative);
        nativeToBinary->release(nativeToBinary);
        native->release(native);
        binary->release(binary);
    }

    Reference<tzn::kemo::XAggregation> createProxy(const Reference<XInterface>& target) override;

    _kemo_Environment* binary = nullptr;
    _kemo_Environment* native = nullptr;
    _kemo_Mapping* binaryToNative = nullptr;
    _kemo_Mapping* nativeToBinary = nullptr;
};

InterfaceType* baseInterface()
{
    return reinterpret_cast<InterfaceType*>(typeOf<XInterface>().get()->pType);
}

class ProxyRoot;

struct BinaryProxy
{
    kemo_Interface binary;
    std::atomic<std::int32_t> count;
    ProxyRoot* root; // acquired
    kemo_Interface* target;
    kvt_uString* oid;
    typelib_TypeDescription* type;
    // The root in the binary form, held while the proxy lives, so that the root's identity stays
    // registered beside it and a query for the base interface through it finds the root.
    kemo_Interface* mappedRoot;
};

void freeBinaryProxy(_kemo_ExtEnvironment*, void* proxy);

class ProxyRoot : public kemopp::OWeakAggObject
{
public:
    ProxyRoot(FactoryImpl* factory, const Reference<XInterface>& target)
        : _factory(static_cast<com::pelzeph::reflection::XProxyFactory*>(factory)),
          _environments(factory)
    {
        void* mapped = nullptr;
        if (target)
            factory->nativeToBinary->mapInterface(factory->nativeToBinary, &mapped, target.get(),
                                                  baseInterface());
        _target = static_cast<kemo_Interface*>(mapped);
    }
    ~ProxyRoot() override
    {
        if (_target)
            _target->release(_target);
    }

    Any queryAggregation(const Type& type) override;

    FactoryImpl* environments() const { return _environments; }

private:
    Reference<com::pelzeph::reflection::XProxyFactory> _factory;
    FactoryImpl* _environments;
    kemo_Interface* _target; // null: the target did not map; the root answers nothing then
};

void proxyAcquire(kemo_Interface* self)
{
    auto* proxy = reinterpret_cast<BinaryProxy*>(self);
    if (proxy->count.fetch_add(1) == 0)
    {
        // Revived after its last release, before the registry freed it.
        _kemo_ExtEnvironment* registry = proxy->root->environments()->binary->pExtEnv;
        void* registered = proxy;
        registry->registerProxyInterface(registry, &registered, freeBinaryProxy, proxy->oid,
                                         reinterpret_cast<InterfaceType*>(proxy->type));
    }
}

void proxyRelease(kemo_Interface* self)
{
    auto* proxy = reinterpret_cast<BinaryProxy*>(self);
    _kemo_ExtEnvironment* registry = proxy->root->environments()->binary->pExtEnv;
    if (proxy->count.fetch_sub(1) == 1)
        registry->revokeInterface(registry, proxy);
}

void freeBinaryProxy(_kemo_ExtEnvironment*, void* proxy)
{
    auto* p = static_cast<BinaryProxy*>(proxy);
    typelib_typedescription_release(p->type);
    kvt_uString_release(p->oid);
    p->target->release(p->target);
    if (p->mappedRoot)
        p->mappedRoot->release(p->mappedRoot);
    p->root->release();
    delete p;
}

void proxyDispatch(kemo_Interface* self, const typelib_TypeDescription* member, void* result,
                   void** arguments, kemo_Any** exception)
{
    auto* proxy = reinterpret_cast<BinaryProxy*>(self);
    switch (kemopp::positionOf(member))
    {
    case 0:
        try
        {
            // Asked of the root, so that the delegator answers first.
            const Any answer = proxy->root->queryInterface(
                Type(*static_cast<typelib_TypeDescriptionReference**>(arguments[0])));
            kemo_type_any_constructAndConvert(
                static_cast<kemo_Any*>(result), const_cast<void*>(answer.getValue()),
                answer.getValueType().get(), proxy->root->environments()->nativeToBinary);
            *exception = nullptr;
        }
        catch (...)
        {
            const Any caught = kemopp::currentException();
            kemo_type_any_constructAndConvert(*exception, const_cast<void*>(caught.getValue()),
                                              caught.getValueType().get(),
                                              proxy->root->environments()->nativeToBinary);
        }
        return;
    case 1:
        proxyAcquire(self);
        *exception = nullptr;
        return;
    case 2:
        proxyRelease(self);
        *exception = nullptr;
        return;
    default:
        proxy->target->pDispatcher(proxy->target, member, result, arguments, exception);
    }
}

/// An any holding the native interface `interface` (whose reference it takes) typed `type`.
Any adoptInterface(void* interface, const Type& type)
{
    Any result(&interface, type);
    kemopp_release(interface);
    return result;
}

Any ProxyRoot::queryAggregation(const Type& type)
{
    Any own = OWeakAggObject::queryAggregation(type);
    if (own.hasValue() || !_target)
        return own;
    FactoryImpl* factory = _environments;
    typelib_TypeDescription* description = nullptr;
    typelib_typedescriptionreference_getDescription(&description, type.get());
    const struct Held
    {
        typelib_TypeDescription* type;
        ~Held() { typelib_typedescription_release(type); }
    } held{description};
    if (!description || description->eTypeClass != KEMO_TYPE_CLASS_INTERFACE)
        return Any();
    auto* interfaceType = reinterpret_cast<InterfaceType*>(description);

    const auto root = Reference<XInterface>::query(static_cast<tzn::kemo::XAggregation*>(this));
    if (!root)
        throw tzn::kemo::RuntimeException(
            UString::adopt(kemopp_unsatisfied_iquery_msg(typeOf<XInterface>().get())),
            static_cast<tzn::kemo::XAggregation*>(this));
    _kemo_ExtEnvironment* native = factory->native->pExtEnv;
    kvt_uString* oid = nullptr;
    native->getObjectIdentifier(native, &oid, root.get());
    const UString identifier = UString::adopt(oid);
    void* registered = nullptr;
    native->getRegisteredInterface(native, &registered, oid, interfaceType);
    if (registered)
        return adoptInterface(registered, type);

    // The target, asked in the binary form.
    typelib_TypeDescriptionReference* wanted = type.get();
    void* queryArguments[] = {&wanted};
    kemo_Any answer;
    kemo_Any thrown;
    kemo_Any* raised = &thrown;
    _target->pDispatcher(_target, baseInterface()->ppAllMembers[0], &answer, queryArguments,
                         &raised);
    if (raised)
    {
        Any converted;
        kemo_any_destruct(converted.raw(), kemopp_release);
        kemo_type_any_constructAndConvert(converted.raw(), thrown.pData, thrown.pType,
                                          factory->binaryToNative);
        kemo_any_destruct(&thrown, nullptr);
        kemopp::throwException(converted);
    }
    if (answer.pType->eTypeClass != KEMO_TYPE_CLASS_INTERFACE || !answer.pReserved)
    {
        kemo_any_destruct(&answer, nullptr);
        return Any();
    }

    // The root's entries in the binary environment, then the proxy under the root's identity.
    void* mappedRoot = nullptr;
    factory->nativeToBinary->mapInterface(factory->nativeToBinary, &mappedRoot, root.get(),
                                          baseInterface());
    auto* target = static_cast<kemo_Interface*>(answer.pReserved);
    target->acquire(target);
    kemo_any_destruct(&answer, nullptr);
    acquire();
    typelib_typedescription_acquire(description);
    kvt_uString_acquire(oid);
    void* proxy = new BinaryProxy{
        {proxyAcquire, proxyRelease, proxyDispatch}, {1}, this, target, oid, description,
        static_cast<kemo_Interface*>(mappedRoot)};
    _kemo_ExtEnvironment* binary = factory->binary->pExtEnv;
    binary->registerProxyInterface(binary, &proxy, freeBinaryProxy, oid, interfaceType);
    void* mapped = nullptr;
    factory->binaryToNative->mapInterface(factory->binaryToNative, &mapped, proxy, interfaceType);
    static_cast<kemo_Interface*>(proxy)->release(static_cast<kemo_Interface*>(proxy));
    return mapped ? adoptInterface(mapped, type) : Any();
}

Reference<tzn::kemo::XAggregation> FactoryImpl::createProxy(const Reference<XInterface>& target)
{
    return static_cast<tzn::kemo::XAggregation*>(new ProxyRoot(this, target));
}

} // namespace

KEMOPP_COMPONENT_FACTORY(stoc_FactoryImpl_get_implementation)
{
    (void)context;
    (void)arguments;
    return kemopp::acquired(new FactoryImpl);
}
