// The component model in C++: types, anys, sequences, references, the base interface and the
// base exceptions. Each value type is laid out as its binary form (kemo/binary.h), so values
// pass between native objects and binary records without conversion; only interfaces differ
// (C++ objects here, `kemo_Interface` records there).
//
// Native interfaces derive singly from `tzn::kemo::XInterface`, so an interface pointer is also
// the address of its XInterface; an any of an interface type holds that pointer. Each interface
// and struct names its model type in `typeName`, and an interface its base in `Base`.
//
// Threads: values are used by one thread at a time; references to one object may be held and
// released on any thread.
#pragma once

#include "platform/kemo/kemo/binary.h"
#include "platform/kemo/kvt/UString.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tzn::kemo
{
class XInterface;
}

extern "C"
{
    // The native environment's acquire, release and query (kemo_AcquireFunc and the others).
    KVBOV_API void kemopp_acquire(void* interface) noexcept;
    KVBOV_API void kemopp_release(void* interface) noexcept;
    KVBOV_API void* kemopp_queryInterface(void* interface,
                                          typelib_TypeDescriptionReference* type) noexcept;
    /// The standard text of a query that gave nothing: "unsatisfied query for interface of type
    /// <name>!", a new string.
    KVBOV_API kvt_uString*
    kemopp_unsatisfied_iquery_msg(typelib_TypeDescriptionReference* type) noexcept;
}

namespace kemopp
{

using kvt::UString;

/// A type of the model (one pointer: its reference record).
class Type
{
public:
    Type() noexcept : Type(*typelib_static_type_getByTypeClass(KEMO_TYPE_CLASS_VOID)) {}
    explicit Type(typelib_TypeDescriptionReference* type) noexcept : _type(type)
    {
        typelib_typedescriptionreference_acquire(_type);
    }
    /// The type of that name; void when there is none.
    explicit Type(std::u16string_view name) : Type()
    {
        const UString text(name);
        typelib_TypeDescriptionReference* found = nullptr;
        typelib_typedescriptionreference_getByName(&found, text.get());
        if (found)
        {
            typelib_typedescriptionreference_release(_type);
            _type = found;
        }
    }
    Type(const Type& other) noexcept : Type(other._type) {}
    Type& operator=(const Type& other) noexcept
    {
        typelib_typedescriptionreference_acquire(other._type);
        typelib_typedescriptionreference_release(_type);
        _type = other._type;
        return *this;
    }
    ~Type() { typelib_typedescriptionreference_release(_type); }

    typelib_TypeDescriptionReference* get() const noexcept { return _type; }
    kemo_TypeClass getTypeClass() const noexcept { return _type->eTypeClass; }
    std::u16string_view getTypeName() const noexcept
    {
        return {_type->pTypeName->buffer, static_cast<std::size_t>(_type->pTypeName->length)};
    }
    /// Whether a value of `other` may stand where this type is asked for.
    bool isAssignableFrom(const Type& other) const noexcept
    {
        return typelib_typedescriptionreference_isAssignableFrom(_type, other._type);
    }
    friend bool operator==(const Type& a, const Type& b) noexcept
    {
        return typelib_typedescriptionreference_equals(a._type, b._type);
    }

private:
    typelib_TypeDescriptionReference* _type;
};

template <typename I> class Reference;
template <typename T> class Sequence;
class Any;

namespace detail
{
// The model type name of each C++ type.
template <typename T> struct TypeName
{
    static std::u16string get() { return T::typeName; }
};
#define KEMOPP_TYPE_NAME(cpp, name)                                                                \
    template <> struct TypeName<cpp>                                                               \
    {                                                                                              \
        static std::u16string get()                                                                \
        {                                                                                          \
            return name;                                                                           \
        }                                                                                          \
    }
KEMOPP_TYPE_NAME(void, u"void");
KEMOPP_TYPE_NAME(bool, u"boolean");
KEMOPP_TYPE_NAME(std::int8_t, u"byte");
KEMOPP_TYPE_NAME(std::int16_t, u"short");
KEMOPP_TYPE_NAME(std::uint16_t, u"unsigned short");
KEMOPP_TYPE_NAME(std::int32_t, u"long");
KEMOPP_TYPE_NAME(std::uint32_t, u"unsigned long");
KEMOPP_TYPE_NAME(std::int64_t, u"hyper");
KEMOPP_TYPE_NAME(std::uint64_t, u"unsigned hyper");
KEMOPP_TYPE_NAME(double, u"double");
KEMOPP_TYPE_NAME(UString, u"string");
KEMOPP_TYPE_NAME(Type, u"type");
KEMOPP_TYPE_NAME(Any, u"any");
#undef KEMOPP_TYPE_NAME
template <typename E> struct TypeName<Sequence<E>>
{
    static std::u16string get() { return u"[]" + TypeName<E>::get(); }
};
template <typename I> struct TypeName<Reference<I>>
{
    static std::u16string get() { return TypeName<I>::get(); }
};
} // namespace detail

/// The model type of the C++ type T.
template <typename T> const Type& typeOf()
{
    static const Type type(detail::TypeName<T>::get());
    return type;
}

/// A value of any type (laid out as `kemo_Any`).
class Any
{
public:
    Any() noexcept { kemo_type_any_construct(&_any, nullptr, typeOf<void>().get(), nullptr); }
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Any>>>
    explicit Any(const T& value)
    {
        kemo_type_any_construct(&_any, const_cast<T*>(&value), typeOf<T>().get(), kemopp_acquire);
    }
    /// A copy of the value of `type` at `value`.
    Any(const void* value, const Type& type)
    {
        kemo_type_any_construct(&_any, const_cast<void*>(value), type.get(), kemopp_acquire);
    }
    Any(const Any& other) : Any(other._any.pData, Type(other._any.pType)) {}
    Any(Any&& other) noexcept : _any(other._any)
    {
        if (other._any.pData == &other._any.pReserved)
            _any.pData = &_any.pReserved;
        kemo_type_any_construct(&other._any, nullptr, typeOf<void>().get(), nullptr);
    }
    Any& operator=(const Any& other)
    {
        if (this != &other)
            kemo_type_any_assign(&_any, other._any.pData, other._any.pType, kemopp_acquire,
                                 kemopp_release);
        return *this;
    }
    Any& operator=(Any&& other) noexcept
    {
        if (this != &other)
        {
            this->~Any();
            new (this) Any(std::move(other));
        }
        return *this;
    }
    ~Any() { kemo_any_destruct(&_any, kemopp_release); }

    bool hasValue() const noexcept { return _any.pType->eTypeClass != KEMO_TYPE_CLASS_VOID; }
    Type getValueType() const noexcept { return Type(_any.pType); }
    const void* getValue() const noexcept { return _any.pData; }

    /// Assigns the value to `value` where the model allows it (kemo_type_assignData); false and
    /// `value` unchanged otherwise.
    template <typename T> bool get(T& value) const
    {
        return kemo_type_assignData(&value, typeOf<T>().get(), _any.pData, _any.pType,
                                    kemopp_queryInterface, kemopp_acquire, kemopp_release);
    }
    template <typename T> T getOr(T fallback) const
    {
        get(fallback);
        return fallback;
    }

    const kemo_Any* raw() const noexcept { return &_any; }
    kemo_Any* raw() noexcept { return &_any; }

private:
    kemo_Any _any;
};

/// A reference-counted array (one pointer: its `kemo_Sequence`); copies share the elements
/// until one is changed through `getArray`.
template <typename T> class Sequence
{
public:
    Sequence() noexcept : Sequence(nullptr, 0) {}
    explicit Sequence(std::int32_t length) : Sequence(nullptr, length) {}
    Sequence(const T* elements, std::int32_t length)
    {
        kemo_type_sequence_construct(&_sequence, type(), const_cast<T*>(elements), length,
                                     kemopp_acquire);
    }
    Sequence(std::initializer_list<T> elements)
        : Sequence(elements.begin(), static_cast<std::int32_t>(elements.size()))
    {
    }
    Sequence(const Sequence& other) noexcept
    {
        kemo_type_copyData(&_sequence, const_cast<kemo_Sequence**>(&other._sequence), type(),
                           kemopp_acquire);
    }
    Sequence& operator=(const Sequence& other) noexcept
    {
        Sequence copy(other);
        std::swap(_sequence, copy._sequence);
        return *this;
    }
    ~Sequence() { kemo_type_destructData(&_sequence, type(), kemopp_release); }

    std::int32_t getLength() const noexcept { return _sequence->nElements; }
    const T* begin() const noexcept { return reinterpret_cast<const T*>(_sequence->elements); }
    const T* end() const noexcept { return begin() + getLength(); }
    const T& operator[](std::int32_t index) const noexcept { return begin()[index]; }
    /// The elements to change (copied first when they are shared).
    T* getArray()
    {
        kemo_type_sequence_reference2One(&_sequence, type(), kemopp_acquire, kemopp_release);
        return reinterpret_cast<T*>(_sequence->elements);
    }
    friend bool operator==(const Sequence& a, const Sequence& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static typelib_TypeDescriptionReference* type() { return typeOf<Sequence<T>>().get(); }

    kemo_Sequence* _sequence;
};

} // namespace kemopp

namespace tzn::kemo
{

/// The base interface.
class KVBOV_API XInterface
{
public:
    static constexpr const char16_t* typeName = u"tzn.kemo.XInterface";
    virtual kemopp::Any queryInterface(const kemopp::Type& type) = 0;
    virtual void acquire() noexcept = 0;
    virtual void release() noexcept = 0;

protected:
    ~XInterface() = default;
};

} // namespace tzn::kemo

namespace kemopp
{

/// Whether two interfaces are of one object (the same answer to a query for XInterface).
KVBOV_API bool sameObject(tzn::kemo::XInterface* a, tzn::kemo::XInterface* b) noexcept;

/// A counted reference to an interface (one pointer: the interface).
template <typename I> class Reference
{
public:
    Reference() noexcept = default;
    Reference(I* interface) noexcept : _interface(interface)
    {
        if (_interface)
            _interface->acquire();
    }
    template <typename D, typename = std::enable_if_t<std::is_base_of_v<I, D>>>
    Reference(const Reference<D>& other) noexcept : Reference(static_cast<I*>(other.get()))
    {
    }
    Reference(const Reference& other) noexcept : Reference(other._interface) {}
    Reference(Reference&& other) noexcept : _interface(std::exchange(other._interface, nullptr)) {}
    Reference& operator=(Reference other) noexcept
    {
        std::swap(_interface, other._interface);
        return *this;
    }
    ~Reference()
    {
        if (_interface)
            _interface->release();
    }

    /// The interface I of `object`, or empty when it has none.
    static Reference query(tzn::kemo::XInterface* object)
    {
        Reference result;
        if (object)
            object->queryInterface(typeOf<I>()).get(result);
        return result;
    }
    template <typename J> static Reference query(const Reference<J>& object)
    {
        return query(object.get());
    }
    /// Takes over the caller's reference.
    static Reference adopt(I* interface) noexcept
    {
        Reference result;
        result._interface = interface;
        return result;
    }

    I* get() const noexcept { return _interface; }
    I* operator->() const noexcept { return _interface; }
    explicit operator bool() const noexcept { return _interface != nullptr; }
    bool is() const noexcept { return _interface != nullptr; }
    void clear() noexcept { Reference().swap(*this); }
    void swap(Reference& other) noexcept { std::swap(_interface, other._interface); }
    /// Gives up the reference without releasing it.
    I* detach() noexcept { return std::exchange(_interface, nullptr); }

    template <typename J> bool operator==(const Reference<J>& other) const noexcept
    {
        return sameObject(_interface, other.get());
    }

private:
    I* _interface = nullptr;
};

/// Throws the exception that `exception` holds as its C++ type (RuntimeException for types
/// this runtime does not know, and for an any that holds no exception).
[[noreturn]] KVBOV_API void throwException(const Any& exception);
/// The exception being handled as an any: a model exception as it is, anything else as a
/// RuntimeException with its text. Call it in a catch block.
KVBOV_API Any currentException();

} // namespace kemopp

namespace tzn::kemo
{

struct KVBOV_API Exception
{
    static constexpr const char16_t* typeName = u"tzn.kemo.Exception";
    Exception() = default;
    explicit Exception(kvt::UString message, kemopp::Reference<XInterface> context = {})
        : Message(std::move(message)), Context(std::move(context))
    {
    }
    kvt::UString Message;
    kemopp::Reference<XInterface> Context;
};

struct KVBOV_API RuntimeException : Exception
{
    static constexpr const char16_t* typeName = u"tzn.kemo.RuntimeException";
    using Exception::Exception;
};

struct KVBOV_API DeploymentException : RuntimeException
{
    static constexpr const char16_t* typeName = u"tzn.kemo.DeploymentException";
    using RuntimeException::RuntimeException;
};

} // namespace tzn::kemo
