// UTF-8 <-> UTF-16 conversion for text that crosses a platform call.
//
// Ill-formed input never fails: each maximal ill-formed subsequence of UTF-8
// (overlong forms, encoded surrogates, code points above U+10FFFF, truncated
// sequences, stray continuation bytes) and each unpaired surrogate of UTF-16
// becomes one U+FFFD, the practice the Unicode standard recommends.

#include "common/Util.hpp"

#include <cstdint>
#include <cstring>

namespace Util
{

namespace
{

constexpr char16_t ReplacementCharacter = 0xFFFD;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string result;
    result.reserve(utf8.size());

    const std::size_t size = utf8.size();
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80)
        {
            // A run of ASCII widened in one go: long texts (scripts that carry base64) are
            // mostly such runs.
            std::size_t end = i + 1;
            for (std::uint64_t word = 0; end + sizeof word <= size; end += sizeof word)
            {
                std::memcpy(&word, utf8.data() + end, sizeof word);
                if ((word & 0x8080808080808080ULL) != 0)
                    break;
            }
            while (end < size && static_cast<unsigned char>(utf8[end]) < 0x80)
                ++end;
            const std::size_t at = result.size();
            result.resize(at + (end - i));
            for (std::size_t k = i; k < end; ++k)
                result[at + (k - i)] = static_cast<unsigned char>(utf8[k]);
            i = end;
            continue;
        }

        // The sequence length and the range allowed for the second byte
        // (narrower after E0, ED, F0 and F4, to refuse overlong forms,
        // surrogates and values beyond U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            codePoint = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        else
        {
            result.push_back(ReplacementCharacter);
            ++i;
            continue;
        }

        std::size_t j = i + 1;
        bool valid = true;
        for (; j < i + length; ++j)
        {
            if (j >= size)
            {
                valid = false;
                break;
            }
            const unsigned char byte = static_cast<unsigned char>(utf8[j]);
            const bool inRange = j == i + 1 ? (byte >= low && byte <= high) : isContinuation(byte);
            if (!inRange)
            {
                valid = false;
                break;
            }
            codePoint = (codePoint << 6) | (byte & 0x3F);
        }

        if (!valid)
        {
            // The lead byte and the continuation bytes that were fine so far
            // form one ill-formed subsequence.
            result.push_back(ReplacementCharacter);
            i = j;
            continue;
        }

        if (codePoint >= 0x10000)
        {
            codePoint -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        }
        else
            result.push_back(static_cast<char16_t>(codePoint));
        i = j;
    }
    return result;
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    std::string result;
    result.reserve(utf16.size() * 3);

    const auto append = [&result](char32_t c)
    {
        if (c < 0x80)
            result.push_back(static_cast<char>(c));
        else if (c < 0x800)
        {
            result.push_back(static_cast<char>(0xC0 | (c >> 6)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            result.push_back(static_cast<char>(0xE0 | (c >> 12)));
            result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            result.push_back(static_cast<char>(0xF0 | (c >> 18)));
            result.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };

    for (std::size_t i = 0; i < utf16.size(); ++i)
    {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
            {
                append(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                       (static_cast<char32_t>(utf16[i + 1]) - 0xDC00));
                ++i;
            }
            else
                append(ReplacementCharacter);
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            append(ReplacementCharacter);
        else
            append(unit);
    }
    return result;
}

} // namespace Util
