/*
 * The runtime's byte strings: reference-counted, immutable records, and the comparison of
 * zero-terminated byte strings.
 *
 * A `kvt_String` holds `length` bytes in `buffer`, followed by a zero byte, with the same rules
 * as `kvt_uString` (kvt/ustring.h): read `length` and `buffer`, never write them; the caller
 * owns the reference a function hands out; any thread may read, acquire and release a record.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVT_STRING_H
#define TARVELDESK_PLATFORM_KEMO_KVT_STRING_H

#include "platform/kemo/kvt/types.h"

KVBOV_BEGIN_DECLS

typedef struct kvt_String
{
    uint32_t refCount; /* the runtime's; read it only atomically, write it never */
    int32_t length;
    char buffer[1]; /* length bytes and a zero byte */
} kvt_String;

/* Adds a reference. Null: nothing. */
KVBOV_API void kvt_string_acquire(kvt_String* str) KVBOV_NOEXCEPT;

/* Drops a reference and frees the record with its last one. Null: nothing. */
KVBOV_API void kvt_string_release(kvt_String* str) KVBOV_NOEXCEPT;

/*
 * Compares two zero-terminated byte strings (borrowed) byte by byte as unsigned values, as
 * strcmp orders them: negative when `first` sorts before `second`, 0 when they are equal,
 * positive after. A null string reads as the empty string.
 */
KVBOV_API int32_t kvt_str_compare(const char* first, const char* second) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVT_STRING_H */
