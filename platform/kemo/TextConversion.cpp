// UTF-8 to UTF-16 and back (kvt/textcvt.h), with ICU's replacing conversions.

#include "platform/kemo/Records.hpp"
#include "platform/kemo/kvt/textcvt.h"

#include <unicode/ustring.h>

namespace
{

// U+FFFD, put in place of malformed input in both directions. Bad bytes or unpaired surrogates
// therefore do not make a conversion fail.
constexpr UChar32 Replacement = 0xFFFD;

} // namespace

extern "C"
{

    // Allocates for the longest possible result, converts straight into the record and then cuts
    // it to the length written. *result is set only on success, and its former value is neither
    // read nor released.
    KVBOV_API kvt_Result kvt_string2UString(kvt_uString** result, const char* bytes, int32_t length,
                                            kvt_TextEncoding encoding, uint32_t /*flags*/) noexcept
    {
        // A null pointer is accepted with length 0 and gives an empty string.
        if (!result || length < 0 || (!bytes && length > 0) || encoding != KVT_TEXTENCODING_UTF8)
            return EINVAL;
        // Never more code units than bytes.
        kvt_uString* record = kvbov::allocRecord<kvt_uString>(length);
        if (!record)
            return ENOMEM;
        int32_t written = 0;
        UErrorCode status = U_ZERO_ERROR;
        // The extra unit of capacity is for the terminating zero. Two bytes of "é" become one
        // unit, and a four-byte character becomes a surrogate pair.
        u_strFromUTF8WithSub(record->buffer, length + 1, &written, bytes ? bytes : "", length,
                             Replacement, nullptr, &status);
        if (U_FAILURE(status))
        {
            // The record has not been handed out yet, so it must be released here.
            kvbov::releaseRecord(record);
            return status == U_MEMORY_ALLOCATION_ERROR ? ENOMEM : EINVAL;
        }
        kvbov::truncateRecord(record, written);
        *result = record;
        return 0;
    }

    KVBOV_API kvt_Result kvt_uString2String(kvt_String** result, const kvt_Unicode* text,
                                            int32_t length, kvt_TextEncoding encoding,
                                            uint32_t /*flags*/) noexcept
    {
        if (!result || length < 0 || (!text && length > 0) || encoding != KVT_TEXTENCODING_UTF8)
            return EINVAL;
        const UChar* source = text ? text : u"";
        UErrorCode status = U_ZERO_ERROR;
        // At most three bytes a code unit (a pair makes four of two); only texts too long for
        // that bound are measured first.
        int64_t capacity = 3 * static_cast<int64_t>(length);
        // The product is kept in 64 bits because it can pass the 32-bit range: 800,000,000 units
        // give 2,400,000,000.
        if (capacity > kvbov::MaxLength)
        {
            int32_t needed = 0;
            // With no buffer ICU only counts the bytes. It reports that as a buffer overflow,
            // which is the expected result here and not a failure.
            u_strToUTF8WithSub(nullptr, 0, &needed, source, length, Replacement, nullptr, &status);
            if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
                return ENOMEM;
            // ICU functions do nothing when they are given a failed status, so the overflow must
            // be cleared before the real conversion.
            status = U_ZERO_ERROR;
            capacity = needed;
        }
        kvt_String* record = kvbov::allocRecord<kvt_String>(static_cast<int32_t>(capacity));
        if (!record)
            return ENOMEM;
        int32_t written = 0;
        u_strToUTF8WithSub(record->buffer, static_cast<int32_t>(capacity) + 1, &written, source,
                           length, Replacement, nullptr, &status);
        if (U_FAILURE(status))
        {
            kvbov::releaseRecord(record);
            return status == U_MEMORY_ALLOCATION_ERROR ? ENOMEM : EINVAL;
        }
        kvbov::truncateRecord(record, written);
        *result = record;
        return 0;
    }

} // extern "C"
