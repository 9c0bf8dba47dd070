// Native objects: reference counting with weak references, aggregation, the native
// environment's acquire, release and query, and the process's component context.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/kemo/trace.h"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <map>
#include <mutex>

using kemopp::Any;
using kemopp::Reference;
using kemopp::Type;
using tzn::kemo::XInterface;

namespace
{

// Restores the type of the untyped pointers the native environment passes to acquire, release and
// query. The void pointer must have been made from an XInterface pointer; one made from another
// base of the object would be misread, as no adjustment happens here.
XInterface* asInterface(void* interface)
{
    return static_cast<XInterface*>(interface);
}

} // namespace

extern "C"
{

    KVBOV_API void kemopp_acquire(void* interface) noexcept
    {
        asInterface(interface)->acquire();
    }

    KVBOV_API void kemopp_release(void* interface) noexcept
    {
        asInterface(interface)->release();
    }

    // A non-null result carries a reference that the caller must release. Exceptions end here,
    // since one leaving a noexcept function would terminate the process.
    KVBOV_API void* kemopp_queryInterface(void* interface,
                                          typelib_TypeDescriptionReference* type) noexcept
    {
        try
        {
            const Any found = asInterface(interface)->queryInterface(Type(type));
            const kemo_Any* raw = found.raw();
            // An answer counts only if it is a non-null interface whose type is the one asked for
            // or derived from it; otherwise the raw pointer could not be used as `type`.
            if (raw->pType->eTypeClass != KEMO_TYPE_CLASS_INTERFACE || !raw->pReserved ||
                !typelib_typedescriptionreference_isAssignableFrom(type, raw->pType))
                return nullptr;
            // `found` is local and its hold ends with it, so the caller's reference must be taken
            // before returning.
            kemopp_acquire(raw->pReserved);
            return raw->pReserved;
        }
        catch (...)
        {
            return nullptr; // a failed query answers nothing
        }
    }

    // The caller owns the returned string, or gets null when the message could not be built.
    KVBOV_API kvt_uString*
    kemopp_unsatisfied_iquery_msg(typelib_TypeDescriptionReference* type) noexcept
    {
        try
        {
            const Type named(type);
            return kvt::UString(u"unsatisfied query for interface of type " +
                                std::u16string(named.getTypeName()) + u"!")
                .detach();
        }
        catch (...)
        {
            return nullptr;
        }
    }

} // extern "C"

namespace kemopp
{

// An object with several interface bases has several XInterface addresses, so unequal pointers
// prove nothing. Querying both for XInterface brings each to the one address its object answers
// with, and those are compared.
bool sameObject(XInterface* a, XInterface* b) noexcept
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    const auto first = Reference<XInterface>::query(a);
    const auto second = Reference<XInterface>::query(b);
    return first.get() == second.get();
}

// Compares whole names exactly; `info` must not be null.
bool supportsService(com::pelzeph::lang::XServiceInfo* info, const UString& name)
{
    for (const UString& supported : info->getSupportedServiceNames())
        if (supported == name)
            return true;
    return false;
}

/// The weak side of an object: it answers the object while the object lives.
class OWeakObject::Adapter : public tzn::kemo::XAdapter
{
public:
    // The pointer is plain and uncounted: a counted one would keep the object alive forever.
    explicit Adapter(OWeakObject* object) : _object(object) {}

    Any queryInterface(const Type& type) override
    {
        return detail::inChain<tzn::kemo::XAdapter>(type) || type == typeOf<XInterface>()
                   ? interfaceAny(this, type)
                   : Any();
    }
    void acquire() noexcept override { _count.fetch_add(1); }
    void release() noexcept override
    {
        // fetch_sub returns the count before the subtraction, so 1 means that this was the last
        // reference.
        if (_count.fetch_sub(1) == 1)
            delete this;
    }
    Reference<XInterface> queryAdapted() override
    {
        // The lock keeps the object's memory valid here: its last release must pass disposeUnused,
        // which takes the same lock, before it may delete.
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_object)
            return {};
        // A count that reached 0 stays there: that object's last release is under way, and a
        // reference taken now would delete it a second time.
        std::int32_t count = _object->_refCount.load();
        // A failed exchange reloads `count`, so each round tests the current value again. For an
        // object held once, the count goes from 1 to 2 here, to 3 with the reference below, and
        // back to 2 when the hold is dropped.
        while (count > 0 && !_object->_refCount.compare_exchange_weak(count, count + 1))
        {
        }
        if (count <= 0)
            return {};
        // The reference handed out is an ordinary one (an aggregated object counts on its
        // delegator); the hold taken above only kept the count from 0 meanwhile.
        Reference<XInterface> found(
            static_cast<XInterface*>(static_cast<tzn::kemo::XWeak*>(_object)));
        _object->_refCount.fetch_sub(1);
        return found;
    }
    /// Called by the object's last release: forgets the object unless it was acquired again
    /// (by a holder of a plain pointer to it; a weak reference never brings it back).
    bool disposeUnused(OWeakObject* object)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (object->_refCount.load() != 0)
            return false;
        // From now on queryAdapted answers empty, so weak references may outlast the object.
        _object = nullptr;
        return true;
    }

private:
    // Private, so that an adapter can end only through release.
    virtual ~Adapter() = default;

    // Starts at 1 for the object's own hold, which the object's destructor gives back.
    std::atomic<std::int32_t> _count{1};
    std::mutex _mutex;
    OWeakObject* _object;
};

OWeakObject::~OWeakObject()
{
    // Only the object's hold ends here; the adapter lives on while weak references still use it.
    if (Adapter* adapter = _adapter.load())
        adapter->release();
}

Any OWeakObject::queryInterface(const Type& type)
{
    // Both types are answered through the XWeak base, so a query for XInterface gives one fixed
    // address, which sameObject relies on.
    if (type == typeOf<XInterface>() || type == typeOf<tzn::kemo::XWeak>())
        return interfaceAny(static_cast<tzn::kemo::XWeak*>(this), type);
    return Any();
}

void OWeakObject::acquire() noexcept
{
    _refCount.fetch_add(1);
}

void OWeakObject::release() noexcept
{
    if (_refCount.fetch_sub(1) != 1)
        return;
    // Without an adapter there are no weak references to cut off. With one, the object must be
    // forgotten before the delete, or queryAdapted could reach freed memory.
    if (Adapter* adapter = _adapter.load(); adapter && !adapter->disposeUnused(this))
        return;
    delete this;
}

Reference<tzn::kemo::XAdapter> OWeakObject::queryAdapter()
{
    Adapter* adapter = _adapter.load();
    if (!adapter)
    {
        auto* made = new Adapter(this);
        // Threads may race to make the first adapter. The loser's failed exchange puts the
        // winner's pointer into `adapter`, and releasing its own `made` takes that count from 1 to
        // 0 and deletes it. The caller must hold the object during this call.
        if (_adapter.compare_exchange_strong(adapter, made))
            adapter = made;
        else
            made->release();
    }
    return adapter;
}

Any OWeakAggObject::queryInterface(const Type& type)
{
    // An aggregated object lets its delegator answer. The delegator must ask back through
    // queryAggregation, because calling queryInterface here would return to it without end.
    if (XInterface* delegator = _delegator.load())
        return delegator->queryInterface(type);
    return queryAggregation(type);
}

void OWeakAggObject::acquire() noexcept
{
    // While aggregated, the object's own count stands still and references count on the delegator,
    // so both live and die together.
    if (XInterface* delegator = _delegator.load())
        delegator->acquire();
    else
        OWeakObject::acquire();
}

void OWeakAggObject::release() noexcept
{
    if (XInterface* delegator = _delegator.load())
        delegator->release();
    else
        OWeakObject::release();
}

void OWeakAggObject::setDelegator(const Reference<XInterface>& delegator)
{
    // Stored uncounted, since the delegator usually holds this object and a counted pointer back
    // would form a cycle. It must be cleared with an empty reference before the delegator goes if
    // this object lives longer. A reference should be released in the same state, with or without
    // the delegator, in which it was taken.
    _delegator.store(delegator.get());
}

Any OWeakAggObject::queryAggregation(const Type& type)
{
    // Answers for this object alone, without consulting the delegator.
    if (type == typeOf<tzn::kemo::XAggregation>())
        return interfaceAny(static_cast<tzn::kemo::XAggregation*>(this), type);
    return OWeakObject::queryInterface(type);
}

} // namespace kemopp

namespace
{

/// The process's context and its service manager: services and values by name.
class ProcessContext : public kemopp::WeakImplHelper<tzn::kemo::XComponentContext,
                                                     com::pelzeph::lang::XMultiComponentFactory>
{
public:
    Any getValueByName(const kvt::UString& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = values.find(std::u16string(name.view()));
        // An unknown name gives an empty Any, not an exception.
        return it == values.end() ? Any() : it->second;
    }
    Reference<com::pelzeph::lang::XMultiComponentFactory> getServiceManager() override
    {
        return this;
    }
    Reference<XInterface>
    createInstanceWithContext(const kvt::UString& service,
                              const Reference<tzn::kemo::XComponentContext>& context) override
    {
        // The factory is copied out under the lock and called after it is dropped. A factory may
        // ask this context for values or other services, and locking the non-recursive mutex again
        // on the same thread would deadlock.
        kemotest::ServiceFactory factory;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = services.find(std::u16string(service.view()));
            // An unregistered service gives an empty reference, so callers must test the result.
            if (it == services.end())
                return {};
            factory = it->second;
        }
        return factory(context);
    }

    // Guards both maps; the test controls below change the maps directly and take it too.
    std::mutex mutex;
    std::map<std::u16string, kemotest::ServiceFactory> services;
    std::map<std::u16string, Any> values;
};

ProcessContext& processContext()
{
    // Made on first use and kept for the process: components may hold it to the end.
    static ProcessContext* instance = []
    {
        auto* context = new ProcessContext;
        // This reference is never given back, so the count cannot fall to 0 however callers
        // release theirs. The static's initializer runs once even if several threads arrive
        // together.
        context->acquire();
        return context;
    }();
    return *instance;
}

} // namespace

namespace comphelper
{

Reference<tzn::kemo::XComponentContext> getProcessComponentContext()
{
    return static_cast<tzn::kemo::XComponentContext*>(&processContext());
}

} // namespace comphelper

namespace
{

// Guards `tracer` itself, not the calls made through it.
std::mutex tracerMutex;
std::function<void(const kemo_CallTrace&)> tracer;

} // namespace

extern "C" KVBOV_API void kemo_traceCall(const kemo_CallTrace* trace) noexcept
{
    // Calling a copy outside the lock lets a tracer install or remove tracers without deadlock. A
    // call already under way may therefore still run the old tracer after it was replaced.
    std::function<void(const kemo_CallTrace&)> installed;
    {
        std::lock_guard<std::mutex> lock(tracerMutex);
        installed = tracer;
    }
    if (installed && trace)
        installed(*trace);
}

namespace kemotest
{

void setCallTracerForTest(std::function<void(const kemo_CallTrace&)> installed)
{
    std::lock_guard<std::mutex> lock(tracerMutex);
    tracer = std::move(installed);
}

void setServiceForTest(const std::u16string& name, ServiceFactory factory)
{
    ProcessContext& context = processContext();
    std::lock_guard<std::mutex> lock(context.mutex);
    // An empty factory removes the service; removing a name that is not registered does nothing.
    if (factory)
        context.services[name] = std::move(factory);
    else
        context.services.erase(name);
}

void setContextValueForTest(const std::u16string& name, const Any& value)
{
    ProcessContext& context = processContext();
    std::lock_guard<std::mutex> lock(context.mutex);
    context.values[name] = value;
}

void resetProcessContextForTest()
{
    ProcessContext& context = processContext();
    // The old contents are swapped into these locals and destroyed at the function's end, after
    // the lock is dropped. Destroying them may release components whose destructors call the
    // context, which would deadlock under the lock.
    std::map<std::u16string, ServiceFactory> services;
    std::map<std::u16string, Any> values;
    {
        std::lock_guard<std::mutex> lock(context.mutex);
        services.swap(context.services);
        values.swap(context.values);
    }
}

} // namespace kemotest
