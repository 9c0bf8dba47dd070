// Values of described types (the kemo_ data operations of kemo/binary.h): construction,
// destruction, copies (interfaces acquired or carried across a mapping), anys, sequences and
// the model's assignment with its widening conversions.

#include "platform/kemo/kemo/environment.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

using Type = typelib_TypeDescription;
using TypeRef = typelib_TypeDescriptionReference;

// Builds, copies, converts and destroys values whose layout is known just at run time, from a type
// description. The exported functions at the end are thin entries to construct, destruct, copy and
// setAny, which switch on the type class and call each other for nested values. A Copier travels
// through each copy and decides whether interfaces are acquired or mapped. Construct and copy
// write to uninitialised memory, while destruct leaves memory that must be built again before use.
// Sequences are shared by reference count, and small values of an any lie inside the any itself.
const typelib_CompoundTypeDescription* compound(const Type* type)
{
    return reinterpret_cast<const typelib_CompoundTypeDescription*>(type);
}

// Valid for sequence types alone, as the cast is unchecked. The first pType is the reference to
// the element type, the second its description; the result is borrowed.
const Type* elementOf(const Type* sequence)
{
    return reinterpret_cast<const typelib_IndirectTypeDescription*>(sequence)->pType->pType;
}

void acquireInterface(void* interface, kemo_AcquireFunc* acquire)
{
    if (!interface)
        return;
    // Without a callback the interface's own function is used, which requires that the pointer
    // really is a kemo_Interface; a caller with another kind of interface has to pass its
    // callback.
    if (acquire)
        acquire(interface);
    else
        static_cast<kemo_Interface*>(interface)->acquire(static_cast<kemo_Interface*>(interface));
}

void releaseInterface(void* interface, kemo_ReleaseFunc* release)
{
    if (!interface)
        return;
    if (release)
        release(interface);
    else
        static_cast<kemo_Interface*>(interface)->release(static_cast<kemo_Interface*>(interface));
}

/// How a copy treats the interfaces in a value: acquired as they are, or mapped.
struct Copier
{
    // Null means the interface's own acquire. Ignored when `mapping` is set.
    kemo_AcquireFunc* acquire = nullptr;
    // When set, interfaces are carried through this mapping, and sequences that may hold
    // interfaces are copied element by element.
    _kemo_Mapping* mapping = nullptr;

    // The destination is uninitialised, so it is nulled before the mapping gets to see it; a null
    // source then simply stays null.
    void interface(void** destination, void* source, const Type* type) const
    {
        *destination = nullptr;
        if (!mapping)
        {
            *destination = source;
            acquireInterface(source, acquire);
        }
        else if (source)
            mapping->mapInterface(
                mapping, destination, source,
                const_cast<typelib_InterfaceTypeDescription*>(
                    reinterpret_cast<const typelib_InterfaceTypeDescription*>(type)));
    }
};

// The starting count of 1 belongs to no user. Balanced references therefore bring it back to 1 and
// not to 0, and releaseSequence never passes this static object to std::free.
kemo_Sequence emptySequence{1, 0, {}}; // shared by every empty sequence; never freed

bool containsInterfaces(const Type* type)
{
    switch (type->eTypeClass)
    {
    case KEMO_TYPE_CLASS_INTERFACE:
    // The type of an any does not tell what it holds, so it is taken to hold an interface.
    case KEMO_TYPE_CLASS_ANY:
        return true;
    case KEMO_TYPE_CLASS_SEQUENCE:
        return containsInterfaces(elementOf(type));
    case KEMO_TYPE_CLASS_STRUCT:
    case KEMO_TYPE_CLASS_EXCEPTION:
        // Walks from the derived type up through its bases, as each description lists just its own
        // members.
        for (auto* c = compound(type); c; c = c->pBaseTypeDescription)
            for (std::int32_t i = 0; i < c->nMembers; ++i)
                if (containsInterfaces(c->ppTypeRefs[i]->pType))
                    return true;
        return false;
    default:
        return false;
    }
}

// These three call each other for nested values, hence the declarations ahead of their use.
// Construct and copy do not release what the target held before, so a live value must be
// destructed first.
void construct(void* value, const Type* type);
void destruct(void* value, const Type* type, kemo_ReleaseFunc* release);
void copy(void* destination, void* source, const Type* type, const Copier& copier);

// Returns a sequence with one reference for the caller. Its elements are raw memory: the caller
// must construct or copy into each of them before the sequence is released, because
// releaseSequence destructs them all.
kemo_Sequence* newSequence(std::int32_t length, const Type* element)
{
    if (length <= 0)
    {
        std::atomic_ref<std::int32_t>(emptySequence.nRefCount).fetch_add(1);
        return &emptySequence;
    }
    // Header plus elements: three elements of 4 bytes take 12 bytes after the header. An element
    // size of 0 is counted as 1. The casts come before the multiplication so that it is not done
    // in 32 bits.
    const std::size_t bytes =
        offsetof(kemo_Sequence, elements) +
        static_cast<std::size_t>(length) * static_cast<std::size_t>(std::max(element->nSize, 1));
    auto* sequence = static_cast<kemo_Sequence*>(std::malloc(bytes));
    // The result can thus be shorter than asked for, which is why the loops that fill a sequence
    // run to its nElements and not to the requested length.
    if (!sequence)
        return newSequence(0, element); // out of memory: empty rather than nothing
    sequence->nRefCount = 1;
    sequence->nElements = length;
    return sequence;
}

void* elementAt(kemo_Sequence* sequence, const Type* element, std::int32_t index)
{
    // The index is not checked. It is widened before multiplying, since 300,000,000 elements of 16
    // bytes need an offset of 4,800,000,000, more than 32 bits hold.
    return sequence->elements + static_cast<std::ptrdiff_t>(index) * element->nSize;
}

void releaseSequence(kemo_Sequence* sequence, const Type* element, kemo_ReleaseFunc* release)
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference. Other holders leave the elements untouched.
    if (std::atomic_ref<std::int32_t>(sequence->nRefCount).fetch_sub(1) != 1)
        return;
    for (std::int32_t i = 0; i < sequence->nElements; ++i)
        destruct(elementAt(sequence, element, i), element, release);
    std::free(sequence);
}

/// An any of `type` with a copy of `source` (default value when null), uninitialised before.
void setAny(kemo_Any* any, void* source, TypeRef* type, const Copier& copier)
{
    // Goes on with the inner value and its type, so an any never directly holds another any. A
    // null source gives a void any.
    if (type->eTypeClass == KEMO_TYPE_CLASS_ANY)
    {
        // An any in an any is flattened.
        auto* inner = static_cast<kemo_Any*>(source);
        setAny(any, inner ? inner->pData : nullptr,
               inner ? inner->pType : *typelib_static_type_getByTypeClass(KEMO_TYPE_CLASS_VOID),
               copier);
        return;
    }
    const Type* description = type->pType;
    any->pReserved = nullptr;
    // A value no larger than a pointer is stored in pReserved itself. With 8-byte pointers, a
    // 4-byte integer stays inside the any while a 24-byte struct gets its own block.
    any->pData = &any->pReserved;
    if (description->nSize > static_cast<std::int32_t>(sizeof(void*)))
        any->pData = std::malloc(static_cast<std::size_t>(description->nSize));
    if (!any->pData)
    {
        // Out of memory: a void any rather than nothing.
        any->pData = &any->pReserved;
        type = *typelib_static_type_getByTypeClass(KEMO_TYPE_CLASS_VOID);
        description = type->pType;
    }
    any->pType = type;
    // The any owns one reference to its type, which destructAny gives back.
    typelib_typedescriptionreference_acquire(type);
    if (source)
        copy(any->pData, source, description, copier);
    else
        construct(any->pData, description);
}

// The type is released last because its description is needed to destroy the value. The memory is
// left as it is, so the any must be constructed again before further use.
void destructAny(kemo_Any* any, kemo_ReleaseFunc* release)
{
    destruct(any->pData, any->pType->pType, release);
    if (any->pData != &any->pReserved)
        std::free(any->pData);
    typelib_typedescriptionreference_release(any->pType);
}

/// Moves an any into uninitialised memory (its value may sit inside it).
void moveAny(kemo_Any* destination, kemo_Any* source)
{
    *destination = *source;
    // A plain copy would leave pData pointing into the source, so it is turned to the
    // destination's own pReserved. Ownership moves too: the source must not be destructed
    // afterwards.
    if (source->pData == &source->pReserved)
        destination->pData = &destination->pReserved;
}

void construct(void* value, const Type* type)
{
    switch (type->eTypeClass)
    {
    case KEMO_TYPE_CLASS_VOID:
        break;
    // A type value is never null; its default is the void type, with a reference of its own.
    case KEMO_TYPE_CLASS_TYPE:
        *static_cast<TypeRef**>(value) = *typelib_static_type_getByTypeClass(KEMO_TYPE_CLASS_VOID);
        typelib_typedescriptionreference_acquire(*static_cast<TypeRef**>(value));
        break;
    case KEMO_TYPE_CLASS_ANY:
        setAny(static_cast<kemo_Any*>(value), nullptr,
               *typelib_static_type_getByTypeClass(KEMO_TYPE_CLASS_VOID), Copier{});
        break;
    // An empty sequence is the shared object and not a null pointer, so copy and releaseSequence
    // can read the count without a check.
    case KEMO_TYPE_CLASS_SEQUENCE:
        *static_cast<kemo_Sequence**>(value) = newSequence(0, elementOf(type));
        break;
    case KEMO_TYPE_CLASS_STRUCT:
    case KEMO_TYPE_CLASS_EXCEPTION:
        // Member offsets count from the start of the whole value, for base members too, so `value`
        // stays the same while the loop climbs to the bases.
        for (auto* c = compound(type); c; c = c->pBaseTypeDescription)
            for (std::int32_t i = 0; i < c->nMembers; ++i)
                construct(static_cast<char*>(value) + c->pMemberOffsets[i],
                          c->ppTypeRefs[i]->pType);
        break;
    default: // numbers, strings (null: empty) and interfaces (null: none)
        std::memset(value, 0, static_cast<std::size_t>(type->nSize));
    }
}

// Gives back what construct or copy took. Numbers and the other plain classes own nothing and fall
// to the default.
void destruct(void* value, const Type* type, kemo_ReleaseFunc* release)
{
    switch (type->eTypeClass)
    {
    case KEMO_TYPE_CLASS_STRING:
        kvt_uString_release(*static_cast<kvt_uString**>(value));
        break;
    case KEMO_TYPE_CLASS_TYPE:
        typelib_typedescriptionreference_release(*static_cast<TypeRef**>(value));
        break;
    case KEMO_TYPE_CLASS_ANY:
        destructAny(static_cast<kemo_Any*>(value), release);
        break;
    case KEMO_TYPE_CLASS_SEQUENCE:
        releaseSequence(*static_cast<kemo_Sequence**>(value), elementOf(type), release);
        break;
    case KEMO_TYPE_CLASS_STRUCT:
    case KEMO_TYPE_CLASS_EXCEPTION:
        for (auto* c = compound(type); c; c = c->pBaseTypeDescription)
            for (std::int32_t i = 0; i < c->nMembers; ++i)
                destruct(static_cast<char*>(value) + c->pMemberOffsets[i], c->ppTypeRefs[i]->pType,
                         release);
        break;
    case KEMO_TYPE_CLASS_INTERFACE:
        releaseInterface(*static_cast<void**>(value), release);
        break;
    default:
        break;
    }
}

void copy(void* destination, void* source, const Type* type, const Copier& copier)
{
    switch (type->eTypeClass)
    {
    case KEMO_TYPE_CLASS_STRING:
        *static_cast<kvt_uString**>(destination) = *static_cast<kvt_uString**>(source);
        // Strings are shared: the copy is the same pointer with one more reference.
        kvt_uString_acquire(*static_cast<kvt_uString**>(destination));
        break;
    case KEMO_TYPE_CLASS_TYPE:
        *static_cast<TypeRef**>(destination) = *static_cast<TypeRef**>(source);
        typelib_typedescriptionreference_acquire(*static_cast<TypeRef**>(destination));
        break;
    case KEMO_TYPE_CLASS_ANY:
    {
        auto* any = static_cast<kemo_Any*>(source);
        // Uses the type stored in the source any, not `type`, which says no more than that this is
        // an any.
        setAny(static_cast<kemo_Any*>(destination), any->pData, any->pType, copier);
        break;
    }
    case KEMO_TYPE_CLASS_SEQUENCE:
    {
        kemo_Sequence* sequence = *static_cast<kemo_Sequence**>(source);
        const Type* element = elementOf(type);
        // Without a mapping even a sequence of interfaces is shared, and its interfaces are not
        // acquired again: the sequence holds them until its last reference goes.
        if (!copier.mapping || !containsInterfaces(element))
        {
            // Elements without interfaces are the same on both sides: shared.
            std::atomic_ref<std::int32_t>(sequence->nRefCount).fetch_add(1);
            *static_cast<kemo_Sequence**>(destination) = sequence;
            break;
        }
        // Mapped interfaces differ from the originals, so the result needs elements of its own.
        // Nested sequences come back through copy and are decided in the same way.
        kemo_Sequence* result = newSequence(sequence->nElements, element);
        for (std::int32_t i = 0; i < result->nElements; ++i)
            copy(elementAt(result, element, i), elementAt(sequence, element, i), element, copier);
        *static_cast<kemo_Sequence**>(destination) = result;
        break;
    }
    case KEMO_TYPE_CLASS_STRUCT:
    case KEMO_TYPE_CLASS_EXCEPTION:
        for (auto* c = compound(type); c; c = c->pBaseTypeDescription)
            for (std::int32_t i = 0; i < c->nMembers; ++i)
                copy(static_cast<char*>(destination) + c->pMemberOffsets[i],
                     static_cast<char*>(source) + c->pMemberOffsets[i], c->ppTypeRefs[i]->pType,
                     copier);
        break;
    case KEMO_TYPE_CLASS_INTERFACE:
        copier.interface(static_cast<void**>(destination), *static_cast<void**>(source), type);
        break;
    default:
        std::memcpy(destination, source, static_cast<std::size_t>(type->nSize));
    }
}

bool isSigned(kemo_TypeClass c)
{
    // Byte counts as signed here. Boolean, char and enum are in neither this list nor the unsigned
    // one, so widen refuses them as source and as target.
    return c == KEMO_TYPE_CLASS_BYTE || c == KEMO_TYPE_CLASS_SHORT || c == KEMO_TYPE_CLASS_LONG ||
           c == KEMO_TYPE_CLASS_HYPER;
}

bool isUnsigned(kemo_TypeClass c)
{
    return c == KEMO_TYPE_CLASS_UNSIGNED_SHORT || c == KEMO_TYPE_CLASS_UNSIGNED_LONG ||
           c == KEMO_TYPE_CLASS_UNSIGNED_HYPER;
}

/// Converts an integer to a wider integer or to a double where no value can change.
bool widen(void* destination, const Type* to, const void* source, const Type* from)
{
    const kemo_TypeClass f = from->eTypeClass;
    const kemo_TypeClass t = to->eTypeClass;
    if (!isSigned(f) && !isUnsigned(f))
        return false;
    // Wide enough for each source type accepted below: an unsigned 4294967295 stays positive, and
    // a negative byte or short keeps its sign.
    std::int64_t value = 0;
    switch (f)
    {
    case KEMO_TYPE_CLASS_BYTE:
        value = *static_cast<const std::int8_t*>(source);
        break;
    case KEMO_TYPE_CLASS_SHORT:
        value = *static_cast<const std::int16_t*>(source);
        break;
    case KEMO_TYPE_CLASS_UNSIGNED_SHORT:
        value = *static_cast<const std::uint16_t*>(source);
        break;
    case KEMO_TYPE_CLASS_LONG:
        value = *static_cast<const std::int32_t*>(source);
        break;
    case KEMO_TYPE_CLASS_UNSIGNED_LONG:
        value = *static_cast<const std::uint32_t*>(source);
        break;
    default: // 64 bits: widen to nothing but themselves
        return false;
    }
    // A double has 53 bits of precision, so integers of up to 32 bits convert exactly. Float is
    // not accepted as a target, as it cannot hold them all.
    if (t == KEMO_TYPE_CLASS_DOUBLE)
    {
        *static_cast<double*>(destination) = static_cast<double>(value);
        return true;
    }
    // Wider of the same signedness, or signed and wider than an unsigned source.
    const bool fits = to->nSize > from->nSize && (isSigned(t) || (isUnsigned(t) && isUnsigned(f)));
    if (!fits)
        return false;
    // Takes the low bytes of the 64-bit value, which come first in memory. For -2 and a 4-byte
    // target these are fe ff ff ff, again -2.
    std::memcpy(destination, &value, static_cast<std::size_t>(to->nSize)); // little endian
    return true;
}

} // namespace

extern "C"
{

    // `value` must be uninitialised memory or already destructed, since nothing in it is released.
    KVBOV_API void kemo_type_constructData(void* value, TypeRef* type) noexcept
    {
        construct(value, type->pType);
    }

    KVBOV_API void kemo_type_destructData(void* value, TypeRef* type,
                                          kemo_ReleaseFunc* release) noexcept
    {
        destruct(value, type->pType, release);
    }

    KVBOV_API void kemo_type_copyData(void* destination, void* source, TypeRef* type,
                                      kemo_AcquireFunc* acquire) noexcept
    {
        // Without a mapping, interfaces stay the same objects and gain a reference through
        // `acquire`.
        copy(destination, source, type->pType, Copier{acquire, nullptr});
    }

    // Takes the full description, where kemo_type_copyAndConvertData takes a reference to it; the
    // work is the same.
    KVBOV_API void kemo_copyAndConvertData(void* destination, void* source, Type* type,
                                           _kemo_Mapping* mapping) noexcept
    {
        copy(destination, source, type, Copier{nullptr, mapping});
    }

    KVBOV_API void kemo_type_copyAndConvertData(void* destination, void* source, TypeRef* type,
                                                _kemo_Mapping* mapping) noexcept
    {
        copy(destination, source, type->pType, Copier{nullptr, mapping});
    }

    // Does not release an earlier value of `destination`; kemo_type_any_assign is the one for an
    // any already in use.
    KVBOV_API void kemo_type_any_construct(kemo_Any* destination, void* source, TypeRef* type,
                                           kemo_AcquireFunc* acquire) noexcept
    {
        setAny(destination, source, type, Copier{acquire, nullptr});
    }

    KVBOV_API void kemo_type_any_constructAndConvert(kemo_Any* destination, void* source,
                                                     TypeRef* type, _kemo_Mapping* mapping) noexcept
    {
        // A null `source` gives the default value of `type`, and the mapping is then not used.
        setAny(destination, source, type, Copier{nullptr, mapping});
    }

    KVBOV_API void kemo_any_destruct(kemo_Any* any, kemo_ReleaseFunc* release) noexcept
    {
        destructAny(any, release);
    }

    KVBOV_API void kemo_type_any_assign(kemo_Any* destination, void* source, TypeRef* type,
                                        kemo_AcquireFunc* acquire,
                                        kemo_ReleaseFunc* release) noexcept
    {
        // Built before the old value is destroyed, because `source` may point into `destination`,
        // for instance at its own pData.
        kemo_Any fresh;
        setAny(&fresh, source, type, Copier{acquire, nullptr});
        destructAny(destination, release);
        moveAny(destination, &fresh);
    }

    KVBOV_API kemo_Bool kemo_type_assignData(void* destination, TypeRef* destinationType,
                                             void* source, TypeRef* sourceType,
                                             kemo_QueryInterfaceFunc* query,
                                             kemo_AcquireFunc* acquire,
                                             kemo_ReleaseFunc* release) noexcept
    {
        const Type* to = destinationType->pType;
        const Type* from = sourceType->pType;
        // Tested before the source's class, so assigning to an any always succeeds, and a source
        // any is flattened by setAny.
        if (to->eTypeClass == KEMO_TYPE_CLASS_ANY)
        {
            kemo_type_any_assign(static_cast<kemo_Any*>(destination), source, sourceType, acquire,
                                 release);
            return 1;
        }
        if (from->eTypeClass == KEMO_TYPE_CLASS_ANY)
        {
            auto* any = static_cast<kemo_Any*>(source);
            // Retries with the value inside the any. A void any ends in widen and gives 0 for
            // targets such as numbers, strings or interfaces.
            return kemo_type_assignData(destination, destinationType, any->pData, any->pType, query,
                                        acquire, release);
        }
        const bool compound = (to->eTypeClass == KEMO_TYPE_CLASS_STRUCT ||
                               to->eTypeClass == KEMO_TYPE_CLASS_EXCEPTION) &&
                              from->eTypeClass == to->eTypeClass;
        if (typelib_typedescriptionreference_equals(destinationType, sourceType) ||
            (compound &&
             typelib_typedescriptionreference_isAssignableFrom(destinationType, sourceType)))
        {
            // A derived struct's base part is laid out as the base: copied as one.
            if (destination != source)
            {
                destruct(destination, to, release);
                copy(destination, source, to, Copier{acquire, nullptr});
            }
            return 1;
        }
        if (to->eTypeClass == KEMO_TYPE_CLASS_INTERFACE &&
            from->eTypeClass == KEMO_TYPE_CLASS_INTERFACE)
        {
            void* interface = *static_cast<void**>(source);
            void* found = nullptr;
            // A null interface is assignable to each interface type without a query. A derived
            // interface serves as its base unchanged, so one more reference is enough.
            if (!interface ||
                typelib_typedescriptionreference_isAssignableFrom(destinationType, sourceType))
            {
                acquireInterface(interface, acquire);
                found = interface;
            }
            else
            {
                // The pointer that the query returns is stored without a further acquire, so it
                // must come with its own reference.
                found = query ? query(interface, destinationType) : nullptr;
                // Returns before the destination is touched, so a failed query leaves the old
                // interface in place.
                if (!found)
                    return 0;
            }
            // The old interface goes after the new one is held; if both are the same object, its
            // count cannot reach zero in between.
            releaseInterface(*static_cast<void**>(destination), release);
            *static_cast<void**>(destination) = found;
            return 1;
        }
        // The remaining pairs succeed just for integers that widen without loss. These own
        // nothing, so the destination needs no destruct, and on failure it is unchanged.
        return widen(destination, to, source, from);
    }

    KVBOV_API void kemo_type_sequence_construct(kemo_Sequence** result, TypeRef* type,
                                                void* elements, int32_t length,
                                                kemo_AcquireFunc* acquire) noexcept
    {
        // `type` is the type of the sequence, not of its elements.
        const Type* element = elementOf(type->pType);
        *result = newSequence(length, element);
        // Copies from `elements`, or gives each element its default value when that is null. A
        // length of zero or less yields the shared empty sequence, and the loop does not run.
        for (std::int32_t i = 0; i < (*result)->nElements; ++i)
        {
            void* at = elementAt(*result, element, i);
            if (elements)
                copy(at,
                     static_cast<char*>(elements) + static_cast<std::ptrdiff_t>(i) * element->nSize,
                     element, Copier{acquire, nullptr});
            else
                construct(at, element);
        }
    }

    KVBOV_API void kemo_type_sequence_reference2One(kemo_Sequence** sequence, TypeRef* type,
                                                    kemo_AcquireFunc* acquire,
                                                    kemo_ReleaseFunc* release) noexcept
    {
        kemo_Sequence* shared = *sequence;
        // An empty sequence has no elements to write to, so it may stay shared, and a count of 1
        // means the caller is already the sole holder.
        if (shared->nElements == 0 || std::atomic_ref<std::int32_t>(shared->nRefCount).load() == 1)
            return;
        kemo_type_sequence_construct(sequence, type, shared->elements, shared->nElements, acquire);
        // Must follow the copy, which reads from the old sequence. If the other holders let go in
        // the meantime, this call destroys it.
        releaseSequence(shared, elementOf(type->pType), release);
    }

} // extern "C"
