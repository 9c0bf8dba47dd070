/*
 * Environments and mappings of the component model.
 *
 * An environment record stands for one kind of object ("kemo": binary interface records;
 * "mscx": native C++ objects) with an optional purpose ("kemo:affine"), whose objects may be
 * called only as the purpose allows. A purpose environment is made by the library
 * "<purpose>_kemo_kemo.so" beside the runtime: `kemo_getEnvironment` loads it and calls its
 * `kemo_initEnvironment` with the new record; that library then owns the record's first word
 * (its `kemo_Enterable`, through which the runtime enters the environment) and may replace the
 * record's entries with its own. Each record has an object registry (its extended part), which
 * keeps the interfaces of objects by object identifier and type, and the proxies made for them.
 *
 * A mapping carries interfaces from one environment to another. "mscx" and "kemo" map to each
 * other; a purpose environment's mapping comes from its library's `kemo_ext_getMapping`.
 * Mappings are registered with the runtime while they are in use (`kemo_registerMapping`),
 * so that asking again gives the same one.
 *
 * Results go to the slot given, which is released first when it holds something. Nothing here
 * throws. Threads: any thread; the registries and the mapping table serialise themselves.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KEMO_ENVIRONMENT_H
#define TARVELDESK_PLATFORM_KEMO_KEMO_ENVIRONMENT_H

#include "platform/kemo/kemo/binary.h"

#include <stdarg.h>

KVBOV_BEGIN_DECLS

struct _kemo_ExtEnvironment;

typedef struct _kemo_Environment
{
    void* pReserved; /* the environment's implementation: its kemo_Enterable, or null */
    kvt_uString* pTypeName;
    void* pContext;
    struct _kemo_ExtEnvironment* pExtEnv;
    void (*acquire)(struct _kemo_Environment* env);
    void (*release)(struct _kemo_Environment* env);
    void (*acquireWeak)(struct _kemo_Environment* env);
    void (*releaseWeak)(struct _kemo_Environment* env);
    /* *hardEnv: env acquired, or null when its last reference is gone. */
    void (*harden)(struct _kemo_Environment** hardEnv, struct _kemo_Environment* env);
} _kemo_Environment;

typedef void kemo_freeProxyFunc(struct _kemo_ExtEnvironment* env, void* proxy);
typedef void* kemo_memAllocFunc(size_t size);

/*
 * The object registry. A plain interface is held (acquired) while registered; a proxy is not
 * held, and is freed with its free function when its last registration is revoked. Registering
 * under an identifier and type that are taken gives the interface registered there (acquired)
 * in the slot instead, releasing the one given (a proxy given is freed); registering the same
 * proxy again counts one more registration. Lookups find the type asked for, or one derived
 * from it.
 */
typedef struct _kemo_ExtEnvironment
{
    _kemo_Environment aBase;
    void (*registerInterface)(struct _kemo_ExtEnvironment* env, void** interface, kvt_uString* oid,
                              typelib_InterfaceTypeDescription* type);
    void (*registerProxyInterface)(struct _kemo_ExtEnvironment* env, void** proxy,
                                   kemo_freeProxyFunc* freeProxy, kvt_uString* oid,
                                   typelib_InterfaceTypeDescription* type);
    void (*revokeInterface)(struct _kemo_ExtEnvironment* env, void* interface);
    void (*getObjectIdentifier)(struct _kemo_ExtEnvironment* env, kvt_uString** oid,
                                void* interface);
    void (*getRegisteredInterface)(struct _kemo_ExtEnvironment* env, void** interface,
                                   kvt_uString* oid, typelib_InterfaceTypeDescription* type);
    void (*getRegisteredInterfaces)(struct _kemo_ExtEnvironment* env, void*** interfaces,
                                    int32_t* count, kemo_memAllocFunc* allocate);
    void (*computeObjectIdentifier)(struct _kemo_ExtEnvironment* env, kvt_uString** oid,
                                    void* interface);
    void (*acquireInterface)(struct _kemo_ExtEnvironment* env, void* interface);
    void (*releaseInterface)(struct _kemo_ExtEnvironment* env, void* interface);
} _kemo_ExtEnvironment;

typedef struct _kemo_Mapping
{
    void (*acquire)(struct _kemo_Mapping* mapping);
    void (*release)(struct _kemo_Mapping* mapping);
    /* *result: `interface` (of `type`) as an interface of the mapping's target, acquired. */
    void (*mapInterface)(struct _kemo_Mapping* mapping, void** result, void* interface,
                         typelib_InterfaceTypeDescription* type);
} _kemo_Mapping;

typedef void kemo_freeMappingFunc(_kemo_Mapping* mapping);

/* A callee run in an environment: it takes its packed arguments with va_arg. */
typedef void kemo_EnvCallee(va_list* arguments);

/* The C part of a purpose environment's `kemopp::Enterable` (kemopp/Enterable.hpp). */
typedef struct kemo_Enterable
{
    void* m_vtable;
    void (*m_enter)(void* context);
    void (*m_leave)(void* context);
    void (*m_callInto_v)(void* context, kemo_EnvCallee* callee, va_list* arguments);
    void (*m_callOut_v)(void* context, kemo_EnvCallee* callee, va_list* arguments);
    int (*m_isValid)(void* context, kvt_uString** reason);
} kemo_Enterable;

/* The environment "kemo", "mscx" or "kemo:<purpose>" (lower-case letters, digits, "_") for
 * `context` (null for the process), acquired; null for any other name or when the purpose's
 * library does not load. */
KVBOV_API void kemo_getEnvironment(_kemo_Environment** result, const kvt_uString* typeName,
                                   void* context) KVBOV_NOEXCEPT;

/* For an environment's implementation that counts the record's references itself (one that
 * replaced the record's release and harden): runs `isLastRelease(context)` under the lock that
 * `kemo_getEnvironment` holds while it hands records out and hardens them, and when the answer
 * is nonzero takes `env` out of the table of environments, so that no look-up finds it again.
 * So the implementation decides the end of the record once, and a look-up either hardens the
 * record before that decision or makes a new one after it. Returns isLastRelease's answer. */
KVBOV_API int kemo_Environment_retireIf(_kemo_Environment* env, int (*isLastRelease)(void* context),
                                        void* context) KVBOV_NOEXCEPT;

/* Runs `callee` with the arguments after it inside `env`: entered from the calling thread's
 * current environment through the environments' Enterables, and returns when it returned. */
KVBOV_API void kemo_Environment_invoke(_kemo_Environment* env, kemo_EnvCallee* callee,
                                       ...) KVBOV_NOEXCEPT;
KVBOV_API void kemo_Environment_invoke_v(_kemo_Environment* env, kemo_EnvCallee* callee,
                                         va_list* arguments) KVBOV_NOEXCEPT;

/* The mapping from `from` to `to` for `purpose` (null or empty: none), acquired, or null. */
KVBOV_API void kemo_getMapping(_kemo_Mapping** result, _kemo_Environment* from,
                               _kemo_Environment* to, const kvt_uString* purpose) KVBOV_NOEXCEPT;
KVBOV_API void kemo_getMappingByName(_kemo_Mapping** result, const kvt_uString* from,
                                     const kvt_uString* to,
                                     const kvt_uString* purpose) KVBOV_NOEXCEPT;
/* Registers *mapping (not acquired) for from, to and purpose. When another mapping is
 * registered for them, *mapping is freed with `freeMapping` and replaced by that one, acquired;
 * when it is registered already, it counts one more registration. */
KVBOV_API void kemo_registerMapping(_kemo_Mapping** mapping, kemo_freeMappingFunc* freeMapping,
                                    _kemo_Environment* from, _kemo_Environment* to,
                                    const kvt_uString* purpose) KVBOV_NOEXCEPT;
/* Revokes one registration; the last frees the mapping with its free function. */
KVBOV_API void kemo_revokeMapping(_kemo_Mapping* mapping) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KEMO_ENVIRONMENT_H */
