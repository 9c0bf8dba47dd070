/*
 * The runtime's UTF-16 strings: reference-counted, immutable records, and searches over UTF-16
 * arrays.
 *
 * A `kvt_uString` holds `length` code units in `buffer`, followed by a zero unit. Callers read
 * `length` and `buffer` directly and never write them; the reference count is the runtime's.
 * A record made by a `kvt_uString_new…` function holds one reference, which belongs to the
 * caller; `kvt_uString_acquire` adds one, `kvt_uString_release` drops one and frees the record
 * with the last. A record is never changed once made (except by `kvt_uString_alloc`'s caller
 * before it shares it), so any thread may read it and acquire or release it at any time.
 *
 * A null `const kvt_uString*` argument reads as the empty string. Results go to `*result`: the
 * record there before is not released (pass a slot that holds nothing you still own). Lengths
 * are code units, at most INT32_MAX; a result that would be longer fails with ENOMEM.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVT_USTRING_H
#define TARVELDESK_PLATFORM_KEMO_KVT_USTRING_H

#include "platform/kemo/kvt/types.h"

KVBOV_BEGIN_DECLS

typedef struct kvt_uString
{
    uint32_t refCount; /* the runtime's; read it only atomically, write it never */
    int32_t length;
    kvt_Unicode buffer[1]; /* length units and a zero unit */
} kvt_uString;

/* Adds a reference. Null: nothing. */
KVBOV_API void kvt_uString_acquire(kvt_uString* str) KVBOV_NOEXCEPT;

/* Drops a reference and frees the record with its last one. Null: nothing. */
KVBOV_API void kvt_uString_release(kvt_uString* str) KVBOV_NOEXCEPT;

/*
 * A new record of `length` code units (0 or more), all zero, for the caller to fill before
 * anyone else sees it. EINVAL: result null or length negative; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString_alloc(kvt_uString** result, int32_t length) KVBOV_NOEXCEPT;

/*
 * A new record with a copy of `length` units at `text` (borrowed; may be null when length is
 * 0). EINVAL: result null, length negative, or text null with a positive length; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString_newFromStr_WithLength(kvt_uString** result,
                                                       const kvt_Unicode* text,
                                                       int32_t length) KVBOV_NOEXCEPT;

/*
 * A new record: `str` with the `count` units from `index` replaced by `replacement` (null: none
 * inserted). An index past the end is taken as the end, a count past the end stops at the end.
 * EINVAL: result null, index or count negative; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString_newReplaceStrAt(kvt_uString** result, const kvt_uString* str,
                                                 int32_t index, int32_t count,
                                                 const kvt_uString* replacement) KVBOV_NOEXCEPT;

/*
 * A new record: `str` with every occurrence of the `fromLength` units at `from` that starts at
 * or after `fromIndex` replaced by the `toLength` units at `to`, left to right and without
 * overlap. An empty search text replaces nothing (the result is a copy of `str`).
 * EINVAL: result null, a length negative, a text null with a positive length, fromIndex
 * negative or past the end; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(
    kvt_uString** result, const kvt_uString* str, const kvt_Unicode* from, int32_t fromLength,
    const kvt_Unicode* to, int32_t toLength, int32_t fromIndex) KVBOV_NOEXCEPT;

/*
 * A new record: `str` with the ASCII letters A to Z made lower case; every other unit as it is.
 * EINVAL: result null; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString_newToAsciiLowerCase(kvt_uString** result,
                                                     const kvt_uString* str) KVBOV_NOEXCEPT;

/*
 * The index of the first occurrence of the `subLength` units at `sub` in the `length` units at
 * `str`, or -1 when there is none. An empty `sub` occurs at index 0. A negative length, or a
 * null array with a positive length, gives -1. Linear in the two lengths.
 */
KVBOV_API int32_t kvt_ustr_indexOfStr_WithLength(const kvt_Unicode* str, int32_t length,
                                                 const kvt_Unicode* sub,
                                                 int32_t subLength) KVBOV_NOEXCEPT;

/*
 * A new record: `str` without the code units up to U+0020 at its start and its end (blanks,
 * tabs, line ends and the other control units). EINVAL: result null; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString_newTrim(kvt_uString** result,
                                         const kvt_uString* str) KVBOV_NOEXCEPT;

/*
 * Token `token` (0: the first) of `str` cut at every `separator`, counted from `index`: a new
 * record in `*result`, and in `*next` the index behind the token's separator, or -1 when the
 * token ran to the end of `str` (a token past the last one is empty, with -1). Empty tokens
 * count like others, so "a,,b" has three. EINVAL: result or next null, token or index negative,
 * or index past the end; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString_getToken(kvt_uString** result, int32_t* next,
                                          const kvt_uString* str, int32_t token,
                                          kvt_Unicode separator, int32_t index) KVBOV_NOEXCEPT;

/*
 * The integer at the start of the zero-terminated `str` in `radix` (2 to 36; letters of either
 * case above 9): leading code units up to U+0020 skipped, then an optional '+' or '-', then the
 * digits up to the first unit that is not one. 0 when there are no digits, when the value
 * does not fit in 32 bits, for a null `str` and for a radix out of range.
 */
KVBOV_API int32_t kvt_ustr_toInt32(const kvt_Unicode* str, int16_t radix) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVT_USTRING_H */
