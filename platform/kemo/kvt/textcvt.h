/*
 * Conversions between the runtime's byte strings and its UTF-16 strings.
 *
 * This runtime converts UTF-8 only. What does not convert is replaced, never refused: an
 * invalid UTF-8 sequence becomes U+FFFD, and so does an unpaired surrogate on the way back, so
 * every conversion of valid arguments succeeds unless memory runs out. The flag sets that
 * callers pass are accepted as they are; both ask for this replacing.
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVT_TEXTCVT_H
#define TARVELDESK_PLATFORM_KEMO_KVT_TEXTCVT_H

#include "platform/kemo/kvt/string.h"
#include "platform/kemo/kvt/ustring.h"

KVBOV_BEGIN_DECLS

typedef uint16_t kvt_TextEncoding;

#define KVT_TEXTENCODING_UTF8 76

/* The flags of a byte-to-UTF-16 conversion that replaces what does not convert. */
#define KVT_TOUNICODE_FLAGS_REPLACE 0x333u
/* The flags of a UTF-16-to-byte conversion that replaces what does not convert. */
#define KVT_FROMUNICODE_FLAGS_REPLACE 0x566u

/*
 * A new UTF-16 record from the `length` bytes at `bytes` (borrowed; may be null when length is
 * 0) in `encoding`. EINVAL: result null, length negative, bytes null with a positive length,
 * or an encoding other than UTF-8; ENOMEM.
 */
KVBOV_API kvt_Result kvt_string2UString(kvt_uString** result, const char* bytes, int32_t length,
                                        kvt_TextEncoding encoding, uint32_t flags) KVBOV_NOEXCEPT;

/*
 * A new byte record from the `length` code units at `text` (borrowed; may be null when length
 * is 0) in `encoding`. EINVAL: result null, length negative, text null with a positive length,
 * or an encoding other than UTF-8; ENOMEM.
 */
KVBOV_API kvt_Result kvt_uString2String(kvt_String** result, const kvt_Unicode* text,
                                        int32_t length, kvt_TextEncoding encoding,
                                        uint32_t flags) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVT_TEXTCVT_H */
