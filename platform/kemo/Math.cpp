// The runtime's number conversions (kvt/math.h): reading goes through the C library in the "C"
// locale, writing and rounding through the shortest decimal text of std::to_chars.

#include "platform/kemo/Records.hpp"
#include "platform/kemo/kvt/math.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

namespace
{

// Converts UTF-16 text to doubles and back, and rounds in decimal, behind a C interface. Reading
// gathers the accepted characters into an ASCII string for strtod_l. Writing takes its digits from
// std::to_chars, may drop trailing zeros, and then puts in the caller's decimal and group
// separators. The automatic format first rounds through kvt_math_round, which itself works on the
// shortest decimal text. The functions that allocate catch the failure themselves, because an
// exception leaving a noexcept function would end the program.
bool isDigit(kvt_Unicode unit)
{
    return unit >= u'0' && unit <= u'9';
}

// Made once and kept. With it strtod_l takes "." as the decimal point whatever locale the process
// has set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

/// The shortest decimal text of a finite `value` in `format` (std::to_chars without precision);
/// without a format, the shorter of fixed and scientific.
std::string shortest(double value, std::optional<std::chars_format> format = std::nullopt)
{
    // Room for the longest fixed texts: the largest double has 309 digits, and 5e-324 takes 326
    // characters.
    std::array<char, 400> buffer{};
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    const auto [end, error] =
        format ? std::to_chars(first, last, value, *format) : std::to_chars(first, last, value);
    return error == std::errc() ? std::string(first, end) : std::string();
}

/// `value` in `format` with `precision` digits (std::to_chars with precision).
std::string withPrecision(double value, std::chars_format format, int precision)
{
    // The extra 400 characters cover the sign, up to 309 integer digits, the point and the
    // exponent.
    std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string();
}

/// Drops the zeros at the end of the decimals of `text`, and the point with the last of them.
void eraseTrailingZeros(std::string& text)
{
    // Without a point nothing is dropped, so "100" keeps its zeros. An exponent stays in place:
    // "1.500e+10" becomes "1.5e+10".
    const std::size_t point = text.find('.');
    if (point == std::string::npos)
        return;
    const std::size_t exponent = text.find_first_of("eE", point);
    const std::size_t decimalsEnd = exponent == std::string::npos ? text.size() : exponent;
    std::size_t keep = decimalsEnd;
    while (keep > point + 1 && text[keep - 1] == '0')
        --keep;
    // All decimals were zeros, so the point goes as well: "2.000" becomes "2".
    if (keep == point + 1)
        keep = point;
    text.erase(keep, decimalsEnd - keep);
}

/// Puts `separator` between each `size` digits of the integer part of `text`.
std::u16string grouped(const std::u16string& text, kvt_Unicode separator, std::int32_t size)
{
    // Text without digits, such as "NaN" or "-Inf", comes back unchanged. A sign before the digits
    // is copied as it is.
    const std::size_t digitsBegin = text.find_first_of(u"0123456789");
    if (digitsBegin == std::u16string::npos)
        return text;
    std::size_t digitsEnd = text.find_first_not_of(u"0123456789", digitsBegin);
    if (digitsEnd == std::u16string::npos)
        digitsEnd = text.size();
    std::u16string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(digitsBegin));
    for (std::size_t i = digitsBegin; i < digitsEnd; ++i)
    {
        out += static_cast<char16_t>(text[i]);
        // Counting the digits still to come groups from the right: with size 3, "1234567" gets
        // separators where 6 and 3 are left, giving "1,234,567". The test for left > 0 keeps one
        // from following the last digit. A zero separator or size turns grouping off.
        const std::size_t left = digitsEnd - i - 1;
        if (separator && size > 0 && left > 0 && left % static_cast<std::size_t>(size) == 0)
            out += separator;
    }
    out.append(text.begin() + static_cast<std::ptrdiff_t>(digitsEnd), text.end());
    return out;
}

} // namespace

extern "C"
{

    // Reads the longest number that starts at begin, without skipping blanks. With "," for groups
    // and "." for decimals, "1,234.5x" gives 1234.5 and parsedEnd points to the "x". When there is
    // no number, the result is 0 and parsedEnd stays at begin.
    KVBOV_API double kvt_math_uStringToDouble(const kvt_Unicode* begin, const kvt_Unicode* end,
                                              kvt_Unicode decimalSeparator,
                                              kvt_Unicode groupSeparator, int* status,
                                              const kvt_Unicode** parsedEnd) noexcept
    {
        if (status)
            *status = KVT_MATH_CONVERSION_OK;
        if (parsedEnd)
            *parsedEnd = begin;
        if (!begin || !end || end < begin)
            return 0.0;
        try
        {
            std::string ascii;
            const kvt_Unicode* at = begin;
            if (at < end && (*at == u'+' || *at == u'-'))
                ascii += static_cast<char>(*at++);
            bool digits = false;
            // A group separator counts only between two digits: "1,,2" stops after the "1", and in
            // "1," the comma is left unread. The size of the groups is not checked.
            while (at < end && (isDigit(*at) || (groupSeparator && *at == groupSeparator &&
                                                 digits && at + 1 < end && isDigit(at[1]))))
            {
                if (isDigit(*at))
                {
                    ascii += static_cast<char>(*at);
                    digits = true;
                }
                ++at;
            }
            if (at < end && *at == decimalSeparator && decimalSeparator)
            {
                // Reads ahead and moves on only if there are digits on either side. "5." and ".5"
                // are numbers, while a lone separator is not.
                const kvt_Unicode* fraction = at + 1;
                std::string decimals;
                while (fraction < end && isDigit(*fraction))
                    decimals += static_cast<char>(*fraction++);
                if (digits || !decimals.empty())
                {
                    // The text for strtod_l gets ".", whichever separator was read.
                    ascii += '.' + decimals;
                    digits = true;
                    at = fraction;
                }
            }
            if (!digits)
                return 0.0;
            if (at < end && (*at == u'e' || *at == u'E'))
            {
                // The exponent too is read ahead and taken only with a digit, so "5em" gives 5 and
                // stops at the "e".
                const kvt_Unicode* exponent = at + 1;
                std::string text = "e";
                if (exponent < end && (*exponent == u'+' || *exponent == u'-'))
                    text += static_cast<char>(*exponent++);
                if (exponent < end && isDigit(*exponent))
                {
                    while (exponent < end && isDigit(*exponent))
                        text += static_cast<char>(*exponent++);
                    ascii += text;
                    at = exponent;
                }
            }
            // strtod_l sets errno on a range error but does not clear it on success, so an old
            // ERANGE would be taken for a new one.
            errno = 0;
            const double value = strtod_l(ascii.c_str(), nullptr, cLocale());
            if (errno == ERANGE && status)
                *status = KVT_MATH_CONVERSION_OUT_OF_RANGE;
            if (parsedEnd)
                *parsedEnd = at;
            return value;
        }
        catch (const std::bad_alloc&)
        {
            return 0.0;
        }
    }

    // Writes *result only on success; EINVAL and ENOMEM leave it as it was. NaN and the infinities
    // become words and ignore the format and the number of places.
    KVBOV_API kvt_Result kvt_math_doubleToUString(kvt_uString** result, double value,
                                                  int32_t format, int32_t decimalPlaces,
                                                  kvt_Unicode decimalSeparator,
                                                  kvt_Unicode groupSeparator, int32_t groupSize,
                                                  int eraseZeros) noexcept
    {
        if (!result || format < KVT_MATH_FORMAT_E || format > KVT_MATH_FORMAT_AUTOMATIC ||
            decimalPlaces < 0)
            return EINVAL;
        try
        {
            std::string text;
            if (std::isnan(value))
                text = "NaN";
            else if (std::isinf(value))
                text = value < 0 ? "-Inf" : "Inf";
            else
            {
                // No double has more than 1,074 decimals that are not zero.
                const bool all = decimalPlaces >= KVT_MATH_MAX_DECIMAL_PLACES;
                const int places = std::min(decimalPlaces, 1100);
                switch (format)
                {
                case KVT_MATH_FORMAT_E:
                    text = all ? shortest(value, std::chars_format::scientific)
                               : withPrecision(value, std::chars_format::scientific, places);
                    break;
                case KVT_MATH_FORMAT_F:
                    text = all ? shortest(value, std::chars_format::fixed)
                               : withPrecision(value, std::chars_format::fixed, places);
                    break;
                case KVT_MATH_FORMAT_G:
                    // In this format the precision counts significant digits, not decimals: 1234.5
                    // with 3 gives "1.23e+03".
                    text =
                        all ? shortest(value, std::chars_format::general)
                            : withPrecision(value, std::chars_format::general, std::max(places, 1));
                    break;
                default:
                    // Rounds first and then prints the shortest text, so 2.345 with 2 places gives
                    // "2.35" and no zeros are padded on.
                    text = shortest(all ? value
                                        : kvt_math_round(value, places, KVT_MATH_ROUND_CORRECTED));
                    break;
                }
                if (eraseZeros)
                    eraseTrailingZeros(text);
            }
            // The point first, so that a group separator '.' is not taken for it.
            std::u16string point(text.begin(), text.end());
            std::replace(point.begin(), point.end(), u'.', char16_t(decimalSeparator));
            const std::u16string out = grouped(point, groupSeparator, groupSize);
            kvt_uString* record =
                kvbov::allocRecord<kvt_uString>(static_cast<std::int32_t>(out.size()));
            if (!record)
                return ENOMEM;
            std::copy(out.begin(), out.end(), record->buffer);
            *result = record;
            return 0;
        }
        catch (const std::bad_alloc&)
        {
            return ENOMEM;
        }
    }

    // Rounds halves away from zero on the shortest decimal digits, not on the binary value: 1.005
    // to 2 places gives 1.01, although the stored double lies just below 1.005. Negative places
    // round to tens, hundreds and so on.
    KVBOV_API double kvt_math_round(double value, int32_t decimalPlaces, int) noexcept
    {
        if (!std::isfinite(value) || value == 0 || decimalPlaces > 400 || decimalPlaces < -400)
            return value;
        try
        {
            // The shortest text "[-]d.ddde[+-]x": its digits, and the power of the first one.
            const std::string text = shortest(value, std::chars_format::scientific);
            const std::size_t e = text.find('e');
            const bool negative = text[0] == '-';
            std::string digits;
            for (std::size_t i = negative ? 1 : 0; i < e; ++i)
                if (text[i] != '.')
                    digits += text[i];
            int power = std::stoi(text.substr(e + 1));
            // The number of leading digits to keep. 1234.5 has the digits "12345" and power 3, so
            // -2 places keep 2 digits and give 1200, while 1 place keeps all 5 and returns the
            // value as it is.
            const long keep = long(power) + 1 + decimalPlaces;
            if (keep >= static_cast<long>(digits.size()))
                return value;
            // Below zero the value is less than a tenth of the rounding unit, as with 3 to
            // hundreds. Exactly zero goes on, since 60 to hundreds must still become 100.
            if (keep < 0)
                return negative ? -0.0 : 0.0;
            const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
            digits.resize(static_cast<std::size_t>(keep));
            if (up)
            {
                // Carries through trailing nines. If the carry runs out at the front, a 1 is put
                // there and the power grows: 9.99 to 1 place keeps "99", which becomes "100" with
                // power 1, so 10. With no digits kept, the same branch makes the single "1".
                std::size_t i = digits.size();
                while (i > 0 && digits[i - 1] == '9')
                    digits[--i] = '0';
                if (i == 0)
                {
                    digits.insert(digits.begin(), '1');
                    ++power;
                }
                else
                    ++digits[i - 1];
            }
            // Nothing was kept and nothing rounded up, as with 40 to hundreds. The zero keeps the
            // sign.
            if (digits.empty())
                return negative ? -0.0 : 0.0;
            // 0.<digits> times 10^(power + 1).
            const std::string rounded =
                (negative ? "-0." : "0.") + digits + "e" + std::to_string(power + 1);
            double out = 0;
            std::from_chars(rounded.data(), rounded.data() + rounded.size(), out);
            return out;
        }
        catch (const std::exception&)
        {
            return value;
        }
    }

    KVBOV_API double kvt_math_pow10Exp(double value, int32_t exponent) noexcept
    {
        // Divides for negative exponents because 0.1 and its like are not exact in binary: 3 / 10
        // gives 0.3, but 3 * 0.1 gives 0.30000000000000004. The cast comes before the minus, as
        // negating the smallest int32_t would overflow.
        return exponent >= 0 ? value * std::pow(10.0, exponent)
                             : value / std::pow(10.0, -static_cast<double>(exponent));
    }

} // extern "C"
