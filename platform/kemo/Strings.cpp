// The runtime's string records and UTF-16 searches (kvt/ustring.h, kvt/string.h).

#include "platform/kemo/Records.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace
{

using kvbov::MaxLength;

/// How long a search text may be before the scan switches from the plain one (cheap to start,
/// quadratic at worst) to the prefix table (linear, with a table to build).
constexpr std::int32_t PlainScanMax = 32;

std::int32_t plainIndexOf(std::u16string_view text, std::u16string_view sub)
{
    const auto at = text.find(sub);
    return at == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

/// Knuth-Morris-Pratt: linear in both lengths whatever the texts hold.
std::int32_t prefixTableIndexOf(std::u16string_view text, std::u16string_view sub)
{
    std::vector<std::int32_t> fallback(sub.size());
    std::int32_t k = 0;
    for (std::size_t i = 1; i < sub.size(); ++i)
    {
        while (k > 0 && sub[i] != sub[static_cast<std::size_t>(k)])
            k = fallback[static_cast<std::size_t>(k) - 1];
        if (sub[i] == sub[static_cast<std::size_t>(k)])
            ++k;
        fallback[i] = k;
    }
    k = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        while (k > 0 && text[i] != sub[static_cast<std::size_t>(k)])
            k = fallback[static_cast<std::size_t>(k) - 1];
        if (text[i] == sub[static_cast<std::size_t>(k)])
            ++k;
        if (static_cast<std::size_t>(k) == sub.size())
            return static_cast<std::int32_t>(i + 1 - sub.size());
    }
    return -1;
}

std::int32_t indexOf(std::u16string_view text, std::u16string_view sub) noexcept
{
    if (sub.size() > text.size())
        return -1;
    if (sub.size() <= PlainScanMax)
        return plainIndexOf(text, sub);
    try
    {
        return prefixTableIndexOf(text, sub);
    }
    catch (const std::bad_alloc&)
    {
        return plainIndexOf(text, sub);
    }
}

std::u16string_view viewOf(const kvt_uString* str) noexcept
{
    return str ? std::u16string_view(str->buffer, static_cast<std::size_t>(str->length))
               : std::u16string_view();
}

bool validArray(const kvt_Unicode* text, std::int32_t length) noexcept
{
    return length >= 0 && (text || length == 0);
}

/// Copies the pieces one after the other into a new record.
kvt_Result concat(kvt_uString** result, std::span<const std::u16string_view> pieces) noexcept
{
    std::int64_t length = 0;
    for (const auto& piece : pieces)
        length += static_cast<std::int64_t>(piece.size());
    if (length > MaxLength)
        return ENOMEM;
    kvt_uString* record = kvbov::allocRecord<kvt_uString>(static_cast<std::int32_t>(length));
    if (!record)
        return ENOMEM;
    kvt_Unicode* out = record->buffer;
    for (const auto& piece : pieces)
        out = std::copy(piece.begin(), piece.end(), out);
    *result = record;
    return 0;
}

kvt_Result concat(kvt_uString** result, std::initializer_list<std::u16string_view> pieces) noexcept
{
    return concat(result, std::span<const std::u16string_view>(pieces.begin(), pieces.size()));
}

} // namespace

extern "C"
{

    KVBOV_API void kvt_uString_acquire(kvt_uString* str) noexcept
    {
        kvbov::acquireRecord(str);
    }

    KVBOV_API void kvt_uString_release(kvt_uString* str) noexcept
    {
        kvbov::releaseRecord(str);
    }

    KVBOV_API kvt_Result kvt_uString_alloc(kvt_uString** result, int32_t length) noexcept
    {
        if (!result || length < 0)
            return EINVAL;
        kvt_uString* record = kvbov::allocRecord<kvt_uString>(length);
        if (!record)
            return ENOMEM;
        *result = record;
        return 0;
    }

    KVBOV_API kvt_Result kvt_uString_newFromStr_WithLength(kvt_uString** result,
                                                           const kvt_Unicode* text,
                                                           int32_t length) noexcept
    {
        if (!result || !validArray(text, length))
            return EINVAL;
        return concat(result, {std::u16string_view(text, static_cast<std::size_t>(length))});
    }

    KVBOV_API kvt_Result kvt_uString_newReplaceStrAt(kvt_uString** result, const kvt_uString* str,
                                                     int32_t index, int32_t count,
                                                     const kvt_uString* replacement) noexcept
    {
        if (!result || index < 0 || count < 0)
            return EINVAL;
        const std::u16string_view text = viewOf(str);
        const std::size_t start = std::min(static_cast<std::size_t>(index), text.size());
        const std::size_t end =
            start + std::min(static_cast<std::size_t>(count), text.size() - start);
        return concat(result, {text.substr(0, start), viewOf(replacement), text.substr(end)});
    }

    KVBOV_API kvt_Result kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(
        kvt_uString** result, const kvt_uString* str, const kvt_Unicode* from, int32_t fromLength,
        const kvt_Unicode* to, int32_t toLength, int32_t fromIndex) noexcept
    {
        const std::u16string_view text = viewOf(str);
        if (!result || !validArray(from, fromLength) || !validArray(to, toLength) ||
            fromIndex < 0 || static_cast<std::size_t>(fromIndex) > text.size())
            return EINVAL;
        const std::u16string_view search(from, static_cast<std::size_t>(fromLength));
        const std::u16string_view replacement(to, static_cast<std::size_t>(toLength));

        // The pieces of the result: the text between the occurrences, and the replacement for
        // each, so that the result is allocated once at its size.
        std::vector<std::u16string_view> pieces;
        try
        {
            std::size_t copied = 0;
            for (std::size_t at = static_cast<std::size_t>(fromIndex); !search.empty();)
            {
                const std::int32_t hit = indexOf(text.substr(at), search);
                if (hit < 0)
                    break;
                at += static_cast<std::size_t>(hit);
                pieces.push_back(text.substr(copied, at - copied));
                pieces.push_back(replacement);
                at += search.size();
                copied = at;
            }
            pieces.push_back(text.substr(copied));
        }
        catch (const std::bad_alloc&)
        {
            return ENOMEM;
        }
        return concat(result, pieces);
    }

    KVBOV_API kvt_Result kvt_uString_newToAsciiLowerCase(kvt_uString** result,
                                                         const kvt_uString* str) noexcept
    {
        if (!result)
            return EINVAL;
        const kvt_Result error = concat(result, {viewOf(str)});
        if (error == 0)
            for (kvt_Unicode& unit : std::span<kvt_Unicode>(
                     (*result)->buffer, static_cast<std::size_t>((*result)->length)))
                if (unit >= u'A' && unit <= u'Z')
                    unit = static_cast<kvt_Unicode>(unit + (u'a' - u'A'));
        return error;
    }

    KVBOV_API int32_t kvt_ustr_indexOfStr_WithLength(const kvt_Unicode* str, int32_t length,
                                                     const kvt_Unicode* sub,
                                                     int32_t subLength) noexcept
    {
        if (!validArray(str, length) || !validArray(sub, subLength))
            return -1;
        return indexOf(std::u16string_view(str, static_cast<std::size_t>(length)),
                       std::u16string_view(sub, static_cast<std::size_t>(subLength)));
    }

    KVBOV_API kvt_Result kvt_uString_newTrim(kvt_uString** result, const kvt_uString* str) noexcept
    {
        if (!result)
            return EINVAL;
        std::u16string_view text = viewOf(str);
        while (!text.empty() && text.front() <= u' ')
            text.remove_prefix(1);
        while (!text.empty() && text.back() <= u' ')
            text.remove_suffix(1);
        return concat(result, {text});
    }

    KVBOV_API kvt_Result kvt_uString_getToken(kvt_uString** result, int32_t* next,
                                              const kvt_uString* str, int32_t token,
                                              kvt_Unicode separator, int32_t index) noexcept
    {
        const std::u16string_view text = viewOf(str);
        if (!result || !next || token < 0 || index < 0 ||
            static_cast<std::size_t>(index) > text.size())
            return EINVAL;
        std::size_t start = static_cast<std::size_t>(index);
        for (std::int32_t skipped = 0; skipped < token; ++skipped)
        {
            const std::size_t at = text.find(separator, start);
            if (at == std::u16string_view::npos)
            {
                *next = -1;
                return concat(result, {std::u16string_view()});
            }
            start = at + 1;
        }
        const std::size_t end = text.find(separator, start);
        const kvt_Result error = concat(
            result,
            {text.substr(start, end == std::u16string_view::npos ? text.npos : end - start)});
        if (error == 0)
            *next = end == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(end + 1);
        return error;
    }

    KVBOV_API int32_t kvt_ustr_toInt32(const kvt_Unicode* str, int16_t radix) noexcept
    {
        if (!str || radix < 2 || radix > 36)
            return 0;
        while (*str != 0 && *str <= u' ')
            ++str;
        const bool negative = *str == u'-';
        if (*str == u'-' || *str == u'+')
            ++str;
        std::int64_t value = 0;
        for (;; ++str)
        {
            const kvt_Unicode unit = *str;
            int digit = 36;
            if (unit >= u'0' && unit <= u'9')
                digit = unit - u'0';
            else if (unit >= u'a' && unit <= u'z')
                digit = unit - u'a' + 10;
            else if (unit >= u'A' && unit <= u'Z')
                digit = unit - u'A' + 10;
            if (digit >= radix)
                break;
            value = value * radix + digit;
            if (value > std::int64_t(INT32_MAX) + 1)
                return 0;
        }
        value = negative ? -value : value;
        return value > INT32_MAX ? 0 : static_cast<std::int32_t>(value);
    }

    KVBOV_API void kvt_string_acquire(kvt_String* str) noexcept
    {
        kvbov::acquireRecord(str);
    }

    KVBOV_API void kvt_string_release(kvt_String* str) noexcept
    {
        kvbov::releaseRecord(str);
    }

    KVBOV_API int32_t kvt_str_compare(const char* first, const char* second) noexcept
    {
        const int order = std::strcmp(first ? first : "", second ? second : "");
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }

} // extern "C"
