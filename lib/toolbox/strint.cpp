/*
 * Parses integers by one shared routine that works on an unsigned 64-bit magnitude and a separate
 * sign, bounded by limits that each public function supplies for its type. The routine skips
 * blanks, takes a sign, settles the base from the prefix and then collects digits. The wrappers
 * narrow the result and store it only on success, so the caller's value survives an error.
 */
#include "toolbox/strint.h"

#include "core/check.h"

namespace {

constexpr uint8_t STRINT_BASE_MAX = 36;
// Larger than any permitted base, so the single comparison with the radix also ends the number at
// a foreign character or the terminator.
constexpr uint8_t STRINT_NOT_A_DIGIT = 0xFF;

struct StrintLimits {
    uint64_t positive_max;
    uint64_t negative_max; // magnitude of the most negative value
    bool allow_negative;
};

bool strint_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint8_t strint_digit_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    if(c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    return STRINT_NOT_A_DIGIT;
}

// "0x" and "0b" name their base, except where a given base reads the letter as a digit.
bool strint_prefix_applies(const char* p, char letter, uint8_t prefix_base, uint8_t base) {
    // The second character is looked at only after a '0', so it is at worst the terminator.
    // Setting bit 0x20 turns 'X' into 'x' and 'B' into 'b'.
    if(p[0] != '0' || (p[1] | 0x20) != letter) return false;
    // In base 10 "0x1f" skips the prefix, as 'x' counts 33, then reads 1 and stops at 'f'. In base
    // 36 the 'x' is itself a digit, so nothing is skipped.
    return base == 0 || base == prefix_base || strint_digit_value(letter) >= base;
}

StrintParseError strint_to_uint64_internal(
    const char* str,
    const char** end,
    uint64_t* magnitude,
    bool* negative,
    const StrintLimits& limits,
    uint8_t base) {
    vexa_check(str);
    vexa_check(base == 0 || (base >= 2 && base <= STRINT_BASE_MAX));

    const char* p = str;
    while(strint_is_space(*p)) p++;

    bool is_negative = false;
    if(*p == '+' || *p == '-') {
        is_negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') {
            if(end) *end = str;
            return StrintParseSignError;
        }
    }
    // Refused by the sign alone, so even "-0" is an error for an unsigned target.
    if(is_negative && !limits.allow_negative) {
        if(end) *end = str;
        return StrintParseSignError;
    }

    uint8_t suggested = 10;
    // The leading '0' is consumed before the digit loop, so "0" alone would otherwise count as
    // having no digits. A bare "0x" gets no such allowance and is reported as absent.
    bool lone_zero = false;
    if(strint_prefix_applies(p, 'x', 16, base)) {
        suggested = 16;
        p += 2;
    } else if(strint_prefix_applies(p, 'b', 2, base)) {
        suggested = 2;
        p += 2;
    } else if(*p == '0') {
        suggested = 8;
        p++;
        lone_zero = true;
    }
    // A given base wins over the prefix's suggestion: "010" is 8 with base 0 but 10 with base 10.
    const uint8_t radix = base ? base : suggested;

    const uint64_t limit = is_negative ? limits.negative_max : limits.positive_max;
    uint64_t value = 0;
    bool any_digit = false;
    bool overflow = false;
    for(uint8_t digit; (digit = strint_digit_value(*p)) < radix; p++) {
        any_digit = true;
        // Keep reading the digits after an overflow so `end` lands after the number.
        if(overflow || value > (limit - digit) / radix) {
            // The test is rearranged so that nothing is multiplied before it is known to fit. With
            // limit 4294967295 and value 429496729 in base 10, a digit 5 gives (limit - 5) / 10 =
            // 429496729 and passes; a digit 6 gives 429496728 and overflows.
            overflow = true;
        } else {
            value = value * radix + digit;
        }
    }

    if(!any_digit && !lone_zero) {
        // Points back to the very start, before any blanks, sign or prefix that were skipped.
        if(end) *end = str;
        return StrintParseAbsentError;
    }
    if(end) *end = p;
    if(overflow) return StrintParseOverflowError;
    *magnitude = value;
    *negative = is_negative;
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_uint32(const char* str, const char** end, uint32_t* out, uint8_t base) {
    vexa_check(out);
    constexpr StrintLimits limits = {UINT32_MAX, 0, false};
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &magnitude, &negative, limits, base);
    if(error == StrintParseNoError) *out = static_cast<uint32_t>(magnitude);
    return error;
}

StrintParseError strint_to_int32(const char* str, const char** end, int32_t* out, uint8_t base) {
    vexa_check(out);
    // The negative side reaches one further than the positive, so "-2147483648" is accepted while
    // "2147483648" overflows.
    constexpr StrintLimits limits = {INT32_MAX, static_cast<uint64_t>(INT32_MAX) + 1, true};
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &magnitude, &negative, limits, base);
    if(error == StrintParseNoError) {
        // Negated in 64 bits, because the magnitude 2147483648 does not fit a positive int32_t.
        const int64_t value = static_cast<int64_t>(magnitude);
        *out = static_cast<int32_t>(negative ? -value : value);
    }
    return error;
}
