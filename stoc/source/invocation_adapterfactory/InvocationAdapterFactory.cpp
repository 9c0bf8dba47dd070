// The invocation adapter factory (invocadaptov.so): for an object that offers only dynamic
// invocation, an adapter object that implements real interfaces. Each adapted interface is a
// binary interface record whose dispatcher turns a call into the receiver's invoke, property
// read or property write, and coerces what comes back to the declared types: by the runtime's
// assignment where it suffices, else through the type converter service. Adapters are kept per
// receiver and reused for requests that their interfaces cover.
//
// Threads: any thread may create adapters and call them; the factory's mutex guards the map of
// receivers and the last release of an adapter, so that an adapter being removed is never
// found again. Calls are not serialised.

#include "platform/kemo/api/Script.hpp"
#include "platform/kemo/kemo/environment.h"
#include "platform/kemo/kemopp/Dispatch.hpp"
#include "platform/kemo/kvs/thread.h"
#include "stoc/source/ServiceInfo.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

using kemopp::Any;
using kemopp::Reference;
using kemopp::Sequence;
using kemopp::Type;
using kemopp::typeOf;
using kvt::UString;
using tzn::kemo::RuntimeException;
using tzn::kemo::XInterface;
using TypeRef = typelib_TypeDescriptionReference;
using InterfaceType = typelib_InterfaceTypeDescription;

namespace stoc_invadp
{

// Declared ahead because an adapter points to its factory, while the factory's methods work on
// adapters.
class FactoryImpl;

namespace
{

struct InvocationAdapter;

// One interface of an adapter as binary callers see it. They hold a pointer to `binary`, and the
// functions below cast it back to this struct to find the adapter.
struct AdapterInterface
{
    // Must stay the first member: the cast from kemo_Interface to AdapterInterface relies on both
    // having the same address.
    kemo_Interface binary;
    InvocationAdapter* adapter;
    // The description of the interface asked for. The adapter holds a reference to it, which
    // releaseTypes gives back.
    typelib_TypeDescription* type;
};

// The object behind all interfaces of one adapter. They share its count, so a reference to any of
// them keeps the whole adapter and its receiver alive.
struct InvocationAdapter
{
    // Starts at 1 for the createAdapter call that has it built; that call gives this reference
    // back after mapping.
    std::atomic<std::int32_t> count{1};
    // Counted by hand: build acquires the factory and destroy releases it, so the factory outlives
    // its adapters.
    FactoryImpl* factory;
    // The receiver's XInterface pointer, used as the key in the factory's map and not counted
    // itself. The reference in `receiver` is the one that is released at the end.
    void* key;
    kemo_Interface* receiver = nullptr; // XInvocation, binary
    std::int32_t size;
    std::unique_ptr<AdapterInterface[]> interfaces;
};

// Gives null for a name without a type description, which the factory's constructor tests for the
// types that it uses as sequences and interfaces.
typelib_TypeDescription* describe(const char16_t* name)
{
    typelib_TypeDescription* type = nullptr;
    typelib_typedescription_getByName(&type, UString(name).get());
    return type;
}

/// The message of a binary exception (every exception begins with it).
std::u16string messageOf(const kemo_Any& exception)
{
    // The data of an exception starts with the string pointer of its message, so this must be
    // given an exception and no other type.
    const kvt_uString* message = *static_cast<kvt_uString**>(exception.pData);
    return message ? std::u16string(message->buffer, static_cast<std::size_t>(message->length))
                   : std::u16string();
}

/// Puts a RuntimeException with `message` and no context into the exception slot.
void raise(kemo_Any** exception, std::u16string_view message)
{
    // The slot is raw storage that the caller provides, so the any is constructed there and not
    // assigned. The pointer itself stays set, which tells the caller that an exception was raised.
    const RuntimeException value{UString(message)};
    kemo_type_any_construct(*exception, const_cast<RuntimeException*>(&value),
                            typeOf<RuntimeException>().get(), kemopp_acquire);
}

// Asks a binary interface for another type; kemo_type_assignData takes this function as its query
// callback. Returns an acquired pointer that the caller must release, or null when the query
// raises or finds nothing.
void* queryBinary(void* interface, TypeRef* type)
{
    auto* binary = static_cast<kemo_Interface*>(interface);
    void* arguments[] = {&type};
    kemo_Any answer;
    // The exception slot is the result's own storage. Whichever of the two the call fills, there
    // is one any to destruct at the end.
    kemo_Any* exception = &answer;
    binary->pDispatcher(
        binary,
        reinterpret_cast<InterfaceType*>(typeOf<XInterface>().get()->pType)->ppAllMembers[0],
        &answer, arguments, &exception);
    void* found = nullptr;
    if (!exception && answer.pType->eTypeClass == KEMO_TYPE_CLASS_INTERFACE && answer.pReserved &&
        typelib_typedescriptionreference_isAssignableFrom(type, answer.pType))
    {
        // Acquired before the answer is destructed, because that drops the answer's own reference
        // and could otherwise end the object.
        found = answer.pReserved;
        static_cast<kemo_Interface*>(found)->acquire(static_cast<kemo_Interface*>(found));
    }
    kemo_any_destruct(&answer, nullptr);
    return found;
}

// Declared here because build stores their addresses, while their bodies need the complete
// FactoryImpl.
void adapterAcquire(kemo_Interface* interface);
void adapterRelease(kemo_Interface* interface);
void adapterDispatch(kemo_Interface* interface, const typelib_TypeDescription* member, void* result,
                     void** arguments, kemo_Any** exception);

} // namespace

// Creates the adapters, keeps track of them per receiver and carries out their calls. The type
// descriptions, mappings and converter are set up once in the constructor and only read
// afterwards; the map of receivers is what changes, under the mutex.
class FactoryImpl : public stoc::ServiceImplHelper<com::pelzeph::script::XInvocationAdapterFactory>
{
public:
    explicit FactoryImpl(const Reference<tzn::kemo::XComponentContext>& context)
        : ServiceImplHelper(u"com.pelzeph.comp.stoc.InvocationAdapterFactory",
                            {u"com.pelzeph.script.InvocationAdapterFactory"})
    {
        if (!context)
            throw RuntimeException(u"no component context");
        const Reference<XInterface> instance =
            context->getServiceManager()->createInstanceWithContext(u"com.pelzeph.script.Converter",
                                                                    context);
        const auto converter = Reference<com::pelzeph::script::XTypeConverter>::query(instance);
        if (!converter)
            throw RuntimeException(UString::adopt(kemopp_unsatisfied_iquery_msg(
                                       typeOf<com::pelzeph::script::XTypeConverter>().get())),
                                   instance);
        _anySequence = describe(u"[]any");
        _shortSequence = describe(u"[]short");
        auto* invocation =
            reinterpret_cast<InterfaceType*>(describe(u"com.pelzeph.script.XInvocation"));
        auto* typeConverter =
            reinterpret_cast<InterfaceType*>(describe(u"com.pelzeph.script.XTypeConverter"));
        // The member table of XInvocation is read just below, so its description has to be
        // complete first.
        if (!_anySequence || !_shortSequence || !invocation ||
            !typelib_typedescription_complete(
                reinterpret_cast<typelib_TypeDescription**>(&invocation)) ||
            !typeConverter)
            throw RuntimeException(u"missing type descriptions!");
        _invocationType = invocation;
        // The members are picked by their position in the interface, not by name, so these numbers
        // must follow the order in which XInvocation declares them.
        _invoke = invocation->ppMembers[1];
        _setValue = invocation->ppMembers[2];
        _getValue = invocation->ppMembers[3];
        _convert = typeConverter->ppMembers[0];
        auto* target = reinterpret_cast<typelib_CompoundTypeDescription*>(
            describe(u"com.pelzeph.reflection.InvocationTargetException"));
        // translate adds this offset to the data of an InvocationTargetException to reach the
        // exception that it carries.
        _targetOffset = target->pMemberOffsets[0];

        // Two mappings, one per direction: adapters go out to C++ callers through the first, while
        // receivers and the converter come in as binary interfaces through the second.
        kemo_getMappingByName(&_binaryToNative, UString(u"kemo").get(), UString(u"mscx").get(),
                              nullptr);
        kemo_getMappingByName(&_nativeToBinary, UString(u"mscx").get(), UString(u"kemo").get(),
                              nullptr);
        void* mapped = nullptr;
        // The converter is mapped once here, so that coerceAssign can call its dispatcher
        // directly.
        _nativeToBinary->mapInterface(_nativeToBinary, &mapped, converter.get(), typeConverter);
        _converter = static_cast<kemo_Interface*>(mapped);
        _mutex = kvs_createMutex();
    }

    // No adapter is left at this point, since each holds a reference to the factory.
    ~FactoryImpl() override
    {
        if (_converter)
            _converter->release(_converter);
        _binaryToNative->release(_binaryToNative);
        _nativeToBinary->release(_nativeToBinary);
        kvs_destroyMutex(_mutex);
    }

    // Returns an adapter for the receiver that covers all the types, an existing one where
    // possible. A null receiver or an empty type list gives a null reference. Requests that
    // covering can satisfy share one adapter and its count.
    Reference<XInterface>
    createAdapter(const Reference<com::pelzeph::script::XInvocation>& receiver,
                  const Sequence<Type>& types) override
    {
        if (!receiver || types.getLength() == 0)
            return {};
        // The XInterface pointer identifies the object, so requests made through different
        // interfaces of one receiver find the same entry.
        void* key = Reference<XInterface>::query(receiver).get();
        kvs_acquireMutex(_mutex);
        InvocationAdapter* adapter = covering(_receivers[key], types);
        kvs_releaseMutex(_mutex);
        if (!adapter)
        {
            // Built without the mutex, as mapping the receiver calls out of this class. Another
            // thread may add a fitting adapter meanwhile, hence the second search below.
            InvocationAdapter* made = build(key, receiver, types);
            kvs_acquireMutex(_mutex);
            // Looked up anew: while the mutex was free, a last release may have erased the entry.
            std::vector<InvocationAdapter*>& adapters = _receivers[key];
            adapter = covering(adapters, types);
            if (!adapter)
            {
                // Kept sorted by address; covering still walks the list from the front.
                adapters.insert(std::lower_bound(adapters.begin(), adapters.end(), made), made);
                adapter = made;
                made = nullptr;
            }
            kvs_releaseMutex(_mutex);
            // Another thread's adapter was taken. This one never entered the map, so it is
            // destroyed directly and not through releaseAdapter.
            if (made)
                destroy(made);
        }
        void* mapped = nullptr;
        _binaryToNative->mapInterface(
            _binaryToNative, &mapped, &adapter->interfaces[0].binary,
            reinterpret_cast<InterfaceType*>(typeOf<XInterface>().get()->pType));
        // Gives back the reference from build or covering. A successful mapping holds its own;
        // after a failed one this may be the last, which then removes the adapter again. So it
        // must come before the test.
        adapterRelease(&adapter->interfaces[0].binary);
        if (!mapped)
            throw RuntimeException(u"mapping KEMO to C++ failed!");
        return Reference<XInterface>::adopt(static_cast<XInterface*>(mapped));
    }

    /// Takes one reference off the adapter; the last removes it from the map and destroys it.
    void releaseAdapter(InvocationAdapter* adapter)
    {
        // Count and map change under one mutex, and covering acquires under it too. Otherwise
        // another thread could find the adapter between the count reaching zero and its removal.
        kvs_acquireMutex(_mutex);
        const bool last = adapter->count.fetch_sub(1) == 1;
        if (last)
        {
            const auto entry = _receivers.find(adapter->key);
            std::erase(entry->second, adapter);
            // Without this an entry would outlast its receiver, and the address may later belong
            // to another object.
            if (entry->second.empty())
                _receivers.erase(entry);
        }
        // The mutex has to be free before destroy, which may release the last reference to the
        // factory and with it the mutex. No member may be used after destroy.
        kvs_releaseMutex(_mutex);
        if (last)
            destroy(adapter);
    }

    void invoke(InvocationAdapter* adapter, const typelib_InterfaceMethodTypeDescription* method,
                void* result, void** arguments, kemo_Any** exception);
    void readProperty(InvocationAdapter* adapter,
                      const typelib_InterfaceAttributeTypeDescription* attribute, void* result,
                      kemo_Any** exception);
    void writeProperty(InvocationAdapter* adapter,
                       const typelib_InterfaceAttributeTypeDescription* attribute, void* value,
                       kemo_Any** exception);

private:
    /// An adapter whose interfaces cover every type asked for, acquired; null when none does.
    /// Called with the mutex held.
    static InvocationAdapter* covering(const std::vector<InvocationAdapter*>& adapters,
                                       const Sequence<Type>& types)
    {
        // An adapter covers a type when one of its interfaces is that type or derives from it. The
        // match is one way: an adapter made for a base interface does not serve a request for the
        // derived one.
        for (InvocationAdapter* adapter : adapters)
        {
            const bool covers =
                std::all_of(types.begin(), types.end(),
                            [&](const Type& type)
                            {
                                for (std::int32_t i = 0; i < adapter->size; ++i)
                                    if (typelib_typedescriptionreference_isAssignableFrom(
                                            type.get(), adapter->interfaces[i].type->pWeakRef))
                                        return true;
                                return false;
                            });
            if (covers)
            {
                // Acquired while the mutex is still held, so the adapter cannot lose its last
                // reference before the caller has its own.
                ++adapter->count;
                return adapter;
            }
        }
        return nullptr;
    }

    // Makes an adapter with a count of 1 that is not yet in the map. On failure it releases the
    // descriptions it has taken and throws; the unique pointer frees the memory.
    InvocationAdapter* build(void* key,
                             const Reference<com::pelzeph::script::XInvocation>& receiver,
                             const Sequence<Type>& types)
    {
        auto adapter = std::make_unique<InvocationAdapter>();
        adapter->factory = this;
        adapter->key = key;
        adapter->size = types.getLength();
        // The array starts zeroed, so releaseTypes can skip the entries that were not reached when
        // the loop stops early.
        adapter->interfaces = std::make_unique<AdapterInterface[]>(adapter->size);
        for (std::int32_t i = adapter->size; i-- > 0;)
        {
            AdapterInterface& interface = adapter->interfaces[i];
            interface.binary = {adapterAcquire, adapterRelease, adapterDispatch};
            interface.adapter = adapter.get();
            typelib_typedescriptionreference_getDescription(&interface.type, types[i].get());
            if (!interface.type || interface.type->eTypeClass != KEMO_TYPE_CLASS_INTERFACE)
            {
                releaseTypes(adapter.get());
                throw RuntimeException(u"cannot retrieve all interface type infos!");
            }
        }
        void* mapped = nullptr;
        _nativeToBinary->mapInterface(_nativeToBinary, &mapped, receiver.get(), _invocationType);
        if (!mapped)
        {
            releaseTypes(adapter.get());
            throw RuntimeException(u"cannot map receiver!");
        }
        adapter->receiver = static_cast<kemo_Interface*>(mapped);
        // Taken after the last step that can throw here, so the failure paths need not give it
        // back.
        acquire();
        return adapter.release();
    }

    // Tolerates null entries, as it also cleans up after a build that stopped halfway.
    static void releaseTypes(InvocationAdapter* adapter)
    {
        for (std::int32_t i = adapter->size; i-- > 0;)
            if (adapter->interfaces[i].type)
                typelib_typedescription_release(adapter->interfaces[i].type);
    }

    // Expects an adapter that is out of the map, or never was in it, and is called without the
    // mutex. Releasing the factory comes last because it may delete `this`.
    void destroy(InvocationAdapter* adapter)
    {
        releaseTypes(adapter);
        adapter->receiver->release(adapter->receiver);
        delete adapter;
        release(); // the factory reference the adapter held
    }

    bool coerceConstruct(void* destination, TypeRef* type, kemo_Any* source, kemo_Any** exception);
    bool coerceAssign(void* destination, TypeRef* type, kemo_Any* source, kemo_Any** exception);
    void translate(kemo_Any& raised, kemo_Any** exception);
    /// Calls a member of the receiver; when it raises, the call's exception is the translated
    /// one and the answer false.
    bool callReceiver(InvocationAdapter* adapter, const typelib_TypeDescription* member,
                      void* result, void** arguments, kemo_Any** exception);

    _kemo_Mapping* _binaryToNative = nullptr;
    _kemo_Mapping* _nativeToBinary = nullptr;
    kemo_Interface* _converter = nullptr;
    InterfaceType* _invocationType = nullptr;
    const typelib_TypeDescription* _invoke = nullptr;
    const typelib_TypeDescription* _setValue = nullptr;
    const typelib_TypeDescription* _getValue = nullptr;
    typelib_TypeDescription* _anySequence = nullptr;
    typelib_TypeDescription* _shortSequence = nullptr;
    const typelib_TypeDescription* _convert = nullptr;
    std::int32_t _targetOffset = 0;
    kvs_Mutex* _mutex = nullptr;
    // The live adapters by receiver identity. The pointers are not counted: releaseAdapter takes
    // an adapter out when its last reference goes.
    std::unordered_map<void*, std::vector<InvocationAdapter*>> _receivers;
};

namespace
{

// Needs no mutex: the caller already holds a reference, so the count cannot be at zero here.
void adapterAcquire(kemo_Interface* interface)
{
    ++reinterpret_cast<AdapterInterface*>(interface)->adapter->count;
}

void adapterRelease(kemo_Interface* interface)
{
    InvocationAdapter* adapter = reinterpret_cast<AdapterInterface*>(interface)->adapter;
    adapter->factory->releaseAdapter(adapter);
}

/// The first of the adapter's interfaces (walking each through its bases) that is of `type`,
/// as an any of the type found; void when none is.
void queryAdapter(InvocationAdapter* adapter, TypeRef* type, kemo_Any* result)
{
    // Interface 0 is walked first, down to its root, so a query for XInterface gets the same
    // pointer each time, the one that createAdapter maps. That keeps the adapter's identity
    // stable.
    for (std::int32_t i = 0; i < adapter->size; ++i)
        for (auto* t = reinterpret_cast<InterfaceType*>(adapter->interfaces[i].type); t;
             t = t->pBaseTypeDescription)
            if (typelib_typedescriptionreference_equals(t->aBase.pWeakRef, type))
            {
                kemo_Interface* found = &adapter->interfaces[i].binary;
                kemo_type_any_construct(result, &found, t->aBase.pWeakRef, nullptr);
                return;
            }
    kemo_type_any_construct(result, nullptr,
                            *typelib_static_type_getByTypeClass(KEMO_TYPE_CLASS_VOID), nullptr);
}

// The entry point for every binary call on an adapter. Positions 0 to 2 are query, acquire and
// release and are answered here; the rest goes to the receiver. On return a null exception pointer
// means success.
void adapterDispatch(kemo_Interface* interface, const typelib_TypeDescription* member, void* result,
                     void** arguments, kemo_Any** exception)
{
    InvocationAdapter* adapter = reinterpret_cast<AdapterInterface*>(interface)->adapter;
    switch (kemopp::positionOf(member))
    {
    case 0:
        queryAdapter(adapter, *static_cast<TypeRef**>(arguments[0]),
                     static_cast<kemo_Any*>(result));
        *exception = nullptr;
        return;
    case 1:
        adapterAcquire(interface);
        *exception = nullptr;
        return;
    case 2:
        // This may destroy the adapter, so nothing after it touches `adapter` or `interface`.
        adapterRelease(interface);
        *exception = nullptr;
        return;
    default:
        break;
    }
    FactoryImpl* factory = adapter->factory;
    // Past the methods are the attributes, where a place for a result marks a read and its absence
    // a write with the value in arguments[0].
    if (member->eTypeClass == KEMO_TYPE_CLASS_INTERFACE_METHOD)
        factory->invoke(adapter,
                        reinterpret_cast<const typelib_InterfaceMethodTypeDescription*>(member),
                        result, arguments, exception);
    else if (result)
        factory->readProperty(
            adapter, reinterpret_cast<const typelib_InterfaceAttributeTypeDescription*>(member),
            result, exception);
    else
        factory->writeProperty(
            adapter, reinterpret_cast<const typelib_InterfaceAttributeTypeDescription*>(member),
            arguments[0], exception);
}

} // namespace

// Turns what the receiver raised into the exception of the adapted call. An
// InvocationTargetException is unwrapped, so the caller sees the type that the target threw. Other
// exceptions keep their message alone, in a RuntimeException. The type is compared by exact name,
// so derived types count as others.
void FactoryImpl::translate(kemo_Any& raised, kemo_Any** exception)
{
    if (raised.pType->eTypeClass != KEMO_TYPE_CLASS_EXCEPTION)
        return raise(exception, u"no exception has been thrown via invocation?!");
    const std::u16string_view name(raised.pType->pTypeName->buffer,
                                   static_cast<std::size_t>(raised.pType->pTypeName->length));
    if (name != u"com.pelzeph.reflection.InvocationTargetException")
        return raise(exception, messageOf(raised));
    // The exception it carries is the call's.
    auto* target = reinterpret_cast<kemo_Any*>(static_cast<char*>(raised.pData) + _targetOffset);
    if (target->pType->eTypeClass != KEMO_TYPE_CLASS_EXCEPTION)
        return raise(exception, u"no exception has been thrown via invocation?!");
    kemo_type_any_construct(*exception, target->pData, target->pType, nullptr);
}

bool FactoryImpl::callReceiver(InvocationAdapter* adapter, const typelib_TypeDescription* member,
                               void* result, void** arguments, kemo_Any** exception)
{
    kemo_Any thrown;
    // The dispatcher sets this pointer to null when nothing was raised; `thrown` is then not
    // constructed and must not be destructed.
    kemo_Any* raised = &thrown;
    adapter->receiver->pDispatcher(adapter->receiver, member, result, arguments, &raised);
    if (!raised)
        return true;
    // The translation constructs its own any from `thrown`, so it has to run before `thrown` is
    // destructed.
    translate(thrown, exception);
    kemo_any_destruct(&thrown, nullptr);
    return false;
}

// For a destination that is still raw memory. When it answers false, the destination holds a
// default value that the caller must destruct, because coerceAssign failed after the construction.
bool FactoryImpl::coerceConstruct(void* destination, TypeRef* type, kemo_Any* source,
                                  kemo_Any** exception)
{
    // An any takes the value with the value's own type, so no any is nested in another.
    if (type->eTypeClass == KEMO_TYPE_CLASS_ANY)
        kemo_type_any_construct(static_cast<kemo_Any*>(destination), source->pData, source->pType,
                                nullptr);
    else if (typelib_typedescriptionreference_equals(source->pType, type))
        kemo_type_copyData(destination, source->pData, type, nullptr);
    else
    {
        kemo_type_constructData(destination, type);
        return coerceAssign(destination, type, source, exception);
    }
    return true;
}

// For a destination that already holds a value. It tries the runtime's assignment first and then
// the type converter; false means that the exception slot is filled.
bool FactoryImpl::coerceAssign(void* destination, TypeRef* type, kemo_Any* source,
                               kemo_Any** exception)
{
    if (type->eTypeClass == KEMO_TYPE_CLASS_ANY)
    {
        kemo_type_any_assign(static_cast<kemo_Any*>(destination), source->pData, source->pType,
                             nullptr, nullptr);
        return true;
    }
    if (kemo_type_assignData(destination, type, source->pData, source->pType, queryBinary, nullptr,
                             nullptr))
        return true;
    // The converter: conversion(value, type).
    void* arguments[] = {source, &type};
    kemo_Any converted;
    kemo_Any thrown;
    kemo_Any* raised = &thrown;
    _converter->pDispatcher(_converter, _convert, &converted, arguments, &raised);
    // `converted` was not constructed in this case, so only `thrown` is destructed.
    if (raised)
    {
        // RuntimeException and types derived from it pass through as they are. Others become a
        // RuntimeException with the converter's message.
        if (typelib_typedescriptionreference_isAssignableFrom(typeOf<RuntimeException>().get(),
                                                              thrown.pType))
            kemo_type_any_construct(*exception, thrown.pData, thrown.pType, nullptr);
        else
            raise(exception, u"type coercion failed: " + messageOf(thrown));
        kemo_any_destruct(&thrown, nullptr);
        return false;
    }
    const bool assigned = kemo_type_assignData(destination, type, converted.pData, converted.pType,
                                               queryBinary, nullptr, nullptr);
    if (!assigned)
        raise(exception, u"type coercion failed: conversion succeeded, but assignment failed?!");
    kemo_any_destruct(&converted, nullptr);
    return assigned;
}

// Calls the method by name through the receiver's invoke. Take f(in a, out b, inout c): three anys
// go in, the second of them void, and the reply must name positions 1 and 2 with their values.
// Then b is constructed, c assigned and the result constructed.
void FactoryImpl::invoke(InvocationAdapter* adapter,
                         const typelib_InterfaceMethodTypeDescription* method, void* result,
                         void** arguments, kemo_Any** exception)
{
    const std::int32_t count = method->nParams;
    const typelib_MethodParameter* parameters = method->pParams;
    kemo_Sequence* in = nullptr;
    // One any per parameter, pure out ones included and left void, so positions in this sequence
    // are positions in the parameter list.
    kemo_type_sequence_construct(&in, _anySequence->pWeakRef, nullptr, count, nullptr);
    auto* values = reinterpret_cast<kemo_Any*>(in->elements);
    std::int32_t outs = 0;
    for (std::int32_t i = 0; i < count; ++i)
    {
        if (parameters[i].bIn)
            kemo_type_any_assign(&values[i], arguments[i], parameters[i].pTypeRef, nullptr,
                                 nullptr);
        outs += parameters[i].bOut ? 1 : 0;
    }

    kvt_uString* name = method->aBase.pMemberName;
    kemo_Sequence* indices = nullptr;
    kemo_Sequence* outValues = nullptr;
    void* invokeArguments[] = {&name, &in, &indices, &outValues};
    kemo_Any returned;
    if (callReceiver(adapter, _invoke, &returned, invokeArguments, exception))
    {
        // The reply must bring exactly as many indices and values as there are out and in-out
        // parameters; the loop below reads both up to `outs`.
        if (indices->nElements != outs || outValues->nElements != outs)
            raise(exception, u"out params lengths differ after invocation call!");
        else
        {
            // Each index names a distinct out or in-out parameter: any other reply would write
            // outside the arguments, or leave an out parameter unwritten.
            std::vector<bool> written(static_cast<std::size_t>(count));
            bool failed = false;
            const auto* index = reinterpret_cast<const std::int16_t*>(indices->elements);
            const auto* value = reinterpret_cast<kemo_Any*>(outValues->elements);
            for (std::int32_t j = 0; j < outs && !failed; ++j)
            {
                const std::int32_t at = index[j];
                if (at < 0 || at >= count || !parameters[at].bOut || written[at])
                {
                    raise(exception, u"out param index out of range");
                    failed = true;
                    break;
                }
                // Marked before the coercion, because a failed coerceConstruct leaves a default
                // value that the cleanup below must destruct.
                written[at] = true;
                kemo_Any* source = const_cast<kemo_Any*>(&value[j]);
                // An in-out argument already holds the caller's value and is assigned; a pure out
                // argument is raw memory and is constructed.
                failed =
                    parameters[at].bIn
                        ? !coerceAssign(arguments[at], parameters[at].pTypeRef, source, exception)
                        : !coerceConstruct(arguments[at], parameters[at].pTypeRef, source,
                                           exception);
            }
            if (!failed && method->pReturnTypeRef->eTypeClass != KEMO_TYPE_CLASS_VOID)
            {
                failed = !coerceConstruct(result, method->pReturnTypeRef, &returned, exception);
                if (failed)
                    kemo_type_destructData(result, method->pReturnTypeRef, nullptr);
            }
            // A caller that gets an exception does not expect out values, so those constructed so
            // far are destructed. In-out arguments still belong to the caller and are left alone.
            if (failed)
                for (std::int32_t i = 0; i < count; ++i)
                    if (written[i] && !parameters[i].bIn)
                        kemo_type_destructData(arguments[i], parameters[i].pTypeRef, nullptr);
            if (!failed)
                *exception = nullptr;
        }
        // These are filled by a call that returned, so they are freed in this branch; `in` was
        // made here and is freed in either case.
        kemo_type_destructData(&indices, _shortSequence->pWeakRef, nullptr);
        kemo_type_destructData(&outValues, _anySequence->pWeakRef, nullptr);
        kemo_any_destruct(&returned, nullptr);
    }
    kemo_type_destructData(&in, _anySequence->pWeakRef, nullptr);
}

void FactoryImpl::readProperty(InvocationAdapter* adapter,
                               const typelib_InterfaceAttributeTypeDescription* attribute,
                               void* result, kemo_Any** exception)
{
    kvt_uString* name = attribute->aBase.pMemberName;
    void* arguments[] = {&name};
    kemo_Any value;
    // On failure the exception slot is filled and `value` was not constructed, so there is nothing
    // to free.
    if (!callReceiver(adapter, _getValue, &value, arguments, exception))
        return;
    // If the coercion fails, the result holds a default value, which is destructed because the
    // caller gets the exception instead.
    if (coerceConstruct(result, attribute->pAttributeTypeRef, &value, exception))
        *exception = nullptr;
    else
        kemo_type_destructData(result, attribute->pAttributeTypeRef, nullptr);
    kemo_any_destruct(&value, nullptr);
}

// Wraps the value in an any of the attribute's declared type and passes it to the receiver's
// setValue. There is no result to coerce; a failure has already filled the exception slot in
// callReceiver.
void FactoryImpl::writeProperty(InvocationAdapter* adapter,
                                const typelib_InterfaceAttributeTypeDescription* attribute,
                                void* value, kemo_Any** exception)
{
    kvt_uString* name = attribute->aBase.pMemberName;
    kemo_Any wrapped;
    kemo_type_any_construct(&wrapped, value, attribute->pAttributeTypeRef, nullptr);
    void* arguments[] = {&name, &wrapped};
    if (callReceiver(adapter, _setValue, nullptr, arguments, exception))
        *exception = nullptr;
    kemo_any_destruct(&wrapped, nullptr);
}

} // namespace stoc_invadp

KEMOPP_COMPONENT_FACTORY(stoc_invocation_adapter_get_implementation)
{
    (void)arguments;
    // The new object is handed out with a reference already taken, which the caller must release.
    // Without a context the constructor throws.
    return kemopp::acquired(new stoc_invadp::FactoryImpl(context));
}
