/*
 * The runtime's number conversions: UTF-16 text to double and back, decimal rounding and powers
 * of ten.
 *
 * Texts are read and written with '.'-style decimal separators chosen by the caller; digits are
 * the ASCII ones. Conversions are exact where the decimal text allows: a text is read to the
 * nearest double, and a double is written with the digits of the shortest text that reads back
 * as it, so 0.1 reads and writes as "0.1".
 */
#ifndef TARVELDESK_PLATFORM_KEMO_KVT_MATH_H
#define TARVELDESK_PLATFORM_KEMO_KVT_MATH_H

#include "platform/kemo/kvt/ustring.h"

KVBOV_BEGIN_DECLS

/* The formats of kvt_math_doubleToUString. */
#define KVT_MATH_FORMAT_E 0         /* scientific: d.ddde+x */
#define KVT_MATH_FORMAT_F 1         /* fixed: ddd.ddd */
#define KVT_MATH_FORMAT_G 2         /* general: decimalPlaces significant digits, fixed or E */
#define KVT_MATH_FORMAT_AUTOMATIC 3 /* the shortest of fixed and scientific that reads back */
/* The decimal places that ask for as many as the value needs. */
#define KVT_MATH_MAX_DECIMAL_PLACES 0x7ffffff

/* The rounding modes of kvt_math_round. */
#define KVT_MATH_ROUND_CORRECTED 0 /* half away from zero, of the value's shortest decimal text */

/* The states of kvt_math_uStringToDouble. */
#define KVT_MATH_CONVERSION_OK 0
#define KVT_MATH_CONVERSION_OUT_OF_RANGE 1 /* the result is +-infinity, or 0 for an underflow */

/*
 * The number at the start of the units from `begin` to `end`: an optional '+' or '-', digits
 * (single `groupSeparator`s between them are skipped; 0: none), optionally `decimalSeparator`
 * and more digits, optionally 'e' or 'E', an optional sign and exponent digits (read only when
 * digits follow). Nothing is skipped before the number. At least one digit is needed before or
 * after the decimal separator; without one the result is 0 and `*parsedEnd` is `begin`.
 * `*status` (may be null) gets the state, `*parsedEnd` (may be null) the first unit not read.
 * Null or reversed bounds read as an empty text.
 */
KVBOV_API double kvt_math_uStringToDouble(const kvt_Unicode* begin, const kvt_Unicode* end,
                                          kvt_Unicode decimalSeparator, kvt_Unicode groupSeparator,
                                          int* status,
                                          const kvt_Unicode** parsedEnd) KVBOV_NOEXCEPT;

/*
 * A new record with `value` written in `format` with `decimalPlaces` places (automatic and
 * KVT_MATH_MAX_DECIMAL_PLACES: as many as the shortest text that reads back needs; a value of
 * automatic format is rounded to a smaller count first), `decimalSeparator` for the point, and
 * `groupSeparator` (0: none) between each `groupSize` digits of the integer part. With
 * `eraseTrailingZeros`, zeros at the end of the decimals are dropped, and the separator with
 * the last of them. Infinity is "Inf" (or "-Inf"), not-a-number "NaN".
 * EINVAL: result null, a format out of range, or decimalPlaces negative; ENOMEM.
 */
KVBOV_API kvt_Result kvt_math_doubleToUString(kvt_uString** result, double value, int32_t format,
                                              int32_t decimalPlaces, kvt_Unicode decimalSeparator,
                                              kvt_Unicode groupSeparator, int32_t groupSize,
                                              int eraseTrailingZeros) KVBOV_NOEXCEPT;

/*
 * `value` rounded to `decimalPlaces` places (negative: to tens, hundreds, ...). The rounding is
 * that of the value's shortest decimal text, half away from zero, so 2.675 rounds to 2.68
 * although its double lies just below. Every mode is taken as KVT_MATH_ROUND_CORRECTED.
 * Infinities, not-a-number and values with no fraction at that place come back unchanged.
 */
KVBOV_API double kvt_math_round(double value, int32_t decimalPlaces, int mode) KVBOV_NOEXCEPT;

/* `value` times 10 to the power `exponent`, divided for negative exponents, so that a value
 * scaled down comes out as near as a decimal text would give (1 × 10^-3 is 0.001). */
KVBOV_API double kvt_math_pow10Exp(double value, int32_t exponent) KVBOV_NOEXCEPT;

KVBOV_END_DECLS

#endif /* TARVELDESK_PLATFORM_KEMO_KVT_MATH_H */
