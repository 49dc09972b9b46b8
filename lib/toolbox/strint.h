/**
 * @file strint.h
 * Strict text-to-integer parsing for command arguments: range overflow, stray signs and
 * missing digits are reported instead of being folded into some value.
 *
 * Leading white space is skipped; one '+' or '-' may follow. Prefixes "0x" (base 16),
 * "0b" (base 2) and a lone leading '0' (base 8) are skipped and, with `base` 0, choose the
 * base; with a given base they are skipped only where their letter is not a digit of that
 * base (so base 16 reads "0b1" as 0xb1). Digits are 0-9, then a-z or A-Z for 10 to 35; the
 * first character that is not a digit of the base ends the number.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    StrintParseNoError = 0,
    StrintParseSignError = 1, /**< a second sign, or '-' for an unsigned value */
    StrintParseAbsentError = 2, /**< no digits */
    StrintParseOverflowError = 3, /**< out of the target type's range */
} StrintParseError;

/**
 * Parses `str` as an unsigned 32-bit value in `base` (0 for the prefix's, else 2 to 36).
 * `*out` is written only on StrintParseNoError. `end`, if given, gets the position after
 * the last digit (after all of them on overflow), or `str` itself on a sign or absent error.
 */
StrintParseError strint_to_uint32(const char* str, const char** end, uint32_t* out, uint8_t base);

/** As strint_to_uint32, within -2147483648 to 2147483647. */
StrintParseError strint_to_int32(const char* str, const char** end, int32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
