/*
 * The runtime's OS layer for threads: recursive mutexes, conditions with event semantics, and
 * threads that start suspended, each with a 32-bit identifier.
 *
 * A mutex may be taken again by the thread that holds it; it is free when that thread has
 * released it as often as it took it. A condition is a flag: set wakes every waiter and stays
 * set until reset; a wait on a set condition returns at once. Thread identifiers are small
 * numbers the runtime hands out (1, 2, ... in order of first use), never 0.
 *
 * Handles are shared between threads freely; each is destroyed once, when no thread uses it.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVS_THREAD_H
#define TARVELDESK_PLATFORM_KEMO_KVS_THREAD_H

#include "platform/kemo/kvt/types.h"

KVBOV_BEGIN_DECLS

typedef struct kvs_Mutex kvs_Mutex;
typedef struct kvs_Condition kvs_Condition;
typedef struct kvs_Thread kvs_Thread;
typedef uint32_t kvs_ThreadIdentifier;
typedef void kvs_Worker(void* data);

/* A new recursive mutex; null when memory ran out. */
KVBOV_API kvs_Mutex* kvs_createMutex(void) KVBOV_NOEXCEPT;
/* Takes the mutex, waiting while another thread holds it. 0 for a null mutex, else 1. */
KVBOV_API int kvs_acquireMutex(kvs_Mutex* mutex) KVBOV_NOEXCEPT;
/* Releases one hold. 0 for a null mutex or one this thread does not hold, else 1. */
KVBOV_API int kvs_releaseMutex(kvs_Mutex* mutex) KVBOV_NOEXCEPT;
/* Frees a mutex that nobody holds. Null: nothing. */
KVBOV_API void kvs_destroyMutex(kvs_Mutex* mutex) KVBOV_NOEXCEPT;

/* A new condition, not set; null when memory ran out. */
KVBOV_API kvs_Condition* kvs_createCondition(void) KVBOV_NOEXCEPT;
KVBOV_API void kvs_setCondition(kvs_Condition* condition) KVBOV_NOEXCEPT;
KVBOV_API void kvs_resetCondition(kvs_Condition* condition) KVBOV_NOEXCEPT;
/* Waits until the condition is set, at most *timeoutMs milliseconds (null: no limit). 0 when it
 * is set, ETIMEDOUT, or EINVAL for a null condition. */
KVBOV_API kvt_Result kvs_waitCondition(kvs_Condition* condition,
                                       const uint32_t* timeoutMs) KVBOV_NOEXCEPT;
KVBOV_API void kvs_destroyCondition(kvs_Condition* condition) KVBOV_NOEXCEPT;

/* A new thread that runs `worker(data)` once it is resumed; null when no thread could be
 * started. Its identifier is known at once. */
KVBOV_API kvs_Thread* kvs_createSuspendedThread(kvs_Worker* worker, void* data) KVBOV_NOEXCEPT;
/* Lets a suspended thread run; a running thread: nothing. */
KVBOV_API void kvs_resumeThread(kvs_Thread* thread) KVBOV_NOEXCEPT;
/* Waits until the thread's worker has returned. The thread itself, or a second join: nothing. */
KVBOV_API void kvs_joinWithThread(kvs_Thread* thread) KVBOV_NOEXCEPT;
/* Frees the handle. A thread never resumed ends without running its worker; a running one
 * goes on detached. */
KVBOV_API void kvs_destroyThread(kvs_Thread* thread) KVBOV_NOEXCEPT;
/* The thread's identifier; null: the calling thread's. */
KVBOV_API kvs_ThreadIdentifier kvs_getThreadIdentifier(kvs_Thread* thread) KVBOV_NOEXCEPT;
/* Names the calling thread (the system keeps its first 15 bytes). */
KVBOV_API void kvs_setThreadName(const char* name) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVS_THREAD_H */
