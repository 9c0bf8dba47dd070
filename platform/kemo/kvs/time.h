/*
 * The runtime's OS layer for time: a monotonic clock in nanoseconds, which tests may set
 * (KemoTestControl.hpp) so that waits measured on it need no real waiting.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVS_TIME_H
#define TARVELDESK_PLATFORM_KEMO_KVS_TIME_H

#include "platform/kemo/kvt/types.h"

KVBOV_BEGIN_DECLS

/* Nanoseconds of a clock that never goes back, from an arbitrary start. */
KVBOV_API int64_t kvs_getMonotonicNanoseconds(void) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVS_TIME_H */
