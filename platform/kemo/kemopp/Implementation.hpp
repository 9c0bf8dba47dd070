// Helpers for implementing native objects: reference counting with weak references
// (`OWeakObject`), the implementation template over a list of interfaces (`WeakImplHelper`),
// aggregation (`OWeakAggObject`), weak references, the service-name test and the process's
// component context.
//
// Objects start with no reference: the first Reference made of one holds it. The last release
// destroys it; a weak reference gives nothing from then on, never the dying object.
//
// Threads: any thread may acquire, release and query an object; the weak-reference machinery
// serialises itself.
#pragma once

#include "platform/kemo/api/Core.hpp"

#include <atomic>

namespace kemopp
{

namespace detail
{
/// Whether `type` is I or one of I's bases (XInterface itself excluded).
template <typename I> bool inChain(const Type& type)
{
    if constexpr (std::is_same_v<I, tzn::kemo::XInterface>)
        return false;
    else
        return type == typeOf<I>() || inChain<typename I::Base>(type);
}
} // namespace detail

class KVBOV_API OWeakObject : public tzn::kemo::XWeak
{
public:
    OWeakObject() = default;
    OWeakObject(const OWeakObject&) = delete;
    OWeakObject& operator=(const OWeakObject&) = delete;

    /// XInterface and XWeak.
    Any queryInterface(const Type& type) override;
    void acquire() noexcept override;
    void release() noexcept override;
    Reference<tzn::kemo::XAdapter> queryAdapter() override;

protected:
    virtual ~OWeakObject();

    std::atomic<std::int32_t> _refCount{0};

private:
    class Adapter;
    std::atomic<Adapter*> _adapter{nullptr};
};

/// An any holding `interface` as a reference of `type`.
inline Any interfaceAny(tzn::kemo::XInterface* interface, const Type& type)
{
    return Any(&interface, type);
}

/// The implementation template: reference counting with weak references, the query of the
/// given interfaces (and of their bases), and XTypeProvider.
template <typename... Interfaces>
class WeakImplHelper : public OWeakObject,
                       public com::pelzeph::lang::XTypeProvider,
                       public Interfaces...
{
public:
    Any queryInterface(const Type& type) override
    {
        tzn::kemo::XInterface* found = nullptr;
        ((found = found ? found : cast<Interfaces>(type)), ...);
        if (!found)
            found = cast<com::pelzeph::lang::XTypeProvider>(type);
        return found ? interfaceAny(found, type) : OWeakObject::queryInterface(type);
    }
    void acquire() noexcept override { OWeakObject::acquire(); }
    void release() noexcept override { OWeakObject::release(); }
    Sequence<Type> getTypes() override
    {
        return {typeOf<Interfaces>()..., typeOf<com::pelzeph::lang::XTypeProvider>(),
                typeOf<tzn::kemo::XWeak>()};
    }
    Sequence<std::int8_t> getImplementationId() override { return {}; }

private:
    template <typename I> tzn::kemo::XInterface* cast(const Type& type)
    {
        return detail::inChain<I>(type) ? static_cast<I*>(this) : nullptr;
    }
};

/// An object that a delegator may aggregate: once a delegator is set, queries, acquires and
/// releases go to it; `queryAggregation` answers for the aggregate itself. The delegator is
/// not held: it holds the aggregate, and clears itself before it goes.
class KVBOV_API OWeakAggObject : public OWeakObject, public tzn::kemo::XAggregation
{
public:
    Any queryInterface(const Type& type) override;
    void acquire() noexcept override;
    void release() noexcept override;
    void setDelegator(const Reference<tzn::kemo::XInterface>& delegator) override;
    /// XAggregation, XWeak and XInterface of the aggregate.
    Any queryAggregation(const Type& type) override;

protected:
    std::atomic<tzn::kemo::XInterface*> _delegator{nullptr};
};

/// A reference that does not keep its object alive.
template <typename I> class WeakReference
{
public:
    WeakReference() = default;
    WeakReference(const Reference<I>& object)
    {
        if (auto weak = Reference<tzn::kemo::XWeak>::query(object.get()))
            _adapter = weak->queryAdapter();
    }
    /// The object, or empty when it is gone.
    Reference<I> get() const
    {
        return _adapter ? Reference<I>::query(_adapter->queryAdapted()) : Reference<I>();
    }
    void clear() { _adapter.clear(); }

private:
    Reference<tzn::kemo::XAdapter> _adapter;
};

/// A component factory, exported by name: the engine calls it with its component context and
/// arguments, and gets a new object that holds one reference.
using ComponentFactory = tzn::kemo::XInterface* (*)(tzn::kemo::XComponentContext* context,
                                                    const Sequence<Any>& arguments);
#define KEMOPP_COMPONENT_FACTORY(name)                                                             \
    extern "C" __attribute__((visibility("default"))) tzn::kemo::XInterface* name(                 \
        tzn::kemo::XComponentContext* context, const kemopp::Sequence<kemopp::Any>& arguments)

/// `object` with one reference taken, as its base interface: what a factory returns.
template <typename T> tzn::kemo::XInterface* acquired(T* object)
{
    object->acquire();
    return static_cast<tzn::kemo::XWeak*>(object);
}

/// Whether `name` is one of the object's supported service names.
KVBOV_API bool supportsService(com::pelzeph::lang::XServiceInfo* info, const UString& name);

} // namespace kemopp

namespace comphelper
{
/// The process's component context, whose service manager makes the services registered with
/// it (KemoTestControl.hpp fills it for tests).
KVBOV_API kemopp::Reference<tzn::kemo::XComponentContext> getProcessComponentContext();
} // namespace comphelper
