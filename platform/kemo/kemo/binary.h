/*
 * The component model's binary form: type descriptions, values (anys, sequences) and the
 * binary interface record, with the operations on values of any described type.
 *
 * Types. Every type has one reference record (`typelib_TypeDescriptionReference`) and one
 * description; both live as long as the process, so their counts never free them. A type is
 * found by name: the simple types ("void", "boolean", "byte", "short", "unsigned short",
 * "long", "unsigned long", "hyper", "unsigned hyper", "double", "string", "type", "any"),
 * sequences ("[]" and the element's name) and the structs, exceptions and interfaces of the
 * runtime's table. An interface lists its own members and all members, its base's first; a
 * member's position is its index among all members (queryInterface 0, acquire 1, release 2).
 *
 * Values lie in memory as a C++ compiler lays out the matching types: a string is a
 * `kvt_uString*` (null: empty), a type a reference record pointer, a sequence a `kemo_Sequence*`
 * (never null), an interface a pointer (null: none), a struct its members in order after its
 * base's. Binary interfaces are `kemo_Interface` records; native ones (the "mscx" environment)
 * are C++ objects: operations that acquire or release interfaces take the functions to do it
 * with, null meaning the binary record's own entries.
 *
 * Results go to the slot given; uninitialised memory is named so. Nothing here throws.
 * Threads: any thread; a value is used by one thread at a time unless it is shared read-only.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KEMO_BINARY_H
#define TARVELDESK_PLATFORM_KEMO_KEMO_BINARY_H

#include "platform/kemo/kvt/ustring.h"

KVBOV_BEGIN_DECLS

typedef uint8_t kemo_Bool;

typedef enum kemo_TypeClass
{
    KEMO_TYPE_CLASS_VOID,
    KEMO_TYPE_CLASS_BOOLEAN,
    KEMO_TYPE_CLASS_BYTE,
    KEMO_TYPE_CLASS_SHORT,
    KEMO_TYPE_CLASS_UNSIGNED_SHORT,
    KEMO_TYPE_CLASS_LONG,
    KEMO_TYPE_CLASS_UNSIGNED_LONG,
    KEMO_TYPE_CLASS_HYPER,
    KEMO_TYPE_CLASS_UNSIGNED_HYPER,
    KEMO_TYPE_CLASS_DOUBLE,
    KEMO_TYPE_CLASS_STRING,
    KEMO_TYPE_CLASS_TYPE,
    KEMO_TYPE_CLASS_ANY,
    KEMO_TYPE_CLASS_SEQUENCE,
    KEMO_TYPE_CLASS_STRUCT,
    KEMO_TYPE_CLASS_EXCEPTION,
    KEMO_TYPE_CLASS_INTERFACE,
    KEMO_TYPE_CLASS_INTERFACE_METHOD,
    KEMO_TYPE_CLASS_INTERFACE_ATTRIBUTE
} kemo_TypeClass;

struct typelib_TypeDescription;

typedef struct typelib_TypeDescriptionReference
{
    int32_t nRefCount;
    kemo_TypeClass eTypeClass;
    kvt_uString* pTypeName;
    struct typelib_TypeDescription* pType;
} typelib_TypeDescriptionReference;

typedef struct typelib_TypeDescription
{
    int32_t nRefCount;
    kemo_TypeClass eTypeClass;
    kvt_uString* pTypeName;
    int32_t nSize;
    int32_t nAlignment;
    kemo_Bool bComplete;
    typelib_TypeDescriptionReference* pWeakRef;
} typelib_TypeDescription;

/* A sequence: its element type. */
typedef struct typelib_IndirectTypeDescription
{
    typelib_TypeDescription aBase;
    typelib_TypeDescriptionReference* pType;
} typelib_IndirectTypeDescription;

/* A struct or exception: its base (or null) and its own members. */
typedef struct typelib_CompoundTypeDescription
{
    typelib_TypeDescription aBase;
    struct typelib_CompoundTypeDescription* pBaseTypeDescription;
    int32_t nMembers;
    int32_t* pMemberOffsets;
    typelib_TypeDescriptionReference** ppTypeRefs;
    kvt_uString** ppMemberNames;
} typelib_CompoundTypeDescription;

struct typelib_InterfaceTypeDescription;

typedef struct typelib_InterfaceMemberTypeDescription
{
    typelib_TypeDescription aBase; /* its name: "<interface>::<member>" */
    int32_t nPosition;
    kvt_uString* pMemberName;
    struct typelib_InterfaceTypeDescription* pInterface;
} typelib_InterfaceMemberTypeDescription;

typedef struct typelib_MethodParameter
{
    kvt_uString* pName;
    typelib_TypeDescriptionReference* pTypeRef;
    kemo_Bool bIn;
    kemo_Bool bOut;
} typelib_MethodParameter;

typedef struct typelib_InterfaceMethodTypeDescription
{
    typelib_InterfaceMemberTypeDescription aBase;
    typelib_TypeDescriptionReference* pReturnTypeRef;
    int32_t nParams;
    typelib_MethodParameter* pParams;
} typelib_InterfaceMethodTypeDescription;

typedef struct typelib_InterfaceAttributeTypeDescription
{
    typelib_InterfaceMemberTypeDescription aBase;
    kemo_Bool bReadOnly;
    typelib_TypeDescriptionReference* pAttributeTypeRef;
} typelib_InterfaceAttributeTypeDescription;

typedef struct typelib_InterfaceTypeDescription
{
    typelib_TypeDescription aBase;
    struct typelib_InterfaceTypeDescription* pBaseTypeDescription;
    int32_t nMembers;
    typelib_TypeDescription** ppMembers;
    int32_t nAllMembers;
    typelib_TypeDescription** ppAllMembers;
} typelib_InterfaceTypeDescription;

/* The counts of descriptions and references (kept for the form; they are never freed). */
KVBOV_API void typelib_typedescription_acquire(typelib_TypeDescription* type) KVBOV_NOEXCEPT;
KVBOV_API void typelib_typedescription_release(typelib_TypeDescription* type) KVBOV_NOEXCEPT;
KVBOV_API void
typelib_typedescriptionreference_acquire(typelib_TypeDescriptionReference* type) KVBOV_NOEXCEPT;
KVBOV_API void
typelib_typedescriptionreference_release(typelib_TypeDescriptionReference* type) KVBOV_NOEXCEPT;
/* Completes *type in place; every description of this runtime is complete. 0 for null. */
KVBOV_API kemo_Bool typelib_typedescription_complete(typelib_TypeDescription** type) KVBOV_NOEXCEPT;
/* The description or reference of the type named `name` (borrowed) into *result (what was there
 * is released): null when there is no such type. */
KVBOV_API void typelib_typedescription_getByName(typelib_TypeDescription** result,
                                                 const kvt_uString* name) KVBOV_NOEXCEPT;
KVBOV_API void typelib_typedescriptionreference_getByName(typelib_TypeDescriptionReference** result,
                                                          const kvt_uString* name) KVBOV_NOEXCEPT;
KVBOV_API void typelib_typedescriptionreference_getDescription(
    typelib_TypeDescription** result, typelib_TypeDescriptionReference* type) KVBOV_NOEXCEPT;
/* The slot of the reference of a simple type (void to any); null for other classes. */
KVBOV_API typelib_TypeDescriptionReference**
typelib_static_type_getByTypeClass(kemo_TypeClass typeClass) KVBOV_NOEXCEPT;
/* Whether the types are one (the same record or the same name). */
KVBOV_API kemo_Bool
typelib_typedescriptionreference_equals(const typelib_TypeDescriptionReference* a,
                                        const typelib_TypeDescriptionReference* b) KVBOV_NOEXCEPT;
/* Whether a value of `from` may stand where `assignable` is asked for: the same type, or a
 * struct, exception or interface that derives from it. */
KVBOV_API kemo_Bool typelib_typedescriptionreference_isAssignableFrom(
    typelib_TypeDescriptionReference* assignable,
    typelib_TypeDescriptionReference* from) KVBOV_NOEXCEPT;

/* An any: its type (acquired) and its value; `pData` points into `pReserved` for values of
 * pointer size or less (interfaces among them), else to memory of the any's own. */
typedef struct kemo_Any
{
    typelib_TypeDescriptionReference* pType;
    void* pData;
    void* pReserved;
} kemo_Any;

/* A sequence: a count of references and `nElements` elements laid out at `elements`. */
typedef struct kemo_Sequence
{
    int32_t nRefCount;
    int32_t nElements;
    char elements[8];
} kemo_Sequence;

/* The binary interface record. The dispatcher runs the member `memberType` (a method or an
 * attribute of the interface, or of one of its bases) with the return slot (uninitialised; null
 * for void, and for an attribute write) and the argument slots (in: initialised and left as
 * they are; in-out: initialised, assigned; pure out: uninitialised, constructed). On success
 * it sets *exception to null; on failure it constructs the exception into **exception and
 * writes neither the return slot nor any out argument. */
typedef struct kemo_Interface
{
    void (*acquire)(struct kemo_Interface* self);
    void (*release)(struct kemo_Interface* self);
    void (*pDispatcher)(struct kemo_Interface* self, const typelib_TypeDescription* memberType,
                        void* returnValue, void* arguments[], kemo_Any** exception);
} kemo_Interface;

typedef void kemo_AcquireFunc(void* interface);
typedef void kemo_ReleaseFunc(void* interface);
/* The interface of `type` that `interface` offers, acquired, or null. */
typedef void* kemo_QueryInterfaceFunc(void* interface, typelib_TypeDescriptionReference* type);

struct _kemo_Mapping;

/* Default values: zeros, empty strings and sequences, void, null interfaces. */
KVBOV_API void kemo_type_constructData(void* value,
                                       typelib_TypeDescriptionReference* type) KVBOV_NOEXCEPT;
KVBOV_API void kemo_type_destructData(void* value, typelib_TypeDescriptionReference* type,
                                      kemo_ReleaseFunc* release) KVBOV_NOEXCEPT;
/* Constructs a copy of `source` in the uninitialised `destination`. */
KVBOV_API void kemo_type_copyData(void* destination, void* source,
                                  typelib_TypeDescriptionReference* type,
                                  kemo_AcquireFunc* acquire) KVBOV_NOEXCEPT;
/* The same, with every interface in the value carried across `mapping` (one that does not map
 * becomes null). */
KVBOV_API void kemo_copyAndConvertData(void* destination, void* source,
                                       typelib_TypeDescription* type,
                                       struct _kemo_Mapping* mapping) KVBOV_NOEXCEPT;
KVBOV_API void kemo_type_copyAndConvertData(void* destination, void* source,
                                            typelib_TypeDescriptionReference* type,
                                            struct _kemo_Mapping* mapping) KVBOV_NOEXCEPT;

/* Constructs an any of `type` in the uninitialised `destination`: a copy of `source`, or the
 * default value when it is null. */
KVBOV_API void kemo_type_any_construct(kemo_Any* destination, void* source,
                                       typelib_TypeDescriptionReference* type,
                                       kemo_AcquireFunc* acquire) KVBOV_NOEXCEPT;
KVBOV_API void kemo_type_any_constructAndConvert(kemo_Any* destination, void* source,
                                                 typelib_TypeDescriptionReference* type,
                                                 struct _kemo_Mapping* mapping) KVBOV_NOEXCEPT;
KVBOV_API void kemo_any_destruct(kemo_Any* any, kemo_ReleaseFunc* release) KVBOV_NOEXCEPT;
/* Replaces the value of the initialised any `destination` by a copy of `source` of `type`. */
KVBOV_API void kemo_type_any_assign(kemo_Any* destination, void* source,
                                    typelib_TypeDescriptionReference* type,
                                    kemo_AcquireFunc* acquire,
                                    kemo_ReleaseFunc* release) KVBOV_NOEXCEPT;
/*
 * Assigns `source` of `sourceType` to the initialised `destination` of `destinationType` where
 * the model allows it, and says whether it did: any from anything, anything from an any that
 * holds an assignable value, the same type, an integer or double from a narrower integer, a
 * struct or exception from one derived from it, an interface from a derived one or from one
 * that `query` (null: none) turns into the type asked for. On false nothing changed.
 */
KVBOV_API kemo_Bool kemo_type_assignData(void* destination,
                                         typelib_TypeDescriptionReference* destinationType,
                                         void* source, typelib_TypeDescriptionReference* sourceType,
                                         kemo_QueryInterfaceFunc* query, kemo_AcquireFunc* acquire,
                                         kemo_ReleaseFunc* release) KVBOV_NOEXCEPT;

/* A new sequence of `type` in *result (uninitialised) with copies of the `length` elements at
 * `elements`, or default elements when that is null. */
KVBOV_API void kemo_type_sequence_construct(kemo_Sequence** result,
                                            typelib_TypeDescriptionReference* type, void* elements,
                                            int32_t length,
                                            kemo_AcquireFunc* acquire) KVBOV_NOEXCEPT;
/* Makes *sequence the only holder of its elements (copying them when it is shared). */
KVBOV_API void kemo_type_sequence_reference2One(kemo_Sequence** sequence,
                                                typelib_TypeDescriptionReference* type,
                                                kemo_AcquireFunc* acquire,
                                                kemo_ReleaseFunc* release) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KEMO_BINARY_H */
