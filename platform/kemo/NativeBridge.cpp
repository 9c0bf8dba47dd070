// The glue between native objects ("mscx") and binary interface records ("kemo"), written by
// hand for the few interfaces that cross: the base interface, XInvocation, XTypeConverter,
// XAggregation and the test interface, one table row each. A native object crosses as a stub
// record whose dispatcher calls its C++ members; a binary interface crosses as a C++ proxy
// whose members call its dispatcher. Values are laid out alike on both sides, so only the
// interfaces inside them are mapped. Both sides register what crosses in their environment's
// registry, so an object that goes and comes back is the object itself.
//
// Also the C++ side of exceptions: throwing the one an any holds, and the one being handled
// as an any.

#include "platform/kemo/Internal.hpp"
#include "platform/kemo/api/Bridge.hpp"
#include "platform/kemo/api/Document.hpp"
#include "platform/kemo/api/Script.hpp"
#include "platform/kemo/api/Test.hpp"
#include "platform/kemo/kemopp/Dispatch.hpp"

#include <alloca.h>

#include <atomic>
#include <exception>

using namespace kemopp;
using tzn::kemo::XInterface;

namespace
{

using InterfaceType = typelib_InterfaceTypeDescription;
using TypeRef = typelib_TypeDescriptionReference;

_kemo_ExtEnvironment* native()
{
    return kvbov::nativeEnvironment()->pExtEnv;
}

_kemo_ExtEnvironment* binary()
{
    return kvbov::binaryEnvironment()->pExtEnv;
}

template <typename T> T& at(void** arguments, int index)
{
    return *static_cast<T*>(arguments[index]);
}

template <typename T> void* in(const T& value)
{
    return const_cast<T*>(&value);
}

/// Calls own member `member` of a native object with native values; an attribute is read into
/// `result`, or written from the first argument when `result` is null.
using NativeCall = void (*)(XInterface* object, std::int32_t member, void* result,
                            void** arguments);

struct Glue
{
    std::u16string_view type;
    NativeCall call;
    XInterface* (*makeProxy)(kemo_Interface* binary, InterfaceType* type, kvt_uString* oid);
};

const Glue* glueFor(const InterfaceType* type);

std::int32_t ownIndex(const typelib_TypeDescription* member, const InterfaceType* type)
{
    return positionOf(member) - (type->nAllMembers - type->nMembers);
}

/// The scratch room of a call's values: parameters, then the return value.
std::size_t scratchSize(const CallShape& shape)
{
    std::size_t bytes = shape.returnType ? shape.returnType->pType->nSize : 0;
    for (std::int32_t i = 0; i < shape.count; ++i)
        bytes += static_cast<std::size_t>(shape.parameters[i].pTypeRef->pType->nSize);
    return (bytes + 7) / 8 * 8 + 8;
}

void* nextSlot(char*& scratch, TypeRef* type)
{
    void* slot = scratch;
    scratch += (type->pType->nSize + 7) / 8 * 8;
    return slot;
}

/// Puts the exception being handled, as a binary any, into the exception slot.
void raiseCurrent(kemo_Any** exception)
{
    const Any caught = currentException();
    kemo_type_any_constructAndConvert(*exception, caught.raw()->pData, caught.raw()->pType,
                                      kvbov::nativeToBinary());
}

// -- native objects seen from the binary side --------------------------------------------------

struct Stub
{
    kemo_Interface binary;
    std::atomic<std::int32_t> count;
    XInterface* object; // acquired, and registered in the native environment
    InterfaceType* type;
    kvt_uString* oid;
    const Glue* glue;
};

void freeStub(_kemo_ExtEnvironment*, void* proxy)
{
    auto* stub = static_cast<Stub*>(proxy);
    native()->revokeInterface(native(), stub->object);
    kemopp_release(stub->object);
    kvt_uString_release(stub->oid);
    delete stub;
}

void stubAcquire(kemo_Interface* self)
{
    auto* stub = reinterpret_cast<Stub*>(self);
    if (stub->count.fetch_add(1) == 0)
    {
        // Revived after its last release, before the registry freed it.
        void* proxy = stub;
        binary()->registerProxyInterface(binary(), &proxy, freeStub, stub->oid, stub->type);
    }
}

void stubRelease(kemo_Interface* self)
{
    if (reinterpret_cast<Stub*>(self)->count.fetch_sub(1) == 1)
        binary()->revokeInterface(binary(), self);
}

/// Runs a binary call on a native object: arguments mapped in, results mapped out.
void callNative(Stub* stub, const typelib_TypeDescription* member, void* result, void** arguments,
                kemo_Any** exception)
{
    const CallShape shape(member, result != nullptr);
    char* scratch = static_cast<char*>(alloca(scratchSize(shape)));
    void** values = static_cast<void**>(alloca(sizeof(void*) * (shape.count + 1)));
    for (std::int32_t i = 0; i < shape.count; ++i)
    {
        const typelib_MethodParameter& parameter = shape.parameters[i];
        values[i] = nextSlot(scratch, parameter.pTypeRef);
        if (parameter.bIn)
            kemo_type_copyAndConvertData(values[i], arguments[i], parameter.pTypeRef,
                                         kvbov::binaryToNative());
        else
            kemo_type_constructData(values[i], parameter.pTypeRef);
    }
    void* value = shape.returnType ? nextSlot(scratch, shape.returnType) : nullptr;
    if (value)
        kemo_type_constructData(value, shape.returnType);
    bool failed = false;
    try
    {
        stub->glue->call(stub->object, ownIndex(member, stub->type), value, values);
    }
    catch (...)
    {
        raiseCurrent(exception);
        failed = true;
    }
    for (std::int32_t i = 0; i < shape.count; ++i)
    {
        const typelib_MethodParameter& parameter = shape.parameters[i];
        if (!failed && parameter.bOut)
        {
            if (parameter.bIn)
                kemo_type_destructData(arguments[i], parameter.pTypeRef, nullptr);
            kemo_type_copyAndConvertData(arguments[i], values[i], parameter.pTypeRef,
                                         kvbov::nativeToBinary());
        }
        kemo_type_destructData(values[i], parameter.pTypeRef, kemopp_release);
    }
    if (value)
    {
        if (!failed)
            kemo_type_copyAndConvertData(result, value, shape.returnType, kvbov::nativeToBinary());
        kemo_type_destructData(value, shape.returnType, kemopp_release);
    }
    if (!failed)
        *exception = nullptr;
}

void stubDispatch(kemo_Interface* self, const typelib_TypeDescription* member, void* result,
                  void** arguments, kemo_Any** exception)
{
    auto* stub = reinterpret_cast<Stub*>(self);
    switch (positionOf(member))
    {
    case 0:
        try
        {
            const Any answer = stub->object->queryInterface(Type(at<TypeRef*>(arguments, 0)));
            kemo_type_any_constructAndConvert(static_cast<kemo_Any*>(result), answer.raw()->pData,
                                              answer.raw()->pType, kvbov::nativeToBinary());
            *exception = nullptr;
        }
        catch (...)
        {
            raiseCurrent(exception);
        }
        return;
    case 1:
        stubAcquire(self);
        *exception = nullptr;
        return;
    case 2:
        stubRelease(self);
        *exception = nullptr;
        return;
    default:
        callNative(stub, member, result, arguments, exception);
    }
}

Stub* newStub(XInterface* object, InterfaceType* type, kvt_uString* oid, const Glue* glue)
{
    kemopp_acquire(object);
    void* registered = object;
    native()->registerInterface(native(), &registered, oid, type);
    kvt_uString_acquire(oid);
    return new Stub{{stubAcquire, stubRelease, stubDispatch},
                    {1},
                    static_cast<XInterface*>(registered),
                    type,
                    oid,
                    glue};
}

// -- binary interfaces seen from the native side -----------------------------------------------

void freeNativeProxy(_kemo_ExtEnvironment*, void* proxy);

/// The binary side of a native proxy: the interface it calls, registered in the binary
/// environment while the proxy lives.
class ProxyCore
{
public:
    ProxyCore(kemo_Interface* interface, InterfaceType* type, kvt_uString* oid)
        : _binary(interface), _type(type), _oid(oid)
    {
        _binary->acquire(_binary);
        void* registered = _binary;
        binary()->registerInterface(binary(), &registered, oid, type);
        _binary = static_cast<kemo_Interface*>(registered);
        kvt_uString_acquire(_oid);
    }
    ProxyCore(const ProxyCore&) = delete;
    ProxyCore& operator=(const ProxyCore&) = delete;
    virtual ~ProxyCore()
    {
        binary()->revokeInterface(binary(), _binary);
        _binary->release(_binary);
        kvt_uString_release(_oid);
    }

protected:
    void acquireProxy(XInterface* self)
    {
        if (_count.fetch_add(1) == 0)
        {
            void* proxy = self;
            native()->registerProxyInterface(native(), &proxy, freeNativeProxy, _oid, _type);
        }
    }
    void releaseProxy(XInterface* self)
    {
        if (_count.fetch_sub(1) == 1)
            native()->revokeInterface(native(), self);
    }

    Any query(const Type& type)
    {
        TypeRef* wanted = type.get();
        void* arguments[] = {&wanted};
        kemo_Any answer;
        kemo_Any* exception = &answer;
        _binary->pDispatcher(
            _binary,
            reinterpret_cast<InterfaceType*>(typeOf<XInterface>().get()->pType)->ppAllMembers[0],
            &answer, arguments, &exception);
        Any result = fromBinary(answer);
        if (exception)
            throwException(result);
        return result;
    }

    /// Calls own member `member` with native values (`result` null: none, or an attribute
    /// write); throws the callee's exception.
    void call(std::int32_t member, void* result, void** arguments)
    {
        const typelib_TypeDescription* description = _type->ppMembers[member];
        const CallShape shape(description, result != nullptr);
        char* scratch = static_cast<char*>(alloca(scratchSize(shape)));
        void** values = static_cast<void**>(alloca(sizeof(void*) * (shape.count + 1)));
        for (std::int32_t i = 0; i < shape.count; ++i)
        {
            values[i] = nextSlot(scratch, shape.parameters[i].pTypeRef);
            if (shape.parameters[i].bIn)
                kemo_type_copyAndConvertData(values[i], arguments[i], shape.parameters[i].pTypeRef,
                                             kvbov::nativeToBinary());
        }
        void* value = shape.returnType ? nextSlot(scratch, shape.returnType) : nullptr;
        kemo_Any thrown;
        kemo_Any* exception = &thrown;
        _binary->pDispatcher(_binary, description, value, values, &exception);
        for (std::int32_t i = 0; i < shape.count; ++i)
        {
            const typelib_MethodParameter& parameter = shape.parameters[i];
            if (!exception && parameter.bOut)
            {
                kemo_type_destructData(arguments[i], parameter.pTypeRef, kemopp_release);
                kemo_type_copyAndConvertData(arguments[i], values[i], parameter.pTypeRef,
                                             kvbov::binaryToNative());
            }
            if (!exception || parameter.bIn)
                kemo_type_destructData(values[i], parameter.pTypeRef, nullptr);
        }
        if (exception)
            throwException(fromBinary(thrown));
        if (value)
        {
            kemo_type_destructData(result, shape.returnType, kemopp_release);
            kemo_type_copyAndConvertData(result, value, shape.returnType, kvbov::binaryToNative());
            kemo_type_destructData(value, shape.returnType, nullptr);
        }
    }

private:
    /// A native copy of a binary any, which is destroyed.
    static Any fromBinary(kemo_Any& any)
    {
        Any result;
        kemo_any_destruct(result.raw(), kemopp_release);
        kemo_type_any_constructAndConvert(result.raw(), any.pData, any.pType,
                                          kvbov::binaryToNative());
        kemo_any_destruct(&any, nullptr);
        return result;
    }

    std::atomic<std::int32_t> _count{1};
    kemo_Interface* _binary;
    InterfaceType* _type;
    kvt_uString* _oid;
};

void freeNativeProxy(_kemo_ExtEnvironment*, void* proxy)
{
    delete dynamic_cast<ProxyCore*>(static_cast<XInterface*>(proxy));
}

template <typename I> class NativeProxy : public I, public ProxyCore
{
public:
    using ProxyCore::ProxyCore;
    Any queryInterface(const Type& type) override { return query(type); }
    void acquire() noexcept override { acquireProxy(this); }
    void release() noexcept override { releaseProxy(this); }
};

template <typename P>
XInterface* makeProxy(kemo_Interface* interface, InterfaceType* type, kvt_uString* oid)
{
    return new P(interface, type, oid);
}

// -- the glued interfaces ----------------------------------------------------------------------

using com::pelzeph::script::XInvocation;
using com::pelzeph::script::XTypeConverter;
using com::pelzeph::test::XTestObject;
using tzn::kemo::XAggregation;

class InterfaceProxy final : public NativeProxy<XInterface>
{
    using NativeProxy::NativeProxy;
};

class InvocationProxy final : public NativeProxy<XInvocation>
{
public:
    using NativeProxy::NativeProxy;
    Reference<XInterface> getIntrospection() override
    {
        Reference<XInterface> result;
        call(0, &result, nullptr);
        return result;
    }
    Any invoke(const UString& name, const Sequence<Any>& params, Sequence<std::int16_t>& indices,
               Sequence<Any>& outs) override
    {
        Any result;
        void* arguments[] = {in(name), in(params), &indices, &outs};
        call(1, &result, arguments);
        return result;
    }
    void setValue(const UString& name, const Any& value) override
    {
        void* arguments[] = {in(name), in(value)};
        call(2, nullptr, arguments);
    }
    Any getValue(const UString& name) override
    {
        Any result;
        void* arguments[] = {in(name)};
        call(3, &result, arguments);
        return result;
    }
};

void callInvocation(XInterface* object, std::int32_t member, void* result, void** arguments)
{
    auto* invocation = static_cast<XInvocation*>(object);
    switch (member)
    {
    case 0:
        *static_cast<Reference<XInterface>*>(result) = invocation->getIntrospection();
        break;
    case 1:
        *static_cast<Any*>(result) = invocation->invoke(
            at<UString>(arguments, 0), at<Sequence<Any>>(arguments, 1),
            at<Sequence<std::int16_t>>(arguments, 2), at<Sequence<Any>>(arguments, 3));
        break;
    case 2:
        invocation->setValue(at<UString>(arguments, 0), at<Any>(arguments, 1));
        break;
    default:
        *static_cast<Any*>(result) = invocation->getValue(at<UString>(arguments, 0));
    }
}

class ConverterProxy final : public NativeProxy<XTypeConverter>
{
public:
    using NativeProxy::NativeProxy;
    Any convertTo(const Any& from, const Type& type) override
    {
        Any result;
        void* arguments[] = {in(from), in(type)};
        call(0, &result, arguments);
        return result;
    }
};

void callConverter(XInterface* object, std::int32_t, void* result, void** arguments)
{
    *static_cast<Any*>(result) = static_cast<XTypeConverter*>(object)->convertTo(
        at<Any>(arguments, 0), at<Type>(arguments, 1));
}

class AggregationProxy final : public NativeProxy<XAggregation>
{
public:
    using NativeProxy::NativeProxy;
    void setDelegator(const Reference<XInterface>& delegator) override
    {
        void* arguments[] = {in(delegator)};
        call(0, nullptr, arguments);
    }
    Any queryAggregation(const Type& type) override
    {
        Any result;
        void* arguments[] = {in(type)};
        call(1, &result, arguments);
        return result;
    }
};

void callAggregation(XInterface* object, std::int32_t member, void* result, void** arguments)
{
    auto* aggregation = static_cast<XAggregation*>(object);
    if (member == 0)
        aggregation->setDelegator(at<Reference<XInterface>>(arguments, 0));
    else
        *static_cast<Any*>(result) = aggregation->queryAggregation(at<Type>(arguments, 0));
}

class TestObjectProxy final : public NativeProxy<XTestObject>
{
public:
    using NativeProxy::NativeProxy;
    double combine(std::int32_t value, double& inOut, UString& out, std::int32_t& count) override
    {
        double result = 0;
        void* arguments[] = {&value, &inOut, &out, &count};
        call(0, &result, arguments);
        return result;
    }
    Reference<XInterface> echo(const Reference<XInterface>& object) override
    {
        Reference<XInterface> result;
        void* arguments[] = {in(object)};
        call(1, &result, arguments);
        return result;
    }
    void fail(const UString& message) override
    {
        void* arguments[] = {in(message)};
        call(2, nullptr, arguments);
    }
    UString getName() override
    {
        UString result;
        call(3, &result, nullptr);
        return result;
    }
    void setName(const UString& name) override
    {
        void* arguments[] = {in(name)};
        call(3, nullptr, arguments);
    }
};

void callTestObject(XInterface* object, std::int32_t member, void* result, void** arguments)
{
    auto* test = static_cast<XTestObject*>(object);
    switch (member)
    {
    case 0:
        *static_cast<double*>(result) =
            test->combine(at<std::int32_t>(arguments, 0), at<double>(arguments, 1),
                          at<UString>(arguments, 2), at<std::int32_t>(arguments, 3));
        break;
    case 1:
        *static_cast<Reference<XInterface>*>(result) =
            test->echo(at<Reference<XInterface>>(arguments, 0));
        break;
    case 2:
        test->fail(at<UString>(arguments, 0));
        break;
    default:
        if (result)
            *static_cast<UString*>(result) = test->getName();
        else
            test->setName(at<UString>(arguments, 0));
    }
}

const Glue Glues[] = {
    {u"tzn.kemo.XInterface", nullptr, makeProxy<InterfaceProxy>},
    {u"com.pelzeph.script.XInvocation", callInvocation, makeProxy<InvocationProxy>},
    {u"com.pelzeph.script.XTypeConverter", callConverter, makeProxy<ConverterProxy>},
    {u"tzn.kemo.XAggregation", callAggregation, makeProxy<AggregationProxy>},
    {u"com.pelzeph.test.XTestObject", callTestObject, makeProxy<TestObjectProxy>},
};

const Glue* glueFor(const InterfaceType* type)
{
    const std::u16string_view name(type->aBase.pTypeName->buffer,
                                   static_cast<std::size_t>(type->aBase.pTypeName->length));
    for (const Glue& glue : Glues)
        if (glue.type == name)
            return &glue;
    return nullptr;
}

// -- the two mappings --------------------------------------------------------------------------

void mapInterface(_kemo_Mapping* mapping, void** result, void* source, InterfaceType* type);

_kemo_Mapping toBinary{[](_kemo_Mapping*) {}, [](_kemo_Mapping*) {}, mapInterface};
_kemo_Mapping toNative{[](_kemo_Mapping*) {}, [](_kemo_Mapping*) {}, mapInterface};

void mapInterface(_kemo_Mapping* mapping, void** result, void* source, InterfaceType* type)
{
    const bool binaryTarget = mapping == &toBinary;
    _kemo_ExtEnvironment* from = binaryTarget ? native() : binary();
    _kemo_ExtEnvironment* to = binaryTarget ? binary() : native();
    if (*result)
        to->releaseInterface(to, *result);
    *result = nullptr;
    const Glue* glue = source && type ? glueFor(type) : nullptr;
    if (!glue)
        return;
    kvt_uString* oid = nullptr;
    from->getObjectIdentifier(from, &oid, source);
    to->getRegisteredInterface(to, result, oid, type);
    if (!*result)
    {
        void* proxy =
            binaryTarget
                ? static_cast<void*>(newStub(static_cast<XInterface*>(source), type, oid, glue))
                : static_cast<void*>(
                      glue->makeProxy(static_cast<kemo_Interface*>(source), type, oid));
        to->registerProxyInterface(to, &proxy, binaryTarget ? freeStub : freeNativeProxy, oid,
                                   type);
        *result = proxy;
    }
    kvt_uString_release(oid);
}

// -- exceptions --------------------------------------------------------------------------------

// The exceptions C++ knows, each before its bases.
template <typename... E> struct Exceptions
{
    /// Throws `exception` as the first of the types named `name`; returns when none is.
    static void raise(const Any& exception, std::u16string_view name)
    {
        (..., (name == E::typeName ? throwAs<E>(exception) : void()));
    }
    template <typename T> [[noreturn]] static void throwAs(const Any& exception)
    {
        T thrown;
        exception.get(thrown);
        throw thrown;
    }
    /// The exception being handled, caught as the first type it is of.
    template <typename First, typename... Rest> static Any caught()
    {
        try
        {
            throw;
        }
        catch (const First& e)
        {
            return Any(e);
        }
        catch (...)
        {
            if constexpr (sizeof...(Rest) > 0)
                return caught<Rest...>();
            else
                throw;
        }
    }
    static Any current() { return caught<E...>(); }
};

using Known =
    Exceptions<tzn::kemo::DeploymentException, com::pelzeph::lang::IllegalArgumentException,
               tzn::kemo::RuntimeException, com::pelzeph::reflection::InvocationTargetException,
               com::pelzeph::connection::NoConnectException,
               com::pelzeph::connection::ConnectionSetupException, com::pelzeph::io::IOException,
               com::pelzeph::ucb::ContentCreationException, tzn::kemo::Exception>;

} // namespace

namespace kvbov
{

_kemo_Mapping* nativeToBinary() noexcept
{
    return &toBinary;
}

_kemo_Mapping* binaryToNative() noexcept
{
    return &toNative;
}

} // namespace kvbov

namespace kemopp
{

void throwException(const Any& exception)
{
    // The exception's own type, or the nearest of its bases that C++ knows.
    if (exception.getValueType().getTypeClass() == KEMO_TYPE_CLASS_EXCEPTION)
        for (auto* type = reinterpret_cast<typelib_CompoundTypeDescription*>(
                 exception.getValueType().get()->pType);
             type; type = type->pBaseTypeDescription)
            Known::raise(exception, Type(type->aBase.pWeakRef).getTypeName());
    throw tzn::kemo::RuntimeException(u"exception of unknown type");
}

Any currentException()
{
    try
    {
        return Known::current();
    }
    catch (const std::exception& e)
    {
        return Any(tzn::kemo::RuntimeException(kvt::UString::fromUtf8(e.what())));
    }
    catch (...)
    {
        return Any(tzn::kemo::RuntimeException(u"exception of unknown type"));
    }
}

} // namespace kemopp
