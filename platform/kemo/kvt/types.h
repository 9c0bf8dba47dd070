/*
 * The component runtime's basic types, shared by every family of its C interface.
 *
 * The runtime library (kvbov.so in the installation folder) stands in for the engine's
 * component runtime: plain C functions over reference-counted strings and the OS layer, for the
 * components that the engine loads. It links none of our own libraries.
 *
 * Results: a function that can fail returns 0 on success, else the host's errno value for what
 * went wrong (EINVAL for a bad argument, ENOMEM when memory ran out, and the OS layer's own
 * errors); its out-arguments are then left as they were. No function throws, and none aborts
 * on bad arguments.
 *
 * Threads: every function may be called from any thread; a record or handle is shared between
 * threads only as its family's header says.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVT_TYPES_H
#define TARVELDESK_PLATFORM_KEMO_KVT_TYPES_H

#include <stddef.h>
#include <stdint.h>

/* The runtime's exported functions (default visibility; everything else in it is hidden). */
#define KVBOV_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KVBOV_BEGIN_DECLS                                                                          \
    extern "C"                                                                                     \
    {
#define KVBOV_END_DECLS }
#define KVBOV_NOEXCEPT noexcept
#else
#define KVBOV_BEGIN_DECLS
#define KVBOV_END_DECLS
#define KVBOV_NOEXCEPT
#endif

/* One UTF-16 code unit. */
#ifdef __cplusplus
typedef char16_t kvt_Unicode;
#else
typedef uint_least16_t kvt_Unicode;
#endif

/* 0, or the host's errno value of the failure. */
typedef int kvt_Result;

#endif /* TARVELDESK_PLATFORM_KEMO_KVT_TYPES_H */
